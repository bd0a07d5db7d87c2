// Whole register images of the test-vector harness for one stream, one per
// chip generation: the register sets run in the vector-driven blit's order
// over a vector and hand-made surface records, the named overrides apply,
// and fields of every stage are checked, values worked out from the rules.
// An override of an address field leaves the field as the stages wrote it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Korvel/Server/vpm/vpp/autotest/vpp_manual_setting.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_arb_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_ccm_hdr_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_cm_bld_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_csc_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_csc_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_difd_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_dns_di_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_limits_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_linebuf_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_linebuf_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_multipass_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_multipass_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_scale_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_scale_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_surface_trb2.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_stage_fixture.h"
#include "Korvel/Server/vpm/vpp/vpp_stages.h"

namespace {

void addEntry(VPP_REGPOOL_tag& pool, const char* name, int32_t value, uint32_t skip = 0) {
    VPP_REGPOOL_ENTRY& e = pool.Entry[pool.Count++];
    std::strncpy(e.RegName, name, sizeof e.RegName - 1);
    e.Value = value;
    e.Skip = skip;
}

// A deinterlaced 720 x 480 NV12 stream upscaled onto a 1280 x 720 ARGB
// destination pair, bicubic, with colour correction, HDR curves, hue
// adjustment and a blend that needs an alpha channel the source lacks.
TEST(VppTvAcceptance, Trb2WholeImage) {
    vpptest::TestSurface src{120, 720, 480, false, 0, 0x10000000u};
    vpptest::TestSurface other{120, 720, 480, false, 0, 0x40000000u};
    vpptest::TestSurface dst0{80, 1280, 720, false, 0, 0x20000000u};
    vpptest::TestSurface dst1{80, 1280, 720, false, 0, 0x30000000u};
    auto man = std::make_unique<VPM9_VPP_SUBSTREAM_MAN_KRV>();
    std::memset(man.get(), 0, sizeof *man);
    man->pStreamRes[0] = src.get();
    man->pStreamRes[16] = other.get();
    man->pDst[0] = dst0.get();
    man->pDst[1] = dst1.get();
    man->DstWidth = 1280;
    man->DstHeight = 720;
    VPP_SUBSTREAM_INFO& s = man->Stream[0];
    s.DstBottomRight = 1280 | (720u << 16);
    s.ScaleX = 720.0f / 1280.0f;
    s.ScaleY = 480.0f / 720.0f;
    _VPT_PPCOMMON common{};
    common.DiEnable = 1;
    common.VectorWord1 = 0xFFFFFFFFu;
    auto block = std::make_unique<VPP_VECTOR_BLOCK_TRB2>();
    std::memset(block.get(), 0, sizeof *block);
    VPP_ISPVECTOR_tag_TRB2& v = block->Vector;
    v.SclFilter = 1;
    v.InCurve = v.OutCurve = 1;
    v.HdrCurve = 1;
    v.HueAdjEn = 1;
    v.BlendEn = 1;
    v.BlendMode = 1;
    v.MtdEn = 1;
    VPP_REGPOOL_tag& pool = block->RegPool;
    addEntry(pool, "gb_hdr_maxmean", 300);
    addEntry(pool, "gb_scl_mode", 0, 1);  // skipped
    addEntry(pool, "gb_src_sf_base", 0x999);
    addEntry(pool, "gb_mob_fixalpha", 1);
    addEntry(pool, "gb_mob_fixalpha", 200);
    MM_ALLOCATION_KRV hdr{}, motion{};
    hdr.GpuAddress = 0x50000000u;
    motion.GpuAddress = 0x60000000u;

    auto image = std::make_unique<_Vpp_Global_regs_TRB2>();
    std::memset(image.get(), 0, sizeof *image);
    _Vpp_Global_regs_TRB2* im = image.get();
    testing::internal::CaptureStdout();
    if (block->VectorCtl1 == 0) Trb2Set_gb_ds4_lsb2force(im, 1);
    ASSERT_EQ(regArbDefault_TRB2(im, common.BltMode), QV_OK);
    ASSERT_EQ(regsetSurface_TRB2(im, &v, man.get(), &common, 0, 480, nullptr, nullptr), QV_OK);
    Trb2Set_gb_vpp_fd_index(im, common.LayerIndex & 3u);
    ASSERT_EQ(regsetSCL_TRB2(im, &v, (int)common.DiEnable), QV_OK);
    AdjustSrcClipWidth_TRB2(im);
    regsetSR_TRB2(im, (int)common.SrEnable);
    regsetCSCHSLC_TRB2(im, &v, 0, Trb2Get_gb_en_sr(im) != 0);
    regsetCCM_TRB2(im, &v, 0, 1, nullptr, nullptr);
    regsetHDR_TRB2(im, &v, (int)common.HdrInput, 720, 480, (int)common.DiEnable, &hdr);
    regsetCM_TRB2(im, &v);
    RegSetBld_TRB2(im, &v);
    regsetDIFD_TRB2(im, 480, &motion);
    int mp = 0;
    uint32_t mask = 0;
    const uint32_t supported =
        regsetLineBuf_TRB2(im, &v, 120, &mp, &mask, (int)common.DiEnable, (int)common.TwoFrameMode);
    ASSERT_GE(supported, 1u);
    regsetMultiPass_TRB2(im, supported, v.DstSliceWidth, mp, mask, common.DstLeft, 80,
                         (int)common.DiEnable, (int)common.SrEnable);
    Trb2Set_gb_signat_sel_io(im, 3);
    Trb2Set_gb_signat_sel_oo(im, 2);
    EXPECT_EQ(VPP_Limitations_TRB2(im, (int)common.DiEnable, block->VectorCtl3, mp), QV_OK);
    // Deinterlace control of a first frame with no history.
    Trb2Set_gb_mtd_en(im, v.MtdEn);
    Trb2Set_gb_di_en(im, 1);
    Trb2Set_gb_fd_en(im, common.FdEnable);
    Trb2Set_gb_two_frame_out_en(im, common.TwoFrameMode);
    Trb2Set_gb_reset_hqvpp(im, 1);
    Trb2Set_gb_reset_hdr(im, 1);
    Trb2Set_gb_hqvpp_mode(im, 1);
    EXPECT_EQ(DoManualSetting_TRB2(im, &pool), QV_OK);
    const std::string out = testing::internal::GetCapturedStdout();

    // Arbiter.
    EXPECT_EQ(Trb2Get_gb_ds4_lsb2force(im), 1u);
    EXPECT_EQ(Trb2Get_gb_lba_bank_mode(im), 1u);
    // Surfaces: the source base keeps the stages' value against the override.
    EXPECT_EQ(Trb2Get_gb_cl_right(im), 719u);
    EXPECT_EQ(Trb2Get_gb_cl_bottom(im), 479u);
    EXPECT_EQ(Trb2Get_gb_scl_dst_width(im), 1280u);
    EXPECT_EQ(Trb2Get_gb_scl_dst_height(im), 720u);
    EXPECT_EQ(Trb2Get_gb_src_width(im), 736u);
    EXPECT_EQ(Trb2Get_gb_src_fmt(im), 7u);
    EXPECT_EQ(Trb2Get_gb_scl_dst_fmt(im), 3u);
    EXPECT_EQ(Trb2Get_gb_src_sf_base(im), 0x100000u);
    EXPECT_EQ(Trb2Get_gb_oth_sf_base(im), 0x400000u);
    EXPECT_EQ(Trb2Get_gb_scl_dst_sf_base(im), 0x300000u);
    EXPECT_NE(out.find("gb_src_sf_base"), std::string::npos);
    // Scaler: bicubic up both ways; no vertical pre-downscale with
    // deinterlacing. Ratios ((720 << 15) * 8 / 1280) >> 3 and
    // ((480 << 15) * 8 / 720) >> 3; phase 32768 - ((32768 - 18432) >> 1).
    EXPECT_EQ(Trb2Get_gb_scl_mode(im), 1u);
    EXPECT_EQ(Trb2Get_gb_en_hscl(im), 2u);
    EXPECT_EQ(Trb2Get_gb_en_vscl(im), 2u);
    EXPECT_EQ(Trb2Get_gb_sd_width_ratio(im), 18432u);
    EXPECT_EQ(Trb2Get_gb_sd_height_ratio(im), 21845u);
    EXPECT_EQ(Trb2Get_gb_hs_error(im), 25600u);
    EXPECT_EQ(Trb2Get_gb_ds_24_x(im), 0u);
    EXPECT_EQ(Trb2Get_gb_redundant_edge_width(im), 16u);
    EXPECT_EQ(Trb2Get_gb_sr_ctdiffth(im), 16u);
    // Colour: BT.709 YCbCr to RGB in the back converter; the 2.2 curves.
    EXPECT_EQ(Trb2Get_gb_cscb_en(im), 1u);
    EXPECT_EQ(Trb2Get_gb_cscb_m_02(im), 1836u);
    EXPECT_EQ(Trb2Get_gb_cscf_en(im), 0u);
    EXPECT_EQ(Trb2Get_gb_ccm_en(im), 1u);
    EXPECT_EQ(Trb2Get_gb_g_tbl_0(im, 1), 3u);
    EXPECT_EQ(Trb2Get_gb_convert_m_00(im), 1024u);
    // HDR: 921600 pixels, floor(log2) 19; the pool set the mean limit.
    EXPECT_EQ(Trb2Get_gb_hdr_curve_en(im), 1u);
    EXPECT_EQ(Trb2Get_gb_hdr_pixcntforstat(im), 921599u);
    EXPECT_EQ(Trb2Get_gb_hdr_shft(im), 12u);
    EXPECT_EQ(Trb2Get_gb_hdr_meanchangeth(im), 6750u);  // (480 * 720 * 40) >> 8 >> 2 >> 1
    EXPECT_EQ(Trb2Get_gb_hdr_int_base(im), 0x500000u);
    EXPECT_EQ(Trb2Get_gb_hdr_maxmean(im), 300u);
    // Colour management and blending: the blend mode is reset in the vector.
    EXPECT_EQ(Trb2Get_gb_hadj_en(im), 1u);
    EXPECT_EQ(Trb2Get_gb_hrange_gl(im), 512u);
    EXPECT_EQ(Trb2Get_gb_mob_blending_en(im), 1u);
    EXPECT_EQ(Trb2Get_gb_mob_blending_mode(im), 0u);
    EXPECT_EQ(v.BlendMode, 0u);
    EXPECT_NE(out.find("Warning: Reset alpha mode for lack of alpha channel\n"), std::string::npos);
    EXPECT_EQ(Trb2Get_gb_mob_fixalpha(im), 200u);  // the later pool entry wins
    // Deinterlacing: band 120..361; 242 rows of 720 columns * 138 / 512.
    EXPECT_EQ(Trb2Get_gb_di_intra_th(im), 26u);
    EXPECT_EQ(Trb2Get_gb_scene_change_top(im), 120u);
    EXPECT_EQ(Trb2Get_gb_scene_change_bottom(im), 361u);
    EXPECT_EQ(Trb2Get_gb_scene_change_th(im), 46963u);
    EXPECT_EQ(Trb2Get_gb_mtd_col_hist_base(im), 0x600000u);
    // Line buffer: deinterlacing caps it at 324 columns, 10 units of 32; the
    // 720 columns need slices of whole 64-pixel ARGB units.
    EXPECT_EQ(mp, 1);
    EXPECT_EQ(mask, 15u);
    EXPECT_EQ(Trb2Get_gb_lbuf_size(im), 320u);
    EXPECT_EQ(supported, 320u - 30u);
    EXPECT_GT(Trb2Get_gb_slice_pixel_num(im), 0u);
    EXPECT_EQ(Trb2Get_gb_slice_pixel_num(im) % 64u, 0u);
    // Limits, signatures and deinterlace control.
    EXPECT_EQ(Trb2Get_gb_2v2_th_ratio(im), 10u);
    EXPECT_EQ(Trb2Get_gb_signat_sel_io(im), 3u);
    EXPECT_EQ(Trb2Get_gb_signat_sel_oo(im), 2u);
    EXPECT_EQ(Trb2Get_gb_di_en(im), 1u);
    EXPECT_EQ(Trb2Get_gb_mtd_en(im), 1u);
}

// A deinterlaced, denoised and sharpened 720 x 480 NV12 stream upscaled onto
// 1280 x 720 ARGB, with the surface fields the blit writes set by hand.
TEST(VppTvAcceptance, Trb1WholeImage) {
    auto block = std::make_unique<VPP_VECTOR_BLOCK_TRB1>();
    std::memset(block.get(), 0, sizeof *block);
    VPP_ISPVECTOR_tag_TRB1& v = block->Vector;
    v.SclFilter = 1;
    VPP_REGPOOL_tag& pool = block->RegPool;
    addEntry(pool, "gb_md_th", 500);
    addEntry(pool, "gb_src_sf_base", 0x999);
    addEntry(pool, "gb_sharp_th_max", 3, 1);  // skipped
    addEntry(pool, "no_such_field", 1);       // ignored
    addEntry(pool, "gb_scl_mode", 0);
    MM_ALLOCATION_KRV motion{};
    motion.GpuAddress = 0x70000000u;

    _Vpp_Global_regs_TRB1 image{};
    _Vpp_Global_regs_TRB1* im = &image;
    const uint32_t code = VPP_Src_Format_Convert_TRB1(120);
    Trb1Set_gb_mob_fixalpha(im, 255);
    Trb1Set_gb_lba_bank_mode(im, 1);
    ASSERT_EQ(regArbDefault_TRB1(im, 1, 1, code), QV_OK);
    Trb1Set_gb_cl_right(im, 719);
    Trb1Set_gb_cl_bottom(im, 479);
    Trb1Set_gb_src_sf_base(im, 0x10000000u >> 8);
    Trb1Set_gb_src_width(im, 736);
    Trb1Set_gb_src_height(im, 480);
    Trb1Set_gb_src_pitch(im, 720 >> 5);
    Trb1Set_gb_src_fmt(im, code);
    Trb1Set_gb_scl_dst_sf_base(im, 0x30000000u >> 1);
    Trb1Set_gb_scl_dst_width(im, 1280);
    Trb1Set_gb_scl_dst_height(im, 720);
    Trb1Set_gb_scl_dst_fmt(im, VPP_SclDst_Format_Convert_TRB1(80, 0));
    testing::internal::CaptureStdout();
    ASSERT_EQ(regsetSCL_TRB1(im, &v, 0, 1, 1, 1), QV_OK);
    regsetCSCHSLC_TRB1(im, &v, 0);
    regsetSharp_TRB1(im, &v, 1);
    regsetDenoise_TRB1(im, 1);
    regsetDIFD_TRB1(im, 480, 720, 0, &motion);
    int mp = 0;
    uint32_t mask = 0;
    const uint32_t supported = regsetLineBuf_TRB1(im, &v, 0, 1, &mp, &mask, 1, 0, 1, 1, 0, 0.0f);
    ASSERT_GE(supported, 1u);
    const QVRESULT cut = regsetMultiPass_TRB1(im, supported, 0, mp, mask, 0, 80);
    EXPECT_EQ(cut, QV_OK);
    SetVPPLDRD_Patch_TRB1(im, (uint32_t)cut, mp, 1);
    Trb1Set_gb_signat_sel_io(im, 3);
    Trb1Set_gb_signat_sel_oo(im, 2);
    EXPECT_EQ(DoManualSetting_TRB1(im, &pool), QV_OK);
    const std::string out = testing::internal::GetCapturedStdout();

    // Arbiter: deinterlacing of a code 6 source.
    EXPECT_EQ(Trb1Get_gb_lbadir(im), 1023u);
    EXPECT_EQ(Trb1Get_gb_lbasclr(im), 988u);
    // Scaler: bicubic up both ways (the pool turned the filter field off);
    // edge 11 + 1 + 1 + 1 for deinterlacing, denoise, sharpening, code 6.
    EXPECT_EQ(Trb1Get_gb_scl_mode(im), 0u);
    EXPECT_EQ(Trb1Get_gb_en_hscl(im), 2u);
    EXPECT_EQ(Trb1Get_gb_en_vscl(im), 2u);
    EXPECT_EQ(Trb1Get_gb_sd_width_ratio(im), 18432u);
    EXPECT_EQ(Trb1Get_gb_sd_height_ratio(im), 21845u);
    EXPECT_EQ(Trb1Get_gb_hs_error(im), 25600u);
    EXPECT_EQ(Trb1Get_gb_redundant_edge_width(im), 14u);
    // Colour: BT.709 YCbCr to RGB, offsets in 8-bit units.
    EXPECT_EQ(Trb1Get_gb_en_csc(im), 1u);
    EXPECT_EQ(Trb1Get_gb_csc_off_0(im), 1048576u - 63520u);
    // Sharpening defaults (the skipped entry changed nothing), denoise,
    // deinterlacing (the pool set gb_md_th).
    EXPECT_EQ(Trb1Get_gb_sharpness_th(im), 1u);
    EXPECT_EQ(Trb1Get_gb_sharp_th_max(im), 7u);
    EXPECT_EQ(Trb1Get_gb_dns_thr_sta(im), 2700u);  // 480 * 720 >> 7
    EXPECT_EQ(Trb1Get_gb_dns_shift0(im), 32u);
    EXPECT_EQ(Trb1Get_gb_md_th(im), 500u);
    EXPECT_EQ(Trb1Get_gb_scene_change_th(im), 242u * 2 * 720 / 5);
    EXPECT_EQ(Trb1Get_gb_mtd_col_hist_base(im), 0x700000u);
    // Line buffer: base 20, reference 30, field 50 (+14), denoise 64 (+10),
    // sharpening 74 (pitch 2), repeat 80, scaler 82 (+12): 94 per unit, 12
    // units of 32 = 384 columns for 720: slices. The reference product 360
    // is even: the regions move up one.
    EXPECT_EQ(mp, 1);
    EXPECT_EQ(Trb1Get_gb_lbuf_size(im), 384u);
    EXPECT_EQ(supported, 384u - 30u);
    EXPECT_EQ(Trb1Get_gb_vpp_in_size(im), 240u);
    EXPECT_EQ(Trb1Get_gb_vpp_diref_in_offset(im), 361u);
    EXPECT_EQ(Trb1Get_gb_vpp_di_offset(im), 601u);
    EXPECT_EQ(Trb1Get_gb_vpp_dns_offset(im), 769u);
    EXPECT_EQ(Trb1Get_gb_vpp_sharp_offset(im), 889u);
    EXPECT_EQ(Trb1Get_gb_lb_repeat_offset(im), 961u);
    EXPECT_EQ(Trb1Get_gb_lb_scl_offset(im), 985u);
    // Slices: room 354 - 28 - 4 = 322 holds 8 units of 64 (36 columns each):
    // source 4 + 14 + 289.
    EXPECT_EQ(Trb1Get_gb_slice_pixel_num(im), 512u);
    EXPECT_EQ(Trb1Get_gb_slice_width(im), 307u);
    EXPECT_EQ(Trb1Get_gb_slice_width_1st(im), 307u);
    EXPECT_EQ(Trb1Get_gb_slice_pixel_num_1st(im), 512u);
    EXPECT_EQ(Trb1Get_gb_first_slice(im), 2u);
    // Overrides: the address field keeps its base, with one line naming it.
    EXPECT_EQ(Trb1Get_gb_src_sf_base(im), 0x100000u);
    EXPECT_NE(out.find("gb_src_sf_base"), std::string::npos);
    EXPECT_EQ(Trb1Get_gb_signat_sel_io(im), 3u);
}

}  // namespace
