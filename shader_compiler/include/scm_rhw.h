// Shader compiler: pixel-shader 1/w handling. scmAddRhwDivCodeToPS_krv and
// scmRemoveUselessRhwMore_krv are pipeline stages (scm_stages.h); the HIR
// pattern marking they rely on is callable on its own.
#pragma once

#include "scm_internal.h"

// Marks the HIR patterns of the main program whose perspective correction is
// useless (instFlags rhwSkip / rhwCheck, the slot, rhwLink).
void scmRemoveUselessRhw(SCM_SHADER_INFO_KRV* shader);
