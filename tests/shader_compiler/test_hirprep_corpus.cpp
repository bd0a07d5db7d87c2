// Every decoded shader-model 4.0-5.0 program and DX9 stream of the corpus is pre-processed
// through the compile pipeline: the pre-processing stages are taken over by
// the stage hook and run here, then the routines are checked (the list is
// linked, the routines cut it at its labels, hull-shader phases are routines)
// and the compile stops at the next stage not built, with its memory released.

#include <gtest/gtest.h>

#include <cstring>

#include "hirprep_test_util.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

// Feeds corpus programs to the compiler and judges what its pre-processing stages leave behind.
// Each run points g_run at a fresh local record, names the stages to take over in a StageLog and
// compiles. The hook takeOver then runs the matching pass for each stage, carries the estimate
// from one pass to the next and, once the routines are initialised, lets checkRoutines walk them.
// The tests read the record only after the shader object is gone, so that leftover allocations can
// be counted.
struct CorpusRun {
    u32 estimate = 0;
    i32 result = SCM_OK;
    std::string failedAt;
    std::string problem;
    bool reached = false;
    bool hull = false;
    u32 routines = 0;
    u32 phaseRoutines = 0;
    u32 hirCount = 0;
    bool deepRegions = false;
};
// The hook receives only a stage name and a shader, so this pointer is how its findings get back
// to the test. It must be set before compile(), because takeOver and checkRoutines dereference it
// without a test.
CorpusRun* g_run = nullptr;

// Returns an empty string when everything holds, otherwise the first broken rule. One cursor runs
// through the whole list, so the routines must cover it in array order without gap or overlap: for
// "mov, ret, label, ret", routine 0 takes the first two, routine 1 must start at the label, and
// the cursor must end at null.
std::string checkRoutines(SCM_SHADER_INFO_KRV* sh) {
    if (!hirtest::wellLinked(sh))
        return "the HIR list is not linked both ways";
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->routines == nullptr || sh->routineCount == 0)
        return "no routines";
    INSTR_DESCRIPTOR* h = scmHirFirst_krv(sh);
    const u32 label = scmIsDx10Program_krv(sh) ? SCM_HOP_LABEL : SCM_HOP_LABEL9;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->blocks == nullptr || rt->blocks[0].used != 1)
            return "routine " + std::to_string(r) + " has no blocks";
        // Only the main routine may be empty. The cursor then stays where it is, so the list has
        // to be empty or begin with a label.
        if (r == 0 && rt->firstHir == nullptr) {
            if (h != nullptr && h->opcode != label)
                return "empty main routine before code";
            continue;
        }
        if (rt->firstHir != h)
            return "routine " + std::to_string(r) + " does not start where the one before ended";
        if (r > 0 && h->opcode != label)
            return "routine " + std::to_string(r) + " does not start at a label";
        for (;;) {
            if (h == nullptr)
                return "routine " + std::to_string(r) + " runs past the list";
            // The first instruction is exempt because in a subroutine it is the label itself.
            if (h != rt->firstHir && h->opcode == label)
                return "a label inside routine " + std::to_string(r);
            // The end is tested before the result is used but after the cursor moves, so the
            // cursor rests one past lastHir, where the next routine has to begin.
            bool last = h == rt->lastHir;
            h = h->next;
            if (last)
                break;
        }
        if (rt->routineFlags & (SCM_RTF_CP_PHASE | SCM_RTF_FORK_PHASE | SCM_RTF_JOIN_PHASE))
            g_run->phaseRoutines++;
    }
    if (h != nullptr)
        return "instructions after the last routine";
    return "";
}

void takeOver(const std::string& stage, SCM_SHADER_INFO_KRV* sh) {
    CorpusRun& run = *g_run;
    // Once a pass has failed, the later ones are skipped, since they work on what it should have
    // built; failedAt therefore names the first failing stage.
    if (run.result != SCM_OK)
        return;
    i32 r = SCM_OK;
    if (stage == "scmPreProcessHirCode_krv") {
        // Separates programs that got through decoding from those the compile gave up on earlier.
        run.reached = true;
        r = scmHirPreProcess_krv(sh->compilerInfo, sh, &run.estimate);
    } else if (stage == "scmPreTranformHsPhaseToRoutine_krv") {
        run.hull = true;
        r = scmHirHsPhasesToRoutines_krv(sh->compilerInfo, sh, &run.estimate);
    } else if (stage == "scmSetupRoutinesWithInlining_krv") {
        r = scmHirSetupRoutines_krv(sh->compilerInfo, sh, run.estimate);
    } else if (stage == "scmInitializeRoutines_krv") {
        r = scmHirInitRoutines_krv(sh);
        // DX9: the IF-on-predicate translation runs on the routines' HIR too.
        if (r == SCM_OK && !scmIsDx10Program_krv(sh)) {
            r = scmHirTranslateIfPred_krv(sh);
            // Regions nested too deeply for the translation are an accepted outcome: they are
            // counted, and the result is reset so that the routines still get checked.
            if (r == SCM_E_NOTSUPPORTED) {
                run.deepRegions = true;
                r = SCM_OK;
            }
        }
        if (r == SCM_OK) {
            run.problem = checkRoutines(sh);
            run.routines = sh->routineCount;
            run.hirCount = static_cast<u32>(hirtest::listing(sh).size());
        }
    }
    if (r != SCM_OK) {
        run.result = r;
        run.failedAt = stage;
    }
}

}  // namespace

