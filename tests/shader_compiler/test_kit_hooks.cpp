// The kit's compile hooks: option bits forced past the entry's mask reach
// the option word the passes read (and with bit 15 the algebraic
// simplification stage is entered, which no mask can reach), and a test's
// scheduler takes over every scheduling call, once per routine in order,
// its result the stage's. A takeover that calls the compiler's own
// scheduler gives the code the plain compile gives.

#include <gtest/gtest.h>

#include <vector>

#include "kit/corpus_kit.h"
#include "kit/scm_test_kit.h"
#include "kit/token_gen.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {
const uint64_t kForced = SCM_OPT_BIT(SCM_OPT_ALGEBRAIC) | SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT);
const uint64_t kSchedule = SCM_OPT_BIT(SCM_OPT_IPS_SCHEDULE);

std::vector<uint32_t> program(uint32_t seed) {
    TokenShape shape;
    shape.statements = 8;
    return generateTokenProgram(seed, shape);
}
}  // namespace

TEST(ScmKitHooks, ForcedBitsReachTheOptionWordPastTheMask) {
    struct Row {
        const char* what;
        uint64_t mask;
        uint64_t forced;
        bool algebraic, split;   // the bits the scheduler then sees in the word
    };
    const Row rows[] = {
        {"the mask alone, all ones", ~0ull, 0, false, false},
        {"the mask with bits 15 and 45 asked", kSchedule | kForced, 0, false, false},
        {"bit 15 forced", kSchedule, SCM_OPT_BIT(SCM_OPT_ALGEBRAIC), true, false},
        {"bits 15 and 45 forced", kSchedule, kForced, true, true},
    };
    const std::vector<uint32_t> tokens = program(3);
    for (const Row& r : rows) {
        CompileHooks hooks;
        hooks.forcedBits = r.forced;
        std::vector<uint64_t> words;
        hooks.scheduler = [&](SCM_SHADER_INFO_KRV* sh, uint32_t routine) {
            words.push_back(sh->optionFlags);
            return scmScheduleInstsWithIPS_krv(sh, routine);
        };
        const BackendRun run = runBackend(tokens, r.mask, hooks);
        EXPECT_EQ(run.result, SCM_OK) << r.what << ": " << run.howFar();
        ASSERT_FALSE(words.empty()) << r.what;
        for (uint64_t w : words) {
            EXPECT_EQ((w & SCM_OPT_BIT(SCM_OPT_ALGEBRAIC)) != 0, r.algebraic) << r.what;
            EXPECT_EQ((w & SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT)) != 0, r.split) << r.what;
            EXPECT_NE(w & kSchedule, 0u) << r.what;
        }
        EXPECT_EQ(run.liveBlocks, 0u) << r.what;
    }
}

TEST(ScmKitHooks, ForcedBitFifteenEntersTheAlgebraicStage) {
    // A capture at the algebraic simplification's entrance is reached only
    // with the bit forced; the runs there and at the option runs' capture
    // point agree with the program before it.
    const std::vector<StageCapture> points = {
        {"scmAlgebraicSimplification_krv", nullptr, "the passes before algebraic simplification"},
        {kOptionCaptureStage, nullptr, "algebraic simplification and the rest"},
    };
    MirCompareOptions o;
    o.stepBudget = 20000;
    for (uint32_t seed : {3u, 8u}) {
        const std::vector<uint32_t> tokens = program(seed);
        const StageRuns plain = runAtStages(tokens, o, false, ~0ull, &points);
        EXPECT_FALSE(plain.stages[0].reached) << seed;
        CompileHooks hooks;
        hooks.forcedBits = SCM_OPT_BIT(SCM_OPT_ALGEBRAIC);
        const StageRuns forced = runAtStages(tokens, o, false, ~0ull, &points, hooks);
        ASSERT_TRUE(forced.stages[0].reached) << seed;
        ASSERT_TRUE(forced.stages[1].reached) << seed;
        EXPECT_EQ(forced.stages[0].runError, "") << seed;
        EXPECT_EQ(mirRunsDifference(forced.stages[0].runs, forced.stages[1].runs, o), "") << seed;
        // The option runs take the hooks too: the forced compile's program
        // at the capture point runs as the plain one's.
        const OptionRun a = runWithOptions(tokens, ~0ull, o);
        const OptionRun b = runWithOptions(tokens, ~0ull, o, hooks);
        ASSERT_TRUE(a.captured && b.captured) << seed;
        EXPECT_EQ(mirRunsDifference(a.runs, b.runs, o), "") << seed;
    }
}

TEST(ScmKitHooks, TheSchedulerTakesOverEachRoutineInOrder) {
    const std::vector<uint32_t> tokens = program(5);
    const BackendRun plain = runBackend(tokens, kSchedule);
    ASSERT_TRUE(plain.encoded) << plain.howFar();
    EXPECT_TRUE(plain.scheduled.empty());
    // The compiler's own scheduler through the takeover: the same code.
    std::vector<uint32_t> seen;
    uint32_t routines = 0;
    CompileHooks hooks;
    hooks.scheduler = [&](SCM_SHADER_INFO_KRV* sh, uint32_t routine) {
        seen.push_back(routine);
        routines = sh->routineCount;
        return scmScheduleInstsWithIPS_krv(sh, routine);
    };
    const BackendRun same = runBackend(tokens, kSchedule, hooks);
    ASSERT_TRUE(same.encoded) << same.howFar();
    EXPECT_EQ(same.words, plain.words);
    ASSERT_GT(routines, 0u);
    std::vector<uint32_t> order;
    for (uint32_t r = 0; r < routines; ++r)
        order.push_back(r);
    EXPECT_EQ(seen, order);
    EXPECT_EQ(same.scheduled, order);
    // Without bit 44 the stage never runs, so neither does the takeover.
    seen.clear();
    const BackendRun off = runBackend(tokens, 0, hooks);
    EXPECT_TRUE(off.encoded) << off.howFar();
    EXPECT_TRUE(seen.empty());
    // A scheduler's failure is the stage's: the compile stops with it.
    CompileHooks failing;
    failing.scheduler = [](SCM_SHADER_INFO_KRV*, uint32_t) { return static_cast<int32_t>(SCM_E_OUTOFMEMORY); };
    const BackendRun failed = runBackend(tokens, kSchedule, failing);
    EXPECT_EQ(failed.result, SCM_E_OUTOFMEMORY);
    EXPECT_EQ(failed.lastStage, kScheduleStage);
    EXPECT_EQ(failed.liveBlocks, 0u);
    // After scheduling, a capture point sees the scheduled program: it runs
    // as the program at the option capture point does.
    const std::vector<StageCapture> points = {
        {kOptionCaptureStage, nullptr, "the passes before constant resolution"},
        {kAfterScheduleStage, kScheduleStage, "combining and scheduling"},
    };
    MirCompareOptions o;
    o.stepBudget = 20000;
    seen.clear();
    const StageRuns at = runAtStages(tokens, o, false, kSchedule, &points, hooks);
    ASSERT_TRUE(at.stages[0].reached && at.stages[1].reached);
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(at.stages[1].runError, "");
    EXPECT_EQ(mirRunsDifference(at.stages[0].runs, at.stages[1].runs, o), "");
}
