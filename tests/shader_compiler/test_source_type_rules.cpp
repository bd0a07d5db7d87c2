// Source-type rows of combinations, both tables: an accepting and a
// refusing combo per row, and the rewrites and W2 differences the rows make
// (immediates, exchanges, the stage-forward rewrite of a shared read, the
// LR and CC cases, SEL alignment).

#include <gtest/gtest.h>

#include <memory>

#include "kit/combine_kit.h"
#include "scm_source_type.gen.h"

using namespace scmkit;

namespace {

// Runs short combos written as text through the row checks of two tables, plain and W2, and
// compares verdicts and rewrites with expected ones. TextCombo parses the text and derives a kind,
// runRow uses that kind as the index into the chosen table, and a nonzero result means accepted.
// The checks may change the sources and srcOp of the combo they are given, so verdicts and
// rewrites are read from the same object and each run needs a fresh one. The last test goes
// through scmCheckSourceTypeLimitation_krv instead, where hwVariant picks the table.
enum Variant { kBoth, kPlain, kW2 };

// A combo on which the tables disagree is listed twice with the same text, once per table. For
// example, REPL R <- CC ; FADD R <- F1 R in row 1 is true for kPlain and false for kW2.
struct Case {
    // Both the table index and an expectation: the test asserts that the parsed text gives this
    // same kind, so a slip in the text cannot quietly exercise another row. It must stay between 1
    // and 35 to fit the 36-entry coverage arrays.
    uint32_t kind;
    // Members are separated by semicolons and reached in that order as t.at(0), t.at(1) and so on;
    // srcOp uses the same indices.
    const char* text;
    bool accept;
    // With kBoth the one line runs twice and counts towards the coverage of both tables; otherwise
    // it counts for one table only.
    Variant only;
};

// Row by row; a case with `only` set holds for that table alone.
const Case kCases[] = {
    {1, "REPL R <- R ; FADD R <- F1 IMM", true, kBoth},
    {1, "REPL R <- R ; FADD R <- IMM R", false, kBoth},
    {1, "REPL R <- R ; FADD SFWD <- F1 R", false, kBoth},
    {1, "REPL R <- CC ; FADD R <- F1 R", true, kPlain},
    {1, "REPL R <- CC ; FADD R <- F1 R", false, kW2},
    {2, "REPL R <- R ; FADD SFWD <- F1 R ; FFTP R <- F2", true, kBoth},
    {2, "REPL R <- R ; FADD R <- F1 R ; FFTP R <- F2", false, kBoth},
    {3, "REPL R <- R ; FADD SFWD <- R IFWD ; MAX R <- F2 P", true, kBoth},
    {3, "REPL R <- R ; FADD SFWD <- R IFWD ; MAX R <- R R", false, kBoth},
    {3, "REPL R <- R ; FADD R <- R IFWD ; MAX R <- F2 P", true, kPlain},
    {3, "REPL R <- R ; FADD R <- R IFWD ; MAX R <- F2 P", false, kW2},
    {4, "REPL R <- R ; FADD SFWD <- R R ; IFANY R <- F2", true, kBoth},
    {4, "REPL R <- R ; FADD SFWD <- R R ; IFANY R <- R", false, kBoth},
    {4, "REPL SFWD <- R ; FADD SFWD <- R R ; SEL R <- F1 F2 P", true, kBoth},
    {4, "REPL SFWD <- R ; FADD SFWD <- R R ; SEL R <- F1 F2 R", false, kBoth},
    {5, "REPL R <- R ; FFTP R <- F1", true, kBoth},
    {5, "REPL R <- R ; FFTP SFWD <- F1", false, kBoth},
    {6, "REPL R <- R ; FFTP SFWD <- F1 ; MAX R <- F2 P", true, kBoth},
    {6, "REPL R <- R ; FFTP SFWD <- F1 ; MAX R <- IMM P", false, kBoth},
    {7, "REPL R <- R ; FFTP SFWD <- F1 ; IFANY R <- F2", true, kBoth},
    {7, "REPL R <- R ; FFTP SFWD <- F1 ; IFANY R <- CC", false, kBoth},
    {8, "REPL R <- R ; MAX R <- R P", true, kBoth},
    {8, "REPL R <- R ; MAX R <- R R", false, kBoth},
    {9, "REPL SFWD <- R ; MAX SFWD <- R P ; IFANY R <- F2", true, kBoth},
    {9, "REPL SFWD <- R ; MAX SFWD <- R P ; IFANY R <- R", false, kBoth},
    {10, "REPL R <- R ; IFANY R <- P", true, kBoth},
    {10, "REPL R <- R ; IFANY R <- OPB", false, kBoth},
    {11, "MOV R <- R ; FADD R <- CC R", true, kBoth},
    {11, "MOV R <- R ; FADD R <- F1 R", false, kBoth},
    {12, "MOV R <- R ; FADD SFWD <- CC R ; FFTP R <- F2", true, kBoth},
    {12, "MOV R <- R ; FADD R <- CC R ; FFTP R <- F2", false, kBoth},
    {13, "MOV R <- R ; FADD SFWD <- CC R ; MAX R <- F2 P", true, kBoth},
    {13, "MOV R <- R ; FADD SFWD <- CC R ; MAX R <- R R", false, kBoth},
    {14, "MOV R <- R ; FADD SFWD <- CC R ; IFANY R <- F2", true, kBoth},
    {14, "MOV R <- R ; FADD SFWD <- CC R ; IFANY R <- R", false, kBoth},
    {15, "MOV R <- R ; FFTP R <- CC", true, kBoth},
    {15, "MOV R <- R ; FFTP R <- F1", false, kBoth},
    {16, "MOV R <- R ; FFTP SFWD <- CC ; MAX R <- F2 P", true, kBoth},
    {16, "MOV R <- R ; FFTP SFWD <- CC ; MAX R <- R R", false, kBoth},
    {17, "MOV R <- R ; FFTP SFWD <- CC ; IFANY R <- F2", true, kBoth},
    {17, "MOV R <- R ; FFTP SFWD <- CC ; IFANY R <- R", false, kBoth},
    {18, "MOV R <- R ; MAX R <- R P", true, kBoth},
    {18, "MOV R <- R ; MAX R <- IMM P", false, kBoth},
    {18, "MOV LR <- R ; MAX R <- P R", true, kPlain},
    {18, "MOV LR <- R ; MAX R <- P R", false, kW2},
    {19, "MOV SFWD <- R ; MAX SFWD <- P R ; IFANY R <- F2", true, kBoth},
    {19, "MOV SFWD <- R ; MAX SFWD <- P R ; IFANY R <- R", false, kBoth},
    {19, "MOV SFWD <- R ; MAX SFWD <- P R7 ; IFANY1 R <- F2 R8", false, kBoth},
    {19, "MOV R <- R ; MAX SFWD <- P R7 ; IFANY1 R <- F2 R7", false, kBoth},
    {19, "MOV LR <- R ; MAX SFWD <- P R7 ; IFANY1 R <- F2 R7", true, kPlain},
    {19, "MOV LR <- R ; MAX SFWD <- P R7 ; IFANY1 R <- F2 R7", false, kW2},
    {19, "MOV LR <- R ; MAX SFWD <- P P ; IFANY1 R <- F2 R7", true, kBoth},
    {20, "MOV R <- R ; IFANY R <- P", true, kBoth},
    {20, "MOV R <- R ; IFANY R <- OPB", false, kBoth},
    {21, "FADD SFWD <- R R ; FFTP R <- F1", true, kBoth},
    {21, "FADD R <- R R ; FFTP R <- F1", false, kBoth},
    {22, "FADD SFWD <- R R ; FFTP SFWD <- F1 ; MAX R <- F2 P", true, kBoth},
    {22, "FADD SFWD <- R R ; FFTP SFWD <- F1 ; MAX R <- R R", false, kBoth},
    {23, "FADD SFWD <- R R ; FFTP SFWD <- F1 ; IFANY R <- F2", true, kBoth},
    {23, "FADD SFWD <- R R ; FFTP SFWD <- F1 ; IFANY R <- R", false, kBoth},
    {24, "FADD SFWD <- R R ; MAX R <- F1 P", true, kBoth},
    {24, "FADD SFWD <- R R ; MAX R <- R R", false, kBoth},
    {24, "FADD R <- R R ; MAX R <- F1 P", true, kPlain},
    {24, "FADD R <- R R ; MAX R <- F1 P", false, kW2},
    {24, "FADD R <- R R ; MAX P <- F1 P", true, kBoth},
    {25, "FADD SFWD <- R R ; MAX SFWD <- F1 P ; IFANY R <- F2", true, kBoth},
    {25, "FADD SFWD <- R R ; MAX SFWD <- F1 P ; IFANY R <- R", false, kBoth},
    {26, "FADD SFWD <- R R ; IFANY R <- F1", true, kBoth},
    {26, "FADD SFWD <- R R ; IFANY R <- R", false, kBoth},
    {26, "FADD SFWD <- R R ; IFANY1 R <- F1 IFWD", true, kBoth},
    {26, "FADD SFWD <- R R ; IFANY1 R <- F1 PDC", false, kBoth},
    {26, "FADD IFWD <- R R ; SEL R <- F1 R P", true, kPlain},
    {26, "FADD IFWD <- R R ; SEL R <- F1 R P", false, kW2},
    {26, "FADD IFWD <- R R ; SEL P <- F1 R P", true, kBoth},
    {27, "FFTP SFWD <- R ; MAX R <- F1 P", true, kBoth},
    {27, "FFTP SFWD <- R ; MAX R <- R R", false, kBoth},
    {28, "FFTP SFWD <- R ; MAX SFWD <- F1 P ; IFANY R <- F2", true, kBoth},
    {28, "FFTP SFWD <- R ; MAX SFWD <- F1 P ; IFANY R <- R", false, kBoth},
    {29, "FFTP SFWD <- R ; IFANY R <- F1", true, kBoth},
    {29, "FFTP SFWD <- R ; IFANY R <- R", false, kBoth},
    {30, "MAX SFWD <- R P ; IFANY R <- F1", true, kBoth},
    {30, "MAX SFWD <- R P ; IFANY R <- R", false, kBoth},
    {30, "MAX SFWD <- R8 IMM ; SEL R <- R4 P P", false, kPlain},
    {30, "MAX SFWD <- R8 IMM ; SEL R <- R4 P P", true, kW2},
    {31, "BFREV SFWD <- R ; MAX R <- R P", true, kBoth},
    {31, "BFREV LPC <- R ; MAX R <- R P", false, kBoth},
    {32, "BFREV SFWD <- R ; MAX SFWD <- R P ; IFANY R <- F2", true, kBoth},
    {32, "BFREV SFWD <- R ; MAX SFWD <- R P ; IFANY R <- R", false, kBoth},
    {32, "BFREV SFWD <- R ; MAX SFWD <- F1 P ; SEL R <- R4 P P", false, kW2},
    {33, "BFREV SFWD <- R ; IFANY R <- R", true, kBoth},
    {33, "BFREV SFWD <- R ; IFANY R <- OPB", false, kBoth},
    {34, "FADD R <- R IMM", true, kBoth},
    {34, "FADD R <- K14 R", false, kBoth},
    {34, "MOV R <- LR", true, kBoth},
    {34, "CLD IFWD <- IMM", false, kBoth},
    {34, "REPL R <- CC", true, kPlain},
    {34, "REPL R <- CC", false, kW2},
    {35, "SETSR R <- R ; MAX R <- R P", false, kBoth},
};

// Calls the row directly with a null shader, so the caller chooses the table and no hwVariant
// takes part. The combo may come back changed even when the result is 0.
uint32_t runRow(TextCombo& t, bool w2) {
    const SOURCE_TYPE_CHECK_ROW_KRV* table = w2 ? decodeSourceTypeCheck_W2 : decodeSourceTypeCheck;
    const uint32_t kind = t.kind();
    // The kind must not be 0: entry 0 of both tables has a null check, which
    // TablesHoldEveryKindInItsRow asserts.
    return table[kind].check(nullptr, &t.r, &t.cp, 0);
}

}  // namespace

