// The data-flow drivers: the definition, usage and web tables of every
// register class and the liveness of the general registers, rebuilt in one
// call; and the same for the general registers alone.

#include "scm_dfa.h"
#include "scm_stages.h"

namespace {

// Webs of the selected class, with the table builds in their driver mode.
i32 websOfClass(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    s->stateFlags2 |= 0x2u;
    const i32 r = scmMakeWebs_krv(sh);
    s->stateFlags2 &= static_cast<u8>(~0x2u);
    return r;
}

i32 failed(SCM_SHADER_INFO_KRV* sh, i32 status) {
    scmFreeRoutineFlowSpace(sh);
    return status;
}

i32 crfLiveness(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->webs->count == 0)
        return SCM_OK;   // no general-register definitions: nothing is live
    const i32 r = scmLiveVarAnalysis_krv(sh);
    return r < 0 ? failed(sh, r) : SCM_OK;
}

}  // namespace

i32 scmDoALLDataFlowAnalysis_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    for (u32 cls = SCM_CLASS_PRED; cls < SCM_REG_CLASSES; ++cls) {
        scmSetRegisterAllocType_krv(sh, cls);
        scmFreeWebsDefsUsesSpace(sh);
        i32 r = scmAllocateWebsSpace_krv(sh);
        if (r < 0)
            return failed(sh, r);
        scmFreeRoutineFlowSpace(sh);
        r = websOfClass(sh);
        if (r < 0)
            return failed(sh, r);
    }
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    i32 r = scmAllocateWebsSpace_krv(sh);
    if (r >= 0)
        r = websOfClass(sh);
    if (r < 0)
        return failed(sh, r);
    return crfLiveness(sh);
}

u32 scmDoCrfDataFlowAnalysis_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    i32 r = scmAllocateWebsSpace_krv(sh);
    if (r >= 0)
        r = scmMakeWebs_krv(sh);
    if (r < 0)
        return static_cast<u32>(failed(sh, r));
    return static_cast<u32>(crfLiveness(sh));
}
