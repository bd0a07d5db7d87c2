// The IPS dependence DAG on hand-made conflicts: latencies, edge
// strengthening, the transitive reduction (RAW kept), maximum delays,
// sequencing edges refused when they would close a cycle, the reach sets
// against a transitive closure on seeded random DAGs, the per-block reset and
// allocation failures. Also the two opcode-to-stage mappings and the units.

#include <gtest/gtest.h>

#include <random>

#include "kit/scm_test_kit.h"
#include "scm_combine.h"
#include "scm_ipsdag.h"
#include "scm_opcodes.gen.h"

using namespace scmkit;

namespace {

// Fixture for the DAG tests. A test makes its instructions with insts(), then build() turns them
// and a conflict list into nodes, edges and finished analyses, which it reads directly from dag_.
// Node numbers equal positions in the vector from insts().
class DagTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, which is why
    // TearDown checks dag_ for null.
    void SetUp() override {
        dag_ = scmInitDAGInfoIPS_krv(kit_.shader(), 1);
        ASSERT_NE(dag_, nullptr);
    }
    void TearDown() override {
        if (dag_ != nullptr)
            scmDeallocateDagIPS_krv(dag_);
        // Holds on both paths: freeing the DAG must also clear the pointer the shader's compile
        // state keeps to it, and a failed set-up must leave none behind.
        EXPECT_EQ(kit_.shader()->compileState->dag, nullptr);
    }
    // One single-instruction node per opcode, in block 2.
    std::vector<MIR_INST_KRV*> insts(std::vector<uint32_t> ops) {
        std::vector<MIR_INST_KRV*> v;
        // v.size() is read before the push, so the second argument runs 0x10, 0x14, 0x18 and so
        // on, a different value for each instruction.
        for (uint32_t op : ops)
            v.push_back(kit_.add(op, 0x10 + 4 * static_cast<uint32_t>(v.size()), {MirKit::reg(0)}));
        kit_.seal();
        return v;
    }
    // One conflict between two nodes by number. With latency left at SCM_DAG_NONE the DAG works
    // the delay out from the two opcodes, so FADD to FADD as RAW gives 7; a test that needs
    // another delay states it as the fourth value.
    struct C {
        uint32_t from, to, type;
        uint32_t latency = SCM_DAG_NONE;
    };
    // Builds the nodes in order; conflicts of node n are those with to == n.
    void build(const std::vector<MIR_INST_KRV*>& v, const std::vector<C>& cs) {
        // The order per node is fixed: create it, add the conflicts that end in it, then turn
        // those into edges. The producer must already exist, so from has to be smaller than to. An
        // ASSERT failing in here leaves only build(), not the calling test.
        for (uint32_t n = 0; n < v.size(); ++n) {
            // Pins node number to instruction index; the conflict lists and the checks on
            // dag_->nodes depend on it.
            ASSERT_EQ(scmNewDagNodeIPS_krv(dag_, v[n]), n);
            // The whole list is scanned for each node, so conflicts may be listed in any order.
            // One whose to is not a node number is skipped silently.
            for (const C& c : cs) {
                if (c.to == n) {
                    ASSERT_EQ(scmAddConflictIPS_krv(dag_, c.from, 0, n, 0, c.latency, c.type, SCM_CRT_GENERAL), SCM_OK);
                }
            }
            ASSERT_EQ(scmAddEdgesFromConflictsIPS_krv(dag_, n), SCM_OK);
        }
        analyse();
    }
    // Must run after the last node is built. Later sequencing edges are expected to keep these
    // results valid by themselves, so tests do not call it again.
    void analyse() {
        scmDagPostOrderTraversalIPS_krv(dag_);
        ASSERT_EQ(scmDagComputeNodeTransitiveIPS_krv(0, 2, dag_), SCM_OK);
        ASSERT_EQ(scmDagComputeMaxDelaysIPS_krv(0, 2, dag_), SCM_OK);
    }
    // Walks the producer's successor chain. Null means there is no such edge, which is how tests
    // see that the reduction removed one.
    DAG_EDGE_KRV_tag* edge(uint32_t from, uint32_t to) {
        for (DAG_EDGE_KRV_tag* e = dag_->nodes[from].succEdges; e != nullptr; e = e->nextSucc)
            if (e->to == to)
                return e;
        return nullptr;
    }
    // The history is a list threaded through edgePool by index, newest entry first reached from
    // the edge, with SCM_DAG_NONE as its end.
    uint32_t historyLength(const DAG_EDGE_KRV_tag* e) {
        uint32_t n = 0;
        for (uint32_t h = e->history; h != SCM_DAG_NONE; h = dag_->edgePool[h].prev)
            ++n;
        return n;
    }
    // Declared before dag_ and destroyed after TearDown has run, so the shader and its allocator
    // still exist while the DAG is freed.
    MirKit kit_;
    DAG_tag* dag_ = nullptr;
};

