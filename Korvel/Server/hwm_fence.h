// Internal fences and waits: the per-type fence counters of the server, the
// sync record each resource keeps of the fences its producers and readers
// left, the pending waits of the waiting units, the writers that turn that
// bookkeeping into fence and wait packets, and the external fences that
// synchronise with the video engine through memory.
//
// Fence types are 0-10 (9 and 10 are the draw read fences), wait units 0-5;
// resource sync records track wait units 0-3. A wait for type t at value v
// is written only inside the window: v above the type's submission
// snapshot, v not above its counter, and the counter below v + 16384.
//
// Writers take a command cursor last. Given one they write at it and advance
// it; given none they reserve their own space on the server's command
// manager (with its command-space tag), write and release the words used.
// No space, no command manager or a bad argument: QV_E_INVALIDARG and
// nothing written.
#pragma once

#include <cstdint>

#include "mm_allocation.h"
#include "tiv2_server.h"

// Per-resource sync record (one per resource, inside its private block).
typedef struct HWM_SYNC_RESOURCE_KRV {
    uint32_t DrawRead9;             // non-zero: draws read the resource (type-9 read fence)
    uint32_t DrawRead10;            // the same for type 10
    uint64_t DrawReadMark;          // compared by the render-target flush; not touched here
    // Per wait unit 0-3: bit t - 8 set while a fence of type t (8, 9, 10) on
    // the resource is still to be waited for by that unit.
    uint8_t PendingLate[4];
    uint64_t LateValue[3];          // last fence values of types 8, 9 and 10
    uint64_t LastFenceValue;        // last fence of a type 0-7
    uint32_t LastFenceType;
    uint32_t WaitingUnits;          // bits 0-3: units that have not yet waited for it
} HWM_SYNC_RESOURCE_KRV;
static_assert(sizeof(HWM_SYNC_RESOURCE_KRV) == 64, "resource sync record size");

#define HWM_SYNC_RESOURCE_UNITS 4u
#define HWM_LATE_FENCE_FIRST    8u     // types 8, 9, 10 are tracked as late fences
#define HWM_DRAWREAD_TYPE9      9u
#define HWM_DRAWREAD_TYPE10     10u

// A waiting unit's request for the waits a resource needs.
typedef struct HWM_SYNC_WAITREQARG_KRV {
    HWM_SYNC_RESOURCE_KRV* pResource;  // null: nothing to do
    uint32_t WaitUnit;                 // 0-3
    uint32_t WorkType;                 // type of the work that will wait (0-10)
} HWM_SYNC_WAITREQARG_KRV;

// Usage record merged into the server's usage masks.
typedef struct HWM_SYNC_USAGE_KRV {
    uint32_t Mask[HWM_USAGE_MASK_WORDS];
} HWM_SYNC_USAGE_KRV;

// A request to stamp a resource with the next fence of a type.
typedef struct HWM_SYNC_FENCEREQARG_KRV {
    HWM_SYNC_RESOURCE_KRV* pResource;  // null: nothing to do
    uint32_t FenceType;                // 0-10
    uint32_t FenceMask;                // in/out: bit FenceType is added
    const HWM_SYNC_USAGE_KRV* pUsage;  // optional
} HWM_SYNC_FENCEREQARG_KRV;

// The wait unit and fence type of the pair that precedes an FFC change.
#define HWM_FFC_WAIT_UNIT  1u
#define HWM_FFC_FENCE_TYPE 7u

// Lock flags of the CPU wait on an external fence, and how long it waits.
#define HWM_EXTFENCE_LOCK_FLAGS   16u
#define HWM_EXTFENCE_TIMEOUT_MS   5000u

