// Seeded random vertex shaders (kit/token_gen.h) compiled through the entry
// point with option mask 0, their EU code run on the kit's EU interpreter
// against their MIR at the constant-immediate entrance (kit/eu_compare.h):
// every seed compiles and agrees, except the seeds listed with the compiler
// fault they show: 2,000 straight-line and IF programs, and 1,000 with
// counted DX10 loops (nested too) that leave by BREAKC.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/eu_decode.h"
#include "kit/scm_test_kit.h"
#include "kit/token_gen.h"

using namespace scmkit;

namespace {

// Seeds that show a compiler fault not mended yet, with the fault.
const std::map<uint32_t, const char*> kOpenSeeds = {};

// Whether the code branches backwards (a loop).
bool hasBackwardBranch(const std::vector<uint64_t>& words) {
    for (uint64_t w : words) {
        EuInst in;
        std::string why;
        if (euDecode(w, &in, &why) && in.isBranch() && in.branchOffset < 0)
            return true;
    }
    return false;
}

// Returns the number of agreeing seeds whose code loops.
int checkSeeds(uint32_t first, uint32_t count, const TokenShape& shape, int failuresShown) {
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 20000;
    std::map<std::string, int> outcomes;
    int agree = 0, openSeen = 0, looping = 0;
    for (uint32_t seed = first; seed < first + count; ++seed) {
        const std::vector<uint32_t> tokens = generateTokenProgram(seed, shape);
        const BackendRun b = runBackend(tokens);
        std::string outcome, detail;
        if (!b.encoded) {
            outcome = "does not compile: " + b.howFar();
        } else {
            const OptionRun m = runWithOptions(tokens, 0, o);
            outcome = euCompareWithMir(b, m, o, &detail);
        }
        if (outcome.empty()) {
            agree++;
            looping += hasBackwardBranch(b.words) ? 1 : 0;
            EXPECT_EQ(kOpenSeeds.count(seed), 0u) << "seed " << seed << " agrees now: it leaves the open list";
            continue;
        }
        const auto open = kOpenSeeds.find(seed);
        if (open != kOpenSeeds.end()) {
            openSeen++;
            continue;
        }
        if (outcomes[outcome]++ < failuresShown)
            ADD_FAILURE() << "seed " << seed << ": " << outcome << "\n" << detail;
    }
    for (const auto& [k, n] : outcomes)
        std::printf("eu random: %d seeds: %s\n", n, k.c_str());
    std::printf("eu random: %d of %u seeds agree at EU level (%d of them loop), %d on the open list\n", agree, count,
                looping, openSeen);
    int listed = 0;
    for (const auto& [seed, why] : kOpenSeeds)
        listed += seed >= first && seed < first + count ? 1 : 0;
    EXPECT_EQ(openSeen, listed);
    return looping;
}

}  // namespace

// 2,000 seeds in four blocks of 500 (which CI runs side by side).
class ScmEuRandom : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ScmEuRandom, StraightLineAndIfProgramsAgreeAtEuLevel) { checkSeeds(GetParam() * 500u, 500u, TokenShape(), 2); }

INSTANTIATE_TEST_SUITE_P(Seeds, ScmEuRandom, ::testing::Values(0u, 1u, 2u, 3u));


// 1,000 seeds with counted loops, in four blocks of 250.
class ScmEuRandomLoops : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ScmEuRandomLoops, ProgramsWithCountedLoopsAgreeAtEuLevel) {
    TokenShape shape;
    shape.loops = true;
    // Most of these programs hold a loop that the compiled code keeps.
    EXPECT_GT(checkSeeds(100000u + GetParam() * 250u, 250u, shape, 2), 100);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScmEuRandomLoops, ::testing::Values(0u, 1u, 2u, 3u));
