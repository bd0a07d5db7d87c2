// The kit's HIR evaluator on small programs whose results are known by hand:
// the flow constructs (DX10 and DX9), the operand forms, the operations run
// as several MIR steps, and the outcomes it reports (did not finish,
// refused).
#include <gtest/gtest.h>

#include <functional>

#include "hirprep_test_util.h"

using namespace hirtest;

namespace {

u32 fb(float x) { return scmFloatBits_krv(x); }

void defi(HirShader& s, u32 reg, u32 count, u32 start, u32 step) {
    INSTR_DESCRIPTOR* d = dst(s.add(48), SCM_HK_CONSTINT, reg);
    src(d, 0, SCM_HK_IMMEDIATE, 0);
    d->src[0].imm[0] = count;
    d->src[0].imm[1] = start;
    d->src[0].imm[2] = step;
}

// iadd r0.x, r0.x, <kind reg.x>
INSTR_DESCRIPTOR* accumulate(HirShader& s, u32 kind, u32 reg) {
    INSTR_DESCRIPTOR* h = dst(s.add(158), SCM_HK_TEMP, 0, "x");
    src(h, 0, SCM_HK_TEMP, 0, "x");
    src(h, 1, kind, reg, "x");
    return h;
}
// iadd r0.x, r0.x, l(v)
void accumulateValue(HirShader& s, u32 v) { imm(accumulate(s, SCM_HK_IMMEDIATE, 0), 1, v); }

// DX9: add r0.x, r0.x, c[aL].x (the constants hold their own numbers), or an immediate.
void accumulate9(HirShader& s) {
    INSTR_DESCRIPTOR* h = dst(s.add(2), SCM_HK_TEMP, 0, "x");
    src(h, 0, SCM_HK_TEMP, 0, "x");
    src(h, 1, SCM_HK_CONST, 0, "x");
    h->src[1].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
    src(h, SCM_HIR_SLOT_REL_LAST + 1, SCM_HK_LOOP, 0, "x");
}
void accumulate9Value(HirShader& s, float v) {
    INSTR_DESCRIPTOR* h = dst(s.add(2), SCM_HK_TEMP, 0, "x");
    src(h, 0, SCM_HK_TEMP, 0, "x");
    imm(h, 1, fb(v));
}

void loop9(HirShader& s, u32 i) { src(src(s.add(27), 0, SCM_HK_LOOP, 0, "x"), 1, SCM_HK_CONSTINT, i); }

}  // namespace

TEST(HirEvaluator, FlowConstructs) {
    struct Case {
        const char* what;
        u32 version;
        std::function<void(HirShader&)> build;
        u32 r0x;   // r0.x at the end
    };
    const Case cases[] = {
        {"DX9 loop: aL runs start, start + step ... for count trips", kVs30,
         [](HirShader& s) {
             defi(s, 0, 3, 5, 0xFFFFFFFEu);   // 5, 3, 1
             loop9(s, 0);
             accumulate9(s);
             s.add(29);
             s.add(28);
             accumulate9Value(s, 1000.0f);   // after the main program's RET: not run
         },
         fb(9.0f)},
        {"DX9 nested loops: aL is the innermost loop's; inside a REP the loop's", kVs30,
         [](HirShader& s) {
             defi(s, 0, 2, 10, 10);   // 10, 20
             defi(s, 1, 2, 1, 1);     // 1, 2
             loop9(s, 0);
             loop9(s, 1);
             accumulate9(s);   // 1 + 2, twice
             s.add(29);
             src(s.add(38), 0, SCM_HK_CONSTINT, 1);   // rep 2
             accumulate9(s);                          // 10 + 10 + 20 + 20
             s.add(39);
             s.add(29);
         },
         fb(66.0f)},
        {"DX9 loop of count 0 runs nothing; BREAK leaves a REP", kVs30,
         [](HirShader& s) {
             defi(s, 0, 0, 1, 1);
             defi(s, 1, 5, 0, 0);
             loop9(s, 0);
             accumulate9Value(s, 100.0f);
             s.add(29);
             src(s.add(38), 0, SCM_HK_CONSTINT, 1);
             accumulate9Value(s, 7.0f);
             s.add(44);
             s.add(39);
         },
         fb(7.0f)},
        {"DX10 loop with CONTINUEC and BREAKC", kVs40,
         [](HirShader& s) {
             // r1.x counts 1..5; r0.x sums the odd ones
             s.add(176);
             INSTR_DESCRIPTOR* c = dst(s.add(161), SCM_HK_TEMP, 2, "x");
             src(c, 0, SCM_HK_TEMP, 1, "x");
             imm(c, 1, 5);
             src(s.add(131), 0, SCM_HK_TEMP, 2, "x")->control = kNZ;
             INSTR_DESCRIPTOR* inc = dst(s.add(158), SCM_HK_TEMP, 1, "x");
             src(inc, 0, SCM_HK_TEMP, 1, "x");
             imm(inc, 1, 1);
             INSTR_DESCRIPTOR* odd = dst(s.add(129), SCM_HK_TEMP, 3, "x");
             src(odd, 0, SCM_HK_TEMP, 1, "x");
             imm(odd, 1, 1);
             src(s.add(136), 0, SCM_HK_TEMP, 3, "x")->control = kZ;   // even: next trip
             accumulate(s, SCM_HK_TEMP, 1);
             s.add(150);
         },
         1 + 3 + 5},
        {"SWITCH: a case falls through to the next until a BREAK; no match takes DEFAULT", kVs40,
         [](HirShader& s) {
             for (u32 v : {1u, 9u}) {
                 imm(s.add(204), 0, v);
                 imm(s.add(134), 0, 0);
                 accumulateValue(s, 100);
                 s.add(130);
                 imm(s.add(134), 0, 1);
                 accumulateValue(s, 1);
                 s.add(138);
                 accumulateValue(s, 10);
                 s.add(130);
                 s.add(151);
             }
         },
         11 + 10},
        {"DX10 IF/ELSE and a call into a label body", kVs40,
         [](HirShader& s) {
             src(s.add(159), 0, SCM_HK_INPUT, 0, "y")->control = kNZ;   // v0.y = 0: the ELSE part
             accumulateValue(s, 100);
             s.add(146);
             label(s.add(132), 3);
             label(s.add(132), 3);
             s.add(149);
             s.add(190);
             label(s.add(172), 3);
             accumulateValue(s, 4);
             s.add(190);
         },
         8},
    };
    for (const Case& c : cases) {
        HirShader s(c.version, 0, 128);
        ASSERT_TRUE(s.ok());
        c.build(s);
        Evaluator e;
        for (u32 k = 0; k < 32; ++k)
            e.set(SCM_HK_CONST, k, 0, fb(static_cast<float>(k)));
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        EXPECT_FALSE(e.unfinished) << c.what;
        EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, 0), c.r0x) << c.what << "\n" << text(s.get());
    }
}

