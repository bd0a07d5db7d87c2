// Memory-interface ranges: the exact bind, switch, clear and unbind streams
// with their allocation references as the emulated kernel driver receives
// them, the server rows of a resource's range table, the re-emission of
// live ranges, and the acquire scheme.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Korvel/Server/hwm_notify.h"
#include "Korvel/Server/hwm_range.h"
#include "Korvel/Server/hwm_server_fixture.h"
#include "Korvel/Server/mm_adapter.h"
#include "Korvel/Server/mm_slotbase.h"
#include "cm_space.h"
#include "mm_api.h"
#include "qv_kmd_emul.h"
#include "utl_arraylist.h"

namespace {

using Words = std::vector<uint32_t>;

// Both addresses are chosen to survive the rounding of the range words: 0x00C04000 is a multiple
// of 16384 (0x301 * 0x4000) and 0x00200040 a multiple of 32. An unaligned value would no longer
// appear unchanged in the stream.
constexpr uint32_t kDataAddress = 0x00C04000u;   // address word of the data allocations
constexpr uint32_t kFlagAddress = 0x00200040u;   // address word of the flag buffer
constexpr uint32_t kCovered = 0x10000u;
// The flags of a request are added to this word: flag B sets 0x4 and flag A sets 0x8. That gives
// the 0x28B, 0x287 and 0x28F that the tests below expect.
constexpr uint16_t kControl = 0x0283;            // bits 0-1 set, format 0x28
constexpr uint8_t kControlByte = 0xA0;

// The first fence dword of an internal fence type and the base of a wait
// for it (types the range code uses).
uint32_t FenceWord(uint32_t type)
{
    switch (type) {
    case 0: return 0x64040C00u;
    case 4: return 0x64441000u;
    case 6: return 0x64441400u;
    case 7: return 0x64441C00u;
    case 9: return 0x64401000u;
    case 10: return 0x64401C00u;
    default: ADD_FAILURE() << "type " << type; return 0;
    }
}

// A resource with a flag buffer and its range tables, all in one record.
struct FakeResource {
    // Must stay the first member, because Fake casts a pointer to it back to the whole record. The
    // arrays allow at most 4 entries and 4 server rows, and the table has 4 * 4 places for them.
    RM_RESOURCE_KRV res;
    RM_SUBRESOURCEINFO_KRV subs[4];
    RM_SLICEINFO_KRV slices[4];
    MM_ALLOCATION_KRV allocs[4];
    RM_FLAGBUF_STATE_KRV state;
    RM_FLAGBUF_KRV flagBuf;
    RM_FLAGRANGE_KRV ranges[4];
    uint32_t index[4];
    uint32_t table[16];
};

// Runs the range code on a created server and compares whole streams word for word. counter_ is
// the test's own copy of the server's fence counters, from which Pair predicts the value of each
// fence to come.
class RangeTest : public srvtest::ServiceTest {
protected:
    void SetUp() override
    {
        srvtest::ServiceTest::SetUp();
        BringUp(qvemu::ChipGen::TRB2);
        device_->SetServer(Server());
        ASSERT_EQ(QV_OK, Create());
        // Creation leaves commands pending, which are submitted and forgotten here so that the
        // streams start empty. The counters are copied last, after all that creation did to them,
        // because a later change would shift the expected fence values.
        ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
        qvemu::ClearRecords();
        std::memcpy(counter_, S()->Sync.FenceCounter, sizeof counter_);
    }
    void TearDown() override
    {
        for (auto& r : resources_) {
            // The allocations are freed while the server still exists, and the records holding
            // them are dropped after that. The chip device is then detached before the base class
            // destroys the server.
            for (MM_ALLOCATION_KRV& a : r->allocs) mmFree_krv(Server(), &a);
            mmFree_krv(Server(), &r->flagBuf.Allocation);
        }
        resources_.clear();
        if (device_) device_->SetServer(nullptr);
        srvtest::ServiceTest::TearDown();
    }

    TIV2Server_krv* S() { return Server(); }

    void Alloc(MM_ALLOCATION_KRV* a, uint32_t bytes, uint32_t address, RM_RESOURCE_KRV* owner)
    {
        MMARG_ALLOC_KRV req = {};
        req.Size = bytes;
        req.RequestedPool = MM_POOL_LOCAL;
        req.AllocationUsage = 1;
        req.pTarget = a;
        ASSERT_EQ(QV_OK, mmAlloc_krv(S(), &req));
        // Replaces the address the allocation was given, so that the streams hold fixed numbers.
        // The references in the submission still name the real allocation through its handle.
        a->GpuAddress = address;  // the address word the range words encode
        a->pResource = owner;
    }

