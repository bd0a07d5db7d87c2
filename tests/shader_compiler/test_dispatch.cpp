// Dispatch tables, their lookups, the column stubs, validators and small
// patches, and the EU opcode words.

#include <gtest/gtest.h>

#include <cstring>

#include "kit/scm_test_kit.h"
#include "scm_dispatch_names.gen.h"

using namespace scmkit;

// Checks the tables that map a shader opcode to its handler functions, then calls the simple
// handlers directly. An opcode selects a row from one of several ranges, and that row supplies the
// HIR decoder, the check, the patch and the worker; a result of 0 refuses the instruction and 1
// lets it go on. Tests compare function pointers to show which rows share a handler. The later
// tests build descriptors by hand to follow the validators and the operand patches, and the last
// one pins the EU opcode words and their names.
TEST(ScmDispatch, LookupRanges) {
    const DECODE_INSTR_KRV_tag* row = nullptr;
    EXPECT_EQ(scmGetDecoderEntry_krv(&row, 117), SCM_OK);
    EXPECT_EQ(row, &decode_KRV[117]);
    row = nullptr;
    EXPECT_EQ(scmGetDecoderEntry_krv(&row, 118), SCM_E_NOROW);
    EXPECT_EQ(row, nullptr);   // left alone
    for (uint32_t op : {128u, 200u, 349u, 640u, 679u}) {
        row = nullptr;
        EXPECT_EQ(scmGetDX10DecoderEntry_krv(&row, op), SCM_OK) << op;
        EXPECT_EQ(row, scmGetDecoder(op)) << op;
    }
    for (uint32_t op : {0u, 127u, 350u, 500u, 639u, 680u, 717u, 0xFFFFFFFFu}) {
        row = nullptr;
        EXPECT_EQ(scmGetDX10DecoderEntry_krv(&row, op), SCM_E_NOROW) << op;
        EXPECT_EQ(row, nullptr) << op;
    }
    // Extension opcodes read decodeOglExt_KRV, never decode_KRV.
    for (uint32_t op = 640; op < 680; ++op)
        EXPECT_EQ(scmGetDecoder(op), &decodeOglExt_KRV[op - 640]) << op;
    EXPECT_EQ(scmGetDecoder(350), nullptr);
    // The pre-scan lookup gives an all-zero row for any other opcode.
    const PRE_DECODE_INSTR_KRV_tag* pre = scmGetPreDecoder(500);
    EXPECT_EQ(pre->hirCount + pre->mirCount + pre->numDst + pre->opcode, 0u);
    EXPECT_EQ(scmGetPreDecoder(645), &PreDecodeOglExt_KRV[5]);
}

