// The MIR interpreter as an oracle: each capability with a program that a
// wrong interpreter would get wrong (control flow, indexed operands, the
// register files of an allocated program, poison, SEL, condition flags), and
// the comparison helper catching a use before definition and two webs given
// one colour.

#include <gtest/gtest.h>

#include <map>

#include "kit/mir_compare.h"
#include "kit/scm_test_kit.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {
u32 b(float f) { return scmFloatBits_krv(f); }
MIR_SRC_REG R(u32 r) { return MirKit::reg(r); }
MIR_SRC_REG I(u32 v) { return MirKit::imm(v); }
MIR_SRC_REG F(float f) { return MirKit::immf(f); }

bool run(MirKit& kit, MirInterpreter& in, u32 routine = 0) {
    bool ok = in.runRoutine(kit.shader(), routine);
    if (!ok)
        ADD_FAILURE() << in.error << "\n" << mirProgramListing(kit.shader());
    return ok;
}

// A mapper from a fixed table: r[n] -> physical register.
std::function<bool(const MIR_INST_KRV&, u32, bool, u32*)> table(std::map<u32, u32> t) {
    return [t](const MIR_INST_KRV&, u32 reg, bool, u32* phys) {
        auto it = t.find(reg);
        if (it == t.end())
            return false;
        *phys = it->second;
        return true;
    };
}
}  // namespace

TEST(ScmMirInterpreterFlow, DiamondTakesTheBranchTheConditionSelects) {
    MirKit kit;
    MIR_INST_KRV* skip = kit.branch(EU_OP_IB, SCM_CMP_NE, {R(4), I(0)}, 2);
    kit.add(EU_OP_FMOV, 40, {F(1.0f)}, 3);
    MIR_INST_KRV* over = kit.branch(EU_OP_IB, SCM_CMP_ALWAYS, {}, 3);
    MIR_INST_KRV* other = kit.add(EU_OP_FMOV, 40, {F(2.0f)}, 4);
    MIR_INST_KRV* join = kit.add(EU_OP_FADD, 44, {R(40), F(0.5f)}, 5);
    MirKit::jumpTo(skip, other);
    MirKit::jumpTo(over, join);
    kit.seal();
    for (u32 cond : {0u, 5u}) {
        MirInterpreter in;
        in.set(4, cond);
        ASSERT_TRUE(run(kit, in));
        EXPECT_EQ(in.getf(44), cond != 0 ? 2.5f : 1.5f) << cond;
    }
    // Through block indices: without a target instruction, or (blockTargets)
    // in front of a stale one.
    skip->branchTarget = nullptr;
    skip->branchTargetBlock = 4;
    MirInterpreter in;
    in.set(4, 1);
    ASSERT_TRUE(run(kit, in));
    EXPECT_EQ(in.getf(44), 2.5f);
    skip->branchTarget = join;
    in.blockTargets = true;
    ASSERT_TRUE(run(kit, in));
    EXPECT_EQ(in.getf(44), 2.5f);
}

TEST(ScmMirInterpreterFlow, CountedLoopsRunTheirCount) {
    // A register counter (the DX9 loop shape) and the loop-counter form (IBLPC).
    for (bool lpc : {false, true}) {
        for (u32 count : {0u, 3u}) {
            MirKit kit;
            MIR_INST_KRV* init = kit.add(EU_OP_MOVIMM, lpc ? 0 : 16, {I(0)}, 2);
            if (lpc)
                init->dstKind = SCM_MK_LPC;
            kit.add(EU_OP_FMOV, 40, {F(0.0f)}, 2);
            MIR_SRC_REG counter = lpc ? MirKit::of(SCM_MK_LPC, 0) : R(16);
            MIR_INST_KRV* head = kit.branch(lpc ? EU_OP_IBLPC : EU_OP_IB, SCM_CMP_GE, {counter, I(count)}, 3);
            kit.add(EU_OP_FADD, 40, {R(40), R(4)}, 4);
            if (!lpc)
                kit.add(EU_OP_IADD, 16, {R(16), I(1)}, 4);
            MIR_INST_KRV* back = kit.branch(lpc ? EU_OP_IBLPC : EU_OP_IB, SCM_CMP_ALWAYS, {counter, I(count)}, 4, head);
            if (lpc) {
                back->compareExt = 1;   // increment by one
                back->compareAux = 1;
            }
            MIR_INST_KRV* exit = kit.add(EU_OP_FMOV, 44, {R(40)}, 5);
            MirKit::jumpTo(head, exit);
            kit.seal();
            MirInterpreter in;
            in.setf(4, 1.5f);
            ASSERT_TRUE(run(kit, in)) << lpc << " " << count;
            EXPECT_EQ(in.getf(44), 1.5f * count) << lpc << " " << count;
            if (lpc) {
                EXPECT_EQ(in.get(0, SCM_MK_LPC), count);
            }
        }
    }
}

TEST(ScmMirInterpreterFlow, CallsReturnThroughTheLinkRegister) {
    // Routine 1 calls the leaf routine 2, saving the link register around
    // the call (or not); main calls routine 1 twice.
    for (bool save : {true, false}) {
        MirKit kit(0xFFFF0500u, 3);
        kit.add(EU_OP_FMUL, 40, {R(4), F(2.0f)}, 2, 2);
        kit.add(EU_OP_BLR, 2, 2);
        if (save)
            kit.add(EU_OP_MOV, 100, {MirKit::of(SCM_MK_LR, 0)}, 2, 1);
        kit.call(2, 2, 1);
        if (save) {
            MIR_INST_KRV* restore = kit.add(EU_OP_MOV, 0, {R(100)}, 3, 1);
            restore->dstKind = SCM_MK_LR;
        }
        kit.add(EU_OP_BLR, 3, 1);
        kit.call(1, 2);
        kit.add(EU_OP_FADD, 44, {R(40), F(1.0f)}, 3);
        kit.call(1, 4);   // a second call returns to its own site
        kit.add(EU_OP_FADD, 48, {R(40), R(44)}, 5);
        kit.sealAll();
        MirInterpreter in;
        in.setf(4, 3.0f);
        ASSERT_TRUE(run(kit, in)) << save;
        if (save) {
            EXPECT_EQ(in.getf(44), 7.0f);
            EXPECT_EQ(in.getf(48), 13.0f);
        } else {
            EXPECT_FALSE(in.has(44));   // the clobbered link register ended the program early
        }
    }
    // A callee that falls off its end instead of returning is refused.
    MirKit kit(0xFFFF0500u, 2);
    kit.add(EU_OP_FMUL, 40, {R(4), F(2.0f)}, 2, 1);
    kit.call(1, 2);
    kit.sealAll();
    MirInterpreter bad;
    bad.setf(4, 3.0f);
    EXPECT_FALSE(bad.runRoutine(kit.shader()));
    EXPECT_NE(bad.error.find("ends without a return"), std::string::npos) << bad.error;
}

TEST(ScmMirInterpreterFlow, RunawayLoopEndsOnTheStepBudget) {
    MirKit kit;
    kit.add(EU_OP_FMOV, 40, {F(1.0f)}, 2);
    MIR_INST_KRV* self = kit.branch(EU_OP_IB, SCM_CMP_ALWAYS, {}, 3);
    MirKit::jumpTo(self, self);
    kit.seal();
    MirInterpreter in;
    in.stepBudget = 1000;
    EXPECT_FALSE(in.runRoutine(kit.shader()));
    EXPECT_NE(in.error.find("step budget"), std::string::npos) << in.error;
}

