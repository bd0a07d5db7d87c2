// The Direct3D 9 token-stream generator of the test kit (see token_gen_dx9.h).
#include "kit/token_gen_dx9.h"

#include <cstring>
#include <random>

#include "kit/scm_test_kit.h"

namespace scmkit {

namespace {

// Instruction opcodes.
enum : uint32_t {
    kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kRcp = 6, kDp3 = 8, kDp4 = 9, kMin = 10, kMax = 11,
    kSlt = 12, kSge = 13, kLrp = 18, kFrc = 19, kCall = 25, kCallnz = 26, kLoop = 27, kRet = 28, kEndloop = 29,
    kLabel = 30, kDcl = 31, kAbs = 35, kRep = 38, kEndrep = 39, kIf = 40, kIfc = 41, kElse = 42, kEndif = 43,
    kBreak = 44, kBreakc = 45, kMova = 46, kDefb = 47, kDefi = 48, kTexkill = 65, kTex = 66, kDef = 81, kCmp = 88,
    kDsx = 91, kDsy = 92, kSetp = 94, kBreakp = 96, kEnd = 0xFFFF,
};
// Register types.
enum : uint32_t {
    kTemp = 0, kInput = 1, kConst = 2, kAddr = 3, kRastOut = 4, kOutput = 6, kConstInt = 7, kColorOut = 8,
    kSampler = 10, kConstBool = 14, kLoopReg = 15, kLabelReg = 18, kPred = 19,
};
// Source modifiers.
constexpr uint32_t kNeg = 1, kAbsMod = 11, kAbsNeg = 12, kNot = 13;
constexpr uint32_t kSaturate = 1u << 20;   // destination modifier
constexpr uint32_t kTemps = 4;             // r0-r3 take the statements' results
constexpr uint32_t kIndexTemp = 4;         // r4: the values mova reads
constexpr uint32_t kTexTemp = 5;           // r5: texld results (pixel shaders)
constexpr uint32_t kDefinedConsts = 4;     // c0-c3
constexpr uint32_t kOutputLoopCount = 6;   // i6: the loop of the relative output writes
constexpr uint32_t kMaxLoops = 4;          // rep and loop nest at most four deep

uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
uint32_t replicate(uint32_t c) { return c * 0x55u; }

class Gen {
public:
    Gen(uint32_t seed, const Dx9TokenShape& shape) : rng_(seed), shape_(shape) {}

    std::vector<uint32_t> program() {
        t_.push_back((shape_.pixel ? 0xFFFF0000u : 0xFFFE0000u) | (model2() ? 0x0200u : 0x0300u));
        declarations();
        definitions();
        // Every temporary gets a value first: an input or a constant.
        for (uint32_t r = 0; r < kTemps + 2; ++r)
            emit(kMov, {dx9Dst(kTemp, r)}, {r % 2 == 0 ? inputSource(false) : constantSource(false)});
        // a0.x too, so that a relative read in a routine never reads it unset.
        if (vertex() && shape_.relative)
            emit(kMova, {dx9Dst(kAddr, 0, 1)}, {{dx9Src(kConst, 0, 0x00)}});
        block(0, shape_.statements);
        writeOutputs();
        if (relativeOutputs()) {
            emit(kLoop, {}, {{dx9Src(kLoopReg, 0)}, {dx9Src(kConstInt, kOutputLoopCount)}});
            emit(kMov, {dx9Dst(kOutput, 1, 15, true), dx9Src(kLoopReg, 0, 0x00)},
                 {{dx9Src(kTemp, pick(kTemps), swizzle())}});
            emit(kEndloop, {}, {});
        }
        emit(kRet, {}, {});
        for (uint32_t r = 0; r < shape_.routines; ++r) {
            routine_ = static_cast<int32_t>(r);
            emit(kLabel, {}, {{dx9Src(kLabelReg, r)}});
            block(0, 1 + pick(shape_.statements / 2 + 1));
            emit(kRet, {}, {});
        }
        t_.push_back(kEnd);
        return t_;
    }

private:
    using Operand = std::vector<uint32_t>;   // a source token and its relative-address token

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    bool vertex() const { return !shape_.pixel; }
    // vs_2_0: no predicates, if_comp, break, abs modifier or saturation; one
    // level of rep/loop, calls from the main program only.
    bool model2() const { return shape_.model2 && vertex(); }
    bool predicates() const { return shape_.predicates && !model2(); }
    bool relativeOutputs() const { return shape_.relativeOutputs && vertex() && !model2(); }
    uint32_t maxLoops() const { return model2() ? 1u : kMaxLoops; }

