#include "vpp_tv_multipass_trb1.h"

#include <algorithm>

#include "Korvel/Server/vpm/vpp/vpp_format.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "vpp_tv_util.h"

namespace {

void writeSlices(_Vpp_Global_regs_TRB1* image, int64_t sw, int64_t ds, int64_t sw1, int64_t ds1) {
    Trb1Set_gb_slice_width(image, (uint32_t)sw);
    Trb1Set_gb_slice_pixel_num(image, (uint32_t)ds);
    Trb1Set_gb_slice_width_1st(image, (uint32_t)sw1);
    Trb1Set_gb_slice_pixel_num_1st(image, (uint32_t)ds1);
    Trb1Set_gb_first_slice(image, 2);
}

// Source columns of k destination units of step source pixels each (fixed
// point, sh fraction bits) after an initial phase: ((phase + step k) >> sh)
// + one.
struct Span {
    int64_t phase, step, one;
    int sh;
    int64_t operator()(int64_t k) const { return ((phase + step * k) >> sh) + one; }
    // The largest k of at least 1 whose span fits room.
    int64_t largest(int64_t room) const {
        const int64_t bound = ((room - one + 1) << sh) - 1 - phase;
        return bound >= 0 ? std::max<int64_t>(1, bound / step) : 1;
    }
};

bool subsampledSource(uint32_t code) { return code == 5 || code == 6; }

}  // namespace

QVRESULT regsetMultiPass_TRB1(_Vpp_Global_regs_TRB1* image, uint32_t supportedWidth,
                              uint32_t /*streamIndex*/, int multipass, uint32_t alignMask,
                              uint32_t dstLeft, uint32_t dst1Format) {
    if (image == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetMultiPass_TRB1: no register image.\n");
        return QV_E_INVALIDARG;
    }
    const bool odd = (Trb1Get_gb_rotation_mode(image) & 1u) != 0;
    const int64_t L = Trb1Get_gb_cl_left(image), R = Trb1Get_gb_cl_right(image);
    const int64_t T = Trb1Get_gb_cl_top(image), B = Trb1Get_gb_cl_bottom(image);
    const int64_t W = Trb1Get_gb_scl_dst_width(image);
    const int64_t e = (odd ? B + 1 - T : R + 1 - L) >> Trb1Get_gb_ds_24_x(image);
    const int64_t ve = (odd ? R + 1 - L : B + 1 - T) >> Trb1Get_gb_ds_24_y(image);
    const int64_t cs = odd ? T : L, ce = odd ? B : R;
    const uint32_t hs = Trb1Get_gb_en_hscl(image);
    const int64_t r = Trb1Get_gb_sd_width_ratio(image) ? Trb1Get_gb_sd_width_ratio(image) : 2048;
    const int64_t p = Trb1Get_gb_hs_error(image);
    const int64_t edge = Trb1Get_gb_redundant_edge_width(image);
    const bool bicubic = Trb1Get_gb_scl_mode(image) == 1;
    const bool evenSlices = Trb1Get_gb_blt_mode(image) && subsampledSource(Trb1Get_gb_src_fmt(image));

    // 1.-2. One slice over the window; a one-line source cannot be sliced.
    if (!multipass) {
        writeSlices(image, e, W, e, W);
        return QV_OK;
    }
    if (ve == 1) {
        vppTvSay("!!!!!WARNING!!!!! scaling not support src height=1 when multipass mode");
        return QV_OK;
    }

    // 3. Room for new columns once the taps and both edges are paid.
    const int sh = hs == 2 ? 15 : 11;
    const int64_t extra = hs == 0 ? 0 : (bicubic ? 4 : 2);
    const int64_t room = (int64_t)supportedWidth - 2 * edge - extra;
    Span span;
    span.sh = sh;
    span.one = hs != 0 ? 1 : 0;
    span.phase = (hs == 3 || (bicubic && hs == 2)) ? 0 : p;

    // 4. The widest destination unit that fits.
    const uint32_t code = Trb1Get_gb_scl_dst_fmt(image);
    int64_t u = 0;
    for (int attempt = 1; attempt <= 3 && u == 0; ++attempt) {
        const int64_t cu = unitgen_TRB1((int)code, attempt == 1, attempt == 3);
        span.step = r * cu;
        const int64_t one = span(1);
        if (one <= room && (room >= 2 * one || one >= edge + extra)) u = cu;
    }
    if (u == 0) return QV_OK;

    // 5. As many units as the room holds.
    const int64_t k = span.largest(room);
    int64_t ds = u * k;
    int64_t sw = extra + edge + span(k);
    if (evenSlices) sw = (sw + 1) & ~int64_t(1);

    // 6. The first slice starts at the destination's offset in its memory line.
    const uint32_t bpp = GetSurfaceBpp((Hw_Surf_Format)dst1Format);
    if (bpp == 0 || 256 / bpp < 8) {
        PrintLog(VPP_LOG_ERR "regsetMultiPass_TRB1: destination format %u of no pixel size.\n",
                 dst1Format);
        return QV_E_INVALIDARG;
    }
    const int64_t m0 = dstLeft % (256 / bpp);
    const int64_t x0 = hs <= 1 ? m0 : hs == 2 ? (r * m0) >> 15 : (r * m0) >> 11;
    int64_t ds1 = ds, sw1 = sw;
    if (ds > m0) {
        ds1 = ds - m0;
        sw1 = x0 < sw ? sw - x0 : sw;
        const bool restore = sw1 == 1 || (bicubic && hs == 2 && sw1 <= 3) ||
                             (evenSlices && ((ds1 | sw1) & 1));
        if (restore) {
            ds1 = ds;
            sw1 = sw;
        }
    }

    // 7. A first slice that reaches the end takes the whole destination.
    if (!(ce > ((cs + sw1 - 1) | (int64_t)alignMask))) ds = ds1 = W;

    // 8. The second slice must start past its edge.
    int64_t y1 = ds1, margin = 0;
    if (hs == 3 && !bicubic) {
        y1 = (r * ds1 + p) >> sh;
    } else if (hs == 3) {
        y1 = (((ds1 - 1) * r + p) >> sh) + 1;
        margin = 2;
    } else if (hs == 2) {
        y1 = (((ds1 - 1) * r + p) >> sh) + (bicubic ? 2 : 0) - 1;
        margin = 3;
    }
    if (y1 < margin + edge) {
        ds1 = ds;
        sw1 = sw;
    }

    // 9. The slice fields.
    writeSlices(image, sw, ds, sw1, ds1);
    return QV_OK;
}

