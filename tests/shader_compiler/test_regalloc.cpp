// The predicate and CRF allocators on hand-built and seeded random programs:
// the allocation checker after every allocation and the interpreter's
// before/after comparison, with and without spills.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "kit/mir_compare.h"
#include "kit/ra_kit.h"
#include "scm_dfa.h"
#include "scm_encode.h"
#include "scm_regmap.h"
#include "scm_stm_shader.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

// Runs a program before and after both allocators; the allocated run maps
// every register through the MIR-to-LIR mapping.
::testing::AssertionResult sameAfterAllocation(MirKit& kit, AllocationChecker& checker, int32_t* result) {
    // The checker is not handed to the allocators here: callers construct it before this call, and
    // it gathers its run counts and problems by itself. That is why its report can be read at the
    // end.
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    if (buildAll(sh) != SCM_OK)
        return ::testing::AssertionFailure() << "blocks";
    MirCompareOptions o;
    // Once allocation has run, the MIR still carries its own register numbers, so the second run
    // has to look each one up in the mapping. Without this flag the interpreter would not exercise
    // the assigned registers at all.
    o.afterAllocated = true;
    o.inputSets = 4;
    // The allocation happens inside the callback, between the two interpreter runs. Its status
    // goes out through the pointer, so a caller can still read it when the comparison itself
    // fails.
    auto r = mirSameResults(sh, [&] { *result = allocateRegisters(sh); }, o);
    if (!r)
        return r;
    if (*result != SCM_OK)
        return ::testing::AssertionFailure() << "allocation result " << std::hex << *result;
    if (!checker.problems.empty())
        return ::testing::AssertionFailure() << checker.problems;
    return ::testing::AssertionSuccess();
}

// Walks the linked instruction list of the kit's routine, so instructions that the spill code
// inserted are counted along with the emitted ones. Comparing the count with zero after allocation
// tells whether anything was stored to or loaded from scratch.
uint32_t countOpcode(MirKit& kit, uint32_t opcode) {
    uint32_t n = 0;
    for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next)
        n += m->opcode == opcode ? 1u : 0u;
    return n;
}

}  // namespace

// The limit falls as the thread group grows: 33 threads still get 256 registers, 100 x 7 = 700
// threads get 72 and 32 x 32 = 1024 threads get 48. At 32 threads to a warp, 1024 x 16 threads
// make the 512 warps of the last row. The wrapping row multiplies to 2^33, which is 0 in 32 bits,
// and must be refused just like the row with a zero dimension.
TEST(ScmRegAlloc, RegisterLimitTable) {
    struct Case {
        uint32_t x, y, z;
        int32_t result;
        uint32_t limit;
    } cases[] = {
        {8, 8, 1, SCM_OK, 256},    {32, 32, 1, SCM_OK, 48},       {33, 1, 1, SCM_OK, 256},
        {100, 7, 1, SCM_OK, 72},   {0, 8, 1, SCM_E_NOTSUPPORTED, 256},
        {0x10000, 0x10000, 2, SCM_E_NOTSUPPORTED, 256},            // wraps
        {1024, 16, 1, SCM_E_NOTSUPPORTED, 256},                    // 512 warps: no register left
    };
    for (const Case& c : cases) {
        MirKit kit(0xFFFA0500u);
        kit.shader()->threadGroupSize[0] = c.x;
        kit.shader()->threadGroupSize[1] = c.y;
        kit.shader()->threadGroupSize[2] = c.z;
        uint32_t limit = 256;
        EXPECT_EQ(scmRaCrfRegisterLimit_krv(kit.shader(), &limit), c.result) << c.x << "x" << c.y << "x" << c.z;
        // The limit column counts for accepted sizes only; a refused size is judged by its result
        // code.
        if (c.result == SCM_OK) {
            EXPECT_EQ(limit, c.limit) << c.x << "x" << c.y << "x" << c.z;
        }
    }
    MirKit pixel;
    // Starting from 0 proves that the 256 expected below was written by the call and not left over
    // from the initial value.
    uint32_t limit = 0;
    EXPECT_EQ(scmRaCrfRegisterLimit_krv(pixel.shader(), &limit), SCM_OK);
    EXPECT_EQ(limit, 256u);
}

