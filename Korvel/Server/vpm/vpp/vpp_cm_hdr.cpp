// TRB2 colour management (degamma, primaries matrix, light scale, HLG and
// BT.1886 curves, gamma), the fixed HDR statistics settings and the
// colour-management LUT builder of the test path.
#include <cmath>

#include "vpp_ccm_tables.h"
#include "vpp_hdr_curves.h"
#include "vpp_stage_util.h"
#include "vpp_stages.h"

using namespace vppstg;

namespace {

// Primaries matrices, 1024 = 1.0, row order.
const int32_t cscM_Full_to_Full[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
// Each row of the matrices adds up to 1024 within 2, so equal R, G and B stay practically equal
// and greys keep their tint. Any changed coefficient should be balanced within its row.
const int32_t cscM_RGB2020Full_to_RGBFull[9] = {1700, -601, -74, -127, 1160, -8, -18, -103, 1145};
const int32_t cscM_RGBFull_to_RGB2020Full[9] = {642, 337, 44, 70, 941, 11, 16, 90, 917};

// A code without a curve returns null, and the caller then leaves its working curve at zero. The
// tables are read as 29 points.
const float* DegammaTable(uint32_t code) {
    switch (code) {
        case 2: return g_dg_22;
        case 3: return g_dg_601;
        case 4: return g_dg_1886;
        case 5: return g_dg_2084;
        case 6: return g_dg_HLG;
        default: return nullptr;
    }
}

// Uses the same transfer codes as DegammaTable, but these tables are read as 41 points.
const float* GammaTable(uint32_t code) {
    switch (code) {
        case 2: return g_gamma_22;
        case 3: return g_gamma_601;
        case 4: return g_gamma_1886;
        case 5: return g_gamma_2084;
        case 6: return g_gamma_HLG;
        default: return nullptr;
    }
}

inline bool Sdr(uint32_t g) { return g == 2 || g == 3 || g == 4; }

// HLG curve point k: 1024 * (idx[k] / 1024)^exponent.
inline float HlgPoint(int k, double exponent) {
    // The factor is 1/1024. An index value of 512 gives about 891 for exponent 0.2 and about 575
    // for 0.8333, while 1024 maps to 1024 whatever the exponent.
    const float x = g_hlg_idx[k] * 0.0009765625f;
    return (float)(1024.0 * std::pow((double)x, exponent));
}

}  // namespace

// Builds the curves in local arrays first and then writes them out block by block. QV_E_INVALIDARG
// covers both bad arguments and "nothing to manage"; in either case no register has been written.
QVRESULT SetVPPCCM_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("SetVPPCCM_TRB2", regs, info)) return QV_E_INVALIDARG;
    const VPP_INTERNAL* in = info->pInternal;
    const uint32_t i = in->CCMSrcSpace, o = in->CCMDstSpace;
    const uint32_t sg = in->SrcCCGamma, dg = in->DstCCGamma;

    // 1./2. Primaries matrix; nothing to manage on the same side with equal transfers.
    const int32_t* M = cscM_Full_to_Full;
    // Only whether a side is space 9 matters. Two different spaces that are both not 9 share the
    // identity matrix and are managed only if their transfers differ.
    if (i == 9 && o != 9)
        M = cscM_RGB2020Full_to_RGBFull;
    else if (i != 9 && o == 9)
        M = cscM_RGBFull_to_RGB2020Full;
    // The blit then runs without colour management: a normal outcome, not
    // reported.
    if ((i == 9) == (o == 9) && sg == dg) return QV_E_INVALIDARG;

    // 3. Working curves.
    float D[30] = {0};
    float G[42] = {0};
    // The tables start at entry 1, so D[0] and G[0] stay 0 as the foot of the curve.
    if (const float* t = DegammaTable(sg))
        for (int k = 0; k < 29; ++k) D[k + 1] = t[k];
    if (const float* t = GammaTable(dg))
        for (int k = 0; k < 41; ++k) G[k + 1] = t[k];

    // 4. Block enables.
    Trb2Set_gb_yuv2rgb_en(regs, i == 3 ? 2u : 0u);
    Trb2Set_gb_ccm_en(regs, 1);
    Trb2Set_gb_metadata_en(regs, 0);

    // 5./6. Light scale and tone mapping.
    float s = 1.0f;
    // The factors fit peaks of 100 for SDR, 1000 for HLG and 10000 for PQ: SDR into PQ is 100 /
    // 10000 = 0.01. Pairs not listed, such as SDR to SDR, keep 1.0.
    if (sg == 5 && dg == 5) {
        s = 1.0f;
    } else if (sg == 5 && Sdr(dg)) {
        // Tone mapping replaces the curve loaded in step 3 and leaves the scale at 1.0, so it must
        // stay between that load and the writes of step 9.
        for (int k = 0; k < 29; ++k) D[k + 1] = g_dg_2084_tonemap[k];
    } else if (sg == 5 && dg == 6) {
        s = 10.0f;
    } else if (Sdr(sg) && dg == 5) {
        s = 0.01f;
    } else if (Sdr(sg) && dg == 6) {
        s = 0.1f;
    } else if (sg == 6 && dg == 5) {
        s = 0.1f;
    } else if (sg == 6 && Sdr(dg)) {
        // The first eight points are the HLG curve times 7. A ramp with falling slope follows,
        // from 725 at D[9] through 875 at D[14] and 975 at D[20] to 1024 at D[29], so highlights
        // are compressed instead of cut off. The divisions are integer ones.
        for (int k = 0; k < 8; ++k) D[k + 1] = g_dg_HLG[k] * 10.0f * 0.7f;
        D[9] = 725.0f;
        for (int k = 9; k <= 13; ++k) D[k + 1] = (float)(485 + 30 * k);
        for (int k = 14; k <= 19; ++k) D[k + 1] = (float)(875 + (100 * (k - 13)) / 6);
        for (int k = 20; k <= 28; ++k) D[k + 1] = (float)(975 + (49 * (k - 19)) / 9);
    }
    Trb2Set_gb_dg_hcoe(regs, GetFix(10, 10, s));
    Trb2Set_gb_dg_lcoe(regs, GetFix(10, 10, 0.0f));

    // Bit 0 enables the forward stage and bit 1 the inverse one. The source transfer sets both or
    // neither, so the masks end up as 0 or 3.
    uint32_t en1886 = 0, enHlg = 0;
    // 7. BT.1886 forward.
    if (sg == 4) {
        // About 1000/1024; step 11 uses about 1024/1000, so the two scalings cancel. Change them
        // only together.
        Trb2Set_gb_1886_acoef(regs, GetFix(10, 6, 0.9765626f));
        Trb2Set_gb_1886_bcoef(regs, GetFix(10, 6, 0.0f));
        en1886 |= 1u;
    }
    // 8. HLG forward.
    if (sg == 6) {
        float H[35] = {0};
        // 0.2 is 1.2 - 1 and the inverse exponent in step 12 is 1/1.2, where 1.2 is the nominal
        // HLG system gamma. H[0] stays 0.
        for (int k = 1; k <= 34; ++k) H[k] = HlgPoint(k, 0.20000004768371582);
        Trb2Set_gb_hlg_acoef(regs, GetFix(0, 16, 0.0009765625f));
        Trb2Set_gb_hlg_bcoef(regs, GetFix(10, 0, 0.0f));
        for (unsigned k = 0; k < 16; ++k) Trb2Set_gb_hlg_tbl_0(regs, k, GetFix(10, 6, H[k]));
        for (unsigned k = 16; k < 32; ++k) Trb2Set_gb_hlg_tbl_1(regs, k - 16, GetFix(10, 6, H[k]));
        Trb2Set_gb_hlg_tbl_20(regs, GetFix(10, 6, H[32]));
        Trb2Set_gb_hlg_tbl_21(regs, GetFix(10, 6, H[33]));
        Trb2Set_gb_hlg_tbl_22(regs, GetFix(10, 6, H[34]));
        enHlg |= 1u;
    }
    // 9. Degamma entries.
    Trb2Set_gb_dg_tbl_0(regs, 0, GetFix(10, 6, D[0]));
    // The GetFix arguments depend on the position: (6, 10) for entry 1, (7, 9) for 2 to 4 and (10,
    // 6) from 5 on. Moving a curve point to another index therefore also changes its encoding.
    Trb2Set_gb_dg_tbl_0(regs, 1, GetFix(6, 10, D[1]));
    for (unsigned k = 2; k <= 4; ++k) Trb2Set_gb_dg_tbl_0(regs, k, GetFix(7, 9, D[k]));
    for (unsigned k = 5; k <= 15; ++k) Trb2Set_gb_dg_tbl_0(regs, k, GetFix(10, 6, D[k]));
    for (unsigned k = 16; k <= 29; ++k) Trb2Set_gb_dg_tbl_1(regs, k - 16, GetFix(10, 6, D[k]));
    // 10. Primaries matrix.
    Trb2Set_gb_convert_m_00(regs, (uint32_t)M[0]);
    // Negative coefficients are passed as two's complement: -601 becomes 0xFFFFFDA7.
    Trb2Set_gb_convert_m_01(regs, (uint32_t)M[1]);
    Trb2Set_gb_convert_m_02(regs, (uint32_t)M[2]);
    Trb2Set_gb_convert_m_10(regs, (uint32_t)M[3]);
    Trb2Set_gb_convert_m_11(regs, (uint32_t)M[4]);
    Trb2Set_gb_convert_m_12(regs, (uint32_t)M[5]);
    Trb2Set_gb_convert_m_20(regs, (uint32_t)M[6]);
    Trb2Set_gb_convert_m_21(regs, (uint32_t)M[7]);
    Trb2Set_gb_convert_m_22(regs, (uint32_t)M[8]);
    // 11. BT.1886 inverse.
    if (sg == 4) {
        Trb2Set_gb_1886_invacoef(regs, GetFix(6, 10, 1.0239999f));
        Trb2Set_gb_1886_invbcoef(regs, GetFix(10, 6, 0.0f));
        en1886 |= 2u;
    }
    // 12. HLG inverse.
    if (sg == 6) {
        float I[35] = {0};
        for (int k = 1; k <= 34; ++k) I[k] = HlgPoint(k, 0.8333333134651184);
        Trb2Set_gb_hlg_invacoef(regs, GetFix(6, 10, 1.0f));
        Trb2Set_gb_hlg_invbcoef(regs, GetFix(10, 0, 0.0f));
        for (unsigned k = 0; k < 16; ++k) Trb2Set_gb_hlg_invtbl_0(regs, k, GetFix(10, 6, I[k]));
        for (unsigned k = 16; k < 32; ++k)
            Trb2Set_gb_hlg_invtbl_1(regs, k - 16, GetFix(10, 6, I[k]));
        Trb2Set_gb_hlg_invtbl_20(regs, GetFix(10, 6, I[32]));
        Trb2Set_gb_hlg_invtbl_21(regs, GetFix(10, 6, I[33]));
        Trb2Set_gb_hlg_invtbl_22(regs, GetFix(10, 6, I[34]));
        enHlg |= 2u;
    }
    // 13. Gamma entries.
    for (unsigned k = 0; k < 16; ++k) Trb2Set_gb_g_tbl_0(regs, k, GetFix(10, 0, G[k]));
    for (unsigned k = 16; k < 32; ++k) Trb2Set_gb_g_tbl_1(regs, k - 16, GetFix(10, 0, G[k]));
    for (unsigned k = 32; k <= 41; ++k) Trb2Set_gb_g_tbl_2(regs, k - 32, GetFix(10, 0, G[k]));
    // 14.
    Trb2Set_gb_hlg_en(regs, enHlg);
    // Both masks are written even when zero, so a source that is neither BT.1886 nor HLG
    // explicitly turns these stages off.
    Trb2Set_gb_1886_en(regs, en1886);
    return QV_OK;
}

