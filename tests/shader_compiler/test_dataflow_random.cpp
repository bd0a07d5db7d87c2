// Random multi-routine programs: the def-use chains of every register class
// and the class-0 and class-1 liveness agree with the naive oracle.

#include <gtest/gtest.h>

#include <cstdio>

#include "kit/dataflow_oracle.h"
#include "scm_dfa.h"

using namespace scmkit;

namespace {

// Webs partition the definitions; each web lists each reader once.
std::string checkWebs(SCM_SHADER_INFO_KRV* sh) {
    // The result is empty when the tables hold together; otherwise each broken rule adds one line,
    // so a failing test shows them all at once.
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    std::string out;
    // Counts how many times the web chains reach each definition. The last loop wants 1
    // everywhere: 0 means no web owns the definition, 2 or more that chains overlap.
    std::vector<uint32_t> seen(s->defs->count, 0);
    for (uint32_t w = 0; w < s->webs->count; ++w) {
        for (uint32_t d = s->webs->webs[w].firstDef; d != SCM_NONE; d = s->defs->defs[d].nextInWeb) {
            if (s->defs->defs[d].web != w)
                out += "definition " + std::to_string(d) + " in the chain of another web\n";
            seen[d]++;
        }
        // The set starts anew for each web, so an instruction may read several webs. Reading one
        // web through two sources must still give a single entry in that web's use chain.
        std::set<const MIR_INST_KRV*> readers;
        for (uint32_t u = s->webs->webs[w].firstUse; u != SCM_NONE; u = s->uses->uses[u].nextInWeb)
            if (!readers.insert(s->uses->uses[u].inst).second)
                out += "web " + std::to_string(w) + " lists a reader twice\n";
    }
    for (uint32_t d = 0; d < s->defs->count; ++d)
        if (seen[d] != 1)
            out += "definition " + std::to_string(d) + " is in " + std::to_string(seen[d]) + " web chains\n";
    return out;
}

}  // namespace

TEST(ScmDataflowRandom, ChainsAndLivenessAgreeWithTheOracle) {
    // What the programs exercised, so the comparison cannot pass vacuously.
    uint64_t reads[4] = {0, 0, 0, 0}, multiDefReads = 0, liveSets = 0, recursive = 0, calls = 0, routines = 0;
    for (uint32_t seed = 0; seed < 250; ++seed) {
        MirKit kit(0xFFFF0500u, randomRoutineCount(seed));
        FlowProgram p(kit);
        ASSERT_EQ(buildRandomProgram(kit, p, seed), SCM_OK) << "seed " << seed;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(checkAllFlow(sh), "") << "seed " << seed;
        // Instruction total over all routines, compared again after the four classes have had
        // their web builds. A build that gave an undefined read a new instruction would raise it.
        size_t before = 0;
        for (uint32_t r = 0; r < sh->routineCount; ++r)
            before += kit.list(r).size();
        for (uint32_t cls = 0; cls < 4; ++cls) {
            scmSetRegisterAllocType_krv(sh, cls);
            ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
            ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK) << "seed " << seed << " class " << cls;
            // Computed after the web build, so the oracle and the chains describe the same
            // instructions even if the build rewrote an operand.
            ReadMap want = oracleReaching(sh);
            EXPECT_EQ(diffReads(want, chainsReaching(sh)), "") << "seed " << seed << " class " << cls;
            for (auto& [key, defs] : want) {
                // Only reads that some definition reaches count here, and those reached by two or
                // more also count as multiDefReads, summed over the classes.
                reads[cls] += defs.empty() ? 0 : 1;
                multiDefReads += defs.size() > 1 ? 1 : 0;
            }
            EXPECT_EQ(checkWebs(sh), "") << "seed " << seed << " class " << cls;
            if (cls <= 1) {
                ASSERT_EQ(scmLiveVarAnalysis_krv(sh), SCM_OK) << "seed " << seed;
                LiveMap live = oracleLiveOut(sh);
                EXPECT_EQ(diffLive(live, solvedLiveOut(sh)), "") << "seed " << seed << " class " << cls;
                liveSets += live.size();
            }
        }
        routines += sh->routineCount;
        for (uint32_t r = 0; r < sh->routineCount; ++r) {
            recursive += (kit.routine(r)->routineFlags & SCM_RTF_RECURSIVE) ? 1 : 0;
            // The conditional operator binds looser than ||, so this adds 1 for either kind of
            // call.
            for (MIR_INST_KRV* m : kit.list(r))
                calls += m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND ? 1 : 0;
        }
        size_t after = 0;
        for (uint32_t r = 0; r < sh->routineCount; ++r)
            after += kit.list(r).size();
        EXPECT_EQ(after, before) << "seed " << seed << ": every read has a definition, nothing is inserted";
        // Checked once per seed, so a failing seed still reports on its remaining classes. The
        // totals below then cover only the seeds that ran and may fall short as well.
        if (HasFailure())
            break;
    }
    // Floors for the totals of all 250 seeds; more than 400 routines, for example, means over 1.6
    // per program on average.
    for (uint32_t cls = 0; cls < 4; ++cls)
        EXPECT_GT(reads[cls], 100u) << "class " << cls;
    EXPECT_GT(multiDefReads, 100u);
    EXPECT_GT(liveSets, 1000u);
    EXPECT_GT(recursive, 20u);
    EXPECT_GT(calls, 100u);
    EXPECT_GT(routines, 400u);
    std::printf("random programs: reads %llu/%llu/%llu/%llu, with several definitions %llu, live sets %llu, "
                "routines %llu (%llu recursive), calls %llu\n",
                (unsigned long long)reads[0], (unsigned long long)reads[1], (unsigned long long)reads[2],
                (unsigned long long)reads[3], (unsigned long long)multiDefReads, (unsigned long long)liveSets,
                (unsigned long long)routines, (unsigned long long)recursive, (unsigned long long)calls);
}
