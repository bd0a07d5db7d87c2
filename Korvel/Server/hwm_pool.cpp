// Pools of small GPU allocations.
#include "hwm_pool.h"

#include "mm_adapter.h"
#include "os_mem.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

// Membership test by walking the list from its head, so the cost grows with the list. A null list,
// an empty list (head is UTL_INDEX_NONE) and the index UTL_INDEX_NONE all give false.
bool IsUsed(void* list, uint32_t index)
{
    if (!list || index == UTL_INDEX_NONE)
        return false;
    for (uint32_t i = utlArrayListGetHead(list); i != UTL_INDEX_NONE;) {
        if (i == index)
            return true;
        // The walk stops either at UTL_INDEX_NONE or when the next entry is the head again, so it
        // terminates whether the tail ends the list or wraps around.
        uint32_t next = utlArrayListGetNext(list, i);
        if (next == utlArrayListGetHead(list))
            break;
        i = next;
    }
    return false;
}

// The index is looked up in the list before utlArrayListGetAt is called, so a block index that was
// not handed out gives null instead of a pointer into an unused entry.
HWM_ALLOCPOOL_BLOCK_KRV* BlockAt(HWM_ALLOCPOOL_KRV* pool, uint32_t block)
{
    if (!pool || !IsUsed(pool->pBlockList, block))
        return nullptr;
    return static_cast<HWM_ALLOCPOOL_BLOCK_KRV*>(utlArrayListGetAt(pool->pBlockList, block));
}

// A value of 1 means blocks are mapped on demand and unmapped on release; with other values,
// including the 0 returned for a null server, a mapping stays until the pool is destroyed.
uint32_t PoolSetting(const TIV2Server_krv* server)
{
    return server ? server->RegOptions.VOGDW_DefaultPoolSettings : 0;
}

// Next block in list order, wrapping from the tail to the head.
uint32_t NextBlock(void* list, uint32_t index)
{
    uint32_t next = utlArrayListGetNext(list, index);
    return next == UTL_INDEX_NONE ? utlArrayListGetHead(list) : next;
}

// Takes one item of a block with room; UTL_INDEX_NONE when it is full.
uint32_t TakeItem(HWM_ALLOCPOOL_BLOCK_KRV* b, uint32_t itemsPerBlock)
{
    // The count test is what caps a block at itemsPerBlock; with a cap of 4 and 4 items linked,
    // the block is reported full.
    if (utlArrayListGetCount(b->pItemList) >= itemsPerBlock)
        return UTL_INDEX_NONE;
    uint32_t item = utlArrayListNew(b->pItemList);
    if (item == UTL_INDEX_NONE)
        return UTL_INDEX_NONE;
    utlArrayListAdd(b->pItemList, item, 1);
    return item;
}

// Drops a block entry whose memory could not be set up.
void DropBlock(TIV2Server_krv* server, HWM_ALLOCPOOL_KRV* pool, uint32_t index)
{
    // b points into the block list's own storage, so the memory and the item list are given up
    // first and the entry is deleted last.
    auto* b = static_cast<HWM_ALLOCPOOL_BLOCK_KRV*>(utlArrayListGetAt(pool->pBlockList, index));
    if (b->Allocation.hAllocation)
        mmFree_krv(server, &b->Allocation);
    if (b->pItemList)
        utlArrayListDestroy(b->pItemList);
    b->pItemList = nullptr;
    utlArrayListDelete(pool->pBlockList, index);
}

}  // namespace

