// Back-end clean-up passes: the early exit after P7 writes, copies removed
// inside combined groups, and the release mark of the last input load.

#include <gtest/gtest.h>

#include "kit/scm_test_kit.h"
#include "scm_encode.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

MIR_SRC_REG hw(u32 r) { return MirKit::of(SCM_MK_HW_R, r); }

MIR_INST_KRV* writeP7(MirKit& k, u32 block, u32 routine = 0) {
    MIR_INST_KRV* m = k.add(EU_OP_FCMP, 6144, {hw(1), hw(2)}, block, routine);
    m->dstKind = SCM_MK_P;
    return m;
}

MIR_INST_KRV* filler(MirKit& k, u32 block, u32 routine = 0) {
    MIR_INST_KRV* m = k.add(EU_OP_FADD, 3, {hw(1), hw(2)}, block, routine);
    m->dstKind = SCM_MK_HW_R;
    return m;
}

}  // namespace

TEST(ScmBackendCleanup, EarlyExitAfterP7Writes) {
    {   // far from the EMITMSK: an IFALL on !P7 to it right after the write
        MirKit k(0xFFFF0400u);
        MIR_INST_KRV* w = writeP7(k, 2);
        for (int i = 0; i < 4; ++i)
            filler(k, 2);
        MIR_INST_KRV* emit = k.add(EU_OP_EMITMSK, 2);
        k.seal();
        ASSERT_GE(scmEarlyExitForP7_krv(k.shader()), 0);
        MIR_INST_KRV* b = w->next;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->opcode, EU_OP_IFALL);
        EXPECT_EQ(b->instClass, (u32)SCM_FLOW_EARLY_EXIT);
        EXPECT_EQ(b->src[0].kind, (u32)SCM_MK_P);
        EXPECT_EQ(b->src[0].regNum, 6144u);
        EXPECT_EQ(b->src[0].modifier, (u32)SCM_MIRMOD_NEG);
        EXPECT_EQ(b->branchTarget, emit);
    }
    {   // within four instructions of the EMITMSK: nothing
        MirKit k(0xFFFF0400u);
        MIR_INST_KRV* w = writeP7(k, 2);
        filler(k, 2);
        filler(k, 2);
        filler(k, 2);
        MIR_INST_KRV* emit = k.add(EU_OP_EMITMSK, 2);
        k.seal();
        EXPECT_EQ(scmEarlyExitForP7_krv(k.shader()), 0);
        EXPECT_EQ(w->next->next->next->next, emit);
    }
    {   // a write in a routine other than the EMITMSK's: no branch out of it
        MirKit k(0xFFFF0400u, 2);
        filler(k, 2, 0);
        MIR_INST_KRV* emit = k.add(EU_OP_EMITMSK, 2, 0);
        MIR_INST_KRV* w = writeP7(k, 2, 1);
        for (int i = 0; i < 6; ++i)
            filler(k, 2, 1);
        MIR_INST_KRV* own = k.add(EU_OP_EMITMSK, 2, 1);
        k.sealAll();
        ASSERT_EQ(emit->routineIndex, 0u);
        ASSERT_EQ(w->routineIndex, 1u);
        EXPECT_EQ(scmEarlyExitForP7_krv(k.shader()), 0);
        EXPECT_EQ(w->next->opcode, EU_OP_FADD);
        for (const MIR_INST_KRV* m = k.routine(1)->firstMir; m != nullptr; m = m == own ? nullptr : m->next)
            EXPECT_NE(m->opcode, EU_OP_IFALL);
    }
    {   // no EMITMSK: unchanged
        MirKit k(0xFFFF0400u);
        MIR_INST_KRV* w = writeP7(k, 2);
        for (int i = 0; i < 6; ++i)
            filler(k, 2);
        k.seal();
        EXPECT_EQ(scmEarlyExitForP7_krv(k.shader()), 0);
        EXPECT_EQ(w->next->opcode, EU_OP_FADD);
    }
}

TEST(ScmBackendCleanup, CopiesInsideCombinedGroups) {
    // A copy onto itself goes, unless it sets the condition flags (then it
    // does more than copy).
    struct Case {
        u32 copyReg;
        bool setsFlags;
        bool removed;
    } cases[] = {{5, false, true}, {6, false, false}, {5, true, false}};
    for (const Case& c : cases) {
        MirKit k(0xFFFF0400u);
        MIR_INST_KRV* first = k.add(EU_OP_MOV, 5, {hw(c.copyReg)});
        first->dstKind = SCM_MK_HW_R;
        first->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_END;
        if (c.setsFlags)
            first->mirFlags |= SCM_MIRF_SET_CC;
        first->auxValue = 2;
        MIR_INST_KRV* last = k.add(EU_OP_FADD, 9, {MirKit::of(SCM_MK_IFWD, 0), hw(3)});
        last->dstKind = SCM_MK_HW_R;
        k.seal();
        scmRemoveCopyInstInCombine_krv(k.shader(), first, last);
        EXPECT_EQ(first->opcode == EU_OP_NOP, c.removed);
        if (c.removed) {
            EXPECT_EQ(first->src[0].regNum, 2u) << "the repeat count moves into the NOP";
            EXPECT_EQ(first->auxValue, 0u);
            EXPECT_FALSE(first->mirFlags & SCM_MIRF_GROUP_NEXT);
            EXPECT_EQ(last->src[0].kind, (u32)SCM_MK_HW_R);
            EXPECT_EQ(last->src[0].regNum, 5u);
        } else {
            EXPECT_EQ(last->src[0].kind, (u32)SCM_MK_IFWD);
        }
    }
}

TEST(ScmBackendCleanup, ReleaseOfInputData) {
    {   // the last relevant instruction is an ILD: its release bit
        MirKit k(0xFFFE0400u);
        MIR_INST_KRV* ild = k.add(EU_OP_ILD, 0, {hw(0), MirKit::imm(0x10)});
        filler(k, 2);
        k.seal();
        EXPECT_EQ(scmReleaseILDData_krv(k.ci(), k.shader()), 0);
        EXPECT_EQ(ild->src[1].regNum, 0x2010u);
    }
    {   // a branch met first: a new ILD after it
        MirKit k(0xFFFD0400u);
        k.add(EU_OP_ILD, 0, {hw(0), MirKit::imm(0)});
        MIR_INST_KRV* br = k.branch(EU_OP_B, 7, {hw(0)}, 2);
        filler(k, 2);
        k.seal();
        EXPECT_EQ(scmReleaseILDData_krv(k.ci(), k.shader()), 0);
        ASSERT_NE(br->next, nullptr);
        EXPECT_EQ(br->next->opcode, EU_OP_ILD);
        EXPECT_EQ(br->next->src[1].regNum, 0x3000u);
        EXPECT_EQ(br->next->src[1].kind, (u32)SCM_MK_IMM);
    }
    {   // other stages: nothing
        MirKit k(0xFFFF0400u);
        MIR_INST_KRV* ild = k.add(EU_OP_ILD, 0, {hw(0), MirKit::imm(0)});
        k.seal();
        EXPECT_EQ(scmReleaseILDData_krv(k.ci(), k.shader()), 0);
        EXPECT_EQ(ild->src[1].regNum, 0u);
    }
}
