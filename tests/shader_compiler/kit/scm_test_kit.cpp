/*
 * Runs the shader compiler under test control and builds its inputs. The allocator callbacks carry
 * no user pointer, so they reach their bookkeeping through a global list of live fakes, while the
 * scratch and stage hooks get their object back through a user pointer. A compile looks up the
 * output record registered for its shader, then moves the generated code out of compiler memory
 * into a vector that the shader object owns. Hand-made programs go through MirKit: instructions
 * are collected per block, and sealing links them into the routine's list, which has to happen
 * before anything walks it.
 */
#include "kit/scm_test_kit.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "scm_controlflow.h"
#include "tests/support/dxbc_container.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"
#include "scm_stages.h"
#include "scm_stm_shader.h"

namespace scmkit {

// ---------------------------------------------------------------------------
// FakeCompilerInfo.
// ---------------------------------------------------------------------------
FakeCompilerInfo* FakeCompilerInfo::current_ = nullptr;

namespace {
// Every fake alive, newest last: allocations go to the newest, frees to the owner.
std::mutex g_fakesMu;
std::vector<FakeCompilerInfo*> g_fakes;
}  // namespace

// The callbacks are static and find their fake through g_fakes, so the table is usable only once
// the fake is on that list.
FakeCompilerInfo::FakeCompilerInfo() {
    std::memset(&ci, 0, sizeof(ci));
    ci.pfnAlloc = &FakeCompilerInfo::alloc;
    ci.pfnFree = &FakeCompilerInfo::release;
    ci.pfnRealloc = &FakeCompilerInfo::realloc;
    ci.hwVariant = SCM_HW_VARIANT_PLAIN;
    std::lock_guard<std::mutex> g(g_fakesMu);
    g_fakes.push_back(this);
    current_ = this;
}

FakeCompilerInfo::~FakeCompilerInfo() {
    // Blocks still live at this point are released here, so a test that looks for leaks must read
    // liveBlocks() before the fake goes away.
    for (void* p : live_)
        std::free(p);
    std::lock_guard<std::mutex> g(g_fakesMu);
    g_fakes.erase(std::find(g_fakes.begin(), g_fakes.end(), this));
    // Fakes can nest: when the newest one ends, the one created before it becomes current again.
    current_ = g_fakes.empty() ? nullptr : g_fakes.back();
}

// The fake that owns a block (the newest one when none does).
FakeCompilerInfo* FakeCompilerInfo::owner(void* block) {
    // Lock order is the list first, then a fake's own mutex. The callbacks lock mu_ only after
    // this function has returned, so the two are not taken in the opposite order.
    std::lock_guard<std::mutex> g(g_fakesMu);
    if (block != nullptr) {
        for (FakeCompilerInfo* f : g_fakes) {
            std::lock_guard<std::mutex> h(f->mu_);
            if (f->live_.count(block) != 0)
                return f;
        }
    }
    // Null only when no fake is alive. The callbacks use the result without a test, so they need
    // at least one living fake.
    return g_fakes.empty() ? nullptr : g_fakes.back();
}

void FakeCompilerInfo::failAt(uint64_t n) {
    std::lock_guard<std::mutex> g(mu_);
    // n counts from now: with 5 calls made, failAt(2) stores 7, so the next call succeeds and the
    // one after it fails. 0 switches the failure off.
    failAt_ = n == 0 ? 0 : calls_ + n;
}

uint64_t FakeCompilerInfo::calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
}
uint64_t FakeCompilerInfo::frees() const {
    std::lock_guard<std::mutex> g(mu_);
    return frees_;
}
size_t FakeCompilerInfo::liveBlocks() const {
    std::lock_guard<std::mutex> g(mu_);
    return live_.size();
}
uint32_t FakeCompilerInfo::lastTag() const {
    std::lock_guard<std::mutex> g(mu_);
    return lastTag_;
}
bool FakeCompilerInfo::badFree() const {
    std::lock_guard<std::mutex> g(mu_);
    return badFree_;
}

bool FakeCompilerInfo::shouldFail() {
    // The failing call is counted too, so the counter moves past failAt_ and later calls succeed
    // again.
    calls_++;
    return failAt_ != 0 && calls_ == failAt_;
}

uint32_t FakeCompilerInfo::alloc(uint32_t size, uint32_t tag, void** out) {
    // A new block has no owner yet, so the null argument skips the search and selects the newest
    // fake.
    FakeCompilerInfo* f = owner(nullptr);
    std::lock_guard<std::mutex> g(f->mu_);
    f->lastTag_ = tag;
    if (f->shouldFail()) {
        *out = nullptr;
        return 1;
    }
    // A request for 0 bytes still gets a 1-byte block, which gives it an address of its own to
    // track in live_. The memory is zeroed.
    void* p = std::calloc(1, size == 0 ? 1 : size);
    f->live_.insert(p);
    *out = p;
    return 0;
}

