// Memory array: a pool of fixed-size items held in a ring of chunks. The
// array is named by its first chunk, which lives until the array is
// destroyed; later chunks (each twice the size of the ring's last one) are
// released as soon as all their items are free. Items come back zeroed;
// freed items are reused last in, first out within their chunk.
#pragma once

#include <cstdint>

#include "utl_linklist.h"

// One chunk (opaque to callers; declared for tests and debuggers). A slot
// is an 8-byte link followed by the item; slots are 8-byte aligned.
typedef struct _UTIL_MEMORY_ARRAY {
    TIV2_LINKLIST_NODE link;  // ring of the array's chunks
    uint8_t* firstSlot;       // slot area, right after this header
    uint32_t chunkBytes;      // bytes of the whole block
    uint32_t itemSize;        // bytes per item as asked
    uint32_t slotCount;       // items this chunk holds
    uint32_t usedCount;       // items of this chunk handed out
    void* freeChain;          // first free slot, null when none
} UTIL_MEMORY_ARRAY;

extern "C" {

// New array with one chunk of slotCount items; null for an item size or
// slot count of 0, or when memory runs out.
UTIL_MEMORY_ARRAY* utlMemoryArrayCreate(uint32_t itemSize, uint32_t slotCount);
// A zeroed item, or null when no chunk can be added.
void* utlMemoryArrayAllocate(UTIL_MEMORY_ARRAY* array);
// Returns an item; null and items of no chunk of this array are ignored.
void utlMemoryArrayFree(UTIL_MEMORY_ARRAY* array, void* item);
// Frees every chunk; null is ignored.
void utlMemoryArrayDestroy(UTIL_MEMORY_ARRAY* array);
// Number of chunks in the ring (for tests).
uint32_t utlMemoryArrayChunkCount(const UTIL_MEMORY_ARRAY* array);

}  // extern "C"
