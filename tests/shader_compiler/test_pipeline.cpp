// The compile entry point: version tokens, the option word, the order and
// gates of the pipeline stages, stops at stages not built yet, the lock and
// the memory of a compile on every path.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "kit/scm_test_kit.h"
#include "scm_stm_shader.h"

using namespace scmkit;

namespace {

// A DX10 program to which no instruction is added. The type numbers follow the conversion table
// below: 0 is pixel, 1 vertex, 2 geometry and 3 hull.
std::vector<uint32_t> emptyDx10(uint32_t type, uint32_t major, uint32_t minor) {
    return Dx10Program(type, major, minor).finish();
}

// The smallest DX9 stream used here: the version token, one ret instruction (opcode 28) and the
// end token 0x0000FFFF.
std::vector<uint32_t> dx9Ret(uint32_t version) { return {version, dx9Instr(28), 0x0000FFFFu}; }

// Takes over every stage that is not built yet, so the whole order can be seen.
StageLog* passAll(StageLog& log) {
    // This assigns the set rather than adding to it, so a test that inserts or erases a stage name
    // has to do so after calling passAll.
    log.pass = absentStages();
    log.pass.insert("scmCodeGenMirFromHir_krv");   // needs routines, which absent stages make
    return &log;
}

}  // namespace

// ---------------------------------------------------------------------------
// Version tokens.
// ---------------------------------------------------------------------------
TEST(ScmVersionToken, ConversionTable) {
    // For DX10 tokens the upper half is the program type and the low byte holds major and minor as
    // two hex digits. The stored form counts the type down from 0xFFFF and moves the major up:
    // 0x00020050 is type 2, model 5.0, and becomes 0xFFFD0500.
    struct Case {
        uint32_t token;
        int32_t result;
        uint32_t converted;
    } cases[] = {
        {0x00000041u, SCM_OK, 0xFFFF0400u},          // ps_4_1 stored as 4.0
        {0x00000040u, SCM_OK, 0xFFFF0400u},          // ps_4_0
        {0x00010040u, SCM_OK, 0xFFFE0400u},          // vs_4_0
        {0x00020050u, SCM_OK, 0xFFFD0500u},          // gs_5_0
        {0x00030050u, SCM_OK, 0xFFFC0500u},          // hs_5_0
        {0x00040050u, SCM_OK, 0xFFFB0500u},          // ds_5_0
        {0x00050050u, SCM_OK, 0xFFFA0500u},          // cs_5_0
        {0x00000051u, SCM_E_NOTSUPPORTED, 0},        // shader model 5.1 is refused, not decoded as 4.0
        {0x00050051u, SCM_E_NOTSUPPORTED, 0},
        {0x00000030u, SCM_E_NOTSUPPORTED, 0},        // no DX10 model 3
        {0x00000042u, SCM_E_NOTSUPPORTED, 0},
        {0x00060050u, SCM_E_NOTSUPPORTED, 0},        // no program type 6
        {0xFFFE0300u, SCM_OK, 0xFFFE0300u},          // DX9 tokens are stored unchanged
        {0xFFFE0101u, SCM_OK, 0xFFFE0101u},
        {0xFFFF0104u, SCM_OK, 0xFFFF0104u},
        {0xFFFF0201u, SCM_OK, 0xFFFF0201u},
        {0xFFFF0105u, SCM_E_NOTSUPPORTED, 0},
        {0xFFFE0102u, SCM_E_NOTSUPPORTED, 0},        // vs_1_2 does not exist
        {0xFFFE0400u, SCM_E_NOTSUPPORTED, 0},
        {0xFFFD0300u, SCM_E_NOTSUPPORTED, 0},        // no DX9 geometry shader
        {0x12340000u, SCM_E_NOTSUPPORTED, 0},
    };
    for (const Case& c : cases) {
        uint32_t out = 0;
        EXPECT_EQ(scmConvertVersionToken_krv(c.token, &out), c.result) << std::hex << c.token;
        // The converted value is compared on success alone; the 0 in the refused rows is not an
        // expected output.
        if (c.result == SCM_OK) {
            EXPECT_EQ(out, c.converted) << std::hex << c.token;
        }
    }
}

TEST(ScmVersionToken, RefusedBeforeTheLockAndWithoutMemory) {
    FakeCompilerInfo fake;
    ShaderObject sh(&fake.ci, true);
    // Has to exist before the compile so that it sees each scratch request made during it.
    ScratchCounter scratch;
    StageLog log;
    // The second word is the DX10 length token, here 2 for the two words of the stream, so it is
    // the version that gets the stream refused.
    EXPECT_EQ(compile(&fake.ci, {0x00000051u, 2u}, sh.get()), SCM_E_NOTSUPPORTED);
    EXPECT_TRUE(log.stages.empty());      // no stage ran
    EXPECT_EQ(scratch.requests(), 0u);    // nothing was sized
    // No call reached the compiler information's memory callbacks either. This also shows that
    // constructing the ShaderObject makes none.
    EXPECT_EQ(fake.calls(), 0u);
    EXPECT_TRUE(compileLockFree());
}

TEST(ScmVersionToken, StoredValuesAfterAStoppedCompile) {
    FakeCompilerInfo fake;
    // Each compile stops right after MIR generation.
    StageLog log;
    // The named stage returns failResult in place of its own result, which leaves the shader
    // fields as the earlier stages set them.
    log.failStage = kFirstStageAfterMir;
    log.failResult = SCM_E_NOTSUPPORTED;
    {
        ShaderObject sh(&fake.ci, true);
        EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_E_NOTSUPPORTED);
        EXPECT_EQ(sh->versionToken, 0xFFFF0500u);   // only a successful compile sets 5.0 back to 4.0
        EXPECT_EQ(sh->gsStreamMode, 0u);
    }
    {
        ShaderObject sh(&fake.ci, true);
        // The flags value 7 is cut to its low two bits, 7 & 3 = 3, when it is stored as the stream
        // mode.
        EXPECT_EQ(compile(&fake.ci, emptyDx10(2, 4, 0), sh.get(), 7), SCM_E_NOTSUPPORTED);
        EXPECT_EQ(sh->versionToken, 0xFFFD0400u);
        EXPECT_EQ(sh->gsStreamMode, 3u);            // geometry shader: flags & 3
    }
    {
        ShaderObject sh(&fake.ci, true);
        // The same flags of 7 with a vertex shader, so it is the program type that decides whether
        // they are stored.
        EXPECT_EQ(compile(&fake.ci, emptyDx10(1, 4, 0), sh.get(), 7), SCM_E_NOTSUPPORTED);
        EXPECT_EQ(sh->gsStreamMode, 0u);            // other types leave it 0
    }
}

