// MIR instruction setup and the generic emitters: channels, swizzles,
// predicates, modifiers, immediates, indexed destinations, the per-opcode
// fields and the flags carried by each emitter; the negate-and-exchange patch.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_emit.h"
#include "scm_regmap.h"

using namespace scmkit;

namespace {

// A cursor on a fresh record of a pixel shader's MIR pool and a HIR
// instruction with a temporary destination and temporary sources r1, r2, r3.
struct EmitFixture {
    MirKit kit{0xFFFF0400u};
    INSTR_DESCRIPTOR hir{};
    // Stays on the first record while the emitters advance the cursor, so emitted() can walk from
    // here up to the cursor.
    MIR_INST_KRV* first = nullptr;
    MIR_INST_KRV* cursor = nullptr;

    EmitFixture() {
        // The emitters write into the record the cursor already stands on and then move on to a
        // new one, so this record must be initialised before any call and becomes the first
        // instruction.
        cursor = scmGetMirInstFromFree_krv(kit.shader());
        scmInitMirInst_krv(cursor);
        first = cursor;
        hir.shader = kit.shader();
        hir.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1) | SCM_OPMASK_SRC(2);
        hir.dst[0].regKind = SCM_HK_TEMP;
        hir.dst[0].regNum = 0;
        hir.dst[0].writeMask = 0xF;
        // Fills every slot, not just the three sources: slot i becomes temporary r(i+1) with the
        // identity swizzle. The indexed-operand test relies on this when it changes only the
        // register number of slot 5.
        for (u32 i = 0; i < SCM_HIR_SLOTS; ++i) {
            hir.src[i].regKind = SCM_HK_TEMP;
            hir.src[i].regNum = i + 1;
            for (u32 c = 0; c < 4; ++c)
                hir.src[i].swizzle[c] = c;
        }
    }
    // The instructions emitted so far (the cursor's empty record excluded).
    std::vector<MIR_INST_KRV*> emitted() const {
        std::vector<MIR_INST_KRV*> v;
        // The cursor's record is excluded, so nothing emitted gives an empty vector. The null test
        // ends the walk if the cursor is not on the chain.
        for (MIR_INST_KRV* m = first; m != nullptr && m != cursor; m = m->next)
            v.push_back(m);
        return v;
    }
    u32 dstChannel(const MIR_INST_KRV* m) const { return (m->dstFlags & SCM_DSTF_CHAN_MASK) >> SCM_DSTF_CHAN_SHIFT; }
    // The selector is shifted down without a mask, so any stray bit above it would show up in the
    // comparison too.
    u32 srcChannel(const MIR_INST_KRV* m, u32 n) const { return m->src[n].chanBits >> SCM_CHAN_SEL_SHIFT; }
};

}  // namespace

TEST(ScmMirEmit, WriteMaskChannelsAndSwizzles) {
    EmitFixture f;
    // One instruction is expected for each set bit, lowest first: 0x5 has bits 0 and 2, hence two
    // instructions, for x and z.
    f.hir.dst[0].writeMask = 0x5;
    // Indexed by the destination channel: x reads r2.w and z reads r2.y, which are MIR registers 4
    // * 2 + 3 = 11 and 4 * 2 + 1 = 9.
    u32 swz[4] = {3, 2, 1, 0};
    memcpy(f.hir.src[1].swizzle, swz, sizeof swz);
    ASSERT_EQ(scmDecodeHir_DS0S1_krv(&f.hir, EU_OP_FADD, &f.cursor), 1u);
    auto v = f.emitted();
    ASSERT_EQ(v.size(), 2u);
    const u32 chans[2] = {0, 2};
    for (u32 i = 0; i < 2; ++i) {
        const u32 c = chans[i];
        EXPECT_EQ(v[i]->opcode, EU_OP_FADD);
        EXPECT_EQ(f.dstChannel(v[i]), c);
        EXPECT_EQ(v[i]->dstKind, (u32)SCM_MK_R);
        EXPECT_EQ(v[i]->dstReg, c);                          // r0.c
        EXPECT_EQ(v[i]->src[0].regNum, 4u * 1 + c);           // r1.c
        EXPECT_EQ(v[i]->src[1].regNum, 4u * 2 + (3 - c));     // r2 reversed
        EXPECT_EQ(f.srcChannel(v[i], 1), 3 - c);
        EXPECT_EQ(v[i]->dstWriteMask, 0u) << "only sample opcodes keep the write mask";
    }
    EXPECT_EQ(f.cursor->opcode, 0u) << "the cursor stands on a fresh record";
}