// The mapping has gaps. In the full set colour 5 gives register 6 but colour 6 gives register 8,
// and the last colour, 13, gives 15. In the reduced set colour 4 gives 5, colour 5 jumps to 10 and
// colour 6 to 12, with colour 9 ending at 15. The rows sit on both sides of these jumps, where an
// offset that is wrong by one shows up.
TEST(ScmRegAlloc, PredicateColourToRegister) {
    struct Case {
        uint32_t colour;
        bool reduced;
        uint32_t reg;
    } cases[] = {{0, false, 1}, {5, false, 6}, {6, false, 8}, {13, false, 15},
                 {4, true, 5},  {5, true, 10}, {6, true, 12}, {9, true, 15}};
    for (const Case& c : cases)
        EXPECT_EQ(scmRaPredColourToReg_krv(c.colour, c.reduced), c.reg) << c.colour << (c.reduced ? " reduced" : "");
}

TEST(ScmRegAlloc, StraightLineProgramKeepsItsResults) {
    MirKit kit;
    FlowProgram p(kit);
    AllocProgramOptions o;
    o.branches = false;
    emitAllocProgram(p, o);
    p.link();
    AllocationChecker checker;
    int32_t r = 0;
    EXPECT_TRUE(sameAfterAllocation(kit, checker, &r));
    EXPECT_EQ(checker.crfRuns, 1u);
    EXPECT_EQ(checker.predRuns, 1u);
    EXPECT_GT(kit.shader()->crfRegCount, 0u);
    EXPECT_LE(kit.shader()->crfRegCount, 256u);
    // A store to scratch would mean that a web was spilled, which a program this small must not
    // need under the default limit.
    EXPECT_EQ(countOpcode(kit, EU_OP_ITMS), 0u);
    // The state reads 20 after the predicate allocator alone, as FlagPredicateKeepsItsRegister
    // checks; it has to be back at 0 once both allocators are done.
    EXPECT_EQ(kit.shader()->compileState->raState, 0u);
}

TEST(ScmRegAlloc, ComputeLimitSpillsToScratchAndKeepsTheResults) {
    // 32 x 32 x 1: the limit is 48, so 64 live registers spill.
    MirKit kit(0xFFFA0500u);
    kit.shader()->threadGroupSize[0] = 32;
    kit.shader()->threadGroupSize[1] = 32;
    kit.shader()->threadGroupSize[2] = 1;
    FlowProgram p(kit);
    AllocProgramOptions o;
    // Sixteen vectors of four registers give the 64 live registers, 16 more than the limit allows.
    o.vectors = 16;
    o.branches = false;
    emitAllocProgram(p, o);
    p.link();
    AllocationChecker checker;
    int32_t r = 0;
    EXPECT_TRUE(sameAfterAllocation(kit, checker, &r));
    // Spilling has to bring the count down to the limit exactly: more would break the limit, fewer
    // would mean registers were left idle while webs went to scratch.
    EXPECT_EQ(kit.shader()->crfRegCount, 48u);
    EXPECT_GT(countOpcode(kit, EU_OP_ITMS), 0u);
    EXPECT_GT(countOpcode(kit, EU_OP_ITML), 0u);
    // Slots for spilled webs are numbered from 20, so a next slot of 21 or more means that at
    // least one was handed out.
    EXPECT_GE(kit.shader()->nextSpillSlot, 21u);
    // CRF spills are recorded on this list, in contrast to predicate spills, which leave it null
    // (see PredicateSpillFixtures).
    EXPECT_NE(kit.shader()->compileState->spillInsts, nullptr);
}

TEST(ScmRegAlloc, PredicateSpillsRetryUntilTheColouringSucceeds) {
    MirKit kit;
    kit.shader()->shaderFlags |= 1u << 11;   // the reduced set: 10 colours
    FlowProgram p(kit);
    AllocProgramOptions o;
    // Fourteen predicates would just fit the 14 colours of the full set, but not the 10 of the
    // reduced one, so the colouring cannot succeed without a spill.
    o.predicates = 14;
    o.branches = false;
    emitAllocProgram(p, o);
    p.link();
    AllocationChecker checker;
    int32_t r = 0;
    EXPECT_TRUE(sameAfterAllocation(kit, checker, &r));
    EXPECT_TRUE(kit.shader()->compileState->stateFlags & 0x4u);   // a predicate was spilled
    // However many colourings the spills cause, the checker counts a single predicate allocation.
    EXPECT_EQ(checker.predRuns, 1u);
    EXPECT_LE(kit.shader()->maxPredReg, 15u);
}

