// Allocation manager over a stand-in kernel: pool types and sizes, renaming
// locks, packing, resources, and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "OS/Linux/am_allocmgr.h"
#include "OS/Linux/utl_arraylist.h"

namespace {

// ---------------------------------------------------------------------------
// Stand-in kernel
// ---------------------------------------------------------------------------

struct FakeKernel {
    // The bytes are the memory whose address KLock hands out, so tests can compare a lock address
    // with base plus offset. A poolType other than 0xFFFFFFFF marks an allocation made for a pool,
    // which is how TearDown finds pools left behind.
    struct Allocation {
        std::vector<uint8_t> bytes;
        uint32_t poolType = 0xFFFFFFFF;  // from a pool description, else none
    };
    // Keyed by kernel handle. Handles count up and are not reused, so a stale one is no longer
    // found here and gets QV_E_INVALIDARG from destroy, lock and unlock.
    std::map<uint32_t, Allocation> live;
    uint32_t nextHandle = 0x100;
    uint32_t creates = 0, destroys = 0, locks = 0, unlocks = 0, maps = 0, unmaps = 0, syncs = 0;
    uint32_t lastLockFlags = 0;
    std::vector<uint32_t> destroyed;
    QVRESULT failCreate = QV_OK;
    bool newHandleOnDiscard = false;
    // Fence value the GPU has reached, one slot per context index. Tests write it directly to make
    // work finish.
    uint64_t current[16] = {};
    uint32_t advanceEveryCall = 0;  // fence reads move the GPU forward
};

uint32_t Rd32(const void* p, uint32_t off)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
    return v;
}

void Wr32(void* p, uint32_t off, uint32_t v)
{
    std::memcpy(static_cast<uint8_t*>(p) + off, &v, 4);
}

// KCreate takes bytes 4 to 7 as a pool type only when this marker is present; other descriptions
// count as direct allocations.
constexpr uint32_t kPoolMarker = 0xB00Cu;  // create-description stamps it at byte 0

QVRESULT KCreateDesc(void*, uint32_t poolType, uint32_t poolSize, void* desc)
{
    Wr32(desc, 0, kPoolMarker);
    Wr32(desc, 4, poolType);
    Wr32(desc, AM_DESC_SIZE, poolSize);
    return QV_OK;
}

QVRESULT KCreate(void* ctx, const void* desc, uint32_t* handle)
{
    FakeKernel* k = static_cast<FakeKernel*>(ctx);
    // Fails before a handle is taken or a counter moves, so a failed create leaves the kernel
    // state as it was.
    if (k->failCreate != QV_OK) return k->failCreate;
    *handle = k->nextHandle++;
    FakeKernel::Allocation& a = k->live[*handle];
    // The extra byte keeps the vector nonempty even for size 0, so data() points at real storage.
    a.bytes.resize(Rd32(desc, AM_DESC_SIZE) + 1);
    if (Rd32(desc, 0) == kPoolMarker) a.poolType = Rd32(desc, 4);
    k->creates += 1;
    return QV_OK;
}

QVRESULT KDestroy(void* ctx, uint32_t handle)
{
    FakeKernel* k = static_cast<FakeKernel*>(ctx);
    if (k->live.erase(handle) == 0) return QV_E_INVALIDARG;
    k->destroys += 1;
    k->destroyed.push_back(handle);
    return QV_OK;
}

QVRESULT KLock(void* ctx, AM_LOCK_ARG* lock)
{
    FakeKernel* k = static_cast<FakeKernel*>(ctx);
    auto it = k->live.find(lock->hAllocation);
    if (it == k->live.end()) return QV_E_INVALIDARG;
    k->locks += 1;
    k->lastLockFlags = lock->LockFlags;
    if (k->newHandleOnDiscard && (lock->LockFlags & AM_LOCK_DISCARD)) {
        // The copy has to be taken before the erase, which invalidates the iterator. The contents
        // then live in new storage under a new handle, and the caller learns of it through
        // lock->hAllocation.
        FakeKernel::Allocation moved = it->second;
        k->live.erase(it);
        lock->hAllocation = k->nextHandle++;
        it = k->live.emplace(lock->hAllocation, moved).first;
    }
    lock->CpuAddress = reinterpret_cast<uint64_t>(it->second.bytes.data());
    return QV_OK;
}

// Counts the call but does not check that a lock came before it; the tests compare the counters
// instead.
QVRESULT KUnlock(void* ctx, uint32_t handle)
{
    FakeKernel* k = static_cast<FakeKernel*>(ctx);
    if (k->live.count(handle) == 0) return QV_E_INVALIDARG;
    k->unlocks += 1;
    return QV_OK;
}

QVRESULT KMap(void* ctx, AM_MAP_ARG* map)
{
    FakeKernel* k = static_cast<FakeKernel*>(ctx);
    k->maps += 1;
    // Both results are derived from the handle, so a test can compute them: handle 0x100 gives
    // value 0x100000. The address is widened before its shift, since shifting a 32-bit handle by
    // 32 would be undefined.
    map->MappedValue = map->hAllocation << 12;
    map->MappedAddress = (uint64_t)map->hAllocation << 32;
    return QV_OK;
}

