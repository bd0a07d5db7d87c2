// The planes of a resource's sub-resource as the tile kernels take them: the
// element plane of a 2D slice (linear or tiled), one slice of a 3D-tiled
// volume, and the luma and chroma planes of NV12. Each tiled plane's address
// function is the layout's own (rmiCalcAddrOffset_krv, rmiCalc3DTileAddr_krv,
// the NV12 addresses of rm_nv12addr.h); linear planes take their pitch and
// stride from the same functions.
#pragma once

#include <cstdint>

#include "rm_blt.h"
#include "rm_nv12addr.h"
#include "rm_resource.h"
#include "rm_tilecopy.h"

// One plane with what its address function reads. Keep it in place while
// its Plane is used (the plane points at it).
struct RM_TILE_SURFACE_KRV {
    const RM_RESOURCE_KRV* Resource;
    const RM_SUBRESOURCEINFO_KRV* Sub;
    const RM_SLICEINFO_KRV* Slice;
    uint32_t Bpe;        // bits per element the addresses are computed with
    uint32_t Z;          // slice of a 3D-tiled volume
    uint32_t Chroma;     // NV12: the chroma plane (columns are U V bytes)
    RmNv12Side Nv12;
    RM_TILE_PLANE_KRV Plane;
    uint32_t Sample = 0;  // of a multisampled resource
};

// The element plane of slice `slice` of a 2D sub-resource whose first byte
// is at `base`, addressed with `bpe` bits per element, moving `moveBits` bits
// per element. False (the caller keeps its element-by-element road) for a
// multisampled resource, a move that is not whole bytes or beyond 16 bytes,
// or a null record.
bool rmiTileSurfacePlane_krv(RM_TILE_SURFACE_KRV* out, const RM_RESOURCE_KRV* resource,
                             const RM_SUBRESOURCEINFO_KRV* sub, const RM_SLICEINFO_KRV* slice,
                             uint32_t bpe, uint32_t moveBits, uint8_t* base);

// Sample `sample` of the element plane of a 2D slice, multisampled or not
// (the plane of one sample: its elements `sample` apart from those of
// sample 0). False for a move that is not whole bytes or beyond 16 bytes, a
// sample the resource does not have, or a null record.
bool rmiTileSamplePlane_krv(RM_TILE_SURFACE_KRV* out, const RM_RESOURCE_KRV* resource,
                            const RM_SUBRESOURCEINFO_KRV* sub, const RM_SLICEINFO_KRV* slice,
                            uint32_t bpe, uint32_t moveBits, uint32_t sample, uint8_t* base);

// Slice z of a sub-resource of a volume laid out 3D-tiled (`base`: the byte
// the volume's addresses count from).
bool rmiTileVolumePlane_krv(RM_TILE_SURFACE_KRV* out, const RM_RESOURCE_KRV* resource,
                            const RM_SUBRESOURCEINFO_KRV* sub, uint32_t z, uint32_t moveBits,
                            uint8_t* base);

// The luma plane (one byte per pixel) or the chroma plane (one byte per U or
// V: column 2c is the U and 2c + 1 the V of chroma column c; rows are chroma
// rows) of an NV12 sub-resource, linear or tiled.
bool rmiTileNv12Plane_krv(RM_TILE_SURFACE_KRV* out, const RM_RESOURCE_KRV* resource,
                          const RM_SUBRESOURCEINFO_KRV* sub, bool chroma, uint8_t* base);

// One side of a CPU blit's box copy: the first byte its addresses count from
// (the locked slice), its records, the bits per element its addresses are
// computed with, its first column and its rows (top > bottom: walked
// upwards from top - 1, a mirrored box). Volume3D: slice Z of a 3D-tiled
// volume (its addresses are the volume's; Slice and Bpe are not read).
// Sample: the sample of a multisampled resource the side stands for.
struct RM_TILE_SIDE_KRV {
    uint8_t* Base;
    const RM_RESOURCE_KRV* Resource;
    const RM_SUBRESOURCEINFO_KRV* Sub;
    const RM_SLICEINFO_KRV* Slice;
    uint32_t Bpe;
    int32_t Left, Top, Bottom;
    uint32_t Volume3D = 0;
    uint32_t Z = 0;
    uint32_t Sample = 0;
};

// The plane of one side moving `moveBits` per element: the volume slice, the
// sample plane of a multisampled resource, or the element plane. False as
// the plane functions above are.
bool rmiTileSidePlane_krv(RM_TILE_SURFACE_KRV* out, const RM_TILE_SIDE_KRV& side, uint32_t moveBits);

// Copies width x height elements, moving `moveBits` of each, row i of the
// destination from row i of the source as the two boxes walk them (the
// samples the sides name). False, with nothing written, when the pair keeps
// the element-by-element road: a side without a plane (a move that is not
// whole bytes, a sample its resource lacks) or both sides in the same memory
// (a copy inside one surface).
bool rmiTileCopyBox_krv(const RM_TILE_SIDE_KRV* dst, const RM_TILE_SIDE_KRV* src, uint32_t width,
                        uint32_t height, uint32_t moveBits);

// The same for multisampled boxes: every sample of each element, sample by
// sample. Sides of different sample counts copy the samples both have
// (sample k to sample k). False as above.
bool rmiTileCopyBoxSamples_krv(const RM_TILE_SIDE_KRV* dst, const RM_TILE_SIDE_KRV* src,
                               uint32_t width, uint32_t height, uint32_t moveBits);

// NV12: the luma rows of the boxes (width x height pixels) and the chroma
// rows under them (height / 2 rows of width / 2 U V pairs from column
// Left / 2), through the NV12 planes. False as above.
bool rmiTileCopyBoxNv12_krv(const RM_TILE_SIDE_KRV* dst, const RM_TILE_SIDE_KRV* src,
                            uint32_t width, uint32_t height);
