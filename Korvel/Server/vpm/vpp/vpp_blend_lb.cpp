// Alpha blending of the source over the destination (TRB2) and the sharing
// out of the on-chip line buffer between the units that keep picture lines
// (both generations): supported slice width, unit offsets and pitches, and
// whether the blit has to be cut into vertical slices.
#include <cmath>
#include <cstring>

#include "vpp_format.h"
#include "vpp_lb_tables.h"
#include "vpp_stage_util.h"
#include "vpp_stages.h"

using namespace vppstg;

// Turns the registers and record of one blit into blending settings and a split of the line
// buffer, counted in units of 16 or 32 pixels. On TRB2 the blending step has to run before the
// split, which reads the blend enable back from the registers and is then replayed from a small
// per-thread cache or worked out anew; TRB1 works it out on each call. Both generations classify
// the source format, align the clip window, add up the cost of one unit, divide the capacity by
// it, apply width limits and lay the units out one behind another. Results go to the registers and
// to SliceWidth, SliceEdge and bMultiPass.
const uint32_t g_VppLbSliceAlign[12] = {16, 2, 16, 16, 16, 1, 16, 8, 8, 1, 8, 8};
// Indexed by b + 4 * (srcTile + 2 * rot), b coming from the source class. The classes give b as 0,
// 1 or 3, so the -1 entries in column 2 are not read. A linear source with b 3 reads entry 3 and
// gets 5; rotated, it reads entry 11 and gets 129.
const int32_t g_VppLbBaseLinesTrb2[16] = {3, 3, -1, 5, 16, 16, 32, 32, 129, 129, -1, 129, 16, 32, 32, 64};
// Same index as the TRB2 table. The linear rows hold one line less than there, while the tiled
// rows are equal.
const int32_t g_VppLbBaseLinesTrb1[16] = {2, 2, -1, 4, 16, 16, 32, 32, 128, 128, -1, 128, 16, 32, 32, 64};
// Indexed by 6 * dstTile + 3 * BLT + column, the column being 0, 1 or 2 for 1, 2 or 4 bytes per
// pixel. A tiled 4-byte destination in BLT mode reads entry 11 and gets 150.
const double g_VppLbWriteBackTrb2[12] = {10, 19, 38, 38, 75, 75, 19, 38, 75, 75, 150, 150};

namespace {

const auto& kSliceAlign = g_VppLbSliceAlign;
const auto& kBaseLinesTrb2 = g_VppLbBaseLinesTrb2;
const auto& kBaseLinesTrb1 = g_VppLbBaseLinesTrb1;
const auto& kWriteBack = g_VppLbWriteBackTrb2;

// Rounding up is written as Trunc(x + 0.99) below, so a fraction under 0.01 is dropped: 15.5 gives
// 16, but 15.005 gives 15.
inline double Trunc(double x) { return std::trunc(x); }
inline uint32_t FloorTo(uint32_t v, uint32_t a) { return v / a * a; }

// Bytes per pixel of a VPP format code.
inline uint32_t CodeBpp(uint32_t code) { return GetSurfaceBpp(FmtConvertVPP2HW(code)); }

}  // namespace

// Normalises the alpha modes in the record as well as writing the registers, so later readers of
// info see the corrected modes. A mode that needs an alpha channel the surface lacks is replaced
// by 0 and logged, and the blit still goes on with QV_OK.
QVRESULT SetVPPBld_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("SetVPPBld_TRB2", regs, info)) return QV_E_INVALIDARG;
    const bool srcAlpha = IsSrcAlphaFormat_hsf(Fmt(info->pSrcResource), 0) != 0;
    const bool dstAlpha =
        IsHaveAlphaChannel((VPPSURFFMT_TRB2)Trb2Get_gb_scl_dst_fmt(regs)) != 0;
    bool warn = false;

    Trb2Set_gb_mob_blending_en(regs, info->bAlphaBlend & 1u);
    if (info->bAlphaBlend) {
        Trb2Set_gb_mob_blending_rounding(regs, 1);
        // Mode 1 takes alpha from the source and mode 2 from the destination. Without that channel
        // the enable written above is taken back, which also changes the line buffer split, as it
        // reads this bit.
        if ((info->SrcAlphaMode == 1 && !srcAlpha) || (info->SrcAlphaMode == 2 && !dstAlpha)) {
            info->SrcAlphaMode = 0;
            Trb2Set_gb_mob_blending_en(regs, 0);
            warn = true;
        }
        Trb2Set_gb_mob_blending_method(regs, info->bAlphaPremultiplied & 1u);
        Trb2Set_gb_mob_blending_mode(regs, info->SrcAlphaMode & 3u);
    }
    if ((info->AlphaOutMode == 1 && !srcAlpha) || (info->AlphaOutMode == 2 && !dstAlpha)) {
        info->AlphaOutMode = 0;
        warn = true;
    }
    Trb2Set_gb_mob_dst_alphamode(regs, info->AlphaOutMode & 3u);
    // Overrides the mode written just above: with blending not requested and alpha on both sides,
    // the output alpha mode is 1 whatever the record asked for.
    if (!info->bAlphaBlend && srcAlpha && dstAlpha) Trb2Set_gb_mob_dst_alphamode(regs, 1);
    // SrcAlphaMode may have become 0 only through the check above, so the plane alpha is written
    // in that case too, although blending is then off.
    if (info->bAlphaBlend && info->SrcAlphaMode == 0)
        Trb2Set_gb_mob_bldalpha(regs, info->PlaneAlpha & 0xFFu);
    if (warn)
        PrintLog(":VPP:W:SetVPPBld_TRB2: Alpha Blend mode's param has problem, disable blend.\r\n");
    return QV_OK;
}

