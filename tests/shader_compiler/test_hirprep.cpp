// HIR pre-processing: facts and estimates, the IF-to-MOVC and MOVC-AND
// rewrites (checked on the MIR interpreter), hull-shader phases as routines,
// routines and inlining, routine set-up and call depths, IF-on-predicate
// translation, and out-of-memory sweeps.

#include <gtest/gtest.h>

#include "hirprep_test_util.h"
#include "scm_flowfuncs.h"

using namespace hirtest;

namespace {

// Passed as the option mask of a HirShader. Without this bit the routine set-up finds and counts
// routines but inlines none.
const u64 kInline = SCM_OPT_BIT(SCM_OPT_INLINING);

// The opcode is a parameter because DX9 and DX10 have different MOV numbers. The new instruction
// is returned so that a test can change single fields, such as the relative flags, afterwards.
INSTR_DESCRIPTOR* mov(HirShader& s, u32 dkind, u32 d, const char* m, u32 skind, u32 r, const char* sw = "xyzw",
                      u32 op = SCM_HOP_MOV) {
    return src(dst(s.add(op), dkind, d, m), 0, skind, r, sw);
}

// Uses the DX10 opcode. The DX9 tests replace the opcode on the returned instruction.
INSTR_DESCRIPTOR* movImm(HirShader& s, u32 d, const char* m, u32 value) {
    return imm(dst(s.add(SCM_HOP_MOV), SCM_HK_TEMP, d, m), 0, value);
}

// iadd r<d>.x, r<d>.x, l(value): an instruction that counts for the inlining size.
INSTR_DESCRIPTOR* iadd(HirShader& s, u32 d, u32 value) {
    return imm(src(dst(s.add(158), SCM_HK_TEMP, d, "x"), 0, SCM_HK_TEMP, d, "x"), 1, value);
}

// The test, kNZ or kZ, goes into the control field unshifted. The condition register is source 0.
INSTR_DESCRIPTOR* ifOn(HirShader& s, u32 test, u32 kind, u32 reg, const char* sw = "x") {
    INSTR_DESCRIPTOR* h = src(s.add(SCM_HOP_IF), 0, kind, reg, sw);
    h->control = test;
    return h;
}

// Runs only the pre-processing stage. The routine estimate always goes into a local first, so
// callers that do not need it can leave the pointer out.
i32 preprocess(HirShader& s, u32* estimate = nullptr) {
    u32 e = 0;
    i32 r = scmHirPreProcess_krv(s.ci(), s.get(), &e);
    if (estimate != nullptr)
        *estimate = e;
    return r;
}

// The whole routine stage sequence of the pipeline up to the routine set-up.
i32 routinesOf(HirShader& s) {
    // The estimate is passed from stage to stage: pre-processing sets it, the hull step raises it
    // by the phases it turns into routines, and the set-up reads it. The hull step must come
    // before the set-up, because the set-up finds routines by the labels that the hull step
    // creates. The first status other than SCM_OK skips the remaining stages and is returned.
    u32 e = 0;
    i32 r = scmHirPreProcess_krv(s.ci(), s.get(), &e);
    if (r == SCM_OK && scmShaderType_krv(s.get()) == SCM_TYPE_HULL)
        r = scmHirHsPhasesToRoutines_krv(s.ci(), s.get(), &e);
    if (r == SCM_OK)
        r = scmHirSetupRoutines_krv(s.ci(), s.get(), e);
    if (r == SCM_OK)
        r = scmHirInitRoutines_krv(s.get());
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Facts and estimates.
// ---------------------------------------------------------------------------
TEST(HirPreProcess, ConstantUsageCountsRegistersOnceAndMatrixRows) {
    HirShader s(kVs30);
    ASSERT_TRUE(s.ok());
    // c37 is read here and again by the add below, but it may count only once.
    mov(s, SCM_HK_TEMP, 0, "xyzw", SCM_HK_CONST, 37, "xyzw", SCM_HOP_MOV9);
    src(src(dst(s.add(2), SCM_HK_TEMP, 1), 0, SCM_HK_CONST, 37), 1, SCM_HK_CONST, 2);
    // The matrix product names only c10 and reads four rows from there, c10 to c13, so it adds
    // four registers to the count.
    src(src(dst(s.add(SCM_HOP_M4X4), SCM_HK_TEMP, 2), 0, SCM_HK_INPUT, 0), 1, SCM_HK_CONST, 10);
    ASSERT_EQ(preprocess(s), SCM_OK);
    EXPECT_EQ(s->constUsedCount, 6u);   // c37, c2, c10-c13
    // A group covers 16 registers in two words, with four bits per register. c37 is register 5 of
    // group 2, so its bits start at 5 x 4 = 20 of word 0. c10 is register 2 of word 1 in group 0,
    // and its four rows fill 16 bits from bit 8.
    EXPECT_EQ(s->constGroups[2].usedMask[0], 0xFu << 20);
    EXPECT_EQ(s->constGroups[0].usedMask[1], 0xFFFFu << 8);   // c10-c13: word 1, registers 10-13
    EXPECT_EQ(s->constGroups[0].usedMask[0], 0xFu << 8);      // c2
    EXPECT_EQ(s->constFlag, 0u);
}

// With an index known only at run time the instruction could reach any constant, so all 256 float
// registers count as used, not just c3.
TEST(HirPreProcess, RelativeConstantAddressingMarksEveryConstant) {
    HirShader s(kVs30);
    INSTR_DESCRIPTOR* h = mov(s, SCM_HK_TEMP, 0, "xyzw", SCM_HK_CONST, 3, "xyzw", SCM_HOP_MOV9);
    h->src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
    ASSERT_EQ(preprocess(s), SCM_OK);
    EXPECT_TRUE(s->shaderFlags & SCM_SHF_CONST_RELATIVE);
    EXPECT_EQ(s->constUsedCount, 256u);
    EXPECT_EQ(s->constFlag, 1u);
    // 16 groups of 16 registers make up the 256 float constants.
    for (u32 g = 0; g < 16; ++g) {
        EXPECT_EQ(s->constGroups[g].usedMask[0], 0xFFFFFFFFu);
        EXPECT_EQ(s->constGroups[g].usedMask[1], 0xFFFFFFFFu);
        EXPECT_TRUE(s->constGroups[g].flags & SCM_CONSTGROUP_ALL_USED);
    }
    EXPECT_EQ(s->constGroups[16].usedMask[0], 0u);   // the boolean group is not a float group
}

// The limit applies to the last row that is read, not to the register named. M4X4 at c253 would
// need c256, and so would M3X2 at c255, though both start inside the file.
TEST(HirPreProcess, ConstantBeyondTheFileIsRefused) {
    struct Case { u32 opcode, slot, reg; };
    const Case cases[] = {{SCM_HOP_MOV9, 0, 256}, {SCM_HOP_MOV9, 0, 2047}, {SCM_HOP_M4X4, 1, 253}, {SCM_HOP_M3X2, 1, 255}};
    for (const Case& c : cases) {
        HirShader s(kVs30);
        INSTR_DESCRIPTOR* h = dst(s.add(c.opcode), SCM_HK_TEMP, 0);
        // For the MOV rows slot 0 is written again by the next line, so the input is a real
        // operand only for the matrix rows.
        src(h, 0, SCM_HK_INPUT, 0);
        src(h, c.slot, SCM_HK_CONST, c.reg);
        EXPECT_EQ(preprocess(s), SCM_E_NOTSUPPORTED) << c.opcode << " c" << c.reg;
    }
    HirShader ok(kVs30);
    src(src(dst(ok.add(SCM_HOP_M4X4), SCM_HK_TEMP, 0), 0, SCM_HK_INPUT, 0), 1, SCM_HK_CONST, 252);
    EXPECT_EQ(preprocess(ok), SCM_OK);   // c252-c255
}

// The flags are compared as a whole, so an extra fact fails as much as a missing one. A relative
// hull-shader output must leave no flag, unlike the same write in a vertex shader.
TEST(HirPreProcess, RelativeAddressingFacts) {
    struct Case {
        const char* name;
        u32 version, kind, relFlags;
        bool dstSide;
        u32 flags;
    };
    const Case cases[] = {
        {"input", kVs40, SCM_HK_INPUT, SCM_REL_RELATIVE | SCM_REL_REGNUM, false, SCM_SHF_INPUT_RELATIVE},
        {"input first index", 0xFFFD0400u, SCM_HK_INPUT, SCM_REL_RELATIVE | SCM_REL_FIRST_INDEX, false,
         SCM_SHF_INPUT_RELATIVE | SCM_SHF_INPUT_FIRST_REL},
        {"output", kVs40, SCM_HK_OUTPUT, 0, true, SCM_SHF_DST_RELATIVE},
        {"hull output", kHs50, SCM_HK_OUTPUT, 0, true, 0},
    };
    for (const Case& c : cases) {
        HirShader s(c.version);
        // The register kind under test goes on the side that is made relative, and the other side
        // is an ordinary temporary.
        INSTR_DESCRIPTOR* h = c.dstSide ? mov(s, c.kind, 0, "x", SCM_HK_TEMP, 1) : mov(s, SCM_HK_TEMP, 0, "x", c.kind, 1);
        if (c.dstSide)
            h->dst[0].relative = 1;
        else
            h->src[0].relFlags = static_cast<u8>(c.relFlags);
        ASSERT_EQ(preprocess(s), SCM_OK) << c.name;
        EXPECT_EQ(s->shaderFlags, c.flags) << c.name;
    }
}

// Arrays accessed through an index are marked as candidates for registers. The records follow the
// order of declaration, so x2 is found at position 1, not 2.
TEST(HirPreProcess, RelativeIndexableTemporariesBecomeRegisterCandidates) {
    HirShader s(kPs50);
    s.declareXArray(0, 4);
    s.declareXArray(2, 8);
    INSTR_DESCRIPTOR* w = mov(s, SCM_HK_INDEXABLE_TEMP, 1, "x", SCM_HK_TEMP, 0);
    w->dst[0].arrayIndex = 2;
    w->dst[0].relative = 1;
    INSTR_DESCRIPTOR* r = mov(s, SCM_HK_TEMP, 0, "x", SCM_HK_INDEXABLE_TEMP, 0);
    r->src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
    ASSERT_EQ(preprocess(s), SCM_OK);
    EXPECT_TRUE(s.state()->xSharpInfo[0].flags & SCM_XSF_REG_CANDIDATE);
    EXPECT_TRUE(s.state()->xSharpInfo[1].flags & SCM_XSF_REG_CANDIDATE);
    EXPECT_EQ(s->shaderFlags & SCM_SHF_DST_RELATIVE, 0u);   // an indexable temporary is not an output range

    HirShader bad(kPs50);
    bad.declareXArray(0, 4);
    // Reads x3 through an index although only x0 was declared. There is no record to mark, so the
    // stage refuses the shader.
    INSTR_DESCRIPTOR* b = mov(bad, SCM_HK_TEMP, 0, "x", SCM_HK_INDEXABLE_TEMP, 0);
    b->src[0].index2 = 3;
    b->src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
    EXPECT_EQ(preprocess(bad), SCM_E_NOTSUPPORTED);
}

// The routine estimate is one for main plus one per label, here 1 + 2 = 3. The declared number of
// temporaries is taken over as well.
TEST(HirPreProcess, EstimateCountsLabelsAndTempsDeclaration) {
    HirShader s(kPs50);
    imm(s.add(SCM_HOP_DCL_TEMPS), 0, 7);
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 0);
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 1);
    s.add(SCM_HOP_RET);
    u32 e = 0;
    ASSERT_EQ(preprocess(s, &e), SCM_OK);
    EXPECT_EQ(e, 3u);
    EXPECT_EQ(s.state()->xArrayTempTop, 7u);
    EXPECT_EQ(s.state()->crfGroupCount, 7u) << "the groups CRF compaction numbers above";

