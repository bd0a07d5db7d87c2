// The driver cut's computation of the cuts of a window.
#include "vpp_drivercut.h"

#include "vpp_log.h"

namespace {

// The record is unsigned, so a subtraction that went below zero shows up as a set top bit.
bool Negative(uint32_t v) { return (int32_t)v < 0; }
// Signed on both sides, so that a position that wrapped below zero compares as small and not as
// huge.
bool Beyond(uint32_t v, uint32_t limit) { return (int32_t)v > (int32_t)limit; }

}  // namespace

// Walks the window from left to right, carrying the source position, the destination pixels done
// so far and the phase from one cut to the next. Positions are in downscaled pixels until the
// final pass. The inputs must be refilled before every call, because the chroma base is
// overwritten in place and a second run would scale it again.
void SetVPPDriverCut(VPPDRIVERCUTPARA_tag* c)
{
    if (!c) return;
    uint32_t* w = c->w;
    const uint32_t d = w[VPPCUT_DS24], mode = w[VPPCUT_MODE], Wd = w[VPPCUT_DST_WIDTH];
    const uint32_t W = w[VPPCUT_SLICE_WIDTH], W1 = w[VPPCUT_SLICE_WIDTH_1ST];
    const uint32_t P = w[VPPCUT_PIXELS], P1 = w[VPPCUT_PIXELS_1ST];
    const uint32_t R = w[VPPCUT_RATIO], e = w[VPPCUT_EDGE], phase0 = w[VPPCUT_PHASE];
    const bool bicubic = w[VPPCUT_BICUBIC] != 0;
    const uint32_t srcFmt = w[VPPCUT_SRC_FMT], dstFmt = w[VPPCUT_DST_FMT], bpp = w[VPPCUT_DST_BPP];

    w[VPPCUT_START_PHASE] = phase0;
    w[VPPCUT_DST2_BASES] = w[VPPCUT_DST2_BASE];
    w[VPPCUT_DST_BASES] = w[VPPCUT_DST_BASE];
    // The chroma base turned into bytes, plus the byte offset of the destination base inside its
    // 32-byte unit. A chroma base of 100 and a destination base of 35 give 3200 + 3 * 2 = 3206.
    const uint32_t U = w[VPPCUT_UV_BASE] * 32u + (w[VPPCUT_DST_BASE] % 16u) * 2u;
    w[VPPCUT_UV_BASE] = U;
    w[VPPCUT_UV_BASES] = U >> 5;
    // Phases carry 15 fraction bits when scaling up and 11 otherwise; the mask keeps only that
    // fraction.
    const uint32_t m = (1u << (mode == 2 ? 15u : 11u)) - 1u;
    const uint32_t t = bicubic ? 2u : 0u;
    const uint32_t S0w = w[VPPCUT_S0], S1w = w[VPPCUT_S1];
    uint32_t S0 = S0w, S1 = S1w;
    if (d) {
        S0 >>= d;
        // For a shift of 1, subtracting 1 first keeps the result inside the window: an end of 1918
        // becomes 958 and scales back to 1917, where a plain shift would come back as 1919.
        S1 = (S1 - 1u) >> d;
    }
    w[VPPCUT_COUNT] = 0;
    uint32_t pos = S0, acc = 0, count = 0;
    // Stops at 79 so that the writes to entry i + 1 stay inside the 80-word arrays.
    for (uint32_t i = 0; i < VPP_CUT_MAX; ++i) {
        const bool first = i == 0;
        bool last = false;
        uint32_t Pi;
        if (first && Beyond(S1, pos + W1 - 1u)) {
            Pi = P1;
        } else if (Beyond(S1, pos + W - 1u)) {
            Pi = P;
            if ((int32_t)(acc + P) >= (int32_t)Wd) {
                // The last cut takes exactly what is left, so the widths add up to the destination
                // width. With 1920 pixels, a first cut of 600 and later ones of 640, the cuts are
                // 600, 640, 640 and 40.
                Pi = Wd - acc;
                last = true;
            }
        } else {
            Pi = Wd - acc;
            last = true;
        }
        const uint32_t acc2 = acc + Pi;
        uint32_t& left = w[VPPCUT_LEFT_EDGE + i];
        uint32_t& right = w[VPPCUT_RIGHT_EDGE + i];
        uint32_t& cs = w[VPPCUT_CLIP_START + i];
        uint32_t& ce = w[VPPCUT_CLIP_END + i];
        uint32_t& phase = w[VPPCUT_START_PHASE + i];
        cs = pos;
        w[VPPCUT_DST_PIXELS + i] = w[VPPCUT_DST_WIDTHS + i] = Pi;
        left = first ? 0u : e;
        uint32_t next = pos;
        if (mode == 2) {
            const uint32_t a = R * Pi;
            // The fraction left after this cut starts the next one, which keeps the filter
            // continuous across the seam. At R = 16384 (half a pixel per step), 101 pixels advance
            // 50.5 source pixels and leave a phase of 16384.
            w[VPPCUT_START_PHASE + i + 1] = (phase + a) & m;
            // One step is taken off to land on the last pixel of the cut and not one past it: 100
            // pixels at R = 16384 from phase 0 give 49, not 50.
            const uint32_t span = t + ((a - R + phase) >> 15);
            const uint32_t q = first || last ? left + span - 1u : left + span + 1u;
            const uint32_t reach = t + ((R * acc2 + phase0) >> 15) - (last ? 2u : 0u);
            const uint32_t x = pos - S0 + q + 1u;
            // The next cut starts early enough to read its edge and filter pixels again, and one
            // pixel earlier still when reach does not pass x.
            next = (int32_t)reach > (int32_t)x ? pos - t - e + q : pos - t - 1u - e + q;
            if (last) {
                ce = S1;
                right = S1 + 1u - S0 - x;
            } else {
                right = e;
                ce = S0 + e - 1u + x;
                if (Beyond(ce, S1)) {
                    ce = S1;
                    right = S1 + 1u - S0 - x;
                }
            }
        } else if (mode == 3) {
            const uint32_t a = R * Pi;
            w[VPPCUT_START_PHASE + i + 1] = (phase + a) & m;
            const uint32_t k = a >> 11;
            const uint32_t g = bicubic ? k + 3u : k + 1u;
            next = (bicubic ? pos + k - 1u : pos + g - 1u) - (first ? e : 0u);
            bool cutBack = false;
            if (!last) {
                right = e;
                // The end is computed from the running total, not from this cut alone, so rounding
                // does not add up from cut to cut.
                ce = S0 + e + ((R * acc2) >> 11) + (bicubic && phase0 < 2048u ? 1u : 0u);
                cutBack = Beyond(ce, S1);
            }
            if (last || cutBack) {
                ce = S1;
                if (first)
                    right = S1 + 1u - S0 - g;
                else if (!bicubic)
                    right = last ? S1 + 1u - next - e : S1 - next - e;
                else
                    // A last bicubic cut ends one pixel further out than a cut
                    // cut back at the window's end, as the bilinear cuts do.
                    right = last ? S1 - pos + 2u - g - e : S1 - pos + 1u - g - e;
            }
        } else {
            // Without scaling there is no fraction to carry, so even the input phase is replaced
            // by 0.
            phase = 0;
            w[VPPCUT_START_PHASE + i + 1] = 0;
            // Only the first cut subtracts the edge, since later cuts already start that much
            // early. With 100 pixels per cut and an edge of 4, the clips are 0 to 103, then 96 to
            // 203.
            next = pos + Pi - (first ? e : 0u);
            if (last) {
                ce = S1;
                right = 0;
            } else {
                right = e;
                ce = S0 + e + acc2 - 1u;
                if (Beyond(ce, S1)) {
                    ce = S1;
                    right = 0;
                }
            }
        }
        // Bytes halved into the 2-byte units of the bases: 100 pixels at 4 bytes give 200. Each
        // base is offset from the first one.
        const uint32_t b = (bpp * acc2) >> 1;
        if (i + 1 < VPP_CUT_ARRAY) {
            w[VPPCUT_DST2_BASES + i + 1] = w[VPPCUT_DST2_BASES] + b;
            w[VPPCUT_DST_BASES + i + 1] = w[VPPCUT_DST_BASES] + b;
            // An NV12 chroma row has one byte per luma pixel, so the pixel total serves as a byte
            // offset.
            if (dstFmt == 6 || dstFmt == 7) w[VPPCUT_UV_BASES + i + 1] = (U + acc2) >> 5;
        }
        const int32_t span = (int32_t)(ce - cs);
        uint32_t& sw = w[VPPCUT_SRC_WIDTH + i];
        sw = (uint32_t)(span < 0 ? -span : span) + 1u;
        // For these two source formats a cut that is not the last is widened to 16 pixels, and its
        // right edge grows by the same amount. Start 100 with width 10 becomes 100 to 115 with 6
        // more edge pixels.
        if ((srcFmt == 5 || srcFmt == 6) && !last && (int32_t)sw < 16) {
            const uint32_t grow = 16u - sw;
            ce = cs + 15u;
            right += grow;
            sw = 16;
        }
        // On this exit only the count is meaningful: earlier cuts remain in the arrays, still in
        // downscaled units.
        if (Negative(cs) || Negative(ce) || Negative(left) || Negative(right) || Negative(sw)) {
            PrintLog("!!!ERROR:DriverCut generate negtive value!!!\n");
            w[VPPCUT_COUNT] = 0;
            return;
        }
        count = i + 1u;
        if (last) break;
        pos = next;
        acc = acc2;
    }
    w[VPPCUT_COUNT] = count;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t& cs = w[VPPCUT_CLIP_START + i];
        uint32_t& ce = w[VPPCUT_CLIP_END + i];
        if (d) {
            cs <<= d;
            // Scales the inclusive end through its exclusive form, so 959 at a shift of 1 becomes
            // 1919. Source widths and edges stay in downscaled pixels.
            ce = ((ce + 1u) << d) - 1u;
        }
        // Mirrors the clip inside the full-resolution window, so it has to follow the scaling
        // above: in a window of 0 to 1919, the cut 0 to 103 becomes 1816 to 1919.
        if (w[VPPCUT_REVERSED]) {
            const uint32_t s = cs;
            cs = (S0w + S1w) - ce;
            ce = (S0w + S1w) - s;
        }
    }
}
