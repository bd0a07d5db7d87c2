// Instance cache: slot numbering, growth, limits and eviction, CRC identity
// with key comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "OS/Linux/utl_crc.h"
#include "OS/Linux/utl_instcache.h"

namespace {

// Checks a cache that maps fixed-size keys to numbered, fixed-size records kept in an array of
// slots. The tests create a cache, drive it with keys, mostly from K and through Lookup, and check
// the result code and the slot index; C opens the handle so that capacity, buckets and free list
// can be checked too. The cache keeps its state between calls, so an expected index depends on the
// exact order of lookups and deletions before it.
struct Key {
    uint32_t a;
    uint32_t b;
};

// The first word is n itself, so different n give different keys; the multiplication wraps modulo
// 2^32 and only varies the second word.
Key K(uint32_t n)
{
    return Key{n, n * 2654435761u};
}

UTIL_INSTANCE_CACHE* C(void* cache)
{
    return static_cast<UTIL_INSTANCE_CACHE*>(cache);
}

// Pairs the lookup with its release, so the callers hold no instance between steps. The release
// uses whatever index the lookup left behind, so callers pass an initialised variable.
uint32_t Lookup(void* cache, const Key& k, uint32_t* index)
{
    const uint32_t r = utlLookupInstance(cache, &k, index);
    utlReleaseInstance(cache, *index);
    return r;
}

TEST(InstanceCache, IndicesAndGrowth)
{
    // Three slots are asked for and four are allocated: the slot count is rounded up to a power of
    // two.
    void* c = utlCreateInstanceCache(16, sizeof(Key), 4, 3, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(C(c)->slotCapacity, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t index = 99;
        EXPECT_EQ(Lookup(c, K(i), &index), UTL_INSTANCE_CREATED);
        EXPECT_EQ(index, i);
    }
    uint32_t index = 0;
    EXPECT_EQ(Lookup(c, K(4), &index), UTL_INSTANCE_CREATED);
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(C(c)->slotCapacity, 8u);
    EXPECT_EQ(utlGetInstanceCnt(c), 5u);

    // Records survive growth under their index; new records start zeroed.
    for (uint32_t i = 0; i < 5; ++i) std::memset(utlGetInstance(c, i), (int)(0x10 + i), 16);
    // Keys 5 to 7 fill the eight slots; key 8 forces the second doubling, to 16.
    for (uint32_t i = 5; i < 9; ++i) ASSERT_EQ(Lookup(c, K(i), &index), UTL_INSTANCE_CREATED);
    EXPECT_EQ(C(c)->slotCapacity, 16u);
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(Lookup(c, K(i), &index), UTL_INSTANCE_FOUND);
        EXPECT_EQ(index, i);
        // Byte 15 is the last of the 16-byte record, so a growth that copied too little would show
        // here.
        EXPECT_EQ(static_cast<uint8_t*>(utlGetInstance(c, i))[15], 0x10 + i);
    }
    EXPECT_EQ(static_cast<uint8_t*>(utlGetInstance(c, 8))[0], 0);
    EXPECT_EQ(utlGetInstance(c, 16), nullptr);
    utlDestroyInstanceCache(c);
}

TEST(InstanceCache, SameKeyFindsSameInstanceAndValidKeySize)
{
    void* c = utlCreateInstanceCache(8, sizeof(Key), 16, 4, 0);
    ASSERT_NE(c, nullptr);
    uint32_t first = 0, second = 0;
    EXPECT_EQ(Lookup(c, K(7), &first), UTL_INSTANCE_CREATED);
    EXPECT_EQ(Lookup(c, K(7), &second), UTL_INSTANCE_FOUND);
    EXPECT_EQ(first, second);
    const Key k7 = K(7);
    EXPECT_EQ(utlGetInstanceUniqueId(c, first), utlGetCRC32(&k7, sizeof(k7)));

    utlSetValidKeySize(c, 4);  // only the first word counts now
    Key x{100, 1}, y{100, 2};
    uint32_t ix = 0, iy = 0;
    EXPECT_EQ(Lookup(c, x, &ix), UTL_INSTANCE_CREATED);
    // With four valid bytes x and y both reduce to the word 100, so y lands on the instance made
    // for x.
    EXPECT_EQ(Lookup(c, y, &iy), UTL_INSTANCE_FOUND);
    EXPECT_EQ(ix, iy);
    utlSetValidKeySize(c, 1000);  // capped at the key size
    EXPECT_EQ(C(c)->validKeySize, sizeof(Key));
    // With both words compared again, {100, 2} no longer matches {100, 1}, so y gets an instance
    // of its own.
    EXPECT_EQ(Lookup(c, y, &iy), UTL_INSTANCE_CREATED);
    EXPECT_NE(ix, iy);
    utlDestroyInstanceCache(c);
}

TEST(InstanceCache, KeysWithEqualCrcGetTheirOwnInstances)
{
    // Two different 8-byte keys with the same CRC-32.
    const uint8_t a[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const uint8_t b[8] = {0x40, 0x04, 0x72, 0xDF, 0x04, 0x06, 0x07, 0x08};
    ASSERT_EQ(utlGetCRC32(a, 8), utlGetCRC32(b, 8));
    ASSERT_NE(0, std::memcmp(a, b, 8));

    void* c = utlCreateInstanceCache(4, 8, 1, 4, 0);
    ASSERT_NE(c, nullptr);
    uint32_t ia = 0, ib = 0, again = 0;
    EXPECT_EQ(utlLookupInstance(c, a, &ia), UTL_INSTANCE_CREATED);
    // The CRC alone would report a match for b; only comparing the key bytes tells the two apart.
    EXPECT_EQ(utlLookupInstance(c, b, &ib), UTL_INSTANCE_CREATED);
    EXPECT_NE(ia, ib);
    EXPECT_EQ(utlGetInstanceUniqueId(c, ia), utlGetInstanceUniqueId(c, ib));
    EXPECT_EQ(utlLookupInstance(c, b, &again), UTL_INSTANCE_FOUND);
    EXPECT_EQ(again, ib);
    // The deletion must take out a's instance and not the one that merely shares its CRC, so b is
    // still found at ib.
    EXPECT_EQ(utlDeleteInstance(c, ia, 1), 1u);
    EXPECT_EQ(utlLookupInstance(c, b, &again), UTL_INSTANCE_FOUND);
    EXPECT_EQ(again, ib);
    EXPECT_EQ(utlLookupInstance(c, a, &again), UTL_INSTANCE_CREATED);
    utlDestroyInstanceCache(c);
}

TEST(InstanceCache, LimitsEvictOrReportFull)
{
    struct Case {
        uint32_t initialSlots, flags, distinctKeys;
        uint32_t lastResult, lastIndex, liveAfter, capacityAfter;
    };
    // At the limit, eviction runs from the highest slot down to slot 1, and slot 0 survives. The
    // slot freed last is reused first, so the new key gets index 1 and two instances are live. The
    // limit is tested against the current capacity: under LIMIT_24, 16 slots still double to 32,
    // and the 33rd key starts the eviction.
    const Case cases[] = {
        {4, UTL_INSTCACHE_LIMIT_4 | UTL_INSTCACHE_REPORT_FULL, 5, UTL_INSTANCE_FULL, 0, 4, 4},
        {4, UTL_INSTCACHE_LIMIT_4, 5, UTL_INSTANCE_CREATED, 1, 2, 4},  // evicts 3, 2, 1
        {16, UTL_INSTCACHE_LIMIT_24, 32, UTL_INSTANCE_CREATED, 31, 32, 32},
        {16, UTL_INSTCACHE_LIMIT_24, 33, UTL_INSTANCE_CREATED, 1, 2, 32},
        {4, UTL_INSTCACHE_LIMIT_4 | UTL_INSTCACHE_NO_LIMIT, 5, UTL_INSTANCE_CREATED, 4, 5, 8},
        {64, UTL_INSTCACHE_LIMIT_4, 65, UTL_INSTANCE_CREATED, 1, 2, 64},  // larger start kept
        {1024, 0, 1025, UTL_INSTANCE_CREATED, 1, 2, 1024},
    };
    for (const Case& t : cases) {
        void* c = utlCreateInstanceCache(4, sizeof(Key), 64, t.initialSlots, t.flags);
        ASSERT_NE(c, nullptr);
        uint32_t result = 0, index = 0;
        for (uint32_t i = 0; i < t.distinctKeys; ++i) result = Lookup(c, K(i + 1), &index);
        EXPECT_EQ(result, t.lastResult) << t.flags << "/" << t.distinctKeys;
        // In the REPORT_FULL row the fourth key left 3 here, so the expected 0 shows that a
        // refused lookup writes the index as well.
        EXPECT_EQ(index, t.lastIndex) << t.flags << "/" << t.distinctKeys;
        EXPECT_EQ(utlGetInstanceCnt(c), t.liveAfter) << t.flags << "/" << t.distinctKeys;
        EXPECT_EQ(C(c)->slotCapacity, t.capacityAfter) << t.flags << "/" << t.distinctKeys;
        if (t.lastResult == UTL_INSTANCE_CREATED && t.liveAfter == 2) {
            // Instance 0 (the first key) stayed; the evicted keys are gone.
            EXPECT_EQ(Lookup(c, K(1), &index), UTL_INSTANCE_FOUND);
            EXPECT_EQ(index, 0u);
            EXPECT_EQ(Lookup(c, K(2), &index), UTL_INSTANCE_CREATED);
        }
        utlDestroyInstanceCache(c);
    }
}

TEST(InstanceCache, DeletingEverythingFreesTheStorage)
{
    void* c = utlCreateInstanceCache(4, sizeof(Key), 1, 8, UTL_INSTCACHE_LOCK);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(C(c)->lock, nullptr);
    uint32_t index = 0;
    for (uint32_t i = 0; i < 3; ++i) Lookup(c, K(i), &index);
    // One bucket: deleting the middle of the chain keeps the others.
    EXPECT_EQ(utlDeleteInstance(c, 1, 1), 1u);
    EXPECT_EQ(utlDeleteInstance(c, 1, 1), 0u);  // no longer live
    EXPECT_EQ(utlDeleteInstance(c, 77, 1), 0u);  // outside the storage
    EXPECT_EQ(Lookup(c, K(2), &index), UTL_INSTANCE_FOUND);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(Lookup(c, K(9), &index), UTL_INSTANCE_CREATED);
    EXPECT_EQ(index, 1u);  // the freed slot comes back first
    for (uint32_t i : {0u, 1u, 2u}) EXPECT_EQ(utlDeleteInstance(c, i, 0), 1u);
    EXPECT_EQ(C(c)->slots, nullptr);
    EXPECT_EQ(C(c)->slotCapacity, 0u);
    EXPECT_EQ(utlGetInstanceCnt(c), 0u);
    EXPECT_EQ(utlGetInstance(c, 0), nullptr);
    EXPECT_EQ(Lookup(c, K(5), &index), UTL_INSTANCE_CREATED);
    EXPECT_EQ(index, 0u);
    // Deleting the last live instance released the slot array. Regrowth starts from one slot, not
    // from the eight first asked for, and the next key doubles it to two.
    EXPECT_EQ(C(c)->slotCapacity, 1u);
    EXPECT_EQ(Lookup(c, K(6), &index), UTL_INSTANCE_CREATED);
    EXPECT_EQ(C(c)->slotCapacity, 2u);

    utlDeleteAllInstance(c, 1);
    EXPECT_EQ(C(c)->slotCapacity, 0u);
    // The free list must be emptied along with the slots, since a leftover head would name a slot
    // in storage that is gone.
    EXPECT_EQ(C(c)->freeHead, UTL_INSTCACHE_NONE);
    EXPECT_EQ(Lookup(c, K(6), &index), UTL_INSTANCE_CREATED);
    EXPECT_EQ(index, 0u);
    utlDestroyInstanceCache(c);
}

TEST(InstanceCache, HashTableSizesAndBadArguments)
{
    struct Case {
        uint32_t requested, buckets, bits;
    };
    // The bucket count is rounded up to a power of two and bits is its base-2 logarithm: 5 becomes
    // 8 with 3 bits, and 0 still gives one bucket.
    const Case cases[] = {{0, 1, 0}, {1, 1, 0}, {5, 8, 3}, {64, 64, 6}};
    for (const Case& t : cases) {
        void* c = utlCreateInstanceCache(4, 4, t.requested, 1, 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(C(c)->hashTableSize, t.buckets);
        EXPECT_EQ(C(c)->hashBits, t.bits);
        utlDestroyInstanceCache(c);
    }
    // With 8 buckets the top three bits of the CRC pick the bucket.
    void* c = utlCreateInstanceCache(4, sizeof(Key), 5, 1, 0);
    ASSERT_NE(c, nullptr);
    uint32_t index = 0;
    const Key k = K(3);
    Lookup(c, k, &index);
    // The shift by 29 keeps 32 - 29 = 3 bits, a value from 0 to 7. The bucket holds the slot index
    // of its first instance, here the only one.
    EXPECT_EQ(C(c)->hashTable[utlGetCRC32(&k, sizeof(k)) >> 29], index);
    EXPECT_EQ(utlGetInstanceUniqueId(c, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(utlGetInstanceUniqueId(c, 5), 0xFFFFFFFFu);
    EXPECT_EQ(utlLookupInstance(c, nullptr, &index), UTL_INSTANCE_FULL);
    utlDestroyInstanceCache(c);

    EXPECT_EQ(utlCreateInstanceCache(0, 4, 1, 1, 0), nullptr);
    EXPECT_EQ(utlCreateInstanceCache(4, 0, 1, 1, 0), nullptr);
    // The next power of two above 0xFFFFFFFF is 2^32, which does not fit in 32 bits, so creation
    // fails.
    EXPECT_EQ(utlCreateInstanceCache(4, 4, 0xFFFFFFFFu, 1, 0), nullptr);
    EXPECT_EQ(utlCreateInstanceCache(4, 4, 1, 0x80000000u, 0), nullptr);
    EXPECT_EQ(utlLookupInstance(nullptr, &k, &index), UTL_INSTANCE_FULL);
    EXPECT_EQ(index, 0u);
    utlDestroyInstanceCache(nullptr);
}

}  // namespace
