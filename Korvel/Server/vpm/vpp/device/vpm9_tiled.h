// The GPU's tiled surface layout and the video device's CPU surface
// operations on it: the address function, the tiled NV12 layout, clears,
// copies and conversions between linear and tiled surfaces, and a few small
// helpers of the same family.
//
// Tiles are 16,384 bytes. For elements of 2^a bytes with 2^b samples
// (s = a + b) a tile is 2^tw elements wide and 2^th rows high with
// tw = (15 - s) >> 1, th = (14 - s) >> 1; tiles follow each other row by row.
// Tiled NV12 of width w, height h: TA = (w + 127) >> 7 tiles across, aligned
// height Ha = h rounded up to whole tile rows (128); UV row r is row Ha + r of
// one row space, so the UV plane has tile rows of its own after the Y plane's.
// Y rows use the in-tile pattern B, UV rows pattern A; in a UV row the U of
// pixel pair j lies at column (2j & ~15) + (j & 7) and its V eight columns
// further. The resource manager and the emulated engines use the same layout.
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"
#include "osdef.h"
#include "Korvel/Server/rm_resource.h"
#include "Korvel/Server/tiv2_types.h"

struct __SvcAllocation;

struct TIV2Server_krv;
struct VPM9_BLT_ARG_KRV;
struct VPM9_DECODERTPROCESSBLT_ARG_KRV;

#define VPM9_TILE_BYTES 16384u

// The in-tile patterns of 14 bits (x, y below 128).
uint32_t vpmiTilePatternA(uint32_t x, uint32_t y);
uint32_t vpmiTilePatternB(uint32_t x, uint32_t y);

// The geometry of a tiled NV12 (or P010) surface.
struct VPM9_NV12T_LAYOUT {
    uint32_t Width;
    uint32_t Height;
    uint32_t TilesAcross;     // TA
    uint32_t AlignedHeight;   // Ha
};
VPM9_NV12T_LAYOUT vpmiNV12TLayout(uint32_t width, uint32_t height);
// Byte offset of luma (x, y) and of the chroma byte at column `col` of UV
// row r in the tiled NV12 layout.
uint32_t vpmiNV12TOffsetY(const VPM9_NV12T_LAYOUT& l, uint32_t x, uint32_t y);
uint32_t vpmiNV12TOffsetUV(const VPM9_NV12T_LAYOUT& l, uint32_t col, uint32_t r);

// Linear <-> tiled conversions of whole surfaces (the server's tile kernels,
// rm_tilecopy.h, on the address functions here).
// NV12: a linear picture (Y rows then interleaved UV rows at `pitch`) into a
// tiled one of vpmiNV12TBytes bytes, and back.
uint64_t vpmiNV12TBytes(uint32_t width, uint32_t height);
void vpmiNV12LinearToTiled(const uint8_t* src, uint32_t pitch, uint32_t width, uint32_t height,
                           uint8_t* dst);
void vpmiNV12TiledToLinear(const uint8_t* src, uint32_t width, uint32_t height, uint8_t* dst,
                           uint32_t pitch);
// A rectangle of one plane of a tiled NV12 picture set to one value: luma
// bytes [x, x + w) of rows [y, y + h) to `a`, or (chroma) U V pairs
// [x, x + w) of chroma rows [y, y + h) to U `a` and V `b`; the caller keeps
// the rectangle inside the plane.
void vpmiNV12TFill(uint8_t* tiled, uint32_t width, uint32_t height, bool chroma, uint32_t x,
                   uint32_t y, uint32_t w, uint32_t h, uint8_t a, uint8_t b);
