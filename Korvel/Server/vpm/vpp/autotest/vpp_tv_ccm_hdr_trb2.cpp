/*
 * Programs the colour-correction and HDR stages of a register image from a test vector. The
 * colour-correction step picks curves and a primaries matrix from the two curve codes, loads the
 * front converter, then derives its BT.1886 and HLG coefficients from a peak and black level that
 * may be read back from engine statistics. The HDR step scales its thresholds by pixel counts and
 * reads the destination size and source format back from the image, so those fields must be set
 * first. The sharpness step writes nothing.
 */
#include "vpp_tv_ccm_hdr_trb2.h"

#include <cmath>

#include "Korvel/Server/vpm/vpp/vpp_ccm_tables.h"
#include "Korvel/Server/vpm/vpp/vpp_hdr_curves.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "vpp_tv_ccm_sig.h"
#include "vpp_tv_csc_matrices.h"
#include "vpp_tv_csc_unit_trb2.h"

namespace {

// Transfer-curve codes of vector words 76 and 77.
enum Curve : uint32_t { kNone = 0, kGamma22 = 1, kBt601 = 2, kBt1886 = 3, kSt2084 = 4, kHlg = 5 };

// The degamma curve of an input code (ST 2084 and HLG take the stage's own
// curves of those transfers) and the gamma curve of an output code.
const float* degammaOf(uint32_t ci) {
    // A null result, for kNone or an unknown code, is what makes regsetCCM_TRB2 switch the stage
    // off.
    switch (ci) {
        case kGamma22: return g_dg_22;
        case kBt601: return g_dg_601;
        case kBt1886: return g_dg_1886;
        case kSt2084: return g_dg_2084;
        case kHlg: return g_dg_HLG;
        default: return nullptr;
    }
}

const float* gammaOf(uint32_t co) {
    switch (co) {
        case kGamma22: return g_gamma_22;
        case kBt601: return g_gamma_601;
        case kBt1886: return g_gamma_1886;
        case kSt2084: return g_gamma_2084;
        case kHlg: return g_gamma_HLG;
        default: return nullptr;
    }
}

using Mat3 = double[3][3];

// Linear RGB to CIE XYZ for the BT.709 and BT.2020 primaries (D65 white),
// and back.
const Mat3 kBt709ToXyz = {{0.4124564, 0.3575761, 0.1804375},
                          {0.2126729, 0.7151522, 0.0721750},
                          {0.0193339, 0.1191920, 0.9503041}};
const Mat3 kXyzToBt709 = {{3.2404542, -1.5371385, -0.4985314},
                          {-0.9692660, 1.8760108, 0.0415560},
                          {0.0556434, -0.2040259, 1.0572252}};
const Mat3 kBt2020ToXyz = {{0.6369580, 0.1446169, 0.1688810},
                           {0.2627002, 0.6779981, 0.0593017},
                           {0.0000000, 0.0280727, 1.0609851}};
const Mat3 kXyzToBt2020 = {{1.7166512, -0.3556708, -0.2533663},
                           {-0.6666844, 1.6164812, 0.0157685},
                           {0.0176399, -0.0427706, 0.9421031}};

// Computes a * b, so the result applies b first and then a. The output is row-major, and sums are
// kept in double and narrowed to float once per entry.
void product(const Mat3& a, const Mat3& b, float out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = (float)(a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c]);
}

// YCbCr to RGB in the colour-correction stage's front converter, offsets in
// 10-bit units.
const VppTvCscMatrix kYuv2020ToRgb = {
    {1.0f, 0.0f, 1.4746f, 1.0f, -0.164553f, -0.571353f, 1.0f, 1.8814f, 0.0f},
    {-754.9952f, 376.6149f, -963.27679f}};
// The 709 and 601 cases take coefficients from the shared matrices and only their offsets from
// here; the 2020 set above carries both. Its outer offsets cancel a chroma centre of 512: 1.4746 *
// 512 = 754.9952.
const float kYuv709Off10[3] = {-992.512f, 307.968f, -1157.376f};
const float kYuv601Off10[3] = {-891.648f, 541.952f, -1107.712f};

