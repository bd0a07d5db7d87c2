// Sample sinking (option bit 35 of dead-code elimination): where a sample
// ends up, the copy of coordinates written again on the way, the samples that
// stay, and running out of memory for the copy; every fixture also runs on
// the MIR interpreter before and after.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "scm_dfa.h"
#include "scm_redundancy.h"

using namespace scmkit;
using namespace copytest;

namespace {

// Builds small branching programs around one SAMP, runs dead-code elimination with sample sinking
// on, and checks which block the sample ends in and which registers it takes its coordinates from.
// A program is built, linked and analysed by buildAll before enable and runPass, because the
// expectations are block numbers and registers noted before the pass changes them. mirSameResults
// wraps the pass, so a move that lands in the right block but changes a result still fails. The
// last test repeats a program that needs the coordinate copy while failing one allocation after
// another.
constexpr uint32_t kS = 8, kX = 40;

void enable(SCM_SHADER_INFO_KRV* sh) {
    // Assigned, not or-ed: whatever options the kit set are dropped, so only these two bits can
    // explain a change.
    sh->optionFlags = SCM_OPT_BIT(SCM_OPT_DEADCODE) | SCM_OPT_BIT(SCM_OPT_DCE_35);
    // The pass also looks at this field; at 0 the sample stays where it is, as
    // NeedsItsBitAndControlFlow checks.
    sh->compileState->ifConvert = 1;
}

int32_t runPass(SCM_SHADER_INFO_KRV* sh) {
    // The result is kept before the cleanup, and the web tables are freed even after a failure, so
    // the out-of-memory sweep can count the blocks left behind.
    const int32_t r = scmDeadcodeElimination_krv(sh);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    scmFreeWebsDefsUsesSpace(sh);
    return r;
}

// coordinates x, y = constants; SAMP s <- x (two coordinates, four results).
MIR_INST_KRV* sample(FlowProgram& p) {
    op(p, EU_OP_FADD, kX, {k(0), k(1)});
    op(p, EU_OP_FADD, kX + 1, {k(2), k(3)});
    // The operand names only r40. The second coordinate, r41, is read through the channel bits set
    // below, so a write to r41 also counts as changing the coordinates. The results fill r8 to
    // r11.
    MIR_INST_KRV* s = op(p, EU_OP_SAMP, kS, {r(kX)}, 3);
    s->texWord = 0xF;
    s->dstWriteMask = 0xF;
    s->mirFlags |= 3ull << SCM_MIRF_CHAN_SHIFT;
    return s;
}

MIR_INST_KRV* ifOn(FlowProgram& p, MIR_SRC_REG a, uint32_t cmp, MIR_SRC_REG b) {
    // The target is left null because the instruction after the arm does not exist yet; the caller
    // sets branchTarget once it has added it. What lies between is the arm.
    MIR_INST_KRV* br = p.branch(0, EU_OP_IB, SCM_FLOW_IF_CMP, nullptr);
    br->compareMode = cmp;
    br->src[0] = a;
    br->src[1] = b;
    return br;
}

// Each program gets its own kit, and the builder fills in the two instructions whose blocks are
// compared afterwards.
struct Case {
    MirKit kit;
    MIR_INST_KRV* samp = nullptr;
    MIR_INST_KRV* arm = nullptr;   // the first instruction of the arm that reads the sample
};

}  // namespace

