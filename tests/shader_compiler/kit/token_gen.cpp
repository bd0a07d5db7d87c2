// The token-stream generator of the test kit (see token_gen.h).
#include "kit/token_gen.h"

#include <random>

#include "kit/scm_test_kit.h"

namespace scmkit {

namespace {

// Token opcodes.
enum : uint32_t {
    kAdd = 0, kAnd = 1, kBreakc = 3, kElse = 18, kEndif = 21, kEndloop = 22, kEq = 24, kFrc = 26, kGe = 29,
    kIadd = 30, kIf = 31, kIeq = 32, kIge = 33, kIlt = 34, kImax = 36, kImin = 37, kIne = 39, kIneg = 40,
    kIshl = 41, kIshr = 42, kItof = 43, kLoop = 48, kLt = 49, kMad = 50, kMin = 51, kMax = 52, kMov = 54,
    kMovc = 55, kMul = 56, kNe = 57, kNot = 59, kOr = 60, kRet = 62, kUshr = 85, kXor = 87,
    kDclInput = 95, kDclOutput = 101, kDclOutputSiv = 103, kDclTemps = 104,
};
constexpr uint32_t kTestNonZero = 1u << 7;   // control bit of IF and BREAKC
constexpr uint32_t kSaturate = 1u << 2;
constexpr uint32_t kTemps = 4;

struct Op {
    uint32_t opcode, sources;
    bool isFloat;   // source modifiers and saturation apply
};
const Op kOps[] = {
    {kAdd, 2, true},   {kMul, 2, true},   {kMad, 3, true},   {kMin, 2, true},   {kMax, 2, true},
    {kMov, 1, true},   {kFrc, 1, true},   {kEq, 2, true},    {kGe, 2, true},    {kLt, 2, true},
    {kNe, 2, true},    {kItof, 1, false}, {kIadd, 2, false}, {kAnd, 2, false},  {kOr, 2, false},
    {kXor, 2, false},  {kIshl, 2, false}, {kIshr, 2, false}, {kUshr, 2, false}, {kIeq, 2, false},
    {kIge, 2, false},  {kIlt, 2, false},  {kIne, 2, false},  {kImax, 2, false}, {kImin, 2, false},
    {kIneg, 1, false}, {kNot, 1, false},  {kMovc, 3, false},
};
const uint32_t kValues[] = {0, 1, 2, 3, 7, 31, 33, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x3F800000u, 0xBF800000u,
                            0x3F000000u, 0x40400000u, 0xC0000000u, 0x7FC00000u, 0x7F800000u, 0x00000001u, 0x4B800000u};

class Gen {
public:
    Gen(uint32_t seed, const TokenShape& shape) : rng_(seed), shape_(shape), p_(1, 5, 0) {}

