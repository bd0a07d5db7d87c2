/*
 * Finds the source width the TRB2 line buffer can hold, then lays out its regions for that width.
 * The first half adds up a cost K that grows with each unit of 16 or 32 pixels and a fixed cost G,
 * and solves for the largest count of units. Caps, a manual width, the deinterlacing limit and the
 * slicing decision then settle the final count n. The second half walks a running offset o through
 * the deinterlacing, scaler and sr regions in that order and writes each one's offset and pitch or
 * size. Format, clip, scale and mode fields must already be in the register image.
 */
#include "vpp_tv_linebuf_trb2.h"

#include <algorithm>
#include <cmath>

#include "Korvel/Server/vpm/vpp/vpp_format.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_lb_tables.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "vpp_tv_util.h"

namespace {

inline double trunc_(double x) { return std::trunc(x); }

// Unit width, alignment index, base-line column and cost divisor of a source class.
struct SourceClass {
    // k0 is a ready index into the alignment table, to which tiling adds 2 and odd rotation 1; k1
    // is a column in rows of four.
    uint32_t u, k0, k1;
    // Equals 640 / u, so 20 for 32-pixel units and 40 for 16-pixel units.
    double q;
};

SourceClass classOf(uint32_t code) {
    switch (code) {
    case 7: case 8: case 9: case 14: return {32, 0, 3, 20.0};
    case 2: case 3: case 4: case 10: case 11: case 12: return {16, 8, 0, 40.0};
    case 5: case 6: return {32, 0, 1, 20.0};
    default: return {16, 0, 0, 40.0};
    }
}

// The line width a linear, unrotated pre-downscaled source may use, or 0
// where no cap applies.
uint32_t linearCap(uint32_t code, int chroma, uint32_t srcBpp, uint32_t ds24y) {
    if (ds24y != 1 && ds24y != 2) return 0;
    const bool one = ds24y == 1;
    // Code 14 is tested before the chroma mode, so its own smaller caps win.
    if (code == 14) return one ? 960 : 224;
    if (chroma == 2) return one ? 1920 : 448;
    if (srcBpp == 4) return one ? 2048 : 512;
    if (srcBpp == 2) return one ? 4096 : 1024;
    return 0;
}

uint32_t refuse(const char* why) {
    PrintLog(VPP_LOG_ERR "regsetLineBuf_TRB2: %s.\n", why);
    return 0;
}

}  // namespace

