// Constant evaluation and folding: the edge cases of each opcode family as bit
// patterns, a sweep of special values through the compiler's evaluation and
// the test kit's own, and the constant-reassociation answers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_ssa.h"

using namespace scmkit;

namespace {

// Expected results are held as bit patterns because a float comparison could not judge them: +0
// and -0 compare equal, and a NaN compares unequal to itself. The two denormals differ in sign and
// payload, so a flushed result can be told from one passed through.
constexpr uint32_t kNaN = 0x7FC00000u, kInf = 0x7F800000u, kNegInf = 0xFF800000u, kNegZero = 0x80000000u;
constexpr uint32_t kDenorm = 0x00000010u, kNegDenorm = 0x80000020u;
uint32_t f(float x) { return scmFloatBits_krv(x); }

// One instruction with immediate sources.
struct Fold {
    // Rows fill these fields by position, so their order is part of every table below: in
    // {EU_OP_FMOV, {f(8.0f)}, 0, false, 0, 0, 12} the last number is dstScale. A field added
    // anywhere but at the end would silently shift the meaning of the rows.
    uint32_t opcode;
    std::vector<uint32_t> src;
    uint32_t cmp = 0;
    bool isSigned = false;
    // A signed shift applied to source 0 before the operation, positive to the left. IADD of 3 and
    // 1 with shift 2 gives (3 << 2) + 1 = 13. With shift -1 and 0x80000000, IADD copies the sign
    // bit down (0xC0000000) while AND shifts in a zero (0x40000000).
    int32_t shift = 0;
    // dstMod 1 saturates the result. dstScale is a code and not a factor: 1 doubles, 12 divides by
    // 16 and 5 leaves the value alone.
    uint32_t dstMod = 0, dstScale = 0;
    // One modifier for each source, in source order. The list may be shorter than src; the sources
    // past its end keep the modifier MirKit::imm gave them.
    std::vector<uint32_t> srcMod = {};
};

// Folds and returns channel 0 and 1 of the result (ok false when not folded).
bool fold(MirKit& kit, const Fold& c, uint32_t out[2]) {
    // Each call adds a fresh instruction to the kit's shader, so a row's modifiers, shift and
    // flags cannot leak into the next row even though the rows share one kit.
    MIR_INST_KRV* m = kit.add(c.opcode);
    m->compareMode = c.cmp;
    if (c.isSigned)
        m->mirFlags |= SCM_MIRF_SIGNED;
    // The source shift travels in srcSwapped, whatever that field's name suggests.
    m->srcSwapped = c.shift;
    m->dstResultMod = c.dstMod;
    m->dstShift = c.dstScale;
    for (size_t k = 0; k < c.src.size(); ++k) {
        m->src[k] = MirKit::imm(c.src[k]);
        if (k < c.srcMod.size())
            m->src[k].modifier = c.srcMod[k];
    }
    MIR_SRC_REG res;
    // The result starts as a recognisable pattern, so a channel the folding leaves unwritten shows
    // up as 0xABABABAB instead of passing for an expected zero.
    std::memset(&res, 0xAB, sizeof(res));
    // The folding returns 0 on success, the reverse of this helper's own result. On a refusal out
    // is left as the caller had it.
    if (scmConstantFolding_krv(kit.shader(), m, &res, 0) != 0)
        return false;
    // Two channels are handed back because IMUL32 spreads its 64-bit product over them, low word
    // in channel 0 and high word in channel 1: 0x10000 x 0x10000 gives 0 and 1.
    out[0] = res.constValue.v[0];
    out[1] = res.constValue.v[1];
    return true;
}

// One table line: the text printed on failure, the instruction to fold, and the words expected in
// channels 0 and 1.
struct Row {
    const char* what;
    Fold in;
    uint32_t expect;
    uint32_t expect1 = 0xDEADu;   // checked when not 0xDEAD
};

}  // namespace