namespace {

// The split of the line buffer reads only these values; a player's frames
// repeat them, so the thread's last few successful splits (a frame may run
// several blits: a fill, the mix, the conversion for the screen) are kept
// with their answers and replayed while their inputs come again.
struct LineBufferKeyTrb2 {
    // Each register value that ComputeLineBufferTrb2 reads has to appear here. A new input left
    // out of the key would let a split made for another value of it be replayed.
    uint32_t srcFmt, srcTile, dstFmt, clL, clR, clT, clB, dsx, dsy, blt, scl, vscl, dstW, sr, rot,
        dstTile, blend, peak;
    // The inputs that come from the record instead of the registers, reduced to 0 or 1 so that
    // different non-zero flag words still match.
    uint32_t di, two, srcAlpha;
    bool operator==(const LineBufferKeyTrb2& o) const { return memcmp(this, &o, sizeof o) == 0; }
};

// What a successful split writes (the unit fields only as the key's
// deinterlacing, scaling and super-resolution switches select them).
struct LineBufferTrb2 {
    uint32_t sliceEdge, sliceWidth, multiPass;
    uint32_t lbufSize, inSize, direfInOffset, diOffset, diSize;
    uint32_t sclYuvOffset, sclYuvPitch, sclAOffset, sclAPitch;
    uint32_t srYOffset, srYPitch, srAPitch, srUvOffset, srUvPitch, srAOffset;
    uint32_t cptOffset, cptSize;
};

struct LineBufferCacheTrb2 {
    static constexpr int kEntries = 4;
    struct Entry {
        // Guards the key and split, which mean nothing until the first store into this entry.
        bool valid = false;
        LineBufferKeyTrb2 key;
        LineBufferTrb2 split;
    } entries[kEntries];
    int next = 0;  // the entry a new split replaces
};

// One cache per thread, so lookups and stores need no lock.
thread_local LineBufferCacheTrb2 t_lineBufferTrb2;

LineBufferKeyTrb2 LineBufferKeyOf(const _Vpp_Global_regs_TRB2* regs, const _VPP_BLT_INFO_TRB2* info) {
    LineBufferKeyTrb2 k;
    memset(&k, 0, sizeof k);  // padding too: the key compares as bytes
    k.srcFmt = Trb2Get_gb_src_fmt(regs);
    k.srcTile = Trb2Get_gb_src_tile(regs);
    k.dstFmt = Trb2Get_gb_scl_dst_fmt(regs);
    k.clL = Trb2Get_gb_cl_left(regs);
    k.clR = Trb2Get_gb_cl_right(regs);
    k.clT = Trb2Get_gb_cl_top(regs);
    k.clB = Trb2Get_gb_cl_bottom(regs);
    k.dsx = Trb2Get_gb_ds_24_x(regs);
    k.dsy = Trb2Get_gb_ds_24_y(regs);
    k.blt = Trb2Get_gb_blt_mode(regs);
    k.scl = Trb2Get_gb_scl_mode(regs);
    k.vscl = Trb2Get_gb_en_vscl(regs);
    k.dstW = Trb2Get_gb_scl_dst_width(regs);
    k.sr = Trb2Get_gb_en_sr(regs);
    k.rot = Trb2Get_gb_rotation_mode(regs) & 1u;
    k.dstTile = Trb2Get_gb_dst_tile(regs);
    k.blend = Trb2Get_gb_mob_blending_en(regs);
    k.peak = Trb2Get_gb_seq_id_peaklevel(regs);
    k.di = info->bDIEnable != 0;
    k.two = info->b2FrameMode != 0;
    k.srcAlpha = IsSrcAlphaFormat_hsf(Fmt(info->pSrcResource), 0) != 0;
    return k;
}

// Reads the split back from where the computation left it, so it must run directly after a
// successful one. Fields of units that are switched off pick up whatever their registers held; the
// replay skips them under the same switches.
LineBufferTrb2 LineBufferTaken(const _Vpp_Global_regs_TRB2* regs, const VPP_INTERNAL* in) {
    LineBufferTrb2 v;
    v.sliceEdge = in->SliceEdge;
    v.sliceWidth = in->SliceWidth;
    v.multiPass = in->bMultiPass;
    v.lbufSize = Trb2Get_gb_lbuf_size(regs);
    v.inSize = Trb2Get_gb_vpp_in_size(regs);
    v.direfInOffset = Trb2Get_gb_vpp_diref_in_offset(regs);
    v.diOffset = Trb2Get_gb_vpp_di_offset(regs);
    v.diSize = Trb2Get_gb_vpp_di_size(regs);
    v.sclYuvOffset = Trb2Get_gb_lb_scl_yuv_offset(regs);
    v.sclYuvPitch = Trb2Get_gb_lb_scl_yuv_pitch(regs);
    v.sclAOffset = Trb2Get_gb_lb_scl_a_offset(regs);
    v.sclAPitch = Trb2Get_gb_lb_scl_a_pitch(regs);
    v.srYOffset = Trb2Get_gb_lb_sr_y_offset(regs);
    v.srYPitch = Trb2Get_gb_lb_sr_y_pitch(regs);
    v.srAPitch = Trb2Get_gb_lb_sr_a_pitch(regs);
    v.srUvOffset = Trb2Get_gb_lb_sr_uv_offset(regs);
    v.srUvPitch = Trb2Get_gb_lb_sr_uv_pitch(regs);
    v.srAOffset = Trb2Get_gb_lb_sr_a_offset(regs);
    v.cptOffset = Trb2Get_gb_lb_cpt_offset(regs);
    v.cptSize = Trb2Get_gb_lb_cpt_size(regs);
    return v;
}

// Writes a kept split as ComputeLineBufferTrb2 wrote it.
void LineBufferReplay(const LineBufferKeyTrb2& k, const LineBufferTrb2& v,
                      _Vpp_Global_regs_TRB2* regs, VPP_INTERNAL* in) {
    in->SliceEdge = v.sliceEdge;
    in->bMultiPass = v.multiPass;
    Trb2Set_gb_lbuf_size(regs, v.lbufSize);
    Trb2Set_gb_vpp_in_size(regs, v.inSize);
    Trb2Set_gb_vpp_diref_in_offset(regs, v.direfInOffset);
    // These conditions mirror the ones in ComputeLineBufferTrb2. If a unit's registers are written
    // there under a new condition, the same condition is needed here, or a replay would differ
    // from a computed split.
    if (k.di) {
        Trb2Set_gb_vpp_di_offset(regs, v.diOffset);
        Trb2Set_gb_vpp_di_size(regs, v.diSize);
    }
    if (k.vscl != 0) {
        Trb2Set_gb_lb_scl_yuv_offset(regs, v.sclYuvOffset);
        Trb2Set_gb_lb_scl_yuv_pitch(regs, v.sclYuvPitch);
        if (k.scl) {
            Trb2Set_gb_lb_scl_a_offset(regs, v.sclAOffset);
            Trb2Set_gb_lb_scl_a_pitch(regs, v.sclAPitch);
        }
    }
    if (k.sr) {
        Trb2Set_gb_lb_sr_y_offset(regs, v.srYOffset);
        Trb2Set_gb_lb_sr_y_pitch(regs, v.srYPitch);
        Trb2Set_gb_lb_sr_a_pitch(regs, v.srAPitch);
        Trb2Set_gb_lb_sr_uv_offset(regs, v.srUvOffset);
        Trb2Set_gb_lb_sr_uv_pitch(regs, v.srUvPitch);
        Trb2Set_gb_lb_sr_a_offset(regs, v.srAOffset);
    }
    Trb2Set_gb_lb_cpt_offset(regs, v.cptOffset);
    Trb2Set_gb_lb_cpt_size(regs, v.cptSize);
    in->SliceWidth = v.sliceWidth;
}

QVRESULT ComputeLineBufferTrb2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);

}  // namespace

