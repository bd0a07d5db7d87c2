// The EU disassembler, the MIR listing and the phi line: column layout, the
// edge cases of opcode lookup and operand forms, one line per table row, the
// listing counters and the bounds of every line buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_listing.h"

using namespace scmkit;

namespace {

// Packs instruction words and MIR nodes by hand, prints them through the listing functions and
// compares the text by column, by substring or whole. Eu sets the bit fields of one 64-bit word;
// Listed prints such a word into a fixed buffer, checks the bytes past its room and keeps the
// text, which listEu returns directly. MirLine does the same for a MIR instruction, with a shader
// taken from MirKit. Mnemonic and operand layout follow from the row that the opcode lookup finds,
// so the lookup tests underpin the layout tests.
constexpr u32 kVs4 = 0xFFFE0400u;   // vertex shader, model 4
// The high half tells the stage, 0xFFFE or 0xFFFF, and the next byte the major model. Model 3 is
// needed here for the C[...] form of a constant load, which model 4 prints as cbN[...].
constexpr u32 kVs3 = 0xFFFE0300u;
constexpr u32 kPs4 = 0xFFFF0400u;   // pixel shader, model 4

// An EU word under construction.
struct Eu {
    // Fields that a test doesn't set stay 0, which lists as register 0, no predicate and no suffix
    // bits.
    u64 w = 0;
    // The 13-bit opcode is split: its low byte goes to bits 32-39 and its upper five bits to bits
    // 50-54. For 0x1F00 that is 0 in the low part and 0x1F in the high part. Bits above 0x1FFF are
    // dropped, so a larger opcode would silently become another one.
    explicit Eu(u32 op) { w = (u64)(op & 0xFFu) << 32 | (u64)((op >> 8) & 0x1Fu) << 50; }
    // Replaces a field instead of OR-ing into it, so the last call wins where fields overlap.
    // Returning the word itself lets the calls be chained.
    Eu& f(u32 lo, u32 count, u64 v) {
        // The shift needs count below 64. The mask also cuts a value that is too wide, which keeps
        // it out of the neighbouring fields.
        u64 mask = ((1ull << count) - 1u) << lo;
        w = (w & ~mask) | ((v << lo) & mask);
        return *this;
    }
    // The two modifier bits are negate (1) and absolute value (2), so 3 lists as -|R3|.
    Eu& src0(u32 reg, u32 kind = 0, u32 mods = 0) { return f(0, 8, reg).f(8, 2, kind).f(10, 2, mods); }
    Eu& src1(u32 reg, u32 kind = 0, u32 mods = 0) { return f(12, 8, reg).f(20, 2, kind).f(22, 2, mods); }
    // The register shares bits 32-39 with the low opcode byte, so this call overwrites what the
    // constructor put there. It suits opcodes such as FMAD, which the lookup still finds once the
    // low bits hold a register: 0x0000 with register 4 reads as 0x0004 and matches under mask
    // 0xFFF8.
    Eu& src2(u32 reg, u32 kind = 0, u32 mods = 0) { return f(32, 8, reg).f(26, 2, kind).f(28, 2, mods); }
    Eu& dst(u32 reg, u32 kind = 0) { return f(40, 8, reg).f(48, 2, kind); }
    // The register has four bits, and register 0 means no predicate: nothing is printed for it
    // even when the negate bit is set.
    Eu& pred(u32 reg, bool negate) { return f(55, 4, reg).f(59, 1, negate ? 1 : 0); }
};

// Lists one word into a buffer with a canary after its room.
struct Listed {
    // The print function gets no size, so a line may use at most this many bytes, terminator
    // included.
    static constexpr size_t kRoom = SCM_LISTING_LINE_SIZE;
    char buf[kRoom + 16];
    std::string text;
    // A null info is accepted by the print call and leaves no counters to update; the counter test
    // passes a real one.
    Listed(u64 w, i32 index = 0, u32 version = kVs4, SCM_SHADER_INFO_KRV* info = nullptr) {
        // The guard bytes must be set before printing, because the loop below compares them with
        // the same value afterwards.
        memset(buf + kRoom, 0xA5, 16);
        LIR_INST_KRV word = w;
        scmPrintEUinst_krv(info, &word, buf, index, version);
        text = buf;
        for (size_t i = kRoom; i < kRoom + 16; ++i)
            EXPECT_EQ((unsigned char)buf[i], 0xA5u) << "canary overwritten";
    }
    // The text from a column to the next blank.
    std::string at(size_t col) const {
        // Gives an empty string when the line ends before the column. A blank at the column gives
        // the same result, since the search for a blank then stops at once, so an empty answer
        // means that no field starts there.
        if (col >= text.size())
            return "";
        size_t end = text.find(' ', col);
        return text.substr(col, end == std::string::npos ? std::string::npos : end - col);
    }
};

std::string listEu(u64 w, i32 index = 0, u32 version = kVs4) { return Listed(w, index, version).text; }

}  // namespace