    std::vector<uint32_t> program() {
        p_.op(kDclInput, {dx10MaskOperand(1, 15), 0});
        p_.op(kDclOutputSiv, {dx10MaskOperand(2, 15), 0, 1});   // o0: the position
        for (uint32_t o = 1; o < 3; ++o)
            p_.op(kDclOutput, {dx10MaskOperand(2, 15), o});
        p_.op(kDclTemps, {kTemps});
        // Every temporary gets a value: the input (swizzled) or constants.
        for (uint32_t r = 0; r < kTemps; ++r) {
            std::vector<uint32_t> t = {dx10MaskOperand(0, 15), r};
            if (r % 2 == 0)
                source(t, 1, 0, false);
            else
                immediate(t);
            p_.op(kMov, t);
        }
        block(0, shape_.statements);
        for (uint32_t o = 0; o < 3; ++o)
            p_.op(kMov, {dx10MaskOperand(2, 15), o, dx10Operand(0, 2, 1, swizzle(), 1), pick(kTemps)});
        p_.op(kRet);
        return p_.finish();
    }

private:
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    uint32_t value() { return kValues[pick(sizeof kValues / sizeof kValues[0])]; }
    uint32_t swizzle() {
        static const uint32_t kSw[] = {0xE4, 0x00, 0xB1, 0x1A, 0x1B, 0x55, 0xFF, 0x4E};
        return kSw[pick(8)];
    }
    void immediate(std::vector<uint32_t>& t) {
        t.push_back(dx10Operand(4, 2, 0, 0, 0));
        const uint32_t v = value();
        for (uint32_t c = 0; c < 4; ++c)
            t.push_back(pick(3) == 0 ? value() : v);
    }
    // A source: a temporary (or the input, type 1) with a swizzle and,
    // for float operations, now and then a modifier (an extended operand).
    void source(std::vector<uint32_t>& t, uint32_t type, uint32_t reg, bool modifiers) {
        const uint32_t mod = modifiers && pick(4) == 0 ? 1u + pick(3) : 0u;   // neg, abs, abs neg
        t.push_back(dx10Operand(type, 2, 1, swizzle(), 1) | (mod != 0 ? 0x80000000u : 0u));
        if (mod != 0)
            t.push_back(1u | (mod << 6));
        t.push_back(reg);
    }
    void anySource(std::vector<uint32_t>& t, bool modifiers) {
        const uint32_t k = pick(8);
        if (k < 5)
            source(t, 0, pick(kTemps), modifiers);
        else if (k < 6)
            source(t, 1, 0, modifiers);
        else
            immediate(t);
    }
    void alu() {
        const Op& op = kOps[pick(sizeof kOps / sizeof kOps[0])];
        static const uint32_t kMasks[] = {15, 1, 6, 8, 9, 3};
        // Destinations r0-r2: r3 holds the loop counters.
        std::vector<uint32_t> t = {dx10MaskOperand(0, kMasks[pick(6)]), pick(kTemps - 1)};
        for (uint32_t s = 0; s < op.sources; ++s)
            anySource(t, op.isFloat);
        p_.op(op.opcode, t, op.isFloat && op.opcode != kEq && op.opcode != kGe && op.opcode != kLt &&
                                    op.opcode != kNe && pick(5) == 0
                                ? kSaturate
                                : 0u);
    }
    // A scalar test operand: channel c of a temporary.
    std::vector<uint32_t> test() { return {dx10Operand(0, 2, 2, pick(4), 1), pick(kTemps)}; }
    void block(uint32_t depth, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = pick(10);
            if (depth < shape_.maxDepth && k == 0) {
                p_.op(kIf, test(), pick(2) ? kTestNonZero : 0u);
                block(depth + 1, 1 + pick(3));
                if (pick(2)) {
                    p_.op(kElse);
                    block(depth + 1, 1 + pick(3));
                }
                p_.op(kEndif);
            } else if (shape_.loops && depth < shape_.maxDepth && k == 1) {
                countedLoop(depth);
            } else {
                alu();
            }
        }
    }
    // mov c, 0; loop; ige t, c, n; breakc_nz t; body; iadd c, c, 1; endloop
    // (c and t are channels of r3, written only here: z and w for a loop at
    // depth 0, x and y for one nested in it, so an inner loop keeps the
    // outer one's counter.)
    void countedLoop(uint32_t depth) {
        const uint32_t n = 1 + pick(3);
        const uint32_t c = depth == 0 ? 2u : 0u, t = c + 1u;
        p_.op(kMov, {dx10MaskOperand(0, 1u << c), 3, dx10Operand(4, 1, 0, 0, 0), 0});
        p_.op(kLoop);
        p_.op(kIge, {dx10MaskOperand(0, 1u << t), 3, dx10Operand(0, 2, 2, c, 1), 3, dx10Operand(4, 1, 0, 0, 0), n});
        p_.op(kBreakc, {dx10Operand(0, 2, 2, t, 1), 3}, kTestNonZero);
        block(depth + 1, 1 + pick(3));
        p_.op(kIadd, {dx10MaskOperand(0, 1u << c), 3, dx10Operand(0, 2, 2, c, 1), 3, dx10Operand(4, 1, 0, 0, 0), 1});
        p_.op(kEndloop);
    }

    std::mt19937 rng_;
    TokenShape shape_;
    Dx10Program p_;
};

}  // namespace

std::vector<uint32_t> generateTokenProgram(uint32_t seed, const TokenShape& shape) {
    Gen g(seed, shape);
    return g.program();
}

}  // namespace scmkit
