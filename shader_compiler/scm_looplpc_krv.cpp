// The loop-counter pass: loop splitting (option bit 45) and the loop-counter
// conversion (option bit 53) for every loop block of every routine, walked
// from the last block to the first, on one data-flow analysis. The compile
// driver rebuilds the blocks and flow graphs afterwards.

#include "scm_dfa.h"
#include "scm_loopcounter.h"
#include "scm_stages.h"

namespace {

// Loop blocks walked from the last to the first; emptied blocks come out unused.
template <class F>
void eachLoopBlock(SCM_SHADER_INFO_KRV* sh, F&& visit) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        for (u32 b = rt->blockCount + 1; b >= 2; --b) {
            if (b >= rt->blockCapacity)
                continue;
            BASIC_BLOCK* blk = &rt->blocks[b];
            if (blk->unreachable) {
                blk->used = 0;
                continue;
            }
            if ((blk->flowType == SCM_FLOW_LOOP || blk->flowType == SCM_FLOW_REP) && !visit(r, b))
                return;
        }
    }
}

}  // namespace

i32 scmLoopWithLPCOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr || sh->compileState->routines == nullptr)
        return SCM_OK;
    const bool split = ((sh->optionFlags >> SCM_OPT_LOOP_SPLIT) & 1u) != 0;
    const bool counter = ((sh->optionFlags >> SCM_OPT_LOOP_COUNTER) & 1u) != 0;
    // The analysis runs only when a loop may be taken: it also turns reads of
    // registers nothing writes into zeros, which the compile driver's own
    // analysis does later anyway.
    bool any = false;
    eachLoopBlock(sh, [&](u32 r, u32 b) {
        any = split || (counter && scmIsLoopCounterCandidate_krv(sh, r, b) != 0);
        return !any;
    });
    if (!any)
        return SCM_OK;
    // An analysis that failed, or ran out of memory on the way, leaves the
    // loops alone.
    const u32 oomBefore = sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY;
    if (scmDoALLDataFlowAnalysis_krv(sh) < 0 || (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) != oomBefore)
        return 1;
    bool outOfMemory = false;
    eachLoopBlock(sh, [&](u32 r, u32 b) {
        if (split) {
            const u32 s = scmDoLoopSplitOpt_krv(sh, r, b);
            if (s == 0)
                return true;
            // A failed allocation has made the compile out of memory
            // already: nothing more is done.
            if (s == static_cast<u32>(SCM_E_OUTOFMEMORY)) {
                outOfMemory = true;
                return false;
            }
        }
        if (counter)
            (void)scmDoLoopCounterOpt_krv(sh, r, b);
        outOfMemory = (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) != oomBefore;
        return !outOfMemory;
    });
    scmFreeWebsDefsUsesSpace(sh);
    if (outOfMemory) {
        sh->compileStatus |= SCM_STATUS_OUT_OF_MEMORY;
        return SCM_E_OUTOFMEMORY;
    }
    return SCM_OK;
}
