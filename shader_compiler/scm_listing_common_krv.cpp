// Listings: the bounded line builder, the name tables, the opcode lookup and
// the line-piece printers shared by the EU, MIR and phi lines.
#include <cstdarg>
#include <cstring>

#include "scm_listing_text.h"
#include "vog_format.h"

// Builds one line of shader listing text piece by piece into a caller's char buffer. A cursor made
// by scmLineStart_krv carries buffer, size and length, and the scmPut functions append through it,
// so text that does not fit is cut and the line stays terminated. Opcodes are first resolved to a
// row of euDisAsmEntry, whose mnemonic and flags decide which suffixes print. Operands print in
// one of two forms: plain, where the register number itself encodes special registers, or named,
// where the operand kind does. The Output functions and PadString wrap the same pieces for callers
// that hold only a string, finding its end again on each call.
const i32 columnLocs[13] = {3, 13, 38, 52, 66, 80, 94, 107, 120, 133, 146, 159, 172};

const char* const scmCmpOpNames_krv[8] = {"_NONE", "_GT", "_EQ", "_GE", "_LT", "_NE", "_LE", "_ALWAYS"};
// The plain-form tables have four kinds and the named-form tables below have nineteen, so a kind
// must be looked up in the table of the form being printed.
const char* const scmDstNames_krv[4] = {"R", "R-I", "P", "??"};
const char* const scmSrcNames_krv[4] = {"R", "CR-I", "P", "NR"};
const char* const scmDst1Names_krv[19] = {"R",  "R-I", "P",   "??",  "[ADR]", "IFWD", "V",  "??",   "??",  "VOID",
                                          "LR", "CC",  "OPB", "BFR", "??",    "??",   "HW_R", "HW_P", "SFWD"};
const char* const scmSrc1Names_krv[19] = {"R",  "R-I", "P",   "??",  "??", "IFWD", "V",  "??",   "PC",  "VOID",
                                          "LR", "CC",  "OPB", "BFR", "??", "??",   "HW_R", "HW_P", "SFWD"};
const char* const scmSgvNames_krv[3] = {"vtxID", "instID", "vPrim"};
const char* const scmSvccNames_krv[5] = {"SvccN_", "SvccZ_", "SvccV_", "SvccC_", "Svcc_NAN"};
const char* const scmPdcNames_krv[8] = {"PDC[0]",  "PDC[1.0]", "PDC[0.5]", "PDC[-1]",
                                        "PDC[+1]", "PDC[2.0]", "PDC[4.0]", "PDC[0.25]"};
const char* const scmLpcNames_krv[4] = {"LPC0", "LPC1", "LPC2", "LPC3"};
const char* const scmIlpcNames_krv[2] = {"CRF[ILPC0]", "CRF[ILPC1]"};
// Two runs share this table: entries 0 to 8 are indexed by the code directly, and entries 9 to 21
// by the code plus 9. Adding a name to the first run shifts the second and breaks the offset in
// scmReduName_krv.
const char* const scmReduNames_krv[22] = {"add", "min", "max",  "and",   "or",      "xor",      "cmp_st", "umin",
                                          "umax", "add", "min", "max",  "and",     "or",       "xor",    "exch",
                                          "alloc", "consume", "cmp_exch", "umin", "umax", "timestamp"};
// The index is a four-bit write mask with x in bit 0, so 5 gives ".xz". An empty mask prints
// nothing.
const char* const scmXyzwMask_krv[16] = {"",    ".x",   ".y",   ".xy",   ".z",   ".xz",   ".yz",   ".xyz",
                                         ".w",  ".xw",  ".yw",  ".xyw",  ".zw",  ".xzw",  ".yzw",  ".xyzw"};
const char* const scmRgbaMask_krv[16] = {"",    ".r",   ".g",   ".rg",   ".b",   ".rb",   ".gb",   ".rgb",
                                         ".a",  ".ra",  ".ga",  ".rga",  ".ba",  ".rba",  ".gba",  ".rgba"};
const char* const scmXyzwChannel_krv[4] = {".x", ".y", ".z", ".w"};
const char* const scmRgbaChannel_krv[4] = {".r", ".g", ".b", ".a"};

