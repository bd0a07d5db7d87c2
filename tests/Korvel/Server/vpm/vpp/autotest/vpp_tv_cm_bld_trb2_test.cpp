// Colour management and blending of the TRB2 test-vector register image:
// tint, LUT packing, fixed hue ranges, saturation increments and the alpha
// resets written back into the vector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_cm_bld_trb2.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_stages.h"

namespace {

// Supplies a zeroed register image and vector to each test, which then sets a few vector words,
// runs regsetCM_TRB2 or RegSetBld_TRB2 and reads the image back. The blending step works in both
// directions: it takes the formats from the image, and it writes corrected alpha modes into the
// vector as well as the registers. The formats therefore have to be in the image before that call.
struct Fixture {
    _Vpp_Global_regs_TRB2 image;
    VPP_ISPVECTOR_tag_TRB2 vector;
    Fixture() {
        std::memset(&image, 0, sizeof image);
        std::memset(&vector, 0, sizeof vector);
    }
};

TEST(VppTvCmTrb2, TintHueAndSaturation) {
    Fixture f;
    f.vector.TintEn = 1;
    f.vector.HueAdjEn = 1;
    f.vector.SatAdjEn = 1;
    EXPECT_EQ(regsetCM_TRB2(&f.image, &f.vector), 1);
    EXPECT_EQ(Trb2Get_gb_tint_en(&f.image), 1u);
    // Without a given angle the tint is ten degrees on a scale of 1024 steps per turn: 10 x 1024 /
    // 360 = 28.44.
    EXPECT_EQ(Trb2Get_gb_tint_hoffset(&f.image), 28u);  // trunc(28.444445)
    EXPECT_EQ(Trb2Get_gb_hadj_en(&f.image), 1u);
    // The hue limits use the same scale, cut to whole steps: 180 degrees is 512, 240 is 682.67 and
    // becomes 682, 300 is 853.33 and becomes 853, and a range of 60 is 170.
    EXPECT_EQ(Trb2Get_gb_hrange_gl(&f.image), 512u);
    EXPECT_EQ(Trb2Get_gb_hrange_gh(&f.image), 853u);
    EXPECT_EQ(Trb2Get_gb_g_range(&f.image), 170u);
    EXPECT_EQ(Trb2Get_gb_g_axis(&f.image), 682u);
    EXPECT_EQ(Trb2Get_gb_hrange_rl(&f.image), 682u);
    EXPECT_EQ(Trb2Get_gb_hrange_rh(&f.image), 1023u);  // 1024 saturates in 10 integer bits
    EXPECT_EQ(Trb2Get_gb_r_range(&f.image), 170u);
    EXPECT_EQ(Trb2Get_gb_r_axis(&f.image), 853u);
    EXPECT_EQ(Trb2Get_gb_g_coef(&f.image), 6u);  // 0.0014648438 x 4096
    EXPECT_EQ(Trb2Get_gb_r_coef(&f.image), 6u);
    EXPECT_EQ(Trb2Get_gb_sadj_en(&f.image), 1u);
    // 0.15 x 1024 = 153.6 is cut to 153 before the sign is applied, and 2048 is the span of the
    // 11-bit field.
    EXPECT_EQ(Trb2Get_gb_sadj_inc00(&f.image), 2048u - 153u);  // -0.15 x 1024, two's complement
    EXPECT_EQ(Trb2Get_gb_sadj_inc08(&f.image), 51u);           // 0.05 x 1024
    EXPECT_EQ(Trb2Get_gb_sadj_inc13(&f.image), 5u);            // 0.0051 x 1024, a split field
    EXPECT_EQ(Trb2Get_gb_sadj_inc14(&f.image), 0u);
    EXPECT_EQ(Trb2Get_gb_cmlut_en(&f.image), 0u);
    EXPECT_EQ(Trb2Get_gb_cmlut0(&f.image, 0), 0u);  // no LUT without word 79

    f.vector.TintAngleGiven = 1;
    f.vector.TintAngle = 90;  // a quarter turn of 1024
    regsetCM_TRB2(&f.image, &f.vector);
    EXPECT_EQ(Trb2Get_gb_tint_hoffset(&f.image), 256u);
}

TEST(VppTvCmTrb2, LutPacksTwoEntriesPerSlot) {
    Fixture f;
    f.vector.CmLutEn = 1;
    f.vector.CmCtlGiven = 1;
    const float params[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    std::memcpy(f.vector.CmCtl, params, sizeof params);
    regsetCM_TRB2(&f.image, &f.vector);
    float p[6];
    std::memcpy(p, params, sizeof p);
    float lut[81];
    // The expected table comes from the same helper and the same six parameters, so this test
    // checks how entries are packed and not the curve itself.
    CM_create_LUT(lut, p);
    // Slot i pairs entry i with entry i + 41, so slots 0 to 39 cover entries 0 to 39 and 41 to 80.
    // Slot 40 holds entry 40 alone, because its partner would be entry 81, one past the end of the
    // table.
    for (unsigned i = 0; i < 40; ++i) {
        EXPECT_EQ(Trb2Get_gb_cmlut0(&f.image, i), GetFix(1, 10, lut[i])) << i;
        EXPECT_EQ(Trb2Get_gb_cmlut1(&f.image, i), GetFix(1, 10, lut[i + 41])) << i;
    }
    EXPECT_EQ(Trb2Get_gb_cmlut0(&f.image, 40), GetFix(1, 10, lut[40]));
    EXPECT_EQ(Trb2Get_gb_cmlut1(&f.image, 40), 0u);
}

struct BldCase {
    const char* what;
    uint32_t srcCode, dstCode, enable, mode, dstAlphaMode;
    uint32_t modeAfter, dstAlphaModeAfter;
    bool warned;
};

// Codes 1 and 5 carry no alpha; code 2 does.
TEST(VppTvBldTrb2, AlphaResetsWrittenBack) {
    const BldCase cases[] = {
        {"source alpha missing for mode 1", 1, 2, 1, 1, 2, 0, 2, true},
        {"destination alpha missing for mode 2", 2, 5, 1, 2, 1, 0, 1, true},
        {"both alphas present", 2, 2, 1, 1, 2, 1, 2, false},
        {"blending off keeps the mode, the alpha mode is still checked", 1, 2, 0, 1, 1, 1, 0, true},
    };
    for (const BldCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // The alpha check looks at these two format codes, so they are stored before the call.
        Trb2Set_gb_src_fmt(&f.image, c.srcCode);
        Trb2Set_gb_scl_dst_fmt(&f.image, c.dstCode);
        f.vector.BlendEn = c.enable;
        f.vector.BlendMode = c.mode;
        f.vector.DstAlphaMode = c.dstAlphaMode;
        f.vector.BlendMethod = 1;
        f.vector.BlendRounding = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(RegSetBld_TRB2(&f.image, &f.vector), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.warned ? "Warning: Reset alpha mode for lack of alpha channel\n" : "");
        EXPECT_EQ(f.vector.BlendMode, c.modeAfter);
        EXPECT_EQ(f.vector.DstAlphaMode, c.dstAlphaModeAfter);
        EXPECT_EQ(Trb2Get_gb_mob_blending_en(&f.image), c.enable);
        // With blending off the vector keeps its mode 1 while the register gets 0. Method and
        // rounding are 1 in every row, so their registers simply follow the enable.
        EXPECT_EQ(Trb2Get_gb_mob_blending_mode(&f.image), c.enable ? c.modeAfter : 0u);
        EXPECT_EQ(Trb2Get_gb_mob_blending_method(&f.image), c.enable);
        EXPECT_EQ(Trb2Get_gb_mob_blending_rounding(&f.image), c.enable);
        EXPECT_EQ(Trb2Get_gb_mob_dst_alphamode(&f.image), c.dstAlphaModeAfter);
    }
}

}  // namespace
