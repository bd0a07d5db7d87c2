// Induction variables, strength reduction and the loop-test rewrite: the
// edge cases as one table (each row also run on the interpreter before and
// after), the faults the plain rewrite has (16-bit pre-loop products, uses
// after the increment, a counter written twice in its loop, a bound whose
// new form overflows, a use reached by another definition), float loops in
// ulps, the reverse rewrite through the loop's counter, seeded loop
// programs alone and in the driver's order, and an out-of-memory sweep.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "kit/flow_kit.h"
#include "kit/loop_kit.h"
#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "kit/redundancy_steps.h"
#include "scm_iv.h"
#include "scm_loopcounter.h"

using namespace scmkit;

namespace {

MIR_SRC_REG R(u32 r, u32 mod = SCM_MIRMOD_NONE) { return MirKit::reg(r, mod); }
MIR_SRC_REG I(u32 v) { return MirKit::imm(v); }
MIR_SRC_REG F(float f) { return MirKit::immf(f); }
u32 Fb(float f) { return scmFloatBits_krv(f); }

constexpr u32 kI = 16;     // the loop's counter
constexpr u32 kJ = 20;     // a dependent variable
constexpr u32 kK = 24;
constexpr u32 kC = 12;     // a loop-constant register (from an input)
constexpr u32 kAcc = 40;
constexpr u32 kOut = SCM_REG_OUTPUT_BASE;

constexpr u64 kIvBits = SCM_OPT_BIT(SCM_OPT_PRE_IV) | SCM_OPT_BIT(SCM_OPT_IV);
constexpr u64 kSrBits = kIvBits | SCM_OPT_BIT(SCM_OPT_STRENGTH_REDUCTION);

struct Loop {
    MIR_INST_KRV* init = nullptr;
    MIR_INST_KRV* test = nullptr;
    MIR_INST_KRV* update = nullptr;
    MIR_INST_KRV* back = nullptr;
    MIR_INST_KRV* mark = nullptr;   // an instruction a row looks at afterwards
    MIR_INST_KRV* mark2 = nullptr;
};

MIR_INST_KRV* op(FlowProgram& p, u32 opcode, u32 dst, MIR_SRC_REG a, MIR_SRC_REG b) {
    MIR_INST_KRV* m = p.emit(0, opcode);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = a;
    m->src[1] = b;
    if (opcode == EU_OP_IMUL32)
        m->auxValue = 1;   // the low half in dst, the high half in the next channel
    if (!(opcode & SCM_EUA_SRC1))
        m->src[1] = I(0);
    return m;
}

struct Shape {
    bool isFloat = false;
    u32 start = 0, limit = 16, step = 1;   // bits (floats as their bits)
    u32 cmp = SCM_CMP_GE;                  // the exit test: leave when "counter cmp limit"
    u32 testMod = SCM_MIRMOD_NONE;         // modifier of the counter in the test
    bool signedTest = true;
};

// r4, r8 loaded; r12 = r8 | 0x10001 (a large loop constant); counter =
// start; acc = 0; loop { body(p, l); counter += step } ; out = acc.
Loop buildLoop(MirKit& kit, const Shape& s, const std::function<void(FlowProgram&, Loop&)>& body,
               const std::function<void(FlowProgram&, Loop&)>& after = nullptr,
               const std::function<void(FlowProgram&)>& before = nullptr) {
    FlowProgram p(kit);
    Loop l;
    for (u32 r : {4u, 8u}) {
        MIR_INST_KRV* m = p.emit(0, EU_OP_ILD);
        m->dstReg = r;
        m->dstKind = SCM_MK_R;
        m->src[0] = I(r);
        m->inputSlot = r;
    }
    op(p, EU_OP_OR, kC, R(8), I(0x10001));
    l.init = p.emit(0, s.isFloat ? EU_OP_FMOV : EU_OP_MOVIMM);
    l.init->dstReg = kI;
    l.init->dstKind = SCM_MK_R;
    l.init->src[0] = I(s.start);
    p.movImm(0, kAcc, 0);
    if (before)
        before(p);
    l.test = p.emit(0, s.isFloat ? EU_OP_B_2SRC : EU_OP_IB, SCM_FLOW_LOOP);
    l.test->compareMode = s.cmp;
    l.test->src[0] = R(kI, s.testMod);
    l.test->src[1] = I(s.limit);
    if (s.signedTest)
        l.test->mirFlags |= SCM_MIRF_SIGNED;
    body(p, l);
    l.update = op(p, s.isFloat ? EU_OP_FADD : EU_OP_IADD, kI, R(kI), I(s.step));
    if (after)
        after(p, l);
    l.back = p.branch(0, EU_OP_IB, SCM_FLOW_ENDLOOP, l.test);
    MIR_INST_KRV* exit = p.alu(0, kOut, kAcc);
    l.test->branchTarget = exit;
    p.link();
    EXPECT_EQ(buildAll(kit.shader()), SCM_OK);
    // Reads without a definition become immediates in the first analysis:
    // compare after one has run.
    EXPECT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
    scmFreeWebsDefsUsesSpace(kit.shader());
    return l;
}

// acc = acc + reg (integer or float).
void accumulate(FlowProgram& p, u32 reg, bool isFloat = false) {
    op(p, isFloat ? EU_OP_FADD : EU_OP_IADD, kAcc, R(kAcc), R(reg));
}

MirCompareOptions options(u32 ulps = 0) {
    MirCompareOptions o;
    o.inputSets = 6;
    o.stepBudget = 400000;
    o.floatUlps = ulps;
    return o;
}

i32 runPass(MirKit& kit, u64 bits) {
    kit.shader()->optionFlags = bits;
    return scmInductionVariableRemoval_krv(kit.shader());
}

// The instruction right after x in the list.
MIR_INST_KRV* after(MIR_INST_KRV* x) { return x != nullptr ? x->next : nullptr; }

u32 countOp(MirKit& kit, u32 opcode) {
    u32 n = 0;
    for (MIR_INST_KRV* m : kit.list())
        n += m->opcode == opcode;
    return n;
}

// The IV list as the set builder leaves it (the webs built by it), handed
// to `look`, then released.
void withSet(MirKit& kit, const std::function<void(SCM_SHADER_INFO_KRV*)>& look) {
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(scmBuildInductionVariableSet_krv(sh), SCM_OK);
    look(sh);
    scmFreeRoutineFlowSpace(sh);
    scmFreeWebsDefsUsesSpace(sh);
    scmFreeIVList_krv(sh);
}

const IV_ENTRY_KRV* entryOf(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* def) {
    for (u32 i = 0; i < sh->compileState->ivCount; ++i)
        if (scmIVEntry_krv(sh, i)->defInst == def)
            return scmIVEntry_krv(sh, i);
    return nullptr;
}
u32 indexOf(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* def) {
    const IV_ENTRY_KRV* e = entryOf(sh, def);
    return e == nullptr ? SCM_NONE : static_cast<u32>(e - scmIVEntry_krv(sh, 0));
}

struct Row {
    const char* name;
    Shape shape;
    u64 bits;
    std::function<void(FlowProgram&, Loop&)> body;
    std::function<void(FlowProgram&, Loop&)> afterUpdate;
    std::function<void(MirKit&, Loop&)> check;   // after the pass
    u32 ulps = 0;
};

// The register the update right after the counter's increment advances,
// with its step; SCM_NONE when the increment is followed by nothing new.
std::pair<u32, MIR_SRC_REG> reducedUpdate(const Loop& l) {
    MIR_INST_KRV* u = after(l.update);
    if (u == nullptr || u == l.back || (u->opcode != EU_OP_IADD && u->opcode != EU_OP_FADD) ||
        u->src[0].regNum != u->dstReg)
        return {SCM_NONE, I(0)};
    return {u->dstReg, u->src[1]};
}

}  // namespace

