// Branch delay-slot filling on allocated programs: up to 14 independent
// instructions move behind a conditional branch, a SYNC or a write of the
// condition stops the scan, an IFALL counts the next block's instructions
// too, unconditional branches are left alone, and the allocated program
// computes the same on the interpreter (a taken branch runs its slots): an
// IFALL's next-block instructions only when they are switched off then, and
// what the branch group writes or the branch reads keeps its writers and
// readers in front.

#include <gtest/gtest.h>

#include <functional>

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
    // The next block's instructions are guarded by the branch's predicate
    // negated with guardNext (the body an if-converted IFALL jumps over).
    void build(uint32_t independent, uint32_t opcode, uint32_t compareMode, uint32_t nextBlock, bool condLast = false,
               int syncAt = -1, bool guardNext = false) {
        auto movImm = [&](uint32_t r, float v) {
            MIR_INST_KRV* m = p.emit(0, EU_OP_MOVIMM);
            m->dstKind = SCM_MK_R;
            m->dstReg = r;
            m->src[0] = MirKit::immf(v);
        };
        for (uint32_t r = 0; r < 8; ++r)
            movImm(r, 0.5f + static_cast<float>(r));
        // The next block's registers hold a value when the branch skips it.
        for (uint32_t i = 0; i < nextBlock; ++i)
            movImm(48 + i, 100.0f + static_cast<float>(i));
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
        for (uint32_t i = 0; i < nextBlock; ++i) {
            MIR_INST_KRV* m = fadd(48 + i, i % 8, (i + 5) % 8);
            if (guardNext)
                m->pred[SCM_PRED_GUARD] = MIR_PRED_SLOT{4100, 1, 1};
        }
        // The label: every result reaches an output.
        MIR_INST_KRV* label = fadd(SCM_REG_OUTPUT_BASE, 0, 1);
        branch->branchTarget = label;
        for (uint32_t i = 0; i < independent; ++i)
            fadd(SCM_REG_OUTPUT_BASE + 4 + 4 * i, 16 + i, 0);
        for (uint32_t i = 0; i < nextBlock; ++i)
            fadd(SCM_REG_OUTPUT_BASE + 4 + 4 * (independent + i), 48 + i, 0);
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
    // The next block's instructions run in the slots also when the IFALL is
    // taken (it is, here): only those switched off then may count. The
    // interpreter compares every result, the next block's too.
    for (bool guarded : {true, false}) {
        BranchProgram b;
        b.build(10, EU_OP_IFALL, SCM_CMP_GT, 8, false, -1, guarded);
        b.fill();
        const uint32_t want = guarded ? 15u : 10u;
        EXPECT_EQ(b.branch->delaySlotCount, want) << guarded;
        uint32_t marked = 0;
        for (MIR_INST_KRV* m = b.kit.routine()->firstMir; m != nullptr; m = m->next)
            marked += m->delayBranch == b.branch ? 1u : 0u;
        EXPECT_EQ(marked, want) << guarded;
    }
    // The same with the branch reading its predicate negated (IFALL !p over
    // code under p, as the early exit's IFALL !P7): the instructions under p
    // are the ones off when it is taken. (Not run: the interpreter takes a
    // predicate branch on its register as it stands.)
    BranchProgram b;
    b.build(10, EU_OP_IFALL, SCM_CMP_GT, 8, false, -1, true);
    b.branch->src[0].modifier = SCM_MIRMOD_NEG;
    for (MIR_INST_KRV* m = b.branch->next; m != nullptr && m != b.branch->branchTarget; m = m->next)
        m->pred[SCM_PRED_GUARD].negate = 0;
    b.fill(false);
    EXPECT_EQ(b.branch->delaySlotCount, 15u);
}

