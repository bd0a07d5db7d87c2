// Memory manager: creation, free (immediate or deferred to the next flush),
// CPU lock and unlock of GPU allocations, and their small queries.
#include <cstring>

#include "cm_api.h"
#include "cm_internal.h"
#include "cm_space.h"
#include "mm_api.h"
#include "mm_internal.h"
#include "os_mem.h"
#include "vog_format.h"

namespace {

// Reads one 32-bit word of the description, or 0 when the description is absent or too short to
// hold all four bytes. For MM_DESC_FLAGS at offset 44 the size must be at least 48. memcpy is used
// so the address need not be aligned.
uint32_t mmiDescWord(const MMARG_ALLOC_ENTRY* entry, uint32_t offset)
{
    uint32_t value = 0;
    if (entry->pDescription && entry->DescriptionSize >= offset + 4)
        memcpy(&value, (const uint8_t*)entry->pDescription + offset, 4);
    return value;
}

// Undoes a partly built request: if making the third record fails, count is 2 and records 0 and 1
// are freed. The records must not be linked into a resource yet, as nothing is unlinked here.
void mmiReleaseRecords(__SvcAllocation** records, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        osFreeMem(records[i]);
        records[i] = nullptr;
    }
}

void mmiFillRecord(__ServiceRec* service, __SvcAllocation* record, const MMARG_ALLOC_ENTRY* entry,
                   __SvcResource* resource, uint32_t handle, const mmi::PoolAnswer* pool)
{
    // The node starts as a ring of one, so a record without an owner can still be unlinked when it
    // is freed.
    record->Links.next = &record->Links;
    record->Links.prev = &record->Links;
    record->pResource = resource;
    record->hKernel = handle;
    // Reading byte 69 needs a description of at least 70 bytes, hence the strict comparison.
    if (entry->pDescription && entry->DescriptionSize > MM_DESC_BYTE69 &&
        (((const uint8_t*)entry->pDescription)[MM_DESC_BYTE69] & MM_DESC_RESERVED_ADDRESS)) {
        record->ReservedAddressFlag = 1;
        if (entry->DescriptionSize >= 8)
            memcpy(&record->ReservedGpuAddress, entry->pDescription, 8);
    }
    record->pCachedIndices = record->CachedAllocIndex;
    // For a pool allocation hKernel holds the manager's index and only hKernelMode holds the
    // kernel handle; otherwise both hold the same handle. Code that passes hKernel on must
    // therefore look at PoolFlag first.
    if (pool) {
        record->PoolFlag = 1;
        record->hKernel = pool->Index;
        record->hKernelMode = pool->KernelHandle;
        record->BaseOffset = pool->Offset;
        if (pool->pIndexCache)
            record->pCachedIndices = pool->pIndexCache;
        record->PoolOffsetFlag = pool->Offset != 0;
        record->PoolPhysAddress = pool->PhysAddress;
    } else {
        record->hKernelMode = handle;
    }
    // Index 0 is a valid list position, so empty cache slots need the explicit MM_INDEX_NONE;
    // zeroed memory would read as listed at 0.
    for (uint32_t c = 0; c < MM_CACHE_SLOTS; ++c) {
        record->CachedAllocIndex[c] = MM_INDEX_NONE;
        record->CachedTrackingIndex[c] = MM_INDEX_NONE;
    }
    // 0 is a valid file descriptor, so -1 marks that there is none.
    record->SharedBufferFd = -1;
    record->DescFlags = mmiDescWord(entry, MM_DESC_FLAGS);
    record->hSyncObject = mmiDescWord(entry, MM_DESC_SYNC_OBJECT);
    record->SyncValue2 = mmiDescWord(entry, MM_DESC_SYNC_VALUE2);
    if (resource)
        cmi::RingAppend(&resource->Allocations, &record->Links);
    (void)service;
}

