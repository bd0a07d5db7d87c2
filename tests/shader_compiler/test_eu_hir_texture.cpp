// The HIR evaluator's texture reads on hand-made HIR: each read must ask the
// kit's texture model the query worked out here by hand from what the
// instruction means (kind, level, compare, T#, S#, the address words after
// a cube's or a projection's division), and return its texel through the
// instruction's result swizzle.

#include <gtest/gtest.h>

#include <vector>

#include "hirprep_test_util.h"
#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/hir_eval_texture.h"
#include "kit/hir_reference.h"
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

namespace {

constexpr uint32_t kTextureCoordinateKind = 39;

// Channels of a register of the evaluator.
void setVec(HirEvaluator& e, uint32_t kind, uint32_t r, std::vector<float> v, uint32_t first = 0) {
    for (uint32_t c = 0; c < v.size(); ++c)
        e.set(kind, r, c, fb(v[c]), first);
}

// Stage m's texel at (address) through the model, as the 1.x forms read it.
uint32_t stageTexel(const MirMemory& memory, uint32_t m, std::vector<float> address, uint32_t channel) {
    KitSampleQuery q;
    q.resource = q.sampler = m;
    for (float a : address)
        q.coords.push_back(fb(a));
    return kitSampleValue(memory, q, channel);
}

bool normal(uint32_t bits) {
    const uint32_t e = (bits >> 23) & 0xFFu;
    return e != 0 && e != 0xFFu;
}

}  // namespace

TEST(ScmEuHirTexture, BumpMatrixForms) {
    // t0 = (0.5, 0.25, 2, 0); texture coordinate 1 = (0.125, 0.375). The bump
    // matrix of stage 1 (m00, m01, m10, m11) = (2, 0.5, -1, 4), texbem's in
    // driver element 227 (buffer 14, element 3): u' = 0.125 + 0.5 x 2 +
    // 0.25 x -1 = 0.875, v' = 0.375 + 0.5 x 0.5 + 0.25 x 4 = 1.625. texbeml's
    // luminance of stage 1 (c235: scale 0.5, offset 0.25): 2 x 0.5 + 0.25 = 1.25.
    for (uint32_t op : {67u, 68u}) {
        HirShader s(0xFFFF0101u);
        ASSERT_TRUE(s.ok());
        src(dst(s.add(op), SCM_HK_ADDR_TEXTURE, 1, "xyzw"), 0, SCM_HK_ADDR_TEXTURE, 0, "xyzw");
        MirMemory memory;
        memory.seed = 5;
        HirEvaluator e;
        e.memory = &memory;
        setVec(e, SCM_HK_ADDR_TEXTURE, 0, {0.5f, 0.25f, 2.0f, 0.0f});
        setVec(e, kTextureCoordinateKind, 1, {0.125f, 0.375f, 7.0f, 9.0f});
        setVec(e, SCM_HK_CONSTANT_BUFFER, 3, {2.0f, 0.5f, -1.0f, 4.0f}, 14);
        setVec(e, SCM_HK_CONST, 227, {64.0f, 64.0f, 64.0f, 64.0f});   // bem's place: not texbem's
        setVec(e, SCM_HK_CONST, 235, {0.5f, 0.25f, 0.0f, 0.0f});
        e.run(s.get());
        ASSERT_FALSE(e.failed) << op << ": " << e.why;
        uint32_t checked = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t texel = stageTexel(memory, 1, {0.875f, 1.625f}, k);
            if (op == 67) {
                EXPECT_EQ(e.reg(SCM_HK_ADDR_TEXTURE, 1, k), texel) << "texbem, channel " << k;
                checked++;
            } else if (normal(texel) && normal(fb(scmBitsFloat_krv(texel) * 1.25f))) {
                EXPECT_EQ(e.reg(SCM_HK_ADDR_TEXTURE, 1, k), fb(scmBitsFloat_krv(texel) * 1.25f)) << "texbeml, " << k;
                checked++;
            }
        }
        EXPECT_GT(checked, 2u);
    }
    // bem r1.rg, r2, r3 (ps_1_4): the matrix of stage 1 in c227 =
    // (1, 0.5, -0.25, 2); r2 = (0.5, 0.25), r3 = (2, 4):
    // r1.r = 0.5 + 2 x 1 + 4 x -0.25 = 1.5, r1.g = 0.25 + 2 x 0.5 + 4 x 2 = 9.25.
    // A write mask of every channel still writes r and g alone.
    for (const char* mask : {"xy", "xyzw"}) {
        HirShader s(0xFFFF0104u);
        ASSERT_TRUE(s.ok());
        src(src(dst(s.add(89), SCM_HK_TEMP, 1, mask), 0, SCM_HK_TEMP, 2, "xyzw"), 1, SCM_HK_TEMP, 3, "xyzw");
        HirEvaluator e;
        MirMemory memory;
        e.memory = &memory;
        setVec(e, SCM_HK_TEMP, 1, {7.0f, 7.0f, 7.0f, 7.0f});
        setVec(e, SCM_HK_TEMP, 2, {0.5f, 0.25f, 8.0f, 8.0f});
        setVec(e, SCM_HK_TEMP, 3, {2.0f, 4.0f, 8.0f, 8.0f});
        setVec(e, SCM_HK_CONST, 227, {1.0f, 0.5f, -0.25f, 2.0f});
        setVec(e, SCM_HK_CONSTANT_BUFFER, 3, {64.0f, 64.0f, 64.0f, 64.0f}, 14);   // texbem's place: not bem's
        e.run(s.get());
        ASSERT_FALSE(e.failed) << mask << ": " << e.why;
        const float expected[4] = {1.5f, 9.25f, 7.0f, 7.0f};
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(e.reg(SCM_HK_TEMP, 1, k), fb(expected[k])) << mask << ", channel " << k;
    }
}

