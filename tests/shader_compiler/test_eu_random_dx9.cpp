// Seeded random Direct3D 9 shaders (kit/token_gen_dx9.h), vs_3_0, ps_3_0
// and vs_2_0, compiled through the entry point with branch delay-slot
// filling on (option bit 42), their EU code run on the kit's EU interpreter
// against their MIR at the constant-immediate entrance with option mask 0
// (kit/eu_compare.h; one lane per input set; Direct3D 9 float outputs,
// which need not keep denormals, agree within the smallest normal): every
// seed compiles and agrees, except the seeds listed with the fault they
// show. 1,800 seeds of
// rep/loop (aL, defined and driver counts), if/if_comp/else,
// break/breakc and relative constants c[a0.x + k], c[aL + k] (vertex
// shaders) and texld/texkill (pixel shaders, one block of them with
// negated and absolute input reads), in six blocks (vs_2_0 within its
// model); 80 seeds of the whole shape (routines called by
// call/callnz, setp, predicated instructions, if p0, breakp, modified
// input reads); 200 vs_3_0 seeds that also write o[aL + 1] in a loop
// (relative outputs). Each block
// counts what the agreeing code holds (eu_census.h), so a shape that stops
// reaching the EU fails: backward branches, filled delay slots, branches a
// predicate decides, indexed writes. Counted but unreachable here:
// loop-counter branches (IBLPC, the LPCMP it is encoded as), since the
// loop-counter conversion and loop splitting take only shader model 4 and
// later; flag writes (no DX9 instruction asks for the condition flags; the
// DX10 check has them from UADDC and USUBB); grouped branches (the BLI
// group of interface calls). Pixel shaders run one lane per input set: a DX9 if_comp or breakc
// on per-pixel values compiles to a plain branch (no if-conversion is asked
// for), whose lanes split in a quad.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/eu_census.h"
#include "kit/eu_compare.h"
#include "kit/scm_test_kit.h"
#include "kit/token_gen_dx9.h"

using namespace scmkit;

namespace {

constexpr uint64_t kDelaySlots = SCM_OPT_BIT(SCM_OPT_BRANCH_DELAY_SLOTS);

// Seeds that show a fault not mended yet, with the fault. Vertex-shader
// seeds as they stand, pixel-shader seeds plus kPixelSeed.
constexpr uint32_t kPixelSeed = 1u << 31;
const char* const kOutputsDiffer = "not judged yet: the EU code gives other outputs than the MIR";
const char* const kEuCannotRun = "not judged yet: the EU code jumps outside the code";
const std::map<uint32_t, const char*> kOpenSeeds = {
#include "test_eu_random_dx9_open.inc"
};

struct Block {
    uint32_t first, count;
    Dx9TokenShape shape;
};

// Compiles the seeds of a block with delay-slot filling and compares each
// seed's code with its MIR at mask 0.
EuCensus checkDx9Seeds(const Block& blk, int failuresShown) {
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 20000;
    o.dx9Floats = true;
    std::map<std::string, int> outcomes;
    EuCensus census;
    int openSeen = 0;
    const uint32_t tag = blk.shape.pixel ? kPixelSeed : 0u;
    for (uint32_t seed = blk.first; seed < blk.first + blk.count; ++seed) {
        const std::vector<uint32_t> tokens = generateDx9TokenProgram(seed, blk.shape);
        const BackendRun b = runBackend(tokens, kDelaySlots);
        std::string outcome, detail;
        if (!b.encoded) {
            outcome = "does not compile: " + b.howFar();
        } else {
            const OptionRun m = runWithOptions(tokens, 0, o);
            outcome = euCompareWithMir(b, m, o, &detail);
        }
        if (outcome.empty()) {
            euCensusAdd(b.words, &census);
            EXPECT_EQ(kOpenSeeds.count(seed | tag), 0u) << "seed " << seed << " agrees now: it leaves the open list";
            continue;
        }
        if (kOpenSeeds.count(seed | tag) != 0) {
            openSeen++;
            continue;
        }
        if (outcomes[outcome]++ < failuresShown)
            ADD_FAILURE() << "seed " << seed << ": " << outcome << "\n" << detail;
    }
    for (const auto& [k, n] : outcomes)
        std::printf("eu random dx9: %d seeds: %s\n", n, k.c_str());
    std::printf("eu random dx9 (%s): %d of %u seeds agree at EU level, %d on the open list; of them with loops %d, "
                "guarded branches %d, calls %d, calls inside loops %d, several routines %d, loop-counter branches %d, "
                "filled delay slots %d, indexed %d, indexed writes %d, flag writes %d, grouped branches %d, "
                "samples %d\n",
                blk.shape.pixel ? "ps_3_0" : blk.shape.model2 ? "vs_2_0" : "vs_3_0", census.agree, blk.count, openSeen,
                census.loops, census.guarded, census.calls, census.callsInLoops, census.routines, census.loopCounter,
                census.delaySlots, census.indexed, census.indexedWrites, census.flagWrites, census.branchGroups,
                census.samples);
    int listed = 0;
    for (const auto& [seed, why] : kOpenSeeds)
        listed += (seed & kPixelSeed) == tag && (seed & ~kPixelSeed) >= blk.first &&
                          (seed & ~kPixelSeed) < blk.first + blk.count
                      ? 1
                      : 0;
    EXPECT_EQ(openSeen, listed);
    return census;
}

// Loops, ifs, breaks and relative constants; no routines or predicates.
Dx9TokenShape flowShape(bool pixel) {
    Dx9TokenShape s;
    s.pixel = pixel;
    s.routines = 0;
    s.predicates = false;
    s.inputModifiers = false;
    return s;
}

}  // namespace

