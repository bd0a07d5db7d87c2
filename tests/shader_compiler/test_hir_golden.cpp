// Token decoding of the whole corpus, golden HIR listings of a few corpus
// shaders of every stage, and the out-of-memory sweep over a decode.
//
// The listings live in tests/shader_compiler/golden/NAME.hir. To regenerate
// them after an intended change of the decoders or the printer, run the test
// program with QV_UPDATE_GOLDEN=1 (from the source tree, or with
// QV_TEST_SOURCE_DIR pointing at it) and review the difference.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kit/hir_printer.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

bool knownInvalid(const std::string& path) {
    return path.find("d3d9_visual_112_779e2e13") != std::string::npos ||
           path.find("d3d9_visual_141_87b8bdd3") != std::string::npos ||
           // An assembler test's texreg2ar t0, t1: a 1.x register form whose
           // destination is not above its source, which the check refuses.
           path.find("asm_064_02d22de3") != std::string::npos;
}

std::string stem(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// A full compile without any stage taken over: it must run past decoding
// and stop cleanly at the first stage that is not built, or run on to the
// back end.
void expectStopsAfterDecoding(const std::vector<uint32_t>& t, const std::string& what) {
    FakeCompilerInfo fake;
    StageLog log;
    {
        ShaderObject sh(&fake.ci);
        const int32_t result = compile(&fake.ci, t, sh.get());
        const bool dx10 = scmIsDx10Program_krv(sh.get());
        const std::string decoder = dx10 ? "scmCodeGenHirForDX10_krv" : "scmCodeGenHirForDx9_krv";
        int at = log.indexOf(decoder);
        ASSERT_GE(at, 0) << what;
        ASSERT_GT(log.stages.size(), static_cast<size_t>(at) + 1) << what;
        EXPECT_EQ(log.stages[at + 1], "scmPreProcessHirCode_krv") << what;
        if (sh->absentStage == nullptr && ((dx10 && hasDoubleRow(t)) || corpusRefusedByTranslation(what))) {
            EXPECT_EQ(log.stages.back(), kFirstStageNotBuilt) << what;   // refused by its row in MIR generation
            return;
        }
        EXPECT_TRUE(stoppedInOrAfterMir(log.stages.back())) << what;
        if (result == SCM_OK || (sh->absentStage == nullptr && log.stages.back() != kFirstStageNotBuilt))
            return;   // ran on to the back end: completed, or refused by a stage after MIR generation
        EXPECT_EQ(result, SCM_E_NOTSUPPORTED) << what;
        ASSERT_NE(sh->absentStage, nullptr) << what;
        EXPECT_NE(std::string(sh->absentStage), decoder) << what;
        EXPECT_TRUE(sh->compileStatus & SCM_STATUS_NOT_BUILT) << what;
    }
    EXPECT_EQ(fake.liveBlocks(), 0u) << what;
    EXPECT_FALSE(fake.badFree()) << what;
}

}  // namespace

// ---------------------------------------------------------------------------
// The corpus.
// ---------------------------------------------------------------------------
TEST(ScmHirCorpus, EveryDxbcProgramDecodes) {
    std::vector<std::string> files = corpusFiles("dxbc", ".dxbc");
    ASSERT_FALSE(files.empty()) << "corpus not found in " << corpusDir();
    int decoded = 0, refused51 = 0;
    std::set<uint32_t> stages;
    for (const std::string& f : files) {
        std::vector<uint32_t> t = corpusProgram(f);
        if (t.empty())
            continue;   // a container without a shader chunk
        FakeCompilerInfo fake;
        DecodeOutcome o = decodeShader(&fake.ci, t);
        EXPECT_EQ(fake.liveBlocks(), 0u) << f;
        if ((t[0] & 0xFFFFu) == 0x51) {
            EXPECT_FALSE(o.decoded) << f;   // shader model 5.1 is refused before decoding
            EXPECT_EQ(o.result, SCM_E_NOTSUPPORTED) << f;
            refused51++;
            continue;
        }
        ASSERT_TRUE(o.decoded) << f;
        EXPECT_GT(o.hirCount, 0u) << f;
        expectStopsAfterDecoding(t, f);
        stages.insert(t[0] >> 16);
        decoded++;
    }
    EXPECT_GT(decoded, 150);
    EXPECT_GT(refused51, 0);
    EXPECT_EQ(stages.size(), 6u);   // every stage of the corpus
    EXPECT_TRUE(compileLockFree());
}

