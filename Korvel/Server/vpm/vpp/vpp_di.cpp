// Deinterlacing, film (cadence) detection and the TRB1 denoiser: the
// per-frame switches, the motion-history address, the scene-change window
// and the fixed tuning values of each generation.
#include "vpp_stage_util.h"
#include "vpp_stages.h"

using namespace vppstg;

namespace {

// Result of SceneWindow: the first and last row of the comparison window, both in downscaled rows
// and both inclusive, and the clip area from which each generation derives its threshold.
struct SceneChange {
    uint32_t top, bottom;
    // Kept in 64 bits so that the callers can multiply by their ratio before dividing without
    // wrapping.
    uint64_t rowsTimesCols;
};

// The detector compares frames over the middle half of the (pre-downscaled)
// picture; the threshold scales with the clip area inside that window.
SceneChange SceneWindow(uint32_t srcHeight, uint32_t clL, uint32_t clR, uint32_t clT,
                        uint32_t clB, uint32_t dsx, uint32_t dsy) {
    // All edges are inclusive and arrive in source pixels; each is shifted to downscaled units on
    // its own. For a 1080-row source without downscaling the window is rows 270 to 811, and a full
    // 1920x1080 clip covers 542 rows of it, so the area is 542 * 1920 = 1040640.
    SceneChange sc;
    const uint32_t h = srcHeight >> dsy;
    sc.top = h / 4u;
    // Setting bit 0 makes the last row odd: 810 becomes 811 for 1080 rows, while 405 stays 405 for
    // 540 rows.
    sc.bottom = (3u * h / 4u) | 1u;
    const uint32_t r0 = clT >> dsy, r1 = clB >> dsy;
    uint32_t rows;
    // A clip wholly above or below the window counts with its full height. The overlap formula
    // would wrap there: rows 0 to 99 against a window starting at 270 would give 100 - 270 in
    // unsigned arithmetic, whereas this branch gives 100. A clip that only touches the window edge
    // still takes the other branch and counts one row.
    if (r1 < sc.top || r0 > sc.bottom)
        rows = r1 + 1u - r0;
    else
        rows = (sc.bottom < r1 ? sc.bottom : r1) + 1u - (r0 > sc.top ? r0 : sc.top);
    // Columns are not limited to a middle part; the whole clip width counts, with 1 added because
    // the right edge is inclusive.
    const uint32_t cols = (clR >> dsx) + 1u - (clL >> dsx);
    sc.rowsTimesCols = (uint64_t)rows * cols;
    return sc;
}

}  // namespace

