// Pixel conversions of the put-bits and get-bits paths, on CPU-visible
// memory. The surface side is addressed by its pitch in bytes; (x0, y0) is
// where the rectangle of width x height pixels lies in it. The callers have
// clipped the rectangle to the surface. The caller's pitch bounds each of
// the caller's rows: a row longer than its pitch is cut to the pitch, so
// nothing outside the caller's rows is read or written.
#pragma once

#include <cstdint>

// Chroma size of a 4:2:0 picture: halves rounded up, so an odd last row or
// column has its own chroma.
inline uint32_t vog_chroma_extent(uint32_t luma) { return (luma + 1) / 2; }

// YV12 (planes Y, V, U) into the NV12 layout of a whole surface of width x
// height: luma rows, then the interleaved chroma rows (U even, V odd bytes)
// from row `height` on.
void vog_put_yv12_to_nv12(uint8_t* dst, uint32_t pitch, uint32_t width, uint32_t height,
                          const void* const planes[3], const uint32_t pitches[3]);
// NV12 (planes Y and interleaved UV) into the same layout.
void vog_put_nv12_to_nv12(uint8_t* dst, uint32_t pitch, uint32_t width, uint32_t height,
                          const void* const planes[2], const uint32_t pitches[2]);
// The inverses: the NV12 layout of a whole surface read back as YV12
// (planes Y, V, U) or as NV12 (planes Y and interleaved UV).
void vog_get_nv12_to_yv12(const uint8_t* src, uint32_t pitch, uint32_t width, uint32_t height,
                          void* const planes[3], const uint32_t pitches[3]);
void vog_get_nv12_to_nv12(const uint8_t* src, uint32_t pitch, uint32_t width, uint32_t height,
                          void* const planes[2], const uint32_t pitches[2]);
// Four bytes a pixel, copied as they are, into and out of a surface.
void vog_put_rgba(uint8_t* dst, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                  uint32_t height, const uint8_t* src, uint32_t src_pitch);
void vog_get_rgba(const uint8_t* src, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                  uint32_t height, uint8_t* dst, uint32_t dst_pitch);
// A8: a byte v is stored as colour 1.0 with alpha v (bytes 255, 255, 255, v):
// the render multiplies the colour by its own colours.
void vog_put_a8(uint8_t* dst, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                uint32_t height, const uint8_t* src, uint32_t src_pitch);
// Indexed (2 A8I8, 3 I8A8; two bytes a pixel) through a B8G8R8X8 colour
// table: each pixel the entry of its index with its own alpha byte. False
// for another indexed format (nothing written).
bool vog_put_indexed(uint8_t* dst, uint32_t pitch, uint32_t x0, uint32_t y0, uint32_t width,
                     uint32_t height, const uint8_t* src, uint32_t src_pitch,
                     uint32_t indexed_format, const uint32_t* table);