TEST(ScmInductionVariables, EdgeCases) {
    const Row rows[] = {
        {"j = i x 4 is set before the loop and advanced by 4; the test moves onto it", Shape(), kSrBits,
         [](FlowProgram& p, Loop& l) {
             l.mark = op(p, EU_OP_IMUL32, kJ, R(kI), I(4));
             l.mark2 = op(p, EU_OP_IADD, kAcc, R(kAcc), R(kJ));
         },
         nullptr,
         [](MirKit&, Loop& l) {
             const auto [j, step] = reducedUpdate(l);
             ASSERT_NE(j, SCM_NONE);
             EXPECT_NE(j, kJ);
             EXPECT_EQ(step.kind, static_cast<u32>(SCM_MK_IMM));
             EXPECT_EQ(step.regNum, 4u);
             EXPECT_EQ(l.mark2->src[1].regNum, j);
             // i >= 16 becomes j >= 64.
             EXPECT_EQ(l.test->src[0].regNum, j);
             EXPECT_EQ(l.test->src[1].kind, static_cast<u32>(SCM_MK_IMM));
             EXPECT_EQ(l.test->src[1].regNum, 64u);
             EXPECT_EQ(l.test->compareMode, static_cast<u32>(SCM_CMP_GE));
         }},
        {"j = 4i + 2: the bound 4n + 2 is folded", Shape{false, 0, 10, 1, SCM_CMP_GE}, kSrBits,
         [](FlowProgram& p, Loop& l) {
             op(p, EU_OP_IMUL32, kJ, R(kI), I(4));
             l.mark = op(p, EU_OP_IADD, kK, R(kJ), I(2));
             accumulate(p, kK);
         },
         nullptr,
         [](MirKit&, Loop& l) {
             // Either reduced variable may carry the test: 4i (bound 40) or 4i + 2 (bound 42).
             EXPECT_NE(l.test->src[0].regNum, kI);
             EXPECT_TRUE(l.test->src[1].regNum == 40u || l.test->src[1].regNum == 42u) << l.test->src[1].regNum;
             EXPECT_EQ(l.test->compareMode, static_cast<u32>(SCM_CMP_GE));
         }},
        {"j = -4i + 2: the comparison is reversed", Shape{false, 0, 10, 1, SCM_CMP_GE}, kSrBits,
         [](FlowProgram& p, Loop&) {
             op(p, EU_OP_IMUL32, kJ, R(kI), I(0xFFFFFFFCu));
             op(p, EU_OP_IADD, kK, R(kJ), I(2));
             accumulate(p, kK);
         },
         nullptr,
         [](MirKit&, Loop& l) {
             EXPECT_NE(l.test->src[0].regNum, kI);
             // -4 x 10 (+ 2), left when j <= that.
             EXPECT_TRUE(l.test->src[1].regNum == 0u - 40u || l.test->src[1].regNum == 0u - 38u);
             EXPECT_EQ(l.test->compareMode, static_cast<u32>(SCM_CMP_LE));
         }},
        {"an EQ test is never reversed", Shape{false, 0, 10, 1, SCM_CMP_EQ}, kSrBits,
         [](FlowProgram& p, Loop&) {
             op(p, EU_OP_IMUL32, kJ, R(kI), I(0xFFFFFFFCu));
             accumulate(p, kJ);
         },
         nullptr,
         [](MirKit&, Loop& l) {
             EXPECT_NE(l.test->src[0].regNum, kI);
             EXPECT_EQ(l.test->src[1].regNum, 0u - 40u);
             EXPECT_EQ(l.test->compareMode, static_cast<u32>(SCM_CMP_EQ));
         }},
        {"a test reading the counter through |.| is left", Shape{false, 0, 16, 1, SCM_CMP_GE, SCM_MIRMOD_ABS}, kSrBits,
         [](FlowProgram& p, Loop&) {
             op(p, EU_OP_IMUL32, kJ, R(kI), I(4));
             accumulate(p, kJ);
         },
         nullptr,
         [](MirKit&, Loop& l) {
             EXPECT_EQ(l.test->src[0].regNum, kI);
             EXPECT_EQ(l.test->src[1].regNum, 16u);
         }},
        {"bit 53: the set is built (the increment marked), nothing else changes", Shape(),
         kSrBits | SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER),
         [](FlowProgram& p, Loop& l) {
             op(p, EU_OP_IMUL32, kJ, R(kI), I(4));
             l.mark2 = op(p, EU_OP_IADD, kAcc, R(kAcc), R(kJ));
         },
         nullptr,
         [](MirKit&, Loop& l) {
             EXPECT_TRUE(l.update->mirFlags & SCM_MIRF_IV_UPDATE);
             EXPECT_EQ(after(l.update), l.back);
             EXPECT_EQ(l.mark2->src[1].regNum, kJ);
             EXPECT_EQ(l.test->src[0].regNum, kI);
         }},
        {"without bit 22 nothing is reduced; the test stays", Shape(), kIvBits,
         [](FlowProgram& p, Loop& l) {
             op(p, EU_OP_IMUL32, kJ, R(kI), I(4));
             l.mark2 = op(p, EU_OP_IADD, kAcc, R(kAcc), R(kJ));
         },
         nullptr,
         [](MirKit&, Loop& l) {
             EXPECT_EQ(after(l.update), l.back);
             EXPECT_EQ(l.mark2->src[1].regNum, kJ);
             EXPECT_EQ(l.test->src[0].regNum, kI);
         }},
        // Faults of the plain rewrite.
        {"a register factor: the products before the loop keep all 32 bits", Shape{false, 0x12345, 0x12345 + 9, 3},
         kSrBits,
         [](FlowProgram& p, Loop& l) {
             op(p, EU_OP_IMUL32, kJ, R(kI), R(kC));
             l.mark2 = op(p, EU_OP_IADD, kAcc, R(kAcc), R(kJ));
         },
         nullptr,
         [](MirKit& kit, Loop& l) {
             EXPECT_NE(reducedUpdate(l).first, SCM_NONE);
             EXPECT_EQ(countOp(kit, EU_OP_IMUL16), 0u);
             EXPECT_GE(countOp(kit, EU_OP_IMUL32), 3u);   // the loop's, step x c, start x c
         }},
        {"a use after the increment keeps the old register", Shape(), kSrBits,
         [](FlowProgram& p, Loop&) { op(p, EU_OP_IMUL32, kJ, R(kI), I(4)); },
         [](FlowProgram& p, Loop& l) { l.mark2 = op(p, EU_OP_IADD, kAcc, R(kAcc), R(kJ)); },
         [](MirKit&, Loop& l) { EXPECT_EQ(l.mark2->src[1].regNum, kJ); }},
        {"a counter the loop also writes elsewhere is no induction variable", Shape(), kSrBits,
         [](FlowProgram& p, Loop& l) {
             MIR_INST_KRV* skip = p.cond(0, SCM_FLOW_IF_CMP, 4, SCM_CMP_NE, 0);
             p.movImm(0, kI, 100);
             MIR_INST_KRV* j = op(p, EU_OP_IMUL32, kJ, R(kI), I(4));
             skip->branchTarget = j;
             l.mark2 = op(p, EU_OP_IADD, kAcc, R(kAcc), R(kJ));
         },
         nullptr,
         [](MirKit&, Loop& l) {
             EXPECT_FALSE(l.update->mirFlags & SCM_MIRF_IV_UPDATE);
             EXPECT_EQ(l.mark2->src[1].regNum, kJ);
         }},
        {"a bound whose new form overflows keeps the old test", Shape{false, 0, 0x40000000u, 0x10000000u}, kSrBits,
         [](FlowProgram& p, Loop&) {
             op(p, EU_OP_IMUL32, kJ, R(kI), I(4));
             op(p, EU_OP_IADD, kK, R(kJ), I(2));
             accumulate(p, kK);
         },
         nullptr,
         [](MirKit&, Loop& l) {
             EXPECT_EQ(l.test->src[0].regNum, kI);
             EXPECT_EQ(l.test->src[1].regNum, 0x40000000u);
         }},
        {"a use another definition also reaches keeps the old register", Shape(), kSrBits,
         [](FlowProgram& p, Loop& l) {
             p.movImm(0, kJ, 7);
             MIR_INST_KRV* skip = p.cond(0, SCM_FLOW_IF_CMP, 4, SCM_CMP_EQ, 0);
             MIR_INST_KRV* j = op(p, EU_OP_IMUL32, kJ, R(kI), I(4));
             (void)j;
             l.mark2 = op(p, EU_OP_IADD, kAcc, R(kAcc), R(kJ));
             skip->branchTarget = l.mark2;
         },
         nullptr, [](MirKit&, Loop& l) { EXPECT_EQ(l.mark2->src[1].regNum, kJ); }},
        {"a step written in the loop: no induction variable", Shape(), kSrBits,
         [](FlowProgram& p, Loop& l) {
             op(p, EU_OP_IADD, 28, R(4), I(1));
             l.mark = op(p, EU_OP_IMUL32, kJ, R(kI), I(4));
             accumulate(p, kJ);
         },
         [](FlowProgram&, Loop& l) { l.update->src[1] = R(28); },
         [](MirKit&, Loop& l) {
             EXPECT_FALSE(l.update->mirFlags & SCM_MIRF_IV_UPDATE);
             EXPECT_FALSE(l.mark->mirFlags & SCM_MIRF_IV_UPDATE);
             EXPECT_EQ(after(l.update), l.back);
         }},
        {"two increments in one block: no induction variable", Shape(), kSrBits,
         [](FlowProgram& p, Loop& l) {
             l.mark = op(p, EU_OP_IADD, kI, R(kI), I(1));
             op(p, EU_OP_IMUL32, kJ, R(kI), I(4));
             accumulate(p, kJ);
         },
         nullptr,
         [](MirKit&, Loop& l) {
             EXPECT_FALSE(l.update->mirFlags & SCM_MIRF_IV_UPDATE);
             EXPECT_FALSE(l.mark->mirFlags & SCM_MIRF_IV_UPDATE);
         }},
        {"a 16-bit multiply is no linear function of a wide counter", Shape(), kSrBits,
         [](FlowProgram& p, Loop& l) {
             l.mark = op(p, EU_OP_IMUL16, kJ, R(kI), I(4));
             accumulate(p, kJ);
         },
         nullptr, [](MirKit&, Loop& l) { EXPECT_FALSE(l.mark->mirFlags & SCM_MIRF_IV_UPDATE); }},
        // Float loops reassociate: compared in ulps.
        {"a float counter: j = 0.1 i reduced", Shape{true, Fb(0.0f), Fb(8.0f), Fb(0.5f)}, kSrBits,
         [](FlowProgram& p, Loop& l) {
             op(p, EU_OP_FMUL, kJ, R(kI), F(0.1f));
             l.mark2 = op(p, EU_OP_FADD, kAcc, R(kAcc), R(kJ));
         },
         nullptr,
         [](MirKit&, Loop& l) {
             const auto [j, step] = reducedUpdate(l);
             ASSERT_NE(j, SCM_NONE);
             EXPECT_EQ(step.regNum, Fb(0.5f * 0.1f));
             EXPECT_EQ(l.mark2->src[1].regNum, j);
         },
         8},
        {"a float counter with a negated read: j = -(i) x 3 + 1", Shape{true, Fb(1.0f), Fb(6.0f), Fb(1.0f)}, kSrBits,
         [](FlowProgram& p, Loop&) {
             op(p, EU_OP_FMUL, kJ, R(kI, SCM_MIRMOD_NEG), F(3.0f));
             op(p, EU_OP_FADD, kK, R(kJ), F(1.0f));
             accumulate(p, kK, true);
         },
         nullptr,
         [](MirKit&, Loop& l) { EXPECT_NE(reducedUpdate(l).first, SCM_NONE); }, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MirKit kit;
        Loop l = buildLoop(kit, row.shape, row.body, row.afterUpdate);
        i32 r = -1;
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { r = runPass(kit, row.bits); }, options(row.ulps)));
        EXPECT_EQ(r, SCM_OK);
        row.check(kit, l);
        EXPECT_EQ(kit.shader()->compileState->ivList, nullptr);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(checkAllFlow(kit.shader()), "");
    }
}

