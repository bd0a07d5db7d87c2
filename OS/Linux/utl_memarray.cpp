// Memory array.
#include "utl_memarray.h"

#include <cstring>

#include "os_mem.h"
#include "vog_format.h"

namespace {

constexpr uint32_t kLinkBytes = 8;

uint64_t Stride(uint32_t itemSize)
{
    // Link plus item, rounded up so that every slot's link stays aligned.
    return kLinkBytes + (((uint64_t)itemSize + 7u) & ~7ull);
}

void** SlotLink(void* slot)
{
    return static_cast<void**>(slot);
}

UTIL_MEMORY_ARRAY* NewChunk(uint32_t itemSize, uint32_t slotCount)
{
    const uint64_t bytes = sizeof(UTIL_MEMORY_ARRAY) + Stride(itemSize) * slotCount;
    if (bytes > 0xFFFFFFFFull) return nullptr;
    void* block = nullptr;
    if (osAllocMem(bytes, TAG_DQ7, &block) != OS_MEM_OK) return nullptr;

    UTIL_MEMORY_ARRAY* chunk = static_cast<UTIL_MEMORY_ARRAY*>(block);
    chunk->link.next = &chunk->link;
    chunk->link.prev = &chunk->link;
    chunk->firstSlot = reinterpret_cast<uint8_t*>(chunk + 1);
    chunk->chunkBytes = (uint32_t)bytes;
    chunk->itemSize = itemSize;
    chunk->slotCount = slotCount;
    chunk->usedCount = 0;
    // Free chain through the slots in address order.
    const uint64_t stride = Stride(itemSize);
    for (uint32_t i = 0; i < slotCount; ++i) {
        void* slot = chunk->firstSlot + stride * i;
        *SlotLink(slot) = (i + 1 < slotCount) ? chunk->firstSlot + stride * (i + 1) : nullptr;
    }
    chunk->freeChain = chunk->firstSlot;
    return chunk;
}

UTIL_MEMORY_ARRAY* Next(UTIL_MEMORY_ARRAY* chunk)
{
    return reinterpret_cast<UTIL_MEMORY_ARRAY*>(chunk->link.next);
}

void* Take(UTIL_MEMORY_ARRAY* chunk)
{
    void* slot = chunk->freeChain;
    chunk->freeChain = *SlotLink(slot);
    chunk->usedCount += 1;
    // A slot in use links to its chunk, which no free slot does: this is
    // how a second free of the same item is told apart.
    *SlotLink(slot) = chunk;
    uint8_t* item = static_cast<uint8_t*>(slot) + kLinkBytes;
    std::memset(item, 0, chunk->itemSize);
    return item;
}

}  // namespace

UTIL_MEMORY_ARRAY* utlMemoryArrayCreate(uint32_t itemSize, uint32_t slotCount)
{
    if (itemSize == 0 || slotCount == 0) {
        OS_PRINT(1, "utlMemoryArrayCreate: zero item size or slot count @ %s L%d\n", __func__,
                 __LINE__);
        return nullptr;
    }
    return NewChunk(itemSize, slotCount);
}

void* utlMemoryArrayAllocate(UTIL_MEMORY_ARRAY* array)
{
    if (array == nullptr) return nullptr;
    UTIL_MEMORY_ARRAY* chunk = array;
    do {
        if (chunk->freeChain != nullptr) return Take(chunk);
        chunk = Next(chunk);
    } while (chunk != array);

    // Every chunk is full: add one twice the size of the ring's last chunk.
    const UTIL_MEMORY_ARRAY* last = reinterpret_cast<UTIL_MEMORY_ARRAY*>(array->link.prev);
    if (last->slotCount > 0x7FFFFFFFu) return nullptr;
    UTIL_MEMORY_ARRAY* added = NewChunk(array->itemSize, last->slotCount * 2);
    if (added == nullptr) return nullptr;
    utlLinkListInsert(&array->link, &added->link);
    return Take(added);
}

void utlMemoryArrayFree(UTIL_MEMORY_ARRAY* array, void* item)
{
    if (array == nullptr || item == nullptr) return;
    uint8_t* slot = static_cast<uint8_t*>(item) - kLinkBytes;
    const uint64_t stride = Stride(array->itemSize);
    UTIL_MEMORY_ARRAY* chunk = array;
    do {
        const uint8_t* begin = chunk->firstSlot;
        const uint8_t* end = begin + stride * chunk->slotCount;
        if (slot >= begin && slot < end) {
            if ((uint64_t)(slot - begin) % stride != 0 || *SlotLink(slot) != chunk) break;
            *SlotLink(slot) = chunk->freeChain;
            chunk->freeChain = slot;
            chunk->usedCount -= 1;
            if (chunk->usedCount == 0 && chunk != array) {
                utlLinkListDelete(&chunk->link);
                osFreeMem(chunk);
            }
            return;
        }
        chunk = Next(chunk);
    } while (chunk != array);
    OS_PRINT(1, "utlMemoryArrayFree: item %p is not an item of this array @ %s L%d\n", item,
             __func__, __LINE__);
}

void utlMemoryArrayDestroy(UTIL_MEMORY_ARRAY* array)
{
    if (array == nullptr) return;
    UTIL_MEMORY_ARRAY* chunk = Next(array);
    while (chunk != array) {
        UTIL_MEMORY_ARRAY* next = Next(chunk);
        osFreeMem(chunk);
        chunk = next;
    }
    osFreeMem(array);
}

uint32_t utlMemoryArrayChunkCount(const UTIL_MEMORY_ARRAY* array)
{
    if (array == nullptr) return 0;
    uint32_t n = 0;
    const UTIL_MEMORY_ARRAY* chunk = array;
    do {
        ++n;
        chunk = reinterpret_cast<const UTIL_MEMORY_ARRAY*>(chunk->link.next);
    } while (chunk != array);
    return n;
}
