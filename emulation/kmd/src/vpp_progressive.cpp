// The progressive path (`gb_blt_mode` 0): the units in the engine's order,
// row by row into each destination. Read the clip window (VC-1 range mapping
// on the way), deinterlace (the frame of one field), rotate, DS24, scale,
// convert and adjust the colour, clamp the range, blend over the destination
// and write. With two-frame output the first destination gets the first
// field's frame and the second the second field's (the same picture when
// the job does not deinterlace).
#include <algorithm>

#include "vpp_engine.h"
#include "vpp_planes.h"

namespace qvemu {
namespace vpp {
namespace {

bool Readable(Pix p) { return p != Pix::None; }
bool Writable(Pix p) { return p != Pix::None && p != Pix::Yv12; }

// The common render in one pass per row: a linear 32-bit destination
// without blending, the fixed alpha, at most one conversion unit and no
// other colour stage. Answers the unit through `unit` (null: none) when the
// job is one.
bool OnePass(const JobFields& f, const Planes& planes, const Placed& d, const CscUnit** unit) {
    if ((f.dst.pix != Pix::Bgra8 && f.dst.pix != Pix::Rgba8) || !d.linear() || f.blend.on || f.blend.alphaOut == 2 ||
        planes.alpha)
        return false;
    if (f.hslc.active || (f.front.enabled && f.back.enabled) || f.rangeMin || f.rangeMaxRY || f.rangeMaxGBUV)
        return false;
    *unit = f.front.enabled ? &f.front : f.back.enabled ? &f.back : nullptr;
    return true;
}

void DrawOnePass(const JobFields& f, const CscUnit* unit, Scaler& scaler, const Placed& d) {
    int32_t off[3] = {0, 0, 0};
    if (unit) {
        const int32_t half = unit->round ? int32_t{1} << (unit->fraction - 1) : 0;
        for (int r = 0; r < 3; ++r)
            off[r] = unit->off[r] + half;
    }
    const int32_t* m = unit ? unit->m : nullptr;
    const uint32_t sh = unit ? unit->fraction : 0;
    const bool swap = f.dst.pix == Pix::Bgra8;
    const uint8_t alpha = static_cast<uint8_t>(f.fixAlpha);
    for (uint32_t y = 0; y < f.dstH; ++y) {
        const simd::RowPair rows[3] = {scaler.Rows(0, y), scaler.Rows(1, y), scaler.Rows(2, y)};
        uint8_t* p = d.Element(f.dstX, f.dstY + y);
        for (uint32_t x = simd::ScaleConvertJoin(rows, m, off, sh, swap, alpha, f.dstW, p); x < f.dstW; ++x) {
            int32_t v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = static_cast<int32_t>((rows[k].a[x] * rows[k].wa + rows[k].b[x] * rows[k].wb + (1u << 14)) >> 15);
            uint8_t c[3];
            for (int r = 0; r < 3; ++r) {
                int32_t o = m ? (m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2] + off[r]) >> sh : v[r];
                c[r] = static_cast<uint8_t>(o < 0 ? 0 : o > 255 ? 255 : o);
            }
            uint8_t* e = p + 4 * size_t{x};
            e[0] = swap ? c[2] : c[0], e[1] = c[1], e[2] = swap ? c[0] : c[2], e[3] = alpha;
        }
    }
}

void Draw(const JobFields& f, const Planes& window, const Placed& d) {
    Planes turned;
    bool changes = f.rotation || f.ds24X || f.ds24Y;
    if (changes) {
        turned = window;
        Rotate(f.rotation, &turned);
        for (Plane& p : turned.p)
            if (!p.v.empty())
                Ds24(&p, f.ds24X, f.ds24Y);
    }
    const Planes& planes = changes ? turned : window;
    Scaler scaler(f, planes, f.dstW, f.dstH);
    const CscUnit* unit = nullptr;
    if (OnePass(f, planes, d, &unit))
        return DrawOnePass(f, unit, scaler, d);
    Output out(f, d, f.dstX, f.dstY, f.dstW, f.dstH);
    RowPixels row;
    row.Alloc(f.dstW);
    for (uint32_t y = 0; y < f.dstH; ++y) {
        if (!planes.alpha)  // the output block may have put another alpha there
            std::fill(row.c[3].begin(), row.c[3].end(), static_cast<uint8_t>(f.fixAlpha));
        scaler.Row(y, row.c[0].data(), row.c[1].data(), row.c[2].data(), row.c[3].data());
        ColourRow(f, f.dstW, row.c[0].data(), row.c[1].data(), row.c[2].data());
        out.Put(y, row);
    }
}

}  // namespace

VppReason Progressive(const JobFields& f, const Memory& memory, bool draw, VppJob* job) {
    if (!Readable(f.src.pix) || !Writable(f.dst.pix))
        return VppReason::Format;
    if (f.blend.on && f.blend.mode == 3)
        return VppReason::BlendMode;
    if (f.clRight < f.clLeft || f.clBottom < f.clTop || f.clRight >= f.src.width || f.clBottom >= f.src.height)
        return VppReason::Geometry;
    Placed src, other, dst, dst2;
    uint32_t W = f.clRight - f.clLeft + 1, H = f.clBottom - f.clTop + 1;
    bool reference = f.di.on && f.di.motionAdaptive && !f.di.reset;
    VppReason why = src.Place(memory, f.src, f.clLeft, f.clTop, W, H, true);
    if (why == VppReason::None && reference && other.Place(memory, f.other, f.clLeft, f.clTop, W, H, true) != VppReason::None)
        why = VppReason::Reference;
    if (why == VppReason::None)
        why = dst.Place(memory, f.dst, f.dstX, f.dstY, f.dstW, f.dstH, false);
    if (why == VppReason::None && f.twoFrame)
        why = dst2.Place(memory, f.dst2, f.dstX, f.dstY, f.dstW, f.dstH, false);
    if (why != VppReason::None)
        return why;
    if (!draw)
        return VppReason::Disabled;

    Planes window;
    ReadWindow(f, f.src, src, f.srcRange, &window);
    Planes previous;
    if (reference)
        ReadWindow(f, f.other, other, f.otherRange, &previous);
    const Planes* ref = reference ? &previous : nullptr;
    for (int k = 0; k < (f.twoFrame ? 2 : 1); ++k) {
        const Placed& d = k == 0 ? dst : dst2;
        if (!f.di.on) {
            Draw(f, window, d);
            continue;
        }
        // The first field is the top one (even rows) when the job says so.
        bool bottom = (k == 0) != f.di.topFirst;
        if (!f.twoFrame) {
            DeinterlaceField(f.di, bottom, ref, &window);
            Draw(f, window, d);
            continue;
        }
        Planes field = window;
        DeinterlaceField(f.di, bottom, ref, &field);
        Draw(f, field, d);
    }
    job->pixelsWritten = uint64_t{f.dstW} * f.dstH * (f.twoFrame ? 2 : 1);
    return VppReason::None;
}

}  // namespace vpp
}  // namespace qvemu
