// Seeded random vertex shaders (kit/token_gen.h) compiled through the entry
// point, their EU code run on the kit's EU interpreter against their MIR at
// the constant-immediate entrance with option mask 0 (kit/eu_compare.h):
// every seed compiles and agrees, except the seeds listed with the compiler
// fault they show. 2,000 straight-line and IF programs; 1,000 with counted
// DX10 loops (nested too) that leave by BREAKC; 2,400 of the grown shapes:
// conditional and plain BREAK, CONTINUE and RETC with several routines
// called by CALL and CALLC from the main program, from loops and from each
// other, half of them also writing an output through a register index; and
// small blocks of carry and borrow (flag writes) and of a register-indexed
// temporary array, whose open seeds show faults not mended yet; 600 with
// counted loops the loop counter runs (compiled with the loop-counter
// passes, TokenShape::counterLoops). Each check counts what the agreeing
// code holds (loops, flag writes, indexed registers and indexed writes,
// guarded branches, calls, calls inside loops, calls of several routines,
// loop-counter branches, branches with filled delay slots, branches grouped
// with the words before them), so a shape that stops reaching the EU fails.
// Guarded branches are those a predicate decides: if-conversion turns every
// conditional break, continue, return and call into a predicated body under
// an IFANY on the predicate (its own guard P7). One count stays 0 here,
// grouped branches: no word is combined with a branch in
// these programs (the group that ties words to a branch is that of a shader
// model 5 interface call's BLI, and the generator makes no interface
// calls). A
// hand-made shader checks a relative output write against values worked
// out by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/eu_census.h"
#include "kit/eu_interpreter.h"
#include "kit/kit_memory.h"
#include "kit/scm_test_kit.h"
#include "kit/token_gen.h"

using namespace scmkit;