// ---------------------------------------------------------------------------
// Line builder.
// ---------------------------------------------------------------------------
SCM_LINE_KRV scmLineStart_krv(char* out, size_t size, bool reset) {
    // A null buffer gets size 0, which the put and pad functions test first, so callers may go on
    // printing into it without checks of their own.
    SCM_LINE_KRV l{out, out != nullptr ? size : 0, 0};
    if (l.size == 0)
        return l;
    if (reset)
        out[0] = '\0';
    else {
        // The search is bounded by the size, since strlen could run past a buffer that has no
        // terminator. Either way len ends up below size with a terminator at buf[len], which the
        // later appends rely on.
        const void* end = memchr(out, '\0', l.size);
        if (end == nullptr) {   // no terminator inside the room: cut it there
            out[l.size - 1] = '\0';
            l.len = l.size - 1;
        } else
            l.len = static_cast<size_t>(static_cast<const char*>(end) - out);
    }
    return l;
}

// Appends formatted text at the cursor and moves the cursor by what was really stored, not by what
// was asked for.
void scmLinePut_krv(SCM_LINE_KRV& l, const char* format, ...) {
    if (l.size == 0)
        return;
    va_list args;
    va_start(args, format);
    // At least 1, because len stays below size; that one byte is for the terminator.
    size_t room = l.size - l.len;
    size_t n = int_vsnprintf(l.buf + l.len, room, format, args);
    va_end(args);
    // A result of room or more means the text was cut. With room 5 and 8 characters to write, 4
    // are kept and len grows by 4, leaving the cursor on the terminator instead of past the
    // buffer.
    l.len += n < room ? n : room - 1;
}

void scmLineText_krv(SCM_LINE_KRV& l, const char* text) { scmLinePut_krv(l, "%s", text); }

// Fills with spaces up to the column. A line already at or past it gets none, so a long piece runs
// straight into the next unless the caller adds a separator.
void scmLinePad_krv(SCM_LINE_KRV& l, i32 column) {
    if (l.size == 0 || column < 0)
        return;
    // The second test keeps the last byte free for the terminator written after the loop.
    while (l.len < static_cast<size_t>(column) && l.len + 1 < l.size)
        l.buf[l.len++] = ' ';
    l.buf[l.len] = '\0';
}

// Bounds check for indices that come from instruction fields. Tables indexed directly elsewhere in
// this code have their index masked or range-tested first.
const char* scmListName_krv(const char* const* names, u32 count, u32 index) {
    return index < count ? names[index] : "?";
}

// Clearing bit 4 folds pairs of opcodes together: 0x18A0 with 0x18B0, and 0x11A0 with 0x11B0.
static bool isReturningReduction(u32 op16) {
    u32 m = op16 & ~0x10u;
    return m == 0x18A0u || m == 0x11A0u;
}

// For the returning opcodes code 6 becomes entry 15, "exch", while for others code 6 is "cmp_st".
// A returning code of 13 lands on 22, just past the last name.
const char* scmReduName_krv(u32 op16, u32 code) {
    return SCM_LIST_NAME(scmReduNames_krv, isReturningReduction(op16) ? code + 9u : code);
}

// ---------------------------------------------------------------------------
// Opcode lookup.
// ---------------------------------------------------------------------------
static const u32 kOpcodeMasks[7] = {0xFFFFu, 0xFFFCu, 0xFFF8u, 0xFFF0u, 0xFFE0u, 0xFFC0u, 0xFF00u};

// Finds the table row by exact match first, then with more and more low bits cleared, so an opcode
// carrying operand or variant bits still finds its base row. For 0x0CA6 the values tried are
// 0x0CA6, 0x0CA4, 0x0CA0, 0x0C80 and 0x0C00. The order from narrow to wide matters: a wide mask
// tried early would hide a more specific row.
u32 scmFindEuRow_krv(u32 op) {
    for (u32 k = 0; k < 7; ++k) {
        u32 m = op & kOpcodeMasks[k];
        // Row 0 stands for a zero opcode and is left out of the search below. Low halves under
        // 0x100 that match nothing also end here, since the last mask clears them; only larger
        // ones can reach the dummy row.
        if (m == 0)
            return 0;
        for (u32 r = 1; r < SCM_EU_DUMMY_ROW; ++r) {
            if ((euDisAsmEntry[r].opcodeWord & 0xFFFFu) == m)
                return r;
        }
    }
    return SCM_EU_DUMMY_ROW;
}

