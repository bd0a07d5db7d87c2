// The IPS DAG built from MIR: the conflict rules as a table of opcode
// pairs, latencies of the register conflicts, combinations as one node,
// the check lists, DR passes and DR-out; the DR-pass counters and checks
// while nodes issue and their undo; the live-object limit.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "kit/ips_kit.h"
#include "scm_combine.h"
#include "scm_opcodes.gen.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

constexpr uint32_t kWAR = 1u << SCM_CONFLICT_WAR, kWAW = 1u << SCM_CONFLICT_WAW, kRAW = 1u << SCM_CONFLICT_RAW,
                   kUNIT = 1u << SCM_CONFLICT_UNIT;

uint32_t historyLength(const DAG_tag* dag, const DAG_EDGE_KRV_tag* e) {
    uint32_t n = 0;
    for (uint32_t h = e->history; h != SCM_DAG_NONE; h = dag->edgePool[h].prev)
        ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opcode rules: two instructions on unrelated registers.
// ---------------------------------------------------------------------------
TEST(IpsDagBuild, OpcodeRulesAsPairs) {
    struct Row {
        const char* name;
        uint32_t first, second;
        uint32_t types;    // conflict types of the edge first -> second; 0: no edge
        uint32_t between;  // an unrelated instruction between them
    };
    const Row rows[] = {
        {"unrelated ALU", EU_OP_FADD, EU_OP_FMUL, 0, 0},
        {"ITML then ITMS", EU_OP_ITML, EU_OP_ITMS, kWAR, 0},
        {"ITMS then ITML", EU_OP_ITMS, EU_OP_ITML, kRAW, 1},
        {"ITMS next to ITMS", EU_OP_ITMS, EU_OP_ITMS, kRAW, 0},
        {"ITMS after ITMS", EU_OP_ITMS, EU_OP_ITMS, kWAW, 1},
        {"carry producers", EU_OP_IADD, EU_OP_ISUB, kWAW, 1},
        // IADDC both consumes and produces the carry; the WAW of the same
        // pair with the same latency is dropped behind the first conflict.
        {"carry consumer then producer", EU_OP_IADDC, EU_OP_IADD, kWAR, 1},
        {"carry producer next to consumer", EU_OP_IADD, EU_OP_IADDC, kRAW, 0},
        {"emit set", EU_OP_EMIT, EU_OP_EMITCUT, kWAW, 1},
        {"memory then SYNC", EU_OP_LDT, EU_OP_SYNC, kWAW, 1},
        {"SYNC then memory", EU_OP_SYNC, EU_OP_LDT, kWAW, 1},
        {"special-function unit", EU_OP_RCP, EU_OP_RSQ, kUNIT, 1},
        {"ALU then branch", EU_OP_FADD, EU_OP_B_2SRC, kWAW, 1},
        {"ALU then JUMP", EU_OP_FADD, EU_OP_JUMP, kWAW, 1},
        {"SFU then ALU", EU_OP_RCP, EU_OP_FADD, 0, 0},
    };
    for (const Row& row : rows) {
        IpsBlock s;
        s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
        MIR_INST_KRV* a = s.add(row.first, 80, 64, 65);
        if (row.between)
            s.add(EU_OP_FADD, 88, 66, 67);
        MIR_INST_KRV* b = s.add(row.second, 84, 66, 67);
        if (b->opcode == EU_OP_B_2SRC)
            b->compareMode = SCM_CMP_GT;
        ASSERT_EQ(s.build(), SCM_OK) << row.name;
        IpsDag d(s.kit.shader(), a->blockIndex, false);
        ASSERT_NE(d.dag, nullptr);
        EXPECT_EQ(d.types(a, b), row.types) << row.name;
    }
}

// ---------------------------------------------------------------------------
// Register conflicts and latencies.
// ---------------------------------------------------------------------------
TEST(IpsDagBuild, AccumulatorChainingAndRegisterConflicts) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* mul = s.add(EU_OP_FMUL, 80, 64, 65);
    MIR_INST_KRV* mac = s.add(EU_OP_FMAC, 81, 80, 66);     // reads the product next to it: latency 0
    MIR_INST_KRV* mul2 = s.add(EU_OP_FMUL, 82, 64, 66);
    MIR_INST_KRV* add = s.add(EU_OP_FADD, 83, 67, 67);     // unrelated
    MIR_INST_KRV* mac2 = s.add(EU_OP_FMAC, 84, 82, 65);    // one instruction between: 7
    MIR_INST_KRV* twice = s.add(EU_OP_FADD, 85, 82, 82);   // two sources, one register: one conflict
    MIR_INST_KRV* over = s.add(EU_OP_MOV, 64, 81);         // overwrites what mul and mul2 read
    ASSERT_EQ(s.build(), SCM_OK);
    IpsDag d(s.kit.shader(), mul->blockIndex, false);
    ASSERT_NE(d.edge(mul, mac), nullptr);
    EXPECT_EQ(d.edge(mul, mac)->latency, 0u);
    EXPECT_EQ(d.edge(mul, mac)->delay, 0u);
    ASSERT_NE(d.edge(mul2, mac2), nullptr);
    EXPECT_EQ(d.edge(mul2, mac2)->latency, 7u);
    EXPECT_EQ(d.edge(mul2, mac2)->delay, 7u);
    EXPECT_EQ(d.edge(add, mac2), nullptr);
    ASSERT_NE(d.edge(mul2, twice), nullptr);
    EXPECT_EQ(historyLength(d.dag, d.edge(mul2, twice)), 1u);
    EXPECT_EQ(d.types(mul, over), kWAR);
    EXPECT_EQ(d.types(mul2, over), kWAR);
    // The CLD wrote r64: the MOV over it is also a WAW.
    EXPECT_EQ(d.types(s.v[0], over) & kWAW, kWAW);
    EXPECT_EQ(d.dag->rootCount, 1u);
}