TEST(ScmMirEmit, PredicateChannelFollowsTheWriteChannel) {
    EmitFixture f;
    f.hir.predFlags = SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE;
    f.hir.predReg = 4096;
    // Two bits per channel, lowest first: 0x1B is binary 00 01 10 11, so channel 0 takes 3 and is
    // guarded by 4099, while channel 3 takes 0 and is guarded by 4096.
    f.hir.predSwizzle = 0x1B;   // w, z, y, x
    ASSERT_EQ(scmDecodeHir_DS0_krv(&f.hir, EU_OP_MOV, &f.cursor), 1u);
    auto v = f.emitted();
    ASSERT_EQ(v.size(), 4u);
    for (u32 c = 0; c < 4; ++c) {
        // The HIR predicate lands in slot 1 and slot 0 stays empty; both are checked so that a
        // guard placed in the wrong slot is noticed.
        EXPECT_EQ(v[c]->pred[1].valid, 1u);
        EXPECT_EQ(v[c]->pred[1].negate, 1u);
        EXPECT_EQ(v[c]->pred[1].reg, 4096u + (3 - c)) << "channel " << c;
        EXPECT_EQ(v[c]->pred[0].valid, 0u);
    }
    // Edges of the number ranges: 4095, one below the base used above, is type 0; 8191 is still
    // type 1 and 8192 is already type 2.
    EXPECT_EQ(scmGetPredicateType_krv(4095), 0u);
    EXPECT_EQ(scmGetPredicateType_krv(8191), 1u);
    EXPECT_EQ(scmGetPredicateType_krv(8192), 2u);
}

// An instruction made whole from its HIR takes the predicate channel from the
// HIR's swizzle: a replicate swizzle names its one channel, the identity
// swizzle stands for x; a swizzle of several channels names none, and the
// record must not be guarded by some other predicate: the shader is refused.
TEST(ScmMirEmit, WholeInstructionPredicateNeedsOneChannel) {
    struct Case {
        // The plain value 2 reads as 2, 0, 0, 0 in two-bit fields, yet is taken as channel number
        // 2. The refused values include near replicates: 0x54 differs from 0x55 in x alone, and
        // 0xFE from 0xFF likewise.
        u32 swizzle;
        int channel;   // the MIR predicate 4096 + channel, -1 refused
    } const cases[] = {{0x00, 0}, {0x55, 1}, {0xAA, 2}, {0xFF, 3}, {2, 2}, {0xE4, 0},
                       {0x1B, -1}, {0x50, -1}, {0x54, -1}, {0xFE, -1}};
    for (const Case& c : cases) {
        // Each case needs its own shader, because a refusal is recorded in compileStatus and would
        // still be set when the next case checks that flag.
        EmitFixture f;
        f.hir.predFlags = SCM_HIRPRED_PRESENT;
        f.hir.predReg = SCM_HIR_PREDICATE_BASE;
        f.hir.predSwizzle = c.swizzle;
        // Called directly rather than through an emitter, so the cursor does not advance and the
        // record to inspect is the one it still stands on.
        const u32 set = scmSetMirOpcodeAndPred_krv(&f.hir, EU_OP_MOV, &f.cursor);
        const MIR_INST_KRV* m = f.cursor;
        // The opcode is written even when the predicate is refused, so a caller has to look at the
        // return value or the status flag.
        EXPECT_EQ(m->opcode, EU_OP_MOV);
        SCOPED_TRACE(testing::Message() << "swizzle 0x" << std::hex << c.swizzle);
        if (c.channel < 0) {
            EXPECT_EQ(set, 0u);
            for (const MIR_PRED_SLOT& p : m->pred)
                EXPECT_EQ(p.valid, 0u) << "no guard by another predicate";
            EXPECT_NE(f.kit.shader()->compileStatus & SCM_STATUS_REFUSED, 0u);
        } else {
            EXPECT_EQ(set, 1u);
            EXPECT_EQ(m->pred[1].valid, 1u);
            EXPECT_EQ(m->pred[1].reg, 4096u + static_cast<u32>(c.channel));
            EXPECT_EQ(m->pred[0].valid, 0u);
            EXPECT_EQ(f.kit.shader()->compileStatus & SCM_STATUS_REFUSED, 0u);
        }
    }
}

