// The copy engine of the emulated GPU: its register file (block 1,
// registers 0-20, one per engine context) and its blit command (0xBD:
// command, source point, destination point, size), carried out on the host
// memory behind the allocations.
//
// Registers the blit reads: 4 the write mask (by byte lane), 7 the fill
// colour, 17 and 19 the source and destination addresses (the allocation
// and byte offset of the patch entry of the dword that set them), 18 and 20
// the source and destination surface words. Registers 0, 1, 3, 5, 6, 8, 11
// and 12 are kept but change nothing here.
//
// Surface word: bits 20-26 the format code (61: 8 bits per pixel, 82: 16,
// 80: 32, 11: 64, 3: 128); bit 27 clear: linear, the row length in bytes in
// bits 0-19; bit 27 set, bit 29 clear: whole 16 KB tiles, tiles per row in
// bits 0-9; bits 27 and 29 set: a mip smaller than a tile, the log2 of its
// width and height in bits 0-3 and 4-7.
//
// Command: bits 16-23 the raster operation (0xF0 fill, 0xCC copy), bits 6-10
// the mode (2: from video memory; for a host copy the host format code, 11
// for 16 bits and 12 for 32, else 0), bit 4 the source colour key, bit 3 a
// packet flag with no effect here.
//
// Everything is checked before a byte is written: an operation that cannot
// be carried out whole is not carried out at all, and its record says why.
#include <cstring>
#include <vector>

#include "packets.h"
#include "retire.h"
#include "tiled_address.h"

