// The tiled layout: address function, in-tile patterns, and the linear <->
// tiled conversions of whole surfaces, which run the server's tile kernels
// on these address functions.
#include "vpm9_tiled.h"

#include <cstring>

#include "Korvel/Server/rm_tilecopy.h"

namespace {

constexpr uint32_t kTileShift = 14;

inline uint32_t Bit(uint32_t v, uint32_t k) { return (v >> k) & 1u; }

// Bits shared by both patterns.
inline uint32_t PatternCommon(uint32_t x, uint32_t y)
{
    return Bit(x, 0) | Bit(y, 0) << 1 | Bit(x, 1) << 2 | Bit(y, 1) << 3 | Bit(x, 2) << 4 |
           Bit(y, 2) << 5 | Bit(x, 3) << 6 | Bit(y, 4) << 9 | Bit(x, 5) << 10 | Bit(y, 5) << 11 |
           Bit(x, 6) << 12 | Bit(y, 6) << 13;
}

uint32_t CeilLog2(uint32_t v)
{
    if (v <= 1) return 0;
    const uint32_t msb = GetMSBPosition_Client(v);
    return (v & (v - 1)) ? msb + 1 : msb;
}

// The common computation of both address functions. `forced`: the tiled
// road regardless of size; `swapOddRows`: the TRB002 exchange of
// neighbouring tiles in odd tile rows when the road was taken by size.
uint32_t AddrOffset(uint32_t x, uint32_t y, uint32_t slice, uint32_t width, uint32_t height,
                    uint32_t a, uint32_t b, uint32_t c, bool patternA, bool forced,
                    bool swapOddRows)
{
    const uint32_t s = a + b;
    const uint32_t tw = (15u - s) >> 1, th = (14u - s) >> 1;
    const uint32_t ta = ((1u << tw) + width - 1u) >> tw;
    const uint32_t td = ((1u << th) + height - 1u) >> th;
    const uint32_t wl = CeilLog2(width), hl = CeilLog2(height);
    uint32_t p = patternA ? vpmiTilePatternA(x & 127u, y & 127u) : vpmiTilePatternB(x & 127u, y & 127u);
    const bool bySize = wl >= tw && hl >= th;
    uint32_t h, rowPart = 0, slicePart;
    if (bySize || forced) {
        h = ((p >> (8u - s)) & 63u) | ((x >> tw) << 6);
        slicePart = ((slice & 0xFFFu) * ta * td) << 6;
        rowPart = ((y >> th) * ta) << 6;
    } else {
        const uint32_t m = wl < hl ? wl : hl;
        const uint32_t longer = wl < hl ? y : x;
        p = (p & ((1u << (2u * m)) - 1u)) | ((longer >> m) << (2u * m));
        h = p >> (8u - s);
        const uint32_t bits = wl + hl + s > 8u ? wl + hl + s : 8u;
        slicePart = ((slice & 0xFFFu) << (bits - 8u)) & 0x3FFFFFFu;
    }
    if (a == 2 && b == 0) p = (p & ~0x18u) | (Bit(p, 3) << 4) | (Bit(p, 4) << 3);
    const uint32_t q = p << a;
    const uint32_t low = (q & 31u) | (((((q >> 5) & 7u) << b) | (c & 7u)) << 5);
    uint32_t v = (rowPart + (h & 0x1FFFFFu)) << 8;
    if (swapOddRows && bySize && !forced && (ta & 1u) == 0 && ((y >> th) & 1u)) v ^= 1u << 14;
    return (v + (slicePart << 8)) | (low & 0xFFu);
}

}  // namespace

uint32_t vpmiTilePatternA(uint32_t x, uint32_t y)
{
    return PatternCommon(x, y) | Bit(x, 4) << 7 | Bit(y, 3) << 8;
}

uint32_t vpmiTilePatternB(uint32_t x, uint32_t y)
{
    return PatternCommon(x, y) | Bit(y, 3) << 7 | Bit(x, 4) << 8;
}

