// Fixed-function cache (FFC) partitions: the sixteen splits of the cache
// between its four clients (registers 8.16 to 8.19) and the command that
// changes the split: a cache flush and invalidate, the fence-wait pair that
// must precede an FFC change, and the four register writes.
#pragma once

#include <cstdint>

#include "tiv2_server.h"

#define STM_FFC_ROWS               16u
#define STM_FFC_REGS               4u
#define STM_FFC_FLUSH_MASK         14u
#define STM_FFC_INVALIDATE_MASK    14u
#define STM_FFC_RESERVE_DWORDS     (34u + 8u + 8u)

#define STM_DUMP_NAME_BYTES        30u   // name field of a dump request

extern "C" {

// Values of registers 8.16-8.19 per row; the four masks of a row are
// disjoint and cover all 32 bits.
extern const uint32_t g_FcTable[STM_FFC_ROWS][STM_FFC_REGS];

// Writes the FFC change to `row` (0-15). 0, or 0x80000008 for a bad row or
// no command space (nothing written then).
QVRESULT stmSetFfcConfig_krv(TIV2Server_krv* server, uint32_t row, uint32_t** cursor);

// Builds a dump request (a 30-byte name field holding at most 29 characters
// and a terminator, then the data) and releases it again: nothing in this
// build hands it to the kernel driver. 1 when the request cannot be
// allocated or the arguments are bad, else 0.
uint32_t DumpBufferToFileEscape(TIV2Server_krv* server, const void* data, uint32_t size,
                                const char* name);

}  // extern "C"
