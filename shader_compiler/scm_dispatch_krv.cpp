// Lookups of the dispatch tables, the pass/fail stubs, operand validators and
// small patches the rows bind, and the integer-immediate patch helper.

#include "scm_dispatch_names.gen.h"
#include "scm_internal.h"
#include "vog_format.h"

// ---------------------------------------------------------------------------
// Lookups.
// ---------------------------------------------------------------------------
const DECODE_INSTR_KRV_tag* scmGetDecoder(u32 opcode) {
    // Extension opcodes are rebased to their own table: SCM_DECODE_EXT_FIRST + 2 reads row 2 of
    // decodeOglExt_KRV. This window is tested first, so an opcode inside it does not reach the
    // main table.
    if (opcode >= SCM_DECODE_EXT_FIRST && opcode < SCM_DECODE_EXT_FIRST + SCM_DECODE_EXT_ROWS)
        return &decodeOglExt_KRV[opcode - SCM_DECODE_EXT_FIRST];
    if (opcode < SCM_DECODE_ROWS)
        return &decode_KRV[opcode];
    return nullptr;   // the entry lookups never ask for such an opcode
}

// The limit is inclusive. On SCM_E_NOROW the caller's pointer is left as it was, so the status
// must be checked before out is used.
i32 scmGetDecoderEntry_krv(const DECODE_INSTR_KRV_tag** out, u32 opcode) {
    if (opcode > SCM_DX9_OPCODE_LAST)
        return SCM_E_NOROW;
    *out = scmGetDecoder(opcode);
    return SCM_OK;
}

// Accepts main-table rows from SCM_DX10_OPCODE_BASE upwards and the extension rows; lower
// main-table opcodes are refused. Both windows lie within what scmGetDecoder serves, so the
// pointer stored on success is not null. On failure out is not written.
i32 scmGetDX10DecoderEntry_krv(const DECODE_INSTR_KRV_tag** out, u32 opcode) {
    bool mainRow = opcode >= SCM_DX10_OPCODE_BASE && opcode < SCM_DECODE_ROWS;
    bool extRow = opcode >= SCM_DECODE_EXT_FIRST && opcode < SCM_DECODE_EXT_FIRST + SCM_DECODE_EXT_ROWS;
    if (!mainRow && !extRow)
        return SCM_E_NOROW;
    *out = scmGetDecoder(opcode);
    return SCM_OK;
}

// Unlike scmGetDecoder, this does not return null: an opcode without a row gets a shared,
// constant, all-zero row, and callers can read its fields without a test.
const PRE_DECODE_INSTR_KRV_tag* scmGetPreDecoder(u32 opcode) {
    static const PRE_DECODE_INSTR_KRV_tag kNone = {0, 0, 0, 0, 0, 0, 0};
    if (opcode >= SCM_DECODE_EXT_FIRST && opcode < SCM_DECODE_EXT_FIRST + SCM_DECODE_EXT_ROWS)
        return &PreDecodeOglExt_KRV[opcode - SCM_DECODE_EXT_FIRST];
    if (opcode < SCM_DECODE_ROWS)
        return &PreDecode_KRV[opcode];
    return &kNone;
}

const char* scmGetEuOpcodeName_krv(u32 word) {
    // The bound i + 1 leaves the last table entry out of the search: with a count of 5, rows 0 to
    // 3 are compared. The whole word has to match, including the attribute flags above the low 16
    // bits, and the first match wins. An unknown word gives null.
    for (u32 i = 0; i + 1 < SCM_EU_OPCODE_COUNT; ++i) {
        if (euDisAsmEntry[i].opcodeWord == word)
            return euDisAsmEntry[i].mnemonic;
    }
    return nullptr;
}

// Returns 0, the refusing result in this file, whether or not a report could be made. The report
// needs a shader to attach to, so it is skipped when hir or its shader is null.
u32 scmColumnNotBuilt_krv(INSTR_DESCRIPTOR* hir, const char* function) {
    if (hir != nullptr && hir->shader != nullptr)
        (void)scmStageNotBuilt_krv(hir->shader, function);
    return 0;
}

// ---------------------------------------------------------------------------
// Stubs.
// ---------------------------------------------------------------------------
u32 scmNop_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    (void)hir;
    // The stubs share one convention: 1 lets the instruction go on and 0 refuses it.
    return 1;
}

u32 scmFail_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    (void)hir;
    return 0;
}