namespace qvemu {
namespace {

using Reason = CopyEngineReason;

constexpr uint32_t kRegMask = 4;
constexpr uint32_t kRegColour = 7;
constexpr uint32_t kRegSourceAddress = 17;
constexpr uint32_t kRegSourceSurface = 18;
constexpr uint32_t kRegDestinationAddress = 19;
constexpr uint32_t kRegDestinationSurface = 20;

constexpr uint32_t kRopFill = 0xF0;
constexpr uint32_t kRopCopy = 0xCC;
constexpr uint32_t kModeVideoMemory = 2;
constexpr uint32_t kHostFormat16 = 11;
constexpr uint32_t kHostFormat32 = 12;
constexpr uint32_t kColourKeyBit = 1u << 4;
constexpr uint32_t kInlineOpcode = 0xC0;
constexpr uint32_t kInlineCountMask = 0x3FFFFFF;

constexpr uint32_t kSurfaceTiled = 1u << 27;
constexpr uint32_t kSurfaceSmallMip = 1u << 29;

// One side of an operation: a surface in an allocation.
struct Surface {
    enum class Form { Linear, Tiles, SmallMip } form = Form::Linear;
    uint32_t bits = 0;
    uint32_t bytes = 0;
    uint64_t rowBytes = 0;
    tiling::Tiles2D tiles;
    tiling::SmallMip mip;
    uint8_t* memory = nullptr;   // the allocation's first byte
    uint64_t size = 0;           // its size
    uint64_t offset = 0;         // the surface's byte offset in it
};

uint32_t PixelBits(uint32_t formatCode) {
    switch (formatCode) {
    case 61: return 8;
    case 82: return 16;
    case 80: return 32;
    case 11: return 64;
    case 3: return 128;
    default: return 0;
    }
}

Reason ParseSurface(uint32_t word, Surface* out) {
    out->bits = PixelBits((word >> 20) & 0x7F);
    if (out->bits == 0)
        return Reason::FormatCode;
    out->bytes = out->bits / 8;
    tiling::Layout layout;
    layout.bitsPerElement = out->bits;
    if (!(word & kSurfaceTiled)) {
        out->form = Surface::Form::Linear;
        out->rowBytes = word & 0xFFFFF;
    } else if (!(word & kSurfaceSmallMip)) {
        out->form = Surface::Form::Tiles;
        out->tiles.layout = layout;
        out->tiles.tilesPerRow = word & 0x3FF;
    } else {
        out->form = Surface::Form::SmallMip;
        out->mip.layout = layout;
        out->mip.log2Width = word & 0xF;
        out->mip.log2Height = (word >> 4) & 0xF;
    }
    return Reason::None;
}

// Byte offset of pixel (x, y) from the surface's start.
uint64_t PixelAddress(const Surface& s, uint32_t x, uint32_t y) {
    switch (s.form) {
    case Surface::Form::Linear:
        return uint64_t{y} * s.rowBytes + uint64_t{x} * s.bytes;
    case Surface::Form::Tiles:
        return tiling::TileAddress(s.tiles, x, y);
    case Surface::Form::SmallMip:
        return tiling::SmallMipAddress(s.mip, x, y);
    }
    return 0;
}

// The bytes [first, end) from the surface's start that the rectangle's
// pixels can reach (width and height at least 1).
Reason Reach(const Surface& s, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint64_t* first,
             uint64_t* end) {
    switch (s.form) {
    case Surface::Form::Linear:
        if (s.rowBytes == 0 && height > 1)
            return Reason::Geometry;
        *first = uint64_t{y} * s.rowBytes + uint64_t{x} * s.bytes;
        *end = (uint64_t{y} + height - 1) * s.rowBytes + (uint64_t{x} + width) * s.bytes;
        return Reason::None;
    case Surface::Form::Tiles:
        if (s.tiles.tilesPerRow == 0)
            return Reason::Geometry;
        *first = 0;
        *end = tiling::TilesExtent(s.tiles, x, y, width, height);
        return Reason::None;
    case Surface::Form::SmallMip:
        *first = 0;
        *end = tiling::SmallMipExtent(s.mip, x, y, width, height);
        return Reason::None;
    }
    return Reason::Geometry;
}

// The allocation behind an address register.
Reason Bind(Retire& r, const CopyEngineRegister& address, uint32_t* handle, uint32_t* offset, Surface* s) {
    if (!address.patched)
        return Reason::NoAddressPatch;
    *handle = address.allocation;
    *offset = address.offset;
    auto a = r.s.allocations.find(address.allocation);
    if (a == r.s.allocations.end() || !r.s.heap.Ready())
        return Reason::OutsideAllocation;
    s->memory = r.s.heap.Base() + a->second.offset;
    s->size = a->second.size;
    s->offset = address.offset;
    return Reason::None;
}

// Whether every pixel of the rectangle lies inside the allocation.
Reason Inside(const Surface& s, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint64_t* first,
              uint64_t* end) {
    Reason why = Reach(s, x, y, width, height, first, end);
    if (why != Reason::None)
        return why;
    if (s.offset + *end > s.size)
        return Reason::OutsideAllocation;
    return Reason::None;
}

// Writes the pixels: pixel (i, j) of the rectangle takes the bytes at
// source(i, j), through the write mask by byte lane.
template <typename Source>
void WritePixels(const Surface& d, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t mask,
                 Source source) {
    for (uint32_t j = 0; j < height; ++j) {
        for (uint32_t i = 0; i < width; ++i) {
            uint64_t at = d.offset + PixelAddress(d, x + i, y + j);
            const uint8_t* from = source(i, j);
            uint8_t* to = d.memory + at;
            if (mask == 0xFFFFFFFFu) {
                std::memcpy(to, from, d.bytes);
                continue;
            }
            for (uint32_t b = 0; b < d.bytes; ++b) {
                uint8_t m = static_cast<uint8_t>(mask >> (8 * ((at + b) % 4)));
                to[b] = static_cast<uint8_t>((from[b] & m) | (to[b] & ~m));
            }
        }
    }
}

class Blit {
public:
    Blit(Retire& r, size_t at) : r_(r), w_(r.sub.patchedDwords), at_(at) {}

    CopyEngineOp Run() {
        Record();
        op_.reason = Carry();
        op_.performed = op_.reason == Reason::None;
        // Uploads into the kernel's own memory (no patch entry) are expected.
        if (!op_.performed && op_.reason != Reason::NoAddressPatch)
            Warn("copy-engine blit at word %u not carried out: %s", op_.word, CopyEngineReasonName(op_.reason));
        return op_;
    }

private:
    const CopyEngineRegister& Reg(uint32_t n) const { return regs_[n]; }

