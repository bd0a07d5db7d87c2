// Stages of the pipeline whose subsystems are not built yet (see scm_stages.h).

#include "scm_combine.h"
#include "scm_stages.h"
#include "scm_ipsdag.h"
#include "scm_redundancy.h"

i32 scmICBOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmICBOpt_krv");
}

i32 scmSqrtDivOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmSqrtDivOpt_krv");
}

i32 scmFloatLoopCounterOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmFloatLoopCounterOpt_krv");
}

i32 scmPreTransformForScalarOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmPreTransformForScalarOpt_krv");
}

i32 scmTransformMULDPOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmTransformMULDPOpt_krv");
}

i32 scmPeepHoleOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmPeepHoleOpt_krv");
}

i32 scmInductionVariableRemoval_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmInductionVariableRemoval_krv");
}

i32 scmReplicateInstruction_krv(SCM_SHADER_INFO_KRV* shader, u32 routine) {
    (void)routine;
    return scmStageNotBuilt_krv(shader, "scmReplicateInstruction_krv");
}

i32 scmAlgebraicSimplification_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmAlgebraicSimplification_krv");
}

i32 scmDoMulDPOptInMir_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmDoMulDPOptInMir_krv");
}

i32 scmCmpSel_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmCmpSel_krv");
}

i32 scmDPxOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmDPxOpt_krv");
}

i32 scmScalarCombinationInMir_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmScalarCombinationInMir_krv");
}

i32 scmCombineCLDIO_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmCombineCLDIO_krv");
}

i32 scmConvertFMULFADDtoFMAD_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmConvertFMULFADDtoFMAD_krv");
}

i32 scmCalculationSimplify_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmCalculationSimplify_krv");
}

i32 scmBackwardCopyPropagation_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmBackwardCopyPropagation_krv");
}

i32 scmMultiCmp_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmMultiCmp_krv");
}

i32 scmCmpSelReplication_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmCmpSelReplication_krv");
}

i32 scmW1SVCCFlagOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmW1SVCCFlagOpt_krv");
}

i32 scmMergeILD_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmMergeILD_krv");
}
