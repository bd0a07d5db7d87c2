// Where the elements of one plane of a presented frame lie: the byte offset,
// from the allocation's start, of element (x, y), for a linear plane, a plane
// of 16 KB tiles, and the luma and chroma planes of tiled NV12. A tiled plane
// is walked tile by tile: the offsets inside a tile come from a table made
// once from the tiled-address module, each tile's own offset from the module
// once per tile, so a 1080p frame costs a few hundred address computations
// instead of two million, and every read stays inside one 16 KB tile at a
// time. Every tile and every linear row is checked against the allocation's
// size before any of its elements is visited: an offset beyond the
// allocation is never handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tiled_address.h"

namespace glxproxy {

class FramePlane {
public:
    // A linear plane: element x of row y at start + y * pitch + x * elementBytes.
    static FramePlane Linear(uint64_t start, uint64_t pitch, uint32_t elementBytes);
    // A surface of tiles (elements of bitsPerElement bits, tilesPerRow tiles
    // across) from byte `start` of the allocation; the offsets handed out are
    // those of byte `within` of each element (a sample inside a pair).
    static FramePlane Tiles(const qvemu::tiling::Tiles2D& tiles, uint64_t start = 0, uint32_t within = 0);
    // Tiled NV12: the luma bytes, or the U (or V) bytes of the chroma pairs
    // (element j of chroma row r is pair j).
    static FramePlane Nv12Luma(const qvemu::tiling::Nv12Tiles& tiles);
    static FramePlane Nv12Chroma(const qvemu::tiling::Nv12Tiles& tiles, bool v);

    // False when the layout has no tile size.
    bool valid() const { return valid_; }

    // Calls visit(x, y, offset) once for every element of the columns x
    // 0 .. columns-1 and rows 0 .. rows-1, in no particular order. False when
    // an element, or the tile that holds it, lies beyond `size` bytes: the
    // walk then stops before that row or tile, and has visited only elements
    // inside the allocation.
    template <typename Visit>
    bool Each(uint32_t columns, uint32_t rows, uint64_t size, Visit visit) const;

private:
    enum class Kind { Linear, Tiles, Nv12Luma, Nv12Chroma };
    uint64_t Address(uint32_t x, uint32_t y) const;  // through the tiled-address module
    bool MakeTable();
    // The offset of the tile holding (x, y), which lies in table row
    // `tableRow`; false when that tile lies beyond `size`.
    bool TileAt(uint32_t x, uint32_t y, uint32_t tableRow, uint64_t size, uint64_t* tile) const;
    uint32_t TableRow(uint32_t y) const;

    Kind kind_ = Kind::Linear;
    bool valid_ = true;
    uint64_t start_ = 0, pitch_ = 0;
    uint32_t elementBytes_ = 1;
    uint32_t within_ = 0;
    qvemu::tiling::Tiles2D tiles_;
    qvemu::tiling::Nv12Tiles nv12_;
    bool v_ = false;
    // Elements of a tile across and rows of a tile down; the table holds the
    // offset inside its tile of element (x, y) at [y * tileWidth_ + x].
    uint32_t tileWidth_ = 0, tileHeight_ = 0;
    std::vector<uint16_t> table_;
};

template <typename Visit>
bool FramePlane::Each(uint32_t columns, uint32_t rows, uint64_t size, Visit visit) const
{
    if (!valid_)
        return false;
    if (columns == 0)
        return true;
    if (kind_ == Kind::Linear) {
        for (uint32_t y = 0; y < rows; ++y) {
            uint64_t first = start_ + uint64_t{y} * pitch_;
            if (first > size || uint64_t{columns} * elementBytes_ > size - first)
                return false;
            for (uint32_t x = 0; x < columns; ++x)
                visit(x, y, first + uint64_t{x} * elementBytes_);
        }
        return true;
    }
    for (uint32_t y0 = 0; y0 < rows;) {
        // The rows up to the end of this tile row share their tiles.
        uint32_t first = TableRow(y0);
        uint32_t end = rows - y0 > tileHeight_ - first ? y0 + (tileHeight_ - first) : rows;
        for (uint32_t x0 = 0; x0 < columns; x0 += tileWidth_) {
            uint64_t tile = 0;
            if (!TileAt(x0, y0, first, size, &tile))
                return false;
            uint32_t n = columns - x0 < tileWidth_ ? columns - x0 : tileWidth_;
            for (uint32_t y = y0; y < end; ++y) {
                const uint16_t* inTile = &table_[size_t{first + (y - y0)} * tileWidth_];
                for (uint32_t i = 0; i < n; ++i)
                    visit(x0 + i, y, tile + inTile[i] + within_);
            }
        }
        y0 = end;
    }
    return true;
}

}  // namespace glxproxy
