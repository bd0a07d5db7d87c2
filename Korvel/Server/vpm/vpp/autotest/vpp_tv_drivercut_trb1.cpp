// The TRB1 harness's driver cut.
#include "vpp_tv_drivercut_trb1.h"

#include <cstdint>
#include <cstring>

#include "vpp_tv_util.h"

namespace {

// The cut geometry of one mode, cut by cut.
struct Cutter {
    // Points into the caller's record and owns nothing; Put changes the record even though it is
    // const.
    uint32_t* w = nullptr;
    // Kept in 64 bits so that ratio times width cannot overflow and differences can go negative.
    int64_t dsx = 0, p0 = 0, hs = 0, W = 0, sw = 0, sw1 = 0, ds = 0, ds1 = 0, r = 0, edge = 0, bpp = 0, shift = 0,
            mask = 0, extra = 0, cs = 0, ce = 0;

    int64_t Out(uint32_t base, uint32_t c) const { return (int32_t)w[base + c]; }
    void Put(uint32_t base, uint32_t c, int64_t v) const { w[base + c] = (uint32_t)v; }
};

}  // namespace

// Splits the destination width into side-by-side cuts and finds the source range each one needs,
// overlap included. The record is both input and output, and the server argument is not used.
void regsetDriverCut(TIV2Server_krv*, VPPDRIVERCUTPARA_tag* rec)
{
    if (!rec) return;
    uint32_t* w = rec->w;
    // Inputs are read after this clear, so they must lie below VPPCUT_LEFT_EDGE.
    std::memset(w + VPPCUT_LEFT_EDGE, 0, (VPPCUT_WORDS - VPPCUT_LEFT_EDGE) * sizeof(uint32_t));
    Cutter k;
    k.w = w;
    k.dsx = w[VPPCUT_DS24];
    k.p0 = w[VPPCUT_PHASE];
    k.hs = w[VPPCUT_MODE];
    k.W = w[VPPCUT_DST_WIDTH];
    k.sw = w[VPPCUT_SLICE_WIDTH];
    k.sw1 = w[VPPCUT_SLICE_WIDTH_1ST];
    k.ds = w[VPPCUT_PIXELS];
    k.ds1 = w[VPPCUT_PIXELS_1ST];
    k.r = w[VPPCUT_RATIO];
    k.edge = w[VPPCUT_EDGE];
    k.bpp = w[VPPCUT_DST_BPP];
    // Position steps have 15 fraction bits in mode 2 and 11 otherwise, so a ratio of 4096 in mode
    // 3 advances two source pixels per destination pixel.
    k.shift = k.hs == 2 ? 15 : 11;
    k.mask = ((int64_t)1 << k.shift) - 1;
    k.extra = w[VPPCUT_BICUBIC] == 1 ? 2 : 0;
    k.cs = w[VPPCUT_S0];
    k.ce = w[VPPCUT_S1];
    if (k.dsx) {
        k.cs >>= k.dsx;
        // S1 becomes an inclusive last pixel: 1920 with a shift of 1 gives 959. As both bounds are
        // written back, a second call on the same record would shift them again.
        k.ce = (k.ce - 1) >> k.dsx;
        w[VPPCUT_S0] = (uint32_t)k.cs;
        w[VPPCUT_S1] = (uint32_t)k.ce;
    }
    // Mode 1 has no cut geometry; without a destination or a slice there is
    // nothing to cut.
    if (k.hs == 1 || k.W <= 0 || (k.ds <= 0 && k.ds1 <= 0)) return;
    const bool bicubic = w[VPPCUT_BICUBIC] == 1;
    const uint32_t dstFmt = w[VPPCUT_DST_FMT], srcFmt = w[VPPCUT_SRC_FMT];
    // A finer chroma position in 1/32 of a base unit. The added part is at most 30, so it leaves
    // the first base unchanged but can carry into later ones.
    const int64_t chroma = ((int64_t)w[VPPCUT_UV_BASE] << 5) + 2 * (int64_t)(w[VPPCUT_DST_BASE] & 15u);
    k.Put(VPPCUT_START_PHASE, 0, k.p0);
    k.Put(VPPCUT_DST2_BASES, 0, w[VPPCUT_DST2_BASE]);
    k.Put(VPPCUT_DST_BASES, 0, w[VPPCUT_DST_BASE]);
    k.Put(VPPCUT_UV_BASES, 0, chroma >> 5);
    int64_t s = k.cs, d = 0, ph = k.p0;
    uint32_t count = 0;
    for (uint32_t c = 0; c < VPP_CUT_MAX; ++c) {
        bool last = false;
        int64_t cutW;
        // The first cut may have its own size; if that does not fit, the regular size is tried,
        // and otherwise the remaining width closes the list.
        if (c == 0 && s + k.sw1 - 1 < k.ce && k.ds1 > 0 && k.ds1 < k.W) {
            cutW = k.ds1;
        } else if (s + k.sw - 1 < k.ce && d + k.ds < k.W && k.ds > 0) {
            cutW = k.ds;
        } else {
            cutW = k.W - d;
            last = true;
        }
        // The final slot ends the list, so no bases are written at index VPP_CUT_MAX.
        if (c + 1 == VPP_CUT_MAX) last = true;
        const int64_t n = d + cutW;
        const int64_t L = c == 0 ? 0 : k.edge;
        int64_t nextS, end, right, nextPh = ph;
        if (k.hs == 0) {
            nextPh = 0;
            // One source pixel per destination pixel. With cs 0, edge 8 and a first cut of 640,
            // the source runs from 0 to 647 and the next cut starts at 632, eight pixels before
            // its own data.
            nextS = c == 0 ? s - k.edge + cutW : s + cutW;
            end = k.cs + k.edge + n - 1;
            right = k.edge;
            if (last || end > k.ce) {
                end = k.ce;
                right = 0;
            }
        } else if (k.hs == 3) {
            nextPh = (k.r * cutW + ph) & k.mask;
            if (bicubic) {
                // Worked out from the total n instead of the previous start; 1024 is half a source
                // pixel at 11 fraction bits.
                nextS = ((n * k.r + k.p0 + 1024) >> k.shift) + k.cs - k.edge - (nextPh < 1024 ? 1 : 2);
                end = ((k.p0 + 1024 + k.r * (n - 1)) >> k.shift) + k.edge + k.cs + 3;
            } else {
                // Adding to s loses nothing, because the dropped fraction is carried in nextPh.
                nextS = s + ((k.r * cutW + ph) >> k.shift) - (c == 0 ? k.edge : 0);
                end = ((k.r * n + k.p0) >> k.shift) + k.cs + k.edge;
            }
            right = k.edge;
            if (last || end > k.ce) {
                end = k.ce;
                right = 0;
            }
        } else {
            nextPh = (k.r * cutW + ph) & k.mask;
            const int64_t a = ((ph + k.r * cutW - k.r) >> k.shift) + k.extra;
            const int64_t m = c == 0 || last ? L + a - 1 : L + a + 1;
            // Source pixels reached so far, counted from the clip start; whatever lies beyond
            // becomes the right edge.
            const int64_t span = 1 - k.cs + s + m;
            const int64_t pe = ((k.r * n + k.p0) >> k.shift) + k.extra - (last ? 2 : 0);
            nextS = s - k.extra - k.edge + m - (pe > span ? 0 : 1);
            if (last) {
                end = k.ce;
                right = k.ce + 1 - k.cs - span;
            } else {
                end = k.cs + k.edge - 1 + span;
                right = k.edge;
                if (end > k.ce) {
                    end = k.ce;
                    right = k.ce + 1 - k.cs - span;
                }
            }
        }
        int64_t srcW = (end > s ? end - s : s - end) + 1;
        // For these formats a cut that is not last spans at least 16 pixels: 100 to 109 grows by 6
        // to end at 115, and the right edge grows equally.
        if ((srcFmt == 5 || srcFmt == 6) && !last && end - s < 15) {
            const int64_t grow = s + 15 - end;
            end += grow;
            right += grow;
            srcW += grow;
        }
        // Stops before storing the cut, so the count covers just the earlier ones.
        if (s < 0 || end < 0 || L < 0 || right < 0 || srcW < 0 || cutW < 0) {
            vppTvSay("!!!ERROR:DriverCut generate negtive value!!!");
            break;
        }
        k.Put(VPPCUT_LEFT_EDGE, c, L);
        k.Put(VPPCUT_RIGHT_EDGE, c, right);
        k.Put(VPPCUT_CLIP_START, c, s);
        k.Put(VPPCUT_CLIP_END, c, end);
        k.Put(VPPCUT_SRC_WIDTH, c, srcW);
        k.Put(VPPCUT_DST_PIXELS, c, cutW);
        k.Put(VPPCUT_DST_WIDTHS, c, cutW);
        if (c != 0) k.Put(VPPCUT_START_PHASE, c, ph);
        count = c + 1;
        if (last) break;
        // The next cut's bases.
        k.Put(VPPCUT_DST2_BASES, c + 1, (int64_t)w[VPPCUT_DST2_BASES] + ((k.bpp * n) >> 1));
        k.Put(VPPCUT_DST_BASES, c + 1, (int64_t)w[VPPCUT_DST_BASES] + ((k.bpp * n) >> 1));
        k.Put(VPPCUT_UV_BASES, c + 1, dstFmt == 6 || dstFmt == 7 ? (chroma + n) >> 5 : chroma >> 5);
        s = nextS;
        d = n;
        ph = nextPh;
    }
    w[VPPCUT_COUNT] = count;
    // Clip bounds return to full resolution: 632 to 647 with a shift of 1 becomes 1264 to 1295.
    // Widths and edges stay in downscaled pixels.
    for (uint32_t c = 0; c < count; ++c) {
        int64_t s0 = k.Out(VPPCUT_CLIP_START, c), e0 = k.Out(VPPCUT_CLIP_END, c);
        if (k.dsx) {
            s0 <<= k.dsx;
            e0 = ((e0 + 1) << k.dsx) - 1;
        }
        if (w[VPPCUT_REVERSED]) {
            // Mirrors the range and swaps its ends: 0 to 647 in a clip of 0 to 1919 becomes 1272
            // to 1919.
            const int64_t ns = (k.cs + k.ce) - e0, ne = (k.cs + k.ce) - s0;
            s0 = ns;
            e0 = ne;
        }
        k.Put(VPPCUT_CLIP_START, c, s0);
        k.Put(VPPCUT_CLIP_END, c, e0);
    }
}
