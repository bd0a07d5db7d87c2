// SSA optimisation: the SCCP lattice at phis, constant write-back, branch
// removal per flow type, limits, out of memory, and the differential over
// seeded structured programs run on the interpreter before and after.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit/flow_kit.h"
#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "scm_ssa.h"

using namespace scmkit;

namespace {

void enableSsa(SCM_SHADER_INFO_KRV* sh, bool unfold = false) {
    sh->optionFlags |= SCM_OPT_BIT(SCM_OPT_SSA);
    if (unfold)
        sh->optionFlags |= SCM_OPT_BIT(SCM_OPT_SSA_BRANCH_UNFOLD);
}

MIR_INST_KRV* cond(FlowProgram& p, uint32_t r, uint32_t flow, uint32_t reg, uint32_t cmp, uint32_t value) {
    MIR_INST_KRV* b = p.branch(r, EU_OP_IB, flow, nullptr);
    b->compareMode = cmp;
    b->src[0] = MirKit::reg(reg);
    b->src[1] = MirKit::imm(value);
    return b;
}

MIR_INST_KRV* movImm(FlowProgram& p, uint32_t r, uint32_t dst, uint32_t value) {
    MIR_INST_KRV* m = p.emit(r, EU_OP_MOVIMM);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::imm(value);
    return m;
}

MIR_INST_KRV* op2(FlowProgram& p, uint32_t r, uint32_t opcode, uint32_t dst, MIR_SRC_REG a, MIR_SRC_REG b) {
    MIR_INST_KRV* m = p.emit(r, opcode);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = a;
    m->src[1] = b;
    return m;
}

std::vector<uint32_t> opcodes(MirKit& kit, uint32_t r = 0) {
    std::vector<uint32_t> out;
    for (MIR_INST_KRV* m = kit.routine(r)->firstMir; m != nullptr; m = m->next) {
        out.push_back(m->opcode);
        if (m == kit.routine(r)->lastMir)
            break;
    }
    return out;
}

}  // namespace

TEST(SsaOptimize, ConstantsFlowThroughJoinsAndBranchesGo) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    movImm(p, 0, 40, 3);
    MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, 1);   // varying
    movImm(p, 0, 44, 1);                               // then: r44 = 1
    MIR_INST_KRV* j = p.branch(0, EU_OP_JUMP, SCM_FLOW_ELSE, nullptr);
    MIR_INST_KRV* els = movImm(p, 0, 44, 1);           // else: r44 = 1
    MIR_INST_KRV* join = op2(p, 0, EU_OP_IADD, 48, MirKit::reg(44), MirKit::reg(40));   // 4
    MIR_INST_KRV* dead = cond(p, 0, SCM_FLOW_IF_CMP, 48, SCM_CMP_EQ, 4);   // always taken: skips the next
    op2(p, 0, EU_OP_IADD, 52, MirKit::reg(48), MirKit::imm(100));
    MIR_INST_KRV* out = op2(p, 0, EU_OP_IADD, SCM_REG_OUTPUT_BASE, MirKit::reg(48), MirKit::reg(SCM_REG_INPUT_BASE));
    br->branchTarget = els;
    j->branchTarget = join;
    dead->branchTarget = out;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    sh->compileState->ifConvert = 1;
    enableSsa(sh);
    ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_GE(scmSsaOptimize_krv(sh), 0); }));
    EXPECT_EQ(checkAllFlow(sh), "");
    // The join's add became a move of 4; the decided branch and the code it skipped went.
    EXPECT_EQ(join->opcode, EU_OP_FMOV);
    EXPECT_EQ(join->src[0].kind, SCM_MK_IMM);
    EXPECT_EQ(join->src[0].regNum, 4u);
    int adds = 0;
    for (uint32_t op : opcodes(kit))
        adds += op == EU_OP_IADD;
    EXPECT_EQ(adds, 1) << "only the output's add is left";
    EXPECT_EQ(out->src[0].kind, SCM_MK_IMM) << "a constant source became an immediate";
    EXPECT_EQ(sh->compileState->ifConvert, 1u) << "the varying branch is live";
}

TEST(SsaOptimize, PhiOfDifferentConstantsIsVarying) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, 1);
    movImm(p, 0, 44, 1);
    MIR_INST_KRV* j = p.branch(0, EU_OP_JUMP, SCM_FLOW_ELSE, nullptr);
    MIR_INST_KRV* els = movImm(p, 0, 44, 2);
    MIR_INST_KRV* join = op2(p, 0, EU_OP_IADD, SCM_REG_OUTPUT_BASE, MirKit::reg(44), MirKit::imm(1));
    br->branchTarget = els;
    j->branchTarget = join;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    enableSsa(sh);
    ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_GE(scmSsaOptimize_krv(sh), 0); }));
    EXPECT_EQ(join->opcode, EU_OP_IADD);
    EXPECT_EQ(join->src[0].kind, SCM_MK_R);
}