// ---------------------------------------------------------------------------
// Lookup.
// ---------------------------------------------------------------------------
TEST(ScmEuDisasm, OpcodeLookupTakesTheFirstRowUnderTheNarrowestMask) {
    // The word is the full table entry with its attribute bits, while op is just the 13-bit opcode
    // that an EU word can carry.
    struct Case {
        u32 op;
        u32 word;
    } cases[] = {
        {0x0000, EU_OP_FMAD},       {0x0003, EU_OP_FMAD},        // 0x0003 & 0xFFFC = 0: row 0
        {0x0881, EU_OP_IMUL16},     {0x0F2C, EU_OP_SAMP_2C},     // first of two rows
        {0x1183, EU_OP_SM_REDU},    {0x1901, EU_OP_BL},          {0x1911, EU_OP_BL_2SRC},
        {0x0807, EU_OP_MAX},        // 0x807 & 0xFFFC = 0x804
        {0x0004, EU_OP_FMAD},       // source 2 register 4 in the low byte: 0x0004 & 0xFFF8 = 0
        {0x1A55, 0},                // no row under any mask
        {0x1FFF, EU_OP_NOP},        // 0x1FFF & 0xFFF8 = 0x1FF8
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetEUOpcode_krv(c.op), c.word) << std::hex << c.op;
    // An opcode without a row still gets a valid index, so callers can read the table without a
    // separate test. The row's name is DUMMY, but the listing prints Error for it.
    EXPECT_EQ(scmFindEuRow_krv(0x1A55), SCM_EU_DUMMY_ROW);
    // The same word stands in rows 4 and 13. The lower index must win, as the listing takes its
    // plan from the row returned here.
    EXPECT_EQ(scmFindEuRow_krv(0x0881), 4u);
    EXPECT_STREQ(euDisAsmEntry[SCM_EU_DUMMY_ROW].mnemonic, "DUMMY");
    EXPECT_EQ(euDisAsmEntry[SCM_EU_DUMMY_ROW].listFlags, 0u);
}

TEST(ScmEuDisasm, TableHasTheListingRowsInOrder) {
    ASSERT_EQ(SCM_EU_OPCODE_COUNT, 223u);
    EXPECT_STREQ(euDisAsmEntry[4].mnemonic, "IMUL16");
    EXPECT_STREQ(euDisAsmEntry[13].mnemonic, "IMUL16");
    EXPECT_EQ(euDisAsmEntry[4].opcodeWord, euDisAsmEntry[13].opcodeWord);
    // Words whose upper halves the encoder uses as written.
    EXPECT_EQ(EU_OP_ST, 0x84830E03u);
    EXPECT_EQ(EU_OP_SM_ST, 0x80131141u);
    EXPECT_EQ(EU_OP_NOP, 0x80401FF8u);
    // The sum pins how many rows the slot counter takes into account. A changed flag in a single
    // row would go unnoticed in the listing text but shifts this total.
    u32 counted = 0;
    for (u32 r = 0; r < SCM_EU_OPCODE_COUNT; ++r)
        counted += (u32)euDisAsmEntry[r].counted;
    EXPECT_EQ(euDisAsmEntry[0].counted, 1u);
    EXPECT_EQ(euDisAsmEntry[SCM_EU_DUMMY_ROW].counted, 0u);
    EXPECT_EQ(counted, 110u);
}

