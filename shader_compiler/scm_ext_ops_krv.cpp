// Translators of the extension opcodes: natural exponent and logarithm,
// sign, modulo, mix, step and smoothstep, normalisation of two to four
// components, any and all, pack and unpack, average and the two clamps, and
// the compare-with-values step that sign and step share.
//
// The expansions go through temporaries written over the instruction's write
// mask: every step works per component, so a channel the instruction does
// not write is never needed. A step that fails ends the worker with 0.

#include <initializer_list>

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

constexpr u32 kCmpPred = 3073;   // the per-channel compare of the compare-with-values step
constexpr u32 kOne = 0x3F800000u, kMinusOne = 0xBF800000u, kMinusTwo = 0xC0000000u, kThree = 0x40400000u;
constexpr u32 kLn2 = 0x3F317218u, kLog2e = 0x3FB8AA3Bu;
constexpr u32 kAllOnes = 0xFFFFFFFFu;
constexpr u32 kOpIeq = 160, kOpDp3 = 8, kOpDp4 = 9, kOpDp2 = 143;

using Worker = u32 (*)(SCM_COMPILERINFO_KRV*, INSTR_DESCRIPTOR*, MIR_INST_KRV**);

bool isSm4(const SCM_SHADER_INFO_KRV* sh) { return ((sh->versionToken >> 8) & 0xFFu) >= 4; }

// One operand of a step: a value and, for a source of the instruction, the
// instruction whose relative registers go with it.
struct Operand {
    VSSOURCE_tag s;
    const INSTR_DESCRIPTOR* from;
    u32 slot;
};
Operand source(const INSTR_DESCRIPTOR* hir, u32 n) { return {hir->src[n], hir, n}; }
Operand negated(const INSTR_DESCRIPTOR* hir, u32 n) {
    Operand o = source(hir, n);
    o.s.modifier = scmNegateModifier_krv(o.s.modifier);
    return o;
}
Operand value(const VSSOURCE_tag& s) { return {s, nullptr, 0}; }
Operand temp(u32 t) { return value(scmTempSource_krv(t)); }
Operand tempChannel(u32 t, u32 c) { return value(scmTempSource_krv(t, c, c, c, c)); }
Operand constant(u32 v) { return value(imm(v)); }

// w with the operands as its sources 0.., through worker f.
u32 apply(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR w, MIR_INST_KRV** cursor, Worker f,
          std::initializer_list<Operand> ops) {
    u32 n = 0;
    for (const Operand& o : ops)
        put(&w, n++, o.s, o.from, o.slot);
    mask(&w, n);
    return f(ci, &w, cursor);
}

u32 emitLog(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_LOG, cursor);
}

// The DX9 forms of the natural exponent and logarithm: scalar through t.x,
// then t.x into every written channel under the instruction's predicate.
u32 replicateInto(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 t) {
    INSTR_DESCRIPTOR m = *hir;
    m.dst[0].resultMod = 0;
    return apply(ci, m, cursor, scmMovWorker_krv, {tempChannel(t, 0)});
}

// Dot product of source 0 with itself over the components of k (3, 7 or 15),
// its reciprocal square root, and source 0 times that over the written
// channels k keeps.
u32 normalise(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 k) {
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = toTemp(hir, t, 1);
    w.opcode = k == 3 ? kOpDp2 : k == 7 ? kOpDp3 : kOpDp4;
    const Worker dot = k == 3 ? scmDp2Worker_krv : k == 7 ? scmDp3Worker_krv : scmDp4Worker_krv;
    if (apply(ci, w, cursor, dot, {source(hir, 0), source(hir, 0)}) == 0)
        return 0;
    if (apply(ci, toTemp(hir, t, 1), cursor, scmRsqWorker_krv, {tempChannel(t, 0)}) == 0)
        return 0;
    INSTR_DESCRIPTOR m = *hir;
    m.dst[0].writeMask &= k;
    return apply(ci, m, cursor, scmMulWorker_krv, {source(hir, 0), tempChannel(t, 0)});
}

// any (OR) and all (AND): which components of source 0 are all ones, folded
// into one value that every written channel takes.
u32 anyAll(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, Worker op) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    if (apply(ci, toTemp(hir, t2), cursor, scmMovImmWorker_krv, {constant(kAllOnes)}) == 0)
        return 0;
    INSTR_DESCRIPTOR eq = toTemp(hir, t1);
    eq.opcode = kOpIeq;   // a signed integer compare
    if (apply(ci, eq, cursor, scmIeqWorker_krv, {source(hir, 0), temp(t2)}) == 0)
        return 0;
    if (apply(ci, toTemp(hir, t2, 1), cursor, op, {tempChannel(t1, 0), tempChannel(t1, 1)}) == 0 ||
        apply(ci, toTemp(hir, t2, 1), cursor, op, {tempChannel(t2, 0), tempChannel(t1, 2)}) == 0)
        return 0;
    return apply(ci, *hir, cursor, op, {tempChannel(t2, 0), tempChannel(t1, 3)});
}

}  // namespace

