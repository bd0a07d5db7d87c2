// The driver cut's computation: the cuts of unscaled, reversed and
// down-scaled windows, a single cut, and a window that would need a
// negative value.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Korvel/Server/vpm/vpp/vpp_drivercut.h"

namespace {

struct Cuts {
    uint32_t count;
    std::vector<uint32_t> start, end, width, left, right, pixels, base, uv;
};

// The tests fill this by position, so the order of the members is part of every call. The three
// members with defaults come last and can be left out.
struct Window {
    uint32_t mode, ratio, bicubic, phase;
    uint32_t W, W1, P, P1, Wd;
    uint32_t S0, S1, edge, reversed;
    uint32_t dstFmt = 6, bpp = 1, srcFmt = 6;
};

// Inputs and results share the one word array c.w. It is zeroed first, so that a word the
// computation leaves alone reads as 0, and the results are copied out after the call.
Cuts Cut(const Window& in)
{
    DRIVERCUTPARA c;
    std::memset(&c, 0, sizeof c);
    uint32_t* w = c.w;
    w[VPPCUT_MODE] = in.mode;
    w[VPPCUT_RATIO] = in.ratio;
    w[VPPCUT_BICUBIC] = in.bicubic;
    w[VPPCUT_PHASE] = in.phase;
    w[VPPCUT_SLICE_WIDTH] = in.W;
    w[VPPCUT_SLICE_WIDTH_1ST] = in.W1;
    w[VPPCUT_PIXELS] = in.P;
    w[VPPCUT_PIXELS_1ST] = in.P1;
    w[VPPCUT_DST_WIDTH] = in.Wd;
    w[VPPCUT_S0] = in.S0;
    w[VPPCUT_S1] = in.S1;
    w[VPPCUT_EDGE] = in.edge;
    w[VPPCUT_REVERSED] = in.reversed;
    w[VPPCUT_DST_FMT] = in.dstFmt;
    w[VPPCUT_SRC_FMT] = in.srcFmt;
    w[VPPCUT_DST_BPP] = in.bpp;
    SetVPPDriverCut(&c);
    Cuts out{w[VPPCUT_COUNT], {}, {}, {}, {}, {}, {}, {}, {}};
    // The count is itself a result. Limiting the loop to VPP_CUT_MAX keeps a wrong count from
    // reading past the per-cut entries.
    for (uint32_t i = 0; i < out.count && i < VPP_CUT_MAX; ++i) {
        out.start.push_back(w[VPPCUT_CLIP_START + i]);
        out.end.push_back(w[VPPCUT_CLIP_END + i]);
        out.width.push_back(w[VPPCUT_SRC_WIDTH + i]);
        out.left.push_back(w[VPPCUT_LEFT_EDGE + i]);
        out.right.push_back(w[VPPCUT_RIGHT_EDGE + i]);
        out.pixels.push_back(w[VPPCUT_DST_PIXELS + i]);
        out.base.push_back(w[VPPCUT_DST_BASES + i]);
        out.uv.push_back(w[VPPCUT_UV_BASES + i]);
    }
    return out;
}

using V = std::vector<uint32_t>;

// Each cut yields 384 pixels and adds 12 source pixels at every side that has a neighbour. The
// second one starts at 384 - 12 = 372 and is 12 + 384 + 12 = 408 wide, ending at 779; the first
// and last have one neighbour and are 396 wide.
TEST(DriverCut, AnUnscaledWindowInFiveCuts)
{
    const Cuts c = Cut({0, 0, 0, 0, 396, 396, 384, 384, 1920, 0, 1919, 12, 0});
    ASSERT_EQ(5u, c.count);
    EXPECT_EQ((V{0, 372, 756, 1140, 1524}), c.start);
    EXPECT_EQ((V{395, 779, 1163, 1547, 1919}), c.end);
    EXPECT_EQ((V{396, 408, 408, 408, 396}), c.width);
    EXPECT_EQ((V{384, 384, 384, 384, 384}), c.pixels);
    EXPECT_EQ((V{0, 12, 12, 12, 12}), c.left);
    EXPECT_EQ((V{12, 12, 12, 12, 0}), c.right);
    EXPECT_EQ((V{0, 192, 384, 576, 768}), c.base);
    EXPECT_EQ((V{0, 12, 24, 36, 48}), c.uv);
}

// A clip is mirrored about the window's end: the first becomes 1919 - 395 = 1524 to 1919 - 0 =
// 1919. The edges keep the order of the unreversed cuts.
TEST(DriverCut, AReversedWindowMirrorsTheClipsOnly)
{
    const Cuts c = Cut({0, 0, 0, 0, 396, 396, 384, 384, 1920, 0, 1919, 12, 1});
    ASSERT_EQ(5u, c.count);
    EXPECT_EQ((V{1524, 1140, 756, 372, 0}), c.start);
    EXPECT_EQ((V{1919, 1547, 1163, 779, 395}), c.end);
    EXPECT_EQ((V{0, 12, 12, 12, 12}), c.left);
    EXPECT_EQ((V{12, 12, 12, 12, 0}), c.right);
}

TEST(DriverCut, DownScales)
{
    // Bilinear 1920 to 960.
    Cuts c = Cut({3, 4096, 0, 0, 399, 399, 192, 192, 960, 0, 1919, 12, 0});
    ASSERT_EQ(5u, c.count);
    EXPECT_EQ((V{0, 372, 756, 1140, 1524}), c.start);
    EXPECT_EQ((V{396, 780, 1164, 1548, 1919}), c.end);
    EXPECT_EQ(0u, c.right[4]);
    // Bicubic: the clip ends reach one pixel further (start phase below
    // 2048); the last cut's right edge is one more than a cut cut back at
    // the window's end would get.
    c = Cut({3, 4096, 1, 0, 399, 399, 192, 192, 960, 0, 1919, 12, 0});
    ASSERT_EQ(5u, c.count);
    EXPECT_EQ((V{0, 371, 754, 1137, 1520}), c.start);
    EXPECT_EQ((V{397, 781, 1165, 1549, 1919}), c.end);
    EXPECT_EQ(2u, c.right[4]);
    EXPECT_EQ(400u, c.width[4]);
}

// The first slice could take 1920 source pixels and the window has 720, so the cut is trimmed to
// the window. Its pixel count is the destination width 720, not the 384 of a regular slice.
TEST(DriverCut, AFirstSliceThatReachesTheEndIsTheOnlyCut)
{
    const Cuts c = Cut({0, 0, 0, 0, 1920, 1920, 384, 384, 720, 0, 719, 12, 0});
    ASSERT_EQ(1u, c.count);
    EXPECT_EQ(0u, c.start[0]);
    EXPECT_EQ(719u, c.end[0]);
    EXPECT_EQ(720u, c.pixels[0]);
}

// The window has 101 source pixels while a slice may take 399. The refusal is reported through a
// count of zero, so callers have to check the count before they use any cut.
TEST(DriverCut, ANegativeValueLeavesNoCut)
{
    // A down-scale whose only cut would need a negative right edge.
    const Cuts c = Cut({3, 4096, 0, 0, 399, 399, 192, 192, 960, 0, 100, 12, 0});
    EXPECT_EQ(0u, c.count);
}

}  // namespace
