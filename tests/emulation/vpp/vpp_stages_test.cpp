// The stages of the VPP model's progressive path on hand-set TRB2 and TRB1
// registers, each against a reference the test computes from the same
// register values: rotation, the P010, AYUV and YV12 layouts, VC-1 range
// mapping, colour adjustment (HSLC), blending and the output alpha,
// deinterlacing (bob, motion-adaptive weave, two-frame output), and the
// modes the model refuses before it writes anything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "vpp_chain.h"

namespace vppemu {
namespace {

constexpr uint32_t kSrcGpu = 0x01000000u, kDstGpu = 0x04000000u, kDst2Gpu = 0x06000000u, kRefGpu = 0x08000000u;
constexpr uint32_t kTrb2Cmd = 0xC0000000u;

// A 1:1 TRB2 progressive job from a linear w x h source into a linear
// destination of dw x dh (no scaling, no conversion).
_Vpp_Global_regs_TRB2 Job(uint32_t srcCode, uint32_t w, uint32_t h, uint32_t srcPitch, uint32_t dstCode, uint32_t dw,
                          uint32_t dh, uint32_t dstPitch) {
    _Vpp_Global_regs_TRB2 r{};
    Trb2Set_gb_src_sf_base(&r, kSrcGpu >> 8), Trb2Set_gb_scl_dst_sf_base(&r, kDstGpu >> 8);
    Trb2Set_gb_src_fmt(&r, srcCode), Trb2Set_gb_scl_dst_fmt(&r, dstCode);
    Trb2Set_gb_src_width(&r, w), Trb2Set_gb_src_height(&r, h), Trb2Set_gb_src_pitch(&r, srcPitch / 32);
    Trb2Set_gb_cl_right(&r, w - 1), Trb2Set_gb_cl_bottom(&r, h - 1);
    Trb2Set_gb_scl_dst_width(&r, dw), Trb2Set_gb_scl_dst_height(&r, dh), Trb2Set_gb_scl_dst_pitch(&r, dstPitch / 32);
    Trb2Set_gb_scl_dst_sf_height(&r, dh);
    Trb2Set_gb_mob_fixalpha(&r, 255);
    return r;
}

qvemu::VppJob RunJob(const _Vpp_Global_regs_TRB2& r, std::vector<qvemu::VppHostBuffer> buffers) {
    return qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(r), kTrb2Cmd, buffers);
}

uint8_t Pattern(uint32_t x, uint32_t y, uint32_t c) { return static_cast<uint8_t>(x * 29 + y * 71 + c * 53 + 7); }

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
    uint16_t v;
    std::memcpy(&v, &b[at], 2);
    return v;
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// --- Rotation --------------------------------------------------------------

// Rotation codes 1-3 turn the picture 90, 180 and 270 degrees clockwise: a
// clockwise quarter turn takes source pixel (x, y) of a w x h picture to
// (h - 1 - y, x). Every byte of every pixel arrives, alpha included.
TEST(VppStages, RotationTurnsThePictureClockwise) {
    qvemu::Reset(qvemu::Config{});
    constexpr uint32_t W = 24, H = 10;
    struct Row {
        uint32_t code;
        bool swaps;
        void (*to)(uint32_t x, uint32_t y, uint32_t* dx, uint32_t* dy);
    } rows[] = {
        {0, false, [](uint32_t x, uint32_t y, uint32_t* dx, uint32_t* dy) { *dx = x, *dy = y; }},
        {1, true, [](uint32_t x, uint32_t y, uint32_t* dx, uint32_t* dy) { *dx = H - 1 - y, *dy = x; }},
        {2, false, [](uint32_t x, uint32_t y, uint32_t* dx, uint32_t* dy) { *dx = W - 1 - x, *dy = H - 1 - y; }},
        {3, true, [](uint32_t x, uint32_t y, uint32_t* dx, uint32_t* dy) { *dx = y, *dy = W - 1 - x; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        uint32_t dw = row.swaps ? H : W, dh = row.swaps ? W : H;
        std::vector<uint8_t> src(256 * H), dst(256 * dh, 0);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                for (uint32_t c = 0; c < 4; ++c) src[y * 256 + x * 4 + c] = Pattern(x, y, c);
        _Vpp_Global_regs_TRB2 r = Job(2, W, H, 256, 2, dw, dh, 256);
        Trb2Set_gb_rotation_mode(&r, row.code);
        Trb2Set_gb_src_en_alpha(&r, 1);
        qvemu::VppJob job = RunJob(r, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        EXPECT_EQ(row.code != 0, (job.units & qvemu::kVppUnitRotation) != 0);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                uint32_t dx, dy;
                row.to(x, y, &dx, &dy);
                ASSERT_EQ(Get32(src, y * 256 + x * 4), Get32(dst, dy * 256 + dx * 4)) << x << "," << y;
            }
    }
}

// --- Formats ---------------------------------------------------------------

// P010 samples carry 10 bits in bits 6-15; the engine works on their top
// eight bits and writes 8-bit values widened to 10 bits (top bits repeated).
uint16_t P010Of(uint8_t v) { return static_cast<uint16_t>(((v << 2) | (v >> 6)) << 6); }

// A source 4:2:0 picture of w x h: luma and chroma values by position.
uint8_t LumaAt(uint32_t x, uint32_t y) { return static_cast<uint8_t>(16 + (x * 7 + y * 13) % 220); }
uint8_t UAt(uint32_t j, uint32_t r) { return static_cast<uint8_t>(40 + (j * 11 + r * 5) % 180); }
uint8_t VAt(uint32_t j, uint32_t r) { return static_cast<uint8_t>(30 + (j * 3 + r * 17) % 200); }

// The layouts the model reads and writes, each copied 1:1 (no scaling, no
// conversion): every sample arrives as the layouts define it.
TEST(VppStages, P010AyuvAndYv12LayoutsCarryEverySample) {
    qvemu::Reset(qvemu::Config{});
    constexpr uint32_t W = 32, H = 8, P = 256;
    enum Layout { Nv12, P010, Yv12 };
    // Writes the picture in a linear 4:2:0 layout: luma rows, then chroma.
    auto write420 = [&](Layout l, std::vector<uint8_t>& b) {
        b.assign(P * H * 2, 0);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                if (l == P010)
                    Put16(b, y * P + 2 * x, static_cast<uint16_t>(LumaAt(x, y) << 8 | (x & 3) << 6));
                else
                    b[y * P + x] = LumaAt(x, y);
            }
        for (uint32_t r = 0; r < H / 2; ++r)
            for (uint32_t j = 0; j < W / 2; ++j) {
                if (l == P010) {
                    Put16(b, (H + r) * P + 4 * j, static_cast<uint16_t>(UAt(j, r) << 8 | 0x40));
                    Put16(b, (H + r) * P + 4 * j + 2, static_cast<uint16_t>(VAt(j, r) << 8 | 0x80));
                } else if (l == Yv12) {
                    b[H * P + r * (P / 2) + j] = VAt(j, r);
                    b[H * P + (H / 2) * (P / 2) + r * (P / 2) + j] = UAt(j, r);
                } else {
                    b[(H + r) * P + 2 * j] = UAt(j, r);
                    b[(H + r) * P + 2 * j + 1] = VAt(j, r);
                }
            }
    };
    struct Row {
        const char* name;
        Layout in;
        uint32_t inCode;
        Layout out;
        uint32_t outCode;
    } rows[] = {
        {"NV12 to P010", Nv12, 7, P010, 14},
        {"P010 to NV12", P010, 14, Nv12, 7},
        {"P010 to P010", P010, 14, P010, 14},
        {"YV12 to NV12", Yv12, 9, Nv12, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> src, dst(P * H * 2, 0);
        write420(row.in, src);
        qvemu::VppJob job = RunJob(Job(row.inCode, W, H, P, row.outCode, W, H, P), {Host(kSrcGpu, src), Host(kDstGpu, dst)});
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                if (row.out == P010)
                    ASSERT_EQ(P010Of(LumaAt(x, y)), Get16(dst, y * P + 2 * x)) << x << "," << y;
                else
                    ASSERT_EQ(LumaAt(x, y), dst[y * P + x]) << x << "," << y;
            }
        for (uint32_t r = 0; r < H / 2; ++r)
            for (uint32_t j = 0; j < W / 2; ++j) {
                if (row.out == P010) {
                    ASSERT_EQ(P010Of(UAt(j, r)), Get16(dst, (H + r) * P + 4 * j));
                    ASSERT_EQ(P010Of(VAt(j, r)), Get16(dst, (H + r) * P + 4 * j + 2));
                } else {
                    ASSERT_EQ(UAt(j, r), dst[(H + r) * P + 2 * j]) << j << "," << r;
                    ASSERT_EQ(VAt(j, r), dst[(H + r) * P + 2 * j + 1]) << j << "," << r;
                }
            }
    }

    // AYUV (bytes V, U, Y, A) in and out, alpha from the source.
    std::vector<uint8_t> src(P * H), dst(P * H, 0), rgb(P * H, 0);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
    _Vpp_Global_regs_TRB2 r = Job(4, W, H, P, 4, W, H, P);
    Trb2Set_gb_src_en_alpha(&r, 1);
    qvemu::VppJob job = RunJob(r, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    for (uint32_t y = 0; y < H; ++y)
        ASSERT_EQ(0, std::memcmp(&src[y * P], &dst[y * P], W * 4)) << y;
    // AYUV into a 32-bit destination with red in the low byte: Y, U, V land
    // in the R, G, B bytes (no conversion programmed).
    job = RunJob(Job(4, W, H, P, 2, W, H, P), {Host(kSrcGpu, src), Host(kDstGpu, rgb)});
    ASSERT_TRUE(job.performed);
    for (uint32_t x = 0; x < W; ++x) {
        const uint8_t* s = &src[4 * x];
        const uint8_t* d = &rgb[4 * x];
        ASSERT_EQ((std::vector<int>{s[2], s[1], s[0], 255}), (std::vector<int>{d[0], d[1], d[2], d[3]})) << x;
    }
}

// Tiled P010: the luma plane of 16-bit elements in 128 x 64 tiles (pitch /
// 256 tiles per row), then the U, V pairs as 32-bit elements in 64 x 64
// tiles from the first whole tile row after the luma height. Element
// addresses here follow the tile pattern written out in the test: inside a
// tile bit 2i of the element index is bit i of x and bit 2i + 1 bit i of y
// (bits 3 and 4 of the pattern exchanged for 32-bit elements); with one
// tile per row there are no tile swaps.
uint64_t TiledElement(uint32_t bytes, uint32_t x, uint32_t y) {
    uint32_t tw = bytes == 2 ? 128 : 64, th = 64;
    uint32_t lx = x % tw, ly = y % th;
    uint32_t pattern = 0;
    for (uint32_t i = 0; i < 7; ++i) pattern |= ((lx >> i) & 1) << (2 * i) | ((ly >> i) & 1) << (2 * i + 1);
    if (bytes == 4) {
        uint32_t b3 = (pattern >> 3) & 1, b4 = (pattern >> 4) & 1;
        pattern = (pattern & ~0x18u) | b3 << 4 | b4 << 3;
    }
    uint64_t tile = uint64_t{y / th} * 1 + x / tw;  // one tile per row
    return tile * 16384 + uint64_t{pattern} * bytes;
}

TEST(VppStages, TiledP010IsReadThroughItsTwoTiledPlanes) {
    qvemu::Reset(qvemu::Config{});
    constexpr uint32_t W = 32, H = 16, P = 256;
    std::vector<uint8_t> src(2 * 16384, 0), dst(P * H * 2, 0);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) Put16(src, TiledElement(2, x, y), static_cast<uint16_t>(LumaAt(x, y) << 8));
    for (uint32_t r = 0; r < H / 2; ++r)
        for (uint32_t j = 0; j < W / 2; ++j) {
            uint64_t at = 16384 + TiledElement(4, j, r);
            Put16(src, at, static_cast<uint16_t>(UAt(j, r) << 8));
            Put16(src, at + 2, static_cast<uint16_t>(VAt(j, r) << 8));
        }
    _Vpp_Global_regs_TRB2 r = Job(14, W, H, P, 7, W, H, P);
    Trb2Set_gb_src_tile(&r, 1);
    qvemu::VppJob job = RunJob(r, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(LumaAt(x, y), dst[y * P + x]) << x << "," << y;
    for (uint32_t rr = 0; rr < H / 2; ++rr)
        for (uint32_t j = 0; j < W / 2; ++j) {
            ASSERT_EQ(UAt(j, rr), dst[(H + rr) * P + 2 * j]);
            ASSERT_EQ(VAt(j, rr), dst[(H + rr) * P + 2 * j + 1]);
        }
}

// --- VC-1 range mapping ----------------------------------------------------

// The range-map fields in the low byte of the source base register map each
// sample to 128 + ((s - 128) x (R + 9) + 4) / 8 (rounded down), clamped.
TEST(VppStages, RangeMappingScalesSamplesAboutTheMiddle) {
    qvemu::Reset(qvemu::Config{});
    constexpr uint32_t W = 64, H = 4, P = 256;
    struct Row {
        uint32_t yOn, y, uvOn, uv;
    } rows[] = {{1, 0, 0, 0}, {1, 7, 0, 0}, {0, 0, 1, 2}, {1, 3, 1, 5}};
    auto map = [](int s, uint32_t r) {
        int v = static_cast<int>(std::floor(((s - 128) * static_cast<int>(r + 9) + 4) / 8.0)) + 128;
        return std::min(255, std::max(0, v));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.yOn << row.y << row.uvOn << row.uv);
        std::vector<uint8_t> src(P * H * 2), dst(P * H * 2, 0);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 4 + 1);
        _Vpp_Global_regs_TRB2 r = Job(7, W, H, P, 7, W, H, P);
        Trb2Set_gb_src_range_map_y_en(&r, row.yOn), Trb2Set_gb_src_range_map_y(&r, row.y);
        Trb2Set_gb_src_range_map_uv_en(&r, row.uvOn), Trb2Set_gb_src_range_map_uv(&r, row.uv);
        qvemu::VppJob job = RunJob(r, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
        ASSERT_TRUE(job.performed);
        EXPECT_NE(0u, job.units & qvemu::kVppUnitRangeMap);
        for (uint32_t y = 0; y < H * 3 / 2; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                bool chroma = y >= H;
                int s = src[y * P + x];
                int want = chroma ? (row.uvOn ? map(s, row.uv) : s) : (row.yOn ? map(s, row.y) : s);
                ASSERT_EQ(want, dst[y * P + x]) << x << "," << y;
            }
    }
}

// --- Colour adjustment -------------------------------------------------------

// HSLC on TRB2 works on 10-bit samples: Y' = yA0 / 256 x Y + yB0 / 4,
// U' = (uvA0 U + uvA1 V) / 1024 + uB0 / 4, V' = (uvA0 V - uvA1 U) / 1024 +
// vB0 / 4 (Y, U, V the 8-bit values times 4). The fields hold two's
// complement values (the luma gain unsigned), as the set-up's fixed-point
// converter writes them.
TEST(VppStages, ColourAdjustmentFollowsTheProgrammedGainsAndOffsets) {
    qvemu::Reset(qvemu::Config{});
    constexpr uint32_t W = 16, H = 4, P = 256;
    struct Row {
        double contrast, brightness, saturation, hueDegrees;
    } rows[] = {{1.5, 10, 1, 0}, {0.75, -20, 1, 0}, {1, 0, 0.5, 0}, {1, 0, 1, 30}, {1.2, 5, 1.3, -45}};
    auto fix = [](double v, int fraction, int bits) {
        int64_t m = static_cast<int64_t>(std::trunc(v * (1 << fraction)));
        return static_cast<uint32_t>(m) & ((1u << bits) - 1);
    };
    const uint8_t y0 = 120, u0 = 90, v0 = 170;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.contrast << " " << row.brightness << " " << row.hueDegrees);
        std::vector<uint8_t> src(P * H * 2), dst(P * H * 2, 0);
        for (uint32_t i = 0; i < P * H; ++i) src[i] = y0;
        for (uint32_t i = P * H; i < src.size(); i += 2) src[i] = u0, src[i + 1] = v0;
        double k = row.contrast * row.saturation, h = row.hueDegrees * M_PI / 180;
        double ya0 = row.contrast, yb0 = row.brightness + (1 - row.contrast) * 64;
        double a0 = k * std::cos(h), a1 = k * std::sin(h);
        double ub0 = 512 - 512 * k * (std::cos(h) + std::sin(h)), vb0 = 512 + 512 * k * (std::sin(h) - std::cos(h));
        _Vpp_Global_regs_TRB2 r = Job(7, W, H, P, 7, W, H, P);
        Trb2Set_gb_hslc_y_a0(&r, fix(ya0, 8, 12)), Trb2Set_gb_hslc_y_b0(&r, fix(yb0, 2, 14));
        Trb2Set_gb_hslc_uv_a0(&r, fix(a0, 10, 15)), Trb2Set_gb_hslc_uv_a1(&r, fix(a1, 10, 15));
        Trb2Set_gb_hslc_u_b0(&r, fix(ub0, 2, 14)), Trb2Set_gb_hslc_v_b0(&r, fix(vb0, 2, 14));
        qvemu::VppJob job = RunJob(r, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
        ASSERT_TRUE(job.performed);
        EXPECT_NE(0u, job.units & qvemu::kVppUnitColourAdjust);
        auto c8 = [](double v10) { return Clamp8(v10 / 4); };
        Yuv want{static_cast<uint8_t>(c8(ya0 * y0 * 4 + yb0)),
                 static_cast<uint8_t>(c8(a0 * u0 * 4 + a1 * v0 * 4 + ub0)),
                 static_cast<uint8_t>(c8(a0 * v0 * 4 - a1 * u0 * 4 + vb0))};
        Yuv got{dst[P + 3], dst[P * H + 2], dst[P * H + 3]};
        EXPECT_TRUE(NearYuv(got, want));
    }
}

// --- Blending ----------------------------------------------------------------

// TRB2 blending of a 32-bit source with per-pixel alpha over a destination
// that holds a picture: the alpha of the selected source (plane, source,
// destination), straight or premultiplied colour, rounding or truncation,
// and the output alpha of `gb_mob_dst_alphamode`.
TEST(VppStages, BlendingFollowsTheSelectedAlphaAndEquation) {
    qvemu::Reset(qvemu::Config{});
    constexpr uint32_t W = 32, H = 4, P = 256;
    struct Row {
        uint32_t mode;
        bool premultiplied, rounding;
        uint32_t alphaOut, planeAlpha;
    } rows[] = {
        {0, false, true, 0, 96}, {0, false, false, 0, 200}, {1, false, true, 1, 0},
        {1, true, true, 1, 0},   {2, false, true, 2, 0},    {1, false, false, 2, 0},
    };
    auto srcAt = [](uint32_t x, uint32_t c) { return static_cast<uint8_t>(c == 3 ? x * 8 : 20 + x * 6 + c * 30); };
    auto dstAt = [](uint32_t x, uint32_t c) { return static_cast<uint8_t>(c == 3 ? 255 - x * 5 : 200 - x * 4 - c * 20); };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " premultiplied " << row.premultiplied
                                        << " alpha out " << row.alphaOut);
        std::vector<uint8_t> src(P * H), dst(P * H);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                for (uint32_t c = 0; c < 4; ++c)
                    src[y * P + 4 * x + c] = srcAt(x, c), dst[y * P + 4 * x + c] = dstAt(x, c);
        _Vpp_Global_regs_TRB2 r = Job(2, W, H, P, 2, W, H, P);
        Trb2Set_gb_mob_blending_en(&r, 1), Trb2Set_gb_mob_blending_mode(&r, row.mode);
        Trb2Set_gb_mob_blending_method(&r, row.premultiplied), Trb2Set_gb_mob_blending_rounding(&r, row.rounding);
        Trb2Set_gb_mob_dst_alphamode(&r, row.alphaOut), Trb2Set_gb_mob_bldalpha(&r, row.planeAlpha);
        Trb2Set_gb_mob_fixalpha(&r, 77);
        qvemu::VppJob job = RunJob(r, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        EXPECT_NE(0u, job.units & qvemu::kVppUnitBlending);
        for (uint32_t x = 0; x < W; ++x) {
            double a = row.mode == 0 ? row.planeAlpha : row.mode == 1 ? srcAt(x, 3) : dstAt(x, 3);
            Rgb want{}, got{dst[P + 4 * x], dst[P + 4 * x + 1], dst[P + 4 * x + 2]};
            int* w[3] = {&want.r, &want.g, &want.b};
            for (uint32_t c = 0; c < 3; ++c) {
                double s = srcAt(x, c), d = dstAt(x, c);
                double v = row.premultiplied ? s + d * (255 - a) / 255 : (s * a + d * (255 - a)) / 255;
                *w[c] = static_cast<int>(std::min(255.0, row.rounding ? std::round(v) : std::floor(v)));
            }
            EXPECT_TRUE(Near(got, want)) << x;
            int alpha = row.alphaOut == 0 ? 77 : row.alphaOut == 1 ? srcAt(x, 3) : dstAt(x, 3);
            EXPECT_EQ(alpha, dst[P + 4 * x + 3]) << x;
        }
    }
}

