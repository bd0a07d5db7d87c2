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
