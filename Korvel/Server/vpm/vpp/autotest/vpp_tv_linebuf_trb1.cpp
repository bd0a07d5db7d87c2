/*
 * Works out how many source pixels per line fit the TRB1 line buffer and where each processing
 * region starts in it. The source is counted in units of 16 or 32 pixels: the cost of one unit is
 * summed region by region, the budget divided by that sum gives the count of units, and width
 * limits then lower it. Offsets are kept per unit until the final count is known and are
 * multiplied by it last. The full and the reduced function share the source classes, the rounding
 * and the overlap rule. Both read format, clip and mode fields from the register image, so these
 * must be set first.
 */
#include "vpp_tv_linebuf_trb1.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Korvel/Server/vpm/vpp/vpp_lb_tables.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"

namespace {

constexpr double kBudget = 1215.0;

// Rounds a non-negative value up, except where it lies less than about 0.01 above a whole number:
// 1.5 gives 2 and 2.005 gives 2.
int64_t trunc99(double x) { return (int64_t)std::trunc(x + 0.99); }

// Unit width, alignment row and base-line column of a TRB1 source code.
struct SourceClass {
    int64_t u;
    // k0 picks a group of four entries in the alignment table, k1 an entry within each group of
    // four in the base-line table.
    uint32_t k0, k1;
};

SourceClass classOf(uint32_t code, bool blt) {
    switch (code) {
    case 1: return {blt ? 32 : 16, 1, 1};
    case 2: case 3: case 4: return {16, 2, 0};
    case 5: return {32, 0, 1};
    case 6: return {32, 0, 3};
    default: return {16, 0, 0};
    }
}

// The input size of a single-pass BLT: as many lines as the budget holds
// per unit (even for code 6), times the units.
int64_t bltInSize(int64_t n, uint32_t code) {
    // With 10 units 1215 / 10 gives 121, so the size is 1210; code 6 drops to 120 and 1200. n must
    // not be 0, which holds because callers get here only without multipass, where n is rounded up
    // from a positive width.
    int64_t per = (int64_t)kBudget / n;
    if (code == 6) per &= ~int64_t(1);
    return per * n;
}

uint32_t refuse(const char* fn, const char* why) {
    PrintLog(VPP_LOG_ERR "%s: %s.\n", fn, why);
    return 0;
}

uint32_t withOverlap(int64_t lw, int mp, int64_t a) {
    if (!mp) return (uint32_t)lw;
    // An alignment of 8 costs 14 pixels, so a 512-pixel slice supports 498. A slice no wider than
    // the overlap gives 0, and by then the register fields have been written.
    const int64_t overlap = 2 * a - 2;
    return lw > overlap ? (uint32_t)(lw - overlap) : 0u;
}

}  // namespace

