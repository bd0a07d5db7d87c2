// Test kit of the shader compiler: a fake compiler information whose
// allocator counts calls and can fail the Nth one, a scratch-heap failure
// switch, token-stream builders, corpus readers and a MIR builder; the MIR
// printer and interpreter are in mir_interpreter.h, the comparison of a
// program before and after a pass in mir_compare.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kit/mir_interpreter.h"
#include "scm_internal.h"

namespace scmkit {

// ---------------------------------------------------------------------------
// Compiler information with a counting allocator. Only one FakeCompilerInfo
// may exist at a time (the callbacks carry no user pointer).
// ---------------------------------------------------------------------------
class FakeCompilerInfo {
public:
    FakeCompilerInfo();
    ~FakeCompilerInfo();
    FakeCompilerInfo(const FakeCompilerInfo&) = delete;
    FakeCompilerInfo& operator=(const FakeCompilerInfo&) = delete;

    SCM_COMPILERINFO_KRV ci;

    // Fail the Nth allocation or reallocation from now on (1-based); 0: never.
    void failAt(uint64_t n);
    uint64_t calls() const;        // allocations and reallocations so far
    uint64_t frees() const;
    size_t liveBlocks() const;     // blocks allocated and not yet freed
    uint32_t lastTag() const;
    bool badFree() const;          // a free of a block that was not allocated here

private:
    static uint32_t alloc(uint32_t size, uint32_t tag, void** out);
    static void release(void* block);
    static uint32_t realloc(void** array, uint32_t* capacity, uint32_t growBy, uint32_t elementSize);
    bool shouldFail();
    static FakeCompilerInfo* owner(void* block);

    mutable std::mutex mu_;
    uint64_t calls_ = 0, frees_ = 0, failAt_ = 0;
    uint32_t lastTag_ = 0;
    bool badFree_ = false;
    std::set<void*> live_;
    static FakeCompilerInfo* current_;
};

// Fails the Nth scratch-heap request (creation included) while it exists.
class ScratchFailer {
public:
    explicit ScratchFailer(uint64_t n);
    ~ScratchFailer();
    uint64_t requests() const { return requests_; }

private:
    static int hook(void* user, uint64_t size);
    uint64_t failAt_;
    uint64_t requests_ = 0;
};

// Counts the scratch-heap requests of a compile (never fails).
class ScratchCounter {
public:
    ScratchCounter();
    ~ScratchCounter();
    uint64_t requests() const { return requests_; }

private:
    static int hook(void* user, uint64_t size);
    uint64_t requests_ = 0;
};

// Records every stage the pipeline reaches; stages named in `pass` are taken
// over with result 0, the stage named `failStage` (or the one reached at
// place `failAt`) with `failResult`; every other stage runs, after
// `beforeStage` and the option word of `setOptions`.
class StageLog {
public:
    StageLog();
    ~StageLog();
    std::vector<std::string> stages;
    std::set<std::string> pass;
    std::string failStage;
    int failAt = -1;   // when 0 or more: only the stage reached at this place of `stages` fails
    int32_t failResult = 0;
    // Called when a stage is taken over (for example to set up state a later stage reads).
    void (*onPass)(const std::string& stage, SCM_SHADER_INFO_KRV* shader) = nullptr;
    // Called before a stage that is not taken over runs: it may change the
    // shader (its MIR, its option word), then the stage runs on it.
    std::function<void(const std::string& stage, SCM_SHADER_INFO_KRV* shader)> beforeStage;
    // With setOptions: the option word of the compile from the first stage
    // after scmInitShader_krv on (written once, so a stage that changes the
    // word later keeps its change). The library's own entry masks the word;
    // this reaches the bits the mask keeps off (MIR unrolling, for one).
    bool setOptions = false;
    uint64_t optionFlags = 0;
    bool reached(const std::string& stage) const;
    int indexOf(const std::string& stage) const;

private:
    static int hook(void* user, const char* stage, SCM_SHADER_INFO_KRV* shader, int32_t* result);
};

// The names of every stage whose subsystem is not built yet.
// Stages the pipeline tests take over: those not built yet and the front
// stages built so far.
std::set<std::string> absentStages();
// The pipeline stage in which a compile of a valid stream stops now
// (0x80000003): the last stage a StageLog records; absentStage then names the
// stage or the translator function found not built. Moves on as stages are built.
extern const char* const kFirstStageNotBuilt;
// The first stage after MIR generation (the MIR loop pass).
extern const char* const kFirstStageAfterMir;
// 1 when the last stage a compile reached is MIR generation or a stage after
// it: the front (pre-scan, decoding, HIR pre-processing) passed. Since the MIR
// loop and constant-immediate passes exist, compiles whose every row has its
// translator run on to the back end: they complete, stop at a later stage
// not built yet, or are refused by a later stage.
bool stoppedInOrAfterMir(const std::string& lastStage);

// A zeroed, aligned shader object that is deleted on destruction.
class ShaderObject {
public:
    // With `outputRecord`, a compile through `compile` hands its EU code to
    // the object's server record, as the state manager's compiles do;
    // without it the compile has no record and its last stage refuses.
    explicit ShaderObject(SCM_COMPILERINFO_KRV* ci, bool outputRecord = false);
    ~ShaderObject();
    SCM_SHADER_INFO_KRV* get() { return info_; }
    SCM_SHADER_INFO_KRV* operator->() { return info_; }
    // The server record a compile through `compile` hands its EU code to.
    STM_SHADER_KRV* output();
    // The EU words of the last compile through `compile` (empty when it made none).
    const std::vector<uint64_t>& code() const;

