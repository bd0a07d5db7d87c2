// Float ALU translators of several steps: lrp, crs, bem, the sine and cosine
// expansions (DX9 sincos, the sin and cos extension rows, DX10 sincos), the
// screen-space derivatives, the SWZ extension, deal, DX9 expp, and the
// one-word workers other translators call. A step that fails ends the worker
// with 0.

#include "scm_dispatch.h"
#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_hir_steps.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_stages.h"
#include "scm_translate.h"

namespace {

using scm_steps::imm;
using scm_steps::replicated;
using scm_steps::destinationSource;
using scm_steps::sameRegister;
using scm_steps::put;
using scm_steps::mask;
using scm_steps::toTemp;
using scm_steps::aluStep;

// The scaled angle is built as x * Hi followed by x * Lo added on top, so the low part restores
// bits of 2/pi that a single float cannot hold. An angle of pi/2 scales to 1.0, which means one
// unit is a quarter turn.
constexpr u32 kTwoOverPiHi = 0x3F22F983u, kTwoOverPiLo = 0x32DC9C88u;   // 2/pi in two parts
// FLTFX_CC converts with this immediate and SIN and COS receive the same one; the three uses have
// to stay equal, or the fixed-point angle would be read in another format than it was written in.
constexpr u32 kAngleFormat = 0x106DAu;
constexpr u32 kBumpMatrixBase = 226;   // c226 + n: the bump matrix of stage n
constexpr u32 kOpMad = 4;

// The source's swizzle composed with a component order (x, y, z, w of the step).
VSSOURCE_tag composed(VSSOURCE_tag s, u32 a, u32 b, u32 c, u32 d) {
    // Entry k of the result is the source's own selector at position order[k]. A source swizzled
    // y, z, x, w composed with 1, 2, 0, 3 becomes z, x, y, w.
    const u32 order[4] = {a, b, c, d};
    // The new selectors are gathered apart from s because the orders permute: with 1, 2, 0, 3,
    // position 2 needs the old selector 0, which writing in place would already have replaced.
    u32 sw[4];
    for (u32 k = 0; k < 4; ++k)
        sw[k] = s.swizzle[order[k]] & 3u;
    for (u32 k = 0; k < 4; ++k)
        s.swizzle[k] = sw[k];
    return s;
}

// A constant register resolved by the source patches as a lone source 0.
u32 constantSource(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 reg,
                   VSSOURCE_tag* out) {
    // The work is done on a copy, so the caller's operands keep their places while the constant is
    // patched as source 0. Whatever the patch emits goes in at the cursor, so this has to run
    // before the step that reads *out.
    INSTR_DESCRIPTOR p = *hir;
    put(&p, 0, scmTempSource_krv(reg));
    p.src[0].regKind = SCM_HK_CONST;
    mask(&p, 1);
    if (scmMirSourcePatch_krv(ci, &p, cursor) == 0)
        return 0;
    *out = p.src[0];
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// lrp, crs, bem.
// ---------------------------------------------------------------------------
u32 scmLrpWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // dst := src0 x (src1 - src2) + src2
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    // The difference goes to a temporary because the destination may also be src0 or src2, which
    // the final multiply-add still reads. With src0 = 0.25, src1 = 8 and src2 = 4, the temporary
    // gets 4 and the result is 4 x 0.25 + 4 = 5.
    INSTR_DESCRIPTOR w = toTemp(hir, t, hir->dst[0].writeMask);
    w.predFlags = hir->predFlags;
    VSSOURCE_tag neg2 = hir->src[2];
    neg2.modifier = scmNegateModifier_krv(neg2.modifier);
    put(&w, 0, neg2, hir, 2);
    put(&w, 1, hir->src[1], hir, 1);
    mask(&w, 2);
    if (scm2OP_ALU_krv(ci, &w, EU_OP_FADD, cursor) == 0)
        return 0;
    // Copied from the original descriptor, so the real destination, its write mask and its result
    // modifier apply to the finished value only.
    INSTR_DESCRIPTOR m = *hir;
    m.opcode = kOpMad;
    put(&m, 0, scmTempSource_krv(t));
    put(&m, 1, hir->src[0], hir, 0);
    put(&m, 2, hir->src[2], hir, 2);
    mask(&m, 3);
    return scmMadWorker_krv(ci, &m, cursor);
}

// Computes src0.yzx * src1.zxy - src0.zxy * src1.yzx in two steps; the x channel, for instance, is
// a.y * b.z - a.z * b.y. The destination itself holds the first product unless it is also a
// source.
u32 scmCrsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // The first product is written before the second step reads both sources again. If the
    // destination were one of them, that step would read the product instead of the operand, so an
    // aliased destination gets a temporary and a final move.
    const bool aliased = sameRegister(hir->dst[0], hir->src[0]) || sameRegister(hir->dst[0], hir->src[1]);
    const u32 t = aliased ? scmNextTmpRegNo_krv(hir->shader) : 0;
    INSTR_DESCRIPTOR w = aliased ? toTemp(hir, t, 0xF) : *hir;
    if (aliased)
        w.predFlags = hir->predFlags;
    const u32 resultMod = hir->dst[0].resultMod;
    // The first product is only half of the result and must not be modified. With saturation and
    // products 3 and 2.5 the answer is 0.5; clamping 3 to 1 first would give 1 - 2.5, which clamps
    // to 0.
    w.dst[0].resultMod = 0;
    put(&w, 0, composed(hir->src[0], 1, 2, 0, 3), hir, 0);
    put(&w, 1, composed(hir->src[1], 2, 0, 1, 3), hir, 1);
    mask(&w, 2);
    if (scm2OP_ALU_krv(ci, &w, EU_OP_FMUL, cursor) == 0)
        return 0;
    // The second step completes the value, so the modifier returns here. In the aliased case it
    // stays off until the closing move, which takes it from the original descriptor.
    if (!aliased)
        w.dst[0].resultMod = resultMod;
    VSSOURCE_tag negB = composed(hir->src[1], 1, 2, 0, 3);
    negB.modifier = scmNegateModifier_krv(negB.modifier);
    put(&w, 0, composed(hir->src[0], 2, 0, 1, 3), hir, 0);
    put(&w, 1, negB, hir, 1);
    put(&w, 2, aliased ? scmTempSource_krv(t) : destinationSource(hir));
    // The destination is read back as source 2, so it needs the same index register; the address
    // operand is copied from the destination's slot to the slot of source 2.
    if (!aliased && hir->dst[0].relative)
        w.src[SCM_HIR_SLOT_REL_LAST + 2] = hir->src[SCM_HIR_SLOT_REL_DST];
    mask(&w, 3);
    if (scm3OP_ALU_krv(ci, &w, EU_OP_FMAD, cursor) == 0)
        return 0;
    if (!aliased)
        return 1;
    INSTR_DESCRIPTOR m = *hir;
    put(&m, 0, scmTempSource_krv(t));
    mask(&m, 1);
    return scmMovWorker_krv(ci, &m, cursor);
}