// Programs the TRB2 deinterlacer in register fields only. The clip and downscale fields are read
// back from the same register block, so they must already hold this blit's values when the
// function runs; otherwise the scene-change window and threshold describe another picture.
QVRESULT SetVPPFDDI_TRB2(_Vpp_Global_regs_TRB2* r, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("SetVPPFDDI_TRB2", r, info)) return QV_E_INVALIDARG;
    // Film detection alone does not get past this point: with deinterlacing off no field is
    // written, and those set earlier keep their values.
    if (!info->bDIEnable) return QV_OK;
    const VPP_INTERNAL* in = info->pInternal;

    // 1. Switches.
    const uint32_t di = info->bDIEnable & 1u;
    // Three fields follow the one deinterlace switch, so they have to change together.
    Trb2Set_gb_di_en(r, di);
    Trb2Set_gb_mtd_en(r, di);
    Trb2Set_gb_hqvpp_mode(r, di);
    Trb2Set_gb_fd_en(r, info->bFDEnable & 1u);
    Trb2Set_gb_top_field_first(r, info->FieldFirstFlag & 1u);
    Trb2Set_gb_di_force_lcid(r, in->bDIReset & 1u);
    // The first frame raises both resets; on later frames the same two writes put them back to 0.
    Trb2Set_gb_reset_hqvpp(r, in->bFirstFrame & 1u);
    Trb2Set_gb_reset_hdr(r, in->bFirstFrame & 1u);
    // Only the low two bits of the index reach the field, so it cycles through 0 to 3: an index of
    // 5 is written as 1.
    Trb2Set_gb_vpp_fd_index(r, in->fdIndex & 3u);
    Trb2Set_gb_single_sel_oth(r, 0);
    // Written only for two-frame output with a destination present; in other cases the field keeps
    // what it held.
    if (info->pDstResource && info->b2FrameMode) Trb2Set_gb_two_frame_out_en(r, 1);

    // 2. Motion history (patched at kick-off); without one the field stays as it was.
    if (in->pDIMTDAlloc) Trb2Set_gb_mtd_col_hist_base(r, in->pDIMTDAlloc->GpuAddress >> 8);

    // 3. Scene change.
    const SceneChange sc = SceneWindow(Height(info->pSrcResource), Trb2Get_gb_cl_left(r),
                                       Trb2Get_gb_cl_right(r), Trb2Get_gb_cl_top(r),
                                       Trb2Get_gb_cl_bottom(r), Trb2Get_gb_ds_24_x(r),
                                       Trb2Get_gb_ds_24_y(r));
    Trb2Set_gb_scene_change_top(r, sc.top);
    Trb2Set_gb_scene_change_bottom(r, sc.bottom);
    // About 27 percent of the clip area inside the window. The full 1920x1080 clip gives 1040640 *
    // 138 / 512 = 280485. The product is formed in 64 bits and narrowed only after the division.
    Trb2Set_gb_scene_change_th(r, (uint32_t)(sc.rowsTimesCols * 138u / 512u));

    // Tuning values.
    Trb2Set_gb_md_th(r, 6000);
    // From here on the values are constants that depend on neither picture size nor format. They
    // are not shared with TRB1: several differ by a factor of four, such as gb_di_sr_grad_th with
    // 760 here and 190 there, or gb_lcid_diff_th with 32 and 8, so a value cannot be copied across
    // generations unchanged.
    Trb2Set_gb_md_low_th(r, 3200);
    Trb2Set_gb_fd_md_th(r, 80);
    Trb2Set_gb_fd_md_th2(r, 60);
    Trb2Set_gb_fd_counter_th(r, 3);
    Trb2Set_gb_fd_detect_counter_initial(r, 10);
    Trb2Set_gb_fd_strong_counter_initial(r, 4);
    Trb2Set_gb_fd_force_di(r, 0);
    Trb2Set_gb_fd_wait_frame(r, 0);
    Trb2Set_gb_scenechange_md_mode(r, 0);
    Trb2Set_gb_lcid_diff_th(r, 32);
    Trb2Set_gb_disable_lcid_blend(r, 0);
    Trb2Set_gb_di_blend_coef(r, 2);
    Trb2Set_gb_di_iad_md_ave_th(r, 640);
    Trb2Set_gb_di_mtd_edgevalthr(r, 11);
    Trb2Set_gb_di_mtd_maxminthr(r, 2);
    Trb2Set_gb_di_mtd_md_th(r, 40);
    Trb2Set_gb_di_mtd_staticpara(r, 15);
    Trb2Set_gb_di_sr_grad_th(r, 760);
    Trb2Set_gb_di_sr_line_diff_th(r, 400);
    Trb2Set_gb_di_sr_rev_diff_th(r, 240);
    Trb2Set_gb_2v2_count_mode(r, 1);
    Trb2Set_gb_2v2_frame_cnt_th(r, 100);
    Trb2Set_gb_2v2_th_ratio(r, 10);
    Trb2Set_gb_2v2_th_delta(r, 80);
    Trb2Set_gb_2v2_failed_counter_th(r, 8);
    Trb2Set_gb_2v2_failed_counter_th2(r, 16);
    Trb2Set_gb_2v2_md_failed_counter_th(r, 2);
    Trb2Set_gb_2v2_md_succeed_counter_th(r, 16);
    Trb2Set_gb_2v2_sad_counter_th(r, 8);
    Trb2Set_gb_2v2_sad_failed_range(r, 2);
    Trb2Set_gb_2v2_sad_succeed_counter_th(r, 16);

    // The fields from here to gb_direction_judge_th are written for TRB2 only; SetVPPFDDI_TRB1 has
    // no counterpart for them.
    Trb2Set_gb_di_enable_staticflag(r, 1);
    Trb2Set_gb_di_feather_edge_cnt_k(r, 64);
    Trb2Set_gb_di_feather_edge_cnt_x1(r, 30);
    Trb2Set_gb_di_feather_edge_cnt_x2(r, 20);
    Trb2Set_gb_di_feather_edge_cnt_y1(r, 7);
    Trb2Set_gb_di_force_eela_th(r, 8000);
    Trb2Set_gb_di_iad_ave_adj_coef(r, 8);
    Trb2Set_gb_di_iad_ave_adj_th0(r, 240);
    Trb2Set_gb_di_iad_ave_adj_th1(r, 20);
    Trb2Set_gb_di_iad_ave_adj_val(r, 7680);
    Trb2Set_gb_di_iad_line_md_k(r, 34);
    Trb2Set_gb_di_iad_line_md_x1(r, 38400);
    Trb2Set_gb_di_iad_line_md_x2(r, 9600);
    Trb2Set_gb_di_iad_line_md_y1(r, 1280);
    Trb2Set_gb_di_iad_md_k(r, 512);
    Trb2Set_gb_di_iad_md_x1(r, 38400);
    Trb2Set_gb_di_iad_md_x2(r, 3200);
    Trb2Set_gb_di_iad_md_y1(r, 19200);
    Trb2Set_gb_di_intra_diff_th(r, 6400);
    Trb2Set_gb_di_intra_th(r, 26);
    Trb2Set_gb_di_isfeather_th(r, 0);
    Trb2Set_gb_di_md_adj_coef0(r, 64);
    Trb2Set_gb_di_md_adj_coef1(r, 24);
    Trb2Set_gb_di_md_area_coef0(r, 4);
    Trb2Set_gb_di_md_area_coef1(r, 8);
    Trb2Set_gb_di_md_area_th0(r, 1600);
    Trb2Set_gb_di_md_area_th1(r, 3200);
    Trb2Set_gb_di_mtd_featherdetect_en(r, 1);
    Trb2Set_gb_di_mtd_featherpara(r, 5);
    Trb2Set_gb_di_scroll_th(r, 64000);
    Trb2Set_gb_edge_flag_th(r, 160);
    Trb2Set_gb_fd_2v2_md_th_1(r, 300);
    Trb2Set_gb_fd_2v2_md_th_2(r, 1500);
    Trb2Set_gb_fd_2v2_md_th_3(r, 7);
    Trb2Set_gb_fd_2v2_md_th_4(r, 10);
    Trb2Set_gb_fd_2v2_md_th_5(r, 3);
    Trb2Set_gb_fd_2v2_sad_clr_th_1(r, 100);
    Trb2Set_gb_fd_2v2_sad_clr_th_2(r, 3);
    Trb2Set_gb_fd_2v2_sad_clr_th_3(r, 7);
    Trb2Set_gb_fd_bad_copy_th_1(r, 10);
    Trb2Set_gb_fd_bad_copy_th_2(r, 100);
    Trb2Set_gb_fd_bad_copy_th_3(r, 2);
    Trb2Set_gb_fd_bad_copy_th_4(r, 4);
    Trb2Set_gb_fd_bad_merge_th_1(r, 400);
    Trb2Set_gb_fd_bad_merge_th_2(r, 2);
    Trb2Set_gb_fd_quit_2v2_th_1(r, 300);
    Trb2Set_gb_fd_quit_2v2_th_2(r, 4);
    Trb2Set_gb_fd_quit_2v2_th_3(r, 10);
    Trb2Set_gb_fd_quit_2v2_th_4(r, 200);
    Trb2Set_gb_fd_quit_2v2_th_5(r, 4);
    Trb2Set_gb_fd_sc_quit_2v2_th(r, 2);
    Trb2Set_gb_mv_diff_th(r, 1);
    Trb2Set_gb_point_degree_var_k(r, 46);
    Trb2Set_gb_point_degree_var_x1(r, 450);
    Trb2Set_gb_point_degree_var_x2(r, 1800);
    Trb2Set_gb_point_degree_var_y1(r, 20);
    Trb2Set_gb_sobel_force_value(r, 200);
    Trb2Set_gb_sobel_th(r, 80);
    Trb2Set_gb_use_allmv(r, 1);
    Trb2Set_gb_use_mv_judge(r, 1);
    Trb2Set_gb_direction_judge_th(r, 80);
    return QV_OK;
}