QVRESULT KUnmap(void* ctx, uint32_t, uint32_t)
{
    static_cast<FakeKernel*>(ctx)->unmaps += 1;
    return QV_OK;
}

QVRESULT KSync(void* ctx, uint32_t)
{
    static_cast<FakeKernel*>(ctx)->syncs += 1;
    return QV_OK;
}

uint64_t KGetFence(void* ctx, uint32_t index)
{
    FakeKernel* k = static_cast<FakeKernel*>(ctx);
    // The step is added before the value is returned: from 0 with a step of 1, the first read
    // already gives 1. The mask folds indices into the 16 slots.
    k->current[index & 15] += k->advanceEveryCall;
    return k->current[index & 15];
}

// A 192-byte description.
struct Desc {
    uint8_t bytes[AM_KM_DESC_SIZE] = {};
    Desc(uint32_t kind, uint32_t size, uint32_t priority = 0x28000000u)
    {
        Wr32(bytes, AM_DESC_SEGMENT_KIND, kind);
        Wr32(bytes, AM_DESC_SIZE, size);
        Wr32(bytes, AM_DESC_ALIGNMENT, 256);
        Wr32(bytes, AM_DESC_PRIORITY, priority);
    }
    // Writes all three bytes, so an argument left out clears its flag byte. Returning *this allows
    // chaining.
    Desc& Flags(uint8_t f60, uint8_t f62 = 0, uint8_t f69 = 0)
    {
        bytes[AM_DESC_FLAGS60] = f60;
        bytes[AM_DESC_FLAGS62] = f62;
        bytes[AM_DESC_FLAGS69] = f69;
        return *this;
    }
    Desc& RenameLimit(uint32_t n)
    {
        Wr32(bytes, AM_DESC_RENAME_LIMIT, n);
        return *this;
    }
};

constexpr uint32_t kKindSystem = 1, kKindLocal = 2, kKindNonLocal = 3;
constexpr uint32_t kLow = 0x28000000u, kHigh = 0xC8000000u;

class AllocMgr : public ::testing::Test {
protected:
    void SetUp() override { Create(0, 0); }
    void TearDown() override
    {
        // A test that destroys the manager itself must set mgr_ to null, or it would be destroyed
        // a second time here. The leak check below has to follow the destruction, because live
        // pools are normal before it.
        if (mgr_ != nullptr) {
            EXPECT_EQ(amDestroyAllocationManager(&k_, mgr_), QV_OK);
        }
        // Every kernel allocation the manager made for its pools is gone.
        for (auto& kv : k_.live) EXPECT_EQ(kv.second.poolType, 0xFFFFFFFFu) << kv.first;
    }
    // Only a negative withMap drops the map callback; SetUp passes 0 and still gets it. mgr_ is
    // overwritten, so a test that wants other settings must destroy the current manager first.
    void Create(uint32_t reservedSize, int withMap)
    {
        AM_CREATE_ARG c = {};
        c.FenceMode = 1;  // fences are read by context index from the device
        c.pfnCreateDesc = KCreateDesc;
        c.pfnCreate = KCreate;
        c.pfnDestroy = KDestroy;
        c.pfnLock = KLock;
        c.pfnUnlock = KUnlock;
        c.pfnMap = withMap >= 0 ? KMap : nullptr;
        c.pfnUnmap = KUnmap;
        c.pfnSync = KSync;
        c.pfnGetFence = KGetFence;
        c.ReservedBase = reservedBase_;
        c.ReservedSize = reservedSize;
        c.ReservedPhysBase = 0xABC00000ull;
        ASSERT_EQ(amCreateAllocationManager(&k_, &c, &mgr_), QV_OK);
    }
    AM_MANAGER* M() { return static_cast<AM_MANAGER*>(mgr_); }
    // pDesc points into the caller's description, often a temporary that is gone once the
    // statement ends, so the returned argument's pDesc must not be read afterwards.
    AM_ALLOC_ARG Alloc(const Desc& d, uint32_t flags = 0, QVRESULT expect = QV_OK)
    {
        AM_ALLOC_ARG a = {};
        a.pDesc = d.bytes;
        a.Flags = flags;
        EXPECT_EQ(amCreateAllocation(&k_, mgr_, &a), expect);
        return a;
    }
    uint32_t PoolsOfType(uint32_t t)
    {
        uint32_t n = 0;
        // The pools of a type form a circular list, and the head is its end marker, so it is not
        // counted.
        AM_ALLOCATION_POOL* head = M()->rings[t];
        for (TIV2_LINKLIST_NODE* l = head->link.next; l != &head->link; l = l->next) ++n;
        return n;
    }
    AM_ALLOCATION_POOL* LastPool(uint32_t t)
    {
        // The predecessor of the head is the tail, where the tests find the newest pool. The cast
        // holds only while link is the first member of AM_ALLOCATION_POOL.
        return reinterpret_cast<AM_ALLOCATION_POOL*>(M()->rings[t]->link.prev);
    }
    AM_LOCK_ARG Lock(uint32_t index, uint32_t flags, QVRESULT expect = QV_OK)
    {
        AM_LOCK_ARG l = {};
        l.hAllocation = index;
        l.LockFlags = flags;
        EXPECT_EQ(amLockAllocation(&k_, mgr_, &l), expect);
        return l;
    }
    // One entry of the list is not an allocation, hence the minus 1. Renamed copies that still
    // wait for their release are counted.
    uint32_t LiveAllocations() { return utlArrayListGetCount(M()->allocationList) - 1; }

