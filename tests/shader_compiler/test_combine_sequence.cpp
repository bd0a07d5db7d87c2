// The merge sequences of two combinations: the ranges by shape, dependence
// and keepOrder, the forwarding kinds, the end of the enumeration, and the
// source operations replayed on a copy.

#include <gtest/gtest.h>

#include "kit/combine_kit.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

// One row of the range table: two combinations as text, the dependence between them, and the
// sequence numbers expected for the pair.
struct Range {
    const char* first;
    const char* second;
    bool dependent, keepOrder, isStatic;
    // `producer` indexes the members of `first` and `consumer` those of `second`. Independent rows
    // hold 0 in both, and the test still looks those members up, so the indices must be valid in
    // every row.
    uint32_t producer, consumer;   // member indices (dependent pairs)
    // Both ends are inclusive. A last below the first, as in the row with 4 and 3, is an empty
    // range.
    uint32_t firstSeq, lastSeq;
};

// gtest builds a new fixture for each test, so the hardware variant and the combine-info set never
// carry over from one test to the next.
class Sequences : public ::testing::Test {
protected:
    void SetUp() override {
        // The longest rows join four members, as 2 + 2 or 3 + 1.
        kit_.shader()->compilerInfo->hwVariant = 4;   // W2: four combos
        // If this assertion fails, gtest skips the test body but still runs TearDown.
        ASSERT_EQ(scmInitCombineInfoSet_krv(kit_.shader()), 0u);
    }
    void TearDown() override { scmDestroyCombineInfoSet_krv(kit_.shader()); }
    MirKit kit_;
};

}  // namespace

TEST_F(Sequences, RangesByShapeAndDependence) {
    // Neighbouring rows mostly change one input to show its effect. The first pair, independent,
    // gets 1 to 2; keepOrder or a dependence cuts that to 1 to 1. For FADD, RCP followed by FADD,
    // reading the RCP gives 3 to 3 and reading the first FADD gives 4 to 4, but without `isStatic`
    // the latter becomes empty.
    const Range cases[] = {
        {"FADD R <- R R", "MAX R <- R P", false, false, true, 0, 0, 1, 2},
        {"FADD R <- R R", "MAX R <- R P", false, true, true, 0, 0, 1, 1},
        {"FADD R <- R R", "MAX R <- R P", true, false, true, 0, 0, 1, 1},
        {"FADD R <- R R | RCP R <- IFWD", "FADD R <- R R", true, false, true, 1, 0, 3, 3},
        {"FADD R <- R R | RCP R <- IFWD", "FADD R <- R R", true, false, true, 0, 0, 4, 4},
        {"FADD R <- R R | RCP R <- IFWD", "FADD R <- R R", true, false, false, 0, 0, 4, 3},
        {"FADD R <- R R", "RCP R <- R | FADD R <- IFWD R", true, false, true, 0, 0, 7, 7},
        {"FADD R <- R R", "RCP R <- R | FADD R <- IFWD R", true, false, true, 0, 1, 9, 9},
        {"FADD R <- R R", "RCP R <- R | FADD R <- IFWD R", true, false, false, 0, 1, 7, 8},
        {"FADD R <- R R | RCP R <- IFWD", "RCP R <- R | FADD R <- IFWD R", true, false, true, 0, 0, 11, 12},
        {"FADD R <- R R | RCP R <- IFWD", "RCP R <- R | FADD R <- IFWD R", true, false, true, 1, 1, 11, 13},
        {"FADD R <- R R | RCP R <- IFWD", "RCP R <- R | FADD R <- IFWD R", true, false, true, 0, 1, 31, 31},
        {"FADD R <- R R | RCP R <- IFWD", "RCP R <- R | FADD R <- IFWD R", false, true, true, 0, 0, 31, 31},
        {"FADD R <- R R | RCP R <- IFWD | FADD R <- IFWD R", "RCP R <- R", true, false, true, 2, 0, 15, 15},
        {"FADD R <- R R | RCP R <- IFWD | FADD R <- IFWD R", "RCP R <- R", true, false, true, 0, 0, 18, 18},
        {"RCP R <- R", "FADD R <- R R | RCP R <- IFWD | FADD R <- IFWD R", true, false, true, 0, 1, 23, 23},
        {"RCP R <- R", "FADD R <- R R | RCP R <- IFWD | FADD R <- IFWD R", false, false, true, 0, 0, 21, 26},
    };
    SCM_SHADER_INFO_KRV* sh = kit_.shader();
    for (const Range& c : cases) {
        TextCombo a(c.first), b(c.second);
        COMBINE_CREATE_PARAM_tag cp{};
        // The register that ties the pair together is the producer's destination; SCM_COMBINE_NONE
        // says that there is none, even though the member pointers below are filled in either way.
        cp.regNum = c.dependent ? a.at(c.producer)->dstReg : SCM_COMBINE_NONE;
        cp.producer = a.at(c.producer);
        cp.consumer = b.at(c.consumer);
        cp.keepOrder = c.keepOrder;
        cp.staticCombine = c.isStatic;
        // Begin returns the index of a record used while sequences are tried, and End must get the
        // same index back.
        const uint32_t check = scmBeginFindValidComboAndInstructionSequence_krv(sh);
        ASSERT_NE(check, SCM_COMBINE_NONE);
        // One call is enough to fill in the range. Its result is not checked, because some rows
        // expect an empty range.
        scmFindNextValidComboAndInstructionSequence_krv(sh, &a.r, &b.r, scmCombineInfoAt_krv(sh, check), &cp);
        scmEndFindValidComboAndInstructionSequence_krv(sh, check);
        EXPECT_EQ(cp.firstSeq, c.firstSeq) << c.first << " + " << c.second;
        EXPECT_EQ(cp.lastSeq, c.lastSeq) << c.first << " + " << c.second;
    }
}