TEST(ScmMirInterpreterFlow, KillsArePredicatedAndRecorded) {
    MirKit kit(0xFFFF0400u);
    MIR_INST_KRV* kill = kit.add(EU_OP_TRIVKILL, 2);
    kill->src[0] = R(4);
    kill->src[1] = I(0);
    kill->src[2] = I(0);
    kill->pred[0] = {4100, 1, 0};
    kit.seal();
    for (u32 p : {0u, 1u}) {
        MirInterpreter in;
        in.set(4, 9);
        in.set(4100, p, SCM_MK_P);
        ASSERT_TRUE(run(kit, in));
        EXPECT_EQ(in.killed, p != 0);
        EXPECT_EQ(in.events.size(), p);
    }
}

// A taken branch's delay slots are the instructions encoding keeps: a NOP
// between the branch and its slot is no slot (encoding deletes it), so the
// FMOV after it runs before control moves and the one at the target too.
TEST(ScmMirInterpreterFlow, ANopIsNoDelaySlot) {
    MirKit kit;
    MIR_INST_KRV* br = kit.branch(EU_OP_IB, SCM_CMP_ALWAYS, {}, 2);
    br->delaySlotCount = 1;
    kit.add(EU_OP_NOP, 2);
    kit.add(EU_OP_FMOV, 40, {F(3.0f)}, 2);
    kit.add(EU_OP_FMOV, 44, {F(4.0f)}, 3);   // skipped by the branch
    MIR_INST_KRV* target = kit.add(EU_OP_FADD, 48, {R(40), F(1.0f)}, 4);
    MirKit::jumpTo(br, target);
    kit.seal();
    MirInterpreter in;
    ASSERT_TRUE(run(kit, in));
    EXPECT_EQ(in.getf(48), 4.0f);
    EXPECT_FALSE(in.has(44));
}

// A slot whose predicate is false switches the instruction off even when
// another slot names a predicate nobody wrote; with no slot off, the
// never-written predicate fails the run.
TEST(ScmMirInterpreterFlow, AnOffSlotDecidesOverANeverWrittenOne) {
    MirKit kit;
    MIR_INST_KRV* mov = kit.add(EU_OP_FMOV, 40, {F(1.0f)}, 2);
    mov->pred[0] = {4100, 1, 0};   // never written
    mov->pred[2] = {4104, 1, 0};
    kit.seal();
    MirInterpreter off;
    off.set(4104, 0, SCM_MK_P);
    ASSERT_TRUE(run(kit, off));
    EXPECT_FALSE(off.has(40));
    MirInterpreter on;
    on.set(4104, 0xFFFFFFFFu, SCM_MK_P);
    EXPECT_FALSE(on.runRoutine(kit.shader(), 0));
    EXPECT_NE(on.error.find("p[4100] (slot 0) was never written"), std::string::npos) << on.error;
}

TEST(ScmMirInterpreterFlow, PredicateBranchesHonourTheNegateModifier) {
    // B, IFANY and IFALL on p[4100], plain and negated: taken when the
    // predicate (or its complement) is true, skipping the FMOV of 1.0.
    for (u32 op : {EU_OP_B, EU_OP_IFANY, EU_OP_IFALL}) {
        for (bool negate : {false, true}) {
            for (bool p : {false, true}) {
                MirKit kit;
                MIR_SRC_REG pr = MirKit::pred(4100);
                pr.modifier = negate ? SCM_MIRMOD_NEG : SCM_MIRMOD_NONE;
                MIR_INST_KRV* br = kit.branch(op, SCM_CMP_NONE, {pr}, 2);
                kit.add(EU_OP_FMOV, 40, {F(1.0f)}, 3);
                MIR_INST_KRV* join = kit.add(EU_OP_FMOV, 44, {F(2.0f)}, 4);
                MirKit::jumpTo(br, join);
                kit.seal();
                MirInterpreter in;
                in.set(4100, p ? 0xFFFFFFFFu : 0u, SCM_MK_P);
                ASSERT_TRUE(run(kit, in)) << mirHex(op);
                const bool taken = p != negate;
                EXPECT_EQ(in.has(40), !taken) << mirHex(op) << " negate " << negate << " p " << p;
                EXPECT_EQ(in.getf(44), 2.0f);
            }
        }
    }
}

TEST(ScmMirInterpreterFlow, ABreakRetargetedToItsEndLoopLeavesTheLoop) {
    // r8 = 0; loop { r8 += 1; if (r8 == 3) break (to the ENDLOOP back-branch,
    // as block building leaves it); } r12 = r8 + 10. The loop ends with r8 = 3.
    MirKit kit;
    kit.add(EU_OP_MOVIMM, 8, {I(0)}, 2);
    MIR_INST_KRV* body = kit.add(EU_OP_IADD, 8, {R(8), I(1)}, 3);
    MIR_INST_KRV* brk = kit.branch(EU_OP_IB, SCM_CMP_EQ, {R(8), I(3)}, 3);
    brk->instClass = SCM_FLOW_BREAK;
    MIR_INST_KRV* back = kit.branch(EU_OP_IB, SCM_CMP_ALWAYS, {}, 4, body);
    back->instClass = SCM_FLOW_ENDLOOP;
    MirKit::jumpTo(brk, back);
    kit.add(EU_OP_IADD, 12, {R(8), I(10)}, 5);
    kit.seal();
    MirInterpreter in;
    ASSERT_TRUE(run(kit, in));
    EXPECT_EQ(in.get(8), 3u);
    EXPECT_EQ(in.get(12), 13u);
    // A plain jump to the back-branch (a continue) still goes round.
    brk->instClass = SCM_FLOW_CONTINUE;
    MirInterpreter loops;
    loops.stepBudget = 200;
    EXPECT_FALSE(loops.runRoutine(kit.shader()));
    EXPECT_NE(loops.error.find("step budget"), std::string::npos) << loops.error;
}

