// Float ALU translators beyond the one-word moves and arithmetic: subtract,
// minimum, maximum, exponent, logarithm, fraction, absolute value, OR, the
// address-register loads, reciprocal square root, floor and the compare step.
// A multi-step worker stops at the first step that fails and returns 0, so an
// operand that cannot be mapped never leaves half an expansion behind in a
// compile that succeeds.

#include "scm_dispatch.h"
#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_hir_steps.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "vog_format.h"

namespace {

constexpr u32 kFixedArl = 0xC7C0u;    // float to address register: arl, vs 1.1 mov
constexpr u32 kFixedMova = 0x7C0u;    // float to address register: mova
constexpr u32 kOpcodeSub = 3;         // DX9 sub
constexpr u32 kOpcodeFrc = 19;        // DX9 frc

bool isSm4OrAbove(const SCM_SHADER_INFO_KRV* sh) { return ((sh->versionToken >> 8) & 0xFFu) >= 4; }

// Source n of a work descriptor pointed at temporary t with one component in
// every channel (or the identity swizzle when comp is 4); its relative
// register slot is cleared with it.
void pointAtTemp(INSTR_DESCRIPTOR* w, u32 n, u32 t, u32 comp) {
    w->src[n] = comp < 4 ? scmTempSource_krv(t, comp, comp, comp, comp) : scmTempSource_krv(t);
    w->src[SCM_HIR_SLOT_REL_LAST + n] = VSSOURCE_tag{};
}

// Destination 0 of a work descriptor made temporary t (kind 0, no result
// modifier, shift or relative addressing).
void writeTemp(INSTR_DESCRIPTOR* w, u32 t, u32 writeMask) {
    w->dst[0].regKind = SCM_HK_TEMP;
    w->dst[0].regNum = t;
    w->dst[0].writeMask = writeMask;
    w->dst[0].resultMod = 0;
    w->dst[0].shift = 0;
    w->dst[0].relative = 0;
}

// The address-register load: FLTFX of source 0 with the format immediate in source 1.
u32 floatToFixed(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 format, bool sign) {
    INSTR_DESCRIPTOR w = *hir;
    w.src[1] = scmImmSource_krv(format, format, format, format);
    w.src[SCM_HIR_SLOT_REL_LAST + 1] = VSSOURCE_tag{};
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    return sign ? scm2OP_ALU_Sign_krv(ci, &w, EU_OP_FLTFX, cursor) : scm2OP_ALU_krv(ci, &w, EU_OP_FLTFX, cursor);
}

// DX10 compares that take the signed integer compare, and those that take the unsigned one.
bool isSignedIntCompare(u32 op) { return op == 160 || op == 161 || op == 162 || op == 164 || op == 165 || op == 167; }
bool isUnsignedIntCompare(u32 op) {
    return op == 207 || op == 208 || op == 211 || op == 212 || op == 183 || op == 189 || op == 270 ||
           (op >= 308 && op <= 317);
}

}  // namespace

u32 scmSubWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    hir->src[1].modifier = scmNegateModifier_krv(hir->src[1].modifier);
    return scm2OP_ALU_krv(ci, hir, EU_OP_FADD, cursor);
}
u32 scmMinWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_MIN, cursor);
}
u32 scmMaxWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_MAX, cursor);
}
// DX9 exp and log (and expp and logp where they are exp and log) are scalar
// operations (scm_steps::dx9ScalarSource); the steps other translators
// build on these workers keep their sources.
u32 scmExpWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    hir->src[0] = scm_steps::dx9ScalarSource(hir);
    return scmScalar_ALU_krv(ci, hir, EU_OP_EXP, cursor);
}
u32 scmLogWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    hir->src[0] = scm_steps::dx9ScalarSource(hir);
    if (!isSm4OrAbove(hir->shader))
        hir->src[0].modifier = SCM_SRCMOD_ABS;   // DX9 log reads |source|
    return scmScalar_ALU_krv(ci, hir, EU_OP_LOG, cursor);
}
u32 scmFrcWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_FRC, cursor);
}
u32 scmAbsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = *hir;
    w.src[0].modifier = SCM_SRCMOD_ABS;
    return scmScalar_ALU_krv(ci, &w, EU_OP_FMOV, cursor);
}
u32 scmOrWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_OR, cursor);
}
u32 scmMovAWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return floatToFixed(ci, hir, cursor, kFixedMova, true);
}
u32 scmArlWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return floatToFixed(ci, hir, cursor, kFixedArl, false);
}

u32 scmRsqWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    if (isSm4OrAbove(sh))
        return scmScalar_ALU_krv(ci, hir, EU_OP_RSQ, cursor);
    // DX9: rsq(|x|) once into a temporary's x, then spread over the write
    // mask; rsq itself takes its scalar (scm_steps::dx9ScalarSource).
    const u32 t = scmNextTmpRegNo_krv(sh);
    INSTR_DESCRIPTOR w = *hir;
    w.src[0] = scm_steps::dx9ScalarSource(hir);
    const u32 resultMod = w.dst[0].resultMod;
    writeTemp(&w, t, 1);
    w.dst[0].resultMod = resultMod;
    w.src[0].modifier = SCM_SRCMOD_ABS;
    w.predFlags &= ~SCM_HIRPRED_PRESENT;
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    if (scmScalar_ALU_krv(ci, &w, EU_OP_RSQ, cursor) == 0)
        return 0;
    w = *hir;
    w.dst[0].resultMod = 0;
    pointAtTemp(&w, 0, t, 0);
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    return scmMovWorker_krv(ci, &w, cursor);
}

u32 scmFlrWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // floor(x) = x - frac(x)
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = kOpcodeFrc;
    writeTemp(&w, t, hir->dst[0].writeMask);
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    if (scmScalar_ALU_krv(ci, &w, EU_OP_FRC, cursor) == 0)
        return 0;
    w = *hir;
    w.opcode = kOpcodeSub;
    w.operandMask |= SCM_OPMASK_SRC(1);
    pointAtTemp(&w, 1, t, 4);
    return scmSubWorker_krv(ci, &w, cursor);
}

u32 scmSetpWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if (isSm4OrAbove(hir->shader)) {
        if (isSignedIntCompare(hir->opcode))
            return scm2OP_ALU_Sign_krv(ci, hir, EU_OP_ICMP, cursor);
        if (isUnsignedIntCompare(hir->opcode))
            return scm2OP_ALU_krv(ci, hir, EU_OP_ICMP, cursor);
    }
    return scm2OP_ALU_krv(ci, hir, EU_OP_FCMP, cursor);
}

// Checks of these rows: the operand validators of their shapes.
u32 scmSub_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmMin_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmMax_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmOr_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmNor_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmSetp_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmExp_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmLog_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmFrc_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmAbs_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmRsq_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmFlr_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
// mova takes no saturation (D3D9 refuses mova_sat): the stream is bad input.
u32 scmMovA_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    if (hir->dst[0].resultMod & SCM_RESMOD_SATURATE) {
        OS_PRINT(1, "scm: mova with saturation, which no DX9 stream may use\n");
        return 0;
    }
    return scmValidate_DS0_krv(ci, hir);
}
u32 scmArl_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
