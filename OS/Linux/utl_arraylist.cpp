// Array list over one OS-heap storage block; see utl_arraylist.h.
#include "utl_arraylist.h"

#include <cstring>

#include "os_mem.h"
#include "vog_format.h"

namespace {

inline UTIL_ARRAY_LINK* linkAt(UTIL_ARRAY_LIST* l, uint32_t i) {
    return reinterpret_cast<UTIL_ARRAY_LINK*>(l->storage + (uint64_t)i * l->elementSize);
}

// Unlinks element i from whatever chain it is on and links it to itself.
inline void unlinkSelf(UTIL_ARRAY_LIST* l, uint32_t i) {
    UTIL_ARRAY_LINK* e = linkAt(l, i);
    linkAt(l, e->prev)->next = e->next;
    linkAt(l, e->next)->prev = e->prev;
    e->prev = i;
    e->next = i;
}

// Links element i in before element `before` on a circular chain.
inline void linkBefore(UTIL_ARRAY_LIST* l, uint32_t i, uint32_t before) {
    UTIL_ARRAY_LINK* e = linkAt(l, i);
    UTIL_ARRAY_LINK* b = linkAt(l, before);
    uint32_t tail = b->prev;
    e->prev = tail;
    e->next = before;
    linkAt(l, tail)->next = i;
    b->prev = i;
}

// Grows the storage to newCapacity elements; the new elements become the
// whole free chain (which is empty whenever this runs) with the last new
// element as its head. Leaves the list untouched on failure.
QVRESULT grow(UTIL_ARRAY_LIST* l, uint32_t newCapacity) {
    uint64_t bytes = (uint64_t)newCapacity * l->elementSize;
    if (newCapacity <= l->capacity || bytes == 0 || bytes > 0xFFFFFFFFull) {
        return QV_E_OUTOFMEMORY;
    }
    void* block = nullptr;
    if (osAllocMem(bytes, TAG_DQ7, &block) != OS_MEM_OK || block == nullptr) {
        return QV_E_OUTOFMEMORY;
    }
    uint8_t* storage = static_cast<uint8_t*>(block);
    uint32_t oldCapacity = l->capacity;
    if (l->storage != nullptr) {
        std::memcpy(storage, l->storage, (size_t)oldCapacity * l->elementSize);
        osFreeMem(l->storage);
    }
    l->storage = storage;
    // New elements arrive zeroed; chain them in ascending order and close
    // the ring, so the last one leads to the first.
    for (uint32_t i = oldCapacity; i < newCapacity; ++i) {
        UTIL_ARRAY_LINK* e = linkAt(l, i);
        e->next = (i + 1 < newCapacity) ? i + 1 : oldCapacity;
        e->prev = (i > oldCapacity) ? i - 1 : newCapacity - 1;
    }
    l->freeHead = newCapacity - 1;
    l->capacity = newCapacity;
    return QV_OK;
}

}  // namespace

