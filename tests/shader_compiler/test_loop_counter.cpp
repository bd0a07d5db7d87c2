// The loop-counter conversion and its pass driver: counted loops become LPC0
// loops (the new instructions checked field by field), the bounds and the
// loop shapes that are refused, the faults of the plain rewrite (a float
// step or limit with a fraction, a test that leaves at another point, a
// counter read after the loop or entering with two values, reads the rewrite
// cannot move), the driver's walk and gates, and the interpreter running
// every program before and after: hand-made loops, seeded simple loops and
// the structured-loop programs of the generator; an out-of-memory sweep.

#include <gtest/gtest.h>

#include <algorithm>

#include "kit/flow_kit.h"
#include "kit/loop_kit.h"
#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "scm_loopcounter.h"

using namespace scmkit;

namespace {

MIR_SRC_REG R(u32 r) { return MirKit::reg(r); }
MIR_SRC_REG I(u32 v) { return MirKit::imm(v); }
MIR_SRC_REG F(float f) { return MirKit::immf(f); }
MIR_SRC_REG PDC(u32 code) { return MirKit::of(SCM_MK_PDC, code); }

constexpr u32 kCounter = 16;
constexpr u32 kAcc = 40;
constexpr u32 kOut = SCM_REG_OUTPUT_BASE;

// What the body does with the counter besides its update.
enum BodyUse {
    kNoUse,
    kCldIndex,    // CLD_IO acc2 <- c[counter]
    kIldIndex,    // ILD_IO acc2 <- v[counter]
    kEmitIndex,   // EMIT_IO acc through the counter
    kAluRead,     // IADD acc2 = counter + 1
    kWrapWrite,   // a repeated move from r19 whose channels wrap onto the counter
    kCallInBody,  // not a use: a call in the body
    kUnwritten,   // not a use: IADD acc2 = r60 + 1, r60 written nowhere
    kSampleRead,  // SAMP acc2 <- counter (one channel): a loop splitting takes
};

struct LoopSpec {
    bool floatLoop = false;
    MIR_SRC_REG start = I(0), limit = I(16), step = I(1);
    u32 compare = SCM_CMP_GE;
    bool swapped = false;        // the test as "limit < counter"
    bool mark = true;            // the update carries the induction mark
    BodyUse use = kCldIndex;
    bool readAfter = false;      // the counter is written to an output after the loop
    bool twoStarts = false;      // an IF gives the counter another start value
    bool enterAtTest = false;    // a branch from before the loop jumps straight to the test
    u32 flow = SCM_FLOW_LOOP;
    bool settled = true;         // a data-flow analysis has run over the fixture
    u32 updateOp = 0;            // the update's opcode (0: IADD, FADD in a float loop)
};

struct Built {
    MIR_INST_KRV* init = nullptr;
    MIR_INST_KRV* test = nullptr;
    MIR_INST_KRV* update = nullptr;
    MIR_INST_KRV* back = nullptr;
    MIR_INST_KRV* use = nullptr;
};

// The data-flow analysis turns reads without a definition into immediates:
// a program is compared after one has run (the pass runs its own again).
void settle(SCM_SHADER_INFO_KRV* sh) {
    ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(sh), SCM_OK);
    scmFreeWebsDefsUsesSpace(sh);
}

// Inputs of the fixtures: r4 and r8 loaded (values that differ per input
// set), r48 = r8 & 15.
void loadInputs(FlowProgram& p) { loadSimpleLoopInputs(p); }

