// Shader compiler: scheduling and instruction combining services shared
// with the compiler core.
#pragma once

#include "scm_base.h"

// Static combine stages of the EU pipeline.
#define SCM_STAGE_NONE    0u
#define SCM_STAGE_BYPMOV  1u
#define SCM_STAGE_BYPBIT  2u
#define SCM_STAGE_PREALU  3u
#define SCM_STAGE_ALU     4u
#define SCM_STAGE_FMT     5u
#define SCM_STAGE_POST    6u
#define SCM_STAGE_BR      7u

// The static combine stage of an opcode word (bits 0-15 decide), the mapping
// of constant-immediate post-processing, the older scheduler and constant
// resolution.
u32 scmStaticCombineType_krv(u32 opcodeWord);
