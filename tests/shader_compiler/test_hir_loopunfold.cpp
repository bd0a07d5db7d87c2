// HIR loop unfolding: the trip-count table (compare x test x exact multiple x
// direction) run on the HIR evaluator before and after, the budget and the
// unrolling factor, the refusals, the DX9 DEFI loop, the IF after a false
// compare of immediates, and out of memory.
#include <gtest/gtest.h>

#include "hirprep_test_util.h"
#include "scm_hiropt.h"

using namespace hirtest;

namespace {

// The defaults describe for (i = 0; i < 4; ++i): with kZ the BREAKC leaves when the compare gives
// zero, with kNZ when it gives nonzero. Start, limit and step are raw 32-bit patterns, so a
// negative value is passed as its two's complement, -2 as 0xFFFFFFFE.
struct LoopShape {
    u32 compare = 162;          // ILT
    bool counterFirst = true;   // the counter is source 0 of the compare
    u32 test = kZ;              // BREAKC test
    u32 start = 0, limit = 4, step = 1;
    u32 bodySize = 1;           // body instructions (r2.x += r0.x)
    // Makes the body set r0.x to 1 ahead of the increment, so each later test sees 2 and a loop
    // with limit 4 has no end.
    bool bodyWritesCounter = false;
    bool incrementOther = false;   // the increment updates another register
};

// mov r0.x, start; loop; <cmp> r1.x, ...; breakc r1.x; body; iadd r0.x, r0.x, step; endloop; mov o0, r2
void buildLoop(HirShader& s, const LoopShape& l) {
    // r2 starts at zero so that the sum in o0.x depends on the loop alone: with the defaults 0 + 1
    // + 2 + 3 = 6, while o1.x carries the counter the loop left, 4. A wrong number of copies shows
    // in the first, a wrong final counter in the second.
    imm(dst(s.add(182), SCM_HK_TEMP, 2), 0, 0);
    imm(dst(s.add(182), SCM_HK_TEMP, 0, "x"), 0, l.start);
    s.add(176);
    INSTR_DESCRIPTOR* cmp = dst(s.add(l.compare), SCM_HK_TEMP, 1, "x");
    // Counter and limit take opposite sources. With the limit first ILT means limit < i, which is
    // how the table writes i > -3.
    src(cmp, l.counterFirst ? 0 : 1, SCM_HK_TEMP, 0, "x");
    imm(cmp, l.counterFirst ? 1 : 0, l.limit);
    src(s.add(131), 0, SCM_HK_TEMP, 1, "x")->control = l.test;
    for (u32 k = 0; k < l.bodySize; ++k) {
        INSTR_DESCRIPTOR* b = dst(s.add(158), SCM_HK_TEMP, 2, "x");
        src(b, 0, SCM_HK_TEMP, 2, "x");
        src(b, 1, SCM_HK_TEMP, 0, "x");
    }
    if (l.bodyWritesCounter)
        imm(dst(s.add(182), SCM_HK_TEMP, 0, "x"), 0, 1);
    // With incrementOther r3.x is stepped instead, and r0.x, which the compare reads, keeps its
    // start value.
    INSTR_DESCRIPTOR* inc = dst(s.add(158), SCM_HK_TEMP, l.incrementOther ? 3 : 0, "x");
    src(inc, 0, SCM_HK_TEMP, l.incrementOther ? 3 : 0, "x");
    imm(inc, 1, l.step);
    s.add(150);
    src(dst(s.add(182), SCM_HK_OUTPUT, 0), 0, SCM_HK_TEMP, 2);
    src(dst(s.add(182), SCM_HK_OUTPUT, 1), 0, SCM_HK_TEMP, 0);
}

// Walks the linked instruction list and adds each comparison as 0 or 1. The count covers the whole
// program, not just the loop; as buildLoop and buildFloatLoop put no IADD outside their loop, a
// count of opcode 158 is still a count of body and increment instructions.
int countOf(SCM_SHADER_INFO_KRV* sh, u32 op) {
    int n = 0;
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(sh); h != nullptr; h = h->next)
        n += h->opcode == op;
    return n;
}

// Runs the program on the evaluator: outputs 0 and 1, channel x.
std::pair<u32, u32> outputs(SCM_SHADER_INFO_KRV* sh, bool* ok) {
    Evaluator e;
    e.run(sh);
    *ok = !e.failed;
    // The registers are read even after a failed run, so the pair means something only when *ok is
    // true.
    return {e.reg(SCM_HK_OUTPUT, 0, 0), e.reg(SCM_HK_OUTPUT, 1, 0)};
}

}  // namespace