// The argument block is filled one field at a time, so that each call is refused for the next
// thing still missing. The order of the steps matters: moved around, a call could be refused for a
// different reason than the one it is there to show.
TEST(ScmEntryPoints, BadArgumentsAreRefusedCleanly) {
    FakeCompilerInfo fake;
    ShaderObject sh(&fake.ci, true);
    std::vector<uint32_t> t = emptyDx10(0, 5, 0);
    SCMARG_CREATESHADER_KRV args;
    std::memset(&args, 0, sizeof(args));
    EXPECT_EQ(scmCreateShader_KRV(nullptr, sh.get()), QV_E_INVALIDARG);
    EXPECT_EQ(scmCreateShader_KRV(&args, sh.get()), QV_E_INVALIDARG);   // no compiler information
    args.compilerInfo = &fake.ci;
    args.tokens = t.data();
    EXPECT_EQ(scmCreateShader_KRV(&args, sh.get()), QV_E_INVALIDARG);   // no size
    // From here the argument block is complete, so the remaining refusals come from the shader
    // object or the callbacks.
    args.tokenCount = static_cast<uint32_t>(t.size());
    EXPECT_EQ(scmCreateShader_KRV(&args, nullptr), QV_E_INVALIDARG);
    // The 64-bit elements give the buffer 8-byte alignment, so an address 4 bytes in is
    // misaligned. The two extra elements keep a whole object inside the buffer even from there.
    std::vector<uint64_t> raw(SCM_SHADER_INFO_SIZE / 8 + 2);
    void* odd = reinterpret_cast<char*>(raw.data()) + 4;   // a misaligned shader object
    EXPECT_EQ(scmCreateShader_KRV(&args, static_cast<SCM_SHADER_INFO_KRV*>(odd)), QV_E_INVALIDARG);
    // Works on a copy, so that the fake's own callbacks stay complete when one of them is cleared.
    SCM_COMPILERINFO_KRV noCallbacks = fake.ci;
    noCallbacks.pfnRealloc = nullptr;
    args.compilerInfo = &noCallbacks;
    EXPECT_EQ(scmCreateShader_KRV(&args, sh.get()), QV_E_INVALIDARG);
    // The size is worked out from the tokens alone, without a compiler information or a shader
    // object.
    EXPECT_EQ(scmCalcPrivateShaderSize_krv(t.data()), 37448u);
    // After all these refusals the compile lock can still be taken, so none of them left it held.
    EXPECT_TRUE(compileLockFree());
}

// ---------------------------------------------------------------------------
// The pipeline stops at the first stage that is not built.
// ---------------------------------------------------------------------------
TEST(ScmPipeline, StopsAtTheFirstStageNotBuilt) {
    // One program for each way in: DX10 pixel 5.0, DX9 vertex 3.0 and DX9 pixel 1.4.
    struct Case {
        std::vector<uint32_t> tokens;
    } cases[] = {
        {emptyDx10(0, 5, 0)},
        {dx9Ret(0xFFFE0300u)},
        {dx9Ret(0xFFFF0104u)},
    };
    for (const Case& c : cases) {
        FakeCompilerInfo fake;
        {
            ShaderObject sh(&fake.ci, true);
            StageLog log;
            // Every option bit on, and the algebraic simplification (which
            // only the forced word reaches) taken over as a stage whose
            // subsystem is not built, as every stage is built now.
            log.setOptions = true;
            // All 64 bits are forced into the option word, past the mask that normally keeps some
            // of them clear.
            log.optionFlags = ~0ull;
            log.pass = {"scmAlgebraicSimplification_krv"};
            // Runs when the taken-over stage is reached and reports it as not built, which records
            // the stage's name and status bit in the shader.
            log.onPass = [](const std::string&, SCM_SHADER_INFO_KRV* shader) {
                (void)scmStageNotBuilt_krv(shader, "scmAlgebraicSimplification_krv");
            };
            EXPECT_EQ(compile(&fake.ci, c.tokens, sh.get()), SCM_E_NOTSUPPORTED);
            // Asserted rather than expected, since the name is compared with the log below and
            // must not be null there.
            ASSERT_NE(sh->absentStage, nullptr);
            EXPECT_TRUE(sh->compileStatus & SCM_STATUS_NOT_BUILT);
            // Pre-scan and set-up first; the compile ends at the absent stage.
            ASSERT_GE(log.stages.size(), 3u);
            EXPECT_EQ(log.stages[0], "scmPreprocessMSTokenForAllocation");
            EXPECT_EQ(log.stages[1], "scmInitShader_krv");
            // The stage that reported itself as not built is also the last one logged, so nothing
            // ran after it.
            EXPECT_EQ(log.stages.back(), sh->absentStage);
            EXPECT_EQ(fake.ci.scratchHeap, nullptr);     // the heap is gone
            // The compile state lives no longer than the compile. A test that wants a value from
            // it has to copy it out in a stage callback.
            EXPECT_EQ(sh->compileState, nullptr);
        }
        // Counted after the inner scope, once the shader object's destructor has run, so that a
        // block still counted here has no owner left.
        EXPECT_EQ(fake.liveBlocks(), 0u);
        EXPECT_FALSE(fake.badFree());
        EXPECT_TRUE(compileLockFree());
    }
}

