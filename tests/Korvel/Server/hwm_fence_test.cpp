// Internal fences and waits: the resource bookkeeping, the wait window, the
// exact fence and wait streams, and the external fences whose memory writes
// the emulated kernel driver carries out.
#include <gtest/gtest.h>

#include "Korvel/Server/hwm_fence.h"
#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/hwm_waitstation.h"

namespace {

using hwmopstest::Words;

class FenceBook : public hwmopstest::BareServer {
protected:
    // Runs a writer on a local buffer and returns the words it wrote. The lambda receives the
    // address of the cursor, and the distance the cursor has moved is the length of the result.
    template <typename F>
    Words At(F write)
    {
        uint32_t buf[160] = {};
        uint32_t* p = buf;
        EXPECT_EQ(QV_OK, write(&p));
        return Words(buf, p);
    }
    HWM_SYNC_STATE_KRV& Sync() { return S()->Sync; }
};

TEST_F(FenceBook, WaitStationsFollowTheRevisionTest)
{
    // Only units 1, 2 and 3 depend on the revision test: they all use station 1 when it passes and
    // stations 3, 4 and 3 when it fails. Units 0, 4 and 5 keep stations 0, 1 and 5.
    const uint32_t passing[HWM_WAIT_UNIT_COUNT] = {0, 1, 1, 1, 1, 5};
    for (uint32_t u = 0; u < HWM_WAIT_UNIT_COUNT; ++u)
        EXPECT_EQ(passing[u], hwmGetWaitStation_krv(S(), u)) << u;
    const uint32_t saved = S()->pHWInfo->RevisionBit;
    S()->pHWInfo->RevisionBit = 4096;  // test fails
    const uint32_t failing[HWM_WAIT_UNIT_COUNT] = {0, 3, 4, 3, 1, 5};
    for (uint32_t u = 0; u < HWM_WAIT_UNIT_COUNT; ++u)
        EXPECT_EQ(failing[u], hwmGetWaitStation_krv(S(), u)) << u;
    S()->pHWInfo->RevisionBit = saved;
    // Unit 6 is the first one outside the table. It and a null server both give the invalid
    // station, so the result has to be checked before it goes into a wait word.
    EXPECT_EQ(HWM_WAIT_STATION_INVALID, hwmGetWaitStation_krv(S(), 6));
    EXPECT_EQ(HWM_WAIT_STATION_INVALID, hwmGetWaitStation_krv(nullptr, 0));
}

TEST_F(FenceBook, AResourceKeepsOnlyItsLastFenceOfTypes0To7)
{
    HWM_SYNC_RESOURCE_KRV r = {};
    HWM_SYNC_FENCEREQARG_KRV f = {&r, 5, 0, nullptr};
    hwmUpdateInternalFenceReq_krv(S(), &f);
    f.FenceType = 3;
    hwmUpdateInternalFenceReq_krv(S(), &f);
    // The mask collects both requested types, (1 << 5) | (1 << 3) = 0x28, while the resource
    // remembers only type 3, the later one. The value 15 marks units 0 to 3 as still having to
    // wait.
    EXPECT_EQ(0x28u, f.FenceMask);
    EXPECT_EQ(15u, r.WaitingUnits);
    EXPECT_EQ(0u, Sync().FenceCounter[3]);  // the request does not advance the counter

    uint32_t mask = f.FenceMask;
    Words fences = At([&](uint32_t** c) { return hwmSendInternalFenceReq_krv(S(), &mask, c); });
    // The fences are written by rising type and not in the order of the requests, so type 3 comes
    // before type 5. The second word is (value << 5) | type: value 1 of type 3 gives 0x23. The
    // mask is cleared so that the same fences are not sent again.
    EXPECT_EQ((Words{0x64442800u, 0x00000023u, 0x64442400u, 0x00000025u}), fences);
    EXPECT_EQ(0u, mask);

    HWM_SYNC_WAITREQARG_KRV w = {&r, 0, 0};
    hwmUpdateInternalWaitReq_krv(S(), &w);
    // Unit 0 has taken over its wait, so its bit goes from 15 to leave 14. The wait itself is now
    // pending under bit 0 of PendingWaiters until it is sent.
    EXPECT_EQ(14u, r.WaitingUnits);
    EXPECT_EQ(1u, Sync().PendingWaiters);
    Words waits = At([&](uint32_t** c) { return hwmSendInternalWaitReq_krv(S(), c); });
    EXPECT_EQ((Words{0x70600020u}), waits);  // type 3, value 1, station 0
    EXPECT_EQ(0u, Sync().PendingWaiters);
    // Nothing pending: nothing written.
    EXPECT_TRUE(At([&](uint32_t** c) { return hwmSendInternalWaitReq_krv(S(), c); }).empty());
}

TEST_F(FenceBook, DependentWorkSkipsWaitsItIsOrderedAfter)
{
    HWM_SYNC_RESOURCE_KRV r = {};
    // The resource is marked as read by a draw, and the latest type 9 fence for such reads has
    // value 5. A wait for unit 1 would therefore name type 9 and value 5.
    r.DrawRead9 = 1;
    Sync().FenceCounter[9] = 5;
    Sync().DrawReadFence9 = 5;
    HWM_SYNC_WAITREQARG_KRV w = {&r, 1, 4};  // work of type 4 follows type-9 fences
    hwmUpdateInternalWaitReq_krv(S(), &w);
    EXPECT_EQ(0u, Sync().PendingWaiters);
    w.WorkType = 0;
    hwmUpdateInternalWaitReq_krv(S(), &w);
    // The word is made of the type shifted by 21, the value shifted by 5 and the station: 9 << 21
    // is 0x1200000, 5 << 5 is 0xA0, and unit 1 uses station 1.
    EXPECT_EQ((Words{0x712000A1u}),
              At([&](uint32_t** c) { return hwmSendInternalWaitReq_krv(S(), c); }));

    // A late fence of type 8 is waited for by work of type 0 but not 1.
    HWM_SYNC_FENCEREQARG_KRV f = {&r, 8, 0, nullptr};
    hwmUpdateInternalFenceReq_krv(S(), &f);
    // Types 8, 9 and 10 have bits 0, 1 and 2 in PendingLate, kept for each unit, and the same
    // index in LateValue. The recorded value is 1, the counter's next value, since a request does
    // not advance the counter.
    EXPECT_EQ(0x01u, r.PendingLate[0] & 0x0Fu);
    EXPECT_EQ(1u, r.LateValue[0]);
    // This takes the place of sending the type 8 fence. The draw read mark is removed so that no
    // type 9 wait mixes into the result.
    Sync().FenceCounter[8] = 1;
    r.DrawRead9 = 0;
    HWM_SYNC_WAITREQARG_KRV w1 = {&r, 2, 1};
    hwmUpdateInternalWaitReq_krv(S(), &w1);
    EXPECT_EQ(0u, Sync().PendingWaiters);
    EXPECT_EQ(0u, r.PendingLate[2]);  // cleared although nothing was needed
    HWM_SYNC_WAITREQARG_KRV w0 = {&r, 3, 0};
    hwmUpdateInternalWaitReq_krv(S(), &w0);
    EXPECT_EQ((Words{0x71000021u}),  // type 8, value 1, unit 3 on station 1
              At([&](uint32_t** c) { return hwmSendInternalWaitReq_krv(S(), c); }));

    // Bad units or types are refused without touching the record.
    HWM_SYNC_WAITREQARG_KRV bad = {&r, 4, 0};
    hwmUpdateInternalWaitReq_krv(S(), &bad);
    bad = {&r, 0, 11};
    hwmUpdateInternalWaitReq_krv(S(), &bad);
    EXPECT_EQ(0u, Sync().PendingWaiters);
}

TEST_F(FenceBook, UnitOneCoversAnEarlierWaitOfUnitThree)
{
    Sync().FenceCounter[2] = 9;
    HWM_SYNC_DIRECTINFO_KRV i7 = {7, 2}, i5 = {5, 2}, i9 = {9, 2};
    hwmUpdateInternalWait_krv(S(), &i7, 1);
    hwmUpdateInternalWait_krv(S(), &i5, 3);
    // With the revision test passing, units 1 and 3 both wait on station 1. Unit 1 waits for value
    // 7, which already includes value 5, so the wait of unit 3 would add nothing and is left out.
    EXPECT_EQ((Words{0x704000E1u}),
              At([&](uint32_t** c) { return hwmSendInternalWaitReq_krv(S(), c); }));
    // A later value of unit 3 is not covered.
    hwmUpdateInternalWait_krv(S(), &i7, 1);
    hwmUpdateInternalWait_krv(S(), &i9, 3);
    // Value 9 lies beyond 7, so unit 3 needs its own word after that of unit 1. The first word is
    // the same as before: a wait already sent once is sent again when it is asked for again.
    EXPECT_EQ((Words{0x704000E1u, 0x70400121u}),
              At([&](uint32_t** c) { return hwmSendInternalWaitReq_krv(S(), c); }));
    // A pending wait at a later value is not lowered by an earlier one.
    hwmUpdateInternalWait_krv(S(), &i9, 0);
    hwmUpdateInternalWait_krv(S(), &i5, 0);
    EXPECT_EQ(9u, Sync().Waiter[0].Values[2]);
}

TEST_F(FenceBook, BatchedFencesOfRouteZeroCarryTheTrailer)
{
    // Bits 1 and 8 ask for types 1 and 8. Their first words lack bit 22, unlike those of types 3
    // and 5, and each fence is followed at once by its own trailer word.
    uint32_t mask = 0x102;
    EXPECT_EQ((Words{0x64040000u, 0x00000021u, 0xEF000400u, 0x64000000u, 0x00000028u,
                     0xEF000400u}),
              At([&](uint32_t** c) { return hwmSendInternalFenceReq_krv(S(), &mask, c); }));
    EXPECT_EQ(0u, mask);
    EXPECT_EQ(1u, Sync().FenceCounter[1]);
    EXPECT_EQ(1u, Sync().FenceCounter[8]);
}

TEST_F(FenceBook, SingleFenceCarriesTheLow16BitsOfItsValue)
{
    // The next value is 0x12345, and its low 16 bits give (0x2345 << 5) | 3 = 0x468A3. The caller
    // gets the whole value back in info, which it needs for a later wait.
    Sync().FenceCounter[3] = 0x12344;
    HWM_SYNC_DIRECTINFO_KRV info = {0, 3};
    EXPECT_EQ((Words{0x64442800u, 0x000468A3u}),
              At([&](uint32_t** c) { return hwmSendInternalFence_krv(S(), &info, c); }));
    EXPECT_EQ(0x12345u, info.Value);
    info.Type = 9;  // a draw read fence: bit 22, no bit 18
    EXPECT_EQ((Words{0x64401000u, 0x00000029u}),
              At([&](uint32_t** c) { return hwmSendInternalFence_krv(S(), &info, c); }));
    info.Type = 11;
    uint32_t buf[4] = {};
    uint32_t* p = buf;
    // Type 11 is refused before anything is written, so the cursor stays where it was.
    EXPECT_EQ(QV_E_INVALIDARG, hwmSendInternalFence_krv(S(), &info, &p));
    EXPECT_EQ(buf, p);
}

TEST_F(FenceBook, SingleWaitsOnlyInsideTheWindow)
{
    // A value is waited for only if it is above the snapshot, not above the counter, and less than
    // 16384 behind the counter. With these numbers 20000 - 16384 = 3616 is just too old and 3617
    // is the first one written, while 20001 has not been issued yet.
    Sync().FenceCounter[4] = 20000;
    Sync().SubmitSnapshot[4] = 100;
    struct Case {
        uint64_t value;
        bool written;
    } cases[] = {{0, false}, {100, false}, {3616, false}, {3617, true}, {20000, true},
                 {20001, false}};
    for (const Case& c : cases) {
        HWM_SYNC_DIRECTINFO_KRV info = {c.value, 4};
        Words w = At([&](uint32_t** p) { return hwmSendInternalWait_krv(S(), &info, 0, p); });
        if (c.written)
            EXPECT_EQ((Words{0x70800000u | (uint32_t)((c.value & 0xFFFF) << 5)}), w) << c.value;
        else
            EXPECT_TRUE(w.empty()) << c.value;
    }
    // Unit 2: station 1 when the revision test passes, 4 when it fails; the
    // trailer either way.
    HWM_SYNC_DIRECTINFO_KRV info = {20000, 4};
    const uint32_t wait = 0x70800000u | ((20000u & 0xFFFF) << 5);
    EXPECT_EQ((Words{wait | 1u, 0xEF000400u}),
              At([&](uint32_t** p) { return hwmSendInternalWait_krv(S(), &info, 2, p); }));
    // The revision bit is changed only for the one check and then restored, so that later code in
    // the test would see the original station mapping again.
    const uint32_t saved = S()->pHWInfo->RevisionBit;
    S()->pHWInfo->RevisionBit = 4096;
    EXPECT_EQ((Words{wait | 4u, 0xEF000400u}),
              At([&](uint32_t** p) { return hwmSendInternalWait_krv(S(), &info, 2, p); }));
    S()->pHWInfo->RevisionBit = saved;
}

TEST_F(FenceBook, FenceWaitPairs)
{
    struct Case {
        uint32_t unit, type;
        Words words;
    } cases[] = {
        {4, 10, {0x64401C00u, 0x0000002Au, 0x71400021u}},
        {2, 3, {0x64442800u, 0x00000023u, 0x70600021u, 0xEF000400u}},
        {0, 1, {0x64040000u, 0x00000021u, 0x70200020u, 0xEF000400u}},
        {1, 7, {0x64441C00u, 0x00000027u, 0x70E00021u}},
    };
    for (const Case& c : cases) {
        Words w = At([&](uint32_t** p) {
            return hwmSendInternalFenceWaitPair_krv(S(), c.unit, c.type, p);
        });
        EXPECT_EQ(c.words, w) << c.unit << "/" << c.type;
    }
    // The pair before an FFC change: unit 1, type 7, now value 2.
    EXPECT_EQ((Words{0x64441C00u, 0x00000047u, 0x70E00041u}),
              At([&](uint32_t** p) { return hwmSendFenceWaitBeforeFfcConfig_krv(S(), p); }));
}

TEST_F(FenceBook, DrawReadFencesReachUnboundResources)
{
    EXPECT_EQ((Words{0x64401000u, 0x00000029u, 0x64401C00u, 0x0000002Au}),
              At([&](uint32_t** c) { return hwmSendDrawReadFence_krv(S(), c); }));
    // Sending the pair also records its values, which later waits on resources marked as read by a
    // draw will name.
    EXPECT_EQ(1u, Sync().DrawReadFence9);
    EXPECT_EQ(1u, Sync().DrawReadFence10);
    HWM_SYNC_RESOURCE_KRV r = {};
    hwmUpdateReadFenceToUnboundResource(S(), &r, 1);
    // The value 4 is bit 2, which stands for type 10, and it is set for each of the four units.
    // LateValue[2] holds the value to wait for.
    for (uint32_t u = 0; u < 4; ++u) EXPECT_EQ(4u, r.PendingLate[u]) << u;
    EXPECT_EQ(1u, r.LateValue[2]);
    HWM_SYNC_WAITREQARG_KRV w = {&r, 0, 0};
    hwmUpdateInternalWaitReq_krv(S(), &w);
    EXPECT_EQ((Words{0x71400020u}),
              At([&](uint32_t** c) { return hwmSendInternalWaitReq_krv(S(), c); }));

    HWM_SYNC_DIRECTINFO_KRV info = {0, 6};
    uint32_t mask = 0;
    // The call takes the next value of the type, puts it into info and returns the bit of the
    // type, which it also adds to the mask. Without a mask the result is 1 and not the bit of type
    // 6, so a caller must not use it as a mask.
    EXPECT_EQ(1u << 6, hwmUpdateInternalFence_krv(S(), &info, &mask));
    EXPECT_EQ(1u << 6, mask);
    EXPECT_EQ(1u, info.Value);
    EXPECT_EQ(1u, hwmUpdateInternalFence_krv(S(), &info, nullptr));
}

TEST_F(FenceBook, ReadFenceWaitsBeforeOverwritingAResource)
{
    HWM_SYNC_RESOURCE_KRV r = {};
    // Two waits are due for unit 1: a late type 9 fence of value 3, and the type 10 fence of value
    // 4 because a draw has read the resource. They appear below as 3 << 5 = 0x60 and 4 << 5 =
    // 0x80, each with station 1.
    r.PendingLate[1] = 0x02;  // type 9 still to be waited for by unit 1
    r.LateValue[1] = 3;
    r.DrawRead10 = 1;
    Sync().FenceCounter[9] = 3;
    Sync().FenceCounter[10] = 4;
    Sync().DrawReadFence10 = 4;
    EXPECT_EQ((Words{0x71200061u, 0x71400081u}),
              At([&](uint32_t** c) { return hwmSendInternalWaitInvReadResource_krv(S(), &r, c); }));
    // The late bits of the unit are cleared once the wait is written, so the same wait is not
    // repeated.
    EXPECT_EQ(0u, r.PendingLate[1]);

    // These applications drain the pixel shader and pair a fence instead.
    APM_PATCH_HEADER patch = {};
    patch.appId = 24;
    S()->pPatch = &patch;
    // The new fence takes the counter of type 10 from 4 to 5, giving (5 << 5) | 10 = 0xAA, and the
    // wait behind it names the same value with 0xA0.
    EXPECT_EQ((Words{0x64601C00u, 0x0000000Bu, 0x64401C00u, 0x000000AAu, 0x714000A1u}),
              At([&](uint32_t** c) { return hwmSendInternalWaitInvReadResource_krv(S(), &r, c); }));
    // The patch record lives on the stack, so the server must not keep pointing to it after the
    // test.
    S()->pPatch = nullptr;
}

TEST_F(FenceBook, WithoutCommandManagerOwnSpaceIsRefused)
{
    HWM_SYNC_DIRECTINFO_KRV info = {0, 2};
    EXPECT_EQ(QV_E_INVALIDARG, hwmSendInternalFence_krv(S(), &info, nullptr));
    EXPECT_EQ(1u, Sync().FenceCounter[2]);  // advanced all the same
    EXPECT_EQ(0u, info.Value);
    EXPECT_EQ(QV_E_INVALIDARG, hwmSendInternalFenceWaitPair_krv(S(), 0, 2, nullptr));
    EXPECT_EQ(2u, Sync().FenceCounter[2]);
    EXPECT_EQ(QV_E_INVALIDARG, hwmDrainPsForUSharp_krv(S(), nullptr));

    // The counter of type 2 stands at 2 after the two refused calls, so value 2 is one that a wait
    // may name.
    HWM_SYNC_DIRECTINFO_KRV wait = {2, 2};
    hwmUpdateInternalWait_krv(S(), &wait, 0);
    EXPECT_EQ(QV_E_INVALIDARG, hwmSendInternalWaitReq_krv(S(), nullptr));
    EXPECT_EQ(1u, Sync().PendingWaiters);  // still pending for the next attempt
    uint32_t buf[8] = {};
    uint32_t* p = buf;
    // With a cursor the pending wait goes out without being asked for again: type 2 gives 2 << 21,
    // value 2 gives 0x40, and unit 0 has station 0.
    EXPECT_EQ(QV_OK, hwmSendInternalWaitReq_krv(S(), &p));
    EXPECT_EQ((Words{0x70400040u}), Words(buf, p));

    // A cursor pointing nowhere is refused as well.
    uint32_t* none = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, hwmSendInternalFence_krv(S(), &info, &none));
}

