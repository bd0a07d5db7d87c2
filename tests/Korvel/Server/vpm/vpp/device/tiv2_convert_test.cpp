// Format, flag, pool and colour translations of the chip device.
#include <gtest/gtest.h>

#include "Korvel/Server/vpm/vpp/device/tiv2_convert.h"
#include "Korvel/Server/vpm/vpp/vpp_format.h"

namespace {

// The output starts as 0xDEAD, so a translation that left it unwritten would show up as 57005 and
// not pass for the 0 that several formats are expected to give.
uint32_t Hw(uint32_t api)
{
    Hw_Surf_Format hw = 0xDEAD;
    Util_D3DFormatToHwFormat_krv(api, &hw, 23);
    return hw;
}

// The reverse direction, with the same 0xDEAD seed, because 0 is an expected answer here too.
uint32_t Api(uint32_t hw)
{
    uint32_t api = 0xDEAD;
    Util_HwFormatToD3DFormat_krv(hw, &api);
    return api;
}

TEST(DeviceFormats, ApiToHardwareAndBack)
{
    // Several API formats share one hardware format: 22 and 20 both give 81, and 80 and 70 both
    // give 55. A format without a hardware counterpart gives 0.
    const struct {
        uint32_t api, hw;
    } cases[] = {
        {75, 0},  {QV_FOURCC('I', 'N', 'T', 'Z'), 0}, {22, 81}, {20, 81}, {21, 80},
        {QV_FOURCC('N', 'V', '1', '2'), 120}, {QV_FOURCC('P', '0', '1', '0'), 48},
        {QV_FOURCC('Y', 'U', 'Y', '2'), 99}, {QV_FOURCC('A', 'Y', 'U', 'V'), 112},
        {QV_FOURCC('D', 'X', 'T', '3'), 72}, {QV_FOURCC('Y', '4', '8', 'T'), 87}, {80, 55},
        {70, 55}, {155, 61}, {159, 0}, {116, 2}, {0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hw, Hw(c.api)) << "api " << c.api;
    // The way back is no inverse. NV12 goes to 120, yet 120 comes back as 0, and so do 99 and 112.
    // Where two API formats share a code one of them wins: 81 answers 22 and not 20, 55 answers 70
    // and not 80.
    const struct {
        uint32_t hw, api;
    } back[] = {{120, 0}, {1, 0}, {108, 0}, {99, 0}, {112, 0}, {80, 21}, {81, 22}, {55, 70},
                {48, QV_FOURCC('P', '0', '1', '0')}, {74, QV_FOURCC('D', 'X', 'T', '4')}, {107, 62}};
    for (const auto& b : back) EXPECT_EQ(b.api, Api(b.hw)) << "hw " << b.hw;
}

TEST(DeviceFormats, Pools)
{
    // Pairs of API pool and driver pool. The numbers are not passed through: 2 becomes 6, 3
    // becomes 2, and 5 falls to 0 like pool 0.
    const uint32_t pools[][2] = {{0, 0}, {1, 1}, {2, 6}, {3, 2}, {4, 4}, {5, 0}};
    for (const auto& p : pools) EXPECT_EQ(p[1], Util_D3DPoolToTIV2Pool(p[0])) << p[0];
}

TEST(DeviceFormats, FlagsFromUsageAndFormat)
{
    RM_RESOURCE_FLAGS_KRV f = {};
    Util_D3DFlagToRmFlags(D3DDDI_RF_DECODERENDERTARGET | D3DDDI_RF_DECODECOMPRESSEDBUF, &f);
    EXPECT_TRUE(rmFlagTest(f, DEV_RMF_VIDEO_SURFACE));
    EXPECT_TRUE(rmFlagTest(f, DEV_RMF_DECODE_RT));
    EXPECT_FALSE(rmFlagTest(f, DEV_RMF_DECODE_BUFFER));  // only the first of the three
    EXPECT_TRUE(rmFlagTest(f, DEV_RMF_VIDEO_USAGE));

    f = {};
    Util_D3DFlagToRmFlags(D3DDDI_RF_OVERLAY, &f);
    EXPECT_TRUE(rmFlagTest(f, DEV_RMF_VIDEO_SURFACE));
    EXPECT_TRUE(rmFlagTest(f, DEV_RMF_OVERLAY));
    EXPECT_TRUE(rmFlagTest(f, DEV_RMF_VIDEO_USAGE));
    EXPECT_FALSE(rmFlagTest(f, DEV_RMF_RENDER_TARGET));

    f = {};
    Util_D3DFlagToRmFlags(D3DDDI_RF_RENDERTARGET, &f);
    EXPECT_TRUE(rmFlagTest(f, DEV_RMF_RENDER_TARGET));
    EXPECT_FALSE(rmFlagTest(f, DEV_RMF_VIDEO_SURFACE));

    const struct {
        uint32_t format;
        unsigned bit;
    } formats[] = {{75, DEV_RMF_DEPTH_STENCIL}, {QV_FOURCC('I', 'N', 'T', 'Z'), DEV_RMF_DEPTH_STENCIL},
                   {QV_FOURCC('N', 'V', '1', '2'), DEV_RMF_VIDEO_SURFACE},
                   {33, DEV_RMF_RGB_DISPLAY}, {26, DEV_RMF_RGB_DISPLAY}};
    for (const auto& c : formats) {
        // Cleared for each row. Otherwise INTZ would pass on the depth bit left by format 75, and
        // 26 on the display bit left by 33.
        f = {};
        Util_D3DFormatToRmFlags(c.format, &f);
        EXPECT_TRUE(rmFlagTest(f, c.bit)) << c.format;
    }
    f = {};
    Util_D3DFormatToRmFlags(27, &f);
    EXPECT_EQ(0u, f.Words[0] | f.Words[1]);
}

TEST(DeviceColours, FillWordsByFormat)
{
    RM_RESOURCE_KRV r{};
    // Row 68 shows the packing: b = 0x10, c = 0x80, d = 0x81 give 0x10811080, with b stored twice
    // because one word covers two pixels. Rows 24 and 88 widen 8 bits to 10 by a shift, 0xFF << 2
    // = 0x3FC, placed at bit 0 for 24 and at bit 20 for 88.
    const struct {
        Hw_Surf_Format format;
        bool yuv;
        uint32_t a, b, c, d, word;
    } cases[] = {
        {120, false, 255, 1, 2, 3, 0},              // RGB colour for NV12
        {99, true, 0, 0x10, 0x80, 0x80, 0x80108010u},
        {68, true, 0, 0x10, 0x80, 0x81, 0x10811080u},
        {82, false, 0, 255, 255, 255, 0xFFFFFFFFu},
        {80, false, 0xFF, 0x11, 0x22, 0x33, 0xFF112233u},
        {28, false, 0xFF, 0x11, 0x22, 0x33, 0xFF332211u},
        {24, false, 0xFF, 0xFF, 0, 0, 0xC00003FCu},
        {88, false, 0, 0xFF, 0, 0, 0x3FC00000u},
        {120, true, 1, 2, 3, 4, 0x01020304u},
        {80, true, 1, 2, 3, 4, 0},                  // YUV colour for RGB
        {65, false, 1, 2, 3, 4, 0},                 // no rule
    };
    for (const auto& c : cases) {
        r.Hw_Surf_Format = c.format;
        EXPECT_EQ(c.word, Q7ColorToTIV2Color(c.yuv, c.a, c.b, c.c, c.d, &r)) << c.format;
    }
    // A null resource gives 0, the same answer as a colour kind that does not fit the format.
    EXPECT_EQ(0u, Q7ColorToTIV2Color(false, 1, 2, 3, 4, nullptr));
}

TEST(DeviceColours, ColourInTheApiFormat)
{
    D3D9DRV_RESOURCE rec{};
    // Shared by the rows without clearing: format 36 fills word 1 with ones, so the 0 expected
    // from the row after it must be written by the call.
    uint32_t out[4];
    // Format 34 doubles each byte, 0x12 to 0x1212 and 0x34 to 0x3434. Format 31 widens 0xFF to the
    // full 0x3FF, unlike the shifted 0x3FC of Q7ColorToTIV2Color. Format 32 swaps the outer colour
    // bytes and keeps alpha.
    const struct {
        uint32_t format, color, word0, word1;
    } cases[] = {
        {QV_FOURCC('Y', 'U', 'Y', '2'), 0, 0x80108010u, 0},
        {34, 0x00123456u, 0x34341212u, 0},
        {20, 0xFF123456u, 0x00123456u, 0},
        {32, 0x80112233u, 0x80332211u, 0},
        {23, 0x00FFFFFFu, 0xFFFFu, 0},
        {28, 0x7F000000u, 0x7Fu, 0},
        {31, 0xFFFF0000u, 0xC00003FFu, 0},
        {36, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {112, 0x00FF0000u, 0x3C00u, 0},  // 1.0 and 0.0 as half floats
        {114, 0x00FF0000u, 0x3F800000u, 0},
        {QV_FOURCC('A', 'Y', 'U', 'V'), 0xFF000000u, 0xFF108080u, 0},
        {27, 0x12345678u, 0, 0},
    };
    for (const auto& c : cases) {
        rec.ApiFormat = c.format;
        Util_D3DColorToRMColor(c.color, &rec, 0, out);
        EXPECT_EQ(c.word0, out[0]) << c.format;
        EXPECT_EQ(c.word1, out[1]) << c.format;
    }
    // sRGB: mid grey gets brighter, alpha stays.
    rec.ApiFormat = 21;
    // The third argument is 1 here and 0 in the table above; it turns the sRGB conversion on.
    Util_D3DColorToRMColor(0x40808080u, &rec, 1, out);
    EXPECT_EQ(0x40u, out[0] >> 24);
    EXPECT_LT(0x80u, out[0] & 0xFFu);
    EXPECT_EQ(out[0] & 0xFFu, (out[0] >> 8) & 0xFFu);
}

TEST(DeviceColours, HalfFloatsTruncate)
{
    // 1.0 has the biased exponent 15, and 15 << 10 is 0x3C00; the sign adds 0x8000. For 1.0e10 the
    // exponent would be 33 + 15 = 48, so the magnitude saturates at 0x7FFF, not at the infinity
    // pattern 0x7C00.
    EXPECT_EQ(0u, tiv2FloatToHalf(0.0f));
    EXPECT_EQ(0x3C00u, tiv2FloatToHalf(1.0f));
    EXPECT_EQ(0xBC00u, tiv2FloatToHalf(-1.0f));
    EXPECT_EQ(0x7FFFu, tiv2FloatToHalf(1.0e10f));  // exponent above 31
    EXPECT_EQ(0u, tiv2FloatToHalf(1.0e-10f));       // exponent at or below 0
}

TEST(DeviceFormats, VppCodes)
{
    // The variant is part of the key: 120 gives 7 or 8, and 88 gives 10 or 12. Code 12 comes from
    // both 88 and 24, so a code alone does not name its hardware format. A format without a code
    // gives 0.
    const struct {
        Hw_Surf_Format hw;
        uint32_t variant, code;
    } cases[] = {{120, 0, 7}, {120, 1, 8}, {69, 0, 5}, {68, 0, 6}, {87, 0, 2}, {81, 0, 3},
                 {88, 2, 10}, {88, 1, 12}, {24, 2, 12}, {24, 0, 11}, {48, 0, 14}, {65, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.code, FmtConvertHW2VPP(c.hw, c.variant)) << c.hw;
}

}  // namespace
