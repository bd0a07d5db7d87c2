// Backward copy propagation: the edge cases as one table (each row also on
// the interpreter before and after), the placement test of the
// multiple-definition form (a read of the destination between a producer
// and the move), the guard of the move made for a second channel run,
// seeded programs alone and in the driver's order, and an out-of-memory
// sweep.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "kit/flow_kit.h"
#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "kit/redundancy_steps.h"
#include "scm_backcopy.h"
#include "scm_dfa.h"

using namespace scmkit;

namespace {

MIR_SRC_REG R(u32 r, u32 mod = SCM_MIRMOD_NONE) { return MirKit::reg(r, mod); }
MIR_SRC_REG I(u32 v) { return MirKit::imm(v); }

// The programs copy their results to registers from here on, which gives the move's destination a
// reader after the move.
constexpr u32 kOut = SCM_REG_OUTPUT_BASE;

// Appends an instruction with a general register as destination; a caller that wants a predicate
// changes dstKind afterwards. The repeat is the number of channels less one: 0 writes dst alone, 3
// writes dst to dst + 3.
MIR_INST_KRV* op(FlowProgram& p, u32 opcode, u32 dst, MIR_SRC_REG a, MIR_SRC_REG b, u32 repeat = 0) {
    MIR_INST_KRV* m = p.emit(0, opcode);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = a;
    m->src[1] = b;
    m->auxValue = repeat;
    return m;
}

// The move under test. Only the first source carries the value; the second is filled with an
// immediate 0. With repeat 3, fmov(p, 32, R(20), 3) copies r20..r23 to r32..r35.
MIR_INST_KRV* fmov(FlowProgram& p, u32 dst, MIR_SRC_REG a, u32 repeat = 0) {
    MIR_INST_KRV* m = op(p, EU_OP_FMOV, dst, a, I(0), repeat);
    return m;
}

// r4..r7 and r8..r11 loaded (vectors).
void loads(FlowProgram& p) {
    for (u32 r : {4u, 8u}) {
        MIR_INST_KRV* m = p.emit(0, EU_OP_ILD);
        m->dstReg = r;
        m->dstKind = SCM_MK_R;
        m->src[0] = I(r);
        // Channels less one, so each load defines four registers and the programs can read r5 or
        // r9 as well as r4 and r8.
        m->auxValue = 3;
        m->inputSlot = r;
    }
}

// Call this once all branch targets are patched, as the flow graph is built from them. The order
// is link, flow, then data flow; the web and def-use space is released at the end, so a test that
// calls the block form directly has to allocate it again.
void finish(MirKit& kit, FlowProgram& p) {
    p.link();
    EXPECT_EQ(buildAll(kit.shader()), SCM_OK);
    EXPECT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
    scmFreeWebsDefsUsesSpace(kit.shader());
}

// Compares addresses and never reads through m, so it can be asked about a move that the pass has
// unlinked.
bool inList(MirKit& kit, const MIR_INST_KRV* m) {
    for (MIR_INST_KRV* x : kit.list())
        if (x == m)
            return true;
    return false;
}

// Carries the instructions a row wants to look at from its build step, before the pass, to its
// check step, after it.
struct Made {
    MIR_INST_KRV* p = nullptr;   // the producer
    MIR_INST_KRV* f = nullptr;   // the move
    MIR_INST_KRV* x = nullptr;   // another instruction a row looks at
    MIR_INST_KRV* y = nullptr;
};

// One edge case: build appends the program after the loads, and check looks at the instruction
// list once the pass has run and the results have been compared.
struct Row {
    const char* name;
    std::function<void(MirKit&, FlowProgram&, Made&)> build;
    std::function<void(MirKit&, Made&)> check;
    // 0 keeps the type the kit gave the shader.
    u32 shaderType = 0;
    bool singleFormOnly = false;   // the single-definition form on the move's block, on fresh tables
};

MirCompareOptions options() {
    MirCompareOptions o;
    o.inputSets = 8;
    return o;
}

}  // namespace

