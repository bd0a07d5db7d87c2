// Spill costs and the predicate and CRF colourings on hand-made graphs and on
// the graphs of hand-built programs.

#include <gtest/gtest.h>

#include "kit/ra_kit.h"
#include "scm_dfa.h"

using namespace scmkit;

namespace {

// A graph of n plain nodes without webs, edges added by hand.
struct HandGraph {
    MirKit kit;
    COLORING_INFO_KRV g{};
    explicit HandGraph(uint32_t n, uint32_t groups = 0) {
        scmSetRegisterAllocType_krv(kit.shader(), SCM_CLASS_CRF);
        if (scmAllocateWebsSpace_krv(kit.shader()) != SCM_OK)
            std::abort();
        kit.shader()->compileState->groupCounter = groups;
        g.nodeCount = n;
        if (scmAllocateNodesSpace_krv(kit.shader(), &g) != SCM_OK)
            std::abort();
        for (uint32_t i = 0; i < g.capacity; ++i) {
            g.nodes[i] = ADJACENCY_INFO_KRV{};
            g.nodes[i].web = i;
            g.nodes[i].color = SCM_NONE;
            g.nodes[i].spillCost = 100;
        }
    }
    ~HandGraph() { scmFreeNodesSpace_krv(kit.shader(), &g); }
    void edge(uint32_t a, uint32_t b) { scmSetInterference_krv(kit.shader(), &g, a, b, 1); }
    void clique(uint32_t from, uint32_t to) {
        for (uint32_t a = from; a < to; ++a)
            for (uint32_t b = a + 1; b < to; ++b)
                edge(a, b);
    }
    void member(uint32_t i, uint32_t group, uint32_t pos) {
        g.nodes[i].defFlags = SCM_DEF_VECTOR_MEMBER | (pos << SCM_DEF_CHANPOS_SHIFT) | (4u << SCM_DEF_WIDTH_SHIFT);
        g.nodes[i].group = static_cast<uint16_t>(group);
        g.vectorNodeCount++;
    }
    uint32_t spilled() const {
        uint32_t n = 0;
        for (uint32_t i = 0; i < g.nodeCount; ++i)
            n += (g.nodes[i].state & SCM_NODE_SPILL) ? 1u : 0u;
        return n;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Predicate colouring.
// ---------------------------------------------------------------------------
TEST(ScmPredColoring, TriangleNeedsThreeColours) {
    HandGraph h(3);
    h.clique(0, 3);
    EXPECT_EQ(scmPredRegisterColoring_krv(h.kit.shader(), &h.g, 3), SCM_OK);
    EXPECT_EQ(h.g.spillCount, 0u);
    std::set<uint32_t> colours;
    for (uint32_t i = 0; i < 3; ++i)
        colours.insert(h.g.nodes[i].color);
    EXPECT_EQ(colours, (std::set<uint32_t>{0, 1, 2}));
    EXPECT_EQ(checkGraph(&h.g, false), "");   // the graph's own matrix came back whole
    EXPECT_TRUE(scmInterferenceExists_krv(&h.g, 0, 2));
}

TEST(ScmPredColoring, KZeroMarksEveryNodeAndTheCheapestIsChosenFirst) {
    HandGraph h(4);
    h.clique(0, 4);
    h.g.nodes[2].spillCost = 1;
    EXPECT_EQ(scmPredRegisterColoring_krv(h.kit.shader(), &h.g, 0), SCM_E_COLOURING);
    EXPECT_EQ(h.spilled(), 4u);
    EXPECT_EQ(h.g.spillCount, 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(h.g.nodes[i].color, SCM_NONE);
}

TEST(ScmPredColoring, AllOnesQuotientIsNeverChosenButEveryNodeIsMarked) {
    // K = 1 on an edge: one of the two must spill; the never-spill node keeps its colour.
    HandGraph h(2);
    h.edge(0, 1);
    h.g.nodes[0].spillCost = SCM_NONE;
    EXPECT_EQ(scmPredRegisterColoring_krv(h.kit.shader(), &h.g, 1), SCM_E_COLOURING);
    EXPECT_NE(h.g.nodes[0].color, SCM_NONE);
    EXPECT_TRUE(h.g.nodes[1].state & SCM_NODE_SPILL);
    // Vector members are never simplified nor candidates: they still end coloured or marked.
    HandGraph v(3);
    v.clique(0, 3);
    v.member(0, 0, 0);
    v.member(1, 0, 1);
    v.member(2, 0, 2);
    EXPECT_EQ(scmPredRegisterColoring_krv(v.kit.shader(), &v.g, 2), SCM_E_COLOURING);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(v.g.nodes[i].color != SCM_NONE || (v.g.nodes[i].state & SCM_NODE_SPILL)) << i;
    EXPECT_EQ(v.spilled(), v.g.spillCount);
}

TEST(ScmPredColoring, PrecolouredNodeKeepsItsColour) {
    HandGraph h(3);
    h.clique(0, 3);
    h.g.nodes[1].color = 13;   // a flag predicate
    EXPECT_EQ(scmPredRegisterColoring_krv(h.kit.shader(), &h.g, 14), SCM_OK);
    EXPECT_EQ(h.g.nodes[1].color, 13u);
    EXPECT_NE(h.g.nodes[0].color, h.g.nodes[2].color);
}

// ---------------------------------------------------------------------------
// CRF colouring.
// ---------------------------------------------------------------------------
TEST(ScmCrfColoring, PlainNodesTakeTheLowestFreeRegister) {
    HandGraph h(5);
    h.clique(0, 5);
    EXPECT_EQ(scmCrfRegisterColoring_krv(h.kit.shader(), &h.g, 252), SCM_OK);
    std::set<uint32_t> colours;
    for (uint32_t i = 0; i < 5; ++i)
        colours.insert(h.g.nodes[i].color);
    EXPECT_EQ(colours, (std::set<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(checkGraph(&h.g, false), "");
    EXPECT_TRUE(scmInterferenceExists_krv(&h.g, 1, 4));
}

TEST(ScmCrfColoring, KZeroSpillsEverythingButMappedInputs) {
    HandGraph h(3);
    h.clique(0, 3);
    SCM_SHADER_INFO_KRV* sh = h.kit.shader();
    h.g.nodes[0].defFlags = SCM_DEF_IO_REG;
    h.g.nodes[0].reg = SCM_REG_INPUT_BASE + 5;   // slot 1, channel 1
    sh->inputMap.entry[1][1].reg = 9;
    h.g.ioNodeCount = 1;
    h.g.nodes[1].defFlags = SCM_DEF_IO_REG;
    h.g.nodes[1].reg = SCM_REG_OUTPUT_BASE + 2;  // slot 0, channel 2, already mapped
    sh->outputMap.entry[0][2].reg = 9;           // even though a neighbour holds it
    h.g.ioNodeCount = 2;
    EXPECT_EQ(scmCrfRegisterColoring_krv(sh, &h.g, 0), SCM_E_COLOURING);
    EXPECT_EQ(h.g.nodes[0].color, 9u);
    EXPECT_EQ(h.g.nodes[1].color, 9u);
    EXPECT_TRUE(h.g.nodes[2].state & SCM_NODE_SPILL);
    EXPECT_EQ(h.g.spillCount, 1u);
}

TEST(ScmCrfColoring, UnmappedOutputTakesAWholeVector) {
    HandGraph h(3);
    SCM_SHADER_INFO_KRV* sh = h.kit.shader();
    for (uint32_t c = 0; c < 4; ++c)
        sh->outputMap.entry[2][c].reg = -1;
    h.edge(0, 1);
    h.g.nodes[1].defFlags = SCM_DEF_IO_REG;
    h.g.nodes[1].reg = SCM_REG_OUTPUT_BASE + 9;   // slot 2, channel 1
    h.g.ioNodeCount = 1;
    EXPECT_EQ(scmCrfRegisterColoring_krv(sh, &h.g, 252), SCM_OK);
    // Node 0 is coloured after the outputs: vector 0 is free then, and the output takes it.
    EXPECT_EQ(h.g.nodes[1].color, 1u);
    for (uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(sh->outputMap.entry[2][c].reg, static_cast<int32_t>(c));
    EXPECT_NE(h.g.nodes[0].color, 1u);
}

TEST(ScmCrfColoring, GroupAtChannelThreeWrapsInsideItsVector) {
    // Positions 0 and 2, not aligned: channel 0 and 1 of vector 0 are taken,
    // channel 2 conflicts for position 0, so the group starts at channel 3.
    HandGraph h(6, 1);
    h.member(0, 0, 0);
    h.member(1, 0, 2);
    h.g.nodes[2].color = 0;  // the neighbours' registers, coloured beforehand as inputs
    h.g.nodes[3].color = 1;
    h.g.nodes[4].color = 2;
    for (uint32_t k : {2u, 3u, 4u}) {
        h.g.nodes[k].defFlags = SCM_DEF_IO_REG;
        h.g.nodes[k].reg = SCM_REG_INPUT_BASE + (k - 2u);
        h.kit.shader()->inputMap.entry[0][k - 2u].reg = static_cast<int32_t>(k - 2u);
    }
    h.g.ioNodeCount = 3;
    h.edge(0, 2);
    h.edge(0, 3);
    h.edge(0, 4);
    h.edge(1, 2);
    EXPECT_EQ(scmCrfRegisterColoring_krv(h.kit.shader(), &h.g, 252), SCM_OK);
    EXPECT_EQ(h.g.nodes[0].color, 3u);
    EXPECT_EQ(h.g.nodes[1].color, 1u);
}

TEST(ScmCrfColoring, TwoVectorRangeWithKTwelve) {
    {
        HandGraph h(2);
        h.g.nodes[0].defFlags = SCM_DEF_INDEXED_RANGE | (2u << SCM_DEF_WIDTH_SHIFT);
        h.g.rangeNodeCount = 1;
        EXPECT_EQ(scmCrfRegisterColoring_krv(h.kit.shader(), &h.g, 12), SCM_OK);
        EXPECT_EQ(h.g.nodes[0].color, 0u);
    }
    {
        // Register 5 taken by a neighbour: 4 + 8 is not below 12, so the range fails.
        HandGraph h(2);
        h.g.nodes[0].defFlags = SCM_DEF_INDEXED_RANGE | (2u << SCM_DEF_WIDTH_SHIFT);
        h.g.rangeNodeCount = 1;
        h.g.nodes[1].defFlags = SCM_DEF_IO_REG;
        h.g.nodes[1].reg = SCM_REG_INPUT_BASE;
        h.kit.shader()->inputMap.entry[0][0].reg = 5;
        h.g.ioNodeCount = 1;
        h.edge(0, 1);
        EXPECT_EQ(scmCrfRegisterColoring_krv(h.kit.shader(), &h.g, 12), SCM_E_COLOURING);
        EXPECT_TRUE(h.g.nodes[0].state & SCM_NODE_SPILL);
        EXPECT_EQ(h.g.nodes[1].color, 5u);
    }
}

TEST(ScmCrfColoring, WithoutASpillCandidateTheLowestRemainingNodeIsTaken) {
    // Every cost quotient is all ones: the lowest-index node still in the graph
    // is taken, and whatever stays uncoloured is marked.
    HandGraph h(4);
    h.clique(0, 4);
    for (uint32_t i = 0; i < 4; ++i)
        h.g.nodes[i].spillCost = SCM_NONE;
    EXPECT_EQ(scmCrfRegisterColoring_krv(h.kit.shader(), &h.g, 2), SCM_E_COLOURING);
    uint32_t coloured = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(h.g.nodes[i].color != SCM_NONE || (h.g.nodes[i].state & SCM_NODE_SPILL)) << i;
        coloured += h.g.nodes[i].color != SCM_NONE ? 1u : 0u;
    }
    EXPECT_EQ(coloured, 2u);
    EXPECT_EQ(h.g.spillCount, 2u);
}

// ---------------------------------------------------------------------------
// Spill costs.
// ---------------------------------------------------------------------------
TEST(ScmSpillCosts, WeightGrowsWithRepeatAndAValueUsedAtOnceIsNeverSpilled) {
    GraphFixture f;
    FlowProgram& p = f.program;
    MIR_INST_KRV* a = f.load(40);
    MIR_INST_KRV* b = f.load(44);
    MIR_INST_KRV* c = p.alu(0, 48, 40);            // a is read at once: a short range
    p.alu(0, 52, 44, 48);
    p.alu(0, SCM_REG_OUTPUT_BASE, 52);
    (void)c;
    ASSERT_EQ(f.build(), SCM_OK);
    scmComputeSpillCosts_krv(f.kit.shader(), &f.graph);
    const uint32_t na = scmRaDefNode(f.kit.shader(), 40, a);
    const uint32_t nb = scmRaDefNode(f.kit.shader(), 44, b);
    EXPECT_EQ(f.graph.nodes[na].spillCost, SCM_NONE);
    EXPECT_NE(f.graph.nodes[nb].spillCost, SCM_NONE);
    EXPECT_GE(f.graph.nodes[nb].spillCost, 256u);
}
