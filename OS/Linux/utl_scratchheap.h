// Scratch heap: a growable CPU-memory heap made of blocks, each a memory
// area managed by a list heap (granule 16). Every allocation carries a
// 24-byte hidden header {block, list-heap node, size, "PHCS"} at a 16-byte
// aligned offset; the caller's pointer follows the header. A block that
// becomes wholly free is returned to the OS at once; a new block is at least
// twice the size of all blocks ever added.
//
// A process-wide failure hook lets tests make any creation or allocation
// fail, for out-of-memory sweeps through the users of the heap.
#pragma once

#include <cstdint>

#include "utl_linklist.h"
#include "utl_listheap.h"

#define UTIL_SCRATCH_HEADER_BYTES 24u
#define UTIL_SCRATCH_TAG          0x53434850u  // the bytes "PHCS" in memory order

typedef struct _UTIL_SCRATCH_HEAP_ITEM {
    TIV2_LINKLIST_NODE link;  // ring of blocks, oldest first
    uint32_t size;
    uint32_t freeSize;        // refreshed from the list heap
    UTIL_LIST_HEAP* listHeap;
    uint8_t* memory;          // size bytes, 16-byte aligned
} UTIL_SCRATCH_HEAP_ITEM;

typedef struct _UTIL_SCRATCH_HEAP {
    UTIL_SCRATCH_HEAP_ITEM* ring;  // ring head: no memory, no list heap
    uint32_t firstBlockSize;
    uint32_t totalSize;            // all blocks ever added; never shrinks
} UTIL_SCRATCH_HEAP;

// Asked before every creation and allocation with the bytes wanted; a
// non-zero answer makes that call fail as if memory had run out.
typedef uint32_t (*UTIL_SCRATCH_FAILURE_HOOK)(void* context, uint64_t size);

extern "C" {

// New heap with a first block of size bytes (1 to 0xFFFFFFFF); null when
// memory runs out or the size is out of range.
UTIL_SCRATCH_HEAP* UtilCreateScratchHeap(int64_t size);
// 0 with a zeroed allocation of size bytes stored through out; 1 when a new
// block cannot be made or the size is negative or too large.
uint32_t UtilAllocateScratchHeap(UTIL_SCRATCH_HEAP* heap, int64_t size, void** out);
// 0 freed; 1 refused (null, or no "PHCS" tag before the pointer). The tag
// is cleared, so a second free of the same pointer is refused while its
// block lives.
uint32_t UtilFreeScratchHeap(UTIL_SCRATCH_HEAP* heap, void* pointer);
// Frees every block, the ring head and the header; 0. Null is ignored.
uint32_t UtilDestroyScratchHeap(UTIL_SCRATCH_HEAP* heap);

UTIL_SCRATCH_HEAP_ITEM* UtilCreateScratchHeapItem(uint32_t size);
// 1 when the block still held allocations, else 0; frees area, list heap
// and block.
uint32_t UtilDestroyScratchHeapItem(UTIL_SCRATCH_HEAP_ITEM* item);

// Installs (or, with null, removes) the failure hook.
void UtilSetScratchHeapFailureHook(UTIL_SCRATCH_FAILURE_HOOK hook, void* context);

}  // extern "C"
