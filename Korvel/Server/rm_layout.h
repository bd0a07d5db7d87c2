// Resource layout: where every texel of a resource lives. The compression
// decision and the size of a resource's private block, the derivation of a
// resource's properties from its description, the per-sub-resource pitches
// and padded sizes, the placement of slices in the allocations (linear,
// slice-major tiled and 3D-tiled volumes), the element addresses of the
// tiled formats, and the small number helpers of the resource manager.
//
// Everything here is a pure function of the resource records and of the
// layout environment RM_LAYOUT_ENV_KRV: the few server facts (hardware
// information, application id, client type, options) that the rules read.
// The server fills one environment from its state; tests build their own.
// Nothing here allocates memory or talks to the kernel driver.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "rm_format.h"
#include "rm_resource.h"

// ---------------------------------------------------------------------------
// Layout environment
// ---------------------------------------------------------------------------

#define RM_TILE_BYTES          16384u  // one 2D tile
#define RM_LAYOUT_ALIGN        256u    // alignment unit of slice sizes (one micro-block)
#define RM_LAYOUT_ALIGN_LOG2   8u
#define RM_TILE_TABLE_SIZES    7u

// Most allocation descriptions (own allocations, flag buffers, companions)
// one creation may request.
#define RM_MAX_CREATE_DESCRIPTIONS 51u

// Client types the rules compare.
#define RM_CLIENT_TYPE_20000   0x20000u
#define RM_CLIENT_TYPE_VIDEO   0x30000u
#define RM_CLIENT_TYPE_OGL     0x40000u
#define RM_CLIENT_TYPE_A0000   0xA0000u

// Hardware feature bit 0 (multisampled colour targets are not compressed for
// some formats and compress without the second bit in 8-sample mode).
#define RM_HW_FEATURE_BIT0     0x1u

struct RM_LAYOUT_ENV_KRV {
    // Hardware information.
    uint32_t ChipId;                // 18, 22 or 23; 18 aligns linear pitches to 32 bytes
    uint32_t HwFeatures;            // RM_HW_FEATURE_*
    uint32_t FlagBufferDisable;     // non-zero: the kernel driver disabled flag buffers
    uint32_t SnoopOnly;             // non-zero: the adapter is snoop-only
    uint32_t SliceMaskBits;         // number of slice-mask bits of the caps (1)
    // Server.
    uint32_t ClientType;
    // Application id of the loaded application profile. The rules written
    // for the CPU-road applications (11, 15, 16, 17), the 8-sample rule (126,
    // 127) and the YUY2 texture rule (136, 17) compare it.
    uint32_t ApplicationId;
    // Non-zero while the video device creates resources that did not ask for tiling.
    uint32_t CreateLinearByDefault;
    // Options.
    uint32_t SliceEnableMask;       // VOGDW_SliceEnableMask
    uint32_t DCompression;          // VOGDW_DCompression
    uint32_t ZCompression;          // VOGDW_ZCompression
    uint32_t SCompression;          // VOGDW_SCompression
    uint32_t TexCompression;        // VOGDW_TexCompression
    uint32_t XRGBPacking;           // VOGDW_XRGBPacking
    uint32_t DAutoClear;            // VOGDW_DAutoClear
    uint32_t ZAutoClear;            // VOGDW_ZAutoClear
    uint32_t SAutoClear;            // VOGDW_SAutoClear
    uint32_t Enable3DTiling;        // VOGDW_Enable3DTiling
    uint32_t UseCnMVideoEngine;     // VOGDW_Use_CnM_video_engine
};

// The environment of the VDPAU road with every option at its default: chip
// 23, feature bit 0 set, one slice bit, client type 0x30000, application 0.
void rmInitLayoutEnv_krv(RM_LAYOUT_ENV_KRV* env);

// Non-zero when two or more slices are enabled.
uint32_t rmiIsMultiSlice_krv(const RM_LAYOUT_ENV_KRV* env);

// Index into the tile tables for a bits-per-element value: 0 up to 8 bits,
// else log2 of the value rounded up to a power of two, minus 3. The same
// number is the bytes-per-element code e of the layout rules.
uint32_t rmiBppCode_krv(uint32_t bitsPerElement);

// Tile width in elements and height in rows for (bits per element, MSAA
// mode); the table index is clamped to its last entry.
uint32_t rmiTileWidth_krv(uint32_t bitsPerElement, uint32_t msaaMode);
uint32_t rmiTileHeight_krv(uint32_t bitsPerElement, uint32_t msaaMode);

// False exactly for the CPU-road applications (ids 11, 15, 16, 17) with a
// video format (48, 68, 69, 99, 112, 120).
bool rmiIsFormatForVideoUse(const RM_LAYOUT_ENV_KRV* env, const RM_RESOURCE_KRV* resource);
bool rmiIsFormatForVideoUseFormat_krv(const RM_LAYOUT_ENV_KRV* env, Hw_Surf_Format format);

// ---------------------------------------------------------------------------
// Compression decision and private-block size
// ---------------------------------------------------------------------------

