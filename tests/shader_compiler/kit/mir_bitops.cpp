// The MIR interpreter's models of the first-bit search and of the half-float
// conversions (see mir_interpreter.h).
#include "kit/mir_interpreter.h"

namespace scmkit {

uint32_t mirFirstBit(uint32_t v, bool fromHigh, bool isSigned) {
    if (!fromHigh) {
        for (uint32_t b = 0; b < 32; ++b)
            if (v & (1u << b))
                return b;
        return 0xFFFFFFFFu;
    }
    if (isSigned && (v >> 31) != 0)
        v = ~v;   // the first bit that differs from the sign bit
    for (uint32_t b = 0; b < 32; ++b)
        if (v & (0x80000000u >> b))
            return b;
    return 0xFFFFFFFFu;
}

uint32_t mirFloatToHalf(uint32_t f) {
    const uint32_t sign = (f >> 16) & 0x8000u;
    const uint32_t exp = (f >> 23) & 0xFFu, man = f & 0x7FFFFFu;
    if (exp == 0xFFu)
        return sign | 0x7C00u | (man != 0 ? 0x200u | (man >> 13) : 0u);
    if (exp == 0)
        return sign;   // zero, and float denormals taken as zero
    const int e = static_cast<int>(exp) - 127 + 15;
    if (e >= 31)
        return sign | 0x7C00u;
    uint32_t q, rem, half;
    if (e <= 0) {
        // A half denormal: the value in units of 2^-24.
        const uint32_t shift = 126u - exp;
        if (shift > 24)
            return sign;
        const uint32_t m = man | 0x800000u;
        q = m >> shift;
        rem = m & ((1u << shift) - 1u);
        half = 1u << (shift - 1);
    } else {
        q = (static_cast<uint32_t>(e) << 10) | (man >> 13);
        rem = man & 0x1FFFu;
        half = 0x1000u;
    }
    if (rem > half || (rem == half && (q & 1u)))
        q++;   // may carry into the exponent, up to infinity
    return sign | q;
}

uint32_t mirHalfToFloat(uint32_t h) {
    const uint32_t sign = (h & 0x8000u) << 16;
    const uint32_t exp = (h >> 10) & 0x1Fu, man = h & 0x3FFu;
    if (exp == 0x1Fu)
        return sign | 0x7F800000u | (man << 13);
    if (exp == 0) {
        if (man == 0)
            return sign;
        uint32_t e = 113, m = man;   // normalise: 2^-14 x 0.man
        while (!(m & 0x400u)) {
            m <<= 1;
            e--;
        }
        return sign | (e << 23) | ((m & 0x3FFu) << 13);
    }
    return sign | ((exp + 112u) << 23) | (man << 13);
}

}  // namespace scmkit
