// The HIR evaluator's stage inputs that are not plain input slots: the
// domain point of a domain shader (hir_eval_ops.h).
#include <cstring>

#include "kit/hir_eval_ops.h"

namespace scmkit {

namespace {
uint32_t bitsOf(float f) {
    uint32_t v = 0;
    std::memcpy(&v, &f, sizeof v);
    return v;
}
}  // namespace

uint32_t hirDomainPoint(const uint32_t fixedPoint[2], uint32_t c) {
    // 2^-16 scales exactly; the conversion of the integer rounds once.
    const float u = static_cast<float>(fixedPoint[0]) / 65536.0f;
    const float v = static_cast<float>(fixedPoint[1]) / 65536.0f;
    switch (c) {
    case 0: return bitsOf(u);
    case 1: return bitsOf(v);
    case 2: {
        volatile float sum = u + v;   // rounded to float before the difference
        return bitsOf(1.0f - sum);
    }
    default: return 0;
    }
}

}  // namespace scmkit
