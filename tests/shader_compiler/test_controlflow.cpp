// Basic blocks, flow graphs and their walks: the HIR and MIR builders, edges,
// loop nesting, unreachable blocks, take-apart and rebuild.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "kit/flow_kit.h"
#include "scm_flowfuncs.h"
#include "scm_hirprep.h"

using namespace scmkit;

namespace {

// Gives both slots in order, the unused one as SCM_NONE. The order matters: in a two-way block
// slot 0 is the fall-through and slot 1 the target.
std::vector<uint32_t> succs(BASIC_BLOCK* b) { return {b->succ[0], b->succ[1]}; }

// Empty slots are skipped, but order and repeats are kept, so a block reached twice from block 2
// gives {2, 2}.
std::vector<uint32_t> preds(BASIC_BLOCK* b) {
    std::vector<uint32_t> out;
    for (uint32_t p : b->pred)
        if (p != SCM_NONE)
            out.push_back(p);
    return out;
}

// Short for an empty successor slot in the expected lists.
const uint32_t N = SCM_NONE;

}  // namespace

// ---------------------------------------------------------------------------
// MIR blocks and flow graph.
// ---------------------------------------------------------------------------
TEST(ScmFlowGraph, OneInstructionIsOneBlockBetweenEntryAndExit) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* only = p.alu(0, 4, 8);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    EXPECT_EQ(checkAllFlow(kit.shader()), "");
    // Records 0 and 1 are the entry and exit pseudo-blocks, and code starts at record 2.
    // blockCount leaves the two out, so one block of code counts as 1.
    EXPECT_EQ(kit.routine()->blockCount, 1u);
    EXPECT_EQ(kit.block(2)->firstMir, only);
    EXPECT_EQ(kit.block(2)->lastMir, only);
    EXPECT_EQ(succs(kit.block(0)), (std::vector<uint32_t>{2, N}));
    EXPECT_EQ(succs(kit.block(2)), (std::vector<uint32_t>{1, N}));
    EXPECT_EQ(preds(kit.block(1)), (std::vector<uint32_t>{2}));
    // One record after the last block stays unused. Loops such as the one in SizeCutsOnlyInMode1
    // rely on it as their end.
    EXPECT_EQ(kit.block(3)->used, 0u);
    EXPECT_TRUE(kit.routine()->routineFlags & SCM_RTF_MIR_BLOCKS_BUILT);
}

TEST(ScmFlowGraph, IfElseDiamond) {
    MirKit kit;
    FlowProgram p(kit);
    p.alu(0, 4, 8);
    // Forward targets do not exist yet, so the branches are made with null and patched below. This
    // has to be done before link and the build, which cuts blocks at the targets.
    MIR_INST_KRV* ifb = p.branch(0, EU_OP_B, SCM_FLOW_IF_CMP, nullptr);
    p.alu(0, 12, 8);
    MIR_INST_KRV* elseb = p.branch(0, EU_OP_B, SCM_FLOW_ELSE, nullptr);
    MIR_INST_KRV* elseStart = p.alu(0, 12, 4);
    MIR_INST_KRV* join = p.alu(0, 16, 12);
    ifb->branchTarget = elseStart;
    elseb->branchTarget = join;
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    EXPECT_EQ(checkAllFlow(kit.shader()), "");
    // The blocks are b2 [mov, if], b3 [mov, else], b4 [else part] and b5 [join].
    EXPECT_EQ(kit.routine()->blockCount, 4u);
    EXPECT_EQ(succs(kit.block(2)), (std::vector<uint32_t>{3, 4}));   // two-way: fall-through, then target
    EXPECT_EQ(succs(kit.block(3)), (std::vector<uint32_t>{5, N}));   // ELSE jumps only
    EXPECT_EQ(succs(kit.block(4)), (std::vector<uint32_t>{5, N}));
    EXPECT_EQ(preds(kit.block(5)), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(kit.block(2)->flowType, SCM_FLOW_IF_CMP);
    // The build also records the target as a block number on the instruction, and the take-apart
    // relies on that number.
    EXPECT_EQ(ifb->branchTargetBlock, 4);
    for (uint32_t b = 2; b <= 5; ++b) {
        EXPECT_EQ(kit.block(b)->loopDepth, 0u);
        EXPECT_EQ(kit.block(b)->loopHeader, 0u);   // top level: the entry pseudo-block
    }
}

TEST(ScmFlowGraph, BranchToTheNextBlockGivesTwoPredecessorEntries) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* b = p.branch(0, EU_OP_B, SCM_FLOW_COND_BRANCH, nullptr);
    // The target is the instruction that the branch falls through to anyway. Both edges are
    // recorded and none is merged, so the join lists block 2 twice.
    b->branchTarget = p.alu(0, 4, 8);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    EXPECT_EQ(checkAllFlow(kit.shader()), "");
    EXPECT_EQ(preds(kit.block(3)), (std::vector<uint32_t>{2, 2}));
}