// Looks for the inputs among the kept splits and computes only on a miss. Both paths leave the
// same registers and VPP_INTERNAL fields behind, so callers can't tell them apart.
QVRESULT SetVPPLineBuffer_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    if (!ArgsOk("SetVPPLineBuffer_TRB2", regs, info)) return QV_E_INVALIDARG;
    const LineBufferKeyTrb2 key = LineBufferKeyOf(regs, info);
    LineBufferCacheTrb2& cache = t_lineBufferTrb2;
    for (const LineBufferCacheTrb2::Entry& e : cache.entries) {
        if (e.valid && e.key == key) {
            LineBufferReplay(key, e.split, regs, info->pInternal);
            return QV_OK;
        }
    }
    const QVRESULT r = ComputeLineBufferTrb2(regs, info);
    if (r == QV_OK) {  // a refused split is computed (and logged) each time
        LineBufferCacheTrb2::Entry& e = cache.entries[cache.next];
        // Entries are replaced in the order they were stored; a hit does not renew one. Four
        // repeating blits are thus served from the cache, while five different ones in rotation
        // would miss each time.
        cache.next = (cache.next + 1) % LineBufferCacheTrb2::kEntries;
        e.valid = true;
        e.key = key;
        e.split = LineBufferTaken(regs, info->pInternal);
    }
    return r;
}

