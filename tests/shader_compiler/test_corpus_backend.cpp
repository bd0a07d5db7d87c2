// The back-end run over the corpus: every corpus shader compiled with option
// mask 0 through every built stage of the pipeline (blocks and flow graphs,
// constant resolution, data flow, predicate and CRF allocation, the DR
// passes, back-patching, encoding and instance code). Stages found not built
// after MIR generation are taken over and the compile run again, so the run
// goes further by itself as stages land; until then the words are
// provisional. It prints per shader how far it got.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "kit/corpus_kit.h"
#include "kit/scm_test_kit.h"
#include "scm_stm_shader.h"

using namespace scmkit;

namespace {

bool knownCode(int32_t r) { return r == SCM_E_NOTSUPPORTED || r == SCM_E_OUTOFMEMORY; }

}  // namespace

// The entry point with option mask 0 and no stage taken over: every compile
// completes with code, or stops cleanly at the first stage (or translator)
// not built, or is one of the known refusals. Where it stops moves on as
// stages land; the test names no fixed step.
TEST(ScmCorpusBackend, EntryPointStopsCleanlyAtTheFirstAbsentStage) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    const std::set<std::string>& notBuilt = notBuiltNames();
    std::map<std::string, int> stops;
    for (const CorpusShader& s : shaders) {
        FakeCompilerInfo fake;
        STM_SHADER_KRV out;
        std::memset(&out, 0, sizeof out);
        {
            ShaderObject sh(&fake.ci);
            StageLog log;
            SCMARG_CREATESHADER_KRV args;
            std::memset(&args, 0, sizeof args);
            args.compilerInfo = &fake.ci;
            args.tokens = s.tokens.data();
            args.tokenCount = static_cast<uint32_t>(s.tokens.size());
            args.outputShader = &out;
            const int32_t r = scmCreateShader_KRV(&args, sh.get());
            const std::string absent = sh->absentStage != nullptr ? sh->absentStage : "";
            const std::string last = log.stages.empty() ? "" : log.stages.back();
            if (r == SCM_OK) {
                EXPECT_NE(out.code, nullptr) << s.name;
                EXPECT_GT(out.codeSize, 0u) << s.name;
                stops["(completed)"]++;
            } else if (!absent.empty()) {
                // The first absent stage ends the compile right there: the
                // stage itself, or MIR generation at a translator.
                EXPECT_EQ(r, SCM_E_NOTSUPPORTED) << s.name;
                EXPECT_TRUE(sh->compileStatus & SCM_STATUS_NOT_BUILT) << s.name;
                EXPECT_EQ(notBuilt.count(absent), 1u) << s.name << " stopped at " << absent;
                EXPECT_TRUE(last == absent || last == "scmCodeGenMirFromHir_krv") << s.name << ": " << last;
                stops[last == absent ? absent : "(MIR generation) " + absent]++;
            } else {
                // Refused by a row's check: double precision, or a known stream.
                EXPECT_EQ(r, SCM_E_NOTSUPPORTED) << s.name << " ended in " << last;
                EXPECT_TRUE((s.dx10 && hasDoubleRow(s.tokens)) || corpusMayRefuse(s.path)) << s.name << " ended in "
                                                                                         << last;
                stops["(refused by a check)"]++;
            }
            EXPECT_EQ(sh->compileState, nullptr) << s.name;
            EXPECT_EQ(fake.ci.scratchHeap, nullptr) << s.name;
            if (out.code != nullptr)
                scmFreeCompilerMemory_krv(&fake.ci, out.code);
        }
        EXPECT_EQ(fake.liveBlocks(), 0u) << s.name;
        EXPECT_FALSE(fake.badFree()) << s.name;
    }
    for (const auto& [k, n] : stops)
        std::printf("entry point: %d %s\n", n, k.c_str());
    EXPECT_TRUE(compileLockFree());
}