u32 scmBemWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // The stage is the register the shader names: the destination patches may
    // have pointed the working copy's destination at a temporary.
    const INSTR_DESCRIPTOR* original =
        static_cast<const INSTR_DESCRIPTOR*>(scmGetElementFromIndex_krv(&hir->shader->hirPool, hir->poolIndex));
    // The pool entry is used only if it exists and still has the same opcode; otherwise the
    // working copy's destination number decides. A destination register 3 selects constant 226 + 3
    // = 229.
    const u32 n = original != nullptr && original->opcode == hir->opcode ? original->dst[0].regNum : hir->dst[0].regNum;
    VSSOURCE_tag c;
    if (constantSource(ci, hir, cursor, kBumpMatrixBase + n, &c) == 0)
        return 0;
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = toTemp(hir, t, 0x3);
    // The two steps together give t.x = src1.x * c.x + src1.y * c.z and t.y = src1.x * c.y +
    // src1.y * c.w. Each half of the matrix is repeated so that channels x and y line up with it.
    VSSOURCE_tag cxy = composed(c, 0, 1, 0, 1), czw = composed(c, 2, 3, 2, 3);
    put(&w, 0, replicated(hir->src[1], 0), hir, 1);
    put(&w, 1, cxy);
    mask(&w, 2);
    if (scm2OP_ALU_krv(ci, &w, EU_OP_FMUL, cursor) == 0)
        return 0;
    put(&w, 0, replicated(hir->src[1], 1), hir, 1);
    put(&w, 1, czw);
    put(&w, 2, scmTempSource_krv(t));
    mask(&w, 3);
    if (scm3OP_ALU_krv(ci, &w, EU_OP_FMAD, cursor) == 0)
        return 0;
    INSTR_DESCRIPTOR m = *hir;
    // Only x and y of the temporary were computed, so a wider write mask is cut down to these two
    // channels.
    m.dst[0].writeMask &= 3u;
    put(&m, 0, scmTempSource_krv(t, 0, 1, 0, 1));
    put(&m, 1, hir->src[0], hir, 0);
    mask(&m, 2);
    return scm2OP_ALU_krv(ci, &m, EU_OP_FADD, cursor);
}

