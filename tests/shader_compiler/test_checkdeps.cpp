// Check-dependency minimisation (option bit 25, kept off by the entry's
// mask): which readers of memory results keep their wait, judged on hand
// blocks and seeded one-block programs under the interpreter's
// pending-result model (a read of a result before any wait fails the run),
// the guards (several blocks, stale tables, ITMS), out of memory, and
// corpus compiles that reach the pass through the stage hook.
#include <gtest/gtest.h>

#include "kit/corpus_kit.h"
#include "kit/hook_runs.h"
#include "kit/ips_kit.h"
#include "kit/mir_compare.h"
#include "kit/scm_test_kit.h"
#include "scm_opcodes.gen.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

MirCompareOptions pendingModel() {
    MirCompareOptions o;
    o.compareAllWritten = true;
    o.pendingResults = true;
    o.inputSets = 4;
    return o;
}

std::vector<bool> checks(const std::vector<MIR_INST_KRV*>& v) {
    std::vector<bool> c;
    for (const MIR_INST_KRV* m : v)
        c.push_back((m->mirFlags & SCM_MIRF_CHECK) != 0);
    return c;
}

}  // namespace

// Each row: a block of loads, samples and readers; which instructions wait
// after the pass (the readers that are first to read a result not waited
// for yet).
TEST(ScmCheckDependencies, WhoKeepsItsWait) {
    struct Op {
        uint32_t op, dst, a, b;
        uint32_t reps = 0;         // repeat count minus one (samples and loads: 3)
        uint32_t channels = 0xF;   // channels a sample writes
    };
    struct Case {
        const char* what;
        std::vector<Op> ops;
        std::vector<size_t> waitAfter;   // indices that still wait
        std::vector<size_t> waitBefore;  // indices the usage build marked
    };
    const uint32_t N = SCM_NONE;
    const Case cases[] = {
        {"two samples read by one instruction, then by a second: only the first waits",
         {{EU_OP_CLD, 64, 0x1000, N}, {EU_OP_SAMP, 80, 64, N}, {EU_OP_SAMP, 96, 64, N},
          {EU_OP_FADD, 72, 80, 96}, {EU_OP_FADD, 76, 81, 97}},
         {3},
         {3, 4}},
        {"a sample read after another's wait waits itself",
         {{EU_OP_CLD, 64, 0x1000, N}, {EU_OP_SAMP, 80, 64, N}, {EU_OP_FADD, 72, 80, 81},
          {EU_OP_SAMP, 96, 64, N}, {EU_OP_FADD, 76, 96, 72}},
         {2, 4},
         {2, 4}},
        {"another channel of a waited-for sample (one vector group)",
         {{EU_OP_CLD, 64, 0x1000, N}, {EU_OP_SAMP, 80, 64, N}, {EU_OP_FADD, 72, 80, 64},
          {EU_OP_FMUL, 76, 83, 72}},
         {2},
         {2, 3}},
        {"a reader of a result and of a new one keeps its wait",
         {{EU_OP_CLD, 64, 0x1000, N}, {EU_OP_SAMP, 80, 64, N}, {EU_OP_FADD, 72, 80, 64},
          {EU_OP_SAMP, 96, 72, N}, {EU_OP_FADD, 76, 81, 96}, {EU_OP_FADD, 77, 82, 97}},
         {2, 4},
         {2, 4, 5}},
        {"a repeated reader: its later repetitions read a new sample",
         {{EU_OP_CLD, 64, 0x1000, N}, {EU_OP_SAMP, 80, 64, N}, {EU_OP_FADD, 72, 83, 64},
          {EU_OP_SAMP, 80, 64, N, 3, 0x7}, {EU_OP_FADD, 76, 83, 72, 3}},
         {2, 4},
         {2, 4}},
    };
    for (const Case& c : cases) {
        IpsBlock s;
        for (const Op& o : c.ops) {
            MIR_INST_KRV* m = s.add(o.op, o.dst, o.a, o.b, o.op == EU_OP_SAMP || o.op == EU_OP_CLD ? 3 : o.reps);
            if (o.op == EU_OP_SAMP)
                m->texWord = (m->texWord & ~0xFu) | o.channels;
        }
        ASSERT_EQ(s.build(), SCM_OK) << c.what;
        SCM_SHADER_INFO_KRV* sh = s.kit.shader();
        std::vector<bool> before(c.ops.size(), false), after(c.ops.size(), false);
        for (size_t i : c.waitBefore)
            before[i] = true;
        for (size_t i : c.waitAfter)
            after[i] = true;
        // The loads' own marks are not this row's subject.
        std::vector<bool> got = checks(s.v);
        for (size_t i = 0; i < got.size(); ++i) {
            if (c.ops[i].op != EU_OP_CLD && c.ops[i].op != EU_OP_SAMP) {
                EXPECT_EQ(got[i], before[i]) << c.what << ": instruction " << i << " before";
            }
        }
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmMinimizeCheckDependencies_krv(sh), SCM_OK); },
                                   pendingModel()))
            << c.what;
        got = checks(s.v);
        for (size_t i = 0; i < got.size(); ++i) {
            if (c.ops[i].op != EU_OP_CLD && c.ops[i].op != EU_OP_SAMP) {
                EXPECT_EQ(got[i], after[i]) << c.what << ": instruction " << i << " after";
            }
        }
    }
}

