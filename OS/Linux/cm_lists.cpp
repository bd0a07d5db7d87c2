// Allocation references: the allocation list, the patch list and the
// tracking list of the pending buffer, the per-allocation index cache and
// the patch-slot tables.
#include <cstring>

#include "cm_api.h"
#include "cm_internal.h"
#include "cm_space.h"
#include "vog_format.h"

#define CM_SLOT_INDEX_MASK 0xFFFFFFu

namespace {

SVC_ENGINE_CONTEXT* cmiCurrent(__ServiceRec* service)
{
    if (!service || service->CurrentEngine >= SVC_MAX_ENGINES)
        return nullptr;
    SVC_ENGINE_CONTEXT* context = &service->Engines[service->CurrentEngine];
    if (!context->pCmdBufStart || !context->pAllocList || !context->pPatchList ||
        !context->pTrackingList || !context->pPatchTrackingIndex)
        return nullptr;
    return context;
}

// Byte position of the patched word from the patch base; false when the word
// is not inside the engine's buffer.
bool cmiPatchPosition(const SVC_ENGINE_CONTEXT* context, const uint32_t* word, uint32_t* position)
{
    const uint8_t* base = context->pPatchBase ? context->pPatchBase
                                              : (const uint8_t*)context->pCmdBufStart;
    uintptr_t at = (uintptr_t)word;
    uintptr_t from = (uintptr_t)base;
    if (!word || at < from || at - from >= (uintptr_t)cmi::UsableWords(context) * 4)
        return false;
    *position = (uint32_t)(at - from) & ~3u;
    return true;
}

// The patch-slot table of the current engine while its tracking is on.
SVC_PATCHSLOT_TABLE* cmiTrackingTable(SVC_ENGINE_CONTEXT* context)
{
    SVC_PATCHSLOT_TABLE* table = context->pPatchSlotTable;
    return table && table->TrackingSwitch && table->pSlots ? table : nullptr;
}

void cmiSetSlot(SVC_ENGINE_CONTEXT* context, uint32_t slotId, __SvcAllocation* allocation,
                uint64_t offset)
{
    SVC_PATCHSLOT_TABLE* table = cmiTrackingTable(context);
    if (!table)
        return;
    uint32_t slot = slotId & CM_SLOT_INDEX_MASK;
    if (slot >= table->SlotCount) {
        OS_PRINT(1, "cm: patch slot %u beyond the %u slots of the table @ %s L%d\n", slot,
                 table->SlotCount, __func__, __LINE__);
        return;
    }
    table->pSlots[slot].pAllocation = allocation;
    table->pSlots[slot].Offset = offset;
}

void cmiAppendPatch(SVC_ENGINE_CONTEXT* context, uint32_t trackingIndex, uint32_t allocIndex,
                    const CMARG_ADDALLOCATION* arg, uint32_t offset, uint32_t position)
{
    uint32_t n = context->PatchListUsed;
    context->pPatchTrackingIndex[n] = trackingIndex;
    SVC_PATCHLIST_ENTRY* entry = &context->pPatchList[n];
    entry->AllocationIndex = allocIndex;
    entry->SlotId = arg->SlotId;
    entry->TypeWord = arg->TypeWord;
    entry->AllocationOffset = offset;
    entry->PatchOffset = position;
    entry->SplitPoint = context->LastSplitPoint;
    context->PatchListUsed++;
    context->PatchListFree--;
}

// Index of the allocation in the tracking list, appended when absent; 0
// when the list is full.
uint32_t cmiTrack(__ServiceRec* service, SVC_ENGINE_CONTEXT* context,
                  __SvcAllocation* allocation, uint32_t write)
{
    uint32_t c = service->AllocCacheSlot;
    uint32_t index = MM_INDEX_NONE;
    if (c < MM_CACHE_SLOTS) {
        index = allocation->CachedTrackingIndex[c];
        if (index != MM_INDEX_NONE &&
            (index == 0 || index >= context->TrackingUsed ||
             context->pTrackingList[index].pAllocation != allocation))
            index = MM_INDEX_NONE;  // left from another buffer
    } else {
        for (uint32_t i = 1; i < context->TrackingUsed; ++i) {
            const SVC_TRACKING_ENTRY* entry = &context->pTrackingList[i];
            if (entry->pAllocation == allocation && entry->hKernel == allocation->hKernel) {
                index = i;
                break;
            }
        }
    }
    if (index != MM_INDEX_NONE)
        return index;
    if (context->TrackingUsed >= context->AllocListEntries)
        return 0;
    index = context->TrackingUsed++;
    SVC_TRACKING_ENTRY* entry = &context->pTrackingList[index];
    memset(entry, 0, sizeof *entry);
    entry->pAllocation = allocation;
    entry->hKernel = allocation->hKernel;
    if (c < MM_CACHE_SLOTS) {
        entry->pCachedIndices = cmi::CachedIndices(allocation);
        allocation->CachedTrackingIndex[c] = index;
    }
    allocation->UseState |= write ? MM_USE_WRITE : MM_USE_READ;
    return index;
}

// Index of the allocation in the allocation list, MM_INDEX_NONE when absent.
uint32_t cmiFindListed(__ServiceRec* service, SVC_ENGINE_CONTEXT* context,
                       __SvcAllocation* allocation)
{
    uint32_t c = service->AllocCacheSlot;
    if (c < MM_CACHE_SLOTS) {
        uint32_t index = cmi::CachedIndices(allocation)[c];
        if (index != MM_INDEX_NONE && index != 0 && index < context->AllocListUsed &&
            context->pAllocList[index].hKernel == allocation->hKernelMode)
            return index;
        return MM_INDEX_NONE;
    }
    for (uint32_t i = 1; i < context->AllocListUsed; ++i)
        if (context->pAllocList[i].hKernel == allocation->hKernelMode)
            return i;
    return MM_INDEX_NONE;
}

}  // namespace