TEST(HirLoopUnfolding, TripCountTable) {
    struct Case {
        const char* what;
        LoopShape shape;
        int copies;   // -1: the loop stays
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, u32 cmp, bool first, u32 test, u32 start, u32 limit, u32 step, int copies) {
        LoopShape l;
        l.compare = cmp;
        l.counterFirst = first;
        l.test = test;
        l.start = start;
        l.limit = limit;
        l.step = step;
        cases.push_back({what, l, copies});
    };
    // The last number is how often the test lets the body run. For i < 5 by 2 that is at 0, 2 and
    // 4, so 3; the exact limit 6 gives the same 3, because 6 < 6 already leaves.
    add("i < 4", 162, true, kZ, 0, 4, 1, 4);
    add("i < 4 from 5: the first test leaves", 162, true, kZ, 5, 4, 1, 0);
    add("i < 5 by 2", 162, true, kZ, 0, 5, 2, 3);
    add("i < 6 by 2 (exact)", 162, true, kZ, 0, 6, 2, 3);
    add("break when i >= 4", 161, true, kNZ, 0, 4, 1, 4);
    // The compare is 4 < i and BREAKC leaves on true, so i = 4 still runs: 0 to 4 makes five
    // trips, one more than i < 4.
    add("break when 4 < i: runs while i <= 4", 162, false, kNZ, 0, 4, 1, 5);
    // 0xFFFFFFFD is -3 and the step 0xFFFFFFFF is -1, so the loop runs while -3 < i, at 0, -1 and
    // -2.
    add("i > -3 counting down", 162, false, kZ, 0, 0xFFFFFFFDu, 0xFFFFFFFFu, 3);
    // This row and the next start from the same bits. ILT reads them as -2 and runs at -2 to 3,
    // six trips; ULT reads 4294967294, which is not below 4, and runs none.
    add("signed: i < 4 from -2", 162, true, kZ, 0xFFFFFFFEu, 4, 1, 6);
    add("unsigned: i < 4 from -2 leaves at once", 207, true, kZ, 0xFFFFFFFEu, 4, 1, 0);
    add("unsigned break when i >= 3", 208, true, kNZ, 0, 3, 1, 3);
    add("a step away from the limit never leaves", 162, true, kZ, 0, 4, 0xFFFFFFFFu, -1);
    add("a zero step never leaves", 162, true, kZ, 0, 4, 0, -1);
    add("1,025 trips", 162, true, kZ, 0, 1025, 1, -1);
    for (const Case& c : cases) {
        HirShader s(kVs40, 0, 256);
        ASSERT_TRUE(s.ok());
        buildLoop(s, c.shape);
        bool okBefore = false, okAfter = false;
        // The results have to be taken before the pass, which rewrites the instruction list in
        // place.
        const auto before = outputs(s.get(), &okBefore);
        ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK) << c.what;
        const auto after = outputs(s.get(), &okAfter);
        // For a loop that stays, just the LOOP count is checked. A row such as the zero step does
        // not end, so there are no final outputs to compare.
        if (c.copies < 0) {
            EXPECT_EQ(countOf(s.get(), 176), 1) << c.what << ": the loop stays";
            continue;
        }
        ASSERT_TRUE(okBefore && okAfter) << c.what;
        EXPECT_EQ(countOf(s.get(), 176), 0) << c.what;
        EXPECT_EQ(after, before) << c.what << "\n" << text(s.get());
        // Each iteration: the counter's MOV and the body; and the final MOV.
        EXPECT_EQ(countOf(s.get(), 158), c.copies) << c.what << "\n" << text(s.get());
    }
}

TEST(HirLoopUnfolding, ForLoopBecomesCopiesAndTheCountersFinalValue) {
    HirShader s(kVs40, 0, 256);
    ASSERT_TRUE(s.ok());
    // The default loop runs at 0, 1, 2 and 3. Nothing reads r1 after it, so the expected text has
    // neither the compare nor the BREAKC.
    buildLoop(s, LoopShape());
    ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK);
    // The copies read the folded counter (each copy is propagated on its
    // own, so r2 stays a register); the counter ends at 4.
    EXPECT_EQ(text(s.get()),
              "mov r2.xyzw, l(0) | mov r0.x, l(0) | mov r0.x, l(0) | iadd r2.x, r2.x, l(0) | mov r0.x, l(1) | "
              "iadd r2.x, r2.x, l(1) | mov r0.x, l(2) | iadd r2.x, r2.x, l(2) | mov r0.x, l(3) | "
              "iadd r2.x, r2.x, l(3) | mov r0.x, l(4) | mov o0.xyzw, r2.xyzw | mov o1.xyzw, r0.xyzw");
}