// The oracle sees a wait taken from the first reader.
TEST(ScmCheckDependencies, TheOracleSeesALostFirstWait) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    s.add(EU_OP_SAMP, 80, 64, SCM_NONE, 3);
    MIR_INST_KRV* first = s.add(EU_OP_FADD, 72, 80, 81);
    s.add(EU_OP_FADD, 76, 82, 72);
    ASSERT_EQ(s.build(), SCM_OK);
    EXPECT_FALSE(mirSameResults(s.kit.shader(), [&] { first->mirFlags &= ~SCM_MIRF_CHECK; }, pendingModel()));
}

TEST(ScmCheckDependencies, GuardsLeaveEveryWait) {
    // Several blocks.
    {
        MirKit kit;
        FlowProgram p(kit);
        IpsProgramShape shape;
        shape.branches = true;
        ASSERT_EQ(buildIpsProgram(kit, p, 7, shape), SCM_OK);
        const std::vector<bool> before = checks(kit.list());
        ASSERT_EQ(scmMinimizeCheckDependencies_krv(kit.shader()), SCM_OK);
        EXPECT_EQ(checks(kit.list()), before) << "several blocks";
    }
    // Absent definitions, definitions of another class.
    for (int variant = 0; variant < 2; ++variant) {
        IpsBlock s;
        s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
        s.add(EU_OP_SAMP, 80, 64, SCM_NONE, 3);
        s.add(EU_OP_FADD, 72, 80, 81);
        s.add(EU_OP_FADD, 76, 82, 72);
        ASSERT_EQ(s.build(), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = s.kit.shader();
        const std::vector<bool> before = checks(s.v);
        auto* defs = sh->compileState->defs;
        if (variant == 0)
            sh->compileState->defs = nullptr;
        else
            scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
        ASSERT_EQ(scmMinimizeCheckDependencies_krv(sh), SCM_OK);
        EXPECT_EQ(checks(s.v), before) << (variant == 0 ? "absent" : "predicate class");
        if (variant == 0)
            sh->compileState->defs = defs;
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    }
    // A waiting instruction without a source marked as reading a memory
    // result keeps its wait; so does an ITMS.
    {
        IpsBlock s;
        s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
        s.add(EU_OP_SAMP, 80, 64, SCM_NONE, 3);
        s.add(EU_OP_FADD, 72, 80, 81);
        MIR_INST_KRV* other = s.add(EU_OP_FADD, 76, 64, 72);
        ASSERT_EQ(s.build(), SCM_OK);
        other->mirFlags |= SCM_MIRF_CHECK;
        ASSERT_EQ(scmMinimizeCheckDependencies_krv(s.kit.shader()), SCM_OK);
        EXPECT_TRUE(other->mirFlags & SCM_MIRF_CHECK);
    }
}

TEST(ScmCheckDependencies, SeededBlocksKeepTheirResults) {
    uint32_t cleared = 0;
    for (uint32_t seed = 0; seed < 30; ++seed) {
        MirKit kit;
        FlowProgram p(kit);
        IpsProgramShape shape;
        shape.instructions = 20 + seed % 25;
        shape.scratch = seed % 3 == 2;
        ASSERT_EQ(buildIpsProgram(kit, p, seed, shape), SCM_OK) << seed;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        const std::vector<bool> before = checks(kit.list());
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmMinimizeCheckDependencies_krv(sh), SCM_OK); },
                                   pendingModel()))
            << "seed " << seed;
        const std::vector<bool> after = checks(kit.list());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_FALSE(after[i] && !before[i]) << "seed " << seed << ": a wait added";
            cleared += before[i] && !after[i] ? 1 : 0;
        }
        // In the driver's order: after scheduling (which reads the waits
        // as the usage build left them), on the program built anew.
        MirKit kit2;
        FlowProgram p2(kit2);
        ASSERT_EQ(buildIpsProgram(kit2, p2, seed, shape), SCM_OK) << seed;
        sh = kit2.shader();
        ASSERT_TRUE(mirSameResults(sh, [&] {
            EXPECT_EQ(scmScheduleInstsWithIPS_krv(sh, 0), SCM_OK);
            EXPECT_EQ(scmMinimizeCheckDependencies_krv(sh), SCM_OK);
        }, pendingModel()))
            << "seed " << seed << " after scheduling";
    }
    EXPECT_GT(cleared, 10u);
}

