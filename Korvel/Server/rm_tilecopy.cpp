// Tile kernels: rectangle copies between linear and tiled planes.
#include "rm_tilecopy.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace {

// A linear side: the element at the rectangle's first column and row.
struct Lin {
    uint8_t* p;
    int64_t pitch;
    uint32_t stride;
};

// The 16-byte unit of the chip's tiles for elements of E bytes: UW x UH
// elements (Morton order below 16 bytes), and the in-unit offsets of its
// columns and rows. A chunk is the 16 linear bytes of UH rows that become
// UH units side by side.
struct UnitShape {
    uint32_t uw, uh;
    uint32_t inX[4], inY[4];
};
constexpr UnitShape kUnits[5] = {
    {4, 4, {0, 1, 4, 5}, {0, 2, 8, 10}},  // 1 byte
    {4, 2, {0, 2, 8, 10}, {0, 4, 0, 0}},  // 2 bytes
    {2, 2, {0, 4, 0, 0}, {0, 8, 0, 0}},   // 4 bytes
    {2, 1, {0, 8, 0, 0}, {0, 0, 0, 0}},   // 8 bytes
    {1, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},   // 16 bytes
};

inline int UnitIndex(uint32_t e)
{
    switch (e) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return -1;
    }
}

// Linear column j of interleaved U/V bytes -> its column once split into
// eight U then eight V per 16 bytes.
inline uint32_t SplitColumn(uint32_t j) { return (j & ~15u) | ((j & 1u) << 3) | ((j >> 1) & 7u); }

enum Fast { kNone, kPlainUnits, kSplitUnits };

// A tiled side with its in-tile offsets.
struct Tiled {
    uint8_t* base;
    RM_TILE_ADDRESS_FN fn;
    const void* ctx;
    uint32_t twl, thl;
    uint64_t ox[RM_TILE_MAX_SIDE];  // in-tile offset of element column x
    uint64_t oy[RM_TILE_MAX_SIDE];  // in-tile offset of element row y
    uint32_t ux[RM_TILE_MAX_SIDE];  // column offsets in unit order (after the U/V split)
    uint32_t uy[RM_TILE_MAX_SIDE];  // row offsets, for the units
    Fast fast = kNone;
    uint32_t lineRows = 0, lineChunks = 0;  // see PlanLines

    uint8_t* TileAt(uint32_t tx, uint32_t ty) const { return base + fn(ctx, tx << twl, ty << thl); }
};

// Whether column offsets q and row offsets oy have the unit arrangement of
// elements of e bytes.
bool HasUnits(const uint64_t* q, const uint64_t* oy, uint32_t tw, uint32_t th, uint32_t e)
{
    const int k = UnitIndex(e);
    if (k < 0) return false;
    const UnitShape& u = kUnits[k];
    if (tw < 16 / e || th < u.uh) return false;
    // Unit sides are powers of two: masks, not divisions.
    for (uint32_t x = 0; x < tw; ++x) {
        const uint64_t b = q[x & ~(u.uw - 1)];
        if (b % 16 != 0 || b >= (1ull << 31) || q[x] != b + u.inX[x & (u.uw - 1)]) return false;
    }
    for (uint32_t y = 0; y < th; ++y) {
        const uint64_t b = oy[y & ~(u.uh - 1)];
        if (b % 16 != 0 || b >= (1ull << 31) || oy[y] != b + u.inY[y & (u.uh - 1)]) return false;
    }
    // The units of every chunk lie as those of the first one do.
    for (uint32_t c = 0; c < tw; c += 16 / e)
        for (uint32_t i = 1; i < u.uh; ++i)
            if (q[c + i * u.uw] != q[c] + q[i * u.uw]) return false;
    return true;
}

// How the tile's units can be written past the caches: the groups of
// `chunks` chunks side by side and `rows` unit rows (1 or 2; 0: none) whose
// units fill whole 64-byte lines. The first group's units must make whole
// lines and every group start at a line (the offsets add up per coordinate
// bit, so the other groups are laid out as the first).
void PlanLines(Tiled& t, uint32_t e)
{
    t.lineRows = 0;
    const UnitShape& u = kUnits[UnitIndex(e)];
    const uint32_t tw = 1u << t.twl, th = 1u << t.thl, cw = 16 / e;
    for (uint32_t rows = 1; rows <= 2; ++rows) {
        for (uint32_t chunks = 1; chunks <= 4; chunks *= 2) {
            if (th < rows * u.uh || tw < chunks * cw) continue;
            uint64_t seen = 0;  // 16-byte units of the first 1 KB
            bool ok = true;
            for (uint32_t j = 0; j < rows && ok; ++j)
                for (uint32_t g = 0; g < chunks && ok; ++g)
                    for (uint32_t i = 0; i < u.uh && ok; ++i) {
                        const uint32_t o = t.ux[g * cw + i * u.uw] + t.uy[j * u.uh];
                        ok = o < 1024 && o % 16 == 0;
                        if (ok) seen |= 1ull << (o / 16);
                    }
            for (uint32_t l = 0; l < 64 && ok; l += 4) {
                const uint64_t line = (seen >> l) & 15u;
                ok = line == 0 || line == 15u;
            }
            for (uint32_t c = 0; c < tw && ok; c += chunks * cw) ok = t.ux[c] % 64 == 0;
            for (uint32_t m = 0; m < th && ok; m += rows * u.uh) ok = t.uy[m] % 64 == 0;
            if (ok) {
                t.lineRows = rows;
                t.lineChunks = chunks;
                return;
            }
        }
    }
}

