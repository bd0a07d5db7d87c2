// Register images of both VPP generations: the generated field tables, the
// id- and name-based functions and the inline field accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Korvel/Include/Chip/VPP_global_registers_helper_trb1.h"
#include "Korvel/Include/Chip/VPP_global_registers_helper_trb2.h"

namespace {

// Gives the typed tests one set of static names for this generation. A test written against
// G::write, G::read and G::find then runs unchanged on both generations. Values pass through int,
// so a full 32-bit pattern arrives as a negative number and must keep all its bits.
struct Trb2 {
    using Image = _Vpp_Global_regs_TRB2;
    static constexpr unsigned kRegs = 262;
    // Valid ids are 0 to 608, so kFields itself is the first id that must be refused.
    static constexpr unsigned kFields = 609;
    static const VPP_FIELD_INFO* table() { return g_VppFieldInfo_TRB2; }
    static int write(Image* r, int id, int index, int v) { return Vpp_Global_write_reg_TRB2(r, id, index, v); }
    static unsigned read(const Image* r, int id, int index) { return Vpp_Global_read_reg_TRB2(r, id, index); }
    static const char* name(int id) { return Vpp_Global_get_reg_name_TRB2(id); }
    static int find(const char* n) { return Vpp_Global_get_reg_index_TRB2(n); }
    static const VPP_FIELD_INFO* info(int id) { return Vpp_Global_get_field_info_TRB2(id); }
};

// Same names as in Trb2, bound to the TRB1 functions. The element index is passed on here even
// though no field of this generation has more than one element.
struct Trb1 {
    using Image = _Vpp_Global_regs_TRB1;
    static constexpr unsigned kRegs = 63;
    static constexpr unsigned kFields = 270;
    static const VPP_FIELD_INFO* table() { return g_VppFieldInfo_TRB1; }
    static int write(Image* r, int id, int index, int v) { return Vpp_Global_write_reg_TRB1(r, id, index, v); }
    static unsigned read(const Image* r, int id, int index) { return Vpp_Global_read_reg_TRB1(r, id, index); }
    static const char* name(int id) { return Vpp_Global_get_reg_name_TRB1(id); }
    static int find(const char* n) { return Vpp_Global_get_reg_index_TRB1(n); }
    static const VPP_FIELD_INFO* info(int id) { return Vpp_Global_get_field_info_TRB1(id); }
};

// Mask of the lowest width bits: ones(3) is 7 and ones(11) is 0x7FF. Width 32 is taken apart
// because shifting a 32-bit value by 32 is undefined in C++.
uint32_t ones(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

// Fills the whole image from a seed. The standard fixes the output of mt19937, so a seed gives the
// same image on every run and a failure can be repeated.
template <typename G>
void fillRandom(typename G::Image* r, uint32_t seed) {
    std::mt19937 rng(seed);
    for (unsigned i = 0; i < G::kRegs; ++i) r->reg[i] = rng();
}

// The fixture holds no state. It exists so that every TYPED_TEST below is built once for Trb2 and
// once for Trb1.
template <typename G>
class VppRegsTable : public ::testing::Test {};
using Generations = ::testing::Types<Trb2, Trb1>;
TYPED_TEST_SUITE(VppRegsTable, Generations);

// Every bit of every register belongs to exactly one place of one field.
TYPED_TEST(VppRegsTable, PlacesCoverEveryRegisterBitOnce) {
    using G = TypeParam;
    // One slot per image bit at register * 32 + bit, where -1 means unclaimed. Register 20 bit 28,
    // for example, is slot 668.
    std::vector<int> owner(G::kRegs * 32, -1);
    for (unsigned id = 0; id < G::kFields; ++id) {
        const VPP_FIELD_INFO& f = G::table()[id];
        // The counts are asserted rather than expected because the loops below index Piece with
        // them.
        ASSERT_GE(f.ElementCount, 1u);
        ASSERT_GE(f.PieceCount, 1u);
        ASSERT_LE(f.PieceCount, 2u);
        for (unsigned e = 0; e < f.ElementCount; ++e) {
            for (unsigned p = 0; p < f.PieceCount; ++p) {
                const VPP_FIELD_PIECE& pc = f.Piece[p];
                // These two bounds must hold before owner is indexed. A piece that ran past bit 31
                // or past the last register would otherwise claim a neighbour's slot or write
                // outside the vector.
                ASSERT_LE(pc.Lsb + pc.Width, 32u) << f.Name;
                ASSERT_LT(pc.Reg + e, G::kRegs) << f.Name;
                for (unsigned b = pc.Lsb; b < pc.Lsb + pc.Width; ++b) {
                    // Element e of an array field lies e registers after the piece's first
                    // register, at the same bit positions.
                    int& o = owner[(pc.Reg + e) * 32 + b];
                    EXPECT_EQ(o, -1) << "register " << pc.Reg + e << " bit " << b << " in " << f.Name
                                     << " and id " << o;
                    // The slot is claimed even after a mismatch, so a further overlap on the same
                    // bit reports the latest id.
                    o = (int)id;
                }
            }
        }
    }
    // The loop above finds overlaps and this one finds gaps. Reserved bits need a field of their
    // own, or they show up here.
    for (unsigned i = 0; i < owner.size(); ++i)
        EXPECT_NE(owner[i], -1) << "register " << i / 32 << " bit " << i % 32 << " has no field";
}

// Ids run in the order of each field's lowest image bit; names are unique and
// the id/name lookups are inverse to each other.
TYPED_TEST(VppRegsTable, IdsFollowBitOrderAndNamesRoundTrip) {
    using G = TypeParam;
    unsigned prev = 0;
    for (unsigned id = 0; id < G::kFields; ++id) {
        const VPP_FIELD_INFO& f = G::table()[id];
        // The minimum over the pieces is used because the low value bits need not lie in the lower
        // register. TRB1 field 139 keeps its low ten bits in register 33 and its high ten in
        // register 32.
        unsigned low = UINT_MAX;
        for (unsigned p = 0; p < f.PieceCount; ++p)
            low = std::min(low, (unsigned)f.Piece[p].Reg * 32u + f.Piece[p].Lsb);
        // Field 0 starts at image bit 0, which equals the initial prev, so the strict comparison
        // would fail for it.
        if (id > 0) {
            EXPECT_GT(low, prev) << f.Name;
        }
        prev = low;
        ASSERT_NE(G::name((int)id), nullptr);
        EXPECT_STREQ(G::name((int)id), f.Name);
        // If two fields shared a name, the lookup could return just one of their ids, so this line
        // also proves that the names are unique.
        EXPECT_EQ(G::find(f.Name), (int)id) << f.Name;
        // The pointers are compared, not the contents: the lookup must return the table's own row.
        EXPECT_EQ(G::info((int)id), &f);
    }
    // Both edges of the id range are tried: the first id past the end, then negative ids down to
    // INT_MIN.
    EXPECT_EQ(G::name((int)G::kFields), nullptr);
    EXPECT_EQ(G::name(-1), nullptr);
    EXPECT_EQ(G::info((int)G::kFields), nullptr);
    EXPECT_EQ(G::info(INT_MIN), nullptr);
}

// All ones written by id into a zeroed image sets exactly the field's bits
// (every element for an array field, one at a time) and reads back
// 2^width - 1; together the fields set every bit of the image once.
TYPED_TEST(VppRegsTable, AllOnesRoundTripPerFieldId) {
    using G = TypeParam;
    // Collects the bits set by the fields handled so far, across all ids and elements.
    typename G::Image seen{};
    for (unsigned id = 0; id < G::kFields; ++id) {
        const VPP_FIELD_INFO& f = G::table()[id];
        for (unsigned e = 0; e < f.ElementCount; ++e) {
            typename G::Image img{};
            // The value -1 has all 32 bits set, so a field narrower than that also shows whether
            // the surplus bits are dropped.
            ASSERT_EQ(G::write(&img, (int)id, (int)e, -1), 1) << f.Name;
            EXPECT_EQ(G::read(&img, (int)id, (int)e), ones(f.Width)) << f.Name << "[" << e << "]";
            // The expected image is built from the table's pieces alone, without the write
            // function. With every value bit set, a piece's ValueShift makes no difference and
            // each piece is simply filled.
            typename G::Image expect{};
            for (unsigned p = 0; p < f.PieceCount; ++p)
                expect.reg[f.Piece[p].Reg + e] |= ones(f.Piece[p].Width) << f.Piece[p].Lsb;
            for (unsigned r = 0; r < G::kRegs; ++r) {
                ASSERT_EQ(img.reg[r], expect.reg[r]) << f.Name << "[" << e << "] register " << r;
                // The overlap check has to come before the bits are merged into seen, or every
                // field would collide with itself.
                EXPECT_EQ(seen.reg[r] & img.reg[r], 0u) << f.Name << " overlaps register " << r;
                seen.reg[r] |= img.reg[r];
            }
        }
    }
    // With no overlaps found above, all ones here means that every bit was set exactly once.
    for (unsigned r = 0; r < G::kRegs; ++r) EXPECT_EQ(seen.reg[r], 0xFFFFFFFFu) << "register " << r;
}

// A zeroed image reads 0 everywhere; a write keeps every other bit of a
// randomly filled image and drops value bits above the width.
TYPED_TEST(VppRegsTable, WriteTouchesOnlyItsFieldAndMasksValue) {
    using G = TypeParam;
    typename G::Image zero{};
    for (unsigned id = 0; id < G::kFields; ++id) EXPECT_EQ(G::read(&zero, (int)id, 0), 0u);
    std::mt19937 rng(7);
    for (unsigned id = 0; id < G::kFields; ++id) {
        const VPP_FIELD_INFO& f = G::table()[id];
        typename G::Image before, img;
        // Each id gets its own seed and so its own background, which holds both set and clear bits
        // around the field.
        fillRandom<G>(&before, id + 1);
        // The last element is the one whose register is furthest from the piece's Reg. For a
        // single field this is 0.
        const unsigned e = f.ElementCount - 1;
        std::memcpy(&img, &before, sizeof img);
        // The value is a full 32-bit random number, so it usually has bits above the field's width
        // that must not leak into neighbours.
        const uint32_t v = rng();
        ASSERT_EQ(G::write(&img, (int)id, (int)e, (int)v), 1);
        EXPECT_EQ(G::read(&img, (int)id, (int)e), v & ones(f.Width)) << f.Name;
        // Restore the field's old value: the image is back to what it was,
        // except where a second copy of the value differed from the first.
        bool mirrored = f.PieceCount == 2 && f.Piece[0].ValueShift == f.Piece[1].ValueShift;
        if (!mirrored) {
            // Writing the old value back must make the whole image equal again, which proves that
            // the first write changed nothing outside the field. A mirrored field is left out: its
            // random copies differ, the read ORs them, and writing that result back cannot restore
            // both.
            ASSERT_EQ(G::write(&img, (int)id, (int)e, (int)G::read(&before, (int)id, (int)e)), 1);
            EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0) << f.Name;
        }
    }
}

// Ids out of range, elements out of range and a null image are refused
// without writing.
TYPED_TEST(VppRegsTable, RefusesBadIdsAndIndices) {
    using G = TypeParam;
    typename G::Image before, img;
    fillRandom<G>(&before, 99);
    std::memcpy(&img, &before, sizeof img);
    // Reads with a bad id print a message. Capturing it keeps the test log clear and lets the test
    // check below that something was printed.
    testing::internal::CaptureStdout();
    for (int id : {(int)G::kFields, (int)G::kFields + 1, -1, INT_MIN, INT_MAX})
        EXPECT_EQ(G::write(&img, id, 0, 1), 0) << id;
    EXPECT_EQ(G::read(&img, (int)G::kFields, 0), 0u);
    EXPECT_EQ(G::read(&img, -1, 0), 0u);
    // Id 0 is valid, so the null image alone must cause these two refusals.
    EXPECT_EQ(G::write(nullptr, 0, 0, 1), 0);
    EXPECT_EQ(G::read(nullptr, 0, 0), 0u);
    // The capture has to be ended before another can start, since googletest allows one stdout
    // capture at a time.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
    EXPECT_FALSE(out.empty());  // the bad read ids are reported
    // A single field ignores the element index.
    typename G::Image z{};
    EXPECT_EQ(G::write(&z, 1, 5, 7), 1);
    // Field 1 occupies bits 1 to 3 of register 0 in both generations, so 7 is stored as 0x0E there
    // and index 5 does not move it to another register.
    EXPECT_EQ(z.reg[0], 7u << 1);
    EXPECT_EQ(G::read(&z, 1, 9), 7u);
}

// Name lookups compare whole strings, case-sensitively; unknown names and
// null give -1.
TYPED_TEST(VppRegsTable, NameLookupIsExact) {
    using G = TypeParam;
    EXPECT_EQ(G::find("gb_src_range_map_y_en"), 0);
    // This name is a prefix of the name of field 0. A lookup that compared only the first
    // characters would return 0 here instead of 1.
    EXPECT_EQ(G::find("gb_src_range_map_y"), 1);
    // The TRB2 lookup prints a message for an unknown name while the TRB1 lookup stays silent.
    // This test runs for both, so the output is captured and dropped.
    testing::internal::CaptureStdout();
    EXPECT_EQ(G::find("GB_SRC_RANGE_MAP_Y"), -1);
    EXPECT_EQ(G::find("gb_src_range_map"), -1);
    EXPECT_EQ(G::find("gb_src_range_map_y "), -1);
    EXPECT_EQ(G::find(""), -1);
    EXPECT_EQ(G::find(nullptr), -1);
    testing::internal::GetCapturedStdout();
    // Override records hold names of up to 67 characters; the catalogues'
    // longest name has 32.
    size_t longest = 0;
    for (unsigned id = 0; id < G::kFields; ++id) longest = std::max(longest, std::strlen(G::name((int)id)));
    EXPECT_LE(longest, 32u);
}

// ---- TRB2 specifics ----

TEST(VppRegsTrb2, ImageLayout) {
    // 262 registers of 4 bytes give 1048, so the structure must have no padding and no further
    // members.
    EXPECT_EQ(sizeof(_Vpp_Global_regs_TRB2), 1048u);
    EXPECT_EQ(VPP_TRB2_FIELD_COUNT, 609);
    EXPECT_STREQ(Vpp_Global_get_reg_name_TRB2(608), "reserved_hdr_ylut1a");
    // Width counts value bits, so a value stored twice would make this sum fall short. Here it
    // reaches the full 8384 bits, so no TRB2 field is mirrored.
    unsigned bits = 0;
    for (unsigned id = 0; id < 609; ++id)
        bits += g_VppFieldInfo_TRB2[id].Width * g_VppFieldInfo_TRB2[id].ElementCount;
    EXPECT_EQ(bits, 262u * 32u);
}

TEST(VppRegsTrb2, RangeMapFieldTakesOnlyItsBits) {
    _Vpp_Global_regs_TRB2 r{};
    // All 32 value bits are set but the field is three bits wide. Just 7 << 1 may arrive, leaving
    // bit 0, which belongs to field 0, clear.
    EXPECT_EQ(Vpp_Global_write_reg_TRB2(&r, 1, 0, (int)0xFFFFFFFF), 1);
    EXPECT_EQ(r.reg[0], 0x0000000Eu);
    EXPECT_EQ(Vpp_Global_read_reg_TRB2(&r, 1, 0), 7u);
}

TEST(VppRegsTrb2, SplitSliceWidthFirst) {
    _Vpp_Global_regs_TRB2 r{};
    // The 14-bit value is cut after its low four bits. 0x2ABC puts 0xC into bits 28 to 31 of
    // register 20 and the remaining 0x2AB into register 21 from bit 18.
    EXPECT_EQ(Vpp_Global_write_reg_TRB2(&r, TRB2_FID_gb_slice_width_1st, 0, 0x2ABC), 1);
    EXPECT_EQ(TRB2_FID_gb_slice_width_1st, 80);
    EXPECT_EQ(r.reg[20], 0xCu << 28);
    EXPECT_EQ(r.reg[21], 0x2ABu << 18);
    EXPECT_EQ(Vpp_Global_read_reg_TRB2(&r, 80, 0), 0x2ABCu);
    // the inline accessors agree
    _Vpp_Global_regs_TRB2 s{};
    // The inline setter starts from its own zeroed image, so comparing whole images also catches a
    // bit set in the wrong register.
    Trb2Set_gb_slice_width_1st(&s, 0x2ABC);
    EXPECT_EQ(std::memcmp(&r, &s, sizeof r), 0);
    EXPECT_EQ(Trb2Get_gb_slice_width_1st(&s), 0x2ABCu);
}

// These 11-bit fields keep value bits 0 to 4 in one register and bits 5 to 10 in the next, both
// starting at bit 22.
TEST(VppRegsTrb2, SplitSaturationIncrements) {
    struct Case { int id; unsigned lowReg; };
    for (Case c : {Case{470, 224}, Case{477, 226}, Case{484, 228}}) {
        _Vpp_Global_regs_TRB2 r{};
        r.reg[c.lowReg] = 0xF8000000u;      // the reserved bits above the low piece
        r.reg[c.lowReg + 1] = 0xF0000000u;  // and above the high piece
        EXPECT_EQ(Vpp_Global_write_reg_TRB2(&r, c.id, 0, 0x7FF), 1);
        EXPECT_EQ(r.reg[c.lowReg], 0xF8000000u | (0x1Fu << 22)) << c.id;
        EXPECT_EQ(r.reg[c.lowReg + 1], 0xF0000000u | (0x3Fu << 22)) << c.id;
        // Writing over all ones shows that old bits are cleared and not just ORed. 0x421 splits
        // into 0x01 for the low piece and 0x421 >> 5 = 0x21 for the high piece.
        EXPECT_EQ(Vpp_Global_write_reg_TRB2(&r, c.id, 0, 0x421), 1);  // bits 0, 5, 10
        EXPECT_EQ((r.reg[c.lowReg] >> 22) & 0x1F, 0x01u);
        EXPECT_EQ((r.reg[c.lowReg + 1] >> 22) & 0x3F, 0x21u);
        EXPECT_EQ(Vpp_Global_read_reg_TRB2(&r, c.id, 0), 0x421u);
    }
    EXPECT_EQ(TRB2_FID_gb_sadj_inc14, 470);
    EXPECT_EQ(TRB2_FID_gb_sadj_inc13, 477);
    EXPECT_EQ(TRB2_FID_gb_sadj_inc12, 484);
}

TEST(VppRegsTrb2, ArrayFields) {
    struct Case { int id; unsigned first; unsigned count; unsigned lsb; };
    // Each row gives id, first register, element count and lowest bit. Several arrays share
    // registers side by side: 393, 394 and 395 start at bits 0, 11 and 22 of registers 98 to 138.
    const Case cases[] = {{393, 98, 41, 0},   {394, 98, 41, 11},  {395, 98, 41, 22},
                          {403, 141, 16, 0},  {404, 141, 16, 16}, {405, 157, 16, 0},
                          {408, 157, 16, 30}, {413, 174, 16, 0},  {414, 174, 16, 16},
                          {425, 194, 16, 0},  {426, 194, 16, 16}};
    for (const Case& c : cases) {
        const VPP_FIELD_INFO* f = Vpp_Global_get_field_info_TRB2(c.id);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->ElementCount, c.count) << f->Name;
        EXPECT_EQ(f->Piece[0].Reg, c.first) << f->Name;
        EXPECT_EQ(f->Piece[0].Lsb, c.lsb) << f->Name;
        // last element lands in the last register of the range
        _Vpp_Global_regs_TRB2 r{};
        // Writing 1 sets a single bit, so the register's value shows both the right element and
        // the right lowest bit. For id 393 the last element is 40, in register 98 + 40 = 138.
        EXPECT_EQ(Vpp_Global_write_reg_TRB2(&r, c.id, (int)c.count - 1, 1), 1);
        EXPECT_EQ(r.reg[c.first + c.count - 1], 1u << c.lsb) << f->Name;
        // one past the end, and a negative index, are refused
        _Vpp_Global_regs_TRB2 before = r;
        testing::internal::CaptureStdout();
        // An index equal to the count would fall in the register after the range, which belongs to
        // other fields. The comparison with before covers the whole image and would show such a
        // write.
        EXPECT_EQ(Vpp_Global_write_reg_TRB2(&r, c.id, (int)c.count, 1), 0);
        EXPECT_EQ(Vpp_Global_write_reg_TRB2(&r, c.id, -1, 1), 0);
        EXPECT_EQ(Vpp_Global_read_reg_TRB2(&r, c.id, (int)c.count), 0u);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(":VPP:e:"), std::string::npos);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    }
    _Vpp_Global_regs_TRB2 r{};
    // The field is 11 bits wide, so all ones shrink to 0x7FF. Register 138 also holds parts of
    // fields 394 and 395, which must stay clear.
    EXPECT_EQ(Vpp_Global_write_reg_TRB2(&r, 393, 40, (int)0xFFFFFFFF), 1);
    EXPECT_EQ(r.reg[138], 0x7FFu);
    EXPECT_EQ(Vpp_Global_write_reg_TRB2(&r, 393, 0, 0x7FF), 1);
    EXPECT_EQ(r.reg[98], 0x7FFu);
    // the inline element accessors refuse out-of-range elements too
    _Vpp_Global_regs_TRB2 before = r;
    Trb2Set_gb_cmlut0(&r, 41, 1);
    Trb2Set_gb_dg_tbl_1(&r, 16, 1);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    EXPECT_EQ(Trb2Get_gb_cmlut0(&r, 41), 0u);
    // Element 40 still reads its stored value, so the 0 from element 41 comes from the bounds
    // check and not from an empty table.
    EXPECT_EQ(Trb2Get_gb_cmlut0(&r, 40), 0x7FFu);
}

