// Parameter checks of both generations: the refusals with their messages,
// the normalisation of the record and the decisions left for the stages.
#include <array>
#include <functional>
#include <memory>

#include "vpp_stage_fixture.h"

using namespace vpptest;

namespace {

// A blit the check accepts: 1920x1080 linear NV12 into 1920x1080 linear
// 32-bit RGB, full rectangles. Each refusal row changes one thing.
struct Case2 {
    // The constructor hands out pointers to these surfaces, and the check reads through them. A
    // row can therefore edit src.res or dst.res afterwards and the check sees the change.
    TestSurface src{120, 1920, 1080};
    TestSurface dst{80, 1920, 1080};
    // Owned by the case, not by the row's function, because the blit record keeps a bare pointer
    // that must stay valid until the check has run.
    std::unique_ptr<TestSurface> dst2;
    Trb2Blit b;
    // Only the scaler destination is attached here. The optional second one, pDstResource, is
    // supplied by the rows that need it.
    Case2() {
        b.info.pSrcResource = src.get();
        b.info.pSclDstResource = dst.get();
        b.info.SrcRect = Rect(0, 0, 1920, 1080);
        b.info.DstRect = Rect(0, 0, 1920, 1080);
    }
};

// The TRB1 twin, with the same surfaces and rectangles, so that a difference in outcome comes from
// the check and not from the input.
struct Case1 {
    TestSurface src{120, 1920, 1080};
    TestSurface dst{80, 1920, 1080};
    std::unique_ptr<TestSurface> dst2;
    Trb1Blit b;
    Case1() {
        b.info.pSrcResource = src.get();
        b.info.pSclDstResource = dst.get();
        b.info.SrcRect = Rect(0, 0, 1920, 1080);
        b.info.DstRect = Rect(0, 0, 1920, 1080);
    }
};

struct RefusalRow {
    const char* name;
    std::function<void(Case2&)> trb2;  // exactly one of the two is set
    std::function<void(Case1&)> trb1;
    QVRESULT result;
    const char* log;
};

// The refusal rows depend on this: since the unchanged blits pass without a message, a refusal
// there is due to the row's own change.
TEST(VppParamCheck, BaseBlitsPassSilently) {
    Case2 c2;
    Case1 c1;
    LogCapture log;
    // No register image is passed; the check works from the blit record and what it points to.
    EXPECT_EQ(VPPParamCheck_TRB2(nullptr, &c2.b.info), QV_OK);
    EXPECT_EQ(VPPParamCheck_TRB1(nullptr, &c1.b.info), QV_OK);
    EXPECT_EQ(log.Take(), "");
    EXPECT_EQ(c2.b.info.VppMode, VPP_MODE_NORMAL);
    EXPECT_EQ(c1.b.info.VppMode, VPP_MODE_NORMAL);
}

TEST(VppParamCheck, RefusalsWithTheirMessages) {
    // Where a change would break several rules, the expected message also fixes which test comes
    // first. For "t2 zero after alignment" the source edges 10 and 11 both become 10, so the width
    // is 0 while the height stays 90, and this is reported before the scaling ratio is looked at.
    const RefusalRow rows[] = {
        // ---- TRB2 ----
        {"t2 format", [](Case2& c) { c.src.res.Hw_Surf_Format = 82; }, nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2:Can't supported src hw fmt (82) or dst hw fmt(80).\n"},
        {"t2 range", [](Case2& c) { c.b.info.DstRect.left = -2; }, nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: Src&dst Rect range and Src&Dst surface's w&h should in "
         "0-8192.\n"},
        {"t2 surface range", [](Case2& c) { c.dst.res.Width = 8194; }, nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: Src&dst Rect range and Src&Dst surface's w&h should in "
         "0-8192.\n"},
        {"t2 zero after alignment", [](Case2& c) { c.b.info.SrcRect = Rect(10, 10, 11, 100); },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: After aligned, W/H error: SrcWidth: 0, SrcHeight:90, "
         "DstWidth: 1920, DstHeight: 1080.\n"},
        {"t2 order", [](Case2& c) { c.b.info.DstRect = Rect(100, 0, 50, 50); }, nullptr,
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: SrcRect(0, 0, 1920, 1080) or DstRect(100, 0, 50, 50) "
         "error.\n"},
        {"t2 source bounds", [](Case2& c) { c.src.res.Width = 1280; }, nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: Src Right(1920)/Bottom(1080) > Width(1280)/Height(1080).\n"},
        {"t2 second destination bounds",
         [](Case2& c) {
             // Smaller than the 1920x1080 rectangle, while the scaler destination still fits. Each
             // destination is measured on its own and has its own wording, "Dst" or "SclDst".
             c.dst2 = std::make_unique<TestSurface>(80, 1280, 720);
             c.b.info.pDstResource = c.dst2->get();
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: Dst Right(1920)/Bottom(1080) > Dst Width(1280)/Height(720).\n"},
        {"t2 destination bounds", [](Case2& c) { c.dst.res.Height = 720; }, nullptr,
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: SclDst Right(1920)/Bottom(1080) > SclDst "
         "Width(1920)/Height(720).\n"},
        {"t2 fill rectangle",
         [](Case2& c) {
             c.b.info.bFillColor = 1;
             // A fill must cover exactly the destination rectangle; lying inside it is not enough.
             c.b.info.FillRect = Rect(0, 0, 100, 100);
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: FillColor(0, 0, 100, 100) Rect should be same with "
         "DstRect(0, 0, 1920, 1080).\n"},
        {"t2 rotated tiled NV12",
         [](Case2& c) {
             rmFlagSet(c.src.res.Flags, RM_FLAG_TILED);
             c.b.in.RotationDegree = TIV2_ROTATION_90;
             // After a quarter turn the 16 source lines become the window's width, and 16 itself
             // is still too small. The turned picture would also have to grow 120-fold, so this
             // test must come before the ratio test.
             c.b.info.SrcRect = Rect(0, 0, 100, 16);
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_TRB2: Source clip window width(16) must larger than 16 for "
         "YUV420 tiled case when do rotation(2)! \n"},
        {"t2 two destinations differ",
         [](Case2& c) {
             // Same size and tiling as the scaler destination; the format alone, 28 against 80,
             // makes the pair unequal.
             c.dst2 = std::make_unique<TestSurface>(28, 1920, 1080);
             c.b.info.pDstResource = c.dst2->get();
             c.b.info.bDIEnable = 1;
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: 2 DstSuface not the same. Dst hwFmt(28) tiled(0) w(1920) "
         "h(1080) != SclDst hwFmt(80) tiled(0) w(1920) h(1080).\n"},
        {"t2 rotation range", [](Case2& c) { c.b.in.RotationDegree = (TIV2_ROTATION)5; }, nullptr,
         QV_E_INVALIDARG, ":VPP:e:VPPParamCheck_trb2: RotationDegree(5) can't support by VPP.\n"},
        {"t2 DI on a big source",
         [](Case2& c) {
             // The source rectangle stays 1920x1080, so it is the size of the surface, not of the
             // part being read, that rules out deinterlacing.
             c.src.res.Width = 4096;
             c.src.res.Height = 2160;
             c.b.info.bDIEnable = 1;
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: Src surface size too big, can't do DI. Src w(4096) "
         "h(2160).\n"},
        {"t2 HQVPP rotation",
         [](Case2& c) {
             c.b.info.bFDEnable = 1;
             // A half turn keeps width and height, so neither the bounds nor the ratio can refuse
             // first.
             c.b.in.RotationDegree = TIV2_ROTATION_180;
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: HQVPP Mode or SrcP010 does not support rotation!\n"},
        {"t2 HQVPP tiled YUY2",
         [](Case2& c) {
             c.src.res.Hw_Surf_Format = 99;
             rmFlagSet(c.src.res.Flags, RM_FLAG_TILED);
             // Deinterlacing puts the blit into HQVPP mode, which turns the tiled format 99 into a
             // refused source.
             c.b.info.bDIEnable = 1;
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: Don't support (YUV422 tile) or (P010 Linear) src + HQVPP "
         "mode!\n"},
        {"t2 rotated P010 in normal mode",
         [](Case2& c) {
             // Format 48 is refused for rotation without any HQVPP switch being set, which covers
             // the other half of the shared message.
             c.src.res.Hw_Surf_Format = 48;
             c.b.in.RotationDegree = TIV2_ROTATION_180;
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: HQVPP Mode or SrcP010 does not support rotation!\n"},
        {"t2 adjustment of RGB",
         [](Case2& c) {
             // Adjustment works on YUV sources only, and 28 is an RGBA format.
             c.src.res.Hw_Surf_Format = 28;
             c.b.info.bYUVAdjust = 1;
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: YUVadjust cannot support src hw format: 28.\n"},
        {"t2 two frames into NV12",
         [](Case2& c) {
             c.dst.res.Hw_Surf_Format = 120;
             c.b.info.bDIEnable = 1;
             // Both switches are set because the refusal concerns the second output frame, not
             // deinterlacing into format 120 as such.
             c.b.info.b2FrameMode = 1;
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: DI cannot support 2frame output if dst is NV12/P010.\n"},
        {"t2 ratio beyond one pass",
         [](Case2& c) {
             // The limit is 64 x 20 = 1280. The width of 1920 exceeds it and the height of 1080
             // does not, so one direction is enough. The result is a code of its own, not the
             // general invalid argument.
             c.b.info.SrcRect = Rect(0, 0, 64, 64);
             c.b.info.DstRect = Rect(0, 0, 1920, 1080);
         },
         nullptr, VPP_E_SCALING_RATIO_TRB2,
         ":VPP:e:VPPParamCheck_trb2: scaling ratio is beyond supported(max/min) ratio! "
         "DstWidth:1920, maxWidth:1280, minWidth:3, DstHeight:1080, maxHeight:1280, "
         "minHeight:3\n"},
        {"t2 bicubic from 3 columns",
         [](Case2& c) {
             // An RGB source, because a subsampled one would have its 3 columns rounded to 2. The
             // tenfold up-scale stays within the ratio limit, so the bicubic minimum of 4 is what
             // refuses.
             c.src.res.Hw_Surf_Format = 80;
             c.b.info.SrcRect = Rect(0, 0, 3, 100);
             c.b.info.DstRect = Rect(0, 0, 30, 100);
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: when Bi-Cubic scaling. SrcWidth(3) & SrcHeight(100) should "
         "not less than 4.\n"},
        {"t2 DI on 8 lines",
         [](Case2& c) {
             c.b.info.bDIEnable = 1;
             c.b.info.SrcRect = Rect(0, 0, 720, 8);
             // The destination shrinks along with the source to keep the ratio at 1 and leave the
             // line count as the only fault.
             c.b.info.DstRect = Rect(0, 0, 720, 8);
         },
         nullptr, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: when DI enabled. SrcHeight(8) DS24(0) should not less than "
         "10.\n"},
        {"t2 missing destination", [](Case2& c) { c.b.info.pSclDstResource = nullptr; }, nullptr,
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_trb2: missing blit information, work record, source or "
         "destination.\n"},

        // ---- TRB1 ----
        {"t1 format", nullptr, [](Case1& c) { c.dst.res.Hw_Surf_Format = 48; }, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck: Src or Dst format can't be support by VPP.\n"},
        {"t1 rotation range", nullptr, [](Case1& c) { c.b.in.RotationDegree = (TIV2_ROTATION)7; },
         QV_E_INVALIDARG, ":VPP:e:VPPParamCheck: RotationDegree(7) can't support by VPP.\n"},
        {"t1 range", nullptr, [](Case1& c) { c.b.info.SrcRect.left = -2; }, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck: Src and dst Rect range in 0-8192.\n"},
        {"t1 fill rectangle", nullptr,
         [](Case1& c) {
             c.b.info.bFillColor = 1;
             c.b.info.FillRect = Rect(0, 0, 2, 2);
         },
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck: FillColor(0, 0, 2, 2) Rect should be same with DstRect(0, 0, "
         "1920, 1080).\n"},
        {"t1 order", nullptr, [](Case1& c) { c.b.info.DstRect = Rect(0, 100, 50, 10); },
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck: SrcRect(0, 0, 1920, 1080) or DstRect(0, 100, 50, 10) error.\n"},
        {"t1 source bounds", nullptr, [](Case1& c) { c.src.res.Height = 720; }, QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck: Src Right(1920)/Bottom(1080) > Width(1920)/Height(720).\n"},
        {"t1 second destination bounds", nullptr,
         [](Case1& c) {
             // Large enough for neither edge of the destination rectangle; the scaler destination
             // is untouched and would pass.
             c.dst2 = std::make_unique<TestSurface>(80, 640, 480);
             c.b.info.pDstResource = c.dst2->get();
         },
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck: Dst Right(1920)/Bottom(1080) > Dst Width(640)/Height(480).\n"},
        {"t1 destination bounds", nullptr, [](Case1& c) { c.dst.res.Width = 1000; },
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck: Dst Right(1920)/Bottom(1080) > SclDst Width(1000)/Height(1080).\n"},
        {"t1 DI on a big source", nullptr,
         [](Case1& c) {
             // As on TRB2, the surface counts and not the rectangle, which is still 1920 wide.
             c.src.res.Width = 2600;
             c.b.info.bDIEnable = 1;
         },
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck: Src surface size too big, can't do DI. Src w(2600) h(1080).\n"},
        {"t1 area", nullptr,
         [](Case1& c) {
             // 4097 x 2048 is 2048 pixels above the limit of 4096 x 2048. The area comes from the
             // surface, since the source rectangle is far smaller.
             c.src.res.Width = 4097;
             c.src.res.Height = 2048;
             c.b.info.bYUVAdjust = 1;
         },
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck: if VPP_HQVPPMode, AC, YUVAdjust enable, "
         "SrcWidth(4097)*SrcHeight(2048) and DstWidth(1920)*DstHeight(1080) should less than "
         "4096*2048 .\n"},
        {"t1 DI format", nullptr,
         [](Case1& c) {
             // TRB1 names the format in its refusal; 80 is RGB and cannot be deinterlaced.
             c.src.res.Hw_Surf_Format = 80;
             c.b.info.bDIEnable = 1;
         },
         QV_E_INVALIDARG, ":VPP:e:VPPParamCheck: format: 80 not support for DI enable.\n"},
        {"t1 DI height", nullptr,
         [](Case1& c) {
             c.b.info.bDIEnable = 1;
             // TRB1 wants at least 16 lines where TRB2 is content with 10. Stretching 14 lines to
             // 1080 would also break the ratio limit, so the height test comes first.
             c.b.info.SrcRect = Rect(0, 0, 1920, 14);
         },
         QV_E_INVALIDARG, ":VPP:e:VPPParamCheck: SrcHeight(14) is less than minDIHeigt(16).\n"},
        {"t1 HQVPP rotation", nullptr,
         [](Case1& c) {
             // Denoising alone is enough to select HQVPP mode.
             c.b.info.bDenoise = 1;
             c.b.in.RotationDegree = TIV2_ROTATION_90;
             // The destination is turned to 1080x1920 together with its surface, so that a quarter
             // turn of the source fits without scaling and only the rotation is at fault.
             c.b.info.DstRect = Rect(0, 0, 1080, 1920);
             c.dst.res.Width = 1080;
             c.dst.res.Height = 1920;
         },
         QV_E_INVALIDARG, ":VPP:e:VPPParamCheck: HQVPP Mode does not support rotation!\n"},
        {"t1 adjustment of RGB", nullptr,
         [](Case1& c) {
             c.src.res.Hw_Surf_Format = 87;
             c.b.info.bYUVAdjust = 1;
         },
         QV_E_INVALIDARG, ":VPP:e:VPPParamCheck: AC and YUVadjust cannot support format: 87.\n"},
        {"t1 DI into NV12", nullptr,
         [](Case1& c) {
             c.dst.res.Hw_Surf_Format = 120;
             // Unlike the matching TRB2 row, this one does not set b2FrameMode: on TRB1
             // deinterlacing into format 120 is refused without it.
             c.b.info.bDIEnable = 1;
         },
         QV_E_INVALIDARG, ":VPP:e:VPPParamCheck: cannot support 2frame output if dst is NV12.\n"},
        {"t1 bicubic from 3 columns", nullptr,
         [](Case1& c) {
             c.src.res.Hw_Surf_Format = 80;
             // 3 columns to 30 is a factor of 10, inside the limit of 20, so the bicubic minimum
             // decides.
             c.b.info.SrcRect = Rect(0, 0, 3, 100);
             c.b.info.DstRect = Rect(0, 0, 30, 100);
         },
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck: Width/height size too small for bicubic scaling.\n"},
        {"t1 ratio", nullptr,
         [](Case1& c) {
             c.src.res.Hw_Surf_Format = 80;
             c.b.info.SrcRect = Rect(0, 0, 64, 64);
             // 1300 is just above 64 x 20 = 1280, and the lower limit of 4 is 64 / 16. TRB1
             // reports this as a plain invalid argument, where TRB2 has a separate code.
             c.b.info.DstRect = Rect(0, 0, 1300, 64);
         },
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck_QV2K: scaling ratio is beyond supported(max/min) ratio! "
         "DstWidth:1300, maxWidth:1280, minWidht:4, DstHeight:64, maxHeight:1280, minHeight:4\n"},
        {"t1 missing work record", nullptr, [](Case1& c) { c.b.info.pInternal = nullptr; },
         QV_E_INVALIDARG,
         ":VPP:e:VPPParamCheck: missing blit information, work record, source or destination.\n"},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        QVRESULT rc;
        std::string out;
        // An empty std::function tests as false, so the one that is set selects the generation.
        if (row.trb2) {
            Case2 c;
            // The row's change is made on a fresh case, so nothing carries over to the next row,
            // and before the capture starts, so only the check's own output is compared.
            row.trb2(c);
            LogCapture log;
            rc = VPPParamCheck_TRB2(nullptr, &c.b.info);
            out = log.Take();
        } else {
            Case1 c;
            row.trb1(c);
            LogCapture log;
            rc = VPPParamCheck_TRB1(nullptr, &c.b.info);
            out = log.Take();
        }
        EXPECT_EQ(rc, row.result);
        EXPECT_EQ(out, row.log);
    }
}

TEST(VppParamCheck, InitTurnsEveryRefusalIntoInvalidArg) {
    Case2 c;
    c.b.info.SrcRect = Rect(0, 0, 64, 64);  // 30x up-scale: beyond one pass
    // Marks the image as used, which lets the loop below see whether the call cleared it. TRB2
    // clears before it checks, so the zeroes are there even though the blit is refused.
    c.b.regs.reg[7] = 0xFFFFFFFFu;
    LogCapture log;
    // The check itself returns VPP_E_SCALING_RATIO_TRB2 for this blit; the init call replaces that
    // with the general code, so its callers cannot tell a ratio problem from the others.
    EXPECT_EQ(InitVPPGlobal_TRB2(&c.b.regs, &c.b.info), QV_E_INVALIDARG);
    log.Take();
    for (uint32_t r : c.b.regs.reg) ASSERT_EQ(r, 0u);  // the image is left zeroed

    Case1 c1;
    c1.dst.res.Hw_Surf_Format = 48;
    c1.b.regs.reg[7] = 0xABCDu;
    LogCapture log1;
    EXPECT_EQ(InitVPPGlobal_TRB1(&c1.b.regs, &c1.b.info), QV_E_INVALIDARG);
    log1.Take();
    EXPECT_EQ(c1.b.regs.reg[7], 0xABCDu);  // TRB1 checks before clearing
}

TEST(VppParamCheck, PreCheckRatioFailureIsSilent) {
    Case2 c;
    c.b.info.SrcRect = Rect(0, 0, 64, 64);
    // 21 times the source width is 1344, above the limit of 1280, while the height is unscaled.
    c.b.info.DstRect = Rect(0, 0, 64 * 21, 64);
    c.dst.res.Width = 4096;
    // A pre-check asks whether a blit would work, so the message is held back but the result code
    // still names the reason.
    c.b.in.bPreCheck = 1;
    LogCapture log;
    EXPECT_EQ(VPPParamCheck_TRB2(nullptr, &c.b.info), VPP_E_SCALING_RATIO_TRB2);
    EXPECT_EQ(log.Take(), "");
}

TEST(VppParamCheck, SubsampledRectanglesAreRounded) {
    Case2 c2;
    // With format 120 on both sides, both rectangles must land on even edges.
    c2.dst.res.Hw_Surf_Format = 120;
    c2.b.info.SrcRect = Rect(1, 1, 101, 101);
    c2.b.info.DstRect = Rect(1, 3, 99, 97);
    EXPECT_EQ(VPPParamCheck_TRB2(nullptr, &c2.b.info), QV_OK);
    const TIV2_RECT s2 = c2.b.info.SrcRect, d2 = c2.b.info.DstRect;
    // TRB2 rounds inward: left and top go up, right and bottom go down. The source 1..101 becomes
    // 2..100, and the destination's top 3 becomes 4.
    EXPECT_EQ((std::array<int, 8>{s2.left, s2.top, s2.right, s2.bottom, d2.left, d2.top, d2.right,
                                  d2.bottom}),
              (std::array<int, 8>{2, 2, 100, 100, 2, 4, 98, 96}));

    Case1 c1;
    c1.dst.res.Hw_Surf_Format = 120;
    c1.b.info.SrcRect = Rect(1, 1, 101, 101);
    c1.b.info.DstRect = Rect(1, 3, 99, 97);
    EXPECT_EQ(VPPParamCheck_TRB1(nullptr, &c1.b.info), QV_OK);
    const TIV2_RECT s1 = c1.b.info.SrcRect, d1 = c1.b.info.DstRect;
    // TRB1 rounds all four edges down, so the same source becomes 0..100 and the destination's top
    // 3 becomes 2. The two generations can thus read different pixels for one request.
    EXPECT_EQ((std::array<int, 8>{s1.left, s1.top, s1.right, s1.bottom, d1.left, d1.top, d1.right,
                                  d1.bottom}),
              (std::array<int, 8>{0, 0, 100, 100, 0, 2, 98, 96}));
}

TEST(VppParamCheck, FillReturnsBeforeLaterTests) {
    Case2 c;
    c.b.info.bFillColor = 1;
    // Set to show that a fill, which ends in BLT mode, also clears the super-resolution switch.
    c.b.info.bSREnable = 1;
    // Needed for the fill to be accepted, as a differing rectangle is refused.
    c.b.info.FillRect = c.b.info.DstRect;
    c.b.in.RotationDegree = (TIV2_ROTATION)9;  // would fail the rotation test
    EXPECT_EQ(VPPParamCheck_TRB2(nullptr, &c.b.info), QV_OK);
    EXPECT_EQ(c.b.info.VppMode, VPP_MODE_BLT);
    EXPECT_EQ(c.b.info.bSREnable, 0u);

    Case1 c1;
    c1.b.info.bFillColor = 1;
    c1.b.info.FillRect = c1.b.info.DstRect;
    EXPECT_EQ(VPPParamCheck_TRB1(nullptr, &c1.b.info), QV_OK);
    EXPECT_EQ(c1.b.info.VppMode, VPP_MODE_BLT);
}

TEST(VppParamCheck, BltModeSelection) {
    struct Row {
        Hw_Surf_Format sf, df;
        int w, h;
        uint32_t srcGamma, dstGamma;
        uint32_t mode;
    };
    // BLT mode needs an unscaled blit whose formats go together. 81 to 80 and 87 to 28 qualify,
    // each pair sharing one VPP code, while 80 to 28 has different codes and stays normal. From
    // 120 to 99 the size matters too: 3840 columns qualify and 3800 do not.
    const Row rows[] = {
        {120, 99, 3840, 2160, 0, 0, VPP_MODE_BLT},
        {120, 99, 3800, 2160, 0, 0, VPP_MODE_NORMAL},
        {120, 120, 720, 480, 0, 0, VPP_MODE_BLT},
        {81, 80, 720, 480, 0, 0, VPP_MODE_BLT},
        {87, 28, 720, 480, 0, 0, VPP_MODE_BLT},
        {80, 28, 720, 480, 0, 0, VPP_MODE_NORMAL},
        {120, 120, 720, 480, 0, 2, VPP_MODE_BLT},   // gamma 0 stands for 2
        {120, 120, 720, 480, 3, 2, VPP_MODE_NORMAL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.sf << "->" << r.df << " " << r.w << "x" << r.h);
        Case2 c;
        c.src.res.Hw_Surf_Format = r.sf;
        c.dst.res.Hw_Surf_Format = r.df;
        c.src.res.Width = c.dst.res.Width = (uint32_t)r.w;
        c.src.res.Height = c.dst.res.Height = (uint32_t)r.h;
        // Equal rectangles rule out scaling, leaving formats, size and gamma to decide the mode.
        c.b.info.SrcRect = c.b.info.DstRect = Rect(0, 0, r.w, r.h);
        c.b.info.SrcGamma = r.srcGamma;
        c.b.info.DstGamma = r.dstGamma;
        // Requested in each TRB2 run so that its removal in BLT mode can be seen; for normal mode
        // the test makes no claim about it.
        c.b.info.bSREnable = 1;
        EXPECT_EQ(VPPParamCheck_TRB2(nullptr, &c.b.info), QV_OK);
        EXPECT_EQ(c.b.info.VppMode, r.mode);
        if (r.mode == VPP_MODE_BLT) {
            EXPECT_EQ(c.b.info.bSREnable, 0u);
        }

        if (r.srcGamma != r.dstGamma) continue;  // TRB1 has no gamma codes
        Case1 c1;
        c1.src.res.Hw_Surf_Format = r.sf;
        c1.dst.res.Hw_Surf_Format = r.df;
        c1.src.res.Width = c1.dst.res.Width = (uint32_t)r.w;
        c1.src.res.Height = c1.dst.res.Height = (uint32_t)r.h;
        c1.b.info.SrcRect = c1.b.info.DstRect = Rect(0, 0, r.w, r.h);
        EXPECT_EQ(VPPParamCheck_TRB1(nullptr, &c1.b.info), QV_OK);
        EXPECT_EQ(c1.b.info.VppMode, r.mode);
    }
}

TEST(VppParamCheck, DeinterlaceSourceSizeLimit) {
    Case2 ok;
    // This surface is larger than the 1920x1080 that is read from it, yet still accepted for
    // deinterlacing, unlike the 4096x2160 of the refusal row.
    ok.src.res.Width = 2560;
    ok.src.res.Height = 1440;
    ok.b.info.SrcRect = Rect(0, 0, 1920, 1080);
    ok.b.info.bDIEnable = 1;
    EXPECT_EQ(VPPParamCheck_TRB2(nullptr, &ok.b.info), QV_OK);
    EXPECT_EQ(ok.b.info.VppMode, VPP_MODE_HQVPP);
}

TEST(VppParamCheck, SuperResolutionAndFilterDecisions) {
    struct Row {
        int sw, sh, dw, dh;
        uint32_t blend;
        uint32_t sr, bscl;
    };
    // The factors decide. 1280 / 640 = 2 allows super resolution, 2600 / 640 = 4.06 is too much,
    // and 1600 / 1280 = 1.25 is too little for a large source. In the last row only the width is
    // close, 1919 against 1920, while the height drops by 80 lines, so one nearly equal direction
    // is enough to choose bilinear.
    const Row rows[] = {
        {640, 360, 1280, 720, 0, 1, 1},    // 2.0 within [1.1, 4]
        {640, 360, 2600, 1440, 0, 0, 1},   // beyond 4
        {1280, 720, 1600, 1000, 0, 0, 1},  // large source needs 1.5
        {640, 360, 1280, 720, 1, 0, 1},    // blending turns SR off
        {1920, 1080, 1280, 720, 0, 0, 1},  // down 1.5: bicubic
        {1920, 1080, 640, 360, 0, 0, 0},   // down 3: bilinear
        {1920, 1080, 1919, 1000, 0, 0, 0}, // within 2 pixels: bilinear
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.sw << "x" << r.sh << "->" << r.dw << "x" << r.dh);
        Case2 c;
        // Both surfaces are made large enough for the biggest rectangle, 2600x1440, so that bounds
        // never interfere.
        c.src.res.Width = c.dst.res.Width = 4096;
        c.src.res.Height = c.dst.res.Height = 2160;
        c.b.info.SrcRect = Rect(0, 0, r.sw, r.sh);
        c.b.info.DstRect = Rect(0, 0, r.dw, r.dh);
        c.b.info.bSREnable = 1;
        c.b.info.bAlphaBlend = r.blend;
        EXPECT_EQ(VPPParamCheck_TRB2(nullptr, &c.b.info), QV_OK);
        EXPECT_EQ(c.b.info.bSREnable, r.sr);
        EXPECT_EQ(c.b.in.bsclMode, r.bscl);
    }
}

TEST(VppParamCheck, DS24Decision) {
    struct Row {
        TIV2_RECT src;
        int dw, dh;
        uint32_t bDS24, code;
    };
    // 1920 / 100 = 19.2 and 1080 / 60 = 18 call for the division by 4. With subsampled chroma that
    // needs edges divisible by 8, and the division by 2 needs multiples of 4: 0 and 1920 meet the
    // first, 4 and 1924 only the second, and 2 neither.
    const Row rows[] = {
        {Rect(0, 0, 1920, 1080), 100, 60, 1, 2},   // both factors above 16: by 4
        {Rect(0, 0, 1920, 1080), 640, 360, 0, 0},  // factor 3: DS24 not chosen
        {Rect(2, 0, 1922, 1080), 100, 60, 0, 0},   // left edge 2 cannot be aligned
        {Rect(4, 0, 1924, 1080), 100, 60, 1, 1},   // aligned to 4 (with the chroma bit): by 2
    };
    for (const Row& r : rows) {
        Case2 c;
        // Leaves room for the right edges at 1922 and 1924.
        c.src.res.Width = 2048;
        c.b.info.SrcRect = r.src;
        c.b.info.DstRect = Rect(0, 0, r.dw, r.dh);
        EXPECT_EQ(VPPParamCheck_TRB2(nullptr, &c.b.info), QV_OK);
        EXPECT_EQ(c.b.info.bDS24, r.bDS24);
        EXPECT_EQ(c.b.in.DS24HorMode, r.code);
        // Both directions get the same code. In the last two rows the vertical edges 0 and 1080
        // would allow a division by 4, but the horizontal ones hold it back.
        EXPECT_EQ(c.b.in.DS24VerMode, r.code);
    }
    // 6 is not a multiple of 4, so not even the division by 2 is possible. In the next call 8 and
    // 96 are both multiples of 8 and the requested code 2 is kept; a requested 0 stays 0.
    EXPECT_EQ(DS24AlignedCheck(6, 100, 1, 2), 0);
    EXPECT_EQ(DS24AlignedCheck(8, 96, 1, 2), 2);
    EXPECT_EQ(DS24AlignedCheck(8, 96, 0, 0), 0);
}

TEST(VppParamCheck, MaxUpScalingRatio) {
    struct Row {
        int di, sr, bl, two, tiled;
        Hw_Surf_Format fmt;
        float ratio;
        const char* log;
    };
    // With all switches on, the destination format picks the limit: 2 for 48, 3.5 for 120. A
    // combination outside the table falls back to 20, whereas one that cannot work at all gives 0
    // and a message, so callers must treat 0 as a refusal and not as a ratio.
    const Row rows[] = {
        {1, 1, 1, 1, 1, 48, 2.0f, ""},
        {1, 1, 1, 1, 1, 120, 3.5f, ""},
        {1, 0, 0, 1, 1, 80, 11.5f, ""},
        {1, 1, 0, 1, 0, 99, 17.5f, ""},
        {0, 0, 1, 0, 1, 48, 13.5f, ""},
        {1, 1, 1, 1, 1, 82, 20.0f, ""},  // not a listed class
        {0, 0, 0, 0, 1, 48, 20.0f, ""},  // not a listed row
        {0, 1, 1, 0, 1, 120, 0.0f,
         ":VPP:e:VPPGetMaxUpScalingRatio_trb2: Can't supported 'SR + blend + dst NV12/YUV422 + "
         "dst tiled'.\n"},
        {1, 0, 1, 0, 1, 68, 0.0f,
         ":VPP:e:VPPGetMaxUpScalingRatio_trb2: Can't supported 'DI + blend + dst YUV422 + dst "
         "tiled'.\n"},
    };
    for (const Row& r : rows) {
        LogCapture log;
        // The format comes before the tiling flag in the call, unlike in the row. Exact comparison
        // of floats works because these ratios are all multiples of one half.
        EXPECT_EQ(VPPGetMaxUpScalingRatio_trb2(r.di, r.sr, r.bl, r.two, r.fmt, r.tiled), r.ratio);
        EXPECT_EQ(log.Take(), r.log);
    }
}

TEST(VppParamCheck, Trb1DestinationClipAndZeroWidthWarning) {
    Case1 c;
    c.src.res.Width = c.dst.res.Width = 8192;
    c.src.res.Height = c.dst.res.Height = 8192;
    c.b.info.SrcRect = Rect(0, 0, 8190, 8190);
    // Edges of 8192 are still within the allowed range, but the check rewrites them to 8190 in the
    // caller's record.
    c.b.info.DstRect = Rect(0, 0, 8192, 8192);
    EXPECT_EQ(VPPParamCheck_TRB1(nullptr, &c.b.info), QV_OK);
    EXPECT_EQ(c.b.info.DstRect.right, 8190);
    EXPECT_EQ(c.b.info.DstRect.bottom, 8190);

    Case1 z;
    z.b.info.SrcRect = Rect(3, 0, 3, 100);  // zero width after rounding: warned, then refused
    LogCapture log;
    EXPECT_EQ(VPPParamCheck_TRB1(nullptr, &z.b.info), QV_E_INVALIDARG);
    // The order of the lines matters: the zero width is only reported at first, and the later
    // rectangle test refuses the blit. Its text shows the rounded edges, 3 having become 2 on both
    // sides.
    EXPECT_EQ(log.Take(),
              ":VPP:e:VPPParamCheck: src width or height is 0.\n"
              ":VPP:e:VPPParamCheck: SrcRect(2, 0, 2, 100) or DstRect(0, 0, 1920, 1080) error.\n");
}

}  // namespace