// r16 = start; acc = 0; loop { body; r16 += step } ; out = acc.
Built buildLoop(MirKit& kit, const LoopSpec& s) {
    FlowProgram p(kit);
    Built b;
    loadInputs(p);
    b.init = p.emit(0, s.floatLoop ? EU_OP_FMOV : EU_OP_MOVIMM);
    b.init->dstReg = kCounter;
    b.init->dstKind = SCM_MK_R;
    b.init->src[0] = s.start;
    MIR_INST_KRV* skip = nullptr;
    if (s.twoStarts) {
        skip = p.cond(0, SCM_FLOW_IF_CMP, 4, SCM_CMP_EQ, 0);
        p.movImm(0, kCounter, s.floatLoop ? scmFloatBits_krv(1.0f) : 1u);
    }
    MIR_INST_KRV* zero = p.movImm(0, kAcc, 0);
    if (skip != nullptr)
        skip->branchTarget = zero;
    MIR_INST_KRV* enter = nullptr;
    if (s.enterAtTest) {
        enter = p.cond(0, SCM_FLOW_IF_CMP, 4, SCM_CMP_NE, 0);
        p.movImm(0, kAcc, 5);
    }
    b.test = p.emit(0, s.floatLoop ? EU_OP_B_2SRC : EU_OP_IB, s.flow);
    b.test->compareMode = s.compare;
    b.test->src[0] = s.swapped ? s.limit : R(kCounter);
    b.test->src[1] = s.swapped ? R(kCounter) : s.limit;
    b.test->mirFlags |= SCM_MIRF_SIGNED;
    if (enter != nullptr)
        enter->branchTarget = b.test;
    // The body.
    switch (s.use) {
    case kCldIndex:
        b.use = p.emit(0, EU_OP_CLD_IO);
        b.use->src[0] = R(kCounter);
        b.use->src[0].chanBits |= SCM_CHAN_BROADCAST;
        b.use->src[1] = I((2u << 11) | (1u << 8) | 3u);   // offset 2, channel y, bank 3
        break;
    case kIldIndex:
        b.use = p.emit(0, EU_OP_ILD_IO);
        b.use->src[0] = R(kCounter);
        b.use->src[1] = I(0);
        b.use->inputSlot = 2;
        break;
    case kSampleRead:
        b.use = p.emit(0, EU_OP_SAMP);
        b.use->src[0] = R(kCounter);
        b.use->texWord = 0x1u | (2u << 4);
        b.use->mirFlags |= 1ull << SCM_MIRF_CHAN_SHIFT;
        b.use->dstWriteMask = 1;
        break;
    case kAluRead:
    case kUnwritten:
        b.use = p.emit(0, EU_OP_IADD);
        b.use->src[0] = R(s.use == kAluRead ? kCounter : 60);
        b.use->src[1] = I(1);
        break;
    default: break;
    }
    if (b.use != nullptr) {
        b.use->dstReg = 44;
        b.use->dstKind = SCM_MK_R;
        MIR_INST_KRV* acc = p.emit(0, EU_OP_IADD);
        acc->dstReg = kAcc;
        acc->dstKind = SCM_MK_R;
        acc->src[0] = R(kAcc);
        acc->src[1] = R(44);
    } else {
        MIR_INST_KRV* acc = p.emit(0, EU_OP_IADD);
        acc->dstReg = kAcc;
        acc->dstKind = SCM_MK_R;
        acc->src[0] = R(kAcc);
        acc->src[1] = R(8);
    }
    if (s.use == kEmitIndex) {
        b.use = p.emit(0, EU_OP_EMIT_IO);
        b.use->src[0] = R(kAcc);
        b.use->src[1] = I(0x11);
        b.use->src[2] = R(kCounter);
        b.use->src[2].chanBits |= SCM_CHAN_BROADCAST;
        b.use->mirFlags |= 1ull << SCM_MIRF_CHAN_SHIFT;
    } else if (s.use == kWrapWrite) {
        b.use = p.emit(0, EU_OP_FMOV);
        b.use->dstReg = 19;
        b.use->dstKind = SCM_MK_R;
        b.use->auxValue = 1;   // r19, then r16
        b.use->src[0] = I(100);
    } else if (s.use == kCallInBody) {
        b.use = p.call(0, 1);
    }
    b.update = p.emit(0, s.updateOp != 0 ? s.updateOp : s.floatLoop ? EU_OP_FADD : EU_OP_IADD);
    b.update->dstReg = kCounter;
    b.update->dstKind = SCM_MK_R;
    b.update->src[0] = R(kCounter);
    b.update->src[1] = s.step;
    if (s.mark)
        b.update->mirFlags |= SCM_MIRF_IV_UPDATE;
    b.back = p.branch(0, EU_OP_IB, s.flow == SCM_FLOW_REP ? SCM_FLOW_ENDREP : SCM_FLOW_ENDLOOP, b.test);
    MIR_INST_KRV* exit = p.alu(0, kOut, kAcc);
    b.test->branchTarget = exit;
    if (s.readAfter)
        p.alu(0, kOut + 4, kCounter);
    if (s.use == kCallInBody)
        p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
    p.link();
    if (buildAll(kit.shader()) != SCM_OK)
        ADD_FAILURE() << "blocks";
    if (s.settled)
        settle(kit.shader());
    return b;
}