TEST(ScmSampleSink, WhereSamplesGo) {
    struct Row {
        const char* name;
        std::function<void(FlowProgram&, Case&)> build;
        // The sample is expected as the first instruction of the arm's block.
        bool moves;
        // The sample is expected to read its coordinates from a new temporary filled in its old
        // block.
        bool copies;
    } rows[] = {
        {"a sample read only in the then-arm moves to its front",
         [](FlowProgram& p, Case& c) {
             c.samp = sample(p);
             MIR_INST_KRV* br = ifOn(p, k(5), SCM_CMP_GT, k(6));
             c.arm = op(p, EU_OP_FADD, out(0), {r(kS), r(kS + 1)});
             op(p, EU_OP_FMOV, out(1), {r(kS + 2)});
             br->branchTarget = op(p, EU_OP_FMOV, out(2), {k(7)});
         },
         true, false},
        {"coordinates written again before the arm are copied first",
         [](FlowProgram& p, Case& c) {
             c.samp = sample(p);
             // Overwrites r41 between the sample and the arm. The read into o3 below gives this
             // write a use, so dead-code elimination has no reason to drop it and the conflict
             // remains.
             op(p, EU_OP_FMOV, kX + 1, {k(8)});
             op(p, EU_OP_FMOV, out(3), {r(kX + 1)});
             MIR_INST_KRV* br = ifOn(p, k(5), SCM_CMP_GT, k(6));
             c.arm = op(p, EU_OP_FADD, out(0), {r(kS), r(kS + 1)});
             br->branchTarget = op(p, EU_OP_FMOV, out(2), {k(7)});
         },
         true, true},
        {"a sample read in two blocks stays",
         [](FlowProgram& p, Case& c) {
             c.samp = sample(p);
             // This read of r9 sits in the sample's own block, ahead of the branch, so moving the
             // sample into the arm would leave it without a value.
             op(p, EU_OP_FMOV, out(1), {r(kS + 1)});
             MIR_INST_KRV* br = ifOn(p, k(5), SCM_CMP_GT, k(6));
             c.arm = op(p, EU_OP_FADD, out(0), {r(kS), r(kS + 1)});
             br->branchTarget = op(p, EU_OP_FMOV, out(2), {k(7)});
         },
         false, false},
        {"a sample read in a block with two predecessors stays",
         [](FlowProgram& p, Case& c) {
             c.samp = sample(p);
             MIR_INST_KRV* br = ifOn(p, k(5), SCM_CMP_GT, k(6));
             op(p, EU_OP_FMOV, out(1), {k(9)});
             c.arm = op(p, EU_OP_FADD, out(0), {r(kS), r(kS + 1)});
             // The branch goes to the reader itself, which is also reached by falling through from
             // the FMOV, so that block has two predecessors and runs on both paths.
             br->branchTarget = c.arm;
         },
         false, false},
    };
    for (const auto& row : rows) {
        Case c;
        SCM_SHADER_INFO_KRV* sh = c.kit.shader();
        FlowProgram p(c.kit);
        row.build(p, c);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK) << row.name;
        enable(sh);
        const uint32_t sampleBlock = c.samp->blockIndex;
        const uint32_t armBlock = c.arm->blockIndex;
        const uint32_t coords = c.samp->src[0].regNum;
        // The number the next pass temporary will get, four registers to a temporary. It has to be
        // worked out before the pass, which advances the counter.
        const uint32_t fresh = 4u * (scmPassTempCounter(sh->compileState) + 1u) - SCM_PASS_TEMP_BIAS;
        int32_t r = -1;
        EXPECT_TRUE(mirSameResults(sh, [&] { r = runPass(sh); })) << row.name << "\n" << mirProgramListing(sh);
        EXPECT_EQ(r, SCM_OK) << row.name;
        EXPECT_EQ(checkAllFlow(sh), "") << row.name;
        if (row.moves) {
            EXPECT_EQ(c.samp->blockIndex, armBlock) << row.name;
            EXPECT_EQ(c.kit.block(armBlock)->firstMir, c.samp) << row.name;
        } else {
            EXPECT_EQ(c.samp->blockIndex, sampleBlock) << row.name;
        }
        if (row.copies) {
            // The coordinates keep their place within the group of four: r40 gives 40 & 3 = 0, so
            // the sample reads from the first register of the temporary.
            EXPECT_EQ(c.samp->src[0].regNum, fresh + (coords & 3u)) << row.name;
            bool copy = false;
            // The copy must stand in the sample's old block. Made in the arm, it would pick up the
            // r41 written in between.
            for (MIR_INST_KRV* m : c.kit.list())
                copy = copy || (m->opcode == EU_OP_FMOV && m->dstReg == fresh && m->src[0].regNum == coords &&
                                m->blockIndex == sampleBlock);
            EXPECT_TRUE(copy) << row.name << "\n" << mirProgramListing(sh);
        } else {
            EXPECT_EQ(c.samp->src[0].regNum, coords) << row.name;
        }
    }
}

// Without control flow, or without its bit, nothing moves.
TEST(ScmSampleSink, NeedsItsBitAndControlFlow) {
    for (int variant = 0; variant < 2; ++variant) {
        Case c;
        SCM_SHADER_INFO_KRV* sh = c.kit.shader();
        FlowProgram p(c.kit);
        c.samp = sample(p);
        MIR_INST_KRV* br = ifOn(p, k(5), SCM_CMP_GT, k(6));
        c.arm = op(p, EU_OP_FADD, out(0), {r(kS), r(kS + 1)});
        br->branchTarget = op(p, EU_OP_FMOV, out(2), {k(7)});
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        enable(sh);
        // One condition is removed at a time, so each is shown to be needed while the other still
        // holds.
        if (variant == 0)
            sh->optionFlags &= ~SCM_OPT_BIT(SCM_OPT_DCE_35);
        else
            sh->compileState->ifConvert = 0;
        const uint32_t block = c.samp->blockIndex;
        EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(runPass(sh), SCM_OK); }));
        EXPECT_EQ(c.samp->blockIndex, block) << variant;
    }
}

// Out of memory anywhere in the pass: 0x80000002, nothing leaks, the
// program still computes the same.
TEST(ScmSampleSink, OutOfMemorySweep) {
    // Round n fails the n-th allocation of the pass. The program is rebuilt each time, since a
    // failed pass may leave it partly changed.
    for (uint64_t n = 1;; ++n) {
        Case c;
        SCM_SHADER_INFO_KRV* sh = c.kit.shader();
        FlowProgram p(c.kit);
        c.samp = sample(p);
        op(p, EU_OP_FMOV, kX + 1, {k(8)});
        op(p, EU_OP_FMOV, out(3), {r(kX + 1)});
        MIR_INST_KRV* br = ifOn(p, k(5), SCM_CMP_GT, k(6));
        c.arm = op(p, EU_OP_FADD, out(0), {r(kS), r(kS + 1)});
        br->branchTarget = op(p, EU_OP_FMOV, out(2), {k(7)});
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        enable(sh);
        const size_t live = c.kit.fake().liveBlocks();
        uint64_t base = 0;
        int32_t r = 0;
        EXPECT_TRUE(mirSameResults(sh, [&] {
            // Counting and failing start right before the pass, and failing stops right after it,
            // so the interpreter runs around it are not hit.
            base = c.kit.fake().calls();
            c.kit.fake().failAt(n);
            r = runPass(sh);
            c.kit.fake().failAt(0);
        })) << "allocation " << n;
        EXPECT_TRUE(compileLockFree());
        // Fewer than n allocations means the failure was never reached. If the pass makes 7,
        // rounds 1 to 7 must report out of memory and round 8 must succeed and end the loop.
        if (c.kit.fake().calls() - base < n) {
            EXPECT_EQ(r, SCM_OK);
            break;
        }
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "allocation " << n;
        EXPECT_LE(c.kit.fake().liveBlocks(), live + 1) << "allocation " << n;   // a grown MIR pool block stays
        // Stops the loop should the pass never get by on fewer than n allocations.
        ASSERT_LT(n, 5000u);
    }
}
