// HIR constant folding and propagation: the evaluation table, the source and
// destination modifiers, the walk's edge cases, its refusals and out of
// memory, and a differential over seeded straight-line programs run on the
// HIR evaluator before and after.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "hirprep_test_util.h"
#include "scm_hiropt.h"
#include "scm_stages.h"

using namespace hirtest;

namespace {

// These are bit patterns, not floats, because results are compared as words: a float compare would
// take -0 for +0 and would never find a NaN equal to itself. The denormal is also the integer 1,
// so one operand can show a float operation flushing it and an integer operation keeping it.
constexpr u32 kPosZero = 0x00000000u, kNegZero = 0x80000000u, kNaN = 0x7FC00000u, kDenorm = 0x00000001u;
constexpr u32 kInf = 0x7F800000u;

u32 fb(float x) { return scmFloatBits_krv(x); }

// An instruction with immediate sources a, b, c (the same value in all four channels).
INSTR_DESCRIPTOR* withSources(HirShader& s, u32 op, std::initializer_list<u32> values) {
    // The destination is the whole of r0, and the values fill the source slots in order from 0. An
    // empty list leaves the sources to the caller, which is how the table tests fill them from
    // data known only at run time.
    INSTR_DESCRIPTOR* h = s.add(op);
    dst(h, SCM_HK_TEMP, 0);
    u32 slot = 0;
    for (u32 v : values)
        imm(h, slot++, v);
    return h;
}

// Copies the chain into a vector so that a test can count and index instructions. It is a
// snapshot: a pass that inserts an instruction makes an earlier list stale, so take it again after
// the pass.
std::vector<INSTR_DESCRIPTOR*> listOf(SCM_SHADER_INFO_KRV* sh) {
    std::vector<INSTR_DESCRIPTOR*> out;
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(sh); h != nullptr; h = h->next)
        out.push_back(h);
    return out;
}

}  // namespace