TEST(SsaOptimize, EntryValueOnOnePathStaysVarying) {
    // r44 is an input that one path overwrites with 1: the join is not 1.
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, 8, SCM_CMP_GT, 1);
    movImm(p, 0, 44, 1);
    MIR_INST_KRV* join = op2(p, 0, EU_OP_IADD, SCM_REG_OUTPUT_BASE, MirKit::reg(44), MirKit::imm(1));
    movImm(p, 0, 44, 1);
    br->branchTarget = join;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    enableSsa(sh);
    EXPECT_GE(scmSsaOptimize_krv(sh), 0);
    EXPECT_EQ(join->opcode, EU_OP_IADD);
    EXPECT_EQ(join->src[0].kind, SCM_MK_R);
}

TEST(SsaOptimize, BranchRemovalPerFlowType) {
    struct Case {
        const char* what;
        uint32_t value;     // the decided condition's r40
        bool withElse;
        std::vector<uint32_t> left;   // outputs written, in order
    };
    for (const Case& c : std::vector<Case>{{"taken, with else: then code goes", 1, true, {2}},
                                           {"not taken, with else: else code goes", 0, true, {1}},
                                           {"taken, no else", 1, false, {}},
                                           {"not taken, no else", 0, false, {1}}}) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        movImm(p, 0, 40, c.value);
        MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_BOOL, 40, SCM_CMP_NE, 0);
        movImm(p, 0, SCM_REG_OUTPUT_BASE + 4, 1);     // then
        MIR_INST_KRV* j = c.withElse ? p.branch(0, EU_OP_JUMP, SCM_FLOW_ELSE, nullptr) : nullptr;
        MIR_INST_KRV* els = c.withElse ? movImm(p, 0, SCM_REG_OUTPUT_BASE + 8, 2) : nullptr;
        MIR_INST_KRV* join = movImm(p, 0, SCM_REG_OUTPUT_BASE + 12, 3);
        br->branchTarget = c.withElse ? els : join;
        if (j != nullptr)
            j->branchTarget = join;
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        enableSsa(sh);
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_GE(scmSsaOptimize_krv(sh), 0); })) << c.what;
        EXPECT_EQ(checkAllFlow(sh), "") << c.what;
        std::vector<uint32_t> written;
        for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next) {
            EXPECT_FALSE(scmEuOp16(m->opcode) >= 0x1900 && scmEuOp16(m->opcode) <= 0x1923) << c.what;
            EXPECT_NE(m->opcode, EU_OP_JUMP) << c.what;
            if (m->dstReg >= SCM_REG_OUTPUT_BASE + 4 && m->dstReg < SCM_REG_OUTPUT_BASE + 12)
                written.push_back(m->src[0].regNum);
        }
        EXPECT_EQ(written, c.left) << c.what;
    }
}

TEST(SsaOptimize, ConditionalCallDecided) {
    for (uint32_t value : {0u, 5u}) {
        MirKit kit(0xFFFF0500u, 2);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        movImm(p, 0, 40, value);
        MIR_INST_KRV* call = p.call(0, 1, true);
        call->compareMode = SCM_CMP_NE;
        call->src[0] = MirKit::reg(40);
        call->src[1] = MirKit::imm(0);
        op2(p, 0, EU_OP_IADD, SCM_REG_OUTPUT_BASE, MirKit::reg(SCM_REG_INPUT_BASE), MirKit::imm(1));
        movImm(p, 1, SCM_REG_OUTPUT_BASE + 4, 9);
        p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        enableSsa(sh);
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_GE(scmSsaOptimize_krv(sh), 0); }));
        bool hasCall = false;
        for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next)
            if (m->opcode == EU_OP_IBL) {
                hasCall = true;
                EXPECT_EQ(m->compareMode, SCM_CMP_ALWAYS);
                EXPECT_EQ(m->instClass, SCM_FLOW_CALL);
            }
        EXPECT_EQ(hasCall, value != 0);
    }
}

