/*
 * Programs the colour adjustment and up to two matrix converters into a register image, and may
 * hand part of the conversion to the colour-correction stage through the vector. The spaces and
 * the adjustment are settled first; choose then maps the space pair, the super-resolution switch
 * and CcmCsc to a front matrix, a back matrix and the vector words to store. The source and
 * destination formats must already be in the image, since both modes read them. The vector is
 * changed here, so whatever consumes CcmYuv2Rgb and CcmSrc709 has to run afterwards.
 */
#include "vpp_tv_csc_trb2.h"

#include <cmath>

#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "vpp_tv_colorspace.h"
#include "vpp_tv_csc_matrices.h"
#include "vpp_tv_csc_unit_trb2.h"

namespace {

// The YCbCr formats among the TRB2 codes.
bool isYuvCode(uint32_t code) {
    return (code >= 4 && code <= 9) || code == 12 || code == 14;
}

// The converters one (source, destination) pair loads.
struct Choice {
    const VppTvCscMatrix* front = nullptr;
    const VppTvCscMatrix* back = nullptr;
    bool ccm = false;       // words 74 and 75 are written
    uint32_t yuv2rgb = 0;   // word 74
    uint32_t src709 = 0;    // word 75
};

// Gives the BT.601 matrix for anything but BT.709, so callers check or replace an RGB destination
// before passing it.
const VppTvCscMatrix* rgbTo(int space) {
    return space == kVppTvBt709 ? &kVppTvRgbTo709 : &kVppTvRgbTo601;
}

// A pair that matches no branch, such as equal spaces without viaCcm or super-resolution, returns
// an empty Choice, which later switches both converters off.
Choice choose(int s, int d, bool sr, bool viaCcm) {
    Choice c;
    if (s == kVppTvBt709 || s == kVppTvBt601) {
        if (viaCcm) {
            // The colour-correction stage turns the source into RGB; the back
            // converter makes the destination's YCbCr.
            c.ccm = true;
            c.yuv2rgb = 1;
            c.src709 = s == kVppTvBt709 ? 1u : 0u;
            if (d == kVppTvBt709 || d == kVppTvBt601) c.back = rgbTo(d);
            return c;
        }
        if (s == kVppTvBt709 && d == kVppTvRgb) c.back = &kVppTv709ToRgb;
        if (s == kVppTvBt709 && d == kVppTvBt601) c.back = &kVppTv709To601;
        if (s == kVppTvBt601 && d == kVppTvRgb) c.back = &kVppTv601ToRgb;
        if (s == kVppTvBt601 && d == kVppTvBt709) c.back = &kVppTv601To709;
        return c;
    }
    if (s != kVppTvRgb) return c;
    if (!sr) {
        if (d == kVppTvBt709 || d == kVppTvBt601) c.back = rgbTo(d);
        return c;
    }
    // Super-resolution works on YCbCr: an RGB source is converted before it.
    if (d != kVppTvRgb && d != kVppTvBt709 && d != kVppTvBt601) return c;
    if (viaCcm) {
        c.ccm = true;
        c.yuv2rgb = 2;
        c.front = &kVppTvRgbTo601;
        if (d != kVppTvRgb) c.back = rgbTo(d);
        return c;
    }
    // The front converter goes straight to the destination space when that is YCbCr, so no back
    // matrix is needed. An RGB destination passes through BT.601 instead: front kVppTvRgbTo601,
    // back kVppTv601ToRgb.
    c.front = rgbTo(d == kVppTvRgb ? kVppTvBt601 : d);
    if (d == kVppTvRgb) c.back = &kVppTv601ToRgb;
    return c;
}

}  // namespace

