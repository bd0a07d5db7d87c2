// Integer, conversion, rounding and compare translators, and the integer
// source-modifier patch: the integer ALU takes no source modifiers, so a
// negated or absolute source is computed into a temporary first (|x| with a
// compare into predicate 3073 and two predicated instructions). A multi-step
// worker stops at the first step that fails and returns 0.

#include "scm_dispatch.h"
#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_hir_steps.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_stages.h"
#include "scm_translate.h"

namespace {

using scm_steps::predicateSource;
using scm_steps::toTemp;

// Both the |x| worker and the conditional move overwrite this register for each channel, so its
// content holds just from a compare to the instructions emitted right after it.
constexpr u32 kAbsPred = 3073;          // marks the negative channels of |x|; the compare-and-select scratch
constexpr u32 kFloatToInt = 0x47C0u;    // conversion controls
constexpr u32 kIntToFloat = 0x07C0u;
// Written into a compare's descriptor before the set-predicate worker is called: the opcode tells
// that worker how to read the operands, the control field which relation to test.
constexpr u32 kOpIlt = 162, kOpMovc = 183;

// Repeats the selector of channel c in all four positions, so a one-channel instruction reads the
// same component wherever it looks. With swizzle {2, 0, 1, 3} and c = 0, the result selects
// component 2 everywhere.
VSSOURCE_tag narrowed(VSSOURCE_tag s, u32 c) {
    const u32 sel = s.swizzle[c] & 3u;
    for (u32 k = 0; k < 4; ++k)
        s.swizzle[k] = sel;
    return s;
}

// Also clears the operand's last relative-index slot, so an index left from the previous operand
// can't apply to the new one. A caller whose new source is indexed must copy that slot after this
// call, not before. The matching REL_FIRST slot is left as it was.
void setSource(INSTR_DESCRIPTOR* w, u32 n, const VSSOURCE_tag& s) {
    w->src[n] = s;
    w->src[SCM_HIR_SLOT_REL_LAST + n] = VSSOURCE_tag{};
}

VSSOURCE_tag imm(u32 v) { return scmImmSource_krv(v, v, v, v); }

// Makes the instruction depend on channel c of predicate reg. The factor 0x55 repeats the two-bit
// selector four times: c = 2 gives 0xAA. Any predicate the descriptor already had is replaced.
void predicate(INSTR_DESCRIPTOR* w, u32 reg, u32 c, bool negated) {
    w->predFlags = static_cast<u16>(SCM_HIRPRED_PRESENT | (negated ? SCM_HIRPRED_NEGATE : 0u));
    w->predReg = reg;
    w->predSwizzle = c * 0x55u;
}

// dst := 0 - src (ISUB), signed when asked.
u32 negate(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* w, MIR_INST_KRV** cursor, const VSSOURCE_tag& src,
           bool isSigned) {
    // The subtraction does the negating, so the modifier has to go; left in place, the source
    // would still carry a modifier the integer ALU can't take.
    VSSOURCE_tag s = src;
    s.modifier = SCM_SRCMOD_NONE;
    setSource(w, 0, imm(0));
    setSource(w, 1, s);
    w->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    return isSigned ? scm2OP_ALU_Sign_krv(ci, w, EU_OP_ISUB, cursor) : scm2OP_ALU_krv(ci, w, EU_OP_ISUB, cursor);
}

// One conversion: FLTFX or FXTFL with its control word as immediate source 1.
u32 convert(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, u32 control,
            bool isSigned) {
    // Works on a copy, so the control operand and the saturate flag set below don't leak into the
    // caller's descriptor.
    INSTR_DESCRIPTOR w = *hir;
    VSSOURCE_tag c = imm(control);
    // Each channel reads component 0, giving the whole instruction one control word.
    for (u32 k = 0; k < 4; ++k)
        c.swizzle[k] = 0;
    setSource(&w, 1, c);
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    if (word == EU_OP_FLTFX)
        w.dst[0].resultMod |= SCM_RESMOD_SATURATE;
    // Signedness is chosen by the emitter, not by the control word: the signed and unsigned
    // conversions pass the same one.
    return isSigned ? scm2OP_ALU_Sign_krv(ci, &w, word, cursor) : scm2OP_ALU_krv(ci, &w, word, cursor);
}

// The shift and min/max patches' immediate handling after the integer patch.
u32 integerPatch2(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, int isSigned) {
    // Source 0 is patched before source 1, and a failure on the first keeps the second from
    // emitting anything.
    return scmGeneralPatchForIntegerOperation_krv(ci, hir, cursor, 0, isSigned) &&
                   scmGeneralPatchForIntegerOperation_krv(ci, hir, cursor, 1, isSigned)
               ? 1u
               : 0u;
}

// Shared by the signed and unsigned right shifts: resolves the modifiers of both sources, reduces
// the count, then prepares an immediate in source 0.
u32 shiftPatch(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, int isSigned) {
    if (integerPatch2(ci, hir, cursor, isSigned) == 0)
        return 0;
    // An immediate shift count keeps its low five bits, so 33 shifts by 1 and 32 by 0. The words
    // are masked without a look at the register kind, as they matter just for an immediate.
    for (u32 k = 0; k < 4; ++k)
        hir->src[1].imm[k] &= 31u;
    scmGeneralPatchForIntegerImmSrc_krv(hir, 0, isSigned);
    return 1;
}

// Source modifiers are resolved as signed even for the unsigned minimum; isSigned reaches only the
// step that prepares an immediate in source 1.
u32 minMaxPatch(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, int isSigned) {
    if (integerPatch2(ci, hir, cursor, 1) == 0)
        return 0;
    scmGeneralPatchForIntegerImmSrc_krv(hir, 1, isSigned);
    return 1;
}

bool isImmediate(const VSSOURCE_tag& s) { return s.regKind == SCM_HK_IMMEDIATE; }
// The immediate goes through the swizzle like a register: if swizzle[1] is 3, channel 1 sees
// imm[3]. Call it for immediate sources only.
u32 immOf(const VSSOURCE_tag& s, u32 c) { return s.imm[s.swizzle[c] & 3u]; }

}  // namespace

