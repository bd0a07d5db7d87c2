// The HIR evaluator's texture reads on hand-made HIR: each read must ask the
// kit's texture model the query worked out here by hand from what the
// instruction means (kind, level, compare, T#, S#, the address words after
// a cube's or a projection's division), and return its texel through the
// instruction's result swizzle.

#include <gtest/gtest.h>

#include <vector>

#include "hirprep_test_util.h"
#include "kit/hir_eval_texture.h"
#include "kit/hir_evaluator.h"
#include "kit/kit_memory.h"
#include "scm_texture.h"

using namespace scmkit;
using hirtest::dst;
using hirtest::HirShader;
using hirtest::src;

namespace {

uint32_t fb(float x) { return scmFloatBits_krv(x); }

// A four-component immediate in source `slot`.
void vec(INSTR_DESCRIPTOR* h, uint32_t slot, std::vector<uint32_t> v) {
    src(h, slot, SCM_HK_IMMEDIATE, 0, "xyzw");
    for (uint32_t c = 0; c < 4; ++c)
        h->src[slot].imm[c] = v[c];
}

struct Case {
    const char* what;
    uint32_t version;
    uint32_t op;
    uint32_t control;
    uint32_t dim;        // DX10: the resource's dimension; DX9: the sampler's type
    std::vector<uint32_t> address;
    uint32_t extra;      // source 3 (DX10 level, bias or reference), 0 none
    const char* resourceSwizzle;   // DX10 t# (DX9: the sampler's) swizzle
    const char* samplerSwizzle;    // DX10 s# swizzle (the gather channel)
    // The query worked out by hand.
    uint32_t kind, level;
    bool compare;
    std::vector<uint32_t> words;
    uint32_t resource, sampler, gather;
    uint32_t order[4];   // texel channel of each result channel
};

}  // namespace

