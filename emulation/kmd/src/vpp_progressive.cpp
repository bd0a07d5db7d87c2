// The progressive path (`gb_blt_mode` 0), unit by unit: read the clip window
// into planes (a chroma plane at its own resolution), DS24 (the average of
// 2^code pixels per direction), scale each direction (mode 0 copies; 2 up
// with step ratio / 32,768, 3 down with ratio / 2,048, both bilinear at the
// centre-aligned positions (i + 0.5) x step - 0.5 clamped to the window,
// whatever filter `gb_scl_mode` asks for), convert (TRB2 front then back
// unit where enabled, TRB1 its one unit; round to nearest with the round
// bit, else truncate; 0-255 after each unit), clamp by `gb_mob_range_*`, and
// write in the destination's layout (4:2:2 and 4:2:0 average the chroma of
// their pixels). Deinterlacing and the other units that the job records are
// not run: the frame is converted as progressive, and two-frame output
// writes the same picture into both destinations.
#include <algorithm>
#include <cmath>
#include <vector>

#include "vpp_engine.h"
#include "vpp_pixels.h"

namespace qvemu {
namespace vpp {
namespace {

struct Plane {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> v;
    uint8_t At(uint32_t x, uint32_t y) const { return v[size_t{y} * w + x]; }
};

// The source window in planes: 0-2 the channels, 3 alpha (when read); the
// chroma planes of 4:2:2 and 4:2:0 at half width (and height).
struct Planes {
    Plane p[4];
    bool subX = false, subY = false, alpha = false;
};

bool Readable(Pix p) { return p != Pix::None && p != Pix::Ayuv; }

void Alloc(Plane* p, uint32_t w, uint32_t h) {
    p->w = w;
    p->h = h;
    p->v.assign(size_t{w} * h, 0);
}

void ReadWindow(const JobFields& f, const Placed& s, Planes* out) {
    uint32_t W = f.clRight - f.clLeft + 1, H = f.clBottom - f.clTop + 1;
    Pix pix = f.src.pix;
    for (int i = 0; i < 3; ++i)
        Alloc(&out->p[i], W, H);
    if (pix == Pix::Nv12 || pix == Pix::Yuy2 || pix == Pix::Uyvy) {
        out->subX = true;
        out->subY = pix == Pix::Nv12;
        uint32_t cw = (f.clRight >> 1) - (f.clLeft >> 1) + 1;
        uint32_t ch = out->subY ? (f.clBottom >> 1) - (f.clTop >> 1) + 1 : H;
        Alloc(&out->p[1], cw, ch);
        Alloc(&out->p[2], cw, ch);
        PairOrder o = OrderOf(pix);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                uint32_t sx = f.clLeft + x;
                const uint8_t* e = s.Element(sx, f.clTop + y);
                out->p[0].v[size_t{y} * W + x] = pix == Pix::Nv12 ? e[0] : e[(sx & 1) ? o.y1 - 2 : o.y0];
            }
        for (uint32_t r = 0; r < ch; ++r)
            for (uint32_t j = 0; j < cw; ++j) {
                uint32_t sj = (f.clLeft >> 1) + j;
                size_t at = size_t{r} * cw + j;
                if (pix == Pix::Nv12) {
                    uint32_t sr = (f.clTop >> 1) + r;
                    out->p[1].v[at] = *s.ChromaU(sj, sr);
                    out->p[2].v[at] = *s.ChromaV(sj, sr);
                } else {
                    uint32_t sy = f.clTop + r;
                    out->p[1].v[at] = s.Element(2 * sj + o.u / 2, sy)[o.u & 1];
                    out->p[2].v[at] = s.Element(2 * sj + o.v / 2, sy)[o.v & 1];
                }
            }
        return;
    }
    out->alpha = f.srcAlpha && HasAlpha(pix);
    if (out->alpha)
        Alloc(&out->p[3], W, H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            Px p = ReadRgb(pix, s.Element(f.clLeft + x, f.clTop + y));
            size_t at = size_t{y} * W + x;
            for (int i = 0; i < 3; ++i)
                out->p[i].v[at] = p.c[i];
            if (out->alpha)
                out->p[3].v[at] = p.a;
        }
}

// DS24: each output sample the rounded average of the 2^dx x 2^dy input
// samples it covers (fewer at the right and bottom edges).
void Ds24(Plane* p, uint32_t dx, uint32_t dy) {
    if (dx == 0 && dy == 0)
        return;
    uint32_t sx = 1u << dx, sy = 1u << dy;
    Plane o;
    Alloc(&o, (p->w + sx - 1) >> dx, (p->h + sy - 1) >> dy);
    for (uint32_t y = 0; y < o.h; ++y)
        for (uint32_t x = 0; x < o.w; ++x) {
            uint32_t sum = 0, n = 0;
            for (uint32_t j = y * sy; j < std::min(p->h, (y + 1) * sy); ++j)
                for (uint32_t i = x * sx; i < std::min(p->w, (x + 1) * sx); ++i, ++n)
                    sum += p->At(i, j);
            o.v[size_t{y} * o.w + x] = static_cast<uint8_t>((sum + n / 2) / n);
        }
    *p = std::move(o);
}

// Where destination index i reads, in one direction: two neighbours and the
// weight of the second.
// The weight has 8 fraction bits (256 is the whole second neighbour).
struct Tap {
    uint32_t i0 = 0, i1 = 0;
    uint32_t w = 0;
};

constexpr uint32_t kWeightBits = 8;
constexpr uint32_t kWeightOne = 1u << kWeightBits;

Tap Clamped(double pos, uint32_t size) {
    double last = size - 1.0;
    pos = std::min(std::max(pos, 0.0), last);
    Tap t;
    t.i0 = static_cast<uint32_t>(pos);
    t.i1 = std::min(t.i0 + 1, size - 1);
    t.w = static_cast<uint32_t>(std::lround((pos - t.i0) * kWeightOne));
    if (t.w == kWeightOne)  // rounds up onto the second neighbour
        t.i0 = t.i1, t.w = 0;
    return t;
}

// Taps of one direction for the full-resolution planes (luma) and the
// subsampled ones (chroma, when sub): n destination samples from a window
// of size samples after DS24 by 2^d whose first column had parity odd.
void Taps(uint32_t mode, uint32_t ratio, uint32_t n, uint32_t size, uint32_t csize, bool sub, uint32_t d,
          uint32_t odd, std::vector<Tap>* luma, std::vector<Tap>* chroma) {
    luma->resize(n);
    chroma->resize(n);
    double step = mode == 2 ? ratio / 32768.0 : ratio / 2048.0;
    double s = static_cast<double>(1u << d);
    for (uint32_t i = 0; i < n; ++i) {
        if (mode == 2 || mode == 3) {
            double p = (i + 0.5) * step - 0.5;
            (*luma)[i] = Clamped(p, size);
            (*chroma)[i] = sub ? Clamped(((p + 0.5) * s + odd) / (2 * s) - 0.5, csize) : (*luma)[i];
        } else {
            uint32_t k = std::min(i, size - 1);
            (*luma)[i] = Tap{k, k, 0};
            uint32_t c = sub ? std::min((((k << d) + odd) >> 1) >> d, csize - 1) : k;
            (*chroma)[i] = Tap{c, c, 0};
        }
    }
}

// Bilinear between the rows r0 and r1 (y weight wy), rounded to nearest.
inline uint8_t Sample(const uint8_t* r0, const uint8_t* r1, uint32_t wy, const Tap& x) {
    if ((x.w | wy) == 0)
        return r0[x.i0];  // a copied direction in both, or a sample position on the grid
    uint32_t top = r0[x.i0] * (kWeightOne - x.w) + r0[x.i1] * x.w;
    uint32_t bottom = r1[x.i0] * (kWeightOne - x.w) + r1[x.i1] * x.w;
    uint32_t v = top * (kWeightOne - wy) + bottom * wy;
    return static_cast<uint8_t>((v + (1u << (2 * kWeightBits - 1))) >> (2 * kWeightBits));
}

const uint8_t* Row(const Plane& p, uint32_t y) { return p.v.data() + size_t{y} * p.w; }

uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// 13-bit coefficients times 8-bit inputs plus a 20-bit offset stay far
// inside 32 bits.
void Convert(const CscUnit& u, uint8_t c[3]) {
    int32_t half = u.round ? int32_t{1} << (u.fraction - 1) : 0;
    uint8_t out[3];
    for (int r = 0; r < 3; ++r) {
        int32_t acc = u.m[3 * r] * c[0] + u.m[3 * r + 1] * c[1] + u.m[3 * r + 2] * c[2] + u.off[r] + half;
        out[r] = Clamp255(acc >> u.fraction);  // an arithmetic shift: truncation, clamped below anyway
    }
    for (int r = 0; r < 3; ++r)
        c[r] = out[r];
}

uint32_t RangeMax(uint32_t code) { return code == 1 ? 240 : code == 2 ? 235 : 255; }

// Writes the converted picture (w x h pixels) at (x0, y0) of a destination.
void WritePicture(const JobFields& f, const Placed& d, uint32_t x0, uint32_t y0, const std::vector<Px>& pic) {
    uint32_t w = f.dstW, h = f.dstH;
    Pix pix = f.dst.pix;
    auto at = [&](uint32_t x, uint32_t y) -> const Px& { return pic[size_t{y} * w + x]; };
    if (pix == Pix::Nv12) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                *d.Element(x0 + x, y0 + y) = at(x, y).c[0];
        for (uint32_t r = y0 >> 1; r <= (y0 + h - 1) >> 1; ++r)
            for (uint32_t j = x0 >> 1; j <= (x0 + w - 1) >> 1; ++j) {
                uint32_t su = 0, sv = 0, n = 0;
                for (uint32_t y = std::max(2 * r, y0); y < std::min(2 * r + 2, y0 + h); ++y)
                    for (uint32_t x = std::max(2 * j, x0); x < std::min(2 * j + 2, x0 + w); ++x, ++n) {
                        su += at(x - x0, y - y0).c[1];
                        sv += at(x - x0, y - y0).c[2];
                    }
                *d.ChromaU(j, r) = static_cast<uint8_t>((su + n / 2) / n);
                *d.ChromaV(j, r) = static_cast<uint8_t>((sv + n / 2) / n);
            }
        return;
    }
    if (pix == Pix::Yuy2 || pix == Pix::Uyvy) {
        PairOrder o = OrderOf(pix);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t k = x0 >> 1; k <= (x0 + w - 1) >> 1; ++k) {
                uint32_t su = 0, sv = 0, n = 0;
                for (uint32_t x = std::max(2 * k, x0); x < std::min(2 * k + 2, x0 + w); ++x, ++n) {
                    const Px& p = at(x - x0, y);
                    d.Element(x, y0 + y)[(x & 1) ? o.y1 - 2 : o.y0] = p.c[0];
                    su += p.c[1];
                    sv += p.c[2];
                }
                d.Element(2 * k + o.u / 2, y0 + y)[o.u & 1] = static_cast<uint8_t>((su + n / 2) / n);
                d.Element(2 * k + o.v / 2, y0 + y)[o.v & 1] = static_cast<uint8_t>((sv + n / 2) / n);
            }
        return;
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            WriteRgb(pix, d.Element(x0 + x, y0 + y), at(x, y));
}

}  // namespace

