// The redundancy, dead-code and renaming passes in the compile driver's
// order (hoisting and global copy propagation, webs with local CSE and lazy
// code motion, induction variables, dead code, replication, the MIR
// sequence with renaming): seeded programs with calls, loops and returns run
// on the interpreter before and after the steps, with every gate of the
// steps on and with each of this order's bits alone. Stages not built yet
// change nothing and are passed over; the same checks cover them as they
// land.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "kit/redundancy_steps.h"
#include "scm_dfa.h"

using namespace scmkit;

namespace {

// Builds and drops the webs of both classes once, so that reads without a
// definition (the generated programs' inputs) are already the immediates
// the web build makes of them when the program is run before the steps.
void settleWebs(SCM_SHADER_INFO_KRV* sh) {
    for (uint32_t cls : {SCM_CLASS_CRF, SCM_CLASS_PRED}) {
        scmSetRegisterAllocType_krv(sh, cls);
        ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
        ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
        scmFreeRoutineFlowSpace(sh);
        scmFreeWebsDefsUsesSpace(sh);
    }
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
}

uint64_t bits(std::initializer_list<uint32_t> list) {
    uint64_t m = 0;
    for (uint32_t b : list)
        m |= SCM_OPT_BIT(b);
    return m;
}

struct BitCase {
    const char* name;
    uint64_t mask;
};

const BitCase kBitCases[] = {
    {"every gate of the steps", redundancyStepBits()},
    {"51 hoisting", bits({SCM_OPT_CODE_HOIST})},
    {"7 global copy propagation", bits({SCM_OPT_GLOBAL_COPY_PROP})},
    {"6 webs and local CSE", bits({SCM_OPT_WEBS_LOCAL_CSE})},
    {"3 with 6 lazy code motion", bits({SCM_OPT_PRE_IV, SCM_OPT_WEBS_LOCAL_CSE})},
    {"4 dead code", bits({SCM_OPT_DEADCODE})},
    {"4 with 35 sample sinking", bits({SCM_OPT_DEADCODE, SCM_OPT_DCE_35})},
    {"4 with 39 uniform marks", bits({SCM_OPT_DEADCODE, SCM_OPT_DCE_39})},
    {"4 with 11 replication widening", bits({SCM_OPT_DEADCODE, SCM_OPT_REPLICATION})},
    {"2 renaming", bits({SCM_OPT_REGISTER_RENAMING})},
    {"this issue's bits together",
     bits({SCM_OPT_CODE_HOIST, SCM_OPT_GLOBAL_COPY_PROP, SCM_OPT_WEBS_LOCAL_CSE, SCM_OPT_PRE_IV, SCM_OPT_DEADCODE,
           SCM_OPT_DCE_35, SCM_OPT_DCE_39, SCM_OPT_REGISTER_RENAMING})},
};

// The stages the gates of `mask` open (the per-routine ones once).
std::vector<std::string> gatedStages(uint64_t mask) {
    auto on = [&](uint32_t b) { return ((mask >> b) & 1u) != 0; };
    const struct {
        uint32_t bit, with;
        const char* stage;
    } gates[] = {
        {SCM_OPT_CODE_HOIST, SCM_OPT_CODE_HOIST, "scmCodeHoist_krv"},
        {SCM_OPT_GLOBAL_COPY_PROP, SCM_OPT_GLOBAL_COPY_PROP, "scmGlobalCopyProp_krv"},
        {SCM_OPT_PEEPHOLE, SCM_OPT_PEEPHOLE, "scmPeepHoleOpt_krv"},
        {SCM_OPT_WEBS_LOCAL_CSE, SCM_OPT_WEBS_LOCAL_CSE, "scmLocalCSE_krv"},
        {SCM_OPT_WEBS_LOCAL_CSE, SCM_OPT_PRE_IV, "scmPartialRedund_krv"},
        {SCM_OPT_PRE_IV, SCM_OPT_IV, "scmInductionVariableRemoval_krv"},
        {SCM_OPT_DEADCODE, SCM_OPT_DEADCODE, "scmDeadcodeElimination_krv"},
        {SCM_OPT_REPLICATION, SCM_OPT_REPLICATION, "scmTryMakeMoreReplication_krv"},
        {SCM_OPT_IF_SIMPLIFICATION, SCM_OPT_IF_SIMPLIFICATION, "scmIfSimplificationOpt_krv"},
        {SCM_OPT_REPLICATION, SCM_OPT_REPLICATION, "scmReplicateInstruction_krv"},
        {SCM_OPT_ALGEBRAIC, SCM_OPT_ALGEBRAIC, "scmAlgebraicSimplification_krv"},
        {SCM_OPT_REGISTER_RENAMING, SCM_OPT_REGISTER_RENAMING, "scmRegisterRenaming_krv"},
        {SCM_OPT_MUL_DP, SCM_OPT_MUL_DP, "scmDoMulDPOptInMir_krv"},
        {SCM_OPT_CMP_SEL, SCM_OPT_CMP_SEL, "scmCmpSel_krv"},
        {SCM_OPT_DPX, SCM_OPT_DPX, "scmDPxOpt_krv"},
        {SCM_OPT_SCALAR_COMBINATION, SCM_OPT_SCALAR_COMBINATION, "scmScalarCombinationInMir_krv"},
        {SCM_OPT_COMBINE_CLDIO, SCM_OPT_COMBINE_CLDIO, "scmCombineCLDIO_krv"},
        {SCM_OPT_FMUL_FADD_TO_FMAD, SCM_OPT_FMUL_FADD_TO_FMAD, "scmConvertFMULFADDtoFMAD_krv"},
        {SCM_OPT_CALC_SIMPLIFY, SCM_OPT_CALC_SIMPLIFY, "scmCalculationSimplify_krv"},
        {SCM_OPT_BACKWARD_COPY_PROP, SCM_OPT_BACKWARD_COPY_PROP, "scmBackwardCopyPropagation_krv"},
    };
    std::vector<std::string> s;
    for (const auto& g : gates)
        if (on(g.bit) && on(g.with))
            s.push_back(g.stage);
    if (on(SCM_OPT_WEBS_LOCAL_CSE)) {
        s.push_back("scmAllocateWebsSpace_krv");
        s.push_back("scmMakeWebs_krv");
        s.push_back("scmFreeRoutineFlowSpace");
    }
    return s;
}

bool contains(const std::vector<std::string>& v, const std::string& x) {
    for (const std::string& e : v)
        if (e == x)
            return true;
    return false;
}

}  // namespace