extern "C" {

void* utlArrayListCreate(uint32_t elementSize, uint32_t initialCapacity) {
    if (elementSize < sizeof(UTIL_ARRAY_LINK)) {
        OS_PRINT(1, "utlArrayListCreate: element size %u below the link header\n", elementSize);
        return nullptr;
    }
    void* block = nullptr;
    if (osAllocMem(sizeof(UTIL_ARRAY_LIST), TAG_DQ7, &block) != OS_MEM_OK || block == nullptr) {
        return nullptr;
    }
    UTIL_ARRAY_LIST* l = static_cast<UTIL_ARRAY_LIST*>(block);
    l->storage = nullptr;
    l->capacity = 0;
    l->elementSize = elementSize;
    l->usedCount = 0;
    l->freeHead = UTL_INDEX_NONE;
    l->usedHead = UTL_INDEX_NONE;
    if (initialCapacity == 0 || grow(l, initialCapacity) != QV_OK) {
        osFreeMem(l);
        return nullptr;
    }
    return l;
}

void utlArrayListDestroy(void* list) {
    UTIL_ARRAY_LIST* l = static_cast<UTIL_ARRAY_LIST*>(list);
    if (l == nullptr) {
        return;
    }
    osFreeMem(l->storage);
    osFreeMem(l);
}

uint32_t utlArrayListNew(void* list) {
    UTIL_ARRAY_LIST* l = static_cast<UTIL_ARRAY_LIST*>(list);
    if (l == nullptr) {
        return UTL_INDEX_NONE;
    }
    if (l->freeHead == UTL_INDEX_NONE) {
        if (l->capacity > 0x7FFFFFFFu || grow(l, l->capacity * 2) != QV_OK) {
            return UTL_INDEX_NONE;
        }
    }
    uint32_t i = l->freeHead;
    UTIL_ARRAY_LINK* e = linkAt(l, i);
    if (e->next == i) {
        l->freeHead = UTL_INDEX_NONE;
    } else {
        l->freeHead = e->next;
        unlinkSelf(l, i);
    }
    std::memset(e, 0, l->elementSize);
    e->prev = i;
    e->next = i;
    return i;
}

void utlArrayListAdd(void* list, uint32_t index, int atTail) {
    UTIL_ARRAY_LIST* l = static_cast<UTIL_ARRAY_LIST*>(list);
    if (l->usedHead == UTL_INDEX_NONE) {
        UTIL_ARRAY_LINK* e = linkAt(l, index);
        e->prev = index;
        e->next = index;
        l->usedHead = index;
    } else {
        linkBefore(l, index, l->usedHead);
        if (!atTail) {
            l->usedHead = index;
        }
    }
    l->usedCount++;
}

void utlArrayListInsert(void* list, uint32_t index, uint32_t after) {
    UTIL_ARRAY_LIST* l = static_cast<UTIL_ARRAY_LIST*>(list);
    linkBefore(l, index, linkAt(l, after)->next);
    l->usedCount++;
}

uint32_t utlArrayListDelete(void* list, uint32_t index) {
    UTIL_ARRAY_LIST* l = static_cast<UTIL_ARRAY_LIST*>(list);
    UTIL_ARRAY_LINK* e = linkAt(l, index);
    if (e->prev == index && e->next == index) {
        l->usedHead = UTL_INDEX_NONE;
    } else {
        if (l->usedHead == index) {
            l->usedHead = e->next;
        }
        unlinkSelf(l, index);
    }
    if (l->freeHead != UTL_INDEX_NONE) {
        linkBefore(l, index, l->freeHead);
    }
    l->freeHead = index;
    l->usedCount--;
    return l->usedHead;
}

uint32_t utlArrayListReserve(void* list, uint32_t index) {
    UTIL_ARRAY_LIST* l = static_cast<UTIL_ARRAY_LIST*>(list);
    if (l == nullptr || index >= l->capacity) {
        return UTL_INDEX_NONE;
    }
    UTIL_ARRAY_LINK* e = linkAt(l, index);
    if (l->freeHead == index) {
        l->freeHead = (e->next == index) ? UTL_INDEX_NONE : e->next;
    }
    unlinkSelf(l, index);
    utlArrayListAdd(l, index, 0);
    return index;
}

uint32_t utlArrayListLookFor(void* list, const void* key) {
    UTIL_ARRAY_LIST* l = static_cast<UTIL_ARRAY_LIST*>(list);
    if (l == nullptr || key == nullptr || l->usedHead == UTL_INDEX_NONE) {
        return UTL_INDEX_NONE;
    }
    size_t payload = l->elementSize - sizeof(UTIL_ARRAY_LINK);
    uint32_t i = l->usedHead;
    do {
        const uint8_t* element = reinterpret_cast<const uint8_t*>(linkAt(l, i));
        if (std::memcmp(element + sizeof(UTIL_ARRAY_LINK), key, payload) == 0) {
            return i;
        }
        i = linkAt(l, i)->next;
    } while (i != l->usedHead);
    return UTL_INDEX_NONE;
}

void utlArrayListDeleteAll(void* list) {
    UTIL_ARRAY_LIST* l = static_cast<UTIL_ARRAY_LIST*>(list);
    if (l == nullptr) {
        return;
    }
    while (l->usedHead != UTL_INDEX_NONE) {
        utlArrayListDelete(l, l->usedHead);
    }
}

void* utlArrayListGetAt(void* list, uint32_t index) {
    return linkAt(static_cast<UTIL_ARRAY_LIST*>(list), index);
}

uint32_t utlArrayListGetHead(void* list) {
    return static_cast<UTIL_ARRAY_LIST*>(list)->usedHead;
}

uint32_t utlArrayListGetNext(void* list, uint32_t index) {
    return linkAt(static_cast<UTIL_ARRAY_LIST*>(list), index)->next;
}

uint32_t utlArrayListGetCount(void* list) {
    return static_cast<UTIL_ARRAY_LIST*>(list)->usedCount;
}

}  // extern "C"
