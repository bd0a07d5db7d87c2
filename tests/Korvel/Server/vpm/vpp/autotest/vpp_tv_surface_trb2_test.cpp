// The TRB2 surface register set of the test-vector harness on hand-made
// surface records: destination clipping, source extents from the scale,
// clamping to the source surface, evenness of subsampled formats, the
// other-field and reference slots, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_surface_trb2.h"
#include "Korvel/Server/vpm/vpp/vpp_stage_fixture.h"

namespace {

using vpptest::TestSurface;

// Packs a point the way the records and vector words hold it, x in the low and y in the high 16
// bits. x must stay below 65536 or it spills into y.
uint32_t xy(uint32_t x, uint32_t y) { return x | (y << 16); }

// Stream 0: a 64 x 48 ARGB source scaled by one half onto a 128 x 96 ARGB
// destination pair, no vector window.
struct SurfaceFixture {
    // The four surfaces have different addresses so that each base register shows which surface it
    // was filled from. The registers hold the address shifted right by 8: 0x12345600 reads back as
    // 0x123456.
    TestSurface src{80, 64, 48, false, 0, 0x12345600u};
    TestSurface src2{80, 64, 48, false, 0, 0x0ABCDE00u};
    TestSurface dst0{80, 128, 96, false, 0, 0x11111100u};
    TestSurface dst1{80, 128, 96, false, 0, 0x22222200u};
    VPM9_VPP_SUBSTREAM_MAN_KRV man{};
    _VPT_PPCOMMON common{};
    VPP_ISPVECTOR_tag_TRB2 vector{};
    _Vpp_Global_regs_TRB2 image{};
    uint32_t stream = 0;
    uint32_t srcHeight = 48;

