// The TRB1 colour-space, sharpening, denoise and deinterlacing steps of the
// test-vector harness. Fixed-point values worked out by hand: GetFix(2, 8, x)
// = trunc(256 x), negatives as 2^11 - trunc(-256 x); GetFix(11, 8, o) =
// trunc(256 o), negatives as 2^20 - trunc(-256 o).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_csc_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_dns_di_trb1.h"

namespace {

// Runs each step on a small register image and checks the fields it derives. The steps take part
// of their input from that image: the colour-space step reads the two format codes set here, and
// the denoise and deinterlacing steps read the source window, so those fields have to be filled
// before the call. Other settings come from the vector, and they count only when its manual word
// for that step is set. Several tests preset or reuse an image to tell a field that was written
// from one that was left alone.
_Vpp_Global_regs_TRB1 formats(uint32_t src, uint32_t dst) {
    _Vpp_Global_regs_TRB1 image{};
    Trb1Set_gb_src_fmt(&image, src);
    Trb1Set_gb_scl_dst_fmt(&image, dst);
    return image;
}

TEST(VppTvCscTrb1, ConversionInEightBitUnits) {
    // AYUV (code 4) to ARGB (code 3): BT.709 YCbCr to RGB.
    _Vpp_Global_regs_TRB1 image = formats(4, 3);
    VPP_ISPVECTOR_tag_TRB1 v{};
    EXPECT_EQ(regsetCSCHSLC_TRB1(&image, &v, 0), 0);
    EXPECT_EQ(Trb1Get_gb_en_csc(&image), 1u);
    EXPECT_EQ(Trb1Get_gb_csc_m_00(&image), 297u);          // 1.164
    EXPECT_EQ(Trb1Get_gb_csc_m_02(&image), 459u);          // 1.793
    EXPECT_EQ(Trb1Get_gb_csc_m_11(&image), 2048u - 54u);   // -0.213
    // 248.128 x 256 = 63520.77, cut to 63520 and subtracted from 2^20. The offset is used in 8-bit
    // units, without the factor of four for 10-bit samples.
    EXPECT_EQ(Trb1Get_gb_csc_off_0(&image), 1048576u - 63520u);  // -248.128
    EXPECT_EQ(Trb1Get_gb_csc_off_1(&image), 19709u);       // 76.992
    EXPECT_EQ(Trb1Get_gb_csc_round(&image), 1u);
    // Identity adjustment.
    EXPECT_EQ(Trb1Get_gb_hslc_y_a0(&image), 256u);
    // Both gains are 1.0, but the luma gain has eight fraction bits and the chroma gain ten.
    EXPECT_EQ(Trb1Get_gb_hslc_uv_a0(&image), 1024u);
    EXPECT_EQ(Trb1Get_gb_hslc_u_b0(&image), 0u);
    EXPECT_EQ(Trb1Get_gb_hslc_v_b0(&image), 0u);
    EXPECT_EQ(Trb1Get_gb_hslc_y_b0(&image), 0u);

    // CSC mode 1 makes the source BT.601.
    _Vpp_Global_regs_TRB1 m1 = formats(4, 3);
    EXPECT_EQ(regsetCSCHSLC_TRB1(&m1, &v, 1), 0);
    EXPECT_EQ(Trb1Get_gb_csc_m_02(&m1), 408u);  // 1.596
}

TEST(VppTvCscTrb1, EqualAndOtherPairs) {
    VPP_ISPVECTOR_tag_TRB1 v{};
    // Automatic spaces equal: nothing about the converter is written.
    _Vpp_Global_regs_TRB1 same = formats(3, 3);
    // Set beforehand so that the 1 read back shows the enable was not touched.
    Trb1Set_gb_en_csc(&same, 1);
    EXPECT_EQ(regsetCSCHSLC_TRB1(&same, &v, 0), 0);
    EXPECT_EQ(Trb1Get_gb_en_csc(&same), 1u);
    EXPECT_EQ(Trb1Get_gb_csc_m_00(&same), 0u);
    // Manual spaces equal: the converter is switched off.
    v.ManualColor = 1;
    // In manual mode these words are used as they stand, so leaving them at 0 would give gains of
    // 0 instead of an identity.
    v.Saturation = v.Contrast = 1.0f;
    v.SrcColorSpace = v.DstColorSpace = 2;
    v.CscRound = 2;  // bit 0 only
    // The image still has the converter enabled from the automatic run, so the 0 below is a real
    // write.
    EXPECT_EQ(regsetCSCHSLC_TRB1(&same, &v, 0), 1);
    EXPECT_EQ(Trb1Get_gb_en_csc(&same), 0u);
    EXPECT_EQ(Trb1Get_gb_csc_round(&same), 0u);
    // A pair without a conversion writes nothing and reports the converter off.
    _Vpp_Global_regs_TRB1 other = formats(3, 3);
    v.SrcColorSpace = 0;
    v.DstColorSpace = 3;
    EXPECT_EQ(regsetCSCHSLC_TRB1(&other, &v, 0), 1);
    EXPECT_EQ(Trb1Get_gb_en_csc(&other), 0u);
}

TEST(VppTvCscTrb1, HslcTerms) {
    struct Case {
        float brightness, saturation, contrast;
        uint32_t ya0, uva0, ub0, vb0, yb0;
    } cases[] = {
        // sc 3: 128 - 384 = -256 as 9.2 is 2^12 - 1024; (1 - 1.5) 16 + 10 = 2.
        {10.0f, 2.0f, 1.5f, 384, 3072, 4096 - 1024, 4096 - 1024, 8},
        // sc 20 above 15: 128 - 1920 saturates at 2^11.
        {0.0f, 10.0f, 2.0f, 512, 15360, 2048, 2048, 4096 - 64},
    };
    for (const Case& c : cases) {
        _Vpp_Global_regs_TRB1 image = formats(3, 3);
        VPP_ISPVECTOR_tag_TRB1 v{};
        v.ManualColor = 1;
        v.Brightness = c.brightness;
        v.Saturation = c.saturation;
        v.Contrast = c.contrast;
        regsetCSCHSLC_TRB1(&image, &v, 0);
        EXPECT_EQ(Trb1Get_gb_hslc_y_a0(&image), c.ya0);
        // The chroma gain is saturation times contrast, limited to 15: 2 x 1.5 x 1024 = 3072,
        // while 10 x 2 = 20 is limited and gives 15 x 1024 = 15360.
        EXPECT_EQ(Trb1Get_gb_hslc_uv_a0(&image), c.uva0);
        EXPECT_EQ(Trb1Get_gb_hslc_uv_a1(&image), 0u);
        EXPECT_EQ(Trb1Get_gb_hslc_u_b0(&image), c.ub0);
        EXPECT_EQ(Trb1Get_gb_hslc_v_b0(&image), c.vb0);
        // The luma offset has two fraction bits: (1 - 1.5) x 16 + 10 = 2 is stored as 8, and (1 -
        // 2) x 16 = -16 as 4096 - 64.
        EXPECT_EQ(Trb1Get_gb_hslc_y_b0(&image), c.yb0);
    }
}

struct Sharp {
    uint32_t th, max, diff, s1, s2, uv;
};

Sharp sharpOf(const _Vpp_Global_regs_TRB1& i) {
    return {Trb1Get_gb_sharpness_th(&i),    Trb1Get_gb_sharp_th_max(&i),
            Trb1Get_gb_sharp_diff_th(&i),   Trb1Get_gb_sharp_filter_s1(&i),
            Trb1Get_gb_sharp_filter_s2(&i), Trb1Get_gb_sharp_uv_filter_reduce(&i)};
}

TEST(VppTvSharpTrb1, DefaultsManualAndOff) {
    VPP_ISPVECTOR_tag_TRB1 v{};
    // Each of these six values differs from the built-in default, so a default that slips into the
    // manual result, or the reverse, shows up in the comparison.
    v.SharpnessTh = 3;
    v.SharpThMax = 2;
    v.SharpDiffTh = 9;
    v.SharpFilterS1 = 6;
    v.SharpFilterS2 = 7;
    v.SharpUvFilterReduce = 0;
    _Vpp_Global_regs_TRB1 off{}, defaults{}, manual{};
    regsetSharp_TRB1(&off, &v, 0);
    EXPECT_EQ(sharpOf(off).max, 0u);
    // Sharpening is on but ManualSharp is still 0, so the vector's values must be ignored.
    regsetSharp_TRB1(&defaults, &v, 1);
    const Sharp d = sharpOf(defaults);
    EXPECT_EQ((std::vector<uint32_t>{d.th, d.max, d.diff, d.s1, d.s2, d.uv}),
              (std::vector<uint32_t>{1, 7, 8, 4, 5, 1}));
    v.ManualSharp = 1;
    regsetSharp_TRB1(&manual, &v, 1);
    const Sharp m = sharpOf(manual);
    EXPECT_EQ((std::vector<uint32_t>{m.th, m.max, m.diff, m.s1, m.s2, m.uv}),
              (std::vector<uint32_t>{3, 2, 9, 6, 7, 0}));
}

TEST(VppTvDenoiseTrb1, ThresholdAndDefaults) {
    _Vpp_Global_regs_TRB1 image{};
    // Right and bottom are inclusive, so 99 and 49 describe a window of 100 x 50.
    Trb1Set_gb_cl_right(&image, 99);
    Trb1Set_gb_cl_bottom(&image, 49);
    // With the flag at 0 the threshold is still written, but the fixed filter values are not.
    regsetDenoise_TRB1(&image, 0);
    EXPECT_EQ(Trb1Get_gb_dns_thr_sta(&image), 39u);  // 50 * 100 >> 7
    EXPECT_EQ(Trb1Get_gb_dns_med_th(&image), 0u);
    // Horizontal downscaling halves the width that counts: 50 x 50 = 2500, and 2500 >> 7 = 19.
    Trb1Set_gb_ds_24_x(&image, 1);
    regsetDenoise_TRB1(&image, 1);
    EXPECT_EQ(Trb1Get_gb_dns_thr_sta(&image), 19u);  // 50 * 50 >> 7
    EXPECT_EQ(Trb1Get_gb_dns_shift0(&image), 32u);
    EXPECT_EQ(Trb1Get_gb_dns_shift2(&image), 44u);
    EXPECT_EQ(Trb1Get_gb_dns_shift4(&image), 56u);
    EXPECT_EQ(Trb1Get_gb_dns_sta_th_0(&image), 8u);
    EXPECT_EQ(Trb1Get_gb_dns_sta_th_1(&image), 16u);
    EXPECT_EQ(Trb1Get_gb_dns_med_th(&image), 31u);
}

TEST(VppTvDifdTrb1, SceneChangeBandAndFixedValues) {
    // A 100-line source: band 25..75.
    struct Case {
        // The threshold counts only the window's rows inside the band: 25 x 2 x 100 / 5 = 1000. A
        // window with no row in the band uses its full height, 20 x 2 x 100 / 5 = 800, so the
        // threshold does not fall to 0.
        uint32_t top, bottom;
        uint32_t threshold;
    } cases[] = {
        {0, 49, 25 * 2 * 100 / 5},  // rows 25..49 inside the band
        {80, 99, 20 * 2 * 100 / 5},  // outside: the whole window
    };
    MM_ALLOCATION_KRV hist{};
    hist.GpuAddress = 0x0055AA00u;
    for (const Case& c : cases) {
        _Vpp_Global_regs_TRB1 image{};
        Trb1Set_gb_cl_right(&image, 99);
        Trb1Set_gb_cl_top(&image, c.top);
        Trb1Set_gb_cl_bottom(&image, c.bottom);
        EXPECT_EQ(regsetDIFD_TRB1(&image, 100, 0, 1, &hist), QV_OK);
        EXPECT_EQ(Trb1Get_gb_scene_change_top(&image), 25u);
        EXPECT_EQ(Trb1Get_gb_scene_change_bottom(&image), 75u);
        EXPECT_EQ(Trb1Get_gb_scene_change_th(&image), c.threshold);
        EXPECT_EQ(Trb1Get_gb_md_th(&image), 375u);
        EXPECT_EQ(Trb1Get_gb_di_sr_grad_th(&image), 190u);
        EXPECT_EQ(Trb1Get_gb_2v2_md_counter_small_th(&image), 200u);
        EXPECT_EQ(Trb1Get_gb_for_eco(&image), 1u);
        EXPECT_EQ(Trb1Get_gb_di_alg_sel(&image), 1u);
        // The register holds the address in units of 256 bytes: 0x0055AA00 >> 8 = 0x55AA.
        EXPECT_EQ(Trb1Get_gb_mtd_col_hist_base(&image), 0x55AAu);
    }
    _Vpp_Global_regs_TRB1 noAlg{};
    // Without the algorithm and without a histogram allocation, both the selection and the base
    // stay 0.
    regsetDIFD_TRB1(&noAlg, 100, 0, 0, nullptr);
    EXPECT_EQ(Trb1Get_gb_di_alg_sel(&noAlg), 0u);
    EXPECT_EQ(Trb1Get_gb_mtd_col_hist_base(&noAlg), 0u);
}

}  // namespace