// ---------------------------------------------------------------------------
// Edge cases: one table of words and the text each must show.
// ---------------------------------------------------------------------------
TEST(ScmEuDisasm, EdgeCases) {
    // Signed fields are two's complement in their own width: 0xFFFE in 16 bits is -2, so a branch
    // at index 10 shows Loc=8; 0x1FF in 9 bits is -1 and gives R3-1; 0x3E in 6 bits is -2 and
    // turns the shift into >>2. The repeat is stored less one, so 3 prints .4. In channel masks
    // bit 0 is the first channel, so 5 prints xz and 9 prints xw.
    struct Case {
        const char* what;
        // The same bits mean different things under different opcodes. Bits 12-19 hold source 1 of
        // an FADD, the vertex of an input load and the buffer number of a constant load, while
        // bits 12-15 are the channel mask of a sample. That is why many rows set raw fields with f
        // instead of using the operand helpers.
        u64 word;
        // Branch offsets are added to this position, so the two branch rows set it: index 4 with
        // offset 3 must show Loc=7. The other rows pass 0.
        i32 index;
        // Selects letters as well as the constant form: sample mask 7 prints rgb for the pixel
        // shader and xyz for the vertex shader.
        u32 version;
        const char* expect;   // substring of the line
    } cases[] = {
        {"reduction under mask 0xFFFC", Eu(0x1183).w, 0, kVs4, "SM_REDU_and"},
        {"FMAD under mask 0xFFFC", Eu(0x0003).dst(1).src0(2).src1(3).src2(4).w, 0, kVs4, "FMAD"},
        {"first of two rows", Eu(0x0F2C).w, 0, kVs4, "SAMP_2C"},
        {"negated predicate", Eu(0x0800).pred(5, true).w, 0, kVs4, "  (!P5)"},
        {"plain predicate", Eu(0x0800).pred(5, false).w, 0, kVs4, "  (P5)"},
        {"repeat", Eu(0x0800).f(60, 2, 3).w, 0, kVs4, "FADD.4"},
        {"branch offset wraps", Eu(0x1900).f(12, 16, 0xFFFE).w, 10, kVs4, "Loc=8"},
        {"branch delay slots", Eu(0x1900).f(12, 16, 3).f(40, 5, 2).w, 4, kVs4, "Loc=7 DelaySlot=2"},
        {"IMUL32 pair 7", Eu(0x0400).dst(7).w, 0, kVs4, "R7-4,"},
        {"IMUL32 pair 5", Eu(0x0400).dst(5).w, 0, kVs4, "R5-6,"},
        {"constant load, model 4", Eu(0x1001).src0(3, 0).f(23, 9, 0x1FF).f(20, 2, 2).f(12, 8, 2).w, 0, kVs4,
         "cb2[R3-1].z"},
        {"constant load, model 3", Eu(0x1001).src0(3, 0).f(23, 9, 5).f(12, 8, 2).w, 0, kVs3, "C[R3+5].x"},
        {"indexed constant load", Eu(0x1002).src0(9, 0).f(12, 8, 6).f(20, 2, 3).w, 0, kVs4, "cb[R6][9].w"},
        {"compare suffix", Eu(0x0806).f(25, 3, 2).w, 0, kVs4, "FCMP_EQ"},
        {"saturate", Eu(0x0800).f(31, 1, 1).w, 0, kVs4, "FADD_sat"},
        {"no saturate on integers", Eu(0x0888).f(31, 1, 1).w, 0, kVs4, "IMAX "},
        {"svcc", Eu(0x0800).f(29, 1, 1).w, 0, kVs4, "FADD_svcc"},
        {"sign", Eu(0x0884).f(30, 1, 1).w, 0, kVs4, "IADD_Sign"},
        {"joined and issued", Eu(0x0800).f(62, 2, 3).w, 0, kVs4, "FADD + #"},
        {"emit", Eu(0x1800).f(16, 2, 3).f(12, 4, 5).f(22, 5, 4).f(18, 4, 2).w, 0, kVs4,
         "EMIT.Valid.End.xz"},
        {"emit field", Eu(0x1800).f(12, 4, 5).f(22, 5, 4).f(18, 4, 2).w, 0, kPs4, "o4.xz, Grp = 2"},
        {"emit clear", Eu(0x1808).f(31, 1, 1).f(22, 5, 3).f(12, 4, 15).w, 0, kPs4, "EMITCLR.NotValid.Ft.rt3.rgba"},
        {"emit io", Eu(0x180A).f(26, 2, 3).f(28, 4, 6).f(12, 8, 9).f(22, 4, 3).w, 0, kVs4,
         "EMIT_IOL.Valid.End"},
        {"emit io field", Eu(0x180A).f(28, 4, 6).f(12, 8, 9).f(22, 4, 3).w, 0, kVs4, "Grp = 6,      O[R9].xy"},
        {"pixel sample mask", Eu(0x0F00).f(12, 4, 7).w, 0, kPs4, "SAMP.rgb"},
        {"vertex sample mask", Eu(0x0F00).f(12, 4, 7).w, 0, kVs4, "SAMP.xyz"},
        {"sample destination as P", Eu(0x0F00).dst(4, 1).w, 0, kVs4, "P4,"},
        {"indexed destination", Eu(0x0800).dst(4, 1).w, 0, kVs4, "[R4,]"},
        {"scale", Eu(0x0801).dst(2).f(24, 2, 2).w, 0, kVs4, "R2_x4,"},
        {"negated abs source", Eu(0x0800).dst(1).src0(3, 0, 3).src1(4).w, 0, kVs4, "-|R3|,"},
        {"negated predicate source", Eu(0x0800).dst(1).src0(3, 2, 1).w, 0, kVs4, "!P3,"},
        {"predefined constant", Eu(0x0800).dst(1).src0(129, 2).w, 0, kVs4, "PDC[1.0],"},
        {"flag source", Eu(0x0800).dst(1).src0(17, 2).w, 0, kVs4, "CCR_Z,"},
        {"unknown predicate source", Eu(0x0800).dst(1).src0(200, 2).w, 0, kVs4, "??,"},
        {"shifted integer source", Eu(0x0884).dst(1).src0(3).f(22, 6, 4).w, 0, kVs4, "R3<<4,"},
        {"right shift", Eu(0x0884).dst(1).src0(3).f(22, 6, 0x3E).w, 0, kVs4, "R3>>2,"},
        {"immediate", Eu(0x1F00).dst(3).f(0, 32, 0x1234ABCD).w, 0, kVs4, "0x1234ABCD"},
        {"input load", Eu(0x1100).f(25, 1, 1).f(12, 8, 3).f(22, 2, 1).f(20, 2, 2).w, 0, kVs4,
         "ILD.End"},
        {"input load field", Eu(0x1100).src0(5).f(12, 8, 3).f(22, 2, 1).f(20, 2, 2).w, 0, kVs4,
         "V5,           Vtx = 3, Grp = 1, Ecnt = 2"},
        {"indexed input load", Eu(0x1102).src0(5).f(12, 8, 7).f(22, 2, 1).f(20, 2, 3).w, 0, kVs4,
         "Vtx = [R7], Grp = 1, Ecnt = 3"},
        {"loop-counter input load", Eu(0x1106).src0(5).f(12, 8, 113).w, 0, kVs4, "Vtx = [ILPC1]"},
        {"prefetch", Eu(0x1100).f(26, 1, 1).w, 0, kVs4, "ILD.PF"},
        {"interpolation start channel", Eu(0x1401).f(28, 1, 1).f(22, 2, 2).w, 0, kVs4, "startChannel = 2"},
        {"interpolation Z", Eu(0x1401).f(28, 1, 1).w, 0, kVs4, "INTP_LINEAR.Z"},
        {"position move", Eu(0x1424).f(20, 3, 7).w, 0, kVs4, "INTP_MOVPOS.F.C.Y"},
        {"memory write mask", Eu(0x1810).f(22, 4, 9).w, 0, kVs4, "LDT.xw"},
        {"returning reduction", Eu(0x18A2).w, 0, kVs4, "GM_REDUI_max"},
        {"loop compare", Eu(0x0894).dst(1).src0(2, 2).w, 0, kVs4, "LPC2,"},
        {"shared write plan", Eu(0x1121).dst(2).src0(3).f(12, 16, 0x45).w, 0, kVs4, "R3,           0x00000045"},
        {"replicate channel", Eu(0x0CA4).dst(1).src0(2).f(12, 8, 6).w, 0, kVs4, "R2.2"},
        {"sample control bits", Eu(0x0F00).f(16, 8, 1).f(24, 8, 1).w, 0, kVs4, "0x00081000"},
        {"no row", Eu(0x1A55).f(62, 1, 1).w, 0, kVs4, "Error +"},
    };
    for (const Case& c : cases) {
        // The whole line goes into the failure message, since a missing substring alone wouldn't
        // show which field moved.
        std::string line = listEu(c.word, c.index, c.version);
        EXPECT_NE(line.find(c.expect), std::string::npos) << c.what << ": [" << line << "]";
    }
    // No predicate register: nothing printed, negate or not.
    EXPECT_EQ(listEu(Eu(0x1900).pred(0, true).w).substr(0, 14), "             B");
    EXPECT_EQ(listEu(Eu(0x1A55).w), "             Error" + std::string(20, ' '));   // padded to 38, no operands
}

