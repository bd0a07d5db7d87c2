// DX9 multi-instruction expansions: the dot products (dp3, dp4, dp2add, DX10
// dp2), normalize, the matrix products, dph, select, pow, cmp and cnd, sge
// and slt, sgn, dst, lit and logp, built from the float ALU steps with
// temporaries, the scratch predicate 3073 and, for lit, the if construct. A
// step that fails ends the worker with 0.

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
using scm_steps::predicateSource;
using scm_steps::destinationSource;
using scm_steps::sameRegister;
using scm_steps::put;
using scm_steps::mask;
using scm_steps::toTemp;
using scm_steps::aluStep;

// Expands single HIR instructions into sequences of simpler steps, emitted in order through the
// cursor. A worker copies the instruction, or starts from a temporary destination, swaps in the
// operands of the step and hands it to an ALU, move or compare helper. Shared cores serve groups
// of opcodes: the dot product core also carries normalize, the matrix products and dph, and the
// sge/slt core also carries sgn. Steps must not overwrite a source that a later step reads, and
// result modifiers wait for the step that yields the final value; hence the detours through
// temporaries.
constexpr u32 kCmpPred = 3073;      // the per-channel compare of cmp, cnd, sge, slt
constexpr u32 kPowPred = 4352;      // pow of the 0x40000 callers: where the base is not zero
// Bit patterns of the floats 1.0 and 0.5, since immediates are passed as raw words.
constexpr u32 kOne = 0x3F800000u, kHalf = 0x3F000000u;
constexpr u32 kLitMax = 0x42FFFE01u, kLitMin = 0xC2FFFE01u;
constexpr u32 kOpDp3 = 8, kOpDp4 = 9, kOpDp2Add = 90, kOpDp2 = 143, kOpAdd = 2;

// The major version is in bits 8 to 15 of the version token, whatever the shader type.
bool isSm4(const SCM_SHADER_INFO_KRV* sh) { return ((sh->versionToken >> 8) & 0xFFu) >= 4; }

// Index of the lowest channel in the mask: 0b1100 gives 2. An empty mask gives 0, the same as
// channel x, so callers have to handle it separately.
u32 lowest(u32 m) {
    for (u32 c = 0; c < 4; ++c)
        if (m & (1u << c))
            return c;
    return 0;
}

// A move of s into a temporary over mask; the source then reads it with the identity swizzle.
u32 intoTemp(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 n, u32 writeMask,
             VSSOURCE_tag* out) {
    // On success out names the temporary and the caller must drop its own address slot for this
    // source, because the move has already resolved the address. On failure out is left untouched.
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = toTemp(hir, t, writeMask);
    put(&w, 0, hir->src[n], hir, n);
    mask(&w, 1);
    if (scmMovWorker_krv(ci, &w, cursor) == 0)
        return 0;
    *out = scmTempSource_krv(t);
    return 1;
}

