// The EU interpreter of the test kit (see eu_interpreter.h).
#include "kit/eu_interpreter.h"

#include <cmath>
#include <cstdio>

#include "scm_internal.h"

namespace scmkit {

namespace {

constexpr uint32_t kIntClass = 1u << 26;   // opcode-word attribute: integer operation (no flush)

bool inRange(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// Opcodes whose result takes the destination scale (bits 24-25).
bool scaled(uint32_t op) {
    return op < 0x806u || inRange(op, 0xC00u, 0xC06u) || op == 0xC08u || inRange(op, 0xD00u, 0xD05u);
}

// The one-source opcodes, whose source-1 register field (bits 16-19 of
// the word) is all ones: an immediate of theirs keeps bits 0-3 and 10-15.
bool oneSource(uint32_t op) {
    return inRange(op, 0xC00u, 0xC06u) || inRange(op, 0xCA1u, 0xCA2u) || inRange(op, 0xCA4u, 0xCA6u) ||
           inRange(op, 0xCA8u, 0xCABu) || inRange(op, 0xD00u, 0xD05u) || inRange(op, 0x1400u, 0x1402u) ||
           op == 0x1422u || op == 0x1426u || op == 0x1980u || op == 0x1981u || op == 0x1809u;
}

// The first flag predicate (negative; then zero, overflow, carry).
constexpr uint32_t kFlagPredicate0 = 12;

bool canSetFlags(uint32_t op) {
    return op == 0x400 || op == 0x800 || op == 0x801 || op == 0x802 || inRange(op, 0x880, 0x887) ||
           inRange(op, 0xC80, 0xC87) || op == 0x88C || op == 0x88D || op == 0xC8C || op == 0xC8D ||
           inRange(op, 0xC00, 0xC0B) || op == 0x892;
}

}  // namespace

bool EuInterpreter::fail(size_t index, const EuInst* in, const std::string& why) {
    error = "word " + std::to_string(index) + (in != nullptr ? " (" + euInstText(*in) + ")" : std::string()) +
            (lanes > 1 ? " in lane " + std::to_string(l_ - lane_) : std::string()) + ": " + why;
    return false;
}

bool EuInterpreter::readPoison(size_t index, const EuInst& in, const std::string& what, uint32_t* out) {
    if (!poisonOk_)
        return fail(index, &in, what);
    poisonHit_ = true;
    if (poisonFrom_.empty())
        poisonFrom_ = "word " + std::to_string(index) + " " + what;
    *out = 0;
    return true;
}

std::string EuInterpreter::noValue(uint32_t r) const {
    const auto p = l_->rPoison.find(r & 255u);
    return p == l_->rPoison.end() ? "which nothing wrote" : "which holds poison: " + p->second;
}

std::string EuInterpreter::noPredicate(uint32_t p) const {
    const auto q = l_->pPoison.find(p);
    return q == l_->pPoison.end() ? "which nothing wrote" : "which holds poison: " + q->second;
}

bool EuInterpreter::readPred(uint32_t reg, bool* out) const {
    if (reg > 15 || !l_->pSet[reg])
        return false;
    *out = l_->p[reg] != 0;
    return true;
}

bool EuInterpreter::guard(size_t index, const EuInst& in, bool* on) {
    *on = true;
    if (in.predReg == 0)
        return true;
    bool p = false;
    if (!readPred(in.predReg, &p))
        return fail(index, &in, "its guard P" + std::to_string(in.predReg) +
                                    (l_->pPoison.count(in.predReg) != 0 ? " " + noPredicate(in.predReg)
                                                                        : std::string(" was never written")));
    *on = p != in.predNegate;
    return true;
}

// The short immediate: the one-source opcodes keep bits 0-3 and 10-15 of
// it, the integer forms bits 12-21 (bits 22-27 are
// the shift of source 0), the compares bits 12-24 (the compare code
// follows), every other form bits 12-27.
uint32_t EuInterpreter::immediate(const EuInst& in) const {
    if (oneSource(in.base))
        return in.imm16 & 0xFC0Fu;
    if (in.has(kEuAttrInteger))
        return in.imm16 & 0x3FFu;
    if (in.base == 0xC8Au || in.base == 0xC94u)
        return in.imm16 & 0x1FFFu;
    return in.imm16;
}

bool EuInterpreter::readOperand(size_t index, const EuInst& in, uint32_t n, uint32_t k, uint32_t* out) {
    if (n == 1 && in.has(kEuAttrShortImm)) {
        *out = immediate(in);
        return true;
    }
    const EuOperand& o = in.src[n];
    switch (o.file) {
    case kEuFileR: case kEuFileNR: {
        const uint32_t r = o.file == kEuFileNR ? o.reg : mirChannelStep(o.reg, k);
        if (!l_->rSet[r])
            return readPoison(index, in, "reads R" + std::to_string(r) + ", " + noValue(r), out);
        *out = l_->r[r];
        return true;
    }
    case kEuFileSpecial: {
        if (o.reg <= 15) {
            bool p = false;
            if (!readPred(o.reg, &p))
                return readPoison(index, in, "reads P" + std::to_string(o.reg) + ", " + noPredicate(o.reg), out);
            *out = p ? 0xFFFFFFFFu : 0u;
            return true;
        }
        if (inRange(o.reg, kEuRegFlag0, kEuRegFlag0 + 4)) {
            if (!l_->flagSet[o.reg - kEuRegFlag0])
                return fail(index, &in, "reads a condition flag nothing set");
            *out = l_->flags[o.reg - kEuRegFlag0];
            return true;
        }
        if (inRange(o.reg, kEuRegIfwd, kEuRegIfwd + 31u)) {
            const uint32_t f = o.reg - kEuRegIfwd, r = k & 3u;
            if (l_->fwdSet[f][r]) {
                *out = l_->fwd[f][r];
                return l_->fwdPoison[f][r] ? readPoison(index, in, "reads a poison result forwarded in register " +
                                                                       std::to_string(o.reg), out)
                                           : true;
            }
            if (!l_->lastSet[r])
                return fail(index, &in, "reads forwarding register " + std::to_string(o.reg) +
                                            ", but the word before wrote no such result");
            *out = l_->last[r];
            return l_->lastPoison[r] ? readPoison(index, in, "reads the poison result of the word before through "
                                                             "forwarding register " + std::to_string(o.reg), out)
                                     : true;
        }
        if (inRange(o.reg, kEuRegPdc0, kEuRegPdc0 + 7)) {
            *out = mirPredefinedConstant(o.reg - kEuRegPdc0);
            return true;
        }
        if (o.reg == kEuRegLink && linkSet_) {
            *out = link_;
            return true;
        }
        if (inRange(o.reg, kEuRegLpc0, kEuRegLpc0 + 7) && l_->lpcSet[o.reg - kEuRegLpc0]) {
            *out = l_->lpc[o.reg - kEuRegLpc0];
            return true;
        }
        return fail(index, &in, "reads special register " + std::to_string(o.reg) + " (not modelled)");
    }
    case kEuFileIndexed: {
        uint32_t r = 0;
        if (!indexedRegister(index, in, o, k, &r))
            return false;
        if (!l_->rSet[r])
            return readPoison(index, in, "reads R" + std::to_string(r) + " through R" + std::to_string(o.reg) + ", " +
                                             noValue(r), out);
        *out = l_->r[r];
        return true;
    }
    default: return fail(index, &in, "reads an operand of file " + std::to_string(o.file) + " (not modelled)");
    }
}

void EuInterpreter::keepResult(uint32_t k, uint32_t v) {
    if (executed_ != l_->lastWord) {
        for (bool& b : l_->lastSet)
            b = false;
        l_->lastWord = executed_;
    }
    l_->last[k & 3u] = v;
    l_->lastSet[k & 3u] = true;
    l_->lastPoison[k & 3u] = ((resultMask_ >> k) & 1u) != 0;
}

// An operand of the indexed file: its register field names the register
// holding the number (4 x vector + channel) of the register it addresses
// (the index-base addition before it put the array's or the outputs' base
// and the offset into that number); repetition k steps through the
// channels from there.
bool EuInterpreter::indexedRegister(size_t index, const EuInst& in, const EuOperand& o, uint32_t k, uint32_t* r) {
    const uint32_t ix = o.reg & 255u;
    if (!l_->rSet[ix])
        return fail(index, &in, "indexes through R" + std::to_string(ix) + ", " + noValue(ix));
    const uint32_t a = l_->r[ix];
    if (a > 255u)
        return fail(index, &in, "indexes register " + std::to_string(a) + " through R" + std::to_string(ix) +
                                    ", past the register file");
    *r = mirChannelStep(a, k);
    return true;
}

bool EuInterpreter::writeDst(size_t index, const EuInst& in, uint32_t k, uint32_t v) {
    const EuOperand& d = in.dst;
    const bool poison = ((resultMask_ >> k) & 1u) != 0;
    if (d.file == kEuFileR || d.file == kEuFileIndexed) {
        uint32_t r = mirChannelStep(d.reg, k);
        if (d.file == kEuFileIndexed && !indexedRegister(index, in, d, k, &r))
            return false;
        l_->r[r] = v;
        l_->rSet[r] = !poison;
        if (poison)
            l_->rPoison[r] = poisonFrom_;
        else
            l_->rPoison.erase(r);
        keepResult(k, v);
        return true;
    }
    if (d.file == kEuFileSpecial && d.reg == 0)
        return fail(index, &in, "writes P0, the reserved predicate of the always-taken branches");
    if (d.file == kEuFileSpecial && d.reg <= 15) {
        l_->p[d.reg] = v;
        l_->pSet[d.reg] = !poison;
        if (poison)
            l_->pPoison[d.reg] = poisonFrom_;
        else
            l_->pPoison.erase(d.reg);
        return true;
    }
    if (d.file == kEuFileSpecial && inRange(d.reg, kEuRegIfwd, kEuRegIfwd + 31u)) {
        l_->fwd[d.reg - kEuRegIfwd][k & 3u] = v;
        l_->fwdSet[d.reg - kEuRegIfwd][k & 3u] = true;
        l_->fwdPoison[d.reg - kEuRegIfwd][k & 3u] = poison;
        keepResult(k, v);
        return true;
    }
    if (poison && !d.isVoid())
        return fail(index, &in, "writes poison to " + euOperandText(d) + ": " + poisonFrom_);
    if (d.file == kEuFileSpecial && d.reg == kEuRegLink) {   // a restore of the return address
        link_ = v;
        linkSet_ = true;
        return true;
    }
    if (d.file == kEuFileSpecial && inRange(d.reg, kEuRegLpc0, kEuRegLpc0 + 7)) {
        l_->lpc[d.reg - kEuRegLpc0] = v;
        l_->lpcSet[d.reg - kEuRegLpc0] = true;
        return true;
    }
    if (d.isVoid())
        return true;
    return fail(index, &in, "writes " + euOperandText(d) + " (not modelled)");
}

// The operations outside the constant-evaluation table: ROUND by the mode
// in bits 14-15 of its immediate (NE, Z, PI, NI), the bit operations, and
// the bit fields under the setup register SETSR and SETOWI set (per channel
// of the destination, every channel through BFR).
bool EuInterpreter::special(size_t index, const EuInst& in, const uint32_t src[3][4], uint32_t reps, uint32_t res[4],
                            bool* handled) {
    const uint32_t op = in.base;
    *handled = true;
    switch (op) {
    case 0xC01u: {
        uint32_t s[3][4] = {}, r[4] = {};
        for (uint32_t k = 0; k < reps; ++k)
            s[0][k] = src[0][k];
        const uint32_t mode = (src[1][0] >> 14) & 3u;
        if (MirInterpreter::evaluate(EU_OP_ROUND_NE + mode, false, 0, 0, r, s) != MirInterpreter::kWritten)
            return fail(index, &in, "the rounding cannot be evaluated");
        for (uint32_t k = 0; k < reps; ++k)
            res[k] = r[k];
        return true;
    }
    case 0xCAAu: case 0xCABu: case 0xC05u: case 0xC06u: case 0xCA8u:
        for (uint32_t k = 0; k < reps; ++k) {
            std::string why;
            if (!MirInterpreter::evaluateBits(op, in.isSigned, src[0][k], src[1][k], &res[k], &why))
                return fail(index, &in, why);
        }
        return true;
    case 0xCAEu: {   // SETOWI: the width in bits 12-17, the offset in bits 18-23 (immediates)
        const uint32_t w = static_cast<uint32_t>(in.word >> 12) & 63u, o = static_cast<uint32_t>(in.word >> 18) & 63u;
        for (uint32_t ch = 0; ch < 4; ++ch) {
            const bool all = in.dst.file == kEuFileSpecial && in.dst.reg == kEuRegBfr;
            if (!all && (in.dst.file != kEuFileR || ch != (in.dst.reg & 3u)))
                continue;
            l_->setup[ch] = (w & 31u) | ((o & 31u) << 8);
            l_->setupValid[ch] = true;
        }
        return true;
    }
    case 0x8A3u:
        for (uint32_t k = 0; k < reps; ++k) {
            for (uint32_t ch = 0; ch < 4; ++ch) {
                const bool all = in.dst.file == kEuFileSpecial && in.dst.reg == kEuRegBfr;
                if (!all && (in.dst.file != kEuFileR || ch != ((in.dst.reg + k) & 3u)))
                    continue;
                l_->setup[ch] = (src[0][k] & 31u) | ((src[1][k] & 31u) << 8);
                l_->setupValid[ch] = ((resultMask_ >> k) & 1u) == 0;   // a poison setup is no setup
            }
        }
        return true;
    case 0xCA9u: case 0x8A4u:
        for (uint32_t k = 0; k < reps; ++k) {
            const uint32_t ch = (in.dst.reg + k) & 3u;
            if (!l_->setupValid[ch])
                return fail(index, &in, "reads the bit-field setup of channel " + std::to_string(ch) + ", which no SETSR set");
            res[k] = MirInterpreter::bitField(op, in.isSigned, l_->setup[ch], src[0][k], src[1][k]);
        }
        return true;
    default: *handled = false; return true;
    }
}

bool EuInterpreter::alu(size_t index, const EuInst& in) {
    const uint32_t word = in.opcode->word;
    const uint32_t op = in.base;
    if (op == 0x894u || op == 0xC94u)
        return loopCounterCompare(index, in);
    // A move of a register onto itself (allocation leaves them where a value
    // is defined on one path only) keeps what the register holds: nothing
    // stays nothing.
    if ((op == 0xCA6u || op == 0xC04u) && in.dst.file == kEuFileR && in.src[0].file == kEuFileR &&
        in.dst.reg == in.src[0].reg && in.src[0].modifier == 0 && !in.saturate && in.scale == 0) {
        bool all = true;
        for (uint32_t k = 0; k < in.repeat; ++k)
            all = all && l_->rSet[mirChannelStep(in.dst.reg, k)];
        if (!all)
            return true;
    }
    // FXTFL reads integers, FLTFX writes them; the bit operations read
    // integers (FFTP a float) and write them (FPTF a float), as at MIR level.
    const bool bits = op == 0xCAAu || op == 0xCABu || op == 0xC05u || op == 0xC06u || op == 0xCA8u || op == 0xCA9u ||
                      op == 0x8A4u || op == 0x8A3u;
    const bool intSrc = bits ? op != 0xC05u : (word & kIntClass) != 0 || op == 0xC08u;
    const bool intDst = bits ? op != 0xC06u : (word & kIntClass) != 0 || op == 0xC07u;
    uint32_t reps = in.repeat;
    if (op == 0x400u)
        reps = 1;   // IMUL32: the 64-bit product of channel 0
    // SETOWI holds its two immediates in fields of their own (special).
    const uint32_t n = op == 0xCAEu ? 0u : in.threeSource() ? 3u : (in.has(kEuAttrSrc0) ? 1u : 0u) +
                                               ((in.has(kEuAttrSrc1) || in.has(kEuAttrShortImm)) ? 1u : 0u);
    uint32_t src[3][4] = {};
    // The sources may be poison: which results depend on it is the
    // operation table's rule (MirInterpreter::poisonedResults).
    uint32_t poisoned[3] = {};
    for (uint32_t s = 0; s < n; ++s) {
        for (uint32_t k = 0; k < reps; ++k) {
            uint32_t v = 0;
            poisonOk_ = true;
            poisonHit_ = false;
            const bool read = readOperand(index, in, s, k, &v);
            poisonOk_ = false;
            if (!read)
                return false;
            poisoned[s] |= poisonHit_ ? 1u << k : 0u;
            const bool imm = s == 1 && in.has(kEuAttrShortImm);
            const EuOperand& o = in.src[s];
            if (imm)
                src[s][k] = v;
            else if (o.file == kEuFileSpecial && o.reg <= 15 && (o.modifier & 1u))
                src[s][k] = v != 0 ? 0u : 0xFFFFFFFFu;   // a negated predicate reads as its complement
            else
                src[s][k] = MirInterpreter::applySourceModifier(v, o.modifier, intSrc);
        }
    }
    resultMask_ = MirInterpreter::poisonedResults(op, reps, poisoned, src);
    uint32_t res[4] = {};
    const int32_t shift = in.has(kEuAttrInteger) ? (static_cast<int32_t>(in.intShift << 26) >> 26) : 0;
    bool handled = false;
    if (!special(index, in, src, reps, res, &handled))
        return false;
    if (op == 0x8A3u || op == 0xCAEu)
        return true;   // SETSR, SETOWI: the setup register only
    if (handled) {
    } else if (op == 0x200u) {   // SEL: a plain bit select on source 2
        for (uint32_t c = 0; c < reps; ++c)
            res[c] = src[2][c] != 0 ? src[0][c] : src[1][c];
    } else if (op == 0xCA0u && lanes > 1) {   // DEALI in a quad: source 0 of the lane the selector names
        const uint32_t me = static_cast<uint32_t>(l_ - lane_);
        const uint32_t from = ((src[1][0] & 0xFFu) >> (2u * me)) & 3u;
        for (uint32_t c = 0; c < reps; ++c)
            res[c] = dealSrc_[from][c];
    } else if (op == 0xCA0u) {   // DEALI on one lane: the other lanes as the MIR interpreter models them
        for (uint32_t c = 0; c < reps; ++c) {
            const uint32_t lane = ((src[1][0] & 0xFFu) >> (2u * ((in.dst.reg + c) & 3u))) & 3u;
            res[c] = src[0][c] ^ (lane << 4);
        }
    } else if (op == 0xD04u || op == 0xD05u || op == 0xC09u) {   // SIN, COS of quarter turns; FLTFX_CC keeps them
        for (uint32_t c = 0; c < reps; ++c) {
            const double q = scmBitsFloat_krv(scmFlush_krv(src[0][c])) * (M_PI / 2.0);
            res[c] = op == 0xC09u ? src[0][c]
                                  : scmFloatBits_krv(static_cast<float>(op == 0xD04u ? std::sin(q) : std::cos(q)));
        }
    } else if (op == 0x802u || (op & ~0x400u) == 0x882u || (op & ~0x400u) == 0x883u) {
        // FMAC, IMAC24, IMAC16 and their immediate forms: the sum of the products alone
        res[0] = MirInterpreter::multiplyAccumulate(op, in.isSigned, reps, src[0], src[1]);
        reps = 1;
    } else if ((op == 0xC07u || op == 0xC08u) &&
               MirInterpreter::convertFixed(op, in.isSigned, src[1][0], reps, src[0], res)) {
        // FLTFX and FXTFL under a conversion control outside the operation table
    } else {
        switch (MirInterpreter::evaluate(word, in.isSigned, in.compare, shift, res, src)) {
        case MirInterpreter::kWritten: break;
        case MirInterpreter::kNothingWritten:
            return fail(index, &in, "writes nothing (compare code or conversion format not modelled)");
        case MirInterpreter::kNotEvaluated: return fail(index, &in, "opcode not modelled");
        }
    }
    MirInterpreter::applyDestination(res, scaled(op) ? in.scale : 0u, in.saturate ? 1u : 0u, intDst);
    if (in.setCC) {
        if (!canSetFlags(op) || reps != 1)
            return fail(index, &in, "sets condition flags where the model has none");
        const float f = scmBitsFloat_krv(res[0]);
        int carry = -1, overflow = -1;
        if (op == 0x884 || op == 0xC84 || op == 0x886 || op == 0xC86)
            (void)addWithFlags(shiftedSource0(src[0][0], shift), src[1][0], 0, op == 0x886 || op == 0xC86, &carry,
                               &overflow);
        const int v[5] = {intDst ? static_cast<int32_t>(res[0]) < 0 : f < 0.0f, intDst ? res[0] == 0 : f == 0.0f,
                          overflow, carry, intDst ? -1 : (std::isnan(f) ? 1 : 0)};
        // The flags are read two ways: inside the combination as CCR_N to
        // CCR_NAN (16-20), later as the flag predicates P12 to P15
        // (negative, zero, overflow, carry; the not-a-number predicate
        // would be register 16, which is CCR_N: not modelled).
        // The flags of a poison result are poison: unset, the predicates
        // marked with where the poison came from.
        const bool poison = (resultMask_ & 1u) != 0;
        for (int i = 0; i < 5; ++i) {
            l_->flagSet[i] = v[i] >= 0 && !poison;
            l_->flags[i] = v[i] > 0 ? 0xFFFFFFFFu : 0u;
            if (kFlagPredicate0 + i < 16) {
                l_->pSet[kFlagPredicate0 + i] = v[i] >= 0 && !poison;
                l_->p[kFlagPredicate0 + i] = v[i] > 0 ? 0xFFFFFFFFu : 0u;
                if (poison)
                    l_->pPoison[kFlagPredicate0 + i] = poisonFrom_;
                else
                    l_->pPoison.erase(kFlagPredicate0 + i);
            }
        }
    }
    if (op == 0x400u) {   // IMUL32: the pair of registers
        if (in.dst.file != kEuFileR)
            return fail(index, &in, "a 64-bit product into a special register");
        const uint32_t lane = static_cast<uint32_t>(l_ - lane_);
        const uint32_t hi = (in.dst.reg & ~3u) | ((in.dst.reg + 1u) & 3u);
        setR(lane, in.dst.reg, res[0]);
        setR(lane, hi, res[1]);
        for (const uint32_t r : {in.dst.reg, hi}) {
            lane_[lane].rSet[r] = resultMask_ == 0;
            if (resultMask_ != 0)
                lane_[lane].rPoison[r] = poisonFrom_;
            else
                lane_[lane].rPoison.erase(r);
        }
        keepResult(0, res[0]);
        keepResult(1, res[1]);
        return true;
    }
    for (uint32_t k = 0; k < reps; ++k) {
        if (!writeDst(index, in, k, res[k]))
            return false;
    }
    return true;
}

bool EuInterpreter::emit(size_t index, const EuInst& in) {
    MirEvent e;
    e.opcode = in.opcode->word;
    if (in.base == 0x1803u || in.base == 0x180Eu) {   // CULLKILL, TRIVKILL
        uint32_t v = 0;
        if (!readOperand(index, in, 0, 0, &v))
            return false;
        l_->killed = true;
        e.values.push_back(v);
        l_->events.push_back(e);
        return true;
    }
    if (in.base == 0x1802u) {   // CUT: no data, its raw bits 0-31 (the stream in bits 18 up)
        e.values.push_back(in.raw);
        l_->events.push_back(e);
        return true;
    }
    // Source 0 from the vector start: from the first channel of the mask
    // (bits 12-15 of the immediate; EMIT_IO, EMITCUT_IO: bits 22-25), one
    // channel per repetition; the alpha emit takes channel w (see the
    // header); an emit whose control says it carries no data sends none
    // (mirEmitCarriesData). Then the immediate (EMITCLR: bits 0-9, then the
    // render target of bits 10-14); EMIT_IO and EMITCUT_IO then the element
    // index, read from the register in bits 12-19.
    const bool indexed = in.base == 0x180Cu || in.base == 0x180Du;
    const uint32_t control = indexed ? static_cast<uint32_t>(in.word >> 22) & 0x3FFu : in.imm16;
    const uint32_t mask = control & 0xFu;
    const uint32_t first = in.base == 0x1807u ? 3u : (mask == 0 ? 0u : static_cast<uint32_t>(__builtin_ctz(mask)));
    const bool data = mirEmitCarriesData(in.base, control);
    for (uint32_t k = 0; data && k < in.repeat; ++k) {
        uint32_t v = 0;
        if (in.src[0].file == kEuFileR) {
            const uint32_t r = mirChannelStep(in.src[0].reg & ~3u, first + k);
            if (!l_->rSet[r])
                return fail(index, &in, "emits R" + std::to_string(r) + ", " + noValue(r));
            v = l_->r[r];
        } else if (!readOperand(index, in, 0, k, &v)) {   // a predefined constant in every channel
            return false;
        }
        e.values.push_back(v);
    }
    if (in.base == 0x1808u) {
        e.values.push_back(in.imm16 & 0x3FFu);
        e.values.push_back((in.imm16 >> 10) & 31u);
    } else {
        e.values.push_back(control);
    }
    if (indexed) {
        const uint32_t r = static_cast<uint32_t>(in.word >> 12) & 0xFFu;
        if (!l_->rSet[r])
            return fail(index, &in, "emits through the element index R" + std::to_string(r) + ", " + noValue(r));
        e.values.push_back(l_->r[r]);
    }
    l_->events.push_back(e);
    return true;
}

// The input slot held in vector register v: a slot with a used channel,
// its vector that of its first used channel. The pixel position, which
// INTP_MOVPOS reads without a vector, yields to another slot of the same
// register number.
bool EuInterpreter::slotOfVector(uint32_t v, uint32_t* slot) const {
    int found = -1;
    bool foundPosition = false;
    for (size_t s = 0; s * 4 + 3 < inputRegs.size(); ++s) {
        for (size_t c = 0; c < 4; ++c) {
            const int32_t r = inputRegs[s * 4 + c];
            if (r < 0)
                continue;
            if (static_cast<uint32_t>(r) / 4u == v) {
                const bool position = s * 4 + c < inputUsages.size() && inputUsages[s * 4 + c] == kPositionUsage;
                if (found >= 0 && position == foundPosition)
                    return false;   // two slots in one vector
                if (found < 0 || foundPosition) {
                    found = static_cast<int>(s);
                    foundPosition = position;
                }
            }
            break;
        }
    }
    if (found < 0)
        return false;
    *slot = static_cast<uint32_t>(found);
    return true;
}

bool EuInterpreter::interpolate(size_t index, const EuInst& in) {
    const bool position = in.base == 0x1424u;
    uint32_t slot = kMirPositionSlot;
    if (!position) {
        if (in.src[0].file != kEuFileR)
            return fail(index, &in, "an interpolation of " + euOperandText(in.src[0]) + " (not modelled)");
        if (!slotOfVector(in.src[0].reg, &slot))
            return fail(index, &in, "interpolates vector " + std::to_string(in.src[0].reg) +
                                        ", which the input map gives no single slot");
    }
    const uint32_t start = static_cast<uint32_t>(in.word >> 22) & 3u;
    // INTP_SAMP: the sample index in the word's immediate; INTP_SAMP_IS: in
    // the register of source 1. At an offset from the pixel centre:
    // INTP_PROG_LINEARI packs it in its immediate's low byte (x in bits 0-3,
    // y in bits 4-7; bits 10-11 of the field hold the start channel),
    // INTP_PROG_LINEAR holds x and y in channels x and y of source 1.
    uint32_t sample = 0;
    if ((in.base == 0x1420u || in.base == 0x1421u) && !readOperand(index, in, 1, 0, &sample))
        return false;
    if (in.base == 0x1441u)
        sample = in.imm16 & 0xFFu;
    if (in.base == 0x1440u) {
        uint32_t x = 0, y = 0;
        if (!readOperand(index, in, 1, 0, &x) || !readOperand(index, in, 1, 1, &y))
            return false;
        sample = mirSnappedOffset(x, y);
    }
    for (uint32_t k = 0; k < in.repeat; ++k) {
        const uint32_t key = position ? mirInterpolatedKey(in.base, slot, in.imm16 + 0x100u * k)
                                      : mirInterpolatedKey(mirInterpolationKeyOp(in.base), slot,
                                                           mirInterpolatedChannel(start + k, sample));
        uint32_t v = 0;
        if (!l_->memory.read(MirMemory::kInput, key, &v))
            return fail(index, &in, "reads an input the test memory does not hold");
        if (!writeDst(index, in, k, v))
            return false;
    }
    return true;
}

bool EuInterpreter::memoryOp(size_t index, const EuInst& in, bool* handled) {
    *handled = true;
    uint32_t res[4] = {};
    switch (in.base) {
    case 0x1400u: case 0x1401u: case 0x1402u: case 0x1420u: case 0x1421u: case 0x1424u: case 0x1440u: case 0x1441u:
        return interpolate(index, in);
    case 0x1426u: {   // INTP_MOVIDX: the sample the pixel runs at
        uint32_t v = 0;
        if (!l_->memory.read(MirMemory::kInput, mirSampleIndexKey(), &v))
            return fail(index, &in, "reads an input the test memory does not hold");
        return writeDst(index, in, 0, v & kMirSampleIndexMask);
    }
    case 0x1422u: {   // INTP_MOVMSK: the special register its source 1 names (file << 8 | register)
        const uint32_t named = (in.src[1].file << 8) | (in.src[1].reg & 0xFFu);
        uint32_t v = 0;
        if (!l_->memory.read(MirMemory::kInput, mirInterpolatedKey(in.base, kMirPositionSlot, 0x800u | named), &v))
            return fail(index, &in, "reads an input the test memory does not hold");
        return writeDst(index, in, 0, v);
    }
    case 0x1000u:   // CLD: the address word in bits 0-31
        for (uint32_t k = 0; k < in.repeat; ++k) {
            const uint32_t key = mirChannelStep(mirConstantOfAddress(in.raw), k);
            if (!l_->memory.read(MirMemory::kConstant, key, &res[k]))
                return fail(index, &in, "reads constant " + hex(key) + ", which the test memory does not hold");
            if (!writeDst(index, in, k, res[k]))
                return false;
        }
        return true;
    case 0x1001u: {   // CLD_IO: the element index in source 0, the address word in bits 12-31
        uint32_t idx = 0;
        if (!readOperand(index, in, 0, 0, &idx))
            return false;
        const uint32_t c = mirIndexedConstant(in.imm20, idx);
        for (uint32_t k = 0; k < in.repeat; ++k) {
            const uint32_t key = mirChannelStep(c, k);
            if (!l_->memory.read(MirMemory::kConstant, key, &res[k]))
                return fail(index, &in, "reads constant " + hex(key) + ", which the test memory does not hold");
            if (!writeDst(index, in, k, res[k]))
                return false;
        }
        return true;
    }
    case 0x1100u: case 0x1101u: case 0x1102u: case 0x1103u: case 0x1104u: return inputLoad(index, in);
    case 0xE00u: case 0xE01u: return scratchOp(index, in);
    default: *handled = false; return true;
    }
}

// The per-thread scratch memory, one dword per address: ITML loads
// repetition k from address a + k into the destination's channels, ITMS
// stores channel k of source 0 there. a is the short immediate (a dword
// address: the spill slots, the arrays placed in scratch memory at
// 4 x register + channel) plus, for an ITML whose source 0 names a
// register, 4 x that register's value (an element index: one element is a
// vector of four dwords). The ITMS word has no field for an address
// register: a store through one (bit 29, which marks the access through a
// register or out of the array) fails the run. A store of a register
// nothing wrote (a borrowed register saved around its borrowing) keeps
// "nothing", and a dword nothing stored holds nothing either (a reload
// after a definition whose guard was off): the load leaves its
// destination unwritten, so that only a read of what it loaded fails.
bool EuInterpreter::scratchOp(size_t index, const EuInst& in) {
    const bool store = in.base == 0xE01u;
    const bool throughRegister = ((in.word >> 29) & 1u) != 0;
    uint32_t address = in.imm16;
    if (store && throughRegister)
        return fail(index, &in, "a scratch store through an address register its word does not name");
    if (!store && !in.src[0].isVoid()) {
        if (in.src[0].file != kEuFileR)
            return fail(index, &in, "a scratch load through " + euOperandText(in.src[0]) + " (not modelled)");
        uint32_t element = 0;
        if (!readOperand(index, in, 0, 0, &element))
            return false;
        address += 4u * element;
    }
    for (uint32_t k = 0; k < in.repeat; ++k) {
        const uint32_t a = address + k;
        if (store) {
            const uint32_t r = mirChannelStep(in.src[0].reg, k);
            if (in.src[0].file == kEuFileR && !l_->rSet[r]) {
                l_->memory.stored.erase({MirMemory::kScratch, a});
                l_->scratchUnset.insert(a);
                continue;
            }
            uint32_t v = 0;
            if (!readOperand(index, in, 0, k, &v))
                return false;
            l_->memory.write(MirMemory::kScratch, a, v);
            l_->scratchUnset.erase(a);
            continue;
        }
        uint32_t v = 0;
        if (l_->scratchUnset.count(a) != 0 || !l_->memory.read(MirMemory::kScratch, a, &v)) {
            if (in.dst.file != kEuFileR)
                return fail(index, &in, "loads scratch address " + std::to_string(a) + ", which nothing stored, into " +
                                            euOperandText(in.dst));
            l_->rSet[mirChannelStep(in.dst.reg, k)] = false;
            continue;
        }
        if (!writeDst(index, in, k, v))
            return false;
    }
    return true;
}

// The input loads, by the keys the MIR interpreter reads (mirInputKey):
// ILD and ILD_SGV channel k of the slot in source 0 (its register number), of
// the vertex in bits 12-19 of input group bits 22-23; ILD_IO the slot in the
// register of source 0, the vertex and group as ILD; ILD_IV the vertex in the
// register of source 1 (bits 12-19 its number, file 0: bits 20-21 keep the
// void source's file), group 0 (the word has no field for it); ILD_IVO the
// slot as ILD_IO, the vertex as ILD_IV.
bool EuInterpreter::inputLoad(size_t index, const EuInst& in) {
    const uint32_t op = in.base;
    uint32_t slot = in.src[0].reg, vertex = in.imm16 & 0xFFu, group = (in.imm16 >> 10) & 3u;
    if (op == 0x1101u || op == 0x1103u) {
        if (!readOperand(index, in, 0, 0, &slot))
            return false;
    } else if (in.src[0].file != kEuFileR) {
        return fail(index, &in, "an input load from a special register");
    }
    if (op == 0x1102u || op == 0x1103u) {
        EuOperand v;
        v.reg = static_cast<uint32_t>(in.word >> 12) & 0xFFu;
        v.file = kEuFileR;
        if (!l_->rSet[v.reg])
            return fail(index, &in, "reads the vertex index R" + std::to_string(v.reg) + ", " + noValue(v.reg));
        vertex = l_->r[v.reg];
        group = 0;
    }
    for (uint32_t k = 0; k < in.repeat; ++k) {
        uint32_t v = 0;
        if (!l_->memory.readInput(slot, k, vertex, group, &v))
            return fail(index, &in, "reads an input the test memory does not hold");
        if (!writeDst(index, in, k, v))
            return false;
    }
    // ILD, ILD_IO: bits 20-21 count the extra vectors of a merged load,
    // vector g of the destination holding slot + g.
    const uint32_t extra = op <= 0x1101u ? static_cast<uint32_t>(in.word >> 20) & 3u : 0u;
    if (extra != 0 && in.dst.file != kEuFileR)
        return fail(index, &in, "extra vectors of a load into " + euOperandText(in.dst));
    for (uint32_t g = 1; g <= extra; ++g) {
        for (uint32_t k = 0; k < in.repeat; ++k) {
            uint32_t v = 0;
            if (!l_->memory.readInput(slot + g, k, vertex, group, &v))
                return fail(index, &in, "reads an input the test memory does not hold");
            const uint32_t r = mirChannelStep((in.dst.reg + 4u * g) & 255u, k);
            l_->r[r] = v;
            l_->rSet[r] = true;
        }
    }
    return true;
}

// A sample: the texel the kit's texture model (kitSampleValue) gives the
// query the MIR interpreter makes of it: what the opcode asks
// (kitSampleMeaning), T#, S#, the
// gather channel (the gathers), the texel offsets (the register forms) or the immediate
// (the immediate forms) that the SAMP_EX word after it carries (bits 22-25,
// 26-29, 30-33 the three 4-bit fields, bit 34 the sign), the repeat count of
// address words from source 0's vector and, past the fourth, the repeat
// count of the SAMP_EX word's source 0 (SAMP_L's last word the level of
// detail as 5.8 fixed point); channel c of the texel, for each channel c of
// the returned-channel mask, into channel c of the destination.
bool EuInterpreter::sample(size_t index, const EuInst& in) {
    if (in.textureIndexed || in.samplerIndexed)
        return fail(index, &in, "a sample through an indexed texture or sampler (not modelled)");
    const uint32_t op16 = in.opcode->word & 0xFFFFu;
    KitSampleQuery q;
    if (!kitSampleMeaning(op16, &q))
        return fail(index, &in, "a sample the texture model does not hold");
    const uint32_t form = kitSampleRegisterForm(op16);
    q.resource = in.texture;
    q.sampler = in.sampler;
    q.gather = in.base >= 0xF80u ? in.gatherChannel : 0u;   // bits 34-35 are opcode bits below the gathers
    uint32_t field = 0;
    const EuInst* ex = nullptr;
    if (index + 1 < code_->size()) {
        const uint64_t w = (*code_)[index + 1];
        ex = decoded(index + 1);
        if (ex != nullptr && ex->base == 0xFF0u)
            field = static_cast<uint32_t>(((w >> 22) & 0xFu) | (((w >> 26) & 0xFu) << 4) | (((w >> 30) & 0xFu) << 8) |
                                          (((w >> 34) & 1u) << 12));
        else
            ex = nullptr;
    }
    const bool immediate = kitSampleImmediateForm(op16);
    if (!immediate)
        q.offsets = field;
    for (uint32_t k = 0; k < in.repeat; ++k) {
        uint32_t v = 0;
        if (!readOperand(index, in, 0, k, &v))
            return false;
        q.coords.push_back(v);
    }
    // Address words past the fourth: the SAMP_EX word's source 0, its repeat count of them.
    if (ex != nullptr && (ex->src[0].file == kEuFileR || ex->src[0].file == kEuFileNR)) {
        for (uint32_t k = 0; k < ex->repeat; ++k) {
            uint32_t v = 0;
            if (!readOperand(index + 1, *ex, 0, k, &v))
                return false;
            q.coords.push_back(v);
        }
    }
    if (form == 0x0F08u && !immediate && !q.coords.empty())
        q.coords.back() = static_cast<uint32_t>(kitLod5Dot8(scmBitsFloat_krv(q.coords.back())));
    if (immediate)
        q.coords.push_back(form == 0x0F08u ? static_cast<uint32_t>(kitSignExtend13(field)) : field);
    for (uint32_t c = 0; c < 4; ++c) {
        if (((in.channelMask >> c) & 1u) && !writeDst(index, in, c, kitSampleValue(l_->memory, q, c)))
            return false;
    }
    return true;
}

// The condition of a branch word in the current lane, its guard on.
bool EuInterpreter::laneCondition(size_t index, const EuInst& in, bool* taken) {
    const uint32_t op = in.base;
    if (op <= 0x1903u) {   // B, BL, IFANY, IFALL on the predicate in source 0
        const EuOperand& s = in.src[0];
        bool p = false;
        if (s.file == kEuFileSpecial && inRange(s.reg, kEuRegIfwd, kEuRegIfwd + 31u)) {
            uint32_t v = 0;   // a forwarded compare result
            if (!readOperand(index, in, 0, 0, &v))
                return false;
            p = v != 0;
        } else if (s.file != kEuFileSpecial || s.reg > 15) {
            return fail(index, &in, "a predicate branch on " + euOperandText(s));
        } else if (s.reg == 0) {
            p = true;   // the always-taken branches' predicate (see the header)
        } else if (!readPred(s.reg, &p)) {
            return fail(index, &in, "branches on P" + std::to_string(s.reg) + ", which nothing wrote");
        }
        *taken = p != ((s.modifier & 1u) != 0);
        return true;
    }
    if (op == 0x1904u) {   // BR: to the link register
        *taken = true;
        return true;
    }
    // The compare branches: source 0 against source 1 (floats for B and BL).
    if (in.compare == 0 || in.compare == 7) {
        *taken = in.compare == 7;
        return true;
    }
    const bool integer = op >= 0x1912u;
    uint32_t src[3][4] = {}, r[4] = {};
    for (uint32_t n = 0; n < 2; ++n) {
        uint32_t v = 0;
        if (!readOperand(index, in, n, 0, &v))
            return false;
        src[n][0] = MirInterpreter::applySourceModifier(v, in.src[n].modifier, integer);
    }
    if (MirInterpreter::evaluate(integer ? EU_OP_ICMP : EU_OP_FCMP, in.isSigned, in.compare, 0, r, src) !=
        MirInterpreter::kWritten)
        return fail(index, &in, "the compare cannot be evaluated");
    *taken = r[0] != 0;
    return true;
}

// A branch word: every lane that has not ended decides under its guard;
// IFANY (IFANYI) goes when one lane does, IFALL (IFALLI) when every lane
// does, every other branch must decide alike in all of them.
bool EuInterpreter::branch(size_t index, const EuInst& in, int64_t* next, bool* end) {
    const uint32_t op = in.base;
    if (!(op <= 0x1904u || inRange(op, 0x1910u, 0x1913u) || inRange(op, 0x1920u, 0x1923u)))
        return fail(index, &in, "branch form not modelled");
    uint32_t voters = 0, votes = 0;
    for (uint32_t ln = 0; ln < lanes; ++ln) {
        if (lane_[ln].done)
            continue;
        l_ = &lane_[ln];
        bool on = true, t = false;
        if (!guard(index, in, &on) || (on && !laneCondition(index, in, &t)))
            return false;
        voters++;
        votes += on && t ? 1u : 0u;
    }
    l_ = &lane_[0];
    bool taken = false;
    const bool anyAll = op == 0x1902u || op == 0x1922u || op == 0x1903u || op == 0x1923u;
    if (anyAll) {
        laneGuards++;
        splitLaneGuards += votes != 0 && votes != voters ? 1u : 0u;
    }
    if (op == 0x1902u || op == 0x1922u)
        taken = votes != 0;
    else if (op == 0x1903u || op == 0x1923u)
        taken = votes == voters;
    else if (votes != 0 && votes != voters)
        return fail(index, &in, "goes one way in " + std::to_string(votes) + " lanes of the quad and the other way in " +
                                    std::to_string(voters - votes));
    else
        taken = votes != 0;
    int64_t target = static_cast<int64_t>(index) + in.branchOffset;
    if (op == 0x1904u) {
        if (!linkSet_)
            return fail(index, &in, "returns through a link register nothing set");
        target = link_;
    }
    if (!taken)
        return true;
    const bool links = op == 0x1901u || op == 0x1911u || op == 0x1913u || op == 0x1921u;
    // The delay slots run before control moves.
    for (uint32_t d = 1; d <= in.delaySlots; ++d) {
        const size_t slot = index + d;
        if (slot >= code_->size())
            return fail(index, &in, "its delay slots run past the code's end");
        const EuInst* decodedSlot = decoded(slot);
        if (decodedSlot == nullptr)
            return fail(slot, nullptr, decodeError(slot));
        const EuInst& si = *decodedSlot;
        if (si.isBranch() || si.base == 0x1F08u)
            return fail(slot, &si, "a control transfer in the delay slots of a branch");
        int64_t ignored = 0;
        bool stop = false;
        if (!execute(slot, si, &ignored, &stop))
            return false;
    }
    if (links) {
        link_ = static_cast<uint32_t>(index + 1 + in.delaySlots);
        linkSet_ = true;
    }
    *end = false;
    *next = target;
    return true;
}

// One word on the current lane (not a branch, not a JUMP).
bool EuInterpreter::executeLane(size_t index, const EuInst& in) {
    poisonOk_ = poisonHit_ = false;
    resultMask_ = 0;
    poisonFrom_.clear();
    bool on = true;
    if (!guard(index, in, &on))
        return false;
    if (!on)
        return true;
    const uint32_t op = in.base;
    bool cell = false;
    if (!cellOp(index, in, &cell))
        return false;
    if (cell)
        return true;
    if (op == 0x1FF8u || op == 0xFF0u || op == 0x1F10u || inRange(op, 0x1981u, 0x1982u))
        return true;   // NOP, SAMP_EX, CHK_IDX, FORK/JOIN: nothing to compute here
    if (op == 0x1F00u) {   // MOVIMM
        for (uint32_t k = 0; k < in.repeat; ++k)
            if (!writeDst(index, in, k, in.raw))
                return false;
        return true;
    }
    if (inRange(op, 0x1800u, 0x1808u) || inRange(op, 0x180Au, 0x180Eu)) {
        if (op == 0x1804u || op == 0x1809u || op == 0x180Au || op == 0x180Bu)
            return fail(index, &in, "stage-output form not modelled");
        return emit(index, in);
    }
    bool handled = false;
    if (!memoryOp(index, in, &handled))
        return false;
    if (handled)
        return true;
    if (in.has(kEuAttrSample) && inRange(op, 0xF00u, 0xFEFu))
        return sample(index, in);
    if (in.has(kEuAttrMemory) || in.has(kEuAttrSample) || in.has(kEuAttrRaw) || op >= 0xE00u)
        return fail(index, &in, "opcode not modelled");
    return alu(index, in);
}

bool EuInterpreter::execute(size_t index, const EuInst& in, int64_t* next, bool* end) {
    ++executed_;
    if (!grouped_)   // a new combination: nothing forwarded yet
        for (Lane& ln : lane_)
            for (auto& f : ln.fwdSet)
                for (bool& b : f)
                    b = false;
    grouped_ = in.grouped;
    *next = static_cast<int64_t>(index) + 1;
    if (in.isBranch())
        return branch(index, in, next, end);
    if (in.base == 0x1F08u) {   // JUMP: offset 0 ends the lanes it holds in
        uint32_t voters = 0, on = 0, ended = 0;
        for (uint32_t ln = 0; ln < lanes; ++ln) {
            if (lane_[ln].done)
                continue;
            l_ = &lane_[ln];
            bool g = true;
            if (!guard(index, in, &g))
                return false;
            voters++;
            // A dead pixel's run ends at the end JUMP its live mask (P7)
            // guards, as a live one's does there: the words after it are
            // routines that only calls reach.
            const bool dead = !g && in.predReg == 7 && !in.predNegate;
            if ((g || dead) && in.raw == 0) {
                lane_[ln].done = true;
                ended++;
            }
            on += g ? 1u : 0u;
        }
        l_ = &lane_[0];
        if (in.raw == 0) {
            *end = ended == voters;
            return true;
        }
        if (on != 0 && on != voters)
            return fail(index, &in, "jumps in " + std::to_string(on) + " lanes of the quad and not in " +
                                        std::to_string(voters - on));
        if (on != 0)
            *next = static_cast<int64_t>(index) + static_cast<int32_t>(in.raw);
        return true;
    }
    if (in.base == 0xCA0u && lanes > 1) {   // DEALI in a quad: every lane's source 0 before any lane writes
        for (uint32_t ln = 0; ln < lanes; ++ln) {
            l_ = &lane_[ln];
            for (uint32_t k = 0; k < in.repeat; ++k) {
                uint32_t v = 0;
                if (!readOperand(index, in, 0, k, &v))
                    return false;
                dealSrc_[ln][k] = MirInterpreter::applySourceModifier(v, in.src[0].modifier, true);
            }
        }
    }
    for (uint32_t ln = 0; ln < lanes; ++ln) {
        if (lane_[ln].done)
            continue;
        l_ = &lane_[ln];
        if (!executeLane(index, in))
            return false;
    }
    l_ = &lane_[0];
    return true;
}

// The words are decoded once per run, each when it first runs (a word
// that cannot be decoded fails the run only when it is reached).
const EuInst* EuInterpreter::decoded(size_t index) {
    if (index >= decodeState_.size())
        return nullptr;
    if (decodeState_[index] == 0) {
        std::string why;
        decodeState_[index] = euDecode((*code_)[index], &decoded_[index], &why) ? 1 : 2;
    }
    return decodeState_[index] == 1 ? &decoded_[index] : nullptr;
}

std::string EuInterpreter::decodeError(size_t index) const {
    EuInst in;
    std::string why;
    (void)euDecode((*code_)[index], &in, &why);
    return why;
}

bool EuInterpreter::run(const std::vector<uint64_t>& code) {
    error.clear();
    decoded_.assign(code.size(), EuInst());
    decodeState_.assign(code.size(), 0);
    if (lanes != 1 && lanes != 4)
        return fail(0, nullptr, "a run of " + std::to_string(lanes) + " lanes (1 or a quad of 4)");
    // P7 starts true: the live-pixel mask of a pixel shader (a discard
    // clears it), always true elsewhere. P0 is never written (see the
    // header).
    for (Lane& ln : lane_) {
        ln.p[7] = 0xFFFFFFFFu;
        ln.pSet[7] = true;
        ln.events.clear();
        ln.killed = false;
        ln.done = false;
        ln.scratchUnset.clear();
    }
    l_ = &lane_[0];
    steps = 0;
    laneGuards = splitLaneGuards = 0;
    code_ = &code;
    link_ = static_cast<uint32_t>(code.size());   // the program's return address: past its end
    linkSet_ = true;
    int64_t pc = 0;
    while (true) {
        if (pc < 0 || static_cast<size_t>(pc) > code.size())
            return fail(static_cast<size_t>(pc < 0 ? 0 : pc), nullptr, "a jump outside the code (" +
                                                                           std::to_string(code.size()) + " words)");
        // Past the last word: a pixel whose live mask (P7) was cleared, and
        // that met no end JUMP guarded by it, ends there.
        if (static_cast<size_t>(pc) == code.size()) {
            for (uint32_t ln = 0; ln < lanes; ++ln) {
                if (!lane_[ln].done && lane_[ln].p[7] != 0) {
                    l_ = &lane_[ln];
                    return fail(code.size(), nullptr, "the code ends without its end JUMP");
                }
            }
            return true;
        }
        if (++steps > stepBudget)
            return fail(static_cast<size_t>(pc), nullptr, "the step budget of " + std::to_string(stepBudget) +
                                                              " words ran out");
        const EuInst* word = decoded(static_cast<size_t>(pc));
        if (word == nullptr)
            return fail(static_cast<size_t>(pc), nullptr, decodeError(static_cast<size_t>(pc)));
        const EuInst& in = *word;
        int64_t next = pc + 1;
        bool end = false;
        if (!execute(static_cast<size_t>(pc), in, &next, &end))
            return false;
        if (end)
            return true;
        pc = next;
    }
}

}  // namespace scmkit
