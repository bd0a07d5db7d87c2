// Every shader of the corpus goes through the pre-scan: DX10/11 programs from
// the SHDR/SHEX chunk of their containers, and the DX9 token streams; then
// MIR generation with option mask 0 over the whole corpus, with golden MIR
// listings of one shader per stage.
//
// The MIR listings live in tests/shader_compiler/golden/NAME.mir (the kit's
// MIR printer, taken where MIR generation ends). To regenerate them after an
// intended change of a translator or the printer, run the test program with
// QV_UPDATE_GOLDEN=1 (from the source tree, or with QV_TEST_SOURCE_DIR
// pointing at it) and review the difference; a shader whose MIR generation
// does not complete yet keeps no listing and is reported as skipped.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "kit/corpus_kit.h"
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
        o.stage = log.stages.empty() ? o.absent : log.stages.back();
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
        if (o.result == SCM_OK) {
            stops["(completed)"]++;
        } else {
            EXPECT_EQ(o.result, SCM_E_NOTSUPPORTED) << f;
            if (corpusRefusedByTranslation(f)) {
                EXPECT_EQ(o.absent, "") << f;
                stops["(refused by a translator's check)"]++;
                continue;
            }
            stops[o.absent.empty() ? "(refused at " + o.stage + ")" : o.absent]++;
        }
        EXPECT_TRUE(stoppedInOrAfterMir(o.stage)) << f << " stopped in " << o.stage;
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

// ---------------------------------------------------------------------------
// MIR generation over the corpus (option mask 0).
// ---------------------------------------------------------------------------
namespace {

// Stops at a translator that is not built yet are accepted only while the
// compiler still has such minimal forms (notBuiltNames(), read from the
// sources, shrinks as rows land); set this to false once every row is built
// to refuse any such stop.
constexpr bool kNotBuiltRowsAllowed = false;
// Golden listings: false accepts a shader below that completes MIR
// generation but keeps no listing yet (it is reported); true requires every
// listing of the table.
constexpr bool kEveryGoldenKept = true;

}  // namespace

TEST(ScmCorpusMir, EveryShaderGeneratesMirOrStopsCleanly) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    const std::set<std::string>& notBuilt = notBuiltNames();
    ASSERT_FALSE(notBuilt.empty() && kNotBuiltRowsAllowed) << "compiler sources not found in " << sourceDir();
    std::map<std::string, std::map<MirOutcome, int>> counts;   // by corpus set
    std::map<std::string, int> rows;
    for (const CorpusShader& s : shaders) {
        MirRun r = runMirGeneration(s.tokens);
        const std::string set = s.dx10 ? "dxbc" : "d3d9";
        counts[set][r.outcome]++;
        EXPECT_EQ(r.liveBlocks, 0u) << s.name;
        EXPECT_FALSE(r.badFree) << s.name;
        switch (r.outcome) {
        case MirOutcome::kCompleted:
            break;
        case MirOutcome::kDoublePrecision:
            EXPECT_TRUE(s.dx10) << s.name;
            break;
        case MirOutcome::kNotBuiltRow:
            rows[r.absent]++;
            EXPECT_TRUE(kNotBuiltRowsAllowed) << s.name << " stops at " << r.absent;
            EXPECT_EQ(notBuilt.count(r.absent), 1u) << s.name << " stops at " << r.absent << ", which is built";
            break;
        case MirOutcome::kOther:
            // Only the streams known to be refused, and only with the refusal code.
            EXPECT_TRUE(corpusMayRefuse(s.path)) << s.name << " ended in " << r.lastStage << " with 0x" << std::hex
                                                 << r.result << " (" << r.absent << ")";
            EXPECT_EQ(r.result, SCM_E_NOTSUPPORTED) << s.name;
            break;
        }
    }
    for (auto& [set, c] : counts) {
        std::printf("%s MIR generation: %d completed, %d refused as double precision (0x80000003), "
                    "%d stopped at a not-built row, %d other\n",
                    set.c_str(), c[MirOutcome::kCompleted], c[MirOutcome::kDoublePrecision],
                    c[MirOutcome::kNotBuiltRow], c[MirOutcome::kOther]);
        ::testing::Test::RecordProperty(set + " completed", c[MirOutcome::kCompleted]);
    }
    for (const auto& [row, n] : rows)
        std::printf("MIR generation: %d stop at %s\n", n, row.c_str());
    EXPECT_GT(counts["d3d9"][MirOutcome::kCompleted], 150);
    EXPECT_GT(counts["dxbc"][MirOutcome::kDoublePrecision], 0);
    EXPECT_TRUE(compileLockFree());
}

TEST(ScmCorpusMir, GoldenListingsOfOneShaderPerStage) {
    const char* shaders[] = {
        "dxbc/vkd3d_vs_code_8340eabab1",                // vertex shader 5.0
        "dxbc/vkd3d_ps_breakc_z_code_8824004119",       // pixel shader 4.0, loop
        "dxbc/vkd3d_gs_5_0_code_4601242851",            // geometry shader, streams
        "dxbc/vkd3d_hs_code_5058694b31",                // hull shader, phases
        "dxbc/vkd3d_ds_code_fd3b6c5275",                // domain shader
        "dxbc/vkd3d_raw_tgsm_code_e4cbd45169",          // compute shader, shared memory
        "d3d9/d3d9_visual_120_115215de",                // vs 3.0
        "d3d9/d3d9_visual_029_55f01fa4",                // ps 1.1, co-issued pair
        // ps 3.0, v[aL] in a loop: refused, it declares no input (no listing)
        "d3d9/asm_174_5dd6e61b",
    };
    const bool update = std::getenv("QV_UPDATE_GOLDEN") != nullptr;
    const std::string dir = sourceDir() + "/tests/shader_compiler/golden/";
    int compared = 0;
    for (const char* name : shaders) {
        const CorpusShader* s = findCorpusShader(name);
        ASSERT_NE(s, nullptr) << "not in the corpus: " << corpusDir() << "/" << name;
        MirRun r = runMirGeneration(s->tokens, true);
        EXPECT_EQ(r.liveBlocks, 0u) << name;
        const std::string path = dir + std::string(name).substr(5) + ".mir";
        std::ifstream in(path, std::ios::binary);
        const bool kept = in.good();
        if (r.outcome != MirOutcome::kCompleted) {
            // No listing until its MIR generation completes; a kept one means it did before.
            EXPECT_FALSE(kept) << name << " kept a listing but now ends: " << mirOutcomeName(r.outcome) << " "
                               << r.absent;
            std::printf("MIR golden of %s skipped: %s %s\n", name, mirOutcomeName(r.outcome), r.absent.c_str());
            continue;
        }
        if (update) {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << r.listing;
            EXPECT_TRUE(out.good()) << path;
            continue;
        }
        if (!kept) {
            EXPECT_FALSE(kEveryGoldenKept) << "missing golden listing " << path << " (QV_UPDATE_GOLDEN=1 writes it)";
            std::printf("MIR golden of %s not kept yet: QV_UPDATE_GOLDEN=1 writes %s\n", name, path.c_str());
            continue;
        }
        std::stringstream want;
        want << in.rdbuf();
        EXPECT_EQ(r.listing, want.str()) << name;
        compared++;
    }
    if (!update) {
        EXPECT_GE(compared, 8);   // every listing but the hull shader's is kept
    }
}
