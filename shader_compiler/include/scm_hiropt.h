// Shader compiler: the HIR optimisation passes of the pre-processing:
// constant folding and propagation over straight-line HIR (`HIR_CP` tables
// of known register values). Other names of the fields: shader_compiler/NAMES.md.
#pragma once

#include "scm_internal.h"

// What is known about one register: its (first index, register) and the
// channels whose bit patterns are known.
struct HIR_CP_ENTRY {
    u32 valid;
    u32 firstIndex;
    u32 regNum;
    u32 value[4];
    u8 channelMask;
    u8 reservedPad[3];
};

// A table of known register values (64 entries at first, growing by 64).
struct HIR_CP {
    u32 count;
    u32 reservedPad;
    HIR_CP_ENTRY* entries;
};

#define SCM_HIR_CP_STEP 64u

u32 scmHIRConstantPropagationForCodeRange_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* first,
                                              INSTR_DESCRIPTOR* end);
u32 scmDoHIRConstantFolding(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* instr, HIR_CP* temps, HIR_CP* indexed);
u32 scmHIRCalcConstant(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* instr, V4_tag* result0, V4_tag* result1);
void scmHandleHIRDstModifier(VSDESTINATION_tag* dst, V4_tag* values);
void scmHandleIntegerHIRSrcModifier(VSSOURCE_tag* src);
void scmHandleFloatHIRSrcModifier(VSSOURCE_tag* src);
void scmFlushAllFloatSources(VSSOURCE_tag* sources, u32 count);