TEST(ScmRedundancyPipeline, SeededProgramsKeepTheirResultsInDriverOrder) {
    for (const BitCase& bc : kBitCases) {
        int changed = 0;
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            MirKit kit(0xFFFF0500u, 3);
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            ProgramShape shape;
            shape.structuredLoops = seed % 2 == 0;
            generateProgram(kit, 500 + seed, shape);
            ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
            settleWebs(sh);
            sh->optionFlags = bc.mask;
            const std::string before = mirProgramListing(sh);
            RedundancyStepsRun run;
            MirCompareOptions o;
            o.inputSets = 4;
            ASSERT_TRUE(mirSameResults(sh, [&] { run = runRedundancySteps(sh); }, o))
                << bc.name << ", seed " << seed << "\n" << before << "\nafter\n" << mirProgramListing(sh);
            ASSERT_EQ(run.result, SCM_OK) << bc.name << ", seed " << seed;
            ASSERT_EQ(checkAllFlow(sh), "") << bc.name << ", seed " << seed;
            EXPECT_FALSE(kit.fake().badFree());
            // Every stage the gates open either ran or is not built yet.
            for (const std::string& stage : gatedStages(bc.mask))
                EXPECT_TRUE(contains(run.ran, stage) || contains(run.absent, stage)) << bc.name << ": " << stage;
            // Nothing outside the gates ran.
            for (const std::string& stage : run.ran)
                EXPECT_TRUE(contains(gatedStages(bc.mask), stage)) << bc.name << ": " << stage;
            changed += mirProgramListing(sh) != before ? 1 : 0;
        }
        if ((bc.mask >> SCM_OPT_REGISTER_RENAMING) & 1u) {
            EXPECT_GT(changed, 30) << bc.name << ": the steps changed the programs";
        }
    }
}

