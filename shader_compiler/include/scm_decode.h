// Shader compiler: token decoding into HIR. The DX9 and DX10/11 front ends,
// their operand decoders, the DX10/11 operand-type table, the bounded token
// reads every HIR decoder uses and the range checks of decoded operands.
//
// A front end sets the shader's decodeEnd to the first token after the
// instruction it hands to a HIR decoder; no decoder reads at or past it. An
// operand or count that does not fit the table it will index refuses the
// shader (0x80000003).
#pragma once

#include "scm_internal.h"

// DX10/11 operand type (token bits 12-19) -> HIR register kind.
extern const u8 scmConvertDX10TypeToStm[SCM_DX10_OPERAND_TYPES];

// Internal opcodes the front ends treat themselves.
#define SCM_OP_DX9_MOV         1u
#define SCM_OP_DX10_CASE       134u
#define SCM_OP_DX10_ENDSWITCH  151u
#define SCM_OP_DX10_CUSTOMDATA 181u
#define SCM_OP_DX10_RESINFO    189u
#define SCM_OP_DX10_RET        190u
#define SCM_OP_DX10_SWITCH     204u
#define SCM_OP_DX10_SAMPLEINFO 239u

// DX10/11 extended opcode token types.
#define SCM_DX10_EXT_SAMPLE_CONTROLS 1u
#define SCM_DX10_EXT_RESOURCE_DIM    2u
#define SCM_DX10_EXT_RETURN_TYPE     3u

// Largest resource dimension code (1-10 as Direct3D 10, 11 rectangle,
// 12 raw buffer, 13 structured buffer).
#define SCM_RESOURCE_DIM_LAST 13u
// Operand limits of the tables later stages index.
#define SCM_DX10_TEMP_REGS     4096u   // r#: 4 x r + c stays below the compiler temporaries
#define SCM_DX10_IO_REGS       32u     // v#, o#, vpc#, control-point registers
#define SCM_DX10_CONTROL_POINTS 32u
#define SCM_DX10_CB_ELEMENTS   4096u   // vec4 elements of a constant buffer
#define SCM_DX10_SAMPLERS      16u
#define SCM_DX10_NAME_LAST     26u     // Direct3D system-value names 0-26
#define SCM_OGL_NAME_FIRST     256u    // the library's own names 256-262
#define SCM_OGL_NAME_LAST      262u
#define SCM_DX10_INTERP_LAST   7u      // interpolation modes 0-7

// The token after `cur` when it lies inside the instruction being decoded;
// null otherwise (and for a null `cur`).
inline const u32* scmNextToken_krv(const SCM_SHADER_INFO_KRV* shader, const u32* cur) {
    if (cur == nullptr || shader->decodeEnd == nullptr || cur + 1 >= shader->decodeEnd)
        return nullptr;
    return cur + 1;
}

// ---------------------------------------------------------------------------
// Front ends (pipeline stages).
// ---------------------------------------------------------------------------
i32 scmCodeGenHirForDx9_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, const u32* tokens);
i32 scmCodeGenHirForDX10_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, const u32* tokens);

// ---------------------------------------------------------------------------
// DX9 operand decoders: 0 when the token is no parameter token (bit 31 clear).
// ---------------------------------------------------------------------------
u32 scmDecodeDx9Dest_krv(const u32* token, INSTR_DESCRIPTOR* hir, int* relative);
u32 scmDecodeDx9Src_krv(const u32* token, u32 slot, INSTR_DESCRIPTOR* hir, int* relative);
u32 scmDecodeDx9PredSrc_krv(const u32* token, INSTR_DESCRIPTOR* hir);
// Fills a relative-address slot from a DX9 relative-address token.
void scmDecodeDx9RelativeToken_krv(u32 token, VSSOURCE_tag* slot);

// ---------------------------------------------------------------------------
// DX10/11 operand decoders: the last token consumed, or null when the operand
// does not decode (a read past the instruction, an operand type without a
// register kind, an index form the compiler does not take, a relative
// register with no slot left).
// ---------------------------------------------------------------------------
const u32* scmDecodeDX10Src_krv(const u32* token, INSTR_DESCRIPTOR* hir, u32 slot);
const u32* scmDecodeDX10Dest_krv(const u32* token, INSTR_DESCRIPTOR* hir, VSDESTINATION_tag* dst, u32 control);
// Destinations (numDst of them) then sources (numSrc) into slots 0 up; 0 when
// an operand does not decode.
u32 scmDx10GenDestSrcHir_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b);

// ---------------------------------------------------------------------------
// Range checks of a decoded instruction (run by the front ends after every
// HIR decoder): 1 when every register number and index fits the table it
// will index, else 0 (with a log line).
// ---------------------------------------------------------------------------
u32 scmCheckHirOperandRanges_krv(SCM_SHADER_INFO_KRV* shader, const INSTR_DESCRIPTOR* hir, u32 numDst);
// True for the DX10/11 declaration opcodes (their operand carries sizes).
bool scmIsDx10Declaration_krv(u32 opcode);