VPM9_NV12T_LAYOUT vpmiNV12TLayout(uint32_t width, uint32_t height)
{
    return VPM9_NV12T_LAYOUT{width, height, (width + 127u) >> 7,
                             (uint32_t)(((uint64_t)height + 127u) & ~(uint64_t)127u)};
}

uint32_t vpmiNV12TOffsetY(const VPM9_NV12T_LAYOUT& l, uint32_t x, uint32_t y)
{
    return (((y >> 7) * l.TilesAcross + (x >> 7)) << kTileShift) +
           vpmiTilePatternB(x & 127u, y & 127u);
}

uint32_t vpmiNV12TOffsetUV(const VPM9_NV12T_LAYOUT& l, uint32_t col, uint32_t r)
{
    const uint32_t R = l.AlignedHeight + r;
    return (((R >> 7) * l.TilesAcross + (col >> 7)) << kTileShift) +
           vpmiTilePatternA(col & 127u, R & 127u);
}

uint64_t vpmiNV12TBytes(uint32_t width, uint32_t height)
{
    const VPM9_NV12T_LAYOUT l = vpmiNV12TLayout(width, height);
    const uint64_t rows = (uint64_t)l.AlignedHeight + height / 2;
    return ((rows + 127u) >> 7) * l.TilesAcross * VPM9_TILE_BYTES;
}
namespace {

// The chip device's tiled layouts as planes of the server's tile kernels:
// the NV12 planes through vpmiNV12TOffsetY / vpmiNV12TOffsetUV (chroma
// columns are the U V bytes of a linear UV row), the element layout through
// GetAddrOffsetInBytes on its tiled road.
struct Nv12Context {
    VPM9_NV12T_LAYOUT l;
};
uint64_t Nv12Luma(const void* c, uint32_t x, uint32_t y)
{
    return vpmiNV12TOffsetY(static_cast<const Nv12Context*>(c)->l, x, y);
}
uint64_t Nv12Chroma(const void* c, uint32_t j, uint32_t r)
{
    // The U of pair j / 2 at column (j & ~15) + (j / 2 & 7), its V eight further.
    const uint32_t col = (j & ~15u) + ((j >> 1) & 7u) + 8u * (j & 1u);
    return vpmiNV12TOffsetUV(static_cast<const Nv12Context*>(c)->l, col, r);
}

struct ElementContext {
    uint32_t width, height, a;
};
uint64_t ElementAddr(const void* c, uint32_t x, uint32_t y)
{
    const auto* e = static_cast<const ElementContext*>(c);
    return GetAddrOffsetInBytes(x, y, 0, e->width, e->height, 0, e->a, 0, 0, 0, 1);
}

// Both planes of an NV12 picture between linear rows at `pitch` (Y rows,
// then UV rows) and the tiled layout.
void Nv12Copy(uint8_t* linear, uint32_t pitch, uint32_t width, uint32_t height, uint8_t* tiled,
              bool toTiled)
{
    const Nv12Context c{vpmiNV12TLayout(width, height)};
    const RM_TILE_PLANE_KRV ty = rmTileTiledPlane_krv(tiled, 1, 7, 7, Nv12Luma, &c);
    const RM_TILE_PLANE_KRV tuv = rmTileTiledPlane_krv(tiled, 1, 7, 7, Nv12Chroma, &c);
    const RM_TILE_PLANE_KRV ly = rmTileLinearPlane_krv(linear, pitch, 1, 1);
    const RM_TILE_PLANE_KRV luv =
        rmTileLinearPlane_krv(linear + (uint64_t)height * pitch, pitch, 1, 1);
    if (toTiled) {
        rmTileCopyRect_krv(&ty, 0, 0, &ly, 0, 0, width, height, false);
        rmTileCopyRect_krv(&tuv, 0, 0, &luv, 0, 0, width, height / 2, false);
    } else {
        rmTileCopyRect_krv(&ly, 0, 0, &ty, 0, 0, width, height, false);
        rmTileCopyRect_krv(&luv, 0, 0, &tuv, 0, 0, width, height / 2, false);
    }
}

uint32_t BandPitch(uint32_t width) { return (width + 16u) & ~15u; }

}  // namespace

