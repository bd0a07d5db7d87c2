// Local common-subexpression elimination: the edge cases as one table, each
// row also run on the interpreter before and after the pass; the restoring
// copy that cannot be made; the alternation with copy propagation reaching
// its fixed point on seeded programs; out of memory.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/copyprop_gen.h"
#include "kit/program_gen.h"
#include "scm_redundancy.h"

using namespace scmkit;
using namespace copytest;

namespace {

// Runs local common-subexpression elimination over hand-built and seeded programs and compares the
// interpreter's results before and after the pass in nearly all tests. A replacement has a fixed
// form that many checks look for: the first computation writes a pass temporary, a restoring copy
// behind it sets the old destination, and the repeated computation becomes a copy of the
// temporary. Programs are filled, linked and put through buildAll before the pass runs, because it
// works on blocks. Heap block counts and the table pointers in the compile state are checked as
// well, so a failed or finished pass must leave no table allocated.
constexpr uint32_t kFirstPassTemp = 22404;   // the first pass temporary on channel 0

// Runs the pass on the routines in index order and stops at the first failure, so routines handled
// before it keep their rewritten code.
int32_t cseAll(SCM_SHADER_INFO_KRV* sh) {
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        const int32_t st = scmLocalCSE_krv(sh, r);
        if (st != SCM_OK)
            return st;
    }
    return SCM_OK;
}

// One edge case. The build function pushes the instructions of interest in program order, and
// check finds them by the same positions after the pass. That works because the pass rewrites an
// instruction in place, so the pointers still name the same records.
struct Row {
    std::string name;
    std::function<void(FlowProgram&, std::vector<MIR_INST_KRV*>&)> build;   // fills the instructions checked
    std::function<void(MirKit&, const std::vector<MIR_INST_KRV*>&)> check;
    bool interpret = true;
};

// Builds the row's program, runs the pass over every routine and makes the checks common to the
// rows before the row's own.
void runRow(const Row& row) {
    SCOPED_TRACE(row.name);
    MirKit kit;
    FlowProgram p(kit);
    std::vector<MIR_INST_KRV*> marks;
    row.build(p, marks);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    // The register number in kFirstPassTemp holds just when no pass temporary has been taken yet,
    // so the counter's starting value is pinned here.
    ASSERT_EQ(scmPassTempCounter(kit.shader()->compileState), 22400u);
    // Counted after the blocks are built, so a difference at the end can come from the pass alone.
    const size_t live = kit.fake().liveBlocks();
    int32_t result = 0;
    // The status is kept in a variable because mirSameResults reports whether the program's
    // results agree, not what the pass returned.
    auto pass = [&] { result = cseAll(kit.shader()); };
    if (row.interpret)
        EXPECT_TRUE(mirSameResults(kit.shader(), pass));
    else
        pass();
    EXPECT_EQ(result, SCM_OK);
    EXPECT_EQ(kit.fake().liveBlocks(), live) << "tables left behind";
    EXPECT_EQ(kit.shader()->compileState->aebTable, nullptr);
    EXPECT_EQ(kit.shader()->compileState->blockACP, nullptr);
    row.check(kit, marks);
}

// Both move opcodes count, since a predicate is copied with MOV and the arithmetic results here
// with FMOV. Just the source register is compared, not its modifier or kind.
bool isCopyOf(const MIR_INST_KRV* m, uint32_t reg) {
    return (m->opcode == EU_OP_FMOV || m->opcode == EU_OP_MOV) && m->src[0].regNum == reg;
}