// A limit on block size applies only when the build is given mode 1. It is 500 instructions for
// ordinary code and 750 for unrolled code, and a jump of the unroll index also cuts.
TEST(ScmFlowGraph, SizeCutsOnlyInMode1) {
    struct Case {
        const char* name;
        uint32_t count;
        int unroll;        // -1: none; else unroll index = unroll + i * step
        uint32_t step;
        int32_t mode;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {"mode 0 never cuts", 1200, -1, 0, 0, {1200}},
        {"mode 1 cuts after 500", 1200, -1, 0, 1, {500, 500, 200}},
        {"unrolled: after 750", 1600, 0, 0, 1, {750, 750, 100}},
        {"unroll index jumps by more than 27", 40, 0, 1, 1, {28, 12}},
    };
    for (const Case& c : cases) {
        MirKit kit;
        FlowProgram p(kit);
        for (uint32_t i = 0; i < c.count; ++i) {
            MIR_INST_KRV* m = p.alu(0, 4 * i, 8);
            // A step of 0 gives every instruction the same index, so in the 1600 case only the
            // size limit can cut.
            m->sourceId = c.unroll < 0 ? -1 : c.unroll + static_cast<int32_t>(i * c.step);
        }
        p.link();
        ASSERT_EQ(buildAll(kit.shader(), c.mode), SCM_OK) << c.name;
        EXPECT_EQ(checkAllFlow(kit.shader()), "") << c.name;
        std::vector<uint32_t> sizes;
        // Ends at the unused record behind the last block.
        for (uint32_t b = 2; kit.block(b)->used; ++b) {
            uint32_t n = 0;
            // next leads on into the following block, so the count has to stop at the block's own
            // lastMir.
            for (MIR_INST_KRV* m = kit.block(b)->firstMir; m != nullptr; m = m->next) {
                n++;
                if (m == kit.block(b)->lastMir)
                    break;
            }
            sizes.push_back(n);
            // The first block was not opened by a size cut and has 0, the second 1, the third 2.
            // The count therefore equals the block number less 2 in a run of nothing but size
            // cuts.
            EXPECT_EQ(kit.block(b)->sizeCutCount, b - 2) << c.name;   // size cuts in a row before the block
        }
        EXPECT_EQ(sizes, c.sizes) << c.name;
    }
}

TEST(ScmFlowGraph, CallsReturnsAndBranchesOpenBlocks) {
    MirKit kit(0xFFFF0500u, 2);
    FlowProgram p(kit);
    MIR_INST_KRV* top = p.alu(0, 4, 8);
    p.call(0, 1);                   // a call opens a block, the instruction after it too
    p.alu(0, 8, 4);
    // The backward target is the first instruction of the routine, which opens a block in any
    // case, so this branch adds no cut at its target.
    MIR_INST_KRV* fused = p.branch(0, EU_OP_B, SCM_FLOW_COND_BRANCH, top);
    fused->mirFlags |= SCM_MIRF_GROUP_NEXT;   // combined with the next: no cut after it
    p.alu(0, 12, 8);
    p.alu(1, 16, 4);
    p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
    p.alu(1, 20, 4);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    EXPECT_EQ(checkAllFlow(kit.shader()), "");
    EXPECT_EQ(kit.routine(0)->blockCount, 3u);   // [mov] [call] [mov, branch+combined, mov]
    EXPECT_EQ(kit.block(3)->flowType, SCM_FLOW_CALL);
    EXPECT_EQ(kit.routine(1)->blockCount, 3u);   // [mov] [ret] [mov]
    // The return's edge goes to the exit pseudo-block (the last block is no end-of-routine block).
    EXPECT_EQ(succs(kit.block(3, 1)), (std::vector<uint32_t>{1, N}));
    // The call link of the MIR build: call id is the call block.
    ASSERT_GE(kit.routine(0)->callees, 0);
    // callees is an index into callLinkArray, and a negative one means no link; the ASSERT before
    // it keeps the array from being read at a negative index.
    EXPECT_EQ(kit.shader()->compileState->callLinkArray[kit.routine(0)->callees].routine, 1u);
    EXPECT_EQ(kit.shader()->compileState->callLinkArray[kit.routine(0)->callees].callId, 3u);
}