TEST(ScmMirInterpreterFlow, ATailCallReturnsThroughTheLinkRegisterItsCallerSet) {
    // Routine 1 ends with a call of the leaf routine 2 and a return: it
    // saves the link register (into r100, or on the scratch stack), calls,
    // restores and returns. As a tail call the four become one branch to
    // routine 2's entry, whose return then goes back to main directly.
    // Main calls routine 1 twice; every shape gives r44 = 3 x 2 + 1 and
    // r48 = 3 x 2 + 7.
    enum Shape { kSaveInRegister, kSaveOnScratch, kTail };
    for (Shape shape : {kSaveInRegister, kSaveOnScratch, kTail}) {
        MirKit kit(0xFFFF0500u, 3);
        MIR_INST_KRV* entry = kit.add(EU_OP_FMUL, 40, {R(4), F(2.0f)}, 2, 2);
        kit.add(EU_OP_BLR, 2, 2);
        if (shape == kTail) {
            kit.branch(EU_OP_B_2SRC, SCM_CMP_ALWAYS, {}, 2, entry, 1);
        } else {
            if (shape == kSaveInRegister) {
                kit.add(EU_OP_MOV, 100, {MirKit::of(SCM_MK_LR, 0)}, 2, 1);
            } else {
                MIR_INST_KRV* st = kit.add(EU_OP_ITMS, 0, {MirKit::of(SCM_MK_LR, 0), I(6)}, 2, 1);
                st->dstKind = SCM_MK_VOID;
            }
            kit.call(2, 2, 1);
            if (shape == kSaveInRegister) {
                kit.add(EU_OP_MOV, 0, {R(100)}, 3, 1)->dstKind = SCM_MK_LR;
            } else {
                MIR_INST_KRV* ld = kit.add(EU_OP_ITML, 0, {MirKit::of(SCM_MK_VOID, 0), I(6)}, 3, 1);
                ld->dstKind = SCM_MK_LR;
            }
            kit.add(EU_OP_BLR, 3, 1);
        }
        kit.call(1, 2);
        kit.add(EU_OP_FADD, 44, {R(40), F(1.0f)}, 3);
        kit.call(1, 4);
        kit.add(EU_OP_FADD, 48, {R(40), F(7.0f)}, 5);
        kit.sealAll();
        MirInterpreter in;
        in.setf(4, 3.0f);
        ASSERT_TRUE(run(kit, in)) << shape;
        EXPECT_EQ(in.getf(44), 7.0f) << shape;
        EXPECT_EQ(in.getf(48), 13.0f) << shape;
        // Allocated (tail calls are made after register allocation).
        MirInterpreter phys;
        phys.allocated = true;
        phys.mapper = table({{4, 0}, {40, 1}, {44, 2}, {48, 3}, {100, 4}});
        phys.set(0, b(3.0f), SCM_MK_HW_R);
        ASSERT_TRUE(run(kit, phys)) << shape;
        EXPECT_EQ(phys.get(2, SCM_MK_HW_R), b(7.0f)) << shape;
        EXPECT_EQ(phys.get(3, SCM_MK_HW_R), b(13.0f)) << shape;
    }
}

TEST(ScmMirInterpreterHonesty, TheLinkRegisterStartsWithTheProgramsReturnAddress) {
    // The main routine saves the link register around its call, as the
    // hull-shader phases are called (it used to read as poison there, before
    // any call wrote it): the run goes through, the main routine's return
    // ends the program, and the link register is no program input (nothing
    // seeded, the same in every input set).
    MirKit kit(0xFFFF0500u, 2);
    kit.add(EU_OP_FMUL, 40, {R(4), F(2.0f)}, 2, 1);
    kit.add(EU_OP_BLR, 2, 1);
    kit.add(EU_OP_MOV, 100, {MirKit::of(SCM_MK_LR, 0)}, 2);
    kit.call(1, 2);
    kit.add(EU_OP_MOV, 0, {R(100)}, 3)->dstKind = SCM_MK_LR;
    kit.add(EU_OP_FADD, 44, {R(40), F(1.0f)}, 3);
    kit.add(EU_OP_FMOV, SCM_REG_OUTPUT_BASE, {R(44)}, 3);
    kit.add(EU_OP_BLR, 3);
    kit.add(EU_OP_FMOV, SCM_REG_OUTPUT_BASE + 1, {F(5.0f)}, 4);   // after the return: never runs
    kit.sealAll();
    MirInterpreter in;
    in.setf(4, 3.0f);
    ASSERT_TRUE(run(kit, in));
    EXPECT_EQ(in.getf(SCM_REG_OUTPUT_BASE), 7.0f);
    EXPECT_FALSE(in.has(SCM_REG_OUTPUT_BASE + 1));
    EXPECT_EQ(in.seeded.count({SCM_MK_LR, 0}), 0u);
    EXPECT_TRUE(mirSameResults(kit.shader(), [] {}));
    // A called routine that returns through the main routine's saved value
    // (a restore in the wrong place) is refused.
    MirKit bad(0xFFFF0500u, 2);
    bad.add(EU_OP_MOV, 0, {R(100)}, 2, 1)->dstKind = SCM_MK_LR;
    bad.add(EU_OP_BLR, 2, 1);
    bad.add(EU_OP_MOV, 100, {MirKit::of(SCM_MK_LR, 0)}, 2);
    bad.call(1, 2);
    bad.add(EU_OP_FMOV, SCM_REG_OUTPUT_BASE, {F(1.0f)}, 3);
    bad.sealAll();
    MirInterpreter wrong;
    EXPECT_FALSE(wrong.runRoutine(bad.shader()));
    EXPECT_NE(wrong.error.find("program's own return address"), std::string::npos) << wrong.error;
}

TEST(ScmMirInterpreterOperands, IndexedOperandsUseTheIndexRegister) {
    MirKit kit;
    // x0[r8 + 1] read and x0[r8 + 2] written (r8 a vector index, the offsets
    // channel + 4 x register); a kind-1 read through the address register.
    kit.add(EU_OP_FMOV, 40, {MirKit::indexed(SCM_MK_R_XS, 0, 8, 1)}, 2);
    MIR_INST_KRV* st = kit.add(EU_OP_FMOV, 8, {F(5.0f)}, 2);
    st->dstKind = SCM_MK_R_XS;
    st->dstIndexReg = 0;
    st->dstIndexOffset = 2;
    st->dstIndexKind = SCM_MK_R;
    kit.add(EU_OP_FMOV, 44, {MirKit::indexed(SCM_MK_R_I, 0xFFFF, 0, 3, SCM_MK_ADR)}, 2);
    // The same read after the index-base patch: the addition r[5604] = (r8 << 2) + 1
    // serves it, and the operand reads x0[r5604 + 0].
    MIR_INST_KRV* sum = kit.add(EU_OP_IADD_INDEX, 5604, {R(8), I(1), I(0)}, 2);
    sum->srcSwapped = 2;
    MIR_INST_KRV* user = kit.add(EU_OP_FMOV, 48, {MirKit::indexed(SCM_MK_R_XS, 0, 5604, 0)}, 2);
    sum->servedInst = user;
    kit.seal();
    MirInterpreter in;
    in.set(8, 1);
    in.set(0, 2, SCM_MK_ADR);
    in.setf(SCM_REG_INDEXED_BASE + 5, 7.0f);
    in.setf(SCM_REG_OUTPUT_BASE + 11, 9.0f);
    ASSERT_TRUE(run(kit, in));
    EXPECT_EQ(in.getf(40), 7.0f);
    EXPECT_EQ(in.getf(SCM_REG_INDEXED_BASE + 6), 5.0f);
    EXPECT_EQ(in.getf(44), 9.0f);
    EXPECT_EQ(in.getf(48), 7.0f);
    // An unset index register fails the run.
    MirInterpreter unset;
    unset.setf(SCM_REG_INDEXED_BASE + 5, 7.0f);
    EXPECT_FALSE(unset.runRoutine(kit.shader()));
    EXPECT_NE(unset.error.find("index register"), std::string::npos) << unset.error;
}

