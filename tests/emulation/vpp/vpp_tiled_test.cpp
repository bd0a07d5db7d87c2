// Tiled surfaces of the VPP model at the library's tiled addresses: NV12
// (luma and chroma planes in one row space of tiles, the tiled road forced, no tile
// swaps) and 32-bit RGB (tiles of 64 x 64, neighbours swapped on odd tile
// rows with an even tile count), as sources and as destinations, placed and
// read with GetAddrOffsetInBytes_TRB002.
#include <gtest/gtest.h>

#include "Korvel/Server/vpm/vpp/device/vpm9_tiled.h"
#include "vpp_chain.h"

namespace vppemu {
namespace {

constexpr uint32_t kSrcGpu = 0x01000000u;
constexpr uint32_t kDstGpu = 0x04000000u;
constexpr uint32_t kFourccNv12 = 'N' | 'V' << 8 | '1' << 16 | '2' << 24;

// A 200 x 150 NV12 picture: two tiles across (an even count); the luma
// plane takes tile rows 0 and 1, the chroma plane starts at row 256 (tile
// row 2, a row of its own).
constexpr uint32_t kW = 200, kH = 150, kHa = 256, kTA = 2;

uint32_t Nv12At(uint32_t column, uint32_t row) {
    return GetAddrOffsetInBytes_TRB002(column, row, 0, kW, kHa, 0, 0, 0, 0, 0, kFourccNv12);
}
uint32_t ChromaColumn(uint32_t pair, bool v) { return (pair * 2 & ~15u) + (pair & 7) + (v ? 8 : 0); }

Yuv Pattern(uint32_t x, uint32_t y) {
    return {static_cast<uint8_t>(x * 3 + y * 5 + 1), static_cast<uint8_t>(x * 7 + y + 2),
            static_cast<uint8_t>(x + y * 11 + 3)};
}

// The clip window of a whole surface and the destination size, BLT or not.
_Vpp_Global_regs_TRB2 Job(uint32_t w, uint32_t h, bool blt) {
    _Vpp_Global_regs_TRB2 r{};
    Trb2Set_gb_blt_mode(&r, blt);
    Trb2Set_gb_src_sf_base(&r, kSrcGpu >> 8), Trb2Set_gb_scl_dst_sf_base(&r, kDstGpu >> 8);
    Trb2Set_gb_cl_right(&r, w - 1), Trb2Set_gb_cl_bottom(&r, h - 1);
    Trb2Set_gb_src_width(&r, Align(w, 32)), Trb2Set_gb_scl_dst_width(&r, w), Trb2Set_gb_scl_dst_height(&r, h);
    Trb2Set_gb_mob_fixalpha(&r, 255);
    return r;
}

TEST(VppTiled, Nv12SourceIsReadFromItsTiledRowSpace) {
    qvemu::Reset(qvemu::Config{});
    std::vector<uint8_t> src(3 * kTA * 16384, 0), dst(kW * 4 * kH, 0);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            Yuv c = Pattern(x, y);
            src[Nv12At(x, y)] = c.y;
            if ((x & 1) == 0 && (y & 1) == 0) {
                src[Nv12At(ChromaColumn(x / 2, false), kHa + y / 2)] = c.u;
                src[Nv12At(ChromaColumn(x / 2, true), kHa + y / 2)] = c.v;
            }
        }
    // Progressive, nothing converted: the RGB channels carry Y, U and V.
    _Vpp_Global_regs_TRB2 r = Job(kW, kH, false);
    Trb2Set_gb_src_fmt(&r, 7), Trb2Set_gb_src_tile(&r, 1), Trb2Set_gb_src_height(&r, kHa);
    Trb2Set_gb_src_pitch(&r, kTA * 128 / 32);
    Trb2Set_gb_scl_dst_fmt(&r, 2), Trb2Set_gb_scl_dst_pitch(&r, kW * 4 / 32);
    qvemu::VppJob job = qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(r), kTrb2Command, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    EXPECT_TRUE(job.source.tiled);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            Yuv want = Pattern(x, y), chroma = Pattern(x & ~1u, y & ~1u);
            const uint8_t* p = &dst[(y * kW + x) * 4];
            ASSERT_EQ(want.y, p[0]) << x << "," << y;
            ASSERT_EQ(chroma.u, p[1]) << x << "," << y;
            ASSERT_EQ(chroma.v, p[2]) << x << "," << y;
        }
}