    // DX9 has its own LABEL opcode, which must be counted in the same way: main and one label give
    // 2.
    HirShader d9(kPs30);
    d9.add(SCM_HOP_RET9);
    label(d9.add(SCM_HOP_LABEL9), 0);
    d9.add(SCM_HOP_RET9);
    ASSERT_EQ(preprocess(d9, &e), SCM_OK);
    EXPECT_EQ(e, 2u);
}

// In the first two rows a declared temporary costs four units: 8 give 32, and 20 give 80. The
// second passes 63, so its flag is set and no array budget is left.
TEST(HirPreProcess, RegisterFileEstimate) {
    struct Case {
        const char* name;
        u32 version, api;
        std::vector<std::pair<u32, u32>> decls;   // (opcode, value)
        u32 crf, budget;
        bool over63;
    };
    const Case cases[] = {
        {"8 temps", kPs50, 0, {{SCM_HOP_DCL_TEMPS, 8}}, 32, 8, false},
        {"20 temps", kPs50, 0, {{SCM_HOP_DCL_TEMPS, 20}}, 80, 0, true},
        {"api level, arrays", kPs50, 0x40000u,
         {{SCM_HOP_DCL_TEMPS, 40}, {SCM_HOP_DCL_INDEXABLE_TEMP, 4}, {SCM_HOP_DCL_INDEXABLE_TEMP, 8}}, 80, 12, true},
        {"api level, large arrays", kPs50, 0x40000u, {{SCM_HOP_DCL_INDEXABLE_TEMP, 80}}, 320, 0, true},
    };
    for (const Case& c : cases) {
        HirShader s(c.version);
        s.fake.ci.apiVersion = c.api;
        for (auto [op, v] : c.decls) {
            INSTR_DESCRIPTOR* h = s.add(op);
            // DCL_TEMPS carries its count as a literal, while the indexable-temporary declaration
            // gets the value through its destination register number.
            if (op == SCM_HOP_DCL_TEMPS)
                imm(h, 0, v);
            else
                dst(h, SCM_HK_INDEXABLE_TEMP, v);
        }
        ASSERT_EQ(scmEstimateCRFs_krv(s.ci(), s.get()), SCM_OK);
        EXPECT_EQ(s.state()->crfEstimate, c.crf) << c.name;
        EXPECT_EQ(s.state()->xArrayRegBudget, c.budget) << c.name;
        EXPECT_EQ((s.state()->stateFlags & SCM_STF_CRF_OVER_63) != 0, c.over63) << c.name;
    }
    // DX9: two estimate units per temporary channel first written, four per declared input.
    HirShader d9(kPs30);
    // Of these writes only r0.xy and r1 add to the sum: 2 x 2 + 4 x 2 = 12. The second write of
    // r0.x is not a first one, and r16 adds nothing. The declared input adds 4, the sampler none,
    // which gives 16.
    mov(d9, SCM_HK_TEMP, 0, "xy", SCM_HK_INPUT, 0, "xyzw", SCM_HOP_MOV9);
    mov(d9, SCM_HK_TEMP, 0, "x", SCM_HK_INPUT, 0, "xyzw", SCM_HOP_MOV9);
    mov(d9, SCM_HK_TEMP, 1, "xyzw", SCM_HK_INPUT, 0, "xyzw", SCM_HOP_MOV9);
    mov(d9, SCM_HK_TEMP, 16, "xyzw", SCM_HK_INPUT, 0, "xyzw", SCM_HOP_MOV9);
    dst(d9.add(SCM_HOP_DCL9), SCM_HK_INPUT, 0);
    dst(d9.add(SCM_HOP_DCL9), SCM_HK_SAMPLER, 0);
    ASSERT_EQ(scmEstimateCRFs_krv(d9.ci(), d9.get()), SCM_OK);
    EXPECT_EQ(d9.state()->crfEstimate, 16u);
    EXPECT_EQ(d9.state()->xArrayRegBudget, 12u);
}

// The flag depends on both indexed accesses being in one loop. The second build puts the output
// write and the input read into two loops that follow each other, and the flag must stay clear.
TEST(HirPreProcess, VertexLoopWritingOutputsAndReadingInputsThroughIndicesKeepsStageOutputs) {
    auto build = [](HirShader& s, bool sameLoop) {
        dst(s.add(SCM_HOP_DCL_INPUT), SCM_HK_INPUT, 0);
        dst(s.add(SCM_HOP_DCL_INPUT), SCM_HK_INPUT, 31);
        dst(s.add(SCM_HOP_DCL_OUTPUT), SCM_HK_OUTPUT, 0);
        dst(s.add(SCM_HOP_DCL_OUTPUT), SCM_HK_OUTPUT, 31);
        s.add(SCM_HOP_LOOP);
        INSTR_DESCRIPTOR* w = mov(s, SCM_HK_OUTPUT, 0, "xyzw", SCM_HK_TEMP, 1);
        w->dst[0].relative = 1;
        // Closes the first loop and opens another between the write and the read, so the
        // instructions are otherwise the same in both builds.
        if (!sameLoop) {
            s.add(SCM_HOP_BREAK);
            s.add(SCM_HOP_ENDLOOP);
            s.add(SCM_HOP_LOOP);
        }
        INSTR_DESCRIPTOR* r = mov(s, SCM_HK_TEMP, 2, "xyzw", SCM_HK_INPUT, 0);
        r->src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
        s.add(SCM_HOP_BREAKC);
        s.add(SCM_HOP_ENDLOOP);
        s.add(SCM_HOP_RET);
    };
    HirShader one(kVs40);
    build(one, true);
    ASSERT_EQ(preprocess(one), SCM_OK);
    EXPECT_TRUE(one.state()->stateFlags & SCM_STF_NO_STAGE_OUTPUTS);
    HirShader two(kVs40);
    build(two, false);
    ASSERT_EQ(preprocess(two), SCM_OK);
    EXPECT_FALSE(two.state()->stateFlags & SCM_STF_NO_STAGE_OUTPUTS);
}

// ---------------------------------------------------------------------------
// IF to MOVC.
// ---------------------------------------------------------------------------
namespace {

// Emits IF, MOV, ELSE, MOV, ENDIF, RET. Tests rely on this order to reach the two branch
// instructions by their links, and on the length of six to see whether the rewrite took place.
void ifElse(HirShader& s, u32 test, const char* m = "xy") {
    ifOn(s, test, SCM_HK_TEMP, 0, "x");
    mov(s, SCM_HK_TEMP, 1, m, SCM_HK_TEMP, 2);
    s.add(SCM_HOP_ELSE);
    mov(s, SCM_HK_TEMP, 1, m, SCM_HK_TEMP, 3);
    s.add(SCM_HOP_ENDIF);
    s.add(SCM_HOP_RET);
}

// The set needs zero as well as other values, because the condition register is filled from it and
// both branches have to be taken.
const std::vector<u32> kValues = {0u, 0xFFFFFFFFu, 0x3F800000u, 0x12345678u, 0xC0000000u, 0x7F000000u};

}  // namespace

TEST(HirIfToMovc, IfElseOfOneTemporaryBecomesMovc) {
    // After the rewrite both branch instructions run, each into a fresh temporary, and the MOVC
    // picks one. Writing straight into r1 would let the second MOV overwrite the first whatever
    // the condition says.
    HirShader s(kVs40);
    ifElse(s, kNZ);
    ASSERT_EQ(preprocess(s), SCM_OK);
    EXPECT_EQ(text(s.get()), "mov t4096.xy, r2.xyzw | mov t4097.xy, r3.xyzw | movc r1.xy, r0.x, t4096.xyzw, "
                             "t4097.xyzw | ret");
    // Removing IF, ELSE and ENDIF and adding the MOVC changes the links in both directions, which
    // the listing alone would not show.
    EXPECT_TRUE(wellLinked(s.get()));

    HirShader z(kPs50);   // tests zero: the sources swap; pixel-shader temporaries start at 4099
    ifElse(z, kZ);
    ASSERT_EQ(preprocess(z), SCM_OK);
    EXPECT_EQ(text(z.get()), "mov t4099.xy, r2.xyzw | mov t4100.xy, r3.xyzw | movc r1.xy, r0.x, t4100.xyzw, "
                             "t4099.xyzw | ret");
}

TEST(HirIfToMovc, RewriteKeepsEveryChannelOnTheInterpreter) {
    // Runs each write mask with both tests, so a mistake in the order of the two sources or in a
    // channel mask shows up as a different register value.
    for (u32 test : {kNZ, kZ}) {
        for (const char* m : {"x", "yz", "yw", "xzw", "xyzw"}) {
            expectSameResults(
                kVs40, [&](HirShader& s) { ifElse(s, test, m); },
                [](HirShader& s) { ASSERT_EQ(preprocess(s), SCM_OK); }, kValues);
            // Equal results alone would also hold if nothing had been rewritten. The list must
            // therefore have shrunk from six instructions to four: two MOVs, the MOVC and RET.
            HirShader probe(kVs40);
            ifElse(probe, test, m);
            ASSERT_EQ(preprocess(probe), SCM_OK);
            ASSERT_EQ(listing(probe.get()).size(), 4u) << "the rewrite applies for mask " << m;
        }
    }
}