// Double-precision rows decode, but the compiler has no double-precision code:
// a shader that uses them is refused instead of compiled into wrong code.
u32 scmDoubleCheck_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // A null hir is tolerated and reported as opcode 0.
    OS_PRINT(1, "scm: double-precision instruction %u is not supported\n", hir != nullptr ? hir->opcode : 0u);
    return 0;
}

u32 scmPass_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)hir;
    (void)cursor;
    return 1;
}

// The cursor is left where it is, so a row bound to this stub adds no machine instruction and
// still succeeds.
u32 scmNopWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)hir;
    (void)cursor;
    return 1;
}

u32 scmFailWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)hir;
    (void)cursor;
    return 0;
}

// The token pointer and both integers are left untouched, so a caller cannot expect tokens to have
// been consumed or results filled in.
u32 scmHirPass_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci;
    (void)tokens;
    (void)hir;
    (void)a;
    (void)b;
    return 1;
}

// Forwards to scmHirPass_krv, so a change in behaviour there also changes the rows bound to this
// one.
u32 scmHirNoDst_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    return scmHirPass_krv(ci, tokens, hir, a, b);
}

u32 scmHirFail_krv(SCM_COMPILERINFO_KRV* ci, const u32** tokens, INSTR_DESCRIPTOR* hir, int* a, int* b) {
    (void)ci;
    (void)tokens;
    (void)hir;
    (void)a;
    (void)b;
    return 0;
}

// ---------------------------------------------------------------------------
// Operand validators.
// ---------------------------------------------------------------------------
u32 scmValidate_Destination_krv(const VSDESTINATION_tag* dst) {
    // A list of refused kinds: a register kind that is not named here is accepted, so a new kind
    // that cannot be written has to be added.
    switch (dst->regKind) {
    case SCM_HK_INPUT: case SCM_HK_CONST: case SCM_HK_CONSTINT: case SCM_HK_SAMPLER: case SCM_HK_CONST2:
    case SCM_HK_CONST3: case SCM_HK_CONST4: case SCM_HK_CONSTBOOL: case SCM_HK_LABEL:
        return 0;
    default:
        return 1;
    }
}

u32 scmValidate_Source_krv(const VSSOURCE_tag* src) {
    // Works like the destination test, with its own refused kinds. SCM_HK_SAMPLER is refused on
    // both sides.
    switch (src->regKind) {
    case SCM_HK_COLOROUT: case SCM_HK_DEPTHOUT: case SCM_HK_SAMPLER:
        return 0;
    default:
        return 1;
    }
}

// The base of the validator chain; each wider validator calls a narrower one and adds one operand.
// The conditional applies to the whole && expression, giving exactly 1 or 0. The instruction
// pointer is read without a test and must not be null.
u32 scmValidate_DS0_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return scmValidate_Destination_krv(&hir->dst[0]) && scmValidate_Source_krv(&hir->src[0]) ? 1u : 0u;
}

u32 scmValidate_DS0S1_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    return scmValidate_DS0_krv(ci, hir) && scmValidate_Source_krv(&hir->src[1]) ? 1u : 0u;
}

u32 scmValidate_DS0S1S2_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    return scmValidate_DS0S1_krv(ci, hir) && scmValidate_Source_krv(&hir->src[2]) ? 1u : 0u;
}

// Through the chain this covers destination 0 and sources 0 to 3, stopping at the first refused
// operand.
u32 scmValidate_DS0S1S2S3_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    return scmValidate_DS0S1S2_krv(ci, hir) && scmValidate_Source_krv(&hir->src[3]) ? 1u : 0u;
}

// The D1 variants add the second destination to the matching source check. They suit instructions
// that fill dst[1], because that slot is tested unconditionally.
u32 scmValidate_D1S0_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    return scmValidate_DS0_krv(ci, hir) && scmValidate_Destination_krv(&hir->dst[1]) ? 1u : 0u;
}

u32 scmValidate_D1S0S1_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    return scmValidate_DS0S1_krv(ci, hir) && scmValidate_Destination_krv(&hir->dst[1]) ? 1u : 0u;
}

u32 scmValidate_D1S0S1S2_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    return scmValidate_DS0S1S2_krv(ci, hir) && scmValidate_Destination_krv(&hir->dst[1]) ? 1u : 0u;
}

// ---------------------------------------------------------------------------
// Small patches: in-place permissions on source slot 2.
// ---------------------------------------------------------------------------
u32 scmLrpPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    // Assigns where the other patches use an or, so permissions set on this slot earlier are lost
    // and negation is the one that remains.
    hir->src[2].inPlaceMask = SCM_INPLACE_NEG;
    return 1;
}

