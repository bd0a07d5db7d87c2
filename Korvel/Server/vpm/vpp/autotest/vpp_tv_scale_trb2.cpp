#include "vpp_tv_scale_trb2.h"

#include <algorithm>
#include <cstdint>

#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "vpp_tv_scale_util.h"
#include "vpp_tv_util.h"

namespace {

using namespace vpptvscale;

// The clip window and destination as the scaler sees them.
struct Geometry {
    int64_t L, R, T, B;
    int64_t W, H;
    bool odd;   // odd rotation: source rows run along the destination's columns
    int cm;     // chroma mode of the source format
};

Geometry readGeometry(const _Vpp_Global_regs_TRB2* image) {
    Geometry g;
    g.L = Trb2Get_gb_cl_left(image);
    g.R = Trb2Get_gb_cl_right(image);
    g.T = Trb2Get_gb_cl_top(image);
    g.B = Trb2Get_gb_cl_bottom(image);
    g.W = Trb2Get_gb_scl_dst_width(image);
    g.H = Trb2Get_gb_scl_dst_height(image);
    g.odd = (Trb2Get_gb_rotation_mode(image) & 1u) != 0;
    g.cm = GetChmodeFromVPPFormat((int)Trb2Get_gb_src_fmt(image));
    return g;
}

bool aligned(int64_t v, int n) { return (v & ((int64_t(1) << n) - 1)) == 0; }

// Number of halvings (0..2) of a source extent of length s starting at
// start toward the destination extent d, each allowed when the window is
// aligned to it and the ratio stays at least 1.
int preDownscale(int base, int64_t start, int64_t s, int64_t d, int64_t first, int64_t end) {
    double ratio = (double)s / (double)d;
    int count = 0;
    for (int n = base + 1; n <= base + 2; ++n) {
        ratio /= 2.0;
        if (aligned(start, n) && aligned(start + s, n) && aligned(first, n) && aligned(end, n) &&
            ratio >= 1.0)
            ++count;
    }
    return count;
}

}  // namespace