// --- Deinterlacing -------------------------------------------------------------

// Bob keeps the rows of the field and makes each other row the rounded
// average of the field rows above and below it (the one there at an edge).
// Motion-adaptive deinterlacing takes the frame's own sample where the
// previous frame (`gb_oth_sf_base`) shows no motion there, and bobs where
// it does; a history reset bobs everywhere. With two-frame output the second
// destination gets the second field.
TEST(VppStages, DeinterlacingBobsMovingFieldsAndWeavesStillOnes) {
    qvemu::Reset(qvemu::Config{});
    constexpr uint32_t W = 16, H = 8, P = 256;
    auto frameAt = [](uint32_t x, uint32_t y, uint32_t c) {
        return static_cast<uint8_t>((y & 1) ? 200 - x * 3 - y * 5 - c : 10 + x * 4 + y * 9 + c * 2);
    };
    // The reference differs from the frame where x is a multiple of 4.
    auto moving = [](uint32_t x) { return x % 4 == 0; };
    struct Row {
        const char* name;
        bool motion, reset, topFirst, twoFrame;
    } rows[] = {
        {"bob, top field", false, false, true, false},
        {"bob, bottom field", false, false, false, false},
        {"bob, two-frame output", false, false, true, true},
        {"motion-adaptive", true, false, false, false},
        {"motion-adaptive after a reset", true, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> src(P * H), ref(P * H), dst(P * H, 0), dst2(P * H, 0);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                for (uint32_t c = 0; c < 4; ++c) {
                    src[y * P + 4 * x + c] = frameAt(x, y, c);
                    ref[y * P + 4 * x + c] = static_cast<uint8_t>(frameAt(x, y, c) + (moving(x) ? 40 : 0));
                }
        _Vpp_Global_regs_TRB2 r = Job(2, W, H, P, 2, W, H, P);
        Trb2Set_gb_src_en_alpha(&r, 1);
        Trb2Set_gb_di_en(&r, 1), Trb2Set_gb_mtd_en(&r, row.motion), Trb2Set_gb_reset_hqvpp(&r, row.reset);
        Trb2Set_gb_top_field_first(&r, row.topFirst), Trb2Set_gb_di_th(&r, 0);
        Trb2Set_gb_oth_sf_base(&r, kRefGpu >> 8);
        if (row.twoFrame) Trb2Set_gb_two_frame_out_en(&r, 1), Trb2Set_gb_dst_sf_base(&r, kDst2Gpu >> 8);
        qvemu::VppJob job =
            RunJob(r, {Host(kSrcGpu, src), Host(kRefGpu, ref), Host(kDstGpu, dst), Host(kDst2Gpu, dst2)});
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        EXPECT_NE(0u, job.units & qvemu::kVppUnitDeinterlace);
        for (int k = 0; k < (row.twoFrame ? 2 : 1); ++k) {
            const std::vector<uint8_t>& out = k == 0 ? dst : dst2;
            uint32_t keep = (k == 0) == row.topFirst ? 0 : 1;
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < W; ++x)
                    for (uint32_t c = 0; c < 4; ++c) {
                        int want = frameAt(x, y, c);
                        bool weave = row.motion && !row.reset && !moving(x);
                        if ((y & 1) != keep && !weave) {
                            int above = y > 0 ? frameAt(x, y - 1, c) : frameAt(x, y + 1, c);
                            int below = y + 1 < H ? frameAt(x, y + 1, c) : frameAt(x, y - 1, c);
                            want = (above + below + 1) / 2;
                        }
                        ASSERT_EQ(want, out[y * P + 4 * x + c]) << "frame " << k << " " << x << "," << y << "," << c;
                    }
        }
    }
}

