// The VDPAU handle table: handles, growth, reuse, refusal of bad handles,
// registration from several threads and the walk that tears objects down.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "vog_log.h"
#include "vog_object_heap.h"

namespace {

// These tests drive the handle table through its public calls and check every handle bit for bit.
// Records live in the tests' own variables and vectors while the table only points at them, so a
// record must keep its address from registration until its last lookup. Register enters a record
// and copies the handle back into it, because the destroy functions further down release a record
// by that stored handle. The unload tests add fake destroy functions that share one heap pointer
// and one log of destroyed types. That pointer must be set before anything is destroyed.
struct TestObject {
    // Must stay the first member: the table and the destroy functions get a bare record pointer,
    // and the type word is read through it.
    VOG_OBJECT_HEADER hdr;
    TestObject* owner;   // owning device record (null for a device)
    TestObject* target;  // a queue's target record
    // A counter rather than a flag, so a record destroyed twice shows as 2.
    int destroyed;
};

// Everything not passed in starts at zero, including the handle and the destroy count. The result
// is a copy: put it where it will stay before registering it.
TestObject MakeObject(uint32_t type, TestObject* owner = nullptr, TestObject* target = nullptr)
{
    TestObject o{};
    o.hdr.type = type;
    o.owner = owner;
    o.target = target;
    return o;
}

int Register(vog_vdpau_object_heap& heap, TestObject* o)
{
    // A refused registration leaves the output alone, so -7 would come back and also fail the
    // caller's comparison with the expected handle.
    int handle = -7;
    EXPECT_EQ(0, heap.alloc_object_id(o, &handle));
    o->hdr.handle = static_cast<uint32_t>(handle);
    return handle;
}

// Error lines of the table go to standard output while a test runs, not to
// the system log.
class VogObjectHeap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both log settings are globals of the process, so the old values are swapped out here and
        // put back in TearDown, and later tests log as before.
        saved_syslog_ = g_log_to_syslog.exchange(0);
        saved_fd_ = g_log_fd.exchange(1);
    }
    void TearDown() override
    {
        g_log_to_syslog.store(saved_syslog_);
        g_log_fd.store(saved_fd_);
    }

private:
    int32_t saved_syslog_ = 1;
    int32_t saved_fd_ = -1;
};

TEST_F(VogObjectHeap, HandleRoundTripStartsAtBit24)
{
    vog_vdpau_object_heap heap;
    EXPECT_EQ(16, heap.capacity());
    EXPECT_EQ(0, heap.live_count());

    TestObject a = MakeObject(VOG_OBJECT_TYPE_DEVICE);
    TestObject b = MakeObject(VOG_OBJECT_TYPE_SURFACE);
    // A first-generation handle is 0x1000000 plus the slot index, so the first two records get
    // slots 0 and 1.
    EXPECT_EQ(0x1000000, Register(heap, &a));
    EXPECT_EQ(0x1000001, Register(heap, &b));
    EXPECT_EQ(2, heap.live_count());

    void* found = nullptr;
    ASSERT_EQ(0, heap.find_object_handle(&found, 0x1000001));
    EXPECT_EQ(&b, found);
    ASSERT_EQ(0, heap.find_object_handle_typed(&found, 0x1000000, VOG_OBJECT_TYPE_DEVICE));
    EXPECT_EQ(&a, found);
    // A handle without bit 24 names nothing: 0 is not slot 0.
    found = nullptr;
    EXPECT_EQ(-1, heap.find_object_handle(&found, 0));
    EXPECT_EQ(nullptr, found);
}

TEST_F(VogObjectHeap, GrowsBy16AndKeepsEarlierObjects)
{
    vog_vdpau_object_heap heap;
    // Sized once and never resized: the table keeps pointers to these elements, and a reallocation
    // would leave them dangling.
    std::vector<TestObject> objs(40, MakeObject(VOG_OBJECT_TYPE_SURFACE));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(0x1000000 | i, Register(heap, &objs[i]));
    }
    EXPECT_EQ(16, heap.capacity());
    // The first 16 records fill slots 0 to 15. The 17th finds no free slot, makes the table grow,
    // and lands in slot 16, which is 0x10.
    EXPECT_EQ(0x1000010, Register(heap, &objs[16]));
    EXPECT_EQ(32, heap.capacity());
    for (int i = 17; i < 40; ++i) {
        EXPECT_EQ(0x1000000 | i, Register(heap, &objs[i]));
    }
    // 40 records need three blocks of 16 slots, hence 48.
    EXPECT_EQ(48, heap.capacity());
    EXPECT_EQ(40, heap.live_count());
    // Looked up only after both growth steps, so a slot lost or moved while growing would show
    // here.
    for (int i = 0; i < 40; ++i) {
        void* found = nullptr;
        ASSERT_EQ(0, heap.find_object_handle(&found, 0x1000000 | i)) << i;
        EXPECT_EQ(&objs[i], found) << i;
    }
}