TEST_F(DagTest, LatenciesOfRawConflicts) {
    // FMUL then FMAC next to it chains the accumulator (0); with an
    // instruction between them the FMAC waits 7. SAMP_EX 7, other samples,
    // scratch loads and memory loads 0; a JUMP or emit consumer 0.
    auto v = insts({EU_OP_FMUL, EU_OP_FMAC, EU_OP_FADD, EU_OP_FMAC, EU_OP_SAMP_EX, EU_OP_SAMP, EU_OP_LDT, EU_OP_ITML,
                    EU_OP_JUMP, EU_OP_EMIT});
    SCM_SHADER_INFO_KRV* sh = kit_.shader();
    EXPECT_EQ(scmGetConflictLatencyIPS_krv(sh, v[0], v[1], SCM_CONFLICT_RAW), 0u);
    // Same opcodes as the pair before, but v[3] is not next to v[0], so the accumulator chaining
    // does not apply and the full 7 is due.
    EXPECT_EQ(scmGetConflictLatencyIPS_krv(sh, v[0], v[3], SCM_CONFLICT_RAW), 7u);
    EXPECT_EQ(scmGetConflictLatencyIPS_krv(sh, v[0], v[2], SCM_CONFLICT_RAW), 7u);
    EXPECT_EQ(scmGetConflictLatencyIPS_krv(sh, v[0], v[1], SCM_CONFLICT_WAR), 0u);
    // The producer here stands after the consumer in the block. The query depends on the pair it
    // is given, so v[2] can serve as the common reader for the producers that follow it.
    EXPECT_EQ(scmGetConflictLatencyIPS_krv(sh, v[4], v[2], SCM_CONFLICT_RAW), 7u);
    EXPECT_EQ(scmGetConflictLatencyIPS_krv(sh, v[5], v[2], SCM_CONFLICT_RAW), 0u);
    EXPECT_EQ(scmGetConflictLatencyIPS_krv(sh, v[6], v[2], SCM_CONFLICT_RAW), 0u);
    EXPECT_EQ(scmGetConflictLatencyIPS_krv(sh, v[7], v[2], SCM_CONFLICT_RAW), 0u);
    EXPECT_EQ(scmGetConflictLatencyIPS_krv(sh, v[2], v[8], SCM_CONFLICT_RAW), 0u);
    EXPECT_EQ(scmGetConflictLatencyIPS_krv(sh, v[2], v[9], SCM_CONFLICT_RAW), 0u);
}

TEST_F(DagTest, GoldenSmallBlockEdgesAndDelays) {
    // FMUL -> FMAC (RAW, 0) -> FADD (RAW, 7); SAMP_EX -> FADD (RAW, 7).
    auto v = insts({EU_OP_FMUL, EU_OP_FMAC, EU_OP_SAMP_EX, EU_OP_FADD});
    build(v, {{0, 1, SCM_CONFLICT_RAW}, {1, 3, SCM_CONFLICT_RAW}, {2, 3, SCM_CONFLICT_RAW}});
    ASSERT_EQ(dag_->nodeCount, 4u);
    // Nodes 0 and 2 have no producer, so they are the roots, listed in creation order.
    ASSERT_EQ(dag_->rootCount, 2u);
    EXPECT_EQ(dag_->roots[0], 0u);
    EXPECT_EQ(dag_->roots[1], 2u);
    ASSERT_NE(edge(0, 1), nullptr);
    EXPECT_EQ(edge(0, 1)->delay, 0u);
    EXPECT_EQ(edge(1, 3)->delay, 7u);
    EXPECT_EQ(edge(2, 3)->delay, 7u);
    EXPECT_EQ(dag_->nodes[3].predCount, 2u);
    // maxDelay is the largest sum of edge delays down to a leaf. Node 3 is a leaf with 0, node 1
    // has 7 + 0, node 0 has 0 + 7 and node 2 has 7 + 0.
    EXPECT_EQ(dag_->nodes[3].maxDelay, 0u);
    EXPECT_EQ(dag_->nodes[1].maxDelay, 7u);
    EXPECT_EQ(dag_->nodes[0].maxDelay, 7u);
    EXPECT_EQ(dag_->nodes[2].maxDelay, 7u);
    EXPECT_EQ(v[3]->dagNode, 3u);
    // Post order: every node after all its descendants.
    ASSERT_EQ(dag_->postOrderCount, 4u);
    // nodes[k].postOrder holds the node at position k of the order, not the position of node k, so
    // the loop inverts it. With the order 3, 1, 0, 2 this gives slot[3] = 0, slot[1] = 1, slot[0]
    // = 2 and slot[2] = 3, and the comparisons below hold.
    std::vector<uint32_t> slot(4);
    for (uint32_t k = 0; k < 4; ++k)
        slot[dag_->nodes[k].postOrder] = k;
    EXPECT_LT(slot[3], slot[1]);
    EXPECT_LT(slot[1], slot[0]);
    EXPECT_LT(slot[3], slot[2]);
}

TEST_F(DagTest, LongLatencyLeafHasNoBonusButItsProducerPathDoes) {
    auto v = insts({EU_OP_FADD, EU_OP_LDT, EU_OP_LDT, EU_OP_FADD});
    build(v, {{0, 1, SCM_CONFLICT_RAW}, {2, 3, SCM_CONFLICT_RAW}});
    EXPECT_EQ(dag_->nodes[1].maxDelay, 0u);   // long-latency leaf
    // The edge into the LDT costs 7 and the leaf adds 0. Had the leaf carried the 300 of a
    // long-latency node with a successor, this would be 307.
    EXPECT_EQ(dag_->nodes[0].maxDelay, 7u);
    EXPECT_EQ(dag_->nodes[2].maxDelay, 300u);  // long latency with a successor (edge delay 0)
}

