// Tile kernels: rectangle copies between the CPU views of linear and tiled
// planes, for every CPU surface copy of the resource manager and of the
// video device.
//
// A tiled plane is described by its address function and its tile size. The
// kernels never hard-code the layout: they ask the address function for the
// in-tile offsets of one tile's first row and first column and for the origin
// of every tile they touch, and move the elements with those offsets. They
// rely on one property of every tiled layout of the chip: inside a tile the
// byte offset of element (x, y) is the offset of (x, 0) plus that of (0, y)
// (each address bit comes from one coordinate bit). So the offset of a
// column is also the sum of the offsets of its coordinate's bits: the
// address function is asked for those, and for the tile's last column, last
// row and far corner as a check; a layout that fails the check is asked for
// every column and row. When the offsets have the
// 16-byte unit arrangement of the chip's tiles (Morton order of the elements
// below 16 bytes, optionally with the split of interleaved U/V byte pairs
// into eight U then eight V), whole 16-byte units move with SSE2; anything
// else (tile edges, sub-rectangle edges, odd element sizes, packed tiles)
// moves element by element through the same offsets.
#pragma once

#include <cstdint>

#include "osdef.h"

// Largest tile side, in elements, the kernels take.
#define RM_TILE_MAX_SIDE 128u

// Byte offset of element (x, y) of a tiled plane from the plane's base.
typedef uint64_t (*RM_TILE_ADDRESS_FN)(const void* context, uint32_t x, uint32_t y);

struct RM_TILE_PLANE_KRV {
    uint8_t* Base;
    // Bytes moved per element (1 to 16).
    uint32_t ElementBytes;
    // Linear planes: element (x, y) at Base + y * Pitch + x * Stride (a
    // negative pitch walks rows upwards).
    uint32_t Tiled;
    int64_t Pitch;
    uint32_t Stride;
    // Tiled planes: tiles of 2^TileWidthLog2 x 2^TileHeightLog2 elements
    // (each at most RM_TILE_MAX_SIDE) and the layout's address function.
    uint32_t TileWidthLog2;
    uint32_t TileHeightLog2;
    RM_TILE_ADDRESS_FN Address;
    const void* Context;
};

// A linear plane.
RM_TILE_PLANE_KRV rmTileLinearPlane_krv(uint8_t* base, int64_t pitch, uint32_t stride,
                                        uint32_t elementBytes);
// A tiled plane.
RM_TILE_PLANE_KRV rmTileTiledPlane_krv(uint8_t* base, uint32_t elementBytes,
                                       uint32_t tileWidthLog2, uint32_t tileHeightLog2,
                                       RM_TILE_ADDRESS_FN address, const void* context);

// Copies a width x height rectangle of elements: element (sx + i, sy + j) of
// src to (dx + i, dy + j) of dst, or to (dx + i, dy + height - 1 - j) with
// flipRows. Either side may be linear or tiled; both move min(ElementBytes)
// bytes per element. The planes must not overlap (a copy inside one linear
// surface is the caller's: it knows the safe direction). 0, or 0x80000008
// for a null or malformed plane (no element bytes, more than 16, a tile side
// beyond RM_TILE_MAX_SIDE, a tiled plane without address function).
QVRESULT rmTileCopyRect_krv(const RM_TILE_PLANE_KRV* dst, uint32_t dx, uint32_t dy,
                            const RM_TILE_PLANE_KRV* src, uint32_t sx, uint32_t sy,
                            uint32_t width, uint32_t height, bool flipRows);
