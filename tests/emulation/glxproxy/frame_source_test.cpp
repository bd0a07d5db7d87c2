// The stand-in's reading of presented frames: descriptors, formats, linear
// and tiled layouts, and the bounds every read is checked against.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "frame_source.h"
#include "tiled_address.h"

namespace {

using glxproxy::FrameDescriptor;
using glxproxy::FrameFault;

FrameDescriptor Linear(uint32_t format, uint32_t width, uint32_t height, uint32_t pitch)
{
    FrameDescriptor d;
    d.pid = 1;
    d.fd = 3;
    d.format = format;
    d.width = width;
    d.height = height;
    d.pitch = pitch;
    d.bitsPerElement = 32;
    return d;
}

TEST(FrameSource, ParsesDescriptorsAndRefusesBrokenOnes)
{
    FrameDescriptor d;
    ASSERT_TRUE(glxproxy::ParseFrameDescriptor("42 7 1048576 8192 80 32 16 128 32 1\n", &d));
    EXPECT_EQ(d.pid, 42);
    EXPECT_EQ(d.fd, 7);
    EXPECT_EQ(d.offset, 1048576u);
    EXPECT_EQ(d.size, 8192u);
    EXPECT_EQ(d.format, 80u);
    EXPECT_EQ(d.width, 32u);
    EXPECT_EQ(d.height, 16u);
    EXPECT_EQ(d.pitch, 128u);
    EXPECT_EQ(d.bitsPerElement, 32u);
    EXPECT_TRUE(d.tiled);
    for (const char* bad : {"", "42 7 1048576", "0 7 0 4096 80 1 1 4 32 0", "42 -1 0 4096 80 1 1 4 32 0",
                            "42 7 0 4096 80 1 1 4 32 2", "x 7 0 4096 80 1 1 4 32 0"})
        EXPECT_FALSE(glxproxy::ParseFrameDescriptor(bad, &d)) << bad;
}

TEST(FrameSource, ConvertsEveryOutputFormatToRgb)
{
    struct Case {
        uint32_t format;
        uint8_t bytes[4];
        uint32_t rgb;
    } cases[] = {
        {glxproxy::kFormatB8G8R8A8, {0x30, 0x20, 0x10, 0xFF}, 0x102030},
        {glxproxy::kFormatB8G8R8X8, {0x30, 0x20, 0x10, 0x00}, 0x102030},
        {glxproxy::kFormatR8G8B8A8, {0x10, 0x20, 0x30, 0xFF}, 0x102030},
        // 10-bit channels keep their top 8 bits: R 0x3FF, G 0x200, B 0x004.
        {glxproxy::kFormatA2R10G10B10, {0x04, 0x00, 0xF8, 0xFF}, 0xFF8001},
        {glxproxy::kFormatR10G10B10A2, {0xFF, 0x03, 0x48, 0x00}, 0xFF8001},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> px;
        ASSERT_EQ(glxproxy::ReadFrame(Linear(c.format, 1, 1, 4), c.bytes, 4, 1, 1, &px), FrameFault::Shown)
            << c.format;
        EXPECT_EQ(px[0], c.rgb) << c.format;
    }
    std::vector<uint32_t> px;
    uint8_t bytes[4] = {};
    EXPECT_EQ(glxproxy::ReadFrame(Linear(41, 1, 1, 4), bytes, 4, 1, 1, &px), FrameFault::Format);  // R32_FLOAT
}

TEST(FrameSource, ReadsALinearRectangleWithItsPitch)
{
    // 3 x 2 pixels, pitch 16 (one unused pixel per row).
    std::vector<uint8_t> mem(32, 0xEE);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x) {
            uint8_t* p = &mem[y * 16 + x * 4];
            p[0] = uint8_t(x);      // B
            p[1] = uint8_t(y);      // G
            p[2] = 0x80;            // R
        }
    std::vector<uint32_t> px;
    FrameDescriptor d = Linear(glxproxy::kFormatB8G8R8X8, 3, 2, 16);
    ASSERT_EQ(glxproxy::ReadFrame(d, mem.data(), mem.size(), 2, 2, &px), FrameFault::Shown);
    EXPECT_EQ(px, (std::vector<uint32_t>{0x800000, 0x800001, 0x800100, 0x800101}));
    // The last row ends at byte 16 + 12: one byte less is past the allocation.
    EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), 27, 3, 2, &px), FrameFault::PastAllocation);
    EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), 28, 3, 2, &px), FrameFault::Shown);
    EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), mem.size(), 0, 2, &px), FrameFault::EmptyRect);
    // A pitch shorter than the row is no layout.
    EXPECT_EQ(glxproxy::ReadFrame(Linear(glxproxy::kFormatB8G8R8X8, 3, 2, 8), mem.data(), mem.size(), 3, 2, &px),
              FrameFault::Format);
}