TEST_F(DagTest, WarThenRawOfEqualDelayBecomesRaw) {
    auto v = insts({EU_OP_FADD, EU_OP_FADD});
    // The latencies are given as 0 because the default for a RAW between two FADDs is 7, which
    // would make the second conflict the larger one.
    build(v, {{0, 1, SCM_CONFLICT_WAR, 0}, {0, 1, SCM_CONFLICT_RAW, 0}});
    // The second conflict has the same latency: scmAddConflictIPS_krv drops it.
    EXPECT_EQ(edge(0, 1)->type, SCM_CONFLICT_WAR);
    // Fed to the edge directly, it strengthens the edge to RAW and joins its history.
    DAG_CONFLICT_KRV_tag c{0, 0, 1, 0, SCM_CONFLICT_RAW, 0, SCM_CRT_GENERAL};
    // Starts at a value other than the one expected, so a call that did not write its result would
    // be noticed.
    EDGE_OPTION_CODE_tag out = SCM_EDGE_NOTHING;
    ASSERT_EQ(scmAddEdgeToDAGIPS_krv(dag_, 0, 1, &c, nullptr, 0, &out), SCM_OK);
    EXPECT_EQ(out, SCM_EDGE_STRENGTHENED);
    EXPECT_EQ(edge(0, 1)->type, SCM_CONFLICT_RAW);
    // One entry for the WAR that made the edge and one for the RAW that strengthened it.
    EXPECT_EQ(historyLength(edge(0, 1)), 2u);
    // A weaker WAW afterwards changes nothing but the history.
    c.type = SCM_CONFLICT_WAW;
    ASSERT_EQ(scmAddEdgeToDAGIPS_krv(dag_, 0, 1, &c, nullptr, 0, &out), SCM_OK);
    EXPECT_EQ(out, SCM_EDGE_NOTHING);
    EXPECT_EQ(edge(0, 1)->type, SCM_CONFLICT_RAW);
    EXPECT_EQ(historyLength(edge(0, 1)), 3u);
    // A larger latency is kept as a second conflict and raises the delay.
    c.latency = 7;
    ASSERT_EQ(scmAddEdgeToDAGIPS_krv(dag_, 0, 1, &c, nullptr, 0, &out), SCM_OK);
    EXPECT_EQ(out, SCM_EDGE_STRENGTHENED);
    EXPECT_EQ(edge(0, 1)->delay, 7u);
}

TEST_F(DagTest, ConflictWithLargerLatencyIsKeptSmallerDropped) {
    // Built by hand instead of with build(), so that conflictCount can be read between the single
    // additions.
    auto v = insts({EU_OP_FADD, EU_OP_FADD});
    ASSERT_EQ(scmNewDagNodeIPS_krv(dag_, v[0]), 0u);
    ASSERT_EQ(scmAddEdgesFromConflictsIPS_krv(dag_, 0), SCM_OK);
    ASSERT_EQ(scmNewDagNodeIPS_krv(dag_, v[1]), 1u);
    ASSERT_EQ(scmAddConflictIPS_krv(dag_, 0, 0, 1, 0, 0, SCM_CONFLICT_WAR, 0), SCM_OK);
    ASSERT_EQ(scmAddConflictIPS_krv(dag_, 0, 0, 1, 0, 0, SCM_CONFLICT_RAW, 0), SCM_OK);
    // Only the latency decides here: the RAW equals the stored 0 and is dropped although its type
    // is stronger. The 7 below exceeds 0 and is stored next to the first.
    EXPECT_EQ(dag_->conflictCount, 1u);
    ASSERT_EQ(scmAddConflictIPS_krv(dag_, 0, 0, 1, 0, 7, SCM_CONFLICT_RAW, 0), SCM_OK);
    EXPECT_EQ(dag_->conflictCount, 2u);
    ASSERT_EQ(scmAddEdgesFromConflictsIPS_krv(dag_, 1), SCM_OK);
    EXPECT_EQ(dag_->nodes[1].predCount, 1u);   // one edge, two conflicts
    EXPECT_EQ(edge(0, 1)->type, SCM_CONFLICT_RAW);
    EXPECT_EQ(edge(0, 1)->delay, 7u);
}

TEST_F(DagTest, TransitiveReductionRemovesNonRawKeepsRaw) {
    // A->B->C with A->C WAR (removed) and A->D next to A->B->D RAW (kept).
    auto v = insts({EU_OP_FADD, EU_OP_FADD, EU_OP_FADD, EU_OP_FADD});
    build(v, {{0, 1, SCM_CONFLICT_RAW}, {1, 2, SCM_CONFLICT_RAW}, {0, 2, SCM_CONFLICT_WAR}, {1, 3, SCM_CONFLICT_RAW},
              {0, 3, SCM_CONFLICT_RAW}});
    EXPECT_EQ(edge(0, 2), nullptr);
    EXPECT_NE(edge(0, 3), nullptr);
    // Unlinking 0 -> 2 must also lower the consumer's count, leaving only node 1. Node 3 keeps two
    // producers, since its implied edge from 0 is RAW.
    EXPECT_EQ(dag_->nodes[2].predCount, 1u);
    EXPECT_EQ(dag_->nodes[3].predCount, 2u);
    // Reachability must not change with the reduction: node 2 has lost its direct edge from 0 but
    // is still reached through 1.
    for (uint32_t n = 1; n < 4; ++n)
        EXPECT_TRUE(scmDagReaches_krv(dag_, 0, n));
    EXPECT_FALSE(scmDagReaches_krv(dag_, 2, 3));
}