// Two-result rows fix the order of the results as well as their values. IMUL of -1 and 2 is -2, so
// the high word is 0xFFFFFFFF, while UMUL of the same words is 0x1FFFFFFFE, so the high word is 1;
// both have the low word 0xFFFFFFFE. UDIV gives the quotient first: 7 by 2 is 3, remainder 1.
TEST(HirConstantEvaluation, OneRowPerOpcodeFamily) {
    struct Row {
        u32 op;
        std::vector<u32> sources;
        u32 r0, r1;
        bool two;
    } rows[] = {
        {128, {fb(1.5f), fb(2.0f)}, fb(3.5f), 0, false},
        {128, {kDenorm, kPosZero}, kPosZero, 0, false},                 // ADD reads denormals flushed
        {158, {kDenorm, kPosZero}, kDenorm, 0, false},                  // IADD does not
        {142, {fb(1.0f), kPosZero}, kInf, 0, false},
        {152, {kNaN, kNaN}, 0, 0, false},                               // EQ unordered: false
        {185, {kNaN, kNaN}, 0xFFFFFFFFu, 0, false},                     // NE unordered: true
        {157, {kNegZero, kPosZero}, 0xFFFFFFFFu, 0, false},
        {179, {kNaN, fb(2.0f)}, fb(2.0f), 0, false},                    // MIN unordered: b
        {180, {fb(3.0f), kNaN}, kNaN, 0, false},                        // MAX unordered: b
        {178, {fb(2.0f), fb(3.0f), fb(1.0f)}, fb(7.0f), 0, false},
        {163, {0xFFFFFFFFu, 3, 5}, 2, 0, false},
        {164, {0xFFFFFFFFu, 1}, 1, 0, false},                           // IMAX signed
        {211, {0xFFFFFFFFu, 1}, 0xFFFFFFFFu, 0, false},                 // UMAX unsigned
        {166, {0xFFFFFFFFu, 2}, 0xFFFFFFFFu, 0xFFFFFFFEu, true},        // IMUL: high, low
        {209, {0xFFFFFFFFu, 2}, 1, 0xFFFFFFFEu, true},                  // UMUL
        {206, {7, 0}, 0xFFFFFFFFu, 0xFFFFFFFFu, true},                  // UDIV by 0
        {206, {7, 2}, 3, 1, true},
        {169, {1, 33}, 2, 0, false},                                    // ISHL by (33 AND 31)
        {170, {0x80000000u, 31}, 0xFFFFFFFFu, 0, false},
        {213, {0x80000000u, 31}, 1, 0, false},
        {171, {0xFFFFFFFFu}, fb(-1.0f), 0, false},
        {214, {0xFFFFFFFFu}, fb(4294967296.0f), 0, false},
        {168, {0x80000000u}, 0x80000000u, 0, false},
        {183, {0, 5, 6}, 6, 0, false},
        {183, {kNegZero, 5, 6}, 5, 0, false},                           // MOVC tests the integer
        {215, {0xF0F0F0F0u, 0xFF00FF00u}, 0x0FF00FF0u, 0, false},
        {187, {0}, 0xFFFFFFFFu, 0, false},
        {203, {fb(4.0f)}, fb(2.0f), 0, false},
        {196, {fb(4.0f)}, fb(0.5f), 0, false},
        {154, {fb(-1.25f)}, fb(0.75f), 0, false},
        {195, {fb(-1.75f)}, fb(-1.0f), 0, false},
        {195, {fb(-3e9f)}, fb(-3e9f), 0, false},                        // whole already: stays
        {192, {fb(3e9f)}, fb(3e9f), 0, false},
        {192, {fb(2.5f)}, fb(2.0f), 0, false},                          // round_ne: halves to even
        {192, {fb(-3.5f)}, fb(-4.0f), 0, false},
        {154, {fb(3e9f)}, kPosZero, 0, false},                          // FRC of a whole number
        {205, {kPosZero}, kPosZero, fb(1.0f), true},
    };
    for (const Row& row : rows) {
        HirShader s(kVs40);
        ASSERT_TRUE(s.ok());
        // The row's sources are a vector, which cannot be passed as an initializer list, so the
        // instruction starts without sources and the loop below adds them.
        INSTR_DESCRIPTOR* h = withSources(s, row.op, {});
        for (u32 k = 0; k < row.sources.size(); ++k)
            imm(h, k, row.sources[k]);
        V4_tag r0 = {}, r1 = {};
        // A return of 1 means the opcode was evaluated. The assertion stops here on a refusal,
        // since r0 and r1 would then say nothing about the opcode.
        ASSERT_EQ(scmHIRCalcConstant(s.get(), h, &r0, &r1), 1u) << row.op;
        // Every source holds one value in all four channels, so each result channel must hold the
        // same word. The second result is compared only for rows that declare one.
        for (u32 c = 0; c < 4; ++c) {
            EXPECT_EQ(r0.v[c], row.r0) << "opcode " << row.op << " channel " << c;
            if (row.two) {
                EXPECT_EQ(r1.v[c], row.r1) << "opcode " << row.op << " second result";
            }
        }
    }
    // The refusals: a return of 0 tells the caller to leave the instruction as it is, even when
    // all its sources are immediates. Opcode 37 is refused here although the sincos with two
    // results, 205, is evaluated in the table above.
    HirShader s(kVs40);
    INSTR_DESCRIPTOR* sample = withSources(s, 197, {1, 2});
    V4_tag r0 = {}, r1 = {};
    EXPECT_EQ(scmHIRCalcConstant(s.get(), sample, &r0, &r1), 0u) << "a sample is not evaluated";
    INSTR_DESCRIPTOR* dx9Sincos = withSources(s, 37, {1});
    EXPECT_EQ(scmHIRCalcConstant(s.get(), dx9Sincos, &r0, &r1), 0u);
}

