// Instance cache.
#include "utl_instcache.h"

#include <cstring>

#include "os_mem.h"
#include "utl_bits.h"
#include "utl_crc.h"
#include "vog_format.h"

namespace {

UTIL_INSTANCE_CACHE* Cache(void* handle)
{
    return static_cast<UTIL_INSTANCE_CACHE*>(handle);
}

void Enter(UTIL_INSTANCE_CACHE* c)
{
    if (c->lock != nullptr) osEnterCriticalSection(c->lock);
}

void Leave(UTIL_INSTANCE_CACHE* c)
{
    if (c->lock != nullptr) osLeaveCriticalSection(c->lock);
}

uint32_t Limit(uint32_t flags)
{
    if (flags & UTL_INSTCACHE_LIMIT_4) return 4;
    if (flags & UTL_INSTCACHE_LIMIT_24) return 24;
    return UTL_INSTCACHE_DEFAULT_LIMIT;
}

uint32_t Bucket(const UTIL_INSTANCE_CACHE* c, uint32_t crc)
{
    return c->hashBits == 0 ? 0u : crc >> (32 - c->hashBits);
}

uint32_t& SlotCrc(UTIL_INSTANCE_CACHE* c, uint32_t i) { return c->slots[2 * i]; }
uint32_t& SlotLink(UTIL_INSTANCE_CACHE* c, uint32_t i) { return c->slots[2 * i + 1]; }

uint8_t* StoredKey(UTIL_INSTANCE_CACHE* c, uint32_t i)
{
    return c->keyData + (size_t)i * c->keySize;
}

uint64_t BytesPerSlot(const UTIL_INSTANCE_CACHE* c)
{
    return 8ull + c->instanceSize + c->keySize;
}

// Lays out a slot block of the given capacity: slots, records, keys.
void Attach(UTIL_INSTANCE_CACHE* c, uint8_t* block, uint32_t capacity)
{
    c->slots = reinterpret_cast<uint32_t*>(block);
    c->instanceData = block + (size_t)capacity * 8;
    c->keyData = c->instanceData + (size_t)capacity * c->instanceSize;
    c->slotCapacity = capacity;
}

// Chains slots [from, to) into the free chain in ascending order, the last
// one ending it.
void ChainFree(UTIL_INSTANCE_CACHE* c, uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i < to; ++i)
        SlotLink(c, i) = (i + 1 < to) ? ((i + 1) | UTL_INSTCACHE_FREE_BIT) : UTL_INSTCACHE_NONE;
    c->freeHead = from < to ? from : UTL_INSTCACHE_NONE;
}

void FreeStorage(UTIL_INSTANCE_CACHE* c)
{
    osFreeMem(c->slots);
    c->slots = nullptr;
    c->instanceData = nullptr;
    c->keyData = nullptr;
    c->slotCapacity = 0;
    c->freeHead = UTL_INSTCACHE_NONE;
}

// Doubles the storage (or creates one slot); false when memory runs out or
// the storage is at its largest, with nothing changed.
bool Grow(UTIL_INSTANCE_CACHE* c)
{
    const uint32_t oldCap = c->slotCapacity;
    if (oldCap >= UTL_INSTCACHE_MAX_SLOTS) return false;
    const uint32_t newCap = oldCap == 0 ? 1u : oldCap * 2u;
    void* block = nullptr;
    if (osAllocMem(BytesPerSlot(c) * newCap, TAG_DQ7, &block) != OS_MEM_OK) return false;

    uint8_t* oldSlots = reinterpret_cast<uint8_t*>(c->slots);
    uint8_t* oldData = c->instanceData;
    uint8_t* oldKeys = c->keyData;
    Attach(c, static_cast<uint8_t*>(block), newCap);
    if (oldCap != 0) {
        std::memcpy(c->slots, oldSlots, (size_t)oldCap * 8);
        std::memcpy(c->instanceData, oldData, (size_t)oldCap * c->instanceSize);
        std::memcpy(c->keyData, oldKeys, (size_t)oldCap * c->keySize);
        osFreeMem(oldSlots);
    }
    ChainFree(c, oldCap, newCap);
    return true;
}

