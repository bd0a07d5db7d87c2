// Init, surface description, VC-1 range map, arbiter and fill stages of
// both generations.
#include <cstring>

#include "vpp_stage_fixture.h"

using namespace vpptest;

namespace {

// Plain copy mode needs equal formats, equal sizes and no rotation; only then are the gains left
// at 0. The other rows change the format to 80, which turns copy mode off and sets 256 and 1024 as
// gains. Rotation by 90 degrees becomes engine code 1 and by 270 becomes code 3.
TEST(VppInit, Trb2ModeFields) {
    struct Row {
        Hw_Surf_Format df;
        TIV2_ROTATION rot;
        int dw, dh;
        uint32_t blt, rotMode, ya0, uva0;
    };
    const Row rows[] = {
        {120, TIV2_ROTATION_NONE, 1920, 1080, 1, 0, 0, 0},         // same-size copy: BLT, no gains
        {80, TIV2_ROTATION_NONE, 1920, 1080, 0, 0, 256, 1024},      // conversion: unit gains
        {80, TIV2_ROTATION_90, 1080, 1920, 0, 1, 256, 1024},
        {80, TIV2_ROTATION_270, 1080, 1920, 0, 3, 256, 1024},
    };
    for (const Row& r : rows) {
        // The destination is 1920 lines high, so that the rotated 1080x1920 rectangles fit into it
        // as well as the upright ones.
        TestSurface src(120, 1920, 1080), dst(r.df, 1920, 1920);
        Trb2Blit b;
        b.info.pSrcResource = src.get();
        b.info.pSclDstResource = dst.get();
        b.info.SrcRect = Rect(0, 0, 1920, 1080);
        b.info.DstRect = Rect(0, 0, r.dw, r.dh);
        b.in.RotationDegree = r.rot;
        // Starting from all ones makes the clearing visible. Init wipes the image, so it has to
        // run before the stages that fill in their registers.
        std::memset(&b.regs, 0xFF, sizeof(b.regs));
        ASSERT_EQ(InitVPPGlobal_TRB2(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(Trb2Get_gb_blt_mode(&b.regs), r.blt);
        EXPECT_EQ(Trb2Get_gb_rotation_mode(&b.regs), r.rotMode);
        EXPECT_EQ(Trb2Get_gb_hslc_y_a0(&b.regs), r.ya0);
        EXPECT_EQ(Trb2Get_gb_hslc_uv_a0(&b.regs), r.uva0);
        EXPECT_EQ(Trb2Get_gb_ds4_lsb2force(&b.regs), 1u);
        EXPECT_EQ(Trb2Get_gb_x_upsample_mode(&b.regs), 1u);
        EXPECT_EQ(Trb2Get_gb_y_upsample_mode(&b.regs), 1u);
        EXPECT_EQ(b.regs.reg[100], 0u);  // the rest of the image is cleared
    }
}

// Bank mode 0 needs both a two-byte source format and deinterlacing or denoise. Format 120 with
// deinterlacing stays at 1, and so does format 99 with neither switched on.
TEST(VppInit, Trb1ModeFieldsAndBytesPerPixel) {
    struct Row {
        Hw_Surf_Format sf;
        uint32_t di, dn;
        uint32_t bank, srcBpp;
    };
    const Row rows[] = {
        {99, 1, 0, 0, 2},
        {69, 0, 1, 0, 2},
        {120, 1, 0, 1, 1},
        {99, 0, 0, 1, 2},
    };
    for (const Row& r : rows) {
        TestSurface src(r.sf, 720, 480), dst(80, 720, 480);
        Trb1Blit b;
        b.info.pSrcResource = src.get();
        b.info.pSclDstResource = dst.get();
        b.info.SrcRect = b.info.DstRect = Rect(0, 0, 720, 480);
        b.info.bDIEnable = r.di;
        b.info.bDenoise = r.dn;
        // The index 6 comes back from the register as 2, which is 6 modulo 4; the work record may
        // thus hold a larger number than the field shows.
        b.in.fdIndex = 6;
        ASSERT_EQ(InitVPPGlobal_TRB1(&b.regs, &b.info), QV_OK);
        // Init leaves the bytes per pixel in the work record. The TRB1 surface stage needs them
        // for its byte offsets, so init must come first in a real run.
        EXPECT_EQ(b.in.SrcBpp, r.srcBpp);
        EXPECT_EQ(b.in.DstBpp, 4u);
        // No second destination is set in this test, yet its bytes per pixel are filled in and
        // equal those of the scaler destination.
        EXPECT_EQ(b.in.Dst2Bpp, 4u);
        EXPECT_EQ(Trb1Get_gb_lba_bank_mode(&b.regs), r.bank);
        EXPECT_EQ(Trb1Get_gb_signat_sel_io(&b.regs), 3u);
        EXPECT_EQ(Trb1Get_gb_signat_sel_oo(&b.regs), 2u);
        EXPECT_EQ(Trb1Get_gb_first_slice(&b.regs), 2u);
        EXPECT_EQ(Trb1Get_gb_mob_fixalpha(&b.regs), 255u);
        EXPECT_EQ(Trb1Get_gb_vpp_fd_index(&b.regs), 2u);
        EXPECT_EQ(Trb1Get_gb_hslc_y_a0(&b.regs), 256u);
        EXPECT_EQ(Trb1Get_gb_hslc_uv_a0(&b.regs), 1024u);
    }
}

// Source sizes are rounded up before they reach the registers. A height of 1081 becomes 1088 when
// tiled but only 1082 when linear, and a width of 3000 becomes 3008. A linear source rotated by 90
// degrees takes its width from the pitch instead: 7680 bytes at 2 per pixel give 3840.
TEST(VppSurfaceInfo, Trb2SourceGeometry) {
    struct Row {
        Hw_Surf_Format fmt;
        uint32_t w, h, pitch;
        bool tiled;
        TIV2_ROTATION rot;
        uint32_t width, height, code;
    };
    const Row rows[] = {
        {120, 1920, 1081, 1920, true, TIV2_ROTATION_NONE, 1920, 1088, 7},
        {120, 1920, 1081, 1920, false, TIV2_ROTATION_NONE, 1920, 1082, 7},
        {99, 3000, 1080, 7680, false, TIV2_ROTATION_90, 3840, 1080, 5},  // width from the pitch
        {99, 3000, 1080, 7680, true, TIV2_ROTATION_90, 3008, 1080, 5},
        {99, 3000, 1081, 7680, false, TIV2_ROTATION_IDENTITY, 3008, 1082, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.fmt << " " << r.w << "x" << r.h);
        TestSurface src(r.fmt, r.w, r.h, r.tiled, r.pitch, 0xABCDEF12u);
        TestSurface dst(80, 1280, 720, false, 5120, 0x55667788u);
        Trb2Blit b;
        b.info.pSrcResource = src.get();
        b.info.pSclDstResource = dst.get();
        b.info.SrcRect = Rect(8, 4, 1000, 700);
        b.info.DstRect = Rect(10, 20, 1270, 700);
        b.in.RotationDegree = r.rot;
        ASSERT_EQ(SetVPPSurfaceInfo_TRB2(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(Trb2Get_gb_src_width(&b.regs), r.width);
        EXPECT_EQ(Trb2Get_gb_src_height(&b.regs), r.height);
        EXPECT_EQ(Trb2Get_gb_src_fmt(&b.regs), r.code);
        EXPECT_EQ(Trb2Get_gb_src_tile(&b.regs), r.tiled ? 1u : 0u);
        // The register counts the pitch in units of 32 bytes, so 7680 is stored as 240 and 1920 as
        // 60.
        EXPECT_EQ(Trb2Get_gb_src_pitch(&b.regs), r.pitch / 32);
        // The low byte is masked on both sides, so the 0x12 at the end of the address plays no
        // part in the comparison.
        EXPECT_EQ(b.regs.reg[0] & 0xFFFFFF00u, 0xABCDEF00u);  // bits 8-31 of the address
        EXPECT_EQ(b.regs.reg[4] & 0xFFFFFF00u, 0x55667700u);
        EXPECT_EQ(Trb2Get_gb_cl_left(&b.regs), 8u);
        EXPECT_EQ(Trb2Get_gb_cl_top(&b.regs), 4u);
        // SrcRect ends are exclusive and clip edges inclusive: right 1000 becomes 999 and bottom
        // 700 becomes 699.
        EXPECT_EQ(Trb2Get_gb_cl_right(&b.regs), 999u);
        EXPECT_EQ(Trb2Get_gb_cl_bottom(&b.regs), 699u);
    }
}

// The surfaces lie at four different addresses, so that each base register shows which resource it
// was filled from.
TEST(VppSurfaceInfo, Trb2DestinationFields) {
    TestSurface src(28, 1280, 720);
    TestSurface dst(120, 1920, 1081, true, 2048, 0x01000000u);
    TestSurface dst2(120, 1920, 1081, true, 2048, 0x02000000u);
    TestSurface prev(120, 1280, 720, false, 0, 0x03000000u), next(120, 1280, 720, false, 0, 0x04000000u);
    Trb2Blit b;
    b.info.pSrcResource = src.get();
    b.info.pSclDstResource = dst.get();
    b.info.pDstResource = dst2.get();
    b.in.pPrevRefResource = prev.get();
    b.in.pNextRefResource = next.get();
    b.info.SrcRect = Rect(0, 0, 1280, 720);
    b.info.DstRect = Rect(64, 32, 1856, 1032);
    ASSERT_EQ(SetVPPSurfaceInfo_TRB2(&b.regs, &b.info), QV_OK);
    EXPECT_EQ(Trb2Get_gb_scl_dst_fmt(&b.regs), 7u);
    EXPECT_EQ(Trb2Get_gb_dst_tile(&b.regs), 1u);
    // The size comes from DstRect and not from the surface: 1856 - 64 = 1792 and, below, 1032 - 32
    // = 1000. The surface's own size goes to the sf registers, its height rounded from 1081 to
    // 1088.
    EXPECT_EQ(Trb2Get_gb_scl_dst_width(&b.regs), 1792u);
    EXPECT_EQ(Trb2Get_gb_scl_dst_height(&b.regs), 1000u);
    EXPECT_EQ(Trb2Get_gb_scl_dst_pitch(&b.regs), 64u);
    EXPECT_EQ(Trb2Get_gb_scl_dst_sf_height(&b.regs), 1088u);
    EXPECT_EQ(Trb2Get_gb_dst_sf_width(&b.regs), 1920u);
    EXPECT_EQ(Trb2Get_gb_scl_dst_clipx(&b.regs), 64u);
    EXPECT_EQ(Trb2Get_gb_scl_dst_clipy(&b.regs), 32u);
    // Unlike the clip edges, this is the exclusive right side of DstRect, so no 1 is taken off.
    EXPECT_EQ(Trb2Get_gb_dst_end(&b.regs), 1856u);
    EXPECT_EQ(Trb2Get_gb_src_en_alpha(&b.regs), 1u);  // format 28 carries alpha
    EXPECT_EQ(Trb2Get_gb_cpt_en(&b.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_ldrd_compress(&b.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_mob_fixalpha(&b.regs), 255u);
    // Base registers hold the address divided by 256, so 0x03000000 reads as 0x030000. The
    // previous reference goes to the oth register and the next one to the ref register.
    EXPECT_EQ(Trb2Get_gb_oth_sf_base(&b.regs), 0x030000u);
    EXPECT_EQ(Trb2Get_gb_ref_sf_base(&b.regs), 0x040000u);
    EXPECT_EQ(Trb2Get_gb_dst_sf_base(&b.regs), 0u);  // second destination only in two-frame mode

    // The same blit is run again with only the flag changed, so the flag alone accounts for the
    // second destination's address appearing.
    b.info.b2FrameMode = 1;
    ASSERT_EQ(SetVPPSurfaceInfo_TRB2(&b.regs, &b.info), QV_OK);
    EXPECT_EQ(Trb2Get_gb_dst_sf_base(&b.regs), 0x020000u);
}

// TRB1 puts the start of the destination rectangle into the address itself, where TRB2 writes clip
// coordinates. The offsets are also left in the work record.
TEST(VppSurfaceInfo, Trb1OffsetsAndAddresses) {
    // 32-bit RGB destination 1280 wide, pitch 5120, DstRect (10, 20, 1270, 700).
    {
        TestSurface src(120, 1280, 720, false, 1280);
        TestSurface dst(80, 1280, 720, false, 5120, 0x10000000u);
        TestSurface dst2(80, 1280, 720, false, 5120, 0x20000000u);
        Trb1Blit b;
        b.info.pSrcResource = src.get();
        b.info.pSclDstResource = dst.get();
        b.info.pDstResource = dst2.get();
        b.info.SrcRect = Rect(0, 0, 1280, 720);
        b.info.DstRect = Rect(10, 20, 1270, 700);
        // Set by hand because init is not run here. Without them the byte offset and the width
        // taken from the pitch could not be worked out.
        b.in.SrcBpp = 1;
        b.in.DstBpp = b.in.Dst2Bpp = 4;
        ASSERT_EQ(SetVPPSurfaceInfo_TRB1(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(b.in.SclDstOffset, 102440u);
        // Bit 0 of this word is masked out, so only the address bits are compared.
        EXPECT_EQ(b.regs.reg[4] & ~1u, 0x10000000u + 102440u);
        EXPECT_EQ(b.in.DstOffset, 102440u);
        // The second destination has the same pitch and pixel size, so it gets the same offset on
        // its own base. No two-frame flag is set here, while TRB2 writes this address only in
        // two-frame mode.
        EXPECT_EQ(b.regs.reg[3] & ~1u, 0x20000000u + 102440u);
        EXPECT_EQ(Trb1Get_gb_scl_dst_fmt(&b.regs), 3u);
        EXPECT_EQ(Trb1Get_gb_scl_dst_width(&b.regs), 1260u);
        EXPECT_EQ(Trb1Get_gb_scl_dst_height(&b.regs), 680u);
        EXPECT_EQ(Trb1Get_gb_src_fmt(&b.regs), 6u);
        EXPECT_EQ(Trb1Get_gb_src_width(&b.regs), 1280u);  // pitch / SrcBpp (rotation 0 is not 1)
        EXPECT_EQ(Trb1Get_gb_src_height(&b.regs), 720u);
    }
    // Linear NV12 destination 1920x1080, pitch 1920, DstRect at (0, 0): chroma plane offset.
    {
        TestSurface src(80, 1920, 1080, true, 7680);
        TestSurface dst(120, 1920, 1080, false, 1920, 0x40000000u);
        Trb1Blit b;
        b.info.pSrcResource = src.get();
        b.info.pSclDstResource = dst.get();
        b.info.SrcRect = Rect(0, 0, 1920, 1081);
        b.info.DstRect = Rect(0, 0, 1920, 1080);
        b.in.SrcBpp = 4;
        b.in.DstBpp = 1;
        src.res.Height = 1081;
        ASSERT_EQ(SetVPPSurfaceInfo_TRB1(&b.regs, &b.info), QV_OK);
        // The chroma plane follows the luma lines: 1920 bytes times 1080 lines is 2073600. With
        // DstRect at the origin, nothing is added for the rectangle.
        EXPECT_EQ(b.in.SclDstUVOffset, 2073600u);
        // The low five bits are left out of the comparison. The offset is 64800 * 32, so the mask
        // takes nothing away from the expected address.
        EXPECT_EQ(b.regs.reg[5] & ~31u, (0x40000000u + 2073600u) & ~31u);
        EXPECT_EQ(Trb1Get_gb_src_height(&b.regs), 1088u);  // tiled source: multiple of 16
        EXPECT_EQ(Trb1Get_gb_src_width(&b.regs), 1920u);
        EXPECT_EQ(Trb1Get_gb_scl_dst_fmt(&b.regs), 6u);  // variant flag not passed
    }
}

// Bit 7 enables luma, bits 4 to 6 hold its value, bit 3 enables chroma and bits 0 to 2 hold that
// value. 0xA5 is 1010 0101 in binary, which gives 1, 2, 0 and 5; 0x18 gives 0, 1, 1 and 0.
TEST(VppRangeMap, WordIsSplitIntoFourFields) {
    struct Row {
        Hw_Surf_Format src, ref;
        uint32_t srcWord, refWord;
        uint32_t t2Src[4], t2Ref[4], t1Src[4], t1Ref[4];
    };
    // The source format decides whether the words are used: format 80 yields zeros even with words
    // set. In the third row the references have format 80, but their word 0x8F still goes through
    // on TRB2, because the source has format 48. TRB1 does not take format 48 and leaves zeros.
    const Row rows[] = {
        {120, 120, 0xA5, 0x18, {1, 2, 0, 5}, {0, 1, 1, 0}, {1, 2, 0, 5}, {0, 1, 1, 0}},
        {80, 80, 0xA5, 0x18, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {48, 80, 0xFF, 0x8F, {1, 7, 1, 7}, {1, 0, 1, 7}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {120, 120, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        TestSurface src(r.src, 720, 480), prev(r.ref, 720, 480), next(r.ref, 720, 480);
        src.status.VC1RangeMap = r.srcWord;
        // Both references carry the same word, so the oth and ref fields are checked against one
        // expected set. status is a reference to the access record's VideoState, which is where
        // the stage has to find the word.
        prev.status.VC1RangeMap = next.status.VC1RangeMap = r.refWord;
        Trb2Blit b2;
        b2.info.pSrcResource = src.get();
        b2.in.pPrevRefResource = prev.get();
        b2.in.pNextRefResource = next.get();
        ASSERT_EQ(SetVC1Rangemap_TRB2(&b2.regs, &b2.info), QV_OK);
        const uint32_t s2[4] = {Trb2Get_gb_src_range_map_y_en(&b2.regs),
                                Trb2Get_gb_src_range_map_y(&b2.regs),
                                Trb2Get_gb_src_range_map_uv_en(&b2.regs),
                                Trb2Get_gb_src_range_map_uv(&b2.regs)};
        const uint32_t o2[4] = {Trb2Get_gb_oth_range_map_y_en(&b2.regs),
                                Trb2Get_gb_oth_range_map_y(&b2.regs),
                                Trb2Get_gb_oth_range_map_uv_en(&b2.regs),
                                Trb2Get_gb_oth_range_map_uv(&b2.regs)};
        const uint32_t f2[4] = {Trb2Get_gb_ref_range_map_y_en(&b2.regs),
                                Trb2Get_gb_ref_range_map_y(&b2.regs),
                                Trb2Get_gb_ref_range_map_uv_en(&b2.regs),
                                Trb2Get_gb_ref_range_map_uv(&b2.regs)};
        Trb1Blit b1;
        b1.info.pSrcResource = src.get();
        b1.in.pPrevRefResource = prev.get();
        b1.in.pNextRefResource = next.get();
        ASSERT_EQ(SetVC1Rangemap_TRB1(&b1.regs, &b1.info), QV_OK);
        const uint32_t s1[4] = {Trb1Get_gb_src_range_map_y_en(&b1.regs),
                                Trb1Get_gb_src_range_map_y(&b1.regs),
                                Trb1Get_gb_src_range_map_uv_en(&b1.regs),
                                Trb1Get_gb_src_range_map_uv(&b1.regs)};
        // For TRB1 only the source and oth fields are read back, although a next reference is set
        // as well.
        const uint32_t o1[4] = {Trb1Get_gb_oth_range_map_y_en(&b1.regs),
                                Trb1Get_gb_oth_range_map_y(&b1.regs),
                                Trb1Get_gb_oth_range_map_uv_en(&b1.regs),
                                Trb1Get_gb_oth_range_map_uv(&b1.regs)};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s2[i], r.t2Src[i]);
            EXPECT_EQ(o2[i], r.t2Ref[i]);
            EXPECT_EQ(f2[i], r.t2Ref[i]);
            EXPECT_EQ(s1[i], r.t1Src[i]);
            EXPECT_EQ(o1[i], r.t1Ref[i]);
        }
    }
}

// Two functions must produce the same register image for either value of blt, so a change to one
// has to be made in the other.
TEST(VppArbiter, Trb2BothFunctionsWriteTheSameImage) {
    for (unsigned blt = 0; blt < 2; ++blt) {
        _Vpp_Global_regs_TRB2 a{}, b{};
        // Both images start with the same pattern, which differs from word to word. A bit that
        // only one function writes then shows up in memcmp, even if it writes a zero, which a
        // cleared image would hide. The multiplication wraps around, which is well defined for
        // unsigned values.
        for (unsigned i = 0; i < 262; ++i) a.reg[i] = b.reg[i] = 0x5A5A5A5Au * (i + 1);
        ASSERT_EQ(SetVPPDefaultArbiter_TRB2(&a, blt), QV_OK);
        ASSERT_EQ(regArbDefault_TRB2(&b, blt), QV_OK);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
        // Bank mode is the inverse of the argument: 1 for blt 0 and 0 for blt 1.
        EXPECT_EQ(Trb2Get_gb_lba_bank_mode(&a), blt ? 0u : 1u);
        EXPECT_EQ(Trb2Get_gb_mifarb_hdrw(&a), 255u);
        EXPECT_EQ(Trb2Get_gb_lbacptmr(&a), 511u);
        EXPECT_EQ(Trb2Get_gb_lbasclar(&a), 31u);
        EXPECT_EQ(Trb2Get_gb_mifarb_passive(&a), Trb2Get_gb_mifarb_passive(&b));
    }
}

// Denoise counts only for NV12, where it gives the same values as deinterlacing. For other formats
// deinterlacing alone moves the read settings: 31, 255, 127, 511 and 63 each drop by 3.
TEST(VppArbiter, Trb1Variants) {
    struct Row {
        unsigned di, dn;
        int nv12;
        uint32_t dir, dirSetting[6];  // lbadir, then lbadirefr, lbadnsr, lbarptr, lbashpr, lbasclr, lbascrr
    };
    const Row rows[] = {
        {0, 0, 0, 0, {1, 31, 255, 127, 511, 63}},
        {0, 1, 0, 0, {1, 31, 255, 127, 511, 63}},  // denoise alone, not NV12: base values
        {1, 0, 0, 1020, {1021, 28, 252, 124, 508, 60}},
        {1, 0, 1, 1023, {1022, 1020, 476, 220, 988, 92}},
        {0, 1, 1, 1023, {1022, 1020, 476, 220, 988, 92}},
    };
    for (const Row& r : rows) {
        _Vpp_Global_regs_TRB1 g{};
        ASSERT_EQ(SetVPPDefaultArbiter_TRB1(&g, r.di, r.dn, r.nv12), QV_OK);
        EXPECT_EQ(Trb1Get_gb_lbadir(&g), r.dir);
        EXPECT_EQ(Trb1Get_gb_lbadirefr(&g), r.dirSetting[0]);
        EXPECT_EQ(Trb1Get_gb_lbadnsr(&g), r.dirSetting[1]);
        EXPECT_EQ(Trb1Get_gb_lbarptr(&g), r.dirSetting[2]);
        EXPECT_EQ(Trb1Get_gb_lbashpr(&g), r.dirSetting[3]);
        EXPECT_EQ(Trb1Get_gb_lbasclr(&g), r.dirSetting[4]);
        EXPECT_EQ(Trb1Get_gb_lbascrr(&g), r.dirSetting[5]);
        // From here on the fields are expected to be the same in each variant; the switches change
        // only the ones compared above.
        EXPECT_EQ(Trb1Get_gb_mifarb_ld(&g), 1u);
        EXPECT_EQ(Trb1Get_gb_mifarb_mob(&g), 15u);
        EXPECT_EQ(Trb1Get_reserved_mifarb_acr(&g), 7u);
        EXPECT_EQ(Trb1Get_reserved_mifarb_acw(&g), 63u);
        EXPECT_EQ(Trb1Get_gb_lbadnsw(&g), 7u);
        EXPECT_EQ(Trb1Get_gb_lbarptw(&g), 31u);
        EXPECT_EQ(Trb1Get_gb_lbashpw(&g), 15u);
        EXPECT_EQ(Trb1Get_gb_lbasclw(&g), 63u);
    }
}

// On both generations the colour is written as the packed 32-bit value it was given, together with
// fixcolor mode 1.
TEST(VppFillColor, BothGenerations) {
    Trb2Blit b2;
    b2.info.bFillColor = 1;
    b2.info.FillColor = 0x80FF10EEu;
    ASSERT_EQ(SetVPPFillColor_TRB2(&b2.regs, &b2.info), QV_OK);
    EXPECT_EQ(Trb2Get_gb_fixcolor_mode(&b2.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_fixcolor_value(&b2.regs), 0x80FF10EEu);

    // The colour is set but bFillColor is not, so the value must be ignored and the register must
    // stay 0.
    Trb2Blit none;
    none.info.FillColor = 0x1234u;
    ASSERT_EQ(SetVPPFillColor_TRB2(&none.regs, &none.info), QV_OK);
    EXPECT_EQ(Trb2Get_gb_fixcolor_value(&none.regs), 0u);

    Trb1Blit b1;
    b1.info.bFillColor = 1;
    b1.info.FillColor = 0xFF000000u;
    b1.info.VppMode = VPP_MODE_NORMAL;
    ASSERT_EQ(SetVPPFillColor_TRB1(&b1.regs, &b1.info), QV_OK);
    EXPECT_EQ(Trb1Get_gb_fixcolor_mode(&b1.regs), 1u);
    EXPECT_EQ(Trb1Get_gb_fixcolor_value(&b1.regs), 0xFF000000u);
    // The TRB1 stage also changes its input: VppMode goes from normal to BLT in the blit
    // information. Code that reads VppMode after this stage sees the new mode, so the order of the
    // stages matters.
    EXPECT_EQ(b1.info.VppMode, VPP_MODE_BLT);
}

// A refusal has to come before the first access through the pointer, since two of the calls pass
// null for the register image itself.
TEST(VppStages, NullArgumentsAreRefused) {
    Trb2Blit b2;
    // The fixture's constructor links the work record, so the link is removed here to reach that
    // case with the other two arguments valid.
    b2.info.pInternal = nullptr;
    LogCapture log;
    EXPECT_EQ(SetVPPSurfaceInfo_TRB2(&b2.regs, &b2.info), QV_E_INVALIDARG);
    EXPECT_EQ(SetVPPScaling_TRB1(nullptr, nullptr), QV_E_INVALIDARG);
    EXPECT_EQ(SetVPPDefaultArbiter_TRB2(nullptr, 0), QV_E_INVALIDARG);
    // One capture spans the three calls, so the text also fixes their order and that each refusal
    // logs exactly one line under its own function name.
    EXPECT_EQ(log.Take(),
              ":VPP:e:SetVPPSurfaceInfo_TRB2: null register image, blit information or work "
              "record.\n"
              ":VPP:e:SetVPPScaling_TRB1: null register image, blit information or work record.\n"
              ":VPP:e:SetVPPDefaultArbiter_TRB2: null register image.\n");
}

}  // namespace