// ---------------------------------------------------------------------------
// The integer source-modifier patch and |x|.
// ---------------------------------------------------------------------------
u32 scmIntegerAbsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // Emits three instructions per written channel: x < 0 into the predicate, 0 - x where it
    // holds, and a plain move where it doesn't. For x = -5 the subtraction writes 5 and the move
    // is skipped; for x = 7 just the move writes. An empty write mask emits nothing and succeeds.
    const VSSOURCE_tag x = hir->src[0];
    for (u32 c = 0; c < 4; ++c) {
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        INSTR_DESCRIPTOR cmp = *hir;
        cmp.opcode = kOpIlt;   // a signed compare
        cmp.control = SCM_CMP_LT;
        // The compare must run unconditionally. Under the instruction's own predicate it could be
        // skipped, and the two instructions after it would then test an old value.
        cmp.predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
        cmp.dst[0] = VSDESTINATION_tag{0, kAbsPred, SCM_HK_PREDICATE, 1u << c, 0, 0, 0, 0};
        // The destination is now a fixed predicate register, so the original destination's
        // relative index must not apply to it.
        cmp.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
        VSSOURCE_tag xc = narrowed(x, c);
        xc.modifier = SCM_SRCMOD_NONE;
        setSource(&cmp, 0, xc);
        // Has to follow setSource, which has just cleared this slot; otherwise an indexed x would
        // be read without its index.
        cmp.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST];
        setSource(&cmp, 1, imm(0));
        cmp.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        if (scmSetpWorker_krv(ci, &cmp, cursor) == 0)
            return 0;
        INSTR_DESCRIPTOR w = *hir;
        w.dst[0].writeMask = 1u << c;
        predicate(&w, kAbsPred, c, false);
        VSSOURCE_tag s = xc;
        if (negate(ci, &w, cursor, s, true) == 0)
            return 0;
        // Starts again from the original, because negate changed the sources and the operand mask
        // of the working copy.
        w = *hir;
        w.dst[0].writeMask = 1u << c;
        // The inverse of the condition above: exactly one of the two instructions writes the
        // channel.
        predicate(&w, kAbsPred, c, true);
        setSource(&w, 0, xc);
        w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST];
        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
        if (scmFMovWorker_krv(ci, &w, cursor) == 0)
            return 0;
    }
    return 1;
}

