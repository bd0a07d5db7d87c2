// Shader compiler: the constant dispatch tables that bind every internal
// opcode to its HIR decoder, check, patch and worker, the pre-scan tables in
// the same row order, their lookups and the EU opcode name table.
#pragma once

#include "scm_records.h"

typedef u32 (*SCM_PFN_CHECK)(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir);
typedef u32 (*SCM_PFN_PATCH)(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
typedef u32 (*SCM_PFN_WORKER)(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// The token cursor stands on the opcode token and ends on the last token read.
// DX9: a = relative-address flag of the source being decoded, b = extra
// destination tokens. DX10/11: a and b point at the row's numDst and numSrc.
typedef u32 (*SCM_PFN_HIRDECODE)(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir,
                                 int* a, int* b);

struct DECODE_INSTR_KRV_tag {
    u32 opcode;      // the row's internal opcode (a label; lookups index by position)
    u32 numDst;
    u32 isFlow;
    u32 numSrc;
    SCM_PFN_PATCH pfnPatch;
    SCM_PFN_CHECK pfnCheck;
    SCM_PFN_WORKER pfnWorker;
    SCM_PFN_HIRDECODE pfnHirDecode;
};

struct PRE_DECODE_INSTR_KRV_tag {
    u32 opcode;
    u32 numDst;
    u32 isFlow;
    u32 numSrc;
    u32 hirCount;    // HIR instructions the instruction becomes
    u32 mirCount;    // MIR instructions per enabled channel, or in total
    u32 perChannel;  // 1: mirCount x channels of the destination write mask
};

#define SCM_DECODE_ROWS      350u
#define SCM_DECODE_EXT_FIRST 640u
#define SCM_DECODE_EXT_ROWS  40u
#define SCM_DX9_OPCODE_LAST  117u
#define SCM_DX10_OPCODE_BASE 128u

extern const DECODE_INSTR_KRV_tag decode_KRV[SCM_DECODE_ROWS];
extern const DECODE_INSTR_KRV_tag decodeOglExt_KRV[SCM_DECODE_EXT_ROWS];
extern const PRE_DECODE_INSTR_KRV_tag PreDecode_KRV[SCM_DECODE_ROWS];
extern const PRE_DECODE_INSTR_KRV_tag PreDecodeOglExt_KRV[SCM_DECODE_EXT_ROWS];

// Row of an opcode that has one (640..679 or 0..349; checks nothing else).
const DECODE_INSTR_KRV_tag* scmGetDecoder(u32 opcode);
// DX9 lookup: 0 and the row for opcodes 0..117, else 0x8000FFFF (out untouched).
i32 scmGetDecoderEntry_krv(const DECODE_INSTR_KRV_tag** out, u32 opcode);
// DX10/11 lookup: 0 and the row for 128..349 and 640..679, else 0x8000FFFF.
i32 scmGetDX10DecoderEntry_krv(const DECODE_INSTR_KRV_tag** out, u32 opcode);
// Pre-scan row; an all-zero row for an opcode without one.
const PRE_DECODE_INSTR_KRV_tag* scmGetPreDecoder(u32 opcode);

// The HIR decoder of a DX10/11 dispatch row reads numDst/numSrc through a and b.
// Operand validators of the check column.
u32 scmValidate_Destination_krv(const VSDESTINATION_tag* dst);
u32 scmValidate_Source_krv(const VSSOURCE_tag* src);
u32 scmValidate_DS0_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir);
u32 scmValidate_DS0S1_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir);
u32 scmValidate_DS0S1S2_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir);
u32 scmValidate_DS0S1S2S3_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir);
u32 scmValidate_D1S0_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir);
u32 scmValidate_D1S0S1_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir);
u32 scmValidate_D1S0S1S2_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir);

// Integer-immediate helpers of the integer patches.
u32 scmCanConvToInt16_krv(u32 value, int isSigned);
void scmGeneralPatchForIntegerImmSrc_krv(INSTR_DESCRIPTOR* hir, int allowSwap, int isSigned);

// A patch that no row binds.
u32 scmSwzPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);

// The EU opcode words and their listing table euDisAsmEntry (ends with DUMMY).
#include "scm_opcodes.gen.h"
// Name of an opcode word (the first listed name), or null for no opcode.
const char* scmGetEuOpcodeName_krv(u32 word);