int regsetCSCHSLC_TRB2(_Vpp_Global_regs_TRB2* image, VPP_ISPVECTOR_tag_TRB2* vector, int cscMode,
                       int srEnable) {
    if (image == nullptr || vector == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetCSCHSLC_TRB2: no register image or vector.\n");
        return 1;
    }
    VPP_ISPVECTOR_tag_TRB2& w = *vector;
    const uint32_t srcCode = Trb2Get_gb_src_fmt(image), dstCode = Trb2Get_gb_scl_dst_fmt(image);

    // 1.-2. Spaces and adjustment.
    int s, d;
    float brightness = 0.0f, hue = 0.0f, saturation = 1.0f, contrast = 1.0f;
    uint32_t round = 1;
    if (w.ManualColor) {
        s = (int)w.SrcColorSpace;
        d = (int)w.DstColorSpace;
        brightness = w.Brightness;
        hue = w.Hue;
        saturation = w.Saturation;
        contrast = w.Contrast;
        round = w.CscRound;
    } else {
        s = isYuvCode(srcCode) ? kVppTvBt709 : kVppTvRgb;
        d = isYuvCode(dstCode) ? kVppTvBt709 : kVppTvRgb;
        // Unlike manual spaces, which are used as given, the automatic ones are corrected by the
        // mode.
        CheckColorSpace(&s, &d, cscMode);
    }

    // 3. Spaces that do not fit their formats.
    if ((s == kVppTvRgb) == isYuvCode(srcCode))
        PrintLog("WARNING!!! CSC colorspace setting MISMATCH with SRC format, Please check register "
                 "setting!!\n ");
    // The comparison holds for an RGB space with a YCbCr format and for a YCbCr space with another
    // format. It just logs; the chosen spaces stay in force.
    if ((d == kVppTvRgb) == isYuvCode(dstCode))
        PrintLog("WARNING!!! CSC colorspace setting MISMATCH with DST format, Please check register "
                 "setting!!\n ");

    // 4.-5. Rounding and the HSLC terms.
    Trb2Set_gb_cscf_round(image, round);
    Trb2Set_gb_cscb_round(image, round);
    float sc = saturation * contrast;
    if (sc > 15.0f) sc = 15.0f;
    const float h = hue * 3.14159265f / 180.0f;
    const float ch = std::cos(h), sh = std::sin(h);
    Trb2Set_gb_hslc_y_a0(image, GetFix(4, 8, contrast));
    Trb2Set_gb_hslc_uv_a0(image, GetFix(4, 10, ch * sc));
    Trb2Set_gb_hslc_uv_a1(image, GetFix(4, 10, sc * sh));
    Trb2Set_gb_hslc_y_b0(image, GetFix(11, 2, (1.0f - contrast) * 64.0f + brightness));
    // Offsets are in 10-bit units here, where neutral chroma is 512 and black is 64. With no hue
    // shift and sc = 1 this gives -512 + 512 = 0.
    Trb2Set_gb_hslc_u_b0(image, GetFix(11, 2, (ch + sh) * (-512.0f * sc) + 512.0f));
    Trb2Set_gb_hslc_v_b0(image, GetFix(11, 2, 512.0f * sc * (sh - ch) + 512.0f));

    // 6. The converters.
    const Choice c = choose(s, d, srEnable != 0, w.CcmCsc != 0);
    if (c.ccm) {
        w.CcmYuv2Rgb = c.yuv2rgb;
        // With CcmYuv2Rgb 2 the vector keeps its former CcmSrc709.
        if (c.yuv2rgb == 1) w.CcmSrc709 = c.src709;
    }
    if (c.front) VppTvLoadCscUnit_TRB2(image, kVppTvFrontUnit, c.front->m, c.front->off, 4.0f);
    // The enable is written in both cases, so a converter left on in the image is cleared when it
    // has no matrix; its old coefficients stay but are switched off.
    Trb2Set_gb_cscf_en(image, c.front ? 1u : 0u);
    if (c.back) VppTvLoadCscUnit_TRB2(image, kVppTvBackUnit, c.back->m, c.back->off, 4.0f);
    Trb2Set_gb_cscb_en(image, c.back ? 1u : 0u);
    return 0;
}
