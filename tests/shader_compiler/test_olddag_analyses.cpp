// Analyses of the older DAG: the post order (a worked diamond, seeded blocks,
// the walk without memory), maximum delays with the check bookkeeping, the
// reach sets against a closure computed here, combine hints, appending
// scheduled instructions, and a long block that stays bounded.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "scm_olddag.h"
#include "scm_opcodes.gen.h"
#include "test_olddag_fixture.h"

using namespace scmkit;

namespace {

SCHEDULER_OPTIONS_KRV* options(SCM_SHADER_INFO_KRV* sh) {
    return reinterpret_cast<SCHEDULER_OPTIONS_KRV*>(sh->compileState->schedulerOptions);
}

std::vector<uint32_t> postOrder(const DAG_tag* dag) {
    std::vector<uint32_t> v;
    for (uint32_t k = 0; k < dag->postOrderCount; ++k)
        v.push_back(dag->nodes[k].postOrder);
    return v;
}

// Every node once, each after all its successors.
void expectPostOrder(const DAG_tag* dag, const char* what) {
    std::vector<uint32_t> v = postOrder(dag);
    ASSERT_EQ(v.size(), dag->nodeCount) << what;
    std::vector<uint32_t> at(dag->nodeCount, ~0u);
    for (uint32_t k = 0; k < v.size(); ++k) {
        ASSERT_LT(v[k], dag->nodeCount) << what;
        EXPECT_EQ(at[v[k]], ~0u) << what << ": node twice";
        at[v[k]] = k;
    }
    for (uint32_t n = 0; n < dag->nodeCount; ++n)
        for (DAG_EDGE_KRV_tag* e = dag->nodes[n].succEdges; e != nullptr; e = e->nextSucc)
            EXPECT_LT(at[e->to], at[n]) << what << ": " << e->to << " after " << n;
}

// A straight-line block of ALU work over a few registers, all written first.
void seededBlock(IpsBlock& s, uint32_t seed) {
    std::mt19937 rng(seed);
    auto rnd = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (uint32_t v = 0; v < 4; ++v) {
        MIR_INST_KRV* m = s.add(EU_OP_MOV, 64 + 4 * v, SCM_NONE, SCM_NONE, 3);
        m->src[0] = MirKit::imm(v + 1);
    }
    const uint32_t count = 5 + rnd(70);
    static const uint32_t ops[] = {EU_OP_FADD, EU_OP_FMUL, EU_OP_MOV, EU_OP_FMAD, EU_OP_RCP};
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t op = ops[rnd(5)];
        MIR_INST_KRV* m = s.add(op, 64 + rnd(16), 64 + rnd(16), 64 + rnd(16), rnd(2));
        if (op == EU_OP_FMAD)
            m->src[2] = MirKit::reg(64 + rnd(16));
    }
}

}  // namespace

TEST(OldDagPostOrder, AWorkedDiamond) {
    // A feeds B and C, both feed D. A's successor chain has C first (the
    // newest edge is at the head), so the walk finishes D, C, B, A.
    IpsBlock s;
    MIR_INST_KRV* a = s.add(EU_OP_MOV, 64, SCM_NONE);
    a->src[0] = MirKit::imm(1);
    MIR_INST_KRV* b = s.add(EU_OP_FADD, 68, 64, 64);
    MIR_INST_KRV* c = s.add(EU_OP_FMUL, 72, 64, 64);
    MIR_INST_KRV* d = s.add(EU_OP_FADD, 76, 68, 72);
    MIR_INST_KRV* e = s.add(EU_OP_MOV, 80, SCM_NONE);   // a second root
    e->src[0] = MirKit::imm(2);
    ASSERT_EQ(s.build(), SCM_OK);
    OldDag g(s.kit.shader(), a->blockIndex);
    ASSERT_EQ(g.status, SCM_OK);
    ASSERT_EQ(g.dag->rootCount, 2u);
    scmDagPostOrderTraversal_krv(g.dag);
    EXPECT_EQ(postOrder(g.dag), (std::vector<uint32_t>{d->dagNode, c->dagNode, b->dagNode, a->dagNode, e->dagNode}));
    // Maximum delays: 7 per edge, the leaves 1.
    scmDagComputeMaxDelays_krv(g.dag);
    EXPECT_EQ(g.dag->nodes[d->dagNode].maxDelay, 1u);
    EXPECT_EQ(g.dag->nodes[b->dagNode].maxDelay, 8u);
    EXPECT_EQ(g.dag->nodes[a->dagNode].maxDelay, 15u);
    EXPECT_EQ(g.dag->nodes[e->dagNode].maxDelay, 1u);
}

