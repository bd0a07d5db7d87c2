// Test helpers of the HIR pre-processing: a shader object with its compile
// state and HIR pool, a builder and a printer of hand-made HIR, and the
// comparison of runs on the kit's HIR evaluator (kit/hir_evaluator.h)
// before and after a rewrite.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kit/hir_evaluator.h"
#include "kit/scm_test_kit.h"
#include "scm_hirprep.h"

namespace hirtest {

// ---------------------------------------------------------------------------
// A shader object in the state token decoding leaves it: compile state,
// scratch heap, HIR pool. Teardown releases everything and checks the
// compiler memory balance.
// ---------------------------------------------------------------------------
class HirShader {
public:
    // Builds the state in an order that matters: scmInitShader_krv reads the shader and fake.ci,
    // so the token, the estimates, the option mask and the scratch heap are in place before it
    // runs. Its result is only stored; a test asks ok() for it.
    explicit HirShader(u32 versionToken, u64 options = 0, u32 hirEstimate = 32) {
        // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up:
        // 100 bytes would become 163 / 64 = 2 blocks, 128 bytes.
        sh_ = static_cast<SCM_SHADER_INFO_KRV*>(std::aligned_alloc(64, (SCM_SHADER_INFO_SIZE + 63) / 64 * 64));
        std::memset(sh_, 0, SCM_SHADER_INFO_SIZE);
        sh_->versionToken = versionToken;
        // The upper half of the token is the type: 0xFFFE0400 gives 0xFFFE.
        sh_->shaderType = versionToken >> 16;
        sh_->compilerInfo = &fake.ci;
        sh_->estHirCount = hirEstimate;
        sh_->estMirCount = 8;
        sh_->estDefCount = 8;
        sh_->estUseCount = 8;
        fake.ci.optionMask = options;
        fake.ci.scratchHeap = scmScratchCreate_krv(8u << 20);
        scmSetActiveShader_krv(sh_);
        ok_ = scmInitShader_krv(&fake.ci, sh_) == SCM_OK;
    }
    // The memory checks come after all three release calls, since a block still live before them
    // is no leak. They are EXPECTs because gtest's ASSERT macros return from the function and
    // can't be used in a destructor. The shader's own block goes last: the calls above still take
    // sh_, and the active shader is reset before its memory is gone.
    ~HirShader() {
        scmFreeCreateShaderMemory_krv(&fake.ci, sh_);
        scmDeinitScratchBuffer_krv(&fake.ci);
        scmDeleteShader_KRV(&fake.ci, sh_);
        scmSetActiveShader_krv(nullptr);
        EXPECT_EQ(fake.liveBlocks(), 0u) << "compiler memory left after the shader's compile memory was freed";
        EXPECT_FALSE(fake.badFree());
        std::free(sh_);
    }
    // A copy would free sh_ twice, and sh_->compilerInfo points into this very object's fake
    // member.
    HirShader(const HirShader&) = delete;
    HirShader& operator=(const HirShader&) = delete;

    bool ok() const { return ok_; }
    SCM_SHADER_INFO_KRV* get() { return sh_; }
    SCM_SHADER_INFO_KRV* operator->() { return sh_; }
    SCM_COMPILERINFO_KRV* ci() { return &fake.ci; }
    SCM_COMPILE_STATE_KRV* state() { return sh_->compileState; }
    // The index is not checked; the pointer goes straight into the compile state's routine array.
    ROUTINE_KRV* routine(u32 r) { return &sh_->compileState->routines[r]; }

    // Appends a fresh instruction to the HIR list.
    INSTR_DESCRIPTOR* add(u32 opcode) {
        // Build the whole list before running a rewrite on it: last_ follows only the appends made
        // here, so it doesn't notice when other code changes the tail.
        INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(sh_);
        // Aborts because the function must return an instruction, and the callers write through it
        // at once.
        if (h == nullptr)
            std::abort();
        h->opcode = opcode;
        if (last_ == nullptr) {
            sh_->hirBase = h;
        } else {
            last_->next = h;
            h->prev = last_;
        }
        last_ = h;
        return h;
    }
    // Declares indexable-temporary array `array` as the decoder does.
    void declareXArray(u32 array, u32 regs) {
        if (scmAddXSharpInfo_krv(sh_) != SCM_OK)
            std::abort();
        // The record just added is the last one counted. Its id is offset by the base: with
        // xSharpBase 2, array 1 gets id 3.
        SCM_XSHARP_INFO_KRV* x = &sh_->compileState->xSharpInfo[sh_->compileState->xSharpCount - 1];
        x->flags = 0;
        x->arrayId = array + sh_->compileState->xSharpBase;
        x->regCount = regs;
    }

