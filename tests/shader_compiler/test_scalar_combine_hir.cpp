// HIR scalar combination (no caller in a compile: reached directly): the
// edge cases as one table, each row also run on the HIR evaluator before
// and after; the refused DX9 modifiers; seeded one-block programs of
// products and sums (a few ulps apart after reassociation, inputs without
// NaN, infinities, denormals or -0.0) and of integer sums, products and bit
// operations (exact).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hirprep_test_util.h"
#include "scm_scalar_combine.h"
#include "scm_stages.h"

using namespace hirtest;

namespace {

// Builds short HIR programs, runs scalar combination on them and checks both the shape of the
// rewritten instructions and the values they compute. A program is built first, then given
// routines and basic blocks by routinesAndBlocks, and only then passed to the entry point.
// differential evaluates it before and after the pass on the same inputs and compares the output
// registers. The table rows pin down single decisions, while the seeded programs look for wrong
// values and require that a fair number of programs really change.
u32 fb(float x) { return scmFloatBits_krv(x); }

i32 routinesAndBlocks(HirShader& s) {
    // Filled in by the first step and needed by the second. Each step runs only if the one before
    // succeeded, so the first error code is the one returned.
    u32 e = 0;
    i32 r = scmHirPreProcess_krv(s.ci(), s.get(), &e);
    if (r == SCM_OK)
        r = scmHirSetupRoutines_krv(s.ci(), s.get(), e);
    if (r == SCM_OK)
        r = scmHirInitRoutines_krv(s.get());
    // Blocks are built per routine, and the loop condition stops at the first routine that fails.
    for (u32 k = 0; r == SCM_OK && k < s->routineCount; ++k)
        r = scmBuildHIRBasicBlocks_krv(s.get(), k);
    return r;
}

INSTR_DESCRIPTOR* op2(HirShader& s, u32 opcode, u32 d, const char* m, u32 ra, const char* sa, u32 rb, const char* sb,
                      u32 ma = 0, u32 mb = 0) {
    // Both sources are temporaries; a caller that needs a third operand adds it to the returned
    // instruction.
    INSTR_DESCRIPTOR* h = s.add(opcode);
    dst(h, SCM_HK_TEMP, d, m);
    src(h, 0, SCM_HK_TEMP, ra, sa, ma);
    src(h, 1, SCM_HK_TEMP, rb, sb, mb);
    return h;
}

// r0-r3 loaded from inputs v0-v3; `body` follows; o0-o3 take r4-r7.
void frame(HirShader& s, const std::function<void(HirShader&)>& body) {
    for (u32 i = 0; i < 4; ++i)
        src(dst(s.add(SCM_HOP_MOV), SCM_HK_TEMP, i), 0, SCM_HK_INPUT, i);
    body(s);
    // Only r4 to r7 reach an output, so a body has to bring what it wants compared into one of
    // them. A wrong value left in r8 or above goes unseen.
    for (u32 i = 0; i < 4; ++i)
        src(dst(s.add(SCM_HOP_MOV), SCM_HK_OUTPUT, i), 0, SCM_HK_TEMP, 4 + i);
    s.add(SCM_HOP_RET);
}

bool close(u32 a, u32 b, u32 ulps) {
    if (a == b)
        return true;
    // The distance is taken between bit patterns, which are neighbours for neighbouring floats of
    // one sign: 0x3F800000 and 0x3F800003 are 3 apart and pass with a limit of 4. Across signs the
    // subtraction means nothing, so those are refused, +0 against -0 included. A limit of 0 gives
    // the exact comparison used for integers.
    if (ulps == 0 || ((a ^ b) & 0x80000000u))
        return false;
    const u32 d = a > b ? a - b : b - a;
    return d <= ulps;
}

// Outputs of the program before and after `pass` on the input sets; "" when
// they agree (exactly, or within `ulps` units in the last place).
std::string differential(HirShader& s, const std::function<void()>& pass, const std::vector<std::vector<u32>>& inputs,
                         u32 ulps) {
    const std::string before = joined(listing(s.get()));
    // The evaluators are kept because the pass rewrites the program in place; the earlier results
    // cannot be computed again afterwards.
    std::vector<Evaluator> runs(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Four values fill one input register: k = 6 sets v1.z.
        for (size_t k = 0; k < inputs[i].size(); ++k)
            runs[i].set(SCM_HK_INPUT, static_cast<u32>(k / 4), k % 4, inputs[i][k]);
        runs[i].run(s.get());
        if (runs[i].failed)
            return "before: " + runs[i].why + "\n" + before;
    }
    pass();
    // Checked before the list is walked again, as listing and evaluating both follow its links.
    if (!wellLinked(s.get()))
        return "the list is broken";
    const std::string after = joined(listing(s.get()));
    for (size_t i = 0; i < inputs.size(); ++i) {
        Evaluator e;
        for (size_t k = 0; k < inputs[i].size(); ++k)
            e.set(SCM_HK_INPUT, static_cast<u32>(k / 4), k % 4, inputs[i][k]);
        e.run(s.get());
        if (e.failed)
            return "after: " + e.why + "\n" + after;
        const auto a = runs[i].registersOf({SCM_HK_OUTPUT});
        const auto b = e.registersOf({SCM_HK_OUTPUT});
        // Equal counts, together with finding each old key among the new outputs below, mean that
        // the same channels were written.
        if (a.size() != b.size())
            return "different outputs written";
        for (const auto& [key, v] : a) {
            auto it = b.find(key);
            if (it == b.end() || !close(v, it->second, ulps))
                return "output " + std::to_string(std::get<2>(key)) + "." + "xyzw"[std::get<3>(key)] + " differs (" +
                       std::to_string(v) + " against " + std::to_string(it == b.end() ? 0 : it->second) +
                       "), inputs " + std::to_string(i) + "\nbefore:\n" + before + "\nafter:\n" + after;
        }
    }
    return "";
}

// Normal floats of magnitude 1/4 to 4 (signed unless `positive`).
std::vector<std::vector<u32>> floatInputs(u32 seed, bool positive, int sets = 6) {
    std::mt19937 rng(seed);
    std::vector<std::vector<u32>> in(sets, std::vector<u32>(16));
    for (auto& set : in)
        for (u32& v : set) {
            // A fraction in steps of 1/1024 is scaled by 2 to the power -2 to 2: a draw of 512
            // with exponent 2 gives 1.5 * 4 = 6. The values stay far from overflow and denormals
            // even after several products.
            const float m = std::ldexp(1.0f + static_cast<float>(rng() % 1024) / 1024.0f, static_cast<int>(rng() % 5) - 2);
            // Positive values keep plain sums from cancelling. When nearly equal values cancel, a
            // tiny rounding difference becomes many units in the last place of the result.
            v = fb(!positive && (rng() & 1u) ? -m : m);
        }
    return in;
}

std::vector<std::vector<u32>> intInputs(u32 seed, int sets = 6) {
    // Raw 32-bit patterns are fine here, because integer results are compared exactly and wrap the
    // same way in either order.
    std::mt19937 rng(seed);
    std::vector<std::vector<u32>> in(sets, std::vector<u32>(16));
    for (auto& set : in)
        for (u32& v : set)
            v = rng();
    return in;
}

i32 runEntry(HirShader& s) { return scmScalarCombination_krv(s.get()); }

// body appends the instructions of interest to the vector, and check finds them there by position.
// A null check leaves the judgement to the comparison of outputs.
struct Row {
    const char* name;
    std::function<void(HirShader&, std::vector<INSTR_DESCRIPTOR*>&)> body;
    std::function<void(HirShader&, const std::vector<INSTR_DESCRIPTOR*>&)> check;
    bool positive = false;
    bool interpret = true;   // the evaluator runs the row (it takes no DX9 bias)
};

TEST(ScmScalarCombinationHir, EdgeCases) {
    const std::vector<Row> rows = {
        {"a vector product by r1.x then by r1.y: the two scalars are multiplied first",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             // r4 = (r0 * r1.x) * r1.y turns into t = r1.y * r1.x and r4 = t * r0. The first
             // product then has one distinct value instead of four.
             m.push_back(op2(s, 184, 8, "xyzw", 0, "xyzw", 1, "x"));
             m.push_back(op2(s, 184, 4, "xyzw", 8, "xyzw", 1, "y"));
         },
         [](HirShader& s, const std::vector<INSTR_DESCRIPTOR*>& m) {
             // MUL t, r1.y, r1.x and MUL r4, t, r0 with t fresh.
             EXPECT_NE(m[0]->dst[0].regNum, 8u) << joined(listing(s.get()));
             // The scalar of the later product has taken the place of r0 in the child, and r0 has
             // moved up into the later product.
             EXPECT_EQ(m[0]->src[0].regNum, 1u);
             EXPECT_EQ(m[0]->src[0].swizzle[0], 1u);
             EXPECT_EQ(m[0]->src[1].regNum, 1u);
             EXPECT_EQ(m[0]->src[1].swizzle[0], 0u);
             EXPECT_EQ(m[1]->src[0].regNum, m[0]->dst[0].regNum);
             EXPECT_EQ(m[1]->src[1].regNum, 0u);
         }},
        {"both operands of one channel: refused",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             m.push_back(op2(s, 184, 8, "xyzw", 0, "xyzw", 1, "x"));
             // The root writes x alone, so r8.x and r1.y are both one value wide and an exchange
             // would save nothing.
             m.push_back(op2(s, 184, 4, "x", 8, "x", 1, "y"));
         },
         [](HirShader&, const std::vector<INSTR_DESCRIPTOR*>& m) {
             EXPECT_EQ(m[0]->dst[0].regNum, 8u);
             EXPECT_EQ(m[1]->src[1].swizzle[0], 1u);
         }},
        {"a root sum reading its child through an absolute value: refused",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             m.push_back(op2(s, 128, 8, "xyzw", 0, "xyzw", 1, "x"));
             // An absolute value cannot be pushed into a sum: |1 + -3| is 2, but |1| + |-3| is 4.
             m.push_back(op2(s, 128, 4, "xyzw", 8, "xyzw", 1, "y", SCM_SRCMOD_ABS));
         },
         [](HirShader&, const std::vector<INSTR_DESCRIPTOR*>& m) {
             EXPECT_EQ(m[0]->dst[0].regNum, 8u);
             EXPECT_EQ(m[1]->src[0].modifier, SCM_SRCMOD_ABS);
         },
         true},
        {"through a negation: the negation moves into the child's two sources",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             // r4 = -(r0 + |r1.x|) + r1.y becomes (r1.y + -|r1.x|) + -r0. With r0 = 1, r1.x = 2
             // and r1.y = 4 both forms give 1.
             m.push_back(op2(s, 128, 8, "xyzw", 0, "xyzw", 1, "x", 0, SCM_SRCMOD_ABS));
             m.push_back(op2(s, 128, 4, "xyzw", 8, "xyzw", 1, "y", SCM_SRCMOD_NEG));
         },
         [](HirShader&, const std::vector<INSTR_DESCRIPTOR*>& m) {
             EXPECT_EQ(m[1]->src[0].modifier, SCM_SRCMOD_NONE);
             // The child's operands, now exchanged: -r1.y and -|r1.x| meet; r0 goes up negated.
             EXPECT_NE(m[0]->dst[0].regNum, 8u);
             EXPECT_EQ(m[1]->src[1].modifier, SCM_SRCMOD_NEG);
             EXPECT_EQ(m[0]->src[1].modifier, SCM_SRCMOD_ABSNEG);
         },
         true},
        {"a product's absolute value moves into the child",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             // Unlike a sum, a product lets the absolute value through, since |a * b| = |a| * |b|.
             // The outer minus may go to one factor only; on both it would cancel out.
             m.push_back(op2(s, 184, 8, "xyzw", 0, "xyzw", 1, "x", SCM_SRCMOD_NEG));
             m.push_back(op2(s, 184, 4, "xyzw", 8, "xyzw", 1, "y", SCM_SRCMOD_ABSNEG));
         },
         [](HirShader&, const std::vector<INSTR_DESCRIPTOR*>& m) {
             EXPECT_NE(m[0]->dst[0].regNum, 8u);
             EXPECT_EQ(m[1]->src[0].modifier, SCM_SRCMOD_NONE);
         }},
        {"a definer of r8.xyzw read as r8.xy is split; the split stays when the tree is refused",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             m.push_back(op2(s, 184, 8, "xyzw", 0, "xyzw", 2, "xyzw"));   // no child of its own: refused
             m.push_back(op2(s, 184, 4, "xy", 8, "xy", 1, "y"));
             // This later reader needs r8.z and r8.w, so the half that the root does not use has
             // to survive with its register unchanged.
             m.push_back(op2(s, 128, 5, "xyzw", 8, "zwzw", 3, "xyzw"));   // reads r8.zw later
         },
         [](HirShader& s, const std::vector<INSTR_DESCRIPTOR*>& m) {
             // The new zw half goes in ahead of the definer, so m[0] still stands for the xy half
             // the root reads. Both halves keep writing r8, which leaves all readers valid.
             ASSERT_NE(m[0]->prev, nullptr);
             EXPECT_EQ(m[0]->prev->opcode, 184u) << joined(listing(s.get()));
             EXPECT_EQ(m[0]->prev->dst[0].writeMask, mask("zw"));
             EXPECT_EQ(m[0]->dst[0].writeMask, mask("xy"));
             EXPECT_EQ(m[0]->dst[0].regNum, 8u);
             EXPECT_EQ(m[1]->src[1].swizzle[0], 1u);
         }},
        {"an integer product: left alone (its first destination takes the high word)",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             m.push_back(op2(s, 166, 8, "xyzw", 0, "xyzw", 1, "x"));
             m.push_back(op2(s, 166, 4, "xyzw", 8, "xyzw", 1, "y"));
         },
         [](HirShader&, const std::vector<INSTR_DESCRIPTOR*>& m) { EXPECT_EQ(m[0]->dst[0].regNum, 8u); }},
        {"a parent's DX9 bias modifier on its child: refused, nothing moves",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             m.push_back(op2(s, 128, 8, "xyzw", 0, "xyzw", 1, "x"));
             m.push_back(op2(s, 128, 4, "xyzw", 8, "xyzw", 1, "y", SCM_SRCMOD_BIAS));
         },
         [](HirShader&, const std::vector<INSTR_DESCRIPTOR*>& m) {
             EXPECT_EQ(m[0]->dst[0].regNum, 8u);
             EXPECT_EQ(m[1]->src[0].modifier, SCM_SRCMOD_BIAS);
         },
         false, false},
        {"a predicated child: refused",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             m.push_back(op2(s, 184, 8, "xyzw", 0, "xyzw", 1, "x"));
             // When the predicate is off the child leaves r8 as it was, so r4 is not simply r0 *
             // r1.x * r1.y and the factors cannot be regrouped.
             m.back()->predFlags = SCM_HIRPRED_PRESENT;
             m.back()->predReg = 4096;
             m.push_back(op2(s, 184, 4, "xyzw", 8, "xyzw", 1, "y"));
         },
         [](HirShader&, const std::vector<INSTR_DESCRIPTOR*>& m) { EXPECT_EQ(m[0]->dst[0].regNum, 8u); }},
        {"a redefinition of the exchanged operand between the nodes: the later node moves up",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             m.push_back(op2(s, 184, 8, "xyzw", 0, "xyzw", 1, "x"));
             // After the exchange the root reads r0 itself, and this write would hand it the wrong
             // value. The root therefore has to run before it. The product in r5 below must still
             // see the new r0, so a mistake in either direction shows in o0 or o1.
             m.push_back(op2(s, 128, 0, "xyzw", 2, "xyzw", 3, "xyzw"));   // r0 changes after it is read
             m.push_back(op2(s, 184, 4, "xyzw", 8, "xyzw", 1, "y"));
             m.push_back(op2(s, 184, 5, "xyzw", 0, "xyzw", 0, "xyzw"));
         },
         nullptr},
        {"a leaf under a refused operand is no exchange partner (its value is read later)",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             m.push_back(op2(s, 184, 8, "xyzw", 0, "xyzw", 1, "x"));    // A, narrow r1.x
             m.push_back(op2(s, 184, 9, "xyzw", 2, "xyzw", 1, "z"));    // B, narrow r1.z
             m.push_back(op2(s, 184, 10, "xyzw", 8, "xyzw", 9, "xyzw"));
             m.push_back(op2(s, 184, 11, "xyzw", 3, "xyzw", 1, "w"));   // Q, narrow r1.w
             // Because r8 is needed here, A must keep producing r0 * r1.x. Swapping one of its
             // operands with Q's would change r8 for this sum as well.
             m.push_back(op2(s, 128, 5, "xyzw", 8, "xyzw", 3, "xyzw"));  // reads A's r8 later
             m.push_back(op2(s, 184, 4, "xyzw", 10, "xyzw", 11, "xyzw"));
         },
         [](HirShader&, const std::vector<INSTR_DESCRIPTOR*>& m) { EXPECT_EQ(m[0]->dst[0].regNum, 8u); }},
        {"in a loop, a child read by the next iteration before it is written again: refused",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             // r8 and r6 get values before the loop because the first iteration reads both before
             // the product writes r8.
             src(dst(s.add(SCM_HOP_MOV), SCM_HK_TEMP, 8), 0, SCM_HK_TEMP, 2);
             src(dst(s.add(SCM_HOP_MOV), SCM_HK_TEMP, 6), 0, SCM_HK_TEMP, 3);
             // Two iterations are the fewest in which a value of r8 travels round the loop: r9.x
             // goes 2, 1, 0 and the break on zero ends it.
             imm(dst(s.add(SCM_HOP_MOV), SCM_HK_TEMP, 9, "x"), 0, 2);
             s.add(SCM_HOP_LOOP);
             // The first iteration adds r2, the second adds the first one's r0 * r1.x. If r8 held
             // a product of scalars instead, r6 and with it o2 would come out wrong.
             op2(s, 128, 6, "xyzw", 6, "xyzw", 8, "xyzw");   // the previous iteration's r8
             m.push_back(op2(s, 184, 8, "xyzw", 0, "xyzw", 1, "x"));
             m.push_back(op2(s, 184, 4, "xyzw", 8, "xyzw", 1, "y"));
             INSTR_DESCRIPTOR* dec = s.add(158);   // IADD
             dst(dec, SCM_HK_TEMP, 9, "x");
             src(dec, 0, SCM_HK_TEMP, 9, "x");
             // Adding 0xFFFFFFFF subtracts 1 in 32-bit arithmetic.
             imm(dec, 1, 0xFFFFFFFFu);
             src(s.add(SCM_HOP_BREAKC), 0, SCM_HK_TEMP, 9, "x")->control = kZ;
             s.add(SCM_HOP_ENDLOOP);
         },
         [](HirShader& s, const std::vector<INSTR_DESCRIPTOR*>& m) {
             EXPECT_EQ(m[0]->dst[0].regNum, 8u) << joined(listing(s.get()));
             EXPECT_EQ(m[1]->src[0].regNum, 8u);
         }},
        {"three products by scalars: a product of the scalars is formed",
         [](HirShader& s, std::vector<INSTR_DESCRIPTOR*>& m) {
             // The scalars r1.x and r1.z sit two levels apart, so selectors must be combined along
             // the way. r4.x reads r9.z, which reads r8.w, which reads r0.x; the result must stay
             // r0.x * r1.x * r2.z * r1.z.
             m.push_back(op2(s, 184, 8, "xyzw", 0, "wzyx", 1, "x"));
             m.push_back(op2(s, 184, 9, "xyzw", 8, "yxwz", 2, "xyzw"));
             m.push_back(op2(s, 184, 4, "xyzw", 9, "zwxy", 1, "z"));
         },
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HirShader s(kPs50, 0, 256);
        ASSERT_TRUE(s.ok());
        std::vector<INSTR_DESCRIPTOR*> m;
        // m is filled while the frame is built, and its pointers are used again after the pass to
        // see what became of the same instructions.
        frame(s, [&](HirShader& h) { row.body(h, m); });
        ASSERT_EQ(routinesAndBlocks(s), SCM_OK);
        const std::vector<std::string> before = listing(s.get());
        i32 r = -1;
        if (row.interpret) {
            // Regrouping changes the rounding, so a difference of up to 4 units in the last place
            // is accepted.
            EXPECT_EQ(differential(s, [&] { r = runEntry(s); }, floatInputs(7, row.positive), 4), "");
        } else {
            // Rows the evaluator cannot run rely on their structural check alone.
            r = runEntry(s);
        }
        EXPECT_EQ(r, SCM_OK);
        if (row.check) {
            row.check(s, m);
        } else if (std::string(row.name).find("refused") != std::string::npos) {
            EXPECT_EQ(listing(s.get()), before);
        }
        // The tree links and marks are working data of the pass. They must be gone afterwards for
        // refused trees too, or stale links would remain on the instructions.
        for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next) {
            EXPECT_EQ(h->treeParent, nullptr);
            EXPECT_EQ(h->src[0].srcMark & 1u, 0u);
        }
    }
}