// Turns an opcode into the full 32-bit word of its row, upper half included, although only the low
// 16 bits of the argument are compared. Returns 0 when no row matches.
u32 GetEUOpcode_krv(u32 op) {
    u32 r = scmFindEuRow_krv(op);
    return r == SCM_EU_DUMMY_ROW ? 0u : euDisAsmEntry[r].opcodeWord;
}

static bool inRange(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; }

// Decides whether a saturate suffix may print. It expects the low half of the row's opcode word,
// not the raw opcode, whose extra low bits may fall outside these ranges.
static bool isFloatClass(u32 o) {
    return o < 0x806u || inRange(o, 0x880u, 0x887u) || inRange(o, 0xC00u, 0xC87u) || inRange(o, 0xD00u, 0xD05u) ||
           o == 0xCA4u || o == 0xCA6u || inRange(o, 0x1400u, 0x1440u);
}

// Opcodes that may show "_svcc"; for the rest scmPutOpcode_krv ignores a set svcc argument.
static bool hasSvcc(u32 o) {
    return o == 0x400u || o == 0x500u || inRange(o, 0x800u, 0x802u) || inRange(o, 0x880u, 0x887u) || o == 0x88Cu ||
           o == 0x88Du || o == 0x892u || inRange(o, 0xC00u, 0xC0Bu) || inRange(o, 0xC80u, 0xC87u) || o == 0xC8Cu ||
           o == 0xC8Du;
}

// ---------------------------------------------------------------------------
// Line pieces.
// ---------------------------------------------------------------------------
void scmPutPredicate_krv(SCM_LINE_KRV& l, u32 negate, u32 predReg) {
    // Register 0 means no guard and prints nothing, so P0 can't be shown here. A negated guard on
    // register 3 prints "(!P3)".
    if (predReg != 0)
        scmLinePut_krv(l, negate != 0 ? "(!P%d)" : "(P%d)", predReg);
}

// Prints the mnemonic and its suffixes in a fixed order, and returns the row so that the caller
// can use its flags for the operands. An unknown opcode prints "Error" and returns the dummy row,
// which the caller can test for.
u32 scmPutOpcode_krv(SCM_LINE_KRV& l, u32 op, u32 compare, u32 saturate, u32 indexed, u32 repeat, u32 linked,
                     i32 jumpRegister, i32 svcc) {
    u32 row = scmFindEuRow_krv(op);
    if (row == SCM_EU_DUMMY_ROW) {
        scmLineText_krv(l, "Error");
        return row;
    }
    const EU_DISASM_ENTRY_KRV& e = euDisAsmEntry[row];
    // The class tests below use the matched row's opcode, so variants that differ only in low bits
    // are treated like their base.
    u32 o = e.opcodeWord & 0xFFFFu;
    bool f = isFloatClass(o);
    scmLineText_krv(l, e.mnemonic);
    if (e.listFlags & SCM_LST_COMPARE)
        scmLineText_krv(l, SCM_LIST_NAME(scmCmpOpNames_krv, compare));
    // The field holds the count less one: 3 prints ".4", and 0 prints no suffix.
    if (repeat != 0)
        scmLinePut_krv(l, ".%d", repeat + 1);
    if ((e.listFlags & SCM_LST_DST) && saturate != 0 && f)
        scmLineText_krv(l, "_sat");
    if (indexed != 0) {
        if ((e.listFlags & SCM_LST_INDEXED_FLOAT) && f)
            scmLineText_krv(l, "_??");
        scmLineText_krv(l, "_idx");
    }
    if (linked != 0)
        scmLineText_krv(l, "_lk");
    if (svcc != 0 && hasSvcc(o))
        scmLineText_krv(l, "_svcc");
    if (jumpRegister != 0 && o == 0x1F08u)
        scmLineText_krv(l, "R");
    return row;
}

