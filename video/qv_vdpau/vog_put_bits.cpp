/*
 * Moves pixels between a caller's planes and a surface in CPU-addressable memory, one row after
 * another. Each entry point first limits the row length by the caller's pitch. Layouts that match
 * on both sides go through copy_rows as plain byte copies, YV12 chroma is woven or split by the
 * two row helpers, and A8 and indexed pixels are built as one 32-bit word each. The functions keep
 * no state between calls and rely on the caller for valid pointers and a surface large enough for
 * the rectangle.
 */
#include "vog_put_bits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Korvel/Server/rm_tilecopy.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One chroma row: u[c], v[c] -> out[2c], out[2c + 1].
void interleave_row(uint8_t* out, const uint8_t* u, const uint8_t* v, uint32_t n)
{
    // The loops share c, so each one picks up where the last stopped. For n = 50 the first does 32
    // pairs, the second 16 and the scalar tail the last 2; without SSE2 the tail does all 50.
    uint32_t c = 0;
#if defined(__SSE2__)
    for (; c + 32 <= n; c += 32) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + c));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + c));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + c + 16));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + c + 16));
        __m128i* o = reinterpret_cast<__m128i*>(out + 2 * c);
        // Unpacking the low halves gives u0 v0 to u7 v7 and the high halves u8 v8 to u15 v15, so
        // the stores must keep this order.
        _mm_storeu_si128(o, _mm_unpacklo_epi8(a0, b0));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(a0, b0));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi8(a1, b1));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi8(a1, b1));
    }
    for (; c + 16 <= n; c += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + c));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * c), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * c + 16), _mm_unpackhi_epi8(a, b));
    }
#endif
    for (; c < n; ++c) {
        out[2 * c] = u[c];
        out[2 * c + 1] = v[c];
    }
}

// The inverse: in[2c] -> u[c], in[2c + 1] -> v[c].
void deinterleave_row(const uint8_t* in, uint8_t* u, uint8_t* v, uint32_t n)
{
    uint32_t c = 0;
#if defined(__SSE2__)
    // Each little-endian 16-bit lane holds U in its low byte and V in its high byte. Bytes 10 80
    // (hex) load as 0x8010: the mask leaves U = 0x10, the shift by 8 leaves V = 0x80.
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (; c + 16 <= n; c += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * c));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * c + 16));
        // The pack clamps signed words to 0..255. Masking and shifting have already brought each
        // lane into that range, so no value changes.
        __m128i us = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
        __m128i vs = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + c), us);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + c), vs);
    }
#endif
    for (; c < n; ++c) {
        u[c] = in[2 * c];
        v[c] = in[2 * c + 1];
    }
}

// Rows of bytes through the server's linear copy (one run where neither
// side has gaps, the destination past the caches for large copies).
void copy_rows(uint8_t* dst, uint64_t dst_pitch, const uint8_t* src, uint64_t src_pitch,
               uint64_t bytes, uint32_t rows)
{
    // Every caller's row and pitches come from 32-bit figures.
    if (bytes == 0 || rows == 0 || bytes > UINT32_MAX)
        return;
    const RM_TILE_PLANE_KRV d = rmTileLinearPlane_krv(dst, int64_t(dst_pitch), 1, 1);
    const RM_TILE_PLANE_KRV s =
        rmTileLinearPlane_krv(const_cast<uint8_t*>(src), int64_t(src_pitch), 1, 1);
    // The narrowing of bytes keeps its value because larger counts returned above.
    rmTileCopyRect_krv(&d, 0, 0, &s, 0, 0, uint32_t(bytes), rows, false);
}

}  // namespace

void vog_put_yv12_to_nv12(uint8_t* dst, uint32_t pitch, uint32_t width, uint32_t height,
                          const void* const planes[3], const uint32_t pitches[3])
{
    copy_rows(dst, pitch, static_cast<const uint8_t*>(planes[0]), pitches[0],
              std::min(width, pitches[0]), height);
    const uint8_t* v = static_cast<const uint8_t*>(planes[1]);
    const uint8_t* u = static_cast<const uint8_t*>(planes[2]);
    // The smallest of the three keeps both chroma reads inside their rows even when the two
    // pitches differ. Width 5 gives 3 pairs, which is 6 bytes in the surface row, so pitch has to
    // hold one byte more than the luma needs.
    const uint32_t cw = std::min({vog_chroma_extent(width), pitches[1], pitches[2]});
    const uint32_t ch = vog_chroma_extent(height);
    // For height 5 the luma fills rows 0 to 4 and the chroma rows 5 to 7. The product is taken in
    // 64 bits so that a large surface does not wrap the offset.
    uint8_t* chroma = dst + uint64_t(height) * pitch;
    for (uint32_t r = 0; r < ch; ++r)
        interleave_row(chroma + uint64_t(r) * pitch, u + uint64_t(r) * pitches[2],
                       v + uint64_t(r) * pitches[1], cw);
}

