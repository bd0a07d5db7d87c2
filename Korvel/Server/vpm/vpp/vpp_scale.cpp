// The scaler: per direction up/down/none, the filter, the step ratios, start
// phases and bilinear factors in the engine's fixed-point formats; the
// super-resolution switches of TRB2 and the clip trim of the TRB2
// deinterlace blit.
#include "vpp_stage_util.h"
#include "vpp_stages.h"

using namespace vppstg;

namespace {

// These values go straight into en_hscl and en_vscl, and SetVPPMultiPass compares against the same
// 2 and 3.
enum : uint32_t { kModeNone = 0, kModeUp = 2, kModeDown = 3 };

inline uint32_t DirMode(uint32_t src, uint32_t dst) {
    return src > dst ? kModeDown : (src < dst ? kModeUp : kModeNone);
}

// Source / destination with 18 fraction bits (destination non-zero).
inline uint64_t Ratio18(uint32_t src, uint32_t dst) { return ((uint64_t)src << 18) / dst; }

// Dividing by 8 leaves 15 fraction bits: 960 to 1920 gives 131072 / 8 = 16384, or 0.5. The source
// is smaller than the destination here, so the value stays below 32768 and the mask drops nothing.
inline uint32_t UpRatio(uint32_t src, uint32_t dst) { return (uint32_t)(Ratio18(src, dst) / 8u) & 0x7FFFu; }
inline uint32_t DownRatio(uint32_t src, uint32_t dst) {
    // Leaves 11 fraction bits: 1920 to 1280 gives 3072, or 1.5. Sixteen bits hold ratios below 32;
    // larger ones would lose their top bits.
    return (uint32_t)(Ratio18(src, dst) / 128u) & 0xFFFFu;
}
// Half of one plus the step, with 15 fraction bits: a step of 16384 (0.5) gives 24576 (0.75).
inline uint32_t UpPhase(uint32_t step) { return (32768u - ((32768u - step) / 2u)) & 0x7FFFu; }
// Half of the step minus one, with 11 fraction bits: 3072 (1.5) gives 512 (0.25). A down-scale
// step is at least 2048, so the subtraction cannot wrap.
inline uint32_t BicubicDownPhase(uint32_t step) { return (step / 2u - 1024u) & 0x3FFFu; }

// Bilinear down-scale factor destination / source (source non-zero).
inline uint32_t BilinearFactor(uint32_t step, uint32_t src, uint32_t dst) {
    // The quotient has 14 fraction bits and is stored in 11. The larger the step, the smaller the
    // quotient and the fewer bits are shifted out, which keeps precision. 1920 to 1280 gives 10922
    // / 8 = 1365; 1920 to 640, with step 6144, gives 5461 / 4 = 1365 as well.
    const uint32_t q = (uint32_t)(((uint64_t)dst << 14) / src);
    const uint32_t q14 = q & 0x3FFFu;
    if (step <= 4096) return q14 / 8u;
    if (step <= 8192) return (q14 / 4u) & 0x7FFu;
    if (step <= 16384) return (q14 / 2u) & 0x7FFu;
    return q & 0x7FFu;
}

struct DirValues {
    uint32_t ratio, phase, factor;
};

DirValues DirectionValues(uint32_t mode, uint32_t src, uint32_t dst, uint32_t filter) {
    // Values a mode does not use stay 0, so writing them out also clears what an earlier blit
    // left. An unscaled direction yields three zeros.
    DirValues v = {0, 0, 0};
    if (mode == kModeUp) {
        v.ratio = UpRatio(src, dst);
        v.phase = UpPhase(v.ratio);
    } else if (mode == kModeDown) {
        v.ratio = DownRatio(src, dst);
        if (filter == 1)
            v.phase = BicubicDownPhase(v.ratio);
        else
            v.factor = BilinearFactor(v.ratio, src, dst);
    }
    return v;
}

// TRB2: halve a DS24 code while bicubic would see too few source pixels or
// a down-scale of at most 2 pixels after the pre-downscale.
uint32_t AdjustDs24Trb2(uint32_t code, uint32_t src, uint32_t dst, uint32_t bicubic) {
    if (bicubic != 1) return code;
    uint32_t s = src >> code;
    if (!(s > dst && (s < 4 || s - dst <= 2))) return code;
    // Code 0 is accepted whatever it gives. Example: 40 source pixels to 9 with code 2 leave 10,
    // just one more than needed; code 1 leaves 20, enough for bicubic, and is kept.
    do {
        code >>= 1;
        s = src >> code;
    } while (code != 0 && !(s >= 4 && (s < dst || s >= dst + 3)));
    return code;
}

}  // namespace