TEST_F(DagTest, SequencingEdgeThatClosesACycleOrIsImpliedIsRefused) {
    auto v = insts({EU_OP_FADD, EU_OP_FADD, EU_OP_FADD, EU_OP_FADD});
    build(v, {{0, 1, SCM_CONFLICT_RAW}, {1, 2, SCM_CONFLICT_RAW}});
    DAG_CONFLICT_KRV_tag c{2, 0, 0, 0, SCM_CONFLICT_ORDER, 0, SCM_CRT_OTHER};
    EDGE_OPTION_CODE_tag out = SCM_EDGE_NEW;
    // 5 is a marker; the 0 expected after the accepted edge shows that the call wrote the flag.
    i32 changed = 5;
    // 0 -> 1 -> 2 exists, so 2 -> 0 would close a cycle. A refusal is not an error: the call
    // returns SCM_OK and only the option code tells that no edge was made.
    ASSERT_EQ(scmAddEdgeToDAGIPS_krv(dag_, 2, 0, &c, &changed, 1, &out), SCM_OK);
    EXPECT_EQ(out, SCM_EDGE_NOTHING);
    c = {0, 0, 2, 0, SCM_CONFLICT_ORDER, 0, SCM_CRT_OTHER};
    // The other refusal: 0 already reaches 2 through 1, so the ordering is in force without a new
    // edge.
    ASSERT_EQ(scmAddEdgeToDAGIPS_krv(dag_, 0, 2, &c, &changed, 1, &out), SCM_OK);
    EXPECT_EQ(out, SCM_EDGE_NOTHING);
    // 3 is unrelated; a sequencing edge 3 -> 1 (latency 0, as backtracking adds
    // them) is taken and keeps the analyses valid.
    c = {3, 0, 1, 0, SCM_CONFLICT_ORDER, 0, SCM_CRT_OTHER};
    ASSERT_EQ(scmAddEdgeToDAGIPS_krv(dag_, 3, 1, &c, &changed, 1, &out), SCM_OK);
    EXPECT_EQ(out, SCM_EDGE_NEW);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(dag_->nodes[1].predCount, 2u);
    // Reach sets and delays are brought up to date by the insertion itself. Node 3 now reaches 2
    // through 1, and its maxDelay is the new edge's 0 plus the 7 of node 1.
    EXPECT_TRUE(scmDagReaches_krv(dag_, 3, 2));
    EXPECT_EQ(dag_->nodes[3].maxDelay, 7u);
    EXPECT_EQ(dag_->postOrderCount, 4u);
    // Now 2 -> 3 would close a cycle.
    c = {2, 0, 3, 0, SCM_CONFLICT_ORDER, 0, SCM_CRT_OTHER};
    // This pair was unrelated at the start of the test; it is refused now only because the reach
    // sets already contain 3 -> 1 -> 2.
    ASSERT_EQ(scmAddEdgeToDAGIPS_krv(dag_, 2, 3, &c, &changed, 1, &out), SCM_OK);
    EXPECT_EQ(out, SCM_EDGE_NOTHING);
    // A sequencing edge into a root takes it off the roots.
    dag_->nodes[1].predCount = 0;
    c = {0, 0, 3, 0, SCM_CONFLICT_ORDER, 0, SCM_CRT_OTHER};
    ASSERT_EQ(scmAddEdgeToDAGIPS_krv(dag_, 0, 3, &c, &changed, 1, &out), SCM_OK);
    EXPECT_EQ(out, SCM_EDGE_NEW);
    // Node 3 must have gone from both root arrays, as either one would otherwise still offer it as
    // having no producer.
    for (uint32_t k = 0; k < dag_->rootCount; ++k)
        EXPECT_NE(dag_->roots[k], 3u);
    for (uint32_t k = 0; k < dag_->initialRootCount; ++k)
        EXPECT_NE(dag_->initialRoots[k], 3u);
}

TEST_F(DagTest, NodeSummarySetsPassesAndInfo) {
    auto v = insts({EU_OP_LDT, EU_OP_FADD, EU_OP_SAMP});
    // A long-latency instruction is lifted to pass 1 even when it starts at 0, while the FADD set
    // to 2 further down keeps its higher pass.
    v[0]->drPass = 0;
    v[1]->mirFlags |= SCM_MIRF_CHECK | SCM_MIRF_ALPHA;
    v[1]->drPass = 2;
    build(v, {});
    u32 pass = 99;
    scmUpdateWholeNodeInfoIPS_krv(dag_, 0, 1, 1, &pass);
    EXPECT_EQ(pass, 1u);
    EXPECT_EQ(v[0]->drPass, 1u);
    EXPECT_EQ(dag_->nodes[0].info & (SCM_DAGI_LONG | SCM_DAGI_SAMPLE), SCM_DAGI_LONG);
    // Cleared so that the bits checked next can only come from the following call.
    dag_->nodes[1].info = 0;
    scmUpdateWholeNodeInfoIPS_krv(dag_, 1, 1, 0, &pass);
    EXPECT_EQ(pass, 2u);
    EXPECT_EQ(dag_->nodes[1].info & SCM_DAGI_ALPHA, SCM_DAGI_ALPHA);
    EXPECT_EQ(dag_->nodes[1].info & SCM_DAGI_CHECK, 0u);      // the check bit only with setCheckBit
    // The pass output is optional: null is accepted when the caller wants only the node's info
    // bits.
    scmUpdateWholeNodeInfoIPS_krv(dag_, 1, 0, 1, nullptr);
    EXPECT_EQ(dag_->nodes[1].info & SCM_DAGI_CHECK, SCM_DAGI_CHECK);
    scmUpdateWholeNodeInfoIPS_krv(dag_, 2, 1, 1, &pass);
    EXPECT_EQ(dag_->nodes[2].info & (SCM_DAGI_LONG | SCM_DAGI_SAMPLE), SCM_DAGI_LONG | SCM_DAGI_SAMPLE);
    // The output is this node's own pass, not a running maximum; node 1 reported 2 just before.
    EXPECT_EQ(pass, 1u);
}

