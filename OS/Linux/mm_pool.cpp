// The allocation-manager route of the memory manager: creation of the
// manager, the forwarding of create, destroy, lock and unlock to it, the
// flush fences it keeps, and its kernel callbacks (which do nothing in this
// build: nothing creates the manager).
#include <cstring>

#include "am_allocmgr.h"
#include "cm_api.h"
#include "cm_internal.h"
#include "mm_api.h"
#include "mm_internal.h"
#include "os_mem.h"
#include "reg_option.h"
#include "svc_escape.h"
#include "vog_format.h"

namespace {

uint64_t mmiManagerFence(void* context, uint32_t contextIndex)
{
    return mmGetCurrentFence(context, contextIndex);
}

struct mmiSection {
    explicit mmiSection(void* manager) : m(manager ? ((AM_MANAGER*)manager)->criticalSection : nullptr)
    {
        osEnterCriticalSection(m);
    }
    ~mmiSection() { osLeaveCriticalSection(m); }
    void* m;
};

// One private query {1, sub} on engine 0.
bool mmiQuery(__ServiceRec* service, uint32_t sub, SVC_PRIVATE_QUERY* query)
{
    memset(query, 0, sizeof *query);
    query->Function = SVC_PRIVATE_FN_QUERY;
    query->SubFunction = sub;
    TIV2ARG_ESCAPE escape{service, 0, query, sizeof *query};
    return cmEscape(&escape) == QV_OK;
}

}  // namespace

namespace mmi {

QVRESULT CreateAmAllocation(__ServiceRec* service, MMARG_ALLOC* arg, PoolAnswer* answers)
{
    void* manager = Manager(service);
    if (!manager)
        return QV_E_INVALIDARG;
    mmiSection section(manager);
    for (uint32_t i = 0; i < arg->NumAllocations; ++i) {
        MMARG_ALLOC_ENTRY* entry = &arg->pAllocations[i];
        if (!entry->pDescription || entry->DescriptionSize < AM_KM_DESC_SIZE) {
            OS_PRINT(1, "mmiCreateAmAllocation: description too short @ %s L%d\n", __func__,
                     __LINE__);
            for (uint32_t j = 0; j < i; ++j)
                amDestroyAllocation(service, manager, answers[j].Index);
            return QV_E_INVALIDARG;
        }
        uint32_t size = 0;
        memcpy(&size, (const uint8_t*)entry->pDescription + AM_DESC_SIZE, 4);
        AM_ALLOC_ARG request;
        memset(&request, 0, sizeof request);
        request.pDesc = entry->pDescription;
        if (arg->PoolDecision || size > MM_POOL_LARGE_ALLOCATION)
            request.Flags |= AM_ALLOC_UNMANAGED;
        if (arg->PoolHintFlags & 1u)
            request.Flags |= AM_ALLOC_RESERVED;
        QVRESULT r = amCreateAllocation(service, manager, &request);
        if (r != QV_OK) {
            for (uint32_t j = 0; j < i; ++j)
                amDestroyAllocation(service, manager, answers[j].Index);
            return QV_E_OUTOFMEMORY;
        }
        answers[i].Index = request.AllocationIndex;
        answers[i].KernelHandle = request.KernelHandle;
        answers[i].Offset = request.Offset;
        answers[i].pIndexCache = request.pIndexCache;
        answers[i].PhysAddress = request.ReservedPhysBase;
        entry->hAllocation = request.AllocationIndex;
    }
    return QV_OK;
}

QVRESULT DestroyAmAllocation(__ServiceRec* service, __SvcResource* /*resource*/,
                             const uint32_t* indices, uint32_t count)
{
    void* manager = Manager(service);
    if (!manager || !indices || count > MM_MAX_ALLOCATIONS_PER_REQUEST)
        return count ? QV_E_INVALIDARG : QV_OK;
    mmiSection section(manager);
    QVRESULT result = QV_OK;
    for (uint32_t i = 0; i < count; ++i) {
        QVRESULT r = amDestroyAllocation(service, manager, indices[i]);
        if (r != QV_OK && result == QV_OK)
            result = r;
    }
    return result;
}

QVRESULT LockAmAllocation(__ServiceRec* service, MMARG_LOCK* arg, uint32_t* handle,
                          void** cpuAddress)
{
    void* manager = Manager(service);
    if (!manager)
        return QV_E_INVALIDARG;
    AM_LOCK_ARG lock;
    QVRESULT r;
    {
        mmiSection section(manager);
        memset(&lock, 0, sizeof lock);
        lock.hAllocation = arg->pAllocation->hKernel;
        lock.LockFlags = arg->Flags;
        r = amLockAllocation(service, manager, &lock);
    }
    if (r != QV_OK && (arg->Flags & MM_LOCK_FLAG_MOVED_RETRY)) {
        cmFlush(service, 0);
        mmiSection section(manager);
        memset(&lock, 0, sizeof lock);
        lock.hAllocation = arg->pAllocation->hKernel;
        lock.LockFlags = arg->Flags;
        r = amLockAllocation(service, manager, &lock);
    }
    if (r < 0)
        OS_PRINT(1, "mmiLockAmAllocation: lock allocation failed ! RetStatus = 0x%x\n",
                 (uint32_t)r);
    *handle = lock.hAllocation;
    *cpuAddress = r == QV_OK ? (void*)(uintptr_t)lock.CpuAddress : nullptr;
    return r;
}

QVRESULT UnlockAmAllocation(__ServiceRec* service, MMARG_UNLOCK* arg)
{
    void* manager = Manager(service);
    if (!manager)
        return QV_E_INVALIDARG;
    mmiSection section(manager);
    for (uint32_t i = 0; i < arg->NumAllocations; ++i) {
        if (!arg->ppAllocations[i])
            continue;
        QVRESULT r = amUnlockAllocation(service, manager, arg->ppAllocations[i]->hKernel);
        if (r != QV_OK)
            return r;
    }
    return QV_OK;
}

}  // namespace mmi

