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
        for (uint64_t i = 0; i < sa->Size; ++i) s[i] = (uint8_t)(i * 13 + (i >> 8));
        std::memset(Bytes(dst), 0, (size_t)da->Size);
        VPM9_MemMan_vsq mm{};
        ASSERT_EQ(0u, mm.Create(Server(), 6, 1, 1));
        VppSubmissions();
        ASSERT_EQ(QV_OK, VPPVideoCopy(Server(), &mm, nullptr, sa, da));
        mm.Destroy();
        const std::vector<qvemu::Submission> subs = VppSubmissions();
        ASSERT_EQ(1u, subs.size());
        const qvemu::Submission& sub = subs[0];
        const size_t at = BlockStart(sub, 0x4B00007Fu);
        ASSERT_LE(at + 266, sub.dwords.size());
        EXPECT_EQ(0x4B3F807Fu, sub.dwords[at + 128]);
        EXPECT_EQ(0x4B7F0008u, sub.dwords[at + 256]);
        EXPECT_EQ(0xC0000000u, sub.dwords[at + 265]);
        const std::vector<BlockPatch> patches = PatchesIn(sub, at, 266);
        ASSERT_EQ(2u, patches.size());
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
    EXPECT_EQ(QV_E_INVALIDARG,
              VPPVideoCopy(Server(), &mm, nullptr, rmSubResAllocation(big, 0), rmSubResAllocation(small, 0)));
    MM_ALLOCATION_KRV plainA = *rmSubResAllocation(big, 0), plainB = plainA;
    plainA.pResource = plainB.pResource = nullptr;
    EXPECT_EQ(QV_OK, VPPVideoCopy(Server(), &mm, nullptr, &plainA, &plainB));  // nothing to go by
    EXPECT_EQ(QV_E_INVALIDARG, VPPVideoCopy(Server(), &mm, nullptr, nullptr, &plainB));
    EXPECT_TRUE(VppSubmissions().empty());
    mm.Destroy();
}

}  // namespace
