// Constant-register resolution and indexed addressing: copies that become
// loads, loads into temporaries or forwarded into a combined pair (checked by
// value through the interpreter), the address word of high banks, branch
// targets moving to the load, index-base additions and their linking.

#include <gtest/gtest.h>

#include <string>

#include "kit/mir_compare.h"
#include "kit/scm_test_kit.h"
#include "scm_operand_patch.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {
u32 fb(float f) { return scmFloatBits_krv(f); }
MIR_SRC_REG R(u32 r) { return MirKit::reg(r); }
MIR_SRC_REG C(u32 bank, u32 element, u32 channel) {
    return MirKit::of(SCM_MK_CONST_SLOT, channel + 4u * element + 16384u * bank);
}
// A constant read as its operand's translator leaves it: the selector names its channel.
MIR_SRC_REG CSel(u32 bank, u32 element, u32 channel) {
    MIR_SRC_REG s = C(bank, element, channel);
    s.chanBits = static_cast<u8>((s.chanBits & ~SCM_CHAN_SEL_MASK) | (channel << SCM_CHAN_SEL_SHIFT));
    return s;
}
constexpr u32 kFirstLoadReg = 4u * 22401u - 67200u;   // register 5601, channel x
}  // namespace

TEST(ScmConstantResolution, CopyBecomesTheLoad) {
    MirKit kit(0xFFFF0300u);
    MIR_INST_KRV* mov = kit.add(EU_OP_FMOV, 0, {C(0, 5, 1)}, 2);
    MIR_INST_KRV* shifted = kit.add(EU_OP_FMOV, 4, {C(0, 6, 0)}, 2);
    shifted->dstShift = 1;
    kit.seal();
    ASSERT_EQ(scmResolveCSharps_krv(kit.shader()), SCM_OK);
    EXPECT_EQ(mov->opcode, EU_OP_CLD);
    EXPECT_EQ(mov->src[0].regNum, 5u | (1u << 20));
    EXPECT_EQ(mov->src[0].kind, (u32)SCM_MK_IMM) << "the encoder takes the address as an immediate";
    ASSERT_EQ(shifted->opcode, EU_OP_CLD);
    ASSERT_NE(shifted->next, nullptr);
    EXPECT_EQ(shifted->next->opcode, EU_OP_FMOV) << "the shift moves to a copy after the load";
    EXPECT_EQ(shifted->next->dstShift, 1u);
    EXPECT_EQ(shifted->dstShift, 0u);
    MirInterpreter in;
    in.memory.setConstant(0, 5, 1, fb(2.5f));
    in.memory.setConstant(0, 6, 0, fb(3.0f));
    ASSERT_TRUE(in.runRoutine(kit.shader())) << in.error << "\n" << mirProgramListing(kit.shader());
    EXPECT_EQ(in.getf(0), 2.5f);
}

TEST(ScmConstantResolution, ACopyThatSetsTheFlagsStaysACopyOfTheLoad) {
    // The flag substitution made the copy set the flags its readers test; a
    // load sets none, so the copy reads the loaded value and keeps them.
    MirKit kit(0xFFFF0300u);
    MIR_INST_KRV* mov = kit.add(EU_OP_FMOV, 0, {C(0, 5, 1)}, 2);
    mov->mirFlags |= SCM_MIRF_SET_CC;
    kit.seal();
    ASSERT_EQ(scmResolveCSharps_krv(kit.shader()), SCM_OK);
    EXPECT_EQ(mov->opcode, EU_OP_FMOV);
    EXPECT_NE(mov->mirFlags & SCM_MIRF_SET_CC, 0u);
    EXPECT_NE(mov->src[0].kind, (u32)SCM_MK_CONST_SLOT);
    ASSERT_NE(mov->prev, nullptr);
    EXPECT_EQ(mov->prev->opcode, EU_OP_CLD);
    MirInterpreter in;
    in.memory.setConstant(0, 5, 1, fb(-2.5f));
    ASSERT_TRUE(in.runRoutine(kit.shader())) << in.error << "\n" << mirProgramListing(kit.shader());
    EXPECT_EQ(in.getf(0), -2.5f);
}