TEST(SsaOptimize, ConstantsCrossIntoSubroutinesAndBack) {
    MirKit kit(0xFFFF0500u, 2);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    movImm(p, 0, 40, 6);
    p.call(0, 1);
    MIR_INST_KRV* after = op2(p, 0, EU_OP_IADD, SCM_REG_OUTPUT_BASE, MirKit::reg(44), MirKit::imm(1));
    MIR_INST_KRV* sub = op2(p, 1, EU_OP_IMUL24, 44, MirKit::reg(40), MirKit::imm(2));
    p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    enableSsa(sh);
    ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_GE(scmSsaOptimize_krv(sh), 0); }));
    EXPECT_EQ(sub->opcode, EU_OP_FMOV);
    EXPECT_EQ(sub->src[0].regNum, 12u);
    EXPECT_EQ(after->opcode, EU_OP_FMOV);
    EXPECT_EQ(after->src[0].regNum, 13u);
}

TEST(SsaOptimize, ChannelsAndOperandKinds) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    for (uint32_t c = 0; c < 4; ++c)
        movImm(p, 0, 8 + c, 10 * c);
    // Four channels of different constants: four moves.
    MIR_INST_KRV* v4 = op2(p, 0, EU_OP_IADD, 40, MirKit::reg(8), MirKit::imm(1));
    v4->auxValue = 3;
    // FMUL of two constants is folded.
    MIR_INST_KRV* fm = op2(p, 0, EU_OP_FMUL, 64, MirKit::immf(1.5f), MirKit::immf(2.0f));
    for (uint32_t c = 0; c < 4; ++c)
        op2(p, 0, EU_OP_IADD, SCM_REG_OUTPUT_BASE + c, MirKit::reg(40 + c), MirKit::reg(SCM_REG_INPUT_BASE));
    MIR_INST_KRV* o = p.alu(0, SCM_REG_OUTPUT_BASE + 4, 64);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    enableSsa(sh);
    ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_GE(scmSsaOptimize_krv(sh), 0); }));
    EXPECT_EQ(v4->opcode, EU_OP_FMOV);
    EXPECT_EQ(v4->auxValue, 0u);
    std::vector<uint32_t> moved;
    for (MIR_INST_KRV* m = v4; m != fm; m = m->next)
        moved.push_back(m->dstReg << 8 | m->src[0].regNum);
    EXPECT_EQ(moved, (std::vector<uint32_t>{40u << 8 | 1, 41u << 8 | 11, 42u << 8 | 21, 43u << 8 | 31}));
    EXPECT_EQ(fm->opcode, EU_OP_FMOV);
    EXPECT_EQ(fm->src[0].regNum, scmFloatBits_krv(3.0f));
    EXPECT_EQ(o->src[0].kind, SCM_MK_IMM);
}

TEST(SsaOptimize, ConstantSelectorStaysAPredicateRead) {
    // 0 > 0.5 and 0.5 > 0 fold to constants, but a predicate operand has
    // no immediate form in the EU's words: each SEL keeps reading its
    // compare's predicate and still picks the value the constant picks.
    for (const bool greater : {false, true}) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        movImm(p, 0, 8, greater ? 0x3F000000u : 0u);
        movImm(p, 0, 9, greater ? 0u : 0x3F000000u);
        MIR_INST_KRV* cmp = op2(p, 0, EU_OP_FCMP, 4100, MirKit::reg(8), MirKit::reg(9));
        cmp->dstKind = SCM_MK_P;
        cmp->compareMode = SCM_CMP_GT;
        MIR_INST_KRV* sel = op2(p, 0, EU_OP_SEL, SCM_REG_OUTPUT_BASE, MirKit::reg(SCM_REG_INPUT_BASE),
                                 MirKit::reg(SCM_REG_INPUT_BASE + 1));
        sel->src[2] = MirKit::pred(4100);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        enableSsa(sh);
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_GE(scmSsaOptimize_krv(sh), 0); })) << greater;
        EXPECT_EQ(sel->opcode, EU_OP_SEL) << greater;
        EXPECT_EQ(sel->src[2].kind, SCM_MK_P) << greater;
        EXPECT_EQ(sel->src[2].regNum, 4100u) << greater;
        // The compare's constant operands are written back.
        EXPECT_EQ(cmp->src[0].kind, SCM_MK_IMM) << greater;
    }
}

TEST(SsaOptimize, RelativeSourceIsVarying) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    movImm(p, 0, 4, 0);
    MIR_INST_KRV* rel = op2(p, 0, EU_OP_IADD, 60, MirKit::indexed(SCM_MK_R_I, 0xFFFF, 4, 0), MirKit::imm(0));
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    enableSsa(sh);
    EXPECT_GE(scmSsaOptimize_krv(sh), 0);
    EXPECT_EQ(rel->opcode, EU_OP_IADD);
    EXPECT_EQ(rel->src[0].kind, SCM_MK_R_I);
}