TEST(FrameSource, ReadsATiledFrameThroughTheTiledAddresses)
{
    // Two tiles across (pitch 512 = 2 x 64 elements of 4 bytes: neighbours
    // swap on odd tile rows) and three across (no swaps), three tile rows.
    for (uint32_t across : {2u, 3u}) {
        qvemu::tiling::Tiles2D tiles;
        tiles.layout.bitsPerElement = 32;
        tiles.tilesPerRow = across;
        const uint32_t w = 64 * across, h = 192;
        std::vector<uint8_t> mem(3 * across * qvemu::tiling::kTileBytes, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = &mem[qvemu::tiling::TileAddress(tiles, x, y)];
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = uint8_t(x ^ y);
            }
        FrameDescriptor d = Linear(glxproxy::kFormatB8G8R8A8, w, h, across * 256);
        d.tiled = true;
        std::vector<uint32_t> px;
        ASSERT_EQ(glxproxy::ReadFrame(d, mem.data(), mem.size(), w, h, &px), FrameFault::Shown);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(px[y * w + x], (uint32_t(uint8_t(x ^ y)) << 16) | (uint32_t(uint8_t(y)) << 8) | uint8_t(x))
                    << across << ": " << x << "," << y;
        // The last tile row lies past an allocation of two tile rows.
        const size_t twoRows = 2 * across * qvemu::tiling::kTileBytes;
        EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), twoRows, w, h, &px), FrameFault::PastAllocation);
        EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), twoRows, w, 128, &px), FrameFault::Shown);
        // Wider than the tiles across, or less than one tile across.
        EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), mem.size(), w + 1, h, &px), FrameFault::Format);
        d.pitch = 100;
        EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), mem.size(), w, h, &px), FrameFault::Format);
    }
}

// Within +-2 per channel of 0x00RRGGBB.
::testing::AssertionResult Near(uint32_t got, uint32_t want)
{
    for (int shift : {16, 8, 0}) {
        int g = int(got >> shift & 0xFF), w = int(want >> shift & 0xFF);
        if (g - w > 2 || w - g > 2)
            return ::testing::AssertionFailure() << std::hex << got << " is not " << want;
    }
    return ::testing::AssertionSuccess();
}

// BT.601 limited-range samples of four colours and their RGB.
struct Yuv {
    uint8_t y, u, v;
    uint32_t rgb;
};
constexpr Yuv kWhite{235, 128, 128, 0xFFFFFF}, kRed{81, 90, 240, 0xFF0000}, kGreen{145, 54, 34, 0x00FF00},
    kBlue{41, 240, 110, 0x0000FF};

TEST(FrameSource, ShowsTheVideoFormatsThroughTheBt601Matrix)
{
    std::vector<uint32_t> px;
    // AYUV: one element V U Y A per pixel.
    for (const Yuv& c : {kWhite, kRed, kGreen, kBlue}) {
        uint8_t ayuv[4] = {c.v, c.u, c.y, 0xFF};
        ASSERT_EQ(glxproxy::ReadFrame(Linear(glxproxy::kFormatAyuv, 1, 1, 4), ayuv, 4, 1, 1, &px), FrameFault::Shown);
        EXPECT_TRUE(Near(px[0], c.rgb));
    }
    // YUY2 and UYVY: a red pair and a blue pair, three pixels shown (the
    // odd last one takes its pair's chroma).
    {
        const uint8_t yuy2[8] = {kRed.y, kRed.u, kRed.y, kRed.v, kBlue.y, kBlue.u, kBlue.y, kBlue.v};
        const uint8_t uyvy[8] = {kRed.u, kRed.y, kRed.v, kRed.y, kBlue.u, kBlue.y, kBlue.v, kBlue.y};
        for (uint32_t format : {glxproxy::kFormatYuy2, glxproxy::kFormatYuy2Video, glxproxy::kFormatUyvy}) {
            const uint8_t* bytes = format == glxproxy::kFormatUyvy ? uyvy : yuy2;
            ASSERT_EQ(glxproxy::ReadFrame(Linear(format, 4, 1, 8), bytes, 8, 3, 1, &px), FrameFault::Shown) << format;
            EXPECT_TRUE(Near(px[0], kRed.rgb) && Near(px[1], kRed.rgb) && Near(px[2], kBlue.rgb)) << format;
            EXPECT_EQ(glxproxy::ReadFrame(Linear(format, 4, 1, 8), bytes, 7, 4, 1, &px), FrameFault::PastAllocation);
        }
    }
    // NV12 and P010, 4 x 2 linear, pitch 8: luma rows, then one chroma row of
    // two pairs (white on the left, green on the right).
    {
        std::vector<uint8_t> nv12(24, 0), p010(48, 0);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                const Yuv& c = x < 2 ? kWhite : kGreen;
                nv12[y * 8 + x] = c.y;
                p010[y * 16 + x * 2 + 1] = c.y;  // 16-bit samples, value in the top bits
                nv12[16 + x] = x % 2 ? c.v : c.u;
                p010[32 + x * 2 + 1] = x % 2 ? c.v : c.u;
            }
        FrameDescriptor d = Linear(glxproxy::kFormatNv12, 4, 2, 8);
        d.bitsPerElement = 8;
        ASSERT_EQ(glxproxy::ReadFrame(d, nv12.data(), nv12.size(), 4, 2, &px), FrameFault::Shown);
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_TRUE(Near(px[i], i % 4 < 2 ? kWhite.rgb : kGreen.rgb)) << "nv12 " << i;
        // Luma alone is not the frame; nor a rectangle below the luma rows.
        EXPECT_EQ(glxproxy::ReadFrame(d, nv12.data(), 19, 4, 2, &px), FrameFault::PastAllocation);
        EXPECT_EQ(glxproxy::ReadFrame(d, nv12.data(), nv12.size(), 4, 3, &px), FrameFault::Format);
        d = Linear(glxproxy::kFormatP010, 4, 2, 16);
        ASSERT_EQ(glxproxy::ReadFrame(d, p010.data(), p010.size(), 4, 2, &px), FrameFault::Shown);
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_TRUE(Near(px[i], i % 4 < 2 ? kWhite.rgb : kGreen.rgb)) << "p010 " << i;
        d.tiled = true;  // no tiled P010 layout is shown
        EXPECT_EQ(glxproxy::ReadFrame(d, p010.data(), p010.size(), 4, 2, &px), FrameFault::Format);
    }
}