// Folds each row and compares bits, so that a result computed at compile time is pinned down to
// the sign of a zero. The rows show that abs does more than clear the sign bit (+0 becomes -0, and
// a NaN changes sign), and that FADD flushes denormals where a plain FMOV keeps them.
TEST(ConstFold, EdgeCasesPerOpcodeFamily) {
    MirKit kit;
    // Some rows traced: SHL by 33 uses the count modulo 32, so 1 becomes 2. IMUL16 takes the low
    // half of 0x1FFFF, which is -1 signed and 65535 unsigned, so times 3 gives 0xFFFFFFFD or
    // 0x2FFFD. In the FMAD row (1 + 2^-12)^2 is 1 + 2^-11 + 2^-24; rounding the product drops the
    // last term and the sum is exactly 0, where a fused multiply-add would leave 2^-24.
    const std::vector<Row> rows = {
        {"abs +0 gives -0", {EU_OP_FMOV, {0}, 0, false, 0, 0, 0, {SCM_MIRMOD_ABS}}, kNegZero},
        {"negabs -0 gives +0", {EU_OP_FMOV, {kNegZero}, 0, false, 0, 0, 0, {SCM_MIRMOD_NEGABS}}, 0},
        {"abs of NaN changes sign", {EU_OP_FMOV, {kNaN}, 0, false, 0, 0, 0, {SCM_MIRMOD_ABS}}, kNaN ^ 0x80000000u},
        {"integer abs of the most negative", {EU_OP_IADD, {0x80000000u, 0}, 0, false, 0, 0, 0, {SCM_MIRMOD_ABS}},
         0x80000000u},
        {"FADD of two denormals flushes", {EU_OP_FADD, {kDenorm, kNegDenorm}}, 0},
        {"FADD of -denormal and -0", {EU_OP_FADD, {kNegDenorm, kNegZero}}, kNegZero},
        {"FMOV keeps a denormal", {EU_OP_FMOV, {kDenorm}}, kDenorm},
        {"saturate NaN", {EU_OP_FMOV, {kNaN}, 0, false, 0, 1}, 0},
        {"saturate 1.5", {EU_OP_FADD, {f(1.0f), f(0.5f)}, 0, false, 0, 1}, f(1.0f)},
        {"saturate -0", {EU_OP_FMUL, {kNegZero, f(1.0f)}, 0, false, 0, 1}, 0},
        {"RCP +0", {EU_OP_RCP, {0}}, kInf},
        {"RCP -0", {EU_OP_RCP, {kNegZero}}, kNegInf},
        {"RSQ of a negative value", {EU_OP_RSQ, {f(-4.0f)}}, 0xDEAD0000u},   // NaN, checked below
        {"RSQ 4", {EU_OP_RSQ, {f(4.0f)}}, f(0.5f)},
        {"LOG 0", {EU_OP_LOG, {0}}, kNegInf},
        {"EXP -inf", {EU_OP_EXP, {kNegInf}}, 0},
        {"FCMP ne with NaN", {EU_OP_FCMP, {kNaN, f(1.0f)}, SCM_CMP_NE}, 0xFFFFFFFFu},
        {"FCMP gt with NaN", {EU_OP_FCMP, {kNaN, f(1.0f)}, SCM_CMP_GT}, 0},
        {"FCMP eq with NaN", {EU_OP_FCMP, {kNaN, kNaN}, SCM_CMP_EQ}, 0},
        {"FCMP ge with NaN", {EU_OP_FCMP, {f(1.0f), kNaN}, SCM_CMP_GE}, 0},
        {"FCMP lt with NaN", {EU_OP_FCMP, {kNaN, f(1.0f)}, SCM_CMP_LT}, 0},
        {"FCMP le with NaN", {EU_OP_FCMP, {kNaN, f(1.0f)}, SCM_CMP_LE}, 0},
        {"ICMP lt signed", {EU_OP_ICMP, {0xFFFFFFFFu, 1}, SCM_CMP_LT, true}, 0xFFFFFFFFu},
        {"ICMP lt unsigned", {EU_OP_ICMP, {0xFFFFFFFFu, 1}, SCM_CMP_LT, false}, 0},
        {"IADD with shift -1", {EU_OP_IADD, {0x80000000u, 0}, 0, false, -1}, 0xC0000000u},
        {"AND with shift -1", {EU_OP_AND, {0x80000000u, 0xFFFFFFFFu}, 0, false, -1}, 0x40000000u},
        {"IADD with shift 2", {EU_OP_IADD, {3, 1}, 0, false, 2}, 13},
        {"SHL by 33", {EU_OP_SHL, {1, 33}}, 2},
        {"SHR arithmetic", {EU_OP_SHR, {0x80000000u, 4}, 0, true}, 0xF8000000u},
        {"SHR logical by 32", {EU_OP_SHR, {0x80000000u, 32}}, 0x80000000u},
        {"IMUL32 0x10000^2", {EU_OP_IMUL32, {0x10000u, 0x10000u}}, 0, 1},
        {"IMUL32 signed -1 x 2", {EU_OP_IMUL32, {0xFFFFFFFFu, 2}, 0, true}, 0xFFFFFFFEu, 0xFFFFFFFFu},
        {"IMUL32 unsigned -1 x 2", {EU_OP_IMUL32, {0xFFFFFFFFu, 2}, 0, false}, 0xFFFFFFFEu, 1},
        {"ICLAMP signed", {EU_OP_ICLAMP, {0xFFFFFFFBu, 10}, 0, true}, 0},
        {"ICLAMP unsigned", {EU_OP_ICLAMP, {0xFFFFFFFBu, 10}, 0, false}, 10},
        {"IMUL16 signed", {EU_OP_IMUL16, {0x1FFFFu, 3}, 0, true}, 0xFFFFFFFDu},
        {"IMUL16 unsigned", {EU_OP_IMUL16, {0x1FFFFu, 3}, 0, false}, 0x2FFFDu},
        {"IMUL24 wraps", {EU_OP_IMUL24, {0x80000001u, 2}}, 2},
        {"MIN with NaN gives b", {EU_OP_MIN, {kNaN, f(2.0f)}}, f(2.0f)},
        {"MAX", {EU_OP_MAX, {f(-1.0f), f(2.0f)}}, f(2.0f)},
        {"CLAMP", {EU_OP_CLAMP, {f(-3.0f), f(2.0f)}}, 0},
        {"FRC -1.25", {EU_OP_FRC, {f(-1.25f)}}, f(0.75f)},
        {"ROUND_NE halves to even", {EU_OP_ROUND_NE, {f(2.5f)}}, f(2.0f)},
        {"ROUND_PI", {EU_OP_ROUND_PI, {f(-1.5f)}}, f(-1.0f)},
        {"FLTFX signed with the folding format", {EU_OP_FLTFX, {f(-7.9f), SCM_FLTFX_FOLD_FORMAT}, 0, true},
         static_cast<uint32_t>(-7)},
        {"FXTFL unsigned", {EU_OP_FXTFL, {0xFFFFFFFFu, SCM_FLTFX_FOLD_FORMAT}}, f(4294967296.0f)},
        {"SEL by channel 0 of source 2", {EU_OP_SEL, {f(1.0f), f(2.0f), 0}}, f(2.0f)},
        {"SEL flushes a denormal selector", {EU_OP_SEL, {f(1.0f), f(2.0f), kDenorm}}, f(2.0f)},
        {"FMAD rounds the product first", {EU_OP_FMAD, {f(1.0f + 1.0f / 4096), f(1.0f + 1.0f / 4096), f(-(1.0f + 1.0f / 2048))}},
         f(0.0f)},
        {"FMAD2", {EU_OP_FMAD2, {f(3.0f), f(2.0f), f(1.0f)}}, f(4.0f)},
        {"NOR", {EU_OP_NOR, {0xF0u, 0x0Fu}}, 0xFFFFFF00u},
        {"XORI", {EU_OP_XORI, {0xFFu, 0x0Fu}}, 0xF0u},
        {"ISUB", {EU_OP_ISUB, {1, 2}}, 0xFFFFFFFFu},
        {"IMIN signed", {EU_OP_IMIN, {0xFFFFFFFFu, 1}, 0, true}, 0xFFFFFFFFu},
        {"IMAX unsigned", {EU_OP_IMAX, {0xFFFFFFFFu, 1}}, 0xFFFFFFFFu},
        {"scale 12 divides by 16", {EU_OP_FMOV, {f(8.0f)}, 0, false, 0, 0, 12}, f(0.5f)},
        {"scale 1 doubles", {EU_OP_FMOV, {f(3.0f)}, 0, false, 0, 0, 1}, f(6.0f)},
        {"scale 5 does nothing", {EU_OP_FMOV, {f(3.0f)}, 0, false, 0, 0, 5}, f(3.0f)},
    };
    for (const Row& r : rows) {
        uint32_t out[2] = {0, 0};
        // A refusal ends the test here, since out would hold no result worth comparing.
        ASSERT_TRUE(fold(kit, r.in, out)) << r.what;
        // 0xDEAD0000 in expect is a marker that accepts any NaN, so it cannot serve as a real
        // expected word in this table. The exact NaN that RSQ of -4 gives is checked in
        // NaNsFollowTheEuRule.
        if (r.expect == 0xDEAD0000u) {
            EXPECT_TRUE(scmIsNaN_krv(scmBitsFloat_krv(out[0]))) << r.what;
        } else {
            EXPECT_EQ(out[0], r.expect) << r.what;
        }
        // Of the rows above, the IMUL32 ones set expect1. Signed -1 x 2 and unsigned 0xFFFFFFFF x
        // 2 share the low word 0xFFFFFFFE and differ in the high word, 0xFFFFFFFF against 1.
        if (r.expect1 != 0xDEADu) {
            EXPECT_EQ(out[1], r.expect1) << r.what;
        }
    }
}

