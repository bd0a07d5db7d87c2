// Algebraic simplification on expression trees: the rules' edge cases as one
// table (each row a small block, run on the MIR interpreter before and after
// the pass, and checked for the shape its rule gives), the faults the rules
// guard against, the tree roots, hostile shapes and running out of memory.
// Expected shapes are worked out by hand from the algebra of each row; the
// values come from the interpreter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "kit/scm_test_kit.h"
#include "scm_algebraic.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

// Inputs (never written), temporaries, results.
constexpr u32 kA = 8, kB = 12, kC = 16, kD = 20, kE = 24, kX = 28, kY = 32, kZ = 36, kW = 40;
// The numbers step by four, the same stride out() uses. kT1 to kT5 hold the inner values of a
// tree, and kR holds a root whose value is read again before it reaches an output.
constexpr u32 kT1 = 64, kT2 = 68, kT3 = 72, kT4 = 76, kT5 = 80, kR = 84;

u32 out(u32 i) { return SCM_REG_OUTPUT_BASE + 4u * i; }
MIR_SRC_REG r(u32 n, u32 modifier = SCM_MIRMOD_NONE) { return MirKit::reg(n, modifier); }
MIR_SRC_REG f(float v) { return MirKit::immf(v); }

// Compares the whole opcode word, so an instruction counts only when its opcode equals the
// constant exactly.
u32 count(const std::vector<MIR_INST_KRV*>& list, u32 opcode) {
    return static_cast<u32>(std::count_if(list.begin(), list.end(), [&](const MIR_INST_KRV* m) { return m->opcode == opcode; }));
}

// Returns the last write, because the loop runs on after a match; rows that write a register twice
// therefore get the later instruction. Destinations of other kinds with the same number are
// skipped, and a register nobody writes gives null.
const MIR_INST_KRV* writerOf(const std::vector<MIR_INST_KRV*>& list, u32 reg) {
    const MIR_INST_KRV* w = nullptr;
    for (const MIR_INST_KRV* m : list)
        if (m->dstKind == SCM_MK_R && m->dstReg == reg)
            w = m;
    return w;
}

// Looks at the first two sources only and ignores their modifiers, so a read of -x counts as a
// read of x and a third source goes unnoticed.
bool reads(const MIR_INST_KRV* m, u32 reg) {
    return (m->src[0].kind == SCM_MK_R && m->src[0].regNum == reg) ||
           (m->src[1].kind == SCM_MK_R && m->src[1].regNum == reg);
}

// The longest chain of dependent instructions ending at the last write of
// `reg`: 1 for an instruction reading only inputs.
u32 chainLength(const std::vector<MIR_INST_KRV*>& list, u32 reg) {
    // Maps a register to the depth of the value it holds at this point of the walk. For ((a + b) +
    // c) + d the entries become kT1 = 1, kT2 = 2 and out(0) = 3; the balanced form ends at 2.
    // Registers not written so far have no entry and add nothing.
    std::map<u32, u32> depth;
    for (const MIR_INST_KRV* m : list) {
        u32 d = 0;
        for (u32 k = 0; k < 2; ++k)
            if (m->src[k].kind == SCM_MK_R && depth.count(m->src[k].regNum))
                d = std::max(d, depth[m->src[k].regNum]);
        // Stored after both sources were looked up, so an instruction that reads its own
        // destination builds on the old value, and a rewrite replaces the depth of the earlier
        // one.
        depth[m->dstReg] = d + 1;
    }
    // A result that was never written gives 0, which no expected depth matches, so a lost root
    // fails the row.
    return depth.count(reg) ? depth[reg] : 0;
}

// Runs the pass over the kit's shader on the interpreter, before and after.
// Float rows compare on one-binade inputs, each named result within the
// ulps of its tree's levels.
::testing::AssertionResult runPass(MirKit& kit, bool floats, std::vector<u32> results, u32 levels, i32* status) {
    // Without changes to these options the two runs are compared under the defaults. Integer rows
    // rely on that: regrouping wrapped additions leaves every bit as it was, while regrouping
    // floats changes the rounding.
    MirCompareOptions o;
    if (floats) {
        o.oneBinadeInputs = true;
        for (u32 reg : results)
            mirTolerate(o, SCM_MK_R, reg, levels);
    }
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    // The pass runs inside the callback, between the two interpreter runs, and its return code
    // leaves through status because the comparison has a result of its own.
    return mirSameResults(sh, [&] { *status = scmAlgebraicSimplification_krv(sh); }, o);
}

// One case of a table: build lays down the instructions before the pass, expect checks the list
// left after it, and floats selects the tolerant comparison. The text in what names the row in
// failure messages.
struct Row {
    const char* what;
    bool floats;
    std::function<void(MirKit&)> build;
    std::function<void(const std::vector<MIR_INST_KRV*>&)> expect;
    u32 blocks = 1;
};