// A return joins the end-of-routine block when that block is only the end;
// when code precedes the end there (the main routine's output writes), that
// code does not run after the return, so the return goes to the exit.
TEST(ScmFlowGraph, ReturnGoesToTheEndOfRoutineBlockOnlyWhenItHoldsNothingElse) {
    for (const bool codeBeforeEnd : {false, true}) {
        SCOPED_TRACE(codeBeforeEnd ? "code before the end" : "the end alone");
        MirKit kit;
        FlowProgram p(kit);
        p.alu(0, 4, 8);
        p.emit(0, EU_OP_BLR, SCM_FLOW_RET);
        // With the extra mov the last block is [mov, end], without it [end]. The block count is 3
        // both times, and only the target of the return's edge changes.
        if (codeBeforeEnd)
            p.alu(0, 8, 8);
        p.emit(0, EU_OP_JUMP, SCM_FLOW_ROUTINE_END);
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(checkAllFlow(kit.shader()), "");
        ASSERT_EQ(kit.routine()->blockCount, 3u);
        // Block 4 when it holds the end alone, else the exit, block 1. An edge to block 4 in the
        // second case would claim that the mov runs after the return.
        EXPECT_EQ(succs(kit.block(3)), (std::vector<uint32_t>{codeBeforeEnd ? 1u : 4u, N}));
        EXPECT_EQ(kit.block(4)->flowType, SCM_FLOW_ROUTINE_END);
        EXPECT_EQ(succs(kit.block(4)), (std::vector<uint32_t>{1, N}));
    }
}

TEST(ScmFlowGraph, LoopNestingDepthsHeadersAndMembers) {
    // b2: LOOP -> b7 | b3: LOOP -> b6 | b4: mov + IFANY ENDLOOP -> b4 | b5: BREAK -> b7
    // b6: ENDLOOP -> b3 | b7: mov
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* outer = p.branch(0, EU_OP_B, SCM_FLOW_LOOP, nullptr);
    MIR_INST_KRV* inner = p.branch(0, EU_OP_B, SCM_FLOW_LOOP, nullptr);
    MIR_INST_KRV* body = p.alu(0, 4, 4);
    // The target lies in the same block as the branch, so the inner loop is block 4 with an edge
    // to itself.
    MIR_INST_KRV* innerEnd = p.branch(0, EU_OP_IFANY, SCM_FLOW_ENDLOOP, body);
    MIR_INST_KRV* brk = p.branch(0, EU_OP_B, SCM_FLOW_BREAK, nullptr);
    MIR_INST_KRV* outerEnd = p.branch(0, EU_OP_B, SCM_FLOW_ENDLOOP, inner);
    MIR_INST_KRV* exit = p.alu(0, 8, 4);
    // Both the outer LOOP and the BREAK go to the instruction after the loops; the inner LOOP goes
    // to the outer loop's end.
    outer->branchTarget = exit;
    inner->branchTarget = outerEnd;
    brk->branchTarget = exit;
    (void)innerEnd;
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    EXPECT_EQ(checkAllFlow(kit.shader()), "");
    ASSERT_EQ(kit.routine()->blockCount, 6u);
    // Both arrays start at block 2. A LOOP block is not inside the loop it opens: block 2 has
    // depth 0 and header 0, and block 3 has depth 1 and header 2. The depth rises with the block
    // after it.
    const uint32_t depth[] = {0, 1, 2, 1, 1, 0};
    const uint32_t header[] = {0, 2, 3, 2, 2, 0};
    for (uint32_t b = 2; b <= 7; ++b) {
        EXPECT_EQ(kit.block(b)->loopDepth, depth[b - 2]) << b;
        EXPECT_EQ(kit.block(b)->loopHeader, header[b - 2]) << b;
    }
    EXPECT_EQ(succs(kit.block(4)), (std::vector<uint32_t>{5, 4}));   // an IFANY loop end has two successors
    EXPECT_EQ(succs(kit.block(6)), (std::vector<uint32_t>{3, N}));   // a plain one its target only
    EXPECT_EQ(kit.block(2)->loopEndBlock, 6u);
    // The inner loop ends at block 4, which is also its only member.
    EXPECT_EQ(kit.block(3)->loopEndBlock, 4u);
    EXPECT_EQ(kit.block(2)->loopHasBreak, 1u);   // the BREAK block lies in loop 2 once loop 3 closed
    // Member lists: the blocks whose innermost loop start is the head, newest first.
    auto members = [&](uint32_t h) {
        // The head record holds the first member, and each member links to the next until
        // SCM_NONE. Block 3 opens a loop but is listed under loop 2, since it lies in that one.
        std::vector<uint32_t> out;
        for (uint32_t b = kit.block(h)->loopMemberHead; b != SCM_NONE; b = kit.block(b)->loopMemberNext)
            out.push_back(b);
        return out;
    };
    EXPECT_EQ(members(0), (std::vector<uint32_t>{7, 2}));
    EXPECT_EQ(members(2), (std::vector<uint32_t>{6, 5, 3}));
    EXPECT_EQ(members(3), (std::vector<uint32_t>{4}));
}

