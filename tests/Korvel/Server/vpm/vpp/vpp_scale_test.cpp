// Scaler programming of both generations (modes, filter, ratios, phases,
// bilinear factors, DS24 codes, edge widths), super-resolution and the
// deinterlace clip trim of TRB2.
#include <string>

#include "vpp_stage_fixture.h"

using namespace vpptest;

namespace {

// Input of one scaler case in a form that belongs to neither generation. Load turns it into the
// registers and work record fields that the scaling stage reads, so one table row can drive both.
struct Geometry {
    uint32_t clL, clT, W, H;  // clip window origin and size
    uint32_t dw, dh;
    uint32_t rot;             // engine rotation code
    uint32_t srcFmt;          // VPP code of the generation under test
    // bscl is 1 for bicubic and 0 for bilinear. hc and vc are the DS24 codes for the horizontal
    // and vertical direction; in the table, code 2 stands for a reduction by 4.
    uint32_t bscl, hc, vc;
};

// Declared without a general body, so only the two specialisations below can be used; a call with
// another blit type would fail to link.
template <typename B>
void Load(B& b, const Geometry& g);

template <>
void Load(Trb2Blit& b, const Geometry& g) {
    Trb2Set_gb_cl_left(&b.regs, g.clL);
    Trb2Set_gb_cl_top(&b.regs, g.clT);
    // The right and bottom edges are inclusive, hence the minus 1: a window of 1920 columns from
    // column 2 ends at 1921. A width or height of 0 would wrap around, so callers pass at least 1.
    Trb2Set_gb_cl_right(&b.regs, g.clL + g.W - 1);
    Trb2Set_gb_cl_bottom(&b.regs, g.clT + g.H - 1);
    Trb2Set_gb_scl_dst_width(&b.regs, g.dw);
    Trb2Set_gb_scl_dst_height(&b.regs, g.dh);
    Trb2Set_gb_rotation_mode(&b.regs, g.rot);
    Trb2Set_gb_src_fmt(&b.regs, g.srcFmt);
    // The filter and the DS24 codes are not registers at this point. The stage finds them through
    // info.pInternal, which the Trb2Blit constructor points at b.in.
    b.in.bsclMode = g.bscl;
    b.in.DS24HorMode = g.hc;
    b.in.DS24VerMode = g.vc;
}

// Does the same with the TRB1 accessors. The format code in g.srcFmt must already be the TRB1 one,
// since nothing is translated here: NV12 is 6 on TRB1 but 7 on TRB2.
template <>
void Load(Trb1Blit& b, const Geometry& g) {
    Trb1Set_gb_cl_left(&b.regs, g.clL);
    Trb1Set_gb_cl_top(&b.regs, g.clT);
    Trb1Set_gb_cl_right(&b.regs, g.clL + g.W - 1);
    Trb1Set_gb_cl_bottom(&b.regs, g.clT + g.H - 1);
    Trb1Set_gb_scl_dst_width(&b.regs, g.dw);
    Trb1Set_gb_scl_dst_height(&b.regs, g.dh);
    Trb1Set_gb_rotation_mode(&b.regs, g.rot);
    Trb1Set_gb_src_fmt(&b.regs, g.srcFmt);
    b.in.bsclMode = g.bscl;
    b.in.DS24HorMode = g.hc;
    b.in.DS24VerMode = g.vc;
}

// Scaler registers after a run. In the mode fields 0 means unscaled, 2 enlarging and 3 reducing.
// The table rows and READ_SCALER fill this by position, so a change in the order of the members
// must be made in those places too.
struct Expected {
    uint32_t hmode, vmode, wratio, hratio, hphase, vphase, wfactor, hfactor, scl, dsx, dsy;
};

// Builds an Expected from the registers by pasting the generation prefix P before each accessor
// name. The order must follow the members of Expected: the sd ratios are the scaling ratios, the
// error fields the phases and the ds ratios the bilinear factors.
#define READ_SCALER(P, r)                                                                    \
    Expected {                                                                               \
        P##Get_gb_en_hscl(r), P##Get_gb_en_vscl(r), P##Get_gb_sd_width_ratio(r),             \
            P##Get_gb_sd_height_ratio(r), P##Get_gb_hs_error(r), P##Get_gb_vs_error(r),      \
            P##Get_gb_ds_width_ratio(r), P##Get_gb_ds_height_ratio(r), P##Get_gb_scl_mode(r), \
            P##Get_gb_ds_24_x(r), P##Get_gb_ds_24_y(r)                                       \
    }

// Compares member by member, so that a failure names the register that is off.
void ExpectSame(const Expected& got, const Expected& want) {
    EXPECT_EQ(got.hmode, want.hmode);
    EXPECT_EQ(got.vmode, want.vmode);
    EXPECT_EQ(got.wratio, want.wratio);
    EXPECT_EQ(got.hratio, want.hratio);
    EXPECT_EQ(got.hphase, want.hphase);
    EXPECT_EQ(got.vphase, want.vphase);
    EXPECT_EQ(got.wfactor, want.wfactor);
    EXPECT_EQ(got.hfactor, want.hfactor);
    EXPECT_EQ(got.scl, want.scl);
    EXPECT_EQ(got.dsx, want.dsx);
    EXPECT_EQ(got.dsy, want.dsy);
}

// Log texts are compared character for character, including the odd wording, so a change to the
// stage's message must be repeated here.
const char kVertBilinearUp[] =
    ":VPP:w:SetVPPScaling_TRB2:!!!!WARNING!!!!Not not support bilinear Vertical upscaling, "
    "switch to bicubic\n";

// One case with the input and the expected registers and log text for each generation. The results
// are kept apart because the generations differ in places: reducing 4 columns to 2 stays bicubic
// on TRB2 but becomes bilinear on TRB1.
struct ScaleRow {
    const char* name;
    Geometry g2, g1;       // TRB2 and TRB1 inputs (source code differs per generation)
    Expected t2, t1;
    const char* log2;
    const char* log1;
    // When false, TRB1 must refuse the case with QV_E_INVALIDARG, and t1 is left empty because it
    // is not compared.
    bool runTrb1;
};

// RGB sources: TRB2 code 2, TRB1 code 2; NV12: 7 and 6.
Geometry G(uint32_t W, uint32_t H, uint32_t dw, uint32_t dh, uint32_t bscl, uint32_t code,
           uint32_t ds = 0, uint32_t rot = 0, uint32_t clL = 0) {
    // The clip top is fixed at 0 and one ds code is used for both directions, so these cases
    // cannot ask for different DS24 reductions across and down.
    return Geometry{clL, 0, W, H, dw, dh, rot, code, bscl, ds, ds};
}

// Enlarging ratios count 32768 as one: 1280 * 32768 / 1920 = 21845, with phase (32768 + 21845) / 2
// rounded up to 27307. Reducing ratios count 2048 as one: 1920 * 2048 / 1280 = 3072, with bicubic
// phase (3072 - 2048) / 2 = 512. Fractions of a ratio are dropped, so 1920 to 400 gives 9830.
TEST(VppScaling, RatiosPhasesAndFactors) {
    // Bilinear reduction has phase 0 and a factor instead. The factors fit 2048 * out / in,
    // doubled until it is at least 1024: 1920 to 1280 gives 1365, while 1920 to 400 gives 426.7,
    // times 4, or 1706. DS24 is applied first, so 1920 to 100 with code 2 scales only 480 to 100.
    // Under rotation code 1 the source sides swap: 1080 lines feed the 1280 output columns.
    const ScaleRow rows[] = {
        {"720p to 1080p bicubic", G(1280, 720, 1920, 1080, 1, 2), G(1280, 720, 1920, 1080, 1, 2),
         {2, 2, 21845, 21845, 27307, 27307, 0, 0, 1, 0, 0},
         {2, 2, 21845, 21845, 27307, 27307, 0, 0, 1, 0, 0}, "", "", true},
        {"720p to 1080p bilinear asked", G(1280, 720, 1920, 1080, 0, 2),
         G(1280, 720, 1920, 1080, 0, 2), {2, 2, 21845, 21845, 27307, 27307, 0, 0, 1, 0, 0},
         {2, 2, 21845, 21845, 27307, 27307, 0, 0, 1, 0, 0}, kVertBilinearUp, "", true},
        {"1080p to 720p bicubic", G(1920, 1080, 1280, 720, 1, 2), G(1920, 1080, 1280, 720, 1, 2),
         {3, 3, 3072, 3072, 512, 512, 0, 0, 1, 0, 0}, {3, 3, 3072, 3072, 512, 512, 0, 0, 1, 0, 0},
         "", "", true},
        {"1080p to 720p bilinear", G(1920, 1080, 1280, 720, 0, 2), G(1920, 1080, 1280, 720, 0, 2),
         {3, 3, 3072, 3072, 0, 0, 1365, 1365, 0, 0, 0},
         {3, 3, 3072, 3072, 0, 0, 1365, 1365, 0, 0, 0}, "", "", true},
        {"half", G(1920, 1080, 960, 540, 0, 2), G(1920, 1080, 960, 540, 0, 2),
         {3, 3, 4096, 4096, 0, 0, 1024, 1024, 0, 0, 0},
         {3, 3, 4096, 4096, 0, 0, 1024, 1024, 0, 0, 0}, "", "", true},
        {"third", G(1920, 1080, 640, 360, 0, 2), G(1920, 1080, 640, 360, 0, 2),
         {3, 3, 6144, 6144, 0, 0, 1365, 1365, 0, 0, 0},
         {3, 3, 6144, 6144, 0, 0, 1365, 1365, 0, 0, 0}, "", "", true},
        {"400x200", G(1920, 1080, 400, 200, 0, 2), G(1920, 1080, 400, 200, 0, 2),
         {3, 3, 9830, 11059, 0, 0, 1706, 1517, 0, 0, 0},
         {3, 3, 9830, 11059, 0, 0, 1706, 1517, 0, 0, 0}, "", "", true},
        {"DS24 by 4 then bicubic", G(1920, 1080, 100, 60, 1, 2, 2), G(1920, 1080, 100, 60, 1, 2, 2),
         {3, 3, 9830, 9216, 3891, 3584, 0, 0, 1, 2, 2},
         {3, 3, 9830, 9216, 3891, 3584, 0, 0, 1, 2, 2}, "", "", true},
        {"DS24 leaves nothing to scale", G(1920, 1080, 480, 270, 1, 2, 2),
         G(1920, 1080, 480, 270, 1, 2, 2), {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2},
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2}, "", "", true},
        {"TRB1 NV12 clip at column 2 drops DS24", G(1920, 1080, 480, 270, 1, 7, 2, 0, 2),
         G(1920, 1080, 480, 270, 1, 6, 2, 0, 2), {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2},
         {3, 3, 8192, 8192, 3072, 3072, 0, 0, 1, 0, 0}, "", "", true},
        {"4 columns to 2", G(4, 1080, 2, 1080, 1, 2), G(4, 1080, 2, 1080, 1, 2),
         {3, 0, 4096, 0, 1024, 0, 0, 0, 1, 0, 0}, {3, 0, 4096, 0, 0, 0, 1024, 0, 0, 0, 0}, "", "",
         true},
        {"rotated 90 degrees", G(1920, 1080, 1280, 720, 1, 2, 0, 1), G(1920, 1080, 1280, 720, 1, 2, 0, 1),
         {2, 3, 27648, 5461, 30208, 1706, 0, 0, 1, 0, 0},
         {2, 3, 27648, 5461, 30208, 1706, 0, 0, 1, 0, 0}, "", "", true},
        {"up from 3 lines", G(64, 3, 128, 30, 1, 2), G(64, 3, 128, 30, 1, 2),
         {2, 2, 16384, 3276, 24576, 18022, 0, 0, 1, 0, 0}, {},
         ":VPP:e:SetVPPScaling_TRB2:!!!!ERROR!!!!Not enough src height for bicubic upscaling, "
         "wrong config\n",
         ":VPP:e:SetVPPScaling_QV2K: Not enough src height for bicubic upscaling, wrong config!",
         false},
        {"horizontal up drops a short vertical down-scale", G(64, 3, 128, 2, 0, 2),
         G(64, 3, 128, 2, 0, 2), {2, 0, 16384, 0, 24576, 0, 0, 0, 1, 0, 0},
         {2, 0, 16384, 0, 24576, 0, 0, 0, 1, 0, 0},
         ":VPP:w:SetVPPScaling_TRB2:!!!!WARNING!!!!Not not support bilinear Horizontal "
         "upscaling, switch to bicubic\n"
         ":VPP:w:SetVPPScaling_TRB2:!!!!WARNING!!!!Not not support bilinear Horizontal "
         "upscaling and can not switch to bicubic, disable scaling\n",
         ":VPP:e:SetVPPScaling_QV2K: Not support bilinear Horizontal upscaling and can not "
         "switch to bicubic, disable scaling!",
         true},
        {"vertical up keeps bicubic over a short horizontal down-scale", G(5, 64, 3, 128, 1, 2),
         G(5, 64, 3, 128, 1, 2), {3, 2, 3413, 16384, 682, 24576, 0, 0, 1, 0, 0},
         {0, 2, 0, 16384, 0, 24576, 0, 0, 1, 0, 0}, "",
         ":VPP:e:SetVPPScaling_QV2K: Not enough src width for bicubic and cannot switch to "
         "bilinear, disable hor scaling!",
         true},
    };
    for (const ScaleRow& row : rows) {
        SCOPED_TRACE(row.name);
        {
            Trb2Blit b;
            Load(b, row.g2);
            // GoogleTest permits one standard output capture at a time. Take ends the first one,
            // and the enclosing block keeps the TRB2 and TRB1 runs apart.
            LogCapture log;
            EXPECT_EQ(SetVPPScaling_TRB2(&b.regs, &b.info), QV_OK);
            EXPECT_EQ(log.Take(), row.log2);
            ExpectSame(READ_SCALER(Trb2, &b.regs), row.t2);
            EXPECT_EQ(b.in.bsclMode, row.g2.bscl);  // the filter is never written back
        }
        {
            Trb1Blit b;
            Load(b, row.g1);
            LogCapture log;
            // The result is kept and checked only after Take, because GoogleTest writes its own
            // failure messages to standard output and they would otherwise end up in the captured
            // log.
            const QVRESULT rc = SetVPPScaling_TRB1(&b.regs, &b.info);
            EXPECT_EQ(log.Take(), row.log1);
            if (row.runTrb1) {
                EXPECT_EQ(rc, QV_OK);
                ExpectSame(READ_SCALER(Trb1, &b.regs), row.t1);
            } else {
                EXPECT_EQ(rc, QV_E_INVALIDARG);
            }
        }
    }
}

