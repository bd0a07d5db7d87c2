// The extension-opcode translators, each row translated alone and run on the
// MIR interpreter against a reference computed here: the float expansions
// (natural exponent and logarithm, sign, modulo, mix, step, smoothstep,
// normalisation), any and all (a test for all ones), the DX9 forms of the
// natural exponent and logarithm, smoothstep's option bit, and the words of
// the one-word rows.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "kit/scm_test_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"

using namespace scmkit;

namespace {

// In a version token the high half 0xFFFF means pixel shader and the low half holds the major and
// minor version, so these stand for 5.0 and 3.0.
constexpr u32 kPs50 = 0xFFFF0500u, kPs30 = 0xFFFF0300u;
constexpr u32 kOnes = 0xFFFFFFFFu;


// Seeds three source registers and runs the list. Interpreter registers are flat, four channels
// each, so channel k of register r sits at 4 * r + k: a lands in r1, b in r2 and c in r3, and the
// tests read results from r0 at 0 to 3. r0 is left unseeded, which lets a test ask whether a
// channel was written at all. When this returns false, in.error holds the reason.
bool runFloats(const std::vector<MIR_INST_KRV*>& list, MirInterpreter& in, const float (&a)[4], const float (&b)[4],
               const float (&c)[4]) {
    for (u32 k = 0; k < 4; ++k) {
        in.setf(4 + k, a[k]);
        in.setf(8 + k, b[k]);
        in.setf(12 + k, c[k]);
    }
    return in.run(list);
}

}  // namespace

TEST(ScmExtOps, FloatExpansionsComputeTheirFormulas) {
    struct Case {
        const char* name;
        u32 opcode, sources;
        float a[4], b[4], c[4];
        // Gets one channel of a, b and c; sources a row does not use are zero. The mod row takes
        // the floor form, whose result has the divisor's sign: -7.5 mod 2 is -7.5 - 2 *
        // floor(-3.75) = 0.5, and 5 mod -3 is 5 - (-3) * (-2) = -1. A truncating modulo would give
        // -1.5 and 2 and fail.
        std::function<float(float, float, float)> f;
        // Largest absolute error allowed; the 0 in the step row demands exactly 1.0 or 0.0.
        float tolerance;
    } cases[] = {
        {"exp", 643, 1, {0.0f, 1.0f, -2.5f, 3.0f}, {}, {}, [](float x, float, float) { return std::exp(x); }, 1e-4f},
        {"log", 644, 1, {1.0f, 2.718281828f, 0.125f, 100.0f}, {}, {},
         [](float x, float, float) { return std::log(x); }, 1e-5f},
        {"mod", 646, 2, {7.5f, -7.5f, 5.0f, 0.5f}, {2.0f, 2.0f, -3.0f, 0.25f}, {},
         [](float x, float y, float) { return x - y * std::floor(x / y); }, 1e-6f},
        {"mix", 647, 3, {1.0f, -2.0f, 4.0f, 0.5f}, {3.0f, 2.0f, -4.0f, 0.5f}, {0.25f, 0.5f, 1.0f, 8.0f},
         [](float x, float y, float t) { return x + (y - x) * t; }, 1e-6f},
        {"step: 1.0 where the edge is at most x", 648, 2, {1.0f, 2.0f, 3.0f, -4.0f}, {1.0f, 1.5f, 3.5f, -5.0f}, {},
         [](float e, float x, float) { return e <= x ? 1.0f : 0.0f; }, 0.0f},
        {"smoothstep", 649, 3, {0.0f, 0.0f, 1.0f, 2.0f}, {1.0f, 1.0f, 3.0f, 4.0f}, {-1.0f, 0.25f, 2.5f, 9.0f},
         [](float e0, float e1, float x) {
             // The clamp matters for x outside the edges: x = -1 with edges 0 and 1 gives t = 0,
             // and x = 9 with edges 2 and 4 gives t = 1. Between them, x = 0.25 gives t = 0.25 and
             // the result 0.0625 * 2.5 = 0.15625.
             float t = std::min(std::max((x - e0) / (e1 - e0), 0.0f), 1.0f);
             return t * t * (3.0f - 2.0f * t);
         },
         1e-6f},
    };
    for (const Case& c : cases) {
        Translated t(kPs50, c.opcode, c.sources);
        ASSERT_EQ(t.translate(), SCM_OK) << c.name;
        // Each row gets its own interpreter, so a register value left by one case cannot satisfy
        // the next.
        MirInterpreter in;
        ASSERT_TRUE(runFloats(t.list(), in, c.a, c.b, c.c)) << c.name << ": " << in.error << "\n"
                                                            << printMirList(t.list());
        for (u32 k = 0; k < 4; ++k)
            EXPECT_NEAR(in.getf(k), c.f(c.a[k], c.b[k], c.c[k]), c.tolerance) << c.name << " channel " << k;
    }
}

