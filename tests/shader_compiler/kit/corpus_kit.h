// Test kit of the corpus-wide runs: the list of corpus shaders, MIR
// generation of one shader with its listing (the kit's MIR printer), the
// names still built only as "not built" minimal forms (read from the
// compiler's sources, so the runs tighten by themselves as translators and
// stages land), and the back-end run, which takes a shader through every
// built stage of the real pipeline with option mask 0, taking over only the
// stages found not built.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kit/mir_compare.h"
#include "scm_internal.h"

namespace scmkit {

struct CorpusShader {
    std::string name;              // "dxbc/STEM" or "d3d9/STEM"
    std::string path;
    std::vector<uint32_t> tokens;  // the program (DX10/11) or the stream (DX9)
    bool dx10 = false;
};

// Every shader-model 4.0-5.0 program of corpus/dxbc (containers without a
// program and model 5.1, refused by design, left out) and every corpus/d3d9
// stream, in name order; read once.
const std::vector<CorpusShader>& corpusShaders();
const CorpusShader* findCorpusShader(const std::string& name);

// Corpus streams a compile may refuse: the two the corpus marks invalid,
// the texreg2ar stream whose check refuses it, and the streams a
// translator's check refuses (corpusRefusedByTranslation).
bool corpusMayRefuse(const std::string& path);

// Translator and stage names whose minimal forms still report "not built":
// every string literal handed to scmColumnNotBuilt_krv or
// scmStageNotBuilt_krv in the compiler's sources (empty when the sources are
// not found).
const std::set<std::string>& notBuiltNames();

// ---------------------------------------------------------------------------
// MIR generation of one shader: the compile stops at the first stage after
// MIR generation (step 18 or 19), where the listing is taken.
// ---------------------------------------------------------------------------
enum class MirOutcome {
    kCompleted,        // MIR generation finished
    kDoublePrecision,  // refused (0x80000003) by a double-precision row
    kNotBuiltRow,      // stopped at a translator not built yet (absent names it)
    kOther,            // any other end (a check's refusal, a stop before MIR generation)
};
const char* mirOutcomeName(MirOutcome o);

struct MirRun {
    int32_t result = 0;
    MirOutcome outcome = MirOutcome::kOther;
    std::string absent;      // the not-built name, "" when none
    std::string lastStage;   // the last pipeline stage reached
    std::string listing;     // the MIR of every routine (when asked for and completed)
    size_t liveBlocks = 0;   // compiler-memory blocks left after the shader was deleted
    bool badFree = false;
};
MirRun runMirGeneration(const std::vector<uint32_t>& tokens, bool listing = false, uint64_t optionMask = 0);

// The MIR of every routine: a header with the version token and the routine
// count, then mirProgramListing.
std::string printMirProgram(SCM_SHADER_INFO_KRV* shader);

// ---------------------------------------------------------------------------
// What the kit's compiles (runBackend, runWithOptions, runAtStages) do
// through the stage hook beyond the option mask, which the entry cuts with
// SCM_OPTION_MASK: `forcedBits` are set in the option word right after
// scmInitShader_krv, so the passes the mask keeps off (algebraic
// simplification, SCM_OPT_BIT(SCM_OPT_ALGEBRAIC); loop splitting, SCM_OPT_LOOP_SPLIT)
// run; `scheduler`, when given, takes over each scmScheduleInstsWithIPS_krv
// call (the stage runs once per routine, under bit SCM_OPT_IPS_SCHEDULE of
// the word) and is called with the shader and that call's routine; its
// result is the stage's (a negative one stops the compile).
// ---------------------------------------------------------------------------
using RoutineScheduler = std::function<int32_t(SCM_SHADER_INFO_KRV* shader, uint32_t routine)>;
struct CompileHooks {
    uint64_t forcedBits = 0;
    RoutineScheduler scheduler;
    // A compile with capture points (runWithOptions) goes on to its end
    // after the last one, so that its run holds the code too.
    bool toTheEnd = false;
};
extern const char* const kScheduleStage;   // "scmScheduleInstsWithIPS_krv"
// The first stage that always runs after scheduling: a capture point there
// (with `after` kScheduleStage) sees the scheduled program.
extern const char* const kAfterScheduleStage;

// ---------------------------------------------------------------------------
// Back-end run: a whole compile (option mask 0 unless given) through the real
// pipeline; a stage found not built after MIR generation is taken over
// (result 0) and the compile run again, until it ends otherwise.
// ---------------------------------------------------------------------------
struct BackendRun {
    int32_t result = 0;
    bool mirCompleted = false;        // MIR generation finished
    std::string absent;               // the not-built name the compile ended at, "" when none
    std::string lastStage;            // the last stage reached
    std::vector<std::string> skipped; // stages taken over, in the order found
    bool encoded = false;             // encoding and instance code ran: `words` hold the code
    std::vector<uint64_t> words;
    // The input map's registers (4 x register + channel, -1 for a channel
    // not used) by
    // 4 x slot + channel, when encoded: which input vector holds which slot.
    std::vector<int32_t> inputRegs;
    std::vector<uint32_t> inputUsages;   // their declared usages, by 4 x slot + channel
    std::vector<uint32_t> scheduled;  // the routines the hooks' scheduler took over, in call order
    std::string allocationProblems;   // what the allocation checker found
    uint32_t allocations = 0;         // coloured graphs the checker saw
    std::string branchProblems;       // branches whose offsets leave the code
    uint32_t branches = 0;
    size_t liveBlocks = 0;
    bool badFree = false;
    // "MIR generation", "encoded" or the last stage reached with its code.
    std::string howFar() const;
};
// With that option mask; `hookBits` (bits the entry's mask keeps off) are set
// in the option word through the stage hook right after initialisation.
BackendRun runBackend(const std::vector<uint32_t>& tokens, uint64_t optionMask = 0, uint64_t hookBits = 0);
BackendRun runBackend(const std::vector<uint32_t>& tokens, uint64_t optionMask, const CompileHooks& hooks);

// ---------------------------------------------------------------------------
// Option runs: the same compile with an option mask, stopped where the MIR
// passes before constant resolution have all run (the entrance of
// kOptionCaptureStage), where the program runs on the MIR interpreter over
// the input sets of mir_compare.h.
// ---------------------------------------------------------------------------
extern const char* const kOptionCaptureStage;
struct OptionRun {
    BackendRun compile;                // how the compile went (skipped: the stages taken over)
    bool captured = false;             // the capture stage was reached
    std::vector<MirRunRecord> runs;    // one per input set
    std::string runError;              // why the interpreter could not run it, "" when every run ran
    KitMemoryLayout layout;            // what the runs' memories held (mirMemoryLayout of the program)
};
OptionRun runWithOptions(const std::vector<uint32_t>& tokens, uint64_t optionMask,
                         const MirCompareOptions& options = MirCompareOptions(),
                         const CompileHooks& hooks = CompileHooks());
// One compile at option mask 0 that goes on to its end: its words are the
// code and its MIR runs at the capture stage the reference of that code.
OptionRun runToTheEnd(const std::vector<uint32_t>& tokens, const MirCompareOptions& options);

// ---------------------------------------------------------------------------
// Stage runs: one compile with option mask 0 through the real pipeline, the
// program run on the interpreter over the input sets at the entrance of each
// capture point, from MIR generation to predicate allocation (the last stage
// before registers are rewritten). The compile ends at the last point.
// ---------------------------------------------------------------------------
struct StageCapture {
    const char* stage;   // captured at the entrance of this stage's first run...
    const char* after;   // ...after this stage was entered (nullptr: any)
    const char* done;    // what has run since the point before
};
const std::vector<StageCapture>& stageCaptures();
// The point the others are compared with (kOptionCaptureStage's).
size_t stageReference();
struct StageRun {
    bool reached = false;
    std::vector<MirRunRecord> runs;   // one per input set
    std::string runError;   // why the interpreter could not run it ("" also when a run did not finish)
    std::string listing;    // the program there (when asked for)
};
struct StageRuns {
    BackendRun compile;
    std::vector<StageRun> stages;   // one per capture point
};
// With `optionMask` the compile runs under those option bits; `captures`
// (in pipeline order, each reached under the mask) replaces stageCaptures();
// `hooks` force bits and take over scheduling (as for runWithOptions).
StageRuns runAtStages(const std::vector<uint32_t>& tokens, const MirCompareOptions& options = MirCompareOptions(),
                      bool listings = false, uint64_t optionMask = 0,
                      const std::vector<StageCapture>* captures = nullptr,
                      const CompileHooks& hooks = CompileHooks());

// The capture points around the redundancy-elimination and dead-code passes
// under `optionMask`, in pipeline order: the entrance of predicate merging,
// the entrance of each pass the mask runs (hoisting of input loads, global
// copy propagation, the webs, local CSE, lazy code motion, dead code,
// renaming; the compare and select cases, the DPx pass, MIR scalar
// combination, CLD_IO combination, the FMAD pass, p AND p, backward copy
// propagation), the point after each (the next of these points: step 27, the
// end of the webs, the entrance of the MIR optimisation sequence's end), the
// point after if-conversion, the entrances of multi-compare, compare/select
// replication and the flag substitution under their bits, and the
// constant-immediate entrance (the reference, always last).
std::vector<StageCapture> redundancyCaptures(uint64_t optionMask);

// Corpus shaders whose outputs change across the passes just before capture
// point `point` (the passes its `done` names) by a fault not mended yet: why,
// else nullptr. openStageFaultCount: the number of such entries.
const char* openStageFault(const std::string& name, size_t point);
size_t openStageFaultCount();
// Corpus shaders the MIR interpreter cannot run at some capture point yet
// (kit/stage_cannot_run.cpp): why (the first reason met), else nullptr.
const char* stageCannotRun(const std::string& name);
size_t stageCannotRunCount();

// Problems of finished code, "" when none: every branch record and every
// word the disassembler gives a target lands inside the code.
std::string checkBranches(const SCM_SHADER_INFO_KRV* shader, const uint64_t* code, uint32_t words, uint32_t* count);

// "OPCODE: why" of a MIR interpreter error ("printed instruction: why"),
// the register numbers left out.
std::string mirErrorKind(const std::string& error);

}  // namespace scmkit