// --- TRB1 ------------------------------------------------------------------------

// TRB1: deinterlacing and two-frame output are command-word bits (3 on, 5 the
// history reset, 18 two frames, 19 the top field first); its HSLC unit works
// on 8-bit samples (Y' = yA0 / 256 x Y + yB0 / 4) before its conversion unit
// for a YUV source.
TEST(VppStages, Trb1DeinterlacesByItsCommandWordAndAdjustsIn8Bits) {
    qvemu::Reset(qvemu::Config{});
    constexpr uint32_t W = 32, H = 6, P = 256;
    auto image = [&](uint32_t srcCode, uint32_t dstCode) {
        _Vpp_Global_regs_TRB1 r{};
        Trb1Set_gb_src_sf_base(&r, kSrcGpu >> 8), Trb1Set_gb_scl_dst_sf_base(&r, kDstGpu >> 1);
        Trb1Set_gb_src_fmt(&r, srcCode), Trb1Set_gb_scl_dst_fmt(&r, dstCode);
        Trb1Set_gb_src_width(&r, W), Trb1Set_gb_src_height(&r, H), Trb1Set_gb_src_pitch(&r, P / 32);
        Trb1Set_gb_cl_right(&r, W - 1), Trb1Set_gb_cl_bottom(&r, H - 1);
        Trb1Set_gb_scl_dst_width(&r, W), Trb1Set_gb_scl_dst_height(&r, H), Trb1Set_gb_scl_dst_pitch(&r, P / 32);
        Trb1Set_gb_mob_fixalpha(&r, 255);
        return r;
    };
    std::vector<uint8_t> src(P * H), dst(P * H, 0), dst2(P * H, 0);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            for (uint32_t c = 0; c < 3; ++c) src[y * P + 4 * x + c] = Pattern(x, y, c);
    _Vpp_Global_regs_TRB1 r = image(2, 2);
    Trb1Set_gb_dst_sf_base(&r, kDst2Gpu >> 1);
    uint32_t command = 0xC0000000u | 1u << 3 | 1u << 5 | 1u << 18 | 1u << 19;
    qvemu::VppJob job = qvemu::RunVppJob(qvemu::ChipGen::TRB1, Words(r), command,
                                         {Host(kSrcGpu, src), Host(kDstGpu, dst), Host(kDst2Gpu, dst2)});
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    for (int k = 0; k < 2; ++k) {
        const std::vector<uint8_t>& out = k == 0 ? dst : dst2;
        uint32_t keep = k == 0 ? 0 : 1;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                for (uint32_t c = 0; c < 3; ++c) {
                    int want = Pattern(x, y, c);
                    if ((y & 1) != keep) {
                        int above = y > 0 ? Pattern(x, y - 1, c) : Pattern(x, y + 1, c);
                        int below = y + 1 < H ? Pattern(x, y + 1, c) : Pattern(x, y - 1, c);
                        want = (above + below + 1) / 2;
                    }
                    ASSERT_EQ(want, out[y * P + 4 * x + c]) << k << ": " << x << "," << y << "," << c;
                }
    }
    // Without the reset the TRB1 deinterlacer needs its previous frame.
    job = qvemu::RunVppJob(qvemu::ChipGen::TRB1, Words(r), command & ~(1u << 5),
                           {Host(kSrcGpu, src), Host(kDstGpu, dst), Host(kDst2Gpu, dst2)});
    EXPECT_EQ(qvemu::VppReason::Reference, job.reason);

    // HSLC on NV12 to NV12: contrast 1.25, brightness 6 (yB0 = 24 quarter steps).
    std::vector<uint8_t> nv12(P * H * 2, 0), out(P * H * 2, 0);
    for (uint32_t i = 0; i < P * H; ++i) nv12[i] = 100;
    for (uint32_t i = P * H; i < nv12.size(); ++i) nv12[i] = 128;
    _Vpp_Global_regs_TRB1 h = image(6, 7);
    Trb1Set_gb_nv12l_base_uv(&h, (kDstGpu + P * H) >> 5);
    Trb1Set_gb_hslc_y_a0(&h, 320), Trb1Set_gb_hslc_y_b0(&h, 24), Trb1Set_gb_hslc_uv_a0(&h, 0x400);
    job = qvemu::RunVppJob(qvemu::ChipGen::TRB1, Words(h), 0xC0001000u, {Host(kSrcGpu, nv12), Host(kDstGpu, out)});
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    EXPECT_NEAR(100 * 1.25 + 6, out[P + 5], 1);
    EXPECT_NEAR(128, out[P * H + 4], 1);
}

