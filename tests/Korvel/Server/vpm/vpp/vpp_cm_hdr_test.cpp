// TRB2 colour management (curves, matrix, light scale, HLG and BT.1886), the
// HDR statistics settings and the colour-management LUT builder.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "vpp_stage_fixture.h"

using namespace vpptest;

namespace {

// Holds one blit and loads the inputs of SetVPPCCM_TRB2 into it: source and destination space,
// then source and destination gamma. They go into b.in while Run passes only b.regs and b.info, so
// the blit has to keep info tied to in. Build a new case for each run, because registers written
// by one run stay in b.regs.
struct CcmCase {
    Trb2Blit b;
    CcmCase(uint32_t i, uint32_t o, uint32_t sg, uint32_t dg) {
        b.in.CCMSrcSpace = i;
        b.in.CCMDstSpace = o;
        b.in.SrcCCGamma = sg;
        b.in.DstCCGamma = dg;
    }
    QVRESULT Run() { return SetVPPCCM_TRB2(&b.regs, &b.info); }
    const _Vpp_Global_regs_TRB2* r() const { return &b.regs; }
};

// Reads the coefficients row by row as raw field values. Nothing sign-extends them, so a negative
// entry comes back as a large positive number and has to be compared through M14.
std::array<uint32_t, 9> Matrix(const _Vpp_Global_regs_TRB2* r) {
    return {Trb2Get_gb_convert_m_00(r), Trb2Get_gb_convert_m_01(r), Trb2Get_gb_convert_m_02(r),
            Trb2Get_gb_convert_m_10(r), Trb2Get_gb_convert_m_11(r), Trb2Get_gb_convert_m_12(r),
            Trb2Get_gb_convert_m_20(r), Trb2Get_gb_convert_m_21(r), Trb2Get_gb_convert_m_22(r)};
}

// Gives the 14-bit two's complement form of a coefficient: -601 becomes 16384 - 601 = 15783.
uint32_t M14(int32_t v) { return (uint32_t)v & 0x3FFFu; }

TEST(VppColourManagement, SdrToBt2020Pq) {
    CcmCase c(1, 9, 2, 5);
    ASSERT_EQ(c.Run(), QV_OK);
    // Coefficients carry 10 fraction bits, so 1024 stands for 1.0. The rows sum to 1022 or 1023,
    // which keeps white almost exactly white through the change of primaries.
    EXPECT_EQ(Matrix(c.r()), (std::array<uint32_t, 9>{642, 337, 44, 70, 941, 11, 16, 90, 917}));
    // 0.01 * 1024 is 10.24 and the fraction is dropped.
    EXPECT_EQ(Trb2Get_gb_dg_hcoe(c.r()), 10u);  // light scale 0.01
    EXPECT_EQ(Trb2Get_gb_dg_lcoe(c.r()), 0u);
    EXPECT_EQ(Trb2Get_gb_ccm_en(c.r()), 1u);
    EXPECT_EQ(Trb2Get_gb_metadata_en(c.r()), 0u);
    EXPECT_EQ(Trb2Get_gb_yuv2rgb_en(c.r()), 0u);
    // Degamma 2.2 in its mixed fixed-point formats.
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(c.r(), 0), 0u);
    // Larger points get fewer fraction bits so that they still fit 16 bits. Values are truncated,
    // not rounded: 3.5415626 * 1024 = 3626.56 is stored as 3626, and 1021.2799 * 64 = 65361.9 as
    // 65361.
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(c.r(), 1), 3626u);   // 6.10 of 3.5415626
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(c.r(), 2), 7374u);   // 7.9 of 14.403564
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(c.r(), 5), 5823u);   // 10.6 of 90.98939
    EXPECT_EQ(Trb2Get_gb_dg_tbl_1(c.r(), 13), 65361u); // 10.6 of 1021.2799
    // Gamma PQ: entry 0 is 0, then the table in order.
    EXPECT_EQ(Trb2Get_gb_g_tbl_0(c.r(), 0), 0u);
    EXPECT_EQ(Trb2Get_gb_g_tbl_0(c.r(), 1), 30u);
    EXPECT_EQ(Trb2Get_gb_g_tbl_1(c.r(), 0), 390u);
    EXPECT_EQ(Trb2Get_gb_g_tbl_2(c.r(), 9), 1007u);
    EXPECT_EQ(Trb2Get_gb_hlg_en(c.r()), 0u);
    EXPECT_EQ(Trb2Get_gb_1886_en(c.r()), 0u);
}

