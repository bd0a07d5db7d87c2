// Escapes: device and contexts, private payloads, allocations, sync objects,
// fence and shared-buffer descriptors.
#include <sys/mman.h>

#include "emu_helpers.h"

namespace emu {
namespace {

using EscapeTest = EmuTest;

// Drives the escape interface from device creation to shared buffers and compares the answers with
// what the qvemu calls report from inside the emulator. A test sets a configuration first when it
// needs one, then opens a device, since the handles it uses come from that device. Refusals are
// provoked by changing one part of a request that otherwise works, often a handle moved by 1 or
// 1000. Live counts and memory contents then show what a request left behind.
TEST_F(EscapeTest, CreateDeviceAnswersThePciImage) {
    qvemu::Config cfg;
    // Card 0 keeps its defaults, card 1 changes only the chip generation, and card 2 sets the
    // identity words directly.
    cfg.cards.resize(3);
    cfg.cards[1].gen = qvemu::ChipGen::TRB1;
    cfg.cards[2].deviceId = 0x1204;
    cfg.cards[2].revision = 3;
    cfg.cards[2].subsystemIds = 0x10003A04;
    cfg.cards[2].word68 = 0xCAFE0068;
    cfg.cards[2].value196 = 0x12345678;
    qvemu::Reset(cfg);
    struct {
        int card;
        uint8_t deviceLow;  // byte 2 selects the chip: 4 TRB2, 2 TRB1
        uint8_t revision;
        uint32_t subsystem, word68, value196;
    } cases[] = {
        {0, 0x04, 0, 0, 0, 0},
        {1, 0x02, 0, 0, 0, 0},
        {2, 0x04, 3, 0x10003A04, 0xCAFE0068, 0x12345678},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        Node n = Device(c.card);
        EXPECT_NE(n.adapter, 0u);
        EXPECT_NE(n.device, 0u);
        // PCI stores the vendor ID low byte first: 0x56 then 0x51 reads as 0x5156.
        EXPECT_EQ(n.pci[0] | n.pci[1] << 8, 0x5156);
        // Only the low byte is compared, so card 2's device ID 0x1204 shows up as 0x04.
        EXPECT_EQ(n.pci[2], c.deviceLow);
        EXPECT_EQ(n.pci[8], c.revision);
        EXPECT_EQ(n.pci[11], 0x03);  // display controller
        EXPECT_EQ(Get32(n.pci, 0x2C), c.subsystem);
        EXPECT_EQ(Get32(n.pci, 0x68), c.word68);
        EXPECT_EQ(Get32(n.pci, 196), c.value196);
    }
    // A wrong adapter or a short answer buffer is refused.
    Node n = Device();
    // Has the full 216 bytes despite its name; the second request below is short only because it
    // declares 100.
    uint8_t small[216] = {};
    Esc bad(2);
    Put32(bad.in, 8, n.adapter + 1);
    Put64(bad.in, 16, Addr(small));
    Put32(bad.in, 24, 216);
    ASSERT_EQ(Send(n.fd, bad), 0);
    EXPECT_EQ(bad.Status(), kInvalid);
    Esc shortBuf(2);
    Put32(shortBuf.in, 8, n.adapter);
    Put64(shortBuf.in, 16, Addr(small));
    Put32(shortBuf.in, 24, 100);
    ASSERT_EQ(Send(n.fd, shortBuf), 0);
    EXPECT_EQ(shortBuf.Status(), kInvalid);
}

TEST_F(EscapeTest, ContextsComeWithHostListsOfTheConfiguredSizes) {
    Node n = Device();
    EXPECT_EQ(Function(n, 1, 12), 4u);  // engine count
    Ctx c[4];
    for (uint32_t e = 0; e < 4; ++e) {
        c[e] = CreateContext(n, e);
        ASSERT_EQ(c[e].status, kOk);
        EXPECT_NE(c[e].handle, 0u);
        // Sizes of the default configuration, which SetUp has restored.
        EXPECT_EQ(c[e].commandBytes, 256u * 1024);
        EXPECT_EQ(c[e].allocationEntries, 1024u);
        EXPECT_EQ(c[e].patchEntries, 2048u);
        EXPECT_EQ(c[e].syncEntries, 64u);
        ASSERT_NE(c[e].commands, nullptr);
        // The memory is the caller's to write, to its last byte.
        c[e].commands[c[e].commandBytes - 1] = 1;
        // Index of the last byte from the entry size: 1024 entries of 8 bytes end at 8191, 2048 of
        // 24 at 49151, and 64 of 16 at 1023.
        c[e].allocationList[c[e].allocationEntries * 8 - 1] = 1;
        c[e].patchList[c[e].patchEntries * 24 - 1] = 1;
        c[e].syncList[c[e].syncEntries * 16 - 1] = 1;
    }
    EXPECT_NE(c[0].handle, c[1].handle);
    EXPECT_EQ(qvemu::LiveContexts(), 4u);
    // Engines count from 0, so with four of them index 4 is the first one refused.
    EXPECT_EQ(CreateContext(n, 4).status, kInvalid);  // beyond the engines

    Esc destroy(4);
    Put32(destroy.in, 8, n.adapter);
    Put32(destroy.in, 12, n.device);
    Put32(destroy.in, 16, c[1].handle);
    ASSERT_EQ(Send(n.fd, destroy), 0);
    EXPECT_EQ(destroy.Status(), kOk);
    // The same request again: its context is gone, so it is refused and the live count stays at 3.
    ASSERT_EQ(Send(n.fd, destroy), 0);
    EXPECT_EQ(destroy.Status(), kInvalid);
    EXPECT_EQ(qvemu::LiveContexts(), 3u);

    // Destroying the device takes its contexts with it.
    Esc gone(1);
    Put32(gone.in, 8, n.adapter);
    Put32(gone.in, 12, n.device);
    ASSERT_EQ(Send(n.fd, gone), 0);
    EXPECT_EQ(gone.Status(), kOk);
    EXPECT_EQ(qvemu::LiveContexts(), 0u);
    EXPECT_EQ(qvemu::LiveDevices(), 0u);
}

TEST_F(EscapeTest, ConfiguredSizesAndEngineCount) {
    qvemu::Config cfg;
    // The engine count is answered as 0, yet engine 0 must still give a context while engine 1 is
    // refused.
    cfg.engineCount = 0;
    cfg.commandBufferBytes = 64 * 1024;
    cfg.allocationListEntries = 16;
    cfg.patchListEntries = 32;
    cfg.syncObjectListEntries = 8;
    qvemu::Reset(cfg);
    Node n = Device();
    EXPECT_EQ(Function(n, 1, 12), 0u);
    Ctx c = CreateContext(n, 0);  // a caller that counts one engine for 0
    ASSERT_EQ(c.status, kOk);
    EXPECT_EQ(c.commandBytes, 64u * 1024);
    EXPECT_EQ(c.allocationEntries, 16u);
    EXPECT_EQ(c.patchEntries, 32u);
    EXPECT_EQ(c.syncEntries, 8u);
    EXPECT_EQ(CreateContext(n, 1).status, kInvalid);
}

TEST_F(EscapeTest, PrivatePayloadsAnswerAtOffset16) {
    qvemu::Config cfg;
    cfg.engineCount = 7;
    // Needs 33 bits, so an answer cut to 32 bits would fail the comparison.
    cfg.reservedVidMemBase = 0x123456789ull;
    cfg.reservedVidMemValue = 42;
    cfg.reservedVidMemSize = 0x40000000ull;
    cfg.flagBufferDisable = 1;
    cfg.engineQuery = 0x55;
    qvemu::Reset(cfg);
    Node n = Device();
    uint8_t p[40];
    uint32_t st;
    EXPECT_EQ(Function(n, 1, 12, &st), 7u);
    EXPECT_EQ(st, kOk);
    // This answer has two parts, the 64-bit base at 16 and a 32-bit value at 24, so the whole
    // payload is fetched.
    Function(n, 1, 16, &st, p);
    EXPECT_EQ(Get64(p, 16), 0x123456789ull);
    EXPECT_EQ(Get32(p, 24), 42u);
    Function(n, 1, 17, &st, p);
    EXPECT_EQ(Get64(p, 16), 0x40000000ull);
    EXPECT_EQ(Function(n, 2, 6), 1u);
    EXPECT_EQ(Function(n, 2, 3), 0x55u);
    // p still holds the answer to selector 1, 17: the two calls in between passed no buffer for
    // the whole payload.
    EXPECT_EQ(Get32(p, 0), 1u);  // the selector words stay
    EXPECT_EQ(Get32(p, 4), 17u);
    // An unknown selector pair gives kNotSupported, while a wrong size or device below gives
    // kInvalid.
    Function(n, 9, 9, &st);
    EXPECT_EQ(st, kNotSupported);

    // Other sizes are refused; a wrong device too.
    uint8_t odd[40] = {};
    Put32(odd, 0, 1);
    Put32(odd, 4, 12);
    // The selector is a valid one and the buffer has 40 bytes, so the declared 36 is the only
    // thing to refuse.
    EXPECT_EQ(Private(n, 0, odd, 36), kInvalid);
    // The copy shares the descriptor, so only the device handle is wrong.
    Node wrong = n;
    wrong.device += 1000;
    EXPECT_EQ(Private(wrong, 0, odd, 40), kInvalid);
    // The last record belongs to the request just refused: refusals are logged as well, with their
    // payload words.
    auto reqs = qvemu::Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().escapeCode, 20u);
    EXPECT_EQ(reqs.back().privateWords[0], 1u);
    EXPECT_EQ(reqs.back().privateWords[1], 12u);
}

TEST_F(EscapeTest, CompactSubCodesFillTheCallersMemory) {
    qvemu::Config cfg;
    cfg.csBlitSetup = {0xA0, 0xA1};
    qvemu::Reset(cfg);
    Node n = Device();
    uint32_t blit[31] = {};
    ASSERT_EQ(Compact(n, 36, nullptr, 0, blit, sizeof blit), kOk);
    for (int i = 0; i < 31; ++i) {
        EXPECT_NE(blit[i], 0u) << i;
        // Strictly rising values prove all 31 distinct without comparing every pair.
        if (i > 0) {
            EXPECT_GT(blit[i], blit[i - 1]);  // distinct kernel-owned areas
        }
    }
    uint32_t cs[8] = {};
    ASSERT_EQ(Compact(n, 40, nullptr, 0, cs, sizeof cs), kOk);
    // The first two words come from csBlitSetup; the third isn't configured here and must only be
    // non-zero.
    EXPECT_EQ(cs[0], 0xA0u);
    EXPECT_EQ(cs[1], 0xA1u);
    EXPECT_NE(cs[2], 0u);
    // Sub-code 36 answers 31 words, 124 bytes, so a 32-byte buffer is refused.
    uint32_t tooSmall[8] = {};
    EXPECT_EQ(Compact(n, 36, nullptr, 0, tooSmall, sizeof tooSmall), kInvalid);

    uint32_t handle = 0;
    ASSERT_EQ(CreateAllocation(n, 4096, &handle), kOk);
    uint32_t info = 0;
    ASSERT_EQ(Compact(n, 44, &handle, 4, &info, 4), kOk);
    // The answer is one 32-bit word, so the address is compared by its low half.
    EXPECT_EQ(info, static_cast<uint32_t>(qvemu::AllocationGpuAddress(handle)));
    uint32_t unknown = handle + 1000;
    EXPECT_EQ(Compact(n, 44, &unknown, 4, &info, 4), kInvalid);
    // A bad handle gives kInvalid, but a sub-code the driver doesn't know gives kNotSupported.
    EXPECT_EQ(Compact(n, 45, nullptr, 0, &info, 4), kNotSupported);
}

TEST_F(EscapeTest, AllocationsAreHostMemory) {
    Node n = Device();
    // 5000 is deliberately no multiple of the page size: the reported size must stay exact while
    // the mapping below covers whole pages. The second allocation asks for a larger alignment than
    // the default 4096.
    std::vector<Description> d{Description(5000), Description(100, 65536)};
    std::vector<uint32_t> h;
    uint32_t resource = 0;
    ASSERT_EQ(CreateAllocations(n, d, &h, &resource, true), kOk);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_NE(h[0], 0u);
    EXPECT_NE(h[0], h[1]);
    EXPECT_NE(resource, 0u);
    EXPECT_EQ(qvemu::LiveAllocations(), 2u);
    EXPECT_EQ(qvemu::AllocationGpuAddress(h[1]) % 65536, 0u);  // alignment kept

    uint32_t st;
    uint8_t* cpu = static_cast<uint8_t*>(Lock(n, h[0], &st));
    ASSERT_EQ(st, kOk);
    size_t size = 0;
    // The locked address and the emulator's own view must be the same memory.
    EXPECT_EQ(cpu, qvemu::AllocationMemory(h[0], &size));
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(cpu[0], 0);  // fresh memory reads 0
    std::memset(cpu, 0x5A, 5000);

    // The node maps the allocation at its offset: the same pages.
    Esc info(23);
    Put32(info.in, 8, n.device);
    Put32(info.in, 12, h[0]);
    ASSERT_EQ(Send(n.fd, info), 0);
    ASSERT_EQ(info.Status(), kOk);
    EXPECT_EQ(Get32(info.out, 4), 5000u);
    EXPECT_EQ(Get32(info.out, 8), static_cast<uint32_t>(qvemu::AllocationGpuAddress(h[0])));
    uint32_t offset = Get32(info.out, 12);
    EXPECT_EQ(offset, qvemu::AllocationMapOffset(h[0]));
    EXPECT_EQ(Get32(info.out, 24), 1u);  // locked once
    // 5000 bytes take two 4096-byte pages, hence 8192; the three pages asked for below go beyond
    // the allocation.
    uint8_t* view = static_cast<uint8_t*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, n.fd, offset));
    ASSERT_NE(view, MAP_FAILED) << strerror(errno);
    EXPECT_EQ(view[4999], 0x5A);
    // Written through one view and read through the other, which shows that the mapping isn't a
    // copy.
    view[0] = 0x11;
    EXPECT_EQ(cpu[0], 0x11);
    // Beyond the allocation, unaligned, or the driver's own view: refused.
    EXPECT_EQ(mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, n.fd, offset), MAP_FAILED);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, n.fd, offset + 1), MAP_FAILED);
    // The locked address belongs to the driver, so the test can't unmap it and pull the memory
    // away.
    EXPECT_EQ(munmap(cpu, 4096), -1);

    // Unlock one allocation, then destroy them; a second destroy is refused.
    Esc unlock(9);
    // Escape 9 takes a count at 12 and the address of a handle array at 24, here an array of one.
    Put32(unlock.in, 8, n.device);
    Put32(unlock.in, 12, 1);
    Put64(unlock.in, 24, Addr(&h[0]));
    ASSERT_EQ(Send(n.fd, unlock), 0);
    EXPECT_EQ(unlock.Status(), kOk);
    EXPECT_EQ(DestroyAllocations(n, {h[0]}), kOk);
    EXPECT_EQ(DestroyAllocations(n, {h[0]}), kInvalid);
    EXPECT_EQ(qvemu::AllocationMemory(h[0]), nullptr);
    EXPECT_EQ(view[4999], 0x5A);  // a mapping outlives the allocation
    EXPECT_EQ(munmap(view, 8192), 0);
    // h[0] is already gone, so destroying by resource has only h[1] left to take and brings the
    // live count to 0.
    EXPECT_EQ(DestroyAllocations(n, {}, resource), kOk);  // by resource: the rest
    EXPECT_EQ(qvemu::LiveAllocations(), 0u);

    // Freed memory comes back zeroed.
    uint32_t again = 0;
    ASSERT_EQ(CreateAllocation(n, 5000, &again), kOk);
    uint8_t* fresh = static_cast<uint8_t*>(Lock(n, again));
    ASSERT_NE(fresh, nullptr);
    // The first allocation was filled with 0x5A, so reused memory that wasn't cleared would show
    // here.
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(fresh[i], 0) << i;
}