extern "C" {

QVRESULT mmSaveFenceID(void* hService, const __SvcAllocation* allocation, uint64_t fence,
                       uint32_t fenceSlot, uint32_t /*value*/)
{
    __ServiceRec* service = cmi::Service(hService);
    void* manager = service ? mmi::Manager(service) : nullptr;
    if (!manager || !allocation || !allocation->PoolFlag)
        return QV_OK;
    mmiSection section(manager);
    return amSaveFenceID(service, manager, allocation->hKernel, fence, fenceSlot);
}

uint32_t mmCreateAllocationManager(void* hService)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !service->pDevice)
        return 0;
    uint64_t reservedBase = 0, reservedPhys = 0;
    uint32_t reservedSize = 0;
    uint32_t wanted = 0;
    if (osRegistryQuery(nullptr, 0, "VOGDW_D3D_UseReservedVidMM", &wanted) == REG_RESULT_OK &&
        wanted) {
        SVC_PRIVATE_QUERY base, size;
        if (mmiQuery(service, SVC_PRIVATE_SUB_RESERVED_VIDMEM, &base) &&
            mmiQuery(service, SVC_PRIVATE_SUB_RESERVED_VIDMEM_SIZE, &size) && base.Answer64 &&
            size.Answer64) {
            reservedPhys = base.Answer64;
            reservedSize = (uint32_t)size.Answer64;
        }
    }
    AM_CREATE_ARG create;
    memset(&create, 0, sizeof create);
    create.FenceMode = 1;
    create.pfnCreateDesc = amiKMCreateAllocationDesc;
    create.pfnCreate = amiKMCreateAllocation;
    create.pfnDestroy = amiKMDestroyAllocation;
    create.pfnLock = amiKMLockAllocation;
    create.pfnUnlock = amiKMUnLockAllocation;
    create.pfnGetFence = mmiManagerFence;
    create.ReservedBase = reservedBase;
    create.ReservedSize = reservedSize;
    create.ReservedPhysBase = reservedPhys;
    void* manager = nullptr;
    if (amCreateAllocationManager(service, &create, &manager) != QV_OK || !manager)
        return 0;
    service->pDevice->pAllocationManager = manager;
    return 1;
}

void mmDestroyAllocationManager(void* hService)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !service->pDevice || !service->pDevice->pAllocationManager)
        return;
    amDestroyAllocationManager(service, service->pDevice->pAllocationManager);
    service->pDevice->pAllocationManager = nullptr;
}

QVRESULT amiKMCreateAllocationDesc(void*, uint32_t, uint32_t, void*)
{
    return QV_OK;
}

QVRESULT amiKMCreateAllocation(void*, const void*, uint32_t*)
{
    return QV_OK;
}

QVRESULT amiKMDestroyAllocation(void*, uint32_t)
{
    return QV_OK;
}

QVRESULT amiKMLockAllocation(void*, AM_LOCK_ARG*)
{
    return QV_OK;
}

QVRESULT amiKMUnLockAllocation(void*, uint32_t)
{
    return QV_OK;
}

}  // extern "C"