TEST(ScmCorpusBackend, EveryShaderRunsThroughTheBuiltStages) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    std::map<std::string, int> howFar, skippedStages;
    int encoded = 0;
    for (const CorpusShader& s : shaders) {
        BackendRun a = runBackend(s.tokens);
        std::printf("backend %-60s %s%s\n", s.name.c_str(), a.howFar().c_str(),
                    a.skipped.empty() ? "" : (" (taken over: " + [&] {
                        std::string t;
                        for (const std::string& k : a.skipped)
                            t += (t.empty() ? "" : ", ") + k;
                        return t;
                    }() + ")").c_str());
        howFar[a.howFar()]++;
        for (const std::string& k : a.skipped)
            skippedStages[k]++;
        EXPECT_EQ(a.liveBlocks, 0u) << s.name;
        EXPECT_FALSE(a.badFree) << s.name;
        EXPECT_EQ(a.allocationProblems, "") << s.name;
        EXPECT_EQ(a.branchProblems, "") << s.name;
        if (a.result != SCM_OK) {
            // Every failure carries its code; the allocator never fails here.
            EXPECT_TRUE(knownCode(a.result)) << s.name << std::hex << " 0x" << a.result;
            EXPECT_NE(a.result, SCM_E_OUTOFMEMORY) << s.name;
        } else {
            EXPECT_TRUE(a.encoded) << s.name;
            EXPECT_FALSE(a.words.empty()) << s.name;
            encoded++;
        }
        if (!a.mirCompleted)
            continue;
        // Determinism: a second run ends the same way with the same words.
        BackendRun b = runBackend(s.tokens);
        EXPECT_EQ(b.result, a.result) << s.name;
        EXPECT_EQ(b.lastStage, a.lastStage) << s.name;
        EXPECT_EQ(b.skipped, a.skipped) << s.name;
        EXPECT_TRUE(b.words == a.words) << s.name;
    }
    for (const auto& [k, n] : skippedStages)
        std::printf("backend: %d shaders had %s taken over\n", n, k.c_str());
    for (const auto& [k, n] : howFar)
        std::printf("backend: %d %s\n", n, k.c_str());
    ::testing::Test::RecordProperty("encoded", encoded);
    EXPECT_TRUE(compileLockFree());
}

