// Command submission: closing a buffer, its header word, the end marker, the
// render escape, the engine reset, the frees that waited for the submission,
// and the patch entries of an open reservation carried into the new buffer.
#include <cstring>

#include "cm_api.h"
#include "cm_internal.h"
#include "cm_space.h"
#include "os_mem.h"
#include "svc_calls.h"
#include "svc_escape.h"
#include "vog_format.h"

extern "C" {
uint32_t hwNULL = 0;
PFN_CM_CMODEL_FLUSH pfnCModelFlushEngine = nullptr;
}

namespace {

bool cmiHoldsCommands(const SVC_ENGINE_CONTEXT* context)
{
    if (!context->pCmdBufStart)
        return false;
    uint32_t usable = cmi::UsableWords(context);
    uint32_t empty = usable > CM_RESERVED_WORDS ? usable - CM_RESERVED_WORDS : 0;
    return context->CmdBufFree != context->CmdBufSize && context->CmdBufFree != empty;
}

QVRESULT cmiRender(__ServiceRec* service, uint32_t engine)
{
    SVC_ENGINE_CONTEXT* context = &service->Engines[engine];
    __SvcDeviceInfoRec* device = service->pDevice;
    if (!device || !context->pCmdBufStart) {
        OS_PRINT(1, "CM Render failed : no device or context @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    SVC_ESCAPE_IN in;
    SVC_ESCAPE_OUT out;
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.Render.Code = SVC_ESC_RENDER;
    in.Render.hDevice = device->hDevice;
    in.Render.hContext = context->hContext;
    in.Render.Length =
        (uint32_t)((uint8_t*)context->pCmdBufCursor - (uint8_t*)context->pCmdBufStart) & ~3u;
    in.Render.AllocationsUsed = context->AllocListUsed;
    in.Render.PatchesUsed = context->PatchListUsed;
    if (hwNULL)
        in.Render.Flags |= SVC_RENDER_FLAG_NULL_HW;
    __svcSendOSEscape(device->Fd, 0, 0, &in, &out);
    QVRESULT result = svcRenderResult(out.Status);
    if (result != QV_OK)
        OS_PRINT(1, "CM Render failed ! RetStatus = 0x%x\n", (uint32_t)result);
    if (result == QV_E_ILLEGAL_INSTRUCTION)
        OS_PRINT(1, "CM Render failed : illegal instruction !\n");
    if (result == QV_E_RENDER_OUTOFMEMORY)
        OS_PRINT(1, "CM Render failed : out of memory !\n");
    return result;
}

// Saves the patch entries of the open reservation of an engine and cuts the
// lists back to the reservation boundary.
QVRESULT cmiSavePatches(SVC_ENGINE_CONTEXT* context, CMARG_ADDALLOCATION** saved,
                        uint32_t count)
{
    *saved = nullptr;
    uint32_t from = context->PatchUsedAtBoundary;
    if (count == 0 || from > context->PatchListUsed || count > context->PatchListUsed - from)
        return QV_E_INVALIDARG;
    void* block = nullptr;
    if (osAllocMem((uint64_t)count * sizeof(CMARG_ADDALLOCATION), TAG_DQ7I, &block) != OS_MEM_OK) {
        OS_PRINT(1, "cmSavePatchList: out of memory @ %s L%d\n", __func__, __LINE__);
        return QV_E_OUTOFMEMORY;
    }
    CMARG_ADDALLOCATION* records = (CMARG_ADDALLOCATION*)block;
    uint32_t cursorWord = (uint32_t)(context->pCmdBufCursor - context->pCmdBufStart);
    for (uint32_t k = 0; k < count; ++k) {
        const SVC_PATCHLIST_ENTRY* entry = &context->pPatchList[from + k];
        uint32_t tracking = context->pPatchTrackingIndex[from + k];
        __SvcAllocation* allocation =
            tracking && tracking < context->TrackingUsed ? context->pTrackingList[tracking].pAllocation
                                                         : nullptr;
        CMARG_ADDALLOCATION* record = &records[k];
        record->pAllocation = allocation;
        record->Flags = allocation && allocation->UseState == MM_USE_WRITE
                            ? CM_ADDALLOCATION_FLAG_WRITE
                            : 0;
        record->SlotId = entry->SlotId;
        record->TypeWord = entry->TypeWord;
        if (entry->AllocationOffset == 0xFFFFFFFFu)
            record->Offset = CM_ALLOCATION_NO_OFFSET;
        else
            record->Offset = entry->AllocationOffset - (allocation ? allocation->BaseOffset : 0);
        // The word offset inside the open reservation, kept in the pointer field.
        record->pPatchLocation =
            (uint32_t*)(uintptr_t)(uint32_t)(entry->PatchOffset / 4 - cursorWord);
    }
    context->AllocListUsed = context->AllocUsedAtBoundary;
    context->PatchListUsed = from;
    *saved = records;
    return QV_OK;
}

void cmiRestorePatches(__ServiceRec* service, uint32_t engine, CMARG_ADDALLOCATION* saved,
                       uint32_t count)
{
    SVC_ENGINE_CONTEXT* context = &service->Engines[engine];
    context->AllocUsedAtBoundary = context->AllocListUsed;
    context->PatchUsedAtBoundary = context->PatchListUsed;
    uint8_t* base = context->pPatchBase ? context->pPatchBase : (uint8_t*)context->pCmdBufStart;
    if (!context->BufferOpened)
        cmi::OpenBuffer(service, context);
    uint32_t h = (uint32_t)(context->pCmdBufCursor - context->pCmdBufStart);
    context->pPatchBase = base;
    uint32_t previous = service->CurrentEngine;
    service->CurrentEngine = engine;
    for (uint32_t k = 0; saved && k < count; ++k) {
        CMARG_ADDALLOCATION record = saved[k];
        uint32_t offset = (uint32_t)(uintptr_t)record.pPatchLocation;
        record.pPatchLocation = (uint32_t*)(base + (uint64_t)(h + offset) * 4);
        if (record.pAllocation)
            cmAddAllocation(service, &record);
        else
            cmFreeSlot(service, &record);
    }
    service->CurrentEngine = previous;
    osFreeMem(saved);
    context->pPatchBase = context->TempSpaceFlag && context->pTempCmdBuf
                              ? (uint8_t*)context->pTempCmdBuf - (uint64_t)h * 4
                              : (uint8_t*)context->pCmdBufStart;
}

// True when one of the patch records carried into the next buffer names the
// allocation.
bool cmiNamedBySaved(const __SvcAllocation* allocation, const CMARG_ADDALLOCATION* saved,
                     uint32_t count)
{
    for (uint32_t k = 0; saved && k < count; ++k)
        if (saved[k].pAllocation == allocation)
            return true;
    return false;
}

bool cmiResourceNamedBySaved(__SvcResource* resource, const CMARG_ADDALLOCATION* saved,
                             uint32_t count)
{
    TIV2_LINKLIST_NODE* head = &resource->Allocations;
    cmi::RingInit(head);
    for (TIV2_LINKLIST_NODE* n = head->next; n != head; n = n->next)
        if (cmiNamedBySaved((const __SvcAllocation*)n, saved, count))
            return true;
    return false;
}

// Moves every node of a ring onto an empty one.
void cmiTakeRing(TIV2_LINKLIST_NODE* from, TIV2_LINKLIST_NODE* to)
{
    to->next = to;
    to->prev = to;
    while (TIV2_LINKLIST_NODE* node = cmi::RingPop(from))
        cmi::RingAppend(to, node);
}

// The frees that waited for this engine's buffer. The lists are taken whole
// first: a free that is still not possible (an allocation named by the patch
// records carried into the next buffer, or one another engine's pending
// buffer still uses, which mmFree queues again) waits for the next flush.
void cmiRunDeferredFrees(__ServiceRec* service, SVC_ENGINE_CONTEXT* context,
                         const CMARG_ADDALLOCATION* saved, uint32_t savedCount)
{
    // Most flushes find both lists empty (every engine is asked each flush).
    if (cmi::RingEmpty(&context->DeferredResources) && cmi::RingEmpty(&context->DeferredAllocations))
        return;
    TIV2_LINKLIST_NODE resources;
    cmiTakeRing(&context->DeferredResources, &resources);
    while (TIV2_LINKLIST_NODE* node = cmi::RingPop(&resources)) {
        __SvcResource* resource = (__SvcResource*)node;
        if (cmiResourceNamedBySaved(resource, saved, savedCount)) {
            cmi::RingAppend(&context->DeferredResources, node);
            continue;
        }
        MMARG_FREE request;
        memset(&request, 0, sizeof request);
        request.pResource = resource;
        if (mmFree(service, &request) != QV_OK)
            OS_PRINT(1, "mmFree : destroy allocation failed!\n");
        osFreeMem(resource);
    }
    TIV2_LINKLIST_NODE allocations;
    cmiTakeRing(&context->DeferredAllocations, &allocations);
    __SvcAllocation* batch[MM_MAX_ALLOCATIONS_PER_REQUEST];
    uint32_t n = 0;
    for (;;) {
        TIV2_LINKLIST_NODE* node = cmi::RingPop(&allocations);
        if (node && cmiNamedBySaved((__SvcAllocation*)node, saved, savedCount)) {
            cmi::RingAppend(&context->DeferredAllocations, node);
            continue;
        }
        if (node)
            batch[n++] = (__SvcAllocation*)node;
        if (n == MM_MAX_ALLOCATIONS_PER_REQUEST || (!node && n > 0)) {
            MMARG_FREE request;
            memset(&request, 0, sizeof request);
            request.NumAllocations = n;
            request.ppAllocations = batch;
            if (mmFree(service, &request) != QV_OK)
                OS_PRINT(1, "mmFree : destroy allocation failed!\n");
            n = 0;
        }
        if (!node)
            break;
    }
}

// Writes the fence of the flush when a fence context is registered.
void cmiFlushFence(__ServiceRec* service, SVC_ENGINE_CONTEXT* context, uint32_t engine)
{
    uint32_t slot = service->AllocCacheSlot * 32 + engine;
    if (slot >= SVC_MAX_ENGINES || !service->FenceContexts[slot] || !service->pfnSendFence)
        return;
    if (!hwNULL)
        service->FlushFenceCounters[engine]++;
    uint8_t* base = context->pPatchBase;
    context->pPatchBase = (uint8_t*)context->pCmdBufStart;
    uint32_t* cursor = context->pCmdBufCursor;
    mmSendFence(service, service->FlushFenceCounters[engine], &cursor, slot, context->ContentFlag);
    uint64_t written = cursor >= context->pCmdBufCursor ? (uint64_t)(cursor - context->pCmdBufCursor) : 0;
    if (written <= context->CmdBufFree) {
        context->pCmdBufCursor = cursor;
        context->CmdBufFree -= (uint32_t)written;
    } else {
        OS_PRINT(1, "CM flush fence overran the buffer @ %s L%d\n", __func__, __LINE__);
    }
    context->pPatchBase = base;
}

// Closes the buffer; false when the callback refused.
bool cmiClose(__ServiceRec* service, SVC_ENGINE_CONTEXT* context)
{
    uint64_t words = 0;
    if (service->pfnCloseCallback) {
        CMARG_BROADCAST arg;
        memset(&arg, 0, sizeof arg);
        arg.Operation = CM_BROADCAST_CLOSE;
        arg.Words = context->CmdBufFree;
        arg.pPosition = context->pCmdBufCursor;
        if (!service->pfnCloseCallback(service, &arg, 0) || arg.Words > context->CmdBufFree) {
            OS_PRINT(1, "CM close buffer failed !\n");
            return false;
        }
        words = arg.Words;
    }
    context->CmdBufFree -= (uint32_t)words;
    context->pCmdBufCursor += words;
    return true;
}

void cmiFinishHeader(__ServiceRec* service, SVC_ENGINE_CONTEXT* context)
{
    uint32_t length = (uint32_t)(context->pCmdBufCursor - context->pCmdBufStart);
    if (context->HeaderWords > CM_HEADER_WORD_FLAGS) {
        uint32_t* word = &context->pCmdBufStart[CM_HEADER_WORD_FLAGS];
        uint32_t clear = CM_HEADER_LENGTH_MASK | CM_HEADER_CLEARED | CM_HEADER_OPENCL_ONLY;
        uint32_t set = context->OpenCLOnly0 ? CM_HEADER_OPENCL_ONLY : 0;
        if (service->ContentFlagSwitch) {
            clear |= CM_HEADER_CONTENT;
            set |= context->ContentFlag ? CM_HEADER_CONTENT : 0;
        }
        set |= (length << CM_HEADER_LENGTH_SHIFT) & CM_HEADER_LENGTH_MASK;
        *word = (*word & ~clear) | set;
    }
    memcpy(context->pCmdBufCursor, CM_END_MARKER, 4);
}

void cmiEndTracking(__ServiceRec* service, SVC_ENGINE_CONTEXT* context, uint32_t engine)
{
    uint32_t c = service->AllocCacheSlot;
    for (uint32_t t = 1; t < context->TrackingUsed; ++t) {
        SVC_TRACKING_ENTRY* entry = &context->pTrackingList[t];
        __SvcAllocation* allocation = entry->pAllocation;
        if (!allocation)
            continue;
        if (c < MM_CACHE_SLOTS) {
            allocation->CachedTrackingIndex[c] = MM_INDEX_NONE;
            cmi::CachedIndices(allocation)[c] = MM_INDEX_NONE;
        }
        allocation->UseState = MM_USE_NONE;
        if (allocation->PoolFlag)
            mmSaveFenceID(service, allocation, service->FlushFenceCounters[engine],
                          c * 32 + engine, entry->hKernel);
    }
}

}  // namespace

namespace cmi {

bool AllocationInUse(const __ServiceRec* service, __SvcAllocation* allocation)
{
    uint32_t c = service->AllocCacheSlot;
    if (c < MM_CACHE_SLOTS)
        return CachedIndices(allocation)[c] != MM_INDEX_NONE;
    uint32_t count = EngineCount(service);
    for (uint32_t i = 0; i < count; ++i) {
        const SVC_ENGINE_CONTEXT* context = &service->Engines[i];
        for (uint32_t t = 1; context->pTrackingList && t < context->TrackingUsed; ++t)
            if (context->pTrackingList[t].pAllocation == allocation)
                return true;
    }
    return false;
}

}  // namespace cmi

extern "C" {

QVRESULT cmFlush(void* hService, uint32_t /*reserved*/)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service)
        return QV_E_INVALIDARG;
    int fd = service->pDevice ? service->pDevice->Fd : -1;
    uint32_t profiling = svcIsProfilingActive();
    if (profiling)
        svcSendCmFlushEnterPerfEvent(fd);

    QVRESULT result = QV_OK;
    bool completed = true;
    uint32_t count = cmi::EngineCount(service);
    bool submitted[SVC_MAX_ENGINES] = {};
    for (uint32_t i = 0; i < count; ++i) {
        SVC_ENGINE_CONTEXT* context = &service->Engines[i];
        if (!cmiHoldsCommands(context))
            continue;

        CMARG_ADDALLOCATION* saved = nullptr;
        uint32_t pending = context->PatchListUsed >= context->PatchUsedAtBoundary
                               ? context->PatchListUsed - context->PatchUsedAtBoundary
                               : 0;
        if (!service->HwPatching && pending > 0 &&
            cmiSavePatches(context, &saved, pending) != QV_OK)
            pending = 0;
        bool simulator = service->pDevice &&
                         service->pDevice->DeviceType == SVC_DEVICE_TYPE_SIMULATOR;
        if (simulator && service->pfnSimulatorHooks[0])
            service->pfnSimulatorHooks[0](service, i);

        cmiFlushFence(service, context, i);
        if (!cmiClose(service, context)) {
            // The buffer stays pending; its saved entries go back into it.
            if (saved) {
                context->PatchListUsed = context->PatchUsedAtBoundary;
                cmiRestorePatches(service, i, saved, pending);
            }
            if (result == QV_OK)
                result = QV_E_INVALIDARG;
            completed = false;
            break;
        }
        if (context->pCmdBufCursor >= context->pCmdBufStart + context->CmdBufSize) {
            OS_PRINT(1, "CM close buffer failed : no room for the end marker @ %s L%d\n",
                     __func__, __LINE__);
            osFreeMem(saved);
            if (result == QV_OK)
                result = QV_E_INVALIDARG;
            completed = false;
            break;
        }
        cmiEndTracking(service, context, i);
        cmiFinishHeader(service, context);

        QVRESULT rendered = cmiRender(service, i);
        if (rendered != QV_OK && result == QV_OK)
            result = rendered;

        cmReset(service, i);
        if (simulator) {
            if (service->pfnSimulatorHooks[1])
                service->pfnSimulatorHooks[1](service, i);
            if (service->pfnSimulatorHooks[2])
                service->pfnSimulatorHooks[2](service, i);
        }
        submitted[i] = true;
        cmiRunDeferredFrees(service, context, saved, pending);
        context->ReservationPos = (uint32_t)(context->pCmdBufCursor - context->pCmdBufStart);
        if (saved || context->TempSpaceFlag)
            cmiRestorePatches(service, i, saved, saved ? pending : 0);
    }
    // Frees queued on an engine that had nothing to submit wait for the
    // buffers just submitted only.
    for (uint32_t i = 0; completed && i < count; ++i)
        if (!submitted[i])
            cmiRunDeferredFrees(service, &service->Engines[i], nullptr, 0);

    if (profiling)
        svcSendCmFlushExitPerfEvent(fd);
    __svcCheckProfilingActive(service);
    return result;
}

QVRESULT __svcRender(void* hService, uint32_t /*reserved*/)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || service->CurrentEngine >= SVC_MAX_ENGINES)
        return QV_E_INVALIDARG;
    return cmiRender(service, service->CurrentEngine);
}

