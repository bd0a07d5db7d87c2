// Shader compiler: the pipeline stages the compile driver calls, each with
// its final name and arguments. A stage whose subsystem is not built marks
// the compile "not built" and refuses (scmStageNotBuilt_krv), so a compile
// fails cleanly at the first of them.
#pragma once

#include "scm_internal.h"

// Declares the entry points that carry a shader from its token stream through HIR and MIR to LIR.
// The stages hand their results on mainly through the shader record, so the order in which the
// driver calls them is part of the contract, and a few also pass values through parameters. Those
// that return i32 work on a whole shader or on one numbered routine. Those that return u32 work on
// a single HIR instruction and take the address of a MIR cursor.
i32 scmCodeGenHirForDX10_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, const u32* tokens);
i32 scmCodeGenHirForDx9_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, const u32* tokens);
// The routine estimate leaves through the pointer here, while the next two stages take it by
// value. This call therefore has to succeed before either of them runs, or they would be given a
// number that was not set.
i32 scmPreProcessHirCode_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, u32* routineEstimate);
i32 scmPreTranformHsPhaseToRoutine_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, u32 routineEstimate);
i32 scmSetupRoutinesWithInlining_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, u32 routineEstimate);
i32 scmHIRConstantPropagation_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmInitializeRoutines_krv(SCM_SHADER_INFO_KRV* shader);
// Works on one routine, picked by number, so a caller that wants the whole shader has to loop over
// its routines. The same holds for the other stages here with a routine parameter.
i32 scmBuildHIRBasicBlocks_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
i32 scmICBOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmSqrtDivOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmFloatLoopCounterOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmPreTransformForScalarOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmTransformMULDPOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmTranslateIfPred_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmClearBasicBlockInfo_krv(SCM_SHADER_INFO_KRV* shader);
// Both the HIR pointer and the MIR cursor are passed by address, so the callee can move either
// one. The caller must read both again afterwards and not go on with copies taken before the call.
i32 scmDx10LoopCodeGenOpt_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR** hir, MIR_INST_KRV** cursor);
u32 scmMirSourcePatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// The saved destinations and redirect values are arrays of the caller, two slots each, and the
// post-patch takes the same two. Keep them unchanged from this call until
// scmMirDestinationPostPatch_krv has run for the same instruction, and do not share them between
// instructions.
u32 scmMirDestinationPrePatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, VSDESTINATION_tag saved[2],
                                  int redirect[2], MIR_INST_KRV** cursor);
u32 scmMirPredicatePatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmMirDestinationPostPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, VSDESTINATION_tag saved[2],
                                   int redirect[2], MIR_INST_KRV** cursor);
// Counterpart of scmHsStartLoopForPhase_krv in scm_translate.h. Pass the same idKind (69, 70 or
// 71) and instanceCount as at the start, because the start opens no loop when one pass covers all
// instances, and the end has to come to the same decision.
u32 scmHsEndLoopForPhase_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 idKind, u32 instanceCount);
u32 scmEmitHsOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmMovR0toOutput_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmEmitOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
i32 scmAddRhwDivCodeToPS_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader);
i32 scmCompactCRF_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader);
i32 scmLoopUnrollingAndSimplificationOpt_krv(SCM_SHADER_INFO_KRV* shader);
// Basic blocks are built for one routine at a time, and block numbers are looked up together with
// a routine number, as scmInitACPSet does. A block number alone does not identify a block.
i32 scmBuildBasicBlocks_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, i32 mode);
i32 scmRemoveUnreachableRoutines_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmBuildFlowGraph_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
i32 scmRemoveUselessRhwMore_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmTexcordRotate_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmPatchCrfIndexedAddress_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmSsaOptimize_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmMergePredicates_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
i32 scmCodeHoist_krv(SCM_SHADER_INFO_KRV* shader);
// Besides the status, the result has a second part, written through the changed pointer. The two
// are separate: success does not say that a copy was replaced. The copies this kind of pass tracks
// live in the global table of scm_acp_krv.cpp, whose entry numbers are the bit numbers of the CPin
// vectors.
i32 scmGlobalCopyProp_krv(SCM_SHADER_INFO_KRV* shader, int* changed);
i32 scmPeepHoleOpt_krv(SCM_SHADER_INFO_KRV* shader);
// Needs the tables of the current register class to be allocated already.
// scmBuildCurrentClassTables_krv below does both steps in order and also releases the flow space,
// so it is the simpler entry for a pass that just needs fresh webs.
i32 scmMakeWebs_krv(SCM_SHADER_INFO_KRV* shader);
// Builds the webs, definitions and usages of the current register class
// (allocation, then scmMakeWebs_krv) and frees the flow space the build used,
// unless keepFlow asks to keep it after a build that succeeded. SCM_OK, or
// the failing step's code; SCM_E_OUTOFMEMORY also when a walk of the build
// ran out of memory though every step answered success (the tables are then
// not whole). Freeing tables on failure is the caller's.
i32 scmBuildCurrentClassTables_krv(SCM_SHADER_INFO_KRV* shader, bool keepFlow = false);
i32 scmLocalCSE_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
i32 scmPartialRedund_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmInductionVariableRemoval_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmDeadcodeElimination_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmTryMakeMoreReplication_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
i32 scmIfSimplificationOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmReplicateInstruction_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
i32 scmAlgebraicSimplification_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmRegisterRenaming_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmDoMulDPOptInMir_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmCmpSel_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmDPxOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmScalarCombinationInMir_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmCombineCLDIO_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmConvertFMULFADDtoFMAD_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmCalculationSimplify_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmBackwardCopyPropagation_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmClearMIRPred_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmIfConversion_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmAddEndbitForILD_krv(SCM_SHADER_INFO_KRV* shader, u32 a, u32 b);
i32 scmDestroyCallGraph_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmMultiCmp_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmCmpSelReplication_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmLoopWithLPCOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmSavePredicateForRecursive_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmConvertMIRBranches_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmLoopInversionOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmW1SVCCFlagOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmPostProcessMirForConstImm_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmResolveCSharps_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmDoALLDataFlowAnalysis_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmLinkCrfIndexBaseInst_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmDoInstructionCombine_krv(SCM_SHADER_INFO_KRV* shader, i32 a, i32 b);
i32 scmScheduleInstsWithIPS_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
i32 scmRedundantForCRF_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmMinimizeCheckDependencies_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmShaderPatchForAlphaTest_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmPromoteILDsToStartOfShader_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmPredRegisterAlloc_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmCrfRegisterAlloc_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmMergeILD_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmEarlyExitForP7_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmDRPassStatistics_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmDRResolvedAalysis_krv(SCM_SHADER_INFO_KRV* shader, i32 mode);
i32 scmRemoveBranchInstrForDX10Loop_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
i32 scmPerformBackPatching_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader);
// Works on a call that is followed by the restore of the link register and the return, and turns
// it into a plain branch to the callee's entry. The callee then returns straight to the caller's
// caller. scm_tailcall.h declares the test and the rewrite.
i32 scmTailCallOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmFillBranchDelaySlots_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmCodeGenLirFromMir_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader);
i32 scmSetUsageIOs_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmSetInstanceCode_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader);