TEST(ScmEuDisasm, ColumnsAndWholeLines) {
    // FMAD R1, R2, R3, R4: mnemonic at 13, destination at 38, sources at 52 and 66.
    Listed fmad(Eu(0x0000).dst(1).src0(2).src1(3).src2(4).pred(2, false).w);
    // Compared whole, so a change in padding or in a comma fails too. The last source has neither
    // a comma nor trailing blanks.
    EXPECT_EQ(fmad.text,
              "   (P2)      FMAD                     R1,           R2,           R3,           R4");
    EXPECT_EQ(fmad.at(13), "FMAD");
    EXPECT_EQ(fmad.at(38), "R1,");
    EXPECT_EQ(fmad.at(52), "R2,");
    EXPECT_EQ(fmad.at(66), "R3,");
    EXPECT_EQ(fmad.at(80), "R4");
    // No destination: the first source stands at 38 and the next at 52.
    Listed status(Eu(0x1809).src0(7).w);
    // The field is still padded to its full width of 14 although nothing follows, so the line ends
    // at column 52.
    EXPECT_EQ(status.text, "             GBCSTAT                  R7            ");
    // A text longer than the room is not cut; the next field follows it directly.
    Listed longName(Eu(0x0FD0).dst(1, 1).f(12, 4, 15).f(60, 2, 3).f(62, 2, 3).w);
    // The mnemonic with its suffixes takes 15 + 2 + 5 + 4 = 26 characters. From column 13 it
    // reaches column 39, one past the start of the destination, so P1 follows without a blank. The
    // three characters of the operand make up the 29 compared.
    EXPECT_EQ(longName.text.substr(13, 29), "SAMP_GTH4_SPO_C.4.xyzw + #P1,");
    // A branch lists its absolute target.
    EXPECT_EQ(listEu(Eu(0x1900).f(12, 16, 5).w, 100), "             B                        R0            Loc=105");
}

