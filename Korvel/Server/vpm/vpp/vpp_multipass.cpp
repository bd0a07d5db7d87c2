// Vertical slices of a picture wider than the line buffer (both
// generations), the TRB1 sharpness settings and the last TRB2 checks of
// combinations the engine cannot run.
#include "vpp_format.h"
#include "vpp_stage_util.h"
#include "vpp_stages.h"

using namespace vppstg;

namespace {

// What the multipass arithmetic reads from either image.
struct MpInput {
    // hs uses the scaler's direction codes: 0 none, 2 up, 3 down. r and he are the horizontal step
    // and start phase, with 15 fraction bits when scaling up and 11 when scaling down. clR and clB
    // are inclusive, hence the + 1 wherever a size is formed.
    uint32_t dstW, clL, clR, clT, clB, dsx, dsy, rot, hs, bic, blt, r, e, he, srcFmt, dstFmt;
    uint32_t sr, dstTile;  // TRB2 only
};

struct MpResult {
    // W counts source pixels after the DS24 pre-downscale and P destination pixels; W1 and P1 are
    // the same pair for the first slice.
    uint32_t W, P, W1, P1;
};

// Largest slice pixel count the 14-bit fields can hold.
constexpr uint32_t kMaxSlicePixels = 0x3FFF;

// Shared arithmetic; returns false after printing the failure message.
bool MultiPass(bool trb1, const MpInput& m, const _VPP_BLT_INFO_TRB2* info2,
               const _VPP_BLT_INFO_TRB1* info1, const VPP_INTERNAL* in, MpResult* out) {
    const char* fn = trb1 ? "SetVPPMultiPass_TRB1" : "SetVPPMultiPass_TRB2";
    const RM_RESOURCE_KRV* dst = trb1 ? info1->pSclDstResource : info2->pSclDstResource;
    const int32_t dstLeft = trb1 ? info1->DstRect.left : info2->DstRect.left;

    // 1. Axes.
    uint32_t start, end, E, V;
    // Slices are cut along the destination width. With an odd rotation code that width comes from
    // the source's vertical clip, so the axes swap: E is the source extent along the cut, V the
    // one across it.
    if (!m.rot) {
        start = m.clL;
        end = m.clR;
        E = (m.clR + 1u - m.clL) >> m.dsx;
        V = (m.clB + 1u - m.clT) >> m.dsy;
    } else {
        start = m.clT;
        end = m.clB;
        E = (m.clB + 1u - m.clT) >> m.dsx;
        V = (m.clR + 1u - m.clL) >> m.dsy;
    }

    // 2. Scaling terms.
    const uint32_t s = m.hs == 2 ? 15u : 11u;
    // An unscaled direction has ratio 0 in the registers; 2048 stands for 1.0 at 11 fraction bits,
    // so k units of u pixels then span k * u source pixels.
    const uint32_t R = m.r ? m.r : 2048u;
    const uint32_t tap = m.hs == 0 ? 0u : (m.bic ? 4u : 2u);
    const uint32_t M = tap + ((!trb1 && m.sr) ? 6u : 0u);
    const uint32_t he = (m.hs == 2 && m.bic == 1) ? 0u : m.he;
    const uint32_t plus = m.hs ? 1u : 0u;
    const uint32_t e = m.e;

    // 3. One pass.
    if (!in->bMultiPass) {
        out->W = out->W1 = E;
        out->P = out->P1 = m.dstW;
        return true;
    }

    // 4. A one-line picture cannot be sliced.
    if (V == 1) {
        if (!trb1)
            PrintLog(VPP_LOG_ERR "SetVPPMultiPass_TRB2:!!!!!Error!!!!! scaling not support src "
                                 "height=1 when multipass mode");
        else
            PrintLog("!!!!!WARNING!!!!! scaling not support src height=1 when multipass mode");
        return false;
    }

    // 5. Room for the taps and the redundant edges.
    if (in->SliceWidth < M + 2u * e) {
        if (!trb1)
            PrintLog(VPP_LOG_ERR "SetVPPMultiPass_TRB2: Support width is too small.\n");
        else
            PrintLog(VPP_LOG_ERR "SetVPPMultiPass_TRB1: Support width(%u) is too small for "
                                 "margin(%u) and redundant edges(%u).\n",
                     in->SliceWidth, M, e);
        return false;
    }

    // 6./7. Room and source span of k units of u pixels.
    const uint32_t A = in->SliceWidth - M - 2u * e;
    uint32_t u = 0;
    // u is captured by reference, so the same lambda serves each unit width tried below. For a
    // bicubic 1:2 enlargement R is 16384 and he is 0: one unit of 64 pixels spans (64 * 16384 >>
    // 15) + 1 = 33 source pixels.
    auto span = [&](uint32_t k) -> uint32_t {
        if (trb1 && m.hs == 3) return ((k * R * u) >> 11) + 1u;
        return ((k * R * u + he) >> s) + plus;
    };

    // 8. Unit width.
    const uint32_t tiled = Tiled(dst);
    bool found = false;
    // Tries the wide unit, then the normal one, then the minimal one. A unit is taken when its
    // span fits the room and either two such spans would fit or one span is at least as long as
    // the taps plus one redundant edge.
    for (int tryIx = 0; tryIx < 3 && !found; ++tryIx) {
        const int wide = tryIx == 0 ? 1 : 0, minimal = tryIx == 2 ? 1 : 0;
        u = trb1 ? unitgen_TRB1((int)m.dstFmt, wide, minimal)
                 : unitgen_TRB2(m.dstFmt, wide, minimal, tiled);
        const uint32_t s1 = span(1);
        found = s1 <= A && (A >= 2u * s1 || s1 >= M + e);
    }
    // A unit width of 0 must stop here: the loop that counts units would not end, because neither
    // of its limits would grow with n.
    if (!found || u == 0) {
        PrintLog(VPP_LOG_ERR "%s: no slice unit fits the slice room(%u).\n", fn, A);
        return false;
    }

    // 9. Units per slice.
    uint32_t n = 1;
    while (u * (n + 1u) <= kMaxSlicePixels && span(n + 1u) <= A) ++n;
    uint32_t P = u * n;
    uint32_t W = span(n) + M + e;

    // 10. Even widths in BLT mode with subsampled chroma.
    const bool even = m.blt && (trb1 ? (m.srcFmt == 5 || m.srcFmt == 6)
                                     : GetChmodeFromVPPFormat((int)m.srcFmt) != 0);
    // Rounds down, so the slice still fits its room: 617 becomes 616.
    if (even) W &= ~1u;

    // 11. Destination misalignment against a 256-byte boundary.
    const uint32_t bpp = GetSurfaceBpp(Fmt(dst));
    if (bpp == 0) {
        PrintLog(VPP_LOG_ERR "%s: destination format %d has no bytes per pixel.\n", fn,
                 (int)Fmt(dst));
        return false;
    }
    // The first slice is shortened by this many pixels so that later ones start on the boundary.
    // With 4 bytes per pixel and a left edge of 70, mis = 70 % 64 = 6; the first slice gets 1216 -
    // 6 = 1210 pixels and the second starts at 1280, a multiple of 64. The source loses the scaled
    // amount, 16384 * 6 >> 15 = 3.
    const uint32_t mis = (uint32_t)dstLeft % (256u / bpp);
    uint32_t smis = mis;
    if (m.hs == 2)
        smis = (m.r * mis) >> 15;
    else if (m.hs == 3)
        smis = (m.r * mis) >> 11;

    // 12. First slice.
    uint32_t P1 = P, W1 = W;
    // P must exceed mis, or the unsigned subtraction would wrap. On TRB2 a tiled destination of
    // format 48 keeps the full first slice when fewer than 5 pixels would remain;
    // SetVPPLimitation_TRB2 refuses some slices that narrow.
    bool adjust = P > mis;
    if (!trb1 && adjust && P - mis < 5 && m.dstTile && Fmt(dst) == 48) adjust = false;
    if (adjust) {
        P1 = P - mis;
        if (smis < W) W1 = W - smis;
        // This check and the two after it undo the shortening when the result cannot be used: a
        // single source pixel, at most 3 source pixels for bicubic enlargement, or an odd width
        // where even ones are required.
        if (W1 == 1) {
            P1 = P;
            W1 = W;
        }
        if (m.hs == 2 && m.bic && W1 <= 3) {
            P1 = P1 + mis;
            W1 = W;
        }
        if (even && ((W1 & 1u) || (P1 & 1u))) {
            P1 = P;
            W1 = W;
        }
    }

    // 13. One slice covers the rest.
    if (end <= ((start + W1 - 1u) | in->SliceEdge)) P = P1 = m.dstW;

    // 14. Source reach of a slice.
    uint32_t t;
    // Source distance covered by Qp destination pixels. It takes the phase from the register
    // (m.he), not the he that was zeroed for bicubic enlargement. With r = 16384, phase 24576 and
    // Qp = 1216 on TRB2 bicubic: (1215 * 16384 + 24576) >> 15 = 608, plus 1 gives 609.
    auto reach = [&](uint32_t Qp) -> uint32_t {
        if (!trb1) {
            if (m.hs == 2) return (((Qp - 1u) * m.r + m.he) >> 15) + (m.bic ? 1u : (uint32_t)-1);
            if (m.hs == 3)
                return m.bic ? (((Qp - 1u) * m.r + m.he) >> 11) + 1u : (m.r * Qp + m.he) >> 11;
            return Qp;
        }
        if (m.hs == 2) return (((Qp - 1u) * m.r + m.he) >> 15) + 2u * m.bic - 1u;
        if (m.hs == 3) {
            uint32_t x = (m.r * Qp) >> 11;
            if (m.bic) x = (x + 2u) >> 1;
            return x;
        }
        return Qp;
    };
    if (!trb1) {
        // t is how far a following slice has to step back for its taps and redundant edge. If a
        // full slice does not reach beyond it, the second slice would begin before the picture, so
        // TRB2 gives up.
        t = m.hs == 2 ? 3u + e : (m.hs == 3 && m.bic ? 2u + e : e);
        if (m.sr) t += 6u;
        const uint32_t xP = reach(P);
        if (xP <= t) {
            PrintLog(VPP_LOG_ERR "SetVPPMultiPass_TRB2:valid src-slice-width(%d) <= redundant "
                                 "edge(%d), the clipstart of second slice will be negative!!\n",
                     (int)xP, (int)t);
            return false;
        }
    } else {
        t = e + 2u * m.bic;
    }
    // A shortened first slice may fall below that limit although a full one does not, so it goes
    // back to full size.
    if (reach(P1) <= t) {
        P1 = P;
        W1 = W;
    }

    out->W = W;
    out->P = P;
    out->W1 = W1;
    out->P1 = P1;
    return true;
}

}  // namespace

