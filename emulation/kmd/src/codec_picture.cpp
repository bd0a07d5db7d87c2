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
        const TiledNv12 t(s);
        for (uint32_t y = 0; y < height; ++y) {
            if (!RowWanted(y, parity))
                continue;
            const uint8_t* row = p.data[0] + static_cast<int64_t>(y) * p.linesize[0];
            for (uint32_t x = 0; x < width; ++x)
                base[t.Luma(x, y)] = row[x];
        }
        for (uint32_t r = 0; r < chromaRows; ++r) {
            if (!RowWanted(r, parity))
                continue;
            const uint8_t* u = p.data[1] + static_cast<int64_t>(r) * p.linesize[1];
            const uint8_t* v = p.data[2] + static_cast<int64_t>(r) * p.linesize[2];
            for (uint32_t j = 0; j < pairs; ++j) {
                base[t.Chroma(j, r, false)] = u[j];
                base[t.Chroma(j, r, true)] = v[j];
            }
        }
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