TEST(ScmCheckDependencies, OutOfMemoryChangesNothing) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    s.add(EU_OP_SAMP, 80, 64, SCM_NONE, 3);
    s.add(EU_OP_FADD, 72, 80, 81);
    s.add(EU_OP_FADD, 76, 82, 72);
    ASSERT_EQ(s.build(), SCM_OK);
    const std::vector<bool> before = checks(s.v);
    const size_t live = s.kit.fake().liveBlocks();
    s.kit.fake().failAt(1);
    EXPECT_EQ(scmMinimizeCheckDependencies_krv(s.kit.shader()), SCM_E_OUTOFMEMORY);
    s.kit.fake().failAt(0);
    EXPECT_EQ(checks(s.v), before);
    EXPECT_EQ(s.kit.fake().liveBlocks(), live);
    ASSERT_EQ(scmMinimizeCheckDependencies_krv(s.kit.shader()), SCM_OK);
    EXPECT_EQ(s.kit.fake().liveBlocks(), live);
    EXPECT_FALSE(s.v[3]->mirFlags & SCM_MIRF_CHECK);
}

// Through the pipeline: the entry's mask keeps bits 25 and 26 off; the stage
// hook's option word turns them on. Corpus shaders that reach the pass run
// the same, under the pending-result model, at its entrance and at the
// entrance of the stage after the alpha hook.
TEST(ScmCheckDependencies, CorpusThroughTheStageHook) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o = pendingModel();
    o.stepBudget = 20000;
    const uint64_t bits = SCM_OPT_BIT(SCM_OPT_MIN_CHECK_DEPS) | SCM_OPT_BIT(SCM_OPT_ALPHA_TEST_PATCH);
    auto waits = [](SCM_SHADER_INFO_KRV* info) {
        uint32_t n = 0;
        for (uint32_t r = 0; r < info->routineCount; ++r)
            for (MIR_INST_KRV* m = info->compileState->routines[r].firstMir; m != nullptr; m = m->next) {
                n += (m->mirFlags & SCM_MIRF_CHECK) ? 1 : 0;
                if (m == info->compileState->routines[r].lastMir)
                    break;
            }
        return n;
    };
    int judged = 0, reached = 0, changed = 0;
    for (size_t i = 0; i < shaders.size() && judged < 40; i += 5) {
        const CorpusShader& cs = shaders[i];
        uint32_t waitsBefore = 0, waitsAfter = 0;
        const HookedPassRun run =
            runPassThroughHook(cs.tokens, bits, "scmMinimizeCheckDependencies_krv", o,
                               [&](SCM_SHADER_INFO_KRV* info, bool after) { (after ? waitsAfter : waitsBefore) = waits(info); });
        EXPECT_EQ(run.ordinaryWord & bits, 0u) << cs.name << ": the entry keeps the bits off";
        EXPECT_EQ(run.liveBlocks, 0u) << cs.name;
        if (!run.reached)
            continue;
        ++reached;
        EXPECT_EQ(run.next, "scmShaderPatchForAlphaTest_krv") << cs.name << ": the alpha hook follows";
        if (!run.ran())
            continue;   // the interpreter cannot run it there (counted out)
        ++judged;
        changed += waitsAfter != waitsBefore ? 1 : 0;
        EXPECT_LE(waitsAfter, waitsBefore) << cs.name;
        EXPECT_EQ(mirRunsDifference(run.at, run.after, o), "") << cs.name << " (compile result " << run.result << ")";
    }
    std::printf("check dependencies: %d shaders reached the pass, %d judged, %d lost waits\n", reached, judged,
                changed);
    EXPECT_GT(judged, 5);
    EXPECT_GT(changed, 0);
}

// The alpha hook changes nothing, directly and after the pass before it.
TEST(ScmCheckDependencies, TheAlphaHookChangesNothing) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    s.add(EU_OP_SAMP, 80, 64, SCM_NONE, 3);
    s.add(EU_OP_FADD, 72, 80, 81);
    ASSERT_EQ(s.build(), SCM_OK);
    const std::string before = mirProgramListing(s.kit.shader());
    const size_t live = s.kit.fake().liveBlocks();
    EXPECT_EQ(scmShaderPatchForAlphaTest_krv(s.kit.shader()), SCM_OK);
    EXPECT_EQ(mirProgramListing(s.kit.shader()), before);
    EXPECT_EQ(s.kit.fake().liveBlocks(), live);
}
