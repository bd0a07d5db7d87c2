// Array list: a growable array of fixed-size elements addressed by a 32-bit
// index. Every element starts with an 8-byte link header {prev, next} that
// threads it onto one of two circular chains, the free chain or the used
// chain. Index 0xFFFFFFFF (UTL_INDEX_NONE) means "no element".
//
// Callers hold the list as an untyped pointer. Element addresses from
// utlArrayListGetAt stay valid only until the next utlArrayListNew, which may
// move the storage. Only creation, utlArrayListNew and utlArrayListReserve
// check their arguments; the other operations trust the indices they get.
#pragma once

#include <cstdint>

#include "osdef.h"

#define UTL_INDEX_NONE 0xFFFFFFFFu

// Link header at the start of every element.
typedef struct _UTIL_ARRAY_LINK {
    uint32_t prev;
    uint32_t next;
} UTIL_ARRAY_LINK;

// List header (opaque to callers; declared here for tests and debuggers).
typedef struct _UTIL_ARRAY_LIST {
    uint8_t* storage;      // capacity * elementSize bytes, tag "DQ7 "
    uint32_t capacity;
    uint32_t elementSize;  // includes the 8-byte link header
    uint32_t usedCount;
    uint32_t freeHead;     // UTL_INDEX_NONE when the free chain is empty
    uint32_t usedHead;     // UTL_INDEX_NONE when the list is empty
} UTIL_ARRAY_LIST;

extern "C" {

// New list with every element on the free chain; null when the element size
// is below the link header, the capacity is 0 or memory runs out.
void* utlArrayListCreate(uint32_t elementSize, uint32_t initialCapacity);
void utlArrayListDestroy(void* list);

// Takes an element off the free chain (doubling the storage when none is
// free), zeroes it and leaves it linked to itself. UTL_INDEX_NONE when the
// storage cannot grow; the list is then unchanged.
uint32_t utlArrayListNew(void* list);
// Puts an element on the used chain: at the tail (atTail != 0) or as the head.
void utlArrayListAdd(void* list, uint32_t index, int atTail);
// Links an element into the used chain right after element `after`.
void utlArrayListInsert(void* list, uint32_t index, uint32_t after);
// Moves a used element to the free chain (handed out again first); answers
// the used head after the removal.
uint32_t utlArrayListDelete(void* list, uint32_t index);
// Takes a particular free element and makes it the used head; UTL_INDEX_NONE
// when the index is not below the capacity.
uint32_t utlArrayListReserve(void* list, uint32_t index);
// First used element whose payload (element size - 8 bytes) equals the key.
uint32_t utlArrayListLookFor(void* list, const void* key);
void utlArrayListDeleteAll(void* list);
void* utlArrayListGetAt(void* list, uint32_t index);
uint32_t utlArrayListGetHead(void* list);
uint32_t utlArrayListGetNext(void* list, uint32_t index);
uint32_t utlArrayListGetCount(void* list);

}  // extern "C"