    // The records refer to the fixture's own surfaces, so a test may edit a field such as
    // src.res.Width after construction and the next run sees it.
    SurfaceFixture() {
        man.pStreamRes[0] = src.get();
        man.pStreamRes2[0] = src2.get();
        man.pDst[0] = dst0.get();
        man.pDst[1] = dst1.get();
        man.DstWidth = 128;
        man.DstHeight = 96;
        VPP_SUBSTREAM_INFO& s = man.Stream[0];
        // The bottom right corner is exclusive: 128 here with left 0 means 128 columns, unlike the
        // inclusive clip registers.
        s.DstBottomRight = xy(128, 96);
        // The scale is source pixels per destination pixel, so 0.5 lets 128 destination columns
        // read 64 source columns, exactly the width of the source.
        s.ScaleX = 0.5f;
        s.ScaleY = 0.5f;
        // All ones puts the vector window's right and bottom at 65535, so it never limits the
        // destination. Left at zero, the minimum taken with it would make the destination empty.
        common.VectorWord1 = 0xFFFFFFFFu;
    }
    // Follows the stream member, so a test that changes the stream must also fill that stream's
    // record and surface slot.
    VPP_SUBSTREAM_INFO& info() { return man.Stream[stream]; }
    // Passes the fixture's own structures, which the call may modify: it can clear
    // common.TwoFrameMode and rewrite the stream's ScaleY. A second run on the same fixture starts
    // from those changed values and not from the initial ones.
    QVRESULT run(std::string* out = nullptr) {
        testing::internal::CaptureStdout();
        QVRESULT r = regsetSurface_TRB2(&image, &vector, &man, &common, stream, srcHeight,
                                        nullptr, nullptr);
        std::string s = testing::internal::GetCapturedStdout();
        if (out) *out = s;
        return r;
    }
};

// The source side is given as inclusive edges and the destination side as an origin and a size, so
// 64 columns from 0 are l = 0, r = 63 while the destination has w = 128.
struct Window {
    uint32_t l, r, t, b;  // clip fields (right and bottom inclusive)
    uint32_t x, y, w, h;  // destination clip and size
};

// The same window is checked in two forms. The registers hold inclusive source edges, but common
// gets exclusive ones: for source columns 2 to 46 gb_cl_right is 46 and SrcRight is 47. gb_dst_end
// is exclusive as well, 10 + 90 = 100 in that row.
void expectWindow(const SurfaceFixture& f, const Window& e) {
    EXPECT_EQ(Trb2Get_gb_cl_left(&f.image), e.l);
    EXPECT_EQ(Trb2Get_gb_cl_right(&f.image), e.r);
    EXPECT_EQ(Trb2Get_gb_cl_top(&f.image), e.t);
    EXPECT_EQ(Trb2Get_gb_cl_bottom(&f.image), e.b);
    EXPECT_EQ(Trb2Get_gb_scl_dst_clipx(&f.image), e.x);
    EXPECT_EQ(Trb2Get_gb_scl_dst_clipy(&f.image), e.y);
    EXPECT_EQ(Trb2Get_gb_scl_dst_width(&f.image), e.w);
    EXPECT_EQ(Trb2Get_gb_scl_dst_height(&f.image), e.h);
    EXPECT_EQ(Trb2Get_gb_dst_end(&f.image), e.x + e.w);
    EXPECT_EQ(f.common.SrcLeft, e.l);
    EXPECT_EQ(f.common.SrcRight, e.r + 1);
    EXPECT_EQ(f.common.DstLeft, e.x);
    EXPECT_EQ(f.common.DstBottom, e.y + e.h);
}

const char kWidthShort[] =
    "!!!!WARNING!!!!Src width not enough for dst width, reset clip, check vector config!\n";
const char kHeightShort[] =
    "!!!!WARNING!!!!Src height not enough for dst height, reset clip, check vector config!\n";

// setup edits a default fixture before the run. It is a plain function pointer, so the lambdas in
// the table cannot capture anything and must work through their argument.
struct Row {
    const char* what;
    void (*setup)(SurfaceFixture&);
    Window expect;
    const char* output;
};

TEST(VppTvSurfaceTrb2, WindowRows) {
    const Row rows[] = {
        {"whole destination, half scale", [](SurfaceFixture&) {}, {0, 63, 0, 47, 0, 0, 128, 96},
         ""},
        // Left max(10, 4), top max(6, 8), right min(100, 128, 128), bottom
        // min(80, 96, 96); 90 x 72 at one half from origin (2, 3) is 45 x 36.
        {"vector window and stream rectangle",
         [](SurfaceFixture& f) {
             f.common.VectorWord0 = xy(10, 6);
             f.common.VectorWord1 = xy(100, 80);
             f.info().DstTopLeft = xy(4, 8);
             f.info().SrcOrigin = xy(2, 3);
         },
         {2, 46, 3, 38, 10, 8, 90, 72}, ""},
        // 128 x 96 at scale 1 wants 128 x 96 source pixels: both clamp, the
        // destination shrinks to 64 x 48.
        {"source too small: both directions clamp",
         [](SurfaceFixture& f) {
             f.info().ScaleX = 1.0f;
             f.info().ScaleY = 1.0f;
         },
         {0, 63, 0, 47, 0, 0, 64, 48}, "see kWidthShort+kHeightShort"},
        // A one-line destination grows to two lines.
        {"destination of one line",
         [](SurfaceFixture& f) { f.info().DstBottomRight = xy(128, 1); },
         {0, 63, 0, 0, 0, 0, 128, 2},
         "!!!!WARNING!!!! DST height must larger than or equal to 2 when HDR enable, auto expand "
         "to 2 now!\n"},
        // NV12 source and destination 0: destination (5, 7)-(101, 91) becomes
        // (4, 6)-(100, 90); origin (3, 5) becomes (2, 4); 96 x 84 at one half.
        {"4:2:0 evenness",
         [](SurfaceFixture& f) {
             f.src.res.Hw_Surf_Format = 120;
             f.dst0.res.Hw_Surf_Format = 120;
             f.info().SrcOrigin = xy(3, 5);
             f.info().DstTopLeft = xy(5, 7);
             f.info().DstBottomRight = xy(101, 91);
         },
         {2, 49, 4, 45, 4, 6, 96, 84}, ""},
        // YUY2 source: left even, top only with BLT mode and odd rotation.
        {"4:2:2 source keeps an odd top",
         [](SurfaceFixture& f) {
             f.src.res.Hw_Surf_Format = 99;
             f.info().SrcOrigin = xy(3, 5);
             f.info().DstBottomRight = xy(40, 20);
         },
         {2, 21, 5, 14, 0, 0, 40, 20}, ""},
        // Odd rotation: 40 x 20 destination reads 10 columns and 20 rows.
        {"odd rotation exchanges the extents",
         [](SurfaceFixture& f) {
             f.common.Rotation = 1;
             f.info().DstBottomRight = xy(40, 20);
         },
         {0, 9, 0, 19, 0, 0, 40, 20}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from the default fixture, so a setup only has to state what differs from
        // the half-scale case.
        SurfaceFixture f;
        row.setup(f);
        std::string out;
        ASSERT_EQ(f.run(&out), QV_OK);
        // An output starting with "see " stands for the two shortage warnings joined, width before
        // height. The constants are arrays and not literals, so the table itself cannot
        // concatenate them.
        const std::string want = std::strncmp(row.output, "see ", 4) == 0
                                     ? std::string(kWidthShort) + kHeightShort
                                     : std::string(row.output);
        EXPECT_EQ(out, want);
        expectWindow(f, row.expect);
    }
}

TEST(VppTvSurfaceTrb2, LayoutFields) {
    SurfaceFixture f;
    // Widths round up to a multiple of 32, so 70 becomes 96. The edit changes the width field
    // only, and the pitch checked below still comes from the surface layout.
    f.src.res.Width = 70;  // rounds up to 96
    // Only destination 1 gets 90 lines while destination 0 keeps 96, so the height check below
    // proves which of the pair supplies the scaler's surface height.
    f.dst1.res.Height = 90;
    ASSERT_EQ(f.run(), QV_OK);
    EXPECT_EQ(Trb2Get_gb_src_width(&f.image), 96u);
    EXPECT_EQ(Trb2Get_gb_src_height(&f.image), 48u);
    // Pitches are stored in units of 32 bytes: 64 pixels of 4 bytes make 256, which reads back as
    // 8. The destination's 128 * 4 gives 16.
    EXPECT_EQ(Trb2Get_gb_src_pitch(&f.image), 256u / 32);  // the layout's pitch
    EXPECT_EQ(Trb2Get_gb_src_fmt(&f.image), 3u);
    EXPECT_EQ(Trb2Get_gb_scl_dst_fmt(&f.image), 3u);
    EXPECT_EQ(Trb2Get_gb_src_tile(&f.image), 0u);
    EXPECT_EQ(Trb2Get_gb_src_sf_base(&f.image), 0x123456u);
    // The scaler writes to destination 1. Destination 0 has a base register of its own, which
    // stays 0 while two-frame mode is off.
    EXPECT_EQ(Trb2Get_gb_scl_dst_sf_base(&f.image), 0x222222u);
    EXPECT_EQ(Trb2Get_gb_dst_sf_base(&f.image), 0u);  // two-frame mode off
    EXPECT_EQ(Trb2Get_gb_scl_dst_pitch(&f.image), 128u * 4 / 32);
    EXPECT_EQ(Trb2Get_gb_scl_dst_sf_height(&f.image), 90u);
    EXPECT_EQ(Trb2Get_gb_dst_sf_width(&f.image), 128u);
    EXPECT_EQ(Trb2Get_gb_mob_fixalpha(&f.image), 128u);
    EXPECT_EQ(Trb2Get_gb_src_en_alpha(&f.image), 1u);  // code 3 has alpha

    // A tiled NV12 source: height up to 16, or by the field-split rule.
    SurfaceFixture g;
    g.src.res.Hw_Surf_Format = 120;
    rmFlagSet(g.src.res.Flags, RM_FLAG_TILED);
    // 33 lines are no multiple of 16, so the rounding shows: (33 + 15) & ~15 = 48.
    g.srcHeight = 33;
    ASSERT_EQ(g.run(), QV_OK);
    EXPECT_EQ(Trb2Get_gb_src_height(&g.image), 48u);
    EXPECT_EQ(Trb2Get_gb_src_tile(&g.image), 1u);
    EXPECT_EQ(Trb2Get_gb_src_en_alpha(&g.image), 0u);
    // The same fixture runs again with only the field split added. The height now follows the
    // other rule: 16 * 2 + 30 = 62, and clearing the low five bits leaves 32.
    g.common.FieldSplit = 1;
    ASSERT_EQ(g.run(), QV_OK);
    EXPECT_EQ(Trb2Get_gb_src_height(&g.image), 32u);  // ((33 >> 1) * 2 + 30) & ~31
    // The bottom field comes from the pStreamRes2 entry, so this base must be the second source's
    // address and not the first one's.
    EXPECT_EQ(Trb2Get_gb_src_sf_bot_base(&g.image), 0x0ABCDEu);
    EXPECT_EQ(Trb2Get_gb_top_bot_field_div(&g.image), 1u);
    // A linear source rounds its height up to even; with rotation its width
    // is the pitch in pixels.
    SurfaceFixture h;
    h.srcHeight = 33;
    h.common.Rotation = 2;
    // With rotation the width register is taken from the pitch: 512 bytes / 4 bytes per pixel =
    // 128, although the surface is only 64 pixels wide.
    h.src.sub.Pitch = 512;
    ASSERT_EQ(h.run(), QV_OK);
    EXPECT_EQ(Trb2Get_gb_src_height(&h.image), 34u);
    EXPECT_EQ(Trb2Get_gb_src_width(&h.image), 128u);
    EXPECT_EQ(Trb2Get_gb_rotation_mode(&h.image), 2u);
}

TEST(VppTvSurfaceTrb2, FieldSplitRoundsTheSourceHeightAndTheScale) {
    SurfaceFixture f;
    f.src.res.Hw_Surf_Format = 120;
    f.common.FieldSplit = 1;
    // 84 * 0.5 = 42 source lines, which the field split rounds up to a multiple of 4. The 44 lines
    // still fit the 48-line source, so no clamp interferes and the last line is 43.
    f.info().DstBottomRight = xy(128, 84);  // 42 source lines, rounded to 44
    ASSERT_EQ(f.run(), QV_OK);
    EXPECT_EQ(Trb2Get_gb_cl_bottom(&f.image), 43u);
    // The new scale is written back to the stream record, so code that reads ScaleY afterwards
    // sees the ratio that matches the rounded lines and not the original 0.5.
    EXPECT_FLOAT_EQ(f.info().ScaleY, 44.0f / 84.0f);
}

TEST(VppTvSurfaceTrb2, OtherFieldAndReferenceSlots) {
    TestSurface oth{80, 64, 48, false, 0, 0x33333300u}, ref{80, 64, 48, false, 0, 0x44444400u};
    SurfaceFixture f;
    // The other field sits 16 slots and the reference 18 slots after the stream's own, so stream 0
    // uses 16 and 18.
    f.man.pStreamRes[16] = oth.get();
    f.man.pStreamRes[18] = ref.get();
    // Y takes the high four bits and UV the low four; in each, the top bit is the enable and the
    // other three are the value. 0x8A is 1000 1010: Y on with 0, UV on with 2.
    f.common.SrcRangeMap = 0x8A;  // Y on, 0; UV on, 2
    f.common.OthRangeMap = 0xB5;  // Y on, 3; UV off, 5
    f.common.RefRangeMap = 0x7F;  // Y off, 7; UV on, 7
    ASSERT_EQ(f.run(), QV_OK);
    EXPECT_EQ(Trb2Get_gb_oth_sf_base(&f.image), 0x333333u);
    EXPECT_EQ(Trb2Get_gb_ref_sf_base(&f.image), 0x444444u);
    const uint32_t maps[3][4] = {
        {Trb2Get_gb_src_range_map_y_en(&f.image), Trb2Get_gb_src_range_map_y(&f.image),
         Trb2Get_gb_src_range_map_uv_en(&f.image), Trb2Get_gb_src_range_map_uv(&f.image)},
        {Trb2Get_gb_oth_range_map_y_en(&f.image), Trb2Get_gb_oth_range_map_y(&f.image),
         Trb2Get_gb_oth_range_map_uv_en(&f.image), Trb2Get_gb_oth_range_map_uv(&f.image)},
        {Trb2Get_gb_ref_range_map_y_en(&f.image), Trb2Get_gb_ref_range_map_y(&f.image),
         Trb2Get_gb_ref_range_map_uv_en(&f.image), Trb2Get_gb_ref_range_map_uv(&f.image)}};
    const uint32_t want[3][4] = {{1, 0, 1, 2}, {1, 3, 0, 5}, {0, 7, 1, 7}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(maps[i][j], want[i][j]) << i << "," << j;

    // Stream 2 finds its other field in slot 18; its reference slot 20 is
    // past the table. Stream 4 has neither.
    for (uint32_t stream : {2u, 4u}) {
        SurfaceFixture g;
        g.stream = stream;
        g.man.pStreamRes[stream] = g.src.get();
        // Copies the rectangle and scale that the constructor gave stream 0; without them the
        // other stream would have an empty destination and be refused.
        g.man.Stream[stream] = g.man.Stream[0];
        // Only slot 18 is filled. For stream 2 it is the other field, 2 + 16; stream 4 would look
        // in slot 20, so the same surface must have no effect there.
        g.man.pStreamRes[18] = ref.get();
        g.common.OthRangeMap = 0xFF;
        ASSERT_EQ(g.run(), QV_OK);
        EXPECT_EQ(Trb2Get_gb_oth_sf_base(&g.image), stream == 2 ? 0x444444u : 0u);
        // Stream 4 has no other field, so the range map must stay 0 although OthRangeMap is all
        // ones. With a surface present, 0xFF gives the three-bit value 7.
        EXPECT_EQ(Trb2Get_gb_oth_range_map_y(&g.image), stream == 2 ? 7u : 0u);
        EXPECT_EQ(Trb2Get_gb_ref_sf_base(&g.image), 0u);
    }
}

TEST(VppTvSurfaceTrb2, RotationAndTwoFrameMode) {
    SurfaceFixture f;
    // The mode needs deinterlacing, which is off here. The call does not refuse this but resets
    // the caller's flag, while destination 0's base has already gone to its register.
    f.common.TwoFrameMode = 1;  // no deinterlacing: cleared
    ASSERT_EQ(f.run(), QV_OK);
    EXPECT_EQ(f.common.TwoFrameMode, 0u);
    EXPECT_EQ(Trb2Get_gb_dst_sf_base(&f.image), 0x111111u);  // read before the clear

    SurfaceFixture g;
    g.common.TwoFrameMode = 1;
    // The only difference from the first fixture is that deinterlacing is on, and that alone keeps
    // the flag at 1.
    g.common.DiEnable = 1;
    ASSERT_EQ(g.run(), QV_OK);
    EXPECT_EQ(g.common.TwoFrameMode, 1u);

    // The flags kept from the accepted run make this second one a rotated run with deinterlacing
    // and two-frame mode, which must be refused with its own message instead of the usual error
    // prefix.
    g.common.Rotation = 2;
    std::string out;
    EXPECT_EQ(g.run(&out), QV_E_INVALIDARG);
    EXPECT_EQ(out, "\nHQVPP-Mode or P010-src-fmt does not support rotation!\n");
}

// The low two bits of the control word choose the mode and bit 2 sets load compression, so 4 gives
// mode 0 with compression on. Mode 1 also needs BLT mode and equal formats; both surfaces are ARGB
// here, so the BltMode column alone decides between the first two rows.
TEST(VppTvSurfaceTrb2, FixColour) {
    struct Case {
        uint32_t word18, blt, mode, ldrd;
        bool warned;
    } cases[] = {
        {1, 0, 0, 0, true},   // mode 1 outside BLT mode
        {1, 1, 1, 0, false},  // same formats in BLT mode
        {2, 0, 2, 0, false},
        {4, 0, 0, 1, false},  // load compression only
    };
    for (const Case& c : cases) {
        SurfaceFixture f;
        f.vector.FixColorCtl = c.word18;
        f.vector.FixColorValue = 0x00FF8040;
        f.common.BltMode = c.blt;
        std::string out;
        // Even the warned case succeeds: mode 1 is dropped to 0 and the run goes on.
        ASSERT_EQ(f.run(&out), QV_OK);
        EXPECT_EQ(Trb2Get_gb_fixcolor_mode(&f.image), c.mode) << c.word18;
        EXPECT_EQ(Trb2Get_gb_ldrd_compress(&f.image), c.ldrd) << c.word18;
        // The colour value is stored in every case, including those that leave the mode at 0.
        EXPECT_EQ(Trb2Get_gb_fixcolor_value(&f.image), 0x00FF8040u);
        // Compares the match itself with the warned flag, so a warned row needs exactly this text,
        // while the other rows only need something different from it.
        EXPECT_EQ(out == "Fix color mode 1 should keep src-format = dst-format and only used in "
                         "BLT mode.\n",
                  c.warned)
            << out;
    }
}

// Each setup breaks one thing in a fixture that would otherwise be accepted. The scale rows guard
// a float to integer conversion: in C++ converting NaN, infinity or a value too large for the
// target, such as 128 * 1e30, is undefined, so these must be caught before the conversion.
TEST(VppTvSurfaceTrb2, Refusals) {
    struct Case {
        const char* what;
        void (*setup)(SurfaceFixture&);
        const char* output;  // expected start of the output
    } cases[] = {
        {"no destination 1", [](SurfaceFixture& f) { f.man.pDst[1] = nullptr; },
         ":VPP:e:regsetSurface_TRB2:"},
        {"no stream surface", [](SurfaceFixture& f) { f.man.pStreamRes[0] = nullptr; },
         ":VPP:e:regsetSurface_TRB2:"},
        {"NaN scale",
         [](SurfaceFixture& f) { f.info().ScaleX = std::numeric_limits<float>::quiet_NaN(); },
         ":VPP:e:regsetSurface_TRB2:"},
        {"zero scale", [](SurfaceFixture& f) { f.info().ScaleY = 0.0f; },
         ":VPP:e:regsetSurface_TRB2:"},
        {"infinite scale",
         [](SurfaceFixture& f) { f.info().ScaleY = std::numeric_limits<float>::infinity(); },
         ":VPP:e:regsetSurface_TRB2:"},
        {"scale beyond 32 bits", [](SurfaceFixture& f) { f.info().ScaleX = 1e30f; },
         ":VPP:e:regsetSurface_TRB2:"},
        {"empty destination",
         [](SurfaceFixture& f) {
             // Left and right are both 10, so the destination has height but no width. This case
             // has its own message instead of the function's error prefix.
             f.info().DstTopLeft = xy(10, 0);
             f.info().DstBottomRight = xy(10, 96);
         },
         "****ERROR*****   SURFACE IS NULL!\n"},
        // Odd rotation: one destination column reads one source row of YUY2.
        {"4:2:2 source one pixel wide",
         [](SurfaceFixture& f) {
             f.src.res.Hw_Surf_Format = 99;
             f.common.Rotation = 1;
             f.info().ScaleX = f.info().ScaleY = 1.0f;
             f.info().DstBottomRight = xy(1, 10);
         },
         "Error, src width mush larger than or equal to 2 when src format is yuv420 or yuv422\n"},
        {"linear rotated source of no pixel size",
         [](SurfaceFixture& f) {
             // A linear rotated source takes its width from the pitch divided by the pixel size,
             // so a format without a pixel size would mean dividing by zero.
             f.src.res.Hw_Surf_Format = 1;
             f.common.Rotation = 2;
         },
         ":VPP:e:regsetSurface_TRB2:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SurfaceFixture f;
        c.setup(f);
        std::string out;
        EXPECT_EQ(f.run(&out), QV_E_INVALIDARG);
        // Only the start of the output is compared, so a case may give just the prefix and leave
        // the rest of the message open.
        EXPECT_EQ(out.rfind(c.output, 0), 0u) << out;
    }
}

}  // namespace