TEST_F(EscapeTest, MappedPagesStayReservedUntilTheLastUnmap) {
    Node n = Device();
    uint32_t first = 0;
    ASSERT_EQ(CreateAllocation(n, 8192, &first), kOk);
    uint64_t offset = qvemu::AllocationMapOffset(first);
    uint8_t* view = static_cast<uint8_t*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, n.fd,
                                               static_cast<off_t>(offset)));
    ASSERT_NE(view, MAP_FAILED);
    // Byte 4096 is the first of the second page, the half that stays mapped after the next unmap.
    view[4096] = 7;
    ASSERT_EQ(munmap(view, 4096), 0);  // half of it
    ASSERT_EQ(DestroyAllocations(n, {first}), kOk);
    uint32_t second = 0;
    ASSERT_EQ(CreateAllocation(n, 8192, &second), kOk);
    // The offset must not be handed out again while a page is mapped, though its allocation is
    // destroyed; otherwise the old view would show the new allocation's data.
    EXPECT_NE(qvemu::AllocationMapOffset(second), offset);  // still shown by the mapping
    EXPECT_EQ(view[4096], 7);
    ASSERT_EQ(munmap(view + 4096, 4096), 0);
    uint32_t third = 0;
    ASSERT_EQ(CreateAllocation(n, 8192, &third), kOk);
    // With the last page unmapped the old offset is free again, even though the second allocation
    // is still alive.
    EXPECT_EQ(qvemu::AllocationMapOffset(third), offset);  // given back, and cleared
    EXPECT_EQ(static_cast<uint8_t*>(qvemu::AllocationMemory(third))[4096], 0);
}