TEST(ScmRedundancyPipeline, FlagSettingProgramsKeepTheirResults) {
    // The data-flow shapes, whose flag-setting IADDs are read by guarded
    // instructions, through the expression passes alone and in the driver's
    // order. Seed 5 (structured loops) lost the flags a loop's guarded
    // instruction read when lazy code motion moved their IADD out of it.
    const BitCase cases[] = {
        {"6 webs and local CSE", bits({SCM_OPT_WEBS_LOCAL_CSE})},
        {"3 with 6 lazy code motion", bits({SCM_OPT_PRE_IV, SCM_OPT_WEBS_LOCAL_CSE})},
        {"51 hoisting", bits({SCM_OPT_CODE_HOIST})},
        {"hoisting, copy propagation, local CSE and lazy code motion",
         bits({SCM_OPT_CODE_HOIST, SCM_OPT_GLOBAL_COPY_PROP, SCM_OPT_WEBS_LOCAL_CSE, SCM_OPT_PRE_IV})},
    };
    for (const BitCase& bc : cases) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            ProgramShape shape = ProgramShape::dataflow();
            shape.structuredLoops = seed % 4 != 3;
            MirKit kit(0xFFFF0500u, shape.subroutines + 1);
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            generateProgram(kit, seed, shape);
            ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
            settleWebs(sh);
            sh->optionFlags = bc.mask;
            const std::string before = mirProgramListing(sh);
            RedundancyStepsRun run;
            MirCompareOptions o;
            o.inputSets = 4;
            ASSERT_TRUE(mirSameResults(sh, [&] { run = runRedundancySteps(sh); }, o))
                << bc.name << ", seed " << seed << "\n" << before << "\nafter\n" << mirProgramListing(sh);
            ASSERT_EQ(run.result, SCM_OK) << bc.name << ", seed " << seed;
            ASSERT_EQ(checkAllFlow(sh), "") << bc.name << ", seed " << seed;
            EXPECT_FALSE(kit.fake().badFree());
        }
    }
}

TEST(ScmRedundancyPipeline, RenamingRunsUnderItsBitOnly) {
    for (bool on : {false, true}) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        generateProgram(kit, 3);
        ASSERT_EQ(buildAll(sh), SCM_OK);
        settleWebs(sh);
        sh->optionFlags = on ? bits({SCM_OPT_REGISTER_RENAMING}) : 0;
        const std::string before = mirProgramListing(sh);
        const RedundancyStepsRun run = runRedundancySteps(sh);
        EXPECT_EQ(run.result, SCM_OK);
        EXPECT_EQ(contains(run.ran, "scmRegisterRenaming_krv"), on);
        EXPECT_FALSE(contains(run.absent, "scmRegisterRenaming_krv"));
        EXPECT_EQ(mirProgramListing(sh) != before, on);
    }
}

TEST(ScmRedundancyPipeline, OutOfMemoryAtEveryAllocationOfTheSteps) {
    for (uint64_t n = 1;; ++n) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        generateProgram(kit, 29);
        ASSERT_EQ(buildAll(sh), SCM_OK);
        settleWebs(sh);
        sh->optionFlags = redundancyStepBits();
        const size_t live = kit.fake().liveBlocks();
        uint64_t used = 0;
        RedundancyStepsRun run;
        MirCompareOptions o;
        o.inputSets = 2;
        EXPECT_TRUE(mirSameResults(sh, [&] {
            const uint64_t base = kit.fake().calls();
            kit.fake().failAt(n);
            scmSetActiveShader_krv(sh);   // as the compile driver does
            run = runRedundancySteps(sh);
            scmSetActiveShader_krv(nullptr);
            sh->compileStatus = 0;
            kit.fake().failAt(0);
            used = kit.fake().calls() - base;
        }, o)) << "allocation " << n;
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "allocation " << n;
        EXPECT_FALSE(kit.fake().badFree());
        if (used < n) {
            EXPECT_EQ(run.result, SCM_OK);
            break;
        }
        EXPECT_EQ(run.result, SCM_E_OUTOFMEMORY) << "allocation " << n;
        ASSERT_LT(n, 5000u);
    }
}