    FakeKernel k_;
    void* mgr_ = nullptr;
    std::vector<uint8_t> reserved_ = std::vector<uint8_t>(0x10000);
    // Members are initialized in declaration order, so this has to stay below reserved_, whose
    // buffer address it takes.
    uint64_t reservedBase_ = reinterpret_cast<uint64_t>(reserved_.data());
};

// ---------------------------------------------------------------------------

TEST_F(AllocMgr, PoolTypeFromDescriptionAndRequest)
{
    struct Case {
        uint32_t kind, priority;
        uint8_t f60, f62, f69;
        uint32_t request, type;
    };
    // Columns are kind, priority, three flag bytes, request and expected type. Bit 4 in f69 picks
    // type 5 for system and 6 for local memory. Priority 0xA0000000 already counts as high, giving
    // type 2 instead of 1. A reserved request wins over f62 (type 8, not 7) but not over segment
    // kind 4, which stays 9.
    const Case cases[] = {
        {kKindSystem, kLow, 0, 0, 4, 0, 5},
        {kKindSystem, kLow, 0, 0, 0, 0, 1},
        {kKindSystem, kHigh, 0, 0, 0, 0, 2},
        {kKindSystem, 0xA0000000u, 0, 0, 0, 0, 2},
        {kKindLocal, kLow, 0, 0, 4, 0, 6},
        {kKindLocal, kLow, 0, 2, 0, 0, 7},
        {kKindLocal, kLow, 0, 0, 0, 0, 0},
        {kKindNonLocal, kLow, 0, 0, 0, 0, 3},
        {kKindNonLocal, kHigh, 0, 0, 0, 0, 4},
        {4, kLow, 0, 0, 0, 0, 9},                       // segment kind 4: always unmanaged
        {4, kLow, 0, 0, 0, AM_ALLOC_RESERVED, 9},
        {kKindSystem, kLow, 0, 0, 0, AM_ALLOC_UNMANAGED, 9},
        {kKindSystem, kLow, 1, 0, 0, 0, 9},             // CPU access on types 1 and 2
        {kKindNonLocal, kLow, 1, 0, 0, 0, 3},
        {kKindLocal, kLow, 4, 2, 0, 0, 7},
        {kKindLocal, kLow, 4, 2, 0, AM_ALLOC_RESERVED, 8},
        {kKindSystem, kLow, 4, 0, 0, 0, 9},
        {kKindNonLocal, kLow, 0, 0, 0, AM_ALLOC_RESERVED, 8},
    };
    for (const Case& c : cases) {
        Desc d(c.kind, 64, c.priority);
        d.Flags(c.f60, c.f62, c.f69);
        EXPECT_EQ(amiGetAllocationPoolIndex(M(), d.bytes, c.request), c.type)
            << "kind " << c.kind << " f60 " << (int)c.f60 << " f62 " << (int)c.f62 << " f69 "
            << (int)c.f69 << " request " << c.request;
    }
}

TEST_F(AllocMgr, WithoutMapCallbackTypes5And6AreUnmanaged)
{
    ASSERT_EQ(amDestroyAllocationManager(&k_, mgr_), QV_OK);
    mgr_ = nullptr;
    // The -1 withholds the map callback. The manager from SetUp had to go first, since Create
    // replaces mgr_.
    Create(0, -1);
    Desc d(kKindSystem, 64);
    // The same description gives type 5 when a map callback is present, as in the table test
    // above.
    d.Flags(0, 0, 4);
    EXPECT_EQ(amiGetAllocationPoolIndex(M(), d.bytes, 0), 9u);
    AM_ALLOC_ARG a = Alloc(d);
    EXPECT_EQ(amIsAllocationUnManaged(mgr_, a.AllocationIndex), 1u);
    AM_MAP_ARG m = {a.AllocationIndex, 0, 0};
    EXPECT_EQ(amMapAllocation(&k_, mgr_, &m), QV_E_NOTSUPPORTED);
    EXPECT_EQ(amDestroyAllocation(&k_, mgr_, a.AllocationIndex), QV_OK);
}

TEST_F(AllocMgr, PoolsGrowByEightTimesTheHighWaterAndStopAtFourMiB)
{
    AM_ALLOC_ARG first = Alloc(Desc(kKindSystem, 100));
    EXPECT_EQ(first.PoolSize, 16384u);
    ASSERT_NE(first.pIndexCache, nullptr);
    EXPECT_EQ(first.pIndexCache[0], 0xFFFFFFFFu);
    // A 100-byte request takes a whole 4096-byte range out of the pool.
    EXPECT_EQ(utlFenceHeapAvailableSize(LastPool(1)->fenceHeap), 16384u - 4096);

    // 16 KiB requests that no pool can serve.
    const uint32_t expectedSizes[] = {0x20000u, 0x100000u, 0x400000u, 0x400000u};
    for (uint32_t expected : expectedSizes) {
        AM_ALLOC_ARG a = Alloc(Desc(kKindSystem, 16384));
        EXPECT_EQ(a.PoolSize, expected);
        EXPECT_EQ(a.Offset, 0u);  // the first range of a new pool
        // Fill the rest of the new pool so that the next request misses.
        const uint32_t rest = utlFenceHeapAvailableSize(LastPool(1)->fenceHeap) / 16384;
        for (uint32_t i = 0; i < rest; ++i) EXPECT_EQ(Alloc(Desc(kKindSystem, 16384)).PoolSize, expected);
    }
    EXPECT_EQ(PoolsOfType(1), 5u);
    EXPECT_EQ(k_.creates, 5u);
    // A request above the largest pool cannot be pooled.
    Alloc(Desc(kKindSystem, 0x400001u), 0, QV_E_OUTOFMEMORY);
    // One small allocation plus the 16 KiB ranges of each pool: 0x20000 / 16384 = 8, then 64, 256
    // and 256. The refused request adds nothing.
    EXPECT_EQ(LiveAllocations(), 1u + 8 + 64 + 256 + 256);
}

