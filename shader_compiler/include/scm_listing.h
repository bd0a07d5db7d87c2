// Shader compiler: the listings. The EU disassembler (one finished 64-bit EU
// word a line), the MIR listing (one MIR instruction a line, optionally with
// the allocated registers), the phi-function line and the HIR listing share
// one column layout and the opcode table euDisAsmEntry (scm_opcodes.gen.h).
//
// Every printer has a bounded form (..._n) that never writes more than size
// bytes, terminator included; text that does not fit is cut. The plain
// forms keep their historical signatures and assume a buffer of
// SCM_LISTING_LINE_SIZE bytes (the EU and MIR lines write from the start of
// out; the phi line and the line-piece printers append to what out holds).
// Name tables are never indexed past their end: an index outside a table
// prints "?".
#pragma once

#include <cstddef>

#include "scm_mir.h"
#include "scm_opcodes.gen.h"
#include "scm_ssa.h"

struct SCM_SHADER_INFO_KRV;

// One finished EU instruction word.
typedef u64 LIR_INST_KRV;

// Bytes a plain-form caller provides for one line (the longest line runs to
// column 172 plus the last operand).
#define SCM_LISTING_LINE_SIZE 512u

// euDisAsmEntry listFlags.
#define SCM_LST_INDEXED_FLOAT  (1u << 2)    // the indexed form of a float operation is flagged
#define SCM_LST_DST            (1u << 3)
#define SCM_LST_SRC0           (1u << 5)
#define SCM_LST_SRC1           (1u << 6)    // source 1 as an operand
#define SCM_LST_SRC2           (1u << 7)
#define SCM_LST_SRC1_SHIFT     (1u << 8)
#define SCM_LST_SRC1_OFFSET    (1u << 9)
#define SCM_LST_COMPARE        (1u << 10)
#define SCM_LST_BRANCH         (1u << 11)   // a target is printed
#define SCM_LST_SRC1_FIELD     (1u << 12)
#define SCM_LST_IMMEDIATE      (1u << 13)
#define SCM_LST_REDUCTION      (1u << 14)
#define SCM_LST_MEMORY         (1u << 15)

// The columns of a line.
extern const i32 columnLocs[13];

// The opcode word of the row op matches (exactly, else under the wider
// masks 0xFFFC ... 0xFF00), 0 when none does.
u32 GetEUOpcode_krv(u32 op);
// The row index of op as GetEUOpcode_krv finds it; SCM_EU_DUMMY_ROW for none.
u32 scmFindEuRow_krv(u32 op);

// Lines. index is the word's position in the code (branch targets print as
// absolute positions); version is the shader's version token. info may be
// null; given, the EU line advances its listedSlotCount and listedGroupCount.
void scmPrintEUinst_krv(SCM_SHADER_INFO_KRV* info, LIR_INST_KRV* word, char* out, i32 index, u32 version);
size_t scmPrintEUinst_n_krv(SCM_SHADER_INFO_KRV* info, const LIR_INST_KRV* word, char* out, size_t size,
                            i32 index, u32 version);
void scmPrintMIRinst_krv(SCM_SHADER_INFO_KRV* info, MIR_INST_KRV* inst, char* out, i32 reserved, i32 showAlloc);
size_t scmPrintMIRinst_n_krv(SCM_SHADER_INFO_KRV* info, const MIR_INST_KRV* inst, char* out, size_t size,
                             i32 showAlloc);
void scmPrintPhiFunction_krv(tagPHI_FUNCTION_KRV* phi, char* out);
size_t scmPrintPhiFunction_n_krv(const tagPHI_FUNCTION_KRV* phi, char* out, size_t size);

// Line pieces (append to out).
void OutputPredicate_krv(u32 negate, u32 predReg, char* out);
u32 OutputOpcode_krv(u32 op, u32 compare, u32 saturate, u32 indexed, u32 repeat, u32 linked, char* out, u32 reserved,
                     i32 jumpRegister, i32 svcc, i32 reserved2);
void OutputDest_krv(u32 opWord, u32 kind, u32 indexKind, u32 reg, u32* allocReg, u32 reserved, u32 scale, char* out,
                    u32 version, i32 named, i32 showAlloc);
void OutputSrc_krv(u32 srcIndex, u32 opWord, u32 modifiers, u32 kind, u32 indexKind, u32 reg, u32* allocReg,
                   u32 channelSelect, u32 shift, u32 reserved, u32 version, char* out, u32 comma, i32 shiftForm,
                   i32 offsetForm, i32 named, i32 showAlloc, i32 indexPort, i32 lpcForm);
void PadString(char* str, i32 column);

// ---------------------------------------------------------------------------
// HIR listing: a shader's high-level instructions as DX9 or DX10/11 assembly.
// ---------------------------------------------------------------------------
struct INSTR_DESCRIPTOR;

// The line buffer of one HIR instruction; an instruction with more than
// SCM_HIR_SMALL_DATA custom data values is listed in a buffer sized from its
// count (at least SCM_HIR_LARGE_LINE_SIZE bytes).
#define SCM_HIR_LINE_SIZE        1024u
#define SCM_HIR_LARGE_LINE_SIZE  0x30000u
#define SCM_HIR_SMALL_DATA       64u
#define SCM_HIR_PREFIX           6u     // the line number and its dot before the text

// Slots of PrintHIRDx10Reg / PrintHIRDx9Reg besides source slots 0-15.
#define SCM_HIR_SLOT_DST0  0xFFFFFFFFu
#define SCM_HIR_SLOT_DST1  0xFFFFFFFEu

// Receives each listed line (without a line end).
typedef void (*SCM_PFN_LIST_LINE)(void* context, const char* line);

// Lists every HIR instruction of the shader in list order, one line each,
// into sink. Returns the number of lines; it stops early (and says so with
// SCM_E_OUTOFMEMORY in *result when given) when a large buffer cannot be had.
u32 scmDumpHir_krv(SCM_SHADER_INFO_KRV* shader, SCM_PFN_LIST_LINE sink, void* context, i32* result);
// The same, each line through the debug print.
void DumpHIR(SCM_SHADER_INFO_KRV* shader);
// The line prefix of an instruction number (six characters).
void scmHirLinePrefix_krv(u32 poolIndex, char prefix[SCM_HIR_PREFIX + 1]);
// The bytes the text of an instruction may need (its custom data counted).
size_t scmHirLineRoom_krv(const INSTR_DESCRIPTOR* hir);

size_t scmPrintHIRinst_n_krv(const INSTR_DESCRIPTOR* hir, char* out, size_t size, u32 version);
size_t scmPrintHIRDX10Inst_n_krv(const INSTR_DESCRIPTOR* hir, char* out, size_t size, u32 version);
size_t scmPrintHIRDx9Inst_n_krv(const INSTR_DESCRIPTOR* hir, char* out, size_t size, u32 version);
// Plain forms: out holds SCM_HIR_LINE_SIZE bytes.
void scmPrintHIRinst_krv(INSTR_DESCRIPTOR* hir, char* out, u32 version);
void scmPrintHIRDX10Inst_krv(INSTR_DESCRIPTOR* hir, char* out, u32 version);
void scmPrintHIRDx9Inst_krv(INSTR_DESCRIPTOR* hir, char* out, u32 version);
void PrintHIRDx10Reg(char* out, INSTR_DESCRIPTOR* hir, u32 slot, u32 version);
void PrintHIRDx9Reg(char* out, INSTR_DESCRIPTOR* hir, u32 slot, u32 version);
