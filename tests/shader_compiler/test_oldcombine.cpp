// The older combiner on the older DAG: the pool and its growth failure, the
// registration of chains, the merges of a block's static chains and their
// refusals, independent pairs, and seeded blocks. Every combined program is
// run on the MIR interpreter before and after, with the block re-linked so
// that each combination's members stand back to back as the scheduler would
// issue them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "kit/ips_kit.h"
#include "kit/mir_compare.h"
#include "scm_oldcombine.h"
#include "scm_opcodes.gen.h"
#include "scm_scheduler.h"

using namespace scmkit;

namespace {

constexpr u64 kCombineBits = SCM_OPT_BIT(SCM_OPT_INTER_COMBINE) | SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE);

// The older DAG of one block with its transitive closure, and a combination
// set registered for it; released on destruction.
struct Combining {
    SCM_SHADER_INFO_KRV* sh;
    uint32_t block;
    DAG_tag* dag = nullptr;
    COMBINE_SET_KRV set{};
    int32_t status = SCM_E_OUTOFMEMORY;
    bool setMade = false;
    Combining(SCM_SHADER_INFO_KRV* s, uint32_t b) : sh(s), block(b) {
        if (scmAllocateDag_krv(sh) != SCM_OK)
            return;
        dag = static_cast<DAG_tag*>(sh->compileState->dag);
        dag->shaderInfo = sh;
        dag->groupOpen = 0;
        dag->pendingCheckTarget = SCM_DAG_NONE;
        status = scmBuildDag_krv(0, block, dag);
        if (status != SCM_OK)
            return;
        status = scmDagComputeNodeTransitive_krv(0, block, dag);
        if (status != SCM_OK)
            return;
        setMade = true;
        status = static_cast<int32_t>(scmInitCombine_krv(sh, 0, block, dag, &set));
    }
    ~Combining() {
        if (setMade)
            scmDestroyCombineSet_krv(sh, &set);
        if (dag != nullptr) {
            scmFreeOldDagBlockParts_krv(dag);
            scmDeallocateDag_krv(dag);
        }
    }
    int32_t combine() { return static_cast<int32_t>(scmCombineInstructions_krv(sh, 0, block, dag, &set)); }
    COMBINE_KRV* of(const MIR_INST_KRV* m) { return scmCombineAt_krv(&set, m->combineIndex); }
    std::vector<MIR_INST_KRV*> members(const MIR_INST_KRV* m) {
        COMBINE_KRV* r = of(m);
        return r == nullptr ? std::vector<MIR_INST_KRV*>{} : std::vector<MIR_INST_KRV*>(r->insts, r->insts + r->instCount);
    }

    // Issues the block as a list scheduler would: the lowest-index ready node
    // first, a combination's members back to back in chain order, then
    // re-links the block. False when a combination cannot issue whole (its
    // outside dependences were not shared) or a node is never ready.
    bool relinkInIssueOrder() {
        const uint32_t n = dag->nodeCount;
        std::vector<uint32_t> preds(n);
        std::vector<bool> done(n, false);
        for (uint32_t k = 0; k < n; ++k)
            preds[k] = dag->nodes[k].predCount;
        std::vector<MIR_INST_KRV*> order;
        auto issue = [&](uint32_t k) {
            done[k] = true;
            order.push_back(dag->nodes[k].insts[0]);
            for (DAG_EDGE_KRV_tag* e = dag->nodes[k].succEdges; e != nullptr; e = e->nextSucc)
                --preds[e->to];
        };
        while (order.size() < n) {
            uint32_t pick = n;
            for (uint32_t k = 0; k < n && pick == n; ++k)
                if (!done[k] && preds[k] == 0)
                    pick = k;
            if (pick == n)
                return false;
            COMBINE_KRV* r = of(dag->nodes[pick].insts[0]);
            if (r == nullptr || r->instCount < 2) {
                issue(pick);
                continue;
            }
            for (uint32_t i = 0; i < r->instCount; ++i) {
                const uint32_t k = r->insts[i]->dagNode;
                if (done[k] || preds[k] != 0)
                    return false;
                issue(k);
            }
        }
        BASIC_BLOCK* bb = scmGetBlock_krv(sh, 0, block);
        MIR_INST_KRV* before = bb->firstMir->prev;
        MIR_INST_KRV* after = bb->lastMir->next;
        for (size_t i = 0; i < order.size(); ++i) {
            order[i]->prev = i == 0 ? before : order[i - 1];
            order[i]->next = i + 1 == order.size() ? after : order[i + 1];
        }
        if (before != nullptr)
            before->next = order.front();
        if (after != nullptr)
            after->prev = order.back();
        ROUTINE_KRV* rt = &sh->compileState->routines[0];
        if (rt->firstMir == bb->firstMir)
            rt->firstMir = order.front();
        if (rt->lastMir == bb->lastMir)
            rt->lastMir = order.back();
        bb->firstMir = order.front();
        bb->lastMir = order.back();
        return true;
    }
};

// A block with its results moved into the outputs at the end.
// Registers 64-71 come from input loads (reads without a writer would
// become immediates in the data-flow analysis).
struct Program {
    IpsBlock b;
    uint32_t outputs = 0;
    Program() {
        for (uint32_t r : {64u, 68u}) {
            MIR_INST_KRV* m = b.p.emit(0, EU_OP_ILD);
            m->dstReg = r;
            m->dstKind = SCM_MK_R;
            m->src[0] = MirKit::imm(r);
            m->auxValue = 3;
            m->inputSlot = r;
            b.v.push_back(m);
        }
    }
    MIR_INST_KRV* add(uint32_t op, uint32_t dst, uint32_t a = SCM_NONE, uint32_t c = SCM_NONE, uint32_t reps = 0) {
        MIR_INST_KRV* m = b.add(op, dst, a, c, reps);
        if (op == EU_OP_FLTFX)
            m->src[1] = MirKit::imm(0x47C0);   // the fixed-point format the interpreter models
        return m;
    }
    void out(uint32_t reg) {
        MIR_INST_KRV* m = b.add(EU_OP_MOV, SCM_REG_OUTPUT_BASE + 4 * outputs++, reg);
        (void)m;
    }
    int32_t build() {
        b.kit.shader()->optionFlags |= kCombineBits;
        return b.build();
    }
    SCM_SHADER_INFO_KRV* sh() { return b.kit.shader(); }
    uint32_t block() const { return b.v[0]->blockIndex; }
};

