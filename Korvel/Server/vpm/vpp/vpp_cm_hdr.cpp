// TRB2 colour management (degamma, primaries matrix, light scale, HLG and
// BT.1886 curves, gamma), the fixed HDR statistics settings and the
// colour-management LUT builder of the test path.
#include <cmath>

#include "vpp_stage_util.h"
#include "vpp_stages.h"

using namespace vppstg;

namespace {

// Degamma curves (29 points) and gamma curves (41 points) in 10-bit code
// units, per transfer code.
const float g_dg_22[29] = {3.5415626f, 14.403564f, 32.59884f, 58.12739f, 90.98939f, 131.1849f,
                           178.71378f, 233.57567f, 295.77145f, 355.7708f, 413.44162f, 468.83105f,
                           522.0502f, 570.9641f, 615.7415f, 657.05804f, 695.4334f, 731.2739f,
                           764.9052f, 796.59143f, 826.5509f, 854.9675f, 881.9966f, 907.76825f,
                           932.3972f, 955.98267f, 978.6087f, 1000.3525f, 1021.2799f};
const float g_dg_601[29] = {17.314236f, 35.788082f, 60.487717f, 91.36673f, 128.41725f, 171.63573f,
                            221.02122f, 276.5745f, 338.29855f, 396.94577f, 452.6927f, 505.77744f,
                            556.43463f, 602.739f, 644.94104f, 683.7406f, 719.6689f, 753.13696f,
                            784.47125f, 813.93494f, 841.74396f, 868.0794f, 893.0933f, 916.9127f,
                            939.64923f, 961.3987f, 982.2426f, 1002.2552f, 1021.4998f};
const float g_dg_1886[29] = {2.1157196f, 9.775113f, 23.82881f, 44.783237f, 73.015854f,
                             108.831635f, 152.48813f, 204.20934f, 264.19525f, 323.17017f,
                             380.7206f, 436.68915f, 491.036f, 541.4346f, 587.91766f, 631.08215f,
                             671.39606f, 709.23046875f, 744.88654f, 778.61127f, 810.61066f,
                             841.05975f, 870.10767f, 897.87976f, 924.48755f, 950.02795f,
                             974.5834f, 998.23f, 1021.03296f};
const float g_dg_2084[29] = {0.01657358f, 0.09091408f, 0.28573236f, 0.70848143f, 1.5391382f,
                             3.0750935f, 5.803657f, 10.51986f, 18.519405f, 29.748379f,
                             44.78118f, 64.226814f, 88.730446f, 117.47766f, 150.14822f,
                             186.72256f, 227.18596f, 271.5244f, 319.7262f, 371.77954f,
                             427.67358f, 487.40137f, 550.9569f, 618.32855f, 689.5124f,
                             764.5045f, 843.2931f, 925.87756f, 1012.2492f};
const float g_dg_HLG[29] = {1.9761071f, 7.0745187f, 14.86554f, 25.149246f, 37.795757f, 52.7098f,
                            69.81661f, 89.12861f, 113.89793f, 142.67259f, 175.44705f, 212.22212f,
                            252.9972f, 295.6633f, 339.4881f, 384.30725f, 429.9887f, 476.42114f,
                            523.5113f, 571.17847f, 619.3533f, 667.97784f, 717.0018f, 766.3761f,
                            816.0626f, 866.0271f, 916.2335f, 966.6565f, 1017.2681f};
const float g_dg_2084_tonemap[29] = {1.360129f, 7.339628f, 23.020243f, 55.069466f, 112.8865f,
                                     202.28413f, 326.15768f, 471.0153f, 615.62286f, 726.99786f,
                                     808.27576f, 866.0294f, 907.1299f, 935.30078125f, 955.8503f,
                                     970.3223f, 981.4163f, 989.9519f, 996.5405f, 1001.9327f,
                                     1006.10004f, 1009.54596f, 1012.60895f, 1014.9602f, 1017.0828f,
                                     1018.99786f, 1020.44916f, 1021.78f, 1023.0f};
const float g_gamma_22[41] = {3, 4, 6, 7, 10, 12, 15, 19, 22, 27, 32, 38, 44, 51,
                              59, 69, 79, 91, 104, 119, 136, 154, 176, 199, 226, 256,
                              290, 326, 350, 377, 407, 440, 478, 520, 566, 618, 676, 739,
                              808, 879, 954};
const float g_gamma_601[41] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 5, 6,
                               9, 12, 16, 22, 30, 40, 54, 72, 95, 121, 151, 184,
                               221, 261, 288, 317, 350, 387, 428, 474, 525, 581, 644, 714,
                               788, 866, 948};