TEST_F(AllocMgr, SpecialPoolsLockOrMapAtCreation)
{
    // Type 0 pools hold their own CPU lock from creation.
    AM_ALLOC_ARG local = Alloc(Desc(kKindLocal, 100));
    EXPECT_EQ(k_.locks, 1u);
    EXPECT_EQ(k_.lastLockFlags, AM_LOCK_POOL_FLAGS);
    // No kernel call is needed, because the pool is already locked: the address is the pool's base
    // plus the allocation's offset.
    AM_LOCK_ARG l = Lock(local.AllocationIndex, 0);
    EXPECT_EQ(k_.locks, 1u);
    EXPECT_EQ(l.CpuAddress,
              reinterpret_cast<uint64_t>(k_.live[local.KernelHandle].bytes.data()) + local.Offset);
    EXPECT_EQ(amUnlockAllocation(&k_, mgr_, local.AllocationIndex), QV_OK);
    EXPECT_EQ(k_.unlocks, 0u);
    // The allocation's own lock count is back at zero, so a second unlock is refused even though
    // the pool itself remains locked.
    EXPECT_EQ(amUnlockAllocation(&k_, mgr_, local.AllocationIndex), QV_E_INVALIDARG);

    // Type 5 pools are mapped at once; their size is four times the high
    // water, which then restarts at 0.
    Desc mapped(kKindSystem, 100);
    mapped.Flags(0, 0, 4);
    AM_ALLOC_ARG m = Alloc(mapped);
    EXPECT_EQ(m.PoolSize, 16384u);
    EXPECT_EQ(k_.maps, 1u);
    EXPECT_EQ(M()->highWater[5], 0u);
    AM_MAP_ARG map = {m.AllocationIndex, 0, 0};
    ASSERT_EQ(amMapAllocation(&k_, mgr_, &map), QV_OK);
    EXPECT_EQ(k_.maps, 1u);
    // The pool's mapped value from KMap plus the offset of the allocation within the pool.
    EXPECT_EQ(map.MappedValue, (m.KernelHandle << 12) + m.Offset);
    EXPECT_EQ(amUnMapAllocation(&k_, mgr_, m.AllocationIndex), QV_OK);
    EXPECT_EQ(k_.unmaps, 0u);  // the pool keeps its own mapping

    // An ordinary pool is locked on the first allocation lock and unlocked
    // with the last.
    AM_ALLOC_ARG a = Alloc(Desc(kKindSystem, 100));
    AM_ALLOC_ARG b = Alloc(Desc(kKindSystem, 100));
    // The lock counts below only make sense if both allocations share one pool.
    ASSERT_EQ(a.KernelHandle, b.KernelHandle);
    Lock(a.AllocationIndex, 0);
    Lock(b.AllocationIndex, 0);
    // One lock belongs to the type 0 pool above and one to this pool; locking the second
    // allocation added none.
    EXPECT_EQ(k_.locks, 2u);
    EXPECT_EQ(amUnlockAllocation(&k_, mgr_, a.AllocationIndex), QV_OK);
    EXPECT_EQ(k_.unlocks, 0u);
    EXPECT_EQ(amUnlockAllocation(&k_, mgr_, b.AllocationIndex), QV_OK);
    EXPECT_EQ(k_.unlocks, 1u);
}