    scmkit::FakeCompilerInfo fake;

private:
    SCM_SHADER_INFO_KRV* sh_ = nullptr;
    INSTR_DESCRIPTOR* last_ = nullptr;
    bool ok_ = false;
};

// Version tokens: the type in the upper half, then a byte each for the major and minor version, so
// 0xFFFF0104 is pixel shader 1.4.
inline constexpr u32 kPs50 = 0xFFFF0500u;
inline constexpr u32 kVs40 = 0xFFFE0400u;
inline constexpr u32 kHs50 = 0xFFFC0500u;
inline constexpr u32 kPs30 = 0xFFFF0300u;
inline constexpr u32 kVs30 = 0xFFFE0300u;
inline constexpr u32 kPs20 = 0xFFFF0200u;
inline constexpr u32 kPs14 = 0xFFFF0104u;

// ---------------------------------------------------------------------------
// Operand helpers. Swizzles are written "xyzw"; a shorter text repeats its
// last letter ("x" = xxxx).
// ---------------------------------------------------------------------------
inline void swz(u32 out[4], const char* s) {
    // The text needs at least one letter, because n - 1 is used as an index. "xy" becomes 0, 1, 1,
    // 1; a letter other than x, y or z counts as w.
    size_t n = std::strlen(s);
    for (u32 c = 0; c < 4; ++c) {
        char ch = s[c < n ? c : n - 1];
        out[c] = ch == 'x' ? 0u : ch == 'y' ? 1u : ch == 'z' ? 2u : 3u;
    }
}

// Sets one bit a letter, in whatever order they come: "xz" is 1 | 4 = 5, and an empty text gives
// 0.
inline u32 mask(const char* s) {
    u32 m = 0;
    for (const char* p = s; *p; ++p)
        m |= *p == 'x' ? 1u : *p == 'y' ? 2u : *p == 'z' ? 4u : 8u;
    return m;
}

// Returns the instruction, as src, imm and label do, so that calls can be nested.
inline INSTR_DESCRIPTOR* dst(INSTR_DESCRIPTOR* h, u32 kind, u32 reg, const char* m = "xyzw", u32 d = 0) {
    h->operandMask |= SCM_OPMASK_DST0;
    h->dst[d].regKind = kind;
    h->dst[d].regNum = reg;
    h->dst[d].writeMask = mask(m);
    return h;
}

// The operandMask bit is what makes the printer show a source; slots from SCM_HIR_SOURCES up get
// their fields filled but no bit.
inline INSTR_DESCRIPTOR* src(INSTR_DESCRIPTOR* h, u32 slot, u32 kind, u32 reg, const char* s = "xyzw", u32 mod = 0) {
    if (slot < SCM_HIR_SOURCES)
        h->operandMask |= SCM_OPMASK_SRC(slot);
    h->src[slot].regKind = kind;
    h->src[slot].regNum = reg;
    h->src[slot].modifier = mod;
    swz(h->src[slot].swizzle, s);
    return h;
}

// One immediate value in all four entries (a one-component immediate).
inline INSTR_DESCRIPTOR* imm(INSTR_DESCRIPTOR* h, u32 slot, u32 value) {
    // The call to src comes first to set kind, mask bit and an all-x swizzle; with the value in
    // all four entries, any channel reads the same.
    src(h, slot, SCM_HK_IMMEDIATE, 0, "x");
    for (u32 c = 0; c < 4; ++c)
        h->src[slot].imm[c] = value;
    return h;
}

inline INSTR_DESCRIPTOR* label(INSTR_DESCRIPTOR* h, u32 n, u32 kind = SCM_HK_LABEL) {
    return src(h, 0, kind, n, "xyzw");
}

// DX10 test bits of IF, BREAKC, CALLC (control bits 7-9): nonzero / zero.
inline constexpr u32 kNZ = 128u;
inline constexpr u32 kZ = 0u;

// ---------------------------------------------------------------------------
// Printer.
// ---------------------------------------------------------------------------
inline std::string opName(u32 op) {
    // Two opcode ranges share names here (1 and 182 both print as "mov"), so equal text doesn't
    // prove equal opcodes. An opcode not listed, say 300, prints as "op300".
    static const std::map<u32, std::string> names = {
        {0, "nop"}, {1, "mov"}, {2, "add"}, {20, "m4x4"}, {25, "call"}, {26, "callnz"}, {27, "loop"}, {28, "ret"},
        {29, "endloop"}, {30, "label"}, {31, "dcl"}, {40, "if"}, {41, "ifc"}, {42, "else"}, {43, "endif"},
        {111, "and"}, {128, "add"}, {129, "and"}, {130, "break"}, {131, "breakc"}, {132, "call"}, {133, "callc"},
        {134, "case"}, {135, "continue"}, {138, "default"}, {146, "else"}, {149, "endif"}, {150, "endloop"},
        {151, "endswitch"}, {158, "iadd"}, {159, "if"}, {166, "imul"}, {172, "label"}, {176, "loop"}, {182, "mov"},
        {183, "movc"}, {184, "mul"}, {190, "ret"}, {191, "retc"}, {197, "sample"}, {204, "switch"},
        {223, "dcl_input"}, {229, "dcl_output"}, {232, "dcl_temps"}, {233, "dcl_indexable_temp"}, {241, "hs_decls"},
        {242, "hs_cp_phase"}, {243, "hs_fork_phase"}, {244, "hs_join_phase"}, {248, "fcall"},
        {281, "dcl_fork_instances"}};
    auto it = names.find(op);
    return it != names.end() ? it->second : "op" + std::to_string(op);
}

inline std::string regName(u32 kind, u32 reg) {
    switch (kind) {
    // Temporaries from 4096 up print with a "t", so r4095 is followed by t4096.
    case SCM_HK_TEMP: return reg >= 4096 ? "t" + std::to_string(reg) : "r" + std::to_string(reg);
    case SCM_HK_INPUT: return "v" + std::to_string(reg);
    case SCM_HK_CONST: return "c" + std::to_string(reg);
    case SCM_HK_CONSTBOOL: return "b" + std::to_string(reg);
    case SCM_HK_LABEL: return "l" + std::to_string(reg);
    case SCM_HK_PREDICATE: return "p" + std::to_string(reg);
    case SCM_HK_OUTPUT: return "o" + std::to_string(reg);
    case SCM_HK_INDEXABLE_TEMP: return "x" + std::to_string(reg);
    case SCM_HK_FUNCTION_BODY: return "fb" + std::to_string(reg);
    default: return "k" + std::to_string(kind) + ":" + std::to_string(reg);
    }
}

inline std::string maskText(u32 m) {
    std::string s;
    for (u32 c = 0; c < 4; ++c) {
        if (m & (1u << c))
            s += "xyzw"[c];
    }
    return s;
}

inline std::string swizzleText(const u32 sw[4]) {
    std::string s;
    // The & 3 keeps the index inside the four letters.
    for (u32 c = 0; c < 4; ++c)
        s += "xyzw"[sw[c] & 3u];
    // Trailing repeats are dropped: "xxxx" prints as "x".
    while (s.size() > 1 && s[s.size() - 1] == s[s.size() - 2])
        s.pop_back();
    // The short form reads back through swz to the same swizzle: x, y, y, y prints as "xy".
    return s;
}

inline std::string srcText(const VSSOURCE_tag& s) {
    if (s.regKind == SCM_HK_IMMEDIATE) {
        char buf[32];
        // Shows just the entry the first swizzle channel picks, as a signed integer: 0xFFFFFFFF is
        // l(-1), and the float 1.0 is l(1065353216). Modifiers are not shown for immediates.
        std::snprintf(buf, sizeof(buf), "l(%d)", static_cast<int>(s.imm[s.swizzle[0] & 3u]));
        return buf;
    }
    std::string t = regName(s.regKind, s.regNum);
    if (s.regKind != SCM_HK_LABEL && s.regKind != SCM_HK_FUNCTION_BODY)
        t += "." + swizzleText(s.swizzle);
    // Other modifier values leave no trace in the text.
    if (s.modifier == SCM_SRCMOD_NOT)
        t = "!" + t;
    else if (s.modifier == SCM_SRCMOD_NEG)
        t = "-" + t;
    return t;
}

inline std::string predText(u32 flags, u32 reg) {
    if (!(flags & SCM_HIRPRED_PRESENT))
        return "";
    return std::string("(") + ((flags & SCM_HIRPRED_NEGATE) ? "!" : "") + "p" + std::to_string(reg) + ") ";
}

// Gives lines such as "(p0) if_nz r0.x" or "mov r0.xy, r1.x". Operands appear by their operandMask
// bits, not by what their fields hold.
inline std::string print(const INSTR_DESCRIPTOR* h) {
    std::string t = predText(h->predFlags, h->predReg) + predText(h->pred2Flags, h->pred2Reg);
    t += opName(h->opcode);
    // 0x380 covers control bits 7-9; only the exact value kNZ prints "_nz", any other falls to
    // "_z".
    if ((h->opcode == 159 || h->opcode == 131 || h->opcode == 133) && (h->control & 0x380u) == kNZ)
        t += "_nz";
    else if (h->opcode == 159 || h->opcode == 131 || h->opcode == 133)
        t += "_z";
    std::vector<std::string> ops;
    if (h->operandMask & SCM_OPMASK_DST0)
        ops.push_back(regName(h->dst[0].regKind, h->dst[0].regNum) + "." + maskText(h->dst[0].writeMask));
    for (u32 i = 0; i < SCM_HIR_SOURCES; ++i) {
        if (h->operandMask & SCM_OPMASK_SRC(i))
            ops.push_back(srcText(h->src[i]));
    }
    for (size_t i = 0; i < ops.size(); ++i)
        t += (i == 0 ? " " : ", ") + ops[i];
    return t;
}

// The list from its head, one instruction per entry.
inline std::vector<std::string> listing(SCM_SHADER_INFO_KRV* sh) {
    std::vector<std::string> out;
    // Ends the walk after 100000 entries, so a list that loops back on itself still gives a finite
    // text.
    size_t guard = 0;
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(sh); h != nullptr && guard < 100000; h = h->next, ++guard)
        out.push_back(print(h));
    return out;
}

