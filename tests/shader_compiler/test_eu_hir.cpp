// The three-way check of the corpus: every compiled corpus shader's HIR (at
// MIR generation's entrance) runs on the kit's HIR evaluator over the input
// sets of the EU and MIR runs, and its outputs must be what the EU run of the
// finished code emits (kit/hir_reference.h). What the evaluator does not
// model yet is a named gap (what each needs); a shader refused for a reason
// no gap names fails the test, and so does a gap no shader meets any more.
// A shader whose HIR and EU runs disagree fails it unless it is on the
// judged list with the reason; a listed shader that agrees fails it too.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hirprep_test_util.h"
#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/eu_open_faults.h"
#include "kit/hir_reference.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

// What the evaluator does not model yet: the start of the reasons it gives,
// and what running those shaders needs.
struct Gap {
    std::vector<const char*> reasons;
    const char* needs;
};
const Gap kGaps[] = {
    {{"no lowering for tex", "no lowering for bem", "no lowering for sample", "no lowering for gather4",
      "no lowering for ld"},
     "texture reads: the query the compile makes of each (coordinate count by the sampler's dimension, resource "
     "and sampler numbers, level and offsets) built from the HIR for kitSampleValue"},
    {{"no lowering for resinfo", "no lowering for bufinfo", "no lowering for sample_info"},
     "resource queries: the sizes the driver bank holds, in the format the compile reads them"},
    {{"no lowering for ld_raw", "no lowering for store_", "no lowering for atomic_", "no lowering for imm_atomic_",
      "reads register kind 83", "reads register kind 80"},
     "UAV and shared-memory cells and their effect log, and the compute ids (thread-group id and size in shared "
     "memory, the flat thread id)"},
    {{"no lowering for hs_decls", "reads register kind 72", "reads register kind 75"},
     "hull phases, control-point inputs and the domain point (its fixed-point system value)"},
    {{"no lowering for dsx", "no lowering for dsy", "no lowering for eval_"},
     "pixel quads at HIR level: derivatives and interpolation at a sample or the centroid"},
    {{"no lowering for emit_stream"}, "geometry-shader emits by stream"},
    {{"reads register kind 17"}, "ps_3_0's position and face inputs (vPos, vFace)"},
    {{"writes the coverage mask"}, "the coverage-mask output, which EMITMSK sends combined with the live pixels"},
    {{"no lowering for expp", "no lowering for logp"}, "the partial-precision vs_1_1 expp and logp"},
    {{"aL read outside a loop", "saturation of mova"},
     "nothing: the stream breaks a DX9 rule (aL read outside a loop, a saturated mova), which D3D9 refuses"},
};

// Shaders whose HIR and EU runs disagree, judged.
const std::map<std::string, const char*> kDisagree = {
    {"d3d9/asm_131_1906f255",
     "texkill of t0, which the ps_2_0 stream never declares: the compile reads input slot 14 with constant "
     "interpolation, the register mapping names slot 2 for t0; what an undeclared t# reads is open (refused, as "
     "ps_3_0 refuses undeclared reads, or interpolated fully)"},
    {"d3d9/d3d8_visual_016_2f50fc77",
     "rcp of c0 without a replicate swizzle: the evaluator takes the first selected channel (x) into every "
     "channel, the compile each channel's own reciprocal; which one vs_1_1 means is not settled"},
};

const Gap* gapOf(const std::string& why) {
    for (const Gap& g : kGaps)
        for (const char* r : g.reasons)
            if (why.rfind(r, 0) == 0)
                return &g;
    return nullptr;
}

}  // namespace

TEST(ScmEuHirCorpus, CompiledShadersEmitWhatTheirHirComputes) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 16;
    o.stepBudget = 20000;
    std::map<const Gap*, int> gapCount;
    int compiled = 0, same = 0, judged = 0, euOpen = 0;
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
        const auto listed = kDisagree.find(s.name);
        if (outcome.empty()) {
            same++;
            EXPECT_TRUE(listed == kDisagree.end()) << s.name << " agrees with its HIR now: it leaves the judged list";
            continue;
        }
        std::printf("eu hir open %s | %s | %s\n", s.name.c_str(), outcome.c_str(), detail.c_str());
        if (outcome == "the EU interpreter cannot run it" && euOpenFault(s.name) != nullptr) {
            euOpen++;   // the EU check's open-fault list says why
            continue;
        }
        if (outcome == "the HIR evaluator cannot run it") {
            const Gap* g = gapOf(detail);
            if (g != nullptr) {
                gapCount[g]++;
                continue;
            }
        }
        if (listed != kDisagree.end() && (outcome == "the outputs differ" || outcome == "the kills differ")) {
            judged++;
            continue;
        }
        ADD_FAILURE() << s.name << ": " << outcome << "\n" << detail;
    }
    for (const Gap& g : kGaps) {
        std::printf("eu hir: %d shaders need %s\n", gapCount[&g], g.needs);
        EXPECT_GT(gapCount[&g], 0) << "no shader needs this any more: the gap leaves the list (" << g.needs << ")";
    }
    std::printf("eu hir: %d compiled, %d agree with their HIR, %d judged apart, %d on the EU open-fault list\n",
                compiled, same, judged, euOpen);
    EXPECT_EQ(static_cast<size_t>(judged), kDisagree.size());
}