void vpmiNV12TFill(uint8_t* tiled, uint32_t width, uint32_t height, bool chroma, uint32_t x,
                   uint32_t y, uint32_t w, uint32_t h, uint8_t a, uint8_t b)
{
    const Nv12Context c{vpmiNV12TLayout(width, height)};
    const RM_TILE_PLANE_KRV t = rmTileTiledPlane_krv(tiled, 1, 7, 7, chroma ? Nv12Chroma : Nv12Luma, &c);
    // One row of the value (U V pairs for chroma), read for every row of
    // the rectangle (a linear plane of pitch 0), piece by piece across.
    alignas(16) uint8_t row[4096];
    for (uint32_t i = 0; i < sizeof row; i += 2) {
        row[i] = a;
        row[i + 1] = chroma ? b : a;
    }
    const RM_TILE_PLANE_KRV l = rmTileLinearPlane_krv(row, 0, 1, 1);
    const uint32_t x0 = chroma ? 2u * x : x, bytes = chroma ? 2u * w : w;
    for (uint32_t i = 0; i < bytes; i += sizeof row) {
        const uint32_t n = bytes - i < sizeof row ? bytes - i : (uint32_t)sizeof row;
        rmTileCopyRect_krv(&t, x0 + i, y, &l, 0, 0, n, h, false);
    }
}

namespace {

// P010's tiled planes in the row space (rows from 0; chroma rows from Ha),
// 16-bit elements; chroma columns are the U and V of each pair, U of pair c
// at element column (2c & ~15) + (c & 7), its V eight further. The row
// space picks pattern B for rows below its height and A from there on: each
// plane names a height that gives every one of its rows its own pattern
// (the tile kernels read a plane's in-tile offsets from its first tile,
// which for chroma lies among the luma rows).
struct P010Context {
    uint32_t width, alignedHeight;
};
constexpr uint32_t kP010 = 0x30313050u;  // "P010"
uint32_t P010AlignedHeight(uint32_t height) { return (height + 15u) & ~15u; }
uint64_t P010Luma(const void* c, uint32_t x, uint32_t y)
{
    const auto* p = static_cast<const P010Context*>(c);
    return GetAddrOffsetInBytes_TRB002(x, y, 0, p->width, 1u << 30, 0, 1, 0, 0, 0, kP010);
}
uint64_t P010Chroma(const void* c, uint32_t j, uint32_t y)
{
    const auto* p = static_cast<const P010Context*>(c);
    const uint32_t col = (j & ~15u) + ((j >> 1) & 7u) + 8u * (j & 1u);
    return GetAddrOffsetInBytes_TRB002(col, y, 0, p->width, 0, 0, 1, 0, 0, 0, kP010);
}

// One P010 side's plane: luma, or chroma (rows counted from the first
// chroma row; `firstRow` says where that row lies in the plane).
RM_TILE_PLANE_KRV P010Plane(const VPM9_P010_SIDE& s, const P010Context* c, bool chroma,
                            uint32_t* firstRow)
{
    if (s.Tiled) {
        *firstRow = chroma ? c->alignedHeight : 0u;
        // Tiles of 128 x 64 16-bit elements.
        return rmTileTiledPlane_krv(s.Base, 2, 7, 6, chroma ? P010Chroma : P010Luma, c);
    }
    *firstRow = 0;
    uint8_t* base = chroma ? s.Base + (uint64_t)s.Height * s.Pitch : s.Base;
    return rmTileLinearPlane_krv(base, s.Pitch, 2, 2);
}

}  // namespace

uint64_t vpmiP010Bytes(const VPM9_P010_SIDE& s)
{
    if (!s.Tiled) return (uint64_t)s.Pitch * (s.Height + s.Height / 2u);
    const uint64_t rows = (uint64_t)P010AlignedHeight(s.Height) + (s.Height + 1u) / 2u;
    return ((s.Width + 127u) >> 7) * ((rows + 63u) >> 6) * VPM9_TILE_BYTES;
}

