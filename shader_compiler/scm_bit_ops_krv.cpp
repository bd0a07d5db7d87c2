// Translators of the shader model 5 bit operations: the half-float
// conversions, add with carry and subtract with borrow, bit count, bit
// reverse, the first-bit searches, bit-field extract and insert (each
// channel a SETSR of the setup register joined to the operation that reads
// it) and the conditional swap. A multi-step worker stops with 0 at the
// first step that fails.

#include "scm_dispatch.h"
#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_hir_steps.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_translate.h"

namespace {

using scm_steps::imm;
using scm_steps::mask;
using scm_steps::predicateSource;
using scm_steps::put;
using scm_steps::replicated;
using scm_steps::toTemp;

constexpr u32 kHalfFormat = 0x4000u;   // FFTP's conversion immediate
constexpr u32 kCarryStatus = 4359;     // carry or borrow of the last status-updating IADD or ISUB
constexpr u32 kSetupKind = 63;         // the bit-field setup register (register 0)
constexpr u32 kFromHigh = 1, kFromLow = 0;

// word with source 1 an immediate in every lane.
u32 withImmediate(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, u32 v,
                  bool isSigned) {
    INSTR_DESCRIPTOR w = *hir;
    put(&w, 1, imm(v));
    mask(&w, 2);
    return isSigned ? scm2OP_ALU_Sign_krv(ci, &w, word, cursor) : scm2OP_ALU_krv(ci, &w, word, cursor);
}

bool writes(const VSDESTINATION_tag& d, u32 bit) { return (d.writeMask & bit) != 0 && d.regKind != SCM_HK_NULL; }

// Channel c of the setup register from width (source 0) and offset (source
// 1); the SETSR is joined to the instruction that follows it.
u32 setup(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 c) {
    INSTR_DESCRIPTOR w = *hir;
    w.dst[0] = VSDESTINATION_tag{0, 0, kSetupKind, 1u << c, 0, 0, 0, 0};
    w.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
    mask(&w, 2);
    MIR_INST_KRV* s = *cursor;
    if (scm2OP_ALU_krv(ci, &w, EU_OP_SETSR, cursor) == 0)
        return 0;
    s->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
    s->groupLeader = *cursor;
    return 1;
}

// Per written channel: the setup, then BFE of the value (source 2), signed or
// not, or BFI of the insert (source 2) into the base (source 3).
u32 bitField(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, bool isSigned) {
    const bool insert = word == EU_OP_BFI;
    for (u32 c = 0; c < 4; ++c) {
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        if (setup(ci, hir, cursor, c) == 0)
            return 0;
        INSTR_DESCRIPTOR w = *hir;
        w.dst[0].writeMask = 1u << c;
        put(&w, 0, hir->src[2], hir, 2);
        if (insert)
            put(&w, 1, hir->src[3], hir, 3);
        mask(&w, insert ? 2 : 1);
        const u32 r = insert     ? scm2OP_ALU_krv(ci, &w, word, cursor)
                      : isSigned ? scmScalar_ALU_Sign_krv(ci, &w, word, cursor)
                                 : scmScalar_ALU_krv(ci, &w, word, cursor);
        if (r == 0)
            return 0;
    }
    return 1;
}

// Per channel: the sum or difference of the channel into t.x with the
// status update, the carry or borrow into destination 1, the result into
// destination 0.
u32 withCarry(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word) {
    const VSDESTINATION_tag result = hir->dst[0], carry = hir->dst[1];
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    for (u32 c = 0; c < 4; ++c) {
        const u32 bit = 1u << c;
        if (!((result.writeMask | carry.writeMask) & bit))
            continue;
        INSTR_DESCRIPTOR w = toTemp(hir, t, 1);
        put(&w, 0, replicated(hir->src[0], c), hir, 0);
        put(&w, 1, replicated(hir->src[1], c), hir, 1);
        mask(&w, 2);
        (*cursor)->mirFlags |= SCM_MIRF_SET_CC;
        if (scm2OP_ALU_krv(ci, &w, word, cursor) == 0)
            return 0;
        if (writes(carry, bit)) {
            INSTR_DESCRIPTOR m = *hir;
            m.dst[0] = carry;
            m.dst[0].writeMask = bit;
            m.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
            put(&m, 0, predicateSource(kCarryStatus, 0));
            mask(&m, 1);
            if (scmMovWorker_krv(ci, &m, cursor) == 0)
                return 0;
        }
        if (writes(result, bit)) {
            INSTR_DESCRIPTOR m = *hir;
            m.dst[0].writeMask = bit;
            put(&m, 0, scmTempSource_krv(t, 0, 0, 0, 0));
            mask(&m, 1);
            if (scmMovWorker_krv(ci, &m, cursor) == 0)
                return 0;
        }
    }
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Half floats, bit count and reverse, first-bit searches.
// ---------------------------------------------------------------------------
u32 scmF32toF16Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return withImmediate(ci, hir, cursor, EU_OP_FFTP, kHalfFormat, true);
}
u32 scmF16toF32Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_FPTF, cursor);
}
u32 scmCountBitsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_CBS, cursor);
}
u32 scmBfrevWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_BFREV, cursor);
}
u32 scmFirstBitHiWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return withImmediate(ci, hir, cursor, EU_OP_FFB, kFromHigh, false);
}
u32 scmFirstBitLoWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return withImmediate(ci, hir, cursor, EU_OP_FFB, kFromLow, false);
}
u32 scmFirstBitShiWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return withImmediate(ci, hir, cursor, EU_OP_FFB, kFromHigh, true);
}

