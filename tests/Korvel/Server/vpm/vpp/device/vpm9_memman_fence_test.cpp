// The video memory manager and the video fences, on a chip device over the
// stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/tiv2_cmdspace.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_fence.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_memman.h"
#include "chip_device_fixture.h"

namespace {

// The patches of a submission but the packet's hardware-context patch.
std::vector<qvemu::PatchListEntry> JobPatches(const qvemu::Submission& s)
{
    // The remaining patches keep their order, so tests can index them in the order they were
    // added.
    std::vector<qvemu::PatchListEntry> out;
    for (const qvemu::PatchListEntry& p : s.patches)
        if (p.typeWord != MM_DRIVERID_HW_CONTEXT) out.push_back(p);
    return out;
}

// Fixture with a video memory manager on a running device. It tracks the allocations it makes so
// that they are destroyed before the manager, and the manager before the device.
class VideoJobs : public devtest::ChipDeviceTest {
protected:
    void SetUp() override
    {
        devtest::ChipDeviceTest::SetUp();
        Up();
        // Clears out work queued during start-up, so that tests can count just their own
        // submissions.
        FlushAndTake();
        ASSERT_EQ(0u, mm_.Create(Server(), 1, 2, 3));
    }
    void TearDown() override
    {
        // DestroyAllocation needs both a working manager and the allocation structs, which
        // allocations_ keeps alive until the fixture itself goes.
        for (MM_ALLOCATION_KRV* a : made_) mm_.DestroyAllocation(a);
        mm_.Destroy();
        devtest::ChipDeviceTest::TearDown();
    }
    MM_ALLOCATION_KRV* Make(uint32_t size = 4096)
    {
        // The struct is held on the heap, so its address stays valid while the vectors grow.
        // allocations_ owns the memory, and made_ lists what the manager must destroy.
        MM_ALLOCATION_KRV* a = new MM_ALLOCATION_KRV{};
        allocations_.emplace_back(a);
        EXPECT_EQ(QV_OK, mm_.CreateAllocation(a, size, 2));
        made_.push_back(a);
        return a;
    }