// Offsets of `n` columns (or rows) of a tile from those of its single-bit
// coordinates: each address bit comes from one coordinate bit, so the
// offset of coordinate v is the sum of the offsets of v's bits.
void FromBits(uint64_t* o, uint32_t n)
{
    o[0] = 0;
    for (uint32_t b = 1; b < n; b <<= 1)
        for (uint32_t v = 1; v < b; ++v) o[b + v] = o[b] + o[v];
}

// The in-tile offsets of a tile's first row and first column. A copy of a
// few tiles would spend most of its time in the address function if it were
// asked for every column and row: it is asked for the single-bit
// coordinates only and, as a check of the layout, for the last column, the
// last row and their corner; a layout that is not the sum of its bits there
// is asked for every column and row.
void InTileOffsets(Tiled& t, uint32_t tw, uint32_t th)
{
    const uint64_t o0 = t.fn(t.ctx, 0, 0);
    for (uint32_t b = 1; b < tw; b <<= 1) t.ox[b] = t.fn(t.ctx, b, 0) - o0;
    for (uint32_t b = 1; b < th; b <<= 1) t.oy[b] = t.fn(t.ctx, 0, b) - o0;
    FromBits(t.ox, tw);
    FromBits(t.oy, th);
    const uint64_t corner = t.fn(t.ctx, tw - 1, th - 1) - o0;
    if (t.fn(t.ctx, tw - 1, 0) - o0 == t.ox[tw - 1] && t.fn(t.ctx, 0, th - 1) - o0 == t.oy[th - 1] &&
        corner == t.ox[tw - 1] + t.oy[th - 1])
        return;
    for (uint32_t x = 0; x < tw; ++x) t.ox[x] = t.fn(t.ctx, x, 0) - o0;
    for (uint32_t y = 0; y < th; ++y) t.oy[y] = t.fn(t.ctx, 0, y) - o0;
}

void Prepare(Tiled& t, const RM_TILE_PLANE_KRV& p, uint32_t e)
{
    t.base = p.Base;
    t.fn = p.Address;
    t.ctx = p.Context;
    t.twl = p.TileWidthLog2;
    t.thl = p.TileHeightLog2;
    const uint32_t tw = 1u << t.twl, th = 1u << t.thl;
    InTileOffsets(t, tw, th);
    t.fast = kNone;
    uint64_t q[RM_TILE_MAX_SIDE];
    if (HasUnits(t.ox, t.oy, tw, th, e)) {
        std::memcpy(q, t.ox, sizeof(uint64_t) * tw);
        t.fast = kPlainUnits;
    } else if (e == 1 && tw >= 16) {
        for (uint32_t j = 0; j < tw; ++j) q[SplitColumn(j)] = t.ox[j];
        if (HasUnits(q, t.oy, tw, th, e)) t.fast = kSplitUnits;
    }
    if (t.fast == kNone) return;
    for (uint32_t x = 0; x < tw; ++x) t.ux[x] = (uint32_t)q[x];
    for (uint32_t y = 0; y < th; ++y) t.uy[y] = (uint32_t)t.oy[y];
    PlanLines(t, e);
}

inline void Move(uint8_t* d, const uint8_t* s, uint32_t e)
{
    switch (e) {
    case 1: *d = *s; break;
    case 2: std::memcpy(d, s, 2); break;
    case 4: std::memcpy(d, s, 4); break;
    case 8: std::memcpy(d, s, 8); break;
    case 16: std::memcpy(d, s, 16); break;
    default: std::memcpy(d, s, e); break;
    }
}

// ---- 16-byte units ----------------------------------------------------------

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// 16 destination bytes: past the caches (Stream; p 16-byte aligned) for
// destinations larger than the caches keep, else stored.
template <bool Stream>
inline void StoreTo(uint8_t* p, __m128i v)
{
    if (Stream) _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else Store(p, v);
}

