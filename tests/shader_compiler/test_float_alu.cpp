// The float ALU translators: each row translated by the per-instruction MIR
// step on a small HIR program and run on the MIR interpreter, the opcode
// words and immediates of the address-register loads and compares, and the
// multi-step workers stopping at a failed step.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"

using namespace scmkit;

namespace {

// The high half of a version token selects the shader type: 0xFFFF is a pixel shader and 0xFFFE a
// vertex shader. The low half gives the version, here 3.0 and 1.1.
constexpr u32 kPs30 = 0xFFFF0300u;
constexpr u32 kVs11 = 0xFFFE0101u;

}  // namespace

TEST(ScmFloatAlu, RowsComputeTheirValues) {
    const float a[4] = {2.75f, -1.25f, 8.0f, -4.0f};
    const float b[4] = {0.5f, 3.0f, -2.0f, 16.0f};
    struct Case {
        const char* name;
        // modifier1 is applied to source 1 only, so with SCM_SRCMOD_NEG the sub row computes a -
        // (-b), in channel x 2.75 + 0.5 = 3.25.
        u32 opcode, sources, modifier1;
        float (*f)(float, float);
        // Zero selects exact equality; any other value serves as both the relative and the
        // absolute tolerance.
        float tolerance;
        bool scalar = false;   // a DX9 scalar operation: every channel of the source's w (no swizzle)
    } cases[] = {
        {"sub", 3, 2, 0, [](float x, float y) { return x - y; }, 0},
        {"sub of a negated source", 3, 2, SCM_SRCMOD_NEG, [](float x, float y) { return x + y; }, 0},
        {"min", 10, 2, 0, [](float x, float y) { return std::fmin(x, y); }, 0},
        {"max", 11, 2, 0, [](float x, float y) { return std::fmax(x, y); }, 0},
        {"frc", 19, 1, 0, [](float x, float) { return x - std::floor(x); }, 0},
        {"abs", 35, 1, 0, [](float x, float) { return std::fabs(x); }, 0},
        {"flr", 103, 1, 0, [](float x, float) { return std::floor(x); }, 0},
        {"exp of w", 14, 1, 0, [](float x, float) { return std::exp2(x); }, 1e-3f, true},
        {"log reads |w|", 15, 1, 0, [](float x, float) { return std::log2(std::fabs(x)); }, 1e-3f, true},
    };
    for (const Case& c : cases) {
        Translated t(kPs30, c.opcode, c.sources);
        t.hir.src[1].modifier = c.modifier1;
        ASSERT_EQ(t.translate(), SCM_OK) << c.name;
        MirInterpreter in;
        for (u32 k = 0; k < 4; ++k) {
            in.setf(4 + k, a[k]);
            in.setf(8 + k, b[k]);
        }
        ASSERT_TRUE(in.run(t.list())) << c.name << ": " << in.error << "\n" << printMirList(t.list());
        for (u32 k = 0; k < 4; ++k) {
            // Scalar rows are checked against the w inputs in every channel: a[3] = -4 gives 2^-4
            // = 0.0625 for exp and log2(4) = 2 for log. Reading the channel's own lane would fail
            // in x, y and z.
            const u32 from = c.scalar ? 3u : k;
            const float want = c.f(a[from], b[from]);
            // With tolerance 1e-3 the allowed error is 0.003 for the log result 2 and about
            // 0.00106 for the exp result 0.0625.
            if (c.tolerance == 0)
                EXPECT_EQ(in.getf(k), want) << c.name << " channel " << k;
            else
                EXPECT_NEAR(in.getf(k), want, c.tolerance * std::fabs(want) + c.tolerance) << c.name << " channel " << k;
        }
    }
}

TEST(ScmFloatAlu, Dx9RsqOnceIntoATemporaryThenMoves) {
    Translated t(kPs30, 7, 1, 0xE);   // rsq r0.yzw, -r1.x
    t.hir.src[0].modifier = SCM_SRCMOD_NEG;
    for (u32 k = 0; k < 4; ++k)
        t.hir.src[0].swizzle[k] = 0;
    ASSERT_EQ(t.translate(), SCM_OK);
    // The root is computed once and then copied by one move for each of the three channels in mask
    // 0xE.
    EXPECT_EQ(t.count(EU_OP_RSQ), 1u);
    EXPECT_EQ(t.count(EU_OP_FMOV), 3u);
    MirInterpreter in;
    // The lanes of r1 hold 4, 5, 6 and 7, so only a read of x gives 1 / sqrt(4) = 0.5. The negated
    // source would be -4, and the absolute value keeps the result a number.
    for (u32 k = 0; k < 4; ++k)
        in.setf(4 + k, 4.0f + k);
    ASSERT_TRUE(in.run(t.list())) << in.error << "\n" << printMirList(t.list());
    for (u32 k = 1; k < 4; ++k)
        EXPECT_NEAR(in.getf(k), 0.5f, 1e-4f) << "channel " << k << " reads rsq(|x|)";
    EXPECT_EQ(in.get(0), 0u) << "channel x is not written";
}

