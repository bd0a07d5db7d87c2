// The resource manager's record of a surface or buffer, with the sub-resource
// and slice records that travel with it in the resource's private block.
// The resource manager lays the block out and fills it; the video device and
// the VPP programming read it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mm_allocation.h"
#include "tiv2_types.h"

struct RM_RESOURCE_KRV;
struct HWM_SYNC_RESOURCE_KRV;   // the resource's sync record
struct RM_FLAGBUF_STATE_KRV;    // flag-buffer state of a compressed resource
struct RM_POOLSLOT_KRV;         // pool slot of a pool-allocated buffer

// 128 property and usage bits: bit n is bit n % 64 of Words[n / 64] (byte
// n / 8, bit n % 8 of the little-endian flag block).
struct RM_RESOURCE_FLAGS_KRV {
    union {
        uint64_t Words[2];
        uint8_t Bytes[16];
    };
};
static_assert(sizeof(RM_RESOURCE_FLAGS_KRV) == 16, "resource flag block size");

inline bool rmFlagTest(const RM_RESOURCE_FLAGS_KRV& f, unsigned bit) {
    return bit < 128 && ((f.Words[bit / 64] >> (bit % 64)) & 1u) != 0;
}
inline void rmFlagSet(RM_RESOURCE_FLAGS_KRV& f, unsigned bit) {
    if (bit < 128) f.Words[bit / 64] |= (uint64_t)1 << (bit % 64);
}
inline void rmFlagClear(RM_RESOURCE_FLAGS_KRV& f, unsigned bit) {
    if (bit < 128) f.Words[bit / 64] &= ~((uint64_t)1 << (bit % 64));
}

// Flag bits read outside the resource manager.
#define RM_FLAG_MULTISAMPLED      1u
#define RM_FLAG_TILED             2u    // tiled layout (clear: linear)
#define RM_FLAG_OPENED            4u    // allocations supplied by the creator
#define RM_FLAG_PREALLOCATED      5u    // wraps caller memory
#define RM_FLAG_VIDEO_FORMAT      8u
#define RM_FLAG_ACCESS_RECORDS    16u
#define RM_FLAG_RENDER_TARGET     64u
#define RM_FLAG_DEPTH             65u
#define RM_FLAG_STENCIL           66u
#define RM_FLAG_TEXTURE           67u
#define RM_FLAG_SEPARATE_ALLOCS   75u   // one allocation per sub-resource
#define RM_FLAG_SHAREABLE         106u