    // One instruction: destination tokens, then (predicated) the predicate
    // token, then the sources.
    void emit(uint32_t opcode, const std::vector<uint32_t>& dst, const std::vector<Operand>& srcs,
              uint32_t control = 0, const uint32_t* predicate = nullptr) {
        std::vector<uint32_t> body = dst;
        if (predicate != nullptr)
            body.push_back(*predicate);
        for (const Operand& s : srcs)
            body.insert(body.end(), s.begin(), s.end());
        t_.push_back(dx9Instr(opcode, static_cast<uint32_t>(body.size()), predicate != nullptr) |
                     ((control & 0xFFu) << 16));
        t_.insert(t_.end(), body.begin(), body.end());
    }
    void dcl(uint32_t usage, uint32_t index, uint32_t dst) {
        t_.push_back(dx9Instr(kDcl, 2));
        t_.push_back(0x80000000u | usage | (index << 16));
        t_.push_back(dst);
    }

    // vs_3_0: v0 (position), v1 (texture coordinate 0) in, o0 (position),
    // o1-o2 (texture coordinates 0-1) out. ps_3_0: v0-v1 (texture
    // coordinates 0-1) in, oC0 out, the 2D sampler s0.
    void declarations() {
        if (vertex()) {
            dcl(0, 0, dx9Dst(kInput, 0));
            dcl(5, 0, dx9Dst(kInput, 1));
            if (model2())   // oPos and oT0-oT1 need no declaration
                return;
            dcl(0, 0, dx9Dst(kOutput, 0));
            dcl(5, 0, dx9Dst(kOutput, 1));
            dcl(5, 1, dx9Dst(kOutput, 2));
            return;
        }
        dcl(5, 0, dx9Dst(kInput, 0));
        dcl(5, 1, dx9Dst(kInput, 1));
        t_.push_back(dx9Instr(kDcl, 2));
        t_.push_back(0x80000000u | (2u << 27));   // 2D
        t_.push_back(dx9Dst(kSampler, 0));
    }
    // c0-c3: small whole numbers (which mova may read) and fractions;
    // i0-i3: counts 0-4, starts 0-3, steps 0-2; b0 true, b1 false.
    void definitions() {
        static const float kFloats[] = {0.0f, 1.0f, 2.0f, 3.0f, 0.5f, -1.0f, 0.25f, -2.5f, 1.5f};
        for (uint32_t c = 0; c < kDefinedConsts; ++c) {
            t_.push_back(dx9Instr(kDef, 5));
            t_.push_back(dx9Dst(kConst, c));
            for (uint32_t k = 0; k < 4; ++k)
                t_.push_back(floatBits(c == 0 ? static_cast<float>(k % 2) : kFloats[pick(9)]));
        }
        for (uint32_t i = 0; i < 4; ++i) {
            t_.push_back(dx9Instr(kDefi, 5));
            t_.push_back(dx9Dst(kConstInt, i));
            t_.push_back(pick(5));
            t_.push_back(pick(4));
            t_.push_back(pick(3));
            t_.push_back(0);
        }
        if (relativeOutputs()) {   // two runs, aL 0 and 1
            t_.push_back(dx9Instr(kDefi, 5));
            t_.push_back(dx9Dst(kConstInt, kOutputLoopCount));
            t_.push_back(2);
            t_.push_back(0);
            t_.push_back(1);
            t_.push_back(0);
        }
        for (uint32_t b = 0; b < 2; ++b) {
            t_.push_back(dx9Instr(kDefb, 2));
            t_.push_back(dx9Dst(kConstBool, b));
            t_.push_back(b == 0 ? 1u : 0u);
        }
    }
    void writeOutputs() {
        if (model2()) {
            emit(kMov, {dx9Dst(kRastOut, 0)}, {{dx9Src(kTemp, pick(kTemps), swizzle())}});
            for (uint32_t o = 0; o < 2; ++o)
                emit(kMov, {dx9Dst(kOutput, o)}, {{dx9Src(kTemp, pick(kTemps), swizzle())}});
            return;
        }
        if (vertex()) {
            for (uint32_t o = 0; o < 3; ++o)
                emit(kMov, {dx9Dst(kOutput, o)}, {{dx9Src(kTemp, pick(kTemps), swizzle())}});
            return;
        }
        emit(kMov, {dx9Dst(kColorOut, 0)}, {{dx9Src(kTemp, pick(kTemps), swizzle())}});
    }