void FakeCompilerInfo::release(void* block) {
    FakeCompilerInfo* f = owner(block);
    std::lock_guard<std::mutex> g(f->mu_);
    // Bad releases are counted as well, so frees() is the number of calls and not the number of
    // blocks given back.
    f->frees_++;
    // Erasing from live_ doubles as the ownership test. A null pointer or a block that is not live
    // only sets badFree_ and never reaches std::free, so the test can go on and report it.
    if (block == nullptr || f->live_.erase(block) == 0) {
        f->badFree_ = true;
        return;
    }
    std::free(block);
}

uint32_t FakeCompilerInfo::realloc(void** array, uint32_t* capacity, uint32_t growBy, uint32_t elementSize) {
    FakeCompilerInfo* f = owner(*array);
    std::lock_guard<std::mutex> g(f->mu_);
    // Growth uses the same call counter as alloc, so failAt can land on either. On failure the
    // array and its capacity stay as they were.
    if (f->shouldFail())
        return 1;
    // The growth is in elements: capacity 4, growBy 4 and elementSize 8 copy 32 bytes into a
    // zeroed 64-byte block, and the capacity becomes 8. The new tail therefore reads as zero.
    size_t oldBytes = static_cast<size_t>(*capacity) * elementSize;
    size_t newBytes = static_cast<size_t>(*capacity + growBy) * elementSize;
    void* p = std::calloc(1, newBytes == 0 ? 1 : newBytes);
    if (*array != nullptr) {
        std::memcpy(p, *array, oldBytes);
        // An array that this fake does not own is flagged and left allocated, yet the caller still
        // gets the grown copy. Replacing a block here does not add to frees().
        if (f->live_.erase(*array) == 0)
            f->badFree_ = true;
        else
            std::free(*array);
    }
    f->live_.insert(p);
    *array = p;
    *capacity += growBy;
    return 0;
}

// ---------------------------------------------------------------------------
// Scratch-heap switches.
// ---------------------------------------------------------------------------
ScratchFailer::ScratchFailer(uint64_t n) : failAt_(n) { scmSetScratchFailHook_krv(&ScratchFailer::hook, this); }
// Clears the hook instead of putting back an earlier one, so a hook installed before this object
// is not active again afterwards.
ScratchFailer::~ScratchFailer() { scmSetScratchFailHook_krv(nullptr, nullptr); }
int ScratchFailer::hook(void* user, uint64_t) {
    ScratchFailer* f = static_cast<ScratchFailer*>(user);
    f->requests_++;
    // The count is raised before the comparison, so n = 1 picks the first request and n = 0 picks
    // none. Only that single request gets the 1.
    return f->requests_ == f->failAt_ ? 1 : 0;
}

ScratchCounter::ScratchCounter() { scmSetScratchFailHook_krv(&ScratchCounter::hook, this); }
ScratchCounter::~ScratchCounter() { scmSetScratchFailHook_krv(nullptr, nullptr); }
int ScratchCounter::hook(void* user, uint64_t) {
    static_cast<ScratchCounter*>(user)->requests_++;
    // Answers 0 to each request, as ScratchFailer does for the ones it lets through, so this hook
    // only counts.
    return 0;
}

// ---------------------------------------------------------------------------
// Stage log.
// ---------------------------------------------------------------------------
StageLog::StageLog() { scmSetStageHook_krv(&StageLog::hook, this); }
StageLog::~StageLog() { scmSetStageHook_krv(nullptr, nullptr); }

int StageLog::hook(void* user, const char* stage, SCM_SHADER_INFO_KRV* shader, int32_t* result) {
    StageLog* log = static_cast<StageLog*>(user);
    // Must be read before the push below, because afterwards back() would be the current stage.
    const bool afterInit = !log->stages.empty() && log->stages.back() == "scmInitShader_krv";
    log->stages.push_back(stage);
    // The options are written at the first stage logged after scmInitShader_krv, so that nothing
    // the initialisation stores in optionFlags can replace them.
    if (log->setOptions && afterInit && shader != nullptr)
        shader->optionFlags = log->optionFlags;
    // failAt is a zero-based position in the log, which already holds the current stage: failAt =
    // 2 matches when the size is 3. While it is not negative, failStage is ignored.
    const bool fail = log->failAt >= 0 ? log->stages.size() == static_cast<size_t>(log->failAt) + 1
                                       : stage == log->failStage;
    // Failure is tested before the pass set, so a stage named in both returns failResult.
    if (fail) {
        *result = log->failResult;
        return 1;
    }
    // Stages in the pass set report 0 and call onPass; beforeStage is called only for stages that
    // neither fail nor pass.
    if (log->pass.count(stage) != 0) {
        *result = 0;
        if (log->onPass != nullptr)
            log->onPass(stage, shader);
        return 1;
    }
    if (log->beforeStage)
        log->beforeStage(stage, shader);
    return 0;
}

bool StageLog::reached(const std::string& stage) const { return indexOf(stage) >= 0; }

