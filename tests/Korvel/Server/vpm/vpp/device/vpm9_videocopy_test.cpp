// The TRB2 VPP video copy on the emulated GPU: the 266-word block with its
// two patches, the bytes copied unchanged, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/vpm9_memman.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_videocopy.h"
#include "vpp_blt_fixture.h"

namespace {

using namespace vppblttest;

TEST_F(VppBlt, Trb2VideoCopyMovesTheAllocationBytes)
{
    Up(qvemu::ChipGen::TRB2);
    for (Hw_Surf_Format format : {120u, 80u}) {
        RM_RESOURCE_KRV* src = Surface(format, 320, 96);
        RM_RESOURCE_KRV* dst = Surface(format, 320, 96);
        MM_ALLOCATION_KRV* sa = rmSubResAllocation(src, 0);
        MM_ALLOCATION_KRV* da = rmSubResAllocation(dst, 0);
        uint8_t* s = Bytes(src);
        // The first term repeats every 256 bytes; the second adds one per 256-byte block, so byte
        // 0 holds 0 and byte 256 holds 1. Data taken from a neighbouring block would therefore
        // show.
        for (uint64_t i = 0; i < sa->Size; ++i) s[i] = (uint8_t)(i * 13 + (i >> 8));
        std::memset(Bytes(dst), 0, (size_t)da->Size);
        // Created after the surfaces, so its own allocations are not in the count that TearDown
        // compares with. It has to be destroyed before the test ends.
        VPM9_MemMan_vsq mm{};
        ASSERT_EQ(0u, mm.Create(Server(), 6, 1, 1));
        // Called only to clear the records, so that the later call returns nothing but the copy's
        // submissions.
        VppSubmissions();
        ASSERT_EQ(QV_OK, VPPVideoCopy(Server(), &mm, nullptr, sa, da));
        mm.Destroy();
        const std::vector<qvemu::Submission> subs = VppSubmissions();
        ASSERT_EQ(1u, subs.size());
        const qvemu::Submission& sub = subs[0];
        const size_t at = BlockStart(sub, 0x4B00007Fu);
        // BlockStart returns the submission's length when the header is missing, so this check
        // also stops the reads below from running past the end.
        ASSERT_LE(at + 266, sub.dwords.size());
        // The block is three register chunks and a command: a header with 127 words, a header at
        // 128 with 127 more, a header at 256 with 8, and the command at 265, 266 words in all.
        EXPECT_EQ(0x4B3F807Fu, sub.dwords[at + 128]);
        EXPECT_EQ(0x4B7F0008u, sub.dwords[at + 256]);
        EXPECT_EQ(0xC0000000u, sub.dwords[at + 265]);
        const std::vector<BlockPatch> patches = PatchesIn(sub, at, 266);
        ASSERT_EQ(2u, patches.size());
        // A patch reads as word in block, type, offset and allocation handle: type 93 marks the
        // source and 94 the destination.
        EXPECT_TRUE(patches[0] == (BlockPatch{1, 93, 0, Handle(sa)}));
        EXPECT_TRUE(patches[1] == (BlockPatch{5, 94, 0, Handle(da)}));
        ASSERT_EQ(1u, sub.vppJobs.size());
        ASSERT_TRUE(sub.vppJobs[0].performed) << qvemu::Decode(sub);
        EXPECT_EQ(0, std::memcmp(Bytes(src), Bytes(dst), (size_t)sa->Size)) << format;
    }
}

TEST_F(VppBlt, Trb2VideoCopyRefusals)
{
    Up(qvemu::ChipGen::TRB2);
    RM_RESOURCE_KRV* big = Surface(80, 320, 96);
    RM_RESOURCE_KRV* small = Surface(80, 32, 16);
    VPM9_MemMan_vsq mm{};
    ASSERT_EQ(0u, mm.Create(Server(), 6, 1, 1));
    VppSubmissions();
    // The destination is smaller than the source.
    EXPECT_EQ(QV_E_INVALIDARG,
              VPPVideoCopy(Server(), &mm, nullptr, rmSubResAllocation(big, 0), rmSubResAllocation(small, 0)));
    // Cleared on copies, because the surfaces still need their own allocation records intact for
    // TearDown.
    MM_ALLOCATION_KRV plainA = *rmSubResAllocation(big, 0), plainB = plainA;
    plainA.pResource = plainB.pResource = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, VPPVideoCopy(Server(), &mm, nullptr, nullptr, &plainB));
    // One check covers both calls: neither refusal may leave a submission behind.
    EXPECT_TRUE(VppSubmissions().empty());
    mm.Destroy();
}

}  // namespace