bool KeyMatches(UTIL_INSTANCE_CACHE* c, uint32_t slot, const void* key)
{
    return std::memcmp(StoredKey(c, slot), key, c->validKeySize) == 0;
}

}  // namespace

void* utlCreateInstanceCache(uint32_t instanceSize, uint32_t keySize, uint32_t hashTableSize,
                             uint32_t initialSlots, uint32_t flags)
{
    if (instanceSize == 0 || keySize == 0) {
        OS_PRINT(1, "utlCreateInstanceCache: zero instance or key size @ %s L%d\n", __func__,
                 __LINE__);
        return nullptr;
    }
    const uint32_t hashBits = utlNearestLog2(hashTableSize);
    const uint32_t slotBits = utlNearestLog2(initialSlots);
    if (hashBits > 24 || slotBits > 24) {
        OS_PRINT(1, "utlCreateInstanceCache: size too large @ %s L%d\n", __func__, __LINE__);
        return nullptr;
    }
    const uint32_t buckets = 1u << hashBits;

    void* header = nullptr;
    if (osAllocMem(sizeof(UTIL_INSTANCE_CACHE) + (uint64_t)buckets * 4, TAG_DQ7, &header) !=
        OS_MEM_OK)
        return nullptr;
    UTIL_INSTANCE_CACHE* c = Cache(header);
    c->instanceSize = instanceSize;
    c->keySize = keySize;
    c->validKeySize = keySize;
    c->hashTableSize = buckets;
    c->hashBits = hashBits;
    c->flags = flags;
    c->hashTable = reinterpret_cast<uint32_t*>(c + 1);
    for (uint32_t b = 0; b < buckets; ++b) c->hashTable[b] = UTL_INSTCACHE_CHAIN_END;

    const uint32_t capacity = 1u << slotBits;
    void* block = nullptr;
    if (osAllocMem(BytesPerSlot(c) * capacity, TAG_DQ7, &block) != OS_MEM_OK) {
        osFreeMem(c);
        return nullptr;
    }
    Attach(c, static_cast<uint8_t*>(block), capacity);
    ChainFree(c, 0, capacity);

    if ((flags & UTL_INSTCACHE_LOCK) && osInitCriticalSection(&c->lock) != 0) {
        osFreeMem(c->slots);
        osFreeMem(c);
        return nullptr;
    }
    return c;
}

void utlDestroyInstanceCache(void* handle)
{
    UTIL_INSTANCE_CACHE* c = Cache(handle);
    if (c == nullptr) return;
    if (c->lock != nullptr) osDeleteCriticalSection(c->lock);
    osFreeMem(c->slots);
    osFreeMem(c);
}

