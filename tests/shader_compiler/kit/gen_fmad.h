// Test kit of the multiply rewrites: a seeded generator of float MIR
// programs made of the shapes those passes look for, and near misses of
// them: FMUL then FADD (products by immediates, by constants, read negated or
// through an absolute value, read twice), (a + 1) * b and (a - 1) * b, four-
// term dot products over consecutive channels (also from channel 1, and
// with a source written in between), FMACs over moved immediates, indexed
// constant loads (CLD_IO) with one or more readers, and an if or a loop
// around some of them. Every value is positive (absolute values of the
// inputs), so sums never cancel and a contracted or reordered result stays
// within a few ulps of the plain one. Results go to output registers.
// Header-only.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "kit/flow_kit.h"

namespace scmkit {
namespace genfmad {

inline MIR_SRC_REG absConst(uint32_t c) {
    MIR_SRC_REG s = MirKit::of(SCM_MK_CONST_SLOT, c);
    s.modifier = 2;
    return s;
}
inline MIR_SRC_REG reg(uint32_t n, uint32_t modifier = 0) { return MirKit::reg(n, modifier); }
inline uint32_t outReg(uint32_t v) { return SCM_REG_OUTPUT_BASE + 4u * v; }

inline MIR_INST_KRV* emitOp(FlowProgram& p, uint32_t opcode, uint32_t dst, std::vector<MIR_SRC_REG> srcs,
                            uint32_t repeat = 0) {
    MIR_INST_KRV* m = p.emit(0, opcode);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    for (size_t i = 0; i < srcs.size() && i < 3; ++i)
        m->src[i] = srcs[i];
    m->auxValue = repeat;
    return m;
}

// An indexed constant load of bank 0, element 2 + index (broadcast index).
inline MIR_INST_KRV* constLoad(FlowProgram& p, uint32_t dst, uint32_t indexReg, uint32_t channel,
                               uint32_t repeat = 0) {
    MIR_SRC_REG idx = reg(indexReg);
    idx.chanBits |= SCM_CHAN_BROADCAST;
    return emitOp(p, EU_OP_CLD_IO, dst, {idx, MirKit::imm((2u << 11) | (channel << 8) | 0u)}, repeat);
}

// A program of `shapes` shapes into outputs 0 .. shapes - 1 of routine 0.
inline void generateFmadProgram(FlowProgram& p, uint32_t seed, uint32_t shapes = 8) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    uint32_t next = 64;   // vector registers from 64 (register 4 x v)
    auto vec = [&] { return 4u * (next++); };
    // A positive value in a fresh register, from a constant slot.
    auto value = [&](uint32_t r) { return emitOp(p, EU_OP_FMOV, r, {absConst(pick(24))}); };
    const uint32_t index = vec();
    p.movImm(0, index, 1);
    for (uint32_t s = 0; s < shapes; ++s) {
        const uint32_t o = outReg(s);
        const uint32_t kind = pick(8);
        const bool wrap = pick(4) == 0;
        MIR_INST_KRV* skip = nullptr;
        MIR_INST_KRV* head = nullptr;
        uint32_t counter = 0;
        if (wrap && pick(2) == 0) {
            // An if around the shape: its output is written before it too.
            emitOp(p, EU_OP_FMOV, o, {absConst(pick(24))});
            skip = p.cond(0, SCM_FLOW_COND_BRANCH, index, SCM_CMP_GT, pick(3));
        } else if (wrap) {
            counter = vec();
            p.movImm(0, counter, 0);
            emitOp(p, EU_OP_FMOV, o, {absConst(pick(24))});
            head = emitOp(p, EU_OP_FMOV, outReg(s + 48), {absConst(1)});
        }
        switch (kind) {
        case 0: {   // a product by an immediate, then an addition
            const uint32_t a = vec(), t = vec();
            value(a);
            emitOp(p, EU_OP_FMUL, t, {reg(a), MirKit::immf(pick(2) ? 2.0f : 0.75f)});
            const uint32_t mod = pick(3) == 0 ? 2u : 0u, c = vec();
            value(c);
            emitOp(p, EU_OP_FADD, o, pick(2) ? std::vector<MIR_SRC_REG>{reg(t, mod), reg(c)}
                                           : std::vector<MIR_SRC_REG>{reg(c), reg(t, mod)});
            if (pick(3) == 0)
                emitOp(p, EU_OP_FADD, outReg(s + 16), {reg(t), absConst(3)});   // read twice
            break;
        }
        case 1: {   // a product of constants added to a register
            const uint32_t a = vec(), t = vec();
            value(a);
            emitOp(p, EU_OP_FMUL, t, {absConst(pick(24)), absConst(pick(24))});
            if (pick(3) == 0)
                emitOp(p, EU_OP_FMOV, a, {absConst(7)});   // the addend rewritten in between
            emitOp(p, EU_OP_FADD, o, {reg(a), reg(t)});
            break;
        }
        case 2: {   // (a + 1) * b or (a - 1) * b, a at least 4
            const uint32_t a = vec(), t = vec(), b = vec();
            emitOp(p, EU_OP_FADD, a, {absConst(pick(24)), MirKit::immf(4.0f)});
            value(b);
            MIR_SRC_REG one = MirKit::immf(1.0f);
            one.modifier = pick(2);
            emitOp(p, EU_OP_FADD, t, pick(2) ? std::vector<MIR_SRC_REG>{reg(a), one}
                                           : std::vector<MIR_SRC_REG>{one, reg(a)});
            emitOp(p, EU_OP_FMUL, o, {reg(t), reg(b)});
            if (pick(4) == 0)
                emitOp(p, EU_OP_FMUL, outReg(s + 16), {reg(t), absConst(2)});
            break;
        }
        case 3: case 4: {   // a dot product over channels of x and y (from channel 0 or 1)
            const uint32_t x = vec(), y = vec();
            const uint32_t first = kind == 4 && pick(2) ? 1u : 0u;
            for (uint32_t c = 0; c < 4; ++c) {
                emitOp(p, EU_OP_FMOV, x + c, {absConst(pick(24))});
                emitOp(p, EU_OP_FMOV, y + c, {absConst(pick(24))});
            }
            uint32_t prev = vec();
            emitOp(p, EU_OP_FMUL, prev, {reg(x + first), reg(y + first)});
            const bool sameY = pick(3) == 0;
            for (uint32_t i = 1; i < 4; ++i) {
                if (kind == 4 && i == 2 && pick(2))
                    emitOp(p, EU_OP_FMOV, x + first + 2, {absConst(5)});   // a later term's source written
                const uint32_t d = i == 3 ? o : vec();
                const uint32_t xi = first + i < 4 ? x + first + i : vec() ;
                if (first + i >= 4)
                    emitOp(p, EU_OP_FMOV, xi, {absConst(pick(24))});
                emitOp(p, EU_OP_FMAD, d, {reg(xi), reg(sameY ? y + first : (first + i < 4 ? y + first + i : y)),
                                          reg(prev)});
                prev = d;
            }
            break;
        }
        case 5: {   // an FMAC over moved immediates
            const uint32_t x = vec(), m = vec();
            for (uint32_t c = 0; c < 4; ++c)
                emitOp(p, EU_OP_FMOV, x + c, {absConst(pick(24))});
            const uint32_t n = 1 + pick(3);
            if (pick(3) == 0) {
                emitOp(p, EU_OP_MOVIMM, m, {MirKit::immf(0.5f)}, n);
            } else {
                for (uint32_t c = 0; c <= n; ++c)
                    emitOp(p, pick(2) ? EU_OP_MOVIMM : EU_OP_FMOV, m + c, {MirKit::immf(0.25f * (1 + pick(8)))});
            }
            MIR_INST_KRV* mac = emitOp(p, EU_OP_FMAC, o, {reg(x), reg(m)}, n);
            mac->dstResultMod = pick(3) == 0 ? 1u : 0u;
            break;
        }
        default: {   // an indexed constant load and its readers
            const uint32_t l = vec(), b = vec();
            value(b);
            const uint32_t rep = pick(2);
            constLoad(p, l, index, pick(4), rep);
            emitOp(p, EU_OP_FADD, o, {reg(l), reg(b)});
            if (rep > 0)
                emitOp(p, EU_OP_FMUL, outReg(s + 16), {reg(l + 1), reg(l + 1)});
            if (pick(3) == 0)
                emitOp(p, EU_OP_FMUL, outReg(s + 32), {reg(l), absConst(1)});
            break;
        }
        }
        if (skip != nullptr) {
            MIR_INST_KRV* join = emitOp(p, EU_OP_FMOV, outReg(s + 48), {absConst(2)});
            MirKit::jumpTo(skip, join);
        } else if (head != nullptr) {
            MIR_INST_KRV* inc = p.emit(0, EU_OP_IADD);
            inc->dstReg = counter;
            inc->dstKind = SCM_MK_R;
            inc->src[0] = reg(counter);
            inc->src[1] = MirKit::imm(1);
            MIR_INST_KRV* back = p.cond(0, SCM_FLOW_COND_BRANCH, counter, SCM_CMP_LT, 2);
            MirKit::jumpTo(back, head);
        }
    }
}

}  // namespace genfmad
}  // namespace scmkit
