// Passes the HIR pre-processing calls whose subsystem is not built yet. Each
// marks the compile "not built" and refuses, so the compile stops cleanly
// there. The subsystem that builds one deletes its definition here.

#include "scm_hirprep.h"

// HIR loop unfolding (option bit 38) of the optimisation passes.
i32 scmHIRLoopUnfolding_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmHIRLoopUnfolding_krv");
}
