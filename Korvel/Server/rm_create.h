// Resource creation and destruction: the private block of a resource is
// sized by rmCalcPrivateResourceSize_krv, allocated by the creator (tag
// "DQ70"), filled with the description at its head and handed to
// rmCreateResource_krv, which lays every dependent record out inside the
// block and allocates the GPU memory. rmDestroyResource_krv releases what
// the resource manager obtained; the creator frees the block.
#pragma once

#include <cstdint>

#include "mm_adapter.h"
#include "rm_layout.h"
#include "rm_resource.h"
#include "rm_rtprog.h"

struct TIV2Server_krv;

// One pre-allocated sub-resource (eight 32-bit words), in sub-resource order.
struct RM_PREALLOC_SUBRES_KRV {
    uint32_t Width;
    uint32_t Height;
    uint32_t Depth;
    uint32_t Reserved;
    uint64_t Address;       // first slice of the sub-resource
    uint32_t Pitch;         // bytes
    uint32_t SlicePitch;    // bytes
};
static_assert(sizeof(RM_PREALLOC_SUBRES_KRV) == 32, "pre-allocated sub-resource description");

// One existing kernel allocation of an opened resource. The information
// block's first word is the GPU address, its alignment is at byte 24 and its
// size at byte 28 (the layout of an allocation description).
struct RM_EXISTING_ALLOC_KRV {
    uint32_t hKernel;
    const void* pInfo;
};

// Shadow layout options.
#define RM_SHADOW_KEEP_PITCH     0x1u   // keep the master's pitch
#define RM_SHADOW_ROWSIZE_PITCH  0x4u   // the unpadded row size is the pitch

struct RMARG_CREATERESOURCE_KRV {
    RM_RESOURCE_KRV* pResource;         // the caller's block, description filled
    union {
        RM_RESOURCE_KRV* pMaster;                      // shadow creation
        const RM_PREALLOC_SUBRES_KRV* pPreAllocated;   // pool 1: one per sub-resource
        uint32_t ExistingCount;                        // opened resource (bit 4 or 81)
    };
    union {
        const RM_EXISTING_ALLOC_KRV* pExisting;        // opened resource: ExistingCount entries
        uint32_t SubResource;                          // rmGetShadowResource_krv: copied
    };
    uint32_t TilingRequest;             // rmGetShadowResource_krv
    uint32_t ShadowOptions;             // RM_SHADOW_*
    uint32_t RangeUserCount;            // 0 means 1
};



// The lock and unlock requests (the lock path's records).
struct RMARG_LOCK_KRV {
    RM_RESOURCE_KRV* pResource;
    uint32_t SubResource;
    uint8_t Flags[4];
    void* pBox;
    void** ppAddress;
    uint32_t* pPitch;
    uint32_t* pSlicePitch;
};
struct RMARG_UNLOCK_KRV {
    RM_RESOURCE_KRV* pResource;
    uint32_t SubResource;
    uint32_t Flags;
};

// Flush/invalidate modes.
#define RM_FLUSH_FOR_READ   0x40000000u
#define RM_FLUSH_FOR_WRITE  0xC0000000u

// The layout environment of a server: hardware information, client type,
// application id and options.
void rmiFillLayoutEnv_krv(const TIV2Server_krv* server, RM_LAYOUT_ENV_KRV* env);

// Byte size of the private block for the description; 0 when it cannot be
// laid out.
uint32_t rmCalcPrivateResourceSize_krv(TIV2Server_krv* server, const RMARG_CALC_KRV* calc);

// The allocation private data of a resource: the 64-bit tag 0xBABECAFE, and
// for a shareable resource (bit 106) the description block after it with
// its owner pointer zeroed. Returns the byte count (8 or 160), 0 when the
// buffer is too small.
uint32_t rmiBuildAllocPrivateData_krv(const RM_RESOURCE_KRV* resource, uint8_t* buffer,
                                      uint32_t bufferSize);
#define RM_PRIVATE_DATA_MAX (8u + RM_DESCRIPTION_BLOCK_SIZE)

// Most allocation descriptions one creation requests.
#define RM_CREATE_MAX_DESCRIPTIONS RM_MAX_CREATE_DESCRIPTIONS

