// Loop inversion: the successor and predecessor arrays after an inversion,
// the loops left alone (trip count 0 or unknown, shader model 4, a loop end
// whose jump was removed, the loops after a start block of several
// instructions), the IFANY loop end fed a fresh predicate (plain and under a
// negated ICMP predicate), seeded programs run before and after, and out of
// memory.
#include <gtest/gtest.h>

#include <algorithm>

#include "kit/flow_kit.h"
#include "kit/loop_kit.h"
#include "kit/mir_compare.h"
#include "scm_ifconv.h"
#include "scm_loopopt.h"

using namespace scmkit;

namespace {

constexpr uint32_t kDx9 = 0xFFFF0300u, kDx10 = 0xFFFF0400u;

void inputs(LoopProgram& p) {
    for (uint32_t v = 1; v <= LoopProgram::kLoopVariables; ++v)
        p.mov(LoopProgram::var(v), MirKit::reg(SCM_REG_INPUT_BASE + 4 * v));
}

void body(LoopProgram& p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        p.op(EU_OP_IADD, LoopProgram::var(1 + i % 3), MirKit::reg(LoopProgram::var(2 + i % 3)), MirKit::imm(5 + i));
}

// The loop end as IFANY on predicate 44, which a compare of variable 1
// with 200 sets just before it.
MIR_INST_KRV* ifanyEnd(LoopProgram& p) {
    MIR_INST_KRV* q = p.op(EU_OP_ICMP, 44, MirKit::reg(LoopProgram::var(1)), MirKit::imm(200));
    q->dstKind = SCM_MK_P;
    q->compareMode = SCM_CMP_LT;
    MIR_INST_KRV* end = p.endLoop();
    end->opcode = EU_OP_IFANY;
    end->src[0] = MirKit::pred(44);
    return end;
}

bool hasPred(const BASIC_BLOCK& b, uint32_t p) {
    return std::find(std::begin(b.pred), std::end(b.pred), p) != std::end(b.pred);
}

// Both interpreter modes: targets by instruction, and by block index.
::testing::AssertionResult invertsAlike(SCM_SHADER_INFO_KRV* sh) {
    MirCompareOptions byBlock;
    byBlock.setUp = [](int, MirInterpreter& in) { in.blockTargets = true; };
    ::testing::AssertionResult r = mirSameResults(sh, [&] { EXPECT_EQ(scmLoopInversionOpt_krv(sh), 0); }, byBlock);
    if (!r)
        return r;
    const std::string flow = checkAllFlow(sh);
    if (!flow.empty())
        return ::testing::AssertionFailure() << flow << mirProgramListing(sh);
    return ::testing::AssertionSuccess();
}

struct Loop {
    uint32_t start, end, s0, s1;
};

Loop loopOf(MirKit& kit, MIR_INST_KRV* head) {
    const uint32_t b = head->blockIndex;
    BASIC_BLOCK* blk = kit.block(b);
    return {b, blk->loopEndBlock, blk->succ[0], blk->succ[1]};
}

}  // namespace