TEST(ScmBackwardCopyPropagation, EdgeCases) {
    const Row rows[] = {
        {"r1 = FADD a, b; r2 = FMOV r1: the FADD writes r2, the move is gone",
         [](MirKit&, FlowProgram& p, Made& m) {
             // In the rows r1 is register 20 and r2 is register 24, with a and b in r4 and r8.
             m.p = op(p, EU_OP_FADD, 20, R(4), R(8));
             m.f = fmov(p, 24, R(20));
             p.alu(0, kOut, 24);
         },
         [](MirKit& kit, Made& m) {
             EXPECT_FALSE(inList(kit, m.f));
             EXPECT_EQ(m.p->dstReg, 24u);
         }},
        {"r2 = FMOV -r1: the FADD becomes r2 = -a + -b",
         [](MirKit&, FlowProgram& p, Made& m) {
             // The second operand is negated already, so taking in the move's minus has to flip
             // each modifier and not just set it: -(r4 + -r8) becomes -r4 + r8.
             m.p = op(p, EU_OP_FADD, 20, R(4), R(8, SCM_MIRMOD_NEG));
             m.f = fmov(p, 24, R(20, SCM_MIRMOD_NEG));
             p.alu(0, kOut, 24);
         },
         [](MirKit& kit, Made& m) {
             EXPECT_FALSE(inList(kit, m.f));
             EXPECT_EQ(m.p->dstReg, 24u);
             EXPECT_EQ(m.p->src[0].modifier, SCM_MIRMOD_NEG);
             EXPECT_EQ(m.p->src[1].modifier, SCM_MIRMOD_NONE);
         }},
        {"r2 = FMOV_sat r1: the FADD saturates",
         [](MirKit&, FlowProgram& p, Made& m) {
             m.p = op(p, EU_OP_FADD, 20, R(4), R(8));
             m.f = fmov(p, 24, R(20));
             // A result modifier on the move applies to the value moved, so it has to end up on
             // the producer when the move goes.
             m.f->dstResultMod = 1;
             p.alu(0, kOut, 24);
         },
         [](MirKit& kit, Made& m) {
             EXPECT_FALSE(inList(kit, m.f));
             EXPECT_EQ(m.p->dstResultMod, 1u);
         }},
        {"an FADD that saturates already keeps the saturating move",
         [](MirKit&, FlowProgram& p, Made& m) {
             m.p = op(p, EU_OP_FADD, 20, R(4), R(8));
             m.p->dstResultMod = 1;
             m.f = fmov(p, 24, R(20));
             m.f->dstResultMod = 1;
             p.alu(0, kOut, 24);
         },
         [](MirKit& kit, Made& m) {
             EXPECT_TRUE(inList(kit, m.f));
             EXPECT_EQ(m.p->dstReg, 20u);
         }},
        {"another reader of r1 (an FMUL): the move stays, nothing is redirected",
         [](MirKit&, FlowProgram& p, Made& m) {
             m.p = op(p, EU_OP_FADD, 20, R(4), R(8));
             // This FMUL still needs the sum in r20. If the FADD wrote r24 with this read left as
             // it is, the FMUL would get a stale r20.
             m.x = op(p, EU_OP_FMUL, 28, R(20), R(9));
             m.f = fmov(p, 24, R(20));
             p.alu(0, kOut, 24);
             p.alu(0, kOut + 4, 28);
         },
         [](MirKit& kit, Made& m) {
             EXPECT_TRUE(inList(kit, m.f));
             EXPECT_EQ(m.x->src[0].regNum, 20u);
         }},
        {"a read of r2 between the FADD and the move: the move stays",
         [](MirKit&, FlowProgram& p, Made& m) {
             // Gives r24 an older value for the FMUL to read. If the FADD wrote r24 directly, it
             // would overwrite that value before the read.
             p.alu(0, 24, 5);
             m.p = op(p, EU_OP_FADD, 20, R(4), R(8));
             m.x = op(p, EU_OP_FMUL, 28, R(24), R(9));
             m.f = fmov(p, 24, R(20));
             p.alu(0, kOut, 24);
             p.alu(0, kOut + 4, 28);
         },
         [](MirKit& kit, Made& m) {
             EXPECT_TRUE(inList(kit, m.f));
             EXPECT_EQ(m.p->dstReg, 20u);
         }},
        {"a four-channel move whose channels 1 and 2 come from one producer keeps channels 0 and 3 as two moves",
         [](MirKit&, FlowProgram& p, Made& m) {
             // Fills r20..r23, after which the FMUL replaces r21 and r22. The four channels of the
             // move thus have two producers, with the FMUL's pair in the middle.
             fmov(p, 20, R(8), 3);
             m.p = op(p, EU_OP_FMUL, 21, R(4), R(9), 1);   // r21, r22
             m.f = fmov(p, 32, R(20), 3);
             p.alu(0, kOut, 32);
             p.alu(0, kOut + 1, 33);
             p.alu(0, kOut + 2, 34);
             p.alu(0, kOut + 3, 35);
         },
         [](MirKit& kit, Made& m) {
             ASSERT_TRUE(inList(kit, m.f));
             // The producer's first register is channel 1 of the move, so it lands on 32 + 1 and
             // its second on r34. What is left, channels 0 and 3, is not contiguous and takes two
             // moves of one channel each: r32 = r20 and r35 = r23.
             EXPECT_EQ(m.p->dstReg, 33u);
             EXPECT_EQ(m.f->auxValue, 0u);
             EXPECT_EQ(m.f->dstReg, 32u);
             EXPECT_EQ(m.f->src[0].regNum, 20u);
             MIR_INST_KRV* n = m.f->next;
             ASSERT_NE(n, nullptr);
             EXPECT_EQ(n->opcode, EU_OP_FMOV);
             EXPECT_EQ(n->dstReg, 35u);
             EXPECT_EQ(n->src[0].regNum, 23u);
             EXPECT_EQ(n->auxValue, 0u);
         }},
        {"in a hull shader a producer in another block never writes the destination",
         [](MirKit&, FlowProgram& p, Made& m) {
             m.p = op(p, EU_OP_FADD, 20, R(4), R(8));
             // The branch ends the FADD's block and the move is its target, so the two stand in
             // different blocks although a single definition of r20 reaches the move.
             MIR_INST_KRV* skip = p.cond(0, SCM_FLOW_IF_CMP, 4, SCM_CMP_EQ, 0);
             p.alu(0, 28, 9);
             m.f = fmov(p, 24, R(20));
             skip->branchTarget = m.f;
             p.alu(0, kOut, 24);
             p.alu(0, kOut + 4, 28);
         },
         [](MirKit& kit, Made& m) {
             EXPECT_TRUE(inList(kit, m.f));
             EXPECT_EQ(m.p->dstReg, 20u);
         },
         0xFFFC, true},
        {"if/else arms both write r1, the move after the join: both arms write r2",
         [](MirKit&, FlowProgram& p, Made& m) {
             // The skip goes to the FMUL and the jump to the move, which makes a diamond with a
             // definition of r20 in each arm. Either both arms are redirected or neither: with
             // only one changed, the other path would reach the join without a value in r24.
             MIR_INST_KRV* skip = p.cond(0, SCM_FLOW_IF_CMP, 4, SCM_CMP_EQ, 0);
             m.p = op(p, EU_OP_FADD, 20, R(4), R(8));
             MIR_INST_KRV* jump = p.branch(0, EU_OP_JUMP, SCM_FLOW_ELSE, nullptr);
             m.x = op(p, EU_OP_FMUL, 20, R(5), R(9));
             skip->branchTarget = m.x;
             m.f = fmov(p, 24, R(20));
             jump->branchTarget = m.f;
             p.alu(0, kOut, 24);
         },
         [](MirKit& kit, Made& m) {
             EXPECT_FALSE(inList(kit, m.f));
             EXPECT_EQ(m.p->dstReg, 24u);
             EXPECT_EQ(m.x->dstReg, 24u);
         }},
        {"if/else arms, but r2 has another definition: the move stays",
         [](MirKit&, FlowProgram& p, Made& m) {
             MIR_INST_KRV* skip = p.cond(0, SCM_FLOW_IF_CMP, 4, SCM_CMP_EQ, 0);
             m.p = op(p, EU_OP_FADD, 20, R(4), R(8));
             MIR_INST_KRV* jump = p.branch(0, EU_OP_JUMP, SCM_FLOW_ELSE, nullptr);
             m.x = op(p, EU_OP_FMUL, 20, R(5), R(9));
             skip->branchTarget = m.x;
             m.f = fmov(p, 24, R(20));
             jump->branchTarget = m.f;
             p.alu(0, kOut, 24);
             // A second write of r24 after the move, so the move is no longer the register's only
             // definition.
             op(p, EU_OP_FADD, 24, R(24), R(10));
             p.alu(0, kOut + 4, 24);
         },
         [](MirKit& kit, Made& m) { EXPECT_TRUE(inList(kit, m.f)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MirKit kit;
        // Set before the program is built and analysed, so the flow build, the analysis and the
        // pass all see the same type.
        if (row.shaderType != 0)
            kit.shader()->shaderType = row.shaderType;
        FlowProgram p(kit);
        loads(p);
        Made m;
        row.build(kit, p, m);
        finish(kit, p);
        // An ASSERT that fails inside the lambda returns from the lambda only; r then stays at -1.
        i32 r = -1;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_TRUE(mirSameResults(sh, [&] {
            if (!row.singleFormOnly) {
                r = scmBackwardCopyPropagation_krv(sh);
                return;
            }
            // The block form is called directly here, so the test itself picks the register class,
            // allocates the space and makes the webs before the call, and frees them after it.
            scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
            ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
            ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
            scmFreeRoutineFlowSpace(sh);
            r = scmBackwardPropagationBlock_krv(sh, 0, m.f->blockIndex);
            scmFreeWebsDefsUsesSpace(sh);
        }, options()));
        EXPECT_EQ(r, SCM_OK);
        row.check(kit, m);
        // Builds the flow anew from the list the pass left, so the check covers the changed
        // program and not tables from before the pass.
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(checkAllFlow(kit.shader()), "");
    }
}

TEST(ScmBackwardCopyPropagation, MultipleDefinitionsKeepThePlacementTest) {
    // loop { if (i != 0) { r1 = a + b; use r2 } else { r1 = a * b } ; r2 =
    // FMOV r1 }: the use reads the previous round's r2. Letting the arms
    // write r2 would hand the use this round's sum.
    for (bool readBetween : {true, false}) {
        SCOPED_TRACE(readBetween);
        MirKit kit;
        FlowProgram p(kit);
        loads(p);
        // r16 counts the rounds and r40 sums the values of r24 that the read in the loop sees;
        // both need a value before the first round.
        p.movImm(0, 16, 0);
        p.movImm(0, 40, 0);
        // The loop is left when r16 >= 4, so the body runs for r16 = 0 to 3. The exit target is
        // patched further down, once the instruction after the loop exists.
        MIR_INST_KRV* test = p.emit(0, EU_OP_IB, SCM_FLOW_LOOP);
        test->compareMode = SCM_CMP_GE;
        test->src[0] = R(16);
        test->src[1] = I(4);
        // Round 0 goes to the else arm, so the move has written r24 before the other arm first
        // reads it, in round 1.
        MIR_INST_KRV* skip = p.cond(0, SCM_FLOW_IF_CMP, 16, SCM_CMP_EQ, 0);
        MIR_INST_KRV* a = op(p, EU_OP_IADD, 20, R(4), R(8));
        // Round 1 adds r5 + r9 from round 0, and rounds 2 and 3 add r4 + r8, so r40 ends as (r5 +
        // r9) + 2 * (r4 + r8). With the arms writing r24 it would end as 3 * (r4 + r8).
        if (readBetween)
            op(p, EU_OP_IADD, 40, R(40), R(24));
        MIR_INST_KRV* jump = p.branch(0, EU_OP_JUMP, SCM_FLOW_ELSE, nullptr);
        MIR_INST_KRV* b = op(p, EU_OP_IADD, 20, R(5), R(9));
        skip->branchTarget = b;
        MIR_INST_KRV* f = fmov(p, 24, R(20));
        jump->branchTarget = f;
        op(p, EU_OP_IADD, 16, R(16), I(1));
        p.branch(0, EU_OP_IB, SCM_FLOW_ENDLOOP, test);
        test->branchTarget = p.alu(0, kOut, 40);
        p.alu(0, kOut + 4, 24);
        finish(kit, p);
        ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(scmBackwardCopyPropagation_krv(kit.shader()), SCM_OK); },
                                   options()));
        // The variant without the read is the control: there the same loop and arms do let the
        // move go, so it is the read alone that keeps it.
        EXPECT_EQ(inList(kit, f), readBetween);
        EXPECT_EQ(a->dstReg, readBetween ? 20u : 24u);
    }
}

