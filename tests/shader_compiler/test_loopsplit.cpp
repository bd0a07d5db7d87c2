// Loop splitting: which loops are split and which are left (candidates, the
// refusals of shapes whose split would compute something else), the four-step
// offsets of every step kind, the ring and the inner hardware loop, the
// induction-variable rewrite (float variables derived from the counter,
// integer ones refused), the shared helpers, seeded loops run before and
// after on the MIR interpreter, and an out-of-memory sweep.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "kit/gen_loopsplit.h"
#include "kit/loop_kit.h"
#include "kit/mir_compare.h"
#include "kit/mir_interpreter.h"
#include "scm_dfa.h"
#include "scm_loopcounter.h"
#include "scm_loopsplit.h"

using namespace scmkit;

namespace {

MIR_SRC_REG R(u32 r) { return MirKit::reg(r); }
MIR_SRC_REG I(u32 v) { return MirKit::imm(v); }
MIR_SRC_REG F(float f) { return MirKit::immf(f); }
MIR_SRC_REG PDC(u32 code) { return MirKit::of(SCM_MK_PDC, code); }

MirCompareOptions options() {
    MirCompareOptions o;
    o.inputSets = 6;
    o.stepBudget = 40000;
    o.compareAllWritten = false;
    return o;
}

// Loop splitting of the fixture's loop alone, on a fresh data-flow analysis.
u32 split(MirKit& kit, const SplitLoopBuilt& b) {
    EXPECT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
    const u32 r = scmDoLoopSplitOpt_krv(kit.shader(), 0, b.test->blockIndex);
    scmFreeWebsDefsUsesSpace(kit.shader());
    return r;
}

bool wasSplit(MirKit& kit) {
    for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next)
        if (m->opcode == EU_OP_IBLPC)
            return true;
    return false;
}

MIR_INST_KRV* findOp(MirKit& kit, u32 opcode, u32 dstKind = SCM_NONE) {
    for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next)
        if (m->opcode == opcode && (dstKind == SCM_NONE || m->dstKind == dstKind))
            return m;
    return nullptr;
}

struct Row {
    const char* name;
    SplitLoopSpec spec;
    u32 version;
    u32 result;   // of scmDoLoopSplitOpt_krv
    bool split;
};

SplitLoopSpec with(void (*edit)(SplitLoopSpec&)) {
    SplitLoopSpec s;
    edit(s);
    return s;
}

}  // namespace