// One line for each row of the table, with an operand in every field: the
// mnemonic stands at column 13, and the plan of the row decides what follows.
TEST(ScmEuDisasm, EveryTableRowLists) {
    // Stops before the dummy row, which has no opcode of its own to print.
    for (u32 r = 0; r < SCM_EU_DUMMY_ROW; ++r) {
        const EU_DISASM_ENTRY_KRV& e = euDisAsmEntry[r];
        u32 op = e.opcodeWord & 0xFFFFu;
        // Eu keeps just 13 opcode bits, so a larger value would be cut and listed as some other
        // instruction.
        if (op > 0x1FFFu)
            continue;   // MIR-only opcodes (FAKEDEF, IADD_INDEX) have no EU form
        u64 w = Eu(op).dst(9).src0(1).src1(2).w;   // source 2 would be the low opcode byte
        Listed l(w);
        // When two rows share an opcode, the later one is never the row printed. The expected name
        // therefore comes from the row found, not from row r.
        u32 first = scmFindEuRow_krv(op);
        std::string name = l.at(13);
        // Only the start of the name is compared, because suffixes such as a compare condition or
        // a channel mask may follow the mnemonic directly.
        EXPECT_EQ(name.compare(0, strlen(euDisAsmEntry[first].mnemonic), euDisAsmEntry[first].mnemonic), 0)
            << e.mnemonic << ": [" << l.text << "]";
        // If the lookup lands on another row, that row must have the same low 16 bits. Anything
        // else would mean that a wider mask has captured an opcode with an exact row.
        EXPECT_EQ(first == r || euDisAsmEntry[first].opcodeWord == e.opcodeWord ||
                      (euDisAsmEntry[first].opcodeWord & 0xFFFFu) == op,
                  true)
            << e.mnemonic;
        // Odd opcodes from 0x1120 to 0x113F list a destination even if their row lacks the flag,
        // so the flag alone isn't enough.
        bool smWrite = op >= 0x1120u && op <= 0x113Fu && (op & 1u);
        bool hasDst = smWrite || (e.listFlags & SCM_LST_DST);
        // A later duplicate is listed with the plan of the earlier row, so its own flags say
        // nothing about the line and the layout checks are skipped.
        if (first == r) {
            // The destination, the first source or the immediate stands where the plan says.
            if (hasDst) {
                EXPECT_NE(l.at(38), "") << e.mnemonic << ": [" << l.text << "]";
            }
            if (!hasDst && !(e.listFlags & (SCM_LST_SRC0 | SCM_LST_IMMEDIATE | SCM_LST_SRC1 | SCM_LST_SRC1_FIELD |
                                            SCM_LST_BRANCH | SCM_LST_SRC2))) {
                // With no operand in the plan, the line may hold nothing beyond the padded
                // mnemonic, which ends at column 38.
                EXPECT_LE(l.text.size(), 38u) << e.mnemonic << ": [" << l.text << "]";
            }
        }
    }
}

TEST(ScmEuDisasm, CountersCountSlotsAndIssueGroups) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* info = kit.shader();
    // Starting values other than 0 show that the listing adds to the counters and doesn't reset
    // them.
    info->listedSlotCount = 5;
    info->listedGroupCount = 1;
    std::vector<u64> code = {
        Eu(0x0800).f(60, 2, 3).w,             // 4 slots, own group
        Eu(0x0801).f(62, 1, 1).f(63, 1, 1).w, // joined to the next: no slot; issued with it: no group
        Eu(0x0802).w,                         // 1 slot, closes the group
        Eu(0x0D00).w,                         // RCP: not counted, one group
        Eu(0x1A55).w,                         // Error: a group of its own
    };
    // One shared info and the program order matter here: the second word is closed by the third,
    // so both add up to one group.
    for (size_t i = 0; i < code.size(); ++i)
        Listed(code[i], (i32)i, kVs4, info);
    // The error word adds no slot, since the dummy row isn't counted. That leaves 4 from the
    // repeated FADD and 1 from the third word.
    EXPECT_EQ(info->listedSlotCount, 5u + 4u + 1u);
    EXPECT_EQ(info->listedGroupCount, 1u + 4u);
}