namespace {

// r0..r7 hold 0.5 + r; p4100 = r1 > r0 (true), p4104 = r0 > r1 (false);
// then `front` in front of the branch (IFANY on p4100 guarded by p4108 when
// `branchGuard`), the branch group `group` combined into the branch, and a
// label that reads r20 and r30 into outputs.
struct GroupProgram {
    MirKit kit;
    FlowProgram p{kit};
    MIR_INST_KRV* branch = nullptr;
    MIR_INST_KRV* movImm(uint32_t r, float v) {
        MIR_INST_KRV* m = p.emit(0, EU_OP_MOVIMM);
        m->dstKind = SCM_MK_R;
        m->dstReg = r;
        m->src[0] = MirKit::immf(v);
        return m;
    }
    MIR_INST_KRV* fadd(uint32_t dst, uint32_t a, uint32_t b) {
        MIR_INST_KRV* m = p.alu(0, dst, a, b);
        m->opcode = EU_OP_FADD;
        return m;
    }
    MIR_INST_KRV* fcmp(uint32_t pred, uint32_t a, uint32_t b) {
        MIR_INST_KRV* c = p.emit(0, EU_OP_FCMP);
        c->dstKind = SCM_MK_P;
        c->dstReg = pred;
        c->compareMode = SCM_CMP_GT;
        c->src[0] = MirKit::reg(a);
        c->src[1] = MirKit::reg(b);
        return c;
    }
    void build(const std::function<void()>& front, const std::function<void()>& group, bool branchGuard = false) {
        for (uint32_t r = 0; r < 8; ++r)
            movImm(r, 0.5f + static_cast<float>(r));
        movImm(20, 20.0f);
        movImm(30, 30.0f);
        fcmp(4100, 1, 0);
        fcmp(4104, 0, 1);
        front();
        group();
        branch = p.branch(0, EU_OP_IFANY, SCM_FLOW_IF_PRED, nullptr);
        branch->src[0] = MirKit::pred(4100);
        branch->compareMode = SCM_CMP_GT;
        if (branchGuard)
            branch->pred[SCM_PRED_GUARD] = MIR_PRED_SLOT{4108, 1, 0};
        fadd(40, 2, 3);
        MIR_INST_KRV* label = fadd(SCM_REG_OUTPUT_BASE, 20, 0);
        branch->branchTarget = label;
        fadd(SCM_REG_OUTPUT_BASE + 4, 30, 0);
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        ASSERT_EQ(allocateRegisters(kit.shader()), SCM_OK);
    }
    void fill() {
        MirCompareOptions o;
        o.beforeAllocated = o.afterAllocated = true;
        o.inputSets = 2;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmFillBranchDelaySlots_krv(sh), SCM_OK); }, o));
    }
};

}  // namespace

TEST(DelaySlots, WhatTheBranchGroupWritesOrTheBranchReadsStaysInFront) {
    struct Case {
        const char* what;
        bool branchGuard;
        // The instruction in front (it must stay there), then the group member.
        std::function<void(GroupProgram&)> front, group;
    } cases[] = {
        {"a source the group writes", false,
         [](GroupProgram& g) { g.fadd(20, 30, 0); },
         [](GroupProgram& g) { g.fadd(30, 2, 3)->mirFlags |= SCM_MIRF_GROUP_NEXT; }},
        {"a guard the group writes", false,
         [](GroupProgram& g) { g.fadd(20, 2, 3)->pred[SCM_PRED_GUARD] = MIR_PRED_SLOT{4104, 1, 0}; },
         [](GroupProgram& g) { g.fcmp(4104, 1, 0)->mirFlags |= SCM_MIRF_GROUP_NEXT; }},
        {"the writer of the branch's guard", true,
         [](GroupProgram& g) {
             g.fcmp(4108, 0, 1);   // false: the branch is switched off
             g.fcmp(4108, 1, 0);   // true
         },
         [](GroupProgram&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupProgram g;
        g.build([&] { c.front(g); }, [&] { c.group(g); }, c.branchGuard);
        MIR_INST_KRV* prev = g.branch->prev;
        g.fill();
        EXPECT_EQ(g.branch->delaySlotCount, 0u);
        EXPECT_EQ(g.branch->prev, prev);
    }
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
