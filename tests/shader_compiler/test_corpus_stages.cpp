// The stage differential over the corpus: every corpus shader compiled once
// with option mask 0, its MIR run on the interpreter at the entrance of each
// capture point from the first pass after blocks to predicate allocation,
// over the same input sets; every point the interpreter can run gives the
// same outputs, emits and kills as the constant-immediate entrance (a
// program that does not finish there does not finish anywhere). Where the
// outputs change between two runnable points next to each other, the passes
// between them are at fault: the test fails, unless the shader is on the
// kit's open-fault list for that point. Points the interpreter cannot run are
// counted with the reason and printed, and fail the test unless the shader
// is on the kit's cannot-run list with its reason; it prints per shader how
// far the comparison got.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "kit/corpus_kit.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;


TEST(ScmCorpusStages, EveryStageKeepsTheOutputs) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    const std::vector<StageCapture>& points = stageCaptures();
    const size_t refPoint = stageReference();
    MirCompareOptions o;
    o.inputSets = 4;
    // The corpus programs that finish take a few hundred instructions.
    o.stepBudget = 20000;
    std::map<std::string, int> notCompared;                 // shaders with no point to compare with
    struct Cannot {
        int shaders = 0;
        std::set<size_t> points;
    };
    std::map<std::string, Cannot> cannot;   // why the interpreter cannot run a point
    std::map<std::string, int> howFar;
    int compared = 0, openSeen = 0, cannotListed = 0;
    for (const CorpusShader& s : shaders) {
        StageRuns r = runAtStages(s.tokens, o);
        EXPECT_EQ(r.compile.liveBlocks, 0u) << s.name;
        EXPECT_FALSE(r.compile.badFree) << s.name;
        if (!r.compile.mirCompleted) {
            notCompared["no MIR"]++;
            continue;
        }
        auto runnable = [&](size_t i) { return r.stages[i].reached && r.stages[i].runError.empty(); };
        std::set<std::string> whys;
        for (size_t i = 0; i < points.size(); ++i) {
            if (r.stages[i].reached && !r.stages[i].runError.empty()) {
                const std::string why = mirErrorKind(r.stages[i].runError);
                cannot[why].points.insert(i);
                whys.insert(why);
            }
        }
        for (const std::string& why : whys)
            cannot[why].shaders++;
        // A point the interpreter cannot run is a failure unless the shader
        // is on the kit's list of shaders it cannot run yet, with the reason.
        const char* listed = stageCannotRun(s.name);
        if (!whys.empty()) {
            std::printf("stages cannot-run %s | %s\n", s.name.c_str(), whys.begin()->c_str());
            if (listed != nullptr)
                cannotListed++;
            else
                ADD_FAILURE() << s.name << ": the interpreter cannot run it at some stage: " << *whys.begin();
        } else {
            EXPECT_EQ(listed, nullptr) << s.name << " runs at every point now: it leaves the cannot-run list ("
                                       << listed << ")";
        }
        // The reference: the constant-immediate entrance, else the first
        // point the interpreter runs.
        size_t ref = refPoint;
        if (!runnable(ref)) {
            ref = points.size();
            for (size_t i = 0; i < points.size() && ref == points.size(); ++i)
                if (runnable(i))
                    ref = i;
        }
        if (ref == points.size()) {
            const std::string why = !r.stages[refPoint].reached ? "the compile ends before " +
                                                                      std::string(points[refPoint].stage)
                                                                : "no point runs";
            notCompared[why]++;
            std::printf("stages %-58s not compared: %s (%s)\n", s.name.c_str(), why.c_str(),
                        r.stages[refPoint].reached ? mirErrorKind(r.stages[refPoint].runError).c_str()
                                                   : r.compile.howFar().c_str());
            continue;
        }
        compared++;
        // Neighbouring runnable points whose outputs differ: the passes
        // between them changed them.
        size_t prev = points.size(), same = 0, ran = 0;
        bool prevSame = false;
        std::string notes;
        for (size_t i = 0; i < points.size(); ++i) {
            if (!runnable(i)) {
                if (r.stages[i].reached)
                    notes += " [" + std::string(points[i].stage) + ": " + mirErrorKind(r.stages[i].runError) + "]";
                continue;
            }
            ran++;
            const std::string d = mirRunsDifference(r.stages[ref].runs, r.stages[i].runs, o);
            const bool here = d.empty();
            same += here ? 1 : 0;
            if (prev != points.size() && here != prevSame) {
                const std::string what = here ? mirRunsDifference(r.stages[ref].runs, r.stages[prev].runs, o) : d;
                if (const char* why = openStageFault(s.name, i)) {
                    openSeen++;
                    notes += " [open fault after " + std::string(points[i].done) + ": " + why + "]";
                } else {
                    const StageRuns l = runAtStages(s.tokens, o, true);
                    ADD_FAILURE() << s.name << ": the outputs change between the entrances of " << points[prev].stage
                                  << " and " << points[i].stage << " (" << points[i].done << "): "
                                  << (here ? points[prev].stage : points[i].stage) << " against "
                                  << points[ref].stage << ": " << what << "\nprogram at " << points[prev].stage
                                  << ":\n"
                                  << l.stages[prev].listing << "program at " << points[i].stage << ":\n"
                                  << l.stages[i].listing;
                }
            }
            prev = i;
            prevSame = here;
        }
        const std::string far = std::to_string(ran) + " of " + std::to_string(points.size()) + " points run";
        howFar[far]++;
        std::printf("stages %-58s %s, %zu same as %s%s\n", s.name.c_str(), far.c_str(), same, points[ref].stage,
                    notes.c_str());
    }
    for (const auto& [why, n] : notCompared)
        std::printf("stages: %d shaders not compared: %s\n", n, why.c_str());
    for (const auto& [why, c] : cannot)
        std::printf("stages: %d shaders cannot run at %zu points (the first %s): %s\n", c.shaders, c.points.size(),
                    points[*c.points.begin()].stage, why.c_str());
    for (const auto& [k, n] : howFar)
        std::printf("stages: %d shaders with %s\n", n, k.c_str());
    std::printf("stages: %d shaders compared, %d open faults seen\n", compared, openSeen);
    // Every listed open fault still shows: a mended one leaves the list.
    EXPECT_EQ(static_cast<size_t>(openSeen), openStageFaultCount());
    EXPECT_EQ(static_cast<size_t>(cannotListed), stageCannotRunCount());
    EXPECT_TRUE(compileLockFree());
}

