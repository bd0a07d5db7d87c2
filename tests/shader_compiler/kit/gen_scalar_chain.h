// Test kit of the shader compiler: seeded single-routine MIR programs of
// repeated float chains for the scalar combination: a repeated FMUL or FADD
// of a vector by a scalar, further steps by vectors, and an end by a scalar,
// an FMAD multiplicand or an FMAC dot product; between the steps, writes of
// the scalars or vectors the chain reads, second readers of a chain value,
// and never-taken branches that end blocks. Inputs are float constants
// (kind 14); every chain end and overwritten register goes to an output.
// Sums, multiply-adds and dot products read their leaves as absolute values,
// so reassociating them cancels nothing (compared in a few ulps).
// Header-only.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "kit/flow_kit.h"

namespace scmkit {

// dotProducts false: no FMAC ends (the driver's dead code would take the
// zeroing of a dot product's destination, which the interpreter's FMAC reads).
inline void generateScalarChains(MirKit& kit, uint32_t seed, uint32_t chains = 5, bool dotProducts = true) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    FlowProgram p(kit);
    auto konst = [](uint32_t c, bool bc, uint32_t mod) {
        MIR_SRC_REG s = MirKit::of(SCM_MK_CONST_SLOT, c);
        if (bc)
            s.chanBits |= SCM_CHAN_BROADCAST;
        s.modifier = mod;
        return s;
    };
    auto reg = [](uint32_t r, bool bc, uint32_t mod) {
        MIR_SRC_REG s = MirKit::reg(r, mod);
        if (bc)
            s.chanBits |= SCM_CHAN_BROADCAST;
        return s;
    };
    auto emit = [&](uint32_t opcode, uint32_t dst, std::vector<MIR_SRC_REG> srcs, uint32_t repeat) {
        MIR_INST_KRV* m = p.emit(0, opcode);
        m->dstReg = dst;
        m->dstKind = SCM_MK_R;
        for (size_t i = 0; i < srcs.size() && i < 3; ++i)
            m->src[i] = srcs[i];
        m->auxValue = repeat;
        return m;
    };
    uint32_t nextOut = 0;
    auto out = [&]() { return SCM_REG_OUTPUT_BASE + 4u * (nextOut++ % 24u); };
    // Vectors 16, 20, .. and scalars 200, 204, .. made from constants.
    const uint32_t kVec = 6, kScal = 4;
    for (uint32_t i = 0; i < kVec; ++i)
        emit(EU_OP_FADD, 16 + 4 * i, {konst(4 * i, false, 0), konst(40 + i, true, 0)}, 3);
    for (uint32_t j = 0; j < kScal; ++j)
        emit(EU_OP_FMUL, 200 + 4 * j, {konst(60 + j, false, 0), konst(64 + j, false, 0)}, 0);
    uint32_t temp = 400;
    for (uint32_t c = 0; c < chains; ++c) {
        const bool mul = pick(3) != 0;
        uint32_t end = pick(4);   // 0 scalar, 1 FMAD, 2 FMAC, 3 a vector (not a chain end)
        if (end == 2 && !dotProducts)
            end = 0;
        const bool exact = mul && end == 0;   // a product chain alone: signs may be anything
        auto leafMod = [&]() { return exact ? (pick(3) == 0 ? SCM_MIRMOD_NEG : 0u) : SCM_MIRMOD_ABS; };
        const uint32_t op = mul ? EU_OP_FMUL : EU_OP_FADD;
        const uint32_t rep = 1 + pick(3);
        auto vector = [&]() {
            return pick(2) ? konst(4 * pick(10), false, leafMod()) : reg(16 + 4 * pick(kVec), false, leafMod());
        };
        auto scalar = [&]() {
            switch (pick(3)) {
            case 0: return konst(40 + pick(20), true, leafMod());
            case 1: {
                MIR_SRC_REG s = MirKit::immf(0.5f + 0.25f * static_cast<float>(pick(8)));
                s.modifier = leafMod();
                return s;
            }
            default: return reg(200 + 4 * pick(kScal), true, leafMod());
            }
        };
        auto between = [&]() {
            switch (pick(6)) {
            case 0: {   // a scalar overwritten
                const uint32_t s = 200 + 4 * pick(kScal);
                emit(EU_OP_FADD, s, {konst(70 + pick(8), false, 0), konst(80 + pick(8), false, 0)}, 0);
                break;
            }
            case 1: {   // a vector overwritten in one channel
                const uint32_t v = 16 + 4 * pick(kVec) + pick(4);
                emit(EU_OP_FMUL, v, {konst(70 + pick(8), false, 0), konst(80 + pick(8), false, 0)}, 0);
                break;
            }
            case 2:   // something unrelated
                emit(EU_OP_FADD, 300 + 4 * pick(4), {konst(90 + pick(4), false, 0), konst(95, false, 0)}, pick(4));
                break;
            case 3: {   // a block end
                MIR_INST_KRV* b = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_COND_BRANCH, nullptr);
                b->compareMode = SCM_CMP_NONE;
                break;
            }
            default:
                break;
            }
        };
        const uint32_t d = out();
        if (end == 2 && mul)   // the dot product's destination starts at 0.0 (see the FMAC model)
            emit(EU_OP_FMOV, d, {MirKit::immf(0.0f)}, 0);
        const uint32_t t0 = temp;
        temp += 4;
        const bool vFirst = pick(2) != 0;
        MIR_SRC_REG v = vector(), s = scalar();
        emit(op, t0, {vFirst ? v : s, vFirst ? s : v}, rep);
        uint32_t t = t0;
        const uint32_t steps = end == 2 ? 0 : pick(3);
        for (uint32_t k = 0; k < steps; ++k) {
            if (pick(2))
                between();
            const uint32_t t2 = temp;
            temp += 4;
            const uint32_t mod = k == 0 && exact && pick(3) == 0 ? SCM_MIRMOD_NEG : 0u;
            emit(op, t2, {reg(t, false, mod), vector()}, rep);
            t = t2;
        }
        if (pick(2))
            between();
        uint32_t readMod = 0;
        if (exact)
            readMod = pick(4);
        else if (!mul && pick(3) == 0)
            readMod = SCM_MIRMOD_NEG;
        const bool tFirst = pick(2) != 0;
        switch (end) {
        case 0: {
            MIR_SRC_REG a = reg(t, false, readMod), b = scalar();
            emit(op, d, {tFirst ? a : b, tFirst ? b : a}, rep);
            break;
        }
        case 1: {
            MIR_SRC_REG a = reg(t, false, 0), b = scalar();
            emit(mul ? EU_OP_FMAD : op, d, {tFirst ? a : b, tFirst ? b : a, konst(100 + pick(8), false, SCM_MIRMOD_ABS)},
                 rep);
            break;
        }
        case 2: {
            MIR_SRC_REG a = reg(t, false, pick(2) ? SCM_MIRMOD_ABS : 0u), b = vector();
            emit(mul ? EU_OP_FMAC : op, d, {tFirst ? a : b, tFirst ? b : a}, rep);
            break;
        }
        default:
            emit(op, d, {reg(t, false, 0), vector()}, rep);
            break;
        }
        if (pick(5) == 0)   // a second reader of the first value
            emit(EU_OP_FMOV, out(), {reg(t0 + pick(rep + 1), false, 0)}, 0);
    }
    // What the chains may have overwritten is put out too.
    for (uint32_t j = 0; j < kScal; ++j)
        emit(EU_OP_FMOV, out(), {reg(200 + 4 * j, false, 0)}, 0);
    for (uint32_t i = 0; i < kVec; ++i)
        emit(EU_OP_FMOV, out(), {reg(16 + 4 * i, false, 0)}, 3);
    p.link();
}

}  // namespace scmkit
