// TRB2 alpha blending and the line-buffer budgets of both generations.
#include <string>

#include "vpp_stage_fixture.h"

using namespace vpptest;

namespace {

// Runs the TRB2 blend stage and the line-buffer stages of both generations on register images,
// then reads the fields back. The stages take most inputs from registers, so a test loads these
// first, points the blit record at a source where the stage needs one, and only then makes the
// call. Expected splits sit in tables whose rows follow the field order of the input structs.
// Refusals are judged by result code, log text and the fields left behind.
const char kBlendWarning[] =
    ":VPP:W:SetVPPBld_TRB2: Alpha Blend mode's param has problem, disable blend.\r\n";

TEST(VppBlend, AlphaModesAgainstTheFormats) {
    struct Row {
        const char* name;
        Hw_Surf_Format srcFmt;
        uint32_t dstCode, blend, srcMode, premul, outMode, plane;
        // Expected register fields come first. The last two are values of the blit record itself,
        // which the stage rewrites when a requested mode cannot be met.
        uint32_t en, method, mode, dstMode, bldalpha, srcModeAfter, outModeAfter;
        const char* log;
    };
    // Mode 1 needs alpha in the source and mode 2 in the destination; when it is missing, blending
    // is switched off with the warning and SrcAlphaMode falls to 0. Plane alpha reaches the
    // register cut to 8 bits, so 0x1FF becomes 0xFF, and it is 0 in the accepted rows of modes 1
    // and 3. AlphaOutMode 2 survives only in the row where both sides have alpha.
    const Row rows[] = {
        {"NV12 source cannot give source alpha", 120, 3, 1, 1, 0, 1, 200, 0, 0, 0, 0, 200, 0, 0,
         kBlendWarning},
        {"no blending, alpha on both sides", 28, 2, 0, 0, 0, 2, 9, 0, 0, 0, 1, 0, 0, 2, ""},
        {"per-pixel source alpha", 28, 7, 1, 1, 1, 0, 9, 1, 1, 1, 0, 0, 1, 0, ""},
        {"destination alpha missing", 28, 7, 1, 2, 0, 2, 77, 0, 0, 0, 0, 77, 0, 0, kBlendWarning},
        {"plane alpha", 120, 7, 1, 0, 0, 0, 0x1FF, 1, 0, 0, 0, 0xFF, 0, 0, ""},
        {"mode 3 always accepted", 120, 7, 1, 3, 0, 0, 5, 1, 0, 3, 0, 0, 3, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TestSurface src(r.srcFmt, 64, 64);
        Trb2Blit b;
        b.info.pSrcResource = src.get();
        // The destination's alpha is judged from this register code, so no destination surface is
        // attached.
        Trb2Set_gb_scl_dst_fmt(&b.regs, r.dstCode);
        b.info.bAlphaBlend = r.blend;
        b.info.SrcAlphaMode = r.srcMode;
        b.info.bAlphaPremultiplied = r.premul;
        b.info.AlphaOutMode = r.outMode;
        b.info.PlaneAlpha = r.plane;
        LogCapture log;
        ASSERT_EQ(SetVPPBld_TRB2(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(log.Take(), r.log);
        EXPECT_EQ(Trb2Get_gb_mob_blending_en(&b.regs), r.en);
        // Rounding follows the requested blend, not the resulting enable: the two rows with the
        // warning expect enable 0 and rounding 1.
        EXPECT_EQ(Trb2Get_gb_mob_blending_rounding(&b.regs), r.blend);
        EXPECT_EQ(Trb2Get_gb_mob_blending_method(&b.regs), r.method);
        EXPECT_EQ(Trb2Get_gb_mob_blending_mode(&b.regs), r.mode);
        EXPECT_EQ(Trb2Get_gb_mob_dst_alphamode(&b.regs), r.dstMode);
        EXPECT_EQ(Trb2Get_gb_mob_bldalpha(&b.regs), r.bldalpha);
        EXPECT_EQ(b.info.SrcAlphaMode, r.srcModeAfter);
        EXPECT_EQ(b.info.AlphaOutMode, r.outModeAfter);
    }
}

// Register fields the TRB2 line buffer reads.
struct Lb2In {
    // Clip edges are inclusive, so clL 0 and clR 1919 make a window 1920 wide.
    uint32_t srcFmt, srcTile, dstFmt, clL, clR, clT, clB, dsx, dsy, blt, scl, vscl, dstW, sr, rot,
        dstTile, blend;
    uint32_t di, two;
};

// The deinterlace and two-frame switches go to the blit record because the split reads them there;
// the rest goes to the register image.
void Load2(Trb2Blit& b, const Lb2In& i) {
    Trb2Set_gb_src_fmt(&b.regs, i.srcFmt);
    Trb2Set_gb_src_tile(&b.regs, i.srcTile);
    Trb2Set_gb_scl_dst_fmt(&b.regs, i.dstFmt);
    Trb2Set_gb_cl_left(&b.regs, i.clL);
    Trb2Set_gb_cl_right(&b.regs, i.clR);
    Trb2Set_gb_cl_top(&b.regs, i.clT);
    Trb2Set_gb_cl_bottom(&b.regs, i.clB);
    Trb2Set_gb_ds_24_x(&b.regs, i.dsx);
    Trb2Set_gb_ds_24_y(&b.regs, i.dsy);
    Trb2Set_gb_blt_mode(&b.regs, i.blt);
    Trb2Set_gb_scl_mode(&b.regs, i.scl);
    Trb2Set_gb_en_vscl(&b.regs, i.vscl);
    Trb2Set_gb_scl_dst_width(&b.regs, i.dstW);
    Trb2Set_gb_en_sr(&b.regs, i.sr);
    Trb2Set_gb_rotation_mode(&b.regs, i.rot);
    Trb2Set_gb_dst_tile(&b.regs, i.dstTile);
    Trb2Set_gb_mob_blending_en(&b.regs, i.blend);
    b.info.bDIEnable = i.di;
    b.info.b2FrameMode = i.two;
}

// Worked TRB2 splits: the fields each should give.
struct Lb2Row {
    const char* name;
    Lb2In in;
    // Offsets and sizes are in line-buffer units, not pixels. The slice width and the multi-pass
    // flag are read from the work record, the others from registers.
    uint32_t lbuf, inSize, cptOff, cptSize, slice, multi, diref, diOff, diSize, sclOff, sclPitch,
        aOff, aPitch;
};

// The parts lie one after another. In the deinterlaced row the input takes 240, the deinterlacer
// starts at 360 + 240 = 600, the scaler at 600 + 100 = 700, and the compare part at 700 + 4 x 15 =
// 760. A window wider than the buffer is cut into slices that lose an edge of 15 on both sides:
// 1856 - 30 = 1826, and 320 - 30 = 290. The rotated row sizes its buffer by the 64 source lines,
// not the 100 columns.
const Lb2Row kLb2Rows[] = {
    {"1080p NV12 to 1280 RGB", {7, 0, 3, 0, 1919, 0, 1079, 0, 0, 0, 0, 0, 1280, 0, 0, 0, 0, 0, 0},
     1920, 600, 600, 240, 1920, 0, 0, 0, 0, 0, 0, 0, 0},
    {"with bicubic vertical scaling",
     {7, 0, 3, 0, 1919, 0, 1079, 0, 0, 0, 1, 3, 1280, 0, 0, 0, 0, 0, 0}, 1920, 600, 870, 240,
     1920, 0, 0, 0, 0, 600, 90, 870, 30},
    {"3840 NV12 to tiled NV12 needs slices",
     {7, 0, 7, 0, 3839, 0, 2159, 0, 0, 0, 0, 0, 3840, 0, 0, 1, 0, 0, 0}, 1856, 580, 580, 716,
     1826, 1, 0, 0, 0, 0, 0, 0, 0},
    {"deinterlaced NV12 into tiled NV12",
     {7, 0, 7, 0, 1919, 0, 539, 0, 0, 0, 1, 2, 1920, 0, 0, 1, 0, 1, 0}, 320, 240, 760, 144, 290,
     1, 360, 600, 100, 700, 15, 760, 5},
    {"rotated linear NV12 uses 129 base lines",
     {7, 0, 3, 0, 99, 0, 63, 0, 0, 0, 0, 0, 64, 0, 1, 0, 0, 0, 0}, 64, 258, 258, 48, 64, 0, 0, 0,
     0, 0, 0, 0, 0},
    // The first row with a source 1280 wide: 40 units of 32 (in size 10
    // lines x 40), the compare part after them at 400, its size 3 x 80 as
    // above (a ratio of 1 over 40 units gives the same 80).
    {"1280 NV12 to 1280 RGB", {7, 0, 3, 0, 1279, 0, 1079, 0, 0, 0, 0, 0, 1280, 0, 0, 0, 0, 0, 0},
     1280, 400, 400, 240, 1280, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Runs the split of a row on a fresh register image and checks its fields.
void CheckLb2(const Lb2Row& r) {
    SCOPED_TRACE(r.name);
    // The surface is large enough for the widest row, and its format 120 settles the question of
    // source alpha; the format code in the registers is set separately by the row.
    TestSurface src(120, 4096, 2160);
    Trb2Blit b;
    b.info.pSrcResource = src.get();
    Load2(b, r.in);
    ASSERT_EQ(SetVPPLineBuffer_TRB2(&b.regs, &b.info), QV_OK);
    EXPECT_EQ(Trb2Get_gb_lbuf_size(&b.regs), r.lbuf);
    EXPECT_EQ(Trb2Get_gb_vpp_in_size(&b.regs), r.inSize);
    EXPECT_EQ(Trb2Get_gb_lb_cpt_offset(&b.regs), r.cptOff);
    EXPECT_EQ(Trb2Get_gb_lb_cpt_size(&b.regs), r.cptSize);
    EXPECT_EQ(b.in.SliceWidth, r.slice);
    EXPECT_EQ(b.in.bMultiPass, r.multi);
    EXPECT_EQ(Trb2Get_gb_vpp_diref_in_offset(&b.regs), r.diref);
    EXPECT_EQ(Trb2Get_gb_vpp_di_offset(&b.regs), r.diOff);
    EXPECT_EQ(Trb2Get_gb_vpp_di_size(&b.regs), r.diSize);
    EXPECT_EQ(Trb2Get_gb_lb_scl_yuv_offset(&b.regs), r.sclOff);
    EXPECT_EQ(Trb2Get_gb_lb_scl_yuv_pitch(&b.regs), r.sclPitch);
    EXPECT_EQ(Trb2Get_gb_lb_scl_a_offset(&b.regs), r.aOff);
    EXPECT_EQ(Trb2Get_gb_lb_scl_a_pitch(&b.regs), r.aPitch);
    // The edge is stored even when one pass suffices and no slice needs it.
    EXPECT_EQ(b.in.SliceEdge, r.in.rot ? 1u : 15u);
}

TEST(VppLineBuffer, Trb2Budgets) {
    for (const Lb2Row& r : kLb2Rows)
        CheckLb2(r);
}

// A frame's split is kept and replayed while its inputs stay: a repeated
// split gives the same fields, one whose inputs changed (source width alone,
// scaling,
// deinterlacing, rotation, destination tiling) is made anew, and a kept
// split writes no field its inputs do not select (a fresh image keeps
// them 0). A refused split between is refused and logged each time.
TEST(VppLineBuffer, Trb2KeptSplitFollowsItsInputs) {
    // The numbers index kLb2Rows. A pair such as 0, 0 asks for a replay, while 0 followed by 5
    // changes only the right clip edge, from 1919 to 1279, and must still be split anew. Returning
    // to 0 after other rows shows that nothing of them sticks.
    const int order[] = {0, 0, 5, 5, 0, 1, 1, 0, 3, 3, 0, 2, 2, 4, 4, 3, 1, 5, 0};
    for (int i : order)
        CheckLb2(kLb2Rows[i]);
    const Lb2In refused = {7, 0, 3, 0, 15, 0, 15, 0, 0, 0, 0, 0, 16000, 0, 0, 0, 0, 0, 0};
    // The second round shows that a refusal is not remembered as a usable split, and the good row
    // after each one shows that it leaves no trace.
    for (int round = 0; round < 2; ++round) {
        TestSurface src(120, 4096, 2160);
        Trb2Blit b;
        b.info.pSrcResource = src.get();
        Load2(b, refused);
        LogCapture log;
        EXPECT_EQ(SetVPPLineBuffer_TRB2(&b.regs, &b.info), QV_E_INVALIDARG);
        EXPECT_NE(log.Take().find("no room for one unit"), std::string::npos);
        CheckLb2(kLb2Rows[3]);
    }
    // The source's alpha is an input too. The scaled row from an RGBA
    // source (format 28, with alpha): the scaler keeps 2 alpha lines of the
    // alpha pitch 30 (10 x 60 units / 20), so the compression part starts
    // 60 later than from NV12 (870); the units (60) and width stay.
    const Hw_Surf_Format formats[] = {120, 28, 120};
    // The last entry goes back to NV12, so the 60 units added for alpha must disappear again.
    const uint32_t cptOffsets[] = {870, 930, 870};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        TestSurface src(formats[k], 4096, 2160);
        Trb2Blit b;
        b.info.pSrcResource = src.get();
        // The register inputs are identical in the three runs, including the format code; only the
        // attached surface differs. A kept split compared by registers alone would wrongly be
        // replayed here.
        Load2(b, kLb2Rows[1].in);
        ASSERT_EQ(SetVPPLineBuffer_TRB2(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(Trb2Get_gb_lb_cpt_offset(&b.regs), cptOffsets[k]);
        EXPECT_EQ(Trb2Get_gb_lb_scl_a_offset(&b.regs), 870u);
        EXPECT_EQ(Trb2Get_gb_lbuf_size(&b.regs), 1920u);
    }
}

TEST(VppLineBuffer, Trb2NoRoomIsRefused) {
    struct Row {
        const char* name;
        Lb2In in;
        const char* log;
    };
    // The first row stretches 16 columns to 16000, a ratio of 1000, which leaves a supported width
    // of 0. In the last row DS24 code 2 divides by 4, and 3 columns divided by 4 leave none.
    const Row rows[] = {
        {"a thousandfold up-scale leaves no unit",
         {7, 0, 3, 0, 15, 0, 15, 0, 0, 0, 0, 0, 16000, 0, 0, 0, 0, 0, 0},
         ":VPP:e:SetVPPLineBuffer_TRB2: line buffer has no room for one unit (supported width 0, "
         "aligned window 16).\n"},
        {"no destination width",
         {7, 0, 3, 0, 31, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         ":VPP:e:SetVPPLineBuffer_TRB2: line buffer has no room for one unit of output "
         "compression (ratio 0.000000, units 1).\n"},
        {"no source column after DS24",
         {7, 0, 3, 0, 2, 0, 15, 2, 0, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0},
         ":VPP:e:SetVPPLineBuffer_TRB2: clip width 3 leaves no source column after DS24 (2).\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TestSurface src(120, 4096, 2160);
        Trb2Blit b;
        b.info.pSrcResource = src.get();
        Load2(b, r.in);
        // A stale value, so that the 0 expected below must have been written by the refusal.
        b.in.SliceWidth = 77;
        LogCapture log;
        EXPECT_EQ(SetVPPLineBuffer_TRB2(&b.regs, &b.info), QV_E_INVALIDARG);
        EXPECT_EQ(log.Take(), r.log);
        EXPECT_EQ(Trb2Get_gb_lbuf_size(&b.regs), 0u);
        // The DS24 refusal is left out: for it the test makes no claim about the slice width.
        if (std::string(r.name) != "no source column after DS24") {
            EXPECT_EQ(b.in.SliceWidth, 0u);
        }
    }
}

// Unlike the TRB2 inputs, these carry a peak level and the source's bytes per pixel, and have no
// destination format, tiling or blend fields.
struct Lb1In {
    uint32_t srcFmt, srcTile, clL, clR, clT, clB, dsx, dsy, blt, scl, vscl, dstW, rot, peak;
    uint32_t di, dn, sharp, two, srcBpp;
};

// Three targets are filled: the register image, the switches of the blit record, and SrcBpp in the
// work record.
void Load1(Trb1Blit& b, const Lb1In& i) {
    Trb1Set_gb_src_fmt(&b.regs, i.srcFmt);
    Trb1Set_gb_src_tile(&b.regs, i.srcTile);
    Trb1Set_gb_cl_left(&b.regs, i.clL);
    Trb1Set_gb_cl_right(&b.regs, i.clR);
    Trb1Set_gb_cl_top(&b.regs, i.clT);
    Trb1Set_gb_cl_bottom(&b.regs, i.clB);
    Trb1Set_gb_ds_24_x(&b.regs, i.dsx);
    Trb1Set_gb_ds_24_y(&b.regs, i.dsy);
    Trb1Set_gb_blt_mode(&b.regs, i.blt);
    Trb1Set_gb_scl_mode(&b.regs, i.scl);
    Trb1Set_gb_en_vscl(&b.regs, i.vscl);
    Trb1Set_gb_scl_dst_width(&b.regs, i.dstW);
    Trb1Set_gb_rotation_mode(&b.regs, i.rot);
    Trb1Set_gb_seq_id_peaklevel(&b.regs, i.peak);
    b.info.bDIEnable = i.di;
    b.info.bDenoise = i.dn;
    b.info.bSharpness = i.sharp;
    b.info.b2FrameMode = i.two;
    b.in.SrcBpp = i.srcBpp;
}

TEST(VppLineBuffer, Trb1Budgets) {
    // 720-wide linear NV12, deinterlaced, bicubic vertical down-scale, 1280 wide.
    {
        Trb1Blit b;
        // The buffer holds 14 units of 32 = 448, and the slice is 448 - 30 = 418. Input takes 20 x
        // 14 = 280, so the deinterlacer starts at 421 + 280 = 701. Its 14 x 14 = 196 put
        // sharpening at 897, and three pitches of 28 put the scaler at 981.
        Load1(b, {6, 0, 0, 719, 0, 479, 0, 0, 0, 1, 3, 1280, 0, 0, 1, 0, 0, 0, 1});
        ASSERT_EQ(SetVPPLineBuffer_TRB1(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(Trb1Get_gb_lbuf_size(&b.regs), 448u);
        EXPECT_EQ(b.in.SliceWidth, 418u);
        EXPECT_EQ(b.in.SliceEdge, 15u);
        EXPECT_EQ(b.in.bMultiPass, 1u);
        EXPECT_EQ(Trb1Get_gb_vpp_in_size(&b.regs), 280u);
        EXPECT_EQ(Trb1Get_gb_vpp_diref_in_offset(&b.regs), 421u);  // 30 x 14 is even: +1
        EXPECT_EQ(Trb1Get_gb_vpp_di_offset(&b.regs), 701u);
        EXPECT_EQ(Trb1Get_gb_vpp_di_size(&b.regs), 196u);
        EXPECT_EQ(Trb1Get_gb_vpp_sharp_offset(&b.regs), 897u);
        EXPECT_EQ(Trb1Get_gb_sharp_lbuf_pitch(&b.regs), 28u);
        EXPECT_EQ(Trb1Get_gb_lb_scl_offset(&b.regs), 981u);
        EXPECT_EQ(Trb1Get_gb_lb_repeat_offset(&b.regs), 0u);
        EXPECT_EQ(Trb1Get_gb_vpp_dns_offset(&b.regs), 0u);
    }
    // DS24 by 4 of a linear 4-byte source under peak level 2: rows of 512 >> 2 pixels.
    {
        Trb1Blit b;
        Load1(b, {2, 0, 0, 1919, 0, 1079, 2, 2, 0, 0, 0, 240, 0, 2, 0, 0, 0, 0, 4});
        ASSERT_EQ(SetVPPLineBuffer_TRB1(&b.regs, &b.info), QV_OK);
        // After the division by 4 the source still has 480 columns, more than the 128 of a row, so
        // several passes are needed.
        EXPECT_EQ(Trb1Get_gb_lbuf_size(&b.regs), 128u);
        EXPECT_EQ(b.in.bMultiPass, 1u);
        EXPECT_EQ(b.in.SliceWidth, 128u - 14u);
    }
    // One pass in BLT mode: the input size fills the buffer, made even for NV12.
    {
        Trb1Blit b;
        Load1(b, {6, 0, 0, 719, 0, 479, 0, 0, 1, 0, 0, 720, 0, 0, 0, 0, 0, 0, 1});
        ASSERT_EQ(SetVPPLineBuffer_TRB1(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(b.in.bMultiPass, 0u);
        // 22 units would give 704, too few for 720 columns. With a single pass the slice is the
        // whole buffer and no edges are taken off.
        EXPECT_EQ(Trb1Get_gb_lbuf_size(&b.regs), 736u);  // 23 units of 32
        EXPECT_EQ(Trb1Get_gb_vpp_in_size(&b.regs), 23u * 52u);
        EXPECT_EQ(b.in.SliceWidth, 736u);
    }
}

TEST(VppLineBuffer, Trb1RefusalsAndWarnings) {
    Trb1Blit none;
    Load1(none, {6, 0, 0, 15, 0, 15, 0, 0, 0, 1, 3, 16000, 0, 0, 0, 0, 0, 0, 1});
    LogCapture log;
    EXPECT_EQ(SetVPPLineBuffer_TRB1(&none.regs, &none.info), QV_E_INVALIDARG);
    // The comparison is exact, and this message ends without a line break.
    EXPECT_EQ(log.Take(), ":VPP:e:SetVPPLineBuffer_QV2K: supportWidth <= 0!");
    EXPECT_EQ(none.in.SliceWidth, 0u);
    EXPECT_EQ(Trb1Get_gb_lbuf_size(&none.regs), 0u);

    Trb1Blit odd;
    // Format code 9 is reported but not refused: the call succeeds and still sizes the buffer for
    // the 64 columns.
    Load1(odd, {9, 1, 0, 63, 0, 63, 0, 0, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 4});
    LogCapture log2;
    EXPECT_EQ(SetVPPLineBuffer_TRB1(&odd.regs, &odd.info), QV_OK);
    EXPECT_EQ(log2.Take(), ":VPP:e:SetVPPLineBuffer_QV2K: invalid src color format: 9!");
    EXPECT_EQ(Trb1Get_gb_lbuf_size(&odd.regs), 64u);
}

}  // namespace