    struct Output;

private:
    SCM_COMPILERINFO_KRV* ci_;
    SCM_SHADER_INFO_KRV* info_;
    Output* output_;
};

// Compiles a stream with the given compiler information. A shader object made
// by ShaderObject with an output record is compiled into that record; the
// words the compile allocated are copied into the object and their block given
// back at once, so that the compiler's live blocks after a compile are the
// shader object's own.
int32_t compile(SCM_COMPILERINFO_KRV* ci, const std::vector<uint32_t>& tokens, SCM_SHADER_INFO_KRV* shader,
                uint32_t flags = 0, TIV2_SHADER_SIGNATURE* in = nullptr, TIV2_SHADER_SIGNATURE* out = nullptr);

// True when a DX10/11 program holds a double-precision instruction (its row's
// check refuses it: MIR generation ends with 0x80000003 and no stage found not built).
bool hasDoubleRow(const std::vector<uint32_t>& tokens);
// Corpus streams a translator's check refuses (0x80000003, no stage found not
// built): a call of label 2047, beyond the 256 labels the call checks take,
// a vs_2_0 sincos whose helper operands are temporaries, not float constants,
// and the assembler tests' pixel shader streams that read inputs they never
// declare (ps_3_0: vPos, vFace, v[aL + 12], v0, v[aL] with no input
// declared; ps_2_0 and 2_x: t0, t1, v1), the vertex shader 3.0 reads of
// v[aL] outside any loop and a vs_3_0 mova with saturation.
bool corpusRefusedByTranslation(const std::string& path);

// True when the compile lock is free (it is taken and released again).
bool compileLockFree();

// ---------------------------------------------------------------------------
// Token builders.
// ---------------------------------------------------------------------------
// DX9: instruction tokens with parameter tokens.
uint32_t dx9Instr(uint32_t opcode, uint32_t length = 0, bool predicated = false);
uint32_t dx9Dst(uint32_t type, uint32_t reg, uint32_t mask = 15, bool relative = false);
uint32_t dx9Src(uint32_t type, uint32_t reg, uint32_t swizzle = 0xE4, uint32_t modifier = 0, bool relative = false);
uint32_t dx9Comment(uint32_t words);

// DX10/11: a program whose length token is filled in by finish().
class Dx10Program {
public:
    Dx10Program(uint32_t type, uint32_t major, uint32_t minor);
    // One instruction: opcode field, control bits, the tokens that follow the opcode token.
    Dx10Program& op(uint32_t opcode, const std::vector<uint32_t>& rest = {}, uint32_t control = 0, bool extended = false);
    Dx10Program& raw(const std::vector<uint32_t>& tokens);
    std::vector<uint32_t> finish() const;

private:
    std::vector<uint32_t> t_;
};
// Operand tokens.
uint32_t dx10Operand(uint32_t type, uint32_t components, uint32_t selectionMode, uint32_t selectBits, uint32_t indexDim);
uint32_t dx10MaskOperand(uint32_t type, uint32_t mask);      // four components, mask mode, one immediate index

// ---------------------------------------------------------------------------
// Corpus.
// ---------------------------------------------------------------------------
std::string corpusDir();                                     // QV_CORPUS_DIR or ../shared/corpus beside the checkout
std::string sourceDir();                                     // QV_TEST_SOURCE_DIR or the working tree
std::vector<std::string> corpusFiles(const std::string& sub, const std::string& ext);
std::vector<uint32_t> readWords(const std::string& path);
// The SHDR/SHEX payload of a DXBC container; empty when it holds none.
std::vector<uint32_t> dxbcProgram(const std::vector<uint8_t>& container, std::string* chunk = nullptr);
std::vector<uint8_t> readBytes(const std::string& path);

// ---------------------------------------------------------------------------
// A compile context for MIR tests: a shader object with its scratch heap and
// compile state, one routine with a block array, and builder helpers.
// ---------------------------------------------------------------------------
class MirKit {
public:
    explicit MirKit(uint32_t versionToken = 0xFFFF0500u, uint32_t routines = 1);
    ~MirKit();
    MirKit(const MirKit&) = delete;
    MirKit& operator=(const MirKit&) = delete;

