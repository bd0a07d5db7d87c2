// Back-patching on physical-register MIR: relocations, sample reachability,
// index checks, final predicates and the peepholes, the main program's early
// return run through the interpreter.

#include <gtest/gtest.h>

#include <algorithm>

#include "kit/mir_compare.h"
#include "kit/scm_test_kit.h"
#include "scm_operand_patch.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {
// R leaves the operand kind to the kit, while H tags it SCM_MK_HW_R outright; only the
// early-return test, which runs its program, reads through R.
MIR_SRC_REG R(u32 r) { return MirKit::reg(r); }
MIR_SRC_REG I(u32 v) { return MirKit::imm(v); }
MIR_SRC_REG F(float f) { return MirKit::immf(f); }
MIR_SRC_REG H(u32 r) { return MirKit::of(SCM_MK_HW_R, r); }

// Adds an instruction in the given block and then retags its destination as a hardware register.
// Tests that need another destination kind, such as SCM_MK_IFWD or SCM_MK_LR, overwrite dstKind
// after the call.
MIR_INST_KRV* hw(MirKit& k, u32 opcode, u32 dst, std::vector<MIR_SRC_REG> srcs, u32 block = 2) {
    MIR_INST_KRV* m = k.add(opcode, dst, srcs, block);
    m->dstKind = SCM_MK_HW_R;
    return m;
}

i32 backPatch(MirKit& k) { return scmPerformBackPatching_krv(k.ci(), k.shader()); }

// Reads the instruction list afresh, so calling it after the pass shows what was removed or
// inserted as well as what was rewritten in place.
std::vector<u32> opcodes(MirKit& k) {
    std::vector<u32> v;
    for (MIR_INST_KRV* m : k.list())
        v.push_back(m->opcode);
    return v;
}
}  // namespace

// Each relocation list holds one instruction whose immediate is a placeholder. The pass must
// settle the frame size first, because the spill offset is built from it.
TEST(ScmBackPatch, RelocationsAndTheFrameSize) {
    MirKit k(0xFFFE0400u);
    SCM_SHADER_INFO_KRV* sh = k.shader();
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    sh->stackFrameSize = 0xFFFFFFFFu;
    sh->scratchArrayVec4 = 3;
    sh->infoFlags |= SCM_INF_SW_CALL_STACK | SCM_INF_INTP_RELOC;
    MIR_INST_KRV* call = hw(k, EU_OP_ITMS, 0, {H(1), I(8)});
    MIR_INST_KRV* spill = hw(k, EU_OP_ITML, 4, {H(1), I(4)});
    MIR_INST_KRV* intp = hw(k, EU_OP_IADDI, 8, {H(1), I(0x30)});
    MIR_INST_KRV* input = hw(k, EU_OP_IADDI, 12, {H(1), I(7)});
    k.seal();
    s->callRelocList = call;
    s->spillInsts = spill;
    s->intpRelocList = intp;
    s->inputRelocList = input;
    s->raState = 0;
    // The interpolation immediate 0x30 selects entry 3 (0x30 / 16), and the input immediate 7 is
    // resolved through entry 5, the last slot in the table that is not above it.
    sh->inputMap.entry[3][0].reg = 40;
    sh->inputMap.entry[5][0].reg = 24;
    u32 table[2] = {2, 5};
    s->inputSlotTable = table;
    s->inputSlotCount = 2;
    ASSERT_EQ(backPatch(k), SCM_OK);
    EXPECT_EQ(sh->stackFrameSize, 32u);
    // Three vec4 of scratch arrays take 12 components, so the call offset moves from 8 to 20.
    EXPECT_EQ(call->src[1].regNum, 8u + 12u);
    // With 3 and 32 vec4 below it, the spill offset becomes 4 + 4 * 35 = 144.
    EXPECT_EQ(spill->src[1].regNum, 4u + 4u * (3u + 32u)) << "spills sit above the call reserve";
    // The old immediate is replaced here, not added to: the result is 160, with no trace of 0x30.
    EXPECT_EQ(intp->src[1].regNum, 4u * 40u);
    // The distance from the slot is kept: 7 is 2 past slot 5, and register 24 is vec4 6, so the
    // result is 8.
    EXPECT_EQ(input->src[1].regNum, 7u + 24u / 4u - 5u);
    // The table is a local array that dies before k does, so the pointer is dropped to keep the
    // shader from holding a dangling one during teardown.
    s->inputSlotTable = nullptr;
    s->inputSlotCount = 0;
}

