// Shader compiler: the if-conversion pass and its region predicates. Every
// routine reached from the main routine is analysed in call-graph pre-order
// (post-dominators, control dependences, region predicates, reset entries,
// scope predicates), then each analysed routine is rewritten into one block
// of guarded code.
//
// Region predicate numbers are handed out from 0 in pairs, routine entry
// predicates are numbered 768 above the counter, and register renaming takes
// predicate numbers from 1280 up: a compile whose counter would pass 512
// (where the two kinds of numbers could meet) is refused (0x80000003).
#include <vector>

#include "scm_controlflow.h"
#include "scm_flowfuncs.h"
#include "scm_ifconv.h"
#include "vog_format.h"

namespace {

constexpr u32 kCounterLimit = 512u;

// Counts the unbroken run of used blocks from index 0 and stops at the first unused one, so blocks
// past a gap are not seen. A routine without a block array gives 0.
u32 usedBlocks(const ROUTINE_KRV* rt) {
    u32 n = 0;
    while (rt->blocks != nullptr && n < rt->blockCapacity && rt->blocks[n].used)
        n++;
    return n;
}

// Each routine a call at the end of block b can reach.
template <class F>
void forEachCallee(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* call, F&& visit) {
    // Both start at SCM_NONE and are passed by address, so the search keeps its place between
    // calls. Targets outside the routine table are dropped before the visitor indexes with them.
    u32 cursor = SCM_NONE, target = SCM_NONE;
    while (scmFindNextRoutineIndex_krv(sh, call->targetInterface, &cursor, call->callSite, &target) != 0) {
        if (target < sh->routineCount)
            visit(target);
    }
}

// Stale values would mislead the analysis: hasPredicate makes a block a candidate for sharing its
// number, and hasEntryPredicate on block 0 makes callers treat the routine as already numbered.
void resetBlockSets(ROUTINE_KRV* rt) {
    const u32 n = usedBlocks(rt);
    for (u32 b = 0; b < n; ++b) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        scmInitBlockSet_krv(&bb->postDom);
        scmInitBlockSet_krv(&bb->ipostDom);
        scmInitBlockSet_krv(&bb->ctrlDeps);
        scmInitBlockSet_krv(&bb->kSet);
        bb->hasPredicate = 0;
        bb->predicateId = 0;
        bb->jumpOver = 0;
        bb->jumpOverEndsInRet = 0;
        bb->jumpOverTarget = nullptr;
        if (b == 0) {
            bb->hasEntryPredicate = 0;
            bb->entryPredicate = 0;
        }
    }
}

}  // namespace

