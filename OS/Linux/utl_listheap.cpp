// List heap.
#include "utl_listheap.h"

#include "os_mem.h"
#include "vog_format.h"

namespace {

constexpr uint32_t kNodesPerFirstChunk = 64;

UTIL_LIST_HEAP_NODE* Node(TIV2_LINKLIST_NODE* link)
{
    return reinterpret_cast<UTIL_LIST_HEAP_NODE*>(link);
}

uint64_t End(const UTIL_LIST_HEAP_NODE* n)
{
    return (uint64_t)n->start + n->size;
}

}  // namespace

UTIL_LIST_HEAP* utlListHeapCreate(uint32_t size, uint32_t granule)
{
    void* block = nullptr;
    if (osAllocMem(sizeof(UTIL_LIST_HEAP), TAG_DQ7, &block) != OS_MEM_OK) return nullptr;
    UTIL_LIST_HEAP* heap = static_cast<UTIL_LIST_HEAP*>(block);
    heap->granule = granule == 0 ? 1u : granule;
    heap->freeRing.next = &heap->freeRing;
    heap->freeRing.prev = &heap->freeRing;
    heap->nodes = utlMemoryArrayCreate(sizeof(UTIL_LIST_HEAP_NODE), kNodesPerFirstChunk);
    if (heap->nodes == nullptr) {
        osFreeMem(heap);
        return nullptr;
    }
    if (size != 0) {
        UTIL_LIST_HEAP_NODE* all = static_cast<UTIL_LIST_HEAP_NODE*>(utlMemoryArrayAllocate(heap->nodes));
        if (all == nullptr) {
            utlMemoryArrayDestroy(heap->nodes);
            osFreeMem(heap);
            return nullptr;
        }
        all->start = 0;
        all->size = size;
        utlLinkListInsert(&heap->freeRing, &all->link);
        heap->available = size;
    }
    return heap;
}

UTIL_LIST_HEAP_NODE* utlListHeapAllocate(UTIL_LIST_HEAP* heap, uint32_t size, uint32_t alignment)
{
    if (heap == nullptr || size == 0) return nullptr;
    const uint64_t a = alignment > heap->granule ? alignment : heap->granule;
    const uint64_t rounded = ((uint64_t)size + heap->granule - 1) / heap->granule * heap->granule;
    if (rounded > heap->available) return nullptr;

    for (TIV2_LINKLIST_NODE* l = heap->freeRing.next; l != &heap->freeRing; l = l->next) {
        UTIL_LIST_HEAP_NODE* range = Node(l);
        const uint64_t padding = (a - range->start % a) % a;
        const uint64_t need = padding + rounded;
        if (range->size < need) continue;

        UTIL_LIST_HEAP_NODE* taken;
        if (need == range->size) {
            taken = range;
            utlLinkListDelete(&taken->link);
        } else {
            taken = static_cast<UTIL_LIST_HEAP_NODE*>(utlMemoryArrayAllocate(heap->nodes));
            if (taken == nullptr) return nullptr;
            taken->start = range->start;
            taken->size = (uint32_t)need;
            taken->link.next = &taken->link;
            taken->link.prev = &taken->link;
            range->start += (uint32_t)need;
            range->size -= (uint32_t)need;
        }
        taken->alignedOffset = (uint32_t)(taken->start + padding);
        heap->allocationCount += 1;
        heap->available -= (uint32_t)need;
        return taken;
    }
    return nullptr;
}

void utlListHeapFree(UTIL_LIST_HEAP* heap, UTIL_LIST_HEAP_NODE* node)
{
    if (heap == nullptr || node == nullptr) return;
    heap->allocationCount -= 1;
    heap->available += node->size;

    const uint64_t start = node->start;
    const uint64_t end = End(node);
    UTIL_LIST_HEAP_NODE* lower = nullptr;
    UTIL_LIST_HEAP_NODE* upper = nullptr;
    TIV2_LINKLIST_NODE* beyond = &heap->freeRing;  // first free range starting past the end
    for (TIV2_LINKLIST_NODE* l = heap->freeRing.next; l != &heap->freeRing; l = l->next) {
        UTIL_LIST_HEAP_NODE* range = Node(l);
        if (range->start > end) {
            beyond = l;
            break;
        }
        if (End(range) == start) lower = range;
        if (range->start == end) upper = range;
    }

    if (lower != nullptr && upper != nullptr) {
        lower->size += node->size + upper->size;
        utlLinkListDelete(&upper->link);
        utlMemoryArrayFree(heap->nodes, upper);
        utlMemoryArrayFree(heap->nodes, node);
    } else if (lower != nullptr) {
        lower->size += node->size;
        utlMemoryArrayFree(heap->nodes, node);
    } else if (upper != nullptr) {
        upper->size += node->size;
        upper->start = node->start;
        utlMemoryArrayFree(heap->nodes, node);
    } else {
        utlLinkListInsert(beyond, &node->link);
    }
}

uint32_t utlListHeapAvailableSize(const UTIL_LIST_HEAP* heap)
{
    return heap == nullptr ? 0u : heap->available;
}

uint32_t utlListHeapGetNodeOffset(const UTIL_LIST_HEAP* heap, const UTIL_LIST_HEAP_NODE* node)
{
    (void)heap;
    return node == nullptr ? 0u : node->alignedOffset;
}

uint32_t utlListHeapGetNodeSize(const UTIL_LIST_HEAP* heap, const UTIL_LIST_HEAP_NODE* node)
{
    (void)heap;
    return node == nullptr ? 0u : node->size;
}

void utlListHeapDestroy(UTIL_LIST_HEAP* heap)
{
    if (heap == nullptr) return;
    utlMemoryArrayDestroy(heap->nodes);
    osFreeMem(heap);
}

uint32_t utlListHeapFreeRangeCount(const UTIL_LIST_HEAP* heap)
{
    if (heap == nullptr) return 0;
    uint32_t n = 0;
    for (const TIV2_LINKLIST_NODE* l = heap->freeRing.next; l != &heap->freeRing; l = l->next) ++n;
    return n;
}
