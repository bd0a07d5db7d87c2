// The DX9 texture translators and the DX10 discard: the texld forms by
// shader version, the kills through the pixel-alive predicate and the mask
// emit, the bump-environment matrix element, the pad records and the
// refused shapes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/mir_interpreter.h"
#include "kit/translate_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"
#include "scm_texture.h"

using namespace scmkit;

namespace {

// One DX9 instruction of a pixel shader, translated alone: destination r0
// (or t0), source 0 r1, source 1 sampler s2 (a 2D sampler).
struct Tex : OneInstruction {
    Tex(u32 version, u32 opcode, u32 sources, u32 writeMask = 0xF) : OneInstruction(version, opcode, sources, writeMask) {
        hir.src[1].regKind = SCM_HK_SAMPLER;
        hir.src[1].regNum = 2;
        kit.shader()->dx9SamplerTypes[2] = 2;
    }
};

constexpr u32 kPs11 = 0xFFFF0101u, kPs14 = 0xFFFF0104u, kPs20 = 0xFFFF0200u, kPs30 = 0xFFFF0300u;

}  // namespace

TEST(ScmTexDx9, TexldFormsByVersion) {
    struct Case {
        u32 version, control, writeMask;
        u32 word, channels, operands;
    } cases[] = {
        {kPs20, 0, 0x3, EU_OP_SAMP, 0xF, 2},     // 2.x writes all four channels
        {kPs30, 0, 0x3, EU_OP_SAMP, 0x3, 2},     // 3.0 keeps the write mask
        {kPs20, 2, 0xF, EU_OP_SAMP_B, 0xF, 3},   // texldb: the bias is the coordinate's w
    };
    for (const auto& c : cases) {
        Tex t(c.version, 66, 2, c.writeMask);
        t.kit.ci()->hwVariant = 0;
        t.hir.control = c.control;
        ASSERT_EQ(t.translate(), SCM_OK) << t.text();
        const auto s = t.of(c.word);
        ASSERT_EQ(s.size(), 1u) << t.text();
        EXPECT_EQ(s[0]->texWord & 15u, c.channels);
        EXPECT_EQ((s[0]->texWord >> 12) & 0xFFu, 2u) << "sampler s2";
        EXPECT_EQ(((s[0]->texWord >> 24) & 3u) + 1u, c.operands);
    }
    // On variant 17 a 2D sampler takes the two-coordinate word.
    Tex v(kPs30, 66, 2);
    v.kit.ci()->hwVariant = SCM_HW_VARIANT_PLAIN;
    ASSERT_EQ(v.translate(), SCM_OK);
    EXPECT_EQ(v.of(EU_OP_SAMP_2C).size(), 1u) << v.text();
    // texldp: the address divided by its w first.
    Tex p(kPs20, 66, 2);
    p.kit.ci()->hwVariant = 0;
    p.hir.control = 1;
    ASSERT_EQ(p.translate(), SCM_OK);
    EXPECT_EQ(p.of(EU_OP_RCP).size(), 1u) << p.text();
    EXPECT_EQ(p.of(EU_OP_FMUL).size(), 3u) << p.text();
}

TEST(ScmTexDx9, TexkillTestsItsChannelsAndEmitsTheMask) {
    struct Case {
        u32 version, writeMask, compares;
    } cases[] = {{kPs20, 0x3, 2}, {kPs20, 0xF, 4}, {kPs14, 0xF, 3}, {kPs30, 0x1, 1}};
    for (const auto& c : cases) {
        Tex t(c.version, 65, 0, c.writeMask);
        ASSERT_EQ(t.translate(), SCM_OK) << t.text();
        const auto cmp = t.of(EU_OP_FCMP);
        ASSERT_EQ(cmp.size(), c.compares) << t.text();
        for (const MIR_INST_KRV* m : cmp)
            EXPECT_EQ(m->compareMode, (u32)SCM_CMP_GE);
        EXPECT_EQ(t.of(EU_OP_AND).size(), c.compares) << "the chain and the pixel-alive predicate";
        const auto emit = t.of(EU_OP_EMITMSK);
        ASSERT_EQ(emit.size(), 1u);
        EXPECT_NE(emit[0]->mirFlags2 & SCM_MIRF2_MASK_EMIT, 0u);
        EXPECT_EQ(t.kit.shader()->emitMskCount, 1u);
        EXPECT_NE(t.kit.shader()->shaderFlags & SCM_SHF_KILLS, 0u);
    }
}

TEST(ScmTexDx9, DiscardComparesTheRawBits) {
    for (u32 nz : {0u, 1u}) {
        Tex t(0xFFFF0400u, 141, 1, 0);
        t.hir.control = nz ? 0x80u : 0u;
        ASSERT_EQ(t.translate(), SCM_OK) << t.text();
        const auto cmp = t.of(EU_OP_ICMPI);
        ASSERT_EQ(cmp.size(), 1u) << t.text();
        EXPECT_EQ(cmp[0]->compareMode, nz ? (u32)SCM_CMP_EQ : (u32)SCM_CMP_NE);
        EXPECT_EQ(t.of(EU_OP_EMITMSK).size(), 1u);
        EXPECT_NE(t.kit.shader()->shaderFlags & SCM_SHF_DISCARDS, 0u);
    }
    // Outside pixel shaders nothing is emitted.
    Tex v(0xFFFE0400u, 141, 1, 0);
    ASSERT_EQ(v.translate(), SCM_OK);
    EXPECT_TRUE(v.of(EU_OP_EMITMSK).empty());
}

