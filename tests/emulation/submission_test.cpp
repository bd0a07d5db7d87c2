// The render escape: what a submission records, what it checks, and the
// video fences it retires.
#include "emu_helpers.h"

namespace emu {
namespace {

class SubmissionTest : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        node_ = Device();
        ctx_ = CreateContext(node_, 2);
        ASSERT_EQ(ctx_.status, kOk);
        ASSERT_EQ(CreateAllocation(node_, 4096, &alloc_), kOk);
    }

    // Writes the commands (then the end marker), one allocation-list entry and
    // the patch entries, as a command manager leaves them.
    void Fill(const std::vector<uint32_t>& words, const std::vector<qvemu::PatchListEntry>& patches) {
        std::memcpy(ctx_.commands, words.data(), words.size() * 4);
        std::memcpy(ctx_.commands + words.size() * 4, "Q7B2", 4);
        qvemu::AllocationListEntry entry{alloc_, 1};
        std::memcpy(ctx_.allocationList + 8, &entry, sizeof entry);
        if (!patches.empty())
            std::memcpy(ctx_.patchList, patches.data(), patches.size() * sizeof(qvemu::PatchListEntry));
    }

    uint32_t Render(uint32_t bytes, uint32_t allocs, uint32_t patches, uint32_t flags = 0, uint32_t context = 0) {
        Esc e(10);
        Put32(e.in, 8, node_.device);
        Put32(e.in, 12, context ? context : ctx_.handle);
        Put32(e.in, 16, bytes);
        Put32(e.in, 24, allocs);
        Put32(e.in, 28, patches);
        Put32(e.in, 52, flags);
        EXPECT_EQ(Send(node_.fd, e), 0);
        return e.Status();
    }

    uint32_t VideoFence(uint32_t type) {
        uint8_t p[32] = {};
        Put32(p, 0, 0x34);
        Put32(p, 4, type);
        EXPECT_EQ(Private(node_, ctx_.handle, p, 32), kOk);
        return Get32(p, 16);
    }

    Node node_;
    Ctx ctx_;
    uint32_t alloc_ = 0;
};

// Header, a VPP fence of value 0x1234 (type 3), an address word, a fence of
// the second codec engine (type 5, value 7).
const std::vector<uint32_t> kWords = {0, 0, 0x10032009, 0, 0x64045400, (0x1234u << 5) | 19, 0,
                                      0x64040400, (7u << 5) | 21};

TEST_F(SubmissionTest, RecordsTheBufferAndTheListsAsSubmitted) {
    Fill(kWords, {{1, 5, 77, 0x10, 24, 16}, {0, 6, 78, 0, 24, 16}});
    ASSERT_EQ(Render(static_cast<uint32_t>(kWords.size() * 4), 2, 2, 0), kOk);
    auto subs = qvemu::Submissions();
    ASSERT_EQ(subs.size(), 1u);
    const qvemu::Submission& s = subs[0];
    EXPECT_EQ(s.card, 0);
    EXPECT_EQ(s.contextHandle, ctx_.handle);
    EXPECT_EQ(s.engine, 2u);
    EXPECT_EQ(s.dwords, kWords);
    ASSERT_EQ(s.allocations.size(), 2u);  // the reserved entry 0 included
    EXPECT_EQ(s.allocations[1].handle, alloc_);
    EXPECT_EQ(s.allocations[1].flags, 1u);
    ASSERT_EQ(s.patches.size(), 2u);
    EXPECT_EQ(s.patches[0].allocationIndex, 1u);
    EXPECT_EQ(s.patches[0].slotId, 5u);
    EXPECT_EQ(s.patches[0].typeWord, 77u);
    EXPECT_EQ(s.patches[0].allocationOffset, 0x10u);
    EXPECT_EQ(s.patches[0].patchOffset, 24u);
    EXPECT_EQ(s.patches[0].splitPoint, 16u);
    EXPECT_EQ(s.patches[1].allocationIndex, 0u);  // a freed slot
    EXPECT_TRUE(s.endMarker);
    EXPECT_EQ(s.status, kOk);
    // Retired at once: the fences read back as the last values submitted.
    EXPECT_EQ(VideoFence(3), 0x1234u);
    EXPECT_EQ(VideoFence(5), 7u);
    EXPECT_EQ(VideoFence(1), 0u);
}

TEST_F(SubmissionTest, NullHardwareRecordsButRunsNothing) {
    Fill(kWords, {});
    ASSERT_EQ(Render(static_cast<uint32_t>(kWords.size() * 4), 1, 0, 1u << 3), kOk);
    auto subs = qvemu::Submissions();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].flags, 8u);
    EXPECT_EQ(VideoFence(3), 0u);
}

TEST_F(SubmissionTest, InconsistentSubmissionsAreRefusedAndRecorded) {
    Fill(kWords, {{1, 5, 77, 0, 4 * 9, 0}});  // the patched word lies beyond the commands
    uint32_t bytes = static_cast<uint32_t>(kWords.size() * 4);
    struct {
        const char* what;
        uint32_t bytes, allocs, patches, context;
    } cases[] = {
        {"length not a multiple of 4", bytes + 2, 1, 0, 0},
        {"length beyond the buffer", ctx_.commandBytes + 4, 1, 0, 0},
        {"more allocation entries than the list", bytes, ctx_.allocationEntries + 1, 0, 0},
        {"more patch entries than the list", bytes, 1, ctx_.patchEntries + 1, 0},
        {"patch beyond the commands", bytes, 2, 1, 0},
        {"unknown context", bytes, 1, 0, ctx_.handle + 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Render(c.bytes, c.allocs, c.patches, 0, c.context), kInvalid) << c.what;
    // An allocation-list entry naming no allocation.
    Fill(kWords, {});
    qvemu::AllocationListEntry stale{alloc_ + 1000, 0};
    std::memcpy(ctx_.allocationList + 8, &stale, sizeof stale);
    EXPECT_EQ(Render(bytes, 2, 0), kInvalid);
    auto subs = qvemu::Submissions();
    ASSERT_EQ(subs.size(), 7u);
    for (const auto& s : subs)
        EXPECT_EQ(s.status, kInvalid);
    EXPECT_EQ(VideoFence(3), 0u);  // nothing of them ran
}

TEST_F(SubmissionTest, ClearRecordsEmptiesBothRecords) {
    Fill({0, 0, 0, 0}, {});
    ASSERT_EQ(Render(16, 1, 0), kOk);
    EXPECT_FALSE(qvemu::Requests().empty());
    qvemu::ClearRecords();
    EXPECT_TRUE(qvemu::Requests().empty());
    EXPECT_TRUE(qvemu::Submissions().empty());
}

}  // namespace
}  // namespace emu
