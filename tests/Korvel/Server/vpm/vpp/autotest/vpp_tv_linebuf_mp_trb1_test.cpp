// The TRB1 line-buffer split, slicing and load-compression correction of the
// test-vector harness, with widths and offsets worked out from the cost
// rules (1,215 units; unit widths, alignment and base lines per code).
#include <gtest/gtest.h>

#include <string>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_linebuf_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_multipass_trb1.h"

namespace {

// A window of the given columns and 50 rows of source code `code` onto a
// destination as wide.
struct Lb1Fixture {
    _Vpp_Global_regs_TRB1 image{};
    VPP_ISPVECTOR_tag_TRB1 vector{};
    Lb1Fixture(uint32_t columns, uint32_t code, bool tiled = false) {
        Trb1Set_gb_cl_right(&image, columns - 1);
        Trb1Set_gb_cl_bottom(&image, 49);
        Trb1Set_gb_scl_dst_width(&image, columns);
        Trb1Set_gb_scl_dst_height(&image, 50);
        Trb1Set_gb_src_fmt(&image, code);
        Trb1Set_gb_src_tile(&image, tiled ? 1u : 0u);
    }
    uint32_t run(uint32_t bpp, int di = 0, int dn = 0, int sharp = 0, int* mp = nullptr,
                 uint32_t* mask = nullptr, std::string* out = nullptr) {
        int m = -1;
        uint32_t a = 0;
        testing::internal::CaptureStdout();
        const uint32_t w =
            regsetLineBuf_TRB1(&image, &vector, 0, bpp, &m, &a, di, 0, dn, sharp, 0, 0.0f);
        const std::string s = testing::internal::GetCapturedStdout();
        if (mp) *mp = m;
        if (mask) *mask = a;
        if (out) *out = s;
        return w;
    }
};

TEST(VppTvLineBufTrb1, PlainSourceShrinksToItsNeed) {
    // Code 3: unit 16, alignment 8, base 2; 607 units fit, the linear cap
    // (8 << 9) is 4096; 100 columns need 104 (7 units).
    Lb1Fixture f(100, 3);
    int mp = -1;
    uint32_t mask = 0;
    EXPECT_EQ(f.run(4, 0, 0, 0, &mp, &mask), 112u);
    EXPECT_EQ(mp, 0);
    EXPECT_EQ(mask, 7u);
    EXPECT_EQ(Trb1Get_gb_lbuf_size(&f.image), 112u);
    EXPECT_EQ(Trb1Get_gb_vpp_in_size(&f.image), 14u);
    EXPECT_EQ(Trb1Get_gb_vpp_sharp_offset(&f.image), 0u);
    EXPECT_EQ(Trb1Get_gb_vpp_di_size(&f.image), 0u);
}

TEST(VppTvLineBufTrb1, SharpeningAndBicubicScalingRegions) {
    // Base 2 tripled (linear, unrotated); sharpening: offset 6, pitch 1;
    // vertical upscale by 2 with bicubic: repeat 9, scaler 10, cost
    // trunc(3 * 36 / 32 * 2 + 0.99) = 7; 17 per unit, 71 units; 7 in use.
    Lb1Fixture f(100, 3);
    Trb1Set_gb_scl_dst_width(&f.image, 200);
    Trb1Set_gb_en_vscl(&f.image, 2);
    Trb1Set_gb_scl_mode(&f.image, 1);
    EXPECT_EQ(f.run(4, 0, 0, 1), 112u);
    EXPECT_EQ(Trb1Get_gb_vpp_in_size(&f.image), 42u);
    EXPECT_EQ(Trb1Get_gb_vpp_sharp_offset(&f.image), 42u);
    EXPECT_EQ(Trb1Get_gb_sharp_lbuf_pitch(&f.image), 7u);
    EXPECT_EQ(Trb1Get_gb_lb_repeat_offset(&f.image), 63u);
    EXPECT_EQ(Trb1Get_gb_lb_scl_offset(&f.image), 70u);
}

TEST(VppTvLineBufTrb1, DeinterlacedNv12ReservesSharpeningAndShiftsOffsets) {
    // Tiled code 6: unit 32, alignment 16, base 32; reference 48, field 80,
    // tail 14, sharpening region at 94 with pitch 2 (code 6 always has it):
    // 100 per unit. (80 + 14) * cnt must stay within 1023: 10 units; 4 in
    // use. The reference product 48 * 4 is even: every region moves up one.
    Lb1Fixture f(100, 6, true);
    int mp = -1;
    uint32_t mask = 0;
    EXPECT_EQ(f.run(1, 1, 0, 0, &mp, &mask), 128u);
    EXPECT_EQ(mask, 15u);
    EXPECT_EQ(Trb1Get_gb_vpp_in_size(&f.image), 128u);
    EXPECT_EQ(Trb1Get_gb_vpp_diref_in_offset(&f.image), 193u);
    EXPECT_EQ(Trb1Get_gb_vpp_di_offset(&f.image), 321u);
    EXPECT_EQ(Trb1Get_gb_vpp_di_size(&f.image), 56u);
    EXPECT_EQ(Trb1Get_gb_vpp_sharp_offset(&f.image), 377u);
    EXPECT_EQ(Trb1Get_gb_sharp_lbuf_pitch(&f.image), 8u);
    EXPECT_EQ(Trb1Get_gb_vpp_dns_offset(&f.image), 0u);
    EXPECT_EQ(Trb1Get_gb_lb_scl_offset(&f.image), 0u);
}

TEST(VppTvLineBufTrb1, ManualWidth) {
    Lb1Fixture big(100, 3);
    big.vector.ManualLb = 1;
    big.vector.LbWidth = 5000;
    std::string out;
    EXPECT_EQ(big.run(4, 0, 0, 0, nullptr, nullptr, &out), 0u);
    EXPECT_EQ(out, "****ERROR***** manual line buffer width is oversized !!!! maximum: 4096\n");
    // A smaller width decides multipass: 64 < 104, less the overlap 2 * 8 - 2.
    Lb1Fixture small(100, 3);
    small.vector.ManualLb = 1;
    small.vector.LbWidth = 64;
    int mp = -1;
    EXPECT_EQ(small.run(4, 0, 0, 0, &mp), 50u);
    EXPECT_EQ(mp, 1);
    EXPECT_EQ(Trb1Get_gb_lbuf_size(&small.image), 64u);
}

TEST(VppTvLineBufTrb1, PreDownscaleCaps) {
    // Pre-downscaled once vertically: 1024 at most; the 4-byte cap 2048 >> 2
    // = 512 is below both: slices of 512 less the overlap.
    Lb1Fixture f(3000, 3);
    Trb1Set_gb_ds_24_y(&f.image, 1);
    Trb1Set_gb_seq_id_peaklevel(&f.image, 2);
    int mp = -1;
    EXPECT_EQ(f.run(4, 0, 0, 0, &mp), 498u);
    EXPECT_EQ(mp, 1);
    // No cap for three halvings or for 1 or 3 bytes per pixel outside code
    // 6, and no pixel size at all: no width.
    struct Refused {
        uint32_t code, bpp, dsy;
    } cases[] = {{3, 4, 3}, {3, 1, 1}, {3, 3, 2}, {3, 0, 0}, {3, 64, 0}};
    for (const Refused& c : cases) {
        Lb1Fixture g(100, c.code);
        Trb1Set_gb_ds_24_y(&g.image, c.dsy);
        std::string out;
        EXPECT_EQ(g.run(c.bpp, 0, 0, 0, nullptr, nullptr, &out), 0u) << c.bpp << " " << c.dsy;
        EXPECT_EQ(out.rfind(":VPP:e:regsetLineBuf_TRB1:", 0), 0u) << out;
    }
    // Code 6 at one byte per pixel has its cap.
    Lb1Fixture nv12(100, 6);
    Trb1Set_gb_ds_24_y(&nv12.image, 1);
    EXPECT_GT(nv12.run(1), 0u);
}

TEST(VppTvLineBufTrb1, SimpleForm) {
    // Tiled code 6: base 32, sharpening 32 with pitch 2, 38 per unit; 31
    // units; 100 columns need 112 (4 units).
    _Vpp_Global_regs_TRB1 image{};
    Trb1Set_gb_cl_right(&image, 99);
    Trb1Set_gb_src_fmt(&image, 6);
    Trb1Set_gb_src_tile(&image, 1);
    int mp = -1;
    uint32_t mask = 0;
    EXPECT_EQ(regsetSimpleLineBuf_TRB1(&image, &mp, &mask), 128u);
    EXPECT_EQ(mp, 0);
    EXPECT_EQ(mask, 15u);
    EXPECT_EQ(Trb1Get_gb_vpp_in_size(&image), 128u);
    EXPECT_EQ(Trb1Get_gb_vpp_sharp_offset(&image), 128u);
    EXPECT_EQ(Trb1Get_gb_sharp_lbuf_pitch(&image), 8u);
    // BLT mode without slices: 1215 / 4 = 303, even for code 6: 302 * 4.
    Trb1Set_gb_blt_mode(&image, 1);
    regsetSimpleLineBuf_TRB1(&image, &mp, &mask);
    EXPECT_EQ(Trb1Get_gb_vpp_in_size(&image), 1208u);
}

// A 1000-column window of code 3 onto 1000 columns of code 3, no scaling.
struct Mp1Fixture {
    _Vpp_Global_regs_TRB1 image{};
    Mp1Fixture() {
        Trb1Set_gb_cl_right(&image, 999);
        Trb1Set_gb_cl_bottom(&image, 9);
        Trb1Set_gb_scl_dst_width(&image, 1000);
        Trb1Set_gb_scl_dst_fmt(&image, 3);
        Trb1Set_gb_src_fmt(&image, 3);
    }
};

TEST(VppTvMultiPassTrb1, Slices) {
    {
        Mp1Fixture f;
        EXPECT_EQ(regsetMultiPass_TRB1(&f.image, 300, 0, 0, 7, 16, 80), QV_OK);
        EXPECT_EQ(Trb1Get_gb_slice_width(&f.image), 1000u);
        EXPECT_EQ(Trb1Get_gb_slice_pixel_num_1st(&f.image), 1000u);
        EXPECT_EQ(Trb1Get_gb_first_slice(&f.image), 2u);
    }
    {
        // Unit 64; 300 columns hold 4 units. The destination starts 16
        // pixels into its 64-pixel line: the first slice is 16 shorter.
        Mp1Fixture f;
        EXPECT_EQ(regsetMultiPass_TRB1(&f.image, 300, 0, 1, 7, 16, 80), QV_OK);
        EXPECT_EQ(Trb1Get_gb_slice_width(&f.image), 256u);
        EXPECT_EQ(Trb1Get_gb_slice_pixel_num(&f.image), 256u);
        EXPECT_EQ(Trb1Get_gb_slice_width_1st(&f.image), 240u);
        EXPECT_EQ(Trb1Get_gb_slice_pixel_num_1st(&f.image), 240u);
        EXPECT_EQ(Trb1Get_gb_first_slice(&f.image), 2u);
    }
    {
        // A first slice that reaches the window's end takes the whole width.
        Mp1Fixture f;
        Trb1Set_gb_cl_right(&f.image, 199);
        Trb1Set_gb_scl_dst_width(&f.image, 200);
        regsetMultiPass_TRB1(&f.image, 300, 0, 1, 7, 0, 80);
        EXPECT_EQ(Trb1Get_gb_slice_pixel_num(&f.image), 200u);
        EXPECT_EQ(Trb1Get_gb_slice_pixel_num_1st(&f.image), 200u);
    }
}

TEST(VppTvMultiPassTrb1, NothingWrittenWithoutASlice) {
    Mp1Fixture oneLine;
    Trb1Set_gb_cl_bottom(&oneLine.image, 0);
    testing::internal::CaptureStdout();
    regsetMultiPass_TRB1(&oneLine.image, 300, 0, 1, 7, 0, 80);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "!!!!!WARNING!!!!! scaling not support src height=1 when multipass mode\n");
    EXPECT_EQ(Trb1Get_gb_first_slice(&oneLine.image), 0u);
    Mp1Fixture tooSmall;  // no unit of 64, 8 or 2 columns fits 1
    regsetMultiPass_TRB1(&tooSmall.image, 1, 0, 1, 7, 0, 80);
    EXPECT_EQ(Trb1Get_gb_slice_width(&tooSmall.image), 0u);
    Mp1Fixture noSize;
    testing::internal::CaptureStdout();
    EXPECT_EQ(regsetMultiPass_TRB1(&noSize.image, 300, 0, 1, 7, 0, 1), QV_E_INVALIDARG);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(":VPP:e:"), std::string::npos);
}

