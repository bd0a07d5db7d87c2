// The allocation-manager route of the memory manager (chosen per
// allocation; nothing creates the manager in this build).
#pragma once

#include <cstdint>

#include "mm_api.h"
#include "svc_service_rec.h"

namespace mmi {

// What the manager answered for one created allocation.
struct PoolAnswer {
    uint32_t Index;          // the manager's allocation index
    uint32_t KernelHandle;
    uint32_t Offset;
    uint32_t* pIndexCache;
    uint64_t PhysAddress;
};

inline void* Manager(const __ServiceRec* service)
{
    return service->pDevice ? service->pDevice->pAllocationManager : nullptr;
}

QVRESULT CreateAmAllocation(__ServiceRec* service, MMARG_ALLOC* arg, PoolAnswer* answers);
QVRESULT DestroyAmAllocation(__ServiceRec* service, __SvcResource* resource,
                             const uint32_t* indices, uint32_t count);
QVRESULT LockAmAllocation(__ServiceRec* service, MMARG_LOCK* arg, uint32_t* handle,
                          void** cpuAddress);
QVRESULT UnlockAmAllocation(__ServiceRec* service, MMARG_UNLOCK* arg);

}  // namespace mmi