TEST(OldDagPostOrder, SeededBlocksAndTheWalkWithoutMemory) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        IpsBlock s;
        seededBlock(s, seed);
        ASSERT_EQ(s.build(), SCM_OK);
        OldDag g(s.kit.shader(), s.v[0]->blockIndex);
        ASSERT_EQ(g.status, SCM_OK);
        scmDagPostOrderTraversal_krv(g.dag);
        expectPostOrder(g.dag, "with memory");
        // Without room for its stack the walk still gives a post order.
        s.kit.fake().failAt(1);
        scmDagPostOrderTraversal_krv(g.dag);
        s.kit.fake().failAt(0);
        expectPostOrder(g.dag, "without memory");
    }
}

TEST(OldDagMaxDelay, EdgeCases) {
    struct Row {
        const char* name;
        std::vector<uint32_t> ops;   // each reads what the one before wrote (r64 chain)
        uint32_t node;
        uint32_t maxDelay;
    };
    const Row rows[] = {
        {"producer of a lone sample", {EU_OP_FADD, EU_OP_SAMP}, 0, 7 + 1},
        {"sample with a successor", {EU_OP_SAMP, EU_OP_FADD}, 0, 1 + 7 + 300},
        {"producer of a sample with a successor", {EU_OP_FADD, EU_OP_SAMP, EU_OP_FADD}, 0, 1 + 7 + 300 + 7},
        {"SAMP_EX with a successor", {EU_OP_FADD, EU_OP_SAMP_EX, EU_OP_SAMP_EX}, 1, 1 + 7 + 300},
        {"EMITZ with a successor", {EU_OP_EMITZ, EU_OP_EMIT}, 0, 1 + 7 + 600},
        {"EMITMSK with a successor", {EU_OP_EMITMSK, EU_OP_EMIT}, 0, 1 + 7 + 600},
        {"EMIT with a successor", {EU_OP_EMIT, EU_OP_EMIT}, 0, 1 + 7},
        {"a lone branch at the end", {EU_OP_FADD, EU_OP_B_2SRC}, 1, 0},
        {"the instruction before it", {EU_OP_FADD, EU_OP_B_2SRC}, 0, 0 + 7},
        {"a JUMP leaf is no branch", {EU_OP_FADD, EU_OP_JUMP}, 1, 1},
    };
    for (const Row& row : rows) {
        IpsBlock s;
        std::vector<MIR_INST_KRV*> v;
        for (uint32_t k = 0; k < row.ops.size(); ++k) {
            MIR_INST_KRV* m = s.add(row.ops[k], 64 + 4 * (k + 1), 64 + 4 * k, 100);
            if (m->opcode == EU_OP_B_2SRC)
                m->compareMode = SCM_CMP_GT;
            v.push_back(m);
        }
        ASSERT_EQ(s.build(), SCM_OK) << row.name;
        OldDag g(s.kit.shader(), v[0]->blockIndex);
        ASSERT_EQ(g.status, SCM_OK) << row.name;
        scmDagComputeMaxDelays_krv(g.dag);
        EXPECT_EQ(g.dag->nodes[v[row.node]->dagNode].maxDelay, row.maxDelay) << row.name;
    }
}

