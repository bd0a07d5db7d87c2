// Memory-interface (MXU) ranges: the hardware ranges that tell the memory
// interface which span of a resource is compressed or fast-cleared and where
// its flag buffer lives. The resource manager binds a range around each 3D,
// compute and clear operation on a resource with a flag buffer and unbinds
// it afterwards; this code keeps the server's range table, writes the range
// registers (block 25) with their allocation references, waits before a
// range changes hands and releases ranges. An acquire scheme (pending
// requests, eviction of the least recently unbound range, deferred
// requests) is built as well; nothing in the driver queues requests for it.
//
// The per-resource side is the resource's flag-buffer state
// (RM_FLAGBUF_STATE_KRV): one row of range numbers per server slot (the
// range-index table holds the server id owning each row; a free row holds
// RM_RANGE_INDEX_FREE, and 0xFFFFFFFF reads as free too), one entry per
// allocation of the resource (EntryCount), RM_RANGE_TABLE_NONE for none. A
// server looks its row up by its server id and claims the first free row
// when it needs one (the row is then filled with RM_RANGE_TABLE_NONE).
//
// The two range-word templates of the state are its control word (first
// range word) and its control byte (second range word).
//
// Writers take a command cursor (the address of the caller's write pointer)
// last. Without one they reserve their own space on the server's command
// manager and release the words used. 0x80000008 for a bad argument or no
// command space; nothing is written then.
#pragma once

#include <cstdint>

#include "rm_resource.h"
#include "tiv2_server.h"

// Register block of the range registers and the reference classes.
#define HWM_RANGE_REG_BLOCK        25u
#define HWM_RANGE_CLASS_FLAGBUF    48u   // flag buffer, second word high dword (written)
#define HWM_RANGE_CLASS_START      49u   // data start, first word high dword
#define HWM_RANGE_CLASS_END        50u   // data end (offset = range size), second word low dword
#define HWM_RANGE_CLEAR_RANGES     8u    // ranges 0-7 have clear-value registers
#define HWM_RANGE_NONE             RM_RANGE_TABLE_NONE
#define HWM_RANGE_ADDRESS_UNIT     16384u
#define HWM_RANGE_FLAG_UNIT        32u

// Ranges the acquire scheme hands out: 8-26 for class 0, 0-6 otherwise.
#define HWM_RANGE_CLASS0_FIRST     8u
#define HWM_RANGE_CLASS0_LAST      26u
#define HWM_RANGE_OTHER_LAST       6u

// Access types the wait and update rules know.
#define HWM_RANGE_ACCESS_SAMPLE    6u
#define HWM_RANGE_ACCESS_TARGET    10u
#define HWM_RANGE_ACCESS_34        34u

// Own reservations (dwords).
#define HWM_RANGE_MXU_FLUSH_DWORDS 24u
#define HWM_RANGE_SWITCH_DWORDS    128u
#define HWM_RANGE_CLEAR_DWORDS     64u
#define HWM_RANGE_PROGRAM_DWORDS   (HWM_RANGE_COUNT * 3u * 2u + 16u)

// Request flags of an acquire request (HWM_RANGE_REQUEST_KRV::Flags).
#define HWM_RANGE_REQUEST_FLAG_A   0x1u
#define HWM_RANGE_REQUEST_FLAG_B   0x2u

// Binds or unbinds a range for one entry of a resource's range table.
typedef struct HWM_RESERVED_RANGE_KRV {
    uint32_t Bind;                  // 1 bind, 0 unbind
    RM_RESOURCE_KRV* pResource;     // owner of the flag buffer
    uint32_t SubResource;           // entry index in the resource's range table
    uint32_t Range;                 // hardware range 0-31
    int32_t FlagA;                  // bit 0 -> bit 3 of the first range word
    int32_t FlagB;                  // bit 0 -> bit 2 of the first range word
    const uint64_t* pClearValue;    // optional; written for ranges 0-7
    uint32_t AccessType;
    uint32_t Kind;
} HWM_RESERVED_RANGE_KRV;

// The resource manager's resolve request (flags, resource, sub-resource).
typedef struct RMARG_RESOLVE_KRV {
    uint32_t Flags;
    RM_RESOURCE_KRV* pResource;
    uint32_t SubResource;
} RMARG_RESOLVE_KRV;