// HIR folds give the NaN the EU computes, in every build: the first NaN in
// operand order, quieted; 0xFFC00000 from an invalid operation of numbers; a
// dot product or multiply-add is its products and sums in order, each step by
// that rule. Expected words worked out by hand.
TEST(HirConstantEvaluation, NaNsFollowTheEuRule) {
    // Each NaN has its own sign and payload, so the result word shows which operand it came from.
    // The two signalling ones lack bit 0x00400000, and quieting sets just that bit: 0x7F800033
    // becomes 0x7FC00033 and 0xFF800044 becomes 0xFFC00044.
    constexpr u32 qPos = 0x7FC00011u, qNeg = 0xFFC00022u, sPos = 0x7F800033u, sNeg = 0xFF800044u;
    constexpr u32 dflt = 0xFFC00000u, one = 0x3F800000u, two = 0x40000000u;
    struct Row {
        const char* what;
        u32 op;
        // Sources 0 and 1 are given per channel because a dot product needs a NaN in a chosen
        // channel; the third source is one value for all channels. In the last dp4 row the z
        // product 0 x inf gives 0xFFC00000 and the w product is a NaN with another payload; z is
        // summed first, so its NaN is the result.
        u32 a[4], b[4], c;
        u32 want, want1;
    } rows[] = {
        {"add: source 0's NaN", 128, {qNeg, qNeg, qNeg, qNeg}, {qPos, qPos, qPos, qPos}, 0, 0xFFC00022u, 0},
        {"add: sNaN quieted", 128, {qPos, qPos, qPos, qPos}, {sNeg, sNeg, sNeg, sNeg}, 0, 0x7FC00011u, 0},
        {"add: inf - inf", 128, {kInf, kInf, kInf, kInf}, {0xFF800000u, 0xFF800000u, 0xFF800000u, 0xFF800000u}, 0,
         dflt, 0},
        {"mul: source 0's NaN", 184, {sPos, sPos, sPos, sPos}, {qNeg, qNeg, qNeg, qNeg}, 0, 0x7FC00033u, 0},
        {"mul: 0 x inf", 184, {0, 0, 0, 0}, {kInf, kInf, kInf, kInf}, 0, dflt, 0},
        {"div: source 1's NaN", 142, {one, one, one, one}, {sNeg, sNeg, sNeg, sNeg}, 0, 0xFFC00044u, 0},
        {"div: 0 / 0", 142, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, dflt, 0},
        {"mad: source 1 before source 2", 178, {two, two, two, two}, {qNeg, qNeg, qNeg, qNeg}, sPos, 0xFFC00022u, 0},
        {"mad: invalid product before a NaN addend", 178, {0, 0, 0, 0}, {kInf, kInf, kInf, kInf}, qPos, dflt, 0},
        // dp2: x*x' is a number, y*y' the NaN of source 0's y (before source 1's).
        {"dp2: the first NaN product", 143, {one, qNeg, one, one}, {one, sPos, one, one}, 0, 0xFFC00022u, 0},
        // dp3: the first product NaN (source 1's x) wins over a later one.
        {"dp3: products in channel order", 144, {one, qNeg, one, one}, {sPos, one, one, one}, 0, 0x7FC00033u, 0},
        // dp4: only the w product holds a NaN.
        {"dp4: the w product's NaN", 145, {one, one, one, sNeg}, {one, one, one, one}, 0, 0xFFC00044u, 0},
        {"dp4: 0 x inf in z", 145, {one, one, 0, one}, {one, one, kInf, qPos}, 0, dflt, 0},
        {"rsq of a sNaN", 196, {sNeg, sNeg, sNeg, sNeg}, {}, 0, 0xFFC00044u, 0},
        {"sqrt of -4", 203, {0xC0800000u, 0xC0800000u, 0xC0800000u, 0xC0800000u}, {}, 0, dflt, 0},
        {"frc of a sNaN", 154, {sPos, sPos, sPos, sPos}, {}, 0, 0x7FC00033u, 0},
        {"frc of inf", 154, {kInf, kInf, kInf, kInf}, {}, 0, dflt, 0},
        {"log of -1", 175, {0xBF800000u, 0xBF800000u, 0xBF800000u, 0xBF800000u}, {}, 0, dflt, 0},
        {"sincos of a sNaN", 205, {sNeg, sNeg, sNeg, sNeg}, {}, 0, 0xFFC00044u, 0xFFC00044u},
        {"sincos of inf", 205, {kInf, kInf, kInf, kInf}, {}, 0, dflt, dflt},
    };
    for (const Row& row : rows) {
        HirShader s(kVs40);
        ASSERT_TRUE(s.ok());
        // The one-source opcodes of the table. A new row with another such opcode must be added
        // here too, or the instruction is built with two sources.
        const bool unary = row.op == 154 || row.op == 175 || row.op == 196 || row.op == 203 || row.op == 205;
        // The zeros only create the right number of immediate sources; the loop below overwrites
        // slots 0 and 1 channel by channel. Only the third source of opcode 178 gets its final
        // value here.
        INSTR_DESCRIPTOR* h = unary ? withSources(s, row.op, {0}) : row.op == 178 ? withSources(s, row.op, {0, 0, row.c})
                                                                               : withSources(s, row.op, {0, 0});
        for (u32 k = 0; k < 4; ++k) {
            h->src[0].imm[k] = row.a[k];
            if (!unary)
                h->src[1].imm[k] = row.b[k];
        }
        V4_tag r0 = {}, r1 = {};
        ASSERT_EQ(scmHIRCalcConstant(s.get(), h, &r0, &r1), 1u) << row.what;
        // A dot product has a single value, but it is expected in all four channels, so the same
        // loop serves the dot products and the per-channel operations.
        for (u32 k = 0; k < 4; ++k) {
            EXPECT_EQ(r0.v[k], row.want) << row.what << " channel " << k << ": got 0x" << std::hex << r0.v[k];
            if (row.op == 205) {
                EXPECT_EQ(r1.v[k], row.want1) << row.what << " (cos) channel " << k;
            }
        }
    }
}

