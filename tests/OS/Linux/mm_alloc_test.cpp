// The memory manager on the emulated kernel driver: create, lock, unlock and
// free through the allocation escapes, and their failures.
#include "support/cm_fixture.h"

namespace {

class MmAlloc : public cmtest::CmTest {};

TEST_F(MmAlloc, AllocationIsCreatedLockedUnlockedAndFreed)
{
    uint8_t desc[cmtest::kDescSize];
    Describe(desc, 8192);
    uint32_t syncValue = 0x55;
    memcpy(desc + MM_DESC_SYNC_VALUE2, &syncValue, 4);
    MMARG_ALLOC_ENTRY entry{};
    entry.pDescription = desc;
    entry.DescriptionSize = cmtest::kDescSize;
    MMARG_ALLOC request{};
    request.NumAllocations = 1;
    request.pAllocations = &entry;
    ASSERT_EQ(QV_OK, mmAlloc(service_, &request));
    EXPECT_EQ(1u, cmtest::CountEscapes(SVC_ESC_CREATE_ALLOCATIONS));
    EXPECT_EQ(baseAllocations_ + 1, qvemu::LiveAllocations());
    __SvcAllocation* a = (__SvcAllocation*)(uintptr_t)entry.hAllocation;
    ASSERT_NE(nullptr, a);
    owned_.push_back(a);
    uint32_t handle = mmGetKMHandle(a);
    EXPECT_NE(0u, handle);
    EXPECT_EQ(handle, a->hKernel);
    EXPECT_EQ(0x55u, a->SyncValue2);
    EXPECT_EQ(-1, a->SharedBufferFd);
    EXPECT_EQ(0u, cmAllocationNeedSync(a));
    for (uint32_t c = 0; c < MM_CACHE_SLOTS; ++c) {
        EXPECT_EQ(MM_INDEX_NONE, a->CachedAllocIndex[c]);
        EXPECT_EQ(MM_INDEX_NONE, a->CachedTrackingIndex[c]);
    }

    MMARG_LOCK lock{};
    lock.pAllocation = a;
    lock.Flags = MM_LOCK_FLAG_MOVED_RETRY;
    lock.Moved = 7;
    ASSERT_EQ(QV_OK, mmLock(service_, &lock));
    ASSERT_NE(nullptr, lock.pCpuAddress);
    EXPECT_EQ(0u, lock.Moved);
    size_t size = 0;
    void* memory = qvemu::AllocationMemory(handle, &size);
    EXPECT_EQ(memory, lock.pCpuAddress);
    EXPECT_GE(size, 8192u);
    static_cast<uint32_t*>(lock.pCpuAddress)[100] = 0xCAFEF00Du;
    EXPECT_EQ(0xCAFEF00Du, static_cast<uint32_t*>(memory)[100]);
    EXPECT_EQ(QV_OK, Unlock(a));

    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, Free(a));
    EXPECT_EQ(1u, cmtest::CountEscapes(SVC_ESC_DESTROY_ALLOCATIONS));
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(MmAlloc, MalformedCreateRequestsAreRefusedUnsent)
{
    uint8_t desc[cmtest::kDescSize];
    Describe(desc, 4096);
    std::vector<MMARG_ALLOC_ENTRY> entries(52);
    for (MMARG_ALLOC_ENTRY& e : entries) {
        e.pDescription = desc;
        e.DescriptionSize = cmtest::kDescSize;
    }
    MMARG_ALLOC request{};
    request.pAllocations = entries.data();
    for (uint32_t count : {0u, 52u, 1000u}) {
        request.NumAllocations = count;
        EXPECT_EQ(QV_E_INVALIDARG, mmAlloc(service_, &request)) << count;
    }
    request.NumAllocations = 1;
    entries[0].pDescription = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, mmAlloc(service_, &request));
    request.pAllocations = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, mmAlloc(service_, &request));
    EXPECT_EQ(QV_E_INVALIDARG, mmAlloc(service_, nullptr));
    EXPECT_EQ(0u, cmtest::CountEscapes(SVC_ESC_CREATE_ALLOCATIONS));

    // 51 is the most one request carries.
    entries[0].pDescription = desc;
    request.pAllocations = entries.data();
    request.NumAllocations = 51;
    ASSERT_EQ(QV_OK, mmAlloc(service_, &request));
    for (uint32_t i = 0; i < 51; ++i)
        owned_.push_back((__SvcAllocation*)(uintptr_t)entries[i].hAllocation);
    EXPECT_EQ(baseAllocations_ + 51, qvemu::LiveAllocations());
}

TEST_F(MmAlloc, EntriesHoldingHandlesOpenWithoutAnEscape)
{
    __SvcAllocation* made = Alloc();
    uint32_t handle = mmGetKMHandle(made);
    qvemu::ClearRecords();
    MMARG_ALLOC_ENTRY entry{};
    entry.hAllocation = handle;
    __SvcResource resource{};
    MMARG_ALLOC request{};
    request.pResource = &resource;
    request.NumAllocations = 1;
    request.pAllocations = &entry;
    ASSERT_EQ(QV_OK, mmAlloc(service_, &request));
    EXPECT_TRUE(qvemu::Requests().empty());
    __SvcAllocation* opened = (__SvcAllocation*)(uintptr_t)entry.hAllocation;
    ASSERT_NE(nullptr, opened);
    EXPECT_EQ(handle, opened->hKernel);
    EXPECT_EQ(handle, mmGetKMHandle(opened));
    EXPECT_EQ(service_, resource.hService);
    EXPECT_EQ(&resource, opened->pResource);
    EXPECT_NE(nullptr, Lock(opened));
    EXPECT_EQ(QV_OK, Unlock(opened));
    // Releasing the opened record leaves nothing behind (its handle is the
    // same kernel allocation, destroyed once by its maker below).
    uint32_t live = (uint32_t)qvemu::LiveAllocations();
    MMARG_FREE free{&resource, 0, nullptr};
    ASSERT_EQ(QV_OK, mmFree(service_, &free));
    EXPECT_EQ(live - 1, qvemu::LiveAllocations());
    Forget(made);
    osFreeMem(made);
}

