// Surface format table: rows of the formats the system names, the empty
// rows, twin compatibility and the consistency of copy formats and twins.
#include "Korvel/Server/rm_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

namespace {

struct RowCase {
    uint32_t Format;
    uint32_t Bits;
    uint32_t Copy;
    uint32_t Twin;
    uint32_t Depth;
    uint32_t Channels;
    uint32_t Packing;
    const char* Props;  // letters R B P T U S G A K Y
};

std::string PropsOf(const HW_FORMAT_INFO_KRV& r)
{
    std::string s;
    if (r.RenderTarget) s += 'R';
    if (r.BlockCompressed) s += 'B';
    if (r.Packed422) s += 'P';
    if (r.Bits96) s += 'T';
    if (r.Unorm) s += 'U';
    if (r.Snorm) s += 'S';
    if (r.Srgb) s += 'G';
    if (r.Alpha) s += 'A';
    if (r.Compressible) s += 'K';
    if (r.Typeless) s += 'Y';
    return s;
}

TEST(RmFormatTable, RowsOfNamedAndBoundaryFormats)
{
    constexpr uint32_t RGBA = 0xF, RGB = 0x7, RG = 0x3, R = 0x1;
    const RowCase cases[] = {
        {0, 8, 0, 0, 0, 0, 0, ""},
        {1, 128, 3, 0, 0, RGBA, 2, "RAY"},
        {5, 96, 7, 0, 0, RGB, 1, "RTY"},
        {19, 64, 17, 0, 9, 0, 0, "Y"},
        {20, 64, 17, 0, 9, 0, 0, ""},
        {24, 32, 24, 0, 0, RGBA, 0, "RUA"},
        {25, 32, 25, 104, 0, RGBA, 0, "RA"},
        {28, 32, 28, 87, 0, RGBA, 2, "RUAK"},
        {29, 32, 28, 0, 0, RGBA, 2, "RGAK"},
        {40, 32, 42, 0, 8, 0, 0, ""},
        {41, 32, 42, 0, 8, R, 0, "RK"},
        {45, 32, 42, 0, 5, 0, 3, ""},
        {48, 16, 49, 0, 0, RG, 0, "RK"},
        {55, 32, 56, 0, 2, 0, 3, ""},
        {61, 8, 61, 0, 0, R, 0, "RUK"},
        {65, 8, 65, 0, 0, 0x8, 0, "RAK"},
        {66, 1, 66, 0, 0, 0, 0, ""},
        {68, 16, 57, 0, 0, 0, 0, "P"},
        {69, 16, 57, 0, 0, 0, 0, "P"},
        {70, 4, 11, 0, 0, 0, 0, "B"},
        {71, 4, 11, 0, 0, 0, 0, "BG"},
        {79, 8, 3, 0, 0, 0, 0, "B"},
        {80, 32, 80, 81, 0, RGBA, 2, "RUAK"},
        {81, 32, 81, 0, 0, RGB, 1, "RUK"},
        {88, 32, 88, 0, 0, RGBA, 0, "RUA"},
        {89, 8, 61, 0, 1, 0, 0, "K"},
        {90, 16, 57, 0, 0, 0, 0, "S"},
        {99, 16, 57, 0, 0, 0, 0, "P"},
        {106, 32, 25, 105, 0, RGBA, 0, "RSA"},
        {107, 32, 80, 0, 0, RGBA, 1, "RSAK"},
        {112, 32, 0, 0, 0, 0, 0, ""},
        {119, 32, 42, 0, 0, 0, 0, ""},
        {120, 8, 35, 0, 0, 0, 0, ""},
        {128, 4, 11, 0, 0, 0, 0, "BY"},
        {133, 32, 80, 0, 0, 0, 0, "AKY"},
        {135, 32, 42, 0, 5, 0, 3, ""},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.Format);
        const HW_FORMAT_INFO_KRV& r = g_HwFormatTable[c.Format];
        EXPECT_EQ(BitCountTable[c.Format], c.Bits);
        EXPECT_EQ(r.CopyFormat, c.Copy);
        EXPECT_EQ(r.NoAlphaTwin, c.Twin);
        EXPECT_EQ(r.DepthCode, c.Depth);
        EXPECT_EQ(r.ChannelMask, c.Channels);
        EXPECT_EQ(r.PackingClass, c.Packing);
        EXPECT_EQ(PropsOf(r), c.Props);
    }
}