// Tests the first n channels alone, so for a dp3 the swizzle of w does not force a copy.
bool identityOn(const VSSOURCE_tag& s, u32 n) {
    for (u32 k = 0; k < n; ++k)
        if ((s.swizzle[k] & 3u) != k)
            return false;
    return true;
}
// Whether two sources read the same values in their first n channels. Immediates are reported as
// different because their literal values are not compared here.
bool sameOperand(const VSSOURCE_tag& a, const VSSOURCE_tag& b, u32 n) {
    if (a.regKind != b.regKind || a.regNum != b.regNum || a.modifier != b.modifier || a.index2 != b.index2)
        return false;
    for (u32 k = 0; k < n; ++k)
        if ((a.swizzle[k] & 3u) != (b.swizzle[k] & 3u))
            return false;
    return a.regKind != SCM_HK_IMMEDIATE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dot products, normalize, the matrix products, dph.
// ---------------------------------------------------------------------------
u32 scmDp3Dp4Dp2Add_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 kind) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // Number of components multiplied: 4 for dp4, 3 for dp3 and 2 for both dp2 and dp2add.
    const u32 n = kind == kOpDp4 ? 4u : kind == kOpDp3 ? 3u : 2u;
    const u32 compMask = (1u << n) - 1u;
    const bool dp2add = kind == kOpDp2Add;
    // Working copies of the operands and of their address registers. They are replaced together
    // below, since a temporary has no address register.
    VSSOURCE_tag a = hir->src[0], b = hir->src[1];
    VSSOURCE_tag relA = hir->src[SCM_HIR_SLOT_REL_LAST], relB = hir->src[SCM_HIR_SLOT_REL_LAST + 1];
    // Sources in component order: copies where the swizzle says otherwise (one for two equal sources).
    const bool same = sameOperand(a, b, n) && !(a.relFlags & SCM_REL_RELATIVE);
    // Afterwards component k sits in channel k. When both operands were equal, b takes over the
    // copy of a, so the second test finds an identity swizzle and emits no move.
    if (!identityOn(a, n)) {
        if (intoTemp(ci, hir, cursor, 0, compMask, &a) == 0)
            return 0;
        relA = VSSOURCE_tag{};
        if (same) {
            b = a;
            relB = relA;
        }
    }
    if (!identityOn(b, n)) {
        if (intoTemp(ci, hir, cursor, 1, compMask, &b) == 0)
            return 0;
        relB = VSSOURCE_tag{};
    }
    const VSDESTINATION_tag& d = hir->dst[0];
    const u32 wm = d.writeMask & 15u;
    // The running sum is written before the later components are read. In dp3 r0.y, r0, r1 the
    // first step would put r0.x * r1.x into r0.y, and the second step would then read that instead
    // of the source.
    const bool aliased = (sameRegister(d, a) || sameRegister(d, b)) && (wm & compMask) != 0;
    // Further reasons for a temporary: dp2add still needs source 2 after the sum has been written,
    // a predicated instruction should touch its destination in the final move alone, and an empty
    // write mask offers no channel to sum in.
    const bool viaTemp = aliased || (dp2add && sameRegister(d, hir->src[2])) ||
                         (hir->predFlags & SCM_HIRPRED_PRESENT) || (dp2add && !(wm & 1u)) || wm == 0;
    // The channel that holds the running sum: x of the temporary, or the lowest written channel of
    // the destination.
    const u32 c = viaTemp ? 0u : lowest(wm);
    INSTR_DESCRIPTOR w = *hir;
    if (viaTemp)
        w = toTemp(hir, scmNextTmpRegNo_krv(sh), 1);
    else
        w.dst[0].writeMask = 1u << c;
    // Modifiers are held back from partial sums. With products 2 and -1.5 the saturated result is
    // 0.5, but saturating the first product to 1 would give -0.5 and then 0.
    const u32 resultMod = d.resultMod, shift = d.shift;
    w.dst[0].resultMod = 0;
    w.dst[0].shift = 0;
    VSSOURCE_tag res = w.dst[0].regKind == SCM_HK_TEMP && viaTemp ? scmTempSource_krv(w.dst[0].regNum, 0, 0, 0, 0)
                                                                 : destinationSource(hir, c, c, c, c);
    // For dp2add the sum is not final until source 2 has been added, so its modifiers go to that
    // addition.
    const bool finalMods = !dp2add;
    auto withRel = [&](INSTR_DESCRIPTOR* x, u32 slot, const VSSOURCE_tag& rel) { x->src[SCM_HIR_SLOT_REL_LAST + slot] = rel; };
    // With this option one FMAC covers all components. Both operands start at x and the repeat
    // count walks through the rest, so it relies on the component order set up above; a dp4 has a
    // repeat field of 3.
    if (sh->optionFlags & SCM_OPT_BIT(SCM_OPT_DPX)) {
        INSTR_DESCRIPTOR m = w;
        if (finalMods) {
            m.dst[0].resultMod = resultMod;
            m.dst[0].shift = shift;
        }
        put(&m, 0, replicated(a, 0));
        put(&m, 1, replicated(b, 0));
        withRel(&m, 0, relA);
        withRel(&m, 1, relB);
        mask(&m, 2);
        m.auxValue = n - 1;   // the repeat field
        if (scm2OP_ALU_krv(ci, &m, EU_OP_FMAC, cursor) == 0)
            return 0;
    } else {
        // Without it the product is a chain: a dp3 becomes FMUL, FMAD, FMAD, each FMAD adding its
        // product to the sum so far. The last one carries the modifiers.
        for (u32 k = 0; k < n; ++k) {
            INSTR_DESCRIPTOR m = w;
            if (k == n - 1 && finalMods) {
                m.dst[0].resultMod = resultMod;
                m.dst[0].shift = shift;
            }
            put(&m, 0, replicated(a, k));
            put(&m, 1, replicated(b, k));
            withRel(&m, 0, relA);
            withRel(&m, 1, relB);
            if (k == 0) {
                mask(&m, 2);
                if (scm2OP_ALU_krv(ci, &m, EU_OP_FMUL, cursor) == 0)
                    return 0;
            } else {
                put(&m, 2, res);
                // When the sum lives in a relatively addressed destination, reading it back needs
                // the destination's address register in the matching source slot.
                if (!viaTemp && d.relative)
                    m.src[SCM_HIR_SLOT_REL_LAST + 2] = hir->src[SCM_HIR_SLOT_REL_DST];
                mask(&m, 3);
                if (scm3OP_ALU_krv(ci, &m, EU_OP_FMAD, cursor) == 0)
                    return 0;
            }
        }
    }
    // The sum plus source 2, written to the same place as the sum and with the modifiers that were
    // held back.
    if (dp2add) {
        INSTR_DESCRIPTOR m = w;
        m.dst[0].resultMod = resultMod;
        m.dst[0].shift = shift;
        put(&m, 0, res);
        if (!viaTemp && d.relative)
            m.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_DST];
        put(&m, 1, hir->src[2], hir, 2);
        mask(&m, 2);
        if (scm2OP_ALU_krv(ci, &m, EU_OP_FADD, cursor) == 0)
            return 0;
    }
    // The other written channels take the result.
    const u32 rest = viaTemp ? wm : wm & ~(1u << c);
    if (rest == 0)
        return 1;
    // Starts from the original instruction, so a predicate applies to this move. The modifiers are
    // already in the value and are cleared to avoid applying them a second time.
    INSTR_DESCRIPTOR m = *hir;
    m.dst[0].writeMask = rest;
    m.dst[0].resultMod = 0;
    m.dst[0].shift = 0;
    put(&m, 0, res);
    if (!viaTemp && d.relative)
        m.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_DST];
    mask(&m, 1);
    return scmMovWorker_krv(ci, &m, cursor);
}