TEST(ScmExtOps, SignLeavesTheBitPatternsOfOneMinusOneAndZero) {
    Translated t(kPs50, 645, 1);
    ASSERT_EQ(t.translate(), SCM_OK);
    MirInterpreter in;
    const float x[4] = {3.5f, -0.25f, 0.0f, -0.0f};
    ASSERT_TRUE(runFloats(t.list(), in, x, x, x)) << in.error;
    // The words are compared as bits because a float comparison would accept -0.0 as equal to 0.0
    // and miss a sign bit left in the last channel.
    EXPECT_EQ(in.get(0), 0x3F800000u);
    EXPECT_EQ(in.get(1), 0xBF800000u);
    EXPECT_EQ(in.get(2), 0u);
    EXPECT_EQ(in.get(3), 0u) << "negative zero is zero";
    // The counts pin the form of the expansion, not just its values: two compares joined by one OR
    // in each of the four channels.
    EXPECT_EQ(t.count(EU_OP_FCMP), 8u) << "float compares, two per channel";
    EXPECT_EQ(t.count(EU_OP_OR), 4u);
}

TEST(ScmExtOps, NormaliseOverTwoThreeAndFourComponents) {
    // Chosen for whole-number lengths: 5 over two components, 13 over three and 85 over four. A
    // translator that sums the wrong number of components is therefore far outside the tolerance.
    const float v[4] = {3.0f, -4.0f, 12.0f, 84.0f};
    for (u32 n : {2u, 3u, 4u}) {
        Translated t(kPs50, 649 + n, 1);   // nrm2 651, nrm3 652, nrm4 653; write mask xyzw
        ASSERT_EQ(t.translate(), SCM_OK);
        MirInterpreter in;
        ASSERT_TRUE(runFloats(t.list(), in, v, v, v)) << in.error << "\n" << printMirList(t.list());
        float len = 0;
        for (u32 k = 0; k < n; ++k)
            len += v[k] * v[k];
        len = std::sqrt(len);
        // The write mask asks for all four channels, yet channels from n upward must stay
        // unwritten. The has() check works because nothing seeds r0 beforehand.
        for (u32 k = 0; k < 4; ++k) {
            if (k < n)
                EXPECT_NEAR(in.getf(k), v[k] / len, 1e-5f) << "nrm" << n << " channel " << k;
            else
                EXPECT_FALSE(in.has(k)) << "nrm" << n << " writes only its " << n << " components";
        }
    }
}