// Flag bits used inside the resource manager (creator, derived and state
// bits). Multi-bit fields: RM_FLAG_*_SHIFT with the width in the comment.
#define RM_FLAG_CREATOR0          0u    // set by the creator; no 3D tiling of a volume
#define RM_FLAG_PADDED            3u    // tiled surface padded to whole tiles
#define RM_FLAG_BLOCK_COMPRESSED  6u
#define RM_FLAG_PACKED_422        7u
#define RM_FLAG_96BIT             9u
#define RM_FLAG_SRGB              10u
#define RM_FLAG_DEPTH_CODE_SHIFT  11u   // 4 bits: HW_DEPTH_* code
#define RM_FLAG_DEPTH_AUX         15u   // hierarchical-depth companion
#define RM_FLAG_TYPELESS          17u
#define RM_FLAG_SNORM             18u
#define RM_FLAG_UNORM             19u
#define RM_FLAG_3D_TILED          20u
#define RM_FLAG_TILING_REQ_SHIFT  21u   // 3 bits: RM_TILING_REQ_*
#define RM_FLAG_D32F_SEPARATE_S8  24u   // 32-bit float depth, stencil kept apart
#define RM_FLAG_CREATOR25         25u   // set by the creator; allocation usage 43
#define RM_FLAG_STRUCTURED        26u
#define RM_FLAG_KIND_SHIFT        27u   // 2 bits: RM_KIND_*
#define RM_FLAG_CREATOR29         29u
#define RM_FLAG_FORCE_LINEAR      32u
#define RM_FLAG_POOL_BUFFER       68u
#define RM_FLAG_BUFFER_USAGE3     69u
#define RM_FLAG_BUFFER_USAGE4     70u
#define RM_FLAG_NO_COMPRESSION    72u
#define RM_FLAG_TILE8_HINT        73u
#define RM_FLAG_CREATOR74         74u
#define RM_FLAG_DUAL_LAYOUT       76u   // tiled and linear layouts of sub-resource 0 saved
#define RM_FLAG_NO_TILING         77u
#define RM_FLAG_NO_COMPRESSION78  78u
#define RM_FLAG_DIRECT_LINEAR     79u   // force linear; direct allocation
#define RM_FLAG_EXISTING_ALLOCS   81u
#define RM_FLAG_TEMP_ACCESS       82u
#define RM_FLAG_PERSISTENT_MAP    98u
#define RM_FLAG_LINEAR            99u
#define RM_FLAG_MOVED_AT_LOCK     102u
#define RM_FLAG_RT_PROGRAMMED     103u
#define RM_FLAG_LOCK_IN_PLACE     104u
#define RM_FLAG_NO_CPU_ACCESS     105u
#define RM_FLAG_DIRTY             109u
#define RM_FLAG_PLACEMENT110      110u
#define RM_FLAG_TILE8             113u  // derived: 8-bit element under the 8-bit hint
#define RM_FLAG_TILE8_FORMATS     114u
#define RM_FLAG_RT_SECOND         115u  // render-target pair has a second member
#define RM_FLAG_ALIGN32K_PLACED   116u
#define RM_FLAG_PLACEMENT_SHIFT   117u  // 2 bits copied into the allocation descriptions
#define RM_FLAG_NO_COMPRESSION120 120u
#define RM_FLAG_ALIGN32K          126u

// Tiling requests (flag bits 21-23).
#define RM_TILING_REQ_NONE        0u
#define RM_TILING_REQ_LINEAR_VIDEO 1u   // linear, video-usage linear bit set
#define RM_TILING_REQ_LINEAR      2u
#define RM_TILING_REQ_TILED       3u
#define RM_TILING_REQ_TILED_3D    4u    // tiled; 3D tiling of a volume
#define RM_TILING_REQ_LINEAR5     5u

// Kinds (flag bits 27-28).
#define RM_KIND_COLOR             0u
#define RM_KIND_DEPTH             1u
#define RM_KIND_STENCIL           2u
#define RM_KIND_OTHER             3u

inline uint32_t rmFlagField(const RM_RESOURCE_FLAGS_KRV& f, unsigned shift, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= (uint32_t)rmFlagTest(f, shift + i) << i;
    return v;
}
inline void rmFlagSetField(RM_RESOURCE_FLAGS_KRV& f, unsigned shift, unsigned width,
                           uint32_t value) {
    for (unsigned i = 0; i < width; ++i) {
        if ((value >> i) & 1u) rmFlagSet(f, shift + i);
        else rmFlagClear(f, shift + i);
    }
}
inline uint32_t rmTilingRequest(const RM_RESOURCE_FLAGS_KRV& f) {
    return rmFlagField(f, RM_FLAG_TILING_REQ_SHIFT, 3);
}

// Bits of the video-usage word.
#define RM_VIDEO_USAGE_TYPING     0x01u
#define RM_VIDEO_USAGE_NOT_TILED  0x02u
#define RM_VIDEO_USAGE_LINEAR     0x04u
#define RM_VIDEO_USAGE_TILED      0x08u
#define RM_VIDEO_USAGE_ENGINE     0x20u

// Resource dimensions and pools of the description block.
#define RM_DIMENSION_BUFFER       1u
#define RM_DIMENSION_1D           2u
#define RM_DIMENSION_2D           3u
#define RM_DIMENSION_VOLUME       4u
#define RM_POOL_SYSTEM            1u
#define RM_POOL_LOCAL             2u
#define RM_POOL_NONLOCAL          4u
#define RM_POOL_VIDEO             6u

// Property bits of the description block.
#define RM_PROPERTY_SRV_SHRINK    0x1u
#define RM_PROPERTY_ALPHA         0x2u  // the format has alpha