TEST(ScmEuHirTexture, ReflectionAndDepthForms) {
    // texm3x3pad t1, t0; texm3x3pad t2, t0; texm3x3spec t3, t0, c0 (and
    // texm3x3vspec t3, t0): coordinates 1-3 the unit axes, so N = t0.xyz =
    // (2, 0, 0). The eye E = (1, 1, 0), from c0 or from the coordinates' w:
    // N . E = 2, N . N = 4, R = 2 N (2 / 4) - E = (1, -1, 0).
    for (uint32_t op : {76u, 77u}) {
        HirShader s(0xFFFF0101u);
        ASSERT_TRUE(s.ok());
        for (uint32_t pad = 1; pad <= 2; ++pad)
            src(dst(s.add(73), SCM_HK_ADDR_TEXTURE, pad, "xyzw"), 0, SCM_HK_ADDR_TEXTURE, 0, "xyzw");
        INSTR_DESCRIPTOR* h = src(dst(s.add(op), SCM_HK_ADDR_TEXTURE, 3, "xyzw"), 0, SCM_HK_ADDR_TEXTURE, 0, "xyzw");
        if (op == 76)
            src(h, 1, SCM_HK_CONST, 0, "xyzw");
        MirMemory memory;
        memory.seed = 6;
        HirEvaluator e;
        e.memory = &memory;
        setVec(e, SCM_HK_ADDR_TEXTURE, 0, {2.0f, 0.0f, 0.0f, 5.0f});
        setVec(e, kTextureCoordinateKind, 1, {1.0f, 0.0f, 0.0f, op == 77 ? 1.0f : 3.0f});
        setVec(e, kTextureCoordinateKind, 2, {0.0f, 1.0f, 0.0f, op == 77 ? 1.0f : 3.0f});
        setVec(e, kTextureCoordinateKind, 3, {0.0f, 0.0f, 1.0f, op == 77 ? 0.0f : 3.0f});
        setVec(e, SCM_HK_CONST, 0, {op == 76 ? 1.0f : 3.0f, op == 76 ? 1.0f : 3.0f, 0.0f, 0.0f});
        e.run(s.get());
        ASSERT_FALSE(e.failed) << op << ": " << e.why;
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(e.reg(SCM_HK_ADDR_TEXTURE, 3, k), stageTexel(memory, 3, {1.0f, -1.0f, 0.0f}, k))
                << op << ", channel " << k;
    }
    // texm3x2pad t1, t0; texm3x2depth t2, t0 with t0 = (1, 2, 3): z =
    // coordinate 1 . t0, w = coordinate 2 . t0, the depth z / w (1.0 where w
    // is 0); texdepth r5 (ps_1_4): r5.x / r5.y. Nothing else is written.
    struct Depth {
        const char* what;
        bool matrix;
        std::vector<float> a, b;   // coordinates 1 and 2, or r5
        float depth;
    };
    const Depth depths[] = {
        {"texm3x2depth: 1.5 / 4", true, {1.0f, 0.25f, 0.0f}, {0.0f, 2.0f, 0.0f}, 0.375f},
        {"texm3x2depth: w = 0", true, {1.0f, 0.25f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1.0f},
        {"texdepth: 3 / 4", false, {3.0f, 4.0f}, {}, 0.75f},
        {"texdepth: -2 / 8", false, {-2.0f, 8.0f}, {}, -0.25f},
        {"texdepth: y = 0", false, {3.0f, 0.0f}, {}, 1.0f},
    };
    for (const Depth& d : depths) {
        HirShader s(d.matrix ? 0xFFFF0103u : 0xFFFF0104u);
        ASSERT_TRUE(s.ok());
        HirEvaluator e;
        MirMemory memory;
        e.memory = &memory;
        if (d.matrix) {
            src(dst(s.add(71), SCM_HK_ADDR_TEXTURE, 1, "xyzw"), 0, SCM_HK_ADDR_TEXTURE, 0, "xyzw");
            src(dst(s.add(84), SCM_HK_ADDR_TEXTURE, 2, "xyzw"), 0, SCM_HK_ADDR_TEXTURE, 0, "xyzw");
            setVec(e, SCM_HK_ADDR_TEXTURE, 0, {1.0f, 2.0f, 3.0f, 0.0f});
            setVec(e, kTextureCoordinateKind, 1, d.a);
            setVec(e, kTextureCoordinateKind, 2, d.b);
        } else {
            dst(s.add(87), SCM_HK_TEMP, 5, "xyzw");
            setVec(e, SCM_HK_TEMP, 5, d.a);
        }
        const auto before = e.regs.size();
        e.run(s.get());
        ASSERT_FALSE(e.failed) << d.what << ": " << e.why;
        EXPECT_EQ(e.reg(SCM_HK_DEPTHOUT, 0, 0), fb(d.depth)) << d.what;
        EXPECT_EQ(e.regs.size(), before + 1) << d.what << ": only the depth is written";
    }
}

TEST(ScmEuHirTexture, OffsetGathersPackTheirOffsetsIntoOneWord) {
    // gather4_po(_c) r0, address, offsets, t3, s5[, reference]: offsets
    // (-1, 2, -3): two axes pack 0xFFFFFFFF with 0x02 in bits 8-15
    // (0xFFFF02FF), three axes 0xFD in bits 16-23 as well (0xFFFD02FF), one
    // axis takes x as it stands. The words: the coordinates, the offsets'
    // word, the reference.
    constexpr uint32_t kT = 3, kS = 5;
    struct Case {
        const char* what;
        uint32_t op, dim;
        std::vector<uint32_t> words;
    };
    const float ref = 0.5f;
    const Case cases[] = {
        {"gather4_po of a 2D texture", 255, SCM_RESDIM_2D, {fb(0.25f), fb(0.75f), 0xFFFF02FFu}},
        {"gather4_po of a 2D array", 255, SCM_RESDIM_2DARRAY, {fb(0.25f), fb(0.75f), fb(2.0f), 0xFFFF02FFu}},
        {"gather4_po_c of a 2D texture", 256, SCM_RESDIM_2D, {fb(0.25f), fb(0.75f), 0xFFFF02FFu, fb(ref)}},
        {"gather4_po_c of a cube array: three offsets", 256, SCM_RESDIM_CUBEARRAY,
         {fb(0.125f), fb(0.75f), fb(-1.0f), fb(2.0f), 0xFFFD02FFu, fb(ref)}},
        {"gather4_po_c of a 1D array: x as it stands", 256, SCM_RESDIM_1DARRAY, {fb(0.25f), fb(0.75f), 0xFFFFFFFFu, fb(ref)}},
    };
    for (const Case& c : cases) {
        HirShader s(hirtest::kPs50);
        ASSERT_TRUE(s.ok());
        s->resourceDecl[kT].dimension = c.dim;
        INSTR_DESCRIPTOR* h = dst(s.add(c.op), SCM_HK_TEMP, 0, "xyzw");
        // A cube array's direction (0.25, 1.5, -2) over its major axis 2.
        if (c.dim == SCM_RESDIM_CUBEARRAY)
            vec(h, 0, {fb(0.25f), fb(1.5f), fb(-2.0f), fb(2.0f)});
        else
            vec(h, 0, {fb(0.25f), fb(0.75f), fb(2.0f), fb(9.0f)});
        vec(h, 1, {0xFFFFFFFFu, 2u, 0xFFFFFFFDu, 0x77u});
        src(h, 2, SCM_HK_ADDR_TEXTURE, kT, "wzyx");
        src(h, 3, SCM_HK_SAMPLER, kS, "yyyy");
        if (c.op == 256)
            hirtest::imm(h, 4, fb(ref));
        MirMemory memory;
        memory.seed = 9;
        HirEvaluator e;
        e.memory = &memory;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        KitSampleQuery q;
        q.kind = kTexelGather;
        q.level = kLevelZero;
        q.compare = c.op == 256;
        q.packedOffsets = true;
        q.resource = kT;
        q.sampler = kS;
        q.gather = 1;
        q.coords = c.words;
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, k), kitSampleValue(memory, q, 3 - k)) << c.what << ", channel " << k;
        // Other offsets read other texels.
        q.coords[c.words.size() - (c.op == 256 ? 2 : 1)] ^= 0x100u;
        EXPECT_NE(e.reg(SCM_HK_TEMP, 0, 0), kitSampleValue(memory, q, 3)) << c.what;
    }
}