TEST_F(DagTest, SequencingEdgeIntoACheckRaisesThePassesBehindIt) {
    // LDT (pass 1) | check FADD -> FADD (pass 0): the edge LDT -> check
    // puts the check and its reader into pass 1.
    auto v = insts({EU_OP_LDT, EU_OP_FADD, EU_OP_FADD});
    v[1]->mirFlags |= SCM_MIRF_CHECK;
    build(v, {{1, 2, SCM_CONFLICT_RAW}});
    // The summaries must come first, since they give the LDT its pass 1, which the new edge then
    // carries forward.
    for (u32 n = 0; n < 3; ++n)
        scmUpdateWholeNodeInfoIPS_krv(dag_, n, 1, 1, nullptr);
    ASSERT_EQ(dag_->nodes[0].drPass, 1u);
    ASSERT_EQ(dag_->nodes[1].drPass, 0u);
    DAG_CONFLICT_KRV_tag c{0, 0, 1, 0, SCM_CONFLICT_ORDER, 0, SCM_CRT_OTHER};
    EDGE_OPTION_CODE_tag out = SCM_EDGE_NOTHING;
    i32 changed = 0;
    // The rise goes beyond the direct consumer: the check moves from pass 0 to 1, then its RAW
    // edge takes node 2 to 1 as well, and changed reports it.
    ASSERT_EQ(scmAddEdgeToDAGIPS_krv(dag_, 0, 1, &c, &changed, 1, &out), SCM_OK);
    EXPECT_EQ(out, SCM_EDGE_NEW);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(v[1]->drPass, 1u);
    EXPECT_EQ(v[2]->drPass, 1u);
    EXPECT_EQ(dag_->maxDrPass, 1u);
    // After the rise no outgoing edge of the check may stay marked.
    for (DAG_EDGE_KRV_tag* e = dag_->nodes[1].succEdges; e != nullptr; e = e->nextSucc)
        EXPECT_EQ(e->mark, 0u);
    // A plain reader of the load needs no rise (its wait comes later).
    auto w = scmUpdateDRPassIPS_krv(dag_, 0, 0, 2, 0, &changed);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(changed, 0);
}

TEST_F(DagTest, SelfConflictIsDropped) {
    auto v = insts({EU_OP_FADD});
    build(v, {});
    // Producer and consumer are both node 0. Even a RAW with latency 7 must not link a node to
    // itself, or node 0 would stop being a root.
    DAG_CONFLICT_KRV_tag c{0, 0, 0, 0, SCM_CONFLICT_RAW, 7, 0};
    EDGE_OPTION_CODE_tag out = SCM_EDGE_NEW;
    ASSERT_EQ(scmAddEdgeToDAGIPS_krv(dag_, 0, 0, &c, nullptr, 0, &out), SCM_OK);
    EXPECT_EQ(out, SCM_EDGE_NOTHING);
    EXPECT_EQ(dag_->rootCount, 1u);
    EXPECT_EQ(dag_->nodes[0].succEdges, nullptr);
}

TEST_F(DagTest, RemovingAnEdgeNotOnBothChainsIsAnInternalError) {
    auto v = insts({EU_OP_FADD, EU_OP_FADD, EU_OP_FADD});
    build(v, {{0, 1, SCM_CONFLICT_RAW}});
    DAG_EDGE_KRV_tag* e = edge(0, 1);
    ASSERT_NE(e, nullptr);
    // Checked before the call so that the bit seen afterwards is known to come from it.
    EXPECT_EQ(kit_.shader()->compileStatus & SCM_STATUS_REFUSED, 0u);
    // The edge is on node 0's successor chain but not on node 2's producer chain. Both must be
    // checked before either is unlinked, or the edge would stay on one chain only.
    EXPECT_EQ(scmRemoveNodeEdges_krv(dag_, 0, 2, e, 1), nullptr);   // wrong consumer chain
    EXPECT_NE(kit_.shader()->compileStatus & SCM_STATUS_REFUSED, 0u);
    EXPECT_EQ(edge(0, 1), e);                                         // nothing unlinked
    EXPECT_EQ(dag_->nodes[1].predCount, 1u);
}

