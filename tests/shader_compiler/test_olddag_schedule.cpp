// The older DAG judged by running: every block of seeded programs (samples,
// scratch stores and loads, branches, outputs) is put into a random order
// that keeps the DAG's edges, through scmAddScheduledInstToBlock_krv, and
// the program must compute what it computed (the interpreter with its
// pending-result model). A reversed dependence shows as a difference.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit/ips_kit.h"
#include "kit/mir_compare.h"
#include "scm_olddag.h"
#include "scm_opcodes.gen.h"
#include "test_olddag_fixture.h"

using namespace scmkit;

namespace {

MirCompareOptions pendingModel() {
    MirCompareOptions o;
    o.compareAllWritten = true;
    o.compareOutputs = true;
    o.pendingResults = true;
    o.inputSets = 4;
    return o;
}

std::vector<uint32_t> realBlocks(SCM_SHADER_INFO_KRV* sh) {
    std::vector<uint32_t> out;
    ROUTINE_KRV* rt = &sh->compileState->routines[0];
    for (uint32_t b = 2; b < rt->blockCapacity; ++b)
        if (rt->blocks[b].used && !rt->blocks[b].unreachable && rt->blocks[b].firstMir != nullptr)
            out.push_back(b);
    return out;
}

// Reorders block b at random among the orders its older DAG allows. Returns
// whether the order changed; `edges` counts the edges seen.
bool shuffleBlock(SCM_SHADER_INFO_KRV* sh, uint32_t b, std::mt19937& rng, uint64_t* edges) {
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, 0, b);
    ROUTINE_KRV* rt = &sh->compileState->routines[0];
    const std::vector<MIR_INST_KRV*> before = blockInsts(sh, 0, b);
    if (before.size() < 2)
        return false;
    MIR_INST_KRV* outsideBefore = before.front()->prev;
    MIR_INST_KRV* outsideAfter = before.back()->next;
    OldDag g(sh, b);
    EXPECT_EQ(g.status, SCM_OK);
    if (g.status != SCM_OK)
        return false;
    DAG_tag* dag = g.dag;
    EXPECT_EQ(dag->nodeCount, before.size());
    std::vector<uint32_t> waiting(dag->nodeCount);
    std::vector<uint32_t> ready;
    for (uint32_t n = 0; n < dag->nodeCount; ++n) {
        waiting[n] = dag->nodes[n].predCount;
        if (waiting[n] == 0)
            ready.push_back(n);
    }
    bb->firstMir = bb->lastMir = nullptr;
    while (!ready.empty()) {
        const size_t k = rng() % ready.size();
        const uint32_t n = ready[k];
        ready.erase(ready.begin() + static_cast<long>(k));
        for (DAG_EDGE_KRV_tag* e = dag->nodes[n].succEdges; e != nullptr; e = e->nextSucc) {
            ++*edges;
            if (--waiting[e->to] == 0)
                ready.push_back(e->to);
        }
        scmAddScheduledInstToBlock_krv(bb, dag, n);
    }
    // Back into the routine's list.
    bb->firstMir->prev = outsideBefore;
    if (outsideBefore != nullptr)
        outsideBefore->next = bb->firstMir;
    else
        rt->firstMir = bb->firstMir;
    bb->lastMir->next = outsideAfter;
    if (outsideAfter != nullptr)
        outsideAfter->prev = bb->lastMir;
    else
        rt->lastMir = bb->lastMir;
    const std::vector<MIR_INST_KRV*> after = blockInsts(sh, 0, b);
    EXPECT_EQ(after.size(), before.size()) << "every node scheduled once";
    return after != before;
}

}  // namespace

TEST(OldDagRun, RandomOrdersTheDagAllowsComputeTheSame) {
    uint64_t moved = 0, blocks = 0, edges = 0, samples = 0, scratch = 0;
    for (uint32_t seed = 0; seed < 40; ++seed) {
        MirKit kit;
        FlowProgram p(kit);
        IpsProgramShape shape;
        shape.instructions = 20 + seed % 40;
        shape.branches = seed % 3 == 1;
        shape.scratch = seed % 5 >= 3;
        shape.stages = seed % 4 == 2;
        shape.fmad = shape.stages;
        shape.outputs = seed % 2 == 0;
        ASSERT_EQ(buildIpsProgram(kit, p, seed, shape), SCM_OK) << seed;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        // As after a translation with branches: a branch target stays first.
        sh->compileState->ifConvert = shape.branches ? 1 : 0;
        for (MIR_INST_KRV* m : kit.list()) {
            samples += scmDagIsSample_krv(m) ? 1 : 0;
            scratch += m->opcode == EU_OP_ITMS || m->opcode == EU_OP_ITML ? 1 : 0;
        }
        std::mt19937 rng(seed * 7919u + 1u);
        ASSERT_TRUE(mirSameResults(sh, [&] {
            for (uint32_t b : realBlocks(sh)) {
                moved += shuffleBlock(sh, b, rng, &edges) ? 1 : 0;
                ++blocks;
            }
        }, pendingModel())) << "seed " << seed;
        EXPECT_EQ(checkAllFlow(sh), "") << seed;
        if (HasFailure())
            break;
    }
    EXPECT_GT(moved, blocks / 2) << "most blocks should be reordered";
    EXPECT_GT(edges, 500u);
    EXPECT_GT(samples, 20u);
    EXPECT_GT(scratch, 20u);
}

TEST(OldDagRun, TheRunsSeeAReversedDependence) {
    // The check above is not blind: swapping a producer with its reader
    // changes what the program computes.
    IpsBlock s;
    MIR_INST_KRV* init = s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* a = s.add(EU_OP_FADD, 80, 64, 65);
    MIR_INST_KRV* b = s.add(EU_OP_FMUL, 84, 80, 66);
    MIR_INST_KRV* out = s.add(EU_OP_MOV, SCM_REG_OUTPUT_BASE, 84, SCM_NONE, 3);
    ASSERT_EQ(s.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    {
        OldDag g(sh, a->blockIndex);
        ASSERT_EQ(g.status, SCM_OK);
        ASSERT_NE(g.edge(a, b), nullptr);
        EXPECT_EQ(g.edge(a, b)->type, SCM_CONFLICT_RAW);
    }
    EXPECT_FALSE(mirSameResults(sh, [&] {
        // Order init, b, a, out.
        init->next = b;
        b->prev = init;
        b->next = a;
        a->prev = b;
        a->next = out;
        out->prev = a;
    }, pendingModel()));
}