TEST(ScmEuDisasm, BoundedFormCutsAndTerminates) {
    u64 w = Eu(0x0000).dst(1).src0(2).src1(3).src2(4).w;
    std::string full = listEu(w);
    // The cuts fall at different places: size 1 holds just the terminator, 13 ends inside the
    // blanks before the mnemonic, and 40 and 60 end among the operands. Every size is shorter than
    // the full line, so each call must cut.
    for (size_t size : {size_t(1), size_t(2), size_t(13), size_t(40), size_t(60)}) {
        std::vector<char> buf(size + 8, '\x5A');
        size_t n = scmPrintEUinst_n_krv(nullptr, &w, buf.data(), size, 0, kVs4);
        // The result is the number of characters stored, without the terminator. It isn't the
        // length that the full line would have had, unlike snprintf.
        EXPECT_EQ(n, size - 1);
        EXPECT_EQ(std::string(buf.data()), full.substr(0, size - 1));
        for (size_t i = size; i < size + 8; ++i)
            EXPECT_EQ(buf[i], '\x5A') << size;
    }
    char one = 'x';
    EXPECT_EQ(scmPrintEUinst_n_krv(nullptr, &w, &one, 0, 0, kVs4), 0u);   // no room: nothing written
    EXPECT_EQ(one, 'x');
}

// ---------------------------------------------------------------------------
// MIR listing.
// ---------------------------------------------------------------------------
namespace {

// Keeps the text of one MIR instruction, with the same guard bytes behind the buffer as Listed.
// The shader must be given, as the tests rely on its version token for channel letters.
struct MirLine {
    char buf[SCM_LISTING_LINE_SIZE + 16];
    std::string text;
    MirLine(SCM_SHADER_INFO_KRV* info, MIR_INST_KRV* m, i32 showAlloc = 0) {
        memset(buf + SCM_LISTING_LINE_SIZE, 0xA5, 16);
        scmPrintMIRinst_krv(info, m, buf, 0, showAlloc);
        text = buf;
        for (size_t i = SCM_LISTING_LINE_SIZE; i < sizeof buf; ++i)
            EXPECT_EQ((unsigned char)buf[i], 0xA5u) << "canary overwritten";
    }
};

}  // namespace

TEST(ScmMirListing, InstructionsWithKindsAndAllocation) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* info = kit.shader();
    info->versionToken = kVs4;
    // The immediate is a placeholder operand: the next two lines turn it into V3 before anything
    // is printed.
    MIR_INST_KRV* add = kit.add(EU_OP_FADD, 40, {MirKit::reg(4, SCM_MIRMOD_NEG), MirKit::imm(7)});
    add->src[1].kind = SCM_MK_V;
    add->src[1].regNum = 3;
    // Slot 1 is printed before slot 0, so the line reads (P2)(!P1) although the slot numbers run
    // the other way.
    add->pred[1].valid = 1;
    add->pred[1].reg = 2;
    add->pred[0].valid = 1;
    add->pred[0].reg = 1;
    add->pred[0].negate = 1;
    EXPECT_EQ(MirLine(info, add).text, "   (P2)(!P1) FADD                     R40,          -R4,          V3            ");
    // Allocated registers appear in parentheses and only when showAlloc is set; the virtual
    // numbers stay in front, as in R40(12).
    add->dstAllocReg = 12;
    add->src[0].allocReg = 5;
    add->src[1].allocReg = 6;
    EXPECT_EQ(MirLine(info, add, 1).text,
              "   (P2)(!P1) FADD                     R40(12),      -R4(5),       V3(6)         ");
    // The guard slot alone when it is predicated.
    add->pred[3].valid = 1;
    // Slots 0 and 1 are still valid at this point, so the expected text shows that slot 3 replaces
    // them and isn't added to them.
    add->pred[3].reg = 7;
    EXPECT_NE(MirLine(info, add).text.find("   (P7)      FADD"), std::string::npos);

    MIR_INST_KRV* jump = kit.add(EU_OP_JUMP);
    // This flag changes the printed name from JUMP to JUMPR, and the location is the pool index of
    // the target instruction.
    jump->mirFlags |= SCM_MIRF_JUMP_TO_TARGET;
    jump->branchTarget = add;
    std::string jl = MirLine(info, jump).text;
    EXPECT_NE(jl.find("JUMPR"), std::string::npos) << jl;
    EXPECT_NE(jl.find("Loc=" + std::to_string(add->poolIndex)), std::string::npos) << jl;

    MIR_INST_KRV* b = kit.add(EU_OP_B);
    b->branchTarget = add;
    b->delaySlotCount = 2;
    EXPECT_NE(MirLine(info, b).text.find("Loc=" + std::to_string(add->poolIndex) + ", Delayed Slot=2"),
              std::string::npos);
    // Without a target instruction the block number is printed instead. The pointer has to be
    // cleared first, as it was set for the check above.
    b->branchTarget = nullptr;
    b->branchTargetBlock = 6;
    EXPECT_NE(MirLine(info, b).text.find("Loc=6, Delayed Slot=2"), std::string::npos);

    // A call without a routine says so.
    MIR_INST_KRV* bl = kit.add(EU_OP_BL);
    // No routine in this shader has interface 999, so the search finds nothing and the line must
    // still be completed.
    bl->targetInterface = 999;
    EXPECT_NE(MirLine(info, bl).text.find("Routine=none, Delayed Slot=0"), std::string::npos);
}

