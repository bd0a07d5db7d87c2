// The EU-level check of the option bits: every corpus shader that agrees
// at EU level with option mask 0 (not on the kit's open-fault list) is
// compiled again with each bit of the option mask on, one at a time, and
// that code, run word by word on the kit's EU interpreter, must give the
// outputs of the shader's MIR at mask 0 over the same input sets (a pixel
// shader in 2x2 quads, so that IFANY and IFALL decide over lanes that
// differ, eu_compare.h; bits 15 and 45, which the mask cuts, are forced
// through the compile hook, and their code must give the outputs of that
// forced compile's MIR; so must the code of the bits whose passes round
// floats otherwise by design, kOwnMirBits). A bit
// whose pass is not built (the compile takes over a stage the compile at
// mask 0 does not) or that refuses the shader counts apart, never as
// agreement, and so does code identical to the code at mask 0 (printed per
// bit); a shader and bit that do not agree fail the test unless they are
// listed below with the fault. The shaders are checked in four shards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/eu_open_faults.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

// Shaders whose code with an option bit on does not agree at EU level, by a
// fault not mended yet: (shader, bit) and why.
const std::map<std::pair<std::string, uint32_t>, const char*> kOpenOptionFaults = {
};

// The bit's pass is not built: the compile took over a stage the compile at
// mask 0 did not.
bool tookOver(const BackendRun& on, const BackendRun& off) {
    for (const std::string& s : on.skipped)
        if (std::find(off.skipped.begin(), off.skipped.end(), s) == off.skipped.end())
            return true;
    return false;
}

}  // namespace

class ScmEuOptions : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ScmEuOptions, EachOptionBitsCodeRunsAsTheMirWithoutIt) {
    const uint32_t shard = GetParam();
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 16;
    o.stepBudget = 20000;
    struct Counts {
        int same = 0, unchanged = 0, notBuilt = 0, refused = 0, open = 0;
    };
    std::map<uint32_t, Counts> perBit;
    std::vector<uint32_t> bits;
    for (uint32_t i = 0; i < 64; ++i)
        if (SCM_OPTION_MASK & SCM_OPT_BIT(i))
            bits.push_back(i);
    // Bits the entry's mask cuts, forced into the option word through the
    // compile hook. Their code is compared with the MIR of the same forced
    // compile: the option differential (test_corpus_backend.cpp) compares
    // that MIR with the compile's at mask 0, within the ulps of reassociated
    // float arithmetic.
    const uint64_t forced = SCM_OPT_BIT(SCM_OPT_ALGEBRAIC) | SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT);
    // Passes whose rewrite is exact in real arithmetic but rounds otherwise,
    // so their code is compared with the MIR of the same compile too:
    // - bit 29, the 1/w division: a projected sample's coordinates become
    //   x / w instead of (x / rhw) / (w / rhw); the texture model reads the
    //   coordinate bits exactly, so a change in the last place reads another
    //   texel (d3d9_visual_095 and _102);
    // - bit 34, FMUL and FADD into FMAD: the FMAD keeps a denormal product
    //   that FADD flushes as it reads it (d3d9_visual_123, alpha 0x6c33
    //   instead of 0). The option differential compares its MIR with mask
    //   0's.
    const uint64_t kOwnMirBits = SCM_OPT_BIT(SCM_OPT_RHW_DIV) | SCM_OPT_BIT(SCM_OPT_FMUL_FADD_TO_FMAD);
    bits.push_back(SCM_OPT_ALGEBRAIC);
    bits.push_back(SCM_OPT_LOOP_SPLIT);
    std::map<std::string, int> outcomes;
    int seen = 0, listed = 0;
    for (size_t n = shard; n < shaders.size(); n += 4) {
        const CorpusShader& s = shaders[n];
        if (euOpenFault(s.name) != nullptr)
            continue;
        // The MIR's compile at mask 0 runs to the end: its words are the code at mask 0.
        const OptionRun m = runToTheEnd(s.tokens, o);
        const BackendRun& off = m.compile;
        if (!off.encoded)
            continue;
        for (uint32_t bit : bits) {
            Counts& c = perBit[bit];
            listed += kOpenOptionFaults.count({s.name, bit}) != 0 ? 1 : 0;
            if (c.notBuilt > 0) {   // a stage not built is not built for any shader
                c.notBuilt++;
                continue;
            }
            CompileHooks hooks;
            hooks.forcedBits = SCM_OPT_BIT(bit) & forced;
            const BackendRun on = hooks.forcedBits != 0 ? runBackend(s.tokens, 0, hooks) : runBackend(s.tokens, SCM_OPT_BIT(bit));
            EXPECT_EQ(on.liveBlocks, 0u) << s.name << " bit " << bit;
            if (tookOver(on, off)) {
                c.notBuilt++;
                continue;
            }
            if (!on.encoded) {
                // The pass refused the shader: a code, never a crash.
                EXPECT_EQ(on.result, SCM_E_NOTSUPPORTED) << s.name << " bit " << bit << ": " << on.howFar();
                c.refused++;
                continue;
            }
            if (on.words == off.words) {
                c.unchanged++;
                continue;
            }
            std::string detail;
            const bool ownMir = (SCM_OPT_BIT(bit) & kOwnMirBits) != 0;
            const OptionRun reference = hooks.forcedBits != 0 ? runWithOptions(s.tokens, 0, o, hooks)
                                        : ownMir              ? runWithOptions(s.tokens, SCM_OPT_BIT(bit), o)
                                                              : OptionRun();
            const std::string outcome = euCompareWithMir(on, hooks.forcedBits != 0 || ownMir ? reference : m, o,
                                                         &detail, euIsPixelShader(s) ? 4u : 1u);
            const auto open = kOpenOptionFaults.find({s.name, bit});
            if (outcome.empty()) {
                c.same++;
                EXPECT_TRUE(open == kOpenOptionFaults.end())
                    << s.name << " with bit " << bit << " agrees at EU level now: it leaves the open list";
                continue;
            }
            outcomes[outcome]++;
            if (open != kOpenOptionFaults.end()) {
                c.open++;
                seen++;
                continue;
            }
            ADD_FAILURE() << s.name << " with bit " << bit << ": " << outcome << "\n" << detail;
        }
    }
    for (const auto& [k, n] : outcomes)
        std::printf("eu options (shard %u): %d runs: %s\n", shard, n, k.c_str());
    for (const auto& [bit, c] : perBit)
        std::printf("eu options (shard %u): bit %u: %d agree at EU level with other code, %d with the same code as at "
                    "mask 0, %d pass not built, %d refused, %d open\n",
                    shard, bit, c.same, c.unchanged, c.notBuilt, c.refused, c.open);
    EXPECT_EQ(seen, listed);
}

INSTANTIATE_TEST_SUITE_P(Shards, ScmEuOptions, ::testing::Values(0u, 1u, 2u, 3u));