// Prints a destination and its closing comma. With named 0, kind 2 covers both predicates and
// special registers, told apart by number; otherwise the kind selects the name and the number is
// shown only where it means something.
void scmPutDest_krv(SCM_LINE_KRV& l, u32 opWord, u32 kind, u32 indexKind, u32 reg, u32 allocReg, u32 scale,
                    i32 named, i32 showAlloc) {
    if (named == 0) {
        const char* special = nullptr;
        if (kind == 2) {
            switch (reg) {
            case 32: special = "IFWD"; break;
            case 36: special = "CC"; break;
            case 37: special = "OPB"; break;
            case 47: special = "SFWD"; break;
            case 64: special = "[ADR]"; break;
            case 80: special = "BFR"; break;
            case 96: special = "LINK"; break;
            case 240: special = "VOID"; break;
            default: break;
            }
        }
        if (special != nullptr)
            scmLineText_krv(l, special);
        else if (kind == 2 && inRange(reg, 112, 119))
            scmLinePut_krv(l, "CRF[ILPC%d]", reg - 112);
        else if (kind == 2 && inRange(reg, 120, 127))
            scmLinePut_krv(l, "LPC%d", reg - 120);
        else if (kind == 2) {
            scmLineText_krv(l, "P");
            // Only 0 to 15 are numbered predicates; other numbers that reach this branch print a
            // bare "P".
            if (reg <= 15)
                scmLinePut_krv(l, "%d", reg);
        } else {
            scmLineText_krv(l, SCM_LIST_NAME(scmDstNames_krv, kind));
            // Opcodes 0x400 and 0x500 show a register pair. The second number is the next
            // register, wrapped within its group of four: register 5 gives "R5-6", register 7
            // gives "R7-4".
            if (((opWord & 0xFFFFu) & ~0x100u) == 0x400u)
                scmLinePut_krv(l, "%d-%d", reg, (reg & ~3u) | ((reg + 1u) & 3u));
            else
                scmLinePut_krv(l, "%d", reg);
        }
    } else {
        // Asking for the allocated register forces a number even for kinds that otherwise print by
        // name alone, such as CC or VOID.
        bool number = showAlloc != 0;
        if (kind == 20) {
            scmLineText_krv(l, indexKind == 34 ? "R_ILPC" : "R_I");
            number = true;
        } else if (kind == 33 || kind == 34) {
            scmLineText_krv(l, kind == 33 ? "LPC" : "ILPC");
            number = true;
        } else {
            scmLineText_krv(l, SCM_LIST_NAME(scmDst1Names_krv, kind));
            number = number || kind <= 2 || kind == 16 || kind == 17;
        }
        if (number) {
            if (showAlloc != 0)
                scmLinePut_krv(l, "%d(%d)", reg, allocReg);
            else
                scmLinePut_krv(l, "%d", reg);
        }
    }
    // The scale is an exponent: 1, 2 and 3 print as x2, x4 and x8, and anything above 3 also
    // prints as x8.
    if (scale == 1)
        scmLineText_krv(l, "_x2");
    else if (scale == 2)
        scmLineText_krv(l, "_x4");
    else if (scale != 0)
        scmLineText_krv(l, "_x8");
    scmLineText_krv(l, ",");
}

static bool isInputLoad(u32 o) { return inRange(o, 0x1100u, 0x1107u); }
static bool isInterpolation(u32 o) { return inRange(o, 0x1400u, 0x1441u); }

