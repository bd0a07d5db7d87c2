// Every shader of the corpus goes through the pre-scan: DX10/11 programs from
// the SHDR/SHEX chunk of their containers, and the DX9 token streams.

#include <gtest/gtest.h>

#include <cstring>

#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

struct Outcome {
    int32_t result;
    std::string stage;   // where the compile stopped ("" when refused before any stage)
    SCM_SHADER_INFO_KRV s;
};

Outcome run(const std::vector<uint32_t>& tokens) {
    FakeCompilerInfo fake;
    Outcome o;
    {
        ShaderObject sh(&fake.ci);
        o.result = compile(&fake.ci, tokens, sh.get());
        o.stage = sh->absentStage != nullptr ? sh->absentStage : "";
        std::memcpy(&o.s, sh.get(), sizeof(o.s));
    }
    EXPECT_EQ(fake.liveBlocks(), 0u);
    return o;
}

// An independent walk over a DX10/11 program: the HIR estimate is one per
// instruction (four for flow rows), the immediate constant buffers included.
uint32_t expectedDx10Hir(const std::vector<uint32_t>& t, uint32_t* labels) {
    uint32_t hir = 0;
    *labels = 0;
    for (size_t p = 2; p < t[1];) {
        uint32_t v = t[p] + 128u;
        uint32_t op = v & 0x7FFu;
        if (op == 181) {
            if ((v >> 11) == 3)
                hir += 1;
            p += t[p + 1];
            continue;
        }
        const PRE_DECODE_INSTR_KRV_tag* row = scmGetPreDecoder(op);
        hir += row->isFlow ? 4 * row->hirCount : row->hirCount;
        if (op == 172)
            (*labels)++;
        p += (v >> 24) & 0x7Fu;
    }
    return hir;
}

bool knownInvalid(const std::string& path) {
    return path.find("d3d9_visual_112_779e2e13") != std::string::npos ||
           path.find("d3d9_visual_141_87b8bdd3") != std::string::npos;
}

}  // namespace

TEST(ScmCorpus, EveryDxbcProgramPrescansOrIsRefusedCleanly) {
    std::vector<std::string> files = corpusFiles("dxbc", ".dxbc");
    ASSERT_FALSE(files.empty()) << "corpus not found in " << corpusDir();
    int programs = 0, skipped = 0, refused51 = 0, models[2] = {0, 0};
    for (const std::string& f : files) {
        std::string chunk;
        std::vector<uint32_t> t = dxbcProgram(readBytes(f), &chunk);
        if (t.empty()) {
            skipped++;   // a container without a shader chunk (root signature)
            continue;
        }
        programs++;
        ASSERT_GE(t.size(), 2u) << f;
        Outcome o = run(t);
        uint32_t version = t[0] & 0xFFFFu;
        if (version == 0x51) {
            EXPECT_EQ(o.result, SCM_E_NOTSUPPORTED) << f;
            EXPECT_EQ(o.stage, "") << f;     // refused before anything ran
            refused51++;
            continue;
        }
        models[version == 0x50]++;
        EXPECT_EQ(o.result, SCM_E_NOTSUPPORTED) << f;
        EXPECT_EQ(o.stage, kFirstStageNotBuilt) << f;   // pre-scan and decoder passed
        uint32_t labels = 0;
        EXPECT_EQ(o.s.estHirCount, expectedDx10Hir(t, &labels)) << f;
        EXPECT_EQ(o.s.estLabelCount, labels) << f;
        EXPECT_EQ(o.s.estDefCount, o.s.estMirCount) << f;
        EXPECT_EQ(o.s.estUseCount, 2 * o.s.estMirCount) << f;
        EXPECT_GT(o.s.scratchSize, 232168u - 1) << f;
        EXPECT_EQ(o.s.versionToken >> 16, (t[0] >> 16) == 0 ? 0xFFFFu : 0xFFFFu - (t[0] >> 16)) << f;
    }
    EXPECT_GT(programs, 150);
    EXPECT_GT(skipped, 0);
    EXPECT_GT(refused51, 0);
    EXPECT_GT(models[0], 0);   // shader model 4
    EXPECT_GT(models[1], 0);   // shader model 5
    EXPECT_TRUE(compileLockFree());
}

TEST(ScmCorpus, EveryD3d9StreamPrescans) {
    std::vector<std::string> files = corpusFiles("d3d9", ".d3d9");
    ASSERT_FALSE(files.empty()) << "corpus not found in " << corpusDir();
    for (const std::string& f : files) {
        std::vector<uint32_t> t = readWords(f);
        ASSERT_GE(t.size(), 2u) << f;
        Outcome o = run(t);
        if (knownInvalid(f)) {
            // Streams their runtime must reject: refused or not, never a crash.
            EXPECT_TRUE(o.result == SCM_E_NOTSUPPORTED) << f;
            continue;
        }
        EXPECT_EQ(o.result, SCM_E_NOTSUPPORTED) << f;
        EXPECT_EQ(o.stage, kFirstStageNotBuilt) << f;
        EXPECT_GT(o.s.estHirCount, 0u) << f;
        EXPECT_EQ(o.s.estDefCount, o.s.estMirCount) << f;
        EXPECT_EQ(o.s.estUseCount, 2 * o.s.estMirCount) << f;
        EXPECT_EQ(o.s.versionToken, t[0]) << f;
    }
}

TEST(ScmCorpus, TruncatedStreamsNeverReadPastTheirSize) {
    // Every prefix of a few real streams: refused, never read beyond its end
    // (the sanitizers watch the reads; the copy has exactly the prefix's size).
    std::vector<std::string> picks;
    for (const std::string& f : corpusFiles("d3d9", ".d3d9"))
        if (picks.size() < 6)
            picks.push_back(f);
    for (const std::string& f : corpusFiles("dxbc", ".dxbc")) {
        if (picks.size() < 12 && !dxbcProgram(readBytes(f)).empty())
            picks.push_back(f);
    }
    for (const std::string& f : picks) {
        std::vector<uint32_t> t = f.size() > 5 && f.compare(f.size() - 5, 5, ".d3d9") == 0 ? readWords(f)
                                                                                          : dxbcProgram(readBytes(f));
        for (size_t n = 1; n < t.size(); ++n) {
            std::vector<uint32_t> prefix(t.begin(), t.begin() + n);
            Outcome o = run(prefix);
            EXPECT_NE(o.result, SCM_OK) << f << " prefix " << n;
            EXPECT_NE(o.stage, "scmCodeGenHirForDx9_krv") << f << " prefix " << n;   // a cut DX9 stream has no end
        }
    }
}