TEST(ScmFloatAlu, OrOfBits) {
    Translated t(0xFFFF0400u, 188, 2, 0x3);   // ps_4_0 or
    ASSERT_EQ(t.translate(), SCM_OK);
    MirInterpreter in;
    // The inputs are set as raw words, since the operation works on bits and must not treat them
    // as floats.
    in.set(4, 0xF0F00000u);
    in.set(5, 0x1u);
    in.set(8, 0x0F0F0000u);
    in.set(9, 0x80000000u);
    ASSERT_TRUE(in.run(t.list())) << in.error << "\n" << printMirList(t.list());
    EXPECT_EQ(in.get(0), 0xFFFF0000u);
    EXPECT_EQ(in.get(1), 0x80000001u);
}

TEST(ScmFloatAlu, AddressLoadsAndComparesChooseTheirWords) {
    struct Case {
        SCM_PFN_WORKER worker;
        // format is the immediate expected in source 1 of an address load. A zero also marks the
        // row as a compare, which switches the setup and the checks below.
        u32 version, opcode, word, format;
        bool sign;
    } cases[] = {
        {scmMovAWorker_krv, kPs30, 46, EU_OP_FLTFX, 0x7C0u, true},
        {scmArlWorker_krv, kVs11, 101, EU_OP_FLTFX, 0xC7C0u, false},
        {scmSetpWorker_krv, kPs30, 94, EU_OP_FCMP, 0, false},
        {scmSetpWorker_krv, 0xFFFF0400u, 160, EU_OP_ICMP, 0, true},    // ieq
        {scmSetpWorker_krv, 0xFFFF0400u, 207, EU_OP_ICMP, 0, false},   // ult
        {scmSetpWorker_krv, 0xFFFF0400u, 131, EU_OP_FCMP, 0, false},   // a float compare
    };
    for (const Case& c : cases) {
        Translated t(c.version, c.opcode, 2, 0x3);
        // Translated is built with two sources for all rows; address loads take one, so their
        // operand mask is narrowed to destination 0 and source 0.
        if (c.format != 0)
            t.hir.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
        // The compare mode is expected to come from this field, not from the opcode: even the ieq
        // row must carry SCM_CMP_GT. The opcode decides only between integer and float compare and
        // the signed flag.
        t.hir.control = SCM_CMP_GT;
        ASSERT_EQ(c.worker(t.kit.ci(), &t.hir, &t.cursor), 1u) << c.opcode;
        auto v = t.list();
        // One instruction for each channel of mask 0x3.
        ASSERT_EQ(v.size(), 2u) << c.opcode;
        for (MIR_INST_KRV* m : v) {
            EXPECT_EQ(m->opcode, c.word) << c.opcode;
            EXPECT_EQ((m->mirFlags & SCM_MIRF_SIGNED) != 0, c.sign) << c.opcode;
            if (c.format != 0) {
                EXPECT_EQ(m->src[1].kind, (u32)SCM_MK_IMM) << c.opcode;
                EXPECT_EQ(m->src[1].regNum, c.format) << c.opcode;
            } else {
                EXPECT_EQ(m->compareMode, (u32)SCM_CMP_GT) << c.opcode;
            }
        }
    }
}

TEST(ScmFloatAlu, MultiStepWorkersStopAtAFailedStep) {
    // A source the mapping refuses: the first step fails, nothing follows it.
    for (SCM_PFN_WORKER worker : {scmFlrWorker_krv, scmRsqWorker_krv}) {
        Translated t(kPs30, 0, 1);
        // The register kind is overwritten after construction, so the failure arises inside the
        // worker when it maps source 0.
        t.hir.src[0].regKind = 0xFF;
        // Workers report failure as 0. A later step emitted after that would leave instructions
        // reading a temporary that was never written, such as the moves that follow the RSQ.
        EXPECT_EQ(worker(t.kit.ci(), &t.hir, &t.cursor), 0u);
        EXPECT_EQ(t.count(EU_OP_FADD), 0u);
        EXPECT_EQ(t.count(EU_OP_FMOV), 0u);
    }
}
