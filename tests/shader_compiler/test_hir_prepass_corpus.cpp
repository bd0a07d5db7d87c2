// The HIR passes before MIR generation over the corpus: every shader is
// compiled with bits 14, 28, 31, 8 and 9; at that step its HIR runs on the
// kit's HIR evaluator, the five passes run in the driver's order, and the
// HIR runs again on the same inputs. Outputs agree (within a few ulps: two
// of the passes round differently); shaders the evaluator cannot run are
// counted with the reason.
#include <gtest/gtest.h>

#include <map>

#include "hirprep_test_util.h"
#include "kit/corpus_kit.h"
#include "kit/scm_test_kit.h"
#include "scm_hirpre.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

struct Outcome {
    bool reached = false;
    std::string cannot;       // why the program could not be compared
    std::string difference;   // the first difference, "" when none
    bool changed = false;
};
Outcome* g_outcome = nullptr;

// The list as the routines hold it (the recorded head may be a declaration
// the pre-processing took out).
std::string listText(SCM_SHADER_INFO_KRV* sh) {
    std::string t;
    size_t guard = 0;
    for (INSTR_DESCRIPTOR* h = scmHirListHead_krv(sh); h != nullptr && guard < 100000; h = h->next, ++guard)
        t += hirtest::print(h) + " | ";
    return t;
}

bool linkedFromHead(SCM_SHADER_INFO_KRV* sh) {
    INSTR_DESCRIPTOR* prev = nullptr;
    size_t guard = 0;
    for (INSTR_DESCRIPTOR* h = scmHirListHead_krv(sh); h != nullptr; prev = h, h = h->next)
        if (h->prev != prev || ++guard > 100000)
            return false;
    return true;
}

const std::vector<uint32_t> kOutputKinds = {SCM_HK_OUTPUT, SCM_HK_COLOROUT, SCM_HK_RASTOUT, SCM_HK_ATTROUT,
                                            SCM_HK_TEXCRDOUT, SCM_HK_DEPTHOUT};

void seed(hirtest::Evaluator& e, uint32_t set) {
    uint32_t x = 0x9E3779B9u * (set + 1);
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Positive normal floats for inputs and constants.
    for (uint32_t kind : {static_cast<uint32_t>(SCM_HK_INPUT), static_cast<uint32_t>(SCM_HK_CONST),
                          static_cast<uint32_t>(SCM_HK_ADDR_TEXTURE)})
        for (uint32_t r = 0; r < 32; ++r)
            for (uint32_t c = 0; c < 4; ++c)
                e.set(kind, r, c, scmFloatBits_krv(0.25f + static_cast<float>(next() % 60) / 16.0f));
}

void atStep13(const std::string& stage, SCM_SHADER_INFO_KRV* sh) {
    if (stage != "scmICBOpt_krv" || g_outcome == nullptr)
        return;
    Outcome& o = *g_outcome;
    o.reached = true;
    const std::string original = listText(sh);
    std::vector<hirtest::Evaluator> before(2);
    for (uint32_t i = 0; i < before.size(); ++i) {
        seed(before[i], i);
        before[i].stepLimit = 20000;
        before[i].run(sh);
        if (before[i].failed) {
            o.cannot = before[i].why;
            const size_t cut = o.cannot.find(' ', o.cannot.find(' ') + 1);
            o.cannot = o.cannot.substr(0, cut);   // the kind of reason, not its details
        }
    }
    scmICBOpt_krv(sh);
    scmSqrtDivOpt_krv(sh);
    scmFloatLoopCounterOpt_krv(sh);
    scmPreTransformForScalarOpt_krv(sh);
    scmTransformMULDPOpt_krv(sh);
    o.changed = listText(sh) != original;
    if (!o.cannot.empty())
        return;
    if (!linkedFromHead(sh)) {
        o.difference = "the list is no longer linked";
        return;
    }
    for (uint32_t i = 0; i < before.size() && o.difference.empty(); ++i) {
        hirtest::Evaluator after;
        seed(after, i);
        after.stepLimit = 20000;
        after.run(sh);
        o.difference = hirRunsDifference(before[i], after, kOutputKinds, 16);
        if (!o.difference.empty())
            o.difference += "\nbefore: " + original + "\nafter:  " + listText(sh);
    }
}

}  // namespace

TEST(HirPrepassCorpus, OutputsKeptOverTheCorpus) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    std::map<std::string, int> cannot;
    int compared = 0, changed = 0, rewrittenAll = 0;
    for (const CorpusShader& s : shaders) {
        Outcome o;
        g_outcome = &o;
        FakeCompilerInfo fake;
        fake.ci.optionMask = SCM_OPT_BIT(SCM_OPT_ICB) | SCM_OPT_BIT(SCM_OPT_SQRT_DIV) |
                             SCM_OPT_BIT(SCM_OPT_FLOAT_LOOP_COUNTER) | SCM_OPT_BIT(SCM_OPT_PRETRANSFORM_SCALAR) |
                             SCM_OPT_BIT(SCM_OPT_MUL_DP);
        {
            StageLog log;
            log.pass = {"scmICBOpt_krv", "scmSqrtDivOpt_krv", "scmFloatLoopCounterOpt_krv",
                        "scmPreTransformForScalarOpt_krv", "scmTransformMULDPOpt_krv"};
            log.onPass = &atStep13;
            ShaderObject sh(&fake.ci);
            (void)compile(&fake.ci, s.tokens, sh.get());
        }
        g_outcome = nullptr;
        EXPECT_EQ(fake.liveBlocks(), 0u) << s.name;
        if (!o.reached) {
            cannot["not reached"]++;
            continue;
        }
        rewrittenAll += o.changed ? 1 : 0;
        if (!o.cannot.empty()) {
            cannot[o.cannot]++;
            continue;
        }
        EXPECT_EQ(o.difference, "") << s.name;
        compared++;
        changed += o.changed ? 1 : 0;
    }
    for (const auto& [why, n] : cannot)
        std::printf("hir pre-passes: %d shaders not compared: %s\n", n, why.c_str());
    std::printf("hir pre-passes: %d shaders compared, %d of them rewritten; %d rewritten in all\n", compared, changed,
                rewrittenAll);
    EXPECT_GT(compared, 50);
    EXPECT_GT(rewrittenAll, 0);
}