TEST(ScmScalarCombinationHir, OperationKindsAndSwizzleCount) {
    // Opcodes with the same number count as the same operation, such as 184 and 5. The integer sum
    // 158 and the integer product 166 have kinds apart from the float ones.
    const struct {
        u32 opcode, kind;
    } kinds[] = {{128, 0}, {2, 0}, {184, 1}, {5, 1}, {145, 2}, {178, 2}, {20, 2}, {90, 2}, {158, 3}, {166, 4},
                 {209, 4}, {163, 5}, {210, 5}, {188, 6}, {129, 7}, {182, 8}, {142, 8}};
    for (const auto& k : kinds)
        EXPECT_EQ(scmGetHIROperationType(k.opcode), k.kind) << k.opcode;
    HirShader s(kPs50);
    INSTR_DESCRIPTOR* h = op2(s, 184, 8, "xyz", 0, "xxyw", 1, "wwwx");
    EXPECT_EQ(scmFindSwizzleCount(s.get(), h, 0), 2u);   // x, x, y of the written x, y, z
    // The three written channels all read w. The x stands in the unwritten fourth place and does
    // not count.
    EXPECT_EQ(scmFindSwizzleCount(s.get(), h, 1), 1u);
}

// The swizzle adjustment on a two-level tree (worked by hand): the operand
// moving from the leaf up to the root sees the leaf's selectors through the
// parent's, and the receiving root's selectors stay as they are.
TEST(ScmScalarCombinationHir, SwizzleAdjustmentFollowsThePath) {
    HirShader s(kPs50);
    INSTR_DESCRIPTOR* leaf = op2(s, 184, 8, "xyzw", 0, "xyzw", 1, "x");
    INSTR_DESCRIPTOR* root = op2(s, 184, 4, "xyzw", 8, "yzwx", 1, "y");
    // The links the pass would make are set by hand; the root is marked by being its own parent.
    root->treeParent = root;
    root->treeChild0 = leaf;
    leaf->treeParent = root;
    // The root's x reads r8.y, which the leaf computed from r0.y. Once r0 is read by the root
    // directly, its x selector must therefore be y, and so on for the other channels.
    scmAdjustSwizzle(s.get(), root, leaf, 0, root);
    // q = leaf's (x y z w) read through the root's (y z w x): (y z w x).
    EXPECT_EQ(leaf->src[0].swizzle[0], 1u);
    EXPECT_EQ(leaf->src[0].swizzle[1], 2u);
    EXPECT_EQ(leaf->src[0].swizzle[2], 3u);
    EXPECT_EQ(leaf->src[0].swizzle[3], 0u);
    // Clearing starts at the root and has to reach the leaf through the child link before that
    // link is dropped.
    scmClearInstTreeInfo(root);
    EXPECT_EQ(leaf->treeParent, nullptr);
    EXPECT_EQ(root->treeChild0, nullptr);
}

