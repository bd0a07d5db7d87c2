// Command submission: render results, close failures, deferred frees and the
// patch entries of an open reservation carried into the next buffer.
#include "support/cm_fixture.h"

namespace {

using cmtest::Body;

class CmFlush : public cmtest::CmTest {
protected:
    // Puts one command into engine 0 and one into engine 1 without the
    // selection change submitting the first.
    void FillTwoEngines()
    {
        ASSERT_GE(service_->EngineCount, 2u);
        Write({0xE0u});
        cmSetGPUSelection(service_, 2);
        service_->PrevSelectionMask = 2;
        Write({0xE1u});
        cmSetGPUSelection(service_, 1);
        service_->PrevSelectionMask = 1;
    }
};

TEST_F(CmFlush, RenderStatusIsTranslated)
{
    struct Case {
        uint32_t status;
        QVRESULT result;
    };
    const Case cases[] = {
        {0x80000002u, QV_E_RENDER_OUTOFMEMORY},
        {0xC000001Du, QV_E_ILLEGAL_INSTRUCTION},
        {0x80000008u, QV_E_INVALIDARG},
    };
    for (const Case& c : cases) {
        Write({0x1u});
        qvemu::FailEscapeStatus(SVC_ESC_RENDER, 1, c.status);
        EXPECT_EQ(c.result, cmFlush(service_, 0)) << std::hex << c.status;
        // The buffer is reset all the same.
        EXPECT_EQ(Engine(0).pCmdBufStart, Engine(0).pCmdBufCursor);
        EXPECT_EQ(QV_OK, cmFlush(service_, 0));
        qvemu::ClearFaults();
    }
}

TEST_F(CmFlush, RenderEscapeThatCannotBeSentFails)
{
    Write({0x1u});
    qvemu::FailEscape(SVC_ESC_RENDER, 1, EIO);
    EXPECT_EQ(QV_E_INVALIDARG, cmFlush(service_, 0));
    EXPECT_TRUE(qvemu::Submissions().empty());
}

TEST_F(CmFlush, FirstRenderFailureIsReturned)
{
    FillTwoEngines();
    __SvcAllocation* a = Alloc();
    // Deferred: the free waits for the flush and succeeds there.
    uint32_t* p = Reserve(1, 1, 1);
    p[0] = 0;
    ASSERT_EQ(QV_OK, Reference(a, p, 0));
    Release(1);
    ASSERT_EQ(QV_OK, Free(a));
    qvemu::FailEscapeStatus(SVC_ESC_RENDER, 1, 0xC000001Du);
    EXPECT_EQ(QV_E_ILLEGAL_INSTRUCTION, cmFlush(service_, 0));
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(2u, subs.size());
    EXPECT_EQ(0xC000001Du, subs[0].status);
    EXPECT_EQ(0u, subs[1].status);
    EXPECT_EQ(std::vector<uint32_t>{0xE1u}, Body(subs[1]));
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(CmFlush, CloseFailureKeepsTheBufferPending)
{
    static int calls;
    calls = 0;
    service_->pfnCloseCallback = [](void* h, CMARG_BROADCAST* arg, uint32_t pass) -> uint32_t {
        if (arg->Operation == CM_BROADCAST_CLOSE && calls++ == 0)
            return 0;
        return xvideo_cmBroadCast_wrapper(h, arg, pass);
    };
    __SvcAllocation* a = Alloc();
    uint32_t* p = Reserve(1, 1, 1);
    p[0] = 0;
    ASSERT_EQ(QV_OK, Reference(a, p, 1));
    Release(1);
    ASSERT_EQ(QV_OK, Free(a));
    EXPECT_EQ(QV_E_INVALIDARG, cmFlush(service_, 0));
    EXPECT_TRUE(qvemu::Submissions().empty());
    EXPECT_EQ(baseAllocations_ + 1, qvemu::LiveAllocations());  // its free still waits
    EXPECT_EQ(QV_OK, cmFlush(service_, 0));
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(1u, subs.size());
    EXPECT_EQ(0u, subs[0].status);
    EXPECT_EQ(1u, subs[0].patches.size());
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(CmFlush, FreeOfAReferencedAllocationWaitsForTheSubmission)
{
    __SvcAllocation* a = Alloc();
    __SvcAllocation* idle = Alloc();
    uint32_t* p = Reserve(2, 1, 1);
    p[0] = 0x6C040001u;
    p[1] = 0;
    ASSERT_EQ(QV_OK, Reference(a, &p[1], 1));
    Release(2);
    ASSERT_EQ(QV_OK, Free(idle));  // not referenced: destroyed at once
    EXPECT_EQ(baseAllocations_ + 1, qvemu::LiveAllocations());
    ASSERT_EQ(QV_OK, Free(a));
    EXPECT_EQ(baseAllocations_ + 1, qvemu::LiveAllocations());
    EXPECT_EQ(MM_USE_WRITE, cmCheckAllocationState(service_, 0, a));  // record still alive
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(1u, subs.size());
    EXPECT_EQ(0u, subs[0].status);  // the kernel still knew the allocation
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(CmFlush, DeferredFreesGoOutInBatchesOfFiftyOne)
{
    // The second (then the third) destroy request fails: what it held stays.
    struct Case {
        int failing;
        size_t left;
    };
    for (const Case& c : {Case{2, 51}, Case{3, 18}}) {
        std::vector<__SvcAllocation*> all;
        for (int i = 0; i < 120; ++i)
            all.push_back(Alloc(256));
        uint32_t* p = Reserve(120, 120, 120);
        ASSERT_NE(nullptr, p);
        for (int i = 0; i < 120; ++i) {
            p[i] = 0;
            ASSERT_EQ(QV_OK, Reference(all[i], &p[i], 0));
        }
        Release(120);
        for (__SvcAllocation* a : all)
            Forget(a);
        MMARG_FREE request{nullptr, 120, all.data()};
        ASSERT_EQ(QV_OK, mmFree(service_, &request));
        ASSERT_EQ(baseAllocations_ + 120, qvemu::LiveAllocations());
        qvemu::ClearRecords();
        qvemu::FailEscapeStatus(SVC_ESC_DESTROY_ALLOCATIONS, c.failing, 0x80000008u);
        EXPECT_EQ(QV_OK, cmFlush(service_, 0));  // free failures are only reported
        EXPECT_EQ(3u, cmtest::CountEscapes(SVC_ESC_DESTROY_ALLOCATIONS));
        EXPECT_EQ(baseAllocations_ + c.left, qvemu::LiveAllocations()) << c.failing;
        qvemu::ClearFaults();
        // The stand-in drops what is left with the next configuration.
        Start(qvemu::ConfigFromEnvironment());
    }
}

TEST_F(CmFlush, ResourceWithAReferencedAllocationMovesToTheDeferredList)
{
    uint8_t desc[2][cmtest::kDescSize];
    Describe(desc[0], 4096);
    Describe(desc[1], 8192);
    MMARG_ALLOC_ENTRY entries[2] = {};
    for (int i = 0; i < 2; ++i) {
        entries[i].pDescription = desc[i];
        entries[i].DescriptionSize = cmtest::kDescSize;
    }
    __SvcResource resource{};
    MMARG_ALLOC request{};
    request.pResource = &resource;
    request.NumAllocations = 2;
    request.pAllocations = entries;
    ASSERT_EQ(QV_OK, mmAlloc(service_, &request));
    EXPECT_NE(0u, resource.hKernel);
    EXPECT_EQ(service_, resource.hService);
    __SvcAllocation* second = (__SvcAllocation*)(uintptr_t)entries[1].hAllocation;
    EXPECT_EQ(&resource, second->pResource);
    uint32_t* p = Reserve(1, 1, 1);
    p[0] = 0;
    ASSERT_EQ(QV_OK, Reference(second, p, 0));
    Release(1);

    MMARG_FREE free{&resource, 0, nullptr};
    ASSERT_EQ(QV_OK, mmFree(service_, &free));
    EXPECT_EQ(0u, resource.hKernel);  // the caller's record is cleared
    EXPECT_EQ(nullptr, resource.hService);
    EXPECT_NE(&resource, second->pResource);
    EXPECT_EQ(baseAllocations_ + 2, qvemu::LiveAllocations());
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    EXPECT_EQ(0u, qvemu::Submissions().at(0).status);
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(CmFlush, UnreferencedResourceIsDestroyedByItsHandle)
{
    __SvcResource resource{};
    ASSERT_NE(nullptr, AllocInResource(&resource));
    qvemu::ClearRecords();
    MMARG_FREE free{&resource, 0, nullptr};
    ASSERT_EQ(QV_OK, mmFree(service_, &free));
    EXPECT_EQ(1u, cmtest::CountEscapes(SVC_ESC_DESTROY_ALLOCATIONS));
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
    EXPECT_EQ(0u, resource.hKernel);
}

TEST_F(CmFlush, FreeQueuedWhileAnotherEngineHeldTheReferenceIsDone)
{
    ASSERT_GE(service_->EngineCount, 2u);
    cmSetGPUSelection(service_, 2);
    __SvcAllocation* a = Alloc();
    uint32_t* p = Reserve(1, 1, 1);
    p[0] = 0;
    ASSERT_EQ(QV_OK, Reference(a, p, 0));
    Release(1);
    ASSERT_EQ(QV_OK, Free(a));
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    ASSERT_EQ(1u, qvemu::Submissions().size());
    EXPECT_EQ(1u, qvemu::Submissions()[0].engine);
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(CmFlush, OpenReservationCarriesItsPatchesIntoTheNextBuffer)
{
    __SvcAllocation* a = Alloc();
    Write({0x1u});
    uint32_t* p = Reserve(3, 1, 2);
    p[0] = 0x2u;
    p[1] = 0;
    p[2] = 0;
    ASSERT_EQ(QV_OK, Reference(a, &p[1], 1, 11, 12, 0x20));
    CMARG_ADDALLOCATION freed{};
    freed.SlotId = 13;
    freed.TypeWord = 14;
    freed.pPatchLocation = &p[2];
    ASSERT_EQ(QV_OK, cmFreeSlot(service_, &freed));
    // A flush inside the reservation (as a lock that must retry does it).
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(1u, subs.size());
    EXPECT_EQ(std::vector<uint32_t>{0x1u}, Body(subs[0]));
    EXPECT_TRUE(subs[0].patches.empty());
    ASSERT_EQ(1u, subs[0].allocations.size());

    // The new buffer is open and holds both entries at the same words after
    // its header.
    SVC_ENGINE_CONTEXT& e = Engine(0);
    EXPECT_EQ(1u, e.BufferOpened);
    ASSERT_EQ(2u, e.PatchListUsed);
    EXPECT_EQ(2u, e.AllocListUsed);
    EXPECT_EQ(1u, e.pAllocList[1].Flags);
    EXPECT_EQ(1u, e.pPatchList[0].AllocationIndex);
    EXPECT_EQ(11u, e.pPatchList[0].SlotId);
    EXPECT_EQ(0x20u, e.pPatchList[0].AllocationOffset);
    EXPECT_EQ(20u, e.pPatchList[0].PatchOffset);
    EXPECT_EQ(0u, e.pPatchList[1].AllocationIndex);
    EXPECT_EQ(13u, e.pPatchList[1].SlotId);
    EXPECT_EQ(24u, e.pPatchList[1].PatchOffset);
    EXPECT_EQ(MM_USE_WRITE, cmCheckAllocationState(service_, 0, a));
    // The writer writes its words again in the new buffer (the old place
    // took the end marker) and releases them.
    uint32_t* q = Reserve(3);
    ASSERT_EQ(Engine(0).pCmdBufStart + 4, q);
    const uint32_t words[3] = {0x2u, 0, 0};
    memcpy(q, words, sizeof words);
    Release(3);
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    subs = qvemu::Submissions();
    ASSERT_EQ(2u, subs.size());
    EXPECT_EQ(0u, subs[1].status);
    EXPECT_EQ((std::vector<uint32_t>{0x2u, 0, 0}), Body(subs[1]));
    EXPECT_EQ(2u, subs[1].patches.size());
}

TEST_F(CmFlush, FreeOfAnAllocationTheOpenReservationNamesWaitsForTheNextFlush)
{
    __SvcAllocation* a = Alloc();
    Write({0x1u});
    uint32_t* p = Reserve(2, 1, 1);
    p[0] = 0x2u;
    p[1] = 0;
    ASSERT_EQ(QV_OK, Reference(a, &p[1], 1));
    ASSERT_EQ(QV_OK, Free(a));
    // A flush inside the reservation: the saved patch still names the
    // allocation, so it survives this flush and goes with the next one.
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    EXPECT_EQ(0u, cmtest::CountEscapes(SVC_ESC_DESTROY_ALLOCATIONS));
    EXPECT_EQ(baseAllocations_ + 1, qvemu::LiveAllocations());
    EXPECT_EQ(MM_USE_WRITE, cmCheckAllocationState(service_, 0, a));
    uint32_t* q = Reserve(2);
    const uint32_t words[2] = {0x2u, 0};
    memcpy(q, words, sizeof words);
    Release(2);
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(2u, subs.size());
    EXPECT_EQ(0u, subs[1].status);  // the kernel still knew it when it was patched
    EXPECT_EQ(1u, subs[1].patches.size());
    EXPECT_EQ(1u, cmtest::CountEscapes(SVC_ESC_DESTROY_ALLOCATIONS));
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    EXPECT_EQ(1u, cmtest::CountEscapes(SVC_ESC_DESTROY_ALLOCATIONS));  // freed once
}

TEST_F(CmFlush, FreesStillInUseByALaterEngineWaitForTheNextFlush)
{
    // Frees are queued on engine 0; engine 1's buffer, submitted after
    // engine 0's, still names them when engine 0's deferred frees run. More
    // than one batch of them, and a resource, go back to the list once.
    FillTwoEngines();
    std::vector<__SvcAllocation*> all;
    for (int i = 0; i < 60; ++i)
        all.push_back(Alloc(256));
    __SvcResource resource{};
    all.push_back(AllocInResource(&resource));
    ASSERT_NE(nullptr, all.back());
    cmSetGPUSelection(service_, 2);
    service_->PrevSelectionMask = 2;
    uint32_t* p = Reserve(all.size(), all.size(), all.size());
    ASSERT_NE(nullptr, p);
    for (size_t i = 0; i < all.size(); ++i) {
        p[i] = 0;
        ASSERT_EQ(QV_OK, Reference(all[i], &p[i], 0));
    }
    Release(all.size());
    cmSetGPUSelection(service_, 1);
    service_->PrevSelectionMask = 1;
    all.pop_back();
    for (__SvcAllocation* a : all)
        Forget(a);
    MMARG_FREE list{nullptr, (uint32_t)all.size(), all.data()};
    ASSERT_EQ(QV_OK, mmFree(service_, &list));
    MMARG_FREE byResource{&resource, 0, nullptr};
    ASSERT_EQ(QV_OK, mmFree(service_, &byResource));
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(2u, subs.size());
    EXPECT_EQ(0u, subs[1].status);
    EXPECT_EQ(61u, subs[1].patches.size());
    EXPECT_EQ(baseAllocations_ + 61, qvemu::LiveAllocations());
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(CmFlush, ProfilingSendsFlushEvents)
{
    qvemu::Config config = qvemu::ConfigFromEnvironment();
    config.profilingActive = 1;
    Start(config);
    // The status is read after each flush; the first flush learns it.
    cmFlush(service_, 0);
    qvemu::ClearRecords();
    Write({0x1u});
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    size_t events = 0;
    for (const qvemu::Request& r : qvemu::Requests())
        events += (r.code & 0xFFu) == 0x33u ? 1 : 0;
    EXPECT_EQ(2u, events);
}

}  // namespace
