// A surface of a VPP job placed in the memory it names: the allocation that
// holds its base, the byte of every element and of every NV12 chroma sample
// (linear or tiled), and the check that a rectangle of it lies inside the
// allocation before anything is read or written.
#pragma once

#include <cstdint>
#include <vector>

#include "tiled_address.h"
#include "vpp_fields.h"

namespace qvemu {
namespace vpp {

// Host memory behind a range of GPU addresses.
struct Region {
    uint32_t address = 0;
    uint64_t size = 0;
    uint8_t* memory = nullptr;
    uint32_t allocation = 0;
};

struct Memory {
    std::vector<Region> regions;
    // The region that holds the address, or null.
    const Region* Find(uint32_t address) const;
};

class Placed {
public:
    // Places the surface and checks the rectangle of elements (x, y, w, h;
    // for 4:2:0 layouts also its chroma samples) against the allocation.
    // elementBytes 0 takes the format's; a raw copy gives its own. `source`
    // selects the reasons of a source. None when every byte lies inside.
    VppReason Place(const Memory& memory, const SurfaceFields& f, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                    bool source, uint32_t elementBytes = 0);

    const Region& region() const { return *region_; }
    uint64_t offset() const { return offset_; }
    uint32_t elementBytes() const { return bytes_; }
    bool linear() const { return linear_; }
    uint64_t pitch() const { return pitch_; }

    // The first byte of element (x, y) (4:2:2 pixels are 2-byte elements,
    // P010 luma samples 2 bytes).
    uint8_t* Element(uint32_t x, uint32_t y) const {
        return region_->memory + (linear_ ? offset_ + uint64_t{y} * pitch_ + uint64_t{x} * bytes_ : Tiled(x, y));
    }
    // The U and V samples of chroma pair j of chroma row r (one byte; P010
    // two, little-endian).
    uint8_t* ChromaU(uint32_t j, uint32_t r) const { return Chroma(j, r, false); }
    uint8_t* ChromaV(uint32_t j, uint32_t r) const { return Chroma(j, r, true); }

private:
    enum class Planar { None, Nv12, P010, Yv12 };
    uint64_t Tiled(uint32_t x, uint32_t y) const;
    uint8_t* Chroma(uint32_t j, uint32_t r, bool v) const;
    VppReason Extent(const SurfaceFields& f, uint32_t x, uint32_t y, uint32_t w, uint32_t h, bool source);
    VppReason LinearChroma(const SurfaceFields& f, uint64_t lastPair, uint64_t lastRow, bool source);

    const Region* region_ = nullptr;
    uint64_t offset_ = 0;
    uint64_t chromaOffset_ = 0;   // linear 4:2:0 and tiled P010: the chroma plane's first byte
    uint64_t chroma2Offset_ = 0;  // YV12: the U plane's first byte (chromaOffset_ is V's)
    uint64_t pitch_ = 0;
    uint32_t bytes_ = 0;
    bool linear_ = true;
    Planar planar_ = Planar::None;
    tiling::Tiles2D tiles_;
    tiling::Tiles2D chromaTiles_;  // tiled P010: U, V pairs as 32-bit elements
    tiling::Nv12Tiles nv12Tiles_;
};

}  // namespace vpp
}  // namespace qvemu
