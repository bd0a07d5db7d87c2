// The memory output block: blending of the job's picture over what the
// destination holds, the output alpha, and the write in the destination's
// layout, one row at a time.
//
// Blending (TRB2 `gb_mob_blending_en`), per channel of the destination's
// colour space, with a the alpha of `gb_mob_blending_mode` (0: the plane
// alpha `gb_mob_bldalpha`, 1: the source's per-pixel alpha, 2: the
// destination's; a destination without alpha counts as opaque):
//   straight (`gb_mob_blending_method` 0): out = (s x a + d x (255 - a)) / 255
//   premultiplied (1):                      out = s + d x (255 - a) / 255, at most 255
// divided to nearest with `gb_mob_blending_rounding`, else truncated. The
// output alpha follows `gb_mob_dst_alphamode`: 0 the picture's (the source's
// with `gb_src_en_alpha`, else `gb_mob_fixalpha`), 1 the source's (the fixed
// alpha when it has none), 2 the destination's. 4:2:0 and 4:2:2
// destinations are blended per pixel (their chroma read from the pixel's
// sample) and then average the chroma of their pixels.
#include <algorithm>
#include <cstring>

#include "vpp_pixels.h"
#include "vpp_planes.h"
#include "vpp_simd.h"

namespace qvemu {
namespace vpp {
namespace {

inline uint8_t P010Sample(const uint8_t* p) { return p[1]; }

}  // namespace

Output::Output(const JobFields& f, const Placed& d, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h)
    : f_(f), d_(d), x0_(x0), y0_(y0), w_(w), h_(h) {
    if (f.blend.on || f.blend.alphaOut == 2)
        back_.Alloc(w);
    if (f.blend.on && f.blend.mode == 0)
        plane_.assign(w, static_cast<uint8_t>(f.blend.planeAlpha));
    if (IsPlanar420(f.dst.pix)) {
        uint32_t pairs = ((x0 + w - 1) >> 1) - (x0 >> 1) + 1;
        sumU_.assign(pairs, 0);
        sumV_.assign(pairs, 0);
        count_.assign(pairs, 0);
    }
}

void Output::ReadBack(uint32_t y, RowPixels* out) const {
    Pix pix = f_.dst.pix;
    uint32_t dy = y0_ + y;
    if ((pix == Pix::Bgra8 || pix == Pix::Rgba8) && d_.linear()) {
        const uint8_t* p = d_.Element(x0_, dy);
        int lo = pix == Pix::Bgra8 ? 2 : 0;
        uint8_t* const bytes[4] = {out->c[lo].data(), out->c[1].data(), out->c[2 - lo].data(), out->c[3].data()};
        for (uint32_t i = simd::SplitBytes(p, w_, bytes); i < w_; ++i)
            for (int k = 0; k < 4; ++k)
                bytes[k][i] = p[4 * i + k];
        return;
    }
    for (uint32_t i = 0; i < w_; ++i) {
        uint32_t dx = x0_ + i;
        Px p;
        if (IsPlanar420(pix)) {
            bool p010 = pix == Pix::P010;
            const uint8_t* e = d_.Element(dx, dy);
            p.c[0] = p010 ? P010Sample(e) : e[0];
            const uint8_t* u = d_.ChromaU(dx >> 1, dy >> 1);
            const uint8_t* v = d_.ChromaV(dx >> 1, dy >> 1);
            p.c[1] = p010 ? P010Sample(u) : *u;
            p.c[2] = p010 ? P010Sample(v) : *v;
        } else if (pix == Pix::Yuy2 || pix == Pix::Uyvy) {
            PairOrder o = OrderOf(pix);
            uint32_t k = dx >> 1;
            p.c[0] = d_.Element(dx, dy)[(dx & 1) ? o.y1 - 2 : o.y0];
            p.c[1] = d_.Element(2 * k + o.u / 2, dy)[o.u & 1];
            p.c[2] = d_.Element(2 * k + o.v / 2, dy)[o.v & 1];
        } else if (pix == Pix::Ayuv) {
            p = ReadAyuv(d_.Element(dx, dy));
        } else {
            p = ReadRgb(pix, d_.Element(dx, dy));
            if (!HasAlpha(pix))
                p.a = 255;
        }
        for (int c = 0; c < 3; ++c)
            out->c[c][i] = p.c[c];
        out->c[3][i] = p.a;
    }
}

void Output::Blend(uint32_t y, RowPixels& row) {
    ReadBack(y, &back_);
    const vpp::Blend& b = f_.blend;
    const uint32_t bias = b.rounding ? 127 : 0;
    const uint8_t* alpha = b.mode == 0 ? plane_.data() : b.mode == 1 ? row.c[3].data() : back_.c[3].data();
    for (int c = 0; c < 3; ++c) {
        uint8_t* s = row.c[c].data();
        const uint8_t* d = back_.c[c].data();
        for (uint32_t i = simd::BlendChannel(s, d, alpha, b.premultiplied, bias, w_); i < w_; ++i) {
            uint32_t a = alpha[i];
            uint32_t v = b.premultiplied ? s[i] + (d[i] * (255 - a) + bias) / 255 : (s[i] * a + d[i] * (255 - a) + bias) / 255;
            s[i] = static_cast<uint8_t>(v < 255 ? v : 255);
        }
    }
}

void Output::WriteChroma(uint32_t chromaRow) {
    uint32_t first = x0_ >> 1;
    bool p010 = f_.dst.pix == Pix::P010;
    for (size_t k = 0; k < count_.size(); ++k) {
        uint32_t n = count_[k];
        if (n == 0)
            continue;
        uint8_t u = static_cast<uint8_t>((sumU_[k] + n / 2) / n), v = static_cast<uint8_t>((sumV_[k] + n / 2) / n);
        uint8_t* pu = d_.ChromaU(first + static_cast<uint32_t>(k), chromaRow);
        uint8_t* pv = d_.ChromaV(first + static_cast<uint32_t>(k), chromaRow);
        if (p010) {
            StoreP010(pu, u);
            StoreP010(pv, v);
        } else {
            *pu = u;
            *pv = v;
        }
        sumU_[k] = sumV_[k] = count_[k] = 0;
    }
}

void Output::WriteLuma(uint32_t y, const RowPixels& row) {
    Pix pix = f_.dst.pix;
    uint32_t dy = y0_ + y;
    const uint8_t *c0 = row.c[0].data(), *c1 = row.c[1].data(), *c2 = row.c[2].data(), *a = row.c[3].data();
    if (IsPlanar420(pix)) {
        bool p010 = pix == Pix::P010;
        if (!p010 && d_.linear()) {
            std::copy(c0, c0 + w_, d_.Element(x0_, dy));
        } else {
            for (uint32_t i = 0; i < w_; ++i) {
                uint8_t* e = d_.Element(x0_ + i, dy);
                if (p010)
                    StoreP010(e, c0[i]);
                else
                    *e = c0[i];
            }
        }
        uint32_t first = x0_ >> 1;
        for (uint32_t i = 0; i < w_; ++i) {
            uint32_t k = ((x0_ + i) >> 1) - first;
            sumU_[k] += c1[i];
            sumV_[k] += c2[i];
            ++count_[k];
        }
        if ((dy & 1) || y + 1 == h_)
            WriteChroma(dy >> 1);
        return;
    }
    if (pix == Pix::Yuy2 || pix == Pix::Uyvy) {
        PairOrder o = OrderOf(pix);
        for (uint32_t k = x0_ >> 1; k <= (x0_ + w_ - 1) >> 1; ++k) {
            uint32_t su = 0, sv = 0, n = 0;
            for (uint32_t x = std::max(2 * k, x0_); x < std::min(2 * k + 2, x0_ + w_); ++x, ++n) {
                uint32_t i = x - x0_;
                d_.Element(x, dy)[(x & 1) ? o.y1 - 2 : o.y0] = c0[i];
                su += c1[i];
                sv += c2[i];
            }
            d_.Element(2 * k + o.u / 2, dy)[o.u & 1] = static_cast<uint8_t>((su + n / 2) / n);
            d_.Element(2 * k + o.v / 2, dy)[o.v & 1] = static_cast<uint8_t>((sv + n / 2) / n);
        }
        return;
    }
    if ((pix == Pix::Bgra8 || pix == Pix::Rgba8) && d_.linear()) {
        // Blue or red in the low byte.
        const uint8_t* const bytes[4] = {pix == Pix::Bgra8 ? c2 : c0, c1, pix == Pix::Bgra8 ? c0 : c2, a};
        uint8_t* p = d_.Element(x0_, dy);
        for (uint32_t i = simd::JoinBytes(bytes, w_, p); i < w_; ++i)
            for (int k = 0; k < 4; ++k)
                p[4 * i + k] = bytes[k][i];
        return;
    }
    for (uint32_t i = 0; i < w_; ++i) {
        Px p;
        p.c[0] = c0[i], p.c[1] = c1[i], p.c[2] = c2[i], p.a = a[i];
        if (pix == Pix::Ayuv)
            WriteAyuv(d_.Element(x0_ + i, dy), p);
        else
            WriteRgb(pix, d_.Element(x0_ + i, dy), p);
    }
}

void Output::Put(uint32_t y, RowPixels& row) {
    if (f_.blend.on)
        Blend(y, row);
    else if (f_.blend.alphaOut == 2)
        ReadBack(y, &back_);
    if (f_.blend.alphaOut == 2)
        std::copy(back_.c[3].begin(), back_.c[3].end(), row.c[3].begin());
    else if (f_.blend.alphaOut == 0 && !f_.srcAlpha)
        std::fill(row.c[3].begin(), row.c[3].end(), static_cast<uint8_t>(f_.fixAlpha));
    WriteLuma(y, row);
}

}  // namespace vpp
}  // namespace qvemu
