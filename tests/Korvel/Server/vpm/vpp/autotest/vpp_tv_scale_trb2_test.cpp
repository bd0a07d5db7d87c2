// The TRB2 scaler steps of the test-vector harness: pre-downscale, filter
// switches, ratios and phases, manual settings, clip-width trims and
// super-resolution. Expectations are worked out from the scaler formulas.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_scale_trb2.h"

namespace {

// L, R, T and B are inclusive clip edges, while W and H are destination sizes. {0, 99, 0, 49, 100,
// 50} is therefore a 100 x 50 source at equal extents.
struct Window {
    uint32_t L, R, T, B, W, H;
};

struct ScaleFixture {
    _Vpp_Global_regs_TRB2 image;
    VPP_ISPVECTOR_tag_TRB2 vector;
    // Clearing with memset zeroes the whole of both structures before the window is set, so unset
    // registers read 0. The defaults are source format 0 and no rotation.
    ScaleFixture(const Window& w, uint32_t srcFmt = 0, uint32_t rotation = 0) {
        std::memset(&image, 0, sizeof image);
        std::memset(&vector, 0, sizeof vector);
        Trb2Set_gb_cl_left(&image, w.L);
        Trb2Set_gb_cl_right(&image, w.R);
        Trb2Set_gb_cl_top(&image, w.T);
        Trb2Set_gb_cl_bottom(&image, w.B);
        Trb2Set_gb_scl_dst_width(&image, w.W);
        Trb2Set_gb_scl_dst_height(&image, w.H);
        Trb2Set_gb_src_fmt(&image, srcFmt);
        Trb2Set_gb_rotation_mode(&image, rotation);
        // The source surface is far larger than the windows used in these tests, which reach
        // column 899 at most.
        Trb2Set_gb_src_width(&image, 4096);
        Trb2Set_gb_src_height(&image, 4096);
    }
};

// The window, the filter and the two phases are inputs; the fields from sclMode to dsH are the
// registers expected afterwards. The output must match exactly, so an empty string means that
// nothing may be printed.
struct SclCase {
    const char* what;
    Window win;
    uint32_t filter, hPhase, vPhase;
    // expected fields
    uint32_t sclMode, enH, enV, ds24x, ds24y, sdW, sdH, hsErr, vsErr, dsW, dsH;
    const char* output;  // the messages, in order
};

// The bilinear rows step through the ratio bands. The inverse (W << 14) / source loses 3 bits in
// the lowest band and one fewer in each band above: 3:2 gives 10922 >> 3 = 1365, 3:1 gives 5461 >>
// 2 = 1365, 5:1 gives 3276 >> 1 = 1638 and 9:1 keeps 1820. The bicubic 3:1 row has ratio 3 * 2048
// = 6144 and phase 6144 / 2 - 1024 = 2048. When both axes grow, only the vertical warning is
// printed, because the filter is already bicubic by then.
TEST(VppTvScaleTrb2, ScalerRows) {
    const SclCase cases[] = {
        {"equal extents: off, phases masked, bicubic dropped", {0, 99, 0, 49, 100, 50}, 1,
         0x18001, 0x8003, 0, 0, 0, 0, 0, 0, 0, 1, 3, 0, 0, ""},
        {"4x aligned downscale: pre-downscale only", {0, 399, 0, 199, 100, 50}, 1, 0, 0, 0, 0, 0,
         2, 2, 0, 0, 0, 0, 0, 0, ""},
        {"bilinear upscale switched to bicubic", {0, 49, 0, 24, 100, 50}, 0, 0, 0, 1, 2, 2, 0, 0,
         16384, 16384, 24576, 24576, 0, 0,
         "!!!!WARNING!!!!Not not support bilinear Vertical upscaling, switch to bicubic\n"},
        {"horizontal bilinear upscale switched", {0, 49, 0, 49, 100, 50}, 0, 0, 0, 1, 2, 0, 0, 0,
         16384, 0, 24576, 0, 0, 0,
         "!!!!WARNING!!!!Not not support bilinear Horizontal upscaling, switch to bicubic\n"},
        {"bicubic 3:1 downscale", {0, 299, 0, 49, 100, 50}, 1, 0, 0, 1, 3, 0, 0, 0, 6144, 0, 2048,
         0, 0, 0, ""},
        {"bilinear 3:1, band above 4096", {0, 299, 0, 49, 100, 50}, 0, 0x1234, 0, 0, 3, 0, 0, 0,
         6138, 0, 0x234, 0, 1365, 0, ""},
        {"bilinear 9:1, band above 16384", {0, 899, 0, 49, 100, 50}, 0, 0, 0, 0, 3, 0, 0, 0,
         18432, 0, 0, 0, 1820, 0, ""},
        {"bilinear 5:1, band above 8192", {0, 499, 0, 49, 100, 50}, 0, 0, 0, 0, 3, 0, 0, 0, 10240,
         0, 0, 0, 1638, 0, ""},
        {"bilinear 3:2, lowest band", {0, 149, 0, 49, 100, 50}, 0, 0, 0, 0, 3, 0, 0, 0, 3072, 0, 0,
         0, 1365, 0, ""},
        {"bicubic downscale of 3 lines switched to bilinear", {0, 99, 0, 2, 100, 2}, 1, 0, 0, 0, 0,
         3, 0, 0, 0, 3072, 0, 0, 0, 1365,
         "!!!!WARNING!!!!Not enough src height for bicubic, switch to bilinear\n"},
    };
    for (const SclCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture per row keeps the registers of one case out of the next. The source
        // format stays 0 and rotation off for the whole table.
        ScaleFixture f(c.win);
        f.vector.SclFilter = c.filter;
        f.vector.HInitPhase = c.hPhase;
        f.vector.VInitPhase = c.vPhase;
        testing::internal::CaptureStdout();
        // The last argument is the deinterlacing switch; it is 0 here, so it adds nothing to the
        // redundant edge checked at the end of the loop.
        EXPECT_EQ(regsetSCL_TRB2(&f.image, &f.vector, 0), QV_OK);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(Trb2Get_gb_scl_mode(&f.image), c.sclMode);
        EXPECT_EQ(Trb2Get_gb_en_hscl(&f.image), c.enH);
        EXPECT_EQ(Trb2Get_gb_en_vscl(&f.image), c.enV);
        EXPECT_EQ(Trb2Get_gb_ds_24_x(&f.image), c.ds24x);
        EXPECT_EQ(Trb2Get_gb_ds_24_y(&f.image), c.ds24y);
        EXPECT_EQ(Trb2Get_gb_sd_width_ratio(&f.image), c.sdW);
        EXPECT_EQ(Trb2Get_gb_sd_height_ratio(&f.image), c.sdH);
        EXPECT_EQ(Trb2Get_gb_hs_error(&f.image), c.hsErr);
        EXPECT_EQ(Trb2Get_gb_vs_error(&f.image), c.vsErr);
        EXPECT_EQ(Trb2Get_gb_ds_width_ratio(&f.image), c.dsW);
        EXPECT_EQ(Trb2Get_gb_ds_height_ratio(&f.image), c.dsH);
        // The value 4 is written whatever the filter and directions, even with scaling off, which
        // lets the refusal test use this register as a sign that the scaler wrote something.
        EXPECT_EQ(Trb2Get_gb_scl_bc_delta(&f.image), 4u);
        EXPECT_EQ(Trb2Get_gb_redundant_edge_width(&f.image), 0u);
    }
}

TEST(VppTvScaleTrb2, RedundantEdgeFollowsChromaAndDeinterlacing) {
    // Code 7 is 4:2:0: 4 for chroma, 12 more with deinterlacing.
    ScaleFixture f({0, 99, 0, 49, 100, 50}, 7);
    // The extents are equal, so the edge of 4 + 12 = 16 comes from the format and the
    // deinterlacing argument alone and not from any scaling.
    ASSERT_EQ(regsetSCL_TRB2(&f.image, &f.vector, 1), QV_OK);
    EXPECT_EQ(Trb2Get_gb_redundant_edge_width(&f.image), 16u);
    // Code 5 is 4:2:2: the chroma edge only without odd rotation.
    ScaleFixture g({0, 49, 0, 99, 100, 50}, 5, 1);
    // The 50 x 100 window turned by an odd rotation matches the 100 x 50 destination, so again
    // nothing is scaled.
    ASSERT_EQ(regsetSCL_TRB2(&g.image, &g.vector, 0), QV_OK);
    EXPECT_EQ(Trb2Get_gb_redundant_edge_width(&g.image), 0u);
}

TEST(VppTvScaleTrb2, EmptyExtentsAreRefused) {
    // The first two windows have an empty destination width or height. The third has its left edge
    // 50 beyond its right edge 10, so R - L + 1 would wrap to a huge unsigned width.
    const Window windows[] = {{0, 99, 0, 49, 0, 50}, {0, 99, 0, 49, 100, 0}, {50, 10, 0, 49, 100, 50}};
    for (const Window& w : windows) {
        ScaleFixture f(w);
        testing::internal::CaptureStdout();
        EXPECT_EQ(regsetSCL_TRB2(&f.image, &f.vector, 0), QV_E_INVALIDARG);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(":VPP:e:regsetSCL_TRB2:"),
                  std::string::npos);
        // A successful run leaves 4 in this register, so 0 shows that the refusal came before that
        // write.
        EXPECT_EQ(Trb2Get_gb_scl_bc_delta(&f.image), 0u);  // nothing written
    }
}