TEST(ScmLoopSplit, CandidatesAndRefusals) {
    const Row rows[] = {
        {"integer loop, step 1", SplitLoopSpec(), 0xFFFF0400u, 0, true},
        {"integer loop, step 2", with([](SplitLoopSpec& s) { s.step = I(2); }), 0xFFFF0400u, 0, true},
        {"predefined integer 1", with([](SplitLoopSpec& s) { s.step = PDC(4); }), 0xFFFF0500u, 0, true},
        {"step in a register", with([](SplitLoopSpec& s) { s.step = R(48); }), 0xFFFF0500u, 0, true},
        {"limit in a register", with([](SplitLoopSpec& s) { s.limit = R(8); }), 0xFFFF0500u, 0, true},
        {"sample of the counter itself", with([](SplitLoopSpec& s) { s.coord = SplitLoopSpec::kCounterDirect; }),
         0xFFFF0500u, 0, true},
        {"sample of loop-invariant inputs", with([](SplitLoopSpec& s) { s.coord = SplitLoopSpec::kFromInput; }),
         0xFFFF0500u, 0, true},
        {"unsigned test", with([](SplitLoopSpec& s) { s.isSigned = false; s.start = I(2); }), 0xFFFF0500u, 0, true},
        {"float loop, step 1.0",
         with([](SplitLoopSpec& s) { s.floatLoop = true; s.start = F(0.0f); s.limit = F(9.0f); s.step = F(1.0f); }),
         0xFFFF0500u, 0, true},
        {"float loop, predefined 0.5",
         with([](SplitLoopSpec& s) { s.floatLoop = true; s.start = F(1.0f); s.limit = F(5.0f); s.step = PDC(2); }),
         0xFFFF0500u, 0, true},
        {"a float variable beside the counter", with([](SplitLoopSpec& s) {
             s.variable = true;
             s.coord = SplitLoopSpec::kFromVariable;
         }),
         0xFFFF0500u, 0, true},
        // Not candidates.
        {"shader model 3", SplitLoopSpec(), 0xFFFF0300u, 1, false},
        {"no sample", with([](SplitLoopSpec& s) { s.samples = 0; }), 0xFFFF0500u, 1, false},
        {"two samples", with([](SplitLoopSpec& s) { s.samples = 2; }), 0xFFFF0500u, 1, false},
        {"REP loop", with([](SplitLoopSpec& s) { s.flow = SCM_FLOW_REP; }), 0xFFFF0500u, 1, false},
        // Refused: the split would compute something else.
        {"no start value", with([](SplitLoopSpec& s) { s.startUnknown = true; }), 0xFFFF0500u, 1, false},
        {"counter read after the loop", with([](SplitLoopSpec& s) { s.readAfter = true; }), 0xFFFF0500u, 1, false},
        {"predefined step outside the table (1.0 bits)", with([](SplitLoopSpec& s) { s.step = PDC(1); }),
         0xFFFF0500u, 1, false},
        {"predefined all ones steps down", with([](SplitLoopSpec& s) { s.step = PDC(3); s.start = I(20); }),
         0xFFFF0500u, 1, false},
        {"counter > limit", with([](SplitLoopSpec& s) { s.compare = SCM_CMP_GT; }), 0xFFFF0500u, 1, false},
        {"float step that does not add exactly",
         with([](SplitLoopSpec& s) { s.floatLoop = true; s.start = F(0.0f); s.limit = F(1.0f); s.step = F(0.1f); }),
         0xFFFF0500u, 1, false},
        {"register step, unsigned test", with([](SplitLoopSpec& s) { s.step = R(48); s.isSigned = false; }),
         0xFFFF0500u, 1, false},
        {"an integer variable beside the counter", with([](SplitLoopSpec& s) {
             s.variable = true;
             s.variableIsInt = true;
             s.xStart = 3;
             s.xStep = 3;
         }),
         0xFFFF0500u, 1, false},
        {"the counter's update reads it in source 1", with([](SplitLoopSpec& s) { s.counterInSource1 = true; }),
         0xFFFF0500u, 1, false},
        // Taken in hand but not split: the coordinate comes from the step before.
        {"coordinate written later in the body", with([](SplitLoopSpec& s) { s.coord = SplitLoopSpec::kWrittenLater; }),
         0xFFFF0500u, 0, false},
        {"producer reads its own previous result", with([](SplitLoopSpec& s) { s.coord = SplitLoopSpec::kSelfUpdated; }),
         0xFFFF0500u, 0, false},
        // The producers' copies write their own registers: a producer's
        // value read after the loop keeps the body's last value.
        {"producer's value read after the loop", with([](SplitLoopSpec& s) { s.coordReadAfter = true; }), 0xFFFF0500u,
         0, true},
        {"producer's value read in the next step", with([](SplitLoopSpec& s) { s.coordReadBefore = true; }),
         0xFFFF0500u, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MirKit kit(row.version);
        SplitLoopBuilt b = buildSplitLoop(kit, row.spec);
        u32 r = 99;
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { r = split(kit, b); }, options()));
        EXPECT_EQ(r, row.result);
        EXPECT_EQ(wasSplit(kit), row.split);
        EXPECT_EQ(b.sample != nullptr && b.sample->opcode == EU_OP_FMOV, row.split);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(checkAllFlow(kit.shader()), "");
    }
}