// Prints a source in the plain form, without sign, bars or shift, which scmPutSrc_krv puts around
// it. Kind 2 is tested before the opcode, so a predicate or special register prints by name even
// on an interpolation.
static void putPlainSrcBody(SCM_LINE_KRV& l, const SCM_LIST_SRC_KRV& s) {
    u32 o = s.opWord & 0xFFFFu;
    u32 reg = s.reg;
    if (s.lpcForm != 0 && s.kind == 2) {
        scmLineText_krv(l, SCM_LIST_NAME(scmLpcNames_krv, reg));
    } else if (s.kind == 2) {
        switch (reg) {
        case 16: scmLineText_krv(l, "CCR_N"); return;
        case 17: scmLineText_krv(l, "CCR_Z"); return;
        case 18: scmLineText_krv(l, "CCR_V"); return;
        case 19: scmLineText_krv(l, "CCR_C"); return;
        case 20: scmLineText_krv(l, "CCR_NAN"); return;
        case 32: scmLineText_krv(l, "IFWD"); return;
        case 36: scmLineText_krv(l, "CC"); return;
        case 37: scmLineText_krv(l, "OPB"); return;
        case 47: scmLineText_krv(l, "SFWD"); return;
        case 80: scmLineText_krv(l, "BFR"); return;
        case 96: scmLineText_krv(l, "LINK"); return;
        case 240: scmLineText_krv(l, "VOID"); return;
        default: break;
        }
        if (reg <= 15)
            scmLinePut_krv(l, "P%d", reg);
        else if (inRange(reg, 128, 143))
            scmLineText_krv(l, scmPdcNames_krv[reg & 7]);
        else if (inRange(reg, 112, 119))
            scmLineText_krv(l, scmIlpcNames_krv[reg & 1]);
        else if (inRange(reg, 120, 127))
            scmLineText_krv(l, scmLpcNames_krv[reg & 3]);
        else
            scmLineText_krv(l, "??");
    } else if ((o == 0x1421u || o == 0x1425u) && s.srcIndex == 1) {
        // These two opcodes also lie in the interpolation range, so this test must come first;
        // otherwise their second source would print as an attribute "V" instead of a register.
        scmLineText_krv(l, SCM_LIST_NAME(scmSrcNames_krv, s.kind));
        scmLinePut_krv(l, "%d", reg);
    } else if (isInputLoad(o) || isInterpolation(o)) {
        // Brackets mark an attribute address held in a register, as in "V[R2]"; without them the
        // number is the address itself.
        bool bracket = (isInterpolation(o) && s.kind == 1) ||
                       ((s.opWord == EU_OP_ILD_IO || s.opWord == EU_OP_ILD_IVO) && s.srcIndex == 0) ||
                       ((s.opWord == EU_OP_ILD_IV || s.opWord == EU_OP_ILD_IVO) && s.srcIndex == 1);
        scmLinePut_krv(l, bracket ? "V[R%d]" : "V%d", reg);
    } else {
        scmLineText_krv(l, SCM_LIST_NAME(scmSrcNames_krv, s.kind));
        scmLinePut_krv(l, "%d", reg);
    }
}

static bool isEmitField(u32 o) { return o == 0x1800u || o == 0x1801u || inRange(o, 0x1805u, 0x1808u); }
static bool isEmitIo(u32 o) { return inRange(o, 0x180Au, 0x180Du); }