// What the size function is told about a resource.
struct RMARG_CALC_KRV {
    RM_RESOURCE_FLAGS_KRV Flags;
    uint32_t VideoUsage;
    uint32_t SubResourceCount;
    uint32_t Depth;
    uint32_t Dimension;
    Hw_Surf_Format Format;
};

struct RM_COMPRESSION_DECISION_KRV {
    uint32_t Resource;  // the resource gets a flag buffer
    uint32_t Stencil;   // a depth resource's stencil companion gets one
};

// The compression decision for the creator's flags; both answers 0 for a
// format outside the table.
void rmiDecideCompression_krv(const RM_LAYOUT_ENV_KRV* env, const RM_RESOURCE_FLAGS_KRV* flags,
                              uint32_t dimension, Hw_Surf_Format format,
                              RM_COMPRESSION_DECISION_KRV* decision);

// The records of one complete resource inside a private block (offsets from
// the start of the block; 0 = absent).
struct RM_BLOCK_RESOURCE_PLAN_KRV {
    uint32_t Resource;
    uint32_t SubResources;
    uint32_t Slices;
    uint32_t Allocations;
    uint32_t AllocationCount;
    uint32_t Sync;
};

// Flag-buffer records: state, flag buffer, SubResourceCount ranges.
struct RM_BLOCK_FLAGBUF_PLAN_KRV {
    uint32_t State;
    uint32_t FlagBuf;
    uint32_t Ranges;
};

// The placement of every part of a private block, in block order.
struct RM_BLOCK_PLAN_KRV {
    uint32_t Size;                  // bytes of the whole block
    uint32_t SubResourceCount;
    uint32_t SliceCount;            // slice records of one complete resource
    RM_COMPRESSION_DECISION_KRV Compression;
    RM_BLOCK_RESOURCE_PLAN_KRV Main;   // the resource itself (its record at 0)
    uint32_t SavedLayouts;          // two sub-resource records (bits 16 and 76)
    RM_BLOCK_FLAGBUF_PLAN_KRV FlagBuf;
    uint32_t RtPair;
    RM_BLOCK_RESOURCE_PLAN_KRV RtSecond;        // bit 115
    uint32_t DepthCompanions;
    RM_BLOCK_RESOURCE_PLAN_KRV HiZ;             // first depth companion
    RM_BLOCK_RESOURCE_PLAN_KRV Stencil;         // second depth companion
    uint32_t StencilDepthCompanions;
    RM_BLOCK_FLAGBUF_PLAN_KRV StencilFlagBuf;
    uint32_t NonMsaa;
    RM_BLOCK_RESOURCE_PLAN_KRV NonMsaaCopy;     // shares the main sync record
    uint32_t PoolSlot;
    // Allocation descriptions creation requests: the resource's own, its
    // flag buffers and its companions.
    uint32_t DescriptionCount;
};

// Plans the block for a description. 0, or 0x80000008 for a description
// that cannot be laid out (no sub-resources, a format outside the table,
// or a block beyond 2 GB); the plan is zeroed then.
QVRESULT rmiPlanPrivateBlock_krv(const RM_LAYOUT_ENV_KRV* env, const RMARG_CALC_KRV* calc,
                                 RM_BLOCK_PLAN_KRV* plan);

// Byte size of the private block of a description; 0 when the description
// cannot be laid out (rmiPlanPrivateBlock_krv refuses it).
uint32_t rmCalcPrivateResourceSize_krv(const RM_LAYOUT_ENV_KRV* env, const RMARG_CALC_KRV* calc);

// The size description of a resource whose description block is filled.
void rmiCalcArgFromResource_krv(const RM_RESOURCE_KRV* resource, RMARG_CALC_KRV* calc);

// Lays the parts of a private block out for the description at its head:
// clears everything after the description block, stores the block size and
// sets every record pointer (sub-resources to their slices, companions to
// their own records, the non-multisampled copy to the main sync record, the
// pool slot to its inner pair). 0; 0x80000008 for a null or unplannable
// resource; 0x80000002 when blockSize differs from the planned size
// (nothing is written then). The access records (bit 16) live outside the
// block and are not touched.
QVRESULT rmiLayoutPrivateBlock_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* resource,
                                   uint32_t blockSize);

// ---------------------------------------------------------------------------
// Properties, sub-resources and placement of a laid-out resource
// ---------------------------------------------------------------------------

// Derives the format, tiling, 3D-tiling and kind bits, the bits per element,
// the MSAA mode and the usage of the first allocation record from the
// format row and the usage bits. 0, or 0x80000008 for a format outside the
// table or an empty row.
QVRESULT rmiUpdateResourceInfo_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* resource);

// Fills width, height, depth, mip level and slice indices of every
// sub-resource, then the pitches and sizes (twice with bit 76, saving both
// layouts of sub-resource 0 when the block has room for them). 0, the
// pitch calculation's result, or 0x80000008 for a malformed description.
QVRESULT rmiUpdateSubResourceInfo_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* resource);