TEST_F(VogObjectHeap, GrowthRefusedLeavesTableUnchanged)
{
    // The constructor argument caps the table at 16 slots, so the 17th record can't make it grow.
    vog_vdpau_object_heap heap(16);
    std::vector<TestObject> objs(17, MakeObject(VOG_OBJECT_TYPE_DECODER));
    for (int i = 0; i < 16; ++i) {
        Register(heap, &objs[i]);
    }
    // A marker value: a refused registration must not write to the output handle.
    int handle = 12345;
    EXPECT_EQ(-1, heap.alloc_object_id(&objs[16], &handle));
    EXPECT_EQ(12345, handle);
    EXPECT_EQ(16, heap.capacity());
    EXPECT_EQ(16, heap.live_count());
    for (int i = 0; i < 16; ++i) {
        void* found = nullptr;
        ASSERT_EQ(0, heap.find_object_handle(&found, 0x1000000 | i));
        EXPECT_EQ(&objs[i], found);
    }
    // Once a slot is free again, registration works.
    heap.free_object_id(0x1000007);
    EXPECT_EQ(0x3000007, Register(heap, &objs[16]));  // slot 7, generation 1
}

TEST_F(VogObjectHeap, NullArgumentsAreRefused)
{
    vog_vdpau_object_heap heap;
    TestObject o = MakeObject(VOG_OBJECT_TYPE_MIXER);
    int handle = 0;
    EXPECT_EQ(-1, heap.alloc_object_id(nullptr, &handle));
    EXPECT_EQ(-1, heap.alloc_object_id(&o, nullptr));
    EXPECT_EQ(0, heap.live_count());
    Register(heap, &o);
    // The handle is live here, so only the null output can cause the refusal.
    EXPECT_EQ(-1, heap.find_object_handle(nullptr, 0x1000000));
    EXPECT_EQ(-1, heap.get_next_object_handle(nullptr, &handle, true));
}

// Both lookups answer only for a live handle; the typed one also wants the
// record's type word. A refused lookup leaves the output as it was.
TEST_F(VogObjectHeap, LookupsAnswerLiveHandlesAndTheTypedOneChecksTheType)
{
    vog_vdpau_object_heap heap;
    TestObject device = MakeObject(VOG_OBJECT_TYPE_DEVICE);
    TestObject mixer = MakeObject(VOG_OBJECT_TYPE_MIXER, &device);
    TestObject gone = MakeObject(VOG_OBJECT_TYPE_MIXER, &device);
    Register(heap, &device);                 // slot 0: 0x1000000
    Register(heap, &mixer);                  // slot 1: 0x1000001
    const int stale = Register(heap, &gone); // slot 2, then released
    ASSERT_EQ(0x1000002, stale);
    ASSERT_EQ(0, heap.free_object_id(stale));

    // Only a marker in this test's case list that selects the untyped lookup; it is never passed
    // to the table as a type.
    const uint32_t kAny = 0xFFFFFFFFu;  // the untyped lookup
    struct Case {
        const char* name;
        int handle;
        uint32_t type;
        const TestObject* want;  // null: refused
    } cases[] = {
        {"device untyped", 0x1000000, kAny, &device},
        {"mixer untyped", 0x1000001, kAny, &mixer},
        {"device as device", 0x1000000, VOG_OBJECT_TYPE_DEVICE, &device},
        {"mixer as mixer", 0x1000001, VOG_OBJECT_TYPE_MIXER, &mixer},
        {"mixer as device", 0x1000001, VOG_OBJECT_TYPE_DEVICE, nullptr},
        {"device as surface", 0x1000000, VOG_OBJECT_TYPE_SURFACE, nullptr},
        {"released slot untyped", stale, kAny, nullptr},
        {"released slot typed", stale, VOG_OBJECT_TYPE_MIXER, nullptr},
        {"slot past the live ones", 0x1000003, kAny, nullptr},
        {"index past the table", 0x1000000 | 40, VOG_OBJECT_TYPE_MIXER, nullptr},
        {"no bit 24", 1, VOG_OBJECT_TYPE_MIXER, nullptr},
        {"next generation of slot 1", 0x3000001, kAny, nullptr},
    };
    for (const Case& c : cases) {
        TestObject sentinel = MakeObject(VOG_OBJECT_TYPE_SURFACE);
        // Starts at a real address rather than null, so a refused lookup that cleared the output
        // would be caught as well.
        void* found = &sentinel;
        const int r = c.type == kAny ? heap.find_object_handle(&found, c.handle)
                                     : heap.find_object_handle_typed(&found, c.handle, c.type);
        if (c.want) {
            EXPECT_EQ(0, r) << c.name;
            EXPECT_EQ(c.want, found) << c.name;
        } else {
            EXPECT_EQ(-1, r) << c.name;
            EXPECT_EQ(&sentinel, found) << c.name;
        }
    }
    EXPECT_EQ(-1, heap.find_object_handle_typed(nullptr, 0x1000001, VOG_OBJECT_TYPE_MIXER));
    EXPECT_EQ(2, heap.live_count());
}

