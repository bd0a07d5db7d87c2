// The command writers over the command manager: their own reservations, the
// caller's cursor, and the allocation references of address-bearing packets,
// checked on the buffers the emulated kernel driver receives.
#include "Korvel/Server/hwm_cmd_emit.h"

#include <functional>

#include "Korvel/Server/mm_slotbase.h"
#include "support/cm_fixture.h"

namespace {

using cmtest::Body;
using Words = std::vector<uint32_t>;

// Builds one emit context, holding the service, the filled templates and a revision bit, and
// drives the emit writers with it. A packet goes either into space the writer reserves for itself,
// when the cursor is null, or into the caller's own stream. For reserved packets the tests flush,
// take the single recorded submission and compare its body, allocation list and patch list with
// expected values. Emits made before one flush gather in the same submission, so the order of
// calls decides the word and patch positions checked later.
class HwmCmdEmit : public cmtest::CmTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first because the inherited service_ is copied into the
        // context below.
        cmtest::CmTest::SetUp();
        hwmInitCmdTemplates_krv(&templates_);
        ctx_.hService = service_;
        ctx_.ContentTag = CM_GETSPACE_FLAG_CONTENT;
        // The same 0x1 is handed to the plain encoders in the comparison table; if the two
        // differed, revision-dependent packets would no longer match.
        ctx_.RevisionBit = 0x1;
        ctx_.Templates = &templates_;
    }

    // The only submission after a flush.
    qvemu::Submission Submitted()
    {
        // EXPECT is used rather than ASSERT because ASSERT macros return without a value, which
        // does not compile in a function that returns a Submission.
        EXPECT_EQ(QV_OK, cmFlush(service_, 0));
        std::vector<qvemu::Submission> subs = qvemu::Submissions();
        EXPECT_EQ(1u, subs.size());
        // Records are cleared so that the next call finds its own submission alone; otherwise the
        // second case of a loop would already count two.
        qvemu::ClearRecords();
        return subs.empty() ? qvemu::Submission{} : subs[0];
    }

    // The class does two jobs: it is the index into SlotBase and is also stored unchanged as the
    // type word. A null allocation is allowed and describes an address with nothing behind it, as
    // the context save below uses it.
    HWM_CMD_ADDRREF_KRV Ref(__SvcAllocation* a, uint32_t write, uint32_t cls, uint64_t offset)
    {
        HWM_CMD_ADDRREF_KRV ref{};
        ref.pAllocation = a;
        ref.Write = write;
        ref.SlotId = SlotBase[cls];
        ref.TypeWord = cls;
        ref.Offset = offset;
        return ref;
    }

    HWM_CMD_TEMPLATES_KRV templates_{};
    HWM_CMD_EMIT_CTX_KRV ctx_{};
};

// Each packet is produced three ways: by the plain encoder, by the writer with a null cursor, and
// by the writer with the caller's cursor. All three must give the same words.
TEST_F(HwmCmdEmit, WritersWithoutACursorSubmitWhatTheEncodersWrite)
{
    using Emit = std::function<QVRESULT(uint32_t**)>;
    struct Case {
        const char* what;
        Emit emit;    // through the command manager
        Emit encode;  // the same packet at a plain cursor
    };
    const HWM_CMD_TEMPLATES_KRV* t = &templates_;
    const Case cases[] = {
        {"ps drain", [&](uint32_t** c) { return hwmEmitPsDrain_krv(&ctx_, c); },
         [&](uint32_t** c) { return hwmEncodePsDrain_krv(c); }},
        {"pipe drain", [&](uint32_t** c) { return hwmEmitPipeDrain_krv(&ctx_, c); },
         [&](uint32_t** c) { return hwmEncodePipeDrain_krv(t, 0x1, c); }},
        {"fence type 1", [&](uint32_t** c) { return hwmEmitInternalFence_krv(&ctx_, 1, 0x1234, c); },
         [&](uint32_t** c) { return hwmEncodeInternalFence_krv(t, 1, 0x1234, c); }},
        {"wait unit 2",
         [&](uint32_t** c) { return hwmEmitInternalWait_krv(&ctx_, 2, 3, 77, c); },
         [&](uint32_t** c) { return hwmEncodeInternalWait_krv(t, 0x1, 2, 3, 77, c); }},
        {"fence and wait",
         [&](uint32_t** c) { return hwmEmitFenceWaitPair_krv(&ctx_, 1, 8, 9, c); },
         [&](uint32_t** c) { return hwmEncodeFenceWaitPair_krv(t, 0x1, 1, 8, 9, c); }},
        {"cache flush",
         [&](uint32_t** c) { return hwmEmitFlushInvalidateCache_krv(&ctx_, 0x7, 0x1, 0, 0, c); },
         [&](uint32_t** c) {
             // The encoder takes the revision after the two masks, while the writer reads it from
             // the context. Flush mask 0x7 has bit 4 clear, so the two trailing fence values stay
             // unused.
             return hwmEncodeFlushInvalidateCache_krv(t, 0x7, 0x1, 0x1, 0, 0, c);
         }},
    };
    for (const Case& c : cases) {
        // 128 words leave ample room for the longest packet here, the 34-word pipe drain. The
        // resize below trims the vector to what the cursor moved over.
        Words expected(128, 0);
        uint32_t* cursor = expected.data();
        ASSERT_EQ(QV_OK, c.encode(&cursor)) << c.what;
        expected.resize((size_t)(cursor - expected.data()));

        ASSERT_EQ(QV_OK, c.emit(nullptr)) << c.what;
        qvemu::Submission s = Submitted();
        EXPECT_EQ(expected, Body(s)) << c.what << "\n" << qvemu::Decode(s);
        EXPECT_EQ(0u, s.status) << c.what;
        EXPECT_TRUE(s.endMarker) << c.what;

        // With a cursor the packet goes to the caller's stream only.
        Words own(128, 0);
        uint32_t* at = own.data();
        ASSERT_EQ(QV_OK, c.emit(&at)) << c.what;
        own.resize((size_t)(at - own.data()));
        EXPECT_EQ(expected, own) << c.what;
        // The flush closed the previous buffer, so a zero here shows that writing at the caller's
        // cursor opened no reservation.
        EXPECT_EQ(0u, Engine(0).BufferOpened) << c.what;
    }
}

