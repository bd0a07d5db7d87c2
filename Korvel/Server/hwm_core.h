// The hardware manager core: the server's pools, cache flush and invalidate
// commands, the pipe drain and the engine waits. The chip information is in
// hwm_info.h, the pools in hwm_pool.h.
//
// Command writers take a cursor (the address of the caller's write pointer)
// last. Given one they write at it and advance it; given none they reserve
// their own space on the server's command manager (carrying the server's
// command-space tag), write and release the words used. Without command
// space, or without a command manager, they write nothing and answer
// 0x80000008.
#pragma once

#include <cstdint>

#include "hwm_info.h"
#include "hwm_pool.h"
#include "tiv2_server.h"

// Pool geometry of the server's pools.
#define HWM_COUNTER_POOL_ITEMS      1024u   // block: caps position 26 x 8,192 bytes
#define HWM_SIGNATURE_POOL_BLOCK    0x14000u
#define HWM_SIGNATURE_POOL_ITEMS    1024u
#define HWM_SMALL_POOL_BLOCK        4096u   // buffer-slot and view-counter pools
#define HWM_SMALL_POOL_ITEMS        1024u
#define HWM_CLASS_BUFFER_SLOT       71u
#define HWM_CLASS_VIEW_COUNTER      72u

// Private escapes of the hardware manager (payload words 0 and 1).
#define HWM_ESCAPE_ENGINE_QUERY     3u      // {2, 3}
#define HWM_ESCAPE_FLAG_BUFFER      6u      // {2, 6}
#define HWM_ESCAPE_PAYLOAD_BYTES    40u
#define HWM_ESCAPE_ANSWER_WORD      4u      // payload u32 at byte 16

extern "C" {

// Creates the query pool (with a command manager), the counter pool, the
// signature, buffer-slot and view-counter pools. 0 or the query pool's
// negative result; pools that cannot be created stay null.
QVRESULT hwmInitialize_krv(TIV2Server_krv* server);

// Destroys the pools (each only when present, clearing its pointer) and drops
// the server's hold on the process-wide records. The last pool result.
QVRESULT hwmDestroy_krv(TIV2Server_krv* server);

// Cache flush and invalidate words for flush mask F and invalidate mask I
// (34 dwords reserved without a cursor). Flush-mask bit 4 also sends
// internal fences of types 6 and 7 and waits of wait unit 4 for them.
QVRESULT hwmFlushInvalidateCache_krv(TIV2Server_krv* server, uint32_t flushMask,
                                     uint32_t invalidateMask, uint32_t** cursor);

// The pipe drain (67 dwords reserved without a cursor, under tag 3).
QVRESULT hwmFlushPipe_krv(TIV2Server_krv* server, uint32_t** cursor);

// Submits the pending commands and asks the kernel for the engine state
// ({2, 3}); *answer gets the answer word (0 when refused). The escape's result.
QVRESULT hwmWaitAndQueryEngine_krv(TIV2Server_krv* server, uint32_t* answer);

// Submits the pending commands and, with option VOGDW_WaitChipIdlePerDraw,
// queries the engine; it does not itself wait for the chip to go idle. 0,
// or 0x80000008 without a command manager.
QVRESULT hwmWaitChipIdle_krv(TIV2Server_krv* server, uint32_t ignored);

// ---------------------------------------------------------------------------
// Operations of the query and event code that the hardware manager and the
// memory adapter call.

typedef struct HWM_EVENT_KRV HWM_EVENT_KRV;

QVRESULT hwmInitQueryPool_krv(TIV2Server_krv* server, uint32_t poolSize);
QVRESULT hwmDestroyQueryPool_krv(TIV2Server_krv* server);
QVRESULT hwmCreateEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV** event, uint32_t type);
QVRESULT hwmDestroyEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV* event);
QVRESULT hwmQueryEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV* event, uint64_t* value);
QVRESULT hwmSendEvent_krv(TIV2Server_krv* server, HWM_EVENT_KRV* event, uint64_t value,
                          uint32_t flag, uint32_t alternateRoute, uint32_t** cursor);

}  // extern "C"
