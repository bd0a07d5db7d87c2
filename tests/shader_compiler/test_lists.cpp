// HIR and MIR list edits and their block, routine and branch bookkeeping.

#include <gtest/gtest.h>

#include <cstring>

#include "kit/scm_test_kit.h"

using namespace scmkit;

// Builds short instruction lists by hand, runs one list edit or query on them, and then checks the
// neighbouring links together with the first and last pointers of the block and the routine.
// MirKit owns the shader, add appends a record, and seal comes after the last add and before a
// test edits or queries the list. The insert calls take a cursor by address: it goes in naming the
// neighbour and comes back naming the inserted record. Later tests apply the same style to the
// definition tables of a register class, to the HIR list and to constant operands.
TEST(ScmMirInst, ResetAndCopy) {
    MirKit kit;
    MIR_INST_KRV* m = scmGetMirInstFromFree_krv(kit.shader());
    ASSERT_NE(m, nullptr);
    m->mirFlags = ~0ull;
    // The low byte starts at zero and the upper bits are set, so the 15 expected below has to be
    // written by the reset, and bits 26 and 27 have to be cleared by it.
    m->mirFlags2 = 0xFFFFFF00u;
    scmInitMirInst_krv(m);
    EXPECT_EQ(m->dstIndexReg, 0xFFFF);
    EXPECT_EQ(m->src[1].indexReg, 0xFFFF);
    EXPECT_EQ(m->branchTargetBlock, -1);
    EXPECT_EQ(m->repeat, 1u);
    EXPECT_EQ(m->sourceId, -1);
    EXPECT_EQ(m->mirFlags2 & 0xFFu, 15u);
    EXPECT_EQ(m->mirFlags2 & (SCM_MIRF2(26) | SCM_MIRF2(27)), 0u);
    EXPECT_EQ(m->mirFlags & SCM_MIRF_INIT_SET, SCM_MIRF_INIT_SET);
    EXPECT_EQ(m->mirFlags & (SCM_MIRF_BRANCH_TARGET | SCM_MIRF_SIGNED | SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_END), 0u);
    EXPECT_TRUE(m->mirFlags & SCM_MIRF(0));   // a bit the reset leaves alone
    EXPECT_EQ(m->inputSlot, SCM_NONE);

    // With a source list, the second argument of add is the destination register. Without one, as
    // in add(EU_OP_FMOV, 2) further down, it is the block number.
    MIR_INST_KRV* a = kit.add(EU_OP_FADD, 40, {MirKit::reg(4, SCM_MIRMOD_NEG), MirKit::imm(7)});
    a->mirFlags |= SCM_MIRF_SIGNED | SCM_MIRF_BRANCH_TARGET | SCM_MIRF_GROUP_NEXT;
    a->compareMode = SCM_CMP_LE;
    a->auxValue = 2;
    a->routineIndex = 0;
    a->sourceId = 5;
    MIR_INST_KRV* b = kit.add(EU_OP_NOP);
    // The target gets a source id and block of its own, so the checks can tell copied operation
    // fields from the identity and position that must survive the copy.
    b->sourceId = 9;
    b->blockIndex = 3;
    EXPECT_EQ(scmCopyMirInst_krv(a, b), b);
    EXPECT_EQ(b->opcode, EU_OP_FADD);
    EXPECT_EQ(b->dstReg, 40u);
    EXPECT_EQ(b->src[0].modifier, SCM_MIRMOD_NEG);
    EXPECT_EQ(b->compareMode, SCM_CMP_LE);
    EXPECT_EQ(b->auxValue, 2u);
    EXPECT_TRUE(b->mirFlags & SCM_MIRF_SIGNED);
    EXPECT_TRUE(b->mirFlags & SCM_MIRF_GROUP_NEXT);
    EXPECT_FALSE(b->mirFlags & SCM_MIRF_BRANCH_TARGET);   // not a copied bit
    EXPECT_EQ(b->sourceId, 9);                             // stays that of the target
    EXPECT_EQ(b->blockIndex, 3u);
}