uint32_t regsetLineBuf_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector,
                            uint32_t srcHwFormat, int* multipass, uint32_t* alignMask,
                            int diEnable, int twoFrameMode) {
    if (multipass) *multipass = 0;
    if (alignMask) *alignMask = 0;
    if (image == nullptr || vector == nullptr) return refuse("no register image or vector");
    const uint32_t code = Trb2Get_gb_src_fmt(image), dcode = Trb2Get_gb_scl_dst_fmt(image);
    const SourceClass sc = classOf(code);
    const int cm = GetChmodeFromVPPFormat((int)code);
    const uint32_t s = Trb2Get_gb_src_tile(image) ? 1 : 0;
    const uint32_t r = Trb2Get_gb_rotation_mode(image) & 1u;
    const uint32_t d = Trb2Get_gb_dst_tile(image) ? 1 : 0;
    const uint32_t b = Trb2Get_gb_blt_mode(image) ? 1 : 0;
    const uint32_t db = GetSurfaceBpp(FmtConvertVPP2HW(dcode));
    const bool twoPlane = db == 1 || dcode == 14;
    const double ff = (twoFrameMode && b == 0) ? 2.0 : 1.0;
    const bool bicubic = Trb2Get_gb_scl_mode(image) == 1;
    const uint32_t envscl = Trb2Get_gb_en_vscl(image);
    const bool vscl = envscl != 0, sr = Trb2Get_gb_en_sr(image) != 0;
    const uint32_t ds24x = Trb2Get_gb_ds_24_x(image), ds24y = Trb2Get_gb_ds_24_y(image);
    const int64_t L = Trb2Get_gb_cl_left(image), R = Trb2Get_gb_cl_right(image);
    const int64_t T = Trb2Get_gb_cl_top(image), B = Trb2Get_gb_cl_bottom(image);
    const double W = Trb2Get_gb_scl_dst_width(image);
    // Keeps db >> 1 between 0 and 2, the three columns of a write-back table row read in step 2.
    if (db == 0 || db > 4) return refuse("scaled-destination format of no size");

    // 1. Scale and the unit costs.
    const bool F = (cm == 1 && !r) || cm == 2;
    // Chroma mode 1 measures the window's width even when rotated; the other modes switch to its
    // height.
    const int64_t e = (r && cm != 1) ? B + 1 - T : R + 1 - L;
    // The shifted extent is tested as well, because it is the divisor of the scale below.
    if (e <= 0 || (e >> ds24x) == 0 || W == 0) return refuse("empty source or destination extent");
    const double s0 = W / (double)(e >> ds24x);
    const double kA = cm == 2 ? 2.5 : 3.0, kB = cm == 2 ? 1.5 : 2.0, kC = F ? 10.0 : 2.0;
    const double kD = bicubic ? (envscl == 2 ? 4.0 : 3.0) : 1.0;
    const bool alpha = IsSrcAlphaFormat_hsf(srcHwFormat, vector->NoSrcAlpha) != 0;
    const double kE = alpha ? (envscl == 2 ? 3.0 : 2.0) : 0.0;
    const double kF = sr ? 6.0 : 0.0, kG = sr ? 3.0 : 0.0;
    const double kH = bicubic ? 30.0 : (alpha ? 53.34 : 40.0);

    // 2. Destination costs.
    double kJ = 3.0, kK = 3.0, m1 = 0.0, m2 = 0.0;
    if (d) {
        if (db == 1 && b) {
            kJ = 20.0;
            kK = dcode == 14 ? 12.0 : 10.0;
        } else if (db == 1) {
            kJ = 17.0;
            kK = 9.0;
        } else if (b) {
            kJ = 12.0;
            kK = dcode == 14 ? 12.0 : 10.0;
        } else {
            kJ = kK = 9.0;
        }
        // Both stay 0 for a linear destination, which removes their terms from K, G and the
        // compare size.
        m1 = db == 4 ? 6.0 : db == 1 ? 30.0 : 6.0;
        m2 = db == 4 ? 2.0 : 4.0;
    }
    const double kL = db == 4 ? 40.0 : db == 2 ? 20.0 : 10.0;
    const double kM = dcode == 14 ? 40.0 : 20.0;
    // Blending doubles the destination costs only when the destination is tiled.
    if (Trb2Get_gb_mob_blending_en(image) && d) {
        kJ *= 2.0;
        kK *= 2.0;
    }
    const double kI = g_VppLbWriteBackTrb2[3 * b + 6 * d + (db >> 1)];
    const double q = sc.q;
    const uint32_t u = sc.u;

    // 3. Alignment and the width the window needs.
    const uint32_t a = g_VppLbSliceAlign[sc.k0 + (s ? 2 : 0) + r];
    if (alignMask) *alignMask = a - 1;
    const int64_t start = ((r ? T : L) >> ds24x) / a * a;
    // The extra alignment step takes in the block that holds the last pixel: pixels 5 to 100 at an
    // alignment of 8 run from 0 to 104.
    const int64_t end = ((r ? B : R) >> ds24x) / a * a + a;
    const int64_t need = end - start;

    // 4. Per-line base costs.
    const int32_t lines = g_VppLbBaseLinesTrb2[sc.k1 + (s + 2 * r) * 4];
    double base, refbase = 0.0;
    if (diEnable) {
        // Deinterlacing works on at least this many lines. Outside chroma mode 2 a table value of
        // 12 or less gives a base of 36 and a reference offset of 24 per unit.
        const double floorLines = cm == 2 ? (s ? 30.0 : 24.0) : 12.0;
        const double c = std::max((double)lines, floorLines);
        base = trunc_(kA * c + 0.99);
        refbase = trunc_(kB * c + 0.99);
    } else {
        base = F ? std::max(lines, 10) : lines;
    }

    // 5. Per-pixel cost.
    double K = 0.0;
    // K is the cost of one unit, as step 7 multiplies the resulting count by u. Bicubic leaves out
    // the scale s0 while the other mode includes it, the same split as in the scaler pitch of step
    // 11.
    if (vscl)
        K += bicubic ? kH / q * kD * ff + 10.0 / q * kE * ff : kH / q * s0 * kD * ff;
    if (sr) K += 10.0 / q * s0 * kF * ff + 10.0 / q * s0 * kG * ff + 20.0 / q * s0 * kG * ff;
    K += kJ * ff * kL / q * s0 + ff * m2 * kL / q * s0;
    if (twoPlane) K += kK * ff * kM / q * s0 + ff * m2 * kM / q * s0;

    // 6. Fixed cost.
    const double planes = twoPlane ? 3.0 : 1.0;
    double G = 0.0;
    // One extra for each line, matching the up to one that rounding up adds to a pitch in step 11.
    if (vscl) G += (kD + kE) * ff;
    if (sr) G += (kF + 2.0 * kG) * ff;
    if (d) G += trunc_(m1 * m2 * kL * planes / 640.0 + 0.99) * ff;
    G += kI * ff * (twoPlane ? 2.0 : 1.0);

    // 7. The width the buffer holds.
    const double fit = trunc_((1999.0 - G) / K);
    // With G at 19 and K at 20 the fit is 1980 / 20 = 99 units, or 1584 pixels at 16 per unit. A
    // fixed cost that uses up the 1999 gives a width of 0.
    int64_t width = fit > 0 ? (int64_t)fit * u : 0;
    if (b) {
        width = std::min<int64_t>(width, 8192);
    } else if ((ds24y == 1 && width * 2 > 2048) || (ds24y == 2 && width * 4 > 4096)) {
        width = 1024;
    }
    if (!s && !r && ds24y != 0) {
        // A result of 0, whether no cap applies or the shift used it up, leaves the width
        // unlimited here.
        const int64_t cap = linearCap(code, cm, GetSurfaceBpp((Hw_Surf_Format)srcHwFormat), ds24y) >>
                            Trb2Get_gb_seq_id_peaklevel(image);
        if (cap > 0 && cap < need) width = std::min(width, cap);
    }

    // 8. A manual width within the computed one replaces it.
    const int64_t manual = vector->LbWidth;
    if (manual != 0) {
        // Unlike the TRB1 function, a manual width out of range does not refuse the blit: above
        // the computed width or below one unit it is reported and the computed width stays.
        if (manual > width) {
            PrintLog("****WARNING***** manual line buffer width is oversized !! maximum: %d\n",
                     (int)width);
            vppTvSay("Manual set line buffer's support width will not used! Just use default value.");
        } else if (manual < u) {
            PrintLog("Manual set line-buffer's support width is less than the line buffer minimum "
                     "width.(%d < %d)\n",
                     (int)manual, (int)u);
        } else {
            width = manual;
        }
    }

    // 9.-10. Units in use and multipass.
    int64_t n = width / u, lw = n * u;
    // Deinterlacing is held to 324 pixels, which whole units turn into 320 for either unit width.
    if (diEnable && lw >= 325) {
        n = 324 / u;
        lw = n * u;
    }
    int mp;
    if (lw < need) {
        mp = 1;
    } else if (vector->DstSliceWidth != 0) {
        // A requested destination slice width forces slices even where the window would fit, and n
        // keeps its full count.
        mp = 1;
    } else {
        mp = 0;
        n = (int64_t)trunc_((double)need / u + 0.99);
        lw = n * u;
    }
    // Comes before the first register write and before multipass is set, so a refusal leaves the
    // image unchanged and multipass at 0.
    if (n == 0) return refuse("no line fits the line buffer");
    Trb2Set_gb_lbuf_size(image, (uint32_t)lw);

    // 11. Offsets and pitches of the units.
    const bool bltOnce = b && !mp;
    const double twoFrameB = twoFrameMode ? kB : 1.0;
    int64_t inSize;
    if (bltOnce) {
        // Ten units give 99 lines each and a size of 990; chroma mode 2 needs an even count, so 98
        // and 980. The 8192-pixel cap on blits holds n to 512, so the division gives at least 1.
        int64_t per = 999 / n;
        if (cm == 2) per &= ~int64_t(1);
        inSize = per * n;
    } else {
        inSize = (int64_t)trunc_(base * n);
    }
    Trb2Set_gb_vpp_in_size(image, (uint32_t)inSize);
    Trb2Set_gb_vpp_diref_in_offset(image, (uint32_t)trunc_(refbase * n));
    int64_t o = (int64_t)(n * base);
    if (diEnable) {
        Trb2Set_gb_vpp_di_offset(image, (uint32_t)o);
        Trb2Set_gb_vpp_di_size(image, (uint32_t)(n * kC));
        // The size field holds one frame's share, while the offset moves on by kB times as much in
        // two-frame mode.
        o += (int64_t)trunc_(n * kC * twoFrameB);
    }
    if (vscl) {
        Trb2Set_gb_lb_scl_yuv_offset(image, (uint32_t)o);
        // Rounds one frame's pitch up before doubling for two frames: bicubic with 10 units and q
        // of 40 gives 7.5, so 8, or 16 for two frames.
        const int64_t pitch = (int64_t)trunc_(kH * n / q * (bicubic ? 1.0 : s0) + 0.99) * (int64_t)ff;
        Trb2Set_gb_lb_scl_yuv_pitch(image, (uint32_t)pitch);
        o += (int64_t)trunc_(pitch * kD);
        // Without source alpha kE is 0, so the fields are written but the region takes no room.
        if (bicubic) {
            Trb2Set_gb_lb_scl_a_offset(image, (uint32_t)o);
            const int64_t apitch = (int64_t)trunc_(10.0 * n / q + 0.99) * (int64_t)ff;
            Trb2Set_gb_lb_scl_a_pitch(image, (uint32_t)apitch);
            o += (int64_t)trunc_(apitch * kE);
        }
    }
    if (sr) {
        const int64_t yp = (int64_t)trunc_(10.0 * n / q * s0 + 0.99) * (int64_t)ff;
        Trb2Set_gb_lb_sr_y_offset(image, (uint32_t)o);
        Trb2Set_gb_lb_sr_y_pitch(image, (uint32_t)yp);
        Trb2Set_gb_lb_sr_a_pitch(image, (uint32_t)yp);
        // The regions follow each other as six y pitches, three uv pitches and three a pitches.
        // With 10 units, q of 40, a scale of 1 and one frame the pitches are 3, 5 and 3, so uv
        // starts at o + 18, a at o + 33, and o moves on by 42.
        const int64_t uvo = o + (int64_t)trunc_(kF * yp);
        Trb2Set_gb_lb_sr_uv_offset(image, (uint32_t)uvo);
        const int64_t uvp = (int64_t)trunc_(20.0 * n / q * s0 + 0.99) * (int64_t)ff;
        Trb2Set_gb_lb_sr_uv_pitch(image, (uint32_t)uvp);
        const int64_t ao = uvo + (int64_t)trunc_(uvp * kG);
        Trb2Set_gb_lb_sr_a_offset(image, (uint32_t)ao);
        o = ao + (int64_t)trunc_(kG * yp);
    }

    // 12. The compare unit.
    Trb2Set_gb_lb_cpt_offset(image, (uint32_t)(bltOnce ? inSize : o));
    int64_t t;
    if (bltOnce) {
        t = inSize;
    } else {
        // For a tiled destination the write-back lines grow with the scaled width: 320 pixels at a
        // scale of 1 and kL of 40 give 20, used if that exceeds kI.
        const double g = trunc_(std::max(kI, d ? lw * s0 * kL * 0.8 / 512.0 : 0.0));
        t = (int64_t)trunc_(m1 * m2 * kL * planes / 640.0 + 0.99) +
            (int64_t)trunc_(trunc_(kL / q * s0 * n + 0.99) * kJ) +
            (twoPlane ? (int64_t)trunc_(trunc_(kM / q * s0 * n + 0.99) * kK) : 0) +
            (int64_t)g * (twoPlane ? 2 : 1);
        const int64_t unit = (int64_t)trunc_(kL * n / q * s0 + 0.99);
        // Rounds down to whole lines of the destination, so 130 with a unit of 20 becomes 120; the
        // test avoids dividing by 0.
        if (unit > 0) t = t / unit * unit;
    }
    // Two planes get two thirds of the room, with the third rounded up: 100 gives 2 * 34 = 68.
    Trb2Set_gb_lb_cpt_size(image, (uint32_t)(twoPlane ? 2 * ((t + 2) / 3) : t));

    if (multipass) *multipass = mp;
    // 13. With slices the overlap of two neighbours is not new width.
    if (!mp) return (uint32_t)lw;
    const int64_t overlap = 2 * (int64_t)a - 2;
    // A slice no wider than the overlap returns 0 although the register fields and multipass have
    // already been written.
    return lw > overlap ? (uint32_t)(lw - overlap) : 0u;
}