// ---------------------------------------------------------------------------
// Sine and cosine: the angle scaled by 2/pi (in two parts for precision),
// then converted to the fixed-point angle format SIN and COS read.
// ---------------------------------------------------------------------------
u32 scmSinCos_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // Returns 1 only for a temporary destination that is not also the source register: r1 into r0
    // passes, r0 into r0 does not.
    if (hir->dst[0].regKind != SCM_HK_TEMP)
        return 0;
    // Sources 1 and 2 are tested only when the operand mask says they are present, and must then
    // be constants. The worker does not read them.
    for (u32 n = 1; n <= 2; ++n)
        if ((hir->operandMask & SCM_OPMASK_SRC(n)) && hir->src[n].regKind != SCM_HK_CONST)
            return 0;
    return hir->src[0].regKind != SCM_HK_TEMP || hir->src[0].regNum != hir->dst[0].regNum ? 1u : 0u;
}

u32 scmSinCosWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 a = scmNextTmpRegNo_krv(sh), b = scmNextTmpRegNo_krv(sh);
    // The angle is placed in both b.x and b.y: the multiply by the high part reads x and the
    // multiply-add with the low part reads y. The source's modifier and addressing are dealt with
    // once, in this move.
    INSTR_DESCRIPTOR w = toTemp(hir, b, 0x3);
    put(&w, 0, replicated(hir->src[0], 0), hir, 0);
    mask(&w, 1);
    if (scmMovWorker_krv(ci, &w, cursor) == 0 ||
        aluStep(ci, toTemp(hir, a, 1), cursor, EU_OP_FMUL, {scmTempSource_krv(b, 0, 0, 0, 0), imm(kTwoOverPiHi)}) == 0 ||
        aluStep(ci, toTemp(hir, a, 1), cursor, EU_OP_FMAD,
             {scmTempSource_krv(b, 1, 1, 1, 1), imm(kTwoOverPiLo), scmTempSource_krv(a, 0, 0, 0, 0)}) == 0 ||
        aluStep(ci, toTemp(hir, a, 1), cursor, EU_OP_FLTFX_CC, {scmTempSource_krv(a, 0, 0, 0, 0), imm(kAngleFormat)}) == 0)
        return 0;
    // Indexed by destination channel: cosine goes to x and sine to y. Channels z and w are not
    // written, whatever the mask says.
    const u32 words[2] = {EU_OP_COS, EU_OP_SIN};
    for (u32 c = 0; c < 2; ++c) {
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        // A fresh copy for each channel keeps the original destination and modifiers while
        // narrowing the mask to one bit, since the two channels need different opcodes.
        INSTR_DESCRIPTOR m = *hir;
        m.dst[0].writeMask = 1u << c;
        if (aluStep(ci, m, cursor, words[c], {scmTempSource_krv(a, 0, 0, 0, 0), imm(kAngleFormat)}) == 0)
            return 0;
    }
    return 1;
}