TEST(LoopInversion, SuccessorsAndPredecessorsAfterInversion) {
    // An IF in front of the loop skips to its start: after the inversion it
    // goes to the first body block.
    MirKit kit(kDx9);
    LoopProgram p(kit);
    inputs(p);
    p.ifBegin(LoopProgram::var(1), SCM_CMP_GT, 40);
    body(p, 1);
    p.ifEnd();
    MIR_INST_KRV* head = p.dx9Loop(5);
    body(p, 3);
    MIR_INST_KRV* end = p.endLoop();
    p.finish();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    const Loop l = loopOf(kit, head);
    ASSERT_NE(l.end, SCM_NONE);
    ASSERT_EQ(l.s0, l.start + 1);
    // The block ending in the IF that skips to the loop's start.
    uint32_t ifBlock = SCM_NONE;
    for (uint32_t b = 2; b < l.start; ++b)
        if (kit.block(b)->succ[1] == l.start || kit.block(b)->succ[0] == l.start)
            ifBlock = b;
    ASSERT_NE(ifBlock, SCM_NONE);
    ASSERT_TRUE(invertsAlike(kit.shader()));
    BASIC_BLOCK* start = kit.block(l.start);
    EXPECT_TRUE(start->unreachable);
    EXPECT_EQ(start->firstMir, nullptr);
    EXPECT_EQ(start->succ[0], SCM_NONE);
    EXPECT_EQ(start->succ[1], SCM_NONE);
    EXPECT_FALSE(hasPred(*kit.block(l.s0), l.start));
    EXPECT_FALSE(hasPred(*kit.block(l.s1), l.start));
    EXPECT_TRUE(hasPred(*kit.block(l.s0), l.end));
    EXPECT_TRUE(hasPred(*kit.block(l.s1), l.end));
    EXPECT_TRUE(hasPred(*kit.block(l.s0), ifBlock));
    EXPECT_TRUE(kit.block(ifBlock)->succ[0] == l.s0 || kit.block(ifBlock)->succ[1] == l.s0);
    // The loop end tests: back to the body (branch slot), on to the exit (fall-through slot).
    BASIC_BLOCK* eb = kit.block(l.end);
    EXPECT_EQ(eb->succ[0], l.s1);
    EXPECT_EQ(eb->succ[1], l.s0);
    EXPECT_EQ(eb->flowType, static_cast<u32>(SCM_FLOW_COND_BRANCH));
    EXPECT_EQ(end->instClass, static_cast<u32>(SCM_FLOW_COND_BRANCH));
    EXPECT_EQ(end->compareMode, static_cast<u32>(SCM_CMP_LT));
    EXPECT_EQ(end->branchTargetBlock, static_cast<i32>(l.s0));
    EXPECT_TRUE(kit.block(l.s0)->firstMir->mirFlags & SCM_MIRF_BRANCH_TARGET);
}

TEST(LoopInversion, WhichLoopsAreInverted) {
    struct Case {
        const char* what;
        uint32_t version;
        int32_t count;
        bool known, peeled, jumpRemoved, intact;
        bool inverted;
    };
    const Case cases[] = {
        {"trip count 5", kDx9, 5, true, false, false, true, true},
        {"trip count 1", kDx9, 1, true, false, false, true, true},
        {"trip count 0", kDx9, 0, true, false, false, true, false},
        {"negative trip count", kDx9, -1, true, false, false, true, false},
        {"unknown trip count", kDx9, 0, false, false, false, true, false},
        {"made by peeling, count not found", kDx9, 3, true, true, false, true, true},
        {"loop end whose jump was removed", kDx9, 5, true, false, true, true, false},
        {"unreachable loop ends were removed", kDx9, 5, true, false, false, false, false},
        {"shader model 4", kDx10, 5, true, false, false, true, false},
    };
    for (const Case& c : cases) {
        MirKit kit(c.version);
        LoopProgram p(kit);
        inputs(p);
        MIR_INST_KRV* head = p.dx9Loop(c.count, c.known, SCM_REG_INPUT_BASE + 8);
        body(p, 2);
        MIR_INST_KRV* end = p.endLoop();
        p.finish();
        if (c.peeled) {
            // The count set by a MOV, not a MOVIMM: not found.
            MIR_INST_KRV* count = head->prev->prev->prev;
            ASSERT_EQ(count->opcode, EU_OP_MOVIMM);
            count->opcode = EU_OP_MOV;
            head->mirFlags |= SCM_MIRF_PEELED_LOOP;
        }
        if (c.jumpRemoved)
            end->mirFlags |= SCM_MIRF_ENDLOOP_JUMP_REMOVED;
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK) << c.what;
        kit.shader()->compileState->loopsIntact = c.intact ? 1 : 0;
        const std::string before = mirProgramListing(kit.shader());
        ASSERT_TRUE(invertsAlike(kit.shader())) << c.what;
        EXPECT_EQ(end->instClass == SCM_FLOW_COND_BRANCH, c.inverted) << c.what;
        if (!c.inverted) {
            EXPECT_EQ(mirProgramListing(kit.shader()), before) << c.what;
        }
    }
}

TEST(LoopInversion, AStartBlockOfSeveralInstructionsEndsThePass) {
    // Three loops of count 4; the second one's start joins the block in front
    // of it. The first is inverted, the pass ends at the second, the third
    // stays as it is.
    MirKit kit(kDx9);
    LoopProgram p(kit);
    inputs(p);
    MIR_INST_KRV* ends[3];
    MIR_INST_KRV* heads[3];
    for (int k = 0; k < 3; ++k) {
        heads[k] = p.dx9Loop(4);
        body(p, 2);
        ends[k] = p.endLoop();
    }
    p.finish();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    // Widen the second start block by the move in front of it.
    BASIC_BLOCK* start = kit.block(heads[1]->blockIndex);
    BASIC_BLOCK* front = kit.block(heads[1]->blockIndex - 1);
    ASSERT_EQ(start->firstMir, heads[1]);
    start->firstMir = front->lastMir;
    ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(scmLoopInversionOpt_krv(kit.shader()), 0); }));
    EXPECT_EQ(ends[0]->instClass, static_cast<u32>(SCM_FLOW_COND_BRANCH));
    EXPECT_EQ(ends[1]->instClass, static_cast<u32>(SCM_FLOW_ENDLOOP));
    EXPECT_EQ(ends[2]->instClass, static_cast<u32>(SCM_FLOW_ENDLOOP));
}

