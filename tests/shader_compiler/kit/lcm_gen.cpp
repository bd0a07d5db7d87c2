/*
 * Builds structured MIR programs and, from a seed, random ones that repeat a few expressions.
 * Forward branches get no target when they are made: elseBegin, ifEnd and loopEnd put them on
 * their routine's pending list, and the next instruction emitted there becomes the target, so code
 * must follow each closed if or loop. The stacks of open ifs and loops are shared by the routines,
 * so constructs close innermost first and before another routine is begun. The generator draws its
 * expressions first, then nested blocks that use them, and links last.
 */
#include "kit/lcm_gen.h"

#include <random>

namespace scmkit {

MIR_INST_KRV* StructuredProgram::emit(uint32_t r, uint32_t opcode, uint32_t flow) {
    MIR_INST_KRV* m = p_.emit(r, opcode, flow);
    for (MIR_INST_KRV* b : pending_[r])
        b->branchTarget = m;
    pending_[r].clear();
    return m;
}

MIR_INST_KRV* StructuredProgram::op(uint32_t r, uint32_t opcode, uint32_t dst, uint32_t a, uint32_t b, bool immediate) {
    MIR_INST_KRV* m = emit(r, opcode);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::reg(a);
    m->src[1] = immediate ? MirKit::imm(b) : MirKit::reg(b);
    return m;
}

MIR_INST_KRV* StructuredProgram::movImm(uint32_t r, uint32_t dst, uint32_t value) {
    MIR_INST_KRV* m = emit(r, EU_OP_MOVIMM);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::imm(value);
    return m;
}

MIR_INST_KRV* StructuredProgram::load(uint32_t r, uint32_t dst, uint32_t slot) {
    MIR_INST_KRV* m = emit(r, EU_OP_ILD);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::of(SCM_MK_V, SCM_REG_INPUT_BASE + 4u * slot);
    m->src[1] = MirKit::imm(0);
    return m;
}

MIR_INST_KRV* StructuredProgram::ifBegin(uint32_t r, uint32_t reg, uint32_t cmp, uint32_t value) {
    MIR_INST_KRV* b = emit(r, EU_OP_IB, SCM_FLOW_IF_CMP);
    b->compareMode = cmp;
    b->src[0] = MirKit::reg(reg);
    b->src[1] = MirKit::imm(value);
    ifs_.push_back({b, nullptr});
    return b;
}

void StructuredProgram::elseBegin(uint32_t r) {
    // The jump is emitted before the skip joins the pending list; the other way round the skip
    // would land on the jump and miss the else arm.
    MIR_INST_KRV* j = emit(r, EU_OP_JUMP, SCM_FLOW_ELSE);
    ifs_.back().jump = j;
    pending_[r].push_back(ifs_.back().skip);
}

void StructuredProgram::ifEnd(uint32_t r) {
    If f = ifs_.back();
    ifs_.pop_back();
    pending_[r].push_back(f.jump != nullptr ? f.jump : f.skip);
}

void StructuredProgram::loopBegin(uint32_t r, uint32_t counter, uint32_t limit) {
    movImm(r, counter, 0);
    // The head tests before each pass: with limit 3 the body sees the counter at 0, 1 and 2 and
    // the head leaves on 3. Limit 0 runs nothing.
    MIR_INST_KRV* head = emit(r, EU_OP_IB, SCM_FLOW_LOOP);
    head->compareMode = SCM_CMP_GE;
    head->src[0] = MirKit::reg(counter);
    head->src[1] = MirKit::imm(limit);
    loops_.push_back({head, counter});
}

void StructuredProgram::loopEnd(uint32_t r) {
    Loop l = loops_.back();
    loops_.pop_back();
    // This is the first instruction after the body, so an if that closes the body lands here and
    // cannot skip the increment.
    op(r, EU_OP_IADD, l.counter, l.counter, 1, true);
    MIR_INST_KRV* back = emit(r, EU_OP_IB, SCM_FLOW_ENDLOOP);
    back->compareMode = SCM_CMP_ALWAYS;
    back->src[0] = MirKit::reg(4096);
    back->src[1] = MirKit::reg(4096);
    back->branchTarget = l.head;
    pending_[r].push_back(l.head);
}

MIR_INST_KRV* StructuredProgram::call(uint32_t r, uint32_t callee) {
    MIR_INST_KRV* c = p_.call(r, callee);
    for (MIR_INST_KRV* b : pending_[r])
        b->branchTarget = c;
    pending_[r].clear();
    return c;
}

MIR_INST_KRV* StructuredProgram::ret(uint32_t r) { return emit(r, EU_OP_BLR, SCM_FLOW_RET); }

MIR_INST_KRV* StructuredProgram::output(uint32_t r, uint32_t index, uint32_t reg) {
    MIR_INST_KRV* m = emit(r, EU_OP_MOV);
    m->dstReg = SCM_REG_OUTPUT_BASE + 4u * index;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::reg(reg);
    return m;
}

namespace {

class RedundancyGenerator {
public:
    RedundancyGenerator(MirKit& kit, uint32_t seed, const RedundancyShape& shape)
        : p_(kit), rng_(seed), shape_(shape) {
        // A small pool of expressions: operation and two operands.
        static const uint32_t kOps[] = {EU_OP_IADD, EU_OP_ISUB, EU_OP_AND, EU_OP_XOR};
        for (uint32_t i = 0; i < 6; ++i)
            pool_.push_back({kOps[pick(4)], var(1 + pick(kRedundancyVariables)), var(1 + pick(kRedundancyVariables)),
                             pick(3) == 0, pick(8)});
    }

