/*
 * Turns a surface's register fields into host pointers once a rectangle of it is known to fit its
 * memory region. Place finds the region, records offset, pitch, element size and layout, then
 * calls Extent, which fills in the chroma offset or tile geometry and checks the bounds. The
 * address functions compute from that stored state and check nothing, so Place must first have
 * returned None and coordinates must stay inside the rectangle it was given.
 */
#include "vpp_surface.h"

namespace qvemu {
namespace vpp {
namespace {

// Tiled surfaces of 16-bit and 32-bit elements: 128 x 64 and 64 x 64
// element tiles, so a tile row of the pitch holds pitch / 256 tiles.
constexpr uint32_t kTileRowBytes = 256;
constexpr uint32_t kNv12TileBytes = 128;

VppReason Missing(bool source) {
    return source ? VppReason::NoSourceAllocation : VppReason::NoDestinationAllocation;
}
VppReason PastEnd(bool source) { return source ? VppReason::SourceExtent : VppReason::DestinationExtent; }

}  // namespace

// Comparing the distance from the region's start avoids computing an end address that could pass
// 32 bits. A region at 0x1000 of size 0x100 holds 0x10FF but not 0x1100. The result points into
// the vector, so changing regions can leave it dangling.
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
    nv12_ = elementBytes == 0 && f.pix == Pix::Nv12;
    linear_ = !f.tiled || elementBytes != 0;
    // Zero sizes must go before the "- 1" steps below, which would wrap.
    if (w == 0 || h == 0 || pitch_ == 0 || bytes_ == 0)
        return VppReason::Geometry;
    if (elementBytes == 0 && (f.pix == Pix::Yuy2 || f.pix == Pix::Uyvy)) {
        // A packed 4:2:2 pixel's chroma lies in its pair: whole pairs count.
        uint32_t first = x & ~1u;
        // Setting bit 0 of the last pixel ends the span on a whole pair: x = 3, w = 4 covers 3 to
        // 6 and becomes first = 2, w = 6.
        w = ((x + w - 1) | 1u) - first + 1;
        x = first;
    }
    return Extent(f, x, y, w, h, source);
}

VppReason Placed::Extent(const SurfaceFields& f, uint32_t x, uint32_t y, uint32_t w, uint32_t h, bool source) {
    uint64_t lastX = uint64_t{x} + w - 1, lastY = uint64_t{y} + h - 1;
    uint64_t room = region_->size - offset_;
    uint64_t lastPair = lastX >> 1, lastChromaRow = lastY >> 1;
    if (linear_) {
        uint64_t rowBytes = (lastX + 1) * bytes_;
        if (rowBytes > pitch_)
            return VppReason::Geometry;  // a pitch below one row
        // The last row needs only its own bytes, not a full pitch, so a surface may end before the
        // padding of its final row.
        if (lastY * pitch_ + rowBytes > room)
            return PastEnd(source);
        if (!nv12_)
            return VppReason::None;
        // The chroma rows: after the luma rows, or where the registers say.
        uint64_t chroma;
        if (f.explicitChroma) {
            // An address below the region would wrap the unsigned subtraction that follows.
            if (f.chromaAddress < region_->address)
                return PastEnd(source);
            chroma = f.chromaAddress - region_->address;
        } else {
            if (lastY >= f.height)
                return VppReason::Geometry;  // luma rows over the chroma plane
            chroma = offset_ + uint64_t{f.height} * pitch_;
        }
        chromaOffset_ = chroma;
        // Chroma is counted from the region's start, so it is compared with the region's size, not
        // with room. The first test keeps that subtraction from wrapping.
        if (chroma > region_->size || lastChromaRow * pitch_ + (lastPair + 1) * 2 > region_->size - chroma)
            return PastEnd(source);
        return VppReason::None;
    }
    if (nv12_) {
        nv12Tiles_.tilesPerRow = static_cast<uint32_t>(pitch_ / kNv12TileBytes);
        nv12Tiles_.alignedHeight = tiling::Nv12ChromaRow0(f.height);
        if (nv12Tiles_.tilesPerRow == 0 || lastX >= pitch_ || lastY >= nv12Tiles_.alignedHeight)
            return VppReason::Geometry;
        // Each 16 columns hold eight U bytes, then eight V bytes. Pair 10 has V at 16 + 2 + 8 =
        // 26.
        uint64_t vColumn = ((lastPair * 2) & ~uint64_t{15}) + (lastPair & 7) + 8;
        uint64_t luma = tiling::Nv12TileExtent(nv12Tiles_, static_cast<uint32_t>(lastX), lastY);
        uint64_t chroma = tiling::Nv12TileExtent(nv12Tiles_, static_cast<uint32_t>(vColumn),
                                                 nv12Tiles_.alignedHeight + lastChromaRow);
        // V can lie right of the last luma column: lastX = 16 gives pair 8 and column 24, so the
        // luma test does not cover it.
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
    return extent > room ? PastEnd(source) : VppReason::None;
}

uint64_t Placed::Tiled(uint32_t x, uint32_t y) const {
    if (nv12_)
        return offset_ + tiling::Nv12LumaAddress(nv12Tiles_, x, y);
    return offset_ + tiling::TileAddress(tiles_, x, y);
}

// The linear branch leaves out offset_ because chromaOffset_ already counts from the region's
// start.
uint8_t* Placed::ChromaU(uint32_t j, uint32_t r) const {
    if (linear_)
        return region_->memory + chromaOffset_ + uint64_t{r} * pitch_ + uint64_t{j} * 2;
    return region_->memory + offset_ + tiling::Nv12ChromaAddress(nv12Tiles_, j, r, false);
}

uint8_t* Placed::ChromaV(uint32_t j, uint32_t r) const {
    if (linear_)
        return region_->memory + chromaOffset_ + uint64_t{r} * pitch_ + uint64_t{j} * 2 + 1;
    return region_->memory + offset_ + tiling::Nv12ChromaAddress(nv12Tiles_, j, r, true);
}

}  // namespace vpp
}  // namespace qvemu
