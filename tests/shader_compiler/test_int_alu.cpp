// The integer, conversion and compare translators and the integer
// source-modifier patch: each row translated alone and run on the MIR
// interpreter against a reference computed here, the zero folding of iadd,
// the immediate forms of umul, the conditional move's shortcuts and the
// emission order the patch leaves.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "kit/scm_test_kit.h"
#include "scm_operand_patch.h"

using namespace scmkit;

namespace {

constexpr u32 kPs40 = 0xFFFF0400u;
constexpr u32 kIntMin = 0x80000000u;

u32 fbits(float f) { return scmFloatBits_krv(f); }
i32 s32(u32 v) { return static_cast<i32>(v); }

// Runs a translated instruction with sources 0..2 in r1..r3; the result of r0.
struct Outcome {
    bool ok = false;
    std::string error;
    u32 r[4] = {};
};
// The interpreter numbers single channels, so channel k of register n is 4 * n + k: r1 fills 4 to
// 7, r2 fills 8 to 11 and r3 fills 12 to 15. Each call starts a new interpreter, so no value
// carries over from an earlier run.
Outcome run(Translated& t, const u32 (&a)[4], const u32 (&b)[4], const u32 (&c)[4], u32 dstReg = 0) {
    Outcome out;
    MirInterpreter in;
    for (u32 k = 0; k < 4; ++k) {
        in.set(4 + k, a[k]);
        in.set(8 + k, b[k]);
        in.set(12 + k, c[k]);
    }
    out.ok = in.run(t.list());
    // Built on success as well, so that a later value mismatch can still print the instruction
    // list. Results are copied out even after a failed run; callers check ok before using them.
    out.error = in.error + "\n" + printMirList(t.list());
    for (u32 k = 0; k < 4; ++k)
        out.r[k] = in.get(4 * dstReg + k);
    return out;
}

// The pairs make signed and unsigned rows disagree: in channel y, imax of -7 and 2 is 2, while
// umax is 0xFFFFFFF9. In channel w the 33 doubles as a shift count above 31, which must act as 1.
const u32 kA[4] = {7u, 0xFFFFFFF9u /* -7 */, kIntMin, 0x7FFFFFFFu};
const u32 kB[4] = {3u, 2u, 0xFFFFFFFFu /* -1 */, 33u};
// Fills the sources that an instruction does not read.
const u32 kZero[4] = {0, 0, 0, 0};

}  // namespace

TEST(ScmIntAlu, RowsComputeTheirValues) {
    // The reference functions mask shift counts themselves, because shifting a 32-bit value by 32
    // or more is undefined in C++. Negation is written as 0u - x so that INT_MIN wraps instead of
    // overflowing. Compares return a mask of all ones, not 1. One-source rows take a second
    // argument and ignore it.
    struct Case {
        const char* name;
        u32 opcode, sources;
        std::function<u32(u32, u32)> f;
    } cases[] = {
        {"iadd", 158, 2, [](u32 x, u32 y) { return x + y; }},
        {"imax", 164, 2, [](u32 x, u32 y) { return s32(x) > s32(y) ? x : y; }},
        {"imin", 165, 2, [](u32 x, u32 y) { return s32(x) < s32(y) ? x : y; }},
        {"umax", 211, 2, [](u32 x, u32 y) { return x > y ? x : y; }},
        {"umin", 212, 2, [](u32 x, u32 y) { return x < y ? x : y; }},
        {"ishl", 169, 2, [](u32 x, u32 y) { return x << (y & 31u); }},
        {"ishr", 170, 2, [](u32 x, u32 y) { return static_cast<u32>(s32(x) >> (y & 31u)); }},
        {"ushr", 213, 2, [](u32 x, u32 y) { return x >> (y & 31u); }},
        {"xor", 215, 2, [](u32 x, u32 y) { return x ^ y; }},
        {"ineg", 168, 1, [](u32 x, u32) { return 0u - x; }},
        {"not", 187, 1, [](u32 x, u32) { return ~x; }},
        {"ieq", 160, 2, [](u32 x, u32 y) { return x == y ? ~0u : 0u; }},
        {"ige", 161, 2, [](u32 x, u32 y) { return s32(x) >= s32(y) ? ~0u : 0u; }},
        {"ilt", 162, 2, [](u32 x, u32 y) { return s32(x) < s32(y) ? ~0u : 0u; }},
        {"ine", 167, 2, [](u32 x, u32 y) { return x != y ? ~0u : 0u; }},
        {"ult", 207, 2, [](u32 x, u32 y) { return x < y ? ~0u : 0u; }},
        {"uge", 208, 2, [](u32 x, u32 y) { return x >= y ? ~0u : 0u; }},
    };
    for (const Case& c : cases) {
        // Translation changes the instruction list, so each row gets its own instance.
        Translated t(kPs40, c.opcode, c.sources);
        ASSERT_EQ(t.translate(), SCM_OK) << c.name;
        Outcome r = run(t, kA, kB, kZero);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(r.r[k], c.f(kA[k], kB[k])) << c.name << " channel " << k;
    }
}