TEST(IpsDagBuild, FlagPredicatesOrderTheirWritersAndReaders) {
    // A flag-setting add writes the five flag predicates: a read of the zero
    // flag follows it, and the next flag-setting add follows both.
    IpsBlock s;
    MIR_INST_KRV* first = s.add(EU_OP_IADD, 80, 64, 65);
    first->mirFlags |= SCM_MIRF_SET_CC;
    MIR_INST_KRV* read = s.add(EU_OP_MOV, 81);
    read->src[0] = MirKit::pred(SCM_PRED_FLAG_ZERO);
    s.add(EU_OP_FADD, 82, 66, 67);   // unrelated
    MIR_INST_KRV* second = s.add(EU_OP_IADD, 83, 66, 67);
    second->mirFlags |= SCM_MIRF_SET_CC;
    ASSERT_EQ(s.build(), SCM_OK);
    IpsDag d(s.kit.shader(), first->blockIndex, false);
    EXPECT_EQ(d.types(first, read) & kRAW, kRAW);
    EXPECT_EQ(d.types(first, second) & kWAW, kWAW);
    EXPECT_EQ(d.types(read, second) & kWAR, kWAR);
}

TEST(IpsDagBuild, RelativeOutputWriteFollowsEveryOutputItMayWrite) {
    // An output written through an index may be any channel of any output
    // group (of a hull-shader phase: its channel of every group of the
    // phase's mask): it stays behind an earlier write of o1.z.
    for (bool hull : {false, true}) {
        IpsBlock s;
        SCM_SHADER_INFO_KRV* sh = s.kit.shader();
        if (hull) {
            sh->versionToken = 0xFFFC0500u;
            sh->shaderType = 0xFFFCu;
            SCM_COMPILE_STATE_KRV* st = sh->compileState;
            st->hsLastGroup = 2;
            for (u32 j = 0; j <= 2; ++j)
                st->hsOutBitsA[0] |= 1u << (4 * j + 2);
        } else {
            sh->firstOutputGroup = 0;
            sh->lastOutputGroup = 2;
        }
        const u32 out = (hull ? SCM_REG_HS_OUTPUT_BASE : SCM_REG_OUTPUT_BASE) + 4 * 1 + 2;
        MIR_INST_KRV* plain = s.add(EU_OP_FADD, out, 64, 65);
        MIR_INST_KRV* rel = s.add(EU_OP_FMOV, 70, 66);
        rel->dstKind = SCM_MK_R_I;
        rel->dstIndexKind = SCM_MK_R;
        if (hull)
            rel->dstFlags |= SCM_DSTF_HS_REL | SCM_DSTF_HS_FORK | (2u << SCM_DSTF_CHAN_SHIFT);
        ASSERT_EQ(s.build(), SCM_OK);
        IpsDag d(sh, plain->blockIndex, false);
        EXPECT_EQ(d.types(plain, rel) & kWAW, kWAW) << (hull ? "hull shader" : "pixel shader");
    }
}

// An emit reads every output register, though the def-use chains record
// no usage by it: each earlier write of an output in its block (plain, in
// any output group, or through an index) precedes it by a read-after-write
// edge, and a write of another register does not.
TEST(IpsDagBuild, EmitFollowsEveryOutputWriteOfItsBlock) {
    struct Row {
        const char* name;
        uint32_t dst;      // the write before the emit
        bool relative;
        uint32_t emit;     // a member of the emit set
        bool ordered;
    };
    const Row rows[] = {
        {"o0.x before EMIT", SCM_REG_OUTPUT_BASE, false, EU_OP_EMIT, true},
        {"o2.w before EMIT", SCM_REG_OUTPUT_BASE + 4 * 2 + 3, false, EU_OP_EMIT, true},
        {"o1.y before EMITCUT", SCM_REG_OUTPUT_BASE + 4 + 1, false, EU_OP_EMITCUT, true},
        {"a relative output write before EMIT", 70, true, EU_OP_EMIT, true},
        {"a temporary before EMIT", 90, false, EU_OP_EMIT, false},
    };
    for (const Row& row : rows) {
        IpsBlock s;
        SCM_SHADER_INFO_KRV* sh = s.kit.shader();
        sh->firstOutputGroup = 0;
        sh->lastOutputGroup = 2;
        s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
        MIR_INST_KRV* w = s.add(EU_OP_FADD, row.dst, 64, 65);
        if (row.relative) {
            w->dstKind = SCM_MK_R_I;
            w->dstIndexKind = SCM_MK_R;
        }
        s.add(EU_OP_FADD, 88, 66, 67);   // unrelated, between them
        MIR_INST_KRV* e = s.add(row.emit, 0);
        e->dstKind = SCM_MK_VOID;
        e->src[0] = MirKit::reg(64);
        e->src[1] = MirKit::imm(0x11);
        e->mirFlags |= 1ull << SCM_MIRF_CHAN_SHIFT;
        ASSERT_EQ(s.build(), SCM_OK) << row.name;
        IpsDag d(sh, w->blockIndex, false);
        ASSERT_NE(d.dag, nullptr);
        EXPECT_EQ((d.types(w, e) & kRAW) != 0, row.ordered) << row.name;
    }
}

