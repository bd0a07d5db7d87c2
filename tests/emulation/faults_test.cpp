// Fault injection: failing requests and escapes, statuses, refused opens.
#include "emu_helpers.h"

namespace emu {
namespace {

using FaultTest = EmuTest;

// Gives 0 or the negated errno, the same form as the result field of a recorded request, so both
// can be compared with one constant.
int BusIdRequest(int fd) {
    uint8_t rec[16] = {};
    return ioctl(fd, kGetBusid, rec) == 0 ? 0 : -errno;
}

TEST_F(FaultTest, NthRequestFailsOnceEveryRequestWithZero) {
    int fd = Keep(OpenCard(0));
    // The second argument counts matching requests from 1: with 2 the first passes, the second
    // fails and the third passes again, as the fault is then spent.
    qvemu::FailIoctl(kGetBusid, 2, EIO);
    EXPECT_EQ(BusIdRequest(fd), 0);
    EXPECT_EQ(BusIdRequest(fd), -EIO);
    EXPECT_EQ(BusIdRequest(fd), 0);
    auto reqs = qvemu::Requests();
    // A request that was made to fail is still recorded, so the failure sits at index 1.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].code, kGetBusid);
    EXPECT_EQ(reqs[1].result, -EIO);

    qvemu::FailIoctl(kEscape, 0, ENOMEM);
    for (int i = 0; i < 3; ++i) {
        Esc e(34);
        // The marker fills the status word beforehand, so any reply written there would show.
        Put32(e.out, 0, 0xAAAA);
        EXPECT_EQ(Send(fd, e), -ENOMEM);
        EXPECT_EQ(e.Status(), 0xAAAAu);  // the driver never saw it
    }
    // A count of 0 never runs out, so without this call the send below would fail too.
    qvemu::ClearFaults();
    Esc e(34);
    EXPECT_EQ(Send(fd, e), 0);
}

TEST_F(FaultTest, EscapeFailuresAndStatusesReachTheirCode) {
    Node n = Device();
    qvemu::FailEscape(3, 1, EINVAL);
    Esc refused(3);
    Put32(refused.in, 8, n.adapter);
    Put32(refused.in, 12, n.device);
    EXPECT_EQ(Send(n.fd, refused), -EINVAL);  // the request itself fails
    EXPECT_EQ(qvemu::LiveContexts(), 0u);
    // Counting starts when the fault is set: the escape refused above does not count, so the first
    // creation passes and the second gets the status.
    qvemu::FailEscapeStatus(3, 2, 0x80000002u);
    EXPECT_EQ(CreateContext(n, 0).status, kOk);
    Ctx c = CreateContext(n, 1);
    EXPECT_EQ(c.status, 0x80000002u);
    EXPECT_EQ(c.handle, 0u);  // nothing answered, nothing made
    EXPECT_EQ(qvemu::LiveContexts(), 1u);
    EXPECT_EQ(CreateContext(n, 1).status, kOk);
    auto reqs = qvemu::Requests();
    bool seen = false;
    // Unlike a refused escape, a status fault leaves the request's own result at 0 and shows only
    // in the status.
    for (const auto& r : reqs)
        seen = seen || (r.escapeCode == 3 && r.status == 0x80000002u && r.result == 0);
    EXPECT_TRUE(seen);
}

TEST_F(FaultTest, RenderStatusIsRecordedWithTheSubmission) {
    Node n = Device();
    Ctx c = CreateContext(n, 0);
    // The last word holds 9 from bit 5 upwards, the fence value expected once the buffer is
    // carried out.
    uint32_t words[] = {0, 0, 0, 0, 0x64045400, (9u << 5) | 19};
    std::memcpy(c.commands, words, sizeof words);
    qvemu::FailEscapeStatus(10, 1, 0xC000001Du);
    // The refused pass has to come first, while the fence still reads 0; the same buffer then
    // succeeds because the fault is spent.
    for (uint32_t want : {0xC000001Du, kOk}) {
        Esc e(10);
        Put32(e.in, 8, n.device);
        Put32(e.in, 12, c.handle);
        Put32(e.in, 16, sizeof words);
        Put32(e.in, 24, 1);
        ASSERT_EQ(Send(n.fd, e), 0);
        EXPECT_EQ(e.Status(), want);
        auto subs = qvemu::Submissions();
        ASSERT_FALSE(subs.empty());
        EXPECT_EQ(subs.back().status, want);
        EXPECT_EQ(subs.back().dwords.size(), 6u);
        // A refused buffer is not carried out.
        EXPECT_EQ(qvemu::FenceValue(0, 3), want == kOk ? 9u : 0u);
    }
}

TEST_F(FaultTest, PrivatePayloadFaultsMatchTheirWords) {
    Node n = Device();
    qvemu::FailPrivateEscape(1, 12, 1, kInvalid);
    uint32_t st = 0;
    uint8_t p[40];
    EXPECT_EQ(Function(n, 1, 12, &st, p), 0u);  // the payload stays as sent
    EXPECT_EQ(st, kInvalid);
    EXPECT_EQ(Function(n, 1, 12, &st), 4u);
    EXPECT_EQ(st, kOk);
    // A compact form's second word is part of an address: match any.
    qvemu::FailPrivateEscape(36, qvemu::kAnyWord, 0, 0x80000001u);
    uint32_t blit[31] = {};
    EXPECT_EQ(Compact(n, 36, nullptr, 0, blit, sizeof blit), 0x80000001u);
    EXPECT_EQ(blit[0], 0u);
    // The fault on 36 is still armed here, so this call and the next show that other codes pass
    // untouched.
    EXPECT_EQ(Compact(n, 40, nullptr, 0, blit, 32), kOk);
    EXPECT_EQ(Function(n, 2, 6, &st), 0u);
    EXPECT_EQ(st, kOk);
}

TEST_F(FaultTest, RefusedOpensAndTheirEnd) {
    qvemu::Config cfg;
    cfg.cards.resize(2);
    qvemu::Reset(cfg);
    qvemu::RefuseOpen(1, EACCES);
    EXPECT_EQ(OpenCard(1), -1);
    EXPECT_EQ(errno, EACCES);
    int fd = OpenCard(0);
    EXPECT_GE(fd, 0);
    close(fd);
    // Card -1 stands for any card: card 0, which opened a moment ago, is now refused.
    qvemu::RefuseOpen(-1, EBUSY);
    EXPECT_EQ(OpenCard(0), -1);
    EXPECT_EQ(errno, EBUSY);
    qvemu::SetGpuHang(true);
    qvemu::ClearFaults();
    // Card 1 was covered by both refusals, so opening it shows that both are gone.
    fd = Keep(OpenCard(1));
    ASSERT_GE(fd, 0);
    uint8_t rec[24] = {};
    Put32(rec, 0, 30);
    ASSERT_EQ(ioctl(fd, kQueryInfo, rec), 0);
    EXPECT_EQ(Get32(rec, 8), 0u);  // the hang went with the faults
    qvemu::RefuseOpen(0, EACCES);
    qvemu::Reset(cfg);
    fd = OpenCard(0);
    EXPECT_GE(fd, 0);  // so did the refusal with the reset
    close(fd);
}

}  // namespace
}  // namespace emu
