// The TRB2 colour-space step of the test-vector harness: which converter
// gets which matrix (with the colour-correction path off and on), the matrix
// entries through GetFix, the automatic colour spaces, the mismatch warnings
// and the HSLC terms. Expected fixed-point values are worked out by hand:
// GetFix(2, 10, x) = trunc(1024 x), negatives as 2^13 - trunc(-1024 x);
// GetFix(11, 8, 4 o) = trunc(1024 o), negatives as 2^20 - trunc(-1024 o).
#include <gtest/gtest.h>

#include <string>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_csc_trb2.h"

namespace {

// gb_cscf_m_02 / gb_cscb_m_02 identify the matrix a converter holds.
constexpr uint32_t kRgbTo601 = 100;   // 0.098
constexpr uint32_t kRgbTo709 = 63;    // 0.062
constexpr uint32_t k601ToRgb = 1634;  // 1.596
constexpr uint32_t k709ToRgb = 1836;  // 1.793
constexpr uint32_t k601To709 = 7980;  // -0.207938
constexpr uint32_t k709To601 = 196;   // 0.1917
constexpr uint32_t kOff = 0;          // converter not loaded
constexpr uint32_t kKept = 7;         // vector word left as it was

struct ConvRow {
    int s, d, sr, viaCcm;
    uint32_t front, back, word74, word75;
};

TEST(VppTvCscTrb2, ConversionChoice) {
    const ConvRow rows[] = {
        // Colour-correction path off.
        {1, 0, 0, 0, kOff, k709ToRgb, kKept, kKept},
        {1, 0, 1, 0, kOff, k709ToRgb, kKept, kKept},
        {1, 1, 0, 0, kOff, kOff, kKept, kKept},
        {1, 2, 0, 0, kOff, k709To601, kKept, kKept},
        {2, 0, 0, 0, kOff, k601ToRgb, kKept, kKept},
        {2, 1, 0, 0, kOff, k601To709, kKept, kKept},
        {2, 2, 0, 0, kOff, kOff, kKept, kKept},
        {0, 1, 0, 0, kOff, kRgbTo709, kKept, kKept},
        {0, 2, 0, 0, kOff, kRgbTo601, kKept, kKept},
        {0, 0, 0, 0, kOff, kOff, kKept, kKept},
        {0, 0, 1, 0, kRgbTo601, k601ToRgb, kKept, kKept},
        {0, 1, 1, 0, kRgbTo709, kOff, kKept, kKept},
        {0, 2, 1, 0, kRgbTo601, kOff, kKept, kKept},
        {3, 0, 0, 0, kOff, kOff, kKept, kKept},
        // Colour-correction path on: YCbCr sources become RGB in that stage.
        {1, 0, 0, 1, kOff, kOff, 1, 1},
        {1, 1, 0, 1, kOff, kRgbTo709, 1, 1},
        {1, 2, 0, 1, kOff, kRgbTo601, 1, 1},
        {2, 0, 0, 1, kOff, kOff, 1, 0},
        {2, 1, 0, 1, kOff, kRgbTo709, 1, 0},
        {2, 2, 0, 1, kOff, kRgbTo601, 1, 0},
        {0, 1, 0, 1, kOff, kRgbTo709, kKept, kKept},
        {0, 0, 1, 1, kRgbTo601, kOff, 2, kKept},
        {0, 1, 1, 1, kRgbTo601, kRgbTo709, 2, kKept},
        {0, 2, 1, 1, kRgbTo601, kRgbTo601, 2, kKept},
    };
    for (const ConvRow& r : rows) {
        SCOPED_TRACE(testing::Message() << "s " << r.s << " d " << r.d << " sr " << r.sr
                                        << " ccm " << r.viaCcm);
        _Vpp_Global_regs_TRB2 image{};
        VPP_ISPVECTOR_tag_TRB2 v{};
        v.ManualColor = 1;
        v.SrcColorSpace = (uint32_t)r.s;
        v.DstColorSpace = (uint32_t)r.d;
        v.Saturation = v.Contrast = 1.0f;
        v.CcmCsc = (uint32_t)r.viaCcm;
        v.CcmYuv2Rgb = v.CcmSrc709 = kKept;
        testing::internal::CaptureStdout();
        EXPECT_EQ(regsetCSCHSLC_TRB2(&image, &v, 0, r.sr), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Trb2Get_gb_cscf_m_02(&image), r.front);
        EXPECT_EQ(Trb2Get_gb_cscf_en(&image), r.front != kOff ? 1u : 0u);
        EXPECT_EQ(Trb2Get_gb_cscb_m_02(&image), r.back);
        EXPECT_EQ(Trb2Get_gb_cscb_en(&image), r.back != kOff ? 1u : 0u);
        EXPECT_EQ(v.CcmYuv2Rgb, r.word74);
        EXPECT_EQ(v.CcmSrc709, r.word75);
    }
}

TEST(VppTvCscTrb2, MatrixEntriesThroughGetFix) {
    // BT.709 YCbCr to RGB in the back converter, offsets four times the
    // 8-bit values.
    _Vpp_Global_regs_TRB2 image{};
    VPP_ISPVECTOR_tag_TRB2 v{};
    v.ManualColor = 1;
    v.SrcColorSpace = 1;
    v.Saturation = v.Contrast = 1.0f;
    v.CscRound = 0;
    testing::internal::CaptureStdout();
    regsetCSCHSLC_TRB2(&image, &v, 0, 0);
    testing::internal::GetCapturedStdout();
    const uint32_t m[9] = {
        Trb2Get_gb_cscb_m_00(&image), Trb2Get_gb_cscb_m_01(&image), Trb2Get_gb_cscb_m_02(&image),
        Trb2Get_gb_cscb_m_10(&image), Trb2Get_gb_cscb_m_11(&image), Trb2Get_gb_cscb_m_12(&image),
        Trb2Get_gb_cscb_m_20(&image), Trb2Get_gb_cscb_m_21(&image), Trb2Get_gb_cscb_m_22(&image)};
    // 1.164, 0, 1.793; 1.164, -0.213, -0.534; 1.164, 2.115, 0.
    const uint32_t want[9] = {1191, 0, 1836, 1191, 8192 - 218, 8192 - 546, 1191, 2165, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], want[i]) << i;
    // -248.128, 76.992, -289.344 (x 4 x 256).
    EXPECT_EQ(Trb2Get_gb_cscb_off_00(&image), 1048576u - 254083u);
    EXPECT_EQ(Trb2Get_gb_cscb_off_01(&image), 78839u);
    EXPECT_EQ(Trb2Get_gb_cscb_off_02(&image), 1048576u - 296288u);
    EXPECT_EQ(Trb2Get_gb_cscf_round(&image), 0u);
    EXPECT_EQ(Trb2Get_gb_cscb_round(&image), 0u);
}