TEST(ScmFlowGraph, EndLoopFormsAndLoopEndAtTopLevel) {
    struct Case {
        uint32_t opcode;
        std::vector<uint32_t> succ;
    } cases[] = {{EU_OP_IFANY, {3, 2}}, {EU_OP_IFALL, {3, 2}}, {EU_OP_B, {2, N}}};
    for (const Case& c : cases) {
        MirKit kit;
        FlowProgram p(kit);
        MIR_INST_KRV* body = p.alu(0, 4, 4);
        // The conditional forms keep the fall-through and the back edge, {3, 2}, while a plain B
        // has only its target, {2, N}.
        p.branch(0, c.opcode, SCM_FLOW_ENDLOOP, body);   // no LOOP before it: the stack stays at depth 0
        p.alu(0, 8, 4);
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(checkAllFlow(kit.shader()), "");
        EXPECT_EQ(succs(kit.block(2)), c.succ);
        // Closing a loop that was never opened must leave the depth at 0. The field is unsigned in
        // these comparisons, so a step below 0 would show up as a huge value.
        EXPECT_EQ(kit.block(3)->loopDepth, 0u);
        EXPECT_EQ(kit.block(3)->loopHeader, 0u);
    }
}

TEST(ScmFlowGraph, UnreachableBlocksAreEmptiedAndAnUnreachableLoopEndClearsLoopsIntact) {
    MirKit kit;
    FlowProgram p(kit);
    // Leaves block 3, which holds dead and its ENDLOOP, without any way in: the jump goes straight
    // to block 4 and does not fall through.
    MIR_INST_KRV* jump = p.branch(0, EU_OP_B, SCM_FLOW_BREAK, nullptr);
    MIR_INST_KRV* dead = p.alu(0, 4, 4);
    p.branch(0, EU_OP_B, SCM_FLOW_ENDLOOP, dead);
    MIR_INST_KRV* live = p.alu(0, 8, 4);
    jump->branchTarget = live;
    p.link();
    // Set by hand so that the clearing can be seen; a value already 0 would prove nothing.
    kit.shader()->compileState->loopsIntact = 1;
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    EXPECT_EQ(checkAllFlow(kit.shader()), "");
    BASIC_BLOCK* b = kit.block(3);
    // The record stays in use and keeps its number, so the numbers of later blocks and the edges
    // that name them remain valid. Only its instructions are taken away.
    EXPECT_EQ(b->used, 1u);
    EXPECT_EQ(b->unreachable, 1u);
    EXPECT_EQ(b->firstMir, nullptr);
    EXPECT_EQ(kit.shader()->compileState->loopsIntact, 0u);
    EXPECT_EQ(preds(kit.block(4)), (std::vector<uint32_t>{2}));   // the dead block's edge is gone
    // Of the four instructions the jump and the live mov remain; the two of the dead block are out
    // of the routine's list.
    EXPECT_EQ(kit.list(0).size(), 2u);
}

