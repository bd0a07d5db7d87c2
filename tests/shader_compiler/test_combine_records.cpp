// Combine-info records built from instruction chains: combos by unit and
// group end, repeat counts and accumulate segments, register and index-port
// counts, refusals, the copy of a checked combination, the forwarded-data
// lookup and the static sequence kinds.

#include <gtest/gtest.h>

#include "kit/scm_test_kit.h"
#include "scm_combine.h"
#include "scm_opcodes.gen.h"

using namespace scmkit;

namespace {

class Records : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(scmInitCombineInfoSet_krv(kit_.shader()), 0u); }
    void TearDown() override { scmDestroyCombineInfoSet_krv(kit_.shader()); }
    // A chain of instructions linked by combineNext, stages set.
    std::vector<MIR_INST_KRV*> chain(std::vector<uint32_t> ops) {
        std::vector<MIR_INST_KRV*> v;
        for (uint32_t op : ops) {
            MIR_INST_KRV* m = kit_.add(op, 0x40 + 4 * static_cast<uint32_t>(v.size()), {MirKit::reg(8), MirKit::reg(12)});
            m->staticType = scmGetStaticType_krv(op);
            if (!v.empty())
                v.back()->groupLeader = m;
            v.push_back(m);
        }
        kit_.seal();
        return v;
    }
    MirKit kit_;
};

}  // namespace

TEST_F(Records, CombosByUnitAndGroupEnd) {
    auto v = chain({EU_OP_FMUL, EU_OP_FADD, EU_OP_RCP});
    v[1]->mirFlags |= SCM_MIRF_GROUP_END;   // the ALU combo ends after the FADD
    v[0]->auxValue = 2;
    COMBINE_INFO_KRV_tag* r = scmInitializeCombineInfo_krv(kit_.shader(), nullptr, v[0], nullptr, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->instCount, 3u);
    ASSERT_EQ(r->comboCount, 2u);
    EXPECT_EQ(r->combo[0].unit, SCM_UNIT_ALU);
    EXPECT_EQ(r->combo[0].firstInst, 0u);
    EXPECT_EQ(r->combo[0].lastInst, 1u);
    EXPECT_EQ(r->combo[1].unit, SCM_UNIT_SFU);
    EXPECT_EQ(r->combo[1].firstInst, 2u);
    EXPECT_EQ(r->combo[1].lastInst, 2u);
    EXPECT_EQ(v[2]->comboIndex, 1u);
    EXPECT_EQ(v[0]->combineIndex, r->index);
    // Two ALU reads each, counted in the ALU combo only.
    EXPECT_EQ(r->regReadCount, 5u);   // RCP reads one source
    EXPECT_EQ(r->combo[0].regReads, 4u);
    EXPECT_EQ(r->combo[1].regReads, 0u);
    EXPECT_EQ(r->regWriteCount, 3u);
    EXPECT_EQ(scmFindStaticCombineSequence_krv(kit_.shader(), r, nullptr, 0), 0u);   // Alu-Alu: none
    EXPECT_EQ(scmFindStaticCombineSequence_krv(kit_.shader(), r, nullptr, 1), 34u);
}

TEST_F(Records, RefusalsAndTheTwoRegisterProduct) {
    // EMITCLR with repeat 0 and CUT cannot be combined: the record is freed
    // and the members added so far lose their indices.
    for (uint32_t op : {EU_OP_EMITCLR, EU_OP_CUT}) {
        auto v = chain({EU_OP_FADD, op});
        v[1]->auxValue = 0;
        EXPECT_EQ(scmInitializeCombineInfo_krv(kit_.shader(), nullptr, v[0], nullptr, 0), nullptr);
        EXPECT_EQ(v[0]->combineIndex, SCM_COMBINE_NONE);
    }
    auto w = chain({EU_OP_IMUL32});
    COMBINE_INFO_KRV_tag* r = scmInitializeCombineInfo_krv(kit_.shader(), nullptr, w[0], nullptr, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->regWriteCount, 2u);
    EXPECT_EQ(scmGetRealRepeatCount_krv(kit_.shader(), w[0], SCM_COMBINE_NONE), 0u);
}

