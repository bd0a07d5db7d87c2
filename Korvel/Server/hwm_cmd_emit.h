// Command writers over the command manager: the packets of hwm_cmd_encode.h
// for writers that reserve their own space when they are given no cursor,
// and the packets whose address dwords carry allocation references.
//
// Without a cursor a writer reserves exactly its reservation size with the
// context's command-space tag, writes, and releases the dwords it wrote; a
// reservation that gives no write pointer is reported as 0x80000008 (no
// command space). The server-level steps around such a reservation (setting
// and resetting the tag, the split point, notifying the hardware manager)
// stay with the server's writers that call these.
#pragma once

#include <cstdint>

#include "cm_space.h"
#include "hwm_cmd_encode.h"
#include "osdef.h"

// What a writer needs of its server.
struct HWM_CMD_EMIT_CTX_KRV {
    void* hService;                          // command manager (service record)
    uint32_t ContentTag;                     // flags of every reservation
    uint32_t RevisionBit;                    // hardware information's revision bit
    const HWM_CMD_TEMPLATES_KRV* Templates;  // the server's precomputed words
};

// One address dword's allocation reference.
struct HWM_CMD_ADDRREF_KRV {
    struct __SvcAllocation* pAllocation;  // null: the slot is released instead
    uint32_t GpuAddress;                  // the allocation's address word (normally 0)
    uint32_t Write;                       // 1 when the GPU writes the memory
    uint32_t SlotId;                      // class slot base plus index
    uint32_t TypeWord;                    // the class (driver id)
    uint64_t Offset;                      // byte offset, CM_ALLOCATION_NO_OFFSET for none
};

QVRESULT hwmEmitReserve_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t dwords,
                            uint32_t allocations, uint32_t patches, uint32_t** writePointer);
QVRESULT hwmEmitRelease_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, const uint32_t* start,
                            const uint32_t* end);
QVRESULT hwmEmitAddressReference_krv(const HWM_CMD_EMIT_CTX_KRV* ctx,
                                     const HWM_CMD_ADDRREF_KRV* ref, uint32_t* addressDword);
QVRESULT hwmEmitFreeSlot_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t slotId,
                             uint32_t typeWord, uint32_t* position);

QVRESULT hwmEmitPipeDrain_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t** cursor);
QVRESULT hwmEmitPsDrain_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t** cursor);
QVRESULT hwmEmitInternalFence_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t fenceType,
                                  uint64_t value, uint32_t** cursor);
QVRESULT hwmEmitInternalWait_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t waitUnit,
                                 uint32_t fenceType, uint64_t value, uint32_t** cursor);
QVRESULT hwmEmitFenceWaitPair_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t waitUnit,
                                  uint32_t fenceType, uint64_t value, uint32_t** cursor);
QVRESULT hwmEmitFlushInvalidateCache_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t flushMask,
                                         uint32_t invalidateMask, uint64_t fence6,
                                         uint64_t fence7, uint32_t** cursor);

QVRESULT hwmEmitExternalFence_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, const HWM_CMD_ADDRREF_KRV* ref,
                                  uint64_t value, uint32_t** cursor);
QVRESULT hwmEmitTimeStampMarker_krv(const HWM_CMD_EMIT_CTX_KRV* ctx,
                                    const HWM_CMD_ADDRREF_KRV* ref, uint32_t** cursor);
QVRESULT hwmEmitRegStore_krv(const HWM_CMD_EMIT_CTX_KRV* ctx, uint32_t header,
                             const HWM_CMD_ADDRREF_KRV* ref, uint32_t** cursor);
QVRESULT hwmEmitContextSwitch_krv(const HWM_CMD_EMIT_CTX_KRV* ctx,
                                  const HWM_CMD_ADDRREF_KRV* leave,
                                  const HWM_CMD_ADDRREF_KRV* enter, uint32_t** cursor);
QVRESULT hwmEmitRangeInvalidate_krv(const HWM_CMD_EMIT_CTX_KRV* ctx,
                                    const HWM_CMD_ADDRREF_KRV* startRef,
                                    const HWM_CMD_ADDRREF_KRV* endRef, uint32_t size,
                                    uint32_t** cursor);