TEST(ScmIntAlu, FloatComparesAndConversions) {
    // Channel w compares -0.0 with 0.0, which are equal: eq and ge hold, ne and lt do not. Channel
    // z is 3e9, too large for a signed integer but not for an unsigned one, so ftoi clamps to
    // 0x7FFFFFFF and ftou returns 3000000000. The -2.0 in channel y clamps to 0 in ftou.
    const u32 fa[4] = {fbits(1.5f), fbits(-2.0f), fbits(3e9f), fbits(-0.0f)};
    const u32 fb[4] = {fbits(1.5f), fbits(2.0f), fbits(1.0f), fbits(0.0f)};
    struct Case {
        const char* name;
        u32 opcode, sources;
        u32 want[4];
    } cases[] = {
        {"eq", 152, 2, {~0u, 0, 0, ~0u}},
        {"ne", 185, 2, {0, ~0u, ~0u, 0}},
        {"lt", 177, 2, {0, ~0u, 0, 0}},
        {"ge", 157, 2, {~0u, 0, ~0u, ~0u}},
        {"ftoi saturates", 155, 1, {1u, 0xFFFFFFFEu, 0x7FFFFFFFu, 0}},
        {"ftou saturates", 156, 1, {1u, 0u, 3000000000u, 0}},
    };
    for (const Case& c : cases) {
        Translated t(kPs40, c.opcode, c.sources);
        ASSERT_EQ(t.translate(), SCM_OK) << c.name;
        Outcome r = run(t, fa, fb, kZero);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(r.r[k], c.want[k]) << c.name << " channel " << k;
    }
    // 0xFFFFFFFF is -1 for itof but rounds to 4294967296.0 for utof. 16777217 is 2^24 + 1, which a
    // float cannot hold, so the conversion has to round.
    const u32 ints[4] = {0xFFFFFFFFu, 16777217u, kIntMin, 5u};
    for (u32 op : {171u, 214u}) {   // itof, utof
        Translated t(kPs40, op, 1);
        ASSERT_EQ(t.translate(), SCM_OK);
        EXPECT_EQ(t.count(EU_OP_FXTFL), 4u);
        Outcome r = run(t, ints, kZero, kZero);
        ASSERT_TRUE(r.ok) << r.error;
        for (u32 k = 0; k < 4; ++k) {
            const float want = op == 171 ? static_cast<float>(s32(ints[k])) : static_cast<float>(ints[k]);
            EXPECT_EQ(r.r[k], fbits(want)) << "opcode " << op << " channel " << k;
        }
    }
}

