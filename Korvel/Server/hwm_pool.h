// Pools of small GPU allocations: items of a fixed size carved out of GPU
// blocks of a fixed size. An item is named by (block index, item index); its
// byte offset in the block is item index x item size. Blocks are never
// released before their pool.
#pragma once

#include <cstdint>

#include "mm_allocation.h"
#include "mm_slotbase.h"
#include "osdef.h"
#include "utl_arraylist.h"

struct TIV2Server_krv;

// One block: an element of the pool's block list.
typedef struct HWM_ALLOCPOOL_BLOCK_KRV {
    UTIL_ARRAY_LINK Link;
    void* pItemList;                // array list of bare link headers, one per item in use
    MM_ALLOCATION_KRV Allocation;   // the block's GPU memory
    void* pCpu;                     // CPU mapping of the block, null when unmapped
} HWM_ALLOCPOOL_BLOCK_KRV;

typedef struct HWM_ALLOCPOOL_KRV {
    uint64_t Reserved;              // 0
    void* pBlockList;               // array list of HWM_ALLOCPOOL_BLOCK_KRV
    uint32_t BlockSize;             // bytes
    uint32_t ItemsPerBlock;
    uint32_t ItemSize;              // BlockSize / ItemsPerBlock
    uint32_t CurrentBlock;          // UTL_INDEX_NONE when none
} HWM_ALLOCPOOL_KRV;

#define HWM_POOL_INITIAL_BLOCKS 16u
#define HWM_POOL_REQUEST_FLAGS  10u

extern "C" {

// New pool (tag "DQ7 "); null when out of memory or for 0 items per block.
HWM_ALLOCPOOL_KRV* hwmAllocPoolInit_krv(TIV2Server_krv* server, uint32_t blockSize,
                                        uint32_t itemsPerBlock);

// Hands out an item: the first block with room, walking from the current
// block in list order with wrap-around, else a new block (GPU memory of the
// class given, mapped at once unless VOGDW_DefaultPoolSettings is 1). 0;
// 0x80000002 when the new block's memory cannot be allocated or mapped (the
// block is then dropped again and no item is handed out); 0x80000008 for a
// null argument.
QVRESULT hwmAllocPoolNew_krv(TIV2Server_krv* server, HWM_ALLOCPOOL_KRV* pool, uint32_t* block,
                             uint32_t* item, MM_DRIVERID_KRV driverId);

// Frees the item slot (the block's memory stays); 0, or 0x80000008 for an
// item that is not handed out.
QVRESULT hwmAllocPoolDelete_krv(TIV2Server_krv* server, HWM_ALLOCPOOL_KRV* pool,
                                uint32_t block, uint32_t item);

// The block's allocation record and the item's byte offset; 0, or
// 0x80000008 for a bad block or item.
QVRESULT hwmAllocPoolGetAt_krv(TIV2Server_krv* server, HWM_ALLOCPOOL_KRV* pool, uint32_t block,
                               uint32_t item, MM_ALLOCATION_KRV** allocation,
                               uint32_t* byteOffset);

// CPU address of the item, mapping the block when needed; 0 or the lock
// result (then *cpu is null).
QVRESULT hwmAllocPoolGetData_krv(TIV2Server_krv* server, HWM_ALLOCPOOL_KRV* pool,
                                 uint32_t block, uint32_t item, void** cpu);

// With VOGDW_DefaultPoolSettings 1 and the block mapped: unmaps it and nulls
// *cpu; otherwise nothing. 0 or the unlock result.
QVRESULT hwmAllocPoolReleaseData_krv(TIV2Server_krv* server, HWM_ALLOCPOOL_KRV* pool,
                                     uint32_t block, uint32_t item, void** cpu);

// Unmaps and frees every block, then the pool. The last free or unlock
// result. A null pool is accepted.
QVRESULT hwmAllocPoolDestroy_krv(TIV2Server_krv* server, HWM_ALLOCPOOL_KRV* pool);

}  // extern "C"
