// The DX9 multi-instruction expansions run on the MIR interpreter against
// references computed here (dot and matrix products, nrm, dph, pow, cmp,
// cnd, sge, slt, sgn, dst, lit, logp), and the shapes the dot products take:
// in place or through a temporary, one copy for two equal sources, the
// repeated FMAC of option bit 33.

#include <gtest/gtest.h>

#include <cmath>

#include "kit/scm_test_kit.h"
#include "scm_operand_patch.h"
#include "scm_translate.h"

using namespace scmkit;

namespace {

constexpr u32 kPs30 = 0xFFFF0300u, kVs11 = 0xFFFE0101u, kVs20 = 0xFFFE0200u;


const float kA[4] = {1.5f, -2.0f, 0.5f, 3.0f};
const float kB[4] = {2.0f, 0.25f, -4.0f, 0.5f};
const float kC[4] = {0.75f, -1.0f, 2.0f, 8.0f};

// Runs the translation as a routine (branches included): sources 0..2 in r1..r3.
bool runAll(Translated& t, MirInterpreter& in, const float* a = kA, const float* b = kB, const float* c = kC) {
    for (u32 k = 0; k < 4; ++k) {
        in.setf(4 + k, a[k]);
        in.setf(8 + k, b[k]);
        in.setf(12 + k, c[k]);
    }
    t.cursor->opcode = EU_OP_JUMP;
    t.cursor->mirFlags |= SCM_MIRF_ROUTINE_END;
    t.cursor->src[0].kind = SCM_MK_IMM;
    t.kit.routine()->firstMir = t.first;
    t.kit.routine()->lastMir = t.cursor;
    return in.runRoutine(t.kit.shader(), 0);
}

float dot(const float* a, const float* b, u32 n) {
    float s = a[0] * b[0];
    for (u32 k = 1; k < n; ++k)
        s = a[k] * b[k] + s;
    return s;
}

}  // namespace

TEST(ScmDx9Expand, DotProductsInPlaceOrThroughATemporary) {
    // dp3 r0.x, r1, r2: FMUL, FMAD, FMAD into r0.x only.
    Translated x(kPs30, 8, 2, 0x1);
    ASSERT_EQ(x.translate(), SCM_OK);
    ASSERT_EQ(x.list().size(), 3u);
    EXPECT_EQ(x.list()[0]->opcode, EU_OP_FMUL);
    EXPECT_EQ(x.count(EU_OP_FMAD), 2u);
    MirInterpreter in;
    ASSERT_TRUE(runAll(x, in)) << in.error;
    EXPECT_NEAR(in.getf(0), dot(kA, kB, 3), 1e-6f);

    // dp4 r0.xyz: the sum into r0.x and two moves.
    Translated xyz(kPs30, 9, 2, 0x7);
    ASSERT_EQ(xyz.translate(), SCM_OK);
    EXPECT_EQ(xyz.count(EU_OP_FMOV), 2u);
    MirInterpreter in2;
    ASSERT_TRUE(runAll(xyz, in2)) << in2.error;
    for (u32 k = 0; k < 3; ++k)
        EXPECT_NEAR(in2.getf(k), dot(kA, kB, 4), 1e-6f) << k;

    // dp3 r1.x, r1, r2: accumulated in a temporary, one move into r1.x.
    Translated alias(kPs30, 8, 2, 0x1);
    alias.hir.dst[0].regNum = 1;
    ASSERT_EQ(alias.translate(), SCM_OK);
    EXPECT_EQ(alias.count(EU_OP_FMOV), 1u);
    EXPECT_NE(alias.list()[0]->dstReg, 4u) << "the first product does not overwrite r1.x";
    MirInterpreter in3;
    ASSERT_TRUE(runAll(alias, in3)) << in3.error;
    EXPECT_NEAR(in3.getf(4), dot(kA, kB, 3), 1e-6f);

    // dp4 r0, r1.wzyx, r1.wzyx: one copy serves both sources.
    Translated same(kPs30, 9, 2, 0x1);
    for (u32 k = 0; k < 4; ++k)
        same.hir.src[0].swizzle[k] = same.hir.src[1].swizzle[k] = 3 - k;
    same.hir.src[1].regNum = 1;
    ASSERT_EQ(same.translate(), SCM_OK);
    EXPECT_EQ(same.count(EU_OP_FMOV), 4u) << "one copy of four channels";
    MirInterpreter in4;
    ASSERT_TRUE(runAll(same, in4)) << in4.error;
    EXPECT_NEAR(in4.getf(0), dot(kA, kA, 4), 1e-6f);

    // Option bit 33: one FMAC repeated over the components.
    Translated fmac(kPs30, 9, 2, 0x1);
    fmac.kit.shader()->optionFlags |= SCM_OPT_BIT(SCM_OPT_DPX);
    ASSERT_EQ(fmac.translate(), SCM_OK);
    ASSERT_EQ(fmac.list().size(), 1u);
    EXPECT_EQ(fmac.list()[0]->opcode, EU_OP_FMAC);
    EXPECT_EQ(fmac.list()[0]->auxValue, 3u);

    // dp2add r0.y, r1, r2, r3.x: x not written, so through a temporary.
    Translated add(kPs30, 90, 3, 0x2);
    for (u32 k = 0; k < 4; ++k)
        add.hir.src[2].swizzle[k] = 0;
    ASSERT_EQ(add.translate(), SCM_OK);
    MirInterpreter in5;
    ASSERT_TRUE(runAll(add, in5)) << in5.error;
    EXPECT_NEAR(in5.getf(1), dot(kA, kB, 2) + kC[0], 1e-6f);
    EXPECT_FALSE(in5.has(0));
}

