// Stages of the pipeline whose subsystems are not built yet (see scm_stages.h).

#include "scm_combine.h"
#include "scm_stages.h"
#include "scm_ipsdag.h"
#include "scm_redundancy.h"

i32 scmAlgebraicSimplification_krv(SCM_SHADER_INFO_KRV* shader) {
    return scmStageNotBuilt_krv(shader, "scmAlgebraicSimplification_krv");
}