TEST(ScmBackPatch, SampleReachabilityOfPixelShaderBlocks) {
    MirKit k(0xFFFF0400u);
    hw(k, EU_OP_FMOV, 0, {H(1)}, 2);
    hw(k, EU_OP_FMOV, 0, {H(1)}, 3);
    hw(k, EU_OP_FMOV, 0, {H(1)}, 4);
    k.seal();
    // The links form a chain from 2 to 3 to 4, using successor slot 0 once and slot 1 once, so a
    // walk that follows only one slot fails.
    k.block(2)->succ[0] = 3;
    k.block(3)->succ[1] = 4;
    k.block(4)->hasSample = 1;
    ASSERT_EQ(backPatch(k), SCM_OK);
    EXPECT_EQ(k.block(3)->reachesSample, 1u);
    EXPECT_EQ(k.block(2)->reachesSample, 1u) << "through two successors";
    // The mark means that a later block samples. Block 4 has the sample itself but no successor
    // that leads to one, so it stays 0.
    EXPECT_EQ(k.block(4)->reachesSample, 0u);
}

TEST(ScmBackPatch, IndexChecksBeforeWritesAnIndexedAccessMayTouch) {
    MirKit k(0xFFFF0400u);
    SCM_SHADER_INFO_KRV* sh = k.shader();
    ASSERT_EQ(scmAddXSharpInfo_krv(sh), SCM_OK);
    SCM_XSHARP_INFO_KRV* x = &sh->compileState->xSharpInfo[0];
    x->arrayId = 1;
    x->color = 8;
    x->regCount = 2;   // registers 8 to 15
    // The indexed read has to come first: it is what makes registers 8 to 15 sensitive, and the
    // writes after it are judged against that set.
    hw(k, EU_OP_FADD, 40, {MirKit::indexed(SCM_MK_R_XS, 1, 4, 0), H(1)});
    MIR_INST_KRV* far = hw(k, EU_OP_FMOV, 20, {H(1)});
    MIR_INST_KRV* hit = hw(k, EU_OP_FMOV, 10, {H(1)});
    // Register 11 lies in the array too, so it would need a check of its own if the one before
    // register 10 had not emptied the set.
    MIR_INST_KRV* again = hw(k, EU_OP_FMOV, 11, {H(1)});
    MIR_INST_KRV* load = k.add(EU_OP_ITML, 9, {H(1), I(0)}, 2);   // kind 0: a loading opcode
    k.seal();
    ASSERT_EQ(backPatch(k), SCM_OK);
    ASSERT_NE(hit->prev, nullptr);
    EXPECT_EQ(hit->prev->opcode, EU_OP_CHK_IDX) << mirProgramListing(sh);
    EXPECT_EQ(hit->prev->prev, far) << "a write outside the array needs no check";
    EXPECT_NE(again->prev->opcode, EU_OP_CHK_IDX) << "the check cleared the bitmap";
    EXPECT_NE(load->prev->opcode, EU_OP_CHK_IDX);
    // A relative output write under a final predicate marks every register:
    // the next write of any register gets its check.
    MirKit p(0xFFFF0400u);
    MIR_INST_KRV* out = hw(p, EU_OP_FMOV, 4, {H(1)});
    out->dstKind = SCM_MK_R_I;
    out->pred[SCM_PRED_GUARD] = {4100, 1, 0};
    // Register 200 is far from register 4, so a check here can come only from marking the whole
    // register file.
    MIR_INST_KRV* any = hw(p, EU_OP_FMOV, 200, {H(1)});
    p.seal();
    ASSERT_EQ(backPatch(p), SCM_OK);
    EXPECT_EQ(any->prev->opcode, EU_OP_CHK_IDX) << mirProgramListing(p.shader());
}