TEST(ScmMirInterpreterOperands, ConstantsAreReadThroughTheirBanks) {
    MirKit kit(0xFFFF0300u);
    MIR_SRC_REG c = MirKit::of(SCM_MK_CONST_SLOT, 1u + 4u * 5u + 16384u * 2u);   // bank 2, element 5, channel y
    kit.add(EU_OP_FMOV, 40, {c}, 2);
    // The same constant through a CLD of its address word (element | bank << 12 | channel << 20).
    kit.add(EU_OP_CLD, 44, {I(5u | (2u << 12) | (1u << 20))}, 2);
    kit.seal();
    MirInterpreter in;
    in.memory.setConstant(2, 5, 1, b(6.5f));
    ASSERT_TRUE(run(kit, in));
    EXPECT_EQ(in.getf(40), 6.5f);
    EXPECT_EQ(in.getf(44), 6.5f);
}

TEST(ScmMirInterpreterOperands, SelectorsMustAgreeWithTheRegister) {
    MirKit kit;
    MIR_INST_KRV* m = kit.add(EU_OP_FMOV, 41, {R(5)}, 2);
    m->src[0].chanBits = 1u << SCM_CHAN_SEL_SHIFT;   // channel y: agrees with r[5]
    m->dstFlags = 1u << SCM_DSTF_CHAN_SHIFT;         // channel y: agrees with r[41]
    kit.seal();
    MirInterpreter in;
    in.set(5, 1);
    ASSERT_TRUE(run(kit, in));
    m->src[0].regNum = 6;   // moved to channel z, the selector left behind
    in.set(6, 1);
    EXPECT_FALSE(in.runRoutine(kit.shader()));
    EXPECT_NE(in.error.find("selects channel 1"), std::string::npos) << in.error;
}

TEST(ScmMirInterpreterHonesty, PoisonedReadsAndRefusals) {
    {
        // r[44] = r[40] + 1 with r[40] never written holds poison, and so
        // does r[45] = r[44] x 2; r[46] = 3 over nothing does not. Poison
        // that goes no further leaves the run standing.
        MirKit kit;
        kit.add(EU_OP_FADD, 44, {R(40), F(1.0f)}, 2);
        kit.add(EU_OP_FMUL, 45, {R(44), F(2.0f)}, 2);
        kit.add(EU_OP_FMOV, 46, {F(3.0f)}, 2);
        kit.seal();
        MirInterpreter in;
        EXPECT_TRUE(in.runRoutine(kit.shader())) << in.error;
        EXPECT_TRUE(in.poisoned(44));
        EXPECT_TRUE(in.poisoned(45));
        EXPECT_FALSE(in.poisoned(46));
        EXPECT_EQ(in.getf(46), 3.0f);
    }
    // Poison that reaches a guard, an emit or a store fails the run at the
    // instruction it reaches, naming where it came from.
    struct Reach {
        const char* what;
        const char* at;
    };
    const Reach reaches[] = {{"a guard", "MOVIMM"}, {"an emit", "EMIT"}, {"a store", "ITMS"}};
    for (const Reach& r : reaches) {
        MirKit kit;
        kit.add(EU_OP_FADD, 44, {R(40), F(1.0f)}, 2);
        if (std::string(r.what) == "a guard") {
            MIR_INST_KRV* cmp = kit.add(EU_OP_FCMP, 4100, {R(44), F(0.0f)}, 2);
            cmp->dstKind = SCM_MK_P;
            cmp->compareMode = SCM_CMP_GT;
            kit.add(EU_OP_MOVIMM, 48, {MirKit::imm(1)})->pred[0] = {4100, 1, 0};
        } else if (std::string(r.what) == "an emit") {
            MIR_INST_KRV* e = kit.add(EU_OP_EMIT, 2);
            e->src[0] = MirKit::reg(44);
            e->src[1] = MirKit::imm(49);
            e->mirFlags = (e->mirFlags & ~SCM_MIRF_CHAN_MASK) | (1ull << SCM_MIRF_CHAN_SHIFT);
        } else {
            kit.add(EU_OP_MOVIMM, 8, {MirKit::imm(0)});
            MIR_INST_KRV* st = kit.add(EU_OP_ITMS, 2);
            st->dstKind = SCM_MK_R;
            st->dstReg = 8;
            st->src[0] = MirKit::reg(44);
            st->src[1] = MirKit::imm(4);
        }
        kit.seal();
        MirInterpreter in;
        EXPECT_FALSE(in.runRoutine(kit.shader())) << r.what;
        EXPECT_NE(in.error.find(r.at), std::string::npos) << r.what << ": " << in.error;
        EXPECT_NE(in.error.find("k0[40], which no instruction wrote"), std::string::npos) << r.what << ": " << in.error;
        EXPECT_TRUE(in.events.empty() && in.effects.empty()) << r.what;
    }
    // Nothing-written forms are refused, and the destination is left alone.
    struct Case {
        const char* what;
        u32 opcode, compare, format;
    };
    const Case cases[] = {
        {"FCMP code 0", EU_OP_FCMP, SCM_CMP_NONE, 0},
        {"FCMP code 7", EU_OP_FCMP, SCM_CMP_ALWAYS, 0},
        {"FLTFX with another format", EU_OP_FLTFX, 0, 0x47C1},
    };
    for (const Case& c : cases) {
        MirKit kit;
        MIR_INST_KRV* m = kit.add(c.opcode, 44, {F(2.0f), c.format ? I(c.format) : F(1.0f)}, 2);
        m->compareMode = c.compare;
        m->dstShift = 1;
        kit.seal();
        MirInterpreter in;
        in.setf(44, 3.0f);
        EXPECT_FALSE(in.runRoutine(kit.shader())) << c.what;
        EXPECT_FALSE(in.error.empty()) << c.what;
        EXPECT_EQ(in.getf(44), 3.0f) << c.what;
    }
}

TEST(ScmMirInterpreterOps, ConversionControlsRoundAndScaleAsTheirBitsSay) {
    // FLTFX: 0x47C0 truncates (the table's form), 0x7C0 rounds to nearest
    // even (mova), 0xC7C0 rounds down (arl), 0x450 takes 16 fraction bits;
    // FXTFL 0x450 reads 16 fraction bits. Before, every control but 0x47C0
    // (and FXTFL's 0x07C0) failed the run as not modelled.
    struct Case {
        u32 opcode, control, in;
        bool isSigned;
        u32 expect;
    };
    const u32 m5 = static_cast<u32>(-2), m3 = static_cast<u32>(-3), m1 = static_cast<u32>(-1);
    const Case cases[] = {
        {EU_OP_FLTFX, 0x47C0, b(2.5f), true, 2},   {EU_OP_FLTFX, 0x47C0, b(-2.7f), true, m5},
        {EU_OP_FLTFX, 0x7C0, b(2.5f), true, 2},    {EU_OP_FLTFX, 0x7C0, b(3.5f), true, 4},
        {EU_OP_FLTFX, 0x7C0, b(-2.7f), true, m3},  {EU_OP_FLTFX, 0x7C0, b(1.4f), true, 1},
        {EU_OP_FLTFX, 0xC7C0, b(-0.5f), true, m1}, {EU_OP_FLTFX, 0xC7C0, b(1.9f), true, 1},
        {EU_OP_FLTFX, 0x450, b(0.5f), false, 32768}, {EU_OP_FLTFX, 0x450, b(1.0f), false, 65536},
        {EU_OP_FLTFX, 0x450, b(-0.25f), true, static_cast<u32>(-16384)},
        {EU_OP_FXTFL, 0x450, 32768, false, b(0.5f)}, {EU_OP_FXTFL, 0x450, 0xFFFF8000u, true, b(-0.5f)},
        {EU_OP_FXTFL, 0x450, 65536 + 16384, false, b(1.25f)},
        {EU_OP_FXTFL, 0x7C0, 7, true, b(7.0f)},
    };
    for (const Case& c : cases) {
        MirKit kit;
        MIR_INST_KRV* m = kit.add(c.opcode, 44, {I(c.in), I(c.control)}, 2);
        if (c.isSigned)
            m->mirFlags |= SCM_MIRF_SIGNED;
        kit.seal();
        MirInterpreter in;
        ASSERT_TRUE(in.runRoutine(kit.shader())) << in.error;
        EXPECT_EQ(in.get(44), c.expect) << mirHex(c.opcode) << " " << mirHex(c.control) << " of " << mirHex(c.in);
    }
    MirKit other;
    other.add(EU_OP_FXTFL, 44, {I(1), I(0x451)}, 2);
    other.seal();
    MirInterpreter in;
    EXPECT_FALSE(in.runRoutine(other.shader()));
    EXPECT_NE(in.error.find("conversion format 0x451"), std::string::npos) << in.error;
}

