// Tiled addressing of the emulated GPU's memory: where an element (x, y) of
// a tiled surface lies, for the engines the stand-in carries out (the copy
// engine, and any later engine model that reads or writes tiled surfaces).
//
// A tile is 16 KB; its width and height in elements come from the tile-size
// table by element size and MSAA mode. Inside a tile the elements follow an
// interleave of the low bits of x and y, x first; tiles follow each other
// row by row, and when a row holds an even number of tiles, neighbouring
// tiles swap on odd tile rows. A mip smaller than a tile keeps the interleave
// of its shorter side and stacks the rest of the longer side above it.
//
// Everything here is pure arithmetic on 64-bit values: no input makes it
// read or write memory, and no input overflows.
#pragma once

#include <cstdint>

namespace qvemu {
namespace tiling {

constexpr uint64_t kTileBytes = 16384;
constexpr uint32_t kTileBytesLog2 = 14;

// Tile width and height in elements.
struct TileSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The tile-size table: 8 bits per element 128 x 128, 16: 128 x 64, 32: 64 x 64,
// 64: 64 x 32, 128: 32 x 32, 256: 32 x 16; each MSAA mode step moves to the
// next larger element size. Other element sizes round up to a power of two
// (below 8 bits: 8). False when the table has no row (beyond 256 bits after
// the MSAA steps, or 0 bits).
bool TileSizeFor(uint32_t bitsPerElement, uint32_t msaaMode, TileSize* size);

// log2(bytes per element) for element sizes rounded up to a power of two,
// 0 below 8 bits (8 -> 0, 16 -> 1, 32 -> 2, 64 -> 3, 128 -> 4, 24 -> 2).
uint32_t ElementSizeLog2(uint32_t bitsPerElement);

// The element pattern: bit 2i is bit i of x, bit 2i + 1 bit i of y, for the
// low seven bits of each (14 bits).
uint32_t ElementPattern(uint32_t x, uint32_t y);

// What the address of an element depends on, besides its coordinates.
struct Layout {
    uint32_t bitsPerElement = 32;
    uint32_t msaaMode = 0;
    uint32_t packingMode = 0;   // 0: plain; nonzero: three quarters of each 128-byte half used
    bool buffer = false;        // a buffer resource: packing modes 0 and 3 keep the pattern as is
};

// A surface of whole tiles.
struct Tiles2D {
    Layout layout;
    uint32_t tilesPerRow = 1;
};

// A mip smaller than a tile, by the log2 of its width and height (0-15; the
// shorter side's value counts as 15 at most).
constexpr uint32_t kMaxMipLog2 = 15;
struct SmallMip {
    Layout layout;
    uint32_t log2Width = 0;
    uint32_t log2Height = 0;
};

// Byte offset of element (x, y), sample s, from the start of the surface;
// 0 when the layout has no tile size (TileSizeFor).
uint64_t TileAddress(const Tiles2D& surface, uint32_t x, uint32_t y, uint32_t sample = 0);
uint64_t SmallMipAddress(const SmallMip& mip, uint32_t x, uint32_t y, uint32_t sample = 0);

// One past the highest byte that any element of the rectangle (x, y, width,
// height; width and height at least 1) can reach, single-sampled: whole
// tiles for a surface of tiles, whole 256-byte blocks for a small mip. A
// surface that holds that many bytes from its start holds every element of
// the rectangle. 0 for an empty rectangle or a layout without tile size.
uint64_t TilesExtent(const Tiles2D& surface, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
uint64_t SmallMipExtent(const SmallMip& mip, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// The tiled NV12 layout of the video engines: 8-bit luma and chroma rows
// lie in one row space of 128 x 128-byte tiles, tilesPerRow tiles across,
// tiles row by row without swaps. The luma plane takes the first whole tile
// rows; the chroma plane has tile rows of its own after them: chroma row r is
// row alignedHeight + r, where alignedHeight is the luma height rounded up to
// whole tile rows (Nv12ChromaRow0), so no tile holds both luma and chroma. A
// luma byte lies at the element pattern of (x & 127, row & 127) in its tile;
// a chroma byte at the same pattern with bits 7 and 8 exchanged (x4 at bit 7,
// y3 at bit 8). The U and V of chroma pair j lie apart in their row: U at
// column (2j rounded down to 16) + (j & 7), V eight columns further.
struct Nv12Tiles {
    uint32_t tilesPerRow = 1;
    uint32_t alignedHeight = 0;  // row of chroma row 0: Nv12ChromaRow0(luma height)
};
// The row of chroma row 0 for a luma height: the height rounded up to 128.
constexpr uint32_t Nv12ChromaRow0(uint32_t lumaHeight)
{
    return static_cast<uint32_t>((uint64_t{lumaHeight} + 127) & ~uint64_t{127});
}
uint64_t Nv12LumaAddress(const Nv12Tiles& surface, uint32_t x, uint32_t y);
uint64_t Nv12ChromaAddress(const Nv12Tiles& surface, uint32_t pair, uint32_t row, bool v);
// One past the highest byte of the tile that holds column x of row-space row
// `row` (luma rows from 0, chroma rows from alignedHeight): tiles follow each
// other row-major, so that tile is the highest any byte up to there reaches.
uint64_t Nv12TileExtent(const Nv12Tiles& surface, uint32_t column, uint64_t row);

}  // namespace tiling
}  // namespace qvemu