const float g_gamma_1886[41] = {4, 6, 9, 11, 14, 18, 22, 26, 31, 36, 43, 49, 57, 66,
                                75, 86, 98, 111, 126, 142, 161, 181, 203, 228, 256, 287,
                                322, 359, 383, 410, 439, 472, 509, 550, 595, 645, 699, 760,
                                824, 890, 959};
const float g_gamma_2084[41] = {30, 46, 65, 85, 106, 128, 151, 175, 200, 225, 251, 278, 305, 333,
                                361, 390, 419, 448, 477, 507, 537, 567, 597, 627, 657, 687,
                                717, 746, 763, 781, 800, 820, 840, 860, 881, 903, 924, 946,
                                967, 988, 1007};
const float g_gamma_HLG[41] = {2, 4, 6, 8, 11, 14, 17, 22, 27, 32, 39, 47, 56, 66,
                               77, 91, 106, 124, 143, 166, 192, 221, 255, 293, 337, 386,
                               442, 504, 543, 581, 620, 658, 696, 735, 773, 811, 850, 888,
                               925, 961, 995};
// Input positions of the HLG curves.
const float g_hlg_idx[36] = {0.0f, 0.001953125f, 0.0048828125f, 0.0107421875f, 0.021484375f,
                             0.041015625f, 0.0751953125f, 0.1318359375f, 0.224609375f,
                             0.3720703125f, 0.6005859375f, 0.9482421875f, 1.466796875f,
                             2.228515625f, 3.328125f, 4.8935546875f, 7.0927734375f,
                             10.1435546875f, 14.3271484375f, 20.0029296875f, 27.626953125f,
                             37.7724609375f, 51.1533203125f, 68.6572265625f, 91.3759765625f,
                             120.154296875f, 156.15234375f, 200.76074f, 255.564453125f,
                             322.359375f, 402.6963f, 498.294921875f, 611.23145f, 743.0703125f,
                             895.89453125f, 1024.0f};

// Primaries matrices, 1024 = 1.0, row order.
const int32_t cscM_Full_to_Full[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
const int32_t cscM_RGB2020Full_to_RGBFull[9] = {1700, -601, -74, -127, 1160, -8, -18, -103, 1145};
const int32_t cscM_RGBFull_to_RGB2020Full[9] = {642, 337, 44, 70, 941, 11, 16, 90, 917};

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
    const float x = g_hlg_idx[k] * 0.0009765625f;
    return (float)(1024.0 * std::pow((double)x, exponent));
}

}  // namespace

QVRESULT SetVPPCCM_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("SetVPPCCM_TRB2", regs, info)) return QV_E_INVALIDARG;
    const VPP_INTERNAL* in = info->pInternal;
    const uint32_t i = in->CCMSrcSpace, o = in->CCMDstSpace;
    const uint32_t sg = in->SrcCCGamma, dg = in->DstCCGamma;

    // 1./2. Primaries matrix; nothing to manage on the same side with equal transfers.
    const int32_t* M = cscM_Full_to_Full;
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
    if (sg == 5 && dg == 5) {
        s = 1.0f;
    } else if (sg == 5 && Sdr(dg)) {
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
        for (int k = 0; k < 8; ++k) D[k + 1] = g_dg_HLG[k] * 10.0f * 0.7f;
        D[9] = 725.0f;
        for (int k = 9; k <= 13; ++k) D[k + 1] = (float)(485 + 30 * k);
        for (int k = 14; k <= 19; ++k) D[k + 1] = (float)(875 + (100 * (k - 13)) / 6);
        for (int k = 20; k <= 28; ++k) D[k + 1] = (float)(975 + (49 * (k - 19)) / 9);
    }
    Trb2Set_gb_dg_hcoe(regs, GetFix(10, 10, s));
    Trb2Set_gb_dg_lcoe(regs, GetFix(10, 10, 0.0f));

    uint32_t en1886 = 0, enHlg = 0;
    // 7. BT.1886 forward.
    if (sg == 4) {
        Trb2Set_gb_1886_acoef(regs, GetFix(10, 6, 0.9765626f));
        Trb2Set_gb_1886_bcoef(regs, GetFix(10, 6, 0.0f));
        en1886 |= 1u;
    }
    // 8. HLG forward.
    if (sg == 6) {
        float H[35] = {0};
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
    Trb2Set_gb_dg_tbl_0(regs, 1, GetFix(6, 10, D[1]));
    for (unsigned k = 2; k <= 4; ++k) Trb2Set_gb_dg_tbl_0(regs, k, GetFix(7, 9, D[k]));
    for (unsigned k = 5; k <= 15; ++k) Trb2Set_gb_dg_tbl_0(regs, k, GetFix(10, 6, D[k]));
    for (unsigned k = 16; k <= 29; ++k) Trb2Set_gb_dg_tbl_1(regs, k - 16, GetFix(10, 6, D[k]));
    // 10. Primaries matrix.
    Trb2Set_gb_convert_m_00(regs, (uint32_t)M[0]);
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
    Trb2Set_gb_1886_en(regs, en1886);
    return QV_OK;
}

