// DX9 mova takes no saturation: D3D9 refuses a mova_sat, so a stream that
// holds one is bad input, refused by the translation with a log line; the
// same mova without saturation compiles.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/scm_test_kit.h"
#include "tests/support/plat_work_dir.h"
#include "vog_format.h"

using namespace scmkit;

namespace {

constexpr uint32_t kTemp = 0, kAddr = 3, kOutput = 6, kEnd = 0x0000FFFFu;
constexpr uint32_t kMova = 46, kMov = 1, kDcl = 31;
constexpr uint32_t kSaturate = 1u << 20;   // the destination token's result modifier

// mova a0.x, r1 (saturated or not) in a vertex shader of the given version;
// 3.0 declares and writes its position output through a0.
std::vector<uint32_t> movaStream(uint32_t version, bool saturate) {
    std::vector<uint32_t> t = {version};
    if (version >= 0xFFFE0300u)
        t.insert(t.end(), {dx9Instr(kDcl, 2), 0x80000000u, dx9Dst(kOutput, 0)});
    t.insert(t.end(), {dx9Instr(kMova, 2), dx9Dst(kAddr, 0, 1) | (saturate ? kSaturate : 0u), dx9Src(kTemp, 1)});
    t.insert(t.end(), {dx9Instr(kMov, 2), dx9Dst(version >= 0xFFFE0300u ? kOutput : 4u, 0), dx9Src(kTemp, 1)});
    t.push_back(kEnd);
    return t;
}

}  // namespace

TEST(ScmDx9Mova, ASaturatedMovaIsRefusedWithALogLine) {
    plat_test::FileLog fileLog;  // the log also goes to a file in the working directory
    ASSERT_TRUE(fileLog.ok());
    const char* const line = "scm: mova with saturation";
    struct Case {
        const char* what;
        uint32_t version;
        bool saturate;
    } cases[] = {
        {"vs_2_0 mova", 0xFFFE0200u, false},
        {"vs_2_0 mova_sat", 0xFFFE0200u, true},
        {"vs_3_0 mova", 0xFFFE0300u, false},
        {"vs_3_0 mova_sat", 0xFFFE0300u, true},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> tokens = movaStream(c.version, c.saturate);
        FakeCompilerInfo fake;
        int32_t result = 0;
        std::string log, absent;
        {
            ShaderObject sh(&fake.ci);
            testing::internal::CaptureStderr();
            result = compile(&fake.ci, tokens, sh.get());
            log = testing::internal::GetCapturedStderr();
            absent = sh->absentStage != nullptr ? sh->absentStage : "";
        }
        EXPECT_EQ(fake.liveBlocks(), 0u) << c.what;
        const BackendRun b = runBackend(tokens);
        if (c.saturate) {
            // Refused by the translation itself, not stopped at a stage.
            EXPECT_EQ(result, SCM_E_NOTSUPPORTED) << c.what;
            EXPECT_EQ(absent, "") << c.what;
            EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << log;
            EXPECT_FALSE(b.encoded) << c.what;
        } else {
            EXPECT_EQ(log.find(line), std::string::npos) << c.what << ": " << log;
            EXPECT_TRUE(b.encoded) << c.what << ": " << b.howFar();
        }
    }
    EXPECT_NE(fileLog.text().find(line), std::string::npos) << fileLog.text();
}
