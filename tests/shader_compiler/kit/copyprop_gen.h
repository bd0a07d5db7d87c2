// Test kit of the shader compiler: a seeded generator of MIR programs rich in
// what copy propagation and local CSE look for: copies of registers and
// immediates (single, repeated and broadcast), recomputed expressions, vector
// operations with repeat counts, ifs with else arms and calls of subroutines
// that overwrite the caller's registers. The programs compute on integers,
// read their inputs from the input registers and write every variable
// channel to an output register at the end.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "kit/flow_kit.h"

namespace scmkit {

class CopyPropGenerator {
public:
    CopyPropGenerator(MirKit& kit, uint32_t seed, uint32_t subroutines) : p_(kit), rng_(seed), subs_(subroutines) {}

    // Routine 0 and routines 1 .. subroutines; linked at the end.
    void run(uint32_t segments = 6) {
        for (uint32_t v = 0; v < kVars; ++v)
            for (uint32_t c = 0; c < 4; ++c) {
                MIR_INST_KRV* m = inst(0, EU_OP_MOV, var(v) + c);
                m->src[0] = pick(3) ? MirKit::reg(SCM_REG_INPUT_BASE + 4 * v + c) : MirKit::imm(constant());
            }
        for (uint32_t s = 0; s < segments; ++s) {
            if (pick(3) == 0) {
                diamond(0);
            } else {
                straight(0, 2 + pick(5));
            }
            if (subs_ > 0 && pick(3) == 0)
                p_.call(0, 1 + pick(subs_));
        }
        for (uint32_t v = 0; v < kVars; ++v)
            for (uint32_t c = 0; c < 4; ++c) {
                MIR_INST_KRV* m = inst(0, EU_OP_IADD, SCM_REG_OUTPUT_BASE + 4 * v + c);
                m->src[0] = MirKit::reg(var(v) + c);
                m->src[1] = MirKit::imm(v);
            }
        for (uint32_t r = 1; r <= subs_; ++r) {
            straight(r, 1 + pick(3));
            p_.emit(r, EU_OP_BLR, SCM_FLOW_RET);
        }
        p_.link();
    }

private:
    static constexpr uint32_t kVars = 5;
    static uint32_t var(uint32_t v) { return 64 + 4 * v; }
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    uint32_t constant() {
        static const uint32_t kValues[] = {0, 1, 3, 7, 0xFFFFFFFFu, 0x80000000u};
        return kValues[pick(6)];
    }
    uint32_t anyReg() { return var(pick(kVars)) + pick(4); }

    MIR_INST_KRV* inst(uint32_t r, uint32_t opcode, uint32_t dst) {
        MIR_INST_KRV* m = p_.emit(r, opcode);
        for (MIR_INST_KRV* b : pending_)
            MirKit::jumpTo(b, m);
        pending_.clear();
        m->dstReg = dst;
        m->dstKind = SCM_MK_R;
        return m;
    }

    MIR_SRC_REG operand() { return pick(4) == 0 ? MirKit::imm(constant()) : MirKit::reg(anyReg()); }

    void statement(uint32_t r) {
        static const uint32_t kOps[] = {EU_OP_IADD, EU_OP_XOR, EU_OP_AND, EU_OP_IMUL24};
        switch (pick(8)) {
        case 0: {   // a register or immediate copy
            MIR_INST_KRV* m = inst(r, EU_OP_MOV, anyReg());
            m->src[0] = operand();
            break;
        }
        case 1: {   // a repeated copy of a vector, stepping or broadcast
            const uint32_t n = 1 + pick(3);
            MIR_INST_KRV* m = inst(r, EU_OP_MOV, var(pick(kVars)));
            m->src[0] = MirKit::reg(var(pick(kVars)) + (pick(2) ? pick(4) : 0));
            if (pick(2))
                m->src[0].chanBits |= SCM_CHAN_BROADCAST;
            m->auxValue = n;
            break;
        }
        case 2:
        case 3: {   // an expression seen before, into another register
            if (!recent_.empty()) {
                const Expr& e = recent_[pick(static_cast<uint32_t>(recent_.size()))];
                MIR_INST_KRV* m = inst(r, e.op, e.repeat ? var(pick(kVars)) : anyReg());
                m->src[0] = e.a;
                m->src[1] = e.b;
                m->auxValue = e.repeat;
                break;
            }
        }
        // fall through
        default: {
            Expr e{kOps[pick(4)], operand(), operand(), pick(4) == 0 ? 1 + pick(3) : 0};
            if (e.repeat) {
                e.a = MirKit::reg(var(pick(kVars)));
                if (e.b.kind == SCM_MK_R)
                    e.b = MirKit::reg(var(pick(kVars)));
            }
            MIR_INST_KRV* m = inst(r, e.op, e.repeat ? var(pick(kVars)) : anyReg());
            m->src[0] = e.a;
            m->src[1] = e.b;
            m->auxValue = e.repeat;
            recent_.push_back(e);
            if (recent_.size() > 6)
                recent_.erase(recent_.begin());
            break;
        }
        }
    }

    void straight(uint32_t r, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            statement(r);
    }

    void diamond(uint32_t r) {
        MIR_INST_KRV* toElse = p_.cond(r, SCM_FLOW_IF_CMP, anyReg(), SCM_CMP_GT, 3);
        for (MIR_INST_KRV* b : pending_)
            MirKit::jumpTo(b, toElse);
        pending_.clear();
        straight(r, 1 + pick(3));
        if (pick(2)) {
            MIR_INST_KRV* toJoin = p_.branch(r, EU_OP_JUMP, SCM_FLOW_ELSE, nullptr);
            pending_.push_back(toElse);
            straight(r, 1 + pick(3));
            pending_.push_back(toJoin);
        } else {
            pending_.push_back(toElse);
        }
        // The join: an instruction the pending branches land on.
        MIR_INST_KRV* m = inst(r, EU_OP_IADD, anyReg());
        m->src[0] = operand();
        m->src[1] = operand();
    }

    struct Expr {
        uint32_t op;
        MIR_SRC_REG a, b;
        uint32_t repeat;
    };
    FlowProgram p_;
    std::mt19937 rng_;
    uint32_t subs_;
    std::vector<MIR_INST_KRV*> pending_;
    std::vector<Expr> recent_;
};

// Emits a program into a kit of subroutines + 1 routines.
inline void generateCopyPropProgram(MirKit& kit, uint32_t seed, uint32_t subroutines = 2) {
    CopyPropGenerator(kit, seed, subroutines).run();
}

}  // namespace scmkit