TEST(ScmLoopSplit, FourStepOffsets) {
    // The offset in front of the loop for each step kind, worked out by hand:
    // 4 x step for immediates, the table of the predefined constants, a shift
    // left by 2 of a register step (a 16-bit multiply would drop high bits).
    struct Case {
        const char* name;
        bool floatLoop;
        MIR_SRC_REG step;
        u32 opcode;
        u32 value;   // MOVIMM immediate
    } cases[] = {
        {"integer 1", false, I(1), EU_OP_MOVIMM, 4},
        {"integer 2", false, I(2), EU_OP_MOVIMM, 8},
        {"integer 3", false, I(3), EU_OP_MOVIMM, 12},
        {"predefined integer 1", false, PDC(4), EU_OP_MOVIMM, 4},
        {"float 1.0", true, F(1.0f), EU_OP_MOVIMM, 0x40800000u},    // 4.0
        {"float 0.5", true, F(0.5f), EU_OP_MOVIMM, 0x40000000u},    // 2.0
        {"predefined 1.0", true, PDC(1), EU_OP_MOVIMM, 0x40800000u},
        {"predefined 0.5", true, PDC(2), EU_OP_MOVIMM, 0x40000000u},
        {"predefined 2.0", true, PDC(5), EU_OP_MOVIMM, 0x41000000u},  // 8.0
        {"predefined 4.0", true, PDC(6), EU_OP_MOVIMM, 0x41800000u},  // 16.0
        {"predefined 0.25", true, PDC(7), EU_OP_MOVIMM, 0x3F800000u}, // 1.0
        {"register", false, R(48), EU_OP_SHL, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MirKit kit;
        SplitLoopSpec s;
        s.floatLoop = c.floatLoop;
        s.step = c.step;
        if (c.floatLoop) {
            s.start = F(0.0f);
            s.limit = F(6.0f);
        }
        SplitLoopBuilt b = buildSplitLoop(kit, s);
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(split(kit, b), 0u); }, options()));
        ASSERT_TRUE(wasSplit(kit));
        // t2 = limit + t1 just before the test; t1 before it.
        MIR_INST_KRV* t2 = b.test->prev;
        MIR_INST_KRV* t1 = t2->prev;
        ASSERT_NE(t1, nullptr);
        EXPECT_EQ(t2->opcode, c.floatLoop ? EU_OP_FADD : EU_OP_IADD);
        EXPECT_EQ(t2->src[1].regNum, t1->dstReg);
        EXPECT_EQ(b.test->src[1].kind, static_cast<u32>(SCM_MK_R));
        EXPECT_EQ(b.test->src[1].regNum, t2->dstReg);
        EXPECT_EQ(t1->opcode, c.opcode);
        if (c.opcode == EU_OP_MOVIMM) {
            EXPECT_EQ(t1->src[0].kind, static_cast<u32>(SCM_MK_IMM));
            EXPECT_EQ(t1->src[0].regNum, c.value);
        } else {
            EXPECT_EQ(t1->src[0].regNum, 48u);
            EXPECT_EQ(t1->src[1].kind, static_cast<u32>(SCM_MK_IMM));
            EXPECT_EQ(t1->src[1].regNum, c.value);
        }
    }
}