TEST(ScmMirInterpreterHonesty, SelIsAPlainBitSelect) {
    // t = SEL(1, ~0, c); d = t & r3. Its correct rewrite keeps the AND of the
    // small integer; the wrong one drops it.
    auto build = [](MirKit& kit, int form) {
        if (form == 0) {
            kit.add(EU_OP_SEL, 40, {I(1), I(0xFFFFFFFFu), R(8)}, 2);
            kit.add(EU_OP_AND, 44, {R(40), R(12)}, 2);
        } else if (form == 1) {
            kit.add(EU_OP_AND, 40, {R(12), I(1)}, 2);
            kit.add(EU_OP_SEL, 44, {R(40), R(12), R(8)}, 2);
        } else {
            kit.add(EU_OP_SEL, 44, {I(0), R(12), R(8)}, 2);
        }
        kit.seal();
    };
    MirKit original, correct, wrong;
    build(original, 0);
    build(correct, 1);
    build(wrong, 2);
    MirCompareOptions o;
    o.liveOut = {{SCM_MK_R, 44}};
    o.compareAllWritten = false;
    EXPECT_TRUE(mirSameResults(original.shader(), correct.shader(), o));
    EXPECT_FALSE(mirSameResults(original.shader(), wrong.shader(), o));
    MirInterpreter in;
    in.set(8, 0);
    in.set(12, 1);
    ASSERT_TRUE(run(correct, in));
    EXPECT_EQ(in.get(44), 1u);   // a denormal bit pattern selected as it is
}

TEST(ScmMirInterpreterHonesty, SetCcSetsTheFlagPredicates) {
    for (u32 x : {1u, 2u}) {
        MirKit kit;
        MIR_INST_KRV* sub = kit.add(EU_OP_ISUB, 40, {I(x), I(1)}, 2);
        sub->mirFlags |= SCM_MIRF_SET_CC;
        MIR_INST_KRV* mov = kit.add(EU_OP_MOV, 16, {I(77)}, 2);
        mov->pred[0] = {SCM_PRED_FLAG_ZERO, 1, 0};
        kit.seal();
        MirInterpreter in;
        ASSERT_TRUE(run(kit, in));
        EXPECT_EQ(in.has(16), x == 1) << x;
        EXPECT_EQ(in.get(SCM_PRED_FLAG_CARRY, SCM_MK_P), 0u);   // 1 - 1 and 2 - 1 borrow nothing
    }
    // A flag the opcode does not produce cannot be read.
    MirKit kit;
    MIR_INST_KRV* add = kit.add(EU_OP_FADD, 40, {F(1.0f), F(1.0f)}, 2);
    add->mirFlags |= SCM_MIRF_SET_CC;
    MIR_INST_KRV* mov = kit.add(EU_OP_MOV, 16, {I(77)}, 2);
    mov->pred[0] = {SCM_PRED_FLAG_CARRY, 1, 0};
    kit.seal();
    MirInterpreter in;
    EXPECT_FALSE(in.runRoutine(kit.shader()));
    EXPECT_NE(in.error.find("p[5148]"), std::string::npos) << in.error;
}

TEST(ScmMirInterpreterHonesty, FlagsFollowTheWrittenValueOfEveryProducer) {
    // The producers a compare against zero may be replaced by: the flags come
    // from the value written. r4..r7 = 1, 2, 3, 4 and r8..r11 = -1, -1, 0, 0.5
    // (the dot product -1 - 2 + 0 + 2 = -1). Before, a repeated FMAC or IMAC
    // could not set flags at all, and the accumulating forms took them
    // before saturation.
    struct Case {
        const char* what;
        std::function<MIR_INST_KRV*(MirKit&)> build;
        bool negative, zero;
    };
    const Case cases[] = {
        {"FMAC.r4", [](MirKit& k) { MIR_INST_KRV* m = k.add(EU_OP_FMAC, 40, {R(4), R(8)}, 2); m->auxValue = 3; return m; },
         true, false},
        {"FMAC.r4.sat (-1 saturates to 0)",
         [](MirKit& k) {
             MIR_INST_KRV* m = k.add(EU_OP_FMAC, 40, {R(4), R(8)}, 2);
             m->auxValue = 3;
             m->dstResultMod = 1;
             return m;
         },
         false, true},
        {"IMAC24.r2 of 3 x -3 + 3 x 3",
         [](MirKit& k) {
             MIR_INST_KRV* m = k.add(EU_OP_IMAC24, 40, {R(12), I(3)}, 2);
             m->auxValue = 1;
             return m;
         },
         false, true},
        {"FMUL.sat of -2", [](MirKit& k) {
             MIR_INST_KRV* m = k.add(EU_OP_FMUL, 40, {F(-1.0f), F(2.0f)}, 2);
             m->dstResultMod = 1;
             return m;
         },
         false, true},
        {"SHRI.s of -8 by 1", [](MirKit& k) {
             MIR_INST_KRV* m = k.add(EU_OP_SHRI, 40, {I(static_cast<u32>(-8)), I(1)}, 2);
             m->mirFlags |= SCM_MIRF_SIGNED;
             return m;
         },
         true, false},
        {"FRC of 2.0", [](MirKit& k) { return k.add(EU_OP_FRC, 40, {F(2.0f)}, 2); }, false, true},
    };
    for (const Case& c : cases) {
        MirKit kit;
        c.build(kit)->mirFlags |= SCM_MIRF_SET_CC;
        MIR_INST_KRV* neg = kit.add(EU_OP_MOV, 16, {I(1)}, 2);
        neg->pred[0] = {SCM_PRED_FLAG_NEGATIVE, 1, 0};
        MIR_INST_KRV* zero = kit.add(EU_OP_MOV, 20, {I(2)}, 2);
        zero->pred[0] = {SCM_PRED_FLAG_ZERO, 1, 0};
        kit.seal();
        MirInterpreter in;
        const float a[4] = {1.0f, 2.0f, 3.0f, 4.0f}, bv[4] = {-1.0f, -1.0f, 0.0f, 0.5f};
        for (u32 i = 0; i < 4; ++i) {
            in.setf(4 + i, a[i]);
            in.setf(8 + i, bv[i]);
        }
        in.set(12, static_cast<u32>(-3));
        in.set(13, 3);
        ASSERT_TRUE(in.runRoutine(kit.shader())) << c.what << ": " << in.error;
        EXPECT_EQ(in.has(16), c.negative) << c.what;
        EXPECT_EQ(in.has(20), c.zero) << c.what;
    }
}

