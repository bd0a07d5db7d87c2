// The stand-in's tiled addressing: the tile-size table, the 2D tile address
// (pattern, bit exchange at 32 bits, swapped neighbours on odd tile rows),
// the small-mip form, and the extents that bound a rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tiled_address.h"

namespace {

using namespace qvemu::tiling;

TEST(TiledAddressTest, TileSizeTableByElementSizeAndMsaaMode) {
    struct {
        uint32_t bits, msaa, width, height;
    } rows[] = {
        {8, 0, 128, 128}, {16, 0, 128, 64}, {32, 0, 64, 64}, {64, 0, 64, 32}, {128, 0, 32, 32},
        {256, 0, 32, 16}, {4, 0, 128, 128}, {24, 0, 64, 64}, {32, 2, 32, 32}, {8, 5, 32, 16},
    };
    for (const auto& r : rows) {
        TileSize t;
        ASSERT_TRUE(TileSizeFor(r.bits, r.msaa, &t)) << r.bits << " bits, mode " << r.msaa;
        EXPECT_EQ(t.width, r.width) << r.bits << " bits, mode " << r.msaa;
        EXPECT_EQ(t.height, r.height) << r.bits << " bits, mode " << r.msaa;
    }
    TileSize t;
    EXPECT_FALSE(TileSizeFor(0, 0, &t));
    EXPECT_FALSE(TileSizeFor(512, 0, &t));
    EXPECT_FALSE(TileSizeFor(128, 2, &t));
    EXPECT_FALSE(TileSizeFor(32, 0xFFFFFFFFu, &t));
}

TEST(TiledAddressTest, ElementsOfATileAt32BitsFollowThePatternWithBits3And4Exchanged) {
    Tiles2D s;
    s.layout.bitsPerElement = 32;
    s.tilesPerRow = 1;
    struct {
        uint32_t x, y;
        uint64_t at;
    } cases[] = {{1, 0, 4}, {0, 1, 8}, {2, 0, 16}, {4, 0, 32}, {0, 2, 64}, {63, 63, 16380}, {0, 64, 16384}};
    for (const auto& c : cases)
        EXPECT_EQ(TileAddress(s, c.x, c.y), c.at) << "(" << c.x << "," << c.y << ")";
    // Other element sizes keep the pattern as it is.
    s.layout.bitsPerElement = 16;
    EXPECT_EQ(TileAddress(s, 4, 0), 32u);
    EXPECT_EQ(TileAddress(s, 0, 2), 16u);
    // A buffer with packing mode 0 keeps it at 32 bits too.
    s.layout.bitsPerElement = 32;
    s.layout.buffer = true;
    EXPECT_EQ(TileAddress(s, 4, 0), 64u);
}

TEST(TiledAddressTest, NeighbouringTilesSwapOnOddTileRowsOnlyWithAnEvenTileCount) {
    Tiles2D s;
    s.layout.bitsPerElement = 32;
    s.tilesPerRow = 2;
    EXPECT_EQ(TileAddress(s, 0, 64), 3 * kTileBytes);
    EXPECT_EQ(TileAddress(s, 64, 64), 2 * kTileBytes);
    EXPECT_EQ(TileAddress(s, 64, 0), 1 * kTileBytes);
    s.tilesPerRow = 3;
    EXPECT_EQ(TileAddress(s, 0, 64), 3 * kTileBytes);
    EXPECT_EQ(TileAddress(s, 64, 64), 4 * kTileBytes);
}

TEST(TiledAddressTest, SmallMipStacksTheLongerSideAboveTheShorterSidesPattern) {
    // 4 x 2 at 32 bits: s = 1, x is the longer side.
    SmallMip wide;
    wide.layout.bitsPerElement = 32;
    wide.log2Width = 2;
    wide.log2Height = 1;
    EXPECT_EQ(SmallMipAddress(wide, 1, 0), 4u);
    EXPECT_EQ(SmallMipAddress(wide, 0, 1), 8u);
    EXPECT_EQ(SmallMipAddress(wide, 2, 0), 16u);
    EXPECT_EQ(SmallMipAddress(wide, 3, 1), 28u);
    // 2 x 8 at 8 bits: s = 1, y is the longer side.
    SmallMip tall;
    tall.layout.bitsPerElement = 8;
    tall.log2Width = 1;
    tall.log2Height = 3;
    EXPECT_EQ(SmallMipAddress(tall, 1, 1), 3u);
    EXPECT_EQ(SmallMipAddress(tall, 0, 2), 4u);
    EXPECT_EQ(SmallMipAddress(tall, 1, 7), 15u);
    // Equal sides: the whole pattern.
    SmallMip square;
    square.layout.bitsPerElement = 8;
    square.log2Width = square.log2Height = 3;
    EXPECT_EQ(SmallMipAddress(square, 7, 7), 63u);
}

// One past the last byte of any element of the rectangle, element by element.
template <typename Address>
uint64_t End(Address address, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t bytes) {
    uint64_t end = 0;
    for (uint32_t j = 0; j < h; ++j)
        for (uint32_t i = 0; i < w; ++i)
            end = std::max(end, address(x + i, y + j) + bytes);
    return end;
}

// The extent bounds every element of a rectangle: tightly to the tile for a
// surface of tiles, and within the mip's own bytes for a rectangle inside a
// small mip.
TEST(TiledAddressTest, ExtentsBoundEveryElementOfRandomRectangles) {
    std::mt19937 rng(7);
    const uint32_t sizes[] = {8, 16, 32, 64, 128};
    for (int round = 0; round < 300; ++round) {
        uint32_t bits = sizes[rng() % 5];
        uint32_t bytes = bits / 8;
        uint32_t x = rng() % 200, y = rng() % 200, w = 1 + rng() % 150, h = 1 + rng() % 150;
        Tiles2D t;
        t.layout.bitsPerElement = bits;
        t.tilesPerRow = 1 + rng() % 4;
        uint64_t end = End([&](uint32_t i, uint32_t j) { return TileAddress(t, i, j); }, x, y, w, h, bytes);
        uint64_t extent = TilesExtent(t, x, y, w, h);
        EXPECT_LE(end, extent) << "tiles " << t.tilesPerRow << " rect " << x << "," << y << " " << w << "x" << h;
        EXPECT_GT(end + kTileBytes, extent) << "tiles " << t.tilesPerRow << " rect " << x << "," << y << " " << w
                                            << "x" << h;

        SmallMip m;
        m.layout.bitsPerElement = bits;
        m.log2Width = rng() % 7;
        m.log2Height = rng() % 7;
        uint32_t mw = 1u << m.log2Width, mh = 1u << m.log2Height;
        x = rng() % mw, y = rng() % mh, w = 1 + rng() % (mw - x), h = 1 + rng() % (mh - y);
        end = End([&](uint32_t i, uint32_t j) { return SmallMipAddress(m, i, j); }, x, y, w, h, bytes);
        extent = SmallMipExtent(m, x, y, w, h);
        uint64_t whole = (uint64_t{mw} * mh * bytes + 255) & ~uint64_t{255};
        EXPECT_LE(end, extent) << "mip " << mw << "x" << mh << " rect " << x << "," << y << " " << w << "x" << h;
        EXPECT_LE(extent, whole) << "mip " << mw << "x" << mh << " rect " << x << "," << y << " " << w << "x" << h;
    }
    Tiles2D t;
    EXPECT_EQ(TilesExtent(t, 0, 0, 0, 5), 0u);
    // The largest rectangle a blit command can name stays in 64 bits.
    t.tilesPerRow = 1023;
    EXPECT_EQ(TilesExtent(t, 65535, 65535, 65535, 65535), (2047ull + 1023ull * 2047 + 1) * kTileBytes);
}

// The video engines' tiled NV12 layout: luma bytes at the element pattern in
// 128 x 128-byte tiles, chroma rows after the aligned luma height with bits
// 7 and 8 of the pattern exchanged, U and V of a pair eight columns apart.
TEST(TiledAddressTest, Nv12LumaAndChromaRowsShareOneRowSpaceOfTiles) {
    Nv12Tiles t;
    t.tilesPerRow = 1;
    EXPECT_EQ(Nv12LumaAddress(t, 1, 0), 1u);
    EXPECT_EQ(Nv12LumaAddress(t, 0, 1), 2u);
    EXPECT_EQ(Nv12LumaAddress(t, 8, 0), 64u);
    EXPECT_EQ(Nv12LumaAddress(t, 0, 8), 128u);
    EXPECT_EQ(Nv12LumaAddress(t, 16, 0), 256u);
    // Chroma pattern: (column 0, row 8) at 256, column 16 (pair 8's U) at 128.
    EXPECT_EQ(Nv12ChromaAddress(t, 0, 8, false), 256u);
    EXPECT_EQ(Nv12ChromaAddress(t, 8, 0, false), 128u);
    // Pair j: U at column (2j rounded down to 16) + (j & 7), V eight further.
    EXPECT_EQ(Nv12ChromaAddress(t, 3, 0, false), Nv12LumaAddress(t, 3, 0));
    EXPECT_EQ(Nv12ChromaAddress(t, 3, 0, true), Nv12LumaAddress(t, 11, 0));
    // Tiles follow row by row without swaps, also with an even count.
    t.tilesPerRow = 2;
    EXPECT_EQ(Nv12LumaAddress(t, 128, 0), kTileBytes);
    EXPECT_EQ(Nv12LumaAddress(t, 0, 128), 2 * kTileBytes);
    // 1920 x 1080: 15 tiles across; the luma plane takes tile rows 0-8
    // (1152 rows), the chroma plane starts at tile row 9 and its 540 rows end
    // in tile row 13: no tile holds luma and chroma.
    EXPECT_EQ(Nv12ChromaRow0(1080), 1152u);
    EXPECT_EQ(Nv12ChromaRow0(1152), 1152u);
    EXPECT_EQ(Nv12ChromaRow0(0), 0u);
    t.tilesPerRow = 15;
    t.alignedHeight = Nv12ChromaRow0(1080);
    EXPECT_EQ(Nv12ChromaAddress(t, 0, 0, false), 9 * 15 * kTileBytes);
    EXPECT_EQ(Nv12TileExtent(t, 1919, 1152 + 539), 15 * 14 * kTileBytes);
}

// Every luma byte and every chroma byte of a 256 x 120 and a 1920 x 1080
// surface has an address of its own, inside the tile rows the layout gives
// (luma tile rows, then chroma tile rows).
TEST(TiledAddressTest, Nv12PlanesNeverShareAByte) {
    struct Case {
        uint32_t width, height;
    } cases[] = {{256, 120}, {1920, 1080}};
    for (const Case& c : cases) {
        Nv12Tiles t;
        t.tilesPerRow = (c.width + 127) / 128;
        t.alignedHeight = Nv12ChromaRow0(c.height);
        const uint64_t tileRows = (c.height + 127) / 128 + (c.height / 2 + 127) / 128;
        const uint64_t bytes = tileRows * t.tilesPerRow * kTileBytes;
        std::vector<uint8_t> seen(bytes, 0);
        uint64_t clashes = 0, outside = 0;
        auto mark = [&](uint64_t a) {
            if (a >= bytes) {
                ++outside;
                return;
            }
            clashes += seen[a]++ != 0;
        };
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) mark(Nv12LumaAddress(t, x, y));
        for (uint32_t r = 0; r < c.height / 2; ++r)
            for (uint32_t j = 0; j < c.width / 2; ++j) {
                mark(Nv12ChromaAddress(t, j, r, false));
                mark(Nv12ChromaAddress(t, j, r, true));
            }
        EXPECT_EQ(0u, clashes) << c.width << "x" << c.height;
        EXPECT_EQ(0u, outside) << c.width << "x" << c.height;
    }
}

}  // namespace