TEST(ScmLoopSplit, TheRingAndTheInnerLoop) {
    MirKit kit;
    SplitLoopSpec s;
    s.limit = I(9);
    SplitLoopBuilt b = buildSplitLoop(kit, s);
    SCM_COMPILE_STATE_KRV* cs = kit.shader()->compileState;
    const u32 arrays = cs->xSharpCount, ranges = cs->xArrayRegCount;
    ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(split(kit, b), 0u); }, options()));
    // One new x# record: its own index as id, four elements, base (id + 0xC90) x 256.
    ASSERT_EQ(cs->xSharpCount, arrays + 1);
    EXPECT_EQ(cs->xArrayRegCount, ranges + 1);
    const u32 id = arrays;
    const SCM_XSHARP_INFO_KRV& xs = cs->xSharpInfo[id];
    EXPECT_EQ(xs.arrayId, id);
    EXPECT_EQ(xs.flags & 7u, 6u);
    EXPECT_EQ(xs.regCount, 4u);
    EXPECT_EQ(xs.firstReg, 0xC9000u + 256u * id);
    EXPECT_TRUE(kit.shader()->shaderFlags & SCM_SHF_XARRAY_IN_REGS);
    // The loop counters: LPC0 from 0, LPC1 (the ring index) from 16.
    MIR_INST_KRV* A3 = b.test->next;
    MIR_INST_KRV* A4 = A3->next;
    EXPECT_EQ(A3->opcode, EU_OP_MOVIMM);
    EXPECT_EQ(A3->dstKind, static_cast<u32>(SCM_MK_LPC));
    EXPECT_EQ(A3->dstReg, 0u);
    EXPECT_EQ(A3->src[0].regNum, 0u);
    EXPECT_EQ(A4->dstReg, 1u);
    EXPECT_EQ(A4->src[0].regNum, 16u);
    EXPECT_EQ(A4->src[0].indexReg, id);
    MIR_INST_KRV* A5 = A4->next;
    EXPECT_EQ(A5->opcode, EU_OP_IBLPC);
    EXPECT_EQ(A5->compareMode, static_cast<u32>(SCM_CMP_GE));
    EXPECT_EQ(A5->src[1].regNum, 4u);
    EXPECT_EQ(A5->branchTarget, b.back);
    // The sample reads the ring; its copy after N11 writes it.
    MIR_INST_KRV* S = b.sample;
    EXPECT_EQ(S->opcode, EU_OP_FMOV);
    EXPECT_EQ(S->src[0].kind, static_cast<u32>(SCM_MK_R_XS));
    EXPECT_EQ(S->src[0].regNum, 1u);
    EXPECT_EQ(S->src[0].indexKind, static_cast<u32>(SCM_MK_ILPC));
    EXPECT_EQ(S->src[0].indexReg, id);
    EXPECT_TRUE(S->mirFlags2 & SCM_MIRF2_SPLIT_MARK);
    MIR_INST_KRV* ring = findOp(kit, EU_OP_SAMP, SCM_MK_R_XS);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->dstReg, 1u);
    EXPECT_EQ(ring->dstIndexKind, static_cast<u32>(SCM_MK_ILPC));
    EXPECT_EQ(ring->dstIndexReg, id);
    EXPECT_EQ(ring->dstIndexInit, A4);
    // The update, then the ring step and the inner loop's back branch.
    MIR_INST_KRV* A9 = b.update->next;
    MIR_INST_KRV* A10 = A9->next;
    EXPECT_EQ(A9->opcode, EU_OP_LPCMPI);
    EXPECT_EQ(A9->dstKind, static_cast<u32>(SCM_MK_P));
    EXPECT_EQ(A9->dstReg, 6152u);
    EXPECT_EQ(A9->compareExt, 1u);
    EXPECT_EQ(A9->compareAux, 4u);
    EXPECT_EQ(A10->opcode, EU_OP_IBLPC);
    EXPECT_EQ(A10->compareMode, static_cast<u32>(SCM_CMP_ALWAYS));
    EXPECT_EQ(A10->branchTarget, A5);
    EXPECT_EQ(A10->next, b.back);
    // N11 skips the early part once the counter reaches the limit.
    MIR_INST_KRV* N11 = nullptr;
    for (MIR_INST_KRV* m = b.sample; m != nullptr && m != b.update; m = m->next)
        if (m->opcode == EU_OP_IB && m->branchTarget == b.update)
            N11 = m;
    ASSERT_NE(N11, nullptr);
    EXPECT_EQ(N11->compareMode, static_cast<u32>(SCM_CMP_GE));
    EXPECT_EQ(N11->src[0].regNum, 16u);
    for (MIR_INST_KRV* m : {N11, b.update, A5, A10, b.back})
        EXPECT_TRUE(m->mirFlags & SCM_MIRF_BRANCH_TARGET) << printMir(m);
}