// ---------------------------------------------------------------------------
// The redundancy-elimination and dead-code passes point by point: every
// corpus shader compiled without and with each row's option bits, captured
// at the entrance of predicate merging, of each pass the bits run and at the
// point after it, at step 27, at the entrance of the MIR optimisation
// sequence's end and at the constant-immediate entrance. Every point of the
// compile with the bits gives the same outputs, emits, kills and memory
// effects as the compile without them at the same point (for a pass's own
// entrance and the points inside the passes: at the latest point both have).
// Rows whose pass is not built yet are counted and skipped; points the
// interpreter cannot run are counted with the reason.
// ---------------------------------------------------------------------------
namespace {

struct RedundancyRow {
    std::vector<uint32_t> bits;
    const char* name;
    std::vector<const char*> stages;   // the passes the row enables (not judged while one is not built)
};

const RedundancyRow kRedundancyRows[] = {
    {{SCM_OPT_CODE_HOIST}, "hoisting of input loads", {"scmCodeHoist_krv"}},
    {{SCM_OPT_GLOBAL_COPY_PROP}, "global copy propagation", {"scmGlobalCopyProp_krv"}},
    {{SCM_OPT_WEBS_LOCAL_CSE}, "webs and local CSE", {"scmLocalCSE_krv"}},
    {{SCM_OPT_PRE_IV, SCM_OPT_WEBS_LOCAL_CSE}, "lazy code motion", {"scmLocalCSE_krv", "scmPartialRedund_krv"}},
    {{SCM_OPT_DEADCODE}, "dead code", {"scmDeadcodeElimination_krv"}},
    {{SCM_OPT_DEADCODE, SCM_OPT_DCE_35, SCM_OPT_DCE_39}, "dead code with sample sinking and uniform marks",
     {"scmDeadcodeElimination_krv"}},
    {{SCM_OPT_REGISTER_RENAMING}, "renaming of webs", {"scmRegisterRenaming_krv"}},
    {{SCM_OPT_PRE_IV, SCM_OPT_IV}, "induction variables", {"scmInductionVariableRemoval_krv"}},
    {{SCM_OPT_PRE_IV, SCM_OPT_IV, SCM_OPT_STRENGTH_REDUCTION, SCM_OPT_DEADCODE},
     "induction variables with strength reduction, then dead code",
     {"scmInductionVariableRemoval_krv", "scmDeadcodeElimination_krv"}},
    {{SCM_OPT_BACKWARD_COPY_PROP}, "backward copy propagation", {"scmBackwardCopyPropagation_krv"}},
    {{SCM_OPT_DPX}, "dot products into FMAC", {"scmDPxOpt_krv"}},
    {{SCM_OPT_COMBINE_CLDIO}, "CLD_IO combination", {"scmCombineCLDIO_krv"}},
    {{SCM_OPT_FMUL_FADD_TO_FMAD}, "FMUL and FADD into FMAD", {"scmConvertFMULFADDtoFMAD_krv"}},
    {{SCM_OPT_DPX, SCM_OPT_COMBINE_CLDIO, SCM_OPT_FMUL_FADD_TO_FMAD}, "the multiply rewrites in the driver's order",
     {"scmDPxOpt_krv", "scmCombineCLDIO_krv", "scmConvertFMULFADDtoFMAD_krv"}},
    {{SCM_OPT_SCALAR_COMBINATION}, "MIR scalar combination", {"scmScalarCombinationInMir_krv"}},
    {{SCM_OPT_CMP_SEL, SCM_OPT_STATIC_COMBINE}, "compare and select cases", {"scmCmpSel_krv"}},
    {{SCM_OPT_CALC_SIMPLIFY}, "p AND p", {"scmCalculationSimplify_krv"}},
    {{SCM_OPT_MULTI_CMP}, "multi-compare", {"scmMultiCmp_krv"}},
    {{SCM_OPT_W1_SVCC_FLAG}, "condition-flag substitution", {"scmW1SVCCFlagOpt_krv"}},
    // MIR generation's loop-test fusion runs under the peephole's bit: every point differs from MIR generation on.
    {{SCM_OPT_PEEPHOLE}, "peephole and DX10 loop-test fusion", {}},
    {{SCM_OPT_CODE_HOIST, SCM_OPT_GLOBAL_COPY_PROP, SCM_OPT_PEEPHOLE, SCM_OPT_WEBS_LOCAL_CSE, SCM_OPT_PRE_IV,
      SCM_OPT_IV, SCM_OPT_STRENGTH_REDUCTION, SCM_OPT_DEADCODE, SCM_OPT_DCE_35, SCM_OPT_DCE_39, SCM_OPT_REPLICATION,
      SCM_OPT_REGISTER_RENAMING, SCM_OPT_CMP_SEL, SCM_OPT_STATIC_COMBINE, SCM_OPT_DPX, SCM_OPT_SCALAR_COMBINATION,
      SCM_OPT_COMBINE_CLDIO, SCM_OPT_FMUL_FADD_TO_FMAD, SCM_OPT_CALC_SIMPLIFY, SCM_OPT_BACKWARD_COPY_PROP,
      SCM_OPT_MULTI_CMP, SCM_OPT_W1_SVCC_FLAG},
     "all of them in the driver's order",
     {"scmCodeHoist_krv", "scmGlobalCopyProp_krv", "scmPeepHoleOpt_krv", "scmLocalCSE_krv", "scmPartialRedund_krv",
      "scmInductionVariableRemoval_krv", "scmDeadcodeElimination_krv", "scmReplicateInstruction_krv",
      "scmRegisterRenaming_krv", "scmCmpSel_krv", "scmDPxOpt_krv", "scmScalarCombinationInMir_krv",
      "scmCombineCLDIO_krv", "scmConvertFMULFADDtoFMAD_krv", "scmCalculationSimplify_krv",
      "scmBackwardCopyPropagation_krv", "scmMultiCmp_krv", "scmCmpSelReplication_krv", "scmW1SVCCFlagOpt_krv"}},
};

std::string rowBits(const RedundancyRow& r) {
    std::string t;
    for (uint32_t b : r.bits)
        t += (t.empty() ? "" : "+") + std::to_string(b);
    return t;
}

bool samePoint(const StageCapture& a, const StageCapture& b) {
    auto eq = [](const char* x, const char* y) { return x == nullptr || y == nullptr ? x == y : std::string(x) == y; };
    return eq(a.stage, b.stage) && eq(a.after, b.after);
}

}  // namespace