// Which NaN a fold gives: the EU's rule, the same in every build whatever
// the host's arithmetic keeps. The first NaN in operand order, quieted (bit
// 22 set), sign and payload kept; 0xFFC00000 from an invalid operation of
// numbers; the destination scale is one more step by the same rule. Every
// expected word is worked out by hand from that rule, with NaNs of both signs
// and both kinds in each operand position.
TEST(ConstFold, NaNsFollowTheEuRule) {
    // The payloads 0x11, 0x22, 0x33 and 0x44 are all different, so the result word names the
    // operand it came from. Quieting sets bit 22 and nothing else: 0x7F800033 becomes 0x7FC00033
    // and 0xFF800044 becomes 0xFFC00044.
    constexpr uint32_t qPos = 0x7FC00011u, qNeg = 0xFFC00022u, sPos = 0x7F800033u, sNeg = 0xFF800044u;
    // Its payload is zero, so it cannot be mistaken for any of the four operands above, quieted or
    // not.
    constexpr uint32_t dflt = 0xFFC00000u;
    MirKit kit;
    // FMAD applies the rule in two steps: 0 x -inf is already invalid, so its NaN reaches the
    // addition as the first operand and wins over the addend's. LOG is the exception and returns a
    // signalling NaN unquieted. Source modifiers act before the choice, which is why negating
    // 0x7FC00011 yields 0xFFC00011.
    const std::vector<Row> rows = {
        {"FADD qNaN+ first", {EU_OP_FADD, {qPos, qNeg}}, 0x7FC00011u},
        {"FADD qNaN- first", {EU_OP_FADD, {qNeg, qPos}}, 0xFFC00022u},
        {"FADD sNaN first quieted", {EU_OP_FADD, {sNeg, qPos}}, 0xFFC00044u},
        {"FADD quiet first before a signalling one", {EU_OP_FADD, {qPos, sNeg}}, 0x7FC00011u},
        {"FADD number then sNaN", {EU_OP_FADD, {f(1.0f), sPos}}, 0x7FC00033u},
        {"FADD inf - inf", {EU_OP_FADD, {kInf, kNegInf}}, dflt},
        {"FMUL qNaN- first", {EU_OP_FMUL, {qNeg, qPos}}, 0xFFC00022u},
        {"FMUL qNaN+ first", {EU_OP_FMUL, {qPos, qNeg}}, 0x7FC00011u},
        {"FMUL sNaN+ first", {EU_OP_FMUL, {sPos, sNeg}}, 0x7FC00033u},
        {"FMUL sNaN- first", {EU_OP_FMUL, {sNeg, sPos}}, 0xFFC00044u},
        {"FMUL 0 x inf", {EU_OP_FMUL, {0, kInf}}, dflt},
        {"FMUL -inf x 0", {EU_OP_FMUL, {kNegInf, 0}}, dflt},
        {"FMAD source 0 of three NaNs", {EU_OP_FMAD, {qNeg, sPos, qPos}}, 0xFFC00022u},
        {"FMAD source 1 before source 2", {EU_OP_FMAD, {f(2.0f), sNeg, qPos}}, 0xFFC00044u},
        {"FMAD source 2 alone", {EU_OP_FMAD, {f(2.0f), f(3.0f), sNeg}}, 0xFFC00044u},
        {"FMAD invalid product before a NaN addend", {EU_OP_FMAD, {0, kNegInf, qPos}}, dflt},
        {"FMAD inf product plus -inf", {EU_OP_FMAD, {kInf, f(2.0f), kNegInf}}, dflt},
        {"FMAD2 source 1 before source 2", {EU_OP_FMAD2, {f(1.0f), qPos, qNeg}}, 0x7FC00011u},
        {"FMAD2 source 2 alone", {EU_OP_FMAD2, {f(1.0f), f(1.0f), sPos}}, 0x7FC00033u},
        {"RCP of a sNaN", {EU_OP_RCP, {sNeg}}, 0xFFC00044u},
        {"RSQ of a sNaN", {EU_OP_RSQ, {sPos}}, 0x7FC00033u},
        {"RSQ of -4", {EU_OP_RSQ, {f(-4.0f)}}, dflt},
        {"LOG keeps a NaN as it stands", {EU_OP_LOG, {sNeg}}, 0xFF800044u},
        {"LOG of -1", {EU_OP_LOG, {f(-1.0f)}}, dflt},
        {"FRC of a sNaN", {EU_OP_FRC, {sPos}}, 0x7FC00033u},
        {"FRC of -inf", {EU_OP_FRC, {kNegInf}}, dflt},
        {"scale 1 of a sNaN", {EU_OP_FMOV, {sNeg}, 0, false, 0, 0, 1}, 0xFFC00044u},
        {"scale 3 of a sNaN", {EU_OP_FMOV, {sPos}, 0, false, 0, 0, 3}, 0x7FC00033u},
        {"scale 15 of a qNaN", {EU_OP_FMOV, {qNeg}, 0, false, 0, 0, 15}, 0xFFC00022u},
        {"FADD of qNaNs, scaled by 2", {EU_OP_FADD, {qNeg, qPos}, 0, false, 0, 0, 1}, 0xFFC00022u},
        {"FMUL of NaNs with source modifiers", {EU_OP_FMUL, {qPos, qNeg}, 0, false, 0, 0, 0,
                                                 {SCM_MIRMOD_NEG, SCM_MIRMOD_NONE}}, 0xFFC00011u},
    };
    for (const Row& r : rows) {
        uint32_t out[2] = {0, 0};
        ASSERT_TRUE(fold(kit, r.in, out)) << r.what;
        // Compared to the bit, with no marker for "any NaN" as in the table before.
        EXPECT_EQ(out[0], r.expect) << r.what << ": got 0x" << std::hex << out[0];
    }
}

