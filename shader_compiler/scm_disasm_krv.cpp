// The EU disassembler: one finished 64-bit EU word as one listing line.
#include "scm_listing_text.h"
#include "scm_records.h"

namespace {

// The shift is done in 64 bits, so a count of 32 works and yields the whole low word. For example
// bits(w, 50, 5) drops the low 50 bits and keeps a value from 0 to 31.
inline u32 bits(u64 w, u32 lo, u32 count) { return static_cast<u32>((w >> lo) & ((1ull << count) - 1u)); }
inline bool bit(u64 w, u32 n) { return ((w >> n) & 1u) != 0; }
// Both ends are inclusive, so the opcode ranges below name their last member.
inline bool inRange(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; }

bool isSample(u32 o) { return inRange(o, 0xF00u, 0xFFFu); }

// Appends suffixes straight after the mnemonic, so the order of the tests is the order of the
// printed text. Bit numbers are reused between opcode families (bit 26 is ".Valid" for 0x180A to
// 0x180D but ".PF" for an EU_OP_ILD row), so a family's bits may be read only behind its opcode
// test.
void putSuffixes(SCM_LINE_KRV& l, u64 w, const EU_DISASM_ENTRY_KRV& e, u32 version) {
    u32 o = e.opcodeWord & 0xFFFFu;
    if (inRange(o, 0x1100u, 0x1107u) && bit(w, 25))
        scmLineText_krv(l, ".End");
    if (o == 0x1800u || o == 0x1801u || inRange(o, 0x1805u, 0x1808u)) {
        scmLineText_krv(l, bit(w, 16) ? ".Valid" : ".NotValid");
        if (bit(w, 17))
            scmLineText_krv(l, ".End");
        if (bit(w, 31))
            scmLineText_krv(l, o == 0x1808u ? ".Ft" : ".Et");
        if (o == 0x1808u)
            scmLinePut_krv(l, ".rt%d", bits(w, 22, 5));
    }
    if (inRange(o, 0x180Au, 0x180Du)) {
        scmLineText_krv(l, bit(w, 26) ? ".Valid" : ".NotValid");
        if (bit(w, 27))
            scmLineText_krv(l, ".End");
    }
    // Compares the whole table word, not the low 16 bits held in o. Bit 27 wins: with bits 26 and
    // 27 both set, ".End_PF" alone is printed.
    if (e.opcodeWord == EU_OP_ILD) {
        if (bit(w, 27))
            scmLineText_krv(l, ".End_PF");
        else if (bit(w, 26))
            scmLineText_krv(l, ".PF");
    }
    if (bit(w, 30) && (inRange(o, 0x400u, 0x88Bu) || o == 0x88Du || o == 0x892u || inRange(o, 0xC07u, 0xC8Bu) ||
                       o == 0xC8Du || o == 0xCA1u || o == 0xCA2u || o == 0xCA4u || inRange(o, 0xCA9u, 0xCABu) ||
                       inRange(o, 0x1180u, 0x11C0u) || inRange(o, 0x1880u, 0x18B0u)))
        scmLineText_krv(l, "_Sign");
    if (o == 0xC07u && bit(w, 28))
        scmLineText_krv(l, "_PackCC");
    if ((o == 0xE00u || o == 0xE01u) && bit(w, 29))
        scmLineText_krv(l, "_RC");
    // These four bits are also the low nibble of the opcode number that scmPrintEUinst_n_krv
    // assembles from the word.
    if (inRange(o, 0x1180u, 0x11B0u) || inRange(o, 0x1880u, 0x18B0u))
        scmLinePut_krv(l, "_%s", scmReduName_krv(o, bits(w, 32, 4)));
    if ((o == 0x1401u || o == 0x1402u || o == 0x1420u || o == 0x1421u || o == 0x1440u || o == 0x1441u) && bit(w, 28))
        scmLineText_krv(l, ".Z");
    if (o == 0x1422u) {
        if (bit(w, 23))
            scmLineText_krv(l, ".S");
        if (bit(w, 22))
            scmLineText_krv(l, ".R");
    }
    if (o == 0x1424u || o == 0x1425u) {
        if (bit(w, 22))
            scmLineText_krv(l, ".F");
        if (bit(w, 21))
            scmLineText_krv(l, ".C");
        if (bit(w, 20))
            scmLineText_krv(l, ".Y");
    }
    // The mask field has four bits, so both tables need 16 entries. The field sits at bit 12 or
    // bit 22 depending on the opcode.
    const char* const* masks = scmListIsPixel_krv(version) ? scmRgbaMask_krv : scmXyzwMask_krv;
    if ((isSample(o) && o != 0xFF0u) || o == 0x1800u || o == 0x1801u || o == 0x1808u)
        scmLineText_krv(l, masks[bits(w, 12, 4)]);
    else if (inRange(o, 0x1810u, 0x18E0u))
        scmLineText_krv(l, masks[bits(w, 22, 4)]);
    // The slot and group counters test the same two bits: a word listed with " +" adds no slots,
    // and one with " #" adds no group.
    if (bit(w, 62))
        scmLineText_krv(l, " +");
    if (bit(w, 63))
        scmLineText_krv(l, " #");
}

void putDest(SCM_LINE_KRV& l, u64 w, u32 word) {
    u32 o = word & 0xFFFFu;
    u32 reg = bits(w, 40, 8);
    u32 k = bits(w, 48, 2);
    // Outside these ranges the destination prints with scale 0 whatever bits 24 and 25 hold.
    // Opcode 0xE01 is the exception: it is handled apart and passes the two bits on.
    bool scaled = o < 0x806u || inRange(o, 0xC00u, 0xC06u) || o == 0xC08u || inRange(o, 0xD00u, 0xD05u);
    u32 scale = scaled ? bits(w, 24, 2) : 0u;
    if (o == 0xE01u) {
        scmPutDest_krv(l, word, k, 0, reg, 0, bits(w, 24, 2), 0, 0);
    } else if (k == 1 && o != 0xFF0u &&
               (isSample(o) || o == 0x1810u || o == 0x1811u || o == 0x1814u || o == 0x1815u || o == 0x1818u ||
                o == 0x1819u || o == 0xE00u || inRange(o, 0x1880u, 0x18B0u))) {
        // For these opcodes kind 1 is handed on as kind 2. For the remaining ones it becomes a
        // kind 0 register in square brackets, so this test has to come before the general k == 1
        // branch.
        scmPutDest_krv(l, word, 2, 0, reg, 0, scale, 0, 0);
    } else if (k == 1) {
        scmLineText_krv(l, "[");
        scmPutDest_krv(l, word, 0, 0, reg, 0, scale, 0, 0);
        scmLineText_krv(l, "]");
    } else {
        scmPutDest_krv(l, word, k, 0, reg, 0, scale, 0, 0);
    }
}

// Bits 12 to 19 name the vertex as a register, as an ILPC number biased by 112 (a field of 115
// prints ILPC3), or as a plain number, depending on the opcode.
void putInputLoadField(SCM_LINE_KRV& l, u64 w, u32 o) {
    if (o == 0x1102u || o == 0x1103u)
        scmLinePut_krv(l, "Vtx = [R%d], Grp = %d, Ecnt = %d", bits(w, 12, 8), bits(w, 22, 2), bits(w, 20, 2));
    else if (o == 0x1106u || o == 0x1107u)
        scmLinePut_krv(l, "Vtx = [ILPC%d], Grp = %d, Ecnt = %d", bits(w, 12, 8) - 112u, bits(w, 22, 2),
                       bits(w, 20, 2));
    else
        scmLinePut_krv(l, "Vtx = %d, Grp = %d, Ecnt = %d", bits(w, 12, 8), bits(w, 22, 2), bits(w, 20, 2));
}

// Prints what stands in the source 1 position when it is not an ordinary register operand. The
// first matching test wins, so the flag tests and the single opcode 0xC8A take precedence over the
// ranges after them.
void putSrc1Field(SCM_LINE_KRV& l, u64 w, u32 word, u32 version) {
    u32 o = word & 0xFFFFu;
    if (word & SCM_EUA_SAMPLE) {
        scmLinePut_krv(l, "0x%x", (bits(w, 16, 8) << 12) | (bits(w, 24, 8) << 19));
    } else if (o == 0xC8Au) {
        // This field is 13 bits wide. Placed after the integer test, it would be cut to ten bits
        // for a word that carries the integer flag.
        scmLinePut_krv(l, "0x%x", bits(w, 12, 13));
    } else if (word & SCM_EUA_INTEGER) {
        // Ten bits end at bit 21, because bits 22 to 27 hold the shift amount that is printed with
        // source 0.
        scmLinePut_krv(l, "0x%x", bits(w, 12, 10));
    } else if (inRange(o, 0x1100u, 0x1107u)) {
        putInputLoadField(l, w, o);
    } else if (o == 0x1800u || o == 0x1801u || inRange(o, 0x1805u, 0x1808u)) {
        scmLinePut_krv(l, "o%d", bits(w, 22, 5));
        scmLineText_krv(l, scmXyzwMask_krv[bits(w, 12, 4)]);
        scmLinePut_krv(l, ", Grp = %d", bits(w, 18, 4));
    } else if (inRange(o, 0x180Au, 0x180Du)) {
        scmLinePut_krv(l, "Grp = %d,      O[R%d]", bits(w, 28, 4), bits(w, 12, 8));
        scmLineText_krv(l, scmXyzwMask_krv[bits(w, 22, 4)]);
    } else if (inRange(o, 0x1001u, 0x1003u)) {
        // The major version is the second byte: 0x0300 gives 3 and prints a bare "C", while 0x0400
        // gives 4 and prints the buffer number or register.
        u32 major = (version >> 8) & 0xFFu;
        if (major <= 3)
            scmLineText_krv(l, "C");
        else
            scmLinePut_krv(l, o == 0x1001u ? "cb%d" : "cb[R%d]", bits(w, 12, 8));
        u32 r = bits(w, 0, 8);
        const char* s = scmSrcNames_krv[bits(w, 8, 2)];
        // A nine-bit two's complement offset. With the top bit set the magnitude is 512 - off, so
        // 0x1FF prints as -1 and 0x100 as -256. Zero is left out of the text.
        u32 off = bits(w, 23, 9);
        if (off & 0x100u)
            scmLinePut_krv(l, "[%s%d-%d]", s, r, 512u - off);
        else if (off != 0)
            scmLinePut_krv(l, "[%s%d+%d]", s, r, off);
        else if (o == 0x1002u)
            scmLinePut_krv(l, "[%d]", r);
        else
            scmLinePut_krv(l, "[%s%d]", s, r);
        scmLineText_krv(l, scmXyzwChannel_krv[bits(w, 20, 2)]);
    } else {
        scmLinePut_krv(l, "0x%x", bits(w, 12, 16));
    }
}

}  // namespace

