// Command space: reservations in the selected engine's buffer, their
// release, and the opening of a fresh buffer through the close callback.
#include <cstring>

#include "cm_api.h"
#include "cm_internal.h"
#include "cm_space.h"
#include "vog_format.h"

namespace cmi {

void OpenBuffer(__ServiceRec* service, SVC_ENGINE_CONTEXT* context)
{
    context->pPatchBase = (uint8_t*)context->pCmdBufStart;
    uint64_t words = 0;
    if (service->pfnCloseCallback) {
        CMARG_BROADCAST arg;
        memset(&arg, 0, sizeof arg);
        arg.Operation = CM_BROADCAST_OPEN;
        arg.Words = context->CmdBufFree;
        arg.pPosition = context->pCmdBufStart;
        if (!service->pfnCloseCallback(service, &arg, 0)) {
            OS_PRINT(1, "CM open buffer failed ! @ %s L%d\n", __func__, __LINE__);
            arg.Words = 0;
        }
        words = arg.Words;
        if (words > context->CmdBufFree) {
            OS_PRINT(1, "CM open buffer: %llu header words do not fit @ %s L%d\n",
                     (unsigned long long)words, __func__, __LINE__);
            words = 0;
        }
    }
    context->CmdBufFree -= (uint32_t)words;
    context->pCmdBufCursor += words;
    context->HeaderWords = (uint32_t)words;
    context->BufferOpened = 1;
}

}  // namespace cmi

namespace {

bool cmiLacksRoom(const SVC_ENGINE_CONTEXT* context, const CMARG_GETSPACE* arg)
{
    return context->CmdBufFree < arg->NumWords || context->AllocListFree < arg->NumAllocations ||
           context->PatchListFree < arg->NumPatches;
}

// Chooses the current engine from the selection mask; false when no engine
// of the mask exists.
bool cmiSelectCurrent(__ServiceRec* service)
{
    uint32_t count = cmi::EngineCount(service);
    uint32_t mask = service->SelectionMask;
    for (uint32_t i = 0; i < count; ++i) {
        if (!(mask & (1u << i)))
            continue;
        SVC_ENGINE_CONTEXT* context = &service->Engines[i];
        service->CurrentEngine = i;
        context->NumOtherSelected = 0;
        for (uint32_t j = i + 1; j < count; ++j)
            if (mask & (1u << j))
                context->OtherSelected[context->NumOtherSelected++] = j;
        return true;
    }
    return false;
}

// Makes room on every engine (a flush submits them all) and opens the
// current engine's buffer; the current engine or null.
SVC_ENGINE_CONTEXT* cmiPrepare(__ServiceRec* service, const CMARG_GETSPACE* arg)
{
    uint32_t count = cmi::EngineCount(service);
    bool flushed = false;
    for (uint32_t i = 0; i < count && !flushed; ++i) {
        SVC_ENGINE_CONTEXT* context = &service->Engines[i];
        if (!context->pCmdBufStart)
            continue;
        bool selectionLeft = service->SelectionMask != service->PrevSelectionMask &&
                             (service->PrevSelectionMask & (1u << i));
        if (selectionLeft || cmiLacksRoom(context, arg)) {
            cmFlush(service, 0);
            flushed = true;
        }
    }
    if (!cmiSelectCurrent(service))
        return nullptr;
    service->PrevSelectionMask = service->SelectionMask;
    SVC_ENGINE_CONTEXT* context = &service->Engines[service->CurrentEngine];
    if (!context->pCmdBufStart) {
        OS_PRINT(1, "cmGetSpace: engine %u has no command buffer @ %s L%d\n",
                 service->CurrentEngine, __func__, __LINE__);
        return nullptr;
    }
    if (!context->BufferOpened) {
        uint32_t usable = cmi::UsableWords(context);
        if (context->CmdBufFree + CM_RESERVED_WORDS > usable)
            cmReset(service, service->CurrentEngine);  // never reset since its creation
        cmi::OpenBuffer(service, context);
    }
    if (cmiLacksRoom(context, arg)) {
        // Larger than what the (flushed) buffer offers.
        OS_PRINT(1, "cmGetSpace: %llu words, %u allocations, %u patches do not fit engine %u "
                    "@ %s L%d\n",
                 (unsigned long long)arg->NumWords, arg->NumAllocations, arg->NumPatches,
                 service->CurrentEngine, __func__, __LINE__);
        return nullptr;
    }
    if (service->ContentFlagSwitch)
        context->ContentFlag |= arg->Flags & CM_GETSPACE_FLAG_CONTENT;
    context->AllocUsedAtBoundary = context->AllocListUsed;
    context->PatchUsedAtBoundary = context->PatchListUsed;
    return context;
}

}  // namespace