TEST_F(AllocMgr, UnmanagedAllocationsGoStraightToTheKernel)
{
    AM_ALLOC_ARG u = Alloc(Desc(4, 5000));
    EXPECT_EQ(k_.creates, 1u);
    EXPECT_EQ(u.Offset, 0u);
    EXPECT_EQ(u.pIndexCache, nullptr);
    EXPECT_EQ(amIsAllocationUnManaged(mgr_, u.AllocationIndex), 1u);
    // The requested size is kept as it is, not rounded up to 4096-byte ranges as in a pool.
    EXPECT_EQ(amGetAllocationSize(mgr_, u.AllocationIndex), 5000u);
    AM_ALLOCATION_INFO info = {};
    ASSERT_EQ(amGetAllocationInfo(mgr_, u.AllocationIndex, &info), QV_OK);
    EXPECT_EQ(info.KernelHandle, u.KernelHandle);
    EXPECT_EQ(info.pIndexCache, nullptr);
    AM_LOCK_ARG l = Lock(u.AllocationIndex, AM_LOCK_DONOTWAIT);
    EXPECT_EQ(l.CpuAddress, reinterpret_cast<uint64_t>(k_.live[u.KernelHandle].bytes.data()));
    EXPECT_EQ(amUnlockAllocation(&k_, mgr_, u.AllocationIndex), QV_OK);
    EXPECT_EQ(amSyncAllocation(&k_, mgr_, u.AllocationIndex), QV_OK);
    EXPECT_EQ(k_.syncs, 1u);

    // A discard lock that the kernel answers with a new handle gives a new
    // index; the old one stays chained until the next fence.
    k_.newHandleOnDiscard = true;
    // KLock moves the memory to a new handle and drops the old one, so two indices exist for a
    // single kernel allocation until the fence is saved.
    AM_LOCK_ARG d = Lock(u.AllocationIndex, AM_LOCK_DISCARD);
    EXPECT_NE(d.hAllocation, u.AllocationIndex);
    EXPECT_NE(d.KernelHandle, u.KernelHandle);
    EXPECT_EQ(LiveAllocations(), 2u);
    EXPECT_EQ(amSaveFenceID(&k_, mgr_, d.hAllocation, 3, 0), QV_OK);
    EXPECT_EQ(LiveAllocations(), 1u);
    // Only the new handle is still known to the kernel; the old one was erased during the discard
    // lock.
    EXPECT_EQ(amDestroyAllocation(&k_, mgr_, d.hAllocation), QV_OK);
    EXPECT_EQ(k_.live.size(), 0u);
    EXPECT_EQ(LiveAllocations(), 0u);
}

TEST_F(AllocMgr, ReservedPoolAndItsFallback)
{
    ASSERT_EQ(amDestroyAllocationManager(&k_, mgr_), QV_OK);
    mgr_ = nullptr;
    Create(0x10000, 1);
    AM_ALLOC_ARG r = Alloc(Desc(kKindNonLocal, 0x8000), AM_ALLOC_RESERVED);
    EXPECT_EQ(k_.creates, 0u);
    EXPECT_EQ(r.PoolSize, 0u);
    EXPECT_EQ(r.ReservedPhysBase, 0xABC00000ull);
    ASSERT_NE(r.pIndexCache, nullptr);
    AM_LOCK_ARG l = Lock(r.AllocationIndex, 0);
    EXPECT_EQ(l.Reserved, 1u);
    EXPECT_EQ(l.CpuAddress, reservedBase_ + r.Offset);
    EXPECT_EQ(k_.locks, 0u);
    EXPECT_EQ(amUnlockAllocation(&k_, mgr_, r.AllocationIndex), QV_OK);
    EXPECT_EQ(k_.unlocks, 0u);

    // The reserved range is full: the request becomes an unmanaged allocation.
    AM_ALLOC_ARG fallback = Alloc(Desc(kKindNonLocal, 0x9000), AM_ALLOC_RESERVED);
    EXPECT_EQ(k_.creates, 1u);
    EXPECT_EQ(amIsAllocationUnManaged(mgr_, fallback.AllocationIndex), 1u);
    EXPECT_EQ(amDestroyAllocation(&k_, mgr_, fallback.AllocationIndex), QV_OK);
    EXPECT_EQ(amDestroyAllocation(&k_, mgr_, r.AllocationIndex), QV_OK);
    // Type 8 keeps its heap in the ring head itself. No fence was recorded for the range, so it is
    // available again at once.
    EXPECT_EQ(utlFenceHeapAvailableSize(M()->rings[8]->fenceHeap), 0x10000u);
}

TEST_F(AllocMgr, DiscardLockRenamesABusyAllocation)
{
    AM_ALLOC_ARG a = Alloc(Desc(kKindSystem, 100));
    UTIL_FENCE_HEAP* heap = LastPool(1)->fenceHeap;
    // Fence 10 lies ahead of the GPU's 0, so the allocation counts as busy.
    ASSERT_EQ(amSaveFenceID(&k_, mgr_, a.AllocationIndex, 10, 0), QV_OK);  // GPU at 0

    AM_LOCK_ARG d = Lock(a.AllocationIndex, AM_LOCK_DISCARD);
    EXPECT_NE(d.hAllocation, a.AllocationIndex);
    EXPECT_EQ(d.KernelHandle, a.KernelHandle);  // same pool, fresh range
    EXPECT_NE(d.Offset, a.Offset);
    EXPECT_EQ(d.CpuAddress, reinterpret_cast<uint64_t>(k_.live[a.KernelHandle].bytes.data()) + d.Offset);
    EXPECT_EQ(LiveAllocations(), 2u);
    EXPECT_EQ(utlFenceHeapAvailableSize(heap), 16384u - 2 * 4096);
    EXPECT_EQ(amUnlockAllocation(&k_, mgr_, d.hAllocation), QV_OK);

    // The next recorded fence frees the old copy; its range waits for its
    // own fence before it returns to the pool.
    ASSERT_EQ(amSaveFenceID(&k_, mgr_, d.hAllocation, 11, 0), QV_OK);
    EXPECT_EQ(LiveAllocations(), 1u);
    EXPECT_EQ(heap->pendingCount, 1u);
    EXPECT_EQ(utlFenceHeapAvailableSize(heap), 16384u - 2 * 4096);
    k_.current[0] = 10;
    // With the GPU at 10 the old range is reclaimed, hence the result 1. The current copy still
    // holds its 4096 bytes.
    EXPECT_EQ(utlFenceHeapPack(&k_, heap), 1u);
    EXPECT_EQ(utlFenceHeapAvailableSize(heap), 16384u - 4096);

    // With the reuse flag an idle allocation is locked in place.
    k_.current[0] = 11;
    AM_LOCK_ARG same = Lock(d.hAllocation, AM_LOCK_DISCARD | AM_LOCK_REUSE);
    EXPECT_EQ(same.hAllocation, d.hAllocation);
    EXPECT_EQ(same.Offset, d.Offset);
    EXPECT_EQ(amUnlockAllocation(&k_, mgr_, d.hAllocation), QV_OK);
    // Busy with the reuse flag: renamed, and the old copy released at once.
    ASSERT_EQ(amSaveFenceID(&k_, mgr_, d.hAllocation, 12, 0), QV_OK);
    AM_LOCK_ARG fresh = Lock(d.hAllocation, AM_LOCK_DISCARD | AM_LOCK_REUSE);
    EXPECT_NE(fresh.hAllocation, d.hAllocation);
    EXPECT_EQ(LiveAllocations(), 1u);
    EXPECT_EQ(heap->pendingCount, 1u);
    EXPECT_EQ(amDestroyAllocation(&k_, mgr_, fresh.hAllocation), QV_OK);
    EXPECT_EQ(LiveAllocations(), 0u);
}