// Besides the verdicts, this checks the case list itself: a row that loses its accepting or
// refusing case in either table makes the test fail.
TEST(SourceTypeRules, EveryRowAcceptsAndRefuses) {
    // First index is the table (0 plain, 1 W2), second the kind; 36 entries let kinds 1 to 35 be
    // used without an offset.
    bool seenAccept[2][36] = {}, seenRefuse[2][36] = {};
    for (const Case& c : kCases) {
        for (int w2 = 0; w2 < 2; ++w2) {
            if ((c.only == kPlain && w2) || (c.only == kW2 && !w2))
                continue;
            // Parsed again for each table, because a check can exchange sources in place; a second
            // run on the same combo would start from the operands the first one left.
            TextCombo t(c.text);
            // Fatal on purpose: with a wrong kind the next line would call another row, or the
            // null entry 0.
            ASSERT_EQ(t.kind(), c.kind) << c.text;
            EXPECT_EQ(runRow(t, w2 != 0) != 0, c.accept) << (w2 ? "W2: " : "plain: ") << c.text;
            (c.accept ? seenAccept : seenRefuse)[w2][c.kind] = true;
        }
    }
    // Coverage is counted per table, so a kPlain case does not cover the row for W2.
    for (int w2 = 0; w2 < 2; ++w2)
        for (uint32_t k = 1; k < 36; ++k) {
            EXPECT_TRUE(seenRefuse[w2][k]) << "no refusing case of row " << k;
            // Row 35 has a refusing case only, so no accepting one is demanded of it.
            if (k != 35) {
                EXPECT_TRUE(seenAccept[w2][k]) << "no accepting case of row " << k;
            }
        }
}