TEST(ScmEuHirTexture, ReadsAskTheModelWhatTheyMean) {
    constexpr uint32_t kT = 3, kS = 5;
    const Case cases[] = {
        {"sample of a 2D texture: two coordinates, the resource's swizzle orders the texel", hirtest::kPs50, 197, 0,
         SCM_RESDIM_2D, {fb(0.25f), fb(0.75f), fb(9.0f), fb(9.0f)}, 0, "yxzw", "xyzw", kTexelSample, kLevelImplicit,
         false, {fb(0.25f), fb(0.75f)}, kT, kS, 0, {1, 0, 2, 3}},
        {"sample of a 3D texture: three coordinates", hirtest::kPs50, 197, 0, SCM_RESDIM_3D,
         {fb(0.25f), fb(0.75f), fb(0.5f), fb(9.0f)}, 0, "xyzw", "xyzw", kTexelSample, kLevelImplicit, false,
         {fb(0.25f), fb(0.75f), fb(0.5f)}, kT, kS, 0, {0, 1, 2, 3}},
        {"sample_l: the level 2.5 as 5.8 fixed point after the coordinates", hirtest::kPs50, 200, 0, SCM_RESDIM_2D,
         {fb(0.25f), fb(0.75f), 0, 0}, fb(2.5f), "xyzw", "xyzw", kTexelSample, kLevelExplicit, false,
         {fb(0.25f), fb(0.75f), 640u}, kT, kS, 0, {0, 1, 2, 3}},
        {"sample_b: the bias after the coordinates", hirtest::kPs50, 202, 0, SCM_RESDIM_2D,
         {fb(0.25f), fb(0.75f), 0, 0}, fb(-1.0f), "xyzw", "xyzw", kTexelSample, kLevelBias, false,
         {fb(0.25f), fb(0.75f), fb(-1.0f)}, kT, kS, 0, {0, 1, 2, 3}},
        {"sample_c_lz of a cube: the direction (2, -4, 1) over its major axis 4, then the reference",
         hirtest::kPs50, 199, 0, SCM_RESDIM_CUBE, {fb(2.0f), fb(-4.0f), fb(1.0f), fb(7.0f)}, fb(0.5f), "xxxx", "xyzw",
         kTexelSample, kLevelZero, true, {fb(0.5f), fb(-1.0f), fb(0.25f), fb(0.5f)}, kT, kS, 0, {0, 0, 0, 0}},
        {"ld of a 2D texture: integer address, the level from w, no sampler", hirtest::kPs50, 173, 0, SCM_RESDIM_2D,
         {3u, 4u, 9u, 2u}, 0, "xyzw", "xyzw", kTexelLoad, kLevelExplicit, false, {3u, 4u, 2u}, kT, 0, 0,
         {0, 1, 2, 3}},
        {"ld of a buffer: one address word, no level", hirtest::kPs50, 173, 0, SCM_RESDIM_BUFFER, {7u, 4u, 9u, 2u}, 0,
         "xyzw", "xyzw", kTexelLoad, kLevelExplicit, false, {7u}, kT, 0, 0, {0, 1, 2, 3}},
        {"gather4: the sampler's x lane picks the channel gathered", hirtest::kPs50, 237, 0, SCM_RESDIM_2D,
         {fb(0.25f), fb(0.75f), 0, 0}, 0, "wzyx", "zzzz", kTexelGather, kLevelZero, false, {fb(0.25f), fb(0.75f)},
         kT, kS, 2, {3, 2, 1, 0}},
        {"ps_2_0 texldp of a 2D sampler: (0.5, 0.25) over w = 2", hirtest::kPs20, 66, 1, 2,
         {fb(0.5f), fb(0.25f), fb(9.0f), fb(2.0f)}, 0, "yyyy", "", kTexelSample, kLevelImplicit, false,
         {fb(0.25f), fb(0.125f)}, kS, kS, 0, {0, 1, 2, 3}},
        {"ps_2_0 texldb of a volume sampler: the bias from w", hirtest::kPs20, 66, 2, 4,
         {fb(0.5f), fb(0.25f), fb(0.75f), fb(1.5f)}, 0, "xyzw", "", kTexelSample, kLevelBias, false,
         {fb(0.5f), fb(0.25f), fb(0.75f), fb(1.5f)}, kS, kS, 0, {0, 1, 2, 3}},
        {"ps_3_0 texld of a cube sampler: over the major axis, the sampler's swizzle orders the texel",
         hirtest::kPs30, 66, 0, 3, {fb(-1.0f), fb(0.5f), fb(0.25f), fb(9.0f)}, 0, "zzxy", "", kTexelSample,
         kLevelImplicit, false, {fb(-1.0f), fb(0.5f), fb(0.25f)}, kS, kS, 0, {2, 2, 0, 1}},
        {"vs_3_0 texldl: the level from w", hirtest::kVs30, 95, 0, 2, {fb(0.5f), fb(0.5f), 0, fb(1.5f)}, 0, "xyzw",
         "", kTexelSample, kLevelExplicit, false, {fb(0.5f), fb(0.5f), 384u}, kS, kS, 0, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        HirShader s(c.version);
        ASSERT_TRUE(s.ok()) << c.what;
        const bool dx10 = (c.version & 0xFFFFu) >= 0x0400u;
        INSTR_DESCRIPTOR* h = dst(s.add(c.op), SCM_HK_TEMP, 0, "xyzw");
        h->control = c.control;
        vec(h, 0, c.address);
        if (dx10) {
            s->resourceDecl[kT].dimension = c.dim;
            src(h, 1, SCM_HK_ADDR_TEXTURE, kT, c.resourceSwizzle);
            src(h, 2, SCM_HK_SAMPLER, kS, c.samplerSwizzle);
            if (c.extra != 0)
                hirtest::imm(h, 3, c.extra);
        } else {
            s->dx9SamplerTypes[kS] = c.dim;
            src(h, 1, SCM_HK_SAMPLER, kS, c.resourceSwizzle);
        }
        MirMemory memory;
        memory.seed = 21;
        HirEvaluator e;
        e.memory = &memory;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        KitSampleQuery q;
        q.kind = c.kind;
        q.level = c.level;
        q.compare = c.compare;
        q.resource = c.resource;
        q.sampler = c.sampler;
        q.gather = c.gather;
        q.coords = c.words;
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, k), kitSampleValue(memory, q, c.order[k])) << c.what << ", channel " << k;
        // Another texture unit reads another texel.
        q.resource++;
        q.sampler++;
        EXPECT_NE(e.reg(SCM_HK_TEMP, 0, 0), kitSampleValue(memory, q, c.order[0])) << c.what;
    }
}

