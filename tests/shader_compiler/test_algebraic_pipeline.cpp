// Algebraic simplification in the whole compile. The entry's option mask
// never lets bit 15 through (ScmPipeline.GatesFollowTheOptionWordAndTheShader
// shows the all-ones mask never reaching the stage); forced into the option
// word after initialisation through the compile hook, the pass runs, and on
// seeded programs its output runs as its input did, and the program at the
// option runs' capture point runs as the normal compile's, within the ulps of
// reassociated float arithmetic on one-binade inputs.

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/scm_test_kit.h"
#include "kit/token_gen.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

const char* const kStage = "scmAlgebraicSimplification_krv";

// A vs_2_0 program of seeded chains of adds and multiplies of constants
// (sums into r0, products into r1, a product of two reciprocals into r2 (a
// reciprocal square root is translated through a move, which no tree
// crosses), each chain
// read once by the next link), combined into the position: one block of
// single-use trees.
std::vector<uint32_t> chainProgram(uint32_t seed) {
    enum : uint32_t { kTemp = 0, kConst = 2, kRastOut = 4, kMov = 1, kAdd = 2, kMul = 5, kRcp = 6 };
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    std::vector<uint32_t> t = {0xFFFE0200u};
    auto op3 = [&](uint32_t op, uint32_t dst, uint32_t aType, uint32_t a, uint32_t bType, uint32_t b) {
        t.insert(t.end(), {dx9Instr(op, 3), dx9Dst(kTemp, dst), dx9Src(aType, a), dx9Src(bType, b)});
    };
    auto chain = [&](uint32_t op, uint32_t dst, uint32_t links) {
        op3(op, dst, kConst, pick(8), kConst, pick(8));
        for (uint32_t i = 0; i < links; ++i) {
            if (pick(2))
                op3(op, dst, kTemp, dst, kConst, pick(8));
            else
                op3(op, dst, kConst, pick(8), kTemp, dst);
        }
    };
    chain(kAdd, 0, 2 + pick(5));
    chain(kMul, 1, 1 + pick(4));
    t.insert(t.end(), {dx9Instr(kRcp, 2), dx9Dst(kTemp, 2), dx9Src(kConst, pick(8), 0x00)});
    t.insert(t.end(), {dx9Instr(kRcp, 2), dx9Dst(kTemp, 3), dx9Src(kConst, pick(8), 0x55)});
    op3(kMul, 2, kTemp, 2, kTemp, 3);
    op3(pick(2) ? kAdd : kMul, 0, kTemp, 0, kTemp, 1);
    op3(kMul, 0, kTemp, 0, kTemp, 2);
    t.insert(t.end(), {dx9Instr(kMov, 2), dx9Dst(kRastOut, 0), dx9Src(kTemp, 0)});
    t.push_back(0x0000FFFFu);
    return t;
}

// The pass's entrance, the stage that always follows it, and the option
// runs' capture point.
const std::vector<StageCapture>& points() {
    static const std::vector<StageCapture> p = {
        {kStage, nullptr, "the passes before algebraic simplification"},
        {"scmClearMIRPred_krv", kStage, "algebraic simplification"},
        {kOptionCaptureStage, nullptr, "the rest"},
    };
    return p;
}

MirCompareOptions floatOptions() {
    MirCompareOptions o;
    o.inputSets = 8;
    o.stepBudget = 20000;
    o.oneBinadeInputs = true;
    o.floatUlps = 4 * kMirUlpsPerTreeLevel;
    return o;
}

// One seeded program compiled with bit 15 forced: the program after the
// pass runs as before it, and at the capture point as the normal compile's.
// Counts the programs the pass changed and those the interpreter cannot run.
size_t functions(const std::string& listing) {
    size_t n = 0;
    for (const char* f : {"] RCP ", "] RSQ "})
        for (size_t at = listing.find(f); at != std::string::npos; at = listing.find(f, at + 1))
            ++n;
    return n;
}

void checkForced(const std::vector<uint32_t>& tokens, const std::string& what, int* compared, int* changed,
                 int* cannotRun, int* merged = nullptr) {
    const MirCompareOptions o = floatOptions();
    CompileHooks hooks;
    hooks.forcedBits = SCM_OPT_BIT(SCM_OPT_ALGEBRAIC);
    const StageRuns on = runAtStages(tokens, o, true, 0, &points(), hooks);
    EXPECT_EQ(on.compile.liveBlocks, 0u) << what;
    ASSERT_TRUE(on.stages[0].reached && on.stages[1].reached) << what << ": " << on.compile.howFar();
    if (!on.stages[0].runError.empty()) {
        (*cannotRun)++;
        return;
    }
    EXPECT_EQ(on.stages[1].runError, "") << what;
    EXPECT_EQ(mirRunsDifference(on.stages[0].runs, on.stages[1].runs, o), "")
        << what << "\nbefore:\n" << on.stages[0].listing << "after:\n" << on.stages[1].listing;
    *changed += on.stages[0].listing != on.stages[1].listing ? 1 : 0;
    if (merged != nullptr)
        *merged += functions(on.stages[1].listing) < functions(on.stages[0].listing) ? 1 : 0;
    // The normal compile, without the bit, at the capture point.
    const OptionRun plain = runWithOptions(tokens, 0, o);
    const OptionRun forced = runWithOptions(tokens, 0, o, hooks);
    ASSERT_TRUE(plain.captured && forced.captured) << what;
    EXPECT_EQ(forced.runError, "") << what;
    EXPECT_EQ(mirRunsDifference(plain.runs, forced.runs, o), "") << what;
    (*compared)++;
}

}  // namespace

TEST(ScmAlgebraicPipeline, ForcedOnSeededProgramsKeepTheirOutputs) {
    int compared = 0, changed = 0, cannotRun = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        TokenShape shape;
        shape.statements = 10 + seed % 8;
        shape.maxDepth = seed % 2 == 0 ? 0 : 2;
        shape.loops = seed % 3 == 0;
        checkForced(generateTokenProgram(seed, shape), "program " + std::to_string(seed), &compared, &changed,
                    &cannotRun);
    }
    std::printf("algebraic pipeline: %d seeded programs compared, %d changed by the pass, %d not runnable\n", compared,
                changed, cannotRun);
    EXPECT_GT(compared, 40);
    EXPECT_TRUE(compileLockFree());
}

TEST(ScmAlgebraicPipeline, ForcedOnSeededChainsKeepTheirOutputs) {
    int compared = 0, changed = 0, cannotRun = 0, merged = 0;
    constexpr int kSeeds = 40;
    for (uint32_t seed = 1; seed <= kSeeds; ++seed)
        checkForced(chainProgram(seed), "chains " + std::to_string(seed), &compared, &changed, &cannotRun, &merged);
    std::printf("algebraic pipeline: %d seeded chain programs compared, %d changed by the pass, %d with merged "
                "functions, %d not runnable\n",
                compared, changed, merged, cannotRun);
    EXPECT_EQ(compared, kSeeds);
    // Every program has a reciprocal pair under a product.
    EXPECT_EQ(changed, kSeeds);
    EXPECT_EQ(merged, kSeeds);
    EXPECT_TRUE(compileLockFree());
}
