// Allocation manager: puts small GPU allocations into shared pools (one
// kernel allocation per pool, carved up through a fence heap), keeps
// per-resource lists of allocations and serves discard locks by renaming.
// Every kernel operation goes through callbacks that the creator supplies;
// the manager never talks to the kernel itself.
//
// Allocations and resources are named by 32-bit indices; 0 means none.
// Every operation answers a 32-bit result code unless noted.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "utl_fenceheap.h"
#include "utl_linklist.h"
#include "utl_memarray.h"

// Pool types: 0-7 sub-allocated, 8 the reserved range, 9 unmanaged.
enum AM_ALLOCATION_POOL_TYPE {
    AM_POOL_TYPE_RESERVED = 8,
    AM_POOL_TYPE_UNMANAGED = 9,
};
#define AM_POOL_RING_COUNT 9u   // rings of types 0-8

#define AM_KM_DESC_SIZE        192u      // kernel allocation description
#define AM_POOL_GRANULE        4096u
#define AM_POOL_MIN_SIZE       0x4000u   // 16 KiB
#define AM_POOL_MAX_SIZE       0x400000u // 4 MiB
#define AM_LIST_CAPACITY       512u
#define AM_RESOURCE_LIST_CAPACITY 8u
#define AM_INDEX_CACHE_WORDS   16u
#define AM_WAIT_LIMIT          300000u   // busy-wait counter limit (about 30 s)

// Description fields the manager reads (byte offsets).
#define AM_DESC_ALIGNMENT      24u
#define AM_DESC_SIZE           28u
#define AM_DESC_SEGMENT_KIND   44u
#define AM_DESC_RENAME_LIMIT   56u
#define AM_DESC_FLAGS60        60u   // bit 0, bit 2
#define AM_DESC_FLAGS62        62u   // bit 1
#define AM_DESC_FLAGS69        69u   // bit 2
#define AM_DESC_PRIORITY       108u
#define AM_PRIORITY_HIGH       0xA0000000u

// AM_ALLOC_ARG request flags.
#define AM_ALLOC_UNMANAGED     0x1u
#define AM_ALLOC_RESERVED      0x2u

// Lock flags.
#define AM_LOCK_DONOTWAIT      0x4u
#define AM_LOCK_EVENBUSY       0x8u    // with DONOTWAIT: lock even while busy
#define AM_LOCK_DISCARD        0x80u
#define AM_LOCK_REUSE          0x100u  // with DISCARD: reuse when idle, free older copies
#define AM_LOCK_POOL_FLAGS     0xCu    // how pools are locked

typedef struct _AM_LOCK_ARG {
    uint32_t hAllocation;   // manager: the index (replaced when renamed); callback: the kernel handle
    uint32_t KernelHandle;  // out
    uint32_t Offset;        // out
    uint32_t* pIndexCache;  // out, null when unmanaged
    uint32_t LockFlags;     // in
    uint64_t CpuAddress;    // out
    uint32_t Reserved;      // out: 1 when the allocation lies in the reserved pool
} AM_LOCK_ARG;

typedef struct _AM_MAP_ARG {
    uint32_t hAllocation;   // manager: the index; callback: the kernel handle
    uint32_t MappedValue;   // out
    uint64_t MappedAddress; // out
} AM_MAP_ARG;

typedef struct _AM_ALLOCATION_INFO {
    uint32_t KernelHandle;
    uint32_t Offset;
    uint32_t* pIndexCache;
} AM_ALLOCATION_INFO;

typedef struct _AM_ALLOC_ARG {
    const void* pDesc;        // in: AM_KM_DESC_SIZE bytes
    uint32_t AllocationIndex; // out
    uint32_t KernelHandle;    // out
    uint32_t Offset;          // out
    uint32_t PoolSize;        // out, pool types 0-7
    uint32_t* pIndexCache;    // out, null when unmanaged
    uint64_t ReservedPhysBase;// out, reserved pool only
    uint32_t Flags;           // in: AM_ALLOC_*
} AM_ALLOC_ARG;

// Callbacks (context is the caller's device or service record).
typedef QVRESULT (*AM_PFN_CREATEDESC)(void* context, uint32_t poolType, uint32_t poolSize,
                                      void* desc);
typedef QVRESULT (*AM_PFN_CREATE)(void* context, const void* desc, uint32_t* kernelHandle);
typedef QVRESULT (*AM_PFN_DESTROY)(void* context, uint32_t kernelHandle);
typedef QVRESULT (*AM_PFN_LOCK)(void* context, AM_LOCK_ARG* lock);
typedef QVRESULT (*AM_PFN_UNLOCK)(void* context, uint32_t kernelHandle);
typedef QVRESULT (*AM_PFN_MAP)(void* context, AM_MAP_ARG* map);
// which: the kernel handle's own unmap passes 0; pool destruction passes 0
// for a type-5 pool and 1 for a type-6 pool.
typedef QVRESULT (*AM_PFN_UNMAP)(void* context, uint32_t kernelHandle, uint32_t which);
typedef QVRESULT (*AM_PFN_SYNC)(void* context, uint32_t kernelHandle);