// Streams through the command manager and the emulated kernel driver.
class FenceStream : public hwmopstest::CreatedServer {};

TEST_F(FenceStream, FenceAndPairWithoutCursorAreSubmittedAsWritten)
{
    Up();
    // The counters are read first because creating the server may already have used some values.
    // The expected words are built from these numbers and not from fixed ones.
    const uint64_t v10 = Server()->Sync.FenceCounter[10] + 1;
    const uint64_t v1 = Server()->Sync.FenceCounter[1] + 1;
    ASSERT_EQ(QV_OK, hwmSendInternalFenceWaitPair_krv(Server(), 4, 10, nullptr));
    HWM_SYNC_DIRECTINFO_KRV info = {0, 1};
    ASSERT_EQ(QV_OK, hwmSendInternalFence_krv(Server(), &info, nullptr));
    EXPECT_EQ(v1, info.Value);
    const uint32_t s4 = hwmGetWaitStation_krv(Server(), 4);
    // The stream shows the order of the calls. The type 10 pair needs no trailer, while the type 1
    // fence ends with one.
    Words expect = {0x64401C00u,
                    hwmMakeFenceDword1_krv(v10, 10),
                    hwmMakeWaitDword_krv(10, v10, s4, 0),
                    0x64040000u,
                    hwmMakeFenceDword1_krv(v1, 1),
                    0xEF000400u};
    EXPECT_EQ(expect, Submit()) << qvemu::Decode(last_);
    // The submission refreshed the snapshots: those values are now outside
    // the window.
    EXPECT_EQ(Server()->Sync.FenceCounter[10], Server()->Sync.SubmitSnapshot[10]);
    uint32_t buf[4] = {};
    uint32_t* p = buf;
    HWM_SYNC_DIRECTINFO_KRV old = {v10, 10};
    EXPECT_EQ(QV_OK, hwmSendInternalWait_krv(Server(), &old, 4, &p));
    EXPECT_EQ(buf, p);
}

