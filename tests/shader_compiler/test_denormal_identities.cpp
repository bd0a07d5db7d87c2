// The float identities and denormals. SCCP's lattice and x + 0, x - 0,
// x * 1 and 0 * a + b: the operation reads a denormal source as a zero of
// its sign, so the value the lattice passes through is the flushed one (and
// two constants are folded whole, which gives the sign of a zero sum as the
// add does). Constant reassociation's other identities (x - 0, x * -1, a
// multiply-add by 1 or -1) give what the operation gives on denormal
// registers.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit/flow_kit.h"
#include "kit/lone_inst.h"
#include "kit/mir_compare.h"
#include "scm_ssa.h"

using namespace scmkit;

namespace {

constexpr uint32_t kPosDenormal = 0x00006C33u, kNegDenormal = 0x80006C33u;
constexpr uint32_t kOne = 0x3F800000u, kMinusOne = 0xBF800000u;

MIR_INST_KRV* movImm(FlowProgram& p, uint32_t dst, uint32_t value) {
    MIR_INST_KRV* m = p.emit(0, EU_OP_MOVIMM);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::imm(value);
    return m;
}

MIR_INST_KRV* op(FlowProgram& p, uint32_t opcode, uint32_t dst, std::vector<MIR_SRC_REG> s) {
    MIR_INST_KRV* m = p.emit(0, opcode);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    for (size_t k = 0; k < s.size(); ++k)
        m->src[k] = s[k];
    return m;
}

// The identity 0 * a = 0 holds for a finite a only (by design): the input
// register takes finite values of both signs, zero among them.
MirCompareOptions finiteInput() {
    MirCompareOptions o;
    o.setUp = [](int set, MirInterpreter& x) {
        x.set(SCM_REG_INPUT_BASE, scmFloatBits_krv(0.75f * static_cast<float>(set - 8)));
    };
    return o;
}

MIR_SRC_REG modified(MIR_SRC_REG s, uint32_t modifier) {
    s.modifier = modifier;
    return s;
}

}  // namespace

TEST(SccpDenormals, IdentitiesPassTheFlushedValue) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    movImm(p, 8, kPosDenormal);
    movImm(p, 12, kNegDenormal);
    struct Row {
        const char* what;
        MIR_INST_KRV* inst;
        uint32_t expected;   // worked by hand: flush, then IEEE arithmetic
    };
    const MIR_SRC_REG in = MirKit::reg(SCM_REG_INPUT_BASE);
    const std::vector<Row> rows = {
        // +0 + +0
        {"+denormal + 0", op(p, EU_OP_FADD, 40, {MirKit::reg(8), MirKit::imm(0)}), 0x00000000u},
        // +0 + -0 = +0
        {"0 + -denormal", op(p, EU_OP_FADD, 44, {MirKit::imm(0), MirKit::reg(12)}), 0x00000000u},
        // -0 + -0 = -0
        {"-denormal - 0", op(p, EU_OP_FADD, 48, {MirKit::reg(12), modified(MirKit::imm(0), SCM_MIRMOD_NEG)}),
         0x80000000u},
        {"+denormal * 1", op(p, EU_OP_FMUL, 52, {MirKit::reg(8), MirKit::imm(kOne)}), 0x00000000u},
        {"-denormal * 1", op(p, EU_OP_FMUL, 56, {MirKit::reg(12), MirKit::imm(kOne)}), 0x80000000u},
        {"1 * +denormal", op(p, EU_OP_FMUL, 60, {MirKit::imm(kOne), MirKit::reg(8)}), 0x00000000u},
        // 0 * a + flush(+denormal): (+-0) + +0 = +0 whatever the input a is.
        {"0 * a + +denormal", op(p, EU_OP_FMAD, 64, {MirKit::imm(0), in, MirKit::reg(8)}), 0x00000000u},
        {"a * 0 + +denormal", op(p, EU_OP_FMAD, 68, {in, MirKit::imm(0), MirKit::reg(8)}), 0x00000000u},
    };
    for (size_t i = 0; i < rows.size(); ++i)
        op(p, EU_OP_IADD, SCM_REG_OUTPUT_BASE + static_cast<uint32_t>(i), {MirKit::reg(rows[i].inst->dstReg),
                                                                           MirKit::imm(0)});
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    sh->optionFlags |= SCM_OPT_BIT(SCM_OPT_SSA);
    ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_GE(scmSsaOptimize_krv(sh), 0); }, finiteInput()));
    for (const Row& r : rows) {
        EXPECT_EQ(r.inst->opcode, EU_OP_FMOV) << r.what;
        EXPECT_EQ(r.inst->src[0].kind, SCM_MK_IMM) << r.what;
        EXPECT_EQ(r.inst->src[0].regNum, r.expected) << r.what;
    }
}

