// Colour-space classification, colour adjustment (HSLC) and the choice of
// the conversion matrices of both generations.
#include <array>
#include <string>

#include "vpp_stage_fixture.h"

using namespace vpptest;

namespace {

using Mat = std::array<int32_t, 12>;  // nine coefficients, three offsets

// A few conversions as the engine documents them.
const Mat kRGBFull_to_YUV709 = {187, 628, 63, -103, -346, 449, 449, -408, -40, 16384, 131072, 131072};
// Coefficients are scaled by 1024, and so are the offsets, which count 8-bit code values: 16384 is
// 16 * 1024 and 131072 is 128 * 1024. Each group of three is one output channel. The chroma rows
// sum to about 0, so grey input gives neutral chroma: -151 - 297 + 449 = 1.
const Mat kRGBFull_to_YUV601 = {263, 516, 100, -151, -297, 449, 449, -376, -72, 16384, 131072, 131072};
// The offsets take out the bias of the YUV input: 16 * 1191 + 128 * 1836 = 254064, close to the
// 254083 used. Changing a coefficient therefore calls for a new offset in the same row.
const Mat kYUV709_to_RGBFull = {1191, 0, 1836, 1191, -218, -546, 1191, 2165, 0, -254083, 78839, -296288};
const Mat kYUV709_to_YUV601 = {1024, 101, 196, 0, 1013, -113, 0, -74, 1006, -38142, 15833, 11671};
// Input and output are both limited range, so the luma gain is exactly 1024 and the offset cancels
// only the chroma bias: 128 * 1476 = 188928, near 188966.
const Mat kYUV2020_to_RGB2020Lmt = {1024, 0, 1476, 1024, -164, -572, 1024, 1883, 0, -188966, 94293, -241106};
// Limited RGB already has black at 16, so luma needs no offset and its row sums to 1023. Only
// chroma gets the 128 bias.
const Mat kRGBLmt_to_YUV709 = {218, 732, 73, -119, -403, 523, 523, -475, -48, 0, 131072, 131072};
const Mat kYUV709_to_RGBLmt = {1024, 0, 1576, 1024, -187, -470, 1024, 1859, 0, -201850, 84148, -238026};

// Collects the front matrix in the layout of Mat. The casts do not sign-extend, so negative
// entries read as large positive numbers and the expected table has to go through Masked first.
Mat Front(const _Vpp_Global_regs_TRB2* r) {
    return {(int32_t)Trb2Get_gb_cscf_m_00(r), (int32_t)Trb2Get_gb_cscf_m_01(r),
            (int32_t)Trb2Get_gb_cscf_m_02(r), (int32_t)Trb2Get_gb_cscf_m_10(r),
            (int32_t)Trb2Get_gb_cscf_m_11(r), (int32_t)Trb2Get_gb_cscf_m_12(r),
            (int32_t)Trb2Get_gb_cscf_m_20(r), (int32_t)Trb2Get_gb_cscf_m_21(r),
            (int32_t)Trb2Get_gb_cscf_m_22(r), (int32_t)Trb2Get_gb_cscf_off_00(r),
            (int32_t)Trb2Get_gb_cscf_off_01(r), (int32_t)Trb2Get_gb_cscf_off_02(r)};
}
// Does the same for the back matrix, so one Mat constant can be expected in either position.
Mat Back(const _Vpp_Global_regs_TRB2* r) {
    return {(int32_t)Trb2Get_gb_cscb_m_00(r), (int32_t)Trb2Get_gb_cscb_m_01(r),
            (int32_t)Trb2Get_gb_cscb_m_02(r), (int32_t)Trb2Get_gb_cscb_m_10(r),
            (int32_t)Trb2Get_gb_cscb_m_11(r), (int32_t)Trb2Get_gb_cscb_m_12(r),
            (int32_t)Trb2Get_gb_cscb_m_20(r), (int32_t)Trb2Get_gb_cscb_m_21(r),
            (int32_t)Trb2Get_gb_cscb_m_22(r), (int32_t)Trb2Get_gb_cscb_off_00(r),
            (int32_t)Trb2Get_gb_cscb_off_01(r), (int32_t)Trb2Get_gb_cscb_off_02(r)};
}
// The table value as its field holds it: 13-bit coefficients, 20-bit offsets.
Mat Masked(const Mat& m, unsigned coefBits, unsigned offBits) {
    Mat r;
    for (int i = 0; i < 12; ++i) {
        const unsigned bits = i < 9 ? coefBits : offBits;
        // Keeps the low bits of the two's complement value. With 20 bits, -254083 becomes 1048576
        // - 254083 = 794493. The shift needs a width below 32; the tests use 11, 13 and 20.
        r[i] = (int32_t)((uint32_t)m[i] & ((1u << bits) - 1u));
    }
    return r;
}
// Expected wherever a matrix is off: its fields must stay clear, not just its enable bit.
const Mat kZero = {};

TEST(VppColourSpace, ClassificationTrb2) {
    struct Row {
        Hw_Surf_Format fmt;
        unsigned req, gamma;
        QVRESULT rc;
        unsigned space, outGamma;
    };
    // Request 5 leaves the choice to the format: 99 and 68 get 6, 48 gets 2, 80 and 88 get 1. A
    // request that does not suit the format is replaced, not refused, as when 112 with request 1
    // gives 2. Gamma 0 becomes 2, and a nonzero gamma is kept.
    const Row rows[] = {
        {99, 5, 0, QV_OK, 6, 2},   {48, 5, 3, QV_OK, 2, 3},    {80, 5, 5, QV_OK, 1, 5},
        {88, 5, 0, QV_OK, 1, 2},   {120, 11, 0, QV_OK, 2, 2},  {48, 11, 6, QV_OK, 11, 6},
        {24, 9, 0, QV_OK, 9, 2},   {28, 9, 0, QV_OK, 1, 2},    {28, 4, 0, QV_OK, 4, 2},
        {112, 7, 4, QV_OK, 7, 4},  {112, 1, 0, QV_OK, 2, 2},   {48, 3, 0, QV_OK, 2, 2},
        {23, 2, 0, QV_E_INVALIDARG, 2, 0},    // below the format range: requests kept
        {68, 3, 0, QV_OK, 3, 2},   {68, 5, 0, QV_OK, 6, 2},    {68, 1, 0, QV_OK, 2, 2},  // UYVY
        {50, 5, 0, QV_E_INVALIDARG, 6, 0},    // the default of 5 was stored before failing
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "format " << r.fmt << " request " << r.req);
        // Both outputs start at 99, a value no row expects, so a result that was never written
        // shows up. The failing rows expect gamma 0: the request is stored, but its default of 2
        // is not applied.
        unsigned space = 99, gamma = 99;
        LogCapture log;
        EXPECT_EQ(CalcCCSpace_TRB2(r.fmt, r.req, r.gamma, space, gamma), r.rc);
        const std::string out = log.Take();
        EXPECT_EQ(space, r.space);
        EXPECT_EQ(gamma, r.outGamma);
        if (r.rc == QV_OK)
            EXPECT_EQ(out, "");
        else
            EXPECT_EQ(out, ":VPP:e:CalcCCSpace_TRB2: VPP could not support format: " +
                               std::to_string(r.fmt) + ".\n");
    }
}