void vpmiP010CopyRect(const VPM9_P010_SIDE& dst, uint32_t dx, uint32_t dy, const VPM9_P010_SIDE& src,
                      uint32_t sx, uint32_t sy, uint32_t w, uint32_t h)
{
    if (w == 0 || h == 0) return;
    const P010Context cd{dst.Width, P010AlignedHeight(dst.Height)};
    const P010Context cs{src.Width, P010AlignedHeight(src.Height)};
    uint32_t rd, rs;
    RM_TILE_PLANE_KRV pd = P010Plane(dst, &cd, false, &rd), ps = P010Plane(src, &cs, false, &rs);
    rmTileCopyRect_krv(&pd, dx, dy, &ps, sx, sy, w, h, false);
    pd = P010Plane(dst, &cd, true, &rd);
    ps = P010Plane(src, &cs, true, &rs);
    const uint32_t d0 = dx / 2u, s0 = sx / 2u, r0 = dy / 2u, q0 = sy / 2u;
    uint32_t pairs = (dx + w - 1u) / 2u - d0 + 1u, rows = (dy + h - 1u) / 2u - r0 + 1u;
    const uint32_t srcPairs = (src.Width + 1u) / 2u, srcRows = src.Height / 2u;
    const uint32_t dstPairs = (dst.Width + 1u) / 2u, dstRows = dst.Height / 2u;
    if (s0 >= srcPairs || q0 >= srcRows || d0 >= dstPairs || r0 >= dstRows) return;
    if (pairs > srcPairs - s0) pairs = srcPairs - s0;
    if (pairs > dstPairs - d0) pairs = dstPairs - d0;
    if (rows > srcRows - q0) rows = srcRows - q0;
    if (rows > dstRows - r0) rows = dstRows - r0;
    rmTileCopyRect_krv(&pd, 2u * d0, rd + r0, &ps, 2u * s0, rs + q0, 2u * pairs, rows, false);
}

uint64_t vpmiNV12TBandBytes(uint32_t width)
{
    return (uint64_t)BandPitch(width) * (VPM9_NV12T_BAND_ROWS + VPM9_NV12T_BAND_ROWS / 2u);
}

VPM9_NV12T_BAND vpmiNV12TDetileBand(const uint8_t* tiled, uint32_t width, uint32_t height,
                                    uint32_t band, uint8_t* scratch)
{
    VPM9_NV12T_BAND b{scratch, BandPitch(width), band * VPM9_NV12T_BAND_ROWS, 0, 0};
    if (b.First >= height) return b;
    b.Rows = height - b.First < VPM9_NV12T_BAND_ROWS ? height - b.First : VPM9_NV12T_BAND_ROWS;
    const uint32_t chromaFirst = b.First / 2u, chromaRows = height / 2u;
    b.ChromaRows = chromaRows - chromaFirst < (b.Rows + 1u) / 2u ? chromaRows - chromaFirst
                                                                 : (b.Rows + 1u) / 2u;
    const Nv12Context c{vpmiNV12TLayout(width, height)};
    uint8_t* t = const_cast<uint8_t*>(tiled);
    const RM_TILE_PLANE_KRV ty = rmTileTiledPlane_krv(t, 1, 7, 7, Nv12Luma, &c);
    const RM_TILE_PLANE_KRV tuv = rmTileTiledPlane_krv(t, 1, 7, 7, Nv12Chroma, &c);
    const RM_TILE_PLANE_KRV ly = rmTileLinearPlane_krv(scratch, b.Pitch, 1, 1);
    const RM_TILE_PLANE_KRV luv =
        rmTileLinearPlane_krv(scratch + (uint64_t)VPM9_NV12T_BAND_ROWS * b.Pitch, b.Pitch, 1, 1);
    rmTileCopyRect_krv(&ly, 0, 0, &ty, 0, b.First, width, b.Rows, false);
    if (b.ChromaRows == 0) {  // a picture of one row: neutral chroma
        std::memset(scratch + (uint64_t)VPM9_NV12T_BAND_ROWS * b.Pitch, 0x80, b.Pitch);
        b.ChromaRows = 1;
        return b;
    }
    // Chroma rows in whole U V pairs (an odd width's last pixel has one).
    rmTileCopyRect_krv(&luv, 0, 0, &tuv, 0, chromaFirst, (width + 1u) & ~1u, b.ChromaRows, false);
    return b;
}