TEST(ScmPipeline, InitialisationSetsTheOptionWordAndState) {
    FakeCompilerInfo fake;
    // With every bit requested, the option word shows exactly which bits the entry point's own
    // mask lets through.
    fake.ci.optionMask = ~0ull;
    fake.ci.combineIndependent = 1;
    ShaderObject sh(&fake.ci, true);
    StageLog log;
    // A snapshot of fields that must be copied during the compile, because some of them sit in the
    // compile state, which is gone afterwards.
    struct Seen {
        uint64_t options;
        uint32_t combineMode, hsPhase, infoFlags, gsInputVertices, stackFrameSize, rangeMinIn, rangeMinOut;
        uint32_t counters[5];
        int32_t outReg;
    };
    // Static, so that the lambda below can write to it without a capture.
    static Seen seen;
    std::memset(&seen, 0, sizeof(seen));
    // HIR generation comes directly after scmInitShader_krv. Taking it over gives a moment at
    // which the fields hold what the initialisation left and no later stage has touched them.
    log.pass = {"scmCodeGenHirForDX10_krv"};
    log.onPass = [](const std::string&, SCM_SHADER_INFO_KRV* s) {
        SCM_COMPILE_STATE_KRV* cs = s->compileState;
        // The initialiser follows the member order of Seen, counters included; a member added in
        // the middle would shift every value after it.
        seen = {s->optionFlags, cs->combineMode, cs->hsPhase, s->infoFlags, s->gsInputVertices, s->stackFrameSize,
                s->inputMap.rangeMin, s->outputMap.rangeMin,
                {cs->tmpRegNext, cs->tmpRegBase, cs->tmpRangeNext, cs->combinedPredNext, cs->constLoadNext},
                s->outputMap.entry[31][3].reg};
    };
    // Every pass the mask lets through is built: the empty shader compiles.
    EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_OK);
    // The zero bits can be read off the digits. 0x7FFE lacks bits 0 and 15, 0xF0DE above it lacks
    // 16, 21 and 24 to 27, 0xDFFF lacks 45, and the top byte 0x7F lacks 55.
    EXPECT_EQ(seen.options, 0x7FDFFFF0DE7FFEull);   // all-ones mask
    EXPECT_EQ(seen.combineMode, 3u);
    EXPECT_EQ(seen.hsPhase, 1u);
    EXPECT_EQ(seen.infoFlags, 64u);
    EXPECT_EQ(seen.gsInputVertices, 1u);
    EXPECT_EQ(seen.stackFrameSize, 0xFFFFFFFFu);
    // The input range starts at 37, one past index 36, which the delete test uses for an input;
    // the output range starts at 32, one past the index 31 sampled here.
    EXPECT_EQ(seen.rangeMinIn, 37u);
    EXPECT_EQ(seen.rangeMinOut, 32u);
    // Read from the last output entry's last channel, so the -1 has been written as far as the end
    // of that map.
    EXPECT_EQ(seen.outReg, -1);
    // In the order of the snapshot: temp register next and base, temp range, combined predicate,
    // constant load. A different starting value of any one of them fails the comparison.
    uint32_t counters[5] = {5119, 0, 5135, 2111, 22400};
    EXPECT_EQ(std::memcmp(seen.counters, counters, sizeof(counters)), 0);
    // The dead option bits stay clear whatever the caller asks for.
    for (uint32_t bit : {0u, 15u, 16u, 21u, 24u, 25u, 26u, 27u, 45u, 55u, 63u})
        EXPECT_EQ((seen.options >> bit) & 1u, 0u) << bit;
}

// ---------------------------------------------------------------------------
// Order and gates, with the stages that are not built taken over.
// ---------------------------------------------------------------------------
TEST(ScmPipeline, StageOrderWithNoOptions) {
    FakeCompilerInfo fake;
    ShaderObject sh(&fake.ci, true);
    StageLog log;
    passAll(log);
    // Bit 15 of the input colour mask is set beforehand, so that a compile which overwrote the
    // mask would show.
    TIV2_SHADER_SIGNATURE in = {0x8000, 0}, out = {0, 0};
    EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get(), 0, &in, &out), SCM_OK);
    // The complete log, so an added, missing or moved stage fails the comparison. Steps that run
    // once per routine do not appear, as the taken-over routine set-up makes no routines.
    // scmSetRegisterAllocType_krv is listed twice because it runs twice.
    std::vector<std::string> want = {
        "scmPreprocessMSTokenForAllocation", "scmInitShader_krv", "scmCodeGenHirForDX10_krv",
        "scmPreProcessHirCode_krv", "scmSetupRoutinesWithInlining_krv", "scmInitializeRoutines_krv",
        "scmPostProcessHirCode_krv", "scmClearBasicBlockInfo_krv", "scmCodeGenMirFromHir_krv",
        "scmLoopUnrollingAndSimplificationOpt_krv", "scmRemoveUselessRhwMore_krv", "scmPatchCrfIndexedAddress_krv",
        "scmSetRegisterAllocType_krv", "scmSetRegisterAllocType_krv", "scmFreeWebsDefsUsesSpace",
        "scmClearMIRPred_krv", "scmAddEndbitForILD_krv", "scmDestroyCallGraph_krv",
        "scmPostProcessMirForConstImm_krv", "scmResolveCSharps_krv", "scmDoALLDataFlowAnalysis_krv",
        "scmLinkCrfIndexBaseInst_krv", "scmCheckForAlphaFromTex_krv", "scmCheckForAlpha_krv",
        "scmDoInstructionCombine_krv", "scmResolve3CRF_krv", "scmPatchForBLI_krv",
        "scmPromoteILDsToStartOfShader_krv", "scmPredRegisterAlloc_krv", "scmCrfRegisterAlloc_krv",
        "scmEarlyExitForP7_krv", "scmDRPassStatistics_krv", "scmDRResolvedAalysis_krv",
        "scmPerformBackPatching_krv", "scmCodeGenLirFromMir_krv", "scmAddDummyInputForGS_krv",
        "scmSetUsageIOs_krv", "scmSetInstanceCode_krv"};
    EXPECT_EQ(log.stages, want);
    // The encoding and instance-code stages ran on the empty MIR that the
    // taken-over MIR generation left: the server record names the shader and
    // holds no words.
    EXPECT_EQ(sh->euWordCount, 0u);
    EXPECT_EQ(sh.output()->codeSize, 0u);
    // The server record points back at the shader object it was made for, even though there is no
    // code.
    EXPECT_EQ(sh.output()->shaderInfo, sh.get());
    EXPECT_EQ(sh->versionToken, 0xFFFF0400u);       // 5.0 set back after a complete compile
    EXPECT_EQ(in.colorMask, 0x8000);                 // signatures are only OR-ed into
    EXPECT_EQ(fake.ci.scratchHeap, nullptr);
    EXPECT_TRUE(compileLockFree());
}

