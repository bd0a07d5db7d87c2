// The auto-test channel under failing creations and mappings (nothing left,
// nothing freed twice), its copies between user memory and allocations
// (direct, staged with external or internal fences, allocation to
// allocation on a later flush) and the CTE compare.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cm_api.h"
#include "vat_fixture.h"

namespace {

using namespace vattest;

// Makes chosen driver requests fail under the auto-test device, and runs its copies on allocations
// whose bytes the tests can see. VatFaults arms a fault by escape code, makes the call, clears the
// fault and then compares the device's pointers and the live allocation counts with those taken
// earlier. VatCopies judges a copy by memory contents and by the submissions and requests the
// emulator recorded. Faults and records belong to the emulator and not to the device, so a fault
// must be cleared before the next call that should succeed, and records before a call whose
// traffic is examined.
constexpr uint32_t kCreateAllocation = 6;
constexpr uint32_t kLock = 8;

class VatFaults : public AutoTest {};

TEST_F(VatFaults, AFailedCreationInSetUpLeavesNothing)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    const size_t base = qvemu::LiveAllocations();
    // A set-up makes two allocations, as the base + 2 at the end shows. With nth = 1 nothing
    // exists yet when the failure comes; with nth = 2 the first destination has been made and must
    // be undone.
    for (int nth = 1; nth <= 2; ++nth) {
        SCOPED_TRACE(nth);
        qvemu::FailEscapeStatus(kCreateAllocation, nth, 0x80000002u);
        EXPECT_EQ(1, SetUpRun(kARGB, 64, 16, 0, 128));
        qvemu::ClearFaults();
        EXPECT_EQ(nullptr, device_->m_SubStream.pDst[0]);
        EXPECT_EQ(nullptr, device_->m_SubStream.pDst[1]);
        EXPECT_EQ(base, qvemu::LiveAllocations());
        EXPECT_EQ(lowBase_, vatLowLive());
    }
    // The same device is used again, so the failures must not have left state that blocks a later
    // set-up.
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 64, 16, 0, 128));
    EXPECT_EQ(base + 2, qvemu::LiveAllocations());
}

TEST_F(VatFaults, AFailedStreamCreationLeavesTheStreamEmptyAndTearDownFreesOnce)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    const size_t base = qvemu::LiveAllocations();
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 64, 16));
    // A reference, not a copy, so each check below sees the state the latest call left.
    const VPM9_VPP_SUBSTREAM_MAN_KRV& m = device_->m_SubStream;
    qvemu::FailEscapeStatus(kCreateAllocation, 1, 0x80000002u);
    EXPECT_EQ(1, MakeStream(0, kYUY2, 32, 8));
    qvemu::ClearFaults();
    EXPECT_EQ(nullptr, m.pStreamRes[0]);
    EXPECT_EQ(0u, m.StreamState[0] & 3u);
    // A stream with its surface and a second one, re-made with another size
    // while the creation fails: the old surfaces are gone, nothing points at them.
    ASSERT_EQ(QV_OK, MakeStream(1, kYUY2, 32, 8, 4));
    ASSERT_NE(nullptr, m.pStreamRes2[1]);
    qvemu::FailEscapeStatus(kCreateAllocation, 1, 0x80000002u);
    EXPECT_EQ(1, MakeStream(1, kYUY2, 48, 8));
    qvemu::ClearFaults();
    EXPECT_EQ(nullptr, m.pStreamRes[1]);
    EXPECT_EQ(nullptr, m.pStreamRes2[1]);
    EXPECT_EQ(0u, m.StreamState[1] & 3u);
    // The second surface fails: the first is not kept half-made.
    qvemu::FailEscapeStatus(kCreateAllocation, 2, 0x80000002u);
    EXPECT_EQ(1, MakeStream(2, kYUY2, 32, 8, 4));
    qvemu::ClearFaults();
    EXPECT_EQ(nullptr, m.pStreamRes[2]);
    // Only the two allocations of the set-up remain: stream 0 was never made, stream 1 lost both
    // surfaces, and the first surface of stream 2 was undone.
    EXPECT_EQ(base + 2, qvemu::LiveAllocations());
    ASSERT_EQ(QV_OK, TearDownRun());
    EXPECT_EQ(base, qvemu::LiveAllocations());
    EXPECT_EQ(lowBase_, vatLowLive());
}