TEST(IpsDagBuild, CombinationIsOneNodeWithoutInnerEdges) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* a = s.add(EU_OP_FMUL, 80, 64, 65);
    MIR_INST_KRV* b = s.add(EU_OP_FADD, 81, 80, 66);
    MIR_INST_KRV* c = s.add(EU_OP_FADD, 82, 81, 67);
    MIR_INST_KRV* after = s.add(EU_OP_FADD, 83, 82, 80);
    a->mirFlags |= SCM_MIRF_GROUP_NEXT;
    a->groupLeader = b;
    b->mirFlags |= SCM_MIRF_GROUP_NEXT;
    b->groupLeader = c;
    ASSERT_EQ(s.build(), SCM_OK);
    ASSERT_EQ(scmInitCombineInfoSet_krv(s.kit.shader()), 0u);
    struct Pool {
        SCM_SHADER_INFO_KRV* sh;
        ~Pool() { scmDestroyCombineInfoSet_krv(sh); }
    } pool{s.kit.shader()};   // released after the DAG
    IpsDag d(s.kit.shader(), a->blockIndex);
    ASSERT_EQ(d.dag->nodeCount, 3u);
    // The combination's record: three ALU members in one combo.
    COMBINE_INFO_KRV_tag* rec = scmCombineInfoAt_krv(s.kit.shader(), d.dag->nodes[a->dagNode].combineIndex);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->instCount, 3u);
    EXPECT_EQ(rec->comboCount, 1u);
    EXPECT_EQ(rec->dagNode, a->dagNode);
    EXPECT_EQ(c->combineIndex, rec->index);
    EXPECT_EQ(a->dagNode, b->dagNode);
    EXPECT_EQ(b->dagNode, c->dagNode);
    EXPECT_EQ(d.dag->nodes[a->dagNode].instCount, 3u);
    EXPECT_EQ(c->nodePosition, 2u);
    EXPECT_EQ(d.edge(a, b), nullptr);
    ASSERT_NE(d.edge(c, after), nullptr);
    EXPECT_EQ(d.edge(c, after)->fromPos, 2u);   // the strongest conflict: from the last member (largest delay)
}

// ---------------------------------------------------------------------------
// Checks, DR passes and DR-out.
// ---------------------------------------------------------------------------
TEST(IpsDagBuild, CheckListsPassesAndDrOut) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* plain = s.add(EU_OP_FADD, 72, 64, 65);    // pass 0, read in pass 1
    MIR_INST_KRV* samp = s.add(EU_OP_SAMP, 80, 64, SCM_NONE, 3);
    MIR_INST_KRV* chk = s.add(EU_OP_FADD, 84, 80, 72);      // reads the sample: a check in pass 1
    MIR_INST_KRV* late = s.add(EU_OP_FMUL, 88, 84, 66);
    ASSERT_EQ(s.build(), SCM_OK);
    ASSERT_TRUE(chk->mirFlags & SCM_MIRF_CHECK);
    IpsDag d(s.kit.shader(), samp->blockIndex);
    EXPECT_EQ(samp->drPass, 1u);
    EXPECT_EQ(d.dag->nodes[samp->dagNode].drPass, 1u);
    EXPECT_EQ(chk->drPass, 1u);
    EXPECT_EQ(late->drPass, 1u);
    EXPECT_EQ(plain->drPass, 0u);
    EXPECT_EQ(d.dag->maxDrPass, 1u);
    EXPECT_EQ(s.kit.block(samp->blockIndex)->maxDrPass, 1u);
    ASSERT_EQ(samp->checkListCount, 1u);
    EXPECT_EQ(samp->checkList[0], chk->dagNode);
    EXPECT_EQ(samp->checkList[1], 0u);
    EXPECT_EQ(chk->waitCount, 1u);
    // The sample feeds nothing long-latency; its path holds a long-latency node.
    EXPECT_TRUE(d.dag->nodes[samp->dagNode].info & SCM_DAGI_PATH_LONG);
    EXPECT_EQ(d.dag->nodes[samp->dagNode].loadDepth, 1u);
    EXPECT_EQ(d.dag->nodes[plain->dagNode].minUsedDrPass, 1u);
    // r72 of the FADD and r66 of the CLD (one channel each) are kept live
    // from pass 0 into pass 1.
    ASSERT_NE(d.dag->drOut, nullptr);
    EXPECT_EQ(d.dag->drOut[0], 2u);
    char label[64] = {};
    scmDumpGvEdge_krv(samp, chk, label, sizeof(label));
    EXPECT_EQ(std::string(label), "Chk" + std::to_string(samp->poolIndex) + "->" + std::to_string(chk->poolIndex));
}

// ---------------------------------------------------------------------------
// DR-pass counters and checks while issuing.
// ---------------------------------------------------------------------------
namespace {
struct Issue {
    DAG_tag* dag;
    void issue(MIR_INST_KRV* m) {
        scmUpdateDRPassInfoIPS_krv(dag, m->dagNode, 0);
        scmUpdateTexSamChkInfoIPS_krv(dag, m->dagNode, 0);
        dag->nodes[m->dagNode].state |= SCM_DAGN_SCHEDULED;
    }
    void undo(MIR_INST_KRV* m) {
        dag->nodes[m->dagNode].state &= static_cast<u8>(~SCM_DAGN_SCHEDULED);
        scmUpdateTexSamChkInfoIPS_krv(dag, m->dagNode, 1);
        scmUpdateDRPassInfoIPS_krv(dag, m->dagNode, 1);
    }
};
}  // namespace

