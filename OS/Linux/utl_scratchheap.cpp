// Scratch heap.
#include "utl_scratchheap.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "os_mem.h"
#include "vog_format.h"

namespace {

constexpr uint32_t kGranule = 16;
constexpr uint64_t kNewBlockSlack = 56;  // header and alignment room of a fresh block
const char kTag[4] = {'P', 'H', 'C', 'S'};

std::atomic<UTIL_SCRATCH_FAILURE_HOOK> g_failureHook{nullptr};
std::atomic<void*> g_failureContext{nullptr};

bool HookFails(uint64_t size)
{
    UTIL_SCRATCH_FAILURE_HOOK hook = g_failureHook.load(std::memory_order_acquire);
    return hook != nullptr && hook(g_failureContext.load(std::memory_order_acquire), size) != 0;
}

struct Header {
    UTIL_SCRATCH_HEAP_ITEM* block;
    UTIL_LIST_HEAP_NODE* node;
    uint32_t size;
    char tag[4];
};
static_assert(sizeof(Header) == UTIL_SCRATCH_HEADER_BYTES, "hidden header is 24 bytes");

UTIL_SCRATCH_HEAP_ITEM* Item(TIV2_LINKLIST_NODE* link)
{
    return reinterpret_cast<UTIL_SCRATCH_HEAP_ITEM*>(link);
}

void Refresh(UTIL_SCRATCH_HEAP_ITEM* block)
{
    block->freeSize = utlListHeapAvailableSize(block->listHeap);
}

// Places an allocation of `need` bytes in the block; null when it does not fit.
UTIL_LIST_HEAP_NODE* Place(UTIL_SCRATCH_HEAP_ITEM* block, uint32_t need)
{
    Refresh(block);
    if (block->freeSize < need) return nullptr;
    UTIL_LIST_HEAP_NODE* node = utlListHeapAllocate(block->listHeap, need, kGranule);
    Refresh(block);
    return node;
}

}  // namespace

void UtilSetScratchHeapFailureHook(UTIL_SCRATCH_FAILURE_HOOK hook, void* context)
{
    g_failureContext.store(context, std::memory_order_release);
    g_failureHook.store(hook, std::memory_order_release);
}

UTIL_SCRATCH_HEAP_ITEM* UtilCreateScratchHeapItem(uint32_t size)
{
    if (size == 0) return nullptr;
    void* block = nullptr;
    if (osAllocMem(sizeof(UTIL_SCRATCH_HEAP_ITEM), TAG_DQ7, &block) != OS_MEM_OK) return nullptr;
    UTIL_SCRATCH_HEAP_ITEM* item = static_cast<UTIL_SCRATCH_HEAP_ITEM*>(block);
    item->link.next = &item->link;
    item->link.prev = &item->link;
    item->size = size;
    item->listHeap = utlListHeapCreate(size, kGranule);
    void* memory = nullptr;
    if (item->listHeap == nullptr || osAllocMem(size, TAG_DQ7, &memory) != OS_MEM_OK) {
        utlListHeapDestroy(item->listHeap);
        osFreeMem(item);
        return nullptr;
    }
    item->memory = static_cast<uint8_t*>(memory);
    Refresh(item);
    return item;
}

uint32_t UtilDestroyScratchHeapItem(UTIL_SCRATCH_HEAP_ITEM* item)
{
    if (item == nullptr) return 0;
    const uint32_t busy = (item->listHeap != nullptr &&
                           utlListHeapAvailableSize(item->listHeap) != item->size)
                              ? 1u
                              : 0u;
    osFreeMem(item->memory);
    utlListHeapDestroy(item->listHeap);
    osFreeMem(item);
    return busy;
}

UTIL_SCRATCH_HEAP* UtilCreateScratchHeap(int64_t size)
{
    if (size <= 0 || size > 0xFFFFFFFFll) {
        OS_PRINT(1, "UtilCreateScratchHeap: bad size %lld @ %s L%d\n", (long long)size, __func__,
                 __LINE__);
        return nullptr;
    }
    if (HookFails((uint64_t)size)) return nullptr;

    void* block = nullptr;
    if (osAllocMem(sizeof(UTIL_SCRATCH_HEAP), TAG_DQ7, &block) != OS_MEM_OK) return nullptr;
    UTIL_SCRATCH_HEAP* heap = static_cast<UTIL_SCRATCH_HEAP*>(block);

    void* ring = nullptr;
    if (osAllocMem(sizeof(UTIL_SCRATCH_HEAP_ITEM), TAG_DQ7, &ring) != OS_MEM_OK) {
        osFreeMem(heap);
        return nullptr;
    }
    heap->ring = static_cast<UTIL_SCRATCH_HEAP_ITEM*>(ring);
    heap->ring->link.next = &heap->ring->link;
    heap->ring->link.prev = &heap->ring->link;

    UTIL_SCRATCH_HEAP_ITEM* first = UtilCreateScratchHeapItem((uint32_t)size);
    if (first == nullptr) {
        osFreeMem(heap->ring);
        osFreeMem(heap);
        return nullptr;
    }
    utlLinkListInsert(&heap->ring->link, &first->link);
    heap->firstBlockSize = (uint32_t)size;
    heap->totalSize = (uint32_t)size;
    return heap;
}