TEST(ScmIntAlu, IaddFoldsZeroImmediates) {
    Translated t(kPs40, 158, 2);
    // Channels x and z add zero and become plain moves; y and w still need an addition. The checks
    // below fix the order: both moves come first, then the additions.
    t.hir.src[1] = scmImmSource_krv(0, 5, 0, 7);
    ASSERT_EQ(t.translate(), SCM_OK);
    std::vector<MIR_INST_KRV*> l = t.list();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0]->opcode, EU_OP_MOV);
    EXPECT_EQ(l[1]->opcode, EU_OP_MOV);
    EXPECT_EQ(l[2]->opcode, EU_OP_IADDI);
    EXPECT_EQ(l[3]->opcode, EU_OP_IADDI);
    // 0xA has bits 1 and 3 set, for y and w.
    EXPECT_EQ(t.copy.dst[0].writeMask, 0xAu) << "the working copy keeps the channels left to add";
    Outcome r = run(t, kA, kZero, kZero);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.r[0], kA[0]);
    EXPECT_EQ(r.r[1], kA[1] + 5);
    EXPECT_EQ(r.r[3], kA[3] + 7);
}

TEST(ScmIntAlu, ShiftCountsAreMaskedToFiveBits) {
    Translated t(kPs40, 169, 2);
    t.hir.src[1] = scmImmSource_krv(33, 33, 33, 33);
    ASSERT_EQ(t.translate(), SCM_OK);
    EXPECT_EQ(t.count(EU_OP_SHLI), 4u);
    Outcome r = run(t, kA, kZero, kZero);
    ASSERT_TRUE(r.ok) << r.error;
    // The count 33 is masked to 1, so 7 becomes 14.
    EXPECT_EQ(r.r[0], 14u);
}

TEST(ScmIntAlu, SourceModifiersBecomeIntegerInstructions) {
    // ishr r0, -r1, r2: one ISUB into a temporary over four channels before the shift.
    Translated neg(kPs40, 170, 2);
    neg.hir.src[0].modifier = SCM_SRCMOD_NEG;
    ASSERT_EQ(neg.translate(), SCM_OK);
    // One subtraction per channel, and the one at the head of the list shows that the negated
    // value is ready before a shift reads it.
    EXPECT_EQ(neg.count(EU_OP_ISUB), 4u);
    EXPECT_EQ(neg.list()[0]->opcode, EU_OP_ISUB);
    // A different count per channel exposes a swapped channel.
    const u32 shifts[4] = {1, 2, 3, 4};
    Outcome rn = run(neg, kA, shifts, kZero);
    ASSERT_TRUE(rn.ok) << rn.error;
    // Channel z covers the wrapping case: negating INT_MIN gives INT_MIN again, and the arithmetic
    // shift by 3 turns it into 0xF0000000.
    for (u32 k = 0; k < 4; ++k)
        EXPECT_EQ(rn.r[k], static_cast<u32>(s32(0u - kA[k]) >> shifts[k])) << k;

    // imin r0, |r1|, r2 and imin r0, -|r1|, r2 (|INT_MIN| stays INT_MIN).
    for (u32 m : {(u32)SCM_SRCMOD_ABS, (u32)SCM_SRCMOD_ABSNEG}) {
        Translated t(kPs40, 165, 2);
        t.hir.src[0].modifier = m;
        ASSERT_EQ(t.translate(), SCM_OK);
        EXPECT_EQ(t.count(EU_OP_ICMP), 4u);
        // The absolute value takes one subtraction per channel to form 0 - x. The negated form
        // takes a second one to turn that result around, hence 8.
        EXPECT_EQ(t.count(EU_OP_ISUB), m == SCM_SRCMOD_ABS ? 4u : 8u);
        // The largest signed value never wins the minimum against a smaller one, so the result
        // shows the modified source itself.
        const u32 big[4] = {0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu};
        Outcome r = run(t, kA, big, kZero);
        ASSERT_TRUE(r.ok) << r.error;
        for (u32 k = 0; k < 4; ++k) {
            u32 abs = s32(kA[k]) < 0 ? 0u - kA[k] : kA[k];
            u32 x = m == SCM_SRCMOD_ABS ? abs : 0u - abs;
            EXPECT_EQ(r.r[k], s32(x) < s32(big[k]) ? x : big[k]) << "modifier " << m << " channel " << k;
        }
    }
}