TEST_F(MmAlloc, KernelFailuresOfEachEscape)
{
    struct Case {
        const char* what;
        bool sendFails;   // the escape request itself fails
        uint32_t status;  // else the status the kernel answers
    };
    const Case cases[] = {{"refused", false, 0x80000008u}, {"not sent", true, 0}};
    for (const Case& c : cases) {
        auto fail = [&](uint32_t code) {
            if (c.sendFails)
                qvemu::FailEscape(code, 1, EIO);
            else
                qvemu::FailEscapeStatus(code, 1, c.status);
        };
        // Create: no record is left (the sanitizer checks for leaks).
        fail(SVC_ESC_CREATE_ALLOCATIONS);
        uint8_t desc[cmtest::kDescSize];
        Describe(desc, 4096);
        MMARG_ALLOC_ENTRY entry{};
        entry.pDescription = desc;
        entry.DescriptionSize = cmtest::kDescSize;
        MMARG_ALLOC request{};
        request.NumAllocations = 1;
        request.pAllocations = &entry;
        EXPECT_EQ(QV_E_OUTOFMEMORY, mmAlloc(service_, &request)) << c.what;
        EXPECT_EQ(0u, entry.hAllocation) << c.what;
        EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations()) << c.what;

        __SvcAllocation* a = Alloc();
        // Lock: no address; with the retry flag one flushed retry follows.
        fail(SVC_ESC_LOCK_ALLOCATION);
        MMARG_LOCK lock{};
        lock.pAllocation = a;
        lock.pCpuAddress = &lock;
        EXPECT_GT(0, mmLock(service_, &lock)) << c.what;
        EXPECT_EQ(nullptr, lock.pCpuAddress) << c.what;
        qvemu::ClearRecords();
        fail(SVC_ESC_LOCK_ALLOCATION);
        Write({0x9u});
        lock.Flags = MM_LOCK_FLAG_MOVED_RETRY;
        EXPECT_EQ(QV_OK, mmLock(service_, &lock)) << c.what;
        EXPECT_NE(nullptr, lock.pCpuAddress) << c.what;
        EXPECT_EQ(2u, cmtest::CountEscapes(SVC_ESC_LOCK_ALLOCATION)) << c.what;
        EXPECT_EQ(1u, qvemu::Submissions().size()) << c.what;  // flushed before the retry
        // Unlock.
        fail(SVC_ESC_UNLOCK_ALLOCATION);
        EXPECT_EQ(QV_E_INVALIDARG, Unlock(a)) << c.what;
        EXPECT_EQ(QV_OK, Unlock(a)) << c.what;
        // Destroy: reported; the record is released all the same.
        fail(SVC_ESC_DESTROY_ALLOCATIONS);
        EXPECT_EQ(QV_E_INVALIDARG, Free(a)) << c.what;
        EXPECT_EQ(baseAllocations_ + 1, qvemu::LiveAllocations()) << c.what;
        qvemu::ClearFaults();
        Start(qvemu::ConfigFromEnvironment());
    }
}

TEST_F(MmAlloc, InvalidArgumentsAreRefused)
{
    EXPECT_EQ(QV_E_INVALIDARG, mmFree(service_, nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, mmLock(service_, nullptr));
    MMARG_LOCK lock{};
    EXPECT_EQ(QV_E_INVALIDARG, mmLock(service_, &lock));
    MMARG_UNLOCK unlock{0, nullptr};
    EXPECT_EQ(QV_E_INVALIDARG, mmUnlock(service_, &unlock));
    __SvcAllocation* none = nullptr;
    MMARG_UNLOCK unlockNull{1, &none};
    EXPECT_EQ(QV_E_INVALIDARG, mmUnlock(service_, &unlockNull));
    MMARG_FREE free{nullptr, 1, &none};  // null entries are skipped
    EXPECT_EQ(QV_OK, mmFree(service_, &free));
    MMARG_FREE noArray{nullptr, 3, nullptr};
    EXPECT_EQ(QV_E_INVALIDARG, mmFree(service_, &noArray));
    EXPECT_EQ(0u, mmGetKMHandle(nullptr));
    EXPECT_TRUE(qvemu::Requests().empty());
}

TEST_F(MmAlloc, LocksAreCountedUnderTheMutexWhenAsked)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    service_->pMemLockMutex = &mutex;
    __SvcAllocation* plain = Alloc();
    __SvcAllocation* counted = Alloc();
    counted->DescFlags |= MM_DESC_FLAG_COUNT_LOCKS;
    Lock(plain);
    Lock(counted);
    EXPECT_EQ(1u, service_->MemLockCount);
    Unlock(counted);
    Unlock(plain);
    EXPECT_EQ(0u, service_->MemLockCount);
    service_->pMemLockMutex = nullptr;
}

TEST_F(MmAlloc, PatchInformationComesFromTheKernel)
{
    __SvcAllocation* a = Alloc();
    uint32_t info = 0, base = 0xFFu;
    ASSERT_EQ(QV_OK, mmGetAllocationPatchInfo(service_, a, &info, &base));
    EXPECT_EQ((uint32_t)qvemu::AllocationGpuAddress(mmGetKMHandle(a)), info);
    EXPECT_EQ(0u, base);
}

}  // namespace
