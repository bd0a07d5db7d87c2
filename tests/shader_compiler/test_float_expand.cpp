// The float ALU translators of several steps: lrp, crs, bem, the sine and
// cosine expansions and SWZ run on the interpreter; the derivatives' lane
// immediates by hardware variant and their operand order; expp in vertex
// shaders 1.1.

#include <gtest/gtest.h>

#include <cmath>

#include "kit/scm_test_kit.h"
#include "scm_operand_patch.h"

using namespace scmkit;

namespace {

// 0xFFFF in the high half marks pixel shaders and 0xFFFE vertex shaders; the low half is the
// version, so kPs14 is 1.4 and kVs11 is 1.1.
constexpr u32 kPs30 = 0xFFFF0300u, kPs40 = 0xFFFF0400u, kVs11 = 0xFFFE0101u, kPs14 = 0xFFFF0104u;
const float kA[4] = {0.25f, -0.5f, 0.75f, 2.0f};
const float kB[4] = {1.5f, 3.0f, -2.0f, 0.5f};
const float kC[4] = {-1.0f, 0.5f, 4.0f, 8.0f};

// Loads a, b and c into r1, r2 and r3, four flat channels per register, and runs the translated
// list. The caller must have translated successfully first. Tests replace only the arrays they
// care about; the defaults fill the remaining registers.
bool runOn(Translated& t, MirInterpreter& in, const float* a = kA, const float* b = kB, const float* c = kC) {
    for (u32 k = 0; k < 4; ++k) {
        in.setf(4 + k, a[k]);
        in.setf(8 + k, b[k]);
        in.setf(12 + k, c[k]);
    }
    return in.run(t.list());
}

}  // namespace

TEST(ScmFloatExpand, LrpAndCrs) {
    Translated l(kPs30, 18, 3);
    ASSERT_EQ(l.translate(), SCM_OK);
    MirInterpreter in;
    ASSERT_TRUE(runOn(l, in)) << in.error << "\n" << printMirList(l.list());
    for (u32 k = 0; k < 4; ++k)
        EXPECT_NEAR(in.getf(k), kA[k] * (kB[k] - kC[k]) + kC[k], 1e-6f) << k;

    for (u32 dst : {0u, 2u}) {   // r2 is source 1: through a temporary
        // Writing r2 directly would destroy components of source 1 that later channels still need.
        // With r2 as destination the result is therefore built elsewhere and copied by three
        // moves; r0 needs none.
        Translated c(kPs30, 33, 2, 0x7);
        c.hir.dst[0].regNum = dst;
        ASSERT_EQ(c.translate(), SCM_OK);
        EXPECT_EQ(c.count(EU_OP_FMOV), dst == 0 ? 0u : 3u);
        MirInterpreter ic;
        ASSERT_TRUE(runOn(c, ic)) << ic.error;
        // Computed from the constant arrays, not from interpreter registers, because r2 is
        // overwritten in the second pass. The expected vector is (-1.25, 1.625, 1.5).
        const float want[3] = {kA[1] * kB[2] - kA[2] * kB[1], kA[2] * kB[0] - kA[0] * kB[2],
                               kA[0] * kB[1] - kA[1] * kB[0]};
        for (u32 k = 0; k < 3; ++k)
            EXPECT_NEAR(ic.getf(4 * dst + k), want[k], 1e-6f) << "crs into r" << dst << " channel " << k;
    }
}

TEST(ScmFloatExpand, BemReadsTheBumpMatrixOfItsStage) {
    Translated b(kPs14, 89, 2, 0x1);
    // The destination register number selects the stage whose matrix is read, here stage 1.
    b.hir.dst[0].regNum = 1;
    ASSERT_EQ(b.translate(), SCM_OK);
    EXPECT_EQ(b.list().size(), 5u) << "FMUL and FMAD over xy, one FADD for x";
    const MIR_INST_KRV* mul = b.list()[0];
    EXPECT_NE(mul->src[1].kind, static_cast<u32>(SCM_MK_R)) << "the matrix comes from a constant";
    // Each group covers 16 constants, and each mask word covers eight of them with four bits
    // apiece. For c227 that is group 14, word 0, shift 12, so the test looks for any bit of
    // 0xF000.
    EXPECT_TRUE(b.kit.shader()->constGroups[227 / 16].usedMask[(227 % 16) / 8] & (0xFu << (4 * (227 % 8))))
        << "c227, the matrix of stage 1, is marked used";
}

