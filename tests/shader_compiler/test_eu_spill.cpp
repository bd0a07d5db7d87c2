// The EU-level check of register spilling: no corpus shader needs more
// registers than the file holds, so the corpus is compiled again with the
// allocator's register limit lowered (the test hook of the general-register
// allocation), and the code, whose spilled webs now go through scratch
// slots (ITMS after each definition, ITML before each use, borrowed
// registers saved and restored around their borrowing), run word by word
// on the kit's EU interpreter, must give the outputs of the shader's MIR at
// the constant-immediate entrance (before allocation, so the limit takes no
// part in it). A compile the allocator refuses under the limit
// (0x80000003: no register left to borrow, a web it cannot spill soundly)
// counts apart, never as agreement; a shader on the open-fault list is left
// out. The shaders are checked in two shards.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/eu_decode.h"
#include "kit/eu_open_faults.h"
#include "kit/scm_test_kit.h"
#include "scm_listing.h"
#include "scm_ra.h"

using namespace scmkit;

namespace {

// Lowers the allocator's limit for the life of the object.
struct RegisterLimit {
    explicit RegisterLimit(uint32_t limit) { scmSetCrfLimitForTests_krv(limit); }
    ~RegisterLimit() { scmSetCrfLimitForTests_krv(0); }
    RegisterLimit(const RegisterLimit&) = delete;
    RegisterLimit& operator=(const RegisterLimit&) = delete;
};

// The scratch words of the code: stores and loads.
void countScratch(const std::vector<uint64_t>& words, uint32_t* stores, uint32_t* loads) {
    *stores = *loads = 0;
    for (uint64_t w : words) {
        EuInst in;
        std::string why;
        if (!euDecode(w, &in, &why))
            continue;
        *stores += in.base == 0xE01u ? 1u : 0u;
        *loads += in.base == 0xE00u ? 1u : 0u;
    }
}

}  // namespace

class ScmEuSpill : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ScmEuSpill, SpilledCodeRunsAsTheMir) {
    const uint32_t shard = GetParam();
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 16;
    o.stepBudget = 20000;
    int compared = 0, agree = 0, refused = 0, unspilled = 0;
    uint32_t storeWords = 0, loadWords = 0;
    std::map<std::string, int> outcomes;
    std::map<std::string, OptionRun> references;
    // Two, three and four vectors: four registers of each carry the spill
    // traffic (a limit of 16 spills the hull pass-through shaders' emits
    // of spilled scalars, whose reload must keep the emitted channel).
    for (uint32_t kLimit : {8u, 12u, 16u}) {
    for (size_t n = shard; n < shaders.size(); n += 2) {
        const CorpusShader& s = shaders[n];
        if (euOpenFault(s.name) != nullptr)
            continue;
        BackendRun b;
        {
            RegisterLimit limit(kLimit);
            b = runBackend(s.tokens);
        }
        if (!b.encoded) {
            // Refused under the limit: a code, never a crash; a shader that
            // does not compile at all is not counted.
            if (b.mirCompleted && b.result == SCM_E_NOTSUPPORTED)
                refused++;
            else if (b.mirCompleted && runBackend(s.tokens).encoded)
                ADD_FAILURE() << s.name << " under a limit of " << kLimit << ": " << b.howFar();
            continue;
        }
        uint32_t stores = 0, loads = 0;
        countScratch(b.words, &stores, &loads);
        if (stores == 0 && loads == 0) {
            unspilled++;
            continue;
        }
        storeWords += stores;
        loadWords += loads;
        compared++;
        // The shader's MIR reference does not depend on the limit: made
        // once for the limits that spill it.
        auto ref = references.find(s.name);
        if (ref == references.end()) {
            MirCompareOptions po = o;
            po.quads = euIsPixelShader(s);
            ref = references.emplace(s.name, runWithOptions(s.tokens, 0, po)).first;
        }
        const OptionRun& m = ref->second;
        std::string detail;
        const std::string outcome = euCompareWithMir(b, m, o, &detail, euIsPixelShader(s) ? 4u : 1u);
        if (outcome.empty()) {
            agree++;
            continue;
        }
        outcomes[outcome]++;
        char line[SCM_LISTING_LINE_SIZE];
        std::string listing;
        for (size_t i = 0; i < b.words.size(); ++i) {
            scmPrintEUinst_n_krv(nullptr, &b.words[i], line, sizeof line, static_cast<int32_t>(i), 0xFFFF0400u);
            listing += std::to_string(i) + ": " + line + "\n";
        }
        ADD_FAILURE() << s.name << " under a limit of " << kLimit << ": " << outcome << "\n"
                      << detail << "\nEU code:\n"
                      << listing;
    }
    }
    for (const auto& [k, c] : outcomes)
        std::printf("eu spill (shard %u): %d shaders: %s\n", shard, c, k.c_str());
    std::printf("eu spill (shard %u): %d spilled compiles (%u ITMS, %u ITML words), %d agree, %d refused, %d need "
                "no spill\n",
                shard, compared, storeWords, loadWords, agree, refused, unspilled);
    EXPECT_GE(compared, 15) << "too few compiles spill under the limits";
    EXPECT_GT(storeWords, 0u);
    EXPECT_GT(loadWords, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, ScmEuSpill, ::testing::Values(0u, 1u));