TEST(ScmMirListing, FieldsAndSuffixes) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* info = kit.shader();
    info->versionToken = kPs4;
    struct Case {
        const char* what;
        u32 op;
        // Lambdas without captures convert to plain function pointers, so a row can change any
        // field but can't use local variables of the test.
        void (*set)(MIR_INST_KRV*);
        // Traces of packed values: texWord 0xFF123456 keeps its low 25 bits and prints 0x01123456.
        // The constant number (2 << 14) | (5 << 2) | 3 is buffer 2, slot 5, channel 3, so c2[5].w.
        // The low byte 0x31 of a reduction gives u#=1 from the low nibble and mask=3 from the high
        // one.
        const char* expect;
    } cases[] = {
        {"loop counter reset", EU_OP_LPCMP, [](MIR_INST_KRV* m) { m->compareExt = 2; }, "LPCMP_NONE_Reset"},
        {"loop counter step", EU_OP_LPCMP, [](MIR_INST_KRV* m) { m->compareExt = 1; m->compareAux = 3; },
         "_Inc3"},
        {"sign and check", EU_OP_IADD, [](MIR_INST_KRV* m) { m->mirFlags |= SCM_MIRF_SIGNED | SCM_MIRF_CHECK; },
         "IADD_Sign_Chk"},
        {"sample mask in a pixel shader", EU_OP_SAMP, [](MIR_INST_KRV* m) { m->dstWriteMask = 9; }, "SAMP.ra"},
        {"sample control", EU_OP_SAMP, [](MIR_INST_KRV* m) { m->texWord = 0xFF123456u; }, "0x01123456"},
        {"joined", EU_OP_FMUL, [](MIR_INST_KRV* m) { m->mirFlags |= SCM_MIRF_GROUP_JOINED | SCM_MIRF_GROUP_END; },
         "FMUL + #"},
        {"crf destination", EU_OP_FMOV,
         [](MIR_INST_KRV* m) { m->mirFlags |= SCM_MIRF(17) | SCM_MIRF(19); m->dstReg = 6; }, "CRF.b"},
        {"indexed float", EU_OP_FMOV, [](MIR_INST_KRV* m) { m->mirFlags |= SCM_MIRF(17); }, "FMOV_??_idx"},
        {"indexed, not float", EU_OP_FCMP, [](MIR_INST_KRV* m) { m->mirFlags |= SCM_MIRF(17); }, "FCMP_NONE_idx"},
        {"constant slot", EU_OP_FMOV,
         [](MIR_INST_KRV* m) { m->src[0].kind = 14; m->src[0].regNum = (2u << 14) | (5u << 2) | 3u; },
         "c2[5].w"},
        {"x# source", EU_OP_FMOV, [](MIR_INST_KRV* m) { m->src[0].indexReg = 3; m->src[0].indexOffset = 9; },
         " X3 9,"},
        {"no replication", EU_OP_FMOV, [](MIR_INST_KRV* m) { m->src[0].chanBits = SCM_CHAN_BROADCAST; }, "_noRep"},
        {"reduction", EU_OP_GM_REDUI,
         [](MIR_INST_KRV* m) { m->mirFlags |= 2ull << 52; m->mirFlags2 = (m->mirFlags2 & ~0xFFu) | 0x31u; },
         "u#=1, mask=3, redu=max"},
        {"emit io", EU_OP_EMIT_IO,
         [](MIR_INST_KRV* m) { m->src[1].kind = 3; m->src[1].regNum = (2u << 6) | 5u; m->src[2].regNum = 8; },
         "O[R8].xz"},
        {"interpolation", EU_OP_INTP_LINEAR, [](MIR_INST_KRV* m) { m->mirFlags2 |= 2u << 28; }, "startChannel = 2"},
        {"loop counter source", EU_OP_FMOV, [](MIR_INST_KRV* m) { m->src[0].kind = 33; m->src[0].regNum = 2; },
         "LPC2"},
        {"unknown kind prints nothing", EU_OP_FMOV, [](MIR_INST_KRV* m) { m->src[0].kind = 25; }, "R5,          "},
    };
    for (const Case& c : cases) {
        // A fresh instruction for each row keeps the flags of one case out of the next; set runs
        // on it before printing.
        MIR_INST_KRV* m = kit.add(c.op, 5, {MirKit::reg(1), MirKit::reg(2), MirKit::reg(3)});
        c.set(m);
        std::string line = MirLine(info, m).text;
        EXPECT_NE(line.find(c.expect), std::string::npos) << c.what << ": [" << line << "]";
    }
}

