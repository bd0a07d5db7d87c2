// Stages of the pipeline whose subsystems are not built yet (see scm_stages.h).

#include "scm_combine.h"
#include "scm_stages.h"
#include "scm_ipsdag.h"
#include "scm_redundancy.h"

i32 scmDx10LoopCodeGenOpt_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR** hir, MIR_INST_KRV** cursor) {
    (void)hir; (void)cursor;
    return scmStageNotBuilt_krv(shader, "scmDx10LoopCodeGenOpt_krv");
}

i32 scmIfSimplificationOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmIfSimplificationOpt_krv");
}

i32 scmAlgebraicSimplification_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmAlgebraicSimplification_krv");
}

i32 scmMinimizeCheckDependencies_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmMinimizeCheckDependencies_krv");
}

i32 scmShaderPatchForAlphaTest_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmShaderPatchForAlphaTest_krv");
}

i32 scmTailCallOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmTailCallOpt_krv");
}