TEST_F(VatFaults, AReadBackWhoseMappingFailsGivesOne)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 64, 16));
    qvemu::FailEscapeStatus(kLock, 0, 0x80000008u);
    EXPECT_EQ(1, ReadBack());
    qvemu::ClearFaults();
    // The word still holds the mark, so a failed read-back gives no address and the caller has to
    // go by the status.
    EXPECT_EQ(kMark, reply_[2]);
    EXPECT_EQ(QV_OK, ReadBack());
    EXPECT_NE(nullptr, At64(2));
    ASSERT_EQ(QV_OK, ReleaseReadBack());
    ASSERT_EQ(QV_OK, TearDownRun());
}

class VatCopies : public AutoTest {
protected:
    // How many patches of the submissions name the allocation.
    size_t PatchesOn(const std::vector<qvemu::Submission>& subs, const MM_ALLOCATION_KRV* a)
    {
        size_t n = 0;
        // A patch carries an index into its own submission's allocation list, not a handle, so it
        // is resolved there first. An index beyond the list counts as no match, and an allocation
        // patched twice counts twice.
        const uint32_t h = Handle(a);
        for (const qvemu::Submission& s : subs)
            for (const qvemu::PatchListEntry& p : s.patches)
                if (p.allocationIndex < s.allocations.size() && s.allocations[p.allocationIndex].handle == h) ++n;
        return n;
    }
    // The record is stored before the creation is tried, so TearDown reaches it whatever the
    // result. Each record is on the heap and keeps its address when allocs_ grows.
    MM_ALLOCATION_KRV* Alloc(uint32_t size)
    {
        allocs_.push_back(new MM_ALLOCATION_KRV());
        EXPECT_EQ(QV_OK, device_->m_MemMan.CreateAllocation(allocs_.back(), size, 2));
        return allocs_.back();
    }
    // Goes to the emulator's memory directly, so the checks do not rely on the copy routine they
    // are testing.
    uint8_t* Mem(const MM_ALLOCATION_KRV* a) { return static_cast<uint8_t*>(qvemu::AllocationMemory(Handle(a))); }
    void TearDown() override
    {
        // The allocations go back through the device's memory manager, so this must precede the
        // base class's TearDown.
        for (MM_ALLOCATION_KRV* a : allocs_) {
            if (device_) device_->m_MemMan.DestroyAllocation(a);
            delete a;
        }
        allocs_.clear();
        AutoTest::TearDown();
    }
    std::vector<MM_ALLOCATION_KRV*> allocs_;
};

TEST_F(VatCopies, UserMemoryReachesTheAllocationDirectlyOrStaged)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    const size_t base = qvemu::LiveAllocations();
    MM_ALLOCATION_KRV* a = Alloc(4096);
    uint8_t src[5] = {1, 2, 3, 4, 5};
    // Refers to the server's live option, so every row changes the mode of the existing device.
    uint32_t& sig = Server()->RegOptions.VOGDW_VIDEO_SIG_MODE;
    // 0x8080 adds bit 7 to 0x8000, and 0x80A0 adds bit 5 to that. Only the middle row expects a
    // patch on WorkAlloc.
    const struct {
        uint32_t mode;
        size_t workPatches;  // the external fence's write into WorkAlloc
    } rows[] = {{0x8000u, 0}, {0x8080u, 1}, {0x80A0u, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        sig = r.mode;
        // A background value that is not in src, so a write past the fifth byte would show.
        std::memset(Mem(a), 0xCC, 4096);
        qvemu::ClearRecords();
        ASSERT_EQ(QV_OK, device_->Videomemcpy(a, src, 5));
        EXPECT_EQ(0, std::memcmp(Mem(a), src, 5));
        EXPECT_EQ(0xCC, Mem(a)[5]) << "exactly five bytes";
        // Counted before the copy back, so only the upload's submissions are in the records.
        EXPECT_EQ(r.workPatches, PatchesOn(qvemu::Submissions(), &device_->WorkAlloc));
        EXPECT_EQ(base + 1, qvemu::LiveAllocations()) << "the staging copy is freed";
        uint8_t back[6] = {9, 9, 9, 9, 9, 9};
        ASSERT_EQ(QV_OK, device_->Videomemcpy(back, a, 5));
        EXPECT_EQ(0, std::memcmp(back, src, 5));
        EXPECT_EQ(9, back[5]);
    }
    EXPECT_EQ(QV_OK, device_->Videomemcpy(a, src, 0)) << "nothing to copy";
    // Taken from the Size in the record and not from the 4096 asked for, so the request is one
    // byte too long whatever size the creation stored.
    std::vector<uint8_t> big((size_t)a->Size + 1, 7);
    EXPECT_EQ((QVRESULT)0x80000003u, device_->Videomemcpy(a, big.data(), (unsigned)big.size())) << "past the allocation";
    // The last row left 1 here, while the refused buffer is full of 7s, so even a partial copy
    // would show.
    EXPECT_EQ(1, Mem(a)[0]) << "nothing written";
}

