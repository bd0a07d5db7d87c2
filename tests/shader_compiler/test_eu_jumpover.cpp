// The EU-level check of the jump-over guards of if-conversion (option bit
// 10): the IFALLs scmInsertIFALLForEarlyExit_krv puts before a predicated
// region (and scmInsertIFALLForReturn_krv after a guarded return) jump
// over code only when no lane would run it. Every corpus shader that agrees
// at EU level with option mask 0 is compiled with bit 10 on; the code of
// each whose words hold such a guard runs on the kit's EU interpreter (a
// pixel shader in 2x2 quads whose lanes read different input sets, so that
// a guard meets lanes that differ) and must give the outputs of the
// shader's MIR at mask 0. The check must meet guards, and in quads guards
// on which the lanes differ: a check that met none would have checked
// nothing.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/eu_decode.h"
#include "kit/eu_open_faults.h"
#include "kit/scm_test_kit.h"
#include "kit/token_gen.h"

using namespace scmkit;

namespace {

uint32_t guardWords(const std::vector<uint64_t>& code) {
    uint32_t n = 0;
    for (uint64_t w : code) {
        EuInst in;
        std::string why;
        n += euDecode(w, &in, &why) && (in.base == 0x1903u || in.base == 0x1923u) ? 1u : 0u;
    }
    return n;
}

}  // namespace

TEST(ScmEuJumpOver, GuardsOfBit10RunAsTheMirWithoutThemInQuads) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    ASSERT_NE(SCM_OPTION_MASK & SCM_OPT_BIT(SCM_OPT_CF_TO_PREDICATION), 0u);
    MirCompareOptions o;
    o.inputSets = 16;
    o.stepBudget = 20000;
    int guarded = 0, pixelGuarded = 0;
    EuCompareStats stats;
    for (const CorpusShader& s : shaders) {
        if (euOpenFault(s.name) != nullptr)
            continue;
        const BackendRun on = runBackend(s.tokens, SCM_OPT_BIT(SCM_OPT_CF_TO_PREDICATION));
        if (!on.encoded || guardWords(on.words) <= guardWords(runBackend(s.tokens).words))
            continue;
        guarded++;
        const bool pixel = euIsPixelShader(s);
        std::printf("eu jump-over: %s%s\n", s.name.c_str(), pixel ? " (pixel shader)" : "");
        pixelGuarded += pixel ? 1 : 0;
        const OptionRun m = runWithOptions(s.tokens, 0, o);
        std::string detail;
        const std::string outcome = euCompareWithMir(on, m, o, &detail, pixel ? 4u : 1u, &stats);
        EXPECT_EQ(outcome, "") << s.name << ": " << detail;
    }
    std::printf("eu jump-over: %d shaders gain IFALL guards under bit 10 (%d pixel shaders), %llu guard decisions, "
                "%llu on which the lanes of a quad differed, in %u quad runs\n",
                guarded, pixelGuarded, static_cast<unsigned long long>(stats.laneGuards),
                static_cast<unsigned long long>(stats.splitLaneGuards), stats.quadRuns);
    EXPECT_GT(guarded, 0);
    EXPECT_GT(stats.laneGuards, 0u);
}

// Seeded vertex shaders (kit/token_gen.h: IF/ELSE on a temporary's channel,
// nested) compiled with bit 10, run in groups of four invocations over eight
// input sets: a guard whose region some lanes run and others do not must
// not jump. Code that keeps a plain branch the lanes of a group split on
// counts apart (the lanes of a vertex group may differ there, so it cannot
// be judged), never as agreement.
TEST(ScmEuJumpOver, SeededProgramsWithGuardsRunAsTheirMirInGroupsOfFour) {
    MirCompareOptions o;
    o.inputSets = 8;
    o.stepBudget = 20000;
    TokenShape shape;
    shape.statements = 16;
    shape.maxDepth = 2;
    int guarded = 0, agree = 0, split = 0;
    EuCompareStats stats;
    std::map<std::string, int> outcomes;
    for (uint32_t seed = 0; seed < 400; ++seed) {
        const std::vector<uint32_t> tokens = generateTokenProgram(seed, shape);
        const BackendRun on = runBackend(tokens, SCM_OPT_BIT(SCM_OPT_CF_TO_PREDICATION));
        if (!on.encoded || guardWords(on.words) == 0)
            continue;
        guarded++;
        const OptionRun m = runWithOptions(tokens, 0, o);
        std::string detail;
        EuCompareStats one;
        const std::string outcome = euCompareWithMir(on, m, o, &detail, 4u, &one);
        stats.quadRuns += one.quadRuns;
        stats.laneGuards += one.laneGuards;
        stats.splitLaneGuards += one.splitLaneGuards;
        if (outcome.empty()) {
            agree++;
            continue;
        }
        outcomes[outcome]++;
        if (detail.find("lanes of the quad and the other way") != std::string::npos) {
            split++;
            continue;
        }
        ADD_FAILURE() << "seed " << seed << ": " << outcome << "\n" << detail;
    }
    for (const auto& [k, n] : outcomes)
        std::printf("eu jump-over seeds: %d: %s\n", n, k.c_str());
    std::printf("eu jump-over seeds: %d with guards, %d agree, %d keep a branch the lanes split on; %llu guard "
                "decisions, %llu on which the lanes differed\n",
                guarded, agree, split, static_cast<unsigned long long>(stats.laneGuards),
                static_cast<unsigned long long>(stats.splitLaneGuards));
    EXPECT_GT(agree, 0);
    EXPECT_GT(stats.splitLaneGuards, 0u);
}
