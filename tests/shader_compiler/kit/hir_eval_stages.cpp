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

bool hirLowerEvaluation(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled) {
    constexpr uint32_t kEvalSampleIndex = 332, kEvalCentroid = 333;
    *handled = h->opcode == kEvalSampleIndex || h->opcode == kEvalCentroid;
    if (!*handled)
        return true;
    HirEvaluator& e = run.evaluator();
    if (!e.interpolateAt)
        return run.refuse("no lowering for eval_ without the inputs' interpolation");
    const VSSOURCE_tag& in = h->src[0];
    if (in.modifier != SCM_SRCMOD_NONE || (in.relFlags & SCM_REL_RELATIVE))
        return run.refuse("an evaluated input with a modifier or a relative index");
    uint32_t sample = 0;
    if (h->opcode == kEvalSampleIndex) {
        uint32_t index[4];
        if (!run.operand(h, 1, index))
            return false;
        sample = index[0];
    }
    uint32_t out[4] = {};
    for (uint32_t c = 0; c < 4; ++c) {
        if (!(h->dst[0].writeMask & (1u << c)))
            continue;
        if (!e.interpolateAt(in.regKind, in.regNum, in.swizzle[c] & 3u, h->opcode == kEvalCentroid, sample, &out[c]))
            return run.refuse("an evaluated input the memories do not hold");
    }
    return run.result(h, 0, out, true);
}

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