    uint32_t swizzle() {
        static const uint32_t kSw[] = {0xE4, 0x00, 0x55, 0xAA, 0xFF, 0xB1, 0x1B, 0x4E, 0x93, 0x39};
        return kSw[pick(10)];
    }
    uint32_t mask() {
        static const uint32_t kMasks[] = {15, 1, 2, 4, 8, 3, 12, 5, 7};
        return kMasks[pick(9)];
    }
    uint32_t modifier(bool modifiers) {
        static const uint32_t kMods[] = {kNeg, kAbsMod, kAbsNeg};
        return modifiers && pick(4) == 0 ? kMods[model2() ? 0 : pick(3)] : 0u;
    }
    Operand inputSource(bool modifiers) {
        return {dx9Src(kInput, pick(2), swizzle(), modifier(modifiers && shape_.inputModifiers))};
    }
    // A defined constant or one the program does not define.
    Operand constantSource(bool modifiers) {
        const uint32_t c = pick(2) ? pick(kDefinedConsts) : kDefinedConsts + pick(12);
        return {dx9Src(kConst, c, swizzle(), modifier(modifiers))};
    }
    // c[a0.x + k] or, inside a loop, c[aL + k]: k from 4, past the defined
    // constants.
    Operand relativeSource(bool modifiers) {
        const bool loopIndex = loopDepth_ > 0 && loopRegLive_ > 0 && pick(2) == 0;
        const uint32_t k = kDefinedConsts + pick(8);
        return {dx9Src(kConst, k, swizzle(), modifier(modifiers), true),
                loopIndex ? dx9Src(kLoopReg, 0, 0x00) : dx9Src(kAddr, 0, 0x00)};
    }
    Operand anySource(bool modifiers) {
        const uint32_t k = pick(12);
        if (k < 6)
            return {dx9Src(kTemp, pick(kTemps), swizzle(), modifier(modifiers))};
        if (k < 8)
            return inputSource(modifiers);
        if (k < 9 && shape_.pixel)
            return {dx9Src(kTemp, kTexTemp, swizzle(), modifier(modifiers))};
        if (k < 10 && vertex() && shape_.relative)
            return relativeSource(modifiers);
        return constantSource(modifiers);
    }
    // A scalar operand (one replicated channel) of a compare.
    Operand scalarSource() {
        Operand s = anySource(false);
        s[0] = (s[0] & ~(0xFFu << 16)) | (replicate(pick(4)) << 16);
        return s;
    }
    uint32_t predicateToken(bool scalar) {
        const uint32_t sw = scalar || pick(2) ? replicate(pick(4)) : 0xE4u;
        return dx9Src(kPred, 0, sw, pick(3) == 0 ? kNot : 0u);
    }
    uint32_t compare() { return 1u + pick(6); }   // gt eq ge lt ne le