// Handles noted for destruction, sent in requests of at most 51.
struct mmiNoted {
    // The arrays are not initialised; only the first EscapeCount or PoolCount entries mean
    // anything. Both counts stay below 51 between calls to mmiNote, so there is room for the next
    // handle.
    uint32_t Escape[MM_MAX_ALLOCATIONS_PER_REQUEST];
    uint32_t EscapeCount = 0;
    uint32_t Pool[MM_MAX_ALLOCATIONS_PER_REQUEST];
    uint32_t PoolCount = 0;
};

QVRESULT mmiDestroyEscape(__ServiceRec* service, mmiNoted* noted)
{
    if (noted->EscapeCount == 0)
        return QV_OK;
    QVRESULT r = __svcDestroyAllocation(service, 0, noted->Escape, noted->EscapeCount);
    // The count is reset even when the request failed, so the same handles are not sent twice and
    // the batch has room again.
    noted->EscapeCount = 0;
    return r;
}

// Pool indices go to the allocation manager instead of the destroy escape; resource is null when
// the caller frees a plain list.
QVRESULT mmiDestroyPool(__ServiceRec* service, __SvcResource* resource, mmiNoted* noted)
{
    if (noted->PoolCount == 0)
        return QV_OK;
    QVRESULT r = mmi::DestroyAmAllocation(service, resource, noted->Pool, noted->PoolCount);
    noted->PoolCount = 0;
    return r;
}

// Notes the allocation's handle and releases its record; a full batch is
// destroyed at once.
QVRESULT mmiNote(__ServiceRec* service, __SvcResource* resource, mmiNoted* noted,
                 __SvcAllocation* allocation)
{
    // With 60 non-pool allocations, the 51st note sends a full request and the other 9 wait for
    // the caller's closing mmiDestroyEscape. Callers must make that closing call for both batches,
    // or the remaining handles are not destroyed.
    QVRESULT r = QV_OK;
    if (allocation->PoolFlag) {
        noted->Pool[noted->PoolCount++] = allocation->hKernel;
        if (noted->PoolCount == MM_MAX_ALLOCATIONS_PER_REQUEST)
            r = mmiDestroyPool(service, resource, noted);
    } else {
        noted->Escape[noted->EscapeCount++] = allocation->hKernel;
        if (noted->EscapeCount == MM_MAX_ALLOCATIONS_PER_REQUEST)
            r = mmiDestroyEscape(service, noted);
    }
    // The record goes away even if the destroy request failed, since its handle was already copied
    // to the batch. The caller must have taken it off its list beforehand.
    osFreeMem(allocation);
    return r;
}

// Frees separate allocations, carrying on after a failure and returning the first error. A count
// of zero with a null array is accepted and does nothing. An allocation must be listed once only,
// because its record may already be freed when a second entry is reached.
QVRESULT mmiFreeList(__ServiceRec* service, MMARG_FREE* arg)
{
    if (arg->NumAllocations && !arg->ppAllocations)
        return QV_E_INVALIDARG;
    SVC_ENGINE_CONTEXT* engine0 = &service->Engines[0];
    mmiNoted noted;
    QVRESULT result = QV_OK;
    for (uint32_t i = 0; i < arg->NumAllocations; ++i) {
        __SvcAllocation* allocation = arg->ppAllocations[i];
        if (!allocation)
            continue;
        cmClearAllocation(service, 0, allocation);
        // Links is the record's only list node, so it must leave the resource's ring before it can
        // join the deferred one.
        cmi::Unlink(&allocation->Links);
        allocation->pResource = nullptr;
        // An allocation still in use keeps both its record and its kernel handle; it is parked on
        // engine 0's deferred list and this call does not destroy it.
        if (cmi::AllocationInUse(service, allocation)) {
            cmi::RingAppend(&engine0->DeferredAllocations, &allocation->Links);
            continue;
        }
        QVRESULT r = mmiNote(service, nullptr, &noted, allocation);
        if (r != QV_OK && result == QV_OK)
            result = r;
    }
    // Sends what is left in the two batches; each call returns at once when its batch is empty.
    QVRESULT r = mmiDestroyEscape(service, &noted);
    if (r != QV_OK && result == QV_OK)
        result = r;
    r = mmiDestroyPool(service, nullptr, &noted);
    if (r != QV_OK && result == QV_OK)
        result = r;
    return result;
}