QVRESULT SetVPPHDR_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info, int /*unused*/,
                        int a, int b, int halve) {
    if (!ArgsOk("SetVPPHDR_TRB2", regs, info)) return QV_E_INVALIDARG;
    // The size, and further down the source format, are read back from the register set, so both
    // must have been filled in before this call.
    const uint32_t pixNum = Trb2Get_gb_scl_dst_width(regs) * Trb2Get_gb_scl_dst_height(regs);
    if (pixNum == 0) {
        PrintLog(VPP_LOG_ERR "SetVPPHDR_TRB2: scaled destination has no pixels (w %u, h %u).\n",
                 Trb2Get_gb_scl_dst_width(regs), Trb2Get_gb_scl_dst_height(regs));
        return QV_E_INVALIDARG;
    }
    // Small pictures cannot spare the margin of 1060, so they use one pixel less than the total:
    // 1000 gives 999.
    const uint32_t t = pixNum > 1060 ? pixNum - 1060 : pixNum - 1;
    uint32_t sh = 0;
    if (pixNum >= 256) {
        uint32_t lg = 0;
        // Counts the whole part of log2. 1920x1080 has 2073600 pixels, giving 20 and a shift of
        // 13; 256 pixels give 1, and anything smaller keeps 0.
        for (uint32_t v = pixNum; v > 1; v >>= 1) ++lg;
        sh = lg - 7;
    }
    const uint32_t fmt = Trb2Get_gb_src_fmt(regs);
    const int fs = (fmt == 10 || fmt == 11 || fmt == 12 || fmt == 14) ? 0 : 2;
    // 64-bit product, wrapping like the hardware's 64-bit arithmetic.
    const uint64_t prod = (uint64_t)((int64_t)a * (int64_t)b) * 40u;
    // With a and b both 100 the product is 400000, which becomes 1562 after the first shift, 390
    // for formats with fs 2, and 195 when halved. The register write below keeps only the low 28
    // bits.
    int64_t m = ((int64_t)prod >> 8) >> fs;
    if (halve) m >>= 1;

    Trb2Set_gb_hdr_en(regs, 1);
    Trb2Set_gb_hdr_curve_en(regs, 1);
    Trb2Set_gb_hdr_sc_en(regs, 1);
    Trb2Set_gb_hdr_cliplmt(regs, 1);
    Trb2Set_gb_hdr_maxfmean(regs, 64);
    Trb2Set_gb_hdr_maxmean(regs, 512);
    Trb2Set_gb_hdr_maxpeakcnt(regs, 64);
    Trb2Set_gb_hdr_minpeakwg(regs, 10);
    Trb2Set_gb_hdr_maxpeakwg(regs, 115);
    Trb2Set_gb_hdr_manualclipmode(regs, 0);
    Trb2Set_gb_hdr_frmwg(regs, 127);
    Trb2Set_gb_reset_hdr(regs, info->pInternal->bFirstFrame & 1u);
    Trb2Set_gb_hdr_pixcntforstat(regs, t);
    Trb2Set_gb_hdr_shft(regs, sh);
    Trb2Set_gb_hdr_minstretchrange(regs, 768);
    Trb2Set_gb_hdr_minfiltspd(regs, 1);
    Trb2Set_gb_hdr_binmedsdt(regs, 128);
    Trb2Set_gb_hdr_deltameanth(regs, 40);
    Trb2Set_gb_hdr_binmedhimax(regs, 192);
    Trb2Set_gb_hdr_yluthiwginit(regs, 64);
    Trb2Set_gb_hdr_meanchangeth(regs, (uint32_t)((uint64_t)m & 0x0FFFFFFFu));
    // The limits are fractions of half the picture, so they follow its size. For 2073600 pixels
    // they come to 5062, 3037, 48600 and 10125.
    const uint32_t half = pixNum >> 1;
    Trb2Set_gb_hdr_pixlowratio(regs, (half * 5u) >> 10);
    Trb2Set_gb_hdr_pixhiratio(regs, (half * 3u) >> 10);
    Trb2Set_gb_hdr_blackratio(regs, (half * 3u) >> 6);
    Trb2Set_gb_hdr_noiseratio(regs, (half * 5u) >> 9);

    for (int k = 0; k < 32; ++k) {
        // The identifier and value tables run in parallel: entry k of one belongs to entry k of
        // the other.
        Vpp_Global_write_reg_TRB2(regs, kVppHdrYLutHiId[k], 0, kVppHdrYLutHi_HdrInput[k]);
        Vpp_Global_write_reg_TRB2(regs, kVppHdrYLutLowId[k], 0, kVppHdrYLutLow_HdrInput[k]);
    }
    return QV_OK;
}