TEST_F(VogObjectHeap, ReleasedSlotsAreReusedLowestFirstInANewGeneration)
{
    vog_vdpau_object_heap heap;
    std::vector<TestObject> objs(12, MakeObject(VOG_OBJECT_TYPE_SURFACE));
    for (int i = 0; i < 10; ++i) {
        Register(heap, &objs[i]);
    }
    EXPECT_EQ(0, heap.free_object_id(0x1000001));
    EXPECT_EQ(9, heap.live_count());
    // Slot 1 again, generation 1 in bits 25-31.
    const int again = Register(heap, &objs[10]);
    // Slot 1 in generation 1 is 0x1000000 + (1 << 25) + 1 = 0x3000001. The slot number is the
    // same, but the old handle 0x1000001 no longer matches.
    EXPECT_EQ(0x3000001, again);
    void* found = nullptr;
    EXPECT_EQ(-1, heap.find_object_handle(&found, 0x1000001));  // the stale handle
    // Releasing a stale handle still answers 0, but it must not free slot 1, which now belongs to
    // objs[10]. The count and the lookup below check that.
    EXPECT_EQ(0, heap.free_object_id(0x1000001));               // changes nothing
    EXPECT_EQ(9 + 1, heap.live_count());
    ASSERT_EQ(0, heap.find_object_handle(&found, again));
    EXPECT_EQ(&objs[10], found);

    // Releasing slots 0 to 8 leaves slot 9 reachable by lookup and walk.
    EXPECT_EQ(0, heap.free_object_id(again));
    for (int i = 0; i < 9; ++i) {
        // Slot 1 was just released through its generation 1 handle, so its first handle is stale
        // and is left out.
        if (i != 1) {
            EXPECT_EQ(0, heap.free_object_id(0x1000000 | i));
        }
    }
    EXPECT_EQ(1, heap.live_count());
    ASSERT_EQ(0, heap.find_object_handle(&found, 0x1000009));
    EXPECT_EQ(&objs[9], found);
    int handle = 0;
    // The walk has to step over nine empty slots to reach slot 9; an empty slot doesn't end it.
    ASSERT_EQ(0, heap.get_next_object_handle(&found, &handle, true));
    EXPECT_EQ(&objs[9], found);
    EXPECT_EQ(0x1000009, handle);

    // Releasing twice, or releasing what was never given out, must not
    // disturb the count.
    EXPECT_EQ(0, heap.free_object_id(0x1000003));
    // Index 0x200 is 512, far beyond the 16 slots of this table.
    EXPECT_EQ(0, heap.free_object_id(0x1000200));
    EXPECT_EQ(0, heap.free_object_id(-1));
    EXPECT_EQ(1, heap.live_count());
    // Slot 0 was released once and comes back in generation 1, although slot 1 has already been
    // released twice: each slot counts its own generations.
    EXPECT_EQ(0x3000000, Register(heap, &objs[11]));
    EXPECT_EQ(2, heap.live_count());
}

