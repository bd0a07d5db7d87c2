// VPP helper functions: format codes, chroma modes, alpha tests, API formats,
// rotations, fixed-point coefficients, slice units and surface reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "Korvel/Server/rm_layout_fixture.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"

namespace {

// Checks the VPP helpers against tables of inputs and exact results, then probes the surface
// readers with hand-built and laid-out resources. Each test builds its own data, so they can run
// in any order. Where a helper reports a bad input, stdout is captured around the call and the
// text is checked along with the default it returned. The function below packs four characters
// into an API format code, the first one in the lowest byte.
constexpr uint32_t fcc(const char (&s)[5]) {
    // The casts to uint8_t keep a signed char from spreading its sign over the higher bytes.
    // "NV12" packs to 0x3231564E.
    return (uint32_t)(uint8_t)s[0] | ((uint32_t)(uint8_t)s[1] << 8) | ((uint32_t)(uint8_t)s[2] << 16) |
           ((uint32_t)(uint8_t)s[3] << 24);
}

TEST(VppHelpers, HardwareFormatToVppCode) {
    struct Case { int hw; int variant; unsigned trb2; unsigned trb1Src; unsigned trb1Dst; };
    // TRB2 answers an unknown format with this constant, while the TRB1 conversions answer 0, so
    // the two columns of a row can differ: format 82 is U for TRB2 but code 1 for TRB1.
    const unsigned U = VPP_FMT_UNSUPPORTED_TRB2;
    // The variant matters only for some formats. For 120, both 1 and 9 pick the second code (8 on
    // TRB2, 7 for a TRB1 destination); for 88, variant 1 gives 12 but 0 and 2 give 10.
    const Case cases[] = {
        {120, 0, 7, 6, 6}, {120, 1, 8, 6, 7}, {120, 9, 8, 6, 7},
        {99, 0, 5, 5, 5},  {69, 1, 5, 5, 5},  {68, 0, 6, 0, 0},
        {112, 0, 4, 4, 4}, {28, 0, 2, 2, 2},  {87, 0, 2, 2, 2},
        {80, 0, 3, 3, 3},  {81, 1, 3, 3, 3},  {82, 0, U, 1, 1},
        {88, 1, 12, 0, 0}, {88, 2, 10, 0, 0}, {88, 0, 10, 0, 0},
        {24, 0, 11, 0, 0}, {24, 5, 12, 0, 0}, {48, 0, 14, 0, 0},
        {0, 0, U, 0, 0},   {121, 0, U, 0, 0}, {-1, 0, U, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VPP_Src_Format_Convert_TRB2(c.hw, c.variant), c.trb2) << c.hw << "/" << c.variant;
        EXPECT_EQ(VPP_SclDst_Format_Convert_TRB2(c.hw, c.variant), c.trb2) << c.hw << "/" << c.variant;
        // The TRB1 source conversion takes no variant, so the three rows of format 120 all expect
        // 6 here.
        EXPECT_EQ(VPP_Src_Format_Convert_TRB1(c.hw), c.trb1Src) << c.hw;
        EXPECT_EQ(VPP_SclDst_Format_Convert_TRB1(c.hw, c.variant), c.trb1Dst) << c.hw << "/" << c.variant;
    }
}

TEST(VppHelpers, ChromaModeAndAlphaTests) {
    // The range runs past the known codes at both ends, since an unknown code must fall to mode 0
    // and count as having no alpha.
    for (int code = -1; code <= 20; ++code) {
        int expect = (code == 7 || code == 8 || code == 9 || code == 14) ? 2 : (code == 5 || code == 6) ? 1 : 0;
        EXPECT_EQ(GetChmodeFromVPPFormat(code), expect) << code;
        bool alpha = code == 2 || code == 3 || code == 4 || code == 10 || code == 11 || code == 12;
        EXPECT_EQ(IsSrcAlphaFormat_src_sf(code, 0), alpha ? 1 : 0) << code;
        // A nonzero second argument turns the answer to 0 even for codes that carry alpha.
        EXPECT_EQ(IsSrcAlphaFormat_src_sf(code, 1), 0) << code;
    }
    for (unsigned hw = 0; hw < 130; ++hw) {
        // Formats 81 and 87 are absent although they convert to the same codes as 80 and 28. This
        // test can tell them apart because it looks at the hardware format, not at the VPP code.
        bool alpha = hw == 24 || hw == 28 || hw == 80 || hw == 88 || hw == 112;
        EXPECT_EQ(IsSrcAlphaFormat_hsf(hw, 0), alpha ? 1 : 0) << hw;
        EXPECT_EQ(IsSrcAlphaFormat_hsf(hw, 2), 0) << hw;
    }
}

TEST(VppHelpers, ApiFormatToHardwareFormat) {
    struct Case { uint32_t api; Hw_Surf_Format hw; };
    // Numeric and four-character codes share one input space. The last rows must give 0:
    // neighbours of known numbers, and "nv12", because the match is case-sensitive.
    const Case cases[] = {
        {21, 80}, {22, 80}, {fcc("BGRA"), 80}, {23, 82}, {31, 24}, {fcc("UYVA"), 24},
        {32, 28}, {fcc("RGBA"), 28}, {35, 88}, {fcc("NV12"), 120}, {fcc("NV21"), 120},
        {fcc("YV12"), 120}, {fcc("P010"), 48}, {fcc("YUY2"), 99}, {fcc("UYVY"), 68},
        {fcc("GRGB"), 69}, {fcc("AYUV"), 112}, {20, 0}, {33, 0}, {fcc("nv12"), 0}, {0, 0},
    };
    for (const Case& c : cases) {
        // The filler proves that the function writes its output even for an unknown code, where 0
        // is expected.
        Hw_Surf_Format out = 0xDEAD;
        vpmi9_D3DAPIFormatToHWFormat_krv(c.api, &out);
        EXPECT_EQ(out, c.hw) << std::hex << c.api;
    }
    vpmi9_D3DAPIFormatToHWFormat_krv(21, nullptr);  // ignored, no crash
}

TEST(VppHelpers, Rotations) {
    EXPECT_EQ(RotationDegreeTIV22VPP(TIV2_ROTATION_NONE), 0u);
    EXPECT_EQ(RotationDegreeTIV22VPP(TIV2_ROTATION_IDENTITY), 0u);
    EXPECT_EQ(RotationDegreeTIV22VPP(TIV2_ROTATION_90), 1u);
    EXPECT_EQ(RotationDegreeTIV22VPP(TIV2_ROTATION_180), 2u);
    EXPECT_EQ(RotationDegreeTIV22VPP(TIV2_ROTATION_270), 3u);
    // The round trip starts from the VPP side because NONE and IDENTITY both become 0, so the way
    // back from 0 can yield only one of them.
    for (unsigned code = 0; code < 4; ++code)
        EXPECT_EQ(RotationDegreeTIV22VPP(RotationDegreeVPP2TIV2(code)), code);
    EXPECT_EQ(RotationDegreeVPP2TIV2(0), TIV2_ROTATION_IDENTITY);

    // Capture starts after the valid calls. The exact comparison below then demands one line per
    // bad value and nothing else.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RotationDegreeTIV22VPP((TIV2_ROTATION)7), 0u);
    EXPECT_EQ(RotationDegreeVPP2TIV2(4), TIV2_ROTATION_IDENTITY);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              ":VPP:e:RotationDegreeTIV22VPP: Unknown TIV2_TRANSFORM degree: 7, set to default 0.\n"
              ":VPP:e:RotationDegreeVPP2TIV2: Unknown VPP Rotation mode:4, set to default identity.\n");
}

