// The removal of live ranges without a definition at a join: a value one
// predecessor defines stays live through the join block although the other
// predecessor has no definition of it.

#include <gtest/gtest.h>

#include <set>

#include "kit/flow_kit.h"
#include "scm_dfa.h"
#include "scm_regalloc.h"

using namespace scmkit;

namespace {

std::set<uint32_t> liveOutOf(MirKit& kit, uint32_t block) {
    ROUTINE_FLOW_KRV* f = kit.routine(0)->flow;
    const DEFINITIONS_LIST_KRV* defs = kit.shader()->compileState->defs;
    std::set<uint32_t> out;
    for (uint32_t i = 0; i < f->count; ++i)
        if (f->blocks[i].block == block)
            for (uint32_t d = 0; d < defs->count; ++d)
                if (scmBitTest(f->blocks[i].solution, d))
                    out.insert(d);
    return out;
}

}  // namespace

// if (...) { r24 = ... } else { r4 = ... }  r28 = ...  -> (next block) r12 = r4
//
// The walk of the removal follows the flow graph's pre-order: it reaches the
// join (block 5) from the then-side (block 3, where no definition of r4 has
// been made) and never walks on from the else-side (block 4, which defines
// r4), the last block of that order. The value block 3 wrote is read in block 6:
// it is live at the exit of the join whichever side was taken, so a register
// allocator must not give r4's register to anything live across block 5.
TEST(ScmLivenessJoin, ADefinitionLiveFromOnePredecessorStaysLiveThroughTheJoin) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* split = p.branch(0, EU_OP_B, SCM_FLOW_IF_CMP, nullptr);   // block 2
    MIR_INST_KRV* other = p.alu(0, 24, 40);                                // block 3
    MIR_INST_KRV* elseb = p.branch(0, EU_OP_B, SCM_FLOW_ELSE, nullptr);
    MIR_INST_KRV* w = p.alu(0, 4, 40);                                     // block 4
    MIR_INST_KRV* join = p.alu(0, 28, 40);                                 // block 5
    MIR_INST_KRV* hop = p.branch(0, EU_OP_B, SCM_FLOW_IF_CMP, nullptr);
    MIR_INST_KRV* use = p.alu(0, 12, 4);                                   // block 6
    split->branchTarget = w;
    elseb->branchTarget = join;
    hop->branchTarget = use;
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    ASSERT_EQ(checkAllFlow(kit.shader()), "");
    ASSERT_EQ(other->blockIndex, 3u);
    ASSERT_EQ(w->blockIndex, 4u);
    ASSERT_EQ(join->blockIndex, 5u);
    ASSERT_EQ(use->blockIndex, 6u);
    scmSetRegisterAllocType_krv(kit.shader(), SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(kit.shader()), SCM_OK);
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    ASSERT_EQ(scmLiveVarAnalysis_krv(kit.shader()), SCM_OK);
    const uint32_t dw = scmFindDefForInst_krv(kit.shader(), 4, w, 1);
    ASSERT_NE(dw, SCM_NONE);
    EXPECT_TRUE(liveOutOf(kit, 4).count(dw));
    EXPECT_TRUE(liveOutOf(kit, 5).count(dw)) << "the join lost the value its else-side defined";
    // Where no definition of r4 can have been made the range is still removed.
    EXPECT_FALSE(liveOutOf(kit, 0).count(dw));
    EXPECT_FALSE(liveOutOf(kit, 2).count(dw));
    EXPECT_FALSE(liveOutOf(kit, 3).count(dw));
}
