// eval_snapped at HIR level (see hir_eval_snapped.h).
#include "kit/hir_eval_snapped.h"

namespace scmkit {

namespace {

constexpr uint32_t kEvalSnapped = 331;

// The low four bits of an offset component, as a signed number.
int32_t sixteenths(uint32_t v) {
    // Bits above the fourth do not count: 0x1B keeps 11 and gives 11 - 16 = -5, the same as an
    // offset of 11, while 7 stays 7.
    const int32_t low = static_cast<int32_t>(v & 15u);
    return low >= 8 ? low - 16 : low;
}

}  // namespace

bool hirLowerSnappedEvaluation(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled) {
    *handled = h->opcode == kEvalSnapped;
    if (!*handled)
        return true;
    HirEvaluator& e = run.evaluator();
    if (!e.interpolateAtOffset)
        return run.refuse("no lowering for eval_snapped without the inputs' interpolation");
    const VSSOURCE_tag& in = h->src[0];
    // The callback below gets just a register kind, a number and a channel, so a modifier or
    // relative index would be dropped silently; the run is refused instead.
    if (in.modifier != SCM_SRCMOD_NONE || (in.relFlags & SCM_REL_RELATIVE))
        return run.refuse("an evaluated input with a modifier or a relative index");
    uint32_t offset[4];
    if (!run.operand(h, 1, offset))
        return false;
    const int32_t x = sixteenths(offset[0]), y = sixteenths(offset[1]);
    uint32_t out[4] = {};
    for (uint32_t c = 0; c < 4; ++c) {
        // An unwritten channel is never asked for, so an input the memories lack there cannot fail
        // the run; its output stays 0.
        if (!(h->dst[0].writeMask & (1u << c)))
            continue;
        if (!e.interpolateAtOffset(in.regKind, in.regNum, in.swizzle[c] & 3u, x, y, &out[c]))
            return run.refuse("an evaluated input the memories do not hold");
    }
    return run.result(h, 0, out, true);
}

}  // namespace scmkit
