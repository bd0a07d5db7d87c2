/*
 * Fills the deinterlacing and film-detection fields from a constant table, then derives the
 * scene-change band and its threshold from the picture geometry. The geometry comes from the clip
 * window and the pre-downscale shifts already in the image, so those fields must be set before the
 * call. The band is measured on the downscaled stream height, while the threshold counts the
 * clip-window pixels that fall inside that band.
 */
#include "vpp_tv_difd_trb2.h"

#include <algorithm>

#include "Korvel/Server/vpm/vpp/vpp_log.h"

namespace {

// Pairs a field id with its value, so the thresholds can be written by one loop.
struct FieldValue {
    int id;
    uint32_t value;
};

// The fixed thresholds, written in this order.
const FieldValue kFixed[] = {
    {TRB2_FID_gb_di_intra_th, 26},
    {TRB2_FID_gb_di_isfeather_th, 0},
    {TRB2_FID_gb_di_force_eela_th, 8000},
    {TRB2_FID_gb_di_scroll_th, 64000},
    {TRB2_FID_gb_point_degree_var_k, 46},
    {TRB2_FID_gb_sobel_th, 80},
    {TRB2_FID_gb_sobel_force_value, 200},
    {TRB2_FID_gb_di_feather_edge_cnt_x1, 30},
    {TRB2_FID_gb_di_feather_edge_cnt_y1, 7},
    {TRB2_FID_gb_di_iad_md_x1, 38400},
    {TRB2_FID_gb_di_iad_md_x2, 3200},
    {TRB2_FID_gb_di_iad_md_y1, 19200},
    {TRB2_FID_gb_di_iad_md_k, 512},
    {TRB2_FID_gb_point_degree_var_x1, 450},
    {TRB2_FID_gb_point_degree_var_x2, 1800},
    {TRB2_FID_gb_point_degree_var_y1, 20},
    {TRB2_FID_gb_di_enable_staticflag, 1},
    {TRB2_FID_gb_di_feather_edge_cnt_k, 64},
    {TRB2_FID_gb_di_feather_edge_cnt_x2, 20},
    {TRB2_FID_gb_fd_wait_frame, 0},
    {TRB2_FID_gb_edge_flag_th, 160},
    {TRB2_FID_gb_di_intra_diff_th, 6400},
    {TRB2_FID_gb_use_mv_judge, 1},
    {TRB2_FID_gb_use_allmv, 1},
    {TRB2_FID_gb_mv_diff_th, 1},
    {TRB2_FID_gb_direction_judge_th, 80},
    {TRB2_FID_gb_fd_bad_merge_th_1, 400},
    {TRB2_FID_gb_fd_bad_merge_th_2, 2},
    {TRB2_FID_gb_di_md_area_th0, 1600},
    {TRB2_FID_gb_di_md_area_th1, 3200},
    {TRB2_FID_gb_di_md_area_coef0, 4},
    {TRB2_FID_gb_di_md_area_coef1, 8},
    {TRB2_FID_gb_di_md_adj_coef0, 64},
    {TRB2_FID_gb_di_md_adj_coef1, 24},
    {TRB2_FID_gb_di_iad_ave_adj_th0, 240},
    {TRB2_FID_gb_di_iad_ave_adj_th1, 20},
    {TRB2_FID_gb_di_iad_ave_adj_val, 7680},
    {TRB2_FID_gb_di_iad_ave_adj_coef, 8},
    {TRB2_FID_gb_di_mtd_featherdetect_en, 1},
    {TRB2_FID_gb_di_iad_line_md_x1, 38400},
    {TRB2_FID_gb_di_iad_line_md_x2, 9600},
    {TRB2_FID_gb_di_mtd_featherpara, 5},
    {TRB2_FID_gb_di_iad_line_md_y1, 1280},
    {TRB2_FID_gb_di_iad_line_md_k, 34},
    {TRB2_FID_gb_md_th, 6000},
    {TRB2_FID_gb_di_sr_rev_diff_th, 240},
    {TRB2_FID_gb_di_mtd_edgevalthr, 11},
    {TRB2_FID_gb_di_mtd_staticpara, 15},
    {TRB2_FID_gb_di_mtd_maxminthr, 2},
    {TRB2_FID_gb_di_sr_grad_th, 760},
    {TRB2_FID_gb_di_mtd_md_th, 40},
    {TRB2_FID_gb_di_sr_line_diff_th, 400},
    {TRB2_FID_gb_di_iad_md_ave_th, 640},
    {TRB2_FID_gb_md_low_th, 3200},
    {TRB2_FID_gb_disable_lcid_blend, 0},
    {TRB2_FID_gb_fd_force_di, 0},
    {TRB2_FID_gb_di_blend_coef, 2},
    {TRB2_FID_gb_fd_md_th, 80},
    {TRB2_FID_gb_2v2_th_delta, 80},
    {TRB2_FID_gb_2v2_th_ratio, 10},
    {TRB2_FID_gb_2v2_sad_counter_th, 8},
    {TRB2_FID_gb_2v2_md_failed_counter_th, 2},
    {TRB2_FID_gb_lcid_diff_th, 32},
    {TRB2_FID_gb_2v2_count_mode, 1},
    {TRB2_FID_gb_scenechange_md_mode, 0},
    {TRB2_FID_gb_fd_md_th2, 60},
    {TRB2_FID_gb_fd_counter_th, 3},
    {TRB2_FID_gb_fd_detect_counter_initial, 10},
    {TRB2_FID_gb_fd_strong_counter_initial, 4},
    {TRB2_FID_gb_2v2_failed_counter_th, 8},
    {TRB2_FID_gb_2v2_md_succeed_counter_th, 16},
    {TRB2_FID_gb_2v2_sad_succeed_counter_th, 16},
    {TRB2_FID_gb_2v2_sad_failed_range, 2},
    {TRB2_FID_gb_2v2_frame_cnt_th, 100},
    {TRB2_FID_gb_2v2_failed_counter_th2, 16},
    {TRB2_FID_gb_fd_2v2_sad_clr_th_1, 100},
    {TRB2_FID_gb_fd_2v2_sad_clr_th_2, 3},
    {TRB2_FID_gb_fd_2v2_sad_clr_th_3, 7},
    {TRB2_FID_gb_fd_bad_copy_th_1, 10},
    {TRB2_FID_gb_fd_bad_copy_th_2, 100},
    {TRB2_FID_gb_fd_bad_copy_th_3, 2},
    {TRB2_FID_gb_fd_bad_copy_th_4, 4},
    {TRB2_FID_gb_fd_quit_2v2_th_1, 300},
    {TRB2_FID_gb_fd_quit_2v2_th_2, 4},
    {TRB2_FID_gb_fd_quit_2v2_th_3, 10},
    {TRB2_FID_gb_fd_quit_2v2_th_4, 200},
    {TRB2_FID_gb_fd_quit_2v2_th_5, 4},
    {TRB2_FID_gb_fd_2v2_md_th_1, 300},
    {TRB2_FID_gb_fd_2v2_md_th_2, 1500},
    {TRB2_FID_gb_fd_2v2_md_th_3, 7},
    {TRB2_FID_gb_fd_2v2_md_th_4, 10},
    {TRB2_FID_gb_fd_2v2_md_th_5, 3},
    {TRB2_FID_gb_fd_sc_quit_2v2_th, 2},};

}  // namespace

