// Tail calls (option bit 21, kept off by the entry's mask), on the final
// instruction list after register allocation and back-patching: in a
// subroutine, a call followed by the restore of the link register and the
// return (marked SCM_MIRF_TAIL_CALL at the first block build) becomes one
// branch to the callee's entry, whose own return then goes straight back to
// this routine's caller. The save of the link register before the call goes
// with it.
//
// The shape is checked again here, since the passes since the first block
// build may have changed it: only an unconditional IBL with one possible
// callee (a conditional call, a call under the depth check or an interface
// call with several bodies would become a branch taken always, or to one
// body only); the instruction after the call must restore the link register
// and the one after that (a NOP skipped) must be the return (BLR, or the
// routine-end JUMP that stands for it by now); the
// instruction before the call is deleted only when it is the save that the
// restore reads (a DX9 call in a loop puts the copy of the loop counter
// there).

#include "scm_flowfuncs.h"
#include "scm_internal.h"
#include "scm_stages.h"
#include "scm_tailcall.h"

namespace {

constexpr u32 kAlwaysTrue = 6144;   // P7

// A guard other than the always-true predicate.
bool guarded(const MIR_INST_KRV* m) {
    const MIR_PREDICATE& g = m->pred[SCM_PRED_GUARD];
    return g.valid != 0 && !(g.reg == kAlwaysTrue && g.negate == 0);
}

bool isCallBranch(const MIR_INST_KRV* m) { return m->opcode == EU_OP_IBL || m->opcode == EU_OP_BL; }

// The return of a subroutine: BLR, or the routine-end JUMP that stands for it.
bool isReturn(const MIR_INST_KRV* m) {
    return m->opcode == EU_OP_BLR ||
           (m->opcode == EU_OP_JUMP && m->routineIndex != 0 && m->branchTarget == nullptr &&
            (m->instClass == SCM_FLOW_ROUTINE_END || (m->mirFlags & SCM_MIRF_ROUTINE_END)));
}

BASIC_BLOCK* blockOf(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    if (m->routineIndex >= sh->routineCount)
        return nullptr;
    ROUTINE_KRV& rt = sh->compileState->routines[m->routineIndex];
    return rt.blocks != nullptr && m->blockIndex < rt.blockCapacity ? &rt.blocks[m->blockIndex] : nullptr;
}

void drop(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) { scmDeleteMirInst_krv(sh, m->routineIndex, blockOf(sh, m), m); }

// The one routine a call reaches, or SCM_NONE.
u32 onlyCallee(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* call) {
    u32 cursor = SCM_NONE, callee = SCM_NONE, other = SCM_NONE;
    if (!scmFindNextRoutineIndex_krv(sh, call->targetInterface, &cursor, call->callSite, &callee))
        return SCM_NONE;
    if (scmFindNextRoutineIndex_krv(sh, call->targetInterface, &cursor, call->callSite, &other))
        return SCM_NONE;
    return callee < sh->routineCount ? callee : SCM_NONE;
}

bool isCall(const MIR_INST_KRV* m) {
    return m != nullptr && (m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND);
}

}  // namespace

u32 scmHasTailCall_krv(SCM_SHADER_INFO_KRV* sh, u32 r, MIR_INST_KRV** entryOut) {
    if (sh == nullptr || sh->compileState == nullptr || r >= sh->routineCount || entryOut == nullptr)
        return 0;
    const MIR_INST_KRV* last = sh->compileState->routines[r].lastMir;
    const MIR_INST_KRV* y = last != nullptr ? last->prev : nullptr;
    if (y != nullptr && y->opcode == EU_OP_NOP)
        y = y->prev;
    const MIR_INST_KRV* call = y != nullptr ? y->prev : nullptr;
    if (!isCall(call))
        return 0;
    u32 cursor = SCM_NONE, callee = SCM_NONE;
    if (!scmFindNextRoutineIndex_krv(sh, call->targetInterface, &cursor, call->callSite, &callee) ||
        callee >= sh->routineCount)
        return 0;
    *entryOut = sh->compileState->routines[callee].firstMir;
    return 1;
}

void scmDoTailCallOpt_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* call, MIR_INST_KRV* entry) {
    MIR_INST_KRV* x = call->next;
    MIR_INST_KRV* r = x != nullptr ? x->next : nullptr;
    MIR_INST_KRV* nop = nullptr;
    if (r != nullptr && r->opcode == EU_OP_NOP) {
        nop = r;
        r = r->next;
    }
    if (x == nullptr || r == nullptr || entry == nullptr || !isReturn(r) || guarded(r) || guarded(x) ||
        x->dstKind != SCM_MK_LR || x->opcode != EU_OP_MOV)
        return;
    MIR_INST_KRV* p = call->prev;
    // The branch tests what the always-taken call tested.
    const MIR_SRC_REG tested[2] = {call->src[0], call->src[1]};
    if (nop != nullptr)
        drop(sh, nop);
    if (isCall(p)) {
        drop(sh, call);   // the restore stays: the call before changed the link register
    } else {
        const bool save = p != nullptr && p->opcode == EU_OP_MOV && !guarded(p) && p->src[0].kind == SCM_MK_LR &&
                          p->dstKind == x->src[0].kind && p->dstReg == x->src[0].regNum;
        drop(sh, x);
        drop(sh, call);
        if (save)
            drop(sh, p);
    }
    // B: the call's own branch form without the link (BL and IBL test their
    // operands as B and IB do).
    r->opcode = call->opcode == EU_OP_BL ? EU_OP_B : EU_OP_IB;
    r->compareMode = SCM_CMP_ALWAYS;
    r->src[0] = tested[0];
    r->src[1] = tested[1];
    r->branchTarget = entry;
    r->branchTargetBlock = -1;   // a block of another routine
    if (r->instClass == SCM_FLOW_ROUTINE_END || r->instClass == SCM_FLOW_RET)
        r->instClass = SCM_FLOW_NONE;
    r->mirFlags &= ~SCM_MIRF_ROUTINE_END;
    entry->mirFlags |= SCM_MIRF_BRANCH_TARGET;
}

i32 scmTailCallOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr || sh->compileState->routines == nullptr ||
        sh->routineCount < 2)
        return SCM_OK;
    ROUTINE_KRV* routines = sh->compileState->routines;
    for (u32 r = 1; r < sh->routineCount; ++r) {
        // One marked call at a time; its mark goes when it is looked at, so
        // the walk starts again until none is left.
        for (;;) {
            MIR_INST_KRV* call = nullptr;
            for (MIR_INST_KRV* m = routines[r].firstMir; m != nullptr; m = m->next) {
                if (m->mirFlags & SCM_MIRF_TAIL_CALL) {
                    call = m;
                    break;
                }
                if (m == routines[r].lastMir)
                    break;
            }
            if (call == nullptr)
                break;
            call->mirFlags &= ~SCM_MIRF_TAIL_CALL;
            if (call->instClass != SCM_FLOW_CALL || !isCallBranch(call) || call->compareMode != SCM_CMP_ALWAYS ||
                guarded(call))
                continue;
            const u32 callee = onlyCallee(sh, call);
            if (callee != SCM_NONE && routines[callee].firstMir != nullptr)
                scmDoTailCallOpt_krv(sh, call, routines[callee].firstMir);
        }
    }
    return SCM_OK;
}
