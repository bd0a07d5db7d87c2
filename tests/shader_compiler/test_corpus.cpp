// Every shader of the corpus goes through the pre-scan: DX10/11 programs from
// the SHDR/SHEX chunk of their containers, and the DX9 token streams.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

struct Outcome {
    int32_t result;
    std::string stage;    // the stage the compile stopped in ("" when refused before any stage)
    std::string absent;   // the stage or translator found not built there
    SCM_SHADER_INFO_KRV s;
};

Outcome run(const std::vector<uint32_t>& tokens) {
    FakeCompilerInfo fake;
    Outcome o;
    {
        ShaderObject sh(&fake.ci);
        StageLog log;
        o.result = compile(&fake.ci, tokens, sh.get());
        o.absent = sh->absentStage != nullptr ? sh->absentStage : "";
        o.stage = o.absent.empty() || log.stages.empty() ? o.absent : log.stages.back();
        std::memcpy(&o.s, sh.get(), sizeof(o.s));
    }
    EXPECT_EQ(fake.liveBlocks(), 0u);
    return o;
}

// An independent walk over a DX10/11 program by the counting rules: the HIR
// estimate is one per instruction (four for flow rows), the immediate
// constant buffers included; the MIR estimate is the row's count, times the
// channels of the first operand's mask for a per-channel row.
struct Dx10Counts {
    uint32_t hir = 0, mir = 0, labels = 0;
};

uint32_t channels(uint32_t operand) {
    if ((operand & 3u) == 1u)
        return 1;   // one component
    if (((operand >> 2) & 3u) == 0)
        return static_cast<uint32_t>(__builtin_popcount((operand >> 4) & 15u));
    return 4;
}

Dx10Counts expectedDx10(const std::vector<uint32_t>& t) {
    Dx10Counts c;
    for (size_t p = 2; p < t[1];) {
        uint32_t v = t[p] + 128u;
        uint32_t op = v & 0x7FFu;
        if (op == 181) {
            if ((v >> 11) == 3)
                c.hir += 1;   // an immediate constant buffer: its row is per channel, with mask 0: no MIR
            p += t[p + 1];
            continue;
        }
        const PRE_DECODE_INSTR_KRV_tag* row = scmGetPreDecoder(op);
        c.hir += row->isFlow ? 4 * row->hirCount : row->hirCount;
        uint32_t k = 1;
        if (row->perChannel) {
            uint32_t mask = 0;
            if (row->numDst != 0) {
                size_t first = p + 1 + ((t[p] >> 31) != 0 ? 1 : 0);
                mask = first < t.size() ? channels(t[first]) : 0;
            }
            k = mask;
        }
        c.mir += row->mirCount * k;
        if (op == 172)
            c.labels++;
        p += (v >> 24) & 0x7Fu;
    }
    return c;
}

// Where the compiles stopped: one property per stage or translator not built.
void reportStops(const std::string& set, const std::map<std::string, int>& stops) {
    for (const auto& [absent, n] : stops) {
        ::testing::Test::RecordProperty(set + " stop " + absent, n);
        std::printf("%s corpus: %d stop at %s\n", set.c_str(), n, absent.c_str());
    }
}

bool knownInvalid(const std::string& path) {
    return path.find("d3d9_visual_112_779e2e13") != std::string::npos ||
           path.find("d3d9_visual_141_87b8bdd3") != std::string::npos ||
           // An assembler test's texreg2ar t0, t1: a 1.x register form whose
           // destination is not above its source, which the check refuses.
           path.find("asm_064_02d22de3") != std::string::npos;
}

}  // namespace

