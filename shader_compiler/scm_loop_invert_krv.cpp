// Loop inversion (option bit 18): the test of a DX9 loop known to run at
// least once moves from the top of the loop to its bottom. The block that
// held only the loop-start test is emptied and leaves the flow graph; the
// loop-end branch becomes the test and jumps back to the first body block
// while the loop goes on, falling through to the exit otherwise.

#include <cstring>

#include "scm_controlflow.h"
#include "scm_loopopt.h"
#include "scm_ifconv.h"
#include "scm_ssa.h"

namespace {

constexpr u32 kLoopPred = 2112;      // the new loop test
constexpr u32 kCombinedPred = 2113;  // the test combined with the ICMP's own predicate

void removePred(BASIC_BLOCK* b, u32 from) {
    for (u32& p : b->pred)
        if (p == from) {
            p = SCM_NONE;
            return;
        }
}

MIR_SRC_REG predSource(u32 reg) {
    MIR_SRC_REG s{};
    s.regNum = reg;
    s.kind = SCM_MK_P;
    s.indexReg = 0xFFFF;
    return s;
}

// A fresh instruction before `at` in its block (0x80000002 when the pool is spent).
MIR_INST_KRV* insertBefore(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* at, u32 opcode) {
    MIR_INST_KRV* cursor = at;
    if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 1) != SCM_OK)
        return nullptr;
    cursor->opcode = opcode;
    cursor->routineIndex = at->routineIndex;
    cursor->blockIndex = at->blockIndex;
    cursor->dstIndexReg = 0xFFFF;
    for (MIR_SRC_REG& s : cursor->src)
        s.indexReg = 0xFFFF;
    return cursor;
}

// Step 5: an IFANY loop end keeps testing a predicate, now the loop test
// under the predicate it tested.
bool feedIfAny(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* l, MIR_INST_KRV* e) {
    MIR_INST_KRV* clear = insertBefore(sh, e, EU_OP_MOVIMM);
    if (clear == nullptr)
        return false;
    clear->dstReg = kLoopPred;
    clear->dstKind = SCM_MK_P;
    clear->mirFlags |= SCM_MIRF_UNGUARDED;
    clear->src[0] = predSource(0);
    clear->src[0].kind = SCM_MK_IMM;
    MIR_INST_KRV* cmp = insertBefore(sh, e, EU_OP_ICMP);
    if (cmp == nullptr)
        return false;
    std::memcpy(cmp->pred, l->pred, sizeof(cmp->pred));
    cmp->src[0] = l->src[0];
    cmp->src[1] = l->src[1];
    cmp->mirFlags |= l->mirFlags & SCM_MIRF_SIGNED;
    cmp->compareMode = SCM_CMP_LT;
    cmp->dstReg = kLoopPred;
    cmp->dstKind = SCM_MK_P;
    const u32 q = e->src[0].regNum;
    MIR_PRED_SLOT& guard = cmp->pred[SCM_PRED_GUARD];
    if (!guard.valid) {
        guard = MIR_PRED_SLOT{q, 1, 0};
    } else {
        const MIR_PRED_SLOT tested{q, 1, 0};
        u32 mode = 0;
        const u32 op = scmCombinePredOp_krv(&mode, &guard, &tested);
        u32 first = guard.reg;
        if (guard.negate != 0) {
            MIR_INST_KRV* nor = insertBefore(sh, cmp, EU_OP_NOR);
            if (nor == nullptr)
                return false;
            nor->dstReg = kCombinedPred;
            nor->dstKind = SCM_MK_P;
            nor->src[0] = predSource(guard.reg);
            nor->src[1] = predSource(guard.reg);
            first = kCombinedPred;
        }
        MIR_INST_KRV* both = insertBefore(sh, cmp, op);
        if (both == nullptr)
            return false;
        both->dstReg = kCombinedPred;
        both->dstKind = SCM_MK_P;
        both->src[0] = predSource(first);
        both->src[1] = predSource(q);
        guard = MIR_PRED_SLOT{kCombinedPred, 1, mode};
    }
    e->src[0] = predSource(kLoopPred);
    return true;
}

