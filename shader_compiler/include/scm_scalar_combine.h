// Shader compiler: scalar combination. The MIR pass (scmScalarCombinationInMir_krv,
// declared with the pipeline stages in scm_stages.h) reassociates a repeated
// FMUL/FADD by a scalar so that the scalar work is done once.
#pragma once

#include "scm_internal.h"

// Makes room for a rewrite of the pair X..U: moves M (between them, writing an
// operand U needs) above X, or else X down to just before U. 1 when one of
// the moves was made, 0 when neither is allowed.
u32 scmMoveMirForScalarCombine(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* X, MIR_INST_KRV* M, MIR_INST_KRV* U,
                               u32 routine, u32 block);