// ---------------------------------------------------------------------------
// The compare with values: per written channel, source 0 against source 1
// with the compare code into the scratch predicate, then the value if true
// or the value if false selected into the destination.
// ---------------------------------------------------------------------------
u32 scmCompareWorkerEx_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 code,
                           u32 ifTrue, u32 ifFalse) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    if (apply(ci, toTemp(hir, t1, 1), cursor, scmMovImmWorker_krv, {constant(ifTrue)}) == 0 ||
        apply(ci, toTemp(hir, t2, 1), cursor, scmMovImmWorker_krv, {constant(ifFalse)}) == 0)
        return 0;
    for (u32 c = 0; c < 4; ++c) {
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        INSTR_DESCRIPTOR p = toTemp(hir, 0, 0);
        p.dst[0] = VSDESTINATION_tag{0, kCmpPred, SCM_HK_PREDICATE, 1u << c, 0, 0, 0, 0};
        p.control = code;
        Operand a = source(hir, 0), b = source(hir, 1);
        a.s = replicated(a.s, c);
        b.s = replicated(b.s, c);
        if (apply(ci, p, cursor, scmSetpWorker_krv, {a, b}) == 0)
            return 0;
        INSTR_DESCRIPTOR s = *hir;
        s.dst[0].writeMask = 1u << c;
        if (apply(ci, s, cursor, scmSelWorker_krv,
                  {tempChannel(t1, 0), tempChannel(t2, 0), value(predicateSource(kCmpPred, c))}) == 0)
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Natural exponent and logarithm.
// ---------------------------------------------------------------------------
u32 scmExpEWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    if (isSm4(hir->shader)) {
        // e^x = 2^(x log2 e)
        if (apply(ci, toTemp(hir, t, hir->dst[0].writeMask), cursor, scmMulWorker_krv,
                  {source(hir, 0), constant(kLog2e)}) == 0)
            return 0;
        return apply(ci, *hir, cursor, scmExpWorker_krv, {temp(t)});
    }
    if (apply(ci, toTemp(hir, t, 1), cursor, scmMulWorker_krv, {source(hir, 0), constant(kLog2e)}) == 0)
        return 0;
    INSTR_DESCRIPTOR e = toTemp(hir, t, 1);
    e.dst[0].resultMod = hir->dst[0].resultMod;
    if (apply(ci, e, cursor, scmExpWorker_krv, {tempChannel(t, 0)}) == 0)
        return 0;
    return replicateInto(ci, hir, cursor, t);
}

u32 scmLogEWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    if (isSm4(hir->shader)) {
        // ln x = log2(x) ln 2
        if (apply(ci, toTemp(hir, t, hir->dst[0].writeMask), cursor, emitLog, {source(hir, 0)}) == 0)
            return 0;
        return apply(ci, *hir, cursor, scmMulWorker_krv, {temp(t), constant(kLn2)});
    }
    Operand x = source(hir, 0);
    x.s.modifier = SCM_SRCMOD_ABS;
    if (apply(ci, toTemp(hir, t, 1), cursor, emitLog, {x}) == 0)
        return 0;
    // The result modifier goes on the product, the last step of the value:
    // saturating log2 before the scaling would clamp the wrong number.
    INSTR_DESCRIPTOR m = toTemp(hir, t, 1);
    m.dst[0].resultMod = hir->dst[0].resultMod;
    if (apply(ci, m, cursor, scmMulWorker_krv, {tempChannel(t, 0), constant(kLn2)}) == 0)
        return 0;
    return replicateInto(ci, hir, cursor, t);
}

// ---------------------------------------------------------------------------
// Sign, modulo, mix, step, smoothstep.
// ---------------------------------------------------------------------------
u32 scmSignWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 wm = hir->dst[0].writeMask & 15u;
    const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    if (apply(ci, toTemp(hir, t1, wm), cursor, scmMovImmWorker_krv, {constant(0)}) == 0)
        return 0;
    // t2 := 1.0 where x > 0, t1 := -1.0 where x < 0; the bit patterns or'ed.
    INSTR_DESCRIPTOR w = toTemp(hir, t2, wm);
    put(&w, 0, hir->src[0], hir, 0);
    put(&w, 1, scmTempSource_krv(t1));
    mask(&w, 2);
    if (scmCompareWorkerEx_krv(ci, &w, cursor, SCM_CMP_GT, kOne, 0) == 0)
        return 0;
    w.dst[0].regNum = t1;
    if (scmCompareWorkerEx_krv(ci, &w, cursor, SCM_CMP_LT, kMinusOne, 0) == 0)
        return 0;
    return apply(ci, *hir, cursor, scmOrWorker_krv, {temp(t2), temp(t1)});
}