QVRESULT regsetSCL_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector,
                        int diEnable) {
    if (image == nullptr || vector == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetSCL_TRB2: no register image or vector.\n");
        return QV_E_INVALIDARG;
    }
    const Geometry g = readGeometry(image);
    const uint32_t rot = Trb2Get_gb_rotation_mode(image);
    const int64_t srcW = Trb2Get_gb_src_width(image), srcH = Trb2Get_gb_src_height(image);

    // 1. Extents and starts along the destination axes.
    int64_t V = g.odd ? g.R + 1 - g.L : g.B + 1 - g.T;
    int64_t Hs = g.odd ? g.B + 1 - g.T : g.R + 1 - g.L;
    if (V <= 0 || Hs <= 0 || g.W <= 0 || g.H <= 0) {
        PrintLog(VPP_LOG_ERR "regsetSCL_TRB2: empty source or destination extent.\n");
        return QV_E_INVALIDARG;
    }
    int64_t vStart = g.odd ? g.L : g.T;
    if (rot & 2u) vStart = (g.odd ? srcW : srcH) - 1 - vStart;
    int64_t hStart = g.odd ? g.T : g.L;
    if ((rot & 1u) != ((rot >> 1) & 1u)) hStart = (g.odd ? srcH : srcW) - 1 - hStart;

    // 2. Power-of-two pre-downscale.
    int ny = 0, nx = 0;
    if (!diEnable) {
        const int base = (g.cm == 2 || (g.cm == 1 && g.odd)) ? 1 : 0;
        ny = preDownscale(base, vStart, V, g.H, g.odd ? g.L : g.T, g.odd ? g.R + 1 : g.B + 1);
    }
    {
        const int base = (g.cm == 2 || (g.cm == 1 && !g.odd)) ? 1 : 0;
        nx = preDownscale(base, hStart, Hs, g.W, g.odd ? g.T : g.L, g.odd ? g.B + 1 : g.R + 1);
    }
    if (!diEnable) ny = nx = std::min(ny, nx);

    // 3. One source line left: no pre-downscale; bicubic keeps enough taps.
    uint32_t filter = vector->SclFilter & 1u;
    if ((V >> ny) == 1) {
        ny = nx = 0;
    } else if ((ny != 0 || nx != 0) && filter == 1) {
        ny = relaxForBicubic(ny, V, g.H);
        nx = relaxForBicubic(nx, Hs, g.W);
        if (!diEnable) ny = nx = std::min(ny, nx);
    }
    V >>= ny;
    Hs >>= nx;

    // 4. Directions and the filter they allow.
    uint32_t vMode = modeOf(V, g.H), hMode = modeOf(Hs, g.W);
    if (vMode == kUp && filter == 0) {
        vppTvSay("!!!!WARNING!!!!Not not support bilinear Vertical upscaling, switch to bicubic");
        filter = 1;
        if (V <= 3) vppTvSay("!!!!ERROR!!!!Not enough src height for bicubic upscaling, wrong config");
    }
    if (vMode == kDown && filter == 1 && V < 4) {
        vppTvSay("!!!!WARNING!!!!Not enough src height for bicubic, switch to bilinear");
        filter = 0;
    }
    if (hMode == kDown && filter == 1 && Hs <= 3) {
        if (vMode == kUp) {
            vppTvSay("!!!!WARNING!!!!Not enough src width for bicubic and cannot switch to bilinear, "
                "disable hor scaling");
            hMode = kOff;
        } else {
            vppTvSay("!!!!WARNING!!!!Not enough src width for bicubic, switch to bilinear");
            filter = 0;
        }
    }
    if (hMode == kUp && filter == 0) {
        vppTvSay("!!!!WARNING!!!!Not not support bilinear Horizontal upscaling, switch to bicubic");
        if (vMode == kDown && V <= 3) {
            vppTvSay("!!!!WARNING!!!!Not not support bilinear Horizontal upscaling and can not switch "
                "to bicubic, disable scaling");
            vMode = kOff;
        }
        filter = 1;
    }
    if (hMode == kUp && filter == 1 && Hs <= 3)
        vppTvSay("!!!!ERROR!!!!Not enough src width for bicubic upscaling, exit now, wrong config");
    if (vMode == kOff && hMode == kOff && filter == 1) filter = 0;
    if ((vMode == kUp || hMode == kUp) && filter == 0) {
        vppTvSay("!!!ERROR:not support bilinear upscaling!!!!");
        return QV_E_INVALIDARG;
    }

    // 5. Ratios and phases.
    const Direction v = directionFor(vMode, filter == 1, V, g.H, vector->VInitPhase);
    const Direction h = directionFor(hMode, filter == 1, Hs, g.W, vector->HInitPhase);

    // 6. The fields.
    Trb2Set_gb_scl_mode(image, filter);
    Trb2Set_gb_ds_height_ratio(image, v.down);
    Trb2Set_gb_ds_width_ratio(image, h.down);
    Trb2Set_gb_vs_error(image, v.phase);
    Trb2Set_gb_hs_error(image, h.phase);
    Trb2Set_gb_en_vscl(image, vMode);
    Trb2Set_gb_en_hscl(image, hMode);
    Trb2Set_gb_sd_height_ratio(image, v.ratio);
    Trb2Set_gb_sd_width_ratio(image, h.ratio);
    Trb2Set_gb_ds_24_y(image, (uint32_t)ny);
    Trb2Set_gb_ds_24_x(image, (uint32_t)nx);
    const bool chromaEdge = g.cm == 2 || (g.cm == 1 && !g.odd);
    Trb2Set_gb_redundant_edge_width(image, (diEnable ? 12u : 0u) + (chromaEdge ? 4u : 0u));
    Trb2Set_gb_en_scl_maxmin(image, 0);
    Trb2Set_gb_scl_bc_delta(image, 4);
    return QV_OK;
}

