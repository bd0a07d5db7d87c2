// The final limit checks of the TRB2 test-vector register image: refusals
// with their messages and the fields they adjust.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_limits_trb2.h"

namespace {

using Setup = std::function<void(_Vpp_Global_regs_TRB2*)>;

// One row of Refusals. setup edits an image that base() has already filled, so a row states only
// how it differs from the passing 64 x 64 window. The three numbers after it are di, multipass and
// ctl, whereas the call below takes di, ctl, multipass.
struct LimitCase {
    const char* what;
    Setup setup;
    int di, multipass;
    uint32_t ctl;
    QVRESULT result;
    const char* output;
};

// A 64 x 64 clip window, 64 x 64 destination, line buffer of 64.
void base(_Vpp_Global_regs_TRB2* r) {
    // Clearing has to come before the setters, and it leaves the fields not set here at 0: both
    // formats at code 0, linear and unrotated.
    std::memset(r, 0, sizeof *r);
    Trb2Set_gb_cl_right(r, 63);
    Trb2Set_gb_cl_bottom(r, 63);
    Trb2Set_gb_scl_dst_width(r, 64);
    Trb2Set_gb_scl_dst_height(r, 64);
    Trb2Set_gb_lbuf_size(r, 64);
}

// Makes the destination tiled, of code 14 and 100 pixels wide; pn is the width of the regular
// slices, pn1 that of the first. With pn1 = 50, 50 pixels remain: pn = 16 leaves a last slice of
// 50 % 16 = 2 and is refused under multipass, while pn = 10 divides evenly and passes.
void p010Tiled(_Vpp_Global_regs_TRB2* r, uint32_t pn, uint32_t pn1, uint32_t clipx) {
    Trb2Set_gb_dst_tile(r, 1);
    Trb2Set_gb_scl_dst_fmt(r, 14);
    Trb2Set_gb_scl_dst_width(r, 100);
    Trb2Set_gb_slice_pixel_num(r, pn);
    Trb2Set_gb_slice_pixel_num_1st(r, pn1);
    Trb2Set_gb_scl_dst_clipx(r, clipx);
}

// Shared by every refusing P010 row, so the text alone can't tell which width condition fired; the
// row's name does.
const char kP010[] = "Don't support <DST format = P010 tile> + <DST slice width <= 4> case!\n";

TEST(VppTvLimitsTrb2, Refusals) {
    const LimitCase cases[] = {
        {"plain window passes", [](auto*) {}, 0, 0, 0, QV_OK, ""},
        {"rotated tiled 4:2:0 of 16 columns",
         [](auto* r) {
             Trb2Set_gb_src_fmt(r, 7);
             Trb2Set_gb_src_tile(r, 1);
             Trb2Set_gb_rotation_mode(r, 1);
             // The right edge is inclusive, so 15 makes 16 columns, on the refused side of the
             // limit. The next row moves the edge by one to 17 columns and passes.
             Trb2Set_gb_cl_right(r, 15);
         },
         0, 0, 0, QV_E_INVALIDARG,
         "!!ERROR!!Source clip widow width must larger than 16 for YUV420 case when do "
         "rotation!\n"},
        {"rotated tiled 4:2:0 of 17 columns", [](auto* r) {
             Trb2Set_gb_src_fmt(r, 7);
             Trb2Set_gb_src_tile(r, 1);
             Trb2Set_gb_rotation_mode(r, 1);
             Trb2Set_gb_cl_right(r, 16);
         }, 0, 0, 0, QV_OK, ""},
        {"deinterlacing of 9 lines: message only", [](auto* r) { Trb2Set_gb_cl_bottom(r, 8); }, 1,
         0, 0, QV_OK, "!!ERROR!! Source height must larger than or equal to 10 for DI and DNS!!\n"},
        {"deinterlacing of tiled 4:2:2", [](auto* r) {
             Trb2Set_gb_src_fmt(r, 5);
             Trb2Set_gb_src_tile(r, 1);
         }, 1, 0, 0, QV_E_INVALIDARG, "Don't support YUV422 tile src + HQVPP mode!\n"},
        {"deinterlacing of linear code 14", [](auto* r) { Trb2Set_gb_src_fmt(r, 14); }, 1, 0, 0,
         QV_E_INVALIDARG, "Don't support YUV422 tile src + HQVPP mode!\n"},
        {"deinterlacing with a line buffer of 31", [](auto* r) { Trb2Set_gb_lbuf_size(r, 31); }, 1,
         0, 0, QV_E_INVALIDARG, "Clip width or slice width can't less than 32 in HQVPP mode!\n"},
        {"P010 tiled, slice count 0 never divides", [](auto* r) { p010Tiled(r, 0, 50, 0); }, 0, 1,
         0, QV_E_INVALIDARG, kP010},
        {"P010 tiled, slice of 4", [](auto* r) { p010Tiled(r, 4, 50, 0); }, 0, 1, 0,
         QV_E_INVALIDARG, kP010},
        {"P010 tiled, remainder 2", [](auto* r) { p010Tiled(r, 16, 50, 0); }, 0, 1, 0,
         QV_E_INVALIDARG, kP010},
        {"P010 tiled, remainder 0", [](auto* r) { p010Tiled(r, 10, 50, 0); }, 0, 1, 0, QV_OK, ""},
        {"P010 tiled, remainders not checked without multipass",
         [](auto* r) { p010Tiled(r, 16, 50, 0); }, 0, 0, 0, QV_OK, ""},
        {"P010 tiled, first slice 4 at clip x 12", [](auto* r) { p010Tiled(r, 12, 4, 12); }, 0, 0,
         0, QV_E_INVALIDARG, kP010},
        {"P010 tiled, first slice 4 at clip x 8", [](auto* r) { p010Tiled(r, 12, 4, 8); }, 0, 0, 0,
         QV_OK, ""},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new image for each row, because the check can write to the image and one row's changes
        // must not reach the next.
        _Vpp_Global_regs_TRB2 image;
        base(&image);
        c.setup(&image);
        // gtest allows one stdout capture at a time, so it must end in the same pass. EXPECT_EQ on
        // the call, unlike ASSERT_EQ, lets a failed row go on to end it.
        testing::internal::CaptureStdout();
        EXPECT_EQ(VPP_Limitations_TRB2(&image, c.di, c.ctl, c.multipass), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    }
}

struct CptCase {
    const char* what;
    uint32_t bltSimple, bltMode, compress, ctl, srcCode, dstCode, fixMode;
    uint32_t cptAfter, fixAfter;
};

// gb_cpt_en starts at 1 in each row, so a 0 afterwards comes from the call. Fix mode 2 drops to 0
// only where gb_cpt_en stays 1; the cleared rows that start with 2 keep it. In the simple BLT rows
// the source code decides, so destination code 8 clears the field in the third row but not in the
// last.
TEST(VppTvLimitsTrb2, CompressionAndFixColour) {
    const CptCase cases[] = {
        {"no control word, no compression: cleared", 0, 0, 0, 0, 0, 0, 2, 0, 2},
        {"control word keeps it, fix mode 2 dropped", 0, 0, 0, 1, 0, 0, 2, 1, 0},
        {"destination code 8 clears it", 0, 0, 1, 0, 0, 8, 2, 0, 2},
        {"destination code 13 clears it", 0, 0, 1, 0, 0, 13, 1, 0, 1},
        {"simple BLT: source code 9 clears it", 1, 1, 1, 0, 9, 0, 0, 0, 0},
        {"simple BLT: destination code 8 keeps it", 1, 1, 1, 0, 0, 8, 1, 1, 1},
    };
    for (const CptCase& c : cases) {
        SCOPED_TRACE(c.what);
        _Vpp_Global_regs_TRB2 image;
        base(&image);
        Trb2Set_gb_cpt_en(&image, 1);
        Trb2Set_gb_blt_simple(&image, c.bltSimple);
        Trb2Set_gb_blt_mode(&image, c.bltMode);
        Trb2Set_gb_scl_dst_compress_en(&image, c.compress);
        Trb2Set_gb_src_fmt(&image, c.srcCode);
        Trb2Set_gb_scl_dst_fmt(&image, c.dstCode);
        Trb2Set_gb_fixcolor_mode(&image, c.fixMode);
        EXPECT_EQ(VPP_Limitations_TRB2(&image, 0, c.ctl, 0), QV_OK);
        EXPECT_EQ(Trb2Get_gb_cpt_en(&image), c.cptAfter);
        EXPECT_EQ(Trb2Get_gb_fixcolor_mode(&image), c.fixAfter);
    }
}

TEST(VppTvLimitsTrb2, SignatureSelectorThreeDroppedForTheseDestinations) {
    // Codes 7, 8 and 14 reset the selector from 3 to 0. Code 2 must keep it, so a check that
    // cleared it for every destination would fail here.
    for (uint32_t code : {7u, 8u, 14u, 2u}) {
        _Vpp_Global_regs_TRB2 image;
        base(&image);
        Trb2Set_gb_scl_dst_fmt(&image, code);
        Trb2Set_gb_signat_sel_io(&image, 3);
        EXPECT_EQ(VPP_Limitations_TRB2(&image, 0, 0, 0), QV_OK);
        EXPECT_EQ(Trb2Get_gb_signat_sel_io(&image), code == 2 ? 3u : 0u) << code;
    }
}

}  // namespace
