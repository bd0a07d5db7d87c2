// Pixel quads at HIR level: the derivatives and the rounds a quad runs in
// (see hir_eval_quad.h).
#include "kit/hir_eval_quad.h"

#include "kit/mir_interpreter.h"

namespace scmkit {

namespace {

constexpr int kMaxRounds = 12;

struct Derivative {
    bool x;      // dsx (else dsy)
    bool fine;   // per row or column (else one difference per quad)
};

bool derivativeOf(uint32_t opcode, Derivative* d) {
    switch (opcode) {
    case 91: *d = {true, false}; return true;    // DX9 dsx
    case 92: *d = {false, false}; return true;   // DX9 dsy
    case 139: *d = {true, true}; return true;    // deriv_rtx
    case 140: *d = {false, true}; return true;   // deriv_rty
    case 250: *d = {true, false}; return true;   // rtx_coarse
    case 251: *d = {true, true}; return true;    // rtx_fine
    case 252: *d = {false, false}; return true;  // rty_coarse
    case 253: *d = {false, true}; return true;   // rty_fine
    default: return false;
    }
}

// The lanes whose difference lane `self` takes: (minuend, subtrahend).
std::pair<uint32_t, uint32_t> lanesOf(const Derivative& d, uint32_t self) {
    if (d.x) {
        const uint32_t row = d.fine ? self & 2u : 0u;   // lanes 0-1 or 2-3
        return {row + 1u, row};
    }
    const uint32_t column = d.fine ? self & 1u : 0u;    // lanes 0-2 or 1-3
    return {column + 2u, column};
}

}  // namespace

bool hirLowerDerivative(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled) {
    Derivative d{};
    *handled = derivativeOf(h->opcode, &d);
    if (!*handled)
        return true;
    HirQuadLane* q = run.evaluator().quad;
    if (q == nullptr)
        return run.refuse("a derivative outside a pixel quad");
    uint32_t mine[4];
    if (!run.floatOperand(h, 0, mine))
        return false;
    const uint32_t n = q->times[h]++;
    std::array<uint32_t, 4>& seen = q->seen[{h, n}];
    for (uint32_t c = 0; c < 4; ++c)
        seen[c] = mine[c];
    // Lane `ln`'s source at this execution: its value the round before.
    auto at = [&](uint32_t ln, uint32_t c) {
        if (ln == q->lane)
            return mine[c];
        const HirDerivativeSources* g = q->given[ln];
        const auto it = g != nullptr ? g->find({h, n}) : HirDerivativeSources::const_iterator{};
        if (g == nullptr || it == g->end()) {
            q->missing = true;
            return mine[c];   // a stand-in until the neighbour's value is known
        }
        return it->second[c];
    };
    const auto [plus, minus] = lanesOf(d, q->lane);
    uint32_t r[4] = {};
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t s[3][4] = {};
        for (uint32_t k = 0; k < 4; ++k) {
            s[0][k] = at(plus, c);
            s[1][k] = at(minus, c) ^ 0x80000000u;
        }
        uint32_t out[4] = {};
        if (MirInterpreter::evaluate(EU_OP_FADD, false, 0, 0, out, s) != MirInterpreter::kWritten)
            return run.refuse("the interpreter does not evaluate FADD");
        r[c] = out[0];
    }
    return run.result(h, 0, r, true);
}

bool hirRunQuad(const std::function<bool(uint32_t lane, HirQuadLane* quad)>& runLane, std::array<bool, 4>* settled) {
    std::array<HirDerivativeSources, 4> given;
    for (int round = 0; round < kMaxRounds; ++round) {
        std::array<HirQuadLane, 4> lanes;
        bool same = true;
        for (uint32_t ln = 0; ln < 4; ++ln) {
            lanes[ln].lane = ln;
            for (uint32_t k = 0; k < 4; ++k)
                lanes[ln].given[k] = round == 0 ? nullptr : &given[k];
            if (!runLane(ln, &lanes[ln]))
                return false;
        }
        for (uint32_t ln = 0; ln < 4; ++ln)
            same = same && lanes[ln].seen == given[ln];
        if (same) {
            for (uint32_t ln = 0; ln < 4; ++ln)
                (*settled)[ln] = !lanes[ln].missing;
            return true;
        }
        for (uint32_t ln = 0; ln < 4; ++ln)
            given[ln] = std::move(lanes[ln].seen);
    }
    settled->fill(false);
    return true;
}

}  // namespace scmkit
