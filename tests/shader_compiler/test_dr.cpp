// DR definitions and set transfers, DR pass statistics and DR resolution on
// hand-built MIR that names physical registers (kind 16), as it stands after
// register allocation.

#include <gtest/gtest.h>

#include <vector>

#include "kit/ra_kit.h"
#include "scm_dfa.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

// A program of physical registers in routine 0.
struct DrFixture {
    // Declared before p, which is constructed from it; members initialize in declaration order, so
    // swapping the two would hand p a kit that does not exist yet.
    MirKit kit;
    FlowProgram p{kit};
    // Kind 0 programs get every web's colour equal to its register, as an allocation that kept them.
    uint32_t kind = SCM_MK_HW_R;
    SCM_SHADER_INFO_KRV* sh() { return kit.shader(); }
    MIR_SRC_REG reg(uint32_t r) { return MirKit::of(kind, r); }
    // Emits into routine 0 and copies the current kind into the destination; reg() does the same
    // for sources. A test that wants another kind must therefore set it before its first
    // instruction. The repeat argument counts the registers or groups beyond the first, so 3 means
    // four of them.
    MIR_INST_KRV* op(uint32_t opcode, uint32_t dst, std::vector<MIR_SRC_REG> srcs, uint32_t repeat = 0) {
        MIR_INST_KRV* m = p.emit(0, opcode);
        m->dstKind = kind;
        m->dstReg = dst;
        for (size_t i = 0; i < srcs.size(); ++i)
            m->src[i] = srcs[i];
        m->auxValue = repeat;
        return m;
    }
    // The mask picks channels relative to dst: bit c set means register dst + c is written, so dst
    // 12 with mask 0x5 writes 12 and 14. Register 100 is only a source operand that no test here
    // writes.
    MIR_INST_KRV* sample(uint32_t dst, uint32_t mask, uint32_t opcode = EU_OP_SAMP) {
        MIR_INST_KRV* m = op(opcode, dst, {reg(100)});
        m->texWord = mask;
        m->mirFlags |= 1ull << SCM_MIRF_CHAN_SHIFT;
        return m;
    }
    MIR_INST_KRV* load(uint32_t dst, uint32_t repeat = 0) { return op(EU_OP_LD, dst, {reg(101), MirKit::imm(0)}, repeat); }
    MIR_INST_KRV* add(uint32_t dst, uint32_t a, uint32_t b) { return op(EU_OP_FADD, dst, {reg(a), reg(b)}); }
    // The steps depend on each other: linking comes first, then the tables of buildAll, then the
    // register class and the web storage. A failed ASSERT leaves only this helper, not the test
    // that called it, so the test body still runs on after a failure here.
    void build() {
        p.link();
        ASSERT_EQ(buildAll(sh()), SCM_OK);
        scmSetRegisterAllocType_krv(sh(), SCM_CLASS_CRF);
        ASSERT_EQ(scmAllocateWebsSpace_krv(sh()), SCM_OK);
        // Physical registers already name their final location, so they need neither the analysis
        // nor the colours below.
        if (kind != SCM_MK_R)
            return;
        ASSERT_EQ(static_cast<int32_t>(scmDoCrfDataFlowAnalysis_krv(sh())), SCM_OK);
        // Each web takes the register of its first definition. This has to follow the data flow
        // analysis, because the loop reads the webs and definitions found in the compile state
        // after it.
        SCM_COMPILE_STATE_KRV* s = sh()->compileState;
        for (uint32_t w = 0; w < s->webs->count; ++w)
            s->webs->webs[w].color = s->defs->defs[s->webs->webs[w].firstDef].reg;
    }
    // Fetched from the compile state on each call, so the helpers see the current table after a
    // test builds it a second time.
    DRDEFINITIONS_LIST_KRV* table() { return static_cast<DRDEFINITIONS_LIST_KRV*>(sh()->compileState->drDefs); }
    // Registers come back in record order, not sorted, which lets a test check the order in which
    // an instruction's channels were recorded.
    std::vector<uint32_t> lirOf(MIR_INST_KRV* m) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < table()->count; ++i)
            if (table()->records[i].inst == m)
                out.push_back(table()->records[i].lirReg);
        return out;
    }
    // Returns the first match, or SCM_NONE when there is none; that value is no valid index, so
    // callers that index the records with it rely on the record being there.
    uint32_t recordOf(MIR_INST_KRV* m, uint32_t lir) {
        for (uint32_t i = 0; i < table()->count; ++i)
            if (table()->records[i].inst == m && table()->records[i].lirReg == lir)
                return i;
        return SCM_NONE;
    }
    // No test here emits a MOV itself, so a count of EU_OP_MOV is the number the resolution pass
    // inserted.
    uint32_t count(uint32_t opcode) {
        uint32_t n = 0;
        for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next)
            n += m->opcode == opcode ? 1u : 0u;
        return n;
    }
};

}  // namespace