// Programs the TRB1 scene-change window, tuning values and motion-history address. Unlike the TRB2
// function it writes no enable, field-order or reset switches, so these have to come from
// elsewhere in the set-up.
QVRESULT SetVPPFDDI_TRB1(_Vpp_Global_regs_TRB1* r, _VPP_BLT_INFO_TRB1* info) {
    if (!ArgsOk("SetVPPFDDI_TRB1", r, info)) return QV_E_INVALIDARG;
    // Either feature is enough here, because film detection uses these values even when
    // deinterlacing is off. With both off the registers are left alone.
    if (!info->bFDEnable && !info->bDIEnable) return QV_OK;
    const VPP_INTERNAL* in = info->pInternal;

    // As on TRB2, the clip and downscale fields must have been programmed before this read.
    const SceneChange sc = SceneWindow(Height(info->pSrcResource), Trb1Get_gb_cl_left(r),
                                       Trb1Get_gb_cl_right(r), Trb1Get_gb_cl_top(r),
                                       Trb1Get_gb_cl_bottom(r), Trb1Get_gb_ds_24_x(r),
                                       Trb1Get_gb_ds_24_y(r));
    Trb1Set_gb_scene_change_top(r, sc.top);
    Trb1Set_gb_scene_change_bottom(r, sc.bottom);
    // TRB1 takes two fifths of the area instead: 1040640 * 2 / 5 = 416256 for the full 1920x1080
    // clip.
    Trb1Set_gb_scene_change_th(r, (uint32_t)(sc.rowsTimesCols * 2u / 5u));

    Trb1Set_gb_md_th(r, 375);
    Trb1Set_gb_md_low_th(r, 1000);
    Trb1Set_gb_fd_md_th(r, 20);
    Trb1Set_gb_fd_counter_th(r, 2);
    Trb1Set_gb_fd_detect_counter_initial(r, 10);
    Trb1Set_gb_fd_strong_counter_initial(r, 4);
    Trb1Set_gb_fd_force_di(r, 0);
    Trb1Set_gb_scenechange_md_mode(r, 0);
    Trb1Set_gb_lcid_diff_th(r, 8);
    Trb1Set_gb_disable_lcid_blend(r, 0);
    Trb1Set_gb_di_blend_coef(r, 2);
    Trb1Set_gb_di_iad_md_ave_th(r, 40);
    Trb1Set_gb_di_mtd_edgevalthr(r, 2);
    Trb1Set_gb_di_mtd_maxminthr(r, 2);
    Trb1Set_gb_di_mtd_md_th(r, 10);
    Trb1Set_gb_di_mtd_staticpara(r, 5);
    Trb1Set_gb_di_sr_grad_th(r, 190);
    Trb1Set_gb_di_sr_line_diff_th(r, 100);
    Trb1Set_gb_di_sr_rev_diff_th(r, 60);
    Trb1Set_gb_2v2_count_mode(r, 1);
    Trb1Set_gb_2v2_frame_cnt_th(r, 100);
    Trb1Set_gb_2v2_th_ratio(r, 10);
    Trb1Set_gb_2v2_th_delta(r, 20);
    Trb1Set_gb_2v2_failed_counter_th(r, 8);
    Trb1Set_gb_2v2_failed_counter_th2(r, 16);
    Trb1Set_gb_2v2_md_failed_counter_th(r, 2);
    Trb1Set_gb_2v2_md_succeed_counter_th(r, 16);
    Trb1Set_gb_2v2_sad_counter_th(r, 8);
    Trb1Set_gb_2v2_sad_failed_range(r, 2);
    Trb1Set_gb_2v2_sad_succeed_counter_th(r, 16);
    Trb1Set_gb_2v2_md_counter_th(r, 7);
    Trb1Set_gb_2v2_md_counter_small_th(r, 200);
    Trb1Set_gb_di_iad_line_diff_th(r, 300);
    Trb1Set_gb_di_iad_line_smooth_th(r, 50);
    Trb1Set_gb_mela_xx_coef(r, 3);
    Trb1Set_gb_mela_yy_coef(r, 5);
    Trb1Set_gb_for_eco(r, 1);
    // Same 256-byte units as on TRB2; without an allocation the field is not touched.
    if (in->pDIMTDAlloc) Trb1Set_gb_mtd_col_hist_base(r, in->pDIMTDAlloc->GpuAddress >> 8);
    return QV_OK;
}

