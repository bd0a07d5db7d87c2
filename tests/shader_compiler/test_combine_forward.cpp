// Stage forwards inside one static combo: the stage-forward register holds
// one value, the result of the last member that wrote it, so a member may
// read a forward only while no member after its producer has written the
// register again. A combo where two forwarded values would have to be live
// at one reader (a SEL reading the head's constant as its source and the
// compare between them as its selector) is refused, whatever the stage rows
// allow; a forward consumed before it is overwritten, or read past members
// that write elsewhere, passes.

#include <gtest/gtest.h>

#include <memory>

#include "kit/combine_kit.h"
#include "scm_source_type.gen.h"

using namespace scmkit;

namespace {

struct ForwardCase {
    const char* text;
    bool accept;
    const char* why;
};

const ForwardCase kForwardCases[] = {
    {"MOVIMM SFWD <- IMM ; ICMP SFWD <- R R ; SEL R <- PDC F1 F2", false,
     "the SEL's value (the constant of the head) and its selector (the compare) both through the one register"},
    {"REPL SFWD <- R ; FADD SFWD <- R R ; SEL R <- F1 F2 P", false,
     "the SEL's sources: the head's forward, overwritten by the ALU member before the SEL"},
    {"REPL SFWD <- R ; FADD SFWD <- R R ; MAX R <- F2 F1", false,
     "the post member's source 1 reads the head's forward past the ALU member's"},
    {"MOVIMM SFWD <- IMM ; ICMP P <- R R ; SEL R <- PDC F1 P", true,
     "one forward live: the compare's result goes to a predicate"},
    {"REPL SFWD <- R ; FADD SFWD <- F1 R ; FFTP R <- F2", true,
     "each forward read by the member right after its producer"},
    {"REPL SFWD <- R ; FADD R <- R R ; MAX R <- P F1", true,
     "the head's forward read past a member that writes the register file"},
    {"FADD R <- R R | RCP R <- IFWD", true, "no stage forward at all"},
};

}  // namespace

TEST(CombineForward, OneLiveStageForwardPerReader) {
    for (const ForwardCase& c : kForwardCases) {
        TextCombo t(c.text);
        EXPECT_EQ(scmCheckStageForwardLiveness_krv(&t.r), c.accept ? 1u : 0u) << c.text << ": " << c.why;
    }
    EXPECT_EQ(scmCheckStageForwardLiveness_krv(nullptr), 1u);
}

// The source-type check of a candidate ends with the liveness rule: the
// stage row of the hull shader's SEL combo (a constant head, a compare, a
// SEL) lets the SEL read the head's constant and the compare's result both
// as forwards, and the whole check still refuses the combo; with the
// compare writing a predicate the same combo passes.
TEST(CombineForward, SourceTypeCheckRefusesTwoLiveForwards) {
    auto ci = std::make_unique<SCM_COMPILERINFO_KRV>();
    auto sh = std::make_unique<SCM_SHADER_INFO_KRV>();
    sh->compilerInfo = ci.get();
    ci->hwVariant = SCM_HW_VARIANT_PLAIN;
    const char* const two = "MOVIMM SFWD <- IMM ; ICMP SFWD <- PDC PDC ; SEL R <- PDC F1 F2";
    TextCombo rowOnly(two);
    const uint32_t kind = rowOnly.kind();
    ASSERT_LT(kind, uint32_t(SCM_SOURCE_TYPE_ROWS));
    ASSERT_NE(decodeSourceTypeCheck[kind].check, nullptr);
    EXPECT_NE(decodeSourceTypeCheck[kind].check(sh.get(), &rowOnly.r, &rowOnly.cp, 0), 0u) << "the row allows " << two;
    TextCombo t(two);
    EXPECT_EQ(scmCheckSourceTypeLimitation_krv(sh.get(), &t.r, &t.cp), 0u) << two;
    TextCombo one("MOVIMM SFWD <- IMM ; ICMP P <- PDC PDC ; SEL R <- PDC F1 P");
    EXPECT_EQ(scmCheckSourceTypeLimitation_krv(sh.get(), &one.r, &one.cp), 1u);
}