TEST(VppHelpers, FixedPoint) {
    struct Case { int i; int f; float x; unsigned expect; };
    // A value is scaled by 2^f, cut toward zero and, if negative, subtracted from 2^(i+f+1). With
    // 4.8, 1.0 gives 256 and -1.0 gives 8192 - 256 = 7936; 16.0 saturates at 4095. With 11.2, -3.3
    // becomes 13 quarters, so 16384 - 13 = 16371.
    const Case cases[] = {
        {4, 8, 1.0f, 256},      {4, 8, -1.0f, 7936},    {4, 8, 15.99f, 4093},
        {4, 8, 16.0f, 4095},    {4, 8, 1000.0f, 4095},  {4, 8, -16.0f, 4096},
        {4, 8, -1e9f, 4096},    {4, 8, -0.001f, 8192},  {4, 8, 0.0f, 0},
        {4, 8, 0.0039f, 0},     {10, 10, 0.01f, 10},    {11, 2, -3.3f, 16371},
        {0, 10, 0.5f, 512},     {0, 10, -0.5f, 1536},   {2, 0, 3.7f, 3},
        {15, 16, 1.5f, 98304},  {15, 16, -1.0f, 0xFFFF0000u},
        {15, 16, 40000.0f, 0x7FFFFFFFu}, {15, 16, -0.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFix(c.i, c.f, c.x), c.expect) << c.i << "." << c.f << " " << c.x;
    // NaN fails every ordered comparison, so range clamps alone would not catch it; the result
    // must still be 0.
    EXPECT_EQ(GetFix(4, 8, NAN), 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetFix(-1, 8, 1.0f), 0u);
    // 16.16 plus a sign bit needs 33 bits and is refused, while 15.16 above fills 32 exactly.
    EXPECT_EQ(GetFix(16, 16, 1.0f), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(":VPP:e:GetFix:"), std::string::npos);
}

TEST(VppHelpers, SliceUnits) {
    struct Case { unsigned code; int wide; int minimal; unsigned tiled; unsigned trb2; };
    // The minimal switch gives 2 whatever the other inputs. Otherwise layout and width decide:
    // code 7 gives 32 when linear, 16 when also wide and 8 when tiled.
    const Case cases[] = {
        {7, 0, 0, 0, 32}, {7, 0, 0, 1, 8},   {8, 0, 0, 0, 8},    {5, 1, 0, 1, 8},
        {5, 1, 0, 0, 128}, {1, 0, 0, 0, 16}, {14, 0, 0, 1, 4},   {2, 1, 0, 0, 64},
        {12, 1, 0, 1, 8}, {10, 0, 0, 0, 8},  {3, 0, 0, 1, 4},    {7, 1, 0, 0, 16},
        {6, 0, 0, 0, 8},  {7, 1, 1, 1, 2},   {5, 0, 1, 0, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unitgen_TRB2(c.code, c.wide, c.minimal, c.tiled), c.trb2)
            << c.code << " wide " << c.wide << " min " << c.minimal << " tiled " << c.tiled;

    struct Case1 { int code; int wide; int minimal; unsigned trb1; };
    // TRB1 takes no tiled argument. Wide output does not always enlarge the unit: code 1 grows
    // from 16 to 128, but code 6 shrinks from 32 to 16.
    const Case1 cases1[] = {
        {1, 1, 0, 128}, {5, 1, 0, 128}, {2, 1, 0, 64}, {4, 1, 0, 64}, {6, 1, 0, 16},
        {1, 0, 0, 16},  {5, 0, 0, 16},  {6, 0, 0, 32}, {7, 0, 0, 8},  {3, 0, 0, 8},
        {6, 1, 1, 2},   {0, 0, 1, 2},
    };
    for (const Case1& c : cases1)
        EXPECT_EQ(unitgen_TRB1(c.code, c.wide, c.minimal), c.trb1)
            << c.code << " wide " << c.wide << " min " << c.minimal;
}

TEST(VppHelpers, SurfaceReads) {
    // Sub-resources in allocations of their own: status bits 6-11 name the record.
    MM_ALLOCATION_KRV allocs[3] = {};
    RM_SUBRESOURCEINFO_KRV subs[3] = {};
    subs[0].Pitch = 256;
    subs[2].Pitch = 1024;
    // Sub-resource 2 gets status 2 << 6 = 128, which names allocation record 2.
    for (uint16_t i = 0; i < 3; ++i) subs[i].Status = (uint16_t)(i << 6);
    RM_RESOURCE_KRV res{};
    res.SubResourceCount = 3;
    res.AllocationCount = 3;
    res.pAllocations = allocs;
    res.pSubResources = subs;

    EXPECT_EQ(vppGetSubResAllocation(&res, 1), &allocs[1]);
    EXPECT_EQ(vppGetSubResAllocation(&res, 2), &allocs[2]);
    EXPECT_EQ(vppGetSubResAllocation(&res, 3), nullptr);
    EXPECT_EQ(vppGetSubResPitch(&res, 2), 1024u);
    EXPECT_EQ(vppGetSubResPitch(&res, 3), 0u);
    res.AllocationCount = 2;  // an index past the records is no allocation
    EXPECT_EQ(vppGetSubResAllocation(&res, 2), nullptr);
    res.SubResourceCount = 0;
    EXPECT_EQ(vppGetSubResAllocation(&res, 0), nullptr);
    res.SubResourceCount = 3;
    res.pSubResources = nullptr;
    EXPECT_EQ(vppGetSubResAllocation(&res, 0), nullptr);
    EXPECT_EQ(vppGetSubResAllocation(nullptr, 0), nullptr);
    EXPECT_EQ(vppGetSubResPitch(nullptr, 0), 0u);

    EXPECT_EQ(vppIsTiled(&res), 0u);
    rmFlagSet(res.Flags, RM_FLAG_TILED);
    EXPECT_EQ(res.Flags.Bytes[0], 0x04u);  // byte 0 bit 2
    EXPECT_EQ(vppIsTiled(&res), 1u);
    rmFlagSet(res.Flags, RM_FLAG_RENDER_TARGET);
    EXPECT_EQ(res.Flags.Bytes[8], 0x01u);  // byte 8 bit 0
    // The other flag stays set, so vppIsTiled must follow its own bit alone.
    rmFlagClear(res.Flags, RM_FLAG_TILED);
    EXPECT_EQ(vppIsTiled(nullptr), 0u);
    EXPECT_EQ(vppIsTiled(&res), 0u);
    EXPECT_FALSE(rmFlagTest(res.Flags, 200));
}

// Resources laid out by the layout functions: an array that keeps its slices
// in one allocation, and video surfaces that have one each.
TEST(VppHelpers, SubResourceAllocationOfLaidOutResources) {
    rmtest::Desc d;
    d.Format = 28;
    d.Width = d.Height = 128;
    d.ArraySize = 2;
    d.Flags = rmtest::Flags({RM_FLAG_TEXTURE});
    rmtest::Built array(rmtest::DefaultEnv(), d);
    ASSERT_EQ(array.Result, QV_OK);
    RM_RESOURCE_KRV* r = array.R();
    // With one record left, both slices must name record 0; an index of 1 would be past the count
    // and give null. The slices are told apart by offset instead: 128 x 128 x 4 bytes = 65536.
    r->AllocationCount = 1;  // as resource creation leaves it
    EXPECT_EQ(vppGetSubResAllocation(r, 0), &r->pAllocations[0]);
    EXPECT_EQ(vppGetSubResAllocation(r, 1), &r->pAllocations[0]);
    EXPECT_EQ(array.Sub(1).pSlices[0].Offset, 65536u);
    EXPECT_EQ(vppGetSubResAllocation(r, 2), nullptr);

    d = rmtest::Desc();
    d.Format = HW_FMT_NV12;
    d.SubResources = 4;
    d.Flags = rmtest::Flags({RM_FLAG_SEPARATE_ALLOCS});
    rmtest::Built video(rmtest::DefaultEnv(), d);
    ASSERT_EQ(video.Result, QV_OK);
    RM_RESOURCE_KRV* v = video.R();
    v->AllocationCount = 4;
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(vppGetSubResAllocation(v, i), &v->pAllocations[i]) << i;
}

TEST(VppLog, PrintLogWritesFormattedText) {
    testing::internal::CaptureStdout();
    // The level prefix is a string literal joined to the format at compile time, so it takes no
    // argument. The result is 0, not the number of characters written.
    EXPECT_EQ(PrintLog(VPP_LOG_WARN "%s: %d\n", "Stage_TRB2", 42), 0);
    EXPECT_EQ(PrintLog(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ":VPP:w:Stage_TRB2: 42\n");
}

}  // namespace
