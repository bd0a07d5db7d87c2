/*
 * Sets the sharpening, denoise and deinterlacing fields of a register image in three independent
 * calls. Sharpening takes its values from the vector or from defaults, while the other two derive
 * thresholds from the clip window and the pre-downscale shifts, which must already be in the
 * image. The deinterlacing call splits its constants into three tables so that the computed
 * scene-change fields land between them in a fixed order. A missing image is logged and reported
 * as QV_E_INVALIDARG.
 */
#include "vpp_tv_dns_di_trb1.h"

#include <algorithm>

#include "Korvel/Server/vpm/vpp/vpp_log.h"

namespace {

// Shared failure path; regsetSharp_TRB1 also takes it for a null vector, with the same message.
QVRESULT noImage(const char* fn) {
    PrintLog(VPP_LOG_ERR "%s: no register image.\n", fn);
    return QV_E_INVALIDARG;
}

struct FieldValue {
    int id;
    uint32_t value;
};

// Fixed deinterlacing and film-detection values; the scene-change fields go
// between them in this order.
const FieldValue kBeforeBand[] = {
    {TRB1_FID_gb_md_th, 375},
    {TRB1_FID_gb_fd_md_th, 20},
};
const FieldValue kAfterBand[] = {
    {TRB1_FID_gb_2v2_th_delta, 20},
    {TRB1_FID_gb_2v2_th_ratio, 10},
    {TRB1_FID_gb_md_low_th, 1000},
    {TRB1_FID_gb_lcid_diff_th, 8},
    {TRB1_FID_gb_2v2_frame_cnt_th, 100},
    {TRB1_FID_gb_2v2_failed_counter_th2, 16},
    {TRB1_FID_gb_disable_lcid_blend, 0},
    {TRB1_FID_gb_fd_force_di, 0},
    {TRB1_FID_gb_di_blend_coef, 2},
    {TRB1_FID_gb_mela_yy_coef, 5},
    {TRB1_FID_gb_mela_xx_coef, 3},
    {TRB1_FID_gb_di_mtd_edgevalthr, 2},
    {TRB1_FID_gb_di_mtd_staticpara, 5},
    {TRB1_FID_gb_di_mtd_maxminthr, 2},
    {TRB1_FID_gb_di_mtd_md_th, 10},
    {TRB1_FID_gb_di_sr_grad_th, 190},
    {TRB1_FID_gb_di_sr_rev_diff_th, 60},
    {TRB1_FID_gb_di_sr_line_diff_th, 100},
    {TRB1_FID_gb_di_iad_line_diff_th, 300},
    {TRB1_FID_gb_di_iad_line_smooth_th, 50},
    {TRB1_FID_gb_di_iad_md_ave_th, 40},
    {TRB1_FID_gb_2v2_md_counter_th, 7},
    {TRB1_FID_gb_2v2_md_failed_counter_th, 2},
    {TRB1_FID_gb_2v2_sad_counter_th, 8},
};
// Written after gb_scene_change_th and before the algorithm selection and the history base.
const FieldValue kAfterThreshold[] = {
    {TRB1_FID_gb_2v2_md_counter_small_th, 200},
    {TRB1_FID_gb_fd_counter_th, 2},
    {TRB1_FID_gb_2v2_sad_failed_range, 2},
    {TRB1_FID_gb_fd_detect_counter_initial, 10},
    {TRB1_FID_gb_fd_strong_counter_initial, 4},
    {TRB1_FID_gb_2v2_failed_counter_th, 8},
    {TRB1_FID_gb_2v2_md_succeed_counter_th, 16},
    {TRB1_FID_gb_2v2_sad_succeed_counter_th, 16},
    {TRB1_FID_gb_2v2_count_mode, 1},
    {TRB1_FID_gb_scenechange_md_mode, 0},
    {TRB1_FID_gb_for_eco, 1},
};

// N is deduced from the table, so adding an entry needs no separate count.
template <size_t N>
void writeAll(_Vpp_Global_regs_TRB1* image, const FieldValue (&fields)[N]) {
    for (const FieldValue& f : fields) Vpp_Global_write_reg_TRB1(image, f.id, (int)f.value);
}

}  // namespace