TEST(ScmCorpusStages, RedundancyBitsKeepTheOutputsPointByPoint) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 20000;
    const std::set<std::string>& notBuilt = notBuiltNames();
    std::vector<const RedundancyRow*> rows;
    for (const RedundancyRow& r : kRedundancyRows) {
        const bool built = std::none_of(r.stages.begin(), r.stages.end(),
                                        [&](const char* g) { return notBuilt.count(g) != 0; });
        if (built)
            rows.push_back(&r);
        else
            std::printf("redundancy: bits %s (%s): pass not built, not judged\n", rowBits(r).c_str(), r.name);
    }
    const std::vector<StageCapture> offPoints = redundancyCaptures(0);
    std::map<std::string, int> cannot;   // why a shader is not compared at some point (the first reason, per row)
    std::map<const RedundancyRow*, int> same, partly;
    for (const CorpusShader& s : shaders) {
        if (rows.empty())
            break;
        const StageRuns off = runAtStages(s.tokens, o, false, 0, &offPoints);
        if (!off.compile.mirCompleted)
            continue;
        for (const RedundancyRow* row : rows) {
            uint64_t mask = 0;
            for (uint32_t b : row->bits)
                mask |= SCM_OPT_BIT(b);
            const std::vector<StageCapture> points = redundancyCaptures(mask);
            const StageRuns on = runAtStages(s.tokens, o, false, mask, &points);
            EXPECT_EQ(on.compile.liveBlocks, 0u) << s.name << " bits " << rowBits(*row);
            EXPECT_FALSE(on.compile.badFree) << s.name << " bits " << rowBits(*row);
            bool agrees = true;
            std::string skipped;
            size_t anchor = offPoints.size();   // the latest point of the compile without the bits
            for (size_t i = 0; i < points.size() && agrees; ++i) {
                for (size_t j = 0; j < offPoints.size(); ++j)
                    if (samePoint(points[i], offPoints[j]))
                        anchor = j;
                if (!on.stages[i].reached || anchor == offPoints.size() || !off.stages[anchor].reached)
                    continue;
                if (!on.stages[i].runError.empty() || !off.stages[anchor].runError.empty()) {
                    const std::string& e = on.stages[i].runError.empty() ? off.stages[anchor].runError
                                                                         : on.stages[i].runError;
                    if (skipped.empty())
                        skipped = mirErrorKind(e);
                    continue;
                }
                const std::string d = mirRunsDifference(off.stages[anchor].runs, on.stages[i].runs, o);
                if (!d.empty()) {
                    agrees = false;
                    ADD_FAILURE() << s.name << " with bits " << rowBits(*row) << " (" << row->name
                                  << "): at the entrance of " << points[i].stage << " (after " << points[i].done
                                  << ") against " << offPoints[anchor].stage << " without them: " << d;
                }
            }
            if (!skipped.empty())
                cannot[skipped]++;
            same[row] += agrees && skipped.empty() ? 1 : 0;
            partly[row] += agrees && !skipped.empty() ? 1 : 0;
        }
    }
    for (const auto& [why, n] : cannot)
        std::printf("redundancy: %d shader runs with points the interpreter cannot run: %s\n", n, why.c_str());
    for (const RedundancyRow* row : rows)
        std::printf("redundancy: bits %s (%s): %d shaders agree at every point, %d at every point that runs\n",
                    rowBits(*row).c_str(), row->name, same[row], partly[row]);
    EXPECT_TRUE(compileLockFree());
}