// Each row breaks one condition of the pattern. The rewrite needs one plain temporary written with
// the same mask in both branches, by instructions with a single result that may run
// unconditionally.
TEST(HirIfToMovc, PatternsThatDoNotQualifyStay) {
    struct Case {
        const char* name;
        void (*change)(HirShader&, INSTR_DESCRIPTOR* x, INSTR_DESCRIPTOR* y);
    };
    const Case cases[] = {
        {"other register", [](HirShader&, INSTR_DESCRIPTOR*, INSTR_DESCRIPTOR* y) { y->dst[0].regNum = 5; }},
        {"other mask", [](HirShader&, INSTR_DESCRIPTOR*, INSTR_DESCRIPTOR* y) { y->dst[0].writeMask = 1; }},
        {"saturate", [](HirShader&, INSTR_DESCRIPTOR* x, INSTR_DESCRIPTOR*) { x->dst[0].resultMod = SCM_RESMOD_SATURATE; }},
        {"output", [](HirShader&, INSTR_DESCRIPTOR* x, INSTR_DESCRIPTOR* y) {
             x->dst[0].regKind = y->dst[0].regKind = SCM_HK_OUTPUT;
         }},
        {"sample", [](HirShader&, INSTR_DESCRIPTOR* x, INSTR_DESCRIPTOR*) { x->opcode = 197; }},
        {"two results", [](HirShader&, INSTR_DESCRIPTOR* x, INSTR_DESCRIPTOR*) { x->opcode = SCM_HOP_IMUL; }},
        {"sample in the else branch", [](HirShader&, INSTR_DESCRIPTOR*, INSTR_DESCRIPTOR* y) { y->opcode = 197; }},
    };
    for (const Case& c : cases) {
        HirShader s(kVs40);
        ifElse(s, kNZ);
        // The first instruction is the IF, so x is the then-branch MOV and x->next->next, past the
        // ELSE, is the else-branch MOV.
        INSTR_DESCRIPTOR* x = scmHirFirst_krv(s.get())->next;
        c.change(s, x, x->next->next);
        // The text is taken after the change and before the stage runs, so the comparison sees
        // only what the stage did.
        std::string before = text(s.get());
        ASSERT_EQ(preprocess(s), SCM_OK) << c.name;
        EXPECT_EQ(text(s.get()), before) << c.name;
    }
    // With no ELSE there is no second value to select, and the region stays as it is.
    HirShader noElse(kVs40);
    ifOn(noElse, kNZ, SCM_HK_TEMP, 0);
    mov(noElse, SCM_HK_TEMP, 1, "x", SCM_HK_TEMP, 2);
    noElse.add(SCM_HOP_ENDIF);
    std::string before = text(noElse.get());
    ASSERT_EQ(preprocess(noElse), SCM_OK);
    EXPECT_EQ(text(noElse.get()), before);
}

// The indexed input read sits inside a branch that gets rewritten. Its fact must still reach the
// shader flags, because later stages go by the flags and the instruction remains in the list.
TEST(HirIfToMovc, TheBranchInstructionsKeepTheirFacts) {
    HirShader s(kVs40);
    ifOn(s, kNZ, SCM_HK_TEMP, 0);
    INSTR_DESCRIPTOR* x = mov(s, SCM_HK_TEMP, 1, "x", SCM_HK_INPUT, 0);
    x->src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
    s.add(SCM_HOP_ELSE);
    mov(s, SCM_HK_TEMP, 1, "x", SCM_HK_TEMP, 3);
    s.add(SCM_HOP_ENDIF);
    ASSERT_EQ(preprocess(s), SCM_OK);
    EXPECT_EQ(listing(s.get()).size(), 3u);
    EXPECT_TRUE(s->shaderFlags & SCM_SHF_INPUT_RELATIVE);
}

// ---------------------------------------------------------------------------
// MOVC then AND, checked on the MIR interpreter.
// ---------------------------------------------------------------------------
namespace {

// movc r1.x, r0.y, l(zero), l(ones) ; and r2.<m>, r1.x, r3
void movcAnd(HirShader& s, u32 ones, u32 zero = 0, const char* andSrc0 = "x", u32 andReg = 1) {
    // Source 1 is taken when the condition is not zero and source 2 when it is. With the default
    // values r1.x is therefore 0 for a non-zero r0.y and all ones for r0.y = 0, a mask the AND can
    // apply.
    INSTR_DESCRIPTOR* m = dst(s.add(SCM_HOP_MOVC), SCM_HK_TEMP, 1, "x");
    src(m, 0, SCM_HK_TEMP, 0, "y");
    imm(m, 1, zero);
    imm(m, 2, ones);
    src(src(dst(s.add(SCM_HOP_AND), SCM_HK_TEMP, 2, "xyzw"), 0, SCM_HK_TEMP, andReg, andSrc0), 1, SCM_HK_TEMP, 3);
    s.add(SCM_HOP_RET);
}

}  // namespace

// The mask is either all ones or zero, so "mask & r3" equals "mask != 0 ? r3 : 0". The new MOVC
// takes r3 as source 1 and zero as source 2, and the first MOVC stays because r1 may be read
// elsewhere.
TEST(HirMovcAnd, ProvablyEqualFormBecomesMovcOfTheMask) {
    HirShader s(kPs50);
    movcAnd(s, 0xFFFFFFFFu);
    ASSERT_EQ(preprocess(s), SCM_OK);
    EXPECT_EQ(text(s.get()), "movc r1.x, r0.y, l(0), l(-1) | movc r2.xyzw, r1.x, r3.xyzw, l(0) | ret");
    expectSameResults(
        kPs50, [](HirShader& h) { movcAnd(h, 0xFFFFFFFFu); }, [](HirShader& h) { ASSERT_EQ(preprocess(h), SCM_OK); },
        kValues, 48);
}

TEST(HirMovcAnd, TheLiteralReadingInvertsTheAnd) {
    // The form "movc d, t.x, l(0), m" is what the AND would become with
    // source 1 and source 2 taken in the order first stated: the oracle shows
    // it computes (t == 0 ? m : 0), the inverse of t & m.
    auto literal = [](HirShader& h) {
        // Turns the AND into a MOVC in place. AND has two sources, so the presence bit of the
        // third must be set before r3 is moved there and slot 1 is given the zero.
        INSTR_DESCRIPTOR* a = scmHirFirst_krv(h.get())->next;
        a->opcode = SCM_HOP_MOVC;
        a->operandMask |= SCM_OPMASK_SRC(2);
        a->src[2] = a->src[1];
        imm(a, 1, 0);
    };
    Evaluator before, after;
    HirShader a(kPs50), b(kPs50);
    movcAnd(a, 0xFFFFFFFFu);
    movcAnd(b, 0xFFFFFFFFu);
    literal(b);
    for (Evaluator* e : {&before, &after}) {
        // The arguments of setReg are register, channel and value.
        e->setReg(0, 1, 0);          // r0.y = 0: t = all ones
        e->setReg(3, 0, 0x3F800000u);
    }
    before.run(a.get());
    after.run(b.get());
    // With t all ones the AND passes r3.x through unchanged. The swapped MOVC sees a non-zero
    // condition and takes source 1, the zero.
    EXPECT_EQ(before.reg(0, 2, 0), 0x3F800000u);
    EXPECT_EQ(after.reg(0, 2, 0), 0u);
}

// Each row takes away one part of the proof. With 5 in place of all ones, for example, the AND
// keeps only bits 0 and 2 of r3, and a selection would return the whole value.
TEST(HirMovcAnd, OtherFormsKeepTheAnd) {
    struct Case {
        const char* name;
        u32 ones, zero;
        const char* andSrc0;
        u32 andReg;
    };
    const Case cases[] = {
        {"source 2 not all ones", 5u, 0u, "x", 1},
        {"source 1 not zero", 0xFFFFFFFFu, 1u, "x", 1},
        {"and reads the condition", 0xFFFFFFFFu, 0u, "y", 0},
        {"and reads another channel", 0xFFFFFFFFu, 0u, "y", 1},
        {"and reads two channels", 0xFFFFFFFFu, 0u, "xy", 1},
    };
    for (const Case& c : cases) {
        auto build = [&](HirShader& h) { movcAnd(h, c.ones, c.zero, c.andSrc0, c.andReg); };
        HirShader s(kPs50);
        build(s);
        ASSERT_EQ(preprocess(s), SCM_OK) << c.name;
        EXPECT_EQ(scmHirFirst_krv(s.get())->next->opcode, SCM_HOP_AND) << c.name;
        // Checks the values too, so a rewrite of another kind that left the AND in place could not
        // slip through.
        expectSameResults(kPs50, build, [](HirShader& h) { ASSERT_EQ(preprocess(h), SCM_OK); }, kValues);
    }
    // A modifier on the AND's mask source, a MOVC writing two channels, or
    // anything between the two keeps the AND as well.
    HirShader neg(kPs50);
    movcAnd(neg, 0xFFFFFFFFu);
    scmHirFirst_krv(neg.get())->next->src[1].modifier = SCM_SRCMOD_NEG;
    ASSERT_EQ(preprocess(neg), SCM_OK);
    EXPECT_EQ(scmHirFirst_krv(neg.get())->next->opcode, SCM_HOP_AND);
    HirShader wide(kPs50);
    movcAnd(wide, 0xFFFFFFFFu);
    // Mask 3 makes the MOVC write r1.x and r1.y, which no longer fits the single-channel pattern.
    scmHirFirst_krv(wide.get())->dst[0].writeMask = 3;
    ASSERT_EQ(preprocess(wide), SCM_OK);
    EXPECT_EQ(scmHirFirst_krv(wide.get())->next->opcode, SCM_HOP_AND);
}

// ---------------------------------------------------------------------------
// Hull-shader phases.
// ---------------------------------------------------------------------------
namespace {

// Builds the declarations, an optional control-point phase, then the fork phases and after them
// the join phases. Only phase 0 calls the subroutine, whose label comes behind all phases.
void hullShader(HirShader& s, bool controlPoint = true, u32 forks = 2, u32 joins = 0, bool subroutine = false) {
    s.add(SCM_HOP_HS_DECLS);
    s.add(275);   // dcl_input_control_point_count
    if (controlPoint) {
        s.add(SCM_HOP_HS_CONTROL_POINT_PHASE);
        dst(s.add(SCM_HOP_DCL_OUTPUT), SCM_HK_OUTPUT, 0);
        mov(s, SCM_HK_OUTPUT, 0, "xyzw", SCM_HK_INPUT, 0);
        s.add(SCM_HOP_RET);
    }
    // The phase index is also the literal moved to r0.x, so a listing shows which body ended up
    // behind which label.
    for (u32 i = 0; i < forks + joins; ++i) {
        s.add(i < forks ? SCM_HOP_HS_FORK_PHASE : SCM_HOP_HS_JOIN_PHASE);
        imm(s.add(SCM_HOP_DCL_FORK_INSTANCES), 0, 2);
        imm(s.add(SCM_HOP_DCL_TEMPS), 0, 1);
        movImm(s, 0, "x", i);
        if (subroutine && i == 0)
            label(s.add(SCM_HOP_CALL), 0);
        s.add(SCM_HOP_RET);
    }
    if (subroutine) {
        label(s.add(SCM_HOP_LABEL), 0);
        movImm(s, 1, "x", 9);
        s.add(SCM_HOP_RET);
    }
}

}  // namespace

