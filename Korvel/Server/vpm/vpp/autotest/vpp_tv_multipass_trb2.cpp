#include "vpp_tv_multipass_trb2.h"

#include <algorithm>

#include "Korvel/Server/vpm/vpp/vpp_format.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "vpp_tv_util.h"

namespace {

void writeSlices(_Vpp_Global_regs_TRB2* image, int64_t sw, int64_t ds, int64_t sw1, int64_t ds1) {
    Trb2Set_gb_slice_width(image, (uint32_t)sw);
    Trb2Set_gb_slice_pixel_num(image, (uint32_t)ds);
    Trb2Set_gb_slice_width_1st(image, (uint32_t)sw1);
    Trb2Set_gb_slice_pixel_num_1st(image, (uint32_t)ds1);
}

}  // namespace

void regsetMultiPass_TRB2(_Vpp_Global_regs_TRB2* image, uint32_t supportedWidth,
                          uint32_t manualDstSliceWidth, int multipass, uint32_t alignMask,
                          uint32_t dstLeft, uint32_t dst1Format, int diEnable, int srEnable) {
    (void)diEnable;
    (void)srEnable;  // super-resolution is read from the image
    if (image == nullptr) return;
    const bool odd = (Trb2Get_gb_rotation_mode(image) & 1u) != 0;
    const int64_t L = Trb2Get_gb_cl_left(image), R = Trb2Get_gb_cl_right(image);
    const int64_t T = Trb2Get_gb_cl_top(image), B = Trb2Get_gb_cl_bottom(image);
    const int64_t W = Trb2Get_gb_scl_dst_width(image);
    const int64_t e = (odd ? B + 1 - T : R + 1 - L) >> Trb2Get_gb_ds_24_x(image);
    const int64_t ve = (odd ? R + 1 - L : B + 1 - T) >> Trb2Get_gb_ds_24_y(image);
    const int64_t cs = odd ? T : L, ce = odd ? B : R;
    const int64_t r = Trb2Get_gb_sd_width_ratio(image) ? Trb2Get_gb_sd_width_ratio(image) : 2048;
    const int64_t p = Trb2Get_gb_hs_error(image);
    const int64_t edge = Trb2Get_gb_redundant_edge_width(image);
    const uint32_t hs = Trb2Get_gb_en_hscl(image);
    const bool bicubic = Trb2Get_gb_scl_mode(image) == 1;
    const bool sr = Trb2Get_gb_en_sr(image) != 0;
    const uint32_t dstCode = Trb2Get_gb_scl_dst_fmt(image);
    const uint32_t dstTile = Trb2Get_gb_dst_tile(image);
    const bool blt = Trb2Get_gb_blt_mode(image) != 0;
    const bool subsampledSrc = GetChmodeFromVPPFormat((int)Trb2Get_gb_src_fmt(image)) != 0;

    // 1. One slice over the window.
    if (!multipass) {
        writeSlices(image, e, W, e, W);
        return;
    }
    if (ve == 1) {
        vppTvSay("!!!!!WARNING!!!!! scaling not support src height=1 when multipass mode");
        return;
    }

    // 2. Room for new columns once the taps and both edges are paid.
    const int sh = hs == 2 ? 15 : 11;
    const int64_t extra = (hs == 0 ? 0 : (bicubic ? 4 : 2)) + (sr ? 6 : 0);
    const int64_t need0 = extra + 2 * edge;
    if (need0 > (int64_t)supportedWidth) vppTvSay("Support width is too small.");
    const int64_t room = (int64_t)supportedWidth - need0;
    const int64_t one = hs != 0 ? 1 : 0;
    const bool bicubicUp = bicubic && hs == 2;
    const int64_t p0 = bicubicUp ? 0 : p;

    // 3. The widest destination unit that fits.
    int64_t u = 0, step = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int64_t cu = unitgen_TRB2(dstCode, attempt == 1, attempt == 3, dstTile);
        const int64_t cstep = r * cu;
        const int64_t c = bicubicUp ? (cstep >> sh) + 1 : ((p + cstep) >> sh) + one;
        if (room >= c && (room >= 2 * c || c >= need0 - edge)) {
            u = cu;
            step = cstep;
            break;
        }
    }
    if (u == 0) return;

    // 4. As many units as the room holds: the largest k with
    //    ((p0 + step * (k + 1)) >> sh) + one <= room, at least 1.
    int64_t k = 1;
    const int64_t bound = ((room - one + 1) << sh) - 1 - p0;
    if (room - one + 1 > 0 && bound >= 0) k = std::max<int64_t>(1, bound / step - 1);
    int64_t ss = ((p0 + step * k) >> sh) + one;
    int64_t ds = u * k;

    // 5. A manual destination slice width.
    if (manualDstSliceWidth != 0) {
        int64_t m = manualDstSliceWidth;
        if (GetChmodeFromVPPFormat((int)dstCode) != 0 && (m & 1)) {
            PrintLog("Align dst-slice-width by manual set: %d -> %d.\n", (int)m, (int)(m + 1));
            ++m;
        }
        const int64_t need = ((p0 + r * m) >> sh) + one;
        if (ss <= need) {
            PrintLog("There isn't enough src-slice-width(%d < %d) for manual dst-slice-width(%d)!!\n",
                     (int)ss, (int)need, (int)m);
            return;
        }
        ds = m;
        ss = need;
    }

    // 6. Source slice with its edges.
    int64_t sw = need0 - edge + ss;
    if (blt && subsampledSrc) sw = (sw + 1) & ~int64_t(1);

    // 7. The first slice starts at the destination's offset inside its memory line.
    const uint32_t bpp = GetSurfaceBpp((Hw_Surf_Format)dst1Format);
    if (bpp == 0) {
        PrintLog(VPP_LOG_ERR "regsetMultiPass_TRB2: destination format %u of no size.\n",
                 dst1Format);
        return;
    }
    const int64_t m0 = dstLeft % (256 / bpp);
    const int64_t x0 = hs == 0 ? m0 : hs == 2 ? (r * m0) >> 15 : (r * m0) >> 11;
    int64_t ds1 = ds, sw1 = sw;
    const bool dstShort = ds <= m0 || (ds - m0 <= 4 && dstTile && dst1Format == 48);
    const bool srcShort = x0 >= sw || sw - x0 == 1;
    if (!dstShort && !srcShort) {
        ds1 = ds - m0;
        sw1 = sw - x0;
        if ((bicubicUp && sw1 <= 3) || (blt && subsampledSrc && ((ds1 | sw1) & 1))) {
            ds1 = ds;
            sw1 = sw;
        }
    }

    // 8. Where the second slice starts in the source.
    if (!(ce > ((sw1 + cs - 1) | (int64_t)alignMask))) ds = ds1 = W;
    const int64_t a = ((ds - 1) * r + p) >> sh, a1 = ((ds1 - 1) * r + p) >> sh;
    int64_t y, y1, margin;
    if (hs == 0) {
        y = ds;
        y1 = ds1;
        margin = 0;
    } else if (hs == 2) {
        y = bicubic ? a + 1 : a - 1;
        y1 = bicubic ? a1 + 1 : a1 - 1;
        margin = 3;
    } else if (hs == 3 && bicubic) {
        y = a + 1;
        y1 = a1 + 1;
        margin = 2;
    } else if (hs == 3) {
        y = (r * ds + p) >> sh;
        y1 = (r * ds1 + p) >> sh;
        margin = 0;
    } else {
        const int64_t lim = edge + (sr ? 6 : 0);
        PrintLog("valid src-slice-width(%d) <= redundant edge(%d), the clipstart of second slice "
                 "will be negative!!\n",
                 0, (int)lim);
        writeSlices(image, sw, ds, sw1, ds1);
        return;
    }

    // 9. The slice fields.
    const int64_t lim = edge + (sr ? 6 : 0) + margin;
    if (lim < y) {
        if (y1 > lim)
            writeSlices(image, sw, ds, sw1, ds1);
        else
            writeSlices(image, sw, ds, sw, ds);
    } else {
        PrintLog("valid src-slice-width(%d) <= redundant edge(%d), the clipstart of second slice "
                 "will be negative!!\n",
                 (int)y, (int)lim);
        writeSlices(image, sw, ds, sw1, ds1);
    }
}