void vog_put_nv12_to_nv12(uint8_t* dst, uint32_t pitch, uint32_t width, uint32_t height,
                          const void* const planes[2], const uint32_t pitches[2])
{
    copy_rows(dst, pitch, static_cast<const uint8_t*>(planes[0]), pitches[0],
              std::min(width, pitches[0]), height);
    // The limit here is in bytes, not pairs, hence the doubled chroma width: width 5 copies 6
    // bytes when the pitch allows it.
    copy_rows(dst + uint64_t(height) * pitch, pitch, static_cast<const uint8_t*>(planes[1]),
              pitches[1], std::min(2 * vog_chroma_extent(width), pitches[1]),
              vog_chroma_extent(height));
}

void vog_get_nv12_to_yv12(const uint8_t* src, uint32_t pitch, uint32_t width, uint32_t height,
                          void* const planes[3], const uint32_t pitches[3])
{
    copy_rows(static_cast<uint8_t*>(planes[0]), pitches[0], src, pitch,
              std::min(width, pitches[0]), height);
    uint8_t* v = static_cast<uint8_t*>(planes[1]);
    uint8_t* u = static_cast<uint8_t*>(planes[2]);
    // In this direction the caller's pitches bound the writes, so a short chroma pitch drops the
    // right-hand samples instead of spilling into the next row.
    const uint32_t cw = std::min({vog_chroma_extent(width), pitches[1], pitches[2]});
    const uint32_t ch = vog_chroma_extent(height);
    const uint8_t* chroma = src + uint64_t(height) * pitch;
    for (uint32_t r = 0; r < ch; ++r)
        deinterleave_row(chroma + uint64_t(r) * pitch, u + uint64_t(r) * pitches[2],
                         v + uint64_t(r) * pitches[1], cw);
}

void vog_get_nv12_to_nv12(const uint8_t* src, uint32_t pitch, uint32_t width, uint32_t height,
                          void* const planes[2], const uint32_t pitches[2])
{
    copy_rows(static_cast<uint8_t*>(planes[0]), pitches[0], src, pitch,
              std::min(width, pitches[0]), height);
    copy_rows(static_cast<uint8_t*>(planes[1]), pitches[1], src + uint64_t(height) * pitch, pitch,
              std::min(2 * vog_chroma_extent(width), pitches[1]), vog_chroma_extent(height));
}

void vog_put_rgba(uint8_t* dst, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                  uint32_t height, const uint8_t* src, uint32_t src_pitch)
{
    // The row length is computed in 64 bits because width * 4 can exceed 32 bits. A width of 100
    // with a src_pitch of 256 copies 256 bytes, which is 64 pixels.
    copy_rows(dst + uint64_t(y0) * pitch + uint64_t(x0) * 4, pitch, src, src_pitch,
              std::min<uint64_t>(uint64_t(width) * 4, src_pitch), height);
}

void vog_get_rgba(const uint8_t* src, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                  uint32_t height, uint8_t* dst, uint32_t dst_pitch)
{
    copy_rows(dst, dst_pitch, src + uint64_t(y0) * pitch + uint64_t(x0) * 4, pitch,
              std::min<uint64_t>(uint64_t(width) * 4, dst_pitch), height);
}

void vog_put_a8(uint8_t* dst, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                uint32_t height, const uint8_t* src, uint32_t src_pitch)
{
    const uint32_t n = std::min(width, src_pitch);
    for (uint32_t r = 0; r < height; ++r) {
        uint8_t* out = dst + uint64_t(y0 + r) * pitch + uint64_t(x0) * 4;
        const uint8_t* in = src + uint64_t(r) * src_pitch;
        for (uint32_t c = 0; c < n; ++c) {
            // The cast comes before the shift because a byte of 0x80 or more, promoted to int,
            // would reach the sign bit. A value of 0x80 gives 0x80FFFFFF.
            const uint32_t word = 0x00FFFFFFu | uint32_t(in[c]) << 24;
            memcpy(out + 4 * c, &word, 4);
        }
    }
}

bool vog_put_indexed(uint8_t* dst, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                     uint32_t height, const uint8_t* src, uint32_t src_pitch,
                     uint32_t indexed_format, const uint32_t* table)
{
    int index_byte, alpha_byte;
    if (indexed_format == 2) {        // A8I8
        index_byte = 1;
        alpha_byte = 0;
    } else if (indexed_format == 3) { // I8A8
        index_byte = 0;
        alpha_byte = 1;
    } else {
        return false;
    }
    // A source pixel takes two bytes, so a pitch of 9 holds 4 whole pixels.
    const uint32_t n = std::min(width, src_pitch / 2);
    for (uint32_t r = 0; r < height; ++r) {
        uint8_t* out = dst + uint64_t(y0 + r) * pitch + uint64_t(x0) * 4;
        const uint8_t* in = src + uint64_t(r) * src_pitch;
        for (uint32_t c = 0; c < n; ++c) {
            // The index is a full byte, so table needs 256 entries. The entry's top byte is
            // dropped in favour of the pixel's alpha: in format 2, bytes 40 07 (hex) with table[7]
            // = 0x00112233 give 0x40112233.
            const uint32_t word = (table[in[2 * c + index_byte]] & 0x00FFFFFFu) |
                                  uint32_t(in[2 * c + alpha_byte]) << 24;
            memcpy(out + 4 * c, &word, 4);
        }
    }
    return true;
}