TEST(ScmInductionVariables, TheSetOfALoop) {
    // i basic; j = i + 0 a basic variable itself (of i); k = j x 4 + 2
    // dependent with factor 4 and addend 2.
    MirKit kit;
    MIR_INST_KRV *j = nullptr, *k1 = nullptr, *k2 = nullptr;
    Loop l = buildLoop(kit, Shape(), [&](FlowProgram& p, Loop&) {
        j = op(p, EU_OP_IADD, kJ, R(kI), I(0));
        k1 = op(p, EU_OP_IMUL32, kK, R(kJ), I(4));
        k2 = op(p, EU_OP_IADD, 28, R(kK), I(2));
        accumulate(p, 28);
    });
    withSet(kit, [&](SCM_SHADER_INFO_KRV* sh) {
        const u32 bi = indexOf(sh, l.update);
        ASSERT_NE(bi, SCM_NONE);
        const IV_ENTRY_KRV* B = scmIVEntry_krv(sh, bi);
        EXPECT_EQ(B->basicIndex, bi);
        EXPECT_TRUE(B->isBasic);
        EXPECT_TRUE(B->inLoopTest);
        EXPECT_TRUE(B->isInteger);
        const IV_ENTRY_KRV* J = entryOf(sh, j);
        ASSERT_NE(J, nullptr);
        EXPECT_TRUE(J->isBasic);
        EXPECT_EQ(J->basicIndex, bi);
        const IV_ENTRY_KRV* K = entryOf(sh, k2);
        ASSERT_NE(K, nullptr);
        EXPECT_EQ(K->basicIndex, bi);
        EXPECT_FALSE(K->isBasic);
        EXPECT_EQ(K->factorKind, static_cast<u32>(SCM_MK_IMM));
        EXPECT_EQ(K->factor, 4u);
        EXPECT_EQ(K->addendKind, static_cast<u32>(SCM_MK_IMM));
        EXPECT_EQ(K->addend, 2u);
        EXPECT_TRUE(k1->mirFlags & SCM_MIRF_IV_UPDATE);
        EXPECT_EQ(scmFindIVRegNo_krv(sh, l.test->blockIndex, kI, SCM_MK_R, 0), bi);
        EXPECT_EQ(scmFindIV_krv(sh, l.test, kI, SCM_MK_R), bi);
        EXPECT_EQ(scmFindIVRegNo_krv(sh, l.test->blockIndex, 44, SCM_MK_R, 0), SCM_NONE);
    });
}

