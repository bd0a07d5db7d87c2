// The TRB2 line-buffer split of the test-vector harness, with the widths,
// offsets and compare sizes worked out from the cost formulas.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_linebuf_trb2.h"

namespace {

// A linear RGB source (hardware format 82, code 0) of the given columns to a
// destination as wide, unscaled, no BLT mode.
struct LineBufFixture {
    _Vpp_Global_regs_TRB2 image;
    VPP_ISPVECTOR_tag_TRB2 vector;
    explicit LineBufFixture(uint32_t columns, uint32_t dstCode = 0) {
        std::memset(&image, 0, sizeof image);
        std::memset(&vector, 0, sizeof vector);
        // The edge is inclusive, so columns must be at least 1: 0 would wrap round to the largest
        // uint32_t.
        Trb2Set_gb_cl_right(&image, columns - 1);
        Trb2Set_gb_cl_bottom(&image, 49);
        Trb2Set_gb_scl_dst_width(&image, columns);
        Trb2Set_gb_scl_dst_height(&image, 50);
        Trb2Set_gb_scl_dst_fmt(&image, dstCode);
    }
    // m starts at -1, a value no test expects, so a 0 or 1 that comes back was written by the
    // call. mp and mask are filled only when the caller passes them.
    uint32_t run(int di = 0, int* mp = nullptr, uint32_t* mask = nullptr) {
        int m = -1;
        uint32_t a = 0;
        uint32_t w = regsetLineBuf_TRB2(&image, &vector, 82, &m, &a, di, 0);
        if (mp) *mp = m;
        if (mask) *mask = a;
        return w;
    }
};

// width is what the call returns, lbuf what the register holds. They agree when the window fits;
// with slices the returned width is 30 columns less, 64 giving 34 and 320 giving 290.
struct LbExpect {
    const char* what;
    uint32_t columns, dstCode, manual;
    int di;
    uint32_t width;
    int multipass;
    uint32_t lbuf, inSize, cptOffset, cptSize;
    const char* output;
};

// Widths are whole units of 16 columns: 100 columns take 7 units, as 6 hold only 96, so the buffer
// is 112 and the input size 7 * 3 = 21. The 653 units that fit make 10448 columns, the maximum
// named in the warning.
TEST(VppTvLineBufTrb2, Rows) {
    const LbExpect rows[] = {
        // K = 3, G = 38: 653 units fit; the window needs 112 columns (7 units).
        {"fits: the buffer shrinks to the need", 100, 0, 0, 0, 112, 0, 112, 21, 21, 56, ""},
        {"oversized manual width ignored", 100, 0, 20000, 0, 112, 0, 112, 21, 21, 56,
         "****WARNING***** manual line buffer width is oversized !! maximum: 10448\n"
         "Manual set line buffer's support width will not used! Just use default value.\n"},
        {"manual width below one unit ignored", 100, 0, 8, 0, 112, 0, 112, 21, 21, 56,
         "Manual set line-buffer's support width is less than the line buffer minimum "
         "width.(8 < 16)\n"},
        {"manual width of 64 forces slices", 100, 0, 64, 0, 34, 1, 64, 12, 12, 48, ""},
        // Deinterlacing: base 36, reference base 24, at most 324 columns (20 units).
        {"deinterlacing caps the buffer at 320", 1000, 0, 0, 1, 290, 1, 320, 720, 760, 80, ""},
        // Code 7 (one byte per pixel, two planes): compare size 2 * ((38 + 2) / 3).
        {"two-plane destination", 100, 7, 0, 0, 112, 0, 112, 21, 21, 26, ""},
    };
    for (const LbExpect& e : rows) {
        SCOPED_TRACE(e.what);
        LineBufFixture f(e.columns, e.dstCode);
        f.vector.LbWidth = e.manual;
        int mp = -1;
        uint32_t mask = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(f.run(e.di, &mp, &mask), e.width);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), e.output);
        EXPECT_EQ(mp, e.multipass);
        EXPECT_EQ(mask, 15u);
        EXPECT_EQ(Trb2Get_gb_lbuf_size(&f.image), e.lbuf);
        EXPECT_EQ(Trb2Get_gb_vpp_in_size(&f.image), e.inSize);
        EXPECT_EQ(Trb2Get_gb_lb_cpt_offset(&f.image), e.cptOffset);
        EXPECT_EQ(Trb2Get_gb_lb_cpt_size(&f.image), e.cptSize);
    }
}

// With 20 units the regions follow one another: the reference input starts at 20 * 24 = 480 and
// the deinterlacing region at 20 * 36 = 720. Its size of 40 ends it at 760, the compare offset of
// the deinterlacing row above.
TEST(VppTvLineBufTrb2, DeinterlacingOffsets) {
    LineBufFixture f(1000);
    // The offsets below hold only for the 320-column buffer, so another width stops the test here.
    ASSERT_EQ(f.run(1), 290u);
    EXPECT_EQ(Trb2Get_gb_vpp_diref_in_offset(&f.image), 480u);
    EXPECT_EQ(Trb2Get_gb_vpp_di_offset(&f.image), 720u);
    EXPECT_EQ(Trb2Get_gb_vpp_di_size(&f.image), 40u);
}

TEST(VppTvLineBufTrb2, EmptyDestinationGivesNoWidth) {
    LineBufFixture f(100);
    Trb2Set_gb_scl_dst_width(&f.image, 0);
    int mp = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.run(0, &mp), 0u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(":VPP:e:regsetLineBuf_TRB2:"),
              std::string::npos);
    // Even without a width the call writes the multipass flag, replacing the -1 set in run().
    EXPECT_EQ(mp, 0);
    EXPECT_EQ(Trb2Get_gb_lbuf_size(&f.image), 0u);
}

}  // namespace