// A tiled NV12 picture as linear rows, a band at a time: band `band` holds
// luma rows [band * VPM9_NV12T_BAND_ROWS, + VPM9_NV12T_BAND_ROWS) (fewer at
// the bottom) and the chroma rows under them (U V pairs). Scratch of
// vpmiNV12TBandBytes(width) bytes; row i of the band at Luma(i), its chroma
// row at Chroma(i) (the last luma row of an odd height takes the last chroma
// row).
#define VPM9_NV12T_BAND_ROWS 32u
struct VPM9_NV12T_BAND {
    uint8_t* Scratch;
    uint32_t Pitch;     // bytes between the scratch rows
    uint32_t First;     // first luma row of the band
    uint32_t Rows;      // luma rows of the band
    uint32_t ChromaRows;
    const uint8_t* Luma(uint32_t i) const { return Scratch + (uint64_t)i * Pitch; }
    const uint8_t* Chroma(uint32_t i) const
    {
        const uint32_t c = i / 2u < ChromaRows ? i / 2u : ChromaRows - 1u;
        return Scratch + (uint64_t)(VPM9_NV12T_BAND_ROWS + c) * Pitch;
    }
};
uint64_t vpmiNV12TBandBytes(uint32_t width);
// Detiles band `band` of a width x height picture (height of at least 2).
VPM9_NV12T_BAND vpmiNV12TDetileBand(const uint8_t* tiled, uint32_t width, uint32_t height,
                                    uint32_t band, uint8_t* scratch);
// P010 (16-bit samples; chroma rows of U V pairs after the luma rows): the
// planes of one surface, tiled (GetAddrOffsetInBytes_TRB002's P010 layout:
// chroma row r at row Ha + r of the row space, Ha the height rounded up to
// 16) or linear at `pitch`, and the bytes the layout needs.
struct VPM9_P010_SIDE {
    uint8_t* Base;
    uint32_t Width, Height;
    bool Tiled;
    uint32_t Pitch;  // linear
};
uint64_t vpmiP010Bytes(const VPM9_P010_SIDE& side);
// Copies the w x h pixels from (sx, sy) of src to (dx, dy) of dst, and the
// chroma pairs under the destination's pixels (pairs dx / 2 to
// (dx + w - 1) / 2 of chroma rows dy / 2 to (dy + h - 1) / 2) from the
// source's pairs and rows counted from sx / 2, sy / 2, as far as the
// source has them. The caller keeps the rectangles inside the surfaces.
void vpmiP010CopyRect(const VPM9_P010_SIDE& dst, uint32_t dx, uint32_t dy, const VPM9_P010_SIDE& src,
                      uint32_t sx, uint32_t sy, uint32_t w, uint32_t h);
// Elements of 2^a bytes (one sample, a = 0..4; other sizes do nothing)
// through GetAddrOffsetInBytes's layout: the tiled size, and the conversions
// of a width x height surface.
uint64_t vpmiTiledBytes(uint32_t width, uint32_t height, uint32_t a);
void vpmiLinearToTiled(const uint8_t* src, uint32_t pitch, uint32_t width, uint32_t height,
                       uint32_t a, uint8_t* dst);
void vpmiTiledToLinear(const uint8_t* src, uint32_t width, uint32_t height, uint32_t a,
                       uint8_t* dst, uint32_t pitch);