TEST(VppColourSpace, ClassificationTrb1AndHelpers) {
    struct Row {
        Hw_Surf_Format fmt;
        unsigned req, space;
    };
    // This variant has no gamma argument. Unsuitable requests are again replaced: 82 with request
    // 2 gives 1, and 87 with request 9 also gives 1.
    const Row rows[] = {{99, 6, 6}, {120, 11, 2}, {112, 1, 2}, {69, 3, 3},
                        {80, 4, 4}, {82, 2, 1},   {28, 1, 1},  {87, 9, 1},
                        {68, 7, 7}, {68, 1, 2}};  // UYVY is YUV
    for (const Row& r : rows) {
        unsigned space = 0;
        EXPECT_EQ(CalcCCSpace_TRB1(r.fmt, r.req, space), QV_OK);
        EXPECT_EQ(space, r.space) << r.fmt << " " << r.req;
    }

    // Code 0 does not count as a change even against 9. The pairs 2, 7 and 9, 11 each stay within
    // one set of primaries.
    EXPECT_FALSE(vpmCheckPrimaryChange(0, 9));
    EXPECT_FALSE(vpmCheckPrimaryChange(2, 7));
    EXPECT_FALSE(vpmCheckPrimaryChange(9, 11));
    // These pairs cross between the two sets, in both directions, so the order of the arguments
    // does not decide the result.
    EXPECT_TRUE(vpmCheckPrimaryChange(1, 9));
    EXPECT_TRUE(vpmCheckPrimaryChange(11, 3));
    EXPECT_TRUE(vpmCheckPrimaryChange(8, 2));

    // Starting at 7 proves that the first call writes its result, as 7 is not among the expected
    // codes.
    unsigned code = 7;
    EXPECT_EQ(CalcCCSpaceT(80, true, code), QV_OK);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(CalcCCSpaceT(120, false, code), QV_OK);
    EXPECT_EQ(code, 2u);
    LogCapture log;
    EXPECT_EQ(CalcCCSpaceT(48, true, code), QV_E_INVALIDARG);
    // A failure resets the code to 0 and does not leave the 2 of the call before. CalcCCSpace_TRB2
    // differs here: it keeps the stored space when it fails.
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(log.Take(), ":VPP:e:CalcCCSpaceT: VPP could not support format: 48.\n");
}