TEST_F(Sequences, IndependentPairTriesBothOrdersThenEnds) {
    SCM_SHADER_INFO_KRV* sh = kit_.shader();
    TextCombo a("FADD SFWD <- R R"), b("MAX R <- R P");
    COMBINE_CREATE_PARAM_tag cp{};
    cp.regNum = SCM_COMBINE_NONE;
    cp.producer = a.at(0);
    cp.consumer = b.at(0);
    cp.staticCombine = 0;
    const uint32_t check = scmBeginFindValidComboAndInstructionSequence_krv(sh);
    uint32_t found = 0;
    // The same `cp` goes into every call, since it carries the position in `nextSeq`; a fresh one
    // per call would lose the place.
    while (scmFindNextValidComboAndInstructionSequence_krv(sh, &a.r, &b.r, scmCombineInfoAt_krv(sh, check), &cp))
        ++found;
    EXPECT_EQ(found, 2u);   // A0, B0 and B0, A0
    EXPECT_EQ(cp.nextSeq, 31u);
    // Asking again after the end must return 0 and leave `nextSeq` at 31, so the enumeration does
    // not start over.
    EXPECT_EQ(scmFindNextValidComboAndInstructionSequence_krv(sh, &a.r, &b.r, scmCombineInfoAt_krv(sh, check), &cp), 0u);
    EXPECT_EQ(cp.nextSeq, 31u);
    scmEndFindValidComboAndInstructionSequence_krv(sh, check);
}

TEST_F(Sequences, ForwardingKindsOfTheConsumer) {
    SCM_SHADER_INFO_KRV* sh = kit_.shader();
    // With FADD as producer, the expected kind follows the consumer: IFWD into RCP, OPB into SAMP,
    // and SFWD into MAX for a static combine.
    struct Kind {
        const char* first;
        const char* second;
        bool isStatic, onlyUse;
        uint32_t regKind, regNum, fwdKind;
    } kinds[] = {
        {"FADD R <- R R", "RCP R <- R", false, false, SCM_MK_R, 0, SCM_MK_IFWD},
        {"FADD R <- R R", "SAMP R <- R R", false, false, SCM_MK_R, 0, SCM_MK_OPB},
        {"CLD R <- IMM", "FADD R <- R R", false, true, SCM_MK_R, 0, SCM_MK_CC},
        {"FADD R <- R R", "MAX R <- R P", true, false, SCM_MK_R, 0, SCM_MK_SFWD},
        {"FCMP P <- R R", "SEL R <- R R P", true, false, SCM_MK_P, 5144, 38},
    };
    for (const Kind& k : kinds) {
        TextCombo a(k.first), b(k.second);
        COMBINE_CREATE_PARAM_tag cp{};
        cp.regKind = k.regKind;
        // A `regNum` of 0 in the table means the producer's own destination; only the predicate
        // row names its register.
        cp.regNum = k.regNum != 0 ? k.regNum : a.at(0)->dstReg;
        cp.producer = a.at(0);
        cp.consumer = b.at(0);
        cp.staticCombine = k.isStatic;
        cp.onlyUse = k.onlyUse;
        const uint32_t check = scmBeginFindValidComboAndInstructionSequence_krv(sh);
        scmFindNextValidComboAndInstructionSequence_krv(sh, &a.r, &b.r, scmCombineInfoAt_krv(sh, check), &cp);
        scmEndFindValidComboAndInstructionSequence_krv(sh, check);
        EXPECT_EQ(cp.fwdKind, k.fwdKind) << k.first << " + " << k.second;
    }
}

TEST(SourceOperations, ExchangeMirrorsCompareModesAndTheSelectPredicate) {
    MIR_INST_KRV m{};
    m.opcode = combineKitOpcode("FCMP");
    m.src[0].regNum = 1;
    m.src[1].regNum = 2;
    m.compareMode = SCM_CMP_GE;
    // Operation 1 exchanges sources 0 and 1. The comparison has to be mirrored with them, as a >=
    // b is the same as b <= a, so GE becomes LE.
    scmProcessSourceOperation_krv(&m, 1);
    EXPECT_EQ(m.compareMode, SCM_CMP_LE);
    EXPECT_EQ(m.src[0].regNum, 2u);
    // EQ is symmetric, so the exchange must leave the mode alone.
    m.compareMode = SCM_CMP_EQ;
    scmProcessSourceOperation_krv(&m, 1);
    EXPECT_EQ(m.compareMode, SCM_CMP_EQ);
    MIR_INST_KRV s{};
    s.opcode = combineKitOpcode("SEL");
    s.src[2].modifier = 0;
    // Operations combine as bits: 1 exchanges the sources, while 8 and 16 together turn both into
    // static forwards.
    scmProcessSourceOperation_krv(&s, 1 | 8 | 16);
    // With its two values exchanged, the SEL picks the same one as before only if its predicate is
    // inverted, so the modifier goes from 0 to 1.
    EXPECT_EQ(s.src[2].modifier, 1u);
    EXPECT_EQ(s.src[0].kind, SCM_MK_SFWD);
    EXPECT_EQ(s.src[1].kind, SCM_MK_SFWD);
}