// The opcode workers run the immediate patch over each source before entering the core, which then
// copies and replicates the operands as they stand. The first patch that fails stops the worker.
u32 scmDp3Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if (scmMirGenericImmPatch_krv(ci, hir, 0, cursor) == 0 || scmMirGenericImmPatch_krv(ci, hir, 1, cursor) == 0)
        return 0;
    return scmDp3Dp4Dp2Add_krv(ci, hir, cursor, kOpDp3);
}
u32 scmDp4Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if (scmMirGenericImmPatch_krv(ci, hir, 0, cursor) == 0 || scmMirGenericImmPatch_krv(ci, hir, 1, cursor) == 0)
        return 0;
    return scmDp3Dp4Dp2Add_krv(ci, hir, cursor, kOpDp4);
}
u32 scmDp2AddWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if (scmMirGenericImmPatch_krv(ci, hir, 0, cursor) == 0 || scmMirGenericImmPatch_krv(ci, hir, 1, cursor) == 0 ||
        scmMirGenericImmPatch_krv(ci, hir, 2, cursor) == 0)
        return 0;
    return scmDp3Dp4Dp2Add_krv(ci, hir, cursor, kOpDp2Add);
}
u32 scmDp2Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if (scmMirGenericImmPatch_krv(ci, hir, 0, cursor) == 0 || scmMirGenericImmPatch_krv(ci, hir, 1, cursor) == 0)
        return 0;
    return scmDp3Dp4Dp2Add_krv(ci, hir, cursor, kOpDp2);
}

// Computes dot(s, s) into t.x, replaces it by its reciprocal square root and multiplies the source
// by it. For (3, 4, 0) that is 25, then 0.2, then (0.6, 0.8, 0). The destination is written in the
// last step alone, so it may be the source register, and that step also applies the instruction's
// modifiers and predicate.
u32 scmNrmWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = toTemp(hir, t, 1);
    w.opcode = kOpDp3;
    // Source 0 is put in both operand slots, so the core recognises equal operands and needs at
    // most one copy.
    put(&w, 1, hir->src[0], hir, 0);
    mask(&w, 2);
    if (scmDp3Dp4Dp2Add_krv(ci, &w, cursor, kOpDp3) == 0)
        return 0;
    INSTR_DESCRIPTOR r = toTemp(hir, t, 1);
    put(&r, 0, scmTempSource_krv(t, 0, 0, 0, 0));
    mask(&r, 1);
    if (scmRsqWorker_krv(ci, &r, cursor) == 0)
        return 0;
    INSTR_DESCRIPTOR m = *hir;
    put(&m, 1, scmTempSource_krv(t, 0, 0, 0, 0));
    mask(&m, 2);
    return scm2OP_ALU_krv(ci, &m, EU_OP_FMUL, cursor);
}

namespace {

// mAxB: B rows, each a dot product of A components of source 0 with row r of the matrix.
u32 matrix(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 kind, u32 rows) {
    const VSDESTINATION_tag d = hir->dst[0];
    // Each row writes one channel while later rows still read source 0. In m4x4 r0, r0, c0 the
    // first row would overwrite r0.x, so the rows are gathered in t and moved at the end.
    const bool aliased = sameRegister(d, hir->src[0]) || sameRegister(d, hir->src[1]);
    const u32 t = aliased ? scmNextTmpRegNo_krv(hir->shader) : 0;
    for (u32 r = 0; r < rows; ++r) {
        INSTR_DESCRIPTOR w = aliased ? toTemp(hir, t, 1u << r) : *hir;
        // Carries the predicate over to the row steps, so they take the same predicated path as
        // rows written directly.
        if (aliased)
            w.predFlags = hir->predFlags;
        // Row r delivers channel r, one bit per row, in place of the instruction's own mask.
        w.dst[0].writeMask = 1u << r;
        w.opcode = kind;
        mask(&w, 2);
        VSSOURCE_tag row = hir->src[1];
        // The rows of a matrix lie in consecutive registers: a matrix at c4 with four rows uses c4
        // to c7.
        row.regNum += r;
        if (row.regKind != SCM_HK_TEMP) {
            // The row register resolved alone (source 0 is already patched).
            INSTR_DESCRIPTOR p = w;
            put(&p, 0, row, hir, 1);
            mask(&p, 1);
            if (scmMirSourcePatch_krv(ci, &p, cursor) == 0)
                return 0;
            // The resolved operand moves from slot 0 of the helper step to slot 1 of the row, and
            // both of its address entries have to move with it.
            w.src[1] = p.src[0];
            w.src[SCM_HIR_SLOT_REL_LAST + 1] = p.src[SCM_HIR_SLOT_REL_LAST];
            w.src[SCM_HIR_SLOT_REL_FIRST + 1] = p.src[SCM_HIR_SLOT_REL_FIRST];
        } else {
            put(&w, 1, row);
        }
        if (scmMirGenericImmPatch_krv(ci, &w, 1, cursor) == 0 || scmDp3Dp4Dp2Add_krv(ci, &w, cursor, kind) == 0)
            return 0;
    }
    if (!aliased)
        return 1;
    // Copies the gathered rows with the original mask and modifiers.
    INSTR_DESCRIPTOR m = *hir;
    put(&m, 0, scmTempSource_krv(t));
    mask(&m, 1);
    return scmMovWorker_krv(ci, &m, cursor);
}

}  // namespace

