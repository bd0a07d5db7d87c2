#include "kit/scm_test_kit.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "scm_stages.h"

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
    for (void* p : live_)
        std::free(p);
    std::lock_guard<std::mutex> g(g_fakesMu);
    g_fakes.erase(std::find(g_fakes.begin(), g_fakes.end(), this));
    current_ = g_fakes.empty() ? nullptr : g_fakes.back();
}

// The fake that owns a block (the newest one when none does).
FakeCompilerInfo* FakeCompilerInfo::owner(void* block) {
    std::lock_guard<std::mutex> g(g_fakesMu);
    if (block != nullptr) {
        for (FakeCompilerInfo* f : g_fakes) {
            std::lock_guard<std::mutex> h(f->mu_);
            if (f->live_.count(block) != 0)
                return f;
        }
    }
    return g_fakes.empty() ? nullptr : g_fakes.back();
}

void FakeCompilerInfo::failAt(uint64_t n) {
    std::lock_guard<std::mutex> g(mu_);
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
    calls_++;
    return failAt_ != 0 && calls_ == failAt_;
}

uint32_t FakeCompilerInfo::alloc(uint32_t size, uint32_t tag, void** out) {
    FakeCompilerInfo* f = owner(nullptr);
    std::lock_guard<std::mutex> g(f->mu_);
    f->lastTag_ = tag;
    if (f->shouldFail()) {
        *out = nullptr;
        return 1;
    }
    void* p = std::calloc(1, size == 0 ? 1 : size);
    f->live_.insert(p);
    *out = p;
    return 0;
}

void FakeCompilerInfo::release(void* block) {
    FakeCompilerInfo* f = owner(block);
    std::lock_guard<std::mutex> g(f->mu_);
    f->frees_++;
    if (block == nullptr || f->live_.erase(block) == 0) {
        f->badFree_ = true;
        return;
    }
    std::free(block);
}