TEST(VppScaling, DestinationWidthZeroIsRefused) {
    Trb1Blit b1;
    Load(b1, G(64, 64, 0, 64, 1, 2));
    // A marker value that shows whether the stage touched the register image before it refused the
    // call.
    Trb1Set_gb_sd_width_ratio(&b1.regs, 77);
    LogCapture log;
    EXPECT_EQ(SetVPPScaling_TRB1(&b1.regs, &b1.info), QV_E_INVALIDARG);
    EXPECT_EQ(log.Take(), "VPP:e: SetVPPScaling_trb001 Error DstWidth is 0!\n");
    EXPECT_EQ(Trb1Get_gb_sd_width_ratio(&b1.regs), 77u);  // nothing written

    Trb2Blit b2;
    // This time the width is good and the height is 0, so both zero cases are covered, one on each
    // generation.
    Load(b2, G(64, 64, 64, 0, 1, 2));
    // A second capture may start although the first object is still in scope, because its Take has
    // already ended that capture.
    LogCapture log2;
    EXPECT_EQ(SetVPPScaling_TRB2(&b2.regs, &b2.info), QV_E_INVALIDARG);
    EXPECT_EQ(log2.Take(),
              ":VPP:e:SetVPPScaling_TRB2: destination width(64) or height(0) is 0.\n");
}