TEST(VppTvScaleTrb2, ManualSettingsTakenAsGiven) {
    // The source and destination extents are equal, so the computed path would switch scaling off.
    // The modes and ratios expected below can only come from the vector.
    ScaleFixture f({0, 99, 0, 49, 100, 50});
    // This is a reference to the fixture's own vector, so the change made before the second call
    // alters one setting and keeps all the others.
    VPP_ISPVECTOR_tag_TRB2& v = f.vector;
    v.HInitPhase = 0x18001;
    v.VInitPhase = 0x0002;
    v.RedundantEdgeWidth = 8;
    v.SclFilter = 1;
    v.Ds24X = 1;
    v.Ds24Y = 2;
    // The single slice width goes to both gb_slice_width and gb_slice_width_1st, whereas the two
    // pixel counts are given separately.
    v.SliceWidth = 0x3A5;
    v.SlicePixelNum = 300;
    v.SlicePixelNum1st = 200;
    v.EnHscl = 3;
    // Vertical scaling is off but horizontal is on; one active direction is enough to keep the
    // bicubic filter at 1.
    v.EnVscl = 0;
    v.SdWidthRatio = 4096;
    v.SdHeightRatio = 1;
    v.DsWidthRatio = 7;
    v.DsHeightRatio = 9;
    ASSERT_EQ(regsetManualSCL_TRB2(&f.image, &v), QV_OK);
    EXPECT_EQ(Trb2Get_gb_hs_error(&f.image), 1u);
    EXPECT_EQ(Trb2Get_gb_vs_error(&f.image), 2u);
    EXPECT_EQ(Trb2Get_gb_redundant_edge_width(&f.image), 8u);
    EXPECT_EQ(Trb2Get_gb_ds_24_x(&f.image), 1u);
    EXPECT_EQ(Trb2Get_gb_ds_24_y(&f.image), 2u);
    EXPECT_EQ(Trb2Get_gb_slice_width(&f.image), 0x3A5u);
    EXPECT_EQ(Trb2Get_gb_slice_width_1st(&f.image), 0x3A5u);
    EXPECT_EQ(Trb2Get_gb_slice_pixel_num(&f.image), 300u);
    EXPECT_EQ(Trb2Get_gb_slice_pixel_num_1st(&f.image), 200u);
    EXPECT_EQ(Trb2Get_gb_en_hscl(&f.image), 3u);
    EXPECT_EQ(Trb2Get_gb_sd_width_ratio(&f.image), 4096u);
    EXPECT_EQ(Trb2Get_gb_sd_height_ratio(&f.image), 1u);
    EXPECT_EQ(Trb2Get_gb_ds_width_ratio(&f.image), 7u);
    EXPECT_EQ(Trb2Get_gb_ds_height_ratio(&f.image), 9u);
    EXPECT_EQ(Trb2Get_gb_scl_mode(&f.image), 1u);
    // Bicubic with both directions off becomes 0.
    v.EnHscl = 0;
    ASSERT_EQ(regsetManualSCL_TRB2(&f.image, &v), QV_OK);
    EXPECT_EQ(Trb2Get_gb_scl_mode(&f.image), 0u);
}