// Lists one word and returns the length of the line. The counters in info are added to, not reset,
// so listing the same word twice counts it twice; a null info turns counting off.
size_t scmPrintEUinst_n_krv(SCM_SHADER_INFO_KRV* info, const LIR_INST_KRV* word, char* out, size_t size, i32 index,
                            u32 version) {
    SCM_LINE_KRV l = scmLineStart_krv(out, size, true);
    if (word == nullptr)
        return l.len;
    u64 w = *word;
    scmLineText_krv(l, " ");
    scmLinePad_krv(l, columnLocs[0]);
    scmPutPredicate_krv(l, bits(w, 59, 1), bits(w, 55, 4));
    scmLinePad_krv(l, columnLocs[1]);
    // The opcode is split: its low byte is at bits 32 to 39 and its high five bits at 50 to 54.
    // High bits 0x18 with low byte 0x08 give 0x1808.
    u32 op = bits(w, 32, 8) | (bits(w, 50, 5) << 8);
    u32 repeat = bits(w, 60, 2);
    // The returned row, not op, drives everything after this point, since its word and list flags
    // choose the suffixes and operands.
    u32 row = scmPutOpcode_krv(l, op, bits(w, 25, 3), bits(w, 31, 1), 0, repeat, 0, 0, bits(w, 29, 1));
    const EU_DISASM_ENTRY_KRV& e = euDisAsmEntry[row];
    // The repeat field is one less than the number of slots, so a field of 3 adds 4.
    if (info != nullptr) {
        if (e.counted != 0 && !bit(w, 62))
            info->listedSlotCount += repeat + 1u;
        if (!bit(w, 63))
            info->listedGroupCount += 1u;
    }
    putSuffixes(l, w, e, version);
    scmLinePad_krv(l, columnLocs[2]);

    u32 word32 = e.opcodeWord;
    u32 o = word32 & 0xFFFFu;
    u64 plan = e.listFlags;
    // Odd opcodes in this range ignore the table's list flags and use a fixed operand plan.
    bool smWrite = inRange(o, 0x1120u, 0x113Fu) && (o & 1u) != 0;
    if (smWrite)
        plan = SCM_LST_DST | SCM_LST_SRC0 | SCM_LST_SRC1_FIELD;
    // Index of the column that follows the next operand. It moves on by one when a destination is
    // printed, so source 0 pads to column 3 or 4.
    u32 c = 3;
    if (plan & SCM_LST_DST) {
        putDest(l, w, word32);
        scmLinePad_krv(l, columnLocs[3]);
        c = 4;
    }
    // These two opcodes print their register inside the brackets built by putSrc1Field, so that
    // call is forced and the ordinary source paths are skipped.
    bool cldIndexed = o == 0x1002u || o == 0x1003u;
    if (plan & SCM_LST_IMMEDIATE) {
        scmLinePut_krv(l, "0x%x", bits(w, 0, 32));
    } else if ((plan & SCM_LST_SRC0) && !inRange(o, 0x1001u, 0x1003u)) {
        SCM_LIST_SRC_KRV s{};
        s.srcIndex = 0;
        s.opWord = word32;
        s.kind = bits(w, 8, 2);
        s.reg = bits(w, 0, 8);
        s.modifiers = (word32 & SCM_EUA_SAMPLE) ? 0u : bits(w, 10, 2);
        s.comma = (plan & (SCM_LST_SRC1 | SCM_LST_SRC1_FIELD)) ? 1u : 0u;
        if (o == 0xCA4u)
            s.channelSelect = bits(w, 12, 8);
        if ((word32 & SCM_EUA_INTEGER) && bits(w, 22, 6) != 0) {
            s.shiftForm = 1;
            s.shift = bits(w, 22, 6);
        }
        if (o == 0x894u || o == 0xC94u) {
            s.lpcForm = 1;
            s.reg = bits(w, 0, 2);
        }
        scmPutSrc_krv(l, s, version);
        scmLinePad_krv(l, c < 13 ? columnLocs[c] : 0);
        ++c;
    }
    if ((plan & SCM_LST_SRC1_FIELD) || cldIndexed) {
        putSrc1Field(l, w, word32, version);
    } else if ((plan & SCM_LST_SRC1) && !cldIndexed) {
        if (o == 0x1102u || o == 0x1103u || o == 0x1106u || o == 0x1107u) {
            putInputLoadField(l, w, o);
        } else {
            SCM_LIST_SRC_KRV s{};
            s.srcIndex = 1;
            s.opWord = word32;
            s.kind = bits(w, 20, 2);
            s.reg = bits(w, 12, 8);
            // Bits 22 and 23 belong to other fields in some of these words, such as the write mask
            // of 0x1810 to 0x18E0 or the integer shift amount, and must not print as modifiers.
            bool noMods = inRange(o, 0x1180u, 0x11B0u) || inRange(o, 0x1880u, 0x18B0u) ||
                          inRange(o, 0x1810u, 0x18E0u) || (word32 & SCM_EUA_INTEGER) != 0;
            s.modifiers = noMods ? 0u : bits(w, 22, 2);
            s.comma = (plan & SCM_LST_SRC2) ? 1u : 0u;
            s.shiftForm = (plan & SCM_LST_SRC1_SHIFT) ? 1 : 0;
            s.offsetForm = (plan & SCM_LST_SRC1_OFFSET) ? 1 : 0;
            scmPutSrc_krv(l, s, version);
            scmLinePad_krv(l, c < 13 ? columnLocs[c] : 0);
        }
    }
    if ((plan & SCM_LST_SRC2) && !cldIndexed) {
        SCM_LIST_SRC_KRV s{};
        s.srcIndex = 2;
        // Bits 32 to 39 hold the source 2 register here, so the high part of the opcode alone is
        // passed on.
        s.opWord = bits(w, 50, 5) << 8;
        s.kind = bits(w, 26, 2);
        s.reg = bits(w, 32, 8);
        s.modifiers = bits(w, 28, 2);
        scmPutSrc_krv(l, s, version);
    }
    if (inRange(o, 0x1400u, 0x1421u))
        scmLinePut_krv(l, "startChannel = %d", bits(w, 22, 2));
    if (plan & SCM_LST_BRANCH) {
        // The field is relative to index and the sum wraps at 16 bits, which makes backward
        // branches work: a field of 0xFFFE at index 10 gives Loc=8.
        scmLinePut_krv(l, "Loc=%d", (bits(w, 12, 16) + static_cast<u32>(index)) & 0xFFFFu);
        if (bits(w, 40, 5) != 0)
            scmLinePut_krv(l, " DelaySlot=%d", bits(w, 40, 5));
    }
    return l.len;
}

// The buffer must hold SCM_LISTING_LINE_SIZE characters, because that size is assumed here and the
// line length is dropped.
void scmPrintEUinst_krv(SCM_SHADER_INFO_KRV* info, LIR_INST_KRV* word, char* out, i32 index, u32 version) {
    scmPrintEUinst_n_krv(info, word, out, SCM_LISTING_LINE_SIZE, index, version);
}
