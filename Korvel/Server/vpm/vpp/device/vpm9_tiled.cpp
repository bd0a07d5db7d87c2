// The tiled layout: address function, in-tile patterns and the kernels that
// move whole tiles between linear and tiled surfaces.
#include "vpm9_tiled.h"

#include <emmintrin.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kTileShift = 14;
constexpr uint32_t kNV12TileSide = 128;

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

// ---- NV12 tile kernel -------------------------------------------------------

inline void PrefetchBlocks(const uint8_t* tile, const uint32_t* base, uint32_t bytes);

// One 16 x 8 block of bytes (rows r[0..7], 16 bytes each) into its 128 bytes
// of a tile, and back.
__attribute__((always_inline)) inline void BlockToTile(const __m128i r[8], uint8_t* out)
{
    __m128i t[4][2];
    for (int k = 0; k < 4; ++k) {
        t[k][0] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
        t[k][1] = _mm_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
    }
    for (int y2 = 0; y2 < 2; ++y2) {
        for (int x3 = 0; x3 < 2; ++x3) {
            const __m128i a = t[2 * y2][x3], b = t[2 * y2 + 1][x3];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (2 * y2 + 4 * x3)),
                             _mm_unpacklo_epi64(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (1 + 2 * y2 + 4 * x3)),
                             _mm_unpackhi_epi64(a, b));
        }
    }
}

__attribute__((always_inline)) inline void TileToBlock(const uint8_t* in, __m128i r[8])
{
    __m128i t[4][2];
    for (int y2 = 0; y2 < 2; ++y2) {
        for (int x3 = 0; x3 < 2; ++x3) {
            const __m128i u0 =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (2 * y2 + 4 * x3)));
            const __m128i u1 =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (1 + 2 * y2 + 4 * x3)));
            t[2 * y2][x3] = _mm_unpacklo_epi64(u0, u1);
            t[2 * y2 + 1][x3] = _mm_unpackhi_epi64(u0, u1);
        }
    }
    // Two rounds of word interleaving undo the forward interleave of a row pair.
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_unpacklo_epi16(t[k][0], t[k][1]);
        const __m128i y = _mm_unpackhi_epi16(t[k][0], t[k][1]);
        const __m128i x2 = _mm_unpacklo_epi16(x, y);
        const __m128i y2 = _mm_unpackhi_epi16(x, y);
        r[2 * k] = _mm_unpacklo_epi16(x2, y2);
        r[2 * k + 1] = _mm_unpackhi_epi16(x2, y2);
    }
}

// Linear U V pairs -> eight U then eight V, and back.
inline __m128i SplitUV(__m128i v)
{
    const __m128i mask = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(v, mask), _mm_srli_epi16(v, 8));
}
inline __m128i JoinUV(__m128i v) { return _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8)); }