QVRESULT SetVPPMultiPass_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    // Runs after SetVPPScaling_TRB2 and SetVPPSR_TRB2, whose ratio, phase, filter, edge and
    // super-resolution fields it reads back. On failure the four slice fields keep their earlier
    // values.
    if (!ArgsOk("SetVPPMultiPass_TRB2", regs, info)) return QV_E_INVALIDARG;
    MpInput m;
    m.dstW = Trb2Get_gb_scl_dst_width(regs);
    m.clL = Trb2Get_gb_cl_left(regs);
    m.clR = Trb2Get_gb_cl_right(regs);
    m.clT = Trb2Get_gb_cl_top(regs);
    m.clB = Trb2Get_gb_cl_bottom(regs);
    m.dsx = Trb2Get_gb_ds_24_x(regs);
    m.dsy = Trb2Get_gb_ds_24_y(regs);
    m.rot = Trb2Get_gb_rotation_mode(regs) & 1u;
    m.hs = Trb2Get_gb_en_hscl(regs);
    m.bic = Trb2Get_gb_scl_mode(regs);
    m.blt = Trb2Get_gb_blt_mode(regs);
    m.r = Trb2Get_gb_sd_width_ratio(regs);
    m.e = Trb2Get_gb_redundant_edge_width(regs);
    m.he = Trb2Get_gb_hs_error(regs);
    m.srcFmt = Trb2Get_gb_src_fmt(regs);
    m.dstFmt = Trb2Get_gb_scl_dst_fmt(regs);
    m.sr = Trb2Get_gb_en_sr(regs);
    m.dstTile = Trb2Get_gb_dst_tile(regs);
    MpResult res;
    if (!MultiPass(false, m, info, nullptr, info->pInternal, &res)) return QV_E_INVALIDARG;
    Trb2Set_gb_slice_width(regs, res.W);
    Trb2Set_gb_slice_pixel_num(regs, res.P);
    Trb2Set_gb_slice_width_1st(regs, res.W1);
    Trb2Set_gb_slice_pixel_num_1st(regs, res.P1);
    return QV_OK;
}