// A refusal matters as much as a right value: folding something the evaluation does not cover
// would replace the instruction's result with a wrong constant.
TEST(ConstFold, DeclinesWhatItCannotEvaluate) {
    MirKit kit;
    uint32_t out[2];
    // The format word is source 1. The same opcodes do fold in EdgeCasesPerOpcodeFamily, where
    // that source is SCM_FLTFX_FOLD_FORMAT.
    EXPECT_FALSE(fold(kit, {EU_OP_FLTFX, {f(1.0f), 0x07C0u}}, out)) << "the translators' format word";
    EXPECT_FALSE(fold(kit, {EU_OP_FXTFL, {1, 0x07C0u}}, out));
    EXPECT_FALSE(fold(kit, {EU_OP_FCMP, {0, 0}, 0}, out)) << "compare code 0";
    EXPECT_FALSE(fold(kit, {EU_OP_ICMP, {0, 0}, 7}, out)) << "compare code 7";
    EXPECT_FALSE(fold(kit, {EU_OP_SIN, {0}}, out)) << "no row";
    EXPECT_FALSE(fold(kit, {EU_OP_MOVIMM, {5}}, out)) << "no source in the opcode word";
    EXPECT_FALSE(fold(kit, {EU_OP_FMOV, {f(1.0f)}, 0, false, 0, 16}, out)) << "result flag 16";
    // A register source is not a constant.
    MIR_INST_KRV* m = kit.add(EU_OP_FADD);
    // One immediate source is not enough. The instruction is built by hand because fold() makes
    // immediate sources only.
    m->src[0] = MirKit::imm(1);
    m->src[1] = MirKit::reg(40);
    MIR_SRC_REG res;
    // A known fill and a copy of it let the memcmp below catch a partial write, which the return
    // value alone would not show.
    std::memset(&res, 0x5A, sizeof(res));
    MIR_SRC_REG before = res;
    EXPECT_EQ(scmConstantFolding_krv(kit.shader(), m, &res, 0), 1u);
    EXPECT_EQ(std::memcmp(&res, &before, sizeof(res)), 0) << "out untouched";
}

