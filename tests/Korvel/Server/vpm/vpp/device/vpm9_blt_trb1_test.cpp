// The TRB1 roads around the stage chain: the raw copy between tiled surfaces
// of one size and format, and the linear companion of a tiled destination
// (made once, kept by the surface and released with it, pre-copied for a
// partial rectangle, copied back after the blit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/vpm9_blt.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "vpp_blt_fixture.h"

namespace {

using namespace vppblttest;

// The raw copy moves the whole tiled extent as one byte run, for NV12 and
// for 32-bit surfaces whose rows are not whole tiles (720 x 480 ARGB).
TEST_F(VppBlt, Trb1TiledCopyMovesTheBytesUnchanged)
{
    Up(qvemu::ChipGen::TRB1);
    const struct {
        Hw_Surf_Format format;
        uint32_t w, h;
    } cases[] = {{120, 256, 64}, {80, 720, 480}};
    for (const auto& c : cases) {
        RM_RESOURCE_KRV* src = Surface(c.format, c.w, c.h, true);
        RM_RESOURCE_KRV* dst = Surface(c.format, c.w, c.h, true);
        const size_t bytes = src->pSubResources[0].SliceSize;
        ASSERT_GT(bytes, 0u);
        uint8_t* s = Bytes(src);
        for (size_t i = 0; i < bytes; ++i) s[i] = (uint8_t)(i * 7 + (i >> 9));
        std::memset(Bytes(dst), 0, bytes);
        VPM9_BLT_ARG_KRV a = Request(src, dst);
        a.SrcColorSpace = a.DstColorSpace = 0;
        VppSubmissions();
        ASSERT_EQ(QV_OK, vpm9_Blt_krv(Server(), &a)) << c.format;
        const std::vector<qvemu::Submission> subs = VppSubmissions();
        ASSERT_EQ(1u, subs.size());
        const qvemu::Submission& sub = subs[0];
        const size_t at = BlockStart(sub, 0x4B00003Fu);
        ASSERT_LE(at + 65, sub.dwords.size());
        EXPECT_EQ(0xC0000000u, sub.dwords[at + 64]);
        const std::vector<BlockPatch> patches = PatchesIn(sub, at, 65);
        ASSERT_EQ(3u, patches.size()) << qvemu::Decode(sub);
        EXPECT_EQ(1u, patches[0].word);
        EXPECT_EQ(93u, patches[0].type);
        EXPECT_EQ(5u, patches[1].word);
        EXPECT_EQ(6u, patches[2].word);
        ASSERT_EQ(1u, sub.vppJobs.size());
        ASSERT_TRUE(sub.vppJobs[0].performed) << qvemu::Decode(sub);
        EXPECT_TRUE(sub.vppJobs[0].simple);
        size_t differ = 0;
        const uint8_t* from = Bytes(src);
        const uint8_t* to = Bytes(dst);
        for (size_t i = 0; i < bytes; ++i) differ += from[i] != to[i];
        EXPECT_EQ(0u, differ) << c.format << " of " << bytes;
    }
}

TEST_F(VppBlt, Trb1TiledCopyRefusesMismatchedSurfaces)
{
    Up(qvemu::ChipGen::TRB1);
    RM_RESOURCE_KRV* src = Surface(120, 256, 64, true);
    RM_RESOURCE_KRV* dst = Surface(81, 256, 64, true);
    VPM9_BLT_ARG_KRV a = Request(src, dst);
    EXPECT_EQ(QV_E_INVALIDARG, vpm9_TiledResBitBlt_trb1(Server(), nullptr, &a));
    Server()->pHWInfo->ChipId = 23;
    EXPECT_EQ(QV_E_INVALIDARG, vpm9_TiledResBitBlt_trb1(Server(), nullptr, &a));
    Server()->pHWInfo->ChipId = 22;
}

// A tiled 32-bit destination gets one linear companion; the second blit
// reuses it; the companion goes with the surface.
TEST_F(VppBlt, Trb1TiledDestinationRendersIntoItsCompanion)
{
    Up(qvemu::ChipGen::TRB1);
    RM_RESOURCE_KRV* src = Surface(120, 128, 64);
    const size_t beforeDst = qvemu::LiveAllocations();
    RM_RESOURCE_KRV* dst = Surface(80, 128, 64, true, true);
    ASSERT_NE(nullptr, dst->pAccessRecords);
    PaintNv12(src, false, false);
    VPM9_BLT_ARG_KRV a = Request(src, dst);
    VppSubmissions();
    ASSERT_EQ(QV_OK, vpm9_Blt_krv(Server(), &a));
    RM_RESOURCE_KRV* companion = dst->pAccessRecords[0].pTempResource;
    ASSERT_NE(nullptr, companion);
    EXPECT_FALSE(rmFlagTest(companion->Flags, RM_FLAG_TILED));
    std::vector<qvemu::Submission> subs = VppSubmissions();
    ASSERT_EQ(1u, subs.size());  // no pre-copy for the whole surface
    ASSERT_EQ(1u, subs[0].vppJobs.size());
    EXPECT_EQ(Handle(rmSubResAllocation(companion, 0)), subs[0].vppJobs[0].destination.allocation);
    uint32_t v;
    std::memcpy(&v, Bytes(companion) + 10 * companion->pSubResources[0].Pitch + 40, 4);
    const Rgb want = vppemu::ToRgb(vppemu::ToYuv(kSolid, false), false);
    EXPECT_TRUE(vppemu::Near(Rgb{(int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255)}, want));

    // A partial rectangle first brings the companion up to date.
    a.DstRect = vppemu::Rect(0, 0, 64, 32);
    ASSERT_EQ(QV_OK, vpm9_Blt_krv(Server(), &a));
    EXPECT_EQ(companion, dst->pAccessRecords[0].pTempResource);
    subs = VppSubmissions();
    EXPECT_EQ(2u, subs.size());

    rmDestroyResource_krv(Server(), dst);
    osFreeMem(dst);
    resources_.erase(std::find(resources_.begin(), resources_.end(), dst));
    EXPECT_EQ(beforeDst, qvemu::LiveAllocations());
    baseAllocations_ = beforeDst;
}

TEST_F(VppBlt, Trb1TiledNv12DestinationKeepsOneCompanionPerSubResource)
{
    Up(qvemu::ChipGen::TRB1);
    RM_RESOURCE_KRV* src = Surface(120, 128, 64);
    RM_RESOURCE_KRV* dst = Surface(120, 128, 64, true, true);
    ASSERT_NE(nullptr, dst->pAccessRecords);
    PaintNv12(src, false, false);
    VPM9_BLT_ARG_KRV a = Request(src, dst);
    VppSubmissions();
    ASSERT_EQ(QV_OK, vpm9_Blt_krv(Server(), &a));
    EXPECT_EQ(1u, dst->pAccessRecords[0].TableFlag);
    ASSERT_NE(nullptr, dst->pAccessRecords[0].pTable[0]);
    EXPECT_EQ(1u, VppSubmissions().size());
    baseAllocations_ = qvemu::LiveAllocations();  // the companion is the surface's
}

}  // namespace
