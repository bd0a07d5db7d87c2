// The SSE2 kernels of the VPP model (baseline x86-64): the conversion unit's
// matrix, the scaler's vertical blend, the deinterlacer's row average and
// the output block's blend, the scaler's horizontal taps and the byte
// shuffles of the read and write units; the arithmetic in
// 16-bit multiply-adds into 32-bit sums, shifted and clamped to 0-255 by the
// saturating packs. Elsewhere they do nothing and the callers' scalar loops
// do all the samples.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvemu {
namespace vpp {
namespace simd {

#if defined(__SSE2__)
// The conversion matrix on eight pixels of 16-bit channels (values 0-255):
// channel r becomes (m[3r] c0 + m[3r+1] c1 + m[3r+2] c2 + off[r]) >> sh in
// 16 bits (clamped by the caller's saturating pack), sh at most 10. The
// coefficients fit 16 bits (13-bit fields). The offset goes in as
// off = q 2^sh + rest: rest (below 2^sh) rides in the multiply-add beside
// c2 and q is added to the shifted sum, which floors the same. Every
// constant is a value of its own (no arrays), so that -O2 keeps them in
// registers.
class Matrix8 {
public:
    Matrix8(const int32_t* m, const int32_t* off, uint32_t sh)
        : shift_(_mm_cvtsi32_si128(static_cast<int>(sh))),
          ab0_(Pair(m[0], m[1])), cr0_(Pair(m[2], off[0] & Mask(sh))),
          ab1_(Pair(m[3], m[4])), cr1_(Pair(m[5], off[1] & Mask(sh))),
          ab2_(Pair(m[6], m[7])), cr2_(Pair(m[8], off[2] & Mask(sh))),
          q0_(_mm_set1_epi16(static_cast<int16_t>(off[0] >> sh))),
          q1_(_mm_set1_epi16(static_cast<int16_t>(off[1] >> sh))),
          q2_(_mm_set1_epi16(static_cast<int16_t>(off[2] >> sh))) {}

    void Apply(__m128i a, __m128i b, __m128i c, __m128i* o0, __m128i* o1, __m128i* o2) const {
        const __m128i one = _mm_set1_epi16(1);
        __m128i ablo = _mm_unpacklo_epi16(a, b), abhi = _mm_unpackhi_epi16(a, b);
        __m128i clo = _mm_unpacklo_epi16(c, one), chi = _mm_unpackhi_epi16(c, one);
        *o0 = Channel(ablo, abhi, clo, chi, ab0_, cr0_, q0_);
        *o1 = Channel(ablo, abhi, clo, chi, ab1_, cr1_, q1_);
        *o2 = Channel(ablo, abhi, clo, chi, ab2_, cr2_, q2_);
    }

private:
    static int32_t Mask(uint32_t sh) { return (int32_t{1} << sh) - 1; }
    static __m128i Pair(int32_t lo, int32_t hi) {
        return _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                                               static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
    }
    // (c0, c1) and (c2, 1) pairs, four pixels in each half.
    __m128i Channel(__m128i ablo, __m128i abhi, __m128i clo, __m128i chi, __m128i ab, __m128i cr, __m128i q) const {
        __m128i lo = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(ablo, ab), _mm_madd_epi16(clo, cr)), shift_);
        __m128i hi = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(abhi, ab), _mm_madd_epi16(chi, cr)), shift_);
        return _mm_adds_epi16(_mm_packs_epi32(lo, hi), q);
    }

    __m128i shift_, ab0_, cr0_, ab1_, cr1_, ab2_, cr2_, q0_, q1_, q2_;
};

// Pixels 4x .. 4x + 15 of four byte rows as 4-byte pixels (byte k from b_k).
inline void Join16(__m128i b0, __m128i b1, __m128i b2, __m128i b3, uint8_t* p) {
    __m128i lo01 = _mm_unpacklo_epi8(b0, b1), hi01 = _mm_unpackhi_epi8(b0, b1);
    __m128i lo23 = _mm_unpacklo_epi8(b2, b3), hi23 = _mm_unpackhi_epi8(b2, b3);
    __m128i* d = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(d, _mm_unpacklo_epi16(lo01, lo23));
    _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(lo01, lo23));
    _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(hi01, hi23));
    _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(hi01, hi23));
}

