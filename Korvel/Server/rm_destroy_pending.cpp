// Least form of resource destruction, until resource creation and
// destruction are built: frees the resource's allocations.
#include "mm_adapter.h"
#include "rm_resource.h"
#include "tiv2_server.h"

extern "C" {

// Frees the resource's allocations; the result of the last free.
QVRESULT rmDestroyResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource)
{
    if (!resource)
        return QV_E_INVALIDARG;
    QVRESULT res = QV_OK;
    if (resource->pAllocations) {
        for (uint32_t i = 0; i < resource->AllocationCount; ++i)
            res = mmFree_krv(server, &resource->pAllocations[i]);
    }
    return res;
}

}  // extern "C"