// ---------------------------------------------------------------------------
// The option differential: every corpus shader compiled with each pass
// option bit off and on; where the MIR interpreter can run the program (at
// the entrance of constant resolution, every option-gated pass before it
// done) both give the same outputs, emits, kills and memory effects over
// the input sets. A row is one bit or a bit with the bits it works with (3
// needs 6; 35 and 39 extend 4). Shaders it cannot run, and rows whose pass
// is not built yet, are counted and printed.
// ---------------------------------------------------------------------------
namespace {

struct PassBit {
    std::vector<uint32_t> bits;
    const char* name;
    std::vector<const char*> stages;   // the stages the bit enables (taken over while not built)
    uint32_t floatUlps = 0;            // a pass that rounds floats differently: outputs agree within these ulps
    bool oneBinade = false;            // both runs on one-binade positive inputs (reassociated float trees)
};

const PassBit kPassBits[] = {
    {{SCM_OPT_HIR_CONST_PROP}, "HIR constant propagation", {"scmHIRConstantPropagation_krv"}},
    {{SCM_OPT_HIR_LOOP_UNFOLD}, "HIR loop unfolding", {}},
    {{SCM_OPT_LOOP_SIMPLIFY}, "loop unrolling and simplification", {"scmLoopUnrollingAndSimplificationOpt_krv"}},
    {{SCM_OPT_LOOP_INVERSION}, "loop inversion", {"scmLoopInversionOpt_krv"}},
    {{SCM_OPT_LOOP_COUNTER}, "loops on the loop counter", {"scmLoopWithLPCOpt_krv"}},
    {{SCM_OPT_LOOP_SPLIT, SCM_OPT_LOOP_COUNTER}, "loop splitting and loops on the loop counter",
     {"scmLoopWithLPCOpt_krv"}},
    {{SCM_OPT_TEXCOORD_ROTATE}, "texture-coordinate rotation", {"scmTexcordRotate_krv"}},
    {{SCM_OPT_REPLICATION}, "replication",
     {"scmTryMakeMoreReplication_krv", "scmReplicateInstruction_krv", "scmCmpSelReplication_krv"}},
    // Redundancy elimination and dead code, each at its pipeline place.
    {{SCM_OPT_CODE_HOIST}, "hoisting of input loads", {"scmCodeHoist_krv"}},
    {{SCM_OPT_GLOBAL_COPY_PROP}, "global copy propagation", {"scmGlobalCopyProp_krv"}},
    {{SCM_OPT_WEBS_LOCAL_CSE}, "webs and local CSE", {"scmLocalCSE_krv"}},
    {{SCM_OPT_PRE_IV, SCM_OPT_WEBS_LOCAL_CSE}, "lazy code motion", {"scmLocalCSE_krv", "scmPartialRedund_krv"}},
    {{SCM_OPT_DEADCODE}, "dead code", {"scmDeadcodeElimination_krv"}},
    {{SCM_OPT_DEADCODE, SCM_OPT_DCE_35, SCM_OPT_DCE_39}, "dead code with sample sinking and uniform marks",
     {"scmDeadcodeElimination_krv"}},
    {{SCM_OPT_REGISTER_RENAMING}, "renaming of webs", {"scmRegisterRenaming_krv"}},
    {{SCM_OPT_PRE_IV, SCM_OPT_IV}, "induction variables", {"scmInductionVariableRemoval_krv"}},
    {{SCM_OPT_PRE_IV, SCM_OPT_IV, SCM_OPT_STRENGTH_REDUCTION}, "induction variables with strength reduction",
     {"scmInductionVariableRemoval_krv"}},
    {{SCM_OPT_PRE_IV, SCM_OPT_IV, SCM_OPT_LOOP_COUNTER}, "induction-variable marks and loops on the loop counter",
     {"scmInductionVariableRemoval_krv", "scmLoopWithLPCOpt_krv"}},
    {{SCM_OPT_BACKWARD_COPY_PROP}, "backward copy propagation", {"scmBackwardCopyPropagation_krv"}},
    // The multiply rewrites and the CLD_IO combination.
    {{SCM_OPT_DPX}, "dot products into FMAC", {"scmDPxOpt_krv"}},
    {{SCM_OPT_COMBINE_CLDIO}, "CLD_IO combination", {"scmCombineCLDIO_krv"}},
    {{SCM_OPT_FMUL_FADD_TO_FMAD}, "FMUL and FADD into FMAD", {"scmConvertFMULFADDtoFMAD_krv"}},
    // The HIR passes before MIR generation.
    {{SCM_OPT_ICB}, "immediate constant buffer", {"scmICBOpt_krv"}},
    {{SCM_OPT_SQRT_DIV}, "sqrt/div", {"scmSqrtDivOpt_krv"}, 4},
    {{SCM_OPT_FLOAT_LOOP_COUNTER}, "float loop counters", {"scmFloatLoopCounterOpt_krv"}},
    {{SCM_OPT_PRETRANSFORM_SCALAR}, "scalar pre-transform", {"scmPreTransformForScalarOpt_krv"}, 4},
    {{SCM_OPT_MUL_DP}, "MUL and dot-product reordering", {"scmTransformMULDPOpt_krv", "scmDoMulDPOptInMir_krv"}, 4},
    {{SCM_OPT_SCALAR_COMBINATION}, "MIR scalar combination", {"scmScalarCombinationInMir_krv"}},
    // Compare and select rewrites and the flag substitution.
    {{SCM_OPT_CMP_SEL}, "compare and select cases", {"scmCmpSel_krv"}},
    {{SCM_OPT_CMP_SEL, SCM_OPT_STATIC_COMBINE}, "compare and select cases with the forwarded AND", {"scmCmpSel_krv"}},
    {{SCM_OPT_CALC_SIMPLIFY}, "p AND p", {"scmCalculationSimplify_krv"}},
    {{SCM_OPT_MULTI_CMP}, "multi-compare", {"scmMultiCmp_krv"}},
    {{SCM_OPT_REPLICATION, SCM_OPT_STATIC_COMBINE}, "compare/select replication",
     {"scmTryMakeMoreReplication_krv", "scmReplicateInstruction_krv", "scmCmpSelReplication_krv"}},
    {{SCM_OPT_W1_SVCC_FLAG}, "condition-flag substitution", {"scmW1SVCCFlagOpt_krv"}},
    // The peephole; the bit also fuses DX10 loop tests in MIR generation.
    {{SCM_OPT_PEEPHOLE}, "peephole", {"scmPeepHoleOpt_krv", "scmDx10LoopCodeGenOpt_krv"}},
    // The entry's mask keeps bit 15 off: the compile hook forces it.
    {{SCM_OPT_ALGEBRAIC}, "algebraic simplification", {"scmAlgebraicSimplification_krv"}, 16, true},
};

// Shaders whose outputs the source language leaves undefined: they are
// compiled with every bit (nothing leaked, no crash) but their outputs are
// not compared. Each is named with the reason.
const struct {
    const char* name;
    const char* why;
} kUndefinedInSource[] = {
    // mov o[a0.x + 12], r0 with neither a0 nor r0 written: D3D9 rejects a
    // read of a register no instruction writes, and the value of a0 picks
    // the output written.
    {"d3d9/asm_159_607f8c7a", "undefined in the source: reads registers no instruction writes"},
};

const char* undefinedInSource(const std::string& name) {
    for (const auto& u : kUndefinedInSource)
        if (name == u.name)
            return u.why;
    return nullptr;
}

// "OPCODE: why" of an interpreter error ("printed instruction: why").
std::string failureKind(const std::string& error) {
    const size_t colon = error.rfind(": ");
    std::string inst = colon == std::string::npos ? "" : error.substr(0, colon);
    if (!inst.empty() && inst[0] == '(' && inst.find(')') != std::string::npos)
        inst = inst.substr(inst.find(')') + 1);   // the predicate
    inst = inst.substr(std::min(inst.find_first_not_of(' '), inst.size()));
    return inst.substr(0, inst.find(' ')) + ": " + (colon == std::string::npos ? error : error.substr(colon + 2));
}

uint64_t maskOf(const PassBit& b) {
    uint64_t m = 0;
    for (uint32_t bit : b.bits)
        m |= SCM_OPT_BIT(bit);
    return m;
}

// "51" or "3+6".
std::string bitsText(const PassBit& b) {
    std::string t;
    for (uint32_t bit : b.bits)
        t += (t.empty() ? "" : "+") + std::to_string(bit);
    return t;
}

bool tookOver(const OptionRun& r, const PassBit& b) {
    for (const std::string& s : r.compile.skipped)
        for (const char* g : b.stages)
            if (s == g)
                return true;
    return false;
}

}  // namespace