TEST_F(Records, AccumulateSegmentsAndRepeatCounts) {
    auto v = chain({EU_OP_FMUL, EU_OP_FMAC, EU_OP_FADD});
    v[0]->auxValue = 3;
    v[1]->auxValue = 3;
    v[2]->auxValue = 1;
    COMBINE_INFO_KRV_tag* r = scmInitializeCombineInfo_krv(kit_.shader(), nullptr, v[0], nullptr, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->comboCount, 1u);
    const COMBINE_COMBO_KRV& c = r->combo[0];
    EXPECT_EQ(c.repeatCount, SCM_COMBINE_NONE);
    ASSERT_EQ(c.segmentCount, 2u);
    EXPECT_EQ(c.segment[0].firstInst, 0u);
    EXPECT_EQ(c.segment[0].lastInst, 1u);
    EXPECT_EQ(c.segment[0].repeatCount, 3u);
    EXPECT_EQ(c.segment[1].firstInst, 2u);
    EXPECT_EQ(c.segment[1].lastInst, 2u);
    EXPECT_EQ(c.segment[1].repeatCount, 1u);
    // Real repeat counts by opcode.
    MIR_INST_KRV* e = kit_.add(EU_OP_EMITCLR, 0, std::vector<MIR_SRC_REG>{});
    EXPECT_EQ(scmGetRealRepeatCount_krv(kit_.shader(), e, SCM_COMBINE_NONE), 4u);
    MIR_INST_KRV* l = kit_.add(EU_OP_LDT, 0, std::vector<MIR_SRC_REG>{});
    EXPECT_EQ(scmGetRealRepeatCount_krv(kit_.shader(), l, SCM_COMBINE_NONE), 0xFFFFFFFEu);
    MIR_INST_KRV* s = kit_.add(EU_OP_SAMP, 0, {MirKit::reg(4)});
    s->texWord = 2u << 24;
    EXPECT_EQ(scmGetRealRepeatCount_krv(kit_.shader(), s, SCM_COMBINE_NONE), 2u);
    v[2]->src[1].chanBits |= SCM_CHAN_BROADCAST;
    EXPECT_EQ(scmGetRealRepeatCount_krv(kit_.shader(), v[2], 1), 0u);
}

TEST_F(Records, SequenceKindsAndForwardedData) {
    struct Row {
        std::vector<uint32_t> ops;
        uint32_t kind;
    } rows[] = {
        {{EU_OP_MOVIMM, EU_OP_FADD}, 1},               // Prealu-Alu
        {{EU_OP_MOV, EU_OP_FADD, EU_OP_FLTFX}, 12},    // Bypmov-Alu-Fmt
        {{EU_OP_FADD, EU_OP_FLTFX, EU_OP_MAX}, 22},    // Alu-Fmt-Post
        {{EU_OP_FADD, EU_OP_MAX}, 24},                 // Alu-Post
        {{EU_OP_FADD, EU_OP_FADD}, 0},                 // no sequence
        {{EU_OP_FADD}, 34},
    };
    for (const Row& row : rows) {
        auto v = chain(row.ops);
        COMBINE_INFO_KRV_tag* r = scmInitializeCombineInfo_krv(kit_.shader(), nullptr, v[0], nullptr, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(scmFindStaticCombineSequence_krv(kit_.shader(), r, nullptr, 0), row.kind) << row.ops.size();
        if (row.kind == 22) {
            // The Post stage's source 0 comes from the stage before it.
            v[2]->src[0].kind = SCM_MK_SFWD;
            EXPECT_EQ(scmGetForwardDataFrom_krv(r, v[2], 0), v[1]);
            v[2]->src[1].kind = SCM_MK_CC;
            EXPECT_EQ(scmGetForwardDataFrom_krv(r, v[2], 1), v[0]);
        }
        scmFreeCombineInfo_krv(r, 0);
    }
}
