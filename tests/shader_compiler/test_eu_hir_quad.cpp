// The HIR evaluator's pixel quads: derivatives read the other lanes of a
// 2x2 quad (kit/hir_eval_quad.h), on hand-made HIR whose results are worked
// out by hand.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "hirprep_test_util.h"
#include "kit/hir_eval_emit.h"
#include "kit/hir_eval_quad.h"
#include "kit/hir_evaluator.h"
#include "kit/hir_reference.h"

using namespace scmkit;

namespace {

using hirtest::HirShader;
using hirtest::dst;
using hirtest::imm;
using hirtest::src;

uint32_t fb(float x) { return scmFloatBits_krv(x); }
float bf(uint32_t v) { return scmBitsFloat_krv(v); }

// r1 in the four lanes: x 1, 3.5, 10, 20; y 0.25, 0.5, 0.75, 4 (lane 0 the
// pixel (x, y), 1 (x + 1, y), 2 (x, y + 1), 3 (x + 1, y + 1)); r0.x 1 in
// lanes 0 and 1 (the upper row), 0 below.
constexpr float kX[4] = {1.0f, 3.5f, 10.0f, 20.0f};
constexpr float kY[4] = {0.25f, 0.5f, 0.75f, 4.0f};

struct QuadRun {
    bool ran = false;
    std::array<bool, 4> settled{};
    std::array<HirEvaluator, 4> lanes;
};

QuadRun runQuad(SCM_SHADER_INFO_KRV* sh) {
    QuadRun q;
    q.ran = hirRunQuad([&](uint32_t ln, HirQuadLane* lane) {
        HirEvaluator& e = q.lanes[ln];
        e.regs.clear();
        e.setReg(1, 0, fb(kX[ln]));
        e.setReg(1, 1, fb(kY[ln]));
        e.setReg(0, 0, ln < 2 ? 1u : 0u);
        e.quad = lane;
        e.run(sh);
        return !e.failed;
    }, &q.settled);
    return q;
}

}  // namespace

TEST(ScmEuHirQuad, DerivativesTakeTheDifferencesTheirFormNames) {
    struct Case {
        const char* what;
        uint32_t version, opcode;
        uint32_t modifier;
        bool saturate;
        float x[4], y[4];   // r2.x and r2.y in each lane
    };
    constexpr uint32_t kPs30 = hirtest::kPs30, kPs50 = hirtest::kPs50;
    const Case cases[] = {
        // Coarse: the upper row's difference (dsx), the left column's (dsy).
        {"rtx_coarse", kPs50, 250, 0, false, {2.5f, 2.5f, 2.5f, 2.5f}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"rty_coarse", kPs50, 252, 0, false, {9.0f, 9.0f, 9.0f, 9.0f}, {0.5f, 0.5f, 0.5f, 0.5f}},
        // Fine: each pixel's own row or column.
        {"rtx_fine", kPs50, 251, 0, false, {2.5f, 2.5f, 10.0f, 10.0f}, {0.25f, 0.25f, 3.25f, 3.25f}},
        {"rty_fine", kPs50, 253, 0, false, {9.0f, 16.5f, 9.0f, 16.5f}, {0.5f, 3.5f, 0.5f, 3.5f}},
        {"deriv_rtx: fine", kPs50, 139, 0, false, {2.5f, 2.5f, 10.0f, 10.0f}, {0.25f, 0.25f, 3.25f, 3.25f}},
        {"deriv_rty: fine", kPs50, 140, 0, false, {9.0f, 16.5f, 9.0f, 16.5f}, {0.5f, 3.5f, 0.5f, 3.5f}},
        {"ps_3_0 dsx: coarse", kPs30, 91, 0, false, {2.5f, 2.5f, 2.5f, 2.5f}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"ps_3_0 dsy: coarse", kPs30, 92, 0, false, {9.0f, 9.0f, 9.0f, 9.0f}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"of -r1", kPs50, 251, SCM_SRCMOD_NEG, false, {-2.5f, -2.5f, -10.0f, -10.0f}, {-0.25f, -0.25f, -3.25f, -3.25f}},
        {"saturated", kPs50, 253, 0, true, {1.0f, 1.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 0.5f, 1.0f}},
    };
    for (const Case& c : cases) {
        HirShader s(c.version);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* h = src(dst(s.add(c.opcode), SCM_HK_TEMP, 2, "xy"), 0, SCM_HK_TEMP, 1, "xyzw", c.modifier);
        if (c.saturate)
            h->dst[0].resultMod = SCM_RESMOD_SATURATE;
        QuadRun q = runQuad(s.get());
        ASSERT_TRUE(q.ran) << c.what << ": " << q.lanes[0].why;
        for (uint32_t ln = 0; ln < 4; ++ln) {
            EXPECT_TRUE(q.settled[ln]) << c.what << ", lane " << ln;
            EXPECT_EQ(bf(q.lanes[ln].reg(SCM_HK_TEMP, 2, 0)), c.x[ln]) << c.what << ", lane " << ln;
            EXPECT_EQ(bf(q.lanes[ln].reg(SCM_HK_TEMP, 2, 1)), c.y[ln]) << c.what << ", lane " << ln;
        }
    }
}

