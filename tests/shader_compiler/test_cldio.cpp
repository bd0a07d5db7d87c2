// CLD_IO combination: the edge cases as one table, each row also run on the
// interpreter before and after the pass (bit for bit: a forwarded copy loads
// what the register held); a case per fault mended here. Seeded programs and
// out of memory: test_fmad.cpp runs this pass with the multiply rewrites.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/gen_fmad.h"
#include "scm_fmad.h"

using namespace scmkit;
using namespace copytest;

namespace {

// Registers are numbered four to a vector: 200 is channel 0 of vector 50, and 201, its channel 1,
// is the second index register that the channel-1 row fills and checks.
constexpr uint32_t kIndex = 200;   // the index register (vector 50)
// Works out to 4096. The channel field starts at bit 8 and is left zero here so that load() can OR
// a channel in: channel 1 gives 4352, channel 2 gives 4608.
constexpr uint32_t kAddress = (2u << 11) | 0u;   // element 2 + index, bank 0, channel 0

// One edge case: build appends the instructions to an empty program, the pass runs, and check
// looks at the instruction list that is left. The name goes into the trace, so a failure inside a
// shared helper still tells which row it came from.
struct Row {
    std::string name;
    std::function<void(FlowProgram&)> build;
    std::function<void(MirKit&)> check;
    // When false the pass runs without the interpreter's comparison, and the row rests on its
    // status, the flow check and its own check. The BL row is the one that turns it off.
    bool interpret = true;
};

// Appends a CLD_IO into dst that reads the index register and an immediate address. With broadcast
// the one index register serves all repeats. Without it each repeat reads its own, so a load of
// repeat 1 needs 200 and 201 both written. The index must be written before the load is appended.
MIR_INST_KRV* load(FlowProgram& p, uint32_t dst, uint32_t repeat = 0, bool broadcast = true, uint32_t channel = 0) {
    MIR_SRC_REG idx = r(kIndex);
    if (broadcast)
        idx.chanBits |= SCM_CHAN_BROADCAST;
    return op(p, EU_OP_CLD_IO, dst, {idx, MirKit::imm(kAddress | (channel << 8))}, repeat);
}

// Puts element offset 1 in the index register, so a load through kAddress reads element 2 + 1 = 3.
// A repeat of 1 writes 200 and 201 alike.
void index(FlowProgram& p, uint32_t repeat = 0) { op(p, EU_OP_MOVIMM, kIndex, {MirKit::imm(1)}, repeat); }

// Collects register loads and forwarded copies alike, since both are CLD_IO. A size of 1 therefore
// does not tell which of the two is left; rows pair it with copyBefore() or a look at dstKind.
std::vector<MIR_INST_KRV*> loads(MirKit& kit) {
    std::vector<MIR_INST_KRV*> v;
    for (MIR_INST_KRV* m : kit.list())
        if (m->opcode == EU_OP_CLD_IO)
            v.push_back(m);
    return v;
}

// The instruction writing register dst (the loads: the one into the register, not a forwarded copy).
MIR_INST_KRV* findDst(MirKit& kit, uint32_t opcode, uint32_t dst) {
    // The first match in list order is returned. A null result is what the rows use to show that a
    // load has been deleted.
    for (MIR_INST_KRV* m : kit.list())
        if (m->opcode == opcode && m->dstReg == dst && m->dstKind == SCM_MK_R)
            return m;
    return nullptr;
}

// The forwarded copy directly before `reader`, or null.
MIR_INST_KRV* copyBefore(MIR_INST_KRV* reader) {
    // The reader is dereferenced at once, so it must not be null; a reader that is first in the
    // list has no predecessor and gives null.
    MIR_INST_KRV* q = reader->prev;
    // Being a CLD_IO next to the reader is not enough: the copy must write the forwarded kind,
    // name this reader as its group leader and carry both group flags. Masking and comparing with
    // the pair rejects an instruction that has just one of them.
    if (q == nullptr || q->opcode != EU_OP_CLD_IO || q->dstKind != SCM_MK_CC || q->groupLeader != reader ||
        (q->mirFlags & (SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED)) != (SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED))
        return nullptr;
    return q;
}

// Runs one row in a kit of its own. A failed ASSERT here leaves this function alone, so the rows
// after it still run.
void runRow(const Row& row) {
    SCOPED_TRACE(row.name);
    MirKit kit;
    FlowProgram p(kit);
    row.build(p);
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    int32_t result = -1;
    // Counted after the blocks are built and before the pass, so the flow data belongs to the
    // baseline and whatever the pass allocates must be given back by the end.
    const size_t live = kit.fake().liveBlocks();
    // The status leaves through a captured variable because the pass may be called from inside
    // mirSameResults(); both ways of running it then share the one check below.
    auto pass = [&] { result = scmCombineCLDIO_krv(sh); };
    if (row.interpret)
        EXPECT_TRUE(mirSameResults(sh, pass)) << mirProgramListing(sh);
    else
        pass();
    EXPECT_EQ(result, SCM_OK);
    EXPECT_EQ(checkAllFlow(sh), "");
    // An ASSERT that fails inside a row's check returns from that lambda alone; the tables are
    // still freed and the blocks still counted.
    row.check(kit);
    // The pass may leave its tables built, so they are freed before the count; otherwise they
    // would show up as a leak.
    scmFreeWebsDefsUsesSpace(sh);
    EXPECT_EQ(kit.fake().liveBlocks(), live);
}

TEST(ScmCldio, EdgeCases) {
    std::vector<Row> rows;
    rows.push_back({"a load read only by an FADD: a forwarded copy before it, the load gone",
                    [](FlowProgram& p) {
                        index(p);
                        load(p, 16);
                        // The second operand is a constant slot and not a load, so there is just
                        // one value to forward and no contest between the sources.
                        op(p, EU_OP_FADD, out(0), {r(16), k(5)});
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* add = findDst(kit, EU_OP_FADD, out(0));
                        ASSERT_NE(add, nullptr);
                        MIR_INST_KRV* cp = copyBefore(add);
                        ASSERT_NE(cp, nullptr);
                        EXPECT_EQ(add->src[0].kind, static_cast<uint32_t>(SCM_MK_CC));
                        EXPECT_EQ(cp->src[1].regNum, kAddress);
                        EXPECT_EQ(loads(kit).size(), 1u) << "only the copy is left";
                    }});
    rows.push_back({"a load also read by a sample: the FADD is served, the load stays",
                    [](FlowProgram& p) {
                        index(p);
                        load(p, 16);
                        op(p, EU_OP_FADD, out(0), {r(16), k(5)});
                        // The sample has repeat 3 and writes 40 to 43. It goes on reading register
                        // 16, which is why the load has to stay although the FADD no longer needs
                        // it.
                        MIR_INST_KRV* s = op(p, EU_OP_SAMP, 40, {r(16)}, 3);
                        s->texWord = 0xFu | (2u << 4);
                        s->mirFlags |= static_cast<u64>(1u) << SCM_MIRF_CHAN_SHIFT;
                        s->mirFlags2 = (s->mirFlags2 & ~SCM_MIRF2_CHAN_MASK) | 15u;
                        s->dstWriteMask = 0xF;
                        // Gives two of the sampled channels a reader, so the sample's result
                        // reaches an output.
                        op(p, EU_OP_FADD, out(1), {r(40), r(41)});
                    },
                    [](MirKit& kit) {
                        EXPECT_NE(copyBefore(findDst(kit, EU_OP_FADD, out(0))), nullptr);
                        EXPECT_NE(findDst(kit, EU_OP_CLD_IO, 16), nullptr);
                    }});
    rows.push_back({"a reader repeated more than the load: nothing for that channel",
                    [](FlowProgram& p) {
                        index(p);
                        load(p, 16);
                        op(p, EU_OP_FMOV, 17, {k(1)});
                        op(p, EU_OP_FMOV, 18, {k(2)});
                        // Repeat 2 makes three channels, reading 16, 17 and 18, while the load
                        // writes 16 alone. One copy cannot stand in for all three, and the two
                        // moves above give 17 and 18 defined values.
                        op(p, EU_OP_FADD, out(0), {r(16), k(5)}, 2);
                    },
                    [](MirKit& kit) {
                        EXPECT_EQ(copyBefore(findDst(kit, EU_OP_FADD, out(0))), nullptr);
                        EXPECT_NE(findDst(kit, EU_OP_CLD_IO, 16), nullptr);
                    }});
    rows.push_back({"a reader of the value in both sources: one copy, both sources forwarded",
                    [](FlowProgram& p) {
                        index(p);
                        load(p, 16);
                        op(p, EU_OP_FMUL, out(0), {r(16), r(16)});
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* mul = findDst(kit, EU_OP_FMUL, out(0));
                        ASSERT_NE(copyBefore(mul), nullptr);
                        EXPECT_EQ(mul->src[0].kind, static_cast<uint32_t>(SCM_MK_CC));
                        EXPECT_EQ(mul->src[1].kind, static_cast<uint32_t>(SCM_MK_CC));
                        EXPECT_EQ(loads(kit).size(), 1u);
                    }});
    rows.push_back({"a reader that already takes another forwarded load keeps the second load",
                    [](FlowProgram& p) {
                        index(p);
                        load(p, 16);
                        // Channel 2 makes this address 4096 + 512 = 4608, a different value from
                        // the first load, so a single copy cannot serve both operands of the FADD.
                        load(p, 24, 0, true, 2);
                        op(p, EU_OP_FADD, out(0), {r(16), r(24)});
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* add = findDst(kit, EU_OP_FADD, out(0));
                        EXPECT_EQ(add->src[0].kind, static_cast<uint32_t>(SCM_MK_CC));
                        EXPECT_EQ(add->src[1].kind, static_cast<uint32_t>(SCM_MK_R));
                        EXPECT_EQ(findDst(kit, EU_OP_CLD_IO, 16), nullptr);
                        EXPECT_NE(findDst(kit, EU_OP_CLD_IO, 24), nullptr);
                    }});
    rows.push_back({"a channel-1 reader: the copy loads channel 1, its index stepped by one",
                    [](FlowProgram& p) {
                        index(p, 1);   // both index channels hold the same element
                        // Without broadcast, register 16 is loaded through index 200 and 17
                        // through index 201. A copy made for the reader of 17 must step address
                        // and index together.
                        load(p, 16, 1, false);
                        op(p, EU_OP_FADD, out(0), {r(16), k(5)});
                        op(p, EU_OP_FADD, out(1), {r(17), k(6)});
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* cp = copyBefore(findDst(kit, EU_OP_FADD, out(1)));
                        ASSERT_NE(cp, nullptr);
                        EXPECT_EQ(cp->src[1].regNum, kAddress + 256u);
                        EXPECT_EQ(cp->src[0].regNum, kIndex + 1u);
                        // Each of the two channels has its own copy by now, so nothing reads the
                        // register load any more.
                        EXPECT_EQ(findDst(kit, EU_OP_CLD_IO, 16), nullptr);
                    }});
    rows.push_back({"a two-source B reading the value is served",
                    [](FlowProgram& p) {
                        index(p);
                        load(p, 16);
                        // The target is null until the instruction it jumps to exists. That
                        // instruction is also the next one in line, so taken and not taken give
                        // the same output, and the check on the copy is what proves the rewrite.
                        MIR_INST_KRV* b = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_COND_BRANCH, nullptr);
                        b->compareMode = SCM_CMP_GT;
                        b->src[0] = r(16);
                        b->src[1] = k(3);
                        MIR_INST_KRV* after = op(p, EU_OP_FMOV, out(0), {k(3)});
                        MirKit::jumpTo(b, after);
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* b = nullptr;
                        for (MIR_INST_KRV* m : kit.list())
                            b = m->opcode == EU_OP_B_2SRC ? m : b;
                        ASSERT_NE(b, nullptr);
                        EXPECT_NE(copyBefore(b), nullptr);
                        EXPECT_EQ(b->src[0].kind, static_cast<uint32_t>(SCM_MK_CC));
                    }});
    rows.push_back({"a BL reading the value is not",
                    [](FlowProgram& p) {
                        index(p);
                        load(p, 16);
                        MIR_INST_KRV* b = p.branch(0, EU_OP_BL, SCM_FLOW_COND_BRANCH, nullptr);
                        b->compareMode = SCM_CMP_GT;
                        b->src[0] = r(16);
                        MIR_INST_KRV* after = op(p, EU_OP_FMOV, out(0), {k(3)});
                        MirKit::jumpTo(b, after);
                    },
                    [](MirKit& kit) {
                        EXPECT_EQ(loads(kit).size(), 1u);
                        // The count alone would also hold if a forwarded copy had replaced the
                        // load; the destination kind shows it still writes a register.
                        EXPECT_EQ(loads(kit)[0]->dstKind, static_cast<uint32_t>(SCM_MK_R));
                    },
                    false});
    // Faults of the combination as first read.
    rows.push_back({"an index written between the load and its reader keeps the register read",
                    [](FlowProgram& p) {
                        index(p);
                        load(p, 16);
                        // The index goes from 1 to 3. A copy placed before the FADD would load
                        // element 2 + 3 = 5, whereas register 16 holds element 2 + 1 = 3.
                        op(p, EU_OP_MOVIMM, kIndex, {MirKit::imm(3)});
                        op(p, EU_OP_FADD, out(0), {r(16), k(5)});
                    },
                    [](MirKit& kit) {
                        EXPECT_EQ(copyBefore(findDst(kit, EU_OP_FADD, out(0))), nullptr);
                        EXPECT_NE(findDst(kit, EU_OP_CLD_IO, 16), nullptr);
                    }});
    rows.push_back({"a reader in another block keeps the register read",
                    [](FlowProgram& p) {
                        index(p);
                        load(p, 16);
                        split(p);
                        op(p, EU_OP_FADD, out(0), {r(16), k(5)});
                    },
                    [](MirKit& kit) {
                        EXPECT_EQ(copyBefore(findDst(kit, EU_OP_FADD, out(0))), nullptr);
                        EXPECT_NE(findDst(kit, EU_OP_CLD_IO, 16), nullptr);
                    }});
    rows.push_back({"a guarded load keeps its reader's register read",
                    [](FlowProgram& p) {
                        index(p);
                        // Gives register 16 a value from before the guarded load, so the FADD has
                        // two possible definitions. The row expects the register read to stay even
                        // with a guard that holds.
                        op(p, EU_OP_FMOV, 16, {k(9)});
                        MIR_INST_KRV* ld = load(p, 16);
                        ld->pred[SCM_PRED_GUARD].valid = 1;
                        ld->pred[SCM_PRED_GUARD].reg = 6144;   // always true
                        op(p, EU_OP_FADD, out(0), {r(16), k(5)});
                    },
                    [](MirKit& kit) {
                        EXPECT_EQ(copyBefore(findDst(kit, EU_OP_FADD, out(0))), nullptr);
                        EXPECT_NE(findDst(kit, EU_OP_CLD_IO, 16), nullptr);
                    }});
    rows.push_back({"a load into an output register serves its readers and stays",
                    [](FlowProgram& p) {
                        index(p);
                        // The destination is itself a program output, so the load must survive
                        // after its reader has been given a copy.
                        load(p, out(2));
                        op(p, EU_OP_FADD, out(0), {r(out(2)), k(5)});
                    },
                    [](MirKit& kit) {
                        EXPECT_NE(copyBefore(findDst(kit, EU_OP_FADD, out(0))), nullptr);
                        EXPECT_NE(findDst(kit, EU_OP_CLD_IO, out(2)), nullptr);
                    }});
    for (const Row& row : rows)
        runRow(row);
}