TEST(HirHullPhases, PhasesBecomeRoutinesAfterMain) {
    HirShader s(kHs50);
    hullShader(s);
    // Starts from an estimate of 1 for main alone. The control-point phase and the two fork phases
    // add three.
    u32 e = 1;
    ASSERT_EQ(scmHirHsPhasesToRoutines_krv(s.ci(), s.get(), &e), SCM_OK);
    EXPECT_EQ(e, 4u);
    EXPECT_EQ(s.state()->hsPhasesAsRoutines, 1u);
    // Declarations stay in main, each group followed by a call, and the code of the phases moves
    // behind labels after main's own RET. The control-point phase gets label 4096 and the fork
    // phases count up from 4097.
    EXPECT_EQ(text(s.get()),
              "hs_decls | op275 | hs_cp_phase | dcl_output o0.xyzw | call l4096 | hs_fork_phase | "
              "dcl_fork_instances l(2) | dcl_temps l(1) | call l4097 | hs_fork_phase | dcl_fork_instances l(2) | "
              "dcl_temps l(1) | call l4098 | ret | label l4096 | mov o0.xyzw, v0.xyzw | ret | label l4097 | "
              "mov r0.x, l(0) | ret | label l4098 | mov r0.x, l(1) | ret");
    EXPECT_TRUE(wellLinked(s.get()));
}

TEST(HirHullPhases, EmptyControlPointPhaseJoinPhasesAndSubroutines) {
    HirShader s(kHs50);
    s.add(SCM_HOP_HS_DECLS);
    // No call and no label 4096 may appear for this phase, and it does not add to the estimate.
    s.add(SCM_HOP_HS_CONTROL_POINT_PHASE);   // empty: dropped
    s.add(SCM_HOP_HS_FORK_PHASE);
    movImm(s, 0, "x", 1);                    // no RET: one is added
    s.add(SCM_HOP_HS_JOIN_PHASE);
    label(s.add(SCM_HOP_CALL), 0);
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 0);
    movImm(s, 1, "x", 2);
    s.add(SCM_HOP_RET);
    u32 e = 2;
    ASSERT_EQ(scmHirHsPhasesToRoutines_krv(s.ci(), s.get(), &e), SCM_OK);
    // The estimate comes in as 2, for main and the subroutine, and grows by the fork and the join
    // phase. Join labels start at 4225, which is 128 above the first fork label, and the
    // subroutine keeps label 0 so that the call inside the join phase still finds it.
    EXPECT_EQ(e, 4u);
    EXPECT_EQ(text(s.get()), "hs_decls | hs_fork_phase | call l4097 | hs_join_phase | call l4225 | ret | label l4097 | "
                             "mov r0.x, l(1) | ret | label l4225 | call l0 | ret | label l0 | mov r1.x, l(2) | ret");

    // The routines found: flags of the phases; the subroutine keeps its label.
    ASSERT_EQ(scmHirSetupRoutines_krv(s.ci(), s.get(), e), SCM_OK);
    // The order in the list gives the indices: 0 is main, 1 the fork phase, 2 the join phase and 3
    // the subroutine.
    ASSERT_EQ(s->routineCount, 4u);
    EXPECT_TRUE(s.routine(1)->routineFlags & SCM_RTF_FORK_PHASE);
    EXPECT_TRUE(s.routine(2)->routineFlags & SCM_RTF_JOIN_PHASE);
    EXPECT_FALSE(s.routine(3)->routineFlags & (SCM_RTF_FORK_PHASE | SCM_RTF_JOIN_PHASE | SCM_RTF_CP_PHASE));
    EXPECT_EQ(s.routine(1)->label, 4097u);
    EXPECT_EQ(s.routine(3)->label, 0u);
}

// The three shaders left alone are a vertex shader with a phase opcode, a hull shader whose label
// comes before the phase, and a hull shader with declarations but no phase. Neither the list nor
// the estimate nor the state may change.
TEST(HirHullPhases, ShadersWithoutPhasesStayAsTheyAre) {
    HirShader vs(kVs40);
    vs.add(SCM_HOP_HS_FORK_PHASE);
    vs.add(SCM_HOP_RET);
    HirShader hs(kHs50);
    label(hs.add(SCM_HOP_LABEL), 0);
    hs.add(SCM_HOP_HS_FORK_PHASE);
    HirShader none(kHs50);
    none.add(SCM_HOP_HS_DECLS);
    none.add(SCM_HOP_RET);
    for (HirShader* s : {&vs, &hs, &none}) {
        std::string before = text(s->get());
        u32 e = 1;
        ASSERT_EQ(scmHirHsPhasesToRoutines_krv(s->ci(), s->get(), &e), SCM_OK);
        EXPECT_EQ(text(s->get()), before);
        EXPECT_EQ(e, 1u);
        EXPECT_EQ(s->state()->hsPhasesAsRoutines, 0u);
    }
}

// ---------------------------------------------------------------------------
// Routines and inlining.
// ---------------------------------------------------------------------------
namespace {

// main: <mainBody> ret; then subroutines l0, l1 ... each of `sizes[i]` movs and ret.
void withSubroutines(HirShader& s, const std::vector<std::vector<u32>>& mainCalls, const std::vector<u32>& sizes,
                     const std::vector<std::vector<u32>>& subCalls = {}) {
    // Only the first entry of mainCalls is used, and an empty list means that main calls nothing.
    for (u32 l : mainCalls.empty() ? std::vector<u32>{} : mainCalls[0])
        label(s.add(SCM_HOP_CALL), l);
    s.add(SCM_HOP_RET);
    // A subroutine of size n has n additions and a RET, with its own calls in between. The literal
    // 100 x i + k tells which routine and position an instruction came from once it has been
    // inlined.
    for (u32 i = 0; i < sizes.size(); ++i) {
        label(s.add(SCM_HOP_LABEL), i);
        for (u32 k = 0; k < sizes[i]; ++k)
            iadd(s, i, 100 * i + k);
        if (i < subCalls.size())
            for (u32 l : subCalls[i])
                label(s.add(SCM_HOP_CALL), l);
        s.add(SCM_HOP_RET);
    }
}

}  // namespace

// Main has no label, which is stored as SCM_NONE, and its call depth is 0. A recursion depth of
// SCM_NONE means that no recursion was found.
TEST(HirRoutines, ListWithoutLabelsIsOneRoutine) {
    HirShader s(kPs50, kInline);
    movImm(s, 0, "x", 1);
    s.add(SCM_HOP_RET);
    ASSERT_EQ(routinesOf(s), SCM_OK);
    ASSERT_EQ(s->routineCount, 1u);
    EXPECT_EQ(s.routine(0)->firstHir, scmHirFirst_krv(s.get()));
    EXPECT_EQ(s.routine(0)->lastHir->opcode, SCM_HOP_RET);
    EXPECT_EQ(s.routine(0)->label, SCM_NONE);
    EXPECT_EQ(s.routine(0)->minCallDepth, 0u);
    EXPECT_EQ(s->recursionDepth, SCM_NONE);
}

TEST(HirRoutines, RoutinesFoundAtLabelsWithTheirCounts) {
    HirShader s(kPs50);
    // Function bodies use the first label numbers, so ordinary labels are moved up by their count:
    // l0 becomes 2 and l5 becomes 7.
    s->funcBodyCount = 2;
    s.add(SCM_HOP_IF);
    s.add(SCM_HOP_ENDIF);
    label(s.add(SCM_HOP_CALL), 0);
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 0);
    s.add(SCM_HOP_LOOP);
    s.add(SCM_HOP_ENDLOOP);
    s.add(SCM_HOP_SWITCH);
    s.add(SCM_HOP_ENDSWITCH);
    // The conditional return and the RET after it make two returns, which sets the flag for
    // several returns in place of the one for a single return.
    src(s.add(SCM_HOP_RETC), 0, SCM_HK_TEMP, 0);
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 5);
    s.add(SCM_HOP_RET);
    ASSERT_EQ(scmHirSetupRoutines_krv(s.ci(), s.get(), 3), SCM_OK);
    ASSERT_EQ(s->routineCount, 3u);
    EXPECT_EQ(s.routine(0)->ifCount, 1u);
    EXPECT_TRUE(s.routine(0)->routineFlags & SCM_RTF_ONE_RETURN);
    EXPECT_EQ(s.routine(1)->label, 2u);   // l0 + the function-body count
    EXPECT_EQ(s.routine(1)->loopCount, 1u);
    EXPECT_EQ(s.routine(1)->switchCount, 1u);
    EXPECT_TRUE(s.routine(1)->routineFlags & SCM_RTF_SEVERAL_RETURNS);
    EXPECT_TRUE(s.routine(1)->routineFlags & SCM_RTF_LEAF);
    EXPECT_FALSE(s.routine(0)->routineFlags & SCM_RTF_LEAF);
    EXPECT_EQ(s.routine(2)->label, 7u);
    // Routines lie one behind the other in a single list, so the next one begins right after the
    // last instruction of the one before.
    EXPECT_EQ(s.routine(2)->firstHir, s.routine(1)->lastHir->next);
    EXPECT_EQ(s.routine(1)->plainCalls, 1u);
    EXPECT_EQ(s.routine(2)->plainCalls, 0u);
}

// A label of the function-body kind is not shifted: the routine takes the body number as its
// label, and the body record gets the routine index in return, so either can be found from the
// other.
TEST(HirRoutines, FunctionBodiesTakeTheirRoutineIndex) {
    HirShader s(kPs50);
    ASSERT_EQ(scmAllocFunctionBody_krv(s.get(), 1), 1u);
    s->funcBodyCount = 2;
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 1, SCM_HK_FUNCTION_BODY);
    s.add(SCM_HOP_RET);
    ASSERT_EQ(scmHirSetupRoutines_krv(s.ci(), s.get(), 2), SCM_OK);
    EXPECT_EQ(s.routine(1)->label, 1u);
    EXPECT_EQ(s->funcBodies[1].routineIndex, 1u);

    HirShader bad(kPs50);
    bad.add(SCM_HOP_RET);
    label(bad.add(SCM_HOP_LABEL), 3, SCM_HK_FUNCTION_BODY);   // never declared
    bad.add(SCM_HOP_RET);
    EXPECT_EQ(scmHirSetupRoutines_krv(bad.ci(), bad.get(), 2), SCM_E_NOTSUPPORTED);
}

