// Float to fixed-point conversions of the CPU maths layer.
#include <cmath>

#include "cpum.h"

namespace {

// Scales by 2^fracBits, rounds to nearest with ties to even and limits to
// [lo, hi]. The scaling is exact in double for every float and every
// format this layer supports.
int64_t toFixed(float value, int fracBits, int64_t lo, int64_t hi) {
    if (std::isnan(value)) {
        return 0;
    }
    if (std::isinf(value)) {
        return value > 0 ? hi : lo;
    }
    const double d = std::ldexp((double)value, fracBits);
    if (d >= (double)hi) {
        return hi;
    }
    if (d <= (double)lo) {
        return lo;
    }
    const double fl = std::floor(d);
    const double frac = d - fl;
    int64_t r = (int64_t)fl;
    if (frac > 0.5 || (frac == 0.5 && (r & 1) != 0)) {
        ++r;
    }
    if (r > hi) r = hi;
    if (r < lo) r = lo;
    return r;
}

}  // namespace

extern "C" {

int32_t cpumFloatToFX8Dot6(float value) {
    return (int32_t)toFixed(value, 6, -8192, 8191);
}

uint32_t cpumFloatToFX4Dot8(float value) {
    if (std::signbit(value) && !std::isnan(value)) {
        return 0;  // every negative value, -0.0 included
    }
    return (uint32_t)toFixed(value, 8, 0, 4095);
}

int32_t cpumFloatToFXnDotm(float value, uint32_t n, uint32_t m) {
    if (n < 1 || n + m > 25) {
        return 0;
    }
    const int64_t half = (int64_t)1 << (n + m - 1);
    return (int32_t)toFixed(value, (int)m, -half, half - 1);
}

}  // extern "C"