TEST(ScmExtOps, AnyAndAllTestForAllOnes) {
    struct Case {
        u32 x[4];
        // Expected words for opcodes 654 and 655. In the first row z alone is all ones, so any
        // holds and all does not; the 5 in w counts as false.
        u32 any, all;
    } cases[] = {
        {{0, 0, kOnes, 5}, kOnes, 0},
        {{kOnes, kOnes, kOnes, kOnes}, kOnes, kOnes},
        {{1, 2, 3, 5}, 0, 0},   // nonzero but not all ones counts as false
        {{0, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        for (u32 opcode : {654u, 655u}) {
            // Mask 0x5 writes x and z only. All four source components are still compared, and the
            // one result goes to both written channels while y stays untouched.
            Translated t(kPs50, opcode, 1, 0x5);
            ASSERT_EQ(t.translate(), SCM_OK);
            EXPECT_EQ(t.count(EU_OP_ICMP), 4u) << "an integer compare of every component";
            MirInterpreter in;
            for (u32 k = 0; k < 4; ++k)
                in.set(4 + k, c.x[k]);
            ASSERT_TRUE(in.run(t.list())) << in.error;
            const u32 want = opcode == 654 ? c.any : c.all;
            EXPECT_EQ(in.get(0), want) << (opcode == 654 ? "any" : "all");
            EXPECT_EQ(in.get(2), want);
            EXPECT_FALSE(in.has(1));
        }
    }
}

TEST(ScmExtOps, SmoothstepClearsOptionBit19ForTheWholeShader) {
    Translated t(kPs50, 649, 3, 0x1);
    // Two unrelated options are set alongside the one under test, to show that the translator
    // clears a single bit and keeps its neighbours. The flags belong to the shader object, so the
    // change outlasts this instruction.
    const u64 others = SCM_OPT_BIT(SCM_OPT_SSA) | SCM_OPT_BIT(SCM_OPT_DPX);
    t.kit.shader()->optionFlags = others | SCM_OPT_BIT(SCM_OPT_PEEPHOLE);
    ASSERT_EQ(t.translate(), SCM_OK);
    EXPECT_EQ(t.kit.shader()->optionFlags, others);
    Translated s(kPs50, 648, 2);   // step leaves it
    s.kit.shader()->optionFlags = SCM_OPT_BIT(SCM_OPT_PEEPHOLE);
    ASSERT_EQ(s.translate(), SCM_OK);
    EXPECT_EQ(s.kit.shader()->optionFlags, SCM_OPT_BIT(SCM_OPT_PEEPHOLE));
}

// The DX9 forms are scalar: source 0's lane x into t.x, then every written
// channel. No DX9 token decodes to the extension rows, so the workers are
// called on a descriptor.
TEST(ScmExtOps, Dx9ExponentAndLogarithmAreScalar) {
    struct Case {
        const char* name;
        bool exp;
        float x;
        u32 resultMod;
        // The saturated rows show that the clamp comes last. ln e^2 is 2, clamped to 1; clamping
        // the input to 1 first would give ln 1 = 0. For e^-1 an early clamp would give e^0 = 1
        // instead of 0.3679.
        float want;
    } cases[] = {
        {"e^1 is e", true, 1.0f, 0, 2.718281828f},
        {"ln |-e^2|", false, -7.389056f, 0, 2.0f},
        {"saturated ln e^2: the final value is clamped", false, 7.389056f, SCM_RESMOD_SATURATE, 1.0f},
        {"saturated e^-1", true, -1.0f, SCM_RESMOD_SATURATE, 0.367879441f},
    };
    for (const Case& c : cases) {
        Translated t(kPs30, c.exp ? 643 : 644, 1);
        t.hir.src[0].swizzle[0] = 2;   // lane x reads z
        t.hir.dst[0].resultMod = c.resultMod;
        INSTR_DESCRIPTOR w = t.hir;
        // The workers return 1 on success, unlike translate(), which returns SCM_OK.
        const u32 r = c.exp ? scmExpEWorker_krv(t.kit.ci(), &w, &t.cursor) : scmLogEWorker_krv(t.kit.ci(), &w, &t.cursor);
        ASSERT_EQ(r, 1u) << c.name;
        MirInterpreter in;
        // Only z holds the case's input. The 100s elsewhere make a worker that ignores the
        // swizzle, or reads each channel's own lane, miss the expected value.
        const float x[4] = {100.0f, 100.0f, c.x, 100.0f};
        ASSERT_TRUE(runFloats(t.list(), in, x, x, x)) << c.name << ": " << in.error << "\n" << printMirList(t.list());
        for (u32 k = 0; k < 4; ++k)
            EXPECT_NEAR(in.getf(k), c.want, 1e-4f) << c.name << " channel " << k;
        EXPECT_EQ(t.count(c.exp ? EU_OP_EXP : EU_OP_LOG), 1u) << c.name << ": once, into t.x";
    }
}

TEST(ScmExtOps, OneWordRowsAndTheirWords) {
    struct Case {
        u32 opcode, sources;
        std::vector<u32> words;   // per channel, in order over the whole instruction
    } cases[] = {
        {662, 3, {EU_OP_PACKL, EU_OP_PACKH}},
        {663, 2, {EU_OP_UNPACKL, EU_OP_UNPACKH}},
        {667, 2, {EU_OP_AVE}},
        {668, 2, {EU_OP_CLAMP}},
        {669, 2, {EU_OP_ICLAMP}},
        {660, 2, {EU_OP_DEAL}},
    };
    for (const Case& c : cases) {
        // Mask 0x3 writes x and y, so each word yields two instructions.
        Translated t(kPs50, c.opcode, c.sources, 0x3);
        ASSERT_EQ(t.translate(), SCM_OK) << c.opcode;
        std::vector<MIR_INST_KRV*> l = t.list();
        ASSERT_EQ(l.size(), 2 * c.words.size()) << c.opcode;
        for (size_t i = 0; i < l.size(); ++i) {
            // Instructions are grouped by word, then by channel. For opcode 662 the order is PACKL
            // x, PACKL y, PACKH x, PACKH y, so instruction 2 has word index 1 and destination 0.
            EXPECT_EQ(l[i]->opcode, c.words[i / 2]) << c.opcode << " instruction " << i;
            EXPECT_FALSE(l[i]->mirFlags & SCM_MIRF_SIGNED) << c.opcode;
            EXPECT_EQ(l[i]->dstReg, i % 2) << c.opcode;
        }
        // Entries 0 and 2 are the x channel of the first and second word.
        if (c.words.size() == 2) {   // both halves read the same operands
            EXPECT_EQ(l[0]->src[0].regNum, l[2]->src[0].regNum);
            EXPECT_EQ(l[0]->src[1].regNum, l[2]->src[1].regNum);
        }
    }
    // The float clamp keeps x in [0, limit].
    Translated t(kPs50, 668, 2);
    ASSERT_EQ(t.translate(), SCM_OK);
    MirInterpreter in;
    // The instruction has two sources, so the limits passed again as the third array are only
    // filler. Channel x is raised from -1 to 0, and channel z is cut from 3 to its own limit 2.5.
    const float x[4] = {-1.0f, 0.5f, 3.0f, 2.0f}, lim[4] = {1.0f, 1.0f, 2.5f, 2.0f};
    ASSERT_TRUE(runFloats(t.list(), in, x, lim, lim)) << in.error;
    const float want[4] = {0.0f, 0.5f, 2.5f, 2.0f};
    for (u32 k = 0; k < 4; ++k)
        EXPECT_EQ(in.getf(k), want[k]) << k;
}