// Prints a source in the named form. The order of tests counts: immediates are taken first
// whatever the opcode, then the indexed input forms, and only then the general "V" and register
// forms that would also match them.
static void putNamedSrcBody(SCM_LINE_KRV& l, const SCM_LIST_SRC_KRV& s, u32 version) {
    u32 o = s.opWord & 0xFFFFu;
    u32 reg = s.reg;
    u32 w = s.opWord;
    if (s.kind == 3) {
        // The immediate packs the vertex in bits 0 to 7, Ecnt in bits 8 and 9 and Grp in bits 10
        // and 11: 0x605 prints "Vtx = 5, Grp = 1, Ecnt = 2".
        if (isInputLoad(o))
            scmLinePut_krv(l, "Vtx = %d, Grp = %d, Ecnt = %d", reg & 0xFFu, (reg >> 10) & 3u, (reg >> 8) & 3u);
        else if (isEmitField(o) || isEmitIo(o)) {
            // Here bits 0 to 3 are the channel mask, bits 6 to 9 Grp and bits 10 to 14 the output
            // number: 0x847 prints "Grp = 1, o2.xyz".
            scmLinePut_krv(l, "Grp = %d, o%d", (reg >> 6) & 15u, (reg >> 10) & 31u);
            scmLineText_krv(l, scmXyzwMask_krv[reg & 15u]);
        } else
            scmLinePut_krv(l, "0x%x", reg);
    } else if (s.srcIndex == 0 &&
               (w == EU_OP_ILD_IO || w == EU_OP_ILD_IVO || (isInterpolation(o) && s.indexPort != 0))) {
        scmLinePut_krv(l, "V[R%d]", reg);
    } else if (s.srcIndex == 0 && (w == EU_OP_ILD_IOL || w == EU_OP_ILD_IVOL)) {
        scmLinePut_krv(l, "V[ILPC%d]", reg);
    } else if (s.srcIndex == 1 && (w == EU_OP_ILD_IV || w == EU_OP_ILD_IVO)) {
        scmLinePut_krv(l, "Vtx = [R%d], Grp = %d, Ecnt = %d", reg & 0xFFu, (reg >> 10) & 3u, (reg >> 8) & 3u);
    } else if (s.srcIndex == 1 && (w == EU_OP_ILD_IVL || w == EU_OP_ILD_IVOL)) {
        // The low byte holds the register in the plain numbering, where these registers start at
        // 112, so 113 prints as ILPC1.
        scmLinePut_krv(l, "Vtx = [ILPC%d], Grp = %d, Ecnt = %d", (reg & 0xFFu) - 112u, (reg >> 10) & 3u,
                       (reg >> 8) & 3u);
    } else if (s.srcIndex == 0 && (isInputLoad(o) || isInterpolation(o))) {
        scmLinePut_krv(l, "V%d", reg);
    } else if (o == 0x1104u) {
        scmLineText_krv(l, SCM_LIST_NAME(scmSgvNames_krv, reg));
    } else if (s.kind == 2 && inRange(reg, 0x1410u, 0x1420u)) {
        // Each flag spans four numbers: 0x1418 is 8 above the base and gives entry 2, "SvccV_".
        // The range must end at 0x1420, which gives the last entry, 4.
        scmLineText_krv(l, scmSvccNames_krv[(reg - 0x1410u) / 4u]);
        scmLinePut_krv(l, "(P%d)", reg);
    } else if (s.kind == 14) {
        // A constant packs its channel in bits 0 and 1, its index in bits 2 to 13 and its bank in
        // bits 14 to 19: 0x4016 prints "c1[5].z".
        scmLinePut_krv(l, "c%d[%d]%s", (reg >> 14) & 63u, (reg >> 2) & 0xFFFu, scmXyzwChannel_krv[reg & 3u]);
    } else if (s.kind == 20) {
        scmLinePut_krv(l, s.indexKind == 34 ? "R[ILPC%d]" : "R[R%d]", reg);
    } else if (s.kind == 19) {
        scmLineText_krv(l, scmPdcNames_krv[reg & 7u]);
    } else if (s.kind == 33) {
        scmLineText_krv(l, scmLpcNames_krv[reg & 3u]);
    } else if (s.kind == 34) {
        scmLineText_krv(l, scmIlpcNames_krv[reg & 1u]);
    } else {
        scmLineText_krv(l, SCM_LIST_NAME(scmSrc1Names_krv, s.kind));
        if (s.showAlloc != 0) {
            scmLinePut_krv(l, "%d(%d)", reg, s.allocReg);
        } else if (s.kind <= 2 || s.kind == 6 || s.kind == 16 || s.kind == 17) {
            u32 type = version >> 16;
            bool emit = o == 0x1800u || o == 0x1801u || o == 0x1805u || o == 0x1808u || isEmitIo(o);
            // For emits the register counts 32-bit words, shown as a group of four and a byte
            // range: 6 prints "4:8-11". The four listed types keep the plain number.
            if (emit && type != 0xFFFEu && type != 0xFFFDu && type != 0xFFF9u && type != 0xFFF8u)
                scmLinePut_krv(l, "%d:%d-%d", reg & ~3u, (reg & 3u) * 4u, (reg & 3u) * 4u + 3u);
            else
                scmLinePut_krv(l, "%d", reg);
        }
    }
}

