// The VPP model's progressive path through the job runner, on register
// images that the library's stage chains build: NV12 and packed 4:2:2 into
// both 32-bit RGB orders and back, at 1:1, scaled up and down and with DS24,
// against the BT.601 / BT.709 limited-range equations.
#include <gtest/gtest.h>

#include "vpp_chain.h"

namespace vppemu {
namespace {

constexpr uint32_t kSrcGpu = 0x01000000u;
constexpr uint32_t kDstGpu = 0x04000000u;

// 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
const Rgb kBars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                      {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};

struct Case {
    const char* name;
    uint32_t w, h;
    Hw_Surf_Format dst;
    uint32_t dw, dh;
    bool ds24;
    uint32_t ds24Code;  // expected DS24 code in both directions
};

const Case kCases[] = {
    {"one_to_one_601_bgra", 720, 480, 80, 720, 480, false, 0},
    {"one_to_one_709_rgba", 1280, 720, 28, 1280, 720, false, 0},
    {"up_2x", 320, 240, 80, 640, 480, false, 0},
    {"down_2x", 640, 480, 28, 320, 240, false, 0},
    {"down_3x", 960, 720, 80, 320, 240, false, 0},
    {"ds24_by_4", 1280, 720, 80, 320, 180, true, 2},
    // Rows that end inside a block of the row kernels (even sizes: the
    // helpers lay out whole chroma pairs).
    {"up_odd_widths", 328, 242, 80, 650, 486, false, 0},
};

class Progressive : public ::testing::TestWithParam<std::tuple<qvemu::ChipGen, Case>> {
protected:
    void SetUp() override { qvemu::Reset(qvemu::Config{}); }