// Creation steps (in calling order), for the resource manager's own use.
QVRESULT rmiSetupResourceStructure_krv(TIV2Server_krv* server, const RM_LAYOUT_ENV_KRV* env,
                                       RM_RESOURCE_KRV* resource);
QVRESULT rmiCreatePreAllocatedResource_krv(TIV2Server_krv* server, const RM_LAYOUT_ENV_KRV* env,
                                           RM_RESOURCE_KRV* resource,
                                           const RM_PREALLOC_SUBRES_KRV* subResources);
QVRESULT rmiCreateShadowResourceByCopyLayout_krv(TIV2Server_krv* server,
                                                 const RM_LAYOUT_ENV_KRV* env,
                                                 RMARG_CREATERESOURCE_KRV* arg);
QVRESULT rmiCreateResource_krv(TIV2Server_krv* server, const RM_LAYOUT_ENV_KRV* env,
                               RMARG_CREATERESOURCE_KRV* arg);
QVRESULT rmiCreateResourceInternal_krv(TIV2Server_krv* server, const RM_LAYOUT_ENV_KRV* env,
                                       RM_RESOURCE_KRV* resource, MM_ALLOCATION_DESC_KRV* desc);
QVRESULT rmiCreateFlagBuf_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                              MM_ALLOCATION_DESC_KRV* desc);
QVRESULT rmiSetFlagBufInfo_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);
uint32_t rmiSetFlagBufWeight_krv(const RM_RESOURCE_KRV* resource);
// Frees the range tables of a flag-buffer state (nulls them).
void rmiFreeFlagTables_krv(RM_FLAGBUF_STATE_KRV* state);
// The description of a depth resource's hierarchical-depth companion: the
// depth's description (owner included), master the depth, format 119,
// the auxiliary-depth bit set, depth, padding and separate-stencil bits clear.
void rmiDescribeZl1Companion_krv(RM_RESOURCE_KRV* hiz, RM_RESOURCE_KRV* depth);
// One allocation request for `count` descriptions made for the resource
// (its owner and private data, as creation asks), each answer filling its
// record. 0 or the memory manager's negative result (no record filled).
QVRESULT rmiAllocateDescriptions_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                                     MM_ALLOCATION_DESC_KRV* desc, MM_ALLOCATION_KRV* const* records,
                                     uint32_t count);

extern "C" {

// Builds the resource in the caller's block. 0; 0x80000002 out of memory or a
// block-size mismatch; 0x80000008 for a malformed request (no block, an
// unknown format, more than 51 allocations, a shadow request without
// master); or the failing allocation's result. After a failure the caller
// destroys the resource with rmDestroyResource_krv and frees its block.
QVRESULT rmCreateResource_krv(TIV2Server_krv* server, RMARG_CREATERESOURCE_KRV* arg);

// Releases what the resource manager obtained for the resource; the result
// of the last release (0 when nothing needed releasing). The block stays.
QVRESULT rmDestroyResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);

// The shadow of arg->pMaster for arg->TilingRequest (created on first use,
// its block from the OS heap, owner as given); with copy set, sub-resource
// arg->SubResource of the master is copied into it. arg->pResource gets the
// shadow.
QVRESULT rmGetShadowResource_krv(TIV2Server_krv* server, RMARG_CREATERESOURCE_KRV* arg, int copy,
                                 void* owner);

// Re-decides the layout of an NV12 or P010 surface from its usage.
QVRESULT rmUpdateResourceUsage(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);

// Zero-fills one sub-resource of a buffer with allocation usage 3.
QVRESULT rmInitResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                            uint32_t subResource);

// 1 when any allocation of the resource is referenced by unsubmitted commands.
uint32_t rmIsResourceInUse_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);

// Locks (rm_lock.cpp).
QVRESULT rmLock_krv(TIV2Server_krv* server, RMARG_LOCK_KRV* lock);
QVRESULT rmUnlock_krv(TIV2Server_krv* server, RMARG_UNLOCK_KRV* unlock);
QVRESULT rmiLockUsingTempResource_krv(TIV2Server_krv* server, RMARG_LOCK_KRV* lock);

}  // extern "C"
