// The SSE2 kernels of the VPP model (baseline x86-64): the conversion unit's
// matrix, the scaler's vertical blend, the deinterlacer's row average and
// the output block's blend,
// 16-bit multiply-adds into 32-bit sums, shifted and clamped to 0-255 by the
// saturating packs. Elsewhere they do nothing and the callers' scalar loops
// do all the samples.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvemu {
namespace vpp {
namespace simd {

// Converts the pixels of whole 16-pixel blocks in place: channel r becomes
// clamp((m[3r] c0 + m[3r+1] c1 + m[3r+2] c2 + off[r]) >> sh). The
// coefficients fit 16 bits (13-bit fields). Answers the pixels done.
inline uint32_t ConvertBlocks(const int32_t* m, const int32_t* off, uint32_t sh, uint32_t n, uint8_t* c0,
                              uint8_t* c1, uint8_t* c2) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(sh));
    __m128i ab[3], cc[3], o[3];
    for (int r = 0; r < 3; ++r) {
        uint32_t lo = static_cast<uint16_t>(m[3 * r]), hi = static_cast<uint16_t>(m[3 * r + 1]);
        ab[r] = _mm_set1_epi32(static_cast<int>(lo | hi << 16));
        cc[r] = _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(m[3 * r + 2])));
        o[r] = _mm_set1_epi32(off[r]);
    }
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + x));
        __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + x));
        __m128i in2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c2 + x));
        // Four groups of four pixels: (c0, c1) pairs and (c2, 0) pairs.
        __m128i a8[2] = {_mm_unpacklo_epi8(in0, zero), _mm_unpackhi_epi8(in0, zero)};
        __m128i b8[2] = {_mm_unpacklo_epi8(in1, zero), _mm_unpackhi_epi8(in1, zero)};
        __m128i c8[2] = {_mm_unpacklo_epi8(in2, zero), _mm_unpackhi_epi8(in2, zero)};
        __m128i pab[4], pc[4];
        for (int h = 0; h < 2; ++h) {
            pab[2 * h] = _mm_unpacklo_epi16(a8[h], b8[h]);
            pab[2 * h + 1] = _mm_unpackhi_epi16(a8[h], b8[h]);
            pc[2 * h] = _mm_unpacklo_epi16(c8[h], zero);
            pc[2 * h + 1] = _mm_unpackhi_epi16(c8[h], zero);
        }
        __m128i out[3];
        for (int r = 0; r < 3; ++r) {
            __m128i s[4];
            for (int q = 0; q < 4; ++q)
                s[q] = _mm_sra_epi32(
                    _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pab[q], ab[r]), _mm_madd_epi16(pc[q], cc[r])), o[r]),
                    shift);
            out[r] = _mm_packus_epi16(_mm_packs_epi32(s[0], s[1]), _mm_packs_epi32(s[2], s[3]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c0 + x), out[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c1 + x), out[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c2 + x), out[2]);
    }
    return x;
#else
    (void)m, (void)off, (void)sh, (void)n, (void)c0, (void)c1, (void)c2;
    return 0;
#endif
}

// out[x] = (a[x] wa + b[x] wb + 2^14) >> 15 for whole blocks of 8, with a
// and b below 2^15 and wa + wb = 256. Answers the samples done.
inline uint32_t BlendRows(const uint16_t* a, const uint16_t* b, uint32_t wa, uint32_t wb, uint32_t n, uint8_t* out) {
#if defined(__SSE2__)
    const __m128i w = _mm_set1_epi32(static_cast<int>(wa | wb << 16));
    const __m128i half = _mm_set1_epi32(1 << 14);
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i r[2];
        for (int h = 0; h < 2; ++h) {
            __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x + 8 * h));
            __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x + 8 * h));
            __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(va, vb), w), half), 15);
            __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(va, vb), w), half), 15);
            r[h] = _mm_packs_epi32(lo, hi);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(r[0], r[1]));
    }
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
    for (; x + 16 <= n; x += 16) {
        __m128i v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * x + 16 * i));
        for (int k = 0; k < 4; ++k) {
            __m128i t[4];
            for (int i = 0; i < 4; ++i)
                t[i] = _mm_and_si128(_mm_srli_epi32(v[i], 8 * k), low);
            __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(t[0], t[1]), _mm_packs_epi32(t[2], t[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k] + x), bytes);
        }
    }
    return x;
#else
    (void)p, (void)n, (void)out;
    return 0;
#endif
}

}  // namespace simd
}  // namespace vpp
}  // namespace qvemu