typedef struct _AM_CREATE_ARG {
    uintptr_t FenceMode;                 // handed to every fence heap
    AM_PFN_CREATEDESC pfnCreateDesc;     // required
    AM_PFN_CREATE pfnCreate;             // required
    AM_PFN_DESTROY pfnDestroy;           // required
    AM_PFN_LOCK pfnLock;                 // required
    AM_PFN_UNLOCK pfnUnlock;             // required
    AM_PFN_MAP pfnMap;                   // optional: without it types 5 and 6 are unmanaged
    AM_PFN_UNMAP pfnUnmap;               // required with pfnMap
    AM_PFN_SYNC pfnSync;                 // optional
    UTIL_FENCEHEAP_GETFENCE pfnGetFence; // required
    UTIL_FENCEHEAP_GETCONTEXTS pfnGetContexts;  // required in fence mode null
    uint64_t ReservedBase;               // CPU address of the reserved range
    uint32_t ReservedSize;               // 0 for none
    uint64_t ReservedPhysBase;
} AM_CREATE_ARG;

typedef struct _AM_ALLOCATION_POOL {
    TIV2_LINKLIST_NODE link;  // ring of the pools of one type
    UTIL_FENCE_HEAP* fenceHeap;
    uint32_t type;
    uint32_t size;            // 0 for ring heads and the reserved pool
    uint32_t kernelHandle;    // 0 for none
    uint32_t lockCount;
    uint64_t cpuAddress;
    uint32_t mapCount;
    uint32_t mappedValue;
    uint64_t mappedAddress;
    uint32_t indexCache[AM_INDEX_CACHE_WORDS];
} AM_ALLOCATION_POOL;

typedef struct _AM_DESC_COPY {
    uint32_t renameCount;
    uint8_t desc[AM_KM_DESC_SIZE];
} AM_DESC_COPY;

// Payload of an allocation-list element.
typedef struct _AM_ALLOCATION_NODE {
    uint32_t type;
    uint32_t kernelHandle;
    uint32_t offset;
    uint32_t lockCount;
    uint64_t cpuAddress;
    UTIL_FENCE_HEAP_NODE* heapNode;
    AM_ALLOCATION_POOL* pool;
    uint32_t mapCount;
    uint32_t size;
    uint32_t alignment;
    uint32_t resource;      // 0 none
    uint32_t resourceSlot;  // element in the resource's list
    AM_DESC_COPY* desc;
    uint32_t olderCopy;     // next older copy of the rename chain, 0 none
    uint32_t live;          // 1 while the element is in use
} AM_ALLOCATION_NODE;

typedef struct _AM_MANAGER {
    uintptr_t fenceMode;
    void* allocationList;   // array list of AM_ALLOCATION_NODE
    void* resourceList;     // array list of allocation lists
    UTIL_MEMORY_ARRAY* descArray;
    AM_ALLOCATION_POOL* rings[AM_POOL_RING_COUNT];
    uint32_t highWater[AM_POOL_RING_COUNT];
    void* criticalSection;
    AM_CREATE_ARG callbacks;
    uint32_t opCounter;
} AM_MANAGER;

extern "C" {

QVRESULT amCreateAllocationManager(void* context, const AM_CREATE_ARG* create, void** manager);
QVRESULT amDestroyAllocationManager(void* context, void* manager);

QVRESULT amCreateAllocation(void* context, void* manager, AM_ALLOC_ARG* arg);
QVRESULT amDestroyAllocation(void* context, void* manager, uint32_t index);
QVRESULT amLockAllocation(void* context, void* manager, AM_LOCK_ARG* arg);
QVRESULT amUnlockAllocation(void* context, void* manager, uint32_t index);
QVRESULT amMapAllocation(void* context, void* manager, AM_MAP_ARG* arg);
QVRESULT amUnMapAllocation(void* context, void* manager, uint32_t index);
QVRESULT amSyncAllocation(void* context, void* manager, uint32_t index);
QVRESULT amPackAllocation(void* context, void* manager);
QVRESULT amSaveFenceID(void* context, void* manager, uint32_t index, uint64_t fence,
                       uint32_t contextIndex);
QVRESULT amSaveFenceIDGDI(void* context, void* manager, uint32_t index, uint64_t fence);

QVRESULT amCreateResource(void* context, void* manager, uint32_t* resource);
QVRESULT amAddAllocationToResource(void* context, void* manager, uint32_t resource,
                                   uint32_t allocation);
QVRESULT amRemoveAllocationFromResource(void* context, void* manager, uint32_t resource,
                                        uint32_t allocation);
QVRESULT amGetAllocationListInResource(void* context, void* manager, uint32_t resource,
                                       uint32_t* count, uint32_t* allocations);
QVRESULT amGetResourceForAllocation(void* context, void* manager, uint32_t allocation,
                                    uint32_t* resource);
QVRESULT amDestroyResource(void* context, void* manager, uint32_t resource);

QVRESULT amGetAllocationInfo(void* manager, uint32_t index, AM_ALLOCATION_INFO* info);
uint32_t amGetAllocationSize(void* manager, uint32_t index);       // 0 for a bad index
uint32_t amIsAllocationUnManaged(void* manager, uint32_t index);   // 1 for type 9

// Pool type an allocation of this description gets (before the fallbacks).
uint32_t amiGetAllocationPoolIndex(const AM_MANAGER* manager, const void* desc,
                                   uint32_t requestFlags);

}  // extern "C"