// ---------------------------------------------------------------------------
// Phi line.
// ---------------------------------------------------------------------------
TEST(ScmMirListing, PhiFunctionListsAtMostNineOperands) {
    std::vector<tagPHI_OPERAND_KRV> ops(11);
    for (size_t i = 0; i < ops.size(); ++i) {
        memset(&ops[i], 0, sizeof ops[i]);
        ops[i].src.kind = 0;
        // Operand i is register 10 + i with version i + 1, so a printed pair such as R19(10) tells
        // which operand it came from.
        ops[i].src.regNum = 10 + (u32)i;
        ops[i].src.ssaVersion[2] = (u16)(i + 1);
        ops[i].src.ssaFlags = i == 1 ? 0u : SCM_SSAF_HAS_DEF(2);   // operand 1 has no definition
        ops[i].next = i + 1 < ops.size() ? &ops[i + 1] : nullptr;
    }
    tagPHI_FUNCTION_KRV phi{};
    phi.regNum = 7;
    phi.regKind = 0;
    // A one-bit mask, not an index: 4 is bit 2, which is why version 2 is filled in for the result
    // and for the operands.
    phi.chanBit = 4;   // list 2
    phi.version[2] = 3;
    phi.operands = ops.data();
    char buf[SCM_LISTING_LINE_SIZE + 16];
    memset(buf + SCM_LISTING_LINE_SIZE, 0xA5, 16);
    // The phi line is appended, so the buffer must already hold a terminated string. The block
    // label then takes part in the padding up to column 13.
    strcpy(buf, "B2:");
    scmPrintPhiFunction_krv(&phi, buf);
    std::string t = buf;
    EXPECT_EQ(t.substr(0, 4), "B2: ");
    EXPECT_EQ(t.substr(13, 12), "phi-function");
    EXPECT_EQ(t.substr(38, 6), "R7(3) ");
    EXPECT_EQ(t.substr(52, 6), "R10(1)");
    // Columns follow the number of operands printed, so the third operand takes the second place
    // and a skipped one leaves no gap.
    EXPECT_EQ(t.substr(66, 6), "R12(3)");   // operand 1 is skipped
    // With R11 left out, the nine places go to R10 and R12 to R19.
    EXPECT_NE(t.find("R19(10)"), std::string::npos);   // the ninth listed
    EXPECT_EQ(t.find("R20("), std::string::npos);      // the tenth not
    for (size_t i = SCM_LISTING_LINE_SIZE; i < sizeof buf; ++i)
        EXPECT_EQ((unsigned char)buf[i], 0xA5u);
    // A circular list without a present operand ends.
    ops[0].src.ssaFlags = 0;
    // The operand links to itself and has no definition, so nothing is ever printed that could
    // reach the limit of nine. The walk itself must be bounded, or this call would never return.
    ops[0].next = &ops[0];
    char small[64] = "";
    scmPrintPhiFunction_n_krv(&phi, small, sizeof small);
    EXPECT_EQ(std::string(small).substr(38), "R7(3)         ");
}

TEST(ScmListingPieces, PlainPiecesAppend) {
    // These functions append to the string and take no size, so the caller has to provide a
    // terminated buffer with enough room.
    char buf[SCM_LISTING_LINE_SIZE] = "x";
    OutputPredicate_krv(1, 3, buf);
    // Pads to an absolute column: x and the predicate take 6 characters, so 7 blanks are added.
    PadString(buf, 13);
    EXPECT_EQ(OutputOpcode_krv(0x0806, 5, 0, 1, 1, 1, buf, 0, 0, 0, 0), 11u);
    EXPECT_EQ(std::string(buf), "x(!P3)       FCMP_NE.2_idx_lk");
    // Starts a new text, since the next calls would otherwise append to the opcode.
    buf[0] = '\0';
    u32 alloc = 4;
    // The scale is a power of two, so 3 prints _x8. The allocated register isn't shown because its
    // switch is off here, while the source below shows it as (4).
    OutputDest_krv(EU_OP_FMOV, 20, 34, 8, &alloc, 0, 3, buf, kVs4, 1, 0);
    OutputSrc_krv(1, EU_OP_FADD, 2, 0, 0, 6, &alloc, 0, 3, 0, kVs4, buf, 1, 0, 1, 1, 1, 0, 0);
    // The operands touch because neither function pads; columns arise only when PadString is
    // called between them.
    EXPECT_EQ(std::string(buf), "R_ILPC8_x8,|R6(4)+3|,");
    buf[0] = '\0';
    OutputOpcode_krv(0x1A55, 0, 0, 0, 0, 0, buf, 0, 0, 0, 0);
    EXPECT_EQ(std::string(buf), "Error");
}