QVRESULT SetVPPMultiPass_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info) {
    if (!ArgsOk("SetVPPMultiPass_TRB1", regs, info)) return QV_E_INVALIDARG;
    MpInput m;
    m.dstW = Trb1Get_gb_scl_dst_width(regs);
    m.clL = Trb1Get_gb_cl_left(regs);
    m.clR = Trb1Get_gb_cl_right(regs);
    m.clT = Trb1Get_gb_cl_top(regs);
    m.clB = Trb1Get_gb_cl_bottom(regs);
    m.dsx = Trb1Get_gb_ds_24_x(regs);
    m.dsy = Trb1Get_gb_ds_24_y(regs);
    m.rot = Trb1Get_gb_rotation_mode(regs) & 1u;
    m.hs = Trb1Get_gb_en_hscl(regs);
    m.bic = Trb1Get_gb_scl_mode(regs);
    m.blt = Trb1Get_gb_blt_mode(regs);
    m.r = Trb1Get_gb_sd_width_ratio(regs);
    m.e = Trb1Get_gb_redundant_edge_width(regs);
    m.he = Trb1Get_gb_hs_error(regs);
    m.srcFmt = Trb1Get_gb_src_fmt(regs);
    m.dstFmt = Trb1Get_gb_scl_dst_fmt(regs);
    m.sr = 0;
    m.dstTile = 0;
    MpResult res;
    if (!MultiPass(true, m, nullptr, info, info->pInternal, &res)) return QV_E_INVALIDARG;
    Trb1Set_gb_slice_width(regs, res.W);
    Trb1Set_gb_slice_pixel_num(regs, res.P);
    Trb1Set_gb_slice_width_1st(regs, res.W1);
    Trb1Set_gb_slice_pixel_num_1st(regs, res.P1);
    // Reached for a one-pass picture too, since MultiPass succeeds there with the whole width as
    // its single slice.
    Trb1Set_gb_first_slice(regs, 2);
    info->pInternal->bDriverCut = 0;
    return QV_OK;
}