TEST_F(EscapeTest, AllocationRequestsAreChecked) {
    Node n = Device();
    std::vector<uint32_t> h;
    std::vector<Description> none;
    EXPECT_EQ(CreateAllocations(n, none, &h), kInvalid);            // no allocation
    // One more than the limit of 51 descriptions in a request.
    std::vector<Description> many(52, Description(4096));
    EXPECT_EQ(CreateAllocations(n, many, &h), kInvalid);            // more than 51
    std::vector<Description> zero{Description(0)};
    EXPECT_EQ(CreateAllocations(n, zero, &h), kInvalid);
    qvemu::Config cfg;
    cfg.heapMegabytes = 16;
    // The reset applies the 16 MB heap, and a new device is opened after it; n isn't used again.
    qvemu::Reset(cfg);
    Node m = Device();
    std::vector<Description> huge{Description(64u << 20)};
    EXPECT_EQ(CreateAllocations(m, huge, &h), 0x80000002u);         // out of memory
    // The first two would fit in 16 MB and the third can't. The request must fail as a whole, so
    // the live count below has to be 0 and not 2.
    std::vector<Description> fits{Description(4u << 20), Description(4u << 20), Description(64u << 20)};
    EXPECT_EQ(CreateAllocations(m, fits, &h), 0x80000002u);
    EXPECT_EQ(qvemu::LiveAllocations(), 0u);                        // nothing of it stays
    uint32_t one;
    EXPECT_EQ(CreateAllocation(m, 8u << 20, &one), kOk);
    uint32_t st;
    EXPECT_EQ(Lock(m, one + 1000, &st), nullptr);
    EXPECT_EQ(st, kInvalid);
}