TEST_F(FenceStream, ExternalFenceLandsAndEndsTheCpuWait)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(4096, MM_DRIVERID_EXTERNAL_FENCE);
    const uint64_t value = 0x1122334455667788ull;
    uint32_t* p = nullptr;
    CMARG_GETSPACE gs = {};
    // Sixteen words are more than the two fences use. Both write to the same allocation, so one
    // allocation entry is enough, but each address word needs a patch of its own.
    gs.NumWords = 16;
    gs.NumAllocations = 1;
    gs.NumPatches = 2;
    gs.ppWritePointer = &p;
    ASSERT_EQ(QV_OK, cmGetSpace(Service(), &gs));
    ASSERT_NE(nullptr, p);
    uint32_t* start = p;
    ASSERT_EQ(QV_OK, hwmSendExternalFence_krv(Server(), &p, 224, value, a));
    // An external fence takes four words: the command, the address, and the low and high halves of
    // the value. At offset 0 a trailer follows, so the second one takes five and the total is
    // nine.
    EXPECT_EQ(4, p - start);  // no trailer away from offset 0
    ASSERT_EQ(QV_OK, hwmSendExternalFence_krv(Server(), &p, 0, 5, a));
    EXPECT_EQ(9, p - start);
    CMARG_RELEASESPACE rs = {};
    // The release names the words really written, 9 of the 16 reserved.
    rs.NumWords = (uint64_t)(p - start);
    ASSERT_EQ(QV_OK, cmReleaseSpace(Service(), &rs));

    // Before the submission the value is not there: the wait gives up.
    EXPECT_EQ(1, hwmiWaitExternalFenceFor_krv(Server(), 224, value, a, 20));

    Words w = Submit();
    EXPECT_EQ((Words{0x6C040001u, a->GpuAddress + 224u, 0x55667788u, 0x11223344u, 0x6C040001u,
                     a->GpuAddress, 5u, 0u, 0xEF000400u}),
              w)
        << qvemu::Decode(last_);
    std::vector<qvemu::PatchListEntry> refs = Patches(MM_DRIVERID_EXTERNAL_FENCE);
    ASSERT_EQ(2u, refs.size());
    EXPECT_EQ(SlotBase[MM_DRIVERID_EXTERNAL_FENCE], refs[0].slotId);
    // The patch carries the byte offset of the fence within the allocation, so the address word
    // can be set again for wherever the allocation is placed.
    EXPECT_EQ(224u, refs[0].allocationOffset);
    EXPECT_EQ(Handle(a), PatchHandle(refs[0]));
    EXPECT_EQ(1u, last_.allocations[refs[0].allocationIndex].flags & 1u);  // the GPU writes it

    EXPECT_EQ(0, hwmWaitExternalFence_krv(Server(), nullptr, 224, value, a));
    EXPECT_EQ(0, hwmWaitExternalFence_krv(Server(), nullptr, 0, 5, a));
    // Memory holds 5 and the wait asks for 4. The comparison accepts any value at or beyond the
    // wanted one, so a skipped value does not block the waiter.
    EXPECT_EQ(0, hwmWaitExternalFence_krv(Server(), nullptr, 0, 4, a));  // already beyond
    // A later value than the one written times out and releases the mapping.
    EXPECT_EQ(1, hwmiWaitExternalFenceFor_krv(Server(), 0, 6, a, 20));
    uint32_t* cpu = static_cast<uint32_t*>(Map(a));
    ASSERT_NE(nullptr, cpu);
    // Byte offset 224 is word 56 of the mapping, where the low half of the 64-bit value lies.
    EXPECT_EQ(0x55667788u, cpu[224 / 4]);
    Unmap(a);
}