// Rows feed their results to outputs, so a wrong replacement changes something the interpreter can
// see. The optional last argument of op is the number of channels beyond the first: 3 writes four
// channels, 2 writes three.
TEST(ScmLocalCSE, EdgeCases) {
    std::vector<Row> rows;
    rows.push_back({"swapped operands are not the same expression",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 8, {k(0), k(1)});
                        op(p, EU_OP_FADD, 12, {k(2), k(1)});
                        m.push_back(op(p, EU_OP_FADD, 20, {r(8), r(12)}));
                        // The sum has the same value with its operands swapped, but the pass
                        // matches operands position by position, so this one stays an FADD.
                        m.push_back(op(p, EU_OP_FADD, 24, {r(12), r(8)}));
                        op(p, EU_OP_FMUL, out(0), {r(20), r(24)});
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->dstReg, 20u);
                        EXPECT_EQ(m[1]->opcode, EU_OP_FADD);
                    }});
    rows.push_back({"a write of an operand in between kills the expression",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 8, {k(0), k(1)});
                        m.push_back(op(p, EU_OP_FADD, 20, {r(8), k(3)}));
                        // Register 8 now holds c2 + c1 instead of c0 + c1. Reusing the first sum
                        // for the next instruction would give the old value.
                        op(p, EU_OP_FADD, 8, {k(2), k(1)});
                        m.push_back(op(p, EU_OP_FADD, 24, {r(8), k(3)}));
                        op(p, EU_OP_FMUL, out(0), {r(20), r(24)});
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->dstReg, 20u);
                        EXPECT_EQ(m[1]->opcode, EU_OP_FADD);
                    }});
    rows.push_back({"a sum into one of its own operands is not available",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        // Once this has run, register 20 holds the sum and no longer the operand.
                        // The next instruction reads the same register numbers but adds c3 a
                        // second time.
                        m.push_back(op(p, EU_OP_FADD, 20, {r(20), k(3)}));
                        m.push_back(op(p, EU_OP_FADD, 24, {r(20), k(3)}));
                        op(p, EU_OP_FMUL, out(0), {r(20), r(24)});
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->dstReg, 20u);
                        EXPECT_EQ(m[1]->opcode, EU_OP_FADD);
                    }});
    rows.push_back({"writing channel 2 kills a three-channel read from channel 0",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 16, {k(0), k(1)}, 3);
                        m.push_back(op(p, EU_OP_FADD, 32, {r(16), k(4)}, 2));
                        // The sums read registers 16, 17 and 18 as a three-channel operand, so
                        // this single write to 18 changes their third channel even though it does
                        // not touch the first register named.
                        op(p, EU_OP_FADD, 18, {k(2), k(1)});
                        m.push_back(op(p, EU_OP_FADD, 36, {r(16), k(4)}, 2));
                        op(p, EU_OP_FMUL, out(0), {r(32), r(36)}, 2);
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->dstReg, 32u);
                        EXPECT_EQ(m[1]->opcode, EU_OP_FADD);
                    }});
    rows.push_back({"writing channel 2 leaves a read of channel 3 alone",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 16, {k(0), k(1)}, 3);
                        // Reads channel 3 alone, register 19. The later write to 18 falls in the
                        // same four-channel register but not on this channel, so the repeated sum
                        // may be replaced.
                        m.push_back(op(p, EU_OP_FADD, 32, {r(19), k(4)}));
                        op(p, EU_OP_FADD, 18, {k(2), k(1)});
                        m.push_back(op(p, EU_OP_FADD, 36, {r(19), k(4)}));
                        op(p, EU_OP_FMUL, out(0), {r(32), r(36)});
                        // Reads register 18 so that the write in between also shows up in the
                        // results.
                        op(p, EU_OP_FMUL, out(1), {r(18), r(36)});
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->dstReg, kFirstPassTemp);
                        EXPECT_TRUE(isCopyOf(m[1], kFirstPassTemp));
                    }});
    rows.push_back({"the first match makes a pass temporary and a restoring copy; the third reuses it",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 8, {k(0), k(1)});
                        m.push_back(op(p, EU_OP_FMUL, 20, {r(8), k(3)}));
                        m.push_back(op(p, EU_OP_FMUL, 24, {r(8), k(3)}));
                        m.push_back(op(p, EU_OP_FMUL, 28, {r(8), k(3)}));
                        op(p, EU_OP_FADD, out(0), {r(20), r(24)});
                        op(p, EU_OP_FADD, out(1), {r(28), k(2)});
                    },
                    [](MirKit& kit, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->opcode, EU_OP_FMUL);
                        EXPECT_EQ(m[0]->dstReg, kFirstPassTemp);
                        // The restoring copy must directly follow the first product. Readers of
                        // register 20 still expect the value there, and nothing may come between
                        // the redirected write and the copy.
                        MIR_INST_KRV* copy = m[0]->next;
                        ASSERT_NE(copy, nullptr);
                        EXPECT_EQ(copy->opcode, EU_OP_FMOV);
                        EXPECT_EQ(copy->dstReg, 20u);
                        EXPECT_TRUE(isCopyOf(copy, kFirstPassTemp));
                        EXPECT_EQ(copy->next, m[1]);
                        EXPECT_TRUE(isCopyOf(m[1], kFirstPassTemp));
                        EXPECT_TRUE(isCopyOf(m[2], kFirstPassTemp));
                        uint32_t copies = 0;
                        // Counts moves into register 20 over the whole list. The third product
                        // finds the value already in a temporary, so it must not lead to a second
                        // restoring copy.
                        for (MIR_INST_KRV* x : kit.list())
                            copies += x->opcode == EU_OP_FMOV && x->dstReg == 20u ? 1u : 0u;
                        EXPECT_EQ(copies, 1u) << "one restoring copy";
                        // Three equal products use up one temporary: the counter moves from 22400
                        // to 22401.
                        EXPECT_EQ(scmPassTempCounter(kit.shader()->compileState), 22401u);
                    }});
    rows.push_back({"a repeated predicate compare takes a combined predicate and a MOV",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 8, {k(0), k(1)});
                        MIR_INST_KRV* a = op(p, EU_OP_FCMP, 6160, {r(8), k(3)});
                        MIR_INST_KRV* b = op(p, EU_OP_FCMP, 6164, {r(8), k(3)});
                        // The destination kind and compare mode are set on both compares alike,
                        // which leaves the two predicate numbers as their one difference.
                        for (MIR_INST_KRV* c : {a, b}) {
                            c->dstKind = SCM_MK_P;
                            c->compareMode = SCM_CMP_GT;
                        }
                        m.push_back(a);
                        m.push_back(b);
                        MIR_INST_KRV* x = op(p, EU_OP_FADD, out(0), {k(0), k(2)});
                        // Each output is guarded by a different one of the two predicates, so
                        // losing either value in the replacement would alter the results.
                        x->pred[SCM_PRED_GUARD] = {6160, 1, 0};
                        MIR_INST_KRV* y = op(p, EU_OP_FADD, out(1), {k(1), k(2)});
                        y->pred[SCM_PRED_GUARD] = {6164, 1, 0};
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        // A predicate result does not go to kFirstPassTemp. It takes a number from
                        // a separate range of 64, 2048 to 2111.
                        EXPECT_GE(m[0]->dstReg, 2048u);
                        EXPECT_LE(m[0]->dstReg, 2111u);
                        ASSERT_NE(m[0]->next, nullptr);
                        EXPECT_EQ(m[0]->next->opcode, EU_OP_MOV);
                        EXPECT_EQ(m[0]->next->dstReg, 6160u);
                        EXPECT_EQ(m[0]->next->dstKind, SCM_MK_P);
                        EXPECT_TRUE(isCopyOf(m[1], m[0]->dstReg));
                    }});
    rows.push_back({"a copy a replacement makes opens a second match",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 8, {k(0), k(1)});
                        m.push_back(op(p, EU_OP_FMUL, 20, {r(8), k(3)}));
                        m.push_back(op(p, EU_OP_FMUL, 24, {r(8), k(3)}));
                        // This sum and the next read different registers, 20 and 24, and do not
                        // match at first. After the products are replaced, both registers are
                        // copies of one temporary; copy propagation puts it into both sums, and
                        // then they do match.
                        m.push_back(op(p, EU_OP_FADD, 28, {r(20), k(5)}));
                        m.push_back(op(p, EU_OP_FADD, 32, {r(24), k(5)}));
                        op(p, EU_OP_FADD, out(0), {r(28), r(32)});
                    },
                    [](MirKit& kit, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[2]->opcode, EU_OP_FADD);
                        EXPECT_EQ(m[3]->opcode, EU_OP_FMOV) << "both sums read the value register";
                        // The block is at its fixed point.
                        int changed = 1;
                        // Walks the first routine's block 2 once more. The flag starts at 1, so
                        // the 0 expected afterwards has to be written by the walk.
                        EXPECT_EQ(scmLocalCSEBasicBlock_krv(kit.shader(), 0, 2, &changed), SCM_OK);
                        EXPECT_EQ(changed, 0);
                        scmFreeACPSet_krv(kit.shader(), SCM_ACP_BLOCK);
                    }});
    for (const Row& row : rows)
        runRow(row);
}