TEST(VppColourManagement, PqToSdrUsesTheToneMapCurve) {
    CcmCase c(3, 1, 5, 2);
    ASSERT_EQ(c.Run(), QV_OK);
    // Spaces 3 and 1 share their primaries, so the matrix is the identity and the two curves do
    // the work.
    EXPECT_EQ(Matrix(c.r()), (std::array<uint32_t, 9>{1024, 0, 0, 0, 1024, 0, 0, 0, 1024}));
    EXPECT_EQ(Trb2Get_gb_dg_hcoe(c.r()), 1024u);
    EXPECT_EQ(Trb2Get_gb_yuv2rgb_en(c.r()), 2u);  // the block converts BT.601 limited YUV
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(c.r(), 1), 1392u);
    EXPECT_EQ(Trb2Get_gb_dg_tbl_1(c.r(), 13), 1023u * 64u);
    EXPECT_EQ(Trb2Get_gb_g_tbl_0(c.r(), 1), 3u);  // gamma 2.2
}

TEST(VppColourManagement, Bt2020ToSdrPrimaries) {
    CcmCase c(9, 1, 2, 2);
    ASSERT_EQ(c.Run(), QV_OK);
    // This is the opposite direction to SdrToBt2020Pq, so the off-diagonal terms are negative and
    // need M14. The rows still sum to about 1.0: 1700 - 601 - 74 = 1025.
    EXPECT_EQ(Matrix(c.r()), (std::array<uint32_t, 9>{1700, M14(-601), M14(-74), M14(-127), 1160,
                                                      M14(-8), M14(-18), M14(-103), 1145}));
}

TEST(VppColourManagement, HlgToSdr) {
    CcmCase c(3, 1, 6, 2);
    ASSERT_EQ(c.Run(), QV_OK);
    EXPECT_EQ(Trb2Get_gb_hlg_en(c.r()), 3u);
    EXPECT_EQ(Trb2Get_gb_hlg_acoef(c.r()), 64u);
    EXPECT_EQ(Trb2Get_gb_hlg_invacoef(c.r()), 1024u);
    EXPECT_EQ(Trb2Get_gb_hlg_tbl_0(c.r(), 0), 0u);
    EXPECT_EQ(Trb2Get_gb_hlg_invtbl_0(c.r(), 0), 0u);
    // Rebuilt degamma: the scaled HLG points, then the fixed ramp up to 1024.
    const float d1 = 1.9761071f * 10.0f * 0.7f;
    // D[1] is about 13.83, small enough for the 6.10 format, and the cast truncates 14164.7 to
    // 14164.
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(c.r(), 1), (uint32_t)(d1 * 1024.0f));
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(c.r(), 9), 725u * 64u);
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(c.r(), 10), 755u * 64u);
    EXPECT_EQ(Trb2Get_gb_dg_tbl_1(c.r(), 0), 908u * 64u);  // D[16]
    EXPECT_EQ(Trb2Get_gb_dg_tbl_1(c.r(), 4), 975u * 64u);  // D[20]
    EXPECT_EQ(Trb2Get_gb_dg_tbl_1(c.r(), 5), 980u * 64u);  // D[21]
    // 1024 * 64 is 65536, one more than 16 bits can hold. Masking instead of saturating would
    // store 0 and turn the brightest point black.
    EXPECT_EQ(Trb2Get_gb_dg_tbl_1(c.r(), 13), 0xFFFFu);    // 1024 saturates
    // Forward and inverse HLG curves land in their fields (10.6 fixed point).
    const double h34 = 1024.0 * std::pow(895.89453125 / 1024.0, 0.20000004768371582);
    const double i16 = 1024.0 * std::pow(7.0927734375 / 1024.0, 0.8333333134651184);
    // The fields move in steps of 1/64, about 0.016, so a tolerance of 0.05 covers truncation and
    // small float differences. The expected values are about 997.0 and 16.2.
    EXPECT_NEAR(Trb2Get_gb_hlg_tbl_22(c.r()) / 64.0, h34, 0.05);
    EXPECT_NEAR(Trb2Get_gb_hlg_invtbl_1(c.r(), 0) / 64.0, i16, 0.05);
    EXPECT_EQ(Trb2Get_gb_1886_en(c.r()), 0u);
}