    // A render target (or, with separate, a surface array of `entries`
    // allocations) whose range table has `users` server rows, all free.
    RM_RESOURCE_KRV* Make(uint32_t entries = 1, uint32_t users = 2, bool separate = false,
                          bool renderTarget = true)
    {
        resources_.emplace_back(new FakeResource());
        FakeResource& f = *resources_.back();
        RM_RESOURCE_KRV& r = f.res;
        r.Dimension = RM_DIMENSION_2D;
        r.MipLevels = 1;
        r.ArraySize = entries;
        r.SubResourceCount = entries;
        if (renderTarget) rmFlagSet(r.Flags, RM_FLAG_RENDER_TARGET);
        else rmFlagSet(r.Flags, RM_FLAG_TEXTURE);
        if (separate) rmFlagSet(r.Flags, RM_FLAG_SEPARATE_ALLOCS);
        r.pSubResources = f.subs;
        for (uint32_t i = 0; i < entries; ++i) {
            f.subs[i].Depth = 1;
            f.subs[i].pSlices = &f.slices[i];
            // Gives each entry its own part of the flag buffer: entry i starts at i * 0x400 and is
            // kCovered >> 6 = 0x400 long, so the parts lie back to back.
            f.ranges[i] = {i * 0x400u, kCovered >> 6};
        }
        // Separate allocations lie 1 MiB apart, so entry 2 starts at 0x00E04000. Without them the
        // whole resource has one allocation and, through EntryCount below, one table entry.
        const uint32_t allocations = separate ? entries : 1u;
        for (uint32_t i = 0; i < allocations; ++i)
            Alloc(&f.allocs[i], kCovered, kDataAddress + i * 0x100000u, &r);
        r.pAllocations = f.allocs;
        r.AllocationCount = allocations;
        Alloc(&f.flagBuf.Allocation, 4096, kFlagAddress, &r);
        f.flagBuf.pRanges = f.ranges;
        f.state.pFlagBuf = &f.flagBuf;
        f.state.CoveredSize = kCovered;
        f.state.RangeUserCount = users;
        f.state.EntryCount = separate ? entries : 1u;
        f.state.Control = kControl;
        f.state.ControlByte = kControlByte;
        // Every row starts unclaimed and every entry without a range. Hold or the first bind
        // claims a row for the server.
        for (uint32_t& i : f.index) i = RM_RANGE_INDEX_FREE;
        for (uint32_t& t : f.table) t = RM_RANGE_TABLE_NONE;
        f.state.pRangeIndex = f.index;
        f.state.pRangeTable = f.table;
        r.pFlagBuffer = &f.state;
        return &r;
    }
    // Valid for resources from Make alone, since the cast relies on the resource being the first
    // member of its FakeResource.
    FakeResource& Fake(RM_RESOURCE_KRV* r) { return *reinterpret_cast<FakeResource*>(r); }
    // Gives this server row 0 of the resource and puts a range into an entry.
    void Hold(RM_RESOURCE_KRV* r, uint32_t entry, uint32_t range)
    {
        // Row 0 covers the first EntryCount places of the table, which is why the entry number can
        // be used as the table index directly. For another row it would have to be offset.
        Fake(r).index[0] = S()->ServerId;
        Fake(r).table[entry] = range;
    }
    uint32_t Entry(RM_RESOURCE_KRV* r, uint32_t entry) { return Fake(r).table[entry]; }

    // The words of a fence-wait pair of unit 4 (station 1) for the type's
    // next value.
    Words Pair(uint32_t type)
    {
        // Each call uses up one value of the type, so the pairs of one type must be built in the
        // order in which the stream holds them. Inside a braced list, as passed to Cat, that order
        // is left to right.
        const uint64_t v = ++counter_[type];
        const uint32_t low = (uint32_t)((v & 0xFFFF) << 5);
        // The low 16 bits of the value start at bit 5, in the fence word above the type and in the
        // wait word above the station. For type 6 and value 3 this gives 0x64441400, 0x66 and
        // 0x70C00061.
        return {FenceWord(type), low | type, 0x70000000u | (type << 21) | low | 1u};
    }
    static Words Cat(std::initializer_list<Words> parts)
    {
        Words w;
        for (const Words& p : parts) w.insert(w.end(), p.begin(), p.end());
        return w;
    }
    // A range owns four registers, so its packet starts 16 further for each range: range 27 gives
    // 4 * 27 = 0x6C, shifted by 2 to 0x1B0, and the header 0x300365B0.
    static uint32_t Hdr(uint32_t range) { return 0x30036400u | ((4u * range) & 0xFFu) << 2; }
    static Words Enable(uint32_t range, uint32_t on)
    {
        // Switches a range on or off without touching its addresses. The header uses the same
        // spacing as Hdr: range 5 gives 0x31006450.
        return {0x31006400u | ((4u * range) & 0xFFu) << 2, on, 1u};
    }
    // The range packet of the first data allocation with flag A 1, flag B 0.
    static Words RangePacket(uint32_t range)
    {
        // The payload is the control word, the start, the end and the flag buffer address. The end
        // is 0x00C04000 + 0x10000 = 0x00C14000, with the control byte 0xA0 in its low bits.
        return {Hdr(range), 0x0000028Bu, 0x00C04000u, 0x00C140A0u, 0x00200040u};
    }

    Words Submit()
    {
        EXPECT_EQ(QV_OK, cmFlush(Service(), 0));
        std::vector<qvemu::Submission> subs = qvemu::Submissions();
        // Nothing submitted gives an empty stream, so a comparison with expected words fails
        // cleanly and does not read a missing submission.
        if (subs.empty()) return {};
        last_ = subs.back();
        EXPECT_EQ(0u, last_.status) << qvemu::Decode(last_);
        return Words(last_.dwords.begin() + TIV2_CMDBUF_HEADER_WORDS, last_.dwords.end());
    }
    std::vector<qvemu::PatchListEntry> Patches(uint32_t typeWord) const
    {
        std::vector<qvemu::PatchListEntry> out;
        for (const qvemu::PatchListEntry& p : last_.patches)
            if (p.typeWord == typeWord) out.push_back(p);
        return out;
    }
    uint32_t PatchHandle(const qvemu::PatchListEntry& p) const
    {
        // An index outside the submission's allocation list gives handle 0, which keeps a bad
        // reference from reading past the list.
        return p.allocationIndex < last_.allocations.size()
                   ? last_.allocations[p.allocationIndex].handle
                   : 0u;
    }
    static uint32_t Handle(const MM_ALLOCATION_KRV& a)
    {
        return mmGetKMHandle(reinterpret_cast<const __SvcAllocation*>((uintptr_t)a.hAllocation));
    }
    // Turns the index of a stream word into the byte offset a patch entry holds, which counts from
    // the start of the command buffer and so includes the header that Submit strips.
    static uint32_t At(uint32_t i) { return (TIV2_CMDBUF_HEADER_WORDS + i) * 4u; }