TEST(HirLoopUnfolding, RefusedShapesStay) {
    LoopShape writes;
    writes.bodyWritesCounter = true;
    LoopShape other;
    other.incrementOther = true;
    for (const LoopShape& l : {writes, other}) {
        HirShader s(kVs40, 0, 64);
        ASSERT_TRUE(s.ok());
        buildLoop(s, l);
        // A refusal has to leave the program as it was, not half rewritten, so the whole text is
        // compared. The evaluator could not do this check, because neither loop ends.
        const std::string before = text(s.get());
        ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK);
        EXPECT_EQ(text(s.get()), before);
    }
    // A CONTINUE inside a SWITCH inside the loop.
    HirShader s(kVs40, 0, 64);
    ASSERT_TRUE(s.ok());
    imm(dst(s.add(182), SCM_HK_TEMP, 0, "x"), 0, 0);
    s.add(176);
    INSTR_DESCRIPTOR* cmp = dst(s.add(162), SCM_HK_TEMP, 1, "x");
    src(cmp, 0, SCM_HK_TEMP, 0, "x");
    imm(cmp, 1, 4);
    src(s.add(131), 0, SCM_HK_TEMP, 1, "x")->control = kZ;
    // At counter 1 the switch takes its case and the CONTINUE jumps past the IADD below, leaving
    // r0.x at 1. Start, limit and step alone would promise 4 trips, which is not what this loop
    // does, so the pass has to notice a CONTINUE nested in a switch.
    src(s.add(204), 0, SCM_HK_TEMP, 0, "x");
    imm(s.add(134), 0, 1);
    s.add(135);
    s.add(151);
    INSTR_DESCRIPTOR* inc = dst(s.add(158), SCM_HK_TEMP, 0, "x");
    src(inc, 0, SCM_HK_TEMP, 0, "x");
    imm(inc, 1, 1);
    s.add(150);
    ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK);
    EXPECT_EQ(countOf(s.get(), 176), 1);
}

TEST(HirLoopUnfolding, OverTheBudgetUnrollsByTheLargestFittingDivisor) {
    struct Case {
        u32 trips, body;
        // In the first row 25 copies of 10 body IADDs and one increment make 275, and the loop
        // goes round 100 / 25 = 4 times. The larger divisors, 50 and 100, do not fit the budget.
        // -1 means that the IADD count must not change.
        int loopAdds;   // IADDs left inside the loop: body copies + the increment
    } cases[] = {
        {100, 10, 25 * 11},   // f = 25: 24 copies of the body with its increment (the body reads the counter)
        {7, 60, -1},              // prime over the budget: stays as it is
    };
    // The factor has to divide the trip count, so that the copies between two tests need no test
    // of their own. For 7 trips the divisors are 1 and 7: seven copies of 60 instructions are too
    // many, and one copy is the loop itself.
    for (const Case& c : cases) {
        HirShader s(kVs40, 0, 512);
        ASSERT_TRUE(s.ok());
        LoopShape l;
        l.limit = c.trips;
        l.bodySize = c.body;
        buildLoop(s, l);
        bool ok = false;
        const auto before = outputs(s.get(), &ok);
        ASSERT_TRUE(ok);
        const int addsBefore = countOf(s.get(), 158);
        ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK);
        EXPECT_EQ(countOf(s.get(), 176), 1) << "the loop stays";
        EXPECT_EQ(countOf(s.get(), 158), c.loopAdds < 0 ? addsBefore : c.loopAdds) << c.trips;
        const auto after = outputs(s.get(), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(after, before) << c.trips;
    }
}

TEST(HirLoopUnfolding, Dx9DefiLoop) {
    HirShader s(kVs30, 0, 128);
    ASSERT_TRUE(s.ok());
    // The constant holds the trip count, the start and the step: (4, 0, 1) makes the loop register
    // run through 0, 1, 2 and 3. There is no compare or BREAKC to analyse; the trips come from the
    // constant.
    INSTR_DESCRIPTOR* defi = dst(s.add(48), SCM_HK_CONSTINT, 0);
    src(defi, 0, SCM_HK_IMMEDIATE, 0);
    defi->src[0].imm[0] = 4;
    defi->src[0].imm[1] = 0;
    defi->src[0].imm[2] = 1;
    INSTR_DESCRIPTOR* loop = s.add(27);
    src(loop, 0, SCM_HK_LOOP, 0, "x");
    src(loop, 1, SCM_HK_CONSTINT, 0);
    for (u32 k = 0; k < 3; ++k) {
        INSTR_DESCRIPTOR* m = dst(s.add(1), SCM_HK_TEMP, k);
        src(m, 0, SCM_HK_LOOP, 0, "x");
    }
    s.add(29);
    ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK);
    EXPECT_EQ(countOf(s.get(), 27), 0);
    // 16 leaves no room for a closing MOV: unlike r0.x in the loops above, the loop register gets
    // no final value after the last copy.
    EXPECT_EQ(countOf(s.get(), 1), 4 * 4) << "each iteration: the counter's MOV and the 3 body instructions";
    // The loop register reads were folded to the iteration values.
    std::vector<u32> seen;
    // Of the three body MOVs just the one into r2 is collected, which gives one value per
    // iteration in program order. A missing, repeated or swapped iteration shows in the vector.
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next)
        if (h->opcode == 1 && h->dst[0].regNum == 2 && h->src[0].regKind == SCM_HK_IMMEDIATE)
            seen.push_back(h->src[0].imm[0]);
    EXPECT_EQ(seen, (std::vector<u32>{0, 1, 2, 3}));
}