inline std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? " | " : "") + v[i];
    return s;
}

inline std::string text(SCM_SHADER_INFO_KRV* sh) { return joined(listing(sh)); }

// The list is linked both ways from its head to its end.
inline bool wellLinked(SCM_SHADER_INFO_KRV* sh) {
    // The head must have a null prev, and an empty list passes. The count turns an endless walk
    // into a failure.
    INSTR_DESCRIPTOR* prev = nullptr;
    size_t guard = 0;
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(sh); h != nullptr; prev = h, h = h->next) {
        if (h->prev != prev || ++guard > 100000)
            return false;
    }
    return true;
}

// The evaluator of structured HIR lives in the test kit.
using Evaluator = scmkit::HirEvaluator;

// Runs a list built by `build` with random temporaries r0-r7 (channel values
// from `values`), before and after `transform`, and compares r0-r7.
template <class Build, class Transform>
void expectSameResults(u32 version, Build&& build, Transform&& transform, const std::vector<u32>& values,
                       int trials = 24, u32 seed = 1) {
    // The fixed seed, with plain modulo instead of a library distribution, repeats the same inputs
    // on every run. `values` must not be empty, as its size is the divisor.
    std::mt19937 rng(seed);
    for (int t = 0; t < trials; ++t) {
        // Four channels a register: r2.z is init[4 * 2 + 2], entry 10.
        std::vector<u32> init(8 * 4);
        for (u32& v : init)
            v = values[rng() % values.size()];
        // Declared outside the block below so that the first run's registers outlive its shader.
        Evaluator before, after;
        {
            // This shader must be gone before the next is made: its destructor sets the active
            // shader to null, which would otherwise undo what the second constructor set.
            HirShader a(version);
            build(a);
            for (u32 r = 0; r < 8; ++r)
                for (u32 c = 0; c < 4; ++c)
                    before.setReg(r, c, init[4 * r + c]);
            before.run(a.get());
        }
        HirShader b(version);
        // The same build from the same start values, so a difference can come only from the
        // transform.
        build(b);
        transform(b);
        for (u32 r = 0; r < 8; ++r)
            for (u32 c = 0; c < 4; ++c)
                after.setReg(r, c, init[4 * r + c]);
        after.run(b.get());
        // Checked first, since a failure here means the list could not be evaluated even before
        // the rewrite. An ASSERT leaves the function, so the remaining trials are skipped.
        ASSERT_FALSE(before.failed) << before.why;
        ASSERT_FALSE(after.failed) << after.why << " in " << text(b.get());
        // Only r0-r7 are compared; a rewrite that changes other registers or outputs passes
        // unnoticed unless the change reaches these.
        for (u32 r = 0; r < 8; ++r)
            for (u32 c = 0; c < 4; ++c)
                ASSERT_EQ(before.reg(0, r, c), after.reg(0, r, c))
                    << "r" << r << "." << "xyzw"[c] << " differs, trial " << t << ": " << text(b.get());
    }
}

}  // namespace hirtest