TEST_F(VatCopies, AllocationToAllocationLeavesWithTheNextFlush)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    MM_ALLOCATION_KRV* a = Alloc(256);
    MM_ALLOCATION_KRV* b = Alloc(256);
    // Byte 1 becomes 0x5B and byte 200 becomes 0x92. Both differ from the zeros in b, so the
    // checks on those bytes can tell copied from untouched.
    for (int k = 0; k < 256; ++k) Mem(a)[k] = (uint8_t)(k ^ 0x5A);
    std::memset(Mem(b), 0, 256);
    qvemu::ClearRecords();
    const uint32_t before = device_->VppFenceValue;
    ASSERT_EQ(QV_OK, device_->Videomemcpy(b, a, 200));
    EXPECT_TRUE(qvemu::Submissions().empty()) << "queued only";
    EXPECT_EQ(0, Mem(b)[1]);
    // The fence value moves on when the copy is queued, before anything has been submitted.
    EXPECT_NE(before, device_->VppFenceValue);
    cmFlush(Server()->hCmdManager, 0);
    EXPECT_FALSE(qvemu::Submissions().empty());
    for (int k = 0; k < 200; ++k) ASSERT_EQ((uint8_t)(k ^ 0x5A), Mem(b)[k]) << k;
    EXPECT_EQ(0, Mem(b)[200]);
}

TEST_F(VatCopies, TheCteCompareNeedsBothSwitchesAndFreesItsStagingCopy)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    MM_ALLOCATION_KRV* a = Alloc(512);
    // Taken after a exists, so the final count is base itself and not base + 1.
    const size_t base = qvemu::LiveAllocations();
    auto compares = [] {
        size_t n = 0;
        for (const qvemu::Request& r : qvemu::Requests())
            if (r.escapeCode == 20 && r.privateWords[0] == 22 && r.privateWords[1] == 2) ++n;
        return n;
    };
    uint32_t& sig = Server()->RegOptions.VOGDW_VIDEO_SIG_MODE;
    // Bit 0 is set here, so the kernel driver's switch alone holds the compare back. The next case
    // turns the two round.
    sig = 0x8001u;
    Server()->CteDumpEnabled = 0;
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, device_->VideoCTECompare(a, 512));
    EXPECT_EQ(0u, compares()) << "CTE dumps off in the kernel driver";
    // The switch is tested before any staging work, so a refused compare still returns QV_OK and
    // submits nothing.
    EXPECT_TRUE(qvemu::Submissions().empty());
    Server()->CteDumpEnabled = 1;
    sig = 0x8000u;
    EXPECT_EQ(QV_OK, device_->VideoCTECompare(a, 512));
    EXPECT_EQ(0u, compares()) << "bit 0 off";
    sig = 0x8001u;
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, device_->VideoCTECompare(a, 512));
    EXPECT_FALSE(qvemu::Submissions().empty()) << "the staging copy ran";
    EXPECT_EQ(base, qvemu::LiveAllocations()) << "the staging copy is freed";
}

}  // namespace
