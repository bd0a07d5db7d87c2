// List heap: an allocator of ranges of offsets 0 .. size - 1 (it manages
// numbers, not memory). First fit from the lowest offset, with alignment;
// freed ranges merge with free neighbours. Sizes are rounded up to a
// multiple of the granule, which is also the minimum alignment.
#pragma once

#include <cstdint>

#include "utl_linklist.h"
#include "utl_memarray.h"

// One range: free (on the heap's free ring) or allocated (the caller's
// handle, on no ring).
typedef struct _UTIL_LIST_HEAP_NODE {
    TIV2_LINKLIST_NODE link;
    uint32_t size;           // bytes, including the alignment padding
    uint32_t start;          // first offset of the range
    uint32_t alignedOffset;  // first usable offset of an allocated range
} UTIL_LIST_HEAP_NODE;

typedef struct _UTIL_LIST_HEAP {
    uint32_t granule;          // at least 1
    uint32_t allocationCount;
    uint32_t available;        // sum of the free ranges
    TIV2_LINKLIST_NODE freeRing;  // sorted by start offset, never adjacent
    UTIL_MEMORY_ARRAY* nodes;  // 32-byte node records
} UTIL_LIST_HEAP;

extern "C" {

// New heap with one free range over [0, size); a granule of 0 counts as 1.
// Null when memory runs out.
UTIL_LIST_HEAP* utlListHeapCreate(uint32_t size, uint32_t granule);
// An allocated range of at least size bytes whose aligned offset is a
// multiple of max(granule, alignment); null when no free range fits, for a
// size of 0, or when no node record can be had (nothing changes then).
UTIL_LIST_HEAP_NODE* utlListHeapAllocate(UTIL_LIST_HEAP* heap, uint32_t size, uint32_t alignment);
// Gives a range back; null is ignored.
void utlListHeapFree(UTIL_LIST_HEAP* heap, UTIL_LIST_HEAP_NODE* node);
uint32_t utlListHeapAvailableSize(const UTIL_LIST_HEAP* heap);
uint32_t utlListHeapGetNodeOffset(const UTIL_LIST_HEAP* heap, const UTIL_LIST_HEAP_NODE* node);
uint32_t utlListHeapGetNodeSize(const UTIL_LIST_HEAP* heap, const UTIL_LIST_HEAP_NODE* node);
// Frees the node records and the header; null is ignored.
void utlListHeapDestroy(UTIL_LIST_HEAP* heap);
// Number of free ranges (for tests).
uint32_t utlListHeapFreeRangeCount(const UTIL_LIST_HEAP* heap);

}  // extern "C"