TEST_F(EscapeTest, OpenResourceFillsTheDescription) {
    Node n = Device();
    std::vector<Description> d{Description(12288)};
    // A word the constructor doesn't set. Reading it back below shows that the whole description
    // is kept, not just the size.
    Put32(d[0].bytes, 120, 0xBEEF);
    std::vector<uint32_t> h;
    uint32_t resource = 0;
    ASSERT_EQ(CreateAllocations(n, d, &h, &resource, true), kOk);
    uint8_t desc[192] = {};
    // One 24-byte record per allocation: the handle comes back at 0, while the description's
    // address goes in at 8 and its size at 16.
    uint8_t record[24] = {};
    Put64(record, 8, Addr(desc));
    Put32(record, 16, 192);
    Esc open(14);
    Put32(open.in, 8, n.device);
    Put32(open.in, 12, resource);
    Put32(open.in, 20, 1);
    Put64(open.in, 32, Addr(record));
    ASSERT_EQ(Send(n.fd, open), 0);
    ASSERT_EQ(open.Status(), kOk);
    EXPECT_EQ(Get32(record, 0), h[0]);
    EXPECT_EQ(Get32(desc, 28), 12288u);
    EXPECT_EQ(Get32(desc, 120), 0xBEEFu);
    // Reuses the working request with only the resource changed.
    Put32(open.in, 12, resource + 1000);
    ASSERT_EQ(Send(n.fd, open), 0);
    EXPECT_EQ(open.Status(), kInvalid);
}

