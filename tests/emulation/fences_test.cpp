// Fence and shared-buffer descriptors as the kernel service calls use them:
// fences that wait for their buffer to retire, merges, the fences a buffer
// holds, private data; and the requests around them (performance events,
// present, video damage, vertical blank, the primary surface).
#include <sys/syscall.h>

#include "emu_helpers.h"

namespace emu {
namespace {

constexpr unsigned long kBufGetPrivate = 0xC0187304ul;
constexpr unsigned long kBufSetPrivate = 0xC0187305ul;
constexpr unsigned long kSendPerfEvent = 0x42287333ul;
constexpr unsigned long kPresent = 0xC038732Bul;
constexpr unsigned long kVsyncInfo = 0xC020732Dul;
constexpr unsigned long kWaitEvent = 0x40207356ul;
constexpr unsigned long kVideoDamage = 0x4010735Bul;

class FenceTest : public EmuTest {
protected:
    void Start(bool pending) {
        qvemu::Config cfg;
        cfg.fencesSignalOnCreate = !pending;
        qvemu::Reset(cfg);
        node_ = Device();
        ctx_ = CreateContext(node_, 0);
        ASSERT_EQ(ctx_.status, kOk);
    }

    struct Fence {
        int fd = -1;
        uint32_t address = 0;
    };

    Fence NewFence(uint64_t value) {
        uint8_t rec[32] = {};
        Put32(rec, 0, node_.device);
        Put32(rec, 4, ctx_.handle);
        Put64(rec, 8, value);
        EXPECT_EQ(ioctl(node_.fd, kCreateFenceFd, rec), 0);
        Fence f{Keep(static_cast<int>(Get32(rec, 16))), Get32(rec, 20)};
        return f;
    }

    // 0 signalled, 1 timed out, -1 the request failed.
    int Wait(int fence) {
        uint8_t w[24] = {};
        Put32(w, 0, ctx_.handle);
        Put64(w, 8, 1000);
        Put32(w, 16, 7);
        if (ioctl(fence, kFenceWait, w) != 0)
            return -1;
        return static_cast<int>(Get32(w, 16));
    }

    int Merge(int a, int b) {
        uint8_t m[40] = {};
        Put32(m, 0, static_cast<uint32_t>(b));
        if (ioctl(a, kFenceMerge, m) != 0)
            return -1;
        return Keep(static_cast<int>(Get32(m, 36)));
    }

    // Submits the header and one memory write of value to address (no patch
    // entry: the form of an access-finished point).
    void WriteSlot(uint32_t address, uint64_t value) {
        uint32_t words[] = {0, 0, 0x10032009, 0, 0x6C040401, address, static_cast<uint32_t>(value),
                            static_cast<uint32_t>(value >> 32)};
        std::memcpy(ctx_.commands, words, sizeof words);
        Esc e(10);
        Put32(e.in, 8, node_.device);
        Put32(e.in, 12, ctx_.handle);
        Put32(e.in, 16, sizeof words);
        Put32(e.in, 24, 1);
        ASSERT_EQ(Send(node_.fd, e), 0);
        ASSERT_EQ(e.Status(), kOk);
    }

    int SharedBuffer() {
        uint32_t h = 0;
        EXPECT_EQ(CreateAllocation(node_, 4096, &h), kOk);
        uint8_t exp[12] = {};
        Put32(exp, 0, h);
        EXPECT_EQ(ioctl(node_.fd, kHandleToFd, exp), 0);
        return static_cast<int>(Get32(exp, 8));
    }

