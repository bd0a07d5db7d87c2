// The older list scheduler on hand-built blocks: golden orders and issue
// cycles of its edge cases (worked by hand from the scheduling rules: the
// oldest root must be ready, the lowest-index allowed node issues, a RAW
// latency of 7 counts from the cycle after the producer, a repeat adds its
// count), each row also run on the MIR interpreter; the decisions for the
// cases the rules leave open (nothing allowed, an unready pair member, a
// block that cannot finish); the inter-block NOPs; the DR-pass queries; and
// allocation failures.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/ips_kit.h"
#include "kit/mir_compare.h"
#include "scm_oldsched.h"
#include "scm_opcodes.gen.h"

using namespace scmkit;

namespace {

constexpr u32 kNoCycle = 0xFFFFFFFFu;
constexpr u64 pinned(u32 cls) { return static_cast<u64>(cls) << SCM_MIRF_PIN_SHIFT; }

MirCompareOptions interp() {
    MirCompareOptions o;
    o.compareAllWritten = true;
    o.pendingResults = true;
    o.inputSets = 4;
    return o;
}

void pair(MIR_INST_KRV* a, MIR_INST_KRV* b, bool chainStart) {
    a->mirFlags |= SCM_MIRF_GROUP_NEXT;
    a->groupLeader = b;
    if (chainStart)
        a->mirFlags |= SCM_MIRF_GROUP_JOINED;
}

struct GoldenRow {
    const char* name;
    std::function<void(IpsBlock&)> build;     // adds the block's instructions (registers 80 up are inputs)
    std::function<void(IpsBlock&)> prepare;   // after the data-flow build (marks the build would drop)
    std::vector<u32> order;                   // instruction indices in the scheduled order
    std::vector<u32> cycles;                  // issue cycle of instruction i (kNoCycle: not scheduled)
};

const std::vector<GoldenRow>& goldenRows() {
    static const std::vector<GoldenRow> rows = {
        {"one instruction: unchanged", [](IpsBlock& s) { s.add(EU_OP_FADD, 64, 80, 81); }, nullptr, {0}, {kNoCycle}},
        {"two independent instructions issue in cycles 0 and 1",
         [](IpsBlock& s) {
             s.add(EU_OP_FADD, 64, 80, 81);
             s.add(EU_OP_FMUL, 68, 82, 83);
         },
         nullptr, {0, 1}, {0, 1}},
        // The reader is ready at 1 + 7; the later independent MOV may not pass it.
        {"a reader of an FADD waits until cycle 8, the oldest root first",
         [](IpsBlock& s) {
             s.add(EU_OP_FADD, 64, 80, 81);
             s.add(EU_OP_FMUL, 68, 64, 82);
             s.add(EU_OP_MOV, 72, 84);
         },
         nullptr, {0, 1, 2}, {0, 8, 9}},
        {"a repeat of 3 moves the next cycle 3 on",
         [](IpsBlock& s) {
             s.add(EU_OP_FADD, 64, 80, 84, 3);
             s.add(EU_OP_MOV, 72, 88);
         },
         nullptr, {0, 1}, {0, 4}},
        // Pin class 1 stays back while another node is ready or a root.
        {"a pin-class-1 instruction issues when it is the last root",
         [](IpsBlock& s) {
             s.add(EU_OP_FADD, 64, 80, 81);
             s.add(EU_OP_MOV, 72, 84)->mirFlags |= pinned(1);
             s.add(EU_OP_FMUL, 68, 64, 82);
         },
         nullptr, {0, 2, 1}, {0, 9, 8}},
        // Alone in the ready list while another root waits: it waits too.
        {"a lone ready pinned instruction waits for the other roots",
         [](IpsBlock& s) {
             s.add(EU_OP_FADD, 64, 80, 81);
             s.add(EU_OP_MOV, 72, 84)->mirFlags |= pinned(2);
             s.add(EU_OP_FMUL, 68, 64, 82);
         },
         nullptr, {0, 1, 2}, {0, 8, 9}},
        // The next member's edge loses its latency: it issues in the next cycle.
        {"pairing: the next member issues in the next cycle (registered combination)",
         [](IpsBlock& s) {
             MIR_INST_KRV* a = s.add(EU_OP_FADD, 64, 80, 81);
             s.add(EU_OP_MOV, 72, 84);
             pair(a, s.add(EU_OP_FMUL, 68, 64, 82), true);
         },
         nullptr, {0, 2, 1}, {0, 2, 1}},
        {"pairing: the next member issues in the next cycle (chained only)",
         [](IpsBlock& s) {
             MIR_INST_KRV* a = s.add(EU_OP_FADD, 64, 80, 81);
             s.add(EU_OP_MOV, 72, 84);
             pair(a, s.add(EU_OP_FMUL, 68, 64, 82), false);
         },
         nullptr, {0, 2, 1}, {0, 2, 1}},
        // The next member also waits for X (ready at 8): the combination
        // waits for it, the MOV issues meanwhile, then the pair back to back.
        {"a combination waits until every member is ready; a later node issues meanwhile",
         [](IpsBlock& s) {
             s.add(EU_OP_FADD, 76, 86, 87);
             MIR_INST_KRV* a = s.add(EU_OP_FADD, 64, 80, 81);
             s.add(EU_OP_MOV, 72, 84);
             pair(a, s.add(EU_OP_FMUL, 68, 64, 76), true);
         },
         nullptr, {0, 2, 1, 3}, {0, 8, 1, 9}},
        {"a chain no combination holds waits the same way",
         [](IpsBlock& s) {
             s.add(EU_OP_FADD, 76, 86, 87);
             MIR_INST_KRV* a = s.add(EU_OP_FADD, 64, 80, 81);
             s.add(EU_OP_MOV, 72, 84);
             pair(a, s.add(EU_OP_FMUL, 68, 64, 76), false);
         },
         nullptr, {0, 2, 1, 3}, {0, 8, 1, 9}},
        // The MOV feeds a sample, so the DAG build holds it; in cycle 0 the
        // first-load rule refuses it, and as the only root it is released
        // instead; it issues in cycle 1 and its readers 1 + 1 + 7 later.
        {"every root ready, none allowed, one held: released, then issued",
         [](IpsBlock& s) {
             s.add(EU_OP_MOV, 64, 80);
             s.add(EU_OP_MOV, 72, 64)->mirFlags |= SCM_MIRF_FIRST_VS_ILD;
             s.add(EU_OP_SAMP, 76, 64, SCM_NONE, 3);
         },
         [](IpsBlock& s) { s.kit.shader()->compileState->stateFlags2 |= 0x1u; }, {0, 1, 2}, {1, 9, 10}},
        {"every root ready, none allowed, none held: the lowest-index ready node issues",
         [](IpsBlock& s) {
             s.add(EU_OP_MOV, 64, 80)->mirFlags |= pinned(1);
             s.add(EU_OP_MOV, 68, 81)->mirFlags |= pinned(1);
         },
         nullptr, {0, 1}, {0, 1}},
        {"a vertex shader's marked first input load alone issues in cycle 0",
         [](IpsBlock& s) {
             s.add(EU_OP_MOV, 64, 80);
             s.add(EU_OP_MOV, 68, 81)->mirFlags |= SCM_MIRF_FIRST_VS_ILD;
         },
         [](IpsBlock& s) { s.kit.shader()->compileState->stateFlags2 |= 0x1u; }, {1, 0}, {1, 0}},
        // The marked load reads the MOV: cycle 0 stays idle (the rule ends
        // after it), then the MOV, then the load 1 + 1 + 7 later.
        {"a marked first load behind a reader: cycle 0 idles",
         [](IpsBlock& s) {
             s.add(EU_OP_MOV, 64, 80);
             s.add(EU_OP_MOV, 68, 64)->mirFlags |= SCM_MIRF_FIRST_VS_ILD;
         },
         [](IpsBlock& s) { s.kit.shader()->compileState->stateFlags2 |= 0x1u; }, {0, 1}, {1, 9}},
    };
    return rows;
}

class OldSchedGolden : public ::testing::TestWithParam<size_t> {};

TEST_P(OldSchedGolden, OrderCyclesAndResults) {
    const GoldenRow& row = goldenRows()[GetParam()];
    IpsBlock s;
    row.build(s);
    ASSERT_EQ(s.build(), SCM_OK) << row.name;
    if (row.prepare)
        row.prepare(s);
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    for (MIR_INST_KRV* m : s.v)
        m->schedSnapshot[4] = kNoCycle;
    ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmScheduleInsts_krv(sh, 0), SCM_OK); }, interp())) << row.name;
    std::vector<MIR_INST_KRV*> want;
    for (u32 i : row.order)
        want.push_back(s.v[i]);
    EXPECT_EQ(blockInsts(sh, 0, 2), want) << row.name;
    for (size_t i = 0; i < s.v.size(); ++i)
        EXPECT_EQ(s.v[i]->schedSnapshot[4], row.cycles[i]) << row.name << ": instruction " << i;
    EXPECT_EQ(checkAllFlow(sh), "") << row.name;
    EXPECT_EQ(sh->compileState->dag, nullptr) << "the DAG is released";
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, OldSchedGolden, ::testing::Range<size_t>(0, goldenRows().size()));