TEST(ScmFlowGraph, MorePredecessorsThanSlotsRefusesTheShader) {
    // The join gets one edge from each branch and a further one from the last fall-through: 128
    // edges for 127 branches and 129 for 128.
    for (uint32_t branches : {127u, 128u}) {
        MirKit kit;
        FlowProgram p(kit);
        std::vector<MIR_INST_KRV*> bs;
        for (uint32_t i = 0; i < branches; ++i)
            bs.push_back(p.branch(0, EU_OP_B, SCM_FLOW_COND_BRANCH, nullptr));
        MIR_INST_KRV* join = p.alu(0, 4, 4);
        for (MIR_INST_KRV* b : bs)
            b->branchTarget = join;
        p.link();
        // The build itself still succeeds. The refusal is recorded in compileStatus, so a caller
        // that looks only at the return value does not see it.
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        // Edges into the join: every branch, and the last one's fall-through.
        const bool refused = branches + 1 > SCM_BLOCK_PRED_SLOTS;
        EXPECT_EQ((kit.shader()->compileStatus & SCM_STATUS_REFUSED) != 0, refused) << branches;
        // Each branch is a block of its own from block 2 on, which puts the join at 2 + branches.
        BASIC_BLOCK* j = kit.block(2 + branches);
        EXPECT_EQ(preds(j).size(), refused ? SCM_BLOCK_PRED_SLOTS : branches + 1);
        EXPECT_EQ(j->pred[0], 2u);   // slot 0 is never overwritten
        EXPECT_EQ(checkAllFlow(kit.shader()), "");
    }
}

TEST(ScmFlowGraph, TakeApartAndRebuildGivesTheSameGraph) {
    MirKit kit;
    FlowProgram p(kit);
    p.alu(0, 4, 4);
    MIR_INST_KRV* head = p.alu(0, 8, 4);
    MIR_INST_KRV* back = p.branch(0, EU_OP_IFANY, SCM_FLOW_COND_BRANCH, head);
    MIR_INST_KRV* tail = p.alu(0, 12, 4);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    ASSERT_EQ(kit.routine()->blockCount, 3u);   // [mov] [head, back] [tail]
    // A snapshot of both pseudo-blocks, the three blocks of code and the unused record after them,
    // to compare with the rebuilt graph.
    std::vector<std::vector<uint32_t>> before;
    for (uint32_t b = 0; b < 6; ++b)
        before.push_back({kit.block(b)->used, kit.block(b)->succ[0], kit.block(b)->succ[1]});
    // Only the block index says where the branch goes: the take-apart turns
    // it back into the instruction and its mark.
    for (MIR_INST_KRV* m : kit.list(0))
        m->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
    // Points the branch at a wrong instruction on purpose. If the take-apart trusted this pointer
    // and not branchTargetBlock, the rebuilt loop would go to the tail.
    back->branchTarget = tail;
    scmDestroyBasicBlockAndFlowGraphInfo_krv(kit.shader());
    EXPECT_EQ(kit.block(2)->used, 0u);
    EXPECT_EQ(back->branchTarget, head);
    EXPECT_TRUE(head->mirFlags & SCM_MIRF_BRANCH_TARGET);
    // The block build records call links anew, so the old ones are removed before it runs again.
    scmDestroyCallGraph_krv(kit.shader());
    ASSERT_EQ(scmBuildBasicBlocks_krv(kit.shader(), 0, 1), SCM_OK);
    for (uint32_t b = 2; b < 5; ++b)
        EXPECT_EQ(kit.block(b)->used, 1u);
    ASSERT_EQ(scmBuildFlowGraph_krv(kit.shader(), 0), SCM_OK);
    EXPECT_EQ(checkAllFlow(kit.shader()), "");
    for (uint32_t b = 0; b < 6; ++b)
        EXPECT_EQ((std::vector<uint32_t>{kit.block(b)->used, kit.block(b)->succ[0], kit.block(b)->succ[1]}), before[b]);
}