TEST(HirLoopUnfolding, Dx9LoopInsideAnUnfoldedLoopKeepsItsOwnCounter) {
    // defi i0 = (2, 10, 1), i1 = (3, 0, 1): the outer loop unfolds; the inner
    // one has a BREAKC and stays, and its aL reads stay its own.
    HirShader s(kVs30, 0, 256);
    ASSERT_TRUE(s.ok());
    for (u32 i = 0; i < 2; ++i) {
        INSTR_DESCRIPTOR* d = dst(s.add(48), SCM_HK_CONSTINT, i);
        src(d, 0, SCM_HK_IMMEDIATE, 0);
        // The outer counter runs 10, 11 and the inner one 0, 1, 2, so a mix-up reads other
        // constants. With the outer value folded into c[aL], r0.x would end at 3 x 11 + 3 x 12 =
        // 69 instead of 12.
        d->src[0].imm[0] = i == 0 ? 2 : 3;
        d->src[0].imm[1] = i == 0 ? 10 : 0;
        d->src[0].imm[2] = 1;
    }
    imm(dst(s.add(1), SCM_HK_TEMP, 0), 0, 0);
    auto loop = [&](u32 i) {
        INSTR_DESCRIPTOR* l = s.add(27);
        src(l, 0, SCM_HK_LOOP, 0, "x");
        src(l, 1, SCM_HK_CONSTINT, i);
    };
    loop(0);
    // This read stands before the inner LOOP, where aL is still the outer counter. Unfolding turns
    // it into 10 and then 11, and 11 is what reaches o1.
    src(dst(s.add(1), SCM_HK_TEMP, 1, "x"), 0, SCM_HK_LOOP, 0, "x");   // the outer counter
    loop(1);
    INSTR_DESCRIPTOR* add = dst(s.add(2), SCM_HK_TEMP, 0, "x");   // r0.x += c[aL].x (inner aL)
    src(add, 0, SCM_HK_TEMP, 0, "x");
    src(add, 1, SCM_HK_CONST, 0, "x");
    // The index of c[aL] is an operand of its own, in slot SCM_HIR_SLOT_REL_LAST + 1, apart from
    // source 1 that it belongs to. Replacing the outer counter must leave this slot alone, and the
    // check after the pass reads it.
    add->src[1].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
    src(add, SCM_HIR_SLOT_REL_LAST + 1, SCM_HK_LOOP, 0, "x");
    INSTR_DESCRIPTOR* b = s.add(45);   // breakc_lt v0.x, c0.x: never taken here
    src(b, 0, SCM_HK_INPUT, 0, "x");
    src(b, 1, SCM_HK_CONST, 0, "x");
    b->control = SCM_CMP_LT;
    s.add(29);
    s.add(29);
    src(dst(s.add(1), SCM_HK_OUTPUT, 0), 0, SCM_HK_TEMP, 0);
    src(dst(s.add(1), SCM_HK_OUTPUT, 1), 0, SCM_HK_TEMP, 1);
    auto run = [&](Evaluator& e) {
        // v0.x = 1.0 is not less than c0.x = 1.0, so the BREAKC is not taken and the inner loop
        // makes its three trips, adding 1 + 2 + 3 = 6 each time it is entered.
        e.set(SCM_HK_INPUT, 0, 0, scmFloatBits_krv(1.0f));
        for (u32 c = 0; c < 16; ++c)
            e.set(SCM_HK_CONST, c, 0, scmFloatBits_krv(static_cast<float>(c + 1)));
        e.run(s.get());
    };
    Evaluator before;
    run(before);
    ASSERT_FALSE(before.failed) << before.why;
    EXPECT_EQ(before.reg(SCM_HK_OUTPUT, 0, 0), scmFloatBits_krv(12.0f));   // twice c0 + c1 + c2
    ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK);
    EXPECT_EQ(countOf(s.get(), 27), 2) << "two copies of the inner loop: " << text(s.get());
    // Visits the ADD in both copies. An immediate in the index slot would mean that the outer
    // value had been folded into the inner loop.
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next) {
        if (h->opcode == 2) {
            EXPECT_EQ(h->src[SCM_HIR_SLOT_REL_LAST + 1].regKind, static_cast<u32>(SCM_HK_LOOP)) << text(s.get());
        }
    }
    Evaluator after;
    run(after);
    EXPECT_EQ(hirRunsDifference(before, after), "") << text(s.get());
    EXPECT_EQ(after.reg(SCM_HK_OUTPUT, 1, 0), 11u) << "the outer counter's last value";
}