TEST_F(DagTest, SeededRandomDagsReachEqualsClosureAndReductionKeepsIt) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        // The standard fixes the output of mt19937 for a seed, so the seed printed with a failure
        // is enough to rebuild the same graph.
        std::mt19937 rng(seed);
        // Gives between 5 and 64 nodes.
        uint32_t n = 5 + rng() % 60;
        std::vector<uint32_t> ops(n, EU_OP_FADD);
        auto v = insts(ops);
        std::vector<C> cs;
        std::vector<std::vector<bool>> adj(n, std::vector<bool>(n));
        // Edges run only from a lower to a higher number. That rules out cycles and meets
        // build()'s need that the producer exists first.
        for (uint32_t j = 1; j < n; ++j)
            for (uint32_t i = 0; i < j; ++i)
                if (rng() % 6 == 0) {
                    // Braced initialisers are evaluated left to right, so the type is drawn before
                    // the latency and the sequence stays the same for a given seed.
                    cs.push_back({i, j, static_cast<uint32_t>(rng() % 5), static_cast<uint32_t>(rng() % 8)});
                    adj[i][j] = true;
                }
        // Closure of the conflicts.
        std::vector<std::vector<bool>> clo = adj;
        // scmDagReaches_krv counts a node as reaching itself, so the reference needs its diagonal
        // set.
        for (uint32_t i = 0; i < n; ++i)
            clo[i][i] = true;
        // Warshall's closure: k, the node passed through, must be the outermost loop. After step
        // k, clo[i][j] covers the paths whose inner nodes are all at most k.
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t i = 0; i < n; ++i)
                if (clo[i][k])
                    for (uint32_t j = 0; j < n; ++j)
                        if (clo[k][j])
                            clo[i][j] = true;
        build(v, cs);
        ASSERT_EQ(dag_->postOrderCount, n) << "seed " << seed;
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
                ASSERT_EQ(scmDagReaches_krv(dag_, i, j) != 0, clo[i][j]) << "seed " << seed << " " << i << "->" << j;
        // Every RAW conflict still has its edge; predCount matches the chains.
        for (const C& c : cs) {
            // Other types may have lost their edge to the reduction when a longer path implies it,
            // so only RAW can be required here. Each pair occurs at most once in the list.
            if (c.type == SCM_CONFLICT_RAW) {
                ASSERT_NE(edge(c.from, c.to), nullptr);
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t preds = 0;
            for (DAG_EDGE_KRV_tag* e = dag_->nodes[i].predEdges; e != nullptr; e = e->nextPred)
                ++preds;
            ASSERT_EQ(dag_->nodes[i].predCount, preds);
        }
        // The DAG object is shared by all seeds. After the per-block reset its counters and hash
        // heads are put back by hand, so that node numbers start at 0 again and no lookup begins
        // at a node of the previous seed.
        scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(0, 2, dag_, 1);
        dag_->nodeCount = dag_->rootCount = dag_->edgePoolCount = 0;
        for (auto& h : dag_->nodeHashHeads)
            h = SCM_DAG_NONE;
        kit_.block(2)->firstMir = kit_.block(2)->lastMir = nullptr;   // next seed builds a fresh block
    }
}

TEST_F(DagTest, NodeArrayGrowsPastItsFirstCapacity) {
    std::vector<uint32_t> ops(300, EU_OP_FADD);
    auto v = insts(ops);
    std::vector<C> cs;
    for (uint32_t j = 1; j < 300; ++j)
        cs.push_back({j - 1, j, SCM_CONFLICT_RAW});
    build(v, cs);
    EXPECT_EQ(dag_->nodeCount, 300u);
    EXPECT_GE(dag_->nodeCapacity, 384u);
    // A chain of 300 nodes has 299 edges of 7 each, 2093 in all. The sum comes out right only if
    // the nodes and links made before the array grew are intact.
    EXPECT_EQ(dag_->nodes[0].maxDelay, 299u * 7u);
    EXPECT_TRUE(scmDagReaches_krv(dag_, 0, 299));
}

TEST_F(DagTest, ResetNullsCheckListsInBothForms) {
    auto v = insts({EU_OP_LDT, EU_OP_FADD});
    for (uint32_t full : {0u, 1u}) {
        void* p = nullptr;
        // Taken from the compiler's allocator because the reset gives the list back to it.
        ASSERT_EQ(scmAllocateCompilerMemory_krv(kit_.ci(), 16, &p), SCM_OK);
        v[0]->checkList = static_cast<u32*>(p);
        v[0]->checkListCount = 2;
        scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(0, 2, dag_, full);
        EXPECT_EQ(v[0]->checkList, nullptr);
        EXPECT_EQ(v[0]->combineIndex, SCM_DAG_NONE);
        // The short form drops the list but leaves the count at 2; only the full form clears both,
        // so a count alone does not prove that a list exists.
        EXPECT_EQ(v[0]->checkListCount, full ? 0u : 2u);
        // A second reset frees nothing twice.
        scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(0, 2, dag_, 1);
        EXPECT_FALSE(kit_.fake().badFree());
        EXPECT_EQ(v[1]->schedSnapshot[4], SCM_DAG_NONE);
        EXPECT_EQ(v[1]->dagNode, SCM_DAG_NONE);
    }
}

// The failing allocation moves from the 1st to the 12th. If set-up needs fewer than n it succeeds,
// and the DAG is then freed normally before the same checks.
TEST(DagMemory, EveryAllocationFailureOfTheSetUpLeaksNothing) {
    for (uint64_t n = 1; n <= 12; ++n) {
        MirKit kit;
        // Taken after the kit is built, so its own blocks are part of the baseline.
        size_t before = kit.fake().liveBlocks();
        kit.fake().failAt(n);
        DAG_tag* dag = scmInitDAGInfoIPS_krv(kit.shader(), 1);
        // Disarms the failure before the clean-up and the checks.
        kit.fake().failAt(0);
        if (dag != nullptr)
            scmDeallocateDagIPS_krv(dag);
        EXPECT_EQ(kit.shader()->compileState->dag, nullptr);
        EXPECT_EQ(kit.fake().liveBlocks(), before) << "failure at " << n;
        EXPECT_FALSE(kit.fake().badFree());
    }
}

