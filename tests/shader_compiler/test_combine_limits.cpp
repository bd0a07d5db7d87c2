// Limitation checks of combinations per hardware variant: counts, the stage
// pair and unit sequence rules, the single-form sequence check, and the
// boundary, predicate, repeat-count and resource limits.

#include <gtest/gtest.h>

#include <memory>

#include "kit/combine_kit.h"

using namespace scmkit;

namespace {

// A shader with just enough state for the limitation checks: a hardware variant and, where a test
// sets it, a version token. All else is value-initialised, and there is no compileState. The
// shader holds a raw pointer to ci, so both objects must live equally long.
struct Shader {
    std::unique_ptr<SCM_COMPILERINFO_KRV> ci = std::make_unique<SCM_COMPILERINFO_KRV>();
    std::unique_ptr<SCM_SHADER_INFO_KRV> sh = std::make_unique<SCM_SHADER_INFO_KRV>();
    explicit Shader(uint32_t variant) {
        ci->hwVariant = variant;
        sh->compilerInfo = ci.get();
    }
    SCM_SHADER_INFO_KRV* get() { return sh.get(); }
};

// Builds the record again after its members changed.
void rebuild(TextCombo& t) {
    // The record is derived from the members, so a changed auxValue or guard predicate may not
    // show in it until it is reset and initialised again from the head.
    scmResetCombineInfo_krv(&t.r, 0);
    scmInitializeCombineInfo_krv(nullptr, &t.r, t.at(0), nullptr, 0);
}

// An expected 1 means the combination is accepted and 0 that it is refused. The tests use
// different variant numbers for the W2 column, 5 for the counts and 1 for the sequences.
struct LimitCase {
    const char* text;
    uint32_t plain, w2;   // expected results on variant 17 and on W2
};

}  // namespace

TEST(CombineLimits, CountSingleForm) {
    // In the texts a bar starts a new combo and a semicolon separates members of one combo. Three
    // combos are too many for variant 17 unless the first is a constant load, as in the third row;
    // four are too many for both variants.
    const LimitCase cases[] = {
        {"FADD R <- R R | RCP R <- IFWD", 1, 1},
        {"FADD R <- R R | RCP R <- IFWD | FADD R <- IFWD R", 0, 1},
        {"CLD CC <- IMM | FADD R <- CC R | RCP R <- IFWD", 1, 1},
        {"FADD R <- R R | RCP R <- IFWD | FADD R <- IFWD R | RCP R <- IFWD", 0, 0},
        {"MOV SFWD <- R ; FADD SFWD <- CC R ; MAX SFWD <- F2 P ; IFANY R <- R", 0, 0},   // four ALU members
    };
    for (const LimitCase& c : cases)
        for (uint32_t v : {17u, 5u}) {
            Shader s(v);
            TextCombo t(c.text);
            // The null second record and candidate select the single form, which judges one
            // finished record instead of a proposed merge of two.
            EXPECT_EQ(scmCheckComboAndInstructionCountLimitation_krv(s.get(), &t.r, nullptr, nullptr),
                      v == 17 ? c.plain : c.w2)
                << v << ": " << c.text;
        }
}

