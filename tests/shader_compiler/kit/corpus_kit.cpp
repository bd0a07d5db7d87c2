// Corpus-wide runs of the test kit (see corpus_kit.h).

#include "kit/corpus_kit.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "kit/hir_printer.h"
#include "kit/mir_compare.h"
#include "kit/mir_interpreter.h"
#include "kit/ra_kit.h"
#include "kit/scm_test_kit.h"
#include "scm_listing.h"
#include "scm_stm_shader.h"

namespace scmkit {

namespace {

std::string stemOf(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::vector<CorpusShader> loadCorpus() {
    std::vector<CorpusShader> out;
    for (const std::string& f : corpusFiles("dxbc", ".dxbc")) {
        std::vector<uint32_t> t = corpusProgram(f);
        if (t.size() < 2 || (t[0] & 0xFFFFu) == 0x51u)
            continue;   // no program (a root signature), or model 5.1
        out.push_back({"dxbc/" + stemOf(f), f, std::move(t), true});
    }
    for (const std::string& f : corpusFiles("d3d9", ".d3d9")) {
        std::vector<uint32_t> t = corpusProgram(f);
        if (!t.empty())
            out.push_back({"d3d9/" + stemOf(f), f, std::move(t), false});
    }
    return out;
}

// The string literals handed to the two "not built" reporters in one source.
void collectNotBuilt(const std::string& text, std::set<std::string>* names) {
    for (const char* call : {"scmColumnNotBuilt_krv(", "scmStageNotBuilt_krv("}) {
        for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
            size_t close = text.find(')', at);
            size_t open = text.find('"', at);
            if (open == std::string::npos || close == std::string::npos || open > close)
                continue;
            size_t end = text.find('"', open + 1);
            if (end != std::string::npos && end < close + 1)
                names->insert(text.substr(open + 1, end - open - 1));
        }
    }
}

struct MirHook {
    bool sawMir = false;
    bool completed = false;
    bool list = false;
    std::string lastStage;
    std::string listing;

    static int hook(void* user, const char* stage, SCM_SHADER_INFO_KRV* shader, int32_t* result) {
        MirHook* h = static_cast<MirHook*>(user);
        if (h->sawMir) {
            // The first stage after MIR generation: stop here.
            h->completed = true;
            if (h->list)
                h->listing = printMirProgram(shader);
            *result = SCM_E_NOTSUPPORTED;
            return 1;
        }
        h->lastStage = stage;
        h->sawMir = std::strcmp(stage, "scmCodeGenMirFromHir_krv") == 0;
        return 0;
    }
};

const char* const kMirStage = "scmCodeGenMirFromHir_krv";

using CaptureFn = std::function<void(size_t, SCM_SHADER_INFO_KRV*)>;

struct BackendHook {
    std::set<std::string> skip;
    std::vector<std::string> stages;
    bool afterMir = false;
    // Capture points in pipeline order: the shader is shown to `capture` at
    // each; the compile ends at the last one.
    const std::vector<StageCapture>* captures = nullptr;
    const CaptureFn* capture = nullptr;
    size_t nextCapture = 0;
    bool captured = false;   // the last capture point was reached
    bool toTheEnd = false;   // ... and the compile goes on (CompileHooks::toTheEnd)
    uint64_t orBits = 0;     // option bits the entry's mask keeps off, set after initialisation
    const RoutineScheduler* scheduler = nullptr;   // takes over each scheduling call
    std::vector<uint32_t> scheduled;

    bool entered(const char* name) const {
        return std::find(stages.begin(), stages.end(), name) != stages.end();
    }

