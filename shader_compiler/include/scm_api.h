// Shader compiler: the exported entry points.
#pragma once

#include "scm_records.h"

extern "C" {

// Bytes the caller provides for the shader object: 37,448 for any stream.
u32 scmCalcPrivateShaderSize_krv(const u32* tokens);

// Compiles one shader. The argument block carries the caller's compiler
// information, the token program and its size in tokens (a DX9 token stream,
// or the DX10/11 token program: the payload of a container's SHDR or SHEX
// chunk). Returns 0 or a negative result code; the compile holds the
// process-wide compiler lock for its whole length.
i32 scmCreateShader_KRV(SCMARG_CREATESHADER_KRV* args, SCM_SHADER_INFO_KRV* shader);

// Releases what a shader object keeps after its compile and clears it; 0.
i32 scmDeleteShader_KRV(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader);

// Clamps four floats to -1.0 .. 1.0 (a NaN passes unchanged) from in to out
// (they may be the same); returns out. Null in or out: nothing, null.
float* stmPSNeg1To1Clamp_krv(const float* in, float* out);

// ORs the COLOR and TEXCOORD usages of a mapping into a signature record; 0.
i32 scmGenerateShaderSignature(TIV2_SHADER_SIGNATURE* sig, INPUT_MAPPING_KRV* map);

}  // extern "C"

// The state manager's name for the shader object.
typedef SCM_SHADER_INFO_KRV STM_SHADER_INFO_KRV;