TEST_F(AllocMgr, RenameLimit)
{
    Desc d(kKindSystem, 100);
    d.RenameLimit(3);
    AM_ALLOC_ARG a = Alloc(d);
    uint32_t index = a.AllocationIndex;
    // A limit of 3 lets four renames through and refuses the fifth. Each lock must continue from
    // the index the previous one returned, since that is the current copy.
    for (int i = 0; i < 4; ++i) {
        AM_LOCK_ARG l = Lock(index, AM_LOCK_DISCARD);
        EXPECT_NE(l.hAllocation, index) << i;
        index = l.hAllocation;
    }
    // The original and its four copies. No fence is saved in between, which is what would release
    // them.
    EXPECT_EQ(LiveAllocations(), 5u);  // no copy was released
    AM_LOCK_ARG refused = Lock(index, AM_LOCK_DISCARD, QV_E_STILLDRAWING);
    EXPECT_EQ(refused.hAllocation, index);
    EXPECT_EQ(amDestroyAllocation(&k_, mgr_, index), QV_OK);  // the whole chain goes
    EXPECT_EQ(LiveAllocations(), 0u);
    // None of the copies was unlocked, so destroying the chain must also give back the locks they
    // held on the pool.
    EXPECT_EQ(LastPool(1)->lockCount, 0u);
}

TEST_F(AllocMgr, BusyLocksWaitOrRefuse)
{
    AM_ALLOC_ARG a = Alloc(Desc(kKindSystem, 100));
    ASSERT_EQ(amSaveFenceID(&k_, mgr_, a.AllocationIndex, 3, 0), QV_OK);
    Lock(a.AllocationIndex, AM_LOCK_DONOTWAIT, QV_E_STILLDRAWING);
    // With the even-busy flag the same lock succeeds although fence 3 has not been reached.
    AM_LOCK_ARG busy = Lock(a.AllocationIndex, AM_LOCK_DONOTWAIT | AM_LOCK_EVENBUSY);
    EXPECT_NE(busy.CpuAddress, 0u);
    EXPECT_EQ(amUnlockAllocation(&k_, mgr_, a.AllocationIndex), QV_OK);

    // The test has a single thread, so a waiting lock can only end if the fence reads themselves
    // move the GPU on.
    k_.advanceEveryCall = 1;  // the GPU moves on while the CPU waits
    Lock(a.AllocationIndex, 0);
    EXPECT_GE(k_.current[0], 3u);
    EXPECT_EQ(amUnlockAllocation(&k_, mgr_, a.AllocationIndex), QV_OK);
    // Two ahead of the current value, so the allocation is busy again and the sync has something
    // to wait for.
    ASSERT_EQ(amSaveFenceID(&k_, mgr_, a.AllocationIndex, k_.current[0] + 2, 0), QV_OK);
    EXPECT_EQ(amSyncAllocation(&k_, mgr_, a.AllocationIndex), QV_OK);
    EXPECT_EQ(amDestroyAllocation(&k_, mgr_, a.AllocationIndex), QV_OK);
}

// A second pool of type 1 whose only allocation is parked behind fence 5.
uint32_t ParkInSecondPool(AllocMgr* t, FakeKernel* k, void* mgr, std::vector<uint32_t>* inFirst)
{
    for (int i = 0; i < 4; ++i) {  // 16 KiB pool: four 4 KiB ranges
        AM_ALLOC_ARG a = {};
        Desc d(kKindSystem, 100);
        a.pDesc = d.bytes;
        // EXPECT is needed here, because the ASSERT macros return without a value and this
        // function returns a handle.
        EXPECT_EQ(amCreateAllocation(k, mgr, &a), QV_OK);
        inFirst->push_back(a.AllocationIndex);
    }
    AM_ALLOC_ARG b = {};
    Desc d(kKindSystem, 100);
    b.pDesc = d.bytes;
    EXPECT_EQ(amCreateAllocation(k, mgr, &b), QV_OK);
    EXPECT_EQ(b.PoolSize, 0x20000u);
    EXPECT_EQ(amSaveFenceID(k, mgr, b.AllocationIndex, 5, 0), QV_OK);
    // The range stays parked behind fence 5, so the second pool is empty of allocations but not
    // yet free. The call also counts as the first operation, which the loops of both callers build
    // on.
    EXPECT_EQ(amDestroyAllocation(k, mgr, b.AllocationIndex), QV_OK);  // operation 1
    (void)t;
    return b.KernelHandle;
}

