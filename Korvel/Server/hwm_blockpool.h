// Block pools of per-draw shader data: two server-wide pools of 256-byte
// blocks in video memory (option VOGDW_BLOCKPOOL), handed out in aligned runs
// of 1, 2, 4, 8 or 16 blocks to registered users and recycled by wrapping:
// when the free blocks fall below twice the registered blocks, the pending
// commands are submitted and every block but each registration's most recent
// run becomes free again.
//
// Without VOGDW_BLOCKPOOL every operation does nothing and returns 0.
#pragma once

#include <cstdint>

#include "tiv2_server.h"

#define STM_BLOCKPOOL_NONE        0xFFFFFFFFu  // no last allocation / no block
#define STM_BLOCKPOOL_USAGE       7u           // allocation usage of the pools' memory
#define STM_BLOCKPOOL_REQ_FLAGS   3u
#define STM_BLOCKPOOL_POOL_KIND0  2u           // requested pool for kind 0
#define STM_BLOCKPOOL_POOL_KIND1  4u           // requested pool for kind 1
#define STM_BLOCKPOOL_LOCK_FLAGS  0x30u

extern "C" {

// Builds the byte table and creates pool 0 (kind 0) and pool 1 (kind 1) of
// 4,096 blocks each. 0 or the first failure.
QVRESULT stmInitBlockPool_krv(TIV2Server_krv* server);

// Clears the pool record, allocates blocks x 256 bytes of video memory and
// the bitmap. 0, the allocation's failure, or 0x80000002 for the bitmap.
QVRESULT stmCreateBlockPool_krv(TIV2Server_krv* server, uint32_t pool, uint32_t blocks,
                                uint32_t kind);

// Release the bitmap, the mapping and the memory of both pools / one pool.
QVRESULT stmDeInitBlockPool_krv(TIV2Server_krv* server);
QVRESULT stmDestroyBlockPool_krv(TIV2Server_krv* server, uint32_t pool);

// Adds a registration of `count` blocks; its index in the low 32 bits, or
// STM_BLOCKPOOL_NONE when the pool has no room for another registration.
uint64_t stmRegisterBlockPool_krv(TIV2Server_krv* server, uint32_t pool, uint32_t count);

// Takes `size` blocks (1, 2, 4, 8 or 16) aligned to `size` for the
// registration and returns the first block's index; another size takes
// nothing and returns the search position's first block.
// STM_BLOCKPOOL_NONE when the pool is full or the arguments are bad.
uint32_t stmGetNextBlockIdx_krv(TIV2Server_krv* server, uint32_t pool, uint32_t registration,
                                uint32_t size);

// Wraps the pool when its free blocks fall below twice the registered ones.
void stmCheckandWrapBlockPool_krv(TIV2Server_krv* server, uint32_t pool);

// Keep the pool mapped for CPU writes; the unlock only happens just before a
// wrap (free < 2 x registered).
QVRESULT stmLockBlockPool_krv(TIV2Server_krv* server, uint32_t pool);
QVRESULT stmUnlockBlockPool_krv(TIV2Server_krv* server, uint32_t pool);

}  // extern "C"
