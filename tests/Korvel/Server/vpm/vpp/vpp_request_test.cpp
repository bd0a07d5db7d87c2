// A blit request turned into the blit information of each generation: what
// is taken over, what each generation leaves out, and the work record linked.
#include <cstring>
#include <iterator>
#include <utility>

#include "Korvel/Server/vpm/vpp/vpm9_blt_arg.h"
#include "Korvel/Server/vpm/vpp/vpp_blt_info.h"
#include "vpp_stage_fixture.h"

using namespace vpptest;

namespace {

// Pairs a pointer to a uint32_t member with a value, so one table can fill a record (record.*first
// = second) or check one. Being templated on the record type, the same alias serves the request
// and the information records of both generations.
template <class Record>
using Word = std::pair<uint32_t Record::*, uint32_t>;
template <class Record>
using Real = std::pair<float Record::*, float>;

// The request's words and reals, each of a value of its own.
const Word<VPM9_BLT_ARG_KRV> kRequestWords[] = {
    {&VPM9_BLT_ARG_KRV::SrcSubResIdx, 3},       {&VPM9_BLT_ARG_KRV::DstSubResIdx, 5},
    {&VPM9_BLT_ARG_KRV::SrcColorSpace, 0x37},   {&VPM9_BLT_ARG_KRV::SrcGamma, 4},
    {&VPM9_BLT_ARG_KRV::DstColorSpace, 0x2A},   {&VPM9_BLT_ARG_KRV::DstGamma, 6},
    {&VPM9_BLT_ARG_KRV::bFillColor, 1},         {&VPM9_BLT_ARG_KRV::bYUVAdjust, 1},
    {&VPM9_BLT_ARG_KRV::bAlphaBlend, 1},        {&VPM9_BLT_ARG_KRV::SrcAlphaMode, 2},
    {&VPM9_BLT_ARG_KRV::bAlphaPremultiplied, 1}, {&VPM9_BLT_ARG_KRV::AlphaOutMode, 3},
    {&VPM9_BLT_ARG_KRV::PlaneAlpha, 200},       {&VPM9_BLT_ARG_KRV::bsclMode, 1},
    {&VPM9_BLT_ARG_KRV::bDS24, 1},              {&VPM9_BLT_ARG_KRV::bSharpness, 1},
    {&VPM9_BLT_ARG_KRV::VppMode, 2},            {&VPM9_BLT_ARG_KRV::bSREnable, 1},
    {&VPM9_BLT_ARG_KRV::bCscMatrix, 1},
};
const Real<VPM9_BLT_ARG_KRV> kRequestReals[] = {
    {&VPM9_BLT_ARG_KRV::Brightness, 0.25f},
    {&VPM9_BLT_ARG_KRV::Hue, -0.5f},
    {&VPM9_BLT_ARG_KRV::Saturation, 1.5f},
    {&VPM9_BLT_ARG_KRV::Contrast, 0.75f},
};

// One complete request with the resources it points at. The constructor stores addresses of src,
// dst, ysum and hdr in a, so the pointers are good only while this very object lives. TestSurface
// deletes its copy operations, which keeps a Request from being copied and left pointing into
// another one.
struct Request {
    TestSurface src{120, 1920, 1080};
    TestSurface dst{80, 1280, 720};
    MM_ALLOCATION_KRV ysum{}, hdr{};
    VPM9_BLT_ARG_KRV a{};
    Request() {
        for (const auto& w : kRequestWords) a.*w.first = w.second;
        for (const auto& r : kRequestReals) a.*r.first = r.second;
        a.pSrcResource = src.get();
        a.pDstResource = dst.get();
        a.SrcRect = Rect(2, 4, 1910, 1070);
        a.DstRect = Rect(8, 10, 1200, 700);
        // The two colour words differ so that the check can tell which one was taken: only
        // 0x80102030 is expected in the information record.
        a.FillColor.Word[0] = 0x80102030u;
        a.FillColor.Word[1] = 0xDEADBEEFu;
        a.FillRect = a.DstRect;
        a.RotationDegree = TIV2_ROTATION_270;
        // Each element gets its own multiple of 0.125, such as 0.125 * (4 * 1 + 2 + 1) = 0.875 at
        // row 1, column 2. These values are exact in binary, so they can be compared with
        // EXPECT_EQ.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) a.CscMatrix[r][c] = 0.125f * (float)(4 * r + c + 1);
        a.pYSumAllocation = &ysum;
        a.pHdrIntAllocation = &hdr;
    }
};

// The words both records take as the request has them, and what neither
// takes from it.
template <class Info>
const Word<Info> kSharedWords[] = {
    {&Info::SrcSubResIdx, 3}, {&Info::SclDstSubResIdx, 5},  // the request's destination is the scaler's
    {&Info::bFillColor, 1},   {&Info::FillColor, 0x80102030u},  // the packed colour word only
    {&Info::bYUVAdjust, 1},   {&Info::bCscMatrix, 1},
    {&Info::bDIEnable, 0},
};
template <class Info>
const Real<Info> kSharedReals[] = {
    {&Info::Brightness, 0.25f},
    {&Info::Hue, -0.5f},
    {&Info::Saturation, 1.5f},
    {&Info::Contrast, 0.75f},
};

template <class Info>
void ExpectWords(const Info& info, const Word<Info>* words, size_t n) {
    // The index is printed because a member pointer has no readable name; "word 3" means the
    // fourth entry of the table passed in.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(words[i].second, info.*words[i].first) << "word " << i;
}

// Checks what the two conversions have in common. It takes the request fixture as well as the
// outputs, because the pointers and rectangles are compared with the request itself and not with
// constants.
template <class Info>
void ExpectShared(Request& q, const Info& info, const VPP_INTERNAL& internal) {
    ExpectWords(info, kSharedWords<Info>, std::size(kSharedWords<Info>));
    for (const auto& r : kSharedReals<Info>) EXPECT_EQ(r.second, info.*r.first);
    EXPECT_EQ(info.pSrcResource, q.src.get());
    EXPECT_EQ(info.pSclDstResource, q.dst.get());
    EXPECT_EQ(info.pDstResource, nullptr);   // no second destination
    EXPECT_EQ(0, std::memcmp(&info.SrcRect, &q.a.SrcRect, sizeof info.SrcRect));
    EXPECT_EQ(0, std::memcmp(&info.DstRect, &q.a.DstRect, sizeof info.DstRect));
    // The expected fill rectangle is DstRect, since the fixture sets the request's FillRect to the
    // same four numbers.
    EXPECT_EQ(0, std::memcmp(&info.FillRect, &q.a.DstRect, sizeof info.FillRect));
    // Three elements from different rows and columns are enough to show a transposed matrix or a
    // wrong row length: 0.125 * 1, 0.125 * 7 and 0.125 * 12.
    EXPECT_EQ(info.CscMatrix[0][0], 0.125f);
    EXPECT_EQ(info.CscMatrix[1][2], 0.875f);
    EXPECT_EQ(info.CscMatrix[2][3], 1.5f);
    // The filter choice and the rotation go into the work record, not the information record, so
    // later stages reach them through this link.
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
    // The work record is filled with the pattern too, so a bsclMode or rotation that was not
    // written would read 0xA5A5A5A5 and fail.
    std::memset(&internal, 0xA5, sizeof internal);
    vppBltInfoFromRequestTrb2(&q.a, &info, &internal);
    ExpectShared(q, info, internal);
    using I = _VPP_BLT_INFO_TRB2;
    // The request has bDS24 = 1 and VppMode = 2, yet both are expected as 0. With the 0xA5 fill
    // beforehand, that zero must have been written and cannot be a leftover.
    const Word<I> own[] = {
        {&I::SrcColorSpace, 0x37},   // whole values on this generation
        {&I::SrcGamma, 4},          {&I::DstColorSpace, 0x2A},
        {&I::DstGamma, 6},          {&I::bAlphaBlend, 1},
        {&I::SrcAlphaMode, 2},      {&I::bAlphaPremultiplied, 1},
        {&I::AlphaOutMode, 3},      {&I::PlaneAlpha, 200},
        {&I::bSREnable, 1},
        {&I::bDS24, 0},             {&I::VppMode, 0},   // the check decides these here
    };
    ExpectWords(info, own, std::size(own));
    EXPECT_EQ(info.pYSumAllocation, &q.ysum);
    EXPECT_EQ(info.pHdrIntAllocation, &q.hdr);
}

TEST(VppRequest, Trb1KeepsFourBitColourSpacesAndItsOwnModeFields) {
    Request q;
    _VPP_BLT_INFO_TRB1 info;
    VPP_INTERNAL internal;
    std::memset(&info, 0xA5, sizeof info);
    std::memset(&internal, 0xA5, sizeof internal);
    vppBltInfoFromRequestTrb1(&q.a, &info, &internal);
    ExpectShared(q, info, internal);
    // Only the low four bits survive: 0x37 gives 7 here and 0x2A gives 10 in the next check. The
    // TRB2 test expects the same two inputs unchanged.
    EXPECT_EQ(info.SrcColorSpace, 7u);
    EXPECT_EQ(info.DstColorSpace, 10u);
    // The request names no second destination, so this must be cleared by the conversion; the 0xA5
    // pattern would leave a nonzero value.
    EXPECT_EQ(info.SecondDstColorSpace, 0u);
    using I = _VPP_BLT_INFO_TRB1;
    // Here the request's bDS24 and VppMode are taken over as they are, where the TRB2 conversion
    // writes 0 for both.
    const Word<I> own[] = {{&I::bDS24, 1}, {&I::VppMode, 2}, {&I::bSharpness, 1}};
    ExpectWords(info, own, std::size(own));
}