int StageLog::indexOf(const std::string& stage) const {
    auto it = std::find(stages.begin(), stages.end(), stage);
    // Position of the first occurrence. A stage logged once per routine appears several times, and
    // the later entries are not seen here.
    return it == stages.end() ? -1 : static_cast<int>(it - stages.begin());
}

const char* const kFirstStageNotBuilt = "scmCodeGenMirFromHir_krv";
const char* const kFirstStageAfterMir = "scmLoopUnrollingAndSimplificationOpt_krv";

bool stoppedInOrAfterMir(const std::string& lastStage) {
    static const std::set<std::string> front = {
        "scmPreprocessMSTokenForAllocation", "scmInitShader_krv", "scmCodeGenHirForDX10_krv",
        "scmCodeGenHirForDx9_krv", "scmPreProcessHirCode_krv", "scmPreTranformHsPhaseToRoutine_krv",
        "scmSetupRoutinesWithInlining_krv", "scmHIRConstantPropagation_krv", "scmInitializeRoutines_krv",
        "scmBuildHIRBasicBlocks_krv", "scmICBOpt_krv", "scmSqrtDivOpt_krv", "scmFloatLoopCounterOpt_krv",
        "scmPreTransformForScalarOpt_krv", "scmTransformMULDPOpt_krv", "scmTranslateIfPred_krv",
        "scmPostProcessHirCode_krv", "scmClearBasicBlockInfo_krv"};
    // Any name outside the list counts as MIR or later, so a new front stage has to be added to
    // the list above. An empty name, when no stage was reached, gives false.
    return !lastStage.empty() && front.count(lastStage) == 0;
}

std::set<std::string> absentStages() {
    // The pipeline tests take these over so that the order and gates show
    // the same way whichever of them are built.
    return {"scmCodeGenHirForDX10_krv", "scmCodeGenHirForDx9_krv", "scmPreProcessHirCode_krv",
            "scmPreTranformHsPhaseToRoutine_krv", "scmSetupRoutinesWithInlining_krv",
            "scmInitializeRoutines_krv", "scmTranslateIfPred_krv", "scmClearBasicBlockInfo_krv",
            "scmDestroyCallGraph_krv",
            "scmHIRConstantPropagation_krv",
            "scmBuildHIRBasicBlocks_krv", "scmICBOpt_krv", "scmSqrtDivOpt_krv",
            "scmFloatLoopCounterOpt_krv", "scmPreTransformForScalarOpt_krv", "scmTransformMULDPOpt_krv",
            "scmCompactCRF_krv",
            "scmBuildBasicBlocks_krv", "scmRemoveUnreachableRoutines_krv",
            "scmBuildFlowGraph_krv", "scmTexcordRotate_krv",
            "scmSsaOptimize_krv", "scmMergePredicates_krv", "scmCodeHoist_krv",
            "scmGlobalCopyProp_krv", "scmPeepHoleOpt_krv", "scmMakeWebs_krv", "scmLocalCSE_krv",
            "scmPartialRedund_krv", "scmInductionVariableRemoval_krv", "scmDeadcodeElimination_krv",
            "scmTryMakeMoreReplication_krv", "scmIfSimplificationOpt_krv", "scmReplicateInstruction_krv",
            "scmAlgebraicSimplification_krv", "scmRegisterRenaming_krv", "scmDoMulDPOptInMir_krv", "scmCmpSel_krv",
            "scmDPxOpt_krv", "scmScalarCombinationInMir_krv", "scmCombineCLDIO_krv", "scmConvertFMULFADDtoFMAD_krv",
            "scmCalculationSimplify_krv", "scmBackwardCopyPropagation_krv", "scmClearMIRPred_krv",
            "scmIfConversion_krv", "scmAddEndbitForILD_krv", "scmMultiCmp_krv",
            "scmCmpSelReplication_krv", "scmLoopWithLPCOpt_krv", "scmSavePredicateForRecursive_krv",
            "scmConvertMIRBranches_krv", "scmW1SVCCFlagOpt_krv",
            "scmDoALLDataFlowAnalysis_krv",
            "scmDoInstructionCombine_krv", "scmScheduleInstsWithIPS_krv",
            "scmRedundantForCRF_krv", "scmMinimizeCheckDependencies_krv", "scmShaderPatchForAlphaTest_krv",
            "scmPromoteILDsToStartOfShader_krv", "scmPredRegisterAlloc_krv", "scmCrfRegisterAlloc_krv",
            "scmMergeILD_krv", "scmDRPassStatistics_krv", "scmDRResolvedAalysis_krv",
            "scmRemoveBranchInstrForDX10Loop_krv", "scmTailCallOpt_krv", "scmFillBranchDelaySlots_krv"};
}

// ---------------------------------------------------------------------------
// Shader objects and compiles.
// ---------------------------------------------------------------------------
struct ShaderObject::Output {
    STM_SHADER_KRV record;
    // Owns the generated words. After a compile that produced code, record.code points into this
    // vector, so changing the vector invalidates that pointer.
    std::vector<uint64_t> code;
};

