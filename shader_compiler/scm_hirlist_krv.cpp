// The HIR listing: the walk over a shader's HIR list, the line prefix, the
// choice of the DX9 or DX10/11 printer and the pieces both printers share.
#include "scm_hir.h"
#include "scm_internal.h"
#include "scm_listing_text.h"
#include "scm_records.h"
#include "vog_format.h"

// ---------------------------------------------------------------------------
// Shared pieces.
// ---------------------------------------------------------------------------
u32 scmHirPackedSwizzle_krv(const INSTR_DESCRIPTOR* hir, u32 slot) {
    const VSSOURCE_tag& s = hir->src[slot];
    // Each component takes two bits with x lowest, so the identity xyzw packs as 0 | 1<<2 | 2<<4 |
    // 3<<6 = 0xE4. The mask keeps the higher bits of an entry, such as the 0x80 mark tested below,
    // out of its neighbours.
    return (s.swizzle[0] & 3u) | (s.swizzle[1] & 3u) << 2 | (s.swizzle[2] & 3u) << 4 | (s.swizzle[3] & 3u) << 6;
}

void scmHirPutSwizzle_krv(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* hir, u32 slot, bool rgba, bool negMarks) {
    static const char kXyzw[] = "xyzw";
    static const char kRgba[] = "rgba";
    const char* letters = rgba ? kRgba : kXyzw;
    u32 packed = scmHirPackedSwizzle_krv(hir, slot);
    // The identity swizzle prints nothing.
    if (packed == 0xE4u)
        return;
    // These four values repeat one component in all fields: 0x55 is 1,1,1,1 and prints as ".y".
    if (packed == 0x00u || packed == 0x55u || packed == 0xAAu || packed == 0xFFu) {
        char one[3] = {'.', letters[packed & 3u], '\0'};
        scmLineText_krv(l, one);
        return;
    }
    scmLineText_krv(l, ".");
    for (u32 c = 0; c < 4; ++c) {
        u32 e = hir->src[slot].swizzle[c];
        char t[3] = {'-', letters[e & 3u], '\0'};
        // Starting at t + 1 skips the minus, so one small buffer serves the marked and the plain
        // letter.
        scmLineText_krv(l, negMarks && (e & 0x80u) ? t : t + 1);
    }
}

void scmHirPutPredicate_krv(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* hir, u32 version) {
    if ((hir->predFlags & SCM_HIRPRED_PRESENT) == 0)
        return;
    scmLineText_krv(l, "(");
    if (hir->predFlags & SCM_HIRPRED_NEGATE)
        scmLineText_krv(l, "!");
    // Predicate numbers start at 4096 in the HIR, so register 4100 prints as p4.
    scmLinePut_krv(l, "p%d", hir->predReg - 4096u);
    // A high word of 0xFFFE is the DX9 vertex shader token, which selects xyzw names; other
    // versions get rgba names.
    const char* const* masks = (version >> 16) == 0xFFFEu ? scmXyzwMask_krv : scmRgbaMask_krv;
    scmLineText_krv(l, masks[scmPackedSwizzleToWriteMask_krv(hir->predSwizzle) & 15u]);
    scmLineText_krv(l, ")");
}

void scmHirPutResultMods_krv(SCM_LINE_KRV& l, u32 resultMod) {
    if (resultMod & SCM_RESMOD_SATURATE)
        scmLineText_krv(l, "_sat");
    if (resultMod & SCM_RESMOD_PARTIAL)
        scmLineText_krv(l, "_pp");
    if (resultMod & SCM_RESMOD_CENTROID)
        scmLineText_krv(l, "_centroid");
}

// Source 0 is printed whatever count says, so an instruction needs at least one source to be
// passed here.
void scmHirPutSources_krv(SCM_LINE_KRV& l, const INSTR_DESCRIPTOR* hir, u32 count, bool afterDest, u32 version,
                          SCM_HIR_REG_PRINTER_KRV putReg) {
    scmLineText_krv(l, afterDest ? ", " : " ");
    putReg(l, hir, 0, version);
    for (u32 k = 1; k < count; ++k) {
        scmLineText_krv(l, ", ");
        putReg(l, hir, k, version);
    }
}

// ---------------------------------------------------------------------------
// Printer choice.
// ---------------------------------------------------------------------------
size_t scmPrintHIRinst_n_krv(const INSTR_DESCRIPTOR* hir, char* out, size_t size, u32 version) {
    // Bits 8 to 15 hold the major version: 0xFFFE0300 gives 3 and takes the DX9 printer, while a
    // major version of 4 takes the other one.
    if (((version >> 8) & 0xFFu) > 3u)
        return scmPrintHIRDX10Inst_n_krv(hir, out, size, version);
    return scmPrintHIRDx9Inst_n_krv(hir, out, size, version);
}

// No size is passed in, so out must have room for SCM_HIR_LINE_SIZE characters. The two wrappers
// below ask the same.
void scmPrintHIRinst_krv(INSTR_DESCRIPTOR* hir, char* out, u32 version) {
    scmPrintHIRinst_n_krv(hir, out, SCM_HIR_LINE_SIZE, version);
}