// A plain move of a constant slot is answered with its source operand itself, so the result still
// names the slot and is not turned into an immediate.
TEST(ConstFold, ConstantCopyShortcut) {
    MirKit kit;
    MIR_INST_KRV* m = kit.add(EU_OP_MOV);
    // 0x4005 is slot 5 of bank 1, the bank starting at bit 14.
    m->src[0] = MirKit::of(SCM_MK_CONST_SLOT, 0x4005u);
    m->src[0].constValue.v[2] = 77;
    MIR_SRC_REG out;
    std::memset(&out, 0, sizeof(out));
    ASSERT_EQ(scmConstantFolding_krv(kit.shader(), m, &out, 0), 0u);
    // Comparing the whole operand covers kind, register number and the 77 put in channel 2 of its
    // value.
    EXPECT_EQ(std::memcmp(&out, &m->src[0], sizeof(out)), 0);
    m->pred[SCM_PRED_GUARD].valid = 1;   // a guarded move is no copy
    EXPECT_EQ(scmConstantFolding_krv(kit.shader(), m, &out, 0), 1u);
    // The guard is cleared again so that the next refusal can come from the destination kind
    // alone.
    m->pred[SCM_PRED_GUARD].valid = 0;
    m->dstKind = SCM_MK_P;               // a predicate written from a constant slot
    EXPECT_EQ(scmConstantFolding_krv(kit.shader(), m, &out, 0), 1u);
}