TEST(OldDagMaxDelay, PinnedLeavesAndChecksWeighLittle) {
    IpsBlock s;
    MIR_INST_KRV* a = s.add(EU_OP_FADD, 64, 100, 101);
    MIR_INST_KRV* pinned = s.add(EU_OP_FADD, 68, 64, 101);
    MIR_INST_KRV* check = s.add(EU_OP_FADD, 72, 64, 101);
    MIR_INST_KRV* after = s.add(EU_OP_FADD, 76, 72, 101);
    ASSERT_EQ(s.build(), SCM_OK);
    pinned->mirFlags |= 1ull << SCM_MIRF_PIN_SHIFT;
    check->mirFlags |= SCM_MIRF_CHECK;
    OldDag g(s.kit.shader(), a->blockIndex);
    ASSERT_EQ(g.status, SCM_OK);
    scmDagComputeMaxDelays_krv(g.dag);
    EXPECT_EQ(g.dag->nodes[pinned->dagNode].maxDelay, 0u);
    EXPECT_EQ(g.dag->nodes[check->dagNode].maxDelay, 1u) << "a check weighs 1 whatever follows";
    EXPECT_EQ(g.dag->nodes[after->dagNode].maxDelay, 1u);
    EXPECT_EQ(g.dag->nodes[a->dagNode].maxDelay, 8u);
}

TEST(OldDagMaxDelay, ResolvedChecksReleaseTheirHeldProducers) {
    // S samples; A reads it (a check); F reads A and feeds B and a second
    // sample S3 (so F is held); B reads A and F; C reads B and is a check.
    for (uint32_t mode : {0u, 3u}) {
        IpsBlock s;
        MIR_INST_KRV* S = s.add(EU_OP_SAMP, 80, 64);
        MIR_INST_KRV* A = s.add(EU_OP_FADD, 90, 80, 80);
        MIR_INST_KRV* F = s.add(EU_OP_FADD, 94, 90, 90);
        MIR_INST_KRV* B = s.add(EU_OP_FADD, 91, 90, 94);
        MIR_INST_KRV* C = s.add(EU_OP_MOV, 92, 91);
        MIR_INST_KRV* S3 = s.add(EU_OP_SAMP, 84, 94);
        ASSERT_EQ(s.build(), SCM_OK);
        C->mirFlags |= SCM_MIRF_CHECK;
        ASSERT_TRUE(scmDagIsCheck_krv(A));
        ASSERT_FALSE(scmDagIsCheck_krv(F) || scmDagIsCheck_krv(B) || scmDagIsCheck_krv(S3));
        options(s.kit.shader())->checkMode = mode;
        OldDag g(s.kit.shader(), S->blockIndex);
        ASSERT_EQ(g.status, SCM_OK);
        ASSERT_EQ(g.dag->maxDrPass, 2u);
        EXPECT_EQ(S3->drPass, 2u);
        EXPECT_TRUE(F->mirFlags & SCM_MIRF_HELD) << "F feeds a sample";
        EXPECT_FALSE(B->mirFlags & SCM_MIRF_HELD);
        EXPECT_EQ(B->checkState, mode == 3 ? 1u : 3u);
        EXPECT_EQ(F->checkState, 0u);
        // Pass 1 holds B and S3 (issuing in pass 1), and F unless check
        // mode 3 keeps the held F out.
        EXPECT_EQ(g.dag->passOpenCount[0], 1u);   // S
        EXPECT_EQ(g.dag->passOpenCount[1], mode == 3 ? 2u : 3u);
        EXPECT_EQ(g.dag->passCheckCount[1], 2u);  // A, C
        scmDagComputeMaxDelays_krv(g.dag);
        // B's state passes to F, its producer in the same pass; a resolved
        // one (1) releases F and counts it.
        EXPECT_EQ(F->checkState, mode == 3 ? 1u : 3u);
        EXPECT_EQ((F->mirFlags & SCM_MIRF_HELD) != 0, mode != 3);
        EXPECT_EQ(g.dag->passOpenCount[1], 3u);
        // Delays: C 1 (a leaf), B 8, S3 1, F 15, A 1 (a check), S 308.
        EXPECT_EQ(g.dag->nodes[C->dagNode].maxDelay, 1u);
        EXPECT_EQ(g.dag->nodes[B->dagNode].maxDelay, 8u);
        EXPECT_EQ(g.dag->nodes[S3->dagNode].maxDelay, 1u);
        EXPECT_EQ(g.dag->nodes[F->dagNode].maxDelay, 15u);
        EXPECT_EQ(g.dag->nodes[A->dagNode].maxDelay, 1u);
        EXPECT_EQ(g.dag->nodes[S->dagNode].maxDelay, 308u);
    }
}