TEST(VppColourManagement, Bt1886Source) {
    CcmCase c(3, 1, 4, 2);
    ASSERT_EQ(c.Run(), QV_OK);
    EXPECT_EQ(Trb2Get_gb_1886_acoef(c.r()), 62u);
    EXPECT_EQ(Trb2Get_gb_1886_invacoef(c.r()), 1048u);
    // Source gamma 4 switches on this unit and leaves HLG off; HlgToSdr checks the reverse for
    // source gamma 6.
    EXPECT_EQ(Trb2Get_gb_1886_en(c.r()), 3u);
    EXPECT_EQ(Trb2Get_gb_hlg_en(c.r()), 0u);
}

TEST(VppColourManagement, LightScale) {
    struct Row {
        uint32_t sg, dg, hcoe;
    };
    // The spaces stay at 1 and 9, so only the gamma pair selects the scale, with 1024 meaning 1.0.
    // Going from 5 to 6 multiplies by 10, and 6 to 5 by a tenth: 102.4, stored as 102.
    const Row rows[] = {{5, 5, 1024},  {5, 6, 10240}, {2, 5, 10}, {4, 6, 102},
                        {6, 5, 102},   {3, 2, 1024},  {6, 4, 1024}, {5, 3, 1024}};
    for (const Row& r : rows) {
        CcmCase c(1, 9, r.sg, r.dg);
        ASSERT_EQ(c.Run(), QV_OK);
        EXPECT_EQ(Trb2Get_gb_dg_hcoe(c.r()), r.hcoe) << r.sg << "->" << r.dg;
    }
}

TEST(VppColourManagement, UnusedEntriesStayZeroAndNothingToManageIsRefused) {
    const uint32_t gammas[][2] = {{2, 5}, {5, 2}, {6, 2}, {4, 3}, {7, 2}};
    for (const auto& g : gammas) {
        // The spaces are equal here, so a gamma difference alone is enough for the call to be
        // accepted.
        CcmCase c(1, 1, g[0], g[1]);
        ASSERT_EQ(c.Run(), QV_OK);
        // This bank starts at D[16], so index 13 holds the last point, D[29], and the two entries
        // after it must stay clear.
        EXPECT_EQ(Trb2Get_gb_dg_tbl_1(c.r(), 14), 0u);
        EXPECT_EQ(Trb2Get_gb_dg_tbl_1(c.r(), 15), 0u);
        for (unsigned k = 10; k < 16; ++k) EXPECT_EQ(Trb2Get_gb_g_tbl_2(c.r(), k), 0u);
    }
    // A code without tables (7) gives all-zero curves.
    CcmCase none(1, 1, 7, 2);
    ASSERT_EQ(none.Run(), QV_OK);
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(none.r(), 1), 0u);

    // Spaces 3 and 1 have the same primaries and the gammas match, which leaves nothing to
    // convert.
    CcmCase same(3, 1, 2, 2);
    LogCapture log;
    EXPECT_EQ(same.Run(), QV_E_INVALIDARG);
    EXPECT_EQ(log.Take(), "");   // a normal outcome: no message
    const _Vpp_Global_regs_TRB2 zero{};
    // Comparing the whole block shows that the refusal comes before the first register write.
    EXPECT_EQ(std::memcmp(same.r(), &zero, sizeof(zero)), 0);
}