namespace {

// Works in two halves: steps 1 to 10 find how many units of U pixels fit, and the rest lays out
// the buffer for that count. Registers are written only after the last refusal, so a refused split
// leaves them as they were.
QVRESULT ComputeLineBufferTrb2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info) {
    VPP_INTERNAL* in = info->pInternal;

    const uint32_t srcFmt = Trb2Get_gb_src_fmt(regs);
    const uint32_t srcTile = Trb2Get_gb_src_tile(regs);
    const uint32_t dstFmt = Trb2Get_gb_scl_dst_fmt(regs);
    const uint32_t clL = Trb2Get_gb_cl_left(regs), clR = Trb2Get_gb_cl_right(regs);
    const uint32_t clT = Trb2Get_gb_cl_top(regs), clB = Trb2Get_gb_cl_bottom(regs);
    const uint32_t dsx = Trb2Get_gb_ds_24_x(regs), dsy = Trb2Get_gb_ds_24_y(regs);
    const uint32_t BLT = Trb2Get_gb_blt_mode(regs);
    const uint32_t scl = Trb2Get_gb_scl_mode(regs);
    const uint32_t vscl = Trb2Get_gb_en_vscl(regs);
    const uint32_t dstW = Trb2Get_gb_scl_dst_width(regs);
    const uint32_t sr = Trb2Get_gb_en_sr(regs);
    const uint32_t rot = Trb2Get_gb_rotation_mode(regs) & 1u;
    const uint32_t dstTile = Trb2Get_gb_dst_tile(regs);
    const uint32_t blend = Trb2Get_gb_mob_blending_en(regs);
    const uint32_t peak = Trb2Get_gb_seq_id_peaklevel(regs);
    const bool di = info->bDIEnable != 0;
    const bool two = info->b2FrameMode != 0;

    // The clip registers are inclusive, hence the + 1. With an odd rotation code the picture's
    // height runs along the line buffer, so top and bottom take the place of left and right.
    const uint32_t cw = rot ? clB + 1u - clT : clR + 1u - clL;
    // The shifted width is the divisor of the scaling ratio below; a clip 3 wide with dsx 2 would
    // give 0.
    if ((cw >> dsx) == 0) {
        PrintLog(VPP_LOG_ERR "SetVPPLineBuffer_TRB2: clip width %u leaves no source column "
                             "after DS24 (%u).\n",
                 cw, dsx);
        return QV_E_INVALIDARG;
    }
    const double r = (double)dstW / (double)(cw >> dsx);
    // Two-frame output doubles the lines of the units behind the deinterlacer, but not in BLT
    // mode.
    const double k2 = (two && BLT == 0) ? 2.0 : 1.0;
    const int ch = GetChmodeFromVPPFormat((int)srcFmt);
    const bool f = (ch == 1 && rot == 0) || ch == 2;
    const bool srcAlpha = IsSrcAlphaFormat_hsf(Fmt(info->pSrcResource), 0) != 0;
    const uint32_t sBpp = CodeBpp(srcFmt), dBpp = CodeBpp(dstFmt);
    const bool out420 = dBpp == 1 || dstFmt == 14;

    // 1. Source class.
    uint32_t U, g, b;
    double Q;
    if (srcFmt == 7 || srcFmt == 8 || srcFmt == 9 || srcFmt == 14) {
        // U is the unit width in pixels and Q the divisor that turns a line's cost into entries
        // per unit; U * Q is 640 in each class. g picks the row of the alignment table and b the
        // column of the base-line table.
        U = 32, Q = 20.0, g = 0, b = 3;
    } else if ((srcFmt >= 2 && srcFmt <= 4) || (srcFmt >= 10 && srcFmt <= 12)) {
        U = 16, Q = 40.0, g = 2, b = 0;
    } else if (srcFmt == 5 || srcFmt == 6) {
        U = 32, Q = 20.0, g = 0, b = 1;
    } else {
        U = 16, Q = 40.0, g = 0, b = 0;
    }

    // 2. Alignment and aligned window.
    const uint32_t a = kSliceAlign[(srcTile ? 2u : 0u) + rot + 4u * g];
    in->SliceEdge = a - 1u;
    const uint32_t start = (rot ? clT : clL) >> dsx;
    const uint32_t end = (rot ? clB : clR) >> dsx;
    // Widens the window to whole alignment steps on both sides. Inclusive edges 10 and 1929 with a
    // = 16 give 1920 + 16 - 0 = 1936.
    const uint32_t W = FloorTo(end, a) + a - FloorTo(start, a);

    // 3. Unit constants.
    const double d1 = ch == 2 ? 2.5 : 3.0;
    const double d2 = ch == 2 ? 1.5 : 2.0;
    const double d3 = f ? 10.0 : 2.0;
    const double t = scl ? (vscl == 2 ? 4.0 : 3.0) : 1.0;
    const double aL = !srcAlpha ? 0.0 : (vscl == 2 ? 3.0 : 2.0);
    const double s1 = sr ? 6.0 : 0.0, s2 = sr ? 3.0 : 0.0;
    // With scl set, alpha has lines of its own and ws covers colour only. Otherwise both share one
    // line, so ws itself grows when the source has alpha.
    const double ws = scl ? 30.0 : (srcAlpha ? 53.34 : 40.0);
    double o1, o2, p1, p2, p3;
    if (dstTile) {
        o1 = dBpp == 1 ? (BLT ? 20.0 : 17.0) : (BLT ? 12.0 : 9.0);
        o2 = BLT == 0 ? 9.0 : (dstFmt == 14 ? 12.0 : 10.0);
        if (dBpp == 4)
            p1 = 12, p2 = 2, p3 = 40;
        else if (dBpp == 1)
            p1 = 120, p2 = 4, p3 = 10;
        else if (dBpp == 2)
            p1 = 24, p2 = 4, p3 = 20;
        else
            p1 = 24, p2 = 4, p3 = 10;
        // Blending doubles the output lines, for a tiled destination only. This is why the blend
        // enable belongs to the cache key.
        if (blend) o1 *= 2.0, o2 *= 2.0;
    } else {
        o1 = o2 = 3.0;
        p1 = p2 = 0.0;
        p3 = dBpp == 4 ? 40.0 : (dBpp == 2 ? 20.0 : 10.0);
    }
    const double oc = dstFmt == 14 ? 40.0 : 20.0;
    const double c = kWriteBack[6u * dstTile + 3u * BLT + (dBpp / 2u > 2u ? 2u : dBpp / 2u)];

    // 4. Base lines.
    double m, Ld, Lr, F;
    const double bl = (double)kBaseLinesTrb2[b + 4u * (srcTile + 2u * rot)];
    if (di) {
        m = bl;
        // Deinterlacing needs a minimum of input lines whatever the table says. With ch 2 and 32
        // lines, Ld is 80 and Lr 48; d3 is 10, so F is 90 for one output frame and 95 for two.
        const double least = ch == 2 ? (srcTile ? 30.0 : 24.0) : 12.0;
        if (m < least) m = least;
        Ld = Trunc(d1 * m + 0.99);
        Lr = Trunc(d2 * m + 0.99);
        F = Ld + Trunc((two ? d2 : 1.0) * d3 + 0.99);
    } else {
        m = bl;
        if (f && m < 10.0) m = 10.0;
        Ld = m;
        Lr = 0.0;
        F = Ld;
    }

    // 5. Cost per unit.
    double K = F;
    // K is the cost of one unit of width. The terms follow the layout in steps 11 and 12, so a
    // change to a pitch or line count there has to be made here as well, or the units would
    // outgrow the buffer.
    if (vscl != 0) {
        // With scl set the scaler's lines are as long as the source, so the ratio r plays no part;
        // without it they have the output's length and grow with r.
        if (scl)
            K += ws / Q * t * k2 + 10.0 / Q * aL * k2;
        else
            K += t * k2 * ws / Q * r;
    }
    if (sr) K += s1 * k2 * 10.0 / Q * r + 20.0 / Q * r * s2 * k2 + 10.0 / Q * r * s2 * k2;
    const double e = p3 / Q * r;
    K += o1 * k2 * e;
    if (out420)
        K += o2 * k2 * (oc / Q * r) + e * p2 * k2 + p2 * k2 * (oc / Q * r);
    else
        K += p2 * k2 * e;

    // 6. Fixed lines.
    double G = 0.0;
    // G collects what doesn't grow with the width. Pitches are rounded up in the layout, which can
    // cost one more entry per line, so each line counts once here.
    if (vscl != 0) G += (t + aL) * k2;
    if (sr) G += (s1 + 2.0 * s2) * k2;
    if (dstTile) G += Trunc((out420 ? 3.0 : 1.0) * p1 * p3 / 640.0 + 0.99) * k2;
    G += (out420 ? 2.0 : 1.0) * c * k2;

    // 7./8. Supported width and its limits.
    double swd = Trunc((1999.0 - G) / K) * U;
    // Fixed lines above the capacity make the result negative, and converting a negative double to
    // unsigned is undefined.
    if (swd < 0.0) swd = 0.0;
    uint32_t swp = (uint32_t)swd;
    if (BLT) {
        if (swp > 8192) swp = 8192;
    } else if (dsy == 1) {
        if (2u * swp > 2048u) swp = 1024;
    } else if (dsy == 2) {
        if (4u * swp > 4096u) swp = 1024;
    }
    if (rot == 0 && !srcTile && (dsy == 1 || dsy == 2)) {
        uint32_t limit;
        if (sBpp == 4)
            limit = dsy == 1 ? 2048 : 512;
        else if (srcFmt == 14)
            limit = dsy == 1 ? 960 : 224;
        else if (sBpp == 2)
            limit = dsy == 1 ? 4096 : 1024;
        else if (sBpp == 1 && ch == 2)
            limit = dsy == 1 ? 1920 : 448;
        else
            limit = 0;
        // Each peak level halves the limit: 960 becomes 480 at level 1. A limit of 0 leaves no
        // unit, so such a format is refused in step 9; a window within the limit isn't touched.
        limit >>= peak;
        if (swp > limit && limit < W) swp = limit;
    }

    // 9. Units.
    uint32_t n = swp / U;
    uint32_t width = n * U;
    // Deinterlacing holds the width to whole units within 324 pixels, which is 320 for either unit
    // size.
    if (di && width >= 325) {
        n = 324 / U;
        width = n * U;
    }
    const bool slicing = width < W;
    // A slice gives up 2 * (a - 1) pixels at the end of the function. A width no greater than that
    // would make the unsigned SliceWidth 0 or wrap around.
    if (n == 0 || (slicing && width <= 2u * a - 2u)) {
        PrintLog(VPP_LOG_ERR "SetVPPLineBuffer_TRB2: line buffer has no room for one unit "
                             "(supported width %u, aligned window %u).\n",
                 width, W);
        in->SliceWidth = 0;
        return QV_E_INVALIDARG;
    }

    // 10. One pass or slices.
    uint32_t v = 0;
    uint32_t inSize;
    if (slicing) {
        inSize = (uint32_t)Trunc(m * n);
    } else {
        // The window fits in one pass, so the count shrinks from what the buffer could hold to
        // what the window needs, rounded up to whole units.
        n = (uint32_t)Trunc((double)W / U + 0.99);
        width = n * U;
        inSize = (uint32_t)Trunc(m * n);
        if (BLT) {
            // BLT shares the buffer evenly between input and output, hence 999, about half of the
            // capacity. A window of 1920 with U 32 has 60 units and 999 / 60 = 16 lines, so v is
            // 960; ch 2 needs an even line count.
            uint32_t per = 999u / n;
            if (ch == 2) per &= ~1u;
            v = n * per;
            inSize = v;
        }
    }

    // 12 (part). The compression step divides by q; a q of 0 means no room either.
    const double q = Trunc(0.99 + r * (p3 * n / Q));
    if (q <= 0.0) {
        PrintLog(VPP_LOG_ERR "SetVPPLineBuffer_TRB2: line buffer has no room for one unit of "
                             "output compression (ratio %f, units %u).\n",
                 r, n);
        in->SliceWidth = 0;
        return QV_E_INVALIDARG;
    }

    in->bMultiPass = slicing ? 1u : 0u;
    Trb2Set_gb_lbuf_size(regs, width);
    Trb2Set_gb_vpp_in_size(regs, inSize);

    // 11. Layout.
    double o = n * Ld;
    // Lies inside the input area and doesn't move o. With Ld 80, Lr 48 and 10 units, the reference
    // input starts at 480 of the first 800 entries.
    Trb2Set_gb_vpp_diref_in_offset(regs, (uint32_t)Trunc(Lr * n));
    if (di) {
        const uint32_t diSize = (uint32_t)Trunc(n * d3);
        Trb2Set_gb_vpp_di_offset(regs, (uint32_t)o);
        Trb2Set_gb_vpp_di_size(regs, diSize);
        o += Trunc(diSize * (two ? d2 : 1.0));
    }
    if (vscl != 0) {
        if (scl) {
            Trb2Set_gb_lb_scl_yuv_offset(regs, (uint32_t)o);
            const double pitch = Trunc(ws * n / Q + 0.99) * k2;
            Trb2Set_gb_lb_scl_yuv_pitch(regs, (uint32_t)pitch);
            // k2 is already part of the pitch, so only the line count is applied here.
            o += Trunc(pitch * t);
            Trb2Set_gb_lb_scl_a_offset(regs, (uint32_t)o);
            const double aPitch = Trunc(10.0 * n / Q + 0.99) * k2;
            Trb2Set_gb_lb_scl_a_pitch(regs, (uint32_t)aPitch);
            o += Trunc(aPitch * aL);
        } else {
            Trb2Set_gb_lb_scl_yuv_offset(regs, (uint32_t)o);
            const double pitch = Trunc(ws * n / Q * r + 0.99) * k2;
            Trb2Set_gb_lb_scl_yuv_pitch(regs, (uint32_t)pitch);
            o += Trunc(pitch * t);
        }
    }
    if (sr) {
        const double py = Trunc(10.0 * n / Q * r + 0.99) * k2;
        const double puv = Trunc(20.0 * n / Q * r + 0.99) * k2;
        Trb2Set_gb_lb_sr_y_offset(regs, (uint32_t)o);
        Trb2Set_gb_lb_sr_y_pitch(regs, (uint32_t)py);
        Trb2Set_gb_lb_sr_a_pitch(regs, (uint32_t)py);
        // Super-resolution takes three blocks in a row: s1 lines of Y, s2 of UV and s2 of alpha,
        // with alpha sharing the Y pitch.
        const double uvOff = o + Trunc(s1 * py);
        Trb2Set_gb_lb_sr_uv_offset(regs, (uint32_t)uvOff);
        Trb2Set_gb_lb_sr_uv_pitch(regs, (uint32_t)puv);
        const double aOff = uvOff + Trunc(puv * s2);
        Trb2Set_gb_lb_sr_a_offset(regs, (uint32_t)aOff);
        o = aOff + Trunc(py * s2);
    }

    // 12. Output compression.
    const double x1 = Trunc(p1 * p3 * (out420 ? 3.0 : 1.0) / 640.0 + 0.99);
    const double x2 = Trunc(p3 / Q * r * n + 0.99) * o1;
    const double x3 = out420 ? Trunc(Trunc(oc / Q * r * n + 0.99) * o2) : 0.0;
    const double y = dstTile ? width * r * (4.0 * p3 / 5.0) * 0.001953125 : 0.0;
    const double z = Trunc(y > c ? y : c);
    double sum = x1 + x2 + x3 + (out420 ? 2.0 * z : z);
    // Cuts the size down to whole output lines of q entries, so no line is left half stored.
    sum = std::floor(sum / q) * q;
    double cptOffset, base;
    if (BLT) {
        // An unsliced BLT puts the output right behind the input, with the same size v for both. A
        // sliced one has no v and uses the running offset like the other modes.
        cptOffset = slicing ? o : (double)v;
        base = slicing ? sum : (double)v;
    } else {
        cptOffset = o;
        base = sum;
    }
    Trb2Set_gb_lb_cpt_offset(regs, (uint32_t)cptOffset);
    const uint32_t baseU = (uint32_t)base;
    // For 4:2:0 output the register takes two thirds of the size, rounded up to an even number:
    // 100 gives 2 * (102 / 3) = 68.
    Trb2Set_gb_lb_cpt_size(regs, out420 ? 2u * ((baseU + 2u) / 3u) : baseU);

    // 13.
    in->SliceWidth = slicing ? width - (2u * a - 2u) : width;
    return QV_OK;
}

}  // namespace

