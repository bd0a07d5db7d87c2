// Engine reset: an empty command buffer with its reserve, and restarted
// allocation, patch and tracking lists.
#include "cm_api.h"
#include "cm_internal.h"

#include "vog_format.h"

namespace {

uint32_t cmiLess(uint32_t value, uint32_t reserve)
{
    return value > reserve ? value - reserve : 0;
}

}  // namespace

extern "C" {

QVRESULT cmReset(void* hService, uint32_t engine)
{
    __ServiceRec* service = (__ServiceRec*)hService;
    if (!service || engine >= SVC_MAX_ENGINES) {
        OS_PRINT(1, "cmReset: invalid engine %u @ %s L%d\n", engine, __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    SVC_ENGINE_CONTEXT* context = &service->Engines[engine];
    context->WordsAsked = 0;
    context->AllocListUsed = 1;
    context->PatchListUsed = 0;
    context->LastSplitPoint = 0;
    context->OpenCLOnly0 = 0;
    context->OpenCLOnly1 = 0;
    context->pCmdBufCursor = context->pCmdBufStart;
    context->TrackingUsed = 1;
    context->BufferOpened = 0;
    context->CmdBufFree = cmiLess(cmi::UsableWords(context), CM_RESERVED_WORDS);
    context->AllocListFree = cmiLess(context->AllocListEntries, 2);
    context->PatchListFree = cmiLess(context->PatchListEntries, 1);
    if (context->pPatchSlotTable)
        context->pPatchSlotTable->NeedFullAddressUpdate = 1;
    context->ContentFlag = 0;
    context->HeaderWords = 0;
    context->pPatchBase = (uint8_t*)context->pCmdBufStart;
    context->AllocUsedAtBoundary = context->AllocListUsed;
    context->PatchUsedAtBoundary = context->PatchListUsed;
    return QV_OK;
}

}  // extern "C"