u32 loopBlock(const Built& b) { return b.test->blockIndex; }

// The conversion of the loop alone, on a fresh data-flow analysis.
u32 convert(MirKit& kit, const Built& b) {
    EXPECT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
    const u32 r = scmDoLoopCounterOpt_krv(kit.shader(), 0, loopBlock(b));
    scmFreeWebsDefsUsesSpace(kit.shader());
    return r;
}

MirCompareOptions options() {
    MirCompareOptions o;
    o.inputSets = 6;
    o.stepBudget = 20000;
    return o;
}

bool hasLoopCounterStart(MirKit& kit, u32 value) {
    for (MIR_INST_KRV* m : kit.list())
        if (m->opcode == EU_OP_MOVIMM && m->dstKind == SCM_MK_LPC && m->dstReg == 0 && m->src[0].regNum == value)
            return true;
    return false;
}

}  // namespace

TEST(ScmLoopCounter, CountedLoopBecomesAnLpc0Loop) {
    MirKit kit;
    Built b = buildLoop(kit, LoopSpec());
    const u32 cldWord = b.use->src[1].regNum;
    ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(convert(kit, b), 0u); }, options()));
    std::vector<MIR_INST_KRV*> l = kit.list();
    auto at = std::find(l.begin(), l.end(), b.test);
    ASSERT_NE(at, l.end());
    ASSERT_NE(at, l.begin());
    // LPC0 = 0 just before the test.
    const MIR_INST_KRV* start = *(at - 1);
    EXPECT_EQ(start->opcode, EU_OP_MOVIMM);
    EXPECT_EQ(start->dstKind, static_cast<u32>(SCM_MK_LPC));
    EXPECT_EQ(start->dstReg, 0u);
    EXPECT_EQ(start->src[0].kind, static_cast<u32>(SCM_MK_IMM));
    EXPECT_EQ(start->src[0].regNum, 0u);
    // The test: IBLPC GE LPC0, 16, no counter action, the loop-head mark.
    EXPECT_EQ(b.test->opcode, EU_OP_IBLPC);
    EXPECT_EQ(b.test->compareMode, static_cast<u32>(SCM_CMP_GE));
    EXPECT_EQ(b.test->compareExt, 0u);
    EXPECT_EQ(b.test->branchAux, 1u);
    EXPECT_EQ(b.test->dstKind, static_cast<u32>(SCM_MK_VOID));
    EXPECT_EQ(b.test->src[0].kind, static_cast<u32>(SCM_MK_LPC));
    EXPECT_EQ(b.test->src[0].regNum, 0u);
    EXPECT_EQ(b.test->src[1].kind, static_cast<u32>(SCM_MK_IMM));
    EXPECT_EQ(b.test->src[1].regNum, 16u);
    EXPECT_EQ(b.test->instClass, static_cast<u32>(SCM_FLOW_LOOP));
    EXPECT_TRUE(b.test->mirFlags & SCM_MIRF_SIGNED);
    // The loop end: always taken, adds the step to LPC0, back to the test.
    EXPECT_EQ(b.back->opcode, EU_OP_IBLPC);
    EXPECT_EQ(b.back->compareMode, static_cast<u32>(SCM_CMP_ALWAYS));
    EXPECT_EQ(b.back->compareExt, 1u);
    EXPECT_EQ(b.back->compareAux, 1u);
    EXPECT_EQ(b.back->src[0].kind, static_cast<u32>(SCM_MK_LPC));
    EXPECT_EQ(b.back->src[1].regNum, 16u);
    EXPECT_EQ(b.back->branchTarget, b.test);
    EXPECT_TRUE(b.back->mirFlags & SCM_MIRF_SIGNED);
    // The constant load is indexed by the loop counter; the update is gone.
    EXPECT_EQ(b.use->opcode, 0x84131005u);
    EXPECT_EQ(b.use->src[0].kind, static_cast<u32>(SCM_MK_ILPC));
    EXPECT_EQ(b.use->src[0].regNum, 0u);
    EXPECT_EQ(b.use->src[1].regNum, cldWord);
    EXPECT_EQ(std::find(l.begin(), l.end(), b.update), l.end());
    // The compile driver's rebuild finds a consistent graph.
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    EXPECT_EQ(checkAllFlow(kit.shader()), "");
}

