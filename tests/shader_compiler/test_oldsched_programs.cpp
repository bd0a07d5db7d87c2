// The older list scheduler on whole programs: seeded programs of the IPS
// kit (ALU work, samples, special functions, spill-slot traffic, branches)
// with and without combinations, under the interpreter's pending-result
// model before and after, each block a permutation that keeps every edge of
// its older DAG; and end to end, the compile's per-routine scheduling calls
// taken over by the older scheduler on seeded token programs and the corpus
// shaders the interpreter runs, compared across scheduling.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/ips_kit.h"
#include "kit/mir_compare.h"
#include "kit/token_gen.h"
#include "scm_oldsched.h"
#include "scm_opcodes.gen.h"
#include "scm_stages.h"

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

std::vector<uint32_t> realBlocks(SCM_SHADER_INFO_KRV* sh, uint32_t r = 0) {
    std::vector<uint32_t> out;
    ROUTINE_KRV* rt = &sh->compileState->routines[r];
    for (uint32_t b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b)
        if (!rt->blocks[b].unreachable && rt->blocks[b].firstMir != nullptr)
            out.push_back(b);
    return out;
}

// Every edge of block b's older DAG as (producer, consumer) instructions; a
// DAG of its own, released again.
std::set<std::pair<MIR_INST_KRV*, MIR_INST_KRV*>> oldDagEdges(SCM_SHADER_INFO_KRV* sh, uint32_t r, uint32_t b) {
    std::set<std::pair<MIR_INST_KRV*, MIR_INST_KRV*>> out;
    if (scmAllocateDag_krv(sh) != SCM_OK)
        return out;
    DAG_tag* dag = static_cast<DAG_tag*>(sh->compileState->dag);
    dag->shaderInfo = sh;
    dag->groupOpen = 0;
    dag->pendingCheckTarget = SCM_DAG_NONE;
    if (scmBuildDag_krv(r, b, dag) == SCM_OK)
        for (uint32_t n = 0; n < dag->nodeCount; ++n)
            for (DAG_EDGE_KRV_tag* e = dag->nodes[n].succEdges; e != nullptr; e = e->nextSucc)
                out.insert({dag->nodes[e->from].insts[0], dag->nodes[e->to].insts[0]});
    scmFreeOldDagBlockParts_krv(dag);
    scmDeallocateDag_krv(dag);
    return out;
}

// Marks the first member of a chained group as the start of its chain, so
// the scheduler registers it as a combination, where every member depends
// on the one before it (an edge of the block's DAG), as the chains of the
// combining passes do; other groups are only paired.
using EdgeSet = std::set<std::pair<MIR_INST_KRV*, MIR_INST_KRV*>>;
uint32_t markChainStarts(SCM_SHADER_INFO_KRV* sh, const std::map<uint32_t, EdgeSet>& edges) {
    std::set<MIR_INST_KRV*> followers;
    ROUTINE_KRV* rt = &sh->compileState->routines[0];
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next)
        if ((m->mirFlags & SCM_MIRF_GROUP_NEXT) && m->groupLeader != nullptr)
            followers.insert(m->groupLeader);
    uint32_t starts = 0;
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
        if (!(m->mirFlags & SCM_MIRF_GROUP_NEXT) || followers.count(m) != 0 || edges.count(m->blockIndex) == 0)
            continue;
        const EdgeSet& e = edges.at(m->blockIndex);
        bool chained = true;
        for (MIR_INST_KRV* x = m; chained && (x->mirFlags & SCM_MIRF_GROUP_NEXT) && x->groupLeader != nullptr;
             x = x->groupLeader)
            chained = e.count({x, x->groupLeader}) != 0;
        if (chained) {
            m->mirFlags |= SCM_MIRF_GROUP_JOINED;
            ++starts;
        }
    }
    return starts;
}

struct SeededCounts {
    uint64_t blocks = 0, moved = 0, samples = 0, checks = 0, grouped = 0, registered = 0, starts = 0;
};