TEST(ScmHirCorpus, EveryD3d9StreamDecodes) {
    std::vector<std::string> files = corpusFiles("d3d9", ".d3d9");
    ASSERT_FALSE(files.empty()) << "corpus not found in " << corpusDir();
    int decoded = 0;
    for (const std::string& f : files) {
        std::vector<uint32_t> t = corpusProgram(f);
        FakeCompilerInfo fake;
        DecodeOutcome o = decodeShader(&fake.ci, t);
        EXPECT_EQ(fake.liveBlocks(), 0u) << f;
        if (knownInvalid(f)) {
            // Streams their runtime must reject: a refusal or a decode, never a crash.
            EXPECT_TRUE(o.decoded || o.result == SCM_E_NOTSUPPORTED) << f;
            continue;
        }
        ASSERT_TRUE(o.decoded) << f;
        expectStopsAfterDecoding(t, f);
        decoded++;
    }
    EXPECT_GT(decoded, 200);
    EXPECT_TRUE(compileLockFree());
}

TEST(ScmHirCorpus, TruncatedProgramsAreRefusedWithoutReadingPastThem) {
    // Every prefix of a few programs, its length token kept: the decoder must
    // stay inside the copy (the sanitizers watch) and refuse or decode cleanly.
    const char* picks[] = {"dxbc/vkd3d_gs_5_0_code_4601242851.dxbc", "dxbc/vkd3d_hs_code_5058694b31.dxbc",
                           "dxbc/vkd3d_ps_nested_switch_code_dbc91b9ca2.dxbc", "d3d9/d3d9_visual_093_5d460c11.d3d9"};
    for (const char* p : picks) {
        std::vector<uint32_t> t = corpusProgram(corpusDir() + "/" + p);
        ASSERT_FALSE(t.empty()) << "not in the corpus: " << corpusDir() << "/" << p;
        const bool dx10 = (t[0] >> 16) <= 5u;
        for (size_t n = 2; n < t.size(); ++n) {
            std::vector<uint32_t> cut(t.begin(), t.begin() + static_cast<long>(n));
            if (dx10)
                cut[1] = static_cast<uint32_t>(n);   // the program now ends inside an instruction
            else
                cut.push_back(0x0000FFFFu);          // the stream ends early
            FakeCompilerInfo fake;
            DecodeOutcome o = decodeShader(&fake.ci, cut);
            EXPECT_TRUE(o.decoded || o.result == SCM_E_NOTSUPPORTED) << p << " " << n;
            EXPECT_EQ(fake.liveBlocks(), 0u) << p << " " << n;
        }
    }
    EXPECT_TRUE(compileLockFree());
}

// ---------------------------------------------------------------------------
// Golden listings.
// ---------------------------------------------------------------------------
TEST(ScmHirGolden, ListingsOfCorpusShaders) {
    const char* shaders[] = {
        "dxbc/vkd3d_vs_code_8340eabab1.dxbc",               // vertex shader 5.0
        "dxbc/vkd3d_ps_nested_switch_code_dbc91b9ca2.dxbc", // pixel shader 5.0, nested switches
        "dxbc/vkd3d_ps_breakc_z_code_8824004119.dxbc",      // pixel shader 4.0, loop
        "dxbc/vkd3d_gs_5_0_code_4601242851.dxbc",           // geometry shader, streams
        "dxbc/vkd3d_hs_code_5058694b31.dxbc",               // hull shader, phases
        "dxbc/vkd3d_ds_code_fd3b6c5275.dxbc",               // domain shader
        "dxbc/vkd3d_raw_tgsm_code_e4cbd45169.dxbc",         // compute shader, shared memory
        "d3d9/d3d9_visual_003_10a60c09.d3d9",               // vs 1.1
        "d3d9/d3d9_visual_093_5d460c11.d3d9",               // vs 2.0, loop and relative constant
        "d3d9/d3d9_visual_120_115215de.d3d9",               // vs 3.0
        "d3d9/d3d9_visual_029_55f01fa4.d3d9",               // ps 1.1, co-issued pair
        "d3d9/asm_174_5dd6e61b.d3d9",                       // ps 3.0, relative input in a loop
    };
    const bool update = std::getenv("QV_UPDATE_GOLDEN") != nullptr;
    const std::string dir = sourceDir() + "/tests/shader_compiler/golden/";
    for (const char* s : shaders) {
        std::vector<uint32_t> t = corpusProgram(corpusDir() + "/" + s);
        ASSERT_FALSE(t.empty()) << "not in the corpus: " << corpusDir() << "/" << s;
        FakeCompilerInfo fake;
        DecodeOutcome o = decodeShader(&fake.ci, t);
        ASSERT_TRUE(o.decoded) << s;
        const std::string path = dir + stem(s) + ".hir";
        if (update) {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << o.hirListing;
            EXPECT_TRUE(out.good()) << path;
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.good()) << "missing golden listing " << path << " (QV_UPDATE_GOLDEN=1 writes it)";
        std::stringstream want;
        want << in.rdbuf();
        EXPECT_EQ(o.hirListing, want.str()) << s;
    }
}