// Seeded one-block programs: chains of one operation with narrow operands,
// second readers and redefinitions in between.
void seeded(u32 op, u32 ulps, bool positive, bool integer, u32 rootOp = 0) {
    // Counts the programs the pass altered, so that a pass that does nothing cannot succeed by
    // leaving all values intact.
    int changed = 0;
    for (u32 seed = 1; seed <= 150; ++seed) {
        // Mixing in the opcode gives each operation its own programs, and the fixed seed lets a
        // failing one be run again.
        std::mt19937 rng(seed * 7919u + op);
        auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
        static const char* const kWide[] = {"xyzw", "yxwz", "wzyx", "xxyy", "zwxy"};
        static const char* const kNarrow[] = {"x", "y", "z", "w", "xy"};
        // The full mask is listed twice, so half of the draws write all four channels.
        static const char* const kMasks[] = {"xyzw", "xyzw", "xy", "xyz"};
        HirShader s(kPs50, 0, 512);
        ASSERT_TRUE(s.ok());
        frame(s, [&](HirShader& h) {
            const u32 n = 3 + pick(6);
            for (u32 i = 0; i < n; ++i) {
                // Results go to r4 to r11. The lower four reach the outputs; the upper four matter
                // only through later reads. Repeated numbers give the redefinitions.
                const u32 d = 4 + pick(8);
                const bool narrowFirst = pick(2) == 0;
                // The wide operand may be an input or an earlier result, which is how chains form.
                // The narrow one comes from r0 to r3, which the body never writes.
                const u32 wa = pick(12), wb = pick(4);
                const char* sa = kWide[pick(5)];
                const char* sb = kNarrow[pick(5)];
                u32 ma = 0, mb = 0;
                // Integer programs get no modifiers. With positive inputs only the absolute value
                // is used, so no negative term can enter a sum.
                if (!integer && pick(4) == 0)
                    ma = positive ? SCM_SRCMOD_ABS : std::vector<u32>{SCM_SRCMOD_NEG, SCM_SRCMOD_ABS, SCM_SRCMOD_ABSNEG}[pick(3)];
                if (!integer && !positive && pick(5) == 0)
                    mb = SCM_SRCMOD_NEG;
                // The narrow operand is tried on both sides, each modifier staying with its own
                // operand.
                if (narrowFirst)
                    op2(h, op, d, kMasks[pick(4)], wb, sb, wa, sa, mb, ma);
                else
                    op2(h, op, d, kMasks[pick(4)], wa, sa, wb, sb, ma, mb);
            }
            if (rootOp != 0) {   // a dot product or multiply-add over the products
                // The root reads from r4 to r11, where the products are written, and writes one of
                // r4 to r7 so that its result reaches an output.
                INSTR_DESCRIPTOR* r = op2(h, rootOp, 4 + pick(4), rootOp == 178 ? "xyzw" : "x", 4 + pick(8),
                                          kWide[pick(5)], 4 + pick(8), pick(2) ? kNarrow[pick(4)] : kWide[pick(5)]);
                if (rootOp == 178)
                    src(r, 2, SCM_HK_TEMP, pick(4), "xyzw");
            }
        });
        ASSERT_EQ(routinesAndBlocks(s), SCM_OK);
        const std::vector<std::string> before = listing(s.get());
        i32 r = -1;
        // The outputs are the only judge here: the shape of the result is free as long as the
        // values agree within the limit.
        const std::string d = differential(s, [&] { r = runEntry(s); },
                                           integer ? intInputs(seed) : floatInputs(seed, positive), ulps);
        ASSERT_EQ(d, "") << "opcode " << op << ", seed " << seed;
        ASSERT_EQ(r, SCM_OK);
        changed += listing(s.get()) != before ? 1 : 0;
    }
    EXPECT_GT(changed, 10) << "opcode " << op;
}