namespace {

// The output records of live shader objects, so that `compile` finds the one
// of the shader it is given.
std::mutex gOutputsMutex;
// The map is created on first use. Callers hold gOutputsMutex for as long as they use the
// reference.
std::map<SCM_SHADER_INFO_KRV*, ShaderObject::Output*>& outputs() {
    static std::map<SCM_SHADER_INFO_KRV*, ShaderObject::Output*> m;
    return m;
}

// The lock is gone when the pointer is returned, so the shader object must outlive the use of it.
// Null for an object made without an output record.
ShaderObject::Output* outputOf(SCM_SHADER_INFO_KRV* shader) {
    std::lock_guard<std::mutex> lock(gOutputsMutex);
    auto it = outputs().find(shader);
    return it == outputs().end() ? nullptr : it->second;
}

}  // namespace

ShaderObject::ShaderObject(SCM_COMPILERINFO_KRV* ci, bool outputRecord) : ci_(ci) {
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 100
    // bytes would become 128.
    info_ = static_cast<SCM_SHADER_INFO_KRV*>(std::aligned_alloc(64, (SCM_SHADER_INFO_SIZE + 63) / 64 * 64));
    std::memset(info_, 0, SCM_SHADER_INFO_SIZE);
    output_ = new Output;
    std::memset(&output_->record, 0, sizeof(output_->record));
    // Without registration the record still exists and output() works, but compile does not find
    // it and leaves args.outputShader null.
    if (outputRecord) {
        std::lock_guard<std::mutex> lock(gOutputsMutex);
        outputs()[info_] = output_;
    }
}

ShaderObject::~ShaderObject() {
    {
        // Unregister before deleting, so that a lookup cannot return a dead record. The lock
        // covers just this step.
        std::lock_guard<std::mutex> lock(gOutputsMutex);
        outputs().erase(info_);
    }
    delete output_;
    // Releases what the shader holds through ci_, so the compiler info must still be alive and the
    // structure itself is freed only afterwards.
    scmDeleteShader_KRV(ci_, info_);
    std::free(info_);
}

STM_SHADER_KRV* ShaderObject::output() { return &output_->record; }

const std::vector<uint64_t>& ShaderObject::code() const { return output_->code; }

int32_t compile(SCM_COMPILERINFO_KRV* ci, const std::vector<uint32_t>& tokens, SCM_SHADER_INFO_KRV* shader,
                uint32_t flags, TIV2_SHADER_SIGNATURE* in, TIV2_SHADER_SIGNATURE* out) {
    SCMARG_CREATESHADER_KRV args;
    std::memset(&args, 0, sizeof(args));
    args.compilerInfo = ci;
    args.tokens = tokens.empty() ? nullptr : tokens.data();
    args.tokenCount = static_cast<uint32_t>(tokens.size());
    args.flags = flags;
    args.inputSignature = in;
    args.outputSignature = out;
    ShaderObject::Output* output = outputOf(shader);
    // Resets what an earlier compile of the same object left. The null matters: the test after the
    // call takes a non-null pointer as code from this compile, and the old one pointed into the
    // vector just cleared.
    if (output != nullptr) {
        output->code.clear();
        output->record.code = nullptr;
        args.outputShader = &output->record;
    }
    const int32_t result = scmCreateShader_KRV(&args, shader);
    if (output != nullptr && output->record.code != nullptr) {
        const u64* words = static_cast<const u64*>(output->record.code);
        // codeSize is in bytes and the words have 8 each: 24 bytes give 3 words.
        output->code.assign(words, words + output->record.codeSize / 8u);
        // The words are already copied, so the compiler's block can go back at once. This keeps it
        // out of the fake's live blocks, and the record is then pointed at the copy.
        if (ci != nullptr)
            scmFreeCompilerMemory_krv(ci, output->record.code);
        output->record.code = output->code.empty() ? nullptr : output->code.data();
    }
    return result;
}

bool compileLockFree() {
    // Tries the lock instead of waiting, so a compile that returned with the mutex still held
    // shows as false and does not hang the test.
    if (pthread_mutex_trylock(&scatchBufferMutex) != 0)
        return false;
    pthread_mutex_unlock(&scatchBufferMutex);
    return true;
}

// ---------------------------------------------------------------------------
// Token builders.
// ---------------------------------------------------------------------------
uint32_t dx9Instr(uint32_t opcode, uint32_t length, bool predicated) {
    // Opcode 1 with length 2 gives 0x02000001, and predication sets bit 28, giving 0x12000001. The
    // length is cut to 4 bits, so 15 is the largest.
    return (opcode & 0xFFFFu) | ((length & 15u) << 24) | (predicated ? (1u << 28) : 0u);
}

// The 5-bit register type is split: its low three bits go to bits 28 to 30 and its high two to
// bits 11 and 12. Type 10 (binary 01010) becomes 0x20000800.
static uint32_t dx9Type(uint32_t type) { return ((type & 7u) << 28) | (((type >> 3) & 3u) << 11); }

