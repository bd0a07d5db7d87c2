// The HIR evaluator's rules behind the shaders the three-way check once
// judged apart, on hand-made HIR whose results are worked out by hand: the
// DX9 scalar operations take the one component their swizzle selects for w.
#include <gtest/gtest.h>

#include <cmath>

#include "hirprep_test_util.h"
#include "kit/hir_evaluator.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

using hirtest::dst;
using hirtest::HirShader;
using hirtest::imm;
using hirtest::src;

uint32_t fb(float x) { return scmFloatBits_krv(x); }

}  // namespace

TEST(ScmEuHirJudged, Dx9ScalarOperationsTakeTheComponentSelectedForW) {
    // r0 = (0.25, 4, 16, 0.5), so that each channel gives another result:
    // reciprocals 4, 0.25, 0.0625, 2; reciprocal square roots 2, 0.5, 0.25,
    // sqrt 2; powers of two 2^0.25, 16, 65536, sqrt 2; log2 -2, 2, 4, -1.
    struct Case {
        const char* what;
        uint32_t version, op;
        const char* swizzle;
        float expected;   // in every channel of r1
    };
    const Case cases[] = {
        {"vs_1_1 rcp r1, r0 (no swizzle): 1 / r0.w", 0xFFFE0101u, 6, "xyzw", 2.0f},
        {"vs_1_1 rcp r1, r0.y", 0xFFFE0101u, 6, "yyyy", 0.25f},
        {"vs_1_1 rcp r1, r0.xyzx: the w selection is x", 0xFFFE0101u, 6, "xyzx", 4.0f},
        {"vs_3_0 rcp r1, r0.z", 0xFFFE0300u, 6, "zzzz", 0.0625f},
        {"vs_1_1 rsq r1, r0 (no swizzle): 1 / sqrt(r0.w)", 0xFFFE0101u, 7, "xyzw", std::sqrt(2.0f)},
        {"vs_1_1 rsq r1, r0.x", 0xFFFE0101u, 7, "xxxx", 2.0f},
        {"vs_1_1 exp r1, r0 (no swizzle): 2 ^ r0.w", 0xFFFE0101u, 14, "xyzw", std::sqrt(2.0f)},
        {"vs_1_1 exp r1, r0.y", 0xFFFE0101u, 14, "yyyy", 16.0f},
        {"vs_1_1 log r1, r0 (no swizzle): log2 r0.w", 0xFFFE0101u, 15, "xyzw", -1.0f},
        {"vs_2_0 logp r1, r0.z: log2 16", 0xFFFE0200u, 79, "zzzz", 4.0f},
        {"vs_2_0 expp r1, r0 (no swizzle): 2 ^ r0.w", 0xFFFE0200u, 78, "xyzw", std::sqrt(2.0f)},
    };
    const float r0[4] = {0.25f, 4.0f, 16.0f, 0.5f};
    const char* channel[4] = {"x", "y", "z", "w"};
    for (const Case& c : cases) {
        HirShader s(c.version);
        ASSERT_TRUE(s.ok());
        for (uint32_t k = 0; k < 4; ++k)
            imm(dst(s.add(1), SCM_HK_TEMP, 0, channel[k]), 0, fb(r0[k]));
        src(dst(s.add(c.op), SCM_HK_TEMP, 1, "xyzw"), 0, SCM_HK_TEMP, 0, c.swizzle);
        HirEvaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(scmBitsFloat_krv(e.reg(SCM_HK_TEMP, 1, k)), c.expected, std::fabs(c.expected) / 1024.0f)
                << c.what << ", channel " << k;
    }
}
