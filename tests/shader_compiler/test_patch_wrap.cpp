// The texture-wrap geometry shader the patcher builds for Direct3D 9
// texture wrapping, reached through the draw-time recompile: the request's
// wrap flags and a pixel shader that samples make the recompile build it,
// and the EU interpreter runs it on one triangle whose expected corrected
// coordinates are worked out by hand below.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kit/eu_interpreter.h"
#include "kit/listing_kit.h"
#include "patch_test_util.h"

using namespace scmkit;

namespace {

constexpr u32 kVs30 = 0xFFFE0300u, kGs40 = 0xFFFD0400u, kPs30 = 0xFFFF0300u;
constexpr u64 kEndWord = 0x03FEF00800000000ull, kCutWord = 0x03E2F002002F02F0ull;

void output(INPUT_MAPPING_KRV& m, u32 g, u32 usage, u32 index, u32 channels) {
    for (u32 c = 0; c < 4; ++c) {
        if (channels & (1u << c)) {
            m.entry[g][c].flags = SCM_IOF_USED;
            m.entry[g][c].usage = usage;
            m.entry[g][c].usageIndex = index;
            m.entry[g][c].reg = (i32)(4 * g + c);
        }
    }
    m.directReadMask |= 1u << g;
    m.usedSlots += 1;
}
u32 bits(float f) {
    u32 b;
    memcpy(&b, &f, 4);
    return b;
}
float value(u32 b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

// One triangle's inputs: slot 0 the position, slot 1 texture coordinate 0
// (u, v; wrapped), slot 2 texture coordinate 1 (u only, not wrapped), slot
// 3 texture coordinate 2 (v only, in channel 1; wrapped). All values are
// binary fractions, so every sum is exact.
struct Triangle {
    float position[3];   // every channel of a vertex's position holds this
    float tc0[3][2];
    float tc1[3];
    float tc2[3];
};

struct WrapCase {
    const char* name;
    Triangle in;
    float tc0[3][2];   // expected after wrapping
    float tc2[3];
};

// Worked by hand: the reference is the vertex with the smallest position;
// every other vertex's wrapped channel moves by 1.0 toward the reference
// when the distance around the wrap (1 - |d|) is shorter than the direct
// distance |d|, so that interpolation goes the short way round.
const WrapCase kCases[] = {
    {"ReferenceIsVertex1",
     // u: 0.875 - 0.125 = 0.75 (> 0.5: 0.875 - 1 = -0.125), 0.25 - 0.125 = 0.125 (kept);
     // v: 0.5 - 0.25 = 0.25 (kept), 0.9375 - 0.25 = 0.6875 (0.9375 - 1 = -0.0625).
     // Coordinate 2: 0.0625 - 0.875 = -0.8125 (-> 1.0625), 0.5 - 0.875 = -0.375 (kept).
     {{0.5f, 0.25f, 0.75f},
      {{0.875f, 0.5f}, {0.125f, 0.25f}, {0.25f, 0.9375f}},
      {0.9375f, 0.0625f, 0.75f},
      {0.0625f, 0.875f, 0.5f}},
     {{-0.125f, 0.5f}, {0.125f, 0.25f}, {0.25f, -0.0625f}},
     {1.0625f, 0.875f, 0.5f}},
    {"ReferenceIsVertex2",
     // Reference (0.0625, 0.875). u: 0.875 - 0.0625 = 0.8125 (-> -0.125),
     // 0.625 - 0.0625 = 0.5625 (-> -0.375); v: 0.25 - 0.875 = -0.625 (-> 1.25),
     // 0.5 - 0.875 = -0.375 (kept). Coordinate 2: 0.0625 - 0.9375 = -0.875
     // (-> 1.0625), 0.875 - 0.9375 = -0.0625 (kept).
     {{2.0f, 1.5f, 1.0f},
      {{0.875f, 0.25f}, {0.625f, 0.5f}, {0.0625f, 0.875f}},
      {0.9375f, 0.0625f, 0.75f},
      {0.0625f, 0.875f, 0.9375f}},
     {{-0.125f, 1.25f}, {-0.375f, 0.5f}, {0.0625f, 0.875f}},
     {1.0625f, 0.875f, 0.9375f}},
};

class PatchWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(PatchWrap, TheGeometryShaderWrapsTheCoordinatesOfTheTriangle) {
    const WrapCase& wc = GetParam();
    Patching vs(kVs30), ps(kPs30);
    output(vs.compiled->outputMap, 0, SCM_USAGE_POSITION, 0, 0xF);
    output(vs.compiled->outputMap, 1, SCM_USAGE_TEXCOORD, 0, 0x3);
    output(vs.compiled->outputMap, 2, SCM_USAGE_TEXCOORD, 1, 0x1);
    output(vs.compiled->outputMap, 3, SCM_USAGE_TEXCOORD, 2, 0x2);
    ps.sh->resourceMask = 1;
    Patching p(kGs40, {fadd(1, 2, 3), SCM_EU_END_WORD});
    p.args.vsInfo = vs.sh.get();
    p.args.psInfo = ps.sh.get();
    p.sh->gsInputVertices = 3;
    // Coordinate 0: u and v; coordinate 1: v only (it has no v); coordinate 2: v.
    p.gsIn.wrapFlags = 0x3u | (0x2u << 4) | (0x2u << 8);
    p.sh->instance = p.compiled.get();
    ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
    ASSERT_EQ(p.sh->patchInfo.patchMask & 1u, 1u) << "the wrap row is asked for";
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u) << "the recompile builds the shader";
    std::vector<u64> code = p.result();
    const std::string listing = listCode(code.data(), (u32)code.size(), kGs40);
    ASSERT_GE(code.size(), 3u);
    ASSERT_EQ(code.back(), kEndWord) << listing;
    ASSERT_EQ(code[code.size() - 2], kCutWord) << "the primitive ends before the end word\n" << listing;
    EXPECT_EQ(p.fresh->inputSize, 4u);
    EXPECT_EQ(p.fresh->outputSize, 4u);
    EXPECT_EQ(p.fresh->outputMap.entry[1][0].usage, SCM_USAGE_TEXCOORD) << "the outputs are the inputs";

    // The interpreter does not model CUT: run up to it.
    std::vector<u64> run(code.begin(), code.end() - 2);
    run.push_back(kEndWord);
    EuInterpreter eu;
    for (u32 v = 0; v < 3; ++v) {
        for (u32 c = 0; c < 4; ++c)
            eu.memory.write(MirMemory::kInput, mirInputKey(0, c, v), bits(wc.in.position[v]));
        eu.memory.write(MirMemory::kInput, mirInputKey(1, 0, v), bits(wc.in.tc0[v][0]));
        eu.memory.write(MirMemory::kInput, mirInputKey(1, 1, v), bits(wc.in.tc0[v][1]));
        eu.memory.write(MirMemory::kInput, mirInputKey(2, 0, v), bits(wc.in.tc1[v]));
        eu.memory.write(MirMemory::kInput, mirInputKey(3, 1, v), bits(wc.in.tc2[v]));
    }
    ASSERT_TRUE(eu.run(run)) << eu.error << "\n" << listing;

    // Three vertices, each emitting groups 0-3, four channels each.
    ASSERT_EQ(eu.events.size(), 3u * 4u * 4u) << listing;
    for (u32 v = 0; v < 3; ++v) {
        auto at = [&](u32 group, u32 c) { return eu.events[(v * 4u + group) * 4u + c].values.at(0); };
        SCOPED_TRACE("vertex " + std::to_string(v));
        EXPECT_EQ(value(at(0, 0)), wc.in.position[v]) << "positions pass through";
        EXPECT_EQ(value(at(1, 0)), wc.tc0[v][0]) << "u of coordinate 0";
        EXPECT_EQ(value(at(1, 1)), wc.tc0[v][1]) << "v of coordinate 0";
        EXPECT_EQ(value(at(2, 0)), wc.in.tc1[v]) << "coordinate 1 wraps only v, which it does not have";
        EXPECT_EQ(value(at(3, 1)), wc.tc2[v]) << "coordinate 2 has only v, in channel 1";
    }
}

INSTANTIATE_TEST_SUITE_P(Triangles, PatchWrap, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WrapCase>& i) { return std::string(i.param.name); });