extern "C" {

// Bit helpers: (word >> min(index, 31)) & 1; sets bit min(index, 31); the
// highest set bit (0 for 0 and 1).
uint32_t GetBitField(uint32_t word, uint32_t index);
void SetBitField(uint32_t* word, uint32_t index);
uint32_t GetMSBPosition_Client(uint32_t value);

// Byte offset of element (x, y) of a slice: a = log2 element bytes, b = log2
// sample count, c the sample, d non-zero for pattern A, e forces the tiled
// road (else taken only for surfaces of at least one tile).
uint32_t GetAddrOffsetInBytes(uint32_t x, uint32_t y, uint32_t slice, uint32_t width,
                              uint32_t height, uint32_t unused, uint32_t a, uint32_t b, uint32_t c,
                              uint32_t d, uint32_t e);
// The same over the row space of a two-plane surface (pattern A from row
// `height` on); "P010", "NV12" and "NV21" force the tiled road.
uint32_t GetAddrOffsetInBytes_TRB002(uint32_t x, uint32_t y, uint32_t slice, uint32_t width,
                                     uint32_t height, uint32_t unused, uint32_t a, uint32_t b,
                                     uint32_t c, uint32_t unused2, uint32_t fourcc);

// CPU routines. Rectangles are clipped to the surface. Parameter errors give
// 0x80000008; a failure to get memory or the lock gives 0x80000002 or the
// lock's code.
QVRESULT vpmi9_CPUclearNV12T_Y_Rect(TIV2Server_krv* server, RM_RESOURCE_KRV* surface,
                                    uint32_t sub, uint8_t y, const TIV2_RECT* rect);
QVRESULT vpmi9_CPUclearNV12T_UV_Rect(TIV2Server_krv* server, RM_RESOURCE_KRV* surface,
                                     uint32_t sub, uint8_t u, uint8_t v, const TIV2_RECT* rect);
QVRESULT vpmi9_CPUclearNV12T(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                             uint8_t y, uint8_t u, uint8_t v);
// Format 68: every pixel pair of the rectangle (its edges widened to whole
// pairs) becomes U, Y, V, Y.
QVRESULT vpmi9_CPUclearUYVY(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                            uint8_t u, uint8_t y, uint8_t v, const TIV2_RECT* rect);
QVRESULT vpmi9_CPUSysMemtoSurface(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                                  RM_RESOURCE_KRV* dst, uint32_t dstSub);
QVRESULT vpmi9_CPUNV12LtoNV12T(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                               RM_RESOURCE_KRV* dst, uint32_t dstSub);
// The inverse conversion (tiled NV12 into linear NV12).
QVRESULT vpmi9_CPUNV12TtoNV12L(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                               RM_RESOURCE_KRV* dst, uint32_t dstSub);
QVRESULT vpmi9_CPUUYVYtoYUY2L(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                              RM_RESOURCE_KRV* dst, uint32_t dstSub);
QVRESULT vpmi9_CPUNV12T_XRGBL(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                              RM_RESOURCE_KRV* dst, uint32_t dstSub);
// P010 copy of a blit request's source rectangle into its destination
// rectangle (either layout; the rectangles of equal size).
QVRESULT vpmi9_CPUBlt_P010toP010(TIV2Server_krv* server, const VPM9_BLT_ARG_KRV* request);

// An AYUV sample (bytes V, U, Y, alpha) as 0x00RRGGBB for matrix code 1, 3
// or the default.
uint32_t vpmi9_AYUVColorToRGBColor_krv(const uint8_t ayuv[4], uint32_t matrix);
// Black fill word of a video format (0 for the others).
uint32_t GetBlackFillColor(Hw_Surf_Format format);
uint32_t vpmi9_IsWinowsPlayer(TIV2Server_krv* server);
// A temporary resource shaped like the request's destination (format, size,
// tiled and decode-render-target bits; a video surface of one sub-resource)
// filled with the format's black on the VPP when it has one; the caller
// destroys it. 0, or 1 after the message when it cannot be made.
uint32_t vpmi9_CreateTmpResourceAndFillBlackColor(TIV2Server_krv* server,
                                                  const VPM9_DECODERTPROCESSBLT_ARG_KRV* arg,
                                                  RM_RESOURCE_KRV** out);
uint32_t NV12TtoXRGBT(uint8_t* a, uint8_t* b, uint32_t c, uint32_t d);
// Copy-engine copy of the first `bytes` of one allocation into another (a
// linear buffer copy in its own 256-word reservation); the copy's result,
// 0x80000008 without command space, 0x80000003 for a missing allocation or
// a count past either allocation.
QVRESULT Videomemcpy(TIV2Server_krv* server, MM_ALLOCATION_KRV* dst, MM_ALLOCATION_KRV* src,
                     uint32_t bytes);
// The memory manager's tracking record of a sub-resource's allocation (the
// first when the sub-resources share one), or null when it has none. *pMarked
// is cleared, and when the 3D engine uses the allocation and no 3D wait was
// marked yet the mark is set and *pMarked becomes 1 (pMarked may be null).
__SvcAllocation* Set3DWaitSyncObject(RM_RESOURCE_KRV* surface, uint32_t sub, uint32_t* pMarked);
// Deinterlacer kernel contexts on the server's service record.
QVRESULT vpmi9_CreateVppDiContext(TIV2Server_krv* server, uint32_t* pIndex, uint32_t* pHandle);
QVRESULT vpmi9_DestroyVppDiContext(TIV2Server_krv* server, uint32_t handle);

}  // extern "C"
