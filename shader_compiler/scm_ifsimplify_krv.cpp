// If-simplification (option bit 24, kept off by the entry's mask): on the
// blocks and flow graphs of each routine, in post-order,
// - an IF branch to the instruction right after it is removed;
// - an IF branch over a lone ELSE jump to Q becomes a branch to Q with the
//   negated compare (integer branches only: a float compare with a NaN
//   operand is false negated or not, so the inverted branch would not take
//   the ELSE path the original took);
// - an IF over an ELSE jump to the IF's own target loses both;
// - an ELSE jump to the instruction right after it is removed.
// Blocks keep their instructions: a block left with instructions after its
// branch is removed falls through to the target (no merge, so every branch
// still targets a block's first instruction); a block left empty is marked
// unreachable and its predecessors' edges go to the block it fell into.
// Nothing changes where a predecessor table has no room, a branch or jump
// is guarded, or an ELSE jump that would be deleted is a branch target
// itself.

#include "scm_controlflow.h"
#include "scm_internal.h"
#include "scm_stages.h"

namespace {

bool guarded(const MIR_INST_KRV* m) { return m->pred[SCM_PRED_GUARD].valid != 0; }

struct Routine {
    SCM_SHADER_INFO_KRV* sh;
    u32 r;
    ROUTINE_KRV* rt;
    BASIC_BLOCK* bl;
    u32 end;   // first unused record

    u32 freeSlots(u32 b) const {
        u32 n = 0;
        for (u32 p = 0; p < SCM_BLOCK_PRED_SLOTS; ++p)
            n += bl[b].pred[p] == SCM_NONE ? 1u : 0u;
        return n;
    }
    u32 predCount(u32 b) const { return SCM_BLOCK_PRED_SLOTS - freeSlots(b); }
    bool hasPred(u32 b, u32 p) const {
        for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k)
            if (bl[b].pred[k] == p)
                return true;
        return false;
    }
    void addPred(u32 b, u32 p) {
        for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k)
            if (bl[b].pred[k] == SCM_NONE) {
                bl[b].pred[k] = p;
                return;
            }
    }
    void dropPred(u32 b, u32 p) {   // one entry, from the last slot down
        for (u32 k = SCM_BLOCK_PRED_SLOTS; k-- > 0;)
            if (bl[b].pred[k] == p) {
                bl[b].pred[k] = SCM_NONE;
                return;
            }
    }
    bool empty(u32 b) const { return bl[b].firstMir == nullptr; }
    // Edges into x now go to t (x is left empty). False when t's table has no room.
    bool roomToBypass(u32 x, u32 t) const { return freeSlots(t) >= predCount(x); }
    void bypass(u32 x, u32 t) {
        for (u32 k = 0; k < 2; ++k)
            if (bl[x].succ[k] != SCM_NONE && bl[x].succ[k] < end)
                dropPred(bl[x].succ[k], x);
        for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k) {
            const u32 p = bl[x].pred[k];
            if (p == SCM_NONE || p >= end)
                continue;
            for (u32 s = 0; s < 2; ++s)
                if (bl[p].succ[s] == x) {
                    bl[p].succ[s] = t;
                    addPred(t, p);
                }
            bl[x].pred[k] = SCM_NONE;
        }
        bl[x].succ[0] = bl[x].succ[1] = SCM_NONE;
        bl[x].unreachable = 1;
    }
    void remove(u32 b, MIR_INST_KRV* m) { scmDeleteMirInst_krv(sh, r, &bl[b], m); }
    void settleFlowType(u32 b) {
        if (!empty(b))
            bl[b].flowType = bl[b].lastMir->instClass;
    }
    // Removal of B's branch br to t (which B also falls into).
    bool removeBranch(u32 b, MIR_INST_KRV* br, u32 t) {
        const bool alone = bl[b].firstMir == br && bl[b].lastMir == br;
        if (bl[b].succ[0] != t || bl[b].succ[1] != t || (alone && !roomToBypass(b, t)))
            return false;
        remove(b, br);
        // B keeps one edge into t, the fall-through.
        bl[b].succ[1] = SCM_NONE;
        dropPred(t, b);
        if (empty(b))
            bypass(b, t);
        else
            settleFlowType(b);
        return true;
    }
};