TEST(HirLoopUnfolding, IfAfterAFalseCompareOfImmediates) {
    // The compare is ILT. 5 < 3 is false, so an IF_nz on its result goes together with its body,
    // and an ELSE part stays behind without the IF around it. -1 < 5 is true, and there the IF is
    // left as it is. With readsCompare false the IF tests r3.x, about which the compare says
    // nothing.
    struct Case {
        u32 a, b;
        bool elsePart;
        bool readsCompare;
        const char* expected;
    } cases[] = {
        {5, 3, false, true, "op162 r1.x, l(5), l(3) | mov o0.xyzw, l(2)"},
        {0xFFFFFFFFu, 5, false, true, "op162 r1.x, l(-1), l(5) | if_nz r1.x | mov o0.xyzw, l(1) | endif | mov o0.xyzw, l(2)"},
        {5, 3, true, true, "op162 r1.x, l(5), l(3) | mov o0.xyzw, l(9) | mov o0.xyzw, l(2)"},
        {5, 3, false, false, "op162 r1.x, l(5), l(3) | if_nz r3.x | mov o0.xyzw, l(1) | endif | mov o0.xyzw, l(2)"},
    };
    for (const Case& c : cases) {
        HirShader s(kVs40);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* cmp = dst(s.add(162), SCM_HK_TEMP, 1, "x");
        imm(cmp, 0, c.a);
        imm(cmp, 1, c.b);
        src(s.add(159), 0, SCM_HK_TEMP, c.readsCompare ? 1 : 3, "x")->control = kNZ;
        imm(dst(s.add(182), SCM_HK_OUTPUT, 0), 0, 1);
        if (c.elsePart) {
            s.add(146);
            imm(dst(s.add(182), SCM_HK_OUTPUT, 0), 0, 9);
        }
        s.add(149);
        imm(dst(s.add(182), SCM_HK_OUTPUT, 0), 0, 2);
        ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK);
        // The compare itself remains in all four texts; where something is removed, it is the IF
        // construct and the part not taken.
        EXPECT_EQ(text(s.get()), c.expected);
    }
}

TEST(HirLoopUnfolding, OutOfMemory) {
    // Each round takes a fresh shader, since a failed pass may leave the program partly rewritten,
    // and makes the n-th allocation fail. Once the pass makes fewer than n allocations the failure
    // was not reached, so the result must be SCM_OK and the search ends.
    for (u64 n = 1;; ++n) {
        HirShader s(kVs40, 0, 64);
        ASSERT_TRUE(s.ok());
        buildLoop(s, LoopShape());
        const u64 base = s.fake.calls();
        s.fake.failAt(n);
        const i32 r = scmHIRLoopUnfolding_krv(s.get());
        s.fake.failAt(0);
        if (s.fake.calls() - base < n) {
            EXPECT_EQ(r, SCM_OK);
            break;
        }
        // The propagation over a copy reports nothing; its failure marks the compile.
        EXPECT_TRUE(r == SCM_E_OUTOFMEMORY || (s->compileStatus & SCM_STATUS_OUT_OF_MEMORY)) << "allocation " << n;
        // Bounds the search: a pass that reached the failure in each round would otherwise keep
        // this loop going for ever.
        ASSERT_LT(n, 100u);
    }
}

namespace {

u32 fbits(float f) { return scmFloatBits_krv(f); }

// The counter is in r0.x, but the compare and the body use the tested value, which is r0.x itself
// or the converted r3.x. The increment therefore follows the type of the counter and not that of
// the compare: IADD under ITOF, ADD under FTOI. Rows that break this pairing are expected to be
// refused.
struct FloatLoop {
    u32 conversion = 0;         // 0, 171 ITOF or 155 FTOI of the counter into r3.x
    u32 compare = 177;          // LT
    bool counterFirst = true;
    u32 test = kZ;
    u32 increment = 128;        // ADD
    u32 start = 0, limit = 0, step = 0;   // bit patterns
    u32 bodySize = 1;
};

// The body opcode: a float sum of the tested value, or an integer sum of an FTOI.
u32 bodyOp(const FloatLoop& l) { return l.conversion == 155 ? 158u : 128u; }

// mov r2, 0; mov r0.x, start; loop; [conv r3.x, r0.x]; <cmp> r1.x, counter, limit; breakc r1.x;
// body (r2.x += the tested value) x bodySize; <inc> r0.x, r0.x, step; endloop; mov o0, r2; mov o1, r0
void buildFloatLoop(HirShader& s, const FloatLoop& l) {
    imm(dst(s.add(182), SCM_HK_TEMP, 2), 0, 0);
    imm(dst(s.add(182), SCM_HK_TEMP, 0, "x"), 0, l.start);
    s.add(176);
    const u32 testedReg = l.conversion != 0 ? 3u : 0u;
    // The conversion stands inside the loop and ahead of the compare, so r3.x follows the counter
    // in each trip, including the last test, the one that leaves.
    if (l.conversion != 0)
        src(dst(s.add(l.conversion), SCM_HK_TEMP, 3, "x"), 0, SCM_HK_TEMP, 0, "x");
    INSTR_DESCRIPTOR* cmp = dst(s.add(l.compare), SCM_HK_TEMP, 1, "x");
    src(cmp, l.counterFirst ? 0 : 1, SCM_HK_TEMP, testedReg, "x");
    imm(cmp, l.counterFirst ? 1 : 0, l.limit);
    src(s.add(131), 0, SCM_HK_TEMP, 1, "x")->control = l.test;
    for (u32 k = 0; k < l.bodySize; ++k) {
        INSTR_DESCRIPTOR* b = dst(s.add(bodyOp(l)), SCM_HK_TEMP, 2, "x");
        src(b, 0, SCM_HK_TEMP, 2, "x");
        src(b, 1, SCM_HK_TEMP, testedReg, "x");
    }
    INSTR_DESCRIPTOR* inc = dst(s.add(l.increment), SCM_HK_TEMP, 0, "x");
    src(inc, 0, SCM_HK_TEMP, 0, "x");
    imm(inc, 1, l.step);
    s.add(150);
    src(dst(s.add(182), SCM_HK_OUTPUT, 0), 0, SCM_HK_TEMP, 2);
    src(dst(s.add(182), SCM_HK_OUTPUT, 1), 0, SCM_HK_TEMP, 0);
}

}  // namespace

