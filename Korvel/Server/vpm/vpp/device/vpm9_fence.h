// Fences of the video engines (the two codec engines and the VPP) and the
// synchronisation of GPU accesses to allocations: the command words that
// send and wait for fences, the CPU waits, the access-finished points, the
// kernel driver's fence values, and the 3D flush that runs before a video job.
// The writers put their words at a command cursor (advanced past them) inside
// space the caller reserved.
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"
#include "osdef.h"

struct TIV2Server_krv;
class VPM9_MemMan_vsq;

// One fence of the video engines; types 1 and 2 become 5 and 6 while the
// current job runs on the second codec engine (TestVideoGoQ7VD0OR1 = 1).
typedef uint32_t FENCE_TYPE;
#define VPM9_FENCE_OTHERS    0u
#define VPM9_FENCE_VCP_CMD   1u
#define VPM9_FENCE_VCP_JOB   2u
#define VPM9_FENCE_VPP       3u
#define VPM9_FENCE_4         4u
#define VPM9_FENCE_VCP1_CMD  5u
#define VPM9_FENCE_VCP1_JOB  6u
#define VPM9_FENCE_BRIDGE    7u

#define VPM9_FENCE_ESC_GET   0x34u
#define VPM9_FENCE_ESC_CLEAR 0x35u

// Access masks.
#define VPM9_ACCESS_READ  1u
#define VPM9_ACCESS_WRITE 2u

// The context of an access-finished point.
struct VPM9_FENCE_CALLBACK_CTX {
    TIV2Server_krv* pServer;
    uint32_t** ppCursor;
    FENCE_TYPE Type;
};

// The effective type of a fence for the server's current codec engine.
FENCE_TYPE vpmiEffectiveFenceType(const TIV2Server_krv* server, FENCE_TYPE type);

extern "C" {

QVRESULT vpmi9_SendInternalFence(TIV2Server_krv* server, uint32_t** cursor, FENCE_TYPE type,
                                 uint32_t value);
QVRESULT vpmi9_WaitInternalFence(TIV2Server_krv* server, uint32_t** cursor, FENCE_TYPE type,
                                 uint32_t value, uint32_t station, uint32_t form);
QVRESULT vpmi9_SendExternalFence(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, uint32_t** cursor,
                                 FENCE_TYPE type, uint64_t value, MM_ALLOCATION_KRV* fence,
                                 uint32_t passThrough);
// CPU wait until the fence allocation's slot holds at least the value,
// sleeping between reads; 0, or 0x80000008 when it cannot be mapped or the
// value is not reached within HWM_EXTFENCE_TIMEOUT_MS. Nothing is written.
QVRESULT vpmi9_WaitExternalFence(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, uint32_t** cursor,
                                 FENCE_TYPE type, uint64_t value, MM_ALLOCATION_KRV* fence);
QVRESULT vpmi9_SendFence(uint32_t** cursor, uint32_t unit, uint32_t value);
QVRESULT vpmi9_WaitFence(uint32_t** cursor, uint32_t unit, uint32_t value, uint32_t station);

// The kernel driver's value of the fence: 0, or 0x80000003 (out untouched).
QVRESULT GetFenceValue(TIV2Server_krv* server, FENCE_TYPE type, uint32_t* out);
// Resets the fence in the kernel driver and on the codec engine; 0,
// 0x80000003 or 0x80000008. The engine selection is restored on every exit.
QVRESULT ClearFenceValue(TIV2Server_krv* server, FENCE_TYPE type, uint32_t* out);

uint32_t vpmi_AllocationNeedSync(const MM_ALLOCATION_KRV* allocation);
QVRESULT vpmi_WaitAllocationAccessFinished(TIV2Server_krv* server,
                                           const MM_ALLOCATION_KRV* allocation, uint32_t mask);
QVRESULT vpmi_InsertAllocationAccessFinishedPoint(TIV2Server_krv* server, uint32_t** cursor,
                                                  FENCE_TYPE type,
                                                  const MM_ALLOCATION_KRV* allocation,
                                                  uint32_t mask);
QVRESULT vpmi_InsertFenceCallback(uint32_t ignored, uint32_t id, uint64_t value, void* context);
QVRESULT vpmi_GetWaitFenceValue(TIV2Server_krv* server, uint32_t hSyncObject, uint64_t* out);
QVRESULT vpmi_SetWaitFenceValue(TIV2Server_krv* server, uint32_t hSyncObject, uint64_t value);
uint32_t vpmi_CheckKMDSyncObject(TIV2Server_krv* server, void* syncObject, uint64_t* value,
                                 uint32_t flags);
uint32_t vpmi_SetKMDSyncObject(TIV2Server_krv* server, void* syncObject, uint64_t value,
                               uint32_t flags);

// Submits the 3D engine's work (with an access-finished point for the
// allocation when it has accesses to synchronise) and waits for the chip; 0,
// or 0x80000008 without command space. The engine selection is restored on
// every exit.
QVRESULT vpmi9_ForceFlush3D(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation);

}  // extern "C"