// Four emits share one submission, which must list each allocation once however often it is
// referenced, and hold one patch per address word in the order written.
TEST_F(HwmCmdEmit, AddressPacketsRecordTheirReferences)
{
    __SvcAllocation* pool = Alloc(8192);
    __SvcAllocation* context = Alloc(8192);
    HWM_CMD_ADDRREF_KRV stamp = Ref(pool, 1, MM_DRIVERID_TIMESTAMP_POOL, 0x40);
    ASSERT_EQ(QV_OK, hwmEmitTimeStampMarker_krv(&ctx_, &stamp, nullptr));
    HWM_CMD_ADDRREF_KRV leave = Ref(nullptr, 0, MM_DRIVERID_HW_CONTEXT, 0);
    HWM_CMD_ADDRREF_KRV enter = Ref(context, 0, MM_DRIVERID_HW_CONTEXT, 0x100);
    ASSERT_EQ(QV_OK, hwmEmitContextSwitch_krv(&ctx_, &leave, &enter, nullptr));
    HWM_CMD_ADDRREF_KRV start = Ref(pool, 0, MM_DRIVERID_RANGE_INVALIDATE0, 0);
    HWM_CMD_ADDRREF_KRV end = Ref(pool, 0, MM_DRIVERID_RANGE_INVALIDATE1, 0x1000);
    // The end word is computed from the start and the size: 0 + 0x200 + 255 = 0x2FF. The end
    // reference's own offset, 0x1000, shows up only in its patch.
    ASSERT_EQ(QV_OK, hwmEmitRangeInvalidate_krv(&ctx_, &start, &end, 0x200, nullptr));
    ASSERT_EQ(QV_OK, hwmEmitRegStore_krv(&ctx_, HWM_REGSTORE_COUNTERS, &stamp, nullptr));

    qvemu::Submission s = Submitted();
    ASSERT_EQ(0u, s.status) << qvemu::Decode(s);
    EXPECT_EQ((Words{HWM_MEMWRITE_TIMESTAMP, 0x40, 0, 0,                 // words 4-7
                     HWM_CONTEXT_SAVE, 0, HWM_CONTEXT_RESTORE, 0x100,    // words 8-11
                     0xDAA00000u, 0, 0x2FF,                              // words 12-14
                     HWM_REGSTORE_COUNTERS, 0x40}),                      // words 15-16
              Body(s))
        << qvemu::Decode(s);
    // The pool is referenced four times and the context once, yet they take one entry each. Entry
    // 0 is the one the patch without an allocation points to.
    ASSERT_EQ(3u, s.allocations.size());
    EXPECT_EQ(mmGetKMHandle(pool), s.allocations[1].handle);
    // References to the pool carry both Write 1 and Write 0, and its single entry ends up with the
    // write flag set.
    EXPECT_EQ(1u, s.allocations[1].flags);
    EXPECT_EQ(mmGetKMHandle(context), s.allocations[2].handle);
    EXPECT_EQ(0u, s.allocations[2].flags);

    // The index selects an entry of the submission's allocation list. The position is a byte
    // offset from the start of the submission, so word 5 is at 20.
    struct Patch {
        uint32_t index, slot, type, offset, position;
    };
    const Patch expected[] = {
        {1, SlotBase[MM_DRIVERID_TIMESTAMP_POOL], MM_DRIVERID_TIMESTAMP_POOL, 0x40, 5 * 4},
        {0, SlotBase[MM_DRIVERID_HW_CONTEXT], MM_DRIVERID_HW_CONTEXT, 0, 9 * 4},  // freed slot
        {2, SlotBase[MM_DRIVERID_HW_CONTEXT], MM_DRIVERID_HW_CONTEXT, 0x100, 11 * 4},
        {1, SlotBase[MM_DRIVERID_RANGE_INVALIDATE0], MM_DRIVERID_RANGE_INVALIDATE0, 0, 13 * 4},
        {1, SlotBase[MM_DRIVERID_RANGE_INVALIDATE1], MM_DRIVERID_RANGE_INVALIDATE1, 0x1000, 14 * 4},
        {1, SlotBase[MM_DRIVERID_TIMESTAMP_POOL], MM_DRIVERID_TIMESTAMP_POOL, 0x40, 16 * 4},
    };
    // This has to be an ASSERT: the loop runs to the size of the recorded list and would read past
    // the expected table if that list were longer.
    ASSERT_EQ(sizeof expected / sizeof expected[0], s.patches.size()) << qvemu::Decode(s);
    for (size_t i = 0; i < s.patches.size(); ++i) {
        EXPECT_EQ(expected[i].index, s.patches[i].allocationIndex) << i;
        EXPECT_EQ(expected[i].slot, s.patches[i].slotId) << i;
        EXPECT_EQ(expected[i].type, s.patches[i].typeWord) << i;
        EXPECT_EQ(expected[i].offset, s.patches[i].allocationOffset) << i;
        EXPECT_EQ(expected[i].position, s.patches[i].patchOffset) << i;
    }
}