TEST(HirPrepCorpus, EveryDecodedShaderModel4And5ProgramIsPreProcessed) {
    std::vector<std::string> files = corpusFiles("dxbc", ".dxbc");
    ASSERT_FALSE(files.empty()) << "corpus not found in " << corpusDir();
    u32 decoded = 0, refusedByDecoder = 0, hullWithPhases = 0, inlined = 0;
    for (const std::string& path : files) {
        std::vector<uint32_t> program = dxbcProgram(readBytes(path));
        if (program.empty())
            continue;
        // The low half of the first token holds the version, major in the high nibble: 0x41 is
        // 4.1. A 5.1 program (0x51) is skipped.
        const u32 version = program[0] & 0xFFFFu;
        if (version != 0x40 && version != 0x41 && version != 0x50)
            continue;
        // Every program is compiled twice, without options and with inlining. Only the first pass
        // raises the decoded and refused counters, so they count programs, not compiles.
        for (u64 options : {0ull, SCM_OPT_BIT(SCM_OPT_INLINING)}) {
            CorpusRun run;
            g_run = &run;
            FakeCompilerInfo fake;
            fake.ci.optionMask = options;
            i32 result;
            std::string stoppedAt;
            {
                // The log and the shader die at the end of this block, before the live blocks are
                // counted; the last stage name is copied out for that reason.
                StageLog log;
                log.pass = {"scmPreProcessHirCode_krv", "scmPreTranformHsPhaseToRoutine_krv",
                            "scmSetupRoutinesWithInlining_krv", "scmInitializeRoutines_krv"};
                log.onPass = &takeOver;
                ShaderObject sh(&fake.ci);
                result = compile(&fake.ci, program, sh.get());
                stoppedAt = log.stages.empty() ? "" : log.stages.back();
            }
            g_run = nullptr;
            EXPECT_EQ(fake.liveBlocks(), 0u) << path;
            EXPECT_TRUE(compileLockFree());
            if (!run.reached) {
                refusedByDecoder += options == 0 ? 1 : 0;
                continue;
            }
            EXPECT_EQ(run.result, SCM_OK) << path << " at " << run.failedAt;
            EXPECT_EQ(run.problem, "") << path;
            // This code is the expected ending: the compile gets past pre-processing and stops at
            // a later stage.
            EXPECT_EQ(result, SCM_E_NOTSUPPORTED) << path;
            EXPECT_TRUE(stoppedInOrAfterMir(stoppedAt)) << path << " stopped in " << stoppedAt;
            if (options == 0) {
                decoded++;
                hullWithPhases += run.hull && run.phaseRoutines > 0 ? 1 : 0;
            } else if (run.routines == 1 && run.hull) {
                inlined++;
            }
        }
    }
    std::printf("[ corpus   ] %u programs pre-processed, %u refused before, %u hull shaders with phase routines, "
                "%u hull shaders inlined into one routine\n",
                decoded, refusedByDecoder, hullWithPhases, inlined);
    // Without this, a corpus refused entirely by the decoder would pass, because the loop checks
    // nothing else about such programs.
    EXPECT_GT(decoded, 0u);
}

TEST(HirPrepCorpus, EveryDecodedDx9StreamIsPreProcessed) {
    std::vector<std::string> files = corpusFiles("d3d9", ".d3d9");
    ASSERT_FALSE(files.empty()) << "corpus not found in " << corpusDir();
    u32 decoded = 0, refused = 0, deep = 0, subroutines = 0;
    for (const std::string& path : files) {
        std::vector<uint32_t> tokens = readWords(path);
        if (tokens.empty())
            continue;
        CorpusRun run;
        g_run = &run;
        FakeCompilerInfo fake;
        // Inlining is always on here, so the subroutines counted below are those that remained
        // separate in spite of it.
        fake.ci.optionMask = SCM_OPT_BIT(SCM_OPT_INLINING);
        i32 result;
        {
            StageLog log;
            log.pass = {"scmPreProcessHirCode_krv", "scmSetupRoutinesWithInlining_krv", "scmInitializeRoutines_krv"};
            log.onPass = &takeOver;
            ShaderObject sh(&fake.ci);
            result = compile(&fake.ci, tokens, sh.get());
        }
        g_run = nullptr;
        EXPECT_EQ(fake.liveBlocks(), 0u) << path;
        if (!run.reached) {
            refused++;
            continue;
        }
        decoded++;
        deep += run.deepRegions ? 1 : 0;
        subroutines += run.routines > 1 ? 1 : 0;
        EXPECT_EQ(run.result, SCM_OK) << path << " at " << run.failedAt;
        EXPECT_EQ(run.problem, "") << path;
        EXPECT_EQ(result, SCM_E_NOTSUPPORTED) << path;
    }
    std::printf("[ corpus   ] %u DX9 streams pre-processed, %u refused before, %u with regions deeper than 4, "
                "%u keeping subroutines\n",
                decoded, refused, deep, subroutines);
    EXPECT_GT(decoded, 0u);
}
