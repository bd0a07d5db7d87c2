// Breaking combined chains after a predicate spill: the issue limits per
// first combo and rest, the ALU-result limit, a constant load into CC at the
// head, forwarded values given temporaries, the interpreter before and
// after, and a forwarded read with no writer.

#include <gtest/gtest.h>

#include "kit/flow_kit.h"
#include "kit/ips_kit.h"
#include "kit/mir_compare.h"
#include "scm_combine.h"
#include "scm_opcodes.gen.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

// Tests fill a chain with add() in execution order, call build() once at the end, and then inspect
// the members through v, which keeps their addresses after the chain has been broken.
struct Chain {
    MirKit kit;
    FlowProgram p{kit};
    std::vector<MIR_INST_KRV*> v;
    // One member; `joined`: the next member runs in the same EU instruction.
    MIR_INST_KRV* add(uint32_t op, uint32_t dstKind, uint32_t dst, std::vector<MIR_SRC_REG> src, bool joined) {
        MIR_INST_KRV* m = p.emit(0, op);
        m->dstKind = dstKind;
        m->dstReg = dst;
        for (size_t k = 0; k < src.size(); ++k)
            m->src[k] = src[k];
        m->staticType = scmGetStaticType_krv(op);
        if (!v.empty()) {
            // The marks are written backwards: adding a member completes the flags of the one
            // before it. The last member therefore carries no SCM_MIRF_GROUP_NEXT, and that is
            // what ends the chain.
            MIR_INST_KRV* prev = v.back();
            prev->mirFlags |= SCM_MIRF_GROUP_NEXT;
            // A member not joined to its successor also closes its combo. With joined values true,
            // false, false, the members get NEXT and JOINED, then NEXT and END, then nothing.
            prev->mirFlags |= prev->mirFlags & SCM_MIRF_GROUP_JOINED ? 0 : SCM_MIRF_GROUP_END;
            // Here groupLeader links a member to the one that follows it, not to the head of the
            // chain.
            prev->groupLeader = m;
        }
        if (joined)
            m->mirFlags |= SCM_MIRF_GROUP_JOINED;
        v.push_back(m);
        return m;
    }
    // The register number is kept and only the kind changes, because the number ties the read to
    // its writer: a forward of 80 belongs to the member whose dstReg is 80.
    static MIR_SRC_REG fwd(uint32_t kind, uint32_t reg) {
        MIR_SRC_REG s = MirKit::reg(reg);
        s.kind = kind;
        return s;
    }
    SCM_SHADER_INFO_KRV* build() {
        // The chain's results reach the outputs.
        MIR_INST_KRV* last = v.back();
        // This MOV is not pushed into v and gets no marks, so it stays outside the chain. It reads
        // the last member's number as a plain register, so the last member added has to write
        // SCM_MK_R.
        MIR_INST_KRV* out = p.emit(0, EU_OP_MOV);
        out->dstKind = SCM_MK_R;
        out->dstReg = SCM_REG_OUTPUT_BASE;
        out->src[0] = MirKit::reg(last->dstReg);
        p.link();
        EXPECT_EQ(buildAll(kit.shader()), SCM_OK);
        return kit.shader();
    }
};

bool anyMark(const std::vector<MIR_INST_KRV*>& v) {
    for (MIR_INST_KRV* m : v)
        if (m->mirFlags & (SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED | SCM_MIRF_GROUP_END))
            return true;
    return false;
}
bool anyForward(const std::vector<MIR_INST_KRV*>& v) {
    for (MIR_INST_KRV* m : v) {
        if (m->dstKind == SCM_MK_IFWD || m->dstKind == SCM_MK_OPB || m->dstKind == SCM_MK_SFWD || m->dstKind == SCM_MK_CC)
            return true;
        // Source slots count only when the instruction really reads them, so a kind left in an
        // unused slot cannot fail a test.
        for (uint32_t k = 0; k < 3; ++k)
            if (scmCmbReads_krv(m, k) && (m->src[k].kind == SCM_MK_IFWD || m->src[k].kind == SCM_MK_OPB ||
                                          m->src[k].kind == SCM_MK_SFWD || m->src[k].kind == SCM_MK_CC))
                return true;
    }
    return false;
}
MirCompareOptions outputsOnly() {
    MirCompareOptions o;
    o.inputSets = 3;
    return o;
}

}  // namespace