TEST(CombineLimits, CountPairFormWithSampleExtension) {
    Shader s(17);
    TextCombo a("FADD R <- R R");
    TextCombo b("SAMP R <- IFWD R");
    b.cp.staticCombine = 0;
    EXPECT_EQ(scmCheckComboAndInstructionCountLimitation_krv(s.get(), &a.r, &b.r, &b.cp), 1u);
    TextCombo c("FADD R <- R R ; FADD R <- R R ; FADD R <- R R");
    TextCombo d("FADD R <- R R");
    // The extension word counts as an instruction: three FADDs, the sample and its extension make
    // five and are refused, while three FADDs and one more make four and pass.
    b.at(0)->texImm = 1u << 9;   // needs a SAMP_EX word after it
    EXPECT_EQ(scmCheckComboAndInstructionCountLimitation_krv(s.get(), &c.r, &b.r, &b.cp), 0u);
    EXPECT_EQ(scmCheckComboAndInstructionCountLimitation_krv(s.get(), &c.r, &d.r, &b.cp), 1u);
    // Inter combine: 1 + 1 combos reach the limit only behind a constant load on 17.
    TextCombo e("RCP R <- R");
    EXPECT_EQ(scmCheckComboAndInstructionCountLimitation_krv(s.get(), &a.r, &e.r, &b.cp), 1u);
    // This record already has two combos. As an inter combine the RCP would add a third, which is
    // refused; with staticCombine set it joins the last combo, the number stays at two and the
    // merge passes.
    TextCombo f("FADD R <- R R | RCP R <- IFWD");
    EXPECT_EQ(scmCheckComboAndInstructionCountLimitation_krv(s.get(), &f.r, &e.r, &b.cp), 0u);
    b.cp.staticCombine = 1;
    EXPECT_EQ(scmCheckComboAndInstructionCountLimitation_krv(s.get(), &f.r, &e.r, &b.cp), 1u);
}

// Order matters: FADD then MAX is valid, MAX then FADD is not. The two variants disagree in this
// table only where FLTFX_CC is followed by a compare.
TEST(CombineLimits, StagePairRule) {
    struct Pair {
        const char* p;
        const char* q;
        bool plain, w2;
    } pairs[] = {
        {"MOV", "FADD", true, true},      {"BFREV", "FADD", false, false}, {"BFREV", "FFTP", false, false},
        {"MOV", "REPL", false, false},    {"REPL", "REPL", false, false},  {"MAX", "FADD", false, false},
        {"ROUND", "FFTP", false, false},  {"IADD", "FLTFX", false, false}, {"FADD", "FXTFL", false, false},
        {"FADD", "FPTF", false, false},   {"FADD", "SETSR", false, false}, {"IMUL32", "MAX", false, false},
        {"FLTFX_CC", "FCMP", true, false}, {"FLTFX_CC", "ICMP", true, false}, {"FADD", "MAX", true, true},
        {"REPL", "FADD", true, true},     {"FFTP", "SEL", true, true},
    };
    for (const Pair& c : pairs)
        for (uint32_t v : {17u, 2u}) {
            Shader s(v);
            // Zeroed instructions keep every flag clear, so a row depends on nothing but the two
            // opcodes and the stage types derived from them.
            MIR_INST_KRV p{}, q{};
            p.opcode = combineKitOpcode(c.p);
            q.opcode = combineKitOpcode(c.q);
            EXPECT_EQ(scmCombineStagePairValid_krv(s.get(), &p, &q, scmGetStaticType_krv(p.opcode),
                                                   scmGetStaticType_krv(q.opcode)),
                      v == 17 ? c.plain : c.w2)
                << c.p << " then " << c.q << " on " << v;
        }
    // Integer then FXTFL: the signed bits must agree.
    Shader s(17);
    MIR_INST_KRV p{}, q{};
    p.opcode = combineKitOpcode("IADD");
    q.opcode = combineKitOpcode("FXTFL");
    // Agreement alone is not enough: FADD then FXTFL in the table above has both signed bits clear
    // and is still refused. The rule helps an integer producer.
    q.mirFlags = SCM_MIRF_SIGNED;
    EXPECT_FALSE(scmCombineStagePairValid_krv(s.get(), &p, &q, SCM_STAGE_ALU, SCM_STAGE_FMT));
    p.mirFlags = SCM_MIRF_SIGNED;
    EXPECT_TRUE(scmCombineStagePairValid_krv(s.get(), &p, &q, SCM_STAGE_ALU, SCM_STAGE_FMT));
}