TEST(ScmDx9Expand, MatrixProductsNormalizeAndDph) {
    // m3x3 r0.xyz, r1, r4 with rows r4, r5, r6; aliased m3x3 r4.xyz, r1, r4 through a temporary.
    for (u32 dst : {0u, 4u}) {
        Translated m(kPs30, 23, 2, 0x7);
        m.hir.dst[0].regNum = dst;
        m.hir.src[1].regNum = 4;
        ASSERT_EQ(m.translate(), SCM_OK);
        MirInterpreter in;
        float rows[3][4] = {{1, 2, 3, 4}, {-1, 0.5f, 2, 0}, {0.25f, 0.25f, 0.25f, 9}};
        for (u32 r = 0; r < 3; ++r)
            for (u32 k = 0; k < 4; ++k)
                in.setf(4 * (4 + r) + k, rows[r][k]);
        ASSERT_TRUE(runAll(m, in)) << in.error << "\n" << printMirList(m.list());
        for (u32 r = 0; r < 3; ++r)
            EXPECT_NEAR(in.getf(4 * dst + r), dot(kA, rows[r], 3), 1e-6f) << "row " << r << " into r" << dst;
    }
    // nrm r0, r1.
    Translated n(kPs30, 36, 1);
    ASSERT_EQ(n.translate(), SCM_OK);
    MirInterpreter in;
    ASSERT_TRUE(runAll(n, in)) << in.error;
    const float len = std::sqrt(dot(kA, kA, 3));
    for (u32 k = 0; k < 4; ++k)
        EXPECT_NEAR(in.getf(k), kA[k] / len, 1e-4f) << k;
    // dph r0, r1, r2 = dp3 + r2.w.
    Translated h(kPs30, 102, 2);
    ASSERT_EQ(h.translate(), SCM_OK);
    MirInterpreter in2;
    ASSERT_TRUE(runAll(h, in2)) << in2.error;
    EXPECT_NEAR(in2.getf(2), dot(kA, kB, 3) + kB[3], 1e-6f);
}

