// Vocabulary of instruction combining: the static combine stage of a MIR
// instruction and the combo unit it would run in.
#pragma once

#include "scm_internal.h"

// Static combine stages (MIR staticType).
#define SCM_STAGE_NONE    0u
#define SCM_STAGE_BYPMOV  1u
#define SCM_STAGE_BYPBIT  2u
#define SCM_STAGE_PREALU  3u
#define SCM_STAGE_ALU     4u
#define SCM_STAGE_FMT     5u
#define SCM_STAGE_POST    6u
#define SCM_STAGE_BR      7u

// Combo units; 0: the instruction cannot be combined.
#define SCM_UNIT_NONE  0u
#define SCM_UNIT_CLD   1u   // constant load into CC
#define SCM_UNIT_ALU   2u
#define SCM_UNIT_SFU   3u
#define SCM_UNIT_TEX   4u   // texture, memory and emission
#define SCM_UNIT_INTP  5u

// Stage of an opcode word as constant-immediate post-processing and the older
// scheduler see it.
u32 scmStaticCombineType_krv(u32 opcodeWord);
// Stage as the combining pass and the IPS scheduler see it (seven more opcodes).
u32 scmGetStaticType_krv(u32 opcodeWord);
// Sets staticType of every instruction of one block.
void scmSetStaticType_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 routine, i32 block);
// Combo unit of an instruction whose staticType is set.
u32 scmGetComboUnit_krv(const MIR_INST_KRV* inst);
