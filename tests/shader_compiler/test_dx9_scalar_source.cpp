// The DX9 scalar operations (rcp, rsq, exp, log, and expp and logp where they
// are exp and log) take one value: the source component the swizzle selects
// for w (the replicate swizzle's component, w itself when the source has
// none), and every channel of the write mask gets the result. The DX10/11
// forms work channel by channel. The translation runs on the MIR
// interpreter; the expected values are worked by hand.

#include <gtest/gtest.h>

#include <cmath>

#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

constexpr u32 kVs11 = 0xFFFE0101u, kVs20 = 0xFFFE0200u, kPs20 = 0xFFFF0200u, kVs50 = 0xFFFE0500u;

}  // namespace

TEST(ScmDx9ScalarSource, ScalarOperationsTakeTheComponentTheSwizzleSelectsForW) {
    // A: r1 = (2, 4, 8, 0.5), reciprocals 0.5, 0.25, 0.125, 2.
    // B: r1 = (0.25, 16, 64, 4): 1/sqrt 2, 0.25, 0.125, 0.5; 2^x of w 16;
    //    log2 of w 2 (of x -2).
    const float kA[4] = {2.0f, 4.0f, 8.0f, 0.5f};
    const float kB[4] = {0.25f, 16.0f, 64.0f, 4.0f};
    struct Case {
        const char* what;
        u32 version, opcode;
        const float* r1;
        u32 swizzle[4];
        u32 writeMask;
        float expected[4];   // r0 after the instruction (channels outside the mask untouched: 0)
    };
    const Case cases[] = {
        {"vs_1_1 rcp r0, r1 (no swizzle): 1 / r1.w everywhere", kVs11, 6, kA, {0, 1, 2, 3}, 0xF, {2, 2, 2, 2}},
        {"vs_1_1 rcp r0.x, r1 (no swizzle): 1 / r1.w", kVs11, 6, kA, {0, 1, 2, 3}, 0x1, {2, 0, 0, 0}},
        {"vs_1_1 rcp r0.xz, r1.y", kVs11, 6, kA, {1, 1, 1, 1}, 0x5, {0.25f, 0, 0.25f, 0}},
        {"vs_1_1 rcp r0, r1.xyzx: the w selection is x", kVs11, 6, kA, {0, 1, 2, 0}, 0xF, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"ps_2_0 rcp r0, r1.z", kPs20, 6, kA, {2, 2, 2, 2}, 0xF, {0.125f, 0.125f, 0.125f, 0.125f}},
        {"vs_1_1 rsq r0, r1 (no swizzle): 1 / sqrt(r1.w)", kVs11, 7, kB, {0, 1, 2, 3}, 0xF, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"vs_1_1 rsq r0.y, r1.x", kVs11, 7, kB, {0, 0, 0, 0}, 0x2, {0, 2, 0, 0}},
        {"vs_1_1 exp r0.xy, r1 (no swizzle): 2 ^ r1.w", kVs11, 14, kB, {0, 1, 2, 3}, 0x3, {16, 16, 0, 0}},
        {"vs_1_1 log r0, r1 (no swizzle): log2 r1.w", kVs11, 15, kB, {0, 1, 2, 3}, 0xF, {2, 2, 2, 2}},
        {"vs_1_1 log r0.z, r1.x", kVs11, 15, kB, {0, 0, 0, 0}, 0x4, {0, 0, -2, 0}},
        {"vs_2_0 expp r0.x, r1 (no swizzle): 2 ^ r1.w", kVs20, 78, kB, {0, 1, 2, 3}, 0x1, {16, 0, 0, 0}},
        {"vs_2_0 logp r0.x, r1 (no swizzle): log2 r1.w", kVs20, 79, kB, {0, 1, 2, 3}, 0x1, {2, 0, 0, 0}},
        {"DX11 rcp r0, r1: each channel its own", kVs50, 257, kA, {0, 1, 2, 3}, 0xF, {0.5f, 0.25f, 0.125f, 2.0f}},
        {"DX11 exp r0, r1: each channel its own", kVs50, 153, kB, {0, 1, 2, 3}, 0x3, {std::exp2(0.25f), 65536, 0, 0}},
    };
    for (const Case& c : cases) {
        Translated t(c.version, c.opcode, 1, c.writeMask);
        for (u32 k = 0; k < 4; ++k)
            t.hir.src[0].swizzle[k] = c.swizzle[k];
        ASSERT_EQ(t.translate(), SCM_OK) << c.what;
        MirInterpreter in;
        for (u32 k = 0; k < 4; ++k) {
            in.setf(k, 0.0f);
            in.setf(4 + k, c.r1[k]);
        }
        ASSERT_TRUE(in.run(t.list())) << c.what << ": " << in.error << "\n" << printMirList(t.list());
        for (u32 k = 0; k < 4; ++k)
            EXPECT_NEAR(in.getf(k), c.expected[k], std::fabs(c.expected[k]) * 1e-6f) << c.what << ", channel " << k;
    }
}