TEST_F(HwmCmdEmit, ExternalFenceLandsInItsAllocation)
{
    __SvcAllocation* fence = Alloc(4096);
    HWM_CMD_ADDRREF_KRV ref = Ref(fence, 1, MM_DRIVERID_EXTERNAL_FENCE, 0x20);
    // This writer has no reservation of its own, so a null cursor is refused and the caller must
    // reserve, write and release.
    EXPECT_EQ(QV_E_INVALIDARG, hwmEmitExternalFence_krv(&ctx_, &ref, 1, nullptr));
    uint32_t* start = nullptr;
    // Five covers the longest form, four words plus the trailer added at offset zero. At offset
    // 0x20 four are written, and the release passes the real end.
    ASSERT_EQ(QV_OK, hwmEmitReserve_krv(&ctx_, 5, 1, 1, &start));
    uint32_t* cursor = start;
    ASSERT_EQ(QV_OK, hwmEmitExternalFence_krv(&ctx_, &ref, 0xFEEDC0DE00000042ull, &cursor));
    ASSERT_EQ(QV_OK, hwmEmitRelease_krv(&ctx_, start, cursor));
    qvemu::Submission s = Submitted();
    ASSERT_EQ(0u, s.status) << qvemu::Decode(s);
    EXPECT_EQ((Words{HWM_MEMWRITE_VALUE, 0x20, 0x42, 0xFEEDC0DE}), Body(s)) << qvemu::Decode(s);
    // The emulated driver carries out the memory write, so the value can be read back: offset 0x20
    // is dword 8 with the low half, and dword 9 has the high half.
    const uint32_t* cpu = static_cast<const uint32_t*>(Lock(fence));
    ASSERT_NE(nullptr, cpu);
    EXPECT_EQ(0x42u, cpu[0x20 / 4]) << qvemu::Decode(s);
    EXPECT_EQ(0xFEEDC0DEu, cpu[0x20 / 4 + 1]);
    Unlock(fence);
}

TEST_F(HwmCmdEmit, RefusalsWriteNothing)
{
    cmSetGPUSelection(service_, 0);  // no engine: no space
    EXPECT_EQ(QV_E_INVALIDARG, hwmEmitPsDrain_krv(&ctx_, nullptr));
    // Start is seeded with a non-null pointer so that the null check below proves a failed
    // reservation clears it.
    uint32_t* start = reinterpret_cast<uint32_t*>(&ctx_);
    EXPECT_EQ(QV_E_INVALIDARG, hwmEmitReserve_krv(&ctx_, 4, 0, 0, &start));
    EXPECT_EQ(nullptr, start);
    // The engine is selected again so that the refusals below come from their arguments and not
    // from the missing engine.
    cmSetGPUSelection(service_, 1);
    EXPECT_EQ(QV_E_INVALIDARG, hwmEmitPsDrain_krv(nullptr, nullptr));
    HWM_CMD_EMIT_CTX_KRV noTemplates = ctx_;
    // The drain's own encoder takes no templates, yet the writer still refuses a context without
    // them.
    noTemplates.Templates = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, hwmEmitPsDrain_krv(&noTemplates, nullptr));
    __SvcAllocation* a = Alloc();
    HWM_CMD_ADDRREF_KRV ref = Ref(a, 0, MM_DRIVERID_TIMESTAMP_POOL, 0);
    // 0x30000000 is a register-write header (block 0, register 0, count 1), not a store header, so
    // it is refused even with a valid reference.
    EXPECT_EQ(QV_E_INVALIDARG, hwmEmitRegStore_krv(&ctx_, 0x30000000u, &ref, nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, hwmEmitTimeStampMarker_krv(&ctx_, nullptr, nullptr));
    // Flushing with nothing pending succeeds, and the empty record list shows that none of the
    // refused calls left words behind.
    EXPECT_EQ(QV_OK, cmFlush(service_, 0));
    EXPECT_TRUE(qvemu::Submissions().empty());
}

}  // namespace