extern "C" {

QVRESULT cmGetSpace(void* hService, CMARG_GETSPACE* pArg)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !pArg || !pArg->ppWritePointer) {
        OS_PRINT(1, "cmGetSpace: invalid argument @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    *pArg->ppWritePointer = nullptr;
    if (cmi::EngineCount(service) == 0)
        return QV_OK;
    SVC_ENGINE_CONTEXT* context = cmiPrepare(service, pArg);
    if (!context)
        return QV_OK;
    context->pPatchBase = (uint8_t*)context->pCmdBufStart;
    context->WordsAsked = (uint32_t)pArg->NumWords;
    *pArg->ppWritePointer = context->pCmdBufCursor;
    context->ReservationPos = (uint32_t)(context->pCmdBufCursor - context->pCmdBufStart);
    return QV_OK;
}

QVRESULT cmReleaseSpace(void* hService, CMARG_RELEASESPACE* pArg)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !pArg || service->CurrentEngine >= SVC_MAX_ENGINES) {
        OS_PRINT(1, "cmReleaseSpace: invalid argument @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    SVC_ENGINE_CONTEXT* context = &service->Engines[service->CurrentEngine];
    if (pArg->NumWords > context->WordsAsked || pArg->NumWords > context->CmdBufFree) {
        OS_PRINT(1, "cmReleaseSpace: %llu words released, %u reserved @ %s L%d\n",
                 (unsigned long long)pArg->NumWords, context->WordsAsked, __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    uint32_t used = (uint32_t)pArg->NumWords;
    context->CmdBufFree -= used;
    context->pCmdBufCursor += used;
    context->WordsAsked -= used;
    context->AllocUsedAtBoundary = context->AllocListUsed;
    context->PatchUsedAtBoundary = context->PatchListUsed;
    context->pPatchBase = (uint8_t*)context->pCmdBufStart;
    context->ReservationPos += used;
    return QV_OK;
}

QVRESULT cmGetTempSpace(void* hService, CMARG_GETSPACE* pArg)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !pArg || !pArg->ppWritePointer) {
        OS_PRINT(1, "cmGetTempSpace: invalid argument @ %s L%d\n", __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    *pArg->ppWritePointer = nullptr;
    if (pArg->NumWords * 4 > SVC_TEMP_CMDBUF_BYTES || !cmiSelectCurrent(service))
        return QV_OK;
    SVC_ENGINE_CONTEXT* context = &service->Engines[service->CurrentEngine];
    if (!context->pCmdBufStart || !context->pTempCmdBuf)
        return QV_OK;
    if (!context->BufferOpened)
        cmi::OpenBuffer(service, context);
    service->PrevSelectionMask = service->SelectionMask;
    context->AllocUsedAtBoundary = context->AllocListUsed;
    context->PatchUsedAtBoundary = context->PatchListUsed;
    *pArg->ppWritePointer = (uint32_t*)context->pTempCmdBuf;
    context->pPatchBase = (uint8_t*)context->pTempCmdBuf -
                          ((uint8_t*)context->pCmdBufCursor - (uint8_t*)context->pCmdBufStart);
    context->TempSpaceFlag = 1;
    context->WordsAsked = (uint32_t)pArg->NumWords;
    context->ReservationPos = (uint32_t)(context->pCmdBufCursor - context->pCmdBufStart);
    return QV_OK;
}

QVRESULT cmReleaseTempSpace(void* hService, CMARG_RELEASESPACE* pArg)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !pArg || service->CurrentEngine >= SVC_MAX_ENGINES)
        return QV_E_INVALIDARG;
    SVC_ENGINE_CONTEXT* context = &service->Engines[service->CurrentEngine];
    context->TempSpaceFlag = 0;
    context->AllocUsedAtBoundary = context->AllocListUsed;
    context->PatchUsedAtBoundary = context->PatchListUsed;
    context->pPatchBase = (uint8_t*)context->pCmdBufStart;
    return QV_OK;
}

}  // extern "C"
