// The allocation escapes: create (6), destroy (7), lock (8), unlock (9).
#include <cstring>

#include "cm_api.h"
#include "cm_internal.h"
#include "mm_api.h"
#include "svc_escape.h"
#include "vog_format.h"

namespace {

uint32_t mmiDescByte(const MMARG_ALLOC_ENTRY* entry, uint32_t offset)
{
    if (!entry->pDescription || entry->DescriptionSize <= offset)
        return 0;
    return ((const uint8_t*)entry->pDescription)[offset];
}

uint32_t mmiDescWord(const MMARG_ALLOC_ENTRY* entry, uint32_t offset)
{
    uint32_t value = 0;
    if (entry->pDescription && entry->DescriptionSize >= offset + 4)
        memcpy(&value, (const uint8_t*)entry->pDescription + offset, 4);
    return value;
}

}  // namespace

extern "C" {

QVRESULT __svcCreateAllocation(void* hService, MMARG_ALLOC* pArg, uint32_t* hResource)
{
    if (hResource)
        *hResource = 0;
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !service->pDevice || !pArg || !pArg->pAllocations ||
        pArg->NumAllocations == 0 || pArg->NumAllocations > SVC_CREATE_ALLOCATIONS_MAX)
        return QV_E_INVALIDARG;
    SVC_ALLOCATION_ENTRY entries[SVC_CREATE_ALLOCATIONS_MAX];
    memset(entries, 0, sizeof entries);
    for (uint32_t i = 0; i < pArg->NumAllocations; ++i) {
        const MMARG_ALLOC_ENTRY* request = &pArg->pAllocations[i];
        SVC_ALLOCATION_ENTRY* entry = &entries[i];
        entry->hAllocation = (uint32_t)request->hAllocation;
        entry->Value = request->Value;
        entry->pDescription = (uint64_t)(uintptr_t)request->pDescription;
        entry->DescriptionSize = request->DescriptionSize;
        entry->DescriptionWord120 = mmiDescWord(request, MM_DESC_WORD120);
        entry->Flags = mmiDescByte(request, MM_DESC_BYTE63) & 1u;
    }
    SVC_ESCAPE_IN in;
    SVC_ESCAPE_OUT out;
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.CreateAllocations.Code = SVC_ESC_CREATE_ALLOCATIONS;
    in.CreateAllocations.hDevice = service->pDevice->hDevice;
    in.CreateAllocations.hResource = pArg->pResource ? pArg->pResource->hKernel : 0;
    in.CreateAllocations.NumAllocations = pArg->NumAllocations;
    in.CreateAllocations.pEntries = (uint64_t)(uintptr_t)entries;
    in.CreateAllocations.pPrivateData = (uint64_t)(uintptr_t)pArg->pPrivateData;
    in.CreateAllocations.PrivateDataSize = pArg->PrivateDataSize;
    if (pArg->pResource && pArg->pResource->hKernel == 0)
        in.CreateAllocations.Flags = SVC_CREATE_ALLOCATIONS_FLAG_RESOURCE;
    __svcSendOSEscape(service->pDevice->Fd, 0, 0, &in, &out);
    if (out.Status != 0)
        return svcAllocationResult(SVC_ESC_CREATE_ALLOCATIONS, out.Status);
    if (hResource)
        *hResource = out.Allocation.Handle;
    for (uint32_t i = 0; i < pArg->NumAllocations; ++i)
        pArg->pAllocations[i].hAllocation = entries[i].hAllocation;
    return QV_OK;
}

QVRESULT __svcDestroyAllocation(void* hService, uint32_t hResource, const uint32_t* handles,
                                uint32_t count)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !service->pDevice || count > SVC_CREATE_ALLOCATIONS_MAX)
        return QV_E_INVALIDARG;
    SVC_ESCAPE_IN in;
    SVC_ESCAPE_OUT out;
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.DestroyAllocations.Code = SVC_ESC_DESTROY_ALLOCATIONS;
    in.DestroyAllocations.hDevice = service->pDevice->hDevice;
    in.DestroyAllocations.hResource = hResource;
    in.DestroyAllocations.pHandles = (uint64_t)(uintptr_t)handles;
    in.DestroyAllocations.NumHandles = handles ? count : 0;
    __svcSendOSEscape(service->pDevice->Fd, 0, 0, &in, &out);
    return svcAllocationResult(SVC_ESC_DESTROY_ALLOCATIONS, out.Status);
}

QVRESULT __svcLockAllocation(void* hService, MMARG_LOCK* pArg, uint32_t* handle,
                             void** cpuAddress)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !service->pDevice || !pArg || !pArg->pAllocation)
        return QV_E_INVALIDARG;
    SVC_ESCAPE_IN in;
    SVC_ESCAPE_OUT out;
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.Lock.Code = SVC_ESC_LOCK_ALLOCATION;
    in.Lock.hDevice = service->pDevice->hDevice;
    in.Lock.hAllocation = pArg->pAllocation->hKernel;
    in.Lock.Value0 = pArg->Value0;
    in.Lock.Value1 = pArg->Value1;
    in.Lock.Value64 = pArg->Value64;
    in.Lock.Flags = pArg->Flags;
    __svcSendOSEscape(service->pDevice->Fd, 0, 0, &in, &out);
    if (out.Status != 0 && (pArg->Flags & MM_LOCK_FLAG_MOVED_RETRY)) {
        cmFlush(service, 0);
        in.Lock.Flags = pArg->Flags | SVC_LOCK_FLAG_RETRY_AFTER_FLUSH;
        memset(&out, 0, sizeof out);
        __svcSendOSEscape(service->pDevice->Fd, 0, 0, &in, &out);
    }
    if (handle)
        *handle = out.Allocation.Handle;
    if (cpuAddress)
        *cpuAddress = out.Status == 0 ? (void*)(uintptr_t)out.Allocation.pCpuAddress : nullptr;
    return (QVRESULT)out.Status;
}

QVRESULT __svcUnlockAllocation(void* hService, MMARG_UNLOCK* pArg)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !service->pDevice || !pArg || pArg->NumAllocations == 0 ||
        !pArg->ppAllocations || !pArg->ppAllocations[0])
        return QV_E_INVALIDARG;
    uint32_t handle = pArg->ppAllocations[0]->hKernel;
    SVC_ESCAPE_IN in;
    SVC_ESCAPE_OUT out;
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.Unlock.Code = SVC_ESC_UNLOCK_ALLOCATION;
    in.Unlock.hDevice = service->pDevice->hDevice;
    in.Unlock.NumAllocations = 1;
    in.Unlock.pHandle = (uint64_t)(uintptr_t)&handle;
    __svcSendOSEscape(service->pDevice->Fd, 0, 0, &in, &out);
    return svcAllocationResult(SVC_ESC_UNLOCK_ALLOCATION, out.Status);
}

}  // extern "C"