TEST(CombineBreak, FiveAccessesStaySixBreak) {
    // The first FADD makes two reads and one write. A second FADD adds one read and one write,
    // five in all, and the FMAD adds two reads and one write, six in all. The forwarded source is
    // not a register access.
    for (bool six : {false, true}) {
        Chain c;
        c.add(EU_OP_FADD, SCM_MK_R, 80, {MirKit::reg(64), MirKit::reg(68)}, false);   // W1 1, R1 2
        if (six)
            c.add(EU_OP_FMAD, SCM_MK_R, 88, {Chain::fwd(SCM_MK_IFWD, 80), MirKit::reg(72), MirKit::reg(76)}, false);
        else
            c.add(EU_OP_FADD, SCM_MK_R, 88, {Chain::fwd(SCM_MK_IFWD, 80), MirKit::reg(72)}, false);
        SCM_SHADER_INFO_KRV* sh = c.build();
        // The counter is read before the break because breaking advances it.
        const uint32_t counter = scmPassTempCounter(sh->compileState);
        // The call gets the second member here, while the next test passes the head. SCM_OK is
        // expected whether or not the chain is broken, so the marks below tell the two outcomes
        // apart.
        ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmCheckAndBreakCombine_krv(sh, c.v[1]), SCM_OK); },
                                   outputsOnly()));
        EXPECT_EQ(anyMark(c.v), !six);
        EXPECT_EQ(anyForward(c.v), !six);
        // Breaking reserves two temporaries even in this case, where the forwarded read simply
        // goes to register 80, which the first member already writes.
        EXPECT_EQ(scmPassTempCounter(sh->compileState), counter + (six ? 2u : 0u));
        if (six) {
            EXPECT_EQ(c.v[1]->src[0].kind, SCM_MK_R);
            EXPECT_EQ(c.v[1]->src[0].regNum, 80u);   // the plain writer of the first combo
        }
    }
}

TEST(CombineBreak, TwoAluResultsInTheFirstComboBreak) {
    Chain c;
    // Immediates keep the register accesses at three (read 64, write 84, write 88), so the access
    // limit cannot be what breaks this chain. The two results, one to IFWD and one to a register,
    // are both produced in the first combo.
    c.add(EU_OP_FADD, SCM_MK_IFWD, 80, {MirKit::reg(64), MirKit::imm(0x3F800000u)}, true);
    c.add(EU_OP_FMUL, SCM_MK_R, 84, {Chain::fwd(SCM_MK_SFWD, 80), MirKit::imm(0x40000000u)}, false);
    c.add(EU_OP_RCP, SCM_MK_R, 88, {Chain::fwd(SCM_MK_IFWD, 80)}, false);
    SCM_SHADER_INFO_KRV* sh = c.build();
    // T1 and T2 follow the counter as it stands before the break, so this must be computed first.
    // A counter of 16810 would give 44 for T1 and 48 for T2.
    const uint32_t t2 = 4u * (scmPassTempCounter(sh->compileState) + 2u) - 67200u;
    ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmCheckAndBreakCombine_krv(sh, c.v[0]), SCM_OK); },
                               outputsOnly()));
    EXPECT_FALSE(anyMark(c.v));
    EXPECT_FALSE(anyForward(c.v));
    EXPECT_EQ(c.v[0]->dstReg, t2);   // the IFWD writer takes T2
    EXPECT_EQ(c.v[2]->src[0].regNum, t2);
    EXPECT_EQ(c.v[1]->src[0].regNum, t2);   // the stage forward reads the register too
}

TEST(CombineBreak, ConstantLoadIntoCcBecomesTheFirstTemporary) {
    Chain c;
    MIR_INST_KRV* cld = c.add(EU_OP_CLD, SCM_MK_CC, 90, {MirKit::imm(1u << 12)}, true);
    cld->auxValue = 0;
    c.add(EU_OP_FADD, SCM_MK_R, 80, {Chain::fwd(SCM_MK_CC, 90), MirKit::reg(68)}, false);
    SCM_SHADER_INFO_KRV* sh = c.build();
    const uint32_t t1 = 4u * (scmPassTempCounter(sh->compileState) + 1u) - 67200u;
    // scmBreakCombine_krv breaks without asking whether a limit is exceeded, which suits this
    // short chain with only one register read and one write.
    ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmBreakCombine_krv(sh, cld), SCM_OK); }, outputsOnly()));
    EXPECT_EQ(cld->dstKind, SCM_MK_R);
    EXPECT_EQ(cld->dstReg, t1);
    EXPECT_EQ(c.v[1]->src[0].kind, SCM_MK_R);
    EXPECT_EQ(c.v[1]->src[0].regNum, t1);
    EXPECT_FALSE(anyMark(c.v));
}

