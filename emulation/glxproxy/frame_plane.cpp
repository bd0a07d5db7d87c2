#include "frame_plane.h"

namespace glxproxy {
namespace {

namespace tiling = qvemu::tiling;

// NV12 tiles: 128 bytes by 128 rows; 64 chroma pairs (U and V bytes apart)
// share a tile's 128 columns.
constexpr uint32_t kNv12TileSide = 128;
constexpr uint32_t kNv12PairsPerTile = 64;

}  // namespace

FramePlane FramePlane::Linear(uint64_t start, uint64_t pitch, uint32_t elementBytes)
{
    FramePlane p;
    p.kind_ = Kind::Linear;
    p.start_ = start;
    p.pitch_ = pitch;
    p.elementBytes_ = elementBytes;
    return p;
}

FramePlane FramePlane::Tiles(const tiling::Tiles2D& tiles, uint64_t start, uint32_t within)
{
    FramePlane p;
    p.kind_ = Kind::Tiles;
    p.tiles_ = tiles;
    p.start_ = start;
    tiling::TileSize size;
    p.valid_ = tiles.tilesPerRow > 0 && tiling::TileSizeFor(tiles.layout.bitsPerElement, tiles.layout.msaaMode, &size);
    if (p.valid_) {
        p.elementBytes_ = (tiles.layout.bitsPerElement + 7) / 8;
        p.tileWidth_ = size.width;
        p.tileHeight_ = size.height;
        p.valid_ = within < p.elementBytes_ && p.MakeTable();
        p.within_ = within;
    }
    return p;
}

FramePlane FramePlane::Nv12Luma(const tiling::Nv12Tiles& tiles)
{
    FramePlane p;
    p.kind_ = Kind::Nv12Luma;
    p.nv12_ = tiles;
    p.tileWidth_ = kNv12TileSide;
    p.tileHeight_ = kNv12TileSide;
    p.valid_ = tiles.tilesPerRow > 0 && p.MakeTable();
    return p;
}

FramePlane FramePlane::Nv12Chroma(const tiling::Nv12Tiles& tiles, bool v)
{
    FramePlane p;
    p.kind_ = Kind::Nv12Chroma;
    p.nv12_ = tiles;
    p.v_ = v;
    p.tileWidth_ = kNv12PairsPerTile;
    p.tileHeight_ = kNv12TileSide;
    p.valid_ = tiles.tilesPerRow > 0 && p.MakeTable();
    return p;
}

uint64_t FramePlane::Address(uint32_t x, uint32_t y) const
{
    switch (kind_) {
    case Kind::Tiles: return start_ + tiling::TileAddress(tiles_, x, y);
    case Kind::Nv12Luma: return tiling::Nv12LumaAddress(nv12_, x, y);
    case Kind::Nv12Chroma: return tiling::Nv12ChromaAddress(nv12_, x, y, v_);
    case Kind::Linear: break;
    }
    return start_ + uint64_t{y} * pitch_ + uint64_t{x} * elementBytes_;
}

// The offsets inside the first tile of a surface one tile wide: tile 0 of
// tile row 0, where no neighbour swap applies. Chroma rows start at row 0
// of the row space here; Each() looks the table up by row-space row.
bool FramePlane::MakeTable()
{
    FramePlane probe = *this;
    probe.start_ = 0;
    probe.tiles_.tilesPerRow = 1;
    probe.nv12_.tilesPerRow = 1;
    probe.nv12_.alignedHeight = 0;
    table_.resize(size_t{tileWidth_} * tileHeight_);
    for (uint32_t y = 0; y < tileHeight_; ++y)
        for (uint32_t x = 0; x < tileWidth_; ++x) {
            uint64_t a = probe.Address(x, y);
            if (a + elementBytes_ > tiling::kTileBytes)
                return false;
            table_[size_t{y} * tileWidth_ + x] = static_cast<uint16_t>(a);
        }
    return true;
}

uint32_t FramePlane::TableRow(uint32_t y) const
{
    // Chroma rows follow the aligned luma rows in the tiles' row space.
    uint64_t row = kind_ == Kind::Nv12Chroma ? uint64_t{nv12_.alignedHeight} + y : y;
    return static_cast<uint32_t>(row % tileHeight_);
}

bool FramePlane::TileAt(uint32_t x, uint32_t y, uint32_t tableRow, uint64_t size, uint64_t* tile) const
{
    // The tile's own offset: the element's address less its place inside
    // the tile.
    uint64_t address = Address(x, y);
    uint16_t inTile = table_[size_t{tableRow} * tileWidth_ + x % tileWidth_];
    if (address < inTile)
        return false;
    *tile = address - inTile;
    return *tile <= size && size - *tile >= qvemu::tiling::kTileBytes;
}

}  // namespace glxproxy