// The inner modifier is applied first and the outer one to its result, so order matters: negation
// (1) over absolute value (2) gives 3, the negated absolute value, while 2 over 1 stays 2. In the
// rows with a code above 3 the outer code comes back unchanged.
TEST(ConstFold, ModifierComposition) {
    struct C { uint32_t outer, inner, expect; };
    for (const C& c : std::vector<C>{{0, 3, 3}, {2, 0, 2}, {1, 1, 0}, {1, 2, 3}, {1, 3, 2}, {2, 1, 2}, {2, 3, 2},
                                     {2, 7, 2}, {1, 4, 1}, {3, 1, 3}, {5, 2, 5}})
        EXPECT_EQ(scmGetDrawTimeConstModifiers_krv(c.outer, c.inner), c.expect) << c.outer << "," << c.inner;
}

// Runs the compiler's evaluation and the interpreter's on the same inputs and requires the same
// answer, so a change to the arithmetic of one has to be matched in the other. The third source,
// compare code and shift are derived from a and b, which varies them without more loops and keeps
// a failure repeatable.
TEST(ConstFold, SweepAgreesWithTheKitsEvaluation) {
    const std::vector<uint32_t> values = {0,          kNegZero,   f(1.0f),     f(-1.5f),    kDenorm, kNegDenorm,
                                          kInf,       kNegInf,    kNaN,        0x80000000u, 0xFFFFFFFFu, 33,
                                          1,          f(0.5f),    f(2.5f),     f(-3e9f),    0x47C0u, 0x7FFFFFFFu};
    const std::vector<uint32_t> ops = {
        EU_OP_FMOV, EU_OP_MOV, EU_OP_FADD, EU_OP_FMUL, EU_OP_FMAD, EU_OP_FMAD2, EU_OP_MIN, EU_OP_MAX, EU_OP_CLAMP,
        EU_OP_RCP, EU_OP_RSQ, EU_OP_LOG, EU_OP_EXP, EU_OP_FRC, EU_OP_ROUND_NE, EU_OP_ROUND_Z, EU_OP_ROUND_PI,
        EU_OP_ROUND_NI, EU_OP_FLTFX, EU_OP_FXTFL, EU_OP_FCMP, EU_OP_B_2SRC, EU_OP_ICMP, EU_OP_ICMPI, EU_OP_IB,
        EU_OP_SEL, EU_OP_IADD, EU_OP_IADDI, EU_OP_ISUB, EU_OP_AND, EU_OP_OR, EU_OP_XOR, EU_OP_NOR, EU_OP_SHL,
        EU_OP_SHR, EU_OP_IMIN, EU_OP_IMAX, EU_OP_ICLAMP, EU_OP_IMUL16, EU_OP_IMUL24, EU_OP_IMUL32, SCM_EVAL_IMAD,
        EU_OP_DEALI};
    uint64_t compared = 0;
    for (uint32_t op : ops)
        for (uint32_t a : values)
            for (uint32_t b : values)
                for (int sgn = 0; sgn < 2; ++sgn) {
                    // Gives 1 to 6, the codes between the refused 0 and 7. For a = 0 and b = 33,
                    // 33 % 6 is 3 and the code is 4.
                    const uint32_t cmp = 1 + (a ^ b) % 6;
                    // Gives -2 to 2, so both shift directions and no shift occur: b = 33 gives 1,
                    // b = 0 gives -2.
                    const int32_t shift = static_cast<int32_t>(b % 5) - 2;
                    // For a = 1 and b = 33 the index is 100 % 18 = 10, which picks 0xFFFFFFFF. The
                    // unsigned sum may wrap; the remainder still keeps the index in range.
                    const uint32_t c = values[(a + 3 * b) % values.size()];
                    V4_tag src[3];
                    uint32_t ks[3][4];
                    for (int i = 0; i < 4; ++i) {
                        // Channel 1 sees (b, b) and channel 2 sees (a, a), while channels 0 and 3
                        // see (a, b). An evaluation that reads the wrong channel therefore gives a
                        // different result whenever a and b matter.
                        src[0].v[i] = ks[0][i] = i == 1 ? b : a;
                        src[1].v[i] = ks[1][i] = i == 2 ? a : b;
                        src[2].v[i] = ks[2][i] = c;
                    }
                    V4_tag res;
                    uint32_t kr[4];
                    // Both results start from the same pattern, so channels that neither side
                    // writes agree, and a channel written by just one side is caught.
                    for (int i = 0; i < 4; ++i)
                        res.v[i] = kr[i] = 0x12345678u;
                    const uint32_t w = scmComputeResultConstant_krv(op, sgn, cmp, shift, &res, src);
                    const MirInterpreter::Eval e = MirInterpreter::evaluate(op, sgn != 0, cmp, shift, kr, ks);
                    // The two must also agree on whether the opcode was evaluated at all; the
                    // channel comparison then runs in either case.
                    ASSERT_EQ(w != 0, e == MirInterpreter::kWritten) << std::hex << op;
                    for (int i = 0; i < 4; ++i)   // NaNs to the bit: both follow the one NaN rule
                        ASSERT_EQ(res.v[i], kr[i]) << std::hex << "op " << op << " a " << a << " b " << b
                                                       << " channel " << i;
                    compared++;
                }
    // Guards against a sweep that silently shrinks: 43 opcodes x 18 x 18 values x 2 signs make
    // 27864 comparisons.
    EXPECT_GT(compared, 10000u);
}