TEST(ScmPipeline, GatesFollowTheOptionWordAndTheShader) {
    // Each row pairs an option mask and a program with stages that must and must not be reached.
    // Some gates need two bits: SCM_OPT_PRE_IV alone leaves out induction variable removal, and
    // adding SCM_OPT_IV brings it in. Others go by the shader: the hull row has mask 0 and still
    // reaches scmPreTranformHsPhaseToRoutine_krv. A bit can also close a gate, as
    // SCM_OPT_INTER_COMBINE does for scmResolve3CRF_krv.
    struct Case {
        uint64_t mask;
        std::vector<uint32_t> tokens;
        std::vector<std::string> present, absent;
    } cases[] = {
        {~0ull, emptyDx10(0, 5, 0),
         {"scmHIRConstantPropagation_krv", "scmICBOpt_krv", "scmSqrtDivOpt_krv", "scmSsaOptimize_krv",
          "scmAllocateWebsSpace_krv", "scmMakeWebs_krv", "scmPartialRedund_krv", "scmInductionVariableRemoval_krv",
          "scmDeadcodeElimination_krv", "scmRegisterRenaming_krv", "scmBackwardCopyPropagation_krv",
          "scmLoopWithLPCOpt_krv", "scmLoopInversionOpt_krv", "scmFillBranchDelaySlots_krv", "scmMergeILD_krv"},
         {"scmTranslateIfPred_krv", "scmAlgebraicSimplification_krv", "scmIfSimplificationOpt_krv",
          "scmTailCallOpt_krv", "scmMinimizeCheckDependencies_krv", "scmShaderPatchForAlphaTest_krv",
          "scmRedundantForCRF_krv", "scmResolve3CRF_krv", "scmPreTranformHsPhaseToRoutine_krv"}},
        {~0ull, dx9Ret(0xFFFE0300u),
         {"scmTranslateIfPred_krv", "scmCodeGenHirForDx9_krv"},
         {"scmHIRConstantPropagation_krv", "scmCodeGenHirForDX10_krv", "scmPatchForBLI_krv"}},
        {0, emptyDx10(3, 5, 0), {"scmPreTranformHsPhaseToRoutine_krv", "scmResolve3CRF_krv"}, {"scmICBOpt_krv"}},
        {SCM_OPT_BIT(SCM_OPT_PRE_IV), emptyDx10(0, 4, 0),
         {}, {"scmInductionVariableRemoval_krv", "scmPartialRedund_krv", "scmPatchForBLI_krv"}},
        {SCM_OPT_BIT(SCM_OPT_PRE_IV) | SCM_OPT_BIT(SCM_OPT_IV), emptyDx10(0, 4, 0),
         {"scmInductionVariableRemoval_krv"}, {"scmAllocateWebsSpace_krv"}},
        {SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER), emptyDx10(0, 4, 0), {"scmLoopWithLPCOpt_krv"}, {}},
        {SCM_OPT_BIT(SCM_OPT_REPLICATION), emptyDx10(0, 4, 0), {}, {"scmCmpSelReplication_krv"}},
        {SCM_OPT_BIT(SCM_OPT_REPLICATION) | SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE), emptyDx10(0, 4, 0),
         {"scmCmpSelReplication_krv"}, {}},
        {SCM_OPT_BIT(SCM_OPT_INTER_COMBINE), emptyDx10(0, 4, 0), {}, {"scmResolve3CRF_krv"}},
    };
    for (const Case& c : cases) {
        FakeCompilerInfo fake;
        // The mask is read while the compile sets up the option word, so it has to be in place
        // before the call.
        fake.ci.optionMask = c.mask;
        ShaderObject sh(&fake.ci, true);
        StageLog log;
        passAll(log);
        EXPECT_EQ(compile(&fake.ci, c.tokens, sh.get()), SCM_OK);
        // Reaching a stage is enough here; its position is covered by the order tests.
        for (const std::string& s : c.present)
            EXPECT_TRUE(log.reached(s)) << s << " mask " << std::hex << c.mask;
        for (const std::string& s : c.absent)
            EXPECT_FALSE(log.reached(s)) << s << " mask " << std::hex << c.mask;
    }
}

TEST(ScmPipeline, AllOnesMaskLoopPassSplitsNothing) {
    // The entry's mask cuts bit 45 from an all-ones mask: bit 53 takes the
    // compile into the loop pass, whose word then has loop splitting off, and
    // with bit 53 alone the pass leaves a loop with a sample unsplit
    // (ScmLoopWithLpcPass.GatesAndWalk; a forced bit 45 splits it there).
    FakeCompilerInfo fake;
    fake.ci.optionMask = ~0ull;
    ShaderObject sh(&fake.ci, true);
    StageLog log;
    passAll(log);
    // Removed from the taken-over set so that the real loop pass runs, with the option word the
    // entry point built.
    log.pass.erase("scmLoopWithLPCOpt_krv");
    // Counts the visits to the pass. Without it, the checks inside the callback would pass
    // silently if the pass were never reached.
    int seen = 0;
    // Called before the stage runs, so the option word is seen exactly as the pass receives it.
    log.beforeStage = [&](const std::string& stage, SCM_SHADER_INFO_KRV* info) {
        if (stage != "scmLoopWithLPCOpt_krv")
            return;
        seen++;
        EXPECT_FALSE((info->optionFlags >> SCM_OPT_LOOP_SPLIT) & 1u);
        EXPECT_TRUE((info->optionFlags >> SCM_OPT_LOOP_COUNTER) & 1u);
    };
    EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_OK);
    EXPECT_EQ(seen, 1);
    // Checks the mask itself as well: the loop-splitting bit is missing from it, so no caller's
    // mask can bring it in.
    EXPECT_FALSE(SCM_OPTION_MASK & SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT));
}

TEST(ScmPipeline, OrderOfTheGatedMirPasses) {
    FakeCompilerInfo fake;
    fake.ci.optionMask = ~0ull;
    ShaderObject sh(&fake.ci, true);
    StageLog log;
    passAll(log);
    EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_OK);
    // These stages must come in this order, but others may stand between them, so the list need
    // not be complete. A new stage belongs here when its place relative to these matters.
    const char* order[] = {"scmInitShader_krv", "scmHIRConstantPropagation_krv", "scmInitializeRoutines_krv",
                           "scmICBOpt_krv", "scmSqrtDivOpt_krv", "scmFloatLoopCounterOpt_krv",
                           "scmPreTransformForScalarOpt_krv", "scmTransformMULDPOpt_krv", "scmCodeGenMirFromHir_krv",
                           "scmLoopUnrollingAndSimplificationOpt_krv", "scmRemoveUselessRhwMore_krv",
                           "scmTexcordRotate_krv", "scmSsaOptimize_krv", "scmCodeHoist_krv", "scmGlobalCopyProp_krv",
                           "scmPeepHoleOpt_krv", "scmAllocateWebsSpace_krv", "scmMakeWebs_krv",
                           "scmFreeRoutineFlowSpace", "scmPartialRedund_krv", "scmInductionVariableRemoval_krv",
                           "scmDeadcodeElimination_krv", "scmRegisterRenaming_krv", "scmDoMulDPOptInMir_krv",
                           "scmCmpSel_krv", "scmDPxOpt_krv", "scmScalarCombinationInMir_krv", "scmCombineCLDIO_krv",
                           "scmConvertFMULFADDtoFMAD_krv", "scmCalculationSimplify_krv",
                           "scmBackwardCopyPropagation_krv", "scmClearMIRPred_krv", "scmMultiCmp_krv",
                           "scmCmpSelReplication_krv", "scmLoopWithLPCOpt_krv", "scmLoopInversionOpt_krv",
                           "scmW1SVCCFlagOpt_krv", "scmPostProcessMirForConstImm_krv", "scmDoInstructionCombine_krv",
                           "scmPatchForBLI_krv", "scmCrfRegisterAlloc_krv", "scmMergeILD_krv",
                           "scmEarlyExitForP7_krv", "scmFillBranchDelaySlots_krv", "scmCodeGenLirFromMir_krv",
                           "scmSetInstanceCode_krv"};
    // Starts below index 0, so that even a stage at the very start of the log would satisfy the
    // first comparison.
    int last = -1;
    for (const char* s : order) {
        int at = log.indexOf(s);
        // Strictly greater, so that each name needs its own later place in the log.
        EXPECT_GT(at, last) << s;
        last = at;
    }
}

