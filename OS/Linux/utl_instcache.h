// Instance cache: maps a fixed-size key to a fixed-size instance record and
// numbers the instances by a stable 32-bit slot index. A key is found by the
// CRC-32 of its valid bytes and confirmed by comparing those bytes, so two
// different keys with the same CRC-32 get two instances (which then share
// the same unique id, the CRC).
//
// Callers hold the cache as an untyped pointer. An instance's index stays
// valid while it lives; its record address (utlGetInstance) only until the
// next lookup that grows the storage.
#pragma once

#include <cstdint>

#include "osdef.h"

// Creation flags.
#define UTL_INSTCACHE_NO_LIMIT    0x1u   // grow without bound
#define UTL_INSTCACHE_REPORT_FULL 0x2u   // at the limit answer "full" instead of evicting
#define UTL_INSTCACHE_LOCK        0x4u   // create a critical section with the cache
#define UTL_INSTCACHE_LIMIT_4     0x8u   // limit of 4 instances
#define UTL_INSTCACHE_LIMIT_24    0x10u  // limit of 24 instances (without LIMIT_4)
#define UTL_INSTCACHE_DEFAULT_LIMIT 1024u

// utlLookupInstance results.
#define UTL_INSTANCE_CREATED 0u
#define UTL_INSTANCE_FOUND   1u
#define UTL_INSTANCE_FULL    2u   // also answered when the storage cannot grow

#define UTL_INSTCACHE_NONE        0xFFFFFFFFu
#define UTL_INSTCACHE_CHAIN_END   0x7FFFFFFFu
#define UTL_INSTCACHE_FREE_BIT    0x80000000u
#define UTL_INSTCACHE_MAX_SLOTS   (1u << 24)   // largest storage and hash table

// Cache header (opaque to callers; declared for tests and debuggers).
typedef struct _UTIL_INSTANCE_CACHE {
    uint32_t instanceSize;
    uint32_t keySize;        // bytes of each key, as given at creation
    uint32_t validKeySize;   // leading key bytes that are hashed and compared
    uint32_t hashTableSize;  // buckets, a power of two
    uint32_t slotCapacity;   // slots in the storage, 0 while there is none
    uint32_t liveCount;
    uint32_t hashBits;       // log2 of the hash table size
    uint32_t flags;
    uint32_t freeHead;       // UTL_INSTCACHE_NONE when no slot is free
    uint32_t* hashTable;     // bucket heads, same block as the header
    uint32_t* slots;         // two words per slot: CRC, link
    uint8_t* instanceData;   // capacity instance records after the slots
    uint8_t* keyData;        // capacity stored keys (keySize bytes) after the records
    void* lock;              // critical section, or null
} UTIL_INSTANCE_CACHE;

extern "C" {

// New cache; null when memory runs out, the instance or key size is 0, or a
// size asks for more than UTL_INSTCACHE_MAX_SLOTS buckets or slots.
void* utlCreateInstanceCache(uint32_t instanceSize, uint32_t keySize, uint32_t hashTableSize,
                             uint32_t initialSlots, uint32_t flags);
void utlDestroyInstanceCache(void* cache);

// Finds or creates the instance of a key (keySize bytes). Answers
// UTL_INSTANCE_FOUND or UTL_INSTANCE_CREATED with its index, or
// UTL_INSTANCE_FULL with index 0 and nothing created. Returns with the
// cache's lock held on every path (see utlReleaseInstance).
uint32_t utlLookupInstance(void* cache, const void* key, uint32_t* index);
void utlReleaseInstance(void* cache, uint32_t index);

// 1 when the instance was removed, 0 when the index holds none. A non-zero
// lock flag makes the call enter and leave the lock itself.
uint32_t utlDeleteInstance(void* cache, uint32_t index, int lock);
void utlDeleteAllInstance(void* cache, int lock);

// Address of an instance record; null for an index outside the storage.
void* utlGetInstance(void* cache, uint32_t index);
uint32_t utlGetInstanceCnt(void* cache);
// The CRC-32 identity of an instance; 0xFFFFFFFF for an index outside the
// storage (0xFFFFFFFF among them).
uint32_t utlGetInstanceUniqueId(void* cache, uint32_t index);
// Later lookups hash and compare that many leading key bytes (at most the
// key size).
void utlSetValidKeySize(void* cache, uint32_t bytes);

}  // extern "C"