TEST(HirLoopUnfolding, FloatAndConvertedLoops) {
    struct Case {
        const char* what;
        FloatLoop loop;
        int copies;   // -1: the loop stays
    };
    auto f = [](u32 cmp, bool first, u32 test, float start, float limit, float step) {
        FloatLoop l;
        l.compare = cmp;
        l.counterFirst = first;
        l.test = test;
        l.start = fbits(start);
        l.limit = fbits(limit);
        l.step = fbits(step);
        return l;
    };
    // An integer counter against a float limit: start and step stay integers for the IADD, and
    // only the limit becomes a float pattern.
    auto itof = [](u32 cmp, u32 test, u32 start, float limit, u32 step) {
        FloatLoop l;
        l.conversion = 171;
        l.increment = 158;
        l.compare = cmp;
        l.test = test;
        l.start = start;
        l.limit = fbits(limit);
        l.step = step;
        return l;
    };
    // The reverse pairing: a float counter stepped by the default ADD, with an integer limit for
    // the compare after FTOI.
    auto ftoi = [](u32 cmp, u32 test, float start, u32 limit, float step) {
        FloatLoop l;
        l.conversion = 155;
        l.compare = cmp;
        l.test = test;
        l.start = fbits(start);
        l.limit = limit;
        l.step = fbits(step);
        return l;
    };
    // LT with a NaN is false, so this loop would leave at its first test; the table still expects
    // it untouched.
    FloatLoop nanLimit = f(177, true, kZ, 0.0f, 4.0f, 1.0f);
    nanLimit.limit = 0x7FC00000u;
    FloatLoop iaddFloatCompare = f(177, true, kZ, 0.0f, 4.0f, 1.0f);
    iaddFloatCompare.increment = 158;
    iaddFloatCompare.start = 0;
    iaddFloatCompare.step = 1;
    // ILT reads the float counter's bits as an integer. After one step 1.0 is 0x3F800000, far
    // above 4, so the loop makes one trip and not the four that the numbers suggest.
    FloatLoop addIntCompare = f(162, true, kZ, 0.0f, 4.0f, 1.0f);
    addIntCompare.limit = 4;
    // ITOF takes the bits of 1.0 for the integer 1065353216, so the second test already fails
    // against 4.0.
    FloatLoop itofOfFloat = itof(177, kZ, 0, 4.0f, 1);
    itofOfFloat.increment = 128;
    itofOfFloat.start = fbits(0.0f);
    itofOfFloat.step = fbits(1.0f);
    // The float rows that unfold have a whole start, limit and step. A step of 0.5 up to 4.0 would
    // make eight exact trips and is still left alone. At 2^24 floats are 2 apart, so 16777216 + 1
    // rounds back to 16777216 and the counter stands still. The integer counter from 2^25 would
    // leave at the first test, yet it stays too.
    const Case cases[] = {
        {"f < 4.0", f(177, true, kZ, 0.0f, 4.0f, 1.0f), 4},
        {"f < 4.0 from 5.0: the first test leaves", f(177, true, kZ, 5.0f, 4.0f, 1.0f), 0},
        {"f < 5.0 by 2.0", f(177, true, kZ, 0.0f, 5.0f, 2.0f), 3},
        {"f < 6.0 by 2.0 (exact)", f(177, true, kZ, 0.0f, 6.0f, 2.0f), 3},
        {"break when f >= 4.0", f(157, true, kNZ, 0.0f, 4.0f, 1.0f), 4},
        {"break when 4.0 < f: runs while f <= 4.0", f(177, false, kNZ, 0.0f, 4.0f, 1.0f), 5},
        {"f > -3.0 counting down from -0.0", f(177, false, kZ, -0.0f, -3.0f, -1.0f), 3},
        {"a step of 0.5 stays", f(177, true, kZ, 0.0f, 4.0f, 0.5f), -1},
        {"a limit of 4.5 stays", f(177, true, kZ, 0.0f, 4.5f, 1.0f), -1},
        {"a start of 0.5 stays", f(177, true, kZ, 0.5f, 4.0f, 1.0f), -1},
        {"a NaN limit stays", nanLimit, -1},
        {"at 2^24 the step is lost: stays", f(177, true, kZ, 16777216.0f, 16777220.0f, 1.0f), -1},
        {"a zero step stays", f(177, true, kZ, 0.0f, 4.0f, 0.0f), -1},
        {"a step away from the limit stays", f(177, true, kZ, 0.0f, 4.0f, -1.0f), -1},
        {"1,025 trips stay", f(177, true, kZ, 0.0f, 1025.0f, 1.0f), -1},
        {"float(i) < 4.0", itof(177, kZ, 0, 4.0f, 1), 4},
        {"break when float(i) >= 3.0, from -2", itof(157, kNZ, 0xFFFFFFFEu, 3.0f, 1), 5},
        {"float(i) < 3.5 stays", itof(177, kZ, 0, 3.5f, 1), -1},
        {"float(i) from 2^25 stays", itof(177, kZ, 1u << 25, 4.0f, 1), -1},
        {"int(f) < 4", ftoi(162, kZ, 0.0f, 4, 1.0f), 4},
        {"break when int(f) >= 6 by 2.0", ftoi(161, kNZ, 0.0f, 6, 2.0f), 3},
        {"int(f) by 1.5 stays", ftoi(162, kZ, 0.0f, 4, 1.5f), -1},
        {"IADD with a float compare stays", iaddFloatCompare, -1},
        {"ADD with an integer compare stays", addIntCompare, -1},
        {"ITOF of a float counter stays", itofOfFloat, -1},
    };
    for (const Case& c : cases) {
        HirShader s(kVs40, 0, 256);
        ASSERT_TRUE(s.ok());
        buildFloatLoop(s, c.loop);
        const std::string before = text(s.get());
        Evaluator a;
        // This run is made for each row but looked at just for those that unfold, because a loop
        // with a zero step has no result to compare.
        a.run(s.get());
        ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK) << c.what;
        if (c.copies < 0) {
            EXPECT_EQ(text(s.get()), before) << c.what << ": the loop stays";
            continue;
        }
        Evaluator b;
        b.run(s.get());
        ASSERT_FALSE(a.failed) << c.what << ": " << a.why;
        ASSERT_FALSE(b.failed) << c.what << ": " << b.why << "\n" << text(s.get());
        EXPECT_EQ(countOf(s.get(), 176), 0) << c.what;
        // The bits are compared without a tolerance: the sums are of small whole numbers, such as
        // 0 + 1 + 2 + 3 = 6.0, and a float holds them exactly.
        for (u32 o = 0; o < 2; ++o)
            EXPECT_EQ(b.reg(SCM_HK_OUTPUT, o, 0), a.reg(SCM_HK_OUTPUT, o, 0)) << c.what << " o" << o << "\n"
                                                                               << text(s.get());
        // In a plain float loop the increment is an ADD like the body, so the count matches the
        // trips only if the increments were folded away.
        EXPECT_EQ(countOf(s.get(), bodyOp(c.loop)), c.copies) << c.what << "\n" << text(s.get());
    }
}