// Frees a resource's allocations as a unit: if one of them is in use, the whole list is deferred,
// otherwise all are destroyed now. The __SvcResource record itself belongs to the caller and is
// not freed here.
QVRESULT mmiFreeResource(__ServiceRec* service, __SvcResource* resource)
{
    TIV2_LINKLIST_NODE* head = &resource->Allocations;
    cmi::RingInit(head);
    bool inUse = false;
    for (TIV2_LINKLIST_NODE* n = head->next; n && n != head; n = n->next) {
        __SvcAllocation* allocation = (__SvcAllocation*)n;
        cmClearAllocation(service, 0, allocation);
        // The short circuit stops the in-use queries after the first hit, while cmClearAllocation
        // still runs for every allocation.
        inUse = inUse || cmi::AllocationInUse(service, allocation);
    }
    if (inUse) {
        void* block = nullptr;
        // The new record is obtained before the list is touched, so on failure the allocations are
        // still attached to the caller's resource.
        if (osAllocMem(sizeof(__SvcResource), TAG_DQ7I, &block) != OS_MEM_OK) {
            OS_PRINT(1, "mmFree : alloc memory for __SvcResource pointer failed !\n");
            return QV_E_OUTOFMEMORY;
        }
        __SvcResource* moved = (__SvcResource*)block;
        moved->hService = resource->hService;
        moved->hKernel = resource->hKernel;
        cmi::RingInit(&moved->Allocations);
        // The records move to a holder owned by the memory manager, and each pResource is
        // redirected, so nothing deferred points at the caller's record any more.
        while (TIV2_LINKLIST_NODE* n = cmi::RingPop(head)) {
            ((__SvcAllocation*)n)->pResource = moved;
            cmi::RingAppend(&moved->Allocations, n);
        }
        cmi::RingAppend(&service->Engines[0].DeferredResources, &moved->Links);
        // Clearing comes last, after the handle and the list have been moved; the caller's record
        // then no longer names the kernel resource.
        memset(resource, 0, sizeof *resource);
        return QV_OK;
    }

    mmiNoted noted;
    QVRESULT result = QV_OK;
    // With a kernel resource handle, a single request by that handle covers the non-pool
    // allocations; without one, each handle has to be sent.
    bool byResource = resource->hKernel != 0;
    while (TIV2_LINKLIST_NODE* n = cmi::RingPop(head)) {
        __SvcAllocation* allocation = (__SvcAllocation*)n;
        // Only the tracking record is released here, as the request by resource handle below deals
        // with the kernel side. Pool allocations still go through mmiNote because the manager
        // destroys them by index.
        if (byResource && !allocation->PoolFlag) {
            osFreeMem(allocation);
            continue;
        }
        QVRESULT r = mmiNote(service, resource, &noted, allocation);
        if (r != QV_OK && result == QV_OK)
            result = r;
    }
    QVRESULT r = QV_OK;
    // No escape handles were noted in this case, so skipping mmiDestroyEscape leaves nothing
    // behind.
    if (byResource)
        r = __svcDestroyAllocation(service, resource->hKernel, nullptr, 0);
    else
        r = mmiDestroyEscape(service, &noted);
    if (r != QV_OK && result == QV_OK)
        result = r;
    r = mmiDestroyPool(service, resource, &noted);
    if (r != QV_OK && result == QV_OK)
        result = r;
    // Cleared whatever the result, so freeing the same resource again does not send the old
    // handle.
    resource->hKernel = 0;
    return result;
}

