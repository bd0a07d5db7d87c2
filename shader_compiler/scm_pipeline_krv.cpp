// The compile pipeline: the fixed order of the stages of one compile, their
// option gates and how their results end the compile. Every stage runs
// through one step runner, which afterwards checks the compile's sticky
// status, so a stage whose subsystem is not built yet, or a step that ran out
// of memory without reporting it, ends the compile at once.

#include <cstring>

#include "os_mem.h"
#include "scm_stages.h"
#include "vog_format.h"



namespace {

// Shared by all compiles and set through scmSetStageHook_krv; with no hook, the stages simply run.
SCM_STAGE_HOOK_KRV g_stageHook = nullptr;
void* g_stageUser = nullptr;

// Decides what a stage's own result does. The sticky status is checked under each policy, so even
// an ignored result does not hide a recorded failure.
enum Policy {
    kStopNegative,   // a negative result ends the compile with it
    kStopNonzero,    // a nonzero result ends the compile with 0x80000002
    kIgnore,         // the result is not used
};

// State of one compile as it passes through the steps. Once stopped is set, result holds the final
// code and is not overwritten, because later steps return before touching it.
struct Driver {
    SCM_COMPILERINFO_KRV* ci;
    SCMARG_CREATESHADER_KRV* args;
    SCM_SHADER_INFO_KRV* sh;
    i32 result;
    bool stopped;
};

// Runs one stage and returns whether the compile may go on. After a stop, later calls return false
// without running their stage, so runPipeline can list its steps without testing each result.
template <class F>
bool step(Driver& d, const char* name, Policy policy, F&& run) {
    if (d.stopped)
        return false;
    i32 r = SCM_OK;
    // A hook that returns nonzero replaces the stage, and the value it left in r counts as the
    // stage's result. If it returns 0, the stage runs and overwrites r.
    if (g_stageHook == nullptr || g_stageHook(g_stageUser, name, d.sh, &r) == 0)
        r = run();
    // Positive results pass under this policy, so a stage may return a count without ending the
    // compile.
    if (policy == kStopNegative && r < 0) {
        d.result = r;
        d.stopped = true;
    } else if (policy == kStopNonzero && r != 0) {
        d.result = SCM_E_OUTOFMEMORY;
        d.stopped = true;
    }
    if (!d.stopped) {
        // Running out of memory is tested first and therefore wins when several status bits are
        // set.
        if (d.sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) {
            d.result = SCM_E_OUTOFMEMORY;
            d.stopped = true;
        } else if (d.sh->compileStatus & (SCM_STATUS_NOT_BUILT | SCM_STATUS_REFUSED)) {
            d.result = SCM_E_NOTSUPPORTED;
            d.stopped = true;
        }
    }
    return !d.stopped;
}

// The SCM_OPT_ values passed here are bit positions, not masks.
bool opt(const Driver& d, u32 bit) { return ((d.sh->optionFlags >> bit) & 1u) != 0; }

// Runs a stage once per routine and ends at the first one that stops the compile. The routine
// count is read again on each turn, so a stage that changes it also changes how far this loop
// goes.
template <class F>
bool perRoutine(Driver& d, const char* name, Policy policy, F&& run) {
    for (u32 r = 0; r < d.sh->routineCount && !d.stopped; ++r)
        step(d, name, policy, [&] { return run(r); });
    return !d.stopped;
}

// Used after passes that may change control flow. The call graph goes first, then each routine
// gets its blocks before its flow graph, which is built on them.
void rebuildBlocksAndFlow(Driver& d) {
    step(d, "scmDestroyCallGraph_krv", kIgnore, [&] { return scmDestroyCallGraph_krv(d.sh); });
    for (u32 r = 0; r < d.sh->routineCount && !d.stopped; ++r) {
        step(d, "scmBuildBasicBlocks_krv", kIgnore, [&] { return scmBuildBasicBlocks_krv(d.sh, r, 1); });
        step(d, "scmBuildFlowGraph_krv", kIgnore, [&] { return scmBuildFlowGraph_krv(d.sh, r); });
    }
}

void runPipeline(Driver& d) {
    SCM_SHADER_INFO_KRV* sh = d.sh;
    SCM_COMPILERINFO_KRV* ci = d.ci;
    // Selects the HIR generator, gates some stages and decides on the version rewrite at the very
    // end.
    const bool dx10 = scmIsDx10Program_krv(sh);
    // Filled by scmPreProcessHirCode_krv and read by the routine stages after it, so those cannot
    // move ahead of it.
    u32 routineEstimate = 0;

    // Steps 4-5: pre-scan and scratch heap, compile state.
    if (!step(d, "scmPreprocessMSTokenForAllocation", kStopNegative,
              [&] { return scmPreprocessMSTokenForAllocation(sh, sh->tokens); }))
        return;
    step(d, "scmInitShader_krv", kStopNegative, [&] { return scmInitShader_krv(ci, sh); });
    // Step 6: HIR.
    if (dx10)
        step(d, "scmCodeGenHirForDX10_krv", kStopNegative, [&] { return scmCodeGenHirForDX10_krv(ci, sh, sh->tokens); });
    else
        step(d, "scmCodeGenHirForDx9_krv", kStopNegative, [&] { return scmCodeGenHirForDx9_krv(ci, sh, sh->tokens); });
    // Steps 7-11: pre-processing, routines and inlining.
    step(d, "scmPreProcessHirCode_krv", kStopNegative, [&] { return scmPreProcessHirCode_krv(ci, sh, &routineEstimate); });
    if (scmShaderType_krv(sh) == SCM_TYPE_HULL)
        step(d, "scmPreTranformHsPhaseToRoutine_krv", kStopNegative,
             [&] { return scmPreTranformHsPhaseToRoutine_krv(ci, sh, routineEstimate); });
    step(d, "scmSetupRoutinesWithInlining_krv", kStopNegative,
         [&] { return scmSetupRoutinesWithInlining_krv(ci, sh, routineEstimate); });
    // Two conditions have to hold, and any nonzero result ends the compile, not just a negative
    // one.
    if (dx10 && opt(d, SCM_OPT_HIR_CONST_PROP))
        step(d, "scmHIRConstantPropagation_krv", kStopNonzero, [&] { return scmHIRConstantPropagation_krv(sh); });
    step(d, "scmInitializeRoutines_krv", kStopNonzero, [&] { return scmInitializeRoutines_krv(sh); });
    // Step 12: HIR blocks.
    perRoutine(d, "scmBuildHIRBasicBlocks_krv", kStopNegative, [&](u32 r) { return scmBuildHIRBasicBlocks_krv(sh, r); });
    // Step 13: HIR optimisations (results not used).
    if (opt(d, SCM_OPT_ICB))
        step(d, "scmICBOpt_krv", kIgnore, [&] { return scmICBOpt_krv(sh); });
    if (opt(d, SCM_OPT_SQRT_DIV))
        step(d, "scmSqrtDivOpt_krv", kIgnore, [&] { return scmSqrtDivOpt_krv(sh); });
    if (opt(d, SCM_OPT_FLOAT_LOOP_COUNTER))
        step(d, "scmFloatLoopCounterOpt_krv", kIgnore, [&] { return scmFloatLoopCounterOpt_krv(sh); });
    if (opt(d, SCM_OPT_PRETRANSFORM_SCALAR))
        step(d, "scmPreTransformForScalarOpt_krv", kIgnore, [&] { return scmPreTransformForScalarOpt_krv(sh); });
    if (opt(d, SCM_OPT_MUL_DP))
        step(d, "scmTransformMULDPOpt_krv", kIgnore, [&] { return scmTransformMULDPOpt_krv(sh); });
    // Steps 14-16.
    if (!dx10)
        // A refused predicate region (nested too deep) ends the compile.
        step(d, "scmTranslateIfPred_krv", kStopNegative, [&] { return scmTranslateIfPred_krv(sh); });
    step(d, "scmPostProcessHirCode_krv", kStopNegative, [&] { return SCM_OK; });
    // The blocks built over the HIR are dropped before MIR exists; new ones are built over the MIR
    // further down.
    step(d, "scmClearBasicBlockInfo_krv", kIgnore, [&] { return scmClearBasicBlockInfo_krv(sh); });
    // Step 17: MIR generation.
    step(d, "scmCodeGenMirFromHir_krv", kStopNegative, [&] { return scmCodeGenMirFromHir_krv(ci, d.args, sh); });
    // Step 18.
    if (sh->funcBodyCount == 4096)
        step(d, "scmCompactCRF_krv", kIgnore, [&] { return scmCompactCRF_krv(ci, sh); });
    // Steps 19-20: loops, blocks and flow graphs.
    step(d, "scmLoopUnrollingAndSimplificationOpt_krv", kStopNegative,
         [&] { return scmLoopUnrollingAndSimplificationOpt_krv(sh); });
    // Blocks come first, then the removal of routines, then the flow graphs, so no graph is built
    // for a routine that was just removed.
    perRoutine(d, "scmBuildBasicBlocks_krv", kStopNegative, [&](u32 r) { return scmBuildBasicBlocks_krv(sh, r, 0); });
    if (sh->routineCount > 1)
        step(d, "scmRemoveUnreachableRoutines_krv", kIgnore, [&] { return scmRemoveUnreachableRoutines_krv(sh); });
    perRoutine(d, "scmBuildFlowGraph_krv", kStopNegative, [&](u32 r) { return scmBuildFlowGraph_krv(sh, r); });
    // Steps 21-26.
    step(d, "scmRemoveUselessRhwMore_krv", kIgnore, [&] { return scmRemoveUselessRhwMore_krv(sh); });
    if (opt(d, SCM_OPT_TEXCOORD_ROTATE))
        step(d, "scmTexcordRotate_krv", kIgnore, [&] { return scmTexcordRotate_krv(sh); });
    step(d, "scmPatchCrfIndexedAddress_krv", kIgnore, [&] { return scmPatchCrfIndexedAddress_krv(sh); });
    if (opt(d, SCM_OPT_SSA))
        step(d, "scmSsaOptimize_krv", kStopNegative, [&] { return scmSsaOptimize_krv(sh); });
    // Runs again after if-conversion, which can leave new predicates to merge.
    perRoutine(d, "scmMergePredicates_krv", kStopNegative, [&](u32 r) { return scmMergePredicates_krv(sh, r); });
    if (opt(d, SCM_OPT_CODE_HOIST))
        step(d, "scmCodeHoist_krv", kIgnore, [&] { return scmCodeHoist_krv(sh); });
    if (opt(d, SCM_OPT_GLOBAL_COPY_PROP))
        step(d, "scmGlobalCopyProp_krv", kStopNegative, [&] { return scmGlobalCopyProp_krv(sh, nullptr); });
    if (opt(d, SCM_OPT_PEEPHOLE))
        step(d, "scmPeepHoleOpt_krv", kIgnore, [&] { return scmPeepHoleOpt_krv(sh); });
    // Step 27.
    step(d, "scmSetRegisterAllocType_krv", kIgnore, [&] {
        // Earlier passes, the peephole among them, set this flag when they change operands. It is
        // cleared before the register types are set again, so it then reports only later changes.
        sh->infoFlags &= static_cast<u8>(~SCM_INF_TABLES_STALE);
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        return SCM_OK;
    });
    // Step 28: webs and local CSE.
    if (opt(d, SCM_OPT_WEBS_LOCAL_CSE)) {
        // The webs live only inside this group: allocated, built, used by the redundancy passes
        // and freed at its end. A pass that needs them has to stay between the two calls.
        step(d, "scmAllocateWebsSpace_krv", kStopNegative, [&] { return scmAllocateWebsSpace_krv(sh); });
        step(d, "scmMakeWebs_krv", kIgnore, [&] { return scmMakeWebs_krv(sh); });
        // Stages that return nothing are wrapped to report SCM_OK; a failure of theirs can show
        // only through the sticky status.
        step(d, "scmFreeRoutineFlowSpace", kIgnore, [&] { scmFreeRoutineFlowSpace(sh); return SCM_OK; });
        perRoutine(d, "scmLocalCSE_krv", kStopNegative, [&](u32 r) { return scmLocalCSE_krv(sh, r); });
        // Partial redundancy needs the webs, so this option has no effect here unless
        // SCM_OPT_WEBS_LOCAL_CSE is set too.
        if (opt(d, SCM_OPT_PRE_IV))
            step(d, "scmPartialRedund_krv", kStopNegative, [&] { return scmPartialRedund_krv(sh); });
        step(d, "scmFreeWebsDefsUsesSpace", kIgnore, [&] {
            scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
            scmFreeWebsDefsUsesSpace(sh);
            return SCM_OK;
        });
    }
    // Steps 29-31.
    if (opt(d, SCM_OPT_PRE_IV) && opt(d, SCM_OPT_IV))
        step(d, "scmInductionVariableRemoval_krv", kStopNegative, [&] { return scmInductionVariableRemoval_krv(sh); });
    if (opt(d, SCM_OPT_DEADCODE))
        step(d, "scmDeadcodeElimination_krv", kStopNegative, [&] { return scmDeadcodeElimination_krv(sh); });
    // Sets the register types again, because the passes since the last time may have removed or
    // changed instructions.
    step(d, "scmSetRegisterAllocType_krv", kIgnore, [&] { scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF); return SCM_OK; });
    if (opt(d, SCM_OPT_REPLICATION))
        perRoutine(d, "scmTryMakeMoreReplication_krv", kIgnore, [&](u32 r) { return scmTryMakeMoreReplication_krv(sh, r); });
    // Runs whether or not the webs were allocated, and a second time after the group above has
    // freed them, so the function has to cope with there being nothing left to free.
    step(d, "scmFreeWebsDefsUsesSpace", kIgnore, [&] { scmFreeWebsDefsUsesSpace(sh); return SCM_OK; });
    // Step 32: the MIR optimisation sequence.
    if (opt(d, SCM_OPT_IF_SIMPLIFICATION))
        step(d, "scmIfSimplificationOpt_krv", kStopNegative, [&] { return scmIfSimplificationOpt_krv(sh); });
    if (opt(d, SCM_OPT_REPLICATION))
        perRoutine(d, "scmReplicateInstruction_krv", kStopNegative, [&](u32 r) { return scmReplicateInstruction_krv(sh, r); });
    if (opt(d, SCM_OPT_ALGEBRAIC))
        step(d, "scmAlgebraicSimplification_krv", kStopNegative, [&] { return scmAlgebraicSimplification_krv(sh); });
    if (opt(d, SCM_OPT_REGISTER_RENAMING))
        step(d, "scmRegisterRenaming_krv", kStopNegative, [&] { return scmRegisterRenaming_krv(sh); });
    if (opt(d, SCM_OPT_MUL_DP))
        step(d, "scmDoMulDPOptInMir_krv", kIgnore, [&] { return scmDoMulDPOptInMir_krv(sh); });
    if (opt(d, SCM_OPT_CMP_SEL))
        step(d, "scmCmpSel_krv", kIgnore, [&] { return scmCmpSel_krv(sh); });
    if (opt(d, SCM_OPT_DPX))
        step(d, "scmDPxOpt_krv", kIgnore, [&] { return scmDPxOpt_krv(sh); });
    if (opt(d, SCM_OPT_SCALAR_COMBINATION))
        step(d, "scmScalarCombinationInMir_krv", kIgnore, [&] { return scmScalarCombinationInMir_krv(sh); });
    if (opt(d, SCM_OPT_COMBINE_CLDIO))
        step(d, "scmCombineCLDIO_krv", kIgnore, [&] { return scmCombineCLDIO_krv(sh); });
    if (opt(d, SCM_OPT_FMUL_FADD_TO_FMAD))
        step(d, "scmConvertFMULFADDtoFMAD_krv", kIgnore, [&] { return scmConvertFMULFADDtoFMAD_krv(sh); });
    if (opt(d, SCM_OPT_CALC_SIMPLIFY))
        step(d, "scmCalculationSimplify_krv", kIgnore, [&] { return scmCalculationSimplify_krv(sh); });
    if (opt(d, SCM_OPT_BACKWARD_COPY_PROP))
        step(d, "scmBackwardCopyPropagation_krv", kStopNegative, [&] { return scmBackwardCopyPropagation_krv(sh); });
    // Steps 33-35: if-conversion and rebuild.
    step(d, "scmClearMIRPred_krv", kIgnore, [&] { return scmClearMIRPred_krv(sh); });
    // ifConvert is set during translation, for instance by a folded hull phase. Exactly one of the
    // two stages runs, and a missing compile state takes the second.
    if (sh->compileState != nullptr && sh->compileState->ifConvert != 0)
        step(d, "scmIfConversion_krv", kStopNegative, [&] { return scmIfConversion_krv(sh); });
    else
        step(d, "scmAddEndbitForILD_krv", kIgnore, [&] { return scmAddEndbitForILD_krv(sh, 0, 2); });
    // If-conversion may have merged or emptied blocks, so predicates are merged again and the
    // blocks and flow graphs rebuilt before later passes rely on them.
    perRoutine(d, "scmMergePredicates_krv", kStopNegative, [&](u32 r) { return scmMergePredicates_krv(sh, r); });
    rebuildBlocksAndFlow(d);
    // Step 36.
    if (opt(d, SCM_OPT_MULTI_CMP))
        step(d, "scmMultiCmp_krv", kIgnore, [&] { return scmMultiCmp_krv(sh); });
    // Needs both options, since either one alone leaves the stage out.
    if (opt(d, SCM_OPT_REPLICATION) && opt(d, SCM_OPT_STATIC_COMBINE))
        step(d, "scmCmpSelReplication_krv", kIgnore, [&] { return scmCmpSelReplication_krv(sh); });
    if (opt(d, SCM_OPT_LOOP_SPLIT) || opt(d, SCM_OPT_LOOP_COUNTER)) {
        // The return value says only that the compile goes on, not that a loop was changed, so the
        // rebuild follows each successful run.
        if (step(d, "scmLoopWithLPCOpt_krv", kStopNegative, [&] { return scmLoopWithLPCOpt_krv(sh); }))
            rebuildBlocksAndFlow(d);
    }
    // Step 37.
    if (sh->compileState != nullptr && (sh->compileState->stateFlags & SCM_STF_BRANCH_GENERATED)) {
        // The predicates are saved before the branches are converted, so this stage still sees the
        // MIR branches in their earlier form.
        step(d, "scmSavePredicateForRecursive_krv", kIgnore, [&] { return scmSavePredicateForRecursive_krv(sh); });
        step(d, "scmConvertMIRBranches_krv", kIgnore, [&] { return scmConvertMIRBranches_krv(sh); });
    }
    // Step 38.
    if (opt(d, SCM_OPT_LOOP_INVERSION))
        step(d, "scmLoopInversionOpt_krv", kStopNegative, [&] { return scmLoopInversionOpt_krv(sh); });
    if (opt(d, SCM_OPT_W1_SVCC_FLAG))
        step(d, "scmW1SVCCFlagOpt_krv", kStopNegative, [&] { return scmW1SVCCFlagOpt_krv(sh); });
    // Steps 39-40.
    step(d, "scmPostProcessMirForConstImm_krv", kStopNegative, [&] { return scmPostProcessMirForConstImm_krv(sh); });
    step(d, "scmResolveCSharps_krv", kIgnore, [&] { return scmResolveCSharps_krv(sh); });
    // Has to follow the passes above that still rewrite instructions, so that its results describe
    // the code the combining and scheduling stages work on.
    step(d, "scmDoALLDataFlowAnalysis_krv", kStopNegative, [&] { return scmDoALLDataFlowAnalysis_krv(sh); });
    step(d, "scmLinkCrfIndexBaseInst_krv", kIgnore, [&] { return scmLinkCrfIndexBaseInst_krv(sh); });
    step(d, "scmCheckForAlphaFromTex_krv", kIgnore, [&] { scmCheckForAlphaFromTex_krv(sh); return SCM_OK; });
    step(d, "scmCheckForAlpha_krv", kIgnore, [&] { scmCheckForAlpha_krv(sh); return SCM_OK; });
    // Steps 41-45: combining and scheduling.
    u32 mode = sh->compileState != nullptr ? sh->compileState->combineMode : SCM_COMBINE_DEFAULT;
    // The mode was read once, so a stage that changes it in the compile state does not affect the
    // choice. Combining runs at most once, either here or after scheduling; the default mode
    // differs only in its last argument.
    if (mode == SCM_COMBINE_BEFORE_SCHED_0 || mode == SCM_COMBINE_INDEPENDENT)
        step(d, "scmDoInstructionCombine_krv", kStopNegative, [&] { return scmDoInstructionCombine_krv(sh, 1, 1); });
    else if (mode == SCM_COMBINE_DEFAULT)
        step(d, "scmDoInstructionCombine_krv", kStopNegative, [&] { return scmDoInstructionCombine_krv(sh, 1, 0); });
    if (opt(d, SCM_OPT_IPS_SCHEDULE))
        perRoutine(d, "scmScheduleInstsWithIPS_krv", kStopNegative, [&](u32 r) { return scmScheduleInstsWithIPS_krv(sh, r); });
    if (opt(d, SCM_OPT_CRF_REDUNDANCY))
        step(d, "scmRedundantForCRF_krv", kIgnore, [&] { return scmRedundantForCRF_krv(sh); });
    // Placed after the scheduler, so that this mode combines instructions in their scheduled
    // order.
    if (mode == SCM_COMBINE_AFTER_SCHED)
        step(d, "scmDoInstructionCombine_krv", kStopNegative, [&] { return scmDoInstructionCombine_krv(sh, 1, 1); });
    if (opt(d, SCM_OPT_MIN_CHECK_DEPS))
        step(d, "scmMinimizeCheckDependencies_krv", kStopNegative, [&] { return scmMinimizeCheckDependencies_krv(sh); });
    if (opt(d, SCM_OPT_ALPHA_TEST_PATCH))
        step(d, "scmShaderPatchForAlphaTest_krv", kIgnore, [&] { return scmShaderPatchForAlphaTest_krv(sh); });
    // Step 46.
    if (!opt(d, SCM_OPT_INTER_COMBINE))
        step(d, "scmResolve3CRF_krv", kIgnore, [&] { scmResolve3CRF_krv(sh); return SCM_OK; });
    // Compares the second byte of the version token: 0x0500 gives 5 and passes, 0x0400 does not.
    // It therefore has to come before the token is rewritten at the end.
    if (((sh->versionToken >> 8) & 0xFFu) > 4u)
        step(d, "scmPatchForBLI_krv", kIgnore, [&] { scmPatchForBLI_krv(sh); return SCM_OK; });
    // Step 47: register allocation.
    step(d, "scmPromoteILDsToStartOfShader_krv", kStopNegative, [&] { return scmPromoteILDsToStartOfShader_krv(sh); });
    // Predicates are allocated before the general registers; passes that work on virtual register
    // numbers have to run ahead of this point.
    step(d, "scmPredRegisterAlloc_krv", kStopNegative, [&] { return scmPredRegisterAlloc_krv(sh); });
    step(d, "scmCrfRegisterAlloc_krv", kStopNegative, [&] { return scmCrfRegisterAlloc_krv(sh); });
    if (opt(d, SCM_OPT_MERGE_ILD))
        step(d, "scmMergeILD_krv", kIgnore, [&] { return scmMergeILD_krv(sh); });
    step(d, "scmEarlyExitForP7_krv", kStopNegative, [&] { return scmEarlyExitForP7_krv(sh); });
    // Step 48.
    step(d, "scmDRPassStatistics_krv", kIgnore, [&] { return scmDRPassStatistics_krv(sh); });
    step(d, "scmDRResolvedAalysis_krv", kIgnore, [&] { return scmDRResolvedAalysis_krv(sh, 1); });
    perRoutine(d, "scmRemoveBranchInstrForDX10Loop_krv", kIgnore,
               [&](u32 r) { return scmRemoveBranchInstrForDX10Loop_krv(sh, r); });
    // Branches are patched after the stage that removes some of them, so no target is worked out
    // for a branch that is gone.
    step(d, "scmPerformBackPatching_krv", kIgnore, [&] { return scmPerformBackPatching_krv(ci, sh); });
    if (opt(d, SCM_OPT_TAIL_CALL))
        step(d, "scmTailCallOpt_krv", kIgnore, [&] { return scmTailCallOpt_krv(sh); });
    // Comes last before encoding, because a later change to the instruction order could undo the
    // filled slots.
    if (opt(d, SCM_OPT_BRANCH_DELAY_SLOTS))
        step(d, "scmFillBranchDelaySlots_krv", kStopNegative, [&] { return scmFillBranchDelaySlots_krv(sh); });
    // Step 49: encoding and output.
    if (!step(d, "scmCodeGenLirFromMir_krv", kStopNegative, [&] { return scmCodeGenLirFromMir_krv(ci, sh); }))
        return;
    // Reached only when the encoding succeeded; these steps complete the output of a finished
    // program.
    step(d, "scmAddDummyInputForGS_krv", kIgnore, [&] { scmAddDummyInputForGS_krv(sh); return SCM_OK; });
    step(d, "scmSetUsageIOs_krv", kIgnore, [&] { return scmSetUsageIOs_krv(sh); });
    step(d, "scmSetInstanceCode_krv", kStopNegative, [&] { return scmSetInstanceCode_krv(ci, sh); });
    // Replaces just the low half, so the shader type in the upper half survives: 0x00010500
    // becomes 0x00010400. It is done last because stages above still test for the higher version.
    if (dx10 && (sh->versionToken & 0xFFFFu) == 0x0500u)
        sh->versionToken = (sh->versionToken & 0xFFFF0000u) | 0x0400u;
}

}  // namespace