TEST(SccpDenormals, NormalValuesStillPassThrough) {
    // The identities keep folding what no flush changes: 0 * a + 2.5 is 2.5.
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    movImm(p, 8, 0x40200000u);
    MIR_INST_KRV* mad = op(p, EU_OP_FMAD, 40, {MirKit::imm(0), MirKit::reg(SCM_REG_INPUT_BASE), MirKit::reg(8)});
    op(p, EU_OP_IADD, SCM_REG_OUTPUT_BASE, {MirKit::reg(40), MirKit::imm(0)});
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    sh->optionFlags |= SCM_OPT_BIT(SCM_OPT_SSA);
    ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_GE(scmSsaOptimize_krv(sh), 0); }, finiteInput()));
    EXPECT_EQ(mad->opcode, EU_OP_FMOV);
    EXPECT_EQ(mad->src[0].kind, SCM_MK_IMM);
    EXPECT_EQ(mad->src[0].regNum, 0x40200000u);
}

namespace {

MIR_INST_KRV lone(u32 opcode, std::vector<MIR_SRC_REG> srcs) { return loneInst(opcode, srcs); }

}  // namespace

TEST(ReassociationDenormals, OtherIdentitiesKeepTheFlush) {
    const MIR_SRC_REG a = MirKit::reg(8), b = MirKit::reg(12);
    const MIR_SRC_REG negZero = modified(MirKit::imm(0), SCM_MIRMOD_NEG);
    const MIR_SRC_REG negOne = modified(MirKit::imm(kOne), SCM_MIRMOD_NEG);
    const std::vector<MIR_INST_KRV> cases = {
        lone(EU_OP_FADD, {a, negZero}),                      // x - 0
        lone(EU_OP_FADD, {negZero, a}),                      // -0 + x
        lone(EU_OP_FADD, {modified(a, SCM_MIRMOD_NEG), MirKit::imm(0)}),   // -x + 0
        lone(EU_OP_FMUL, {a, MirKit::imm(kMinusOne)}),       // x * -1
        lone(EU_OP_FMUL, {a, negOne}),                       // x * -(1)
        lone(EU_OP_FMUL, {modified(a, SCM_MIRMOD_ABS), MirKit::imm(kOne)}),   // |x| * 1
        lone(EU_OP_FMAD, {MirKit::imm(kOne), a, b}),         // 1 * a + b
        lone(EU_OP_FMAD, {a, MirKit::imm(kMinusOne), b}),    // a * -1 + b
        lone(EU_OP_FMAD, {negOne, a, b}),                    // -(1) * a + b
        lone(EU_OP_FMAD, {MirKit::imm(kOne), a, negZero}),   // 1 * a - 0
        lone(EU_OP_FMAD, {a, b, negZero}),                   // a * b - 0
    };
    // Registers: denormals of both signs (alone and with a normal partner)
    // and normal values.
    const u32 values[][2] = {{kPosDenormal, kNegDenormal}, {kNegDenormal, 0x00000001u}, {0x00400000u, 0x3FC00000u},
                             {0x3FC00000u, kPosDenormal}, {0xC0200000u, 0x3E800000u}};
    int rewritten = 0;
    for (const MIR_INST_KRV& before : cases) {
        MIR_INST_KRV after = before;
        scmConstantReassociation_krv(nullptr, &after);
        rewritten += after.opcode != before.opcode;
        for (const auto& v : values) {
            MirInterpreter x, y;
            for (MirInterpreter* z : {&x, &y}) {
                z->set(8, v[0]);
                z->set(12, v[1]);
            }
            ASSERT_TRUE(x.step(before)) << x.error;
            ASSERT_TRUE(y.step(after)) << y.error;
            const u32 rx = x.get(40), ry = y.get(40);
            // Zeros of either sign count as one value (the identities are
            // taken without regard to the sign of a zero).
            if ((rx & 0x7FFFFFFFu) != 0 || (ry & 0x7FFFFFFFu) != 0) {
                EXPECT_EQ(ry, rx) << printMir(&before) << " -> " << printMir(&after) << " on " << std::hex << v[0]
                                  << ", " << v[1];
            }
        }
    }
    EXPECT_GT(rewritten, 0) << "the table reaches rewrites";
}