// Eight samples of (a wa + b wb + 2^14) >> 15 in 16 bits, with a and b
// below 2^15, wa + wb = 256 (w holds wa | wb << 16 in each lane).
inline __m128i Blend8(const uint16_t* a, const uint16_t* b, __m128i w) {
    const __m128i half = _mm_set1_epi32(1 << 14);
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(va, vb), w), half), 15);
    __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(va, vb), w), half), 15);
    return _mm_packs_epi32(lo, hi);
}
#endif

// Converts the pixels of whole 16-pixel blocks in place: channel r becomes
// clamp((m[3r] c0 + m[3r+1] c1 + m[3r+2] c2 + off[r]) >> sh) (see Matrix8).
// Answers the pixels done.
inline uint32_t ConvertBlocks(const int32_t* m, const int32_t* off, uint32_t sh, uint32_t n, uint8_t* c0,
                              uint8_t* c1, uint8_t* c2) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const Matrix8 matrix(m, off, sh);
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + x));
        __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + x));
        __m128i in2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c2 + x));
        __m128i l0, l1, l2, h0, h1, h2;
        matrix.Apply(_mm_unpacklo_epi8(in0, zero), _mm_unpacklo_epi8(in1, zero), _mm_unpacklo_epi8(in2, zero), &l0,
                     &l1, &l2);
        matrix.Apply(_mm_unpackhi_epi8(in0, zero), _mm_unpackhi_epi8(in1, zero), _mm_unpackhi_epi8(in2, zero), &h0,
                     &h1, &h2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c0 + x), _mm_packus_epi16(l0, h0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c1 + x), _mm_packus_epi16(l1, h1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c2 + x), _mm_packus_epi16(l2, h2));
    }
    return x;
#else
    (void)m, (void)off, (void)sh, (void)n, (void)c0, (void)c1, (void)c2;
    return 0;
#endif
}

// Two horizontally scaled rows of one channel (7 fraction bits) and the
// vertical weights that blend them (wa + wb = 256).
struct RowPair {
    const uint16_t* a = nullptr;
    const uint16_t* b = nullptr;
    uint32_t wa = 256, wb = 0;
};

// The common render in one pass, for whole blocks of 16 pixels: each
// channel's vertical blend (as BlendRows), the conversion matrix when m is
// not null (as ConvertBlocks), then 4-byte pixels of the three channels and
// the alpha, channel 2 in the low byte when swap (B8G8R8A8) and channel 0
// otherwise. Answers the pixels done.
inline uint32_t ScaleConvertJoin(const RowPair rows[3], const int32_t* m, const int32_t* off, uint32_t sh, bool swap,
                                 uint8_t alpha, uint32_t n, uint8_t* p) {
#if defined(__SSE2__)
    const RowPair r0 = rows[0], r1 = rows[1], r2 = rows[2];
    const __m128i w0 = _mm_set1_epi32(static_cast<int>(r0.wa | r0.wb << 16));
    const __m128i w1 = _mm_set1_epi32(static_cast<int>(r1.wa | r1.wb << 16));
    const __m128i w2 = _mm_set1_epi32(static_cast<int>(r2.wa | r2.wb << 16));
    const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
    const int32_t none[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, zero[3] = {0, 0, 0};
    const Matrix8 matrix(m ? m : none, m ? off : zero, m ? sh : 0);
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i l0 = Blend8(r0.a + x, r0.b + x, w0), h0 = Blend8(r0.a + x + 8, r0.b + x + 8, w0);
        __m128i l1 = Blend8(r1.a + x, r1.b + x, w1), h1 = Blend8(r1.a + x + 8, r1.b + x + 8, w1);
        __m128i l2 = Blend8(r2.a + x, r2.b + x, w2), h2 = Blend8(r2.a + x + 8, r2.b + x + 8, w2);
        if (m) {
            matrix.Apply(l0, l1, l2, &l0, &l1, &l2);
            matrix.Apply(h0, h1, h2, &h0, &h1, &h2);
        }
        __m128i c0 = _mm_packus_epi16(l0, h0), c1 = _mm_packus_epi16(l1, h1), c2 = _mm_packus_epi16(l2, h2);
        if (swap)
            Join16(c2, c1, c0, a, p + 4 * x);
        else
            Join16(c0, c1, c2, a, p + 4 * x);
    }
    return x;
#else
    (void)rows, (void)m, (void)off, (void)sh, (void)swap, (void)alpha, (void)n, (void)p;
    return 0;
#endif
}

