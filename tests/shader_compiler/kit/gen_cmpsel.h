// Test kit: seeded MIR programs full of what the compare and select rewrites
// and the flag substitution look for: sums and integer results compared with
// 0 (immediately or through a MOVIMM of 0), compares into predicates read by
// selects, guards and AND, compares into masks ANDed with values or compared
// again with 0 and all ones, 0/1 selects feeding branches, per-channel
// compare and select runs, all between unrelated writes of the same
// registers. Routine 0 only; inputs come from constant slots; every variable
// goes to an output at the end.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/flow_kit.h"

namespace scmkit {

class CmpSelGen {
public:
    CmpSelGen(FlowProgram& p, uint32_t seed) : p_(p), s_(seed * 2654435761u + 12345u) {}

    static constexpr uint32_t kVars = 6;
    static constexpr uint32_t kPreds = 3;
    static uint32_t var(uint32_t v) { return 100 + 4 * v; }
    static uint32_t pred(uint32_t i) { return 4100 + 4 * i; }

    void build(uint32_t statements) {
        for (uint32_t v = 0; v < kVars; ++v)
            for (uint32_t c = 0; c < 4; ++c)
                mov(var(v) + c, MirKit::of(SCM_MK_CONST_SLOT, 4 * v + c));
        for (uint32_t i = 0; i < kPreds; ++i)
            compare(EU_OP_FCMP, 1 + pick(6), pred(i), SCM_MK_P, src(), src());
        for (uint32_t n = 0; n < statements; ++n)
            statement(true);
        for (uint32_t v = 0; v < kVars; ++v) {
            MIR_INST_KRV* m = inst(EU_OP_FMOV, SCM_REG_OUTPUT_BASE + 4 * v, {MirKit::reg(var(v))});
            m->auxValue = 3;
        }
    }

private:
    FlowProgram& p_;
    uint32_t s_;

    uint32_t pick(uint32_t n) {
        s_ = s_ * 1103515245u + 12345u;
        return (s_ >> 16) % n;
    }
    uint32_t anyVar() { return var(pick(kVars)) + pick(4); }
    MIR_SRC_REG src() {
        const uint32_t k = pick(10);
        if (k < 6)
            return MirKit::reg(anyVar());
        if (k < 8)
            return MirKit::of(SCM_MK_CONST_SLOT, pick(24));
        static const uint32_t kImm[] = {0u, 1u, 0x3F800000u, 0xBF800000u, 0x40000000u, 7u};
        return MirKit::imm(kImm[pick(6)]);
    }
    MIR_INST_KRV* inst(uint32_t opcode, uint32_t dst, std::vector<MIR_SRC_REG> srcs, uint32_t kind = SCM_MK_R) {
        MIR_INST_KRV* m = p_.emit(0, opcode);
        m->dstReg = dst;
        m->dstKind = kind;
        for (size_t i = 0; i < srcs.size() && i < 3; ++i)
            m->src[i] = srcs[i];
        return m;
    }
    void mov(uint32_t dst, MIR_SRC_REG s) { inst(EU_OP_FMOV, dst, {s}); }
    MIR_INST_KRV* compare(uint32_t opcode, uint32_t code, uint32_t dst, uint32_t kind, MIR_SRC_REG a, MIR_SRC_REG b) {
        MIR_INST_KRV* m = inst(opcode, dst, {a, b}, kind);
        m->compareMode = code;
        if (opcode != EU_OP_FCMP && pick(4) != 0)
            m->mirFlags |= SCM_MIRF_SIGNED;
        return m;
    }
    uint32_t cmpOp() { return pick(2) ? EU_OP_FCMP : EU_OP_ICMP; }
    MIR_SRC_REG zeroOperand(uint32_t t) {
        if (pick(3) == 0) {
            p_.movImm(0, t, 0);
            return MirKit::reg(t);
        }
        return MirKit::imm(0);
    }
    MIR_SRC_REG modified(MIR_SRC_REG s) {
        if (pick(4) == 0)
            s.modifier = pick(4);
        return s;
    }