VppReason Progressive(const JobFields& f, const Memory& memory, bool draw, VppJob* job) {
    if (!Readable(f.src.pix) || !Readable(f.dst.pix))
        return VppReason::Format;
    if (f.clRight < f.clLeft || f.clBottom < f.clTop || f.clRight >= f.src.width || f.clBottom >= f.src.height)
        return VppReason::Geometry;
    Placed src, dst, dst2;
    uint32_t W = f.clRight - f.clLeft + 1, H = f.clBottom - f.clTop + 1;
    VppReason why = src.Place(memory, f.src, f.clLeft, f.clTop, W, H, true);
    if (why == VppReason::None)
        why = dst.Place(memory, f.dst, f.dstX, f.dstY, f.dstW, f.dstH, false);
    if (why == VppReason::None && f.twoFrame)
        why = dst2.Place(memory, f.dst2, f.dstX, f.dstY, f.dstW, f.dstH, false);
    if (why != VppReason::None)
        return why;
    if (!draw)
        return VppReason::Disabled;

    Planes planes;
    ReadWindow(f, src, &planes);
    for (int i = 0; i < 4; ++i)
        if (!planes.p[i].v.empty())
            Ds24(&planes.p[i], f.ds24X, f.ds24Y);
    const Plane& luma = planes.p[0];
    const Plane& chroma = planes.p[1];
    std::vector<Tap> lx, cx, ly, cy;
    Taps(f.hMode, f.hRatio, f.dstW, luma.w, chroma.w, planes.subX, f.ds24X, f.clLeft & 1, &lx, &cx);
    Taps(f.vMode, f.vRatio, f.dstH, luma.h, chroma.h, planes.subY, f.ds24Y, f.clTop & 1, &ly, &cy);

    const CscUnit* units[2] = {&f.front, &f.back};
    uint8_t lo = f.rangeMin == 1 ? 16 : 0;
    uint8_t hi0 = static_cast<uint8_t>(RangeMax(f.rangeMaxRY)), hi12 = static_cast<uint8_t>(RangeMax(f.rangeMaxGBUV));
    std::vector<Px> pic(size_t{f.dstW} * f.dstH);
    const Plane* P = planes.p;
    for (uint32_t y = 0; y < f.dstH; ++y) {
        const Tap& l = ly[y];
        const Tap& c = cy[y];
        const uint8_t *y0 = Row(P[0], l.i0), *y1 = Row(P[0], l.i1);
        const uint8_t *u0 = Row(P[1], c.i0), *u1 = Row(P[1], c.i1);
        const uint8_t *v0 = Row(P[2], c.i0), *v1 = Row(P[2], c.i1);
        const uint8_t *a0 = planes.alpha ? Row(P[3], l.i0) : nullptr, *a1 = planes.alpha ? Row(P[3], l.i1) : nullptr;
        for (uint32_t x = 0; x < f.dstW; ++x) {
            Px& p = pic[size_t{y} * f.dstW + x];
            p.c[0] = Sample(y0, y1, l.w, lx[x]);
            p.c[1] = Sample(u0, u1, c.w, cx[x]);
            p.c[2] = Sample(v0, v1, c.w, cx[x]);
            p.a = a0 ? Sample(a0, a1, l.w, lx[x]) : static_cast<uint8_t>(f.fixAlpha);
            for (const CscUnit* u : units)
                if (u->enabled)
                    Convert(*u, p.c);
            p.c[0] = std::min(std::max(p.c[0], lo), hi0);
            p.c[1] = std::min(std::max(p.c[1], lo), hi12);
            p.c[2] = std::min(std::max(p.c[2], lo), hi12);
        }
    }
    WritePicture(f, dst, f.dstX, f.dstY, pic);
    job->pixelsWritten = uint64_t{f.dstW} * f.dstH;
    if (f.twoFrame) {
        WritePicture(f, dst2, f.dstX, f.dstY, pic);
        job->pixelsWritten *= 2;
    }
    return VppReason::None;
}

}  // namespace vpp
}  // namespace qvemu
