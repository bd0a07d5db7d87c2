// Shader compiler: pixel-shader 1/w handling. scmAddRhwDivCodeToPS_krv and
// scmRemoveUselessRhwMore_krv are pipeline stages (scm_stages.h); the HIR
// pattern marking they rely on is callable on its own.
#pragma once

#include "scm_internal.h"

// Marks the HIR patterns of the main program whose perspective correction is
// useless (instFlags rhwSkip / rhwCheck, the slot, rhwLink).
void scmRemoveUselessRhw(SCM_SHADER_INFO_KRV* shader);

// A perspective input channel the 1/w correction divides: neither the
// position, the face nor 1/w itself.
bool scmRhwCorrectsChannel_krv(const SCM_IO_CHANNEL_KRV& e);
// Marks slot 32's 1/w channel for a place (0 the pixel centre, 1 the
// centroid, 2 per sample) as an input of the shader.
void scmMarkRhwInput_krv(SCM_SHADER_INFO_KRV* shader, u32 channel);