// Instructions local CSE never replaces, even when repeated exactly.
TEST(ScmLocalCSE, NeverReplaced) {
    // One kind of instruction to repeat. The fields after the opcode are applied equally to both
    // computations, so a missing replacement cannot be put down to a difference between them.
    struct Case {
        const char* name;
        uint32_t opcode;
        uint32_t guard;   // 0: none
        bool setsFlags;   // both computations set the condition flags
        uint32_t slot0;   // 0: none; else the predicate both read through slot 0
    };
    const Case cases[] = {
        {"sample", EU_OP_SAMP_LD, 0, false, 0},
        {"constant load", 0x84131000u | 0x0001u, 0, false, 0},
        {"store", 0x80061812u, 0, false, 0},
        {"atomic", 0x808218E0u, 0, false, 0},
        {"reduction", 0x80021880u, 0, false, 0},
        {"guarded", EU_OP_FADD, 6160, false, 0},
        {"scratch store", EU_OP_ITMS, 0, false, 0},
        {"bit insert", 0x840708A4u, 0, false, 0},
        {"sets the flags", EU_OP_IADD, 0, true, 0},
        {"reads the zero flag", EU_OP_FADD, 0, false, SCM_PRED_FLAG_ZERO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MirKit kit;
        FlowProgram p(kit);
        op(p, EU_OP_FADD, 8, {k(0), k(1)});
        // The two instructions differ in their destination alone, which would make an ordinary
        // FADD or FMUL a match.
        MIR_INST_KRV* a = op(p, c.opcode, 20, {r(8), k(3)});
        MIR_INST_KRV* b = op(p, c.opcode, 24, {r(8), k(3)});
        // A guarded instruction may not execute, so its destination cannot be counted on to hold
        // the computed value afterwards.
        if (c.guard != 0) {
            a->pred[SCM_PRED_GUARD] = {c.guard, 1, 0};
            b->pred[SCM_PRED_GUARD] = {c.guard, 1, 0};
        }
        for (MIR_INST_KRV* m : {a, b}) {
            // Turning the second of these into a copy would also drop its write of the condition
            // flags, which later instructions may read.
            if (c.setsFlags)
                m->mirFlags |= SCM_MIRF_SET_CC;
            if (c.slot0 != 0)
                m->pred[0] = {c.slot0, 1, 0};
        }
        op(p, EU_OP_FADD, out(0), {r(20), r(24)});
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        ASSERT_EQ(cseAll(kit.shader()), SCM_OK);
        // Both halves of a replacement are ruled out: the first keeps its destination, so it was
        // not redirected to a temporary, and the second keeps its opcode, so it did not become a
        // copy.
        EXPECT_EQ(a->opcode, c.opcode);
        EXPECT_EQ(b->opcode, c.opcode);
        EXPECT_EQ(a->dstReg, 20u);
        EXPECT_EQ(b->dstReg, 24u);
    }
}

// Takes every element of the MIR pool that is already allocated, so that the
// next instruction needs a new pool block.
void fillMirPool(SCM_SHADER_INFO_KRV* sh) {
    SCM_LINKED_MEMORY_KRV* b = &sh->mirPool;
    // Goes to the end of the chain of pool blocks, since the free elements that matter are those
    // of the last block.
    while (b->nextBlock != nullptr)
        b = b->nextBlock;
    // Each call takes one element and raises the used count, and the loop ends exactly at
    // capacity, before a call would need another block. The records are never linked into a list,
    // so the program itself does not change.
    while (b->used < b->capacity)
        scmGetMirInstFromFree_krv(sh);
}

// The common program of the out-of-memory tests: r20 = r8 * c3 twice.
struct TwoProducts {
    // Owns the shader and with it the records that a and b point to, so those pointers are good
    // for as long as the object exists.
    MirKit kit;
    MIR_INST_KRV* a = nullptr;
    MIR_INST_KRV* b = nullptr;
    size_t length = 0;
    TwoProducts() {
        FlowProgram p(kit);
        op(p, EU_OP_FADD, 8, {k(0), k(1)});
        a = op(p, EU_OP_FMUL, 20, {r(8), k(3)});
        b = op(p, EU_OP_FMUL, 24, {r(8), k(3)});
        op(p, EU_OP_FADD, out(0), {r(20), r(24)});
        p.link();
        // A fatal assertion returns from the function it is in, which a constructor does not
        // allow, so the failure is recorded with ADD_FAILURE instead.
        if (buildAll(kit.shader()) != SCM_OK)
            ADD_FAILURE() << "blocks";
        // The length before the pass is the baseline: untouched expects the same number, replaced
        // expects one more for the restoring copy.
        length = kit.list().size();
    }
    // True when both products still have their opcode and destination and nothing was inserted. A
    // half-made replacement, such as a redirected first product without its copy, fails here and
    // in replaced alike.
    bool untouched() {
        return a->dstReg == 20u && a->opcode == EU_OP_FMUL && b->opcode == EU_OP_FMUL && b->dstReg == 24u &&
               kit.list().size() == length;
    }
    bool replaced() {
        return a->dstReg == kFirstPassTemp && a->opcode == EU_OP_FMUL && isCopyOf(b, kFirstPassTemp) &&
               kit.list().size() == length + 1;
    }
};

// When the restoring copy cannot be made (the MIR pool is full and its next
// block cannot be had): 0x80000002, and neither computation is rewritten.
TEST(ScmLocalCSE, RestoringCopyOutOfMemory) {
    // The program is built before the pool is filled, because building it takes pool records too.
    TwoProducts t;
    fillMirPool(t.kit.shader());
    int32_t result = 0;
    EXPECT_TRUE(mirSameResults(t.kit.shader(), [&] {
        // The failing request is armed inside the lambda and disarmed when it ends, so the
        // interpreter runs around the pass are not affected.
        ScratchFailer fail(1);
        result = cseAll(t.kit.shader());
    }));
    EXPECT_EQ(result, SCM_E_OUTOFMEMORY);
    // This holds if the copy is obtained before anything is rewritten. Were the first product
    // redirected beforehand, register 20 would never receive its value.
    EXPECT_TRUE(t.untouched());
    EXPECT_EQ(t.kit.shader()->compileState->aebTable, nullptr);
    EXPECT_EQ(t.kit.shader()->compileState->blockACP, nullptr);
    EXPECT_TRUE(compileLockFree());
    // The same program with the pool's next block to be had: the one
    // scratch request of the pass is that block, and the match is made.
    TwoProducts u;
    fillMirPool(u.kit.shader());
    ScratchCounter counter;
    EXPECT_EQ(cseAll(u.kit.shader()), SCM_OK);
    // A single request shows that the failure provoked above struck the pool's new block and not
    // some other allocation.
    EXPECT_EQ(counter.requests(), 1u);
    EXPECT_TRUE(u.replaced());
}

// Every allocation of compiler memory failing in turn: 0x80000002 with the
// program either untouched or completely rewritten, nothing left allocated.
TEST(ScmLocalCSE, OutOfMemorySweep) {
    // Keeps the sweep from passing without testing anything: at least one allocation number must
    // have made the pass fail.
    bool sawFailure = false;
    // Moves the failing allocation one further each round, with a new program each time. The first
    // round in which the pass succeeds ends the sweep.
    for (uint64_t n = 1; n < 50; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        TwoProducts t;
        const size_t live = t.kit.fake().liveBlocks();
        int32_t result = 0;
        EXPECT_TRUE(mirSameResults(t.kit.shader(), [&] {
            // Armed right before the pass and disarmed with 0 right after it, so the interpreter's
            // second run does not meet the failure.
            t.kit.fake().failAt(n);
            result = cseAll(t.kit.shader());
            t.kit.fake().failAt(0);
        }));
        EXPECT_TRUE(compileLockFree());
        EXPECT_EQ(t.kit.fake().liveBlocks(), live);
        EXPECT_EQ(t.kit.shader()->compileState->aebTable, nullptr);
        EXPECT_EQ(t.kit.shader()->compileState->blockACP, nullptr);
        if (result == SCM_OK) {
            EXPECT_TRUE(t.replaced());
            break;
        }
        sawFailure = true;
        EXPECT_EQ(result, SCM_E_OUTOFMEMORY);
        // A failure may strike before or after the match is made, so either complete state is
        // accepted, but nothing in between.
        EXPECT_TRUE(t.untouched() || t.replaced());
    }
    EXPECT_TRUE(sawFailure);
}

// One block's walk on its own (as lazy code motion runs it between its
// iterations): the replacement made and nothing left allocated, so a caller
// that stops on a later failure holds no table of the walk.
TEST(ScmLocalCSE, OneBlockWalkLeavesNoTables) {
    TwoProducts t;
    SCM_SHADER_INFO_KRV* sh = t.kit.shader();
    const size_t live = t.kit.fake().liveBlocks();
    int32_t result = 0;
    int replaced = 0;
    // Routine 0, block 2 holds both products. The walk reports through its last argument, which
    // starts at 0 so that the 1 expected below must come from the walk.
    EXPECT_TRUE(mirSameResults(sh, [&] { result = scmLocalCSEBasicBlock_krv(sh, 0, 2, &replaced); }));
    EXPECT_EQ(result, SCM_OK);
    EXPECT_EQ(replaced, 1);
    EXPECT_TRUE(t.replaced());
    EXPECT_EQ(sh->compileState->blockACP, nullptr);
    EXPECT_EQ(sh->compileState->aebTable, nullptr);
    EXPECT_EQ(t.kit.fake().liveBlocks(), live) << "the walk's tables left behind";
}

// Seeded programs: CSE with its copy propagation keeps the results, and every
// block is left at the fixed point of the alternation.
TEST(ScmLocalCSE, SeededProgramsReachTheFixedPoint) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ProgramShape shape;
        // The kit needs one routine more than the number of subroutines, for the main routine.
        MirKit kit(0xFFFF0500u, shape.subroutines + 1);
        generateProgram(kit, seed, shape);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        const size_t live = kit.fake().liveBlocks();
        // Remembers the records by address. After the pass, a record that is not in the set was
        // inserted by it and has to be a move.
        std::set<MIR_INST_KRV*> before;
        for (uint32_t r = 0; r < kit.shader()->routineCount; ++r)
            for (MIR_INST_KRV* m : kit.list(r))
                before.insert(m);
        int32_t result = 0;
        EXPECT_TRUE(mirSameResults(kit.shader(), [&] { result = cseAll(kit.shader()); }));
        EXPECT_EQ(result, SCM_OK);
        EXPECT_EQ(kit.fake().liveBlocks(), live);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        for (uint32_t r = 0; r < sh->routineCount; ++r)
            for (MIR_INST_KRV* m : kit.list(r))
                if (!before.count(m)) {
                    EXPECT_TRUE(m->opcode == EU_OP_FMOV || m->opcode == EU_OP_MOV) << "CSE inserted a non-copy";
                }
        for (uint32_t r = 0; r < sh->routineCount; ++r) {
            ROUTINE_KRV* rt = kit.routine(r);
            // The walk starts at block 2, where the first instructions of a routine sit, and ends
            // at the first unused entry of the block array.
            for (uint32_t b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
                if (rt->blocks[b].unreachable)
                    continue;
                // Both flags start at 1, so a walk that wrote nothing to them would fail the check
                // for 0.
                int replaced = 1, propagated = 1;
                ASSERT_EQ(scmLocalCSEBasicBlock_krv(sh, r, b, &replaced), SCM_OK);
                // Copy propagation follows CSE on the same block because each can open work for
                // the other. When neither changes anything, another round would not either.
                ASSERT_EQ(scmLocalCopyPropBasicBlock_krv(sh, r, b, 0, &propagated), SCM_OK);
                EXPECT_EQ(replaced, 0) << "routine " << r << " block " << b;
                EXPECT_EQ(propagated, 0) << "routine " << r << " block " << b;
            }
        }
        scmFreeACPSet_krv(sh, SCM_ACP_BLOCK);
    }
}