// Unscaled 720x480 NV12, so the edge width depends on the processing switched on. TRB1 goes from 1
// to 12 with deinterlacing and to 14 with denoise and sharpness added; TRB2 goes from 4 to 16 with
// deinterlacing, the only switch set on it here.
TEST(VppScaling, RedundantEdgeWidth) {
    struct Row {
        uint32_t di, dn, sharp, rot;
        uint32_t t2, t1;
    };
    const Row rows[] = {
        {0, 0, 0, 0, 4, 1},
        {1, 0, 0, 0, 16, 12},
        {1, 1, 1, 0, 16, 14},
    };
    for (const Row& r : rows) {
        Trb2Blit b2;
        Load(b2, G(720, 480, 720, 480, 1, 7));
        b2.info.bDIEnable = r.di;
        ASSERT_EQ(SetVPPScaling_TRB2(&b2.regs, &b2.info), QV_OK);
        EXPECT_EQ(Trb2Get_gb_redundant_edge_width(&b2.regs), r.t2);
        EXPECT_EQ(Trb2Get_gb_scl_bc_delta(&b2.regs), 4u);
        Trb1Blit b1;
        Load(b1, G(720, 480, 720, 480, 1, 6));
        b1.info.bDIEnable = r.di;
        b1.info.bDenoise = r.dn;
        b1.info.bSharpness = r.sharp;
        ASSERT_EQ(SetVPPScaling_TRB1(&b1.regs, &b1.info), QV_OK);
        EXPECT_EQ(Trb1Get_gb_redundant_edge_width(&b1.regs), r.t1);
    }
    // Packed 4:2:2 counts its chroma only when not rotated by 90/270 degrees.
    Trb2Blit y;
    // Code 5 is packed 4:2:2 on TRB2, and the last argument is rotation code 1. The picture is not
    // scaled and no processing is on, so nothing else adds to the width and it must be 0.
    Load(y, G(720, 480, 720, 480, 1, 5, 0, 1));
    ASSERT_EQ(SetVPPScaling_TRB2(&y.regs, &y.info), QV_OK);
    EXPECT_EQ(Trb2Get_gb_redundant_edge_width(&y.regs), 0u);
}