// Scales the angle of each written channel separately, collects the results in s, then converts
// and evaluates all channels together. The real destination is written only by the last step, so
// it may be the source register as well.
u32 scmCommonSinCosWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 cos) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 s = scmNextTmpRegNo_krv(sh);
    const u32 wm = hir->dst[0].writeMask & 15u;
    for (u32 c = 0; c < 4; ++c) {
        if (!(wm & (1u << c)))
            continue;
        // Each channel gets its own pair of temporaries: a holds the angle twice, b the scaled
        // value. Channels missing from the write mask cost neither registers nor instructions.
        const u32 a = scmNextTmpRegNo_krv(sh), b = scmNextTmpRegNo_krv(sh);
        INSTR_DESCRIPTOR w = toTemp(hir, a, 0x3);
        put(&w, 0, replicated(hir->src[0], c), hir, 0);
        mask(&w, 1);
        if (scmMovWorker_krv(ci, &w, cursor) == 0 ||
            aluStep(ci, toTemp(hir, b, 1), cursor, EU_OP_FMUL, {scmTempSource_krv(a, 0, 0, 0, 0), imm(kTwoOverPiHi)}) == 0 ||
            aluStep(ci, toTemp(hir, b, 1), cursor, EU_OP_FMAD,
                 {scmTempSource_krv(a, 1, 1, 1, 1), imm(kTwoOverPiLo), scmTempSource_krv(b, 0, 0, 0, 0)}) == 0)
            return 0;
        // The scaled value goes into the channel of s that matches the destination, so the final
        // vector step needs no swizzle. For a mask of y and w only s.y and s.w are filled, and the
        // conversion below uses that same mask.
        INSTR_DESCRIPTOR m = toTemp(hir, s, 1u << c);
        put(&m, 0, scmTempSource_krv(b, 0, 0, 0, 0));
        mask(&m, 1);
        if (scmMovWorker_krv(ci, &m, cursor) == 0)
            return 0;
    }
    if (aluStep(ci, toTemp(hir, s, wm), cursor, EU_OP_FLTFX_CC, {scmTempSource_krv(s), imm(kAngleFormat)}) == 0)
        return 0;
    return aluStep(ci, *hir, cursor, cos ? EU_OP_COS : EU_OP_SIN, {scmTempSource_krv(s), imm(kAngleFormat)});
}

u32 scmSinWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCommonSinCosWorker_krv(ci, hir, cursor, 0);
}
u32 scmCosWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCommonSinCosWorker_krv(ci, hir, cursor, 1);
}

u32 scmDX10SinCosWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // A copy of the source first: a sine destination over the source cannot spoil the cosine.
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = toTemp(hir, t, 0xF);
    put(&w, 0, hir->src[0], hir, 0);
    mask(&w, 1);
    if (scmMovWorker_krv(ci, &w, cursor) == 0)
        return 0;
    INSTR_DESCRIPTOR m = *hir;
    put(&m, 0, scmTempSource_krv(t));
    mask(&m, 1);
    // Either result may be unwanted, shown by a null register or an empty write mask; the sine is
    // then skipped and the cosine still follows.
    if (m.dst[0].writeMask != 0 && m.dst[0].regKind != SCM_HK_NULL &&
        scmCommonSinCosWorker_krv(ci, &m, cursor, 0) == 0)
        return 0;
    // The common worker writes destination 0, so the cosine's destination is moved there. The
    // address slot is cleared with it, as it described the sine's destination and would otherwise
    // index the cosine's.
    m.dst[0] = hir->dst[1];
    m.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
    if (m.dst[0].writeMask == 0 || m.dst[0].regKind == SCM_HK_NULL)
        return 1;
    return scmCommonSinCosWorker_krv(ci, &m, cursor, 1);
}

