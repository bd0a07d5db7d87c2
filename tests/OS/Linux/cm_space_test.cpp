// Command space, allocation and patch lists, checked on the buffers the
// emulated kernel driver receives.
#include "support/cm_fixture.h"

#include "Korvel/Server/mm_slotbase.h"

namespace {

using cmtest::Body;
using cmtest::kHeaderTag;

class CmSpace : public cmtest::CmTest {};

TEST_F(CmSpace, SubmitsHeaderCommandsAndMarkerExactly)
{
    Write({0x11111111u, 0x22222222u});
    Write({0x33333333u});
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(1u, subs.size());
    const qvemu::Submission& s = subs[0];
    EXPECT_EQ(0u, s.engine);
    // The four header words are 0, 0, the tag and the length shifted left by 5. The length counts
    // 4 header words plus 3 command words, which is 7; the end marker is not included. The two
    // writes follow each other without a gap.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, kHeaderTag, 7u << 5, 0x11111111u, 0x22222222u,
                                     0x33333333u}),
              s.dwords);
    EXPECT_TRUE(s.endMarker);
    EXPECT_EQ(0u, s.status);
    EXPECT_EQ(1u, s.allocations.size());  // the reserved entry 0 only
    EXPECT_TRUE(s.patches.empty());
    // The engine is empty again: a second flush sends nothing.
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, cmFlush(service_, 0));
    EXPECT_TRUE(qvemu::Submissions().empty());
    EXPECT_EQ(0u, cmtest::CountEscapes(SVC_ESC_RENDER));
}

TEST_F(CmSpace, HeaderOnlyBufferIsSubmittedWithLengthFour)
{
    // Reserving space opens the buffer and writes its header even if no word is then released.
    // That is enough for a flush to send it, whereas an engine that was never opened sends
    // nothing.
    ASSERT_NE(nullptr, Reserve(8));
    ASSERT_EQ(QV_OK, Release(0));
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(1u, subs.size());
    EXPECT_EQ((std::vector<uint32_t>{0, 0, kHeaderTag, 4u << 5}), subs[0].dwords);
    EXPECT_TRUE(subs[0].endMarker);
}

TEST_F(CmSpace, ReadThenWriteReferenceGivesOneAllocationEntryAndTwoPatches)
{
    __SvcAllocation* a = Alloc();
    // More is reserved than used: only the two words passed to Release stay in the buffer, and the
    // next packet starts right after them.
    uint32_t* p = Reserve(6, 2, 2);
    ASSERT_NE(nullptr, p);
    p[0] = 0xAAAA0000u;
    p[1] = 0;
    ASSERT_EQ(QV_OK, Reference(a, &p[1], 0, 5, 9, 0x40));
    EXPECT_EQ(MM_USE_READ, cmCheckAllocationState(service_, 0, a));
    ASSERT_EQ(QV_OK, Release(2));
    // The split is recorded at the cursor, 4 header words plus 2 command words, so byte 6 * 4 =
    // 24. Only patches added after this call carry it.
    cmAddSplitPoint(service_, 0);
    p = Reserve(4, 1, 1);
    p[0] = 0xBBBB0000u;
    p[1] = 0;
    // The allocation is already listed, so this reference upgrades its entry from read to write
    // instead of adding a second one.
    ASSERT_EQ(QV_OK, Reference(a, &p[1], 1, 6, 10, CM_ALLOCATION_NO_OFFSET));
    EXPECT_EQ(MM_USE_WRITE, cmCheckAllocationState(service_, 0, a));
    ASSERT_EQ(QV_OK, Release(2));
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    // Once the buffer is submitted and reset, the allocation counts as unused again.
    EXPECT_EQ(MM_USE_NONE, cmCheckAllocationState(service_, 0, a));

    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(1u, subs.size());
    const qvemu::Submission& s = subs[0];
    EXPECT_EQ(0u, s.status);
    EXPECT_EQ((std::vector<uint32_t>{0xAAAA0000u, 0, 0xBBBB0000u, 0}), Body(s));
    ASSERT_EQ(2u, s.allocations.size());
    EXPECT_EQ(mmGetKMHandle(a), s.allocations[1].handle);
    EXPECT_EQ(1u, s.allocations[1].flags);
    ASSERT_EQ(2u, s.patches.size());
    // {allocation index, slot, type, offset, byte position, split point}
    EXPECT_EQ(1u, s.patches[0].allocationIndex);
    EXPECT_EQ(5u, s.patches[0].slotId);
    EXPECT_EQ(9u, s.patches[0].typeWord);
    EXPECT_EQ(0x40u, s.patches[0].allocationOffset);
    // The patched word p[1] is word 4 + 1 = 5 of the buffer, hence byte 20.
    EXPECT_EQ(20u, s.patches[0].patchOffset);
    EXPECT_EQ(0u, s.patches[0].splitPoint);
    EXPECT_EQ(1u, s.patches[1].allocationIndex);
    EXPECT_EQ(6u, s.patches[1].slotId);
    EXPECT_EQ(10u, s.patches[1].typeWord);
    // CM_ALLOCATION_NO_OFFSET reaches the kernel driver as all ones.
    EXPECT_EQ(0xFFFFFFFFu, s.patches[1].allocationOffset);
    // Two words of the first packet come before this one: 4 + 2 + 1 = 7, hence byte 28.
    EXPECT_EQ(28u, s.patches[1].patchOffset);
    EXPECT_EQ(24u, s.patches[1].splitPoint);  // the split after the first packet
}

