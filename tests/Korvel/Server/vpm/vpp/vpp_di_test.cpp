// Deinterlacing and film detection of both generations (switches, history
// address, scene-change window and threshold, tuning values) and the TRB1
// denoiser.
#include <cstring>

#include "vpp_stage_fixture.h"

using namespace vpptest;

namespace {

// Bounds are inclusive, so {0, 0, 1919, 1079} stands for 1920x1080. The last two values go into
// the down-scale fields; in the expected numbers below a 1 there halves that direction, so that
// the same clip counts as 960x540.
struct Clip {
    uint32_t l, t, r, b, dsx, dsy;
};

// Declared without a body: a blit type that lacks a specialisation fails to build instead of
// running with its clip registers unset. Both specialisations write the same six fields through
// their generation's own setters.
template <typename B>
void SetClip(B& b, const Clip& c);
template <>
void SetClip(Trb2Blit& b, const Clip& c) {
    Trb2Set_gb_cl_left(&b.regs, c.l);
    Trb2Set_gb_cl_top(&b.regs, c.t);
    Trb2Set_gb_cl_right(&b.regs, c.r);
    Trb2Set_gb_cl_bottom(&b.regs, c.b);
    Trb2Set_gb_ds_24_x(&b.regs, c.dsx);
    Trb2Set_gb_ds_24_y(&b.regs, c.dsy);
}
template <>
void SetClip(Trb1Blit& b, const Clip& c) {
    Trb1Set_gb_cl_left(&b.regs, c.l);
    Trb1Set_gb_cl_top(&b.regs, c.t);
    Trb1Set_gb_cl_right(&b.regs, c.r);
    Trb1Set_gb_cl_bottom(&b.regs, c.b);
    Trb1Set_gb_ds_24_x(&b.regs, c.dsx);
    Trb1Set_gb_ds_24_y(&b.regs, c.dsy);
}

// For the unscaled clips the window stays at 270 (1080 / 4) and 811 (1080 * 3 / 4 + 1), even where
// the clip covers a part of the picture. The threshold is a share of the clip's pixels inside that
// window, rounded down: 0.4 on TRB1 and 69/256 on TRB2.
TEST(VppDeinterlace, SceneChangeWindowAndThreshold) {
    struct Row {
        Clip clip;
        uint32_t top, bottom, th2, th1;
    };
    // First row: 270 to 811 are 542 rows, times 1920 makes 1040640 pixels, hence 416256 and
    // 280485. Second: 201 rows of 720 are 144720 pixels, hence 57888 and 39006. Third: 180 rows of
    // 720 are 129600 pixels. Last: the window bounds are halved too, and 271 rows of 960 are
    // 260160 pixels, hence 104064 and 70121.
    const Row rows[] = {
        {{0, 0, 1919, 1079, 0, 0}, 270, 811, 280485, 416256},
        {{0, 300, 719, 500, 0, 0}, 270, 811, 39006, 57888},
        {{0, 900, 719, 1079, 0, 0}, 270, 811, 34931, 51840},  // below the window: all rows
        {{0, 0, 1919, 1079, 1, 1}, 135, 405, 70121, 104064},
    };
    for (const Row& r : rows) {
        TestSurface src(120, 1920, 1080);
        Trb2Blit b2;
        b2.info.pSrcResource = src.get();
        b2.info.bDIEnable = 1;
        // The clip reaches the stage through the register image, not through info, so it has to be
        // written before the call.
        SetClip(b2, r.clip);
        ASSERT_EQ(SetVPPFDDI_TRB2(&b2.regs, &b2.info), QV_OK);
        EXPECT_EQ(Trb2Get_gb_scene_change_top(&b2.regs), r.top);
        EXPECT_EQ(Trb2Get_gb_scene_change_bottom(&b2.regs), r.bottom);
        EXPECT_EQ(Trb2Get_gb_scene_change_th(&b2.regs), r.th2);

        Trb1Blit b1;
        b1.info.pSrcResource = src.get();
        b1.info.bDIEnable = 1;
        SetClip(b1, r.clip);
        ASSERT_EQ(SetVPPFDDI_TRB1(&b1.regs, &b1.info), QV_OK);
        EXPECT_EQ(Trb1Get_gb_scene_change_top(&b1.regs), r.top);
        EXPECT_EQ(Trb1Get_gb_scene_change_bottom(&b1.regs), r.bottom);
        EXPECT_EQ(Trb1Get_gb_scene_change_th(&b1.regs), r.th1);
    }
}

TEST(VppDeinterlace, Trb2SwitchesAndHistory) {
    TestSurface src(120, 1920, 1080), dst2(120, 1920, 1080);
    MM_ALLOCATION_KRV hist{};
    // The base register takes the address without its low 8 bits: 0x12345678 reads back below as
    // 0x123456.
    hist.GpuAddress = 0x12345678u;
    Trb2Blit b;
    b.info.pSrcResource = src.get();
    b.info.bDIEnable = 1;
    b.info.bFDEnable = 1;
    // Inputs wider than their fields: the flag 3 has to come out as 1 in gb_top_field_first, and
    // the index 7 as 3 in gb_vpp_fd_index.
    b.info.FieldFirstFlag = 3;
    b.info.b2FrameMode = 1;  // without a second destination: no two-frame output
    b.in.bDIReset = 1;
    b.in.bFirstFrame = 1;
    b.in.fdIndex = 7;
    b.in.pDIMTDAlloc = &hist;
    SetClip(b, {0, 0, 1919, 1079, 0, 0});
    ASSERT_EQ(SetVPPFDDI_TRB2(&b.regs, &b.info), QV_OK);
    EXPECT_EQ(Trb2Get_gb_di_en(&b.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_mtd_en(&b.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_hqvpp_mode(&b.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_fd_en(&b.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_top_field_first(&b.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_di_force_lcid(&b.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_reset_hqvpp(&b.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_reset_hdr(&b.regs), 1u);
    EXPECT_EQ(Trb2Get_gb_vpp_fd_index(&b.regs), 3u);
    EXPECT_EQ(Trb2Get_gb_two_frame_out_en(&b.regs), 0u);
    EXPECT_EQ(Trb2Get_gb_mtd_col_hist_base(&b.regs), 0x123456u);
    EXPECT_EQ(Trb2Get_gb_md_th(&b.regs), 6000u);
    EXPECT_EQ(Trb2Get_gb_fd_md_th2(&b.regs), 60u);
    EXPECT_EQ(Trb2Get_gb_di_scroll_th(&b.regs), 64000u);
    EXPECT_EQ(Trb2Get_gb_di_iad_line_md_x1(&b.regs), 38400u);
    EXPECT_EQ(Trb2Get_gb_direction_judge_th(&b.regs), 80u);
    EXPECT_EQ(Trb2Get_gb_lcid_diff_th(&b.regs), 32u);

    // The second run works on the same register image with one input changed, so the switch going
    // from 0 to 1 comes from the second destination alone.
    b.info.pDstResource = dst2.get();
    ASSERT_EQ(SetVPPFDDI_TRB2(&b.regs, &b.info), QV_OK);
    EXPECT_EQ(Trb2Get_gb_two_frame_out_en(&b.regs), 1u);

    // Film detection alone does not program the TRB2 deinterlacer.
    Trb2Blit fd;
    fd.info.pSrcResource = src.get();
    fd.info.bFDEnable = 1;
    ASSERT_EQ(SetVPPFDDI_TRB2(&fd.regs, &fd.info), QV_OK);
    // Comparing the whole image with a zeroed one shows that no field at all was written, which
    // checks of single getters could not.
    const _Vpp_Global_regs_TRB2 zero{};
    EXPECT_EQ(std::memcmp(&fd.regs, &zero, sizeof(zero)), 0);
}

// Unlike TRB2, film detection without deinterlacing programs the complete set here. Both blits get
// the same surface, clip and history allocation and differ in the switch alone, so the images can
// be compared byte for byte.
TEST(VppDeinterlace, Trb1FilmDetectionAloneProgramsTheSame) {
    TestSurface src(120, 1920, 1080);
    MM_ALLOCATION_KRV hist{};
    hist.GpuAddress = 0xCAFE0000u;
    Trb1Blit di, fd;
    for (Trb1Blit* b : {&di, &fd}) {
        b->info.pSrcResource = src.get();
        SetClip(*b, {0, 0, 1919, 1079, 0, 0});
    }
    di.info.bDIEnable = 1;
    di.in.pDIMTDAlloc = &hist;
    fd.info.bFDEnable = 1;
    fd.in.pDIMTDAlloc = &hist;
    ASSERT_EQ(SetVPPFDDI_TRB1(&di.regs, &di.info), QV_OK);
    ASSERT_EQ(SetVPPFDDI_TRB1(&fd.regs, &fd.info), QV_OK);
    EXPECT_EQ(std::memcmp(&di.regs, &fd.regs, sizeof(di.regs)), 0);
    EXPECT_EQ(Trb1Get_gb_mtd_col_hist_base(&di.regs), 0xCAFE00u);
    EXPECT_EQ(Trb1Get_gb_md_th(&di.regs), 375u);
    EXPECT_EQ(Trb1Get_gb_md_low_th(&di.regs), 1000u);
    EXPECT_EQ(Trb1Get_gb_2v2_md_counter_small_th(&di.regs), 200u);
    EXPECT_EQ(Trb1Get_gb_di_iad_line_diff_th(&di.regs), 300u);
    EXPECT_EQ(Trb1Get_gb_mela_xx_coef(&di.regs), 3u);
    EXPECT_EQ(Trb1Get_gb_mela_yy_coef(&di.regs), 5u);
    EXPECT_EQ(Trb1Get_gb_for_eco(&di.regs), 1u);

    // Without a history allocation the base stays as it was.
    Trb1Blit nohist;
    nohist.info.pSrcResource = src.get();
    nohist.info.bDIEnable = 1;
    // The value is planted beforehand because a base of zero could not be told apart from one that
    // the stage had overwritten with zero.
    Trb1Set_gb_mtd_col_hist_base(&nohist.regs, 0x42);
    ASSERT_EQ(SetVPPFDDI_TRB1(&nohist.regs, &nohist.info), QV_OK);
    EXPECT_EQ(Trb1Get_gb_mtd_col_hist_base(&nohist.regs), 0x42u);

    // Neither switch: nothing written.
    Trb1Blit off;
    off.info.pSrcResource = src.get();
    ASSERT_EQ(SetVPPFDDI_TRB1(&off.regs, &off.info), QV_OK);
    const _Vpp_Global_regs_TRB1 zero{};
    EXPECT_EQ(std::memcmp(&off.regs, &zero, sizeof(zero)), 0);
}

// The threshold is the clip's pixel count after down-scaling, divided by 128: 1920 * 1080 / 128 =
// 16200, 960 * 540 / 128 = 4050 and 720 * 480 / 128 = 2700. The last row has the denoiser off and
// still expects its threshold, while the other settings stay zero.
TEST(VppDenoise, Trb1ThresholdAndSettings) {
    struct Row {
        Clip clip;
        uint32_t denoise, thr;
    };
    const Row rows[] = {
        {{0, 0, 1919, 1079, 0, 0}, 1, 16200},
        {{0, 0, 1919, 1079, 1, 1}, 1, 4050},
        {{0, 0, 719, 479, 0, 0}, 0, 2700},
    };
    for (const Row& r : rows) {
        Trb1Blit b;
        SetClip(b, r.clip);
        b.info.bDenoise = r.denoise;
        ASSERT_EQ(SetVPPDeNoise_TRB1(&b.regs, &b.info), QV_OK);
        EXPECT_EQ(Trb1Get_gb_dns_thr_sta(&b.regs), r.thr);
        EXPECT_EQ(Trb1Get_gb_dns_med_th(&b.regs), r.denoise ? 31u : 0u);
        EXPECT_EQ(Trb1Get_gb_dns_shift4(&b.regs), r.denoise ? 56u : 0u);
        EXPECT_EQ(Trb1Get_gb_dns_sta_th_1(&b.regs), r.denoise ? 16u : 0u);
    }
    // For TRB2 the test asks for nothing beyond a successful return.
    Trb2Blit t2;
    ASSERT_EQ(SetVPPDeNoise_TRB2(&t2.regs, &t2.info), QV_OK);
}

}  // namespace