// ---------------------------------------------------------------------------
// Add with carry, subtract with borrow.
// ---------------------------------------------------------------------------
u32 scmUaddcWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return withCarry(ci, hir, cursor, EU_OP_IADD);
}
u32 scmUsubbWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return withCarry(ci, hir, cursor, EU_OP_ISUB);
}

// ---------------------------------------------------------------------------
// Bit fields: sources width, offset, then the value (extract) or the insert
// and the base (insert).
// ---------------------------------------------------------------------------
u32 scmUbfeWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return bitField(ci, hir, cursor, EU_OP_BFE, false);
}
u32 scmIbfeWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return bitField(ci, hir, cursor, EU_OP_BFE, true);
}
u32 scmBfiWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return bitField(ci, hir, cursor, EU_OP_BFI, false);
}

// ---------------------------------------------------------------------------
// Conditional swap: destination 0 := condition ? b : a through a temporary
// (so it may overlap any source), destination 1 := condition ? a : b.
// ---------------------------------------------------------------------------
u32 scmSwapcWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const VSDESTINATION_tag first = hir->dst[0], second = hir->dst[1];
    const bool toFirst = first.writeMask != 0 && first.regKind != SCM_HK_NULL;
    const bool toSecond = second.writeMask != 0 && second.regKind != SCM_HK_NULL;
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    if (toFirst) {
        INSTR_DESCRIPTOR w = toTemp(hir, t, first.writeMask & 15u);
        put(&w, 0, hir->src[0], hir, 0);
        put(&w, 1, hir->src[2], hir, 2);
        put(&w, 2, hir->src[1], hir, 1);
        mask(&w, 3);
        if (scmMovcWorker_krv(ci, &w, cursor) == 0)
            return 0;
    }
    if (toSecond) {
        INSTR_DESCRIPTOR w = *hir;
        w.dst[0] = second;
        w.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
        mask(&w, 3);
        if (scmMovcWorker_krv(ci, &w, cursor) == 0)
            return 0;
    }
    if (!toFirst)
        return 1;
    INSTR_DESCRIPTOR m = *hir;
    put(&m, 0, scmTempSource_krv(t));
    mask(&m, 1);
    return scmMovWorker_krv(ci, &m, cursor);
}

// ---------------------------------------------------------------------------
// Checks of these rows: the operand validators of their shapes.
// ---------------------------------------------------------------------------
u32 scmF32toF16_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0_krv(ci, hir); }
u32 scmF16toF32_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0_krv(ci, hir); }
u32 scmUaddc_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0S1_krv(ci, hir); }
u32 scmUsubb_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0S1_krv(ci, hir); }
u32 scmCountBits_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0_krv(ci, hir); }
u32 scmBfrev_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0_krv(ci, hir); }
u32 scmFirstBitHi_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0_krv(ci, hir); }
u32 scmFirstBitLo_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0_krv(ci, hir); }
u32 scmFirstBitShi_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0_krv(ci, hir); }
u32 scmUbfe_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmIbfe_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmBfi_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2S3_krv(ci, hir); }
u32 scmSwapc_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0S1_krv(ci, hir); }