uint32_t dx9Dst(uint32_t type, uint32_t reg, uint32_t mask, bool relative) {
    // Type 0, register 1 and mask 15 give 0x800F0001. Bit 31 is set in each parameter token.
    return 0x80000000u | dx9Type(type) | (reg & 0x7FFu) | ((mask & 15u) << 16) | (relative ? (1u << 13) : 0u);
}

uint32_t dx9Src(uint32_t type, uint32_t reg, uint32_t swizzle, uint32_t modifier, bool relative) {
    // Type 2, register 0, swizzle 0xE4 and no modifier give 0xA0E40000. The swizzle holds two bits
    // per component, x lowest, so 0xE4 is the identity.
    return 0x80000000u | dx9Type(type) | (reg & 0x7FFu) | ((swizzle & 0xFFu) << 16) | ((modifier & 15u) << 24) |
           (relative ? (1u << 13) : 0u);
}

// The count covers the words after this token: 3 words give 0x0003FFFE. The caller has to append
// them.
uint32_t dx9Comment(uint32_t words) { return 0xFFFEu | ((words & 0x7FFFu) << 16); }

Dx10Program::Dx10Program(uint32_t type, uint32_t major, uint32_t minor) {
    // Type 1 with version 5.0 gives 0x00010050. The 0 pushed next only holds the place of the
    // program length, which finish() fills in.
    t_.push_back((type << 16) | ((major & 15u) << 4) | (minor & 15u));
    t_.push_back(0);
}

Dx10Program& Dx10Program::op(uint32_t opcode, const std::vector<uint32_t>& rest, uint32_t control, bool extended) {
    // The length includes the opcode token itself: opcode 54 with four more tokens gives
    // 0x05000036. The field has 7 bits, so at most 126 tokens fit in rest. The extended flag sets
    // only bit 31; the extension token must be part of rest.
    uint32_t len = 1u + static_cast<uint32_t>(rest.size());
    t_.push_back((opcode & 0x7FFu) | ((control & 0x1FFFu) << 11) | ((len & 0x7Fu) << 24) | (extended ? 0x80000000u : 0u));
    t_.insert(t_.end(), rest.begin(), rest.end());
    return *this;
}

Dx10Program& Dx10Program::raw(const std::vector<uint32_t>& tokens) {
    t_.insert(t_.end(), tokens.begin(), tokens.end());
    return *this;
}

std::vector<uint32_t> Dx10Program::finish() const {
    std::vector<uint32_t> out = t_;
    // The total counts both header tokens. Only the copy is patched, so the program can be
    // extended and finished again.
    out[1] = static_cast<uint32_t>(out.size());
    return out;
}

uint32_t dx10Operand(uint32_t type, uint32_t components, uint32_t selectionMode, uint32_t selectBits, uint32_t indexDim) {
    // Two bits for components, two for selection mode, eight for selection, eight for type, then
    // the index dimension at bit 20. A mask operand of type 0 with mask 15 gives 0x001000F2, and
    // its index token has to follow.
    return (components & 3u) | ((selectionMode & 3u) << 2) | ((selectBits & 0xFFu) << 4) | ((type & 0xFFu) << 12) |
           ((indexDim & 3u) << 20);
}

uint32_t dx10MaskOperand(uint32_t type, uint32_t mask) { return dx10Operand(type, 2, 0, mask, 1); }

// ---------------------------------------------------------------------------
// Corpus.
// ---------------------------------------------------------------------------
std::string sourceDir() {
    const char* env = std::getenv("QV_TEST_SOURCE_DIR");
    if (env != nullptr && *env != '\0')
        return env;
    return ".";
}

// The corpus lives beside the checkout ("../shared/corpus" from its root);
// QV_CORPUS_DIR overrides. Nothing else is searched: a missing corpus makes
// the corpus tests fail, naming this folder.
std::string corpusDir() {
    const char* env = std::getenv("QV_CORPUS_DIR");
    if (env != nullptr && *env != '\0')
        return env;
    return sourceDir() + "/../shared/corpus";
}

std::vector<std::string> corpusFiles(const std::string& sub, const std::string& ext) {
    std::vector<std::string> out;
    std::string dir = corpusDir() + "/" + sub;
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened gives an empty list, so a caller that needs files has to
    // check for that.
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The name must be longer than the extension, so a file called just ".bin" is not taken
        // for ext ".bin".
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            out.push_back(dir + "/" + name);
    }
    closedir(d);
    // readdir promises no order; sorting keeps the order of the files the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint32_t> readWords(const std::string& path) {
    std::vector<uint8_t> b = readBytes(path);
    // Bytes after the last full word are dropped: 10 bytes give 2 words.
    std::vector<uint32_t> w(b.size() / 4);
    if (!w.empty())
        std::memcpy(w.data(), b.data(), w.size() * 4);
    return w;
}