TEST(ScmBackwardCopyPropagation, SecondChannelRunKeepsTheGuard) {
    // A guarded four-channel move whose channels 1 and 2 come from an
    // unguarded producer: the producer takes the guard, and so does the move
    // of channel 3. Both ways of the guard are run.
    MirKit kit;
    FlowProgram p(kit);
    loads(p);
    // The guard depends on the loaded r4, so the input sets decide which way it goes.
    MIR_INST_KRV* cmp = op(p, EU_OP_ICMP, 5136, R(4), I(0));
    cmp->dstKind = SCM_MK_P;
    cmp->compareMode = SCM_CMP_NE;
    // Gives the four destinations known values, 100 to 103, to hold when the guard is false and
    // the move does not write.
    for (u32 c = 0; c < 4; ++c)
        p.movImm(0, 32 + c, 100 + c);
    fmov(p, 20, R(8), 3);
    // Writes r21 and r22 without a guard. Once redirected to r33 and r34 it would overwrite 101
    // and 102 even when the guard is false, which is why it has to take the move's guard.
    MIR_INST_KRV* prod = op(p, EU_OP_FMUL, 21, R(4), R(9), 1);
    MIR_INST_KRV* f = fmov(p, 32, R(20), 3);
    f->pred[SCM_PRED_GUARD] = {5136, 1, 0};
    for (u32 c = 0; c < 4; ++c)
        p.alu(0, kOut + c, 32 + c);
    finish(kit, p);
    ASSERT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(scmBackwardCopyPropagation_krv(kit.shader()), SCM_OK); },
                               options()));
    ASSERT_TRUE(inList(kit, f));
    EXPECT_EQ(prod->dstReg, 33u);
    EXPECT_EQ(scmMirGuardReg_krv(prod), 5136u);
    ASSERT_NE(f->next, nullptr);
    // The move of channel 3 is a new instruction, so the guard has to be copied to it; without it
    // r35 would lose its 103 on the false path.
    EXPECT_EQ(f->next->dstReg, 35u);
    EXPECT_EQ(scmMirGuardReg_krv(f->next), 5136u);
}