inline __m128i LoadRow16(const uint8_t* p, uint32_t valid)
{
    if (valid >= 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    alignas(16) uint8_t tmp[16] = {};
    std::memcpy(tmp, p, valid);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
}
inline void StoreRow16(uint8_t* p, __m128i v, uint32_t valid)
{
    if (valid >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        return;
    }
    alignas(16) uint8_t tmp[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v);
    std::memcpy(p, tmp, valid);
}

// Source row of row-space row R of the linear NV12 picture (null past its
// planes), and whether it is a UV row.
struct NV12Rows {
    const VPM9_NV12T_LAYOUT& l;
    uint32_t pitch;
    uint32_t RowsTotal() const { return l.AlignedHeight + l.Height / 2; }
    template <typename P>
    P* Row(P* base, uint32_t R, bool* uv) const
    {
        *uv = R >= l.AlignedHeight;
        if (!*uv) return R < l.Height ? base + (uint64_t)R * pitch : nullptr;
        const uint32_t r = R - l.AlignedHeight;
        return r < l.Height / 2 ? base + (uint64_t)(l.Height + r) * pitch : nullptr;
    }
};

// ---- Generic tile kernel (runs through an offset table) --------------------

struct TileTable {
    uint32_t tw, th;          // tile size in elements and rows (log2)
    uint32_t elem;            // bytes per element
    uint32_t run;             // elements per run of consecutive bytes
    std::vector<uint32_t> offset;  // in-tile byte offset of each run start, row by row
};

TileTable BuildTable(uint32_t a, std::vector<uint32_t>* fullOut)
{
    TileTable t;
    t.elem = 1u << a;
    t.tw = (15u - a) >> 1;
    t.th = (14u - a) >> 1;
    const uint32_t w = 1u << t.tw, h = 1u << t.th;
    std::vector<uint32_t> full((uint64_t)w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            full[(uint64_t)y * w + x] =
                GetAddrOffsetInBytes(x, y, 0, w, h, 0, a, 0, 0, 0, 1) & (VPM9_TILE_BYTES - 1u);
    uint32_t run = w;
    for (uint32_t i = 0; i < full.size(); ++i) {
        const uint32_t k = i % run;
        if (k != 0 && full[i] != full[i - k] + k * t.elem) {
            while (run > 1 && (i % run) != 0 && full[i] != full[i - i % run] + (i % run) * t.elem)
                run >>= 1;
        }
    }
    t.run = run;
    t.offset.resize(full.size() / run);
    for (uint32_t i = 0; i < t.offset.size(); ++i) t.offset[i] = full[(uint64_t)i * run];
    *fullOut = std::move(full);
    return t;
}

// 32-bit elements: an 8 x 8 block is 256 consecutive bytes in which 16-byte
// units hold 2 x 2 elements, ordered by element pair and then row pair.
// Whether the address function gives exactly that arrangement (checked on
// its own table), and the unit's place.
inline uint32_t Unit32(uint32_t pair, uint32_t rowPair) { return 16u * (pair + 4u * rowPair); }

bool Blocks32Match(const TileTable& t, const std::vector<uint32_t>& full)
{
    if (t.elem != 4 || t.tw != 6 || t.th != 6) return false;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const uint32_t base = full[(y & ~7u) * 64u + (x & ~7u)];
            const uint32_t want = base + Unit32((x & 7u) >> 1, (y & 7u) >> 1) +
                                  8u * ((y & 1u)) + 4u * (x & 1u);
            if ((base & 255u) != 0 || full[y * 64u + x] != want) return false;
        }
    return true;
}

__attribute__((always_inline)) inline void Block32ToTile(const uint8_t* line, uint32_t pitch,
                                                         uint8_t* out)
{
    for (uint32_t m = 0; m < 4; ++m) {
        const uint8_t* r0 = line + (uint64_t)(2 * m) * pitch;
        const uint8_t* r1 = r0 + pitch;
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + Unit32(0, m)), _mm_unpacklo_epi64(a0, b0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + Unit32(1, m)), _mm_unpackhi_epi64(a0, b0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + Unit32(2, m)), _mm_unpacklo_epi64(a1, b1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + Unit32(3, m)), _mm_unpackhi_epi64(a1, b1));
    }
}

template <bool Stream>
__attribute__((always_inline)) inline void Store16(uint8_t* p, __m128i v)
{
    if (Stream) _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <bool Stream>
__attribute__((always_inline)) inline void TileToBlock32(const uint8_t* in, uint8_t* line,
                                                         uint32_t pitch)
{
    for (uint32_t m = 0; m < 4; ++m) {
        uint8_t* r0 = line + (uint64_t)(2 * m) * pitch;
        uint8_t* r1 = r0 + pitch;
        const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + Unit32(0, m)));
        const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + Unit32(1, m)));
        const __m128i u2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + Unit32(2, m)));
        const __m128i u3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + Unit32(3, m)));
        Store16<Stream>(r0, _mm_unpacklo_epi64(u0, u1));
        Store16<Stream>(r0 + 16, _mm_unpacklo_epi64(u2, u3));
        Store16<Stream>(r1, _mm_unpackhi_epi64(u0, u1));
        Store16<Stream>(r1 + 16, _mm_unpackhi_epi64(u2, u3));
    }
}

