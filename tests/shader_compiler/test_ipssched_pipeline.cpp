// The IPS scheduler as the compile runs it: the stages not built yet are
// taken over through the stage hook; the data-flow step puts a seeded
// program in place and runs the real analysis; the scheduler runs for real
// under option bit 44; the combining after it (combine mode 1) is where the
// test checks that the program computes what it computed (with the
// pending-result model).

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "kit/ips_kit.h"
#include "scm_opcodes.gen.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

struct Observed {
    bool ran = false, ok = false;
    std::string error;
    uint64_t pendingReads = 0;
    std::map<uint32_t, uint32_t> values;
    std::vector<MIR_INST_KRV*> order;
};
Observed g_before, g_after;
uint32_t g_seed = 0;

Observed observe(SCM_SHADER_INFO_KRV* sh) {
    Observed o;
    MirInterpreter in;
    in.pendingResults = true;
    in.memory.seed = 3;
    o.ran = true;
    o.ok = in.runRoutine(sh, 0);
    o.error = in.error;
    o.pendingReads = in.pendingReads;
    for (uint32_t r : in.written)
        o.values[r] = in.get(r);
    ROUTINE_KRV* rt = &sh->compileState->routines[0];
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next)
        o.order.push_back(m);
    return o;
}

// One routine with its first block array, as the routine set-up leaves it.
bool makeRoutine(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    void* p = nullptr;
    void* b = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, sizeof(ROUTINE_KRV), &p) != SCM_OK ||
        scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_INITIAL_BLOCKS * sizeof(BASIC_BLOCK), &b) != SCM_OK)
        return false;
    std::memset(p, 0, sizeof(ROUTINE_KRV));
    std::memset(b, 0, SCM_INITIAL_BLOCKS * sizeof(BASIC_BLOCK));
    s->routines = static_cast<ROUTINE_KRV*>(p);
    s->routineCapacity = 1;
    sh->routineCount = 1;
    ROUTINE_KRV* rt = &s->routines[0];
    rt->blocks = static_cast<BASIC_BLOCK*>(b);
    rt->blockCapacity = SCM_INITIAL_BLOCKS;
    rt->callers = rt->callees = -1;
    rt->flow = &rt->crfFlow;
    for (uint32_t i = 0; i < 2; ++i) {
        rt->blocks[i].used = 1;
        rt->blocks[i].succ[0] = rt->blocks[i].succ[1] = SCM_NONE;
    }
    return true;
}

void onPass(const std::string& stage, SCM_SHADER_INFO_KRV* sh) {
    if (stage == "scmDoALLDataFlowAnalysis_krv") {
        if (!makeRoutine(sh))
            return;
        FlowProgram p(sh);
        IpsProgramShape shape;
        shape.instructions = 40;
        shape.branches = true;
        shape.groups = true;
        if (buildIpsProgram(sh, p, g_seed, shape) != SCM_OK)
            return;
        sh->compileState->combineMode = 1;   // combining after scheduling
        g_before = observe(sh);
    } else if (stage == "scmDoInstructionCombine_krv" && g_before.ran && !g_after.ran) {   // mode 1: after scheduling
        g_after = observe(sh);
    }
}

}  // namespace

TEST(IpsSchedulerStage, TheCompileSchedulesEveryBlockAndKeepsTheResults) {
    for (uint32_t seed = 0; seed < 4; ++seed) {
        g_before = g_after = Observed();
        g_seed = seed;
        FakeCompilerInfo fake;
        fake.ci.optionMask = ~0ull;
        ShaderObject sh(&fake.ci);
        StageLog log;
        log.pass = absentStages();
        log.pass.insert("scmCodeGenMirFromHir_krv");
        log.pass.erase("scmScheduleInstsWithIPS_krv");
        log.onPass = onPass;
        (void)compile(&fake.ci, Dx10Program(0, 5, 0).finish(), sh.get());
        ASSERT_TRUE(log.reached("scmScheduleInstsWithIPS_krv")) << seed;
        EXPECT_LT(log.indexOf("scmDoALLDataFlowAnalysis_krv"), log.indexOf("scmScheduleInstsWithIPS_krv"));
        ASSERT_TRUE(g_before.ran && g_after.ran) << seed;
        ASSERT_TRUE(g_before.ok) << g_before.error;
        EXPECT_EQ(g_before.pendingReads, 0u);
        ASSERT_TRUE(g_after.ok) << g_after.error;
        EXPECT_EQ(g_after.pendingReads, 0u) << seed;
        EXPECT_EQ(g_after.values, g_before.values) << seed;
        EXPECT_NE(g_after.order, g_before.order) << "seed " << seed << ": nothing was reordered";
    }
}
