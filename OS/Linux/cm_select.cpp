// Engine selection of the command manager.
#include "cm_api.h"
#include "cm_space.h"

extern "C" {

QVRESULT cmSetGPUSelection(void* hService, uint32_t mask)
{
    __ServiceRec* service = (__ServiceRec*)hService;
    if (!service)
        return QV_E_INVALIDARG;
    service->SelectionMask = mask;
    return QV_OK;
}

uint32_t cmGetGPUSelection(void* hService)
{
    __ServiceRec* service = (__ServiceRec*)hService;
    return service ? service->SelectionMask : 0;
}

}  // extern "C"