// ---------------------------------------------------------------------------
// Screen-space derivatives: DEALI fetches a value from another lane of the 2x2 quad.
// ---------------------------------------------------------------------------
u32 scmGradients_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 x, u32 fine) {
    static const u32 kQuad[2][2][2] = {
        // [x][fine]: {q1, q2} on hardware variant 17
        {{0xE4AAu, 0xE400u}, {0xE4EEu, 0xE444u}},   // dsy coarse, fine
        {{0xE555u, 0xE500u}, {0xE4F5u, 0xE4A0u}},   // dsx coarse, fine
    };
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // The plain hardware variant takes the full 16-bit lane pattern and the others only its low
    // byte, so 0xE4AA becomes 0xAA there.
    const u32 laneMask = ci->hwVariant == SCM_HW_VARIANT_PLAIN ? 0xFFFFu : 0xFFu;
    const u32 q1 = kQuad[x & 1u][fine & 1u][0] & laneMask, q2 = kQuad[x & 1u][fine & 1u][1] & laneMask;
    const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    // Both fetches go to temporaries under the instruction's own mask, so the source is intact for
    // the second fetch even when it is also the destination.
    INSTR_DESCRIPTOR w = toTemp(hir, t1, hir->dst[0].writeMask);
    w.instFlags |= SCM_HIRF_MIRF0;
    put(&w, 0, hir->src[0], hir, 0);
    put(&w, 1, imm(q1));
    mask(&w, 2);
    if (scm2OP_ALU_krv(ci, &w, EU_OP_DEALI, cursor) == 0)
        return 0;
    w = toTemp(hir, t2, hir->dst[0].writeMask);
    w.instFlags &= ~SCM_HIRF_MIRF0;
    put(&w, 0, hir->src[0], hir, 0);
    put(&w, 1, imm(q2));
    mask(&w, 2);
    if (scm2OP_ALU_krv(ci, &w, EU_OP_DEALI, cursor) == 0)
        return 0;
    // The derivative is t1 - t2, except for dsy under apiVersion 0x40000, where the operands trade
    // places and the sign flips: fetched values 5 and 3 give -2 instead of 2.
    const bool swap = !x && ci->apiVersion == 0x40000u;
    // scmSubWorker_krv negates source 1 in the descriptor it is given, so it gets this copy and
    // hir stays unchanged for the step after it.
    INSTR_DESCRIPTOR m = *hir;
    put(&m, 0, scmTempSource_krv(swap ? t2 : t1));
    put(&m, 1, scmTempSource_krv(swap ? t1 : t2));
    mask(&m, 2);
    if (scmSubWorker_krv(ci, &m, cursor) == 0)
        return 0;
    // Without a result modifier the subtraction ends the work. Otherwise one more move reads the
    // destination back and writes it under the same modifier; a relatively addressed destination
    // needs its index copied to the slot of source 0 for that read.
    if (hir->dst[0].resultMod == 0)
        return 1;
    INSTR_DESCRIPTOR s = *hir;
    put(&s, 0, destinationSource(hir));
    if (hir->dst[0].relative)
        s.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_DST];
    mask(&s, 1);
    return scmScalar_ALU_krv(ci, &s, EU_OP_FMOV, cursor);
}

// The last two arguments pick the lane patterns: 1 or 0 for dsx or dsy, then 0 for coarse or 1 for
// fine.
u32 scmDsxWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmGradients_krv(ci, hir, cursor, 1, 0);
}
u32 scmDsyWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmGradients_krv(ci, hir, cursor, 0, 0);
}
u32 scmDsxFineWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmGradients_krv(ci, hir, cursor, 1, 1);
}
u32 scmDsyFineWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmGradients_krv(ci, hir, cursor, 0, 1);
}
u32 scmDsxPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmMirGenericAbsNegPatch_krv(ci, hir, 0, cursor);
}
u32 scmDsyPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmMirGenericAbsNegPatch_krv(ci, hir, 0, cursor);
}

// ---------------------------------------------------------------------------
// SWZ (constants 0 and 1 from c0), deal, DX9 expp, the one-word workers.
// ---------------------------------------------------------------------------
u32 scmSwzWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // The extension becomes one multiply-add, s * m + a, with m and a both reading c0. Choosing
    // their swizzles per channel lets a single instruction mix source components with constants.
    VSSOURCE_tag s = hir->src[0], m = scmTempSource_krv(0), a = scmTempSource_krv(0);
    m.regKind = a.regKind = SCM_HK_CONST;
    for (u32 c = 0; c < 4; ++c) {
        // The low four bits select a component (0 to 3), one (5) or zero (other values); bit 4
        // chooses c0.y over c0.z. Selector 2 gives s.z * c0.z + c0.x, 18 gives s.z * c0.y + c0.x,
        // and 5 gives s.x * c0.x + c0.z. This relies on c0.x being 0.
        const u32 sel = hir->src[0].swizzle[c];
        const u32 low = sel & 15u;
        const bool form = (sel & 16u) != 0;
        if (low <= 3) {
            s.swizzle[c] = low;
            m.swizzle[c] = form ? 1u : 2u;
            a.swizzle[c] = 0;
        } else {
            s.swizzle[c] = 0;
            m.swizzle[c] = 0;
            a.swizzle[c] = low == 5 ? (form ? 1u : 2u) : 0u;
        }
    }
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = kOpMad;
    w.src[0] = s;
    put(&w, 1, m);
    put(&w, 2, a);
    // c0 is addressed absolutely, so the relative flag must be off in both added sources even when
    // source 0 is indexed.
    w.src[1].relFlags &= static_cast<u8>(~SCM_REL_RELATIVE);
    w.src[2].relFlags &= static_cast<u8>(~SCM_REL_RELATIVE);
    // The bits are added rather than the mask rebuilt, so whatever the instruction already
    // declared for source 0 and its destination stays.
    w.operandMask |= SCM_OPMASK_SRC(1) | SCM_OPMASK_SRC(2);
    return scmMadWorker_krv(ci, &w, cursor);
}