// The sequence is directional, as {2, 4} passes and {4, 2} fails. The led flag can turn a result
// round: {5, 3} passes without it and fails with it. A step also depends on what precedes it,
// since {3, 2} passes but {2, 3, 2} does not.
TEST(CombineLimits, UnitSequenceRule) {
    struct Seq {
        std::vector<uint32_t> units;
        bool led, valid;
    } seqs[] = {
        {{3, 2}, false, true},   {{4, 2}, false, false}, {{2, 4}, false, true},  {{2, 1}, false, false},
        {{1, 1}, false, true},   {{1, 4}, false, true},  {{3, 4}, false, false}, {{5, 3}, false, true},
        {{5, 3}, true, false},   {{5, 2}, true, true},   {{2, 2, 4}, false, true}, {{5, 2, 4}, false, true},
        {{2, 5, 2}, false, true}, {{2, 3, 2}, false, false}, {{2}, false, true},
    };
    for (const Seq& c : seqs)
        EXPECT_EQ(scmCombineUnitSequenceValid_krv(c.units.data(), static_cast<uint32_t>(c.units.size()), c.led), c.valid)
            << c.units.size() << " units from " << c.units[0];
}

// Several rows repeat pairs from StagePairRule inside real combos, such as BFREV before FADD, and
// expect the same answer. The last two rows cross a combo boundary: an ALU combo may follow the
// RCP but not the SAMP.
TEST(CombineLimits, SequenceSingleForm) {
    const LimitCase cases[] = {
        {"MOV R <- R ; FADD SFWD <- CC R ; FFTP R <- F2", 1, 1},
        {"BFREV SFWD <- R ; FADD R <- F1 R", 0, 0},
        {"REPL SFWD <- R ; REPL R <- F1", 0, 0},
        {"IMUL32 SFWD <- R R ; MAX R <- F1 P", 0, 0},
        {"MAX SFWD <- R R ; IMUL32 R <- R R", 0, 0},
        {"SAMP R <- R R | FADD R <- OPB R", 0, 0},
        {"RCP R <- R | FADD R <- IFWD R", 1, 1},
    };
    for (const LimitCase& c : cases)
        for (uint32_t v : {17u, 1u}) {
            Shader s(v);
            TextCombo t(c.text);
            EXPECT_EQ(scmCheckComboAndInstructionSequenceLimitation_krv(s.get(), &t.r, nullptr, nullptr),
                      v == 17 ? c.plain : c.w2)
                << c.text;
        }
}

TEST(CombineLimits, BoundaryRules) {
    // A shared-memory read in a texture combo: its address from a Prealu
    // member passes, from an ALU member fails.
    Shader s(17);
    TextCombo pre("REPL R <- R | 0x80031120 R <- R");
    // This ties the address of the memory read to the result of the first member; the rule depends
    // on which kind of member produced that register.
    pre.at(1)->src[0].regNum = pre.at(0)->dstReg;
    EXPECT_EQ(scmCheckComboAndInstructionSequenceMoreLimitation_krv(s.get(), &pre.r, nullptr), 1u);
    TextCombo alu("FADD R <- R R | 0x80031120 R <- R");
    alu.at(1)->src[0].regNum = alu.at(0)->dstReg;
    EXPECT_EQ(scmCheckComboAndInstructionSequenceMoreLimitation_krv(s.get(), &alu.r, nullptr), 0u);
    // No later combo begins with a constant load; no two-register result before a boundary.
    TextCombo cld("FADD R <- R R | CLD R <- IMM");
    EXPECT_EQ(scmCheckComboAndInstructionSequenceMoreLimitation_krv(s.get(), &cld.r, nullptr), 0u);
    TextCombo wide("IMUL32 R <- R R | RCP R <- IFWD");
    EXPECT_EQ(scmCheckComboAndInstructionSequenceMoreLimitation_krv(s.get(), &wide.r, nullptr), 0u);
    // W2: after an SFU combo the ALU combo may not read IFWD; 17 allows it.
    TextCombo sfu("RCP R <- R | FADD R <- IFWD R");
    EXPECT_EQ(scmCheckComboAndInstructionSequenceMoreLimitation_krv(s.get(), &sfu.r, nullptr), 1u);
    // The same record is judged again under another variant, so the different answer can come only
    // from hwVariant.
    Shader w(0);
    EXPECT_EQ(scmCheckComboAndInstructionSequenceMoreLimitation_krv(w.get(), &sfu.r, nullptr), 0u);
    // W2: no accumulate after the first combo.
    TextCombo acc("FADD R <- R R | RCP R <- IFWD");
    // The opcode is replaced without rebuilding, so the record still describes the combo as it was
    // built from the RCP. Calling rebuild() here would change what is tested.
    acc.at(1)->opcode = 0x80070802u;   // FMAC in place of the RCP (a unit-2 member by record)
    EXPECT_EQ(scmCheckComboAndInstructionSequenceMoreLimitation_krv(w.get(), &acc.r, nullptr), 0u);
}

