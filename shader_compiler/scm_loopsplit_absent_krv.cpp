// Loop splitting is not built yet: no loop is taken in hand, so the
// loop-counter conversion sees every loop.

#include "scm_loopcounter.h"

u32 scmDoLoopSplitOpt_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block) {
    (void)shader;
    (void)routine;
    (void)block;
    return 1;
}