extern "C" {

QVRESULT cmAddAllocation(void* hService, CMARG_ADDALLOCATION* pArg)
{
    __ServiceRec* service = cmi::Service(hService);
    SVC_ENGINE_CONTEXT* context = cmiCurrent(service);
    uint32_t position = 0;
    if (!context || !pArg || !pArg->pAllocation) {
        OS_PRINT(1, "cmAddAllocation: invalid argument @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    if (!cmiPatchPosition(context, pArg->pPatchLocation, &position)) {
        OS_PRINT(1, "cmAddAllocation: patched word outside the command buffer @ %s L%d\n",
                 __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    if (context->PatchListFree == 0 || context->PatchListUsed >= context->PatchListEntries) {
        OS_PRINT(1, "cmAddAllocation: patch list full @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    __SvcAllocation* allocation = pArg->pAllocation;
    uint32_t write = pArg->Flags & CM_ADDALLOCATION_FLAG_WRITE;
    uint32_t listed = cmiFindListed(service, context, allocation);
    if (listed == MM_INDEX_NONE &&
        (context->AllocListFree == 0 || context->AllocListUsed >= context->AllocListEntries)) {
        OS_PRINT(1, "cmAddAllocation: allocation list full @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    uint32_t tracking = cmiTrack(service, context, allocation, write);
    if (tracking == 0) {
        OS_PRINT(1, "cmAddAllocation: tracking list full @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }

    uint32_t c = service->AllocCacheSlot;
    if (listed == MM_INDEX_NONE) {
        listed = context->AllocListUsed++;
        context->AllocListFree--;
        context->pAllocList[listed].hKernel = allocation->hKernelMode;
        context->pAllocList[listed].Flags = pArg->Flags;
        if (c < MM_CACHE_SLOTS)
            cmi::CachedIndices(allocation)[c] = listed;
    } else if (write) {
        context->pAllocList[listed].Flags |= CM_ADDALLOCATION_FLAG_WRITE;
        allocation->UseState = MM_USE_WRITE;
    }

    uint32_t offset = pArg->Offset == CM_ALLOCATION_NO_OFFSET
                          ? 0xFFFFFFFFu
                          : (uint32_t)pArg->Offset + allocation->BaseOffset;
    cmiAppendPatch(context, tracking, listed, pArg, offset, position);
    cmiSetSlot(context, pArg->SlotId, allocation, pArg->Offset);
    return QV_OK;
}

QVRESULT cmFreeSlot(void* hService, CMARG_ADDALLOCATION* pArg)
{
    __ServiceRec* service = cmi::Service(hService);
    SVC_ENGINE_CONTEXT* context = cmiCurrent(service);
    uint32_t position = 0;
    if (!context || !pArg) {
        OS_PRINT(1, "cmFreeSlot: invalid argument @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    if (!cmiPatchPosition(context, pArg->pPatchLocation, &position)) {
        OS_PRINT(1, "cmFreeSlot: patched word outside the command buffer @ %s L%d\n", __func__,
                 __LINE__);
        return QV_E_INVALIDARG;
    }
    if (context->PatchListFree == 0 || context->PatchListUsed >= context->PatchListEntries) {
        OS_PRINT(1, "cmFreeSlot: patch list full @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    cmiAppendPatch(context, 0, 0, pArg, 0, position);
    cmiSetSlot(context, pArg->SlotId, nullptr, 0);
    return QV_OK;
}

QVRESULT cmAddSplitPoint(void* hService, uint32_t /*reserved*/)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || service->CurrentEngine >= SVC_MAX_ENGINES)
        return QV_E_INVALIDARG;
    SVC_ENGINE_CONTEXT* context = &service->Engines[service->CurrentEngine];
    context->LastSplitPoint =
        (uint32_t)((uint8_t*)context->pCmdBufCursor - (uint8_t*)context->pCmdBufStart) & ~3u;
    return QV_OK;
}

uint32_t cmCheckAllocationState(void* /*hService*/, uint32_t /*reserved*/,
                                const __SvcAllocation* allocation)
{
    return allocation ? allocation->UseState : 0;
}

void cmClearAllocation(void* hService, uint32_t /*reserved*/, const __SvcAllocation* allocation)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !allocation)
        return;
    uint32_t count = cmi::EngineCount(service);
    for (uint32_t i = 0; i < count; ++i) {
        SVC_PATCHSLOT_TABLE* table = service->Engines[i].pPatchSlotTable;
        if (!table || !table->pSlots)
            continue;
        for (uint32_t s = 0; s < table->SlotCount; ++s) {
            if (table->pSlots[s].pAllocation == allocation) {
                table->pSlots[s].pAllocation = nullptr;
                table->pSlots[s].Offset = 0;
            }
        }
    }
}

QVRESULT cmAllocationTracking(void* hService, uint32_t /*reserved*/, uint32_t enable)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service)
        return QV_E_INVALIDARG;
    uint32_t count = cmi::EngineCount(service);
    for (uint32_t i = 0; i < count; ++i) {
        SVC_PATCHSLOT_TABLE* table = service->Engines[i].pPatchSlotTable;
        if (!table)
            continue;
        table->TrackingSwitch = enable;
        if (enable)
            table->NeedFullAddressUpdate = 1;
    }
    return QV_OK;
}

uint32_t cmNeedUpdateFullAddress(void* hService, uint32_t /*reserved*/, uint32_t words)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || service->CurrentEngine >= SVC_MAX_ENGINES)
        return 1;
    SVC_ENGINE_CONTEXT* context = &service->Engines[service->CurrentEngine];
    uint32_t need = 0;
    if (context->pPatchSlotTable) {
        need = context->pPatchSlotTable->NeedFullAddressUpdate;
        context->pPatchSlotTable->NeedFullAddressUpdate = 0;
    }
    if ((uint64_t)context->CmdBufFree < (uint64_t)words + 1)
        return 1;
    return need;
}

TIV2_AllocationState* cmGetAllocationState(void* hService, uint32_t /*reserved*/)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || service->CurrentEngine >= SVC_MAX_ENGINES)
        return nullptr;
    SVC_PATCHSLOT_TABLE* table = service->Engines[service->CurrentEngine].pPatchSlotTable;
    return table ? table->pSlots : nullptr;
}

QVRESULT cmContentFlagEnable(void* hService, uint32_t /*reserved*/, uint32_t enable)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service)
        return QV_E_INVALIDARG;
    service->ContentFlagSwitch = enable;
    return QV_OK;
}

QVRESULT cmHwPatchingEnable(void* hService, uint32_t /*reserved*/, uint32_t enable)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service)
        return QV_E_INVALIDARG;
    service->HwPatching = enable;
    return QV_OK;
}