uint32_t UtilAllocateScratchHeap(UTIL_SCRATCH_HEAP* heap, int64_t size, void** out)
{
    if (heap == nullptr || out == nullptr || size < 0 ||
        (uint64_t)size > 0xFFFFFFFFull - UTIL_SCRATCH_HEADER_BYTES - kNewBlockSlack) {
        OS_PRINT(1, "UtilAllocateScratchHeap: invalid request @ %s L%d\n", __func__, __LINE__);
        return 1;
    }
    if (HookFails((uint64_t)size)) return 1;
    const uint32_t need = (uint32_t)size + UTIL_SCRATCH_HEADER_BYTES;

    UTIL_SCRATCH_HEAP_ITEM* block = nullptr;
    UTIL_LIST_HEAP_NODE* node = nullptr;
    for (TIV2_LINKLIST_NODE* l = heap->ring->link.next; l != &heap->ring->link; l = l->next) {
        node = Place(Item(l), need);
        if (node != nullptr) {
            block = Item(l);
            break;
        }
    }
    if (node == nullptr) {
        uint64_t bytes = 2ull * heap->totalSize;
        if (bytes < (uint64_t)size + kNewBlockSlack) bytes = (uint64_t)size + kNewBlockSlack;
        if (bytes > 0xFFFFFFFFull || (uint64_t)heap->totalSize + bytes > 0xFFFFFFFFull) return 1;
        block = UtilCreateScratchHeapItem((uint32_t)bytes);
        if (block == nullptr) return 1;
        utlLinkListInsert(&heap->ring->link, &block->link);
        heap->totalSize += (uint32_t)bytes;
        node = Place(block, need);
        if (node == nullptr) return 1;  // cannot happen: the fresh block has the room
    }

    uint8_t* at = block->memory + utlListHeapGetNodeOffset(block->listHeap, node);
    Header h = {block, node, (uint32_t)size, {kTag[0], kTag[1], kTag[2], kTag[3]}};
    std::memcpy(at, &h, sizeof(h));
    std::memset(at + sizeof(h), 0, (size_t)size);
    *out = at + sizeof(h);
    return 0;
}

uint32_t UtilFreeScratchHeap(UTIL_SCRATCH_HEAP* heap, void* pointer)
{
    (void)heap;
    if (pointer == nullptr) return 1;
    // Only the four bytes of the tag are read before the header is trusted.
    uint8_t* at = static_cast<uint8_t*>(pointer) - sizeof(Header);
    if (std::memcmp(at + offsetof(Header, tag), kTag, sizeof(kTag)) != 0) {
        OS_PRINT(1, "UtilFreeScratchHeap: %p is no scratch allocation @ %s L%d\n", pointer,
                 __func__, __LINE__);
        return 1;
    }
    Header h;
    std::memcpy(&h, at, sizeof(h));
    std::memset(at + offsetof(Header, tag), 0, sizeof(kTag));

    UTIL_SCRATCH_HEAP_ITEM* block = h.block;
    utlListHeapFree(block->listHeap, h.node);
    Refresh(block);
    if (block->freeSize == block->size) {
        utlLinkListDelete(&block->link);
        UtilDestroyScratchHeapItem(block);
    }
    return 0;
}

uint32_t UtilDestroyScratchHeap(UTIL_SCRATCH_HEAP* heap)
{
    if (heap == nullptr) return 0;
    TIV2_LINKLIST_NODE* l = heap->ring->link.next;
    while (l != &heap->ring->link) {
        TIV2_LINKLIST_NODE* next = l->next;
        utlLinkListDelete(l);
        UtilDestroyScratchHeapItem(Item(l));
        l = next;
    }
    osFreeMem(heap->ring);
    osFreeMem(heap);
    return 0;
}