TEST(ScmEuHirQuad, ADerivativeOfADerivativeReadsTheNeighboursFinishedValues) {
    // r2 = rtx_fine(r1): x 2.5, 2.5, 10, 10; r3 = rty_coarse(r2 * 2): 2 x (10 - 2.5)
    // = 15 in every lane (the first derivative must have settled in the
    // neighbours before the second reads it).
    HirShader s(hirtest::kPs50);
    ASSERT_TRUE(s.ok());
    src(dst(s.add(251), SCM_HK_TEMP, 2, "x"), 0, SCM_HK_TEMP, 1, "x");
    imm(src(dst(s.add(184), SCM_HK_TEMP, 2, "x"), 0, SCM_HK_TEMP, 2, "x"), 1, fb(2.0f));
    src(dst(s.add(252), SCM_HK_TEMP, 3, "x"), 0, SCM_HK_TEMP, 2, "x");
    QuadRun q = runQuad(s.get());
    ASSERT_TRUE(q.ran) << q.lanes[0].why;
    for (uint32_t ln = 0; ln < 4; ++ln) {
        EXPECT_TRUE(q.settled[ln]) << ln;
        EXPECT_EQ(bf(q.lanes[ln].reg(SCM_HK_TEMP, 3, 0)), 15.0f) << "lane " << ln;
    }
}

TEST(ScmEuHirQuad, ADerivativeTheQuadDoesNotRunAlikeIsUndefined) {
    // if r0.x (the upper row only): r2 = derivative(r1). A coarse dsx reads
    // the upper row alone: defined; a dsy reads lane 2, which did not run it:
    // undefined in the upper row; the lower row ran no derivative.
    struct Case {
        uint32_t opcode;
        std::array<bool, 4> settled;
        float x0;   // r2.x of lane 0 where it is defined
    };
    const Case cases[] = {{250, {true, true, true, true}, 2.5f}, {252, {false, false, true, true}, 0.0f}};
    for (const Case& c : cases) {
        HirShader s(hirtest::kPs50);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* branch = src(s.add(159), 0, SCM_HK_TEMP, 0, "x");
        branch->control = 0x80u;   // taken where nonzero
        src(dst(s.add(c.opcode), SCM_HK_TEMP, 2, "x"), 0, SCM_HK_TEMP, 1, "x");
        s.add(149);
        QuadRun q = runQuad(s.get());
        ASSERT_TRUE(q.ran) << q.lanes[0].why;
        EXPECT_EQ(q.settled, c.settled) << c.opcode;
        if (c.settled[0]) {
            EXPECT_EQ(bf(q.lanes[0].reg(SCM_HK_TEMP, 2, 0)), c.x0) << c.opcode;
        }
    }
}