// ---------------------------------------------------------------------------
// The input-load merge (bit 52) after register allocation: every corpus
// shader captured at the point after the merge, run in allocated mode (the
// MIR-to-LIR mapping gives the physical registers), without and with the
// bit; where both run, the outputs agree. Runs the interpreter cannot make
// are counted with the reason.
// ---------------------------------------------------------------------------
TEST(ScmCorpusStages, InputLoadMergeKeepsTheOutputsAfterAllocation) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 3;
    o.stepBudget = 20000;
    o.beforeAllocated = true;
    const std::vector<StageCapture> points = {{"scmEarlyExitForP7_krv", nullptr, "CRF allocation and the input-load merge"}};
    const uint64_t mask = SCM_OPT_BIT(SCM_OPT_MERGE_ILD);
    std::map<std::string, int> cannot;
    int compared = 0, merged = 0;
    for (const CorpusShader& s : shaders) {
        const StageRuns off = runAtStages(s.tokens, o, true, 0, &points);
        if (!off.compile.mirCompleted || !off.stages[0].reached)
            continue;
        const StageRuns on = runAtStages(s.tokens, o, true, mask, &points);
        EXPECT_EQ(on.compile.liveBlocks, 0u) << s.name;
        EXPECT_FALSE(on.compile.badFree) << s.name;
        if (!on.stages[0].reached)
            continue;
        if (!off.stages[0].runError.empty() || !on.stages[0].runError.empty()) {
            cannot[mirErrorKind(off.stages[0].runError.empty() ? on.stages[0].runError : off.stages[0].runError)]++;
            continue;
        }
        compared++;
        auto loads = [](const std::string& l) {
            size_t n = 0;
            for (size_t at = l.find("] ILD"); at != std::string::npos; at = l.find("] ILD", at + 1))
                ++n;
            return n;
        };
        merged += loads(on.stages[0].listing) < loads(off.stages[0].listing) ? 1 : 0;
        const std::string d = mirRunsDifference(off.stages[0].runs, on.stages[0].runs, o);
        EXPECT_EQ(d, "") << s.name << ": the input-load merge changes the outputs\n" << on.stages[0].listing;
    }
    for (const auto& [why, n] : cannot)
        std::printf("input-load merge: %d shaders the interpreter cannot run after allocation: %s\n", n, why.c_str());
    std::printf("input-load merge: %d shaders compared after allocation, %d with merged loads\n", compared, merged);
    EXPECT_GT(compared, 0);
    EXPECT_TRUE(compileLockFree());
}

