// Branch delay-slot filling on allocated programs: up to 14 independent
// instructions move behind a conditional branch, a SYNC or a write of the
// condition stops the scan, an IFALL counts the next block's instructions
// too, unconditional branches are left alone, and the allocated program
// computes the same on the interpreter (a taken branch runs its slots).

#include <gtest/gtest.h>

#include "kit/mir_compare.h"
#include "kit/ra_kit.h"
#include "scm_combine.h"
#include "scm_opcodes.gen.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

struct BranchProgram {
    MirKit kit;
    FlowProgram p{kit};
    MIR_INST_KRV* branch = nullptr;
    std::vector<MIR_INST_KRV*> before;   // the instructions in front of the branch, in order
    MIR_INST_KRV* fadd(uint32_t dst, uint32_t a, uint32_t b) {
        MIR_INST_KRV* m = p.alu(0, dst, a, b);
        m->opcode = EU_OP_FADD;
        return m;
    }
    // `independent` instructions in front of the branch on `opcode`; the
    // condition is written first, or last with condLast; a SYNC stands before
    // independent instruction syncAt.
    void build(uint32_t independent, uint32_t opcode, uint32_t compareMode, uint32_t nextBlock, bool condLast = false,
               int syncAt = -1) {
        for (uint32_t r = 0; r < 8; ++r) {
            MIR_INST_KRV* m = p.emit(0, EU_OP_MOVIMM);
            m->dstKind = SCM_MK_R;
            m->dstReg = r;
            m->src[0] = MirKit::immf(0.5f + static_cast<float>(r));
        }
        auto cmp = [&] {
            MIR_INST_KRV* c = p.emit(0, EU_OP_FCMP);
            c->dstKind = SCM_MK_P;
            c->dstReg = 4100;
            c->compareMode = SCM_CMP_GT;
            c->src[0] = MirKit::reg(1);
            c->src[1] = MirKit::reg(0);
            before.push_back(c);
        };
        if (!condLast)
            cmp();
        for (uint32_t i = 0; i < independent; ++i) {
            if (static_cast<int>(i) == syncAt)
                before.push_back(p.emit(0, EU_OP_SYNC));
            before.push_back(fadd(16 + i, i % 8, (i + 3) % 8));
        }
        if (condLast)
            cmp();
        branch = p.branch(0, opcode, SCM_FLOW_IF_PRED, nullptr);
        branch->src[0] = MirKit::pred(4100);
        branch->compareMode = compareMode;
        for (uint32_t i = 0; i < nextBlock; ++i)
            fadd(48 + i, i % 8, (i + 5) % 8);
        // The label: every result reaches an output.
        MIR_INST_KRV* label = fadd(SCM_REG_OUTPUT_BASE, 0, 1);
        branch->branchTarget = label;
        for (uint32_t i = 0; i < independent; ++i)
            fadd(SCM_REG_OUTPUT_BASE + 4 + 4 * i, 16 + i, 0);
        // (The next block's results stay unread: an IFALL runs some of them
        // in its slots when taken.)
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        ASSERT_EQ(allocateRegisters(kit.shader()), SCM_OK);
    }
    // Fills the delay slots, comparing the allocated program before and after
    // (the interpreter does not model SYNC).
    void fill(bool compare = true) {
        if (!compare) {
            ASSERT_EQ(scmFillBranchDelaySlots_krv(kit.shader()), SCM_OK);
            return;
        }
        MirCompareOptions o;
        o.beforeAllocated = o.afterAllocated = true;
        o.inputSets = 2;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmFillBranchDelaySlots_krv(sh), SCM_OK); }, o));
    }
    uint32_t slotsFollowing() const {
        uint32_t n = 0;
        for (MIR_INST_KRV* m = branch->next; m != nullptr && m->delayBranch == branch; m = m->next)
            ++n;
        return n;
    }
};

}  // namespace

TEST(DelaySlots, TwentyCandidatesGiveTheNearestFourteen) {
    BranchProgram b;
    b.build(20, EU_OP_IFANY, SCM_CMP_GT, 2);
    b.fill();
    EXPECT_EQ(b.branch->delaySlotCount, 14u);
    EXPECT_EQ(b.slotsFollowing(), 14u);
    EXPECT_EQ(b.branch->next, b.before[b.before.size() - 14]);
    EXPECT_EQ(b.before[b.before.size() - 15]->next, b.branch);
}

TEST(DelaySlots, SyncStopsTheScan) {
    BranchProgram b;
    b.build(10, EU_OP_IFANY, SCM_CMP_GT, 2, false, 6);
    b.fill(false);
    EXPECT_EQ(b.branch->delaySlotCount, 4u);
    EXPECT_EQ(b.branch->prev->opcode, EU_OP_SYNC);
}

TEST(DelaySlots, ConditionWrittenJustBeforeGivesNone) {
    BranchProgram b;
    b.build(6, EU_OP_IFANY, SCM_CMP_GT, 2, true);
    const MIR_INST_KRV* prev = b.branch->prev;
    b.fill();
    EXPECT_EQ(b.branch->delaySlotCount, 0u);
    EXPECT_EQ(b.branch->prev, prev);
}

TEST(DelaySlots, IfallCountsTheNextBlockUpToFifteen) {
    BranchProgram b;
    b.build(10, EU_OP_IFALL, SCM_CMP_GT, 8);
    b.fill();
    EXPECT_EQ(b.branch->delaySlotCount, 15u);
    uint32_t marked = 0;
    for (MIR_INST_KRV* m = b.kit.routine()->firstMir; m != nullptr; m = m->next)
        marked += m->delayBranch == b.branch ? 1u : 0u;
    EXPECT_EQ(marked, 15u);
}

TEST(DelaySlots, UnconditionalBranchIsLeftAlone) {
    BranchProgram b;
    b.build(6, EU_OP_IFANY, SCM_CMP_NONE, 2);
    const MIR_INST_KRV* prev = b.branch->prev;
    b.fill();
    EXPECT_EQ(b.branch->delaySlotCount, 0u);
    EXPECT_EQ(b.branch->prev, prev);
}

TEST(DelaySlots, OutOfMemoryChangesNothing) {
    BranchProgram b;
    b.build(6, EU_OP_IFANY, SCM_CMP_GT, 2);
    const std::string before = mirProgramListing(b.kit.shader());
    b.kit.fake().failAt(1);
    EXPECT_EQ(scmFillBranchDelaySlots_krv(b.kit.shader()), SCM_E_OUTOFMEMORY);
    b.kit.fake().failAt(0);
    EXPECT_EQ(mirProgramListing(b.kit.shader()), before);
}