    SCM_SHADER_INFO_KRV* shader() { return sh_; }
    SCM_COMPILERINFO_KRV* ci() { return &fake_.ci; }
    FakeCompilerInfo& fake() { return fake_; }
    ROUTINE_KRV* routine(uint32_t r = 0) { return &sh_->compileState->routines[r]; }
    BASIC_BLOCK* block(uint32_t b, uint32_t r = 0) { return &routine(r)->blocks[b]; }

    // Appends an instruction to block b of routine r (opening the block).
    MIR_INST_KRV* add(uint32_t opcode, uint32_t block = 2, uint32_t routine = 0);
    MIR_INST_KRV* add(uint32_t opcode, uint32_t dstReg, std::vector<MIR_SRC_REG> srcs, uint32_t block = 2,
                      uint32_t routine = 0);
    // A branch (compare code and the two compared sources; none for code 0 or 7)
    // to target; the target gets the branch-target mark. Target may be set later
    // with jumpTo.
    MIR_INST_KRV* branch(uint32_t opcode, uint32_t compare, std::vector<MIR_SRC_REG> srcs, uint32_t block,
                         MIR_INST_KRV* target = nullptr, uint32_t routine = 0);
    static void jumpTo(MIR_INST_KRV* branch, MIR_INST_KRV* target);
    // A call (IBL, always taken, flow class CALL) of routine `callee` from
    // block b of routine r, through the interface tables (the callee's label
    // becomes its index).
    MIR_INST_KRV* call(uint32_t callee, uint32_t block, uint32_t routine = 0);
    // Links the blocks' instructions into the routine's list in block order.
    void seal(uint32_t routine = 0);
    void sealAll();

    static MIR_SRC_REG reg(uint32_t r, uint32_t modifier = 0);
    static MIR_SRC_REG imm(uint32_t value);
    static MIR_SRC_REG immf(float value);
    static MIR_SRC_REG pred(uint32_t p);                          // predicate register (kind 2)
    static MIR_SRC_REG of(uint32_t kind, uint32_t r);             // a register of any kind
    // The operand with a source modifier (SCM_MIRMOD_*) set.
    static MIR_SRC_REG withModifier(MIR_SRC_REG s, uint32_t modifier) {
        s.modifier = modifier;
        return s;
    }
    // An indexed operand: kind 20 (x# array) or kind 1 (array 0xFFFF), index
    // register `indexReg` of kind `indexKind`, constant part `offset`.
    static MIR_SRC_REG indexed(uint32_t kind, uint32_t array, uint32_t indexReg, uint32_t offset,
                               uint32_t indexKind = SCM_MK_R);

    std::vector<MIR_INST_KRV*> list(uint32_t routine = 0);   // the routine's instructions in order

private:
    FakeCompilerInfo fake_;
    SCM_SHADER_INFO_KRV* sh_ = nullptr;
    std::vector<std::vector<std::vector<MIR_INST_KRV*>>> blocks_;
};

// One instruction "op r0, r1[, r2]" of a shader (source n reads temporary n + 1
// with the identity swizzle), translated alone by the per-instruction MIR step.
struct Translated {
    MirKit kit;
    MIR_INST_KRV* first;
    MIR_INST_KRV* cursor;
    INSTR_DESCRIPTOR hir{};
    INSTR_DESCRIPTOR copy{};
    Translated(u32 version, u32 opcode, u32 sources, u32 writeMask = 0xF);
    i32 translate();
    std::vector<MIR_INST_KRV*> list() const;   // what the translation emitted
    u32 count(u32 word) const;   // emitted instructions of one EU word
};

// The instructions from `first` up to (not including) `end`, following next.
inline std::vector<MIR_INST_KRV*> mirSpan(MIR_INST_KRV* first, const MIR_INST_KRV* end) {
    std::vector<MIR_INST_KRV*> v;
    for (MIR_INST_KRV* m = first; m != nullptr && m != end; m = m->next)
        v.push_back(m);
    return v;
}

}  // namespace scmkit
