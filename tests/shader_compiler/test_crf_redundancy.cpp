// CRF redundancy at the register-pressure peak: the live counts the
// scheduler leaves are set by hand; the program runs the same before and
// after the pass.

#include <gtest/gtest.h>

#include "kit/mir_compare.h"
#include "kit/ra_kit.h"
#include "scm_dfa.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

struct Peak {
    MirKit kit;
    FlowProgram p{kit};
    MIR_INST_KRV* fmov = nullptr;
    MIR_INST_KRV* use = nullptr;
    // Block A: an FMOV of an immediate; block B: the peak; block C: the
    // FMOV's only use. `other` is the highest live count outside B.
    void build(uint32_t peakCount, uint32_t other) {
        // r8 gets its constant through a MOVIMM, so the FMOV below is the only one countFmov() can
        // find in the program as built.
        MIR_INST_KRV* a = p.emit(0, EU_OP_MOVIMM);
        a->dstKind = SCM_MK_R;
        a->dstReg = 8;
        a->src[0] = MirKit::immf(2.0f);
        fmov = p.emit(0, EU_OP_FMOV);
        fmov->dstKind = SCM_MK_R;
        fmov->dstReg = 40;
        fmov->src[0] = MirKit::immf(3.5f);
        fmov->liveCrfCount = other;
        MIR_INST_KRV* toB = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_COND_BRANCH, nullptr);
        toB->compareMode = SCM_CMP_NONE;
        MIR_INST_KRV* hot = p.alu(0, 12, 8, 8);
        hot->liveCrfCount = peakCount;
        // Each branch is emitted without a target and patched once the next instruction exists.
        // Branching to the instruction that follows ends a block without changing what the program
        // computes.
        toB->branchTarget = hot;
        MIR_INST_KRV* toC = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_COND_BRANCH, nullptr);
        toC->compareMode = SCM_CMP_NONE;
        // r40 is written in A, not touched in B and read only here, so it occupies a register
        // across the peak without being needed there.
        use = p.alu(0, SCM_REG_OUTPUT_BASE, 40, 12);
        use->liveCrfCount = other;
        toC->branchTarget = use;
        p.alu(0, SCM_REG_OUTPUT_BASE + 1, 8, 12)->liveCrfCount = other;
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    }
    // Moving the FMOV inserts a copy and deletes the original, so the count stays 1; 2 would mean
    // that the original was left behind, 0 that the value was lost.
    uint32_t countFmov() {
        uint32_t n = 0;
        for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next)
            n += m->opcode == EU_OP_FMOV ? 1u : 0u;
        return n;
    }
};

}  // namespace

TEST(ScmCrfRedundancy, ConstantLiveAcrossThePeakIsRecomputedAfterIt) {
    Peak t;
    t.build(20, 15);
    MirCompareOptions o;
    o.inputSets = 2;
    int32_t r = -1;
    EXPECT_TRUE(mirSameResults(t.kit.shader(), [&] { r = scmRedundantForCRF_krv(t.kit.shader()); }, o));
    EXPECT_EQ(r, SCM_OK);
    EXPECT_EQ(t.countFmov(), 1u);
    ASSERT_NE(t.use->prev, nullptr);
    EXPECT_EQ(t.use->prev->opcode, EU_OP_FMOV) << "the copy stands before the use after the peak";
    EXPECT_EQ(t.use->prev->dstReg, 40u);
    for (MIR_INST_KRV* m = t.kit.routine()->firstMir; m != nullptr && m != t.use->prev; m = m->next)
        EXPECT_NE(m->opcode, EU_OP_FMOV) << "the original before the peak is gone";
}

TEST(ScmCrfRedundancy, SmallGapsAndHugeCountsLeaveTheShader) {
    struct Case {
        uint32_t peak, other;
        bool changed;
    } cases[] = {{20, 16, false}, {20, 15, true}, {300, 10, false}};
    // The gap between the counts decides the first two cases: 20 - 16 = 4 leaves the FMOV in
    // place, 20 - 15 = 5 moves it. The last case has a gap of 290 and still changes nothing,
    // because of the size of the peak itself.
    for (const Case& c : cases) {
        Peak t;
        t.build(c.peak, c.other);
        EXPECT_EQ(scmRedundantForCRF_krv(t.kit.shader()), SCM_OK);
        const bool moved = t.use->prev != nullptr && t.use->prev->opcode == EU_OP_FMOV;
        EXPECT_EQ(moved, c.changed) << c.peak << " over " << c.other;
        EXPECT_EQ(t.countFmov(), 1u);
    }
}

TEST(ScmCrfRedundancy, PredicateAndOverwriteKills) {
    // A candidate guarded by p is killed by a compare writing p; overwritten
    // under the opposite predicate it stays available, under the same one not.
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* d = p.emit(0, EU_OP_FMOV);
    d->dstKind = SCM_MK_R;
    d->dstReg = 40;
    d->src[0] = MirKit::immf(1.0f);
    guard(d, 4100, 0);
    MIR_INST_KRV* same = p.alu(0, 40, 41);
    guard(same, 4100, 0);
    MIR_INST_KRV* opposite = p.alu(0, 40, 41);
    guard(opposite, 4100, 1);
    MIR_INST_KRV* cmp = p.emit(0, EU_OP_FCMP);
    cmp->dstKind = SCM_MK_P;
    cmp->dstReg = 4100;
    p.alu(0, SCM_REG_OUTPUT_BASE, 40);
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
    // The index found here is the bit number of d's definition in cand and gen. The webs must have
    // been made for the CRF class first.
    const uint32_t def = scmFindDefForInst_krv(sh, 40, d, 1);
    ASSERT_NE(def, SCM_NONE);
    std::vector<uint32_t> cand(2, 0), gen(2, 0);
    scmBitSet(cand.data(), def);
    scmDefExprUpdateGenKill_krv(sh, d, 0, gen.data(), nullptr, cand.data(), 2);
    EXPECT_TRUE(scmBitTest(gen.data(), def));
    // d wrote r40 only where predicate 4100 holds, and this overwrite acts only where it does not,
    // so r40 still has the constant wherever d put it.
    scmDefExprUpdateGenKill_krv(sh, opposite, 0, gen.data(), nullptr, cand.data(), 2);
    EXPECT_TRUE(scmBitTest(gen.data(), def));
    scmDefExprUpdateGenKill_krv(sh, same, 0, gen.data(), nullptr, cand.data(), 2);
    EXPECT_FALSE(scmBitTest(gen.data(), def));
    // The overwrite above cleared the bit, so it is set again to test the compare on its own. Once
    // the compare writes 4100, the guard no longer tells where d ran.
    scmBitSet(gen.data(), def);
    scmDefExprUpdateGenKill_krv(sh, cmp, 1, gen.data(), nullptr, cand.data(), 2);
    EXPECT_FALSE(scmBitTest(gen.data(), def));
}
