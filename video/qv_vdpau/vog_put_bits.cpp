#include "vog_put_bits.h"

#include <cstring>

void vog_put_yv12_to_nv12(uint8_t* dst, uint32_t pitch, uint32_t surface_height, uint32_t x0,
                          uint32_t y0, uint32_t width, uint32_t height,
                          const void* const planes[3], const uint32_t pitches[3])
{
    const uint8_t* y = static_cast<const uint8_t*>(planes[0]);
    for (uint32_t r = 0; r < height; ++r)
        memcpy(dst + uint64_t(y0 + r) * pitch + x0, y + uint64_t(r) * pitches[0], width);
    const uint8_t* v = static_cast<const uint8_t*>(planes[1]);
    const uint8_t* u = static_cast<const uint8_t*>(planes[2]);
    for (uint32_t r = 0; r < height / 2; ++r) {
        uint8_t* row = dst + uint64_t(surface_height + y0 + r) * pitch + x0;
        const uint8_t* ur = u + uint64_t(r) * pitches[2];
        const uint8_t* vr = v + uint64_t(r) * pitches[1];
        for (uint32_t c = 0; c < width / 2; ++c) {
            row[2 * c] = ur[c];
            row[2 * c + 1] = vr[c];
        }
    }
}

void vog_put_rgba(uint8_t* dst, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                  uint32_t height, const uint8_t* src, uint32_t src_pitch)
{
    for (uint32_t r = 0; r < height; ++r)
        memcpy(dst + uint64_t(y0 + r) * pitch + uint64_t(x0) * 4, src + uint64_t(r) * src_pitch,
               uint64_t(width) * 4);
}

void vog_put_a8(uint8_t* dst, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                uint32_t height, const uint8_t* src, uint32_t src_pitch)
{
    for (uint32_t r = 0; r < height; ++r) {
        uint32_t* out = reinterpret_cast<uint32_t*>(dst + uint64_t(y0 + r) * pitch) + x0;
        const uint8_t* in = src + uint64_t(r) * src_pitch;
        for (uint32_t c = 0; c < width; ++c) {
            uint32_t v = in[c];
            out[c] = v ? (v | v << 8 | v << 16 | 0xFF000000u) : 0;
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
    uint32_t alpha = src[alpha_byte] ? src[alpha_byte] : 255u;
    for (uint32_t r = 0; r < height; ++r) {
        uint32_t* out = reinterpret_cast<uint32_t*>(dst + uint64_t(y0 + r) * pitch) + x0;
        const uint8_t* in = src + uint64_t(r) * src_pitch;
        for (uint32_t c = 0; c < width; ++c) {
            uint32_t entry = table[in[2 * c + index_byte]];
            out[c] = entry ? (entry | alpha << 24) : 0;
        }
    }
    return true;
}
