// The TRB1 scaler of the test-vector harness: the direction and filter
// decision table row for row, ratios and phases worked out from the
// formulas, pre-downscale, the redundant edge and the manual copy.
#include <gtest/gtest.h>

#include <string>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_scale_trb1.h"

namespace {

// A source window of V lines and Hs columns from (0, 0) onto W x H, code 3.
struct Scale1Fixture {
    // The image and the vector start zeroed, so a register that a refused run never writes still
    // reads 0; the error rows of the decision table depend on that.
    _Vpp_Global_regs_TRB1 image{};
    VPP_ISPVECTOR_tag_TRB1 vector{};
    // The clip registers take the last column and line, not the extents, so 10 source columns are
    // stored as right 9. Left and top stay at the zero they were initialised with. V and Hs must
    // be at least 1, because 0 - 1 wraps in unsigned arithmetic.
    Scale1Fixture(uint32_t V, uint32_t H, uint32_t Hs, uint32_t W, uint32_t filter,
                  uint32_t code = 3) {
        Trb1Set_gb_cl_right(&image, Hs - 1);
        Trb1Set_gb_cl_bottom(&image, V - 1);
        Trb1Set_gb_scl_dst_width(&image, W);
        Trb1Set_gb_scl_dst_height(&image, H);
        Trb1Set_gb_src_fmt(&image, code);
        // 0 asks for bilinear and 1 for bicubic. This is only a request: the scaler may write
        // another value to gb_scl_mode.
        vector.SclFilter = filter;
    }
    // Runs the scaler on this fixture's image with stdout captured, so a test can compare the
    // printed messages as well as the result. A second call would start from the registers the
    // first one left.
    QVRESULT run(std::string* out = nullptr, int di = 0, int dn = 0, int sharp = 0) {
        testing::internal::CaptureStdout();
        QVRESULT r = regsetSCL_TRB1(&image, &vector, 0, di, dn, sharp);
        std::string s = testing::internal::GetCapturedStdout();
        if (out) *out = s;
        return r;
    }
};

const char kHeightError[] =
    "!!!!ERROR!!!!Not enough src height for bicubic upscaling, wrong config\n";
const char kWidthError[] =
    "!!!!ERROR!!!!Not enough src width for bicubic upscaling, exit now, wrong config\n";

// V lines are scaled to H and Hs columns to W. The field f is the filter asked for, while filter
// is the one that must end up in gb_scl_mode. The modes read 0 for off, 2 for up and 3 for down.
struct DecisionRow {
    const char* what;
    uint32_t V, H, Hs, W, f;
    uint32_t filter, vMode, hMode;  // ignored for an error row
    const char* error;
};

// The rows pair each vertical direction with each horizontal one. An accepted upscale on either
// axis gives filter 1 even when 0 was asked for, as in 10 -> 20 lines with f = 0. Without an
// upscale a bicubic request survives 30 -> 20 but falls to bilinear for 12 -> 10. A shrink by 2
// beside an upscale leaves its own axis at mode 0, whereas beside an unscaled or shrinking axis it
// gets mode 3.
TEST(VppTvScaleTrb1, DecisionTable) {
    const DecisionRow rows[] = {
        {"up from 3 lines", 3, 6, 10, 10, 1, 0, 0, 0, kHeightError},
        {"up, up from 3 columns", 10, 20, 3, 6, 1, 0, 0, 0, kWidthError},
        {"up, up", 10, 20, 10, 20, 0, 1, 2, 2, nullptr},
        {"up, none", 10, 20, 10, 10, 0, 1, 2, 0, nullptr},
        {"up, capable down", 10, 20, 30, 20, 0, 1, 2, 3, nullptr},
        {"up, down by 2 columns", 10, 20, 12, 10, 0, 1, 2, 0, nullptr},
        {"none, up from 2 columns", 10, 10, 2, 4, 1, 0, 0, 0, kWidthError},
        {"none, up", 10, 10, 10, 20, 0, 1, 0, 2, nullptr},
        {"none, none keeps bilinear", 10, 10, 10, 10, 0, 0, 0, 0, nullptr},
        {"none, none keeps bicubic", 10, 10, 10, 10, 1, 1, 0, 0, nullptr},
        {"none, capable down, bicubic", 10, 10, 30, 20, 1, 1, 0, 3, nullptr},
        {"none, capable down, bilinear", 10, 10, 30, 20, 0, 0, 0, 3, nullptr},
        {"none, down by 2 columns", 10, 10, 12, 10, 1, 0, 0, 3, nullptr},
        {"down, up from 3 columns", 30, 20, 3, 6, 1, 0, 0, 0, kWidthError},
        {"capable down, up", 30, 20, 10, 20, 0, 1, 3, 2, nullptr},
        {"down by 2 lines, up", 10, 8, 10, 20, 0, 1, 0, 2, nullptr},
        {"capable down, none, bicubic", 30, 20, 10, 10, 1, 1, 3, 0, nullptr},
        {"capable down, none, bilinear", 30, 20, 10, 10, 0, 0, 3, 0, nullptr},
        {"down by 2 lines, none", 10, 8, 10, 10, 1, 0, 3, 0, nullptr},
        {"both capable down, bicubic", 30, 20, 30, 20, 1, 1, 3, 3, nullptr},
        {"both capable down, bilinear", 30, 20, 30, 20, 0, 0, 3, 3, nullptr},
        {"down, down by 2 columns", 30, 20, 12, 10, 1, 0, 3, 3, nullptr},
    };
    for (const DecisionRow& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets its own fixture, so no register value carries over from the row before.
        Scale1Fixture f(r.V, r.H, r.Hs, r.W, r.f);
        std::string out;
        const QVRESULT res = f.run(&out);
        if (r.error) {
            EXPECT_EQ(res, QV_E_INVALIDARG);
            EXPECT_EQ(out, r.error);
            // A refused row must leave the horizontal mode at its initial zero, so the refusal has
            // to come before that register is written.
            EXPECT_EQ(Trb1Get_gb_en_hscl(&f.image), 0u);
            continue;
        }
        EXPECT_EQ(res, QV_OK);
        EXPECT_EQ(out, "");  // filter switches are silent
        EXPECT_EQ(Trb1Get_gb_scl_mode(&f.image), r.filter);
        EXPECT_EQ(Trb1Get_gb_en_vscl(&f.image), r.vMode);
        EXPECT_EQ(Trb1Get_gb_en_hscl(&f.image), r.hMode);
        // The strongest reduction in the table is 3:2 (30 -> 20), so the halving stage must stay
        // unused on both axes and the whole reduction is left to the scaler modes.
        EXPECT_EQ(Trb1Get_gb_ds_24_x(&f.image), 0u);
        EXPECT_EQ(Trb1Get_gb_ds_24_y(&f.image), 0u);
    }
}

TEST(VppTvScaleTrb1, RatiosAndPhases) {
    // Equal extents: modes off, ratios 0, the phase words masked to 15 bits.
    Scale1Fixture eq(10, 10, 10, 10, 1);
    // 0x18005 has bits 15 and 16 set above the value 5; both must be dropped, leaving 5. The
    // horizontal phase 3 already fits and passes unchanged.
    eq.vector.VInitPhase = 0x18005;
    eq.vector.HInitPhase = 0x0003;
    ASSERT_EQ(eq.run(), QV_OK);
    EXPECT_EQ(Trb1Get_gb_vs_error(&eq.image), 5u);
    EXPECT_EQ(Trb1Get_gb_hs_error(&eq.image), 3u);
    EXPECT_EQ(Trb1Get_gb_sd_height_ratio(&eq.image), 0u);
    EXPECT_EQ(Trb1Get_gb_sd_width_ratio(&eq.image), 0u);

    // Bicubic up 10 -> 20: ((10 << 15) * 8 / 20) >> 3 = 16384, phase
    // 32768 - (16384 >> 1). Bicubic down 30 -> 20: ((30 << 18) / 20) >> 7 =
    // 3072, phase (1536 - 1024).
    Scale1Fixture bc(30, 20, 10, 20, 0);
    // Bilinear is requested here, but the horizontal upscale turns the filter to bicubic for both
    // axes, so the vertical downscale follows the bicubic formulas too.
    ASSERT_EQ(bc.run(), QV_OK);
    // Upscale ratios carry 15 fraction bits: 10 / 20 is 0.5, and 0.5 * 32768 = 16384. Downscale
    // ratios carry 11, so 30 / 20 gives 1.5 * 2048 = 3072 below.
    EXPECT_EQ(Trb1Get_gb_sd_width_ratio(&bc.image), 16384u);
    EXPECT_EQ(Trb1Get_gb_hs_error(&bc.image), 24576u);
    EXPECT_EQ(Trb1Get_gb_sd_height_ratio(&bc.image), 3072u);
    EXPECT_EQ(Trb1Get_gb_vs_error(&bc.image), 512u);
    // The inverse ratio belongs to the bilinear downscale, so under bicubic it stays 0 although
    // the lines are reduced.
    EXPECT_EQ(Trb1Get_gb_ds_height_ratio(&bc.image), 0u);

    // Bilinear down 30 -> 20: ratio (((30 << 11) << 7) / 20) >> 7 = 3072,
    // d = (20 << 14) / 30 = 10922, lowest band: 10922 >> 3.
    Scale1Fixture bl(30, 20, 30, 20, 0);
    // No axis grows, so the bilinear request stands. Both axes go 30 -> 20 and must give the same
    // inverse ratio, 10922 >> 3 = 1365 with the fraction dropped.
    ASSERT_EQ(bl.run(), QV_OK);
    EXPECT_EQ(Trb1Get_gb_sd_width_ratio(&bl.image), 3072u);
    EXPECT_EQ(Trb1Get_gb_ds_width_ratio(&bl.image), 1365u);
    EXPECT_EQ(Trb1Get_gb_ds_height_ratio(&bl.image), 1365u);
}

TEST(VppTvScaleTrb1, PreDownscaleAndEdge) {
    // 80 -> 20 both ways, aligned: two halvings each, nothing left to scale.
    Scale1Fixture f(80, 20, 80, 20, 0);
    f.vector.RedundantEdgeWidth = 3;
    ASSERT_EQ(f.run(), QV_OK);
    EXPECT_EQ(Trb1Get_gb_ds_24_x(&f.image), 2u);
    EXPECT_EQ(Trb1Get_gb_ds_24_y(&f.image), 2u);
    // After 80 -> 40 -> 20 the remaining extent equals the destination, so the scaler itself is
    // off.
    EXPECT_EQ(Trb1Get_gb_en_hscl(&f.image), 0u);
    // With deinterlacing, denoise and sharpening off and source code 3, nothing is added and the
    // vector's 3 arrives unchanged.
    EXPECT_EQ(Trb1Get_gb_redundant_edge_width(&f.image), 3u);
    EXPECT_EQ(Trb1Get_gb_scl_left_edge_width(&f.image), 0u);
    // A manual line-buffer width forbids the pre-downscale.
    Scale1Fixture m(80, 20, 80, 20, 0);
    m.vector.ManualLb = 1;
    ASSERT_EQ(m.run(), QV_OK);
    EXPECT_EQ(Trb1Get_gb_ds_24_x(&m.image), 0u);
    // Without the halvings the full 80 -> 20 reduction falls to the scaler, hence mode 3.
    EXPECT_EQ(Trb1Get_gb_en_hscl(&m.image), 3u);
    // Deinterlacing keeps the lines: only the horizontal count is made.
    Scale1Fixture d(80, 20, 80, 20, 0, 6);
    d.vector.RedundantEdgeWidth = 1;
    ASSERT_EQ(d.run(nullptr, 1, 1, 1), QV_OK);
    EXPECT_EQ(Trb1Get_gb_ds_24_y(&d.image), 0u);
    EXPECT_EQ(Trb1Get_gb_ds_24_x(&d.image), 2u);  // code 6: halvings 2 and 3
    // 1 + 11 (deinterlacing) + 1 (denoise) + 1 (sharpening) + 1 (code 6).
    EXPECT_EQ(Trb1Get_gb_redundant_edge_width(&d.image), 15u);
}

TEST(VppTvScaleTrb1, EmptyExtentsAreRefused) {
    // Only the destination width is 0. It is the divisor in the ratio formulas, so the call must
    // be refused before any ratio is worked out.
    Scale1Fixture f(10, 10, 10, 0, 0);
    std::string out;
    EXPECT_EQ(f.run(&out), QV_E_INVALIDARG);
    // Searching from position 0 only makes this a prefix test; the rest of the message may change
    // freely.
    EXPECT_EQ(out.rfind(":VPP:e:regsetSCL_TRB1:", 0), 0u);
}

// The manual path copies the vector's settings instead of deriving them from the extents: the
// image has no clip window or destination size, and the call still succeeds.
TEST(VppTvScaleTrb1, ManualCopy) {
    _Vpp_Global_regs_TRB1 image{};
    VPP_ISPVECTOR_tag_TRB1 v{};
    v.Ds24Y = 1;
    v.Ds24X = 2;
    // Bit 15 is set here and bit 16 in the horizontal phase. The same 15-bit mask applies on the
    // manual path, leaving 7 and 9.
    v.VInitPhase = 0x8007;
    v.HInitPhase = 0x10009;
    v.RedundantEdgeWidth = 5;
    v.FirstSlice = 1;
    // One vector field feeds two registers: 300 is expected in gb_slice_width and again in
    // gb_slice_width_1st. The pixel counts, 280 and 200, have separate fields.
    v.SliceWidth = 300;
    v.SlicePixelNum = 280;
    v.SclLeftEdgeWidth = 4;
    v.SclRightEdgeWidth = 6;
    v.EnHscl = 3;
    v.EnVscl = 2;
    v.SdWidthRatio = 4096;
    v.SdHeightRatio = 1024;
    v.SlicePixelNum1st = 200;
    v.SclFilter = 1;
    v.DsWidthRatio = 11;
    v.DsHeightRatio = 13;
    ASSERT_EQ(regsetManualSCL_TRB1(&image, &v), QV_OK);
    const uint32_t got[] = {
        Trb1Get_gb_ds_24_y(&image),          Trb1Get_gb_ds_24_x(&image),
        Trb1Get_gb_vs_error(&image),         Trb1Get_gb_hs_error(&image),
        Trb1Get_gb_redundant_edge_width(&image), Trb1Get_gb_first_slice(&image),
        Trb1Get_gb_slice_width(&image),      Trb1Get_gb_slice_pixel_num(&image),
        Trb1Get_gb_scl_left_edge_width(&image), Trb1Get_gb_scl_right_edge_width(&image),
        Trb1Get_gb_en_hscl(&image),          Trb1Get_gb_en_vscl(&image),
        Trb1Get_gb_sd_width_ratio(&image),   Trb1Get_gb_sd_height_ratio(&image),
        Trb1Get_gb_slice_pixel_num_1st(&image), Trb1Get_gb_slice_width_1st(&image),
        Trb1Get_gb_scl_mode(&image),         Trb1Get_gb_ds_width_ratio(&image),
        Trb1Get_gb_ds_height_ratio(&image)};
    // The order must follow the got array entry by entry, so a register added to one list needs
    // its value at the same place in the other.
    const uint32_t want[] = {1, 2, 7, 9, 5, 1, 300, 280, 4, 6, 3, 2, 4096, 1024, 200, 300, 1, 11, 13};
    // Stops the test if the lists differ in length, since the loop below is bounded by want alone
    // and would read past a shorter got.
    ASSERT_EQ(sizeof got, sizeof want);
    for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) EXPECT_EQ(got[i], want[i]) << i;
}

}  // namespace
