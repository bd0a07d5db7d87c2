// Out of memory during MIR generation: small DX10 programs (a loop with a
// conditional break and a division; a compute shader whose shared memory
// moves the thread-group ID, with atomics and a sync; a hull shader whose
// phases get the pass-through control-point phase), compiled with each
// allocation of the compiler memory and of the scratch heap failing in turn,
// end every compile with 0x80000002 (or the refusal of the first stage or
// translator not built, when the failure comes later), and leave nothing
// allocated.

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

// The sweep covers the compile up to the end of MIR generation: the stage
// after it is made to refuse, as a stage not built would.
struct StopAfterMir {
    StageLog log;
    StopAfterMir() {
        log.failStage = kFirstStageAfterMir;
        log.failResult = SCM_E_NOTSUPPORTED;
    }
};

// Baseline compile of the program (where it stops: *absent), then the sweep.
void sweep(const std::vector<uint32_t>& program, std::string* absent) {
    uint64_t compilerCalls = 0, scratchRequests = 0;
    {
        FakeCompilerInfo fake;
        ShaderObject sh(&fake.ci);
        ScratchCounter scratch;
        StopAfterMir stop;
        ASSERT_EQ(compile(&fake.ci, program, sh.get()), SCM_E_NOTSUPPORTED);
        *absent = sh->absentStage != nullptr ? sh->absentStage : stop.log.stages.back();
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
            StopAfterMir stop;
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
            StopAfterMir stop;
            const i32 r = compile(&fake.ci, program, sh.get());
            EXPECT_TRUE(r == SCM_E_OUTOFMEMORY || r == SCM_E_NOTSUPPORTED) << "scratch " << n << ": " << r;
            outOfMemory += r == SCM_E_OUTOFMEMORY;
        }
        EXPECT_EQ(fake.liveBlocks(), 0u) << "scratch " << n;
    }
    EXPECT_GT(outOfMemory, 0u);
    EXPECT_TRUE(compileLockFree());
}

// cs_5_0: two 16 KiB regions (the second moves the
// thread-group ID out of shared memory), a store, atomics on shared memory
// and on a UAV, a sync and a load.
std::vector<uint32_t> computeProgram() {
    const uint32_t kDclUavRaw = 157, kDclTemps = 104, kDclTgsmRaw = 159, kDclThreadGroup = 155, kStoreRaw = 166,
                   kAtomicIadd = 173, kSync = 190, kLdRaw = 165, kRet = 62;
    const uint32_t u = 0x11e000, g = 0x11f000, gx = 0x11f012, imm = 0x4001, rx = 0x10000a, dstX = 0x100012,
                   gRead = 0x11f006;
    Dx10Program p(5, 5, 0);
    p.op(kDclUavRaw, {u, 0});
    p.op(kDclTemps, {1});
    p.op(kDclTgsmRaw, {g, 0, 16384});
    p.op(kDclTgsmRaw, {g, 1, 16384});
    p.op(kDclThreadGroup, {8, 8, 1});
    p.op(kStoreRaw, {gx, 0, imm, 0, rx, 0});             // store_raw g0.x, l(0), r0.x
    p.op(kAtomicIadd, {g, 1, imm, 4, rx, 0});            // atomic_iadd g1, l(4), r0.x
    p.op(kAtomicIadd, {u, 0, imm, 0, rx, 0});            // atomic_iadd u0, l(0), r0.x
    p.op(kSync, {}, 3);                                  // sync_g_t
    p.op(kLdRaw, {dstX, 0, imm, 0, gRead, 1});           // ld_raw r0.x, l(0), g1.x
    p.op(kRet);
    return p.finish();
}

// hs_5_0 without a control-point phase: an instanced fork phase, a plain
// fork phase and a join phase writing patch constants.
std::vector<uint32_t> hullProgram() {
    const uint32_t kHsDecls = 113, kInCp = 147, kOutCp = 148, kDomain = 149, kPartitioning = 150, kOutPrim = 151,
                   kFork = 115, kJoin = 116, kForkInstances = 153, kDclInput = 95, kDclOutputSiv = 103,
                   kMov = 54, kRet = 62;
    const uint32_t forkId = 0x17000, imm = 0x4001, one = 0x3f800000u;
    Dx10Program p(3, 5, 0);
    p.op(kHsDecls);
    p.op(kInCp, {}, 3);
    p.op(kOutCp, {}, 3);
    p.op(kDomain, {}, 2);
    p.op(kPartitioning, {}, 3);
    p.op(kOutPrim, {}, 3);
    p.op(kFork);
    p.op(kForkInstances, {3});
    p.op(kDclInput, {forkId});
    p.op(kDclOutputSiv, {0x102012, 0, 0x11});
    p.op(kMov, {0x102012, 0, imm, one});
    p.op(kRet);
    p.op(kFork);
    p.op(kDclOutputSiv, {0x102012, 1, 0x12});
    p.op(kMov, {0x102012, 1, imm, one});
    p.op(kRet);
    p.op(kJoin);
    p.op(kDclOutputSiv, {0x102012, 2, 0x14});
    p.op(kMov, {0x102012, 2, imm, one});
    p.op(kRet);
    return p.finish();
}

}  // namespace

TEST(ScmMirGenOom, EveryFailureEndsTheCompileCleanly) {
    std::string absent;
    sweep(loopWithDivision(), &absent);
    EXPECT_EQ(absent, kFirstStageAfterMir) << "MIR generation ran the loop, the division and the return";
}

TEST(ScmMirGenOom, ComputeAndHullShaders) {
    std::string absent;
    sweep(computeProgram(), &absent);
    EXPECT_EQ(absent, kFirstStageAfterMir) << "MIR generation of the compute shader completes";
    sweep(hullProgram(), &absent);
    EXPECT_EQ(absent, kFirstStageAfterMir) << "MIR generation of the hull shader completes";
}
