// Seeded random vertex shaders (kit/token_gen.h) compiled through the entry
// point with option mask 0, their EU code run on the kit's EU interpreter
// against their MIR at the constant-immediate entrance (kit/eu_compare.h):
// every seed compiles and agrees, except the seeds listed with the compiler
// fault they show. The shapes with loops are left out: before if-conversion
// the MIR of a DX10 loop guards its body with a loop predicate no
// instruction writes (the MIR interpreter cannot run it), and at EU level
// DX10 loops do not set their loop predicate (the compiler's open fault).

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/scm_test_kit.h"
#include "kit/token_gen.h"

using namespace scmkit;

namespace {

// Seeds that show a compiler fault not mended yet, with the fault.
const std::map<uint32_t, const char*> kOpenSeeds = {};

void checkSeeds(uint32_t first, uint32_t count, const TokenShape& shape, int failuresShown) {
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 20000;
    std::map<std::string, int> outcomes;
    int agree = 0, openSeen = 0;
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
    std::printf("eu random: %d of %u seeds agree at EU level, %d on the open list\n", agree, count, openSeen);
    int listed = 0;
    for (const auto& [seed, why] : kOpenSeeds)
        listed += seed >= first && seed < first + count ? 1 : 0;
    EXPECT_EQ(openSeen, listed);
}

}  // namespace

// 2,000 seeds in four blocks of 500 (which CI runs side by side).
class ScmEuRandom : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ScmEuRandom, StraightLineAndIfProgramsAgreeAtEuLevel) { checkSeeds(GetParam() * 500u, 500u, TokenShape(), 2); }

INSTANTIATE_TEST_SUITE_P(Seeds, ScmEuRandom, ::testing::Values(0u, 1u, 2u, 3u));
