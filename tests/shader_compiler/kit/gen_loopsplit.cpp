// Simple counted loops with one sample in the body (see gen_loopsplit.h).

#include "kit/gen_loopsplit.h"

#include "scm_dfa.h"

namespace scmkit {

namespace {

MIR_INST_KRV* arith(FlowProgram& p, uint32_t opcode, uint32_t dst, MIR_SRC_REG a, MIR_SRC_REG b) {
    MIR_INST_KRV* m = p.emit(0, opcode);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = a;
    m->src[1] = b;
    // Integer opcodes are marked signed by default; callers that build a float update clear the
    // flag again themselves.
    if (opcode & SCM_EUA_INT_CLASS)
        m->mirFlags |= SCM_MIRF_SIGNED;
    return m;
}

// A sample of one coordinate into r(dst)..r(dst + 3).
MIR_INST_KRV* sample(FlowProgram& p, uint32_t dst, MIR_SRC_REG coord, uint32_t resource) {
    MIR_INST_KRV* s = p.emit(0, EU_OP_SAMP);
    s->dstReg = dst;
    s->dstKind = SCM_MK_R;
    s->src[0] = coord;
    s->auxValue = 3;
    // The low four bits equal the write mask and the resource sits above them, so resource 2 gives
    // 0x2F.
    s->texWord = 0xFu | (resource << 4);
    s->mirFlags |= 1ull << SCM_MIRF_CHAN_SHIFT;
    s->dstWriteMask = 0xF;
    return s;
}

}  // namespace

// Emits setup, head test, body, updates and back branch into routine 0. The caller must have
// written r4, r8 and acc before, and must give the returned test its exit target before linking.
// Registers 24, 28 to 31, 36, 52, 56 and 60 serve as fixed scratch, so counterReg and a step
// register have to stay clear of them.
SplitLoopBuilt appendSplitLoop(FlowProgram& p, const SplitLoopSpec& s, uint32_t acc) {
    auto reg = [](uint32_t r) { return MirKit::reg(r); };
    SplitLoopBuilt b;
    const uint32_t c = s.counterReg;
    // The step becomes (r8 & 3) + 1, which lies in 1 to 4 and is never 0, so the counter moves on
    // each pass.
    if (s.step.kind == SCM_MK_R) {
        arith(p, EU_OP_AND, s.step.regNum, reg(8), MirKit::imm(3));
        arith(p, EU_OP_IADD, s.step.regNum, reg(s.step.regNum), MirKit::imm(1));
    }
    MIR_SRC_REG limit = s.limit;
    if (s.limit.kind == SCM_MK_R) {
        // A limit in a register: (r8 & 7) + 2, kept small.
        arith(p, EU_OP_AND, 56, reg(8), MirKit::imm(7));
        // The limit lands in 2 to 9, for example r8 = 13 gives 5 + 2 = 7. It is kept in r56
        // whatever register the spec names.
        arith(p, EU_OP_IADD, 56, reg(56), MirKit::imm(2));
        limit = reg(56);
    }
    // An unknown start is r4 & 3, so 0 to 3 at run time, and s.start is ignored.
    if (s.startUnknown) {
        arith(p, EU_OP_AND, c, reg(4), MirKit::imm(3));
    } else {
        MIR_INST_KRV* init = p.emit(0, s.floatLoop ? EU_OP_FMOV : EU_OP_MOVIMM);
        init->dstReg = c;
        init->dstKind = SCM_MK_R;
        init->src[0] = s.start;
    }
    if (s.variable) {
        MIR_INST_KRV* x = p.emit(0, EU_OP_MOVIMM);
        x->dstReg = 36;
        x->dstKind = SCM_MK_R;
        x->src[0] = MirKit::imm(s.xStart);
    }
    // The body writes r52 only after its samples, so the first pass needs this value.
    if (s.coord == SplitLoopSpec::kWrittenLater)
        p.movImm(0, 52, 7);
    if (s.coord == SplitLoopSpec::kSelfUpdated)
        p.movImm(0, 60, 1);
    // Defines r24 for reads that no write in the body precedes: the one at the top of the first
    // pass, and the one after a loop that ran no pass.
    if (s.coordReadAfter || s.coordReadBefore)
        p.movImm(0, 24, 9);
    b.test = p.emit(0, s.floatLoop ? EU_OP_B_2SRC : EU_OP_IB, s.flow);
    b.test->compareMode = s.compare;
    b.test->src[0] = reg(c);
    b.test->src[1] = limit;
    if (s.isSigned)
        b.test->mirFlags |= SCM_MIRF_SIGNED;
    // The body.
    if (s.coordReadBefore)
        arith(p, EU_OP_IADD, acc, reg(acc), reg(24));
    // Each sample overwrites r28 to r31 and uses its own resource, 2 + k. Mixing an addition of
    // r28 with an XOR of r31 makes the result depend on the order of the samples.
    for (uint32_t k = 0; k < s.samples; ++k) {
        MIR_SRC_REG coord = reg(4);
        switch (s.coord) {
        case SplitLoopSpec::kFromCounter:
            if (s.floatLoop)
                arith(p, EU_OP_FADD, 24, reg(c), MirKit::immf(0.25f));
            else
                arith(p, EU_OP_IADD, 24, reg(c), reg(8));
            coord = reg(24);
            break;
        case SplitLoopSpec::kFromInput: coord = reg(4); break;
        case SplitLoopSpec::kWrittenLater: coord = reg(52); break;
        case SplitLoopSpec::kFromVariable: coord = reg(36); break;
        case SplitLoopSpec::kCounterDirect: coord = reg(c); break;
        case SplitLoopSpec::kSelfUpdated:
            // Each coordinate depends on the one before: from 1, counter values 0, 1 and 2 give 1,
            // 0 and 2, so it cannot be computed from the current counter alone.
            arith(p, EU_OP_XOR, 60, reg(60), reg(c));
            coord = reg(60);
            break;
        }
        MIR_INST_KRV* smp = sample(p, 28, coord, 2 + k);
        if (b.sample == nullptr)
            b.sample = smp;
        arith(p, EU_OP_IADD, acc, reg(acc), reg(28));
        arith(p, EU_OP_XOR, acc, reg(acc), reg(31));
    }
    // Keeps the counter read inside the body when there is no sample to use it.
    if (s.samples == 0)
        arith(p, EU_OP_IADD, acc, reg(acc), reg(c));
    for (uint32_t k = 0; k < s.extraAlu; ++k)
        arith(p, EU_OP_IADD, acc, reg(acc), MirKit::imm(3 + k));
    if (s.coord == SplitLoopSpec::kWrittenLater)
        arith(p, EU_OP_IADD, 52, reg(8), reg(c));   // read by the next step's sample
    if (s.variable) {
        b.variableUpdate = arith(p, s.variableIsInt ? EU_OP_IADD : EU_OP_FADD, 36, reg(36), MirKit::imm(s.xStep));
        if (!s.variableIsInt)
            b.variableUpdate->mirFlags &= ~SCM_MIRF_SIGNED;
    }
    const uint32_t upd = s.floatLoop ? EU_OP_FADD : EU_OP_IADD;
    // The update follows the other body code, so the whole pass sees the counter value that was
    // tested. Swapping the sources changes the operand order but not the sum.
    b.update = arith(p, upd, c, s.counterInSource1 ? s.step : reg(c), s.counterInSource1 ? reg(c) : s.step);
    if (s.floatLoop)
        b.update->mirFlags &= ~SCM_MIRF_SIGNED;
    // Jumps to the test, not the body, so the test runs before each pass. The closing flow type
    // has to pair with the opening one, and branch() makes the jump unconditional, for float loops
    // too.
    b.back = p.branch(0, EU_OP_IB, s.flow == SCM_FLOW_REP ? SCM_FLOW_ENDREP : SCM_FLOW_ENDLOOP, b.test);
    return b;
}

SplitLoopBuilt buildSplitLoop(MirKit& kit, const SplitLoopSpec& s) { return buildSplitLoop(kit.shader(), s); }

SplitLoopBuilt buildSplitLoop(SCM_SHADER_INFO_KRV* sh, const SplitLoopSpec& s) {
    FlowProgram p(sh);
    for (uint32_t r : {4u, 8u}) {
        MIR_INST_KRV* m = p.emit(0, EU_OP_ILD);
        m->dstReg = r;
        m->dstKind = SCM_MK_R;
        m->src[0] = MirKit::imm(r);
        m->inputSlot = r;
    }
    const uint32_t acc = 40;
    p.movImm(0, acc, 0);
    SplitLoopBuilt b = appendSplitLoop(p, s, acc);
    // Has to be the first instruction after the loop: it is the exit target, and the optional
    // output moves below are reached by falling through from it.
    MIR_INST_KRV* exit = p.alu(0, SCM_REG_OUTPUT_BASE, acc);
    b.test->branchTarget = exit;
    if (s.variable)
        p.alu(0, SCM_REG_OUTPUT_BASE + 8, 36);
    if (s.readAfter)
        p.alu(0, SCM_REG_OUTPUT_BASE + 4, s.counterReg);
    if (s.coordReadAfter)
        p.alu(0, SCM_REG_OUTPUT_BASE + 12, 24);
    p.link();
    // The data-flow analysis runs only if blocks and graphs were built. The returned pointers
    // refer to the shader's instructions and do not depend on the local builder.
    if (buildAll(sh) == SCM_OK && scmDoALLDataFlowAnalysis_krv(sh) == SCM_OK)
        scmFreeWebsDefsUsesSpace(sh);
    return b;
}

SplitLoopSpec seededSplitLoop(std::mt19937& rng) {
    // Plain modulo on the generator, without a library distribution, repeats the same specs from a
    // seed on each platform. Adding, dropping or moving a draw changes all that follow.
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    // Compare, flow type, counter register, unknown start and operand order are not drawn and keep
    // the spec's defaults.
    SplitLoopSpec s;
    s.floatLoop = pick(4) == 0;
    s.isSigned = s.floatLoop || pick(5) != 0;
    static const uint32_t kStarts[] = {0, 1, 2, 5};
    static const uint32_t kLimits[] = {0, 1, 3, 4, 7, 10, 16};
    const uint32_t start = kStarts[pick(4)], limit = kLimits[pick(7)];
    if (s.floatLoop) {
        s.start = MirKit::immf(static_cast<float>(start));
        s.limit = MirKit::immf(static_cast<float>(limit));
        switch (pick(5)) {
        case 0: s.step = MirKit::immf(1.0f); break;
        case 1: s.step = MirKit::immf(0.5f); break;
        case 2: s.step = MirKit::of(SCM_MK_PDC, 2); break;   // 0.5
        case 3: s.step = MirKit::of(SCM_MK_PDC, 5); break;   // 2.0
        default: s.step = MirKit::immf(3.0f); break;
        }
    } else {
        s.start = MirKit::imm(start);
        // A register limit selects only the form; appendSplitLoop computes the value itself.
        s.limit = pick(6) == 0 ? MirKit::reg(8) : MirKit::imm(limit);
        switch (pick(6)) {
        case 0: s.step = MirKit::imm(2); break;
        case 1: s.step = MirKit::imm(4); break;
        case 2: s.step = MirKit::of(SCM_MK_PDC, 4); break;   // integer 1
        case 3: s.step = MirKit::reg(48); break;
        default: s.step = MirKit::imm(1); break;
        }
    }
    const uint32_t coord = pick(10);
    // Of ten draws, 0 to 4 derive the coordinate from the counter, 5 and 6 use it directly, 7
    // takes the input, and 8 and 9 the late-written register.
    s.coord = coord < 5   ? SplitLoopSpec::kFromCounter
              : coord < 7 ? SplitLoopSpec::kCounterDirect
              : coord < 8 ? SplitLoopSpec::kFromInput
                          : SplitLoopSpec::kWrittenLater;
    // A second variable (the counter's steps are powers of two or whole
    // floats, so the derived value is exact).
    if (!s.floatLoop && s.step.kind != SCM_MK_R && pick(3) == 0) {
        s.variable = true;
        s.variableIsInt = pick(5) == 0;
        s.xStart = s.variableIsInt ? 3u : 0x3F800000u;
        s.xStep = s.variableIsInt ? 2u : (pick(2) ? 0x3F000000u : 0x40400000u);
        if (!s.variableIsInt && pick(2))
            s.coord = SplitLoopSpec::kFromVariable;
        if (s.step.kind == SCM_MK_IMM && s.step.regNum != 1 && s.step.regNum != 2 && s.step.regNum != 4)
            s.step = MirKit::imm(1);
    }
    s.samples = pick(12) == 0 ? 2u : 1u;
    s.readAfter = pick(10) == 0;
    // Drawn after the variable may have replaced the coordinate, because only kFromCounter writes
    // r24 in the body.
    s.coordReadAfter = s.coord == SplitLoopSpec::kFromCounter && pick(4) == 0;
    s.coordReadBefore = s.coord == SplitLoopSpec::kFromCounter && pick(4) == 0;
    // Comes last and may override kFromCounter with the read flags already set; those reads then
    // see the 9 placed in r24 before the loop.
    if (pick(15) == 0)
        s.coord = SplitLoopSpec::kSelfUpdated;
    s.extraAlu = pick(3);
    return s;
}

}  // namespace scmkit