// Products can take mixed signs, because multiplication has no cancellation to magnify rounding.
TEST(ScmScalarCombinationHir, SeededFloatProducts) { seeded(184, 4, false, false); }
// Sums run on positive values only; with mixed signs no small limit would hold after regrouping.
TEST(ScmScalarCombinationHir, SeededFloatSums) { seeded(128, 4, true, false); }
TEST(ScmScalarCombinationHir, SeededDotProductAndMultiplyAddRoots) {
    for (u32 root : {145u, 144u, 178u})
        seeded(184, 8, true, false, root);
}
TEST(ScmScalarCombinationHir, SeededIntegerSumsProductsAndBits) {
    // These operations can be regrouped without any rounding, so not a single bit may differ.
    for (u32 op : {158u, 129u, 188u})
        seeded(op, 0, false, true);
}

// Without a free HIR record the split refuses its node and nothing breaks.
TEST(ScmScalarCombinationHir, SplitWithoutAFreeRecordRefuses) {
    HirShader s(kPs50, 0, 16);
    ASSERT_TRUE(s.ok());
    std::vector<INSTR_DESCRIPTOR*> m;
    frame(s, [&](HirShader& h) {
        m.push_back(op2(h, 184, 8, "xyzw", 0, "xyzw", 1, "x"));
        // The root reads only r8.xy of a definer that writes xyzw, so the exchange would first
        // need a split and with it a new record.
        m.push_back(op2(h, 184, 4, "xy", 8, "xy", 1, "y"));
    });
    ASSERT_EQ(routinesAndBlocks(s), SCM_OK);
    // Empty the free list, the pool's growth failing.
    for (int i = 0; i < 100000; ++i) {
        // Both failures are armed again in each round, so whenever the free list runs dry the pool
        // cannot grow. The records taken are never linked into the program.
        s.fake.failAt(1);
        scmkit::ScratchFailer f(1);
        if (scmGetHirInstFromFree_krv(s.get()) == nullptr)
            break;
    }
    EXPECT_EQ(differential(s,
                           [&] {
                               // A missing record is no error to the caller: the pass must return
                               // SCM_OK and merely give up that tree. Failing is switched off
                               // before the second evaluation.
                               s.fake.failAt(1);
                               scmkit::ScratchFailer f(1);
                               EXPECT_EQ(runEntry(s), SCM_OK);
                               s.fake.failAt(0);
                           },
                           floatInputs(3, false), 4),
              "");
    // The full mask shows that no half-finished split was left behind.
    EXPECT_EQ(m[0]->dst[0].writeMask, mask("xyzw"));
    EXPECT_EQ(m[0]->dst[0].regNum, 8u);
}

}  // namespace