// The shifts take each channel's count from the same channel of source 1,
// as the translated shift instructions do (a fold must not change a result).
TEST(HirConstantEvaluation, ShiftsCountPerChannel) {
    // The counts differ by channel and some exceed 31, so both the channel choice and the masking
    // show. In the first row 36 AND 31 is 4, giving 16 in w; using x's count throughout would give
    // 2 everywhere. Opcodes 170 and 213 differ in the bits shifted in: 0x80000000 by 4 is
    // 0xF8000000 with the sign copied and 0x08000000 without.
    struct Row {
        u32 op;
        u32 value[4], count[4], want[4];
    } rows[] = {
        {169, {1, 1, 1, 1}, {1, 2, 3, 36}, {2, 4, 8, 16}},
        {170, {0x80000000u, 0x80000000u, 64, 64}, {31, 4, 1, 33}, {0xFFFFFFFFu, 0xF8000000u, 32, 32}},
        {213, {0x80000000u, 0x80000000u, 64, 64}, {31, 4, 1, 0}, {1, 0x08000000u, 32, 64}},
    };
    for (const Row& row : rows) {
        HirShader s(kVs40);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* h = withSources(s, row.op, {0, 0});
        for (u32 c = 0; c < 4; ++c) {
            h->src[0].imm[c] = row.value[c];
            h->src[1].imm[c] = row.count[c];
        }
        V4_tag r0 = {}, r1 = {};
        ASSERT_EQ(scmHIRCalcConstant(s.get(), h, &r0, &r1), 1u) << row.op;
        for (u32 c = 0; c < 4; ++c)
            EXPECT_EQ(r0.v[c], row.want[c]) << "opcode " << row.op << " channel " << c;
    }
}

TEST(HirConstantEvaluation, Modifiers) {
    VSSOURCE_tag v = {};
    // The words are 5, the most negative integer, -5 and 0. The integer and float handlers each
    // get their own copy, since both rewrite the operand in place.
    for (u32 c = 0; c < 4; ++c)
        v.imm[c] = std::vector<u32>{5, 0x80000000u, 0xFFFFFFFBu, 0}[c];
    VSSOURCE_tag i = v;
    i.modifier = SCM_SRCMOD_ABS;
    // The handler applies the modifier to the immediate words and then clears it. Left set, it
    // would be applied a second time by whoever reads the operand next.
    scmHandleIntegerHIRSrcModifier(&i);
    EXPECT_EQ(i.imm[1], 0x80000000u) << "the most negative value is its own absolute value";
    EXPECT_EQ(i.imm[2], 5u);
    EXPECT_EQ(i.modifier, 0u);
    VSSOURCE_tag f = v;
    // The float form works on the sign bit alone: the absolute value clears it and the negation
    // sets it. So 5 becomes 0x80000005 and 0 becomes negative zero, where a two's complement
    // negation would leave 0 unchanged.
    f.modifier = SCM_SRCMOD_ABSNEG;
    scmHandleFloatHIRSrcModifier(&f);
    EXPECT_EQ(f.imm[0], 0x80000005u);
    EXPECT_EQ(f.imm[3], 0x80000000u);
    VSDESTINATION_tag d = {};
    d.resultMod = SCM_RESMOD_SATURATE;
    // One channel for each saturation case: a NaN and negative zero both become positive zero,
    // 1.25 is clamped to 1.0, and 0.5 is in range and stays. The result modifier is cleared
    // afterwards because the values now include it.
    V4_tag vals = {{kNaN, kNegZero, fb(1.25f), fb(0.5f)}};
    scmHandleHIRDstModifier(&d, &vals);
    EXPECT_EQ(vals.v[0], kPosZero);
    EXPECT_EQ(vals.v[1], kPosZero);
    EXPECT_EQ(vals.v[2], fb(1.0f));
    EXPECT_EQ(vals.v[3], fb(0.5f));
    EXPECT_EQ(d.resultMod, 0u);
}

