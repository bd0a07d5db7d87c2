// The token-stream generator of the test kit (see token_gen.h).
#include "kit/token_gen.h"

#include <random>

#include "kit/scm_test_kit.h"

namespace scmkit {

namespace {

// Token opcodes.
enum : uint32_t {
    kAdd = 0, kAnd = 1, kBreak = 2, kBreakc = 3, kCall = 4, kCallc = 5, kContinue = 7, kContinuec = 8,
    kElse = 18, kEndif = 21, kEndloop = 22, kEq = 24, kFrc = 26, kGe = 29, kIadd = 30, kIf = 31, kIeq = 32,
    kIge = 33, kIlt = 34, kImax = 36, kImin = 37, kIne = 39, kIneg = 40, kIshl = 41, kIshr = 42, kItof = 43,
    kLabel = 44, kLoop = 48, kLt = 49, kMad = 50, kMin = 51, kMax = 52, kMov = 54, kMovc = 55, kMul = 56,
    kNe = 57, kNot = 59, kOr = 60, kRet = 62, kRetc = 63, kUshr = 85, kXor = 87,
    kDclIndexRange = 91, kDclInput = 95, kDclOutput = 101, kDclOutputSiv = 103, kDclTemps = 104,
    kDclIndexableTemp = 105, kUaddc = 132, kUsubb = 133,
};
constexpr uint32_t kTestNonZero = 1u << 7;   // control bit of IF, BREAKC, CONTINUEC, RETC and CALLC
constexpr uint32_t kSaturate = 1u << 2;
constexpr uint32_t kTemps = 4;     // r0-r3 (r3: the main program's loop counters)
constexpr uint32_t kIndexReg = 4;  // r4: register indices, written only right before their use
constexpr uint32_t kXSize = 4;     // x0[4]
// Operand types and index representations.
constexpr uint32_t kTypeIndexable = 3, kTypeImm = 4, kTypeLabel = 10;
constexpr uint32_t kIndex0Relative = 3u << 22, kIndex1Relative = 3u << 25;   // immediate plus register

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
    Gen(uint32_t seed, const TokenShape& shape)
        : rng_(seed), shape_(shape), p_(1, 5, 0),
          extended_(shape.flags || shape.relative || shape.relativeOutputs || shape.guards || shape.routines > 0 ||
                    shape.counterLoops) {}