// The two digits in these names are components per row and number of rows, in that order. The
// first selects dp4 or dp3, the second the row count, so m3x4 is four dp3 steps.
u32 scmM4x4Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return matrix(ci, hir, cursor, kOpDp4, 4);
}
u32 scmM4x3Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return matrix(ci, hir, cursor, kOpDp4, 3);
}
u32 scmM3x4Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return matrix(ci, hir, cursor, kOpDp3, 4);
}
u32 scmM3x3Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return matrix(ci, hir, cursor, kOpDp3, 3);
}
u32 scmM3x2Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return matrix(ci, hir, cursor, kOpDp3, 2);
}

// A dp3 into a temporary, then an addition of source 1's w. With (1, 2, 3) and (1, 1, 1, 5) it
// gives 6 + 5 = 11. Source 1 is read again after the dp3, so the destination must not be written
// before the addition.
u32 scmDphWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = toTemp(hir, t, 0xF);
    w.opcode = kOpDp3;
    mask(&w, 2);
    if (scmDp3Dp4Dp2Add_krv(ci, &w, cursor, kOpDp3) == 0)
        return 0;
    INSTR_DESCRIPTOR m = *hir;
    m.opcode = kOpAdd;
    put(&m, 0, scmTempSource_krv(t));
    VSSOURCE_tag ww = replicated(hir->src[1], 3);
    put(&m, 1, ww, hir, 1);
    mask(&m, 2);
    return scm2OP_ALU_krv(ci, &m, EU_OP_FADD, cursor);
}

// ---------------------------------------------------------------------------
// Select, pow, cmp, cnd, sge, slt, sgn, dst.
// ---------------------------------------------------------------------------
u32 scmSelWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // Saturation is taken off the select and done by a separate move of the destination onto
    // itself. Other result modifiers stay on the select and are not repeated on the move.
    INSTR_DESCRIPTOR w = *hir;
    const bool saturate = (w.dst[0].resultMod & SCM_RESMOD_SATURATE) != 0;
    w.dst[0].resultMod &= ~SCM_RESMOD_SATURATE;
    if (scm3OP_ALU_krv(ci, &w, EU_OP_SEL, cursor) == 0)
        return 0;
    if (!saturate)
        return 1;
    INSTR_DESCRIPTOR m = *hir;
    m.dst[0].resultMod = SCM_RESMOD_SATURATE;
    put(&m, 0, destinationSource(hir));
    // Reading a relatively addressed destination back requires its address register in the source
    // slot.
    if (hir->dst[0].relative)
        m.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_DST];
    mask(&m, 1);
    return scmMovWorker_krv(ci, &m, cursor);
}

// Computes exp2(log2(base) * exponent) in a temporary and moves it to the destination. For api
// version 0x40000 a select afterwards forces 0 wherever the base was 0, whatever the logarithm
// made of it.
u32 scmPowWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const bool dx9 = !isSm4(sh);
    const bool guardZero = ci->apiVersion == 0x40000u;
    const u32 t = scmNextTmpRegNo_krv(sh);
    // The base is tested before any other step, because the destination written further down may
    // be the same register as the base.
    if (guardZero) {
        INSTR_DESCRIPTOR p = toTemp(hir, t, 0);
        // One predicate channel per destination channel: lane k of the base.
        p.dst[0] = VSDESTINATION_tag{0, kPowPred, SCM_HK_PREDICATE, hir->dst[0].writeMask & 15u, 0, 0, 0, 0};
        p.control = SCM_CMP_NE;
        put(&p, 0, hir->src[0], hir, 0);
        put(&p, 1, imm(0));
        mask(&p, 2);
        if (scm2OP_ALU_krv(ci, &p, EU_OP_FCMP, cursor) == 0)
            return 0;
    }
    // Before shader model 4 a single channel is computed and spread over the destination; from
    // model 4 on all four channels are computed side by side.
    const u32 tm = dx9 ? 1u : 0xFu;
    const VSSOURCE_tag tv = dx9 ? scmTempSource_krv(t, 0, 0, 0, 0) : scmTempSource_krv(t);
    INSTR_DESCRIPTOR w = toTemp(hir, t, tm);
    put(&w, 0, hir->src[0], hir, 0);
    mask(&w, 1);
    if (scmLogWorker_krv(ci, &w, cursor) == 0)
        return 0;
    // DX9 pow is scalar: the product and the exponent only in t.x (a product over
    // all channels that reads t.x would overwrite it before the others read it).
    w = toTemp(hir, t, tm);
    put(&w, 0, tv);
    put(&w, 1, dx9 ? replicated(hir->src[1], 0) : hir->src[1], hir, 1);
    mask(&w, 2);
    if (scm2OP_ALU_krv(ci, &w, EU_OP_FMUL, cursor) == 0)
        return 0;
    w = toTemp(hir, t, tm);
    put(&w, 0, tv);
    mask(&w, 1);
    if (scmScalar_ALU_krv(ci, &w, EU_OP_EXP, cursor) == 0)
        return 0;
    INSTR_DESCRIPTOR m = *hir;
    put(&m, 0, tv);
    mask(&m, 1);
    if (scmMovWorker_krv(ci, &m, cursor) == 0)
        return 0;
    if (!guardZero)
        return 1;
    INSTR_DESCRIPTOR s = *hir;
    // The move above has already applied the modifiers.
    s.dst[0].resultMod = 0;
    // The destination is read back through a swizzle made from its own write mask, while the
    // predicate below uses the identity.
    const u32 sw = scmWriteMaskToSwizzle_krv(hir->dst[0].writeMask & 15u);
    put(&s, 0, destinationSource(hir, sw & 3u, (sw >> 2) & 3u, (sw >> 4) & 3u, (sw >> 6) & 3u));
    put(&s, 1, imm(0));
    // The compare already applied the base's swizzle: channel k of the
    // predicate tests lane k.
    VSSOURCE_tag p = predicateSource(kPowPred, 0);
    for (u32 k = 0; k < 4; ++k)
        p.swizzle[k] = k;
    // The select takes operand 0 where the predicate holds, here the computed power, and operand
    // 1, zero, elsewhere.
    put(&s, 2, p);
    mask(&s, 3);
    return scm3OP_ALU_krv(ci, &s, EU_OP_SEL, cursor);
}