// The scheme of both generations; trb1 selects the TRB1 differences.
template <bool trb1, typename Regs, typename Info>
static QVRESULT ScaleCommon(Regs* regs, Info* info, const char* fn) {
    // Every decision is made on local values and the registers are written last, so an error
    // return leaves them as they were.
    VPP_INTERNAL* in = info->pInternal;
    uint32_t clL, clR, clT, clB, rotMode, dw, dh, srcFmt;
    if constexpr (trb1) {
        clL = Trb1Get_gb_cl_left(regs);
        clR = Trb1Get_gb_cl_right(regs);
        clT = Trb1Get_gb_cl_top(regs);
        clB = Trb1Get_gb_cl_bottom(regs);
        rotMode = Trb1Get_gb_rotation_mode(regs);
        dw = Trb1Get_gb_scl_dst_width(regs);
        dh = Trb1Get_gb_scl_dst_height(regs);
        srcFmt = Trb1Get_gb_src_fmt(regs);
    } else {
        clL = Trb2Get_gb_cl_left(regs);
        clR = Trb2Get_gb_cl_right(regs);
        clT = Trb2Get_gb_cl_top(regs);
        clB = Trb2Get_gb_cl_bottom(regs);
        rotMode = Trb2Get_gb_rotation_mode(regs);
        dw = Trb2Get_gb_scl_dst_width(regs);
        dh = Trb2Get_gb_scl_dst_height(regs);
        srcFmt = Trb2Get_gb_src_fmt(regs);
    }
    // Codes 1 and 3 (90 and 270 degrees) exchange the axes: sh is the source extent that ends up
    // as destination width, sv the one that ends up as height.
    const uint32_t rot = rotMode & 1u;
    const uint32_t W = clR + 1u - clL, H = clB + 1u - clT;
    const uint32_t sh = rot ? H : W;
    const uint32_t sv = rot ? W : H;
    const uint32_t b = in->bsclMode;
    // DS24 codes are 0..2; a larger value counts as 2 so every shift stays defined.
    uint32_t hc = in->DS24HorMode > 2 ? 2u : in->DS24HorMode;
    uint32_t vc = in->DS24VerMode > 2 ? 2u : in->DS24VerMode;

    // 1./2. DS24 codes finally used.
    if constexpr (!trb1) {
        // Both directions end up with the smaller of the two adjusted codes, except in a
        // deinterlace blit, where they may differ.
        if (hc != 0 || vc != 0) {
            vc = AdjustDs24Trb2(vc, sv, dh, b);
            hc = AdjustDs24Trb2(hc, sh, dw, b);
            if (hc != vc && !info->bDIEnable) hc = vc = (hc < vc ? hc : vc);
        }
    } else {
        if (hc != 0 && vc != 0) {
            const uint32_t e = (srcFmt == 6 || (srcFmt == 5 && rot)) ? 1u : 0u;
            const uint32_t a = rot ? clT : clL;
            const uint32_t bb = rot ? clB + 1u : clR + 1u;
            // Takes the largest common code for which both clip edges along the destination width
            // are multiples of 2^(c + e), where e asks for one more bit for the listed source
            // formats. With edges 4 and 644 and e = 1, code 2 needs multiples of 8 and fails,
            // while code 1 needs multiples of 4 and passes.
            uint32_t c = hc < vc ? hc : vc;
            while (c > 0 && ((a | bb) & ((1u << (c + e)) - 1u)) != 0) --c;
            // Gives up the pre-downscale when it would leave a single line, a height that
            // MultiPass refuses to slice.
            if ((sv >> c) == 1) c = 0;
            hc = vc = c;
        }
    }

    // 3./4. Sizes after DS24 and direction modes.
    const uint32_t shp = sh >> hc, svp = sv >> vc;
    // Directions are judged on the sizes after DS24, so a reduction can turn into an enlargement:
    // 1920 to 700 with code 2 leaves 480 pixels, which are then scaled up.
    uint32_t vmode = DirMode(svp, dh), hmode = DirMode(shp, dw);

    // 5. Filter.
    auto shortDown = [](uint32_t s, uint32_t d) {
        // Call this for a down-scale only, where s > d; otherwise s - d would wrap. TRB1 also
        // counts a reduction of at most 2 pixels as too short for bicubic.
        return trb1 ? (s < 4 || s - d <= 2) : (s < 4);
    };
    // One filter field serves both directions, so f has to suit both. Enlarging requires bicubic
    // and a short reduction requires bilinear; the vertical direction is settled first and the
    // horizontal one may then change f or drop a direction.
    uint32_t f = b;
    if (vmode == kModeUp) {
        if (!trb1 && f == 0)
            PrintLog(VPP_LOG_WARN "SetVPPScaling_TRB2:!!!!WARNING!!!!Not not support bilinear "
                                  "Vertical upscaling, switch to bicubic\n");
        f = 1;
        if (svp < 4) {
            if (!trb1) {
                PrintLog(VPP_LOG_ERR "SetVPPScaling_TRB2:!!!!ERROR!!!!Not enough src height for "
                                     "bicubic upscaling, wrong config\n");
            } else {
                PrintLog(VPP_LOG_ERR "SetVPPScaling_QV2K: Not enough src height for bicubic "
                                     "upscaling, wrong config!");
                return QV_E_INVALIDARG;
            }
        }
    } else if (vmode == kModeDown && shortDown(svp, dh) && f == 1) {
        f = 0;
        if (!trb1)
            PrintLog(VPP_LOG_WARN "SetVPPScaling_TRB2:!!!!WARNING!!!!Not enough src height for "
                                  "bicubic, switch to bilinear\n");
    }
    if (hmode == kModeUp) {
        if (f == 0) {
            f = 1;
            if (!trb1)
                PrintLog(VPP_LOG_WARN "SetVPPScaling_TRB2:!!!!WARNING!!!!Not not support bilinear "
                                      "Horizontal upscaling, switch to bicubic\n");
        }
        // The horizontal enlargement needs bicubic while the short vertical reduction can only run
        // bilinear, so the vertical scaling is dropped. This happens with a height of 3 to 2 and a
        // width of 640 to 1280.
        if (vmode == kModeDown && shortDown(svp, dh)) {
            vmode = kModeNone;
            if (!trb1)
                PrintLog(VPP_LOG_WARN "SetVPPScaling_TRB2:!!!!WARNING!!!!Not not support bilinear "
                                      "Horizontal upscaling and can not switch to bicubic, disable "
                                      "scaling\n");
            else
                PrintLog(VPP_LOG_ERR "SetVPPScaling_QV2K: Not support bilinear Horizontal "
                                     "upscaling and can not switch to bicubic, disable scaling!");
        }
        if (shp < 4) {
            if (!trb1) {
                PrintLog(VPP_LOG_ERR "SetVPPScaling_TRB2:!!!!ERROR!!!!Not enough src width for "
                                     "bicubic upscaling, exit now, wrong config\n");
            } else {
                PrintLog(VPP_LOG_ERR "SetVPPScaling_QV2K: Not enough src width for bicubic "
                                     "upscaling, exit now, wrong config!");
                return QV_E_INVALIDARG;
            }
        }
    } else if (hmode == kModeDown && shortDown(shp, dw) && f == 1) {
        // The mirror case: a vertical enlargement holds the filter at bicubic, so a short
        // horizontal reduction is dropped instead of changing f.
        if (vmode == kModeUp) {
            hmode = kModeNone;
            if (!trb1)
                PrintLog(VPP_LOG_WARN "SetVPPScaling_TRB2:!!!!WARNING!!!!Not enough src width for "
                                      "bicubic and cannot switch to bilinear, disable hor "
                                      "scaling\n");
            else
                PrintLog(VPP_LOG_ERR "SetVPPScaling_QV2K: Not enough src width for bicubic and "
                                     "cannot switch to bilinear, disable hor scaling!");
        } else {
            // Nothing vertical depends on bicubic here, so both directions change to bilinear.
            f = 0;
            if (!trb1)
                PrintLog(VPP_LOG_WARN "SetVPPScaling_TRB2:!!!!WARNING!!!!Not enough src width for "
                                      "bicubic, switch to bilinear\n");
        }
    }
    if (!trb1 && hmode == kModeNone && vmode == kModeNone) f = 0;

    // 6. A destination size of 0 cannot be scaled to.
    if constexpr (trb1) {
        if (hmode == kModeDown && dw == 0) {
            PrintLog("VPP:e: SetVPPScaling_trb001 Error DstWidth is 0!\n");
            return QV_E_INVALIDARG;
        }
    }
    // Protects the divisions in Ratio18. Past this point a down-scale also has a source larger
    // than a non-zero destination, so BilinearFactor cannot divide by 0 either.
    if ((hmode != kModeNone && dw == 0) || (vmode != kModeNone && dh == 0)) {
        PrintLog(VPP_LOG_ERR "%s: destination width(%u) or height(%u) is 0.\n", fn, dw, dh);
        return QV_E_INVALIDARG;
    }

    // 7./8. Values.
    const DirValues hv = DirectionValues(hmode, shp, dw, f);
    const DirValues vv = DirectionValues(vmode, svp, dh, f);
    if constexpr (trb1) {
        Trb1Set_gb_sd_width_ratio(regs, hv.ratio);
        Trb1Set_gb_hs_error(regs, hv.phase);
        Trb1Set_gb_ds_width_ratio(regs, hv.factor);
        Trb1Set_gb_sd_height_ratio(regs, vv.ratio);
        Trb1Set_gb_vs_error(regs, vv.phase);
        Trb1Set_gb_ds_height_ratio(regs, vv.factor);
        Trb1Set_gb_scl_mode(regs, f);
        Trb1Set_gb_en_hscl(regs, hmode);
        Trb1Set_gb_en_vscl(regs, vmode);
        Trb1Set_gb_ds_24_x(regs, hc);
        Trb1Set_gb_ds_24_y(regs, vc);
        // 9./10.
        uint32_t edge = info->bDIEnable ? 11u : 0u;
        // SetVPPMultiPass reads this sum back and reserves it twice in each slice. Deinterlacing,
        // denoise, sharpness and a matching source format together give 11 + 1 + 1 + 1 = 14.
        if (info->bDenoise) edge += 1;
        if (info->bSharpness) edge += 1;
        if (srcFmt == 6 || (srcFmt == 5 && !rot)) edge += 1;
        Trb1Set_gb_redundant_edge_width(regs, edge);
        Trb1Set_gb_scl_left_edge_width(regs, 0);
        Trb1Set_gb_scl_right_edge_width(regs, 0);
    } else {
        Trb2Set_gb_sd_width_ratio(regs, hv.ratio);
        Trb2Set_gb_hs_error(regs, hv.phase);
        Trb2Set_gb_ds_width_ratio(regs, hv.factor);
        Trb2Set_gb_sd_height_ratio(regs, vv.ratio);
        Trb2Set_gb_vs_error(regs, vv.phase);
        Trb2Set_gb_ds_height_ratio(regs, vv.factor);
        Trb2Set_gb_scl_mode(regs, f);
        Trb2Set_gb_en_hscl(regs, hmode);
        Trb2Set_gb_en_vscl(regs, vmode);
        Trb2Set_gb_ds_24_x(regs, hc);
        Trb2Set_gb_ds_24_y(regs, vc);
        uint32_t edge = info->bDIEnable ? 12u : 0u;
        const int ch = GetChmodeFromVPPFormat((int)srcFmt);
        // Chroma halved along the cut direction costs 4 more pixels; 4:2:2 counts only without an
        // odd rotation. With deinterlacing the edge is 12 + 4 = 16, so a slice gives up 32 pixels
        // to its two edges.
        if (ch == 2 || (ch == 1 && !rot)) edge += 4;
        Trb2Set_gb_redundant_edge_width(regs, edge);
        Trb2Set_gb_scl_bc_delta(regs, 4);
        Trb2Set_gb_en_scl_maxmin(regs, 0);
    }
    return QV_OK;
}

