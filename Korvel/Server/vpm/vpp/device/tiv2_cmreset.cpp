// The engine reset with its patch slots sized by the chip device.
#include "tiv2_cmreset.h"

#include <cstdio>
#include <cstring>

#include "cm_api.h"
#include "os_mem.h"
#include "svc_service_rec.h"
#include "tiv2_device9.h"
#include "vog_format.h"

namespace {

// More patch slots than any class table gives; a larger answer is refused.
const uint64_t kMaxPatchSlots = 1u << 20;

// Caps the recorded count at the array limit, so an index below the result stays inside Engines.
uint32_t EngineCount(const __ServiceRec* service)
{
    return service->EngineCount < SVC_MAX_ENGINES ? service->EngineCount : SVC_MAX_ENGINES;
}

}  // namespace

extern "C" {

// Each failure returns before cmReset, so the engine is then not reset. pSlots stays null in those
// cases, and the next call tries the sizing again.
void cmResetExt(void* hService, uint32_t engine)
{
    __ServiceRec* service = (__ServiceRec*)hService;
    if (!service || engine >= EngineCount(service) ||
        !service->Engines[engine].pPatchSlotTable) {
        OS_PRINT(1, "cmResetExt: invalid engine %u @ %s L%d\n", engine, __func__, __LINE__);
        return;
    }
    SVC_PATCHSLOT_TABLE* table = service->Engines[engine].pPatchSlotTable;
    if (!table->pSlots) {
        if (!service->pChipDevice) {
            OS_PRINT(1, "cmResetExt: no chip device @ %s L%d\n", __func__, __LINE__);
            return;
        }
        CMARG_BROADCAST query;
        // Clearing the query means a broadcast that leaves Words alone reads as 0 and is refused
        // below.
        memset(&query, 0, sizeof query);
        query.Operation = CM_BROADCAST_SLOT_COUNT;
        service->pChipDevice->cmBroadCast(&query);
        // The upper limit also keeps the byte size below from overflowing and lets the count fit
        // the 32-bit SlotCount.
        if (query.Words == 0 || query.Words > kMaxPatchSlots) {
            OS_PRINT(1, "cmResetExt: slot count %llu refused @ %s L%d\n",
                     (unsigned long long)query.Words, __func__, __LINE__);
            return;
        }
        void* slots = nullptr;
        if (osAllocMem(query.Words * sizeof(TIV2_AllocationState), TAG_DQ7, &slots) !=
            OS_MEM_OK) {
            OS_PRINT(1, "osAlloc - Could not allocate memory \r\n");
            osDebugPrint("%s", "Out of memory in cmResetExt\n");
            return;
        }
        // A non-null pSlots marks the engine as sized, so it is stored only after the allocation
        // succeeded, and later calls go straight to the reset.
        table->pSlots = (TIV2_AllocationState*)slots;
        table->SlotCount = (uint32_t)query.Words;
    }
    cmReset(service, engine);
}

}  // extern "C"