namespace {

// Seeds that show a compiler fault not mended yet, with the fault.
const std::map<uint32_t, const char*> kOpenSeeds = {
};

// What the agreeing seeds' code holds (kit/eu_census.h).
using Census = EuCensus;

// Compiles seeds first..first+count-1 with `optionMask` and compares each
// seed's code with its MIR at mask 0 (at `mirMask`, or at `optionMask` with
// `sameMaskMir`).
Census checkSeeds(uint32_t first, uint32_t count, const TokenShape& shape, int failuresShown,
                  uint64_t optionMask = 0, bool sameMaskMir = false, uint64_t mirMask = 0) {
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 20000;
    std::map<std::string, int> outcomes;
    Census census;
    int openSeen = 0;
    for (uint32_t seed = first; seed < first + count; ++seed) {
        const std::vector<uint32_t> tokens = generateTokenProgram(seed, shape);
        // The MIR's compile runs to the end: where its mask is the code's,
        // its words are the code (one compile, not two).
        const bool oneCompile = optionMask == mirMask || sameMaskMir;
        CompileHooks hooks;
        hooks.toTheEnd = oneCompile;
        const OptionRun m = runWithOptions(tokens, sameMaskMir ? optionMask : mirMask, o, hooks);
        const BackendRun b = oneCompile ? m.compile : runBackend(tokens, optionMask);
        std::string outcome, detail;
        if (!b.encoded)
            outcome = "does not compile: " + b.howFar();
        else
            outcome = euCompareWithMir(b, m, o, &detail);
        if (outcome.empty()) {
            euCensusAdd(b.words, &census);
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
    std::printf("eu random (mask 0x%llx): %d of %u seeds agree at EU level, %d on the open list; of them with loops "
                "%d, flag writes %d, indexed registers %d, indexed writes %d, guarded branches %d, calls %d, calls "
                "inside loops %d, several routines %d, loop-counter branches %d, filled delay slots %d, grouped "
                "branches %d\n",
                static_cast<unsigned long long>(optionMask), census.agree, count, openSeen, census.loops,
                census.flagWrites, census.indexed, census.indexedWrites, census.guarded, census.calls,
                census.callsInLoops, census.routines, census.loopCounter, census.delaySlots, census.branchGroups);
    int listed = 0;
    for (const auto& [seed, why] : kOpenSeeds)
        listed += seed >= first && seed < first + count ? 1 : 0;
    EXPECT_EQ(openSeen, listed);
    return census;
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
    EXPECT_GT(checkSeeds(100000u + GetParam() * 250u, 250u, shape, 2).loops, 100);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScmEuRandomLoops, ::testing::Values(0u, 1u, 2u, 3u));


// The grown shapes, in four blocks each (which CI runs side by side):
// guards and routines, 1,200 seeds; the same with outputs written through a
// register index, 1,200 seeds; carry and borrow, and a register-indexed
// temporary array, 40 seeds each, whose open seeds are listed above.
TokenShape guardsAndRoutines() {
    TokenShape s;
    s.loops = true;
    s.guards = true;
    s.routines = 3;
    return s;
}

class ScmEuRandomShapes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ScmEuRandomShapes, GuardedBranchesAndRoutinesAgreeAtEuLevel) {
    const Census c = checkSeeds(300000u + GetParam() * 300u, 300u, guardsAndRoutines(), 2);
    EXPECT_GT(c.calls, 200);
    EXPECT_GT(c.loops, 200);
    // Branches a predicate decides, calls from inside loops, and calls of
    // two or more routines.
    EXPECT_GT(c.guarded, 150);
    EXPECT_GT(c.callsInLoops, 60);
    EXPECT_GT(c.routines, 120);
}

TEST_P(ScmEuRandomShapes, RelativeOutputsAgreeAtEuLevel) {
    TokenShape s = guardsAndRoutines();
    s.relativeOutputs = true;
    const Census c = checkSeeds(600000u + GetParam() * 300u, 300u, s, 2);
    EXPECT_GT(c.indexed, 250);
    EXPECT_GT(c.indexedWrites, 250);
}

TEST_P(ScmEuRandomShapes, FlagWritesAgreeAtEuLevel) {
    TokenShape s;
    s.loops = true;
    s.flags = true;
    const Census c = checkSeeds(200000u + GetParam() * 50u, 50u, s, 2);
    EXPECT_GT(c.flagWrites, 40);
}

// The array in registers (option bit 41), its code compared with the MIR of
// the same compile.
TEST_P(ScmEuRandomShapes, RelativeDestinationsAgreeAtEuLevel) {
    TokenShape s = guardsAndRoutines();
    s.relative = true;
    const Census c = checkSeeds(400000u + GetParam() * 10u, 10u, s, 2, SCM_OPT_BIT(SCM_OPT_XARRAY_IN_REGS), true);
    EXPECT_GT(c.indexedWrites, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScmEuRandomShapes, ::testing::Values(0u, 1u, 2u, 3u));


// Counted loops the loop counter can run (TokenShape::counterLoops) beside
// the ordinary counted loops, compiled with the passes that take them onto
// LPC0: the DX10 loop-test fusion (option bit 19, which makes the LOOP and
// its BREAKC one compare-and-branch at the head), the marking of uniform
// loops (bits 4 and 39: a loop if-conversion turns into a predicated one
// keeps no head to convert), the induction-variable pass (bits 3, 6 and 23:
// it marks the counter's step) and the loop-counter conversion (bit 53).
// The code must give the outputs of the MIR with bit 19 alone, where the
// loops run on their general registers, so the conversion itself is checked;
// bit 19's MIR peephole is in the reference because its constant algebra
// takes x * 0 as 0 by design, whatever x (a NaN, an infinity, the sign of
// the zero), where the MIR at mask 0 multiplies. Most programs hold a
// loop-counter branch.
constexpr uint64_t kLoopTestFusion = SCM_OPT_BIT(SCM_OPT_PEEPHOLE);
constexpr uint64_t kLoopCounterPasses = kLoopTestFusion | SCM_OPT_BIT(SCM_OPT_DEADCODE) |
                                        SCM_OPT_BIT(SCM_OPT_DCE_39) | SCM_OPT_BIT(SCM_OPT_WEBS_LOCAL_CSE) |
                                        SCM_OPT_BIT(SCM_OPT_PRE_IV) | SCM_OPT_BIT(SCM_OPT_IV) |
                                        SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER);

class ScmEuRandomLoopCounter : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ScmEuRandomLoopCounter, LoopCounterBranchesAgreeAtEuLevel) {
    TokenShape s;
    s.loops = true;
    s.counterLoops = true;
    const Census c = checkSeeds(700000u + GetParam() * 150u, 150u, s, 2, kLoopCounterPasses, false, kLoopTestFusion);
    EXPECT_GT(c.loopCounter, 40);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScmEuRandomLoopCounter, ::testing::Values(0u, 1u, 2u, 3u));


// A hand-made vertex shader whose outputs o1-o2 form one index range and
// are written again through a register index taken from the input: the EU
// code must change exactly the output the index names, with the register
// the index is computed in (the index counts slots from o0: index 0 is o1),
// while the input still holds a register of its own.
//   mov o1, l(1,1,1,1); mov o2, l(2,2,2,2)
//   and r0.<c>, v0.x, 1; mov o[r0.<c> + 1], v0; mov o0, v0; ret
TEST(ScmEuRelativeOutput, AWriteThroughARegisterIndexChangesTheOutputItNames) {
    struct Case {
        uint32_t inputX;
        uint32_t channel;   // of r0 that holds the index
    };
    const Case cases[] = {{0x10u, 0}, {0x11u, 0}, {0x20u, 2}, {0x23u, 3}};
    for (const Case& c : cases) {
        Dx10Program p(1, 5, 0);
        p.op(95, {dx10MaskOperand(1, 15), 0});         // dcl_input v0
        p.op(103, {dx10MaskOperand(2, 15), 0, 1});     // dcl_output_siv o0, position
        p.op(101, {dx10MaskOperand(2, 15), 1});
        p.op(101, {dx10MaskOperand(2, 15), 2});
        p.op(91, {dx10MaskOperand(2, 15), 1, 2});      // dcl_indexrange o1, 2
        p.op(104, {1});                                 // dcl_temps 1
        for (uint32_t o = 1; o < 3; ++o)
            p.op(54, {dx10MaskOperand(2, 15), o, dx10Operand(4, 2, 0, 0, 0), o, o, o, o});
        p.op(1, {dx10MaskOperand(0, 1u << c.channel), 0, dx10Operand(1, 2, 2, 0, 1), 0, dx10Operand(4, 1, 0, 0, 0), 1});
        p.op(54, {dx10Operand(2, 2, 0, 15, 1) | (3u << 22), 1, dx10Operand(0, 2, 2, c.channel, 1), 0,
                  dx10Operand(1, 2, 1, 0xE4, 1), 0});
        p.op(54, {dx10MaskOperand(2, 15), 0, dx10Operand(1, 2, 1, 0xE4, 1), 0});   // v0 stays live until here
        p.op(62);
        const BackendRun b = runBackend(p.finish());
        ASSERT_TRUE(b.encoded) << b.howFar();
        EuInterpreter eu;
        eu.inputRegs = b.inputRegs;
        eu.inputUsages = b.inputUsages;
        const uint32_t v0[4] = {c.inputX, 0x3F800000u, 0x40000000u, 0x40400000u};
        for (uint32_t k = 0; k < 4; ++k)
            eu.memory.write(MirMemory::kInput, mirInputKey(0, k, 0), v0[k]);
        ASSERT_TRUE(eu.run(b.words)) << eu.error;
        // The emits in slot order: o0 = v0, then o1 and o2, the one the
        // index names holding v0 too.
        const uint32_t named = 1u + (c.inputX & 1u);
        std::vector<std::vector<uint32_t>> got;
        for (const MirEvent& e : eu.events) {
            const size_t n = std::min<size_t>(4, e.values.size());
            got.push_back(std::vector<uint32_t>(e.values.begin(), e.values.begin() + static_cast<std::ptrdiff_t>(n)));
        }
        ASSERT_EQ(got.size(), 3u) << "input x " << c.inputX;
        EXPECT_EQ(got[0], std::vector<uint32_t>(v0, v0 + 4));
        for (uint32_t o = 1; o < 3; ++o) {
            const std::vector<uint32_t> want =
                o == named ? std::vector<uint32_t>(v0, v0 + 4) : std::vector<uint32_t>(4, o);
            EXPECT_EQ(got[o], want) << "o" << o << ", input x " << c.inputX << ", index in r0." << "xyzw"[c.channel];
        }
    }
}