TEST_F(CmSpace, ReferencesWithTheCacheOffFindListedAllocations)
{
    service_->AllocCacheSlot = 4;
    __SvcAllocation* a = Alloc();
    __SvcAllocation* b = Alloc();
    uint32_t* p = Reserve(3, 2, 3);
    ASSERT_EQ(QV_OK, Reference(a, &p[0], 0));
    ASSERT_EQ(QV_OK, Reference(b, &p[1], 0));
    // The third reference has to find the entry of a by its place in the list. The list then holds
    // three entries: the reserved one, a and b.
    ASSERT_EQ(QV_OK, Reference(a, &p[2], 1));
    ASSERT_EQ(QV_OK, Release(3));
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(1u, subs.size());
    ASSERT_EQ(3u, subs[0].allocations.size());
    // The later write raised the flag of a, while b was only read and keeps 0.
    EXPECT_EQ(1u, subs[0].allocations[1].flags);
    EXPECT_EQ(0u, subs[0].allocations[2].flags);
    ASSERT_EQ(3u, subs[0].patches.size());
    EXPECT_EQ(1u, subs[0].patches[2].allocationIndex);
}

TEST_F(CmSpace, SelectionChangeSubmitsThePreviousEngine)
{
    ASSERT_GE(service_->EngineCount, 2u);
    Write({0x1u});
    // The selection is a bit mask, so 2 means engine 1. PrevSelectionMask is left alone here, so
    // the change is noticed and engine 0's buffer has gone out by the time the next packet is
    // written. FillTwoEngines in the flush tests sets that field to prevent this.
    cmSetGPUSelection(service_, 2);
    EXPECT_EQ(2u, cmGetGPUSelection(service_));
    Write({0x2u});
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(1u, subs.size());
    EXPECT_EQ(0u, subs[0].engine);
    EXPECT_EQ(std::vector<uint32_t>{0x1u}, Body(subs[0]));
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    subs = qvemu::Submissions();
    ASSERT_EQ(2u, subs.size());
    EXPECT_EQ(1u, subs[1].engine);
    EXPECT_EQ(std::vector<uint32_t>{0x2u}, Body(subs[1]));
}

TEST_F(CmSpace, LackOfRoomSubmitsFirst)
{
    // Each request fits an empty buffer but not the one that holds a packet
    // with one reference.
    enum Kind { Words, Allocations, Patches };
    __SvcAllocation* a = Alloc();
    SVC_ENGINE_CONTEXT& e = Engine(0);
    for (Kind kind : {Words, Allocations, Patches}) {
        qvemu::ClearRecords();
        uint32_t* p = Reserve(1, 1, 1);
        ASSERT_NE(nullptr, p);
        p[0] = 0;
        ASSERT_EQ(QV_OK, Reference(a, p, 0));
        ASSERT_EQ(QV_OK, Release(1));
        // The free counts are read after the packet is released, so the request exceeds what is
        // left by exactly one. Only the resource under test is short; the other two requests stay
        // at their minimum.
        uint64_t words = kind == Words ? e.CmdBufFree + 1ull : 1;
        uint32_t allocations = kind == Allocations ? e.AllocListFree + 1 : 0;
        uint32_t patches = kind == Patches ? e.PatchListFree + 1 : 0;
        EXPECT_NE(nullptr, Reserve(words, allocations, patches)) << kind;
        // No flush was called up to here, so this submission comes from Reserve making room.
        ASSERT_EQ(1u, qvemu::Submissions().size()) << kind;
        EXPECT_EQ(1u, qvemu::Submissions()[0].patches.size()) << kind;
        EXPECT_EQ(0u, qvemu::Submissions()[0].status) << kind;
        // Closing the reservation and flushing leaves the engine empty for the next kind;
        // ClearRecords at the top of the loop then drops these submissions.
        Release(0);
        cmFlush(service_, 0);
    }
}

