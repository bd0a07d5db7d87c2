// Engine selection of the command manager.
#include "cm_api.h"

extern "C" {

QVRESULT cmSetGPUSelection(void* hService, uint32_t mask)
{
    __ServiceRec* service = (__ServiceRec*)hService;
    if (!service)
        return QV_E_INVALIDARG;
    service->SelectionMask = mask;
    return QV_OK;
}

}  // extern "C"