struct RM_SLICEINFO_KRV {
    uint32_t SliceIndex;        // array index, or depth index in a volume
    uint32_t Offset;            // byte offset of the slice inside its allocation
    uint64_t Address;           // caller memory (pre-allocated) or CPU address while mapped
    uint32_t FastClearFormat;   // Hw_Surf_Format of the stored fast-clear value, 0 = none
    uint8_t WholeClearValue[16];
    uint8_t FastClearValue[16];
    uint8_t Status;             // bit 0 fast-cleared, bit 1 compressed, bits 2-3 packing mode
};

struct RM_SUBRESOURCEINFO_KRV {
    uint32_t Width;             // in elements
    uint32_t Height;            // in rows
    uint32_t Depth;
    uint32_t MipLevel;
    uint32_t RowSize;           // bytes of one row of data, unpadded, times the sample count
    uint32_t Pitch;             // bytes from one row to the next
    uint32_t SliceSize;         // bytes of one slice, padded
    uint32_t VolumeSize;
    uint32_t TileField;
    uint8_t TileMode;
    uint32_t PitchInElements;
    uint32_t PaddedHeight;
    RM_SLICEINFO_KRV* pSlices;  // first slice record of the sub-resource
    // Bit 0 flag buffer covers it, bit 1 compression on, bit 3 smaller than one
    // tile, bits 4-5 resolve done, bits 6-11 allocation index, bit 12
    // hierarchical depth invalid, bits 13-14 dirty status.
    uint16_t Status;
    uint32_t TempLockCount;     // locks that went through the temporary copy
};

inline unsigned rmSubResAllocationIndex(const RM_SUBRESOURCEINFO_KRV& s) {
    return (s.Status >> 6) & 0x3Fu;
}

// Flag range of one sub-resource: first flag bit and flag bits per slice
// (one flag bit covers 64 bytes: a slice of S bytes has S >> 6).
struct RM_FLAGRANGE_KRV {
    uint32_t Start;
    uint32_t Length;
};

// The flag buffer of a compressed resource.
struct RM_FLAGBUF_KRV {
    MM_ALLOCATION_KRV Allocation;   // allocation usage 73, pool 1
    RM_FLAGRANGE_KRV* pRanges;      // one per sub-resource, in the private block
};

// Range-index entries: written as RM_RANGE_INDEX_FREE; both values read as free.
#define RM_RANGE_INDEX_FREE       0xFFFFFFFEu
#define RM_RANGE_INDEX_FREE_ALT   0xFFFFFFFFu
#define RM_RANGE_TABLE_NONE       0xFFFFu
inline bool rmIsRangeIndexFree(uint32_t v) {
    return v == RM_RANGE_INDEX_FREE || v == RM_RANGE_INDEX_FREE_ALT;
}

// Flag-buffer state of a compressed resource.
struct RM_FLAGBUF_STATE_KRV {
    RM_FLAGBUF_KRV* pFlagBuf;
    uint32_t CoveredSize;       // allocation size rounded up to the tile size (layout)
    uint32_t BoundRangeCount;   // ranges bound for commands being written
    uint32_t RangeUserCount;
    uint32_t EntryCount;        // sub-resource count under bit 75, else 1
    // Bits 0-1 set, bits 4-11 the format (copy format for a typeless colour
    // resource).
    uint16_t Control;
    uint8_t ControlByte;        // bits 4-5 MSAA mode, bits 6-7 kind
    uint32_t* pRangeIndex;      // RangeUserCount entries (tag "DQ78")
    uint32_t Weight;
    uint32_t* pRangeTable;      // RangeUserCount x EntryCount entries (tag "DQ78")
};

// Pool slot of a pool-allocated buffer (flag bit 68).
#define RM_POOLSLOT_EMPTY         0xFFFFFFFFu
struct RM_POOLSLOT_KRV {
    uint32_t BlockIndex;        // RM_POOLSLOT_EMPTY when the slot holds nothing
    uint32_t ItemIndex;
    MM_ALLOCATION_KRV* pAllocation;  // the pool block's allocation
    uint32_t Offset;            // byte offset of the item in the block
    uint32_t* pPair;            // points at Pair
    uint32_t Pair[2];
};