// Replaces source n by a temporary that already holds the modified value, emitting the needed
// instructions ahead of the operation. A source that isn't in the operand mask, or has none of the
// three modifiers, is left alone and counts as success. On failure it returns 0, and instructions
// emitted so far are not taken back.
u32 scmGeneralPatchForIntegerOperation_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 n,
                                           int isSigned) {
    const u32 m = hir->src[n].modifier;
    if (!(hir->operandMask & SCM_OPMASK_SRC(n)) ||
        (m != SCM_SRCMOD_NEG && m != SCM_SRCMOD_ABS && m != SCM_SRCMOD_ABSNEG))
        return 1;
    // Called before the source and its index are read below, since it receives the descriptor and
    // can change it.
    if (scmMirSourcePatch_krv(ci, hir, cursor) == 0)
        return 0;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    VSSOURCE_tag& s = hir->src[n];
    const VSSOURCE_tag rel = hir->src[SCM_HIR_SLOT_REL_LAST + n];
    const u32 t = scmNextTmpRegNo_krv(sh);
    if (m == SCM_SRCMOD_NEG) {
        VSSOURCE_tag x = s;
        if (s.regKind == SCM_HK_CONSTANT_BUFFER) {
            // The buffer element whole into a temporary; the subtraction reads it through the swizzle.
            const u32 t1 = scmNextTmpRegNo_krv(sh);
            INSTR_DESCRIPTOR mv = toTemp(hir, t1);
            VSSOURCE_tag whole = s;
            whole.modifier = SCM_SRCMOD_NONE;
            // The identity swizzle keeps each component in its place. For a source read as zwxy,
            // t1 receives xyzw and the subtraction then reads t1.zwxy, so the swizzle is applied
            // once.
            for (u32 k = 0; k < 4; ++k)
                whole.swizzle[k] = k;
            setSource(&mv, 0, whole);
            mv.src[SCM_HIR_SLOT_REL_LAST] = rel;
            mv.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
            if (scmFMovWorker_krv(ci, &mv, cursor) == 0)
                return 0;
            x = scmTempSource_krv(t1, s.swizzle[0], s.swizzle[1], s.swizzle[2], s.swizzle[3]);
        }
        INSTR_DESCRIPTOR w = toTemp(hir, t);
        if (x.regKind != SCM_HK_TEMP || x.regNum != t)
            w.src[SCM_HIR_SLOT_REL_LAST + 1] = x.regKind == s.regKind ? rel : VSSOURCE_tag{};
        if (negate(ci, &w, cursor, x, isSigned != 0) == 0)
            return 0;
    } else {
        INSTR_DESCRIPTOR w = toTemp(hir, t);
        VSSOURCE_tag x = s;
        // The modifier is what this sequence computes, so the copy is read without it.
        x.modifier = SCM_SRCMOD_NONE;
        setSource(&w, 0, x);
        w.src[SCM_HIR_SLOT_REL_LAST] = rel;
        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
        if (scmIntegerAbsWorker_krv(ci, &w, cursor) == 0)
            return 0;
        // Negates the temporary in place after the absolute value is complete: for x = -5, t holds
        // 5 and then 0 - 5 = -5.
        if (m == SCM_SRCMOD_ABSNEG) {
            INSTR_DESCRIPTOR n2 = toTemp(hir, t);
            if (negate(ci, &n2, cursor, scmTempSource_krv(t), isSigned != 0) == 0)
                return 0;
        }
    }
    // Modifier and swizzle are already worked into t, so the operation reads it plainly. The
    // relative index belonged to the old register and is cleared, or it would be applied to the
    // temporary.
    s = scmTempSource_krv(t);
    hir->src[SCM_HIR_SLOT_REL_LAST + n] = VSSOURCE_tag{};
    return 1;
}