// Same plan as for TRB2, with 1215 entries of capacity and no cache. The per-unit figures here are
// mostly start positions: each unit begins where the sum of those before it ends, and multiplying
// by the unit count gives its offset.
QVRESULT SetVPPLineBuffer_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info) {
    if (!ArgsOk("SetVPPLineBuffer_TRB1", regs, info)) return QV_E_INVALIDARG;
    VPP_INTERNAL* in = info->pInternal;

    const uint32_t rotMode = Trb1Get_gb_rotation_mode(regs);
    const uint32_t rot = rotMode & 1u;
    const uint32_t vscl = Trb1Get_gb_en_vscl(regs);
    const uint32_t BLT = Trb1Get_gb_blt_mode(regs);
    const uint32_t scl = Trb1Get_gb_scl_mode(regs);
    const uint32_t clL = Trb1Get_gb_cl_left(regs), clR = Trb1Get_gb_cl_right(regs);
    const uint32_t clT = Trb1Get_gb_cl_top(regs), clB = Trb1Get_gb_cl_bottom(regs);
    const uint32_t srcFmt = Trb1Get_gb_src_fmt(regs);
    const uint32_t srcTile = Trb1Get_gb_src_tile(regs);
    const uint32_t dsx = Trb1Get_gb_ds_24_x(regs), dsy = Trb1Get_gb_ds_24_y(regs);
    const uint32_t dstW = Trb1Get_gb_scl_dst_width(regs);
    const uint32_t peak = Trb1Get_gb_seq_id_peaklevel(regs);
    const bool di = info->bDIEnable != 0;
    const bool dn = info->bDenoise != 0;
    const bool sharp = info->bSharpness != 0;
    const float k2 = info->b2FrameMode == 1 ? 2.0f : 1.0f;
    const uint32_t cw = rot ? clB + 1u - clT : clR + 1u - clL;
    const uint32_t srcBpp = in->SrcBpp;

    // Step 8 divides by this value for a linear source; a tiled one doesn't get there.
    if (!srcTile && srcBpp == 0) {
        PrintLog(VPP_LOG_ERR "SetVPPLineBuffer_QV2K: source bytes per pixel is 0.\n");
        in->SliceWidth = 0;
        return QV_E_INVALIDARG;
    }

    // 1. Per-format constants.
    const bool nv12 = srcFmt == 6;
    const float d1 = nv12 ? 2.5f : 3.0f, d2 = nv12 ? 1.5f : 2.0f;
    float dl = nv12 ? 14.0f : 7.0f, dnl = nv12 ? 10.0f : 5.0f;
    const float t = scl ? 3.0f : 1.0f;

    // 2. Source class.
    float U, P;
    uint32_t g, b;
    if (srcFmt == 1) {
        U = BLT ? 32.0f : 16.0f, P = 512.0f / U, g = 1, b = 1;
    } else if (srcFmt >= 2 && srcFmt <= 4) {
        P = 32, U = 16, g = 2, b = 0;
    } else if (srcFmt == 5) {
        P = 16, U = 32, g = 0, b = 1;
    } else if (srcFmt == 6) {
        P = 16, U = 32, g = 0, b = 3;
    } else {
        // An unknown format is logged but not refused; it goes on with 16-pixel units and the
        // first alignment row.
        PrintLog(VPP_LOG_ERR "SetVPPLineBuffer_QV2K: invalid src color format: %d!", (int)srcFmt);
        P = 32, U = 16, g = 0, b = 0;
    }
    const uint32_t Ui = (uint32_t)U;

    // 3. Alignment and aligned window.
    const uint32_t a = kSliceAlign[(srcTile ? 2u : 0u) + rot + 4u * g];
    in->SliceEdge = a - 1u;
    const uint32_t start = (rot ? clT : clL) >> dsx;
    const uint32_t end = (rot ? clB : clR) >> dsx;
    // Signed 64-bit, so edges in reverse order give a negative span that can be turned round
    // instead of wrapping.
    const int64_t span = (int64_t)FloorTo(end, a) - (int64_t)FloorTo(start, a);
    const uint32_t W = (uint32_t)((span < 0 ? -span : span) + a);

    // 4. Lines per unit.
    const float bv = (float)kBaseLinesTrb1[b + 4u * (srcTile + 2u * rot)];
    const float h = info->b2FrameMode == 1 ? d2 : 1.0f;
    float Lin, Ldi = 0, Lref = 0, Lown = 0, Ldn = 0, Lsh, e = 0;
    const float tiledOrRot = (srcTile || rot) ? 1.0f : 3.0f;
    if (di) {
        const float least = nv12 ? (srcTile ? 30.0f : 20.0f) : 10.0f;
        Lin = bv < least ? least : bv;
        Ldi = std::trunc(d1 * Lin + 0.99f);
        Lref = std::trunc(Lin * d2 + 0.99f);
        Lown = std::trunc(dl * h + 0.99f);
        // Tiled, unrotated format 6 with one output frame has Lin 32, Ldi 80 and Lown 14. Without
        // denoising the next unit starts at 94; with it, denoising starts at 94 and the next unit
        // at 104.
        if (!dn) {
            Lsh = Ldi + Lown;
            dnl = 0;
        } else {
            Ldn = Ldi + Lown;
            e = std::trunc(h * dnl + 0.99f);
            Lsh = e + Ldn;
        }
    } else if (!dn) {
        if (sharp || vscl != 0) {
            Lin = tiledOrRot * bv;
            Lsh = Lin * k2;
        } else {
            Lin = Lsh = bv;
        }
        // Zeroed so that the size registers of the unused units get 0 and the limit tests below
        // ignore them.
        dl = dnl = 0;
    } else {
        Lin = tiledOrRot * bv;
        Ldn = std::trunc(Lin * h + 0.99f);
        e = std::trunc(h * dnl + 0.99f);
        Lsh = e + Ldn;
        dl = 0;
    }

    // 5. Sharpness.
    float T, Ps;
    // Format 6 keeps these lines even with sharpness off, and so does format 5 when rotated.
    if (sharp || nv12 || (srcFmt == 5 && (rotMode & 1u))) {
        const float S = k2 * 3.0f * std::trunc(24.0f / P + 0.99f);
        Ps = S / 3.0f;
        T = Lsh + S;
    } else {
        T = Lsh;
        Ps = 0;
        // Cleared only after T has taken the value over; an offset of 0 goes to the register when
        // the block isn't used.
        Lsh = 0;
    }

    // 6. Vertical scaling.
    float Ls = 0, Lp = 0;
    if (vscl != 0) {
        const float sc = (float)(cw >> dsx);
        const float r = sc > 0.0f ? (float)dstW / sc : 0.0f;
        const float V = std::trunc(t * 36.0f / P * r + 0.99f) * k2;
        if (vscl != 2) {
            Ls = T;
            Lp = 0;
            T += V;
        } else {
            // In mode 2 a repeat block comes first and the scaler's lines follow it; in the other
            // modes the scaler starts at T directly.
            Lp = T;
            Ls = T + k2 * std::trunc(24.0f / P + 0.99f);
            T = V + Ls;
        }
    }

    // 7. Unit count.
    int32_t k = T > 0.0f ? (int32_t)std::trunc(1215.0f / T) : 0;
    auto over = [&](int32_t kk) {
        const float x = (float)kk;
        return Lin * x > 2047 || Lref * x > 1023 || Ldi * x > 1023 || dl * x > 1023 ||
               Ldn * x > 1023 || dnl * x > 1023 || Lsh * x >= 2048 || Ps * x > 1023 ||
               Lp * x > 2047 || Ls * x > 2047 || (di && (Ldi + Lown) * x >= 1024) ||
               (dn && (e + Ldn) * x >= 1024);
    };
    while (k > 0 && over(k)) --k;

    // 8. Supported width and its limits.
    uint32_t swp = Ui * (uint32_t)k;
    if (BLT) {
        if (swp > 8192) swp = 8192;
    } else if (dsy == 1) {
        if (2u * swp > 2048u) swp = 1024;
    } else if (dsy == 2) {
        if (4u * swp > 4096u) swp = 1024;
    }
    if (rot == 0 && !srcTile && dsy != 0) {
        const bool first = dsy == 1;
        uint32_t limit;
        if (srcBpp == 4)
            limit = first ? 2048 : 512;
        else if (srcBpp == 2)
            limit = first ? 4096 : 1024;
        else if (nv12)
            limit = first ? 2048 : 512;
        else
            limit = 0;
        limit >>= peak;
        if (swp > limit && limit < W) swp = limit;
    }
    if (!srcTile) {
        // A limit for linear sources that falls to a quarter with each dsx step: 4 bytes per pixel
        // give 4096 at dsx 0 and 1024 at dsx 1.
        const uint32_t cap = ((32u / srcBpp) << (9u - dsx)) >> dsx;
        if (swp > cap) swp = cap;
    }

    // 9. Units.
    uint32_t n = swp / Ui;
    uint32_t width = n * Ui;
    const bool slicing = W > width;
    if (n == 0 || (slicing && width <= 2u * a - 2u)) {
        PrintLog(VPP_LOG_ERR "SetVPPLineBuffer_QV2K: supportWidth <= 0!");
        in->SliceWidth = 0;
        return QV_E_INVALIDARG;
    }
    uint32_t inSize;
    if (slicing) {
        inSize = (uint32_t)(Lin * n);
    } else {
        n = (uint32_t)std::trunc((float)W / U + 0.99f);
        width = n * Ui;
        inSize = (uint32_t)(Lin * n);
        if (BLT) {
            // Unlike TRB2, an unsliced BLT gives the input as many whole lines as the full
            // capacity holds: 60 units get 20 lines, or 1200 entries.
            uint32_t per = 1215u / n;
            if (nv12) per &= ~1u;
            inSize = n * per;
        }
    }
    in->bMultiPass = slicing ? 1u : 0u;
    Trb1Set_gb_lbuf_size(regs, width);
    Trb1Set_gb_vpp_in_size(regs, inSize);

    // 10. Layout.
    const uint32_t pRef = (uint32_t)(Lref * n);
    auto plus1 = [](uint32_t v) { return v != 0 ? v + 1u : 0u; };
    const uint32_t pDi = (uint32_t)(Ldi * n), pDn = (uint32_t)(Ldn * n);
    const uint32_t pSh = (uint32_t)(Lsh * n), pRp = (uint32_t)(Lp * n), pSc = (uint32_t)(Ls * n);
    // Keeps the reference offset odd when deinterlacing by moving the blocks up together: 480
    // becomes 481 and 800 becomes 801. plus1 leaves an offset of 0 alone, since that stands for a
    // unit not in use.
    if (di && (pRef % 2u) == 0) {
        Trb1Set_gb_vpp_diref_in_offset(regs, pRef + 1u);
        Trb1Set_gb_vpp_di_offset(regs, pDi + 1u);
        Trb1Set_gb_vpp_dns_offset(regs, plus1(pDn));
        Trb1Set_gb_vpp_sharp_offset(regs, plus1(pSh));
        Trb1Set_gb_lb_repeat_offset(regs, plus1(pRp));
        Trb1Set_gb_lb_scl_offset(regs, plus1(pSc));
    } else {
        Trb1Set_gb_vpp_diref_in_offset(regs, pRef);
        Trb1Set_gb_vpp_di_offset(regs, pDi);
        Trb1Set_gb_vpp_dns_offset(regs, pDn);
        Trb1Set_gb_vpp_sharp_offset(regs, pSh);
        Trb1Set_gb_lb_repeat_offset(regs, pRp);
        Trb1Set_gb_lb_scl_offset(regs, pSc);
    }
    Trb1Set_gb_vpp_di_size(regs, (uint32_t)(dl * n));
    Trb1Set_gb_vpp_dns_size(regs, (uint32_t)(dnl * n));
    Trb1Set_gb_sharp_lbuf_pitch(regs, (uint32_t)(Ps * n));

    // 11.
    in->SliceWidth = slicing ? width - (2u * a - 2u) : width;
    return QV_OK;
}