TEST(CombineLimits, PredicateAgreement) {
    // This writes only the instruction's guard slot. The cases that judge a whole record must
    // therefore initialise it again after the call.
    auto pred = [](MIR_INST_KRV* m, uint32_t reg, uint32_t neg) { m->pred[SCM_PRED_GUARD] = {reg, 1, neg}; };
    // Variant 17: combo 1 unpredicated, combo 2 predicated: agreement holds.
    {
        Shader s(17);
        TextCombo t("FADD R <- R R | RCP R <- IFWD | FADD R <- IFWD R");
        pred(t.at(2), 4100, 0);
        scmResetCombineInfo_krv(&t.r, 0);
        scmInitializeCombineInfo_krv(nullptr, &t.r, t.at(0), nullptr, 0);
        EXPECT_EQ(scmCheckInstructionPredicateLimitation_krv(s.get(), &t.r, nullptr), 1u);
    }
    // Two ALU-pipeline combos with different predicates fail on every variant;
    // a different predicate on a texture combo counts on 17 only.
    for (uint32_t v : {17u, 4u}) {
        Shader s(v);
        TextCombo t("FADD R <- R R | RCP R <- IFWD | FADD R <- IFWD R");
        pred(t.at(0), 4100, 0);
        pred(t.at(2), 4104, 0);
        scmResetCombineInfo_krv(&t.r, 0);
        scmInitializeCombineInfo_krv(nullptr, &t.r, t.at(0), nullptr, 0);
        EXPECT_EQ(scmCheckInstructionPredicateLimitation_krv(s.get(), &t.r, nullptr), 0u);
        // Guards 4100 and 4104 differ here as well, but the second combo is a texture combo, so
        // variant 4 accepts what 17 refuses.
        TextCombo u("FADD R <- R R | SAMP R <- R R");
        pred(u.at(0), 4100, 0);
        pred(u.at(1), 4104, 0);
        scmResetCombineInfo_krv(&u.r, 0);
        scmInitializeCombineInfo_krv(nullptr, &u.r, u.at(0), nullptr, 0);
        EXPECT_EQ(scmCheckInstructionPredicateLimitation_krv(s.get(), &u.r, nullptr), v == 17 ? 0u : 1u);
    }
    // An interpolation forwarding into a predicated RCP: only the always-true register.
    Shader s(4);
    TextCombo t("INTP IFWD <- R | RCP R <- IFWD");
    // The candidate describes the forward being proposed: register 100, passed through IFWD from
    // the INTP to the RCP.
    t.cp.regNum = 100;
    t.cp.fwdKind = SCM_MK_IFWD;
    t.cp.producer = t.at(0);
    t.cp.consumer = t.at(1);
    pred(t.at(1), 4100, 0);
    EXPECT_EQ(scmCheckInstructionPredicateLimitation_krv(s.get(), &t.r, &t.cp), 0u);
    // Only the consumer's guard changes and the record is not rebuilt, yet the answer does, so the
    // check reads this predicate from the instruction itself.
    pred(t.at(1), 6148, 0);
    EXPECT_EQ(scmCheckInstructionPredicateLimitation_krv(s.get(), &t.r, &t.cp), 1u);
}