// ---------------------------------------------------------------------------
// Patches of the integer rows.
// ---------------------------------------------------------------------------
u32 scmIdivPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return integerPatch2(ci, hir, cursor, 1);
}
// Resolves the modifiers with the unsigned subtraction, where the other two-source patch above
// asks for the signed one.
u32 scmUsubbPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return integerPatch2(ci, hir, cursor, 0);
}
// The addend is a third source and needs the same treatment as the two factors; it is patched
// last.
u32 scmImadPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return integerPatch2(ci, hir, cursor, 1) && scmGeneralPatchForIntegerOperation_krv(ci, hir, cursor, 2, 1) ? 1u : 0u;
}
// Resolves the modifier first, so that the worker's own subtraction comes on top of it: for the
// negation of -x, t becomes 0 - x and the worker's 0 - t gives x back.
u32 scmInegPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmGeneralPatchForIntegerOperation_krv(ci, hir, cursor, 0, 1);
}
u32 scmIshrPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return shiftPatch(ci, hir, cursor, 1);
}
u32 scmUshrPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return shiftPatch(ci, hir, cursor, 0);
}
u32 scmIminPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return minMaxPatch(ci, hir, cursor, 1);
}
u32 scmUminPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return minMaxPatch(ci, hir, cursor, 0);
}
// Emits nothing and changes just the descriptor. Source 1 isn't added to the operand mask here;
// the worker does that when it fills in the real operand.
u32 scmNotPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    VSSOURCE_tag s = imm(0);
    for (u32 k = 0; k < 4; ++k)
        s.swizzle[k] = 0;
    setSource(hir, 1, s);   // a placeholder the worker overwrites
    return 1;
}

// ---------------------------------------------------------------------------
// Conversions, shifts, bit operations, rounding.
// ---------------------------------------------------------------------------
u32 scmFtoiWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return convert(ci, hir, cursor, EU_OP_FLTFX, kFloatToInt, true);
}
u32 scmFtouWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return convert(ci, hir, cursor, EU_OP_FLTFX, kFloatToInt, false);
}
u32 scmItoFWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return convert(ci, hir, cursor, EU_OP_FXTFL, kIntToFloat, true);
}
// The same conversion as for a signed integer, under a second entry point.
u32 scmMovIStoFWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmItoFWorker_krv(ci, hir, cursor);
}
u32 scmUtoFWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return convert(ci, hir, cursor, EU_OP_FXTFL, kIntToFloat, false);
}
// An immediate count needs the SHRI form, a register count SHR. The patch for this row has already
// brought an immediate count into the range 0 to 31.
u32 scmIshrWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_Sign_krv(ci, hir, isImmediate(hir->src[1]) ? EU_OP_SHRI : EU_OP_SHR, cursor);
}
// Same opcodes as the signed shift; the plain emitter is what makes it unsigned.
u32 scmUshrWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, isImmediate(hir->src[1]) ? EU_OP_SHRI : EU_OP_SHR, cursor);
}
// Computes ~x as x NOR x: 0x0F gives 0xFFFFFFF0. The descriptor is changed in place, replacing the
// placeholder in source 1.
u32 scmNotWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    hir->src[1] = hir->src[0];
    // Both relative-index slots are copied along with the source, so that the two operands name
    // the same register even when it is indexed.
    hir->src[SCM_HIR_SLOT_REL_LAST + 1] = hir->src[SCM_HIR_SLOT_REL_LAST];
    hir->src[SCM_HIR_SLOT_REL_FIRST + 1] = hir->src[SCM_HIR_SLOT_REL_FIRST];
    hir->operandMask |= SCM_OPMASK_SRC(1);
    return scm2OP_ALU_krv(ci, hir, EU_OP_NOR, cursor);
}
// The rounding workers differ in nothing but the opcode; each goes through the scalar emitter.
u32 scmRoundNeWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_ROUND_NE, cursor);
}
u32 scmRoundNiWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_ROUND_NI, cursor);
}
u32 scmRoundPiWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_ROUND_PI, cursor);
}
u32 scmRoundZWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_ROUND_Z, cursor);
}