TEST_F(EscapeTest, SyncObjectsHoldValuesAndWaitsAnswerAtOnce) {
    Node n = Device();
    Ctx c = CreateContext(n, 0);
    uint8_t rec[32] = {};
    // The initial value goes in at offset 8, and the new object's handle comes back at offset 0 of
    // the same record.
    Put64(rec, 8, 5);
    Esc create(28);
    Put32(create.in, 8, n.device);
    Put64(create.in, 16, Addr(rec));
    Put32(create.in, 24, 32);
    ASSERT_EQ(Send(n.fd, create), 0);
    ASSERT_EQ(create.Status(), kOk);
    uint32_t sync = Get32(rec, 0);
    EXPECT_NE(sync, 0u);

    uint64_t v = 0;
    ASSERT_EQ(FenceValue(n, 2, sync, &v), kOk);
    EXPECT_EQ(v, 5u);
    // The object stands at 5: waits for 0 and 5 are met, while 6 answers 0x102 at once instead of
    // blocking until someone signals.
    struct {
        uint64_t want;
        uint32_t status;
    } waits[] = {{0, kOk}, {5, kOk}, {6, 0x102}};
    for (const auto& w : waits)
        EXPECT_EQ(Wait(n, c.handle, sync, w.want), w.status) << w.want;
    v = 9;
    ASSERT_EQ(FenceValue(n, 1, sync, &v), kOk);
    EXPECT_EQ(Wait(n, c.handle, sync, 9), kOk);
    // FenceValue sends the value even when the operation is refused, so it is put back to a known
    // one.
    v = 0;
    EXPECT_EQ(FenceValue(n, 3, sync, &v), kInvalid);          // no such operation
    EXPECT_EQ(FenceValue(n, 2, sync + 1000, &v), kInvalid);   // no such object
    EXPECT_EQ(Wait(n, c.handle + 1000, sync, 0), kInvalid);   // no such context

    // Code 29 signals with a context and destroys with the device.
    Esc signal(29);
    // The two uses of code 29 differ only in the handle at offset 8. A context adds one to the
    // value, 9 to 10 here; a device destroys the object.
    Put32(signal.in, 8, c.handle);
    Put32(signal.in, 12, sync);
    ASSERT_EQ(Send(n.fd, signal), 0);
    EXPECT_EQ(signal.Status(), kOk);
    ASSERT_EQ(FenceValue(n, 2, sync, &v), kOk);
    EXPECT_EQ(v, 10u);
    Esc destroy(29);
    Put32(destroy.in, 8, n.device);
    Put32(destroy.in, 12, sync);
    ASSERT_EQ(Send(n.fd, destroy), 0);
    EXPECT_EQ(destroy.Status(), kOk);
    EXPECT_EQ(qvemu::LiveSyncObjects(), 0u);

    // Objects made by a test serve the device as well.
    uint32_t t = qvemu::CreateSyncObject(3);
    v = 4;
    ASSERT_EQ(FenceValue(n, 1, t, &v), kOk);
    ASSERT_TRUE(qvemu::SyncObjectValue(t, &v));
    EXPECT_EQ(v, 4u);
}