// One row pairs the inputs, up to c, with the register values expected from them. Both generations
// use it.
struct HslcRow {
    uint32_t adjust;
    float b, h, s, c;
    uint32_t ya0, yb0, uva0, uva1, ub0, vb0;
};

TEST(VppColourAdjust, HslcCoefficients) {
    // Luma gain has 8 fraction bits and chroma gain 10, so 0x100 and 0x400 are 1.0. Luma offsets
    // are in quarter steps: brightness 10 gives 40. Contrast 4 pivots around 64, so (64 - 4 * 64)
    // * 4 = -768, read as 16384 - 768 = 15616. Saturation 0.5 gives a chroma offset of 512 * 0.5 *
    // 4 = 1024. With gain 15 the offset would be -28672; it is limited to -8192, which reads as
    // 8192.
    const HslcRow t2[] = {
        {0, 50, 30, 2, 2, 0x100, 0, 0x400, 0, 0, 0},              // off: identity
        {1, 0, 0, 4, 4, 1024, 15616, 15360, 0, 8192, 8192},       // product 16 clamps to 15
        {1, 10, 0, 1, 1, 256, 40, 1024, 0, 0, 0},
        {1, 0, 0, 0.5f, 1, 256, 0, 512, 0, 1024, 1024},
    };
    for (const HslcRow& r : t2) {
        Trb2Blit b;
        b.in.SrcCCSpace = b.in.DstCCSpace = 2;
        b.in.SrcCCGamma = b.in.DstCCGamma = 2;
        b.info.bYUVAdjust = r.adjust;
        b.info.Brightness = r.b;
        b.info.Hue = r.h;
        b.info.Saturation = r.s;
        b.info.Contrast = r.c;
        ASSERT_EQ(SetVPPCSCHSLC_TRB2(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(Trb2Get_gb_hslc_y_a0(&b.regs), r.ya0);
        EXPECT_EQ(Trb2Get_gb_hslc_y_b0(&b.regs), r.yb0);
        EXPECT_EQ(Trb2Get_gb_hslc_uv_a0(&b.regs), r.uva0);
        EXPECT_EQ(Trb2Get_gb_hslc_uv_a1(&b.regs), r.uva1);
        EXPECT_EQ(Trb2Get_gb_hslc_u_b0(&b.regs), r.ub0);
        EXPECT_EQ(Trb2Get_gb_hslc_v_b0(&b.regs), r.vb0);
    }
    // The offset fields are 12 bits wide here: (16 - 4 * 16) * 4 = -192 reads as 4096 - 192 =
    // 3904, and the chroma offset stops at -2048, read as 2048. The gains match the other
    // generation.
    const HslcRow t1[] = {
        {0, 50, 30, 2, 2, 0x100, 0, 0x400, 0, 0, 0},
        {1, 0, 0, 4, 4, 1024, 3904, 15360, 0, 2048, 2048},  // 128 and 16 in place of 512 and 64
        {1, 10, 0, 1, 1, 256, 40, 1024, 0, 0, 0},
        {1, 0, 0, 0.5f, 1, 256, 0, 512, 0, 256, 256},
    };
    for (const HslcRow& r : t1) {
        Trb1Blit b;
        b.in.SrcCCSpace = b.in.DstCCSpace = 2;
        b.info.bYUVAdjust = r.adjust;
        b.info.Brightness = r.b;
        b.info.Hue = r.h;
        b.info.Saturation = r.s;
        b.info.Contrast = r.c;
        ASSERT_EQ(SetVPPCSCHSLC_TRB1(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(Trb1Get_gb_hslc_y_a0(&b.regs), r.ya0);
        EXPECT_EQ(Trb1Get_gb_hslc_y_b0(&b.regs), r.yb0);
        EXPECT_EQ(Trb1Get_gb_hslc_uv_a0(&b.regs), r.uva0);
        EXPECT_EQ(Trb1Get_gb_hslc_uv_a1(&b.regs), r.uva1);
        EXPECT_EQ(Trb1Get_gb_hslc_u_b0(&b.regs), r.ub0);
        EXPECT_EQ(Trb1Get_gb_hslc_v_b0(&b.regs), r.vb0);
        EXPECT_EQ(Trb1Get_gb_csc_round(&b.regs), 1u);
    }
    // A hue of 90 degrees turns the chroma gain fully into the second coefficient.
    Trb2Blit h;
    // With saturation and contrast at 1 the gain is 1024, split by cosine and sine of the hue: 0
    // and 1024 at 90 degrees.
    h.info.bYUVAdjust = 1;
    h.info.Hue = 90;
    h.info.Saturation = h.info.Contrast = 1;
    ASSERT_EQ(SetVPPCSCHSLC_TRB2(&h.regs, &h.info), QV_OK);
    EXPECT_EQ(Trb2Get_gb_hslc_uv_a0(&h.regs), 0u);
    EXPECT_EQ(Trb2Get_gb_hslc_uv_a1(&h.regs), 1024u);
}

TEST(VppColourSpace, Trb2MatrixSelection) {
    struct Row {
        const char* name;
        uint32_t S, D, sg, dg, sr;
        uint32_t fEn, bEn;
        const Mat* f;
        const Mat* b;
        uint32_t ccm, ccmIn, ccmOut;
        uint32_t range[3];
        uint32_t srAfter;
    };
    // A plain conversion uses the back matrix; with bSREnable set it moves to the front one. When
    // primaries or gamma differ, bCCM is set and the colour management block does that part. For
    // 709 SDR to 709 PQ, the front matrix makes BT.601 YUV, the block takes it as space 3 and
    // returns RGB as space 1, and the back matrix makes 709 YUV again.
    const Row rows[] = {
        {"709 to 709", 2, 2, 2, 2, 0, 0, 0, &kZero, &kZero, 0, 0, 0, {0, 0, 0}, 0},
        {"709 to 709 with SR", 2, 2, 2, 2, 1, 0, 0, &kZero, &kZero, 0, 0, 0, {1, 2, 1}, 1},
        {"RGB to 709", 1, 2, 2, 2, 0, 0, 1, &kZero, &kRGBFull_to_YUV709, 0, 0, 0, {1, 2, 1}, 0},
        {"RGB to 709 with SR", 1, 2, 2, 2, 1, 1, 0, &kRGBFull_to_YUV709, &kZero, 0, 0, 0,
         {1, 2, 1}, 1},
        {"709 to RGB", 2, 1, 2, 2, 0, 0, 1, &kZero, &kYUV709_to_RGBFull, 0, 0, 0, {0, 0, 0}, 0},
        {"RGB to BT.2020 RGB", 1, 9, 2, 2, 0, 0, 0, &kZero, &kZero, 1, 1, 9, {0, 0, 0}, 0},
        {"RGB to BT.2020 RGB with SR", 1, 9, 2, 2, 1, 1, 0, &kRGBFull_to_YUV601, &kZero, 1, 3, 9,
         {0, 0, 0}, 1},
        {"709 SDR to 709 PQ", 2, 2, 2, 5, 0, 1, 1, &kYUV709_to_YUV601, &kRGBFull_to_YUV709, 1, 3,
         1, {1, 2, 1}, 0},
        {"BT.2020 YUV to BT.2020 limited RGB", 11, 10, 2, 2, 1, 1, 0, &kYUV2020_to_RGB2020Lmt,
         &kZero, 0, 0, 0, {1, 2, 2}, 0},
        {"unknown source code", 0, 2, 2, 3, 0, 0, 0, &kZero, &kZero, 1, 0, 2, {1, 2, 1}, 0},
        {"limited RGB to itself with SR", 4, 4, 2, 2, 1, 1, 1, &kRGBLmt_to_YUV709,
         &kYUV709_to_RGBLmt, 0, 0, 0, {1, 2, 2}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Trb2Blit b;
        b.in.SrcCCSpace = r.S;
        b.in.DstCCSpace = r.D;
        b.in.SrcCCGamma = r.sg;
        b.in.DstCCGamma = r.dg;
        b.info.bSREnable = r.sr;
        ASSERT_EQ(SetVPPCSCHSLC_TRB2(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(Trb2Get_gb_cscf_round(&b.regs), 1u);
        EXPECT_EQ(Trb2Get_gb_cscb_round(&b.regs), 1u);
        EXPECT_EQ(Trb2Get_gb_cscf_en(&b.regs), r.fEn);
        EXPECT_EQ(Trb2Get_gb_cscb_en(&b.regs), r.bEn);
        // The enable bits alone would not reveal a wrong table, so the stored fields are compared
        // too, with the expected values cut to the field widths.
        EXPECT_EQ(Front(&b.regs), Masked(*r.f, 13, 20));
        EXPECT_EQ(Back(&b.regs), Masked(*r.b, 13, 20));
        // These three are results written back into the input structure. SetVPPCCM_TRB2 takes its
        // spaces from the same fields, so this call has to come first.
        EXPECT_EQ(b.in.bCCM, r.ccm);
        EXPECT_EQ(b.in.CCMSrcSpace, r.ccmIn);
        EXPECT_EQ(b.in.CCMDstSpace, r.ccmOut);
        // The clamp follows the destination: 1, 2, 1 for YUV, 1, 2, 2 for limited RGB and zeros
        // for full RGB. It also stays at zero when 709 goes to 709 with bSREnable clear.
        EXPECT_EQ(Trb2Get_gb_mob_range_min(&b.regs), r.range[0]);
        EXPECT_EQ(Trb2Get_gb_mob_range_maxry(&b.regs), r.range[1]);
        EXPECT_EQ(Trb2Get_gb_mob_range_maxgbuv(&b.regs), r.range[2]);
        // The call may clear the flag: the BT.2020 YUV to limited RGB row goes in with 1 and comes
        // out with 0.
        EXPECT_EQ(b.info.bSREnable, r.srAfter);
    }
    // Only the low 13 bits of a coefficient are stored: -103 reads 8089.
    Trb2Blit b;
    b.in.SrcCCSpace = 1;
    b.in.DstCCSpace = 2;
    b.in.SrcCCGamma = b.in.DstCCGamma = 2;
    ASSERT_EQ(SetVPPCSCHSLC_TRB2(&b.regs, &b.info), QV_OK);
    // The literal checks the field width without relying on Masked.
    EXPECT_EQ(Trb2Get_gb_cscb_m_10(&b.regs), 8089u);
}

TEST(VppColourSpace, Trb1MatrixSelection) {
    // Takes the blit by reference so that the caller can read its registers afterwards, even when
    // the call is refused. Use a fresh blit for each pair of codes, or fields from an earlier run
    // could remain.
    auto run = [](uint32_t S, uint32_t D, Trb1Blit& b) {
        b.in.SrcCCSpace = S;
        b.in.DstCCSpace = D;
        return SetVPPCSCHSLC_TRB1(&b.regs, &b.info);
    };
    auto matrix = [](const _Vpp_Global_regs_TRB1* r) {
        return Mat{(int32_t)Trb1Get_gb_csc_m_00(r), (int32_t)Trb1Get_gb_csc_m_01(r),
                   (int32_t)Trb1Get_gb_csc_m_02(r), (int32_t)Trb1Get_gb_csc_m_10(r),
                   (int32_t)Trb1Get_gb_csc_m_11(r), (int32_t)Trb1Get_gb_csc_m_12(r),
                   (int32_t)Trb1Get_gb_csc_m_20(r), (int32_t)Trb1Get_gb_csc_m_21(r),
                   (int32_t)Trb1Get_gb_csc_m_22(r), (int32_t)Trb1Get_gb_csc_off_0(r),
                   (int32_t)Trb1Get_gb_csc_off_1(r), (int32_t)Trb1Get_gb_csc_off_2(r)};
    };
    // RGB full to 709 limited: 11-bit coefficients, split 20-bit offsets.
    Trb1Blit a;
    // The scale is 256 here, a quarter of the TRB2 one, and the coefficients are the truncated
    // quarters of kRGBFull_to_YUV709: 187 / 4 gives 46, -103 / 4 gives -25, and 16384 / 4 gives
    // 4096.
    ASSERT_EQ(run(1, 2, a), QV_OK);
    EXPECT_EQ(Trb1Get_gb_en_csc(&a.regs), 1u);
    EXPECT_EQ(matrix(&a.regs),
              Masked(Mat{46, 157, 15, -25, -86, 112, 112, -102, -10, 4096, 32768, 32768}, 11, 20));
    EXPECT_EQ(Trb1Get_gb_mob_range_maxgbuv(&a.regs), 1u);

    // 3 to 6 and 2 to 7 program the same range expansion.
    Trb1Blit x, y;
    ASSERT_EQ(run(3, 6, x), QV_OK);
    ASSERT_EQ(run(2, 7, y), QV_OK);
    EXPECT_EQ(matrix(&x.regs), matrix(&y.regs));
    // Luma 16 to 235 is stretched to the full range: 16 * 298 - 4769 is about 0, and (235 * 298 -
    // 4769) / 256 is about 254.9. Chroma keeps its centre: (128 * 291 - 4535) / 256 is about
    // 127.8.
    EXPECT_EQ(matrix(&x.regs), Masked(Mat{298, 0, 0, 0, 291, 0, 0, 0, 291, -4769, -4535, -4535}, 11, 20));

    // To limited RGB: range clamp (1, 2, 2).
    Trb1Blit l;
    ASSERT_EQ(run(6, 4, l), QV_OK);
    EXPECT_EQ(Trb1Get_gb_mob_range_min(&l.regs), 1u);
    EXPECT_EQ(Trb1Get_gb_mob_range_maxry(&l.regs), 2u);
    EXPECT_EQ(Trb1Get_gb_mob_range_maxgbuv(&l.regs), 2u);

    // BT.2020 codes leave the unit off and succeed; equal codes do nothing more.
    Trb1Blit bt;
    // The return value does not tell whether a conversion was programmed; a caller has to look at
    // the enable bit.
    ASSERT_EQ(run(2, 11, bt), QV_OK);
    EXPECT_EQ(Trb1Get_gb_en_csc(&bt.regs), 0u);
    EXPECT_EQ(matrix(&bt.regs), kZero);
    Trb1Blit same;
    ASSERT_EQ(run(3, 3, same), QV_OK);
    EXPECT_EQ(Trb1Get_gb_en_csc(&same.regs), 0u);
    // The HSLC unit is still written when the codes match, here with the identity gain.
    EXPECT_EQ(Trb1Get_gb_hslc_y_a0(&same.regs), 0x100u);

    // A code outside 1..11 is refused, silently, after the HSLC unit was written.
    Trb1Blit bad;
    LogCapture log;
    EXPECT_EQ(run(12, 2, bad), QV_E_INVALIDARG);
    EXPECT_EQ(log.Take(), "");   // the callers go on unconverted: no message
    // A refusal leaves the block partly written, unlike SetVPPCCM_TRB2, which touches nothing when
    // it refuses. The enable bit stays 0, so the picture passes through this unit unconverted.
    EXPECT_EQ(Trb1Get_gb_hslc_uv_a0(&bad.regs), 0x400u);
    EXPECT_EQ(Trb1Get_gb_en_csc(&bad.regs), 0u);
}

}  // namespace