TEST_F(VogObjectHeap, GenerationsWrapAfter128Reuses)
{
    vog_vdpau_object_heap heap;
    TestObject o = MakeObject(VOG_OBJECT_TYPE_SURFACE);
    // The generation has seven bits. Round 127 gives 0xFF000000, and round 128 is back at
    // 0x1000000. From round 64 on bit 31 is set and the int handle is negative, so the comparison
    // is made unsigned.
    for (uint32_t g = 0; g < 130; ++g) {
        const int h = Register(heap, &o);
        EXPECT_EQ(uint32_t(h), 0x1000000u | ((g % 128u) << 25)) << g;
        heap.free_object_id(h);
    }
    // A handle without bit 24 names nothing, slot 0's included.
    Register(heap, &o);
    void* found = nullptr;
    EXPECT_EQ(-1, heap.find_object_handle(&found, 0));
    EXPECT_EQ(nullptr, found);
}

TEST_F(VogObjectHeap, BadHandlesGiveInvalidHandle)
{
    vog_vdpau_object_heap heap;
    TestObject dev = MakeObject(VOG_OBJECT_TYPE_DEVICE);
    TestObject surf = MakeObject(VOG_OBJECT_TYPE_SURFACE, &dev);
    TestObject gone = MakeObject(VOG_OBJECT_TYPE_DECODER, &dev);
    Register(heap, &dev);
    Register(heap, &surf);
    const int released = Register(heap, &gone);
    heap.free_object_id(released);

    // The extreme values fail for different reasons. INT_MAX and 0xFFFFFFFF have bit 24 set but
    // carry index 0xFFFFFF, far beyond the table; INT_MIN and 0xFEFFFFFF have bit 24 clear.
    const int cases[] = {
        released,                       // released
        0x1000005,                      // never given out
        0x1000010,                      // just past the capacity
        0x1FFFFFF,                      // largest index
        0,                              // no bit 24: slot 0 is not named
        0x0000001,
        0x3000000,                      // slot 0 in a generation it is not in
        static_cast<int>(0xFFFFFFFFu),  // VDP_INVALID_HANDLE
        INT_MIN,
        INT_MAX,
        static_cast<int>(0xFEFFFFFFu),
    };
    for (const int h : cases) {
        void* found = &dev;  // must stay untouched
        EXPECT_EQ(-1, heap.find_object_handle(&found, h)) << std::hex << h;
        EXPECT_EQ(&dev, found);
        EXPECT_EQ(-1, heap.find_object_handle_typed(&found, h, VOG_OBJECT_TYPE_SURFACE))
            << std::hex << h;
        EXPECT_EQ(&dev, found);
    }

    // A live handle of another type.
    void* found = nullptr;
    EXPECT_EQ(-1, heap.find_object_handle_typed(&found, 0x1000001, VOG_OBJECT_TYPE_DEVICE));
    EXPECT_EQ(nullptr, found);
    ASSERT_EQ(0, heap.find_object_handle_typed(&found, 0x1000001, VOG_OBJECT_TYPE_SURFACE));
    EXPECT_EQ(&surf, found);

    // A stale surface handle whose slot now holds a mixer names nothing.
    heap.free_object_id(0x1000001);
    TestObject mixer = MakeObject(VOG_OBJECT_TYPE_MIXER, &dev);
    EXPECT_EQ(0x3000001, Register(heap, &mixer));
    found = nullptr;
    EXPECT_EQ(-1, heap.find_object_handle_typed(&found, 0x1000001, VOG_OBJECT_TYPE_SURFACE));
    EXPECT_EQ(-1, heap.find_object_handle(&found, 0x1000001));
    EXPECT_EQ(nullptr, found);
}