// True only if the description asks for lock counting, pfnCModelFlushEngine is null and the mutex
// exists. mmLock and mmUnlock use this same test, which keeps their counts matched and lets them
// take the mutex without a null check.
bool mmiCountsLocks(const __ServiceRec* service, const __SvcAllocation* allocation)
{
    return (allocation->DescFlags & MM_DESC_FLAG_COUNT_LOCKS) && !pfnCModelFlushEngine &&
           service->pMemLockMutex;
}

}  // namespace

extern "C" {

QVRESULT mmAlloc(void* hService, MMARG_ALLOC* pArg)
{
    __ServiceRec* service = cmi::Service(hService);
    // The upper limit also protects the fixed arrays of 51 records, handles and answers below.
    if (!service || !pArg || !pArg->pAllocations || pArg->NumAllocations == 0 ||
        pArg->NumAllocations > MM_MAX_ALLOCATIONS_PER_REQUEST) {
        OS_PRINT(1, "mmAlloc : invalid request (%u allocations) @ %s L%d\n",
                 pArg ? pArg->NumAllocations : 0, __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    uint32_t count = pArg->NumAllocations;
    // One non-zero hAllocation turns the whole request into an open of existing handles: no
    // description is demanded and no creation call is made.
    bool open = false;
    for (uint32_t i = 0; i < count; ++i)
        open = open || pArg->pAllocations[i].hAllocation != 0;
    for (uint32_t i = 0; !open && i < count; ++i) {
        if (!pArg->pAllocations[i].pDescription || pArg->pAllocations[i].DescriptionSize == 0) {
            OS_PRINT(1, "mmAlloc : allocation %u has no description @ %s L%d\n", i, __func__,
                     __LINE__);
            return QV_E_INVALIDARG;
        }
    }

    // All records are made before the kernel or the manager is called, so running out of memory
    // here leaves no allocation to undo.
    __SvcAllocation* records[MM_MAX_ALLOCATIONS_PER_REQUEST] = {};
    for (uint32_t i = 0; i < count; ++i) {
        void* block = nullptr;
        if (osAllocMem(sizeof(__SvcAllocation), TAG_DQ7I, &block) != OS_MEM_OK) {
            OS_PRINT(1, "mmAlloc : alloc memory for __SvcAllocation pointer failed !\n");
            mmiReleaseRecords(records, i);
            return QV_E_OUTOFMEMORY;
        }
        records[i] = (__SvcAllocation*)block;
    }

    __SvcResource* resource = pArg->pResource;
    uint32_t handles[MM_MAX_ALLOCATIONS_PER_REQUEST] = {};
    mmi::PoolAnswer answers[MM_MAX_ALLOCATIONS_PER_REQUEST];
    bool pool = false;
    if (open) {
        for (uint32_t i = 0; i < count; ++i)
            handles[i] = (uint32_t)pArg->pAllocations[i].hAllocation;
        if (resource)
            resource->hService = service;
    } else {
        QVRESULT r;
        uint32_t hResource = 0;
        // With a manager present the whole request goes to it. The answers are zeroed only on this
        // route, and mmiFillRecord is given them only when pool is set.
        if (mmi::Manager(service)) {
            memset(answers, 0, sizeof answers);
            r = mmi::CreateAmAllocation(service, pArg, answers);
            pool = true;
        } else {
            r = __svcCreateAllocation(service, pArg, &hResource);
        }
        if (r != QV_OK) {
            OS_PRINT(1, "mmAlloc : create allocation failed !\n");
            mmiReleaseRecords(records, count);
            return r;
        }
        for (uint32_t i = 0; i < count; ++i)
            handles[i] = (uint32_t)pArg->pAllocations[i].hAllocation;
        if (resource) {
            resource->hService = service;
            // hKernel is stored only for a direct creation. Opened and pool allocations leave it
            // alone, and if it is 0 mmiFreeResource later destroys them by their own handles or
            // indices.
            if (!pool)
                resource->hKernel = hResource;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        MMARG_ALLOC_ENTRY* entry = &pArg->pAllocations[i];
        mmiFillRecord(service, records[i], entry, resource, handles[i], pool ? &answers[i] : nullptr);
        // The field changes meaning here: it brought the kernel handle in and hands the record
        // pointer back, which is why the handles were copied out first.
        entry->hAllocation = (uint64_t)(uintptr_t)records[i];
    }
    return QV_OK;
}

QVRESULT mmFree(void* hService, MMARG_FREE* pArg)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !pArg) {
        OS_PRINT(1, "mmFree : invalid argument @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    // A given resource takes precedence; the list in the same argument is then not looked at.
    QVRESULT r = pArg->pResource ? mmiFreeResource(service, pArg->pResource)
                                 : mmiFreeList(service, pArg);
    // mmiFreeResource prints its own message when memory runs out, so that code is not reported
    // again.
    if (r != QV_OK && r != QV_E_OUTOFMEMORY)
        OS_PRINT(1, "mmFree : destroy allocation failed!\n");
    return r;
}

QVRESULT mmLock(void* hService, MMARG_LOCK* pArg)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !pArg || !pArg->pAllocation) {
        OS_PRINT(1, "mmLock : invalid argument @ %s L%d\n", __func__, __LINE__);
        if (pArg) {
            pArg->pCpuAddress = nullptr;
            pArg->Moved = 0;
        }
        return QV_E_INVALIDARG;
    }
    __SvcAllocation* allocation = pArg->pAllocation;
    uint32_t handle = 0;
    void* cpu = nullptr;
    QVRESULT r = allocation->PoolFlag ? mmi::LockAmAllocation(service, pArg, &handle, &cpu)
                                      : __svcLockAllocation(service, pArg, &handle, &cpu);
    if (r != QV_OK) {
        OS_PRINT(1, "mmLock : lock failed ! RetStatus = 0x%x\n", (uint32_t)r);
        pArg->pCpuAddress = nullptr;
        pArg->Moved = 0;
        return r;
    }
    // Counted only after the lock succeeded, so a failed lock needs no matching unlock.
    if (mmiCountsLocks(service, allocation)) {
        pthread_mutex_lock(service->pMemLockMutex);
        service->MemLockCount++;
        pthread_mutex_unlock(service->pMemLockMutex);
    }
    pArg->pCpuAddress = cpu;
    if (pArg->Flags & MM_LOCK_FLAG_MOVED_RETRY) {
        pArg->Moved = 0;
        // A different handle means cached list indices refer to the old one. If handle 7 comes
        // back as 9, hKernel becomes 9, Moved is 1 and the cache slots are emptied, so the
        // allocation gets listed afresh. Without the flag, neither the handle nor Moved is
        // touched.
        if (handle != allocation->hKernel) {
            pArg->Moved = 1;
            allocation->hKernel = handle;
            if (!allocation->PoolFlag)
                allocation->hKernelMode = handle;
            // The index cache in use may be an array supplied by the manager, so it is reset along
            // with the record's own.
            uint32_t* cached = cmi::CachedIndices(allocation);
            for (uint32_t c = 0; c < MM_CACHE_SLOTS; ++c) {
                cached[c] = MM_INDEX_NONE;
                allocation->CachedAllocIndex[c] = MM_INDEX_NONE;
                allocation->CachedTrackingIndex[c] = MM_INDEX_NONE;
            }
        }
    }
    return QV_OK;
}

QVRESULT mmUnlock(void* hService, MMARG_UNLOCK* pArg)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !pArg || pArg->NumAllocations == 0 || !pArg->ppAllocations ||
        !pArg->ppAllocations[0]) {
        OS_PRINT(1, "mmUnlock : invalid argument @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    __SvcAllocation* allocation = pArg->ppAllocations[0];
    // The first entry alone selects the route for the whole request.
    QVRESULT r = allocation->PoolFlag ? mmi::UnlockAmAllocation(service, pArg)
                                      : __svcUnlockAllocation(service, pArg);
    if (r != QV_OK) {
        OS_PRINT(1, "mmUnlock : unlock failed ! RetStatus = 0x%x\n", (uint32_t)r);
        return r;
    }
    if (mmiCountsLocks(service, allocation)) {
        pthread_mutex_lock(service->pMemLockMutex);
        // The test keeps the unsigned counter from wrapping below zero.
        if (service->MemLockCount)
            service->MemLockCount--;
        pthread_mutex_unlock(service->pMemLockMutex);
    }
    return QV_OK;
}

// For a pool allocation this differs from hKernel, which is the manager's index.
uint32_t mmGetKMHandle(const __SvcAllocation* allocation)
{
    return allocation ? allocation->hKernelMode : 0;
}

uint64_t mmGetReservedPhyAddr(const __SvcAllocation* allocation)
{
    return allocation ? allocation->PoolPhysAddress : 0;
}

// Answers the address read from the start of the description, not the pool address that
// mmGetReservedPhyAddr gives.
uint64_t mmGetAllocationPhysicalAddress(const __SvcAllocation* allocation)
{
    return allocation ? allocation->ReservedGpuAddress : 0;
}

QVRESULT mmGetAllocationPatchInfo(void* hService, const __SvcAllocation* allocation,
                                  uint32_t* patchInfo, uint32_t* baseOffset)
{
    if (!hService || !allocation || !patchInfo || !baseOffset)
        return QV_E_INVALIDARG;
    uint32_t handle = allocation->hKernelMode;
    TIV2ARG_ESCAPE2 escape;
    memset(&escape, 0, sizeof escape);
    escape.hService = hService;
    escape.Engine = 0;
    escape.SubCode = 44;
    // The escape receives pointers to this local and to the caller's output. The base offset is
    // written before the call, so it is set even when the escape fails.
    escape.pInput = &handle;
    escape.InputSize = sizeof handle;
    escape.pOutput = patchInfo;
    escape.OutputSize = sizeof *patchInfo;
    *baseOffset = allocation->BaseOffset;
    return TIV2Escape2(&escape);
}

QVRESULT mmSendFence(void* hService, uint64_t fence, uint32_t** ppCursor, uint32_t fenceSlot,
                     uint32_t argument)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !service->pfnSendFence)
        return QV_E_INVALIDARG;
    // The modulo keeps the index inside the context table: a slot equal to SVC_MAX_ENGINES uses
    // context 0.
    return service->pfnSendFence(service->FenceContexts[fenceSlot % SVC_MAX_ENGINES], fence, 0,
                                 argument, ppCursor);
}