TEST_F(CmSpace, RequestLargerThanAnEmptyBufferGetsNoWritePointer)
{
    SVC_ENGINE_CONTEXT& e = Engine(0);
    // The whole buffer can't be handed out, because some words are held back. The same goes for
    // the allocation list below, where entry 0 is taken.
    EXPECT_EQ(nullptr, Reserve(e.CmdBufSize));
    EXPECT_EQ(nullptr, Reserve(1, e.AllocListEntries));
    // An empty mask selects no engine, so there is no buffer to reserve from.
    cmSetGPUSelection(service_, 0);
    EXPECT_EQ(nullptr, Reserve(1));
    cmSetGPUSelection(service_, 1u << 31);  // no such engine
    EXPECT_EQ(nullptr, Reserve(1));
    // With a valid mask again, a small request succeeds, which shows that the refused ones left
    // the engine usable.
    cmSetGPUSelection(service_, 1);
    EXPECT_NE(nullptr, Reserve(1));
    Release(0);
}

TEST_F(CmSpace, ReleaseBeyondTheReservationIsRefused)
{
    uint32_t* p = Reserve(2);
    ASSERT_NE(nullptr, p);
    uint32_t before = Engine(0).CmdBufFree;
    // A refused release leaves both the free count and the reservation as they were, so the
    // correct release of 2 words still works afterwards.
    EXPECT_EQ(QV_E_INVALIDARG, Release(3));
    EXPECT_EQ(before, Engine(0).CmdBufFree);
    EXPECT_EQ(QV_OK, Release(2));
}

TEST_F(CmSpace, MalformedReferencesAreRefusedWithoutRecording)
{
    __SvcAllocation* a = Alloc();
    uint32_t* p = Reserve(2, 1, 1);
    // A patch position is stored as a byte offset into the command buffer. The address of this
    // local variable lies outside the buffer and has no such offset.
    uint32_t outside = 0;
    EXPECT_EQ(QV_E_INVALIDARG, Reference(nullptr, &p[0], 0));
    EXPECT_EQ(QV_E_INVALIDARG, Reference(a, &outside, 0));
    EXPECT_EQ(QV_E_INVALIDARG, Reference(a, nullptr, 0));
    EXPECT_EQ(QV_E_INVALIDARG, cmAddAllocation(service_, nullptr));
    CMARG_ADDALLOCATION slot{};
    slot.pPatchLocation = &outside;
    EXPECT_EQ(QV_E_INVALIDARG, cmFreeSlot(service_, &slot));
    // These are the values of an empty buffer: no patches, and only the reserved allocation entry.
    EXPECT_EQ(0u, Engine(0).PatchListUsed);
    EXPECT_EQ(1u, Engine(0).AllocListUsed);
    EXPECT_EQ(MM_USE_NONE, cmCheckAllocationState(service_, 0, a));
    EXPECT_EQ(0u, cmCheckAllocationState(service_, 0, nullptr));
    Release(0);
}