// The moduli mix the conditions so that they overlap. Seed 9, for example, is tight (9 % 3 == 0)
// and has the reduced predicate set (9 % 4 == 1): it gets 12 + 3 = 15 vectors, or 60 registers
// against a limit of 48, and 12 predicates against 10 colours, so both classes are under pressure
// in one program.
TEST(ScmRegAlloc, SeededRandomProgramsWithAndWithoutSpills) {
    uint32_t spilled = 0, predSpilled = 0, runs = 0;
    // RA_SEEDS in the environment replaces the default of 60 seeds for longer runs. The closing
    // check on the number of runs still expects at least 60.
    for (uint32_t seed = 0; seed < (getenv("RA_SEEDS") ? atoi(getenv("RA_SEEDS")) : 60u); ++seed) {
        const bool tight = seed % 3 == 0;
        MirKit kit(tight ? 0xFFFA0500u : 0xFFFF0500u);
        if (tight) {
            kit.shader()->threadGroupSize[0] = 32;
            kit.shader()->threadGroupSize[1] = 32;
            kit.shader()->threadGroupSize[2] = 1;
        }
        if (seed % 4 == 1)
            kit.shader()->shaderFlags |= 1u << 11;
        FlowProgram p(kit);
        AllocProgramOptions o;
        o.seed = seed;
        o.vectors = tight ? 12 + seed % 6 : 3 + seed % 5;
        o.predicates = seed % 4 == 1 ? 12 : 1 + seed % 3;
        o.branches = seed % 5 != 0;
        emitAllocProgram(p, o);
        p.link();
        AllocationChecker checker;
        int32_t r = 0;
        EXPECT_TRUE(sameAfterAllocation(kit, checker, &r)) << "seed " << seed;
        spilled += countOpcode(kit, EU_OP_ITMS) != 0 ? 1u : 0u;
        predSpilled += (kit.shader()->compileState->stateFlags & 0x4u) ? 1u : 0u;
        runs++;
        // Stopping at the first failing seed keeps the log to one program. The totals below are
        // then taken over fewer seeds and may fail as well.
        if (HasFailure())
            break;
    }
    // These lower bounds guard the test itself: if the generator or the limits changed so that few
    // programs spilled, the comparisons above would still pass while covering little. Of the
    // default 60 seeds, 20 are tight and 15 use the reduced predicate set.
    EXPECT_GT(spilled, 5u);
    EXPECT_GT(predSpilled, 3u);
    EXPECT_GE(runs, 60u);
}

TEST(ScmRegAlloc, LoweredLimitSpillsSmallProgramsHeavily) {
    // Limits of 8, 12 and 16 registers: almost every web spills and registers are
    // borrowed. A refusal (a scalar web read through a vector operand, no
    // register left to borrow) ends the compile cleanly; the others must
    // keep their results.
    uint32_t ok = 0, borrowed = 0, refused = 0;
    for (uint32_t limit : {8u, 12u, 16u}) {
        // The lowered limit is set without naming a shader, so it outlives the kits built below
        // and holds until it is set again.
        scmSetCrfLimitForTests_krv(limit);
        for (uint32_t seed = 0; seed < 40; ++seed) {
            MirKit kit;
            FlowProgram p(kit);
            AllocProgramOptions o;
            o.seed = seed;
            o.vectors = 1 + seed % 3;
            o.outputs = 1;
            o.items = 1 + seed % 5;
            o.predicates = seed % 4;
            emitAllocProgram(p, o);
            p.link();
            ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
            AllocationChecker checker;
            MirCompareOptions mo;
            mo.afterAllocated = true;
            mo.inputSets = 2;
            int32_t r = 0;
            // The comparison is called directly here and not through sameAfterAllocation, which
            // would turn a refusal into a test failure. The refusal has to be sorted out first,
            // from the status the callback stored.
            auto same = mirSameResults(kit.shader(), [&] { r = allocateRegisters(kit.shader()); }, mo);
            // A refused program is left out before its results are looked at, because no complete
            // allocation exists that the second run could be judged by.
            if (r == SCM_E_NOTSUPPORTED) {
                refused++;
                continue;
            }
            EXPECT_EQ(r, SCM_OK) << "limit " << limit << " seed " << seed;
            EXPECT_TRUE(same) << "limit " << limit << " seed " << seed;
            EXPECT_EQ(checker.problems, "") << "limit " << limit << " seed " << seed;
            EXPECT_LE(kit.shader()->crfRegCount, limit);
            ok++;
            // Slots of spilled webs start at 20, so a store to a lower slot is the saving of a
            // borrowed register. The loop stops at the first one, which makes the total a count of
            // programs and not of stores.
            for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next)
                if (m->opcode == EU_OP_ITMS && m->src[1].regNum < 20u) {
                    borrowed++;
                    break;
                }
        }
    }
    // Zero takes the lowered limit away again; otherwise later tests in the same process would
    // allocate under 16 registers.
    scmSetCrfLimitForTests_krv(0);
    // Three limits with 40 seeds give 120 programs, and one that is not refused counts as kept.
    // The bounds on kept and refused programs therefore agree: at most 49 refusals leave at least
    // 71 kept.
    EXPECT_GT(ok, 70u);
    EXPECT_GT(borrowed, 2u);
    EXPECT_LT(refused, 50u);
    std::printf("lowered limits: %u kept, %u with borrows, %u refused\n", ok, borrowed, refused);
}