    static int hook(void* user, const char* stage, SCM_SHADER_INFO_KRV* shader, int32_t* result) {
        BackendHook* h = static_cast<BackendHook*>(user);
        if (!h->stages.empty() && h->stages.back() == kMirStage)
            h->afterMir = true;
        if (h->orBits != 0 && shader != nullptr && !h->stages.empty() && h->stages.back() == "scmInitShader_krv")
            shader->optionFlags |= h->orBits;
        // Every capture point whose stage this is (once its `after` stage was
        // entered); one whose stage never comes holds back the later ones.
        while (h->captures != nullptr && h->nextCapture < h->captures->size()) {
            const StageCapture& c = (*h->captures)[h->nextCapture];
            if (c.after != nullptr && !h->entered(c.after))
                break;
            if (std::strcmp(stage, c.stage) != 0)
                break;
            if (*h->capture)
                (*h->capture)(h->nextCapture, shader);
            h->nextCapture++;
        }
        h->stages.push_back(stage);
        if (h->captures != nullptr && !h->captures->empty() && h->nextCapture == h->captures->size()) {
            h->captured = true;
            if (!h->toTheEnd) {
                *result = SCM_E_NOTSUPPORTED;
                return 1;
            }
        }
        if (h->skip.count(stage) != 0) {
            *result = SCM_OK;
            return 1;
        }
        if (h->scheduler != nullptr && *h->scheduler && shader != nullptr && std::strcmp(stage, kScheduleStage) == 0) {
            // The stage runs once per routine in order: this call's routine
            // is the number of calls just before it.
            uint32_t routine = 0;
            for (size_t i = h->stages.size() - 1; i > 0 && h->stages[i - 1] == kScheduleStage; --i)
                ++routine;
            h->scheduled.push_back(routine);
            *result = (*h->scheduler)(shader, routine);
            return 1;
        }
        return 0;
    }
};

// The compile of runBackend and runWithOptions: rounds of whole compiles,
// each taking over the stages earlier rounds found not built after MIR
// generation; with `captureAt`, `capture` sees the shader at that stage and
// the compile ends there.
struct Drive {
    BackendRun run;
    bool captured = false;
};

Drive drive(const std::vector<uint32_t>& tokens, uint64_t optionMask, const std::vector<StageCapture>* captures,
            const CaptureFn& capture, const CompileHooks& hooks = CompileHooks()) {
    Drive d;
    BackendRun& run = d.run;
    BackendHook h;
    h.orBits = hooks.forcedBits;
    h.toTheEnd = hooks.toTheEnd;
    h.scheduler = &hooks.scheduler;
    h.captures = captures;
    h.capture = &capture;
    AllocationChecker checker;
    FakeCompilerInfo fake;
    fake.ci.optionMask = optionMask;
    // Each round either ends the compile otherwise or finds one more stage
    // not built; the pipeline has fewer stages than this.
    for (int round = 0; round < 100; ++round) {
        h.stages.clear();
        h.afterMir = false;
        h.nextCapture = 0;
        h.scheduled.clear();
        STM_SHADER_KRV out;
        std::memset(&out, 0, sizeof out);
        ShaderObject sh(&fake.ci);
        SCMARG_CREATESHADER_KRV args;
        std::memset(&args, 0, sizeof args);
        args.compilerInfo = &fake.ci;
        args.tokens = tokens.data();
        args.tokenCount = static_cast<uint32_t>(tokens.size());
        args.outputShader = &out;
        TIV2_SHADER_SIGNATURE in = {0, 0}, outSig = {0, 0};
        args.inputSignature = &in;
        args.outputSignature = &outSig;
        scmSetStageHook_krv(&BackendHook::hook, &h);
        run.result = scmCreateShader_KRV(&args, sh.get());
        scmSetStageHook_krv(nullptr, nullptr);
        run.absent = sh->absentStage != nullptr ? sh->absentStage : "";
        run.lastStage = h.stages.empty() ? "" : h.stages.back();
        run.mirCompleted = h.afterMir;
        if (run.result == SCM_OK) {
            run.encoded = out.code != nullptr;
            if (run.encoded) {
                const uint32_t words = out.codeSize / 8u;
                run.words.assign(out.code, out.code + words);
                run.branchProblems = checkBranches(sh.get(), out.code, words, &run.branches);
                for (uint32_t slot = 0; slot < SCM_IO_SLOTS; ++slot) {
                    for (uint32_t c = 0; c < 4; ++c) {
                        const SCM_IO_CHANNEL_KRV& e = sh->inputMap.entry[slot][c];
                        run.inputRegs.push_back((e.flags & SCM_IOF_USED) != 0 ? e.reg : -1);
                        run.inputUsages.push_back(e.usage);
                    }
                }
            }
            if (out.code != nullptr)
                scmFreeCompilerMemory_krv(&fake.ci, out.code);
            break;
        }
        if (h.captured && !h.toTheEnd)
            break;
        // A stage after MIR generation found not built: take it over next time.
        if (h.afterMir && !run.absent.empty() && run.absent == run.lastStage && h.skip.count(run.absent) == 0 &&
            (sh->compileStatus & SCM_STATUS_NOT_BUILT) != 0) {
            h.skip.insert(run.absent);
            run.skipped.push_back(run.absent);
            continue;
        }
        break;
    }
    d.captured = h.captured;
    run.scheduled = h.scheduled;
    run.allocationProblems = checker.problems;
    run.allocations = checker.crfRuns + checker.predRuns;
    run.liveBlocks = fake.liveBlocks();
    run.badFree = fake.badFree();
    return d;
}

}  // namespace

const std::vector<CorpusShader>& corpusShaders() {
    static const std::vector<CorpusShader> shaders = loadCorpus();
    return shaders;
}

const CorpusShader* findCorpusShader(const std::string& name) {
    for (const CorpusShader& s : corpusShaders())
        if (s.name == name)
            return &s;
    return nullptr;
}

bool corpusMayRefuse(const std::string& path) {
    return path.find("d3d9_visual_112_779e2e13") != std::string::npos ||
           path.find("d3d9_visual_141_87b8bdd3") != std::string::npos ||
           // An assembler test's texreg2ar t0, t1: a 1.x register form whose
           // destination is not above its source, which the check refuses.
           path.find("asm_064_02d22de3") != std::string::npos || corpusRefusedByTranslation(path);
}

const std::set<std::string>& notBuiltNames() {
    static const std::set<std::string> names = [] {
        std::set<std::string> n;
        const std::string dir = sourceDir() + "/shader_compiler";
        DIR* d = opendir(dir.c_str());
        if (d == nullptr)
            return n;
        while (dirent* e = readdir(d)) {
            std::string file = e->d_name;
            if (file.size() < 4 || file.compare(file.size() - 4, 4, ".cpp") != 0)
                continue;
            std::ifstream in(dir + "/" + file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            collectNotBuilt(text.str(), &n);
        }
        closedir(d);
        return n;
    }();
    return names;
}

const char* mirOutcomeName(MirOutcome o) {
    switch (o) {
    case MirOutcome::kCompleted:
        return "completed";
    case MirOutcome::kDoublePrecision:
        return "refused as double precision";
    case MirOutcome::kNotBuiltRow:
        return "stopped at a not-built row";
    case MirOutcome::kOther:
        break;
    }
    return "other";
}

std::string printMirProgram(SCM_SHADER_INFO_KRV* shader) {
    char head[64];
    std::snprintf(head, sizeof head, "version 0x%08x, %u routines\n", shader->versionToken, shader->routineCount);
    return head + mirProgramListing(shader);
}

MirRun runMirGeneration(const std::vector<uint32_t>& tokens, bool listing, uint64_t optionMask) {
    MirRun run;
    FakeCompilerInfo fake;
    fake.ci.optionMask = optionMask;
    MirHook h;
    h.list = listing;
    {
        ShaderObject sh(&fake.ci);
        scmSetStageHook_krv(&MirHook::hook, &h);
        run.result = compile(&fake.ci, tokens, sh.get());
        scmSetStageHook_krv(nullptr, nullptr);
        run.absent = sh->absentStage != nullptr ? sh->absentStage : "";
        run.lastStage = h.lastStage;
        if (h.completed)
            run.outcome = MirOutcome::kCompleted;
        else if (h.lastStage == kMirStage && run.result == SCM_E_NOTSUPPORTED && run.absent.empty() &&
                 scmIsDx10Program_krv(sh.get()) && hasDoubleRow(tokens))
            run.outcome = MirOutcome::kDoublePrecision;
        else if (h.lastStage == kMirStage && run.result == SCM_E_NOTSUPPORTED && !run.absent.empty() &&
                 (sh->compileStatus & SCM_STATUS_NOT_BUILT) != 0)
            run.outcome = MirOutcome::kNotBuiltRow;
        run.listing = std::move(h.listing);
    }
    run.liveBlocks = fake.liveBlocks();
    run.badFree = fake.badFree();
    return run;
}

std::string BackendRun::howFar() const {
    if (encoded)
        return "encoded";
    if (!mirCompleted)
        return "stopped in MIR generation" + (absent.empty() ? std::string() : " at " + absent);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", static_cast<uint32_t>(result));
    return "stopped at " + (absent.empty() ? lastStage : absent) + " (" + code + ")";
}

std::string checkBranches(const SCM_SHADER_INFO_KRV* shader, const uint64_t* code, uint32_t words, uint32_t* count) {
    std::string problems;
    char b[160];
    *count = 0;
    for (uint32_t i = 0; i < shader->branchCount; ++i) {
        const PATCH_BRANCH_KRV& r = shader->branchList[i];
        (*count)++;
        if (r.position >= words || r.target >= words) {
            std::snprintf(b, sizeof b, "branch record %u: word %u to %u, code of %u words\n", i, r.position, r.target,
                          words);
            problems += b;
            continue;
        }
        const uint32_t offset = r.target - r.position;
        const uint64_t w = code[r.position];
        const bool ok = r.isJump ? static_cast<uint32_t>(w) == offset : ((w >> 12) & 0x3FFFFu) == (offset & 0x3FFFFu);
        if (!ok) {
            std::snprintf(b, sizeof b, "branch record %u: word %u does not hold the offset to %u\n", i, r.position,
                          r.target);
            problems += b;
        }
    }
    // Every word the disassembler lists with a target.
    char line[SCM_LISTING_LINE_SIZE];
    for (uint32_t i = 0; i < words; ++i) {
        scmPrintEUinst_n_krv(nullptr, &code[i], line, sizeof line, static_cast<int32_t>(i), shader->versionToken);
        const char* loc = std::strstr(line, "Loc=");
        if (loc == nullptr)
            continue;
        const long target = std::strtol(loc + 4, nullptr, 10);
        if (target < 0 || target >= static_cast<long>(words)) {
            std::snprintf(b, sizeof b, "word %u: target %ld outside the code of %u words: ", i, target, words);
            problems += b + std::string(line) + "\n";
        }
    }
    return problems;
}

// Step 39, constant-immediate resolution: every pass an option bit gates
// before it has run there, and the program is still in virtual registers.
const char* const kOptionCaptureStage = "scmPostProcessMirForConstImm_krv";

namespace {

// MIR numbers of the shader's own temporaries r0 .. r4095 (4 x register + channel).
constexpr uint32_t kShaderTemporaryEnd = 4u * 4096u;

}  // namespace

const char* const kScheduleStage = "scmScheduleInstsWithIPS_krv";
const char* const kAfterScheduleStage = "scmPromoteILDsToStartOfShader_krv";

BackendRun runBackend(const std::vector<uint32_t>& tokens, uint64_t optionMask, uint64_t hookBits) {
    CompileHooks hooks;
    hooks.forcedBits = hookBits;
    return drive(tokens, optionMask, nullptr, nullptr, hooks).run;
}

BackendRun runBackend(const std::vector<uint32_t>& tokens, uint64_t optionMask, const CompileHooks& hooks) {
    return drive(tokens, optionMask, nullptr, nullptr, hooks).run;
}

// A general register read where nothing writes it reads 0, and so does a
// shader temporary (r#) read before the program writes it: the webs (built
// by the first pass after blocks, or by the data flow after constant
// resolution) make a read that no definition reaches the immediate 0, so
// seeding it would tell the compiles' points apart.
namespace {

MirCompareOptions unwrittenReadsZero(const MirCompareOptions& o) {
    MirCompareOptions z = o;
    z.setUp = [o](int set, MirInterpreter& in) {
        if (o.setUp)
            o.setUp(set, in);
        auto seed = in.seed;
        in.seed = [seed](uint32_t kind, uint32_t reg, uint32_t* v) {
            if (kind == SCM_MK_R && reg < kShaderTemporaryEnd) {
                *v = 0;
                return true;
            }
            if (!seed || !seed(kind, reg, v))
                return false;
            if (kind == SCM_MK_R)
                *v = 0;
            return true;
        };
    };
    return z;
}

}  // namespace

OptionRun runWithOptions(const std::vector<uint32_t>& tokens, uint64_t optionMask, const MirCompareOptions& o,
                         const CompileHooks& hooks) {
    OptionRun r;
    static const std::vector<StageCapture> at = {{kOptionCaptureStage, nullptr, "constant-immediate entrance"}};
    const MirCompareOptions z = unwrittenReadsZero(o);
    Drive d = drive(tokens, optionMask, &at, [&](size_t, SCM_SHADER_INFO_KRV* sh) {
        MirCompareOptions withLayout = z;
        withLayout.layout = mirMemoryLayout(sh);
        r.layout = withLayout.layout;
        r.runs = mirRecordRuns(sh, withLayout);
        for (const MirRunRecord& x : r.runs) {
            if (!x.ok) {
                r.runError = x.error;
                break;
            }
        }
    }, hooks);
    r.captured = d.captured;
    r.compile = std::move(d.run);
    return r;
}

// The capture points of the stage runs, in pipeline order; every stage
// runs with option mask 0 whatever the shader. The reference is the
// constant-immediate entrance, the option runs' capture stage.
const std::vector<StageCapture>& stageCaptures() {
    static const std::vector<StageCapture> points = {
        {"scmRemoveUselessRhwMore_krv", nullptr, "MIR generation, blocks and flow graphs"},
        {"scmMergePredicates_krv", nullptr, "CRF index patching"},
        {"scmSetRegisterAllocType_krv", nullptr, "predicate merging"},
        {"scmClearMIRPred_krv", nullptr, "the MIR optimisation sequence"},
        {"scmMergePredicates_krv", "scmClearMIRPred_krv", "if-conversion"},
        {"scmDestroyCallGraph_krv", nullptr, "predicate merging after if-conversion"},
        {kOptionCaptureStage, nullptr, "branch conversion"},
        {"scmResolveCSharps_krv", nullptr, "constant-immediate post-processing"},
        {"scmDoALLDataFlowAnalysis_krv", nullptr, "constant resolution"},
        {"scmLinkCrfIndexBaseInst_krv", nullptr, "data flow"},
        {"scmResolve3CRF_krv", nullptr, "instruction combining"},
        {"scmPromoteILDsToStartOfShader_krv", nullptr, "CRF resolution"},
        {"scmPredRegisterAlloc_krv", nullptr, "ILD promotion"},
    };
    return points;
}

size_t stageReference() {
    const std::vector<StageCapture>& p = stageCaptures();
    for (size_t i = 0; i < p.size(); ++i)
        if (std::strcmp(p[i].stage, kOptionCaptureStage) == 0)
            return i;
    return 0;
}

namespace {

struct OpenStageFault {
    const char* shader;
    const char* stage;   // the capture point after the faulty passes (stage and `after`, as in stageCaptures)
    const char* after;
    const char* why;
};

// The open faults the stage runs show. Take a shader off once its outputs
// agree across the point (the stage test fails while one is listed and agrees).
const OpenStageFault kOpenStageFaults[] = {
    // The split of a three-register FMAD into FMUL and FADD (which reads as
    // it should: product into a temporary, then the sum): an output after a
    // SIN of the sum differs in its last bit. Not judged yet: the
    // interpreter's FMAD and FMUL-then-FADD are to be compared first. (The
    // geometry shader vkd3d_gs_5_0_code_4601242851 showed it too with the
    // input values of the earlier input-load model.)
    {"d3d9/d3d9_visual_091_8a2e0fea", "scmPromoteILDsToStartOfShader_krv", nullptr,
     "the FMAD split changes the last bit"},
};

bool sameName(const char* a, const char* b) { return (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0; }

}  // namespace

const char* openStageFault(const std::string& name, size_t point) {
    const std::vector<StageCapture>& p = stageCaptures();
    if (point >= p.size())
        return nullptr;
    for (const OpenStageFault& f : kOpenStageFaults)
        if (name == f.shader && sameName(f.stage, p[point].stage) && sameName(f.after, p[point].after))
            return f.why;
    return nullptr;
}

size_t openStageFaultCount() { return sizeof kOpenStageFaults / sizeof kOpenStageFaults[0]; }

std::vector<StageCapture> redundancyCaptures(uint64_t mask) {
    auto on = [mask](uint32_t bit) { return (mask & SCM_OPT_BIT(bit)) != 0; };
    std::vector<StageCapture> p;
    p.push_back({"scmMergePredicates_krv", nullptr, "CRF index patching"});
    if (on(SCM_OPT_CODE_HOIST))
        p.push_back({"scmCodeHoist_krv", nullptr, "predicate merging"});
    if (on(SCM_OPT_GLOBAL_COPY_PROP))
        p.push_back({"scmGlobalCopyProp_krv", nullptr, on(SCM_OPT_CODE_HOIST) ? "hoisting of input loads" : "predicate merging"});
    p.push_back({"scmSetRegisterAllocType_krv", "scmMergePredicates_krv",
                 on(SCM_OPT_GLOBAL_COPY_PROP) ? "global copy propagation"
                                               : on(SCM_OPT_CODE_HOIST) ? "hoisting of input loads" : "predicate merging"});
    if (on(SCM_OPT_WEBS_LOCAL_CSE)) {
        p.push_back({"scmAllocateWebsSpace_krv", nullptr, "step 27"});
        p.push_back({"scmLocalCSE_krv", nullptr, "the webs"});
        if (on(SCM_OPT_PRE_IV))
            p.push_back({"scmPartialRedund_krv", nullptr, "local CSE"});
        p.push_back({"scmFreeWebsDefsUsesSpace", "scmLocalCSE_krv", on(SCM_OPT_PRE_IV) ? "lazy code motion" : "local CSE"});
    }
    const bool iv = on(SCM_OPT_PRE_IV) && on(SCM_OPT_IV);
    if (iv) {
        p.push_back({"scmInductionVariableRemoval_krv", nullptr, on(SCM_OPT_WEBS_LOCAL_CSE) ? "the end of the webs" : "step 27"});
        if (!on(SCM_OPT_DEADCODE))
            p.push_back({"scmSetRegisterAllocType_krv", "scmInductionVariableRemoval_krv", "induction variables"});
    }
    if (on(SCM_OPT_DEADCODE)) {
        p.push_back({"scmDeadcodeElimination_krv", nullptr,
                     iv ? "induction variables" : on(SCM_OPT_WEBS_LOCAL_CSE) ? "the end of the webs" : "step 27"});
        p.push_back({"scmSetRegisterAllocType_krv", "scmDeadcodeElimination_krv", "dead code"});
    }
    if (on(SCM_OPT_REGISTER_RENAMING))
        p.push_back({"scmRegisterRenaming_krv", nullptr, "steps 29-31 and the start of step 32"});
    // The rewrites of step 32 in the driver's order, each one's entrance
    // and (the next point) what it left.
    const char* last = on(SCM_OPT_REGISTER_RENAMING) ? "renaming" : "the MIR optimisation sequence";
    if (on(SCM_OPT_CMP_SEL)) {
        p.push_back({"scmCmpSel_krv", nullptr, last});
        last = "the compare and select cases";
    }
    if (on(SCM_OPT_DPX)) {
        p.push_back({"scmDPxOpt_krv", nullptr, last});
        last = "the DPx pass";
    }
    if (on(SCM_OPT_SCALAR_COMBINATION)) {
        p.push_back({"scmScalarCombinationInMir_krv", nullptr, last});
        last = "MIR scalar combination";
    }
    if (on(SCM_OPT_COMBINE_CLDIO)) {
        p.push_back({"scmCombineCLDIO_krv", nullptr, last});
        last = "CLD_IO combination";
    }
    if (on(SCM_OPT_FMUL_FADD_TO_FMAD)) {
        p.push_back({"scmConvertFMULFADDtoFMAD_krv", nullptr, last});
        last = "the FMAD pass";
    }
    if (on(SCM_OPT_CALC_SIMPLIFY)) {
        p.push_back({"scmCalculationSimplify_krv", nullptr, last});
        last = "p AND p";
    }
    if (on(SCM_OPT_BACKWARD_COPY_PROP)) {
        p.push_back({"scmBackwardCopyPropagation_krv", nullptr, last});
        last = "backward copy propagation";
    }
    p.push_back({"scmClearMIRPred_krv", nullptr, last});
    // After if-conversion: the points below are compared with this one.
    p.push_back({"scmDestroyCallGraph_krv", nullptr, "if-conversion"});
    if (on(SCM_OPT_MULTI_CMP))
        p.push_back({"scmMultiCmp_krv", nullptr, "the rebuild after if-conversion"});
    if (on(SCM_OPT_REPLICATION) && on(SCM_OPT_STATIC_COMBINE))
        p.push_back({"scmCmpSelReplication_krv", nullptr, "the rebuild up to compare/select replication"});
    if (on(SCM_OPT_W1_SVCC_FLAG))
        p.push_back({"scmW1SVCCFlagOpt_krv", nullptr, "the rebuild and branch conversion"});
    p.push_back({kOptionCaptureStage, nullptr, on(SCM_OPT_W1_SVCC_FLAG) ? "condition-flag substitution"
                                                                        : "the rebuild and branch conversion"});
    return p;
}

StageRuns runAtStages(const std::vector<uint32_t>& tokens, const MirCompareOptions& o, bool listings,
                      uint64_t optionMask, const std::vector<StageCapture>* captures, const CompileHooks& hooks) {
    StageRuns r;
    const std::vector<StageCapture>& points = captures != nullptr ? *captures : stageCaptures();
    r.stages.resize(points.size());
    // The first point runs each set with the full budget; the later points
    // get a few times the steps it took there, and a set that did not
    // finish there a small budget (a loop that no longer ends, or one that
    // now ends, shows either way without running long).
    MirCompareOptions first = unwrittenReadsZero(o);
    MirCompareOptions later = first;
    Drive d = drive(tokens, optionMask, &points, [&](size_t i, SCM_SHADER_INFO_KRV* sh) {
        StageRun& s = r.stages[i];
        const bool atFirst = i == 0 || !r.stages[0].reached;
        s = StageRun();
        s.reached = true;
        // Every point's memories hold what the first point's program asks for.
        if (atFirst)
            first.layout = later.layout = mirMemoryLayout(sh);
        s.runs = mirRecordRuns(sh, atFirst ? first : later);
        if (atFirst) {
            later.setBudgets.clear();
            for (const MirRunRecord& x : s.runs)
                later.setBudgets.push_back(std::min<uint64_t>(o.stepBudget, x.ok ? std::max<uint64_t>(4 * x.steps, 2000) : 2000));
        }
        if (listings)
            s.listing = mirProgramListing(sh);
        for (const MirRunRecord& x : s.runs) {
            if (!x.ok && !mirRunUnfinished(x)) {
                s.runError = x.error;
                break;
            }
        }
    }, hooks);
    r.compile = std::move(d.run);
    return r;
}

// ---------------------------------------------------------------------------
// Error kinds.
// ---------------------------------------------------------------------------
std::string mirErrorKind(const std::string& error) {
    const size_t colon = error.rfind(": ");
    std::string inst = colon == std::string::npos ? "" : error.substr(0, colon);
    if (!inst.empty() && inst[0] == '(' && inst.find(')') != std::string::npos)
        inst = inst.substr(inst.rfind(") ") == std::string::npos ? inst.find(')') + 1 : inst.rfind(") ") + 1);
    inst = inst.substr(std::min(inst.find_first_not_of(' '), inst.size()));
    std::string why = colon == std::string::npos ? error : error.substr(colon + 2);
    const size_t bracket = why.find('[');
    if (bracket != std::string::npos && why.find(']', bracket) != std::string::npos)
        why = why.substr(0, bracket) + "[..]" + why.substr(why.find(']', bracket) + 1);
    return inst.substr(0, inst.find(' ')) + ": " + why;
}

OptionRun runToTheEnd(const std::vector<uint32_t>& tokens, const MirCompareOptions& options) {
    CompileHooks hooks;
    hooks.toTheEnd = true;
    return runWithOptions(tokens, 0, options, hooks);
}

}  // namespace scmkit