// The two globals are written without taking the compile lock, so a caller changes them while no
// compile is running. Passing a null hook returns to normal operation.
void scmSetStageHook_krv(SCM_STAGE_HOOK_KRV hook, void* user) {
    g_stageHook = hook;
    g_stageUser = user;
}

// Runs one compile from version check to cleanup and returns the pipeline's result. After the lock
// is taken there is a single way out, which frees the compile's memory and releases the lock on
// failure as well as on success.
i32 scmRunCompile_krv(SCMARG_CREATESHADER_KRV* args, SCM_SHADER_INFO_KRV* shader) {
    // Steps 1-2 (the shader object is already zeroed): the version token is
    // checked and converted before the lock is taken.
    u32 converted = 0;
    // Returning here needs no cleanup, as neither the lock nor any compile memory has been taken
    // yet.
    if (scmConvertVersionToken_krv(args->tokens[0], &converted) != SCM_OK) {
        OS_PRINT(1, "scm: refused version token 0x%08x\n", args->tokens[0]);
        return SCM_E_NOTSUPPORTED;
    }
    shader->outputShader = args->outputShader;
    shader->versionToken = converted;
    // The upper half of the converted token is the shader type, so this has to follow the
    // conversion and not use the caller's token.
    shader->shaderType = converted >> 16;
    if (shader->shaderType == SCM_TYPE_GEOMETRY)
        shader->gsStreamMode = args->flags & 3u;
    shader->tokens = args->tokens;
    shader->tokenCount = args->tokenCount;

    // Step 3: the compiler information and the compile lock.
    SCM_COMPILERINFO_KRV* ci = args->compilerInfo;
    shader->compilerInfo = ci;
    // Compiles share the scratch buffer and the active-shader pointer, so they run one at a time.
    // Nothing between here and the release may return early.
    osAcquireMutex(&scatchBufferMutex);
    scmSetActiveShader_krv(shader);

    Driver d = {ci, args, shader, SCM_OK, false};
    runPipeline(d);
    // Kept as its own flag, so signatures are generated only when no step stopped the compile.
    const bool reachedOutput = !d.stopped;

    // Step 50, on every path.
    scmFreeCreateShaderMemory_krv(ci, shader);
    scmDeinitScratchBuffer_krv(ci);
    if (reachedOutput) {
        // Either signature may be left out by passing null. The maps are read after the compile's
        // memory was freed, so they have to stay in the shader object and not point into that
        // memory.
        if (args->inputSignature != nullptr)
            scmGenerateShaderSignature(args->inputSignature, &shader->inputMap);
        if (args->outputSignature != nullptr)
            scmGenerateShaderSignature(args->outputSignature, &shader->outputMap);
    }
    shader->tokens = nullptr;   // the stream is borrowed for the compile only
    // Cleared while the lock is still held; after the release, this could wipe the pointer another
    // compile has just set.
    scmSetActiveShader_krv(nullptr);
    osReleaseMutex(&scatchBufferMutex);
    return d.result;
}
