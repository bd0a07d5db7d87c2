// Out of memory during MIR generation: a small DX10 program with a loop, a
// conditional break and a division, compiled with each allocation of the
// compiler memory and of the scratch heap failing in turn, ends every compile
// with 0x80000002 (or the refusal of the first translator not built, when the
// failure comes later), and leaves nothing allocated.

#include <gtest/gtest.h>

#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

std::vector<uint32_t> loopWithDivision() {
    const uint32_t kDclTemps = 104, kLoop = 48, kEndLoop = 22, kBreakC = 3, kUdiv = 78, kRet = 62;
    const uint32_t x = dx10MaskOperand(0, 1);
    const uint32_t sx = dx10Operand(0, 2, 2, 0, 1);   // one selected component: .x
    Dx10Program p(0, 4, 0);                            // ps_4_0
    p.op(kDclTemps, {3});
    p.op(kLoop);
    p.op(kUdiv, {x, 0, x, 1, sx, 2, sx, 1});          // udiv r0.x, r1.x, r2.x, r1.x
    p.op(kBreakC, {sx, 0}, 1u << 7);                   // breakc_nz r0.x
    p.op(kEndLoop);
    p.op(kRet);
    return p.finish();
}

}  // namespace

TEST(ScmMirGenOom, EveryFailureEndsTheCompileCleanly) {
    const std::vector<uint32_t> program = loopWithDivision();
    uint64_t compilerCalls = 0, scratchRequests = 0;
    {
        FakeCompilerInfo fake;
        ShaderObject sh(&fake.ci);
        ScratchCounter scratch;
        ASSERT_EQ(compile(&fake.ci, program, sh.get()), SCM_E_NOTSUPPORTED);
        ASSERT_NE(sh->absentStage, nullptr);
        EXPECT_STREQ(sh->absentStage, kFirstStageAfterMir) << "MIR generation ran the loop, the division and the return";
        compilerCalls = fake.calls();
        scratchRequests = scratch.requests();
    }
    ASSERT_GT(compilerCalls, 0u);
    u32 outOfMemory = 0;
    for (uint64_t n = 1; n <= compilerCalls; ++n) {
        FakeCompilerInfo fake;
        {
            ShaderObject sh(&fake.ci);
            fake.failAt(n);
            const i32 r = compile(&fake.ci, program, sh.get());
            EXPECT_TRUE(r == SCM_E_OUTOFMEMORY || r == SCM_E_NOTSUPPORTED) << n << ": " << r;
            outOfMemory += r == SCM_E_OUTOFMEMORY;
        }
        EXPECT_EQ(fake.liveBlocks(), 0u) << n;
        EXPECT_FALSE(fake.badFree()) << n;
    }
    for (uint64_t n = 1; n <= scratchRequests; ++n) {
        FakeCompilerInfo fake;
        {
            ShaderObject sh(&fake.ci);
            ScratchFailer fail(n);
            const i32 r = compile(&fake.ci, program, sh.get());
            EXPECT_TRUE(r == SCM_E_OUTOFMEMORY || r == SCM_E_NOTSUPPORTED) << "scratch " << n << ": " << r;
            outOfMemory += r == SCM_E_OUTOFMEMORY;
        }
        EXPECT_EQ(fake.liveBlocks(), 0u) << "scratch " << n;
    }
    EXPECT_GT(outOfMemory, 0u);
    EXPECT_TRUE(compileLockFree());
}
