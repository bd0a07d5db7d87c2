// Rename buffers: rings of equal entries in one GPU allocation, used for
// constant renaming. Each call hands out the next entry; when the ring is
// used up the allocation is renamed (locked again with the discard flags, so
// the kernel driver gives it fresh memory) and the ring starts over. A
// persistent buffer stays mapped and hands out CPU addresses as well.
#pragma once

#include <cstdint>

#include "mm_allocation.h"
#include "tiv2_server.h"

typedef struct STM_RENAME_BUFFER_KRV {
    MM_ALLOCATION_KRV Allocation;   // entry size x entry count bytes
    uint32_t LockOut[2];            // answers of the last lock (result, mapped)
    uint32_t AllocationId;          // allocation usage of the memory
    uint32_t EntrySize;             // bytes
    uint32_t EntryCount;
    uint8_t* pEntry0;               // CPU address of entry 0 while persistently mapped
    uint32_t NextEntry;
    uint32_t Persistent;            // non-zero: kept mapped
} STM_RENAME_BUFFER_KRV;

#define STM_RENAME_REQ_FLAGS  3u
#define STM_RENAME_POOL       4u
#define STM_RENAME_LOCK_FLAGS 0x82u

extern "C" {

// Clears the record and allocates the ring; a persistent buffer is mapped at
// once. The lock's result for a persistent buffer, else the allocation's.
// A refused or failed creation leaves the record cleared (no allocation, which
// the other calls refuse) and nothing allocated.
QVRESULT stmCreateRenameBuffer_krv(TIV2Server_krv* server, uint32_t entrySize,
                                   uint32_t entryCount, uint32_t allocationId,
                                   STM_RENAME_BUFFER_KRV* buffer, uint32_t persistent);

// The next entry: its byte offset in the allocation and, for a persistent
// buffer, its CPU address (null otherwise). Renames the allocation when the
// ring is used up. 0 or the memory manager's failure (the ring is then
// unchanged).
QVRESULT stmGetNextRenameBuffer_krv(TIV2Server_krv* server, STM_RENAME_BUFFER_KRV* buffer,
                                    void** cpuAddress, uint32_t* offset);

// Unmaps a persistent buffer and frees the allocation; 0 or the failure.
QVRESULT stmDestroyRenameBuffer_krv(TIV2Server_krv* server, STM_RENAME_BUFFER_KRV* buffer);

}  // extern "C"
