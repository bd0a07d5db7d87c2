// Constant reassociation: the rewrite of one instruction with a constant
// operand (its edge cases as one table) and a differential over random
// instructions with finite operands run on the interpreter before and after.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "kit/scm_test_kit.h"
#include "kit/lone_inst.h"
#include "scm_ssa.h"

using namespace scmkit;

namespace {

constexpr u32 kOne = 0x3F800000u, kMinusOne = 0xBF800000u;

MIR_INST_KRV make(u32 opcode, std::vector<MIR_SRC_REG> srcs) { return loneInst(opcode, srcs); }

MIR_SRC_REG negImm(u32 v) {
    MIR_SRC_REG s = MirKit::imm(v);
    s.modifier = SCM_MIRMOD_NEG;
    return s;
}

}  // namespace

TEST(ConstantReassociation, EdgeCases) {
    const MIR_SRC_REG a = MirKit::reg(8), b = MirKit::reg(12);
    MIR_SRC_REG absOne = MirKit::imm(kOne);
    absOne.modifier = SCM_MIRMOD_ABS;
    struct Row {
        const char* what;
        MIR_INST_KRV in;
        u32 opcode;        // after
        MIR_SRC_REG src0;  // after
        bool src0Only;     // compare source 0 only
    };
    std::vector<Row> rows = {
        // A float operation flushes a denormal register source, a move would
        // not: x * 1, x + 0 and 0 * a + b of a register stay.
        {"FMUL a, 1.0 stays", make(EU_OP_FMUL, {a, MirKit::imm(kOne)}), EU_OP_FMUL, a, true},
        {"FMUL 2.5, 1.0 moves the immediate", make(EU_OP_FMUL, {MirKit::imm(0x40200000u), MirKit::imm(kOne)}),
         EU_OP_FMOV, MirKit::imm(0x40200000u), true},
        {"FMUL of a denormal immediate by 1.0 stays",
         make(EU_OP_FMUL, {MirKit::imm(0x00006C33u), MirKit::imm(kOne)}), EU_OP_FMUL, MirKit::imm(0x00006C33u), true},
        {"FMUL a, |1.0| is passed over", make(EU_OP_FMUL, {a, absOne}), EU_OP_FMUL, a, true},
        {"FMUL 0.0, a keeps the constant", make(EU_OP_FMUL, {MirKit::imm(0), a}), EU_OP_FMOV, MirKit::imm(0), true},
        {"FMUL a, -(0.0) counts as 0", make(EU_OP_FMUL, {a, negImm(0)}), EU_OP_FMOV, negImm(0), true},
        {"FADD a, -0.0 stays", make(EU_OP_FADD, {a, MirKit::imm(0x80000000u)}), EU_OP_FADD, a, true},
        {"IADD 0, a", make(EU_OP_IADD, {MirKit::imm(0), a}), EU_OP_FMOV, a, true},
        {"OR a, all ones", make(EU_OP_OR, {a, MirKit::imm(0xFFFFFFFFu)}), EU_OP_FMOV, MirKit::imm(0xFFFFFFFFu), true},
        {"AND a, all ones", make(EU_OP_AND, {a, MirKit::imm(0xFFFFFFFFu)}), EU_OP_FMOV, a, true},
        {"AND a, 0", make(EU_OP_AND, {a, MirKit::imm(0)}), EU_OP_FMOV, MirKit::imm(0), true},
        {"IMUL24 a, 0", make(EU_OP_IMUL24, {a, MirKit::imm(0)}), EU_OP_FMOV, MirKit::imm(0), true},
        {"FMAD a, b, 0.0 becomes FMUL", make(EU_OP_FMAD, {a, b, MirKit::imm(0)}), EU_OP_FMUL, a, true},
        {"FMAD 1.0, a, 0.0 becomes FADD a, 0", make(EU_OP_FMAD, {MirKit::imm(kOne), a, MirKit::imm(0)}),
         EU_OP_FADD, a, true},
        {"FMAD 0.0, a, b stays", make(EU_OP_FMAD, {MirKit::imm(0), a, b}), EU_OP_FMAD, MirKit::imm(0), true},
        {"FMAD 0.0, a, 3.0 is 3.0", make(EU_OP_FMAD, {MirKit::imm(0), a, MirKit::imm(0x40400000u)}), EU_OP_FMOV,
         MirKit::imm(0x40400000u), true},
        {"SEL a, b, 0", make(EU_OP_SEL, {a, b, MirKit::imm(0)}), EU_OP_FMOV, b, true},
        {"SEL a, b, 7", make(EU_OP_SEL, {a, b, MirKit::imm(7)}), EU_OP_FMOV, a, true},
        {"FMUL a, 2.0 stays", make(EU_OP_FMUL, {a, MirKit::imm(0x40000000u)}), EU_OP_FMUL, a, true},
        {"FRC is not rewritten", make(EU_OP_FRC, {MirKit::imm(0)}), EU_OP_FRC, MirKit::imm(0), true},
    };
    // FMAD -1.0, a, b becomes FADD -a, b.
    Row neg = {"FMAD -1.0, a, b", make(EU_OP_FMAD, {MirKit::imm(kMinusOne), a, b}), EU_OP_FADD, a, false};
    // IADD with a shifted register in source 0 stays.
    Row shifted = {"IADD a<<2, 0", make(EU_OP_IADD, {a, MirKit::imm(0)}), EU_OP_IADD, a, true};
    shifted.in.srcSwapped = 2;
    // A nonzero repeat count is never rewritten.
    Row repeated = {"repeated FMUL a, 1.0", make(EU_OP_FMUL, {a, MirKit::imm(kOne)}), EU_OP_FMUL, a, true};
    repeated.in.auxValue = 3;
    rows.push_back(shifted);
    rows.push_back(repeated);
    for (Row& r : rows) {
        scmConstantReassociation_krv(nullptr, &r.in);
        EXPECT_EQ(r.in.opcode, r.opcode) << r.what;
        EXPECT_EQ(r.in.src[0].kind, r.src0.kind) << r.what;
        EXPECT_EQ(r.in.src[0].regNum, r.src0.regNum) << r.what;
        EXPECT_EQ(r.in.src[0].modifier, r.src0.modifier) << r.what;
    }
    scmConstantReassociation_krv(nullptr, &neg.in);
    EXPECT_EQ(neg.in.opcode, static_cast<u32>(EU_OP_FADD));
    EXPECT_EQ(neg.in.src[0].regNum, a.regNum);
    EXPECT_EQ(neg.in.src[0].modifier, static_cast<u32>(SCM_MIRMOD_NEG));
    EXPECT_EQ(neg.in.src[1].regNum, b.regNum);
    // BLI with all ones in source 0 reads the always-true predicate.
    MIR_INST_KRV bli = make(EU_OP_BLI, {MirKit::imm(0xFFFFFFFFu), a});
    scmConstantReassociation_krv(nullptr, &bli);
    EXPECT_EQ(bli.src[0].kind, static_cast<u32>(SCM_MK_P));
    EXPECT_EQ(bli.src[0].regNum, static_cast<u32>(SCM_PRED_TAKEN_BRANCH));
}