TEST(ScmIntAlu, MultipliesAndMultiplyAdds) {
    // imul hi, lo: both halves.
    for (bool isSigned : {true, false}) {
        Translated t(kPs40, isSigned ? 166 : 209, 2);
        // The first destination, r0, takes the high half and r5 takes the low half, which the
        // interpreter holds in 20 to 23.
        t.hir.dst[1] = VSDESTINATION_tag{0, 5, SCM_HK_TEMP, 0xF, 0, 0, 0, 0};
        ASSERT_EQ(t.translate(), SCM_OK);
        // One multiply per channel has to supply both halves.
        EXPECT_EQ(t.count(EU_OP_IMUL32), 4u);
        MirInterpreter in;
        for (u32 k = 0; k < 4; ++k) {
            in.set(4 + k, kA[k]);
            in.set(8 + k, kB[k]);
        }
        ASSERT_TRUE(in.run(t.list())) << in.error << "\n" << printMirList(t.list());
        for (u32 k = 0; k < 4; ++k) {
            // Operands are widened before the multiplication to keep the upper 32 bits. For
            // channel y, the signed product -14 has a high half of all ones, while the unsigned
            // product 0x1FFFFFFF2 has a high half of 1; the low half is 0xFFFFFFF2 in both.
            const u64 p = isSigned ? static_cast<u64>(static_cast<int64_t>(s32(kA[k])) * s32(kB[k]))
                                   : static_cast<u64>(kA[k]) * kB[k];
            EXPECT_EQ(in.get(k), static_cast<u32>(p >> 32)) << "high " << k;
            EXPECT_EQ(in.get(20 + k), static_cast<u32>(p)) << "low " << k;
        }
    }
    // umul with a null high destination and an immediate: shift, MOVIMM 0, a move, IMUL32.
    const struct {
        u32 v, word;
    } forms[] = {{8, EU_OP_SHLI}, {0, EU_OP_MOVIMM}, {1, EU_OP_FMOV}, {6, EU_OP_IMUL32}};
    // One written channel is enough here; with 11 as the other factor the results are 88, 0, 11
    // and 66.
    for (const auto& f : forms) {
        Translated t(kPs40, 209, 2, 0);
        t.hir.dst[0].regKind = SCM_HK_NULL;
        t.hir.dst[1] = VSDESTINATION_tag{0, 5, SCM_HK_TEMP, 0x1, 0, 0, 0, 0};
        t.hir.src[1] = scmImmSource_krv(f.v, f.v, f.v, f.v);
        ASSERT_EQ(t.translate(), SCM_OK) << f.v;
        EXPECT_GE(t.count(f.word), 1u) << "immediate " << f.v << "\n" << printMirList(t.list());
        MirInterpreter in;
        in.set(4, 11);
        ASSERT_TRUE(in.run(t.list())) << in.error << "\n" << printMirList(t.list());
        EXPECT_EQ(in.get(20), 11u * f.v) << "immediate " << f.v;
    }
    // imad, umad: low half of the product plus source 2.
    for (u32 op : {163u, 210u}) {
        // The low 32 bits of a product do not depend on signedness, so one unsigned reference
        // serves both opcodes. Channel y gives 0xFFFFFFF2 + 2 = 0xFFFFFFF4.
        Translated t(kPs40, op, 3);
        ASSERT_EQ(t.translate(), SCM_OK);
        const u32 c[4] = {1, 2, 3, 4};
        Outcome r = run(t, kA, kB, c);
        ASSERT_TRUE(r.ok) << r.error;
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(r.r[k], kA[k] * kB[k] + c[k]) << "opcode " << op << " channel " << k;
    }
}