// Main calls l7 but only l0 exists. The call cannot be resolved to a routine, so the sequence
// refuses the shader.
TEST(HirRoutines, CallToUndefinedLabelIsRefused) {
    HirShader s(kPs50, kInline);
    withSubroutines(s, {{7}}, {1});
    EXPECT_EQ(routinesOf(s), SCM_E_NOTSUPPORTED);
}

// The body replaces the call, and the CALL, the LABEL and the subroutine's own RET all disappear.
// Only main's RET is left.
TEST(HirInlining, SubroutineCalledOnceIsInlined) {
    HirShader s(kPs50, kInline);
    withSubroutines(s, {{0}}, {2});
    ASSERT_EQ(routinesOf(s), SCM_OK);
    EXPECT_EQ(s->routineCount, 1u);
    EXPECT_EQ(text(s.get()), "iadd r0.x, r0.x, l(0) | iadd r0.x, r0.x, l(1) | ret");
    EXPECT_EQ(s.routine(0)->lastHir->opcode, SCM_HOP_RET);
    EXPECT_EQ(s.routine(1)->blocks, nullptr);   // the inlined routine's blocks were freed
    EXPECT_TRUE(wellLinked(s.get()));
}

TEST(HirInlining, WithoutTheOptionNothingIsInlined) {
    HirShader s(kPs50);
    withSubroutines(s, {{0}}, {2});
    ASSERT_EQ(routinesOf(s), SCM_OK);
    EXPECT_EQ(s->routineCount, 2u);
    EXPECT_FALSE(s.routine(1)->routineFlags & SCM_RTF_INLINE);
}

TEST(HirInlining, SizeTimesCallsDecides) {
    // Six instructions called twice: 6 x 2 = 12 >= 11, it stays a routine.
    HirShader big(kPs50, kInline);
    // Five additions and the RET make the six instructions that are weighed against the limit.
    withSubroutines(big, {{0, 0}}, {5});
    ASSERT_EQ(routinesOf(big), SCM_OK);
    EXPECT_EQ(big->routineCount, 2u);
    EXPECT_TRUE(big.routine(1)->routineFlags & SCM_RTF_CALLED_TWICE);
    // Two instructions called twice: 4 < 11, inlined at both calls.
    HirShader small(kPs50, kInline);
    withSubroutines(small, {{0, 0}}, {1});
    ASSERT_EQ(routinesOf(small), SCM_OK);
    EXPECT_EQ(small->routineCount, 1u);
    EXPECT_EQ(text(small.get()), "iadd r0.x, r0.x, l(0) | iadd r0.x, r0.x, l(0) | ret");
    // DX10 MOVs do not count: six of them called twice are inlined.
    HirShader movs(kPs50, kInline);
    label(movs.add(SCM_HOP_CALL), 0);
    label(movs.add(SCM_HOP_CALL), 0);
    movs.add(SCM_HOP_RET);
    label(movs.add(SCM_HOP_LABEL), 0);
    for (u32 k = 0; k < 6; ++k)
        movImm(movs, 1, "x", k);
    movs.add(SCM_HOP_RET);
    ASSERT_EQ(routinesOf(movs), SCM_OK);
    EXPECT_EQ(movs->routineCount, 1u);
    // Two copies of the six MOVs and main's RET give 13.
    EXPECT_EQ(listing(movs.get()).size(), 13u);
}

TEST(HirInlining, ConditionalCallBecomesIfBodyEndif) {
    HirShader s(kPs50, kInline);
    // CALLC has the condition in source 0 and the label in source 1. The DX9 CALLNZ in the next
    // test has them the other way round.
    INSTR_DESCRIPTOR* c = s.add(SCM_HOP_CALLC);
    src(c, 0, SCM_HK_TEMP, 4, "z");
    src(c, 1, SCM_HK_LABEL, 0);
    c->control = kNZ;
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 0);
    movImm(s, 1, "x", 3);
    s.add(SCM_HOP_RET);
    ASSERT_EQ(routinesOf(s), SCM_OK);
    EXPECT_EQ(text(s.get()), "if_nz r4.z | mov r1.x, l(3) | endif | ret");
}

TEST(HirInlining, PredicateCallnzBecomesPredicatedCallAndIfWhenInlined) {
    // DX9: callnz l0, !p0.y stays a predicated call without the option...
    HirShader kept(kPs30);
    // The NOT modifier on the predicate source becomes the negate bit in the predicate flags of
    // the call, and the predicate register is no longer a source.
    src(label(kept.add(SCM_HOP_CALLNZ9), 0), 1, SCM_HK_PREDICATE, 4096, "y", SCM_SRCMOD_NOT);
    kept.add(SCM_HOP_RET9);
    label(kept.add(SCM_HOP_LABEL9), 0);
    // movImm makes a DX10 MOV, so its opcode is replaced to keep the DX9 list consistent.
    movImm(kept, 1, "x", 3)->opcode = SCM_HOP_MOV9;
    kept.add(SCM_HOP_RET9);
    ASSERT_EQ(routinesOf(kept), SCM_OK);
    INSTR_DESCRIPTOR* call = scmHirFirst_krv(kept.get());
    EXPECT_EQ(call->opcode, SCM_HOP_CALL9);
    EXPECT_EQ(call->predFlags, SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE);
    EXPECT_EQ(call->predReg, 4096u);
    EXPECT_EQ(call->predSwizzle, 0x55u);   // y in all four fields
    EXPECT_TRUE(kept.routine(1)->routineFlags & SCM_RTF_CALLED_PREDICATED);
    // A predicated call is recorded by its own flag and does not count as a conditional call.
    EXPECT_EQ(kept.routine(1)->condCalls, 0u);
    // ... and an IF on the predicate around the body with it.
    HirShader in(kPs30, kInline);
    src(label(in.add(SCM_HOP_CALLNZ9), 0), 1, SCM_HK_PREDICATE, 4096, "y", SCM_SRCMOD_NOT);
    in.add(SCM_HOP_RET9);
    label(in.add(SCM_HOP_LABEL9), 0);
    movImm(in, 1, "x", 3)->opcode = SCM_HOP_MOV9;
    in.add(SCM_HOP_RET9);
    ASSERT_EQ(routinesOf(in), SCM_OK);
    EXPECT_EQ(text(in.get()), "if !p4096.y | mov r1.x, l(3) | endif | ret");
}

TEST(HirInlining, NestedCallsExpandInPlace) {
    // main calls l0; l0 calls l1; both one-return and small.
    HirShader s(kPs50, kInline);
    // The body of l0 is its addition followed by the call of l1. The literal 100 in the result is
    // the first instruction of l1, expanded behind that of l0.
    withSubroutines(s, {{0}}, {1, 1}, {{1}, {}});
    ASSERT_EQ(routinesOf(s), SCM_OK);
    EXPECT_EQ(s->routineCount, 1u);
    EXPECT_EQ(text(s.get()), "iadd r0.x, r0.x, l(0) | iadd r1.x, r1.x, l(100) | ret");
}

TEST(HirInlining, RemainingRoutinesMoveDownWithTheirRecords) {
    // l0 is inlined; l1 is called twice with a large body and stays.
    HirShader s(kPs50, kInline);
    // l1 has six additions and a RET: 7 x 2 = 14, which is not below 11, so it is kept. l0 has two
    // instructions and one call and is inlined.
    withSubroutines(s, {{0, 1, 1}}, {1, 6});
    ASSERT_EQ(routinesOf(s), SCM_OK);
    ASSERT_EQ(s->routineCount, 2u);
    // l1 was routine 2 and becomes routine 1 once l0 is gone. Its record must move as a whole,
    // with its label, first instruction, blocks and flags, or later stages would find the data of
    // l0 at this index.
    EXPECT_EQ(s.routine(1)->label, 1u);
    EXPECT_EQ(s.routine(1)->firstHir->opcode, SCM_HOP_LABEL);
    EXPECT_EQ(s.routine(1)->firstHir->src[0].regNum, 1u);
    EXPECT_NE(s.routine(1)->blocks, nullptr);
    EXPECT_TRUE(s.routine(1)->routineFlags & SCM_RTF_LEAF);
    EXPECT_EQ(text(s.get()), "iadd r0.x, r0.x, l(0) | call l1 | call l1 | ret | label l1 | iadd r1.x, r1.x, l(100) | "
                             "iadd r1.x, r1.x, l(101) | iadd r1.x, r1.x, l(102) | iadd r1.x, r1.x, l(103) | "
                             "iadd r1.x, r1.x, l(104) | iadd r1.x, r1.x, l(105) | ret");
    EXPECT_EQ(scmHirInitRoutines_krv(s.get()), SCM_OK);   // the pipeline's second set-up
    EXPECT_EQ(s.routine(1)->minCallDepth, 1u);
}

TEST(HirInlining, RecursionAndFunctionBodiesAreNotInlined) {
    HirShader rec(kPs50, kInline);
    // l0 calls itself, so expanding the call would bring in the same call again without end. The
    // routine stays and is marked recursive.
    withSubroutines(rec, {{0}}, {1}, {{0}});
    ASSERT_EQ(routinesOf(rec), SCM_OK);
    EXPECT_EQ(rec->routineCount, 2u);
    EXPECT_TRUE(rec.routine(1)->routineFlags & SCM_RTF_RECURSIVE);

    // A function body is the target of interface calls, which choose their routine at run time, so
    // it has to stay a routine of its own.
    HirShader fb(kPs50, kInline);
    ASSERT_EQ(scmAllocFunctionBody_krv(fb.get(), 0), 1u);
    fb->funcBodyCount = 1;
    fb.add(SCM_HOP_RET);
    label(fb.add(SCM_HOP_LABEL), 0, SCM_HK_FUNCTION_BODY);
    fb.add(SCM_HOP_RET);
    ASSERT_EQ(routinesOf(fb), SCM_OK);
    EXPECT_EQ(fb->routineCount, 2u);
}