uint32_t regsetLineBuf_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_ISPVECTOR_tag_TRB1* vector,
                            uint32_t /*streamIndex*/, uint32_t srcBpp, int* multipass,
                            uint32_t* alignMask, int diEnable, int /*reserved*/, int dnEnable,
                            int sharpEnable, int twoFrameMode, float /*unused*/) {
    static const char kFn[] = "regsetLineBuf_TRB1";
    // Cleared up front so that a refusal leaves multipass at 0. The alignment mask is filled in
    // step 3 and keeps that value if a later step refuses.
    if (multipass) *multipass = 0;
    if (alignMask) *alignMask = 0;
    if (image == nullptr || vector == nullptr) return refuse(kFn, "no register image or vector");
    // Accepts 1 to 32, which also keeps 32 / srcBpp in step 7 at 1 or more.
    if (srcBpp == 0 || 256 / srcBpp < 8) return refuse(kFn, "source of an unusable pixel size");
    const uint32_t vs = Trb1Get_gb_en_vscl(image);
    const uint32_t t = Trb1Get_gb_src_tile(image) ? 1 : 0;
    const uint32_t r = Trb1Get_gb_rotation_mode(image) & 1u;
    const uint32_t c = Trb1Get_gb_src_fmt(image);
    const bool b = Trb1Get_gb_blt_mode(image) != 0;
    const uint32_t dsx = Trb1Get_gb_ds_24_x(image), dsy = Trb1Get_gb_ds_24_y(image);
    const bool bicubic = Trb1Get_gb_scl_mode(image) == 1;
    const uint32_t pk = Trb1Get_gb_seq_id_peaklevel(image);
    const int64_t L = Trb1Get_gb_cl_left(image), R = Trb1Get_gb_cl_right(image);
    const int64_t T = Trb1Get_gb_cl_top(image), B = Trb1Get_gb_cl_bottom(image);
    const int64_t ff = twoFrameMode == 1 ? 2 : 1;
    // Extent along the output line: with an odd rotation the window's height runs across the
    // destination.
    const int64_t e = r ? B + 1 - T : R + 1 - L;

    // 1.-2. Constants of the source class.
    const double kA = c == 6 ? 2.5 : 3.0, kB = c == 6 ? 1.5 : 2.0;
    const double diC = c == 6 ? 14.0 : 7.0, dnC = c == 6 ? 10.0 : 5.0;
    const double kB2 = twoFrameMode == 1 ? kB : 1.0;
    const SourceClass sc = classOf(c, b);
    const int64_t u = sc.u;
    // Units per 512 pixels: 32 for 16-pixel units and 16 for 32-pixel units, so trunc99(24.0 / q)
    // below gives 1 or 2.
    const double q = 512.0 / (double)u;

    // 3. Alignment and the width the window needs.
    const int64_t a = g_VppLbSliceAlign[4 * sc.k0 + (t ? 2 : 0) + r];
    if (alignMask) *alignMask = (uint32_t)(a - 1);
    const int64_t start = ((r ? T : L) >> dsx) / a * a;
    const int64_t end = ((r ? B : R) >> dsx) / a * a;
    // Counts whole aligned blocks including the one that holds the last pixel. Without
    // pre-downscale, pixels 5 to 100 at an alignment of 8 start at 0 and end at 96, so 104 are
    // needed.
    const int64_t need = std::llabs(end - start) + a;

    // 4. Base cost per unit.
    int64_t base = g_VppLbBaseLinesTrb1[sc.k1 + 4 * (t + 2 * r)];
    // Deinterlacing only raises the line count to a minimum; the tripling below is for the other
    // filters on a linear, unrotated source and does not add to it.
    if (diEnable)
        base = std::max<int64_t>(base, c == 6 ? (t ? 30 : 20) : 10);
    else if ((dnEnable || vs || sharpEnable) && !t && !r)
        base *= 3;

    // 5. Regions per unit, laid out from offset 0.
    int64_t diref = 0, di = 0, o;
    const int64_t diTail = trunc99(diC * kB2), dnTail = trunc99(dnC * kB2);
    if (diEnable) {
        // With a base of 10, one frame and a code other than 6, the reference starts at 20, the
        // deinterlace region at 30, and its tail of 7 moves o to 37.
        diref = trunc99(kB * base);
        di = trunc99(kA * base);
        o = di + diTail;
    } else if (dnEnable) {
        o = trunc99(base * kB2);
    } else {
        o = (vs || sharpEnable) ? base * ff : base;
    }
    int64_t dns = 0;
    if (dnEnable) {
        dns = o;
        o += dnTail;
    }
    int64_t sharp = 0, sharpPitch = 0;
    // Code 6 and rotated code 5 take this region of three pitches even with sharpening off.
    if (sharpEnable || c == 6 || (c == 5 && r)) {
        sharp = o;
        sharpPitch = ff * trunc99(24.0 / q);
        o += 3 * sharpPitch;
    }
    int64_t scl = 0, repeat = 0;
    if (vs) {
        // Guards the division below, as the pre-downscale can shift a small extent to 0.
        if ((e >> dsx) <= 0) return refuse(kFn, "empty source extent");
        const double s0 = (double)Trb1Get_gb_scl_dst_width(image) / (double)(e >> dsx);
        // At a scale of 1 and q of 32, bicubic costs trunc99(3.375) = 4 per unit and the other
        // mode trunc99(1.125) = 2, both doubled for two frames.
        const int64_t sclCost = trunc99((bicubic ? 3.0 : 1.0) * 36.0 / q * s0) * ff;
        // Mode 2 puts a repeat region in front of the scaler's, so scl starts after it.
        if (vs == 2) {
            repeat = o;
            scl = o + ff * trunc99(24.0 / q);
            o = scl + sclCost;
        } else {
            scl = o;
            o += sclCost;
        }
    }

    // 6. As many units as the budget and the field widths allow.
    int64_t cnt = (int64_t)std::trunc(kBudget / (double)o);
    // The budget alone is not enough, since each product must also stay within its field's limit.
    // With o at 37 the budget gives 32 units, but 37 * 32 = 1184 exceeds 1023, so the loop steps
    // down to 27 (999).
    auto fits = [&](int64_t k) {
        if (std::max({base, sharp, repeat, scl}) * k > 2047) return false;
        if (std::max({diref, di, dns, sharpPitch}) * k > 1023) return false;
        if (diEnable && ((int64_t)diC * k > 1023 || (di + diTail) * k > 1023)) return false;
        if (dnEnable && ((int64_t)dnC * k > 1023 || (dns + dnTail) * k > 1023)) return false;
        return true;
    };
    while (cnt >= 1 && !fits(cnt)) --cnt;
    if (cnt < 1) return refuse(kFn, "no count of units fits the line buffer");

    // 7. Width limits.
    int64_t lw0 = cnt * u;
    if (b) {
        lw0 = std::min<int64_t>(lw0, 8192);
    } else if ((dsy == 1 && lw0 * 2 > 2048) || (dsy == 2 && lw0 * 4 > 4096)) {
        // Both tests come to the same limit, a width above 1024.
        lw0 = 1024;
    }
    if (!t && !r && dsy != 0) {
        int64_t cap = 0;
        if (dsy <= 2 && (srcBpp == 4 || (c == 6 && srcBpp != 2)))
            cap = dsy == 1 ? 2048 : 512;
        else if (dsy <= 2 && srcBpp == 2)
            cap = dsy == 1 ? 4096 : 1024;
        if (cap == 0) return refuse(kFn, "no line-buffer width for this pre-downscaled source");
        cap >>= pk;
        // A window that needs no more than the cap leaves the width alone.
        if (cap < lw0 && cap < need) lw0 = cap;
    }
    // For linear sources the horizontal pre-downscale counts twice: 4 bytes per pixel allow 8 << 9
    // = 4096 pixels without it, but (8 << 8) >> 1 = 1024 with a shift of 1.
    if (!t) lw0 = std::min<int64_t>(lw0, ((int64_t)(32 / srcBpp) << (9 - dsx)) >> dsx);

    // 8. A manual width.
    if (vector->ManualLb != 0) {
        // An oversized manual width is refused, not clamped, and no register field has been
        // written yet.
        if ((int64_t)vector->LbWidth > lw0) {
            PrintLog("****ERROR***** manual line buffer width is oversized !!!! maximum: %d\n",
                     (int)lw0);
            return 0;
        }
        lw0 = vector->LbWidth;
    }

    // 9. Units in use and multipass.
    int64_t n = lw0 / u, lw = n * u;
    int mp = 0;
    if (lw < need) {
        mp = 1;
    } else {
        // A window that fits takes only the units it needs: 104 pixels in 16-pixel units give n =
        // 7 and a width of 112. With multipass the full count stays.
        n = trunc99((double)need / (double)u);
        lw = n * u;
    }
    Trb1Set_gb_lbuf_size(image, (uint32_t)lw);

    // 10. Offsets; with deinterlacing an even reference product moves every
    // region up by one.
    Trb1Set_gb_vpp_in_size(image, (uint32_t)(b && !mp ? bltInSize(n, c) : base * n));
    // For a reference of 20 per unit and 27 units the product 540 is even, so p is 1 and the
    // offset becomes 541.
    const int64_t p = (diEnable && (diref * n) % 2 == 0) ? 1 : 0;
    // A product of 0, as for a region not in use, stays 0 and is not moved by p.
    auto at = [&](int64_t region) { return region * n + (region * n != 0 ? p : 0); };
    Trb1Set_gb_vpp_diref_in_offset(image, (uint32_t)(diref * n + p));
    Trb1Set_gb_vpp_di_offset(image, (uint32_t)(di * n + p));
    Trb1Set_gb_vpp_di_size(image, diEnable ? (uint32_t)(diC * n) : 0u);
    Trb1Set_gb_vpp_dns_offset(image, (uint32_t)at(dns));
    Trb1Set_gb_vpp_dns_size(image, dnEnable ? (uint32_t)(dnC * n) : 0u);
    Trb1Set_gb_vpp_sharp_offset(image, (uint32_t)at(sharp));
    Trb1Set_gb_sharp_lbuf_pitch(image, (uint32_t)(sharpPitch * n));
    Trb1Set_gb_lb_repeat_offset(image, (uint32_t)at(repeat));
    Trb1Set_gb_lb_scl_offset(image, (uint32_t)at(scl));

    // 11. With slices the overlap of two neighbours is not new width.
    if (multipass) *multipass = mp;
    return withOverlap(lw, mp, a);
}