// Follows one request after another through the choices for placing a constant: reuse a slot that
// holds the value, take a free slot, or fall back to an immediate. The steps depend on each other,
// since each slot taken moves the next free one.
TEST(ConstFold, ConstantSlots) {
    MirKit kit(0xFFFF0300u);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    // Slot 35 is bit 3 of mask word 1 (32 + 3), and its value sits at row 8, channel 3. The mask
    // bit and the value are set together so that the slot counts as defined.
    sh->constGroups[1].definedMask[1] = 1u << 3;   // slot 35 of bank 1 holds 7
    sh->constGroups[1].values[35 / 4][35 % 4] = 7;
    V4_tag v = {{7, 0, 0, 0}};
    MIR_SRC_REG out;
    scmCreateOptConstSrc_krv(sh, &v, &out);
    EXPECT_EQ(out.kind, SCM_MK_CONST_SLOT);
    // The operand number is the slot with the bank from bit 14 up. The match is found in bank 1
    // although bank 0 has free slots.
    EXPECT_EQ(out.regNum, 35u | (1u << 14));
    v.v[0] = 9;   // a new value takes the first free slot of bank 0
    scmCreateOptConstSrc_krv(sh, &v, &out);
    EXPECT_EQ(out.regNum, 0u);
    EXPECT_EQ(sh->constGroups[0].values[0][0], 9u);
    // Slot 0 now holds 9, so the reservation gets slot 1, which is bit 1 (2u) of the reserved
    // mask.
    scmCreateOptConstSrc_krv(sh, nullptr, &out);   // a reservation without a value
    EXPECT_EQ(out.regNum, 1u);
    EXPECT_TRUE(sh->constGroups[0].zeroReservedMask[0] & 2u);
    // Marks the slots of both mask words as used in every bank, leaving no free one to take.
    for (auto& g : sh->constGroups)
        g.usedMask[0] = g.usedMask[1] = 0xFFFFFFFFu;
    // 11 has not been stored in any slot above, so reuse cannot satisfy the request either.
    v.v[0] = 11;
    scmCreateOptConstSrc_krv(sh, &v, &out);
    EXPECT_EQ(out.kind, SCM_MK_IMM);
    EXPECT_EQ(out.constValue.v[0], 11u);
}