TEST(OldSched, AHeldProducerIsReleasedWhenNothingElseMayIssue) {
    IpsBlock s;
    MIR_INST_KRV* producer = s.add(EU_OP_MOV, 64, 80);
    s.add(EU_OP_MOV, 72, 64)->mirFlags |= SCM_MIRF_FIRST_VS_ILD;
    s.add(EU_OP_SAMP, 76, 64, SCM_NONE, 3);
    ASSERT_EQ(s.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    sh->compileState->stateFlags2 |= 0x1u;
    // The build holds the producer of the sample's coordinates.
    ASSERT_EQ(scmAllocateDag_krv(sh), SCM_OK);
    DAG_tag* dag = static_cast<DAG_tag*>(sh->compileState->dag);
    dag->shaderInfo = sh;
    dag->groupOpen = 0;
    dag->pendingCheckTarget = SCM_DAG_NONE;
    ASSERT_EQ(scmBuildDag_krv(0, 2, dag), SCM_OK);
    EXPECT_TRUE(producer->mirFlags & SCM_MIRF_HELD);
    scmFreeOldDagBlockParts_krv(dag);
    scmDeallocateDag_krv(dag);
    ASSERT_EQ(scmScheduleInsts_krv(sh, 0), SCM_OK);
    EXPECT_FALSE(producer->mirFlags & SCM_MIRF_HELD) << "released in cycle 0";
    EXPECT_EQ(producer->schedSnapshot[4], 1u);
}

// One block scheduled on a DAG of the test's own, kept for inspection.
struct OwnDag {
    SCM_SHADER_INFO_KRV* sh;
    DAG_tag* dag = nullptr;
    explicit OwnDag(SCM_SHADER_INFO_KRV* s) : sh(s) {
        if (scmAllocateDag_krv(sh) != SCM_OK)
            return;
        dag = static_cast<DAG_tag*>(sh->compileState->dag);
        dag->shaderInfo = sh;
        dag->groupOpen = 0;
        dag->pendingCheckTarget = SCM_DAG_NONE;
    }
    ~OwnDag() {
        if (dag != nullptr) {
            scmFreeOldDagBlockParts_krv(dag);
            scmDeallocateDag_krv(dag);
        }
    }
};

// Check mode 3: issuing a held producer makes its latest long-latency
// consumer the pending check target; that node gains 30000 on its maximum
// delay and every later node of the post order takes its successors' delay
// + 7 again; issuing the target ends it.
TEST(OldSched, AHeldProducerRaisesTheDelaysOfItsCheckTargetUnderCheckMode3) {
    IpsBlock s;
    MIR_INST_KRV* producer = s.add(EU_OP_MOV, 64, 80);
    MIR_INST_KRV* sample = s.add(EU_OP_SAMP, 68, 64, SCM_NONE, 3);
    ASSERT_EQ(s.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    sh->compileState->stateFlags |= SCM_STF_CRF_OVER_63;
    reinterpret_cast<SCHEDULER_OPTIONS_KRV*>(sh->compileState->schedulerOptions)->checkMode = 3;
    OwnDag d(sh);
    ASSERT_NE(d.dag, nullptr);
    ASSERT_EQ(scmBuildDag_krv(0, 2, d.dag), SCM_OK);
    ASSERT_TRUE(producer->mirFlags & SCM_MIRF_HELD);
    ASSERT_TRUE(sample->mirFlags & SCM_MIRF_CHECK_TARGET);
    const u32 p = producer->dagNode, t = sample->dagNode;
    ASSERT_EQ(d.dag->nodes[p].lastLoadUse, t);
    ASSERT_EQ(scmScheduleBasicBlock_krv(0, 2, d.dag), SCM_OK);
    // The sample is a leaf (delay 1); the producer its only predecessor.
    EXPECT_EQ(d.dag->nodes[t].maxDelay, 30001u);
    EXPECT_EQ(d.dag->nodes[p].maxDelay, 30008u);
    EXPECT_EQ(d.dag->pendingCheckTarget, SCM_DAG_NONE) << "the target issued";
    EXPECT_EQ(producer->schedSnapshot[4], 0u);
    EXPECT_EQ(sample->schedSnapshot[4], 8u);
}

// Pairing mode: only the next member may issue; while it is not ready,
// nothing issues (another ready node waits), and once it is, it issues and
// the pair closes after the last member.
TEST(OldSched, PairingModeIssuesOnlyTheNextMember) {
    IpsBlock s;
    MIR_INST_KRV* a = s.add(EU_OP_FADD, 64, 80, 81);
    MIR_INST_KRV* other = s.add(EU_OP_MOV, 72, 84);
    MIR_INST_KRV* next = s.add(EU_OP_FMUL, 68, 64, 82);
    pair(a, next, false);
    ASSERT_EQ(s.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    OwnDag d(sh);
    ASSERT_NE(d.dag, nullptr);
    ASSERT_EQ(scmBuildDag_krv(0, 2, d.dag), SCM_OK);
    DAG_tag* dag = d.dag;
    SCHEDULER_OPTIONS_KRV* options = reinterpret_cast<SCHEDULER_OPTIONS_KRV*>(sh->compileState->schedulerOptions);
    BASIC_BLOCK* bb = s.kit.block(2);
    dag->groupOpen = 1;
    dag->groupNext = next;
    dag->roots[0] = other->dagNode;
    dag->roots[1] = next->dagNode;
    dag->rootCount = 2;
    dag->readyList[0] = other->dagNode;   // the next member is not ready
    dag->readyCount = 1;
    u32 node = SCM_DAG_NONE, pos = SCM_DAG_NONE;
    EXPECT_EQ(scmSelectInstToSchedule_krv(dag, bb, &node, &pos, options, 5, nullptr), 0u);
    EXPECT_EQ(node, SCM_DAG_NONE);
    EXPECT_EQ(dag->groupOpen, 1u);
    EXPECT_EQ(dag->groupNext, next);
    dag->readyList[1] = next->dagNode;
    dag->readyCount = 2;
    EXPECT_EQ(scmSelectInstToSchedule_krv(dag, bb, &node, &pos, options, 6, nullptr), 1u);
    EXPECT_EQ(node, next->dagNode);
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(dag->groupOpen, 0u) << "the last member closes the pair";
    EXPECT_EQ(dag->groupNext, nullptr);
}

// A pair left open by the block before (its next member elsewhere) does not
// hold this block: pairing continues only toward a node of the block.
TEST(OldSched, APairLeftOpenTowardAnotherBlockDoesNotStallTheNext) {
    IpsBlock s;
    s.add(EU_OP_FADD, 64, 80, 81);
    s.add(EU_OP_FMUL, 68, 82, 83);
    ASSERT_EQ(s.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    MIR_INST_KRV* elsewhere = scmGetMirInstFromFree_krv(sh);
    ASSERT_NE(elsewhere, nullptr);
    scmInitMirInst_krv(elsewhere);
    OwnDag d(sh);
    ASSERT_NE(d.dag, nullptr);
    ASSERT_EQ(scmBuildDag_krv(0, 2, d.dag), SCM_OK);
    d.dag->groupOpen = 1;
    d.dag->groupNext = elsewhere;
    ASSERT_EQ(scmScheduleBasicBlock_krv(0, 2, d.dag), SCM_OK);
    EXPECT_EQ(d.dag->groupOpen, 0u);
    EXPECT_EQ(blockInsts(sh, 0, 2), s.v);
    EXPECT_EQ(s.v[1]->schedSnapshot[4], 1u);
}

// Every instruction of a block is counted in one DR pass by the build and
// taken off when it issues (a held producer under check mode 3 only once
// released): after the block every counter is 0 again.
TEST(OldSched, DrPassCountersEndTheBlockAtZero) {
    uint64_t blocks = 0, passes = 0;
    for (uint32_t seed = 0; seed < 24; ++seed) {
        MirKit kit;
        FlowProgram p(kit);
        IpsProgramShape shape;
        shape.instructions = 30;
        shape.branches = seed % 2 == 1;
        ASSERT_EQ(buildIpsProgram(kit, p, seed, shape), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        const bool mode3 = seed % 3 == 0;
        reinterpret_cast<SCHEDULER_OPTIONS_KRV*>(sh->compileState->schedulerOptions)->checkMode = mode3 ? 3 : 0;
        if (mode3)
            sh->compileState->stateFlags |= SCM_STF_CRF_OVER_63;
        OwnDag d(sh);
        ASSERT_NE(d.dag, nullptr);
        ROUTINE_KRV* rt = kit.routine();
        for (uint32_t b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* bb = &rt->blocks[b];
            if (bb->unreachable || bb->firstMir == nullptr || bb->firstMir == bb->lastMir)
                continue;
            ASSERT_EQ(scmBuildDag_krv(0, b, d.dag), SCM_OK);
            ASSERT_EQ(scmScheduleBasicBlock_krv(0, b, d.dag), SCM_OK);
            for (uint32_t q = 0; q <= bb->maxDrPass; ++q) {
                EXPECT_EQ(d.dag->passOpenCount[q], 0u) << "seed " << seed << " block " << b << " pass " << q;
                EXPECT_EQ(d.dag->passCheckCount[q], 0u) << "seed " << seed << " block " << b << " pass " << q;
            }
            passes += bb->maxDrPass;
            ++blocks;
            scmFreeOldDagBlockParts_krv(d.dag);
        }
    }
    EXPECT_GT(blocks, 30u);
    EXPECT_GT(passes, 20u) << "blocks with samples have several passes";
}

TEST(OldSched, CheckModeFollowsTheRegisterEstimate) {
    for (bool over : {false, true}) {
        IpsBlock s;
        s.add(EU_OP_FADD, 64, 80, 81);
        s.add(EU_OP_FMUL, 68, 64, 82);
        ASSERT_EQ(s.build(), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = s.kit.shader();
        if (over)
            sh->compileState->stateFlags |= SCM_STF_CRF_OVER_63;
        ASSERT_EQ(scmScheduleInsts_krv(sh, 0), SCM_OK);
        EXPECT_EQ(reinterpret_cast<SCHEDULER_OPTIONS_KRV*>(sh->compileState->schedulerOptions)->checkMode,
                  over ? 3u : 0u);
    }
}

// The pair's next member reads a MOV that reads the first member: the pair
// can never issue back to back. With nothing else allowed the first member
// issues, the pair never closes, the block stops at the bound, keeps its
// old order and the compile is refused.
TEST(OldSched, ABlockThatCannotFinishKeepsItsOrderAndIsRefused) {
    IpsBlock s;
    MIR_INST_KRV* a = s.add(EU_OP_FADD, 64, 80, 81);
    s.add(EU_OP_MOV, 72, 64);
    pair(a, s.add(EU_OP_FMUL, 68, 64, 72), false);
    s.add(EU_OP_MOV, 76, 85);
    ASSERT_EQ(s.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    const size_t live = s.kit.fake().liveBlocks();
    ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmScheduleInsts_krv(sh, 0), SCM_E_NOTSUPPORTED); }, interp()));
    EXPECT_EQ(blockInsts(sh, 0, 2), s.v);
    EXPECT_TRUE(sh->compileStatus & SCM_STATUS_REFUSED);
    EXPECT_EQ(checkAllFlow(sh), "");
    EXPECT_EQ(sh->compileState->dag, nullptr);
    EXPECT_EQ(s.kit.fake().liveBlocks(), live);
}

// ---------------------------------------------------------------------------
// Several blocks: branches follow the new first instruction of their target.
// ---------------------------------------------------------------------------
TEST(OldSched, BranchesPointAtTheNewFirstInstructionOfTheirTarget) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* ld = p.emit(0, EU_OP_CLD);
    ld->dstReg = 64;
    ld->dstKind = SCM_MK_R;
    ld->src[0] = MirKit::imm(0x1000);
    MIR_INST_KRV* cmp = p.alu(0, 5136, 64, 65);
    cmp->opcode = EU_OP_ICMP;
    cmp->dstKind = SCM_MK_P;
    cmp->compareMode = SCM_CMP_NE;
    MIR_INST_KRV* br = p.branch(0, EU_OP_B, SCM_FLOW_IF_CMP, nullptr);
    br->compareMode = SCM_CMP_NE;
    br->src[0] = MirKit::pred(5136);
    MIR_INST_KRV* skipped = p.alu(0, 68, 64, 65);
    // The target block starts with a pin-class-1 instruction, which issues last.
    MIR_INST_KRV* head = p.alu(0, 72, 64);
    head->opcode = EU_OP_MOV;
    head->mirFlags |= pinned(1);
    MIR_INST_KRV* second = p.alu(0, 76, 65);
    second->opcode = EU_OP_MOV;
    br->branchTarget = head;
    (void)skipped;
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_GE(br->branchTargetBlock, 2);
    const u32 target = static_cast<u32>(br->branchTargetBlock);
    ASSERT_EQ(kit.block(target)->firstMir, head);
    ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmScheduleInsts_krv(sh, 0), SCM_OK); }, interp()));
    EXPECT_EQ(blockInsts(sh, 0, target), (std::vector<MIR_INST_KRV*>{second, head}));
    EXPECT_EQ(br->branchTarget, second);
}