TEST(ScmIntAlu, SaturatedConditionalMoveSelectsThenSaturates) {
    // movc_sat: SEL without saturation (as the select worker builds it), then
    // a saturating float move of each channel.
    const u32 cond[4] = {0, 1, 0xFFFFFFFFu, 0};
    // Each value the condition selects lies outside 0 to 1: -0.5, 1.5, -2.0 and 2.0. A missing
    // saturation therefore shows in every channel.
    const u32 a[4] = {fbits(0.25f), fbits(1.5f), fbits(-2.0f), fbits(0.75f)};
    const u32 b[4] = {fbits(-0.5f), fbits(0.5f), fbits(3.0f), fbits(2.0f)};
    Translated t(kPs40, 183, 3);
    t.hir.dst[0].resultMod = SCM_RESMOD_SATURATE;
    ASSERT_EQ(t.translate(), SCM_OK);
    u32 sels = 0, saturatingMoves = 0;
    for (const MIR_INST_KRV* m : t.list()) {
        if (m->opcode == EU_OP_SEL) {
            ++sels;
            EXPECT_EQ(m->dstResultMod & 1u, 0u) << "SEL never saturates\n" << printMirList(t.list());
        }
        // Counts float moves with bit 0 of the result modifier set, the bit that must stay clear
        // on SEL.
        saturatingMoves += m->opcode == EU_OP_FMOV && (m->dstResultMod & 1u) ? 1u : 0u;
    }
    EXPECT_EQ(sels, 4u) << printMirList(t.list());
    EXPECT_EQ(saturatingMoves, 4u) << printMirList(t.list());
    Outcome r = run(t, cond, a, b);
    ASSERT_TRUE(r.ok) << r.error;
    const float want[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    for (u32 k = 0; k < 4; ++k)
        EXPECT_EQ(r.r[k], fbits(want[k])) << k << r.error;
}

TEST(ScmIntAlu, ConditionalMoveShortcutsAndSelect) {
    // Both 1 and 0xFFFFFFFF must count as true, since the condition is any nonzero value and not
    // just an all-ones mask.
    const u32 cond[4] = {0, 1, 0xFFFFFFFFu, 0};
    const u32 a[4] = {10, 11, 12, 13};
    const u32 b[4] = {20, 21, 22, 23};
    Translated t(kPs40, 183, 3);
    ASSERT_EQ(t.translate(), SCM_OK);
    // One compare and one select per channel; the immediate forms below must avoid both or at
    // least the compare.
    EXPECT_EQ(t.count(EU_OP_ICMP), 4u);
    EXPECT_EQ(t.count(EU_OP_SEL), 4u);
    Outcome r = run(t, cond, a, b);
    ASSERT_TRUE(r.ok) << r.error;
    for (u32 k = 0; k < 4; ++k)
        EXPECT_EQ(r.r[k], cond[k] != 0 ? a[k] : b[k]) << k;

    Translated imm(kPs40, 183, 3);
    imm.hir.src[0] = scmImmSource_krv(1, 0, 1, 0);
    ASSERT_EQ(imm.translate(), SCM_OK);
    EXPECT_EQ(imm.count(EU_OP_ICMP), 0u) << "an immediate condition gives moves only";
    // r1 holds zeros, so code that still read the condition from it would pick b in channel x and
    // return 20 instead of 10.
    Outcome ri = run(imm, kZero, a, b);
    ASSERT_TRUE(ri.ok) << ri.error;
    EXPECT_EQ(ri.r[0], a[0]);
    EXPECT_EQ(ri.r[1], b[1]);

    // With equal immediates in both arms the condition cannot matter, so the single written
    // channel needs one move and no compare.
    Translated same(kPs40, 183, 3, 0x1);
    same.hir.src[1] = scmImmSource_krv(4, 4, 4, 4);
    same.hir.src[2] = scmImmSource_krv(4, 4, 4, 4);
    ASSERT_EQ(same.translate(), SCM_OK);
    EXPECT_EQ(same.count(EU_OP_ICMP), 0u);
    EXPECT_EQ(same.count(EU_OP_FMOV), 1u);
}

TEST(ScmIntAlu, FloatDivideAndSquareRoot) {
    Translated d(kPs40, 142, 2, 0x1);
    ASSERT_EQ(d.translate(), SCM_OK);
    EXPECT_EQ(d.count(EU_OP_RCP), 4u) << "the reciprocal temporary gets all four channels";
    const u32 x[4] = {fbits(3.0f), 0, 0, 0};
    // The unwritten channels get a divisor of 1.0 because their reciprocals are computed as well.
    const u32 y[4] = {fbits(4.0f), fbits(1.0f), fbits(1.0f), fbits(1.0f)};
    Outcome rd = run(d, x, y, kZero);
    ASSERT_TRUE(rd.ok) << rd.error;
    // The quotient is formed through a reciprocal, so it is compared with a tolerance and not bit
    // for bit.
    EXPECT_NEAR(scmBitsFloat_krv(rd.r[0]), 0.75f, 1e-6f);

    Translated s(kPs40, 203, 1, 0x1);
    s.hir.dst[0].resultMod = SCM_RESMOD_SATURATE;
    ASSERT_EQ(s.translate(), SCM_OK);
    std::vector<MIR_INST_KRV*> l = s.list();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0]->opcode, EU_OP_RSQ);
    // Saturation belongs to the last step alone. For 0.25 the reciprocal square root is 2;
    // clamping that to 1 would make the final result 1 instead of 0.5.
    EXPECT_EQ(l[0]->dstResultMod & 1u, 0u);
    EXPECT_EQ(l[1]->opcode, EU_OP_RCP);
    EXPECT_EQ(l[1]->dstResultMod & 1u, 1u);
    const u32 sq[4] = {fbits(0.25f), 0, 0, 0};
    Outcome rs = run(s, sq, kZero, kZero);
    ASSERT_TRUE(rs.ok) << rs.error;
    EXPECT_NEAR(scmBitsFloat_krv(rs.r[0]), 0.5f, 1e-5f);
}

