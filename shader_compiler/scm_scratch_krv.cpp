// The per-compile scratch heap. Every allocation is its own block of OS memory
// linked into the heap, so destroying the heap releases everything at once and
// a pointer that is not on the heap is recognised and refused.

#include <cstring>

#include "os_mem.h"
#include "scm_internal.h"

namespace {

struct ScratchBlock {            // 32 bytes: the payload stays 16-byte aligned
    ScratchBlock* next;
    ScratchBlock* prev;
    u64 size;
    u64 mark;
};
static_assert(sizeof(ScratchBlock) == 32, "scratch block header");

struct ScratchHeap {
    ScratchBlock head;           // circular list of the heap's blocks
    u64 firstBlockSize;
    u64 mark;
};

const u64 kHeapMark = 0x5343524154434831ull;   // "SCRATCH1"

SCM_SCRATCH_FAIL_HOOK_KRV g_failHook = nullptr;
void* g_failUser = nullptr;

bool hookFails(u64 size) {
    return g_failHook != nullptr && g_failHook(g_failUser, size) != 0;
}

}  // namespace

void scmSetScratchFailHook_krv(SCM_SCRATCH_FAIL_HOOK_KRV hook, void* user) {
    g_failHook = hook;
    g_failUser = user;
}

void* scmScratchCreate_krv(u64 size) {
    if (hookFails(size) || size > SCM_MAX_SCRATCH_SIZE + 0x10000u)
        return nullptr;
    void* p = nullptr;
    if (osAllocMem(sizeof(ScratchHeap), SCM_MEM_TAG, &p) != OS_MEM_OK || p == nullptr)
        return nullptr;
    ScratchHeap* heap = static_cast<ScratchHeap*>(p);
    heap->head.next = &heap->head;
    heap->head.prev = &heap->head;
    heap->firstBlockSize = size;
    heap->mark = kHeapMark;
    return heap;
}

u32 scmScratchAlloc_krv(void* h, u64 size, void** out) {
    ScratchHeap* heap = static_cast<ScratchHeap*>(h);
    if (out == nullptr)
        return 1;
    *out = nullptr;
    if (heap == nullptr || heap->mark != kHeapMark)
        return 1;
    if (size == 0)
        size = 16;
    if (size > SCM_MAX_SCRATCH_SIZE || hookFails(size))
        return 1;
    void* p = nullptr;
    if (osAllocMem(sizeof(ScratchBlock) + size, SCM_MEM_TAG, &p) != OS_MEM_OK || p == nullptr)
        return 1;
    ScratchBlock* b = static_cast<ScratchBlock*>(p);
    std::memset(b, 0, sizeof(ScratchBlock) + size);
    b->size = size;
    b->mark = reinterpret_cast<u64>(heap);
    b->next = heap->head.next;
    b->prev = &heap->head;
    heap->head.next->prev = b;
    heap->head.next = b;
    *out = b + 1;
    return 0;
}

u32 scmScratchFree_krv(void* h, void* block) {
    ScratchHeap* heap = static_cast<ScratchHeap*>(h);
    if (heap == nullptr || heap->mark != kHeapMark || block == nullptr)
        return 1;
    // Only blocks found on the heap's own list are released: a foreign pointer
    // is never dereferenced.
    for (ScratchBlock* b = heap->head.next; b != &heap->head; b = b->next) {
        if (static_cast<void*>(b + 1) == block) {
            b->prev->next = b->next;
            b->next->prev = b->prev;
            osFreeMem(b);
            return 0;
        }
    }
    return 1;
}

u32 scmScratchDestroy_krv(void* h) {
    ScratchHeap* heap = static_cast<ScratchHeap*>(h);
    if (heap == nullptr || heap->mark != kHeapMark)
        return 0;
    ScratchBlock* b = heap->head.next;
    while (b != &heap->head) {
        ScratchBlock* next = b->next;
        osFreeMem(b);
        b = next;
    }
    heap->mark = 0;
    osFreeMem(heap);
    return 0;
}