TEST(ScmBackPatch, FinalPredicatesByStage) {
    {   // other stages: scratch accesses and samples with their SAMP_EX get P7
        // The upper half of the version token picks the stage: 0xFFFE is a vertex shader and
        // 0xFFFF a pixel shader. The lower half, 0x0400, is shader model 4.0.
        MirKit k(0xFFFE0400u);
        MIR_INST_KRV* itml = hw(k, EU_OP_ITML, 4, {H(1), I(0)});
        MIR_INST_KRV* samp = hw(k, EU_OP_SAMP, 8, {H(1), H(2)});
        MIR_INST_KRV* ex = k.add(EU_OP_SAMP_EX, 2);
        MIR_INST_KRV* plain = hw(k, EU_OP_FADD, 12, {H(1), H(2)});
        k.seal();
        ASSERT_EQ(backPatch(k), SCM_OK);
        for (MIR_INST_KRV* m : {itml, samp, ex})
            EXPECT_EQ(m->pred[SCM_PRED_GUARD].reg, SCM_PRED_ALWAYS) << std::hex << m->opcode;
        EXPECT_FALSE(plain->pred[SCM_PRED_GUARD].valid);
    }
    {   // pixel shaders of model 4: the late emits get P7; other instructions do not
        MirKit k(0xFFFF0400u);
        MIR_INST_KRV* z = k.add(EU_OP_EMITZ, 2);
        // The same scratch load as in the block above; only the stage differs, and here it must
        // stay without a guard.
        MIR_INST_KRV* itml = hw(k, EU_OP_ITML, 4, {H(1), I(0)});
        k.seal();
        ASSERT_EQ(backPatch(k), SCM_OK);
        EXPECT_TRUE(z->pred[SCM_PRED_GUARD].valid);
        EXPECT_FALSE(itml->pred[SCM_PRED_GUARD].valid);
    }
}

TEST(ScmBackPatch, CopiesReciprocalsAndForms) {
    MirKit k(0xFFFE0400u);
    k.ci()->hwVariant = 5;
    // A move of register 7 onto itself does nothing, but its repeat count of 2 still takes up
    // time, so it becomes a NOP of that length instead of vanishing.
    MIR_INST_KRV* same = hw(k, EU_OP_FMOV, 7, {H(7)});
    same->auxValue = 2;
    MIR_INST_KRV* other = hw(k, EU_OP_FMOV, 7, {H(8)});
    // The pair computes r9 = 1 / r5 and then r5 = 1 / r9, which gives r5 its own value back. The
    // second can go, while the first stays because r9 may still be read.
    MIR_INST_KRV* rcp1 = hw(k, EU_OP_RCP, 9, {H(5)});
    MIR_INST_KRV* rcp2 = hw(k, EU_OP_RCP, 5, {H(9)});
    MIR_INST_KRV* rcp3 = hw(k, EU_OP_RCP, 12, {H(13)});
    MIR_INST_KRV* rcp4 = hw(k, EU_OP_RCP, 14, {H(12)});   // writes another register than rcp3 read
    MIR_INST_KRV* fx = hw(k, EU_OP_FXTFL, 16, {MirKit::of(SCM_MK_SFWD, 0)});
    fx->mirFlags |= SCM_MIRF_SIGNED;
    MIR_INST_KRV* cld = hw(k, EU_OP_CLD, 17, {I(5)});
    cld->src[0].chanBits |= SCM_CHAN_BROADCAST;
    MIR_INST_KRV* lr = hw(k, EU_OP_FMOV, 18, {MirKit::of(SCM_MK_LR, 0)});
    k.seal();
    ASSERT_EQ(backPatch(k), SCM_OK);
    EXPECT_EQ(same->opcode, EU_OP_NOP);
    EXPECT_EQ(same->src[0].regNum, 2u) << "the NOP keeps the repeat count";
    EXPECT_EQ(other->opcode, EU_OP_FMOV);
    EXPECT_EQ(rcp1->opcode, EU_OP_RCP) << "the first reciprocal stays";
    EXPECT_EQ(rcp2->opcode, EU_OP_NOP);
    EXPECT_EQ(rcp3->opcode, EU_OP_RCP);
    EXPECT_EQ(rcp4->opcode, EU_OP_RCP);
    EXPECT_EQ(fx->opcode, EU_OP_FX32TFL);
    EXPECT_FALSE(cld->src[0].chanBits & SCM_CHAN_BROADCAST);
    EXPECT_EQ(lr->opcode, EU_OP_MOV);
}