TEST(HirLoopUnfolding, FloatLoopsOverTheBudgetUnrollWithTheirIncrements) {
    // 100 iterations of a 10-instruction body: 25 copies of the body, each
    // with its increment (and, converted, its conversion).
    for (u32 conversion : {0u, 171u}) {
        FloatLoop l;
        l.conversion = conversion;
        l.increment = conversion == 171 ? 158u : 128u;
        l.start = conversion == 171 ? 0u : fbits(0.0f);
        l.step = conversion == 171 ? 1u : fbits(1.0f);
        l.limit = fbits(100.0f);
        // Nine ADDs and the increment, or ITOF, eight ADDs and the IADD: at equal size both loops
        // get the factor 25 and go round 4 times.
        l.bodySize = conversion == 171 ? 8 : 9;   // with the conversion 10 instructions too
        HirShader s(kVs40, 0, 2048);
        ASSERT_TRUE(s.ok());
        buildFloatLoop(s, l);
        Evaluator a;
        a.run(s.get());
        ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK);
        Evaluator b;
        b.run(s.get());
        ASSERT_FALSE(a.failed || b.failed) << a.why << b.why;
        EXPECT_EQ(countOf(s.get(), 176), 1) << "the loop stays";
        // The plain loop has ADDs for body and increment, 25 x (9 + 1) = 250. In the converted
        // loop the body adds floats and the counter is stepped by IADD, so opcode 158 counts the
        // 25 increments alone.
        EXPECT_EQ(countOf(s.get(), l.increment), conversion == 171 ? 25 : 25 * 10) << conversion;
        if (conversion == 171) {
            EXPECT_EQ(countOf(s.get(), 171), 25);
        }
        // Exact bits again: the larger sum is 9 x 4950 = 44550, well below 2^24, so no addition
        // rounds.
        for (u32 o = 0; o < 2; ++o)
            EXPECT_EQ(b.reg(SCM_HK_OUTPUT, o, 0), a.reg(SCM_HK_OUTPUT, o, 0)) << conversion << " o" << o;
    }
}

