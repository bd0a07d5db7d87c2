// Slice widths of the TRB2 test-vector register image: one slice, unscaled
// slices with a first slice offset into its memory line, manual widths and
// the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_multipass_trb2.h"

namespace {

// An unscaled RGB window of the given columns (code 0 both sides, linear).
_Vpp_Global_regs_TRB2 window(uint32_t columns, uint32_t rows = 50) {
    _Vpp_Global_regs_TRB2 r;
    std::memset(&r, 0, sizeof r);
    Trb2Set_gb_cl_right(&r, columns - 1);
    Trb2Set_gb_cl_bottom(&r, rows - 1);
    Trb2Set_gb_scl_dst_width(&r, columns);
    Trb2Set_gb_scl_dst_height(&r, rows);
    return r;
}

struct Slices {
    uint32_t sw, ds, sw1, ds1;
};

Slices slices(const _Vpp_Global_regs_TRB2& r) {
    return {Trb2Get_gb_slice_width(&r), Trb2Get_gb_slice_pixel_num(&r),
            Trb2Get_gb_slice_width_1st(&r), Trb2Get_gb_slice_pixel_num_1st(&r)};
}

struct MpCase {
    const char* what;
    uint32_t columns, supported, manual;
    int multipass;
    uint32_t dstLeft;
    Slices want;
    const char* output;
};

// Unit 16 (first attempt, code 0), ratio 2048: 17 units of 16 fit 290
// columns; destination left 10 in a line of 64 pixels (format 80) takes 10
// columns off the first slice.
TEST(VppTvMultiPassTrb2, Rows) {
    const MpCase cases[] = {
        {"one slice", 1000, 290, 0, 0, 10, {1000, 1000, 1000, 1000}, ""},
        {"unscaled slices", 1000, 290, 0, 1, 10, {272, 272, 262, 262}, ""},
        {"first slice reaches the end", 200, 290, 0, 1, 10, {272, 200, 262, 200}, ""},
        {"first slice at a line start", 1000, 290, 0, 1, 64, {272, 272, 272, 272}, ""},
        {"manual destination slice", 1000, 290, 100, 1, 10, {100, 100, 90, 90}, ""},
        {"manual slice too wide", 1000, 290, 300, 1, 10, {0, 0, 0, 0},
         "There isn't enough src-slice-width(272 < 300) for manual dst-slice-width(300)!!\n"},
    };
    for (const MpCase& c : cases) {
        SCOPED_TRACE(c.what);
        _Vpp_Global_regs_TRB2 r = window(c.columns);
        testing::internal::CaptureStdout();
        regsetMultiPass_TRB2(&r, c.supported, c.manual, c.multipass, 15, c.dstLeft, 80, 0, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        const Slices got = slices(r);
        EXPECT_EQ(got.sw, c.want.sw);
        EXPECT_EQ(got.ds, c.want.ds);
        EXPECT_EQ(got.sw1, c.want.sw1);
        EXPECT_EQ(got.ds1, c.want.ds1);
    }
}

TEST(VppTvMultiPassTrb2, NothingFitsOrOneLine) {
    _Vpp_Global_regs_TRB2 r = window(1000);
    Trb2Set_gb_redundant_edge_width(&r, 4);
    testing::internal::CaptureStdout();
    regsetMultiPass_TRB2(&r, 5, 0, 1, 15, 0, 80, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Support width is too small.\n");
    EXPECT_EQ(Trb2Get_gb_slice_width(&r), 0u);

    _Vpp_Global_regs_TRB2 line = window(1000, 1);
    testing::internal::CaptureStdout();
    regsetMultiPass_TRB2(&line, 290, 0, 1, 15, 0, 80, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "!!!!!WARNING!!!!! scaling not support src height=1 when multipass mode\n");
    EXPECT_EQ(Trb2Get_gb_slice_width(&line), 0u);
}

}  // namespace