// One seeded program scheduled by the older scheduler: same results under
// the pending-result model, every block a permutation keeping its edges,
// combined members back to back, a closing branch last.
void checkSeeded(uint32_t seed, const IpsProgramShape& shape, bool registerGroups, bool checkMode3,
                 SeededCounts& counts) {
    MirKit kit;
    FlowProgram p(kit);
    ASSERT_EQ(buildIpsProgram(kit, p, seed, shape), SCM_OK) << seed;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    if (checkMode3)
        sh->compileState->stateFlags |= SCM_STF_CRF_OVER_63;
    std::map<uint32_t, EdgeSet> edges;
    std::map<uint32_t, std::vector<MIR_INST_KRV*>> before;
    for (uint32_t b : realBlocks(sh)) {
        edges[b] = oldDagEdges(sh, 0, b);
        before[b] = blockInsts(sh, 0, b);
    }
    if (registerGroups)
        counts.starts += markChainStarts(sh, edges);
    for (MIR_INST_KRV* m : kit.list()) {
        counts.samples += scmDagIsSample_krv(m) ? 1 : 0;
        counts.checks += scmDagIsCheck_krv(m) ? 1 : 0;
    }
    const size_t live = kit.fake().liveBlocks();
    ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmScheduleInsts_krv(sh, 0), SCM_OK); }, pendingModel()))
        << "seed " << seed;
    EXPECT_EQ(kit.fake().liveBlocks(), live) << seed;
    EXPECT_EQ(checkAllFlow(sh), "") << seed;
    for (auto& [b, list] : before) {
        const std::vector<MIR_INST_KRV*> after = blockInsts(sh, 0, b);
        ASSERT_EQ(std::multiset<MIR_INST_KRV*>(after.begin(), after.end()),
                  std::multiset<MIR_INST_KRV*>(list.begin(), list.end()))
            << "seed " << seed << " block " << b;
        std::map<MIR_INST_KRV*, size_t> at;
        for (size_t k = 0; k < after.size(); ++k)
            at[after[k]] = k;
        for (auto& [from, to] : edges[b])
            EXPECT_LT(at[from], at[to]) << "seed " << seed << " block " << b << ": an edge runs backwards";
        if (!list.empty() && (list.back()->opcode & SCM_EUA_BRANCH)) {
            EXPECT_EQ(after.back(), list.back()) << seed;
        }
        for (MIR_INST_KRV* m : after) {
            counts.registered += m->combineIndex != SCM_DAG_NONE ? 1 : 0;   // kept after the block
            if ((m->mirFlags & SCM_MIRF_GROUP_NEXT) && m->groupLeader != nullptr && at.count(m->groupLeader)) {
                EXPECT_EQ(m->next, m->groupLeader) << "seed " << seed << ": a combination was split";
                ++counts.grouped;
            }
        }
        counts.moved += after != list ? 1 : 0;
        ++counts.blocks;
    }
}

}  // namespace

TEST(OldSchedPrograms, SeededProgramsWithoutCombinationsComputeTheSame) {
    SeededCounts counts;
    for (uint32_t seed = 0; seed < 40 && !HasFailure(); ++seed) {
        IpsProgramShape shape;
        shape.instructions = 20 + seed % 30;
        shape.branches = seed % 3 == 1;
        shape.scratch = seed % 5 >= 3;
        shape.stages = seed % 2 == 0;
        checkSeeded(seed, shape, false, seed % 4 == 2, counts);
    }
    EXPECT_GT(counts.samples, 20u);
    EXPECT_GT(counts.checks, 20u);
    EXPECT_GT(counts.blocks, 40u);
}

TEST(OldSchedPrograms, SeededProgramsWithCombinationsComputeTheSameAndKeepThemTogether) {
    for (bool registered : {true, false}) {
        SeededCounts counts;
        for (uint32_t seed = 100; seed < 140 && !HasFatalFailure(); ++seed) {
            IpsProgramShape shape;
            shape.instructions = 20 + seed % 30;
            shape.branches = seed % 3 == 1;
            shape.scratch = !shape.branches && seed % 5 >= 3;   // a skipped store would leave a fill unset
            shape.groups = true;
            shape.wide = seed % 7 == 0;
            checkSeeded(seed, shape, registered, seed % 4 == 2, counts);
        }
        EXPECT_GT(counts.grouped, 20u) << registered;
        // The chains marked as starts are registered as combinations; the others are paired only.
        if (registered) {
            EXPECT_GT(counts.starts, 10u);
            EXPECT_GT(counts.registered, 2 * counts.starts - 1);
        } else {
            EXPECT_EQ(counts.registered, 0u);
        }
    }
}