TEST(OldDagReach, SetsMatchAClosureComputedHere) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        IpsBlock s;
        seededBlock(s, seed);
        ASSERT_EQ(s.build(), SCM_OK);
        OldDag g(s.kit.shader(), s.v[0]->blockIndex);
        ASSERT_EQ(g.status, SCM_OK);
        ASSERT_EQ(scmDagComputeNodeTransitive_krv(0, s.v[0]->blockIndex, g.dag), SCM_OK);
        const uint32_t n = g.dag->nodeCount;
        ASSERT_EQ(g.dag->reachWords, (n + 31) / 32);
        // Closure by a walk from each node over the successor edges.
        std::vector<std::set<uint32_t>> succ(n), reach(n);
        for (uint32_t x = 0; x < n; ++x)
            for (DAG_EDGE_KRV_tag* e = g.dag->nodes[x].succEdges; e != nullptr; e = e->nextSucc)
                succ[x].insert(e->to);
        for (uint32_t x = n; x-- > 0;) {
            reach[x].insert(x);
            for (uint32_t t : succ[x])
                reach[x].insert(reach[t].begin(), reach[t].end());
        }
        // Reached from two successors of x or of a node below x.
        std::vector<std::set<uint32_t>> direct(n), multi(n);
        for (uint32_t x = 0; x < n; ++x)
            for (uint32_t y = 0; y < n; ++y) {
                uint32_t via = 0;
                for (uint32_t t : succ[x])
                    via += reach[t].count(y);
                if (via >= 2)
                    direct[x].insert(y);
            }
        for (uint32_t x = 0; x < n; ++x)
            for (uint32_t z : reach[x])
                multi[x].insert(direct[z].begin(), direct[z].end());
        auto bit = [&](const uint32_t* set, uint32_t y) { return ((set[y >> 5] >> (y & 31)) & 1u) != 0; };
        uint32_t multiSeen = 0;
        for (uint32_t x = 0; x < n; ++x) {
            const DAG_NODE_KRV_tag& node = g.dag->nodes[x];
            ASSERT_NE(node.reach, nullptr);
            ASSERT_NE(node.multiReach, nullptr);
            uint8_t hints = 0;
            for (DAG_EDGE_KRV_tag* e = node.succEdges; e != nullptr; e = e->nextSucc) {
                const MIR_INST_KRV* t = g.dag->nodes[e->to].insts[0];
                if (e->type == SCM_CONFLICT_RAW && t->opcode == EU_OP_FMAD)
                    hints |= SCM_OLDDAG_HINT_FMAD;
                if (e->type == SCM_CONFLICT_RAW && (t->opcode & 0xFF00u) == 0x0D00u)
                    hints |= SCM_OLDDAG_HINT_D00;
            }
            EXPECT_EQ(node.combineHints, hints) << seed << " node " << x;
            for (uint32_t y = 0; y < n; ++y) {
                EXPECT_EQ(bit(node.reach, y), reach[x].count(y) == 1) << seed << " " << x << "->" << y;
                EXPECT_EQ(bit(node.multiReach, y), multi[x].count(y) == 1) << seed << " " << x << " multi " << y;
                multiSeen += multi[x].count(y);
            }
        }
        EXPECT_GT(multiSeen + (n < 12 ? 1u : 0u), 0u) << "seed " << seed << " has no joins";
    }
}

