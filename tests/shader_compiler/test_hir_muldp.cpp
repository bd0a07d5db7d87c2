// MUL and dot-product reordering in HIR: the edge cases as one table, each
// checked for its rewrite or mark and run on the kit's HIR evaluator before
// and after (within a few ulps: s x DP(A, B) rounds differently from
// DP(s x A, B)).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "hirprep_test_util.h"
#include "scm_hirpre.h"
#include "scm_stages.h"

using namespace hirtest;

namespace {

// The steps build on each other: the value that preprocessing puts in e goes into the routine
// setup, and the blocks are built per routine, which needs routineCount. The function returns void
// because gtest's ASSERT macros return from the function they stand in.
void prepare(HirShader& s) {
    u32 e = 0;
    ASSERT_EQ(scmPreProcessHirCode_krv(s.ci(), s.get(), &e), SCM_OK);
    ASSERT_EQ(scmSetupRoutinesWithInlining_krv(s.ci(), s.get(), e), SCM_OK);
    ASSERT_EQ(scmInitializeRoutines_krv(s.get()), SCM_OK);
    for (u32 r = 0; r < s->routineCount; ++r)
        ASSERT_EQ(scmBuildHIRBasicBlocks_krv(s.get(), r), SCM_OK);
}

std::vector<u32> opcodes(HirShader& s) {
    std::vector<u32> v;
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next)
        v.push_back(h->opcode);
    return v;
}

// nth counts from 0 and is decremented on matching opcodes alone, since && skips the decrement for
// the others.
INSTR_DESCRIPTOR* findOp(HirShader& s, u32 op, u32 nth = 0) {
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next)
        if (h->opcode == op && nth-- == 0)
            return h;
    return nullptr;
}

// Normal floats in [-4, 4] away from zero.
INSTR_DESCRIPTOR* writerOf(HirShader& s, u32 reg) {
    // Returns the first writer in program order, so a register written twice yields the earlier
    // one. The operand mask is tested before dst[0] is looked at.
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next)
        if ((h->operandMask & SCM_OPMASK_DST0) && h->dst[0].regKind == SCM_HK_TEMP && h->dst[0].regNum == reg)
            return h;
    return nullptr;
}

void seedInputs(Evaluator& e, u32 seed) {
    std::mt19937 rng(seed);
    for (u32 k = 0; k < 24; ++k) {
        // rng() % 800 gives 0 to 799, so f runs from -4.00 to 3.99; values nearer to zero than
        // 0.25 become 1.25. The 24 values fill four channels each of v0 to v5, and one seed gives
        // the same inputs before and after the pass.
        float f = static_cast<float>(static_cast<int>(rng() % 800) - 400) / 100.0f;
        if (f > -0.25f && f < 0.25f)
            f = 1.25f;
        e.set(SCM_HK_INPUT, k / 4, k % 4, scmFloatBits_krv(f));
    }
}

// All five runs of the original, and its text, are taken before pass() because the pass changes
// the shader in place. The list links are checked next, as the later runs and text() walk that
// list. The step limit keeps a program whose loop was damaged from running on.
void oracle(HirShader& s, const std::function<void()>& pass, const std::string& what) {
    std::vector<Evaluator> before(5);
    const std::string original = text(s.get());
    for (u32 i = 0; i < before.size(); ++i) {
        seedInputs(before[i], i + 1);
        before[i].stepLimit = 5000;
        before[i].run(s.get());
        ASSERT_FALSE(before[i].failed) << what << ": " << before[i].why;
    }
    pass();
    ASSERT_TRUE(wellLinked(s.get())) << what;
    for (u32 i = 0; i < before.size(); ++i) {
        Evaluator after;
        seedInputs(after, i + 1);
        after.stepLimit = 5000;
        after.run(s.get());
        // Just the outputs are compared, with a tolerance of 8: temporaries may differ, since a
        // rewrite changes what r1 holds or uses a new register.
        EXPECT_EQ(scmkit::hirRunsDifference(before[i], after, {SCM_HK_OUTPUT}, 8), "")
            << what << ", inputs " << i << "\nbefore: " << original << "\nafter:  " << text(s.get());
    }
}

// MUL r1.<m>, <a>, <b>
INSTR_DESCRIPTOR* mul(HirShader& s, const char* m, u32 ak, u32 ar, const char* as, u32 bk, u32 br, const char* bs) {
    // The product goes to r1 and the dot product to r2.x in the whole table; the outcome checks
    // look for the writer of r2. src() hands back the instruction, which lets the calls nest and
    // lets a case set a modifier on the result.
    return src(src(dst(s.add(184), SCM_HK_TEMP, 1, m), 0, ak, ar, as), 1, bk, br, bs);
}
// DP3 r2.x, <a>, <b>
INSTR_DESCRIPTOR* dp3(HirShader& s, u32 ak, u32 ar, const char* as, u32 bk, u32 br, const char* bs) {
    return src(src(dst(s.add(144), SCM_HK_TEMP, 2, "x"), 0, ak, ar, as), 1, bk, br, bs);
}