TEST(ConstantReassociation, DifferentialOverRandomInstructions) {
    // Finite normal operands only: the identities ignore NaN, infinities and
    // the flush of denormals by design.
    static const u32 kOps[] = {EU_OP_FMUL, EU_OP_FADD, EU_OP_IADD, EU_OP_OR, EU_OP_AND, EU_OP_IMUL24, EU_OP_FMAD,
                               EU_OP_SEL};
    static const u32 kConsts[] = {0, 0x80000000u, kOne, kMinusOne, 0xFFFFFFFFu, 0x40400000u, 7};
    // (the first four are normal floats or zeros)
    static const u32 kValues[] = {0x3FC00000u, 0xC0200000u, 0x40A00000u, 0x41200000u, 0xBF000000u};
    std::mt19937 rng(7);
    int rewritten = 0;
    for (int t = 0; t < 3000; ++t) {
        const u32 op = kOps[rng() % 8];
        // Float operations take their constants from the first four.
        const bool fl = op == EU_OP_FMUL || op == EU_OP_FADD || op == EU_OP_FMAD;
        std::vector<MIR_SRC_REG> srcs;
        for (u32 k = 0; k < 3; ++k) {
            if (rng() % 2)
                srcs.push_back(MirKit::reg(8 + 4 * k));
            else
                srcs.push_back(MirKit::imm(fl ? kConsts[rng() % 4] : kConsts[rng() % 7]));
        }
        MIR_INST_KRV before = make(op, srcs);
        MIR_INST_KRV after = before;
        scmConstantReassociation_krv(nullptr, &after);
        rewritten += after.opcode != before.opcode;
        for (u32 v : kValues) {
            // Integer operations on float patterns are fine: both runs see the same bits.
            MirInterpreter x, y;
            for (u32 k = 0; k < 3; ++k) {
                x.set(8 + 4 * k, v + k);
                y.set(8 + 4 * k, v + k);
            }
            const bool okX = x.step(before), okY = y.step(after);
            ASSERT_EQ(okX, okY) << t << " " << x.error << " / " << y.error;
            // Zeros of either sign are one value to the identities (x * 0 is 0).
            const u32 rx = x.get(40), ry = y.get(40);
            const bool zeros = (rx & 0x7FFFFFFFu) == 0 && (ry & 0x7FFFFFFFu) == 0;
            if (okX && !zeros) {
                ASSERT_EQ(ry, rx) << "trial " << t << ": " << printMir(&before) << " -> " << printMir(&after);
            }
        }
    }
    EXPECT_GT(rewritten, 800);
}