// Where the units of a chunk lie from its first unit (the same for every
// chunk of a tile).
struct Deltas {
    uint32_t d1, d2, d3;
};

// One chunk: UH rows of 16 linear bytes from `row` (rows `pitch` apart) <->
// its UH units, the first at u, unit i at u + dl.di. Written out per element
// size: everything stays in registers at -O2.
template <uint32_t E, bool Split, bool Stream>
inline void ChunkToUnits(const uint8_t* row, int64_t pitch, uint8_t* u, Deltas dl)
{
    if (E == 1 && Split) {
        // Rows of U V pairs: rows 0 and 1 (and 2 and 3) interleaved by
        // pairs of pixels, then the even (U) and odd (V) bytes of the rows
        // 0/1 and 2/3 packed together make the U and V units of pixels 0-3
        // and 4-7 (unit byte b: pixel 2 (b >> 2 & 1) + (b & 1), row
        // (b >> 1 & 1) + 2 (b >> 3)).
        const __m128i r0 = Load(row), r1 = Load(row + pitch), r2 = Load(row + 2 * pitch),
                      r3 = Load(row + 3 * pitch);
        const __m128i a0 = _mm_unpacklo_epi32(r0, r1), a1 = _mm_unpackhi_epi32(r0, r1);
        const __m128i b0 = _mm_unpacklo_epi32(r2, r3), b1 = _mm_unpackhi_epi32(r2, r3);
        const __m128i low = _mm_set1_epi16(0x00FF);
        StoreTo<Stream>(u, _mm_packus_epi16(_mm_and_si128(a0, low), _mm_and_si128(b0, low)));
        StoreTo<Stream>(u + dl.d1, _mm_packus_epi16(_mm_and_si128(a1, low), _mm_and_si128(b1, low)));
        StoreTo<Stream>(u + dl.d2, _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(b0, 8)));
        StoreTo<Stream>(u + dl.d3, _mm_packus_epi16(_mm_srli_epi16(a1, 8), _mm_srli_epi16(b1, 8)));
    } else if (E == 1) {
        const __m128i a = Load(row), b = Load(row + pitch), c = Load(row + 2 * pitch),
                      d = Load(row + 3 * pitch);
        const __m128i ab0 = _mm_unpacklo_epi16(a, b), ab1 = _mm_unpackhi_epi16(a, b);
        const __m128i cd0 = _mm_unpacklo_epi16(c, d), cd1 = _mm_unpackhi_epi16(c, d);
        StoreTo<Stream>(u, _mm_unpacklo_epi64(ab0, cd0));
        StoreTo<Stream>(u + dl.d1, _mm_unpackhi_epi64(ab0, cd0));
        StoreTo<Stream>(u + dl.d2, _mm_unpacklo_epi64(ab1, cd1));
        StoreTo<Stream>(u + dl.d3, _mm_unpackhi_epi64(ab1, cd1));
    } else if (E == 2) {
        const __m128i a = Load(row), b = Load(row + pitch);
        StoreTo<Stream>(u, _mm_unpacklo_epi32(a, b));
        StoreTo<Stream>(u + dl.d1, _mm_unpackhi_epi32(a, b));
    } else if (E == 4) {
        const __m128i a = Load(row), b = Load(row + pitch);
        StoreTo<Stream>(u, _mm_unpacklo_epi64(a, b));
        StoreTo<Stream>(u + dl.d1, _mm_unpackhi_epi64(a, b));
    } else {
        StoreTo<Stream>(u, Load(row));
    }
}

