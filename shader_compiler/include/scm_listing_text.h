// Shader compiler: the bounded line builder and line pieces the listings share
// (internal to the listing units).
#pragma once

#include <cstddef>

#include "scm_listing.h"

// A line being written: buf holds size bytes; len characters are written and
// buf[len] is always the terminator (size > 0). Text past the room is cut.
struct SCM_LINE_KRV {
    char* buf;
    size_t size;
    size_t len;
};

// A line over out that starts empty (reset) or at out's current text.
SCM_LINE_KRV scmLineStart_krv(char* out, size_t size, bool reset);
void scmLinePut_krv(SCM_LINE_KRV& l, const char* format, ...);
void scmLineText_krv(SCM_LINE_KRV& l, const char* text);
void scmLinePad_krv(SCM_LINE_KRV& l, i32 column);

// name[index] of a table of count texts, "?" outside it.
const char* scmListName_krv(const char* const* names, u32 count, u32 index);
#define SCM_LIST_NAME(table, index) scmListName_krv(table, (u32)(sizeof(table) / sizeof(table[0])), (index))

extern const char* const scmCmpOpNames_krv[8];
extern const char* const scmDstNames_krv[4];
extern const char* const scmSrcNames_krv[4];
extern const char* const scmDst1Names_krv[19];
extern const char* const scmSrc1Names_krv[19];
extern const char* const scmSgvNames_krv[3];
extern const char* const scmSvccNames_krv[5];
extern const char* const scmPdcNames_krv[8];
extern const char* const scmLpcNames_krv[4];
extern const char* const scmIlpcNames_krv[2];
extern const char* const scmReduNames_krv[22];
extern const char* const scmXyzwMask_krv[16];
extern const char* const scmRgbaMask_krv[16];
extern const char* const scmXyzwChannel_krv[4];
extern const char* const scmRgbaChannel_krv[4];

// The pixel-shader type of a version token (masks and channels as r, g, b, a).
inline bool scmListIsPixel_krv(u32 version) { return (version >> 16) == 0xFFFFu; }
// The dx11ReduOp name of a reduction code of the opcode (returning reductions from entry 9).
const char* scmReduName_krv(u32 op16, u32 code);

void scmPutPredicate_krv(SCM_LINE_KRV& l, u32 negate, u32 predReg);
u32 scmPutOpcode_krv(SCM_LINE_KRV& l, u32 op, u32 compare, u32 saturate, u32 indexed, u32 repeat, u32 linked,
                     i32 jumpRegister, i32 svcc);
void scmPutDest_krv(SCM_LINE_KRV& l, u32 opWord, u32 kind, u32 indexKind, u32 reg, u32 allocReg, u32 scale,
                    i32 named, i32 showAlloc);

// The operand a source printer shows.
struct SCM_LIST_SRC_KRV {
    u32 srcIndex, opWord, modifiers, kind, indexKind, reg, allocReg, channelSelect, shift;
    u32 comma;
    i32 shiftForm, offsetForm, named, showAlloc, indexPort, lpcForm;
};
void scmPutSrc_krv(SCM_LINE_KRV& l, const SCM_LIST_SRC_KRV& s, u32 version);

// HIR listing pieces shared by the DX9 and DX10 printers.
struct INSTR_DESCRIPTOR;
// The packed swizzle of a source slot.
u32 scmHirPackedSwizzle_krv(const INSTR_DESCRIPTOR* hir, u32 slot);
// The swizzle text: nothing for 0xE4, one letter for a broadcast, else four
// letters (negMarks: "-" before a letter whose entry has bit 7).
void scmHirPutSwizzle_krv(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* hir, u32 slot, bool rgba, bool negMarks);
// The predicate "(!p0.x)" of an instruction with predFlags bit 0.
void scmHirPutPredicate_krv(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* hir, u32 version);
void scmHirPutResultMods_krv(SCM_LINE_KRV& l, u32 resultMod);
void scmPutDx10Reg_krv(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* hir, u32 slot, u32 version);
void scmPutDx9Reg_krv(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* hir, u32 slot, u32 version);
// The source list: " " (", " after a destination), then slots 0 to count - 1
// (slot 0 always) apart by ", ", each through putReg.
using SCM_HIR_REG_PRINTER_KRV = void (*)(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* hir, u32 slot, u32 version);
void scmHirPutSources_krv(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* hir, u32 count, bool afterDest, u32 version,
                          SCM_HIR_REG_PRINTER_KRV putReg);
