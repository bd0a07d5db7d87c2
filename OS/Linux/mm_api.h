// The memory manager: creation, CPU locks and frees of GPU allocations
// through the allocation escapes, with one tracking record per kernel
// allocation. Frees of allocations that the pending command buffer still
// refers to are deferred to the next command flush.
//
// Every function takes the service record (__ServiceRec) as an untyped
// handle first and an argument record second; results are 32-bit codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osdef.h"
#include "utl_linklist.h"

struct __SvcResource;

// Allocations of one create or free request (the kernel entry array and the
// deferred-free batches keep to it).
#define MM_MAX_ALLOCATIONS_PER_REQUEST 51u

// Cache slots of the per-allocation list-index cache.
#define MM_CACHE_SLOTS 4u
#define MM_INDEX_NONE 0xFFFFFFFFu

// Use of an allocation in the pending command buffer.
#define MM_USE_NONE  0u
#define MM_USE_READ  1u
#define MM_USE_WRITE 3u

// Description fields the memory manager reads (byte offsets).
#define MM_DESC_GPU_ADDRESS     0u    // 64 bits
#define MM_DESC_FLAGS           44u   // bit 0: count CPU locks
#define MM_DESC_BYTE63          63u   // bit 0 goes to the kernel entry
#define MM_DESC_BYTE69          69u   // bit 6: the allocation has a reserved address
#define MM_DESC_WORD120         120u  // goes to the kernel entry
#define MM_DESC_SYNC_OBJECT     168u
#define MM_DESC_SYNC_VALUE2     172u
#define MM_DESC_FLAG_COUNT_LOCKS 0x1u
#define MM_DESC_RESERVED_ADDRESS 0x40u

// Larger allocations get the pool manager's large-allocation treatment.
#define MM_POOL_LARGE_ALLOCATION 0x400000u

// The memory manager's tracking record of one kernel allocation (tag "DQ7I",
// zero-filled). Other layers hold it as an opaque pointer.
typedef struct __SvcAllocation {
    TIV2_LINKLIST_NODE Links;        // node in its resource's allocation list
    uint32_t ReservedAddressFlag;
    uint32_t Use3D;                  // non-zero once the 3D engine uses it (alignment gap)
    uint64_t ReservedGpuAddress;
    uint32_t hKernel;                // replaced when a lock answers another handle
    uint32_t Wait3DMark;             // 1 once a 3D wait was marked (alignment gap)
    struct __SvcResource* pResource; // owner, or null
    uint32_t CachedAllocIndex[MM_CACHE_SLOTS];  // allocation-list index, ~0 = not listed
    uint32_t UseState;               // MM_USE_*
    uint32_t DescFlags;              // description word at MM_DESC_FLAGS
    uint32_t PoolFlag;               // 1 when the allocation manager made it
    uint32_t PoolOffsetFlag;
    uint64_t PoolPhysAddress;
    uint32_t hKernelMode;            // the handle the kernel driver and X server know
    uint32_t BaseOffset;             // added to every patch offset (pools only)
    uint32_t* pCachedIndices;        // CachedAllocIndex unless the manager gives another array
    uint32_t CachedTrackingIndex[MM_CACHE_SLOTS];  // ~0 = not tracked
    int32_t SharedBufferFd;          // -1 for none
    uint32_t hSyncObject;
    uint32_t SyncValue2;
    uint64_t SyncFenceValue;         // advanced at access-finished points
} __SvcAllocation;
static_assert(sizeof(__SvcAllocation) == 144, "allocation tracking record");
static_assert(offsetof(__SvcAllocation, Use3D) == 20, "tracking record layout");
static_assert(offsetof(__SvcAllocation, ReservedGpuAddress) == 24, "tracking record layout");
static_assert(offsetof(__SvcAllocation, hKernel) == 32, "tracking record layout");
static_assert(offsetof(__SvcAllocation, Wait3DMark) == 36, "tracking record layout");
static_assert(offsetof(__SvcAllocation, pResource) == 40, "tracking record layout");
static_assert(offsetof(__SvcAllocation, CachedAllocIndex) == 48, "tracking record layout");
static_assert(offsetof(__SvcAllocation, hKernelMode) == 88, "tracking record layout");
static_assert(offsetof(__SvcAllocation, SharedBufferFd) == 120, "tracking record layout");
static_assert(offsetof(__SvcAllocation, SyncFenceValue) == 136, "tracking record layout");

// Owner record that the creator of a resource provides; the memory manager
// fills part of it and may move its contents to a record of its own.
typedef struct __SvcResource {
    TIV2_LINKLIST_NODE Links;        // node while it waits in a deferred list
    void* hService;
    uint32_t hKernel;                // the resource's kernel handle, 0 for none
    TIV2_LINKLIST_NODE Allocations;  // ring of its __SvcAllocation records
} __SvcResource;

// One allocation of a create request (40 bytes).
typedef struct _MMARG_ALLOC_ENTRY {
    // In: 0 to create, or (low 32 bits) the kernel handle of an allocation
    // made elsewhere. Out: the __SvcAllocation pointer.
    uint64_t hAllocation;
    uint64_t Value;                  // handed to the kernel driver
    uint64_t Reserved;               // not read
    const void* pDescription;        // the allocation description
    uint32_t DescriptionSize;
} MMARG_ALLOC_ENTRY;
static_assert(sizeof(MMARG_ALLOC_ENTRY) == 40, "allocation request entry");