// The fields enH, sclMode, ratio and phase are put straight into the registers. right is checked
// in each row, but top only counts in rows with a rotation.
struct TrimCase {
    const char* what;
    Window win;
    uint32_t srcFmt, rotation, enH, sclMode, ratio, phase;
    uint32_t right, top;  // expected clip fields after the trim
};

// Ratio 4096 is 2.0 with 11 fraction bits, so 40 destination columns need about 80 of the 100
// source columns. Bilinear ends at column 79 and bicubic at 80. For 4:2:0 the 81 columns 0 to 80
// become 82, so right is 81. With odd rotation the width runs along the source rows: keeping 81
// rows up to row 109 moves the top to 109 - 81 + 1 = 29.
TEST(VppTvScaleTrb2, ClipWidthTrims) {
    const TrimCase cases[] = {
        {"upscale reads 76 columns", {0, 99, 0, 49, 150, 50}, 0, 0, 2, 1, 16384, 0, 75, 0},
        {"upscale reading all columns: unchanged", {0, 99, 0, 49, 200, 50}, 0, 0, 2, 1, 16384, 0,
         99, 0},
        {"bicubic downscale", {0, 99, 0, 49, 40, 50}, 0, 0, 3, 1, 4096, 1024, 80, 0},
        {"bicubic downscale, 4:2:0 rounds up to even", {0, 99, 0, 49, 40, 50}, 7, 0, 3, 1, 4096,
         1024, 81, 0},
        {"bicubic downscale, odd rotation trims the top", {0, 49, 10, 109, 40, 50}, 0, 1, 3, 1,
         4096, 1024, 49, 29},
        {"bilinear downscale", {0, 99, 0, 49, 40, 50}, 0, 0, 3, 0, 4096, 0, 79, 0},
        {"no horizontal scaling: unchanged", {0, 99, 0, 49, 40, 50}, 0, 0, 0, 0, 4096, 0, 99, 0},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScaleFixture f(c.win, c.srcFmt, c.rotation);
        // The scaler registers are set by hand instead of by regsetSCL_TRB2, so the trim is tested
        // on its own and each row can choose any mix of mode, ratio and phase.
        Trb2Set_gb_en_hscl(&f.image, c.enH);
        Trb2Set_gb_scl_mode(&f.image, c.sclMode);
        Trb2Set_gb_sd_width_ratio(&f.image, c.ratio);
        Trb2Set_gb_hs_error(&f.image, c.phase);
        // The copy is taken before gb_di_en is set, and comparing all its bytes proves that the
        // disabled trim touches no register at all.
        ScaleFixture off = f;
        AdjustSrcClipWidth_TRB2(&off.image);  // gb_di_en 0: nothing
        EXPECT_EQ(std::memcmp(&off.image, &f.image, sizeof f.image), 0);
        Trb2Set_gb_di_en(&f.image, 1);
        AdjustSrcClipWidth_TRB2(&f.image);
        EXPECT_EQ(Trb2Get_gb_cl_right(&f.image), c.right);
        // Without rotation the trim may only move the right edge, so the top must still be the
        // window's own.
        EXPECT_EQ(Trb2Get_gb_cl_top(&f.image), c.rotation ? c.top : c.win.T);
    }
}