QVRESULT __svcFlushEngine(void* hService, uint32_t /*reserved*/)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !service->pDevice)
        return QV_E_INVALIDARG;
    SVC_ESCAPE_IN in;
    SVC_ESCAPE_OUT out;
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.Plain.Code = SVC_ESC_FLUSH_ENGINE;
    if (!__svcSendOSEscape(service->pDevice->Fd, 0, 0, &in, &out) || out.Status != 0)
        return QV_E_INVALIDARG;
    return QV_OK;
}

QVRESULT cmSavePatchList(void* hService, uint32_t /*reserved*/, void** ppList, uint32_t count)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !ppList || service->CurrentEngine >= SVC_MAX_ENGINES)
        return QV_E_INVALIDARG;
    SVC_ENGINE_CONTEXT* context = &service->Engines[service->CurrentEngine];
    CMARG_ADDALLOCATION* saved = nullptr;
    QVRESULT r = cmiSavePatches(context, &saved, count);
    *ppList = saved;
    return r;
}

QVRESULT cmRestorePatchList(void* hService, uint32_t /*reserved*/, void** ppList, uint32_t count)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !ppList || service->CurrentEngine >= SVC_MAX_ENGINES)
        return QV_E_INVALIDARG;
    cmiRestorePatches(service, service->CurrentEngine, (CMARG_ADDALLOCATION*)*ppList, count);
    *ppList = nullptr;
    return QV_OK;
}

uint32_t cmCModelFlushEngine(void* /*hService*/, uint32_t engine)
{
    return pfnCModelFlushEngine ? pfnCModelFlushEngine(engine, engine) : 1;
}

}  // extern "C"