    std::vector<uint32_t> program() {
        p_.op(kDclInput, {dx10MaskOperand(1, 15), 0});
        p_.op(kDclOutputSiv, {dx10MaskOperand(2, 15), 0, 1});   // o0: the position
        for (uint32_t o = 1; o < 3; ++o)
            p_.op(kDclOutput, {dx10MaskOperand(2, 15), o});
        if (shape_.relativeOutputs)
            p_.op(kDclIndexRange, {dx10MaskOperand(2, 15), 1, 2});   // o1-o2
        // The extended shapes add r4 (indices) and a counter temporary per
        // routine, the counter loops one more for their counters.
        p_.op(kDclTemps, {extended_ ? kIndexReg + 1 + shape_.routines + (shape_.counterLoops ? 1u : 0u) : kTemps});
        if (shape_.relative)
            p_.op(kDclIndexableTemp, {0, kXSize, 4});
        // Every temporary gets a value: the input (swizzled) or constants.
        for (uint32_t r = 0; r < kTemps; ++r) {
            std::vector<uint32_t> t = {dx10MaskOperand(0, 15), r};
            if (r % 2 == 0)
                source(t, 1, 0, false);
            else
                immediate(t);
            p_.op(kMov, t);
        }
        if (shape_.relative) {
            for (uint32_t e = 0; e < kXSize; ++e) {
                std::vector<uint32_t> t = {dx10Operand(kTypeIndexable, 2, 0, 15, 2), 0, e};
                anySource(t, false);
                p_.op(kMov, t);
            }
        }
        // A RETC may end the program early: the outputs have values from the start.
        if (shape_.guards)
            writeOutputs();
        block(0, shape_.statements);
        writeOutputs();
        if (shape_.relativeOutputs) {
            // One of o1 and o2 again, through a register index.
            maskedIndex(1);
            std::vector<uint32_t> t = {dx10Operand(2, 2, 0, 15, 1) | kIndex0Relative, 1};
            indexOperand(t);
            anySource(t, false);
            p_.op(kMov, t);
        }
        p_.op(kRet);
        for (uint32_t r = 0; r < shape_.routines; ++r) {
            routine_ = static_cast<int32_t>(r);
            p_.op(kLabel, {dx10Operand(kTypeLabel, 0, 0, 0, 1), r});
            block(0, 1 + pick(shape_.statements / 2 + 1));
            p_.op(kRet);
        }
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
    void writeOutputs() {
        for (uint32_t o = 0; o < 3; ++o)
            p_.op(kMov, {dx10MaskOperand(2, 15), o, dx10Operand(0, 2, 1, swizzle(), 1), pick(kTemps)});
    }
    // The loop counters of the main program are in r3, a routine's in a
    // temporary of its own.
    uint32_t counterReg() const { return routine_ < 0 ? 3u : kIndexReg + 1u + static_cast<uint32_t>(routine_); }
    // and r4.c, <a channel>, mask: an index 0..mask in r4's channel c
    // (indexChannel_).
    void maskedIndex(uint32_t mask) {
        indexChannel_ = pick(2);
        std::vector<uint32_t> t = {dx10MaskOperand(0, 1u << indexChannel_), kIndexReg};
        const uint32_t k = pick(8);
        t.push_back(dx10Operand(k < 6 ? 0 : 1, 2, 2, pick(4), 1));
        t.push_back(k < 6 ? pick(kTemps) : 0u);
        t.push_back(dx10Operand(kTypeImm, 1, 0, 0, 0));
        t.push_back(mask);
        p_.op(kAnd, t);
    }
    void indexOperand(std::vector<uint32_t>& t) {
        t.push_back(dx10Operand(0, 2, 2, indexChannel_, 1));
        t.push_back(kIndexReg);
    }
    // A move into or out of x0 through a register index, or an add reading it.
    void relativeAccess() {
        const uint32_t mask = pick(2) ? 3u : 1u;
        maskedIndex(mask);
        const uint32_t base = pick(kXSize - mask);
        static const uint32_t kMasks[] = {15, 1, 6, 8, 9, 3};
        const uint32_t k = pick(3);
        if (k == 0) {
            std::vector<uint32_t> t = {dx10Operand(kTypeIndexable, 2, 0, kMasks[pick(6)], 2) | kIndex1Relative, 0,
                                       base};
            indexOperand(t);
            anySource(t, false);
            p_.op(kMov, t);
            return;
        }
        std::vector<uint32_t> t = {dx10MaskOperand(0, kMasks[pick(6)]), pick(kTemps - 1),
                                   dx10Operand(kTypeIndexable, 2, 1, swizzle(), 2) | kIndex1Relative, 0, base};
        indexOperand(t);
        if (k == 2)
            anySource(t, true);
        p_.op(k == 2 ? kAdd : kMov, t);
    }
    // uaddc or usubb: the sum or difference into one temporary, the carry or
    // borrow into another.
    void carryOp() {
        static const uint32_t kMasks[] = {15, 1, 6, 8, 9, 3};
        const uint32_t a = pick(kTemps - 1), b = (a + 1 + pick(kTemps - 2)) % (kTemps - 1);
        std::vector<uint32_t> t = {dx10MaskOperand(0, kMasks[pick(6)]), a, dx10MaskOperand(0, kMasks[pick(6)]), b};
        anySource(t, false);
        anySource(t, false);
        p_.op(pick(2) ? kUaddc : kUsubb, t);
    }
    // A test on a temporary's channel, zero or nonzero.
    void conditional(uint32_t opcode) { p_.op(opcode, test(), pick(2) ? kTestNonZero : 0u); }
    // A BREAK, CONTINUE or RET, conditional or under an IF.
    void guard() {
        const bool inLoop = !loops_.empty();
        const uint32_t k = pick(inLoop ? 5 : 2);
        const bool continueOk = inLoop && loops_.back();
        if (k == 0) {
            conditional(kRetc);
        } else if (k == 1) {
            p_.op(kIf, test(), pick(2) ? kTestNonZero : 0u);
            alu();
            p_.op(kRet);
            p_.op(kEndif);
        } else if (k == 2 || (k == 3 && !continueOk)) {
            conditional(kBreakc);
        } else if (k == 3) {
            conditional(kContinuec);
        } else {
            p_.op(kIf, test(), pick(2) ? kTestNonZero : 0u);
            alu();
            p_.op(continueOk && pick(2) ? kContinue : kBreak);
            p_.op(kEndif);
        }
    }
    // call l or callc l on a test, to a routine after the current one.
    void call() {
        const uint32_t first = static_cast<uint32_t>(routine_ + 1);
        const uint32_t target = first + pick(shape_.routines - first);
        if (pick(2)) {
            p_.op(kCall, {dx10Operand(kTypeLabel, 0, 0, 0, 1), target});
            return;
        }
        std::vector<uint32_t> t = test();
        t.push_back(dx10Operand(kTypeLabel, 0, 0, 0, 1));
        t.push_back(target);
        p_.op(kCallc, t, pick(2) ? kTestNonZero : 0u);
    }
    void alu() {
        if (shape_.flags && pick(6) == 0) {
            carryOp();
            return;
        }
        const Op* chosen = &kOps[pick(sizeof kOps / sizeof kOps[0])];
        // Without IFs, and in the straight-line body of a counter loop, no
        // operation whose translation branches either (MOVC selects by a branch).
        while ((!shape_.ifs || straightLine_) && chosen->opcode == kMovc)
            chosen = &kOps[pick(sizeof kOps / sizeof kOps[0])];
        const Op& op = *chosen;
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
            if (shape_.ifs && depth < shape_.maxDepth && k == 0) {
                p_.op(kIf, test(), pick(2) ? kTestNonZero : 0u);
                block(depth + 1, 1 + pick(3));
                if (pick(2)) {
                    p_.op(kElse);
                    block(depth + 1, 1 + pick(3));
                }
                p_.op(kEndif);
            } else if (shape_.loops && depth < shape_.maxDepth && k == 1) {
                countedLoop(depth);
            } else if (shape_.guards && k == 2) {
                guard();
            } else if (k == 3 && static_cast<int32_t>(shape_.routines) > routine_ + 1) {
                call();
            } else if (shape_.relative && k == 4) {
                relativeAccess();
            } else if (shape_.counterLoops && depth < shape_.maxDepth && k == 5) {
                counterLoop();
            } else {
                alu();
            }
        }
    }
    // mov c, 0; loop; ige t, c, n; breakc_nz t; body; iadd c, c, 1; endloop
    // (c and t are channels of r3, written only here: z and w for a loop at
    // depth 0, x and y for one nested in it, so an inner loop keeps the
    // outer one's counter; a routine's loops count in its own temporary.)
    // With guards, half the loops step the counter before the body, so that
    // the body may CONTINUE.
    void countedLoop(uint32_t depth) {
        const uint32_t n = 1 + pick(3);
        const uint32_t c = depth == 0 ? 2u : 0u, t = c + 1u, r = counterReg();
        const bool stepFirst = shape_.guards && pick(2) == 0;
        const std::vector<uint32_t> step = {dx10MaskOperand(0, 1u << c), r, dx10Operand(0, 2, 2, c, 1), r,
                                            dx10Operand(4, 1, 0, 0, 0), 1};
        p_.op(kMov, {dx10MaskOperand(0, 1u << c), r, dx10Operand(4, 1, 0, 0, 0), 0});
        p_.op(kLoop);
        p_.op(kIge, {dx10MaskOperand(0, 1u << t), r, dx10Operand(0, 2, 2, c, 1), r, dx10Operand(4, 1, 0, 0, 0), n});
        p_.op(kBreakc, {dx10Operand(0, 2, 2, t, 1), r}, kTestNonZero);
        if (stepFirst)
            p_.op(kIadd, step);
        loops_.push_back(stepFirst);
        block(depth + 1, 1 + pick(3));
        loops_.pop_back();
        if (!stepFirst)
            p_.op(kIadd, step);
        p_.op(kEndloop);
    }