QVRESULT regsetSharp_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_ISPVECTOR_tag_TRB1* vector,
                          int sharpEnable) {
    if (image == nullptr || vector == nullptr) return noImage("regsetSharp_TRB1");
    // With sharpening off the image keeps its earlier sharpening values; the enable itself is not
    // handled here.
    if (!sharpEnable) return QV_OK;
    const VPP_ISPVECTOR_tag_TRB1& w = *vector;
    // One switch decides for all six fields, so vector values and defaults are not mixed.
    const bool manual = w.ManualSharp != 0;
    Trb1Set_gb_sharpness_th(image, manual ? w.SharpnessTh : 1u);
    Trb1Set_gb_sharp_th_max(image, manual ? w.SharpThMax : 7u);
    Trb1Set_gb_sharp_diff_th(image, manual ? w.SharpDiffTh : 8u);
    Trb1Set_gb_sharp_filter_s1(image, manual ? w.SharpFilterS1 : 4u);
    Trb1Set_gb_sharp_filter_s2(image, manual ? w.SharpFilterS2 : 5u);
    Trb1Set_gb_sharp_uv_filter_reduce(image, manual ? w.SharpUvFilterReduce : 1u);
    return QV_OK;
}

QVRESULT regsetDenoise_TRB1(_Vpp_Global_regs_TRB1* image, int dnEnable) {
    if (image == nullptr) return noImage("regsetDenoise_TRB1");
    // The inclusive window size is taken first and shifted afterwards, whereas regsetDIFD_TRB1
    // shifts the edges before subtracting. With odd edges the two can differ by one.
    const int64_t rows = ((int64_t)Trb1Get_gb_cl_bottom(image) + 1 - Trb1Get_gb_cl_top(image)) >>
                         Trb1Get_gb_ds_24_y(image);
    const int64_t columns = ((int64_t)Trb1Get_gb_cl_right(image) + 1 - Trb1Get_gb_cl_left(image)) >>
                            Trb1Get_gb_ds_24_x(image);
    // One unit per 128 pixels: 1920 x 1080 gives 2073600 >> 7 = 16200.
    const int64_t sta = (rows * columns) >> 7;
    Trb1Set_gb_dns_thr_sta(image, sta > 0 ? (uint32_t)sta : 0u);
    // The statistics threshold above is written even with denoise off; just the shifts and
    // remaining thresholds depend on the switch.
    if (!dnEnable) return QV_OK;
    Trb1Set_gb_dns_shift0(image, 32);
    Trb1Set_gb_dns_shift1(image, 40);
    Trb1Set_gb_dns_shift2(image, 44);
    Trb1Set_gb_dns_shift3(image, 48);
    Trb1Set_gb_dns_shift4(image, 56);
    Trb1Set_gb_dns_sta_th_0(image, 8);
    Trb1Set_gb_dns_sta_th_1(image, 16);
    Trb1Set_gb_dns_med_en(image, 0);
    Trb1Set_gb_dns_med_th(image, 31);
    return QV_OK;
}

QVRESULT regsetDIFD_TRB1(_Vpp_Global_regs_TRB1* image, uint32_t srcHeight, uint32_t /*srcWidth*/,
                         int algorithmFlag, const MM_ALLOCATION_KRV* motionHistory) {
    if (image == nullptr) return noImage("regsetDIFD_TRB1");
    const uint32_t dx = Trb1Get_gb_ds_24_x(image), dy = Trb1Get_gb_ds_24_y(image);
    const int64_t L = Trb1Get_gb_cl_left(image) >> dx, R = Trb1Get_gb_cl_right(image) >> dx;
    const int64_t T = Trb1Get_gb_cl_top(image) >> dy, B = Trb1Get_gb_cl_bottom(image) >> dy;
    const int64_t h = srcHeight >> dy;
    // For 1080 lines without downscale the band is 270 to 811; the | 1 makes its last line odd.
    const int64_t top = h >> 2, bottom = ((h * 3) >> 2) | 1;
    const bool meets = T <= bottom && B >= top;
    // Counts the window lines inside the band, both ends included. A window entirely above or
    // below the band counts with its full height, so the threshold does not collapse to 0.
    const int64_t rows = meets ? 1 - std::max(T, top) + std::min(bottom, B) : B + 1 - T;

    writeAll(image, kBeforeBand);
    Trb1Set_gb_scene_change_top(image, (uint32_t)top);
    Trb1Set_gb_scene_change_bottom(image, (uint32_t)bottom);
    writeAll(image, kAfterBand);
    // Two fifths of the counted pixels, multiplied first to keep the integer division accurate:
    // 542 rows of 1920 columns give 2081280 / 5 = 416256.
    const int64_t th = rows * 2 * (R + 1 - L) / 5;
    Trb1Set_gb_scene_change_th(image, th > 0 ? (uint32_t)th : 0u);
    writeAll(image, kAfterThreshold);
    // A zero flag leaves gb_di_alg_sel as the image had it rather than clearing it.
    if (algorithmFlag) Trb1Set_gb_di_alg_sel(image, 1);
    // The address is stored in 256-byte units, so its low eight bits are lost.
    Trb1Set_gb_mtd_col_hist_base(image, motionHistory ? motionHistory->GpuAddress >> 8 : 0u);
    return QV_OK;
}