TEST(HirConstantPropagation, KnownValuesFlowAndFold) {
    HirShader s(kVs40);
    ASSERT_TRUE(s.ok());
    // mov r0.xy, l(1.0, 2.0); add_sat r1.x, r0.x, r0.y; add r2, r0.xyzw, r1.x; mov o0, r1.x
    INSTR_DESCRIPTOR* mov = dst(s.add(182), SCM_HK_TEMP, 0, "xy");
    src(mov, 0, SCM_HK_IMMEDIATE, 0);
    // Only x and y are set, matching the write mask, so z and w of r0 stay unknown to the pass.
    // The values make the next ADD 0.25 + 2.0 = 2.25, which is above 1 and so shows the saturation
    // being applied.
    mov->src[0].imm[0] = fb(0.25f);
    mov->src[0].imm[1] = fb(2.0f);
    INSTR_DESCRIPTOR* add = dst(s.add(128), SCM_HK_TEMP, 1, "x");
    add->dst[0].resultMod = SCM_RESMOD_SATURATE;
    src(add, 0, SCM_HK_TEMP, 0, "x");
    src(add, 1, SCM_HK_TEMP, 0, "y");
    // One source of this ADD can be replaced and the other cannot, so it shows that each source is
    // decided on its own. Source 0 also reads r0.z and r0.w, which no instruction wrote; source 1
    // reads only r1.x, known from the fold before it.
    INSTR_DESCRIPTOR* wide = dst(s.add(128), SCM_HK_TEMP, 2);
    src(wide, 0, SCM_HK_TEMP, 0, "xyzw");
    src(wide, 1, SCM_HK_TEMP, 1, "x");
    INSTR_DESCRIPTOR* out = dst(s.add(182), SCM_HK_OUTPUT, 0);
    src(out, 0, SCM_HK_TEMP, 1, "x");
    ASSERT_EQ(scmHIRConstantPropagation_krv(s.get()), SCM_OK);
    EXPECT_EQ(add->opcode, 182u) << "folded into a MOV";
    EXPECT_EQ(add->src[0].regKind, static_cast<u32>(SCM_HK_IMMEDIATE));
    EXPECT_EQ(add->src[0].imm[0], fb(1.0f)) << "saturated";
    // The clamp is already in the immediate, so the MOV must not carry the modifier any more.
    EXPECT_EQ(add->dst[0].resultMod, 0u);
    EXPECT_EQ(wide->src[0].regKind, static_cast<u32>(SCM_HK_TEMP)) << "only x and y of r0 are known";
    EXPECT_EQ(wide->src[1].regKind, static_cast<u32>(SCM_HK_IMMEDIATE));
    EXPECT_EQ(out->src[0].regKind, static_cast<u32>(SCM_HK_IMMEDIATE));
    // The source reads r1.x in every channel, so the value must be spread by the swizzle; channel
    // z is checked because r1.z itself was never written.
    EXPECT_EQ(out->src[0].imm[2], fb(1.0f));
}

// The rows are -1 + 3 = 2, |-2| x 3 = 6, and -5 + 7 = 2 in integers. In the UMAX row the modifier
// must have no effect: a negated 5 would be 0xFFFFFFFB, which is larger than 7 as an unsigned
// number and would win.
TEST(HirConstantPropagation, AnImmediateWithAModifierFoldsWithIt) {
    // An immediate operand may come with its own modifier: the fold applies it
    // by the operation's kind (float sign, two's complement, none for the
    // unsigned operations).
    struct Case {
        u32 op;
        u32 a, modifier, b;
        u32 expected;
    } cases[] = {
        {128, fb(1.0f), SCM_SRCMOD_NEG, fb(3.0f), fb(2.0f)},
        {184, fb(-2.0f), SCM_SRCMOD_ABS, fb(3.0f), fb(6.0f)},
        {158, 5, SCM_SRCMOD_NEG, 7, 2},
        {211, 5, SCM_SRCMOD_NEG, 7, 7},   // UMAX: no modifiers
    };
    for (const Case& c : cases) {
        HirShader s(kVs40);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* h = withSources(s, c.op, {c.a, c.b});
        h->src[0].modifier = c.modifier;
        ASSERT_EQ(scmHIRConstantPropagation_krv(s.get()), SCM_OK);
        EXPECT_EQ(h->opcode, 182u) << c.op;
        EXPECT_EQ(h->src[0].imm[0], c.expected) << c.op;
        // The modifier went into the folded value, so the resulting MOV must not apply it again.
        EXPECT_EQ(h->src[0].modifier, 0u) << c.op;
    }
}

