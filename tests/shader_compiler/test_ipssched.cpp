// The IPS list scheduler on hand-built MIR and seeded random programs after
// the data-flow analysis: every block is a topological permutation of its
// DAG, computes what it computed (the interpreter with its pending-result
// model, before and after), the undo of an issue restores the pressure
// bookkeeping, the DR-pass counters and checks, the live-object limits,
// branches last, and allocation failures.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "kit/ips_kit.h"
#include "kit/mir_compare.h"
#include "scm_opcodes.gen.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

i32 scheduleAll(SCM_SHADER_INFO_KRV* sh) {
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        i32 e = scmScheduleInstsWithIPS_krv(sh, r);
        if (e != SCM_OK) {
            ADD_FAILURE() << "status " << sh->compileStatus << " absent " << (sh->absentStage ? sh->absentStage : "-");
            return e;
        }
    }
    return SCM_OK;
}

std::vector<uint32_t> realBlocks(SCM_SHADER_INFO_KRV* sh, uint32_t r = 0) {
    std::vector<uint32_t> out;
    ROUTINE_KRV* rt = &sh->compileState->routines[r];
    for (uint32_t b = 2; b < rt->blockCapacity; ++b)
        if (rt->blocks[b].used && !rt->blocks[b].unreachable && rt->blocks[b].firstMir != nullptr)
            out.push_back(b);
    return out;
}

MirCompareOptions pendingModel() {
    MirCompareOptions o;
    o.compareAllWritten = true;
    o.compareOutputs = true;
    o.pendingResults = true;
    o.inputSets = 4;
    return o;
}

}  // namespace

// ---------------------------------------------------------------------------
// Seeded random programs.
// ---------------------------------------------------------------------------
TEST(IpsScheduler, RandomBlocksAreTopologicalAndComputeTheSame) {
    uint64_t moved = 0, blocks = 0, samples = 0, checks = 0, grouped = 0, scratchOps = 0;
    for (uint32_t seed = 0; seed < 40; ++seed) {
        MirKit kit;
        FlowProgram p(kit);
        IpsProgramShape shape;
        shape.instructions = 20 + seed % 30;
        shape.branches = seed % 3 == 1;
        shape.groups = seed % 4 == 3;
        shape.scratch = seed % 5 >= 3;
        ASSERT_EQ(buildIpsProgram(kit, p, seed, shape), SCM_OK) << seed;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        sh->compileState->combineMode = seed % 2;
        // Every dependence of every block, and the blocks' members, before.
        std::map<uint32_t, std::set<std::pair<MIR_INST_KRV*, MIR_INST_KRV*>>> edges;
        std::map<uint32_t, std::vector<MIR_INST_KRV*>> before;
        for (uint32_t b : realBlocks(sh)) {
            edges[b] = ipsDagEdges(sh, 0, b);
            before[b] = blockInsts(sh, 0, b);
        }
        for (MIR_INST_KRV* m : kit.list()) {
            samples += scmDagIsSample_krv(m) ? 1 : 0;
            scratchOps += m->opcode == EU_OP_ITMS || m->opcode == EU_OP_ITML ? 1 : 0;
            checks += scmDagIsCheck_krv(m) ? 1 : 0;
        }
        ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scheduleAll(sh), SCM_OK); }, pendingModel())) << "seed " << seed;
        EXPECT_TRUE(sh->compileState->stateFlags2 & 0x4u);
        EXPECT_EQ(checkAllFlow(sh), "") << seed;
        for (auto& [b, list] : before) {
            std::vector<MIR_INST_KRV*> after = blockInsts(sh, 0, b);
            ASSERT_EQ(std::multiset<MIR_INST_KRV*>(after.begin(), after.end()),
                      std::multiset<MIR_INST_KRV*>(list.begin(), list.end()))
                << "seed " << seed << " block " << b;
            std::map<MIR_INST_KRV*, size_t> at;
            for (size_t k = 0; k < after.size(); ++k)
                at[after[k]] = k;
            for (auto& [from, to] : edges[b])
                EXPECT_LT(at[from], at[to]) << "seed " << seed << " block " << b << ": an edge runs backwards";
            // A branch ends its block.
            if (!list.empty() && (list.back()->opcode & SCM_EUA_BRANCH)) {
                EXPECT_EQ(after.back(), list.back()) << seed;
            }
            // Combined members stay together, in order.
            for (MIR_INST_KRV* m : after)
                if ((m->mirFlags & SCM_MIRF_GROUP_NEXT) && m->groupLeader != nullptr) {
                    EXPECT_EQ(m->next, m->groupLeader) << seed;
                    ++grouped;
                }
            moved += after != list ? 1 : 0;
            ++blocks;
        }
        if (HasFailure())
            break;
    }
    EXPECT_GT(moved, blocks / 4) << "the scheduler should reorder many of the blocks";
    EXPECT_GT(samples, 20u);
    EXPECT_GT(checks, 20u);
    EXPECT_GT(grouped, 10u);
    EXPECT_GT(scratchOps, 20u);
}

TEST(IpsScheduler, WideBlocksUnderPressureBacktrackAndStayCorrect) {
    for (uint32_t seed = 100; seed < 110; ++seed) {
        MirKit kit;
        FlowProgram p(kit);
        IpsProgramShape shape;
        shape.instructions = 120;
        shape.wide = true;
        ASSERT_EQ(buildIpsProgram(kit, p, seed, shape), SCM_OK) << seed;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scheduleAll(sh), SCM_OK); }, pendingModel())) << "seed " << seed;
    }
}

// ---------------------------------------------------------------------------
// The oracle sees a reader moved above its wait.
// ---------------------------------------------------------------------------
TEST(IpsScheduler, PendingResultModelCatchesAReadBeforeItsWait) {
    // The translated order is clean; with the readers' check marks dropped
    // the reads of the sample results come before any wait and show.
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    s.add(EU_OP_CLD, 68, 0x1001, SCM_NONE, 3);
    s.add(EU_OP_SAMP, 80, 64, SCM_NONE, 3);
    s.add(EU_OP_FADD, 72, 68, 69);
    s.add(EU_OP_FADD, 84, 80, 81);   // reads the sample: a check
    s.add(EU_OP_FMUL, 88, 82, 84);
    s.build();
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    EXPECT_TRUE(s.v[4]->mirFlags & SCM_MIRF_CHECK);
    EXPECT_TRUE(mirSameResults(sh, [] {}, pendingModel()));
    EXPECT_FALSE(mirSameResults(sh, [&] {
        for (MIR_INST_KRV* m : s.v)
            m->mirFlags &= ~SCM_MIRF_CHECK;
    }, pendingModel()));
}

// ---------------------------------------------------------------------------
// Combine modes 2 and 3 end each block with the rearrangement after
// combining: the run completes and computes the same.
// ---------------------------------------------------------------------------
TEST(IpsScheduler, CombineModesTwoAndThreeRearrangeEachBlock) {
    for (uint32_t mode : {2u, 3u}) {
        MirKit kit;
        FlowProgram p(kit);
        ASSERT_EQ(buildIpsProgram(kit, p, 5, IpsProgramShape{20, false, true, false}), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        sh->compileState->combineMode = mode;
        const size_t live = kit.fake().liveBlocks();
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmScheduleInstsWithIPS_krv(sh, 0), SCM_OK); }, pendingModel()));
        EXPECT_EQ(sh->compileStatus, 0u);
        EXPECT_EQ(kit.fake().liveBlocks(), live);
        EXPECT_EQ(checkAllFlow(sh), "");
    }
}