// Tells whether a raw 32-bit value is in a fixed set of constants for the given opcode. The first
// group holds for any opcode; as floats it contains 0, 0.25, 0.5, 1, 2 and 4, next to the integers
// 1 and -1.
u32 SRC_IS_PDC(u32 opcodeWord, u32 value) {
    switch (value) {
    case 0: case 1: case 0x3E800000u: case 0x3F000000u: case 0x3F800000u: case 0x40000000u: case 0x40800000u:
    case 0xFFFFFFFFu:
        return 1;
    default: break;
    }
    const u32 low = opcodeWord & 0xFFFFu;
    const u32 masked = low & ~0x400u;
    // Bit 0x400 is ignored for the range test: 0x0C03 becomes 0x0803 and counts as float. The
    // values below 0x0201 are compared with the bit left in.
    const bool floatAlu = (masked >= 0x0800u && masked <= 0x0806u) || low < 0x0201u;
    if (!floatAlu)
        return 0;
    // The same float magnitudes with the sign bit set, accepted for float opcodes alone.
    switch (value) {
    case 0x80000000u: case 0xBE800000u: case 0xBF000000u: case 0xBF800000u: case 0xC0000000u: case 0xC0800000u:
        return 1;
    default: return 0;
    }
}

// Per channel, source 0 is compared with 0 (form 0) or 0.5 (form 1), and the outcome selects
// source 1 or source 2. All compares are emitted before the first select, so a destination that is
// also source 0 is not changed while channels of it are still to be compared.
u32 scmCmpCnd_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 form, u32 code,
                  u32 immediate) {
    (void)immediate;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 wm = hir->dst[0].writeMask & 15u;
    const VSSOURCE_tag& a = hir->src[1];
    const VSSOURCE_tag& b = hir->src[2];
    // True for an immediate that has the same value in all four swizzled channels; that value is
    // returned in v.
    auto single = [](const VSSOURCE_tag& s, u32* v) {
        if (s.regKind != SCM_HK_IMMEDIATE)
            return false;
        *v = s.imm[s.swizzle[0] & 3u];
        for (u32 k = 1; k < 4; ++k)
            if (s.imm[s.swizzle[k] & 3u] != *v)
                return false;
        return true;
    };
    u32 va = 0, vb = 0;
    // The compare results go to a temporary instead of the predicate when the option is on, both
    // choices are uniform constants from the set above and more than one channel is written. With
    // a single channel the predicate is kept.
    const bool toTempTarget = (sh->optionFlags & SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE)) && single(a, &va) &&
                              single(b, &vb) && SRC_IS_PDC(EU_OP_SEL, va) && SRC_IS_PDC(EU_OP_SEL, vb) &&
                              __builtin_popcount(wm) > 1;
    const u32 target = toTempTarget ? scmNextTmpRegNo_krv(sh) : kCmpPred;
    const u32 targetKind = toTempTarget ? SCM_HK_TEMP : SCM_HK_PREDICATE;
    const u32 against = form == 0 ? 0u : kHalf;
    for (u32 c = 0; c < 4; ++c) {
        if (!(wm & (1u << c)))
            continue;
        INSTR_DESCRIPTOR w = toTemp(hir, 0, 0);
        w.dst[0] = VSDESTINATION_tag{0, target, targetKind, 1u << c, 0, 0, 0, 0};
        w.control = code;
        put(&w, 0, replicated(hir->src[0], c), hir, 0);
        put(&w, 1, imm(against));
        mask(&w, 2);
        // Marks the instruction at the cursor before the compare worker runs on it, and does so
        // for each channel's compare.
        if (toTempTarget)
            (*cursor)->mirFlags2 |= SCM_MIRF2_CMPCND_SETP;
        if (scmSetpWorker_krv(ci, &w, cursor) == 0)
            return 0;
    }
    for (u32 c = 0; c < 4; ++c) {
        if (!(wm & (1u << c)))
            continue;
        INSTR_DESCRIPTOR w = *hir;
        w.dst[0].writeMask = 1u << c;
        VSSOURCE_tag p = predicateSource(target, c);
        p.regKind = targetKind;
        // The select wants its condition in slot 2 and the choices in slots 0 and 1, so sources 1
        // and 2 move down by one. The address entries of slot 2 belonged to the old source 2 and
        // would otherwise be applied to the condition.
        w.src[2] = p;
        w.src[SCM_HIR_SLOT_REL_LAST + 2] = VSSOURCE_tag{};
        w.src[SCM_HIR_SLOT_REL_FIRST + 2] = VSSOURCE_tag{};
        put(&w, 0, hir->src[1], hir, 1);
        put(&w, 1, hir->src[2], hir, 2);
        w.src[2] = p;
        mask(&w, 3);
        // Goes through the select worker so that a saturating destination gets its separate move.
        if (scmSelWorker_krv(ci, &w, cursor) == 0)
            return 0;
    }
    return 1;
}