TEST(ScmCorpus, EveryDxbcProgramPrescansOrIsRefusedCleanly) {
    std::vector<std::string> files = corpusFiles("dxbc", ".dxbc");
    ASSERT_FALSE(files.empty()) << "corpus not found in " << corpusDir();
    int programs = 0, skipped = 0, refused51 = 0, models[2] = {0, 0};
    std::map<std::string, int> stops;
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
        if (o.absent.empty() && hasDoubleRow(t)) {
            stops["(a double-precision row refused)"]++;
        } else {
            EXPECT_TRUE(stoppedInOrAfterMir(o.stage)) << f << " stopped in " << o.stage;   // pre-scan, decoder and HIR blocks passed
            stops[o.absent]++;
        }
        Dx10Counts want = expectedDx10(t);
        EXPECT_EQ(o.s.estHirCount, want.hir) << f;
        EXPECT_EQ(o.s.estMirCount, want.mir) << f;
        EXPECT_EQ(o.s.estLabelCount, want.labels) << f;
        EXPECT_GT(o.s.scratchSize, 232168u - 1) << f;
        EXPECT_EQ(o.s.versionToken >> 16, (t[0] >> 16) == 0 ? 0xFFFFu : 0xFFFFu - (t[0] >> 16)) << f;
    }
    EXPECT_GT(programs, 150);
    EXPECT_GT(skipped, 0);
    EXPECT_GT(refused51, 0);
    EXPECT_GT(models[0], 0);   // shader model 4
    EXPECT_GT(models[1], 0);   // shader model 5
    reportStops("dxbc", stops);
    EXPECT_TRUE(compileLockFree());
}

TEST(ScmCorpus, EveryD3d9StreamPrescans) {
    std::vector<std::string> files = corpusFiles("d3d9", ".d3d9");
    ASSERT_FALSE(files.empty()) << "corpus not found in " << corpusDir();
    std::map<std::string, int> stops;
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
        if (corpusRefusedByTranslation(f)) {
            EXPECT_EQ(o.absent, "") << f;
            stops["(refused by a translator's check)"]++;
            continue;
        }
        EXPECT_TRUE(stoppedInOrAfterMir(o.stage)) << f << " stopped in " << o.stage;
        stops[o.absent]++;
        EXPECT_GT(o.s.estHirCount, 0u) << f;
        EXPECT_LE(o.s.estLabelCount, o.s.estFlowCount) << f;
        EXPECT_EQ(o.s.versionToken, t[0]) << f;
    }
    reportStops("d3d9", stops);
}

TEST(ScmCorpus, D3d9CountsWorkedOutByHand) {
    // Each stream's instructions with what they add (HIR, MIR) by the
    // counting rules and the pre-decode rows.
    struct Case {
        const char* name;
        uint32_t hir, mir, flow, labels;
    } cases[] = {
        // ps_1_3: def c0 (its tokens stepped over whole, counted with its
        // row: 1, 0); texcoord t0 (no sources below 1.4; 1, 4 in total);
        // mov r0, t0 (1, 4 channels x 1, and 4 more for the texture source);
        // mul r1, r0, c0 (1, 4 x 3); mov r0.w, r1.w (1, 1); cnd r0, r0.w,
        // c1, c2 (1, 4 x 2).
        {"d3d9_visual_027_0e037adb", 6, 4 + 4 + 4 + 12 + 1 + 8, 0, 0},
        // vs_3_0: add r0, v0[aL], r2: the relative source takes two tokens
        // and counts once more with all channels (1, 4), then the add itself
        // (1, 4 x 1).
        {"asm_167_146ca094", 2, 8, 0, 0},
        // ps_2_x: callnz l0, p0.x (flow: 4 HIR, 4 MIR); ret (4, 2); label l0
        // (4, 1, three flow counts and a label); ret (4, 2).
        {"asm_150_1c7d1201", 16, 4 + 2 + 1 + 2, 1 + 1 + 3 + 1, 1},
        // ps_2_x: rep i0 (4, 4); breakp !p0.w (4, 2, not a counted flow
        // opcode); endrep (4, 3).
        {"asm_151_8307b9ab", 12, 4 + 2 + 3, 2, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> t = readWords(corpusDir() + "/d3d9/" + c.name + ".d3d9");
        ASSERT_GE(t.size(), 2u) << c.name;
        Outcome o = run(t);
        EXPECT_EQ(o.s.estHirCount, c.hir) << c.name;
        EXPECT_EQ(o.s.estMirCount, c.mir) << c.name;
        EXPECT_EQ(o.s.estDefCount, c.mir) << c.name;
        EXPECT_EQ(o.s.estUseCount, 2 * c.mir) << c.name;
        EXPECT_EQ(o.s.estFlowCount, c.flow) << c.name;
        EXPECT_EQ(o.s.estLabelCount, c.labels) << c.name;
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
    ASSERT_FALSE(picks.empty()) << "corpus not found in " << corpusDir();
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