TEST(HirInlining, InlinedSwitchesGetTheirOwnCaseChains) {
    HirShader s(kPs50, kInline);
    label(s.add(SCM_HOP_CALL), 0);
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 0);
    INSTR_DESCRIPTOR* sw = src(s.add(SCM_HOP_SWITCH), 0, SCM_HK_TEMP, 0);
    INSTR_DESCRIPTOR* c0 = imm(s.add(SCM_HOP_CASE), 0, 0);
    s.add(SCM_HOP_BREAK);
    INSTR_DESCRIPTOR* c1 = imm(s.add(SCM_HOP_CASE), 0, 1);
    s.add(SCM_HOP_BREAK);
    s.add(SCM_HOP_ENDSWITCH);
    s.add(SCM_HOP_RET);
    // A SWITCH points to its first CASE and each CASE to the next. Inlining copies the
    // instructions, so these pointers must lead to the copies and not to the originals, which
    // leave the list.
    sw->firstCase = c0;
    c0->nextCase = c1;
    ASSERT_EQ(routinesOf(s), SCM_OK);
    ASSERT_EQ(s->routineCount, 1u);
    INSTR_DESCRIPTOR* copy = scmHirFirst_krv(s.get());
    ASSERT_EQ(copy->opcode, SCM_HOP_SWITCH);
    EXPECT_NE(copy, sw);
    ASSERT_NE(copy->firstCase, nullptr);
    // In the copied list SWITCH is followed by CASE, BREAK and the second CASE, so the first case
    // is one link away and the next one three. The chain ends there.
    EXPECT_EQ(copy->firstCase, copy->next);
    EXPECT_EQ(copy->firstCase->nextCase, copy->next->next->next);
    EXPECT_EQ(copy->firstCase->nextCase->nextCase, nullptr);
}

TEST(HirInlining, ConstructLimitsKeepRoutines) {
    HirShader s(kPs50, kInline);
    // Each IF is closed at once. The limit is therefore on the number of IFs in a routine, not on
    // how deeply they are nested.
    for (u32 i = 0; i < 40; ++i) {
        ifOn(s, kNZ, SCM_HK_TEMP, 0);
        s.add(SCM_HOP_ENDIF);
    }
    label(s.add(SCM_HOP_CALL), 0);
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 0);
    for (u32 i = 0; i < 30; ++i) {
        ifOn(s, kNZ, SCM_HK_TEMP, 0);
        s.add(SCM_HOP_ENDIF);
    }
    s.add(SCM_HOP_RET);
    ASSERT_EQ(routinesOf(s), SCM_OK);
    EXPECT_EQ(s->routineCount, 2u);   // 40 + 30 IFs would exceed 63
}

// ---------------------------------------------------------------------------
// Routine set-up and call depths.
// ---------------------------------------------------------------------------
TEST(HirRoutineSetup, BlocksLinksAndRows) {
    HirShader s(kPs50);
    // Main calls only the first of three subroutines. The other two stay in the list as routines
    // without a caller.
    withSubroutines(s, {{0}}, {1, 1, 1});
    ASSERT_EQ(routinesOf(s), SCM_OK);
    ASSERT_EQ(s->routineCount, 4u);
    // After the set-up the first two blocks of a routine are initialised, with empty links, and
    // the third is still free. The caller and callee lists are empty, which -1 stands for.
    for (u32 r = 0; r < 4; ++r) {
        ROUTINE_KRV* rt = s.routine(r);
        ASSERT_NE(rt->blocks, nullptr);
        EXPECT_EQ(rt->blockCapacity, SCM_INITIAL_BLOCKS);
        EXPECT_EQ(rt->blocks[0].used, 1u);
        EXPECT_EQ(rt->blocks[1].succ[0], SCM_NONE);
        EXPECT_EQ(rt->blocks[1].pred[127], SCM_NONE);
        EXPECT_EQ(rt->blocks[0].postDom.head, SCM_NONE);
        EXPECT_EQ(rt->blocks[2].used, 0u);
        EXPECT_EQ(rt->callers, -1);
        EXPECT_EQ(rt->callees, -1);
        EXPECT_EQ(rt->flow, &rt->crfFlow);
        // With four routines the bits for all of them fit into one element, so the row of routine
        // r starts r elements into the shared table.
        EXPECT_EQ(rt->callBitsRow, s.state()->callBits + r);
    }
    EXPECT_EQ(s.state()->callLinkCapacity, 16u);
    EXPECT_EQ(s.state()->callLinkCount, 0u);   // the depth computation forgot its graph
    EXPECT_EQ(s.routine(1)->minCallDepth, 1u);
    EXPECT_EQ(s.routine(2)->minCallDepth, SCM_NONE);   // never called
    ASSERT_EQ(scmHirClearBlockInfo_krv(s.get()), SCM_OK);
}

namespace {

// Routines 0..n: routine i calls the routines in calls[i] (labels = routine - 1).
void callGraph(HirShader& s, const std::vector<std::vector<u32>>& calls) {
    // The lists name routines by index. Main has no label, so routine i stands behind label i - 1
    // and a call of routine c uses label c - 1.
    for (u32 i = 0; i < calls.size(); ++i) {
        if (i > 0)
            label(s.add(SCM_HOP_LABEL), i - 1);
        for (u32 c : calls[i])
            label(s.add(SCM_HOP_CALL), c - 1);
        s.add(SCM_HOP_RET);
    }
}

void setUp(HirShader& s) {
    // The estimate of 1 is lower than the number of routines in most of these tests. It is a
    // starting size and not a limit.
    ASSERT_EQ(scmHirSetupRoutines_krv(s.ci(), s.get(), 1), SCM_OK);
    ASSERT_EQ(scmHirInitRoutines_krv(s.get()), SCM_OK);
}

}  // namespace

TEST(HirCallDepth, ChainBeyond32MarksTheCallersAbove) {
    // The hull form has one more level, because the phases are themselves called from main. Its
    // limit is therefore 33 instead of 32.
    for (bool phases : {false, true}) {
        for (u32 length : {32u, 33u, 34u}) {
            HirShader s(phases ? kHs50 : kPs50);
            if (phases)
                s.state()->hsPhasesAsRoutines = 1;
            // A chain of the given length has one more routine than calls, and the last routine
            // calls nothing.
            std::vector<std::vector<u32>> calls(length + 1);
            for (u32 i = 0; i < length; ++i)
                calls[i] = {i + 1};
            callGraph(s, calls);
            setUp(s);
            EXPECT_EQ(s.routine(length)->maxCallDepth, length);
            const bool deep = length > (phases ? 33u : 32u);
            // The whole chain is marked or none of it: a caller at any level is on the way to the
            // routine that lies too deep. The last routine makes no call and stays unmarked.
            for (u32 i = 0; i < length; ++i)
                EXPECT_EQ((s.routine(i)->routineFlags & SCM_RTF_DEPTH_CHECK) != 0, deep) << length << " " << i;
            EXPECT_FALSE(s.routine(length)->routineFlags & SCM_RTF_DEPTH_CHECK);
            EXPECT_EQ(s->recursionDepth, SCM_NONE);
        }
    }
}

TEST(HirCallDepth, DepthCheckMarksEveryCallerAbove) {
    // 0 -> 1 -> 3, 0 -> 2 -> 3, 4 -> 1 (4 is never called).
    HirShader s(kPs50);
    callGraph(s, {{1, 2}, {3}, {3}, {}, {1}});
    setUp(s);
    // Clears the flag everywhere first, so that a set flag below can only come from the calls made
    // here.
    for (u32 r = 0; r < 5; ++r)
        s.routine(r)->routineFlags &= static_cast<u16>(~SCM_RTF_DEPTH_CHECK);
    // The call graph is forgotten after the depth computation: build the links again.
    const u32 links[][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {4, 1}};
    for (auto& l : links)
        ASSERT_NE(scmAddCallLink_krv(s.get(), l[0], l[1], 2), SCM_NONE);
    scmSupportCallDepthCheck_krv(s.get(), s.routine(1));
    // The walk goes up from routine 1 to its callers 0 and 4. Routine 1 itself is not marked, and
    // routine 2 is not above it.
    const bool want[5] = {true, false, false, false, true};
    for (u32 r = 0; r < 5; ++r) {
        EXPECT_EQ((s.routine(r)->routineFlags & SCM_RTF_DEPTH_CHECK) != 0, want[r]) << r;
        // The walk must reset its own marks, or the second walk below would take these routines as
        // already visited.
        EXPECT_EQ(s.routine(r)->walkMark, 0u);
    }
    // Starting from routine 3 the walk also reaches routine 2, which calls it.
    scmSupportCallDepthCheck_krv(s.get(), s.routine(3));
    EXPECT_TRUE(s.routine(2)->routineFlags & SCM_RTF_DEPTH_CHECK);
    EXPECT_FALSE(s.routine(3)->routineFlags & SCM_RTF_DEPTH_CHECK);
    scmSupportCallDepthCheck_krv(s.get(), nullptr);   // nothing
}

TEST(HirCallDepth, RecursionMarksAndUnboundedDepths) {
    // 0 -> 1 -> 1 (itself), 1 -> 2; 0 -> 3 -> 4 -> 3; 5 is never called.
    HirShader s(kPs50);
    callGraph(s, {{1, 3}, {1, 2}, {}, {4}, {3}, {}});
    setUp(s);
    ROUTINE_KRV* r1 = s.routine(1);
    EXPECT_TRUE(r1->routineFlags & SCM_RTF_RECURSIVE);
    // A routine on a cycle has no largest depth, which SCM_NONE expresses. Routine 2 is not
    // recursive, but routine 1 can call it from any depth, so its depth is unbounded as well.
    EXPECT_EQ(r1->maxCallDepth, SCM_NONE);
    EXPECT_TRUE(r1->callBitsRow[0] & (1u << 1));
    EXPECT_TRUE(r1->routineFlags & SCM_RTF_DEPTH_CHECK);
    EXPECT_EQ(s.routine(2)->maxCallDepth, SCM_NONE);
    EXPECT_FALSE(s.routine(2)->routineFlags & SCM_RTF_RECURSIVE);
    EXPECT_TRUE(s.routine(3)->routineFlags & SCM_RTF_RECURSIVE);
    EXPECT_TRUE(s.routine(4)->routineFlags & SCM_RTF_RECURSIVE);
    // Routines 3 and 4 call each other, so each row has the bit of the other. The row records
    // direct calls, which is why routine 3 is recursive and yet its own bit is clear.
    EXPECT_TRUE(s.routine(3)->callBitsRow[0] & (1u << 4));
    EXPECT_TRUE(s.routine(4)->callBitsRow[0] & (1u << 3));
    EXPECT_FALSE(s.routine(3)->callBitsRow[0] & (1u << 3));
    EXPECT_TRUE(s.routine(0)->routineFlags & SCM_RTF_DEPTH_CHECK);
    // Routine 5 has no caller. Its smallest depth stays SCM_NONE while its largest is 0.
    EXPECT_EQ(s.routine(5)->minCallDepth, SCM_NONE);
    EXPECT_EQ(s.routine(5)->maxCallDepth, 0u);
    EXPECT_EQ(s->recursionDepth, 1u);
    // The shortest way to routine 4 is 0, 3, 4, which is two calls.
    EXPECT_EQ(s.routine(4)->minCallDepth, 2u);
}