// One IF block B (its branch br to block t).
void simplify(Routine& R, u32 b) {
    BASIC_BLOCK* bl = R.bl;
    MIR_INST_KRV* br = bl[b].lastMir;
    const i32 tb = br != nullptr ? br->branchTargetBlock : -1;
    if (br == nullptr || tb < 2 || static_cast<u32>(tb) >= R.end || guarded(br) || br->branchTarget == nullptr)
        return;
    const u32 t = static_cast<u32>(tb);
    BASIC_BLOCK& T = bl[t];
    if (T.unreachable || T.firstMir == nullptr || br->branchTarget != T.firstMir)
        return;
    if (T.firstMir == br->next) {
        R.removeBranch(b, br, t);   // the IF skips nothing
        return;
    }
    MIR_INST_KRV* J = T.firstMir->prev;
    if (J == nullptr || J->routineIndex != R.r || J->blockIndex < 2 || J->blockIndex >= R.end)
        return;
    const u32 e = J->blockIndex;
    BASIC_BLOCK& E = bl[e];
    if (E.flowType != SCM_FLOW_ELSE || E.lastMir != J || J->compareMode != SCM_CMP_ALWAYS || guarded(J) ||
        J->branchTarget == nullptr || J->branchTargetBlock < 2 || static_cast<u32>(J->branchTargetBlock) >= R.end)
        return;
    const u32 q = static_cast<u32>(J->branchTargetBlock);
    if (J == br->next) {
        if (E.firstMir != J || (J->mirFlags & SCM_MIRF_BRANCH_TARGET))
            return;
        if (q != t) {
            if (R.predCount(e) != 1 || !R.hasPred(e, b))
                return;   // only B falls into the ELSE jump
            // Invert: taken where it used to fall into the ELSE jump.
            const u32 cmp = br->compareMode;
            if (br->opcode != EU_OP_IB || cmp < SCM_CMP_GT || cmp > SCM_CMP_LE || bl[q].firstMir != J->branchTarget)
                return;
            MIR_INST_KRV* qFirst = J->branchTarget;
            R.remove(e, J);
            for (u32 k = SCM_BLOCK_PRED_SLOTS; k-- > 0;)
                if (bl[q].pred[k] == e) {
                    bl[q].pred[k] = b;
                    break;
                }
            for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k)
                E.pred[k] = SCM_NONE;
            E.succ[0] = E.succ[1] = SCM_NONE;
            E.unreachable = 1;
            bl[b].succ[0] = t;
            bl[b].succ[1] = q;
            br->branchTarget = qFirst;
            br->branchTargetBlock = static_cast<i32>(q);
            br->compareMode = 7u - cmp;
            return;
        }
        // IF over an ELSE jump to the IF's own target: both go.
        if (!R.roomToBypass(e, t))
            return;
        R.remove(e, J);
        R.bypass(e, t);
        R.removeBranch(b, br, t);
        return;
    }
    if (q != t)
        return;
    // An empty ELSE part: the jump to the next instruction goes.
    const bool alone = E.firstMir == J;
    if (alone && !R.roomToBypass(e, t))
        return;
    R.remove(e, J);
    if (R.empty(e))
        R.bypass(e, t);
    else
        R.settleFlowType(e);
}

}  // namespace

i32 scmIfSimplificationOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh != nullptr ? sh->compileState : nullptr;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->blocks == nullptr || rt->blockCapacity == 0)
            continue;
        Routine R{sh, r, rt, rt->blocks, 0};
        while (R.end < rt->blockCapacity && R.bl[R.end].used)
            ++R.end;
        void* mem = nullptr;
        if (scmAllocateCompilerMemory_krv(sh->compilerInfo, rt->blockCapacity * sizeof(BLOCKFLOW_KRV), &mem) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        BLOCKFLOW_KRV* order = static_cast<BLOCKFLOW_KRV*>(mem);
        for (u32 b = 0; b < R.end; ++b)
            R.bl[b].visited = 0;
        int count = 0;
        const u32 oomBefore = sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY;
        scmFlowGraphPostOrder_krv(sh, r, 0, order, &count);
        if ((sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) != oomBefore) {
            scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
            return SCM_E_OUTOFMEMORY;
        }
        for (int i = 0; i < count; ++i) {
            const u32 b = order[i].block;
            if (b < 2 || b >= R.end)
                continue;
            BASIC_BLOCK& B = R.bl[b];
            if (B.unreachable || B.flowType < 1 || B.flowType > 4 || B.succ[0] == SCM_NONE || B.succ[1] == SCM_NONE ||
                B.lastMir == nullptr)
                continue;
            simplify(R, b);
        }
        scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    }
    return SCM_OK;
}