TEST(ScmMirList, InsertBeforeTheFirstInstructionTakesItsRoles) {
    MirKit kit;
    MIR_INST_KRV* first = kit.add(EU_OP_FMOV, 2);
    kit.add(EU_OP_FADD, 2);
    MIR_INST_KRV* br = kit.add(EU_OP_B, 3);
    // A branch is tied to its target in two places, the pointer in the branch and the mark on the
    // target. An insertion in front of the target has to move both, or the branch would skip the
    // new instruction.
    br->branchTarget = first;
    first->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    kit.seal();
    MIR_INST_KRV* cur = first;
    // A null record asks the call to supply a fresh one. The last argument is 1 to insert before
    // the cursor and 0 to insert after it.
    ASSERT_EQ(scmInsertMirInstAutoUpdate_krv(&cur, kit.shader(), nullptr, 1), SCM_OK);
    EXPECT_NE(cur, first);
    EXPECT_EQ(kit.routine()->firstMir, cur);
    EXPECT_EQ(kit.block(2)->firstMir, cur);
    EXPECT_EQ(br->branchTarget, cur);                       // the branch follows
    EXPECT_TRUE(cur->mirFlags & SCM_MIRF_BRANCH_TARGET);
    EXPECT_FALSE(first->mirFlags & SCM_MIRF_BRANCH_TARGET);
    EXPECT_EQ(cur->next, first);
    EXPECT_EQ(cur->blockIndex, 2u);
    // After the last instruction of a block: it becomes the block's last.
    MIR_INST_KRV* last = kit.block(2)->lastMir;
    cur = last;
    ASSERT_EQ(scmInsertMirInstAutoUpdate_krv(&cur, kit.shader(), nullptr, 0), SCM_OK);
    EXPECT_EQ(kit.block(2)->lastMir, cur);
    // The new record lands between the end of block 2 and br, which opens block 3, so the block
    // boundary moves behind it.
    EXPECT_EQ(cur->next, br);
}

TEST(ScmMirList, GroupsAreNeverSplit) {
    MirKit kit;
    MIR_INST_KRV* a = kit.add(EU_OP_FMOV);
    MIR_INST_KRV* g1 = kit.add(EU_OP_FADD);
    MIR_INST_KRV* g2 = kit.add(EU_OP_FMUL);
    MIR_INST_KRV* g3 = kit.add(EU_OP_FMAD);
    // A group is a chain: each tied member carries the mark and points to the next one, here g1 to
    // g2 to g3. The last member has neither, which is how its end is found.
    g1->mirFlags |= SCM_MIRF_GROUP_NEXT;
    g1->groupLeader = g2;
    g2->mirFlags |= SCM_MIRF_GROUP_NEXT;
    g2->groupLeader = g3;
    kit.seal();
    MIR_INST_KRV* cur = g3;   // before the end of a group: in front of its first member
    ASSERT_EQ(scmInsertMirInstAutoUpdate_krv(&cur, kit.shader(), nullptr, 1), SCM_OK);
    EXPECT_EQ(cur->prev, a);
    EXPECT_EQ(cur->next, g1);
    cur = g1;                 // after a member: behind the group's last member
    ASSERT_EQ(scmInsertMirInstAutoUpdate_krv(&cur, kit.shader(), nullptr, 0), SCM_OK);
    EXPECT_EQ(cur->prev, g3);
    EXPECT_EQ(kit.block(2)->lastMir, cur);
    // Moving a member moves the whole chain in front of the target.
    scmMoveMirInstAutoUpdate_krv(kit.shader(), 0, g2, a, 1);
    // Before the move the list held a, the first new record, g1, g2, g3 and the second new record.
    // Naming the middle member g2 still takes g1 and g3 along, so a comes fourth, followed by the
    // two new records.
    std::vector<MIR_INST_KRV*> l = kit.list();
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(l[0], g1);
    EXPECT_EQ(l[1], g2);
    EXPECT_EQ(l[2], g3);
    EXPECT_EQ(l[3], a);
    EXPECT_EQ(kit.block(2)->firstMir, g1);
    EXPECT_EQ(kit.routine()->firstMir, g1);
    // Distances within the block, with and without tied members.
    EXPECT_EQ(scmGetMirInstDistance_krv(kit.shader(), g3, g1, 0), 2);
    // The sign is positive when the first instruction lies behind the second: g3 is two steps
    // after g1. With the last argument 1 the tied steps of the group collapse, and 2 becomes 1.
    EXPECT_EQ(scmGetMirInstDistance_krv(kit.shader(), g3, g1, 1), 1);
    EXPECT_EQ(scmGetMirInstDistance_krv(kit.shader(), g1, g3, 0), -2);
}