TEST(ScmInductionVariables, ComputingInFrontOfTheLoop) {
    // Folding: x + 0, 0 + x, x * 1 and 1.0 * x give x; two immediates are
    // evaluated (an integer product keeps the low 32 bits).
    MirKit kit;
    const SCM_IV_OPERAND_KRV x = {kC, SCM_MK_R, 0};
    struct Case {
        u32 op;
        SCM_IV_OPERAND_KRV a, b;
        SCM_IV_OPERAND_KRV want;
    } cases[] = {
        {EU_OP_IADD, {0, SCM_MK_IMM, 0}, x, x},
        {EU_OP_IADD, x, {0, SCM_MK_IMM, 0}, x},
        {EU_OP_FADD, {0x80000000u, SCM_MK_IMM, 0}, x, x},
        {EU_OP_IMUL32, {1, SCM_MK_IMM, 0}, x, x},
        {EU_OP_FMUL, x, {0x3F800000u, SCM_MK_IMM, 0}, x},
        {EU_OP_IMUL32, {0x12345u, SCM_MK_IMM, 0}, {0x10001u, SCM_MK_IMM, 0}, {0x12345u * 0x10001u, SCM_MK_IMM, 0}},
        {EU_OP_IADD, {7, SCM_MK_IMM, 0}, {0xFFFFFFFFu, SCM_MK_IMM, 0}, {6, SCM_MK_IMM, 0}},
        {EU_OP_FMUL, {Fb(1.5f), SCM_MK_IMM, 1}, {Fb(4.0f), SCM_MK_IMM, 0}, {Fb(-6.0f), SCM_MK_IMM, 0}},
    };
    for (const Case& c : cases) {
        SCM_IV_OPERAND_KRV got = {};
        u32 used = 9;
        scmInsertComputeIvInst_krv(kit.shader(), nullptr, c.op, 0, c.a, c.b, &got, &used);
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(got.kind, c.want.kind) << std::hex << c.op;
        EXPECT_EQ(got.value, c.want.value) << std::hex << c.op;
    }
    // x * y: one IMUL32 into a fresh temporary (its product's low half).
    MIR_INST_KRV* cursor = scmGetMirInstFromFree_krv(kit.shader());
    scmInitMirInst_krv(cursor);
    SCM_IV_OPERAND_KRV got = {};
    u32 used = 0;
    scmInsertComputeIvInst_krv(kit.shader(), cursor, EU_OP_IMUL16, 0, x, {9, SCM_MK_R, 0}, &got, &used);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(cursor->opcode, EU_OP_IMUL32);
    EXPECT_EQ(cursor->auxValue, 1u);
    EXPECT_EQ(got.kind, static_cast<u32>(SCM_MK_R));
    EXPECT_EQ(got.value, cursor->dstReg);
    EXPECT_GE(got.value, 22400u);
    EXPECT_LT(got.value, 40960u);
}