std::vector<uint32_t> dxbcProgram(const std::vector<uint8_t>& c, std::string* chunk) {
    qv_test::DxbcChunk k;
    // Besides a missing program chunk, one that runs past the end of the container gives an empty
    // result, and *chunk is then left unchanged.
    if (!qv_test::findDxbcProgramChunk(c.data(), c.size(), &k) || k.at + k.bytes > c.size())
        return {};
    std::vector<uint32_t> w(k.bytes / 4);
    if (!w.empty())
        std::memcpy(w.data(), &c[k.at], w.size() * 4);
    if (chunk != nullptr)
        *chunk = k.shex ? "SHEX" : "SHDR";
    return w;
}

// ---------------------------------------------------------------------------
// MirKit.
// ---------------------------------------------------------------------------
MirKit::MirKit(uint32_t versionToken, uint32_t routines) {
    sh_ = static_cast<SCM_SHADER_INFO_KRV*>(std::aligned_alloc(64, (SCM_SHADER_INFO_SIZE + 63) / 64 * 64));
    std::memset(sh_, 0, SCM_SHADER_INFO_SIZE);
    sh_->versionToken = versionToken;
    // The type is the upper half of the token: 0xFFFF0500 gives type 0xFFFF.
    sh_->shaderType = versionToken >> 16;
    sh_->compilerInfo = &fake_.ci;
    sh_->estHirCount = 4;
    sh_->estMirCount = 8;
    sh_->estDefCount = 8;
    sh_->estUseCount = 16;
    fake_.ci.scratchHeap = scmScratchCreate_krv(1u << 16);
    scmSetActiveShader_krv(sh_);
    if (scmInitShader_krv(&fake_.ci, sh_) != SCM_OK)
        std::abort();
    void* p = nullptr;
    if (scmAllocateCompilerMemory_krv(&fake_.ci, routines * sizeof(ROUTINE_KRV), &p) != SCM_OK)
        std::abort();
    sh_->compileState->routines = static_cast<ROUTINE_KRV*>(p);
    sh_->routineCount = routines;
    blocks_.resize(routines);
    for (uint32_t r = 0; r < routines; ++r) {
        ROUTINE_KRV* rt = &sh_->compileState->routines[r];
        void* b = nullptr;
        if (scmAllocateCompilerMemory_krv(&fake_.ci, SCM_INITIAL_BLOCKS * sizeof(BASIC_BLOCK), &b) != SCM_OK)
            std::abort();
        rt->blocks = static_cast<BASIC_BLOCK*>(b);
        rt->blockCapacity = SCM_INITIAL_BLOCKS;
        rt->callers = rt->callees = -1;
        // Points into the same array element, so copying or moving the routines would leave it
        // aimed at the old place.
        rt->flow = &rt->crfFlow;
        // Blocks 0 and 1 are in use from the start and hold no instructions; add() accepts blocks
        // from 2 upwards.
        for (uint32_t i = 0; i < 2; ++i) {
            rt->blocks[i].used = 1;
            rt->blocks[i].succ[0] = rt->blocks[i].succ[1] = SCM_NONE;
        }
        blocks_[r].resize(SCM_INITIAL_BLOCKS);
    }
}

MirKit::~MirKit() {
    // fake_ is a member and so outlives this body, which lets it take all the frees made here. The
    // shader structure is freed last because the calls before it still use it.
    scmFreeCreateShaderMemory_krv(&fake_.ci, sh_);
    scmDeinitScratchBuffer_krv(&fake_.ci);
    scmDeleteShader_KRV(&fake_.ci, sh_);
    scmSetActiveShader_krv(nullptr);
    std::free(sh_);
}

MIR_INST_KRV* MirKit::add(uint32_t opcode, uint32_t block, uint32_t routine) {
    if (routine >= blocks_.size() || block < 2 || block >= SCM_INITIAL_BLOCKS)
        std::abort();   // a test asked for a block the kit does not have
    MIR_INST_KRV* m = scmGetMirInstFromFree_krv(sh_);
    if (m == nullptr)
        std::abort();
    scmInitMirInst_krv(m);
    m->opcode = opcode;
    m->routineIndex = routine;
    m->blockIndex = block;
    // The instruction is only noted here. Its links and the block's first and last pointers are
    // set by seal().
    blocks_[routine][block].push_back(m);
    return m;
}

MIR_INST_KRV* MirKit::add(uint32_t opcode, uint32_t dstReg, std::vector<MIR_SRC_REG> srcs, uint32_t block,
                          uint32_t routine) {
    MIR_INST_KRV* m = add(opcode, block, routine);
    m->dstReg = dstReg;
    m->dstKind = SCM_MK_R;
    // An instruction has three source slots; further entries of srcs are ignored.
    for (size_t i = 0; i < srcs.size() && i < 3; ++i)
        m->src[i] = srcs[i];
    return m;
}