// Room the private block keeps for the resource's sync record
// (HWM_SYNC_RESOURCE_KRV: two u32, a u64, four u8, three u64, a u64 and two
// u32, 64 bytes with natural alignment). The fence bookkeeping must keep the
// record within this size.
#define RM_SYNC_RECORD_BYTES      64u

// Companion records kept in the private block.
struct RM_NONMSAA_KRV {
    void* pCpuBuffer;
    RM_RESOURCE_KRV* pCopy;     // the non-multisampled copy
    uint32_t MsaaState;
};
struct RM_RTPAIR_KRV {
    RM_RESOURCE_KRV* pFirst;
    RM_RESOURCE_KRV* pSecond;
};
struct RM_DEPTHCOMPANION_KRV {
    RM_RESOURCE_KRV* pFirst;    // hierarchical depth
    RM_RESOURCE_KRV* pSecond;   // stencil
    // Hierarchical depth detached by a partial CPU depth clear: no longer in
    // use, still owned (destruction releases it).
    RM_RESOURCE_KRV* pDetachedFirst;
};

// The video state the video device keeps per sub-resource.
struct RM_VIDEOSTATE_KRV {
    uint32_t SurfaceIndex;          // set by the device's SetSurfaceIndex; all ones for none
    uint32_t CompanionCurrent;      // 1: the linear NV12 companion holds the current picture
    uint32_t DecodeStatus;          // written by the codec devices
    // VC-1 range mapping of the decoded picture: bit 7 luma on, bits 4-6 luma
    // value, bit 3 chroma on, bits 0-2 chroma value; 0 = no range mapping.
    uint32_t VC1RangeMap;
    // The target rectangle of the last video process blit into the surface
    // (kept in the record of sub-resource 0).
    TIV2_RECT TargetRect;
};

// The video device's per-sub-resource access record, for video surfaces
// (flag bit 16). The resource manager allocates the array (one per
// sub-resource, cleared) and tears it down with the resource: record 0's
// temporary resource is the single linear companion (of a tiled surface of
// another format than NV12, or of a decode render target), and its table,
// with TableFlag 1, the linear companions of a tiled NV12 surface, one per
// sub-resource below 25.
#define RM_ACCESS_TABLE_ENTRIES 25u
#define RM_NV12_COMPANION_COUNT RM_ACCESS_TABLE_ENTRIES
struct RM_ACCESSRECORD_KRV {
    RM_RESOURCE_KRV* pTempResource;     // block from the OS heap, or null
    uint32_t TableFlag;                 // 1: pTable holds resource blocks
    RM_RESOURCE_KRV* pTable[RM_ACCESS_TABLE_ENTRIES];
    RM_VIDEOSTATE_KRV VideoState;
    void* pDummyVideoProcess;           // record 0 only: the dummy video process device
};

struct RM_RESOURCE_KRV {
    // ---- Description block (152 bytes, fixed layout: it is copied into
    // companions and shadows and sent as allocation private data) ----
    void* pOwner;                   // 0: owner of a kernel resource object, or null
    uint32_t Pool;                  // 8: 1 system, 2 local video, 4 non-local video, 6 any video
    uint32_t Dimension;             // 12: 1 buffer, 2 1D, 3 2D, 4 volume
    uint32_t Width;                 // 16: pixels (bytes for a buffer)
    uint32_t Height;                // 20
    uint32_t Depth;                 // 24
    uint32_t StructureStride;       // 28
    uint32_t MipLevels;             // 32
    uint32_t ArraySize;             // 36
    uint32_t SubResourceCount;      // 40
    uint32_t PropertyBits;          // 44: RM_PROPERTY_*
    uint32_t SampleCount;           // 48
    uint32_t SampleQuality;         // 52
    uint8_t CreatorReserved0[8];    // 56
    uint32_t CreatorDesc[4];        // 64: creator word, width, height, creator format
    uint8_t CreatorReserved1[24];   // 80
    uint32_t RangeUserCount;        // 104
    uint8_t CreatorReserved2[20];   // 108
    RM_RESOURCE_FLAGS_KRV Flags;    // 128
    uint32_t VideoUsage;            // 144
    ::Hw_Surf_Format Hw_Surf_Format;  // 148

