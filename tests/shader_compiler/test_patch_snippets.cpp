// The arithmetic snippets of the draw-time patches, run: a test-side lifter
// turns the patched EU words back into MIR records and the MIR interpreter
// runs them on chosen inputs, against the formula each patch stands for
// (sRGB, cube division, vertex-format conversions, depth compare).
//
// The lifter reads the word layout the editing helpers use: opcode bits 32-39
// and 50-54, destination byte 5 (kind bits 48-49), sources in bits 0-9 and
// 12-21 (modifiers 10-11 and 22-23), a three-source operation's third source
// in byte 4 (kind 26-27, modifiers 28-29), saturation bit 31, the compare
// code in bits 25-27, the predicate in bits 55-59 and the repeat count in
// 60-61. A word issued with the next (bit 63) forwards its register result
// to it: as SFWD when it is joined inside the group (bit 62), else as IFWD.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kit/listing_kit.h"
#include "kit/mir_interpreter.h"
#include "patch_test_util.h"
#include "scm_opcodes.gen.h"

using namespace scmkit;

namespace {

// Lifts a straight run of patched EU words into `insts`, which a test then runs through
// MirInterpreter. The order of use is fixed: fill `constants` and `inputs` if the run loads any,
// call lift() with a pointer to the first added word and the count, then hand list() to an
// interpreter. lift() works through blank(), operand() and source(), and a false return leaves the
// reason in `error`. One lift can be run many times with different register values.
struct Lifter {
    // Has to be filled before lift(), because the values are baked into immediate moves there. A
    // constant with no entry fails the lift, while a channel missing from a short vector reads as
    // 0.
    std::map<u32, std::vector<u32>> constants;   // recompile constant -> channels (CLD)
    std::map<u32, std::vector<u32>> inputs;      // input -> interpolated channels (INTP)
    // lift() appends and does not clear, so a second call adds to the first program. One word can
    // give several records, so an index here is not a word index.
    std::vector<MIR_INST_KRV> insts;
    std::string error;

    // Turns an 8-bit register field and its 2-bit kind into a MIR register. Kinds 0 and 3 are
    // general registers, 3 with its value broadcast; kind 2 is the special file, where 37 becomes
    // OPB, 0x83 becomes PDC 3 and 5 becomes P 5. Kind 1 and the unlisted special registers return
    // false, with *mirKind left unset.
    static bool operand(u32 reg, u32 kind, u32* mirReg, u32* mirKind, bool* bcast) {
        *bcast = kind == 3;
        if (kind == 0 || kind == 3) {
            *mirReg = reg;
            *mirKind = SCM_MK_R;
            return true;
        }
        if (kind != 2)
            return false;
        *mirReg = 0;
        switch (reg) {
        case 32: *mirKind = SCM_MK_IFWD; return true;
        case 36: *mirKind = SCM_MK_CC; return true;
        case 37: *mirKind = SCM_MK_OPB; return true;
        case 47: *mirKind = SCM_MK_SFWD; return true;
        case 0xF0: *mirKind = SCM_MK_VOID; return true;
        default: break;
        }
        if (reg >= 0x80 && reg <= 0x87) {
            *mirReg = reg - 0x80;
            *mirKind = SCM_MK_PDC;
            return true;
        }
        if (reg < 16) {
            *mirReg = reg;
            *mirKind = SCM_MK_P;
            return true;
        }
        return false;
    }

    // Gives a zeroed record except for the fields where zero would already mean something: a
    // repeat of one, no branch target, and no index register on the destination or the sources.
    // Records start here so that stack contents cannot reach the interpreter.
    MIR_INST_KRV blank() {
        MIR_INST_KRV m;
        memset(&m, 0, sizeof m);
        m.repeat = 1;
        m.branchTargetBlock = -1;
        for (auto& s : m.src)
            s.indexReg = 0xFFFF;
        m.dstIndexReg = 0xFFFF;
        return m;
    }