QVRESULT SetVPPHDR_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info, int /*unused*/,
                        int a, int b, int halve) {
    if (!ArgsOk("SetVPPHDR_TRB2", regs, info)) return QV_E_INVALIDARG;
    const uint32_t pixNum = Trb2Get_gb_scl_dst_width(regs) * Trb2Get_gb_scl_dst_height(regs);
    if (pixNum == 0) {
        PrintLog(VPP_LOG_ERR "SetVPPHDR_TRB2: scaled destination has no pixels (w %u, h %u).\n",
                 Trb2Get_gb_scl_dst_width(regs), Trb2Get_gb_scl_dst_height(regs));
        return QV_E_INVALIDARG;
    }
    const uint32_t t = pixNum > 1060 ? pixNum - 1060 : pixNum - 1;
    uint32_t sh = 0;
    if (pixNum >= 256) {
        uint32_t lg = 0;
        for (uint32_t v = pixNum; v > 1; v >>= 1) ++lg;
        sh = lg - 7;
    }
    const uint32_t fmt = Trb2Get_gb_src_fmt(regs);
    const int fs = (fmt == 10 || fmt == 11 || fmt == 12 || fmt == 14) ? 0 : 2;
    // 64-bit product, wrapping like the hardware's 64-bit arithmetic.
    const uint64_t prod = (uint64_t)((int64_t)a * (int64_t)b) * 40u;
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
    const uint32_t half = pixNum >> 1;
    Trb2Set_gb_hdr_pixlowratio(regs, (half * 5u) >> 10);
    Trb2Set_gb_hdr_pixhiratio(regs, (half * 3u) >> 10);
    Trb2Set_gb_hdr_blackratio(regs, (half * 3u) >> 6);
    Trb2Set_gb_hdr_noiseratio(regs, (half * 5u) >> 9);

    static const uint16_t kHi[32] = {0,   33,  97,  180, 259, 329, 392, 449, 500, 546, 588,
                                     627, 663, 696, 727, 756, 783, 808, 831, 853, 874, 892,
                                     910, 927, 942, 957, 970, 983, 994, 1004, 1014, 1023};
    static const uint16_t kLow[32] = {0,   107, 185, 246, 297, 341, 380, 414, 445, 474, 501,
                                      526, 549, 572, 593, 614, 634, 654, 675, 694, 715, 736,
                                      757, 779, 802, 827, 853, 881, 911, 944, 981, 1023};
    // The curve fields share their registers with reserved bits, so their ids
    // are not consecutive.
    static const int kHiId[32] = {
        TRB2_FID_gb_hdr_yluthi_00, TRB2_FID_gb_hdr_yluthi_01, TRB2_FID_gb_hdr_yluthi_02,
        TRB2_FID_gb_hdr_yluthi_03, TRB2_FID_gb_hdr_yluthi_04, TRB2_FID_gb_hdr_yluthi_05,
        TRB2_FID_gb_hdr_yluthi_06, TRB2_FID_gb_hdr_yluthi_07, TRB2_FID_gb_hdr_yluthi_08,
        TRB2_FID_gb_hdr_yluthi_09, TRB2_FID_gb_hdr_yluthi_0a, TRB2_FID_gb_hdr_yluthi_0b,
        TRB2_FID_gb_hdr_yluthi_0c, TRB2_FID_gb_hdr_yluthi_0d, TRB2_FID_gb_hdr_yluthi_0e,
        TRB2_FID_gb_hdr_yluthi_0f, TRB2_FID_gb_hdr_yluthi_10, TRB2_FID_gb_hdr_yluthi_11,
        TRB2_FID_gb_hdr_yluthi_12, TRB2_FID_gb_hdr_yluthi_13, TRB2_FID_gb_hdr_yluthi_14,
        TRB2_FID_gb_hdr_yluthi_15, TRB2_FID_gb_hdr_yluthi_16, TRB2_FID_gb_hdr_yluthi_17,
        TRB2_FID_gb_hdr_yluthi_18, TRB2_FID_gb_hdr_yluthi_19, TRB2_FID_gb_hdr_yluthi_1a,
        TRB2_FID_gb_hdr_yluthi_1b, TRB2_FID_gb_hdr_yluthi_1c, TRB2_FID_gb_hdr_yluthi_1d,
        TRB2_FID_gb_hdr_yluthi_1e, TRB2_FID_gb_hdr_yluthi_1f,
    };
    static const int kLowId[32] = {
        TRB2_FID_gb_hdr_ylutlow_00, TRB2_FID_gb_hdr_ylutlow_01, TRB2_FID_gb_hdr_ylutlow_02,
        TRB2_FID_gb_hdr_ylutlow_03, TRB2_FID_gb_hdr_ylutlow_04, TRB2_FID_gb_hdr_ylutlow_05,
        TRB2_FID_gb_hdr_ylutlow_06, TRB2_FID_gb_hdr_ylutlow_07, TRB2_FID_gb_hdr_ylutlow_08,
        TRB2_FID_gb_hdr_ylutlow_09, TRB2_FID_gb_hdr_ylutlow_0a, TRB2_FID_gb_hdr_ylutlow_0b,
        TRB2_FID_gb_hdr_ylutlow_0c, TRB2_FID_gb_hdr_ylutlow_0d, TRB2_FID_gb_hdr_ylutlow_0e,
        TRB2_FID_gb_hdr_ylutlow_0f, TRB2_FID_gb_hdr_ylutlow_10, TRB2_FID_gb_hdr_ylutlow_11,
        TRB2_FID_gb_hdr_ylutlow_12, TRB2_FID_gb_hdr_ylutlow_13, TRB2_FID_gb_hdr_ylutlow_14,
        TRB2_FID_gb_hdr_ylutlow_15, TRB2_FID_gb_hdr_ylutlow_16, TRB2_FID_gb_hdr_ylutlow_17,
        TRB2_FID_gb_hdr_ylutlow_18, TRB2_FID_gb_hdr_ylutlow_19, TRB2_FID_gb_hdr_ylutlow_1a,
        TRB2_FID_gb_hdr_ylutlow_1b, TRB2_FID_gb_hdr_ylutlow_1c, TRB2_FID_gb_hdr_ylutlow_1d,
        TRB2_FID_gb_hdr_ylutlow_1e, TRB2_FID_gb_hdr_ylutlow_1f,
    };
    for (int k = 0; k < 32; ++k) {
        Vpp_Global_write_reg_TRB2(regs, kHiId[k], 0, kHi[k]);
        Vpp_Global_write_reg_TRB2(regs, kLowId[k], 0, kLow[k]);
    }
    return QV_OK;
}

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
        const float pu = (float)std::pow((double)u, (double)(deg - i));
        const float pt = (float)std::pow((double)t, (double)i);
        sum += (float)binom * (pu * pt) * points[i];
    }
    return sum;
}

void CM_create_LUT(float* lut, float* params) {
    if (lut == nullptr || params == nullptr) return;
    float P[7];
    for (int j = 0; j < 6; ++j) P[j] = (params[j] + 1.0f) * 0.125f;
    P[6] = P[0];
    float S[9];
    for (int k = 0; k < 9; ++k) S[k] = bezier_curve(7, P, (float)k * 0.125f);
    for (int c = 0; c < 9; ++c) lut[c] = 0.0f;
    for (int r = 1; r <= 8; ++r)
        for (int c = 0; c < 9; ++c) {
            const float v = lut[9 * (r - 1) + c] + S[c];
            lut[9 * r + c] = v < 1.0f ? v : 1.0f;
        }
}