TEST(ScmFloatExpand, SinesAndCosines) {
    const float angles[4] = {0.5f, -1.25f, 3.0f, 10.0f};
    // DX9 sincos r0.xy, r1.x: cos in x, sin in y.
    Translated sc(kPs30, 37, 1, 0x3);
    // r5 keeps the destination apart from the source r1, and its x and y are flat channels 20 and
    // 21.
    sc.hir.dst[0].regNum = 5;
    ASSERT_EQ(sc.translate(), SCM_OK);
    MirInterpreter in;
    ASSERT_TRUE(runOn(sc, in, angles)) << in.error << "\n" << printMirList(sc.list());
    EXPECT_NEAR(in.getf(20), std::cos(angles[0]), 1e-3f);
    EXPECT_NEAR(in.getf(21), std::sin(angles[0]), 1e-3f);
    // With only y in the write mask the cosine must not be generated at all.
    Translated onlyY(kPs30, 37, 1, 0x2);
    onlyY.hir.dst[0].regNum = 5;
    ASSERT_EQ(onlyY.translate(), SCM_OK);
    EXPECT_EQ(onlyY.count(EU_OP_COS), 0u);
    EXPECT_EQ(onlyY.count(EU_OP_SIN), 1u);
    EXPECT_EQ(onlyY.count(EU_OP_FLTFX_CC), 1u);
    Translated same(kPs30, 37, 1, 0x3);
    same.hir.dst[0].regNum = 1;   // the destination is source 0's register
    // This form is refused when destination and source share a register, whereas the DX10 form
    // below accepts the overlap.
    EXPECT_EQ(same.translate(), SCM_E_NOTSUPPORTED);

    // The sin and cos extension rows: every written channel.
    for (u32 op : {105u, 106u}) {
        Translated t(kPs30, op, 1);
        ASSERT_EQ(t.translate(), SCM_OK);
        MirInterpreter it;
        ASSERT_TRUE(runOn(t, it, angles)) << it.error;
        for (u32 k = 0; k < 4; ++k)
            EXPECT_NEAR(it.getf(k), op == 105 ? std::sin(angles[k]) : std::cos(angles[k]), 2e-3f) << op << " " << k;
    }
    // DX10 sincos r1, r2, r1: the sine over the source register still leaves the cosine right.
    Translated d(kPs40, 205, 1);
    // Destination 0 takes the sine and destination 1 the cosine. r1 is also the source, so a
    // cosine taken after the sine was stored would be wrong: for 0.5 the sine is 0.479, and
    // cos(0.479) is about 0.887 instead of 0.878, well beyond the tolerance.
    d.hir.dst[0] = VSDESTINATION_tag{0, 1, SCM_HK_TEMP, 0xF, 0, 0, 0, 0};
    d.hir.dst[1] = VSDESTINATION_tag{0, 2, SCM_HK_TEMP, 0xF, 0, 0, 0, 0};
    ASSERT_EQ(d.translate(), SCM_OK);
    MirInterpreter id;
    ASSERT_TRUE(runOn(d, id, angles)) << id.error;
    for (u32 k = 0; k < 4; ++k) {
        EXPECT_NEAR(id.getf(4 + k), std::sin(angles[k]), 2e-3f) << k;
        EXPECT_NEAR(id.getf(8 + k), std::cos(angles[k]), 2e-3f) << k;
    }
}