TEST(ScmLoopSplit, FloatVariableDerivedFromTheCounter) {
    // x starts at 1.0 and steps by 0.5 beside the counter i (0, 1, ...): the
    // rewrite recomputes x = 1.0 + 0.5 i at the top of the body and moves x's
    // update behind the loop end; the program computes the same, also after
    // the split that follows.
    for (bool thenSplit : {false, true}) {
        SCOPED_TRACE(thenSplit);
        MirKit kit;
        SplitLoopSpec s;
        s.variable = true;
        s.coord = SplitLoopSpec::kFromVariable;
        s.limit = I(6);
        SplitLoopBuilt b = buildSplitLoop(kit, s);
        i32 changed = -1;
        u32 r = 0;
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] {
            ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
            if (thenSplit)
                r = scmDoLoopSplitOpt_krv(kit.shader(), 0, b.test->blockIndex);
            else
                r = scmTransformBIV2DIV(kit.shader(), 0, b.test->blockIndex + 1, &changed);
            scmFreeWebsDefsUsesSpace(kit.shader());
        }, options()));
        if (thenSplit) {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(b.sample->opcode, EU_OP_FMOV);
        } else {
            EXPECT_EQ(r, 1u);
            EXPECT_EQ(changed, 1);
            // x's update follows the loop end; the counter's is last in the body.
            EXPECT_EQ(b.back->next->opcode, EU_OP_FADD);
            EXPECT_EQ(b.back->next->dstReg, 36u);
            EXPECT_EQ(b.back->prev, b.update);
            // At the top of the body: x = float(i) x t5 + t4.
            MIR_INST_KRV* top = b.test->next;
            while (top != nullptr && top->opcode != EU_OP_FXTFL)
                top = top->next;
            ASSERT_NE(top, nullptr);
            EXPECT_EQ(top->src[0].regNum, 16u);
            EXPECT_EQ(top->next->opcode, EU_OP_FMUL);
            EXPECT_EQ(top->next->next->opcode, EU_OP_FADD);
            EXPECT_EQ(top->next->next->dstReg, 36u);
        }
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(checkAllFlow(kit.shader()), "");
    }
}

TEST(ScmLoopSplit, CounterUpdateMovedToTheEnd) {
    // The counter's update early in the body, read after it: the rewrite
    // puts the update last and the reads after the old place read its value
    // from a temporary; the split then goes ahead.
    for (bool thenSplit : {false, true}) {
        SCOPED_TRACE(thenSplit);
        MirKit kit;
        SplitLoopSpec s;
        s.coord = SplitLoopSpec::kCounterDirect;
        s.limit = I(7);
        SplitLoopBuilt b = buildSplitLoop(kit, s);
        scmMoveMirInstAutoUpdate_krv(kit.shader(), 0, b.update, b.sample, 1);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        i32 changed = -1;
        u32 r = 0;
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] {
            ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
            if (thenSplit)
                r = scmDoLoopSplitOpt_krv(kit.shader(), 0, b.test->blockIndex);
            else
                r = scmTransformBIV2DIV(kit.shader(), 0, b.test->blockIndex + 1, &changed);
            scmFreeWebsDefsUsesSpace(kit.shader());
        }, options()));
        if (thenSplit) {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(b.sample->opcode, EU_OP_FMOV);
        } else {
            EXPECT_EQ(r, 1u);
            EXPECT_EQ(changed, 1);
            EXPECT_NE(b.update->dstReg, 16u);
            EXPECT_EQ(b.sample->src[0].regNum, b.update->dstReg);
            EXPECT_EQ(b.back->prev->opcode, EU_OP_IADD);
            EXPECT_EQ(b.back->prev->dstReg, 16u);
        }
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(checkAllFlow(kit.shader()), "");
    }
}