u32 scmModWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // x - y floor(x / y)
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 wm = hir->dst[0].writeMask & 15u;
    const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    if (apply(ci, toTemp(hir, t1, wm), cursor, scmDivWorker_krv, {source(hir, 0), source(hir, 1)}) == 0 ||
        apply(ci, toTemp(hir, t2, wm), cursor, scmRoundNiWorker_krv, {temp(t1)}) == 0 ||
        apply(ci, toTemp(hir, t1, wm), cursor, scmMulWorker_krv, {source(hir, 1), temp(t2)}) == 0)
        return 0;
    return apply(ci, *hir, cursor, scmSubWorker_krv, {source(hir, 0), temp(t1)});
}

u32 scmMixWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // x + (y - x) a
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 wm = hir->dst[0].writeMask & 15u;
    const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    if (apply(ci, toTemp(hir, t1, wm), cursor, scmAddWorker_krv, {source(hir, 1), negated(hir, 0)}) == 0 ||
        apply(ci, toTemp(hir, t2, wm), cursor, scmMulWorker_krv, {temp(t1), source(hir, 2)}) == 0)
        return 0;
    return apply(ci, *hir, cursor, scmAddWorker_krv, {source(hir, 0), temp(t2)});
}

u32 scmStepWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // 1.0 where edge <= x, else 0
    return scmCompareWorkerEx_krv(ci, hir, cursor, SCM_CMP_LE, kOne, 0);
}

u32 scmSStepWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // t = clamp((x - e0) / (e1 - e0), 0, 1); t t (3 - 2 t). The shader then
    // goes without the peephole pass and the DX10 loop form of bit 19.
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    sh->optionFlags &= ~SCM_OPT_BIT(SCM_OPT_PEEPHOLE);
    const u32 wm = hir->dst[0].writeMask & 15u;
    const u32 ta = scmNextTmpRegNo_krv(sh), tb = scmNextTmpRegNo_krv(sh);
    const u32 tc = scmNextTmpRegNo_krv(sh), td = scmNextTmpRegNo_krv(sh);
    if (apply(ci, toTemp(hir, ta, wm), cursor, scmAddWorker_krv, {source(hir, 1), negated(hir, 0)}) == 0 ||
        apply(ci, toTemp(hir, tb, wm), cursor, scmAddWorker_krv, {source(hir, 2), negated(hir, 0)}) == 0 ||
        apply(ci, toTemp(hir, ta, wm), cursor, scmDivWorker_krv, {temp(tb), temp(ta)}) == 0 ||
        apply(ci, toTemp(hir, tb, wm), cursor, scmClampWorker_krv, {temp(ta), constant(kOne)}) == 0 ||
        apply(ci, toTemp(hir, tc, wm), cursor, scmMovImmWorker_krv, {constant(kMinusTwo)}) == 0 ||
        apply(ci, toTemp(hir, td, wm), cursor, scmMovImmWorker_krv, {constant(kThree)}) == 0 ||
        apply(ci, toTemp(hir, ta, wm), cursor, scmMadWorker_krv, {temp(tb), temp(tc), temp(td)}) == 0 ||
        apply(ci, toTemp(hir, ta, wm), cursor, scmMulWorker_krv, {temp(ta), temp(tb)}) == 0)
        return 0;
    return apply(ci, *hir, cursor, scmMulWorker_krv, {temp(ta), temp(tb)});
}

// ---------------------------------------------------------------------------
// Normalisation, any and all.
// ---------------------------------------------------------------------------
u32 scmNrm2Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return normalise(ci, hir, cursor, 3);
}
u32 scmNrm3Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return normalise(ci, hir, cursor, 7);
}
u32 scmNrm4Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return normalise(ci, hir, cursor, 15);
}
u32 scmAnyWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return anyAll(ci, hir, cursor, scmOrWorker_krv);
}
u32 scmAllWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return anyAll(ci, hir, cursor, scmAndWorker_krv);
}

// ---------------------------------------------------------------------------
// One-word operations: pack and unpack (a low and a high half on the same
// operands), average, the float and the integer clamp.
// ---------------------------------------------------------------------------
u32 scmPackWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_PACKL, cursor) && scm2OP_ALU_krv(ci, hir, EU_OP_PACKH, cursor) ? 1u : 0u;
}
u32 scmUnpackWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_UNPACKL, cursor) && scm2OP_ALU_krv(ci, hir, EU_OP_UNPACKH, cursor) ? 1u
                                                                                                             : 0u;
}
u32 scmAveWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_AVE, cursor);
}
u32 scmClampWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_CLAMP, cursor);
}
u32 scmIClampWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_ICLAMP, cursor);
}

// ---------------------------------------------------------------------------
// Checks of these rows: the operand validators of their shapes.
// ---------------------------------------------------------------------------
u32 scmExpE_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmLogE_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmSign_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmMod_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmMix_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmStep_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmSStep_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmNrm2_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmNrm3_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmNrm4_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmAny_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmAll_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmDeal_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmPack_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmUnpack_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmAve_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmClamp_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmIClamp_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