TEST(ScmMirList, DeleteKeepsBookkeepingAndLinks) {
    MirKit kit;
    MIR_INST_KRV* only = kit.add(EU_OP_FMOV, 2);
    MIR_INST_KRV* t = kit.add(EU_OP_FADD, 3);
    MIR_INST_KRV* after = kit.add(EU_OP_FMUL, 3);
    MIR_INST_KRV* jump = kit.add(EU_OP_B, 4);
    MIR_INST_KRV* ret = kit.add(EU_OP_BLR, 4);
    MIR_INST_KRV* brk = kit.add(EU_OP_B, 4);
    t->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    jump->branchTarget = t;
    ret->branchTarget = t;
    // The class, not the opcode, marks this as a return. Its target pointer must stay on the
    // deleted record while the pointer of the plain branch is redirected.
    ret->instClass = SCM_FLOW_RET;
    // The loop-back link is a second kind of reference to t, and a deletion has to redirect it as
    // well as branchTarget.
    brk->loopBackBranch = t;
    kit.seal();
    // The only instruction of a block: the block's pointers become null; the record keeps its links.
    EXPECT_EQ(scmDeleteMirInst_krv(kit.shader(), 0, kit.block(2), only), nullptr);
    EXPECT_EQ(kit.block(2)->firstMir, nullptr);
    EXPECT_EQ(kit.block(2)->lastMir, nullptr);
    EXPECT_EQ(kit.routine()->firstMir, t);
    EXPECT_EQ(only->next, t);   // a walk may go on from a deleted record
    // A branch target passes its role to its successor; a return that named it is left alone.
    EXPECT_EQ(scmDeleteMirInst_krv(kit.shader(), 0, kit.block(3), t), only->prev);
    EXPECT_EQ(jump->branchTarget, after);
    // The stored block number is brought up to date along with the pointer, so the two agree after
    // the redirection.
    EXPECT_EQ(jump->branchTargetBlock, 3);
    EXPECT_EQ(ret->branchTarget, t);
    EXPECT_EQ(brk->loopBackBranch, after);
    EXPECT_TRUE(after->mirFlags & SCM_MIRF_BRANCH_TARGET);
    EXPECT_EQ(kit.block(3)->firstMir, after);
    EXPECT_EQ(kit.routine()->firstMir, after);
    // Re-inserting a deleted record.
    MIR_INST_KRV* cur = after;
    // Passing a record instead of null links that very record in. With 0 it goes behind after,
    // which places it in front of jump again.
    ASSERT_EQ(scmInsertMirInst_krv(&cur, kit.shader(), t, 0), SCM_OK);
    EXPECT_EQ(after->next, t);
    EXPECT_EQ(t->next, jump);
}

TEST(ScmMirList, MoveBetweenBlocks) {
    MirKit kit;
    MIR_INST_KRV* a = kit.add(EU_OP_FMOV, 2);
    MIR_INST_KRV* b = kit.add(EU_OP_FADD, 3);
    MIR_INST_KRV* c = kit.add(EU_OP_FMUL, 3);
    kit.seal();
    // The arguments run source block, instruction, destination block, and the instruction to
    // follow. The list a, b, c becomes a, c, b: c closes block 2, b is alone in block 3, and the
    // routine's last instruction changes from c to b.
    scmMoveMirInst_krv(kit.shader(), 0, kit.block(3), c, kit.block(2), a);
    EXPECT_EQ(kit.block(2)->lastMir, c);
    EXPECT_EQ(kit.block(3)->firstMir, b);
    EXPECT_EQ(kit.block(3)->lastMir, b);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(kit.routine()->lastMir, b);
    scmMoveMirInst_krv(kit.shader(), 0, kit.block(2), c, kit.block(2), a);   // already there: nothing changes
    EXPECT_EQ(a->next, c);
}