TEST(FrameSource, ReadsTiledVideoFramesThroughTheTiledAddresses)
{
    // Tiled NV12 of 200 x 100 (the chroma rows in the second tile row), two
    // tiles across: red above row 50 and in the left half, blue elsewhere.
    qvemu::tiling::Nv12Tiles t;
    t.tilesPerRow = 2;
    t.alignedHeight = qvemu::tiling::Nv12ChromaRow0(100);
    const uint32_t w = 200, h = 100;
    std::vector<uint8_t> mem(4 * qvemu::tiling::kTileBytes, 0);
    auto colour = [](uint32_t x, uint32_t y) { return x < 100 || y < 50 ? kRed : kBlue; };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            mem[qvemu::tiling::Nv12LumaAddress(t, x, y)] = colour(x, y).y;
    for (uint32_t r = 0; r < h / 2; ++r)
        for (uint32_t j = 0; j < w / 2; ++j) {
            mem[qvemu::tiling::Nv12ChromaAddress(t, j, r, false)] = colour(2 * j, 2 * r).u;
            mem[qvemu::tiling::Nv12ChromaAddress(t, j, r, true)] = colour(2 * j, 2 * r).v;
        }
    FrameDescriptor d = Linear(glxproxy::kFormatNv12, w, h, 256);
    d.bitsPerElement = 8;
    d.tiled = true;
    std::vector<uint32_t> px;
    ASSERT_EQ(glxproxy::ReadFrame(d, mem.data(), mem.size(), w, h, &px), FrameFault::Shown);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_TRUE(Near(px[y * w + x], colour(x, y).rgb)) << x << "," << y;
    // Chroma rows 56-111 of the row space lie in the second tile row.
    EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), 2 * qvemu::tiling::kTileBytes, w, h, &px),
              FrameFault::PastAllocation);
    EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), mem.size(), 257, h, &px), FrameFault::Format);

    // Tiled YUY2: 16-bit elements, 128 x 64 element tiles, one tile across.
    qvemu::tiling::Tiles2D tiles;
    tiles.layout.bitsPerElement = 16;
    tiles.tilesPerRow = 1;
    std::vector<uint8_t> yuy2(2 * qvemu::tiling::kTileBytes, 0);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
            const Yuv& c = (x / 2 + y) % 3 == 0 ? kGreen : kWhite;
            uint8_t* p = &yuy2[qvemu::tiling::TileAddress(tiles, x, y)];
            p[0] = c.y;
            p[1] = x % 2 ? c.v : c.u;
        }
    d = Linear(glxproxy::kFormatYuy2, 128, 128, 256);
    d.bitsPerElement = 16;
    d.tiled = true;
    ASSERT_EQ(glxproxy::ReadFrame(d, yuy2.data(), yuy2.size(), 128, 128, &px), FrameFault::Shown);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            ASSERT_TRUE(Near(px[y * 128 + x], (x / 2 + y) % 3 == 0 ? kGreen.rgb : kWhite.rgb)) << x << "," << y;
}

TEST(FrameSource, MapsOnlyWhatTheMemoryObjectHolds)
{
    glxproxy::MappedFrame m;
    FrameDescriptor d = Linear(glxproxy::kFormatB8G8R8A8, 1, 1, 4);
    d.pid = int(getpid());
    d.fd = 987654;  // no such descriptor
    d.size = 4096;
    EXPECT_EQ(m.Map(d), FrameFault::Unmappable);
    EXPECT_EQ(m.data(), nullptr);
}

}  // namespace
