// Decoded pictures in the codec engines' surface layouts (codec_picture.h).
#include "codec_picture.h"

#include <cstring>
#include <initializer_list>

#include "tiled_address.h"

namespace qvemu {
namespace codec {
namespace {

constexpr uint32_t kNv12 = 1, kP010 = 2;

// The tiled NV12 address split into its column and row parts: the element
// pattern is a bit interleave of x and y (with bits 7 and 8 exchanged in the
// chroma rows), so within a tile the address is the sum of the two.
struct TiledNv12 {
    tiling::Nv12Tiles t;
    uint32_t lumaX[128], lumaY[128], chromaX[128], chromaY[128];

    explicit TiledNv12(const SurfaceLayout& s) {
        t.tilesPerRow = s.pitch / 128;
        t.alignedHeight = s.chroma;
        const tiling::Nv12Tiles one{1, 0};
        for (uint32_t i = 0; i < 128; ++i) {
            lumaX[i] = static_cast<uint32_t>(tiling::Nv12LumaAddress(one, i, 0));
            lumaY[i] = static_cast<uint32_t>(tiling::Nv12LumaAddress(one, 0, i));
            chromaY[i] = static_cast<uint32_t>(tiling::Nv12ChromaAddress(one, 0, i, false));
        }
        // Chroma columns by their own column (U and V bytes alike).
        for (uint32_t pair = 0; pair < 64; ++pair)
            for (bool v : {false, true}) {
                const uint32_t column = ((pair * 2) & ~15u) + (pair & 7) + (v ? 8 : 0);
                chromaX[column] = static_cast<uint32_t>(tiling::Nv12ChromaAddress(one, pair, 0, v));
            }
    }
    uint64_t Tile(uint32_t column, uint64_t row) const {
        return ((row >> 7) * t.tilesPerRow + (column >> 7)) << tiling::kTileBytesLog2;
    }
    uint64_t Luma(uint32_t x, uint32_t y) const { return Tile(x, y) + lumaX[x & 127] + lumaY[y & 127]; }
    uint64_t Chroma(uint32_t pair, uint32_t row, bool v) const {
        const uint32_t column = ((pair * 2) & ~15u) + (pair & 7) + (v ? 8 : 0);
        const uint64_t r = uint64_t{t.alignedHeight} + row;
        return Tile(column, r) + chromaX[column & 127] + chromaY[r & 127];
    }
};

bool RowWanted(uint32_t row, int parity) { return parity < 0 || static_cast<int>(row & 1u) == parity; }

// A 4 x 4 block of a tiled surface is 16 bytes in a row (the low bits of the
// pattern are x0, y0, x1, y1): one store for 16 source bytes of 4 rows.
// Byte k of the block is column (k & 1) | (k >> 2 & 1) << 1 of row
// (k >> 1 & 1) | (k >> 3) << 1: pairs of two source bytes.
void Block(uint8_t* to, const uint8_t* from, int64_t stride) {
    const uint8_t* r0 = from;
    const uint8_t* r1 = from + stride;
    const uint8_t* r2 = r1 + stride;
    const uint8_t* r3 = r2 + stride;
    uint8_t b[16];
    std::memcpy(b + 0, r0, 2);
    std::memcpy(b + 2, r1, 2);
    std::memcpy(b + 4, r0 + 2, 2);
    std::memcpy(b + 6, r1 + 2, 2);
    std::memcpy(b + 8, r2, 2);
    std::memcpy(b + 10, r3, 2);
    std::memcpy(b + 12, r2 + 2, 2);
    std::memcpy(b + 14, r3 + 2, 2);
    std::memcpy(to, b, 16);
}

// An 8 x 8 block is 64 bytes in a row: its four 4 x 4 blocks (x2 at bit 4,
// y2 at bit 5), one cache line.
void Block8(uint8_t* to, const uint8_t* from, int64_t stride) {
    alignas(64) uint8_t b[64];
    Block(b, from, stride);
    Block(b + 16, from + 4, stride);
    Block(b + 32, from + 4 * stride, stride);
    Block(b + 48, from + 4 * stride + 4, stride);
    std::memcpy(to, b, 64);
}

// One plane into a tiled surface: whole 8 x 8 blocks, then whole 4 x 4 ones
// (every row wanted), then the rest byte by byte.
template <typename Address>
void TiledPlane(uint8_t* base, const uint8_t* from, int64_t stride, uint32_t width, uint32_t height, int parity,
                Address address) {
    uint32_t w4 = 0, h4 = 0;
    if (parity < 0) {
        const uint32_t w8 = width & ~7u, h8 = height & ~7u;
        w4 = width & ~3u;
        h4 = height & ~3u;
        for (uint32_t y = 0; y < h8; y += 8)
            for (uint32_t x = 0; x < w8; x += 8)
                Block8(base + address(x, y), from + y * stride + x, stride);
        for (uint32_t y = 0; y < h4; y += 4)
            for (uint32_t x = y < h8 ? w8 : 0; x < w4; x += 4)
                Block(base + address(x, y), from + y * stride + x, stride);
    }
    for (uint32_t y = 0; y < height; ++y) {
        if (!RowWanted(y, parity))
            continue;
        const uint8_t* row = from + static_cast<int64_t>(y) * stride;
        for (uint32_t x = y < h4 ? w4 : 0; x < width; ++x)
            base[address(x, y)] = row[x];
    }
}

uint16_t Sample(const uint8_t* row, uint32_t x) {
    uint16_t v;
    std::memcpy(&v, row + 2u * x, 2);
    return v;
}

}  // namespace

const char* CheckLayout(const SurfaceLayout& s, uint32_t width, uint32_t height, uint64_t* extent) {
    *extent = 0;
    if (s.format != kNv12 && s.format != kP010)
        return "the target is neither NV12 nor P010";
    if (!width || !height)
        return "the picture is empty";
    const uint32_t bytes = s.format == kP010 ? 2u : 1u;
    const uint32_t chromaRows = (height + 1) / 2;
    if (s.tiled) {
        if (s.format != kNv12)
            return "a tiled P010 target";
        if (s.pitch < 128 || s.pitch % 128 || width > s.pitch || s.chroma < height)
            return "a tiled target's pitch or chroma row does not hold the picture";
        if (s.chroma % 16)
            return "a tiled target's chroma rows do not start at a multiple of 16";
        const tiling::Nv12Tiles t{s.pitch / 128, s.chroma};
        *extent = tiling::Nv12TileExtent(t, s.pitch - 1, uint64_t{s.chroma} + chromaRows - 1);
        return nullptr;
    }
    if (uint64_t{width} * bytes > s.pitch)
        return "the target's pitch is shorter than a row of the picture";
    if (s.chroma < uint64_t{height} * s.pitch)
        return "the target's chroma plane overlaps its luma rows";
    *extent = uint64_t{s.chroma} + uint64_t{chromaRows - 1} * s.pitch + uint64_t{(width + 1) / 2} * 2u * bytes;
    return nullptr;
}

void WritePicture(const SurfaceLayout& s, uint8_t* base, const Planes& p, uint32_t width, uint32_t height,
                  int parity) {
    const uint32_t pairs = (width + 1) / 2, chromaRows = (height + 1) / 2;
    if (s.tiled) {
        // U of four neighbouring pairs lies in four neighbouring columns (V
        // eight columns on), and chroma rows keep their row's low bits (the
        // chroma rows start at a multiple of 16): blocks work for both.
        const TiledNv12 t(s);
        TiledPlane(base, p.data[0], p.linesize[0], width, height, parity,
                   [&t](uint32_t x, uint32_t y) { return t.Luma(x, y); });
        TiledPlane(base, p.data[1], p.linesize[1], pairs, chromaRows, parity,
                   [&t](uint32_t j, uint32_t r) { return t.Chroma(j, r, false); });
        TiledPlane(base, p.data[2], p.linesize[2], pairs, chromaRows, parity,
                   [&t](uint32_t j, uint32_t r) { return t.Chroma(j, r, true); });
        return;
    }
    if (s.format == kNv12) {
        for (uint32_t y = 0; y < height; ++y)
            if (RowWanted(y, parity))
                std::memcpy(base + uint64_t{y} * s.pitch, p.data[0] + static_cast<int64_t>(y) * p.linesize[0], width);
        for (uint32_t r = 0; r < chromaRows; ++r) {
            if (!RowWanted(r, parity))
                continue;
            uint8_t* to = base + s.chroma + uint64_t{r} * s.pitch;
            const uint8_t* u = p.data[1] + static_cast<int64_t>(r) * p.linesize[1];
            const uint8_t* v = p.data[2] + static_cast<int64_t>(r) * p.linesize[2];
            for (uint32_t j = 0; j < pairs; ++j) {
                to[2 * j] = u[j];
                to[2 * j + 1] = v[j];
            }
        }
        return;
    }
    // P010: each sample's 10 bits at the top of its 16.
    for (uint32_t y = 0; y < height; ++y) {
        if (!RowWanted(y, parity))
            continue;
        uint8_t* to = base + uint64_t{y} * s.pitch;
        const uint8_t* row = p.data[0] + static_cast<int64_t>(y) * p.linesize[0];
        for (uint32_t x = 0; x < width; ++x) {
            const uint16_t v = static_cast<uint16_t>(Sample(row, x) << 6);
            std::memcpy(to + 2u * x, &v, 2);
        }
    }
    for (uint32_t r = 0; r < chromaRows; ++r) {
        if (!RowWanted(r, parity))
            continue;
        uint8_t* to = base + s.chroma + uint64_t{r} * s.pitch;
        const uint8_t* u = p.data[1] + static_cast<int64_t>(r) * p.linesize[1];
        const uint8_t* v = p.data[2] + static_cast<int64_t>(r) * p.linesize[2];
        for (uint32_t j = 0; j < pairs; ++j) {
            const uint16_t a = static_cast<uint16_t>(Sample(u, j) << 6), b = static_cast<uint16_t>(Sample(v, j) << 6);
            std::memcpy(to + 4u * j, &a, 2);
            std::memcpy(to + 4u * j + 2, &b, 2);
        }
    }
}

void ReadPicture(const SurfaceLayout& s, const uint8_t* base, uint32_t width, uint32_t height, uint8_t* out) {
    const uint32_t pairs = (width + 1) / 2, chromaRows = (height + 1) / 2;
    uint8_t* y0 = out;
    uint8_t* u0 = out + uint64_t{width} * height * (s.format == kP010 ? 2u : 1u);
    uint8_t* v0 = u0 + uint64_t{pairs} * chromaRows * (s.format == kP010 ? 2u : 1u);
    if (s.tiled) {
        const TiledNv12 t(s);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                *y0++ = base[t.Luma(x, y)];
        for (uint32_t r = 0; r < chromaRows; ++r)
            for (uint32_t j = 0; j < pairs; ++j) {
                *u0++ = base[t.Chroma(j, r, false)];
                *v0++ = base[t.Chroma(j, r, true)];
            }
        return;
    }
    if (s.format == kNv12) {
        for (uint32_t y = 0; y < height; ++y, y0 += width)
            std::memcpy(y0, base + uint64_t{y} * s.pitch, width);
        for (uint32_t r = 0; r < chromaRows; ++r) {
            const uint8_t* from = base + s.chroma + uint64_t{r} * s.pitch;
            for (uint32_t j = 0; j < pairs; ++j) {
                *u0++ = from[2 * j];
                *v0++ = from[2 * j + 1];
            }
        }
        return;
    }
    auto put = [](uint8_t*& to, uint16_t v) {
        v = static_cast<uint16_t>(v >> 6);
        std::memcpy(to, &v, 2);
        to += 2;
    };
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* from = base + uint64_t{y} * s.pitch;
        for (uint32_t x = 0; x < width; ++x)
            put(y0, Sample(from, x));
    }
    for (uint32_t r = 0; r < chromaRows; ++r) {
        const uint8_t* from = base + s.chroma + uint64_t{r} * s.pitch;
        for (uint32_t j = 0; j < pairs; ++j) {
            put(u0, Sample(from, 2 * j));
            put(v0, Sample(from, 2 * j + 1));
        }
    }
}

}  // namespace codec
}  // namespace qvemu