TEST(ScmPipeline, AllDeclaredFunctionBodiesCompactAndCloseEveryLaterGate) {
    FakeCompilerInfo fake;
    fake.ci.optionMask = ~0ull;
    ShaderObject sh(&fake.ci, true);
    StageLog log;
    passAll(log);
    // The count is set where HIR generation is taken over, before the gate that looks at it, and
    // the compaction's effect on the option word is imitated where that pass is taken over.
    log.onPass = [](const std::string& stage, SCM_SHADER_INFO_KRV* s) {
        if (stage == "scmCodeGenHirForDX10_krv")
            s->funcBodyCount = 4096;
        if (stage == "scmCompactCRF_krv")
            s->optionFlags = 0;   // what the pass does
    };
    // The compile still succeeds with the option word cleared half way: the later optional passes
    // are left out, which is not a failure.
    EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_OK);
    EXPECT_TRUE(log.reached("scmCompactCRF_krv"));
    EXPECT_TRUE(log.reached("scmICBOpt_krv"));           // before the compaction
    // Under the same all-ones mask scmSsaOptimize_krv is reached when no compaction takes place.
    // Its absence here shows that the gates look at the current option word each time, not at a
    // copy taken at the start.
    EXPECT_FALSE(log.reached("scmSsaOptimize_krv"));     // after it
    EXPECT_FALSE(log.reached("scmFillBranchDelaySlots_krv"));
}

TEST(ScmPipeline, IfConversionOrInputLoadEndMarks) {
    // The two stages exclude each other, so both values of the flag are run and both stages are
    // checked each time.
    for (bool ifConvert : {false, true}) {
        FakeCompilerInfo fake;
        ShaderObject sh(&fake.ci, true);
        StageLog log;
        passAll(log);
        // Static for the same reason as the snapshot above: the lambda has no capture. It is
        // assigned anew in each turn of the loop.
        static bool set;
        set = ifConvert;
        // The flag is raised at the time of MIR generation, where a folded hull phase raises it in
        // a real compile, and the choice between the two stages is made after that.
        log.onPass = [](const std::string& stage, SCM_SHADER_INFO_KRV* s) {
            if (stage == "scmCodeGenMirFromHir_krv" && set)
                s->compileState->ifConvert = 1;
        };
        EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_OK);
        EXPECT_EQ(log.reached("scmIfConversion_krv"), ifConvert);
        EXPECT_EQ(log.reached("scmAddEndbitForILD_krv"), !ifConvert);
    }
}

// Makes two empty routines where the routine set-up is taken over.
void makeTwoRoutines(const std::string& stage, SCM_SHADER_INFO_KRV* s) {
    // Called for each taken-over stage, so the others are let pass untouched.
    if (stage != "scmSetupRoutinesWithInlining_krv")
        return;
    void* p = nullptr;
    // Taken from the compiler memory, as the compile state becomes the owner and the compile gives
    // the array back at its end. If the allocation fails the shader is left without routines.
    if (scmAllocateCompilerMemory_krv(s->compilerInfo, 2 * sizeof(ROUTINE_KRV), &p) != SCM_OK)
        return;
    // All-zero routines have no instruction list, which is enough for per-routine steps that are
    // themselves taken over.
    std::memset(p, 0, 2 * sizeof(ROUTINE_KRV));
    s->compileState->routines = static_cast<ROUTINE_KRV*>(p);
    // Capacity and count must agree with the allocation of two, since the per-routine steps run up
    // to the count.
    s->compileState->routineCapacity = 2;
    s->routineCount = 2;
}