// ---------------------------------------------------------------------------
// Add, multiply, negate, minimum and maximum.
// ---------------------------------------------------------------------------
u32 scmIaddWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const bool imm0 = isImmediate(hir->src[0]), imm1 = isImmediate(hir->src[1]);
    u32 rest = hir->dst[0].writeMask & 15u;
    for (u32 c = 0; c < 4; ++c) {
        if (!(rest & (1u << c)))
            continue;
        // Tested per channel through the swizzle, since an immediate may be zero in some channels
        // only.
        const bool zero0 = imm0 && immOf(hir->src[0], c) == 0, zero1 = imm1 && immOf(hir->src[1], c) == 0;
        if (!zero0 && !zero1)
            continue;
        INSTR_DESCRIPTOR w = *hir;
        w.dst[0].writeMask = 1u << c;
        // If both operands are zero, source 1 is kept, which moves the zero and is still right.
        const u32 keep = zero0 ? 1u : 0u;   // x + 0 or 0 + x: a move of the other source
        setSource(&w, 0, hir->src[keep]);
        // The kept operand may have been source 1, so its index slots move to position 0 with it.
        w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST + keep];
        w.src[SCM_HIR_SLOT_REL_FIRST] = hir->src[SCM_HIR_SLOT_REL_FIRST + keep];
        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
        if (scmDecodeHir_DS0_krv(&w, EU_OP_MOV, cursor) == 0)
            return 0;
        rest &= ~(1u << c);
    }
    hir->dst[0].writeMask = rest;
    // No channel is left to add, either because each became a move or because the mask was empty;
    // an add with an empty mask is not emitted.
    if (rest == 0)
        return 1;
    // The immediate form is chosen by source 1 alone; an immediate in source 0 doesn't select it.
    return scm2OP_ALU_Sign_krv(ci, hir, imm1 ? EU_OP_IADDI : EU_OP_IADD, cursor);
}
// Has no shortcut for zero and no immediate form. The multiply-add below uses it for its second
// step, with signed operands too.
u32 scmUaddWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_IADD, cursor);
}

// Computes each channel as a 32-bit product into the temporary, then adds source 2 to its low
// half. For 3 * 4 + 5, t.x holds 12 and the destination gets 17. One temporary serves all
// channels, because each product is used up before the next one is made.
u32 scmCommonMad32_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 isSigned) {
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    for (u32 c = 0; c < 4; ++c) {
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        INSTR_DESCRIPTOR w = toTemp(hir, t, 1);
        w.predFlags = hir->predFlags;
        // The multiply writes one product per pass, so both factors are fixed to the channel in
        // hand.
        setSource(&w, 0, narrowed(hir->src[0], c));
        w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST];
        setSource(&w, 1, narrowed(hir->src[1], c));
        w.src[SCM_HIR_SLOT_REL_LAST + 1] = hir->src[SCM_HIR_SLOT_REL_LAST + 1];
        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        w.auxValue = 1;   // the product's low half in t.x, its high half in t.y
        // The sign flag goes on the instruction at the cursor before the decoder runs. It is set
        // again on each pass, as the decoder gets the cursor by address and can move it on.
        if (isSigned)
            (*cursor)->mirFlags |= SCM_MIRF_SIGNED;
        (*cursor)->mirFlags &= ~SCM_MIRF_REPEAT_ENCODED;
        if (scmDecodeHir_DS0S1_krv(&w, EU_OP_IMUL32, cursor) == 0)
            return 0;
        // Rebuilding from the original brings back the real destination, its modifiers and the
        // predicate, none of which the product step should use up.
        w = *hir;
        w.dst[0].writeMask = 1u << c;
        setSource(&w, 0, scmTempSource_krv(t, 0, 0, 0, 0));
        setSource(&w, 1, narrowed(hir->src[2], c));
        // The addend moves from source 2 to source 1, and its relative index has to move with it.
        w.src[SCM_HIR_SLOT_REL_LAST + 1] = hir->src[SCM_HIR_SLOT_REL_LAST + 2];
        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        // The product step's mode value must not reach the add, nor one carried over from the
        // original descriptor.
        w.auxValue = 0;
        // The unsigned add serves both variants, because two's complement addition gives the same
        // low 32 bits for signed and unsigned operands.
        if (scmUaddWorker_krv(ci, &w, cursor) == 0)
            return 0;
    }
    return 1;
}