TEST(ScmRegAlloc, ReusedTemporaryNumbersAreRefused) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    const uint32_t first = scmNextTmpRegNo_krv(sh);
    // The first number stays live while 1,024 more are handed out.
    bool again = false;
    // Numbers are drawn until the first one comes round again; from then on the short circuit
    // stops asking for more. The expectation after the loop confirms that the reuse really took
    // place within 1,024 draws, since without it the refusals below would prove nothing.
    for (uint32_t i = 0; i < 1024; ++i)
        again = again || scmNextTmpRegNo_krv(sh) == first;
    EXPECT_TRUE(again);
    FlowProgram p(kit);
    emitAllocProgram(p, AllocProgramOptions());
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // Both allocators are called directly, so that the second one is seen to refuse on its own
    // account and not because a driver stopped after the first. The program itself is an ordinary
    // one; the refusal comes from the numbers drawn before it was emitted.
    EXPECT_EQ(scmPredRegisterAlloc_krv(sh), SCM_E_NOTSUPPORTED);
    EXPECT_EQ(scmCrfRegisterAlloc_krv(sh), SCM_E_NOTSUPPORTED);
}

TEST(ScmRegAlloc, ShaderWithoutRegistersAllocatesNothing) {
    MirKit kit;
    FlowProgram p(kit);
    p.emit(0, EU_OP_NOP);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    // With a lone NOP there are no webs in either class. The empty case must count as success,
    // with both register totals at zero, and not as a failed colouring.
    EXPECT_EQ(allocateRegisters(kit.shader()), SCM_OK);
    EXPECT_EQ(kit.shader()->crfRegCount, 0u);
    EXPECT_EQ(kit.shader()->maxPredReg, 0u);
}

TEST(ScmRegAlloc, OutOfMemorySweepOverTheAllocatorsAndTheDrPasses) {
    // Every allocation of compiler memory fails in turn; each run ends with
    // success or 0x80000002 (or the sticky out-of-memory state), never worse.
    uint32_t failures = 0;
    for (uint64_t n = 1; n < 2000; ++n) {
        // The whole program is rebuilt for every n, because a run that was cut short may leave the
        // shader half rewritten.
        MirKit kit(0xFFFA0500u);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        sh->threadGroupSize[0] = 32;
        sh->threadGroupSize[1] = 32;
        sh->threadGroupSize[2] = 1;
        sh->shaderFlags |= 1u << 11;
        FlowProgram p(kit);
        AllocProgramOptions o;
        o.seed = 7;
        // Thirteen vectors need 52 registers against a limit of 48, and 12 predicates compete for
        // 10 colours. Both spill paths run, so their allocations are among those made to fail.
        o.vectors = 13;
        o.predicates = 12;
        o.items = 6;
        emitAllocProgram(p, o);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        // The count is taken after the program and its blocks are built, so n numbers the
        // allocations of the passes under test and not those of the setup.
        const uint64_t before = kit.fake().calls();
        kit.fake().failAt(n);
        int32_t r = allocateRegisters(sh);
        // The sticky status can be set while the call still returns success, so both are checked
        // before the next pass may start.
        if (r == SCM_OK && !(sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY))
            r = scmDRPassStatistics_krv(sh);
        if (r == SCM_OK && !(sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY))
            r = scmDRResolvedAalysis_krv(sh, 1);
        const bool oom = r == SCM_E_OUTOFMEMORY || (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY);
        EXPECT_TRUE(r == SCM_OK || oom) << "allocation " << n << ": " << std::hex << r;
        // Fewer than n calls means that the armed failure was never hit: the run went through
        // undisturbed, must have succeeded, and ends the sweep. This has to be worked out before
        // the failure is disarmed and judged.
        const bool reached = kit.fake().calls() - before >= n;
        kit.fake().failAt(0);
        if (!reached) {
            EXPECT_EQ(r, SCM_OK) << "allocation " << n;
            break;
        }
        failures += oom ? 1u : 0u;
        if (HasFailure())
            break;
    }
    EXPECT_GT(failures, 20u);
    // The same over the scratch heap (the growth of the pools and tables).
    uint32_t scratchFailures = 0;
    for (uint64_t n = 1; n < 400; ++n) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        AllocProgramOptions o;
        o.seed = 3;
        o.vectors = 6;
        o.predicates = 3;
        emitAllocProgram(p, o);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        int32_t r = SCM_OK;
        // The failer lives in a scope of its own, so it is gone before the checks and the teardown
        // of the kit. Its request count is copied out while it still exists, and a count below n
        // ends this sweep in the same way as the first.
        uint64_t requests = 0;
        {
            ScratchFailer fail(n);
            r = allocateRegisters(sh);
            if (r == SCM_OK && !(sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY))
                r = scmDRResolvedAalysis_krv(sh, 1);
            requests = fail.requests();
        }
        const bool oom = r == SCM_E_OUTOFMEMORY || (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY);
        EXPECT_TRUE(r == SCM_OK || oom) << "scratch request " << n << ": " << std::hex << r;
        if (requests < n)
            break;
        scratchFailures += oom ? 1u : 0u;
        if (HasFailure())
            break;
    }
    EXPECT_GT(scratchFailures, 0u);
}