// Evaluates the Bernstein form, with n as the number of control points and not the degree. An
// empty or null set gives 0.
float bezier_curve(unsigned int n, float* points, float t) {
    if (n == 0 || points == nullptr) return 0.0f;
    auto fact = [](uint32_t v) {
        uint32_t r = 1;
        for (uint32_t j = 2; j <= v; ++j) r *= j;
        return r;
    };
    const uint32_t deg = n - 1u;
    const uint32_t fdeg = fact(deg);
    const float u = 1.0f - t;
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t den = fact(i) * fact(deg - i);
        // Beyond 12 the 32-bit factorials wrap; a wrapped-to-zero divisor adds nothing.
        const uint32_t binom = den != 0 ? fdeg / den : 0u;
        // std::pow returns 1 for 0 to the power 0, so with up to 13 points the curve meets its
        // ends exactly: t = 0 gives the first point and t = 1 the last.
        const float pu = (float)std::pow((double)u, (double)(deg - i));
        const float pt = (float)std::pow((double)t, (double)i);
        sum += (float)binom * (pu * pt) * points[i];
    }
    return sum;
}

// Fills 9 rows of 9 floats from six parameters, so lut must hold 81 values and params 6.
void CM_create_LUT(float* lut, float* params) {
    if (lut == nullptr || params == nullptr) return;
    float P[7];
    // Turns a parameter from -1 to 1 into a step from 0 to 0.25; the neutral 0 gives 0.125, an
    // eighth per row.
    for (int j = 0; j < 6; ++j) P[j] = (params[j] + 1.0f) * 0.125f;
    // Repeating the first point closes the curve, so the first and last columns come out equal.
    P[6] = P[0];
    float S[9];
    for (int k = 0; k < 9; ++k) S[k] = bezier_curve(7, P, (float)k * 0.125f);
    for (int c = 0; c < 9; ++c) lut[c] = 0.0f;
    for (int r = 1; r <= 8; ++r)
        for (int c = 0; c < 9; ++c) {
            // Each row adds the column's step to the row before, so rows must be built in
            // ascending order from the zero row. With neutral parameters row r holds about r / 8;
            // with all at 1 the limit of 1.0 is already reached at row 4.
            const float v = lut[9 * (r - 1) + c] + S[c];
            lut[9 * r + c] = v < 1.0f ? v : 1.0f;
        }
}
