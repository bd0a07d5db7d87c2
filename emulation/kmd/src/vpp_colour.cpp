// The colour units of the progressive path, on one output row at a time.
//
// A conversion unit computes out = M x in + off in fixed point (TRB2 13-bit
// coefficients and 20-bit offsets with 10 fraction bits; TRB1 11 and 20 bits
// with 8), inputs in 8-bit code units; it rounds to nearest with its round
// bit, else truncates, and clamps to 0-255. The colour adjustment (HSLC)
// works where the picture is YUV: on TRB2 between the front and the back
// unit, on TRB1 before its unit when the source is YUV and after it
// otherwise. With gains and offsets in the engine's sample units (TRB2
// 10-bit samples, TRB1 8-bit):
//   Y' = yA0 / 256 x Y + yB0 / 4
//   U' = (uvA0 x U + uvA1 x V) / 1024 + uB0 / 4
//   V' = (uvA0 x V - uvA1 x U) / 1024 + vB0 / 4
// rounded to nearest and clamped. Last the output range clamp of
// `gb_mob_range_*` (min 1: 16; max 1: 240, 2: 235; Y or R by `_maxry`, the
// others by `_maxgbuv`).
#include <algorithm>
#include <cstring>

#include "vpp_planes.h"
#include "vpp_simd.h"

namespace qvemu {
namespace vpp {
namespace {


inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void ConvertScalar(const int32_t* m, const int32_t off[3], uint32_t sh, uint32_t x, uint32_t n, uint8_t* c0,
                   uint8_t* c1, uint8_t* c2) {
    for (; x < n; ++x) {
        int32_t a = c0[x], b = c1[x], c = c2[x];
        // The arithmetic shift truncates toward minus infinity; negatives
        // clamp to 0 anyway.
        c0[x] = Clamp255((m[0] * a + m[1] * b + m[2] * c + off[0]) >> sh);
        c1[x] = Clamp255((m[3] * a + m[4] * b + m[5] * c + off[1]) >> sh);
        c2[x] = Clamp255((m[6] * a + m[7] * b + m[8] * c + off[2]) >> sh);
    }
}

void Convert(const CscUnit& u, uint32_t n, uint8_t* c0, uint8_t* c1, uint8_t* c2) {
    const int32_t half = u.round ? int32_t{1} << (u.fraction - 1) : 0;
    const int32_t off[3] = {u.off[0] + half, u.off[1] + half, u.off[2] + half};
    // 13-bit coefficients times 8-bit inputs plus a 20-bit offset stay far
    // inside 32 bits.
    uint32_t x = simd::ConvertBlocks(u.m, off, u.fraction, n, c0, c1, c2);
    ConvertScalar(u.m, off, u.fraction, x, n, c0, c1, c2);
}

void Adjust(const Hslc& h, uint32_t n, uint8_t* y, uint8_t* u, uint8_t* v) {
    const int32_t s = h.scale;
    const uint32_t shift = s == 4 ? 12 : 10;  // log2(1024 x scale)
    const int32_t half = int32_t{1} << (shift - 1);
    const int32_t ya = h.yA0 * s * 4, yb = h.yB0 * 256 + half;
    const int32_t a0 = h.uvA0 * s, a1 = h.uvA1 * s;
    const int32_t ub = h.uB0 * 256 + half, vb = h.vB0 * 256 + half;
    for (uint32_t x = 0; x < n; ++x) {
        int32_t Y = y[x], U = u[x], V = v[x];
        y[x] = Clamp255((ya * Y + yb) >> shift);
        u[x] = Clamp255((a0 * U + a1 * V + ub) >> shift);
        v[x] = Clamp255((a0 * V - a1 * U + vb) >> shift);
    }
}

uint8_t RangeMax(uint32_t code) { return code == 1 ? 240 : code == 2 ? 235 : 255; }

}  // namespace

void ColourRow(const JobFields& f, uint32_t n, uint8_t* c0, uint8_t* c1, uint8_t* c2) {
    if (f.gen == ChipGen::TRB2) {
        if (f.front.enabled)
            Convert(f.front, n, c0, c1, c2);
        if (f.hslc.active)
            Adjust(f.hslc, n, c0, c1, c2);
        if (f.back.enabled)
            Convert(f.back, n, c0, c1, c2);
    } else {
        bool yuvIn = IsYuv(f.src.pix);
        if (f.hslc.active && yuvIn)
            Adjust(f.hslc, n, c0, c1, c2);
        if (f.front.enabled)
            Convert(f.front, n, c0, c1, c2);
        if (f.hslc.active && !yuvIn)
            Adjust(f.hslc, n, c0, c1, c2);
    }
    if (f.rangeMin == 0 && f.rangeMaxRY == 0 && f.rangeMaxGBUV == 0)
        return;
    const uint8_t lo = f.rangeMin == 1 ? 16 : 0;
    const uint8_t hi0 = RangeMax(f.rangeMaxRY), hi12 = RangeMax(f.rangeMaxGBUV);
    for (uint32_t x = 0; x < n; ++x) {
        c0[x] = std::min(std::max(c0[x], lo), hi0);
        c1[x] = std::min(std::max(c1[x], lo), hi12);
        c2[x] = std::min(std::max(c2[x], lo), hi12);
    }
}

}  // namespace vpp
}  // namespace qvemu