TEST(ScmRegAlloc, EndToEndTheWordsCarryTheAllocatorsRegisters) {
    // Zero leaves the normal limit in place, while 16 forces the registers into a small range; the
    // emitted words must match the allocation in both cases.
    for (uint32_t limit : {0u, 16u}) {
        scmSetCrfLimitForTests_krv(limit);
        MirKit kit(0xFFFF0400u);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        AllocProgramOptions o;
        o.seed = 11;
        o.vectors = 4;
        o.predicates = 2;
        o.branches = false;
        emitAllocProgram(p, o);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        ASSERT_EQ(allocateRegisters(sh), SCM_OK);
        ASSERT_EQ(scmDRPassStatistics_krv(sh), SCM_OK);
        ASSERT_EQ(scmDRResolvedAalysis_krv(sh, 1), SCM_OK);
        // The twin of every instruction names the registers the allocation gave.
        std::vector<std::pair<MIR_INST_KRV*, MIR_INST_KRV>> twins;
        std::set<uint32_t> registers;
        for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next) {
            // The twin is a copy taken while the instruction still names MIR registers. Its
            // operands are rewritten to hardware registers through the mapping, which gives an
            // expected word that does not depend on how code generation looks registers up.
            MIR_INST_KRV t = *m;
            // The result goes out through a pointer because the fatal assertions of the test
            // library can only be used in a function that returns void.
            auto phys = [&](uint32_t kind, uint32_t reg, int source, uint32_t* out) {
                RESOURCE_REQ_KRV req = {};
                req.kind = kind;
                req.regNum = reg;
                RESOURCE_KRV res = {};
                ASSERT_TRUE(scmResolveMirToLirMapping_krv(sh, &req, m, source, &res)) << printMir(m);
                *out = res.regNum;
            };
            if ((m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_R) {
                t.dstKind = SCM_MK_HW_R;
                phys(SCM_MK_R, m->dstReg, 0, &t.dstReg);
                registers.insert(t.dstReg);
            }
            for (uint32_t s = 0; s < 3; ++s)
                if (scmRaHasSource(m, s) && m->src[s].kind == SCM_MK_R) {
                    t.src[s].kind = SCM_MK_HW_R;
                    phys(SCM_MK_R, m->src[s].regNum, 1, &t.src[s].regNum);
                }
            twins.push_back({m, t});
        }
        ASSERT_EQ(scmPerformBackPatching_krv(kit.ci(), sh), SCM_OK);
        ASSERT_EQ(scmCodeGenLirFromMir_krv(kit.ci(), sh), SCM_OK);
        STM_SHADER_KRV out;
        std::memset(&out, 0, sizeof out);
        sh->outputShader = &out;
        ASSERT_EQ(scmSetInstanceCode_krv(kit.ci(), sh), SCM_OK);
        uint32_t compared = 0;
        for (auto& [m, t] : twins) {
            // Predicate operands are found through the instruction itself: the
            // twins compare the general registers of unpredicated instructions.
            if (m->euIndex == SCM_NONE || m->opcode != t.opcode || m->pred[SCM_PRED_GUARD].valid ||
                m->dstKind == SCM_MK_P)
                continue;
            u64 w = 0;
            ASSERT_EQ(scmEncodeMirInst_krv(sh, &t, &w), SCM_OK) << printMir(m);
            // Two steps are checked: the word kept on the instruction equals the one encoded from
            // the twin, and the output code holds that same word at the instruction's index. The
            // code size is in bytes and a word takes 8, hence the division in the bound.
            EXPECT_EQ(w, m->euWord) << printMir(m);
            ASSERT_LT(m->euIndex, out.codeSize / 8u);
            EXPECT_EQ(out.code[m->euIndex], m->euWord) << printMir(m);
            compared++;
        }
        EXPECT_GT(compared, 20u);
        EXPECT_GT(registers.size(), 4u);
        // The count is given in groups of four registers, rounded up: 16 registers give (16 + 3) /
        // 4 = 4, and 17 would give 5.
        EXPECT_EQ(out.regCounts[STM_REGCOUNT_TEMPS], (sh->crfRegCount + 3u) / 4u);
        if (limit != 0) {
            EXPECT_EQ(sh->crfRegCount, limit);
        }
    }
    scmSetCrfLimitForTests_krv(0);
}