TEST(ScmLoopCounter, IndexedReadsMoveOntoTheLoopCounter) {
    // An input load and an indexed emit: ILD_IO -> ILD_IOL, EMIT_IO -> EMIT_IOL.
    struct Case {
        BodyUse use;
        u32 after;
    } cases[] = {{kIldIndex, EU_OP_ILD_IOL}, {kEmitIndex, EU_OP_EMIT_IOL}};
    for (const Case& c : cases) {
        MirKit kit;
        LoopSpec s;
        s.use = c.use;
        s.limit = I(5);
        Built b = buildLoop(kit, s);
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(convert(kit, b), 0u); }, options())) << c.after;
        EXPECT_EQ(b.use->opcode, c.after);
        const u32 slot = c.use == kEmitIndex ? 2 : 0;
        EXPECT_EQ(b.use->src[slot].kind, static_cast<u32>(SCM_MK_ILPC));
    }
}

TEST(ScmLoopCounter, BoundsAndValues) {
    // Start, limit and step as immediates or predefined constants, integer
    // and float loops: the values the loop counter gets, or refusal.
    struct Case {
        const char* what;
        bool floatLoop;
        MIR_SRC_REG start, limit, step;
        bool converted;
        u32 lpcStart, lpcLimit, lpcStep;
    } cases[] = {
        {"0, 16, 1", false, I(0), I(16), I(1), true, 0, 16, 1},
        {"limit 256", false, I(0), I(256), I(1), true, 0, 256, 1},
        {"start 256", false, I(256), I(256), I(1), true, 256, 256, 1},
        {"step 63", false, I(3), I(200), I(63), true, 3, 200, 63},
        {"step 64: past the compare's 6-bit increment", false, I(3), I(200), I(64), false, 0, 0, 0},
        {"step 256", false, I(3), I(200), I(256), false, 0, 0, 0},
        {"limit 257", false, I(0), I(257), I(1), false, 0, 0, 0},
        {"start 257", false, I(257), I(300), I(1), false, 0, 0, 0},
        {"step 257", false, I(0), I(16), I(257), false, 0, 0, 0},
        {"negative start", false, I(0xFFFFFFFFu), I(16), I(1), false, 0, 0, 0},
        {"negative step", false, I(20), I(16), I(0xFFFFFFFFu), false, 0, 0, 0},
        {"predefined 0 and integer 1", false, PDC(0), PDC(4), PDC(4), true, 0, 1, 1},
        {"predefined all ones", false, I(0), PDC(3), I(1), false, 0, 0, 0},
        {"float 0, 8, 1", true, F(0.0f), F(8.0f), F(1.0f), true, 0, 8, 1},
        {"float -0.0 start", true, F(-0.0f), F(3.0f), F(1.0f), true, 0, 3, 1},
        {"float predefined 2.0 step", true, PDC(0), F(9.0f), PDC(5), true, 0, 9, 2},
        {"float limit 256", true, F(0.0f), F(256.0f), F(32.0f), true, 0, 256, 32},
        {"float step 64", true, F(0.0f), F(256.0f), F(64.0f), false, 0, 0, 0},
        {"float limit 257", true, F(0.0f), F(257.0f), F(64.0f), false, 0, 0, 0},
        {"float negative start", true, F(-1.0f), F(3.0f), F(1.0f), false, 0, 0, 0},
        {"float step 0.5", true, F(0.0f), F(3.0f), F(0.5f), false, 0, 0, 0},
        {"float predefined 0.5 step", true, F(0.0f), F(3.0f), PDC(2), false, 0, 0, 0},
        {"float step 1.5 (truncation)", true, F(0.0f), F(6.0f), F(1.5f), false, 0, 0, 0},
        {"float limit 8.5 (truncation)", true, F(0.0f), F(8.5f), F(1.0f), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        MirKit kit;
        LoopSpec s;
        s.floatLoop = c.floatLoop;
        s.start = c.start;
        s.limit = c.limit;
        s.step = c.step;
        s.use = c.floatLoop ? kNoUse : kCldIndex;
        Built b = buildLoop(kit, s);
        u32 r = 2;
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { r = convert(kit, b); }, options())) << c.what;
        EXPECT_EQ(r, c.converted ? 0u : 1u) << c.what;
        if (c.converted) {
            EXPECT_TRUE(hasLoopCounterStart(kit, c.lpcStart)) << c.what;
            EXPECT_EQ(b.test->src[1].regNum, c.lpcLimit) << c.what;
            EXPECT_EQ(b.back->compareAux, c.lpcStep) << c.what;
        } else {
            EXPECT_EQ(b.test->opcode, c.floatLoop ? EU_OP_B_2SRC : EU_OP_IB) << c.what;
            const std::vector<MIR_INST_KRV*> l = kit.list();
            EXPECT_NE(l.end(), std::find(l.begin(), l.end(), b.update)) << c.what;
        }
    }
}