TEST(ScmPipeline, PerRoutineStepsRunOncePerRoutineInOrderWithTheirStopPolicy) {
    // The steps that run per routine, as they come with every option on, and
    // whether a failure of one ends the compile.
    struct Step {
        // The same name can occur more than once in the table, because a step's place decides its
        // stop policy: the first block build ends the compile on failure, the rebuilds do not.
        const char* name;
        bool stops;
    };
    const Step perRoutine[] = {
        {"scmBuildHIRBasicBlocks_krv", true},          // HIR blocks
        {"scmBuildBasicBlocks_krv", true},             // MIR blocks, then the flow graphs
        {"scmBuildFlowGraph_krv", true},
        {"scmMergePredicates_krv", true},
        {"scmLocalCSE_krv", true},
        {"scmTryMakeMoreReplication_krv", false},
        {"scmReplicateInstruction_krv", true},
        {"scmMergePredicates_krv", true},              // after the if-conversion
        {"scmBuildBasicBlocks_krv", false},            // rebuilt, block and flow per routine
        {"scmBuildFlowGraph_krv", false},
        {"scmBuildBasicBlocks_krv", false},            // rebuilt after the loop-counter pass
        {"scmBuildFlowGraph_krv", false},
        {"scmScheduleInstsWithIPS_krv", true},
        {"scmRemoveBranchInstrForDX10Loop_krv", false},
    };
    // A set used for filtering the log; the order and the repeats are kept by the table itself.
    std::set<std::string> names;
    for (const Step& st : perRoutine)
        names.insert(st.name);
    std::vector<std::string> stages;
    {
        // A first run without failures records the log whose positions the failing runs below
        // refer to.
        FakeCompilerInfo fake;
        fake.ci.optionMask = ~0ull;
        ShaderObject sh(&fake.ci, true);
        StageLog log;
        passAll(log);
        log.onPass = makeTwoRoutines;
        ASSERT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_OK);
        stages = log.stages;
    }
    std::vector<std::string> seen;
    // The position of each per-routine call in the full log, parallel to seen.
    std::vector<int> places;
    for (size_t k = 0; k < stages.size(); ++k)
        if (names.count(stages[k]) != 0) {
            seen.push_back(stages[k]);
            places.push_back(static_cast<int>(k));
        }
    // The rebuilds interleave block and flow per routine.
    std::vector<std::string> expect;
    for (const Step& st : perRoutine) {
        const std::string n = st.name;
        // The rebuilds are recognised by their stop flag. For two routines they give block, flow,
        // block, flow, whereas the first builds give block, block, flow, flow.
        if (!st.stops && (n == "scmBuildBasicBlocks_krv" || n == "scmBuildFlowGraph_krv")) {
            if (n == "scmBuildBasicBlocks_krv")
                for (int r = 0; r < 2; ++r) {
                    expect.push_back("scmBuildBasicBlocks_krv");
                    expect.push_back("scmBuildFlowGraph_krv");
                }
            // The flow row of a rebuild adds nothing, as its two calls were already added together
            // with the block row.
            continue;
        }
        // Pushed twice, once for each of the two routines.
        expect.push_back(n);
        expect.push_back(n);
    }
    // Asserted, because the positions and stop flags below are matched by index and would mean
    // nothing if the sequence differed.
    ASSERT_EQ(seen, expect);

    // Each call fails in turn: a stopping step ends the compile with its
    // result at that call (the second routine's never runs after the
    // first's failed); another is passed over.
    std::vector<bool> stops;
    for (const Step& st : perRoutine) {
        const std::string n = st.name;
        if (!st.stops && n == "scmBuildFlowGraph_krv")
            continue;   // counted with its block step
        if (!st.stops && n == "scmBuildBasicBlocks_krv") {
            // Four entries for the two block and two flow builds of one rebuild.
            for (int c = 0; c < 4; ++c) stops.push_back(false);
            continue;
        }
        // One entry per routine. The whole table gives 28: ten ordinary rows with two calls each
        // and two rebuilds with four each.
        stops.push_back(st.stops);
        stops.push_back(st.stops);
    }
    // Guards the shared index: each recorded call needs exactly one stop flag.
    ASSERT_EQ(stops.size(), places.size());
    for (size_t i = 0; i < places.size(); ++i) {
        FakeCompilerInfo fake;
        fake.ci.optionMask = ~0ull;
        {
            ShaderObject sh(&fake.ci, true);
            StageLog log;
            passAll(log);
            log.onPass = makeTwoRoutines;
            // The failure is chosen by position and not by name, as the same name appears at
            // several places with different policies.
            log.failAt = places[i];
            // A code other than out-of-memory, so that a result passed on unchanged differs from
            // one replaced by the general memory error.
            log.failResult = SCM_E_COLOURING;
            int32_t r = compile(&fake.ci, emptyDx10(0, 5, 0), sh.get());
            EXPECT_EQ(r, stops[i] ? SCM_E_COLOURING : SCM_OK) << seen[i] << " at " << places[i];
            if (stops[i]) {
                // Positions count from 0, so a compile that ended at position p has logged p + 1
                // stages.
                EXPECT_EQ(log.stages.size(), static_cast<size_t>(places[i]) + 1) << seen[i];
            }
        }
        // Also holds when the failure came between the two routines, so the routine array is given
        // back on that path too.
        EXPECT_EQ(fake.liveBlocks(), 0u) << seen[i];
    }
}

// ---------------------------------------------------------------------------
// Failures at every stage end the compile with the stage's result, release
// the lock and the memory.
// ---------------------------------------------------------------------------
TEST(ScmPipeline, FailureAtEachStageEndsCleanly) {
    // The steps whose negative result ends the compile with that result, and
    // those whose nonzero result ends it with 0x80000002; every other step's
    // result is not used. The block and flow-graph builds stop only in their
    // first run, before the call graph is destroyed for the rebuilds.
    const std::set<std::string> stopNegative = {
        "scmPreprocessMSTokenForAllocation", "scmInitShader_krv", "scmCodeGenHirForDX10_krv",
        "scmPreProcessHirCode_krv", "scmSetupRoutinesWithInlining_krv", "scmBuildHIRBasicBlocks_krv",
        "scmPostProcessHirCode_krv", "scmCodeGenMirFromHir_krv", "scmLoopUnrollingAndSimplificationOpt_krv",
        "scmBuildBasicBlocks_krv", "scmBuildFlowGraph_krv", "scmSsaOptimize_krv", "scmMergePredicates_krv",
        "scmGlobalCopyProp_krv", "scmAllocateWebsSpace_krv", "scmLocalCSE_krv", "scmPartialRedund_krv",
        "scmInductionVariableRemoval_krv", "scmDeadcodeElimination_krv", "scmReplicateInstruction_krv",
        "scmRegisterRenaming_krv", "scmBackwardCopyPropagation_krv", "scmLoopWithLPCOpt_krv",
        "scmLoopInversionOpt_krv", "scmW1SVCCFlagOpt_krv", "scmPostProcessMirForConstImm_krv",
        "scmDoALLDataFlowAnalysis_krv", "scmDoInstructionCombine_krv", "scmScheduleInstsWithIPS_krv",
        "scmPromoteILDsToStartOfShader_krv", "scmPredRegisterAlloc_krv", "scmCrfRegisterAlloc_krv",
        "scmEarlyExitForP7_krv", "scmFillBranchDelaySlots_krv", "scmCodeGenLirFromMir_krv",
        "scmSetInstanceCode_krv"};
    // These two signal failure by any nonzero value, which carries no usable code, so the compile
    // reports SCM_E_OUTOFMEMORY whatever they returned.
    const std::set<std::string> stopNonzero = {"scmHIRConstantPropagation_krv", "scmInitializeRoutines_krv"};
    std::vector<std::string> stages;
    {
        FakeCompilerInfo fake;
        fake.ci.optionMask = ~0ull;
        ShaderObject sh(&fake.ci, true);
        StageLog log;
        passAll(log);
        ASSERT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_OK);
        stages = log.stages;
    }
    // Finds the first destruction of the call graph; the loop's own condition ends the search as
    // soon as the index is set.
    int firstDestroy = -1;
    for (size_t k = 0; k < stages.size() && firstDestroy < 0; ++k)
        if (stages[k] == "scmDestroyCallGraph_krv")
            firstDestroy = static_cast<int>(k);
    // Without a position here, each block and flow build would count as a rebuild and the
    // expectations below would be wrong.
    ASSERT_GE(firstDestroy, 0);
    for (size_t k = 0; k < stages.size(); ++k) {
        const std::string& stage = stages[k];
        const bool rebuild = (stage == "scmBuildBasicBlocks_krv" || stage == "scmBuildFlowGraph_krv") &&
                             static_cast<int>(k) > firstDestroy;
        // A rebuild shares its name with the first build, so the set of names alone cannot decide
        // and its position has to rule it out.
        const bool negative = stopNegative.count(stage) != 0 && !rebuild;
        const bool nonzero = stopNonzero.count(stage) != 0;
        // Two codes tell the policies apart. When a stage answers SCM_E_COLOURING, one in the
        // first set yields that same code, one in the second yields SCM_E_OUTOFMEMORY, and another
        // leaves the compile at SCM_OK.
        for (int32_t failure : {SCM_E_OUTOFMEMORY, SCM_E_COLOURING}) {
            FakeCompilerInfo fake;
            fake.ci.optionMask = ~0ull;
            // One signature serves as both input and output, so the compile is also run with
            // signatures asked for.
            TIV2_SHADER_SIGNATURE sig = {0, 0};
            {
                ShaderObject sh(&fake.ci, true);
                StageLog log;
                passAll(log);
                log.failAt = static_cast<int>(k);
                log.failResult = failure;
                int32_t r = compile(&fake.ci, emptyDx10(0, 5, 0), sh.get(), 0, &sig, &sig);
                const int32_t want = negative ? failure : nonzero ? SCM_E_OUTOFMEMORY : SCM_OK;
                EXPECT_EQ(r, want) << stage << " at " << k << " " << std::hex << failure;
                if (want != SCM_OK) {
                    // The failing stage is the last one logged. This is checked just when the
                    // compile should stop, because the other runs go on to the end.
                    EXPECT_EQ(log.stages.size(), k + 1) << stage;
                }
                EXPECT_EQ(fake.ci.scratchHeap, nullptr) << stage;
                // The state is released on each path, including runs in which the failure was
                // passed over.
                EXPECT_EQ(sh->compileState, nullptr) << stage;
            }
            EXPECT_EQ(fake.liveBlocks(), 0u) << stage;
            EXPECT_FALSE(fake.badFree()) << stage;
            // A lock left held by one failing run would spoil each compile that follows, so it is
            // checked in every round.
            EXPECT_TRUE(compileLockFree()) << stage;
        }
    }
}

