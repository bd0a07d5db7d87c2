// A DX9 rcp is a scalar operation: the one value it takes is the source
// component the swizzle selects for w (the replicate swizzle's component, w
// itself when the source has none), and every channel of the write mask gets
// its reciprocal. A DX10/11 rcp works channel by channel. The translation
// runs on the MIR interpreter; the expected values are worked by hand.

#include <gtest/gtest.h>

#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

constexpr u32 kVs11 = 0xFFFE0101u, kPs20 = 0xFFFF0200u, kVs50 = 0xFFFE0500u;

}  // namespace

TEST(ScmRcpScalarSource, Dx9RcpTakesTheComponentTheSwizzleSelectsForW) {
    // r1 = (2, 4, 8, 0.5): reciprocals 0.5, 0.25, 0.125, 2.
    const float r1[4] = {2.0f, 4.0f, 8.0f, 0.5f};
    struct Case {
        const char* what;
        u32 version, opcode;
        u32 swizzle[4];
        u32 writeMask;
        float expected[4];   // r0 after the instruction (channels outside the mask untouched: 0)
    };
    const Case cases[] = {
        {"vs_1_1 rcp r0, r1 (no swizzle): 1 / r1.w everywhere", kVs11, 6, {0, 1, 2, 3}, 0xF, {2.0f, 2.0f, 2.0f, 2.0f}},
        {"vs_1_1 rcp r0.x, r1 (no swizzle): 1 / r1.w", kVs11, 6, {0, 1, 2, 3}, 0x1, {2.0f, 0, 0, 0}},
        {"vs_1_1 rcp r0.xz, r1.y", kVs11, 6, {1, 1, 1, 1}, 0x5, {0.25f, 0, 0.25f, 0}},
        {"vs_1_1 rcp r0, r1.xyzx: the w selection is x", kVs11, 6, {0, 1, 2, 0}, 0xF, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"ps_2_0 rcp r0, r1.z", kPs20, 6, {2, 2, 2, 2}, 0xF, {0.125f, 0.125f, 0.125f, 0.125f}},
        {"DX11 rcp r0, r1: each channel its own", kVs50, 257, {0, 1, 2, 3}, 0xF, {0.5f, 0.25f, 0.125f, 2.0f}},
    };
    for (const Case& c : cases) {
        Translated t(c.version, c.opcode, 1, c.writeMask);
        for (u32 k = 0; k < 4; ++k)
            t.hir.src[0].swizzle[k] = c.swizzle[k];
        ASSERT_EQ(t.translate(), SCM_OK) << c.what;
        MirInterpreter in;
        for (u32 k = 0; k < 4; ++k) {
            in.setf(k, 0.0f);
            in.setf(4 + k, r1[k]);
        }
        ASSERT_TRUE(in.run(t.list())) << c.what << ": " << in.error << "\n" << printMirList(t.list());
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(in.getf(k), c.expected[k]) << c.what << ", channel " << k;
    }
}