// Programs full of recomputed expressions and copies: the same results, only
// copies inserted, a replacement in most of them, the fixed point reached.
TEST(ScmLocalCSE, RedundantProgramsKeepTheirResults) {
    uint32_t replacedPrograms = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        MirKit kit(0xFFFF0500u, 3);
        generateCopyPropProgram(kit, seed);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        std::set<MIR_INST_KRV*> before;
        for (uint32_t r = 0; r < 3; ++r)
            for (MIR_INST_KRV* m : kit.list(r))
                before.insert(m);
        // The counter of pass temporaries is the evidence of a replacement: it advances when a
        // match takes a temporary, so comparing it before and after needs no search through the
        // code.
        const uint32_t counter = scmPassTempCounter(sh->compileState);
        int32_t result = 0;
        EXPECT_TRUE(mirSameResults(sh, [&] { result = cseAll(sh); }));
        EXPECT_EQ(result, SCM_OK);
        for (uint32_t r = 0; r < 3; ++r)
            for (MIR_INST_KRV* m : kit.list(r))
                if (!before.count(m)) {
                    EXPECT_TRUE(m->opcode == EU_OP_FMOV || m->opcode == EU_OP_MOV) << "a non-copy inserted";
                }
        replacedPrograms += scmPassTempCounter(sh->compileState) != counter ? 1u : 0u;
        for (uint32_t r = 0; r < 3; ++r) {
            ROUTINE_KRV* rt = kit.routine(r);
            for (uint32_t b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
                if (rt->blocks[b].unreachable)
                    continue;
                int replaced = 1;
                ASSERT_EQ(scmLocalCSEBasicBlock_krv(sh, r, b, &replaced), SCM_OK);
                EXPECT_EQ(replaced, 0) << "routine " << r << " block " << b;
            }
        }
        scmFreeACPSet_krv(sh, SCM_ACP_BLOCK);
    }
    // More than half of the 120 programs must have had a replacement. Otherwise the checks for
    // equal results could pass on programs the pass never touched.
    EXPECT_GT(replacedPrograms, 60u);
}

