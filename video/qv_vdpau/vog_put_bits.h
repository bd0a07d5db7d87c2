// Pixel conversions of the put-bits paths, on CPU-visible memory. The
// destination is addressed by its pitch in bytes; (x0, y0) is where the
// copied rectangle of width x height pixels goes. The callers have clipped
// the rectangle to the surface.
#pragma once

#include <cstdint>

// YV12 (planes Y, V, U) into the NV12 layout of a surface `surface_height`
// rows high: luma rows, then the interleaved chroma rows (U even, V odd
// bytes) from row surface_height on.
void vog_put_yv12_to_nv12(uint8_t* dst, uint32_t pitch, uint32_t surface_height, uint32_t x0,
                          uint32_t y0, uint32_t width, uint32_t height,
                          const void* const planes[3], const uint32_t pitches[3]);
// Four bytes a pixel, copied as they are.
void vog_put_rgba(uint8_t* dst, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                  uint32_t height, const uint8_t* src, uint32_t src_pitch);
// A8: a byte v becomes v, v, v, 255, and 0 becomes four zero bytes.
void vog_put_a8(uint8_t* dst, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                uint32_t height, const uint8_t* src, uint32_t src_pitch);
// Indexed (2 A8I8, 3 I8A8; two bytes a pixel) through a B8G8R8X8 colour
// table: a zero entry gives 0 (transparent), any other the entry with the
// alpha of the transfer's first pixel (0 counts as 255). False for another
// indexed format (nothing written).
bool vog_put_indexed(uint8_t* dst, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                     uint32_t height, const uint8_t* src, uint32_t src_pitch,
                     uint32_t indexed_format, const uint32_t* table);
