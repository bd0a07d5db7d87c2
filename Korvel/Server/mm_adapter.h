// The server's layer over the memory manager: turns an allocation request
// into the 192-byte allocation description the kernel driver receives
// (type, alignment, priority, pool and segments), creates the allocation
// and fills the server-level record MM_ALLOCATION_KRV; maps, unmaps and
// frees allocations; registers the fence callbacks.
#pragma once

#include <cstdint>

#include "mm_allocation.h"
#include "mm_slotbase.h"
#include "osdef.h"

struct TIV2Server_krv;
struct RM_RESOURCE_KRV;
struct _MMARG_LOCK;
struct _MMARG_UNLOCK;

// Requested pools.
#define MM_POOL_SYSTEM     1u
#define MM_POOL_LOCAL      2u
#define MM_POOL_NONLOCAL   4u
#define MM_POOL_VIDEO_ANY  6u

// Request flags.
#define MM_REQUEST_FLAG_SEGMENT  0x1u   // copied into the segment flag bits
#define MM_REQUEST_FLAG_DECIDED  0x8u   // forces the pool-decision flag to 1

#define MM_USAGE_MAX 83u

// What a caller asks for.
typedef struct MMARG_ALLOC_KRV {
    uint32_t Size;              // bytes requested
    uint32_t RequestFlags;      // MM_REQUEST_FLAG_*
    uint32_t RequestedPool;     // MM_POOL_*
    uint32_t AllocationUsage;   // 0: from the owning resource; 1-83 explicit
    RM_RESOURCE_KRV* pResource; // optional owning resource
    MM_ALLOCATION_KRV* pTarget; // the record to fill (for mmCreateAllocationDesc_krv:
                                // the 192-byte description buffer, see below)
} MMARG_ALLOC_KRV;

// The allocation description (192 bytes, little-endian).
#define MM_DESC_BYTES 192u
typedef struct MM_ALLOCATION_DESC_KRV {
    uint8_t Bytes[MM_DESC_BYTES];
} MM_ALLOCATION_DESC_KRV;

// Byte offsets of the description fields.
#define MM_DESC_OFF_ALIGNMENT   24u
#define MM_DESC_OFF_SIZE        28u
#define MM_DESC_OFF_SEGFLAG0    36u
#define MM_DESC_OFF_SEGFLAG1    37u
#define MM_DESC_OFF_SEGFLAG2    38u
#define MM_DESC_OFF_SEGMENTS    40u
#define MM_DESC_OFF_SEGSET      44u
#define MM_DESC_OFF_SEGSET2     48u
#define MM_DESC_OFF_WORD52      52u
#define MM_DESC_OFF_WORD56      56u
#define MM_DESC_OFF_FLAGS       60u
#define MM_DESC_OFF_FLAGS61     61u
#define MM_DESC_OFF_FLAGS62     62u
#define MM_DESC_OFF_FLAGS63     63u
#define MM_DESC_OFF_FLAGS64     64u
#define MM_DESC_OFF_FLAGS68     68u
#define MM_DESC_OFF_FLAGS69     69u
#define MM_DESC_OFF_FORMAT      72u
#define MM_DESC_OFF_WIDTH       84u
#define MM_DESC_OFF_HEIGHT      88u
#define MM_DESC_OFF_SUBRES      92u
#define MM_DESC_OFF_BPE         104u
#define MM_DESC_OFF_PRIORITY    108u
#define MM_DESC_OFF_TYPE        112u
#define MM_DESC_OFF_RESDESC     116u
#define MM_DESC_RESDESC_BYTES   44u
#define MM_DESC_RESDESC_FROM    60u     // bytes 60-103 of the resource's description block
#define MM_DESC_OFF_FLAGBUFFER  176u

uint32_t mmDescU32(const MM_ALLOCATION_DESC_KRV* desc, uint32_t offset);

// Private data every allocation carries to the kernel driver.
#define MM_ALLOC_PRIVATE_VALUE 0xBABECAFEull

extern "C" {

// Fills the 192-byte description that request->pTarget points at (it is
// taken as an MM_ALLOCATION_DESC_KRV*, not as a record). A null server or
// request leaves it untouched.
void mmCreateAllocationDesc_krv(TIV2Server_krv* server, MMARG_ALLOC_KRV* request);

// Creates the allocation and fills the target record (without a target but
// with a resource: the resource's first allocation record). 0, the memory
// manager's negative result (the record stays unfilled), or 0x80000008 for
// a null argument, no command manager or no record to fill.
QVRESULT mmAlloc_krv(TIV2Server_krv* server, MMARG_ALLOC_KRV* request);

// mmLock / mmUnlock on the server's command manager; 0x80000008 without one.
QVRESULT mmLock_krv(TIV2Server_krv* server, struct _MMARG_LOCK* lock);
QVRESULT mmUnlock_krv(TIV2Server_krv* server, struct _MMARG_UNLOCK* unlock);

// Maps one record's allocation for the CPU: *cpu gets the address (null on
// failure). 0 or the lock result.
QVRESULT mmLockAllocation_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation,
                              uint32_t lockFlags, void** cpu);
// Unmaps one record's allocation; 0 or the unlock result.
QVRESULT mmUnlockAllocation_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation);

// 0 for a record without handle; otherwise the result of mmFree. The handle
// is 0 afterwards whatever the result (the memory manager may defer the
// kernel release past the next submission).
QVRESULT mmFree_krv(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocation);

// Maps and unmaps each record that has a handle (lock flags 16); stops at
// the first negative result. Nothing calls it.
QVRESULT mmSync_krv(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocations, uint32_t count);

// Registers the fence callbacks with the memory manager (nothing without a
// command manager).
void mmInit_krv(TIV2Server_krv* server);

// The decisions.
uint32_t mmGetAllocationType_krv(TIV2Server_krv* server, const MMARG_ALLOC_KRV* request);
uint32_t mmGetAllocationAlingment_krv(TIV2Server_krv* server, const MMARG_ALLOC_KRV* request,
                                      uint32_t type);
uint32_t mmGetAllocationPriority_krv(TIV2Server_krv* server, const MMARG_ALLOC_KRV* request,
                                     uint32_t type);
uint32_t mmGetAllocationPoolType_krv(TIV2Server_krv* server, const MMARG_ALLOC_KRV* request,
                                     uint32_t type);

// Fence callbacks over the event functions.
void* mmCreateFence_krv(TIV2Server_krv* server, uint32_t type);
QVRESULT mmSendFence_krv(TIV2Server_krv* server, void* event, uint64_t value,
                         uint32_t ignored, uint32_t argument, uint32_t** cursor);
uint32_t mmIsFenceBack_krv(TIV2Server_krv* server, void* event, uint64_t value);
uint64_t mmGetCurrentFence_krv(TIV2Server_krv* server, void* event);
QVRESULT mmDestroyFence_krv(TIV2Server_krv* server, void* event);

}  // extern "C"