// The tables the pass reads: built by it when absent or stale (the bit
// cleared then), and left built with the bit set once something changed.
TEST(ScmCldio, TablesRebuiltWhenStaleOrAbsentAndLeftStale) {
    // Round 0 frees the tables before the pass, round 1 keeps them and sets the stale bit; the
    // pass has to rebuild them in both.
    for (int stale = 0; stale < 2; ++stale) {
        MirKit kit;
        FlowProgram p(kit);
        index(p);
        load(p, 16);
        // Reads register 24 while the tables are made, so they record no reader for the load into
        // 16. Served from those tables the pass would find nothing to forward, and the copy
        // expected below would be missing.
        MIR_INST_KRV* add = op(p, EU_OP_FADD, out(0), {r(24), k(5)});
        p.link();
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
        ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
        scmFreeRoutineFlowSpace(sh);
        add->src[0] = r(16);   // the reader appears after the tables were built
        if (stale)
            sh->infoFlags |= SCM_INF_TABLES_STALE;
        else
            scmFreeWebsDefsUsesSpace(sh);
        EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmCombineCLDIO_krv(sh), SCM_OK); }));
        EXPECT_NE(copyBefore(add), nullptr) << "stale " << stale;
        // The combination changed the program after building its tables, so they no longer
        // describe it. The bit tells the next user to rebuild, while the storage itself is still
        // there.
        EXPECT_NE(sh->infoFlags & SCM_INF_TABLES_STALE, 0u);
        EXPECT_NE(sh->compileState->classTables[SCM_CLASS_CRF].defs.defs, nullptr);
        scmFreeWebsDefsUsesSpace(sh);
    }
}

}  // namespace