TEST(IpsDrPass, OneCheckReleasesTheOtherChecksOfItsLoadsAndUndoRestores) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* a = s.add(EU_OP_SAMP, 80, 64, SCM_NONE, 3);
    MIR_INST_KRV* b = s.add(EU_OP_SAMP, 84, 65, SCM_NONE, 3);
    MIR_INST_KRV* c1 = s.add(EU_OP_FADD, 88, 80, 84);
    MIR_INST_KRV* c2 = s.add(EU_OP_FMUL, 92, 81, 85);
    ASSERT_EQ(s.build(), SCM_OK);
    IpsDag d(s.kit.shader(), a->blockIndex);
    ASSERT_EQ(scmInitDRPassInfoIPS_krv(0, a->blockIndex, d.dag, 0), SCM_OK);
    DAG_tag* dag = d.dag;
    ASSERT_EQ(c2->waitCount, 2u);
    // Both checks count in pass 1, the loads and the CLD are ordinary in pass 0.
    EXPECT_EQ(dag->passCheckCount[1], 2u);
    EXPECT_EQ(dag->passOpenCount[0], 3u);
    EXPECT_EQ(dag->passLoadCount[0], 2u);
    // A check of pass 1 waits while ordinary nodes of pass 0 are left.
    EXPECT_EQ(scmCheckDependencyInstButPreviousDRPassIPS_krv(s.kit.shader(), dag, c1->dagNode), 1u);
    Issue is{dag};
    is.issue(s.v[0]);
    is.issue(a);
    EXPECT_EQ(scmCheckDependencyInstButPreviousDRPassIPS_krv(s.kit.shader(), dag, c1->dagNode), 1u);
    is.issue(b);
    EXPECT_EQ(scmCheckDependencyInstButPreviousDRPassIPS_krv(s.kit.shader(), dag, c1->dagNode), 0u);
    EXPECT_EQ(scmCheckDependencyInstButPreviousDRPassIPS_krv(s.kit.shader(), dag, a->dagNode), 0u);
    EXPECT_EQ(dag->outstandingLoads, b);
    is.issue(c1);
    EXPECT_EQ(dag->outstandingLoads, nullptr);
    EXPECT_EQ(c2->waitCount, 0u);
    EXPECT_FALSE(c2->mirFlags & SCM_MIRF_CHECK);
    EXPECT_FALSE(dag->nodes[c2->dagNode].info & SCM_DAGI_CHECK);
    EXPECT_EQ(dag->passCheckCount[1], 0u);
    EXPECT_EQ(dag->passOpenCount[1], 1u);
    is.undo(c1);
    EXPECT_EQ(c2->waitCount, 2u);
    EXPECT_TRUE(c2->mirFlags & SCM_MIRF_CHECK);
    EXPECT_TRUE(dag->nodes[c2->dagNode].info & SCM_DAGI_CHECK);
    EXPECT_EQ(dag->passCheckCount[1], 2u);
    EXPECT_EQ(dag->passOpenCount[1], 0u);
    EXPECT_EQ(dag->outstandingLoads, b);
    is.undo(b);
    is.undo(a);
    is.undo(s.v[0]);
    EXPECT_EQ(dag->outstandingLoads, nullptr);
    EXPECT_EQ(dag->passOpenCount[0], 3u);
    EXPECT_EQ(dag->passLoadCount[0], 2u);
}

TEST(IpsDrPass, PendingChecksOfAnEarlierBlockWaitForTheFirstCheck) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* samp = s.add(EU_OP_SAMP, 80, 64, SCM_NONE, 3);
    MIR_INST_KRV* br = s.p.branch(0, EU_OP_B_2SRC, SCM_FLOW_IF_CMP, nullptr);
    br->compareMode = SCM_CMP_GT;
    br->src[0] = MirKit::reg(65);
    br->src[1] = MirKit::reg(66);
    MIR_INST_KRV* label = s.add(EU_OP_MOV, 68, 67);
    br->branchTarget = label;
    MIR_INST_KRV* c1 = s.add(EU_OP_FADD, 88, 80, 67);
    MIR_INST_KRV* c2 = s.add(EU_OP_FADD, 92, 81, 67);
    ASSERT_EQ(s.build(), SCM_OK);
    ASSERT_NE(samp->blockIndex, c1->blockIndex);
    ASSERT_TRUE(c1->mirFlags & SCM_MIRF_SAME_BLOCK_MEM);
    IpsDag d(s.kit.shader(), c1->blockIndex);
    ASSERT_EQ(scmInitDRPassInfoIPS_krv(0, c1->blockIndex, d.dag, 0), SCM_OK);
    ASSERT_NE(d.dag->pendingChecks, nullptr);
    EXPECT_EQ(d.dag->pendingChecks->checkListCount, 2u);
    EXPECT_EQ(d.dag->outstandingLoads, d.dag->pendingChecks);
    EXPECT_EQ(c1->waitCount, 1u);
    EXPECT_EQ(c2->waitCount, 1u);
    Issue is{d.dag};
    is.issue(label);
    is.issue(c2);
    EXPECT_EQ(c1->waitCount, 0u);
    EXPECT_FALSE(c1->mirFlags & SCM_MIRF_CHECK);
    EXPECT_TRUE(c2->mirFlags & SCM_MIRF_CHECK);
}

// ---------------------------------------------------------------------------
// The live-object limit follows the DR-out of the pass before the last issue.
// ---------------------------------------------------------------------------
TEST(IpsDrPass, LiveObjectLimitByDrOut) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* last = s.add(EU_OP_FADD, 80, 64, 65);
    ASSERT_EQ(s.build(), SCM_OK);
    IpsDag d(s.kit.shader(), last->blockIndex);
    DAG_tag* dag = d.dag;
    u32 out[3] = {0, 0, 0};
    u32* saved = dag->drOut;
    const u32 savedCount = dag->drOutCount;
    dag->drOut = out;
    dag->drOutCount = 3;
    EXPECT_EQ(scmLiveObjectLimitIPS_krv(dag), 32u);   // nothing issued
    dag->scheduledCount = 1;
    last->drPass = 0;
    EXPECT_EQ(scmLiveObjectLimitIPS_krv(dag), 32u);   // pass 0
    last->drPass = 2;
    const struct { u32 drOut, limit; } rows[] = {{64, 48}, {128, 32}, {200, 32}, {0, 64}};
    for (const auto& r : rows) {
        out[1] = r.drOut;
        EXPECT_EQ(scmLiveObjectLimitIPS_krv(dag), r.limit) << r.drOut;
        EXPECT_EQ(dag->liveObjectLimit, r.limit);
    }
    dag->drOut = saved;
    dag->drOutCount = savedCount;
    dag->scheduledCount = 0;
}