uint32_t FakeCompilerInfo::realloc(void** array, uint32_t* capacity, uint32_t growBy, uint32_t elementSize) {
    FakeCompilerInfo* f = owner(*array);
    std::lock_guard<std::mutex> g(f->mu_);
    if (f->shouldFail())
        return 1;
    size_t oldBytes = static_cast<size_t>(*capacity) * elementSize;
    size_t newBytes = static_cast<size_t>(*capacity + growBy) * elementSize;
    void* p = std::calloc(1, newBytes == 0 ? 1 : newBytes);
    if (*array != nullptr) {
        std::memcpy(p, *array, oldBytes);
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
ScratchFailer::~ScratchFailer() { scmSetScratchFailHook_krv(nullptr, nullptr); }
int ScratchFailer::hook(void* user, uint64_t) {
    ScratchFailer* f = static_cast<ScratchFailer*>(user);
    f->requests_++;
    return f->requests_ == f->failAt_ ? 1 : 0;
}

ScratchCounter::ScratchCounter() { scmSetScratchFailHook_krv(&ScratchCounter::hook, this); }
ScratchCounter::~ScratchCounter() { scmSetScratchFailHook_krv(nullptr, nullptr); }
int ScratchCounter::hook(void* user, uint64_t) {
    static_cast<ScratchCounter*>(user)->requests_++;
    return 0;
}

// ---------------------------------------------------------------------------
// Stage log.
// ---------------------------------------------------------------------------
StageLog::StageLog() { scmSetStageHook_krv(&StageLog::hook, this); }
StageLog::~StageLog() { scmSetStageHook_krv(nullptr, nullptr); }

int StageLog::hook(void* user, const char* stage, SCM_SHADER_INFO_KRV* shader, int32_t* result) {
    StageLog* log = static_cast<StageLog*>(user);
    log->stages.push_back(stage);
    const bool fail = log->failAt >= 0 ? log->stages.size() == static_cast<size_t>(log->failAt) + 1
                                       : stage == log->failStage;
    if (fail) {
        *result = log->failResult;
        return 1;
    }
    if (log->pass.count(stage) != 0) {
        *result = 0;
        if (log->onPass != nullptr)
            log->onPass(stage, shader);
        return 1;
    }
    return 0;
}

bool StageLog::reached(const std::string& stage) const { return indexOf(stage) >= 0; }

int StageLog::indexOf(const std::string& stage) const {
    auto it = std::find(stages.begin(), stages.end(), stage);
    return it == stages.end() ? -1 : static_cast<int>(it - stages.begin());
}

const char* const kFirstStageNotBuilt = "scmCodeGenMirFromHir_krv";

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
            "scmLoopUnrollingAndSimplificationOpt_krv", "scmBuildBasicBlocks_krv", "scmRemoveUnreachableRoutines_krv",
            "scmBuildFlowGraph_krv", "scmRemoveUselessRhwMore_krv", "scmTexcordRotate_krv",
            "scmPatchCrfIndexedAddress_krv", "scmSsaOptimize_krv", "scmMergePredicates_krv", "scmCodeHoist_krv",
            "scmGlobalCopyProp_krv", "scmPeepHoleOpt_krv", "scmMakeWebs_krv", "scmLocalCSE_krv",
            "scmPartialRedund_krv", "scmInductionVariableRemoval_krv", "scmDeadcodeElimination_krv",
            "scmTryMakeMoreReplication_krv", "scmIfSimplificationOpt_krv", "scmReplicateInstruction_krv",
            "scmAlgebraicSimplification_krv", "scmRegisterRenaming_krv", "scmDoMulDPOptInMir_krv", "scmCmpSel_krv",
            "scmDPxOpt_krv", "scmScalarCombinationInMir_krv", "scmCombineCLDIO_krv", "scmConvertFMULFADDtoFMAD_krv",
            "scmCalculationSimplify_krv", "scmBackwardCopyPropagation_krv", "scmClearMIRPred_krv",
            "scmIfConversion_krv", "scmAddEndbitForILD_krv", "scmMultiCmp_krv",
            "scmCmpSelReplication_krv", "scmLoopWithLPCOpt_krv", "scmSavePredicateForRecursive_krv",
            "scmConvertMIRBranches_krv", "scmLoopInversionOpt_krv", "scmW1SVCCFlagOpt_krv",
            "scmPostProcessMirForConstImm_krv", "scmResolveCSharps_krv", "scmDoALLDataFlowAnalysis_krv",
            "scmLinkCrfIndexBaseInst_krv", "scmDoInstructionCombine_krv", "scmScheduleInstsWithIPS_krv",
            "scmRedundantForCRF_krv", "scmMinimizeCheckDependencies_krv", "scmShaderPatchForAlphaTest_krv",
            "scmPromoteILDsToStartOfShader_krv", "scmPredRegisterAlloc_krv", "scmCrfRegisterAlloc_krv",
            "scmMergeILD_krv", "scmEarlyExitForP7_krv", "scmDRPassStatistics_krv", "scmDRResolvedAalysis_krv",
            "scmRemoveBranchInstrForDX10Loop_krv", "scmPerformBackPatching_krv", "scmTailCallOpt_krv",
            "scmFillBranchDelaySlots_krv", "scmCodeGenLirFromMir_krv", "scmSetUsageIOs_krv",
            "scmSetInstanceCode_krv"};
}

// ---------------------------------------------------------------------------
// Shader objects and compiles.
// ---------------------------------------------------------------------------
ShaderObject::ShaderObject(SCM_COMPILERINFO_KRV* ci) : ci_(ci) {
    info_ = static_cast<SCM_SHADER_INFO_KRV*>(std::aligned_alloc(64, (SCM_SHADER_INFO_SIZE + 63) / 64 * 64));
    std::memset(info_, 0, SCM_SHADER_INFO_SIZE);
}

ShaderObject::~ShaderObject() {
    scmDeleteShader_KRV(ci_, info_);
    std::free(info_);
}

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
    return scmCreateShader_KRV(&args, shader);
}

bool compileLockFree() {
    if (pthread_mutex_trylock(&scatchBufferMutex) != 0)
        return false;
    pthread_mutex_unlock(&scatchBufferMutex);
    return true;
}