TEST(HirCallDepth, LatticeOfCallsIsComputedWithoutWalkingEveryPath) {
    // 30 levels of two routines, each calling both routines of the next level:
    // 2^30 call paths.
    const u32 levels = 30;
    // Main and two routines per level make 61. Level l holds routines 1 + 2l and 2 + 2l, and each
    // calls 3 + 2l and 4 + 2l. The last level calls nothing.
    std::vector<std::vector<u32>> calls(1 + 2 * levels);
    calls[0] = {1, 2};
    for (u32 l = 0; l + 1 < levels; ++l) {
        calls[1 + 2 * l] = {3 + 2 * l, 4 + 2 * l};
        calls[2 + 2 * l] = {3 + 2 * l, 4 + 2 * l};
    }
    HirShader s(kPs50);
    callGraph(s, calls);
    setUp(s);
    // Every path down has the same length, so the smallest and the largest depth are both 30. That
    // is within 32, and no depth check is marked. A computation that followed each path separately
    // would not finish in reasonable time.
    EXPECT_EQ(s.routine(2 * levels)->minCallDepth, levels);
    EXPECT_EQ(s.routine(2 * levels)->maxCallDepth, levels);
    EXPECT_FALSE(s.routine(0)->routineFlags & SCM_RTF_DEPTH_CHECK);
}

TEST(HirCallDepth, InterfaceCallsReachTheirFunctionBodies) {
    HirShader s(kPs50);
    ASSERT_EQ(scmAllocInterfacesTableEntry_krv(s.get(), 0), 1u);
    ASSERT_EQ(scmAllocFunctionTableEntry_krv(s.get(), 1), 1u);
    ASSERT_EQ(scmAllocFunctionBody_krv(s.get(), 1), 1u);
    s->funcBodyCount = 2;
    s->interfaces[0].tableCount = 2;
    s->interfaces[0].firstTable = 0;
    // Interface 0 leads to table 0, table 0 links on to table 1, and each table holds one body. A
    // call through the interface may therefore end in either body.
    s->funcTables[0] = {1, 0, 1};          // one body: body 0, next table 1
    s->funcTables[1] = {1, 1, SCM_NONE};   // one body: body 1
    s->funcBodies[0].nextBody = s->funcBodies[1].nextBody = SCM_NONE;
    INSTR_DESCRIPTOR* fc = src(s.add(SCM_HOP_INTERFACE_CALL), 0, SCM_HK_INTERFACE, 0);
    fc->src[0].index2 = 0;   // interface 0, call site 0
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 0, SCM_HK_FUNCTION_BODY);
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 1, SCM_HK_FUNCTION_BODY);
    s.add(SCM_HOP_RET);
    setUp(s);
    // The INTERFACE_CALL names no label, so both bodies get their depth of 1 only if the call
    // graph follows the tables.
    EXPECT_EQ(s.routine(1)->minCallDepth, 1u);
    EXPECT_EQ(s.routine(2)->minCallDepth, 1u);

    // The cursor holds the position in the table chain. SCM_NONE starts a new search, and each
    // successful call returns 1, gives the next routine and moves the cursor on. At the end of the
    // chain the result is 0.
    u32 cursor = SCM_NONE, routine = 0;
    EXPECT_EQ(scmFindNextRoutineIndex_krv(s.get(), 0, &cursor, 0, &routine), 1u);
    EXPECT_EQ(routine, 1u);
    EXPECT_EQ(scmFindNextRoutineIndex_krv(s.get(), 0, &cursor, 0, &routine), 1u);
    EXPECT_EQ(routine, 2u);
    EXPECT_EQ(scmFindNextRoutineIndex_krv(s.get(), 0, &cursor, 0, &routine), 0u);
    cursor = SCM_NONE;
    EXPECT_EQ(scmFindNextRoutineIndex_krv(s.get(), 0, &cursor, 1, &routine), 0u);   // slot past the body count
    cursor = SCM_NONE;
    EXPECT_EQ(scmFindNextRoutineIndex_krv(s.get(), 500, &cursor, 0, &routine), 0u);  // no such interface
    // The search must check the link against the table before using it and end there, instead of
    // reading beyond the last entry.
    s->funcTables[0].nextTable = 1000;   // a link beyond the table
    cursor = 0;
    EXPECT_EQ(scmFindNextRoutineIndex_krv(s.get(), 0, &cursor, 0, &routine), 0u);
    s->funcTables[0].nextTable = 0;      // a table linked to itself
    // The count no longer bounds the search, so the loop in the table links has to be stopped in
    // some other way. The limit of 100 keeps this test finite if it is not.
    s->interfaces[0].tableCount = 0xFFFFFFFFu;
    cursor = SCM_NONE;
    u32 found = 0;
    while (scmFindNextRoutineIndex_krv(s.get(), 0, &cursor, 0, &routine) && found < 100)
        found++;
    EXPECT_LT(found, 100u);
}

TEST(HirFlowFuncs, LabelsAndBlockInitialisation) {
    HirShader s(kPs50);
    EXPECT_EQ(scmFindRoutineIndexForLabel_krv(s.get(), 0), SCM_NONE);   // no routines yet
    withSubroutines(s, {}, {1, 1});
    ASSERT_EQ(scmHirSetupRoutines_krv(s.ci(), s.get(), 3), SCM_OK);
    // Main carries SCM_NONE as its label, so a search for SCM_NONE finds routine 0. Label 1
    // belongs to routine 2, because main comes first.
    EXPECT_EQ(scmFindRoutineIndexForLabel_krv(s.get(), SCM_NONE), 0u);
    EXPECT_EQ(scmFindRoutineIndexForLabel_krv(s.get(), 1), 2u);
    EXPECT_EQ(scmFindRoutineIndexForLabel_krv(s.get(), 9), SCM_NONE);

    BASIC_BLOCK b;
    // A fill pattern other than zero shows which fields the initialisation really writes. Zeroed
    // memory would hide a field it forgets.
    std::memset(&b, 0x5A, sizeof(b));
    scmInitBasicBlock_krv(&b);
    EXPECT_EQ(b.used, 1u);
    EXPECT_EQ(b.initFlag, 1u);
    EXPECT_EQ(b.unreachable, 0u);
    EXPECT_EQ(b.firstMir, nullptr);
    EXPECT_EQ(b.succ[1], SCM_NONE);
    EXPECT_EQ(b.pred[0], SCM_NONE);
    EXPECT_EQ(b.kSet.count, 0u);
    EXPECT_EQ(b.kSet.tail, SCM_NONE);
    EXPECT_EQ(b.loopHeader, SCM_NONE);
    EXPECT_EQ(b.visited, 0x5A5A5A5Au);   // left for the walks to set
}

TEST(HirRoutineSetup, ClearBlockInfoAndForgetCallGraph) {
    HirShader s(kPs50);
    withSubroutines(s, {{0}}, {1});
    setUp(s);
    ROUTINE_KRV* rt = s.routine(0);
    // Makes blocks 0 to 5 one unbroken run of used records, with record 6 as the first free one
    // behind it.
    for (u32 b = 2; b < 6; ++b)
        rt->blocks[b].used = 1;
    rt->blocks[7].used = 1;   // beyond the first unused record: not part of the run
    ASSERT_NE(scmAddCallLink_krv(s.get(), 0, 1, 2), SCM_NONE);
    // Clears the run from block 2 on, keeps block 0 in use and empties the call links with the
    // heads of the caller and callee lists. Otherwise a head would still point at a link that no
    // longer exists.
    ASSERT_EQ(scmHirClearBlockInfo_krv(s.get()), SCM_OK);
    for (u32 b = 2; b < 6; ++b)
        EXPECT_EQ(rt->blocks[b].used, 0u);
    EXPECT_EQ(rt->blocks[7].used, 1u);
    EXPECT_EQ(rt->blocks[0].used, 1u);
    EXPECT_EQ(rt->callees, -1);
    EXPECT_EQ(s.routine(1)->callers, -1);
    EXPECT_EQ(s.state()->callLinkCount, 0u);
}

TEST(HirRoutines, CheckHirRegUsed) {
    HirShader s(kPs50);
    movImm(s, 1, "xy", 3);
    INSTR_DESCRIPTOR* b = mov(s, SCM_HK_TEMP, 2, "x", SCM_HK_TEMP, 1, "y");
    movImm(s, 1, "xyzw", 0);
    s.add(SCM_HOP_RET);
    ASSERT_EQ(scmHirSetupRoutines_krv(s.ci(), s.get(), 1), SCM_OK);
    ASSERT_EQ(scmHirInitRoutines_krv(s.get()), SCM_OK);
    // As long as the routine has no block count the function answers "used", the careful reply,
    // even though r1 is overwritten here before anything reads it.
    EXPECT_EQ(scmCheckHirRegUsed_krv(s.get(), b->next, 1, SCM_HK_TEMP, 15), 1u);   // until the blocks are counted
    s.routine(0)->hirBlockCount = 1;
    // The mask selects the channels asked about. 2 is y, the channel that b reads from r1.
    EXPECT_EQ(scmCheckHirRegUsed_krv(s.get(), b, 1, SCM_HK_TEMP, 2), 1u);           // b reads r1.y
    EXPECT_EQ(scmCheckHirRegUsed_krv(s.get(), b->next, 1, SCM_HK_TEMP, 15), 0u);   // overwritten first
    EXPECT_EQ(scmCheckHirRegUsed_krv(s.get(), b, 1, SCM_HK_TEMP, 4), 0u);           // z is never read
    EXPECT_EQ(scmCheckHirRegUsed_krv(s.get(), b, 9, SCM_HK_TEMP, 1), 0u);           // the end of the list
    b->src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
    // Gives the relative source an index register, r6.w. It counts as a read of r6 although it is
    // not an ordinary operand, and mask 8 asks for exactly that channel.
    src(b, SCM_HIR_SLOT_REL_LAST, SCM_HK_TEMP, 6, "w");
    EXPECT_EQ(scmCheckHirRegUsed_krv(s.get(), b, 6, SCM_HK_TEMP, 8), 1u);           // the index register
}

