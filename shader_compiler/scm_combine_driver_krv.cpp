// The instruction-combining pass as the compile driver runs it: every block
// of every routine gets its combiner DAG, dependent combining and the FMAD
// rewrites, and the rebuild of its order with independent combining; mode 3
// sweeps a second time for inter combining; the data-flow analysis runs
// again when def-use chains changed.

#include "scm_combine.h"
#include "scm_stages.h"

namespace {

// One sweep over the blocks; the first sweep also splits FMADs for SELs and
// resolves the lone FMAD of a one-instruction block.
i32 sweep(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, bool firstSweep, u32 depKind, u32 doDependent, u32 doIndependent,
          u32 indepKind, u32 policy) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        // Used slots must be contiguous from index 2, because the first unused slot ends the
        // routine's scan. An unreachable or empty block is merely skipped, so later blocks still
        // get their turn.
        for (u32 b = 2; b < rt->blockCapacity; ++b) {
            BASIC_BLOCK* bb = &rt->blocks[b];
            if (!bb->used)
                break;
            if (bb->unreachable || bb->firstMir == nullptr)
                continue;
            scmSetStaticType_krv(sh, r, static_cast<i32>(b));
            if (firstSweep)
                scmPreProcessForMoreCombine_krv(sh, r, b);
            i32 e = scmBuildDagIPS_krv(r, b, dag);
            const bool single = bb->firstMir == bb->lastMir;
            // An empty DAG or a single instruction offers no pair to combine, so the traversal,
            // the set computation and the rearrangement are all skipped.
            if (e == SCM_OK && (dag->nodeCount == 0 || single)) {
                if (firstSweep && single && bb->firstMir->opcode == SCM_CMB_FMAD)
                    e = scmResolveFMADToInterCombinedFMULFADD_krv(r, b, dag, nullptr);
            } else if (e == SCM_OK) {
                // Each step below runs only if the one before returned exactly SCM_OK. Any other
                // non-negative result skips the rest of this block but lets the sweep go on, since
                // only a negative value returns.
                scmDagPostOrderTraversalIPS_krv(dag);
                e = scmDagComputeNodeTransitiveIPS_krv(r, b, dag);
                if (e == SCM_OK)
                    e = scmAugmentDAGIPS_krv(r, b, dag);
                if (e == SCM_OK)
                    e = scmComputeGENKILLSetIPS_krv(r, b, dag, 0);
                if (e == SCM_OK && doDependent) {
                    u32 changed = 0;
                    e = scmDoDependentInstructionCombine_krv(r, b, dag, depKind, &changed);
                    // OR-ed rather than assigned, so a later block without changes cannot erase
                    // the mark of an earlier one.
                    st->combineDuChanged |= changed;
                }
                if (e == SCM_OK)
                    e = scmRearrangeInstsAfterCombine_krv(r, b, dag, doIndependent, indepKind, policy, nullptr);
            }
            // Runs before e is examined, so a failing block also releases its scheduler memory,
            // and the shared DAG is ready for the next block.
            scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(r, b, dag, 1);
            if (e < 0)
                return e;
        }
    }
    return SCM_OK;
}

}  // namespace

i32 scmDoInstructionCombine_krv(SCM_SHADER_INFO_KRV* sh, i32 doDependent, i32 doIndependent) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st == nullptr)
        return SCM_OK;
    // Cleared ahead of the option test, so that a disabled pass does not leave an old mark behind.
    st->combineDuChanged = 0;
    const u64 bits = SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE) | SCM_OPT_BIT(SCM_OPT_INTER_COMBINE);
    if (!(sh->optionFlags & bits))
        return SCM_OK;
    const i32 pool = static_cast<i32>(scmInitCombineInfoSet_krv(sh));
    // The info set is destroyed even when its initialisation failed.
    if (pool < 0) {
        scmDestroyCombineInfoSet_krv(sh);
        return pool;
    }
    DAG_tag* dag = scmInitDAGInfoIPS_krv(sh, 0);
    if (dag == nullptr) {
        scmDestroyCombineInfoSet_krv(sh);
        return SCM_E_OUTOFMEMORY;
    }
    const bool mode3 = st->combineMode == SCM_COMBINE_INDEPENDENT;
    // Mode 3 passes kinds 0 and 0 with policy 1; the other modes pass 2 and 2 with policy 0.
    i32 r = sweep(sh, dag, true, mode3 ? 0u : 2u, doDependent != 0, doIndependent != 0, mode3 ? 0u : 2u,
                  mode3 ? 1u : 0u);
    // Refreshed here so that a second sweep works from current chains. Clearing the mark means the
    // test at the end fires only for changes the second sweep made.
    if (r == SCM_OK && st->combineDuChanged) {
        r = scmDoALLDataFlowAnalysis_krv(sh);
        st->combineDuChanged = 0;
    }
    if (r == SCM_OK && mode3 && doDependent) {
        // The second sweep gets a newly initialised DAG. If that fails, the old one is already
        // gone and only the info set remains to be destroyed.
        scmDeallocateDagIPS_krv(dag);
        dag = scmInitDAGInfoIPS_krv(sh, 0);
        if (dag == nullptr) {
            scmDestroyCombineInfoSet_krv(sh);
            return SCM_E_OUTOFMEMORY;
        }
        r = sweep(sh, dag, false, 1u, 1u, 1u, 2u, 1u);
    }
    scmDeallocateDagIPS_krv(dag);
    scmDestroyCombineInfoSet_krv(sh);
    // Tested after both releases, so a failed sweep or analysis frees the same resources as a
    // successful one.
    if (r < 0)
        return r;
    if (st->combineDuChanged) {
        r = scmDoALLDataFlowAnalysis_krv(sh);
        st->combineDuChanged = 0;
        if (r < 0)
            return r;
    }
    return SCM_OK;
}