    // ---- Rest of the record ----
    RM_SUBRESOURCEINFO_KRV* pSubResources;
    uint32_t BitsPerElement;
    uint64_t UsageMask;             // fence units that have used the resource
    // Binding fields (set and read by the state manager and the render-target
    // programming): per-stage shader-resource groups G1-G6 with companion masks.
    uint64_t BindG1[2];
    uint64_t BindG2[2];
    uint32_t BindTargets;           // bits 0-7 RT slots, 8 depth, 9 stencil, 12-19 second RT set
    uint32_t BindG1Companion;
    uint64_t BindG3[2];
    uint32_t BindG3Companion;
    uint32_t BindG2Companion;
    uint32_t BindPoolBuffer;
    uint64_t BindG4[2];
    uint32_t BindG4Companion;
    uint64_t BindG5[2];
    uint32_t BindG5Companion;
    uint64_t BindG6[2];
    uint32_t BindG6Companion;
    uint32_t BindUnorderedAccess;
    uint32_t MsaaMode;              // 0 single, 1 two, 2 four, 3 eight samples
    MM_ALLOCATION_KRV* pAllocations;  // one per sub-resource when separately allocated, else one
    uint32_t AllocationCount;
    RM_FLAGBUF_STATE_KRV* pFlagBuffer;
    RM_NONMSAA_KRV* pNonMsaa;
    RM_RTPAIR_KRV* pRtPair;
    RM_DEPTHCOMPANION_KRV* pDepthCompanions;
    RM_POOLSLOT_KRV* pPoolSlot;
    RM_ACCESSRECORD_KRV* pAccessRecords;
    HWM_SYNC_RESOURCE_KRV* pSync;
    uint32_t BlockSize;
    RM_SUBRESOURCEINFO_KRV* pSavedLayouts[2];  // sub-resource 0 linear, tiled
    RM_RESOURCE_KRV* pShadow;
    RM_RESOURCE_KRV* pMaster;
    uint32_t LockCounter;
    uint32_t NoOverwriteMarker;
    void* pTempResources[2];
    uint32_t VideoWord;

    // ---- Video device state ----
    uint32_t VppVariant;            // variant flag handed to the VPP format converters
    uint32_t VppResolvedMask;       // sub-resources 0-31 resolved for the VPP since their last 3D write
    TIV2_ROTATION Rotation;         // rotation of an opened resource (0 otherwise)
};

static_assert(offsetof(RM_RESOURCE_KRV, Pool) == 8, "description block layout");
static_assert(offsetof(RM_RESOURCE_KRV, RangeUserCount) == 104, "description block layout");
static_assert(offsetof(RM_RESOURCE_KRV, Flags) == 128, "description block layout");
static_assert(offsetof(RM_RESOURCE_KRV, VideoUsage) == 144, "description block layout");
static_assert(offsetof(RM_RESOURCE_KRV, Hw_Surf_Format) == 148, "description block layout");

#define RM_DESCRIPTION_BLOCK_SIZE 152u

// The allocation record that holds a sub-resource: the one its status bits
// 6-11 name (its own under one allocation per sub-resource, else the first).
// Null when the resource, its records or the sub-resource are missing or the
// index is past the records.
inline MM_ALLOCATION_KRV* rmSubResAllocation(const RM_RESOURCE_KRV* r, uint32_t sub) {
    if (r == nullptr || r->pSubResources == nullptr || r->pAllocations == nullptr ||
        sub >= r->SubResourceCount)
        return nullptr;
    const uint32_t index = rmSubResAllocationIndex(r->pSubResources[sub]);
    const uint32_t count = r->AllocationCount == 0 ? 1u : r->AllocationCount;
    return index < count ? &r->pAllocations[index] : nullptr;
}