TEST(ScmLoopSplit, InductionRewriteRefusals) {
    // An integer variable to derive (inexact through float arithmetic) and a
    // counter update that names the counter in source 1: nothing changes.
    struct Case {
        const char* name;
        bool intVariable;
        bool counterInSource1;
    } cases[] = {{"integer variable", true, false}, {"counter in source 1", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MirKit kit;
        SplitLoopSpec s;
        s.variable = true;
        s.variableIsInt = c.intVariable;
        if (c.intVariable) {
            s.xStart = 3;
            s.xStep = 3;
        }
        s.counterInSource1 = c.counterInSource1;
        SplitLoopBuilt b = buildSplitLoop(kit, s);
        const std::string before = mirProgramListing(kit.shader());
        i32 changed = -1;
        ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
        EXPECT_EQ(scmTransformBIV2DIV(kit.shader(), 0, b.test->blockIndex + 1, &changed), 0u);
        scmFreeWebsDefsUsesSpace(kit.shader());
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(mirProgramListing(kit.shader()), before);
    }
}

TEST(ScmLoopSplit, SingleVariableAlreadyLastChangesNothing) {
    MirKit kit;
    SplitLoopBuilt b = buildSplitLoop(kit, SplitLoopSpec());
    const std::string before = mirProgramListing(kit.shader());
    i32 changed = -1;
    ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
    EXPECT_EQ(scmTransformBIV2DIV(kit.shader(), 0, b.test->blockIndex + 1, &changed), 1u);
    scmFreeWebsDefsUsesSpace(kit.shader());
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(mirProgramListing(kit.shader()), before);
}

TEST(ScmLoopSplit, Helpers) {
    MirKit kit;
    SplitLoopSpec s;
    s.variable = true;
    s.start = I(5);
    s.step = I(2);
    SplitLoopBuilt b = buildSplitLoop(kit, s);
    ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
    // Final start and step of the counter: the MOVIMM's 5 and the immediate 2.
    IV_ENTRY_KRV iv = {};
    iv.defInst = b.update;
    MIR_SRC_REG start = {}, step = {};
    EXPECT_EQ(scmGetBIVFinalSource(kit.shader(), &iv, &start, &step), 1u);
    EXPECT_EQ(start.kind, static_cast<u32>(SCM_MK_IMM));
    EXPECT_EQ(start.regNum, 5u);
    EXPECT_EQ(step.regNum, 2u);
    // The insertion in front of the loop lands just before the loop-start
    // test, the place the rewrite's copy of the test needs.
    MIR_INST_KRV* cursor = nullptr;
    EXPECT_EQ(scmInsertMirOutSideLoop_krv(kit.shader(), &cursor, 0, b.test->blockIndex + 1), SCM_OK);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->next, b.test);
    // Float conversions, each checked by its value.
    struct Conv {
        MIR_SRC_REG value;
        i32 isInt;
        u32 opcode;
        u32 bits;   // MOVIMM immediate
    } convs[] = {
        {I(0x40400000u), 0, EU_OP_MOVIMM, 0x40400000u},   // a float immediate as it is
        {R(8), 0, EU_OP_FMOV, 0},
        {I(static_cast<u32>(-3)), 1, EU_OP_MOVIMM, 0xC0400000u},   // -3 -> -3.0
        {PDC(3), 1, EU_OP_MOVIMM, 0xBF800000u},   // all ones -> -1.0
        {PDC(4), 1, EU_OP_MOVIMM, 0x3F800000u},   // integer 1 -> 1.0
        {R(8), 1, EU_OP_FXTFL, 0},
    };
    for (const Conv& c : convs) {
        MIR_INST_KRV* at = cursor;
        u32 reg = 0;
        EXPECT_EQ(scmConvertToFloat(kit.shader(), &at, c.value, &reg, c.isInt), SCM_OK);
        ASSERT_NE(at, cursor);
        EXPECT_EQ(at->prev, cursor);
        EXPECT_EQ(at->opcode, c.opcode);
        EXPECT_EQ(at->dstReg, reg);
        EXPECT_EQ(at->dstKind, static_cast<u32>(SCM_MK_R));
        if (c.opcode == EU_OP_MOVIMM) {
            EXPECT_EQ(at->src[0].regNum, c.bits);
        }
        if (c.opcode == EU_OP_FXTFL) {
            EXPECT_EQ(at->src[1].regNum, 0x7C0u);
            EXPECT_TRUE(at->mirFlags & SCM_MIRF_SIGNED);
        }
    }
    scmFreeWebsDefsUsesSpace(kit.shader());
    // Sample class.
    MIR_INST_KRV m = {};
    for (u32 op : {0x0F00u, 0x0FFFu, 0x1810u, 0x1815u, 0x1819u, 0x1880u, 0x18B0u, 0x0E00u}) {
        m.opcode = 0x80000000u | op;
        EXPECT_EQ(scmLoopSplitIsSampleClass_krv(&m), 1u) << std::hex << op;
    }
    for (u32 op : {0x0FF0u, 0x1812u, 0x18B1u, 0x0E01u, 0x1100u}) {
        m.opcode = 0x80000000u | op;
        EXPECT_EQ(scmLoopSplitIsSampleClass_krv(&m), 0u) << std::hex << op;
    }
    m.opcode = EU_OP_SAMP;
    m.mirFlags = SCM_MIRF_GROUP_NEXT;
    EXPECT_EQ(scmLoopSplitIsSampleClass_krv(&m), 0u);
}