// ---------------------------------------------------------------------------
// Token builders.
// ---------------------------------------------------------------------------
uint32_t dx9Instr(uint32_t opcode, uint32_t length, bool predicated) {
    return (opcode & 0xFFFFu) | ((length & 15u) << 24) | (predicated ? (1u << 28) : 0u);
}

static uint32_t dx9Type(uint32_t type) { return ((type & 7u) << 28) | (((type >> 3) & 3u) << 11); }

uint32_t dx9Dst(uint32_t type, uint32_t reg, uint32_t mask, bool relative) {
    return 0x80000000u | dx9Type(type) | (reg & 0x7FFu) | ((mask & 15u) << 16) | (relative ? (1u << 13) : 0u);
}

uint32_t dx9Src(uint32_t type, uint32_t reg, uint32_t swizzle, uint32_t modifier, bool relative) {
    return 0x80000000u | dx9Type(type) | (reg & 0x7FFu) | ((swizzle & 0xFFu) << 16) | ((modifier & 15u) << 24) |
           (relative ? (1u << 13) : 0u);
}

uint32_t dx9Comment(uint32_t words) { return 0xFFFEu | ((words & 0x7FFFu) << 16); }

Dx10Program::Dx10Program(uint32_t type, uint32_t major, uint32_t minor) {
    t_.push_back((type << 16) | ((major & 15u) << 4) | (minor & 15u));
    t_.push_back(0);
}

Dx10Program& Dx10Program::op(uint32_t opcode, const std::vector<uint32_t>& rest, uint32_t control, bool extended) {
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
    out[1] = static_cast<uint32_t>(out.size());
    return out;
}