namespace {

using namespace vppblttest;

// Plain allocations (no resource to go by) are copied byte for byte on
// both generations; a destination smaller than the source is refused before
// anything is written.
class PlainVideoCopy : public VppBlt {
protected:
    // Makes the refused copy first and the good one second with the same manager, so it also shows
    // that a refusal leaves the manager usable.
    void Run(qvemu::ChipGen gen)
    {
        Up(gen);
        RM_RESOURCE_KRV* src = Surface(80, 320, 96);
        RM_RESOURCE_KRV* dst = Surface(80, 320, 96);
        RM_RESOURCE_KRV* small = Surface(80, 32, 16);
        MM_ALLOCATION_KRV sa = *rmSubResAllocation(src, 0), da = *rmSubResAllocation(dst, 0);
        MM_ALLOCATION_KRV ta = *rmSubResAllocation(small, 0);
        // Without a resource the copy has only the allocation sizes to go by. The handles stay the
        // same, so the bytes still land in the surfaces' memory.
        sa.pResource = da.pResource = ta.pResource = nullptr;
        uint8_t* s = Bytes(src);
        for (uint64_t i = 0; i < sa.Size; ++i) s[i] = (uint8_t)(i * 11 + (i >> 8));
        std::memset(Bytes(dst), 0, (size_t)da.Size);
        // A known fill in the small surface reveals any byte the refused copy might have written.
        std::memset(Bytes(small), 0x5A, (size_t)ta.Size);
        VPM9_MemMan_vsq mm{};
        ASSERT_EQ(0u, mm.Create(Server(), 6, 1, 1));
        VppSubmissions();
        EXPECT_EQ(QV_E_INVALIDARG, VPPVideoCopy(Server(), &mm, nullptr, &sa, &ta));
        EXPECT_TRUE(VppSubmissions().empty());
        ASSERT_EQ(QV_OK, VPPVideoCopy(Server(), &mm, nullptr, &sa, &da));
        mm.Destroy();
        const std::vector<qvemu::Submission> subs = VppSubmissions();
        ASSERT_FALSE(subs.empty());
        // The number of submissions is left open here, since a plain copy may be split; each one
        // must carry exactly one job that was carried out.
        for (const qvemu::Submission& sub : subs)
            ASSERT_TRUE(sub.vppJobs.size() == 1 && sub.vppJobs[0].performed) << qvemu::Decode(sub);
        EXPECT_EQ(0, std::memcmp(Bytes(src), Bytes(dst), (size_t)sa.Size));
        size_t kept = 0;
        const uint8_t* t = Bytes(small);
        // Counting the untouched bytes gives one result for the whole surface instead of a failure
        // per byte.
        for (uint64_t i = 0; i < ta.Size; ++i) kept += t[i] == 0x5A;
        EXPECT_EQ(ta.Size, kept);
    }
};

TEST_F(PlainVideoCopy, Trb2MovesTheBytesAndChecksTheRoom) { Run(qvemu::ChipGen::TRB2); }
TEST_F(PlainVideoCopy, Trb1MovesTheBytesAndChecksTheRoom) { Run(qvemu::ChipGen::TRB1); }

// A tiled 32-bit destination on TRB1: the tiled bytes move as one run,
// whatever the width (1080p rows are not whole tiles).
TEST_F(VppBlt, Trb1VideoCopyIntoATiledSurfaceMovesEveryByte)
{
    Up(qvemu::ChipGen::TRB1);
    RM_RESOURCE_KRV* src = Surface(81, 1920, 1080, true);
    RM_RESOURCE_KRV* dst = Surface(81, 1920, 1080, true);
    MM_ALLOCATION_KRV* sa = rmSubResAllocation(src, 0);
    MM_ALLOCATION_KRV* da = rmSubResAllocation(dst, 0);
    // The slice size covers the tiled layout with its padding, so the comparison includes bytes
    // outside the visible 1920 by 1080 picture.
    const size_t bytes = src->pSubResources[0].SliceSize;
    uint8_t* s = Bytes(src);
    for (size_t i = 0; i < bytes; ++i) s[i] = (uint8_t)(i * 5 + (i >> 10));
    std::memset(Bytes(dst), 0, bytes);
    VPM9_MemMan_vsq mm{};
    ASSERT_EQ(0u, mm.Create(Server(), 6, 1, 1));
    VppSubmissions();
    ASSERT_EQ(QV_OK, VPPVideoCopy(Server(), &mm, nullptr, sa, da));
    mm.Destroy();
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    // With resources present even this surface, over 8 million bytes, goes out as one submission
    // and is not cut into bands.
    ASSERT_EQ(1u, subs.size());
    ASSERT_TRUE(subs[0].vppJobs.size() == 1 && subs[0].vppJobs[0].performed) << qvemu::Decode(subs[0]);
    size_t differ = 0;
    const uint8_t* from = Bytes(src);
    const uint8_t* to = Bytes(dst);
    for (size_t i = 0; i < bytes; ++i) differ += from[i] != to[i];
    EXPECT_EQ(0u, differ);
}

// TRB1 by the resources' geometry: the 41-word block (registers 0-26 and
// 38-48) with the chroma patch at the luma plane's size, bytes unchanged.
TEST_F(VppBlt, Trb1VideoCopyByGeometry)
{
    Up(qvemu::ChipGen::TRB1);
    RM_RESOURCE_KRV* src = Surface(120, 256, 64);
    RM_RESOURCE_KRV* dst = Surface(120, 256, 64);
    MM_ALLOCATION_KRV* sa = rmSubResAllocation(src, 0);
    MM_ALLOCATION_KRV* da = rmSubResAllocation(dst, 0);
    // Luma rows plus half as many chroma rows: with a pitch of 256 that is 256 * 64 * 3 / 2 =
    // 24,576 bytes. Anything the allocation holds beyond them is not compared.
    const size_t bytes = (size_t)src->pSubResources[0].Pitch * 64 * 3 / 2;
    uint8_t* s = Bytes(src);
    for (size_t i = 0; i < bytes; ++i) s[i] = (uint8_t)(i * 5 + (i >> 10));
    std::memset(Bytes(dst), 0, bytes);
    VPM9_MemMan_vsq mm{};
    ASSERT_EQ(0u, mm.Create(Server(), 6, 1, 1));
    VppSubmissions();
    ASSERT_EQ(QV_OK, VPPVideoCopy(Server(), &mm, nullptr, sa, da));
    mm.Destroy();
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    ASSERT_EQ(1u, subs.size());
    const qvemu::Submission& sub = subs[0];
    const size_t at = BlockStart(sub, 0x4B00001Bu);
    ASSERT_LE(at + 41, sub.dwords.size());
    // A header and registers 0 to 26 fill words 0 to 27, so the second header is word 28. Its 11
    // registers end at word 39 and the command follows at 40.
    EXPECT_EQ(0x4B26000Bu, sub.dwords[at + 28]);
    EXPECT_EQ(0xC0000000u, sub.dwords[at + 40]);
    const std::vector<BlockPatch> patches = PatchesIn(sub, at, 41);
    ASSERT_EQ(3u, patches.size());
    EXPECT_TRUE(patches[0] == (BlockPatch{1, 93, 0, Handle(sa)}));
    EXPECT_TRUE(patches[1] == (BlockPatch{5, 94, 0, Handle(da)}));
    // The chroma plane starts right after the 64 luma rows, so with a pitch of 256 its offset is
    // 16,384 in the same allocation.
    EXPECT_TRUE(patches[2] == (BlockPatch{6, 94, dst->pSubResources[0].Pitch * 64, Handle(da)}));
    ASSERT_EQ(1u, sub.vppJobs.size());
    ASSERT_TRUE(sub.vppJobs[0].performed) << qvemu::Decode(sub);
    EXPECT_EQ(0, std::memcmp(Bytes(src), Bytes(dst), bytes));
}

// Without resources the copy runs as byte runs in bands of 2,048 rows.
TEST_F(VppBlt, Trb1VideoCopyOfPlainAllocationsRunsInBands)
{
    Up(qvemu::ChipGen::TRB1);
    RM_RESOURCE_KRV* src = Surface(80, 1024, 2048);
    RM_RESOURCE_KRV* dst = Surface(80, 1024, 2048);
    MM_ALLOCATION_KRV sa = *rmSubResAllocation(src, 0), da = *rmSubResAllocation(dst, 0);
    sa.pResource = da.pResource = nullptr;
    const size_t bytes = (size_t)sa.Size;
    // The copy treats the memory as rows of 2,048 bytes; the band count below relies on there
    // being no partial row.
    ASSERT_EQ(0u, bytes % 2048u) << bytes;
    // Rounded up: 4,096 rows make 2 bands, while 4,097 rows would make 3.
    const size_t bands = (bytes / 2048u + 2047u) / 2048u;
    // With a single band the last offset would be zero and the offset checks below would prove
    // nothing.
    ASSERT_GE(bands, 2u);
    uint8_t* s = Bytes(src);
    for (size_t i = 0; i < bytes; ++i) s[i] = (uint8_t)(i * 3 + (i >> 11));
    std::memset(Bytes(dst), 0, bytes);
    VPM9_MemMan_vsq mm{};
    ASSERT_EQ(0u, mm.Create(Server(), 6, 1, 1));
    VppSubmissions();
    ASSERT_EQ(QV_OK, VPPVideoCopy(Server(), &mm, nullptr, &sa, &da));
    mm.Destroy();
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    ASSERT_EQ(bands, subs.size());
    const qvemu::Submission& last = subs.back();
    const std::vector<BlockPatch> patches = PatchesIn(last, BlockStart(last, 0x4B00001Bu), 41);
    // Word 1 the source, words 4 and 5 the destination, at the band's offset.
    ASSERT_EQ(3u, patches.size());
    EXPECT_EQ(1u, patches[0].word);
    EXPECT_EQ(4u, patches[1].word);
    EXPECT_EQ(5u, patches[2].word);
    // Every band before the last covers 2,048 rows of 2,048 bytes, so with two bands the last one
    // starts at 4,194,304.
    EXPECT_EQ((subs.size() - 1) * 2048u * 2048u, patches[0].offset);
    EXPECT_EQ(patches[0].offset, patches[1].offset);
    EXPECT_EQ(patches[0].offset, patches[2].offset);
    EXPECT_EQ(0, std::memcmp(Bytes(src), Bytes(dst), bytes));
}

}  // namespace
