// Loop splitting end to end on the corpus. The entry's option mask keeps
// bit 45 off (ScmPipeline.AllOnesMaskLoopPassSplitsNothing); forced through
// the compile hook, it keeps the outputs of every corpus shader the
// interpreter runs, at the pass's own capture points, at the option capture
// point, and in the EU code.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/eu_open_faults.h"
#include "kit/mir_compare.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

CompileHooks forced() {
    CompileHooks h;
    h.forcedBits = SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT);
    return h;
}

}  // namespace

TEST(ScmLoopSplitCorpus, ForcedBitKeepsTheOutputsAtThePass) {
    // Captured at the loop pass's entrance and at the stage after it.
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 40000;
    const char* const stage = "scmLoopWithLPCOpt_krv";
    const std::vector<StageCapture> points = {
        {stage, nullptr, "the passes before the loop pass"},
        {"scmPostProcessMirForConstImm_krv", stage, "loop splitting"},
    };
    std::map<std::string, int> cannot;
    int compared = 0, changed = 0;
    for (const CorpusShader& s : shaders) {
        const StageRuns on = runAtStages(s.tokens, o, true, 0, &points, forced());
        EXPECT_EQ(on.compile.liveBlocks, 0u) << s.name;
        EXPECT_FALSE(on.compile.badFree) << s.name;
        if (!on.stages[0].reached || !on.stages[1].reached)
            continue;
        if (!on.stages[0].runError.empty() || !on.stages[1].runError.empty()) {
            cannot[mirErrorKind(on.stages[0].runError.empty() ? on.stages[1].runError : on.stages[0].runError)]++;
            continue;
        }
        compared++;
        changed += on.stages[0].listing != on.stages[1].listing ? 1 : 0;
        const std::string d = mirRunsDifference(on.stages[0].runs, on.stages[1].runs, o);
        EXPECT_EQ(d, "") << s.name << ": loop splitting changes the outputs\nbefore:\n"
                         << on.stages[0].listing << "after:\n" << on.stages[1].listing;
    }
    for (const auto& [why, n] : cannot)
        std::printf("loop splitting: %d shaders the interpreter cannot run: %s\n", n, why.c_str());
    std::printf("loop splitting: %d shaders compared, %d changed by the pass\n", compared, changed);
    EXPECT_GT(compared, 0);
    EXPECT_TRUE(compileLockFree());
}

TEST(ScmLoopSplitCorpus, ForcedBitKeepsTheOutputsAndTheEuCode) {
    // The option capture point with and without the forced bit; and the
    // forced compile's EU code, run on the EU interpreter, against its MIR.
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 20000;
    int compared = 0, euCompared = 0, euSame = 0;
    std::map<std::string, int> outcomes;
    for (const CorpusShader& s : shaders) {
        const OptionRun off = runWithOptions(s.tokens, 0, o);
        const OptionRun on = runWithOptions(s.tokens, 0, o, forced());
        EXPECT_EQ(on.compile.liveBlocks, 0u) << s.name;
        EXPECT_FALSE(on.compile.badFree) << s.name;
        if (off.captured && on.captured && off.runError.empty() && on.runError.empty()) {
            compared++;
            EXPECT_EQ(mirRunsDifference(off.runs, on.runs, o), "") << s.name;
        }
        if (euOpenFault(s.name) != nullptr || !on.captured || !on.runError.empty())
            continue;
        const BackendRun code = runBackend(s.tokens, 0, forced());
        if (!code.encoded)
            continue;
        euCompared++;
        std::string detail;
        const std::string outcome = euCompareWithMir(code, on, o, &detail);
        if (outcome.empty()) {
            euSame++;
            continue;
        }
        outcomes[outcome]++;
        // What the EU interpreter cannot follow without the bit either is not the split's.
        const BackendRun plain = runBackend(s.tokens);
        EXPECT_FALSE(plain.encoded && off.captured && off.runError.empty() &&
                     euCompareWithMir(plain, off, o, nullptr).empty())
            << s.name << " with bit 45: " << outcome << "\n" << detail;
    }
    for (const auto& [k, n] : outcomes)
        std::printf("loop splitting at EU level: %d runs: %s\n", n, k.c_str());
    std::printf("loop splitting: %d shaders compared at the option point, %d at EU level (%d agree)\n", compared,
                euCompared, euSame);
    EXPECT_GT(compared, 0);
    EXPECT_GT(euCompared, 0);
    EXPECT_TRUE(compileLockFree());
}
