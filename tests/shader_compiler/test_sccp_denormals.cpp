// SCCP's lattice and the float identities x + 0, x - 0, x * 1 and 0 * a + b:
// the operation reads a denormal source as a zero of its sign, so the value
// the lattice passes through is the flushed one (and two constants are
// folded whole, which gives the sign of a zero sum as the add does).

#include <gtest/gtest.h>

#include <vector>

#include "kit/flow_kit.h"
#include "kit/mir_compare.h"
#include "scm_ssa.h"

using namespace scmkit;

namespace {

constexpr uint32_t kPosDenormal = 0x00006C33u, kNegDenormal = 0x80006C33u;
constexpr uint32_t kOne = 0x3F800000u;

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