    void Record() {
        static const CopyEngineRegister kZero[kCopyEngineRegisters] = {};
        regs_ = r_.context ? r_.context->copyEngine : kZero;
        uint32_t command = w_[at_];
        op_.word = static_cast<uint32_t>(at_);
        op_.command = command;
        op_.sourceX = w_[at_ + 1] & 0xFFFF;
        op_.sourceY = w_[at_ + 1] >> 16;
        op_.destinationX = w_[at_ + 2] & 0xFFFF;
        op_.destinationY = w_[at_ + 2] >> 16;
        op_.width = w_[at_ + 3] & 0xFFFF;
        op_.height = w_[at_ + 3] >> 16;
        op_.mask = Reg(kRegMask).value;
        op_.colour = Reg(kRegColour).value;
        op_.destinationSurface = Reg(kRegDestinationSurface).value;
        uint32_t rop = (command >> 16) & 0xFF;
        mode_ = (command >> 6) & 0x1F;
        if (rop == kRopFill)
            op_.kind = CopyEngineKind::Fill;
        else if (rop == kRopCopy && mode_ == kModeVideoMemory)
            op_.kind = CopyEngineKind::VideoCopy;
        else if (rop == kRopCopy)
            op_.kind = CopyEngineKind::HostCopy;
        else
            op_.kind = CopyEngineKind::Other;
        if (op_.kind == CopyEngineKind::VideoCopy)
            op_.sourceSurface = Reg(kRegSourceSurface).value;
        if (op_.kind == CopyEngineKind::HostCopy)
            FindInline();
    }

    // The inline-data packet that must follow a host copy at once.
    void FindInline() {
        size_t next = at_ + 4;
        if (next >= w_.size() || (w_[next] >> 24) != kInlineOpcode)
            return;
        uint64_t count = w_[next] & kInlineCountMask;
        uint64_t left = w_.size() - next - 1;
        inline_ = reinterpret_cast<const uint8_t*>(w_.data() + next + 1);
        inlineBytes_ = 4 * (count < left ? count : left);
        op_.inlineWords = static_cast<uint32_t>(count);
    }

    Reason Carry() {
        if (op_.command & kColourKeyBit)
            return Reason::ColourKey;
        if (op_.kind == CopyEngineKind::Other)
            return Reason::RasterOperation;
        Reason why = Bind(r_, Reg(kRegDestinationAddress), &op_.destination, &op_.destinationOffset, &dst_);
        if (why == Reason::None)
            why = ParseSurface(op_.destinationSurface, &dst_);
        if (why != Reason::None)
            return why;
        switch (op_.kind) {
        case CopyEngineKind::Fill:
            return Fill();
        case CopyEngineKind::VideoCopy:
            return VideoCopy();
        case CopyEngineKind::HostCopy:
            return HostCopy();
        case CopyEngineKind::Other:
            break;
        }
        return Reason::RasterOperation;
    }

    bool Empty() const { return op_.width == 0 || op_.height == 0; }

    Reason DestinationInside() {
        uint64_t first = 0, end = 0;
        return Inside(dst_, op_.destinationX, op_.destinationY, op_.width, op_.height, &first, &end);
    }

    // A pixel of b bits takes the low min(b, 32) bits of the colour,
    // little-endian, and zeros beyond.
    Reason Fill() {
        if (Empty())
            return Reason::None;
        Reason why = DestinationInside();
        if (why != Reason::None)
            return why;
        uint8_t pixel[16] = {};
        for (uint32_t b = 0; b < 4 && b < dst_.bytes; ++b)
            pixel[b] = static_cast<uint8_t>(op_.colour >> (8 * b));
        WritePixels(dst_, op_.destinationX, op_.destinationY, op_.width, op_.height, op_.mask,
                    [&](uint32_t, uint32_t) { return pixel; });
        return Reason::None;
    }

    // The whole source is read before the destination is written, so a copy
    // within one allocation reads what was there before it.
    Reason VideoCopy() {
        Surface src;
        Reason why = Bind(r_, Reg(kRegSourceAddress), &op_.source, &op_.sourceOffset, &src);
        if (why == Reason::None)
            why = ParseSurface(op_.sourceSurface, &src);
        if (why != Reason::None)
            return why;
        if (src.bits != dst_.bits)
            return Reason::PixelSizes;
        if (Empty())
            return Reason::None;
        uint64_t first = 0, end = 0;
        why = Inside(src, op_.sourceX, op_.sourceY, op_.width, op_.height, &first, &end);
        if (why == Reason::None)
            why = DestinationInside();
        if (why != Reason::None)
            return why;
        std::vector<uint8_t> staged(src.memory + src.offset + first, src.memory + src.offset + end);
        WritePixels(dst_, op_.destinationX, op_.destinationY, op_.width, op_.height, op_.mask,
                    [&](uint32_t i, uint32_t j) {
                        return staged.data() + PixelAddress(src, op_.sourceX + i, op_.sourceY + j) - first;
                    });
        return Reason::None;
    }