TEST(CombineBreak, ForwardedReadWithoutAWriterRefusesAndKeepsTheChain) {
    Chain c;
    c.add(EU_OP_FCMP, SCM_MK_P, 4100, {MirKit::reg(64), MirKit::reg(68)}, false);
    // No member writes 77; the compare before it writes predicate 4100. The break has no register
    // to put in place of this forward.
    c.add(EU_OP_FADD, SCM_MK_R, 80, {Chain::fwd(SCM_MK_IFWD, 77), MirKit::reg(72)}, false);
    SCM_SHADER_INFO_KRV* sh = c.build();
    // The listing is taken after build() and compared after the refusal, so a break that gives up
    // halfway and leaves some members rewritten would fail.
    const std::string before = mirProgramListing(sh);
    EXPECT_EQ(scmBreakCombine_krv(sh, c.v[0]), SCM_E_NOTSUPPORTED);
    EXPECT_TRUE(sh->compileStatus & SCM_STATUS_REFUSED);
    EXPECT_EQ(mirProgramListing(sh), before);
}

TEST(CombineBreak, BreakingEveryCombinedChainOfRandomProgramsComputesTheSame) {
    uint32_t broken = 0;
    for (uint32_t seed = 0; seed < 24; ++seed) {
        MirKit kit;
        FlowProgram p(kit);
        IpsProgramShape shape;
        shape.instructions = 20 + seed % 16;
        shape.outputs = true;
        shape.stages = seed % 2 == 0;
        ASSERT_EQ(buildIpsProgram(kit, p, seed, shape), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        sh->optionFlags |= SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE) | SCM_OPT_BIT(SCM_OPT_INTER_COMBINE);
        // The mode cycles by 4 and the variant by 3, so 24 seeds run each pairing of the two
        // cycles twice. Stages follow the parity of the seed and so occur only with modes 0 and 2.
        sh->compileState->combineMode = seed % 4;
        sh->compilerInfo->hwVariant = seed % 3 == 0 ? 17u : 0u;
        ASSERT_EQ(scmDoInstructionCombine_krv(sh, 1, 1), SCM_OK);
        // The chains without a branch member.
        std::vector<std::vector<MIR_INST_KRV*>> chains;
        // All chains are collected before the first one is broken, because this walk finds them by
        // the marks that breaking clears. A head has a successor mark while the instruction before
        // it has none.
        for (MIR_INST_KRV* m = sh->compileState->routines[0].firstMir; m != nullptr; m = m->next) {
            if (!(m->mirFlags & SCM_MIRF_GROUP_NEXT) || (m->prev != nullptr && (m->prev->mirFlags & SCM_MIRF_GROUP_NEXT)))
                continue;
            std::vector<MIR_INST_KRV*> chain;
            bool branch = false;
            // The member is stored before its mark is tested, since the last member of a chain has
            // no SCM_MIRF_GROUP_NEXT but still belongs to it.
            for (MIR_INST_KRV* x = m; x != nullptr; x = x->next) {
                chain.push_back(x);
                branch = branch || (x->opcode & SCM_EUA_BRANCH) || x->staticType == SCM_STAGE_BR;
                if (!(x->mirFlags & SCM_MIRF_GROUP_NEXT))
                    break;
            }
            if (!branch)
                chains.push_back(chain);
        }
        ASSERT_TRUE(mirSameResults(sh, [&] {
            for (auto& c : chains)
                ASSERT_EQ(scmBreakCombine_krv(sh, c.front()), SCM_OK);
        }, outputsOnly())) << "seed " << seed;
        for (auto& c : chains) {
            EXPECT_FALSE(anyMark(c)) << seed;
            EXPECT_FALSE(anyForward(c)) << seed;
        }
        broken += static_cast<uint32_t>(chains.size());
    }
    // Without this floor the test would pass even if the combiner formed no chains at all.
    EXPECT_GT(broken, 40u);
}