struct AutoRow {
    uint32_t srcCode, dstCode;
    int cscMode;
    uint32_t back;
};

TEST(VppTvCscTrb2, AutomaticSpacesFollowFormatsAndMode) {
    const AutoRow rows[] = {
        {7, 3, 0, k709ToRgb},   // NV12 to ARGB: BT.709
        {7, 3, 1, k601ToRgb},   // mode 1 makes the source BT.601
        {7, 3, 15, k709ToRgb},  // mode 15 keeps BT.709
        {3, 5, 2, kRgbTo601},   // mode 2 makes the destination BT.601
        {3, 5, 0, kRgbTo709},
        {14, 12, 0, kOff},      // P010 to code 12 (YCbCr): no conversion
    };
    for (const AutoRow& r : rows) {
        SCOPED_TRACE(testing::Message() << r.srcCode << " -> " << r.dstCode << " mode " << r.cscMode);
        _Vpp_Global_regs_TRB2 image{};
        Trb2Set_gb_src_fmt(&image, r.srcCode);
        Trb2Set_gb_scl_dst_fmt(&image, r.dstCode);
        VPP_ISPVECTOR_tag_TRB2 v{};
        v.Brightness = 50.0f;  // not read without word 30
        testing::internal::CaptureStdout();
        EXPECT_EQ(regsetCSCHSLC_TRB2(&image, &v, r.cscMode, 0), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(Trb2Get_gb_cscb_m_02(&image), r.back);
        // Identity adjustment, rounding on.
        EXPECT_EQ(Trb2Get_gb_hslc_y_a0(&image), 256u);
        EXPECT_EQ(Trb2Get_gb_hslc_uv_a0(&image), 1024u);
        EXPECT_EQ(Trb2Get_gb_hslc_uv_a1(&image), 0u);
        EXPECT_EQ(Trb2Get_gb_hslc_y_b0(&image), 0u);
        EXPECT_EQ(Trb2Get_gb_hslc_u_b0(&image), 0u);
        EXPECT_EQ(Trb2Get_gb_hslc_v_b0(&image), 0u);
        EXPECT_EQ(Trb2Get_gb_cscf_round(&image), 1u);
    }
}

TEST(VppTvCscTrb2, MismatchWarnings) {
    _Vpp_Global_regs_TRB2 image{};
    Trb2Set_gb_src_fmt(&image, 7);      // YCbCr source declared RGB
    Trb2Set_gb_scl_dst_fmt(&image, 3);  // RGB destination declared BT.601
    VPP_ISPVECTOR_tag_TRB2 v{};
    v.ManualColor = 1;
    v.SrcColorSpace = 0;
    v.DstColorSpace = 2;
    v.Saturation = v.Contrast = 1.0f;
    testing::internal::CaptureStdout();
    regsetCSCHSLC_TRB2(&image, &v, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING!!! CSC colorspace setting MISMATCH with SRC format, Please check register "
              "setting!!\n WARNING!!! CSC colorspace setting MISMATCH with DST format, Please "
              "check register setting!!\n ");
}

TEST(VppTvCscTrb2, HslcTerms) {
    struct Case {
        float brightness, saturation, contrast;
        uint32_t ya0, uva0, yb0, ub0, vb0;
    } cases[] = {
        // sc 3: u and v offsets -1536 + 512 = -1024 (2^14 - 4096).
        {10.0f, 2.0f, 1.5f, 384, 3072, 16384 - 88, 16384 - 4096, 16384 - 4096},
        // sc 20 limited to 15: -7680 + 512 saturates at 2^13.
        {0.0f, 10.0f, 2.0f, 512, 15360, 16384 - 256, 8192, 8192},
    };
    for (const Case& c : cases) {
        _Vpp_Global_regs_TRB2 image{};
        VPP_ISPVECTOR_tag_TRB2 v{};
        v.ManualColor = 1;
        v.Brightness = c.brightness;
        v.Saturation = c.saturation;
        v.Contrast = c.contrast;
        v.CscRound = 1;
        testing::internal::CaptureStdout();
        regsetCSCHSLC_TRB2(&image, &v, 0, 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Trb2Get_gb_hslc_y_a0(&image), c.ya0);
        EXPECT_EQ(Trb2Get_gb_hslc_uv_a0(&image), c.uva0);
        EXPECT_EQ(Trb2Get_gb_hslc_uv_a1(&image), 0u);
        EXPECT_EQ(Trb2Get_gb_hslc_y_b0(&image), c.yb0);
        EXPECT_EQ(Trb2Get_gb_hslc_u_b0(&image), c.ub0);
        EXPECT_EQ(Trb2Get_gb_hslc_v_b0(&image), c.vb0);
    }
}

}  // namespace