// Row-major like the output of product(): index 5 is row 1, column 2, hence m_12.
const int kConvertIds[9] = {TRB2_FID_gb_convert_m_00, TRB2_FID_gb_convert_m_01,
                            TRB2_FID_gb_convert_m_02, TRB2_FID_gb_convert_m_10,
                            TRB2_FID_gb_convert_m_11, TRB2_FID_gb_convert_m_12,
                            TRB2_FID_gb_convert_m_20, TRB2_FID_gb_convert_m_21,
                            TRB2_FID_gb_convert_m_22};

// The 35 entries of an HLG curve: entry 0 is 0, entry k the curve at index
// point k, on the 10-bit scale: 1024 * (idx / 1024)^exponent.
void hlgCurve(double exponent, float out[35]) {
    // Entry 0 is stored directly because the exponent can be negative: a peak of 100 gives 0.78 -
    // 1 = -0.22 for the input curve, and pow of zero would then be infinite.
    out[0] = 0.0f;
    for (int k = 1; k < 35; ++k)
        out[k] = (float)(1024.0 * std::pow((double)g_hlg_idx[k] / 1024.0, exponent));
}

}  // namespace

// Returns 1 on every path, including null arguments and a stage left off, so the result does not
// tell a caller whether the stage was set up.
int regsetCCM_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector,
                   int /*layer*/, int firstFrame, TIV2Server_krv* server,
                   MM_ALLOCATION_KRV* sigAlloc) {
    if (image == nullptr || vector == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetCCM_TRB2: no register image or vector.\n");
        return 1;
    }
    const VPP_ISPVECTOR_tag_TRB2& w = *vector;
    const uint32_t ci = w.InCurve, co = w.OutCurve;

    // 1. Curves and the primaries conversion.
    float M[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Only conversions between an ST 2084 or HLG side and a gamma 2.2 side change primaries; other
    // pairs, such as ST 2084 to HLG, keep the identity. For BT.2020 to BT.709 the first entry is
    // 3.2404542 * 0.6369580 - 1.5371385 * 0.2627002, about 1.660.
    if ((ci == kSt2084 || ci == kHlg) && co == kGamma22)
        product(kXyzToBt709, kBt2020ToXyz, M);
    else if (ci == kGamma22 && (co == kSt2084 || co == kHlg))
        product(kXyzToBt2020, kBt709ToXyz, M);

    // 2. The YCbCr-to-RGB front converter.
    Trb2Set_gb_yuv2rgb_en(image, w.CcmYuv2Rgb);
    if (w.CcmYuv2Rgb == 1) {
        // The input curve outranks CcmSrc709: an ST 2084 or HLG source gets the 2020 matrix
        // whatever that word says.
        if (ci == kSt2084 || ci == kHlg)
            VppTvLoadCscUnit_TRB2(image, kVppTvFrontUnit, kYuv2020ToRgb.m, kYuv2020ToRgb.off, 1.0f);
        else if (w.CcmSrc709)
            VppTvLoadCscUnit_TRB2(image, kVppTvFrontUnit, kVppTv709ToRgb.m, kYuv709Off10, 1.0f);
        else
            VppTvLoadCscUnit_TRB2(image, kVppTvFrontUnit, kVppTv601ToRgb.m, kYuv601Off10, 1.0f);
        Trb2Set_gb_cscf_round(image, 1);
        // The colour-space step left the front unit off for this path: the
        // conversion into RGB runs only with the unit on.
        Trb2Set_gb_cscf_en(image, 1);
    }

    // 3. The stage runs only between two curves.
    const float* dg = degammaOf(ci);
    const float* g = gammaOf(co);
    // Past this point both codes are 1 to 5 and both table pointers are valid. On the early return
    // the front converter settings above stay in the image, and the tables and the HLG and BT.1886
    // enables are not written.
    if (dg == nullptr || g == nullptr) {
        Trb2Set_gb_ccm_en(image, 0);
        return 1;
    }
    Trb2Set_gb_ccm_en(image, 1);
    Trb2Set_gb_metadata_en(image, w.MetadataEn);

    // 4. Peak and black luminance; a read-back without a peak above black
    // (the zeroed memory before the engine's first statistics) keeps the
    // defaults, which every division below needs.
    float Lw = 100.0f, Lb = 0.0f;
    // Statistics come from earlier engine output, so the first frame has none to use, and with
    // metadata enabled they are not consulted.
    if (!firstFrame && w.MetadataEn == 0) {
        uint32_t stats[8] = {0};
        // Reading 32 bytes from offset 128 puts the peak in stats[4] (byte 144) and the black
        // level in stats[5] (byte 148). A failed read also keeps the defaults.
        if (GetCCMSigData(server, sigAlloc, 128, stats, sizeof stats) && stats[4] > stats[5]) {
            Lw = (float)stats[4];
            Lb = (float)stats[5];
        }
    }

    // 5. Degamma scale.
    if (ci == kSt2084 && co != kGamma22 && co != kSt2084) {
        // Reached for ST 2084 into BT.601, BT.1886 or HLG, since a missing output curve has
        // already returned. With the default peak of 100 the high coefficient is 1024 / 100 =
        // 10.24 and the low one 0.
        Trb2Set_gb_dg_hcoe(image, GetFix(10, 10, 1024.0f / Lw));
        Trb2Set_gb_dg_lcoe(image, GetFix(10, 10, Lb / 1024.0f * 10000.0f));
    } else {
        Trb2Set_gb_dg_hcoe(image, GetFix(10, 10, 1.0f));
        Trb2Set_gb_dg_lcoe(image, 0);
    }

    // 6. BT.1886.
    uint32_t en1886 = 0, enHlg = 0;
    // BT.1886 terms: span is the gain (Lw^(1/2.4) - Lb^(1/2.4))^2.4 and b1886 the black lift. With
    // the defaults 100 and 0, span is 100 and b1886 is 0. The peak must exceed black, or rw - rb
    // would be zero or negative.
    const double rw = std::pow((double)Lw, 1.0 / 2.4), rb = std::pow((double)Lb, 1.0 / 2.4);
    const double span = std::pow(rw - rb, 2.4);
    const float b1886 = (float)(rb / (rw - rb));
    if (ci == kBt1886) {
        // The input side scales by span / 1024 and the output side by its reciprocal, about 0.098
        // and 10.24 at the default peak. Bit 0 of en1886 marks the input side, bit 1 the output
        // side.
        Trb2Set_gb_1886_acoef(image, GetFix(10, 6, (float)(span / 1024.0)));
        Trb2Set_gb_1886_bcoef(image, GetFix(10, 6, b1886));
        en1886 |= 1u;
    }
    if (co == kBt1886) {
        Trb2Set_gb_1886_invacoef(image, GetFix(6, 10, (float)(1024.0 / span)));
        Trb2Set_gb_1886_invbcoef(image, GetFix(10, 6, b1886));
        en1886 |= 2u;
    }

    // 7. HLG with the system gamma of the peak luminance.
    const double sysGamma = 1.2 + 0.42 * std::log10((double)Lw / 1000.0);
    const uint32_t hlgB = GetFix(10, 0, 1024.0f * Lb / Lw);
    float H[35];
    if (ci == kHlg) {
        hlgCurve(sysGamma - 1.0, H);
        // With black at 0 this is 1 / 1024 for any peak; the output side's gain below is then 1.
        Trb2Set_gb_hlg_acoef(image, GetFix(0, 16, (Lw - Lb) / (1024.0f * Lw)));
        Trb2Set_gb_hlg_bcoef(image, hlgB);
        // The 35 entries are spread over two banks of 16 and three single fields, so H[16] opens
        // the second bank and H[32] to H[34] fill the last fields.
        for (unsigned k = 0; k < 16; ++k) Trb2Set_gb_hlg_tbl_0(image, k, GetFix(10, 6, H[k]));
        for (unsigned k = 0; k < 16; ++k) Trb2Set_gb_hlg_tbl_1(image, k, GetFix(10, 6, H[16 + k]));
        Trb2Set_gb_hlg_tbl_20(image, GetFix(10, 6, H[32]));
        Trb2Set_gb_hlg_tbl_21(image, GetFix(10, 6, H[33]));
        Trb2Set_gb_hlg_tbl_22(image, GetFix(10, 6, H[34]));
        enHlg |= 1u;
    }
    if (co == kHlg) {
        // Overwrites H, so with HLG on both sides the input tables must already be written. The
        // exponent is the reciprocal of the system gamma, about 1.282 at the default peak.
        hlgCurve(1.0 / sysGamma, H);
        for (unsigned k = 0; k < 16; ++k) Trb2Set_gb_hlg_invtbl_0(image, k, GetFix(10, 6, H[k]));
        for (unsigned k = 0; k < 16; ++k)
            Trb2Set_gb_hlg_invtbl_1(image, k, GetFix(10, 6, H[16 + k]));
        Trb2Set_gb_hlg_invtbl_20(image, GetFix(10, 6, H[32]));
        Trb2Set_gb_hlg_invtbl_21(image, GetFix(10, 6, H[33]));
        Trb2Set_gb_hlg_invtbl_22(image, GetFix(10, 6, H[34]));
        Trb2Set_gb_hlg_invacoef(image, GetFix(6, 10, Lw / (Lw - Lb)));
        Trb2Set_gb_hlg_invbcoef(image, hlgB);
        enHlg |= 2u;
    }

    // 8. Degamma entries: entry 0 is 0, entries 1-29 the curve.
    Trb2Set_gb_dg_tbl_0(image, 0, 0);
    // Entry k takes dg[k - 1], because the source curve omits the leading zero. Both GetFix widths
    // sum to 16 in each range, while the second drops from 10 to 9 to 6 as the entries grow.
    Trb2Set_gb_dg_tbl_0(image, 1, GetFix(6, 10, dg[0]));
    for (unsigned k = 2; k <= 4; ++k) Trb2Set_gb_dg_tbl_0(image, k, GetFix(7, 9, dg[k - 1]));
    for (unsigned k = 5; k < 16; ++k) Trb2Set_gb_dg_tbl_0(image, k, GetFix(10, 6, dg[k - 1]));
    // The second bank restarts its slots at 0: entry 16 is slot 0 and takes dg[15].
    for (unsigned k = 16; k < 30; ++k) Trb2Set_gb_dg_tbl_1(image, k - 16, GetFix(10, 6, dg[k - 1]));

    // 9. Primaries conversion.
    for (int i = 0; i < 9; ++i)
        Vpp_Global_write_reg_TRB2(image, kConvertIds[i], 0, (int)GetFix(3, 10, M[i]));

    // 10. Gamma entries: entry 0 is 0, entries 1-41 the curve.
    Trb2Set_gb_g_tbl_0(image, 0, 0);
    // Same shift by one as the degamma table: g[0] to g[40] fill 15, 16 and 10 slots of the three
    // banks.
    for (unsigned k = 1; k < 16; ++k) Trb2Set_gb_g_tbl_0(image, k, GetFix(10, 0, g[k - 1]));
    for (unsigned k = 16; k < 32; ++k) Trb2Set_gb_g_tbl_1(image, k - 16, GetFix(10, 0, g[k - 1]));
    for (unsigned k = 32; k < 42; ++k) Trb2Set_gb_g_tbl_2(image, k - 32, GetFix(10, 0, g[k - 1]));
    // Written even when zero, which clears enables left in the image by an earlier setup.
    Trb2Set_gb_hlg_en(image, enHlg);
    Trb2Set_gb_1886_en(image, en1886);
    return 1;
}

void regsetHDR_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector,
                    int hdrInput, uint32_t streamWidth, uint32_t streamHeight, int diEnable,
                    const MM_ALLOCATION_KRV* hdrAlloc) {
    if (image == nullptr || vector == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetHDR_TRB2: no register image or vector.\n");
        return;
    }
    const VPP_ISPVECTOR_tag_TRB2& w = *vector;
    // 1. Enables.
    Trb2Set_gb_hdr_en(image, w.HdrEn);
    Trb2Set_gb_hdr_curve_en(image, w.HdrCurve);
    // Either enable is enough to need the full setup; with both off, the remaining HDR fields keep
    // what the image held.
    if (w.HdrEn == 0 && w.HdrCurve == 0) return;
    // The product is formed in 64 bits so that large sizes cannot overflow. An empty destination
    // stops here, as n - 1 below would wrap.
    const uint64_t n = (uint64_t)Trb2Get_gb_scl_dst_width(image) * Trb2Get_gb_scl_dst_height(image);
    if (n == 0) return;

    // 2. Statistics window.
    Trb2Set_gb_hdr_pixcntforstat(image, (uint32_t)(n - 1));
    uint32_t shift = 0;
    if (n >= 256) {
        uint32_t lg = 0;
        // Finds floor(log2(n)), so that n >> shift lands in 128 to 255. For 1920 x 1080, n is
        // 2073600, lg is 20, shift is 13 and n >> 13 is 253. Below 256 pixels no shift is needed.
        for (uint64_t v = n; v > 1; v >>= 1) ++lg;
        shift = lg - 7;
    }
    Trb2Set_gb_hdr_shft(image, shift);
    Trb2Set_gb_hdr_manualclipmode(image, 0);
    Trb2Set_gb_hdr_sc_en(image, n >= 257 ? 1u : 0u);

    // 3. Parameters.
    Trb2Set_gb_hdr_cliplmt(image, hdrInput ? 0u : 1u);
    Trb2Set_gb_hdr_maxfmean(image, hdrInput ? 64u : 192u);
    Trb2Set_gb_hdr_maxmean(image, 512);
    Trb2Set_gb_hdr_maxpeakcnt(image, hdrInput ? 64u : 128u);
    Trb2Set_gb_hdr_maxpeakwg(image, 115);
    Trb2Set_gb_hdr_minpeakwg(image, 10);
    Trb2Set_gb_hdr_minstretchrange(image, 768);
    Trb2Set_gb_hdr_frmwg(image, 0);
    Trb2Set_gb_hdr_minfiltspd(image, 1);
    Trb2Set_gb_hdr_deltameanth(image, 40);
    Trb2Set_gb_hdr_binmedhimax(image, 192);

    // 4. Luma curves.
    static const uint16_t kHiSdr[32] = {0,   15,  41,  71,  102, 135, 169, 204, 240, 275, 311,
                                        347, 384, 420, 457, 493, 529, 566, 603, 639, 676, 712,
                                        748, 783, 818, 853, 887, 920, 952, 981, 1007, 1023};
    static const uint16_t kLowSdr[32] = {0,   34,  70,  107, 144, 181, 219, 256, 293, 331, 368,
                                         405, 441, 478, 515, 551, 587, 623, 658, 693, 727, 761,
                                         794, 827, 858, 889, 919, 947, 972, 996, 1014, 1023};
    // Both pointers must cover 32 entries, as the loops below write entry k to the field listed at
    // position k.
    const uint16_t* hi = hdrInput ? kVppHdrYLutHi_HdrInput : kHiSdr;
    const uint16_t* low = hdrInput ? kVppHdrYLutLow_HdrInput : kLowSdr;
    for (int k = 0; k < 32; ++k) Vpp_Global_write_reg_TRB2(image, kVppHdrYLutHiId[k], 0, hi[k]);
    for (int k = 0; k < 32; ++k) Vpp_Global_write_reg_TRB2(image, kVppHdrYLutLowId[k], 0, low[k]);

    // 5. Mean-change threshold and the pixel ratios.
    const uint32_t code = Trb2Get_gb_src_fmt(image);
    // Uses the stream surface, not the scaled destination. A 1920 x 1080 stream gives 324000,
    // quartered to 81000 for source codes outside the list, and halved again to 40500 when
    // deinterlacing.
    uint64_t m = ((uint64_t)streamHeight * streamWidth * 40u) >> 8;
    if (!(code == 10 || code == 11 || code == 12 || code == 14)) m >>= 2;
    if (diEnable) m >>= 1;
    Trb2Set_gb_hdr_meanchangeth(image, (uint32_t)m);
    // The ratios are fractions of half the destination pixels. For 1920 x 1080, half is 1036800,
    // giving a low ratio of 5062 and a high ratio of 3037, or 1012 for HDR input.
    const uint64_t half = n / 2;
    Trb2Set_gb_hdr_pixlowratio(image, (uint32_t)((5 * half) >> 10));
    Trb2Set_gb_hdr_pixhiratio(image, (uint32_t)(((hdrInput ? 1u : 3u) * half) >> 10));
    Trb2Set_gb_hdr_blackratio(image, (uint32_t)((3 * half) >> 6));
    Trb2Set_gb_hdr_noiseratio(image, (uint32_t)((5 * half) >> 9));
    Trb2Set_gb_hdr_binmedsdt(image, 128);
    Trb2Set_gb_hdr_yluthiwginit(image, 64);
    // The field takes the address in units of 256 bytes, so the low eight address bits are
    // dropped.
    Trb2Set_gb_hdr_int_base(image, hdrAlloc ? hdrAlloc->GpuAddress >> 8 : 0u);
}

// The parameters are unnamed because none is read, so null pointers are accepted here.
int regsetSharp_TRB2(_Vpp_Global_regs_TRB2* /*image*/, const VPP_ISPVECTOR_tag_TRB2* /*vector*/,
                     int /*flag*/) {
    return 0;
}
