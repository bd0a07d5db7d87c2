// Float conversions and border-colour descriptor tables, as hex patterns.
#include "Korvel/Server/stm_bordercolor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Float bit patterns used below.
constexpr uint32_t kOne = 0x3F800000u, kHalf = 0x3F000000u, kQuarter = 0x3E800000u;
constexpr uint32_t kMinusOne = 0xBF800000u, kMinusHalf = 0xBF000000u, kTwo = 0x40000000u;
// Minus zero differs from zero in the sign bit alone. The norm, integer and half conversions turn
// it into plain 0, while format 14 keeps the bits as given.
constexpr uint32_t kMinusTwo = 0xC0000000u, kZero = 0, kMinusZero = 0x80000000u;
constexpr uint32_t kInf = 0x7F800000u, kMinusInf = 0xFF800000u;
// A NaN has all exponent bits set and a non-zero mantissa. Its sign matters only to the plain half
// conversion, which gives 0x7C01 or 0xFC01; the norm and integer conversions give 0 for both.
constexpr uint32_t kNaN = 0x7FC00000u, kMinusNaN = 0xFFC00000u;
constexpr uint32_t k0_2 = 0x3E4CCCCDu, k0_3 = 0x3E99999Au, kMinus0_3 = 0xBE99999Au;
constexpr uint32_t k0_75 = 0x3F400000u, kMinus0_75 = 0xBF400000u, k0_1 = 0x3DCCCCCDu;