    void run() {
        for (uint32_t v = 1; v <= kRedundancyVariables; ++v)
            p_.op(0, EU_OP_IADD, var(v), 0x100u + 4u * v, 0, true);
        p_.movImm(0, kTemp, 0);
        block(0, shape_.statements, 0);
        for (uint32_t v = 1; v <= kRedundancyVariables; ++v)
            p_.output(0, v, var(v));
        p_.output(0, kRedundancyVariables + 1, kTemp);
        if (shape_.subroutine) {
            // Routine 1 starts at depth 1, so it nests one level less than the main routine. Its
            // return gives a closing if or loop something to land on.
            block(1, 4, 1);
            p_.ret(1);
        }
        p_.link();
    }

private:
    struct Expr {
        uint32_t opcode, a, b;
        bool immediate;
        uint32_t value;
    };
    static constexpr uint32_t kTemp = 200;   // written first, read at the end
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    static uint32_t var(uint32_t v) { return redundancyVar(v); }

    void compute(uint32_t r) {
        const Expr& e = pool_[pick(static_cast<uint32_t>(pool_.size()))];
        // Mostly into a variable that is not an operand, sometimes into one.
        const uint32_t dst = pick(4) == 0 ? var(1 + pick(kRedundancyVariables)) : kTemp + 4u * (1 + pick(3));
        p_.op(r, e.opcode, dst, e.a, e.immediate ? e.value : e.b, e.immediate);
        // The results in 208 and 212 are added to kTemp and the one in 204 is xored into it.
        // Variables lie at 4 to 20, below kTemp, and need neither, because run writes them to
        // outputs.
        if (dst != kTemp + 4u && dst >= kTemp)
            p_.op(r, EU_OP_IADD, kTemp, kTemp, dst);   // keep its value observable
        else if (dst == kTemp + 4u)
            p_.op(r, EU_OP_XOR, kTemp, kTemp, dst);
    }

    // Of ten draws, 0 to 3 compute, 4 changes a variable, 5 loads, 6 and 7 branch, 8 loops and 9
    // calls. A draw that the shape or the depth forbids falls through to compute, except that a 5
    // without loads becomes an if while nesting is allowed.
    void statement(uint32_t r, uint32_t depth) {
        const uint32_t k = pick(10);
        const bool nest = depth < shape_.maxDepth;
        if (k < 4)
            return compute(r);
        if (k == 4) {   // an operand changes
            p_.op(r, EU_OP_IADD, var(1 + pick(kRedundancyVariables)), var(1 + pick(kRedundancyVariables)), 1 + pick(5),
                  true);
            return;
        }
        if (k == 5 && shape_.loads) {
            const uint32_t dst = kTemp + 16u + 4u * pick(2);
            p_.load(r, dst, pick(3));
            p_.op(r, EU_OP_XOR, kTemp, kTemp, dst);
            return;
        }
        if (k <= 7 && nest) {
            p_.ifBegin(r, var(1 + pick(kRedundancyVariables)), 1 + pick(6), pick(8));
            block(r, 1 + pick(3), depth + 1);
            if (pick(2)) {
                p_.elseBegin(r);
                block(r, 1 + pick(3), depth + 1);
            }
            p_.ifEnd(r);
            return;
        }
        if (k == 8 && nest && shape_.loops) {
            // The counter depends on routine and depth, so neither a nested loop nor a called
            // routine resets one still in use: depths 0 and 1 of routine 0 take 400 and 404, depth
            // 1 of routine 1 takes 468.
            p_.loopBegin(r, 400 + 64 * r + 4 * depth, 1 + pick(3));
            block(r, 1 + pick(3), depth + 1);
            p_.loopEnd(r);
            return;
        }
        // Only the main routine calls, so routine 1 never calls itself.
        if (k == 9 && r == 0 && shape_.subroutine) {
            p_.call(r, 1);
            return;
        }
        compute(r);
    }

    void block(uint32_t r, uint32_t count, uint32_t depth) {
        for (uint32_t i = 0; i < count; ++i)
            statement(r, depth);
    }

    StructuredProgram p_;
    std::mt19937 rng_;
    RedundancyShape shape_;
    std::vector<Expr> pool_;
};

}  // namespace

void generateRedundancyProgram(MirKit& kit, uint32_t seed, const RedundancyShape& shape) {
    RedundancyGenerator g(kit, seed, shape);
    g.run();
}

}  // namespace scmkit