// ---------------------------------------------------------------------------
// IF on a predicate (DX9).
// ---------------------------------------------------------------------------
namespace {

// Predicate registers are numbered from 4096, so n = 0 is p4096 in the listings. The modifier can
// negate the condition.
INSTR_DESCRIPTOR* ifPred(HirShader& s, u32 n, const char* sw = "x", u32 mod = 0) {
    return src(s.add(SCM_HOP_IF9), 0, SCM_HK_PREDICATE, 4096 + n, sw, mod);
}

INSTR_DESCRIPTOR* mov9(HirShader& s, u32 d, u32 c) {
    return src(dst(s.add(SCM_HOP_MOV9), SCM_HK_TEMP, d), 0, SCM_HK_CONST, c);
}

}  // namespace

TEST(HirIfPred, RegionBecomesPredication) {
    HirShader s(kPs30);
    ifPred(s, 0);
    mov9(s, 0, 0);
    s.add(SCM_HOP_ELSE9);
    mov9(s, 0, 1);
    s.add(SCM_HOP_ENDIF9);
    ASSERT_EQ(scmHirTranslateIfPred_krv(s.get()), SCM_OK);
    // The condition is first copied to p4100, so a later write to the original predicate inside
    // the region cannot change it. ELSE and ENDIF turn into NOPs, and the instructions of the else
    // side use the negated copy.
    EXPECT_EQ(text(s.get()), "mov p4100.x, p4096.x | (p4100) mov r0.xyzw, c0.xyzw | nop | "
                             "(!p4100) mov r0.xyzw, c1.xyzw | nop");
}

TEST(HirIfPred, NestedRegionsAndOrdinaryIfs) {
    HirShader s(kVs30);
    ifPred(s, 0);
    ifPred(s, 1, "y", SCM_SRCMOD_NOT);
    mov9(s, 0, 0);
    s.add(SCM_HOP_ELSE9);
    INSTR_DESCRIPTOR* p = mov9(s, 1, 1);
    // This instruction already has a predicate. It must keep that one and take the predicate of
    // the region as a second, so it runs only when both hold.
    p->predFlags = SCM_HIRPRED_PRESENT;
    p->predReg = 4098;
    s.add(SCM_HOP_ENDIF9);
    // An IF on a boolean constant is not translated. It stays a branch inside the outer region,
    // and only the MOV in it gets the outer predicate.
    src(s.add(SCM_HOP_IF9), 0, SCM_HK_CONSTBOOL, 0);
    mov9(s, 2, 2);
    s.add(SCM_HOP_ENDIF9);
    s.add(SCM_HOP_LOOP9);
    s.add(SCM_HOP_ENDLOOP9);
    s.add(SCM_HOP_ELSE9);
    mov9(s, 3, 3);
    s.add(SCM_HOP_ENDIF9);
    mov9(s, 4, 4);
    ASSERT_EQ(scmHirTranslateIfPred_krv(s.get()), SCM_OK);
    // For the inner region p4101 is the condition ANDed with the outer p4100. At its ELSE the
    // value is computed again with the condition inverted, because a plain !p4101 would also be
    // true when the outer region is not taken. After the last ENDIF the MOV to r4 has no
    // predicate.
    EXPECT_EQ(text(s.get()),
              "mov p4100.x, p4096.x | and p4101.x, !p4097.y, p4100.x | (p4101) mov r0.xyzw, c0.xyzw | "
              "and p4101.x, p4097.y, p4100.x | (p4098) (p4101) mov r1.xyzw, c1.xyzw | nop | if b0.xyzw | "
              "(p4100) mov r2.xyzw, c2.xyzw | endif | loop | endloop | nop | (!p4100) mov r3.xyzw, c3.xyzw | nop | "
              "mov r4.xyzw, c4.xyzw");
}

TEST(HirIfPred, SameResultsOnTheInterpreter) {
    // Nested regions with predicates given by the inputs; the oracle runs the
    // IF form and the predicated form.
    auto build = [](HirShader& s) {
        // Both predicate channels come from r7, an input the interpreter fills, so the runs can
        // reach the different combinations of the nested conditions.
        mov(s, SCM_HK_PREDICATE, 4096, "xy", SCM_HK_TEMP, 7, "xyzw", SCM_HOP_MOV9);
        ifPred(s, 0, "x");
        movImm(s, 0, "x", 1)->opcode = SCM_HOP_MOV9;
        ifPred(s, 0, "y", SCM_SRCMOD_NOT);
        movImm(s, 1, "x", 2)->opcode = SCM_HOP_MOV9;
        s.add(SCM_HOP_ELSE9);
        movImm(s, 1, "y", 3)->opcode = SCM_HOP_MOV9;
        s.add(SCM_HOP_ENDIF9);
        s.add(SCM_HOP_ELSE9);
        movImm(s, 2, "x", 4)->opcode = SCM_HOP_MOV9;
        ifPred(s, 0, "y");
        movImm(s, 2, "y", 5)->opcode = SCM_HOP_MOV9;
        s.add(SCM_HOP_ENDIF9);
        s.add(SCM_HOP_ENDIF9);
        s.add(SCM_HOP_RET9);
    };
    // The inputs are limited to 0 and all ones, the two values that stand for false and true.
    expectSameResults(kPs30, build, [](HirShader& s) { ASSERT_EQ(scmHirTranslateIfPred_krv(s.get()), SCM_OK); },
                      {0u, 0xFFFFFFFFu}, 32);
}

TEST(HirIfPred, DeeperThanFourRegionsIsRefused) {
    HirShader s(kPs30);
    // The regions are never closed: it is the fifth open one that exceeds the limit.
    for (u32 i = 0; i < 5; ++i)
        ifPred(s, 0);
    EXPECT_EQ(scmHirTranslateIfPred_krv(s.get()), SCM_E_NOTSUPPORTED);
    // Four open regions are still accepted, which puts the limit exactly between the two cases.
    HirShader four(kPs30);
    for (u32 i = 0; i < 4; ++i)
        ifPred(four, 0);
    for (u32 i = 0; i < 4; ++i)
        four.add(SCM_HOP_ENDIF9);
    EXPECT_EQ(scmHirTranslateIfPred_krv(four.get()), SCM_OK);
}

// Pixel shader 1.4 is below the models this step handles and 5.0 is beyond DX9. In both cases the
// list must come back unchanged with SCM_OK.
TEST(HirIfPred, OlderAndDx10ShadersAreLeftAlone) {
    for (u32 v : {kPs14, kPs50}) {
        HirShader s(v);
        ifPred(s, 0);
        mov9(s, 0, 0);
        s.add(SCM_HOP_ENDIF9);
        std::string before = text(s.get());
        ASSERT_EQ(scmHirTranslateIfPred_krv(s.get()), SCM_OK);
        EXPECT_EQ(text(s.get()), before);
    }
}

// ---------------------------------------------------------------------------
// Out of memory.
// ---------------------------------------------------------------------------
namespace {

// main calls l0 (inlined), l0 calls l1 twice (kept), l2 is never called (dropped).
void sweepShader(HirShader& s) {
    label(s.add(SCM_HOP_CALL), 0);
    // ifElse ends in RET, which also closes main, so the label may follow directly.
    ifElse(s, kNZ);
    label(s.add(SCM_HOP_LABEL), 0);
    movImm(s, 1, "x", 1);
    label(s.add(SCM_HOP_CALL), 1);
    label(s.add(SCM_HOP_CALL), 1);
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 1);
    // Seven additions and the RET give 8 x 2 = 16 for the two calls, above the inlining limit, so
    // this routine is kept.
    for (u32 k = 0; k < 7; ++k)
        iadd(s, 2, k);
    s.add(SCM_HOP_RET);
    label(s.add(SCM_HOP_LABEL), 2);
    s.add(SCM_HOP_RET);
}

}  // namespace

TEST(HirOutOfMemory, EveryCompilerAllocationCanFail) {
    uint64_t total = 0;
    {
        HirShader s(kPs50, kInline, 4);
        sweepShader(s);
        // Building the shader allocates too, so only the difference across the stages is the
        // number of failure points to try.
        uint64_t before = s.fake.calls();
        ASSERT_EQ(routinesOf(s), SCM_OK);
        total = s.fake.calls() - before;
        // Main and l1 remain. A wrong count would mean that the sweep does not go through
        // inlining, keeping and dropping as intended.
        EXPECT_EQ(s->routineCount, 2u);
        EXPECT_EQ(s->compileStatus, 0u);
    }
    ASSERT_GT(total, 4u);
    // Each round builds a fresh shader, because a failed run leaves its list partly changed. The
    // failure is set after building, so n counts from the first allocation of the stages.
    for (uint64_t n = 1; n <= total; ++n) {
        HirShader s(kPs50, kInline, 4);
        sweepShader(s);
        s.fake.failAt(n);
        i32 r = routinesOf(s);
        // A failure may come back as the result or as a bit in the compile status. What must not
        // happen is a run that reports neither.
        EXPECT_TRUE(r == SCM_E_OUTOFMEMORY || (s->compileStatus & SCM_STATUS_OUT_OF_MEMORY)) << "allocation " << n;
    }
}

TEST(HirOutOfMemory, ScratchPoolGrowthCanFail) {
    // The HIR pool starts small: the instructions made by the rewrites, the
    // phase routines and the inlined copies need new pool blocks.
    uint64_t requests = 0;
    {
        HirShader s(kHs50, kInline, 4);
        hullShader(s, true, 2, 1, true);
        // The counter starts after the shader is built, so it sees only the pool requests made by
        // the stages.
        scmkit::ScratchCounter count;
        ASSERT_EQ(routinesOf(s), SCM_OK);
        requests = count.requests();
    }
    ASSERT_GT(requests, 0u);
    for (uint64_t n = 1; n <= requests; ++n) {
        HirShader s(kHs50, kInline, 4);
        hullShader(s, true, 2, 1, true);
        i32 r;
        {
            // The failure ends with this block, so the check and the destruction of the shader run
            // with a working pool again.
            scmkit::ScratchFailer fail(n);
            r = routinesOf(s);
        }
        // SCM_OK is accepted only together with the out-of-memory status bit, and no other error
        // code will do. A failed request therefore cannot pass as an unsupported shader.
        EXPECT_TRUE(r == SCM_E_OUTOFMEMORY || (r == SCM_OK && (s->compileStatus & SCM_STATUS_OUT_OF_MEMORY)))
            << "request " << n << " gave " << std::hex << r;
    }
}
