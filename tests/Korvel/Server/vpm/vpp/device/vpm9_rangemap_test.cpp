// VC-1 range mapping through the VPP blit on the emulated GPU: the range-map
// fields share register 0 with the source base, which the kernel patches as
// a whole word; they reach the engine, whose range-map unit scales the
// picture's samples about 128.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "vpp_blt_fixture.h"

namespace {

using namespace vppblttest;

// A decoded picture's range-map word: bit 7 luma mapping on, bits 4-6 its value.
constexpr uint32_t kLumaMap2 = 0x80u | 2u << 4;

int Mapped(int s, int r) { return std::min(255, std::max(0, (((s - 128) * (r + 9) + 4) >> 3) + 128)); }

class RangeMap : public VppBlt, public ::testing::WithParamInterface<qvemu::ChipGen> {};

TEST_P(RangeMap, FieldsSurviveTheSourcePatchAndMapTheLuma)
{
    {
        Up(GetParam());
        RM_RESOURCE_KRV* src = Surface(120, 320, 64, false, true);  // a decoded video surface
        RM_RESOURCE_KRV* dst = Surface(120, 320, 64);
        PaintNv12(src, true, false);
        ASSERT_NE(nullptr, src->pAccessRecords);
        src->pAccessRecords[0].VideoState.VC1RangeMap = kLumaMap2;
        VPM9_BLT_ARG_KRV a = Request(src, dst);
        VppSubmissions();
        ASSERT_EQ(QV_OK, vpm9_Blt_krv(Server(), &a));
        const std::vector<qvemu::Submission> subs = VppSubmissions();
        ASSERT_EQ(1u, subs.size());
        ASSERT_EQ(1u, subs[0].vppJobs.size());
        const qvemu::VppJob& job = subs[0].vppJobs[0];
        ASSERT_TRUE(job.performed) << qvemu::Decode(subs[0]);
        EXPECT_NE(0u, job.units & qvemu::kVppUnitRangeMap) << qvemu::Decode(subs[0]);
        const uint8_t* s = Bytes(src);
        const uint8_t* d = Bytes(dst);
        const uint32_t sp = src->pSubResources[0].Pitch, dp = dst->pSubResources[0].Pitch;
        for (uint32_t y = 0; y < 64; y += 9)
            for (uint32_t x = 0; x < 320; x += 37)
                ASSERT_NEAR(Mapped(s[y * sp + x], 2), d[y * dp + x], 2) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, RangeMap, ::testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1));

}  // namespace