// A pixel shader before 2.0 returns its colour in r0: a child writing r0 is
// read after the shader ends even though no instruction reads it.
TEST(ScmScalarCombinationHir, OldPixelShaderColourRegisterIsKept) {
    HirShader s(kPs14, 0, 256);
    ASSERT_TRUE(s.ok());
    // The inputs go to r1 to r3, which leaves r0 for the child to write.
    for (u32 i = 0; i < 3; ++i)
        src(dst(s.add(SCM_HOP_MOV), SCM_HK_TEMP, 1 + i), 0, SCM_HK_INPUT, i);
    INSTR_DESCRIPTOR* child = op2(s, 184, 0, "xyzw", 2, "xyzw", 1, "x");
    INSTR_DESCRIPTOR* root = op2(s, 184, 4, "xyzw", 0, "xyzw", 1, "y");
    // Gives the root's r4 a reader, while r0 has no reader among the instructions other than the
    // root.
    src(dst(s.add(SCM_HOP_MOV), SCM_HK_TEMP, 5), 0, SCM_HK_TEMP, 4);
    s.add(SCM_HOP_RET);
    ASSERT_EQ(routinesAndBlocks(s), SCM_OK);
    EXPECT_EQ(runEntry(s), SCM_OK);
    // After the exchange r0 would hold r1.y * r1.x instead of r2 * r1.x, and that would be the
    // colour returned. The child must keep its register and its full mask.
    EXPECT_EQ(child->dst[0].regNum, 0u) << joined(listing(s.get()));
    EXPECT_EQ(child->dst[0].writeMask, mask("xyzw"));
    EXPECT_EQ(root->src[0].regNum, 0u);
}