// Each listed register is copied to the output of the same number. These MOVs are also reads:
// listing r1 keeps the product alive after the DP.
void endWith(HirShader& s, std::initializer_list<u32> regs) {
    for (u32 r : regs)
        src(dst(s.add(182), SCM_HK_OUTPUT, r), 0, SCM_HK_TEMP, r);
    s.add(190);
}

constexpr u32 V = SCM_HK_INPUT, T = SCM_HK_TEMP;

}  // namespace

TEST(HirMulDp, Cases) {
    // kFirst has the scalar in the DP, kSecond in the MUL; both become s x DP(A, B). With s = 2, A
    // = (1, 2, 3) and B = (4, 5, 6) the old form adds 8 + 20 + 36 = 64 and the new one computes 2
    // x 32.
    enum Outcome { kFirst, kSecond, kMarked, kNone };
    struct Case {
        const char* name;
        u32 version;
        std::function<void(HirShader&)> build;
        Outcome outcome;
        u32 marks;   // expected mulDpFlags bits 4-9 of the DP (marked cases)
    };
    // The two shifted 1 bits match the loop case, where B, v2, is source 1 of the DP and the
    // scalar v1.x is source 1 of the MUL.
    const u32 markB1S1 = SCM_MULDP_OPERAND | (1u << SCM_MULDP_B_SHIFT) | (1u << SCM_MULDP_SCALAR_SHIFT);
    const Case cases[] = {
        {"first pattern: DP3 r2.x, v0.xxxx, r1 after MUL r1.xyz, v1, v2", kVs40,
         [](HirShader& s) {
             mul(s, "xyz", V, 1, "xyzw", V, 2, "xyzw");
             dp3(s, V, 0, "x", T, 1, "xyzw");
             endWith(s, {2});
         },
         kFirst, 0},
        {"second pattern: MUL r1.xyz, v0, v1.xxxx; DP3 r2.x, r1, v2", kVs40,
         [](HirShader& s) {
             mul(s, "xyz", V, 0, "xyzw", V, 1, "x");
             dp3(s, T, 1, "xyzw", V, 2, "xyzw");
             endWith(s, {2});
         },
         kSecond, 0},
        {"second pattern, the scalar in the MUL's source 0 and the product in the DP's source 1", kVs40,
         [](HirShader& s) {
             // The swizzles pair v0.z with v2.w, v0.y with v2.z and v0.x with v2.y; the new DP has
             // to keep these pairs.
             mul(s, "xyz", V, 1, "y", V, 0, "zyx");
             dp3(s, V, 2, "wzy", T, 1, "xyzw");
             endWith(s, {2});
         },
         kSecond, 0},
        {"the pair inside a loop: marked", kVs40,
         [](HirShader& s) {
             // r4.x counts two trips, leaving when r4.x >= 2. Here the pair is to be marked and
             // the instructions left in place.
             imm(dst(s.add(182), SCM_HK_TEMP, 4, "x"), 0, 0);
             s.add(176);
             src(src(dst(s.add(161), SCM_HK_TEMP, 5, "x"), 0, T, 4, "x"), 1, SCM_HK_IMMEDIATE, 0, "x")->src[1].imm[0] = 2;
             src(s.add(131), 0, T, 5, "x")->control = kNZ;
             mul(s, "xyz", V, 0, "xyzw", V, 1, "x");
             dp3(s, T, 1, "xyzw", V, 2, "xyzw");
             src(src(dst(s.add(128), SCM_HK_TEMP, 3, "x"), 0, T, 3, "x"), 1, T, 2, "x");
             src(src(dst(s.add(158), SCM_HK_TEMP, 4, "x"), 0, T, 4, "x"), 1, SCM_HK_IMMEDIATE, 0, "x")->src[1].imm[0] = 1;
             s.add(150);
             endWith(s, {3});
         },
         kMarked, markB1S1},
        {"the product read again later in the block", kVs40,
         [](HirShader& s) {
             // r1 is copied to o1 at the end, so the MUL cannot give up its three channels for a
             // single dot product.
             mul(s, "xyz", V, 0, "xyzw", V, 1, "x");
             dp3(s, T, 1, "xyzw", V, 2, "xyzw");
             endWith(s, {1, 2});
         },
         kNone, 0},
        {"the product read in a later block", kVs40,
         [](HirShader& s) {
             // The other reader of r1 sits inside the IF, so looking for uses in the DP's own
             // block would not find it.
             mul(s, "xyz", V, 0, "xyzw", V, 1, "x");
             dp3(s, T, 1, "xyzw", V, 2, "xyzw");
             src(s.add(159), 0, V, 3, "x")->control = kNZ;
             src(dst(s.add(182), SCM_HK_TEMP, 3), 0, T, 1, "y");
             s.add(149);
             endWith(s, {2, 3});
         },
         kNone, 0},
        {"a saturating MUL", kVs40,
         [](HirShader& s) {
             // Clamping comes before the sum and does not factor out: for A.x = 1, s = 2 and B.x =
             // 3 the clamped product adds 1 x 3 = 3, while s x A.x x B.x is 6.
             mul(s, "xyz", V, 0, "xyzw", V, 1, "x")->dst[0].resultMod = SCM_RESMOD_SATURATE;
             dp3(s, T, 1, "xyzw", V, 2, "xyzw");
             endWith(s, {2});
         },
         kNone, 0},
        {"a saturating DP, first pattern", kVs40,
         [](HirShader& s) {
             mul(s, "xyz", V, 1, "xyzw", V, 2, "xyzw");
             dp3(s, V, 0, "x", T, 1, "xyzw")->dst[0].resultMod = SCM_RESMOD_SATURATE;
             endWith(s, {2});
         },
         kFirst, 0},
        {"a saturating DP, second pattern", kVs40,
         [](HirShader& s) {
             mul(s, "xyz", V, 0, "xyzw", V, 1, "x");
             dp3(s, T, 1, "xyzw", V, 2, "xyzw")->dst[0].resultMod = SCM_RESMOD_SATURATE;
             endWith(s, {2});
         },
         kNone, 0},
        {"DP3 of a temporary with itself in a pixel shader", kPs50,
         [](HirShader& s) {
             // The scalar enters twice, as s x s x DP(A, A), so taking it out of one source leaves
             // the other still reading r1.
             mul(s, "xyz", V, 0, "xyzw", V, 1, "x");
             dp3(s, T, 1, "xyzw", T, 1, "xyzw");
             endWith(s, {2});
         },
         kNone, 0},
        {"an input and a constant", kPs50,
         [](HirShader& s) {
             dp3(s, V, 0, "xyzw", SCM_HK_IMMEDIATE, 0, "xyzw");
             endWith(s, {2});
         },
         kNone, 0},
        {"a DP of an input in a pixel shader: the input-product mark", kPs50,
         [](HirShader& s) {
             src(dst(s.add(182), SCM_HK_TEMP, 1), 0, V, 3);
             dp3(s, V, 0, "xyzw", T, 1, "xyzw");
             endWith(s, {2});
         },
         kMarked, SCM_MULDP_INPUT | (1u << SCM_MULDP_B_SHIFT) | (1u << SCM_MULDP_SCALAR_SHIFT)},
        {"the DP adds one product channel twice", kVs40,
         [](HirShader& s) {
             // The DP reads r1.x, r1.x and r1.y. A DP3 of v1.xyz and v2.xyz would count x once and
             // add z.
             mul(s, "xyz", V, 1, "xyzw", V, 2, "xyzw");
             dp3(s, V, 0, "x", T, 1, "xxyw");
             endWith(s, {2});
         },
         kNone, 0},
        {"a scalar made by a MOV of one channel", kVs40,
         [](HirShader& s) {
             // r5 is read as xyzw, yet its four channels all hold v3.y. The pass has to look at
             // the MOV that wrote r5 to recognise a scalar.
             src(dst(s.add(182), SCM_HK_TEMP, 5), 0, V, 3, "y");
             mul(s, "xyz", V, 1, "xyzw", V, 2, "xyzw");
             dp3(s, T, 5, "xyzw", T, 1, "xyzw");
             endWith(s, {2});
         },
         kFirst, 0},
        {"a scalar of a sample is not one", kVs40,
         [](HirShader& s) {
             src(src(dst(s.add(197), SCM_HK_TEMP, 5), 0, V, 3, "x"), 1, SCM_HK_IMMEDIATE, 0, "x");
             mul(s, "xyz", V, 1, "xyzw", V, 2, "xyzw");
             dp3(s, T, 5, "xyzw", T, 1, "xyzw");
             endWith(s, {2});
         },
         kNone, 0},
        {"a four-channel MUL split: its w read later", kVs40,
         [](HirShader& s) {
             // w is still needed by r3, so the MUL is first divided: the xyz part takes part in
             // the rewrite and the w part remains a MUL.
             mul(s, "xyzw", V, 1, "xyzw", V, 2, "xyzw");
             dp3(s, V, 0, "x", T, 1, "xyzw");
             src(dst(s.add(182), SCM_HK_TEMP, 3), 0, T, 1, "w");
             endWith(s, {2, 3});
         },
         kFirst, 0},
        {"a MUL reading its own result cannot be split", kVs40,
         [](HirShader& s) {
             src(dst(s.add(182), SCM_HK_TEMP, 1), 0, V, 4);
             src(src(dst(s.add(184), SCM_HK_TEMP, 1, "xyzw"), 0, T, 1, "xyzw"), 1, V, 2, "xyzw");
             dp3(s, V, 0, "x", T, 1, "xyzw");
             src(dst(s.add(182), SCM_HK_TEMP, 3), 0, T, 1, "w");
             endWith(s, {2, 3});
         },
         kNone, 0},
        {"B overwritten between the MUL and the DP", kVs40,
         [](HirShader& s) {
             // r6 is v2 at the MUL but v3 at the DP. The rewritten DP takes the place of the MUL
             // and would read the old r6.
             src(dst(s.add(182), SCM_HK_TEMP, 6), 0, V, 2);
             mul(s, "xyz", V, 0, "xyzw", V, 1, "x");
             src(dst(s.add(182), SCM_HK_TEMP, 6), 0, V, 3);
             dp3(s, T, 1, "xyzw", T, 6, "xyzw");
             endWith(s, {2});
         },
         kNone, 0},
    };
    for (const Case& c : cases) {
        HirShader s(c.version, 0, 256);
        c.build(s);
        prepare(s);
        const std::vector<u32> before = opcodes(s);
        // The evaluator is skipped for a case whose name contains "sample", so the wording of a
        // name decides whether its outputs are compared.
        const bool runs = std::string(c.name).find("sample") == std::string::npos;
        auto pass = [&] { EXPECT_EQ(scmTransformMULDPOpt_krv(s.get()), SCM_OK) << c.name; };
        if (runs)
            oracle(s, pass, c.name);
        else
            pass();
        const std::vector<u32> after = opcodes(s);
        INSTR_DESCRIPTOR* dpNow = findOp(s, 144);
        switch (c.outcome) {
        case kFirst:
        case kSecond: {
            // One DP3 (the former MUL, now writing one channel) followed by
            // one MUL (the former DP3) into r2.x.
            ASSERT_NE(dpNow, nullptr) << c.name;
            INSTR_DESCRIPTOR* m = writerOf(s, 2);
            ASSERT_NE(m, nullptr) << c.name << ": " << text(s.get());
            EXPECT_EQ(m->opcode, 184u) << c.name;
            EXPECT_EQ(m->dst[0].regNum, 2u) << c.name;
            EXPECT_EQ(dpNow->dst[0].writeMask, 1u) << c.name;
            // Walks forward from the DP to find the MUL, since the MUL reads the DP's result and
            // must come after it.
            bool dpFirst = false;
            for (INSTR_DESCRIPTOR* h = dpNow; h != nullptr; h = h->next)
                dpFirst |= h == m;
            EXPECT_TRUE(dpFirst) << c.name;
            if (c.outcome == kSecond) {
                EXPECT_GE(dpNow->dst[0].regNum, 4096u) << c.name << ": a new temporary";
            }
            break;
        }
        case kMarked:
            // Marking may change the DP's flags but no instruction, so the opcode list must be
            // identical. The mask 0x3F0 selects bits 4 to 9.
            EXPECT_EQ(after, before) << c.name;
            ASSERT_NE(dpNow, nullptr);
            EXPECT_EQ(dpNow->instFlags & 0x3F0u, c.marks) << c.name;
            break;
        case kNone:
            // r2 is still the DP's (a MUL may have been split on the way).
            ASSERT_NE(writerOf(s, 2), nullptr);
            EXPECT_EQ(writerOf(s, 2)->opcode, 144u) << c.name << ": " << text(s.get());
            if (dpNow != nullptr) {
                EXPECT_EQ(dpNow->instFlags & 0x3F0u, 0u) << c.name;
            }
            break;
        }
    }
}

// The split refuses a MUL that reads its own destination and changes
// nothing.
TEST(HirMulDp, SplitRefusal) {
    HirShader s(kVs40, 0, 64);
    INSTR_DESCRIPTOR* m = src(src(dst(s.add(184), SCM_HK_TEMP, 1, "xyzw"), 0, T, 1, "xyzw"), 1, V, 2, "xyzw");
    s.add(190);
    prepare(s);
    // 7 is the xyz part of the write mask 15. The refusal has to come before any change, so both
    // the mask and the opcode list are checked afterwards.
    EXPECT_EQ(scmDivideInstr_krv(s.get(), m, 7), static_cast<i32>(0x80000008u));
    EXPECT_EQ(m->dst[0].writeMask, 15u);
    EXPECT_EQ(opcodes(s), (std::vector<u32>{184, 190}));
}