u32 scmCmpWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCmpCnd_krv(ci, hir, cursor, 0, SCM_CMP_GE, 1);
}
u32 scmCndWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmCmpCnd_krv(ci, hir, cursor, 1, SCM_CMP_GT, 1);
}

// Writes 1.0 where the compare holds and 0.0 elsewhere, one channel at a time. The scratch
// predicate is used up by the select right after each compare, and the 1.0 is loaded once and
// shared by all channels.
u32 scmSgeSlt_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 code) {
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    if (aluStep(ci, toTemp(hir, t, 1), cursor, EU_OP_MOVIMM, {imm(kOne)}) == 0)
        return 0;
    for (u32 c = 0; c < 4; ++c) {
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        INSTR_DESCRIPTOR w = toTemp(hir, 0, 0);
        w.dst[0] = VSDESTINATION_tag{0, kCmpPred, SCM_HK_PREDICATE, 1u << c, 0, 0, 0, 0};
        w.control = code;
        put(&w, 0, replicated(hir->src[0], c), hir, 0);
        put(&w, 1, replicated(hir->src[1], c), hir, 1);
        mask(&w, 2);
        if (scmSetpWorker_krv(ci, &w, cursor) == 0)
            return 0;
        INSTR_DESCRIPTOR s = *hir;
        s.dst[0].writeMask = 1u << c;
        // The result is 0.0 or 1.0, which saturation would not change.
        s.dst[0].resultMod = 0;
        put(&s, 0, scmTempSource_krv(t, 0, 0, 0, 0));
        put(&s, 1, imm(0));
        put(&s, 2, predicateSource(kCmpPred, c));
        mask(&s, 3);
        if (scm3OP_ALU_krv(ci, &s, EU_OP_SEL, cursor) == 0)
            return 0;
    }
    return 1;
}

u32 scmSgeWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmSgeSlt_krv(ci, hir, cursor, SCM_CMP_GE);
}
u32 scmSltWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmSgeSlt_krv(ci, hir, cursor, SCM_CMP_LT);
}

// Uses the registers named by sources 1 and 2 as scratch space, so their old contents are lost.
// For x = -2 the first compare gives 1 and the second 0, so the result is 0 - 1 = -1; for x = 0
// both give 0.
u32 scmSgnWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    VSSOURCE_tag neg = hir->src[0];
    neg.modifier = scmNegateModifier_krv(neg.modifier);
    // src1 := x < -x (x negative), src2 := -x < x (x positive); the sign is src2 - src1.
    for (u32 k = 1; k <= 2; ++k) {
        INSTR_DESCRIPTOR w = *hir;
        // The scratch registers are written without the predicate and in all four channels; the
        // predicate takes effect in the final addition.
        w.predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
        w.dst[0] = VSDESTINATION_tag{0, hir->src[k].regNum, hir->src[k].regKind, 0xF, 0, 0, 0, 0};
        // The address register belonged to the real destination and must not be applied to the
        // scratch register.
        w.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
        put(&w, 0, k == 1 ? hir->src[0] : neg, hir, 0);
        put(&w, 1, k == 1 ? neg : hir->src[0], hir, 0);
        mask(&w, 2);
        if (scmSgeSlt_krv(ci, &w, cursor, SCM_CMP_LT) == 0)
            return 0;
    }
    INSTR_DESCRIPTOR m = *hir;
    VSSOURCE_tag s1 = scmTempSource_krv(hir->src[1].regNum), s2 = scmTempSource_krv(hir->src[2].regNum);
    s1.regKind = hir->src[1].regKind;
    s2.regKind = hir->src[2].regKind;
    // The subtraction is an addition with the first operand negated.
    s1.modifier = SCM_SRCMOD_NEG;
    put(&m, 0, s1);
    put(&m, 1, s2);
    mask(&m, 2);
    return scm2OP_ALU_krv(ci, &m, EU_OP_FADD, cursor);
}