TEST(ScmInductionVariables, NoPlaceInFrontOfTheLoop) {
    // A branch from before the loop straight to its test: nothing may go in
    // front of the loop, so nothing is reduced.
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* ld = p.emit(0, EU_OP_ILD);
    ld->dstReg = 4;
    ld->dstKind = SCM_MK_R;
    ld->src[0] = I(4);
    ld->inputSlot = 4;
    p.movImm(0, kI, 0);
    p.movImm(0, kAcc, 0);
    MIR_INST_KRV* enter = p.cond(0, SCM_FLOW_IF_CMP, 4, SCM_CMP_NE, 0);
    p.movImm(0, kAcc, 5);
    MIR_INST_KRV* test = p.emit(0, EU_OP_IB, SCM_FLOW_LOOP);
    test->compareMode = SCM_CMP_GE;
    test->src[0] = R(kI);
    test->src[1] = I(8);
    enter->branchTarget = test;
    op(p, EU_OP_IMUL32, kJ, R(kI), I(4));
    MIR_INST_KRV* use = op(p, EU_OP_IADD, kAcc, R(kAcc), R(kJ));
    op(p, EU_OP_IADD, kI, R(kI), I(1));
    p.branch(0, EU_OP_IB, SCM_FLOW_ENDLOOP, test);
    test->branchTarget = p.alu(0, kOut, kAcc);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
    scmFreeWebsDefsUsesSpace(kit.shader());
    const size_t n = kit.list().size();
    ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(runPass(kit, kSrBits), SCM_OK); }, options()));
    EXPECT_EQ(kit.list().size(), n);
    EXPECT_EQ(use->src[1].regNum, kJ);
    EXPECT_EQ(test->src[0].regNum, kI);
}

