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
    void Fill(const std::vector<uint32_t>& words, const std::vector<qvemu::PatchListEntry>& patches,
              const std::vector<uint32_t>& more = {}) {
        std::memcpy(ctx_.commands, words.data(), words.size() * 4);
        std::memcpy(ctx_.commands + words.size() * 4, "Q7B2", 4);
        qvemu::AllocationListEntry entry{alloc_, 1};
        std::memcpy(ctx_.allocationList + 8, &entry, sizeof entry);
        for (size_t i = 0; i < more.size(); ++i) {
            qvemu::AllocationListEntry e{more[i], 0};
            std::memcpy(ctx_.allocationList + 8 * (i + 2), &e, sizeof e);
        }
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

    // Fills and submits a buffer of whole words with the allocation as entry 1
    // (and more after it); the last submission.
    qvemu::Submission Run(const std::vector<uint32_t>& words, const std::vector<qvemu::PatchListEntry>& patches,
                          const std::vector<uint32_t>& more = {}) {
        qvemu::ClearRecords();
        Fill(words, patches, more);
        EXPECT_EQ(Render(static_cast<uint32_t>(words.size() * 4), static_cast<uint32_t>(2 + more.size()),
                         static_cast<uint32_t>(patches.size())),
                  kOk);
        auto subs = qvemu::Submissions();
        return subs.empty() ? qvemu::Submission{} : subs.back();
    }

    uint64_t Memory(uint32_t handle, size_t offset) {
        size_t size = 0;
        const uint8_t* p = static_cast<const uint8_t*>(qvemu::AllocationMemory(handle, &size));
        EXPECT_NE(p, nullptr);
        EXPECT_LE(offset + 8, size);
        return p && offset + 8 <= size ? Get64(p, offset) : 0;
    }

    bool AllZero(uint32_t handle) {
        size_t size = 0;
        const uint8_t* p = static_cast<const uint8_t*>(qvemu::AllocationMemory(handle, &size));
        for (size_t i = 0; p && i < size; ++i)
            if (p[i])
                return false;
        return p != nullptr;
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

// A buffer header as the command-buffer callback writes it.
std::vector<uint32_t> Header() { return {0, 0, 0x10032009, 0}; }

std::vector<uint32_t> Words(std::vector<uint32_t> head, const std::vector<uint32_t>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A patch entry for the dword at a word index.
qvemu::PatchListEntry PatchAt(uint32_t word, uint32_t offset, uint32_t index = 1) {
    return qvemu::PatchListEntry{index, 77, 77, offset, word * 4, 0};
}

TEST_F(SubmissionTest, MemoryWriteWithAPatchedAddressWritesTheValue) {
    // The external fence: command, address (patched), value low, value high.
    auto w = Words(Header(), {0x6C040001, 0, 0x89ABCDEF, 0x01234567, 0xEF000400});
    qvemu::Submission sub = Run(w, {PatchAt(5, 0x40)});
    EXPECT_EQ(Memory(alloc_, 0x40), 0x0123456789ABCDEFull) << qvemu::Decode(sub);
    EXPECT_EQ(sub.dwords, w);  // recorded as submitted
    ASSERT_EQ(sub.patchedDwords.size(), w.size());
    EXPECT_EQ(sub.patchedDwords[5], qvemu::AllocationGpuAddress(alloc_) + 0x40);
    ASSERT_EQ(sub.memoryWrites.size(), 1u);
    const qvemu::MemoryWrite& m = sub.memoryWrites[0];
    EXPECT_EQ(m.word, 4u);
    EXPECT_EQ(m.allocation, alloc_);
    EXPECT_EQ(m.offset, 0x40u);
    EXPECT_EQ(m.value, 0x0123456789ABCDEFull);
    EXPECT_TRUE(m.performed);
    EXPECT_FALSE(m.timestamp);
    // Without an offset the entry names the allocation's start.
    Run(Words(Header(), {0x6C040401, 0, 7, 0}), {PatchAt(5, 0xFFFFFFFFu)});
    EXPECT_EQ(Memory(alloc_, 0), 7u);
}

TEST_F(SubmissionTest, MemoryWritesThatNameNoAllocationWriteNothing) {
    uint32_t other = 0;
    ASSERT_EQ(CreateAllocation(node_, 4096, &other), kOk);
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        std::vector<qvemu::PatchListEntry> patches;
        size_t packets;  // memory writes carried out (performed or not)
    } cases[] = {
        {"no patch entry", Words(Header(), {0x6C040001, 0x100000, 5, 0}), {}, 1},
        {"patch entry on another dword", Words(Header(), {0x6C040001, 0, 5, 0}), {PatchAt(6, 0)}, 1},
        {"freed slot", Words(Header(), {0x6C040001, 0, 5, 0}), {PatchAt(5, 0, 0)}, 1},
        {"offset beyond the allocation", Words(Header(), {0x6C040001, 0, 5, 0}), {PatchAt(5, 4092)}, 1},
        {"inside a register write", Words(Header(), {0x30030414, 0x6C040001, 0, 5, 0}), {PatchAt(6, 0)}, 0},
        {"cut off by the end of the buffer", Words(Header(), {0x6C040001, 0, 5}), {PatchAt(5, 0)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvemu::Submission sub = Run(c.words, c.patches, {other});
        EXPECT_TRUE(AllZero(alloc_)) << qvemu::Decode(sub);
        EXPECT_TRUE(AllZero(other));
        ASSERT_EQ(sub.memoryWrites.size(), c.packets);
        for (const auto& m : sub.memoryWrites)
            EXPECT_FALSE(m.performed);
    }
    // Null hardware resolves the patches but carries nothing out.
    Fill(Words(Header(), {0x6C040001, 0, 5, 0}), {PatchAt(5, 0)});
    ASSERT_EQ(Render(32, 2, 1, 1u << 3), kOk);
    EXPECT_TRUE(AllZero(alloc_));
    EXPECT_TRUE(qvemu::Submissions().back().memoryWrites.empty());
    EXPECT_EQ(qvemu::Submissions().back().patchedDwords[5], qvemu::AllocationGpuAddress(alloc_));
}

TEST_F(SubmissionTest, TimeStampMarkersWriteIncreasingGpuTimes) {
    qvemu::Submission sub =
        Run(Words(Header(), {0x6C141C01, 0, 0, 0, 0x64040C00, 0x0000000E, 0x6C141C01, 0, 0, 0}),
            {PatchAt(5, 0x10), PatchAt(11, 0x18)});
    uint64_t first = Memory(alloc_, 0x10), second = Memory(alloc_, 0x18);
    EXPECT_NE(first, 0u);
    EXPECT_GT(second, first) << qvemu::Decode(sub);
    ASSERT_EQ(sub.memoryWrites.size(), 2u);
    EXPECT_TRUE(sub.memoryWrites[0].timestamp);
    EXPECT_EQ(sub.memoryWrites[0].value, first);
    // A later buffer's time stamps come later still.
    Run(Words(Header(), {0x6C141C01, 0, 0, 0}), {PatchAt(5, 0x20)});
    EXPECT_GT(Memory(alloc_, 0x20), second);
}

TEST_F(SubmissionTest, PatchedValueWordsCarryGpuAddressesIntoMemory) {
    // A buffer patch of the video kick-off: the engine writes the GPU
    // addresses of two targets (patched value words) into a table.
    uint32_t a = 0, b = 0;
    ASSERT_EQ(CreateAllocation(node_, 4096, &a), kOk);
    ASSERT_EQ(CreateAllocation(node_, 8192, &b), kOk);
    qvemu::Submission sub =
        Run(Words(Header(), {0x6C040401, 0, 0, 0}), {PatchAt(5, 0x80), PatchAt(6, 0x100, 2), PatchAt(7, 4, 3)},
            {a, b});
    uint64_t want = (static_cast<uint64_t>(qvemu::AllocationGpuAddress(b) + 4) << 32) |
                    (qvemu::AllocationGpuAddress(a) + 0x100);
    EXPECT_EQ(Memory(alloc_, 0x80), want) << qvemu::Decode(sub);
}

TEST_F(SubmissionTest, VideoFenceReadsBackOnlyFromFencePackets) {
    // A value dword of a register write that looks like a video fence is not one.
    Run(Words(Header(), {0x30010000, 0x64045400, (5u << 5) | 19, 0x64045400, (9u << 5) | 19}), {});
    EXPECT_EQ(VideoFence(3), 9u);
    // The fence reset writes value 0.
    Run(Words(Header(), {0x64040400, 19}), {});
    EXPECT_EQ(VideoFence(3), 0u);
}

}  // namespace
}  // namespace emu