TEST(ScmMirInterpreterAllocated, KindSixteenAndKindZeroShareTheFile) {
    MirKit kit;
    MIR_INST_KRV* w = kit.add(EU_OP_FMOV, 8, {F(3.0f)}, 2);
    w->dstKind = SCM_MK_HW_R;
    kit.add(EU_OP_FADD, 12, {MirKit::of(SCM_MK_HW_R, 8), F(1.0f)}, 2);
    kit.add(EU_OP_FADD, 16, {R(12), R(4)}, 2);
    kit.seal();
    MirInterpreter virt;
    virt.setf(4, 0.5f);
    ASSERT_TRUE(run(kit, virt));
    EXPECT_EQ(virt.getf(12), 4.0f);
    // Allocated: r12 lives in physical register 9, r4 in 5, r16 in 8 (the
    // hw[8] value is dead by then).
    MirInterpreter in;
    in.allocated = true;
    in.mapper = table({{12, 9}, {4, 5}, {16, 8}});
    in.set(5, b(0.5f), SCM_MK_HW_R);
    ASSERT_TRUE(run(kit, in));
    EXPECT_EQ(in.get(9, SCM_MK_HW_R), b(4.0f));
    u32 v = 0;
    ASSERT_TRUE(in.finalValue(16, &v));
    EXPECT_EQ(v, b(4.5f));
    EXPECT_EQ(in.get(8, SCM_MK_HW_R), b(4.5f));
}

TEST(ScmMirInterpreterAllocated, TwoOverlappingWebsOnOneColourDiffer) {
    // r40 and r44 are both live at the FADD; r48 is the result.
    MirKit kit;
    kit.add(EU_OP_FMUL, 40, {R(4), F(2.0f)}, 2);
    kit.add(EU_OP_FMUL, 44, {R(8), F(3.0f)}, 2);
    kit.add(EU_OP_FADD, 48, {R(40), R(44)}, 2);
    kit.seal();
    MirCompareOptions o;
    o.liveOut = {{SCM_MK_R, 48}};
    o.afterAllocated = true;
    o.afterMapper = table({{4, 0}, {8, 1}, {40, 2}, {44, 3}, {48, 2}});
    EXPECT_TRUE(mirSameResults(kit.shader(), kit.shader(), o));
    o.afterMapper = table({{4, 0}, {8, 1}, {40, 2}, {44, 2}, {48, 3}});
    ::testing::AssertionResult r = mirSameResults(kit.shader(), kit.shader(), o);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("r[48]"), std::string::npos) << r.message();
}

TEST(ScmMirInterpreterAllocated, SpillsAndFillsGoThroughTheirSlots) {
    // After allocation: r40 spilled from hw[2] to slot 3 and filled back into hw[2].
    for (u32 fillSlot : {3u, 4u}) {
        MirKit kit;
        MIR_INST_KRV* mul = kit.add(EU_OP_FMUL, 2, {MirKit::of(SCM_MK_HW_R, 0), F(2.0f)}, 2);
        mul->dstKind = SCM_MK_HW_R;
        MIR_INST_KRV* st = kit.add(EU_OP_ITMS, 0, {MirKit::of(SCM_MK_HW_R, 2), I(3)}, 2);
        st->dstKind = SCM_MK_VOID;
        MIR_INST_KRV* other = kit.add(EU_OP_FMOV, 2, {F(9.0f)}, 2);
        other->dstKind = SCM_MK_HW_R;
        MIR_INST_KRV* ld = kit.add(EU_OP_ITML, 2, {MirKit::of(SCM_MK_VOID, 0), I(fillSlot)}, 2);
        ld->dstKind = SCM_MK_HW_R;
        MIR_INST_KRV* use = kit.add(EU_OP_FADD, 4, {MirKit::of(SCM_MK_HW_R, 2), F(1.0f)}, 2);
        use->dstKind = SCM_MK_HW_R;
        kit.seal();
        MirInterpreter in;
        in.allocated = true;
        in.set(0, b(1.5f), SCM_MK_HW_R);
        bool ok = in.runRoutine(kit.shader());
        EXPECT_EQ(ok, fillSlot == 3) << in.error;
        if (ok)
            EXPECT_EQ(in.get(4, SCM_MK_HW_R), b(4.0f));
        else
            EXPECT_NE(in.error.find("spill slot 0x4"), std::string::npos) << in.error;
    }
}

TEST(ScmMirCompare, CatchesAUseBeforeItsDefinition) {
    MirKit kit;
    MIR_INST_KRV* def = kit.add(EU_OP_FMOV, 40, {R(4)}, 2);
    kit.add(EU_OP_FADD, 44, {R(40), F(1.0f)}, 2);
    kit.seal();
    MirCompareOptions o;
    o.liveOut = {{SCM_MK_R, 44}};
    ::testing::AssertionResult r = mirSameResults(kit.shader(), [&] {
        // A wrong pass: the definition moves below its use.
        scmMoveMirInst_krv(kit.shader(), 0, kit.block(2), def, kit.block(2), kit.routine()->lastMir);
    }, o);
    EXPECT_FALSE(r);
    std::string msg = r.message();
    EXPECT_NE(msg.find("program after fails"), std::string::npos) << msg;
    EXPECT_NE(msg.find("which no instruction wrote"), std::string::npos) << msg;
    EXPECT_NE(msg.find("before:\n[0] FMOV r[40] <- r[4]"), std::string::npos) << msg;
}

TEST(ScmMirPrinter, PrintsEveryFieldAPassCanChange) {
    MirKit kit;
    MIR_INST_KRV* m = kit.add(EU_OP_IADD, 40, {MirKit::indexed(SCM_MK_R_XS, 2, 8, 5), I(3)}, 2);
    m->pred[3] = {6144, 1, 1};
    m->mirFlags |= SCM_MIRF_SIGNED | SCM_MIRF_SET_CC;
    m->dstResultMod = 1;
    m->dstShift = 13;
    m->srcSwapped = -2;
    m->auxValue = 1;
    EXPECT_EQ(printMir(m), "(3:!p[6144]) IADD.r2.s.cc.sat.d8.sh-2 r[40] <- x2[r[8] + 5], imm(0x3)");
    MIR_INST_KRV* cmp = kit.add(EU_OP_FCMP, 4100, {R(4), MirKit::of(SCM_MK_CONST_SLOT, 16384u + 9u)}, 2);
    cmp->dstKind = SCM_MK_P;
    cmp->compareMode = SCM_CMP_LE;
    EXPECT_EQ(printMir(cmp), "FCMP.le p[4100] <- r[4], c[1:2.1]");
    MIR_INST_KRV* br = kit.branch(EU_OP_IB, SCM_CMP_ALWAYS, {}, 3, m);
    kit.seal();
    EXPECT_EQ(printMirList({m, cmp, br}).substr(printMirList({m, cmp, br}).rfind("[2]")), "[2] IB.always -> [0]\n");
}