TEST(RmFormatTable, EmptyRowsAndValuesOutsideTheTable)
{
    const HW_FORMAT_INFO_KRV zero{};
    for (uint32_t f = 121; f <= 127; ++f) {
        EXPECT_EQ(BitCountTable[f], 0u) << f;
        EXPECT_EQ(std::memcmp(&g_HwFormatTable[f], &zero, sizeof(zero)), 0) << f;
    }
    for (uint32_t f : {136u, 255u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(rmIsValidFormat_krv(f));
        const HW_FORMAT_INFO_KRV* row = rmGetFormatInfo_krv(f);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(std::memcmp(row, &zero, sizeof(zero)), 0);
        EXPECT_EQ(rmGetFormatBits_krv(f), 0u);
        EXPECT_EQ(rmFormatHasAlphaChannel_krv(f), 0u);
        EXPECT_EQ(rmGetChannelMask_krv(f), 0u);
    }
    EXPECT_TRUE(rmIsValidFormat_krv(135));
    EXPECT_EQ(rmGetFormatInfo_krv(28), &g_HwFormatTable[28]);
}

TEST(RmFormatTable, AlphaAndChannelLookups)
{
    EXPECT_EQ(rmFormatHasAlphaChannel_krv(HW_FMT_B8G8R8A8), 1u);
    EXPECT_EQ(rmFormatHasAlphaChannel_krv(HW_FMT_B8G8R8X8), 0u);
    EXPECT_EQ(rmFormatHasAlphaChannel_krv(HW_FMT_A2R10G10B10), 1u);
    EXPECT_EQ(rmFormatHasAlphaChannel_krv(HW_FMT_NV12), 0u);
    EXPECT_EQ(rmGetChannelMask_krv(HW_FMT_B8G8R8X8), 0x7u);
    EXPECT_EQ(rmGetChannelMask_krv(65), 0x8u);
    EXPECT_EQ(rmGetChannelMask_krv(HW_FMT_P010), 0x3u);
}

TEST(RmFormatTable, TwinCompatibility)
{
    struct Case {
        uint32_t A, B;
        bool Compatible;
    };
    const Case cases[] = {
        {25, 104, true},  {104, 25, true},  {28, 87, true},  {80, 81, true}, {81, 80, true},
        {84, 83, true},   {85, 86, true},   {106, 105, true}, {28, 28, true},
        {25, 105, false}, {28, 80, false},  {104, 105, false}, {87, 81, false},
        {28, 200, false}, {200, 200, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rmIsFormatTwinCompatible_krv(c.A, c.B), c.Compatible) << c.A << " " << c.B;
}

// Every twin is a valid alpha-free format of the same element size, and every
// copy format a valid format of the same element size (block-compressed
// formats copy as 4x4 blocks), but for the few formats whose raw copies use
// another size.
TEST(RmFormatTable, CopyFormatsAndTwinsAreConsistent)
{
    const std::set<uint32_t> otherCopySize = {55, 100, 101, 112, 120};
    for (uint32_t f = 0; f < HW_FORMAT_COUNT; ++f) {
        SCOPED_TRACE(f);
        const HW_FORMAT_INFO_KRV& r = g_HwFormatTable[f];
        ASSERT_LT(r.CopyFormat, HW_FORMAT_COUNT);
        const uint32_t copyBits = BitCountTable[r.CopyFormat];
        if (BitCountTable[f] == 0) {
            EXPECT_EQ(r.CopyFormat, 0u);  // empty rows
        } else if (r.BlockCompressed) {
            EXPECT_EQ(copyBits, BitCountTable[f] * 16);
        } else if (otherCopySize.count(f) == 0) {
            EXPECT_EQ(copyBits, BitCountTable[f]);
        }
        if (r.NoAlphaTwin != 0) {
            ASSERT_LT(r.NoAlphaTwin, HW_FORMAT_COUNT);
            const HW_FORMAT_INFO_KRV& t = g_HwFormatTable[r.NoAlphaTwin];
            EXPECT_EQ(BitCountTable[r.NoAlphaTwin], BitCountTable[f]);
            EXPECT_TRUE(r.Alpha);
            EXPECT_FALSE(t.Alpha);
            EXPECT_EQ(t.ChannelMask & HW_CHANNEL_A, 0u);
        }
        EXPECT_LE(r.PackingClass, 3u);
        if (r.DepthCode != 0) {
            EXPECT_FALSE(r.BlockCompressed);
        }
    }
}

}  // namespace