// Prints a whole source operand: sign, bars, body, channel, shift or offset, comma. A kind outside
// the accepted ones prints nothing, not even its comma.
void scmPutSrc_krv(SCM_LINE_KRV& l, const SCM_LIST_SRC_KRV& s, u32 version) {
    if (!(s.kind <= 20 || s.kind == 33 || s.kind == 34))
        return;
    // Predicates are negated with "!" and values with "-". In the plain form, kind 2 numbers up to
    // 31 count as predicates, which takes in the CCR flags at 16 to 20.
    if (s.modifiers & 1u)
        scmLineText_krv(l, s.kind == 2 && (s.named != 0 || s.reg <= 31) ? "!" : "-");
    if (s.modifiers & 2u)
        scmLineText_krv(l, "|");
    if (s.named == 0)
        putPlainSrcBody(l, s);
    else
        putNamedSrcBody(l, s, version);
    // One field serves all sources: the upper bits hold the slot plus one and the low two the
    // channel. A value of 6 adds ".2" to source 0 only, and values below 4 match no slot.
    if ((s.channelSelect >> 2) == s.srcIndex + 1u)
        scmLinePut_krv(l, ".%d", s.channelSelect & 3u);
    if (s.shiftForm != 0) {
        // The shift is a six-bit signed number, negative meaning right: 0x3E is -2 and prints
        // ">>2".
        if (s.shift & 0x20u)
            scmLinePut_krv(l, ">>%d", (0u - s.shift) & 63u);
        else if (s.shift != 0)
            scmLinePut_krv(l, "<<%d", s.shift);
    } else if (s.offsetForm != 0 && s.shift != 0) {
        scmLinePut_krv(l, "+%d", s.shift);
    }
    // Closed only here, so channel and shift stand inside the bars: modifiers 3 on R5 prints
    // "-|R5|".
    if (s.modifiers >= 2)
        scmLineText_krv(l, "|");
    if (s.comma != 0)
        scmLineText_krv(l, ",");
}

// ---------------------------------------------------------------------------
// The plain-form pieces: they append to a line buffer of SCM_LISTING_LINE_SIZE bytes.
// ---------------------------------------------------------------------------
void OutputPredicate_krv(u32 negate, u32 predReg, char* out) {
    // Passing false for reset keeps the text already in the buffer, so the string must be
    // terminated before the first piece is appended.
    SCM_LINE_KRV l = scmLineStart_krv(out, SCM_LISTING_LINE_SIZE, false);
    scmPutPredicate_krv(l, negate, predReg);
}

u32 OutputOpcode_krv(u32 op, u32 compare, u32 saturate, u32 indexed, u32 repeat, u32 linked, char* out, u32 reserved,
                     i32 jumpRegister, i32 svcc, i32 reserved2) {
    (void)reserved;
    (void)reserved2;
    SCM_LINE_KRV l = scmLineStart_krv(out, SCM_LISTING_LINE_SIZE, false);
    return scmPutOpcode_krv(l, op, compare, saturate, indexed, repeat, linked, jumpRegister, svcc);
}

void OutputDest_krv(u32 opWord, u32 kind, u32 indexKind, u32 reg, u32* allocReg, u32 reserved, u32 scale, char* out,
                    u32 version, i32 named, i32 showAlloc) {
    (void)reserved;
    (void)version;
    SCM_LINE_KRV l = scmLineStart_krv(out, SCM_LISTING_LINE_SIZE, false);
    // Only the low 16 bits hold the allocated register. A null pointer gives 0, which shows only
    // when showAlloc is set.
    u32 alloc = allocReg != nullptr ? (*allocReg & 0xFFFFu) : 0u;
    scmPutDest_krv(l, opWord, kind, indexKind, reg, alloc, scale, named, showAlloc);
}

void OutputSrc_krv(u32 srcIndex, u32 opWord, u32 modifiers, u32 kind, u32 indexKind, u32 reg, u32* allocReg,
                   u32 channelSelect, u32 shift, u32 reserved, u32 version, char* out, u32 comma, i32 shiftForm,
                   i32 offsetForm, i32 named, i32 showAlloc, i32 indexPort, i32 lpcForm) {
    (void)reserved;
    SCM_LINE_KRV l = scmLineStart_krv(out, SCM_LISTING_LINE_SIZE, false);
    // Filled by position, so the order must follow the fields of SCM_LIST_SRC_KRV. The 0u holds
    // the place of allocReg, set on the next statement.
    SCM_LIST_SRC_KRV s{srcIndex,  opWord, modifiers, kind,       indexKind, reg,       0u,       channelSelect,
                       shift,     comma,  shiftForm, offsetForm, named,     showAlloc, indexPort, lpcForm};
    s.allocReg = allocReg != nullptr ? (*allocReg & 0xFFFFu) : 0u;
    scmPutSrc_krv(l, s, version);
}

void PadString(char* str, i32 column) {
    SCM_LINE_KRV l = scmLineStart_krv(str, SCM_LISTING_LINE_SIZE, false);
    scmLinePad_krv(l, column);
}
