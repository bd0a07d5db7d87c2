// The routines' call graph: orders, dropping unreachable routines, one-body
// interfaces.

#include <gtest/gtest.h>

#include "kit/flow_kit.h"
#include "scm_flowfuncs.h"

using namespace scmkit;

namespace {

// The walkMark of each routine is cleared first, because the tests walk the same shader twice and
// a mark left by one walk would hide routines from the next.
std::vector<uint32_t> order(SCM_SHADER_INFO_KRV* sh, bool post) {
    for (uint32_t r = 0; r < sh->routineCount; ++r)
        sh->compileState->routines[r].walkMark = 0;
    // The walks write through a raw pointer, so the vector starts at routineCount, the longest
    // possible order, and is then cut to the count the walk reports.
    std::vector<uint32_t> out(sh->routineCount);
    int count = 0;
    if (post)
        scmCallGraphPostOrder_krv(sh, 0, out.data(), &count);
    else
        scmCallGraphPreOrder_krv(sh, 0, out.data(), &count);
    out.resize(count);
    return out;
}

}  // namespace

TEST(ScmCallGraph, OrdersFollowTheCalleeLists) {
    // 0 calls 1 and 3; 1 calls 2; 3 calls 1 and itself; 4 is never called.
    MirKit kit(0xFFFF0500u, 5);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    scmAddCallLink_krv(sh, 0, 3, 2);
    scmAddCallLink_krv(sh, 0, 1, 3);   // newest first: 1, then 3
    scmAddCallLink_krv(sh, 1, 2, 2);
    // As the newest link comes first, routine 3's callee list reads 1, then 3 itself.
    scmAddCallLink_krv(sh, 3, 3, 2);
    scmAddCallLink_krv(sh, 3, 1, 3);
    // From 0 the walk enters 1, then 1's callee 2, and comes back for 3, whose callees 1 and 3 are
    // already marked.
    EXPECT_EQ(order(sh, false), (std::vector<uint32_t>{0, 1, 2, 3}));
    // A routine is listed after its callees: 2 is finished first, then 1, then 3, and 0 last.
    EXPECT_EQ(order(sh, true), (std::vector<uint32_t>{2, 1, 3, 0}));
}

TEST(ScmCallGraph, UnreachableRoutinesAreDroppedAndTheRestMovesDown) {
    // Routines 0, 1, 2: only 2 is called. 2 becomes 1 with its links, its
    // function body and its instructions; routine 1's instructions leave the list.
    MirKit kit(0xFFFF0500u, 3);
    FlowProgram p(kit);
    p.alu(0, 4, 8);
    p.call(0, 2);
    p.alu(0, 8, 4);
    MIR_INST_KRV* dead = p.alu(1, 12, 4);
    MIR_INST_KRV* kept = p.alu(2, 16, 4);
    p.emit(2, EU_OP_BLR, SCM_FLOW_RET);
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    // Read while the routine still has index 2, to be compared with index 1 after the move.
    BASIC_BLOCK* keptBlocks = kit.routine(2)->blocks;
    for (uint32_t r = 0; r < 3; ++r)
        ASSERT_EQ(scmBuildBasicBlocks_krv(sh, r, 0), SCM_OK);
    EXPECT_EQ(scmRemoveUnreachableRoutines_krv(sh), 0);
    ASSERT_EQ(sh->routineCount, 2u);
    EXPECT_EQ(kit.routine(1)->firstMir, kept);
    EXPECT_EQ(kit.routine(1)->blocks, keptBlocks);
    // flow points into the routine's own record, so it has to follow the record to its new place;
    // copying the old pointer would leave it in slot 2.
    EXPECT_EQ(kit.routine(1)->flow, &kit.routine(1)->crfFlow);
    EXPECT_EQ(kept->routineIndex, 1u);
    EXPECT_EQ(sh->funcBodies[2].routineIndex, 1u);
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    ASSERT_GE(kit.routine(0)->callees, 0);
    EXPECT_EQ(s->callLinkArray[kit.routine(0)->callees].routine, 1u);
    ASSERT_GE(kit.routine(1)->callers, 0);
    EXPECT_EQ(s->callLinkArray[kit.routine(1)->callers].routine, 0u);
    EXPECT_EQ(s->routineOrder, nullptr);
    for (MIR_INST_KRV* m = kit.routine(0)->firstMir; m != nullptr; m = m->next)
        EXPECT_NE(m, dead);
    for (uint32_t r = 0; r < 2; ++r)
        ASSERT_EQ(scmBuildFlowGraph_krv(sh, r), SCM_OK);
    EXPECT_EQ(checkAllFlow(sh), "");
    // Now every routine is reached.
    EXPECT_EQ(scmRemoveUnreachableRoutines_krv(sh), 1);
    EXPECT_EQ(sh->routineCount, 2u);
}

TEST(ScmCallGraph, OneBodyInterfaces) {
    MirKit kit(0xFFFF0500u, 2);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    kit.routine(0)->label = 5;
    kit.routine(1)->label = 7;
    sh->interfaceCount = 2;
    sh->funcTableCount = 3;
    sh->funcBodyCount = 4;   // the label base
    // Label 3 is added to each of the three counts: interface 2 + 3 = 5, table 3 + 3 = 6, body 4 +
    // 3 = 7. Routine 1 is found because its label is also 7.
    ASSERT_EQ(scmSimpleCallInterface_krv(sh, 3), 1u);
    EXPECT_EQ(sh->interfaces[5].tableCount, 1u);
    EXPECT_EQ(sh->interfaces[5].firstTable, 6u);
    EXPECT_EQ(sh->funcTables[6].bodyCount, 1u);
    EXPECT_EQ(sh->funcTables[6].firstBody, 7u);
    EXPECT_EQ(sh->funcBodies[7].routineIndex, 1u);
    u32 cursor = SCM_NONE, routine = 0;
    EXPECT_EQ(scmFindNextRoutineIndex_krv(sh, 5, &cursor, 0, &routine), 1u);
    EXPECT_EQ(routine, 1u);
    EXPECT_EQ(scmFindNextRoutineIndex_krv(sh, 5, &cursor, 0, &routine), 0u);
    // A label no routine carries.
    ASSERT_EQ(scmSimpleCallInterface_krv(sh, 9), 1u);
    // Label 9 gives body 4 + 9 = 13. The call still succeeds, so the caller has to look for
    // SCM_NONE in the body.
    EXPECT_EQ(sh->funcBodies[13].routineIndex, SCM_NONE);
    // A table that cannot grow.
    kit.fake().failAt(1);
    EXPECT_EQ(scmSimpleCallInterface_krv(sh, 40), 0u);
}
