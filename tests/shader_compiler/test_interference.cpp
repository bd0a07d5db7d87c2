// The interference graph of the register allocators: the bit-matrix
// primitives, the builder's rules on hand-built MIR, and symmetry and degrees
// on the graphs of seeded random programs.

#include <gtest/gtest.h>

#include <vector>

#include "kit/dataflow_oracle.h"
#include "kit/ra_kit.h"
#include "scm_dfa.h"
#include "scm_ra.h"

using namespace scmkit;

namespace {

// Node of the web that m's definition of reg belongs to.
uint32_t nodeOf(MirKit& kit, MIR_INST_KRV* m, uint32_t reg) { return scmRaDefNode(kit.shader(), reg, m); }

bool edge(GraphFixture& f, MIR_INST_KRV* a, uint32_t ra, MIR_INST_KRV* b, uint32_t rb) {
    const uint32_t na = nodeOf(f.kit, a, ra), nb = nodeOf(f.kit, b, rb);
    EXPECT_NE(na, SCM_NONE);
    EXPECT_NE(nb, SCM_NONE);
    return na != SCM_NONE && nb != SCM_NONE && scmInterferenceExists_krv(&f.graph, na, nb);
}

}  // namespace

TEST(ScmInterference, MatrixPrimitivesKeepDegreesExact) {
    MirKit kit;
    COLORING_INFO_KRV g{};
    g.nodeCount = 40;
    ASSERT_EQ(scmAllocateNodesSpace_krv(kit.shader(), &g), SCM_OK);
    EXPECT_EQ(g.capacity, 80u);
    for (uint32_t i = 0; i < g.capacity; ++i)
        g.nodes[i] = ADJACENCY_INFO_KRV{};
    scmSetInterference_krv(kit.shader(), &g, 3, 3, 1);   // a node with itself: nothing
    EXPECT_EQ(g.nodes[3].degree, 0u);
    scmSetInterference_krv(kit.shader(), &g, 3, 35, 1);
    scmSetInterference_krv(kit.shader(), &g, 35, 3, 1);  // already connected: degrees unchanged
    EXPECT_EQ(g.nodes[3].degree, 1u);
    EXPECT_EQ(g.nodes[35].degree, 1u);
    EXPECT_TRUE(scmInterferenceExists_krv(&g, 35, 3));
    scmSetInterference_krv(kit.shader(), &g, 3, 7, 0);   // not connected: unchanged
    EXPECT_EQ(g.nodes[3].degree, 1u);
    // A live set: node 5 connects with every member but itself; its own bit stays.
    std::vector<uint32_t> live(scmGraphRowWords(&g), 0);
    for (uint32_t j : {5u, 35u, 36u, 38u})
        scmBitSet(live.data(), j);
    scmAddCRFInterferences_krv(g.nodes, g.matrix, live.data(), scmGraphRowWords(&g), 5);
    EXPECT_TRUE(scmBitTest(live.data(), 5));
    EXPECT_FALSE(scmInterferenceExists_krv(&g, 5, 5));
    EXPECT_EQ(g.nodes[5].degree, 3u);
    scmAddCRFInterferences_krv(g.nodes, g.matrix, live.data(), scmGraphRowWords(&g), 5);   // again: no change
    EXPECT_EQ(g.nodes[5].degree, 3u);
    EXPECT_EQ(g.nodes[35].degree, 2u);
    EXPECT_EQ(checkGraph(&g), "");
    scmRemoveColoringLinks_krv(&g, 35);
    EXPECT_EQ(g.nodes[35].degree, 0u);
    EXPECT_TRUE(g.nodes[35].state & SCM_NODE_REMOVED);
    EXPECT_EQ(g.nodes[3].degree, 0u);
    EXPECT_EQ(g.nodes[5].degree, 2u);
    EXPECT_EQ(checkGraph(&g), "");
    scmFreeNodesSpace_krv(kit.shader(), &g);
}

