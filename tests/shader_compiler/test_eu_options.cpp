// The EU-level check of the option bits: every corpus shader that agrees
// at EU level with option mask 0 (not on the kit's open-fault list) is
// compiled again with each bit of the option mask on, one at a time, and
// that code, run word by word on the kit's EU interpreter, must give the
// outputs of the shader's MIR at mask 0 over the same input sets (a pixel
// shader in 2x2 quads, so that IFANY and IFALL decide over lanes that
// differ, eu_compare.h; bits 15 and 45, which the mask cuts, are forced
// through the compile hook, and their code must give the outputs of that
// forced compile's MIR). A bit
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
const char* const kEmitChannel =
    "a compiler fault, not mended: combining folds the move before a one-channel emit into the emit, whose source "
    "becomes a channel other than x of a loaded vector (y in vs1, w in asm_184); the emit's word names it by the "
    "vector start and mask x, so channel x is emitted (copy propagation, bits 6 and 7, folds the same move)";
const char* const kSsaSelect =
    "a compiler fault, not mended: with SSA the four SEL selectors read P0 negated, a predicate nothing writes, "
    "and the four compares that compute them all write P1";
const char* const kFmadDenormal =
    "the arithmetic models, not settled yet: FMUL then FADD.sat of 0 flush a denormal product (random input set 4 "
    "gives 0x6c33) to 0, the FMAD the FMAD pass (bit 34) makes of them keeps it; what the EU does with a denormal "
    "FMAD product is being settled in the test kit";
const char* const kFlagColour =
    "a fault elsewhere, not mended: predicate allocation gives the flag predicates 5136-5152 the registers P12-P16, "
    "while the EU's condition flags are the special registers 16-20 (CCR_N to CCR_NAN) the EU model reads; a "
    "predicate read of the zero flag the substitution made is encoded as a read of P13, which nothing writes";
const char* const kAddZeroMove =
    "a compiler fault, not mended: constant reassociation (run by the peephole, bit 19) turns FADD.sat x + 0 into "
    "FMOV.sat x; the FADD flushes a denormal x to 0, the move keeps it, so a denormal product reaches the alpha emit";
const char* const kRhwSample =
    "not analysed yet: with the 1/w division pass (bit 29) channel y of the colour a compare sample feeds differs "
    "from the MIR at mask 0; seen since the EU interpreter models samples (a compiler fault, or the texture "
    "model's reading of the sample's coordinate words)";
const char* const kSplitSampleCoordinate =
    "not analysed yet: with bit 40 (the FMAD split and inter-instruction combining) the SAMP_2C that serves the "
    "compare sample reads its second coordinate from R1, which no word wrote; seen since the EU interpreter "
    "models samples";
const char* const kPeepholeStore =
    "not analysed yet: with the peephole (bit 19) the one raw UAV store of this compute shader writes another "
    "address and value than the MIR at mask 0; seen since the EU interpreter models UAV and shared memory";
const char* const kScheduledStore =
    "not judged yet: the instruction-level scheduler (bit 44) moves the raw store to UAV 1 before atomics on UAV 0 "
    "(other resources, no barrier between them); the comparison keeps the order of every store and atomic, so "
    "whether the order of accesses to different UAVs must be kept is not settled";
const std::map<std::pair<std::string, uint32_t>, const char*> kOpenOptionFaults = {
    {{"dxbc/vkd3d_cs_code_13cc8f1888", SCM_OPT_PEEPHOLE}, kPeepholeStore},
    {{"dxbc/vkd3d_cs_atomics_code_5d53bd4a95", SCM_OPT_IPS_SCHEDULE}, kScheduledStore},
    {{"d3d9/d3d9_visual_095_53ef5058", SCM_OPT_RHW_DIV}, kRhwSample},
    {{"d3d9/d3d9_visual_102_86b18d03", SCM_OPT_RHW_DIV}, kRhwSample},
    {{"d3d9/asm_130_266a37f6", SCM_OPT_INTER_COMBINE}, kSplitSampleCoordinate},
    {{"d3d9/d3d9_visual_123_06f6dbc9", SCM_OPT_FMUL_FADD_TO_FMAD}, kFmadDenormal},
    {{"d3d9/d3d9_visual_012_7b60e9db", SCM_OPT_W1_SVCC_FLAG}, kFlagColour},
    {{"d3d9/d3d9_visual_123_06f6dbc9", SCM_OPT_PEEPHOLE}, kAddZeroMove},
    {{"dxbc/vkd3d_vs1_code_cbaaacfee5", SCM_OPT_INTER_COMBINE}, kEmitChannel},
    {{"dxbc/vkd3d_vs1_code_cbaaacfee5", SCM_OPT_STATIC_COMBINE}, kEmitChannel},
    {{"d3d9/asm_184_1c6be929", SCM_OPT_INTER_COMBINE}, kEmitChannel},
    {{"d3d9/asm_184_1c6be929", SCM_OPT_STATIC_COMBINE}, kEmitChannel},
    {{"d3d9/asm_184_1c6be929", SCM_OPT_WEBS_LOCAL_CSE}, kEmitChannel},
    {{"d3d9/asm_184_1c6be929", SCM_OPT_GLOBAL_COPY_PROP}, kEmitChannel},
    {{"d3d9/asm_040_72c38d43", SCM_OPT_SSA}, kSsaSelect},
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
    bits.push_back(SCM_OPT_ALGEBRAIC);
    bits.push_back(SCM_OPT_LOOP_SPLIT);
    std::map<std::string, int> outcomes;
    int seen = 0, listed = 0;
    for (size_t n = shard; n < shaders.size(); n += 4) {
        const CorpusShader& s = shaders[n];
        if (euOpenFault(s.name) != nullptr)
            continue;
        const BackendRun off = runBackend(s.tokens);
        if (!off.encoded)
            continue;
        const OptionRun m = runWithOptions(s.tokens, 0, o);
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
            const std::string outcome =
                euCompareWithMir(on, hooks.forcedBits != 0 ? runWithOptions(s.tokens, 0, o, hooks) : m, o, &detail,
                                 euIsPixelShader(s) ? 4u : 1u);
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