TEST(ScmBackwardCopyPropagation, RemovingChannelsDirectly) {
    // keep masks of a four-channel move r32..r35 = r20..r23: the channels
    // kept, as runs (one move, or a move and a second one after it), each
    // with the modifiers of the original.
    struct Case {
        // Bit c keeps channel c. Four bits hold at most two separate runs, so one extra move is
        // enough for every mask.
        u32 keep;
        std::vector<std::pair<u32, u32>> moves;   // (first channel, channels) in list order
    } cases[] = {
        {0x0, {}},
        {0xF, {{0, 4}}},
        {0x6, {{1, 2}}},
        {0x8, {{3, 1}}},
        {0xA, {{1, 1}, {3, 1}}},
        {0x9, {{0, 1}, {3, 1}}},
        {0xD, {{0, 1}, {2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        MirKit kit;
        FlowProgram p(kit);
        loads(p);
        // Here the sources are r4..r7. For mask 0xD the result is r32 = -r4 with auxValue 0, then
        // r34, r35 = -r6, -r7 with auxValue 1, both still saturating.
        MIR_INST_KRV* f = fmov(p, 32, R(4, SCM_MIRMOD_NEG), 3);
        f->dstResultMod = 1;
        MIR_INST_KRV* end = p.alu(0, kOut, 8);
        finish(kit, p);
        ASSERT_EQ(scmRemoveDeleteChannelOfInst(kit.shader(), 0, f->blockIndex, f, c.keep), SCM_OK);
        std::vector<MIR_INST_KRV*> moves;
        // The closing instruction is left out by address, so it is not counted even if p.alu emits
        // an FMOV.
        for (MIR_INST_KRV* m : kit.list())
            if (m->opcode == EU_OP_FMOV && m != end)
                moves.push_back(m);
        // Stops here on a wrong count, as the loop below indexes both lists with the same i.
        ASSERT_EQ(moves.size(), c.moves.size());
        for (size_t i = 0; i < moves.size(); ++i) {
            EXPECT_EQ(moves[i]->dstReg, 32u + c.moves[i].first);
            EXPECT_EQ(moves[i]->src[0].regNum, 4u + c.moves[i].first);
            EXPECT_EQ(moves[i]->auxValue, c.moves[i].second - 1);
            EXPECT_EQ(moves[i]->src[0].modifier, SCM_MIRMOD_NEG);
            EXPECT_EQ(moves[i]->dstResultMod, 1u);
        }
    }
}

namespace {

// Splits some results of a generated program through a fresh temporary:
// "x = a op b" becomes "t = a op b; x = FMOV t" (the moves the pass
// removes), and turns the register copies into FMOVs.
void addMoves(MirKit& kit, u32 seed) {
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    std::mt19937 rng(seed);
    // Each split takes the next multiple of four as its temporary. The range has to stay clear of
    // the registers the generator uses, since a shared number would mix two values.
    u32 fresh = 0x3000;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = kit.routine(r);
        for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
            // Noted before the insertion: a move placed after the last instruction becomes the
            // routine's new end, and the walk must stop at that point.
            const bool last = m == rt->lastMir;
            if (m->opcode == EU_OP_MOV && m->src[0].kind == SCM_MK_R && m->dstKind == SCM_MK_R)
                m->opcode = EU_OP_FMOV;
            // Limits the split to unguarded writes of a single channel to a directly addressed
            // register, outside branches and groups. The inserted move copies one channel and has
            // no guard, so after a guarded write that was skipped it would copy an undefined
            // temporary.
            const bool plain = (m->opcode & SCM_EUA_DST) && !(m->opcode & SCM_EUA_BRANCH) && m->dstKind == SCM_MK_R &&
                               m->dstReg < SCM_REG_INPUT_BASE && m->auxValue == 0 && m->dstIndexDef == nullptr &&
                               scmMirWrittenChannels_krv(m) == 1u && m->instClass == SCM_FLOW_NONE &&
                               scmMirGuardReg_krv(m) == SCM_NONE &&
                               !(m->mirFlags & (SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED));
            // The generator is drawn from only for instructions that qualify, and about one in
            // three of them is split.
            if (plain && rng() % 3 == 0) {
                MIR_INST_KRV* f = scmGetMirInstFromFree_krv(sh);
                ASSERT_NE(f, nullptr);
                scmInitMirInst_krv(f);
                f->opcode = EU_OP_FMOV;
                f->dstReg = m->dstReg;
                f->dstKind = SCM_MK_R;
                f->dstIndexReg = 0xFFFF;
                f->auxValue = 0;
                f->src[0] = R(fresh);
                f->src[1] = I(0);
                f->src[2] = I(0);
                m->dstReg = fresh;
                fresh += 4;
                MIR_INST_KRV* at = m;
                ASSERT_EQ(scmInsertMirInst_krv(&at, sh, f, 0), SCM_OK);
                f->routineIndex = r;
                if (last)
                    rt->lastMir = f;
                // Goes on from the new move, or the walk would meet it next and could split it
                // again.
                m = f;
            }
            if (last)
                break;
        }
    }
}

}  // namespace

TEST(ScmBackwardCopyPropagation, SeededPrograms) {
    // Seeded programs whose register copies are FMOVs: the pass alone and in
    // the driver's order with every bit keeps every result.
    int removed = 0;
    for (u32 seed = 1; seed <= 60; ++seed) {
        // Mode 0 runs the pass alone and mode 1 runs it after the redundancy steps, each on its
        // own build of the same seeded program.
        for (int mode = 0; mode < 2; ++mode) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << mode);
            MirKit kit(0xFFFF0500u, 3);
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            ProgramShape shape = ProgramShape::dataflow();
            shape.structuredLoops = (seed & 1) != 0;
            // Lazy code motion moves a flag-setting IADD out of a loop whose
            // guarded instruction reads the flags (open, reported): the
            // driver's order runs without flag-setting statements here.
            shape.setCc = mode == 0;
            generateProgram(kit, seed, shape);
            addMoves(kit, seed);
            // The moves were added after generation, so flow and data flow are computed on the
            // final list before the pass sees it.
            ASSERT_EQ(buildAll(sh), SCM_OK);
            ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(sh), SCM_OK);
            scmFreeWebsDefsUsesSpace(sh);
            const size_t before = kit.list().size();
            MirCompareOptions o = options();
            o.inputSets = 4;
            ASSERT_TRUE(mirSameResults(sh, [&] {
                if (mode == 0) {
                    EXPECT_EQ(scmBackwardCopyPropagation_krv(sh), SCM_OK);
                } else {
                    // Every option bit except loop splitting is set for the steps that come before
                    // the pass.
                    sh->optionFlags = ~0ull & ~SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT);
                    EXPECT_EQ(runRedundancySteps(sh).result, SCM_OK);
                    EXPECT_EQ(scmBackwardCopyPropagation_krv(sh), SCM_OK);
                }
            }, o));
            // Only the pass alone is counted, as the other steps change the length of the list
            // too. This is a net figure: a move split into two channel runs adds an instruction.
            if (mode == 0)
                removed += static_cast<int>(before - kit.list().size());
            ASSERT_EQ(buildAll(sh), SCM_OK);
            EXPECT_EQ(checkAllFlow(sh), "");
        }
    }
    std::printf("backward copy propagation: %d moves removed over 60 seeded programs\n", removed);
    // Guards against a vacuous pass: results would also be kept if the programs gave the pass
    // nothing to remove.
    EXPECT_GT(removed, 10);
}