TEST_F(EscapeTest, VideoFencePayloadsReadAndClear) {
    // Set before the device is opened: the value belongs to card 0 and fence type 3, not to a
    // device.
    qvemu::SetFenceValue(0, 3, 77);
    Node n = Device();
    // Captures n by reference, so after the reset below the same lambda sends to the newly opened
    // device.
    auto fence = [&](uint32_t code, uint32_t type, uint32_t* answer) {
        uint8_t p[32] = {};
        Put32(p, 0, code);
        Put32(p, 4, type);
        uint32_t st = Private(n, 0, p, 32);
        *answer = Get32(p, 16);
        return st;
    };
    uint32_t a = 0;
    EXPECT_EQ(fence(0x34, 3, &a), kOk);
    EXPECT_EQ(a, 77u);
    // Code 0x35 clears the value that 0x34 reads, so 77 becomes 0.
    EXPECT_EQ(fence(0x35, 3, &a), kOk);
    EXPECT_EQ(fence(0x34, 3, &a), kOk);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(fence(0x34, 8, &a), kInvalid);

    qvemu::Config cfg;
    // With a fixed answer, type 1 reads 0x1234 although no value was set for it.
    cfg.fenceAnswerFixed = true;
    cfg.fenceAnswer = 0x1234;
    qvemu::Reset(cfg);
    n = Device();
    EXPECT_EQ(fence(0x34, 1, &a), kOk);
    EXPECT_EQ(a, 0x1234u);
}