TEST(ScmInterference, NodeSpaceThatCannotBeHadIsOutOfMemory) {
    MirKit kit;
    COLORING_INFO_KRV g{};
    g.nodeCount = 0x40000000u;   // (2n)^2 bits do not fit: never a wrapped size
    EXPECT_EQ(scmAllocateNodesSpace_krv(kit.shader(), &g), SCM_E_OUTOFMEMORY);
    EXPECT_EQ(g.matrix, nullptr);
    kit.shader()->compileStatus = 0;
    g = COLORING_INFO_KRV{};
    g.nodeCount = 10;
    kit.fake().failAt(2);   // the matrix
    EXPECT_EQ(scmAllocateNodesSpace_krv(kit.shader(), &g), SCM_E_OUTOFMEMORY);
    EXPECT_EQ(g.nodes, nullptr);
    EXPECT_EQ(kit.fake().liveBlocks(), kit.fake().liveBlocks());
}

TEST(ScmInterference, LiveRangesAndRepetitions) {
    GraphFixture f;
    FlowProgram& p = f.program;
    MIR_INST_KRV* a = f.load(40);                  // a = input
    MIR_INST_KRV* b = f.load(44);                  // b = input
    MIR_INST_KRV* c = p.alu(0, 48, 40, 44);        // c = a + b: a and b end here
    MIR_INST_KRV* rep = p.alu(0, 52, 48, 48);      // two channels: 52 <- 48, 53 <- 49 (49 is live)
    rep->auxValue = 1;
    MIR_INST_KRV* d = f.load(49);
    p.alu(0, SCM_REG_OUTPUT_BASE, 52, 53);
    p.alu(0, SCM_REG_OUTPUT_BASE + 1, 49);
    (void)d;
    ASSERT_EQ(f.build(), SCM_OK);
    EXPECT_TRUE(edge(f, a, 40, b, 44));
    EXPECT_FALSE(edge(f, a, 40, c, 48));           // a dies where c is born
    EXPECT_FALSE(edge(f, b, 44, c, 48));
    // The write of channel 0 (52) happens before the read of channel 1 (49).
    EXPECT_TRUE(edge(f, rep, 52, d, 49));
    EXPECT_EQ(checkGraph(&f.graph), "");
}

TEST(ScmInterference, ImulAndFmacChannelRules) {
    GraphFixture f;
    FlowProgram& p = f.program;
    f.load(40);
    MIR_INST_KRV* ld41 = f.load(41);
    MIR_INST_KRV* imul = p.alu(0, 60, 40, 40);     // IMUL32 repeat 1, repeat not encoded: one repetition
    imul->opcode = EU_OP_IMUL32;
    imul->auxValue = 1;
    MIR_INST_KRV* fmac = p.alu(0, 64, 40, 40);     // FMAC repeat 3: only 64 is defined
    fmac->opcode = EU_OP_FMAC;
    fmac->auxValue = 3;
    p.alu(0, SCM_REG_OUTPUT_BASE, 60, 41);
    p.alu(0, SCM_REG_OUTPUT_BASE + 1, 64);
    ASSERT_EQ(f.build(), SCM_OK);
    EXPECT_NE(nodeOf(f.kit, fmac, 64), SCM_NONE);
    EXPECT_EQ(nodeOf(f.kit, fmac, 65), SCM_NONE);
    // FMAC still adds replication edges from its channel-0 node to the later channels' sources.
    EXPECT_TRUE(edge(f, fmac, 64, ld41, 41));
    // The IMUL32 has no second repetition: 41 is live across it anyway, but through liveness only.
    EXPECT_TRUE(edge(f, imul, 60, ld41, 41));
    EXPECT_EQ(checkGraph(&f.graph), "");
}

TEST(ScmInterference, InputCliqueAndOutputRule) {
    GraphFixture f;
    FlowProgram& p = f.program;
    MIR_INST_KRV* i0 = f.input(0, 0);
    MIR_INST_KRV* i1 = f.input(3, 2);
    MIR_INST_KRV* o = p.alu(0, SCM_REG_OUTPUT_BASE + 4, SCM_REG_INPUT_BASE + 0);
    MIR_INST_KRV* o2 = p.alu(0, SCM_REG_OUTPUT_BASE + 9, SCM_REG_INPUT_BASE + 14);
    ASSERT_EQ(f.build(), SCM_OK);
    // Inputs interfere pairwise even where their live ranges do not meet.
    EXPECT_TRUE(edge(f, i0, SCM_REG_INPUT_BASE + 0, i1, SCM_REG_INPUT_BASE + 14));
    EXPECT_TRUE(edge(f, o, SCM_REG_OUTPUT_BASE + 4, o2, SCM_REG_OUTPUT_BASE + 9));
    EXPECT_EQ(checkGraph(&f.graph), "");
}