// A write of the link register or of a loop counter right before a read
// of it folds into the read (the read takes the written value, the write
// goes), but not into a loop-counter compare: LPCMP and LPCMPI test and step
// the counter itself, and the loop's later compares read what the write put
// there.
TEST(ScmBackPatch, AWriteOfTheLoopCounterBeforeItsCompareStays) {
    // One kind serves as both the destination of the write and the first source of the read, so
    // each row places the two instructions directly against each other on the same special
    // register.
    struct Case {
        const char* what;
        u32 writeOp;
        MIR_SRC_REG value;
        u32 kind;     // written and read
        u32 readOp;
        bool folds;
    };
    const Case cases[] = {
        {"FMOV LPC0 <- pdc(0), LPCMPI", EU_OP_FMOV, MirKit::of(SCM_MK_PDC, 0), SCM_MK_LPC, EU_OP_LPCMPI, false},
        {"FMOV LPC0 <- R3, LPCMP", EU_OP_FMOV, H(3), SCM_MK_LPC, EU_OP_LPCMP, false},
        {"FMOV LR <- R5, MOV from LR", EU_OP_FMOV, H(5), SCM_MK_LR, EU_OP_MOV, true},
    };
    for (const Case& c : cases) {
        MirKit k(0xFFFE0400u);
        MIR_INST_KRV* write = hw(k, c.writeOp, 0, {c.value});
        write->dstKind = c.kind;
        std::vector<MIR_SRC_REG> srcs = {MirKit::of(c.kind, 0)};
        // The compares take a second operand, an immediate for LPCMPI and a register for LPCMP;
        // the MOV has just the one.
        if (c.readOp != EU_OP_MOV)
            srcs.push_back(c.readOp == EU_OP_LPCMPI ? I(4) : H(6));
        MIR_INST_KRV* read = hw(k, c.readOp, 9, srcs);
        read->compareMode = SCM_CMP_GE;
        k.seal();
        ASSERT_EQ(backPatch(k), SCM_OK) << c.what;
        if (c.folds) {
            EXPECT_EQ(write->opcode, EU_OP_NOP) << c.what;
            // After the fold the MOV reads R5 directly, which is why the write to LR has no reader
            // left and can become a NOP.
            EXPECT_EQ(read->src[0].kind, static_cast<u32>(SCM_MK_HW_R)) << c.what;
            EXPECT_EQ(read->src[0].regNum, c.value.regNum) << c.what;
        } else {
            EXPECT_EQ(write->opcode, c.writeOp) << c.what << ": the counter's start is gone";
            EXPECT_EQ(read->src[0].kind, c.kind) << c.what << ": the compare no longer reads the counter";
        }
    }
}