TEST(ScmDx9Expand, PowReadsAbsoluteBaseAndGuardsAZeroBase) {
    Translated p(kPs30, 32, 2, 0x1);
    for (u32 k = 0; k < 4; ++k)
        p.hir.src[0].swizzle[k] = 1, p.hir.src[1].swizzle[k] = 0;   // pow r0.x, r1.y, r2.x
    ASSERT_EQ(p.translate(), SCM_OK);
    MirInterpreter in;
    ASSERT_TRUE(runAll(p, in)) << in.error;
    EXPECT_NEAR(in.getf(0), std::pow(2.0f, 2.0f), 1e-3f) << "|-2| ^ 2";

    const float zero[4] = {0, 0, 0, 0}, zeroExp[4] = {0, 0, 0, 0};
    Translated z(kPs30, 32, 2, 0x1);
    z.kit.ci()->apiVersion = 0x40000;
    ASSERT_EQ(z.translate(), SCM_OK);
    EXPECT_EQ(z.count(EU_OP_SEL), 1u);
    MirInterpreter in2;
    ASSERT_TRUE(runAll(z, in2, zero, zeroExp)) << in2.error << "\n" << printMirList(z.list());
    EXPECT_EQ(in2.getf(0), 0.0f) << "0 ^ 0 gives 0 for the 0x40000 callers";

    // A swizzled base is tested lane by lane: pow(r1.yx, r2.xy) with
    // r1 = (2, 0), r2 = (0, 3) gives (0 ^ 0, 2 ^ 3) = (0, 8).
    Translated v(0xFFFF0400u, 642, 2, 0x3);   // the DX10 pow extension
    v.kit.ci()->apiVersion = 0x40000;
    v.hir.src[0].swizzle[0] = 1;
    for (u32 k = 1; k < 4; ++k)
        v.hir.src[0].swizzle[k] = 0;
    ASSERT_EQ(v.translate(), SCM_OK);
    const float base[4] = {2, 0, 0, 0}, exponent[4] = {0, 3, 0, 0};
    MirInterpreter in3;
    ASSERT_TRUE(runAll(v, in3, base, exponent)) << in3.error << "\n" << printMirList(v.list());
    EXPECT_EQ(in3.getf(0), 0.0f) << printMirList(v.list());
    EXPECT_NEAR(in3.getf(1), 8.0f, 1e-3f) << printMirList(v.list());
}

TEST(ScmDx9Expand, ComparesSelectsAndSigns) {
    struct Case {
        const char* name;
        u32 opcode, sources;
        float (*f)(float, float, float);
    } cases[] = {
        {"cmp", 88, 3, [](float a, float b, float c) { return a >= 0 ? b : c; }},
        {"cnd", 80, 3, [](float a, float b, float c) { return a > 0.5f ? b : c; }},
        {"sge", 13, 2, [](float a, float b, float) { return a >= b ? 1.0f : 0.0f; }},
        {"slt", 12, 2, [](float a, float b, float) { return a < b ? 1.0f : 0.0f; }},
    };
    for (const Case& c : cases) {
        Translated t(kPs30, c.opcode, c.sources);
        ASSERT_EQ(t.translate(), SCM_OK) << c.name;
        EXPECT_EQ(t.count(EU_OP_FCMP), 4u) << c.name;
        EXPECT_EQ(t.count(EU_OP_SEL), 4u) << c.name;
        MirInterpreter in;
        ASSERT_TRUE(runAll(t, in)) << c.name << ": " << in.error;
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(in.getf(k), c.f(kA[k], kB[k], kC[k])) << c.name << " channel " << k;
    }
    Translated sat(kPs30, 88, 3, 0x1);
    sat.hir.dst[0].resultMod = SCM_RESMOD_SATURATE;
    ASSERT_EQ(sat.translate(), SCM_OK);
    ASSERT_EQ(sat.list().size(), 3u) << "FCMP, SEL and a saturating move";
    EXPECT_EQ(sat.list()[2]->dstResultMod & 1u, 1u);

    // sgn r0, r1, r2, r3: the scratch registers r2 and r3 are overwritten.
    Translated s(kPs30, 34, 3);
    ASSERT_EQ(s.translate(), SCM_OK);
    MirInterpreter in;
    const float v[4] = {-3.0f, 0.0f, 2.0f, -0.5f};
    ASSERT_TRUE(runAll(s, in, v)) << in.error;
    for (u32 k = 0; k < 4; ++k) {
        EXPECT_EQ(in.getf(k), v[k] > 0 ? 1.0f : v[k] < 0 ? -1.0f : 0.0f) << k;
        EXPECT_TRUE(in.written.count(8 + k) && in.written.count(12 + k)) << "scratch channel " << k;
    }
}