TEST(ScmIntAlu, RoundingRows) {
    // The negative inputs separate floor from trunc: -2.375 becomes -3 in one and -2 in the other.
    const u32 v[4] = {fbits(2.625f), fbits(-2.375f), fbits(1.75f), fbits(-0.25f)};
    const struct {
        u32 opcode;
        float (*f)(float);
    } rows[] = {{192, [](float x) { return std::nearbyint(x); }},
                {193, [](float x) { return std::floor(x); }},
                {194, [](float x) { return std::ceil(x); }},
                {195, [](float x) { return std::trunc(x); }}};
    for (const auto& row : rows) {
        Translated t(kPs40, row.opcode, 1);
        ASSERT_EQ(t.translate(), SCM_OK);
        Outcome r = run(t, v, kZero, kZero);
        ASSERT_TRUE(r.ok) << r.error;
        // Compared as floats and not as bits, so a zero of either sign is accepted for -0.25 where
        // the mode rounds it to zero.
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(scmBitsFloat_krv(r.r[k]), row.f(scmBitsFloat_krv(v[k]))) << row.opcode << " " << k;
    }
}

TEST(ScmIntAlu, StatusTestsReadTheStatusRegisters) {
    for (u32 op : {676u, 677u}) {   // isinf, isnan
        // Mask 0x5 writes x and z, so two channels with two instructions each make the four
        // expected below.
        Translated t(kPs40, op, 1, 0x5);
        ASSERT_EQ(t.translate(), SCM_OK);
        std::vector<MIR_INST_KRV*> l = t.list();
        ASSERT_EQ(l.size(), 4u) << "a status-updating move and a read-back per channel";
        // Both channels read the same status register, so the pairs must stay interleaved: a
        // second status-updating move ahead of the first read-back would replace the first
        // channel's result.
        for (u32 k = 0; k < 2; ++k) {
            EXPECT_EQ(l[2 * k]->opcode, EU_OP_FMOV);
            EXPECT_TRUE(l[2 * k]->mirFlags & SCM_MIRF_SET_CC);
            EXPECT_EQ(l[2 * k + 1]->opcode, EU_OP_MOV);
            EXPECT_EQ(l[2 * k + 1]->src[0].kind, static_cast<u32>(SCM_MK_P));
            // Works out to 5144 for isinf and 5152 for isnan.
            EXPECT_EQ(l[2 * k + 1]->src[0].regNum, 4u * (op == 676 ? 4358u : 4360u) - 12288u);
        }
    }
}