TEST(ScmLoopSplit, SeededLoops) {
    // 150 seeded loops through the pass driver with bit 45 (and now and then
    // bit 53): every program computes the same; a share of the loops is split.
    int splitCount = 0;
    for (u32 seed = 1; seed <= 150; ++seed) {
        std::mt19937 rng(seed);
        MirKit kit;
        SplitLoopSpec s = seededSplitLoop(rng);
        SplitLoopBuilt b = buildSplitLoop(kit, s);
        kit.shader()->optionFlags =
            SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT) | (rng() % 3 == 0 ? SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER) : 0);
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(scmLoopWithLPCOpt_krv(kit.shader()), SCM_OK); },
                                   options()))
            << seed;
        splitCount += b.sample->opcode == EU_OP_FMOV ? 1 : 0;
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(checkAllFlow(kit.shader()), "") << seed;
    }
    std::printf("loop splitting: %d of 150 seeded loops split\n", splitCount);
    EXPECT_GT(splitCount, 40);
    EXPECT_LT(splitCount, 150);
}

TEST(ScmLoopSplit, SeededSimpleLoopsOfTheKit) {
    // The kit's seeded simple loops with one sample per body, every step
    // kind (counting down too), and in a third of them extra integer and
    // float induction variables read before and after their updates and trip
    // counters; bit 45 with and without bit 53: every program computes the
    // same, and a share of the loops is split.
    int split = 0, loops = 0;
    for (u32 seed = 1; seed <= 150; ++seed) {
        MirKit kit;
        SimpleLoopShape shape = SimpleLoopShape::all();
        // Trip counters and extra integer variables are integer induction
        // variables the rewrite refuses to derive: a third of the programs.
        shape.extraInductionVariables = seed % 3 == 0;
        shape.countTrips = seed % 3 == 0;
        const SimpleLoops built = buildSimpleLoops(kit, seed, shape);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
        scmFreeWebsDefsUsesSpace(kit.shader());
        kit.shader()->optionFlags =
            SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT) | (seed % 2 == 0 ? SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER) : 0);
        MirCompareOptions o = options();
        o.inputSets = 3;
        o.stepBudget = 200000;
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(scmLoopWithLPCOpt_krv(kit.shader()), SCM_OK); }, o))
            << seed;
        for (const SimpleLoop& l : built.loops) {
            loops++;
            split += l.sample != nullptr && l.sample->opcode == EU_OP_FMOV ? 1 : 0;
        }
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(checkAllFlow(kit.shader()), "") << seed;
    }
    std::printf("loop splitting: %d of %d seeded kit loops split\n", split, loops);
    EXPECT_GT(split, 0);
}

TEST(ScmLoopSplit, OutOfMemorySweep) {
    // Every allocation of the pass fails in turn, from the compiler's memory
    // and from the scratch heap, the instruction pool used up first so that
    // the new instructions need new memory: nothing is left half done (the
    // program computes the same and its flow checks out), and the run that
    // fails nothing splits the loop.
    int failures = 0;
    for (int heap = 0; heap < 2; ++heap) {
        for (u64 n = 1;; ++n) {
            MirKit kit;
            SplitLoopSpec s;
            s.variable = true;
            s.coord = SplitLoopSpec::kFromVariable;
            s.limit = I(5);
            SplitLoopBuilt b = buildSplitLoop(kit, s);
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            sh->optionFlags = SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT);
            {
                ScratchFailer drain(1);
                for (int i = 0; i < 1000000 && scmGetMirInstFromFree_krv(sh) != nullptr; ++i) {
                }
            }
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
            }, options())) << heap << " " << n;
            if (heap == 0 ? kit.fake().calls() - base < n : requests < n) {
                EXPECT_EQ(r, SCM_OK);
                EXPECT_EQ(b.sample->opcode, EU_OP_FMOV);
                break;
            }
            failures++;
            EXPECT_TRUE(r == SCM_OK || r == 1 || r == SCM_E_OUTOFMEMORY) << n;
            ASSERT_EQ(buildAll(sh), SCM_OK);
            EXPECT_EQ(checkAllFlow(sh), "") << n;
            ASSERT_LT(n, 3000u);
        }
    }
    EXPECT_GT(failures, 0);
}