// The tables of an element size, built once per process (sizes 1 to 16
// bytes, a = 0..4).
struct CachedTable {
    std::vector<uint32_t> full;   // before the table: its construction fills it
    TileTable table;
    bool blocks32 = false;
    explicit CachedTable(uint32_t a) : table(BuildTable(a, &full)), blocks32(Blocks32Match(table, full)) {}
};

const CachedTable& TableFor(uint32_t a)
{
    static const CachedTable t0(0), t1(1), t2(2), t3(3), t4(4);
    const CachedTable* all[] = {&t0, &t1, &t2, &t3, &t4};
    return *all[a > 4 ? 4 : a];
}

template <bool ToTiled>
void GenericConvert(uint8_t* tiled, uint8_t* linear, uint32_t pitch, uint32_t width,
                    uint32_t height, uint32_t a)
{
    const CachedTable& c = TableFor(a);
    const TileTable& t = c.table;
    const std::vector<uint32_t>& full = c.full;
    const bool blocks32 = c.blocks32;
    const uint32_t tileW = 1u << t.tw, tileH = 1u << t.th;
    const uint32_t ta = (width + tileW - 1u) >> t.tw, td = (height + tileH - 1u) >> t.th;
    const uint32_t runBytes = t.run * t.elem;
    const uint32_t runsPerRow = tileW / t.run;
    const bool stream = false;  // see TileToRowBlocks
    for (uint32_t ty = 0; ty < td; ++ty) {
        const uint32_t y0 = ty << t.th;
        const uint32_t rows = height - y0 < tileH ? height - y0 : tileH;
        const uint32_t fullTiles = blocks32 && rows == tileH ? width >> t.tw : 0u;
        // Whole tiles of the band, eight rows at a time across the band.
        for (uint32_t by = 0; fullTiles && by < 8; ++by) {
            uint32_t next[8];
            for (uint32_t bx = 0; bx < 8; ++bx) next[bx] = full[(8u * (by + 1) & 63u) * 64u + 8u * bx];
            for (uint32_t tx = 0; tx < fullTiles; ++tx) {
                uint8_t* tile = tiled + ((uint64_t)ty * ta + tx) * VPM9_TILE_BYTES;
                if (by + 1 < 8) PrefetchBlocks(tile, next, 256);
                uint8_t* corner = linear + (uint64_t)(y0 + 8 * by) * pitch +
                                  (uint64_t)(tx << t.tw) * t.elem;
                for (uint32_t bx = 0; bx < 8; ++bx) {
                    uint8_t* line = corner + 32u * bx;
                    uint8_t* block = tile + full[(8u * by) * 64u + 8u * bx];
                    if (ToTiled) Block32ToTile(line, pitch, block);
                    else if (stream) TileToBlock32<true>(block, line, pitch);
                    else TileToBlock32<false>(block, line, pitch);
                }
            }
        }
        for (uint32_t tx = fullTiles; tx < ta; ++tx) {
            uint8_t* tile = tiled + ((uint64_t)ty * ta + tx) * VPM9_TILE_BYTES;
            const uint32_t x0 = tx << t.tw;
            const uint32_t cols = width - x0 < tileW ? width - x0 : tileW;
            uint8_t* corner = linear + (uint64_t)y0 * pitch + (uint64_t)x0 * t.elem;
            for (uint32_t y = 0; y < rows; ++y) {
                uint8_t* line = corner + (uint64_t)y * pitch;
                const uint32_t* off = &t.offset[(uint64_t)y * runsPerRow];
                const uint32_t bytes = cols * t.elem;
                for (uint32_t i = 0; i * runBytes < bytes; ++i) {
                    const uint32_t n = bytes - i * runBytes < runBytes ? bytes - i * runBytes
                                                                        : runBytes;
                    if (ToTiled) std::memcpy(tile + off[i], line + (uint64_t)i * runBytes, n);
                    else std::memcpy(line + (uint64_t)i * runBytes, tile + off[i], n);
                }
            }
        }
    }
    _mm_sfence();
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

// Offsets of the 16 x 8 blocks of a 128 x 128 tile under both patterns.
struct BlockBases {
    uint32_t a[16][8];
    uint32_t b[16][8];
    BlockBases()
    {
        for (uint32_t by = 0; by < 16; ++by)
            for (uint32_t bx = 0; bx < 8; ++bx) {
                a[by][bx] = vpmiTilePatternA(bx * 16, by * 8);
                b[by][bx] = vpmiTilePatternB(bx * 16, by * 8);
            }
    }
};

const BlockBases& Bases()
{
    static const BlockBases bases;
    return bases;
}

// The blocks of a tile lie apart, where the hardware does not guess them:
// the next band's eight blocks of `bytes` each are fetched ahead.
inline void PrefetchBlocks(const uint8_t* tile, const uint32_t* base, uint32_t bytes)
{
    for (uint32_t bx = 0; bx < 8; ++bx)
        for (uint32_t o = 0; o < bytes; o += 64)
            _mm_prefetch(reinterpret_cast<const char*>(tile + base[bx] + o), _MM_HINT_T0);
}

template <bool UV>
__attribute__((always_inline)) inline void RowBlocksToTile(const uint8_t* const line[8],
                                                           uint32_t x0, const uint32_t* base,
                                                           uint8_t* tile)
{
    const uint8_t* row[8];
    uint32_t at[8];
    for (uint32_t i = 0; i < 8; ++i) row[i] = line[i] + x0;
    for (uint32_t bx = 0; bx < 8; ++bx) at[bx] = base[bx];
    for (uint32_t bx = 0; bx < 8; ++bx) {
        __m128i r[8];
        for (uint32_t i = 0; i < 8; ++i) {
            r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[i] + 16 * bx));
            if (UV) r[i] = SplitUV(r[i]);
        }
        BlockToTile(r, tile + at[bx]);
    }
}