    HWM_RESERVED_RANGE_KRV Request(RM_RESOURCE_KRV* r, uint32_t bind, uint32_t range,
                                   uint32_t access, uint32_t kind)
    {
        // Fields not set below stay zero, so a request names entry 0 and has no clear value unless
        // the test adds them. Flag A 1 and flag B 0 match the control word in RangePacket.
        HWM_RESERVED_RANGE_KRV q = {};
        q.Bind = bind;
        q.pResource = r;
        q.Range = range;
        q.FlagA = 1;
        q.FlagB = 0;
        q.AccessType = access;
        q.Kind = kind;
        return q;
    }

    uint64_t counter_[HWM_FENCE_TYPE_COUNT] = {};
    qvemu::Submission last_;
    std::vector<std::unique_ptr<FakeResource>> resources_;
};

TEST_F(RangeTest, MxuFlushWithAndWithoutWait)
{
    ASSERT_EQ(QV_OK, hwmFlushMxuCache_krv(S(), 0, nullptr));
    ASSERT_EQ(QV_OK, hwmFlushMxuCache_krv(S(), 1, nullptr));
    // One flush takes a value of type 6 and one of type 7, writes both fences and then both waits.
    // The lambda moves the counters, so it must be called once for each flush and in stream order.
    auto flush = [&]() {
        const uint64_t v6 = ++counter_[6], v7 = ++counter_[7];
        return Words{0xD2401000u, 0xD2501003u, 0xD2500003u, 0xD2701000u, 0xD2700000u,
                     0x64441400u, (uint32_t)(v6 << 5) | 6u, 0x64441C00u, (uint32_t)(v7 << 5) | 7u,
                     0x70C00001u | (uint32_t)(v6 << 5), 0x70E00001u | (uint32_t)(v7 << 5),
                     0xD2403000u, 0xD2403000u, 0xD2402000u};
    };
    const Words first = flush();
    const Words second = flush();
    // The request to wait adds a single pair of type 4 after the second flush. The flush words
    // themselves are the same with and without it.
    EXPECT_EQ(Cat({first, second, Pair(4)}), Submit()) << qvemu::Decode(last_);
}

TEST_F(RangeTest, BindThenUnbindExactStream)
{
    RM_RESOURCE_KRV* r = Make();
    HWM_RESERVED_RANGE_KRV bind = Request(r, 1, 27, HWM_RANGE_ACCESS_TARGET, 8);
    ASSERT_EQ(QV_OK, hwmSwitchReservedRange_krv(S(), &bind, nullptr));
    EXPECT_EQ(HWM_RANGE_ACCESS_TARGET, S()->Ranges.Range[27].AccessType);
    EXPECT_EQ(8u, S()->Ranges.Range[27].Kind);
    EXPECT_EQ(S()->ServerId, Fake(r).index[0]);  // the row is claimed
    EXPECT_EQ(RM_RANGE_TABLE_NONE, Entry(r, 0));  // a bind does not take the entry
    HWM_RESERVED_RANGE_KRV unbind = Request(r, 0, 27, 0, 0);
    ASSERT_EQ(QV_OK, hwmSwitchReservedRange_krv(S(), &unbind, nullptr));

    // Built in its own statement before the unbind words, because both parts take a value of fence
    // type 0 and the bind's comes first.
    const Words bindWords = Cat({RangePacket(27), Pair(0)});
    // Target access of kind 8 or more flushes caches 5 and waits for type 6.
    const Words unbindWords =
        Cat({{0xD2501003u, 0xD2500003u}, Pair(6), Enable(27, 0), Pair(0)});
    ASSERT_EQ(Cat({bindWords, unbindWords}), Submit()) << qvemu::Decode(last_);

    const FakeResource& f = Fake(r);
    const auto start = Patches(HWM_RANGE_CLASS_START), end = Patches(HWM_RANGE_CLASS_END),
               flag = Patches(HWM_RANGE_CLASS_FLAGBUF);
    ASSERT_EQ(2u, start.size());
    ASSERT_EQ(2u, end.size());
    ASSERT_EQ(2u, flag.size());
    // The bind's references.
    EXPECT_EQ(Handle(f.allocs[0]), PatchHandle(start[0]));
    EXPECT_EQ(0u, start[0].allocationOffset);
    // The offsets follow the packet's layout: after the header and the control word come the start
    // at word 2, the end at word 3 and the flag buffer at word 4. The end refers to the same
    // allocation as the start, kCovered bytes further.
    EXPECT_EQ(At(2), start[0].patchOffset);
    EXPECT_EQ(Handle(f.allocs[0]), PatchHandle(end[0]));
    EXPECT_EQ(kCovered, end[0].allocationOffset);
    EXPECT_EQ(At(3), end[0].patchOffset);
    EXPECT_EQ(Handle(f.flagBuf.Allocation), PatchHandle(flag[0]));
    EXPECT_EQ(0u, flag[0].allocationOffset);
    EXPECT_EQ(At(4), flag[0].patchOffset);
    // Bit 0 of the reference flags is set for the flag buffer and clear for the data allocation,
    // so the two must not be swapped when references are added.
    EXPECT_EQ(1u, last_.allocations[flag[0].allocationIndex].flags & 1u);
    EXPECT_EQ(0u, last_.allocations[start[0].allocationIndex].flags & 1u);
    for (const auto* p : {&start[0], &end[0], &flag[0]})
        EXPECT_EQ(SlotBase[p->typeWord] + 27, p->slotId);
    // The unbind releases the three slots after the disable.
    const uint32_t disableEnd = (uint32_t)(bindWords.size() + 5 + 3 - 1);
    for (const auto* p : {&start[1], &end[1], &flag[1]}) {
        // A release names allocation index 0 in the slot that the bind filled. Without it the slot
        // would go on referring to the resource after the unbind.
        EXPECT_EQ(0u, p->allocationIndex);
        EXPECT_EQ(SlotBase[p->typeWord] + 27, p->slotId);
        EXPECT_EQ(At(disableEnd), p->patchOffset);
    }
}

TEST_F(RangeTest, BindParksTheEntrysOwnRangeAndUnbindRestoresIt)
{
    RM_RESOURCE_KRV* r = Make();
    Hold(r, 0, 5);
    // The access type recorded for range 5 decides the wait in the bind: after sampling, a pair of
    // type 10 has to come before range 5 is disabled.
    S()->Ranges.Range[5].AccessType = HWM_RANGE_ACCESS_SAMPLE;
    HWM_RESERVED_RANGE_KRV bind = Request(r, 1, 27, HWM_RANGE_ACCESS_TARGET, 0);
    ASSERT_EQ(QV_OK, hwmSwitchReservedRange_krv(S(), &bind, nullptr));
    HWM_RESERVED_RANGE_KRV unbind = Request(r, 0, 27, 0, 0);
    ASSERT_EQ(QV_OK, hwmSwitchReservedRange_krv(S(), &unbind, nullptr));
    // Two ranges must not cover the entry at once, so the bind disables range 5 before it programs
    // 27, and the unbind disables 27 before it enables 5 again. Kind 0 takes other flush words and
    // fence type 7, where kind 8 took type 6.
    const Words expected = Cat({
        Pair(10), Enable(5, 0), RangePacket(27), Pair(0),                  // bind
        {0xD2701000u, 0xD2700000u}, Pair(7), Enable(27, 0), Enable(5, 1),  // unbind
        Pair(0),
    });
    EXPECT_EQ(expected, Submit()) << qvemu::Decode(last_);
    // The table still names range 5 throughout, and this is how the unbind knows which range to
    // bring back.
    EXPECT_EQ(5u, Entry(r, 0));
}

TEST_F(RangeTest, ClearValueOnlyForRanges0To7)
{
    RM_RESOURCE_KRV* r = Make();
    const uint64_t clear = 0x1122334455667788ull;
    // One range from inside the limit and the first one past it, both with the same clear value.
    // Range 3 gets the extra packet, low half of the value first, and range 8 is bound without
    // one.
    for (uint32_t range : {3u, 8u}) {
        HWM_RESERVED_RANGE_KRV bind = Request(r, 1, range, HWM_RANGE_ACCESS_TARGET, 0);
        bind.pClearValue = &clear;
        ASSERT_EQ(QV_OK, hwmSwitchReservedRange_krv(S(), &bind, nullptr));
    }
    const Words expected = Cat({RangePacket(3), {0x30016618u, 0x55667788u, 0x11223344u},
                                Pair(0), RangePacket(8), Pair(0)});
    EXPECT_EQ(expected, Submit()) << qvemu::Decode(last_);
}

TEST_F(RangeTest, RangeWordsOfSeparateAllocationsAndTypelessFormats)
{
    RM_RESOURCE_KRV* r = Make(3, 1, true);
    uint64_t w[2] = {};
    ASSERT_EQ(QV_OK, hwmiRangeWords_krv(r, 2, 0, 1, w));
    // Entry 2: its own allocation 2 MiB further, its flags 0x800 / 8 bytes in.
    const uint64_t data = kDataAddress + 0x200000u;
    // The two 64-bit words are the payload of the range packet, low half first. 0x00E04000 / 16384
    // = 0x381, and shifted by 46 it fills the upper half with 0x00E04000 again.
    EXPECT_EQ(0x287ull | ((data / 16384) << 46), w[0]);
    // The end is rounded up to the next 16384 bytes. Here 0x00E04000 + 0x10000 is already aligned,
    // so the quotient is 0x385 and the rounding adds nothing.
    const uint64_t end = (kCovered + data + 16383) / 16384;
    EXPECT_EQ(kControlByte | (end << 14) | ((uint64_t)((kFlagAddress + 0x100) / 32) << 37), w[1]);

    // A typeless colour resource names its first fast-clear format.
    rmFlagSet(r->Flags, RM_FLAG_TYPELESS);
    // Slice 0 keeps format 0, which does not count as a format, so the search moves on and stops
    // at slice 1. The result is 0x1C << 4 with the low bits 0xF: bits 0-1 of the control word and
    // both flags.
    Fake(r).slices[1].FastClearFormat = 0x1C;
    Fake(r).slices[2].FastClearFormat = 0x2A;
    ASSERT_EQ(QV_OK, hwmiRangeWords_krv(r, 0, 1, 1, w));
    EXPECT_EQ(0x1CFull, w[0] & 0xFFFFull);
    // ... but a depth kind keeps its control word.
    rmFlagSetField(r->Flags, RM_FLAG_KIND_SHIFT, 2, RM_KIND_DEPTH);
    ASSERT_EQ(QV_OK, hwmiRangeWords_krv(r, 0, 1, 1, w));
    EXPECT_EQ(0x28Full, w[0] & 0xFFFFull);

    RM_RESOURCE_KRV bare = {};
    // A resource without a flag buffer has no control word or covered size to encode, so it is
    // refused.
    EXPECT_EQ(QV_E_INVALIDARG, hwmiRangeWords_krv(&bare, 0, 0, 0, w));
    EXPECT_EQ(QV_E_INVALIDARG, hwmiRangeWords_krv(r, 3, 0, 0, w));  // no allocation 3
}

TEST_F(RangeTest, ClearReleasesOnlyAHeldRange)
{
    RM_RESOURCE_KRV* r = Make();
    RM_RESOURCE_KRV bare = {};
    // These three calls have nothing to release and must succeed without writing, so that a caller
    // can clear a resource without first asking whether it holds a range.
    EXPECT_EQ(QV_OK, hwmClearRange_krv(S(), &bare, 0, 1, nullptr));  // no range table
    EXPECT_EQ(QV_OK, hwmClearRange_krv(S(), r, 0, 1, nullptr));      // no row yet
    Hold(r, 0, RM_RANGE_TABLE_NONE);
    EXPECT_EQ(QV_OK, hwmClearRange_krv(S(), r, 0, 1, nullptr));      // entry 65535
    EXPECT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_TRUE(qvemu::Submissions().empty());

    Hold(r, 0, 9);
    S()->Ranges.InUseMask = 1u << 9;
    // Range 4 stands for another resource's range: clearing range 9 has to take its own bit out of
    // both masks and leave bit 4 set.
    S()->Ranges.UnboundMask = 1u << 9 | 1u << 4;
    S()->Ranges.Range[9].AccessType = HWM_RANGE_ACCESS_34;
    ASSERT_EQ(QV_OK, hwmClearRange_krv(S(), r, 0, 1, nullptr));
    EXPECT_EQ(RM_RANGE_TABLE_NONE, Entry(r, 0));
    EXPECT_EQ(0u, S()->Ranges.InUseMask);
    EXPECT_EQ(1u << 4, S()->Ranges.UnboundMask);
    // The first clear emptied the entry, so the range is put back before the second variant is
    // tried.
    Hold(r, 0, 9);
    ASSERT_EQ(QV_OK, hwmClearRange_krv(S(), r, 0, 0, nullptr));  // without the wait
    // With the wait, the recorded access type leads to a pair of type 7 before the disable. The
    // two streams are built in separate statements so that their type 0 values come out in the
    // right order.
    const Words withWait = Cat({Pair(7), Enable(9, 0), Pair(0)});
    const Words noWait = Cat({Enable(9, 0), Pair(0)});
    EXPECT_EQ(Cat({withWait, noWait}), Submit()) << qvemu::Decode(last_);
    const auto released = Patches(HWM_RANGE_CLASS_FLAGBUF);
    ASSERT_EQ(2u, released.size());
    EXPECT_EQ(0u, released[0].allocationIndex);
    // Here the slots are released at the last word of the closing pair: word 8 for the first clear
    // of 9 words and word 14 for the second of 6. The unbind of a reserved range releases them
    // earlier, at the end of its disable.
    EXPECT_EQ(At((uint32_t)withWait.size() - 1), released[0].patchOffset);
    EXPECT_EQ(At((uint32_t)(withWait.size() + noWait.size()) - 1), released[1].patchOffset);
}

TEST_F(RangeTest, UnboundRangesAreReleasedAfterTheNextSubmission)
{
    RM_RESOURCE_KRV* target = Make();
    RM_RESOURCE_KRV* texture = Make(1, 2, false, false);
    Hold(target, 0, 12);
    Hold(texture, 0, 13);
    for (auto [range, res] : {std::pair<uint32_t, RM_RESOURCE_KRV*>{12, target}, {13, texture}}) {
        S()->Ranges.InUseMask |= 1u << range;
        // The range has to lead back to its resource and entry, because the release calls below
        // are given no resource. They must still empty the right table entry.
        S()->Ranges.Range[range].pLayoutEntry = &res->pAllocations[0];
        S()->Ranges.Range[range].SubResource = 0;
    }
    S()->Sync.DrawReadFence10 = 77;
    ASSERT_EQ(QV_OK, hwmUnboundRange_krv(S(), target, 0));
    ASSERT_EQ(QV_OK, hwmUnboundRange_krv(S(), texture, 0));
    // Unbinding moves the bits from one mask to the other (3 << 12 is ranges 12 and 13) and writes
    // no commands. The table entries go on naming their ranges until the release.
    EXPECT_EQ(0u, S()->Ranges.InUseMask);
    EXPECT_EQ(3u << 12, S()->Ranges.UnboundMask);
    // The range keeps the draw-read fence value that was current when it was unbound, so a later
    // release or eviction can tell how old the unbinding is.
    EXPECT_EQ(77u, S()->Ranges.Range[12].UnbindFence);

    // Nothing was submitted since: nothing to release.
    ASSERT_EQ(QV_OK, hwmRemoveUnuseRanges_krv(S(), nullptr));
    EXPECT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_TRUE(qvemu::Submissions().empty());
    // The notice is given by hand because the flush above had nothing to submit. It copies the
    // unbound ranges into the mask from which the release calls take their work.
    hwmNotify_krv(S(), HWM_NOTIFY_SUBMITTED);
    EXPECT_EQ(3u << 12, S()->Ranges.SubmittedUnboundMask);

    // Render targets' unbound ranges go first, with their wait.
    ASSERT_EQ(QV_OK, hwmRemoveDiscardRangesForRenderTarget_krv(S(), nullptr));
    // The first call releases range 12 alone and leaves the texture's range 13 to the general call
    // that follows.
    EXPECT_EQ(RM_RANGE_TABLE_NONE, Entry(target, 0));
    EXPECT_EQ(13u, Entry(texture, 0));
    ASSERT_EQ(QV_OK, hwmRemoveUnuseRanges_krv(S(), nullptr));
    EXPECT_EQ(RM_RANGE_TABLE_NONE, Entry(texture, 0));
    EXPECT_EQ(0u, S()->Ranges.UnboundMask);
    EXPECT_EQ(0u, S()->Ranges.SubmittedUnboundMask);
    // The render target's range waits for fence type 9 before it is disabled. The texture's range
    // is disabled without a wait.
    const Words expected = Cat({Pair(9), Enable(12, 0), Pair(0), Enable(13, 0), Pair(0)});
    EXPECT_EQ(expected, Submit()) << qvemu::Decode(last_);
}

TEST_F(RangeTest, ProgramAllRangesReEmitsLiveRangesOnly)
{
    RM_RESOURCE_KRV* r = Make();
    TIV2_AllocationState* states = cmGetAllocationState(Service(), 0);
    ASSERT_NE(nullptr, states);
    const FakeResource& f = Fake(r);
    auto slot = [](uint32_t cls, uint32_t range) { return SlotBase[cls] + range; };
    auto* data = reinterpret_cast<__SvcAllocation*>((uintptr_t)f.allocs[0].hAllocation);
    auto* flags = reinterpret_cast<__SvcAllocation*>((uintptr_t)f.flagBuf.Allocation.hAllocation);
    // Fills the three reference slots of ranges 2 and 3 as earlier binds would have left them,
    // while the in-use mask below marks range 2 alone as live.
    for (uint32_t range : {2u, 3u}) {
        states[slot(HWM_RANGE_CLASS_START, range)] = {data, 0, 0};
        states[slot(HWM_RANGE_CLASS_END, range)] = {data, kCovered, 0};
        states[slot(HWM_RANGE_CLASS_FLAGBUF, range)] = {flags, 0x40, 0};
    }
    S()->Ranges.InUseMask = 1u << 2;

    // Neither forced nor dirty: nothing.
    ASSERT_EQ(QV_OK, hwmProgramAllRanges_krv(S(), 0, nullptr));
    EXPECT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_TRUE(qvemu::Submissions().empty());
    // The call returned early, so even the slot of the range that is not live was left as it was.
    EXPECT_EQ(data, states[slot(HWM_RANGE_CLASS_START, 3)].pAllocation);

    S()->Ranges.Dirty = 1;
    ASSERT_EQ(QV_OK, hwmProgramAllRanges_krv(S(), 0, nullptr));
    EXPECT_EQ(0u, S()->Ranges.Dirty);
    // The slots of a range that is not in use must be emptied. Otherwise the command buffer would
    // go on referring to allocations that no range needs.
    for (uint32_t cls : {HWM_RANGE_CLASS_START, HWM_RANGE_CLASS_END, HWM_RANGE_CLASS_FLAGBUF})
        EXPECT_EQ(nullptr, states[slot(cls, 3)].pAllocation) << cls;  // range 3 is not live
    // Range 2 starts at 0x6420, and the three writes go to the start, end and flag buffer
    // registers behind its control word. The address words are 0 because the references at words
    // 1, 3 and 5 supply them.
    const Words expected = Cat({{0x30006424u, 0, 0x30006428u, 0, 0x3000642Cu, 0}, Pair(0)});
    EXPECT_EQ(expected, Submit()) << qvemu::Decode(last_);
    const uint32_t classes[3] = {HWM_RANGE_CLASS_START, HWM_RANGE_CLASS_END,
                                 HWM_RANGE_CLASS_FLAGBUF};
    const uint32_t offsets[3] = {0, kCovered, 0x40};
    for (uint32_t k = 0; k < 3; ++k) {
        const auto p = Patches(classes[k]);
        ASSERT_EQ(1u, p.size()) << k;
        EXPECT_EQ(slot(classes[k], 2), p[0].slotId);
        EXPECT_EQ(offsets[k], p[0].allocationOffset);
        EXPECT_EQ(At(1 + 2 * k), p[0].patchOffset);
        EXPECT_EQ(k == 2 ? 1u : 0u, last_.allocations[p[0].allocationIndex].flags & 1u);
    }

    // Forced with nothing live: the slots are forgotten, nothing written.
    S()->Ranges.InUseMask = 0;
    ASSERT_EQ(QV_OK, hwmProgramAllRanges_krv(S(), 1, nullptr));
    EXPECT_EQ(nullptr, states[slot(HWM_RANGE_CLASS_START, 2)].pAllocation);
    // Drops the submission made earlier in this test, so that an empty list really means that the
    // forced call wrote nothing.
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_TRUE(qvemu::Submissions().empty());
}

TEST_F(RangeTest, AccessTypesThatNeedAnUpdate)
{
    struct Case {
        uint32_t now, current, update;
    } cases[] = {
        {10, 6, 1},   // other group
        {6, 2, 1},    // same group, higher level
        {2, 6, 0},    // same group, lower level
        {12, 29, 1},  // same group and level
        {10, 10, 1},
        {3, 40, 1},   // both level 0 of group 0
        {3, 10, 1},
    };
    // Of these cases, just the weaker access of the same group, 2 over 6, leaves the range as it
    // is. The same level, a higher level or a change of group asks for an update.
    for (const Case& c : cases)
        EXPECT_EQ(c.update, hwmiNeedUpdateRangeInfo_krv(S(), c.now, c.current))
            << c.now << " over " << c.current;
}

TEST_F(RangeTest, RefusedRequestsWriteNothing)
{
    RM_RESOURCE_KRV* r = Make();
    RM_RESOURCE_KRV bare = {};
    // Ranges are numbered 0 to 31, matching the 32 bits of the masks, so 32 is the first number to
    // be refused.
    HWM_RESERVED_RANGE_KRV q = Request(r, 1, 32, 0, 0);
    EXPECT_EQ(QV_E_INVALIDARG, hwmSwitchReservedRange_krv(S(), &q, nullptr));
    // The request is rebuilt with a valid range before each further fault, so that each refusal
    // has a single cause.
    q = Request(r, 1, 7, 0, 0);
    q.SubResource = 1;  // one entry only
    EXPECT_EQ(QV_E_INVALIDARG, hwmSwitchReservedRange_krv(S(), &q, nullptr));
    q = Request(&bare, 1, 7, 0, 0);
    EXPECT_EQ(QV_E_INVALIDARG, hwmSwitchReservedRange_krv(S(), &q, nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, hwmSwitchReservedRange_krv(S(), nullptr, nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, hwmiSetRange_krv(S(), r, 0, 40, 0, 0, nullptr, nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, hwmiWaitRange_krv(S(), 32, nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, hwmUnboundRange_krv(S(), &bare, 0));
    EXPECT_EQ(QV_E_INVALIDARG, hwmFlushMxuCache_krv(nullptr, 0, nullptr));
    // Nothing may have been written before a request was found to be bad. A flush that produces no
    // submission shows this for all the calls above at once.
    EXPECT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_TRUE(qvemu::Submissions().empty());
}

TEST_F(RangeTest, FreeMxuRangeReleasesEveryEntryOfASurfaceArray)
{
    RM_RESOURCE_KRV* r = Make(3, 1, true);
    Hold(r, 0, 20);
    // Entries 0 and 2 hold ranges 20 and 21 while entry 1 holds none. The walk has to pass over
    // the empty entry, which adds no words, and still reach the last one.
    Fake(r).table[2] = 21;
    S()->Ranges.InUseMask = 3u << 20;
    ASSERT_EQ(QV_OK, rmFreeMxuRange_krv(S(), r, nullptr));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(RM_RANGE_TABLE_NONE, Entry(r, i)) << i;
    EXPECT_EQ(0u, S()->Ranges.InUseMask);
    const Words expected =
        Cat({Pair(9), Enable(20, 0), Pair(0), Pair(9), Enable(21, 0), Pair(0)});
    EXPECT_EQ(expected, Submit()) << qvemu::Decode(last_);
    RM_RESOURCE_KRV bare = {};
    // A resource without range tables has nothing to free, and this counts as success.
    EXPECT_EQ(QV_OK, rmFreeMxuRange_krv(S(), &bare, nullptr));
}

// ---- Server rows ---------------------------------------------------------------

TEST(RangeRows, EachServerClaimsItsOwnRow)
{
    // There are two values for a free row, and one row starts with each, so a search that knows
    // just one of them fails here.
    uint32_t index[2] = {RM_RANGE_INDEX_FREE_ALT, RM_RANGE_INDEX_FREE};
    // A recognisable filling that shows which places a claim overwrites: the two entries of the
    // claimed row become empty and the other row keeps 0x1234.
    uint32_t table[4] = {0x1234, 0x1234, 0x1234, 0x1234};
    RM_FLAGBUF_STATE_KRV state = {};
    state.RangeUserCount = 2;
    state.EntryCount = 2;
    state.pRangeIndex = index;
    state.pRangeTable = table;
    RM_RESOURCE_KRV r = {};
    r.pFlagBuffer = &state;
    // Three zeroed records in one block are enough, because apart from ServerId the test sets no
    // server field. The single free at the end releases all three.
    TIV2Server_krv* a = static_cast<TIV2Server_krv*>(std::calloc(3, sizeof(TIV2Server_krv)));
    TIV2Server_krv* b = a + 1;
    TIV2Server_krv* c = a + 2;
    a->ServerId = 4;
    b->ServerId = 9;
    c->ServerId = 11;

    EXPECT_EQ(nullptr, hwmiRangeEntry_krv(a, &r, 1, 0));  // no row, no claim
    uint32_t* ea = hwmiRangeEntry_krv(a, &r, 1, 1);        // 0xFFFFFFFF reads as free
    ASSERT_EQ(&table[1], ea);
    EXPECT_EQ(4u, index[0]);
    EXPECT_EQ(RM_RANGE_TABLE_NONE, table[0]);
    EXPECT_EQ(0x1234u, table[2]);
    // Server b gets the second row, so its entry 1 is at 1 * 2 + 1 = 3, the row times EntryCount
    // plus the entry.
    EXPECT_EQ(&table[3], hwmiRangeEntry_krv(b, &r, 1, 1));
    EXPECT_EQ(9u, index[1]);
    EXPECT_EQ(&table[0], hwmiRangeEntry_krv(a, &r, 0, 1));  // found again, not re-filled
    EXPECT_EQ(nullptr, hwmiRangeEntry_krv(c, &r, 0, 1));    // no free row left
    EXPECT_EQ(nullptr, hwmiRangeEntry_krv(a, &r, 2, 1));    // entry out of range
    // Done last, because from here on even the server that owns a row gets no entry.
    state.pRangeTable = nullptr;
    EXPECT_EQ(nullptr, hwmiRangeEntry_krv(a, &r, 0, 1));
    std::free(a);
}

// ---- Acquire scheme -------------------------------------------------------------

class RangeAcquire : public RangeTest {
protected:
    void Queue(RM_RESOURCE_KRV* r, uint32_t entry, uint32_t priority, uint32_t rangeClass = 0)
    {
        void* list = S()->Ranges.pAcquireList;
        const uint32_t i = utlArrayListNew(list);
        ASSERT_NE(UTL_INDEX_NONE, i);
        // The element is filled in before utlArrayListAdd links it into the list. Flag A and
        // access to a target are preset so that the programmed range matches RangePacket.
        auto* q = static_cast<HWM_RANGE_REQUEST_KRV*>(utlArrayListGetAt(list, i));
        q->pResource = r;
        q->SubResource = entry;
        q->Priority = priority;
        q->AccessType = HWM_RANGE_ACCESS_TARGET;
        q->Kind = 0;
        q->Flags = HWM_RANGE_REQUEST_FLAG_A;
        q->RangeClass = rangeClass;
        utlArrayListAdd(list, i, 1);
    }
    // Marks ranges first-last in use by `owner` with a priority.
    void Busy(RM_RESOURCE_KRV* owner, uint32_t first, uint32_t last, uint32_t priority)
    {
        // Both ends are included. The owner's table is not changed, so a test that wants to see an
        // eviction from the table has to enter the range there as well.
        for (uint32_t r = first; r <= last; ++r) {
            S()->Ranges.InUseMask |= 1u << r;
            S()->Ranges.Range[r].pLayoutEntry = &owner->pAllocations[0];
            S()->Ranges.Range[r].Priority = priority;
        }
    }
    uint32_t Count(void* list) { return utlArrayListGetCount(list); }
};

TEST_F(RangeAcquire, FreeRangeIsAssignedAndThenProgrammed)
{
    RM_RESOURCE_KRV* r = Make();
    Queue(r, 0, 5);
    ASSERT_EQ(QV_OK, hwmAcquireRanges_krv(S(), nullptr));
    // For class 0 the choice starts at range 8, while the request of class 1 below gets range 0.
    // Nothing has been written at this point, and the request stays in the list.
    EXPECT_EQ(8u, Entry(r, 0));
    EXPECT_EQ(1u << 8, S()->Ranges.InUseMask);
    EXPECT_EQ(&r->pAllocations[0], S()->Ranges.Range[8].pLayoutEntry);
    EXPECT_EQ(5u, S()->Ranges.Range[8].Priority);
    EXPECT_EQ(1u, Count(S()->Ranges.pAcquireList));
    // This second step writes the packets for the assigned ranges and empties the list. Acquiring
    // without it leaves the range reserved but not programmed.
    ASSERT_EQ(QV_OK, hwmSetRanges_krv(S(), nullptr));
    EXPECT_EQ(0u, Count(S()->Ranges.pAcquireList));
    EXPECT_EQ(Cat({RangePacket(8), Pair(0)}), Submit()) << qvemu::Decode(last_);

    // A request of another range class gets range 0.
    RM_RESOURCE_KRV* other = Make();
    Queue(other, 0, 5, 1);
    ASSERT_EQ(QV_OK, hwmAcquireRanges_krv(S(), nullptr));
    EXPECT_EQ(0u, Entry(other, 0));
}

TEST_F(RangeAcquire, EvictionPrefersTheOldestUnboundThenTheLowestPriority)
{
    RM_RESOURCE_KRV* owner = Make(3, 1, true);
    Hold(owner, 1, 10);
    Fake(owner).table[2] = 11;
    // Takes ranges 8 to 26 at priority 9, which leaves no free range for class 0. Ranges 10 and 11
    // are then moved to the unbound mask, so they are the ones that may be taken back.
    Busy(owner, 8, 26, 9);
    S()->Ranges.InUseMask &= ~(3u << 10);
    S()->Ranges.UnboundMask = 3u << 10;
    S()->Ranges.Range[10].SubResource = 1;
    S()->Ranges.Range[10].UnbindFence = 50;
    S()->Ranges.Range[11].SubResource = 2;
    S()->Ranges.Range[11].UnbindFence = 20;

    RM_RESOURCE_KRV* a = Make();
    Queue(a, 0, 5);
    ASSERT_EQ(QV_OK, hwmAcquireRanges_krv(S(), nullptr));
    // Range 11 is chosen because its unbind fence 20 is smaller than the 50 of range 10, although
    // 10 has the lower number. The owner's entry 2 has to be emptied, or two resources would name
    // the same range.
    EXPECT_EQ(11u, Entry(a, 0));               // the smaller unbind fence
    EXPECT_EQ(RM_RANGE_TABLE_NONE, Entry(owner, 2));  // detached
    EXPECT_EQ(10u, Entry(owner, 1));
    EXPECT_EQ(1u << 10, S()->Ranges.UnboundMask);

    // Everything in use at priority 9 except range 15 at priority 1.
    S()->Ranges.UnboundMask = 0;
    Busy(owner, 10, 10, 9);
    // With no unbound range left, priority decides. Request b with priority 5 can take range 15,
    // but c with priority 1 cannot, because the range must be strictly lower than the request.
    S()->Ranges.Range[15].Priority = 1;
    RM_RESOURCE_KRV* b = Make();
    Queue(b, 0, 5);
    RM_RESOURCE_KRV* c = Make();
    Queue(c, 0, 1);  // no range has a lower priority than 1
    ASSERT_EQ(QV_OK, hwmAcquireRanges_krv(S(), nullptr));
    EXPECT_EQ(15u, Entry(b, 0));
    EXPECT_EQ(RM_RANGE_TABLE_NONE, Entry(c, 0));
    // A request that finds no range is kept in the deferred list and its table entry stays empty.
    // The call as a whole still succeeds.
    EXPECT_EQ(1u, Count(S()->Ranges.pDeferredList));
    const uint32_t head = utlArrayListGetHead(S()->Ranges.pDeferredList);
    EXPECT_EQ(c, static_cast<HWM_RANGE_REQUEST_KRV*>(
                     utlArrayListGetAt(S()->Ranges.pDeferredList, head))
                     ->pResource);
}

TEST_F(RangeAcquire, HeldRangesOutsideTheClassAreReleased)
{
    RM_RESOURCE_KRV* r = Make();
    Hold(r, 0, 3);  // range 3 is not for class 0
    S()->Ranges.InUseMask = 1u << 3;
    Queue(r, 0, 5);
    ASSERT_EQ(QV_OK, hwmAcquireRanges_krv(S(), nullptr));
    // Range 3 is given up and its bit cleared before range 8 is assigned, so the resource ends up
    // with one range and not two.
    EXPECT_EQ(8u, Entry(r, 0));
    EXPECT_EQ(1u << 8, S()->Ranges.InUseMask);

    // A held range in use by a stronger access keeps the request waiting.
    S()->Ranges.Range[8].AccessType = HWM_RANGE_ACCESS_SAMPLE;
    void* list = S()->Ranges.pAcquireList;
    // The request of the first part is still in the list, since acquiring does not remove it. It
    // has to go so that the count below refers to the new request alone.
    utlArrayListDeleteAll(list);
    Queue(r, 0, 5);
    auto* q = static_cast<HWM_RANGE_REQUEST_KRV*>(
        utlArrayListGetAt(list, utlArrayListGetHead(list)));
    // Queue presets target access, so the weaker type is written into the queued element
    // afterwards. The entry keeps range 8, and the request moves from this list to the deferred
    // one.
    q->AccessType = 2;  // group 2, level 1, below the sampling level 2
    ASSERT_EQ(QV_OK, hwmAcquireRanges_krv(S(), nullptr));
    EXPECT_EQ(8u, Entry(r, 0));
    EXPECT_EQ(0u, Count(list));
    EXPECT_EQ(1u, Count(S()->Ranges.pDeferredList));
}

}  // namespace