uint32_t dx10Operand(uint32_t type, uint32_t components, uint32_t selectionMode, uint32_t selectBits, uint32_t indexDim) {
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

// The corpus lives beside the project ("../shared/corpus" from its root).
// QV_CORPUS_DIR overrides; a checkout elsewhere (a CI clone) falls back to the
// workplace's shared folder.
std::string corpusDir() {
    const char* env = std::getenv("QV_CORPUS_DIR");
    if (env != nullptr && *env != '\0')
        return env;
    const std::string candidates[] = {sourceDir() + "/../shared/corpus", "/work/shared/corpus"};
    for (const std::string& c : candidates) {
        if (DIR* d = opendir(c.c_str())) {
            closedir(d);
            return c;
        }
    }
    return candidates[0];
}

std::vector<std::string> corpusFiles(const std::string& sub, const std::string& ext) {
    std::vector<std::string> out;
    std::string dir = corpusDir() + "/" + sub;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            out.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint32_t> readWords(const std::string& path) {
    std::vector<uint8_t> b = readBytes(path);
    std::vector<uint32_t> w(b.size() / 4);
    if (!w.empty())
        std::memcpy(w.data(), b.data(), w.size() * 4);
    return w;
}

static uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::vector<uint32_t> dxbcProgram(const std::vector<uint8_t>& c, std::string* chunk) {
    if (c.size() < 32 || std::memcmp(c.data(), "DXBC", 4) != 0)
        return {};
    uint32_t n = le32(c, 28);
    for (uint32_t i = 0; i < n && 32 + 4 * (i + 1) <= c.size(); ++i) {
        uint32_t off = le32(c, 32 + 4 * i);
        if (off + 8 > c.size())
            continue;
        bool shdr = std::memcmp(&c[off], "SHDR", 4) == 0, shex = std::memcmp(&c[off], "SHEX", 4) == 0;
        if (!shdr && !shex)
            continue;
        uint32_t size = le32(c, off + 4);
        if (off + 8 + size > c.size())
            return {};
        std::vector<uint32_t> w(size / 4);
        std::memcpy(w.data(), &c[off + 8], w.size() * 4);
        if (chunk != nullptr)
            *chunk = shdr ? "SHDR" : "SHEX";
        return w;
    }
    return {};
}

// ---------------------------------------------------------------------------
// MirKit.
// ---------------------------------------------------------------------------
MirKit::MirKit(uint32_t versionToken, uint32_t routines) {
    sh_ = static_cast<SCM_SHADER_INFO_KRV*>(std::aligned_alloc(64, (SCM_SHADER_INFO_SIZE + 63) / 64 * 64));
    std::memset(sh_, 0, SCM_SHADER_INFO_SIZE);
    sh_->versionToken = versionToken;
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
        rt->flow = &rt->crfFlow;
        for (uint32_t i = 0; i < 2; ++i) {
            rt->blocks[i].used = 1;
            rt->blocks[i].succ[0] = rt->blocks[i].succ[1] = SCM_NONE;
        }
        blocks_[r].resize(SCM_INITIAL_BLOCKS);
    }
}

MirKit::~MirKit() {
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
    blocks_[routine][block].push_back(m);
    return m;
}

MIR_INST_KRV* MirKit::add(uint32_t opcode, uint32_t dstReg, std::vector<MIR_SRC_REG> srcs, uint32_t block) {
    MIR_INST_KRV* m = add(opcode, block, 0);
    m->dstReg = dstReg;
    m->dstKind = SCM_MK_R;
    for (size_t i = 0; i < srcs.size() && i < 3; ++i)
        m->src[i] = srcs[i];
    return m;
}

void MirKit::seal(uint32_t routine) {
    ROUTINE_KRV* rt = &sh_->compileState->routines[routine];
    MIR_INST_KRV* prev = nullptr;
    uint32_t lastBlock = 1;
    for (uint32_t b = 2; b < SCM_INITIAL_BLOCKS; ++b) {
        if (!blocks_[routine][b].empty())
            lastBlock = b;
    }
    rt->firstMir = rt->lastMir = nullptr;
    for (uint32_t b = 2; b <= lastBlock; ++b) {
        BASIC_BLOCK* blk = &rt->blocks[b];
        blk->used = 1;
        blk->succ[0] = blk->succ[1] = SCM_NONE;
        for (uint32_t i = 0; i < SCM_BLOCK_PRED_SLOTS; ++i)
            blk->pred[i] = SCM_NONE;
        auto& v = blocks_[routine][b];
        blk->firstMir = v.empty() ? nullptr : v.front();
        blk->lastMir = v.empty() ? nullptr : v.back();
        for (MIR_INST_KRV* m : v) {
            m->prev = prev;
            m->next = nullptr;
            if (prev != nullptr)
                prev->next = m;
            else
                rt->firstMir = m;
            prev = m;
        }
    }
    rt->lastMir = prev;
    rt->blockCount = lastBlock - 1;
}

MIR_SRC_REG MirKit::reg(uint32_t r, uint32_t modifier) {
    MIR_SRC_REG s;
    std::memset(&s, 0, sizeof(s));
    s.regNum = r;
    s.kind = SCM_MK_R;
    s.modifier = modifier;
    s.indexReg = 0xFFFF;
    return s;
}

MIR_SRC_REG MirKit::imm(uint32_t value) {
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
        if (m == rt->lastMir)
            break;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Printer.
// ---------------------------------------------------------------------------
static std::string operand(const MIR_SRC_REG& s) {
    char buf[64];
    switch (s.kind) {
    case SCM_MK_R: std::snprintf(buf, sizeof(buf), "r[%u]", s.regNum); break;
    case SCM_MK_IMM: std::snprintf(buf, sizeof(buf), "imm(0x%x)", s.regNum); break;
    case SCM_MK_P: std::snprintf(buf, sizeof(buf), "p[%u]", s.regNum); break;
    case SCM_MK_PDC: std::snprintf(buf, sizeof(buf), "pdc(%u)", s.regNum); break;
    default: std::snprintf(buf, sizeof(buf), "k%u[%u]", s.kind, s.regNum); break;
    }
    std::string t = buf;
    switch (s.modifier) {
    case SCM_MIRMOD_NEG: return "-" + t;
    case SCM_MIRMOD_ABS: return "|" + t + "|";
    case SCM_MIRMOD_NEGABS: return "-|" + t + "|";
    default: return t;
    }
}

std::string printMir(const MIR_INST_KRV* m) {
    std::string out;
    for (uint32_t i = 0; i < SCM_PRED_SLOTS; ++i) {
        if (m->pred[i].valid)
            out += std::string("(") + (m->pred[i].negate ? "!" : "") + "p[" + std::to_string(m->pred[i].reg) + "]) ";
    }
    const char* name = scmGetEuOpcodeName_krv(m->opcode);
    char op[32];
    std::snprintf(op, sizeof(op), "0x%08x", m->opcode);
    out += name != nullptr ? name : op;
    if (m->auxValue != 0)
        out += ".r" + std::to_string(m->auxValue + 1);
    uint32_t n = MirInterpreter::sourceCount(m->opcode);
    if (m->opcode == EU_OP_MOVIMM || m->opcode == EU_OP_JUMP)
        n = 1;
    bool dst = (m->opcode & SCM_EUA_DST) != 0;
    if (dst) {
        MIR_SRC_REG d;
        std::memset(&d, 0, sizeof(d));
        d.kind = m->dstKind;
        d.regNum = m->dstReg;
        out += " " + operand(d) + " <-";
    }
    for (uint32_t i = 0; i < n && i < 3; ++i)
        out += std::string(i == 0 ? " " : ", ") + operand(m->src[i]);
    return out;
}

std::string printMirList(const std::vector<MIR_INST_KRV*>& list) {
    std::string out;
    for (const MIR_INST_KRV* m : list)
        out += printMir(m) + "\n";
    return out;
}

// ---------------------------------------------------------------------------
// Interpreter core.
// ---------------------------------------------------------------------------
static float F(uint32_t u) { return scmBitsFloat_krv(u); }
static uint32_t U(float f) { return scmFloatBits_krv(f); }

uint32_t MirInterpreter::sourceCount(uint32_t opcode) {
    uint32_t n = ((opcode >> 17) & 1u) + ((opcode >> 18) & 1u) + ((opcode >> 23) & 1u);
    uint32_t lo = opcode & 0xFFFFu;
    if (lo < 0x400u || (lo >= 0x180Au && lo <= 0x180Du))
        n += 1;
    return n;
}

uint32_t MirInterpreter::applySourceModifier(uint32_t v, uint32_t modifier, bool integer) {
    if (integer) {
        int32_t s = static_cast<int32_t>(v);
        uint32_t absv = s < 0 ? 0u - v : v;
        switch (modifier) {
        case SCM_MIRMOD_NEG: return 0u - v;
        case SCM_MIRMOD_ABS: return absv;
        case SCM_MIRMOD_NEGABS: return 0u - absv;
        default: return v;
        }
    }
    switch (modifier) {
    case SCM_MIRMOD_NEG: return v ^ 0x80000000u;
    case SCM_MIRMOD_ABS: return F(v) > 0.0f ? v : (v ^ 0x80000000u);
    case SCM_MIRMOD_NEGABS: return F(v) < 0.0f ? v : (v ^ 0x80000000u);
    default: return v;
    }
}

void MirInterpreter::applyDestination(uint32_t v[4], uint32_t scale, uint32_t modifier, bool integer) {
    static const float kScale[16] = {0, 2.0f, 4.0f, 8.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0.0625f, 0.125f, 0.25f, 0.5f};
    for (int i = 0; i < 4; ++i) {
        if (scale == 1)
            v[i] = U(F(v[i]) + F(v[i]));
        else if (scale < 16 && kScale[scale] != 0.0f)
            v[i] = U(F(v[i]) * kScale[scale]);
        if (!integer && (modifier & 1u)) {
            float f = F(v[i]);
            float t = f > 0.0f ? f : 0.0f;
            v[i] = U(t < 1.0f ? t : 1.0f);
        }
    }
}

static bool fcompare(uint32_t code, float a, float b, bool* out) {
    switch (code) {
    case SCM_CMP_GT: *out = a > b; return true;
    case SCM_CMP_EQ: *out = a == b; return true;
    case SCM_CMP_GE: *out = a >= b; return true;
    case SCM_CMP_LT: *out = a < b; return true;
    case SCM_CMP_NE: *out = !(a == b); return true;
    case SCM_CMP_LE: *out = a <= b; return true;
    default: return false;
    }
}

template <class T>
static bool icompareT(uint32_t code, T a, T b, bool* out) {
    switch (code) {
    case SCM_CMP_GT: *out = a > b; return true;
    case SCM_CMP_EQ: *out = a == b; return true;
    case SCM_CMP_GE: *out = a >= b; return true;
    case SCM_CMP_LT: *out = a < b; return true;
    case SCM_CMP_NE: *out = a != b; return true;
    case SCM_CMP_LE: *out = a <= b; return true;
    default: return false;
    }
}

static uint32_t shiftS(uint32_t v, int32_t n) {
    if (n > 0)
        return v << (n & 31);
    if (n < 0)
        return static_cast<uint32_t>(static_cast<int32_t>(v) >> ((-n) & 31));
    return v;
}

static uint32_t shiftL(uint32_t v, int32_t n) {
    if (n > 0)
        return v << (n & 31);
    if (n < 0)
        return v >> ((-n) & 31);
    return v;
}

bool MirInterpreter::evaluate(uint32_t op, bool sgn, uint32_t cmp, int32_t shift, uint32_t r[4], uint32_t s[3][4]) {
    const bool noFlush = (op & SCM_EUA_INT_CLASS) || op == EU_OP_FLTFX || op == EU_OP_FXTFL || op == EU_OP_FMOV ||
                         op == EU_OP_MOVIMM || op == EU_OP_REPL || op == EU_OP_MOV;
    if (!noFlush) {
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 4; ++i)
                s[k][i] = scmFlush_krv(s[k][i]);
    }
    uint32_t* a = s[0];
    uint32_t* b = s[1];
    uint32_t* c = s[2];
    for (int i = 0; i < 4; ++i) {
        bool t = false;
        switch (op) {
        case EU_OP_FMOV: case EU_OP_MOV: case EU_OP_MOVIMM: r[i] = a[i]; break;
        case EU_OP_FADD: r[i] = U(F(a[i]) + F(b[i])); break;
        case EU_OP_FMUL: r[i] = U(F(a[i]) * F(b[i])); break;
        case EU_OP_FMAD: { volatile float p = F(a[i]) * F(b[i]); r[i] = U(p + F(c[i])); break; }
        case EU_OP_FMAD2: { volatile float p = F(a[i]) * F(b[i]); volatile float h = p * 0.5f; r[i] = U(h + F(c[i])); break; }
        case EU_OP_MIN: r[i] = F(a[i]) < F(b[i]) ? a[i] : b[i]; break;
        case EU_OP_MAX: r[i] = F(a[i]) > F(b[i]) ? a[i] : b[i]; break;
        case EU_OP_CLAMP: { float x = F(a[i]) > 0.0f ? F(a[i]) : 0.0f; r[i] = x < F(b[i]) ? U(x) : b[i]; break; }
        case EU_OP_RCP: r[i] = U(1.0f / F(a[i])); break;
        case EU_OP_RSQ: r[i] = U(1.0f / scmCpuRsq_krv(a[i])); break;
        case EU_OP_LOG: r[i] = U(scmCpuLog_krv(a[i])); break;
        case EU_OP_EXP: r[i] = scmCpuExp_krv(a[i]); break;
        case EU_OP_FRC: r[i] = U(F(a[i]) - scmRoundToNI_krv(F(a[i]))); break;
        case EU_OP_ROUND_NE: r[i] = U(scmRoundToNE_krv(F(a[i]))); break;
        case EU_OP_ROUND_Z: r[i] = U(scmRoundToZ_krv(F(a[i]))); break;
        case EU_OP_ROUND_PI: r[i] = U(scmRoundToPI_krv(F(a[i]))); break;
        case EU_OP_ROUND_NI: r[i] = U(scmRoundToNI_krv(F(a[i]))); break;
        case EU_OP_FLTFX:
            if (b[0] != 0x47C0u)
                return true;   // another format word writes nothing
            r[i] = sgn ? scmCpuFtoi_krv(F(a[i])) : scmCpuFtou_krv(F(a[i]));
            break;
        case EU_OP_FXTFL:
            if (b[0] != 0x47C0u)
                return true;
            r[i] = sgn ? U(static_cast<float>(static_cast<int32_t>(a[i]))) : U(static_cast<float>(a[i]));
            break;
        case EU_OP_FCMP: case EU_OP_B_2SRC: case EU_OP_BL_2SRC:
            if (!fcompare(cmp, F(a[i]), F(b[i]), &t))
                return true;
            r[i] = t ? 0xFFFFFFFFu : 0u;
            break;
        case EU_OP_ICMP: case EU_OP_ICMPI: case EU_OP_IB: case EU_OP_IBL: {
            bool ok = sgn ? icompareT<int32_t>(cmp, static_cast<int32_t>(a[i]), static_cast<int32_t>(b[i]), &t)
                          : icompareT<uint32_t>(cmp, a[i], b[i], &t);
            if (!ok)
                return true;
            r[i] = t ? 0xFFFFFFFFu : 0u;
            break;
        }
        case EU_OP_SEL: r[i] = c[0] != 0 ? a[i] : b[i]; break;
        case EU_OP_IADD: case EU_OP_IADDI: r[i] = shiftS(a[i], shift) + b[i]; break;
        case EU_OP_ISUB: case EU_OP_ISUBI: r[i] = shiftS(a[i], shift) - b[i]; break;
        case EU_OP_AND: case EU_OP_ANDI: r[i] = shiftL(a[i], shift) & b[i]; break;
        case EU_OP_OR: case EU_OP_ORI: r[i] = shiftL(a[i], shift) | b[i]; break;
        case EU_OP_XOR: case EU_OP_XORI: r[i] = shiftL(a[i], shift) ^ b[i]; break;
        case EU_OP_NOR: case EU_OP_NORI: r[i] = ~(shiftL(a[i], shift) | b[i]); break;
        case EU_OP_SHL: case EU_OP_SHLI: r[i] = a[i] << (b[i] & 31u); break;
        case EU_OP_SHR: case EU_OP_SHRI:
            r[i] = sgn ? static_cast<uint32_t>(static_cast<int32_t>(a[i]) >> (b[i] & 31u)) : a[i] >> (b[i] & 31u);
            break;
        case EU_OP_IMIN: case EU_OP_IMINI:
            r[i] = sgn ? (static_cast<int32_t>(a[i]) < static_cast<int32_t>(b[i]) ? a[i] : b[i]) : std::min(a[i], b[i]);
            break;
        case EU_OP_IMAX: case EU_OP_IMAXI:
            r[i] = sgn ? (static_cast<int32_t>(a[i]) > static_cast<int32_t>(b[i]) ? a[i] : b[i]) : std::max(a[i], b[i]);
            break;
        case EU_OP_ICLAMP: case EU_OP_ICLAMPI:
            if (sgn) {
                int32_t x = std::max(static_cast<int32_t>(a[i]), 0);
                r[i] = static_cast<uint32_t>(std::min(x, static_cast<int32_t>(b[i])));
            } else {
                r[i] = std::min(a[i], b[i]);
            }
            break;
        case EU_OP_IMUL16: case EU_OP_IMUL16I:
            r[i] = sgn ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(a[i] & 0xFFFFu)) *
                                               static_cast<int32_t>(static_cast<int16_t>(b[i] & 0xFFFFu)))
                       : (a[i] & 0xFFFFu) * (b[i] & 0xFFFFu);
            break;
        case EU_OP_IMUL24: case EU_OP_IMUL24I: r[i] = a[i] * b[i]; break;
        case EU_OP_IMUL32: {
            uint64_t p = sgn ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a[0])) *
                                                     static_cast<int64_t>(static_cast<int32_t>(b[0])))
                             : static_cast<uint64_t>(a[0]) * b[0];
            r[0] = static_cast<uint32_t>(p);
            r[1] = static_cast<uint32_t>(p >> 32);
            return true;
        }
        case EU_OP_DEALI: r[i] = a[((b[0] & 0xFFu) >> (2 * i)) & 3u]; break;
        default: return false;
        }
    }
    return true;
}