u32 scmDealWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_DEAL, cursor);
}

u32 scmExppWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // Token 0xFFFE0101 (vs 1.1) lies below the bound and takes the expansion, as does every shader
    // under apiVersion 0x40000. The rest treat expp as a plain exp.
    if (sh->versionToken >= 0xFFFE0200u && ci->apiVersion != 0x40000u)
        return scmExpWorker_krv(ci, hir, cursor);
    const u32 wm = hir->dst[0].writeMask & 15u;
    const VSSOURCE_tag src = replicated(hir->src[0], 3);
    const u32 t = scmNextTmpRegNo_krv(sh);
    INSTR_DESCRIPTOR d = *hir;
    put(&d, 0, src, hir, 0);
    mask(&d, 1);
    // Builds a one-channel version of the instruction; each channel of the result has its own
    // formula and so its own step. For a source of 2.5 the result is x = 4, y = 0.5, z = about
    // 5.657, w = 1.
    auto channel = [&](u32 c) {
        INSTR_DESCRIPTOR x = d;
        x.dst[0].writeMask = 1u << c;
        return x;
    };
    INSTR_DESCRIPTOR z = channel(2);
    if ((wm & 4u) && scmScalar_ALU_krv(ci, &z, EU_OP_EXP, cursor) == 0)
        return 0;
    // The floor is kept in a temporary because two channels use it: x raises 2 to it and y
    // subtracts it from the source.
    INSTR_DESCRIPTOR f = toTemp(hir, t, 1);
    put(&f, 0, src, hir, 0);
    mask(&f, 1);
    if (scmScalar_ALU_krv(ci, &f, EU_OP_ROUND_NI, cursor) == 0)
        return 0;
    const VSSOURCE_tag tx = scmTempSource_krv(t, 0, 0, 0, 0);
    if ((wm & 1u) && aluStep(ci, channel(0), cursor, EU_OP_EXP, {tx}) == 0)
        return 0;
    if (wm & 2u) {
        INSTR_DESCRIPTOR y = channel(1);
        put(&y, 1, tx);
        mask(&y, 2);
        if (scmSubWorker_krv(ci, &y, cursor) == 0)
            return 0;
    }
    // Channel w is written last. When destination and source are the same register read through w,
    // the floor and the subtraction above still need the old value.
    if ((wm & 8u) && aluStep(ci, channel(3), cursor, EU_OP_MOVIMM, {imm(0x3F800000u)}) == 0)
        return 0;
    return 1;
}

u32 scmReplWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = *hir;   // a private copy: the caller's descriptor stays as it was
    return scmScalar_ALU_krv(ci, &w, EU_OP_FMOV, cursor);
}
// Unlike scmReplWorker_krv, this and the three workers below pass on the caller's own descriptor,
// so a caller that needs it again afterwards should pass a copy.
u32 scmDealIWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_DEALI, cursor);
}
u32 scmMacWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_FMAC, cursor);
}
u32 scmLDWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_LD, cursor);
}
u32 scmSTWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_ST, cursor);
}

// ---------------------------------------------------------------------------
// Checks of these rows.
// ---------------------------------------------------------------------------
u32 scmLrp_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmCrs_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
// Only the two operands the shader names are checked; the matrix constant is not one of them and
// is resolved in the worker.
u32 scmBem_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmSin_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmCos_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
// This row has two destinations, so it takes a different validator from the sine and cosine rows;
// the worker reads the second as dst[1].
u32 scmDX10SinCos_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0_krv(ci, hir); }
u32 scmDsx_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmDsy_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
// One source is checked, since the two c0 operands are added later by the worker.
u32 scmSwz_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmExpp_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