// Works in three steps on one running counter: region predicates from the control dependences,
// then entry predicates for callees, then one for this routine if it returns under a predicate.
// Needs ctrlDeps filled in. Blocks with no control dependences get no predicate.
i32 scmFindRKFunctions_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, IF_CONV_KRV* ifc) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    const u32 n = usedBlocks(rt);
    u32 counter = cs->ifcPredCounter;
    const u32 before = counter;
    for (u32 b = 2; b < n; ++b) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        if (bb->unreachable || bb->ctrlDeps.count == 0)
            continue;
        bool found = false;
        // Blocks with the same control dependences run for the same lanes and share one number.
        // With the counter at 4, the first such block takes 4 and moves the counter to 6; a later
        // block with an equal set takes 4 again.
        for (u32 x = 2; x < n && !found; ++x) {
            const BASIC_BLOCK* bx = &rt->blocks[x];
            if (x != b && bx->hasPredicate && scmBlockSetsMatch_krv(ifc, &bb->ctrlDeps, &bx->kSet)) {
                bb->predicateId = bx->predicateId;
                found = true;
            }
        }
        // Tried only after the exact match fails. A block with a single dependence, opposite to
        // that of a numbered block, takes the second number of that pair: 5 where the other has 4.
        for (u32 x = 2; x < n && !found; ++x) {
            const BASIC_BLOCK* bx = &rt->blocks[x];
            if (x != b && bx->hasPredicate && bb->ctrlDeps.count == 1 && scmNegativeBlockSetsMatch_krv(ifc, &bb->ctrlDeps, &bx->kSet)) {
                bb->predicateId = bx->predicateId + 1;
                found = true;
            }
        }
        if (!found) {
            // Two numbers are taken even if no block ever uses the complement, so predicateId + 1
            // stays free for it.
            bb->predicateId = counter;
            counter += 2;
        }
        bb->hasPredicate = 1;
        // This copy is what the searches for later blocks compare against, so it must be made
        // before the next block is handled.
        if (scmDuplicateBlockSet_krv(sh, ifc, &bb->kSet, &bb->ctrlDeps) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    }
    // Added rather than assigned, because a caller analysed earlier may already have counted an
    // entry predicate for this routine.
    rt->predNumbersUsed += counter - before;
    for (u32 b = 2; b < n; ++b) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        MIR_INST_KRV* call = bb->lastMir;
        if (bb->unreachable || call == nullptr)
            continue;
        // A plain call needs an entry predicate in its callee only if some lanes may be off at the
        // call: this routine has an entry predicate, the block is predicated, or the call has its
        // own guard in slot 1. A conditional call needs one regardless.
        if (bb->flowType == SCM_FLOW_CALL) {
            if (!rt->blocks[0].hasEntryPredicate && !bb->hasPredicate && !call->pred[1].valid)
                continue;
        } else if (bb->flowType != SCM_FLOW_CALL_COND) {
            continue;
        }
        forEachCallee(sh, call, [&](u32 t) {
            // The first call site to get here numbers the callee and later ones reuse that number.
            // With the counter at 6 the entry predicate is 6 + 768 = 774, and the counter moves to
            // 8.
            ROUTINE_KRV* callee = &cs->routines[t];
            if (callee->blocks == nullptr || callee->blocks[0].hasEntryPredicate)
                return;
            callee->blocks[0].hasEntryPredicate = 1;
            callee->blocks[0].entryPredicate = counter + SCM_IFC_ENTRY_OFFSET;
            counter += 2;
            callee->predNumbersUsed += 1;
        });
    }
    // A return under a predicate stops only some lanes, so the routine needs an entry predicate to
    // record which are still running. Dropping the unguarded flag lets the return itself be
    // guarded.
    for (u32 b = 2; b < n; ++b) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        if (bb->unreachable || bb->flowType != SCM_FLOW_RET || !bb->hasPredicate || bb->lastMir == nullptr)
            continue;
        if (!rt->blocks[0].hasEntryPredicate) {
            rt->blocks[0].hasEntryPredicate = 1;
            rt->blocks[0].entryPredicate = counter + SCM_IFC_ENTRY_OFFSET;
            rt->predNumbersUsed += 1;
            counter += 1;
        }
        bb->lastMir->mirFlags &= ~SCM_MIRF_UNGUARDED;
    }
    // The counter lives in the compile state, so numbering goes on from one routine to the next
    // and two routines do not share region numbers.
    cs->ifcPredCounter = counter;
    // Exactly 512 still passes. Entry predicates then end at 511 + 768 = 1279, just below the 1280
    // where renaming begins.
    if (counter > kCounterLimit) {
        if (!(sh->compileStatus & SCM_STATUS_REFUSED))
            OS_PRINT(1, "scm: if-conversion refused: more than %u region predicates\n", kCounterLimit);
        sh->compileStatus |= SCM_STATUS_REFUSED;
        return SCM_E_NOTSUPPORTED;
    }
    return SCM_OK;
}