TEST(ScmInductionVariables, UndoingThroughTheLoopCounter) {
    // c counts the loop from 0 by one and is its test; i = i + 3 in the same
    // block after c's increment becomes i = i0 + 3c with i0 saved before
    // the loop. Reached directly (the driver never calls it).
    for (u32 step : {3u, 1u}) {
        SCOPED_TRACE(step);
        MirKit kit;
        MIR_INST_KRV* bi = nullptr;
        buildLoop(
            kit, Shape{false, 0, 8, 1}, [](FlowProgram& p, Loop&) { accumulate(p, 28); },
            [&](FlowProgram& p, Loop&) { bi = op(p, EU_OP_IADD, 28, R(28), I(step)); },
            [](FlowProgram& p) { p.movImm(0, 28, 5); });
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] {
            withSet(kit, [&](SCM_SHADER_INFO_KRV* sh) {
                ASSERT_NE(entryOf(sh, bi), nullptr);
                EXPECT_FALSE(entryOf(sh, bi)->inLoopTest);
                scmUnStrengthReduction_krv(sh);
            });
        }, options()));
        EXPECT_EQ(bi->opcode, EU_OP_IADD);
        EXPECT_NE(bi->src[0].regNum, 28u);   // the saved start
        EXPECT_EQ(bi->src[1].kind, static_cast<u32>(SCM_MK_R));
        if (step == 1) {
            EXPECT_EQ(bi->src[1].regNum, kI);
        }
        EXPECT_TRUE(kit.shader()->infoFlags & SCM_INF_TABLES_STALE);
    }
}