    Node node_;
    Ctx ctx_;
};

TEST_F(FenceTest, PendingFenceSignalsWhenItsSlotReachesItsValue) {
    Start(true);
    Fence f = NewFence(30);
    uint64_t slot = 99;
    ASSERT_TRUE(qvemu::FenceSlotValue(f.address, &slot));
    EXPECT_EQ(slot, 0u);  // a fresh fence: nothing written yet
    EXPECT_EQ(Wait(f.fd), 1);
    WriteSlot(f.address, 29);  // below the value
    EXPECT_EQ(Wait(f.fd), 1);
    WriteSlot(f.address, 30);
    ASSERT_TRUE(qvemu::FenceSlotValue(f.address, &slot));
    EXPECT_EQ(slot, 30u);
    EXPECT_EQ(Wait(f.fd), 0);
    WriteSlot(f.address, 0);  // once signalled it stays so
    EXPECT_EQ(Wait(f.fd), 0);
    auto sub = qvemu::Submissions().back();
    ASSERT_EQ(sub.memoryWrites.size(), 1u);
    EXPECT_TRUE(sub.memoryWrites[0].fenceSlot);
    EXPECT_TRUE(sub.memoryWrites[0].performed);
    // A fence of value 0 has nothing to wait for; addresses outside the fence
    // slots are none.
    EXPECT_EQ(Wait(NewFence(0).fd), 0);
    EXPECT_FALSE(qvemu::FenceSlotValue(f.address + 4, nullptr));
    EXPECT_FALSE(qvemu::FenceSlotValue(0x1000, nullptr));
}

TEST_F(FenceTest, MergedFenceWaitsForBothParts) {
    Start(true);
    Fence a = NewFence(30), b = NewFence(30);
    int ab = Merge(a.fd, b.fd);
    ASSERT_GE(ab, 0);
    WriteSlot(a.address, 30);
    EXPECT_EQ(Wait(a.fd), 0);
    EXPECT_EQ(Wait(ab), 1);
    int abb = Merge(ab, b.fd);  // a merge of a merge still waits for b
    WriteSlot(b.address, 31);
    EXPECT_EQ(Wait(ab), 0);
    EXPECT_EQ(Wait(abb), 0);
    // A merge with something that is no fence is refused.
    EXPECT_EQ(Merge(a.fd, node_.fd), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Wait(node_.fd), -1);
}

TEST_F(FenceTest, SignalledOnCreationByDefault) {
    Start(false);
    Fence f = NewFence(30);
    EXPECT_EQ(Wait(f.fd), 0);
    int m = Merge(f.fd, NewFence(1000).fd);
    EXPECT_EQ(Wait(m), 0);
    // A wait names a context of the fence's card.
    uint8_t w[24] = {};
    Put32(w, 0, ctx_.handle + 1000);
    EXPECT_EQ(ioctl(f.fd, kFenceWait, w), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FenceTest, BufferHoldsItsFencesUntilReplacedOrClosed) {
    Start(true);
    size_t base = qvemu::OpenDescriptors();
    int buf = SharedBuffer();
    Fence f = NewFence(30);
    int32_t v = f.fd;
    ASSERT_EQ(ioctl(buf, kBufSetReadFence, &v), 0);
    Close(f.fd);
    // The buffer answers a new descriptor of the same (still pending) fence.
    int32_t got = -1;
    ASSERT_EQ(ioctl(buf, kBufGetReadFence, &got), 0);
    ASSERT_GE(got, 0);
    EXPECT_EQ(Wait(got), 1);
    WriteSlot(f.address, 30);
    EXPECT_EQ(Wait(got), 0);
    close(got);
    // Setting -1 drops the fence; the write fence was never set.
    v = -1;
    ASSERT_EQ(ioctl(buf, kBufSetReadFence, &v), 0);
    ASSERT_EQ(ioctl(buf, kBufGetReadFence, &got), 0);
    EXPECT_EQ(got, -1);
    ASSERT_EQ(ioctl(buf, kBufGetWriteFence, &got), 0);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(qvemu::OpenDescriptors(), base + 1);  // the buffer alone
    // A buffer closed with a fence attached releases it too.
    Fence g = NewFence(30);
    v = g.fd;
    ASSERT_EQ(ioctl(buf, kBufSetWriteFence, &v), 0);
    Close(g.fd);
    close(buf);
    EXPECT_EQ(qvemu::OpenDescriptors(), base);
    // Fence requests on a buffer and buffer requests on a fence are unknown.
    Fence h = NewFence(1);
    EXPECT_EQ(ioctl(h.fd, kBufSetPrivate, &v), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(FenceTest, PrivateDataOfASharedBuffer) {
    Start(false);
    int buf = Keep(SharedBuffer());
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 3);
    uint8_t rec[24] = {};
    Put64(rec, 0, Addr(data.data()));
    Put32(rec, 8, 100);
    ASSERT_EQ(ioctl(buf, kBufSetPrivate, rec), 0);
    EXPECT_EQ(Get32(rec, 12), 100u);
    // Read back into a smaller buffer: what fits, and the size held.
    std::vector<uint8_t> back(40, 0xEE);
    Put64(rec, 0, Addr(back.data()));
    Put32(rec, 8, 32);
    ASSERT_EQ(ioctl(buf, kBufGetPrivate, rec), 0);
    EXPECT_EQ(Get32(rec, 12), 100u);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 32, data.begin()));
    EXPECT_EQ(back[32], 0xEE);
    // Another descriptor of the same export shares the data.
    int copy = Keep(dup(buf));
    Put32(rec, 8, 0);
    ASSERT_EQ(ioctl(copy, kBufGetPrivate, rec), 0);
    EXPECT_EQ(Get32(rec, 12), 100u);
    // Limits: at most 4096 bytes, an address for a non-empty block.
    Put32(rec, 8, 4097);
    EXPECT_EQ(ioctl(buf, kBufSetPrivate, rec), -1);
    EXPECT_EQ(errno, EINVAL);
    Put64(rec, 0, 0);
    Put32(rec, 8, 4);
    EXPECT_EQ(ioctl(buf, kBufSetPrivate, rec), -1);
    EXPECT_EQ(errno, EFAULT);
}

using RecordTest = EmuTest;

TEST_F(RecordTest, PerformanceEventsAreRecordedWithTheirFields) {
    Node n = Device();
    std::vector<uint8_t> e(552, 0);
    Put32(e.data(), 0, 32);
    Put32(e.data(), 4, 4096);
    Put32(e.data(), 8, 11);
    Put32(e.data(), 12, 12);
    Put64(e.data(), 16, 0x123456789ull);
    Put32(e.data(), 24, 5);
    Put32(e.data(), 28, 6);
    ASSERT_EQ(ioctl(n.fd, kSendPerfEvent, e.data()), 0);
    e[551] = 1;
    Put32(e.data(), 0, 24);
    ASSERT_EQ(ioctl(n.fd, kSendPerfEvent, e.data()), 0);
    auto events = qvemu::PerfEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].size, 32u);
    EXPECT_EQ(events[0].id, 4096u);
    EXPECT_EQ(events[0].pid, 11u);
    EXPECT_EQ(events[0].tid, 12u);
    EXPECT_EQ(events[0].time, 0x123456789ull);
    EXPECT_EQ(events[0].arguments[0], 5u);
    EXPECT_EQ(events[0].arguments[1], 6u);
    EXPECT_TRUE(events[0].restZero);
    EXPECT_FALSE(events[1].restZero);
    for (uint32_t bad : {0u, 23u, 553u}) {
        Put32(e.data(), 0, bad);
        EXPECT_EQ(ioctl(n.fd, kSendPerfEvent, e.data()), -1) << bad;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(qvemu::PerfEvents().size(), 2u);
    qvemu::ClearRecords();
    EXPECT_TRUE(qvemu::PerfEvents().empty());
}

TEST_F(RecordTest, PresentNamesAnEngineContext) {
    Node n = Device();
    Ctx c = CreateContext(n, 1);
    uint8_t p[56] = {};
    for (uint32_t i = 0; i < 14; ++i)
        Put32(p, 4 * i, 100 + i);
    EXPECT_EQ(ioctl(n.fd, kPresent, p), -1);  // offset 12 names no context
    EXPECT_EQ(errno, EINVAL);
    Put32(p, 12, c.handle);
    ASSERT_EQ(ioctl(n.fd, kPresent, p), 0);
    auto sent = qvemu::Presents();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].card, 0);
    EXPECT_EQ(sent[0].words[0], 100u);
    EXPECT_EQ(sent[0].words[3], c.handle);
    EXPECT_EQ(sent[0].words[13], 113u);
}