TEST(ScmMirList, QueriesOnInstructions) {
    MirKit kit;
    MIR_INST_KRV* call = kit.add(EU_OP_BL);
    kit.add(EU_OP_NOP);
    MIR_INST_KRV* blr = kit.add(EU_OP_BLR);
    MIR_INST_KRV* w = kit.add(EU_OP_FADD, 0x103, {MirKit::reg(1), MirKit::reg(2)});   // register 4 x 64 + 3
    w->auxValue = 2;                                                                // channels w, x, y
    // The explicit empty source list selects the form of add that takes a destination register. A
    // bare 0x200 would be read as a block number.
    MIR_INST_KRV* sample = kit.add(EU_OP_SAMP, 0x200, std::vector<MIR_SRC_REG>{});
    sample->auxValue = 3;
    sample->texWord = 0x5;                                                          // returns x and z
    MIR_INST_KRV* end = kit.add(EU_OP_NOP);
    kit.seal();
    // The NOP between the call and the return does not stop the call from counting as a tail call.
    EXPECT_EQ(scmIsTailCall_krv(kit.shader(), call), 1u);
    EXPECT_EQ(scmIsTailCall_krv(kit.shader(), blr), 0u);
    // The search starts at the first instruction and stops before the second, so w itself is
    // examined and end is not.
    EXPECT_EQ(scmCheckDefExistInMir(w, end, 0x103, SCM_MK_R), 1u);
    EXPECT_EQ(scmCheckDefExistInMir(w, end, 0x100, SCM_MK_R), 1u);   // channel wraps inside the vector
    EXPECT_EQ(scmCheckDefExistInMir(w, end, 0x102, SCM_MK_R), 0u);
    EXPECT_EQ(scmCheckDefExistInMir(w, end, 0x101, SCM_MK_P), 0u);   // another kind
    EXPECT_EQ(scmCheckDefExistInMir(w, w, 0x103, SCM_MK_R), 0u);     // an empty range
    EXPECT_EQ(scmCheckDefExistInMir(sample, end, 0x202, SCM_MK_R), 1u);
    // The mask 0x5 has bits 0 and 2 set, so the sample defines 0x200 and 0x202. Register 0x201
    // lies between them but is not written.
    EXPECT_EQ(scmCheckDefExistInMir(sample, end, 0x201, SCM_MK_R), 0u);
    EXPECT_EQ(scmGetMirIndex_krv(nullptr), SCM_NONE);
    // The pseudo entry and exit are markers rather than pool records, so they get fixed numbers
    // instead of having a pool index read through the pointer.
    EXPECT_EQ(scmGetMirIndex_krv(SCM_PSEUDO_ENTRY_INST), 0xFFFFFFFEu);
    EXPECT_EQ(scmGetMirIndex_krv(SCM_PSEUDO_EXIT_INST), 0xFFFFFFFDu);
    EXPECT_EQ(scmGetMirIndex_krv(w), w->poolIndex);
    // Index ranges: inputs, or outputs for an instruction addressing them.
    EXPECT_EQ(scmIsMirRegInIndexRange_krv(w, 0xC6004), 1u);
    EXPECT_EQ(scmIsMirRegInIndexRange_krv(w, 0xC7004), 0u);
    // Setting this flag turns the same query from the input range to the output range: 0xC7004 was
    // rejected just above and is now accepted.
    w->mirFlags |= SCM_MIRF_OUTPUT_RANGE;
    EXPECT_EQ(scmIsMirRegInIndexRange_krv(w, 0xC7004), 1u);
    kit.shader()->outputMap.entry[3][1].flags = SCM_IOF_USED;
    // The register number is built from the map position, four channels to a row: row 3, channel 1
    // gives 3 x 4 + 1 = 13 above 0xC7000. Channel 2 has no used entry, so the next query returns
    // 0.
    EXPECT_EQ(scmFindMirRegInIndexRange_krv(kit.shader(), w, 1), 0xC7000u + 12 + 1);
    EXPECT_EQ(scmFindMirRegInIndexRange_krv(kit.shader(), w, 2), 0u);
}