TEST(OldDagReach, AFailedBitSetIsReportedAndLeaksNothing) {
    IpsBlock s;
    seededBlock(s, 7);
    ASSERT_EQ(s.build(), SCM_OK);
    const size_t before = s.kit.fake().liveBlocks();
    {
        OldDag g(s.kit.shader(), s.v[0]->blockIndex);
        ASSERT_EQ(g.status, SCM_OK);
        s.kit.fake().failAt(1);
        EXPECT_EQ(scmDagComputeNodeTransitive_krv(0, s.v[0]->blockIndex, g.dag), SCM_E_OUTOFMEMORY);
        s.kit.fake().failAt(0);
        EXPECT_EQ(g.dag->reachBits, nullptr);
        // Computed twice, the first block is not kept.
        ASSERT_EQ(scmDagComputeNodeTransitive_krv(0, s.v[0]->blockIndex, g.dag), SCM_OK);
        ASSERT_EQ(scmDagComputeNodeTransitive_krv(0, s.v[0]->blockIndex, g.dag), SCM_OK);
    }
    EXPECT_EQ(s.kit.fake().liveBlocks(), before);
    EXPECT_FALSE(s.kit.fake().badFree());
}

TEST(OldDagSchedule, ScheduledInstructionsFormTheNewList) {
    IpsBlock s;
    seededBlock(s, 3);
    ASSERT_EQ(s.build(), SCM_OK);
    OldDag g(s.kit.shader(), s.v[0]->blockIndex);
    ASSERT_EQ(g.status, SCM_OK);
    BASIC_BLOCK* bb = scmGetBlock_krv(s.kit.shader(), 0, s.v[0]->blockIndex);
    const uint32_t n = g.dag->nodeCount;
    MIR_INST_KRV* after = bb->lastMir->next;
    bb->firstMir = bb->lastMir = nullptr;
    // Every node in post order: a valid schedule read backwards.
    scmDagPostOrderTraversal_krv(g.dag);
    std::vector<MIR_INST_KRV*> order;
    for (uint32_t k = n; k-- > 0;) {
        const uint32_t node = g.dag->nodes[k].postOrder;
        order.push_back(g.dag->nodes[node].insts[0]);
        scmAddScheduledInstToBlock_krv(bb, g.dag, node);
        EXPECT_EQ(g.dag->nodes[node].insts[0], nullptr);
    }
    std::vector<MIR_INST_KRV*> list;
    for (MIR_INST_KRV* m = bb->firstMir; m != nullptr; m = m->next) {
        EXPECT_EQ(m->prev, list.empty() ? nullptr : list.back());
        list.push_back(m);
    }
    EXPECT_EQ(list, order);
    EXPECT_EQ(bb->lastMir, order.back());
    EXPECT_EQ(bb->firstMir->prev, nullptr);
    // The node keeps its edges; a scheduled node is not appended again.
    scmAddScheduledInstToBlock_krv(bb, g.dag, g.dag->nodes[0].postOrder);
    EXPECT_EQ(bb->lastMir, order.back());
    bb->lastMir->next = after;
}

TEST(OldDagBounds, ALongDependentChainStaysBounded) {
    constexpr uint32_t kLength = 6000;
    IpsBlock s;
    s.add(EU_OP_FADD, 1000, 65, 66);
    for (uint32_t k = 1; k < kLength; ++k)
        s.add(EU_OP_FADD, 1000 + 4 * k, 1000 + 4 * (k - 1), 66);
    ASSERT_EQ(s.build(), SCM_OK);
    OldDag g(s.kit.shader(), s.v[0]->blockIndex);
    ASSERT_EQ(g.status, SCM_OK);
    ASSERT_EQ(g.dag->nodeCount, kLength);
    EXPECT_EQ(g.dag->rootCount, 1u);
    scmDagComputeMaxDelays_krv(g.dag);
    EXPECT_EQ(g.dag->postOrderCount, kLength);
    // 7 per edge down the chain, the last instruction 1.
    EXPECT_EQ(g.dag->nodes[0].maxDelay, 7u * (kLength - 1) + 1);
    EXPECT_EQ(g.dag->nodes[kLength - 1].maxDelay, 1u);
    ASSERT_EQ(scmDagComputeNodeTransitive_krv(0, s.v[0]->blockIndex, g.dag), SCM_OK);
    EXPECT_EQ(g.dag->nodes[0].reach[(kLength - 1) >> 5] >> ((kLength - 1) & 31) & 1u, 1u);
}