// The stream height is passed in because the band depends on the whole surface, not on the clip
// window.
QVRESULT regsetDIFD_TRB2(_Vpp_Global_regs_TRB2* image, uint32_t streamHeight,
                         const MM_ALLOCATION_KRV* motionHistory) {
    if (image == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetDIFD_TRB2: no register image.\n");
        return QV_E_INVALIDARG;
    }
    for (const FieldValue& f : kFixed) Vpp_Global_write_reg_TRB2(image, f.id, 0, (int)f.value);
    // The register holds the address in units of 256 bytes; the low eight bits are dropped, so the
    // history buffer has to start on a 256-byte boundary to be addressed exactly.
    Trb2Set_gb_mtd_col_hist_base(image, motionHistory ? motionHistory->GpuAddress >> 8 : 0u);

    // Scene change: the rows of the clip window inside the middle band.
    const uint32_t dy = Trb2Get_gb_ds_24_y(image), dx = Trb2Get_gb_ds_24_x(image);
    // All geometry below is in lines and columns after the pre-downscale: 1080 lines with dy = 1
    // become 540.
    const int64_t h = streamHeight >> dy;
    // The band runs from one quarter to three quarters of the height, and the bottom is forced
    // odd. For h = 1080, top is 270 and bottom is 810 | 1 = 811.
    const int64_t top = h >> 2, bottom = ((3 * h) >> 2) | 1;
    Trb2Set_gb_scene_change_top(image, (uint32_t)top);
    Trb2Set_gb_scene_change_bottom(image, (uint32_t)bottom);
    const int64_t T = Trb2Get_gb_cl_top(image) >> dy, B = Trb2Get_gb_cl_bottom(image) >> dy;
    int64_t rows = std::min(B, bottom) - std::max(T, top) + 1;
    if (rows <= 0) rows = B - T + 1;
    const int64_t columns =
        (int64_t)(Trb2Get_gb_cl_right(image) >> dx) + 1 - (int64_t)(Trb2Get_gb_cl_left(image) >> dx);
    // About 27 percent of the counted pixels. Multiplying before dividing matters, since 138 / 512
    // alone is 0 in integers. For 1920 columns and 542 rows the result is 280485.
    const int64_t th = columns * rows * 138 / 512;
    // An inverted window can make the product negative, which would turn into a huge unsigned
    // threshold; it becomes 0.
    Trb2Set_gb_scene_change_th(image, th > 0 ? (uint32_t)th : 0u);
    return QV_OK;
}