// ---------------------------------------------------------------------------
// Issuing nodes and pulling them back restores the bookkeeping exactly.
// ---------------------------------------------------------------------------
namespace {
struct Snapshot {
    std::vector<uint32_t> words;
    void take(DAG_tag* dag, const std::vector<MIR_INST_KRV*>& insts) {
        words.clear();
        auto put = [&](uint32_t w) { words.push_back(w); };
        for (uint32_t k = 0; k < 32; ++k) {
            put(dag->growHeads[k]);
            put(dag->shrinkHeads[k]);
            put(dag->liveGrowHeads[k]);
            put(dag->pendingShrinkHeads[k]);
        }
        for (uint32_t n = 0; n < dag->nodeCount; ++n) {
            const DAG_NODE_KRV_tag& nd = dag->nodes[n];
            put(nd.liveGrowNext);
            put(nd.pendingShrinkNext);
            put(static_cast<uint32_t>(nd.liveDefs));
            put(nd.predCount);
            put(nd.readyCycle);
            put(nd.state & SCM_DAGN_SCHEDULED);
            put(nd.info);
        }
        for (uint32_t p = 0; p <= dag->maxDrPass; ++p) {
            put(dag->passOpenCount[p]);
            put(dag->passCheckCount[p]);
            put(dag->passLoadCount[p]);
        }
        for (uint32_t w = 0; w < (4 * dag->liveObjectCount + 31) / 32 && dag->liveObjectBits != nullptr; ++w)
            put(dag->liveObjectBits[w]);
        for (MIR_INST_KRV* m : insts) {
            put(static_cast<uint32_t>(m->liveDefCount));
            put(static_cast<uint32_t>(m->usedCount));
            put(m->waitCount);
            put(static_cast<uint32_t>(m->mirFlags & SCM_MIRF_CHECK));
            put(m->liveObject);
        }
        put(dag->liveChannels);
        put(dag->maxLiveChannels);
        put(dag->liveChannelsAll);
        put(dag->cycle);
        put(dag->scheduledCount);
        put(dag->rootCount);
        put(dag->outstandingLoads != nullptr);
    }
};
}  // namespace