TEST(SsaOptimize, LimitsLeaveTheShaderAlone) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    for (int i = 0; i < 70; ++i) {
        movImm(p, 0, 40, 1);
        MIR_INST_KRV* b = cond(p, 0, SCM_FLOW_IF_CMP, 40, SCM_CMP_EQ, 2);
        b->branchTarget = nullptr;
    }
    movImm(p, 0, 44, 2);
    // Each branch skips nothing: target the next instruction.
    for (size_t i = 0; i + 1 < p.list(0).size(); ++i)
        if (p.list(0)[i]->opcode == EU_OP_IB)
            p.list(0)[i]->branchTarget = p.list(0)[i + 1];
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    enableSsa(sh);
    const std::string before = mirProgramListing(sh);
    EXPECT_EQ(scmSsaOptimize_krv(sh), 1);
    EXPECT_EQ(mirProgramListing(sh), before);
}

TEST(SsaOptimize, OutOfMemorySweep) {
    for (uint64_t n = 1;; ++n) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        generateProgram(kit, 7);
        ASSERT_EQ(buildAll(sh), SCM_OK);
        enableSsa(sh, true);
        const size_t live = kit.fake().liveBlocks();
        const uint64_t base = kit.fake().calls();
        kit.fake().failAt(n);
        const int32_t r = scmSsaOptimize_krv(sh);
        kit.fake().failAt(0);
        if (kit.fake().calls() - base < n) {
            EXPECT_GE(r, 0);
            EXPECT_EQ(kit.fake().liveBlocks(), live);
            break;
        }
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "allocation " << n;
        EXPECT_LE(kit.fake().liveBlocks(), live + 64) << "allocation " << n;
        ASSERT_LT(n, 5000u);
    }
}

TEST(SsaOptimize, DifferentialOverSeededPrograms) {
    int changed = 0, removedBranches = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        generateProgram(kit, seed);
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        enableSsa(sh, seed % 2 == 0);
        const std::string before = mirProgramListing(sh);
        int32_t r = 0;
        MirCompareOptions o;
        o.inputSets = 6;
        ASSERT_TRUE(mirSameResults(sh, [&] { r = scmSsaOptimize_krv(sh); }, o))
            << "seed " << seed << "\n" << before << "\nafter\n" << mirProgramListing(sh);
        ASSERT_GE(r, 0) << seed;
        ASSERT_EQ(checkAllFlow(sh), "") << seed;
        if (mirProgramListing(sh) != before)
            changed++;
        if (sh->compileState->stateFlags & SCM_STF_BLOCKS_CHANGED)
            removedBranches++;
    }
    EXPECT_GT(changed, 150);
    EXPECT_GT(removedBranches, 20);
}

TEST(SsaOptimize, UnfoldingCopiesTheJoinIntoTheArmThatBringsZero) {
    for (bool unfold : {false, true}) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, 1);   // q
        movImm(p, 0, 44, 0);                                                              // p: r44 = 0
        MIR_INST_KRV* j = p.branch(0, EU_OP_JUMP, SCM_FLOW_ELSE, nullptr);
        MIR_INST_KRV* x = p.alu(0, 44, SCM_REG_INPUT_BASE + 4);                           // x: r44 = input
        MIR_INST_KRV* join = op2(p, 0, EU_OP_IADD, 48, MirKit::reg(44), MirKit::imm(5));  // b
        MIR_INST_KRV* after = p.alu(0, SCM_REG_OUTPUT_BASE, 48);                          // b's successor
        after->mirFlags |= SCM_MIRF_BRANCH_TARGET;
        br->branchTarget = x;
        j->branchTarget = join;
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        enableSsa(sh, unfold);
        int32_t r = 0;
        ASSERT_TRUE(mirSameResults(sh, [&] { r = scmSsaOptimize_krv(sh); }));
        EXPECT_GE(r, 0);
        EXPECT_EQ(checkAllFlow(sh), "");
        int folded = 0;
        for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next)
            if (m->dstReg == 48 && m->opcode == EU_OP_FMOV && m->src[0].kind == SCM_MK_IMM && m->src[0].regNum == 5)
                folded++;
        EXPECT_EQ(folded, unfold ? 1 : 0) << "the copy in the arm that sets 0 folds to 5";
        EXPECT_EQ(join->opcode, EU_OP_IADD) << "the join's own add stays for the other arm";
    }
}