    void statement(bool top) {
        const uint32_t t = anyVar();
        const uint32_t pr = pred(pick(kPreds));
        switch (pick(top ? 11 : 9)) {
        case 0: {   // a sum compared with 0, read by a select or a guard
            const bool f = pick(3) != 0;
            inst(f ? EU_OP_FADD : EU_OP_IADD, t, {src(), src()});
            MIR_SRC_REG z = zeroOperand(var(pick(kVars)) + pick(4));
            MIR_SRC_REG v = modified(MirKit::reg(t));
            const uint32_t op = pick(4) == 0 ? (f ? EU_OP_ICMP : EU_OP_FCMP) : (f ? EU_OP_FCMP : EU_OP_ICMP);
            if (pick(2))
                compare(op, 1 + pick(6), pr, SCM_MK_P, v, z);
            else
                compare(op, 1 + pick(6), pr, SCM_MK_P, z, v);
            reader(pr);
            if (pick(3) == 0)
                reader(pr);
            return;
        }
        case 1:   // a predicate into a select
            compare(cmpOp(), 1 + pick(6), pr, SCM_MK_P, src(), src());
            inst(EU_OP_SEL, anyVar(), {src(), src(), MirKit::pred(pr)});
            return;
        case 2: {   // a mask ANDed with a value
            const uint32_t m = var(pick(kVars));
            MIR_SRC_REG a = src(), b = src();
            compare(cmpOp(), 1 + pick(6), m, SCM_MK_R, a, b);
            if (pick(3) == 0)
                inst(EU_OP_FMOV, anyVar(), {src()});
            MIR_SRC_REG val = pick(2) ? a : MirKit::imm(0x3F800000u);
            if (pick(2))
                inst(EU_OP_AND, anyVar(), {MirKit::reg(m), val});
            else
                inst(EU_OP_AND, anyVar(), {val, MirKit::reg(m)});
            return;
        }
        case 3: {   // a mask compared again with 0 or all ones
            const uint32_t m = var(pick(kVars));
            compare(EU_OP_ICMP, 1 + pick(6), m, SCM_MK_R, src(), src())->mirFlags |= SCM_MIRF_SIGNED;
            if (pick(3) == 0)
                inst(EU_OP_FMOV, anyVar(), {src()});
            for (uint32_t n = 1 + pick(2); n > 0; --n) {
                compare(pick(3) ? EU_OP_ICMP : EU_OP_FCMP, pick(2) ? SCM_CMP_EQ : SCM_CMP_NE, pr, SCM_MK_P,
                        MirKit::reg(m), MirKit::imm(pick(2) ? 0u : 0xFFFFFFFFu));
                reader(pr);
            }
            return;
        }
        case 4: {   // q = p AND p, read by an AND and a select
            MIR_INST_KRV* a = inst(EU_OP_AND, pred(pick(kPreds)), {MirKit::pred(pr), MirKit::pred(pr)}, SCM_MK_P);
            const uint32_t q = a->dstReg;
            MIR_INST_KRV* b = inst(EU_OP_AND, pred(pick(kPreds)), {MirKit::pred(q), MirKit::pred(pred(pick(kPreds)))},
                                   SCM_MK_P);
            reader(b->dstReg);
            return;
        }
        case 5: {   // select between selects sharing predicate and false value
            const uint32_t a = var(pick(kVars)) + pick(4), b = var(pick(kVars)) + pick(4);
            MIR_SRC_REG K = MirKit::imm(0x40000000u);
            inst(EU_OP_SEL, a, {src(), K, MirKit::pred(pr)});
            inst(EU_OP_SEL, b, {MirKit::imm(0x40400000u), K, MirKit::pred(pr)});
            inst(EU_OP_SEL, anyVar(), {MirKit::reg(a), MirKit::reg(b), MirKit::pred(pred(pick(kPreds)))});
            return;
        }
        case 6: {   // per-channel compare and select pairs (min or max)
            const uint32_t a = var(pick(kVars)), b = var(pick(kVars)), d = var(pick(kVars));
            const uint32_t code = pick(2) ? SCM_CMP_GT : SCM_CMP_LT;
            const uint32_t n = 2 + pick(3);
            for (uint32_t c = 0; c < n; ++c) {
                const uint32_t pc = pred(c % kPreds);
                compare(EU_OP_FCMP, code, pc, SCM_MK_P, MirKit::reg(a + c), MirKit::reg(b + c));
                inst(EU_OP_SEL, d + c, {MirKit::reg(a + c), MirKit::reg(b + c), MirKit::pred(pc)});
            }
            return;
        }
        case 7: {   // a mask read by the next select
            const uint32_t m = var(pick(kVars));
            compare(cmpOp(), 1 + pick(6), m, SCM_MK_R, src(), src());
            MIR_SRC_REG mr = MirKit::reg(m);
            mr.modifier = pick(3) == 0 ? SCM_MIRMOD_NEG : 0u;
            inst(EU_OP_SEL, anyVar(), {src(), src(), mr});
            return;
        }
        case 8:   // a plain write
            inst(pick(2) ? EU_OP_FMUL : EU_OP_FADD, t, {src(), src()});
            return;
        default: {   // a 0/1 select feeding a branch around a statement
            compare(cmpOp(), 1 + pick(6), pr, SCM_MK_P, src(), src());
            const uint32_t r = var(pick(kVars)) + pick(4);
            const bool f = pick(2);
            MIR_SRC_REG one = f ? MirKit::imm(0x3F800000u) : MirKit::imm(1);
            if (pick(2))
                inst(EU_OP_SEL, r, {MirKit::imm(0), one, MirKit::pred(pr)});
            else
                inst(EU_OP_SEL, r, {one, MirKit::imm(0), MirKit::pred(pr)});
            MIR_INST_KRV* br = p_.branch(0, f ? EU_OP_B_2SRC : EU_OP_IB, SCM_FLOW_IF_CMP, nullptr);
            br->compareMode = pick(2) ? SCM_CMP_EQ : SCM_CMP_NE;
            br->src[0] = MirKit::reg(r);
            br->src[1] = MirKit::imm(0);
            statement(false);
            br->branchTarget = inst(EU_OP_FMOV, anyVar(), {src()});
            return;
        }
        }
    }

    // A reader of predicate pr: a select, a guarded write, or an AND.
    void reader(uint32_t pr) {
        switch (pick(3)) {
        case 0: inst(EU_OP_SEL, anyVar(), {src(), src(), MirKit::pred(pr)}); return;
        case 1: {
            MIR_INST_KRV* m = inst(EU_OP_FMOV, anyVar(), {src()});
            m->pred[SCM_PRED_GUARD] = {pr, 1, pick(2)};
            return;
        }
        default: {
            MIR_INST_KRV* a = inst(EU_OP_AND, pred(pick(kPreds)), {MirKit::pred(pr), MirKit::pred(pred(pick(kPreds)))},
                                   SCM_MK_P);
            inst(EU_OP_SEL, anyVar(), {src(), src(), MirKit::pred(a->dstReg)});
            return;
        }
        }
    }
};

}  // namespace scmkit