// Streaming stores would keep a picture that is read back soon out of the
// caches; the callers use plain stores (the streaming form stays for
// destinations that are written once).
template <bool UV, bool Stream>
__attribute__((always_inline)) inline void TileToRowBlocks(const uint8_t* tile,
                                                           const uint32_t* base, uint32_t x0,
                                                           uint8_t* const line[8])
{
    // Local copies: the stores cannot reach them, so they stay in registers.
    uint8_t* row[8];
    uint32_t at[8];
    for (uint32_t i = 0; i < 8; ++i) row[i] = line[i] + x0;
    for (uint32_t bx = 0; bx < 8; ++bx) at[bx] = base[bx];
    for (uint32_t bx = 0; bx < 8; ++bx) {
        __m128i r[8];
        TileToBlock(tile + at[bx], r);
        for (uint32_t i = 0; i < 8; ++i) {
            __m128i* p = reinterpret_cast<__m128i*>(row[i] + 16 * bx);
            const __m128i v = UV ? JoinUV(r[i]) : r[i];
            if (Stream) _mm_stream_si128(p, v);
            else _mm_storeu_si128(p, v);
        }
    }
}

}  // namespace

void vpmiNV12LinearToTiled(const uint8_t* src, uint32_t pitch, uint32_t width, uint32_t height,
                           uint8_t* dst)
{
    const VPM9_NV12T_LAYOUT l = vpmiNV12TLayout(width, height);
    const NV12Rows rows{l, pitch};
    const BlockBases& bases = Bases();
    const uint32_t tileRows = (rows.RowsTotal() + 127u) >> 7;
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t tr = 0; tr < tileRows; ++tr) {
        for (uint32_t by = 0; by < kNV12TileSide / 8; ++by) {
            const uint32_t R0 = tr * kNV12TileSide + by * 8;
            const uint8_t* line[8];
            bool uv = false, all = true;
            for (uint32_t i = 0; i < 8; ++i) {
                line[i] = rows.Row(src, R0 + i, &uv);
                all = all && line[i];
            }
            const uint32_t* base = uv ? bases.a[by] : bases.b[by];
            const uint32_t* next = by + 1 < kNV12TileSide / 8 ? (uv ? bases.a[by + 1] : bases.b[by + 1])
                                                              : nullptr;
            for (uint32_t tc = 0; tc < l.TilesAcross; ++tc) {
                uint8_t* tile = dst + ((uint64_t)tr * l.TilesAcross + tc) * VPM9_TILE_BYTES;
                const uint32_t x0 = tc * kNV12TileSide;
                if (next) PrefetchBlocks(tile, next, 128);
                if (all && x0 + kNV12TileSide <= width) {
                    if (uv) RowBlocksToTile<true>(line, x0, base, tile);
                    else RowBlocksToTile<false>(line, x0, base, tile);
                    continue;
                }
                for (uint32_t bx = 0; bx < kNV12TileSide / 16; ++bx) {
                    const uint32_t x = x0 + bx * 16;
                    const uint32_t valid = x < width ? width - x : 0u;
                    __m128i r[8];
                    for (uint32_t i = 0; i < 8; ++i) {
                        r[i] = (line[i] && valid) ? LoadRow16(line[i] + x, valid) : zero;
                        if (uv) r[i] = SplitUV(r[i]);
                    }
                    BlockToTile(r, tile + base[bx]);
                }
            }
        }
    }
}