TEST_F(RecordTest, VerticalBlankWaitsAndInformation) {
    qvemu::Config cfg;
    cfg.cards[0].vsyncValue = 77;
    cfg.vsync = qvemu::VsyncMode::Step;  // one per request
    qvemu::Reset(cfg);
    int fd = Keep(OpenCard(0));
    uint8_t info[32] = {};
    ASSERT_EQ(ioctl(fd, kVsyncInfo, info), 0);
    EXPECT_EQ(Get64(info, 16), 1u);
    EXPECT_EQ(Get32(info, 24), 77u);
    uint8_t wait[32] = {};
    Put32(wait, 8, 8);
    Put64(wait, 16, 50);
    ASSERT_EQ(ioctl(fd, kWaitEvent, wait), 0);
    EXPECT_EQ(qvemu::VsyncCounter(0), 50u);
    Put64(wait, 16, 10);  // already passed: returns at once
    ASSERT_EQ(ioctl(fd, kWaitEvent, wait), 0);
    Put32(wait, 8, 3);    // another kind of event: no effect
    Put64(wait, 16, 500);
    ASSERT_EQ(ioctl(fd, kWaitEvent, wait), 0);
    EXPECT_EQ(qvemu::VsyncCounter(0), 50u);
    ASSERT_EQ(ioctl(fd, kVsyncInfo, info), 0);
    EXPECT_EQ(Get64(info, 16), 51u);
}