TEST(ScmInductionVariables, SeededLoopPrograms) {
    // The loop programs of both generators (counted DX9 and DX10 loops;
    // structured loops with ifs, breaks, continues and calls), the pass
    // alone (with and without strength reduction) and in the driver's order
    // with every bit. The loop structure stays as it was.
    int reduced = 0;
    for (u32 seed = 1; seed <= 60; ++seed) {
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << mode);
            MirKit kit(0xFFFF0500u, 3);
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            if (seed <= 30) {
                generateLoopProgram(kit, seed, (seed & 1) != 0);
            } else {
                ProgramShape shape;
                shape.structuredLoops = true;
                generateProgram(kit, seed, shape);
            }
            ASSERT_EQ(buildAll(sh), SCM_OK);
            ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(sh), SCM_OK);
            scmFreeWebsDefsUsesSpace(sh);
            const size_t before = kit.list().size();
            const std::string loops = checkLoopMir(sh);
            MirCompareOptions o = options();
            o.inputSets = 4;
            ASSERT_TRUE(mirSameResults(sh, [&] {
                if (mode < 2) {
                    EXPECT_EQ(runPass(kit, mode == 0 ? kIvBits : kSrBits), SCM_OK);
                } else {
                    sh->optionFlags = ~0ull & ~SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT) & ~SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER);
                    EXPECT_EQ(runRedundancySteps(sh).result, SCM_OK);
                }
            }, o));
            if (mode == 1 && kit.list().size() != before)
                reduced++;
            // (Renaming in the driver's order changes the registers the lines name.)
            if (mode < 2) {
                EXPECT_EQ(checkLoopMir(sh), loops);
            } else {
                const std::string now = checkLoopMir(sh);
                EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), std::count(loops.begin(), loops.end(), '\n'));
            }
            ASSERT_EQ(buildAll(sh), SCM_OK);
            EXPECT_EQ(checkAllFlow(sh), "");
        }
    }
    std::printf("induction variables: %d of 60 seeded programs reduced\n", reduced);
}

namespace {

// A seeded counted loop with dependent variables: a start, step and bound
// (counting up or down), a chain of products and sums of the counter and of
// earlier variables (immediates, small and wide, and a loop constant), read
// before the increment, after it and under an if.
struct RandomLoop {
    Loop loop;
    bool isFloat;
};

RandomLoop randomIvLoop(MirKit& kit, u32 seed) {
    std::mt19937 rng(seed);
    auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
    const bool isFloat = pick(3) == 0;
    Shape s;
    s.isFloat = isFloat;
    const bool down = !isFloat && pick(3) == 0;
    if (isFloat) {
        const float step = pick(2) ? 0.5f : 1.0f;
        s.start = Fb(static_cast<float>(pick(4)));
        s.step = Fb(step);
        s.limit = Fb(scmBitsFloat_krv(s.start) + step * static_cast<float>(1 + pick(12)));
        s.cmp = pick(2) ? SCM_CMP_GE : SCM_CMP_GT;
    } else {
        const i32 start = static_cast<i32>(pick(41)) - 20;
        const i32 step = static_cast<i32>(1 + pick(4)) * (down ? -1 : 1);
        const i32 trips = static_cast<i32>(1 + pick(14));
        s.start = static_cast<u32>(start);
        s.step = static_cast<u32>(step);
        s.limit = static_cast<u32>(start + step * trips - (pick(2) ? static_cast<i32>(pick(3)) : 0));
        s.cmp = down ? (pick(2) ? SCM_CMP_LE : SCM_CMP_LT) : (pick(2) ? SCM_CMP_GE : SCM_CMP_GT);
    }
    std::vector<u32> vars = {kI};
    const u32 chain = 1 + pick(4);
    std::vector<u32> later;   // read after the increment
    RandomLoop out{{}, isFloat};
    out.loop = buildLoop(
        kit, s,
        [&](FlowProgram& p, Loop&) {
            for (u32 k = 0; k < chain; ++k) {
                const u32 dst = kJ + 4 * k;
                const u32 src = vars[pick(static_cast<u32>(vars.size()))];
                const bool mul = pick(2) == 0;
                MIR_SRC_REG c;
                if (isFloat) {
                    const float vals[] = {0.25f, 3.0f, 1.5f, 0.125f, 1.0f, 0.0f};
                    c = pick(4) == 0 ? R(4) : F(vals[pick(6)]);
                    op(p, mul ? EU_OP_FMUL : EU_OP_FADD, dst, pick(2) ? R(src) : c, pick(2) ? c : R(src));
                } else {
                    const u32 vals[] = {4, 0xFFFFFFFDu, 0x10001u, 1, 0, 7};
                    c = pick(4) == 0 ? R(kC) : I(vals[pick(6)]);
                    MIR_INST_KRV* m = op(p, mul ? EU_OP_IMUL32 : EU_OP_IADD, dst, R(src), c);
                    if (pick(2))
                        std::swap(m->src[0], m->src[1]);
                }
                vars.push_back(dst);
                switch (pick(4)) {
                case 0: later.push_back(dst); break;
                case 1: {
                    MIR_INST_KRV* skip = p.cond(0, SCM_FLOW_IF_CMP, 4, SCM_CMP_EQ, 0);
                    accumulate(p, dst, isFloat);
                    skip->branchTarget = op(p, isFloat ? EU_OP_FADD : EU_OP_IADD, 44, R(dst), R(dst));
                    break;
                }
                default: accumulate(p, dst, isFloat); break;
                }
            }
        },
        [&](FlowProgram& p, Loop&) {
            for (u32 r : later)
                accumulate(p, r, isFloat);
        });
    return out;
}

}  // namespace