MIR_SRC_REG immf(float f) { return MirKit::immf(f); }

MirCompareOptions strict() {
    MirCompareOptions o;
    o.strictForwards = true;
    return o;
}

// Combines the block, issues it in combination order and compares the runs.
// `combineBlock` false: only `check` changes the combinations.
::testing::AssertionResult combinedSameResults(Program& p, std::function<void(Combining&)> check = nullptr,
                                               bool combineBlock = true) {
    int32_t status = SCM_OK;
    bool issued = true;
    auto r = mirSameResults(p.sh(), [&] {
        Combining c(p.sh(), p.block());
        status = c.status;
        if (status != SCM_OK)
            return;
        status = combineBlock ? c.combine() : SCM_OK;
        if (status != SCM_OK)
            return;
        if (check)
            check(c);
        issued = c.relinkInIssueOrder();
    }, strict());   // a forwarded source reads its member, never a register
    if (status != SCM_OK)
        return ::testing::AssertionFailure() << "status " << std::hex << status;
    if (!issued)
        return ::testing::AssertionFailure() << "a combination could not issue whole";
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// The pool.
// ---------------------------------------------------------------------------
TEST(OldCombinePool, RecordsAreHandedOutClearedReusedAndGrown) {
    MirKit kit;
    COMBINE_SET_KRV set{};
    ASSERT_EQ(scmInitCombineSet_krv(kit.shader(), &set), 0u);
    EXPECT_EQ(set.capacity, 64u);
    EXPECT_EQ(set.used, 0u);
    for (uint32_t k = 0; k < 64; ++k)
        EXPECT_EQ(set.combos[k].isFree, 1u);
    for (uint32_t k = 0; k < 70; ++k) {
        const uint32_t got = scmGetNewCombine_krv(kit.shader(), &set);
        ASSERT_EQ(got, k);
        set.combos[got].regReads = 9;   // dirt the next hand-out must clear
    }
    EXPECT_EQ(set.capacity, 128u);
    EXPECT_EQ(set.used, 70u);
    for (uint32_t k = 70; k < 128; ++k)
        EXPECT_EQ(set.combos[k].isFree, 1u) << k;
    scmFreeCombine_krv(&set.combos[40]);
    scmFreeCombine_krv(&set.combos[7]);
    EXPECT_EQ(scmCombineAt_krv(&set, 7), nullptr);
    const uint32_t again = scmGetNewCombine_krv(kit.shader(), &set);
    EXPECT_EQ(again, 7u);   // the first free record below the high-water mark
    EXPECT_EQ(set.combos[7].regReads, 0u);
    EXPECT_EQ(set.combos[7].isFree, 0u);
    EXPECT_EQ(set.combos[7].index, 7u);
    EXPECT_EQ(scmGetNewCombine_krv(kit.shader(), &set), 40u);
    EXPECT_EQ(scmGetNewCombine_krv(kit.shader(), &set), 70u);
    EXPECT_EQ(scmCombineAt_krv(&set, SCM_OLDCMB_NONE), nullptr);
    EXPECT_EQ(scmCombineAt_krv(&set, 71), nullptr);   // not handed out yet
    const size_t live = kit.fake().liveBlocks();
    EXPECT_EQ(scmDestroyCombineSet_krv(kit.shader(), &set), 0u);
    EXPECT_EQ(kit.fake().liveBlocks(), live - 1);
    EXPECT_EQ(set.combos, nullptr);
    EXPECT_EQ(set.used, 0u);
    EXPECT_EQ(set.capacity, 0u);
}

TEST(OldCombinePool, APoolThatCannotGrowHandsOutNoRecordAndTheMergeIsRefused) {
    Program p;
    MIR_INST_KRV* a = p.add(EU_OP_FADD, 80, 64, 65);
    p.out(80);
    ASSERT_EQ(p.build(), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = p.sh();
    COMBINE_SET_KRV set{};
    ASSERT_EQ(scmInitCombineSet_krv(sh, &set), 0u);
    for (uint32_t k = 0; k < 64; ++k)
        ASSERT_EQ(scmGetNewCombine_krv(sh, &set), k);
    // Record 0 is in use: handing it out again would corrupt it.
    set.combos[0].regReads = 5;
    scmSetActiveShader_krv(sh);
    sh->compileStatus &= ~SCM_STATUS_OUT_OF_MEMORY;
    p.b.kit.fake().failAt(1);
    EXPECT_EQ(scmGetNewCombine_krv(sh, &set), SCM_OLDCMB_NONE);
    EXPECT_NE(sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY, 0u);
    sh->compileStatus &= ~SCM_STATUS_OUT_OF_MEMORY;
    p.b.kit.fake().failAt(1);
    a->combineIndex = SCM_OLDCMB_NONE;
    EXPECT_EQ(scmCombineAddInst_krv(sh, nullptr, &set, SCM_OLDCMB_NONE, a, 0, SCM_OLDCMB_NONE, SCM_OLDCMB_NONE, 0, 0,
                                    0, 0, 0, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(a->combineIndex, SCM_OLDCMB_NONE);
    EXPECT_NE(sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY, 0u);
    p.b.kit.fake().failAt(0);
    EXPECT_EQ(set.combos[0].regReads, 5u);
    EXPECT_EQ(set.used, 64u);
    EXPECT_EQ(set.capacity, 64u);
    scmSetActiveShader_krv(nullptr);
    scmDestroyCombineSet_krv(sh, &set);
}

TEST(OldCombinePool, InitialAllocationFailureIsReported) {
    MirKit kit;
    COMBINE_SET_KRV set{};
    kit.fake().failAt(1);
    EXPECT_EQ(scmInitCombineSet_krv(kit.shader(), &set), 0x80000002u);
    kit.fake().failAt(0);
    EXPECT_EQ(set.combos, nullptr);
    EXPECT_EQ(scmDestroyCombineSet_krv(kit.shader(), &set), 0u);
}

// ---------------------------------------------------------------------------
// Registration.
// ---------------------------------------------------------------------------
TEST(OldCombineRegistration, PartsRepeatAndCountsOfOneCombination) {
    struct Row {
        const char* name;
        std::vector<uint32_t> ops;   // a chain, first to last
        std::vector<uint32_t> units;
        uint32_t repeat, regReads, regWrites, indexAccess, pipeReads, pipeWrites;
        bool registered = true;
    };
    // Counting by hand: FADD reads two registers and writes one; a CLD into
    // CC reads an immediate and writes CC; FLTFX reads one and writes one.
    const std::vector<Row> rows = {
        {"one ALU instruction", {EU_OP_FADD}, {2}, 0, 2, 1, 0, 2, 1},
        {"ALU then format", {EU_OP_FADD, EU_OP_FLTFX}, {2}, 0, 3, 2, 0, 3, 2},
        {"constant load into CC leads an ALU part", {EU_OP_CLD, EU_OP_FADD}, {1, 2}, 0, 2, 1, 0, 2, 1},
        {"a lone constant load into CC", {EU_OP_CLD}, {1}, 0, 0, 0, 0, 0, 0},
        {"indexed constant load", {EU_OP_CLD_IO}, {2}, 0, 1, 1, 1, 1, 1},
        {"special-function unit", {EU_OP_RCP}, {3}, 0, 1, 1, 0, 0, 0},
        {"a sample", {EU_OP_SAMP}, {4}, 2, 1, 1, 0, 0, 0},
        {"an interpolation", {0x84031401u}, {5}, 0, 1, 1, 0, 0, 0},
        {"a NOP cannot be combined", {EU_OP_NOP}, {0}, 0, 0, 0, 0, 0, 0, false},
        {"an EMITCLR without repeat", {EU_OP_EMITCLR}, {4}, 0, 0, 0, 0, 0, 0, false},
        {"five members are more than one combination holds",
         {EU_OP_FADD, EU_OP_FADD, EU_OP_FADD, EU_OP_FADD, EU_OP_FADD}, {}, 0, 0, 0, 0, 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MirKit kit;
        std::vector<MIR_INST_KRV> v(row.ops.size());
        for (size_t i = 0; i < v.size(); ++i) {
            MIR_INST_KRV& m = v[i];
            std::memset(&m, 0, sizeof(m));
            m.opcode = row.ops[i];
            m.staticType = scmStaticCombineType_krv(m.opcode);
            m.dstKind = SCM_MK_R;
            m.dstReg = 80 + 4 * static_cast<uint32_t>(i);
            m.combineIndex = SCM_OLDCMB_NONE;
            for (uint32_t s = 0; s < 3; ++s)
                m.src[s] = MirKit::reg(64 + s);
            if (m.opcode == EU_OP_CLD) {
                m.dstKind = SCM_MK_CC;
                m.src[0] = MirKit::imm(0x1000);
            }
            if (m.opcode == EU_OP_SAMP)
                m.texWord = 0x0F | (2u << 24);   // the fourth byte's low two bits: 2
            if (i + 1 < v.size()) {
                m.groupLeader = &v[i + 1];
                m.mirFlags |= SCM_MIRF_GROUP_NEXT;
            }
        }
        COMBINE_SET_KRV set{};
        ASSERT_EQ(scmInitCombineSet_krv(kit.shader(), &set), 0u);
        const uint32_t k = scmGetNewCombine_krv(kit.shader(), &set);
        const uint32_t ok = scmInitCombo_krv(kit.shader(), &set, k, &v[0]);
        EXPECT_EQ(ok, row.registered ? 1u : 0u);
        if (ok) {
            const COMBINE_KRV& r = set.combos[k];
            EXPECT_EQ(std::vector<uint32_t>(r.unit, r.unit + r.unitCount), row.units);
            EXPECT_EQ(r.instCount, v.size());
            EXPECT_EQ(r.repeat, row.repeat);
            EXPECT_EQ(r.regReads, row.regReads);
            EXPECT_EQ(r.regWrites, row.regWrites);
            EXPECT_EQ(r.indexAccess, row.indexAccess);
            EXPECT_EQ(r.pipeReads, row.pipeReads);
            EXPECT_EQ(r.pipeWrites, row.pipeWrites);
            for (const MIR_INST_KRV& m : v)
                EXPECT_EQ(m.combineIndex, k);
        } else {
            for (const MIR_INST_KRV& m : v)
                EXPECT_EQ(m.combineIndex, SCM_OLDCMB_NONE);
        }
        scmDestroyCombineSet_krv(kit.shader(), &set);
    }
}

TEST(OldCombineRegistration, SampleRepeatsAndThePredicate) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    sh->resourceDecl[5].dimension = 8;
    sh->resourceDecl[6].dimension = 7;
    struct Row {
        uint32_t op, texWord, repeat;
    } rows[] = {
        {EU_OP_SAMP_2C, 3u << 24, 1},                  // SAMPLE_LZ: one
        {EU_OP_SAMP_LDS, 5u << 4, 2},                  // dimension 8: two
        {EU_OP_SAMP_LDS, 6u << 4, 1},                  // dimension 7: one
        {EU_OP_SAMP_LDS, 9u << 4, 0},                  // dimension 0: none
        {EU_OP_SAMP_EX, 3u << 24, 3},                  // SAMP_EX keeps its repeat count
    };
    for (const Row& row : rows) {
        MIR_INST_KRV m;
        std::memset(&m, 0, sizeof(m));
        m.opcode = row.op;
        m.texWord = row.texWord;
        m.auxValue = 3;
        m.combineIndex = SCM_OLDCMB_NONE;
        m.pred[SCM_PRED_GUARD].valid = 1;
        m.pred[SCM_PRED_GUARD].reg = 5140;
        m.pred[SCM_PRED_GUARD].negate = 1;
        COMBINE_SET_KRV set{};
        ASSERT_EQ(scmInitCombineSet_krv(sh, &set), 0u);
        const uint32_t k = scmGetNewCombine_krv(sh, &set);
        ASSERT_EQ(scmInitCombo_krv(sh, &set, k, &m), 1u) << std::hex << row.op;
        EXPECT_EQ(set.combos[k].repeat, row.repeat) << std::hex << row.op << " " << row.texWord;
        EXPECT_EQ(set.combos[k].predReg, 5140u);
        EXPECT_EQ(set.combos[k].predMode, 1u);
        scmDestroyCombineSet_krv(sh, &set);
    }
}

TEST(OldCombineRegistration, ChainsOfEarlierPassesAreRegisteredAndShareTheirEdges) {
    // X feeds the chain's first member and Y reads the chain's second
    // member; Z is independent. After registration the ALU member waits for
    // X as well... and Y waits for both members.
    Program p;
    MIR_INST_KRV* x = p.add(EU_OP_FADD, 72, 64, 65);
    MIR_INST_KRV* a = p.add(EU_OP_FADD, 80, 66, 67);
    MIR_INST_KRV* f = p.add(EU_OP_FLTFX, 84, 72);
    MIR_INST_KRV* z = p.add(EU_OP_FMUL, 88, 68, 69);
    MIR_INST_KRV* y = p.add(EU_OP_FADD, 92, 84, 80);
    p.out(92);
    p.out(88);
    a->mirFlags |= SCM_MIRF_GROUP_JOINED | SCM_MIRF_GROUP_NEXT;
    a->groupLeader = f;
    ASSERT_EQ(p.build(), SCM_OK);
    Combining c(p.sh(), p.block());
    ASSERT_EQ(c.status, SCM_OK);
    ASSERT_NE(c.of(a), nullptr);
    EXPECT_EQ(c.of(a), c.of(f));
    EXPECT_EQ(c.members(a), (std::vector<MIR_INST_KRV*>{a, f}));
    EXPECT_EQ(c.of(x), nullptr);   // not a chain: nothing registered
    EXPECT_EQ(c.of(z), nullptr);
    // X -> F existed; X -> A is the shared edge (order type, no delay).
    bool shared = false;
    for (DAG_EDGE_KRV_tag* e = c.dag->nodes[x->dagNode].succEdges; e != nullptr; e = e->nextSucc)
        if (e->to == a->dagNode) {
            shared = true;
            EXPECT_EQ(e->type, SCM_CONFLICT_ORDER);
            EXPECT_EQ(e->delay, 0u);
        }
    EXPECT_TRUE(shared);
    // A waits for its own input load and now for X as well.
    std::vector<uint32_t> preds;
    for (DAG_EDGE_KRV_tag* e = c.dag->nodes[a->dagNode].predEdges; e != nullptr; e = e->nextPred)
        preds.push_back(e->from);
    std::sort(preds.begin(), preds.end());
    EXPECT_EQ(preds, (std::vector<uint32_t>{p.b.v[0]->dagNode, x->dagNode}));
    EXPECT_EQ(c.dag->nodes[a->dagNode].predCount, 2u);
    // Y read only F; it now follows A as well.
    bool follows = false;
    for (DAG_EDGE_KRV_tag* e = c.dag->nodes[a->dagNode].succEdges; e != nullptr; e = e->nextSucc)
        follows = follows || e->to == y->dagNode;
    EXPECT_TRUE(follows);
    EXPECT_EQ(scmCheckComboReadyForSchedule_krv(c.dag, a->dagNode, &c.set, 100), 0u);   // X not issued
    EXPECT_EQ(scmCheckComboReadyForSchedule_krv(c.dag, z->dagNode, &c.set, 0), 1u);     // no combination
    // Issue the input load and X: every outside predecessor of the pair is
    // then done, and the pair may issue once both members are ready.
    for (MIR_INST_KRV* m : {p.b.v[0], x}) {
        for (DAG_EDGE_KRV_tag* e = c.dag->nodes[m->dagNode].succEdges; e != nullptr; e = e->nextSucc)
            --c.dag->nodes[e->to].predCount;
        c.dag->nodes[m->dagNode].insts[0] = nullptr;
    }
    c.dag->nodes[a->dagNode].readyCycle = 3;
    c.dag->nodes[f->dagNode].readyCycle = 5;
    EXPECT_EQ(scmCheckComboReadyForSchedule_krv(c.dag, a->dagNode, &c.set, 4), 0u);   // F not ready yet
    EXPECT_EQ(scmCheckComboReadyForSchedule_krv(c.dag, a->dagNode, &c.set, 5), 1u);
    EXPECT_EQ(scmCheckComboReadyForSchedule_krv(c.dag, f->dagNode, &c.set, 5), 1u);
    c.dag->nodes[p.b.v[0]->dagNode].insts[0] = p.b.v[0];
    c.dag->nodes[x->dagNode].insts[0] = x;
}

TEST(OldCombineRegistration, MembersIssueInOnePassAndTheirSuccessorsFollow) {
    // C reads the input loads, B a sample's result: B's pass is the higher.
    // Chained together, C takes B's pass and D, which reads C, follows it.
    Program p;
    MIR_INST_KRV* s = p.add(EU_OP_SAMP, 72, 64);
    MIR_INST_KRV* c0 = p.add(EU_OP_FADD, 88, 66, 67);
    MIR_INST_KRV* b = p.add(EU_OP_FADD, 84, 72, 65);
    MIR_INST_KRV* d = p.add(EU_OP_FMUL, 92, 88, 65);
    p.out(84);
    p.out(92);
    c0->mirFlags |= SCM_MIRF_GROUP_JOINED | SCM_MIRF_GROUP_NEXT;
    c0->groupLeader = b;
    ASSERT_EQ(p.build(), SCM_OK);
    Combining c(p.sh(), p.block());
    ASSERT_EQ(c.status, SCM_OK);
    ASSERT_EQ(c.members(c0), (std::vector<MIR_INST_KRV*>{c0, b}));
    const u32 high = b->drPass;
    ASSERT_GT(high, c0->drPass);   // the sample's wait lies before B only
    ASSERT_LE(d->drPass, high);
    const u32 sample = s->drPass;
    u32 highest = 0, changed = 0;
    scmUpdateDRPassForCombine_krv(p.sh(), c.dag, &c.set, c0->combineIndex, &highest, &changed);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(c0->drPass, high);
    EXPECT_EQ(b->drPass, high);
    EXPECT_EQ(d->drPass, high);
    EXPECT_EQ(highest, high);
    EXPECT_EQ(s->drPass, sample);   // a predecessor is not touched
    changed = 0;
    scmUpdateDRPassForCombine_krv(p.sh(), c.dag, &c.set, c0->combineIndex, &highest, &changed);
    EXPECT_EQ(changed, 0u);   // already equal
}

// ---------------------------------------------------------------------------
// Combining one block: the merges and refusals.
// ---------------------------------------------------------------------------
TEST(OldCombineBlock, AnOnlyUseOfTheNextStageIsForwardedInsideTheInstruction) {
    Program p;
    MIR_INST_KRV* a = p.add(EU_OP_FADD, 80, 64, 65);
    MIR_INST_KRV* f = p.add(EU_OP_FLTFX, 84, 80);
    p.out(84);
    ASSERT_EQ(p.build(), SCM_OK);
    ASSERT_TRUE(combinedSameResults(p, [&](Combining& c) {
        ASSERT_NE(c.of(a), nullptr);
        EXPECT_EQ(c.members(a), (std::vector<MIR_INST_KRV*>{a, f}));
        EXPECT_EQ(a->dstKind, SCM_MK_SFWD);
        EXPECT_EQ(f->src[0].kind, SCM_MK_SFWD);
        const COMBINE_KRV* r = c.of(a);
        EXPECT_EQ(r->regWrites, 1u);   // two writers, one forwarded
        EXPECT_EQ(r->regReads, 2u);    // three reads, one forwarded
        EXPECT_EQ(r->pipeWrites, 1u);
        EXPECT_EQ(r->pipeReads, 2u);
        EXPECT_EQ(a->groupLeader, f);
        EXPECT_NE(a->mirFlags & SCM_MIRF_GROUP_NEXT, 0u);
        EXPECT_EQ(f->mirFlags & SCM_MIRF_GROUP_NEXT, 0u);
        EXPECT_EQ(f->groupLeader, nullptr);
    }));
}

TEST(OldCombineBlock, AResultWithTwoUsesGoesToTheLowestAllowedSuccessorAndKeepsItsRegister) {
    // The compare writes no register, so the pipeline keeps one register
    // write although the producer still writes its own.
    Program p;
    MIR_INST_KRV* a = p.add(EU_OP_FADD, 80, 64, 65);
    MIR_INST_KRV* cmp = p.add(EU_OP_ICMP, 5140, 80);
    cmp->dstKind = SCM_MK_P;
    cmp->src[1] = MirKit::imm(0x40000000u);
    cmp->compareMode = SCM_CMP_GT;
    MIR_INST_KRV* g = p.add(EU_OP_FADD, 88, 80, 66);   // stage 4 after stage 4: not allowed
    MIR_INST_KRV* sel = p.add(EU_OP_SEL, 84, 88, 65);
    sel->src[2] = MirKit::pred(5140);
    p.out(84);
    ASSERT_EQ(p.build(), SCM_OK);
    ASSERT_TRUE(combinedSameResults(p, [&](Combining& c) {
        EXPECT_EQ(c.members(a), (std::vector<MIR_INST_KRV*>{a, cmp}));
        EXPECT_EQ(a->dstKind, SCM_MK_R);
        EXPECT_EQ(cmp->src[0].kind, SCM_MK_SFWD);
        EXPECT_EQ(g->src[0].kind, SCM_MK_R);
        EXPECT_NE(c.of(g), c.of(a));
    }));
}

TEST(OldCombineBlock, RefusalsOfTheLimits) {
    struct Row {
        const char* name;
        uint32_t op2;
        MIR_SRC_REG src1;
        bool merged;
    };
    // FADD r80 = r64 + r65, then a consumer of r80.
    const std::vector<Row> rows = {
        {"post with an immediate: two pipeline reads", EU_OP_AND, MirKit::imm(0x7FFFFFFFu), true},
        {"post reading a third register", EU_OP_AND, MirKit::reg(66), false},
        {"ALU after ALU", EU_OP_FMUL, MirKit::immf(2.0f), false},
        {"ALU before FPTF", EU_OP_FPTF, MirKit::imm(0), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Program p;
        MIR_INST_KRV* a = p.add(EU_OP_FADD, 80, 64, 65);
        MIR_INST_KRV* b = p.add(row.op2, 84, 80);
        b->src[1] = row.src1;
        p.out(84);
        ASSERT_EQ(p.build(), SCM_OK);
        ASSERT_TRUE(combinedSameResults(p, [&](Combining& c) {
            EXPECT_EQ(c.of(a) != nullptr && c.of(a) == c.of(b), row.merged);
            EXPECT_EQ(b->src[0].kind, row.merged ? static_cast<u32>(SCM_MK_SFWD) : static_cast<u32>(SCM_MK_R));
            EXPECT_EQ(a->dstKind, row.merged ? static_cast<u32>(SCM_MK_SFWD) : static_cast<u32>(SCM_MK_R));
        }));
    }
}

TEST(OldCombineBlock, AChainStopsAtThreeMergesAndFourMembers) {
    // MOVIMM (pre-ALU), FADD (ALU), FLTFX (format), AND (post), then a select:
    // each the only use of the one before. A linked static merge into three
    // members is refused, so the chain holds three and the rest stay apart.
    Program p;
    MIR_INST_KRV* m0 = p.add(EU_OP_MOVIMM, 76);
    m0->src[0] = MirKit::immf(1.5f);
    MIR_INST_KRV* m1 = p.add(EU_OP_FADD, 80, 76, 65);
    MIR_INST_KRV* m2 = p.add(EU_OP_FLTFX, 84, 80);
    MIR_INST_KRV* m3 = p.add(EU_OP_AND, 88, 84);
    m3->src[1] = MirKit::imm(0xFFFFu);
    p.out(88);
    ASSERT_EQ(p.build(), SCM_OK);
    ASSERT_TRUE(combinedSameResults(p, [&](Combining& c) {
        const auto mem = c.members(m0);
        EXPECT_LE(mem.size(), 4u);
        EXPECT_EQ(mem, (std::vector<MIR_INST_KRV*>{m0, m1, m2}));
        EXPECT_NE(c.of(m3), c.of(m0));
        EXPECT_EQ(m3->src[0].kind, SCM_MK_R);
    }));
}

TEST(OldCombineBlock, AConstantLoadIsJoinedToItsOnlyUseThroughCc) {
    Program p;
    MIR_INST_KRV* cld = p.add(EU_OP_CLD, 64, 0x1000);
    MIR_INST_KRV* a = p.add(EU_OP_FADD, 80, 64, 65);
    p.out(80);
    ASSERT_EQ(p.build(), SCM_OK);
    ASSERT_TRUE(combinedSameResults(p, [&](Combining& c) {
        EXPECT_EQ(c.members(cld), (std::vector<MIR_INST_KRV*>{cld, a}));
        EXPECT_EQ(cld->dstKind, SCM_MK_CC);
        EXPECT_EQ(a->src[0].kind, SCM_MK_CC);
        EXPECT_NE(cld->mirFlags & SCM_MIRF_GROUP_END, 0u);   // a unit boundary follows
    }));
}

TEST(OldCombineBlock, MergesAcrossUnitsWithoutCcAreRefusedByTheDryRun) {
    Program p;
    MIR_INST_KRV* a = p.add(EU_OP_FADD, 80, 64, 65);
    MIR_INST_KRV* r = p.add(EU_OP_RCP, 84, 80);
    p.out(84);
    ASSERT_EQ(p.build(), SCM_OK);
    Combining c(p.sh(), p.block());
    ASSERT_EQ(c.status, SCM_OK);
    COMBINE_KRV* ca = scmCombineAddInst_krv(p.sh(), c.dag, &c.set, SCM_OLDCMB_NONE, a, 0, SCM_OLDCMB_NONE,
                                            SCM_OLDCMB_NONE, 0, 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(scmCombineAddInst_krv(p.sh(), c.dag, &c.set, SCM_OLDCMB_NONE, r, 0, SCM_OLDCMB_NONE, SCM_OLDCMB_NONE,
                                    0, 0, 0, 0, 0, nullptr, nullptr),
              nullptr);
    const uint32_t ia = a->combineIndex;
    for (uint32_t fwd : {static_cast<uint32_t>(SCM_MK_IFWD), static_cast<uint32_t>(SCM_MK_OPB), SCM_OLDCMB_NONE})
        EXPECT_EQ(scmCheckSourceTypeLimitation_krv(p.sh(), c.dag, &c.set, ia, r, 0, 80, fwd, 0, 1, 0, 0, 0), 0u)
            << fwd;
    // The whole block: the RCP stays on its own and the program is unchanged.
    ASSERT_EQ(c.combine(), 0);
    EXPECT_NE(c.of(a), c.of(r));
    EXPECT_EQ(r->src[0].kind, SCM_MK_R);
    EXPECT_EQ(a->dstKind, SCM_MK_R);
}

TEST(OldCombineBlock, ADryRunWhoseStageOrderHasNoRowRefusesAndChangesNothing) {
    // Two ALU stages in one instruction match no row of the checks.
    Program p;
    MIR_INST_KRV* a = p.add(EU_OP_FADD, 80, 64, 65);
    MIR_INST_KRV* m = p.add(EU_OP_FMUL, 84, 80, 66);
    p.out(84);
    ASSERT_EQ(p.build(), SCM_OK);
    Combining c(p.sh(), p.block());
    ASSERT_EQ(c.status, SCM_OK);
    for (MIR_INST_KRV* i : {a, m})
        ASSERT_NE(scmCombineAddInst_krv(p.sh(), c.dag, &c.set, SCM_OLDCMB_NONE, i, 0, SCM_OLDCMB_NONE,
                                        SCM_OLDCMB_NONE, 0, 0, 0, 0, 0, nullptr, nullptr),
                  nullptr);
    EXPECT_EQ(scmCheckSourceTypeLimitation_krv(p.sh(), c.dag, &c.set, a->combineIndex, m, 0, 80, SCM_MK_SFWD, 1, 1,
                                               0, 0, 0),
              0u);
    EXPECT_EQ(a->dstKind, SCM_MK_R);
    EXPECT_EQ(m->src[0].kind, SCM_MK_R);
    EXPECT_NE(c.of(a), c.of(m));
}

TEST(OldCombineBlock, NothingHappensWithoutTheOptionBitsOrInAOneInstructionBlock) {
    for (int shape = 0; shape < 2; ++shape) {
        Program p;
        MIR_INST_KRV* a = p.add(EU_OP_FADD, 80, 64, 65);
        MIR_INST_KRV* f = shape == 0 ? p.add(EU_OP_FLTFX, 84, 80) : nullptr;
        if (f != nullptr)
            p.out(84);
        ASSERT_EQ(p.build(), SCM_OK);
        if (shape == 0)
            p.sh()->optionFlags &= ~kCombineBits;
        else
            p.b.v.back()->next = nullptr;
        Combining c(p.sh(), p.block());
        ASSERT_EQ(c.status, SCM_OK);
        BASIC_BLOCK* bb = scmGetBlock_krv(p.sh(), 0, p.block());
        MIR_INST_KRV* last = bb->lastMir;
        if (shape == 1)
            bb->lastMir = bb->firstMir;
        EXPECT_EQ(c.combine(), 0);
        bb->lastMir = last;
        EXPECT_EQ(c.of(a), nullptr);
        EXPECT_EQ(a->dstKind, SCM_MK_R);
    }
}

// ---------------------------------------------------------------------------
// Independent pairs.
// ---------------------------------------------------------------------------
TEST(OldCombineIndependent, TwoReadyNodesWithoutCombinationsAreLeftAlone) {
    Program p;
    MIR_INST_KRV* a = p.add(EU_OP_FADD, 80, 64, 65);
    MIR_INST_KRV* b = p.add(EU_OP_FMUL, 84, 66, 67);
    p.out(80);
    p.out(84);
    ASSERT_EQ(p.build(), SCM_OK);
    Combining c(p.sh(), p.block());
    ASSERT_EQ(c.status, SCM_OK);
    EXPECT_EQ(scmCheckIndependentInstructionToCombine_krv(p.sh(), c.dag, &c.set, a, b, 0, 1), 1u);
    EXPECT_EQ(c.of(a), nullptr);
    EXPECT_EQ(c.of(b), nullptr);
    // Order 1 refuses an accumulate instruction on either side.
    b->opcode = EU_OP_FMAC;
    EXPECT_EQ(scmCheckIndependentInstructionToCombine_krv(p.sh(), c.dag, &c.set, a, b, 0, 1), 0u);
}

TEST(OldCombineIndependent, AnALUAndAPostOfTheSamePassBecomeOneInstruction) {
    // ICMP p5140 = PDC 2 > 1.0 and FADD r80 = r64 + 1.0 are independent; the
    // ALU part goes in front of the post part.
    Program p;
    MIR_INST_KRV* cmp = p.add(EU_OP_ICMP, 5140);
    cmp->dstKind = SCM_MK_P;
    cmp->src[0] = MirKit::of(SCM_MK_PDC, 2);
    cmp->src[1] = MirKit::imm(1);
    cmp->compareMode = SCM_CMP_GT;
    MIR_INST_KRV* add = p.add(EU_OP_FADD, 80, 64);
    add->src[1] = immf(1.0f);
    MIR_INST_KRV* sel = p.add(EU_OP_SEL, 84, 80, 65);
    sel->src[2] = MirKit::pred(5140);
    p.out(84);
    ASSERT_EQ(p.build(), SCM_OK);
    ASSERT_TRUE(combinedSameResults(p, [&](Combining& c) {
        ASSERT_NE(scmCombineAddInst_krv(p.sh(), c.dag, &c.set, SCM_OLDCMB_NONE, cmp, 0, SCM_OLDCMB_NONE,
                                        SCM_OLDCMB_NONE, 0, 0, 0, 0, 0, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(scmCheckIndependentInstructionToCombine_krv(p.sh(), c.dag, &c.set, cmp, add, 0, 1), 1u);
        EXPECT_EQ(c.members(cmp), (std::vector<MIR_INST_KRV*>{add, cmp}));
        EXPECT_NE(add->mirFlags & SCM_MIRF_GROUP_JOINED, 0u);   // the inserted group's end
        EXPECT_EQ(add->dstKind, SCM_MK_R);                     // nothing is forwarded
        EXPECT_EQ(cmp->src[0].kind, SCM_MK_PDC);
    }, false));
}

TEST(OldCombineIndependent, TheReadyListStepTriesNewNodesOfOnePass) {
    Program p;
    MIR_INST_KRV* cmp = p.add(EU_OP_ICMP, 5140);
    cmp->dstKind = SCM_MK_P;
    cmp->src[0] = MirKit::of(SCM_MK_PDC, 2);
    cmp->src[1] = MirKit::imm(1);
    MIR_INST_KRV* add = p.add(EU_OP_FADD, 80, 64);
    add->src[1] = immf(1.0f);
    MIR_INST_KRV* sel = p.add(EU_OP_SEL, 84, 80, 65);
    sel->src[2] = MirKit::pred(5140);
    p.out(84);
    ASSERT_EQ(p.build(), SCM_OK);
    Combining c(p.sh(), p.block());
    ASSERT_EQ(c.status, SCM_OK);
    ASSERT_NE(scmCombineAddInst_krv(p.sh(), c.dag, &c.set, SCM_OLDCMB_NONE, cmp, 0, SCM_OLDCMB_NONE,
                                    SCM_OLDCMB_NONE, 0, 0, 0, 0, 0, nullptr, nullptr),
              nullptr);
    c.dag->readyCount = 0;
    for (MIR_INST_KRV* m : {cmp, add}) {
        c.dag->readyList[c.dag->readyCount] = m->dagNode;
        ASSERT_EQ(scmAddOneToDagSet_krv(c.dag, SCM_OLDDAG_SET_READY), SCM_OK);
    }
    c.dag->prevReadyCount = 0;
    p.sh()->optionFlags &= ~kCombineBits;
    EXPECT_EQ(scmFindIndependentInstructionToCombine_krv(p.sh(), c.dag, &c.set, 0), 0u);
    EXPECT_NE(c.of(cmp), c.of(add));   // the option bits are off
    p.sh()->optionFlags |= kCombineBits;
    EXPECT_EQ(scmFindIndependentInstructionToCombine_krv(p.sh(), c.dag, &c.set, 0), 0u);
    EXPECT_EQ(c.dag->newReadyCount, 2u);
    EXPECT_EQ(c.of(cmp), c.of(add));
    EXPECT_EQ(c.members(cmp).size(), 2u);
}

// ---------------------------------------------------------------------------
// Seeded blocks and memory.
// ---------------------------------------------------------------------------
namespace {

// A straight-line block of float arithmetic, conversions and logic whose
// values end in the outputs.
void seededBlock(Program& p, uint32_t seed) {
    std::mt19937 rng(seed);
    auto rnd = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    std::vector<uint32_t> live = {64, 65, 66, 67};
    uint32_t next = 80;
    const uint32_t count = 6 + rnd(20);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t a = live[rnd(static_cast<uint32_t>(live.size()))];
        const uint32_t b = live[rnd(static_cast<uint32_t>(live.size()))];
        const uint32_t d = next;
        next += 4;
        switch (rnd(7)) {
        case 0: p.add(EU_OP_FADD, d, a, b); break;
        case 1: p.add(EU_OP_FMUL, d, a, b); break;
        case 2: p.add(EU_OP_FLTFX, d, a); break;
        case 3: {
            MIR_INST_KRV* m = p.add(EU_OP_AND, d, a);
            m->src[1] = MirKit::imm(0xFFFF0000u);
            break;
        }
        case 4: {
            MIR_INST_KRV* m = p.add(EU_OP_FADD, d, a);
            m->src[1] = immf(0.5f);
            break;
        }
        case 5: {
            MIR_INST_KRV* m = p.add(EU_OP_MOVIMM, d);
            m->src[0] = MirKit::immf(static_cast<float>(rnd(9)));
            break;
        }
        default: p.add(EU_OP_CLD, d, 0x1000 + 16 * rnd(4)); break;
        }
        live.push_back(d);
    }
    for (size_t i = 4; i < live.size(); ++i)
        if (rnd(3) == 0 || i + 1 == live.size())
            p.out(live[i]);
}

}  // namespace

TEST(OldCombineSeeded, BlocksKeepTheirResults) {
    uint32_t merged = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        Program p;
        seededBlock(p, seed);
        ASSERT_EQ(p.build(), SCM_OK) << seed;
        ASSERT_TRUE(combinedSameResults(p, [&](Combining& c) {
            for (uint32_t k = 0; k < c.set.used; ++k)
                if (!c.set.combos[k].isFree && c.set.combos[k].instCount > 1)
                    ++merged;
        })) << "seed " << seed << "\n"
            << mirProgramListing(p.sh());
    }
    EXPECT_GT(merged, 20u);   // the seeds do combine
}

TEST(OldCombineMemory, EveryAllocationFailureIsReportedAndLeavesAWorkingProgram) {
    // The Nth allocation from the DAG build on fails: registration, merges,
    // shared edges and the per-pass counters report it (or do without), free
    // what they took, and the block still computes what it did.
    uint32_t failures = 0;
    for (uint32_t n = 1; n < 400; ++n) {
        Program p;
        seededBlock(p, 7);
        ASSERT_EQ(p.build(), SCM_OK);
        { Combining warm(p.sh(), p.block()); }   // what stays allocated between blocks
        const size_t live = p.b.kit.fake().liveBlocks();
        int32_t status = SCM_OK;
        bool reached = false;
        scmSetActiveShader_krv(p.sh());
        ASSERT_TRUE(mirSameResults(p.sh(), [&] {
            const uint64_t calls = p.b.kit.fake().calls();
            p.b.kit.fake().failAt(n);
            {
                Combining c(p.sh(), p.block());
                status = c.status;
                if (status == SCM_OK)
                    status = c.combine();
                reached = p.b.kit.fake().calls() - calls >= n;
                p.b.kit.fake().failAt(0);
                if (status == SCM_OK) {
                    EXPECT_TRUE(c.relinkInIssueOrder()) << n;
                }
            }
        }, strict())) << n;
        scmSetActiveShader_krv(nullptr);
        EXPECT_TRUE(status == SCM_OK || status == SCM_E_OUTOFMEMORY) << n;
        EXPECT_EQ(p.b.kit.fake().liveBlocks(), live) << n;
        if (!reached)
            break;
        ++failures;
        // A failure is never silent: a result or the compile's mark tells.
        EXPECT_TRUE(status == SCM_E_OUTOFMEMORY || (p.sh()->compileStatus & SCM_STATUS_OUT_OF_MEMORY) != 0) << n;
    }
    EXPECT_GT(failures, 10u);   // the DAG, the set, edges and counters were all reached
}