// out[x] = (a[x] wa + b[x] wb + 2^14) >> 15 for whole blocks of 8, with a
// and b below 2^15 and wa + wb = 256. Answers the samples done.
inline uint32_t BlendRows(const uint16_t* a, const uint16_t* b, uint32_t wa, uint32_t wb, uint32_t n, uint8_t* out) {
#if defined(__SSE2__)
    const __m128i w = _mm_set1_epi32(static_cast<int>(wa | wb << 16));
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(Blend8(a + x, b + x, w), Blend8(a + x + 8, b + x + 8, w)));
    return x;
#else
    (void)a, (void)b, (void)wa, (void)wb, (void)n, (void)out;
    return 0;
#endif
}

// out[x] = (a[x] + b[x] + 1) >> 1 for whole blocks of 16. Answers the
// samples done.
inline uint32_t AverageRows(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* out) {
#if defined(__SSE2__)
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x))));
    return x;
#else
    (void)a, (void)b, (void)n, (void)out;
    return 0;
#endif
}

// The blend of one channel for whole blocks of 8:
//   straight:      s = (s a + d (255 - a) + bias) / 255
//   premultiplied: s = min(255, s + (d (255 - a) + bias) / 255)
// with bias 0 or 127; x / 255 is (x + 1 + (x >> 8)) >> 8 for every x below
// 65535, and the sums stay below 65280 + 127. Answers the samples done.
inline uint32_t BlendChannel(uint8_t* s, const uint8_t* d, const uint8_t* a, bool premultiplied, uint32_t bias,
                             uint32_t n) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i b = _mm_set1_epi16(static_cast<int16_t>(bias));
    uint32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        __m128i vs = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x)), zero);
        __m128i vd = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + x)), zero);
        __m128i va = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x)), zero);
        __m128i sum = _mm_add_epi16(_mm_mullo_epi16(vd, _mm_sub_epi16(full, va)), b);
        if (!premultiplied)
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(vs, va));
        __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sum, one), _mm_srli_epi16(sum, 8)), 8);
        __m128i v = premultiplied ? _mm_add_epi16(vs, q) : q;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s + x), _mm_packus_epi16(v, zero));
    }
    return x;
#else
    (void)s, (void)d, (void)a, (void)premultiplied, (void)bias, (void)n;
    return 0;
#endif
}

// Splits whole blocks of 16 four-byte pixels into their bytes: byte k of
// pixel x goes to out[k][x]. Answers the pixels done.
inline uint32_t SplitBytes(const uint8_t* p, uint32_t n, uint8_t* const out[4]) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0xFF);
    uint32_t x = 0;
    uint8_t *out0 = out[0], *out1 = out[1], *out2 = out[2], *out3 = out[3];
    for (; x + 16 <= n; x += 16) {
        const __m128i* q = reinterpret_cast<const __m128i*>(p + 4 * x);
        __m128i v0 = _mm_loadu_si128(q), v1 = _mm_loadu_si128(q + 1);
        __m128i v2 = _mm_loadu_si128(q + 2), v3 = _mm_loadu_si128(q + 3);
        auto byte = [&](int k) {
            __m128i t0 = _mm_and_si128(_mm_srli_epi32(v0, 8 * k), low);
            __m128i t1 = _mm_and_si128(_mm_srli_epi32(v1, 8 * k), low);
            __m128i t2 = _mm_and_si128(_mm_srli_epi32(v2, 8 * k), low);
            __m128i t3 = _mm_and_si128(_mm_srli_epi32(v3, 8 * k), low);
            return _mm_packus_epi16(_mm_packs_epi32(t0, t1), _mm_packs_epi32(t2, t3));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out0 + x), byte(0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + x), byte(1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out2 + x), byte(2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out3 + x), byte(3));
    }
    return x;