// A literal integer step comes from the translators as the short-immediate
// add IADDI, which adds the same as IADD: such a loop converts too, within
// the same bound on the step.
TEST(ScmLoopCounter, AnUpdateByTheShortImmediateAdd) {
    struct Case {
        u32 op;
        MIR_SRC_REG step;
        bool converted;
    } cases[] = {
        {EU_OP_IADDI, I(1), true},
        {EU_OP_IADDI, I(3), true},
        {EU_OP_IADDI, I(64), false},
    };
    for (const Case& c : cases) {
        MirKit kit;
        LoopSpec s;
        s.updateOp = c.op;
        s.step = c.step;
        Built b = buildLoop(kit, s);
        u32 r = 2;
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { r = convert(kit, b); }, options())) << std::hex << c.op;
        EXPECT_EQ(r, c.converted ? 0u : 1u) << std::hex << c.op << " step " << std::dec << c.step.regNum;
        if (c.converted) {
            EXPECT_EQ(b.back->opcode, EU_OP_IBLPC);
            EXPECT_EQ(b.back->compareAux, c.step.regNum);
        }
    }
}

TEST(ScmLoopCounter, LoopsThatStay) {
    // Each case keeps the loop (result 1) and the program's meaning.
    struct Case {
        const char* what;
        LoopSpec spec;
        u32 version;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change, u32 version = 0xFFFF0500u) {
        LoopSpec s;
        change(s);
        cases.push_back({what, s, version});
    };
    add("shader model 3", [](LoopSpec&) {}, 0xFFFF0300u);
    add("no induction mark", [](LoopSpec& s) { s.mark = false; });
    add("a REP loop", [](LoopSpec& s) { s.flow = SCM_FLOW_REP; });
    add("an ALU read of the counter", [](LoopSpec& s) { s.use = kAluRead; });
    add("a float loop reading the counter", [](LoopSpec& s) {
        s.floatLoop = true;
        s.start = F(0.0f);
        s.limit = F(4.0f);
        s.step = F(1.0f);
        s.use = kIldIndex;
    });
    add("a repeated write wrapping onto the counter", [](LoopSpec& s) { s.use = kWrapWrite; });
    add("a call in the body", [](LoopSpec& s) { s.use = kCallInBody; });
    add("the counter read after the loop", [](LoopSpec& s) { s.readAfter = true; });
    add("two start values", [](LoopSpec& s) { s.twoStarts = true; });
    add("a test leaving above the limit", [](LoopSpec& s) { s.compare = SCM_CMP_GT; });
    add("a test leaving at equality", [](LoopSpec& s) { s.compare = SCM_CMP_EQ; });
    add("a limit register", [](LoopSpec& s) { s.limit = R(48); });
    add("a swapped test at limit 256 (counter reaches 257)", [](LoopSpec& s) {
        s.swapped = true;
        s.compare = SCM_CMP_LT;
        s.limit = I(256);
    });
    for (const Case& c : cases) {
        MirKit kit(c.version, c.spec.use == kCallInBody ? 2 : 1);
        Built b = buildLoop(kit, c.spec);
        const std::string before = mirProgramListing(kit.shader());
        MirCompareOptions o = options();
        if (c.spec.use == kCallInBody)
            o.stepBudget = 40000;
        u32 r = 2;
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { r = convert(kit, b); }, o)) << c.what;
        EXPECT_EQ(r, 1u) << c.what;
        EXPECT_EQ(mirProgramListing(kit.shader()), before) << c.what;
    }
}

