#include "vpp_surface.h"

namespace qvemu {
namespace vpp {
namespace {

// Tiled surfaces of 16-bit and 32-bit elements: 128 x 64 and 64 x 64
// element tiles, so a tile row of the pitch holds pitch / 256 tiles.
constexpr uint32_t kTileRowBytes = 256;
constexpr uint32_t kNv12TileBytes = 128;
// Rows of one tile of 16-bit elements (128 x 64).
constexpr uint64_t kP010LumaTileRows = 64;

VppReason Missing(bool source) {
    return source ? VppReason::NoSourceAllocation : VppReason::NoDestinationAllocation;
}
VppReason PastEnd(bool source) { return source ? VppReason::SourceExtent : VppReason::DestinationExtent; }

}  // namespace

const Region* Memory::Find(uint32_t address) const {
    for (const Region& r : regions)
        if (address >= r.address && address - uint64_t{r.address} < r.size)
            return &r;
    return nullptr;
}

VppReason Placed::Place(const Memory& memory, const SurfaceFields& f, uint32_t x, uint32_t y, uint32_t w,
                        uint32_t h, bool source, uint32_t elementBytes) {
    region_ = memory.Find(f.address);
    if (!region_)
        return Missing(source);
    offset_ = f.address - region_->address;
    pitch_ = f.pitch;
    bytes_ = elementBytes ? elementBytes : ElementBytes(f.pix);
    planar_ = Planar::None;
    if (elementBytes == 0)
        planar_ = f.pix == Pix::Nv12 ? Planar::Nv12 : f.pix == Pix::P010 ? Planar::P010
                                                    : f.pix == Pix::Yv12 ? Planar::Yv12 : Planar::None;
    linear_ = !f.tiled || elementBytes != 0;
    if (w == 0 || h == 0 || pitch_ == 0 || bytes_ == 0)
        return VppReason::Geometry;
    if (!linear_ && planar_ == Planar::Yv12)
        return VppReason::Format;  // YV12 is read linear only
    if (elementBytes == 0 && (f.pix == Pix::Yuy2 || f.pix == Pix::Uyvy)) {
        // A packed 4:2:2 pixel's chroma lies in its pair: whole pairs count.
        uint32_t first = x & ~1u;
        w = ((x + w - 1) | 1u) - first + 1;
        x = first;
    }
    return Extent(f, x, y, w, h, source);
}

// The chroma rows of a linear 4:2:0 surface: after the luma rows, or where
// the registers say (NV12 interleaved bytes, P010 interleaved 16-bit
// samples, YV12 a V plane and then a U plane of half the pitch).
VppReason Placed::LinearChroma(const SurfaceFields& f, uint64_t lastPair, uint64_t lastRow, bool source) {
    uint64_t chroma;
    if (f.explicitChroma) {
        if (f.chromaAddress < region_->address)
            return PastEnd(source);
        chroma = f.chromaAddress - region_->address;
    } else {
        chroma = offset_ + uint64_t{f.height} * pitch_;
    }
    chromaOffset_ = chroma;
    if (chroma > region_->size)
        return PastEnd(source);
    uint64_t room = region_->size - chroma;
    if (planar_ == Planar::Yv12) {
        uint64_t half = pitch_ / 2;
        uint64_t planeRows = (uint64_t{f.height} + 1) / 2;
        chroma2Offset_ = chroma + planeRows * half;
        if (lastPair >= half)
            return VppReason::Geometry;
        return planeRows * half + lastRow * half + lastPair + 1 > room ? PastEnd(source) : VppReason::None;
    }
    uint64_t pairBytes = planar_ == Planar::P010 ? 4 : 2;
    return lastRow * pitch_ + (lastPair + 1) * pairBytes > room ? PastEnd(source) : VppReason::None;
}

VppReason Placed::Extent(const SurfaceFields& f, uint32_t x, uint32_t y, uint32_t w, uint32_t h, bool source) {
    uint64_t lastX = uint64_t{x} + w - 1, lastY = uint64_t{y} + h - 1;
    uint64_t room = region_->size - offset_;
    uint64_t lastPair = lastX >> 1, lastChromaRow = lastY >> 1;
    if (linear_) {
        uint64_t rowBytes = (lastX + 1) * bytes_;
        if (rowBytes > pitch_)
            return VppReason::Geometry;  // a pitch below one row
        if (lastY * pitch_ + rowBytes > room)
            return PastEnd(source);
        if (planar_ == Planar::None)
            return VppReason::None;
        if (!f.explicitChroma && lastY >= f.height)
            return VppReason::Geometry;  // luma rows over the chroma plane
        return LinearChroma(f, lastPair, lastChromaRow, source);
    }
    if (planar_ == Planar::Nv12) {
        nv12Tiles_.tilesPerRow = static_cast<uint32_t>(pitch_ / kNv12TileBytes);
        nv12Tiles_.alignedHeight = tiling::Nv12ChromaRow0(f.height);
        if (nv12Tiles_.tilesPerRow == 0 || lastX >= pitch_ || lastY >= nv12Tiles_.alignedHeight)
            return VppReason::Geometry;
        uint64_t vColumn = ((lastPair * 2) & ~uint64_t{15}) + (lastPair & 7) + 8;
        uint64_t luma = tiling::Nv12TileExtent(nv12Tiles_, static_cast<uint32_t>(lastX), lastY);
        uint64_t chroma = tiling::Nv12TileExtent(nv12Tiles_, static_cast<uint32_t>(vColumn),
                                                 nv12Tiles_.alignedHeight + lastChromaRow);
        if (vColumn >= pitch_)
            return VppReason::Geometry;
        return (luma > room || chroma > room) ? PastEnd(source) : VppReason::None;
    }
    tiles_.layout = tiling::Layout{};
    tiles_.layout.bitsPerElement = bytes_ * 8;
    tiles_.tilesPerRow = static_cast<uint32_t>(pitch_ / kTileRowBytes);
    if (tiles_.tilesPerRow == 0)
        return VppReason::Geometry;
    uint64_t extent = tiling::TilesExtent(tiles_, x, y, w, h);
    if (extent == 0)
        return VppReason::Geometry;
    if (extent > room)
        return PastEnd(source);
    if (planar_ != Planar::P010)
        return VppReason::None;
    // Tiled P010: the luma plane of 16-bit elements fills whole tile rows
    // (64 rows each) down to the surface height; the chroma plane of U, V
    // pairs (32-bit elements, the same tiles per row) follows.
    if (lastY >= f.height)
        return VppReason::Geometry;
    uint64_t lumaTileRows = (uint64_t{f.height} + kP010LumaTileRows - 1) / kP010LumaTileRows;
    chromaOffset_ = lumaTileRows * tiles_.tilesPerRow * tiling::kTileBytes;
    chromaTiles_ = tiles_;
    chromaTiles_.layout.bitsPerElement = 32;
    uint64_t chroma = tiling::TilesExtent(chromaTiles_, x >> 1, y >> 1, static_cast<uint32_t>(lastPair - (x >> 1) + 1),
                                          static_cast<uint32_t>(lastChromaRow - (y >> 1) + 1));
    return chroma == 0 || chromaOffset_ + chroma > room ? PastEnd(source) : VppReason::None;
}

uint64_t Placed::Tiled(uint32_t x, uint32_t y) const {
    if (planar_ == Planar::Nv12)
        return offset_ + tiling::Nv12LumaAddress(nv12Tiles_, x, y);
    return offset_ + tiling::TileAddress(tiles_, x, y);
}

uint8_t* Placed::Chroma(uint32_t j, uint32_t r, bool v) const {
    if (planar_ == Planar::Yv12)
        return region_->memory + (v ? chromaOffset_ : chroma2Offset_) + uint64_t{r} * (pitch_ / 2) + j;
    if (planar_ == Planar::P010) {
        if (linear_)
            return region_->memory + chromaOffset_ + uint64_t{r} * pitch_ + uint64_t{j} * 4 + (v ? 2 : 0);
        return region_->memory + offset_ + chromaOffset_ + tiling::TileAddress(chromaTiles_, j, r) + (v ? 2 : 0);
    }
    if (linear_)
        return region_->memory + chromaOffset_ + uint64_t{r} * pitch_ + uint64_t{j} * 2 + (v ? 1 : 0);
    return region_->memory + offset_ + tiling::Nv12ChromaAddress(nv12Tiles_, j, r, v);
}

}  // namespace vpp
}  // namespace qvemu