void MirKit::seal(uint32_t routine) {
    ROUTINE_KRV* rt = &sh_->compileState->routines[routine];
    MIR_INST_KRV* prev = nullptr;
    // Starting at 1 covers a routine without instructions: the linking loop does not run and
    // blockCount becomes 0.
    uint32_t lastBlock = 1;
    for (uint32_t b = 2; b < SCM_INITIAL_BLOCKS; ++b) {
        if (!blocks_[routine][b].empty())
            lastBlock = b;
    }
    rt->firstMir = rt->lastMir = nullptr;
    for (uint32_t b = 2; b <= lastBlock; ++b) {
        BASIC_BLOCK* blk = &rt->blocks[b];
        blk->used = 1;
        // Edges are wiped here, so sealing again after more instructions were added also means
        // building the flow edges again.
        blk->succ[0] = blk->succ[1] = SCM_NONE;
        for (uint32_t i = 0; i < SCM_BLOCK_PRED_SLOTS; ++i)
            blk->pred[i] = SCM_NONE;
        auto& v = blocks_[routine][b];
        // An empty block below the last used one stays in the range with null ends and is still
        // counted.
        blk->firstMir = v.empty() ? nullptr : v.front();
        blk->lastMir = v.empty() ? nullptr : v.back();
        for (MIR_INST_KRV* m : v) {
            m->prev = prev;
            m->next = nullptr;
            if (prev != nullptr)
                prev->next = m;
            else
                rt->firstMir = m;
            // prev carries over from block to block, so the routine ends up with one unbroken list
            // in block order, whatever order the instructions were added in.
            prev = m;
        }
    }
    rt->lastMir = prev;
    // Code starts at block 2, so a last block of 4 means 3 blocks: 2, 3 and 4.
    rt->blockCount = lastBlock - 1;
}

MIR_INST_KRV* MirKit::branch(uint32_t opcode, uint32_t compare, std::vector<MIR_SRC_REG> srcs, uint32_t block,
                             MIR_INST_KRV* target, uint32_t routine) {
    MIR_INST_KRV* m = add(opcode, block, routine);
    m->compareMode = compare;
    m->dstWriteMask = 1;
    for (size_t i = 0; i < srcs.size() && i < 3; ++i)
        m->src[i] = srcs[i];
    // A forward branch can be made with a null target and connected with jumpTo() once the target
    // exists.
    if (target != nullptr)
        jumpTo(m, target);
    return m;
}

void MirKit::jumpTo(MIR_INST_KRV* branch, MIR_INST_KRV* target) {
    branch->branchTarget = target;
    // The target is marked as well as linked. Pointing the branch elsewhere later does not clear
    // the mark on the old target.
    target->mirFlags |= SCM_MIRF_BRANCH_TARGET;
}

MIR_INST_KRV* MirKit::call(uint32_t callee, uint32_t block, uint32_t routine) {
    MIR_INST_KRV* m = branch(EU_OP_IBL, SCM_CMP_ALWAYS, {}, block, nullptr, routine);
    m->instClass = SCM_FLOW_CALL;
    // A plain call: the callee's label is its index, entered as a one-table,
    // one-body interface.
    sh_->compileState->routines[callee].label = callee;
    // Runs after the label is set, since the interface is entered for that label. A 0 means it
    // could not be made, and the kit aborts.
    if (scmSimpleCallInterface_krv(sh_, callee) == 0)
        std::abort();
    m->targetInterface = callee;
    m->callSite = 0;
    return m;
}

void MirKit::sealAll() {
    for (uint32_t r = 0; r < blocks_.size(); ++r)
        seal(r);
}

MIR_SRC_REG MirKit::pred(uint32_t p) { return of(SCM_MK_P, p); }

MIR_SRC_REG MirKit::of(uint32_t kind, uint32_t r) {
    MIR_SRC_REG s = reg(r);
    s.kind = kind;
    return s;
}

MIR_SRC_REG MirKit::indexed(uint32_t kind, uint32_t array, uint32_t indexReg, uint32_t offset, uint32_t indexKind) {
    MIR_SRC_REG s = reg(indexReg);
    // The fields read crosswise: regNum keeps the index register while indexReg takes the array.
    // Array 3 indexed by register 7 with offset 2 is stored as regNum 7, indexReg 3, indexOffset
    // 2. Array and offset are cut to 16 bits.
    s.kind = kind;
    s.indexReg = static_cast<u16>(array);
    s.indexOffset = static_cast<u16>(offset);
    s.indexKind = indexKind;
    return s;
}

MIR_SRC_REG MirKit::reg(uint32_t r, uint32_t modifier) {
    MIR_SRC_REG s;
    std::memset(&s, 0, sizeof(s));
    s.regNum = r;
    s.kind = SCM_MK_R;
    s.modifier = modifier;
    // The other operand builders start from this one, and only indexed() replaces the 0xFFFF, so
    // operands without an array all carry it.
    s.indexReg = 0xFFFF;
    return s;
}

MIR_SRC_REG MirKit::imm(uint32_t value) {
    // The constant travels in regNum as raw bits; the kind alone tells it from a register number.
    MIR_SRC_REG s = reg(value);
    s.kind = SCM_MK_IMM;
    return s;
}

