// Texture-coordinate move rotation inside a compile: a program stands in for
// MIR generation, option bit 50 is set after the compile initialisation, and
// the pass runs on the pipeline's own blocks and flow graphs. Every failed
// allocation of the pass ends the compile with 0x80000002.

#include <gtest/gtest.h>

#include <string>

#include "copy_pass_util.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;
using namespace copytest;

namespace {

struct RotateRun {
    bool rotate = false;
    uint64_t failAt = 0;       // allocation of the pass to fail, 0 none
    FakeCompilerInfo* fake = nullptr;
    uint64_t before = 0, after = 0;
    MIR_INST_KRV* copy = nullptr;
    bool copyLeft = false, inspected = false;
};
RotateRun* g_run = nullptr;

void onPass(const std::string& stage, SCM_SHADER_INFO_KRV* sh) {
    if (stage == "scmCodeGenMirFromHir_krv") {
        FlowProgram p(sh);
        op(p, EU_OP_FADD, 4100, {k(0), k(1)});
        g_run->copy = fmov(p, 0, 4100);
        op(p, EU_OP_FMUL, out(0), {r(0), k(2)});
        p.link();
        if (g_run->rotate)
            sh->optionFlags |= SCM_OPT_BIT(SCM_OPT_TEXCOORD_ROTATE);
        else
            sh->optionFlags &= ~SCM_OPT_BIT(SCM_OPT_TEXCOORD_ROTATE);
    } else if (stage == "scmRemoveUselessRhwMore_krv") {
        g_run->before = g_run->fake->calls();
        g_run->fake->failAt(g_run->failAt);
    } else if (stage == "scmPatchCrfIndexedAddress_krv") {
        g_run->after = g_run->fake->calls();
        g_run->fake->failAt(0);
        g_run->inspected = true;
        g_run->copyLeft = false;
        for (MIR_INST_KRV* m = sh->compileState->routines[0].firstMir; m != nullptr; m = m->next)
            g_run->copyLeft = g_run->copyLeft || m == g_run->copy;
    }
}

int32_t compileWith(RotateRun& run) {
    FakeCompilerInfo fake;
    run.fake = &fake;
    g_run = &run;
    int32_t result;
    {
        StageLog log;
        log.pass = absentStages();
        for (const char* built :
             {"scmCodeGenHirForDX10_krv", "scmPreProcessHirCode_krv", "scmSetupRoutinesWithInlining_krv",
              "scmInitializeRoutines_krv", "scmClearBasicBlockInfo_krv", "scmDestroyCallGraph_krv",
              "scmBuildHIRBasicBlocks_krv", "scmBuildBasicBlocks_krv", "scmRemoveUnreachableRoutines_krv",
              "scmBuildFlowGraph_krv", "scmTexcordRotate_krv"})
            log.pass.erase(built);
        for (const char* bracket :
             {"scmCodeGenMirFromHir_krv", "scmRemoveUselessRhwMore_krv", "scmPatchCrfIndexedAddress_krv"})
            log.pass.insert(bracket);
        log.failStage = "scmSsaOptimize_krv";   // what follows is not needed here
        log.failResult = SCM_E_NOTSUPPORTED;
        log.onPass = &onPass;
        ShaderObject sh(&fake.ci);
        Dx10Program prog(0, 5, 0);
        prog.op(62);   // ret
        result = compile(&fake.ci, prog.finish(), sh.get());
        EXPECT_EQ(log.reached("scmTexcordRotate_krv"), run.rotate);
        EXPECT_FALSE(fake.badFree());
    }
    EXPECT_EQ(fake.liveBlocks(), 0u);   // the encoded shader's blocks went with its delete
    g_run = nullptr;
    EXPECT_TRUE(compileLockFree());
    return result;
}

}  // namespace

TEST(ScmCopyPassesPipeline, Bit50RotatesTheCopiesOfTheCompile) {
    RotateRun off;
    compileWith(off);
    ASSERT_TRUE(off.inspected);
    EXPECT_TRUE(off.copyLeft);
    RotateRun on;
    on.rotate = true;
    compileWith(on);
    ASSERT_TRUE(on.inspected);
    EXPECT_FALSE(on.copyLeft) << "the copy became a self-move and was deleted";
    const uint64_t allocations = on.after - on.before;
    ASSERT_GT(allocations, 0u);
    for (uint64_t n = 1; n <= allocations; ++n) {
        RotateRun sweep;
        sweep.rotate = true;
        sweep.failAt = n;
        EXPECT_EQ(compileWith(sweep), SCM_E_OUTOFMEMORY) << "allocation " << n;
        if (HasFailure())
            break;
    }
}