TEST(VppRegsTrb2, WholeRegisterField) {
    _Vpp_Global_regs_TRB2 r{};
    // Width 32 is the edge case for mask building, because a plain 1 << width would be undefined
    // there.
    EXPECT_EQ(Vpp_Global_write_reg_TRB2(&r, 207, 0, (int)0xFFFFFFFF), 1);
    EXPECT_EQ(r.reg[57], 0xFFFFFFFFu);
    EXPECT_EQ(Vpp_Global_read_reg_TRB2(&r, 207, 0), 0xFFFFFFFFu);
}

TEST(VppRegsTrb2, UnknownIdAndNameMessages) {
    _Vpp_Global_regs_TRB2 r{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(Vpp_Global_read_reg_TRB2(&r, 609, 0), 0u);
    EXPECT_EQ(Vpp_Global_get_reg_index_TRB2("gb_csc_off_0"), -1);  // a TRB1-only name
    std::string out = testing::internal::GetCapturedStdout();
    // The text is compared in full and in call order. An unknown id and an unknown name use the
    // same sentence, with the number or the name filled in.
    EXPECT_EQ(out,
              "Error! There is no register named as 609, please check vector setting!\n"
              "Error! There is no register named as gb_csc_off_0, please check vector setting!\n");
}

// Inline accessors and the id-based functions address the same bits, for
// every field.
template <typename Image>
struct ScalarAccessor {
    void (*set)(Image*, uint32_t);
    uint32_t (*get)(const Image*);
    // The id comes from the field list and fid from the TRB2_FID or TRB1_FID constant. They are
    // kept apart so that the tests can require them to be equal.
    int id;
    int fid;
    const char* name;
};
// The array form differs in that set and get take the element index before the value, and count
// carries the length stated in the field list.
template <typename Image>
struct ArrayAccessor {
    void (*set)(Image*, unsigned, uint32_t);
    uint32_t (*get)(const Image*, unsigned);
    int id;
    unsigned count;
    int fid;
    const char* name;
};

// Each macro turns one entry of a field list into a table row. Token pasting builds the accessor
// and constant names from the field name, so a missing accessor already fails to compile. The
// trailing comma separates the rows.
#define TRB2_SCALAR(name, id) {&Trb2Set_##name, &Trb2Get_##name, id, TRB2_FID_##name, #name},
#define TRB2_ARRAY(name, id, count) {&Trb2Set_##name, &Trb2Get_##name, id, count, TRB2_FID_##name, #name},
#define TRB1_SCALAR(name, id) {&Trb1Set_##name, &Trb1Get_##name, id, TRB1_FID_##name, #name},
const ScalarAccessor<_Vpp_Global_regs_TRB2> kTrb2Scalars[] = {VPP_TRB2_SCALAR_FIELDS(TRB2_SCALAR)};
const ArrayAccessor<_Vpp_Global_regs_TRB2> kTrb2Arrays[] = {VPP_TRB2_ARRAY_FIELDS(TRB2_ARRAY)};
// TRB1 needs no array table because all its fields have one element, which ImageLayout checks.
const ScalarAccessor<_Vpp_Global_regs_TRB1> kTrb1Scalars[] = {VPP_TRB1_SCALAR_FIELDS(TRB1_SCALAR)};
#undef TRB2_SCALAR
#undef TRB2_ARRAY
#undef TRB1_SCALAR

template <typename G>
void checkScalarAccessors(const ScalarAccessor<typename G::Image>* acc, size_t n, uint32_t seed) {
    // A field count of 609 identifies TRB2, whose 13 array fields are checked separately. The
    // scalar list must therefore have 596 rows there and all 270 for TRB1.
    EXPECT_EQ(n + (G::kFields == 609 ? 13u : 0u), G::kFields);
    std::mt19937 rng(seed);
    for (size_t k = 0; k < n; ++k) {
        const auto& x = acc[k];
        EXPECT_EQ(x.fid, x.id) << x.name;
        EXPECT_STREQ(G::name(x.id), x.name);
        typename G::Image a, b;
        fillRandom<G>(&a, (uint32_t)x.id + seed);
        // Both images start out equal. One is changed through the inline setter and the other by
        // id, so any difference in position or masking shows in the comparison.
        b = a;
        // The value is not cut to the field's width, so both paths have to drop the same surplus
        // bits.
        uint32_t v = rng();
        x.set(&a, v);
        G::write(&b, x.id, 0, (int)v);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x.name;
        EXPECT_EQ(x.get(&a), G::read(&a, x.id, 0)) << x.name;
    }
}

TEST(VppRegsTrb2, InlineAccessorsMatchIdFunctions) {
    checkScalarAccessors<Trb2>(kTrb2Scalars, sizeof kTrb2Scalars / sizeof kTrb2Scalars[0], 11);
    ASSERT_EQ(sizeof kTrb2Arrays / sizeof kTrb2Arrays[0], 13u);
    std::mt19937 rng(12);
    for (const auto& x : kTrb2Arrays) {
        EXPECT_EQ(x.fid, x.id) << x.name;
        EXPECT_EQ(Vpp_Global_get_field_info_TRB2(x.id)->ElementCount, x.count) << x.name;
        for (unsigned e = 0; e < x.count; ++e) {
            _Vpp_Global_regs_TRB2 a, b;
            // Multiplying the id by 64 leaves room for the element number, so arrays of up to 64
            // elements get a different seed for each id and element.
            fillRandom<Trb2>(&a, (uint32_t)x.id * 64 + e);
            b = a;
            uint32_t v = rng();
            x.set(&a, e, v);
            Vpp_Global_write_reg_TRB2(&b, x.id, (int)e, (int)v);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x.name << "[" << e << "]";
            EXPECT_EQ(x.get(&a, e), Vpp_Global_read_reg_TRB2(&a, x.id, (int)e)) << x.name;
        }
    }
}

// ---- TRB1 specifics ----

TEST(VppRegsTrb1, ImageLayout) {
    EXPECT_EQ(sizeof(_Vpp_Global_regs_TRB1), 252u);
    EXPECT_EQ(VPP_TRB1_FIELD_COUNT, 270);
    unsigned bits = 0;
    for (unsigned id = 0; id < 270; ++id) {
        EXPECT_EQ(g_VppFieldInfo_TRB1[id].ElementCount, 1u);
        // Field 21 is eight bits wide but occupies 8 + 6 = 14 image bits. Adding widths counts it
        // once, which gives 2016 - 6 = 2010.
        bits += g_VppFieldInfo_TRB1[id].Width;
    }
    // every bit once, except the 6 bits of register 7 that repeat field 21
    EXPECT_EQ(bits, 63u * 32u - 6u);
    for (int id = 266; id <= 269; ++id) {
        _Vpp_Global_regs_TRB1 r{};
        EXPECT_EQ(Vpp_Global_write_reg_TRB1(&r, id, (int)0xFFFFFFFF), 1);
        // Ids 266 to 269 map one to one onto registers 59 to 62 and fill them completely.
        EXPECT_EQ(r.reg[59 + (id - 266)], 0xFFFFFFFFu);
        EXPECT_EQ(Vpp_Global_read_reg_TRB1(&r, id), 0xFFFFFFFFu);
    }
    EXPECT_EQ(TRB1_FID_gb_fixcolor_value, 150);
    EXPECT_EQ(Vpp_Global_get_field_info_TRB1(150)->Width, 32u);
}

// Field 21 is stored twice: register 6 bits 0-7 and again (value bits 0-5)
// in register 7 bits 0-5; the read is the OR of both places.
TEST(VppRegsTrb1, Field21IsStoredTwice) {
    EXPECT_EQ(TRB1_FID_reserved_vpp_dnref_out_left, 21);
    _Vpp_Global_regs_TRB1 r{};
    r.reg[7] = 0xFFFFFFC0u;  // reserved_vrob and the denoise base stay
    // The low six bits of register 7 are clear beforehand, so the copy of 0xFF, cut to 0x3F,
    // completes the register to all ones.
    EXPECT_EQ(Vpp_Global_write_reg_TRB1(&r, 21, 0, 0xFF), 1);
    EXPECT_EQ(r.reg[6], 0xFFu);
    EXPECT_EQ(r.reg[7], 0xFFFFFFFFu);
    EXPECT_EQ(Vpp_Global_read_reg_TRB1(&r, 21, 0), 0xFFu);
    // 0x100 lies just above the eight-bit width, so the stored value is 0. Both places must be
    // cleared while the other bits of register 7 stay set.
    EXPECT_EQ(Vpp_Global_write_reg_TRB1(&r, 21, 0, 0x100), 1);
    EXPECT_EQ(r.reg[6], 0u);
    EXPECT_EQ(r.reg[7], 0xFFFFFFC0u);
    EXPECT_EQ(Vpp_Global_read_reg_TRB1(&r, 21, 0), 0u);
    // the read ORs both places: a value found only in register 7 shows
    _Vpp_Global_regs_TRB1 s{};
    s.reg[7] = 0x21u;
    s.reg[6] = 0x80u;
    // 0x80 from register 6 ORed with 0x21 from register 7 gives 0xA1. Reading either place alone
    // would give a different value.
    EXPECT_EQ(Vpp_Global_read_reg_TRB1(&s, 21, 0), 0xA1u);
    EXPECT_EQ(Trb1Get_reserved_vpp_dnref_out_left(&s), 0xA1u);
    _Vpp_Global_regs_TRB1 t{};
    // 0x1C5 is cut to 0xC5 for register 6, and the low six bits of that, 0x05, go to register 7.
    Trb1Set_reserved_vpp_dnref_out_left(&t, 0x1C5);
    EXPECT_EQ(t.reg[6], 0xC5u);
    EXPECT_EQ(t.reg[7], 0x05u);
}

TEST(VppRegsTrb1, SplitFields) {
    _Vpp_Global_regs_TRB1 r{};
    // In this 20-bit field the higher register holds the low half: bits 0 to 9 go to register 33
    // and bits 10 to 19 to register 32, both from bit 22. Each half is written alone to show that
    // the other register stays 0.
    EXPECT_EQ(Vpp_Global_write_reg_TRB1(&r, 139, 0, 0x3FF), 1);
    EXPECT_EQ(r.reg[33], 0x3FFu << 22);
    EXPECT_EQ(r.reg[32], 0u);
    EXPECT_EQ(Vpp_Global_read_reg_TRB1(&r, 139, 0), 0x3FFu);
    _Vpp_Global_regs_TRB1 s{};
    EXPECT_EQ(Vpp_Global_write_reg_TRB1(&s, 139, 0, 0xFFC00), 1);
    EXPECT_EQ(s.reg[32], 0x3FFu << 22);
    EXPECT_EQ(s.reg[33], 0u);
    EXPECT_EQ(Vpp_Global_read_reg_TRB1(&s, 139, 0), 0xFFC00u);
    _Vpp_Global_regs_TRB1 c{};
    // 0xABCDE splits into 0x2AF for register 34 and 0x0DE for register 35.
    EXPECT_EQ(Vpp_Global_write_reg_TRB1(&c, 144, 0, 0xABCDE), 1);  // gb_csc_off_1
    EXPECT_EQ(c.reg[34] >> 22, 0xABCDEu >> 10);
    EXPECT_EQ(c.reg[35] >> 22, 0xABCDEu & 0x3FF);
    EXPECT_EQ(Trb1Get_gb_csc_off_1(&c), 0xABCDEu);

    _Vpp_Global_regs_TRB1 d{};
    EXPECT_EQ(Vpp_Global_write_reg_TRB1(&d, 176, 0, 0xF), 1);
    EXPECT_EQ(d.reg[41], 0xC0000000u);
    EXPECT_EQ(d.reg[42], 0xC0000000u);
    // 6 is binary 0110, so register 41 gets 01 and register 42 gets 10 in their top two bits. The
    // previous write had set all four, so this also shows that old bits are cleared.
    EXPECT_EQ(Vpp_Global_write_reg_TRB1(&d, 176, 0, 0x6), 1);  // value bits 2-3 in 41, 0-1 in 42
    EXPECT_EQ(d.reg[41], 1u << 30);
    EXPECT_EQ(d.reg[42], 2u << 30);
    EXPECT_EQ(Vpp_Global_read_reg_TRB1(&d, 176), 6u);
    EXPECT_EQ(Trb1Get_gb_sharp_diff_th(&d), 6u);

    _Vpp_Global_regs_TRB1 e{};
    // This field is split the other way round from the ones above: the low four value bits are in
    // the lower register.
    EXPECT_EQ(Vpp_Global_write_reg_TRB1(&e, 77, 0, 0x3FFF), 1);  // gb_slice_width_1st
    EXPECT_EQ(e.reg[16], 0xFu << 28);
    EXPECT_EQ(e.reg[17], 0x3FFu << 18);
}

TEST(VppRegsTrb1, RefusalsAreSilentExceptReads) {
    _Vpp_Global_regs_TRB1 r{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(Vpp_Global_write_reg_TRB1(&r, 270, 0, 1), 0);
    EXPECT_EQ(Vpp_Global_get_reg_index_TRB1("gb_ccm_en"), -1);  // a TRB2-only name
    std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet, "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Vpp_Global_read_reg_TRB1(&r, 270), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so the message has to begin
    // with this tag and the function's name.
    EXPECT_EQ(out.rfind(":VPP:e:Vpp_Global_read_reg_TRB1:", 0), 0u) << out;
    _Vpp_Global_regs_TRB1 zero{};
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
}

TEST(VppRegsTrb1, InlineAccessorsMatchIdFunctions) {
    checkScalarAccessors<Trb1>(kTrb1Scalars, sizeof kTrb1Scalars / sizeof kTrb1Scalars[0], 13);
}

}  // namespace