TEST(ScmFlowGraph, GrowthBeyondTheFirstArrayAndItsFailure) {
    for (bool fail : {false, true}) {
        MirKit kit;
        FlowProgram p(kit);
        // Each mark starts a block at its instruction, so 100 instructions need 100 blocks, more
        // than the first array holds.
        for (uint32_t i = 0; i < 100; ++i)
            p.alu(0, 4 * i, 4)->mirFlags |= SCM_MIRF_BRANCH_TARGET;   // one block each
        p.link();
        if (fail)
            kit.fake().failAt(1);
        int32_t r = scmBuildBasicBlocks_krv(kit.shader(), 0, 0);
        if (fail) {
            EXPECT_EQ(r, SCM_E_OUTOFMEMORY);
            // The failed growth leaves the old array and its capacity in place, filled up to its
            // last record.
            EXPECT_EQ(kit.routine()->blockCapacity, SCM_INITIAL_BLOCKS);   // what was built stays
            EXPECT_EQ(kit.block(SCM_INITIAL_BLOCKS - 1)->used, 1u);
            continue;
        }
        ASSERT_EQ(r, SCM_OK);
        ASSERT_EQ(scmBuildFlowGraph_krv(kit.shader(), 0), SCM_OK);
        EXPECT_EQ(kit.routine()->blockCount, 100u);
        // One doubling is enough for the 100 blocks, the two pseudo-blocks and the unused record
        // at the end.
        EXPECT_EQ(kit.routine()->blockCapacity, 2 * SCM_INITIAL_BLOCKS);
        EXPECT_EQ(checkAllFlow(kit.shader()), "");
    }
    // A final block in the last record: one more record keeps the spare one.
    MirKit kit;
    FlowProgram p(kit);
    // With the two pseudo-blocks these fill the first array exactly, so no record is left to serve
    // as the unused one.
    for (uint32_t i = 0; i < SCM_INITIAL_BLOCKS - 2; ++i)
        p.alu(0, 4 * i, 4)->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    p.link();
    kit.fake().failAt(1);
    EXPECT_EQ(scmBuildBasicBlocks_krv(kit.shader(), 0, 0), SCM_E_OUTOFMEMORY);
    kit.fake().failAt(0);
    // The second attempt runs on the same shader without a take-apart in between, so a failed
    // build must leave a state that can be built from again.
    ASSERT_EQ(scmBuildBasicBlocks_krv(kit.shader(), 0, 0), SCM_OK);
    // Only one record is added here, where running out in the middle of the build doubles the
    // array.
    EXPECT_EQ(kit.routine()->blockCapacity, SCM_INITIAL_BLOCKS + 1);
    EXPECT_EQ(kit.block(SCM_INITIAL_BLOCKS)->used, 0u);
}

// ---------------------------------------------------------------------------
// Walks.
// ---------------------------------------------------------------------------
TEST(ScmFlowGraph, WalksGiveTheOrderOfTheRecursiveWalk) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        MirKit kit;
        // From 2 to 41 blocks, so with the pseudo-blocks at most 43 records of the kit's own array
        // are set up.
        const uint32_t n = 2 + rng() % 40;
        BASIC_BLOCK* bl = kit.routine()->blocks;
        for (uint32_t b = 0; b < n + 2; ++b) {
            scmInitBasicBlock_krv(&bl[b]);
            if (b >= 2 || b == 0) {
                // Slot 0 is filled three times in four and slot 1 every other time, with any block
                // from 2 to n + 1. Cycles, edges of a block to itself, equal successors and
                // unreachable blocks all come up. The exit, block 1, gets no edges.
                bl[b].succ[0] = b == 0 ? 2 : (rng() % 4 ? 2 + rng() % n : N);
                bl[b].succ[1] = b == 0 ? N : (rng() % 2 ? 2 + rng() % n : N);
            }
        }
        for (int post = 0; post < 2; ++post) {
            // Walks mark the blocks they have seen, so the marks must be cleared before the
            // reference walk and again before the walk under test; otherwise the second would find
            // everything visited.
            for (uint32_t b = 0; b < n + 2; ++b)
                bl[b].visited = 0;
            std::vector<uint32_t> want;
            if (post)
                referencePostOrder(bl, 0, want);
            else
                referencePreOrder(bl, 0, want);
            for (uint32_t b = 0; b < n + 2; ++b)
                bl[b].visited = 0;
            // Room for every record, which is enough because a walk lists a block at most once.
            std::vector<BLOCKFLOW_KRV> order(n + 2);
            int count = 0;
            if (post)
                scmFlowGraphPostOrder_krv(kit.shader(), 0, 0, order.data(), &count);
            else
                scmFlowGraphPreOrder_krv(kit.shader(), 0, 0, order.data(), &count);
            std::vector<uint32_t> got;
            for (int i = 0; i < count; ++i)
                got.push_back(order[i].block);
            EXPECT_EQ(got, want) << "round " << round << (post ? " post" : " pre");
        }
    }
}