uint64_t mmGetCurrentFence(void* hService, uint32_t fenceSlot)
{
    __ServiceRec* service = cmi::Service(hService);
    // 0 stands for a missing service or callback, so it cannot be told from a fence value of 0.
    if (!service || !service->pfnGetCurrentFence)
        return 0;
    return service->pfnGetCurrentFence(service->FenceContexts[fenceSlot % SVC_MAX_ENGINES]);
}

void* mmGetActiveDevice(void* hService)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !service->pfnGetActiveDevice)
        return nullptr;
    return service->pfnGetActiveDevice(service);
}

void mmInitalize(void*) {}
void mmDestroy(void*) {}
void mmInitalizeDc(void*) {}
void mmDestroyDc(void*) {}
void mmUpdateEvent(void*) {}
void mmRemoveEvent(void*) {}

// Reports success without reading its arguments, null included, so QV_OK does not show that
// anything was mapped.
QVRESULT mmMap(void*, void*)
{
    return QV_OK;
}

QVRESULT mmUnMap(void*, void*)
{
    return QV_OK;
}

QVRESULT mmSync(void*, void*)
{
    return QV_OK;
}

QVRESULT mmRegisterEvent(void*, void*)
{
    return QV_OK;
}

// Succeeds without creating records: the entries' hAllocation fields keep what the caller put
// there.
QVRESULT svcAllocPrimary(void*, MMARG_ALLOC*)
{
    return QV_OK;
}

}  // extern "C"