typedef struct _MMARG_ALLOC {
    __SvcResource* pResource;        // optional owner
    void* pPrivateData;              // handed to the kernel driver unchanged
    uint32_t PrivateDataSize;
    uint32_t NumAllocations;         // 1 to 51
    MMARG_ALLOC_ENTRY* pAllocations;
    uint32_t PoolHintFlags;          // read only by the allocation manager
    uint32_t PoolDecision;
} MMARG_ALLOC;

typedef struct _MMARG_FREE {
    __SvcResource* pResource;        // given: its whole allocation list is freed
    uint32_t NumAllocations;         // otherwise: up to 51 ...
    __SvcAllocation** ppAllocations; // ... of these (null entries skipped)
} MMARG_FREE;

#define MM_LOCK_FLAG_MOVED_RETRY 0x80u  // answer Moved, retry once after a flush

typedef struct _MMARG_LOCK {
    uint64_t Reserved;
    __SvcAllocation* pAllocation;
    uint32_t Value0;                 // handed to the lock escape (in+16)
    uint32_t Value1;                 // (in+20)
    uint64_t Value64;                // (in+32)
    void* pCpuAddress;               // out
    uint32_t Flags;                  // MM_LOCK_FLAG_*
    uint32_t Moved;                  // out: 1 when the kernel handle changed
} MMARG_LOCK;

typedef struct _MMARG_UNLOCK {
    uint32_t NumAllocations;
    __SvcAllocation** ppAllocations;
} MMARG_UNLOCK;

extern "C" {

// 0; 0x80000002 when a tracking record cannot be made or the kernel driver
// refuses the creation; 0x80000008 for a malformed request (more than 51
// allocations, no entries, a missing description).
QVRESULT mmAlloc(void* hService, MMARG_ALLOC* pArg);
// 0, 0x80000002, or the destroy result (0x80000008 on a refused escape).
QVRESULT mmFree(void* hService, MMARG_FREE* pArg);
// 0 or a negative code; the CPU address is null on failure.
QVRESULT mmLock(void* hService, MMARG_LOCK* pArg);
// 0 or 0x80000008.
QVRESULT mmUnlock(void* hService, MMARG_UNLOCK* pArg);

uint32_t mmGetKMHandle(const __SvcAllocation* allocation);
uint64_t mmGetReservedPhyAddr(const __SvcAllocation* allocation);
uint64_t mmGetAllocationPhysicalAddress(const __SvcAllocation* allocation);
// The kernel's patch information of the allocation (private sub-code 44)
// and its base offset.
QVRESULT mmGetAllocationPatchInfo(void* hService, const __SvcAllocation* allocation,
                                  uint32_t* patchInfo, uint32_t* baseOffset);

// Fence callbacks of the service record (nothing installs them in this build).
QVRESULT mmSendFence(void* hService, uint64_t fence, uint32_t** ppCursor, uint32_t fenceSlot,
                     uint32_t argument);
uint64_t mmGetCurrentFence(void* hService, uint32_t fenceSlot);
void* mmGetActiveDevice(void* hService);
// Records a flush fence for a pool allocation in the allocation manager.
QVRESULT mmSaveFenceID(void* hService, const __SvcAllocation* allocation, uint64_t fence,
                       uint32_t fenceSlot, uint32_t value);

// The allocation manager route (nothing creates the manager in this build).
uint32_t mmCreateAllocationManager(void* hService);
void mmDestroyAllocationManager(void* hService);

// Entries that do nothing in this build.
void mmInitalize(void* hService);
void mmDestroy(void* hService);
void mmInitalizeDc(void* hService);
void mmDestroyDc(void* hService);
void mmUpdateEvent(void* hService);
void mmRemoveEvent(void* hService);
QVRESULT mmMap(void* hService, void* pArg);
QVRESULT mmUnMap(void* hService, void* pArg);
QVRESULT mmSync(void* hService, void* pArg);
QVRESULT mmRegisterEvent(void* hService, void* pArg);
QVRESULT svcAllocPrimary(void* hService, MMARG_ALLOC* pArg);

// Kernel callbacks of the allocation manager; they do nothing in this build.
QVRESULT amiKMCreateAllocationDesc(void* context, uint32_t poolType, uint32_t poolSize,
                                   void* desc);
QVRESULT amiKMCreateAllocation(void* context, const void* desc, uint32_t* kernelHandle);
QVRESULT amiKMDestroyAllocation(void* context, uint32_t kernelHandle);
struct _AM_LOCK_ARG;
QVRESULT amiKMLockAllocation(void* context, struct _AM_LOCK_ARG* lock);
QVRESULT amiKMUnLockAllocation(void* context, uint32_t kernelHandle);

// The allocation escapes (6 to 9). __svcCreateAllocation's resource handle
// is 0 when it fails.
QVRESULT __svcCreateAllocation(void* hService, MMARG_ALLOC* pArg, uint32_t* hResource);
QVRESULT __svcDestroyAllocation(void* hService, uint32_t hResource, const uint32_t* handles,
                                uint32_t count);
// The lock escape's status; *handle and *cpuAddress get the answer.
QVRESULT __svcLockAllocation(void* hService, MMARG_LOCK* pArg, uint32_t* handle,
                             void** cpuAddress);
QVRESULT __svcUnlockAllocation(void* hService, MMARG_UNLOCK* pArg);

}  // extern "C"