// Without wrap flags (or without a pixel shader that samples) the row is not
// asked for.
TEST(PatchWrapRequest, NoWrapFlagsNoWrapShader) {
    Patching ps(kPs30), p(kGs40);
    ps.sh->resourceMask = 1;
    p.args.psInfo = ps.sh.get();
    p.sh->instance = p.compiled.get();
    EXPECT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 0u);
    p.gsIn.wrapFlags = 1;
    ps.sh->resourceMask = 0;
    EXPECT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 0u);
}

// Seeded rounds of random vertex-shader layouts and wrap flags (up to 16
// groups of four wrapped channels, the largest shader the row builds): the
// row builds a shader that ends with the end word, within its registers,
// or refuses when there is nothing to take, and frees what it took.
TEST(PatchWrapRandom, AnyLayoutBuildsOrRefusesCleanly) {
    std::mt19937 rng(50);
    for (int round = 0; round < 200; ++round) {
        Patching vs(kVs30), p(kGs40);
        u32 used = 0;
        for (u32 g = 0; g < 32; ++g) {
            if (rng() % 3u == 0)
                continue;
            u32 usage = rng() % 2u ? SCM_USAGE_TEXCOORD : (u32)(rng() % 8u);
            output(vs.compiled->outputMap, g, usage, (u32)(rng() % 16u), round % 4 == 0 ? 0xFu : (u32)(rng() % 15u) + 1u);
            used += g < 16 ? 1u : 0u;
        }
        p.args.vsInfo = vs.sh.get();
        p.gsOut.wrapFlags = round % 4 == 0 ? 0xFFFFFFFFu : (u32)rng();
        u32 r = p.runMask(1u);
        if (used == 0) {
            EXPECT_EQ(r, (u32)SCM_E_PATCH) << round;
            EXPECT_EQ(p.sh->instance, p.compiled.get()) << round;
            continue;
        }
        ASSERT_EQ(r, 0u) << round;
        std::vector<u64> code = p.result();
        ASSERT_GE(code.size(), 2u);
        EXPECT_EQ(code.back(), kEndWord) << round;
        EXPECT_EQ(code[code.size() - 2], kCutWord) << round;
        EXPECT_EQ(p.fresh->inputSize, used) << round;
        EXPECT_LE(p.fresh->regGroups * 4u, 256u) << round;
        p.freeResult();
        EXPECT_EQ(p.fake.liveBlocks(), 0u) << round;
    }
}

}  // namespace