    // Decodes one source field into slot n of `m`. The slot is written after operand() succeeds,
    // so a failure sets `error` and leaves `m` as it was. The two modifier bits are passed on
    // unchanged, the word and the MIR record using the same values.
    bool source(MIR_INST_KRV& m, u32 n, u32 reg, u32 kind, u32 mods) {
        u32 r = 0, k = 0;
        bool b = false;
        if (!operand(reg, kind, &r, &k, &b)) {
            error = "source " + std::to_string(n) + " register " + std::to_string(reg) + " kind " + std::to_string(kind);
            return false;
        }
        m.src[n].regNum = r;
        m.src[n].kind = k;
        m.src[n].modifier = mods;
        m.src[n].chanBits = b ? SCM_CHAN_BROADCAST : 0;
        return true;
    }

    // Works word by word and stops at the first one it cannot express, so an unexpected
    // instruction in a patch fails the test instead of being skipped. Records lifted before the
    // failure stay in `insts`.
    bool lift(const u64* w, u32 count) {
        // Full 13-bit opcodes of the one- and two-source words and the immediate move. CLD, INTP,
        // FMAD and SEL are missing because their fields are read differently, in the branches
        // below.
        static const std::map<u32, u32> kOps = {
            {0x1F00, EU_OP_MOVIMM}, {0xC04, EU_OP_FMOV}, {0x800, EU_OP_FADD}, {0x801, EU_OP_FMUL},
            {0x804, EU_OP_MAX},     {0x805, EU_OP_MIN},  {0x806, EU_OP_FCMP}, {0xD00, EU_OP_RCP},
            {0xD02, EU_OP_LOG},     {0xD03, EU_OP_EXP},  {0x88F, EU_OP_AND},
        };
        for (u32 i = 0; i < count; ++i) {
            const u64 x = w[i];
            const u32 op13 = scmEuOpcodeOf(x);
            // A three-source word keeps its third register in bits 32-39, where other words keep
            // the low opcode byte. Just the upper five opcode bits can identify FMAD and SEL, so
            // they are tested by `hi` and not looked up in kOps.
            const u32 hi = op13 >> 8;
            MIR_INST_KRV m = blank();
            // The field holds the count less one: 0 is a single channel and 3 is four channels.
            m.auxValue = (u32)(x >> 60) & 3u;
            m.repeat = m.auxValue + 1u;
            u32 p = (u32)(x >> 55) & 0xFu;
            bool neg = ((x >> 59) & 1u) != 0;
            // Predicate 0 without negation is the unguarded case and leaves the guard empty.
            // Predicate 0 with the negate bit set is still recorded.
            if (p != 0 || neg)
                m.pred[SCM_PRED_GUARD] = {p, 1, neg ? 1u : 0u};
            u32 dk = 0, dr = 0;
            bool b = false;
            // `b` is taken here because operand() needs somewhere to put it; broadcast has no use
            // on a destination.
            if (!operand((u32)(x >> 40) & 0xFFu, (u32)(x >> 48) & 3u, &dr, &dk, &b)) {
                error = "destination of word " + std::to_string(i);
                return false;
            }
            m.dstReg = dr;
            m.dstKind = dk;
            const bool intp = op13 >= 0x1400 && op13 <= 0x1441;
            // A load becomes one immediate move per channel, so the interpreter needs no constant
            // buffer or interpolator. A CLD with repeat field 3 into R12 gives four MOVIMM
            // records. The `continue` below leaves before the arithmetic decoding and the
            // forwarding step.
            if (op13 == 0x1000 || intp) {   // CLD, INTP: the constant's or the input's channels
                u32 c = intp ? (u32)x & 0xFFu : (u32)x & 0xFFFu;
                auto& table = intp ? inputs : constants;
                auto it = table.find(c);
                if (it == table.end()) {
                    error = std::string(intp ? "input " : "constant ") + std::to_string(c) + " not given";
                    return false;
                }
                for (u32 k = 0; k <= m.auxValue; ++k) {
                    MIR_INST_KRV mv = blank();
                    mv.opcode = EU_OP_MOVIMM;
                    mv.dstKind = dk;
                    mv.dstReg = mirChannelStep(dr, k);
                    mv.src[0].kind = SCM_MK_IMM;
                    mv.src[0].regNum = k < it->second.size() ? it->second[k] : 0u;
                    insts.push_back(mv);
                }
                continue;
            }
            if (hi == 0 || hi == 2) {   // FMAD, SEL: three sources
                m.opcode = hi == 0 ? EU_OP_FMAD : EU_OP_SEL;
                if (!source(m, 0, (u32)x & 0xFFu, (u32)(x >> 8) & 3u, (u32)(x >> 10) & 3u) ||
                    !source(m, 1, (u32)(x >> 12) & 0xFFu, (u32)(x >> 20) & 3u, (u32)(x >> 22) & 3u) ||
                    !source(m, 2, (u32)(x >> 32) & 0xFFu, (u32)(x >> 26) & 3u, (u32)(x >> 28) & 3u))
                    return false;
            } else {
                auto it = kOps.find(op13);
                if (it == kOps.end()) {
                    error = "opcode " + std::to_string(op13) + " of word " + std::to_string(i) + " is not lifted";
                    return false;
                }
                m.opcode = it->second;
                // An immediate move uses the whole low half of the word as its value, so there are
                // no source fields to decode.
                if (op13 == 0x1F00) {
                    m.src[0].kind = SCM_MK_IMM;
                    m.src[0].regNum = (u32)x;
                } else {
                    if (!source(m, 0, (u32)x & 0xFFu, (u32)(x >> 8) & 3u, (u32)(x >> 10) & 3u))
                        return false;
                    // One-source operations leave the second field alone. Its zero bits would
                    // otherwise decode as a valid read of R0 and add a source that the word does
                    // not have.
                    if (MirInterpreter::sourceCount(m.opcode) >= 2 &&
                        !source(m, 1, (u32)(x >> 12) & 0xFFu, (u32)(x >> 20) & 3u, (u32)(x >> 22) & 3u))
                        return false;
                }
                if (op13 == 0x806)
                    m.compareMode = (u32)(x >> 25) & 7u;
                // MOVIMM is excluded because bit 31 belongs to its immediate: -1.0f is 0xBF800000,
                // whose sign bit would be taken for saturation.
                if (op13 != 0x1F00 && ((x >> 31) & 1u))
                    m.dstResultMod = 1;
            }
            insts.push_back(m);
            // A MIR record has a single destination, so a result that also goes to the next word
            // needs a second record, an FMOV from the register just written. It copies the guard
            // and the repeat so that it forwards the same channels under the same condition.
            // Results whose destination is not a general register, such as OPB, get no extra move.
            if (((x >> 63) & 1u) && dk == SCM_MK_R) {
                MIR_INST_KRV f = blank();
                f.opcode = EU_OP_FMOV;
                f.auxValue = m.auxValue;
                f.repeat = m.repeat;
                f.pred[SCM_PRED_GUARD] = m.pred[SCM_PRED_GUARD];
                f.dstKind = ((x >> 62) & 1u) ? SCM_MK_SFWD : SCM_MK_IFWD;
                f.src[0].kind = SCM_MK_R;
                f.src[0].regNum = dr;
                insts.push_back(f);
            }
        }
        return true;
    }

