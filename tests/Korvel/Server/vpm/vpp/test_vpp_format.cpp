// Conversions between hardware formats and VPP format codes, and the format
// tests of the VPP set-ups.
#include <gtest/gtest.h>

#include "Korvel/Server/vpm/vpp/vpp_format.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"

namespace {

TEST(VppFormat, BytesPerPixel) {
    for (Hw_Surf_Format f = 0; f < 256; ++f) {
        uint8_t expect = 0;
        switch (f) {
        case 24: case 28: case 80: case 81: case 87: case 88: case 112: expect = 4; break;
        case 48: case 68: case 69: case 82: case 99: expect = 2; break;
        case 120: expect = 1; break;
        default: break;
        }
        EXPECT_EQ(GetSurfaceBpp(f), expect) << f;
    }
    EXPECT_EQ(GetSurfaceBpp(0xFFFFFFFFu), 0u);
}

TEST(VppFormat, VppCodeToHardwareFormat) {
    const Hw_Surf_Format expect[] = {80, 80, 28, 80, 112, 99, 68, 120, 120, 80, 88, 24, 24, 80, 48, 80};
    for (uint32_t code = 0; code < 16; ++code) EXPECT_EQ(FmtConvertVPP2HW(code), expect[code]) << code;
    EXPECT_EQ(FmtConvertVPP2HW(0xFFFFFFFFu), 80u);
    // every supported TRB2 code maps back to a format that converts to a code
    // of the same layout family
    for (uint32_t code : {2u, 3u, 4u, 5u, 6u, 7u, 14u}) {
        EXPECT_EQ(VPP_Src_Format_Convert_TRB2((int)FmtConvertVPP2HW(code), 0), code) << code;
    }
    EXPECT_EQ(VPP_Src_Format_Convert_TRB2((int)FmtConvertVPP2HW(8), 1), 8u);
}

TEST(VppFormat, AlphaChannelOfTrb2Codes) {
    for (uint32_t code = 0; code < 40; ++code) {
        bool none = code == 1 || code == 5 || code == 6 || code == 7 || code == 8 || code == 14;
        EXPECT_EQ(IsHaveAlphaChannel((VPPSURFFMT_TRB2)code), none ? 0 : 1) << code;
    }
    EXPECT_EQ(IsHaveAlphaChannel(VPPSURFFMT_TRB2_NV12), 0);
    EXPECT_EQ(IsHaveAlphaChannel(VPPSURFFMT_TRB2_AYUV), 1);
    EXPECT_EQ(IsHaveAlphaChannel(VPPSURFFMT_TRB2_RGBA8), 1);
}

TEST(VppFormat, Trb1SupportedFormats) {
    for (Hw_Surf_Format f = 0; f < 256; ++f) {
        bool ok = f == 28 || f == 69 || f == 80 || f == 81 || f == 82 || f == 87 || f == 99 ||
                  f == 112 || f == 120;
        EXPECT_EQ(IsVPPsupportedFormat_trb1(f), ok ? 1 : 0) << f;
        // the supported formats are exactly those the TRB1 source conversion knows
        EXPECT_EQ(VPP_Src_Format_Convert_TRB1((int)f) != 0, ok) << f;
    }
}

}  // namespace
