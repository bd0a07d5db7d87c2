// A blit request turned into the blit information of each generation: what
// is taken over, what each generation leaves out, and the work record linked.
#include <cstring>

#include "Korvel/Server/vpm/vpp/vpm9_blt_arg.h"
#include "Korvel/Server/vpm/vpp/vpp_blt_info.h"
#include "vpp_stage_fixture.h"

using namespace vpptest;

namespace {

// Every field of the request set to a value of its own.
struct Request {
    TestSurface src{120, 1920, 1080};
    TestSurface dst{80, 1280, 720};
    MM_ALLOCATION_KRV ysum{}, hdr{};
    VPM9_BLT_ARG_KRV a{};
    Request() {
        a.pSrcResource = src.get();
        a.pDstResource = dst.get();
        a.SrcSubResIdx = 3;
        a.DstSubResIdx = 5;
        a.SrcColorSpace = 0x37;   // TRB1 keeps 7
        a.SrcGamma = 4;
        a.DstColorSpace = 0x2A;   // TRB1 keeps 10
        a.DstGamma = 6;
        a.SrcRect = Rect(2, 4, 1910, 1070);
        a.DstRect = Rect(8, 10, 1200, 700);
        a.bFillColor = 1;
        a.FillColor.Word[0] = 0x80102030u;
        a.FillColor.Word[1] = 0xDEADBEEFu;
        a.FillRect = Rect(8, 10, 1200, 700);
        a.bYUVAdjust = 1;
        a.Brightness = 0.25f;
        a.Hue = -0.5f;
        a.Saturation = 1.5f;
        a.Contrast = 0.75f;
        a.bAlphaBlend = 1;
        a.SrcAlphaMode = 2;
        a.bAlphaPremultiplied = 1;
        a.AlphaOutMode = 3;
        a.PlaneAlpha = 200;
        a.bsclMode = 1;
        a.bDS24 = 1;
        a.bSharpness = 1;
        a.VppMode = 2;
        a.RotationDegree = TIV2_ROTATION_270;
        a.bSREnable = 1;
        a.bCscMatrix = 1;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) a.CscMatrix[r][c] = 0.125f * (float)(4 * r + c + 1);
        a.pYSumAllocation = &ysum;
        a.pHdrIntAllocation = &hdr;
    }
};

template <class Info>
void ExpectShared(Request& q, const Info& info, const VPP_INTERNAL& internal) {
    EXPECT_EQ(info.pSrcResource, q.src.get());
    EXPECT_EQ(info.SrcSubResIdx, 3u);
    EXPECT_EQ(info.pSclDstResource, q.dst.get());   // the request's destination is the scaler's
    EXPECT_EQ(info.SclDstSubResIdx, 5u);
    EXPECT_EQ(info.pDstResource, nullptr);          // no second destination
    EXPECT_EQ(info.SrcRect.left, 2);
    EXPECT_EQ(info.SrcRect.bottom, 1070);
    EXPECT_EQ(info.DstRect.top, 10);
    EXPECT_EQ(info.DstRect.right, 1200);
    EXPECT_EQ(info.bFillColor, 1u);
    EXPECT_EQ(info.FillColor, 0x80102030u);   // the packed colour word only
    EXPECT_EQ(info.FillRect.left, 8);
    EXPECT_EQ(info.FillRect.bottom, 700);
    EXPECT_EQ(info.bYUVAdjust, 1u);
    EXPECT_EQ(info.Brightness, 0.25f);
    EXPECT_EQ(info.Hue, -0.5f);
    EXPECT_EQ(info.Saturation, 1.5f);
    EXPECT_EQ(info.Contrast, 0.75f);
    EXPECT_EQ(info.bCscMatrix, 1u);
    EXPECT_EQ(info.CscMatrix[0][0], 0.125f);
    EXPECT_EQ(info.CscMatrix[1][2], 0.875f);
    EXPECT_EQ(info.CscMatrix[2][3], 1.5f);
    EXPECT_EQ(info.bDIEnable, 0u);
    EXPECT_EQ(info.pInternal, &internal);
    EXPECT_EQ(internal.bsclMode, 1u);
    EXPECT_EQ(internal.RotationDegree, TIV2_ROTATION_270);
}

}  // namespace

TEST(VppRequest, Trb2TakesTheBlendSuperResolutionAndHdrButNoTrb1Fields) {
    Request q;
    _VPP_BLT_INFO_TRB2 info;
    VPP_INTERNAL internal;
    std::memset(&info, 0xA5, sizeof info);   // every field must be written
    std::memset(&internal, 0xA5, sizeof internal);
    vppBltInfoFromRequestTrb2(&q.a, &info, &internal);
    ExpectShared(q, info, internal);
    EXPECT_EQ(info.SrcColorSpace, 0x37u);   // whole values on this generation
    EXPECT_EQ(info.SrcGamma, 4u);
    EXPECT_EQ(info.DstColorSpace, 0x2Au);
    EXPECT_EQ(info.DstGamma, 6u);
    EXPECT_EQ(info.bAlphaBlend, 1u);
    EXPECT_EQ(info.SrcAlphaMode, 2u);
    EXPECT_EQ(info.bAlphaPremultiplied, 1u);
    EXPECT_EQ(info.AlphaOutMode, 3u);
    EXPECT_EQ(info.PlaneAlpha, 200u);
    EXPECT_EQ(info.bSREnable, 1u);
    EXPECT_EQ(info.pYSumAllocation, &q.ysum);
    EXPECT_EQ(info.pHdrIntAllocation, &q.hdr);
    EXPECT_EQ(info.bDS24, 0u);     // the check decides these on this generation
    EXPECT_EQ(info.VppMode, 0u);
}

TEST(VppRequest, Trb1KeepsFourBitColourSpacesAndItsOwnModeFields) {
    Request q;
    _VPP_BLT_INFO_TRB1 info;
    VPP_INTERNAL internal;
    std::memset(&info, 0xA5, sizeof info);
    std::memset(&internal, 0xA5, sizeof internal);
    vppBltInfoFromRequestTrb1(&q.a, &info, &internal);
    ExpectShared(q, info, internal);
    EXPECT_EQ(info.SrcColorSpace, 7u);
    EXPECT_EQ(info.DstColorSpace, 10u);
    EXPECT_EQ(info.SecondDstColorSpace, 0u);
    EXPECT_EQ(info.bDS24, 1u);
    EXPECT_EQ(info.VppMode, 2u);
    EXPECT_EQ(info.bSharpness, 1u);
}