TEST(HirConstantPropagation, FlowControlForgetsAndRelativeWritesForgetArrays) {
    HirShader s(kVs40);
    ASSERT_TRUE(s.ok());
    INSTR_DESCRIPTOR* a = dst(s.add(182), SCM_HK_TEMP, 0);
    imm(a, 0, 7);
    INSTR_DESCRIPTOR* x = dst(s.add(182), SCM_HK_INDEXABLE_TEMP, 3);
    imm(x, 0, 9);
    // The register written is 1 plus an input known only at run time, so the write may land on x3.
    // Temporaries cannot be reached this way, which is why r0 stays known in the next reads.
    INSTR_DESCRIPTOR* rel = dst(s.add(182), SCM_HK_INDEXABLE_TEMP, 1);
    // A relative destination needs both parts: this flag and the index register in its own source
    // slot.
    rel->dst[0].relative = 1;
    src(rel, SCM_HIR_SLOT_REL_DST, SCM_HK_INPUT, 0, "x");
    imm(rel, 0, 1);
    INSTR_DESCRIPTOR* readX = dst(s.add(182), SCM_HK_OUTPUT, 0);
    src(readX, 0, SCM_HK_INDEXABLE_TEMP, 3);
    INSTR_DESCRIPTOR* readR = dst(s.add(182), SCM_HK_OUTPUT, 1);
    src(readR, 0, SCM_HK_TEMP, 0);
    // The read of r0 before this IF must fold and the same read after it must not, so the order of
    // the instructions is what is being tested.
    src(s.add(159), 0, SCM_HK_INPUT, 0, "x");
    INSTR_DESCRIPTOR* inside = dst(s.add(182), SCM_HK_OUTPUT, 2);
    src(inside, 0, SCM_HK_TEMP, 0);
    s.add(149);
    ASSERT_EQ(scmHIRConstantPropagation_krv(s.get()), SCM_OK);
    EXPECT_EQ(readX->src[0].regKind, static_cast<u32>(SCM_HK_INDEXABLE_TEMP)) << "the relative write forgot x3";
    EXPECT_EQ(readR->src[0].regKind, static_cast<u32>(SCM_HK_IMMEDIATE));
    EXPECT_EQ(inside->src[0].regKind, static_cast<u32>(SCM_HK_TEMP)) << "nothing is known after an IF";
}

// A MOV has one destination, so folding a sincos takes two MOVs, the second inserted after the
// first. Both kinds of second destination are tried: a temporary allows the split, an output does
// not. The input 0 gives sine 0 and cosine 1.
TEST(HirConstantPropagation, TwoResultsAndTheirRefusal) {
    for (u32 secondKind : {static_cast<u32>(SCM_HK_TEMP), static_cast<u32>(SCM_HK_OUTPUT)}) {
        HirShader s(kVs40);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* sc = dst(s.add(205), SCM_HK_TEMP, 0);
        dst(sc, secondKind, 1, "xyzw", 1);
        imm(sc, 0, kPosZero);
        ASSERT_EQ(scmHIRConstantPropagation_krv(s.get()), SCM_OK);
        // Listed after the pass, so that an inserted MOV is counted.
        std::vector<INSTR_DESCRIPTOR*> l = listOf(s.get());
        if (secondKind == SCM_HK_TEMP) {
            ASSERT_EQ(l.size(), 2u);
            EXPECT_EQ(sc->opcode, 182u);
            EXPECT_EQ(sc->src[0].imm[0], kPosZero);
            EXPECT_EQ(l[1]->opcode, 182u);
            EXPECT_EQ(l[1]->dst[0].regNum, 1u);
            EXPECT_EQ(l[1]->src[0].imm[0], fb(1.0f)) << "the cosine";
        } else {
            ASSERT_EQ(l.size(), 1u);
            EXPECT_EQ(sc->opcode, 205u) << "a second result to an output keeps the instruction";
            EXPECT_EQ(sc->dst[1].regKind, static_cast<u32>(SCM_HK_OUTPUT));
        }
    }
}

