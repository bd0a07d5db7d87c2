// Fence heap: a list heap whose freed ranges may still be in use by the GPU.
// Every allocation remembers, per GPU context index, the fence value of its
// last use; a freed range goes back to the list heap only once all those
// fences have been passed, and waits on the pending ring until then.
//
// Fence mode null: a record counts while the contexts array (from the
// get-contexts callback) still holds its context at its index, and it is
// back when the context's current fence (get-fence callback with the
// record's context) is not behind it in 32-bit wrap-around order. Fence
// mode non-null: every record asks get-fence with the caller's context
// argument and its index, compared with the node's last fence value as a
// signed 64-bit difference.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "utl_linklist.h"
#include "utl_listheap.h"
#include "utl_memarray.h"

#define UTL_FENCE_INLINE_RECORDS 8u

// Current fence value of a context (fence mode null: the record's context;
// otherwise the caller's context argument) for a context index.
typedef uint64_t (*UTIL_FENCEHEAP_GETFENCE)(void* context, uint32_t contextIndex);
// Contexts indexed by context index; *count receives the array's length
// (records with an index at or beyond it no longer count).
typedef void* const* (*UTIL_FENCEHEAP_GETCONTEXTS)(void* context, uint32_t* count);

typedef struct _UTIL_FENCE_RECORD {
    struct _UTIL_FENCE_RECORD* next;  // overflow chain
    void* context;
    uint32_t contextIndex;
    uint64_t fenceValue;
} UTIL_FENCE_RECORD;

typedef struct _UTIL_FENCE_HEAP_NODE {
    TIV2_LINKLIST_NODE link;          // on the live ring, or the pending ring once freed
    UTIL_LIST_HEAP_NODE* range;
    uint64_t lastFence;
    UTIL_FENCE_RECORD inlineRecords[UTL_FENCE_INLINE_RECORDS];  // context indices 0-7
    uint32_t inUseMask;               // bit i: inline record i holds a fence
    uint32_t iterationMask;
    UTIL_FENCE_RECORD* overflow;      // context indices 8 and above
    UTIL_FENCE_RECORD* cursor;
    uint32_t pinned;                  // a fence could not be recorded: never reused
} UTIL_FENCE_HEAP_NODE;

typedef struct _UTIL_FENCE_HEAP {
    UTIL_LIST_HEAP* listHeap;
    uint32_t pendingCount;
    UTIL_FENCE_HEAP_NODE* pendingHead;  // null when no node waits
    UTIL_MEMORY_ARRAY* nodes;
    uintptr_t fenceMode;
    UTIL_FENCEHEAP_GETFENCE getFence;
    UTIL_FENCEHEAP_GETCONTEXTS getContexts;
    TIV2_LINKLIST_NODE liveRing;        // nodes handed out and not yet freed
} UTIL_FENCE_HEAP;

extern "C" {

// New fence heap over [0, size); null when memory runs out.
UTIL_FENCE_HEAP* utlFenceHeapCreate(uintptr_t fenceMode, uint32_t size, uint32_t granule,
                                    UTIL_FENCEHEAP_GETFENCE getFence,
                                    UTIL_FENCEHEAP_GETCONTEXTS getContexts);
// An allocation; when the list heap has no room the pending ring is packed
// once first. Null when nothing fits or no node record can be had.
UTIL_FENCE_HEAP_NODE* utlFenceHeapAllocate(void* context, UTIL_FENCE_HEAP* heap, uint32_t size,
                                           uint32_t alignment);
// Records the fence of a use of the allocation by a context. 0, or
// QV_E_OUTOFMEMORY when a record for an index of 8 or more cannot be had:
// the node is then pinned and its range is never reused.
QVRESULT utlFenceHeapSaveFenceValue(void* context, UTIL_FENCE_HEAP_NODE* node, uint64_t fence,
                                    void* fenceContext, uint32_t contextIndex);
// Frees the allocation at once when its fences are back, else parks it.
void utlFenceHeapFree(void* context, UTIL_FENCE_HEAP* heap, UTIL_FENCE_HEAP_NODE* node);
uint32_t utlFenceHeapIsFenceBack(void* context, UTIL_FENCE_HEAP* heap, UTIL_FENCE_HEAP_NODE* node);
// Releases every parked node whose fences are back; 1 when any was.
uint32_t utlFenceHeapPack(void* context, UTIL_FENCE_HEAP* heap);
// Inline records in index order, then the overflow chain; null at the end.
UTIL_FENCE_RECORD* utlFenceHeapGetNodeNextActiveContext(UTIL_FENCE_HEAP* heap,
                                                        UTIL_FENCE_HEAP_NODE* node, int restart);
uint32_t utlFenceHeapGetNodeOffset(UTIL_FENCE_HEAP* heap, UTIL_FENCE_HEAP_NODE* node);
uint32_t utlFenceHeapGetNodeSize(UTIL_FENCE_HEAP* heap, UTIL_FENCE_HEAP_NODE* node);
uint32_t utlFenceHeapAvailableSize(UTIL_FENCE_HEAP* heap);
// Frees everything, including the records of nodes still handed out.
void utlFenceHeapDestroy(void* context, UTIL_FENCE_HEAP* heap);

}  // extern "C"