    VPM9_MemMan_vsq mm_;
    std::vector<std::unique_ptr<MM_ALLOCATION_KRV>> allocations_;
    std::vector<MM_ALLOCATION_KRV*> made_;
};

TEST_F(VideoJobs, CreationAndAllocations)
{
    EXPECT_EQ(Server(), mm_.Server());
    EXPECT_EQ(2u, mm_.m_Values[1]);
    VPM9_MemMan_vsq other;
    // Without a server, Create fails with 1.
    EXPECT_EQ(1u, other.Create(nullptr, 0, 0, 0));

    MM_ALLOCATION_KRV* a = Make();
    ASSERT_NE(0u, a->hAllocation);
    const uint64_t handle = a->hAllocation;
    EXPECT_EQ(QV_OK, mm_.CreateAllocation(a, 8192, 2));  // live: kept
    EXPECT_EQ(handle, a->hAllocation);
    MM_ALLOCATION_KRV empty{};
    // Size 0 counts as success but creates nothing, so callers must look at the handle and not at
    // the result alone.
    EXPECT_EQ(QV_OK, mm_.CreateAllocation(&empty, 0, 2));
    EXPECT_EQ(0u, empty.hAllocation);
    EXPECT_EQ(1, mm_.CreateAllocation(nullptr, 64, 2));

    void* cpu = nullptr;
    EXPECT_EQ(0u, mm_.GetAllocationBuffer(a, &cpu, 0, 1));
    ASSERT_NE(nullptr, cpu);
    std::memset(cpu, 0x5A, 16);
    EXPECT_EQ(0u, mm_.ReleaseAllocationBuffer(a));
    // An allocation with no handle can be neither mapped nor released; both calls return 1.
    EXPECT_EQ(1u, mm_.GetAllocationBuffer(&empty, &cpu, 0, 0));
    EXPECT_EQ(1u, mm_.ReleaseAllocationBuffer(&empty));
}

TEST_F(VideoJobs, CommandPatchTableHoldsOneThousandTwentyFour)
{
    MM_ALLOCATION_KRV* a = Make();
    // Fills the table to its last entry, so the next add meets the limit.
    for (uint32_t i = 0; i < VPM9_CMDPATCH_ENTRIES; ++i)
        ASSERT_EQ(0u, mm_.AddCmdPatch(i, a, 75, 0, 0));
    EXPECT_EQ(1u, mm_.AddCmdPatch(0, a, 75, 0, 0));  // the 1,025th
    // One word for each patch offset used above, 0 to 1,023.
    std::vector<uint32_t> words(VPM9_CMDPATCH_ENTRIES, 0);
    mm_.FillCmdPatch(words.data(), 0);
    // Filling also empties the table, which is what makes room for the next patch.
    EXPECT_EQ(0u, mm_.CmdPatchCount());
    EXPECT_EQ(0u, mm_.AddCmdPatch(0, a, 75, 0, 0));  // starts again at entry 0
    MM_ALLOCATION_KRV dead{};
    // A zeroed allocation has no handle and is refused, both here and as the buffer of a buffer
    // patch, even when that patch's target is live.
    EXPECT_EQ(1u, mm_.AddCmdPatch(0, &dead, 75, 0, 0));
    EXPECT_EQ(1u, mm_.AddBufPatch(&dead, 0, a, 80, 0, 0, 0, nullptr, 0, 0, 0, 0));
}

TEST_F(VideoJobs, IndicesShareTheLastSlotOfAFullRow)
{
    std::vector<MM_ALLOCATION_KRV*> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(Make());
    // Each new allocation gets the next free index in the row of its id.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(i, mm_.GetIndex(nine[i], 76));
    // The ninth allocation is not refused: it gets index 7, which nine[7] already has. Past eight,
    // an index no longer identifies one allocation.
    EXPECT_EQ(7u, mm_.GetIndex(nine[8], 76));  // row 1 holds eight
    EXPECT_EQ(3u, mm_.GetIndex(nine[3], 76));  // the same allocation, the same index
    EXPECT_EQ(0u, mm_.GetIndex(nine[0], 77));  // row 2 holds one
    EXPECT_EQ(0u, mm_.GetIndex(nine[1], 77));
    // 62 and 93 share row 8.
    EXPECT_EQ(0u, mm_.GetIndex(nine[4], 62));
    // The index is 1 because id 62 has taken entry 0 of the row that both ids use.
    EXPECT_EQ(1u, mm_.GetIndex(nine[5], 93));
    EXPECT_EQ(0u, mm_.GetIndex(nine[6], 73));  // always 0
    // All bits set marks an id without a row. Callers must check for it before adding the index to
    // a slot base.
    EXPECT_EQ(~0u, mm_.GetIndex(nine[6], 70));  // no row
}

TEST_F(VideoJobs, DmaPatchesReachTheSubmissionAndRowlessIdsAreRefused)
{
    MM_ALLOCATION_KRV* a = Make();
    MM_ALLOCATION_KRV* b = Make();
    uint32_t* start = tiv2GetSpace(Server(), 8, 4, 4);
    ASSERT_NE(nullptr, start);
    start[0] = 0x6C040001u;
    start[1] = 0;
    start[2] = start[3] = 0;
    EXPECT_EQ(0u, mm_.AddDmaPatch(start, a, 76, 1, 64, 1, 0xAB));
    EXPECT_EQ(0u, mm_.AddDmaPatch(start, b, 76, 0, 0, 2, 0xAB));
    // Refusal is seen twice: in this result, and in the patch count of the submission below.
    EXPECT_EQ(1u, mm_.AddDmaPatch(start, b, 70, 0, 0, 3, 0));  // no row: not one slot low
    // Eight words were asked for but four are used; the end pointer tells the command space how
    // far the job got.
    tiv2ReleaseSpace(Server(), start, start + 4);
    std::vector<qvemu::Submission> subs = FlushAndTake();
    ASSERT_EQ(1u, subs.size());
    const std::vector<qvemu::PatchListEntry> patches = JobPatches(subs[0]);
    ASSERT_EQ(2u, patches.size());
    // A slot is the base of the id plus the allocation's index in its row: a came first and gets
    // 0, b gets 1.
    EXPECT_EQ(SlotBase[76] + 0, patches[0].slotId);
    EXPECT_EQ(64u, patches[0].allocationOffset);
    EXPECT_EQ(SlotBase[76] + 1, patches[1].slotId);
    EXPECT_EQ(76u, patches[1].typeWord);
    // Each allocation is looked up through its patch's index, since its place in the submission's
    // list is not assumed. Bit 0 of the flags is set for a and clear for b.
    EXPECT_EQ(1u, subs[0].allocations[patches[0].allocationIndex].flags & 1u);
    EXPECT_EQ(0u, subs[0].allocations[patches[1].allocationIndex].flags & 1u);
}

TEST_F(VideoJobs, BufferPatchesWriteOneMemoryWriteEach)
{
    MM_ALLOCATION_KRV* buffer = Make();
    MM_ALLOCATION_KRV* target = Make();
    mm_.AddBufPatch(buffer, 0x40, target, 80, 1, 0x10, 0x1111, nullptr, 0, 0, 0, 0x2222);
    // This entry is dropped without adding any words, so only the first patch moves the cursor
    // below.
    mm_.AddBufPatch(buffer, 0x80, nullptr, 0, 0, 0, 7, nullptr, 0, 0, 0, 8);  // no target
    uint32_t* start = tiv2GetSpace(Server(), 16, 8, 8);
    ASSERT_NE(nullptr, start);
    uint32_t* cursor = start;
    EXPECT_EQ(0u, mm_.FillBufPatch(&cursor, 1, 0));
    // One patch takes four words: header, destination address, and the low and high data words.
    ASSERT_EQ(start + 4, cursor);
    EXPECT_EQ(0x6C040401u, start[0]);
    EXPECT_EQ(buffer->GpuAddress + 0x40, start[1]);
    EXPECT_EQ(0x1111u, start[2]);
    EXPECT_EQ(0x2222u, start[3]);
    // Writing the patches out empties the list.
    EXPECT_EQ(0u, mm_.BufPatchCount());
    tiv2ReleaseSpace(Server(), start, cursor);
    std::vector<qvemu::Submission> subs = FlushAndTake();
    ASSERT_EQ(1u, subs.size());
    ASSERT_EQ(1u, subs[0].memoryWrites.size());
    // The value performed differs from the 0x1111 in the command words: the submission's patch
    // replaces the low word with the target's address plus 0x10.
    const qvemu::MemoryWrite& w = subs[0].memoryWrites[0];
    EXPECT_TRUE(w.performed);
    EXPECT_EQ(0x40u, w.offset);
    // The engine wrote the target's address into the buffer.
    EXPECT_EQ((uint64_t)qvemu::AllocationGpuAddress(
                  reinterpret_cast<__SvcAllocation*>(target->hAllocation)->hKernel) +
                  0x10,
              w.value & 0xFFFFFFFFu);
}

TEST_F(VideoJobs, InternalBuffersShareOneLayout)
{
    // The size is rounded up to the alignment, so 100 becomes 128, and renaming index 1 starts 128
    // bytes after index 0.
    EXPECT_EQ(0u, mm_.RegisterAllocation(9, 100, 32, 1));
    // The first buffer ends past 0, so this one moves up to the next multiple of its own
    // alignment, 512.
    EXPECT_EQ(0u, mm_.RegisterAllocation(12, 4096, 512, 1));
    EXPECT_EQ(0u, mm_.RegisterAllocation(30, 32, 32, 1));
    EXPECT_EQ(0u, mm_.GetAllocationOffset(9, 0));
    EXPECT_EQ(128u, mm_.GetAllocationSize(9));
    EXPECT_EQ(128u, mm_.GetAllocationOffset(9, 1));
    EXPECT_EQ(512u, mm_.GetAllocationOffset(12, 0));
    EXPECT_EQ(5120u, mm_.GetAllocationOffset(30, 0));
    // Bad arguments also yield 0, which is a valid offset for the first buffer. The result
    // therefore cannot be used to detect an error.
    EXPECT_EQ(0u, mm_.GetAllocationOffset(5, 5));   // renaming index out of range
    EXPECT_EQ(0u, mm_.GetAllocationOffset(31, 0));  // type out of range
    EXPECT_EQ(0u, mm_.GetAllocationSize(31));
    EXPECT_EQ(1u, mm_.RegisterAllocation(31, 1, 1, 1));
    EXPECT_EQ(1u, mm_.RegisterAllocation(3, 1, 0, 1));  // alignment 0
    MM_ALLOCATION_KRV placed{};
    // The base is 4096 + 200 = 4296. The next multiple of 512, the largest alignment registered,
    // is 4608, so the first buffer moves to offset 312 and its final address is aligned.
    placed.GpuAddress = 0x1000u + 200u;
    EXPECT_EQ(0u, mm_.ReCalcAllocationOffset(&placed));
    EXPECT_EQ(512u - 200u, mm_.GetAllocationOffset(9, 0));
    EXPECT_EQ(1u, mm_.ReCalcAllocationOffset(nullptr));
}

// A blit reuses one manager: after a reset it holds no patches, indices or
// internal buffers of the job before, and takes the new values.
TEST_F(VideoJobs, AResetManagerForgetsTheJobBefore)
{
    // Leaves something behind in each kind of state: a command patch, a buffer patch, an index and
    // an internal buffer.
    MM_ALLOCATION_KRV* a = Make();
    MM_ALLOCATION_KRV* b = Make();
    ASSERT_EQ(0u, mm_.AddCmdPatch(0, a, 75, 0, 0));
    ASSERT_EQ(0u, mm_.AddBufPatch(a, 0, b, 80, 0, 0, 0, nullptr, 0, 0, 0, 0));
    EXPECT_EQ(0u, mm_.GetIndex(a, 77));
    ASSERT_EQ(0u, mm_.RegisterAllocation(9, 100, 32, 1));
    ASSERT_EQ(128u, mm_.GetAllocationSize(9));

    ASSERT_EQ(0u, mm_.Reset(Server(), 4, 5, 6));
    EXPECT_EQ(5u, mm_.m_Values[1]);
    EXPECT_EQ(0u, mm_.CmdPatchCount());
    EXPECT_EQ(0u, mm_.BufPatchCount());
    EXPECT_EQ(0u, mm_.GetIndex(b, 77));  // row 2's one slot is free again
    EXPECT_EQ(0u, mm_.GetAllocationSize(9));
    // Laid out as in a new manager: the first buffer at offset 0.
    ASSERT_EQ(0u, mm_.RegisterAllocation(12, 4096, 512, 1));
    EXPECT_EQ(0u, mm_.GetAllocationOffset(12, 0));
    // Refused without a server, or on a manager with no tables.
    EXPECT_EQ(1u, mm_.Reset(nullptr, 0, 0, 0));
    VPM9_MemMan_vsq never{};
    EXPECT_EQ(1u, never.Reset(Server(), 0, 0, 0));
}

// ---- Fences ------------------------------------------------------------------

std::vector<uint32_t> Words(const std::function<void(uint32_t**)>& write)
{
    // Eight words is the room a writer has. The result is cut at the cursor, so its length shows
    // how far the writer advanced, and a word skipped on the way would still show the filler.
    std::vector<uint32_t> w(8, 0xEEEEEEEEu);
    uint32_t* cursor = w.data();
    write(&cursor);
    w.resize((size_t)(cursor - w.data()));
    return w;
}

TEST_F(VideoJobs, InternalFenceWords)
{
    TIV2Server_krv* s = Server();
    // The fence value sits above the low five bits: 5 << 5 is 0xA0. The low bits are 0x15 with
    // this switch on and 0x11 with it off, giving 0xB5 and 0xB1.
    s->TestVideoGoQ7VD0OR1 = 1;
    EXPECT_EQ((std::vector<uint32_t>{0x64040400u, 0xB5u}),
              Words([&](uint32_t** c) { vpmi9_SendInternalFence(s, c, 1, 5); }));
    s->TestVideoGoQ7VD0OR1 = 0;
    EXPECT_EQ((std::vector<uint32_t>{0x64040400u, 0xB1u}),
              Words([&](uint32_t** c) { vpmi9_SendInternalFence(s, c, 1, 5); }));
    // The GPU selection changes the header word: 8 gives 0x64045400 where 2 gives 0x64040400, with
    // the same data word.
    cmSetGPUSelection(Service(), 8u);
    EXPECT_EQ((std::vector<uint32_t>{0x64045400u, 0x13u}),
              Words([&](uint32_t** c) { vpmi9_SendInternalFence(s, c, 3, 0); }));
    cmSetGPUSelection(Service(), 2u);
    EXPECT_EQ((std::vector<uint32_t>{0x64040400u, 0x13u}),
              Words([&](uint32_t** c) { vpmi9_SendInternalFence(s, c, 3, 0); }));
    // The selection persists between calls, so it is set back to 1 before the remaining words are
    // checked.
    cmSetGPUSelection(Service(), 1u);
    EXPECT_EQ((std::vector<uint32_t>{0x64041000u, (7u << 5) | 20u}),
              Words([&](uint32_t** c) { vpmi9_SendInternalFence(s, c, 4, 7); }));
    EXPECT_EQ((std::vector<uint32_t>{0x64040000u, 3u << 5}),
              Words([&](uint32_t** c) { vpmi9_SendInternalFence(s, c, 7, 3); }));
    // The word is made of 0x72000000, 3 << 21, 0x2345 << 5 and the low bits 4. Bit 16 of 0x12345
    // would fall on bit 21, which 3 << 21 already sets.
    EXPECT_EQ((std::vector<uint32_t>{0x726468A4u}),
              Words([&](uint32_t** c) { vpmi9_WaitInternalFence(s, c, 3, 0x12345, 4, 0); }));
    // With the last argument 1 the base becomes 0x22000000; the other fields keep their places: 3
    // << 21, 1 << 5 and 1.
    EXPECT_EQ((std::vector<uint32_t>{0x22600021u}),
              Words([&](uint32_t** c) { vpmi9_WaitInternalFence(s, c, 3, 1, 1, 1); }));
    EXPECT_EQ((std::vector<uint32_t>{0x64040400u, (9u << 5) | 13u}),
              Words([&](uint32_t** c) { vpmi9_SendFence(c, 1, 9); }));
    EXPECT_EQ((std::vector<uint32_t>{0x70000000u | (5u << 21) | (9u << 5) | 2u}),
              Words([&](uint32_t** c) { vpmi9_WaitFence(c, 5, 9, 2); }));
}

TEST_F(VideoJobs, ExternalFencesPatchTheirSlotAndTheCpuWaitsForThem)
{
    MM_ALLOCATION_KRV* fence = Make();
    Server()->TestVideoGoQ7VD0OR1 = 1;
    uint32_t* start = tiv2GetSpace(Server(), 8, 2, 2);
    ASSERT_NE(nullptr, start);
    uint32_t* cursor = start;
    // The value is wider than 32 bits on purpose: it must arrive as low word 5 and high word 1.
    ASSERT_EQ(QV_OK, vpmi9_SendExternalFence(Server(), &mm_, &cursor, 2, 0x100000005ull, fence, 0));
    Server()->TestVideoGoQ7VD0OR1 = 0;
    ASSERT_EQ(start + 4, cursor);
    EXPECT_EQ(0x6C040401u, start[0]);
    EXPECT_EQ(fence->GpuAddress + 192u, start[1]);
    EXPECT_EQ(5u, start[2]);
    EXPECT_EQ(1u, start[3]);
    tiv2ReleaseSpace(Server(), start, cursor);
    std::vector<qvemu::Submission> subs = FlushAndTake();
    ASSERT_EQ(1u, subs.size());
    const std::vector<qvemu::PatchListEntry> patches = JobPatches(subs[0]);
    ASSERT_EQ(1u, patches.size());
    // The patch has to carry the same offset of 192 as the address word, because patching replaces
    // that word.
    EXPECT_EQ(192u, patches[0].allocationOffset);
    EXPECT_EQ(SlotBase[77], patches[0].slotId);

    // The engine wrote the value; the CPU wait returns at once.
    Server()->TestVideoGoQ7VD0OR1 = 1;
    // No cursor is passed, so the wait happens on the CPU. It must follow the flush above, since
    // the fence memory gets its value only when the submission runs.
    EXPECT_EQ(QV_OK, vpmi9_WaitExternalFence(Server(), &mm_, nullptr, 2, 0x100000005ull, fence));
    Server()->TestVideoGoQ7VD0OR1 = 0;
    MM_ALLOCATION_KRV dead{};
    EXPECT_EQ((QVRESULT)0x80000008u,
              vpmi9_WaitExternalFence(Server(), &mm_, nullptr, 2, 1, &dead));
}

TEST_F(VideoJobs, FenceValuesOfTheKernelDriver)
{
    qvemu::SetFenceValue(0, 3, 77);
    uint32_t value = 0;
    EXPECT_EQ(QV_OK, GetFenceValue(Server(), 3, &value));
    EXPECT_EQ(77u, value);
    // Makes the next matching call to the kernel driver fail. The caller sees 0x80000003, not the
    // injected 0x80000008, and its output variable keeps the 5.
    qvemu::FailPrivateEscape(VPM9_FENCE_ESC_GET, qvemu::kAnyWord, 1, 0x80000008u);
    value = 5;
    EXPECT_EQ((QVRESULT)0x80000003u, GetFenceValue(Server(), 3, &value));
    EXPECT_EQ(5u, value);

    // The reset: zero in the kernel, the engine's fence sent, the selection kept.
    cmSetGPUSelection(Service(), 8u);
    EXPECT_EQ(QV_OK, ClearFenceValue(Server(), 3, &value));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(0u, qvemu::FenceValue(0, 3));
    EXPECT_EQ(8u, cmGetGPUSelection(Service()));
    const std::vector<qvemu::Submission> subs = qvemu::Submissions();
    // Guards the access to the last submission, which is undefined on an empty list.
    ASSERT_FALSE(subs.empty());
    EXPECT_EQ(1u, subs.back().engine);  // the first codec engine
    qvemu::FailPrivateEscape(VPM9_FENCE_ESC_CLEAR, qvemu::kAnyWord, 1, 0x80000008u);
    EXPECT_EQ((QVRESULT)0x80000003u, ClearFenceValue(Server(), 3, &value));
    // The selection must also survive the path where the kernel call fails.
    EXPECT_EQ(8u, cmGetGPUSelection(Service()));
    cmSetGPUSelection(Service(), 1u);
}

TEST_F(VideoJobs, TheThreeDFlushSubmitsAndRestoresTheSelection)
{
    cmSetGPUSelection(Service(), 4u);
    const size_t before = qvemu::Submissions().size();
    EXPECT_EQ(QV_OK, vpmi9_ForceFlush3D(Server(), nullptr));
    EXPECT_EQ(4u, cmGetGPUSelection(Service()));
    const std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(before + 1, subs.size());  // the fresh buffer's packet goes out alone
    // The flush goes to engine 0 even though the caller had selected 4.
    EXPECT_EQ(0u, subs.back().engine);
    cmSetGPUSelection(Service(), 1u);
}

TEST_F(VideoJobs, AccessFinishedPointsWriteThroughTheCallback)
{
    uint32_t words[4] = {};
    uint32_t* cursor = words;
    // The context holds the address of the cursor, so the callback can advance the caller's own
    // position in the command words.
    VPM9_FENCE_CALLBACK_CTX ctx{Server(), &cursor, 3};
    EXPECT_EQ(QV_OK, vpmi_InsertFenceCallback(0, 0x42, 0x0000000900000007ull, &ctx));
    EXPECT_EQ(0x6C045401u, words[0]);
    EXPECT_EQ(0x42u, words[1]);
    // The 64-bit value is split with its low word first: 7, then 9. The words before it are the
    // header and the address 0x42.
    EXPECT_EQ(7u, words[2]);
    EXPECT_EQ(9u, words[3]);
    EXPECT_EQ(words + 4, cursor);
    // A plain allocation has nothing to synchronise.
    MM_ALLOCATION_KRV* a = Make();
    EXPECT_EQ(0u, vpmi_AllocationNeedSync(a));
    // A null allocation is reported as 1 and is not treated as having nothing to wait for.
    EXPECT_EQ(1u, vpmi_CheckKMDSyncObject(Server(), nullptr, nullptr, 0));
}

}  // namespace