// ---------------------------------------------------------------------------
// End to end: the compile's scheduling calls taken over.
// ---------------------------------------------------------------------------
namespace {

const uint64_t kSchedule = SCM_OPT_BIT(SCM_OPT_IPS_SCHEDULE);

struct EndToEnd {
    StageRuns runs;   // the older scheduler
    StageRuns ips;    // the same compile with the compiler's own scheduler
    std::vector<uint32_t> scheduled;   // routines the older scheduler took
    int32_t firstFailure = SCM_OK;
};

EndToEnd runOlderScheduler(const std::vector<uint32_t>& tokens, const MirCompareOptions& o) {
    EndToEnd e;
    CompileHooks hooks;
    hooks.scheduler = [&](SCM_SHADER_INFO_KRV* sh, uint32_t routine) {
        e.scheduled.push_back(routine);
        const int32_t r = scmScheduleInsts_krv(sh, routine);
        if (r != SCM_OK && e.firstFailure == SCM_OK)
            e.firstFailure = r;
        return r;
    };
    const std::vector<StageCapture> points = {
        {kScheduleStage, nullptr, "the passes up to scheduling"},
        {kAfterScheduleStage, kScheduleStage, "the older scheduler"},
    };
    e.runs = runAtStages(tokens, o, false, kSchedule, &points, hooks);
    e.ips = runAtStages(tokens, o, false, kSchedule, &points);
    return e;
}

// The scheduled program computes what the program before scheduling did;
// the capture after scheduling also follows the steps between the two
// (combining in combine mode 1), so a difference those steps make shows the
// same with the compiler's own scheduler, whose program then computes what
// this one does.
std::string endToEndDifference(const EndToEnd& e, const MirCompareOptions& o) {
    const std::string d = mirRunsDifference(e.runs.stages[0].runs, e.runs.stages[1].runs, o);
    if (d.empty())
        return "";
    if (!e.ips.stages[1].reached || !e.ips.stages[1].runError.empty())
        return d;
    if (!mirRunsDifference(e.ips.stages[0].runs, e.ips.stages[1].runs, o).empty() &&
        mirRunsDifference(e.ips.stages[1].runs, e.runs.stages[1].runs, o).empty())
        return "";
    return d;
}

}  // namespace

TEST(OldSchedEndToEnd, SeededTokenProgramsComputeTheSameAfterScheduling) {
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 20000;
    int compared = 0;
    for (uint32_t seed = 0; seed < 30; ++seed) {
        TokenShape shape;
        shape.statements = 6 + seed % 10;
        const std::vector<uint32_t> tokens = generateTokenProgram(seed, shape);
        const EndToEnd e = runOlderScheduler(tokens, o);
        EXPECT_EQ(e.firstFailure, SCM_OK) << seed;
        EXPECT_EQ(e.runs.compile.liveBlocks, 0u) << seed;
        if (!e.runs.stages[0].reached)
            continue;
        ASSERT_FALSE(e.scheduled.empty()) << seed;
        ASSERT_TRUE(e.runs.stages[1].reached) << seed << ": " << e.runs.compile.howFar();
        if (!e.runs.stages[0].runError.empty())
            continue;
        EXPECT_EQ(e.runs.stages[1].runError, "") << seed;
        EXPECT_EQ(endToEndDifference(e, o), "") << "seed " << seed;
        ++compared;
    }
    EXPECT_GT(compared, 20);
}

TEST(OldSchedEndToEnd, CorpusShadersComputeTheSameAfterScheduling) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u);
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 20000;
    int compared = 0, notReached = 0, cannotRun = 0;
    for (const CorpusShader& s : shaders) {
        const EndToEnd e = runOlderScheduler(s.tokens, o);
        EXPECT_EQ(e.firstFailure, SCM_OK) << s.name;
        EXPECT_EQ(e.runs.compile.liveBlocks, 0u) << s.name;
        EXPECT_FALSE(e.runs.compile.badFree) << s.name;
        if (!e.runs.stages[0].reached || !e.runs.stages[1].reached) {
            ++notReached;
            continue;
        }
        if (!e.runs.stages[0].runError.empty()) {
            ++cannotRun;   // the interpreter cannot run it before scheduling either
            continue;
        }
        EXPECT_EQ(e.runs.stages[1].runError, "") << s.name;
        EXPECT_EQ(endToEndDifference(e, o), "") << s.name;
        ++compared;
    }
    std::printf("older scheduler: %d corpus shaders compared, %d not reaching scheduling, %d not runnable\n",
                compared, notReached, cannotRun);
    EXPECT_GT(compared, 250);
}
