// Fence heap.
#include "utl_fenceheap.h"

#include "os_mem.h"
#include "vog_format.h"

namespace {

constexpr uint32_t kNodesPerFirstChunk = 64;

UTIL_FENCE_HEAP_NODE* FenceNode(TIV2_LINKLIST_NODE* link)
{
    return reinterpret_cast<UTIL_FENCE_HEAP_NODE*>(link);
}

void FreeOverflow(UTIL_FENCE_HEAP_NODE* node)
{
    UTIL_FENCE_RECORD* r = node->overflow;
    while (r != nullptr) {
        UTIL_FENCE_RECORD* next = r->next;
        osFreeMem(r);
        r = next;
    }
    node->overflow = nullptr;
    node->cursor = nullptr;
}

// Gives the range back and returns the node record (the node must be on no
// ring).
void Release(UTIL_FENCE_HEAP* heap, UTIL_FENCE_HEAP_NODE* node)
{
    utlListHeapFree(heap->listHeap, node->range);
    FreeOverflow(node);
    utlMemoryArrayFree(heap->nodes, node);
}

bool RecordIsBack(void* context, UTIL_FENCE_HEAP* heap, const UTIL_FENCE_HEAP_NODE* node,
                  const UTIL_FENCE_RECORD* r, void* const* contexts, uint32_t contextCount)
{
    if (heap->fenceMode == 0) {
        // A context that was replaced or destroyed no longer holds the memory.
        if (contexts == nullptr || r->contextIndex >= contextCount ||
            contexts[r->contextIndex] != r->context)
            return true;
        if (heap->getFence == nullptr) return false;
        const uint64_t current = heap->getFence(r->context, r->contextIndex);
        return ((uint32_t)(current - r->fenceValue) & 0x80000000u) == 0;
    }
    if (heap->getFence == nullptr) return false;
    const uint64_t current = heap->getFence(context, r->contextIndex);
    return (int64_t)(current - node->lastFence) >= 0;
}

}  // namespace

UTIL_FENCE_HEAP* utlFenceHeapCreate(uintptr_t fenceMode, uint32_t size, uint32_t granule,
                                    UTIL_FENCEHEAP_GETFENCE getFence,
                                    UTIL_FENCEHEAP_GETCONTEXTS getContexts)
{
    void* block = nullptr;
    if (osAllocMem(sizeof(UTIL_FENCE_HEAP), TAG_DQ7, &block) != OS_MEM_OK) return nullptr;
    UTIL_FENCE_HEAP* heap = static_cast<UTIL_FENCE_HEAP*>(block);
    heap->fenceMode = fenceMode;
    heap->getFence = getFence;
    heap->getContexts = getContexts;
    heap->liveRing.next = &heap->liveRing;
    heap->liveRing.prev = &heap->liveRing;
    heap->listHeap = utlListHeapCreate(size, granule);
    heap->nodes = utlMemoryArrayCreate(sizeof(UTIL_FENCE_HEAP_NODE), kNodesPerFirstChunk);
    if (heap->listHeap == nullptr || heap->nodes == nullptr) {
        utlListHeapDestroy(heap->listHeap);
        utlMemoryArrayDestroy(heap->nodes);
        osFreeMem(heap);
        return nullptr;
    }
    return heap;
}

UTIL_FENCE_HEAP_NODE* utlFenceHeapAllocate(void* context, UTIL_FENCE_HEAP* heap, uint32_t size,
                                           uint32_t alignment)
{
    if (heap == nullptr) return nullptr;
    UTIL_LIST_HEAP_NODE* range = utlListHeapAllocate(heap->listHeap, size, alignment);
    if (range == nullptr) {
        utlFenceHeapPack(context, heap);
        range = utlListHeapAllocate(heap->listHeap, size, alignment);
        if (range == nullptr) return nullptr;
    }
    UTIL_FENCE_HEAP_NODE* node = static_cast<UTIL_FENCE_HEAP_NODE*>(utlMemoryArrayAllocate(heap->nodes));
    if (node == nullptr) {
        utlListHeapFree(heap->listHeap, range);
        return nullptr;
    }
    node->range = range;
    utlLinkListInsert(&heap->liveRing, &node->link);
    return node;
}

QVRESULT utlFenceHeapSaveFenceValue(void* context, UTIL_FENCE_HEAP_NODE* node, uint64_t fence,
                                    void* fenceContext, uint32_t contextIndex)
{
    (void)context;
    if (node == nullptr) return QV_E_INVALIDARG;
    node->lastFence = fence;
    if (contextIndex < UTL_FENCE_INLINE_RECORDS) {
        UTIL_FENCE_RECORD* r = &node->inlineRecords[contextIndex];
        r->context = fenceContext;
        r->contextIndex = contextIndex;
        r->fenceValue = fence;
        node->inUseMask |= 1u << contextIndex;
        return QV_OK;
    }
    for (UTIL_FENCE_RECORD* r = node->overflow; r != nullptr; r = r->next) {
        if (r->contextIndex == contextIndex) {
            r->context = fenceContext;
            r->fenceValue = fence;
            return QV_OK;
        }
    }
    void* block = nullptr;
    if (osAllocMem(sizeof(UTIL_FENCE_RECORD), TAG_DQ7, &block) != OS_MEM_OK) {
        // The fence cannot be kept: keep the range out of circulation for
        // good rather than reuse it while the GPU may still use it.
        node->pinned = 1;
        OS_PRINT(1, "utlFenceHeapSaveFenceValue: no memory for context %u, range pinned @ %s L%d\n",
                 contextIndex, __func__, __LINE__);
        return QV_E_OUTOFMEMORY;
    }
    UTIL_FENCE_RECORD* r = static_cast<UTIL_FENCE_RECORD*>(block);
    r->context = fenceContext;
    r->contextIndex = contextIndex;
    r->fenceValue = fence;
    r->next = node->overflow;
    node->overflow = r;
    return QV_OK;
}