TEST(ScmTexDx9, TexcoordAndTexbem) {
    Tex c(kPs11, 64, 0);
    c.hir.dst[0].regKind = SCM_HK_ADDR_TEXTURE;
    ASSERT_EQ(c.translate(), SCM_OK) << c.text();
    const auto adds = c.of(EU_OP_FADD);
    ASSERT_EQ(adds.size(), 4u) << c.text();
    EXPECT_EQ(adds[0]->dstResultMod & SCM_RESMOD_SATURATE, SCM_RESMOD_SATURATE);
    // texbem t2, t1: the bump matrix of stage 2 is driver element 228 (buffer 14, element 4).
    Tex b(kPs11, 67, 1);
    b.kit.ci()->hwVariant = 0;
    b.hir.dst[0].regKind = SCM_HK_ADDR_TEXTURE;
    b.hir.dst[0].regNum = 2;
    b.hir.src[0].regKind = SCM_HK_ADDR_TEXTURE;
    b.hir.src[0].regNum = 1;
    ASSERT_EQ(b.translate(), SCM_OK) << b.text();
    const auto mul = b.of(EU_OP_FMUL);
    ASSERT_GE(mul.size(), 1u) << b.text();
    EXPECT_EQ(mul[0]->src[1].regNum, 4u * 4u + 16384u * 14u);
    EXPECT_EQ(b.of(EU_OP_SAMP).size(), 1u) << b.text();
}

TEST(ScmTexDx9, RefusedShapes) {
    struct Case {
        const char* name;
        u32 version, opcode, sources;
        void (*setup)(Tex&);
    } cases[] = {
        {"texc of pixel shader 1.4 has no compare value", kPs14, 113, 1, [](Tex&) {}},
        {"tex 1.x into a temporary", kPs11, 66, 0, [](Tex&) {}},
        {"texld 2.0 without a sampler", kPs20, 66, 2, [](Tex& t) { t.hir.src[1].regKind = SCM_HK_TEMP; }},
        {"texdepth outside 1.4", kPs20, 87, 0, [](Tex&) {}},
        {"texm3x2pad into a lower register", kPs11, 71, 1,
         [](Tex& t) {
             t.hir.dst[0].regKind = t.hir.src[0].regKind = SCM_HK_ADDR_TEXTURE;
             t.hir.dst[0].regNum = 0;
         }},
        {"a third pad row", kPs11, 73, 1,
         [](Tex& t) {
             t.hir.dst[0].regKind = t.hir.src[0].regKind = SCM_HK_ADDR_TEXTURE;
             t.hir.dst[0].regNum = 3;
             t.kit.shader()->compileState->texPadCount = 2;
         }},
    };
    for (const auto& c : cases) {
        Tex t(c.version, c.opcode, c.sources);
        c.setup(t);
        EXPECT_EQ(t.translate(), SCM_E_NOTSUPPORTED) << c.name;
    }
    // Two pad rows are kept.
    Tex p(kPs11, 73, 1);
    p.hir.dst[0].regKind = p.hir.src[0].regKind = SCM_HK_ADDR_TEXTURE;
    p.hir.dst[0].regNum = 3;
    ASSERT_EQ(p.translate(), SCM_OK);
    ASSERT_EQ(p.translate(), SCM_OK);
    EXPECT_EQ(p.kit.shader()->compileState->texPadCount, 2u);
    EXPECT_TRUE(p.list().empty());
}

namespace {

// The address register of t's one `word` sample, as the moves in front of it
// fill it from r1 = (1, 2, 3, 4), begins with the values `want`.
void expectAddressFromR1(Tex& t, u32 word, std::vector<float> want) {
    ASSERT_EQ(t.translate(), SCM_OK) << t.text();
    const auto s = t.of(word);
    ASSERT_EQ(s.size(), 1u) << t.text();
    EXPECT_EQ((s[0]->texWord >> 12) & 0xFFu, 2u) << "sampler s2";
    std::vector<MIR_INST_KRV*> before;
    for (MIR_INST_KRV* m : t.list()) {
        if (m == s[0])
            break;
        before.push_back(m);
    }
    MirInterpreter in;
    for (u32 k = 0; k < 4; ++k)
        in.setf(4 + k, 1.0f + static_cast<float>(k));
    ASSERT_TRUE(in.run(before)) << in.error << "\n" << t.text();
    const u32 a = s[0]->src[0].regNum & ~3u;
    for (u32 k = 0; k < want.size(); ++k)
        EXPECT_EQ(in.getf(a + k), want[k]) << "address lane " << k << "\n" << t.text();
}

}  // namespace

TEST(ScmTexDx9, TexldlTakesTheLevelFromTheCoordinateW) {
    // texldl r0, r1, s2 on a 2D sampler: address (r1.x, r1.y), then the
    // level r1.w.
    Tex t(kPs30, 95, 2);
    expectAddressFromR1(t, EU_OP_SAMP_L, {1.0f, 2.0f, 4.0f});
}

TEST(ScmTexDx9, TexldlcPacksTheCoordinateWAndZ) {
    // texldlc r0, r1, s2 on a 2D sampler: address (r1.x, r1.y), then the
    // compare value r1.w and the level r1.z.
    Tex t(kPs30, 114, 2);
    expectAddressFromR1(t, EU_OP_SAMP_C_L, {1.0f, 2.0f, 4.0f, 3.0f});
}