    // mov c, start; loop; <test> t, ...; breakc t; body; iadd c, c, step;
    // endloop, with c and t the x and y of a temporary nothing else reads or
    // writes and a straight-line body of ALU instructions. The tests, each
    // leaving the loop exactly when the counter has reached the bound n:
    //   ige t, c, n; breakc_nz t      ilt t, c, n; breakc_z t
    // and, leaving once the counter has passed n:
    //   ilt t, n, c; breakc_nz t      ige t, n, c; breakc_z t
    // A quarter of the loops read the counter in the body (iadd into r0-r2).
    // The start is 0-2, the step 1-3 or now and then 60-67, the bound up to
    // six steps and a little past.
    void counterLoop() {
        const uint32_t r = kIndexReg + 1 + shape_.routines;
        // Now and then a step past what the compare's increment field holds (63).
        const uint32_t start = pick(3), step = pick(8) == 0 ? 60 + pick(8) : 1 + pick(3);
        const uint32_t bound = pick(6 * step + 3), form = pick(4);
        const bool readsCounter = pick(4) == 0;
        const uint32_t statements = 1 + pick(3);
        const uint32_t reader = readsCounter ? pick(statements) : statements;
        const std::vector<uint32_t> counter = {dx10Operand(0, 2, 2, 0, 1), r};
        const std::vector<uint32_t> limit = {dx10Operand(kTypeImm, 1, 0, 0, 0), bound};
        p_.op(kMov, {dx10MaskOperand(0, 1), r, dx10Operand(kTypeImm, 1, 0, 0, 0), start});
        p_.op(kLoop);
        std::vector<uint32_t> t = {dx10MaskOperand(0, 2), r};
        const bool counterFirst = form < 2;
        t.insert(t.end(), counterFirst ? counter.begin() : limit.begin(), counterFirst ? counter.end() : limit.end());
        t.insert(t.end(), counterFirst ? limit.begin() : counter.begin(), counterFirst ? limit.end() : counter.end());
        p_.op(form == 0 || form == 3 ? kIge : kIlt, t);
        p_.op(kBreakc, {dx10Operand(0, 2, 2, 1, 1), r}, form == 0 || form == 2 ? kTestNonZero : 0u);
        straightLine_ = true;
        for (uint32_t i = 0; i < statements; ++i) {
            if (i == reader) {
                static const uint32_t kMasks[] = {15, 1, 6, 8};
                const uint32_t d = pick(kTemps - 1);
                std::vector<uint32_t> a = {dx10MaskOperand(0, kMasks[pick(4)]), d, dx10Operand(0, 2, 1, swizzle(), 1),
                                           d};
                a.insert(a.end(), counter.begin(), counter.end());
                p_.op(kIadd, a);
            }
            alu();
        }
        straightLine_ = false;
        p_.op(kIadd, {dx10MaskOperand(0, 1), r, dx10Operand(0, 2, 2, 0, 1), r, dx10Operand(kTypeImm, 1, 0, 0, 0), step});
        p_.op(kEndloop);
    }

    std::mt19937 rng_;
    TokenShape shape_;
    Dx10Program p_;
    bool extended_;
    int32_t routine_ = -1;       // the routine being written, -1 the main program
    uint32_t indexChannel_ = 0;  // the channel of r4 maskedIndex wrote
    std::vector<bool> loops_;    // the loops around the statement: whether each steps first
    bool straightLine_ = false;  // in a counter loop's body: no operation that branches
};

}  // namespace

std::vector<uint32_t> generateTokenProgram(uint32_t seed, const TokenShape& shape) {
    Gen g(seed, shape);
    return g.program();
}

}  // namespace scmkit
