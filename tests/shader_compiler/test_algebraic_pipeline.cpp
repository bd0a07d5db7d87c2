// Algebraic simplification in the whole compile. The entry's option mask
// never lets bit 15 through (ScmPipeline.GatesFollowTheOptionWordAndTheShader
// shows the all-ones mask never reaching the stage); forced into the option
// word after initialisation through the compile hook, the pass runs, and on
// seeded programs its output runs as its input did, and the program at the
// option runs' capture point runs as the normal compile's, within the ulps of
// reassociated float arithmetic on one-binade inputs.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/scm_test_kit.h"
#include "kit/token_gen.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

const char* const kStage = "scmAlgebraicSimplification_krv";

MirCompareOptions floatOptions() {
    MirCompareOptions o;
    o.inputSets = 8;
    o.stepBudget = 20000;
    o.oneBinadeInputs = true;
    o.floatUlps = 4 * kMirUlpsPerTreeLevel;
    return o;
}

}  // namespace

TEST(ScmAlgebraicPipeline, ForcedOnSeededProgramsKeepTheirOutputs) {
    // The pass's entrance, the stage that always follows it, and the option
    // runs' capture point.
    const std::vector<StageCapture> points = {
        {kStage, nullptr, "the passes before algebraic simplification"},
        {"scmClearMIRPred_krv", kStage, "algebraic simplification"},
        {kOptionCaptureStage, nullptr, "the rest"},
    };
    const MirCompareOptions o = floatOptions();
    CompileHooks hooks;
    hooks.forcedBits = SCM_OPT_BIT(SCM_OPT_ALGEBRAIC);
    int compared = 0, changed = 0, cannotRun = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        TokenShape shape;
        shape.statements = 10 + seed % 8;
        shape.loops = seed % 3 == 0;
        const std::vector<uint32_t> tokens = generateTokenProgram(seed, shape);
        const StageRuns on = runAtStages(tokens, o, true, 0, &points, hooks);
        EXPECT_EQ(on.compile.liveBlocks, 0u) << seed;
        ASSERT_TRUE(on.stages[0].reached && on.stages[1].reached) << seed << ": " << on.compile.howFar();
        if (!on.stages[0].runError.empty()) {
            cannotRun++;
            continue;
        }
        EXPECT_EQ(on.stages[1].runError, "") << seed;
        EXPECT_EQ(mirRunsDifference(on.stages[0].runs, on.stages[1].runs, o), "")
            << "seed " << seed << "\nbefore:\n" << on.stages[0].listing << "after:\n" << on.stages[1].listing;
        changed += on.stages[0].listing != on.stages[1].listing ? 1 : 0;
        // The normal compile, without the bit, at the capture point.
        const OptionRun plain = runWithOptions(tokens, 0, o);
        const OptionRun forced = runWithOptions(tokens, 0, o, hooks);
        ASSERT_TRUE(plain.captured && forced.captured) << seed;
        EXPECT_EQ(forced.runError, "") << seed;
        EXPECT_EQ(mirRunsDifference(plain.runs, forced.runs, o), "") << "seed " << seed;
        compared++;
    }
    std::printf("algebraic pipeline: %d seeded programs compared, %d changed by the pass, %d not runnable\n", compared,
                changed, cannotRun);
    EXPECT_GT(compared, 40);
    EXPECT_GT(changed, 0);
    EXPECT_TRUE(compileLockFree());
}