TEST(ScmMirList, OneDefinitionOfARegisterInTheCurrentClass) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    // The class is chosen before the tables are allocated because each class has its own set, and
    // the allocation serves the current one.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    DEFINITIONS_LIST_KRV* d = sh->compileState->defs;
    // Fills the slot just past the counted definitions and then has scmAddDefToList_krv count it
    // in. The slot is cleared first so that unset fields are zero, and the list pointer is fetched
    // again after the call, which may have grown the pool.
    auto def = [&](u32 reg, u32 flags, u16 group) {
        DEFINITION_KRV* r = &d->defs[d->count];
        std::memset(r, 0, sizeof(*r));
        r->reg = reg;
        r->flags = flags;
        r->group = group;
        ASSERT_EQ(scmAddDefToList_krv(sh), SCM_OK);
        d = sh->compileState->defs;
    };
    def(40, 0, 0);
    def(40 + 256, 0, 0);          // same chain, another register
    // The definitions are numbered in the order they are added: 40 is 0, 296 is 1, and the two of
    // register 41 are 2 and 3, the numbers the searches below expect.
    def(41, 0, 0);
    def(41, 0, 0);
    def(0xC9100, SCM_DEF_INDEXED_RANGE, 1);
    for (int i = 0; i < 40; ++i)  // grow the pool past its first capacity
        def(1000 + i, 0, 0);
    // Register 296 shares the chain of 40, so the count has to compare the register itself and not
    // just walk the chain. Two definitions, as for 41, and none, as for 42, both answer 0.
    EXPECT_EQ(scmIfCurRegOnlyOneDef_krv(sh, 40), 1u);
    EXPECT_EQ(scmIfCurRegOnlyOneDef_krv(sh, 41), 0u);
    EXPECT_EQ(scmIfCurRegOnlyOneDef_krv(sh, 42), 0u);
    EXPECT_EQ(scmIfCurRegOnlyOneDef_krv(sh, 0xC9105), 1u);   // covered by the range definition
    EXPECT_EQ(scmFindDefForInst_krv(sh, 41, nullptr, 0), 2u);
    // SCM_NONE starts the search at the first match. The search also leaves the cursor at SCM_NONE
    // when it runs out, so the next call with it would start over.
    u32 cursor = SCM_NONE;
    EXPECT_EQ(scmFindNextDefForReg_krv(sh, 41, &cursor), 2u);
    EXPECT_EQ(scmFindNextDefForReg_krv(sh, 41, &cursor), 3u);
    EXPECT_EQ(scmFindNextDefForReg_krv(sh, 41, &cursor), SCM_NONE);
    EXPECT_EQ(cursor, SCM_NONE);
    // Switching class and back keeps both classes' tables.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
    // Switching class redirects the defs and flow pointers to other tables. A pointer read before
    // the switch therefore goes on naming the previous class.
    EXPECT_EQ(sh->compileState->defs, &sh->compileState->classTables[1].defs);
    EXPECT_EQ(kit.routine()->flow, &kit.routine()->otherFlow);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    EXPECT_EQ(kit.routine()->flow, &kit.routine()->crfFlow);
    EXPECT_EQ(scmIfCurRegOnlyOneDef_krv(sh, 40), 1u);
    // Released tables count as absent.
    scmFreeWebsDefsUsesSpace(sh);
    // The list structure stays in place and just its array is gone, so a query has to test for the
    // null array before it reads a definition.
    EXPECT_EQ(sh->compileState->defs->defs, nullptr);
    EXPECT_EQ(scmIfCurRegOnlyOneDef_krv(sh, 40), 0u);
}

