// The EU-level check of the corpus: every corpus shader that compiles (option
// mask 0) is run word by word on the kit's EU interpreter and compared with
// its MIR run at the constant-immediate entrance over the same 16 input sets
// (a pixel shader in four 2x2 quads, see eu_compare.h):
// the emits and kills must agree (floats bit for bit, within one unit in the
// last place where the code holds a transcendental). A shader that does not
// agree, or that either interpreter cannot run or finish, fails the test
// unless it is on the kit's open-fault list with its reason (a compiler fault
// not mended yet or a part the interpreters do not model yet); a listed
// shader that agrees fails it too, so that the list shrinks as faults are
// mended.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/eu_decode.h"
#include "kit/eu_open_faults.h"
#include "kit/scm_test_kit.h"
#include "scm_listing.h"

using namespace scmkit;


TEST(ScmEuCorpus, EveryCompiledShaderRunsAsItsMir) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 16;
    o.stepBudget = 20000;
    std::map<std::string, int> outcomes;
    int compiled = 0, same = 0, openSeen = 0;
    EuCompareStats stats;
    size_t checkedCompiles = 0;
    for (size_t n = 0; n < shaders.size(); ++n) {
        const CorpusShader& s = shaders[n];
        // A pixel shader's MIR runs in 2x2 quads too, so its derivatives
        // read the neighbouring lanes at both levels. The MIR's compile runs
        // to the end: its words are the code (one compile per shader); every
        // 16th shader is compiled again without the MIR capture, which must
        // give the same words.
        MirCompareOptions po = o;
        po.quads = euIsPixelShader(s);
        const OptionRun m = runToTheEnd(s.tokens, po);
        const BackendRun& b = m.compile;
        if (n % 16 == 0) {
            const BackendRun plain = runBackend(s.tokens);
            EXPECT_EQ(plain.encoded, b.encoded) << s.name;
            EXPECT_TRUE(plain.words == b.words) << s.name << ": the MIR capture changed the code";
            EXPECT_TRUE(plain.inputRegs == b.inputRegs) << s.name;
            checkedCompiles++;
        }
        if (!b.encoded)
            continue;
        compiled++;
        std::string detail;
        const std::string outcome = euCompareWithMir(b, m, o, &detail, euIsPixelShader(s) ? 4u : 1u, &stats);
        const char* open = euOpenFault(s.name);
        if (outcome.empty()) {
            same++;
            EXPECT_EQ(open, nullptr) << s.name << " agrees at EU level now: it leaves the open-fault list (" << open
                                     << ")";
            continue;
        }
        outcomes[outcome]++;
        // A hint for the reader of the log: two input loads of one word read one slot.
        std::set<uint64_t> loads;
        bool sameLoad = false;
        for (uint64_t w : b.words) {
            EuInst in;
            std::string why;
            if (euDecode(w, &in, &why) && in.base == 0x1100u && !loads.insert(w & 0xFFFFFFFFu).second)
                sameLoad = true;
        }
        std::printf("eu corpus open %s | %s%s\n", s.name.c_str(), outcome.c_str(),
                    sameLoad ? " (two input loads read one slot)" : "");
        if (open != nullptr) {
            openSeen++;
            continue;
        }
        char line[SCM_LISTING_LINE_SIZE];
        std::string listing;
        for (size_t i = 0; i < b.words.size(); ++i) {
            scmPrintEUinst_n_krv(nullptr, &b.words[i], line, sizeof line, static_cast<int32_t>(i), 0xFFFF0400u);
            listing += std::to_string(i) + ": " + line + "\n";
        }
        ADD_FAILURE() << s.name << ": " << outcome << "\n" << detail << "\nEU code:\n" << listing;
    }
    for (const auto& [k, n] : outcomes)
        std::printf("eu corpus: %d shaders: %s\n", n, k.c_str());
    std::printf("eu corpus: %d compiled, %d agree at EU level, %d on the open-fault list\n", compiled, same, openSeen);
    std::printf("eu corpus: %u quads run, %u of them of code that takes derivatives\n", stats.quadRuns,
                stats.derivativeQuads);
    EXPECT_GT(stats.derivativeQuads, 0u) << "no derivative code ran as a quad";
    EXPECT_GT(checkedCompiles, 20u);
    EXPECT_EQ(static_cast<size_t>(openSeen), euOpenFaultCount());
}