TEST(ScmPipeline, StagesWhoseResultIsUsedStopTheCompile) {
    const char* stopping[] = {"scmInitShader_krv", "scmCodeGenHirForDX10_krv", "scmSetupRoutinesWithInlining_krv",
                              "scmCodeGenMirFromHir_krv", "scmPostProcessMirForConstImm_krv",
                              "scmCrfRegisterAlloc_krv", "scmCodeGenLirFromMir_krv", "scmSetInstanceCode_krv"};
    // These stages report a failure that the compile passes over, so the result stays SCM_OK
    // although one was returned.
    const char* ignored[] = {"scmClearBasicBlockInfo_krv", "scmRemoveUselessRhwMore_krv", "scmResolveCSharps_krv",
                             "scmDRPassStatistics_krv", "scmPerformBackPatching_krv"};
    for (const char* stage : stopping) {
        FakeCompilerInfo fake;
        ShaderObject sh(&fake.ci, true);
        StageLog log;
        passAll(log);
        // The failure is picked by name here, with the fake's default options, so the policy is
        // also checked outside the all-ones mask.
        log.failStage = stage;
        log.failResult = SCM_E_COLOURING;
        EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_E_COLOURING) << stage;
    }
    for (const char* stage : ignored) {
        FakeCompilerInfo fake;
        ShaderObject sh(&fake.ci, true);
        StageLog log;
        passAll(log);
        log.failStage = stage;
        log.failResult = SCM_E_COLOURING;
        EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_OK) << stage;
    }
    // Steps that report failure as nonzero end the compile with 0x80000002.
    FakeCompilerInfo fake;
    ShaderObject sh(&fake.ci, true);
    StageLog log;
    passAll(log);
    log.failStage = "scmInitializeRoutines_krv";
    // A positive value, which a test for negative results would let through; this step has to be
    // tested against zero.
    log.failResult = 1;
    EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_E_OUTOFMEMORY);
}

TEST(ScmPipeline, AnIgnoredStageThatRanOutOfMemoryStillStops) {
    FakeCompilerInfo fake;
    ShaderObject sh(&fake.ci, true);
    StageLog log;
    passAll(log);
    log.pass.insert("scmRemoveUselessRhwMore_krv");   // taken over to stand for a step without a result
    log.onPass = [](const std::string& stage, SCM_SHADER_INFO_KRV*) {
        if (stage == "scmRemoveUselessRhwMore_krv")
            scmNoteOutOfMemory_krv();   // a step without a result that could not get memory
    };
    EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_E_OUTOFMEMORY);
    // The note is noticed directly after the stage that left it and not at the end of the compile,
    // so no later stage works with what could not be allocated.
    EXPECT_EQ(log.stages.back(), "scmRemoveUselessRhwMore_krv");
}

TEST(ScmPipeline, OutOfMemorySweepOverCompilerAndScratchMemory) {
    // Count the requests of a complete run first.
    uint64_t compilerCalls = 0, scratchRequests = 0;
    {
        FakeCompilerInfo fake;
        ShaderObject sh(&fake.ci, true);
        // Counts from here to the end of the block, so the compile's scratch requests are all
        // included.
        ScratchCounter scratch;
        StageLog log;
        passAll(log);
        ASSERT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_OK);
        compilerCalls = fake.calls();
        scratchRequests = scratch.requests();
    }
    ASSERT_GT(compilerCalls, 0u);
    // Makes sure that the sweeps have something to go through; with a count of 0 a loop would pass
    // without testing anything.
    ASSERT_GT(scratchRequests, 2u);
    // Counting starts at 1 as n names the nth request. An equal compile makes the same requests in
    // the same order, so the first run's total reaches each of them once.
    for (uint64_t n = 1; n <= compilerCalls; ++n) {
        FakeCompilerInfo fake;
        {
            ShaderObject sh(&fake.ci, true);
            StageLog log;
            passAll(log);
            fake.failAt(n);
            // Any single failed request must come out as SCM_E_OUTOFMEMORY, even when the stage
            // that made it has no result or one that is otherwise passed over.
            EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_E_OUTOFMEMORY) << n;
        }
        EXPECT_EQ(fake.liveBlocks(), 0u) << n;
        EXPECT_TRUE(compileLockFree());
    }
    for (uint64_t n = 1; n <= scratchRequests; ++n) {
        FakeCompilerInfo fake;
        {
            ShaderObject sh(&fake.ci, true);
            StageLog log;
            passAll(log);
            // Set up directly before the compile, so that the nth scratch request counted is the
            // nth one of this compile.
            ScratchFailer fail(n);
            EXPECT_EQ(compile(&fake.ci, emptyDx10(0, 5, 0), sh.get()), SCM_E_OUTOFMEMORY) << n;
            // The heap pointer is cleared even if a request failed while the heap was being set up
            // or used.
            EXPECT_EQ(fake.ci.scratchHeap, nullptr);
        }
        EXPECT_EQ(fake.liveBlocks(), 0u) << n;
        EXPECT_TRUE(compileLockFree());
    }
}