TEST(BorderColorConversions, FloatToNorm)
{
    // highByte scales to 0xFF00 (unsigned) or 0x7F00 (signed) instead of the full 16-bit range. So
    // 0.5 gives 0.5 * 65280 = 32640 = 0x7F80, and signed 0.3 gives 0.3 * 32512 = 9753.6, rounded
    // to 0x261A.
    struct Case {
        uint32_t bits, width, isUnsigned, rounding, highByte, expected;
    };
    // Input is clamped to 0..1 or -1..1, scaled by 2^width - 1 or 2^(width-1) - 1, and cut to the
    // width. Signed halves round away from zero: -0.5 * 127 = -63.5 becomes -64, or 0xC0. Since
    // -1.0 maps to -127, the code 0x80 is not produced even for values below -1. The 32-bit rows
    // need more precision than a float has: the expected 0xFFFFFDFF is 2^32 - 1 less 512.
    const Case cases[] = {
        {kHalf, 8, 1, 1, 0, 0x80},        // 127.5 rounded half up
        {kHalf, 8, 1, 0, 0, 0x7F},        // truncated
        {kMinusOne, 8, 0, 1, 0, 0x81},
        {kMinusHalf, 8, 0, 1, 0, 0xC0},
        {kHalf, 8, 0, 1, 0, 0x40},
        {kInf, 10, 1, 1, 0, 0x3FF},
        {kNaN, 10, 1, 1, 0, 0},
        {kMinusNaN, 8, 0, 1, 0, 0},
        {kHalf, 16, 1, 1, 1, 0x7F80},
        {kOne, 16, 1, 1, 1, 0xFF00},
        {kOne, 8, 1, 1, 0, 0xFF},
        {kTwo, 16, 1, 1, 0, 0xFFFF},
        {kMinusHalf, 8, 1, 1, 0, 0},      // negative unsigned
        {kMinusZero, 8, 1, 1, 0, 0},
        {kZero, 8, 0, 1, 0, 0},
        {kOne, 8, 0, 1, 0, 0x7F},
        {kMinusTwo, 16, 0, 1, 0, 0x8001},
        {kOne, 16, 0, 1, 1, 0x7F00},
        {kMinusOne, 16, 0, 1, 1, 0x8100},
        {kOne, 2, 0, 1, 0, 0x1},
        {kMinusOne, 2, 0, 1, 0, 0x3},
        {kOne, 2, 1, 1, 0, 0x3},
        {k0_2, 8, 1, 1, 0, 0x33},
        {k0_3, 10, 1, 1, 0, 0x133},
        {kHalf, 10, 1, 1, 0, 0x200},
        {k0_75, 24, 1, 1, 0, 0xBFFFFF},
        {kHalf, 24, 1, 1, 0, 0x800000},
        {kMinus0_75, 24, 0, 1, 0, 0xA00001},
        {kMinus0_3, 16, 0, 1, 0, 0xD99A},
        {k0_1, 16, 1, 0, 0, 0x1999},
        {k0_1, 16, 1, 1, 0, 0x199A},
        {kQuarter, 16, 1, 1, 0, 0x4000},
        {k0_3, 16, 0, 1, 1, 0x261A},
        {kMinus0_3, 16, 0, 1, 1, 0xD9E6},
        {0x3A83126Fu, 8, 1, 1, 0, 0},     // 0.001
        {0x3B03126Fu, 8, 1, 1, 0, 1},     // 0.002
        {0x3F7FFFFEu, 32, 1, 1, 0, 0xFFFFFDFFu},
        {kMinusHalf, 32, 0, 1, 0, 0xC0000000u},
        {0x00000001u, 8, 1, 1, 0, 0},     // denormal
        // Widths the arithmetic cannot serve give 0.
        {kHalf, 0, 1, 1, 0, 0},
        {kHalf, 33, 1, 1, 0, 0},
        {kHalf, 1, 0, 1, 0, 0},
        {kHalf, 8, 0, 1, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f32_2_norm(c.bits, c.width, c.isUnsigned, c.rounding, c.highByte), c.expected)
            << std::hex << "bits 0x" << c.bits << std::dec << " width " << c.width << " u "
            << c.isUnsigned << " r " << c.rounding << " hb " << c.highByte;
}

TEST(BorderColorConversions, FloatToInt)
{
    struct Case {
        uint32_t bits, width, isUnsigned, expected;
    };
    // Fractions are cut towards zero, so -5.7 becomes -5, and values outside the range stop at its
    // ends. Signed width 8 clamps to -128..127 but is returned sign-extended to 16 bits, whereas
    // width 10 keeps to its own bits: minus infinity gives 0x200.
    const Case cases[] = {
        {0x406CCCCDu, 8, 1, 3},            // 3.7
        {0xC3480000u, 8, 0, 0xFF80},       // -200: width 8 is 16-bit two's complement
        {0x501502F9u, 32, 0, 0x7FFFFFFF},  // 1e10
        {kNaN, 32, 1, 0},
        {kMinusNaN, 8, 0, 0},
        {0xBFC00000u, 8, 1, 0},            // -1.5 unsigned
        {0x43960000u, 8, 1, 0xFF},         // 300
        {0x437F0000u, 8, 1, 0xFF},         // 255
        {0x437EE666u, 8, 1, 0xFE},         // 254.9
        {0xC0B66666u, 8, 0, 0xFFFB},       // -5.7
        {0xC0B66666u, 16, 0, 0xFFFB},
        {0xC0B66666u, 32, 0, 0xFFFFFFFBu},
        {0xC71C4000u, 16, 0, 0x8000},      // -40000
        {0x471C4000u, 16, 0, 0x7FFF},      // 40000
        {0x42FF0000u, 8, 0, 0x7F},         // 127.5
        {0xC2FFCCCDu, 8, 0, 0xFF81},       // -127.9
        {kInf, 32, 1, 0xFFFFFFFFu},
        {kMinusInf, 32, 0, 0x80000000u},
        {kMinusInf, 10, 0, 0x200},
        {0x4F7FFFFFu, 32, 1, 0xFFFFFF00u}, // largest float below 2^32
        {kMinusZero, 16, 1, 0},
        {kOne, 0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f32_2_int(c.bits, c.width, c.isUnsigned), c.expected)
            << std::hex << "bits 0x" << c.bits << std::dec << " width " << c.width;
}

TEST(BorderColorConversions, FloatToHalf)
{
    struct Case {
        uint32_t bits, half, clamped;
    };
    // The clamped form limits the value to 0..1 first, so negatives and NaN give 0 and everything
    // above 1.0 gives 0x3C00. In the plain form 65,504 is the largest finite half, and larger
    // values become infinity. Extra mantissa bits are dropped, not rounded.
    const Case cases[] = {
        {kOne, 0x3C00, 0x3C00},
        {kMinusTwo, 0xC000, 0},
        {0x4788B800u, 0x7C00, 0x3C00},  // 70,000
        {0x477FE000u, 0x7BFF, 0x3C00},  // 65,504
        {0x47800000u, 0x7C00, 0x3C00},  // 65,536
        {0x358637BDu, 0, 0},            // 1e-6
        {kNaN, 0x7C01, 0},
        {kMinusNaN, 0xFC01, 0},
        {kInf, 0x7C00, 0x3C00},
        {kMinusInf, 0xFC00, 0},
        {kHalf, 0x3800, 0x3800},
        {0x38000000u, 0x0000, 0x0000},  // 2^-15: exponent field 0, mantissa 0
        {0x38400000u, 0x0200, 0x0200},  // 1.5 * 2^-15
        {0x38800000u, 0x0400, 0x0400},  // 2^-14
        {kMinusZero, 0, 0},
        {0x3F802000u, 0x3C01, 0x3C00},  // 1 + 2^-10: above 1.0 clamps
        {0x3F801000u, 0x3C00, 0x3C00},  // 1 + 2^-11: truncated
        {kMinusHalf, 0xB800, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f32_2_f16(c.bits), c.half) << std::hex << "bits 0x" << c.bits;
        EXPECT_EQ(f32_2_f16_clamped(c.bits), c.clamped) << std::hex << "bits 0x" << c.bits;
    }
}

// ---------------------------------------------------------------------------
// Table entries
// ---------------------------------------------------------------------------

constexpr size_t kGuard = 64;
// Bytes nobody wrote keep this value, which is how stray writes are found. A stray write of 0xCD
// itself would go unnoticed.
constexpr uint8_t kFill = 0xCD;

// A table followed by guard bytes, all preset to the fill, so that a test can check both the entry
// it asked for and everything around it, including the space past the end.
struct Table {
    // Round brackets matter: braces would pick the vector's initializer-list constructor and not
    // the size-and-fill one.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(STM_BC_TABLE_BYTES + kGuard, kFill);
    uint8_t* data() { return bytes.data(); }
    // Formats count from 1, so format 3 starts two entries in. The copy avoids reading a byte
    // buffer through a uint32_t pointer.
    uint32_t word(uint32_t format, uint32_t i) const
    {
        uint32_t v;
        std::memcpy(&v, bytes.data() + (format - 1) * STM_BC_ENTRY_BYTES + 4 * i, 4);
        return v;
    }
    // The entry of the format holds the texel words repeated.
    void expectEntry(uint32_t format, const std::vector<uint32_t>& texel) const
    {
        // The whole entry is checked, with the texel wrapping round: a two-word texel is expected
        // as words 0, 1, 0, 1 and so on.
        for (uint32_t i = 0; i < STM_BC_ENTRY_BYTES / 4; ++i)
            EXPECT_EQ(word(format, i), texel[i % texel.size()])
                << "format " << format << " word " << i;
    }
    // The range is half open, and an empty one counts as untouched, as happens before the entry of
    // format 1.
    bool untouched(size_t from, size_t to) const
    {
        for (size_t i = from; i < to; ++i)
            if (bytes[i] != kFill) return false;
        return true;
    }
};

// color holds float bit patterns in the order red, green, blue, alpha; texel holds the words of
// one texel, with the first component in the lowest bits for the plain RGBA formats.
struct EntryCase {
    uint32_t format;
    uint32_t color[4];
    std::vector<uint32_t> texel;
};

TEST(BorderColorTable, EntriesPerFormat)
{
    // Format 4 shows the packing: red 1.0 is 0x3FF, green 0.5 is 0x200 shifted by 10, alpha 1.0 is
    // 3 shifted by 30, together 0xC00803FF. Format 14 passes the bits through, NaN and minus zero
    // included, and format 15 differs from 13 by clamping to 0..1. Format 16 stores Cb, Y, Cr from
    // the low byte up and sets the top byte to 0xFF even where alpha is 0.
    const EntryCase cases[] = {
        {1, {kOne, 0x40200000u, kMinusOne, 0x501502F9u}, {1, 2, 0, 0xFFFFFFFFu}},
        {2, {0xBFC00000u, 0x4F32D05Eu, 0xCF32D05Eu, 0x40E00000u},  // -1.5, 3e9, -3e9, 7
         {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 7}},
        {3, {kOne, kZero, kZero, kOne}, {0xFF0000FFu}},
        {4, {kOne, kHalf, kZero, kOne}, {0xC00803FFu}},
        {5, {kOne, kHalf, kZero, kQuarter}, {0x8000FFFFu, 0x40000000u}},
        {6, {kOne, kHalf, kZero, k0_75}, {0xFFFFFFu, 0x800000u, 0, 0xBFFFFFu}},
        {7, {kOne, kHalf, kZero, kTwo}, {0x7F80FF00u, 0xFF000000u}},
        {8, {kMinusOne, kMinusHalf, kHalf, kOne}, {0x7F40C081u}},
        {9, {kMinusOne, kOne, kZero, kMinusOne}, {0xC007FE01u}},
        {10, {kMinus0_3, kOne, kMinusOne, kZero}, {0x7FFFD99Au, 0x00008001u}},
        {11, {kMinus0_75, kHalf, kMinusOne, kOne}, {0xA00001u, 0x400000u, 0x800001u, 0x7FFFFFu}},
        {12, {kMinusOne, kOne, k0_3, kMinus0_3}, {0x7F008100u, 0xD9E6261Au}},
        {13, {kOne, kMinusTwo, kHalf, kZero}, {0xC0003C00u, 0x00003800u}},
        {14, {kOne, kNaN, kMinusZero, 0x12345678u}, {kOne, kNaN, kMinusZero, 0x12345678u}},
        {15, {kTwo, kMinusOne, kHalf, kNaN}, {0x00003C00u, 0x00003800u}},
        {16, {kOne, kOne, kOne, kZero}, {0xFF80EA80u}},   // white: Y 234, Cb = Cr = 128
        {16, {kZero, kZero, kZero, kOne}, {0xFF801080u}},
        {16, {kOne, kZero, kZero, kZero}, {0xFFEF515Au}},
        {16, {kZero, kZero, kOne, kZero}, {0xFF6D29EFu}},
    };
    for (const EntryCase& c : cases) {
        // A fresh table for each case, because the checks below need all bytes outside the entry
        // to be still at the fill value.
        Table t;
        stmGenerateBCSharpForGivenFormat_krv(t.data(), c.color, c.format, STM_BC_SWIZZLE_IDENTITY);
        t.expectEntry(c.format, c.texel);
        const size_t start = (c.format - 1) * STM_BC_ENTRY_BYTES;
        EXPECT_TRUE(t.untouched(0, start)) << "format " << c.format;
        EXPECT_TRUE(t.untouched(start + STM_BC_ENTRY_BYTES, t.bytes.size())) << "format " << c.format;
    }
}

TEST(BorderColorTable, SwizzlePicksChannelsAndStaysInRange)
{
    const uint32_t color[4] = {kOne, k0_2, kZero, kHalf};
    // Each swizzle byte picks the source channel of one component, lowest byte first, and only its
    // low two bits count. In 0x00010203 component 0 takes alpha (0x80), 1 blue (0), 2 green (0x33)
    // and 3 red (0xFF), giving 0xFF330080. 0x04050607 masks to the same picks.
    const uint32_t swizzles[] = {0x00010203u, 0x04050607u};  // the second masked to the first
    for (uint32_t swizzle : swizzles) {
        Table t;
        stmGenerateBCSharpForGivenFormat_krv(t.data(), color, BCF_UNORM8, swizzle);
        t.expectEntry(BCF_UNORM8, {0xFF330080u});
    }
    Table t;
    stmGenerateBCSharpForGivenFormat_krv(t.data(), color, BCF_UNORM8, 0);  // all red
    t.expectEntry(BCF_UNORM8, {0xFFFFFFFFu});
}

TEST(BorderColorTable, OutOfRangeFormatsWriteNothing)
{
    const uint32_t color[4] = {kOne, kOne, kOne, kOne};
    // Entries are found by format - 1, so 0 would wrap round and 17 would land just past the last
    // entry.
    for (uint32_t format : {0u, 17u, 0xFFFFFFFFu}) {
        Table t;
        stmGenerateBCSharpForGivenFormat_krv(t.data(), color, format, STM_BC_SWIZZLE_IDENTITY);
        EXPECT_TRUE(t.untouched(0, t.bytes.size())) << format;
    }
    // There is no result to compare; the calls pass by returning without touching the null
    // pointers.
    stmGenerateBCSharpForGivenFormat_krv(nullptr, color, 3, 0);
    stmGenerateBCSharp_krv(nullptr, nullptr);
}

TEST(BorderColorTable, AllFormatsFromOneKey)
{
    // Opaque red, given with a swizzle that the all-formats path ignores.
    STM_BORDERCOLOR_STATEKEY_KRV key = {{kOne, kZero, kZero, kOne}, BCF_ALL, 0x00000000u};
    Table t;
    stmGenerateBCSharp_krv(t.data(), &key);
    // Indexed by format - 1. Had the swizzle of 0 been applied, all components would take red and
    // the third entry would read 0xFFFFFFFF instead of 0xFF0000FF.
    const std::vector<uint32_t> expected[16] = {
        {1, 0, 0, 1},
        {1, 0, 0, 1},
        {0xFF0000FFu},
        {0xC00003FFu},
        {0x0000FFFFu, 0xFFFF0000u},
        {0xFFFFFFu, 0, 0, 0xFFFFFFu},
        {0x0000FF00u, 0xFF000000u},
        {0x7F00007Fu},
        {0x400001FFu},
        {0x00007FFFu, 0x7FFF0000u},
        {0x7FFFFFu, 0, 0, 0x7FFFFFu},
        {0x00007F00u, 0x7F000000u},
        {0x00003C00u, 0x3C000000u},
        {kOne, 0, 0, kOne},
        {0x00003C00u, 0x3C000000u},
        {0xFFEF515Au},
    };
    for (uint32_t f = 1; f <= 16; ++f) t.expectEntry(f, expected[f - 1]);
    EXPECT_TRUE(t.untouched(STM_BC_TABLE_BYTES, t.bytes.size()));

    // A single-format key writes its own entry only, with its swizzle.
    STM_BORDERCOLOR_STATEKEY_KRV one = {{kZero, kOne, kOne, kOne}, BCF_UNORM8, 0x00000003u};
    Table s;
    stmGenerateBCSharp_krv(s.data(), &one);
    s.expectEntry(BCF_UNORM8, {0x000000FFu});  // component 0 takes alpha, the rest red
    // BCF_UNORM8 is the third entry, so the two before it and all that follows, guard included,
    // must keep the fill.
    EXPECT_TRUE(s.untouched(0, 2 * STM_BC_ENTRY_BYTES));
    EXPECT_TRUE(s.untouched(3 * STM_BC_ENTRY_BYTES, s.bytes.size()));
}

TEST(BorderColorTable, KeyNormalisation)
{
    struct Case {
        STM_BORDERCOLOR_STATEKEY_KRV in, out;
    };
    // Row one loses its format and swizzle, and its alpha goes from 0 to 1.0. Row two, already at
    // format 0, keeps alpha 0 and only has its swizzle cleared. Row three keeps format 3 and has
    // each swizzle byte masked to two bits: FF, 07, FF, 04 become 3, 3, 3, 0.
    const Case cases[] = {
        {{{kHalf, kHalf, kHalf, kZero}, 5, 0xFFFFFFFFu}, {{kHalf, kHalf, kHalf, kOne}, 0, 0}},
        {{{kHalf, kHalf, kHalf, kZero}, 0, 0x03020100u}, {{kHalf, kHalf, kHalf, kZero}, 0, 0}},
        {{{kHalf, kHalf, kHalf, kZero}, 3, 0xFF07FF04u},
         {{kHalf, kHalf, kHalf, kZero}, 3, 0x03030300u}},
    };
    for (const Case& c : cases) {
        // The call rewrites the key in place, so it works on a copy.
        STM_BORDERCOLOR_STATEKEY_KRV key = c.in;
        stmPreProcessBCState_krv(&key);
        // Colours are compared as bits, not as floats, so a change in sign of zero or in a NaN
        // would show too.
        EXPECT_EQ(0, std::memcmp(&key, &c.out, sizeof(key)))
            << "format " << key.FormatIndex << " swizzle 0x" << std::hex << key.Swizzle;
    }
    stmPreProcessBCState_krv(nullptr);
}

}  // namespace
