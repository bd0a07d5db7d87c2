// The data-flow driver inside a compile: the pipeline's own block and flow
// builds and scmDoALLDataFlowAnalysis_krv on a generated program, and an
// out-of-memory sweep over every allocation the driver makes: each ends the
// compile with 0x80000002, leaks nothing and leaves the compile lock free.

#include <gtest/gtest.h>

#include "kit/dataflow_oracle.h"

using namespace scmkit;

namespace {

struct Sweep {
    FakeCompilerInfo* fake = nullptr;
    uint64_t failAt = 0;      // allocation of the driver to fail (1-based), 0 none
    uint64_t before = 0, after = 0;
    bool reachedDriver = false;
};
Sweep* g_sweep = nullptr;

void onPass(const std::string& stage, SCM_SHADER_INFO_KRV* sh) {
    if (stage == "scmCodeGenMirFromHir_krv") {
        // MIR generation stands in: a generated program in the compile's routines.
        FlowProgram p(sh);
        emitRandomProgram(sh, p, 11);
    } else if (stage == "scmResolveCSharps_krv") {
        g_sweep->reachedDriver = true;
        g_sweep->before = g_sweep->fake->calls();
        g_sweep->fake->failAt(g_sweep->failAt);
    } else if (stage == "scmLinkCrfIndexBaseInst_krv") {
        g_sweep->after = g_sweep->fake->calls();
        g_sweep->fake->failAt(0);
    }
}

int32_t run(Sweep& sw) {
    FakeCompilerInfo fake;
    sw.fake = &fake;
    g_sweep = &sw;
    int32_t r;
    {
        StageLog log;
        // The stages not built yet are taken over; the front stages and those
        // of the flow and data-flow code run.
        log.pass = absentStages();
        for (const char* built :
             {"scmCodeGenHirForDX10_krv", "scmPreProcessHirCode_krv", "scmSetupRoutinesWithInlining_krv",
              "scmInitializeRoutines_krv", "scmClearBasicBlockInfo_krv", "scmDestroyCallGraph_krv",
              "scmBuildHIRBasicBlocks_krv", "scmBuildBasicBlocks_krv", "scmRemoveUnreachableRoutines_krv",
              "scmBuildFlowGraph_krv", "scmMakeWebs_krv", "scmDoALLDataFlowAnalysis_krv"})
            log.pass.erase(built);
        log.pass.insert("scmCodeGenMirFromHir_krv");
        // The stages on either side of the driver are taken over as its brackets.
        log.pass.insert("scmResolveCSharps_krv");
        log.pass.insert("scmLinkCrfIndexBaseInst_krv");
        log.onPass = &onPass;
        ShaderObject sh(&fake.ci, true);   // with the record the code goes to
        Dx10Program prog(0, 5, 0);
        prog.op(62);   // ret
        r = compile(&fake.ci, prog.finish(), sh.get());
        EXPECT_TRUE(log.reached("scmBuildFlowGraph_krv"));
        EXPECT_TRUE(log.reached("scmDoALLDataFlowAnalysis_krv"));
        EXPECT_FALSE(fake.badFree());
    }
    EXPECT_EQ(fake.liveBlocks(), 0u);   // the compile and the shader's delete released everything
    g_sweep = nullptr;
    EXPECT_TRUE(compileLockFree());
    return r;
}

}  // namespace

TEST(ScmDataflowCompile, TheDriverRunsInTheCompileAndEveryFailedAllocationEndsIt) {
    Sweep clean;
    ASSERT_EQ(run(clean), SCM_OK);
    ASSERT_TRUE(clean.reachedDriver);
    const uint64_t allocations = clean.after - clean.before;
    ASSERT_GT(allocations, 10u);
    for (uint64_t k = 1; k <= allocations; ++k) {
        Sweep sw;
        sw.failAt = k;
        EXPECT_EQ(run(sw), SCM_E_OUTOFMEMORY) << "allocation " << k;
        if (HasFailure())
            break;
    }
}