extern "C" {

// Flush 31 and invalidate 16 of the caches, with the wait flag a fence-wait
// pair (unit 4, type 4). 24 dwords reserved without a cursor.
QVRESULT hwmFlushMxuCache_krv(TIV2Server_krv* server, uint32_t withWait, uint32_t** cursor);

// The server's range-table entry for an entry index of a resource: null
// without a flag-buffer state with tables, for an entry index out of range,
// or when the server has no row (and `claim` is 0, or no row is free).
uint32_t* hwmiRangeEntry_krv(const TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                             uint32_t entry, uint32_t claim);

// The two 64-bit range words of an entry of a resource (no references).
// 0; 0x80000008 for a resource without flag buffer or allocation.
QVRESULT hwmiRangeWords_krv(const RM_RESOURCE_KRV* resource, uint32_t entry, int32_t flagA,
                            int32_t flagB, uint64_t words[2]);

// Programs range r for an entry: the three references, the four range
// registers, the clear value for r < 8 when given, a fence-wait pair
// (unit 4, type 0).
QVRESULT hwmiSetRange_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t entry,
                          uint32_t range, int32_t flagA, int32_t flagB,
                          const uint64_t* clearValue, uint32_t** cursor);

// The wait before range r changes, chosen by its access type and kind.
QVRESULT hwmiWaitRange_krv(TIV2Server_krv* server, uint32_t range, uint32_t** cursor);

// Bind: a range the entry holds is waited for and disabled, then the
// requested range is programmed and takes the access type and kind. Unbind:
// the range is waited for, disabled and its slots released, the entry's own
// range is enabled again, a fence-wait pair (4, 0) follows.
QVRESULT hwmSwitchReservedRange_krv(TIV2Server_krv* server, const HWM_RESERVED_RANGE_KRV* request,
                                    uint32_t** cursor);

// 1 when a bound range of the current access type must be re-programmed for
// the new one.
uint32_t hwmiNeedUpdateRangeInfo_krv(const TIV2Server_krv* server, uint32_t newAccessType,
                                     uint32_t currentAccessType);

// The entry's range leaves the in-use mask for the unbound mask and keeps
// the last draw-read fence. 0; 0x80000008 for a bad argument.
QVRESULT hwmUnboundRange_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t entry);

// Releases the entry's range (waited for with the wait flag): out of both
// masks, disabled, a fence-wait pair (4, 0), slots released, entry cleared.
// Nothing for a resource without range table or an entry without range.
QVRESULT hwmClearRange_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t entry,
                           uint32_t withWait, uint32_t** cursor);

// Releases, with wait, every unbound range whose owner is a render target.
QVRESULT hwmRemoveDiscardRangesForRenderTarget_krv(TIV2Server_krv* server, uint32_t** cursor);

// Releases, without wait, the ranges unbound before the last submission.
QVRESULT hwmRemoveUnuseRanges_krv(TIV2Server_krv* server, uint32_t** cursor);

// Forced or when marked dirty: re-emits the references of every live range
// into its registers (block 25, registers 4r+1 to 4r+3) and forgets the
// slots of the others, then a fence-wait pair (unit 1, type 0) when
// anything was written. Otherwise nothing.
QVRESULT hwmProgramAllRanges_krv(TIV2Server_krv* server, uint32_t force, uint32_t** cursor);

// Acquire scheme: assigns ranges to the pending requests (moving those that
// cannot be served to the deferred list), and programs them.
QVRESULT hwmAcquireRanges_krv(TIV2Server_krv* server, uint32_t** cursor);
QVRESULT hwmSetRanges_krv(TIV2Server_krv* server, uint32_t** cursor);

// Resource-manager operations the range code uses.
// Resolves every sub-resource of the request's resource for sampling.
QVRESULT rmSendSrResolveCmd_krv(TIV2Server_krv* server, RMARG_RESOLVE_KRV* request,
                                uint32_t** stream);
// Releases the memory ranges of a resource (every entry under one allocation
// per sub-resource, else entry 0), with wait; 392 dwords reserved without
// a cursor. 0, or 0x80000008 when the reservation fails.
QVRESULT rmFreeMxuRange_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t** cursor);

}  // extern "C"