TEST(ScmInterference, CombinedGroupReadsLaterChannels) {
    GraphFixture f;
    FlowProgram& p = f.program;
    f.load(40);
    MIR_INST_KRV* x = f.load(45);
    MIR_INST_KRV* first = p.alu(0, 52, 40);        // combined with the next instruction
    first->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
    MIR_INST_KRV* second = p.alu(0, 56, 44, 44);   // reads 45 on its channel 1
    second->auxValue = 1;
    p.alu(0, SCM_REG_OUTPUT_BASE, 52, 56);
    p.alu(0, SCM_REG_OUTPUT_BASE + 1, 57);
    (void)second;
    ASSERT_EQ(f.build(), SCM_OK);
    EXPECT_TRUE(edge(f, first, 52, x, 45));
    EXPECT_EQ(checkGraph(&f.graph), "");
}

TEST(ScmInterference, IndexedOutputWriteMeetsTheLiveValues) {
    GraphFixture f;
    FlowProgram& p = f.program;
    SCM_SHADER_INFO_KRV* sh = f.kit.shader();
    sh->firstOutputGroup = 1;
    sh->lastOutputGroup = 2;
    f.load(40);
    f.load(44);
    MIR_INST_KRV* live = f.load(48);
    MIR_INST_KRV* w = p.alu(0, 44, 40);            // an indexed write of outputs 1 and 2
    w->dstKind = SCM_MK_R_I;
    p.alu(0, SCM_REG_OUTPUT_BASE, 48);
    ASSERT_EQ(f.build(), SCM_OK);
    const uint32_t n = nodeOf(f.kit, w, SCM_REG_OUTPUT_BASE + 4);
    ASSERT_NE(n, SCM_NONE);
    EXPECT_TRUE(scmInterferenceExists_krv(&f.graph, n, nodeOf(f.kit, live, 48)));
    EXPECT_EQ(checkGraph(&f.graph), "");
}

TEST(ScmInterference, SampleUsedInALaterBlockInterferesUntilItsUse) {
    GraphFixture f;
    FlowProgram& p = f.program;
    f.load(8);
    MIR_INST_KRV* samp = p.alu(0, 40, 8);          // x of a sample, read only after the branch
    samp->opcode = EU_OP_SAMP;
    samp->texWord = 0x3;                           // x and y: one vector group
    samp->auxValue = 1;
    samp->mirFlags |= 1ull << SCM_MIRF_CHAN_SHIFT;
    MIR_INST_KRV* t = p.alu(0, 44, 8);             // written while the sample is outstanding
    MIR_INST_KRV* br = p.branch(0, EU_OP_B, SCM_FLOW_COND_BRANCH, nullptr);
    MIR_INST_KRV* u = p.alu(0, 48, 8);             // in the next block, before the use
    MIR_INST_KRV* use = p.alu(0, SCM_REG_OUTPUT_BASE, 40, 41);
    p.alu(0, SCM_REG_OUTPUT_BASE + 2, 44);
    MIR_INST_KRV* after = p.alu(0, 52, 8);         // after the use: no edge
    p.alu(0, SCM_REG_OUTPUT_BASE + 1, 48, 52);
    br->branchTarget = u;
    ASSERT_EQ(f.build(), SCM_OK);
    ASSERT_NE(f.kit.shader()->compileState->groupCounter, 0u);
    EXPECT_TRUE(edge(f, samp, 40, t, 44));
    EXPECT_TRUE(edge(f, samp, 40, u, 48));
    EXPECT_FALSE(edge(f, samp, 40, after, 52));
    // Its first use lies in another block: every use gets the latency-window mark.
    EXPECT_TRUE(use->mirFlags & SCM_MIRF_LATENCY_WINDOW);
    EXPECT_FALSE(after->mirFlags & SCM_MIRF_LATENCY_WINDOW);
    EXPECT_EQ(checkGraph(&f.graph), "");
}