// Builds (1, s0.y * s1.y, s0.z, s1.w) and skips channels outside the write mask. With s0 = (-, 4,
// 4, -) and s1 = (-, 0.5, -, 0.5), the dash being unused, the result is (1, 2, 4, 0.5).
u32 scmDstWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 wm = hir->dst[0].writeMask & 15u;
    // One channel of a source spread over all four. For an immediate, the literal of that channel
    // is also stored in the lane the new swizzle reads.
    auto pick = [&](u32 n, u32 c) {
        VSSOURCE_tag s = replicated(hir->src[n], c);
        if (s.regKind == SCM_HK_IMMEDIATE)
            s.imm[s.swizzle[0]] = hir->src[n].imm[hir->src[n].swizzle[c] & 3u];
        return s;
    };
    INSTR_DESCRIPTOR w = *hir;
    if (wm & 1u) {
        w.dst[0].writeMask = 1;
        if (aluStep(ci, w, cursor, EU_OP_MOVIMM, {imm(kOne)}) == 0)
            return 0;
    }
    if (wm & 2u) {
        w = *hir;
        w.dst[0].writeMask = 2;
        put(&w, 0, pick(0, 1), hir, 0);
        put(&w, 1, pick(1, 1), hir, 1);
        mask(&w, 2);
        if (scm2OP_ALU_krv(ci, &w, EU_OP_FMUL, cursor) == 0)
            return 0;
    }
    for (u32 c = 2; c < 4; ++c) {
        if (!(wm & (1u << c)))
            continue;
        w = *hir;
        w.dst[0].writeMask = 1u << c;
        // z comes from source 0 and w from source 1.
        const u32 n = c == 2 ? 0u : 1u;
        put(&w, 0, pick(n, c), hir, n);
        mask(&w, 1);
        if (scmMovWorker_krv(ci, &w, cursor) == 0)
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// lit and logp.
// ---------------------------------------------------------------------------
u32 scmLitWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // The defaults are written before the source is tested. With lit r0, r0 the 1.0 stored in r0.x
    // would make the test x > 0 succeed for any input, so the result is built in R and copied at
    // the end.
    const bool aliased = sameRegister(hir->dst[0], hir->src[0]);
    const u32 wm = hir->dst[0].writeMask & 15u;
    const u32 r = aliased ? scmNextTmpRegNo_krv(sh) : 0;
    // The destination of a step over channels m: the temporary R or the instruction's destination.
    auto target = [&](u32 m) {
        INSTR_DESCRIPTOR w = aliased ? toTemp(hir, r, m) : *hir;
        if (!aliased)
            w.dst[0].writeMask = wm & m;
        return w;
    };
    // Defaults for the case that no branch is taken: mask 9 is x and w, set to 1, and mask 6 is y
    // and z, set to 0. Channels that are not written are skipped unless R is used, which is filled
    // completely.
    if ((aliased || (wm & 9u)) && aluStep(ci, target(9), cursor, EU_OP_MOVIMM, {imm(kOne)}) == 0)
        return 0;
    if ((aliased || (wm & 6u)) && aluStep(ci, target(6), cursor, EU_OP_MOVIMM, {imm(0)}) == 0)
        return 0;
    // The exponent clamped to +-127.996101 in channel c of W.
    const u32 wc = hir->src[0].swizzle[3] & 3u;
    const u32 W = scmNextTmpRegNo_krv(sh);
    // The upper limit is applied first and the lower one second: an exponent of 200 becomes about
    // 127.996 and one of -200 about -127.996.
    INSTR_DESCRIPTOR e = toTemp(hir, W, 1u << wc);
    put(&e, 0, hir->src[0], hir, 0);
    put(&e, 1, imm(kLitMax));
    mask(&e, 2);
    if (scm2OP_ALU_krv(ci, &e, EU_OP_MIN, cursor) == 0)
        return 0;
    e = toTemp(hir, W, 1u << wc);
    if (aluStep(ci, e, cursor, EU_OP_MAX, {scmTempSource_krv(W), imm(kLitMin)}) == 0)
        return 0;
    // if x > 0 { y := x; if y > 0 { z := y ^ w } }
    for (u32 k = 0; k < 2; ++k) {
        INSTR_DESCRIPTOR cond = *hir;
        cond.control = SCM_CMP_GT;
        put(&cond, 0, replicated(hir->src[0], k), hir, 0);
        put(&cond, 1, imm(0));
        // A condition has two sources and no destination, so the destination bit of the copied
        // instruction is dropped.
        cond.operandMask = SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        if (scmIfCWorker_krv(ci, &cond, cursor) == 0)
            return 0;
        if (k == 0) {
            INSTR_DESCRIPTOR y = target(2);
            if (aliased || (wm & 2u)) {
                put(&y, 0, replicated(hir->src[0], 0), hir, 0);
                mask(&y, 1);
                if (scmMovWorker_krv(ci, &y, cursor) == 0)
                    return 0;
            }
        } else if (aliased || (wm & 4u)) {
            INSTR_DESCRIPTOR z = target(4);
            z.opcode = 32;
            put(&z, 0, replicated(hir->src[0], 1), hir, 0);
            // The pow worker reads the first channel of its exponent before model 4, so the
            // clamped value is spread over all channels.
            put(&z, 1, scmTempSource_krv(W, wc, wc, wc, wc));
            mask(&z, 2);
            if (scmPowWorker_krv(ci, &z, cursor) == 0)
                return 0;
        }
    }
    INSTR_DESCRIPTOR end = *hir;
    // One end for each of the two blocks opened in the loop. Both are needed even when y and z are
    // not written, because the tests are emitted in any case.
    if (scmEndIfWorker_krv(ci, &end, cursor) == 0 || scmEndIfWorker_krv(ci, &end, cursor) == 0)
        return 0;
    if (!aliased)
        return 1;
    INSTR_DESCRIPTOR m = *hir;
    put(&m, 0, scmTempSource_krv(r));
    mask(&m, 1);
    return scmMovWorker_krv(ci, &m, cursor);
}

