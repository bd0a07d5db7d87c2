// The geometry units of the progressive path: rotation, DS24 and the scaler.
//
// The scaler works in each direction by its mode: 0 copies (the window's
// first samples), 2 scales up with step `gb_sd_*_ratio` / 32,768, 3 down
// with / 2,048; both bilinear at the centre-aligned positions
// (i + 0.5) x step - 0.5 clamped to the window. Neither register image holds
// filter coefficients, so `gb_scl_mode`'s many-tap filter cannot follow
// programmed taps: it runs bilinear as well and the job records the mode.
// Rows are scaled horizontally once per source row (kept in a two-row cache
// per plane) and then blended vertically, in fixed point: weights of 8
// fraction bits, the horizontal result kept with 7, one rounding at the end.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vpp_planes.h"
#include "vpp_simd.h"

namespace qvemu {
namespace vpp {
namespace {

constexpr uint32_t kWeightBits = 8;
constexpr uint32_t kWeightOne = 1u << kWeightBits;

// Chroma at the luma resolution: each sample of a subsampled plane repeated
// over the pixels it covers.
void Upsample(Planes* p) {
    if (!p->subX && !p->subY)
        return;
    uint32_t W = p->p[0].w, H = p->p[0].h;
    for (int i = 1; i <= 2; ++i) {
        Plane full;
        full.Alloc(W, H);
        for (uint32_t y = 0; y < H; ++y) {
            const uint8_t* src = p->p[i].Row(p->subY ? (y + p->oddY) >> 1 : y);
            uint8_t* d = full.Row(y);
            for (uint32_t x = 0; x < W; ++x)
                d[x] = src[p->subX ? (x + p->oddX) >> 1 : x];
        }
        p->p[i] = std::move(full);
    }
    p->subX = p->subY = false;
    p->oddX = p->oddY = 0;
}

void Turn(uint32_t rotation, Plane* p) {
    Plane o;
    uint32_t W = p->w, H = p->h;
    if (rotation == 2)
        o.Alloc(W, H);
    else
        o.Alloc(H, W);
    for (uint32_t y = 0; y < o.h; ++y) {
        uint8_t* d = o.Row(y);
        for (uint32_t x = 0; x < o.w; ++x) {
            if (rotation == 1)
                d[x] = p->At(y, H - 1 - x);  // 90 degrees clockwise
            else if (rotation == 2)
                d[x] = p->At(W - 1 - x, H - 1 - y);
            else
                d[x] = p->At(W - 1 - y, x);  // 270 degrees clockwise
        }
    }
    *p = std::move(o);
}

}  // namespace

void Rotate(uint32_t rotation, Planes* planes) {
    if (rotation == 0)
        return;
    Upsample(planes);
    for (Plane& p : planes->p)
        if (!p.v.empty())
            Turn(rotation, &p);
}

void Ds24(Plane* p, uint32_t dx, uint32_t dy) {
    if (dx == 0 && dy == 0)
        return;
    uint32_t sx = 1u << dx, sy = 1u << dy;
    Plane o;
    o.Alloc((p->w + sx - 1) >> dx, (p->h + sy - 1) >> dy);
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

Scaler::Tap Scaler::Clamped(double pos, uint32_t size) {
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
void Scaler::Taps(uint32_t mode, uint32_t ratio, uint32_t n, uint32_t size, uint32_t csize, bool sub, uint32_t d,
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

Scaler::Scaler(const JobFields& f, const Planes& planes, uint32_t width, uint32_t height)
    : planes_(planes), width_(width) {
    const Plane& luma = planes.p[0];
    const Plane& chroma = planes.p[1];
    Taps(f.hMode, f.hRatio, width, luma.w, chroma.w, planes.subX, f.ds24X, planes.oddX, &lx_, &cx_);
    Taps(f.vMode, f.vRatio, height, luma.h, chroma.h, planes.subY, f.ds24Y, planes.oddY, &ly_, &cy_);
    for (Cache& c : cache_)
        for (auto& d : c.data)
            d.resize(width);
    for (int k = 0; k < 2; ++k) {
        const std::vector<Tap>& taps = k == 0 ? lx_ : cx_;
        Flat& flat = flat_[k];
        flat.at.resize(width);
        flat.w.resize(2 * size_t{width});
        flat.first = width ? taps[0].i0 : 0;
        flat.identity = true;
        for (uint32_t x = 0; x < width; ++x) {
            // A tap whose second sample is its first (the window's last
            // sample) takes the next sample with weight 0.
            uint32_t w = taps[x].i1 == taps[x].i0 ? 0 : taps[x].w;
            flat.at[x] = taps[x].i0;
            flat.w[2 * x] = static_cast<int16_t>(kWeightOne - w);
            flat.w[2 * x + 1] = static_cast<int16_t>(w);
            flat.identity = flat.identity && w == 0 && taps[x].i0 == flat.first + x;
        }
    }
}

// Row `row` of a plane scaled horizontally, with 7 fraction bits (the
// eighth truncated), so that the vertical blend multiplies 16-bit values.
const uint16_t* Scaler::Horizontal(int plane, uint32_t row) {
    Cache& c = cache_[plane];
    for (int k = 0; k < 2; ++k)
        if (c.row[k] == static_cast<int32_t>(row))
            return c.data[k].data();
    // Replace the slot that does not hold the row below this one.
    int slot = c.row[0] == static_cast<int32_t>(row) - 1 ? 1 : 0;
    c.row[slot] = static_cast<int32_t>(row);
    uint16_t* out = c.data[slot].data();
    const uint8_t* src = planes_.p[plane].Row(row);
    const Flat& f = flat_[plane == 1 || plane == 2 ? 1 : 0];
    if (f.identity) {
        src += f.first;
        for (uint32_t x = simd::Widen7(src, width_, out); x < width_; ++x)
            out[x] = static_cast<uint16_t>(src[x] << (kWeightBits - 1));
        return out;
    }
    const uint32_t* at = f.at.data();
    const int16_t* w = f.w.data();
    for (uint32_t x = simd::GatherTaps(src, at, w, width_, out); x < width_; ++x) {
        uint32_t i = at[x];
        out[x] = static_cast<uint16_t>((src[i] * w[2 * x] + src[i + 1] * w[2 * x + 1]) >> 1);
    }
    return out;
}

void Scaler::Vertical(int plane, const Tap& t, uint8_t* out) {
    const Flat& f = flat_[plane == 1 || plane == 2 ? 1 : 0];
    if (t.w == 0 && f.identity) {
        // On a source row and on its samples: the row itself.
        std::memcpy(out, planes_.p[plane].Row(t.i0) + f.first, width_);
        return;
    }
    const uint16_t* a = Horizontal(plane, t.i0);
    constexpr uint32_t kFraction = 2 * kWeightBits - 1;  // 7 horizontal, 8 vertical
    if (t.w == 0) {
        // On a source row: the horizontal result rounded.
        for (uint32_t x = simd::Round7(a, width_, out); x < width_; ++x)
            out[x] = static_cast<uint8_t>((a[x] + (1u << (kWeightBits - 2))) >> (kWeightBits - 1));
        return;
    }
    const uint16_t* b = Horizontal(plane, t.i1);
    const uint32_t wa = kWeightOne - t.w, wb = t.w;
    uint32_t x = simd::BlendRows(a, b, wa, wb, width_, out);
    for (; x < width_; ++x)
        out[x] = static_cast<uint8_t>((a[x] * wa + b[x] * wb + (1u << (kFraction - 1))) >> kFraction);
}

simd::RowPair Scaler::Rows(int plane, uint32_t y) {
    const Tap& t = plane == 1 || plane == 2 ? cy_[y] : ly_[y];
    simd::RowPair r;
    r.a = Horizontal(plane, t.i0);
    r.b = t.w == 0 ? r.a : Horizontal(plane, t.i1);
    r.wa = kWeightOne - t.w;
    r.wb = t.w;
    return r;
}

void Scaler::Row(uint32_t y, uint8_t* c0, uint8_t* c1, uint8_t* c2, uint8_t* a) {
    Vertical(0, ly_[y], c0);
    Vertical(1, cy_[y], c1);
    Vertical(2, cy_[y], c2);
    if (a && planes_.alpha)
        Vertical(3, ly_[y], a);
}

}  // namespace vpp
}  // namespace qvemu
