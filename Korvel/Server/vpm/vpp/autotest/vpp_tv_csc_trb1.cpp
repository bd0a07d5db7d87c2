/*
 * Programs the colour adjustment and a single 3 x 3 conversion into a register image. The two
 * spaces are settled first, then the HSLC gains and offsets are written, and last the matrix that
 * conversion picks for the pair. In automatic mode the spaces follow gb_src_fmt and
 * gb_scl_dst_fmt, so both formats have to be in the image before the call. The HSLC fields are
 * written even when no conversion follows.
 */
#include "vpp_tv_csc_trb1.h"

#include <cmath>

#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "vpp_tv_colorspace.h"
#include "vpp_tv_csc_matrices.h"

namespace {

const int kMatrixIds[9] = {TRB1_FID_gb_csc_m_00, TRB1_FID_gb_csc_m_01, TRB1_FID_gb_csc_m_02,
                           TRB1_FID_gb_csc_m_10, TRB1_FID_gb_csc_m_11, TRB1_FID_gb_csc_m_12,
                           TRB1_FID_gb_csc_m_20, TRB1_FID_gb_csc_m_21, TRB1_FID_gb_csc_m_22};
const int kOffsetIds[3] = {TRB1_FID_gb_csc_off_0, TRB1_FID_gb_csc_off_1, TRB1_FID_gb_csc_off_2};

bool isYuvCode(uint32_t code) { return code >= 4 && code <= 7; }

// Equal spaces and codes outside 0 to 2 both give nullptr; the caller separates the two cases by
// comparing s with d.
const VppTvCscMatrix* conversion(int s, int d) {
    if (s == kVppTvBt709 && d == kVppTvRgb) return &kVppTv709ToRgb;
    if (s == kVppTvBt709 && d == kVppTvBt601) return &kVppTv709To601;
    if (s == kVppTvRgb && d == kVppTvBt709) return &kVppTvRgbTo709;
    if (s == kVppTvRgb && d == kVppTvBt601) return &kVppTvRgbTo601;
    if (s == kVppTvBt601 && d == kVppTvBt709) return &kVppTv601To709;
    if (s == kVppTvBt601 && d == kVppTvRgb) return &kVppTv601ToRgb;
    return nullptr;
}

}  // namespace

int regsetCSCHSLC_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_ISPVECTOR_tag_TRB1* vector,
                       int cscMode) {
    if (image == nullptr || vector == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetCSCHSLC_TRB1: no register image or vector.\n");
        return 1;
    }
    const VPP_ISPVECTOR_tag_TRB1& w = *vector;
    // 1. Spaces and adjustment.
    const bool manual = w.ManualColor != 0;
    int s, d;
    float brightness = 0.0f, hue = 0.0f, saturation = 1.0f, contrast = 1.0f;
    if (manual) {
        brightness = w.Brightness;
        hue = w.Hue;
        saturation = w.Saturation;
        contrast = w.Contrast;
        s = (int)w.SrcColorSpace;
        d = (int)w.DstColorSpace;
        Trb1Set_gb_csc_round(image, w.CscRound & 1u);
    } else {
        s = isYuvCode(Trb1Get_gb_src_fmt(image)) ? kVppTvBt709 : kVppTvRgb;
        d = isYuvCode(Trb1Get_gb_scl_dst_fmt(image)) ? kVppTvBt709 : kVppTvRgb;
        Trb1Set_gb_csc_round(image, 1);
    }
    // Manual spaces are corrected as well: source 1 and destination 0 in mode 4 become 2 and 0,
    // which selects kVppTv601ToRgb.
    CheckColorSpace(&s, &d, cscMode);

    // 2. HSLC; the gain is limited to 15.
    const float h = hue * 3.14159265f / 180.0f;
    const float ch = std::cos(h), sh = std::sin(h);
    float sc = saturation * contrast;
    if (sc > 15.0f) sc = 15.0f;
    Trb1Set_gb_hslc_y_a0(image, GetFix(4, 8, contrast));
    Trb1Set_gb_hslc_uv_a0(image, GetFix(4, 10, sc * ch));
    Trb1Set_gb_hslc_uv_a1(image, GetFix(4, 10, sc * sh));
    Trb1Set_gb_hslc_u_b0(image, GetFix(9, 2, 128.0f - 128.0f * sc * (ch + sh)));
    Trb1Set_gb_hslc_v_b0(image, GetFix(9, 2, 128.0f + 128.0f * sc * (sh - ch)));
    // Keeps black level 16 in place: contrast 1.5 gives an offset of -8, and 16 * 1.5 - 8 is 16
    // again. Brightness then shifts the result.
    Trb1Set_gb_hslc_y_b0(image, GetFix(9, 2, (1.0f - contrast) * 16.0f + brightness));

    // 3. The conversion.
    const VppTvCscMatrix* m = conversion(s, d);
    if (m != nullptr) {
        Trb1Set_gb_en_csc(image, 1);
    } else if (s == d) {
        // Equal automatic spaces leave gb_en_csc as it was; equal manual spaces clear it and so
        // reach the return of 1 below.
        if (!manual) return 0;
        Trb1Set_gb_en_csc(image, 0);
    }

    // 4. The matrix, offsets in 8-bit units.
    if (Trb1Get_gb_en_csc(image) == 0 || m == nullptr) return 1;
    for (int i = 0; i < 9; ++i)
        Vpp_Global_write_reg_TRB1(image, kMatrixIds[i], (int)GetFix(2, 8, m->m[i]));
    // The offsets already contain the input bias times the coefficients: the first one of
    // kVppTv601ToRgb is -(1.164 * 16 + 1.596 * 128) = -222.912.
    for (int i = 0; i < 3; ++i)
        Vpp_Global_write_reg_TRB1(image, kOffsetIds[i], (int)GetFix(11, 8, m->off[i]));
    return 0;
}