TEST(ScmMirEmit, ImmediatesAndModifiers) {
    struct Case {
        // The mapping is not one to one: 1 and 13 both become 1, while 2 and 6 become 0, the same
        // as no modifier at all.
        u32 dx9;
        u32 mir;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {6, 0}, {11, 2}, {12, 3}, {13, 1}};
    for (const Case& c : cases) {
        EmitFixture f;
        f.hir.src[0].modifier = c.dx9;
        f.hir.src[1].regKind = SCM_HK_IMMEDIATE;
        u32 imm[4] = {1, 2, 3, 4};
        memcpy(f.hir.src[1].imm, imm, sizeof imm);
        // Every channel selects element 3, so all four instructions must carry imm[3] = 4. The
        // immediate's value itself is stored in regNum.
        for (u32 k = 0; k < 4; ++k)
            f.hir.src[1].swizzle[k] = 3;
        ASSERT_EQ(scmDecodeHir_DS0S1_krv(&f.hir, EU_OP_FMUL, &f.cursor), 1u);
        for (MIR_INST_KRV* m : f.emitted()) {
            EXPECT_EQ(m->src[0].modifier, c.mir) << "modifier " << c.dx9;
            EXPECT_EQ(m->src[1].kind, (u32)SCM_MK_IMM);
            EXPECT_EQ(m->src[1].regNum, 4u);
        }
    }
}

TEST(ScmMirEmit, OpcodeSpecificFieldsOfTheTwoSourceEmitter) {
    {   // integer ALU with swapped sources
        EmitFixture f;
        f.hir.dst[0].writeMask = 1;
        // The swap request sits on source 1 but affects the pair: the record holds r2.x (4 * 2 =
        // 8) first, then r1.x (4), and srcSwapped tells later readers that the order changed.
        f.hir.src[1].swapSources = 1;
        ASSERT_EQ(scmDecodeHir_DS0S1_krv(&f.hir, EU_OP_IADD, &f.cursor), 1u);
        auto v = f.emitted();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_NE(v[0]->srcSwapped, 0);
        EXPECT_EQ(v[0]->src[0].regNum, 8u);   // r2.x first
        EXPECT_EQ(v[0]->src[1].regNum, 4u);
    }
    {   // the same swap flag on a float add does nothing
        EmitFixture f;
        f.hir.dst[0].writeMask = 1;
        f.hir.src[1].swapSources = 1;
        ASSERT_EQ(scmDecodeHir_DS0S1_krv(&f.hir, EU_OP_FADD, &f.cursor), 1u);
        EXPECT_EQ(f.emitted()[0]->src[0].regNum, 4u);
        EXPECT_EQ(f.emitted()[0]->srcSwapped, 0);
    }
    {   // compare mode
        EmitFixture f;
        // The HIR control value is expected unchanged in compareMode, on the instruction of every
        // written channel.
        f.hir.control = 4;
        ASSERT_EQ(scmDecodeHir_DS0S1_krv(&f.hir, EU_OP_FCMP, &f.cursor), 1u);
        for (MIR_INST_KRV* m : f.emitted())
            EXPECT_EQ(m->compareMode, 4u);
    }
    {   // REPL: source 0 always channel 0, source 1 the selected channel + 4
        EmitFixture f;
        // Mask 0x6 writes y and z. Their swizzle entries are 3 and 2, so source 1 becomes 7 and 6,
        // while source 0 stays at r1.x = 4 for both.
        f.hir.dst[0].writeMask = 0x6;
        u32 swz[4] = {0, 3, 2, 1};
        memcpy(f.hir.src[0].swizzle, swz, sizeof swz);
        ASSERT_EQ(scmDecodeHir_DS0S1_krv(&f.hir, EU_OP_REPL, &f.cursor), 1u);
        auto v = f.emitted();
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0]->src[0].regNum, 4u);
        EXPECT_EQ(v[1]->src[0].regNum, 4u);
        EXPECT_EQ(v[0]->src[1].regNum, 3u + 4u);
        EXPECT_EQ(v[1]->src[1].regNum, 2u + 4u);
    }
    {   // a sample opcode keeps the write mask
        EmitFixture f;
        // Each of the three instructions carries the whole mask 0x7, not just its own channel's
        // bit.
        f.hir.dst[0].writeMask = 0x7;
        ASSERT_EQ(scmDecodeHir_DS0S1_krv(&f.hir, EU_OP_SAMP, &f.cursor), 1u);
        auto v = f.emitted();
        ASSERT_EQ(v.size(), 3u);
        for (MIR_INST_KRV* m : v)
            EXPECT_EQ(m->dstWriteMask, 0x7u);
    }
}

