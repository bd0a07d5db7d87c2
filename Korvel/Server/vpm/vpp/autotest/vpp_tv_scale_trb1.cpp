#include "vpp_tv_scale_trb1.h"

#include <algorithm>

#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "vpp_tv_scale_util.h"
#include "vpp_tv_util.h"

namespace {

using namespace vpptvscale;

// Halvings (0..2) of a source extent s toward the destination extent d: the
// ratio halves for each step, which counts when the window's first
// coordinate and end are both aligned to it and the ratio stays at least 1.
int preDownscale(int base, int64_t s, int64_t d, int64_t first, int64_t end) {
    double ratio = (double)s / (double)d;
    int count = 0;
    for (int n = base + 1; n <= base + 2; ++n) {
        ratio /= 2.0;
        if (((first | end) & ((int64_t(1) << n) - 1)) == 0 && ratio >= 1.0) ++count;
    }
    return count;
}

const char kNoHeight[] = "!!!!ERROR!!!!Not enough src height for bicubic upscaling, wrong config";
const char kNoWidth[] =
    "!!!!ERROR!!!!Not enough src width for bicubic upscaling, exit now, wrong config";

}  // namespace

QVRESULT regsetSCL_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_ISPVECTOR_tag_TRB1* vector,
                        uint32_t /*streamIndex*/, int diEnable, int dnEnable, int sharpEnable) {
    if (image == nullptr || vector == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetSCL_TRB1: no register image or vector.\n");
        return QV_E_INVALIDARG;
    }
    const VPP_ISPVECTOR_tag_TRB1& w = *vector;
    const int64_t L = Trb1Get_gb_cl_left(image), R = Trb1Get_gb_cl_right(image);
    const int64_t T = Trb1Get_gb_cl_top(image), B = Trb1Get_gb_cl_bottom(image);
    const int64_t W = Trb1Get_gb_scl_dst_width(image), H = Trb1Get_gb_scl_dst_height(image);
    const bool odd = (Trb1Get_gb_rotation_mode(image) & 1u) != 0;
    const uint32_t code = Trb1Get_gb_src_fmt(image);

    // 1. Extents along the destination axes.
    int64_t V = odd ? R + 1 - L : B + 1 - T;
    int64_t Hs = odd ? B + 1 - T : R + 1 - L;
    if (V <= 0 || Hs <= 0 || W <= 0 || H <= 0) {
        PrintLog(VPP_LOG_ERR "regsetSCL_TRB1: empty source or destination extent.\n");
        return QV_E_INVALIDARG;
    }

    // 2. Power-of-two pre-downscale.
    int ny = 0, nx = 0;
    if (!diEnable) {
        const int base = (code == 6 || (code == 5 && odd)) ? 1 : 0;
        ny = preDownscale(base, V, H, odd ? L : T, odd ? R + 1 : B + 1);
    }
    {
        const int base = (code == 6 || (code == 5 && !odd)) ? 1 : 0;
        nx = preDownscale(base, Hs, W, odd ? T : L, odd ? B + 1 : R + 1);
    }
    if (!diEnable) ny = nx = std::min(ny, nx);

    // 3. None with a manual line buffer or a single line; bicubic keeps taps.
    const uint32_t f = w.SclFilter;
    if (w.ManualLb != 0 || (V >> ny) == 1) {
        ny = nx = 0;
    } else if (f == 1) {
        ny = relaxForBicubic(ny, V, H);
        nx = relaxForBicubic(nx, Hs, W);
        if (!diEnable) ny = nx = std::min(ny, nx);
    }
    V >>= ny;
    Hs >>= nx;

    // 4. Directions and filter.
    const uint32_t v = modeOf(V, H), h = modeOf(Hs, W);
    const bool heightCapable = V >= 4 && V - H >= 3;
    const bool widthCapable = Hs > 3 && Hs - W > 2;
    if (v == kUp && V <= 3) {
        vppTvSay(kNoHeight);
        return QV_E_INVALIDARG;
    }
    if (h == kUp && Hs <= 3) {
        vppTvSay(kNoWidth);
        return QV_E_INVALIDARG;
    }
    uint32_t filter = 1, vMode = v, hMode = h;
    if (v == kUp) {
        if (h == kDown && !widthCapable) hMode = kOff;
    } else if (v == kOff) {
        if (h == kOff)
            filter = f;
        else if (h == kDown && !(f == 1 && widthCapable))
            filter = 0;
    } else if (h == kUp) {
        if (!heightCapable) vMode = kOff;
    } else if (h == kOff) {
        if (!(f == 1 && heightCapable)) filter = 0;
    } else if (!(f == 1 && heightCapable && widthCapable)) {
        filter = 0;
    }

    // 5. Ratios and phases.
    const bool bicubic = filter == 1;
    const Direction dv = directionFor(vMode, bicubic, V, H, w.VInitPhase);
    const Direction dh = directionFor(hMode, bicubic, Hs, W, w.HInitPhase);

    // 6. Redundant edge.
    uint32_t edge = w.RedundantEdgeWidth + (diEnable ? 11u : 0u) + (dnEnable ? 1u : 0u) +
                    (sharpEnable ? 1u : 0u);
    if (code == 6 || (code == 5 && !odd)) ++edge;

    // 7. The fields.
    Trb1Set_gb_scl_mode(image, filter);
    Trb1Set_gb_ds_height_ratio(image, dv.down);
    Trb1Set_gb_ds_width_ratio(image, dh.down);
    Trb1Set_gb_vs_error(image, dv.phase);
    Trb1Set_gb_hs_error(image, dh.phase);
    Trb1Set_gb_en_vscl(image, vMode);
    Trb1Set_gb_en_hscl(image, hMode);
    Trb1Set_gb_sd_height_ratio(image, dv.ratio);
    Trb1Set_gb_sd_width_ratio(image, dh.ratio);
    Trb1Set_gb_ds_24_y(image, (uint32_t)ny);
    Trb1Set_gb_ds_24_x(image, (uint32_t)nx);
    Trb1Set_gb_scl_left_edge_width(image, 0);
    Trb1Set_gb_scl_right_edge_width(image, 0);
    Trb1Set_gb_redundant_edge_width(image, edge);
    return QV_OK;
}