TEST(ScmEuHirQuad, ADerivativeOutsideAQuadFailsTheRun) {
    HirShader s(hirtest::kPs50);
    ASSERT_TRUE(s.ok());
    src(dst(s.add(250), SCM_HK_TEMP, 2, "x"), 0, SCM_HK_TEMP, 1, "x");
    HirEvaluator e;
    e.run(s.get());
    EXPECT_TRUE(e.failed);
    EXPECT_NE(e.why.find("derivative"), std::string::npos) << e.why;
}

// ---------------------------------------------------------------------------
// A geometry shader's emits by stream (kit/hir_eval_emit.h).
// ---------------------------------------------------------------------------
TEST(ScmEuHirStreams, EmitsAppendTheOutputsToTheirStreamAndCutsEndItsStrip) {
    // mov o0.x, 1; emit_stream m1; mov o0.x, 2; emit_stream m0; cut_stream
    // m1 (ends m1's strip at its first vertex); emit_stream m1; emitthencut
    // (stream 0: ends m0's strip at 2).
    HirShader s(0xFFFD0500u);
    ASSERT_TRUE(s.ok());
    imm(dst(s.add(182), SCM_HK_OUTPUT, 0, "x"), 0, fb(1.0f));
    imm(s.add(245), 0, 1);
    imm(dst(s.add(182), SCM_HK_OUTPUT, 0, "x"), 0, fb(2.0f));
    imm(s.add(245), 0, 0);
    imm(s.add(246), 0, 1);
    imm(s.add(245), 0, 1);
    s.add(148);
    HirEvaluator e;
    e.run(s.get());
    ASSERT_FALSE(e.failed) << e.why;
    struct Want {
        uint32_t stream;
        float x;
        bool cut;
    };
    const Want want[] = {{1, 1.0f, true}, {0, 2.0f, false}, {1, 2.0f, false}, {0, 2.0f, true}};
    ASSERT_EQ(e.vertices.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e.vertices[i].stream, want[i].stream) << i;
        EXPECT_EQ(e.vertices[i].cut, want[i].cut) << i;
        const auto it = e.vertices[i].outputs.find(HirEvaluator::Key{SCM_HK_OUTPUT, 0, 0, 0});
        ASSERT_NE(it, e.vertices[i].outputs.end()) << i;
        EXPECT_EQ(it->second, fb(want[i].x)) << i;
    }
    // A stream cut whose stream the HIR does not hold is refused.
    HirShader t(0xFFFD0500u);
    ASSERT_TRUE(t.ok());
    t.add(246);
    HirEvaluator f;
    f.run(t.get());
    EXPECT_TRUE(f.failed);
}

TEST(ScmEuHirStreams, EuEmitsGroupIntoVerticesByStreamAndCompare) {
    // Stream 1: o0.xy (slot 0, first channel x) then o1.x closing the vertex
    // (bit 5); stream 0 between them: o0.x closing with EMITCUT.
    const auto control = [](uint32_t slot, uint32_t first, uint32_t stream, bool last) {
        return (slot << 10) | (stream << 6) | (1u << first) | 16u | (last ? 32u : 0u);
    };
    const std::vector<MirEvent> events = {
        {0x80821800u, {0x11u, 0x12u, control(0, 0, 1, false)}},
        {0x80821801u, {0x21u, control(0, 0, 0, true)}},
        {0x80821800u, {0x13u, control(1, 0, 1, true)}},
        {0x80821800u, {0x31u, control(2, 1, 1, true)}},
    };
    const HirStreams eu = hirStreamsOfEmits(events);
    HirStreams want;
    want[1].push_back({{{0, 0x11u}, {1, 0x12u}, {4, 0x13u}}, false});
    want[1].push_back({{{9, 0x31u}}, false});
    want[0].push_back({{{0, 0x21u}}, true});
    ASSERT_EQ(eu.size(), 2u);
    for (const auto& [stream, vertices] : want) {
        ASSERT_EQ(eu.at(stream).size(), vertices.size()) << stream;
        for (size_t i = 0; i < vertices.size(); ++i) {
            EXPECT_EQ(eu.at(stream)[i].values, vertices[i].values) << stream << " " << i;
            EXPECT_EQ(eu.at(stream)[i].cut, vertices[i].cut) << stream << " " << i;
        }
    }
    EXPECT_EQ(hirStreamsDifference(want, eu, 0), "");
    // A value, a vertex in another stream, a cut only one side makes: found.
    HirStreams value = want, moved = want, uncut = want;
    value[1][0].values[1] = 0x99u;
    moved[2].push_back(moved[1].back());
    moved[1].pop_back();
    uncut[0][0].cut = false;
    for (const HirStreams* h : {&value, &moved, &uncut})
        EXPECT_NE(hirStreamsDifference(*h, eu, 0), "");
}