TEST_F(RecordTest, VideoDamageQueriesAndReports) {
    int fd = Keep(OpenCard(0));
    uint8_t block[24];
    std::memset(block, 0xEE, sizeof block);
    uint8_t rec[16] = {};
    Put32(rec, 4, 2);
    Put64(rec, 8, Addr(block));
    ASSERT_EQ(ioctl(fd, kVideoDamage, rec), 0);
    EXPECT_EQ(Get32(block, 0), 0u);  // no damage: all zero
    EXPECT_EQ(Get32(block, 12), 0u);
    qvemu::VideoDamage d;
    d.present = true;
    d.id = 3;
    d.word = 0xAB;
    d.left = -2;
    d.top = 4;
    d.right = 640;
    d.bottom = 480;
    qvemu::SetVideoDamage(0, d);
    ASSERT_EQ(ioctl(fd, kVideoDamage, rec), 0);
    EXPECT_EQ(Get32(block, 0), 1u);
    EXPECT_EQ(Get32(block, 4), 3u);
    EXPECT_EQ(Get32(block, 8), 0xABu);
    int16_t edges[4];
    std::memcpy(edges, block + 12, sizeof edges);
    EXPECT_EQ(edges[0], -2);
    EXPECT_EQ(edges[3], 480);
    Put32(rec, 0, 1);
    Put32(rec, 4, 1);  // report
    ASSERT_EQ(ioctl(fd, kVideoDamage, rec), 0);
    EXPECT_EQ(qvemu::VideoDamageReports(0), std::vector<uint32_t>{1});
    Put32(rec, 4, 9);
    EXPECT_EQ(ioctl(fd, kVideoDamage, rec), -1);
    EXPECT_EQ(errno, EINVAL);
    Put32(rec, 4, 2);
    Put64(rec, 8, 0);
    EXPECT_EQ(ioctl(fd, kVideoDamage, rec), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST_F(RecordTest, PrimarySurfaceIsTheConfiguredHandle) {
    for (uint32_t primary : {0u, 0x5150u}) {
        qvemu::Config cfg;
        cfg.cards[0].primarySurface = primary;
        qvemu::Reset(cfg);
        Node n = Device();
        Esc e(13);
        Put32(e.in, 8, n.adapter);
        ASSERT_EQ(Send(n.fd, e), 0);
        EXPECT_EQ(e.Status(), kOk);
        EXPECT_EQ(Get32(e.out, 16), primary);
        Esc bad(13);  // names no adapter
        ASSERT_EQ(Send(n.fd, bad), 0);
        EXPECT_EQ(bad.Status(), kInvalid);
    }
}

}  // namespace
}  // namespace emu