TEST(ScmInterference, PredicateGraphLeavesTheAlwaysTruePredicateOut) {
    GraphFixture f(SCM_CLASS_PRED);
    FlowProgram& p = f.program;
    f.load(8);
    MIR_INST_KRV* c1 = f.compare(4100, 8);
    MIR_INST_KRV* c2 = f.compare(4104, 8);
    MIR_INST_KRV* always = f.compare(SCM_PRED_ALWAYS, 8);
    MIR_INST_KRV* g1 = p.alu(0, SCM_REG_OUTPUT_BASE, 8);
    guard(g1, 4100);
    MIR_INST_KRV* g2 = p.alu(0, SCM_REG_OUTPUT_BASE + 1, 8);
    guard(g2, 4104);
    ASSERT_EQ(f.build(), SCM_OK);
    EXPECT_TRUE(edge(f, c1, 4100, c2, 4104));
    const uint32_t a = nodeOf(f.kit, always, SCM_PRED_ALWAYS);
    ASSERT_NE(a, SCM_NONE);
    EXPECT_EQ(f.graph.nodes[a].degree, 0u);
    EXPECT_EQ(checkGraph(&f.graph), "");
}

TEST(ScmInterference, RandomProgramsGiveSymmetricGraphsWithExactDegrees) {
    uint64_t edges = 0;
    for (uint32_t seed = 0; seed < 120; ++seed) {
        MirKit kit(0xFFFF0500u, randomRoutineCount(seed));
        FlowProgram p(kit);
        ASSERT_EQ(buildRandomProgram(kit, p, seed), SCM_OK) << "seed " << seed;
        for (uint32_t cls : {SCM_CLASS_CRF, SCM_CLASS_PRED}) {
            COLORING_INFO_KRV g{};
            ASSERT_EQ(buildGraph(kit.shader(), cls, &g), SCM_OK) << "seed " << seed;
            EXPECT_EQ(checkGraph(&g), "") << "seed " << seed << " class " << cls;
            for (uint32_t i = 0; i < g.nodeCount; ++i)
                edges += g.nodes[i].degree;
            scmFreeNodesSpace_krv(kit.shader(), &g);
        }
        if (HasFailure())
            break;
    }
    EXPECT_GT(edges, 1000u);
}

TEST(ScmInterference, HullOutputWriteMeetsWhatLivesAtTheBlockEnd) {
    GraphFixture f(SCM_CLASS_CRF, 0xFFFC0500u);
    FlowProgram& p = f.program;
    SCM_COMPILE_STATE_KRV* s = f.kit.shader()->compileState;
    s->hsLastGroup = 1;
    scmBitSet(s->hsOutBitsB, 4u * 1u + 2u);   // slot 1, channel 2
    MIR_INST_KRV* keep = f.load(40);
    f.load(36);
    MIR_INST_KRV* w = p.alu(0, 36, 40);
    w->dstKind = SCM_MK_R_I;
    w->dstFlags = SCM_DSTF_HS_REL | (2u << SCM_DSTF_CHAN_SHIFT);
    MIR_INST_KRV* brief = f.load(44);
    p.alu(0, 48, 44, 44);
    MIR_INST_KRV* br = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_COND_BRANCH, nullptr);   // 40 and 48 live on
    br->compareMode = SCM_CMP_NONE;
    br->branchTarget = p.alu(0, SCM_REG_OUTPUT_BASE, 40, 48);
    ASSERT_EQ(f.build(), SCM_OK);
    const uint32_t n = nodeOf(f.kit, w, SCM_REG_HS_OUTPUT_BASE + 6);
    ASSERT_NE(n, SCM_NONE);
    EXPECT_TRUE(scmInterferenceExists_krv(&f.graph, n, nodeOf(f.kit, keep, 40)));
    EXPECT_FALSE(scmInterferenceExists_krv(&f.graph, n, nodeOf(f.kit, brief, 44)));
    EXPECT_EQ(checkGraph(&f.graph), "");
}