// --- Refusals ------------------------------------------------------------------

// Modes the model cannot carry out write nothing, say why in the job and
// warn once per reason.
TEST(VppStages, ModesItCannotCarryOutAreRefusedBeforeAnythingIsWritten) {
    qvemu::Reset(qvemu::Config{});
    constexpr uint32_t W = 16, H = 4, P = 256;
    struct Row {
        const char* name;
        void (*change)(_Vpp_Global_regs_TRB2*);
        qvemu::VppReason why;
    } rows[] = {
        {"blend alpha source 3",
         [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_mob_blending_en(r, 1), Trb2Set_gb_mob_blending_mode(r, 3); },
         qvemu::VppReason::BlendMode},
        {"motion-adaptive without a previous frame",
         [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_di_en(r, 1), Trb2Set_gb_mtd_en(r, 1); },
         qvemu::VppReason::Reference},
        {"YV12 destination", [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_scl_dst_fmt(r, 9); }, qvemu::VppReason::Format},
        {"code 12", [](_Vpp_Global_regs_TRB2* r) { Trb2Set_gb_src_fmt(r, 12); }, qvemu::VppReason::Format},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> src(P * H, 9), dst(P * H, 0);
        _Vpp_Global_regs_TRB2 r = Job(2, W, H, P, 2, W, H, P);
        row.change(&r);
        ::testing::internal::CaptureStderr();
        qvemu::VppJob job = RunJob(r, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
        RunJob(r, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(job.performed);
        EXPECT_EQ(row.why, job.reason) << qvemu::VppReasonName(job.reason);
        EXPECT_EQ(0u, job.pixelsWritten);
        EXPECT_EQ(std::vector<uint8_t>(P * H, 0), dst);
        // One warning per reason while the driver runs: this process may
        // have warned of a reason before (Format, Reference); blend mode 3
        // comes up here only.
        size_t first = err.find(qvemu::VppReasonName(row.why));
        if (row.why == qvemu::VppReason::BlendMode) {
            ASSERT_NE(std::string::npos, first) << err;
        }
        if (first != std::string::npos) {
            EXPECT_EQ(std::string::npos, err.find(qvemu::VppReasonName(row.why), first + 1)) << err;
        }
    }
}

}  // namespace
}  // namespace vppemu