TEST(VppTvMultiPassTrb1, SimpleForm) {
    Mp1Fixture f;
    EXPECT_EQ(regsetSimpleMultiPass_TRB1(&f.image, 300, 1, 7, 80), QV_OK);
    EXPECT_EQ(Trb1Get_gb_slice_width(&f.image), 256u);
    EXPECT_EQ(Trb1Get_gb_slice_width_1st(&f.image), 256u);
    EXPECT_EQ(Trb1Get_gb_slice_pixel_num_1st(&f.image), 256u);
    EXPECT_EQ(Trb1Get_gb_first_slice(&f.image), 2u);
    Mp1Fixture g;
    regsetSimpleMultiPass_TRB1(&g.image, 300, 0, 7, 80);
    EXPECT_EQ(Trb1Get_gb_slice_width(&g.image), 1000u);
}

TEST(VppTvLdrdPatchTrb1, ClearsLoadCompression) {
    struct Case {
        const char* what;
        uint32_t rotation, left, right, tiled, cut;
        int mp;
        uint32_t ldrd;
    } cases[] = {
        {"rotation 1 over 50 columns", 1, 0, 50, 0, 0, 0, 0},
        {"rotation 1 over 64 columns", 1, 0, 64, 0, 0, 0, 1},
        {"rotation 3, slices, left in eighth 1", 3, 8, 500, 0, 0, 1, 0},
        {"rotation 3, slices, left in eighth 5", 3, 104, 500, 0, 0, 1, 0},
        {"rotation 3, slices, left in eighth 4", 3, 32, 500, 0, 0, 1, 1},
        {"rotation 3 with a driver cut", 3, 8, 500, 0, 1, 1, 1},
        {"rotation 3 without slices", 3, 8, 500, 0, 0, 0, 1},
        {"tiled source", 1, 0, 50, 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        _Vpp_Global_regs_TRB1 image{};
        Trb1Set_gb_ldrd_compress(&image, 1);
        Trb1Set_gb_src_compress(&image, 1);
        Trb1Set_gb_src_tile(&image, c.tiled);
        Trb1Set_gb_rotation_mode(&image, c.rotation);
        Trb1Set_gb_cl_left(&image, c.left);
        Trb1Set_gb_cl_right(&image, c.right);
        EXPECT_EQ(SetVPPLDRD_Patch_TRB1(&image, c.cut, c.mp, 4), QV_OK);
        EXPECT_EQ(Trb1Get_gb_ldrd_compress(&image), c.ldrd);
    }
}

}  // namespace