    void alu() {
        struct Op {
            uint32_t opcode, sources;
            bool pixelOnly;
        };
        static const Op kOps[] = {
            {kAdd, 2, false}, {kSub, 2, false}, {kMul, 2, false}, {kMad, 3, false}, {kMin, 2, false},
            {kMax, 2, false}, {kSlt, 2, false}, {kSge, 2, false}, {kFrc, 1, false}, {kDp3, 2, false},
            {kDp4, 2, false}, {kLrp, 3, false}, {kAbs, 1, false}, {kMov, 1, false}, {kRcp, 1, false},
            {kCmp, 3, true},  {kDsx, 1, true},  {kDsy, 1, true},
        };
        const Op* op = &kOps[pick(sizeof kOps / sizeof kOps[0])];
        // Derivatives only where every lane of a quad runs.
        while ((op->pixelOnly && vertex()) || ((op->opcode == kDsx || op->opcode == kDsy) && !uniform_))
            op = &kOps[pick(sizeof kOps / sizeof kOps[0])];
        uint32_t dst = dx9Dst(kTemp, pick(kTemps), op->opcode == kRcp ? (1u << pick(4)) : mask());
        if (pick(5) == 0 && !model2())
            dst |= kSaturate;
        std::vector<Operand> srcs;
        for (uint32_t s = 0; s < op->sources; ++s) {
            srcs.push_back(anySource(true));
            if (op->opcode == kRcp)   // a scalar source
                srcs.back()[0] = (srcs.back()[0] & ~(0xFFu << 16)) | (replicate(pick(4)) << 16);
        }
        uint32_t pred = 0;
        const bool predicated = predicates() && predSet_ && pick(4) == 0;
        if (predicated)
            pred = predicateToken(false);
        emit(op->opcode, {dst}, srcs, 0, predicated ? &pred : nullptr);
    }
    // setp_cc p0.mask, a, b.
    void setp() {
        emit(kSetp, {dx9Dst(kPred, 0, mask())}, {anySource(true), anySource(true)}, compare());
        predSet_ = true;
    }
    // mova a0.x from r4.x, which holds 0 or 1 (slt) or a defined whole number.
    void mova() {
        if (pick(2))
            emit(kSlt, {dx9Dst(kTemp, kIndexTemp, 1)}, {scalarSource(), scalarSource()});
        else
            emit(kMov, {dx9Dst(kTemp, kIndexTemp, 1)}, {{dx9Src(kConst, 0, replicate(pick(4)))}});
        emit(kMova, {dx9Dst(kAddr, 0, 1)}, {{dx9Src(kTemp, kIndexTemp, 0x00)}});
    }
    // texld r5, coordinate, s0 (or r0-r3 as the destination), or texkill.
    void sample() {
        if (pick(6) == 0) {
            emit(kTexkill, {dx9Dst(kTemp, pick(kTemps), 7)}, {});
            return;
        }
        const uint32_t dst = pick(2) ? kTexTemp : pick(kTemps);
        const Operand coord = pick(2) ? inputSource(false) : Operand{dx9Src(kTemp, pick(kTemps), swizzle())};
        emit(kTex, {dx9Dst(kTemp, dst)}, {coord, {dx9Src(kSampler, 0)}});
    }
    void call() {
        const uint32_t first = static_cast<uint32_t>(routine_ + 1);
        const uint32_t target = first + pick(shape_.routines - first);
        const uint32_t k = pick(3);
        if (k == 0) {
            emit(kCall, {}, {{dx9Src(kLabelReg, target)}});
        } else if (k == 1 || !predicates() || !predSet_) {
            emit(kCallnz, {}, {{dx9Src(kLabelReg, target)}, {dx9Src(kConstBool, pick(2), 0, pick(2) ? kNot : 0u)}});
        } else {
            emit(kCallnz, {}, {{dx9Src(kLabelReg, target)}, {predicateToken(true)}});
        }
    }
    // break, breakc or breakp, alone or under an if.
    void leave() {
        const uint32_t k = pick(predicates() && predSet_ ? 4 : 3);
        if (k == 0) {
            emit(kBreakc, {}, {scalarSource(), scalarSource()}, compare());
        } else if (k == 1) {
            emit(kIfc, {}, {scalarSource(), scalarSource()}, compare());
            alu();
            emit(kBreak, {}, {});
            emit(kEndif, {}, {});
        } else if (k == 2) {
            emit(kIf, {}, {{dx9Src(kConstBool, pick(2))}});
            emit(kBreak, {}, {});
            emit(kEndif, {}, {});
        } else {
            emit(kBreakp, {}, {{predicateToken(true)}});
        }
    }
    void ifBlock(uint32_t depth) {
        const uint32_t k = model2() ? 0u : pick(predicates() && predSet_ ? 3 : 2);
        if (k == 0)
            emit(kIf, {}, {{dx9Src(kConstBool, pick(2))}});
        else if (k == 1)
            emit(kIfc, {}, {scalarSource(), scalarSource()}, compare());
        else
            emit(kIf, {}, {{predicateToken(true)}});
        block(depth + 1, 1 + pick(3));
        if (pick(2)) {
            emit(kElse, {}, {});
            block(depth + 1, 1 + pick(3));
        }
        emit(kEndif, {}, {});
    }
    // rep i# or loop aL, i#: i0-i3 defined, i4-i5 the driver's counts.
    void loop(uint32_t depth) {
        const uint32_t i = pick(3) == 0 ? 4u + pick(2) : pick(4);
        const bool withAl = pick(2) == 0;
        if (withAl)
            emit(kLoop, {}, {{dx9Src(kLoopReg, 0)}, {dx9Src(kConstInt, i)}});
        else
            emit(kRep, {}, {{dx9Src(kConstInt, i)}});
        loopDepth_++;
        // aL names the innermost loop ... endloop; a rep inside keeps it.
        const uint32_t savedAl = loopRegLive_;
        if (withAl)
            loopRegLive_ = 1;
        block(depth + 1, 1 + pick(4));
        loopRegLive_ = savedAl;
        loopDepth_--;
        emit(withAl ? kEndloop : kEndrep, {}, {});
    }
    void block(uint32_t depth, uint32_t n) {
        const bool uniform = uniform_;
        uniform_ = depth == 0 && routine_ < 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = pick(14);
            if (depth < shape_.maxDepth && k == 0) {
                ifBlock(depth);
            } else if (depth < shape_.maxDepth && loopDepth_ < maxLoops() && k <= 2) {
                loop(depth);
            } else if (loopDepth_ > 0 && k == 3 && !model2()) {
                leave();
            } else if (k == 4 && static_cast<int32_t>(shape_.routines) > routine_ + 1 && (!model2() || routine_ < 0)) {
                call();
            } else if (predicates() && k == 5) {
                setp();
            } else if (vertex() && shape_.relative && k == 6) {
                mova();
            } else if (shape_.pixel && k == 6) {
                sample();
            } else {
                alu();
            }
        }
        uniform_ = uniform;
    }

    std::mt19937 rng_;
    Dx9TokenShape shape_;
    std::vector<uint32_t> t_;
    int32_t routine_ = -1;      // the routine being written, -1 the main program
    uint32_t loopDepth_ = 0;    // rep and loop around the statement
    uint32_t loopRegLive_ = 0;  // 1 inside a loop ... endloop of this routine
    bool predSet_ = false;      // a setp came before (in program order)
    bool uniform_ = true;       // no if, loop or routine around the statement
};

}  // namespace

std::vector<uint32_t> generateDx9TokenProgram(uint32_t seed, const Dx9TokenShape& shape) {
    Gen g(seed, shape);
    return g.program();
}

}  // namespace scmkit