TEST(DagClasses, LongLatencyAndCheckOpcodes) {
    EXPECT_TRUE(INST_CAUSES_DEPENDENCY(EU_OP_SAMP));
    // SAMP_EX is a check opcode like SAMP but not a long-latency one. This matches the latencies
    // tested above: SAMP, LDT and ITML have RAW latency 0, while SAMP_EX and FMUL have 7.
    EXPECT_FALSE(INST_CAUSES_DEPENDENCY(EU_OP_SAMP_EX));
    EXPECT_TRUE(INST_CAUSES_DEPENDENCY(EU_OP_LDT));
    EXPECT_TRUE(INST_CAUSES_DEPENDENCY(EU_OP_ITML));
    EXPECT_FALSE(INST_CAUSES_DEPENDENCY(EU_OP_FMUL));
    EXPECT_TRUE(scmIsChk_krv(EU_OP_SAMP));
    EXPECT_TRUE(scmIsChk_krv(EU_OP_SAMP_EX));   // the SAMP family by bit 21
    EXPECT_TRUE(scmIsChk_krv(EU_OP_ITML));
    // With bit 16 cleared the same opcode is no longer a check.
    EXPECT_FALSE(scmIsChk_krv(EU_OP_ITML & ~0x00010000u));
    EXPECT_FALSE(scmIsChk_krv(EU_OP_FADD));
}

// ---------------------------------------------------------------------------
// Stage mappings and units.
// ---------------------------------------------------------------------------
TEST(CombineStages, BothMappingsAndTheSevenDifferences) {
    // ips is the stage expected from scmGetStaticType_krv and older the one from
    // scmStaticCombineType_krv; 0 means that the mapping places the opcode in no stage.
    struct Row {
        uint32_t op, ips, older;
    };
    const Row rows[] = {
        {0x0CA6, 1, 1}, {0x1003, 1, 1}, {0x1007, 1, 1}, {0x0CA9, 2, 2}, {0x0CA0, 3, 3}, {0x1F00, 3, 3},
        {0x0000, 4, 4}, {0x0801, 4, 4}, {0x0892, 4, 4}, {0x0C13, 4, 4}, {0x0C87, 4, 4}, {0x1F20, 4, 4},
        {0x0C05, 5, 5}, {0x0C0B, 5, 5}, {0x0803, 6, 6}, {0x0891, 6, 6}, {0x0C94, 6, 6}, {0x180E, 6, 6},
        {0x0200, 7, 7}, {0x0CA5, 7, 7}, {0x190F, 7, 7}, {0x1923, 7, 7},
        // The seven only scmGetStaticType_krv places.
        {0x0CA7, 1, 0}, {0x08A3, 5, 0}, {0x0CAC, 5, 0}, {0x0CAD, 5, 0}, {0x0CAE, 5, 0}, {0x08A5, 6, 0},
        {0x08A6, 6, 0},
        // Neither.
        {0x0D00, 0, 0}, {0x0F00, 0, 0}, {0x1800, 0, 0}, {0x0C8E - 1, 4, 4}, {0x0893, 0, 0}, {0x1915, 0, 0},
    };
    for (const Row& r : rows) {
        // The table leaves out the opcode's top bit, which is set here for both mappings.
        EXPECT_EQ(scmGetStaticType_krv(0x80000000u | r.op), r.ips) << std::hex << r.op;
        EXPECT_EQ(scmStaticCombineType_krv(0x80000000u | r.op), r.older) << std::hex << r.op;
    }
    EXPECT_EQ(scmGetStaticType_krv(EU_OP_SEL), 7u);
    EXPECT_EQ(scmGetStaticType_krv(EU_OP_MOVLN), 1u);
    EXPECT_EQ(scmStaticCombineType_krv(EU_OP_SETSR), 0u);
}

TEST(CombineStages, UnitsAndStaticTypeOfABlock) {
    MirKit kit;
    MIR_INST_KRV* cld = kit.add(0x80001000u);
    // The destination kind alone decides between the units: the same opcode with dstKind 11 goes
    // to CLD, without it to the ALU.
    cld->dstKind = 11;
    MIR_INST_KRV* cldR = kit.add(0x80001000u);
    MIR_INST_KRV* fadd = kit.add(EU_OP_FADD);
    MIR_INST_KRV* rcp = kit.add(EU_OP_RCP);
    MIR_INST_KRV* samp = kit.add(EU_OP_SAMP);
    MIR_INST_KRV* clr0 = kit.add(0x80821808u);
    MIR_INST_KRV* clr1 = kit.add(0x80821808u);
    // Same opcode as clr0; auxValue 1 is what moves it from no unit to TEX.
    clr1->auxValue = 1;
    MIR_INST_KRV* intp = kit.add(0x80001400u);
    MIR_INST_KRV* cut = kit.add(0x80001802u);
    kit.seal();
    scmSetStaticType_krv(kit.shader(), 0, 2);
    EXPECT_EQ(fadd->staticType, 4u);
    EXPECT_EQ(scmGetComboUnit_krv(cld), SCM_UNIT_CLD);
    EXPECT_EQ(scmGetComboUnit_krv(cldR), SCM_UNIT_ALU);
    EXPECT_EQ(scmGetComboUnit_krv(fadd), SCM_UNIT_ALU);
    EXPECT_EQ(scmGetComboUnit_krv(rcp), SCM_UNIT_SFU);
    EXPECT_EQ(scmGetComboUnit_krv(samp), SCM_UNIT_TEX);
    EXPECT_EQ(scmGetComboUnit_krv(clr0), SCM_UNIT_NONE);
    EXPECT_EQ(scmGetComboUnit_krv(clr1), SCM_UNIT_TEX);
    EXPECT_EQ(scmGetComboUnit_krv(intp), SCM_UNIT_INTP);
    EXPECT_EQ(scmGetComboUnit_krv(cut), SCM_UNIT_NONE);   // CUT takes no record
}

