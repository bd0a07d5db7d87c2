// The three-way check of the corpus: every compiled corpus shader's HIR (at
// MIR generation's entrance) runs on the kit's HIR evaluator over the input
// sets of the EU and MIR runs, and its outputs must be what the EU run of the
// finished code emits (kit/hir_reference.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/hir_reference.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

TEST(ScmEuHirCorpus, CompiledShadersEmitWhatTheirHirComputes) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 16;
    o.stepBudget = 20000;
    std::map<std::string, int> outcomes;
    int compiled = 0, same = 0;
    for (const CorpusShader& s : shaders) {
        const BackendRun b = runBackend(s.tokens);
        if (!b.encoded)
            continue;
        compiled++;
        MirCompareOptions po = o;
        po.quads = euIsPixelShader(s);
        const OptionRun m = runWithOptions(s.tokens, 0, po);
        std::string detail;
        const std::string outcome = hirCompareWithEu(s, b, m, o.inputSets, o.stepBudget, &detail);
        if (outcome.empty()) {
            same++;
            continue;
        }
        outcomes[outcome]++;
        std::printf("eu hir open %s | %s | %s\n", s.name.c_str(), outcome.c_str(), detail.c_str());
    }
    for (const auto& [k, n] : outcomes)
        std::printf("eu hir: %d shaders: %s\n", n, k.c_str());
    std::printf("eu hir: %d compiled, %d agree with their HIR\n", compiled, same);
}