TEST(CombineLimits, RepeatCounts) {
    for (uint32_t v : {17u, 6u}) {
        Shader s(v);
        TextCombo t("MOV SFWD <- R ; FADD R <- CC R");
        // Here auxValue is the repeat count. Counts of 3 and 1 inside one combo are refused on 17
        // and accepted on 6.
        t.at(0)->auxValue = 3;
        t.at(1)->auxValue = 1;
        rebuild(t);
        EXPECT_EQ(scmCheckRepeatCountLimitation_krv(s.get(), &t.r, &t.cp), v == 17 ? 0u : 1u);
    }
    // A repeated consumer reading a forward through an unrepeated source,
    // behind a repeated producer, fails.
    Shader s(17);
    TextCombo t("FADD R <- R R | RCP R <- IFWD");
    t.at(0)->auxValue = 2;
    t.at(1)->auxValue = 2;
    rebuild(t);
    t.cp.regNum = 100;
    t.cp.regKind = SCM_MK_R;
    t.cp.producer = t.at(0);
    t.cp.consumer = t.at(1);
    // Bit 0 selects source 0, the operand that would read the forward.
    t.cp.srcMask = 1;
    EXPECT_EQ(scmCheckRepeatCountLimitation_krv(s.get(), &t.r, &t.cp), 1u);
    // With both counts at 2 the merge passed. A broadcast source does not advance with the
    // repeats, so it cannot follow a producer that delivers a new value each time.
    t.at(1)->src[0].chanBits |= SCM_CHAN_BROADCAST;
    EXPECT_EQ(scmCheckRepeatCountLimitation_krv(s.get(), &t.r, &t.cp), 0u);
    // The broadcast bit is cleared first, so that the next refusal comes from the counts alone, 2
    // for the producer against 1 for the consumer.
    t.at(1)->src[0].chanBits = 0;
    t.at(1)->auxValue = 1;
    rebuild(t);
    EXPECT_EQ(scmCheckRepeatCountLimitation_krv(s.get(), &t.r, &t.cp), 0u);
}

TEST(CombineLimits, ResourceAccess) {
    Shader s(17);
    // In Direct3D version tokens a high half of 0xFFFE means a vertex shader and 0xFFFF a pixel
    // shader; 0x0300 is version 3.0.
    s.sh->versionToken = 0xFFFE0300u;
    // The name counts the register reads in a single combo: one by the MOV and two by the FADD.
    // That is refused although all accesses together are four, fewer than the five accepted next,
    // where no combo reads more than two registers.
    TextCombo three("MOV SFWD <- R ; FADD R <- R R");
    EXPECT_EQ(scmCheckResourceAccessLimitation_krv(s.get(), &three.r, nullptr), 0u);
    TextCombo five("FADD R <- R R | RCP IFWD <- R | FADD SFWD <- IFWD R");   // 4 reads + 1 write
    EXPECT_EQ(scmCheckResourceAccessLimitation_krv(s.get(), &five.r, nullptr), 1u);
    // It differs from the case above only in the RCP, which now writes a register instead of IFWD
    // and so brings the total from five to six.
    TextCombo six("FADD R <- R R | RCP R <- R | FADD SFWD <- IFWD R");      // 4 reads + 2 writes
    EXPECT_EQ(scmCheckResourceAccessLimitation_krv(s.get(), &six.r, nullptr), 0u);
    // The index port in a texture combo of a pixel shader.
    TextCombo tex("FADD R <- R R | SAMP SFWD <- OPB P");
    tex.r.indexAccessCount = 1;
    EXPECT_EQ(scmCheckResourceAccessLimitation_krv(s.get(), &tex.r, nullptr), 0u);
    s.sh->versionToken = 0xFFFF0300u;
    TextCombo emit("FADD R <- R R | EMIT SFWD <- OPB P");
    emit.r.indexAccessCount = 1;
    EXPECT_EQ(scmCheckResourceAccessLimitation_krv(s.get(), &emit.r, nullptr), 0u);
    // Nothing but the version token changes between the two EMIT checks: the index access is
    // refused under the pixel shader token and accepted under the vertex shader one.
    s.sh->versionToken = 0xFFFE0300u;
    EXPECT_EQ(scmCheckResourceAccessLimitation_krv(s.get(), &emit.r, nullptr), 1u);
}
