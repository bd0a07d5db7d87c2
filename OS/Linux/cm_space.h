// Command space and allocation references: what a command writer passes to
// the command manager to reserve words in the selected engine's buffer,
// release them, and record the GPU address words it wrote.
//
// The writer's contract: reserve with cmGetSpace for the most words (and
// allocation and patch entries) it may write; write at the returned write
// pointer; for every address dword write the allocation's address word plus
// the byte offset and record it with cmAddAllocation (cmFreeSlot for a slot
// whose allocation is gone); release with cmReleaseSpace and the number of
// words actually written. cmGetSpace answers 0; a reservation that produced
// no write pointer (null) means no space (no engine selected, or a request
// larger than an empty buffer).
#pragma once

#include <cstdint>

#include "osdef.h"
#include "svc_service_rec.h"

struct __SvcAllocation;  // the memory manager's tracking record (opaque here)

// Reservation request.
typedef struct _CMARG_GETSPACE {
    uint64_t Reserved;           // not read by the command manager
    uint64_t NumWords;           // words needed
    uint32_t NumAllocations;     // allocation-list entries needed
    uint32_t NumPatches;         // patch-list entries needed
    uint32_t** ppWritePointer;   // filled with the write pointer
    uint32_t Flags;              // bit 1: sets the buffer's content flag (when enabled)
} CMARG_GETSPACE;

#define CM_GETSPACE_FLAG_CONTENT 0x2u

// Release of a reservation.
typedef struct _CMARG_RELEASESPACE {
    uint64_t Reserved;           // not read
    uint64_t NumWords;           // words written since cmGetSpace
} CMARG_RELEASESPACE;

// One allocation reference (or, for cmFreeSlot, a slot without allocation).
typedef struct _CMARG_ADDALLOCATION {
    uint32_t Reserved;                // not read
    struct __SvcAllocation* pAllocation;  // null only for cmFreeSlot records
    uint32_t Flags;                   // bit 0: the GPU writes the allocation
    uint32_t SlotId;                  // bits 0-23 index the patch-slot table
    uint32_t TypeWord;                // the reference's driver id
    uint64_t Offset;                  // byte offset into the allocation, ~0 for none
    uint32_t* pPatchLocation;         // the command dword the kernel driver patches
} CMARG_ADDALLOCATION;

#define CM_ADDALLOCATION_FLAG_WRITE 0x1u
#define CM_ALLOCATION_NO_OFFSET     (~0ull)

extern "C" {

// Selection of the engine contexts that reservations go to.
uint32_t cmGetGPUSelection(void* hService);

// Reserves space on the first selected engine, flushing first when the
// selection changed or the buffer lacks room; stores the write pointer
// through ppWritePointer. 0; no write pointer when no engine is selected.
QVRESULT cmGetSpace(void* hService, CMARG_GETSPACE* pArg);

// Commits the words written since cmGetSpace.
QVRESULT cmReleaseSpace(void* hService, CMARG_RELEASESPACE* pArg);

// Records an allocation reference for the dword at pPatchLocation.
QVRESULT cmAddAllocation(void* hService, CMARG_ADDALLOCATION* pArg);

// Records a patch entry for a slot whose allocation no longer exists.
QVRESULT cmFreeSlot(void* hService, CMARG_ADDALLOCATION* pArg);

// The kernel driver may cut the submission after the words written so far.
QVRESULT cmAddSplitPoint(void* hService, uint32_t reserved);

// Use of the allocation in the pending buffer (0 none, 1 read, 3 written).
uint32_t cmCheckAllocationState(void* hService, uint32_t reserved,
                                const struct __SvcAllocation* allocation);
// Clears the allocation from every engine's patch-slot table.
void cmClearAllocation(void* hService, uint32_t reserved, const struct __SvcAllocation* allocation);
QVRESULT cmAllocationTracking(void* hService, uint32_t reserved, uint32_t enable);
uint32_t cmNeedUpdateFullAddress(void* hService, uint32_t reserved, uint32_t words);
TIV2_AllocationState* cmGetAllocationState(void* hService, uint32_t reserved);
QVRESULT cmContentFlagEnable(void* hService, uint32_t reserved, uint32_t enable);
QVRESULT cmHwPatchingEnable(void* hService, uint32_t reserved, uint32_t enable);
void cmSetOpenCLOnlyFlags(void* hService);
void cmClearOpenCLOnlyFlags(void* hService);

// Temporary space: the engine's temporary buffer instead of the command
// buffer; the caller copies the words to the cursor itself.
QVRESULT cmGetTempSpace(void* hService, CMARG_GETSPACE* pArg);
QVRESULT cmReleaseTempSpace(void* hService, CMARG_RELEASESPACE* pArg);

// Appends a sync-object entry for the command word; null when the list is full.
SVC_SYNCOBJ_ENTRY* cmAddSyncObject2(void* hService, uint32_t hSyncObject,
                                    const uint32_t* commandWord, uint64_t fenceValue);

// Hardware-patching forms: nothing in this build.
QVRESULT cmAddAllocationHwPatch(void* hService, CMARG_ADDALLOCATION* pArg);
QVRESULT cmFreeSlotHwPatch(void* hService, CMARG_ADDALLOCATION* pArg);
QVRESULT cmRestoreAllocationListHwPatch(void* hService, uint32_t engine, void* list);
QVRESULT cmSaveAllocationListHwPatch(void* hService, uint32_t engine, void* list);

}  // extern "C"