TEST(SourceTypeRules, TablesHoldEveryKindInItsRow) {
    // Kind 0 stands for a combo without a row, such as one of four members, so the dispatcher has
    // to pass it without calling through this entry.
    EXPECT_EQ(decodeSourceTypeCheck[0].check, nullptr);
    EXPECT_EQ(decodeSourceTypeCheck_W2[0].check, nullptr);
    for (uint32_t k = 1; k < SCM_SOURCE_TYPE_ROWS; ++k) {
        // Lookup is by plain indexing, so a row inserted or moved without its neighbours would
        // apply the wrong rule to each kind behind it.
        EXPECT_EQ(decodeSourceTypeCheck[k].kind, k);
        EXPECT_EQ(decodeSourceTypeCheck_W2[k].kind, k);
        // Only the plain pointers are tested for null here; the W2 ones of rows 1 to 35 are called
        // by the test above.
        EXPECT_NE(decodeSourceTypeCheck[k].check, nullptr);
    }
    // Rows serving both tables, and rows that only pass on.
    EXPECT_EQ(decodeSourceTypeCheck_W2[11].check, &scmSourceTypeCheckBypmovAlu_W2_krv);
    // These compare function addresses, so a different function with the same verdicts would still
    // fail.
    EXPECT_EQ(decodeSourceTypeCheck[15].check, &scmSourceTypeCheckBypmovFmt_krv);
}