TEST(ScmLoopCounter, TestShapesThatKeepTheirMeaning) {
    // "limit < counter" leaves one step later than "counter >= limit": the
    // loop counter gets limit + 1. A branch that entered at the test enters
    // at the loop counter's start.
    {
        MirKit kit;
        LoopSpec s;
        s.swapped = true;
        s.compare = SCM_CMP_LT;
        s.limit = I(6);
        Built b = buildLoop(kit, s);
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(convert(kit, b), 0u); }, options()));
        EXPECT_EQ(b.test->src[1].regNum, 7u);
    }
    {
        MirKit kit;
        LoopSpec s;
        s.enterAtTest = true;
        Built b = buildLoop(kit, s);
        MIR_INST_KRV* enter = nullptr;
        for (MIR_INST_KRV* m : kit.list())
            if (m->branchTarget == b.test && m != b.back)
                enter = m;
        ASSERT_NE(enter, nullptr);
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(convert(kit, b), 0u); }, options()));
        ASSERT_NE(enter->branchTarget, nullptr);
        EXPECT_EQ(enter->branchTarget->dstKind, static_cast<u32>(SCM_MK_LPC));
        EXPECT_EQ(enter->branchTarget->next, b.test);
        EXPECT_EQ(b.back->branchTarget, b.test);
    }
}

TEST(ScmLoopCounter, SharedHelpers) {
    // SKIP_SRC_BY_MASK: the run mask of sample and emit sources (slot 0), the
    // channel mask of memory offsets (slot 1), nothing else.
    MIR_INST_KRV m = {};
    m.opcode = EU_OP_EMIT;
    m.mirFlags = 0x5ull << SCM_MIRF_CHAN_SHIFT;   // channels x and z
    EXPECT_EQ(SKIP_SRC_BY_MASK(&m, 0, 0), 0u);
    EXPECT_EQ(SKIP_SRC_BY_MASK(&m, 0, 1), 1u);
    EXPECT_EQ(SKIP_SRC_BY_MASK(&m, 0, 2), 0u);
    EXPECT_EQ(SKIP_SRC_BY_MASK(&m, 0, 4), 1u);
    EXPECT_EQ(SKIP_SRC_BY_MASK(&m, 1, 1), 0u);
    EXPECT_EQ(SKIP_SRC_BY_MASK(&m, 2, 1), 0u);
    m.opcode = EU_OP_IADD;
    EXPECT_EQ(SKIP_SRC_BY_MASK(&m, 0, 1), 0u);
    m.opcode = 0x80001812u;
    m.mirFlags2 = 0x20u;   // channel y
    EXPECT_EQ(SKIP_SRC_BY_MASK(&m, 1, 0), 1u);
    EXPECT_EQ(SKIP_SRC_BY_MASK(&m, 1, 1), 0u);
    m.opcode = 0x80001816u;   // bit 2 set: the same class
    EXPECT_EQ(SKIP_SRC_BY_MASK(&m, 1, 0), 1u);

    // scmGetFinalSource: constants as they are (broadcast mark cleared), the
    // start of a counter through its definitions, a register without them.
    MirKit kit;
    LoopSpec s;
    s.start = I(7);
    Built b = buildLoop(kit, s);
    ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
    MIR_SRC_REG out = {};
    MIR_SRC_REG c = PDC(5);
    c.chanBits |= SCM_CHAN_BROADCAST;
    EXPECT_EQ(scmGetFinalSource(kit.shader(), b.test, &c, &out, 1), 1u);
    EXPECT_EQ(out.kind, static_cast<u32>(SCM_MK_PDC));
    EXPECT_EQ(out.chanBits & SCM_CHAN_BROADCAST, 0u);
    EXPECT_EQ(scmGetFinalSource(kit.shader(), b.test, &b.test->src[0], &out, 1), 1u);
    EXPECT_EQ(out.kind, static_cast<u32>(SCM_MK_IMM));
    EXPECT_EQ(out.regNum, 7u);
    EXPECT_EQ(scmGetFinalSource(kit.shader(), b.test, &b.test->src[0], &out, 0), 1u);
    EXPECT_EQ(out.kind, static_cast<u32>(SCM_MK_R));
    EXPECT_EQ(out.regNum, kCounter);
    MIR_SRC_REG input = R(8);   // read, never written
    EXPECT_EQ(scmGetFinalSource(kit.shader(), b.test, &input, &out, 1), 0u);
    EXPECT_EQ(out.regNum, 8u);
    scmFreeWebsDefsUsesSpace(kit.shader());
}