TEST(ScmEuHirTexture, CompiledPixelShader1xFormsEmitWhatTheyMean) {
    // The forms whose corpus streams leave their results unread, compiled
    // with their results moved into r0: the EU run of the finished code must
    // emit what the HIR evaluator computes from the stream's meaning.
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
    };
    constexpr uint32_t kEnd = 0x0000FFFFu, kT0 = 0xB0E40000u, kC0 = 0xA0E40000u;
    const Case cases[] = {
        {"tex t0; texbeml t1, t0; mov r0, t1",
         {0xFFFF0103u, 0x42u, 0xB00F0000u, 0x44u, 0xB00F0001u, kT0, 0x01u, 0x800F0000u, 0xB0E40001u, kEnd}},
        {"tex t0; texm3x3pad t1, t0; texm3x3pad t2, t0; texm3x3spec t3, t0, c0; mov r0, t3",
         {0xFFFF0103u, 0x42u, 0xB00F0000u, 0x49u, 0xB00F0001u, kT0, 0x49u, 0xB00F0002u, kT0, 0x4Cu, 0xB00F0003u, kT0,
          kC0, 0x01u, 0x800F0000u, 0xB0E40003u, kEnd}},
        {"tex t0; texm3x3pad t1, t0; texm3x3pad t2, t0; texm3x3vspec t3, t0; mov r0, t3",
         {0xFFFF0103u, 0x42u, 0xB00F0000u, 0x49u, 0xB00F0001u, kT0, 0x49u, 0xB00F0002u, kT0, 0x4Du, 0xB00F0003u, kT0,
          0x01u, 0x800F0000u, 0xB0E40003u, kEnd}},
        {"texcrd r0.rgb, t0; bem r1.rg, c0, r0; phase; mov r0.rg, r1; mov r0.ba, c1",
         {0xFFFF0104u, 0x40u, 0x80070000u, kT0, 0x59u, 0x80030001u, kC0, 0x80E40000u, 0x0000FFFDu, 0x01u, 0x80030000u,
          0x80E40001u, 0x01u, 0x800C0000u, 0xA0E40001u, kEnd}},
    };
    for (const Case& c : cases) {
        const CorpusShader shader{std::string("hand/") + c.what, "", c.tokens, false};
        MirCompareOptions o;
        o.quads = euIsPixelShader(shader);
        const OptionRun m = runToTheEnd(c.tokens, o);
        ASSERT_TRUE(m.compile.encoded) << c.what << ": " << m.compile.howFar();
        std::string detail;
        EXPECT_EQ(hirCompareWithEu(shader, m.compile, m, 16, 20000, &detail), "") << c.what << ": " << detail;
    }
}