TEST(ScmDispatch, RowCountsAndLabels) {
    // Label is the opcode stored in the row, which need not be the number used to find it: 118 and
    // 127 carry 186, 348 carries 716 and 50 carries 0. Code that holds a row therefore can't use
    // this value to look the row up again. Opcodes 118 to 127 also show that scmGetDecoder answers
    // where both range-checked lookups refuse.
    struct Case {
        uint32_t op, label, nd, ns, flow;
    } cases[] = {
        {0, 0, 0, 0, 0},    {1, 1, 1, 1, 0},     {4, 4, 1, 3, 0},     {25, 25, 0, 1, 1},   {37, 37, 1, 3, 0},
        {50, 0, 0, 0, 0},   {75, 75, 0, 0, 0},   {93, 93, 1, 4, 0},   {96, 96, 0, 1, 1},   {99, 99, 1, 3, 0},
        {104, 104, 0, 0, 0}, {107, 107, 1, 1, 0}, {112, 112, 0, 0, 1}, {118, 186, 0, 0, 0}, {127, 186, 0, 0, 0},
        {128, 128, 1, 2, 0}, {130, 130, 0, 0, 1}, {166, 166, 2, 2, 0}, {172, 172, 0, 1, 1}, {201, 201, 1, 5, 0},
        {205, 205, 2, 1, 0}, {216, 216, 0, 0, 0}, {270, 270, 2, 3, 0}, {306, 306, 2, 0, 0}, {313, 313, 2, 3, 0},
        {348, 716, 0, 0, 0}, {349, 717, 0, 0, 0}, {640, 640, 2, 1, 0}, {659, 659, 1, 5, 0}, {672, 672, 1, 0, 0},
        {675, 675, 2, 3, 0}, {678, 716, 0, 0, 0}, {679, 717, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The result is used without a null test, so the table above may only list opcodes that
        // have a row; 350, for one, gives null.
        const DECODE_INSTR_KRV_tag* r = scmGetDecoder(c.op);
        EXPECT_EQ(r->opcode, c.label) << c.op;
        EXPECT_EQ(r->numDst, c.nd) << c.op;
        EXPECT_EQ(r->numSrc, c.ns) << c.op;
        EXPECT_EQ(r->isFlow, c.flow) << c.op;
        // The pre-scan rows share the first four columns.
        const PRE_DECODE_INSTR_KRV_tag* p = scmGetPreDecoder(c.op);
        EXPECT_EQ(p->opcode, r->opcode) << c.op;
        EXPECT_EQ(p->numDst, r->numDst) << c.op;
        EXPECT_EQ(p->isFlow, r->isFlow) << c.op;
        EXPECT_EQ(p->numSrc, r->numSrc) << c.op;
        EXPECT_EQ(p->hirCount, 1u) << c.op;
    }
}

TEST(ScmDispatch, TellingPreDecodeRows) {
    struct Case {
        uint32_t op;
        // The initializers follow the declaration order: opcode, destination count, flow flag,
        // source count, HIR count and then the remaining columns. Row 93 thus has one destination,
        // no flow, four sources and one HIR instruction.
        PRE_DECODE_INSTR_KRV_tag row;
    } cases[] = {
        {1, {1, 1, 0, 1, 1, 1, 1}},       {90, {90, 1, 0, 3, 1, 2, 1}},   {93, {93, 1, 0, 4, 1, 6, 0}},
        {30, {30, 0, 1, 1, 1, 1, 0}},     {172, {172, 0, 1, 1, 1, 1, 0}}, {181, {181, 0, 0, 0, 1, 1, 1}},
        {55, {0, 0, 0, 0, 1, 0, 0}},
    };
    // Compares whole rows, which also covers the columns that the previous test leaves out.
    for (const Case& c : cases)
        EXPECT_EQ(std::memcmp(scmGetPreDecoder(c.op), &c.row, sizeof(c.row)), 0) << c.op;
    for (uint32_t op = 216; op <= 235; ++op) {
        const PRE_DECODE_INSTR_KRV_tag* p = scmGetPreDecoder(op);
        // These opcodes keep their own number and one HIR instruction but count no operands, so
        // their declared columns are otherwise 0.
        PRE_DECODE_INSTR_KRV_tag want = {op, 0, 0, 0, 1, 0, 0};
        EXPECT_EQ(std::memcmp(p, &want, sizeof(want)), 0) << op;
    }
}

TEST(ScmDispatch, RowKindsAndColumns) {
    // Nop rows and fail rows.
    for (uint32_t op : {0u, 186u, 235u, 335u, 348u, 656u, 679u}) {
        const DECODE_INSTR_KRV_tag* r = scmGetDecoder(op);
        EXPECT_EQ(r->pfnCheck, &scmNop_krv) << op;
        EXPECT_EQ(r->pfnPatch, &scmPass_krv) << op;
        EXPECT_EQ(r->pfnWorker, &scmNopWorker_krv) << op;
    }
    // These rows refuse twice, in the HIR decoder and in the check, so neither step lets such an
    // opcode through.
    for (uint32_t op = 49; op <= 63; ++op) {
        EXPECT_EQ(scmGetDecoder(op)->pfnHirDecode, &scmHirFail_krv) << op;
        EXPECT_EQ(scmGetDecoder(op)->pfnCheck, &scmFail_krv) << op;
    }
    for (uint32_t op : {75u, 97u, 98u, 99u, 100u, 110u}) {
        EXPECT_EQ(scmGetDecoder(op)->pfnCheck, &scmFail_krv) << op;
        EXPECT_EQ(scmGetDecoder(op)->pfnWorker, &scmFailWorker_krv) << op;
        EXPECT_NE(scmGetDecoder(op)->pfnHirDecode, &scmHirFail_krv) << op;   // decoded, fails at the check
    }
    EXPECT_EQ(scmGetDecoder(75)->pfnHirDecode, &scmHirNoDst_krv);
    EXPECT_EQ(scmGetDecoder(98)->pfnHirDecode, &scmHirWithDst_krv);
    // Shared functions: DX9 ADD and DX10 ADD; DX9 and DX10 MOV; DMUL and MUL workers.
    EXPECT_EQ(scmGetDecoder(2)->pfnWorker, scmGetDecoder(128)->pfnWorker);
    EXPECT_EQ(scmGetDecoder(2)->pfnCheck, scmGetDecoder(128)->pfnCheck);
    EXPECT_NE(scmGetDecoder(2)->pfnHirDecode, scmGetDecoder(128)->pfnHirDecode);
    EXPECT_EQ(scmGetDecoder(322)->pfnWorker, scmGetDecoder(184)->pfnWorker);
    EXPECT_EQ(scmGetDecoder(650)->pfnWorker, scmGetDecoder(33)->pfnWorker);   // extension CRS
    EXPECT_EQ(scmGetDecoder(642)->pfnWorker, scmGetDecoder(32)->pfnWorker);   // extension POW
    // Small patches and patch names that are one function.
    EXPECT_EQ(scmGetDecoder(18)->pfnPatch, &scmLrpPatch_krv);
    EXPECT_EQ(scmGetDecoder(93)->pfnPatch, &scmTexlddPatch_krv);
    EXPECT_EQ(scmGetDecoder(104)->pfnPatch, &scmTexlddPatch_krv);
    EXPECT_EQ(scmGetDecoder(158)->pfnPatch, scmGetDecoder(165)->pfnPatch);   // iadd, imin
    EXPECT_EQ(scmGetDecoder(160)->pfnPatch, scmGetDecoder(675)->pfnPatch);   // ieq, idiv
    EXPECT_EQ(scmGetDecoder(206)->pfnPatch, scmGetDecoder(261)->pfnPatch);   // udiv, usubb
    EXPECT_EQ(scmGetDecoder(169)->pfnPatch, scmGetDecoder(170)->pfnPatch);   // ishl, ishr
    EXPECT_EQ(scmGetDecoder(171)->pfnPatch, &scmPass_krv);                   // itof's patch returns 1
    // Checks that accept any operand although the worker does real work.
    for (uint32_t op : {241u, 242u, 243u, 244u, 245u, 246u, 247u, 248u, 318u, 331u, 332u, 333u, 341u})
        EXPECT_EQ(scmGetDecoder(op)->pfnCheck, &scmNop_krv) << op;
    // The HIR decoders of the declaration rows.
    EXPECT_EQ(scmGetDecoder(31)->pfnHirDecode, &scmDclHir_krv);
    EXPECT_EQ(scmGetDecoder(233)->pfnHirDecode, &scmDx10DclIndexableTempHir_krv);
    EXPECT_EQ(scmGetDecoder(182)->pfnHirDecode, &scmDx10HirPass_krv);
}

TEST(ScmDispatch, DoublePrecisionRowsDecodeButRefuseTheCompile) {
    for (uint32_t op : {319u, 320u, 321u, 322u, 323u, 324u, 325u, 326u, 327u, 328u, 329u, 330u, 338u, 339u, 340u,
                        342u, 343u, 344u, 345u}) {
        // Decoding still succeeds for these rows, which means the refusal comes from the check and
        // not from a missing row.
        const DECODE_INSTR_KRV_tag* r = scmGetDecoder(op);
        EXPECT_EQ(r->pfnCheck, &scmDoubleCheck_krv) << op;
        EXPECT_EQ(r->pfnHirDecode, &scmDx10HirPass_krv) << op;
        // Null arguments are enough, because the answer doesn't depend on the shader or on the
        // instruction.
        EXPECT_EQ(r->pfnCheck(nullptr, nullptr), 0u) << op;
    }
}

TEST(ScmDispatch, ColumnsNotBuiltRefuseAndMarkTheCompile) {
    MirKit kit;
    // The descriptor has to come from the shader's pool. The function receives no shader, so it
    // can mark the compile only through what the descriptor leads to; a zeroed local one wouldn't
    // do.
    INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(kit.shader());
    ASSERT_NE(h, nullptr);
    // What every generated stub does (the rows change as translators land,
    // so the function is called directly).
    EXPECT_EQ(scmColumnNotBuilt_krv(h, "scmSomeCheck_krv"), 0u);
    EXPECT_TRUE(kit.shader()->compileStatus & SCM_STATUS_NOT_BUILT);
    // Keeping the first name points to the column that stopped the compile, rather than to one
    // reached later.
    EXPECT_STREQ(kit.shader()->absentStage, "scmSomeCheck_krv");
    EXPECT_EQ(scmColumnNotBuilt_krv(h, "scmSomeWorker_krv"), 0u);
    EXPECT_STREQ(kit.shader()->absentStage, "scmSomeCheck_krv");   // the first one is kept
    EXPECT_EQ(scmColumnNotBuilt_krv(nullptr, "scmSomeWorker_krv"), 0u);   // no instruction: refused, nothing marked
}

TEST(ScmDispatch, StubsAndValidators) {
    INSTR_DESCRIPTOR h;
    // Kind 0 is accepted for destinations and for sources, so a zeroed descriptor passes the
    // validators until a test changes one operand.
    std::memset(&h, 0, sizeof(h));
    MIR_INST_KRV* cursor = nullptr;
    const uint32_t* tok = nullptr;
    int a = 0, b = 0;
    // The shader pointer is null in these calls, so the simple handlers must not read it.
    EXPECT_EQ(scmNop_krv(nullptr, &h), 1u);
    EXPECT_EQ(scmFail_krv(nullptr, &h), 0u);
    EXPECT_EQ(scmPass_krv(nullptr, &h, &cursor), 1u);
    EXPECT_EQ(scmNopWorker_krv(nullptr, &h, &cursor), 1u);
    EXPECT_EQ(scmFailWorker_krv(nullptr, &h, &cursor), 0u);
    EXPECT_EQ(scmHirPass_krv(nullptr, &tok, &h, &a, &b), 1u);
    EXPECT_EQ(scmHirNoDst_krv(nullptr, &tok, &h, &a, &b), 1u);
    EXPECT_EQ(scmHirFail_krv(nullptr, &tok, &h, &a, &b), 0u);

    // Destination kinds that cannot be written; every kind above 18 can.
    for (uint32_t k = 0; k < 100; ++k) {
        VSDESTINATION_tag d = {};
        d.regKind = k;
        bool refused = k == 1 || k == 2 || k == 7 || k == 10 || k == 11 || k == 12 || k == 13 || k == 14 || k == 18;
        EXPECT_EQ(scmValidate_Destination_krv(&d), refused ? 0u : 1u) << k;
        VSSOURCE_tag s = {};
        s.regKind = k;
        // Sources have a different list: kinds 8 and 9 can be written but not read, kinds 1 and 2
        // the reverse, and 10 is refused on both sides.
        EXPECT_EQ(scmValidate_Source_krv(&s), (k == 8 || k == 9 || k == 10) ? 0u : 1u) << k;
    }
    // Composites stop at the first failing part.
    h.src[3].regKind = SCM_HK_SAMPLER;
    EXPECT_EQ(scmValidate_DS0S1S2_krv(nullptr, &h), 1u);
    EXPECT_EQ(scmValidate_DS0S1S2S3_krv(nullptr, &h), 0u);
    // DS0 looks at destination 0 and D1S0 at destination 1, so this label fails the second group
    // and leaves the first alone.
    h.dst[1].regKind = SCM_HK_LABEL;
    EXPECT_EQ(scmValidate_DS0_krv(nullptr, &h), 1u);
    EXPECT_EQ(scmValidate_D1S0_krv(nullptr, &h), 0u);
    EXPECT_EQ(scmValidate_D1S0S1_krv(nullptr, &h), 0u);
    EXPECT_EQ(scmValidate_D1S0S1S2_krv(nullptr, &h), 0u);
    // Now destination 0 is refused too, which makes even the smallest composite fail.
    h.dst[0].regKind = SCM_HK_CONST;
    EXPECT_EQ(scmValidate_DS0_krv(nullptr, &h), 0u);
}

TEST(ScmDispatch, SmallPatchesGrantInPlacePermissionsOnSource2) {
    INSTR_DESCRIPTOR h;
    std::memset(&h, 0, sizeof(h));
    MIR_INST_KRV* c = nullptr;
    // Starting with every bit set shows that this patch replaces the mask: the other permissions
    // are gone afterwards.
    h.src[2].inPlaceMask = 0xF;
    scmLrpPatch_krv(nullptr, &h, &c);
    EXPECT_EQ(h.src[2].inPlaceMask, SCM_INPLACE_NEG);
    // Here the old bit survives, so this patch adds to the mask. The two behave differently when
    // another patch has run before.
    h.src[2].inPlaceMask = SCM_INPLACE_IMM;
    scmSgnPatch_krv(nullptr, &h, &c);
    EXPECT_EQ(h.src[2].inPlaceMask, SCM_INPLACE_IMM | SCM_INPLACE_ABS);
    h.src[2].inPlaceMask = 0;
    scmSincosPatch_krv(nullptr, &h, &c);
    EXPECT_EQ(h.src[2].inPlaceMask, 0u);                 // source 2 not decoded
    // The sincos patch first asks whether source 2 was decoded. Without this bit it must leave the
    // operand alone, as the check above shows.
    h.operandMask = SCM_OPMASK_SRC(2);
    scmSincosPatch_krv(nullptr, &h, &c);
    EXPECT_EQ(h.src[2].inPlaceMask, SCM_INPLACE_ABS);
    h.src[2].inPlaceMask = 0;
    scmDP2AddPatch_krv(nullptr, &h, &c);
    EXPECT_EQ(h.src[2].inPlaceMask, 0xEu);
    h.src[2].inPlaceMask = 0;
    EXPECT_EQ(scmTexlddPatch_krv(nullptr, &h, &c), 1u);
    EXPECT_EQ(h.src[2].inPlaceMask, SCM_INPLACE_ABS);
    // The swizzle patch runs on the mask left by the call before it, so the permission must still
    // be there afterwards.
    EXPECT_EQ(scmSwzPatch_krv(nullptr, &h, &c), 1u);
    EXPECT_EQ(h.src[2].inPlaceMask, SCM_INPLACE_ABS);
}

TEST(ScmDispatch, IntegerImmediatePatch) {
    // The second argument selects the signed range. Unsigned allows 0 to 65535 and signed allows
    // -32768 to 32767, so 0xFFFF8000, which is -32768, fits just when signed, and 32768 just when
    // unsigned.
    EXPECT_EQ(scmCanConvToInt16_krv(65535, 0), 1u);
    EXPECT_EQ(scmCanConvToInt16_krv(65536, 0), 0u);
    EXPECT_EQ(scmCanConvToInt16_krv(0xFFFFFFFFu, 1), 1u);   // -1 only in the signed range
    EXPECT_EQ(scmCanConvToInt16_krv(0xFFFFFFFFu, 0), 0u);
    EXPECT_EQ(scmCanConvToInt16_krv(0xFFFF8000u, 1), 1u);
    EXPECT_EQ(scmCanConvToInt16_krv(32768, 1), 0u);

    auto make = [](uint32_t k0, uint32_t v0, uint32_t k1, uint32_t v1) {
        INSTR_DESCRIPTOR h;
        std::memset(&h, 0, sizeof(h));
        // Mask 0x5 enables channels 0 and 2. Only their immediates are compared, which the last
        // two cases depend on.
        h.dst[0].writeMask = 0x5;
        h.src[0].regKind = k0;
        h.src[1].regKind = k1;
        for (int c = 0; c < 4; ++c) {
            h.src[0].imm[c] = v0;
            h.src[1].imm[c] = v1;
            // Starts with the identity swizzle, so a successful fold can be seen by the swizzle
            // changing.
            h.src[0].swizzle[c] = h.src[1].swizzle[c] = static_cast<uint32_t>(c);
        }
        h.src[1].regNum = 7;
        // Source n has its relative register in entry 5 + n. An exchange has to move that entry as
        // well, or the address would stay with the wrong operand.
        h.src[6].regNum = 99;   // relative register of source 1
        return h;
    };
    // IMIN with source 0 an immediate 5 and source 1 a register: exchanged, 5 stays in place.
    INSTR_DESCRIPTOR h = make(SCM_HK_IMMEDIATE, 5, SCM_HK_TEMP, 0);
    // The first flag allows the exchange and the second selects the signed range. Only source 1
    // can take the immediate in place, so it has to be moved there first.
    scmGeneralPatchForIntegerImmSrc_krv(&h, 1, 1);
    EXPECT_EQ(h.src[0].regKind, SCM_HK_TEMP);
    EXPECT_EQ(h.src[0].regNum, 7u);
    EXPECT_EQ(h.src[5].regNum, 99u);                      // its relative register moved with it
    EXPECT_EQ(h.src[1].regKind, SCM_HK_IMMEDIATE);
    EXPECT_EQ(h.src[1].imm[0], 5u);
    EXPECT_EQ(h.src[1].inPlaceMask, SCM_INPLACE_IMM);
    EXPECT_EQ(h.src[0].inPlaceMask, 0u);
    // ISHR: no exchange allowed, nothing changes but the folding.
    h = make(SCM_HK_IMMEDIATE, 5, SCM_HK_TEMP, 0);
    // With the exchange forbidden the immediate stays in source 0, where it gets no permission,
    // and order matters for a shift.
    scmGeneralPatchForIntegerImmSrc_krv(&h, 0, 0);
    EXPECT_EQ(h.src[0].regKind, SCM_HK_IMMEDIATE);
    EXPECT_EQ(h.src[0].inPlaceMask, 0u);
    EXPECT_EQ(h.src[1].inPlaceMask, 0u);
    // Source 1 foldable: marked; 65536 does not fold unsigned; -1 folds only signed.
    h = make(SCM_HK_TEMP, 0, SCM_HK_IMMEDIATE, 65536);
    scmGeneralPatchForIntegerImmSrc_krv(&h, 1, 0);
    EXPECT_EQ(h.src[1].inPlaceMask, 0u);
    h = make(SCM_HK_TEMP, 0, SCM_HK_IMMEDIATE, 0xFFFFFFFFu);
    scmGeneralPatchForIntegerImmSrc_krv(&h, 1, 0);
    EXPECT_EQ(h.src[1].inPlaceMask, 0u);
    // The unsigned attempt before left the descriptor unfolded, so the same one can be tried again
    // as signed.
    scmGeneralPatchForIntegerImmSrc_krv(&h, 1, 1);
    EXPECT_EQ(h.src[1].inPlaceMask, SCM_INPLACE_IMM);
    // After folding, the channels read component 0: entry 2 was 2 in the identity swizzle and is
    // now 0.
    EXPECT_EQ(h.src[1].swizzle[2], 0u);
    // Immediates that differ between enabled channels do not fold.
    h = make(SCM_HK_TEMP, 0, SCM_HK_IMMEDIATE, 3);
    // Channel 2 is enabled and now holds 4 while channel 0 holds 3. One in-place value can't serve
    // both.
    h.src[1].imm[2] = 4;
    scmGeneralPatchForIntegerImmSrc_krv(&h, 1, 1);
    EXPECT_EQ(h.src[1].inPlaceMask, 0u);
    // A channel outside the write mask does not matter.
    h = make(SCM_HK_TEMP, 0, SCM_HK_IMMEDIATE, 3);
    // Channel 1 isn't in mask 0x5, so its value, though different and too large for 16 bits,
    // doesn't prevent the fold.
    h.src[1].imm[1] = 0x12345678u;
    scmGeneralPatchForIntegerImmSrc_krv(&h, 1, 1);
    EXPECT_EQ(h.src[1].inPlaceMask, SCM_INPLACE_IMM);
}

TEST(ScmOpcodes, WordsAndNames) {
    EXPECT_EQ(EU_OP_IMUL16, 0xA5070881u);
    // Two names stand for one word, so a lookup by word can return just one of them, SAMP_2C.
    EXPECT_EQ(EU_OP_SAMP_2C, EU_OP_SAMPLE_LZ);
    EXPECT_EQ(EU_OP_SAMP_2C, 0x80230F2Cu);
    EXPECT_EQ(EU_OP_B, 0x82021900u);
    EXPECT_EQ(EU_OP_B_2SRC, 0x82061910u);
    // The low 16 bits of a word are the opcode and the upper half holds attributes, so adding a
    // second source changes both parts.
    EXPECT_EQ(EU_OP_B_2SRC & ~EU_OP_B, SCM_EUA_SRC1 | 0x10u);   // attribute bit 18 and the opcode differ
    EXPECT_EQ(EU_OP_BL_2SRC, 0x82061911u);
    EXPECT_STREQ(scmGetEuOpcodeName_krv(EU_OP_B_2SRC), "B");
    EXPECT_STREQ(scmGetEuOpcodeName_krv(0x80230F2Cu), "SAMP_2C");
    EXPECT_STREQ(scmGetEuOpcodeName_krv(EU_OP_IADD_INDEX), "IADD_INDEX");
    // The end marker has no name, so a caller must expect null.
    EXPECT_EQ(scmGetEuOpcodeName_krv(0x7FFFFFFFu), nullptr);
    // Names are found by the full word. Opcode 0x0807 reaches MAX through the masked lookup, but
    // this word isn't in the table and gives null.
    EXPECT_EQ(scmGetEuOpcodeName_krv(0x80070807u), nullptr);
    // The table ends with the word 0x7FFFFFFF; every other word has bit 31.
    EXPECT_EQ(euDisAsmEntry[SCM_EU_OPCODE_COUNT - 1].opcodeWord, 0x7FFFFFFFu);
    // Written as i + 1 < count to leave out the last row, which is the one word without bit 31.
    for (uint32_t i = 0; i + 1 < SCM_EU_OPCODE_COUNT; ++i)
        EXPECT_TRUE(euDisAsmEntry[i].opcodeWord & 0x80000000u) << i;
    // The opcodes the core writes itself.
    EXPECT_EQ(EU_OP_JUMP, 0x80401F08u);
    EXPECT_EQ(EU_OP_MOVIMM, 0x80411F00u);
    EXPECT_EQ(EU_OP_FMAD, 0x80070000u);
    EXPECT_EQ(EU_OP_FMUL, 0xA0070801u);
    EXPECT_EQ(EU_OP_FADD, 0x80070800u);
    EXPECT_EQ(EU_OP_ISUB, 0x8D0F0886u);
    EXPECT_EQ(EU_OP_BLI, 0x82061921u);
    EXPECT_EQ(EU_OP_NOP, 0x80401FF8u);
    EXPECT_EQ(EU_OP_IBLPC, 0x86061914u);
    // Reductions carry the operation in bits 0-3: their low nibble is 0.
    for (uint32_t w : {EU_OP_SM_REDU, EU_OP_SM_REDUI, EU_OP_GM_REDU, EU_OP_GM_REDUI, EU_OP_SM_REDU_IND,
                       EU_OP_GM_REDUI_IND})
        EXPECT_EQ(w & 0xFu, 0u) << std::hex << w;
}
