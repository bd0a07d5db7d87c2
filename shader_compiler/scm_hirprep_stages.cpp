// Pipeline stages of the HIR pre-processing: each forwards to the function
// that does the work (scm_hirprep.h), under the name the compile driver calls.

#include "scm_hirprep.h"
#include "scm_stages.h"

i32 scmPreProcessHirCode_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, u32* routineEstimate) {
    return scmHirPreProcess_krv(ci, shader, routineEstimate);
}

// The driver passes the estimate by value: the routine set-up counts the
// labels itself, so the routines made here always find their records.
i32 scmPreTranformHsPhaseToRoutine_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, u32 routineEstimate) {
    u32 estimate = routineEstimate;
    return scmHirHsPhasesToRoutines_krv(ci, shader, &estimate);
}

i32 scmSetupRoutinesWithInlining_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, u32 routineEstimate) {
    return scmHirSetupRoutines_krv(ci, shader, routineEstimate);
}

i32 scmInitializeRoutines_krv(SCM_SHADER_INFO_KRV* shader) { return scmHirInitRoutines_krv(shader); }

i32 scmTranslateIfPred_krv(SCM_SHADER_INFO_KRV* shader) { return scmHirTranslateIfPred_krv(shader); }

i32 scmClearBasicBlockInfo_krv(SCM_SHADER_INFO_KRV* shader) { return scmHirClearBlockInfo_krv(shader); }

i32 scmDestroyCallGraph_krv(SCM_SHADER_INFO_KRV* shader) {
    scmForgetCallGraph_krv(shader);
    return SCM_OK;
}
