/*
 * Programs colour management (tint, colour LUT, hue and saturation) and alpha blending of a
 * register image from a test vector. The two entry points are independent of each other. The
 * blending step reads the source and destination formats back from the image, so those must be set
 * first, and it corrects the caller's vector where a format lacks the alpha a mode needs.
 */
#include "vpp_tv_cm_bld_trb2.h"

#include "Korvel/Server/vpm/vpp/vpp_format.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "Korvel/Server/vpm/vpp/vpp_stages.h"
#include "vpp_tv_util.h"

namespace {

// Saturation increments, fields gb_sadj_inc00 .. gb_sadj_inc14 in order.
const int kSadjFields[21] = {
    TRB2_FID_gb_sadj_inc00, TRB2_FID_gb_sadj_inc01, TRB2_FID_gb_sadj_inc02,
    TRB2_FID_gb_sadj_inc03, TRB2_FID_gb_sadj_inc04, TRB2_FID_gb_sadj_inc05,
    TRB2_FID_gb_sadj_inc06, TRB2_FID_gb_sadj_inc07, TRB2_FID_gb_sadj_inc08,
    TRB2_FID_gb_sadj_inc09, TRB2_FID_gb_sadj_inc0a, TRB2_FID_gb_sadj_inc0b,
    TRB2_FID_gb_sadj_inc0c, TRB2_FID_gb_sadj_inc0d, TRB2_FID_gb_sadj_inc0e,
    TRB2_FID_gb_sadj_inc0f, TRB2_FID_gb_sadj_inc10, TRB2_FID_gb_sadj_inc11,
    TRB2_FID_gb_sadj_inc12, TRB2_FID_gb_sadj_inc13, TRB2_FID_gb_sadj_inc14,
};
// Value i goes to kSadjFields[i], so both arrays must keep the same length and order.
const float kSadjValues[21] = {-0.15f,  -0.1204f, -0.1f,   -0.0731f, -0.0412f, -0.01f,  0.0159f,
                               0.0358f, 0.05f,    0.059f,  0.0634f,  0.0638f,  0.0609f, 0.0554f,
                               0.048f,  0.0393f,  0.03f,   0.0207f,  0.0122f,  0.0051f, 0.0f};

}  // namespace

int regsetCM_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector) {
    if (image == nullptr || vector == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetCM_TRB2: no register image or vector.\n");
        return 1;
    }
    const VPP_ISPVECTOR_tag_TRB2& w = *vector;
    // 1. Tint.
    Trb2Set_gb_tint_en(image, w.TintEn);
    if (w.TintEn) {
        // Maps degrees onto 1024 steps per circle: 90 degrees becomes 256. The fallback 28.444445
        // is 10 degrees.
        const float angle = w.TintAngleGiven ? (float)w.TintAngle / 360.0f * 1024.0f : 28.444445f;
        Trb2Set_gb_tint_hoffset(image, GetFix(9, 0, angle));
    }
    // 2. The LUT: entries i and i + 41 share slot i; slot 40 holds entry 40.
    Trb2Set_gb_cmlut_en(image, w.CmLutEn);
    if (w.CmLutEn) {
        float params[6] = {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
        if (w.CmCtlGiven)
            for (int i = 0; i < 6; ++i) params[i] = w.CmCtl[i];
        float lut[81];
        CM_create_LUT(lut, params);
        // The 81 entries split into 0 to 40 and 41 to 80. The last pass, i = 39, stores lut[39]
        // and lut[80]; entry 40 has no partner and is written after the loop.
        for (unsigned i = 0; i < 40; ++i) {
            Trb2Set_gb_cmlut0(image, i, GetFix(1, 10, lut[i]));
            Trb2Set_gb_cmlut1(image, i, GetFix(1, 10, lut[i + 41]));
        }
        Trb2Set_gb_cmlut0(image, 40, GetFix(1, 10, lut[40]));
    }
    // 3. Hue adjustment with its fixed ranges.
    Trb2Set_gb_hadj_en(image, w.HueAdjEn);
    // The ranges and coefficients are written whether or not the adjustment is enabled. The
    // coefficient 0.0014648438 is 6 / 4096, which fits 12 fractional bits exactly.
    Trb2Set_gb_hrange_gl(image, GetFix(10, 0, 512.0f));
    Trb2Set_gb_hrange_gh(image, GetFix(10, 0, 853.3333f));
    Trb2Set_gb_g_range(image, GetFix(10, 0, 170.66667f));
    Trb2Set_gb_g_axis(image, GetFix(10, 0, 682.6667f));
    Trb2Set_gb_hrange_rl(image, GetFix(10, 0, 682.6667f));
    Trb2Set_gb_hrange_rh(image, GetFix(10, 0, 1024.0f));
    Trb2Set_gb_r_range(image, GetFix(10, 0, 170.66667f));
    Trb2Set_gb_r_axis(image, GetFix(10, 0, 853.3333f));
    Trb2Set_gb_g_coef(image, GetFix(0, 12, 0.0014648438f));
    Trb2Set_gb_r_coef(image, GetFix(0, 12, 0.0014648438f));
    // 4. Saturation adjustment.
    Trb2Set_gb_sadj_en(image, w.SatAdjEn);
    for (int i = 0; i < 21; ++i)
        Vpp_Global_write_reg_TRB2(image, kSadjFields[i], 0, (int)GetFix(0, 10, kSadjValues[i]));
    return 1;
}

// The vector is not const: a mode that cannot work is set to 0 in place, so the caller sees the
// value that reached the image.
int RegSetBld_TRB2(_Vpp_Global_regs_TRB2* image, VPP_ISPVECTOR_tag_TRB2* vector) {
    if (image == nullptr || vector == nullptr) {
        PrintLog(VPP_LOG_ERR "RegSetBld_TRB2: no register image or vector.\n");
        return 1;
    }
    VPP_ISPVECTOR_tag_TRB2& w = *vector;
    const bool srcAlpha = IsHaveAlphaChannel((VPPSURFFMT_TRB2)Trb2Get_gb_src_fmt(image)) != 0;
    const bool dstAlpha = IsHaveAlphaChannel((VPPSURFFMT_TRB2)Trb2Get_gb_scl_dst_fmt(image)) != 0;
    // Mode 1 depends on source alpha and mode 2 on destination alpha; other modes pass. Mode 2
    // with a destination lacking alpha is therefore rejected.
    auto lacksAlpha = [&](uint32_t mode) {
        return (mode == 1 && !srcAlpha) || (mode == 2 && !dstAlpha);
    };
    bool reset = false;
    Trb2Set_gb_mob_blending_en(image, w.BlendEn);
    if (w.BlendEn) {
        Trb2Set_gb_mob_blending_rounding(image, w.BlendRounding);
        // The check must precede the register writes below, so they carry the corrected mode. With
        // blending off, BlendMode is neither checked nor changed.
        if (lacksAlpha(w.BlendMode)) {
            w.BlendMode = 0;
            reset = true;
        }
        Trb2Set_gb_mob_blending_method(image, w.BlendMethod);
        Trb2Set_gb_mob_blending_mode(image, w.BlendMode);
    }
    // The destination alpha mode applies without blending too, so it is checked outside the block
    // above.
    if (lacksAlpha(w.DstAlphaMode)) {
        w.DstAlphaMode = 0;
        reset = true;
    }
    Trb2Set_gb_mob_dst_alphamode(image, w.DstAlphaMode);
    // One message covers both resets.
    if (reset) vppTvSay("Warning: Reset alpha mode for lack of alpha channel");
    return 1;
}
