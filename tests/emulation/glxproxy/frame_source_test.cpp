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
    uint8_t nv12[4] = {};
    EXPECT_EQ(glxproxy::ReadFrame(Linear(120, 1, 1, 4), nv12, 4, 1, 1, &px), FrameFault::Format);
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
    // Two tiles across (pitch 512 = 2 x 64 elements of 4 bytes), two tile rows.
    qvemu::tiling::Tiles2D tiles;
    tiles.layout.bitsPerElement = 32;
    tiles.tilesPerRow = 2;
    const uint32_t w = 128, h = 128;
    std::vector<uint8_t> mem(4 * qvemu::tiling::kTileBytes, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &mem[qvemu::tiling::TileAddress(tiles, x, y)];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(x ^ y);
        }
    FrameDescriptor d = Linear(glxproxy::kFormatB8G8R8A8, w, h, 512);
    d.tiled = true;
    std::vector<uint32_t> px;
    ASSERT_EQ(glxproxy::ReadFrame(d, mem.data(), mem.size(), w, h, &px), FrameFault::Shown);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(px[y * w + x], (uint32_t(uint8_t(x ^ y)) << 16) | (y << 8) | x) << x << "," << y;
    // The second tile row lies past an allocation of one tile row.
    EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), 2 * qvemu::tiling::kTileBytes, w, h, &px),
              FrameFault::PastAllocation);
    EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), 2 * qvemu::tiling::kTileBytes, w, 64, &px), FrameFault::Shown);
    d.pitch = 100;  // less than one tile across
    EXPECT_EQ(glxproxy::ReadFrame(d, mem.data(), mem.size(), w, h, &px), FrameFault::Format);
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