TEST(ScmFlowGraph, AChainOf100000BlocksIsWalkedWithoutDeepRecursion) {
    MirKit kit;
    const uint32_t n = 100000;
    ROUTINE_KRV* rt = kit.routine();
    // The kit's array is replaced by one from the same compiler allocator, so the kit's teardown
    // can free it like the one it made itself.
    scmFreeCompilerMemory_krv(kit.ci(), rt->blocks);
    void* mem = nullptr;
    ASSERT_EQ(scmAllocateCompilerMemory_krv(kit.ci(), (n + 3) * sizeof(BASIC_BLOCK), &mem), SCM_OK);
    rt->blocks = static_cast<BASIC_BLOCK*>(mem);
    // The two pseudo-blocks, n blocks and one more record.
    rt->blockCapacity = n + 3;
    for (uint32_t b = 0; b < n + 2; ++b) {
        scmInitBasicBlock_krv(&rt->blocks[b]);
        rt->blocks[b].visited = 0;
    }
    rt->blocks[0].succ[0] = 2;
    for (uint32_t b = 2; b < n + 2; ++b)
        rt->blocks[b].succ[0] = b + 1 < n + 2 ? b + 1 : 1;
    std::vector<BLOCKFLOW_KRV> order(n + 2);
    int count = 0;
    scmFlowGraphPostOrder_krv(kit.shader(), 0, 0, order.data(), &count);
    ASSERT_EQ(count, static_cast<int>(n + 2));
    // In post-order a block comes after its successors, so the exit is first and the entry last,
    // and the count includes both.
    EXPECT_EQ(order[0].block, 1u);
    EXPECT_EQ(order[n + 1].block, 0u);
    // Clears the marks left by the walk, so that the removal starts from a clean graph.
    for (uint32_t b = 0; b < n + 2; ++b)
        rt->blocks[b].visited = 0;
    scmRemoveUnreachableBasicBlocks_krv(kit.shader(), 0);
    // The last block of the chain is the farthest from the entry; if it counts as reachable, the
    // walk went all the way.
    EXPECT_EQ(rt->blocks[n + 1].unreachable, 0u);
}

// ---------------------------------------------------------------------------
// HIR blocks.
// ---------------------------------------------------------------------------
namespace {

// Collects HIR instructions per routine and links them in one go. The lists are sized by the kit's
// routine count when the program is made, so that count must be set before.
struct HirProgram {
    MirKit& kit;
    std::vector<std::vector<INSTR_DESCRIPTOR*>> lists;
    explicit HirProgram(MirKit& k) : kit(k), lists(k.shader()->routineCount) {}
    INSTR_DESCRIPTOR* add(uint32_t r, uint32_t opcode, uint32_t label = 0) {
        INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(kit.shader());
        // The method returns a pointer, so it cannot use a fatal gtest ASSERT, which needs a void
        // function; running out of descriptors ends the process.
        if (h == nullptr)
            std::abort();
        h->opcode = opcode;
        // For a call this is the label of the called routine; other instructions leave it 0.
        h->src[0].regNum = label;
        lists[r].push_back(h);
        return h;
    }
    void link() {
        // prev is declared outside the routine loop, so all routines form one chain, and each
        // routine is marked off in it only by firstHir and lastHir.
        INSTR_DESCRIPTOR* prev = nullptr;
        for (uint32_t r = 0; r < lists.size(); ++r) {
            // The label equals the routine's index, so add(0, SCM_HOP_CALL9, 1) calls routine 1.
            kit.routine(r)->label = r;
            // A routine without instructions gets null for both ends, and the chain passes over
            // it.
            kit.routine(r)->firstHir = lists[r].empty() ? nullptr : lists[r].front();
            kit.routine(r)->lastHir = lists[r].empty() ? nullptr : lists[r].back();
            for (INSTR_DESCRIPTOR* h : lists[r]) {
                h->prev = prev;
                h->next = nullptr;
                if (prev != nullptr)
                    prev->next = h;
                prev = h;
            }
        }
    }
};

}  // namespace