TEST_F(VogObjectHeap, WalkVisitsOccupiedSlotsInOrder)
{
    vog_vdpau_object_heap heap;
    std::vector<TestObject> objs(20, MakeObject(VOG_OBJECT_TYPE_SURFACE));
    for (auto& o : objs) {
        Register(heap, &o);
    }
    // The gaps cover the first and last records, two neighbours, and slots 15 and 16 on either
    // side of the growth boundary.
    for (int i : {0, 3, 4, 15, 16, 19}) {
        heap.free_object_id(0x1000000 | i);
    }
    std::vector<int> seen;
    void* record = nullptr;
    int handle = 0;
    // The handle is both output and cursor: the first call starts at slot 0, and each later call
    // continues after the handle the previous one left there.
    for (bool first = true; heap.get_next_object_handle(&record, &handle, first) == 0;
         first = false) {
        // The mask drops bit 24 and the generation bits, leaving the slot index.
        EXPECT_EQ(&objs[handle & 0xFFFFFF], record);
        seen.push_back(handle & 0xFFFFFF);
    }
    EXPECT_EQ(std::vector<int>({1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18}), seen);
    // Unlike a refused lookup, the call that ends the walk clears both outputs.
    EXPECT_EQ(nullptr, record);
    EXPECT_EQ(0, handle);

    // Continuing from a handle beyond the table finds nothing.
    handle = static_cast<int>(0xFFFFFFFFu);
    record = &objs[0];
    EXPECT_EQ(-1, heap.get_next_object_handle(&record, &handle, false));
    EXPECT_EQ(nullptr, record);
    EXPECT_EQ(0, handle);
}

TEST_F(VogObjectHeap, ConcurrentRegistrationGivesDistinctHandles)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 150;
    vog_vdpau_object_heap heap;
    // All storage is sized before the threads start, and each thread touches only its own row, so
    // the table is the only thing they contend for.
    std::vector<std::vector<TestObject>> objs(
        kThreads, std::vector<TestObject>(kPerThread, MakeObject(VOG_OBJECT_TYPE_SURFACE)));
    std::vector<std::vector<int>> handles(kThreads, std::vector<int>(kPerThread, -1));
    std::vector<int> failures(kThreads, 0);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (heap.alloc_object_id(&objs[t][i], &handles[t][i]) != 0) {
                    ++failures[t];
                }
                // Churn: every third object is released and registered again.
                if (i % 3 == 0) {
                    // Another thread may take the slot between these two calls, so the new handle
                    // can name a different slot.
                    heap.free_object_id(handles[t][i]);
                    if (heap.alloc_object_id(&objs[t][i], &handles[t][i]) != 0) {
                        ++failures[t];
                    }
                }
                void* found = nullptr;
                if (heap.find_object_handle(&found, handles[t][i]) != 0 ||
                    found != &objs[t][i]) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& th : threads) {
        // The handles and failure counts are read without a lock below, which is only valid once
        // every thread has ended.
        th.join();
    }

    std::set<int> distinct;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(0, failures[t]) << t;
        for (int i = 0; i < kPerThread; ++i) {
            distinct.insert(handles[t][i]);
            void* found = nullptr;
            ASSERT_EQ(0, heap.find_object_handle(&found, handles[t][i]));
            EXPECT_EQ(&objs[t][i], found);
        }
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), distinct.size());
    EXPECT_EQ(kThreads * kPerThread, heap.live_count());
    EXPECT_EQ(0, heap.capacity() % 16);
    EXPECT_GE(heap.capacity(), kThreads * kPerThread);
    // The live objects fill slots 0..n-1 without holes.
    std::set<int> slots;
    for (int h : distinct) {
        slots.insert(h & 0xFFFFFF);
    }
    EXPECT_EQ(distinct.size(), slots.size());
    // 1200 different slots with 1199 as the largest must be exactly 0 to 1199. This holds because
    // each release is followed by a registration, which takes the lowest free slot.
    EXPECT_EQ(kThreads * kPerThread - 1, *slots.rbegin());
}

// The unload walk with destroy functions that behave like the front end's:
// a device destroys the objects it owns, a target its queues, each releases
// its own handle.
vog_vdpau_object_heap* s_walk_heap = nullptr;
// Gets one entry per destroyed record, so its length is the total number of destructions. SetUp
// empties it for each test.
std::vector<uint32_t> s_destroy_order;

// Every fake destruction ends here. Only the record is passed in, so the heap comes from
// s_walk_heap. The record's memory stays with the test, which can still read the count afterwards.
int DestroyLeaf(void* record)
{
    auto* o = static_cast<TestObject*>(record);
    ++o->destroyed;
    s_destroy_order.push_back(o->hdr.type);
    s_walk_heap->free_object_id(static_cast<int>(o->hdr.handle));
    return 0;
}