TEST(ScmEuHirStreams, TheCoverageMaskEmitLandsInItsSlot) {
    // EMITMSK sends the coverage mask (output slot 9, a scalar), then its
    // control word (16 or 48, no channel bits): o9.x.
    const std::vector<MirEvent> events = {{0x80821805u, {0x0000A5A5u, 48u}}, {0x80821806u, {0x3F000000u, 0x31u}}};
    const HirOutputs want = {{36, 0x0000A5A5u}, {32, 0x3F000000u}};
    EXPECT_EQ(hirEmittedOutputs(events), want);
}

// ---------------------------------------------------------------------------
// eval_snapped (kit/hir_eval_snapped.h): the input at an offset from the
// pixel centre in sixteenths of a pixel, each offset component its low four
// bits, signed.
// ---------------------------------------------------------------------------
TEST(ScmEuHirSnapped, EvalSnappedInterpolatesAtTheOffsetsLowFourBitsSigned) {
    struct Case {
        const char* what;
        bool inRegister;   // the offset in r3.xy (else an immediate)
        uint32_t x, y;     // the offset's components as the program holds them
        int32_t atX, atY;  // the place interpolated at, worked out by hand
    };
    const Case cases[] = {
        {"(-1, 2)", false, 0xFFFFFFFFu, 2u, -1, 2},
        {"(31, 8): 15 is -1, 8 is -8", false, 31u, 8u, -1, -8},
        {"(7, -7)", false, 7u, 0xFFFFFFF9u, 7, -7},
        {"(16, 15): 0 and -1", false, 16u, 15u, 0, -1},
        {"r3.xy = (-8, 3)", true, 0xFFFFFFF8u, 3u, -8, 3},
    };
    for (const Case& c : cases) {
        HirShader s(hirtest::kPs50);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* h = src(dst(s.add(331), SCM_HK_TEMP, 0, "xyzw"), 0, SCM_HK_INPUT, 1, "wzyx");
        if (c.inRegister) {
            src(h, 1, SCM_HK_TEMP, 3, "xyzw");
        } else {
            src(h, 1, SCM_HK_IMMEDIATE, 0, "xyzw");
            h->src[1].imm[0] = c.x;
            h->src[1].imm[1] = c.y;
        }
        HirEvaluator e;
        e.setReg(3, 0, c.x);
        e.setReg(3, 1, c.y);
        // Input v1's channel ch at (x, y) reads 1000 ch + 10 x + y.
        e.interpolateAtOffset = [](uint32_t kind, uint32_t r, uint32_t ch, int32_t x, int32_t y, uint32_t* v) {
            if (kind != SCM_HK_INPUT || r != 1)
                return false;
            *v = fb(1000.0f * static_cast<float>(ch) + 10.0f * static_cast<float>(x) + static_cast<float>(y));
            return true;
        };
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        for (uint32_t k = 0; k < 4; ++k) {
            const float want = 1000.0f * static_cast<float>(3 - k) + 10.0f * static_cast<float>(c.atX) +
                               static_cast<float>(c.atY);
            EXPECT_EQ(bf(e.reg(SCM_HK_TEMP, 0, k)), want) << c.what << ", channel " << k;
        }
    }
}
