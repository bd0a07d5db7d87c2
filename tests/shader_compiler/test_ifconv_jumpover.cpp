// If-conversion's jump-over guards (option bit 10): an IFALL on the region's
// predicate, negated, before a predicated region long enough to be worth
// skipping, jumping to the region's end; none for short regions or without
// the bit. The runs before and after the conversion agree whether the region
// runs or not. The kit's MIR interpreter takes a predicate branch on its
// source register without the source's negate, so the runs read the guard's
// negation through a NOR into a spare predicate the test puts before it.

#include <gtest/gtest.h>

#include <vector>

#include "kit/flow_kit.h"
#include "kit/mir_compare.h"
#include "scm_ifconv.h"

using namespace scmkit;

namespace {

constexpr uint32_t kValue = 44;   // the register the region computes

struct Region {
    MirKit kit{0xFFFE0500u, 1};
    MIR_INST_KRV* branch = nullptr;
    MIR_INST_KRV* join = nullptr;
    // IF input > 1 { kValue = 7; then `adds` additions } ; output = kValue.
    explicit Region(uint32_t adds) {
        FlowProgram p(kit);
        movImm(p, kValue, 3);
        branch = p.cond(0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, 1);
        movImm(p, kValue, 7);
        for (uint32_t i = 0; i < adds; ++i) {
            MIR_INST_KRV* m = p.emit(0, EU_OP_IADD);
            m->dstReg = kValue;
            m->dstKind = SCM_MK_R;
            m->src[0] = MirKit::reg(kValue);
            m->src[1] = MirKit::imm(i + 1);
        }
        join = p.alu(0, SCM_REG_OUTPUT_BASE, kValue);
        branch->branchTarget = join;
        p.link();
        if (buildAll(kit.shader()) != SCM_OK)
            ADD_FAILURE() << "blocks";
        kit.shader()->compileState->ifConvert = 1;
    }
    static void movImm(FlowProgram& p, uint32_t dst, uint32_t v) { p.movImm(0, dst, v); }
    std::vector<MIR_INST_KRV*> guards() {
        std::vector<MIR_INST_KRV*> g;
        for (MIR_INST_KRV* m : kit.list())
            if (m->opcode == EU_OP_IFALL)
                g.push_back(m);
        return g;
    }
};

// A negated predicate source of an IFALL read through a NOR of it with itself.
void spellOutNegatedGuards(SCM_SHADER_INFO_KRV* sh) {
    uint32_t spare = 0x2400;
    for (uint32_t r = 0; r < sh->routineCount; ++r)
    for (MIR_INST_KRV* m = sh->compileState->routines[r].firstMir; m != nullptr; m = m->next) {
        if (m->opcode != EU_OP_IFALL || !(m->src[0].modifier & SCM_MIRMOD_NEG))
            continue;
        MIR_INST_KRV* cursor = m;
        ASSERT_EQ(scmInsertMirInst_krv(&cursor, sh, nullptr, 1), SCM_OK);
        cursor->opcode = EU_OP_NOR;
        cursor->dstKind = SCM_MK_P;
        cursor->dstReg = spare;
        cursor->dstIndexReg = 0xFFFF;
        cursor->src[0] = m->src[0];
        cursor->src[0].modifier = SCM_MIRMOD_NONE;
        cursor->src[1] = cursor->src[0];
        cursor->pred[SCM_PRED_GUARD] = m->pred[SCM_PRED_GUARD];
        cursor->instClass = SCM_FLOW_NONE;
        cursor->branchTarget = nullptr;
        m->src[0].regNum = spare++;
        m->src[0].modifier = SCM_MIRMOD_NONE;
    }
}

}  // namespace