TEST_F(AllocMgr, EverySixteenthDestroyPacksItsType)
{
    std::vector<uint32_t> inFirst;
    const uint32_t second = ParkInSecondPool(this, &k_, mgr_, &inFirst);
    k_.current[0] = 5;
    // Fourteen destroys make operations 2 to 15. The creations do not count, or packing would come
    // sooner. The first pool is full, so each allocation lands in the second one.
    for (int op = 2; op <= 15; ++op) {
        AM_ALLOC_ARG x = Alloc(Desc(kKindSystem, 100));
        EXPECT_EQ(x.KernelHandle, second);
        EXPECT_EQ(amDestroyAllocation(&k_, mgr_, x.AllocationIndex), QV_OK);
    }
    EXPECT_EQ(PoolsOfType(1), 2u);
    EXPECT_TRUE(k_.destroyed.empty());
    // The 16th: the wholly free second pool goes; the first stays although
    // its pack released nothing.
    EXPECT_EQ(amDestroyAllocation(&k_, mgr_, inFirst[0]), QV_OK);
    EXPECT_EQ(k_.destroyed, std::vector<uint32_t>{second});
    EXPECT_EQ(PoolsOfType(1), 1u);
}

TEST_F(AllocMgr, EverySixtyFourthPackCallPacks)
{
    std::vector<uint32_t> inFirst;
    const uint32_t second = ParkInSecondPool(this, &k_, mgr_, &inFirst);
    k_.current[0] = 5;
    // 62 calls after the destroy in the helper reach operation 63. Passing 16, 32 and 48 packs
    // nothing, so the shorter interval belongs to destroys and not to this call.
    for (int op = 2; op <= 63; ++op) EXPECT_EQ(amPackAllocation(&k_, mgr_), QV_OK);
    EXPECT_EQ(PoolsOfType(1), 2u);
    EXPECT_EQ(amPackAllocation(&k_, mgr_), QV_OK);
    EXPECT_EQ(k_.destroyed, std::vector<uint32_t>{second});
    EXPECT_EQ(PoolsOfType(1), 1u);
}

TEST_F(AllocMgr, ResourcesKeepTheirAllocations)
{
    uint32_t res = 0;
    ASSERT_EQ(amCreateResource(&k_, mgr_, &res), QV_OK);
    EXPECT_NE(res, 0u);
    AM_ALLOC_ARG a = Alloc(Desc(kKindSystem, 100));
    AM_ALLOC_ARG b = Alloc(Desc(kKindSystem, 100));
    AM_ALLOC_ARG c = Alloc(Desc(4, 100));
    for (const AM_ALLOC_ARG* x : {&a, &b, &c})
        ASSERT_EQ(amAddAllocationToResource(&k_, mgr_, res, x->AllocationIndex), QV_OK);
    EXPECT_EQ(amAddAllocationToResource(&k_, mgr_, res, a.AllocationIndex), QV_E_INVALIDARG);

    uint32_t list[8] = {};
    // On input the count is the capacity of the list, on success the number written. Two places
    // are too few for three allocations, and the capacity has to be set again before every call.
    uint32_t count = 2;
    EXPECT_EQ(amGetAllocationListInResource(&k_, mgr_, res, &count, list), QV_E_OUTOFMEMORY);
    count = 8;
    ASSERT_EQ(amGetAllocationListInResource(&k_, mgr_, res, &count, list), QV_OK);
    ASSERT_EQ(count, 3u);
    // The allocation added last comes first.
    EXPECT_EQ(std::vector<uint32_t>(list, list + 3),
              (std::vector<uint32_t>{c.AllocationIndex, b.AllocationIndex, a.AllocationIndex}));
    uint32_t owner = 0;
    ASSERT_EQ(amGetResourceForAllocation(&k_, mgr_, b.AllocationIndex, &owner), QV_OK);
    EXPECT_EQ(owner, res);

    EXPECT_EQ(amDestroyResource(&k_, mgr_, res), QV_E_INVALIDARG);  // not empty
    EXPECT_EQ(amRemoveAllocationFromResource(&k_, mgr_, res, b.AllocationIndex), QV_OK);
    EXPECT_EQ(amRemoveAllocationFromResource(&k_, mgr_, res, b.AllocationIndex), QV_E_INVALIDARG);
    EXPECT_EQ(amDestroyAllocation(&k_, mgr_, c.AllocationIndex), QV_OK);  // leaves the resource

    // A renamed copy takes over its original's place.
    AM_LOCK_ARG renamed = Lock(a.AllocationIndex, AM_LOCK_DISCARD);
    count = 8;
    ASSERT_EQ(amGetAllocationListInResource(&k_, mgr_, res, &count, list), QV_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0], renamed.hAllocation);
    ASSERT_EQ(amGetResourceForAllocation(&k_, mgr_, a.AllocationIndex, &owner), QV_OK);
    EXPECT_EQ(owner, 0u);

    EXPECT_EQ(amRemoveAllocationFromResource(&k_, mgr_, res, renamed.hAllocation), QV_OK);
    EXPECT_EQ(amDestroyResource(&k_, mgr_, res), QV_OK);
    EXPECT_EQ(amDestroyResource(&k_, mgr_, res), QV_E_INVALIDARG);
    EXPECT_EQ(amDestroyResource(&k_, mgr_, 0), QV_E_INVALIDARG);
    uint32_t kept = 0;
    // TearDown thus destroys a manager that still has a resource with an allocation in it.
    ASSERT_EQ(amCreateResource(&k_, mgr_, &kept), QV_OK);  // left for the manager's destruction
    ASSERT_EQ(amAddAllocationToResource(&k_, mgr_, kept, b.AllocationIndex), QV_OK);
}