TEST(ScmConstantResolution, LoadsIntoTemporariesOrForwarded) {
    for (bool forward : {false, true}) {
        MirKit kit(0xFFFF0400u);
        if (forward)
            kit.shader()->optionFlags |= 1ull << 12;
        // The loaded register is read at its own channel (the interpreter
        // refuses a selector that names another).
        MIR_INST_KRV* add = kit.add(EU_OP_FADD, 0, {R(4), CSel(2, 7, 2)}, 2);
        MIR_INST_KRV* twice = kit.add(EU_OP_FADD, 8, {CSel(3, 1, 1), CSel(3, 1, 1)}, 2);
        kit.seal();
        ASSERT_EQ(scmResolveCSharps_krv(kit.shader()), SCM_OK);
        MIR_INST_KRV* load = add->prev;
        ASSERT_NE(load, nullptr);
        EXPECT_EQ(load->opcode, EU_OP_CLD);
        EXPECT_EQ(load->src[0].kind, (u32)SCM_MK_IMM);
        EXPECT_EQ(load->src[0].regNum, 7u | (2u << 12) | (2u << 20));
        if (forward) {
            EXPECT_EQ(load->dstKind, (u32)SCM_MK_CC);
            EXPECT_TRUE(load->mirFlags & SCM_MIRF_GROUP_NEXT);
            EXPECT_TRUE(load->mirFlags & SCM_MIRF_GROUP_JOINED);
            EXPECT_EQ(load->groupLeader, add);
            EXPECT_EQ(add->src[1].kind, (u32)SCM_MK_CC);
            // One load serves both reads of the same constant.
            ASSERT_EQ(twice->prev->opcode, EU_OP_CLD);
            EXPECT_NE(twice->prev->prev->opcode, EU_OP_CLD) << mirProgramListing(kit.shader());
            EXPECT_EQ(twice->src[0].kind, (u32)SCM_MK_CC);
            EXPECT_EQ(twice->src[1].regNum, twice->src[0].regNum);
        } else {
            EXPECT_EQ(load->dstReg, kFirstLoadReg);
            EXPECT_EQ(load->dstKind, (u32)SCM_MK_R);
            EXPECT_EQ(add->src[1].regNum, kFirstLoadReg);
            EXPECT_EQ(twice->prev->opcode, EU_OP_CLD);
            EXPECT_EQ(twice->prev->prev->opcode, EU_OP_CLD) << "each read gets its own load";
        }
        MirInterpreter in;
        in.setf(4, 1.0f);
        in.memory.setConstant(2, 7, 2, fb(0.25f));
        in.memory.setConstant(3, 1, 1, fb(4.0f));
        ASSERT_TRUE(in.runRoutine(kit.shader())) << in.error << "\n" << mirProgramListing(kit.shader());
        EXPECT_EQ(in.getf(0), 1.25f) << forward;
        EXPECT_EQ(in.getf(8), 8.0f) << forward;
    }
}

TEST(ScmConstantResolution, AddressWordsAndBranchTargets) {
    EXPECT_EQ(scmEncodeConstantAddress_krv(262156u), (1u << 22) | 3u) << "bank 16: bit 22, bits 14-19 clear";
    EXPECT_EQ(scmEncodeConstantAddress_krv(2u + 4u * 9u + 16384u * 17u), (1u << 22) | (1u << 12) | 9u | (2u << 20));
    EXPECT_EQ(scmEncodeConstantAddress_krv(3u + 4u * 4095u + 16384u * 15u), 4095u | (15u << 12) | (3u << 20));
    MirKit kit(0xFFFF0400u);
    MIR_INST_KRV* target = kit.add(EU_OP_FMUL, 0, {R(4), C(1, 2, 0)}, 3);
    MIR_INST_KRV* br = kit.branch(EU_OP_IB, SCM_CMP_ALWAYS, {}, 2, target);
    kit.seal();
    ASSERT_EQ(scmResolveCSharps_krv(kit.shader()), SCM_OK);
    MIR_INST_KRV* load = target->prev;
    ASSERT_EQ(load->opcode, EU_OP_CLD);
    EXPECT_EQ(br->branchTarget, load) << "the branch now reaches the load";
    EXPECT_TRUE(load->mirFlags & SCM_MIRF_BRANCH_TARGET);
    EXPECT_FALSE(target->mirFlags & SCM_MIRF_BRANCH_TARGET);
    EXPECT_EQ(kit.block(3)->firstMir, load);
}