TEST(ScmBackwardCopyPropagation, OutOfMemorySweep) {
    // Every allocation fails in turn: the pass returns 0x80000002 or
    // finishes, and the program computes the same either way.
    int failed = 0;
    for (u64 n = 1;; ++n) {
        // The program is rebuilt for each n, because the run before may have changed it in part.
        MirKit kit;
        FlowProgram p(kit);
        loads(p);
        op(p, EU_OP_FADD, 20, R(4), R(8));
        MIR_INST_KRV* f = fmov(p, 24, R(20));
        op(p, EU_OP_FMUL, 28, R(5), R(9));
        fmov(p, 32, R(28));
        p.alu(0, kOut, 24);
        p.alu(0, kOut + 4, 32);
        finish(kit, p);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        const u64 base = kit.fake().calls();
        i32 r = 0;
        ASSERT_TRUE(mirSameResults(sh, [&] {
            // Failure is armed only around the pass and switched off inside the lambda, so neither
            // building the program nor the comparison afterwards runs into it.
            kit.fake().failAt(n);
            r = scmBackwardCopyPropagation_krv(sh);
            kit.fake().failAt(0);
        }, options()));
        // Fewer than n calls means that the failure was never reached, so this run was a complete
        // one and must succeed and remove the move. If the pass makes 12 calls, the sweep ends at
        // n = 13.
        if (kit.fake().calls() - base < n) {
            EXPECT_EQ(r, SCM_OK);
            EXPECT_FALSE(inList(kit, f));
            break;
        }
        EXPECT_TRUE(r == SCM_OK || r == SCM_E_OUTOFMEMORY) << n;
        failed += r == SCM_E_OUTOFMEMORY;
        // Bounds the sweep, which otherwise has no limit if the number of calls keeps up with n.
        ASSERT_LT(n, 3000u);
    }
    // At least one failure has to come back as the error code, or the sweep would not have tested
    // the error path.
    EXPECT_GT(failed, 0);
}