TEST(IpsPressure, ScheduleThenUndoRestoresEveryCounterAndList) {
    uint64_t issuedTotal = 0;
    for (uint32_t seed = 0; seed < 12; ++seed) {
        MirKit kit;
        FlowProgram p(kit);
        IpsProgramShape shape;
        shape.instructions = 30 + seed;
        shape.wide = seed % 2 == 0;
        ASSERT_EQ(buildIpsProgram(kit, p, seed, shape), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        const uint32_t b = kit.list().front()->blockIndex;
        std::vector<MIR_INST_KRV*> insts = blockInsts(sh, 0, b);
        IpsDag d(sh, b, false);
        DAG_tag* dag = d.dag;
        ASSERT_EQ(scmPreprocessDAGIPS_krv(0, b, dag), SCM_OK);
        BASIC_BLOCK* bb = kit.block(b);
        MIR_INST_KRV* before = bb->firstMir->prev;
        MIR_INST_KRV* after = bb->lastMir->next;
        dag->liveChannels = dag->maxLiveChannels = dag->liveChannelsAll = dag->maxLiveChannelsAll =
            sh->compileState->blockLiveIn;
        for (uint32_t n = 0; n < dag->nodeCount; ++n)
            dag->nodes[n].readyCycle = 0;
        dag->cycle = dag->scheduledCount = 0;
        Snapshot s0;
        s0.take(dag, insts);
        bb->firstMir = bb->lastMir = nullptr;
        // Issue the first nodes the selection picks (stalls cost cycles).
        std::vector<uint32_t> issued;
        for (uint32_t step = 0; step < 400 && issued.size() < 2 * insts.size() / 3; ++step) {
            ASSERT_EQ(scmUpdateNSRootListIPS_krv(dag, 0, 0), SCM_OK);
            uint32_t sel = SCM_DAG_NONE;
            if (!scmSelectInstToScheduleIPS_krv(dag, bb, &sel, nullptr)) {
                ++dag->cycle;
                continue;
            }
            for (uint32_t k = 0; k < dag->nodes[sel].instCount; ++k)
                dag->cycle += 1 + (dag->nodes[sel].insts[k]->auxValue & 3u);
            scmUpdateLiveCRFCountIPS_krv(dag, sel, 0);
            scmUpdateDRPassInfoIPS_krv(dag, sel, 0);
            scmUpdateTexSamChkInfoIPS_krv(dag, sel, 0);
            scmUpdateGenKillSubSetIPS_krv(0, b, dag, sel, 0);
            scmAddScheduledInstToListIPS_krv(bb, dag, sel);
            ASSERT_EQ(scmPruneDAGIPS_krv(dag, sel), SCM_OK);
            issued.push_back(sel);
        }
        ASSERT_GT(issued.size(), 2u);
        issuedTotal += issued.size();
        Snapshot s1;
        s1.take(dag, insts);
        EXPECT_NE(s0.words, s1.words);
        ASSERT_EQ(scmUnScheduleDAGNodesIPS_krv(0, b, dag, issued.front()), SCM_OK);
        // Descendants of the target forget their issue; the others keep it
        // (the selection replays their old order).
        for (uint32_t n : issued)
            EXPECT_EQ(dag->nodes[n].scheduledCycle == SCM_DAG_NONE, scmDagReaches_krv(dag, issued.front(), n) != 0)
                << "seed " << seed << " node " << n;
        Snapshot s2;
        s2.take(dag, insts);
        // The roots come back in another order; their set is the same.
        EXPECT_EQ(s0.words.size(), s2.words.size());
        EXPECT_EQ(s0.words, s2.words) << "seed " << seed;
        // The block is relinked as it was for the kit's teardown.
        bb->firstMir = insts.front();
        bb->lastMir = insts.back();
        MIR_INST_KRV* prev = before;
        for (MIR_INST_KRV* m : insts) {
            m->prev = prev;
            if (prev != nullptr)
                prev->next = m;
            prev = m;
        }
        insts.back()->next = after;
    }
    EXPECT_GT(issuedTotal, 100u);
}

// ---------------------------------------------------------------------------
// Every allocation failure of a scheduling run: the run ends with
// 0x80000002, leaks nothing, and every block keeps all its instructions.
// ---------------------------------------------------------------------------
TEST(IpsScheduler, EveryAllocationFailureEndsTheRunCleanly) {
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        MirKit kit;
        FlowProgram p(kit);
        IpsProgramShape shape;
        shape.instructions = 40;
        shape.branches = true;
        shape.wide = true;
        ASSERT_EQ(buildIpsProgram(kit, p, 7, shape), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        std::map<uint32_t, std::multiset<MIR_INST_KRV*>> members;
        for (uint32_t b = 2; b < kit.routine()->blockCapacity; ++b) {
            std::vector<MIR_INST_KRV*> v = blockInsts(sh, 0, b);
            members[b] = std::multiset<MIR_INST_KRV*>(v.begin(), v.end());
        }
        const size_t live = kit.fake().liveBlocks();
        const size_t total = kit.list().size();
        kit.fake().failAt(n);
        const i32 r = scmScheduleInstsWithIPS_krv(sh, 0);
        kit.fake().failAt(0);
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "failure " << n;
        EXPECT_FALSE(kit.fake().badFree());
        EXPECT_EQ(kit.list().size(), total) << "failure " << n;
        for (auto& [b, set] : members) {
            std::vector<MIR_INST_KRV*> v = blockInsts(sh, 0, b);
            EXPECT_EQ(std::multiset<MIR_INST_KRV*>(v.begin(), v.end()), set) << "failure " << n << " block " << b;
        }
        EXPECT_EQ(checkAllFlow(sh), "") << "failure " << n;
        if (r == SCM_OK)
            break;
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "failure " << n;
        ++failures;
        if (HasFailure() || n > 5000)
            break;
    }
    EXPECT_GT(failures, 10u);
}

// ---------------------------------------------------------------------------
// A malformed DAG cannot hang a block: the stall bound is an internal error.
// ---------------------------------------------------------------------------
TEST(IpsScheduler, StallBoundEndsAMalformedBlock) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* samp = s.add(EU_OP_SAMP, 80, 64, SCM_NONE, 3);
    s.add(EU_OP_FADD, 84, 80, 81);   // a check of pass 1
    s.add(EU_OP_FMUL, 88, 65, 66);
    ASSERT_EQ(s.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    const uint32_t b = samp->blockIndex;
    std::vector<MIR_INST_KRV*> before = blockInsts(sh, 0, b);
    IpsDag d(sh, b, false);
    ASSERT_EQ(scmPreprocessDAGIPS_krv(0, b, d.dag), SCM_OK);
    ++d.dag->passOpenCount[0];   // an ordinary node of pass 0 that never comes
    EXPECT_EQ(scmScheduleBasicBlockIPS_krv(0, b, d.dag), SCM_E_NOTSUPPORTED);
    EXPECT_TRUE(sh->compileStatus & SCM_STATUS_REFUSED);
    std::vector<MIR_INST_KRV*> after = blockInsts(sh, 0, b);
    EXPECT_EQ(std::multiset<MIR_INST_KRV*>(after.begin(), after.end()),
              std::multiset<MIR_INST_KRV*>(before.begin(), before.end()));
    EXPECT_EQ(checkAllFlow(sh), "");
}

// ---------------------------------------------------------------------------
// One-instruction blocks are left alone; backtracking ends.
// ---------------------------------------------------------------------------
TEST(IpsScheduler, OneInstructionBlockIsNotScheduled) {
    // CLD, branch | FADD | label: MOV, FMUL: the FADD is a block of its own.
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* br = s.p.branch(0, EU_OP_B_2SRC, SCM_FLOW_IF_CMP, nullptr);
    br->compareMode = SCM_CMP_GT;
    br->src[0] = MirKit::reg(65);
    br->src[1] = MirKit::reg(66);
    MIR_INST_KRV* alone = s.add(EU_OP_FADD, 68, 64, 65);
    MIR_INST_KRV* label = s.add(EU_OP_MOV, 72, 67);
    MIR_INST_KRV* last = s.add(EU_OP_FMUL, 76, 64, 64);
    br->branchTarget = label;
    ASSERT_EQ(s.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = s.kit.shader();
    ASSERT_EQ(blockInsts(sh, 0, alone->blockIndex).size(), 1u);
    ASSERT_EQ(scmScheduleInstsWithIPS_krv(sh, 0), SCM_OK);
    // The issue cycle of an instruction that was never issued stays all ones.
    EXPECT_EQ(alone->schedSnapshot[4], SCM_DAG_NONE);
    EXPECT_NE(label->schedSnapshot[4], SCM_DAG_NONE);
    EXPECT_NE(last->schedSnapshot[4], SCM_DAG_NONE);
    EXPECT_EQ(blockInsts(sh, 0, alone->blockIndex), std::vector<MIR_INST_KRV*>{alone});
    EXPECT_EQ(checkAllFlow(sh), "");
}

TEST(IpsScheduler, BacktrackingAddsEdgesAndEnds) {
    uint64_t edges = 0;
    for (uint32_t seed = 200; seed < 206; ++seed) {
        MirKit kit;
        FlowProgram p(kit);
        IpsProgramShape shape;
        shape.instructions = 150;
        shape.wide = true;
        ASSERT_EQ(buildIpsProgram(kit, p, seed, shape), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        const uint32_t b = kit.list().front()->blockIndex;
        const size_t n = blockInsts(sh, 0, b).size();
        IpsDag d(sh, b, false);
        ASSERT_EQ(scmPreprocessDAGIPS_krv(0, b, d.dag), SCM_OK);
        d.dag->retry = 0;   // as in the last round: pressure backtracking is on
        ASSERT_EQ(scmScheduleBasicBlockIPS_krv(0, b, d.dag), SCM_OK);
        EXPECT_EQ(d.dag->scheduledCount, d.dag->nodeCount);
        uint64_t seq = 0;
        for (uint32_t k = 0; k < d.dag->nodeCount; ++k)
            seq += d.dag->nodes[k].seqEdgesOut;
        // Each backtrack joins two nodes that did not reach each other.
        EXPECT_LE(seq, n * n);
        edges += seq;
    }
    EXPECT_GT(edges, 0u) << "the wide blocks should make the scheduler backtrack";
}

// ---------------------------------------------------------------------------
// Node merging for the combiner.
// ---------------------------------------------------------------------------
namespace {
// Moves `m` into `target` at position `pos` (the caller's part of a merge).
void moveTo(MIR_INST_KRV* m, uint32_t target, uint32_t pos) {
    m->dagNode = target;
    m->nodePosition = pos;
}
bool contains(const u32* arr, u32 n, u32 v) {
    for (u32 k = 0; k < n; ++k)
        if (arr[k] == v)
            return true;
    return false;
}
}  // namespace

TEST(IpsMerge, EdgesMoveToTheTargetAndInnerEdgesDisappear) {
    IpsBlock s;
    MIR_INST_KRV* cld = s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* a = s.add(EU_OP_FADD, 80, 64, 65);
    MIR_INST_KRV* b = s.add(EU_OP_FADD, 84, 80, 67);   // reads a: joined by an edge
    MIR_INST_KRV* c = s.add(EU_OP_FMUL, 88, 80, 84);
    ASSERT_EQ(s.build(), SCM_OK);
    IpsDag d(s.kit.shader(), a->blockIndex);
    DAG_tag* dag = d.dag;
    const u32 na = a->dagNode, nb = b->dagNode, nc = c->dagNode, n0 = cld->dagNode;
    ASSERT_NE(d.edge(a, b), nullptr);
    ASSERT_NE(d.edge(cld, b), nullptr);
    DAG_EDGE_KRV_tag* ac = d.edge(a, c);
    ASSERT_NE(ac, nullptr);
    const u32 hist = historyLength(dag, ac);
    moveTo(b, na, 1);
    u32 merged[1] = {nb};
    ASSERT_EQ(scmMergeDAGNodesIPS_krv(dag, na, merged, 1), SCM_OK);
    EXPECT_EQ(dag->nodes[na].instCount, 2u);
    EXPECT_EQ(dag->nodes[na].insts[1], b);
    EXPECT_FALSE(dag->nodes[nb].state & SCM_DAGN_VALID);
    EXPECT_EQ(dag->validNodeCount, dag->nodeCount - 1);
    // No edge inside the node; the CLD's conflicts with both go to one edge.
    for (DAG_EDGE_KRV_tag* e = dag->nodes[na].succEdges; e != nullptr; e = e->nextSucc)
        EXPECT_NE(e->to, na);
    DAG_EDGE_KRV_tag* into = nullptr;
    for (DAG_EDGE_KRV_tag* e = dag->nodes[n0].succEdges; e != nullptr; e = e->nextSucc) {
        EXPECT_NE(e->to, nb);
        if (e->to == na)
            into = e;
    }
    ASSERT_NE(into, nullptr);
    bool toA = false, toB = false;
    for (u32 h = into->history; h != SCM_DAG_NONE; h = dag->edgePool[h].prev) {
        toA = toA || dag->edgePool[h].toPos == 0;
        toB = toB || dag->edgePool[h].toPos == 1;
    }
    EXPECT_TRUE(toA && toB);
    // The target kept its own edge to c (positions unchanged) and it gained b's conflicts.
    EXPECT_EQ(d.edge(a, c), ac);
    EXPECT_GT(historyLength(dag, ac), hist);
    EXPECT_EQ(dag->nodes[nc].predCount, 1u);
    EXPECT_TRUE(scmDagReaches_krv(dag, n0, nc));
}

TEST(IpsMerge, AMergedRootLeavesEveryRootListAndCopyKeepsOnlyAskedTypes) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* a = s.add(EU_OP_FADD, 80, 64, 65);
    MIR_INST_KRV* b = s.add(EU_OP_MOV, 84);             // reads an immediate: a root
    MIR_INST_KRV* w = s.add(EU_OP_MOV, 80, 66);         // WAW with a
    MIR_INST_KRV* r = s.add(EU_OP_FADD, 92, 80, 84);    // RAW from w and b
    ASSERT_EQ(s.build(), SCM_OK);
    IpsDag d(s.kit.shader(), a->blockIndex);
    DAG_tag* dag = d.dag;
    const u32 na = a->dagNode, nb = b->dagNode;
    ASSERT_TRUE(contains(dag->roots, dag->rootCount, nb));
    ASSERT_EQ(scmUpdateNSRootListIPS_krv(dag, 0, 1), SCM_OK);
    ASSERT_TRUE(contains(dag->readyList, dag->readyCount, nb));
    moveTo(b, na, 1);
    u32 merged[1] = {nb};
    ASSERT_EQ(scmMergeDAGNodesIPS_krv(dag, na, merged, 1), SCM_OK);
    EXPECT_FALSE(contains(dag->roots, dag->rootCount, nb));
    EXPECT_FALSE(contains(dag->initialRoots, dag->initialRootCount, nb));
    EXPECT_FALSE(contains(dag->readyList, dag->readyCount, nb));
    // Copying a's outgoing edges to r with WAR and RAW only: the WAW a -> w is
    // not copied, the RAW b -> r (now held by a's node) is.
    IpsBlock t;
    t.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* p = t.add(EU_OP_FADD, 80, 64, 65);
    MIR_INST_KRV* ww = t.add(EU_OP_MOV, 80, 66);        // WAW from p only
    MIR_INST_KRV* target = t.add(EU_OP_FADD, 96, 67, 67);
    ASSERT_EQ(t.build(), SCM_OK);
    IpsDag e(t.kit.shader(), p->blockIndex);
    ASSERT_EQ(e.types(p, ww), kWAW);
    const u32 before = e.types(target, ww);
    EXPECT_EQ(before, 0u);
    ASSERT_EQ(scmCopyNodeEdges_krv(e.dag, NODE_INST_INDEX_tag{target->dagNode, 0}, NODE_INST_INDEX_tag{p->dagNode, 0},
                                   5u, 0xFFu & ~(1u << 4), 1),
              SCM_OK);
    EXPECT_EQ(e.types(target, ww), 0u);
    ASSERT_EQ(scmCopyNodeEdges_krv(e.dag, NODE_INST_INDEX_tag{target->dagNode, 0}, NODE_INST_INDEX_tag{p->dagNode, 0},
                                   1u << SCM_CONFLICT_WAW, 0xFFu, 1),
              SCM_OK);
    EXPECT_EQ(e.types(target, ww), kWAW);
    (void)w;
    (void)r;
}

// ---------------------------------------------------------------------------
// Selection: a lone branch waits for the other roots; a long-latency root
// that is not ready stalls the step.
// ---------------------------------------------------------------------------
TEST(IpsScheduler, LoneBranchWaitsAndALongLatencyRootStalls) {
    IpsBlock s;
    s.add(EU_OP_CLD, 64, 0x1000, SCM_NONE, 3);
    MIR_INST_KRV* samp = s.add(EU_OP_SAMP, 80, 64, SCM_NONE, 3);
    MIR_INST_KRV* alu = s.add(EU_OP_FADD, 84, 65, 66);
    MIR_INST_KRV* br = s.p.branch(0, EU_OP_B_2SRC, SCM_FLOW_IF_CMP, nullptr);
    br->compareMode = SCM_CMP_GT;
    br->src[0] = MirKit::reg(65);
    br->src[1] = MirKit::reg(66);
    br->branchTarget = s.add(EU_OP_MOV, 88, 67);
    ASSERT_EQ(s.build(), SCM_OK);
    ASSERT_EQ(br->blockIndex, samp->blockIndex);
    IpsDag d(s.kit.shader(), samp->blockIndex);
    ASSERT_EQ(scmInitDRPassInfoIPS_krv(0, samp->blockIndex, d.dag, 0), SCM_OK);
    DAG_tag* dag = d.dag;
    const u32 ns = samp->dagNode, na = alu->dagNode, nb = br->dagNode;
    ASSERT_NE(nb, SCM_DAG_NONE);
    ASSERT_TRUE(dag->nodes[nb].info & SCM_DAGI_BRANCH);
    u32 sel = SCM_DAG_NONE;
    // Only the branch is ready while another root is not: nothing is selected.
    dag->cycle = 0;
    dag->roots[0] = nb;
    dag->roots[1] = na;
    dag->rootCount = 2;
    dag->nodes[nb].readyCycle = 0;
    dag->nodes[na].readyCycle = 3;
    ASSERT_EQ(scmUpdateNSRootListIPS_krv(dag, 0, 0), SCM_OK);
    ASSERT_EQ(dag->readyCount, 1u);
    EXPECT_EQ(scmSelectInstToScheduleIPS_krv(dag, nullptr, &sel, nullptr), 0u);
    // Alone, it issues.
    dag->rootCount = 1;
    ASSERT_EQ(scmUpdateNSRootListIPS_krv(dag, 0, 0), SCM_OK);
    ASSERT_EQ(scmSelectInstToScheduleIPS_krv(dag, nullptr, &sel, nullptr), 1u);
    EXPECT_EQ(sel, nb);
    // A sample root not ready yet empties the ready list though the ALU root is ready.
    dag->roots[0] = ns;
    dag->roots[1] = na;
    dag->rootCount = 2;
    dag->nodes[ns].readyCycle = 4;
    dag->nodes[na].readyCycle = 0;
    ASSERT_EQ(scmUpdateNSRootListIPS_krv(dag, 0, 0), SCM_OK);
    EXPECT_EQ(dag->readyCount, 0u);
    dag->cycle = 4;
    ASSERT_EQ(scmUpdateNSRootListIPS_krv(dag, 0, 0), SCM_OK);
    EXPECT_EQ(dag->readyCount, 2u);
    // Both ready: the sample goes first.
    ASSERT_EQ(scmSelectInstToScheduleIPS_krv(dag, nullptr, &sel, nullptr), 1u);
    EXPECT_EQ(sel, ns);
}

// ---------------------------------------------------------------------------
// Augmentation: one chosen last use behind the other uses of a value.
// ---------------------------------------------------------------------------
TEST(IpsPressure, ThreeUsesGetOneLastUseBehindTheOthers) {
    IpsBlock s;
    MIR_INST_KRV* a = s.add(EU_OP_MOV, 64);   // scalar values from immediates: no multi-channel group
    MIR_INST_KRV* b = s.add(EU_OP_MOV, 65);
    MIR_INST_KRV* v = s.add(EU_OP_FADD, 80, 64, 65);
    MIR_INST_KRV* u1 = s.add(EU_OP_FADD, 84, 80, 64);
    MIR_INST_KRV* u2 = s.add(EU_OP_FMUL, 88, 65, 80);
    MIR_INST_KRV* u3 = s.add(EU_OP_FADD, 92, 80, 80);
    s.add(EU_OP_FADD, 96, 84, 88);
    s.add(EU_OP_FADD, 100, 92, 96);
    ASSERT_EQ(s.build(), SCM_OK);
    (void)a;
    (void)b;
    IpsDag d(s.kit.shader(), v->blockIndex);
    DAG_tag* dag = d.dag;
    dag->retry = 0;
    ASSERT_EQ(scmAugmentDAGIPS_krv(0, v->blockIndex, dag), SCM_OK);
    EXPECT_EQ(dag->retry, 0u) << "no multi-channel group: no second round";
    std::vector<MIR_INST_KRV*> uses = {u1, u2, u3};
    // The uses' slots that read r80; exactly one use has one of them marked.
    auto slotsOf80 = [](const MIR_INST_KRV* u) {
        uint32_t bits = 0;
        for (uint32_t slot = 0; slot < 2; ++slot)
            bits |= u->src[slot].regNum == 80 ? 1u << slot : 0u;
        return bits;
    };
    MIR_INST_KRV* last = nullptr;
    for (MIR_INST_KRV* u : uses)
        if (u->lastUseMask[0] & slotsOf80(u)) {
            EXPECT_EQ(last, nullptr) << "one last use";
            last = u;
        }
    ASSERT_NE(last, nullptr);
    for (MIR_INST_KRV* u : uses)
        if (u != last) {
            EXPECT_TRUE(scmDagReaches_krv(dag, u->dagNode, last->dagNode)) << "every other use comes first";
        }
    EXPECT_TRUE(v->defMask & 1u);
    ASSERT_EQ(scmComputeGENKILLSetIPS_krv(0, v->blockIndex, dag, 1), SCM_OK);
    EXPECT_EQ(v->liveGain, 1);
    EXPECT_EQ(dag->nodes[v->dagNode].netLive, 1);
}