TEST(LoopInversion, IfAnyLoopEndGetsTheLoopTestUnderItsPredicate) {
    // The loop end branches back while q (= var1 < 200) holds; the loop start
    // either unpredicated, or under a negated predicate that is clear (so it
    // runs): the ICMP's predicate is then combined with q through a NOR.
    for (bool guarded : {false, true}) {
        MirKit kit(kDx9);
        LoopProgram p(kit);
        inputs(p);
        MIR_INST_KRV* never = p.op(EU_OP_ICMP, 40, MirKit::imm(0), MirKit::imm(1));   // 0 > 1: clear
        never->dstKind = SCM_MK_P;
        never->compareMode = SCM_CMP_GT;
        MIR_INST_KRV* head = p.dx9Loop(6);
        if (guarded)
            head->pred[SCM_PRED_GUARD] = MIR_PRED_SLOT{40, 1, 1};
        body(p, 2);
        MIR_INST_KRV* end = ifanyEnd(p);
        p.finish();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        const uint32_t size = static_cast<uint32_t>(kit.list().size());
        ASSERT_TRUE(invertsAlike(kit.shader())) << guarded;
        EXPECT_EQ(end->opcode, EU_OP_IFANY);
        EXPECT_EQ(end->src[0].regNum, 2112u);
        // MOVIMM and ICMP (and with the guard the NOR and the AND) in front of
        // the loop end; the loop start left.
        EXPECT_EQ(static_cast<uint32_t>(kit.list().size()), size - 1 + (guarded ? 4 : 2)) << guarded;
        MIR_INST_KRV* cmp = end->prev;
        ASSERT_EQ(cmp->opcode, EU_OP_ICMP);
        EXPECT_EQ(cmp->pred[SCM_PRED_GUARD].reg, guarded ? 2113u : 44u);
        EXPECT_EQ(cmp->pred[SCM_PRED_GUARD].negate, 0u);
    }
}

TEST(LoopInversion, SeededProgramsAgree) {
    int inverted = 0;
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        MirKit kit(kDx9);
        generateLoopProgram(kit, seed, false);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        const uint32_t before = countFlow(kit.shader(), SCM_FLOW_COND_BRANCH);
        ASSERT_TRUE(invertsAlike(kit.shader())) << seed;
        inverted += countFlow(kit.shader(), SCM_FLOW_COND_BRANCH) != before;
    }
    EXPECT_GT(inverted, 20);
}

TEST(LoopInversion, OutOfMemoryMarksTheCompile) {
    // The IFANY form inserts instructions: with the instruction pool full and
    // its growth failing, the pass ends and marks the compile out of memory.
    for (bool fail : {true, false}) {
        MirKit kit(kDx9);
        LoopProgram p(kit);
        inputs(p);
        p.dx9Loop(3);
        body(p, 2);
        MIR_INST_KRV* end = ifanyEnd(p);
        p.finish();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        // Fill the last block of the pool's chain.
        SCM_LINKED_MEMORY_KRV* last = &kit.shader()->mirPool;
        while (last->nextBlock != nullptr)
            last = last->nextBlock;
        while (last->used < last->capacity)
            ASSERT_NE(scmGetMirInstFromFree_krv(kit.shader()), nullptr);
        if (fail) {
            ScratchFailer failer(1);   // the pool's next block
            EXPECT_EQ(scmLoopInversionOpt_krv(kit.shader()), 0);
            EXPECT_EQ(failer.requests(), 1u);
        } else {
            EXPECT_EQ(scmLoopInversionOpt_krv(kit.shader()), 0);
        }
        EXPECT_EQ((kit.shader()->compileStatus & SCM_STATUS_OUT_OF_MEMORY) != 0, fail);
        EXPECT_EQ(end->src[0].regNum == 2112u, !fail);
    }
}