TEST(ScmHirList, InsertAndDelete) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    INSTR_DESCRIPTOR* a = scmGetHirInstFromFree_krv(sh);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sourceId, -1);
    EXPECT_EQ((a->instFlags & SCM_HIRF_FIELD_MASK) >> SCM_HIRF_FIELD_SHIFT, 37u);
    EXPECT_EQ(a->shader, sh);
    EXPECT_EQ(a->shaderType, 0xFFFFu);
    INSTR_DESCRIPTOR* cur = a;
    ASSERT_EQ(scmInsertHirInst_krv(&cur, sh, nullptr, 0), SCM_OK);
    INSTR_DESCRIPTOR* b = cur;
    // The cursor now names b, so inserting before it gives the order a, mid, b.
    ASSERT_EQ(scmInsertHirInst_krv(&cur, sh, nullptr, 1), SCM_OK);
    INSTR_DESCRIPTOR* mid = cur;
    EXPECT_EQ(a->next, mid);
    EXPECT_EQ(mid->next, b);
    ROUTINE_KRV* rt = kit.routine();
    // The routine and the local block get their ends by hand. The three deletions then cover the
    // first, the last and the sole remaining instruction, each of which changes these pointers
    // differently.
    rt->firstHir = a;
    rt->lastHir = b;
    BASIC_BLOCK blk = {};
    blk.firstHir = a;
    blk.lastHir = b;
    scmDeleteHirInst_krv(sh, 0, &blk, a);
    EXPECT_EQ(rt->firstHir, mid);
    EXPECT_EQ(blk.firstHir, mid);
    scmDeleteHirInst_krv(sh, 0, &blk, b);
    EXPECT_EQ(rt->lastHir, mid);
    scmDeleteHirInst_krv(sh, 0, &blk, mid);
    EXPECT_EQ(rt->firstHir, nullptr);
    EXPECT_EQ(rt->lastHir, nullptr);
    EXPECT_EQ(blk.firstHir, nullptr);
    // Copy: operation fields only.
    INSTR_DESCRIPTOR* x = scmGetHirInstFromFree_krv(sh);
    INSTR_DESCRIPTOR* y = scmGetHirInstFromFree_krv(sh);
    x->opcode = 182;
    // The last operand checked is number 15, so a copy that stopped after the first few sources
    // would be noticed.
    x->src[15].regNum = 9;
    x->auxValue = 3;
    y->sourceId = 4;
    scmCopyHirInst_krv(x, y);
    EXPECT_EQ(y->opcode, 182u);
    EXPECT_EQ(y->src[15].regNum, 9u);
    EXPECT_EQ(y->auxValue, 0u);
    EXPECT_EQ(y->sourceId, 4);
    EXPECT_NE(y->poolIndex, x->poolIndex);
}

TEST(ScmMirList, MovedGroupHandsItsBranchTargetMarkToItsFollower) {
    MirKit kit;
    MIR_INST_KRV* a = kit.add(EU_OP_FMOV, 2);
    MIR_INST_KRV* x = kit.add(EU_OP_FADD, 3);
    MIR_INST_KRV* y = kit.add(EU_OP_FMUL, 3);
    MIR_INST_KRV* jump = kit.add(EU_OP_B, 4);
    MIR_INST_KRV* call = kit.add(EU_OP_BL, 4);
    x->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    jump->branchTarget = x;
    call->branchTarget = x;
    call->instClass = SCM_FLOW_CALL;
    kit.seal();
    scmMoveMirInstAutoUpdate_krv(kit.shader(), 0, x, a, 1);   // x in front of a
    EXPECT_EQ(kit.routine()->firstMir, x);
    EXPECT_EQ(kit.block(2)->firstMir, x);
    EXPECT_EQ(kit.block(3)->firstMir, y);
    // The jump must still land where block 3 starts. Once x has left, that is y, so both the mark
    // and the jump's pointer pass to y, and x loses its mark in its new place.
    EXPECT_TRUE(y->mirFlags & SCM_MIRF_BRANCH_TARGET);
    EXPECT_FALSE(x->mirFlags & SCM_MIRF_BRANCH_TARGET);
    EXPECT_EQ(jump->branchTarget, y);
    EXPECT_EQ(call->branchTarget, x);   // calls keep their target
}

TEST(ScmMirList, ConstantRegisterChannel) {
    MirKit dx9(0xFFFE0300u);
    MIR_SRC_REG c = MirKit::reg((2u << 14) | (5u << 2) | 3u);   // bank 2, register 5, channel w
    // The expected channel is 3 + 4 x (16 x 2 + 5) = 151: sixteen registers to a bank and four
    // channels to a register. Under the other version token the same operand gives SCM_NONE.
    EXPECT_EQ(scmGetConstRegChannel_krv(dx9.shader(), &c), 3u + 4u * (16u * 2u + 5u));
    MirKit dx10(0xFFFF0400u);
    EXPECT_EQ(scmGetConstRegChannel_krv(dx10.shader(), &c), SCM_NONE);
}