TEST(SourceTypeRules, RewritesAreRecordedInSrcOp) {
    // A SEL after Prealu and ALU members, forwarding them the wrong way round.
    for (int w2 = 0; w2 < 2; ++w2) {
        TextCombo t("REPL SFWD <- R ; FADD SFWD <- R R ; SEL R <- F1 F2 P");
        ASSERT_NE(runRow(t, w2 != 0), 0u);
        // Value 1 records that sources 0 and 1 of member 2 were exchanged. Source 0 now names the
        // register written by member 1 and source 1 the one written by member 0.
        EXPECT_EQ(t.cp.srcOp[2], 1u);
        EXPECT_EQ(t.at(2)->src[0].regNum, t.at(1)->dstReg);
        EXPECT_EQ(t.at(2)->src[1].regNum, t.at(0)->dstReg);
    }
    // The Post member and the branch member read R7 in source 1: the branch
    // member's read becomes a stage forward (bit 4).
    TextCombo t("MOV SFWD <- R ; MAX SFWD <- P R7 ; IFANY1 R <- F2 R7");
    ASSERT_NE(runRow(t, false), 0u);
    // 16 is bit 4 alone, so bit 0 is clear and no exchange took place. Sharing needs the same
    // register: the row 19 case reading R7 and R8 is refused.
    EXPECT_EQ(t.cp.srcOp[2], 16u);
    EXPECT_EQ(t.at(2)->src[1].kind, SCM_MK_SFWD);
    // A Post member reading R in both sources is exchanged, then refused.
    TextCombo u("FADD SFWD <- R R ; MAX R <- R5 R6");
    // A refusal does not undo the rewrite: R5 R6 has become R6 R5, and srcOp[1] is what tells the
    // caller so.
    EXPECT_EQ(runRow(u, false), 0u);
    EXPECT_EQ(u.cp.srcOp[1], 1u);
    EXPECT_EQ(u.at(1)->src[0].regNum, 6u);
    // W2 alignment swaps the SEL so that the two source-0 reads do not meet.
    TextCombo v("MAX SFWD <- R8 IMM ; SEL R <- R4 P P");
    // The plain table refuses this same text in row 30. Here the exchange moves R4 out of source
    // 0, where MAX reads R8.
    ASSERT_NE(runRow(v, true), 0u);
    EXPECT_EQ(v.cp.srcOp[1], 1u);
    // W2: a Post swap after the SEL alignment swapped refuses.
    TextCombo w("BFREV SFWD <- R ; MAX SFWD <- F1 P ; SEL R <- R4 P P");
    EXPECT_EQ(runRow(w, true), 0u);
    // The exchange of the SEL, member 2, stays recorded although the row returned 0.
    EXPECT_EQ(w.cp.srcOp[2], 1u);
}