// Returns SCM_OK with nothing done when there are no routines. The early failure returns come
// before any pool is allocated; from the analysis loop on, errors are carried in result so that
// the cleanup at the end still runs.
i32 scmIfConversion_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    if (cs == nullptr || cs->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    i32 result = scmAdjustFlowGraphForIfConv_krv(sh);
    if (result != SCM_OK)
        return result;
    std::vector<u32> order(sh->routineCount);
    for (u32 r = 0; r < sh->routineCount; ++r)
        cs->routines[r].walkMark = 0;
    int count = 0;
    scmCallGraphPreOrder_krv(sh, 0, order.data(), &count);
    if (count <= 0)
        return SCM_E_OUTOFMEMORY;   // the walk's stack could not be allocated
    order.resize(static_cast<size_t>(count));
    // All routines are reset before the first is analysed, since analysing a caller writes the
    // entry predicate and predNumbersUsed of its callees. Resetting each one on its own turn would
    // wipe those out.
    for (u32 r : order) {
        ROUTINE_KRV* rt = &cs->routines[r];
        if (rt->blocks != nullptr)
            resetBlockSets(rt);
        rt->predNumbersUsed = 0;
        *scmIfConvState_krv(rt) = IF_CONV_KRV{nullptr, 0, 0};
    }
    for (size_t i = 0; i < order.size() && result == SCM_OK; ++i) {
        const u32 r = order[i];
        ROUTINE_KRV* rt = &cs->routines[r];
        if (rt->blocks == nullptr || rt->firstMir == nullptr)
            continue;
        IF_CONV_KRV* ifc = scmIfConvState_krv(rt);
        result = scmAllocIfConvPool_krv(sh, ifc);
        if (result == SCM_OK)
            result = scmBlockPostDoms_krv(sh, r, ifc);
        if (result == SCM_OK) {
            // The extra edge from block 0 to block 1 exists only while control dependences are
            // computed. It is added after the post-dominators are done and removed before the
            // result is looked at, so a failure does not leave it in the graph.
            scmAddFlowGraphEdge_krv(sh, 0, 1, 1, r);
            result = scmBlockControlDependencies_krv(sh, r, ifc);
            scmRemoveFlowGraphEdge_krv(sh, 0, 1, 1, r);
        }
        if (result == SCM_OK)
            result = scmFindRKFunctions_krv(sh, r, ifc);
        if (result == SCM_OK)
            result = scmAugmentKFunctions_krv(sh, r, ifc);
        if (result == SCM_OK)
            scmPropagatePredicateRegisters_krv(sh, rt->blocks, usedBlocks(rt));
    }
    if (result == SCM_OK) {
        // Marks the routines reached from routine 0; the others were not analysed and are left as
        // they are.
        std::vector<u8> analysed(sh->routineCount, 0);
        for (u32 r : order)
            analysed[r] = 1;
        // Every routine is checked before any is rewritten.
        for (u32 r = 0; r < sh->routineCount && result == SCM_OK; ++r)
            if (analysed[r])
                result = scmCheckIfConvertible_krv(sh, r, scmIfConvState_krv(&cs->routines[r]));
        for (u32 r = 0; r < sh->routineCount && result == SCM_OK; ++r) {
            ROUTINE_KRV* rt = &cs->routines[r];
            if (analysed[r] && rt->blocks != nullptr && rt->firstMir != nullptr)
                result = scmConvertControlFlowToPredication_krv(sh, r, scmIfConvState_krv(rt));
        }
    }
    // Reached after success and failure alike, and it covers routines that were skipped or never
    // got a pool, whose state is still the null one set at the start.
    for (u32 r : order) {
        ROUTINE_KRV* rt = &cs->routines[r];
        scmFreeIfConvPool_krv(sh, scmIfConvState_krv(rt));
        // The block sets pointed into the pool.
        const u32 n = rt->blocks != nullptr ? usedBlocks(rt) : 0;
        for (u32 b = 0; b < n; ++b) {
            scmInitBlockSet_krv(&rt->blocks[b].postDom);
            scmInitBlockSet_krv(&rt->blocks[b].ipostDom);
            scmInitBlockSet_krv(&rt->blocks[b].ctrlDeps);
            scmInitBlockSet_krv(&rt->blocks[b].kSet);
        }
    }
    return result;
}