TEST(ScmDrDefs, RecordsFollowTheChannelRules) {
    DrFixture f;
    MIR_INST_KRV* s1 = f.sample(12, 0x5);
    MIR_INST_KRV* s2 = f.sample(14, 0x3);
    // Four registers starting at 13 wrap inside the aligned group 12 to 15, so the last one is 12
    // and not 16.
    MIR_INST_KRV* ld = f.load(13, 3);                    // 13, 14, 15, 12
    MIR_INST_KRV* ild = f.op(EU_OP_ILD, 32, {MirKit::imm(0)}, 1);
    ild->mirFlags2 |= 1u << SCM_MIRF2_GROUPREPEAT_SHIFT;   // channels 0-1 of 32 and of 36
    MIR_INST_KRV* fadd = f.add(40, 12, 13);                // not a producer
    f.build();
    ASSERT_EQ(scmBuildDRDefsTable_krv(f.sh(), 1, 0), SCM_OK);
    EXPECT_EQ(f.lirOf(s1), (std::vector<uint32_t>{12, 14}));
    EXPECT_EQ(f.lirOf(s2), (std::vector<uint32_t>{14, 15}));
    EXPECT_EQ(f.lirOf(ld), (std::vector<uint32_t>{13, 14, 15, 12}));
    EXPECT_EQ(f.lirOf(ild), (std::vector<uint32_t>{32, 33, 36, 37}));
    EXPECT_TRUE(f.lirOf(fadd).empty());
    // The two records of one instruction are linked in both directions: 12 leads to 14, and 14
    // leads back to 12.
    const DRDEFINITION_KRV& a = f.table()->records[f.recordOf(s1, 12)];
    EXPECT_EQ(a.nextOfInst, f.recordOf(s1, 14));
    EXPECT_EQ(f.table()->records[a.nextOfInst].prevOfInst, f.recordOf(s1, 12));
    // Samples-only mode.
    ASSERT_EQ(scmBuildDRDefsTable_krv(f.sh(), 0, 1), SCM_OK);
    // Two records each from s1 and s2; the four of the load and the four of the ILD are left out.
    EXPECT_EQ(f.table()->count, 4u);
}