TEST(CombinePool, GrowsAtThe65thRecordAndReusesFreedOnes) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    size_t before = kit.fake().liveBlocks();
    ASSERT_EQ(scmInitCombineInfoSet_krv(sh), 0u);
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    EXPECT_EQ(st->combinePoolCapacity, 64u);
    ASSERT_NE(st->checkInst, nullptr);
    for (uint32_t k = 0; k < 64; ++k) {
        // 99 cannot pass for an index the call left unwritten, as the indices expected here run
        // from 0 to 63.
        uint32_t idx = 99;
        ASSERT_EQ(scmGetFreeCombineInfoFromSet_krv(sh, &idx), 0u);
        EXPECT_EQ(idx, k);
    }
    EXPECT_EQ(st->combinePoolCapacity, 64u);
    // A record's links survive growth through its index.
    MIR_INST_KRV* m = kit.add(EU_OP_FADD);
    // This pointer holds only until the pool grows. Code that keeps a record across an allocation
    // must keep its index and look it up again, as is done below.
    COMBINE_INFO_KRV_tag* r5 = scmCombineInfoAt_krv(sh, 5);
    r5->inst[0] = m;
    r5->instCount = 1;
    m->combineIndex = 5;
    m->comboIndex = 0;
    uint32_t idx = 0;
    // The 65th request finds no free record among the 64, so the pool doubles to 128 and hands out
    // the first new one, index 64.
    ASSERT_EQ(scmGetFreeCombineInfoFromSet_krv(sh, &idx), 0u);
    EXPECT_EQ(idx, 64u);
    EXPECT_EQ(st->combinePoolCapacity, 128u);
    COMBINE_INFO_KRV_tag* r = scmCombineInfoAt_krv(sh, 64);
    EXPECT_EQ(r->isFree, 0u);
    EXPECT_EQ(r->dagNode, SCM_COMBINE_NONE);
    EXPECT_EQ(r->combo[3].predReg, SCM_COMBINE_NONE);
    // Freeing with links kept leaves the member's indices; without, clears them.
    r5 = scmCombineInfoAt_krv(sh, 5);
    // The record's content came through the growth, and the member's combineIndex of 5 still names
    // it.
    EXPECT_EQ(r5->inst[0], m);
    scmFreeCombineInfo_krv(r5, 1);
    EXPECT_EQ(m->combineIndex, 5u);
    EXPECT_EQ(r5->instCount, 0u);
    // The search takes the lowest free record: 5, although 65 to 127 are free too.
    ASSERT_EQ(scmGetFreeCombineInfoFromSet_krv(sh, &idx), 0u);
    EXPECT_EQ(idx, 5u);                                  // the first free record is reused
    r5 = scmCombineInfoAt_krv(sh, 5);
    r5->inst[0] = m;
    r5->instCount = 1;
    scmFreeCombineInfo_krv(r5, 0);
    EXPECT_EQ(m->combineIndex, SCM_COMBINE_NONE);
    EXPECT_EQ(m->comboIndex, SCM_COMBINE_NONE);
    // Freeing null must be accepted and do nothing.
    scmFreeCombineInfo_krv(nullptr, 0);
    EXPECT_EQ(scmDestroyCombineInfoSet_krv(sh), 0u);
    EXPECT_EQ(st->combinePool, nullptr);
    EXPECT_EQ(st->combinePoolCapacity, 0u);
    EXPECT_EQ(kit.fake().liveBlocks(), before);
}

TEST(CombinePool, AllocationFailuresReturnOutOfMemoryAndLeakNothing) {
    for (uint64_t n = 1; n <= 3; ++n) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        size_t before = kit.fake().liveBlocks();
        uint32_t idx = 0;
        uint32_t r = 0;
        kit.fake().failAt(n);
        r = scmInitCombineInfoSet_krv(sh);
        // Asks for 65 records so that growth is reached too: a failure that does not hit the
        // set-up hits here. The loop stops at the first error, and does not start if the set-up
        // failed.
        for (uint32_t k = 0; r == 0 && k < 65; ++k)
            r = scmGetFreeCombineInfoFromSet_krv(sh, &idx);
        kit.fake().failAt(0);
        EXPECT_EQ(r, static_cast<uint32_t>(SCM_E_OUTOFMEMORY)) << n;
        // Called even after a failed set-up, so it has to cope with a pool that was only partly
        // allocated.
        scmDestroyCombineInfoSet_krv(sh);
        EXPECT_EQ(kit.fake().liveBlocks(), before) << n;
    }
}

}  // namespace