QVRESULT SetVPPScaling_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("SetVPPScaling_TRB2", regs, info)) return QV_E_INVALIDARG;
    return ScaleCommon<false>(regs, info, "SetVPPScaling_TRB2");
}

QVRESULT SetVPPScaling_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info) {
    if (!ArgsOk("SetVPPScaling_TRB1", regs, info)) return QV_E_INVALIDARG;
    return ScaleCommon<true>(regs, info, "SetVPPScaling_TRB1");
}

QVRESULT SetVPPSR_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("SetVPPSR_TRB2", regs, info)) return QV_E_INVALIDARG;
    // Reads the scaler's final modes back, so SetVPPScaling_TRB2 has to run first.
    const uint32_t hs = Trb2Get_gb_en_hscl(regs), vs = Trb2Get_gb_en_vscl(regs);
    const uint32_t dw = Trb2Get_gb_scl_dst_width(regs), dh = Trb2Get_gb_scl_dst_height(regs);
    uint32_t en = 0;
    // Super-resolution needs both directions enlarged or unscaled; one reduced direction turns it
    // off. When on, it costs 6 more source pixels per slice in SetVPPMultiPass_TRB2.
    if (hs != kModeDown && vs != kModeDown && info->bSREnable) {
        en = 1;
        if (dw < 5 || dh < 5) {
            en = 0;
            PrintLog(VPP_LOG_ERR "SetVPPSR_TRB2: ERROR:not enough dst w(%d)/h(%d) for SR, just "
                                 "disable it.\n",
                     (int)dw, (int)dh);
        }
    }
    Trb2Set_gb_en_sr(regs, en);
    // Follows the scaler alone, so it is set even when super-resolution was refused.
    Trb2Set_gb_en_pixeltype(regs, (hs != 0 || vs != 0) ? 1u : 0u);

    const uint32_t clL = Trb2Get_gb_cl_left(regs), clR = Trb2Get_gb_cl_right(regs);
    const uint32_t clT = Trb2Get_gb_cl_top(regs), clB = Trb2Get_gb_cl_bottom(regs);
    const float W = (float)(clR + 1u - clL), H = (float)(clB + 1u - clT);
    const float th = (clR - clL <= 1000u && clB - clT <= 700u) ? 2.3f : 2.5f;
    uint32_t blend = 1;
    // Blending is switched off only when both directions enlarge by more than th. 640x360 to
    // 1536x864 is a factor of 2.4 against 2.3, giving 0; 1280x720 to 3072x1728 is also 2.4 but
    // against 2.5, giving 1. The size tests come first to avoid dividing by 0.
    if (W > 0.0f && H > 0.0f && (float)dw / W > th && (float)dh / H > th) blend = 0;
    Trb2Set_gb_sr_blend(regs, blend);
    Trb2Set_gb_sr_ctdiffth(regs, 16);
    return QV_OK;
}

