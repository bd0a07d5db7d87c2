#include "tiled_address.h"

namespace qvemu {
namespace tiling {
namespace {

// Rows of the tile-size table, by log2(bytes per element) plus the MSAA mode.
constexpr uint32_t kWidths[] = {128, 128, 64, 64, 32, 32};
constexpr uint32_t kHeights[] = {128, 64, 64, 32, 32, 16};
constexpr uint32_t kRows = sizeof kWidths / sizeof kWidths[0];

uint32_t Log2(uint32_t v) {
    uint32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Bit i of v moved to bit 2i + shift, for the low seven bits.
uint32_t Spread(uint32_t v, uint32_t shift) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < 7; ++i)
        out |= ((v >> i) & 1u) << (2 * i + shift);
    return out;
}

// Shifts that are safe for any input: a shift beyond 63 bits gives 0.
uint64_t ShiftLeft(uint64_t v, uint64_t n) { return n >= 64 ? 0 : v << n; }
uint64_t ShiftRight(uint64_t v, uint64_t n) { return n >= 64 ? 0 : v >> n; }

// The part of the address inside a 256-byte block, added to the high part
// (whose low 8 bits are dropped): the samples of one element sit in
// consecutive 32-byte units; a packed layout uses three quarters of each
// 128-byte half.
uint64_t Compose(const Layout& l, uint64_t high, uint64_t pattern, uint32_t sample) {
    uint32_t e = ElementSizeLog2(l.bitsPerElement);
    uint32_t m = l.msaaMode;
    bool keepPattern = l.buffer && (l.packingMode == 0 || l.packingMode == 3);
    if (!keepPattern && e == 2 && m == 0) {
        uint64_t b3 = (pattern >> 3) & 1, b4 = (pattern >> 4) & 1;
        pattern = (pattern & ~uint64_t{0x18}) | (b3 << 4) | (b4 << 3);
    }
    uint64_t v = pattern << e;
    uint64_t in = (v & 31) | ShiftLeft(ShiftLeft((v >> 5) & 7, m) | (sample & 7), 5);
    uint64_t base = high & ~uint64_t{0xFF};
    if (l.packingMode == 0)
        return base + (in & 255);
    return base + (in & 128) + ((in & 127) * 3) / 4;
}

// The small mip's pattern: the interleave of its shorter side, the rest of
// the longer side above it.
uint32_t ShorterLog2(const SmallMip& mip) {
    uint32_t s = mip.log2Width <= mip.log2Height ? mip.log2Width : mip.log2Height;
    return s < kMaxMipLog2 ? s : kMaxMipLog2;
}

uint64_t SmallPattern(const SmallMip& mip, uint32_t x, uint32_t y) {
    bool widthSmaller = mip.log2Width <= mip.log2Height;
    uint32_t s = ShorterLog2(mip);
    uint64_t longer = widthSmaller ? y : x;
    uint64_t low = ElementPattern(x, y) & (ShiftLeft(1, 2 * s) - 1);
    return low | ShiftLeft(ShiftRight(longer, s), 2 * s);
}

}  // namespace

uint32_t ElementSizeLog2(uint32_t bitsPerElement) {
    if (bitsPerElement <= 8)
        return 0;
    uint32_t l = Log2(bitsPerElement);
    if ((1u << l) != bitsPerElement)
        ++l;
    return l - 3;
}

bool TileSizeFor(uint32_t bitsPerElement, uint32_t msaaMode, TileSize* size) {
    if (bitsPerElement == 0)
        return false;
    uint64_t row = uint64_t{ElementSizeLog2(bitsPerElement)} + msaaMode;
    if (row >= kRows)
        return false;
    size->width = kWidths[row];
    size->height = kHeights[row];
    return true;
}

uint32_t ElementPattern(uint32_t x, uint32_t y) { return Spread(x, 0) | Spread(y, 1); }

uint64_t TileAddress(const Tiles2D& surface, uint32_t x, uint32_t y, uint32_t sample) {
    TileSize t;
    if (!TileSizeFor(surface.layout.bitsPerElement, surface.layout.msaaMode, &t))
        return 0;
    const Layout& l = surface.layout;
    uint32_t e = ElementSizeLog2(l.bitsPerElement);
    uint64_t pattern = ElementPattern(x, y);
    uint64_t tileRow = y >> Log2(t.height);
    uint64_t tile = (x >> Log2(t.width)) + uint64_t{surface.tilesPerRow} * tileRow;
    uint64_t high = (tile << kTileBytesLog2) | (ShiftLeft(pattern, uint64_t{l.msaaMode} + e) & (kTileBytes - 1));
    if (surface.tilesPerRow % 2 == 0 && (tileRow & 1))
        high ^= kTileBytes;
    return Compose(l, high, pattern, sample);
}

uint64_t SmallMipAddress(const SmallMip& mip, uint32_t x, uint32_t y, uint32_t sample) {
    TileSize t;
    if (!TileSizeFor(mip.layout.bitsPerElement, mip.layout.msaaMode, &t))
        return 0;
    uint32_t e = ElementSizeLog2(mip.layout.bitsPerElement);
    uint64_t pattern = SmallPattern(mip, x, y);
    return Compose(mip.layout, ShiftLeft(pattern, uint64_t{mip.layout.msaaMode} + e), pattern, sample);
}

uint64_t TilesExtent(const Tiles2D& surface, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    TileSize t;
    if (!TileSizeFor(surface.layout.bitsPerElement, surface.layout.msaaMode, &t) || width == 0 || height == 0)
        return 0;
    uint64_t tx0 = x >> Log2(t.width);
    uint64_t tx1 = (uint64_t{x} + width - 1) >> Log2(t.width);
    uint64_t ty1 = (uint64_t{y} + height - 1) >> Log2(t.height);
    // The highest tile lies in the last tile row; there a swap of
    // neighbours may reach one tile further, or (a single odd column) one
    // tile less far.
    uint64_t last = tx1 + uint64_t{surface.tilesPerRow} * ty1;
    if (surface.tilesPerRow % 2 == 0 && (ty1 & 1)) {
        if ((last & 1) == 0)
            ++last;
        else if (tx1 == tx0)
            --last;
    }
    return (last + 1) << kTileBytesLog2;
}

uint64_t SmallMipExtent(const SmallMip& mip, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    TileSize t;
    if (!TileSizeFor(mip.layout.bitsPerElement, mip.layout.msaaMode, &t) || width == 0 || height == 0)
        return 0;
    bool widthSmaller = mip.log2Width <= mip.log2Height;
    uint32_t s = ShorterLog2(mip);
    uint64_t longest = widthSmaller ? uint64_t{y} + height - 1 : uint64_t{x} + width - 1;
    uint64_t patterns = ShiftLeft(ShiftRight(longest, s) + 1, 2 * s);
    uint64_t bytes = ShiftLeft(patterns, uint64_t{mip.layout.msaaMode} + ElementSizeLog2(mip.layout.bitsPerElement));
    return (bytes + 255) & ~uint64_t{255};
}

namespace {

constexpr uint32_t kNv12TileLog2 = 7;  // 128 bytes by 128 rows

uint64_t Nv12Tile(const Nv12Tiles& t, uint64_t column, uint64_t row) {
    return (row >> kNv12TileLog2) * t.tilesPerRow + (column >> kNv12TileLog2);
}

}  // namespace

uint64_t Nv12LumaAddress(const Nv12Tiles& t, uint32_t x, uint32_t y) {
    return (Nv12Tile(t, x, y) << kTileBytesLog2) + ElementPattern(x & 127, y & 127);
}

uint64_t Nv12ChromaAddress(const Nv12Tiles& t, uint32_t pair, uint32_t row, bool v) {
    uint64_t column = ((uint64_t{pair} * 2) & ~uint64_t{15}) + (pair & 7) + (v ? 8 : 0);
    uint64_t r = uint64_t{t.alignedHeight} + row;
    uint32_t p = ElementPattern(static_cast<uint32_t>(column & 127), static_cast<uint32_t>(r & 127));
    uint32_t b7 = (p >> 7) & 1, b8 = (p >> 8) & 1;
    p = (p & ~0x180u) | (b7 << 8) | (b8 << 7);
    return (Nv12Tile(t, column, r) << kTileBytesLog2) + p;
}

uint64_t Nv12TileExtent(const Nv12Tiles& t, uint32_t column, uint64_t row) {
    return (Nv12Tile(t, column, row) + 1) << kTileBytesLog2;
}

}  // namespace tiling
}  // namespace qvemu