TEST(ScmFloatExpand, DerivativeLanesAndOrder) {
    const struct {
        u32 opcode, variant, api;
        // Immediates expected in source 1 of the first and second fetch.
        u32 q1, q2;
        // True when the final instruction takes the second fetch as its source 0. Among these rows
        // only opcode 92 with api 0x40000 does so; opcode 251 has the same api value and keeps the
        // normal order.
        bool swapped;
    } cases[] = {
        {91, SCM_HW_VARIANT_PLAIN, 0, 0xE555, 0xE500, false},   // dsx coarse
        {91, 3, 0, 0x55, 0x00, false},
        {92, SCM_HW_VARIANT_PLAIN, 0x40000, 0xE4AA, 0xE400, true},   // dsy: reversed for these callers
        {92, 3, 0, 0xAA, 0x00, false},
        {251, 3, 0x40000, 0xF5, 0xA0, false},   // dsx fine: never reversed
        {253, SCM_HW_VARIANT_PLAIN, 0, 0xE4EE, 0xE444, false},
    };
    for (const auto& c : cases) {
        Translated t(c.opcode >= 128 ? kPs40 : kPs30, c.opcode, 1, 0x1);
        // Variant and API version are read during translation, so they must be set before
        // translate().
        t.kit.ci()->hwVariant = c.variant;
        t.kit.ci()->apiVersion = c.api;
        ASSERT_EQ(t.translate(), SCM_OK) << c.opcode;
        std::vector<MIR_INST_KRV*> l = t.list();
        // One written channel gives two fetches into temporaries and one instruction combining
        // them.
        ASSERT_EQ(l.size(), 3u);
        EXPECT_EQ(l[0]->opcode, EU_OP_DEALI);
        EXPECT_EQ(l[0]->src[1].regNum, c.q1) << c.opcode;
        EXPECT_EQ(l[1]->src[1].regNum, c.q2) << c.opcode;
        EXPECT_TRUE(l[0]->mirFlags & SCM_MIRF_ROUTINE_END) << "the first fetch carries flag bit 0";
        EXPECT_FALSE(l[1]->mirFlags & SCM_MIRF_ROUTINE_END);
        EXPECT_EQ(l[2]->src[0].regNum, c.swapped ? l[1]->dstReg : l[0]->dstReg) << c.opcode;
    }
    Translated sat(kPs30, 91, 1, 0x1);
    sat.hir.dst[0].resultMod = SCM_RESMOD_SATURATE;
    ASSERT_EQ(sat.translate(), SCM_OK);
    // Saturation adds a fourth instruction: a final move that carries the modifier in bit 0 of its
    // result field.
    ASSERT_EQ(sat.list().size(), 4u);
    EXPECT_EQ(sat.list()[3]->opcode, EU_OP_FMOV);
    EXPECT_EQ(sat.list()[3]->dstResultMod & 1u, 1u);
}

TEST(ScmFloatExpand, SwzTakesComponentsAndConstantsFromC0) {
    Translated s(0xFFFE0200u, 104, 1);
    // x := src.z, y := 0, z := 1 (form flag: c0's y), w := src.x (form flag: scaled by c0.y)
    const u32 sel[4] = {2, 4, 5 | 16, 0 | 16};
    // Selectors 0 to 3 pick a source component, 4 is the constant 0 and 5 the constant 1; adding
    // 16 sets the form flag. The selector for z is thus 21.
    for (u32 k = 0; k < 4; ++k)
        s.hir.src[0].swizzle[k] = sel[k];
    ASSERT_EQ(s.translate(), SCM_OK);
    EXPECT_EQ(s.count(EU_OP_FMAD), 4u);
    // One FMAD is emitted per channel in order, so entry 2 is the one for z.
    const MIR_INST_KRV* z = s.list()[2];
    EXPECT_NE(z->src[1].kind, static_cast<u32>(SCM_MK_R)) << "the multiplier is a constant of c0";
}

TEST(ScmFloatExpand, ExppInVertexShaders11) {
    Translated e(kVs11, 78, 1);
    // Every lane reads w, the only input the test sets to a nonzero value.
    for (u32 k = 0; k < 4; ++k)
        e.hir.src[0].swizzle[k] = 3;
    ASSERT_EQ(e.translate(), SCM_OK);
    std::vector<MIR_INST_KRV*> l = e.list();
    ASSERT_EQ(l.size(), 5u) << "z, floor, x, y, w";
    EXPECT_EQ(l[0]->opcode, EU_OP_EXP);
    EXPECT_EQ(l[1]->opcode, EU_OP_ROUND_NI);
    // 2.75 splits into floor 2 and fraction 0.75. The results are x = 2^2 = 4, y = 0.75, z =
    // 2^2.75, about 6.73, and w = 1.
    const float v[4] = {0, 0, 0, 2.75f};
    MirInterpreter in;
    ASSERT_TRUE(runOn(e, in, v)) << in.error << "\n" << printMirList(l);
    EXPECT_NEAR(in.getf(0), 4.0f, 1e-4f);
    EXPECT_NEAR(in.getf(1), 0.75f, 1e-6f);
    EXPECT_NEAR(in.getf(2), std::exp2(2.75f), 1e-2f);
    EXPECT_EQ(in.getf(3), 1.0f);
    // The same opcode in a pixel shader has no such split: each of the four channels gets its own
    // full exponent.
    Translated full(kPs30, 78, 1);
    ASSERT_EQ(full.translate(), SCM_OK);
    EXPECT_EQ(full.count(EU_OP_EXP), 4u) << "pixel shaders: the full exponent";
}