// 1,200 seeds in four blocks of 300 (which CI runs side by side): two of
// vertex shaders, two of pixel shaders (the first with modified input
// reads).
class ScmEuRandomDx9 : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ScmEuRandomDx9, LoopsIfsAndRelativeConstantsAgreeAtEuLevel) {
    const uint32_t shard = GetParam();
    Block blk{(shard % 2) * 300u, 300u, flowShape(shard >= 2)};
    // The first pixel block reads its inputs negated and absolute too.
    blk.shape.inputModifiers = shard == 2;
    const EuCensus c = checkDx9Seeds(blk, 2);
    // Most programs keep a loop, and their loop branches fill delay slots;
    // most branch on a predicate.
    EXPECT_GT(c.loops, 100);
    EXPECT_GT(c.delaySlots, 100);
    EXPECT_GT(c.guarded, 200);
    if (blk.shape.pixel)
        EXPECT_GT(c.samples, 200);
    else
        EXPECT_GT(c.indexed, 250);
}

// The whole shape: routines, predicates and modified input reads too.
TEST_P(ScmEuRandomDx9, RoutinesAndPredicatesAgreeAtEuLevel) {
    const uint32_t shard = GetParam();
    Dx9TokenShape s;
    s.pixel = shard >= 2;
    const EuCensus c = checkDx9Seeds(Block{100000u + (shard % 2) * 20u, 20u, s}, 2);
    EXPECT_GT(c.calls, 2);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScmEuRandomDx9, ::testing::Values(0u, 1u, 2u, 3u));


// vs_3_0 with the outputs o1-o2 written again through aL (o[aL + 1]) in a
// loop after the others: 200 seeds in two blocks.
class ScmEuRandomDx9RelativeOutputs : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ScmEuRandomDx9RelativeOutputs, OutputWritesThroughTheLoopRegisterAgreeAtEuLevel) {
    Dx9TokenShape s = flowShape(false);
    s.relativeOutputs = true;
    const EuCensus c = checkDx9Seeds(Block{300000u + GetParam() * 100u, 100u, s}, 2);
    EXPECT_GT(c.indexedWrites, 80);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScmEuRandomDx9RelativeOutputs, ::testing::Values(0u, 1u));

// vs_2_0: 600 seeds in two blocks, the flow shape within that model.
class ScmEuRandomDx9Model2 : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ScmEuRandomDx9Model2, Vs20LoopsIfsAndRelativeConstantsAgreeAtEuLevel) {
    Dx9TokenShape s = flowShape(false);
    s.model2 = true;
    const EuCensus c = checkDx9Seeds(Block{200000u + GetParam() * 300u, 300u, s}, 2);
    EXPECT_GT(c.loops, 100);
    EXPECT_GT(c.delaySlots, 100);
    EXPECT_GT(c.indexed, 250);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScmEuRandomDx9Model2, ::testing::Values(0u, 1u));