// Covers the two outcomes for an always-taken branch: one whose target is the very next
// instruction is dropped, and one that skips code becomes a JUMP.
TEST(ScmBackPatch, BranchForms) {
    MirKit k(0xFFFE0400u);
    MIR_INST_KRV* toNext = k.branch(EU_OP_B, SCM_CMP_ALWAYS, {MirKit::pred(SCM_PRED_TAKEN_BRANCH)}, 2);
    MIR_INST_KRV* next = hw(k, EU_OP_FMOV, 4, {H(1)}, 3);
    MIR_INST_KRV* far = k.branch(EU_OP_B, SCM_CMP_ALWAYS, {MirKit::pred(SCM_PRED_TAKEN_BRANCH)}, 3);
    MIR_INST_KRV* target = hw(k, EU_OP_FMOV, 8, {H(1)}, 5);
    // This instruction in block 4 gives the second branch something to jump over; without it that
    // branch would also lead to the next instruction and be dropped.
    hw(k, EU_OP_FMOV, 12, {H(1)}, 4);
    MirKit::jumpTo(toNext, next);
    MirKit::jumpTo(far, target);
    toNext->branchTargetBlock = 3;
    far->branchTargetBlock = 5;
    k.seal();
    ASSERT_EQ(backPatch(k), SCM_OK);
    auto ops = opcodes(k);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), EU_OP_B), 0) << mirProgramListing(k.shader());
    EXPECT_EQ(far->opcode, EU_OP_JUMP);
    EXPECT_TRUE(far->mirFlags & SCM_MIRF_JUMP_TO_TARGET);
    EXPECT_EQ(k.list().front(), next) << "the branch to the next instruction is gone";
}

TEST(ScmBackPatch, FmadSplitForCombining) {
    MirKit k(0xFFFE0400u);
    // The constant needs the ull suffix, since shifting a 32-bit value by 40 is undefined.
    k.shader()->optionFlags |= 1ull << 40;
    MIR_INST_KRV* mad = hw(k, EU_OP_FMAD, 20, {H(1), H(2), H(3)});
    MIR_INST_KRV* cb = hw(k, EU_OP_FMAD, 24, {H(1), MirKit::of(SCM_MK_CONST_SLOT, 8), H(3)});
    k.seal();
    ASSERT_EQ(backPatch(k), SCM_OK);
    // r20 = r1 * r2 + r3 becomes IFWD = r1 * r2 followed by r20 = IFWD + r3. The original
    // instruction turns into the add and keeps its destination, and the multiply is inserted
    // before it. The null test keeps a missing multiply a plain failure instead of a crash.
    ASSERT_EQ(mad->prev != nullptr ? mad->prev->opcode : 0u, EU_OP_FMUL);
    MIR_INST_KRV* mul = mad->prev;
    EXPECT_EQ(mad->opcode, EU_OP_FADD);
    EXPECT_EQ(mad->src[0].kind, (u32)SCM_MK_IFWD);
    EXPECT_EQ(mad->src[1].regNum, 3u);
    EXPECT_EQ(mul->dstKind, (u32)SCM_MK_IFWD);
    // The leader is the last instruction of the group, so the multiply points forward to the add.
    EXPECT_EQ(mul->groupLeader, mad);
    EXPECT_TRUE(mul->mirFlags & SCM_MIRF_GROUP_NEXT);
    EXPECT_EQ(cb->opcode, EU_OP_FMAD) << "a constant-buffer source is not split";
}

TEST(ScmBackPatch, EarlyReturnOfTheMainProgram) {
    // if (r4 == 0) { r40 = 2; return; r44 = 9 (dead) } r40 = 1 + 0.5
    MirKit k(0xFFFE0400u);
    k.add(EU_OP_FMOV, 40, {F(1.0f)}, 2);
    // Jumps past the return when r4 is not 0, which keeps the join reachable although the code
    // right after the return is not.
    MIR_INST_KRV* skip = k.branch(EU_OP_IB, SCM_CMP_NE, {R(4), I(0)}, 2);
    k.add(EU_OP_FMOV, 40, {F(2.0f)}, 3);
    MIR_INST_KRV* ret = k.add(EU_OP_BLR, 3);
    MIR_INST_KRV* dead = k.add(EU_OP_FMOV, 44, {F(9.0f)}, 4);
    MIR_INST_KRV* join = k.add(EU_OP_FADD, 40, {R(40), F(0.5f)}, 5);
    MirKit::jumpTo(skip, join);
    k.seal();
    ASSERT_EQ(backPatch(k), SCM_OK);
    EXPECT_EQ(ret->opcode, EU_OP_JUMP);
    // The return becomes a jump marked as the end of the routine, so the path that took it must
    // not run on into the join.
    EXPECT_EQ(ret->instClass, (u32)SCM_FLOW_ROUTINE_END);
    auto list = k.list();
    EXPECT_EQ(std::find(list.begin(), list.end(), dead), list.end()) << mirProgramListing(k.shader());
    EXPECT_NE(std::find(list.begin(), list.end(), join), list.end()) << "the other path is kept";
    EXPECT_EQ(list.front()->opcode, EU_OP_FMOV) << "the code before the return is kept";
    for (u32 cond : {0u, 1u}) {
        MirInterpreter in;
        in.set(4, cond);
        ASSERT_TRUE(in.runRoutine(k.shader())) << in.error << "\n" << mirProgramListing(k.shader());
        // With r4 = 0 the early path leaves 2.0; falling through into the join would give 2.5.
        // With r4 = 1 the result is 1.0 + 0.5 = 1.5.
        EXPECT_EQ(in.getf(40), cond == 0 ? 2.0f : 1.5f) << cond;
        EXPECT_FALSE(in.has(44));
    }
}

