// Box copies of the CPU blit that change the elements on the way (depth and
// stencil byte selections, D16 widening and narrowing) or copy inside one
// surface: the source rows detiled into linear scratch rows by the tile
// kernels, each row converted by a row kernel (which may merge into the
// destination's own elements, read into scratch first), the result written
// back through the tile kernels.
#pragma once

#include <cstdint>

#include "rm_tileplane.h"

// What the row kernel does to each element.
struct RM_ROW_OP_KRV {
    enum Kind : uint32_t {
        Copy,      // the element (min of both sizes)
        Widen16,   // 16-bit value v becomes the 32-bit v << 8
        Narrow32,  // 32-bit value v becomes the 16-bit v >> 8
        Bytes,     // Count bytes from source byte SrcOffset to destination byte DstOffset
    } Kind;
    uint32_t SrcOffset, DstOffset, Count;
};

// One row: `count` elements of srcBytes at src into elements of dstBytes at
// dst (which hold the destination's own elements when the op merges).
void rmiRowOp_krv(const RM_ROW_OP_KRV& op, uint8_t* dst, uint32_t dstBytes, const uint8_t* src,
                  uint32_t srcBytes, uint32_t count);

// Copies width x height elements of the two boxes (rows as the boxes walk
// them, mirrored or not; the samples the sides name) through the row op, each side addressed and moved
// with its own bits per element (srcBits, dstBits: whole bytes up to 16).
// Sides in one memory go through scratch of the whole box, so overlapping
// boxes of one surface copy as if read first. False, with nothing written,
// when a side has no plane (not whole bytes, a sample its resource lacks) or the scratch
// cannot be had.
bool rmiTileStagedBox_krv(const RM_TILE_SIDE_KRV* dst, uint32_t dstBits, const RM_TILE_SIDE_KRV* src,
                          uint32_t srcBits, uint32_t width, uint32_t height, const RM_ROW_OP_KRV& op);