TEST(ScmEuHirTexture, ReadsTheModelDoesNotHoldAreRefused) {
    // A rectangle texture (its size constants), an indexed resource and an
    // evaluator without texture memories: refused with the reason, no texel.
    struct Case {
        const char* what;
        uint32_t dim;
        bool indexed, memory;
        const char* reason;
    };
    const Case cases[] = {
        {"a rectangle texture", SCM_RESDIM_RECT, false, true, "rectangle"},
        {"an indexed resource", SCM_RESDIM_2D, true, true, "indexed"},
        {"no texture memories", SCM_RESDIM_2D, false, false, "no lowering for sample"},
    };
    for (const Case& c : cases) {
        HirShader s(hirtest::kPs50);
        ASSERT_TRUE(s.ok());
        s->resourceDecl[1].dimension = c.dim;
        INSTR_DESCRIPTOR* h = dst(s.add(197), SCM_HK_TEMP, 0, "xyzw");
        vec(h, 0, {fb(0.5f), fb(0.5f), 0, 0});
        src(h, 1, SCM_HK_ADDR_TEXTURE, 1, "xyzw");
        src(h, 2, SCM_HK_SAMPLER, 0, "xyzw");
        if (c.indexed) {
            h->src[1].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
            src(h, SCM_HIR_SLOT_REL_LAST + 1, SCM_HK_TEMP, 2, "x");
        }
        MirMemory memory;
        HirEvaluator e;
        if (c.memory)
            e.memory = &memory;
        e.run(s.get());
        EXPECT_TRUE(e.failed) << c.what;
        EXPECT_NE(e.why.find(c.reason), std::string::npos) << c.what << ": " << e.why;
        EXPECT_TRUE(e.registersOf({SCM_HK_TEMP}).empty()) << c.what;
    }
}

TEST(ScmEuHirTexture, PixelShader1xAddressingForms) {
    // t0 = (1, 2, 3, 4); texture coordinates 1-3: (0.5, 0.25, 0.125, 9),
    // (1, 0, 0.5, 0), (0, 0, 1, 0), whose dot products with t0.xyz are
    // 1.375, 2.5 and 3. Each program's last instruction reads stage `unit`
    // at the address worked out here; the pad rows write nothing.
    struct Step {
        uint32_t op, dst;
    };
    struct Case {
        const char* what;
        std::vector<Step> program;
        uint32_t unit;
        std::vector<float> words;
    };
    const Case cases[] = {
        {"texreg2ar t1, t0: (w, x)", {{69, 1}}, 1, {4.0f, 1.0f}},
        {"texreg2gb t1, t0: (y, z)", {{70, 1}}, 1, {2.0f, 3.0f}},
        {"texreg2rgb t1, t0: (x, y, z)", {{82, 1}}, 1, {1.0f, 2.0f, 3.0f}},
        {"texdp3tex t1, t0: (t1 . t0, 0, 0)", {{83, 1}}, 1, {1.375f, 0.0f, 0.0f}},
        {"texm3x2pad t1, t0; texm3x2tex t2, t0", {{71, 1}, {72, 2}}, 2, {1.375f, 2.5f}},
        {"texm3x3pad t1, t0; texm3x3pad t2, t0; texm3x3tex t3, t0", {{73, 1}, {73, 2}, {74, 3}}, 3,
         {1.375f, 2.5f, 3.0f}},
    };
    const float t0[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    const float coordinates[3][4] = {{0.5f, 0.25f, 0.125f, 9.0f}, {1.0f, 0.0f, 0.5f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}};
    constexpr uint32_t kTextureCoordinateKind = 39;
    for (const Case& c : cases) {
        HirShader s(0xFFFF0103u);
        ASSERT_TRUE(s.ok());
        for (const Step& st : c.program)
            src(dst(s.add(st.op), SCM_HK_ADDR_TEXTURE, st.dst, "xyzw"), 0, SCM_HK_ADDR_TEXTURE, 0, "xyzw");
        MirMemory memory;
        memory.seed = 8;
        HirEvaluator e;
        e.memory = &memory;
        for (uint32_t k = 0; k < 4; ++k) {
            e.set(SCM_HK_ADDR_TEXTURE, 0, k, fb(t0[k]));
            for (uint32_t r = 0; r < 3; ++r)
                e.set(kTextureCoordinateKind, r + 1, k, fb(coordinates[r][k]));
        }
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        KitSampleQuery q;
        q.resource = q.sampler = c.unit;
        for (float w : c.words)
            q.coords.push_back(fb(w));
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(e.reg(SCM_HK_ADDR_TEXTURE, c.unit, k), kitSampleValue(memory, q, k)) << c.what << ", channel " << k;
        for (size_t p = 0; p + 1 < c.program.size(); ++p)
            EXPECT_EQ(e.regs.count(HirEvaluator::Key{SCM_HK_ADDR_TEXTURE, 0, c.program[p].dst, 0}), 0u)
                << c.what << ": a pad row wrote t" << c.program[p].dst;
    }
}