TEST(ScmBackPatch, IndexingPredicateOfGroups) {
    MirKit k(0xFFFE0400u);
    MIR_INST_KRV* alone = hw(k, EU_OP_FADD, 4, {MirKit::indexed(SCM_MK_R_I, 0xFFFF, 1, 0), H(2)});
    // This member has no indexed operand of its own. It needs the guard because it shares a group
    // with the next add, which does.
    MIR_INST_KRV* a = hw(k, EU_OP_FMUL, 0, {H(1), H(2)});
    a->dstKind = SCM_MK_IFWD;
    a->mirFlags |= SCM_MIRF_GROUP_NEXT;
    MIR_INST_KRV* b = hw(k, EU_OP_FADD, 8, {MirKit::of(SCM_MK_IFWD, 0), MirKit::indexed(SCM_MK_R_I, 0xFFFF, 1, 4)});
    // Neither operand is indexed here either; the opcode alone earns the guard.
    MIR_INST_KRV* cld = hw(k, EU_OP_CLD_IO, 12, {H(1), I(0)});
    MIR_INST_KRV* plain = hw(k, EU_OP_FADD, 16, {H(1), H(2)});
    k.seal();
    ASSERT_EQ(backPatch(k), SCM_OK);
    for (MIR_INST_KRV* m : {alone, a, b, cld})
        EXPECT_EQ(m->pred[SCM_PRED_GUARD].reg, SCM_PRED_ALWAYS) << std::hex << m->opcode;
    EXPECT_FALSE(plain->pred[SCM_PRED_GUARD].valid);
}

TEST(ScmBackPatch, SamplePredicatePadsAfterAWriteOfP7) {
    for (bool nopBefore : {false, true}) {
        MirKit k(0xFFFE0400u);
        MIR_INST_KRV* w = k.add(EU_OP_MOV, 2);
        w->dstKind = SCM_MK_P;
        w->dstReg = SCM_PRED_ALWAYS;
        hw(k, EU_OP_FADD, 4, {H(1), H(2)});
        MIR_INST_KRV* nop = nopBefore ? k.add(EU_OP_NOP, 0, {I(2)}, 2) : nullptr;
        MIR_INST_KRV* samp = hw(k, EU_OP_SAMP, 8, {H(1), H(2)});
        MIR_INST_KRV* ex = k.add(EU_OP_SAMP_EX, 2);
        k.seal();
        // Calls the single step directly, so the padding seen below is its work and not that of
        // the whole pass. Only the sample is passed in, yet the SAMP_EX after it must be guarded
        // as well.
        scmSetSamplePredicate_krv(k.shader(), samp);
        EXPECT_TRUE(samp->pred[SCM_PRED_GUARD].valid);
        EXPECT_TRUE(ex->pred[SCM_PRED_GUARD].valid);
        ASSERT_EQ(samp->prev->opcode, EU_OP_NOP) << mirProgramListing(k.shader());
        if (nopBefore)
            EXPECT_EQ(nop->src[0].regNum, 2u + 4u) << "the NOP before the sample is lengthened";
        else
            EXPECT_EQ(samp->prev->src[0].regNum, 6u);
    }
}