TEST(ScmInductionVariables, SeededDependentVariables) {
    // Seeded loops with dependent variables: the pass with strength
    // reduction keeps every result (floats in ulps); most loops get a
    // reduced variable and many a rewritten test.
    int reduced = 0, tests = 0;
    const int seeds = 200;
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(seed);
        MirKit kit;
        RandomLoop rl = randomIvLoop(kit, static_cast<u32>(seed));
        const Loop& l = rl.loop;
        i32 r = -1;
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { r = runPass(kit, kSrBits); }, options(rl.isFloat ? 64 : 0)))
            << mirProgramListing(kit.shader());
        EXPECT_EQ(r, SCM_OK);
        reduced += reducedUpdate(l).first != SCM_NONE;
        tests += l.test->src[0].regNum != kI;
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(checkAllFlow(kit.shader()), "");
    }
    std::printf("induction variables: %d of %d seeded loops reduced, %d tests rewritten\n", reduced, seeds, tests);
    EXPECT_GT(reduced, seeds / 3);
    EXPECT_GT(tests, seeds / 10);
}

TEST(ScmInductionVariables, OutOfMemorySweep) {
    // Every allocation of the pass fails in turn: the pass returns
    // 0x80000002 or finishes, the program computes the same either way, and
    // the list is released.
    int failed = 0;
    for (u64 n = 1;; ++n) {
        MirKit kit;
        Loop l = buildLoop(kit, Shape(), [](FlowProgram& p, Loop&) {
            op(p, EU_OP_IMUL32, kJ, R(kI), R(kC));
            op(p, EU_OP_IADD, kK, R(kJ), I(2));
            accumulate(p, kK);
        });
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        const u64 base = kit.fake().calls();
        i32 r = 0;
        ASSERT_TRUE(mirSameResults(sh, [&] {
            kit.fake().failAt(n);
            r = runPass(kit, kSrBits);
            kit.fake().failAt(0);
        }, options()));
        EXPECT_EQ(sh->compileState->ivList, nullptr);
        if (kit.fake().calls() - base < n) {
            EXPECT_EQ(r, SCM_OK);
            EXPECT_NE(reducedUpdate(l).first, SCM_NONE);
            break;
        }
        EXPECT_TRUE(r == SCM_OK || r == SCM_E_OUTOFMEMORY) << n;
        failed += r == SCM_E_OUTOFMEMORY;
        ASSERT_LT(n, 3000u);
    }
    EXPECT_GT(failed, 0);
}

// ---------------------------------------------------------------------------
// The driver's steps from the IV pass to the loop-counter pass (steps 29-32,
// 33-35 without if-conversion, step 36) on a counted loop: with bits 3, 23
// and 53 the IV pass marks the counter's increment and the loop-counter pass
// converts the loop on that mark; without bit 23 nothing marks it and the
// loop stays. (No token stream of the corpus reaches the counted-loop shape
// before DX10 loop-test fusion: its test is made by the fusion.)
// ---------------------------------------------------------------------------
TEST(ScmInductionVariablesPipeline, LoopCounterOnTheMark) {
    for (bool iv : {true, false}) {
        for (bool float_ : {false, true}) {
            SCOPED_TRACE(testing::Message() << "iv " << iv << " float " << float_);
            MirKit kit;
            Shape shape;
            if (float_)
                shape = Shape{true, Fb(0.0f), Fb(12.0f), Fb(1.0f)};
            Loop l = buildLoop(kit, shape, [&](FlowProgram& p, Loop&) { accumulate(p, 8, float_); });
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            sh->compileState->ifConvert = 0;
            sh->optionFlags = SCM_OPT_BIT(SCM_OPT_PRE_IV) | SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER) |
                              SCM_OPT_BIT(SCM_OPT_DEADCODE) | (iv ? SCM_OPT_BIT(SCM_OPT_IV) : 0);
            ASSERT_TRUE(mirSameResults(sh, [&] {
                const RedundancyStepsRun run = runRedundancySteps(sh);
                EXPECT_EQ(run.result, SCM_OK);
                EXPECT_EQ(std::count(run.ran.begin(), run.ran.end(), "scmInductionVariableRemoval_krv"), iv ? 1 : 0);
                // Steps 33-35 as the driver runs them for a shader that is
                // not if-converted, then step 36's loop-counter pass.
                scmClearMIRPred_krv(sh);
                scmAddEndbitForILD_krv(sh, 0, 2);
                ASSERT_EQ(scmMergePredicates_krv(sh, 0), SCM_OK);
                ASSERT_EQ(buildAll(sh, 1), SCM_OK);
                EXPECT_EQ(scmLoopWithLPCOpt_krv(sh), SCM_OK);
            }, options(float_ ? 4 : 0)));
            EXPECT_EQ(l.test->opcode == EU_OP_IBLPC, iv);
            EXPECT_EQ(checkLoopMir(sh), "");
        }
    }
}