// The loop test's own registers: the compare's result (and a conversion's)
// hold afterwards what the last test left in them, and a body reading the
// compare's result reads the value that kept the loop going. Unfolded,
// partly unrolled or left, the program computes the same.
TEST(HirLoopUnfolding, CompareAndConversionResultsKeepWhatTheLoopLeft) {
    struct Case {
        const char* what;
        u32 conversion;   // 0 or 171 (ITOF into r3.x)
        u32 limit;        // trips, from 0 by 1
        bool bodyReadsCompare;
        u32 bodySize;
        u32 loops;        // LOOPs left after the pass
        bool bodyWritesCompare = false;   // mov r1.x, 5 after the body's reads
    };
    const Case cases[] = {
        {"read after the loop", 0, 4, false, 1, 0},
        {"read in the body and after", 0, 4, true, 1, 0},
        {"the first test leaves", 0, 0, false, 1, 0},
        {"converted: both read after the loop", 171, 4, false, 1, 0},
        {"converted, read in the body", 171, 3, true, 1, 0},
        {"converted, the first test leaves", 171, 0, false, 1, 0},
        {"over the budget: unrolled, the test stays", 0, 100, true, 9, 1},
        {"converted over the budget", 171, 100, true, 8, 1},
        {"unrolled, the body overwrites what it read of the test", 0, 100, true, 8, 1, true},
        {"unfolded, the body overwrites what it read of the test", 0, 4, true, 1, 0, true},
    };
    for (const Case& c : cases) {
        HirShader s(kVs40, 0, 2048);
        ASSERT_TRUE(s.ok());
        // mov r1, 7; mov r3, 7; mov r2, 0; mov r0.x, 0; loop; [itof r3.x, r0.x];
        // ilt|lt r1.x, r0.x|r3.x, limit; breakc_z r1.x; body; iadd r0.x, r0.x, 1; endloop;
        // mov o0, r2; mov o1, r0; mov o2, r1; mov o3, r3
        imm(dst(s.add(182), SCM_HK_TEMP, 1), 0, 7);
        // r1 and r3 begin at 7, which the loop does not leave in either, so a lost write shows.
        // When the first test leaves, o2.x must be 0 from the failed compare and not 7; without a
        // conversion r3 must still hold 7.
        imm(dst(s.add(182), SCM_HK_TEMP, 3), 0, 7);
        imm(dst(s.add(182), SCM_HK_TEMP, 2), 0, 0);
        imm(dst(s.add(182), SCM_HK_TEMP, 0, "x"), 0, 0);
        s.add(176);
        const u32 tested = c.conversion != 0 ? 3u : 0u;
        if (c.conversion != 0)
            src(dst(s.add(c.conversion), SCM_HK_TEMP, 3, "x"), 0, SCM_HK_TEMP, 0, "x");
        // The converted r3.x ends at the value that failed the test: for limit 4 that is 4.0, the
        // conversion of the final counter, and not the 3.0 of the last trip.
        INSTR_DESCRIPTOR* cmp = dst(s.add(c.conversion != 0 ? 177u : 162u), SCM_HK_TEMP, 1, "x");
        src(cmp, 0, SCM_HK_TEMP, tested, "x");
        imm(cmp, 1, c.conversion != 0 ? fbits(static_cast<float>(c.limit)) : c.limit);
        src(s.add(131), 0, SCM_HK_TEMP, 1, "x")->control = kZ;
        for (u32 k = 0; k < c.bodySize; ++k) {
            INSTR_DESCRIPTOR* b = dst(s.add(158), SCM_HK_TEMP, 2, "x");
            src(b, 0, SCM_HK_TEMP, 2, "x");
            // A true compare sets all bits, which IADD adds as -1: four trips with one read each
            // bring r2.x to -4, 0xFFFFFFFC.
            src(b, 1, SCM_HK_TEMP, c.bodyReadsCompare ? 1u : 0u, "x");
        }
        // The overwrite follows the reads, so the next trip must see the compare's true value
        // again and not 5. A copy made without its compare still has to supply that value.
        if (c.bodyWritesCompare)
            imm(dst(s.add(182), SCM_HK_TEMP, 1, "x"), 0, 5);
        INSTR_DESCRIPTOR* inc = dst(s.add(158), SCM_HK_TEMP, 0, "x");
        src(inc, 0, SCM_HK_TEMP, 0, "x");
        imm(inc, 1, 1);
        s.add(150);
        for (u32 o = 0; o < 4; ++o)
            src(dst(s.add(182), SCM_HK_OUTPUT, o), 0, SCM_HK_TEMP, o == 0 ? 2u : o == 1 ? 0u : o == 2 ? 1u : 3u);
        Evaluator a;
        a.run(s.get());
        ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK) << c.what;
        Evaluator b;
        b.run(s.get());
        ASSERT_FALSE(a.failed || b.failed) << c.what << ": " << a.why << b.why;
        EXPECT_EQ(countOf(s.get(), 176), static_cast<int>(c.loops)) << c.what << "\n" << text(s.get());
        for (u32 o = 0; o < 4; ++o)
            EXPECT_EQ(b.reg(SCM_HK_OUTPUT, o, 0), a.reg(SCM_HK_OUTPUT, o, 0)) << c.what << " o" << o << "\n"
                                                                               << text(s.get());
    }
}