template <uint32_t E, bool Split, bool Stream>
inline void UnitsToChunk(const uint8_t* u, Deltas dl, uint8_t* row, int64_t pitch)
{
    if (E == 1 && Split) {
        // Units 0 and 1 hold the U bytes of pixels 0-3 and 4-7, units 2 and
        // 3 their V bytes; unit byte b is pixel 2 (b >> 2 & 1) + (b & 1) of
        // row (b >> 1 & 1) + 2 (b >> 3). Three rounds of unpacks, each
        // moving one bit of the byte index into the register index and one
        // out of it, interleave U with V and bring the rows together: U with
        // V (the row's bit 1 leaves), pixels 0-3 with 4-7 (pixel bit 1
        // leaves), then pixel bit 1 back (the row's bit 0 leaves).
        const __m128i u0 = Load(u), u1 = Load(u + dl.d1), u2 = Load(u + dl.d2), u3 = Load(u + dl.d3);
        const __m128i a0 = _mm_unpacklo_epi8(u0, u2), a1 = _mm_unpackhi_epi8(u0, u2);
        const __m128i b0 = _mm_unpacklo_epi8(u1, u3), b1 = _mm_unpackhi_epi8(u1, u3);
        const __m128i c00 = _mm_unpacklo_epi32(a0, b0), c01 = _mm_unpackhi_epi32(a0, b0);
        const __m128i c10 = _mm_unpacklo_epi32(a1, b1), c11 = _mm_unpackhi_epi32(a1, b1);
        StoreTo<Stream>(row, _mm_unpacklo_epi32(c00, c01));
        StoreTo<Stream>(row + pitch, _mm_unpackhi_epi32(c00, c01));
        StoreTo<Stream>(row + 2 * pitch, _mm_unpacklo_epi32(c10, c11));
        StoreTo<Stream>(row + 3 * pitch, _mm_unpackhi_epi32(c10, c11));
    } else if (E == 1) {
        // Unit word k holds columns 2x1, 2x1 + 1 of row y0 + 2 y1 (k = y0 +
        // 2 x1 + 4 y1): row 0 is words 0 and 2 of each unit, row 1 words 1
        // and 3, rows 2 and 3 words 4 and 6, 5 and 7.
        const __m128i u0 = Load(u), u1 = Load(u + dl.d1), u2 = Load(u + dl.d2), u3 = Load(u + dl.d3);
        const __m128i t01l = _mm_unpacklo_epi16(u0, u1), t01h = _mm_unpackhi_epi16(u0, u1);
        const __m128i t23l = _mm_unpacklo_epi16(u2, u3), t23h = _mm_unpackhi_epi16(u2, u3);
        const __m128i a = _mm_unpacklo_epi32(t01l, t23l), b = _mm_unpackhi_epi32(t01l, t23l);
        const __m128i c = _mm_unpacklo_epi32(t01h, t23h), d = _mm_unpackhi_epi32(t01h, t23h);
        StoreTo<Stream>(row, _mm_unpacklo_epi16(a, b));
        StoreTo<Stream>(row + pitch, _mm_unpackhi_epi16(a, b));
        StoreTo<Stream>(row + 2 * pitch, _mm_unpacklo_epi16(c, d));
        StoreTo<Stream>(row + 3 * pitch, _mm_unpackhi_epi16(c, d));
    } else if (E == 2) {
        const __m128i s0 = _mm_shuffle_epi32(Load(u), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i s1 = _mm_shuffle_epi32(Load(u + dl.d1), _MM_SHUFFLE(3, 1, 2, 0));
        StoreTo<Stream>(row, _mm_unpacklo_epi64(s0, s1));
        StoreTo<Stream>(row + pitch, _mm_unpackhi_epi64(s0, s1));
    } else if (E == 4) {
        const __m128i a = Load(u), b = Load(u + dl.d1);
        StoreTo<Stream>(row, _mm_unpacklo_epi64(a, b));
        StoreTo<Stream>(row + pitch, _mm_unpackhi_epi64(a, b));
    } else {
        StoreTo<Stream>(row, Load(u));
    }
}

// One tile's part of a band: its tile, local columns [l0, l1) and its
// whole chunks [c0, c1) (c0 >= c1: none), and the linear element of (l0, the
// band's first row).
struct Span {
    uint8_t* tile;
    uint32_t l0, l1, c0, c1;
    uint8_t* lin;
};

template <uint32_t E>
constexpr uint32_t kUnitRows = kUnits[E == 1 ? 0 : E == 2 ? 1 : E == 4 ? 2 : E == 8 ? 3 : 4].uh;

// The chunks [c0, c1) of one span's unit row: `trow` is the tile's row of
// units, `row` the linear bytes of chunk c0; the tile bytes `ahead` further
// on (and the linear ones `linAhead` further on) are fetched ahead. Pair
// (into the tile): the unit row `pairDy` bytes below in the tile, from the
// linear rows below, too, right after each chunk, so that every line of the
// tile is written whole at once (the streamed stores leave the core as whole
// lines).
template <uint32_t E, bool Split, bool ToTiled, bool Stream, bool Pair>
inline void SpanUnits(const uint32_t* ux, Deltas d, uint8_t* trow, uint8_t* row, uint32_t c0,
                      uint32_t c1, int64_t pitch, int64_t ahead, int64_t linAhead, int64_t pairDy)
{
    constexpr uint32_t kCW = 16 / E;
    constexpr uint32_t kRows = kUnitRows<E> * (Pair ? 2 : 1);
    for (uint32_t c = c0; c < c1; c += kCW, row += 16) {
        uint8_t* u = trow + ux[c];
        if (ToTiled) {
            // Once per 64 bytes of each row. Rows of byte elements are left to
            // the hardware: its own fetches keep up with their eight rows,
            // and the requests ahead only cost them time.
            if (E != 1 && ((c - c0) & (4 * kCW - 1)) == 0)
                for (uint32_t i = 0; i < kRows; ++i)
                    _mm_prefetch(reinterpret_cast<const char*>(row + linAhead + i * pitch), _MM_HINT_T0);
        } else {
            _mm_prefetch(reinterpret_cast<const char*>(u + ahead), _MM_HINT_T0);
            // Byte units: the chunk's second pair of units in another line.
            if (E == 1) _mm_prefetch(reinterpret_cast<const char*>(u + ahead + d.d2), _MM_HINT_T0);
        }
        if (ToTiled) {
            ChunkToUnits<E, Split, Stream>(row, pitch, u, d);
            if (Pair) ChunkToUnits<E, Split, Stream>(row + kUnitRows<E> * pitch, pitch, u + pairDy, d);
        } else {
            UnitsToChunk<E, Split, Stream>(u, d, row, pitch);
            if (Pair) UnitsToChunk<E, Split, Stream>(u + pairDy, d, row + kUnitRows<E> * pitch, pitch);
        }
    }
}

// The units of tile rows [ma, mb) (whole unit rows), row of units by row
// across the spans of a band, so that the linear rows are read or written in
// runs as long as the spans; `lrow` is the offset of row ma in the linear
// side from the band's first row. With `stream` the destination is written
// past the caches where it can be: linear rows (a multiple of 16 bytes
// apart) of 16-byte aligned spans; tiles whose units fill whole lines in
// groups (PlanLines), by pairs of unit rows where the groups need two.
template <uint32_t E, bool Split, bool ToTiled>
void UnitRows(const Tiled& t, const Span* spans, uint32_t count, uint32_t ma, uint32_t mb,
              int64_t lrow, int64_t pitch, bool stream)
{
    constexpr uint32_t kUH = kUnitRows<E>;
    constexpr uint32_t kCW = 16 / E;
    constexpr uint32_t kUW = kUnits[E == 1 ? 0 : E == 2 ? 1 : E == 4 ? 2 : E == 8 ? 3 : 4].uw;
    const uint32_t* ux = t.ux;
    const Deltas d{ux[kUH > 1 ? kUW : 0], ux[kUH > 2 ? 2 * kUW : 0], ux[kUH > 3 ? 3 * kUW : 0]};
    // Pairs of unit rows whose units fill lines are read or written together.
    const bool pairs = (ToTiled ? stream : true) && t.lineRows == 2;
    const bool lines = ToTiled && stream && t.lineRows == 1;
    const uint32_t group = t.lineChunks * kCW;  // elements of a group of chunks
    // Neither the tile bytes of a row of units nor the short linear runs of
    // a band of wider elements are guessed by the hardware: those kAhead
    // unit rows further on are fetched ahead.
    constexpr uint32_t kAhead = 4;
    for (uint32_t m = ma; m < mb;) {
        const bool pair = pairs && m % (2 * kUH) == 0 && m + 2 * kUH <= mb;
        const uint32_t oy = t.uy[m];
        const uint32_t next = m + kAhead * kUH < mb ? m + kAhead * kUH : m;
        const int64_t ahead = (int64_t)t.uy[next] - (int64_t)oy;
        const int64_t linAhead = (int64_t)(next - m) * pitch;
        const int64_t pairDy = pair ? (int64_t)t.uy[m + kUH] - (int64_t)oy : 0;
        for (uint32_t k = 0; k < count; ++k) {
            const Span& sp = spans[k];
            uint8_t* trow = sp.tile + oy;
            uint8_t* row = sp.lin + lrow + (int64_t)(sp.c0 - sp.l0) * E;
            // Whole lines of the tile: tiles aligned to lines, spans of whole
            // groups of chunks.
            const bool tileLines = ToTiled && stream && (pair || lines) &&
                                   (reinterpret_cast<uintptr_t>(sp.tile) & 63u) == 0 &&
                                   sp.c0 % group == 0 && sp.c1 % group == 0;
            if (pair && tileLines)
                SpanUnits<E, Split, ToTiled, true, true>(ux, d, trow, row, sp.c0, sp.c1, pitch, ahead,
                                                          linAhead, pairDy);
            else if (pair && !ToTiled && stream && (reinterpret_cast<uintptr_t>(row) & 15u) == 0)
                SpanUnits<E, Split, ToTiled, true, true>(ux, d, trow, row, sp.c0, sp.c1, pitch, ahead,
                                                          linAhead, pairDy);
            else if (pair)
                SpanUnits<E, Split, ToTiled, false, true>(ux, d, trow, row, sp.c0, sp.c1, pitch, ahead,
                                                           linAhead, pairDy);
            else if (tileLines || (!ToTiled && stream && (reinterpret_cast<uintptr_t>(row) & 15u) == 0))
                SpanUnits<E, Split, ToTiled, true, false>(ux, d, trow, row, sp.c0, sp.c1, pitch, ahead,
                                                           linAhead, 0);
            else
                SpanUnits<E, Split, ToTiled, false, false>(ux, d, trow, row, sp.c0, sp.c1, pitch, ahead,
                                                            linAhead, 0);
        }
        const uint32_t step = pair ? 2 * kUH : kUH;
        m += step;
        lrow += (int64_t)step * pitch;
    }
}

template <bool ToTiled>
void UnitRowsFor(uint32_t e, bool split, const Tiled& t, const Span* spans, uint32_t count,
                 uint32_t ma, uint32_t mb, int64_t lrow, int64_t pitch, bool stream)
{
    switch (e) {
    case 1:
        if (split) UnitRows<1, true, ToTiled>(t, spans, count, ma, mb, lrow, pitch, stream);
        else UnitRows<1, false, ToTiled>(t, spans, count, ma, mb, lrow, pitch, stream);
        break;
    case 2: UnitRows<2, false, ToTiled>(t, spans, count, ma, mb, lrow, pitch, stream); break;
    case 4: UnitRows<4, false, ToTiled>(t, spans, count, ma, mb, lrow, pitch, stream); break;
    case 8: UnitRows<8, false, ToTiled>(t, spans, count, ma, mb, lrow, pitch, stream); break;
    default: UnitRows<16, false, ToTiled>(t, spans, count, ma, mb, lrow, pitch, stream); break;
    }
}

// Element by element: tile columns [l0, l1), rows [m0, m1); `lin` is the
// linear element of (l0, m0).
template <bool ToTiled>
void Elements(const Tiled& t, uint8_t* tile, uint32_t l0, uint32_t l1, uint32_t m0, uint32_t m1,
              const Lin& lin, uint32_t e)
{
    if (l0 >= l1) return;
    for (uint32_t m = m0; m < m1; ++m) {
        uint8_t* row = lin.p + (int64_t)(m - m0) * lin.pitch;
        uint8_t* trow = tile + t.oy[m];
        for (uint32_t l = l0; l < l1; ++l) {
            uint8_t* a = row + (uint64_t)(l - l0) * lin.stride;
            uint8_t* b = trow + t.ox[l];
            if (ToTiled) Move(b, a, e);
            else Move(a, b, e);
        }
    }
}

inline uint8_t* LinAt(const Lin& lin, uint32_t i, uint32_t j)
{
    return lin.p + (int64_t)j * lin.pitch + (int64_t)i * lin.stride;
}

// Linear destinations of at least this many bytes are written past the
// caches (as memcpy writes large copies): they would only push out what the
// caches hold.
constexpr uint64_t kStreamBytes = 1u << 19;

// Tiles of one band handled together: four tiles and their linear bytes
// (128 KB) stay in the second-level cache while their rows are moved.
constexpr uint32_t kSpanGroup = 4;

// Rectangle [X, X + w) x [Y, Y + h) of a tiled side and the linear side
// whose first element matches (X, Y), band of tiles by band: the whole
// units row by row across the band (the linear rows are read or written
// in long runs), the rest element by element.
template <bool ToTiled>
void LinearTiled(const Tiled& t, uint32_t X, uint32_t Y, const Lin& lin, uint32_t w, uint32_t h,
                 uint32_t e, bool stream = false)
{
    if (w == 0 || h == 0) return;
    const uint32_t tw = 1u << t.twl, th = 1u << t.thl;
    const bool fast = t.fast != kNone && lin.stride == e;
    const uint32_t cw = fast ? 16 / e : 1, uh = fast ? kUnits[UnitIndex(e)].uh : 1;
    const uint64_t xEnd = (uint64_t)X + w, yEnd = (uint64_t)Y + h;
    const uint64_t tx0 = X >> t.twl, tx1 = ((xEnd - 1) >> t.twl) + 1;
    Span spans[kSpanGroup];
    for (uint64_t ty = Y >> t.thl; ty <= (yEnd - 1) >> t.thl; ++ty) {
        const uint64_t ya = ty << t.thl > Y ? ty << t.thl : Y;
        const uint64_t yb = (ty + 1) << t.thl < yEnd ? (ty + 1) << t.thl : yEnd;
        const uint32_t m0 = (uint32_t)(ya & (th - 1)), m1 = (uint32_t)((yb - 1) & (th - 1)) + 1;
        const uint32_t n0 = fast ? (m0 + uh - 1) & ~(uh - 1) : m1;
        const uint32_t n1 = fast && (m1 & ~(uh - 1)) > n0 ? m1 & ~(uh - 1) : n0;
        for (uint64_t g = tx0; g < tx1; g += kSpanGroup) {
            const uint32_t count = (uint32_t)(tx1 - g < kSpanGroup ? tx1 - g : kSpanGroup);
            for (uint32_t k = 0; k < count; ++k) {
                const uint64_t tx = g + k;
                const uint64_t xa = tx << t.twl > X ? tx << t.twl : X;
                const uint64_t xb = (tx + 1) << t.twl < xEnd ? (tx + 1) << t.twl : xEnd;
                Span& sp = spans[k];
                sp.tile = t.TileAt((uint32_t)tx, (uint32_t)ty);
                sp.l0 = (uint32_t)(xa & (tw - 1));
                sp.l1 = (uint32_t)((xb - 1) & (tw - 1)) + 1;
                sp.c0 = (sp.l0 + cw - 1) & ~(cw - 1);
                sp.c1 = sp.l1 & ~(cw - 1);
                if (n0 >= n1) sp.c1 = sp.c0;  // no whole unit rows
                sp.lin = LinAt(lin, (uint32_t)(xa - X), (uint32_t)(ya - Y));
                // Element by element: the rows above and below the unit
                // rows, and the columns beside the whole chunks.
                Lin part = lin;
                part.p = sp.lin;
                if (sp.c0 >= sp.c1) {
                    Elements<ToTiled>(t, sp.tile, sp.l0, sp.l1, m0, m1, part, e);
                    continue;
                }
                Elements<ToTiled>(t, sp.tile, sp.l0, sp.l1, m0, n0, part, e);
                part.p = LinAt(lin, (uint32_t)(xa - X), (uint32_t)(ya - Y) + (n1 - m0));
                Elements<ToTiled>(t, sp.tile, sp.l0, sp.l1, n1, m1, part, e);
                part.p = LinAt(lin, (uint32_t)(xa - X), (uint32_t)(ya - Y) + (n0 - m0));
                Elements<ToTiled>(t, sp.tile, sp.l0, sp.c0, n0, n1, part, e);
                part.p = LinAt(lin, (uint32_t)(xa - X) + (sp.c1 - sp.l0), (uint32_t)(ya - Y) + (n0 - m0));
                Elements<ToTiled>(t, sp.tile, sp.c1, sp.l1, n0, n1, part, e);
            }
            if (n0 < n1)
                UnitRowsFor<ToTiled>(e, t.fast == kSplitUnits, t, spans, count, n0, n1,
                                     (int64_t)(n0 - m0) * lin.pitch, lin.pitch, stream);
        }
    }
}

// Linear-to-linear copies stream their destination only from this size:
// below it a row-by-row memcpy keeps pace with one memcpy of the whole (both
// stay in the last-level cache); 2 and 4 MB copies measured slower streamed,
// 8 MB ones faster.
constexpr uint64_t kLinearStreamBytes = 6u << 20;

// n bytes with the destination written past the caches: the bytes before
// its first 16-byte boundary and the tail by memcpy, the rest in 64-byte
// steps of streaming stores (the caller fences).
void StreamBytes(uint8_t* d, const uint8_t* s, uint64_t n)
{
    const uint64_t head = std::min<uint64_t>((16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15, n);
    std::memcpy(d, s, head);
    d += head, s += head, n -= head;
    for (; n >= 64; n -= 64, d += 64, s += 64) {
        const __m128i a = Load(s), b = Load(s + 16), c = Load(s + 32), x = Load(s + 48);
        StoreTo<true>(d, a);
        StoreTo<true>(d + 16, b);
        StoreTo<true>(d + 32, c);
        StoreTo<true>(d + 48, x);
    }
    for (; n >= 16; n -= 16, d += 16, s += 16) StoreTo<true>(d, Load(s));
    std::memcpy(d, s, n);
}

void LinearLinear(const Lin& d, const Lin& s, uint32_t w, uint32_t h, uint32_t e)
{
    const uint64_t row = (uint64_t)w * e;
    if (d.stride == e && s.stride == e) {
        // Rows without gaps on either side are one run.
        if (h > 1 && d.pitch == (int64_t)row && s.pitch == (int64_t)row) {
            std::memcpy(d.p, s.p, row * h);
            return;
        }
        if (row * h >= kLinearStreamBytes) {
            for (uint32_t j = 0; j < h; ++j)
                StreamBytes(d.p + (int64_t)j * d.pitch, s.p + (int64_t)j * s.pitch, row);
            _mm_sfence();
            return;
        }
    }
    for (uint32_t j = 0; j < h; ++j) {
        uint8_t* dr = d.p + (int64_t)j * d.pitch;
        const uint8_t* sr = s.p + (int64_t)j * s.pitch;
        if (d.stride == e && s.stride == e) {
            std::memcpy(dr, sr, row);
            continue;
        }
        for (uint32_t i = 0; i < w; ++i) Move(dr + (uint64_t)i * d.stride, sr + (uint64_t)i * s.stride, e);
    }
}

bool Valid(const RM_TILE_PLANE_KRV* p)
{
    if (p == nullptr || p->Base == nullptr || p->ElementBytes == 0 || p->ElementBytes > 16) return false;
    if (!p->Tiled) return true;
    return p->Address != nullptr && p->TileWidthLog2 <= 7 && p->TileHeightLog2 <= 7;
}

Lin LinOf(const RM_TILE_PLANE_KRV& p, uint32_t x, uint32_t y)
{
    return Lin{p.Base + (int64_t)y * p.Pitch + (int64_t)x * p.Stride, p.Pitch, p.Stride};
}

// Row j of the rectangle as a linear side walked upwards from its last row.
Lin Flipped(Lin l, uint32_t h)
{
    l.p += (int64_t)(h - 1) * l.pitch;
    l.pitch = -l.pitch;
    return l;
}

}  // namespace

RM_TILE_PLANE_KRV rmTileLinearPlane_krv(uint8_t* base, int64_t pitch, uint32_t stride,
                                        uint32_t elementBytes)
{
    RM_TILE_PLANE_KRV p{};
    p.Base = base;
    p.ElementBytes = elementBytes;
    p.Pitch = pitch;
    p.Stride = stride;
    return p;
}

RM_TILE_PLANE_KRV rmTileTiledPlane_krv(uint8_t* base, uint32_t elementBytes,
                                       uint32_t tileWidthLog2, uint32_t tileHeightLog2,
                                       RM_TILE_ADDRESS_FN address, const void* context)
{
    RM_TILE_PLANE_KRV p{};
    p.Base = base;
    p.ElementBytes = elementBytes;
    p.Tiled = 1;
    p.TileWidthLog2 = tileWidthLog2;
    p.TileHeightLog2 = tileHeightLog2;
    p.Address = address;
    p.Context = context;
    return p;
}

QVRESULT rmTileCopyRect_krv(const RM_TILE_PLANE_KRV* dst, uint32_t dx, uint32_t dy,
                            const RM_TILE_PLANE_KRV* src, uint32_t sx, uint32_t sy,
                            uint32_t width, uint32_t height, bool flipRows)
{
    if (!Valid(dst) || !Valid(src)) return QV_E_INVALIDARG;
    if (width == 0 || height == 0) return QV_OK;
    const uint32_t e = dst->ElementBytes < src->ElementBytes ? dst->ElementBytes : src->ElementBytes;

    if (!dst->Tiled && !src->Tiled) {
        Lin d = LinOf(*dst, dx, dy);
        if (flipRows) d = Flipped(d, height);
        LinearLinear(d, LinOf(*src, sx, sy), width, height, e);
        return QV_OK;
    }
    if (dst->Tiled && !src->Tiled) {
        Tiled t;
        Prepare(t, *dst, e);
        Lin s = LinOf(*src, sx, sy);
        if (flipRows) s = Flipped(s, height);
        const bool stream = (uint64_t)width * height * e >= kStreamBytes;
        LinearTiled<true>(t, dx, dy, s, width, height, e, stream);
        if (stream) _mm_sfence();  // the streamed lines seen before the caller goes on
        return QV_OK;
    }
    if (!dst->Tiled && src->Tiled) {
        Tiled t;
        Prepare(t, *src, e);
        Lin d = LinOf(*dst, dx, dy);
        if (flipRows) d = Flipped(d, height);
        const bool stream = (uint64_t)width * height * e >= kStreamBytes && d.pitch % 16 == 0;
        LinearTiled<false>(t, sx, sy, d, width, height, e, stream);
        if (stream) _mm_sfence();  // the streamed rows seen before the caller goes on
        return QV_OK;
    }
    // Both tiled: through a linear scratch block, piece by piece.
    Tiled ts, td;
    Prepare(ts, *src, e);
    Prepare(td, *dst, e);
    alignas(16) uint8_t scratch[32768];
    const uint32_t pw = width * e <= 4096 ? width : 4096 / e;
    const uint32_t ph = (uint32_t)(sizeof scratch / ((uint64_t)pw * e));
    for (uint32_t j = 0; j < height; j += ph) {
        const uint32_t rows = height - j < ph ? height - j : ph;
        for (uint32_t i = 0; i < width; i += pw) {
            const uint32_t cols = width - i < pw ? width - i : pw;
            Lin block{scratch, (int64_t)pw * e, e};
            LinearTiled<false>(ts, sx + i, sy + j, block, cols, rows, e);
            if (flipRows)
                LinearTiled<true>(td, dx + i, dy + (height - j - rows), Flipped(block, rows), cols,
                                  rows, e);
            else
                LinearTiled<true>(td, dx + i, dy + j, block, cols, rows, e);
        }
    }
    return QV_OK;
}