// Follows the same steps as the full function, but does not read the rotation, pre-downscale or
// scaler fields, takes no manual width and applies no linear-source caps.
uint32_t regsetSimpleLineBuf_TRB1(_Vpp_Global_regs_TRB1* image, int* multipass,
                                  uint32_t* alignMask) {
    if (multipass) *multipass = 0;
    if (alignMask) *alignMask = 0;
    if (image == nullptr) return refuse("regsetSimpleLineBuf_TRB1", "no register image");
    const uint32_t t = Trb1Get_gb_src_tile(image) ? 1 : 0;
    const uint32_t c = Trb1Get_gb_src_fmt(image);
    const bool b = Trb1Get_gb_blt_mode(image) != 0;
    const int64_t L = Trb1Get_gb_cl_left(image), R = Trb1Get_gb_cl_right(image);
    const SourceClass sc = classOf(c, b);
    const int64_t u = sc.u;
    const double q = 512.0 / (double)u;
    const int64_t a = g_VppLbSliceAlign[4 * sc.k0 + (t ? 2 : 0)];
    if (alignMask) *alignMask = (uint32_t)(a - 1);
    const int64_t need = std::llabs(R / a * a - L / a * a) + a;
    const int64_t base = g_VppLbBaseLinesTrb1[sc.k1 + 4 * t];
    int64_t sharp = 0, sharpPitch = 0, total = base;
    // Only code 6 gets a sharpening region here: with 32-pixel units the pitch is 2, so the total
    // is base + 6.
    if (c == 6) {
        sharp = base;
        sharpPitch = trunc99(24.0 / q);
        total = base + 3 * sharpPitch;
    }
    int64_t n = (int64_t)std::trunc(kBudget / (double)total);
    while (n >= 1 && (base * n > 2047 || sharp * n > 2047 || sharpPitch * n > 1023)) --n;
    int64_t width = n * u;
    if (b) width = std::min<int64_t>(width, 8192);
    n = width / u;
    int64_t lw = n * u;
    int mp = 0;
    if (need > width) {
        mp = 1;
    } else {
        n = trunc99((double)need / (double)u);
        lw = n * u;
    }
    // Stands before the first register write, so a refusal leaves the image as it was.
    if (n < 1) return refuse("regsetSimpleLineBuf_TRB1", "no count of units fits the line buffer");
    Trb1Set_gb_lbuf_size(image, (uint32_t)lw);
    Trb1Set_gb_vpp_in_size(image, (uint32_t)(b && !mp ? bltInSize(n, c) : base * n));
    Trb1Set_gb_vpp_sharp_offset(image, (uint32_t)(sharp * n));
    Trb1Set_gb_sharp_lbuf_pitch(image, (uint32_t)(sharpPitch * n));
    if (multipass) *multipass = mp;
    return withOverlap(lw, mp, a);
}