QVRESULT SetVPPSharpness_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info) {
    if (!ArgsOk("SetVPPSharpness_TRB1", regs, info)) return QV_E_INVALIDARG;
    // With sharpness off the fields keep whatever they held. SetVPPScaling_TRB1 widens the
    // redundant edge by one pixel for the same flag.
    if (!info->bSharpness) return QV_OK;
    Trb1Set_gb_sharpness_th(regs, 1);
    Trb1Set_gb_sharp_filter_s1(regs, 4);
    Trb1Set_gb_sharp_filter_s2(regs, 5);
    Trb1Set_gb_sharp_uv_filter_reduce(regs, 1);
    Trb1Set_gb_sharp_th_max(regs, 7);
    Trb1Set_gb_sharp_diff_th(regs, 8);
    return QV_OK;
}

QVRESULT SetVPPSharpness_TRB2(_Vpp_Global_regs_TRB2* /*regs*/, _VPP_BLT_INFO_TRB2* /*info*/) {
    return QV_OK;
}

QVRESULT SetVPPLimitation_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    // Reads the slice fields and lbuf_size, so it belongs after the stages that set them. The
    // first two conflicts are settled by clearing a field; the later ones reject the blit.
    if (!ArgsOk("SetVPPLimitation_TRB2", regs, info)) return QV_E_INVALIDARG;
    // 1./2. Settings the engine cannot combine.
    if (Trb2Get_gb_fixcolor_mode(regs) == 2 && Trb2Get_gb_cpt_en(regs))
        Trb2Set_gb_fixcolor_mode(regs, 0);
    const uint32_t dstFmt = Trb2Get_gb_scl_dst_fmt(regs);
    if ((dstFmt == 7 || dstFmt == 8 || dstFmt == 14) && Trb2Get_gb_signat_sel_io(regs) == 3)
        Trb2Set_gb_signat_sel_io(regs, 0);

    // 3. Tiled P010 destination: no slice of 1 to 4 pixels.
    if (Trb2Get_gb_dst_tile(regs) && dstFmt == 14) {
        const uint32_t pn = Trb2Get_gb_slice_pixel_num(regs);
        const uint32_t pn1 = Trb2Get_gb_slice_pixel_num_1st(regs);
        bool bad = false;
        if (info->pInternal->bMultiPass) {
            // Testing pn first also keeps a zero out of the modulo below. A remainder of 0 means
            // the last slice is a full one. Example: width 1222 with pn1 = 610 and pn = 608 leaves
            // 612 % 608 = 4 pixels, which is refused.
            if (pn <= 4) {
                bad = true;
            } else {
                const uint32_t last = (Trb2Get_gb_scl_dst_width(regs) - pn1) % pn;
                bad = last >= 1 && last <= 4;
            }
        }
        if (pn1 <= 4 && Trb2Get_gb_scl_dst_clipx(regs) % 8u == 4u) bad = true;
        if (bad) {
            PrintLog(VPP_LOG_ERR "SetVPPLimitation_TRB2:Don't support <DST format = P010 tile> + "
                                 "<DST slice width <= 4> case!\n");
            return QV_E_INVALIDARG;
        }
    }

    // 4. HQVPP mode needs 32 pixels of line buffer.
    if (info->bDIEnable && Trb2Get_gb_lbuf_size(regs) < 32) {
        PrintLog(VPP_LOG_ERR "SetVPPLimitation_TRB2:Clip width or slice width can't less than 32 "
                             "in HQVPP mode!\n");
        return QV_E_INVALIDARG;
    }
    return QV_OK;
}