namespace {
// A tree of nested if/else `depth` levels deep in routine 0 (3 x 2^depth blocks).
void ifTree(FlowProgram& p, uint32_t depth, std::vector<MIR_INST_KRV*>& pending) {
    auto emitAlu = [&](uint32_t dst, uint32_t src) {
        MIR_INST_KRV* m = p.alu(0, dst, src);
        for (MIR_INST_KRV* b : pending)
            b->branchTarget = m;
        pending.clear();
        return m;
    };
    emitAlu(40, 40);
    if (depth == 0)
        return;
    MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, 40, SCM_CMP_GT, depth);
    for (MIR_INST_KRV* b : pending)
        b->branchTarget = br;
    pending.clear();
    ifTree(p, depth - 1, pending);
    MIR_INST_KRV* j = p.branch(0, EU_OP_JUMP, SCM_FLOW_ELSE, nullptr);
    for (MIR_INST_KRV* b : pending)
        b->branchTarget = j;
    pending.clear();
    pending.push_back(br);
    ifTree(p, depth - 1, pending);
    pending.push_back(j);
    emitAlu(44, 40);
}
}  // namespace

TEST(SsaOptimize, OversizedEdgeMatrixGivesNoSsa) {
    MirKit kit(0xFFFF0500u, 7);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    std::vector<MIR_INST_KRV*> pending;
    ifTree(p, 9, pending);
    p.alu(0, SCM_REG_OUTPUT_BASE, 44);
    for (MIR_INST_KRV* b : pending)
        b->branchTarget = p.list(0).back();
    for (uint32_t r = 1; r < 7; ++r) {
        p.alu(r, 48, 40);
        p.emit(r, EU_OP_BLR, SCM_FLOW_RET);
    }
    p.link();
    ASSERT_EQ(buildAll(sh, 0, false), SCM_OK);
    ASSERT_GT(kit.routine()->blockCount, 1400u);
    enableSsa(sh);
    const std::string before = mirProgramListing(sh);
    EXPECT_EQ(scmSsaOptimize_krv(sh), 1) << "7 routines x 1,500 blocks: the matrix would take over 8 MiB";
    EXPECT_EQ(mirProgramListing(sh), before);
}

TEST(SsaOptimize, DifferentialWithBranchUnfolding) {
    // Programs full of diamonds whose then arm sets a variable to 0 that the
    // join computes with: the joins are copied into those arms.
    int changed = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ProgramShape shape;
        shape.zeroDiamonds = true;
        generateProgram(kit, 1000 + seed, shape);
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        enableSsa(sh, true);
        const std::string before = mirProgramListing(sh);
        int32_t r = 0;
        MirCompareOptions o;
        o.inputSets = 6;
        ASSERT_TRUE(mirSameResults(sh, [&] { r = scmSsaOptimize_krv(sh); }, o))
            << "seed " << seed << "\n" << before << "\nafter\n" << mirProgramListing(sh);
        ASSERT_GE(r, 0) << seed;
        ASSERT_EQ(checkAllFlow(sh), "") << seed;
        changed += mirProgramListing(sh) != before;
    }
    EXPECT_GT(changed, 100);
}

TEST(SsaOptimize, UnfoldingRefusals) {
    enum Variant { kDiamond, kExitSuccessor, kThreePredecessors, kNoPhi, kEndLoop };
    for (int v = kDiamond; v <= kEndLoop; ++v) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        MIR_INST_KRV* extra = v == kThreePredecessors ? cond(p, 0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_EQ, 7)
                                                      : nullptr;
        MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, 1);
        movImm(p, 0, v == kNoPhi ? 52 : 44, 0);
        MIR_INST_KRV* j = p.branch(0, EU_OP_JUMP, SCM_FLOW_ELSE, nullptr);
        MIR_INST_KRV* x = p.alu(0, 44, SCM_REG_INPUT_BASE + 4);
        MIR_INST_KRV* join = op2(p, 0, EU_OP_IADD, 48, MirKit::reg(44), MirKit::imm(5));
        if (v == kEndLoop)
            join->instClass = SCM_FLOW_ENDLOOP;
        if (v != kExitSuccessor) {
            MIR_INST_KRV* after = p.alu(0, SCM_REG_OUTPUT_BASE, 48);
            after->mirFlags |= SCM_MIRF_BRANCH_TARGET;
        }
        br->branchTarget = x;
        j->branchTarget = join;
        if (extra != nullptr)
            extra->branchTarget = join;
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        ASSERT_EQ(scmConvertToSsaGraph_krv(sh), 0u) << v;
        ASSERT_EQ(scmInitSccpOpt_krv(sh), SCM_OK) << v;
        scmSparseCondConstProp_krv(sh);
        EXPECT_EQ(scmBranchUnfolding_krv(sh), v == kDiamond ? 0 : 1) << "variant " << v;
        scmDeinitSccpOpt_krv(sh);
        scmConvertFromSsaGraph_krv(sh);
    }
}