// ---------------------------------------------------------------------------
// Algebraic simplification (bit 15, which the entry's mask keeps off: the
// compile hook forces it): every corpus shader captured at the pass's
// entrance and at the stage that follows it; where the interpreter runs
// both, on one-binade positive inputs, the outputs agree within the ulps of
// reassociated float trees. Runs the interpreter cannot make are counted
// with the reason.
// ---------------------------------------------------------------------------
TEST(ScmCorpusStages, AlgebraicSimplificationKeepsTheOutputs) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 20000;
    o.oneBinadeInputs = true;
    o.floatUlps = 4 * kMirUlpsPerTreeLevel;
    const char* const stage = "scmAlgebraicSimplification_krv";
    const std::vector<StageCapture> points = {
        {stage, nullptr, "the passes before algebraic simplification"},
        {"scmClearMIRPred_krv", stage, "algebraic simplification"},
    };
    CompileHooks hooks;
    hooks.forcedBits = SCM_OPT_BIT(SCM_OPT_ALGEBRAIC);
    std::map<std::string, int> cannot;
    int compared = 0, changed = 0;
    for (const CorpusShader& s : shaders) {
        const StageRuns on = runAtStages(s.tokens, o, true, 0, &points, hooks);
        EXPECT_EQ(on.compile.liveBlocks, 0u) << s.name;
        EXPECT_FALSE(on.compile.badFree) << s.name;
        if (!on.stages[0].reached || !on.stages[1].reached)
            continue;
        if (!on.stages[0].runError.empty()) {
            cannot[mirErrorKind(on.stages[0].runError)]++;
            continue;
        }
        // What ran before the pass runs after it.
        EXPECT_EQ(on.stages[1].runError, "") << s.name << "\nbefore:\n"
                                             << on.stages[0].listing << "after:\n" << on.stages[1].listing;
        if (!on.stages[1].runError.empty())
            continue;
        compared++;
        changed += on.stages[0].listing != on.stages[1].listing ? 1 : 0;
        const std::string d = mirRunsDifference(on.stages[0].runs, on.stages[1].runs, o);
        EXPECT_EQ(d, "") << s.name << ": algebraic simplification changes the outputs\nbefore:\n"
                         << on.stages[0].listing << "after:\n" << on.stages[1].listing;
    }
    for (const auto& [why, n] : cannot)
        std::printf("algebraic simplification: %d shaders the interpreter cannot run: %s\n", n, why.c_str());
    std::printf("algebraic simplification: %d shaders compared, %d changed by the pass\n", compared, changed);
    EXPECT_GT(compared, 0);
    EXPECT_TRUE(compileLockFree());
}