TEST(HirConstantPropagation, ImmediateConstantBufferInsideItsSize) {
    static const u32 icb[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    HirShader s(kVs40);
    ASSERT_TRUE(s.ok());
    s.state()->icbData = icb;
    // The size is counted in elements of four words, so the 8 words are elements 0 and 1. Element
    // 1 is 5, 6, 7, 8, and read through wzyx it is 8, 7, 6, 5; index 2 equals the count, the first
    // one out of range, and must not be read.
    s.state()->icbVec4Count = 2;
    INSTR_DESCRIPTOR* in = dst(s.add(182), SCM_HK_OUTPUT, 0);
    src(in, 0, SCM_HK_IMMEDIATE_CB, 1, "wzyx");
    INSTR_DESCRIPTOR* out = dst(s.add(182), SCM_HK_OUTPUT, 1);
    src(out, 0, SCM_HK_IMMEDIATE_CB, 2, "x");
    ASSERT_EQ(scmHIRConstantPropagation_krv(s.get()), SCM_OK);
    EXPECT_EQ(in->src[0].regKind, static_cast<u32>(SCM_HK_IMMEDIATE));
    EXPECT_EQ(in->src[0].imm[0], 8u);
    EXPECT_EQ(in->src[0].imm[3], 5u);
    EXPECT_EQ(out->src[0].regKind, static_cast<u32>(SCM_HK_IMMEDIATE_CB)) << "element 2 is past the buffer";
}

TEST(HirConstantPropagation, ShaderModelThreeIsLeftAlone) {
    HirShader s(kVs30);
    ASSERT_TRUE(s.ok());
    // Opcode 1 is the move of this shader model, where the other tests use 182. The same pair of
    // moves goes through both entry points: the whole-shader pass returns success and changes
    // nothing, then the range form, with a null end for the rest of the list, folds the read.
    INSTR_DESCRIPTOR* a = dst(s.add(1), SCM_HK_TEMP, 0);
    imm(a, 0, 7);
    INSTR_DESCRIPTOR* b = dst(s.add(1), SCM_HK_OUTPUT, 0);
    src(b, 0, SCM_HK_TEMP, 0);
    ASSERT_EQ(scmHIRConstantPropagation_krv(s.get()), SCM_OK);
    EXPECT_EQ(b->src[0].regKind, static_cast<u32>(SCM_HK_TEMP));
    // The range form works on any model (HIR loop unfolding uses it).
    ASSERT_EQ(scmHIRConstantPropagationForCodeRange_krv(s.get(), scmHirFirst_krv(s.get()), nullptr), SCM_OK);
    EXPECT_EQ(b->src[0].regKind, static_cast<u32>(SCM_HK_IMMEDIATE));
}

TEST(HirConstantPropagation, OutOfMemory) {
    // Fails the pass's first allocation, then its second, and so on, with a fresh shader each time
    // because a failed pass may have left its shader half changed.
    for (u64 n = 1;; ++n) {
        HirShader s(kVs40);
        ASSERT_TRUE(s.ok());
        // 70 registers known at once: the table grows once.
        for (u32 r = 0; r < 70; ++r)
            imm(dst(s.add(182), SCM_HK_TEMP, r), 0, r);
        // Taken after the shader is built, so that only the pass's own allocations are counted
        // against n.
        const u64 base = s.fake.calls();
        s.fake.failAt(n);
        const u32 r = scmHIRConstantPropagation_krv(s.get());
        // The injection is switched off before the results are examined, so it cannot reach
        // anything outside the pass.
        s.fake.failAt(0);
        // Fewer than n calls means that the nth allocation never happened and nothing failed: the
        // pass must then report success, and every failure point has been covered.
        if (s.fake.calls() - base < n) {
            EXPECT_EQ(r, 0u);
            break;
        }
        EXPECT_EQ(r, static_cast<u32>(SCM_E_OUTOFMEMORY)) << "allocation " << n;
        // Bounds the loop, which otherwise ends only when a run makes fewer than n allocations.
        ASSERT_LT(n, 10u);
    }
}

TEST(HirConstantPropagation, DifferentialOverSeededPrograms) {
    // Straight-line runs of MOV, IADD, AND and MOVC over temporaries,
    // immediates and inputs, with IF blocks between them: outputs agree.
    int folded = 0;
    for (u32 seed = 1; seed <= 200; ++seed) {
        // The seed alone determines the program, so a failure can be repeated from the seed in its
        // message.
        std::mt19937 rng(seed);
        auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
        HirShader s(kVs40, 0, 128);
        ASSERT_TRUE(s.ok());
        auto operand = [&](INSTR_DESCRIPTOR* h, u32 slot) {
            const u32 k = pick(3);
            // A third of the operands each are immediates, temporaries and inputs. Inputs are
            // never known to the pass, so known and unknown values mix and folding has to stop in
            // the right places.
            if (k == 0)
                imm(h, slot, std::vector<u32>{0, 1, 7, 0xFFFFFFFFu}[pick(4)]);
            else
                src(h, slot, k == 1 ? SCM_HK_TEMP : SCM_HK_INPUT, k == 1 ? pick(4) : 10 + pick(2),
                    std::vector<const char*>{"xyzw", "x", "yxwz", "zzxy"}[pick(4)]);
        };
        // Every temporary gets a value first, so no random instruction reads an unwritten
        // register.
        for (u32 r = 0; r < 4; ++r)
            imm(dst(s.add(182), SCM_HK_TEMP, r), 0, r * 3);
        int depth = 0;
        for (u32 i = 0; i < 24; ++i) {
            // Of ten choices, 0 opens an IF and 1 closes one. When the nesting is already two
            // deep, or there is nothing to close, the choice falls through to an ordinary
            // instruction.
            const u32 k = pick(10);
            if (k == 0 && depth < 2) {
                // The condition is channel x of input 10, which the run below sets to seed * 17,
                // so it is never zero.
                src(s.add(159), 0, SCM_HK_INPUT, 10, "x")->control = kNZ;
                depth++;
                continue;
            }
            if (k == 1 && depth > 0) {
                s.add(149);
                depth--;
                continue;
            }
            static const u32 kOps[] = {182, 158, 129, 183};
            const u32 op = kOps[pick(4)];
            // Partial write masks leave registers with some channels known and others not, the
            // case where a swizzled read must be checked channel by channel.
            INSTR_DESCRIPTOR* h = dst(s.add(op), SCM_HK_TEMP, pick(4), std::vector<const char*>{"xyzw", "x", "yz"}[pick(3)]);
            const u32 n = op == 182 ? 1 : op == 183 ? 3 : 2;
            for (u32 slot = 0; slot < n; ++slot)
                operand(h, slot);
        }
        // Closes the IFs still open, so that the copies to the outputs stand outside any block.
        while (depth-- > 0)
            s.add(149);
        // Copies all four temporaries to outputs, so that a wrong value left in any of them at the
        // end shows in the comparison.
        for (u32 r = 0; r < 4; ++r)
            src(dst(s.add(182), SCM_HK_OUTPUT, r), 0, SCM_HK_TEMP, r);
        auto run = [&](Evaluator& e) {
            for (u32 c = 0; c < 4; ++c) {
                e.set(SCM_HK_INPUT, 10, c, seed * 17 + c);
                e.set(SCM_HK_INPUT, 11, c, c & 1);
            }
            e.run(s.get());
        };
        // Taken now because the pass edits the shader in place; a failure message can then show
        // both forms. For the same reason the first evaluation must come before the pass.
        const std::string original = text(s.get());
        Evaluator before;
        run(before);
        ASSERT_FALSE(before.failed) << before.why;
        ASSERT_EQ(scmHIRConstantPropagation_krv(s.get()), SCM_OK);
        // Counts the moves of an immediate into a temporary that stand after the pass, the four
        // opening ones of each program included.
        for (INSTR_DESCRIPTOR* h : listOf(s.get()))
            folded += h->opcode == 182 && h->src[0].regKind == SCM_HK_IMMEDIATE && h->dst[0].regKind == SCM_HK_TEMP;
        // A new evaluator, given the same inputs, so no register value is carried over from the
        // first run.
        Evaluator after;
        run(after);
        ASSERT_FALSE(after.failed) << after.why;
        for (u32 r = 0; r < 4; ++r)
            for (u32 c = 0; c < 4; ++c)
                ASSERT_EQ(after.reg(SCM_HK_OUTPUT, r, c), before.reg(SCM_HK_OUTPUT, r, c))
                    << "seed " << seed << " output " << r << "." << c << "\n" << original << "\n" << text(s.get());
    }
    // The opening moves alone make 4 x 200 = 800, so the total must go beyond them. Changing the
    // number of seeds or of opening moves means changing this bound.
    EXPECT_GT(folded, 800);
}