TEST(ScmMirInterpreterOps, OpcodesOutsideTheFoldingTable) {
    struct Case {
        const char* what;
        std::function<void(MirKit&)> build;   // leaves its result in r[40]
        u32 expect;
    };
    auto setup = [](MirKit& k, u32 width, u32 offset) { k.add(EU_OP_SETSR, 40, {I(width), I(offset)}, 2); };
    const Case cases[] = {
        // The multiply-accumulate family writes the sum of its products
        // alone: the old value of the destination (1.0, 10, 5) takes no part.
        {"FMAC writes the sum of the products of every repetition to channel 0",
         [](MirKit& k) {
             k.add(EU_OP_FMOV, 40, {F(1.0f)}, 2);
             k.add(EU_OP_FMAC, 40, {R(4), R(8)}, 2)->auxValue = 1;
         },
         b(2.0f * 4.0f + 3.0f * 5.0f)},
        {"FMAC of four repetitions into a register nobody wrote is a dot product",
         [](MirKit& k) { k.add(EU_OP_FMAC, 40, {R(4), R(8)}, 2)->auxValue = 3; },
         b(2.0f * 4.0f + 3.0f * 5.0f + 12.0f * 6.0f + 17.0f * 7.0f)},
        {"IMAC24", [](MirKit& k) { k.add(EU_OP_MOVIMM, 40, {I(10)}, 2); k.add(EU_OP_IMAC24, 40, {I(3), I(4)}, 2); }, 12u},
        {"IMAC24 of two repetitions of an immediate",
         [](MirKit& k) { k.add(EU_OP_IMAC24I, 40, {I(3), I(4)}, 2)->auxValue = 1; }, 24u},
        {"IMAC16 signed",
         [](MirKit& k) {
             k.add(EU_OP_MOVIMM, 40, {I(5)}, 2);
             k.add(EU_OP_IMAC16, 40, {I(0xFFFF), I(2)}, 2)->mirFlags |= SCM_MIRF_SIGNED;
         },
         static_cast<u32>(-2)},
        {"IMAC16 unsigned takes the low 16 bits of each operand",
         [](MirKit& k) { k.add(EU_OP_IMAC16, 40, {I(0x10003u), I(0x20004u)}, 2)->auxValue = 2; }, 36u},
        {"IADDC adds the carry",
         [](MirKit& k) {
             k.add(EU_OP_IADD, 44, {I(0xFFFFFFFFu), I(1)}, 2)->mirFlags |= SCM_MIRF_SET_CC;
             k.add(EU_OP_IADDC, 40, {I(5), I(6)}, 2);
         },
         12u},
        {"ISUBC subtracts the borrow",
         [](MirKit& k) {
             k.add(EU_OP_ISUB, 44, {I(0), I(1)}, 2)->mirFlags |= SCM_MIRF_SET_CC;
             k.add(EU_OP_ISUBC, 40, {I(5), I(6)}, 2);
         },
         static_cast<u32>(-2)},
        {"REPL takes the channel source 1 names", [](MirKit& k) { k.add(EU_OP_REPL, 40, {R(4), I(4 + 2)}, 2); },
         b(12.0f)},
        {"SIN of a quarter turn",
         [](MirKit& k) {
             k.add(EU_OP_FLTFX_CC, 44, {F(1.0f), I(0x106DA)}, 2);
             k.add(EU_OP_SIN, 40, {R(44), I(0x106DA)}, 2);
         },
         b(1.0f)},
        {"COS of no turn", [](MirKit& k) { k.add(EU_OP_COS, 40, {F(0.0f), I(0x106DA)}, 2); }, b(1.0f)},
        {"BFE unsigned", [&](MirKit& k) { setup(k, 4, 8); k.add(EU_OP_BFE, 40, {I(0xABCD)}, 2); }, 0xBu},
        {"BFE signed",
         [&](MirKit& k) {
             setup(k, 4, 8);
             k.add(EU_OP_BFE, 40, {I(0xF00)}, 2)->mirFlags |= SCM_MIRF_SIGNED;
         },
         0xFFFFFFFFu},
        {"BFI", [&](MirKit& k) { setup(k, 4, 8); k.add(EU_OP_BFI, 40, {I(5), I(0xFFFF)}, 2); }, 0xF5FFu},
        {"BFREV", [](MirKit& k) { k.add(EU_OP_BFREV, 40, {I(1)}, 2); }, 0x80000000u},
        {"MOVLN copies bits", [](MirKit& k) { k.add(EU_OP_MOVLN, 40, {I(0x00000001u), I(0)}, 2); }, 1u},
    };
    for (const Case& c : cases) {
        MirKit kit;
        c.build(kit);
        kit.seal();
        MirInterpreter in;
        for (u32 i = 0; i < 4; ++i) {
            in.setf(4 + i, 2.0f + static_cast<float>(i) * (i < 2 ? 1.0f : 5.0f));   // r4..7 = 2, 3, 12, 17
            in.setf(8 + i, 4.0f + static_cast<float>(i));
        }
        ASSERT_TRUE(in.runRoutine(kit.shader())) << c.what << ": " << in.error;
        EXPECT_EQ(in.get(40), c.expect) << c.what;
        if (std::string(c.what).rfind("FMAC", 0) == 0) {
            EXPECT_FALSE(in.has(41)) << c.what;
        }
    }
    // Refused loudly: BFE without a setup, an unknown angle format, a pseudo opcode.
    for (u32 op : {EU_OP_BFE, EU_OP_SIN, EU_OP_FAKEDEF}) {
        MirKit kit;
        kit.add(op, 40, {I(1), I(0x47C0)}, 2);
        kit.seal();
        MirInterpreter in;
        EXPECT_FALSE(in.runRoutine(kit.shader())) << mirHex(op);
        EXPECT_FALSE(in.error.empty());
    }
}

TEST(ScmMirInterpreterOps, AForwardedReadTakesTheMemberThatWroteItsKind) {
    // One combination: F writes (kind, 12) = 2.0, G then writes r[12] = 3.0
    // (the same number in the general file), U reads (kind, 12) + 0.5. The
    // forwarded value is F's, 2.5, not G's 3.5; r[12] itself holds 3.0.
    for (u32 kind : {u32(SCM_MK_IFWD), u32(SCM_MK_CC), u32(SCM_MK_OPB), u32(SCM_MK_SFWD)}) {
        MirKit kit;
        MIR_INST_KRV* f = kit.add(EU_OP_FMOV, 12, {F(2.0f)}, 2);
        f->dstKind = kind;
        MIR_INST_KRV* g = kit.add(EU_OP_FMOV, 12, {F(3.0f)}, 2);
        MIR_SRC_REG fwd = R(12);
        fwd.kind = kind;
        MIR_INST_KRV* u = kit.add(EU_OP_FADD, 40, {fwd, F(0.5f)}, 2);
        f->mirFlags |= SCM_MIRF_GROUP_NEXT;
        f->groupLeader = g;
        g->mirFlags |= SCM_MIRF_GROUP_NEXT;
        g->groupLeader = u;
        kit.seal();
        MirInterpreter in;
        ASSERT_TRUE(run(kit, in)) << kind;
        EXPECT_EQ(in.getf(40), 2.5f) << "kind " << kind;
        EXPECT_EQ(in.getf(12), 3.0f) << "kind " << kind;
    }
}

