// The older CRF spill path: its spill colours, its refusals and a program
// that keeps its results when one web is spilled through it.

#include <gtest/gtest.h>

#include "kit/mir_compare.h"
#include "kit/ra_kit.h"
#include "scm_dfa.h"

using namespace scmkit;

namespace {

uint32_t node(GraphFixture& f, MIR_INST_KRV* m, uint32_t reg) { return scmRaDefNode(f.kit.shader(), reg, m); }

}  // namespace

TEST(ScmCrfSpillOld, SpillColoursFollowTheSpilledOperandsBefore) {
    GraphFixture f;
    FlowProgram& p = f.program;
    MIR_INST_KRV* a = f.load(40);
    for (uint32_t r = 41; r < 44; ++r)
        f.load(r);
    for (uint32_t r = 20; r < 24; ++r)
        f.load(r);
    MIR_INST_KRV* grp = p.alu(0, 8, 20, 20);          // a group of four: 8-11
    grp->auxValue = 3;
    MIR_INST_KRV* use = p.alu(0, 16, 40, 8);          // a spilled plain web (broadcast), then the group
    use->auxValue = 3;
    use->src[0].chanBits |= SCM_CHAN_BROADCAST;
    p.alu(0, SCM_REG_OUTPUT_BASE, 16, 40);
    p.alu(0, SCM_REG_OUTPUT_BASE + 1, 17, 8);
    ASSERT_EQ(f.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = f.kit.shader();
    const uint32_t na = node(f, a, 40);
    f.graph.nodes[na].state |= SCM_NODE_SPILL;
    // Alone: colour 252.
    scmSetSpillNodeColor_krv(sh, &f.graph);
    EXPECT_EQ(f.graph.nodes[na].color, 252u);
    // The group behind it: position 1, so 1 + 3 reaches 4 and the members take 256 + position.
    uint32_t members[4];
    const uint32_t g0 = node(f, grp, 8);
    ASSERT_NE(g0, SCM_NONE);
    ASSERT_TRUE(f.graph.nodes[g0].defFlags & SCM_DEF_VECTOR_MEMBER);
    scmFindNodesInRange(&f.graph, f.graph.nodes[g0].group, members);
    for (uint32_t m : members)
        if (m != SCM_NONE)
            f.graph.nodes[m].state |= SCM_NODE_SPILL;
    scmSetSpillNodeColor_krv(sh, &f.graph);
    for (uint32_t k = 0; k < 4; ++k) {
        ASSERT_NE(members[k], SCM_NONE);
        EXPECT_EQ(f.graph.nodes[members[k]].color, 256u + k);
    }
}

TEST(ScmCrfSpillOld, SaveSlotsEndBeforeTheFirstSpilledWebsSlot) {
    GraphFixture f;
    MIR_INST_KRV* a = f.load(40);
    f.program.alu(0, SCM_REG_OUTPUT_BASE, 40, 40);
    ASSERT_EQ(f.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = f.kit.shader();
    const uint32_t na = node(f, a, 40);
    SPILL_DISP_INFO* list = nullptr;
    SPILL_USED_INFO* entries = scmFoundSpillUsedInfo_krv(sh, &list, a);
    ASSERT_NE(entries, nullptr);
    for (uint32_t slot = 0; slot < 20; ++slot) {
        entries[slot].web = 1000 + slot;
        entries[slot].saveSlot = slot;
    }
    // Slots 0-19 are taken: slot 20 belongs to the first spilled web, so there is none.
    EXPECT_EQ(scmFindSpillDispForBorrow_krv(sh, &f.graph, &list, f.graph.nodes[na].web, 0, a, 252), SCM_NONE);
    scmFreeSpillDispInfoMemory_krv(sh, &list);
    EXPECT_EQ(list, nullptr);
}

TEST(ScmCrfSpillOld, ProgramKeepsItsResultsWithOneWebSpilled) {
    GraphFixture f;
    FlowProgram& p = f.program;
    AllocProgramOptions o;
    o.seed = 5;
    o.vectors = 3;
    o.predicates = 0;
    o.branches = false;
    emitAllocProgram(p, o);
    SCM_SHADER_INFO_KRV* sh = f.kit.shader();
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    MirCompareOptions mo;
    mo.afterAllocated = true;
    mo.inputSets = 2;
    int32_t r = -1;
    uint32_t spilled = SCM_NONE;
    EXPECT_TRUE(mirSameResults(sh, [&] {
        COLORING_INFO_KRV& g = f.graph;
        if (buildGraph(sh, SCM_CLASS_CRF, &g) != SCM_OK)
            return;
        scmComputeSpillCosts_krv(sh, &g);
        if (scmCrfRegisterColoring_krv(sh, &g, 252) != SCM_OK)
            return;
        // The first plain web with a reader is spilled through the older path.
        for (uint32_t i = 0; i < g.nodeCount && spilled == SCM_NONE; ++i)
            if (!(g.nodes[i].defFlags & (SCM_DEF_VECTOR_MEMBER | SCM_DEF_IO_REG)) &&
                sh->compileState->webs->webs[g.nodes[i].web].firstUse != SCM_NONE)
                spilled = i;
        g.nodes[spilled].state |= SCM_NODE_SPILL;
        r = scmCrfRegisterSpill_krv(sh, &g);
        for (uint32_t i = 0; i < g.nodeCount; ++i)
            sh->compileState->webs->webs[g.nodes[i].web].color = g.nodes[i].color;
    }, mo));
    EXPECT_EQ(r, SCM_OK);
    ASSERT_NE(spilled, SCM_NONE);
    EXPECT_EQ(f.graph.nodes[spilled].color, 252u);
    EXPECT_EQ(sh->nextSpillSlot, 21u);
}