extern "C" {

// Records the waits that a unit needs before work of a type touches the
// resource (its late fences, its draw reads and its last fence of a type
// 0-7), skipping fence types the work is already ordered after.
void hwmUpdateInternalWaitReq_krv(TIV2Server_krv* server, const HWM_SYNC_WAITREQARG_KRV* arg);

// Stamps the resource with the next value of the fence type (the counter
// itself is not advanced) and adds the type to the request's mask.
void hwmUpdateInternalFenceReq_krv(TIV2Server_krv* server, HWM_SYNC_FENCEREQARG_KRV* arg);

// Writes every pending wait (at most one per unit and type) and clears the
// pending-unit mask. 0 or QV_E_INVALIDARG.
QVRESULT hwmSendInternalWaitReq_krv(TIV2Server_krv* server, uint32_t** cursor);

// Advances the counter of each type in *mask and writes its fence, lowest
// type first; *mask becomes 0. 0 or QV_E_INVALIDARG.
QVRESULT hwmSendInternalFenceReq_krv(TIV2Server_krv* server, uint32_t* mask, uint32_t** cursor);

// One fence of info->Type; info->Value gets the value sent. The counter has
// advanced even when no space could be reserved.
QVRESULT hwmSendInternalFence_krv(TIV2Server_krv* server, HWM_SYNC_DIRECTINFO_KRV* info,
                                  uint32_t** cursor);

// One wait by a unit for info (nothing for value 0 or a value outside the
// window), followed by the trailer word for unit 2.
QVRESULT hwmSendInternalWait_krv(TIV2Server_krv* server, const HWM_SYNC_DIRECTINFO_KRV* info,
                                 uint32_t waitUnit, uint32_t** cursor);

// A fence of a type and at once a wait of the unit for it.
QVRESULT hwmSendInternalFenceWaitPair_krv(TIV2Server_krv* server, uint32_t waitUnit,
                                          uint32_t fenceType, uint32_t** cursor);

// Sets info->Value to the type's next value. With a mask: adds the type's
// bit to it and returns the bit; without: returns the value. 0 for a bad
// argument.
uint64_t hwmUpdateInternalFence_krv(TIV2Server_krv* server, HWM_SYNC_DIRECTINFO_KRV* info,
                                    uint32_t* mask);

// Records one pending wait of a unit (nothing for value 0, or when the unit
// already waits for the type at that value or later).
void hwmUpdateInternalWait_krv(TIV2Server_krv* server, const HWM_SYNC_DIRECTINFO_KRV* info,
                               uint32_t waitUnit);

// Marks the resource as still to wait, on every unit, for the current draw
// read fence: of type 10 when which is non-zero, else of type 9.
void hwmUpdateReadFenceToUnboundResource(TIV2Server_krv* server, HWM_SYNC_RESOURCE_KRV* resource,
                                         uint32_t which);

// The two draw read fences (types 9 and 10); their values become the
// server's draw read fences.
QVRESULT hwmSendDrawReadFence_krv(TIV2Server_krv* server, uint32_t** cursor);

// The pixel-shader drain (two dwords).
QVRESULT hwmDrainPsForUSharp_krv(TIV2Server_krv* server, uint32_t** cursor);

// Before a resource is overwritten: waits for the draw read fences its
// readers left. 0 or QV_E_INVALIDARG.
QVRESULT hwmSendInternalWaitInvReadResource_krv(TIV2Server_krv* server,
                                                HWM_SYNC_RESOURCE_KRV* resource,
                                                uint32_t** cursor);

// The fence-wait pair (unit 1, type 7) that precedes an FFC configuration
// change.
QVRESULT hwmSendFenceWaitBeforeFfcConfig_krv(TIV2Server_krv* server, uint32_t** cursor);

// External fence: a memory write of the 64-bit value at the byte offset of
// the allocation (4 dwords, 5 at offset 0). A cursor is required. 0, or
// QV_E_INVALIDARG for a missing cursor, allocation or command manager.
QVRESULT hwmSendExternalFence_krv(TIV2Server_krv* server, uint32_t** cursor, uint32_t offset,
                                  uint64_t value, MM_ALLOCATION_KRV* allocation);

// Waits on the CPU until the u64 at the byte offset of the allocation
// reaches the value, sleeping between reads; the cursor is not used. 0, or
// 1 when the allocation cannot be mapped, the offset lies outside it, or the
// value has not been reached after HWM_EXTFENCE_TIMEOUT_MS (the mapping is
// released in every case).
QVRESULT hwmWaitExternalFence_krv(TIV2Server_krv* server, uint32_t** cursor, uint32_t offset,
                                  uint64_t value, MM_ALLOCATION_KRV* allocation);

// hwmWaitExternalFence_krv with a time-out of its own in milliseconds.
QVRESULT hwmiWaitExternalFenceFor_krv(TIV2Server_krv* server, uint32_t offset, uint64_t value,
                                      MM_ALLOCATION_KRV* allocation, uint32_t timeoutMs);

}  // extern "C"