QVRESULT regsetManualSCL_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector) {
    if (image == nullptr || vector == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetManualSCL_TRB2: no register image or vector.\n");
        return QV_E_INVALIDARG;
    }
    const VPP_ISPVECTOR_tag_TRB2& w = *vector;
    Trb2Set_gb_ds_24_y(image, w.Ds24Y);
    Trb2Set_gb_ds_24_x(image, w.Ds24X);
    Trb2Set_gb_vs_error(image, w.VInitPhase & 0x7FFF);
    Trb2Set_gb_hs_error(image, w.HInitPhase & 0x7FFF);
    Trb2Set_gb_redundant_edge_width(image, w.RedundantEdgeWidth);
    Trb2Set_gb_slice_width(image, w.SliceWidth);
    Trb2Set_gb_slice_width_1st(image, w.SliceWidth);
    Trb2Set_gb_slice_pixel_num(image, w.SlicePixelNum);
    Trb2Set_gb_slice_pixel_num_1st(image, w.SlicePixelNum1st);
    Trb2Set_gb_en_hscl(image, w.EnHscl);
    Trb2Set_gb_en_vscl(image, w.EnVscl);
    Trb2Set_gb_sd_width_ratio(image, w.SdWidthRatio);
    Trb2Set_gb_sd_height_ratio(image, w.SdHeightRatio);
    Trb2Set_gb_ds_width_ratio(image, w.DsWidthRatio);
    Trb2Set_gb_ds_height_ratio(image, w.DsHeightRatio);
    const bool noScaling = w.SclFilter == 1 && w.EnHscl == 0 && w.EnVscl == 0;
    Trb2Set_gb_scl_mode(image, noScaling ? 0u : w.SclFilter);
    return QV_OK;
}

void AdjustSrcClipWidth_TRB2(_Vpp_Global_regs_TRB2* image) {
    if (image == nullptr || Trb2Get_gb_di_en(image) != 1) return;
    const Geometry g = readGeometry(image);
    const uint32_t ds = Trb2Get_gb_ds_24_x(image);
    const int64_t extent = g.odd ? g.B + 1 - g.T : g.R + 1 - g.L;
    const int64_t e = extent >> ds;
    const int64_t r = Trb2Get_gb_sd_width_ratio(image), p = Trb2Get_gb_hs_error(image);
    const uint32_t hs = Trb2Get_gb_en_hscl(image);
    int64_t n;
    if (hs == kUp) {
        n = std::min(((p + (g.W - 1) * r - 16384) >> 15) + 2, e);
    } else if (hs == kDown && Trb2Get_gb_scl_mode(image) == 0) {
        n = std::max(g.W + 1, (r * g.W + p + 2047) / 2048);
    } else if (hs == kDown) {
        const int64_t v = p + (g.W - 1) * r + 1024;
        n = std::min(e, (v >> 11) + 1 + ((v & 0x7FF) != 0x400 ? 1 : 0));
    } else {
        return;
    }
    if (n == e) return;
    if (g.cm == 1 || g.cm == 2) n = (n + 1) & ~int64_t(1);
    n <<= ds;
    if (!g.odd)
        Trb2Set_gb_cl_right(image, (uint32_t)(g.L + n - 1));
    else
        Trb2Set_gb_cl_top(image, (uint32_t)(g.T + extent - n));
}

void regsetSR_TRB2(_Vpp_Global_regs_TRB2* image, int srEnable) {
    if (image == nullptr) return;
    const uint32_t hs = Trb2Get_gb_en_hscl(image), vs = Trb2Get_gb_en_vscl(image);
    if (hs != kDown && vs != kDown && srEnable) {
        Trb2Set_gb_en_sr(image, 1);
        if (Trb2Get_gb_scl_dst_width(image) <= 4 || Trb2Get_gb_scl_dst_height(image) <= 4)
            vppTvSay("!!!ERROR:not enough dst for SR!!!!");
    } else {
        Trb2Set_gb_en_sr(image, 0);
    }
    Trb2Set_gb_en_pixeltype(image, (hs == kOff && vs == kOff) ? 0u : 1u);
    Trb2Set_gb_sr_blend(image, 0);
    Trb2Set_gb_sr_ctdiffth(image, 16);
}
