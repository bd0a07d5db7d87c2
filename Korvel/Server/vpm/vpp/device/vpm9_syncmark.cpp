// The once-only 3D wait mark on the allocation of a video surface.
#include "mm_api.h"
#include "vpm9_tiled.h"

__SvcAllocation* Set3DWaitSyncObject(RM_RESOURCE_KRV* surface, uint32_t sub, uint32_t* pMarked)
{
    MM_ALLOCATION_KRV* allocation = rmSubResAllocation(surface, sub);
    if (!allocation || allocation->hAllocation == 0) return nullptr;
    __SvcAllocation* tracked = reinterpret_cast<__SvcAllocation*>(allocation->hAllocation);
    if (pMarked) *pMarked = 0;
    if (tracked->Use3D != 0 && tracked->Wait3DMark == 0) {
        tracked->Wait3DMark = 1;
        if (pMarked) *pMarked = 1;
    }
    return tracked;
}