TEST(ScmConstantResolution, IndexBaseAdditionsAndLinks) {
    MirKit kit(0xFFFE0400u);
    // x1[r2.x + 5] read by an FADD; an indexed destination written by an FMOV.
    MIR_INST_KRV* add = kit.add(EU_OP_FADD, 0, {MirKit::indexed(SCM_MK_R_XS, 1, 8, 5), R(4)}, 2);
    MIR_INST_KRV* mov = kit.add(EU_OP_FMOV, 0, {R(4)}, 2);
    mov->dstKind = SCM_MK_R_I;
    mov->dstReg = 12;
    mov->dstIndexReg = 0xFFFF;
    mov->dstIndexOffset = 6;
    kit.seal();
    ASSERT_EQ(scmPatchCrfIndexedAddress_krv(kit.shader()), SCM_OK);
    MIR_INST_KRV* a = add->prev;
    ASSERT_EQ(a->opcode, 0x8C8BFFFEu);
    EXPECT_EQ(a->servedInst, add);
    EXPECT_EQ(a->src[0].regNum, 8u);
    EXPECT_EQ(a->src[1].regNum, 5u);
    EXPECT_EQ(a->src[2].regNum, 1u);
    EXPECT_EQ(a->srcSwapped, 2);
    EXPECT_EQ(add->src[0].regNum, a->dstReg);
    EXPECT_EQ(add->src[0].indexOffset, 0u);
    EXPECT_EQ(add->src[0].kind, (u32)SCM_MK_R_XS) << "the operand keeps its kind and array";
    MIR_INST_KRV* b = mov->prev;
    ASSERT_EQ(b->opcode, 0x8C8BFFFEu);
    EXPECT_EQ(b->src[1].regNum, 6u);
    EXPECT_EQ(mov->dstReg, b->dstReg);
    EXPECT_EQ(mov->dstIndexOffset, 0u);
    EXPECT_NE(a->dstReg, b->dstReg);
    // Linking: the placeholders become IADDI; the link goes to the operand reading the sum.
    ASSERT_EQ(scmLinkCrfIndexBaseInst_krv(kit.shader()), SCM_OK);
    EXPECT_EQ(a->opcode, EU_OP_IADDI);
    scmLinkIndexReg_krv(a, add);
    EXPECT_EQ(add->src[0].indexDef, a);
    scmLinkIndexReg_krv(b, mov);
    EXPECT_EQ(mov->dstIndexDef, b);
    scmLinkIndexReg_krv(a, mov);   // no operand of mov reads a's sum
    EXPECT_EQ(mov->dstIndexDef, b);
}

// x1[r8 + offset] read by an FMOV, the offset naming an element and a
// channel (4 x element + channel) and the operand's channel selector naming
// that channel, as the x# source patch leaves it. Once the index-base
// addition carries the offset, the read must still take that channel of
// element r8 + element, and the operand must still be one the interpreter
// runs (its selector agreeing with what its offset names). The array's
// registers hold 100 + their number, so the expected value is worked out
// from the address alone.
TEST(ScmConstantResolution, AnIndexedReadOfChannelsYToWKeepsItsChannelThroughTheIndexBase) {
    const u32 base = SCM_REG_INDEXED_BASE + SCM_REG_INDEXED_RANGE * 1u;
    struct Case {
        u32 index, element, channel;
    } cases[] = {{1, 2, 1}, {0, 0, 3}, {2, 1, 2}, {1, 0, 0}, {3, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("x1[r8 + " + std::to_string(c.element) + "]." + "xyzw"[c.channel]);
        MirKit kit(0xFFFE0400u);
        for (u32 r = 0; r < 24; ++r)
            kit.add(EU_OP_MOVIMM, base + r, {MirKit::imm(100u + r)}, 2);
        kit.add(EU_OP_MOVIMM, 8, {MirKit::imm(c.index)}, 2);
        MIR_SRC_REG x = MirKit::indexed(SCM_MK_R_XS, 1, 8, 4u * c.element + c.channel);
        x.chanBits = static_cast<u8>((x.chanBits & ~SCM_CHAN_SEL_MASK) | (c.channel << SCM_CHAN_SEL_SHIFT));
        MIR_INST_KRV* mov = kit.add(EU_OP_FMOV, 0, {x}, 2);
        kit.seal();
        const u32 want = 100u + 4u * (c.index + c.element) + c.channel;
        {
            MirInterpreter in;
            ASSERT_TRUE(in.runRoutine(kit.shader())) << in.error << "\n" << mirProgramListing(kit.shader());
            ASSERT_EQ(in.get(0), want) << "the fixture itself";
        }
        ASSERT_EQ(scmPatchCrfIndexedAddress_krv(kit.shader()), SCM_OK);
        ASSERT_EQ(mov->prev->opcode, 0x8C8BFFFEu);
        EXPECT_EQ(mov->src[0].indexOffset, 0u);
        MirInterpreter in;
        ASSERT_TRUE(in.runRoutine(kit.shader())) << in.error << "\n" << mirProgramListing(kit.shader());
        EXPECT_EQ(in.get(0), want) << mirProgramListing(kit.shader());
    }
}