TEST(VppTvScaleTrb2, SuperResolutionOnlyWithoutDownscale) {
    // The destination has only 4 lines, which is what triggers the message below.
    ScaleFixture f({0, 99, 0, 49, 100, 4});
    Trb2Set_gb_en_hscl(&f.image, 2);
    testing::internal::CaptureStdout();
    regsetSR_TRB2(&f.image, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!!ERROR:not enough dst for SR!!!!\n");
    // The message is only a notice: super-resolution is still switched on, because the horizontal
    // mode 2 is an upscale and the vertical one is off.
    EXPECT_EQ(Trb2Get_gb_en_sr(&f.image), 1u);
    EXPECT_EQ(Trb2Get_gb_en_pixeltype(&f.image), 1u);
    EXPECT_EQ(Trb2Get_gb_sr_ctdiffth(&f.image), 16u);
    // The horizontal mode is still the upscale, so one downscaled direction is enough to turn
    // super-resolution off again, even though the previous call had enabled it.
    Trb2Set_gb_en_vscl(&f.image, 3);
    regsetSR_TRB2(&f.image, 1);
    EXPECT_EQ(Trb2Get_gb_en_sr(&f.image), 0u);
    Trb2Set_gb_en_hscl(&f.image, 0);
    Trb2Set_gb_en_vscl(&f.image, 0);
    // With both directions off and 0 as the second argument, the pixel type enable set by the
    // first call must be cleared.
    regsetSR_TRB2(&f.image, 0);
    EXPECT_EQ(Trb2Get_gb_en_pixeltype(&f.image), 0u);
}

}  // namespace