// ---------------------------------------------------------------------------
// The inter-block latency check.
// ---------------------------------------------------------------------------
struct TwoBlocks {
    MirKit kit;
    FlowProgram p{kit};
    MIR_INST_KRV* writer = nullptr;
    MIR_INST_KRV* reader = nullptr;
    u32 first = 0, next = 0;   // the checked block and the one after it
    DAG_tag* dag = nullptr;
    // Block `first`: the writer of r64, then `between` independent
    // instructions, then (nopCount >= 0) a NOP; block `next` starts with a
    // reader of r64 (a conflict) or of r90 (none).
    TwoBlocks(u32 between, int nopCount, bool conflict) {
        MIR_INST_KRV* br = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_IF_CMP, nullptr);
        br->compareMode = SCM_CMP_GT;
        br->src[0] = MirKit::reg(80);
        br->src[1] = MirKit::reg(81);
        writer = p.alu(0, 64, 82, 83);
        for (u32 k = 0; k < between; ++k)
            p.alu(0, 100 + 4 * k, 84);
        if (nopCount >= 0) {
            MIR_INST_KRV* nop = p.emit(0, EU_OP_NOP);
            nop->dstKind = SCM_MK_VOID;
            nop->src[0] = MirKit::imm(static_cast<u32>(nopCount));
        }
        reader = p.alu(0, 68, conflict ? 64 : 90, 85);
        br->branchTarget = reader;
        p.link();
        if (buildAll(kit.shader()) != SCM_OK || scmDoALLDataFlowAnalysis_krv(kit.shader()) != SCM_OK)
            return;
        kit.shader()->compileState->ifConvert = 0;   // no flow-control rule: only the data conflicts count
        first = writer->blockIndex;
        next = reader->blockIndex;
        if (scmAllocateDag_krv(kit.shader()) != SCM_OK)
            return;
        dag = static_cast<DAG_tag*>(kit.shader()->compileState->dag);
        dag->shaderInfo = kit.shader();
        dag->groupOpen = 0;
        dag->pendingCheckTarget = SCM_DAG_NONE;
        if (scmBuildDag_krv(0, next, dag) != SCM_OK) {
            release();
            dag = nullptr;
        }
    }
    void release() {
        if (dag == nullptr)
            return;
        scmFreeOldDagBlockParts_krv(dag);
        scmDeallocateDag_krv(dag);
        dag = nullptr;
    }
    ~TwoBlocks() { release(); }
    BASIC_BLOCK* checked() { return kit.block(first); }
};