extern "C" {

HWM_ALLOCPOOL_KRV* hwmAllocPoolInit_krv(TIV2Server_krv* /*server*/, uint32_t blockSize,
                                        uint32_t itemsPerBlock)
{
    // Zero is refused here because the item size below divides by it.
    if (itemsPerBlock == 0)
        return nullptr;
    void* mem = nullptr;
    if (osAllocMem(sizeof(HWM_ALLOCPOOL_KRV), TAG_DQ7, &mem) != OS_MEM_OK)
        return nullptr;
    auto* pool = static_cast<HWM_ALLOCPOOL_KRV*>(mem);
    pool->BlockSize = blockSize;
    pool->ItemsPerBlock = itemsPerBlock;
    // Integer division leaves any remainder unused at the end of a block: 4096 bytes with 3 items
    // gives 1365 bytes each and 1 byte over.
    pool->ItemSize = blockSize / itemsPerBlock;
    pool->CurrentBlock = UTL_INDEX_NONE;
    pool->pBlockList = utlArrayListCreate(sizeof(HWM_ALLOCPOOL_BLOCK_KRV), HWM_POOL_INITIAL_BLOCKS);
    if (!pool->pBlockList) {
        osFreeMem(pool);
        return nullptr;
    }
    return pool;
}

QVRESULT hwmAllocPoolNew_krv(TIV2Server_krv* server, HWM_ALLOCPOOL_KRV* pool, uint32_t* block,
                             uint32_t* item, MM_DRIVERID_KRV driverId)
{
    if (!server || !pool || !block || !item)
        return QV_E_INVALIDARG;
    void* list = pool->pBlockList;

    // A block with room, from the current block (or the head) onward.
    uint32_t head = utlArrayListGetHead(list);
    if (head != UTL_INDEX_NONE) {
        // Searching resumes where the last item was found, which avoids rescanning full blocks at
        // the front. With blocks 0, 1, 2 and current block 1 the order is 1, 2, 0. With no current
        // block the walk starts at the head.
        uint32_t start = IsUsed(list, pool->CurrentBlock) ? pool->CurrentBlock : head;
        uint32_t i = start;
        do {
            auto* b = static_cast<HWM_ALLOCPOOL_BLOCK_KRV*>(utlArrayListGetAt(list, i));
            uint32_t it = TakeItem(b, pool->ItemsPerBlock);
            if (it != UTL_INDEX_NONE) {
                // Remembering the block makes the next call try it first.
                pool->CurrentBlock = i;
                *block = i;
                *item = it;
                return QV_OK;
            }
            i = NextBlock(list, i);
        } while (i != start);
    }

    // Every block is full: a new one.
    uint32_t index = utlArrayListNew(list);
    if (index == UTL_INDEX_NONE)
        return QV_E_OUTOFMEMORY;
    utlArrayListAdd(list, index, 1);
    auto* b = static_cast<HWM_ALLOCPOOL_BLOCK_KRV*>(utlArrayListGetAt(list, index));
    b->pItemList = utlArrayListCreate(sizeof(UTIL_ARRAY_LINK), pool->ItemsPerBlock);
    if (!b->pItemList) {
        DropBlock(server, pool, index);
        return QV_E_OUTOFMEMORY;
    }
    MMARG_ALLOC_KRV req{};
    req.Size = pool->BlockSize;
    req.RequestFlags = HWM_POOL_REQUEST_FLAGS;
    req.RequestedPool = MM_POOL_NONLOCAL;
    req.AllocationUsage = driverId;
    // The allocation record lives inside the block entry; hwmAllocPoolGetAt_krv later hands out
    // the address of this same record.
    req.pTarget = &b->Allocation;
    QVRESULT res = mmAlloc_krv(server, &req);
    if (res < 0) {
        OS_PRINT(1, "hwmAllocPoolNew_krv: block allocation failed (0x%x)\n", (unsigned)res);
        DropBlock(server, pool, index);
        return QV_E_OUTOFMEMORY;
    }
    // Outside on-demand mode the block is mapped once here, and hwmAllocPoolGetData_krv then just
    // reuses pCpu.
    if (PoolSetting(server) != 1) {
        void* cpu = nullptr;
        res = mmLockAllocation_krv(server, &b->Allocation, 0, &cpu);
        if (res < 0 || !cpu) {
            OS_PRINT(1, "hwmAllocPoolNew_krv: block map failed (0x%x)\n", (unsigned)res);
            DropBlock(server, pool, index);
            return QV_E_OUTOFMEMORY;
        }
        b->pCpu = cpu;
    }
    uint32_t it = TakeItem(b, pool->ItemsPerBlock);
    if (it == UTL_INDEX_NONE) {
        // Only a pool whose block holds no item at all gets here.
        DropBlock(server, pool, index);
        return QV_E_OUTOFMEMORY;
    }
    // The new block becomes current only after memory, mapping and first item have all succeeded.
    pool->CurrentBlock = index;
    *block = index;
    *item = it;
    // This is the status of the last allocation or lock call, which can be a non-negative code
    // other than 0, so success is tested as r >= 0.
    return res;
}

QVRESULT hwmAllocPoolDelete_krv(TIV2Server_krv* /*server*/, HWM_ALLOCPOOL_KRV* pool,
                                uint32_t block, uint32_t item)
{
    // Both indices must be in use, so freeing the same item twice in a row is refused the second
    // time. CurrentBlock is left alone; the freed slot is found again when a later search reaches
    // this block.
    HWM_ALLOCPOOL_BLOCK_KRV* b = BlockAt(pool, block);
    if (!b || !IsUsed(b->pItemList, item))
        return QV_E_INVALIDARG;
    utlArrayListDelete(b->pItemList, item);
    return QV_OK;
}

QVRESULT hwmAllocPoolGetAt_krv(TIV2Server_krv* /*server*/, HWM_ALLOCPOOL_KRV* pool,
                               uint32_t block, uint32_t item, MM_ALLOCATION_KRV** allocation,
                               uint32_t* byteOffset)
{
    HWM_ALLOCPOOL_BLOCK_KRV* b = BlockAt(pool, block);
    // The item is checked against the range only, not for being handed out. Either output pointer
    // may be null when the caller does not want that value.
    if (!b || item >= pool->ItemsPerBlock)
        return QV_E_INVALIDARG;
    if (allocation)
        *allocation = &b->Allocation;
    if (byteOffset)
        *byteOffset = item * pool->ItemSize;
    return QV_OK;
}

QVRESULT hwmAllocPoolGetData_krv(TIV2Server_krv* server, HWM_ALLOCPOOL_KRV* pool,
                                 uint32_t block, uint32_t item, void** cpu)
{
    if (!cpu)
        return QV_E_INVALIDARG;
    *cpu = nullptr;
    HWM_ALLOCPOOL_BLOCK_KRV* b = BlockAt(pool, block);
    if (!b || item >= pool->ItemsPerBlock)
        return QV_E_INVALIDARG;
    QVRESULT res = QV_OK;
    // One mapping serves all items of a block, so a lock is needed only when pCpu is still null.
    if (!b->pCpu) {
        void* mapped = nullptr;
        res = mmLockAllocation_krv(server, &b->Allocation, 0, &mapped);
        b->pCpu = res < 0 ? nullptr : mapped;
    }
    // A lock that reports success but yields no address is turned into an out-of-memory error.
    if (!b->pCpu)
        return res < 0 ? res : QV_E_OUTOFMEMORY;
    *cpu = static_cast<uint8_t*>(b->pCpu) + (uint64_t)item * (pool->ItemSize & ~3u);
    return res;
}

QVRESULT hwmAllocPoolReleaseData_krv(TIV2Server_krv* server, HWM_ALLOCPOOL_KRV* pool,
                                     uint32_t block, uint32_t /*item*/, void** cpu)
{
    // With persistent mappings, release is a no-op and the caller's address stays as it is.
    if (PoolSetting(server) != 1)
        return QV_OK;
    HWM_ALLOCPOOL_BLOCK_KRV* b = BlockAt(pool, block);
    if (!b || !b->pCpu)
        return QV_OK;
    // The mapping belongs to the block, not to the item, so releasing through one item unmaps the
    // block for its other items too; the next hwmAllocPoolGetData_krv locks it again.
    QVRESULT res = mmUnlockAllocation_krv(server, &b->Allocation);
    b->pCpu = nullptr;
    if (cpu)
        *cpu = nullptr;
    return res;
}

QVRESULT hwmAllocPoolDestroy_krv(TIV2Server_krv* server, HWM_ALLOCPOOL_KRV* pool)
{
    if (!pool)
        return QV_OK;
    QVRESULT res = QV_OK;
    void* list = pool->pBlockList;
    if (list) {
        uint32_t head = utlArrayListGetHead(list);
        for (uint32_t i = head; i != UTL_INDEX_NONE;) {
            auto* b = static_cast<HWM_ALLOCPOOL_BLOCK_KRV*>(utlArrayListGetAt(list, i));
            // A mapped block is unlocked before its memory is freed.
            if (b->pCpu) {
                res = mmUnlockAllocation_krv(server, &b->Allocation);
                b->pCpu = nullptr;
            }
            if (b->Allocation.hAllocation)
                res = mmFree_krv(server, &b->Allocation);
            if (b->pItemList)
                utlArrayListDestroy(b->pItemList);
            b->pItemList = nullptr;
            // Entries stay linked during the walk, so the next index can still be read after the
            // block's contents are gone; the list itself is destroyed afterwards.
            uint32_t next = utlArrayListGetNext(list, i);
            if (next == head)
                break;
            i = next;
        }
        utlArrayListDestroy(list);
    }
    osFreeMem(pool);
    return res;
}

}  // extern "C"