u32 scmImadWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCommonMad32_krv(ci, hir, cursor, 1);
}
u32 scmUmadWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCommonMad32_krv(ci, hir, cursor, 0);
}
// The last argument, 1 here and 0 for the unsigned version, is the only difference between the two
// multiplies.
u32 scmImulWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCommonMul32_krv(ci, hir, cursor, 1);
}
u32 scmUmulWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCommonMul32_krv(ci, hir, cursor, 0);
}
// Emits 0 - x, so 5 gives -5. The operand moves to source 1 on a copy, which leaves the caller's
// descriptor unchanged.
u32 scmInegWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = *hir;
    w.src[1] = hir->src[0];   // the source with its modifier
    w.src[SCM_HIR_SLOT_REL_LAST + 1] = hir->src[SCM_HIR_SLOT_REL_LAST];
    w.src[SCM_HIR_SLOT_REL_FIRST + 1] = hir->src[SCM_HIR_SLOT_REL_FIRST];
    // Zero takes the place of x in source 0, and the call also drops x's last index slot there;
    // the copy of that slot made for source 1 stays.
    setSource(&w, 0, imm(0));
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    return scm2OP_ALU_Sign_krv(ci, &w, EU_OP_ISUB, cursor);
}
// Minimum and maximum use one opcode for both signs and rely on the emitter to tell them apart.
// The choice matters: 0xFFFFFFFF is -1 and smaller than 1 when signed, but the largest value when
// unsigned.
u32 scmImaxWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_Sign_krv(ci, hir, EU_OP_IMAX, cursor);
}
u32 scmIminWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_Sign_krv(ci, hir, EU_OP_IMIN, cursor);
}
u32 scmUmaxWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_IMAX, cursor);
}
u32 scmUminWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_IMIN, cursor);
}

// ---------------------------------------------------------------------------
// Float divide and square root.
// ---------------------------------------------------------------------------
u32 scmDivWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = toTemp(hir, t);
    // The reciprocal runs under the same predicate as the multiply that uses it.
    w.predFlags = hir->predFlags;
    w.predReg = hir->predReg;
    w.predSwizzle = hir->predSwizzle;
    setSource(&w, 0, hir->src[1]);
    // The divisor is source 1 of the division but source 0 of the reciprocal, so its index slots
    // change position too.
    w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST + 1];
    w.src[SCM_HIR_SLOT_REL_FIRST] = hir->src[SCM_HIR_SLOT_REL_FIRST + 1];
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    if (scmScalar_ALU_krv(ci, &w, EU_OP_RCP, cursor) == 0)   // all four channels of t
        return 0;
    w = *hir;
    // The dividend stays in source 0 with its own index. Only the divisor is replaced, and
    // clearing its index slot is right because the temporary isn't indexed.
    setSource(&w, 1, scmTempSource_krv(t));
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    return scm2OP_ALU_krv(ci, &w, EU_OP_FMUL, cursor);
}

// Computes the root as the reciprocal of the reciprocal root, using the destination itself to hold
// the value in between: for 4 the first step writes 0.5 and the second 2.
u32 scmSqrtWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = *hir;
    // Result modifiers must wait for the second step. With saturation on the first, an input of
    // 0.25 would give 2, clamped to 1, and the final result would be 1 instead of 0.5.
    w.dst[0].resultMod = 0;
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    if (scmScalar_ALU_krv(ci, &w, EU_OP_RSQ, cursor) == 0)
        return 0;
    w = *hir;
    // Reads the first step's result back, so the source must name exactly the register just
    // written: same number, kind and array index, with each channel reading itself.
    VSSOURCE_tag d = scmTempSource_krv(hir->dst[0].regNum);
    d.regKind = hir->dst[0].regKind;
    d.index2 = hir->dst[0].arrayIndex;
    setSource(&w, 0, d);
    // An indexed destination keeps its index in a slot of its own; as a source it is looked up in
    // the slot of source 0.
    if (hir->dst[0].relative)
        w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_DST];
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    return scmScalar_ALU_krv(ci, &w, EU_OP_RCP, cursor);
}

