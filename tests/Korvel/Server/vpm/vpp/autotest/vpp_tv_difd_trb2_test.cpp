// Deinterlacing set-up of the TRB2 test-vector register image: fixed
// thresholds, the motion-history base and the scene-change band.
#include <gtest/gtest.h>

#include <cstring>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_difd_trb2.h"

namespace {

struct SceneCase {
    const char* what;
    uint32_t height, T, B, L, R, ds24y;
    uint32_t top, bottom, th;
};

TEST(VppTvDifdTrb2, SceneChangeBand) {
    const SceneCase cases[] = {
        // h 480: band 120..361; window rows 0..479 overlap 242 rows; 720 x 242 x 138 / 512.
        {"full window", 480, 0, 479, 0, 719, 0, 120, 361, 46963},
        // window 400..479 lies below the band: its own 80 rows count.
        {"window outside the band", 480, 400, 479, 0, 99, 0, 120, 361, 2156},
        // pre-downscaled by 2: h 240, band 60..181; rows 0..239 overlap 122.
        {"pre-downscaled", 480, 0, 479, 0, 719, 1, 60, 181, 23675},
    };
    for (const SceneCase& c : cases) {
        SCOPED_TRACE(c.what);
        _Vpp_Global_regs_TRB2 r;
        std::memset(&r, 0, sizeof r);
        Trb2Set_gb_cl_top(&r, c.T);
        Trb2Set_gb_cl_bottom(&r, c.B);
        Trb2Set_gb_cl_left(&r, c.L);
        Trb2Set_gb_cl_right(&r, c.R);
        Trb2Set_gb_ds_24_y(&r, c.ds24y);
        ASSERT_EQ(regsetDIFD_TRB2(&r, c.height, nullptr), QV_OK);
        EXPECT_EQ(Trb2Get_gb_scene_change_top(&r), c.top);
        EXPECT_EQ(Trb2Get_gb_scene_change_bottom(&r), c.bottom);
        EXPECT_EQ(Trb2Get_gb_scene_change_th(&r), c.th);
    }
}

TEST(VppTvDifdTrb2, FixedThresholdsAndMotionHistory) {
    _Vpp_Global_regs_TRB2 r;
    std::memset(&r, 0, sizeof r);
    MM_ALLOCATION_KRV alloc{};
    alloc.GpuAddress = 0x12345600;
    ASSERT_EQ(regsetDIFD_TRB2(&r, 64, &alloc), QV_OK);
    EXPECT_EQ(Trb2Get_gb_mtd_col_hist_base(&r), 0x123456u);
    EXPECT_EQ(Trb2Get_gb_di_intra_th(&r), 26u);
    EXPECT_EQ(Trb2Get_gb_di_force_eela_th(&r), 8000u);
    EXPECT_EQ(Trb2Get_gb_di_scroll_th(&r), 64000u);
    EXPECT_EQ(Trb2Get_gb_di_iad_ave_adj_val(&r), 7680u);
    EXPECT_EQ(Trb2Get_gb_2v2_th_ratio(&r), 10u);
    EXPECT_EQ(Trb2Get_gb_fd_2v2_md_th_2(&r), 1500u);
    EXPECT_EQ(Trb2Get_gb_fd_sc_quit_2v2_th(&r), 2u);
}

}  // namespace
