// The back-end run over the corpus: every corpus shader compiled with option
// mask 0 through every built stage of the pipeline (blocks and flow graphs,
// constant resolution, data flow, predicate and CRF allocation, the DR
// passes, back-patching, encoding and instance code). Stages found not built
// after MIR generation are taken over and the compile run again, so the run
// goes further by itself as stages land; until then the words are
// provisional. It prints per shader how far it got.

#include <gtest/gtest.h>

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