QVRESULT regsetSimpleMultiPass_TRB1(_Vpp_Global_regs_TRB1* image, uint32_t supportedWidth,
                                    int multipass, uint32_t alignMask, uint32_t /*dst1Format*/) {
    if (image == nullptr) {
        PrintLog(VPP_LOG_ERR "regsetSimpleMultiPass_TRB1: no register image.\n");
        return QV_E_INVALIDARG;
    }
    const int64_t L = Trb1Get_gb_cl_left(image), R = Trb1Get_gb_cl_right(image);
    const int64_t W = Trb1Get_gb_scl_dst_width(image);
    if (!multipass) {
        writeSlices(image, R + 1 - L, W, R + 1 - L, W);
        return QV_OK;
    }
    if (Trb1Get_gb_cl_top(image) == Trb1Get_gb_cl_bottom(image)) return QV_OK;
    const int64_t r = Trb1Get_gb_sd_width_ratio(image) ? Trb1Get_gb_sd_width_ratio(image) : 2048;
    const int64_t edge = Trb1Get_gb_redundant_edge_width(image);
    const int64_t room = (int64_t)supportedWidth - 2 * edge;
    const uint32_t code = Trb1Get_gb_scl_dst_fmt(image);
    Span span{Trb1Get_gb_hs_error(image), 0, 0, 11};
    int64_t u = 0;
    for (int attempt = 1; attempt <= 3 && u == 0; ++attempt) {
        const int64_t cu = unitgen_TRB1((int)code, attempt == 1, attempt == 3);
        span.step = r * cu;
        if (span(1) <= room) u = cu;
    }
    if (u == 0) return QV_OK;
    const int64_t k = span.largest(room);
    int64_t sw = edge + span(k);
    if (Trb1Get_gb_blt_mode(image) && subsampledSource(Trb1Get_gb_src_fmt(image)))
        sw = (sw + 1) & ~int64_t(1);
    int64_t ds = u * k;
    if (!(R > ((sw + L - 1) | (int64_t)alignMask))) ds = W;
    writeSlices(image, sw, ds, sw, ds);
    return QV_OK;
}

QVRESULT SetVPPLDRD_Patch_TRB1(_Vpp_Global_regs_TRB1* image, uint32_t driverCutNeed,
                               int multipass, uint32_t srcBpp) {
    if (image == nullptr) {
        PrintLog(VPP_LOG_ERR "SetVPPLDRD_Patch_TRB1: no register image.\n");
        return QV_E_INVALIDARG;
    }
    if (!Trb1Get_gb_ldrd_compress(image) || !Trb1Get_gb_src_compress(image) ||
        Trb1Get_gb_src_tile(image))
        return QV_OK;
    const uint32_t rot = Trb1Get_gb_rotation_mode(image);
    const int64_t L = Trb1Get_gb_cl_left(image), R = Trb1Get_gb_cl_right(image);
    if (rot == 1 && R - L < 64) {
        Trb1Set_gb_ldrd_compress(image, 0);
        return QV_OK;
    }
    if (!(rot & 1u) || !multipass || driverCutNeed) return QV_OK;
    if (srcBpp == 0 || 256 / srcBpp < 8) {
        PrintLog(VPP_LOG_ERR "SetVPPLDRD_Patch_TRB1: source of an unusable pixel size %u.\n",
                 srcBpp);
        return QV_E_INVALIDARG;
    }
    const int64_t q = 256 / srcBpp;
    const int64_t eighth = (L % q) / (q >> 3);
    if (eighth == 1 || eighth == 2 || eighth == 3 || eighth == 5) Trb1Set_gb_ldrd_compress(image, 0);
    return QV_OK;
}