// Each row aims at one rule or one reason to leave code alone. The interpreter already proves that
// the values hold, so the expect functions check shape: which instructions remain, what they read
// and how deep the chain is.
std::vector<Row> edgeCases() {
    std::vector<Row> rows;
    rows.push_back({"a block without arithmetic builds no tree",
                    false,
                    [](MirKit& k) {
                        // Neither a move nor an RCP can start a tree, so both instructions must
                        // come out in their old order.
                        k.add(EU_OP_FMOV, kT1, {r(kA)});
                        k.add(EU_OP_RCP, out(0), {r(kT1)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        ASSERT_EQ(l.size(), 2u);
                        EXPECT_EQ(l[0]->opcode, EU_OP_FMOV);
                        EXPECT_EQ(l[1]->opcode, EU_OP_RCP);
                    }});
    rows.push_back({"(x AND y) AND x is x AND y",
                    false,
                    [](MirKit& k) {
                        // The inner AND is the one that goes. The root keeps its destination,
                        // since out(0) is the visible result, and takes over y as an operand.
                        k.add(EU_OP_AND, kT1, {r(kX), r(kY)});
                        k.add(EU_OP_AND, out(0), {r(kT1), r(kX)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        ASSERT_EQ(l.size(), 1u);
                        EXPECT_EQ(l[0]->opcode, EU_OP_AND);
                        EXPECT_EQ(l[0]->dstReg, out(0));
                        EXPECT_TRUE(reads(l[0], kX) && reads(l[0], kY));
                    }});
    rows.push_back({"(x AND y) AND -x keeps both: -x is not x",
                    false,
                    [](MirKit& k) {
                        k.add(EU_OP_AND, kT1, {r(kX), r(kY)});
                        // Operands count as duplicates only if the modifier matches as well as the
                        // register. Comparing register numbers alone would drop this operand and
                        // change the result.
                        k.add(EU_OP_AND, out(0), {r(kT1), r(kX, SCM_MIRMOD_NEG)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) { EXPECT_EQ(count(l, EU_OP_AND), 2u); }});
    rows.push_back({"a root that becomes x OR x: its later reads read x, and it goes at the redefinition",
                    false,
                    [](MirKit& k) {
                        k.add(EU_OP_OR, kT1, {r(kX), r(kX)});
                        // With kT1 equal to x, this root is just a copy of x, so the read of kR on
                        // the next line can go straight to kX.
                        k.add(EU_OP_OR, kR, {r(kT1), r(kX)});
                        k.add(EU_OP_IADD, out(0), {r(kR), r(kZ)});
                        // This redefinition ends the life of the old kR. No read of the old value
                        // can follow, which is what allows the OR to be deleted; the last addition
                        // must go on reading the new kR.
                        k.add(EU_OP_IADD, kR, {r(kZ), r(kW)});
                        k.add(EU_OP_IADD, out(1), {r(kR), r(kW)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        EXPECT_EQ(count(l, EU_OP_OR), 0u);
                        const MIR_INST_KRV* o0 = writerOf(l, out(0));
                        ASSERT_NE(o0, nullptr);
                        EXPECT_TRUE(reads(o0, kX));
                    }});
    rows.push_back({"a root x OR x at the end of the only block goes",
                    false,
                    [](MirKit& k) {
                        k.add(EU_OP_OR, kT1, {r(kX), r(kX)});
                        k.add(EU_OP_OR, kR, {r(kT1), r(kX)});
                        // Here nothing redefines kR. The end of the only block takes that role, as
                        // no other code could still read the register.
                        k.add(EU_OP_IADD, out(0), {r(kR), r(kZ)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        EXPECT_EQ(count(l, EU_OP_OR), 0u);
                        EXPECT_TRUE(reads(writerOf(l, out(0)), kX));
                    }});
    rows.push_back({"a root x OR x whose block ends first stays when another block may read it",
                    false,
                    [](MirKit& k) {
                        k.add(EU_OP_OR, kT1, {r(kX), r(kX)});
                        k.add(EU_OP_OR, kR, {r(kT1), r(kX)});
                        k.add(EU_OP_IADD, out(0), {r(kR), r(kZ)});
                        k.add(EU_OP_IADD, kT1, {r(kZ), r(kW)});   // no later block reads the inner value
                        // The 3 puts this read into another block. The pass may redirect the read
                        // of kR in the root's own block, but this one still needs the register, so
                        // one OR has to survive.
                        k.add(EU_OP_IADD, out(1), {r(kR), r(kT1)}, 3);
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        EXPECT_EQ(count(l, EU_OP_OR), 1u);
                        EXPECT_TRUE(reads(writerOf(l, out(0)), kX));
                        EXPECT_TRUE(reads(writerOf(l, out(1)), kR));
                    },
                    2});
    rows.push_back({"a read of the root after x was overwritten keeps the root",
                    false,
                    [](MirKit& k) {
                        k.add(EU_OP_IADD, kX, {r(kA), r(kB)});
                        k.add(EU_OP_OR, kT1, {r(kX), r(kX)});
                        k.add(EU_OP_OR, kR, {r(kT1), r(kX)});
                        k.add(EU_OP_IADD, out(0), {r(kR), r(kZ)});
                        // From here kX no longer holds the value the root copied. With a = 1, b =
                        // 2, z = 3 and w = 4, the old x is 3 and the new one 7, so out(1) is 3 + 7
                        // = 10; redirecting its read of kR to kX would give 14.
                        k.add(EU_OP_IADD, kX, {r(kZ), r(kW)});
                        k.add(EU_OP_IADD, out(1), {r(kR), r(kX)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        EXPECT_EQ(count(l, EU_OP_OR), 1u);
                        EXPECT_TRUE(reads(writerOf(l, out(0)), kX));
                        EXPECT_TRUE(reads(writerOf(l, out(1)), kR));
                    }});
    rows.push_back({"(a + 1.0) + (b + 2.0) folds the constants into 3.0",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_FADD, kT1, {r(kA), f(1.0f)});
                        k.add(EU_OP_FADD, kT2, {r(kB), f(2.0f)});
                        k.add(EU_OP_FADD, out(0), {r(kT1), r(kT2)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        // Three additions become two, a + b and the sum with 3.0. The interpreter
                        // alone would not notice a missed fold, so the row also counts the
                        // constants.
                        EXPECT_EQ(count(l, EU_OP_FADD), 2u);
                        // An immediate source keeps its float bits in regNum, and 0x40400000 is
                        // 3.0. Exactly one such constant and no other shows that both 1.0 and 2.0
                        // were absorbed.
                        u32 three = 0, others = 0;
                        for (const MIR_INST_KRV* m : l)
                            for (u32 k = 0; k < 2; ++k)
                                if (m->src[k].kind == SCM_MK_IMM)
                                    (m->src[k].regNum == 0x40400000u ? three : others)++;
                        EXPECT_EQ(three, 1u);
                        EXPECT_EQ(others, 0u);
                    }});
    rows.push_back({"a node of two constants, 1.0 + 2.0, is passed over",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_FADD, kT1, {f(1.0f), f(2.0f)});
                        k.add(EU_OP_FADD, out(0), {r(kT1), r(kA)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        ASSERT_EQ(l.size(), 2u);
                        // The bits of 1.0 and 2.0 must still be there in their old places: the
                        // rule that folds constants out of two nodes does not evaluate a node that
                        // has no register operand.
                        EXPECT_EQ(l[0]->src[0].regNum, 0x3F800000u);
                        EXPECT_EQ(l[0]->src[1].regNum, 0x40000000u);
                    }});
    rows.push_back({"rcp(a) * rcp(b) is rcp(a * b): the product moves before the first RCP, the second goes",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_RCP, kT1, {r(kA)});
                        k.add(EU_OP_RCP, kT2, {r(kB)});
                        // With a = 2 and b = 4 this is 0.5 * 0.25 = 0.125, the same as rcp(8).
                        // Three instructions become two, and one of the costly reciprocals is
                        // saved.
                        k.add(EU_OP_FMUL, out(0), {r(kT1), r(kT2)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        ASSERT_EQ(l.size(), 2u);
                        EXPECT_EQ(l[0]->opcode, EU_OP_FMUL);
                        EXPECT_TRUE(reads(l[0], kA) && reads(l[0], kB));
                        EXPECT_EQ(l[1]->opcode, EU_OP_RCP);
                        EXPECT_EQ(l[1]->dstReg, out(0));
                        // The remaining RCP must read the new product; without this check, a merge
                        // that left it on its old argument would only show up in the values.
                        EXPECT_EQ(l[1]->src[0].regNum, l[0]->dstReg);
                    }});
    rows.push_back({"rsq(a) * rsq(b) with the second argument computed between: its producer moves up",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_RSQ, kT1, {r(kA)});
                        // The merged product has to stand before the first RSQ, yet kT3 is
                        // computed only after it. The merge works only if this multiplication
                        // moves up too, which is possible because its own operands are inputs.
                        k.add(EU_OP_FMUL, kT3, {r(kB), r(kC)});
                        k.add(EU_OP_RSQ, kT2, {r(kT3)});
                        k.add(EU_OP_FMUL, out(0), {r(kT1), r(kT2)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        EXPECT_EQ(count(l, EU_OP_RSQ), 1u);
                        ASSERT_FALSE(l.empty());
                        EXPECT_EQ(l.back()->opcode, EU_OP_RSQ);
                        EXPECT_EQ(l.back()->dstReg, out(0));
                    }});
    rows.push_back({"rcp(a) * rsq(b) * rcp(c): the two RCPs merge, the RSQ waits alone",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_RCP, kT1, {r(kA)});
                        k.add(EU_OP_RSQ, kT2, {r(kB)});
                        k.add(EU_OP_RCP, kT3, {r(kC)});
                        k.add(EU_OP_FMUL, kT4, {r(kT1), r(kT2)});
                        // The two reciprocals are not direct operands of one product, so the rule
                        // has to pair them across the tree. The outcome is rcp(a * c) * rsq(b):
                        // four instructions in place of five.
                        k.add(EU_OP_FMUL, out(0), {r(kT4), r(kT3)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        EXPECT_EQ(count(l, EU_OP_RCP), 1u);
                        EXPECT_EQ(count(l, EU_OP_RSQ), 1u);
                        EXPECT_EQ(count(l, EU_OP_FMUL), 2u);
                    }});
    rows.push_back({"exp(a) + exp(b) is left alone",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_EXP, kT1, {r(kA)});
                        k.add(EU_OP_EXP, kT2, {r(kB)});
                        // Exponentials merge under a product, not under a sum: for a = b = 0 this
                        // sum is 2, while exp(0 + 0) is 1.
                        k.add(EU_OP_FADD, out(0), {r(kT1), r(kT2)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        ASSERT_EQ(l.size(), 3u);
                        EXPECT_EQ(count(l, EU_OP_EXP), 2u);
                        EXPECT_EQ(l[2]->opcode, EU_OP_FADD);
                    }});
    rows.push_back({"log(a) + log(b) is left alone: it is log(a * b), not log(a + b)",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_LOG, kT1, {r(kA)});
                        k.add(EU_OP_LOG, kT2, {r(kB)});
                        // For a = b = 1 the sum is 0, but the logarithm of 1 + 1 is not.
                        k.add(EU_OP_FADD, out(0), {r(kT1), r(kT2)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        ASSERT_EQ(l.size(), 3u);
                        EXPECT_EQ(count(l, EU_OP_LOG), 2u);
                        EXPECT_EQ(l[2]->opcode, EU_OP_FADD);
                    }});
    rows.push_back({"((a + b) + c) + d becomes two sums of two",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_FADD, kT1, {r(kA), r(kB)});
                        k.add(EU_OP_FADD, kT2, {r(kT1), r(kC)});
                        k.add(EU_OP_FADD, out(0), {r(kT2), r(kD)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        // Balancing costs no extra instruction. The same three additions remain,
                        // and only the longest dependent chain shrinks, from three to two.
                        EXPECT_EQ(count(l, EU_OP_FADD), 3u);
                        EXPECT_EQ(chainLength(l, out(0)), 2u);
                        const MIR_INST_KRV* root = writerOf(l, out(0));
                        ASSERT_NE(root, nullptr);
                        // (d + c) + (a + b).
                        const MIR_INST_KRV* s0 = writerOf(l, root->src[0].regNum);
                        const MIR_INST_KRV* s1 = writerOf(l, root->src[1].regNum);
                        ASSERT_TRUE(s0 != nullptr && s1 != nullptr);
                        // These checks pin the exact pairing and operand order of the rebuilt
                        // tree, not only its depth. A change to the order in which leaves are
                        // combined fails here even if the tree stays balanced.
                        EXPECT_TRUE(reads(s0, kD) && reads(s0, kC));
                        EXPECT_TRUE(reads(s1, kA) && reads(s1, kB));
                    }});
    rows.push_back({"a product chain of five factors shrinks to three levels",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_FMUL, kT1, {r(kA), r(kB)});
                        k.add(EU_OP_FMUL, kT2, {r(kT1), r(kC)});
                        k.add(EU_OP_FMUL, kT3, {r(kT2), r(kD)});
                        k.add(EU_OP_FMUL, out(0), {r(kT3), r(kE)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        EXPECT_EQ(count(l, EU_OP_FMUL), 4u);
                        // Three levels is the least possible, since two levels of two-operand
                        // products can combine only four factors. The chain had four.
                        EXPECT_EQ(chainLength(l, out(0)), 3u);
                    }});
    rows.push_back({"(a + b) + (c + d) is left as it is",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_FADD, kT1, {r(kA), r(kB)});
                        k.add(EU_OP_FADD, kT2, {r(kC), r(kD)});
                        k.add(EU_OP_FADD, out(0), {r(kT1), r(kT2)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) {
                        ASSERT_EQ(l.size(), 3u);
                        // The tree already has its least depth of two. Checking the operands and
                        // the inner registers kT1 and kT2 shows that it was not rebuilt into an
                        // equal shape.
                        EXPECT_TRUE(reads(l[0], kA) && reads(l[0], kB));
                        EXPECT_TRUE(reads(l[1], kC) && reads(l[1], kD));
                        EXPECT_TRUE(reads(l[2], kT1) && reads(l[2], kT2));
                    }});
    rows.push_back({"an integer sum chain balances exactly",
                    false,
                    [](MirKit& k) {
                        k.add(EU_OP_IADD, kT1, {r(kA), r(kB)});
                        k.add(EU_OP_IADD, kT2, {r(kT1), r(kC)});
                        k.add(EU_OP_IADD, out(0), {r(kT2), r(kD)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) { EXPECT_EQ(chainLength(l, out(0)), 2u); }});
    rows.push_back({"16-bit products are not regrouped: they truncate their operands",
                    false,
                    [](MirKit& k) {
                        k.add(EU_OP_IMUL16, kT1, {r(kA), r(kB)});
                        k.add(EU_OP_IMUL16, kT2, {r(kT1), r(kC)});
                        // Take a = b = 1 and c = d = 256. As written, 1 * 256 = 256 and 256 * 256
                        // = 65536. Grouped as (a * b) * (c * d), the inner 65536 loses its high
                        // half when it is read as an operand, and the result is 0.
                        k.add(EU_OP_IMUL16, out(0), {r(kT2), r(kD)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) { EXPECT_EQ(chainLength(l, out(0)), 3u); }});
    return rows;
}

// The faults the merge of two function results guards against: the
// product's old register is read, or written, in the range the merge moves
// its definition across.
std::vector<Row> mergeRefusals() {
    // All rows here expect two RCPs afterwards, meaning that the merge did not happen. Each one
    // would merge if the instruction in the middle were absent.
    std::vector<Row> rows;
    rows.push_back({"the product's register read between the first RCP and the product",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_FMUL, kR, {r(kA), r(kB)});
                        k.add(EU_OP_RCP, kT1, {r(kA)});
                        // Reads the old kR, which is a * b. If the merged reciprocal were already
                        // written to kR at the first RCP, this would read 1 / (a * b): with a = b
                        // = 2 and c = 1, out(1) would be 0.25 where 4 is right.
                        k.add(EU_OP_FMUL, out(1), {r(kR), r(kC)});
                        k.add(EU_OP_RCP, kT2, {r(kB)});
                        k.add(EU_OP_FMUL, kR, {r(kT1), r(kT2)});
                        k.add(EU_OP_FADD, out(0), {r(kR), r(kE)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) { EXPECT_EQ(count(l, EU_OP_RCP), 2u); }});
    rows.push_back({"the product's register written between the first RCP and the product",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_RCP, kT1, {r(kA)});
                        // Had the merged result been placed in kR before this line, the write
                        // would destroy it, and out(0) would become (a + b) + e.
                        k.add(EU_OP_FADD, kR, {r(kA), r(kB)});
                        k.add(EU_OP_RCP, kT2, {r(kB)});
                        k.add(EU_OP_FMUL, kR, {r(kT1), r(kT2)});
                        k.add(EU_OP_FADD, out(0), {r(kR), r(kE)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) { EXPECT_EQ(count(l, EU_OP_RCP), 2u); }});
    rows.push_back({"the second argument rewritten between the two RCPs",
                    true,
                    [](MirKit& k) {
                        k.add(EU_OP_FMUL, kT3, {r(kA), r(kB)});
                        k.add(EU_OP_RCP, kT1, {r(kT3)});
                        // kT3 holds a * b for the first RCP and c * d for the second. The merged
                        // product needs both values at once, and moving this line above the first
                        // RCP would overwrite the argument that RCP reads.
                        k.add(EU_OP_FMUL, kT3, {r(kC), r(kD)});
                        k.add(EU_OP_RCP, kT2, {r(kT3)});
                        k.add(EU_OP_FMUL, out(0), {r(kT1), r(kT2)});
                    },
                    [](const std::vector<MIR_INST_KRV*>& l) { EXPECT_EQ(count(l, EU_OP_RCP), 2u); }});
    return rows;
}

// Builds each row in a kit of its own, so no register, flag or allocation carries over from one
// row to the next.
void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MirKit kit;
        row.build(kit);
        kit.seal();
        // Taken as text now because the pass rewrites the program in place; afterwards the old
        // form could no longer be printed.
        const std::string before = mirProgramListing(kit.shader());
        // The count of live allocations must be the same after the pass. It is taken after the row
        // is built and sealed, so the kit's own memory does not enter the comparison.
        const size_t live = kit.fake().liveBlocks();
        i32 status = -1;
        // Four levels cover the deepest float trees of both tables, such as the chain of five
        // factors. Integer rows ignore the number.
        EXPECT_TRUE(runPass(kit, row.floats, {out(0), out(1)}, 4, &status)) << before;
        EXPECT_EQ(status, SCM_OK);
        SCOPED_TRACE("before:\n" + before + "after:\n" + mirProgramListing(kit.shader()));
        // An ASSERT inside expect leaves only that function, so the checks on marks and memory
        // below still run for a row whose shape is wrong.
        row.expect(kit.list());
        // No tree mark outlives the pass.
        for (const MIR_INST_KRV* m : kit.list())
            EXPECT_EQ(m->mirFlags & (SCM_MIRF_TREE_NODE | SCM_MIRF_TREE_CHECK), 0u) << printMir(m);
        EXPECT_EQ(kit.fake().liveBlocks(), live);
    }
}

}  // namespace

TEST(ScmAlgebraic, EdgeCases) { runRows(edgeCases()); }

TEST(ScmAlgebraic, FunctionMergeRefusals) { runRows(mergeRefusals()); }

// The roots the block step takes: arithmetic and logic instructions that
// read a register, one channel, no indexed operand, no result modifier
// beyond partial precision.
TEST(ScmAlgebraic, TreeRoots) {
    MirKit kit;
    // Each change starts from FADD kR, kA, kB, which is a root, and alters what the case is about,
    // so a wrong answer points at one condition. The expected root is 1 or 0, as the predicate
    // returns it.
    struct Case {
        const char* what;
        std::function<void(MIR_INST_KRV*)> change;
        u32 root;
    };
    const std::vector<Case> cases = {
        {"FADD of two registers", [](MIR_INST_KRV*) {}, 1},
        {"FMUL", [](MIR_INST_KRV* m) { m->opcode = EU_OP_FMUL; }, 1},
        {"OR of predicates",
         [](MIR_INST_KRV* m) {
             m->opcode = EU_OP_OR;
             m->src[0] = MirKit::pred(2049);
             m->src[1] = MirKit::pred(2050);
             m->dstKind = SCM_MK_P;
         },
         1},
        {"an RCP is no root", [](MIR_INST_KRV* m) { m->opcode = EU_OP_RCP; }, 0},
        {"a 32-bit product writes a second channel", [](MIR_INST_KRV* m) { m->opcode = EU_OP_IMUL32; }, 0},
        {"already a node", [](MIR_INST_KRV* m) { m->mirFlags |= SCM_MIRF_TREE_NODE; }, 0},
        {"an indexed source", [](MIR_INST_KRV* m) { m->src[1] = MirKit::indexed(SCM_MK_R_XS, 1, kC, 0); }, 0},
        {"two constants", [](MIR_INST_KRV* m) { m->src[0] = f(1.0f), m->src[1] = f(2.0f); }, 0},
        {"an input register and a constant",
         [](MIR_INST_KRV* m) { m->src[0] = r(SCM_REG_INPUT_BASE), m->src[1] = f(2.0f); },
         0},
        {"an input register and a temporary", [](MIR_INST_KRV* m) { m->src[0] = r(SCM_REG_INPUT_BASE); }, 1},
        {"repeated", [](MIR_INST_KRV* m) { m->auxValue = 1; }, 0},
        {"saturated", [](MIR_INST_KRV* m) { m->dstResultMod = 1; }, 0},
        {"partial precision", [](MIR_INST_KRV* m) { m->dstResultMod = 2; }, 1},
        {"the same register twice", [](MIR_INST_KRV* m) { m->src[1] = m->src[0]; }, 0},
        {"indexed addressing", [](MIR_INST_KRV* m) { m->mirFlags |= SCM_MIRF_INDEXED_ADDR; }, 0},
        {"indexed addressing of the outputs",
         [](MIR_INST_KRV* m) { m->mirFlags |= SCM_MIRF_INDEXED_ADDR | SCM_MIRF_OUTPUT_RANGE; },
         1},
        {"an address register into a temporary", [](MIR_INST_KRV* m) { m->src[0] = MirKit::of(SCM_MK_ADR, 0); }, 0},
        {"an FMAD whose third source repeats the first",
         [](MIR_INST_KRV* m) {
             // The repeated operand is the third source here, so comparing only the first two
             // would wrongly accept this instruction.
             m->opcode = EU_OP_FMAD;
             m->src[2] = m->src[0];
         },
         0},
        {"an FMAD of three registers",
         [](MIR_INST_KRV* m) {
             m->opcode = EU_OP_FMAD;
             m->src[2] = r(kC);
         },
         1},
        {"guarded",
         [](MIR_INST_KRV* m) {
             // A guarded instruction writes only when its predicate holds. Its register is then
             // not simply the value of the expression, and a tree may not be built on it.
             m->pred[SCM_PRED_GUARD].valid = 1;
             m->pred[SCM_PRED_GUARD].reg = 2049;
         },
         0},
        {"a scaled result", [](MIR_INST_KRV* m) { m->dstShift = 1; }, 0},
    };
    for (const Case& c : cases) {
        // A fresh instruction for each case, so that changes do not add up. The predicate is asked
        // directly and the pass never runs on this list.
        MIR_INST_KRV* m = kit.add(EU_OP_FADD, kR, {r(kA), r(kB)});
        c.change(m);
        EXPECT_EQ(scmAlgebraicIsTreeRoot_krv(m), c.root) << c.what;
    }
}

// Seeded programs of single-use expression blocks (float trees on
// one-binade inputs, within the tree tolerance of their results; integer
// trees exactly), with control flow and subroutines around them: each runs
// as it did before the pass.
TEST(ScmAlgebraic, SeededExpressionBlocksKeepTheirResults) {
    // Counts the programs whose listing differs after the pass. More than 30 of the 150 must
    // change; otherwise a pass that did nothing would satisfy all the value checks.
    int changed = 0;
    constexpr uint32_t kSeeds = 150;
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        ProgramShape shape = ProgramShape::expressionTrees();
        // Gives 8 to 16 statements. Seed 5, for example, makes 13 statements with two subroutines
        // and control flow, and seed 6 makes 14 statements in a single block.
        shape.statements = 8 + seed % 9;
        // Every other program is one block: there no value a tree computes
        // inside may be read after it, so its trees grow past their roots.
        const bool oneBlock = seed % 2 == 0;
        shape.subroutines = oneBlock ? 0 : seed % 3;
        shape.maxDepth = oneBlock ? 0 : 3;
        shape.calls = shape.returns = !oneBlock;
        // One routine more than the subroutines, for the main program.
        MirKit kit(0xFFFF0500u, shape.subroutines + 1);
        generateProgram(kit, seed, shape);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK) << "seed " << seed;
        // Taken after buildAll, so that whatever that step allocates is not charged to the pass.
        const size_t live = kit.fake().liveBlocks();
        MirCompareOptions o;
        o.oneBinadeInputs = true;
        genTolerateExpressions(o);
        const std::string before = mirProgramListing(sh);
        i32 status = -1;
        EXPECT_TRUE(mirSameResults(sh, [&] { status = scmAlgebraicSimplification_krv(sh); }, o)) << "seed " << seed;
        EXPECT_EQ(status, SCM_OK) << "seed " << seed;
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "seed " << seed;
        // Compares listings rather than instruction counts, because balancing a tree can leave the
        // number of instructions unchanged.
        changed += mirProgramListing(sh) != before ? 1 : 0;
    }
    std::printf("algebraic: %d of %u seeded programs changed\n", changed, kSeeds);
    // Many programs hold a tree the rules change (EMITs and ITMS between
    // the nodes and absolute values cut the others' trees short).
    EXPECT_GT(changed, static_cast<int>(kSeeds) / 5);
}

// The pass visits every block of every routine but the emptied ones. In a
// shader of several blocks a value may be read after its block: the chains'
// inner values are overwritten before their block ends, so they are single
// use.
TEST(ScmAlgebraic, EveryRoutineAndBlockButTheEmptiedOnes) {
    MirKit kit(0xFFFF0500u, 2);
    // Emits a + b + c + d as a chain three levels deep. The two moves at its end overwrite kT1 and
    // kT2, and without them the pass would have to assume that another block reads the inner sums.
    auto chain = [&](u32 result, u32 block, u32 routine) {
        kit.add(EU_OP_IADD, kT1, {r(kA), r(kB)}, block, routine);
        kit.add(EU_OP_IADD, kT2, {r(kT1), r(kC)}, block, routine);
        kit.add(EU_OP_IADD, result, {r(kT2), r(kD)}, block, routine);
        kit.add(EU_OP_MOV, kT1, {r(kZ)}, block, routine);
        kit.add(EU_OP_MOV, kT2, {r(kW)}, block, routine);
    };
    chain(out(0), 2, 0);
    chain(out(1), 3, 0);
    chain(out(2), 4, 0);
    // Block numbers belong to a routine, so this is a different block from the 2 used for out(0).
    // It shows that the pass goes on past the main routine.
    chain(out(3), 2, 1);
    kit.sealAll();
    // Marks the block that computes out(1) as emptied. Its chain must keep all three levels while
    // the other three shrink to two, which shows that the block was skipped and not merely handled
    // differently.
    kit.block(3)->unreachable = 1;
    const size_t live = kit.fake().liveBlocks();
    i32 status = -1;
    EXPECT_TRUE(runPass(kit, false, {}, 0, &status));
    EXPECT_EQ(status, SCM_OK);
    EXPECT_EQ(chainLength(kit.list(0), out(0)), 2u);
    EXPECT_EQ(chainLength(kit.list(0), out(1)), 3u);
    EXPECT_EQ(chainLength(kit.list(0), out(2)), 2u);
    EXPECT_EQ(chainLength(kit.list(1), out(3)), 2u);
    EXPECT_EQ(kit.fake().liveBlocks(), live);
}

// A shader without routines: nothing to do, nothing kept.
TEST(ScmAlgebraic, NoRoutine) {
    MirKit kit;
    kit.shader()->routineCount = 0;
    const size_t live = kit.fake().liveBlocks();
    EXPECT_EQ(scmAlgebraicSimplification_krv(kit.shader()), SCM_OK);
    EXPECT_EQ(kit.fake().liveBlocks(), live);
    // Puts back the count the kit was built with before the kit is destroyed.
    kit.shader()->routineCount = 1;
}

// A chain far past the node limit: bounded, and the results stay.
TEST(ScmAlgebraic, LongChainStaysBounded) {
    MirKit kit;
    constexpr u32 kLength = 1200;
    u32 prev = kA;
    for (u32 i = 0; i < kLength; ++i) {
        // A new register for each step keeps every partial sum single use, so nothing but the node
        // limit stops the tree from growing.
        const u32 t = 256 + 4 * i;
        kit.add(EU_OP_IADD, t, {r(prev), r(i % 2 ? kB : kC)});
        prev = t;
    }
    kit.add(EU_OP_IADD, out(0), {r(prev), r(kD)});
    kit.seal();
    const size_t live = kit.fake().liveBlocks();
    i32 status = -1;
    EXPECT_TRUE(runPass(kit, false, {}, 0, &status));
    EXPECT_EQ(status, SCM_OK);
    // The chain starts with 1201 levels, the 1200 sums and the final one. The bound is loose on
    // purpose: full balancing of 1202 leaves would need 11 levels, but where the limit cuts the
    // tree is not fixed here.
    EXPECT_LT(chainLength(kit.list(), out(0)), kLength);
    EXPECT_EQ(kit.fake().liveBlocks(), live);
}

// A block of many trees, enough to grow the node and leaf arrays: every
// allocation the pass makes fails in turn; the pass reports it, frees what
// it took and the program still runs as before.
TEST(ScmAlgebraic, OutOfMemorySweep) {
    auto build = [](MirKit& kit) {
        for (u32 t = 0; t < 3; ++t) {
            u32 prev = kA;
            for (u32 i = 0; i < 40; ++i) {
                // The trees get separate register ranges: each uses offsets 0 to 156 within its
                // 512, so no tree overwrites another's partial sums.
                const u32 reg = 1024 + 512 * t + 4 * i;
                kit.add(EU_OP_IADD, reg, {r(prev), r(i % 3 ? kB : kC)});
                prev = reg;
            }
            kit.add(EU_OP_IADD, out(t), {r(prev), r(kD)});
        }
        kit.seal();
    };
    // Fails allocation 1, then 2, and so on. If the pass makes five allocations, rounds 1 to 5
    // must report the failure, and round 6 runs through and ends the loop.
    for (uint64_t n = 1;; ++n) {
        // The program is rebuilt in each round, since the previous round may have simplified part
        // of it before its allocation failed.
        MirKit kit;
        build(kit);
        const size_t live = kit.fake().liveBlocks();
        const uint64_t base = kit.fake().calls();
        kit.fake().failAt(n);
        i32 status = 0;
        MirCompareOptions o;
        // The comparison applies to failed rounds as well: a pass that stops halfway must leave a
        // program that still computes the same results.
        EXPECT_TRUE(mirSameResults(kit.shader(), [&] { status = scmAlgebraicSimplification_krv(kit.shader()); }, o))
            << "allocation " << n;
        // Turns the failure off again before the checks and before the kit is torn down.
        kit.fake().failAt(0);
        // Fewer than n calls mean that the chosen allocation was never reached, so this round was
        // an undisturbed run and must succeed.
        if (kit.fake().calls() - base < n) {
            EXPECT_EQ(status, SCM_OK);
            EXPECT_EQ(kit.fake().liveBlocks(), live);
            EXPECT_GE(n, 3u);   // the arrays were grown at least once
            break;
        }
        EXPECT_EQ(status, SCM_E_OUTOFMEMORY) << "allocation " << n;
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "allocation " << n;
        // Stops the sweep if the number of allocations never falls below n; without it the loop
        // would have no end.
        ASSERT_LT(n, 1000u);
    }
}