TEST_F(CmSpace, PatchSlotTableIsBoundsChecked)
{
    SVC_PATCHSLOT_TABLE* table = Engine(0).pPatchSlotTable;
    ASSERT_NE(nullptr, table);
    ASSERT_EQ(SlotBase[MM_DRIVERID_LAST], table->SlotCount);
    cmAllocationTracking(service_, 0, 1);
    // Asking also clears the flag: the first call returns 1 and the second 0, so a caller gets
    // only one chance to act on it.
    EXPECT_EQ(1u, cmNeedUpdateFullAddress(service_, 0, 0));
    EXPECT_EQ(0u, cmNeedUpdateFullAddress(service_, 0, 0));
    __SvcAllocation* a = Alloc();
    uint32_t last = SlotBase[MM_DRIVERID_LAST];  // the class that has no room
    uint32_t* p = Reserve(3, 1, 3);
    ASSERT_EQ(QV_OK, Reference(a, &p[0], 0, SlotBase[MM_DRIVERID_HW_CONTEXT], 68, 0x10));
    // The slot equals SlotCount, one past the last valid index. It must not be written to the
    // table, yet the reference still counts as a success.
    ASSERT_EQ(QV_OK, Reference(a, &p[1], 0, last, MM_DRIVERID_LAST, 0));
    CMARG_ADDALLOCATION freed{};
    // With or without its top byte, this slot number is outside the table.
    freed.SlotId = last | 0xFF000000u;
    freed.TypeWord = MM_DRIVERID_LAST;
    freed.pPatchLocation = &p[2];
    ASSERT_EQ(QV_OK, cmFreeSlot(service_, &freed));
    Release(3);
    TIV2_AllocationState* slots = cmGetAllocationState(service_, 0);
    ASSERT_EQ(table->pSlots, slots);
    EXPECT_EQ(a, slots[SlotBase[MM_DRIVERID_HW_CONTEXT]].pAllocation);
    EXPECT_EQ(0x10u, slots[SlotBase[MM_DRIVERID_HW_CONTEXT]].Offset);
    // Both class-95 references went into the patch list all the same.
    EXPECT_EQ(3u, Engine(0).PatchListUsed);
    // A freed slot names no allocation, so its patch entry points at the reserved entry 0.
    EXPECT_EQ(0u, Engine(0).pPatchList[2].AllocationIndex);
    // A freed allocation leaves every table.
    cmClearAllocation(service_, 0, a);
    // Without this removal the slot would keep pointing at the record of a freed allocation.
    EXPECT_EQ(nullptr, slots[SlotBase[MM_DRIVERID_HW_CONTEXT]].pAllocation);
    cmAllocationTracking(service_, 0, 0);
}

TEST_F(CmSpace, OversizedKernelBufferIsUsedUpToTheLengthField)
{
    // The stand-in's buffers fit the field; the cap is checked on an engine
    // record that claims more.
    __ServiceRec* service = static_cast<__ServiceRec*>(calloc(1, sizeof(__ServiceRec)));
    ASSERT_NE(nullptr, service);
    // Only the counts are filled in. The buffer and table pointers stay null from calloc, so
    // cmReset has to cope with that here.
    service->EngineCount = 1;
    service->Engines[0].CmdBufSize = 300000;
    service->Engines[0].AllocListEntries = 8;
    service->Engines[0].PatchListEntries = 8;
    ASSERT_EQ(QV_OK, cmReset(service, 0));
    // 300000 words are more than the length field can express, so the free count starts from
    // 0x3FFFF = 262143 instead. The 1000 words tried next are below that limit and are used in
    // full.
    EXPECT_EQ(0x3FFFFu - CM_RESERVED_WORDS, service->Engines[0].CmdBufFree);
    service->Engines[0].CmdBufSize = 1000;
    ASSERT_EQ(QV_OK, cmReset(service, 0));
    EXPECT_EQ(1000u - CM_RESERVED_WORDS, service->Engines[0].CmdBufFree);
    free(service);
}

TEST_F(CmSpace, TemporarySpaceMapsPatchPositionsToTheCursor)
{
    __SvcAllocation* a = Alloc();
    Write({0x1u, 0x2u});  // cursor at word 6
    uint32_t* temp = nullptr;
    CMARG_GETSPACE get{};
    get.NumWords = 4;
    get.ppWritePointer = &temp;
    ASSERT_EQ(QV_OK, cmGetTempSpace(service_, &get));
    ASSERT_EQ(Engine(0).pTempCmdBuf, (void*)temp);
    // temp lies in a separate buffer, so the position is translated to where the words will end
    // up: cursor word 6 plus index 1 is word 7, byte 28.
    ASSERT_EQ(QV_OK, Reference(a, &temp[1], 0));
    CMARG_RELEASESPACE release{0, 2};
    ASSERT_EQ(QV_OK, cmReleaseTempSpace(service_, &release));
    EXPECT_EQ(1u, Engine(0).PatchListUsed);
    EXPECT_EQ(28u, Engine(0).pPatchList[0].PatchOffset);
    EXPECT_EQ(0u, Engine(0).TempSpaceFlag);
}

}  // namespace