TEST(ScmDrDefs, PrimitivesOnSets) {
    DrFixture f;
    MIR_INST_KRV* s1 = f.sample(12, 0x5);
    MIR_INST_KRV* s2 = f.sample(12, 0x1);
    MIR_INST_KRV* ild = f.op(EU_OP_ILD, 32, {MirKit::imm(0)}, 1);
    ild->mirFlags2 |= 1u << SCM_MIRF2_GROUPREPEAT_SHIFT;
    f.build();
    ASSERT_EQ(scmBuildDRDefsTable_krv(f.sh(), 1, 0), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = f.sh();
    // One 32-bit word holds the whole set: two records from s1, one from s2 and four from the ILD
    // make seven.
    std::vector<uint32_t> v(1, 0), touched(1, 0);
    // killAll on a register without records: nothing changes.
    v[0] = 0x5;
    EXPECT_EQ(scmUpdateDRDefsFlowChange_krv(sh, 99, nullptr, touched.data(), v.data(), 0, 1), 0u);
    EXPECT_EQ(v[0], 0x5u);
    EXPECT_EQ(touched[0], 0u);
    // Mode 1 adds the instruction's own record and leaves the others.
    v[0] = 0;
    scmUpdateDRDefsFlow_krv(sh, 12, s2, nullptr, v.data(), 0, 1);
    scmUpdateDRDefsFlow_krv(sh, 12, s1, nullptr, v.data(), 0, 1);
    EXPECT_TRUE(scmBitTest(v.data(), f.recordOf(s1, 12)));
    EXPECT_TRUE(scmBitTest(v.data(), f.recordOf(s2, 12)));
    // Mode 0: only s2's record of 12 is present afterwards.
    scmUpdateDRDefsFlow_krv(sh, 12, s2, nullptr, v.data(), 0, 0);
    EXPECT_FALSE(scmBitTest(v.data(), f.recordOf(s1, 12)));
    EXPECT_TRUE(scmBitTest(v.data(), f.recordOf(s2, 12)));
    int32_t multi = 0;
    v[0] = 0xFFFFFFFFu;
    // With every bit set, both samples' records of 12 qualify. The result is the one of s1, and
    // multi reports that it was not the only one.
    EXPECT_EQ(scmFindDRDefIndexByLirRegNo_krv(sh, 12, v.data(), &multi), f.recordOf(s1, 12));
    EXPECT_EQ(multi, 1);
    // The ILD restriction: resolving a second-group record clears the first
    // group too; resolving a first-group record leaves the second group set.
    std::vector<MIR_INST_KRV*> none;
    v[0] = 0xFFFFFFFFu;
    scmUpdateDRDefsResolvedFlowChange_krv(sh, 36, v.data(), none.data(), 0);
    EXPECT_FALSE(scmBitTest(v.data(), f.recordOf(ild, 32)));
    EXPECT_FALSE(scmBitTest(v.data(), f.recordOf(ild, 33)));
    EXPECT_FALSE(scmBitTest(v.data(), f.recordOf(ild, 37)));
    // The set is filled again because the previous call cleared bits in it.
    v[0] = 0xFFFFFFFFu;
    scmUpdateDRDefsResolvedFlowChange_krv(sh, 32, v.data(), none.data(), 0);
    EXPECT_FALSE(scmBitTest(v.data(), f.recordOf(ild, 33)));
    EXPECT_TRUE(scmBitTest(v.data(), f.recordOf(ild, 36)));
    EXPECT_TRUE(scmBitTest(v.data(), f.recordOf(ild, 37)));
}

TEST(ScmDrDefs, ResolvingOneSampleResolvesTheEarlierOnesOfItsClass) {
    for (bool lod : {false, true}) {
        DrFixture f;
        // Only the opcode of the earlier sample varies; b is a plain SAMP in both rounds.
        MIR_INST_KRV* a = f.sample(12, 0x1, lod ? EU_OP_SAMP_LOD : EU_OP_SAMP);
        MIR_INST_KRV* b = f.sample(16, 0x1);
        // Reads only b's register, so a can be resolved only through its class and never through
        // its own register.
        MIR_INST_KRV* read = f.add(40, 16, 16);
        f.build();
        ASSERT_EQ(scmBuildDRDefsTable_krv(f.sh(), 1, 0), SCM_OK);
        std::vector<uint32_t> S(1, 0xFFFFFFFFu);
        MIR_INST_KRV* L[2] = {a, b};
        scmUpdateResolvedDR_krv(f.sh(), S.data(), read, L, 2);
        EXPECT_FALSE(scmBitTest(S.data(), f.recordOf(b, 16)));
        // A plain SAMP is cleared along with b, while a SAMP_LOD stays pending, so the expected
        // bit equals lod.
        EXPECT_EQ(scmBitTest(S.data(), f.recordOf(a, 12)), lod) << (lod ? "SAMP_LOD" : "SAMP");
    }
}

TEST(ScmDrDefs, TablePoolThatCannotGrowIsOutOfMemory) {
    DrFixture f;
    // Sixty loads of four registers each ask for 240 records, enough to make the pool grow.
    for (uint32_t i = 0; i < 60; ++i)
        f.load(4u * i, 3);
    // Must precede the failer, so that the allocations made in here do not count towards its two
    // requests.
    f.build();
    ScratchFailer fail(2);   // the pool is set up, its first growth fails
    EXPECT_EQ(scmBuildDRDefsTable_krv(f.sh(), 1, 0), static_cast<uint32_t>(SCM_E_OUTOFMEMORY));
    // Exactly two requests also shows that the builder stops at the failure without asking again.
    EXPECT_EQ(fail.requests(), 2u);
}

// ---------------------------------------------------------------------------
// Statistics.
// ---------------------------------------------------------------------------
TEST(ScmDrStats, WaitsAreCountedPerBlock) {
    {
        DrFixture f;   // no samples
        f.kind = SCM_MK_R;
        f.load(12);
        f.add(40, 12, 12);
        f.build();
        EXPECT_EQ(scmDRPassStatistics_krv(f.sh()), SCM_OK);
        EXPECT_EQ(f.sh()->drPassCount, 0u);
    }
    {
        DrFixture f;   // three samples, a read of the first, a read of the third: one wait
        f.kind = SCM_MK_R;
        f.sample(12, 0x1);
        f.sample(16, 0x1);
        f.sample(20, 0x1);
        // This read comes after all three samples were issued, so its wait covers them all and the
        // read of 20 finds nothing pending.
        f.add(40, 12, 12);
        f.add(44, 20, 20);
        f.build();
        EXPECT_EQ(scmDRPassStatistics_krv(f.sh()), SCM_OK);
        EXPECT_EQ(f.sh()->drPassCount, 1u);
    }
    {
        DrFixture f;   // an FADD that overwrites a pending result waits
        f.kind = SCM_MK_R;
        f.sample(12, 0x1);
        // Its sources are both 40, so the pending 12 is met only through the destination.
        f.add(12, 40, 40);
        f.build();
        EXPECT_EQ(scmDRPassStatistics_krv(f.sh()), SCM_OK);
        EXPECT_EQ(f.sh()->drPassCount, 1u);
    }
    {
        DrFixture f;   // read only in a later block: each block starts with nothing pending
        f.kind = SCM_MK_R;
        f.sample(12, 0x1);
        MIR_INST_KRV* br = f.p.branch(0, EU_OP_B_2SRC, SCM_FLOW_COND_BRANCH, nullptr);
        br->compareMode = SCM_CMP_NONE;
        MIR_INST_KRV* t = f.add(40, 12, 12);
        // The target is patched in afterwards, since the add does not exist yet when the branch is
        // emitted.
        br->branchTarget = t;
        f.build();
        EXPECT_EQ(scmDRPassStatistics_krv(f.sh()), SCM_OK);
        EXPECT_EQ(f.sh()->drPassCount, 0u);
    }
}

// ---------------------------------------------------------------------------
// Resolution.
// ---------------------------------------------------------------------------
TEST(ScmDrResolve, NoProducersChangeNothing) {
    DrFixture f;
    f.add(40, 1, 2);
    f.add(44, 40, 2);
    f.build();
    EXPECT_EQ(scmDRResolvedAalysis_krv(f.sh(), 1), SCM_OK);
    EXPECT_EQ(f.count(EU_OP_MOV), 0u);
}

TEST(ScmDrResolve, TwoProducersMetByOneInstructionGetAMov) {
    DrFixture f;
    f.sample(12, 0x1);
    f.load(16);
    MIR_INST_KRV* fadd = f.add(40, 12, 16);
    f.add(44, 40, 40);
    f.build();
    EXPECT_EQ(scmDRResolvedAalysis_krv(f.sh(), 1), SCM_OK);
    ASSERT_EQ(f.count(EU_OP_MOV), 1u);
    // The load stood here before the pass, so finding a MOV shows that it went directly in front
    // of the FADD.
    MIR_INST_KRV* mov = fadd->prev;
    ASSERT_EQ(mov->opcode, EU_OP_MOV);
    EXPECT_EQ(mov->dstKind, static_cast<uint32_t>(SCM_MK_HW_R));
    EXPECT_EQ(mov->dstReg, 16u);                          // the source-1 register
    // The MOV copies 16 onto itself: the value is unchanged, and the read alone resolves the load,
    // leaving the FADD only the sample to wait for.
    EXPECT_EQ(mov->src[0].regNum, 16u);
}

TEST(ScmDrResolve, SampleNeverReadIsResolvedBeforeTheEnd) {
    DrFixture f;
    f.sample(12, 0x4);                                     // writes channel 2 only: register 14
    f.add(40, 1, 2);
    MIR_INST_KRV* last = f.add(44, 40, 40);
    f.build();
    EXPECT_EQ(scmDRResolvedAalysis_krv(f.sh(), 1), SCM_OK);
    ASSERT_EQ(f.count(EU_OP_MOV), 1u);
    EXPECT_EQ(last->prev->opcode, EU_OP_MOV);
    // Channel 2 of 12 is 14, so the MOV names the register actually written and not the sample's
    // base.
    EXPECT_EQ(last->prev->dstReg, 14u);
    // A sample read on every path gets none.
    DrFixture g;
    g.sample(12, 0x1);
    // This read of 12 already resolves the sample, which leaves nothing pending at the end.
    g.add(40, 12, 2);
    g.add(44, 40, 40);
    g.build();
    EXPECT_EQ(scmDRResolvedAalysis_krv(g.sh(), 1), SCM_OK);
    EXPECT_EQ(g.count(EU_OP_MOV), 0u);
}