void vpmiNV12TiledToLinear(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst,
                           uint32_t pitch)
{
    const VPM9_NV12T_LAYOUT l = vpmiNV12TLayout(width, height);
    const NV12Rows rows{l, pitch};
    const BlockBases& bases = Bases();
    const uint32_t tileRows = (rows.RowsTotal() + 127u) >> 7;
    const bool stream = false;  // see TileToRowBlocks
    for (uint32_t tr = 0; tr < tileRows; ++tr) {
        for (uint32_t by = 0; by < kNV12TileSide / 8; ++by) {
            const uint32_t R0 = tr * kNV12TileSide + by * 8;
            uint8_t* line[8];
            bool uv = false, any = false, all = true;
            for (uint32_t i = 0; i < 8; ++i) {
                line[i] = rows.Row(dst, R0 + i, &uv);
                any = any || line[i];
                all = all && line[i];
            }
            if (!any) continue;
            const uint32_t* base = uv ? bases.a[by] : bases.b[by];
            // The tile's blocks lie apart: fetch the next band's ahead.
            const uint32_t* next = by + 1 < kNV12TileSide / 8 ? (uv ? bases.a[by + 1] : bases.b[by + 1])
                                                              : nullptr;
            for (uint32_t tc = 0; tc < l.TilesAcross; ++tc) {
                const uint8_t* tile = src + ((uint64_t)tr * l.TilesAcross + tc) * VPM9_TILE_BYTES;
                const uint32_t x0 = tc * kNV12TileSide;
                if (next) PrefetchBlocks(tile, next, 128);
                if (all && x0 + kNV12TileSide <= width) {
                    if (stream) {
                        if (uv) TileToRowBlocks<true, true>(tile, base, x0, line);
                        else TileToRowBlocks<false, true>(tile, base, x0, line);
                    } else {
                        if (uv) TileToRowBlocks<true, false>(tile, base, x0, line);
                        else TileToRowBlocks<false, false>(tile, base, x0, line);
                    }
                    continue;
                }
                for (uint32_t bx = 0; bx < kNV12TileSide / 16; ++bx) {
                    const uint32_t x = x0 + bx * 16;
                    if (x >= width) break;
                    __m128i r[8];
                    TileToBlock(tile + base[bx], r);
                    for (uint32_t i = 0; i < 8; ++i)
                        if (line[i]) StoreRow16(line[i] + x, uv ? JoinUV(r[i]) : r[i], width - x);
                }
            }
        }
    }
    _mm_sfence();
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
    GenericConvert<true>(dst, const_cast<uint8_t*>(src), pitch, width, height, a);
}

void vpmiTiledToLinear(const uint8_t* src, uint32_t width, uint32_t height, uint32_t a,
                       uint8_t* dst, uint32_t pitch)
{
    if (a > 4) return;
    GenericConvert<false>(const_cast<uint8_t*>(src), dst, pitch, width, height, a);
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