// ---------------------------------------------------------------------------
// Out of memory during a decode.
// ---------------------------------------------------------------------------
namespace {

// A program whose decoding grows the class-linkage, indexable-temporary and
// shared-memory tables through the caller's reallocation callback.
std::vector<uint32_t> growingProgram() {
    const uint32_t fbody = 144, ftable = 145, iface = 146, xtemp = 105, tgsm = 159, ret = 62;
    Dx10Program p(5, 5, 0);
    for (uint32_t i = 0; i < 20; ++i)
        p.op(fbody, {i});
    p.op(ftable, {0, 3, 1, 5, 19});
    p.op(ftable, {9, 1, 2});
    p.op(iface, {10, 2, (3u << 16) | 2u, 0, 9});
    for (uint32_t i = 0; i < 20; ++i)
        p.op(xtemp, {i, 4, 4});
    p.op(tgsm, {dx10Operand(31, 0, 0, 0, 1), 40, 64});
    p.op(ret);
    return p.finish();
}

struct Window {
    uint64_t atDecode = 0, afterDecode = 0;
    FakeCompilerInfo* fake = nullptr;
};

int windowHook(void* user, const char* stage, SCM_SHADER_INFO_KRV*, int32_t* result) {
    Window* w = static_cast<Window*>(user);
    if (std::strcmp(stage, "scmCodeGenHirForDX10_krv") == 0)
        w->atDecode = w->fake->calls();
    if (std::strcmp(stage, "scmPreProcessHirCode_krv") == 0) {
        w->afterDecode = w->fake->calls();
        *result = SCM_E_NOTSUPPORTED;
        return 1;
    }
    return 0;
}

}  // namespace

TEST(ScmHirDecodeMemory, OutOfMemorySweepOverADecode) {
    const std::vector<uint32_t> t = growingProgram();
    // The allocations the decode itself makes.
    Window w;
    {
        FakeCompilerInfo fake;
        w.fake = &fake;
        scmSetStageHook_krv(&windowHook, &w);
        {
            ShaderObject sh(&fake.ci);
            EXPECT_EQ(compile(&fake.ci, t, sh.get()), SCM_E_NOTSUPPORTED);
        }
        scmSetStageHook_krv(nullptr, nullptr);
        EXPECT_EQ(fake.liveBlocks(), 0u);
    }
    ASSERT_GT(w.afterDecode, w.atDecode + 4) << "the decode should grow its tables";

    // Fail each allocation of the compile up to the end of decoding in turn.
    for (uint64_t n = 1; n <= w.afterDecode; ++n) {
        FakeCompilerInfo fake;
        fake.failAt(n);
        DecodeOutcome o = decodeShader(&fake.ci, t);
        EXPECT_FALSE(o.decoded) << n;
        EXPECT_EQ(o.result, SCM_E_OUTOFMEMORY) << n;
        EXPECT_EQ(fake.liveBlocks(), 0u) << n;
        EXPECT_FALSE(fake.badFree()) << n;
        EXPECT_EQ(fake.ci.scratchHeap, nullptr) << n;
        EXPECT_TRUE(compileLockFree()) << n;
    }
    // The scratch heap of the compile: every request failed in turn.
    uint64_t requests = 0;
    {
        FakeCompilerInfo fake;
        ScratchCounter counter;
        EXPECT_TRUE(decodeShader(&fake.ci, t).decoded);
        requests = counter.requests();
    }
    ASSERT_GT(requests, 0u);
    for (uint64_t n = 1; n <= requests; ++n) {
        FakeCompilerInfo fake;
        ScratchFailer failer(n);
        DecodeOutcome o = decodeShader(&fake.ci, t);
        EXPECT_FALSE(o.decoded) << n;
        EXPECT_EQ(o.result, SCM_E_OUTOFMEMORY) << n;
        EXPECT_EQ(fake.liveBlocks(), 0u) << n;
        EXPECT_TRUE(compileLockFree()) << n;
    }
    // A DX9 stream whose co-issued pairs add instructions: the same for both allocators.
    std::vector<uint32_t> ps = {0xFFFF0103u};
    for (uint32_t i = 0; i < 40; ++i) {
        ps.insert(ps.end(), {dx9Instr(5), dx9Dst(0, 0, 7), dx9Src(0, 1), dx9Src(2, 0)});
        ps.insert(ps.end(), {dx9Instr(2) | (1u << 30), dx9Dst(0, 0, 8), dx9Src(0, 0), dx9Src(2, 1)});
    }
    ps.push_back(0x0000FFFFu);
    for (uint64_t n = 1; n < 64; ++n) {
        FakeCompilerInfo fake;
        fake.failAt(n);
        ScratchFailer failer(n);
        DecodeOutcome o = decodeShader(&fake.ci, ps);
        if (o.decoded) {
            EXPECT_EQ(o.hirCount, 120u);
            break;
        }
        EXPECT_EQ(o.result, SCM_E_OUTOFMEMORY) << n;
        EXPECT_EQ(fake.liveBlocks(), 0u) << n;
        EXPECT_TRUE(compileLockFree()) << n;
    }
}