// The answer is the index of the source that the whole instruction equals, or SCM_NONE.
// Multiplying by 1.0 in source 1 gives 0, the other operand; AND with 0 in source 1 gives 1, the
// constant itself; FMAD with a zero factor gives 2, the addend.
TEST(ConstReassociation, Identities) {
    MirKit kit;
    // k is the source holding the constant, and value is passed beside the instruction instead of
    // being stored in it. mod belongs to that source: a negated 1.0 is -1.0 and no longer an
    // identity, while its absolute value still is.
    struct C { uint32_t op; uint32_t value, k, mod; int32_t shift; uint32_t expect; };
    const uint32_t none = SCM_NONE;
    for (const C& c : std::vector<C>{
             {EU_OP_FMUL, f(1.0f), 1, 0, 0, 0}, {EU_OP_FMUL, f(1.0f), 0, SCM_MIRMOD_ABS, 0, 1},
             {EU_OP_FMUL, f(1.0f), 0, SCM_MIRMOD_NEG, 0, none}, {EU_OP_FMUL, 0, 0, 0, 0, 0},
             {EU_OP_FADD, 0, 1, 0, 0, 0}, {EU_OP_IADD, 0, 0, 0, 0, 1}, {EU_OP_OR, 0, 1, 0, 0, 0},
             {EU_OP_AND, 0xFFFFFFFFu, 0, 0, 0, 1}, {EU_OP_AND, 0xFFFFFFFFu, 0, 0, 3, none},
             {EU_OP_AND, 0xFFFFFFFFu, 1, 0, 3, 0}, {EU_OP_AND, 0, 1, 0, 0, 1}, {EU_OP_IMUL24, 0, 0, 0, 0, 0},
             {EU_OP_OR, 0xFFFFFFFFu, 1, 0, 0, 1}, {EU_OP_OR, 0xFFFFFFFFu, 0, 0, 2, none},
             {EU_OP_FMAD, 0, 1, 0, 0, 2}, {EU_OP_FMAD, f(1.0f), 1, 0, 0, none}, {EU_OP_FMAD2, 0, 1, 0, 0, none},
             {EU_OP_SEL, 0, 2, 0, 0, 1}, {EU_OP_SEL, 7, 2, 0, 0, 0}, {EU_OP_SEL, 7, 2, SCM_MIRMOD_NEG, 0, none},
             {EU_OP_FADD, f(1.0f), 1, 0, 0, none}}) {
        MIR_INST_KRV* m = kit.add(c.op);
        m->src[c.k].modifier = c.mod;
        // The shift acts on source 0, so all ones there stop being all ones once shifted and AND
        // has no identity, whereas in source 1 the constant is untouched.
        m->srcSwapped = c.shift;
        EXPECT_EQ(scmGetConstantReassociationResult_krv(kit.shader(), m, c.value, c.k), c.expect)
            << std::hex << c.op << " value " << c.value << " k " << c.k;
    }
    EXPECT_EQ(scmGetMIROperationType(EU_OP_FMAD2), 2u);
    EXPECT_EQ(scmGetMIROperationType(EU_OP_RSQ), 9u);
    EXPECT_EQ(scmGetMIROperationType(EU_OP_SEL), 11u);
}