TEST(VppHdr, FixedSettingsFromTheDestinationSize) {
    struct Row {
        uint32_t w, h, srcFmt;
        int a, b, halve;
        uint32_t pix, shft, mean, low, hi, black, noise;
    };
    // The ratio limits are truncated fractions of n = w * h: 2.5, 1.5, 24 and 5 parts in 1024 for
    // low, high, black and noise. For n = 2073600 that gives 5062, 3037, 48600 and 10125; at 160
    // pixels three of them fall to 0. The shift brings n into 128 to 255: 2073600 >> 13 is 253,
    // 1024 >> 3 is 128, and 160 needs none.
    const Row rows[] = {
        {1920, 1080, 7, 100, 200, 0, 2072540, 13, 781, 5062, 3037, 48600, 10125},
        {1920, 1080, 14, 100, 200, 1, 2072540, 13, 1562, 5062, 3037, 48600, 10125},
        {16, 10, 7, 1, 1, 0, 159, 0, 0, 0, 0, 3, 0},
        {32, 32, 2, 0, 0, 0, 1023, 3, 0, 2, 1, 24, 5},
    };
    for (const Row& r : rows) {
        Trb2Blit b;
        // The size is read back from the scaler registers, so these must be programmed before
        // SetVPPHDR_TRB2 is called.
        Trb2Set_gb_scl_dst_width(&b.regs, r.w);
        Trb2Set_gb_scl_dst_height(&b.regs, r.h);
        Trb2Set_gb_src_fmt(&b.regs, r.srcFmt);
        b.in.bFirstFrame = 1;
        ASSERT_EQ(SetVPPHDR_TRB2(&b.regs, &b.info, 0, r.a, r.b, r.halve), QV_OK);
        EXPECT_EQ(Trb2Get_gb_hdr_pixcntforstat(&b.regs), r.pix);
        EXPECT_EQ(Trb2Get_gb_hdr_shft(&b.regs), r.shft);
        EXPECT_EQ(Trb2Get_gb_hdr_meanchangeth(&b.regs), r.mean);
        EXPECT_EQ(Trb2Get_gb_hdr_pixlowratio(&b.regs), r.low);
        EXPECT_EQ(Trb2Get_gb_hdr_pixhiratio(&b.regs), r.hi);
        EXPECT_EQ(Trb2Get_gb_hdr_blackratio(&b.regs), r.black);
        EXPECT_EQ(Trb2Get_gb_hdr_noiseratio(&b.regs), r.noise);
        EXPECT_EQ(Trb2Get_gb_hdr_en(&b.regs), 1u);
        EXPECT_EQ(Trb2Get_gb_reset_hdr(&b.regs), 1u);
        // From here on the expected values are the same for every row, whatever the size or
        // format.
        EXPECT_EQ(Trb2Get_gb_hdr_maxpeakwg(&b.regs), 115u);
        EXPECT_EQ(Trb2Get_gb_hdr_yluthi_02(&b.regs), 97u);
        EXPECT_EQ(Trb2Get_gb_hdr_yluthi_1f(&b.regs), 1023u);
        EXPECT_EQ(Trb2Get_gb_hdr_ylutlow_03(&b.regs), 246u);
        EXPECT_EQ(Trb2Get_gb_hdr_ylutlow_1e(&b.regs), 981u);
    }
}

TEST(VppHdr, NoPixelsIsRefused) {
    Trb2Blit b;
    // Only the width is set. The height stays 0, so the pixel count is 0 and the call must fail
    // before it enables the unit.
    Trb2Set_gb_scl_dst_width(&b.regs, 1920);
    LogCapture log;
    EXPECT_EQ(SetVPPHDR_TRB2(&b.regs, &b.info, 0, 1, 1, 0), QV_E_INVALIDARG);
    EXPECT_EQ(log.Take(), ":VPP:e:SetVPPHDR_TRB2: scaled destination has no pixels (w 1920, h 0).\n");
    EXPECT_EQ(Trb2Get_gb_hdr_en(&b.regs), 0u);
}

TEST(VppColourLut, BezierAndLut) {
    float p[6] = {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
    float lut[81];
    CM_create_LUT(lut, p);
    for (int c = 0; c < 9; ++c) EXPECT_EQ(lut[c], 0.0f);
    // Equal control values make each row constant across its columns. Row 6 reaches 0.975, while
    // rows 7 and 8 would be 1.1375 and 1.3 and are clamped to 1.
    for (int r = 1; r <= 8; ++r)
        for (int c = 0; c < 9; ++c)
            EXPECT_NEAR(lut[9 * r + c], std::min(1.0f, r * 0.1625f), 1e-5f) << r << "," << c;

    float pts[3] = {0.0f, 1.0f, 0.0f};
    // The first argument counts points and is not the degree: no points give 0, and a single point
    // is returned whatever the parameter.
    EXPECT_EQ(bezier_curve(0, pts, 0.5f), 0.0f);
    EXPECT_EQ(bezier_curve(1, pts, 0.7f), 0.0f);
    EXPECT_FLOAT_EQ(bezier_curve(3, pts, 0.5f), 0.5f);  // 2 * 0.5 * 0.5
    // From pts + 1 the two points are 1 and 0, so a quarter of the way along gives 0.75 * 1 + 0.25
    // * 0.
    EXPECT_FLOAT_EQ(bezier_curve(2, pts + 1, 0.25f), 0.75f);
}

}  // namespace