void scmPrintHIRDX10Inst_krv(INSTR_DESCRIPTOR* hir, char* out, u32 version) {
    scmPrintHIRDX10Inst_n_krv(hir, out, SCM_HIR_LINE_SIZE, version);
}

void scmPrintHIRDx9Inst_krv(INSTR_DESCRIPTOR* hir, char* out, u32 version) {
    scmPrintHIRDx9Inst_n_krv(hir, out, SCM_HIR_LINE_SIZE, version);
}

void PrintHIRDx10Reg(char* out, INSTR_DESCRIPTOR* hir, u32 slot, u32 version) {
    SCM_LINE_KRV l = scmLineStart_krv(out, SCM_HIR_LINE_SIZE, true);
    if (hir != nullptr)
        scmPutDx10Reg_krv(l, hir, slot, version);
}

void PrintHIRDx9Reg(char* out, INSTR_DESCRIPTOR* hir, u32 slot, u32 version) {
    SCM_LINE_KRV l = scmLineStart_krv(out, SCM_HIR_LINE_SIZE, true);
    if (hir != nullptr)
        scmPutDx9Reg_krv(l, hir, slot, version);
}

// ---------------------------------------------------------------------------
// The walk.
// ---------------------------------------------------------------------------
void scmHirLinePrefix_krv(u32 poolIndex, char prefix[SCM_HIR_PREFIX + 1]) {
    char digits[16];
    int_snprintf(digits, sizeof digits, "%d", poolIndex);
    size_t n = 0;
    // At most four digits are kept, so index 12345 shows as "1234."; the full number still fits
    // digits.
    while (digits[n] != '\0' && n < 4)
        ++n;
    // Blanks go in first, so the columns after the dot are filled whatever the digit count: 37
    // becomes "37." and then spaces.
    for (size_t i = 0; i < SCM_HIR_PREFIX; ++i)
        prefix[i] = ' ';
    for (size_t i = 0; i < n; ++i)
        prefix[i] = digits[i];
    prefix[n < 5 ? n : 4] = '.';
    prefix[SCM_HIR_PREFIX] = '\0';
}

size_t scmHirLineRoom_krv(const INSTR_DESCRIPTOR* hir) {
    if (hir->customDataCount <= SCM_HIR_SMALL_DATA)
        return SCM_HIR_LINE_SIZE;
    // Every value of the immediate constant buffer takes "0x%x, " (12) and a
    // quarter of the group braces; the rest of the line stays below 1 KB.
    size_t need = SCM_HIR_LINE_SIZE + static_cast<size_t>(hir->customDataCount) * 13u;
    return need > SCM_HIR_LARGE_LINE_SIZE ? need : SCM_HIR_LARGE_LINE_SIZE;
}

// Returns the number of instructions listed, and a null sink still counts them. result is set to
// SCM_OK before the shader is checked, so a null shader reports success with 0 lines.
u32 scmDumpHir_krv(SCM_SHADER_INFO_KRV* shader, SCM_PFN_LIST_LINE sink, void* context, i32* result) {
    if (result != nullptr)
        *result = SCM_OK;
    if (shader == nullptr)
        return 0;
    char line[SCM_HIR_LINE_SIZE];
    // A list longer than its pool has elements runs in a circle: it ends there.
    u32 limit = scmGetElementCount_krv(&shader->hirPool);
    u32 listed = 0;
    for (INSTR_DESCRIPTOR* h = shader->hirBase; h != nullptr && listed < limit; h = h->next) {
        char prefix[SCM_HIR_PREFIX + 1];
        scmHirLinePrefix_krv(h->poolIndex, prefix);
        size_t room = scmHirLineRoom_krv(h);
        char* buf = line;
        // Only instructions with much custom data outgrow the stack buffer; they get a heap buffer
        // for this one line.
        if (room > sizeof line) {
            void* big = nullptr;
            if (scmAllocateCompilerMemory_krv(shader->compilerInfo, static_cast<u32>(room), &big) != SCM_OK) {
                if (result != nullptr)
                    *result = SCM_E_OUTOFMEMORY;
                // The lines before this one have already gone to the sink, and the return value
                // says how many.
                break;
            }
            buf = static_cast<char*>(big);
        }
        // The bound is inclusive so that the terminator is copied too; the printer then starts
        // writing on top of it.
        for (size_t i = 0; i <= SCM_HIR_PREFIX; ++i)
            buf[i] = prefix[i];
        scmPrintHIRinst_n_krv(h, buf + SCM_HIR_PREFIX, room - SCM_HIR_PREFIX, shader->versionToken);
        // The sink has to use or copy the text during the call, because the buffer is reused or
        // freed right after it.
        if (sink != nullptr)
            sink(context, buf);
        if (buf != line)
            scmFreeCompilerMemory_krv(shader->compilerInfo, buf);
        ++listed;
    }
    return listed;
}

static void printLine(void* context, const char* text) {
    (void)context;
    OS_PRINT(1u, "%s\n", text);
}

// Both the count and the result are dropped here, so a failed allocation only shows as a shorter
// listing.
void DumpHIR(SCM_SHADER_INFO_KRV* shader) { scmDumpHir_krv(shader, &printLine, nullptr, nullptr); }