// Places the slices and sets the size of the first allocation record:
// buffer, 3D-tiled, slice-major, dual-layout, separately allocated video
// surfaces or the plain linear sequence. 0 or 0x80000008 (malformed record,
// a tiled structured buffer without stride) or 0x80000002 (size beyond 32
// bits).
QVRESULT rmiCalcResourceLayout_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* resource);

// Pitch calculation: row size, pitch, slice size, tile field, tile mode,
// pitch in elements, padded height and status bit 3 of every sub-resource;
// sets or clears flag bit 3 of a tiled resource. 0, 0x80000002 when a size
// overflows 32 bits (nothing written when the first check fails), or
// 0x80000008 for a malformed record (zero size or bits per element).
QVRESULT rmiCalcResourcePitch_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* resource);

// The two tiled placements. 0, 0x80000008 for a malformed record, or
// 0x80000002 when the allocation would exceed 32 bits.
QVRESULT rmiCalcResource3DTilingLayout_krv(const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* resource);
QVRESULT rmiCalcResourceLayout_SliceMajor_krv(const RM_LAYOUT_ENV_KRV* env,
                                              RM_RESOURCE_KRV* resource);

// ---------------------------------------------------------------------------
// Element addresses (byte offsets from the start of a slice)
// ---------------------------------------------------------------------------
// Coordinates are elements inside the sub-resource; no range checks.

uint32_t rmiCalcTileAddr_krv(const RM_RESOURCE_KRV* resource, const RM_SUBRESOURCEINFO_KRV* sub,
                             const RM_SLICEINFO_KRV* slice, uint32_t bpe, uint32_t x, uint32_t y,
                             uint32_t sample);
// Tiled NV12: the luma plane's tiles (luma pattern), then the chroma
// plane's (chroma pattern) from the first tile after them, each plane's
// tiles in plain row order (no swap of neighbours on odd tile rows). The
// chroma address is the plane's offset plus its place in the plane; chroma
// pair j of a chroma row keeps U at column (2j & ~15) + (j & 7) and V eight
// columns further (the callers choose the column).
uint32_t rmiCalcNV12ChromaPlaneOffset_krv(const RM_RESOURCE_KRV* resource,
                                          const RM_SUBRESOURCEINFO_KRV* sub, uint32_t bpe);
uint32_t rmiCalcNV12TileYAddr_krv(const RM_RESOURCE_KRV* resource,
                                  const RM_SUBRESOURCEINFO_KRV* sub, const RM_SLICEINFO_KRV* slice,
                                  uint32_t bpe, uint32_t x, uint32_t y, uint32_t sample);
uint32_t rmiCalcNV12TileUVAddr_krv(const RM_RESOURCE_KRV* resource,
                                   const RM_SUBRESOURCEINFO_KRV* sub,
                                   const RM_SLICEINFO_KRV* slice, uint32_t bpe, uint32_t x,
                                   uint32_t y, uint32_t sample);
uint32_t rmiCalcAddrNV12Offset_krv(const RM_RESOURCE_KRV* resource,
                                   const RM_SUBRESOURCEINFO_KRV* sub,
                                   const RM_SLICEINFO_KRV* slice, uint32_t bpe, uint32_t x,
                                   uint32_t y, uint32_t sample, bool luma);
// Tiled address for a tiled resource, else (bpe * ((x << m) + sample)) / 8 + y * pitch.
uint32_t rmiCalcAddrOffset_krv(const RM_RESOURCE_KRV* resource, const RM_SUBRESOURCEINFO_KRV* sub,
                               const RM_SLICEINFO_KRV* slice, uint32_t bpe, uint32_t x,
                               uint32_t y, uint32_t sample);
// 3D-tiled volumes.
uint32_t rmiCalc3DTileAddr_krv(const RM_RESOURCE_FLAGS_KRV* flags, uint32_t bpe, uint32_t x,
                               uint32_t y, uint32_t z, uint32_t msaaMode, uint32_t sample,
                               const RM_SUBRESOURCEINFO_KRV* sub, const RM_SLICEINFO_KRV* slice);

// Byte offset of byte 4c + b of element e of a tiled structured buffer.
uint32_t rmiCalcStructuredAddr_krv(uint32_t structureStride, uint32_t element,
                                   uint32_t byteInElement);

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

// 1 when the largest of width, height and (volumes) depth is below 2, else
// log2 of it + 1.
uint32_t rmGetMaxMipLevels_krv(uint32_t dimension, uint32_t width, uint32_t height, uint32_t depth);

// 8 -> 0, 16 -> 1, 64 -> 3, 128 -> 4, anything else 2.
uint32_t rmiGeteBpe(uint32_t bpp);

// Floats to and from 24-bit and 16-bit unsigned normalised values (rounded
// half up; negative inputs give 0, 1.0 and above, infinities and NaN with
// the sign clear give the maximum).
uint32_t f_2_u24(float value);
uint32_t f_2_u16(float value);
float u24_2_f(uint32_t value);
float u16_2_f(uint32_t value);