// ---------------------------------------------------------------------------
// Compares and the conditional move.
// ---------------------------------------------------------------------------
u32 scmCompareWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 code) {
    for (u32 c = 0; c < 4; ++c) {
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        INSTR_DESCRIPTOR w = *hir;
        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        w.dst[0].writeMask = 1u << c;
        // The sources are assigned directly and not with setSource, so the relative-index slots
        // copied from the original stay valid for them.
        w.src[0] = narrowed(hir->src[0], c);
        w.src[1] = narrowed(hir->src[1], c);
        w.control = code;
        if (scmSetpWorker_krv(ci, &w, cursor) == 0)
            return 0;
    }
    return 1;
}

u32 scmGtWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCompareWorker_krv(ci, hir, cursor, SCM_CMP_GT);
}
u32 scmIeqWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCompareWorker_krv(ci, hir, cursor, SCM_CMP_EQ);
}
// Equality needs no code of its own for floats: the descriptor's opcode already sets it apart from
// the integer form. The other forwarding workers below rest on the same rule.
u32 scmEqWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmIeqWorker_krv(ci, hir, cursor);
}
// The common path of the unsigned, float and signed greater-or-equal compares.
u32 scmUgeWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCompareWorker_krv(ci, hir, cursor, SCM_CMP_GE);
}
u32 scmGeWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmUgeWorker_krv(ci, hir, cursor);
}
u32 scmIgeWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmUgeWorker_krv(ci, hir, cursor);
}
// The common path of the unsigned, float and signed less-than compares.
u32 scmUltWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCompareWorker_krv(ci, hir, cursor, SCM_CMP_LT);
}
u32 scmLtWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmUltWorker_krv(ci, hir, cursor);
}
u32 scmIltWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmUltWorker_krv(ci, hir, cursor);
}
// Serves the integer and the float form of not-equal.
u32 scmIneWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCompareWorker_krv(ci, hir, cursor, SCM_CMP_NE);
}
u32 scmNeWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmIneWorker_krv(ci, hir, cursor);
}