    // The inline bytes are the source: rows of width x pixel bytes, one
    // after another.
    Reason HostCopy() {
        uint32_t hostBits = mode_ == kHostFormat16 ? 16 : mode_ == kHostFormat32 ? 32 : dst_.bits;
        if (hostBits != dst_.bits)
            return Reason::HostFormat;
        if (!inline_)
            return Reason::InlineData;
        if (Empty())
            return Reason::None;
        uint64_t rowBytes = uint64_t{op_.width} * dst_.bytes;
        if (rowBytes * op_.height > inlineBytes_)
            return Reason::InlineData;
        Reason why = DestinationInside();
        if (why != Reason::None)
            return why;
        WritePixels(dst_, op_.destinationX, op_.destinationY, op_.width, op_.height, op_.mask,
                    [&](uint32_t i, uint32_t j) { return inline_ + j * rowBytes + uint64_t{i} * dst_.bytes; });
        return Reason::None;
    }

    Retire& r_;
    const std::vector<uint32_t>& w_;
    size_t at_;
    const CopyEngineRegister* regs_ = nullptr;
    uint32_t mode_ = 0;
    const uint8_t* inline_ = nullptr;
    uint64_t inlineBytes_ = 0;
    Surface dst_;
    CopyEngineOp op_;
};

// Register writes reach the file when they name block 1; registers beyond
// 20 are not kept.
void SetRegisters(Retire& r, size_t at, bool masked) {
    uint32_t head = r.sub.patchedDwords[at];
    if (!r.context || ((head >> 10) & 0x3F) != kCopyEngineBlock)
        return;
    const std::vector<uint32_t>& w = r.sub.patchedDwords;
    uint32_t first = (head >> 2) & 0xFF;
    uint32_t count = ((head >> 16) & 0xFF) + 1;
    for (uint32_t k = 0; k < count && first + k < kCopyEngineRegisters; ++k) {
        CopyEngineRegister& reg = r.context->copyEngine[first + k];
        size_t valueAt = masked ? at + 1 + 2 * k : at + 1 + k;
        uint32_t mask = masked ? w[valueAt + 1] : 0xFFFFFFFFu;
        if (mask == 0)
            continue;
        reg.value = (reg.value & ~mask) | (w[valueAt] & mask);
        reg.patched = r.PatchOf(valueAt, &reg.allocation, &reg.offset);
        if (!reg.patched)
            reg.allocation = reg.offset = 0;
    }
}

}  // namespace

void CopyEngineRegisters(Retire& r, size_t at) { SetRegisters(r, at, false); }
void CopyEngineMaskedRegisters(Retire& r, size_t at) { SetRegisters(r, at, true); }

void CopyEngineBlit(Retire& r, size_t at) { r.sub.copyEngineOps.push_back(Blit(r, at).Run()); }

const char* CopyEngineKindName(CopyEngineKind kind) {
    switch (kind) {
    case CopyEngineKind::Fill: return "fill";
    case CopyEngineKind::VideoCopy: return "video copy";
    case CopyEngineKind::HostCopy: return "host copy";
    case CopyEngineKind::Other: return "other";
    }
    return "?";
}

const char* CopyEngineReasonName(CopyEngineReason reason) {
    switch (reason) {
    case Reason::None: return "carried out";
    case Reason::NoAddressPatch: return "address without patch entry";
    case Reason::OutsideAllocation: return "pixel outside its allocation";
    case Reason::ColourKey: return "colour key";
    case Reason::RasterOperation: return "raster operation";
    case Reason::FormatCode: return "format code";
    case Reason::PixelSizes: return "pixel sizes differ";
    case Reason::HostFormat: return "host format code";
    case Reason::InlineData: return "missing or short inline data";
    case Reason::Geometry: return "geometry";
    }
    return "?";
}

}  // namespace qvemu