    // The pointers refer to the elements of `insts`, so they are good until the next lift() or the
    // end of the Lifter. Take a new list after lifting more.
    std::vector<MIR_INST_KRV*> list() {
        std::vector<MIR_INST_KRV*> v;
        for (auto& m : insts)
            v.push_back(&m);
        return v;
    }
};

float srgb(float c) { return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

// Uses EXPECT because gtest's ASSERT macros need a void function. The result is returned even
// after a failed run, which is why callers assert its size before indexing into it.
std::vector<u64> patched(Patching& p, u32 rows) {
    EXPECT_EQ(p.run(rows), 0u);
    return p.result();
}

}  // namespace

// Runs the correction in place on R8-R10, the registers the emit reads. The old fadd stays at word
// 0, the 26 added words follow and the emit and end word close the code, so the lift starts at
// word 1.
TEST(ScmPatchSnippets, GammaCorrectionIsTheSrgbCurve) {
    const u64 emitclr = euOp(0x1808) | (1ull << 16) | (0xFull << 12) | 8 | (3ull << 60);
    Patching p(0xFFFF0300u, {fadd(8, 1, 2), emitclr, SCM_EU_END_WORD});
    p.sh->tempRegCount = 12;
    std::vector<u64> out = patched(p, 1u << 8);
    ASSERT_EQ(out.size(), 1u + 26u + 2u);
    Lifter lift;
    ASSERT_TRUE(lift.lift(out.data() + 1, 26)) << lift.error << "\n" << listCode(out.data(), (u32)out.size(), 0xFFFF0300u);
    // The values cover both branches of the curve and the break itself, and the rows mix the
    // branches, so one channel's choice cannot stand in for another's.
    const float in[][3] = {{0.0f, 0.002f, 0.0031308f}, {0.01f, 0.5f, 1.0f}, {0.2f, 0.0001f, 0.8f}};
    for (const auto& v : in) {
        MirInterpreter it;
        for (u32 c = 0; c < 3; ++c)
            it.setf(8 + c, v[c]);
        ASSERT_TRUE(it.run(lift.list())) << it.error;
        for (u32 c = 0; c < 3; ++c)
            EXPECT_NEAR(it.getf(8 + c), srgb(v[c]), 2e-3f) << "channel " << c << " of " << v[c];
    }
}

// The five words ahead of the sample divide x, y and z by the largest magnitude and put them in
// R16-R18, the first group above the 16 registers in use. For (0.5, -2, 1, 7) the divisor is 2,
// which gives (0.25, -1, 0.5): signs are kept. The fourth value 7 moves to R19 undivided.
TEST(ScmPatchSnippets, CubeDivisionDividesByTheLargestMagnitude) {
    const u64 samp = euOp(0xF00) | (8ull << 40) | 4 | (0xFull << 12) | (3ull << 60);
    Patching p(0xFFFF0200u, {samp, SCM_EU_END_WORD});
    p.sh->tempRegCount = 16;
    p.psOut.cubeDivMask = 1;
    std::vector<u64> out = patched(p, 1u << 6);
    ASSERT_EQ(out.size(), 5u + 1u + 1u);
    Lifter lift;
    ASSERT_TRUE(lift.lift(out.data(), 5)) << lift.error;
    const float coords[][4] = {{0.5f, -2.0f, 1.0f, 7.0f}, {-3.0f, 1.5f, 0.25f, 0.0f}, {0.1f, 0.2f, -0.4f, 1.0f}};
    // Each vector has its own interpreter, so no register or forwarded value survives from the run
    // before, while the lifted code is shared.
    for (const auto& v : coords) {
        MirInterpreter it;
        for (u32 c = 0; c < 4; ++c)
            it.setf(4 + c, v[c]);
        ASSERT_TRUE(it.run(lift.list())) << it.error;
        float m = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
        for (u32 c = 0; c < 3; ++c)
            EXPECT_NEAR(it.getf(16 + c), v[c] / m, 1e-5f) << c;
        // Compared exactly, unlike the three quotients, because this value is moved and not
        // calculated.
        EXPECT_EQ(it.getf(19), v[3]) << "the fourth coordinate is carried";
    }
}

TEST(ScmPatchSnippets, VertexFormatConversions) {
    // `flags` is the format word of input 1, and `in` and `want` are its four channels before and
    // after. In the first case 128 becomes 128 - 256 = -128 while 127 stays, which pins the sign
    // boundary; in the second -1 becomes -1 + 65536 = 65535.
    struct Case {
        const char* what;
        u16 flags;
        float in[4];
        float want[4];
    } cases[] = {
        {"unsigned bytes read as signed", 0x4, {1.0f, 127.0f, 128.0f, 255.0f}, {1.0f, 127.0f, -128.0f, -1.0f}},
        {"signed shorts read as unsigned", 0x8, {-1.0f, 0.0f, -32768.0f, 5.0f}, {65535.0f, 0.0f, 32768.0f, 5.0f}},
        {"unsigned normalised", 0x20, {4294967296.0f, 2147483648.0f, 0.0f, 1073741824.0f}, {1.0f, 0.5f, 0.0f, 0.25f}},
        {"one default channel", 0x4000, {3.0f, 4.0f, 5.0f, 6.0f}, {3.0f, 4.0f, 5.0f, 1.0f}},
        {"three default channels", 0xC000, {3.0f, 4.0f, 5.0f, 6.0f}, {3.0f, 0.0f, 0.0f, 1.0f}},
    };
    // The inputs are chosen so that each result is exact in float, which lets the check below use
    // EXPECT_EQ. The normalised case divides by 2^32, so 2147483648 gives 0.5 with no rounding.
    for (const Case& c : cases) {
        Patching p(0xFFFE0300u, {fadd(8, 4, 4), SCM_EU_END_WORD});
        // On this variant the registers follow the input slots and the conversion words go at the
        // start of the code, so input 1 is R4-R7 and is converted in place.
        p.fake.ci.hwVariant = 1;
        p.sh->tempRegCount = 12;
        p.vsOut.inputFormat[1] = c.flags;
        std::vector<u64> out = patched(p, 1u << 6);
        // The number of added words differs by case, so just a lower bound is asserted: one added
        // word, the fadd and the end word. It also keeps the `size - 2` below from wrapping round.
        ASSERT_GE(out.size(), 3u) << c.what;
        Lifter lift;
        ASSERT_TRUE(lift.lift(out.data(), (u32)out.size() - 2u)) << c.what << ": " << lift.error;
        MirInterpreter it;
        // Supplies zero for values that the interpreter asks for and the test has not set.
        it.seed = [](u32, u32, u32* v) {
            *v = 0;
            return true;
        };
        for (u32 k = 0; k < 4; ++k)
            it.setf(4 + k, c.in[k]);
        ASSERT_TRUE(it.run(lift.list())) << c.what << ": " << it.error;
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(it.getf(4 + k), c.want[k]) << c.what << ", channel " << k;
    }
}

TEST(ScmPatchSnippets, DepthCompareGivesOneOrZero) {
    // In `nibble`, bit 3 says that a function is given and the low three bits are the function.
    // That is how 0 (none given, less or equal) differs from 8 | 0 (never). The reference is the
    // left operand, and the equal pair under "less" has to give 0, which tells it apart from less
    // or equal.
    struct Case {
        u32 nibble;
        float ref, depth, want;
    } cases[] = {
        {0, 0.25f, 0.5f, 1.0f},     {0, 0.75f, 0.5f, 0.0f},      // no function given: less or equal
        {8 | 4, 0.25f, 0.5f, 1.0f}, {8 | 4, 0.5f, 0.5f, 0.0f},   // less
        {8 | 0, 0.5f, 0.5f, 0.0f},  {8 | 7, 0.5f, 0.9f, 1.0f},   // never, always
    };
    for (const Case& c : cases) {
        // The repeat field 2 means three coordinates, R4-R6, so the reference is in R6. The result
        // goes to R8, which the patch first reads as the sampled depth and then overwrites with 1
        // or 0.
        const u64 sampc = euOp(0xF14) | (8ull << 40) | 4 | (0x1ull << 12) | (2ull << 60);
        Patching p(0xFFFF0200u, {sampc, SCM_EU_END_WORD});
        p.sh->resourceMask = 1;
        p.psOut.depthClampMask = 1;
        p.psOut.depthCompare = (u16)c.nibble;
        std::vector<u64> out = patched(p, 1u << 20);
        ASSERT_EQ(out.size(), 5u);
        Lifter lift;
        ASSERT_TRUE(lift.lift(out.data() + 1, 3)) << lift.error;   // the clamp, the compare and the select
        MirInterpreter it;
        it.setf(6, c.ref);     // the reference: the sample's last coordinate
        it.setf(8, c.depth);   // the sampled depth
        ASSERT_TRUE(it.run(lift.list())) << it.error;
        EXPECT_EQ(it.getf(8), c.want) << "function " << c.nibble << ", reference " << c.ref << ", depth "
                                      << c.depth;
    }
}

TEST(ScmPatchSnippets, PixelFogBlendsTowardsTheFogColour) {
    // Exponential fog from z: f = 2^(k z) with k = -density / ln 2 (constant 1),
    // colour' = f colour + (1 - f) fog colour (constant 2); exp2 the same with
    // the square of density z. The position is input 0 (added by the patch).
    struct Case {
        // 2 selects exp and 3 selects exp2.
        u32 mode;
        float density, z;
    } cases[] = {{2, 0.5f, 1.0f}, {2, 2.0f, 0.25f}, {3, 0.5f, 1.5f}, {3, 1.0f, 0.5f}};
    const float colour[3] = {0.9f, 0.2f, 0.5f}, fog[3] = {0.1f, 0.4f, 0.8f};
    for (const Case& c : cases) {
        const u64 emitclr = euOp(0x1808) | (1ull << 16) | (0xFull << 12) | 16 | (3ull << 60);
        Patching p(0xFFFF0200u, {fadd(16, 1, 2), emitclr, SCM_EU_END_WORD});
        p.fake.ci.hwVariant = SCM_HW_VARIANT_PLAIN;
        p.sh->tempRegCount = 20;
        p.psOut.alphaFog = (u8)(c.mode << SCM_PSK_FOG_SHIFT);
        std::vector<u64> out = patched(p, 1u << 9);
        // Counts the added words and the old emit, so nine words are lifted for exp and ten for
        // exp2. The extra one in exp2 goes with its second factor.
        const u32 length = c.mode == 2 ? 10u : 11u;
        ASSERT_EQ(out.size(), 1u + length + 1u) << listCode(out.data(), (u32)out.size(), 0xFFFF0200u);
        Lifter lift;
        // The EU exponential has base 2, so e^x is computed as 2^(x / ln 2). With density 0.5 and
        // z 1, k is -0.7213 and 2^-0.7213 is 0.6065, the same as e^-0.5.
        const float ln2 = 0.69314718f;
        // exp: 2^(k z) with k = -d / ln 2; exp2: 2^((k z)(k' z)) with k = d, k' = -d / ln 2.
        float k = c.mode == 2 ? -c.density / ln2 : c.density;
        // Second factor of the exp2 exponent. With density 1 and z 0.5 the product is 0.5 *
        // -0.7213 = -0.3607, and 2^-0.3607 is 0.7788, or e^-0.25.
        float k2 = -c.density / ln2;
        lift.constants[1] = {scmFloatBits_krv(k), scmFloatBits_krv(k2), 0, 0};
        lift.constants[2] = {scmFloatBits_krv(fog[0]), scmFloatBits_krv(fog[1]), scmFloatBits_krv(fog[2]), 0};
        const u32 z = scmFloatBits_krv(c.z);
        // All four channels hold z, so the result does not depend on which position channel the
        // patch interpolates.
        lift.inputs[0] = {z, z, z, z};
        ASSERT_TRUE(lift.lift(out.data() + 1, length - 1)) << lift.error;
        MirInterpreter it;
        for (u32 ch = 0; ch < 3; ++ch)
            it.setf(16 + ch, colour[ch]);
        it.setf(19, 1.0f);
        ASSERT_TRUE(it.run(lift.list())) << it.error << "\n" << printMirList(lift.list());
        // Calculated with the natural exponential and without k or k2, so a wrong scale in the
        // constants shows up as a mismatch. For the first case red should be 0.6065 * 0.9 + 0.3935
        // * 0.1 = 0.585.
        float f = c.mode == 2 ? std::exp(-c.density * c.z) : std::exp(-(c.density * c.z) * (c.density * c.z));
        f = std::fmin(std::fmax(f, 0.0f), 1.0f);
        for (u32 ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(it.getf(16 + ch), f * colour[ch] + (1.0f - f) * fog[ch], 1e-4f)
                << "mode " << c.mode << " channel " << ch << "\n" << printMirList(lift.list());
    }
}