// The inversion of the loop whose start block is b; false when the
// instruction pool could not grow.
bool invert(SCM_SHADER_INFO_KRV* sh, u32 r, u32 b) {
    ROUTINE_KRV* rt = &sh->compileState->routines[r];
    BASIC_BLOCK* blocks = rt->blocks;
    BASIC_BLOCK* start = &blocks[b];
    MIR_INST_KRV* l = start->firstMir;
    const u32 endBlock = start->loopEndBlock;
    MIR_INST_KRV* e = blocks[endBlock].lastMir;
    const u32 s0 = start->succ[0], s1 = start->succ[1];
    MIR_INST_KRV saved;
    std::memcpy(static_cast<void*>(&saved), l, sizeof(saved));
    scmDeleteMirInst_krv(sh, r, start, l);
    removePred(&blocks[s0], b);
    for (u32 j = 2; j < b; ++j) {
        BASIC_BLOCK* bj = &blocks[j];
        if (!bj->used || bj->unreachable || bj->flowType == SCM_FLOW_CALL || bj->flowType == SCM_FLOW_CALL_COND ||
            bj->flowType == SCM_FLOW_RET)
            continue;
        for (u32 slot = 0; slot < 2; ++slot)
            if (bj->succ[slot] == b) {
                bj->succ[slot] = SCM_NONE;
                scmAddFlowGraphEdge_krv(sh, j, s0, slot, r);
            }
        if (bj->lastMir != nullptr && bj->lastMir->branchTargetBlock == static_cast<i32>(b)) {
            bj->lastMir->branchTargetBlock = static_cast<i32>(s0);
            bj->lastMir->branchTarget = blocks[s0].firstMir;
        }
    }
    MIR_INST_KRV* body = blocks[s0].firstMir;
    body->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    const bool ifAny = e->opcode == EU_OP_IFANY;
    if (!ifAny) {
        scmCopyMirInst_krv(&saved, e);
        e->compareMode = SCM_CMP_LT;
    } else if (!feedIfAny(sh, &saved, e)) {
        return false;
    }
    e->branchTargetBlock = static_cast<i32>(s0);
    e->branchTarget = body;
    // The loop end branches back to the body (slot 1) and falls through to the exit (slot 0).
    BASIC_BLOCK* eb = &blocks[endBlock];
    for (u32 slot = 0; slot < 2; ++slot)
        if (eb->succ[slot] != SCM_NONE)
            scmRemoveFlowGraphEdge_krv(sh, endBlock, eb->succ[slot], slot, r);
    removePred(&blocks[s1], b);
    scmAddFlowGraphEdge_krv(sh, endBlock, s1, 0, r);
    scmAddFlowGraphEdge_krv(sh, endBlock, s0, 1, r);
    e->instClass = SCM_FLOW_COND_BRANCH;
    eb->flowType = SCM_FLOW_COND_BRANCH;
    // The emptied block keeps no edges.
    start->unreachable = 1;
    start->succ[0] = start->succ[1] = SCM_NONE;
    for (u32& p : start->pred)
        p = SCM_NONE;
    return true;
}

}  // namespace

i32 scmLoopInversionOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    if (shader == nullptr || shader->compileState == nullptr || shader->compileState->loopsIntact == 0 ||
        shader->routineCount == 0)
        return SCM_OK;
    const bool dx10 = scmIsDx10Program_krv(shader);
    for (u32 r = 0; r < shader->routineCount; ++r) {
        ROUTINE_KRV* rt = &shader->compileState->routines[r];
        if (rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* start = &rt->blocks[b];
            if (start->unreachable || start->loopEndBlock == SCM_NONE)
                continue;
            if (start->firstMir == nullptr || start->firstMir != start->lastMir)
                return SCM_OK;   // a start block of several instructions ends the pass
            if (dx10)
                continue;
            MIR_INST_KRV* l = start->firstMir;
            if (!(l->mirFlags & SCM_MIRF_PEELED_LOOP)) {
                V4_tag count{};
                if (scmGetLoopIterateCount_krv(shader, l, &count, 0) == 0 || static_cast<i32>(count.v[0]) < 1)
                    continue;
            }
            const u32 endBlock = start->loopEndBlock;
            if (endBlock >= rt->blockCapacity || !rt->blocks[endBlock].used || rt->blocks[endBlock].lastMir == nullptr)
                continue;
            if (rt->blocks[endBlock].lastMir->mirFlags & SCM_MIRF_ENDLOOP_JUMP_REMOVED)
                continue;
            const u32 s0 = start->succ[0], s1 = start->succ[1];
            if (s0 == SCM_NONE || s1 == SCM_NONE || rt->blocks[s0].firstMir == nullptr)
                continue;
            if (!invert(shader, r, b)) {
                shader->compileStatus |= SCM_STATUS_OUT_OF_MEMORY;
                return SCM_OK;
            }
        }
    }
    return SCM_OK;
}