TEST(ConstantReassociation, DenormalRegisterSourcesKeepTheirFlush) {
    // The float operations read a denormal source as zero; a move would copy
    // it. Each rewrite must give the bits the instruction gave (zeros of
    // either sign one value, as above), with the registers holding
    // denormals of both signs and a normal value.
    const MIR_SRC_REG a = MirKit::reg(8), b = MirKit::reg(12);
    const std::vector<MIR_INST_KRV> cases = {
        make(EU_OP_FADD, {a, MirKit::imm(0)}),           make(EU_OP_FADD, {MirKit::imm(0), a}),
        make(EU_OP_FADD, {a, MirKit::imm(0x80000000u)}), make(EU_OP_FMUL, {a, MirKit::imm(kOne)}),
        make(EU_OP_FMUL, {MirKit::imm(kOne), a}),        make(EU_OP_FMAD, {MirKit::imm(0), a, b}),
        make(EU_OP_FMAD, {a, MirKit::imm(0), b}),        make(EU_OP_FMAD, {MirKit::imm(kOne), a, MirKit::imm(0)}),
        make(EU_OP_FMAD, {a, MirKit::imm(kMinusOne), b}),
    };
    const u32 values[][2] = {{0x00006C33u, 0x00000001u}, {0x80006C33u, 0x807FFFFFu}, {0x3FC00000u, 0x00400000u}};
    for (const MIR_INST_KRV& before : cases) {
        MIR_INST_KRV after = before;
        scmConstantReassociation_krv(nullptr, &after);
        for (const auto& v : values) {
            MirInterpreter x, y;
            x.set(8, v[0]);
            y.set(8, v[0]);
            x.set(12, v[1]);
            y.set(12, v[1]);
            ASSERT_TRUE(x.step(before)) << x.error;
            ASSERT_TRUE(y.step(after)) << y.error;
            const u32 rx = x.get(40), ry = y.get(40);
            if ((rx & 0x7FFFFFFFu) != 0 || (ry & 0x7FFFFFFFu) != 0) {
                EXPECT_EQ(ry, rx) << printMir(&before) << " -> " << printMir(&after) << " on " << std::hex << v[0];
            }
        }
    }
    // The worked case: FADD.sat of a denormal and 0 gives 0, and so does
    // its rewrite.
    MIR_INST_KRV sat = make(EU_OP_FADD, {a, MirKit::imm(0)});
    sat.dstResultMod = 1;
    scmConstantReassociation_krv(nullptr, &sat);
    MirInterpreter z;
    z.set(8, 0x00006C33u);
    ASSERT_TRUE(z.step(sat)) << z.error;
    EXPECT_EQ(z.get(40), 0u);
}