int DestroyTarget(void* record)
{
    auto* self = static_cast<TestObject*>(record);
    void* r = nullptr;
    int h = 0;
    // DestroyLeaf releases the very handle the walk stands on, so the walk must be able to
    // continue from a handle that is already stale.
    for (bool first = true; s_walk_heap->get_next_object_handle(&r, &h, first) == 0;
         first = false) {
        auto* o = static_cast<TestObject*>(r);
        // Only queues are made with a target; the type is checked before the pointer is compared.
        if (o->hdr.type == VOG_OBJECT_TYPE_PQ && o->target == self) {
            DestroyLeaf(o);
        }
    }
    // The target goes last, after the queues that point at it.
    return DestroyLeaf(record);
}

// Destroys what the device owns, then the device. A target takes its queues along during the walk:
// with the target in slot 1 and its queue in slot 2, handling slot 1 empties slot 2 and the next
// step finds slot 3. The queue is therefore not destroyed a second time.
int DestroyDevice(void* record)
{
    auto* self = static_cast<TestObject*>(record);
    void* r = nullptr;
    int h = 0;
    for (bool first = true; s_walk_heap->get_next_object_handle(&r, &h, first) == 0;
         first = false) {
        auto* o = static_cast<TestObject*>(r);
        // Other devices and records of unknown type are passed over, whatever their owner field
        // holds.
        if (o->hdr.type != VOG_OBJECT_TYPE_DEVICE && o->hdr.type < VOG_OBJECT_TYPE_COUNT &&
            o->owner == self) {
            if (o->hdr.type == VOG_OBJECT_TYPE_PQ_TARGET) {
                DestroyTarget(o);
            } else {
                DestroyLeaf(o);
            }
        }
    }
    return DestroyLeaf(record);
}

class VogObjectHeapUnload : public VogObjectHeap {
protected:
    void SetUp() override
    {
        VogObjectHeap::SetUp();
        s_destroy_order.clear();
        vog_set_object_destroy_fn(VOG_OBJECT_TYPE_DEVICE, DestroyDevice);
        vog_set_object_destroy_fn(VOG_OBJECT_TYPE_SURFACE, DestroyLeaf);
        vog_set_object_destroy_fn(VOG_OBJECT_TYPE_DECODER, DestroyLeaf);
        vog_set_object_destroy_fn(VOG_OBJECT_TYPE_PQ_TARGET, DestroyTarget);
        vog_set_object_destroy_fn(VOG_OBJECT_TYPE_PQ, DestroyLeaf);
        vog_set_object_destroy_fn(VOG_OBJECT_TYPE_MIXER, DestroyLeaf);
    }
    void TearDown() override
    {
        // The destroy functions are registered for the whole process. They are removed before
        // s_walk_heap is cleared, since they would dereference a null heap if called later.
        for (uint32_t t = 0; t < VOG_OBJECT_TYPE_COUNT; ++t) {
            vog_set_object_destroy_fn(t, nullptr);
        }
        s_walk_heap = nullptr;
        VogObjectHeap::TearDown();
    }

    // Two devices; objects of both interleaved, a queue registered before
    // its target's device would reach it, objects past the first 16 slots.
    void Populate(vog_vdpau_object_heap& heap)
    {
        s_walk_heap = &heap;
        // Add hands out pointers into this vector and the table keeps them, so it must not
        // reallocate. The 25 records added below fit in the 64 reserved.
        objs_.reserve(64);
        TestObject* dev0 = Add(heap, MakeObject(VOG_OBJECT_TYPE_DEVICE));
        TestObject* tgt0 = Add(heap, MakeObject(VOG_OBJECT_TYPE_PQ_TARGET, dev0));
        Add(heap, MakeObject(VOG_OBJECT_TYPE_PQ, dev0, tgt0));
        for (int i = 0; i < 6; ++i) {
            Add(heap, MakeObject(VOG_OBJECT_TYPE_SURFACE, dev0));
        }
        Add(heap, MakeObject(VOG_OBJECT_TYPE_DECODER, dev0));
        Add(heap, MakeObject(VOG_OBJECT_TYPE_MIXER, dev0));
        // The second device gets slot 11, and its ten surfaces take slots 12 to 21, across the
        // first growth step.
        TestObject* dev1 = Add(heap, MakeObject(VOG_OBJECT_TYPE_DEVICE));
        for (int i = 0; i < 10; ++i) {
            Add(heap, MakeObject(VOG_OBJECT_TYPE_SURFACE, dev1));
        }
        TestObject* tgt1 = Add(heap, MakeObject(VOG_OBJECT_TYPE_PQ_TARGET, dev1));
        Add(heap, MakeObject(VOG_OBJECT_TYPE_MIXER, dev1));
        Add(heap, MakeObject(VOG_OBJECT_TYPE_PQ, dev1, tgt1));
    }
    // Registers the stored copy, not the parameter, whose address ends with this call.
    TestObject* Add(vog_vdpau_object_heap& heap, TestObject o)
    {
        objs_.push_back(o);
        Register(heap, &objs_.back());
        return &objs_.back();
    }
    void ExpectAllDestroyedOnce()
    {
        for (const auto& o : objs_) {
            EXPECT_EQ(1, o.destroyed) << "type " << o.hdr.type << " handle " << std::hex
                                      << o.hdr.handle;
        }
        // The total must match too: the loop checks each record, this checks the number of destroy
        // calls.
        EXPECT_EQ(objs_.size(), s_destroy_order.size());
    }