// Picks source 1 where the condition is nonzero and source 2 where it is zero, channel by channel.
// A choice known at compile time becomes a move; otherwise a compare sets the predicate and a
// select reads it.
u32 scmMovcWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const VSSOURCE_tag cond = hir->src[0], a = hir->src[1], b = hir->src[2];
    for (u32 c = 0; c < 4; ++c) {
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        INSTR_DESCRIPTOR w = *hir;
        w.dst[0].writeMask = 1u << c;
        // Two cases need no compare: the condition is an immediate, or both values are immediates
        // that agree in this channel, so the condition can't matter.
        if (isImmediate(cond) || (isImmediate(a) && isImmediate(b) && immOf(a, c) == immOf(b, c))) {
            // An immediate condition of (0, 1, ...) takes source 2 for x and source 1 for y. With
            // two equal immediates either would do, and source 1 is used.
            const u32 n = isImmediate(cond) && immOf(cond, c) == 0 ? 2u : 1u;
            setSource(&w, 0, hir->src[n]);
            w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST + n];
            w.src[SCM_HIR_SLOT_REL_FIRST] = hir->src[SCM_HIR_SLOT_REL_FIRST + n];
            w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
            const u32 r = isImmediate(cond) ? scmMovWorker_krv(ci, &w, cursor) : scmFMovWorker_krv(ci, &w, cursor);
            if (r == 0)
                return 0;
            continue;
        }
        INSTR_DESCRIPTOR cmp = *hir;
        cmp.opcode = kOpMovc;   // an unsigned integer compare
        // Tests the raw bits against zero, so 0x80000000 counts as true even though it is -0.0 as
        // a float.
        cmp.control = SCM_CMP_NE;
        // As in the |x| worker, the scratch predicate has to be written unconditionally, or the
        // select could read an old value.
        cmp.predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
        cmp.dst[0] = VSDESTINATION_tag{0, kAbsPred, SCM_HK_PREDICATE, 1u << c, 0, 0, 0, 0};
        cmp.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
        // Assigned directly, which keeps the condition's relative index in its slot.
        cmp.src[0] = narrowed(cond, c);
        setSource(&cmp, 1, imm(0));
        cmp.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        if (scmSetpWorker_krv(ci, &cmp, cursor) == 0)
            return 0;
        // The select takes the two values as sources 0 and 1, one position lower than here, and
        // their index slots shift down with them. The predicate becomes source 2.
        setSource(&w, 0, a);
        w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST + 1];
        w.src[SCM_HIR_SLOT_REL_FIRST] = hir->src[SCM_HIR_SLOT_REL_FIRST + 1];
        setSource(&w, 1, b);
        w.src[SCM_HIR_SLOT_REL_LAST + 1] = hir->src[SCM_HIR_SLOT_REL_LAST + 2];
        w.src[SCM_HIR_SLOT_REL_FIRST + 1] = hir->src[SCM_HIR_SLOT_REL_FIRST + 2];
        setSource(&w, 2, predicateSource(kAbsPred, c));
        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1) | SCM_OPMASK_SRC(2);
        // The select worker's form: SEL without saturation, then a saturating move.
        if (scmSelWorker_krv(ci, &w, cursor) == 0)
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// isinf and isnan: a float move that updates the status registers, then the
// status read back.
// ---------------------------------------------------------------------------
namespace {

// Moves each channel through a temporary just to update the status, then copies the status into
// the destination. The value left in the temporary isn't used. The channels can't be batched,
// because the next move would overwrite the status before it was read.
u32 statusTest(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 status) {
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    for (u32 c = 0; c < 4; ++c) {
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        INSTR_DESCRIPTOR w = toTemp(hir, t, 1u << c);
        setSource(&w, 0, hir->src[0]);
        // Both index slots are carried over, so an indexed source is tested at the right register.
        w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST];
        w.src[SCM_HIR_SLOT_REL_FIRST] = hir->src[SCM_HIR_SLOT_REL_FIRST];
        w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
        (*cursor)->mirFlags |= SCM_MIRF_SET_CC;
        if (scmFMovWorker_krv(ci, &w, cursor) == 0)
            return 0;
        // Starts from the original descriptor again, so the result goes to the real destination
        // channel.
        INSTR_DESCRIPTOR m = *hir;
        m.dst[0].writeMask = 1u << c;
        // The status is read from channel 0 whichever channel is being tested, since each move
        // writes a single channel.
        setSource(&m, 0, predicateSource(status, 0));
        m.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
        if (scmMovWorker_krv(ci, &m, cursor) == 0)
            return 0;
    }
    return 1;
}

}  // namespace

// Differs from the NaN test only in which status register is read back.
u32 scmIsInfWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return statusTest(ci, hir, cursor, 4358);
}
u32 scmIsNanWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return statusTest(ci, hir, cursor, 4360);
}

// ---------------------------------------------------------------------------
// Checks of these rows: the operand validators of their shapes.
// ---------------------------------------------------------------------------
u32 scmFtoi_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmFtou_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmItoF_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmUtoF_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmIshl_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmIshr_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmUshr_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmNot_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmXor_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmRoundNe_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmRoundNi_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmRoundPi_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmRoundZ_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmIadd_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
// The multiply-adds have three sources to check: two factors and the addend.
u32 scmImad_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmUmad_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
// The multiplies have their own shape and don't share the validator of the other two-source
// operations.
u32 scmImul_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0S1_krv(ci, hir); }
u32 scmUmul_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0S1_krv(ci, hir); }
u32 scmIneg_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmImax_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmImin_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmUmax_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmUmin_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmDiv_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmSqrt_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
// Three sources: the condition and the two values to choose from.
u32 scmMovc_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmEq_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmGe_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmLt_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmNe_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmGt_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmIeq_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmIge_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmIlt_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmIne_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmUlt_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmUge_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
// One source, like the move that statusTest builds from it.
u32 scmIsInf_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmIsNan_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