TEST_F(FenceStream, ExternalFenceArgumentsAreChecked)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(256, MM_DRIVERID_EXTERNAL_FENCE);
    // Unlike the internal fences, this one does not reserve space for itself: a null cursor is
    // refused even though this server has a command manager.
    EXPECT_EQ(QV_E_INVALIDARG, hwmSendExternalFence_krv(Server(), nullptr, 0, 1, a));
    uint32_t buf[8] = {};
    uint32_t* p = buf;
    EXPECT_EQ(QV_E_INVALIDARG, hwmSendExternalFence_krv(Server(), &p, 0, 1, nullptr));
    EXPECT_EQ(buf, p);
    MM_ALLOCATION_KRV none = {};
    // The CPU wait has only 0 and 1 as answers here, so a record without an allocation, a null
    // pointer and a bad offset all look the same as a timeout.
    EXPECT_EQ(1, hwmWaitExternalFence_krv(Server(), nullptr, 0, 1, &none));
    EXPECT_EQ(1, hwmWaitExternalFence_krv(Server(), nullptr, 0, 1, nullptr));
    // The value takes eight bytes, and only four are left at this offset, so the read would run
    // past the end of the allocation.
    EXPECT_EQ(1, hwmWaitExternalFence_krv(Server(), nullptr, (uint32_t)a->Size - 4u, 1, a));
}

}  // namespace