TEST(ScmMirEmit, IndexableTemporaryOperands) {
    EmitFixture f;
    f.hir.dst[0].regKind = SCM_HK_INDEXABLE_TEMP;
    f.hir.dst[0].arrayIndex = 2;
    f.hir.dst[0].regNum = 3;
    f.hir.dst[0].writeMask = 0x4;   // z
    // The register that indexes the destination array is described in a source slot of its own,
    // separate from the instruction's sources.
    VSSOURCE_tag& rel = f.hir.src[SCM_HIR_SLOT_REL_DST];
    rel.regKind = SCM_HK_TEMP;
    rel.regNum = 1;
    for (u32 c = 0; c < 4; ++c)
        rel.swizzle[c] = 1;   // r1.y
    f.hir.src[0].regKind = SCM_HK_INDEXABLE_TEMP;
    f.hir.src[0].index2 = 5;
    f.hir.src[0].regNum = 1;
    // Only the number is set; kind and swizzle come from the fixture. The index is r7.x = 4 * 7 =
    // 28 and does not follow the written channel, which would give r7.z = 30.
    f.hir.src[5].regNum = 7;   // index register r7.x
    ASSERT_EQ(scmDecodeHir_DS0_krv(&f.hir, EU_OP_MOV, &f.cursor), 1u);
    auto v = f.emitted();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->dstKind, (u32)SCM_MK_R_XS);
    EXPECT_EQ(v[0]->dstIndexReg, 2u);
    // The offset is four times the array element plus the written channel: 4 * 3 + 2 = 14. For an
    // indexed destination dstReg holds the index register, here r1.y = 5, and dstIndexReg holds
    // the array number.
    EXPECT_EQ(v[0]->dstIndexOffset, 14u);
    EXPECT_EQ(v[0]->dstReg, 4u * 1 + 1);
    EXPECT_EQ(v[0]->src[0].kind, (u32)SCM_MK_R_XS);
    EXPECT_EQ(v[0]->src[0].indexReg, 5u);
    // Same rule for the source: written channel z is 2 and element 1 adds 4, giving 6.
    EXPECT_EQ(v[0]->src[0].indexOffset, 2u + 4u);
    EXPECT_EQ(v[0]->src[0].regNum, 28u);
}