namespace {

void ElementCopy(uint8_t* linear, uint32_t pitch, uint32_t width, uint32_t height, uint32_t a,
                 uint8_t* tiled, bool toTiled)
{
    const ElementContext c{width, height, a};
    const uint32_t bytes = 1u << a;
    const RM_TILE_PLANE_KRV t =
        rmTileTiledPlane_krv(tiled, bytes, (15u - a) >> 1, (14u - a) >> 1, ElementAddr, &c);
    const RM_TILE_PLANE_KRV l = rmTileLinearPlane_krv(linear, pitch, bytes, bytes);
    if (toTiled) rmTileCopyRect_krv(&t, 0, 0, &l, 0, 0, width, height, false);
    else rmTileCopyRect_krv(&l, 0, 0, &t, 0, 0, width, height, false);
}

}  // namespace

void vpmiNV12LinearToTiled(const uint8_t* src, uint32_t pitch, uint32_t width, uint32_t height,
                           uint8_t* dst)
{
    Nv12Copy(const_cast<uint8_t*>(src), pitch, width, height, dst, true);
}

void vpmiNV12TiledToLinear(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst,
                           uint32_t pitch)
{
    Nv12Copy(dst, pitch, width, height, const_cast<uint8_t*>(src), false);
}

uint64_t vpmiTiledBytes(uint32_t width, uint32_t height, uint32_t a)
{
    const uint32_t tw = (15u - a) >> 1, th = (14u - a) >> 1;
    const uint64_t ta = (width + (1u << tw) - 1u) >> tw, td = (height + (1u << th) - 1u) >> th;
    return ta * td * VPM9_TILE_BYTES;
}

void vpmiLinearToTiled(const uint8_t* src, uint32_t pitch, uint32_t width, uint32_t height,
                       uint32_t a, uint8_t* dst)
{
    if (a > 4) return;
    ElementCopy(const_cast<uint8_t*>(src), pitch, width, height, a, dst, true);
}

void vpmiTiledToLinear(const uint8_t* src, uint32_t width, uint32_t height, uint32_t a,
                       uint8_t* dst, uint32_t pitch)
{
    if (a > 4) return;
    ElementCopy(dst, pitch, width, height, a, const_cast<uint8_t*>(src), false);
}

extern "C" {

uint32_t GetBitField(uint32_t word, uint32_t index)
{
    return (word >> (index > 31u ? 31u : index)) & 1u;
}

void SetBitField(uint32_t* word, uint32_t index)
{
    if (word) *word |= 1u << (index > 31u ? 31u : index);
}

uint32_t GetMSBPosition_Client(uint32_t value)
{
    uint32_t pos = 0;
    while (value > 1u) {
        value >>= 1;
        ++pos;
    }
    return pos;
}

uint32_t GetAddrOffsetInBytes(uint32_t x, uint32_t y, uint32_t slice, uint32_t width,
                              uint32_t height, uint32_t /*unused*/, uint32_t a, uint32_t b,
                              uint32_t c, uint32_t d, uint32_t e)
{
    if (a + b > 14u) return 0;
    return AddrOffset(x, y, slice, width, height, a, b, c, d != 0, e != 0, false);
}

uint32_t GetAddrOffsetInBytes_TRB002(uint32_t x, uint32_t y, uint32_t slice, uint32_t width,
                                     uint32_t height, uint32_t /*unused*/, uint32_t a, uint32_t b,
                                     uint32_t c, uint32_t /*unused2*/, uint32_t fourcc)
{
    if (a + b > 14u) return 0;
    const bool forced = fourcc == 0x30313050u /* "P010" */ || fourcc == 0x3231564Eu /* "NV12" */ ||
                        fourcc == 0x3132564Eu /* "NV21" */;
    return AddrOffset(x, y, slice, width, height, a, b, c, y >= height, forced, true);
}

}  // extern "C"