struct InterBlockRow {
    const char* name;
    u32 between;
    int nopCount;     // the block's closing NOP, -1 none
    bool conflict;
    int wantCount;    // the closing NOP's count after the check, -1 no NOP
    bool appended;    // the NOP is a new one
};

TEST(OldSchedInterBlock, NopsMakeSixCyclesBeforeAConflictingRoot) {
    // d counts the cycles after the writer: one per instruction, a NOP its count + 1.
    const InterBlockRow rows[] = {
        {"last instruction conflicts: a NOP of 6", 0, -1, true, 6, true},
        {"one instruction between: a NOP of 5", 1, -1, true, 5, true},
        {"a closing NOP of 2 right after the writer becomes 5", 0, 2, true, 5, false},
        {"three instructions and a NOP of 2: six cycles already", 3, 2, true, 2, false},
        {"six instructions between: nothing", 6, -1, true, -1, false},
        {"no conflict: nothing", 0, -1, false, -1, false},
    };
    for (const InterBlockRow& row : rows) {
        TwoBlocks t(row.between, row.nopCount, row.conflict);
        ASSERT_NE(t.dag, nullptr) << row.name;
        ASSERT_NE(t.first, t.next) << row.name;
        MIR_INST_KRV* oldLast = t.checked()->lastMir;
        ASSERT_EQ(scmCheckInterBlockDependency_krv(t.kit.shader(), t.checked(), t.dag), SCM_OK) << row.name;
        MIR_INST_KRV* last = t.checked()->lastMir;
        if (row.wantCount < 0) {
            EXPECT_EQ(last, oldLast) << row.name;
            EXPECT_NE(last->opcode, EU_OP_NOP) << row.name;
            continue;
        }
        ASSERT_EQ(last->opcode, EU_OP_NOP) << row.name;
        EXPECT_EQ(last->src[0].regNum, static_cast<u32>(row.wantCount)) << row.name;
        EXPECT_EQ(last->src[0].kind, static_cast<u32>(SCM_MK_IMM)) << row.name;
        EXPECT_EQ(last != oldLast, row.appended) << row.name;
        if (row.appended) {
            EXPECT_EQ(last->prev, oldLast) << row.name;
            EXPECT_EQ(last->next, t.reader) << row.name;
            EXPECT_EQ(t.reader->prev, last) << row.name;
            EXPECT_EQ(last->blockIndex, t.first) << row.name;
        }
    }
}