void cmSetOpenCLOnlyFlags(void* hService)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || service->Engines[0].OpenCLOnly1)
        return;
    uint32_t count = cmi::EngineCount(service);
    for (uint32_t i = 0; i < count; ++i) {
        if (service->Engines[i].OpenCLOnly1)
            break;
        service->Engines[i].OpenCLOnly0 = 1;
        service->Engines[i].OpenCLOnly1 = 1;
    }
}

void cmClearOpenCLOnlyFlags(void* hService)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service)
        return;
    uint32_t count = cmi::EngineCount(service);
    for (uint32_t i = 0; i < count; ++i) {
        service->Engines[i].OpenCLOnly0 = 0;
        service->Engines[i].OpenCLOnly1 = 1;
    }
}

SVC_SYNCOBJ_ENTRY* cmAddSyncObject2(void* hService, uint32_t hSyncObject,
                                    const uint32_t* commandWord, uint64_t fenceValue)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || service->CurrentEngine >= SVC_MAX_ENGINES)
        return nullptr;
    SVC_ENGINE_CONTEXT* context = &service->Engines[service->CurrentEngine];
    if (!context->pSyncObjList || context->SyncObjUsed >= context->SyncObjEntries ||
        !context->pCmdBufStart)
        return nullptr;
    SVC_SYNCOBJ_ENTRY* entry = &context->pSyncObjList[context->SyncObjUsed++];
    if (context->SyncObjFree)
        context->SyncObjFree--;
    entry->hSyncObject = hSyncObject;
    entry->CommandOffset =
        (uint32_t)((const uint8_t*)commandWord - (const uint8_t*)context->pCmdBufStart) & ~3u;
    entry->FenceValue = fenceValue;
    return entry;
}

QVRESULT cmAddAllocationHwPatch(void* /*hService*/, CMARG_ADDALLOCATION* /*pArg*/)
{
    return QV_OK;
}

QVRESULT cmFreeSlotHwPatch(void* /*hService*/, CMARG_ADDALLOCATION* /*pArg*/)
{
    return QV_OK;
}

QVRESULT cmRestoreAllocationListHwPatch(void* /*hService*/, uint32_t /*engine*/, void* /*list*/)
{
    return QV_OK;
}

QVRESULT cmSaveAllocationListHwPatch(void* /*hService*/, uint32_t /*engine*/, void* /*list*/)
{
    return QV_OK;
}

}  // extern "C"