uint32_t utlLookupInstance(void* handle, const void* key, uint32_t* index)
{
    UTIL_INSTANCE_CACHE* c = Cache(handle);
    if (index != nullptr) *index = 0;
    if (c == nullptr || key == nullptr || index == nullptr) {
        OS_PRINT(1, "utlLookupInstance: invalid argument @ %s L%d\n", __func__, __LINE__);
        return UTL_INSTANCE_FULL;
    }
    Enter(c);

    const uint32_t crc = utlGetCRC32(key, c->validKeySize);
    const uint32_t bucket = Bucket(c, crc);

    if (c->slots != nullptr) {
        for (uint32_t s = c->hashTable[bucket]; s != UTL_INSTCACHE_CHAIN_END; s = SlotLink(c, s)) {
            if (SlotCrc(c, s) == crc && KeyMatches(c, s, key)) {
                *index = s;
                return UTL_INSTANCE_FOUND;
            }
        }
    }

    // Not found: choose a slot for the new instance.
    if (c->slots == nullptr || c->liveCount >= c->slotCapacity) {
        if (c->slots != nullptr && c->liveCount >= Limit(c->flags) &&
            !(c->flags & UTL_INSTCACHE_NO_LIMIT)) {
            if (c->flags & UTL_INSTCACHE_REPORT_FULL) return UTL_INSTANCE_FULL;
            // Evict everything but the base instance 0, highest index first.
            for (uint32_t i = c->liveCount - 1; i >= 1; --i) utlDeleteInstance(c, i, 1);
        } else if (!Grow(c)) {
            OS_PRINT(1, "utlLookupInstance: cannot grow the storage @ %s L%d\n", __func__,
                     __LINE__);
            return UTL_INSTANCE_FULL;
        }
    }
    const uint32_t slot = c->freeHead;
    if (slot == UTL_INSTCACHE_NONE || slot >= c->slotCapacity) return UTL_INSTANCE_FULL;

    // Take it off the free chain and append it to the bucket's chain.
    const uint32_t freeLink = SlotLink(c, slot);
    c->freeHead = freeLink == UTL_INSTCACHE_NONE ? UTL_INSTCACHE_NONE
                                                 : (freeLink & ~UTL_INSTCACHE_FREE_BIT);
    uint32_t* link = &c->hashTable[bucket];
    while (*link != UTL_INSTCACHE_CHAIN_END) link = &SlotLink(c, *link);
    *link = slot;

    SlotCrc(c, slot) = crc;
    SlotLink(c, slot) = UTL_INSTCACHE_CHAIN_END;
    std::memcpy(StoredKey(c, slot), key, c->keySize);
    std::memset(c->instanceData + (size_t)slot * c->instanceSize, 0, c->instanceSize);
    c->liveCount += 1;
    *index = slot;
    return UTL_INSTANCE_CREATED;
}

void utlReleaseInstance(void* handle, uint32_t index)
{
    (void)index;
    UTIL_INSTANCE_CACHE* c = Cache(handle);
    if (c != nullptr) Leave(c);
}

uint32_t utlDeleteInstance(void* handle, uint32_t index, int lock)
{
    UTIL_INSTANCE_CACHE* c = Cache(handle);
    if (c == nullptr) return 0;
    if (lock) Enter(c);

    uint32_t removed = 0;
    if (c->slots != nullptr && index < c->slotCapacity) {
        uint32_t* link = &c->hashTable[Bucket(c, SlotCrc(c, index))];
        while (*link != UTL_INSTCACHE_CHAIN_END && *link != index) link = &SlotLink(c, *link);
        if (*link == index) {
            *link = SlotLink(c, index);
            SlotLink(c, index) = c->freeHead | UTL_INSTCACHE_FREE_BIT;
            c->freeHead = index;
            c->liveCount -= 1;
            if (c->liveCount == 0) FreeStorage(c);
            removed = 1;
        }
    }

    if (lock) Leave(c);
    return removed;
}

void utlDeleteAllInstance(void* handle, int lock)
{
    UTIL_INSTANCE_CACHE* c = Cache(handle);
    if (c == nullptr) return;
    if (lock) Enter(c);
    for (uint32_t b = 0; b < c->hashTableSize; ++b) c->hashTable[b] = UTL_INSTCACHE_CHAIN_END;
    FreeStorage(c);
    c->liveCount = 0;
    if (lock) Leave(c);
}

void* utlGetInstance(void* handle, uint32_t index)
{
    UTIL_INSTANCE_CACHE* c = Cache(handle);
    if (c == nullptr || c->slots == nullptr || index >= c->slotCapacity) return nullptr;
    return c->instanceData + (size_t)index * c->instanceSize;
}

uint32_t utlGetInstanceCnt(void* handle)
{
    UTIL_INSTANCE_CACHE* c = Cache(handle);
    return c == nullptr ? 0u : c->liveCount;
}

uint32_t utlGetInstanceUniqueId(void* handle, uint32_t index)
{
    UTIL_INSTANCE_CACHE* c = Cache(handle);
    if (c == nullptr || c->slots == nullptr || index >= c->slotCapacity) return UTL_INSTCACHE_NONE;
    return SlotCrc(c, index);
}

void utlSetValidKeySize(void* handle, uint32_t bytes)
{
    UTIL_INSTANCE_CACHE* c = Cache(handle);
    if (c == nullptr) return;
    c->validKeySize = bytes <= c->keySize ? bytes : c->keySize;
}