TEST_F(EscapeTest, FenceAndSharedBufferDescriptors) {
    Node n = Device();
    Ctx c = CreateContext(n, 0);
    uint8_t rec[32] = {};
    Put32(rec, 0, n.device);
    Put32(rec, 4, c.handle);
    Put64(rec, 8, 30);
    ASSERT_EQ(ioctl(n.fd, kCreateFenceFd, rec), 0);
    // The new descriptor comes back at offset 16. It isn't given to Keep, so the test closes it
    // itself.
    int fence = static_cast<int>(Get32(rec, 16));
    ASSERT_GE(fence, 0);
    EXPECT_NE(Get32(rec, 20), 0u);  // the fence's GPU address
    uint8_t wait[24] = {};
    Put32(wait, 0, c.handle);
    Put64(wait, 8, 1000000);
    // Filled with ones beforehand, so the 0 read below must have been written by the wait.
    Put32(wait, 16, 0xFFFFFFFF);
    ASSERT_EQ(ioctl(fence, kFenceWait, wait), 0);
    EXPECT_EQ(Get32(wait, 16), 0u);  // signalled: the work retired at once
    Put32(rec, 4, c.handle + 1000);
    EXPECT_EQ(ioctl(n.fd, kCreateFenceFd, rec), -1);  // no such context

    // A duplicated fence descriptor still is the fence; merging makes a new one.
    int copy = dup(fence);
    uint8_t merge[40] = {};
    // The second fence goes in at offset 0; the merged descriptor comes back in the record's last
    // word, at 36.
    Put32(merge, 0, static_cast<uint32_t>(copy));
    ASSERT_EQ(ioctl(fence, kFenceMerge, merge), 0);
    int merged = static_cast<int>(Get32(merge, 36));
    ASSERT_GE(merged, 0);
    EXPECT_EQ(ioctl(merged, kFenceWait, wait), 0);

    // Export an allocation, attach the fence, read it back as a new descriptor.
    uint32_t h = 0;
    ASSERT_EQ(CreateAllocation(n, 4096, &h), kOk);
    uint8_t exp[12] = {};
    Put32(exp, 0, h);
    ASSERT_EQ(ioctl(n.fd, kHandleToFd, exp), 0);
    int buf = static_cast<int>(Get32(exp, 8));
    ASSERT_GE(buf, 0);
    int32_t f = 0;
    // Having no fence isn't an error: the request succeeds and answers -1.
    ASSERT_EQ(ioctl(buf, kBufGetReadFence, &f), 0);
    EXPECT_EQ(f, -1);  // no fence yet
    f = fence;
    ASSERT_EQ(ioctl(buf, kBufSetWriteFence, &f), 0);
    // Both descriptors of the fence are closed before it is asked for again, so the answer can
    // only come from a reference held by the buffer.
    close(fence);
    close(copy);
    int32_t got = 0;
    ASSERT_EQ(ioctl(buf, kBufGetWriteFence, &got), 0);  // the buffer kept the fence
    ASSERT_GE(got, 0);
    EXPECT_EQ(ioctl(got, kFenceWait, wait), 0);
    close(got);
    f = buf;  // not a fence
    EXPECT_EQ(ioctl(buf, kBufSetReadFence, &f), -1);
    uint8_t imp[12] = {};
    Put32(imp, 0, static_cast<uint32_t>(buf));
    ASSERT_EQ(ioctl(n.fd, kFdToHandle, imp), 0);
    // Importing on the node that exported it gives back the same handle, not a second allocation.
    EXPECT_EQ(Get32(imp, 8), h);
    // The buffer maps its allocation.
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, buf, 0);
    ASSERT_NE(p, MAP_FAILED);
    static_cast<uint8_t*>(p)[1] = 9;
    EXPECT_EQ(static_cast<uint8_t*>(qvemu::AllocationMemory(h))[1], 9);
    munmap(p, 4096);
    close(buf);
    close(merged);
    // The fence, its copy, the merged fence, the returned one and the buffer are closed by now. A
    // higher count would mean that one of them leaked; the node itself is closed in TearDown.
    EXPECT_EQ(qvemu::OpenDescriptors(), 1u);  // the node
}

}  // namespace
}  // namespace emu