// Blend 0 needs enough enlargement in both directions. 640x360 to 1920x1080 is 3 times each way
// and gives 0. 720x480 to the same size is 2.67 times across but only 2.25 down and gives 1. 1000
// to 2400 columns, 2.4 times, still gives 0, while 1002 to 2400 falls under the 2.5 that holds for
// wider sources.
TEST(VppSuperResolution, EnableAndBlend) {
    struct Row {
        uint32_t W, H, dw, dh, hs, vs, srReq;
        uint32_t en, blend, pixtype;
        const char* log;
    };
    const Row rows[] = {
        {640, 360, 1920, 1080, 2, 2, 1, 1, 0, 1, ""},
        {720, 480, 1920, 1080, 2, 2, 1, 1, 1, 1, ""},
        {1000, 700, 2400, 1700, 2, 2, 1, 1, 0, 1, ""},
        {1280, 720, 1920, 1080, 2, 2, 1, 1, 1, 1, ""},
        {1002, 700, 2400, 1800, 2, 2, 1, 1, 1, 1, ""},  // wider than 1001: threshold 2.5
        {640, 360, 1920, 4, 2, 3, 1, 0, 1, 1, ""},       // a direction scaled down: SR off
        {640, 2, 1920, 4, 2, 2, 1, 0, 1, 1,
         ":VPP:e:SetVPPSR_TRB2: ERROR:not enough dst w(1920)/h(4) for SR, just disable it.\n"},
        {640, 360, 640, 360, 0, 0, 1, 1, 1, 0, ""},      // unscaled: pixel type 0
        {640, 360, 1920, 1080, 2, 2, 0, 0, 0, 1, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.W << "x" << r.H << "->" << r.dw << "x" << r.dh);
        Trb2Blit b;
        Load(b, G(r.W, r.H, r.dw, r.dh, 1, 7));
        // The stage works from the scaler modes, which the scaling stage would have written.
        // Setting them by hand lets a row choose a mode without running that stage.
        Trb2Set_gb_en_hscl(&b.regs, r.hs);
        Trb2Set_gb_en_vscl(&b.regs, r.vs);
        b.info.bSREnable = r.srReq;
        LogCapture log;
        EXPECT_EQ(SetVPPSR_TRB2(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(log.Take(), r.log);
        // Enable and blend are separate results: the last row does not ask for super-resolution
        // and gets enable 0, but blend is still worked out as 0 from the factor of 3.
        EXPECT_EQ(Trb2Get_gb_en_sr(&b.regs), r.en);
        EXPECT_EQ(Trb2Get_gb_sr_blend(&b.regs), r.blend);
        EXPECT_EQ(Trb2Get_gb_en_pixeltype(&b.regs), r.pixtype);
        EXPECT_EQ(Trb2Get_gb_sr_ctdiffth(&b.regs), 16u);
    }
}

// The first row needs 100 * 20000 / 2048 = 976.6 columns, so 977, and 978 once made even for NV12,
// which puts the inclusive right edge at 977. With rotation code 1 the same 978 are counted in
// lines and taken off the top: 1000 - 978 = 22.
TEST(VppClipTrim, DeinterlaceBlitTrimsTheClipWindow) {
    struct Row {
        uint32_t rot, code, hs, bic, r, p, d;
        uint32_t right, top;  // expected clip edges
    };
    // The last row enlarges, where 32768 counts as one: (1499 * 16384 + 24576) / 32768 = 750.25
    // fits a last source column of 750. That makes 751 columns, 752 when even, and a right edge of
    // 751. In the bicubic row with ratio 20700 the last position is already past column 999, so
    // the window stays whole.
    const Row rows[] = {
        {0, 7, 3, 0, 20000, 0, 100, 977, 0},  // 977 pixels needed, made even: 978
        {0, 2, 3, 0, 20000, 0, 100, 976, 0},  // RGB: not made even
        {1, 7, 3, 0, 20000, 0, 100, 999, 22},
        {0, 7, 3, 1, 20700, 0, 100, 999, 0},  // bicubic needs all 1000: unchanged
        {0, 7, 3, 1, 20480, 0, 100, 991, 0},  // 991 needed, made even
        {0, 7, 2, 1, 16384, 24576, 1500, 751, 0},
    };
    for (const Row& r : rows) {
        Trb2Blit b;
        Load(b, G(1000, 1000, r.d, 100, 1, r.code, 0, r.rot));
        // Mode, filter, ratio and phase are normally left behind by the scaling stage, so the trim
        // has to run after it. Here they are set directly to reach exact limits.
        Trb2Set_gb_en_hscl(&b.regs, r.hs);
        Trb2Set_gb_scl_mode(&b.regs, r.bic);
        Trb2Set_gb_sd_width_ratio(&b.regs, r.r);
        Trb2Set_gb_hs_error(&b.regs, r.p);
        b.info.bDIEnable = 1;
        AdjustVPPSrcClipWidth_TRB2(&b.regs, &b.info);
        EXPECT_EQ(Trb2Get_gb_cl_right(&b.regs), r.right);
        EXPECT_EQ(Trb2Get_gb_cl_top(&b.regs), r.top);
        // Only one edge may move, the right one unrotated or the top one under rotation code 1;
        // left and bottom keep their loaded values.
        EXPECT_EQ(Trb2Get_gb_cl_left(&b.regs), 0u);
        EXPECT_EQ(Trb2Get_gb_cl_bottom(&b.regs), 999u);
    }
    // Without deinterlacing nothing is trimmed.
    Trb2Blit b;
    // Same ratio and format as the first row, which was trimmed to 977, but bDIEnable stays 0, so
    // the right edge must remain at 999.
    Load(b, G(1000, 1000, 100, 100, 0, 7));
    Trb2Set_gb_en_hscl(&b.regs, 3);
    Trb2Set_gb_sd_width_ratio(&b.regs, 20000);
    AdjustVPPSrcClipWidth_TRB2(&b.regs, &b.info);
    EXPECT_EQ(Trb2Get_gb_cl_right(&b.regs), 999u);
}

}  // namespace