u32 scmSgnPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    hir->src[2].inPlaceMask |= SCM_INPLACE_ABS;
    return 1;
}

u32 scmSincosPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    // Source 2 is optional here; its slot is touched only if the operand mask says it is present.
    // The patch succeeds either way.
    if (hir->operandMask & SCM_OPMASK_SRC(2))
        hir->src[2].inPlaceMask |= SCM_INPLACE_ABS;
    return 1;
}

u32 scmDP2AddPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    hir->src[2].inPlaceMask |= SCM_INPLACE_ABS | SCM_INPLACE_NEG | SCM_INPLACE_ABSNEG;
    return 1;
}

u32 scmTexlddPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    hir->src[2].inPlaceMask |= SCM_INPLACE_ABS;
    return 1;
}

u32 scmSwzPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)hir;
    (void)cursor;
    return 1;
}

// ---------------------------------------------------------------------------
// Integer immediates that fit the 16-bit field of the instruction.
// ---------------------------------------------------------------------------
u32 scmCanConvToInt16_krv(u32 value, int isSigned) {
    // The same bits can pass one test and fail the other: 0xFFFF8000 is -32768 and fits when
    // signed but not when unsigned, while 0x8000 fits when unsigned but not when signed.
    if (isSigned) {
        i32 v = static_cast<i32>(value);
        return (v >= -32768 && v <= 32767) ? 1u : 0u;
    }
    return value <= 65535u ? 1u : 0u;
}

// Tells whether source n is an immediate that gives one 16-bit value in all channels the
// instruction writes. With write mask 0x5, swizzle {2, 0, 2, 1} and immediates {7, 8, 9, 10},
// channels 0 and 2 both select 9, so the result is 9. The value is stored on success alone.
static bool foldable(INSTR_DESCRIPTOR* hir, u32 n, int isSigned, u32* value) {
    VSSOURCE_tag* s = &hir->src[n];
    if (s->regKind != SCM_HK_IMMEDIATE)
        return false;
    bool have = false;
    u32 common = 0;
    for (u32 c = 0; c < 4; ++c) {
        // Channels that are not written do not matter, so a differing or large immediate there
        // does not block the fold.
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        u32 v = s->imm[s->swizzle[c] & 3u];
        if (!scmCanConvToInt16_krv(v, isSigned))
            return false;
        if (have && v != common)
            return false;
        common = v;
        have = true;
    }
    // An empty write mask offers no value to fold.
    if (!have)
        return false;
    *value = common;
    return true;
}

// Both sources are judged before either is changed. A foldable source is rewritten to read its
// common value from imm[0] in all channels, even when it does not end up in place. Source 1 is the
// slot that receives the immediate permission, so source 0 qualifies only by being swapped there.
void scmGeneralPatchForIntegerImmSrc_krv(INSTR_DESCRIPTOR* hir, int allowSwap, int isSigned) {
    u32 v0 = 0, v1 = 0;
    bool f0 = foldable(hir, 0, isSigned, &v0);
    bool f1 = foldable(hir, 1, isSigned, &v1);
    if (f0) {
        // After this the remaining immediates are no longer selected, so imm[0] alone defines the
        // operand.
        for (u32 c = 0; c < 4; ++c)
            hir->src[0].swizzle[c] = 0;
        hir->src[0].imm[0] = v0;
    }
    if (f1) {
        for (u32 c = 0; c < 4; ++c)
            hir->src[1].swizzle[c] = 0;
        hir->src[1].imm[0] = v1;
    }
    if (f1) {
        hir->src[1].inPlaceMask |= SCM_INPLACE_IMM;
    } else if (f0 && allowSwap) {
        // The relative-address registers of the two sources move with them.
        const u32 pairs[3][2] = {{0, 1}, {SCM_HIR_SLOT_REL_LAST, SCM_HIR_SLOT_REL_LAST + 1},
                                 {SCM_HIR_SLOT_REL_FIRST, SCM_HIR_SLOT_REL_FIRST + 1}};
        for (const auto& p : pairs) {
            // The whole record moves, including its in-place mask. The permission is therefore
            // added after the swap, when slot 1 already holds the immediate.
            VSSOURCE_tag t = hir->src[p[0]];
            hir->src[p[0]] = hir->src[p[1]];
            hir->src[p[1]] = t;
        }
        hir->src[1].inPlaceMask |= SCM_INPLACE_IMM;
    }
}