    // Builds the job for src into dst with the generation's chain and runs it.
    qvemu::VppJob Run(HostSurface& src, HostSurface& dst, bool ds24 = false) {
        qvemu::ChipGen gen = std::get<0>(GetParam());
        TIV2_RECT sr = Rect(0, 0, src.s.res.Width, src.s.res.Height);
        TIV2_RECT dr = Rect(0, 0, dst.s.res.Width, dst.s.res.Height);
        std::vector<qvemu::VppHostBuffer> buffers{src.Buffer(1), dst.Buffer(2)};
        if (gen == qvemu::ChipGen::TRB2) {
            vpptest::Trb2Blit b;
            b.info.pSrcResource = src.s.get();
            b.info.pSclDstResource = dst.s.get();
            b.info.SrcRect = sr, b.info.DstRect = dr;
            b.info.SrcColorSpace = SizeRule(src.s.res);
            b.info.DstColorSpace = SizeRule(dst.s.res);
            b.info.bDS24 = ds24;
            b.in.bsclMode = 1;  // bicubic, as the mixer asks
            EXPECT_TRUE(ChainTrb2(b.info, &b.regs));
            return qvemu::RunVppJob(gen, std::vector<uint32_t>(b.regs.reg, b.regs.reg + 262), kTrb2Command,
                                    buffers);
        }
        vpptest::Trb1Blit b;
        b.info.pSrcResource = src.s.get();
        b.info.pSclDstResource = dst.s.get();
        b.info.SrcRect = sr, b.info.DstRect = dr;
        b.info.SrcColorSpace = SizeRule(src.s.res) & 15;
        b.info.DstColorSpace = SizeRule(dst.s.res) & 15;
        b.info.bDS24 = ds24;
        b.in.bsclMode = 1;
        EXPECT_TRUE(ChainTrb1(b.info, &b.regs));
        return qvemu::RunVppJob(gen, std::vector<uint32_t>(b.regs.reg, b.regs.reg + 63), kTrb1Command, buffers);
    }
};

TEST_P(Progressive, Nv12BarsIntoRgb) {
    const Case& c = std::get<1>(GetParam());
    bool bt709 = c.w > 1279 && c.h > 719;
    auto bar = [&](uint32_t x) { return ToYuv(kBars[x * 8 / c.w], bt709); };
    auto src = Nv12(c.w, c.h, kSrcGpu, [&](uint32_t x, uint32_t) { return bar(x); });
    auto dst = Packed(c.dst, c.dw, c.dh, kDstGpu, 4);
    qvemu::VppJob job = Run(*src, *dst, c.ds24);
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    EXPECT_EQ(qvemu::VppJobKind::Progressive, job.kind);
    EXPECT_EQ(uint64_t{c.dw} * c.dh, job.pixelsWritten);
    EXPECT_EQ(c.ds24Code, job.ds24X);
    EXPECT_EQ(c.ds24Code, job.ds24Y);
    // Every destination pixel whose source lies at least 8 source pixels
    // away from a bar edge has its bar's colour.
    uint32_t barWidth = c.w / 8, checked = 0;
    for (uint32_t y = 0; y < c.dh; y += 7)
        for (uint32_t x = 0; x < c.dw; ++x) {
            double sx = (x + 0.5) * c.w / c.dw;
            double into = std::fmod(sx, barWidth);
            if (into < 8 || into > barWidth - 8) continue;
            Rgb want = ToRgb(bar(static_cast<uint32_t>(sx)), bt709);
            ASSERT_TRUE(Near(RgbAt(*dst, x, y), want)) << "pixel " << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, c.dw / 2);
    EXPECT_EQ(255u, Load32(*dst, c.dw / 2, c.dh / 2) >> 24) << "alpha from gb_mob_fixalpha";
}

// A packed 4:2:2 source (YUY2 order) into RGB, and RGB back into NV12 and
// YUY2, at the case's sizes.
TEST_P(Progressive, PackedAndBack) {
    const Case& c = std::get<1>(GetParam());
    auto bar = [&](uint32_t x, bool bt709) { return ToYuv(kBars[x * 8 / c.w], bt709); };
    uint32_t barWidth = c.w / 8;
    auto inside = [&](uint32_t x, uint32_t dw) {
        double into = std::fmod((x + 0.5) * c.w / dw, barWidth);
        return into >= 8 && into <= barWidth - 8;
    };
    {
        Hw_Surf_Format fmt = 99;
        // Packed surfaces take the size rule's code 0: the chains convert them as BT.709 (code 2).
        auto src = Packed422(fmt, c.w, c.h, kSrcGpu, [&](uint32_t x, uint32_t) { return bar(x, true); });
        auto dst = Packed(c.dst, c.dw, c.dh, kDstGpu, 4);
        qvemu::VppJob job = Run(*src, *dst);
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        for (uint32_t y = 0; y < c.dh; y += 11)
            for (uint32_t x = 0; x < c.dw; ++x)
                if (inside(x, c.dw)) {
                    ASSERT_TRUE(Near(RgbAt(*dst, x, y), ToRgb(bar(static_cast<uint32_t>((x + 0.5) * c.w / c.dw), true), true)))
                        << x << "," << y;
                }
    }
    // RGB into NV12 (the size rule's code of the destination) and into YUY2.
    for (Hw_Surf_Format fmt : {Hw_Surf_Format(120), Hw_Surf_Format(99)}) {
        SCOPED_TRACE(fmt);
        auto src = Packed(c.dst, c.w, c.h, kSrcGpu, 4);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) Store32(*src, x, y, RgbWord(c.dst, kBars[x * 8 / c.w]));
        std::unique_ptr<HostSurface> dst =
            fmt == 120 ? Nv12(c.dw, c.dh, kDstGpu, [](uint32_t, uint32_t) { return Yuv{0, 0, 0}; })
                       : Packed422(99, c.dw, c.dh, kDstGpu, [](uint32_t, uint32_t) { return Yuv{0, 0, 0}; });
        bool bt709 = fmt == 120 ? SizeRule(dst->s.res) == 2 : true;
        qvemu::VppJob job = Run(*src, *dst);
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        for (uint32_t y = 0; y < c.dh; y += 11)
            for (uint32_t x = 0; x < c.dw; ++x)
                if (inside(x, c.dw)) {
                    ASSERT_TRUE(NearYuv(YuvAt(*dst, x, y), ToYuv(kBars[static_cast<uint32_t>((x + 0.5) * c.w / c.dw) * 8 / c.w], bt709)))
                        << x << "," << y;
                }
    }
}

// UYVY (TRB2 only) has no colour-space code of its own, so the chain
// converts nothing: a scaled UYVY picture arrives in YUY2 with its values.
TEST(ProgressiveUyvy, ScaledIntoYuy2KeepsValues) {
    qvemu::Reset(qvemu::Config{});
    auto colour = [](uint32_t x, uint32_t) { return x < 160 ? Yuv{81, 90, 240} : Yuv{145, 54, 34}; };
    auto src = Packed422(68, 320, 240, kSrcGpu, colour);
    auto dst = Packed422(99, 640, 480, kDstGpu, [](uint32_t, uint32_t) { return Yuv{0, 0, 0}; });
    vpptest::Trb2Blit b;
    b.info.pSrcResource = src->s.get();
    b.info.pSclDstResource = dst->s.get();
    b.info.SrcRect = Rect(0, 0, 320, 240), b.info.DstRect = Rect(0, 0, 640, 480);
    b.in.bsclMode = 1;
    ASSERT_TRUE(ChainTrb2(b.info, &b.regs));
    qvemu::VppJob job = qvemu::RunVppJob(qvemu::ChipGen::TRB2, std::vector<uint32_t>(b.regs.reg, b.regs.reg + 262),
                                         kTrb2Command, {src->Buffer(1), dst->Buffer(2)});
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    EXPECT_EQ(0u, job.units & (qvemu::kVppUnitCscFront | qvemu::kVppUnitCscBack));
    for (uint32_t y = 0; y < 480; y += 13) {
        EXPECT_TRUE(NearYuv(YuvAt(*dst, 100, y), colour(50, 0), 0));
        EXPECT_TRUE(NearYuv(YuvAt(*dst, 500, y), colour(250, 0), 0));
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<qvemu::ChipGen, Case>>& p) {
    return std::string(std::get<0>(p.param) == qvemu::ChipGen::TRB1 ? "TRB1_" : "TRB2_") + std::get<1>(p.param).name;
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, Progressive,
                         ::testing::Combine(::testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1),
                                            ::testing::ValuesIn(kCases)),
                         CaseName);

}  // namespace
}  // namespace vppemu