QVRESULT regsetManualSCL_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_ISPVECTOR_tag_TRB1* vector) {
    if (image == nullptr || vector == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetManualSCL_TRB1: no register image or vector.\n");
        return QV_E_INVALIDARG;
    }
    const VPP_ISPVECTOR_tag_TRB1& w = *vector;
    Trb1Set_gb_ds_24_y(image, w.Ds24Y);
    Trb1Set_gb_ds_24_x(image, w.Ds24X);
    Trb1Set_gb_vs_error(image, w.VInitPhase & 0x7FFF);
    Trb1Set_gb_hs_error(image, w.HInitPhase & 0x7FFF);
    Trb1Set_gb_redundant_edge_width(image, w.RedundantEdgeWidth);
    Trb1Set_gb_first_slice(image, w.FirstSlice);
    Trb1Set_gb_slice_width(image, w.SliceWidth);
    Trb1Set_gb_slice_pixel_num(image, w.SlicePixelNum);
    Trb1Set_gb_scl_left_edge_width(image, w.SclLeftEdgeWidth);
    Trb1Set_gb_scl_right_edge_width(image, w.SclRightEdgeWidth);
    Trb1Set_gb_en_hscl(image, w.EnHscl);
    Trb1Set_gb_en_vscl(image, w.EnVscl);
    Trb1Set_gb_sd_width_ratio(image, w.SdWidthRatio);
    Trb1Set_gb_sd_height_ratio(image, w.SdHeightRatio);
    Trb1Set_gb_slice_pixel_num_1st(image, w.SlicePixelNum1st);
    Trb1Set_gb_slice_width_1st(image, w.SliceWidth);
    Trb1Set_gb_scl_mode(image, w.SclFilter);
    Trb1Set_gb_ds_width_ratio(image, w.DsWidthRatio);
    Trb1Set_gb_ds_height_ratio(image, w.DsHeightRatio);
    return QV_OK;
}