TEST(ScmDx9Expand, DstLitAndLogp) {
    Translated d(kPs30, 17, 2);
    ASSERT_EQ(d.translate(), SCM_OK);
    MirInterpreter in;
    ASSERT_TRUE(runAll(d, in)) << in.error;
    EXPECT_EQ(in.getf(0), 1.0f);
    EXPECT_EQ(in.getf(1), kA[1] * kB[1]);
    EXPECT_EQ(in.getf(2), kA[2]);
    EXPECT_EQ(in.getf(3), kB[3]);

    const struct {
        float src[4];
        float want[4];
    } lits[] = {{{0.5f, 0.5f, 0, 200}, {1, 0.5f, std::pow(0.5f, 127.996101f), 1}},
                {{-0.5f, 0.5f, 0, 2}, {1, 0, 0, 1}},
                {{0.25f, -1.0f, 0, 2}, {1, 0.25f, 0, 1}},
                {{2.0f, 3.0f, 0, 2}, {1, 2.0f, 9.0f, 1}}};
    for (bool aliased : {false, true}) {
        for (const auto& l : lits) {
            Translated t(kVs20, 16, 1);
            if (aliased)
                t.hir.dst[0].regNum = 1;
            ASSERT_EQ(t.translate(), SCM_OK);
            MirInterpreter li;
            ASSERT_TRUE(runAll(t, li, l.src)) << li.error << "\n" << printMirList(t.list());
            for (u32 k = 0; k < 4; ++k)
                EXPECT_NEAR(li.getf(4 * t.hir.dst[0].regNum + k), l.want[k], 1e-3f * (1 + std::fabs(l.want[k])))
                    << "lit of " << l.src[0] << "," << l.src[1] << "," << l.src[3] << " channel " << k << "\n" << printMirList(t.list());
        }
    }

    // logp in vs 1.1: x the unbiased exponent, y the mantissa in [1, 2), z log2, w 1.
    Translated lp(kVs11, 79, 1);
    for (u32 k = 0; k < 4; ++k)
        lp.hir.src[0].swizzle[k] = 3;
    ASSERT_EQ(lp.translate(), SCM_OK);
    const float s[4] = {0, 0, 0, -12.0f};
    MirInterpreter li;
    ASSERT_TRUE(runAll(lp, li, s)) << li.error << "\n" << printMirList(lp.list());
    EXPECT_EQ(li.getf(0), 3.0f);
    EXPECT_EQ(li.getf(1), 1.5f);
    EXPECT_NEAR(li.getf(2), std::log2(12.0f), 1e-3f);
    EXPECT_EQ(li.getf(3), 1.0f);
    Translated plain(kVs20, 79, 1);
    ASSERT_EQ(plain.translate(), SCM_OK);
    EXPECT_EQ(plain.count(EU_OP_LOG), 4u) << "vs 2.0: a plain log of the written channels";
}

TEST(ScmDx9Expand, PredefinedConstants) {
    EXPECT_EQ(SRC_IS_PDC(EU_OP_SEL, 0x3F000000u), 1u);
    EXPECT_EQ(SRC_IS_PDC(EU_OP_SEL, 0xBF800000u), 1u) << "negative constants for SEL";
    EXPECT_EQ(SRC_IS_PDC(EU_OP_FADD, 0xC0800000u), 1u);
    EXPECT_EQ(SRC_IS_PDC(EU_OP_IADD, 0xBF800000u), 0u) << "an integer word takes no negative float";
    EXPECT_EQ(SRC_IS_PDC(EU_OP_IADD, 0xFFFFFFFFu), 1u);
    EXPECT_EQ(SRC_IS_PDC(EU_OP_SEL, 0x3F400000u), 0u);
}
