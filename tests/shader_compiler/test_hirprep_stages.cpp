// The pipeline stages of the HIR pre-processing: their order in a compile,
// the first stage not built after them, their entry points, options that
// reach passes not built yet, and out-of-memory sweeps through the pipeline.

#include <gtest/gtest.h>

#include <algorithm>

#include "hirprep_test_util.h"
#include "kit/scm_test_kit.h"
#include "scm_stages.h"

using namespace scmkit;
using hirtest::HirShader;

namespace {

// DX10/11 token opcodes (internal opcode - 128).
const u32 kDclTemps = 104, kMov = 54, kLabel = 44, kCall = 4, kRet = 62, kHsDecls = 113, kHsCp = 114,
          kHsFork = 115, kHsJoin = 116, kDclOutput = 101;

// These helpers return an operand token followed by its one payload word, a register number,
// literal or label number. The first argument picks the operand type: 0 is a temp, 2 an output, 4
// an immediate and 10 a label.
std::vector<u32> temp(u32 reg, u32 mask) { return {dx10MaskOperand(0, mask), reg}; }
std::vector<u32> output(u32 reg, u32 mask) { return {dx10MaskOperand(2, mask), reg}; }
std::vector<u32> immediate(u32 v) { return {dx10Operand(4, 1, 0, 0, 0), v}; }
std::vector<u32> labelOperand(u32 n) { return {dx10Operand(10, 0, 0, 0, 1), n}; }

// The first vector is taken by value and extended, so calls can be nested to build a destination
// followed by several sources.
std::vector<u32> cat(std::vector<u32> a, const std::vector<u32>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ps 5.0: main calls l0 and l1; l0 is small, l1 large and called twice.
std::vector<u32> pixelWithSubroutines() {
    Dx10Program p(0, 5, 0);
    p.op(kDclTemps, {4});
    p.op(kMov, cat(temp(0, 1), immediate(1)));
    p.op(kCall, labelOperand(0));
    p.op(kCall, labelOperand(1));
    p.op(kCall, labelOperand(1));
    // Swizzle 0xE4 is the identity: two bits per channel, from the low end 0, 1, 2, 3, thus xyzw.
    // The instruction copies r0 to o0.
    p.op(kMov, cat(output(0, 15), {dx10Operand(0, 2, 1, 0xE4, 1), 0}));
    // Main has to end here, because the subroutine bodies follow it in the same stream, each
    // opened by its label.
    p.op(kRet);
    p.op(kLabel, labelOperand(0));
    p.op(kMov, cat(temp(1, 1), immediate(2)));
    p.op(kRet);
    p.op(kLabel, labelOperand(1));
    // Each round adds k to r2.x, giving l1 eight instructions before its ret where l0 has one.
    // That difference in size, with l1 called twice, gives inlining two unlike candidates.
    for (u32 k = 0; k < 8; ++k)
        p.op(158 - 128, cat(cat(temp(2, 1), {dx10Operand(0, 2, 2, 0, 1), 2}), immediate(k)));   // iadd
    p.op(kRet);
    return p.finish();
}

// A minimal hull shader with one phase of each kind, in stream order: declarations, control point,
// fork, join. Each of the last three closes with its own ret.
std::vector<u32> hullShader() {
    Dx10Program p(3, 5, 0);
    p.op(kHsDecls);
    p.op(kHsCp);
    p.op(kDclOutput, output(0, 15));
    p.op(kMov, cat(output(0, 15), immediate(0)));
    p.op(kRet);
    p.op(kHsFork);
    p.op(kDclTemps, {1});
    p.op(kMov, cat(temp(0, 1), immediate(3)));
    p.op(kRet);
    p.op(kHsJoin);
    p.op(kMov, cat(temp(0, 1), immediate(4)));
    p.op(kRet);
    return p.finish();
}

// The stages every case passes first. The hull-shader stage, when there is one, comes directly
// after them.
const std::vector<std::string> kBefore = {"scmPreprocessMSTokenForAllocation", "scmInitShader_krv",
                                          "scmCodeGenHirForDX10_krv", "scmPreProcessHirCode_krv"};

}  // namespace

TEST(HirPrepStages, CompileRunsThePreProcessingAndTheHirBlocks) {
    struct Case {
        const char* name;
        std::vector<u32> tokens;
        u64 options;
        bool hull;
    };
    const Case cases[] = {
        {"pixel shader with subroutines", pixelWithSubroutines(), 0, false},
        {"the same, inlining", pixelWithSubroutines(), SCM_OPT_BIT(SCM_OPT_INLINING), false},
        {"hull shader", hullShader(), 0, true},
    };
    for (const Case& c : cases) {
        FakeCompilerInfo fake;
        fake.ci.optionMask = c.options;
        // No stage is listed for takeover here, so the log only records names while the pipeline
        // runs its own stages. It lives outside the inner block because the names are read after
        // the shader is destroyed.
        StageLog log;
        {
            ShaderObject sh(&fake.ci);
            const int32_t r = compile(&fake.ci, c.tokens, sh.get());
            // It completes, or a later stage refuses it or is not built yet.
            EXPECT_TRUE(r == SCM_OK || r == SCM_E_NOTSUPPORTED) << c.name << ": " << r;
        }
        // The HIR blocks of every routine are built; the compile stops in MIR
        // generation or at the first stage after it.
        std::vector<std::string> want = kBefore;
        if (c.hull)
            want.push_back("scmPreTranformHsPhaseToRoutine_krv");
        for (const char* s : {"scmSetupRoutinesWithInlining_krv", "scmInitializeRoutines_krv",
                              "scmBuildHIRBasicBlocks_krv"})
            want.push_back(s);
        // Has to be an assertion that ends the test: the next check builds a range of want.size()
        // entries, which would run past the end of a shorter log.
        ASSERT_GE(log.stages.size(), want.size()) << c.name;
        // Only the leading stages are compared, so stages added further down the pipeline leave
        // this check unaffected.
        EXPECT_EQ(std::vector<std::string>(log.stages.begin(), log.stages.begin() + want.size()), want) << c.name;
        EXPECT_TRUE(stoppedInOrAfterMir(log.stages.back())) << c.name << " stopped in " << log.stages.back();
        EXPECT_EQ(fake.liveBlocks(), 0u) << c.name;
        EXPECT_TRUE(compileLockFree());
    }
}

TEST(HirPrepStages, OptionsReachingTheHirPassesGoOnPastThem) {
    struct Case {
        u64 options;
        const char* stage;
    };
    // Both passes are built: the compiles go on past them.
    const Case cases[] = {{SCM_OPT_BIT(SCM_OPT_HIR_LOOP_UNFOLD), "scmHIRLoopUnfolding_krv"},
                          {SCM_OPT_BIT(SCM_OPT_HIR_CONST_PROP), "scmHIRConstantPropagation_krv"}};
    for (const Case& c : cases) {
        FakeCompilerInfo fake;
        fake.ci.optionMask = c.options;
        {
            ShaderObject sh(&fake.ci);
            StageLog log;
            const int32_t r = compile(&fake.ci, pixelWithSubroutines(), sh.get());
            EXPECT_TRUE(r == SCM_OK || r == SCM_E_NOTSUPPORTED) << r;
            // The name is set only if a stage was absent; with null there is nothing to compare.
            if (sh->absentStage != nullptr) {
                EXPECT_STRNE(sh->absentStage, c.stage);
            }
            EXPECT_TRUE(stoppedInOrAfterMir(log.stages.back())) << log.stages.back();
        }
        EXPECT_EQ(fake.liveBlocks(), 0u);
        EXPECT_TRUE(compileLockFree());
    }
}

// Calls the entry points directly, in pipeline order, on a hand-built list. Each call relies on
// the one before: the estimate feeds the routine setup, and the translation needs initialised
// routines.
TEST(HirPrepStages, EntryPointsForwardToTheirPasses) {
    HirShader s(hirtest::kPs30);
    hirtest::src(s.add(SCM_HOP_IF9), 0, SCM_HK_PREDICATE, 4096, "x");
    hirtest::src(hirtest::dst(s.add(SCM_HOP_MOV9), SCM_HK_TEMP, 0), 0, SCM_HK_CONST, 0);
    s.add(SCM_HOP_ENDIF9);
    s.add(SCM_HOP_RET9);
    hirtest::label(s.add(SCM_HOP_LABEL9), 0);
    s.add(SCM_HOP_RET9);
    u32 e = 0;
    ASSERT_EQ(scmPreProcessHirCode_krv(s.ci(), s.get(), &e), SCM_OK);
    // One for main and one for the label l0.
    EXPECT_EQ(e, 2u);
    EXPECT_EQ(scmPreTranformHsPhaseToRoutine_krv(s.ci(), s.get(), e), SCM_OK);   // not a hull shader
    ASSERT_EQ(scmSetupRoutinesWithInlining_krv(s.ci(), s.get(), e), SCM_OK);
    ASSERT_EQ(scmInitializeRoutines_krv(s.get()), SCM_OK);
    EXPECT_EQ(s->routineCount, 2u);
    ASSERT_EQ(scmTranslateIfPred_krv(s.get()), SCM_OK);
    // The IF becomes a copy of its predicate into p4100, the guarded mov takes p4100 as its own
    // predicate, and the ENDIF turns into a nop. Six instructions go in and six come out, so the
    // label keeps its position.
    EXPECT_EQ(hirtest::text(s.get()),
              "mov p4100.x, p4096.x | (p4100) mov r0.xyzw, c0.xyzw | nop | ret | label l0 | ret");
    // Marks a block and adds a call from routine 0 to routine 1 by hand, so that the clearing call
    // has both kinds of data to remove.
    s.routine(0)->blocks[2].used = 1;
    ASSERT_NE(scmAddCallLink_krv(s.get(), 0, 1, 2), SCM_NONE);
    EXPECT_EQ(scmClearBasicBlockInfo_krv(s.get()), SCM_OK);
    EXPECT_EQ(s.routine(0)->blocks[2].used, 0u);
    EXPECT_EQ(s.state()->callLinkCount, 0u);
    // The clearing call has just emptied the links, so a new one is needed for the call-graph
    // teardown to have something to undo. Afterwards -1 marks an empty chain at both the caller
    // and the callee.
    ASSERT_NE(scmAddCallLink_krv(s.get(), 0, 1, 2), SCM_NONE);
    EXPECT_EQ(scmDestroyCallGraph_krv(s.get()), SCM_OK);
    EXPECT_EQ(s.routine(0)->callees, -1);
    EXPECT_EQ(s.routine(1)->callers, -1);
    EXPECT_EQ(s.state()->callLinkCount, 0u);
}

// Sweeps two kinds of memory request separately: first the allocations made through the compiler
// info, then the scratch requests. In both, an undisturbed compile counts the requests, and then
// one compile per request makes the nth fail, so every failure point that count found is visited.
TEST(HirPrepStages, OutOfMemoryThroughThePipeline) {
    for (const std::vector<u32>& tokens : {pixelWithSubroutines(), hullShader()}) {
        uint64_t calls = 0;
        {
            FakeCompilerInfo fake;
            fake.ci.optionMask = SCM_OPT_BIT(SCM_OPT_INLINING);
            ShaderObject sh(&fake.ci);
            EXPECT_EQ(compile(&fake.ci, tokens, sh.get()), SCM_E_NOTSUPPORTED);
            calls = fake.calls();
        }
        // A count of zero would leave the sweep below with no rounds and nothing tested.
        ASSERT_GT(calls, 0u);
        for (uint64_t n = 1; n <= calls; ++n) {
            FakeCompilerInfo fake;
            fake.ci.optionMask = SCM_OPT_BIT(SCM_OPT_INLINING);
            fake.failAt(n);
            {
                ShaderObject sh(&fake.ci);
                i32 r = compile(&fake.ci, tokens, sh.get());
                // Either the failure is reported or the compile still reaches its ordinary stop;
                // any other code, success included, fails the test.
                EXPECT_TRUE(r == SCM_E_OUTOFMEMORY || r == SCM_E_NOTSUPPORTED) << "allocation " << n;
            }
            // Counted after the shader object is destroyed, so whatever it still owned after the
            // failed compile must have been released by then.
            EXPECT_EQ(fake.liveBlocks(), 0u) << "allocation " << n;
            EXPECT_FALSE(fake.badFree());
            EXPECT_TRUE(compileLockFree());
        }
        uint64_t requests = 0;
        {
            FakeCompilerInfo fake;
            fake.ci.optionMask = SCM_OPT_BIT(SCM_OPT_INLINING);
            ScratchCounter count;
            ShaderObject sh(&fake.ci);
            compile(&fake.ci, tokens, sh.get());
            requests = count.requests();
        }
        for (uint64_t n = 1; n <= requests; ++n) {
            FakeCompilerInfo fake;
            fake.ci.optionMask = SCM_OPT_BIT(SCM_OPT_INLINING);
            {
                // Declared before the shader, hence destroyed after it: the failer is still in
                // place while the shader is torn down.
                ScratchFailer fail(n);
                ShaderObject sh(&fake.ci);
                i32 r = compile(&fake.ci, tokens, sh.get());
                EXPECT_TRUE(r == SCM_E_OUTOFMEMORY || r == SCM_E_NOTSUPPORTED) << "request " << n;
            }
            EXPECT_EQ(fake.liveBlocks(), 0u) << "request " << n;
            EXPECT_TRUE(compileLockFree());
        }
    }
}