unsigned int AdjustVPPSrcClipWidth_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("AdjustVPPSrcClipWidth_TRB2", regs, info)) return 0;
    const uint32_t hs = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_en_hscl, 0);
    // Trims source pixels the scaler does not reach, for deinterlace blits with horizontal scaling
    // only. The scaling stage must have run, since its step, phase and filter are read back; they
    // are not recomputed for the trimmed clip. A return of 0 means nothing was changed.
    if (info->bDIEnable != 1 || (hs != kModeUp && hs != kModeDown)) return 0;

    const uint32_t rot = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_rotation_mode, 0) & 1u;
    const uint32_t clL = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_cl_left, 0);
    const uint32_t clR = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_cl_right, 0);
    const uint32_t clT = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_cl_top, 0);
    const uint32_t clB = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_cl_bottom, 0);
    const uint32_t ds = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_ds_24_x, 0);
    const uint32_t r = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_sd_width_ratio, 0);
    const uint32_t p = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_hs_error, 0);
    const uint32_t d = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_scl_dst_width, 0);
    const uint32_t bic = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_scl_mode, 0);
    const uint32_t fmt = Vpp_Global_read_reg_TRB2(regs, TRB2_FID_gb_src_fmt, 0);

    // Source pixels available after DS24 along the destination width; n below is how many of them
    // are needed.
    const uint32_t m = (rot ? clB + 1u - clT : clR + 1u - clL) >> ds;
    uint32_t n;
    if (hs == kModeUp) {
        // p + (d - 1) * r is the position of the last destination pixel. For 960 to 1920 it is
        // 24576 + 1919 * 16384; less 16384 and divided by 32768 that gives 959, plus 2 is 961,
        // which is capped at the 960 available.
        n = ((p + (d - 1u) * r - 16384u) / 32768u) + 2u;
        if (m < n) n = m;
    } else if (bic) {
        const uint32_t x = p + (d - 1u) * r + 1024u;
        // One more pixel is needed unless the last position falls exactly on a source pixel, which
        // the added 1024 turns into a remainder of 1024. For 1920 to 1280, x = 3930624 gives 1919
        // + 1 + 1 = 1921, capped at 1920.
        n = x / 2048u + 1u + ((x & 0x7FFu) != 1024u ? 1u : 0u);
        if (m < n) n = m;
    } else {
        const uint32_t x = r * d + p;
        // Rounds up. The step was truncated, so long lines can need less than they have: 7000 to
        // 3800 has step 3772, and 3772 * 3800 / 2048 rounds up to 6999. No cap is needed, as the
        // truncated step cannot reach past m and m is at least d + 1.
        const uint32_t need = x / 2048u + ((x & 0x7FFu) != 0 ? 1u : 0u);
        n = d + 1u > need ? d + 1u : need;
    }
    if (n == m) return n;
    const int ch = GetChmodeFromVPPFormat((int)fmt);
    // Keeps whole chroma pairs. n is below m here, so rounding up cannot exceed the pixels
    // available.
    if (ch == 1 || ch == 2) n = (n + 1u) & ~1u;
    // Clip edges are in pixels before DS24, so the count is scaled back before an edge moves. With
    // an odd rotation the top edge moves and the bottom stays; otherwise the right edge moves.
    n <<= ds;
    if (rot)
        Vpp_Global_write_reg_TRB2(regs, TRB2_FID_gb_cl_top, 0, (int)(clB + 1u - n));
    else
        Vpp_Global_write_reg_TRB2(regs, TRB2_FID_gb_cl_right, 0, (int)(clL + n - 1u));
    return n;
}