TEST(HirEvaluator, OperandsAndMultiStepOperations) {
    HirShader s(kVs40, 0, 64);
    ASSERT_TRUE(s.ok());
    const u32 icb[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    s.state()->icbData = icb;
    s.state()->icbVec4Count = 1;   // element 1 lies past the declared size
    // o0 = icb[r1.x + 0].yxwz with r1.x = 0, then 1
    INSTR_DESCRIPTOR* a = dst(s.add(182), SCM_HK_OUTPUT, 0);
    src(a, 0, SCM_HK_IMMEDIATE_CB, 0, "yxwz");
    a->src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
    src(a, SCM_HIR_SLOT_REL_LAST, SCM_HK_TEMP, 1, "x");
    imm(dst(s.add(182), SCM_HK_TEMP, 1, "x"), 0, 1);
    INSTR_DESCRIPTOR* b = dst(s.add(182), SCM_HK_OUTPUT, 1);
    b->src[0] = a->src[0];
    b->src[SCM_HIR_SLOT_REL_LAST] = a->src[SCM_HIR_SLOT_REL_LAST];
    b->operandMask |= SCM_OPMASK_SRC(0);
    // x0[r1.x + 2] = 42 lands in x0[3]
    INSTR_DESCRIPTOR* x = imm(dst(s.add(182), SCM_HK_INDEXABLE_TEMP, 2, "x"), 0, 42);
    x->dst[0].relative = 1;
    src(x, SCM_HIR_SLOT_REL_DST, SCM_HK_TEMP, 1, "x");
    // udiv o2.xy, o3.xy, l(7, 0), l(2, 0): 3 rem 1; by 0 all ones
    INSTR_DESCRIPTOR* d = dst(dst(s.add(206), SCM_HK_OUTPUT, 2, "xy"), SCM_HK_OUTPUT, 3, "xy", 1);
    src(d, 0, SCM_HK_IMMEDIATE, 0);
    src(d, 1, SCM_HK_IMMEDIATE, 0);
    d->src[0].imm[0] = d->src[0].imm[1] = 7;
    d->src[1].imm[0] = 2;
    // imul o4.x, o5.x, l(-3), l(0x40000000): high and low words of the product
    INSTR_DESCRIPTOR* m = dst(dst(s.add(166), SCM_HK_OUTPUT, 4, "x"), SCM_HK_OUTPUT, 5, "x", 1);
    imm(m, 0, 0xFFFFFFFDu);
    imm(m, 1, 0x40000000u);
    // movc o6.x, l(3), -l(2.0), l(0): the selected source's float modifier; add_sat o7.x, l(0.75), l(0.5)
    INSTR_DESCRIPTOR* c = dst(s.add(183), SCM_HK_OUTPUT, 6, "x");
    imm(c, 0, 3);
    imm(c, 1, fb(2.0f))->src[1].modifier = SCM_SRCMOD_NEG;
    imm(c, 2, 0);
    INSTR_DESCRIPTOR* sat = dst(s.add(128), SCM_HK_OUTPUT, 7, "x");
    imm(sat, 0, fb(0.75f));
    imm(sat, 1, fb(0.5f));
    sat->dst[0].resultMod = SCM_RESMOD_SATURATE;
    Evaluator e;
    e.run(s.get());
    ASSERT_FALSE(e.failed) << e.why;
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 0, 0), 2u);
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 0, 2), 4u);
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 1, 0), 0u) << "past icbVec4Count";
    EXPECT_EQ(e.reg(SCM_HK_INDEXABLE_TEMP, 3, 0), 42u);
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 2, 0), 3u);
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 3, 0), 1u);
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 2, 1), 0xFFFFFFFFu);
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 3, 1), 0xFFFFFFFFu);
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 4, 0), 0xFFFFFFFFu);
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 5, 0), 0x40000000u);
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 6, 0), fb(-2.0f));
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 7, 0), fb(1.0f));
}