// Same expansion with the immediate patch in front, for callers whose source may still be a
// literal.
u32 scmLitWorkerIcd_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if (scmMirGenericImmPatch_krv(ci, hir, 0, cursor) == 0)
        return 0;
    return scmLitWorker_krv(ci, hir, cursor);
}

u32 scmLogpWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // Tokens from 0xFFFE0200 up, which include vertex shaders 2.0 and all pixel shader tokens, use
    // the plain logarithm unless the api version is 0x40000. The rest get the split into exponent
    // and mantissa below.
    if (sh->versionToken >= 0xFFFE0200u && ci->apiVersion != 0x40000u)
        return scmLogWorker_krv(ci, hir, cursor);
    const u32 wm = hir->dst[0].writeMask & 15u;
    const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    // The source is read once, here, and everything later works from t1 and t2, so the destination
    // may be the source register.
    const VSSOURCE_tag s = replicated(hir->src[0], 3);
    INSTR_DESCRIPTOR w = toTemp(hir, t1, 1);
    put(&w, 0, s, hir, 0);
    mask(&w, 1);
    if (scmAbsWorker_krv(ci, &w, cursor) == 0)
        return 0;
    const VSSOURCE_tag v1 = scmTempSource_krv(t1, 0, 0, 0, 0), v2 = scmTempSource_krv(t2, 0, 0, 0, 0);
    // Extracts the unbiased exponent from the float's bits. For 10.0, 0x41200000, the shift gives
    // 130 and the subtraction 3.
    if (aluStep(ci, toTemp(hir, t2, 1), cursor, EU_OP_SHR, {v1, imm(23)}) == 0 ||
        aluStep(ci, toTemp(hir, t2, 1), cursor, EU_OP_ANDI, {v2, imm(255)}) == 0 ||
        aluStep(ci, toTemp(hir, t2, 1), cursor, EU_OP_ISUBI, {v2, imm(127)}) == 0)
        return 0;
    INSTR_DESCRIPTOR d = *hir;
    // The steps for x and y handle raw bits in between, and a float modifier would damage them.
    d.dst[0].resultMod = 0;
    if (wm & 1u) {
        d.dst[0].writeMask = 1;
        put(&d, 0, v2);
        put(&d, 1, imm(0x7C0u));
        mask(&d, 2);
        if (scm2OP_ALU_Sign_krv(ci, &d, EU_OP_FXTFL, cursor) == 0)
            return 0;
    }
    if (wm & 2u) {
        d.dst[0].writeMask = 2;
        // Keeps the mantissa bits and gives them the exponent of 1.0, so y lies in [1, 2). For
        // 10.0 that is 0x3FA00000 = 1.25, and 1.25 * 2^3 is 10 again. The OR reads the AND's
        // result back from the destination's y.
        if (aluStep(ci, d, cursor, EU_OP_AND, {v1, imm(0x7FFFFFu)}) == 0 ||
            aluStep(ci, d, cursor, EU_OP_OR, {destinationSource(hir, 1, 1, 1, 1), imm(kOne)}) == 0)
            return 0;
    }
    // A fresh copy, so z and w have the instruction's own modifiers again.
    INSTR_DESCRIPTOR f = *hir;
    if (wm & 4u) {
        f.dst[0].writeMask = 4;
        put(&f, 0, v1);
        mask(&f, 1);
        if (scmScalar_ALU_krv(ci, &f, EU_OP_LOG, cursor) == 0)
            return 0;
    }
    if (wm & 8u) {
        f.dst[0].writeMask = 8;
        if (aluStep(ci, f, cursor, EU_OP_MOVIMM, {imm(kOne)}) == 0)
            return 0;
    }
    return 1;
}

// Converts float to integer. A source from one of the constant files is first moved to a
// temporary, unless it is relatively addressed; then it is used in place.
u32 scmMovFtoSIWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 k = hir->src[0].regKind;
    INSTR_DESCRIPTOR w = *hir;
    if ((k == SCM_HK_CONST || k == SCM_HK_CONSTINT || k == SCM_HK_CONSTBOOL || k == SCM_HK_CONSTANT_BUFFER ||
         k == SCM_HK_IMMEDIATE_CB) &&
        !(hir->src[0].relFlags & SCM_REL_RELATIVE)) {
        VSSOURCE_tag t;
        if (intoTemp(ci, hir, cursor, 0, hir->dst[0].writeMask & 15u, &t) == 0)
            return 0;
        put(&w, 0, t);
    }
    // Saturation is added to the modifiers the instruction already has.
    w.dst[0].resultMod |= SCM_RESMOD_SATURATE;
    put(&w, 1, imm(0x47C0u));
    mask(&w, 2);
    return scm2OP_ALU_Sign_krv(ci, &w, EU_OP_FLTFX, cursor);
}

// ---------------------------------------------------------------------------
// Checks of these rows.
// ---------------------------------------------------------------------------
u32 scmDp3_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmDp4_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmDp2_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmDp2Add_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmNrm_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmM4x4_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmM4x3_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmM3x4_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmM3x3_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmM3x2_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
// Accepts every instruction without looking at its operands, unlike the other rows here.
u32 scmDph_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    (void)hir;
    return 1;
}
u32 scmPow_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmCmp_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmCnd_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmSge_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmSlt_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
// Sources 1 and 2 are checked too, because the worker writes its intermediate results to them.
u32 scmSgn_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
u32 scmDst_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmLit_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmLogp_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
