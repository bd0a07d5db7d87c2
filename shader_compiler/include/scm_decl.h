// Shader compiler: what the declaration translators share with the other
// translators: the DX10 name and interpolation tables, the immediate
// constant buffer's declaration.
#pragma once

#include "scm_internal.h"

// Usage of a DX10 system-value name (0-26) or of the library's own names
// (256-262); SCM_USAGE_NONE for any other name.
u32 scmDx10NameToUsage_krv(u32 name);
// Interpolation flags of a DX10 interpolation mode (0-7).
struct SCM_INTERP_FLAGS_KRV {
    u8 interpolated, centroid, perspective, perSample;
};
SCM_INTERP_FLAGS_KRV scmDx10InterpolationFlags_krv(u32 mode);

// The immediate constant buffer (custom data of class 3): the check accepts
// all; the worker records slot 15 of the constant buffers.
u32 scmDclICB_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir);
u32 scmDclICBWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