TEST_F(AllocMgr, BadIndicesAndFailingCallbacks)
{
    AM_ALLOC_ARG a = Alloc(Desc(kKindSystem, 100));
    ASSERT_EQ(amDestroyAllocation(&k_, mgr_, a.AllocationIndex), QV_OK);
    // Index 0, one already freed, one beyond the list and the largest value. Size and unmanaged
    // queries have no error code and answer 0 for them.
    for (uint32_t bad : {0u, a.AllocationIndex, 9999u, 0xFFFFFFFFu}) {
        EXPECT_EQ(amDestroyAllocation(&k_, mgr_, bad), QV_E_INVALIDARG) << bad;
        EXPECT_EQ(amUnlockAllocation(&k_, mgr_, bad), QV_E_INVALIDARG) << bad;
        EXPECT_EQ(amSaveFenceID(&k_, mgr_, bad, 1, 0), QV_E_INVALIDARG) << bad;
        AM_LOCK_ARG l = {bad, 0, 0, nullptr, 0, 0, 0};
        EXPECT_EQ(amLockAllocation(&k_, mgr_, &l), QV_E_INVALIDARG) << bad;
        AM_ALLOCATION_INFO info = {};
        EXPECT_EQ(amGetAllocationInfo(mgr_, bad, &info), QV_E_INVALIDARG) << bad;
        EXPECT_EQ(amGetAllocationSize(mgr_, bad), 0u);
        EXPECT_EQ(amIsAllocationUnManaged(mgr_, bad), 0u);
    }
    AM_ALLOC_ARG none = {};
    EXPECT_EQ(amCreateAllocation(&k_, mgr_, &none), QV_E_INVALIDARG);
    Alloc(Desc(kKindSystem, 0), 0, QV_E_INVALIDARG);  // nothing to pool

    // A failing kernel leaves neither a pool nor an allocation behind.
    const uint32_t poolsBefore = PoolsOfType(3);
    k_.failCreate = QV_E_OUTOFMEMORY;
    // Kind 3 fails while creating a pool, and kind 4 below fails in the direct allocation; both
    // must undo what they had set up.
    Alloc(Desc(kKindNonLocal, 100), 0, QV_E_OUTOFMEMORY);
    Alloc(Desc(4, 100), 0, QV_E_OUTOFMEMORY);
    EXPECT_EQ(PoolsOfType(3), poolsBefore);
    EXPECT_EQ(LiveAllocations(), 0u);
    k_.failCreate = QV_OK;

    AM_CREATE_ARG incomplete = {};
    // Starts non-null, so the null check afterwards proves that the failing call cleared it.
    void* m = reinterpret_cast<void*>(1);
    EXPECT_EQ(amCreateAllocationManager(&k_, &incomplete, &m), QV_E_INVALIDARG);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(amDestroyAllocationManager(&k_, nullptr), QV_E_INVALIDARG);
}

TEST_F(AllocMgr, DestroyingTheManagerReleasesItsPools)
{
    Alloc(Desc(kKindSystem, 100));
    Alloc(Desc(kKindLocal, 100));
    Desc mapped(kKindLocal, 100);
    // Local memory with this flag gives a type 6 pool, which is mapped when it is created.
    mapped.Flags(0, 0, 4);
    Alloc(mapped);
    AM_ALLOC_ARG busy = Alloc(Desc(kKindNonLocal, 100));
    ASSERT_EQ(amSaveFenceID(&k_, mgr_, busy.AllocationIndex, 9, 12), QV_OK);  // an overflow record
    // Fence 9 is never reached in this test, so the range is still pending when the manager goes.
    // Its destruction must release the pool without waiting for the GPU.
    ASSERT_EQ(amDestroyAllocation(&k_, mgr_, busy.AllocationIndex), QV_OK);
    ASSERT_EQ(amDestroyAllocationManager(&k_, mgr_), QV_OK);
    mgr_ = nullptr;
    EXPECT_EQ(k_.live.size(), 0u);
    EXPECT_EQ(k_.unlocks, 1u);  // the type-0 pool's own lock
    EXPECT_EQ(k_.unmaps, 1u);   // the type-6 pool's own mapping
}

}  // namespace