TEST(ScmMirEmit, OperandMaskAndCarriedFlags) {
    {
        EmitFixture f;
        // With no operand marked present the emitter reports failure, unlike an empty write mask,
        // which succeeds without emitting.
        f.hir.operandMask = 0;
        EXPECT_EQ(scmDecodeHir_DS0S1S2_krv(&f.hir, EU_OP_FMAD, &f.cursor), 0u);
        EXPECT_TRUE(f.emitted().empty());
    }
    {
        EmitFixture f;
        // The destination bit alone is enough, even for a three-source opcode.
        f.hir.operandMask = SCM_OPMASK_DST0;
        f.hir.dst[0].writeMask = 1;
        EXPECT_EQ(scmDecodeHir_DS0S1S2_krv(&f.hir, EU_OP_FMAD, &f.cursor), 1u);
        EXPECT_EQ(f.emitted().size(), 1u);
    }
    {   // the two-source emitter carries the signed flag to every instruction
        EmitFixture f;
        f.hir.dst[0].writeMask = 0x3;
        f.hir.auxValue = 2;
        // Only the low four bits reach the channel field: 0x1A arrives as 0xA.
        f.hir.auxBits = 0x1A;
        ASSERT_EQ(scm2OP_ALU_Sign_krv(f.kit.ci(), &f.hir, EU_OP_IADD, &f.cursor), 1u);
        for (MIR_INST_KRV* m : f.emitted()) {
            EXPECT_TRUE(m->mirFlags & SCM_MIRF_SIGNED);
            EXPECT_EQ(m->auxValue, 2u);
            EXPECT_EQ((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT, 0xAu);
        }
    }
    {   // the three-source emitter keeps it on its first instruction only
        EmitFixture f;
        f.hir.dst[0].writeMask = 0x3;
        // Set on the still empty record before the call. The first instruction is built in that
        // record and keeps the flag; the second gets a fresh record without it.
        f.cursor->mirFlags |= SCM_MIRF_SIGNED;
        ASSERT_EQ(scm3OP_ALU_krv(f.kit.ci(), &f.hir, EU_OP_FMAD, &f.cursor), 1u);
        auto v = f.emitted();
        ASSERT_EQ(v.size(), 2u);
        EXPECT_TRUE(v[0]->mirFlags & SCM_MIRF_SIGNED);
        EXPECT_FALSE(v[1]->mirFlags & SCM_MIRF_SIGNED);
    }
    {   // an empty write mask emits nothing and succeeds
        EmitFixture f;
        f.hir.dst[0].writeMask = 0;
        EXPECT_EQ(scmScalar_ALU_krv(f.kit.ci(), &f.hir, EU_OP_MOV, &f.cursor), 1u);
        EXPECT_TRUE(f.emitted().empty());
    }
    {   // a register the mapping refuses stops the emitter
        EmitFixture f;
        // Valid numbers end just below this one. All four channels are requested, but the refusal
        // comes before the cursor has moved, so no partial sequence is left behind.
        f.hir.src[1].regNum = SCM_HIR_TEMP_REGS;
        EXPECT_EQ(scm2OP_ALU_krv(f.kit.ci(), &f.hir, EU_OP_FADD, &f.cursor), 0u);
        EXPECT_TRUE(f.emitted().empty());
    }
}

TEST(ScmMirEmit, NegateAndExchange) {
    struct Case {
        u32 kind0, kind1, mod1;
        u8 rel0;
        // A result of 1 does not mean that a swap took place: several rows return 1 with the
        // operands left in place, and only the SCM_SRCMOD_DW row expects 0.
        u32 result;
        bool swapped;
        // The modifier expected on the new source 0, which is the old source 1 negated: none
        // becomes NEG, ABS becomes ABSNEG and NEG becomes none. It is not read for rows without a
        // swap.
        u32 newMod0;
    } cases[] = {
        {SCM_HK_CONST, SCM_HK_TEMP, SCM_SRCMOD_NONE, 0, 1, true, SCM_SRCMOD_NEG},
        {SCM_HK_CONSTANT_BUFFER, SCM_HK_TEMP, SCM_SRCMOD_ABS, 0, 1, true, SCM_SRCMOD_ABSNEG},
        {SCM_HK_IMMEDIATE_CB, SCM_HK_INPUT, SCM_SRCMOD_NEG, 0, 1, true, SCM_SRCMOD_NONE},
        {SCM_HK_CONST, SCM_HK_TEMP, SCM_SRCMOD_COMP, 0, 1, false, 0},
        {SCM_HK_CONST, SCM_HK_TEMP, SCM_SRCMOD_DW, 0, 0, false, 0},
        {SCM_HK_CONST, SCM_HK_TEMP, SCM_SRCMOD_NONE, SCM_REL_REGNUM, 1, false, 0},
        {SCM_HK_CONST, SCM_HK_CONSTINT, SCM_SRCMOD_NONE, 0, 1, false, 0},
        {SCM_HK_TEMP, SCM_HK_CONST, SCM_SRCMOD_NONE, 0, 1, false, 0},
    };
    for (const Case& c : cases) {
        EmitFixture f;
        f.hir.src[0].regKind = c.kind0;
        f.hir.src[0].relFlags = c.rel0;
        f.hir.src[1].regKind = c.kind1;
        f.hir.src[1].modifier = c.mod1;
        EXPECT_EQ(scmNegExPatchDS0S1_krv(f.kit.ci(), &f.hir, &f.cursor), c.result);
        // The swap is recognised by source 1's kind turning up in source 0, so a new row must use
        // two different kinds.
        EXPECT_EQ(f.hir.src[0].regKind == c.kind1, c.swapped) << c.kind0 << "/" << c.kind1;
        if (c.swapped) {
            EXPECT_EQ(f.hir.src[0].modifier, c.newMod0);
        }
    }
    // Values 9 and 20 come back as they went in, while 8 turns into 7.
    EXPECT_EQ(scmNegateModifier_krv(9), 9u);
    EXPECT_EQ(scmNegateModifier_krv(8), 7u);
    EXPECT_EQ(scmNegateModifier_krv(20), 20u);
}