TEST(ScmLoopWithLpcPass, GatesAndWalk) {
    // Bit 53 converts every simple loop of every routine; bit 45 alone does
    // not, and splits a loop with a sample (which the conversion then leaves
    // alone); an emptied block comes out unused.
    struct Case {
        u64 options;
        BodyUse use;
        bool converted;
        bool split;
    } cases[] = {{SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER), kCldIndex, true, false},
                 {SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT), kCldIndex, false, false},
                 {SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT) | SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER), kCldIndex, true, false},
                 {SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER), kSampleRead, false, false},
                 {SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT), kSampleRead, false, true},
                 {SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT) | SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER), kSampleRead, false, true}};
    for (const Case& c : cases) {
        MirKit kit;
        LoopSpec s;
        s.limit = I(3);
        s.use = c.use;
        Built b = buildLoop(kit, s);
        kit.shader()->optionFlags = c.options;
        ROUTINE_KRV* rt = kit.routine();
        const u32 spare = rt->blockCount + 2;
        rt->blocks[spare].used = 1;   // an emptied block at the end of the walk
        rt->blocks[spare].unreachable = 1;
        rt->blockCount++;
        i32 r = -1;
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { r = scmLoopWithLPCOpt_krv(kit.shader()); }, options()));
        EXPECT_EQ(r, SCM_OK);
        EXPECT_EQ(b.test->opcode == EU_OP_IBLPC, c.converted) << std::hex << c.options;
        // A split loop: the sample reads its ring, an inner loop counts on LPC0.
        EXPECT_EQ(b.use->opcode == EU_OP_FMOV && b.use->src[0].kind == SCM_MK_R_XS, c.split) << std::hex << c.options;
        EXPECT_EQ(b.test->next->opcode == EU_OP_MOVIMM && b.test->next->dstKind == SCM_MK_LPC, c.split);
        EXPECT_EQ(rt->blocks[spare].used, 0u);
        EXPECT_EQ(kit.shader()->compileState->defs->count, 0u);   // the webs were freed
    }
}

TEST(ScmLoopWithLpcPass, AnalysisOnlyWithACandidate) {
    // The data-flow analysis turns a read of a register nothing writes into
    // zero: the pass runs it only when a loop may be converted.
    for (bool mark : {false, true}) {
        MirKit kit;
        LoopSpec s;
        s.use = kUnwritten;
        s.mark = mark;
        s.settled = false;
        Built b = buildLoop(kit, s);
        kit.shader()->optionFlags = SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER);
        EXPECT_EQ(scmLoopWithLPCOpt_krv(kit.shader()), SCM_OK);
        EXPECT_EQ(b.use->src[0].kind, mark ? static_cast<u32>(SCM_MK_IMM) : static_cast<u32>(SCM_MK_R)) << mark;
        EXPECT_EQ(b.test->opcode == EU_OP_IBLPC, mark);
    }
}

TEST(ScmLoopWithLpcPass, SeededSimpleLoops) {
    // One to three loops in a row over random bounds, steps, tests and
    // bodies; the same counter register now and then (loop_kit.h). Every
    // program computes the same after the pass; a good share of the loops
    // is converted.
    int converted = 0, loops = 0;
    for (u32 seed = 1; seed <= 150; ++seed) {
        MirKit kit;
        const SimpleLoops built = buildSimpleLoops(kit, seed);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        settle(kit.shader());
        kit.shader()->optionFlags = SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER);
        MirCompareOptions o = options();
        o.inputSets = 3;
        o.stepBudget = 60000;
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(scmLoopWithLPCOpt_krv(kit.shader()), SCM_OK); }, o))
            << seed;
        for (const SimpleLoop& l : built.loops) {
            loops++;
            converted += l.test->opcode == EU_OP_IBLPC ? 1 : 0;
        }
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(checkAllFlow(kit.shader()), "") << seed;
    }
    EXPECT_GT(converted, loops / 8);
    EXPECT_LT(converted, loops);
}

TEST(ScmLoopWithLpcPass, SeededSimpleLoopsOfEveryStepKind) {
    // The same with every step kind, extra induction variables and trip
    // counters, with and without a sample per body: the pass keeps every
    // result; without samples a share of the loops is converted.
    for (bool sample : {false, true}) {
        int converted = 0, loops = 0;
        for (u32 seed = 1; seed <= 60; ++seed) {
            MirKit kit;
            SimpleLoopShape shape = SimpleLoopShape::all();
            shape.sample = sample;
            const SimpleLoops built = buildSimpleLoops(kit, seed, shape);
            ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
            settle(kit.shader());
            kit.shader()->optionFlags = SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER);
            MirCompareOptions o = options();
            o.inputSets = 3;
            o.stepBudget = 200000;
            ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(scmLoopWithLPCOpt_krv(kit.shader()), SCM_OK); }, o))
                << seed;
            for (const SimpleLoop& l : built.loops) {
                loops++;
                converted += l.test->opcode == EU_OP_IBLPC ? 1 : 0;
            }
            ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
            EXPECT_EQ(checkAllFlow(kit.shader()), "") << seed;
        }
        if (!sample) {
            EXPECT_GT(converted, loops / 20);
            EXPECT_LT(converted, loops);
        }
    }
}