TEST(OldSchedInterBlock, ANopThatCannotBeAllocatedLeavesTheBlockAsItWas) {
    TwoBlocks t(0, -1, true);
    ASSERT_NE(t.dag, nullptr);
    SCM_SHADER_INFO_KRV* sh = t.kit.shader();
    // Hand out MIR records until the next one needs the pool to grow.
    for (int k = 0; k < 100000; ++k) {
        ScratchFailer fail(1);
        if (scmGetMirInstFromFree_krv(sh) == nullptr)
            break;
    }
    MIR_INST_KRV* oldLast = t.checked()->lastMir;
    std::vector<MIR_INST_KRV*> before = blockInsts(sh, 0, t.first);
    {
        ScratchFailer fail(1);
        EXPECT_EQ(scmCheckInterBlockDependency_krv(sh, t.checked(), t.dag), SCM_E_OUTOFMEMORY);
    }
    EXPECT_EQ(t.checked()->lastMir, oldLast);
    EXPECT_EQ(blockInsts(sh, 0, t.first), before);
    EXPECT_EQ(oldLast->next, t.reader);
    EXPECT_EQ(t.reader->prev, oldLast);
}

// ---------------------------------------------------------------------------
// DR-pass queries on one block's counters.
// ---------------------------------------------------------------------------
TEST(OldSchedQueries, DrPassQueriesReadTheEarlierPasses) {
    IpsBlock s;
    MIR_INST_KRV* check = s.add(EU_OP_FADD, 64, 80, 81);
    MIR_INST_KRV* load = s.add(EU_OP_SAMP, 68, 72);
    MIR_INST_KRV* held = s.add(EU_OP_MOV, 76, 82);
    ASSERT_EQ(s.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    BASIC_BLOCK* bb = s.kit.block(2);
    const u32 savedMax = bb->maxDrPass;
    bb->maxDrPass = 3;
    u32 open[4] = {0, 0, 0, 0}, checks[4] = {0, 0, 0, 0};
    DAG_NODE_KRV_tag nodes[3] = {};
    DAG_tag dag{};
    dag.shaderInfo = sh;
    dag.nodes = nodes;
    dag.nodeCount = 3;
    dag.passOpenCount = open;
    dag.passCheckCount = checks;
    dag.pendingCheckTarget = SCM_DAG_NONE;
    nodes[0].insts[0] = check;
    nodes[1].insts[0] = load;
    nodes[2].insts[0] = held;
    for (auto& n : nodes)
        n.lastLoadUse = SCM_DAG_NONE;
    check->mirFlags |= SCM_MIRF_CHECK;

    check->drPass = 2;
    EXPECT_EQ(scmCheckDependencyInstButPreviousDRPass_krv(sh, &dag, check), 0u) << "no earlier pass open";
    open[2] = 1;
    EXPECT_EQ(scmCheckDependencyInstButPreviousDRPass_krv(sh, &dag, check), 0u) << "its own pass does not count";
    open[1] = 1;
    EXPECT_EQ(scmCheckDependencyInstButPreviousDRPass_krv(sh, &dag, check), 1u);
    check->mirFlags &= ~SCM_MIRF_CHECK;
    EXPECT_EQ(scmCheckDependencyInstButPreviousDRPass_krv(sh, &dag, check), 0u) << "not a check";
    check->mirFlags |= SCM_MIRF_CHECK;
    check->drPass = 0;
    EXPECT_EQ(scmCheckDependencyInstButPreviousDRPass_krv(sh, &dag, check), 0u) << "pass 0";

    // A long-latency instruction issues one pass below its own.
    load->drPass = 2;
    EXPECT_EQ(scmDependencyInstButCheckDepInPreviousDRPass_krv(sh, &dag, load), 0u);
    checks[1] = 1;
    EXPECT_EQ(scmDependencyInstButCheckDepInPreviousDRPass_krv(sh, &dag, load), 1u);
    load->mirFlags |= SCM_MIRF_CHECK;
    EXPECT_EQ(scmDependencyInstButCheckDepInPreviousDRPass_krv(sh, &dag, load), 0u) << "a check is not asked";
    load->mirFlags &= ~SCM_MIRF_CHECK;
    EXPECT_EQ(scmDependencyInstButCheckDepInPreviousDRPass_krv(sh, &dag, held), 0u) << "not long-latency";

    // A held producer whose latest long-latency consumer waits in an open pass.
    held->mirFlags |= SCM_MIRF_HELD;
    nodes[2].lastLoadUse = 1;
    checks[1] = 0;
    EXPECT_EQ(scmAssociatedDependencyInstNotInCurrentDRPass_krv(sh, &dag, held, 2), 0u);
    checks[0] = 1;
    EXPECT_EQ(scmAssociatedDependencyInstNotInCurrentDRPass_krv(sh, &dag, held, 2), 1u);
    held->mirFlags &= ~SCM_MIRF_HELD;
    EXPECT_EQ(scmAssociatedDependencyInstNotInCurrentDRPass_krv(sh, &dag, held, 2), 0u) << "not held";

    nodes[2].lastLoadUse = 1;
    EXPECT_EQ(scmDifferentSampleNodeToSchedule_krv(sh, &dag, 2, 0, 30000), 1u);
    EXPECT_EQ(scmDifferentSampleNodeToSchedule_krv(sh, &dag, 2, 0, 29999), 0u);
    dag.pendingCheckTarget = 1;
    EXPECT_EQ(scmDifferentSampleNodeToSchedule_krv(sh, &dag, 2, 0, 30000), 0u);
    bb->maxDrPass = savedMax;
}

// ---------------------------------------------------------------------------
// Allocation failures: every failure point returns 0x80000002 (or is
// recovered from), the blocks keep complete valid orders and compute the
// same, nothing leaks.
// ---------------------------------------------------------------------------
TEST(OldSchedMemory, EveryAllocationFailureKeepsTheProgramAndLeaksNothing) {
    uint64_t failures = 0;
    for (uint64_t n = 1; n < 400; ++n) {
        MirKit kit;
        FlowProgram p(kit);
        IpsProgramShape shape;
        shape.instructions = 70;   // more nodes than the first ready and root arrays hold
        shape.branches = true;
        shape.groups = true;
        ASSERT_EQ(buildIpsProgram(kit, p, 7, shape), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        const std::vector<MirRunRecord> before = mirRecordRuns(sh, interp());
        const size_t live = kit.fake().liveBlocks();
        const uint64_t calls = kit.fake().calls();
        kit.fake().failAt(n);
        const i32 r = scmScheduleInsts_krv(sh, 0);
        kit.fake().failAt(0);
        if (kit.fake().calls() < calls + n) {   // no allocation left to fail
            EXPECT_EQ(r, SCM_OK);
            EXPECT_GT(failures, 10u) << "the sweep reached few failure points";
            break;
        }
        // A failure is reported, or recovered from (a walk without its stack).
        EXPECT_TRUE(r == SCM_E_OUTOFMEMORY || r == SCM_OK) << "failure at allocation " << n << ": " << r;
        failures += r == SCM_E_OUTOFMEMORY ? 1 : 0;
        EXPECT_EQ(sh->compileState->dag, nullptr) << n;
        EXPECT_EQ(kit.fake().liveBlocks(), live) << n;
        EXPECT_FALSE(kit.fake().badFree()) << n;
        EXPECT_EQ(checkAllFlow(sh), "") << n;
        EXPECT_EQ(mirRunsDifference(before, mirRecordRuns(sh, interp()), interp()), "") << n;
        if (HasFailure())
            break;
    }
}

}  // namespace
