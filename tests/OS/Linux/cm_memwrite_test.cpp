// A submitted memory-write packet lands in its allocation: after the flush
// the CPU reads the value the (emulated) GPU wrote.
#include "support/cm_fixture.h"

namespace {

class CmMemoryWrite : public cmtest::CmTest {};

TEST_F(CmMemoryWrite, ValueWrittenByTheGpuIsReadOnTheCpu)
{
    // This is a byte offset while cpu counts 32-bit words, so the value belongs in words 0x180 / 4
    // = 96 and 97.
    const uint32_t offset = 0x180;
    const uint64_t value = 0x0123456789ABCDEFull;
    __SvcAllocation* target = Alloc(4096);
    uint32_t* cpu = static_cast<uint32_t*>(Lock(target));
    ASSERT_NE(nullptr, cpu);
    // Both words are cleared first, so the value read after the flush can only come from the GPU's
    // write.
    cpu[offset / 4] = 0;
    cpu[offset / 4 + 1] = 0;
    ASSERT_EQ(QV_OK, Unlock(target));

    uint32_t* p = Reserve(4, 1, 1);
    ASSERT_NE(nullptr, p);
    p[0] = 0x6C040001u;  // memory write of a 64-bit value
    p[1] = offset;       // the allocation's address word (0) plus the offset
    p[2] = (uint32_t)value;
    p[3] = (uint32_t)(value >> 32);
    // The patch entry points at p[1], the packet's address word, and the 1 marks a write. The
    // offset is given both here and in the word itself.
    ASSERT_EQ(QV_OK, Reference(target, &p[1], 1, 1219, 77, offset));
    ASSERT_EQ(QV_OK, Release(4));
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));

    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(1u, subs.size());
    ASSERT_EQ(0u, subs[0].status) << qvemu::Decode(subs[0]);
    cpu = static_cast<uint32_t*>(Lock(target));
    ASSERT_NE(nullptr, cpu);
    EXPECT_EQ((uint32_t)value, cpu[offset / 4]) << qvemu::Decode(subs[0]);
    EXPECT_EQ((uint32_t)(value >> 32), cpu[offset / 4 + 1]) << qvemu::Decode(subs[0]);
    // Word 98 was not cleared above, so this relies on a new allocation reading as zero. It shows
    // that the write ended after 8 bytes.
    EXPECT_EQ(0u, cpu[offset / 4 + 2]);
    EXPECT_EQ(QV_OK, Unlock(target));
}

TEST_F(CmMemoryWrite, DeferredFreeOfTheTargetHappensAfterTheWrite)
{
    __SvcAllocation* target = Alloc(4096);
    // The handle is taken before the free, because the target record may not be used once the
    // flush has destroyed it.
    uint32_t handle = mmGetKMHandle(target);
    uint32_t* p = Reserve(4, 1, 1);
    p[0] = 0x6C040001u;
    p[1] = 0;
    p[2] = 0x5A5A5A5Au;
    p[3] = 0;
    ASSERT_EQ(QV_OK, Reference(target, &p[1], 1, 1219, 77, 0));
    ASSERT_EQ(QV_OK, Release(4));
    // The unsent packet still references the target, so this free is only queued and cmFlush
    // carries it out after the submission.
    ASSERT_EQ(QV_OK, Free(target));
    ASSERT_NE(nullptr, qvemu::AllocationMemory(handle));  // still there for the GPU
    ASSERT_EQ(QV_OK, cmFlush(service_, 0));
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(1u, subs.size());
    EXPECT_EQ(0u, subs[0].status);
    ASSERT_EQ(1u, subs[0].memoryWrites.size()) << qvemu::Decode(subs[0]);
    EXPECT_TRUE(subs[0].memoryWrites[0].performed);
    EXPECT_EQ(handle, subs[0].memoryWrites[0].allocation);
    EXPECT_EQ(nullptr, qvemu::AllocationMemory(handle));  // and gone after it
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

}  // namespace