// Programs with flag-setting IADDs and instructions guarded by their flags
// (among copies, guards, loads, samples, stores and calls): the same results.
TEST(ScmLocalCSE, FlagSettingProgramsKeepTheirResults) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ProgramShape shape = ProgramShape::dataflow();
        // Every fourth seed, 3, 7, 11 and so on up to 59, is generated without structured loops,
        // which makes 15 of the 60 programs.
        shape.structuredLoops = seed % 4 != 3;
        MirKit kit(0xFFFF0500u, shape.subroutines + 1);
        generateProgram(kit, seed, shape);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        int32_t result = 0;
        EXPECT_TRUE(mirSameResults(kit.shader(), [&] { result = cseAll(kit.shader()); }));
        EXPECT_EQ(result, SCM_OK);
        scmFreeACPSet_krv(kit.shader(), SCM_ACP_BLOCK);
        // Stops at the first seed that fails, so the trace names one program instead of a long run
        // of them.
        if (HasFailure())
            break;
    }
}

// Global copy propagation and then local CSE, as the driver runs them.
TEST(ScmLocalCSE, AfterGlobalCopyPropagation) {
    for (uint32_t seed = 100; seed < 130; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        MirKit kit(0xFFFF0500u, 3);
        // Odd seeds use the generator rich in copies and repeated expressions, even seeds the
        // general one, which gives 15 programs of each kind.
        if (seed % 2)
            generateCopyPropProgram(kit, seed);
        else
            generateProgram(kit, seed);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_TRUE(mirSameResults(kit.shader(), [&] {
            // Both passes run inside one comparison, so the results are checked across the pair
            // and not after each. Global propagation goes first, since making operands equal can
            // expose further matches to CSE.
            EXPECT_EQ(scmGlobalCopyProp_krv(kit.shader(), nullptr), SCM_OK);
            EXPECT_EQ(cseAll(kit.shader()), SCM_OK);
        }));
    }
}

}  // namespace
