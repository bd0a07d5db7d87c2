// The older scheduler's queries on DR passes and its inter-block latency
// check (see scm_oldsched.h).

#include "scm_oldsched.h"
#include "scm_opcodes.gen.h"

namespace {

// Entries 0 .. pass - 1 of a per-pass counter array of the instruction's
// block: one of them is not 0.
bool earlierPassOpen(SCM_SHADER_INFO_KRV* sh, const u32* counts, const MIR_INST_KRV* m, u32 pass) {
    if (counts == nullptr)
        return false;
    // The counter arrays hold one entry for each pass from 0 to maxDrPass. A block that cannot be
    // found gives no entries, so the loop does not run and the answer is false.
    const BASIC_BLOCK* bb = scmGetBlock_krv(sh, m->routineIndex, m->blockIndex);
    const u32 entries = bb != nullptr ? bb->maxDrPass + 1 : 0;
    for (u32 p = 0; p < pass && p < entries; ++p)
        if (counts[p] != 0)
            return true;
    return false;
}

u32 nopCycles(const MIR_INST_KRV* m) {
    // A nop takes one cycle more than its count: 0 is one cycle and 3 is four. Counts above 64 are
    // taken as 65 cycles, which also keeps the + 1 from wrapping.
    const u32 count = m->src[0].regNum;
    return count > 64 ? 65 : count + 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// DR-pass queries.
// ---------------------------------------------------------------------------
u32 scmCheckDependencyInstButPreviousDRPass_krv(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, MIR_INST_KRV* m) {
    if (m == nullptr || !scmDagIsCheck_krv(m))
        return 0;
    // A long check is counted one pass earlier, as countIssued does: with drPass 3 this looks at
    // passes 0 and 1. A result of 0 has no pass before it.
    const u32 p = scmDagIsLong_krv(m) && m->drPass != 0 ? m->drPass - 1 : m->drPass;
    return p != 0 && earlierPassOpen(sh, dag->passOpenCount, m, p) ? 1u : 0u;
}

u32 scmDependencyInstButCheckDepInPreviousDRPass_krv(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, MIR_INST_KRV* m) {
    if (m == nullptr || !scmDagIsLong_krv(m) || scmDagIsCheck_krv(m))
        return 0;
    return m->drPass != 0 && earlierPassOpen(sh, dag->passCheckCount, m, m->drPass) ? 1u : 0u;
}

u32 scmAssociatedDependencyInstNotInCurrentDRPass_krv(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, MIR_INST_KRV* m,
                                                      u32 node) {
    if (m == nullptr || !(m->mirFlags & SCM_MIRF_HELD) || node >= dag->nodeCount)
        return 0;
    const u32 use = dag->nodes[node].lastLoadUse;
    if (use >= dag->nodeCount)
        return 0;
    // The test is about the last use j and its pass, not about m's own pass.
    const MIR_INST_KRV* j = dag->nodes[use].insts[0];
    if (j == nullptr || scmDagIsCheck_krv(j) || j->drPass == 0)
        return 0;
    return earlierPassOpen(sh, dag->passCheckCount, j, j->drPass) ? 1u : 0u;
}

u32 scmDifferentSampleNodeToSchedule_krv(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, u32 node, u32 unused, u32 delay) {
    (void)sh;
    (void)unused;
    if (node >= dag->nodeCount)
        return 0;
    // 30000 is what raiseDelays adds to the pending check target, and the nodes that lead to it
    // inherit it.
    return dag->nodes[node].lastLoadUse != dag->pendingCheckTarget && delay >= 30000u ? 1u : 0u;
}

// ---------------------------------------------------------------------------
// The latency between a block and the roots of the block after it.
// ---------------------------------------------------------------------------
i32 scmCheckInterBlockDependency_krv(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* bb, DAG_tag* nextDag) {
    if (sh == nullptr || bb == nullptr || bb->firstMir == nullptr || bb->lastMir == nullptr || nextDag == nullptr)
        return SCM_OK;
    const u32 want = SCM_OLDSCHED_INTERBLOCK_CYCLES;
    MIR_INST_KRV* const stop = bb->firstMir->prev;
    MIR_INST_KRV* a = bb->lastMir;
    u32 d = 0;
    // Nops at the end of the block are cycles already spent. In a block of nops alone, a ends as
    // null and no padding is added.
    while (a != nullptr && a != stop && a->opcode == EU_OP_NOP && d <= want) {
        d += nopCycles(a);
        a = a == bb->firstMir ? nullptr : a->prev;
    }
    bool found = false;
    // d is the number of cycles between a and the end of the block. The walk goes backwards, so
    // the first conflict found is the nearest one and needs the most padding.
    while (a != nullptr && a != stop && d <= want) {
        for (u32 k = 0; k < nextDag->rootCount && !found; ++k) {
            const u32 root = nextDag->roots[k];
            MIR_INST_KRV* b = root < nextDag->nodeCount ? nextDag->nodes[root].insts[0] : nullptr;
            u32 type = 0;
            // Only whether the latency is 0 matters here; its size is not used, and the distance
            // asked for is want in each case.
            found = b != nullptr && scmConflictingInsts_krv(sh, a, b, &type) == 1 &&
                    scmGetConflictLatency_krv(nextDag, a, b, type) != 0;
        }
        if (found)
            break;
        if (a == bb->firstMir)
            return SCM_OK;
        a = a->prev;
        ++d;
        while (a != nullptr && a != stop && a->opcode == EU_OP_NOP) {
            d += nopCycles(a);
            a = a == bb->firstMir ? nullptr : a->prev;
        }
    }
    if (!found || d >= want)
        return SCM_OK;
    const u32 missing = want - d;
    MIR_INST_KRV* last = bb->lastMir;
    // Raising the count of a closing nop adds just the missing cycles: count 1 with 2 missing
    // becomes 3, four cycles instead of two. Otherwise a new nop follows the last instruction.
    if (last->opcode == EU_OP_NOP && last->src[0].regNum < missing) {
        last->src[0].regNum += missing;
        return SCM_OK;
    }
    MIR_INST_KRV* cursor = last;
    const i32 r = scmInsertMirInst_krv(&cursor, sh, nullptr, 0);
    // A cursor that still points at last means that no instruction was added.
    if (r != SCM_OK || cursor == nullptr || cursor == last)
        return SCM_E_OUTOFMEMORY;   // nothing was linked: the block is as it was
    cursor->opcode = EU_OP_NOP;
    cursor->dstKind = SCM_MK_VOID;
    cursor->src[0].kind = SCM_MK_IMM;
    cursor->src[0].regNum = missing;
    // Both ends must move to the new nop, but the routine's end moves only when this block closed
    // the routine.
    bb->lastMir = cursor;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, last->routineIndex);
    if (rt != nullptr && rt->lastMir == last)
        rt->lastMir = cursor;
    return SCM_OK;
}