TEST(ScmMirInterpreterOps, FmadKeepsADenormalProductThatFmulThenFaddFlushes) {
    // FMAD rounds its product and adds it unflushed; FMUL's denormal result
    // is flushed when FADD reads it. 2^-70 x 2^-70 = 2^-140 = 0x200 (a
    // denormal); 2^-60 x 2^-60 = 2^-120 = 0x03800000 (normal).
    struct Case {
        u32 a, b, c, fmad, split;
    };
    const u32 p70 = 0x1C800000u, p60 = 0x21800000u, smallest = 0x00800000u;
    const Case cases[] = {
        {p70, p70, smallest, 0x00800200u, smallest},   // 2^-126 + 2^-140 against 2^-126
        {p70, p70, 0u, 0x00000200u, 0u},               // the denormal itself against zero
        {p60, p60, smallest, 0x03820000u, 0x03820000u},   // a normal product: both 2^-120 + 2^-126
        {0x00000200u, b(1.0f), b(1.0f), b(1.0f), b(1.0f)},   // a denormal operand is flushed by both
    };
    for (const Case& c : cases) {
        MirKit kit;
        kit.add(EU_OP_FMAD, 40, {I(c.a), I(c.b), I(c.c)}, 2);
        kit.add(EU_OP_FMUL, 44, {I(c.a), I(c.b)}, 2);
        kit.add(EU_OP_FADD, 48, {R(44), I(c.c)}, 2);
        kit.seal();
        MirInterpreter in;
        ASSERT_TRUE(run(kit, in));
        EXPECT_EQ(in.get(40), c.fmad) << mirHex(c.a) << " " << mirHex(c.c);
        EXPECT_EQ(in.get(48), c.split) << mirHex(c.a) << " " << mirHex(c.c);
    }
}

TEST(ScmMirInterpreterOps, MemoryReadsFollowTheirAddress) {
    // An input load indexed by a register and the same load indexed by the
    // loop counter read one value; another index reads another.
    auto load = [](u32 opcode, MIR_SRC_REG index, u32 lpcValue, u32 regValue) {
        MirKit kit;
        MIR_INST_KRV* m = kit.add(opcode, 40, {index}, 2);
        m->inputSlot = 3;
        kit.seal();
        MirInterpreter in;
        in.memory.seed = 7;
        in.set(0, lpcValue, SCM_MK_LPC);
        in.set(8, regValue);
        EXPECT_TRUE(in.runRoutine(kit.shader())) << in.error;
        return in.get(40);
    };
    u32 viaReg = load(EU_OP_ILD_IO, R(8), 0, 2);
    EXPECT_EQ(load(EU_OP_ILD_IOL, MirKit::of(SCM_MK_ILPC, 0), 2, 0), viaReg);
    EXPECT_NE(load(EU_OP_ILD_IO, R(8), 0, 3), viaReg);
    // A sample reads its coordinates on the run mask's channels and writes the
    // channels of its mask.
    auto sample = [](float x, float y) {
        MirKit kit;
        MIR_INST_KRV* m = kit.add(EU_OP_SAMP, 40, {R(4)}, 2);
        m->auxValue = 3;
        m->texWord = 0x5 | (2u << 4);                 // channels x and z, resource 2
        m->mirFlags |= 3ull << SCM_MIRF_CHAN_SHIFT;   // coordinates x, y
        kit.seal();
        MirInterpreter in;
        in.setf(4, x);
        in.setf(5, y);
        EXPECT_TRUE(in.runRoutine(kit.shader())) << in.error;
        EXPECT_FALSE(in.has(41));
        return std::make_pair(in.get(40), in.get(42));
    };
    EXPECT_EQ(sample(0.25f, 0.5f), sample(0.25f, 0.5f));
    EXPECT_NE(sample(0.25f, 0.5f), sample(0.25f, 0.75f));
}

TEST(ScmMirInterpreterAllocated, ColoursOfTheWebsMapTheRegisters) {
    // Two loaded inputs, two products live together, their sum written to an
    // output; after the webs are built each web gets a colour by hand, as the
    // allocator gives it, and the run maps through scmResolveMirToLirMapping_krv.
    MirKit kit;
    const u32 out = SCM_REG_OUTPUT_BASE;
    kit.add(EU_OP_ILD, 32, {I(0)}, 2);
    kit.add(EU_OP_ILD, 36, {I(1)}, 2);
    kit.add(EU_OP_FMUL, 40, {R(32), F(2.0f)}, 2);
    kit.add(EU_OP_FMUL, 44, {R(36), F(3.0f)}, 2);
    kit.add(EU_OP_FADD, 48, {R(40), R(44)}, 2);
    kit.add(EU_OP_FMOV, out, {R(48)}, 2);
    kit.seal();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    auto colour = [&](std::map<u32, u32> byReg) {
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        for (u32 w = 0; w < s->webs->count; ++w) {
            u32 reg = s->defs->defs[s->webs->webs[w].firstDef].reg;
            ASSERT_EQ(byReg.count(reg), 1u) << reg;
            s->webs->webs[w].color = byReg[reg];
        }
    };
    MirCompareOptions o;
    o.afterAllocated = true;
    std::map<u32, u32> good = {{32, 0}, {36, 1}, {40, 2}, {44, 3}, {48, 2}, {out, 4}};
    EXPECT_TRUE(mirSameResults(sh, [&] {
        ASSERT_EQ(scmBuildBasicBlocks_krv(sh, 0, 0), SCM_OK);
        ASSERT_EQ(scmBuildFlowGraph_krv(sh, 0), SCM_OK);
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
        ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
        colour(good);
    }, o));
    std::map<u32, u32> clash = good;
    clash[44] = 2;   // r44 on r40's register while both are live
    ::testing::AssertionResult r = mirSameResults(sh, [&] { colour(clash); }, o);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("r[815104]"), std::string::npos) << r.message();
    // The mapping answers physical register 0 for a web without a colour and
    // for a register no definition reaches; r32 holds colour 0, so reading
    // register 0 there would give r32's value as if it were a mapping. Both
    // fail the run, naming the register.
    MIR_INST_KRV* mul = kit.list()[2];   // FMUL r40 <- r32, 2.0
    ASSERT_EQ(mul->opcode, EU_OP_FMUL);
    std::map<u32, u32> none = good;
    none[36] = SCM_NONE;
    MirInterpreter uncoloured;
    uncoloured.allocated = true;
    uncoloured.shader = sh;
    colour(none);
    EXPECT_FALSE(uncoloured.runRoutine(sh));
    EXPECT_NE(uncoloured.error.find("r[36] has a definition whose web has no colour"), std::string::npos)
        << uncoloured.error;
    colour(good);
    mul->src[0].regNum = 100;   // r100: nothing defines it
    MirInterpreter undefined;
    undefined.allocated = true;
    undefined.shader = sh;
    EXPECT_FALSE(undefined.runRoutine(sh));
    EXPECT_NE(undefined.error.find("r[100] has no definition reaching it"), std::string::npos) << undefined.error;
    mul->src[0].regNum = 32;
    MirInterpreter fine;
    fine.allocated = true;
    fine.shader = sh;
    EXPECT_TRUE(fine.runRoutine(sh)) << fine.error;
}