    std::vector<TestObject> objs_;
};

TEST_F(VogObjectHeapUnload, DestroysEveryObjectOnce)
{
    vog_vdpau_object_heap heap;
    Populate(heap);
    // Makes sure the teardown below really walks a table that has grown.
    ASSERT_GT(heap.capacity(), 16);
    destroy_all_objects(&heap);
    ExpectAllDestroyedOnce();
    EXPECT_EQ(0, heap.live_count());
    EXPECT_EQ(2, std::count(s_destroy_order.begin(), s_destroy_order.end(),
                            VOG_OBJECT_TYPE_MIXER));
}

TEST_F(VogObjectHeapUnload, UnknownTypeIsSkippedAndMissingDestroyReleased)
{
    vog_vdpau_object_heap heap;
    s_walk_heap = &heap;
    // 77 is not a known object type, so no destroy function can be registered for it.
    TestObject bogus = MakeObject(77);
    TestObject orphan = MakeObject(VOG_OBJECT_TYPE_DECODER);
    TestObject mixer = MakeObject(VOG_OBJECT_TYPE_MIXER);
    Register(heap, &bogus);
    Register(heap, &orphan);
    Register(heap, &mixer);
    // A valid type without a destroy function: the table must release the handle itself and leave
    // the record alone, so its destroy count stays 0 below.
    vog_set_object_destroy_fn(VOG_OBJECT_TYPE_DECODER, nullptr);
    EXPECT_EQ(-1, vog_set_object_destroy_fn(VOG_OBJECT_TYPE_COUNT, DestroyLeaf));

    destroy_all_objects(&heap);
    EXPECT_EQ(0, orphan.destroyed);
    EXPECT_EQ(1, mixer.destroyed);
    EXPECT_EQ(1, heap.live_count());  // only the record of unknown type
    void* found = nullptr;
    ASSERT_EQ(0, heap.find_object_handle(&found, 0x1000000));
    EXPECT_EQ(&bogus, found);

    destroy_all_objects(nullptr);  // logs only
}

TEST_F(VogObjectHeapUnload, ProcessTableTeardownClearsGlobal)
{
    // The process already has a table, and creation keeps an existing one. The global is set aside
    // so that a new table is made here, and put back at the end for the other tests.
    vog_vdpau_object_heap* const saved = g_obj_heap;
    g_obj_heap = nullptr;
    ASSERT_EQ(0, vog_obj_heap_create());
    ASSERT_NE(nullptr, g_obj_heap);
    vog_vdpau_object_heap* const created = g_obj_heap;
    EXPECT_EQ(0, vog_obj_heap_create());  // a second call keeps the table
    EXPECT_EQ(created, g_obj_heap);

    // Also points s_walk_heap at the new table, which the destroy functions use while it is being
    // torn down.
    Populate(*g_obj_heap);
    vog_obj_heap_destroy();
    EXPECT_EQ(nullptr, g_obj_heap);
    // Still readable after the table is gone, because the records belong to the fixture.
    ExpectAllDestroyedOnce();
    vog_obj_heap_destroy();  // without a table: logs only

    g_obj_heap = saved;
}

TEST_F(VogObjectHeap, LibraryLoadCreatedTheTable)
{
    // No test step creates this table; it has to exist before the test starts.
    ASSERT_NE(nullptr, g_obj_heap);
    EXPECT_GE(g_obj_heap->capacity(), 16);
}

}  // namespace