TEST(IfConversionJumpOver, ALongRegionGetsAGuardToItsEnd) {
    Region c(16);
    SCM_SHADER_INFO_KRV* sh = c.kit.shader();
    sh->optionFlags |= SCM_OPT_BIT(SCM_OPT_CF_TO_PREDICATION);
    MirCompareOptions o;
    ASSERT_TRUE(mirSameResults(sh, [&] {
        EXPECT_EQ(ifConvertAndRebuild(sh), SCM_OK);
        const std::vector<MIR_INST_KRV*> g = c.guards();
        ASSERT_EQ(g.size(), 1u);
        MIR_INST_KRV* guard = g[0];
        EXPECT_EQ(guard->src[0].kind, static_cast<uint32_t>(SCM_MK_P));
        EXPECT_GE(guard->src[0].regNum, SCM_IFC_PRED_BASE);
        EXPECT_EQ(guard->src[0].modifier & SCM_MIRMOD_NEG, SCM_MIRMOD_NEG) << "jumps when no lane runs the region";
        EXPECT_EQ(guard->branchTarget, c.join);
        EXPECT_NE(c.join->mirFlags & SCM_MIRF_BRANCH_TARGET, 0u);
        EXPECT_EQ(guard->instClass, static_cast<uint32_t>(SCM_FLOW_EARLY_EXIT));
        EXPECT_EQ(guard->pred[SCM_PRED_GUARD].reg, SCM_PRED_ALWAYS) << "all lanes outside pixel shaders";
        // The region follows the guard, guarded by the predicate the guard tests.
        ASSERT_NE(guard->next, nullptr);
        EXPECT_EQ(guard->next->opcode, EU_OP_MOVIMM);
        EXPECT_EQ(guard->next->pred[2].reg, guard->src[0].regNum);
        spellOutNegatedGuards(sh);
    }, o));
}

TEST(IfConversionJumpOver, GuardsStayOverLongRegionsUnderTheBitOnly) {
    // The guard counts as one slot: 12 slots of region and the guard are
    // not worth a jump, 13 are.
    const struct {
        uint32_t adds;
        bool bit, guard;
    } rows[] = {{11, true, false}, {12, true, true}, {16, false, false}, {0, true, false}};
    for (const auto& row : rows) {
        Region c(row.adds);
        SCM_SHADER_INFO_KRV* sh = c.kit.shader();
        if (row.bit)
            sh->optionFlags |= SCM_OPT_BIT(SCM_OPT_CF_TO_PREDICATION);
        else
            sh->optionFlags &= ~SCM_OPT_BIT(SCM_OPT_CF_TO_PREDICATION);
        EXPECT_TRUE(mirSameResults(sh, [&] {
            EXPECT_EQ(ifConvertAndRebuild(sh), SCM_OK);
            EXPECT_EQ(c.guards().size(), row.guard ? 1u : 0u) << row.adds << " additions, bit " << row.bit;
            spellOutNegatedGuards(sh);
        })) << row.adds << " additions";
    }
}

TEST(IfConversionJumpOver, AnEarlyReturnOfARecursiveRoutineJumpsToTheRoutineEnd) {
    // Routine 1: if input > 1 return; 16 additions; return. The region (the
    // return) is too short for a guard over it; with the routine recursive,
    // an IFALL after the converted return leaves when every lane returned.
    for (bool recursive : {false, true}) {
        MirKit kit(0xFFFE0500u, 2);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        p.movImm(0, kValue, 3);
        p.call(0, 1);
        p.alu(0, SCM_REG_OUTPUT_BASE, kValue);
        MIR_INST_KRV* br = p.cond(1, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, 1);
        p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
        MIR_INST_KRV* rest = nullptr;
        for (uint32_t i = 0; i < 16; ++i) {
            MIR_INST_KRV* m = p.emit(1, EU_OP_IADD);
            m->dstReg = kValue;
            m->dstKind = SCM_MK_R;
            m->src[0] = MirKit::reg(kValue);
            m->src[1] = MirKit::imm(i + 1);
            rest = rest == nullptr ? m : rest;
        }
        MIR_INST_KRV* last = p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
        br->branchTarget = rest;
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        sh->compileState->ifConvert = 1;
        sh->optionFlags |= SCM_OPT_BIT(SCM_OPT_CF_TO_PREDICATION);
        if (recursive)
            kit.routine(1)->routineFlags |= SCM_RTF_RECURSIVE;
        ASSERT_TRUE(mirSameResults(sh, [&] {
            EXPECT_EQ(ifConvertAndRebuild(sh), SCM_OK);
            std::vector<MIR_INST_KRV*> guards;
            for (MIR_INST_KRV* m : kit.list(1))
                if (m->opcode == EU_OP_IFALL)
                    guards.push_back(m);
            ASSERT_EQ(guards.size(), recursive ? 1u : 0u) << mirProgramListing(sh);
            if (recursive) {
                EXPECT_EQ(guards[0]->branchTarget, last);
                EXPECT_EQ(guards[0]->src[0].modifier & SCM_MIRMOD_NEG, 0u) << "jumps when every lane returned";
                ASSERT_NE(guards[0]->next, nullptr);
                EXPECT_EQ(guards[0]->next, rest) << "right after the converted return";
            }
            spellOutNegatedGuards(sh);
        })) << "recursive " << recursive;
    }
}
