// Slice layout of both generations, the TRB1 sharpness settings and the
// TRB2 limitation checks.
#include <string>

#include "vpp_stage_fixture.h"

using namespace vpptest;

namespace {

// One slicing problem in register terms, filled by position in Uhd() and Sd(), so members must not
// be reordered. It holds the clip, destination and scaling fields that the stage finds in the
// register image, then the slice limits passed beside it.
struct Mp {
    uint32_t clL, clR, clT, clB, dstW, dstCode, hs, bic, r, he, e, sr, blt, srcCode;
    uint32_t sliceWidth, sliceEdge, multi;
    int32_t dstLeft;
};

// W and P are the source width and output pixels of a regular slice, W1 and P1 those of the first
// one, which may be shorter.
struct Slices {
    uint32_t W, P, W1, P1;
};

// Writes the fields the slicing stage takes as input, runs the stage and hands back its four slice
// registers, its log text and its return code. The results are read on failure too, so that a
// refusal can be checked for leaving them untouched.
QVRESULT Run2(const Mp& m, TestSurface& dst, Slices* out, std::string* log) {
    Trb2Blit b;
    Trb2Set_gb_cl_left(&b.regs, m.clL);
    Trb2Set_gb_cl_right(&b.regs, m.clR);
    Trb2Set_gb_cl_top(&b.regs, m.clT);
    Trb2Set_gb_cl_bottom(&b.regs, m.clB);
    Trb2Set_gb_scl_dst_width(&b.regs, m.dstW);
    Trb2Set_gb_scl_dst_fmt(&b.regs, m.dstCode);
    Trb2Set_gb_en_hscl(&b.regs, m.hs);
    Trb2Set_gb_scl_mode(&b.regs, m.bic);
    Trb2Set_gb_sd_width_ratio(&b.regs, m.r);
    Trb2Set_gb_hs_error(&b.regs, m.he);
    Trb2Set_gb_redundant_edge_width(&b.regs, m.e);
    Trb2Set_gb_en_sr(&b.regs, m.sr);
    Trb2Set_gb_blt_mode(&b.regs, m.blt);
    Trb2Set_gb_src_fmt(&b.regs, m.srcCode);
    Trb2Set_gb_dst_tile(&b.regs, vppIsTiled(dst.get()));
    b.info.pSclDstResource = dst.get();
    b.info.DstRect = Rect(m.dstLeft, 0, m.dstLeft + (int32_t)m.dstW, 16);
    b.in.SliceWidth = m.sliceWidth;
    b.in.SliceEdge = m.sliceEdge;
    b.in.bMultiPass = m.multi;
    // Has to exist before the call whose messages it collects; the text is taken right after it.
    LogCapture cap;
    const QVRESULT rc = SetVPPMultiPass_TRB2(&b.regs, &b.info);
    *log = cap.Take();
    *out = {Trb2Get_gb_slice_width(&b.regs), Trb2Get_gb_slice_pixel_num(&b.regs),
            Trb2Get_gb_slice_width_1st(&b.regs), Trb2Get_gb_slice_pixel_num_1st(&b.regs)};
    return rc;
}

// The TRB1 counterpart of Run2. It sets neither the SR switch nor the tiling field, and it can
// also return gb_first_slice.
QVRESULT Run1(const Mp& m, TestSurface& dst, Slices* out, std::string* log,
              uint32_t* firstSlice = nullptr) {
    Trb1Blit b;
    Trb1Set_gb_cl_left(&b.regs, m.clL);
    Trb1Set_gb_cl_right(&b.regs, m.clR);
    Trb1Set_gb_cl_top(&b.regs, m.clT);
    Trb1Set_gb_cl_bottom(&b.regs, m.clB);
    Trb1Set_gb_scl_dst_width(&b.regs, m.dstW);
    Trb1Set_gb_scl_dst_fmt(&b.regs, m.dstCode);
    Trb1Set_gb_en_hscl(&b.regs, m.hs);
    Trb1Set_gb_scl_mode(&b.regs, m.bic);
    Trb1Set_gb_sd_width_ratio(&b.regs, m.r);
    Trb1Set_gb_hs_error(&b.regs, m.he);
    Trb1Set_gb_redundant_edge_width(&b.regs, m.e);
    Trb1Set_gb_blt_mode(&b.regs, m.blt);
    Trb1Set_gb_src_fmt(&b.regs, m.srcCode);
    b.info.pSclDstResource = dst.get();
    b.info.DstRect = Rect(m.dstLeft, 0, m.dstLeft + (int32_t)m.dstW, 16);
    b.in.SliceWidth = m.sliceWidth;
    b.in.SliceEdge = m.sliceEdge;
    b.in.bMultiPass = m.multi;
    // Set on purpose before the call: a successful layout has to turn the driver cut off again.
    b.in.bDriverCut = 1;
    LogCapture cap;
    const QVRESULT rc = SetVPPMultiPass_TRB1(&b.regs, &b.info);
    *log = cap.Take();
    *out = {Trb1Get_gb_slice_width(&b.regs), Trb1Get_gb_slice_pixel_num(&b.regs),
            Trb1Get_gb_slice_width_1st(&b.regs), Trb1Get_gb_slice_pixel_num_1st(&b.regs)};
    if (firstSlice) *firstSlice = Trb1Get_gb_first_slice(&b.regs);
    if (rc == QV_OK) {
        EXPECT_EQ(b.in.bDriverCut, 0u);
    }
    return rc;
}

void ExpectSlices(const Slices& got, const Slices& want) {
    EXPECT_EQ(got.W, want.W);
    EXPECT_EQ(got.P, want.P);
    EXPECT_EQ(got.W1, want.W1);
    EXPECT_EQ(got.P1, want.P1);
}

// 3840-wide NV12 into a tiled NV12 destination, unscaled, edge 4.
Mp Uhd(int32_t left) {
    return Mp{0, 3839, 0, 2159, 3840, 7, 0, 0, 0, 0, 4, 0, 0, 7, 1826, 15, 1, left};
}
// TRB1: 720-wide NV12 deinterlaced and up-scaled bicubic to 1280.
Mp Sd(int32_t left) {
    return Mp{0, 719, 0, 479, 1280, 6, 2, 1, 18432, 25600, 12, 0, 0, 6, 418, 15, 1, left};
}

// Slices are as wide as the limit allows and end on a multiple of 16 output pixels. In UHD, 1826
// less an edge of 4 on both sides leaves 1818, which rounds down to 1808; with one edge the source
// width is 1812.
TEST(VppMultiPass, SliceLayouts) {
    TestSurface tiledNV12(120, 3840, 2160, true), nv12(120, 1280, 720), rgb(80, 1280, 720);
    struct Row {
        const char* name;
        bool trb1;
        Mp in;
        TestSurface* dst;
        Slices want;
    };
    Mp sr = Uhd(0);
    sr.sr = 1;
    // An end on a multiple of 16 would leave the first slice 16 - 15 = 1 pixel, so the full 16 are
    // expected instead.
    Mp single = Uhd(15);
    single.e = 0;
    single.sliceWidth = 16;
    // 1801 output pixels fit into the 1808 of a single slice, so the pixel counts shrink to 1801
    // while the source widths remain 1812.
    Mp covers = Uhd(0);
    covers.clR = 1800;
    covers.dstW = 1801;
    Mp onePass = Uhd(100);
    onePass.multi = 0;
    onePass.hs = 3;
    Mp onePass1 = Sd(40);
    onePass1.multi = 0;
    // At 100 the first slice gives up those 100 pixels, 1808 - 100 = 1708, and so ends at 1808
    // again. For TRB1 at 40 it is 688 - 40 = 648 pixels, and the source width drops by the scaled
    // offset, 40 * 0.5625 = 22.5, rounded down to 22: 404 - 22 = 382. Without multi-pass both
    // slices take the whole picture.
    const Row rows[] = {
        {"UHD, aligned destination", false, Uhd(0), &tiledNV12, {1812, 1808, 1812, 1808}},
        {"UHD, destination at 100", false, Uhd(100), &tiledNV12, {1812, 1808, 1712, 1708}},
        {"UHD with SR: 6 more pixels", false, sr, &tiledNV12, {1818, 1808, 1818, 1808}},
        {"first slice of one source pixel is not shortened", false, single, &nv12,
         {16, 16, 16, 16}},
        {"first slice reaches the end", false, covers, &tiledNV12, {1812, 1801, 1812, 1801}},
        {"one pass", false, onePass, &tiledNV12, {3840, 3840, 3840, 3840}},
        {"TRB1 SD up-scale", true, Sd(0), &nv12, {404, 688, 404, 688}},
        {"TRB1 SD up-scale, destination at 40", true, Sd(40), &nv12, {404, 688, 382, 648}},
        {"TRB1 one pass", true, onePass1, &rgb, {720, 1280, 720, 1280}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Slices got;
        std::string log;
        uint32_t first = 0;
        const QVRESULT rc = r.trb1 ? Run1(r.in, *r.dst, &got, &log, &first)
                                   : Run2(r.in, *r.dst, &got, &log);
        EXPECT_EQ(rc, QV_OK);
        EXPECT_EQ(log, "");
        ExpectSlices(got, r.want);
        if (r.trb1) {
            EXPECT_EQ(first, 2u);
        }
    }
}

// Every refusal must return QV_E_INVALIDARG, log precisely the given text and leave the slice
// registers at zero. The log is compared as a whole, so a changed word, prefix or line end in a
// message fails here.
TEST(VppMultiPass, Refusals) {
    TestSurface tiledNV12(120, 3840, 2160, true), nv12(120, 1280, 720);
    struct Row {
        const char* name;
        bool trb1;
        Mp in;
        TestSurface* dst;
        const char* log;
    };
    // The clip bounds are inclusive, so top and bottom both at 0 mean one line.
    Mp oneLine = Uhd(0);
    oneLine.clB = 0;
    // Two edges of 4 need 8 pixels and 7 are offered. On TRB1 the need is 4 + 2 * 12 = 28 against
    // 20.
    Mp narrow = Uhd(0);
    narrow.sliceWidth = 7;
    Mp narrow1 = Sd(0);
    narrow1.sliceWidth = 20;
    Mp noUnit = Uhd(0);
    noUnit.sliceWidth = 9;  // room 1: not even a 2-pixel unit fits
    // 44 - 2 * 20 leaves 4 pixels of progress per slice. The second slice would begin 20 pixels
    // before that point, at 4 - 20 = -16.
    Mp edge = Uhd(0);
    edge.e = 20;
    edge.sliceWidth = 44;
    Mp oneLine1 = Sd(0);
    oneLine1.clB = 0;
    const Row rows[] = {
        {"one-line picture", false, oneLine, &tiledNV12,
         ":VPP:e:SetVPPMultiPass_TRB2:!!!!!Error!!!!! scaling not support src height=1 when "
         "multipass mode"},
        {"TRB1 one-line picture", true, oneLine1, &nv12,
         "!!!!!WARNING!!!!! scaling not support src height=1 when multipass mode"},
        {"slice narrower than its edges", false, narrow, &tiledNV12,
         ":VPP:e:SetVPPMultiPass_TRB2: Support width is too small.\n"},
        {"TRB1 slice narrower than its edges", true, narrow1, &nv12,
         ":VPP:e:SetVPPMultiPass_TRB1: Support width(20) is too small for margin(4) and "
         "redundant edges(12).\n"},
        {"no unit width fits", false, noUnit, &tiledNV12,
         ":VPP:e:SetVPPMultiPass_TRB2: no slice unit fits the slice room(1).\n"},
        {"slice reach within the redundant edge", false, edge, &nv12,
         ":VPP:e:SetVPPMultiPass_TRB2:valid src-slice-width(4) <= redundant edge(20), the "
         "clipstart of second slice will be negative!!\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Slices got;
        std::string log;
        const QVRESULT rc = r.trb1 ? Run1(r.in, *r.dst, &got, &log) : Run2(r.in, *r.dst, &got, &log);
        EXPECT_EQ(rc, QV_E_INVALIDARG);
        EXPECT_EQ(log, r.log);
        ExpectSlices(got, {0, 0, 0, 0});
    }
}

// The stage has to change its own fields and nothing beside them: the denoiser and deinterlacer
// values planted here must read back unchanged afterwards.
TEST(VppSharpness, Trb1FixedSettingsKeepTheirNeighbours) {
    Trb1Blit b;
    b.info.bSharpness = 1;
    Trb1Set_gb_dns_med_th(&b.regs, 31);
    Trb1Set_gb_dns_shift2(&b.regs, 44);
    Trb1Set_gb_di_alg_sel(&b.regs, 1);
    ASSERT_EQ(SetVPPSharpness_TRB1(&b.regs, &b.info), QV_OK);
    EXPECT_EQ(Trb1Get_gb_sharpness_th(&b.regs), 1u);
    EXPECT_EQ(Trb1Get_gb_sharp_filter_s1(&b.regs), 4u);
    EXPECT_EQ(Trb1Get_gb_sharp_filter_s2(&b.regs), 5u);
    EXPECT_EQ(Trb1Get_gb_sharp_uv_filter_reduce(&b.regs), 1u);
    EXPECT_EQ(Trb1Get_gb_sharp_th_max(&b.regs), 7u);
    EXPECT_EQ(Trb1Get_gb_sharp_diff_th(&b.regs), 8u);
    EXPECT_EQ(Trb1Get_gb_dns_med_th(&b.regs), 31u);
    EXPECT_EQ(Trb1Get_gb_dns_shift2(&b.regs), 44u);
    EXPECT_EQ(Trb1Get_gb_di_alg_sel(&b.regs), 1u);

    // With sharpness off the call still succeeds, and the limit stays at zero.
    Trb1Blit off;
    ASSERT_EQ(SetVPPSharpness_TRB1(&off.regs, &off.info), QV_OK);
    EXPECT_EQ(Trb1Get_gb_sharp_th_max(&off.regs), 0u);
    Trb2Blit t2;
    EXPECT_EQ(SetVPPSharpness_TRB2(&t2.regs, &t2.info), QV_OK);
}

// Each row sets the finished layout directly, without running the slicing stage, so that the
// limits can be met exactly. A refused case must give both the error code and the full message.
TEST(VppLimitation, Trb2Rules) {
    const char kP010[] =
        ":VPP:e:SetVPPLimitation_TRB2:Don't support <DST format = P010 tile> + <DST slice width "
        "<= 4> case!\n";
    const char kHq[] =
        ":VPP:e:SetVPPLimitation_TRB2:Clip width or slice width can't less than 32 in HQVPP "
        "mode!\n";
    struct Row {
        const char* name;
        uint32_t dstFmt, tile, multi, width, pn, pn1, clipx, di, lbuf;
        QVRESULT rc;
        const char* log;
    };
    // The last slice is what remains after the first and the full ones: 1930 - 960 - 960 = 10
    // passes, while 1930 - 966 - 960 = 4 is refused. A first slice of 4 pixels is refused at x =
    // 12, as 12 mod 8 is 4, and accepted at x = 8. The same remainder of 4 passes on a linear
    // surface. In the HQVPP rows all widths move together across the limit of 32.
    const Row rows[] = {
        {"P010 tile, last slice 10", 14, 1, 1, 1930, 960, 960, 0, 0, 960, QV_OK, ""},
        {"P010 tile, last slice 4", 14, 1, 1, 1930, 960, 966, 0, 0, 960, QV_E_INVALIDARG, kP010},
        {"P010 tile, slices of 4", 14, 1, 1, 1930, 4, 4, 0, 0, 960, QV_E_INVALIDARG, kP010},
        {"P010 tile, first slice 4 at x mod 8 = 4", 14, 1, 0, 4, 4, 4, 12, 0, 960, QV_E_INVALIDARG,
         kP010},
        {"P010 tile, first slice 4 aligned", 14, 1, 0, 4, 4, 4, 8, 0, 960, QV_OK, ""},
        {"linear P010 is not limited", 14, 0, 1, 1930, 960, 966, 0, 0, 960, QV_OK, ""},
        {"HQVPP with 31 pixels", 7, 0, 0, 31, 31, 31, 0, 1, 31, QV_E_INVALIDARG, kHq},
        {"HQVPP with 32 pixels", 7, 0, 0, 32, 32, 32, 0, 1, 32, QV_OK, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Trb2Blit b;
        Trb2Set_gb_scl_dst_fmt(&b.regs, r.dstFmt);
        Trb2Set_gb_dst_tile(&b.regs, r.tile);
        Trb2Set_gb_scl_dst_width(&b.regs, r.width);
        Trb2Set_gb_slice_pixel_num(&b.regs, r.pn);
        Trb2Set_gb_slice_pixel_num_1st(&b.regs, r.pn1);
        Trb2Set_gb_scl_dst_clipx(&b.regs, r.clipx);
        Trb2Set_gb_lbuf_size(&b.regs, r.lbuf);
        b.in.bMultiPass = r.multi;
        b.info.bDIEnable = r.di;
        LogCapture log;
        EXPECT_EQ(SetVPPLimitation_TRB2(&b.regs, &b.info), r.rc);
        EXPECT_EQ(log.Take(), r.log);
    }
    // Settings the engine cannot combine are cleared.
    Trb2Blit b;
    Trb2Set_gb_fixcolor_mode(&b.regs, 2);
    Trb2Set_gb_cpt_en(&b.regs, 1);
    Trb2Set_gb_scl_dst_fmt(&b.regs, 8);
    Trb2Set_gb_signat_sel_io(&b.regs, 3);
    ASSERT_EQ(SetVPPLimitation_TRB2(&b.regs, &b.info), QV_OK);
    EXPECT_EQ(Trb2Get_gb_fixcolor_mode(&b.regs), 0u);
    EXPECT_EQ(Trb2Get_gb_signat_sel_io(&b.regs), 0u);
    // Differs from the blit above in two values, the fixed-colour mode 1 instead of 2 and the
    // destination format 3 instead of 8. Both fields then have to survive, which shows that the
    // clearing depends on these values.
    Trb2Blit keep;
    Trb2Set_gb_fixcolor_mode(&keep.regs, 1);
    Trb2Set_gb_cpt_en(&keep.regs, 1);
    Trb2Set_gb_scl_dst_fmt(&keep.regs, 3);
    Trb2Set_gb_signat_sel_io(&keep.regs, 3);
    ASSERT_EQ(SetVPPLimitation_TRB2(&keep.regs, &keep.info), QV_OK);
    EXPECT_EQ(Trb2Get_gb_fixcolor_mode(&keep.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_signat_sel_io(&keep.regs), 3u);
}

}  // namespace