TEST(ScmCorpusOptions, EachPassBitKeepsTheOutputs) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 4;
    std::map<std::string, int> cannot;   // why the option-off program cannot be compared
    struct Counts {
        int same = 0, notBuilt = 0, stopped = 0, cannotRun = 0;
    };
    std::map<std::string, Counts> perBit;
    for (const CorpusShader& s : shaders) {
        OptionRun off = runWithOptions(s.tokens, 0, o);
        EXPECT_EQ(off.compile.liveBlocks, 0u) << s.name;
        if (!off.captured) {
            cannot[off.compile.mirCompleted ? "stops before " + std::string(kOptionCaptureStage) : "no MIR"]++;
            continue;
        }
        if (!off.runError.empty()) {
            cannot["the interpreter cannot run it: " + failureKind(off.runError)]++;
            continue;
        }
        const char* undefinedWhy = undefinedInSource(s.name);
        if (undefinedWhy != nullptr)
            cannot[undefinedWhy]++;
        for (const PassBit& b : kPassBits) {
            const std::string bits = bitsText(b);
            Counts& c = perBit[bits];
            // Bits the entry's mask cuts reach the option word through the hook.
            CompileHooks hooks;
            hooks.forcedBits = maskOf(b) & ~SCM_OPTION_MASK;
            MirCompareOptions ob = o;
            ob.floatUlps = b.floatUlps;
            ob.oneBinadeInputs = b.oneBinade;
            OptionRun on = runWithOptions(s.tokens, maskOf(b), b.oneBinade ? ob : o, hooks);
            EXPECT_EQ(on.compile.liveBlocks, 0u) << s.name << " bit " << bits;
            EXPECT_FALSE(on.compile.badFree) << s.name << " bit " << bits;
            if (tookOver(on, b)) {
                c.notBuilt++;
            } else if (!on.captured) {
                // The pass refused the shader: a code, never a crash.
                EXPECT_EQ(on.compile.result, SCM_E_NOTSUPPORTED) << s.name << " bit " << bits;
                std::printf("options: %s with bit %s (%s) stops at %s\n", s.name.c_str(), bits.c_str(), b.name,
                            on.compile.howFar().c_str());
                c.stopped++;
            } else if (!on.runError.empty()) {
                // The program ran without the pass: with it, only an opcode
                // the interpreter does not model may stop it; anything else
                // (a selector that disagrees with its register, a read
                // before any write, a loop that no longer ends) is the pass's.
                EXPECT_NE(on.runError.find("not modelled"), std::string::npos)
                    << s.name << " with bit " << bits << " (" << b.name << "): " << on.runError;
                std::printf("options: %s with bit %s (%s) cannot run: %s\n", s.name.c_str(), bits.c_str(), b.name,
                            on.runError.c_str());
                c.cannotRun++;
            } else if (undefinedWhy == nullptr) {
                const std::string d =
                    mirRunsDifference(b.oneBinade ? runWithOptions(s.tokens, 0, ob).runs : off.runs, on.runs, ob);
                EXPECT_EQ(d, "") << s.name << " with bit " << bits << " (" << b.name << ")";
                c.same += d.empty() ? 1 : 0;
            }
        }
    }
    for (const auto& [why, n] : cannot)
        std::printf("options: %d shaders not compared: %s\n", n, why.c_str());
    for (const PassBit& b : kPassBits) {
        const Counts& c = perBit[bitsText(b)];
        std::printf("options: bit %s (%s): %d same outputs, %d pass not built, %d stopped, %d cannot run\n",
                    bitsText(b).c_str(), b.name, c.same, c.notBuilt, c.stopped, c.cannotRun);
    }
    EXPECT_TRUE(compileLockFree());
}