uint32_t MirInterpreter::get(uint32_t reg, uint32_t kind) const {
    if (kind == SCM_MK_P && reg == SCM_PRED_ALWAYS)
        return 0xFFFFFFFFu;
    auto it = regs.find({kind, reg});
    return it == regs.end() ? 0u : it->second;
}

uint32_t MirInterpreter::readSource(const MIR_INST_KRV& m, uint32_t n, uint32_t ch) const {
    static const uint32_t kPdc[8] = {0x00000000u, 0x3F800000u, 0x3F000000u, 0xFFFFFFFFu,
                                     1u,          0x40000000u, 0x40800000u, 0x3E800000u};
    const MIR_SRC_REG& s = m.src[n];
    switch (s.kind) {
    case SCM_MK_IMM: return s.regNum;
    case SCM_MK_PDC: return kPdc[s.regNum & 7u];
    default: {
        uint32_t r = (s.chanBits & SCM_CHAN_BROADCAST) ? s.regNum : ((s.regNum & ~3u) + ((s.regNum + ch) & 3u));
        return get(r, s.kind == SCM_MK_HW_R ? SCM_MK_R : s.kind);
    }
    }
}

bool MirInterpreter::step(const MIR_INST_KRV& m) {
    if (m.opcode & SCM_EUA_BRANCH)
        return false;
    if (m.opcode == EU_OP_NOP)
        return true;
    for (uint32_t i = 0; i < SCM_PRED_SLOTS; ++i) {
        if (!m.pred[i].valid)
            continue;
        bool p = get(m.pred[i].reg, SCM_MK_P) != 0;
        if (p == (m.pred[i].negate != 0))
            return true;   // guarded off
    }
    const bool intSrc = (m.opcode & SCM_EUA_INT_CLASS) || m.opcode == EU_OP_FXTFL;
    const bool intDst = (m.opcode & SCM_EUA_INT_CLASS) || m.opcode == EU_OP_FLTFX;
    uint32_t n = m.opcode == EU_OP_MOVIMM ? 1u : sourceCount(m.opcode);
    uint32_t src[3][4] = {};
    for (uint32_t k = 0; k < n && k < 3; ++k)
        for (uint32_t c = 0; c < 4; ++c)
            src[k][c] = applySourceModifier(readSource(m, k, c), m.src[k].modifier, intSrc);
    uint32_t res[4];
    for (uint32_t c = 0; c < 4; ++c)
        res[c] = get((m.dstReg & ~3u) + ((m.dstReg + c) & 3u), m.dstKind);
    uint32_t before[4] = {res[0], res[1], res[2], res[3]};
    if (!evaluate(m.opcode, (m.mirFlags & SCM_MIRF_SIGNED) != 0, m.compareMode, m.srcSwapped, res, src))
        return false;
    applyDestination(res, m.dstShift, m.dstResultMod, intDst);
    if (!(m.opcode & SCM_EUA_DST))
        return true;
    uint32_t written = scmMirWrittenChannels_krv(&m);
    if (m.opcode == EU_OP_IMUL32)
        written = 3u;
    for (uint32_t c = 0; c < 4; ++c) {
        if (written & (1u << c))
            regs[{m.dstKind, (m.dstReg & ~3u) + ((m.dstReg + c) & 3u)}] = res[c];
        else
            (void)before[c];
    }
    return true;
}

bool MirInterpreter::run(const std::vector<MIR_INST_KRV*>& list) {
    for (const MIR_INST_KRV* m : list) {
        if (!step(*m))
            return false;
    }
    return true;
}

}  // namespace scmkit