TEST(ScmLoopWithLpcPass, GeneratedStructuredPrograms) {
    // Nested loops with ifs, breaks, continues and calls: the innermost
    // single-block loops are converted, the others stay, and every routine
    // computes the same.
    int converted = 0;
    for (u32 seed = 1; seed <= 120; ++seed) {
        MirKit kit(0xFFFF0500u, 3);
        ProgramShape shape;
        shape.structuredLoops = true;
        generateProgram(kit, seed, shape);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        for (u32 r = 0; r < sh->routineCount; ++r)
            for (MIR_INST_KRV* m = kit.routine(r)->firstMir; m != nullptr; m = m->next) {
                if (m->opcode == EU_OP_IADD && m->next != nullptr && m->next->instClass == SCM_FLOW_ENDLOOP)
                    m->mirFlags |= SCM_MIRF_IV_UPDATE;
                if (m == kit.routine(r)->lastMir)
                    break;
            }
        settle(sh);
        sh->optionFlags = SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER);
        MirCompareOptions o;
        o.inputSets = 4;
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmLoopWithLPCOpt_krv(sh), SCM_OK); }, o)) << seed;
        for (u32 r = 0; r < sh->routineCount; ++r)
            for (MIR_INST_KRV* m = kit.routine(r)->firstMir; m != nullptr; m = m->next) {
                converted += m->opcode == EU_OP_IBLPC && m->compareMode == SCM_CMP_GE ? 1 : 0;
                if (m == kit.routine(r)->lastMir)
                    break;
            }
        ASSERT_EQ(buildAll(sh), SCM_OK);
        EXPECT_EQ(checkAllFlow(sh), "") << seed;
    }
    EXPECT_GT(converted, 20);
}

TEST(ScmLoopWithLpcPass, OutOfMemorySweep) {
    // Every allocation of the pass fails in turn, from the compiler's memory
    // and from the scratch heap, the instruction pool used up first so that
    // the loop counter's start needs new memory: a failed data-flow analysis
    // leaves everything (1), a failed start leaves the loop and stops the pass
    // (0x80000002); otherwise the loop is converted.
    int stopped = 0, analysisFailed = 0;
    for (int heap = 0; heap < 2; ++heap) {
        for (u64 n = 1;; ++n) {
            MirKit kit;
            Built b = buildLoop(kit, LoopSpec());
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            sh->optionFlags = SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER);
            {
                ScratchFailer drain(1);
                for (int i = 0; i < 1000000 && scmGetMirInstFromFree_krv(sh) != nullptr; ++i) {
                }
            }
            const std::string before = mirProgramListing(sh);
            const u64 base = kit.fake().calls();
            i32 r = 0;
            u64 requests = 0;
            sh->compileStatus = 0;
            ASSERT_TRUE(mirSameResults(sh, [&] {
                kit.fake().failAt(heap == 0 ? n : 0);
                ScratchFailer refuse(heap == 1 ? n : 0);
                r = scmLoopWithLPCOpt_krv(sh);
                requests = refuse.requests();
                kit.fake().failAt(0);
            }, options())) << n;
            if (heap == 0 ? kit.fake().calls() - base < n : requests < n) {
                EXPECT_EQ(r, SCM_OK);
                EXPECT_EQ(b.test->opcode, EU_OP_IBLPC);
                break;
            }
            EXPECT_TRUE(sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) << n;
            EXPECT_EQ(mirProgramListing(sh), before) << n;
            if (r == 1) {
                analysisFailed++;
            } else {
                ASSERT_EQ(r, SCM_E_OUTOFMEMORY) << heap << " " << n;
                stopped++;
            }
            ASSERT_LT(n, 2000u);
        }
    }
    EXPECT_GT(analysisFailed, 0);
    EXPECT_GT(stopped, 0);
}