// A hull-shader phase made a routine runs once per instance, called from a
// loop, and each call's write through an index lands on one output of its
// range: the others keep what earlier calls wrote, which stays live across
// the later calls. So a temporary the phase defines (here its index, before
// the write) must not share a register with those outputs, which are read
// after the loop.
TEST(ScmInterference, HullIndexedWriteKeepsEarlierInstancesOutputsLive) {
    GraphFixture f(SCM_CLASS_CRF, 0xFFFC0500u, 2);
    FlowProgram& p = f.program;
    SCM_COMPILE_STATE_KRV* s = f.kit.shader()->compileState;
    s->hsLastGroup = 1;
    scmBitSet(s->hsOutBitsA, 4u * 0u);   // o0.x and o1.x: the range the write may reach
    scmBitSet(s->hsOutBitsA, 4u * 1u);
    f.kit.shader()->shaderFlags |= SCM_SHF_PATCH_RANGE;   // the declared range of the phase's outputs
    f.load(48);
    MIR_INST_KRV* call = p.call(0, 1);
    p.branch(0, EU_OP_B, SCM_FLOW_COND_BRANCH, call);   // the next instance
    p.alu(0, SCM_REG_OUTPUT_BASE, SCM_REG_HS_OUTPUT_BASE, SCM_REG_HS_OUTPUT_BASE + 4);
    MIR_INST_KRV* index = p.movImm(1, 40, 0);
    MIR_INST_KRV* w = p.alu(1, 40, 48);                 // o[index].x = r48
    w->dstKind = SCM_MK_R_I;
    w->dstFlags = SCM_DSTF_HS_REL | SCM_DSTF_HS_FORK;    // channel x
    p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
    ASSERT_EQ(f.build(), SCM_OK);
    EXPECT_TRUE(edge(f, w, SCM_REG_HS_OUTPUT_BASE, index, 40));
    EXPECT_TRUE(edge(f, w, SCM_REG_HS_OUTPUT_BASE + 4, index, 40));
    EXPECT_EQ(checkGraph(&f.graph), "");
}

// The same phase inlined as a loop that may run no pass: on the path that
// skips it the outputs have no definition before their reads, which does not
// end their liveness on the path through the loop. A temporary defined in
// the loop (its index) still must not share a register with them. The
// write's block ends without a branch (the loop branches back from a later
// block), so no block-end stretch adds the interference.
TEST(ScmInterference, HullIndexedWriteInALoopThatMayBeSkippedKeepsOutputsLive) {
    GraphFixture f(SCM_CLASS_CRF, 0xFFFC0500u);
    FlowProgram& p = f.program;
    SCM_COMPILE_STATE_KRV* s = f.kit.shader()->compileState;
    s->hsLastGroup = 1;
    scmBitSet(s->hsOutBitsA, 4u * 0u);
    scmBitSet(s->hsOutBitsA, 4u * 1u);
    f.kit.shader()->shaderFlags |= SCM_SHF_PATCH_RANGE;
    f.load(48);
    MIR_INST_KRV* skip = p.branch(0, EU_OP_B, SCM_FLOW_COND_BRANCH, nullptr);   // no pass at all
    MIR_INST_KRV* index = f.load(40);                 // the loop head: each pass's index
    MIR_INST_KRV* w = p.alu(0, 40, 48);               // o[index].x = r48
    w->dstKind = SCM_MK_R_I;
    w->dstFlags = SCM_DSTF_HS_REL | SCM_DSTF_HS_FORK;
    MIR_INST_KRV* tail = f.load(44);
    skip->branchTarget = tail;
    p.branch(0, EU_OP_B, SCM_FLOW_COND_BRANCH, index);
    p.alu(0, SCM_REG_OUTPUT_BASE, SCM_REG_HS_OUTPUT_BASE, SCM_REG_HS_OUTPUT_BASE + 4);
    ASSERT_EQ(f.build(), SCM_OK);
    ASSERT_NE(w->blockIndex, tail->blockIndex);
    EXPECT_TRUE(edge(f, w, SCM_REG_HS_OUTPUT_BASE, index, 40));
    EXPECT_TRUE(edge(f, w, SCM_REG_HS_OUTPUT_BASE + 4, index, 40));
    EXPECT_EQ(checkGraph(&f.graph), "");
}