TEST(VppTiled, Nv12DestinationIsWrittenIntoItsTiledRowSpace) {
    qvemu::Reset(qvemu::Config{});
    auto src = Nv12(kW, kH, kSrcGpu, Pattern);
    std::vector<uint8_t> dst(3 * kTA * 16384, 0);
    _Vpp_Global_regs_TRB2 r = Job(kW, kH, true);
    Trb2Set_gb_src_fmt(&r, 7), Trb2Set_gb_src_height(&r, kH), Trb2Set_gb_src_pitch(&r, src->pitch() / 32);
    Trb2Set_gb_scl_dst_fmt(&r, 7), Trb2Set_gb_dst_tile(&r, 1), Trb2Set_gb_scl_dst_sf_height(&r, kHa);
    Trb2Set_gb_scl_dst_pitch(&r, kTA * 128 / 32);
    qvemu::VppJob job = qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(r), kTrb2Command, {src->Buffer(1), Host(kDstGpu, dst)});
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            Yuv want = Pattern(x, y);
            ASSERT_EQ(want.y, dst[Nv12At(x, y)]) << x << "," << y;
            if ((x & 1) == 0 && (y & 1) == 0) {
                ASSERT_EQ(want.u, dst[Nv12At(ChromaColumn(x / 2, false), kHa + y / 2)]) << x << "," << y;
                ASSERT_EQ(want.v, dst[Nv12At(ChromaColumn(x / 2, true), kHa + y / 2)]) << x << "," << y;
            }
        }
}

// 32-bit RGB, 128 x 192: two tiles across and three tile rows, so tile row
// 1 swaps its neighbours; a window of it copied between two tiled surfaces
// and converted from the tiled surface into a linear one.
TEST(VppTiled, Rgb32SourcesAndDestinationsUseTheSwappedTileRows) {
    qvemu::Reset(qvemu::Config{});
    const uint32_t w = 128, h = 192, pitch = 2 * 64 * 4;
    auto at = [&](uint32_t x, uint32_t y) { return GetAddrOffsetInBytes_TRB002(x, y, 0, w, h, 0, 2, 0, 0, 0, 0); };
    auto word = [](uint32_t x, uint32_t y) { return 0xFF000000u | x << 12 | y; };
    std::vector<uint8_t> src(6 * 16384, 0), dst(6 * 16384, 0), linear(w * 4 * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = word(x, y);
            std::memcpy(&src[at(x, y)], &v, 4);
        }
    _Vpp_Global_regs_TRB2 r = Job(w, h, true);
    Trb2Set_gb_src_fmt(&r, 3), Trb2Set_gb_src_tile(&r, 1), Trb2Set_gb_src_height(&r, h);
    Trb2Set_gb_src_pitch(&r, pitch / 32), Trb2Set_gb_src_en_alpha(&r, 1);
    Trb2Set_gb_scl_dst_fmt(&r, 3), Trb2Set_gb_dst_tile(&r, 1), Trb2Set_gb_scl_dst_pitch(&r, pitch / 32);
    // The window (16, 40)-(111, 151) into the same place of the destination.
    Trb2Set_gb_cl_left(&r, 16), Trb2Set_gb_cl_top(&r, 40), Trb2Set_gb_cl_right(&r, 111), Trb2Set_gb_cl_bottom(&r, 151);
    Trb2Set_gb_scl_dst_clipx(&r, 16), Trb2Set_gb_scl_dst_clipy(&r, 40);
    Trb2Set_gb_scl_dst_width(&r, 96), Trb2Set_gb_scl_dst_height(&r, 112);
    qvemu::VppJob job = qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(r), kTrb2Command, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            bool in = x >= 16 && x < 112 && y >= 40 && y < 152;
            uint32_t v;
            std::memcpy(&v, &dst[at(x, y)], 4);
            ASSERT_EQ(in ? word(x, y) : 0u, v) << x << "," << y;
        }

    _Vpp_Global_regs_TRB2 p = Job(w, h, false);
    Trb2Set_gb_src_fmt(&p, 3), Trb2Set_gb_src_tile(&p, 1), Trb2Set_gb_src_height(&p, h);
    Trb2Set_gb_src_pitch(&p, pitch / 32), Trb2Set_gb_src_en_alpha(&p, 1);
    Trb2Set_gb_scl_dst_fmt(&p, 3), Trb2Set_gb_scl_dst_pitch(&p, w * 4 / 32);
    job = qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(p), kTrb2Command, {Host(kSrcGpu, src), Host(kDstGpu, linear)});
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v;
            std::memcpy(&v, &linear[(y * w + x) * 4], 4);
            ASSERT_EQ(word(x, y), v) << x << "," << y;
        }
}

}  // namespace
}  // namespace vppemu