TEST(ScmRegAlloc, SpillingAnIndexedRangeIsRefused) {
    GraphFixture f;
    MIR_INST_KRV* a = f.load(40);
    f.program.alu(0, SCM_REG_OUTPUT_BASE, 40, 40);
    ASSERT_EQ(f.build(), SCM_OK);
    const uint32_t n = scmRaDefNode(f.kit.shader(), 40, a);
    ASSERT_NE(n, SCM_NONE);
    // The range mark and its width are put on the node by hand, so the refusal can be tested
    // without a program that really indexes registers.
    f.graph.nodes[n].defFlags |= SCM_DEF_INDEXED_RANGE | (2u << SCM_DEF_WIDTH_SHIFT);
    f.graph.nodes[n].state |= SCM_NODE_SPILL;
    EXPECT_EQ(scmNewCrfRegisterSpill_krv(f.kit.shader(), &f.graph, 44), SCM_E_NOTSUPPORTED);
    // The refusal must come before any rewriting, so that the definition still names its MIR
    // register.
    EXPECT_EQ(a->dstKind, static_cast<uint32_t>(SCM_MK_R)) << "nothing was rewritten";
}

TEST(ScmRegAlloc, PredicateSpillFixtures) {
    GraphFixture f(SCM_CLASS_PRED);
    FlowProgram& p = f.program;
    f.load(8);
    MIR_INST_KRV* def = f.compare(4100, 8);
    MIR_INST_KRV* copy = p.emit(0, EU_OP_MOV);   // a copy of the predicate
    copy->dstKind = SCM_MK_P;
    copy->dstReg = 4104;
    copy->src[0] = MirKit::pred(4100);
    MIR_INST_KRV* g1 = guard(p.alu(0, SCM_REG_OUTPUT_BASE, 8), 4100);
    MIR_INST_KRV* g2 = guard(p.alu(0, SCM_REG_OUTPUT_BASE + 1, 8), 4100);   // shares g1's reload
    guard(p.alu(0, SCM_REG_OUTPUT_BASE + 2, 8), 4104);
    MIR_INST_KRV* flag = f.compare(SCM_PRED_FLAG_ZERO, 8);
    guard(p.alu(0, SCM_REG_OUTPUT_BASE + 3, 8), SCM_PRED_FLAG_ZERO);
    ASSERT_EQ(f.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = f.kit.shader();
    const uint32_t n = scmRaDefNode(sh, 4100, def);
    ASSERT_NE(n, SCM_NONE);
    // The spill is requested by marking the node directly, without a colouring, so exactly one
    // known predicate is spilled and the instructions around it can be checked one by one.
    f.graph.nodes[n].state |= SCM_NODE_SPILL;
    ASSERT_EQ(scmPredRegisterSpill_krv(sh, &f.graph), SCM_OK);
    // The definition writes its CRF home, a pass temporary.
    EXPECT_EQ(def->dstKind, static_cast<uint32_t>(SCM_MK_R));
    EXPECT_TRUE(def->dstFlags & SCM_DSTF_PRED_IN_GPR);
    const uint32_t home = def->dstReg;
    EXPECT_GE(home, SCM_PASS_TEMP_FIRST);
    EXPECT_LE(home, SCM_PASS_TEMP_LAST);
    // The copy reads the home directly.
    EXPECT_EQ(copy->src[0].kind, static_cast<uint32_t>(SCM_MK_R));
    EXPECT_EQ(copy->src[0].regNum, home);
    // One reload serves both guarded uses.
    ASSERT_EQ(g1->prev->opcode, EU_OP_MOV);
    EXPECT_EQ(g1->prev->src[0].regNum, home);
    // The guard was redirected from 4100 to the predicate that the reload writes, numbered from
    // the reload base upwards.
    EXPECT_EQ(g1->pred[SCM_PRED_GUARD].reg, g1->prev->dstReg);
    EXPECT_GE(g1->pred[SCM_PRED_GUARD].reg, SCM_PRED_RELOAD_BASE);
    EXPECT_EQ(g2->pred[SCM_PRED_GUARD].reg, g1->pred[SCM_PRED_GUARD].reg);
    // Nothing was inserted between the two guarded instructions, so the second one depends on the
    // reload in front of the first. Code placed between them must not overwrite that predicate.
    EXPECT_EQ(g2->prev, g1);
    EXPECT_EQ(sh->compileState->spillInsts, nullptr) << "predicate spills push nothing on the spill list";
    (void)flag;
}

// A copy of a spilled predicate that reads it negated (the else side of an
// if-converted branch) cannot read the predicate's home register in place,
// which holds the predicate itself: it reads a reload, negated, so the
// outputs it guards are written exactly when the predicate is false. Run on
// the interpreter before and after the spill, the predicate true and false.
TEST(ScmRegAlloc, ANegatedCopyOfASpilledPredicateKeepsItsNegation) {
    for (uint32_t value : {0x3F800000u, 0xBF800000u}) {   // 1.0, -1.0: p4100 = r8 > 0
        SCOPED_TRACE(value);
        GraphFixture f(SCM_CLASS_PRED);
        FlowProgram& p = f.program;
        f.load(8, value);
        // Whichever value is loaded, one of the two guarded writes is skipped. Starting both
        // outputs at 0 gives the skipped one a defined value to compare.
        for (uint32_t o = 0; o < 2; ++o) {
            MIR_INST_KRV* z = p.emit(0, EU_OP_MOVIMM);   // the outputs start at 0
            z->dstKind = SCM_MK_R;
            z->dstReg = SCM_REG_OUTPUT_BASE + o;
            z->src[0] = MirKit::imm(0);
        }
        MIR_INST_KRV* def = f.compare(4100, 8);
        MIR_INST_KRV* copy = p.emit(0, EU_OP_MOV);   // p4104 = !p4100
        copy->dstKind = SCM_MK_P;
        copy->dstReg = 4104;
        copy->src[0] = MirKit::pred(4100);
        copy->src[0].modifier = SCM_MIRMOD_NEG;
        // With 1.0 the predicate is true, so output 0 is written and output 1 keeps its 0; with
        // -1.0 it is the other way round. A lost negation would swap what happens to output 1 in
        // both cases.
        guard(p.alu(0, SCM_REG_OUTPUT_BASE, 8), 4100);
        guard(p.alu(0, SCM_REG_OUTPUT_BASE + 1, 8), 4104);
        ASSERT_EQ(f.build(), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = f.kit.shader();
        const uint32_t n = scmRaDefNode(sh, 4100, def);
        ASSERT_NE(n, SCM_NONE);
        f.graph.nodes[n].state |= SCM_NODE_SPILL;
        int32_t r = 0;
        // The default options fit here: only predicates were spilled and no colours were assigned,
        // so the second run still works on MIR registers.
        EXPECT_TRUE(mirSameResults(sh, [&] { r = scmPredRegisterSpill_krv(sh, &f.graph); }));
        ASSERT_EQ(r, SCM_OK);
        ASSERT_TRUE(def->dstFlags & SCM_DSTF_PRED_IN_GPR);
        // The copy reads a predicate loaded from the home, negated.
        EXPECT_EQ(copy->src[0].kind, static_cast<uint32_t>(SCM_MK_P));
        EXPECT_EQ(copy->src[0].modifier, SCM_MIRMOD_NEG);
        ASSERT_EQ(copy->prev->opcode, EU_OP_MOV);
        EXPECT_EQ(copy->prev->src[0].regNum, def->dstReg);
        EXPECT_EQ(copy->prev->dstReg, copy->src[0].regNum);
    }
}

TEST(ScmRegAlloc, FlagPredicateKeepsItsRegister) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* ld = p.emit(0, EU_OP_MOVIMM);
    ld->dstKind = SCM_MK_R;
    ld->dstReg = 8;
    ld->src[0] = MirKit::immf(1.0f);
    MIR_INST_KRV* c = p.emit(0, EU_OP_FCMP);
    c->dstKind = SCM_MK_P;
    c->dstReg = SCM_PRED_FLAG_ZERO;   // 5140
    c->src[0] = MirKit::reg(8);
    c->src[1] = MirKit::reg(8);
    guard(p.alu(0, SCM_REG_OUTPUT_BASE, 8), SCM_PRED_FLAG_ZERO);
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    AllocationChecker checker;
    ASSERT_EQ(scmPredRegisterAlloc_krv(sh), SCM_OK);
    EXPECT_EQ(sh->compileState->raState, 20u);
    // The predicate class is selected again before the lookup, since definitions and webs are kept
    // for one register class at a time.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
    const uint32_t d = scmFindDefForInst_krv(sh, SCM_PRED_FLAG_ZERO, c, 1);
    ASSERT_NE(d, SCM_NONE);
    // Colour 13 of the full set is register 15, as the table in PredicateColourToRegister shows.
    // The flag's web must end up there even though nothing else competes for a register.
    EXPECT_EQ(sh->compileState->webs->webs[sh->compileState->defs->defs[d].web].color, 13u);
    EXPECT_EQ(checker.problems, "");
}

TEST(ScmRegAlloc, CrfSpillFixtures) {
    GraphFixture f;
    FlowProgram& p = f.program;
    MIR_INST_KRV* def = f.load(40);
    MIR_INST_KRV* dead = f.load(48);                // never read
    MIR_INST_KRV* first = p.alu(0, 44, 40, 40);     // combined with the next: one load serves both
    first->mirFlags |= SCM_MIRF_GROUP_NEXT;
    MIR_INST_KRV* second = p.alu(0, 52, 40, 44);
    MIR_INST_KRV* last = p.alu(0, SCM_REG_OUTPUT_BASE, 40, 52);
    ASSERT_EQ(f.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = f.kit.shader();
    const uint32_t a = scmRaDefNode(sh, 40, def), b = scmRaDefNode(sh, 48, dead);
    ASSERT_NE(a, SCM_NONE);
    ASSERT_NE(b, SCM_NONE);
    // A node without a colour is one to be spilled. Only the webs of registers 40 and 48 are left
    // that way; the rest get colour 0, which is enough to keep them out of the spill.
    for (uint32_t i = 0; i < f.graph.nodeCount; ++i)
        f.graph.nodes[i].color = i == a || i == b ? SCM_NONE : 0u;
    ASSERT_EQ(scmNewCrfRegisterSpill_krv(sh, &f.graph, 44), SCM_OK);
    // The store after the definition: a wait, the store to the web's slot, a wait.
    ASSERT_EQ(def->next->opcode, EU_OP_NOP);
    ASSERT_EQ(def->next->next->opcode, EU_OP_ITMS);
    const uint32_t slot = def->next->next->src[1].regNum;
    EXPECT_GE(slot, 20u);
    EXPECT_EQ(def->dstKind, static_cast<uint32_t>(SCM_MK_HW_R));
    // The 44 passed to the spill is the first of four hardware registers, 44 to 47, that carry
    // spilled values between scratch and the instructions.
    EXPECT_GE(def->dstReg, 44u);
    EXPECT_LT(def->dstReg, 48u);
    // The first use always reloads; the second member of its chain does not.
    ASSERT_EQ(first->prev->opcode, EU_OP_ITML);
    EXPECT_EQ(first->prev->src[1].regNum, slot);
    EXPECT_NE(second->prev->opcode, EU_OP_ITML);
    EXPECT_EQ(second->src[0].kind, static_cast<uint32_t>(SCM_MK_HW_R));
    EXPECT_EQ(second->src[0].regNum, first->src[0].regNum);
    // The last use stands outside the combined pair, so it loads the value again and does not rely
    // on the register that the pair shared.
    ASSERT_EQ(last->prev->opcode, EU_OP_ITML);
    // The definition nobody reads: nothing inserted, but a slot of its own.
    EXPECT_NE(dead->next->opcode, EU_OP_NOP);
    // Two webs were spilled, the one that is read and the dead one, so slots 20 and 21 are taken
    // and 22 is next.
    EXPECT_EQ(sh->nextSpillSlot, 22u);
}