MIR_SRC_REG MirKit::immf(float value) { return imm(scmFloatBits_krv(value)); }

std::vector<MIR_INST_KRV*> MirKit::list(uint32_t routine) {
    std::vector<MIR_INST_KRV*> out;
    ROUTINE_KRV* rt = &sh_->compileState->routines[routine];
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
        out.push_back(m);
        // Ends at lastMir even if its next pointer is set. The list is empty until the routine has
        // been sealed.
        if (m == rt->lastMir)
            break;
    }
    return out;
}

bool hasDoubleRow(const std::vector<uint32_t>& t) {
    // t must hold at least the two header tokens, as t[1] is the program length. The walk ends at
    // that length or at the end of the vector, whichever comes first.
    for (size_t p = 2; p < t[1] && p < t.size();) {
        // The decoder table is looked up with 128 added to the opcode: token 0x05000036 has opcode
        // 54 and is looked up as 182, with its length of 5 unchanged.
        uint32_t v = t[p] + 128u;
        uint32_t op = v & 0x7FFu;
        // 181 is opcode 53, custom data, after the addition. Its length does not fit the 7-bit
        // field and stands in the next token; if that token is missing the length is 0.
        uint32_t len = op == 181 ? (p + 1 < t.size() ? t[p + 1] : 0u) : (v >> 24) & 0x7Fu;
        const DECODE_INSTR_KRV_tag* row = nullptr;
        // The row is recognised by its check function, so each opcode that shares
        // scmDoubleCheck_krv counts.
        if (op != 181 && scmGetDX10DecoderEntry_krv(&row, op) == SCM_OK && row != nullptr &&
            row->pfnCheck == scmDoubleCheck_krv)
            return true;
        // A length of 0 would leave p in place and loop forever.
        if (len == 0)
            break;
        p += len;
    }
    return false;
}

bool corpusRefusedByTranslation(const std::string& path) {
    // Matches by substring anywhere in the path, so neither the folder nor the extension has to be
    // known.
    return path.find("asm_117_727ab213") != std::string::npos || path.find("asm_152_3680a0e9") != std::string::npos ||
           path.find("asm_106_2de49f66") != std::string::npos || path.find("asm_171_138324fd") != std::string::npos ||
           path.find("asm_172_026db919") != std::string::npos || path.find("asm_173_908f78d7") != std::string::npos ||
           path.find("asm_179_25081375") != std::string::npos ||
           // Pixel shader 2.0 reads of t# or v# no declaration names, and a
           // 3.0 read of v[aL] in a shader that declares no input.
           path.find("asm_129_3256b8ee") != std::string::npos || path.find("asm_130_266a37f6") != std::string::npos ||
           path.find("asm_131_1906f255") != std::string::npos || path.find("asm_134_0adcbe28") != std::string::npos ||
           path.find("asm_140_a7f84379") != std::string::npos || path.find("asm_174_5dd6e61b") != std::string::npos ||
           // Vertex shader 3.0 reads of v[aL] outside any loop, where aL
           // holds nothing.
           path.find("asm_167_146ca094") != std::string::npos || path.find("asm_168_14f5821e") != std::string::npos ||
           // A vertex shader 3.0 mova with saturation, which D3D9 refuses.
           path.find("asm_164_2be7a1ea") != std::string::npos;
}

Translated::Translated(u32 version, u32 opcode, u32 sources, u32 writeMask) : kit(version) {
    // Both start at the same fresh instruction. first stays there, while translate() passes cursor
    // by address so that the translation can move it.
    cursor = first = scmGetMirInstFromFree_krv(kit.shader());
    scmInitMirInst_krv(cursor);
    hir.shader = kit.shader();
    hir.shaderType = version >> 16;
    hir.sourceId = -1;
    hir.opcode = opcode;
    hir.dst[0].writeMask = writeMask;
    hir.operandMask = SCM_OPMASK_DST0;
    // Only the first `sources` slots are flagged as operands, although the loop below fills all of
    // them.
    for (u32 i = 0; i < sources; ++i)
        hir.operandMask |= SCM_OPMASK_SRC(i);
    for (u32 i = 0; i < SCM_HIR_SLOTS; ++i) {
        // Each slot names a different register, source 0 reading register 1 and source 1 register
        // 2, so a test can tell which source ended up where. The swizzle is the identity.
        hir.src[i].regNum = i + 1;
        for (u32 c = 0; c < 4; ++c)
            hir.src[i].swizzle[c] = c;
    }
}

i32 Translated::translate() { return scmCodeGenMirForHirInst_krv(kit.ci(), &hir, &copy, &cursor); }

// Depends on where translate() left the cursor, so it describes the translation only after that
// call.
std::vector<MIR_INST_KRV*> Translated::list() const { return mirSpan(first, cursor); }

u32 Translated::count(u32 word) const {
    u32 n = 0;
    for (MIR_INST_KRV* m : list())
        n += m->opcode == word;
    return n;
}

}  // namespace scmkit