#else
    (void)p, (void)n, (void)out;
    return 0;
#endif
}

// The scaler's horizontal taps for whole blocks of 8:
//   out[x] = (src[at[x]] w[2x] + src[at[x] + 1] w[2x + 1]) >> 1
// with w holding (256 - weight, weight) pairs; src[at[x] + 1] must be
// readable. Answers the samples done.
inline uint32_t GatherTaps(const uint8_t* src, const uint32_t* at, const int16_t* w, uint32_t n, uint16_t* out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto pair = [src](uint32_t i) {
        uint16_t v;
        std::memcpy(&v, src + i, 2);
        return static_cast<int>(v);
    };
    uint32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        __m128i v = _mm_cvtsi32_si128(pair(at[x]));
        v = _mm_insert_epi16(v, pair(at[x + 1]), 1);
        v = _mm_insert_epi16(v, pair(at[x + 2]), 2);
        v = _mm_insert_epi16(v, pair(at[x + 3]), 3);
        v = _mm_insert_epi16(v, pair(at[x + 4]), 4);
        v = _mm_insert_epi16(v, pair(at[x + 5]), 5);
        v = _mm_insert_epi16(v, pair(at[x + 6]), 6);
        v = _mm_insert_epi16(v, pair(at[x + 7]), 7);
        const __m128i* wp = reinterpret_cast<const __m128i*>(w + 2 * x);
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), _mm_loadu_si128(wp));
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), _mm_loadu_si128(wp + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packs_epi32(_mm_srli_epi32(lo, 1), _mm_srli_epi32(hi, 1)));
    }
    return x;
#else
    (void)src, (void)at, (void)w, (void)n, (void)out;
    return 0;
#endif
}

// out[x] = src[x] << 7 for whole blocks of 16 (the horizontal result of
// taps that sit on the samples). Answers the samples done.
inline uint32_t Widen7(const uint8_t* src, uint32_t n, uint16_t* out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_slli_epi16(_mm_unpacklo_epi8(v, zero), 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), _mm_slli_epi16(_mm_unpackhi_epi8(v, zero), 7));
    }
    return x;
#else
    (void)src, (void)n, (void)out;
    return 0;
#endif
}

// out[x] = (a[x] + 64) >> 7 for whole blocks of 16, a below 2^15 (a
// horizontal result on a source row, rounded). Answers the samples done.
inline uint32_t Round7(const uint16_t* a, uint32_t n, uint8_t* out) {
#if defined(__SSE2__)
    const __m128i half = _mm_set1_epi16(64);
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)), half), 7);
        __m128i hi =
            _mm_srli_epi16(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x + 8)), half), 7);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
    return x;
#else
    (void)a, (void)n, (void)out;
    return 0;
#endif
}

// Packs whole blocks of 16 pixels of four channel rows into 4-byte pixels:
// byte k of pixel x is in[k][x]. Answers the pixels done.
inline uint32_t JoinBytes(const uint8_t* const in[4], uint32_t n, uint8_t* p) {
#if defined(__SSE2__)
    const uint8_t *in0 = in[0], *in1 = in[1], *in2 = in[2], *in3 = in[3];
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16)
        Join16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in0 + x)),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(in1 + x)),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(in2 + x)),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(in3 + x)), p + 4 * x);
    return x;
#else
    (void)in, (void)n, (void)p;
    return 0;
#endif
}

// Splits whole blocks of 16 two-byte pairs: pair j's first byte goes to
// a[j], its second to b[j]. Answers the pairs done.
inline uint32_t SplitPairs(const uint8_t* p, uint32_t n, uint8_t* a, uint8_t* b) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0xFF);
    uint32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * j));
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * j + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + j),
                         _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + j),
                         _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8)));
    }
    return j;
#else
    (void)p, (void)n, (void)a, (void)b;
    return 0;
#endif
}

}  // namespace simd
}  // namespace vpp
}  // namespace qvemu