TEST(ScmHirBlocks, CutsAndFlowTypes) {
    struct Case {
        const char* name;
        std::vector<uint32_t> ops;
        std::vector<uint32_t> firsts;   // index of each block's first instruction
        // A block has the type of the instruction that opens the next block, and the last block
        // that of its own last instruction. In the DX10 loop, block 0 is [MOV, LOOP] and has BREAK
        // because BREAKC opens block 1, while the last block, [ENDLOOP, RET], has RET.
        std::vector<uint32_t> flowTypes;
    } cases[] = {
        {"one instruction", {SCM_HOP_MOV9}, {0}, {0}},
        {"if/else: the block takes the type of the instruction that opens the next",
         {SCM_HOP_MOV9, SCM_HOP_IF9, SCM_HOP_MOV9, SCM_HOP_ELSE9, SCM_HOP_MOV9, SCM_HOP_ENDIF9, SCM_HOP_MOV9, SCM_HOP_RET9},
         {0, 2, 3, 5},
         {0, SCM_FLOW_ELSE, 0, SCM_FLOW_RET}},
        {"a return inside the main routine opens a block", {SCM_HOP_MOV9, SCM_HOP_RET9, SCM_HOP_MOV9}, {0, 1, 2},
         {SCM_FLOW_RET, 0, 0}},
        {"DX10 loop", {SCM_HOP_MOV, SCM_HOP_LOOP, SCM_HOP_BREAKC, SCM_HOP_MOV, SCM_HOP_ENDLOOP, SCM_HOP_RET},
         {0, 2, 3, 4}, {SCM_FLOW_BREAK, 0, SCM_FLOW_ENDLOOP, SCM_FLOW_RET}},
    };
    for (const Case& c : cases) {
        MirKit kit;
        HirProgram p(kit);
        std::vector<INSTR_DESCRIPTOR*> hs;
        for (uint32_t op : c.ops)
            hs.push_back(p.add(0, op));
        p.link();
        ASSERT_EQ(scmBuildHIRBasicBlocks_krv(kit.shader(), 0), SCM_OK) << c.name;
        ASSERT_EQ(kit.routine()->blockCount, c.firsts.size()) << c.name;
        EXPECT_EQ(kit.block(2 + c.firsts.size())->used, 0u) << c.name;
        for (size_t b = 0; b < c.firsts.size(); ++b) {
            BASIC_BLOCK* blk = kit.block(2 + b);
            EXPECT_EQ(blk->firstHir, hs[c.firsts[b]]) << c.name << " block " << b;
            // A block ends just before the first instruction of the next, and the last one at the
            // end of the program.
            size_t lastIndex = b + 1 < c.firsts.size() ? c.firsts[b + 1] - 1 : hs.size() - 1;
            EXPECT_EQ(blk->lastHir, hs[lastIndex]) << c.name << " block " << b;
            EXPECT_EQ(blk->flowType, c.flowTypes[b]) << c.name << " block " << b;
            for (size_t i = c.firsts[b]; i <= lastIndex; ++i)
                EXPECT_EQ(hs[i]->blockIndex, 2 + b) << c.name;
        }
    }
}

TEST(ScmHirBlocks, FlowTypesOfIfcAndCallLinks) {
    INSTR_DESCRIPTOR h;
    // All fields are zeroed first, so the result depends only on the opcode and operand kinds set
    // here.
    std::memset(&h, 0, sizeof(h));
    h.opcode = SCM_HOP_IFC9;
    // An IFC of two constants gives IF_KEEP; as soon as one operand is a temporary it is a real
    // comparison, IF_CMP.
    h.src[0].regKind = h.src[1].regKind = SCM_HK_CONST;
    EXPECT_EQ(scmGetHIRFlowType(&h), SCM_FLOW_IF_KEEP);
    h.src[1].regKind = SCM_HK_TEMP;
    EXPECT_EQ(scmGetHIRFlowType(&h), SCM_FLOW_IF_CMP);
    h.opcode = SCM_HOP_CALLC;
    EXPECT_EQ(scmGetHIRFlowType(&h), SCM_FLOW_CALL_COND);

    MirKit kit(0xFFFF0300u, 2);
    HirProgram p(kit);
    p.add(0, SCM_HOP_CALL9, 1);   // the first instruction: call id 2
    p.add(0, SCM_HOP_MOV9);
    p.add(0, SCM_HOP_CALL9, 1);
    p.add(0, SCM_HOP_RET9);
    p.add(1, SCM_HOP_MOV9);
    p.add(1, SCM_HOP_RET9);
    p.link();
    ASSERT_EQ(scmBuildHIRBasicBlocks_krv(kit.shader(), 0), SCM_OK);
    ASSERT_EQ(scmBuildHIRBasicBlocks_krv(kit.shader(), 1), SCM_OK);
    // Both calls open a block, and so does whatever follows a call. The second call is therefore
    // block 4 and the RET after it block 5.
    EXPECT_EQ(kit.routine(0)->blockCount, 4u);   // [call] [mov] [call] [ret]
    EXPECT_EQ(kit.routine(1)->blockCount, 2u);   // a routine's final RET opens a block
    std::vector<uint32_t> ids;
    SCM_COMPILE_STATE_KRV* s = kit.shader()->compileState;
    // Follows the list of routine 1's callers through the shared link array. next is cast to a
    // signed number so that the end mark comes out negative and stops the loop.
    for (int32_t l = kit.routine(1)->callers; l >= 0; l = static_cast<int32_t>(s->callLinkArray[l].next))
        ids.push_back(s->callLinkArray[l].callId);
    EXPECT_EQ(ids, (std::vector<uint32_t>{4, 2}));   // newest first
}