UTIL_FENCE_RECORD* utlFenceHeapGetNodeNextActiveContext(UTIL_FENCE_HEAP* heap,
                                                        UTIL_FENCE_HEAP_NODE* node, int restart)
{
    (void)heap;
    if (node == nullptr) return nullptr;
    if (restart) {
        node->iterationMask = node->inUseMask;
        node->cursor = node->overflow;
    }
    if (node->iterationMask != 0) {
        const uint32_t i = (uint32_t)__builtin_ctz(node->iterationMask);
        node->iterationMask &= node->iterationMask - 1;
        return &node->inlineRecords[i];
    }
    UTIL_FENCE_RECORD* r = node->cursor;
    if (r != nullptr) node->cursor = r->next;
    return r;
}

uint32_t utlFenceHeapIsFenceBack(void* context, UTIL_FENCE_HEAP* heap, UTIL_FENCE_HEAP_NODE* node)
{
    if (heap == nullptr || node == nullptr) return 0;
    if (node->pinned) return 0;
    void* const* contexts = nullptr;
    uint32_t contextCount = 0;
    if (heap->fenceMode == 0 && heap->getContexts != nullptr)
        contexts = heap->getContexts(context, &contextCount);
    for (UTIL_FENCE_RECORD* r = utlFenceHeapGetNodeNextActiveContext(heap, node, 1); r != nullptr;
         r = utlFenceHeapGetNodeNextActiveContext(heap, node, 0)) {
        if (!RecordIsBack(context, heap, node, r, contexts, contextCount)) return 0;
    }
    return 1;
}

void utlFenceHeapFree(void* context, UTIL_FENCE_HEAP* heap, UTIL_FENCE_HEAP_NODE* node)
{
    if (heap == nullptr || node == nullptr) return;
    utlLinkListDelete(&node->link);  // off the live ring
    if (utlFenceHeapIsFenceBack(context, heap, node)) {
        Release(heap, node);
        return;
    }
    if (heap->pendingHead == nullptr) {
        heap->pendingHead = node;
    } else {
        utlLinkListInsert(&heap->pendingHead->link, &node->link);  // at the ring's end
    }
    heap->pendingCount += 1;
}

uint32_t utlFenceHeapPack(void* context, UTIL_FENCE_HEAP* heap)
{
    if (heap == nullptr || heap->pendingHead == nullptr) return 0;
    uint32_t released = 0;
    UTIL_FENCE_HEAP_NODE* node = heap->pendingHead;
    for (uint32_t n = heap->pendingCount; n > 0 && heap->pendingHead != nullptr; --n) {
        UTIL_FENCE_HEAP_NODE* next = FenceNode(node->link.next);
        if (utlFenceHeapIsFenceBack(context, heap, node)) {
            if (next == node) {
                heap->pendingHead = nullptr;
            } else if (heap->pendingHead == node) {
                heap->pendingHead = next;
            }
            utlLinkListDelete(&node->link);
            heap->pendingCount -= 1;
            Release(heap, node);
            released = 1;
        }
        node = next;
    }
    return released;
}

uint32_t utlFenceHeapGetNodeOffset(UTIL_FENCE_HEAP* heap, UTIL_FENCE_HEAP_NODE* node)
{
    if (heap == nullptr || node == nullptr) return 0;
    return utlListHeapGetNodeOffset(heap->listHeap, node->range);
}

uint32_t utlFenceHeapGetNodeSize(UTIL_FENCE_HEAP* heap, UTIL_FENCE_HEAP_NODE* node)
{
    if (heap == nullptr || node == nullptr) return 0;
    return utlListHeapGetNodeSize(heap->listHeap, node->range);
}

uint32_t utlFenceHeapAvailableSize(UTIL_FENCE_HEAP* heap)
{
    return heap == nullptr ? 0u : utlListHeapAvailableSize(heap->listHeap);
}

void utlFenceHeapDestroy(void* context, UTIL_FENCE_HEAP* heap)
{
    (void)context;
    if (heap == nullptr) return;
    if (heap->pendingHead != nullptr) {
        UTIL_FENCE_HEAP_NODE* node = heap->pendingHead;
        do {
            FreeOverflow(node);
            node = FenceNode(node->link.next);
        } while (node != heap->pendingHead);
    }
    for (TIV2_LINKLIST_NODE* l = heap->liveRing.next; l != &heap->liveRing; l = l->next)
        FreeOverflow(FenceNode(l));
    utlListHeapDestroy(heap->listHeap);
    utlMemoryArrayDestroy(heap->nodes);
    osFreeMem(heap);
}
