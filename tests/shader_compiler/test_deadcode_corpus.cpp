// Dead-code elimination over the corpus: every shader the interpreter runs
// keeps its outputs and effects at the option capture point with the pass's
// bits on (alone, with sample sinking and uniform marks, with replication
// widening after it); the rest are counted with the reason. The reference
// has the webs of bit 6 built already: a web build turns reads without a
// definition into immediates (an output read before any write becomes a
// written 0), which is the build's doing, not this pass's.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "kit/corpus_kit.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {
// Open faults the pass shows, by shader: the test fails for a listed shader
// whose outputs agree (it leaves the list) and for any other that differs.
const std::map<std::string, const char*> kOpenDeadcodeFaults = {
};
}  // namespace

TEST(ScmDeadcodeCorpus, OutputsStayWithTheBitsOn) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    const uint64_t webs = SCM_OPT_BIT(SCM_OPT_WEBS_LOCAL_CSE);
    const struct {
        uint64_t mask;
        const char* name;
    } masks[] = {
        {SCM_OPT_BIT(SCM_OPT_DEADCODE), "dead code"},
        {SCM_OPT_BIT(SCM_OPT_DEADCODE) | SCM_OPT_BIT(SCM_OPT_DCE_35) | SCM_OPT_BIT(SCM_OPT_DCE_39),
         "dead code, sample sinking, uniform marks"},
        {SCM_OPT_BIT(SCM_OPT_DEADCODE) | SCM_OPT_BIT(SCM_OPT_REPLICATION), "dead code, replication"},
    };
    MirCompareOptions o;
    o.inputSets = 3;
    std::map<std::string, int> counts;
    int same = 0;
    for (const CorpusShader& s : shaders) {
        OptionRun off = runWithOptions(s.tokens, webs, o);
        if (!off.captured || !off.runError.empty()) {
            counts[off.captured ? "the interpreter cannot run it without the bits" : "not captured without the bits"]++;
            continue;
        }
        for (const auto& m : masks) {
            OptionRun on = runWithOptions(s.tokens, webs | m.mask, o);
            EXPECT_EQ(on.compile.liveBlocks, 0u) << s.name << " " << m.name;
            EXPECT_FALSE(on.compile.badFree) << s.name << " " << m.name;
            if (!on.captured) {
                EXPECT_NE(on.compile.result, SCM_E_OUTOFMEMORY) << s.name << " " << m.name;
                counts[std::string(m.name) + ": stops at " + on.compile.howFar()]++;
            } else if (!on.runError.empty()) {
                EXPECT_NE(on.runError.find("not modelled"), std::string::npos)
                    << s.name << " " << m.name << ": " << on.runError;
                counts[std::string(m.name) + ": cannot run"]++;
            } else {
                const std::string d = mirRunsDifference(off.runs, on.runs, o);
                const auto open = kOpenDeadcodeFaults.find(s.name);
                if (open != kOpenDeadcodeFaults.end()) {
                    EXPECT_NE(d, "") << s.name << " " << m.name << " agrees now: it leaves the open list";
                    counts[std::string(m.name) + ": open fault, " + open->second]++;
                    continue;
                }
                EXPECT_EQ(d, "") << s.name << " " << m.name;
                same += d.empty() ? 1 : 0;
            }
        }
    }
    for (const auto& [why, n] : counts)
        std::printf("dead code over the corpus: %d %s\n", n, why.c_str());
    std::printf("dead code over the corpus: %d runs with the same outputs\n", same);
    EXPECT_GT(same, 100);
    EXPECT_TRUE(compileLockFree());
}
