// The HIR evaluator's rules behind the shaders the three-way check once
// judged apart, on hand-made HIR whose results are worked out by hand: a DX9
// rcp takes the one component its swizzle selects for w.
#include <gtest/gtest.h>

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

TEST(ScmEuHirJudged, Dx9RcpTakesTheComponentSelectedForW) {
    // r0 = (2, 4, 8, 0.5); reciprocals 0.5, 0.25, 0.125, 2.
    struct Case {
        const char* what;
        uint32_t version;
        const char* swizzle;
        float expected;   // in every channel of r1
    };
    const Case cases[] = {
        {"vs_1_1 rcp r1, r0 (no swizzle): 1 / r0.w", 0xFFFE0101u, "xyzw", 2.0f},
        {"vs_1_1 rcp r1, r0.y", 0xFFFE0101u, "yyyy", 0.25f},
        {"vs_1_1 rcp r1, r0.xyzx: the w selection is x", 0xFFFE0101u, "xyzx", 0.5f},
        {"vs_3_0 rcp r1, r0.z", 0xFFFE0300u, "zzzz", 0.125f},
    };
    const float r0[4] = {2.0f, 4.0f, 8.0f, 0.5f};
    const char* channel[4] = {"x", "y", "z", "w"};
    for (const Case& c : cases) {
        HirShader s(c.version);
        ASSERT_TRUE(s.ok());
        for (uint32_t k = 0; k < 4; ++k)
            imm(dst(s.add(1), SCM_HK_TEMP, 0, channel[k]), 0, fb(r0[k]));
        src(dst(s.add(6), SCM_HK_TEMP, 1, "xyzw"), 0, SCM_HK_TEMP, 0, c.swizzle);
        HirEvaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(e.reg(SCM_HK_TEMP, 1, k), fb(c.expected)) << c.what << ", channel " << k;
    }
}