TEST(HirEvaluator, OutcomesItReports) {
    // A loop that never leaves stops at the step limit, and two such runs agree.
    HirShader s(kVs40);
    ASSERT_TRUE(s.ok());
    s.add(176);
    accumulateValue(s, 1);
    s.add(150);
    Evaluator a, b;
    a.stepLimit = b.stepLimit = 500;
    a.run(s.get());
    b.run(s.get());
    EXPECT_TRUE(a.unfinished);
    EXPECT_FALSE(a.failed);
    EXPECT_EQ(a.steps, 501u);
    EXPECT_EQ(hirRunsDifference(a, b), "");
    Evaluator finished;
    finished.unfinished = false;
    EXPECT_NE(hirRunsDifference(a, finished), "");
    // Refused: an operation without a lowering, a modifier on a bit operation,
    // a construct left open.
    for (int k = 0; k < 3; ++k) {
        HirShader r(kVs40);
        ASSERT_TRUE(r.ok());
        if (k == 0) {
            imm(imm(dst(r.add(202), SCM_HK_TEMP, 0), 0, fb(1.0f)), 1, fb(3.0f));   // SAMPLE_B
        } else if (k == 1) {
            imm(imm(dst(r.add(129), SCM_HK_TEMP, 0), 0, 1), 1, 3)->src[0].modifier = SCM_SRCMOD_NEG;
        } else {
            r.add(159);
        }
        Evaluator e;
        e.run(r.get());
        EXPECT_TRUE(e.failed) << k;
    }
}

// The operations the EU computes by sequences of its own, evaluated as
// their definitions say: div 1/3 rounds once (0x3EAAAAAB); sqrt 2.25 is
// 1.5; DX10 sincos of
// pi/2 gives sine 1.0 and the float cosine of the rounded angle
// (-4.371139e-08); DX9 rsq of -4.0 takes the absolute value (0.5); DX9
// sincos writes the cosine to x and the sine to y.
TEST(HirEvaluator, DivisionReciprocalSquareRootAndSineCosine) {
    {
        HirShader s(kVs40, 0, 16);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* d = dst(s.add(142), SCM_HK_OUTPUT, 0, "x");
        imm(d, 0, fb(1.0f));
        imm(d, 1, fb(3.0f));
        imm(dst(s.add(203), SCM_HK_OUTPUT, 3, "x"), 0, fb(2.25f));   // sqrt: 1.5
        INSTR_DESCRIPTOR* sc = dst(dst(s.add(205), SCM_HK_OUTPUT, 1, "x"), SCM_HK_OUTPUT, 2, "x", 1);
        imm(sc, 0, fb(1.57079637f));
        Evaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << e.why;
        EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 0, 0), 0x3EAAAAABu);
        EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 1, 0), fb(1.0f));
        EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 2, 0), 0xB33BBD2Eu);
        EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 3, 0), fb(1.5f));
    }
    {
        HirShader s(kVs30, 0, 16);
        ASSERT_TRUE(s.ok());
        imm(dst(s.add(7), SCM_HK_TEMP, 1, "x"), 0, fb(-4.0f));
        imm(dst(s.add(37), SCM_HK_TEMP, 2, "xy"), 0, 0u);
        Evaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << e.why;
        EXPECT_EQ(e.reg(SCM_HK_TEMP, 1, 0), fb(0.5f));
        EXPECT_EQ(e.reg(SCM_HK_TEMP, 2, 0), fb(1.0f));
        EXPECT_EQ(e.reg(SCM_HK_TEMP, 2, 1), 0u);
    }
}