TEST(ScmPipeline, CompilesOnSeveralThreadsEachEndCleanly) {
    FakeCompilerInfo fake;
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes its own element, so the vectors never
    // grow and need no lock.
    std::vector<int32_t> results(8, 0);
    std::vector<uint32_t> codeSizes(8, 0);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value, since the loop changes it while the threads run; the
        // rest is shared by reference and outlives them because of the joins.
        threads.emplace_back([&, i] {
            // A compile stores its scratch heap in the compiler information, so two compiles must
            // not share one. The copies keep the fake's callbacks, which is why the block count at
            // the end covers all threads.
            SCM_COMPILERINFO_KRV ci = fake.ci;   // one compiler information per caller
            ShaderObject sh(&ci, true);
            // Odd threads compile a DX10 vertex shader and even ones a DX9 pixel shader 2.0, so
            // both front ends are in use together. No stage is taken over here.
            results[i] = compile(&ci, i % 2 ? emptyDx10(1, 4, 0) : dx9Ret(0xFFFF0200u), sh.get());
            // Read while the shader object still exists, as it goes away at the end of the thread.
            codeSizes[i] = static_cast<uint32_t>(sh.code().size());
        });
    }
    // The results may be read only after the joins, which order the threads' writes before the
    // reads below.
    for (auto& t : threads)
        t.join();
    // Each compile runs to its end and hands its code over.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(results[i], SCM_OK) << i;
        EXPECT_GT(codeSizes[i], 0u) << i;
    }
    EXPECT_EQ(fake.liveBlocks(), 0u);
    EXPECT_TRUE(compileLockFree());
}

// ---------------------------------------------------------------------------
// Delete and signatures.
// ---------------------------------------------------------------------------
TEST(ScmEntryPoints, DeleteReleasesWhatTheObjectKeeps) {
    FakeCompilerInfo fake;
    ShaderObject sh(&fake.ci, true);
    sh->compilerInfo = &fake.ci;
    void* p = nullptr;
    // One block in each plain pointer slot, so that a slot which the delete passes over leaves a
    // live block behind.
    for (void** slot : {reinterpret_cast<void**>(&sh->patchInfo.workBuffer),
                        reinterpret_cast<void**>(&sh->patchInfo.branches), &sh->patcherBlock,
                        reinterpret_cast<void**>(&sh->branchList), &sh->extraBlock}) {
        fake.ci.pfnAlloc(16, 0, &p);
        *slot = p;
    }
    // These tables are filled through the allocators the compiler itself uses, so the delete meets
    // them in the form it has to release.
    ASSERT_EQ(scmAllocFunctionBody_krv(sh.get(), 20), 1u);
    ASSERT_EQ(scmAllocFunctionTableEntry_krv(sh.get(), 3), 1u);
    ASSERT_EQ(scmAllocInterfacesTableEntry_krv(sh.get(), 9), 1u);
    // Builds a chain of three by pushing each node at the front. Releasing just the head would
    // leave two blocks alive.
    for (int i = 0; i < 3; ++i) {
        fake.ci.pfnAlloc(sizeof(SCM_IO_ACCESS_KRV), 0, &p);
        SCM_IO_ACCESS_KRV* a = static_cast<SCM_IO_ACCESS_KRV*>(p);
        a->next = sh->inputMap.entry[2][1].listA;
        sh->inputMap.entry[2][1].listA = a;
    }
    fake.ci.pfnAlloc(sizeof(SCM_IO_ACCESS_KRV), 0, &p);
    // The other list, at the highest input index used here and the last channel, so a walk over
    // the map that stops early or looks at listA alone is noticed.
    sh->inputMap.entry[36][3].listB = static_cast<SCM_IO_ACCESS_KRV*>(p);
    EXPECT_GT(fake.liveBlocks(), 0u);
    EXPECT_EQ(scmDeleteShader_KRV(&fake.ci, sh.get()), SCM_OK);
    EXPECT_EQ(fake.liveBlocks(), 0u);
    EXPECT_FALSE(fake.badFree());
    const uint8_t* b = reinterpret_cast<const uint8_t*>(sh.get());
    // The object is wiped over its full size, so no freed pointer is left for a second release.
    // The first nonzero byte ends the test, which avoids one message for every byte.
    for (size_t i = 0; i < SCM_SHADER_INFO_SIZE; ++i)
        ASSERT_EQ(b[i], 0) << i;
}

TEST(ScmEntryPoints, SignatureBits) {
    // Static storage keeps this large map off the stack; the memset clears it again should the
    // test run more than once in a process.
    static INPUT_MAPPING_KRV map;
    std::memset(&map, 0, sizeof(map));
    // Marks an entry as used and gives it a usage and an index; the usage picks the mask and the
    // index picks the bit.
    auto put = [](uint32_t s, uint32_t c, uint32_t usage, uint32_t index) {
        map.entry[s][c].flags = SCM_IOF_USED;
        map.entry[s][c].usage = usage;
        map.entry[s][c].usageIndex = index;
    };
    put(0, 0, SCM_USAGE_COLOR, 1);
    put(3, 2, SCM_USAGE_TEXCOORD, 15);
    put(4, 0, SCM_USAGE_TEXCOORD, 0);
    map.entry[5][0].usage = SCM_USAGE_TEXCOORD;   // declared but not used
    map.entry[5][0].usageIndex = 3;
    // Both masks start with a bit of their own, so the checks can tell adding from overwriting.
    TIV2_SHADER_SIGNATURE sig = {0x4, 0x2};
    EXPECT_EQ(scmGenerateShaderSignature(&sig, &map), SCM_OK);
    EXPECT_EQ(sig.colorMask, 0x6);                // bit 1 added, bit 2 kept
    // Texture coordinate 15 gives 0x8000, index 0 gives 0x1 and the starting value adds 0x2,
    // together 0x8003. The unused entry with index 3 would have added 0x8.
    EXPECT_EQ(sig.tcMask, 0x8003);
    // A caller that wants no signature passes null, which counts as success and not as a bad
    // argument.
    EXPECT_EQ(scmGenerateShaderSignature(nullptr, &map), SCM_OK);
}
