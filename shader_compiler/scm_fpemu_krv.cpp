// CPU emulation of the EU's float results for constant evaluation: rounding,
// exponent, logarithm, square root, denormal flushing and conversions, with
// fixed results for NaN, infinities and out-of-range values, and the
// arithmetic steps (add, subtract, multiply, divide) with the EU's NaN
// rule. All arithmetic is single precision.

#include <cmath>

#include "scm_internal.h"

namespace {

bool isInfOrNaN(float x) { return (scmFloatBits_krv(x) & 0x7F800000u) == 0x7F800000u; }

// Truncation to a signed 32-bit integer as the x86 conversion does it: values
// outside the 32-bit range and NaN give -2^31.
i32 truncX86(float v) {
    if (std::isnan(v) || v >= 2147483648.0f || v < -2147483648.0f)
        return INT32_MIN;
    return static_cast<i32>(v);
}

// A value the rounding leaves as it is: infinities, NaN, and magnitudes of
// 2^31 and above, which are whole numbers already (rounding them through a
// 32-bit integer would give -2^31, and FRC of them a large number, where the
// rounding and fraction instructions give the value itself and 0).
bool roundsToItself(float x) { return isInfOrNaN(x) || std::fabs(x) >= 2147483648.0f; }

constexpr u32 kQuietBit = 0x00400000u;
constexpr u32 kDefaultNaN = 0xFFC00000u;

bool isNaNBits(u32 u) { return (u & 0x7FFFFFFFu) > 0x7F800000u; }

// The first NaN operand of a and b, quieted, into *r; false when neither is one.
bool firstNaN(u32 a, u32 b, u32* r) {
    if (!isNaNBits(a) && !isNaNBits(b))
        return false;
    *r = (isNaNBits(a) ? a : b) | kQuietBit;
    return true;
}

}  // namespace

// The EU's NaN rule, whatever the host's arithmetic keeps (an x86 add or
// multiply of two NaNs returns the one the host compiler placed in the
// destination register, which changes with the optimisation): an operation
// with a NaN operand returns the first NaN in operand order, quieted, sign
// and payload kept; an invalid operation of numbers (infinity minus
// infinity, zero times infinity, zero divided by zero, the square root of a
// negative number) returns the default NaN 0xFFC00000.
u32 scmFoldNumeric_krv(float r) { return r != r ? kDefaultNaN : scmFloatBits_krv(r); }

u32 scmFoldQuiet_krv(u32 a) { return a | kQuietBit; }

u32 scmFoldAdd_krv(u32 a, u32 b) {
    u32 r = 0;
    return firstNaN(a, b, &r) ? r : scmFoldNumeric_krv(scmBitsFloat_krv(a) + scmBitsFloat_krv(b));
}

u32 scmFoldSub_krv(u32 a, u32 b) {
    u32 r = 0;
    return firstNaN(a, b, &r) ? r : scmFoldNumeric_krv(scmBitsFloat_krv(a) - scmBitsFloat_krv(b));
}

u32 scmFoldMul_krv(u32 a, u32 b) {
    u32 r = 0;
    if (firstNaN(a, b, &r))
        return r;
    volatile float p = scmBitsFloat_krv(a) * scmBitsFloat_krv(b);   // rounded on its own, never fused
    return scmFoldNumeric_krv(p);
}

u32 scmFoldDiv_krv(u32 a, u32 b) {
    u32 r = 0;
    return firstNaN(a, b, &r) ? r : scmFoldNumeric_krv(scmBitsFloat_krv(a) / scmBitsFloat_krv(b));
}

// RSQ: 1.0 divided by the square root, a NaN operand quieted.
u32 scmFoldRsq_krv(u32 a) {
    if (isNaNBits(a))
        return a | kQuietBit;
    return scmFoldDiv_krv(0x3F800000u, scmFoldNumeric_krv(scmCpuRsq_krv(a)));
}

// SQRT and LOG take the emulation's value directly: a NaN passes as it
// stands; a negative operand gives the default NaN.
u32 scmFoldSqrt_krv(u32 a) { return isNaNBits(a) ? a : scmFoldNumeric_krv(scmCpuRsq_krv(a)); }

u32 scmFoldLog_krv(u32 a) { return isNaNBits(a) ? a : scmFoldNumeric_krv(scmCpuLog_krv(a)); }

// To the nearest whole number, halves to the even one, as round_ne and the
// EU's ROUND in mode NE round (a zero result is +0).
float scmRoundToNE_krv(float x) {
    if (roundsToItself(x))
        return x;
    const float lower = std::floor(x);
    const float diff = x - lower;   // exact: x and its floor are close
    i32 r = truncX86(lower);
    if (diff > 0.5f || (diff == 0.5f && (r & 1) != 0))
        ++r;
    return static_cast<float>(r);
}

float scmRoundToZ_krv(float x) {
    if (roundsToItself(x))
        return x;
    return static_cast<float>(truncX86(x));
}

float scmRoundToPI_krv(float x) {
    if (roundsToItself(x))
        return x;
    return static_cast<float>(truncX86(std::ceil(x)));
}

float scmRoundToNI_krv(float x) {
    if (roundsToItself(x))
        return x;
    return static_cast<float>(truncX86(std::floor(x)));
}

u32 scmCpuExp_krv(u32 bits) {
    if (bits == 0x7F800000u)
        return 0x7F800000u;
    if (bits == 0xFF800000u)
        return 0;
    if ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0)
        return bits;
    return scmFloatBits_krv(scmPow_krv(2.0f, scmBitsFloat_krv(bits)));
}

float scmCpuLog_krv(u32 bits) {
    float x = scmBitsFloat_krv(bits);
    if (std::isnan(x))
        return x;
    return std::log(x) / scmBitsFloat_krv(0x3F317218u);
}

float scmCpuRsq_krv(u32 bits) {
    float x = scmBitsFloat_krv(bits);
    if (std::isnan(x))
        return x;
    return std::sqrt(x);
}

u32 scmFlush_krv(u32 bits) {
    if ((bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0)
        return bits & 0x80000000u;
    return bits;
}

u32 scmIsNaN_krv(float x) { return std::isnan(x) ? 1u : 0u; }

u32 scmCpuFtoi_krv(float x) {
    if (std::isnan(x))
        return 0;
    if (x <= -2147483648.0f)
        return 0x80000000u;
    if (x >= 2147483648.0f)
        return 0x7FFFFFFFu;
    return static_cast<u32>(static_cast<i32>(x));
}

u32 scmCpuFtou_krv(float x) {
    if (std::isnan(x) || x < 0.0f)
        return 0;
    if (x >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<u32>(x);
}

// The CPU-maths layer's pow dispatch is not reachable from the compiler yet;
// this is the one place that computes pow until it is.
float scmPow_krv(float base, float exponent) { return std::pow(base, exponent); }