TEST(SourceTypeRules, ShiftedStageForwardInPostSourceZero) {
    TextCombo t("FADD SFWD <- R R ; AND R <- F1 P");
    // The two combos have the same text and differ in this field alone, so the second one shows
    // that srcSwapped causes the refusal.
    t.at(1)->srcSwapped = 2;
    EXPECT_EQ(runRow(t, false), 0u);
    TextCombo u("FADD SFWD <- R R ; AND R <- F1 P");
    EXPECT_NE(runRow(u, false), 0u);
}

TEST(SourceTypeRules, PinnedConstantRefusesPrealuPost) {
    TextCombo t("REPL R <- R ; MAX R <- R P");
    // Row 8 accepts this very text in kCases, so the flag alone turns the verdict.
    t.at(1)->mirFlags2 |= SCM_MIRF2_PINNED_CONST;
    EXPECT_EQ(runRow(t, false), 0u);
}

TEST(SourceTypeRules, CheckPicksTheTableByVariantAndStopsAtTheFirstRefusal) {
    auto ci = std::make_unique<SCM_COMPILERINFO_KRV>();
    auto sh = std::make_unique<SCM_SHADER_INFO_KRV>();
    sh->compilerInfo = ci.get();
    // The pair before the bar is accepted by the plain row 1 and refused by the W2 one, so the
    // verdict shows which table was used: 17 gives 1 (plain), 0 and 3 give 0 (W2).
    for (uint32_t variant : {17u, 0u, 3u}) {
        ci->hwVariant = variant;
        TextCombo t("REPL R <- CC ; FADD R <- F1 R | RCP R <- IFWD");
        // A stale value that must be gone after the call, whether the combo is accepted or
        // refused.
        t.cp.srcOp[0] = 7;
        EXPECT_EQ(scmCheckSourceTypeLimitation_krv(sh.get(), &t.r, &t.cp), variant == 17 ? 1u : 0u);
        EXPECT_EQ(t.cp.srcOp[0], 0u);
    }
    // A combo of four members has no row and passes.
    ci->hwVariant = 0;
    TextCombo four("MOV R <- R ; FADD SFWD <- R R ; MAX SFWD <- F2 P ; IFANY R <- R");
    EXPECT_EQ(four.kind(), 0u);
    // The null third argument shows that a combo of kind 0 passes before any row would need it.
    EXPECT_EQ(scmCheckSourceTypeLimitation_krv(sh.get(), &four.r, nullptr), 1u);
}