// Derives the one size-dependent denoise value from the programmed clip and downscale fields,
// which must be set first, then writes fixed values if denoising is requested.
QVRESULT SetVPPDeNoise_TRB1(_Vpp_Global_regs_TRB1* r, _VPP_BLT_INFO_TRB1* info) {
    if (!ArgsOk("SetVPPDeNoise_TRB1", r, info)) return QV_E_INVALIDARG;
    // The inclusive size is shifted as a whole here, whereas SceneWindow shifts each edge. The two
    // can differ by one: rows 1 to 4 at a shift of 1 give 4 >> 1 = 2 here but 2 - 0 + 1 = 3 there.
    const uint32_t rows = (Trb1Get_gb_cl_bottom(r) - Trb1Get_gb_cl_top(r) + 1u) >>
                          Trb1Get_gb_ds_24_y(r);
    const uint32_t cols = (Trb1Get_gb_cl_right(r) - Trb1Get_gb_cl_left(r) + 1u) >>
                          Trb1Get_gb_ds_24_x(r);
    // One 128th of the downscaled clip area, written even when denoising is off. A 1920x1080 clip
    // gives 16200, and 4050 once both directions are halved.
    Trb1Set_gb_dns_thr_sta(r, (uint32_t)((uint64_t)rows * cols / 128u));
    if (info->bDenoise) {
        // This enable is written as 0 even with denoising on; the shifts and the two thresholds
        // below are set regardless of it.
        Trb1Set_gb_dns_med_en(r, 0);
        Trb1Set_gb_dns_med_th(r, 31);
        Trb1Set_gb_dns_shift0(r, 32);
        Trb1Set_gb_dns_shift1(r, 40);
        Trb1Set_gb_dns_shift2(r, 44);
        Trb1Set_gb_dns_shift3(r, 48);
        Trb1Set_gb_dns_shift4(r, 56);
        Trb1Set_gb_dns_sta_th_0(r, 8);
        Trb1Set_gb_dns_sta_th_1(r, 16);
    }
    return QV_OK;
}

// Writes nothing and reports success for any arguments, null included, so a caller can run the
// same sequence of stages on both generations.
QVRESULT SetVPPDeNoise_TRB2(_Vpp_Global_regs_TRB2* /*regs*/, _VPP_BLT_INFO_TRB2* /*info*/) {
    return QV_OK;
}
