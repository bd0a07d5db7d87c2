// The read unit: the clip window of the source (or of the deinterlacer's
// reference frame) in planes, every layout the engine reads (NV12, P010 and
// YV12 with their chroma planes, packed 4:2:2, AYUV, the RGB layouts), with
// VC-1 range mapping of the samples; and the deinterlacer, which builds the
// frame of one field from the window.
#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "vpp_pixels.h"
#include "vpp_planes.h"
#include "vpp_simd.h"

namespace qvemu {
namespace vpp {
namespace {

void MapRange(Plane* p, uint32_t r) {
    uint8_t lut[256];
    RangeLut(true, r, lut);
    for (uint8_t& s : p->v)
        s = lut[s];
}

// A P010 sample's top eight bits.
inline uint8_t P010To8(const uint8_t* p) { return p[1]; }

void ReadPlanar(const JobFields& f, Pix pix, const Placed& s, Planes* out) {
    uint32_t W = f.clRight - f.clLeft + 1, H = f.clBottom - f.clTop + 1;
    uint32_t cw = (f.clRight >> 1) - (f.clLeft >> 1) + 1;
    uint32_t ch = (f.clBottom >> 1) - (f.clTop >> 1) + 1;
    out->subX = out->subY = true;
    out->p[0].Alloc(W, H);
    out->p[1].Alloc(cw, ch);
    out->p[2].Alloc(cw, ch);
    bool p010 = pix == Pix::P010;
    for (uint32_t y = 0; y < H; ++y) {
        uint8_t* d = out->p[0].Row(y);
        if (s.linear() && !p010) {
            std::memcpy(d, s.Element(f.clLeft, f.clTop + y), W);
            continue;
        }
        for (uint32_t x = 0; x < W; ++x) {
            const uint8_t* e = s.Element(f.clLeft + x, f.clTop + y);
            d[x] = p010 ? P010To8(e) : e[0];
        }
    }
    // Linear NV12 chroma rows hold their U, V pairs one after another.
    bool pairs = s.linear() && pix == Pix::Nv12;
    for (uint32_t r = 0; r < ch; ++r) {
        uint8_t* u = out->p[1].Row(r);
        uint8_t* v = out->p[2].Row(r);
        uint32_t sr = (f.clTop >> 1) + r;
        if (pairs) {
            const uint8_t* p = s.ChromaU(f.clLeft >> 1, sr);
            for (uint32_t j = simd::SplitPairs(p, cw, u, v); j < cw; ++j)
                u[j] = p[2 * j], v[j] = p[2 * j + 1];
            continue;
        }
        for (uint32_t j = 0; j < cw; ++j) {
            uint32_t sj = (f.clLeft >> 1) + j;
            const uint8_t* pu = s.ChromaU(sj, sr);
            const uint8_t* pv = s.ChromaV(sj, sr);
            u[j] = p010 ? P010To8(pu) : *pu;
            v[j] = p010 ? P010To8(pv) : *pv;
        }
    }
}

void ReadPacked422(const JobFields& f, Pix pix, const Placed& s, Planes* out) {
    uint32_t W = f.clRight - f.clLeft + 1, H = f.clBottom - f.clTop + 1;
    uint32_t cw = (f.clRight >> 1) - (f.clLeft >> 1) + 1;
    out->subX = true;
    out->p[0].Alloc(W, H);
    out->p[1].Alloc(cw, H);
    out->p[2].Alloc(cw, H);
    PairOrder o = OrderOf(pix);
    for (uint32_t y = 0; y < H; ++y) {
        uint32_t sy = f.clTop + y;
        uint8_t* d = out->p[0].Row(y);
        for (uint32_t x = 0; x < W; ++x) {
            uint32_t sx = f.clLeft + x;
            d[x] = s.Element(sx, sy)[(sx & 1) ? o.y1 - 2 : o.y0];
        }
        uint8_t* u = out->p[1].Row(y);
        uint8_t* v = out->p[2].Row(y);
        for (uint32_t j = 0; j < cw; ++j) {
            uint32_t sj = (f.clLeft >> 1) + j;
            u[j] = s.Element(2 * sj + o.u / 2, sy)[o.u & 1];
            v[j] = s.Element(2 * sj + o.v / 2, sy)[o.v & 1];
        }
    }
}

// AYUV and the RGB layouts: one element per pixel, alpha when the job reads it.
void ReadPixels(const JobFields& f, Pix pix, const Placed& s, bool alpha, Planes* out) {
    uint32_t W = f.clRight - f.clLeft + 1, H = f.clBottom - f.clTop + 1;
    for (int i = 0; i < 3; ++i)
        out->p[i].Alloc(W, H);
    out->alpha = alpha;
    if (alpha)
        out->p[3].Alloc(W, H);
    for (uint32_t y = 0; y < H; ++y) {
        uint8_t* c[4] = {out->p[0].Row(y), out->p[1].Row(y), out->p[2].Row(y), alpha ? out->p[3].Row(y) : nullptr};
        for (uint32_t x = 0; x < W; ++x) {
            const uint8_t* e = s.Element(f.clLeft + x, f.clTop + y);
            Px p = pix == Pix::Ayuv ? ReadAyuv(e) : ReadRgb(pix, e);
            c[0][x] = p.c[0], c[1][x] = p.c[1], c[2][x] = p.c[2];
            if (alpha)
                c[3][x] = p.a;
        }
    }
}

// Builds the missing rows of plane p: rows whose absolute number (first + y)
// has the other parity than `keep`. Bob: the average of the kept rows above
// and below (the one there is at an edge); motion-adaptive: the frame's own
// sample where the reference differs from it by at most the threshold.
void FieldPlane(Plane* p, uint32_t first, uint32_t keep, const Plane* ref, uint32_t threshold) {
    // Kept rows never change, and a missing row is made from kept rows and
    // (motion-adaptive) its own samples, one at a time: in place.
    auto kept = [&](int64_t y) { return y >= 0 && y < p->h && ((first + y) & 1) == keep; };
    for (uint32_t y = 0; y < p->h; ++y) {
        if (((first + y) & 1) == keep)
            continue;
        const uint8_t* above = kept(int64_t{y} - 1) ? p->Row(y - 1) : nullptr;
        const uint8_t* below = kept(int64_t{y} + 1) ? p->Row(y + 1) : nullptr;
        if (!above && !below)
            continue;  // a window of one row keeps it
        if (!above)
            above = below;
        if (!below)
            below = above;
        uint8_t* out = p->Row(y);
        if (!ref) {
            uint32_t x = simd::AverageRows(above, below, p->w, out);
            for (; x < p->w; ++x)
                out[x] = static_cast<uint8_t>((above[x] + below[x] + 1) >> 1);
            continue;
        }
        const uint8_t* was = ref->Row(y);
        for (uint32_t x = 0; x < p->w; ++x) {
            if (static_cast<uint32_t>(std::abs(out[x] - was[x])) <= threshold)
                continue;  // no motion: the frame's own sample (weave)
            out[x] = static_cast<uint8_t>((above[x] + below[x] + 1) >> 1);
        }
    }
}

}  // namespace

void RangeLut(bool on, uint32_t r, uint8_t lut[256]) {
    for (int s = 0; s < 256; ++s) {
        int v = on ? (((s - 128) * static_cast<int>(r + 9) + 4) >> 3) + 128 : s;
        lut[s] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
    }
}

void ReadWindow(const JobFields& f, const SurfaceFields& sf, const Placed& s, const RangeMap& range, Planes* out) {
    Pix pix = sf.pix;
    out->oddX = f.clLeft & 1;
    out->oddY = f.clTop & 1;
    out->top = f.clTop;
    if (IsPlanar420(pix))
        ReadPlanar(f, pix, s, out);
    else if (pix == Pix::Yuy2 || pix == Pix::Uyvy)
        ReadPacked422(f, pix, s, out);
    else
        ReadPixels(f, pix, s, HasAlpha(pix) && (f.srcAlpha || f.blend.alphaOut == 1 || (f.blend.on && f.blend.mode == 1)), out);
    if (range.yOn)
        MapRange(&out->p[0], range.y);
    if (range.uvOn) {
        MapRange(&out->p[1], range.uv);
        MapRange(&out->p[2], range.uv);
    }
}

void DeinterlaceField(const Deinterlace& di, bool bottom, const Planes* reference, Planes* w) {
    uint32_t keep = bottom ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        Plane* p = &w->p[i];
        if (p->v.empty())
            continue;
        bool chroma = (i == 1 || i == 2) && w->subY;
        // Surface row number of the window's first row of this plane.
        uint32_t first = chroma ? w->top >> 1 : w->top;
        const Plane* ref = reference && reference->p[i].v.size() == p->v.size() ? &reference->p[i] : nullptr;
        FieldPlane(p, first, keep, ref, di.threshold);
    }
}

}  // namespace vpp
}  // namespace qvemu
