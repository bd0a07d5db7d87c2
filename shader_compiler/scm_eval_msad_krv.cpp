// Pixel-shader attribute evaluation (eval_snapped, eval_sample_index,
// eval_centroid: the input interpolated at an offset, a sample or the
// centroid into a temporary, then moved to the destination through the
// input's swizzle) and msad, the masked sum of absolute byte differences.
// The 1/w pass leaves the evaluations alone, so each corrects a
// perspective input itself, with 1/w interpolated at the same centroid,
// sample or offset.

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_hir_steps.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_rhw.h"

namespace {

constexpr u32 kShfInterpolates = 1u << 16;    // the shader interpolates an input
constexpr u32 kShfCentroid = 1u << 29;        // an input is read at the centroid
constexpr u32 kMsadPredicate = 4352;          // the nonzero bytes of the reference
constexpr u32 kIntpWritesFour = 3;            // auxValue: the interpolation writes four channels
constexpr u32 kSlotRhw = 32;                  // the rasteriser's 1/w input slot

using scm_steps::imm;

// The shader-flag bits of an evaluated input, by the channels its swizzle reads.
void markInput(const INSTR_DESCRIPTOR* hir, bool centroid) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSSOURCE_tag& in = hir->src[0];
    const u32 read = scmGetActiveChannelMaskForHirSrc_krv(hir, 0);
    for (u32 c = 0; c < 4; ++c) {
        if (!(read & (1u << c)))
            continue;
        const bool used = in.regNum < SCM_IO_SLOTS && sh->inputMap.entry[in.regNum][c].usage != 0;
        if (used || c >= 2)
            sh->shaderFlags |= kShfInterpolates;
        if (centroid)
            sh->shaderFlags |= kShfCentroid;
    }
}

// The interpolation `word` of source 0 (with `offset` as source 1 unless it
// is null) into all four channels of temporary t (into t.x alone when not
// `four`); the interpolation made is left in *made when asked.
u32 interpolate(INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, const VSSOURCE_tag* offset, u32 t,
                MIR_INST_KRV** made = nullptr, bool four = true) {
    INSTR_DESCRIPTOR w = scm_steps::toTemp(hir, t, 1);
    w.src[0].modifier = 0;
    for (u32 c = 0; c < 4; ++c)
        w.src[0].swizzle[c] = c;
    if (offset != nullptr)
        scm_steps::put(&w, 1, *offset);
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    w.auxValue = four ? kIntpWritesFour : 0u;
    MIR_INST_KRV* m = *cursor;
    const u32 r = offset != nullptr ? scmDecodeHir_DS0S1_krv(&w, word, cursor) : scmDecodeHir_DS0_krv(&w, word, cursor);
    if (r == 0)
        return 0;
    m->hirIndex = hir->poolIndex;
    if (made != nullptr)
        *made = m;
    return 1;
}

// destination := t through source 0's swizzle (and modifier).
u32 toDestination(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 t) {
    INSTR_DESCRIPTOR w = *hir;
    const VSSOURCE_tag& in = hir->src[0];
    VSSOURCE_tag s = scmTempSource_krv(t, in.swizzle[0] & 3u, in.swizzle[1] & 3u, in.swizzle[2] & 3u,
                                       in.swizzle[3] & 3u);
    s.modifier = in.modifier;
    scm_steps::put(&w, 0, s);
    scm_steps::mask(&w, 1);
    return scmFMovWorker_krv(ci, &w, cursor);
}

// One step d.mask := op(a, b[, c]) on temporaries of the instruction's shader.
u32 op(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, u32 d, u32 mask,
       const VSSOURCE_tag& a, const VSSOURCE_tag& b, const VSSOURCE_tag* c = nullptr, bool sign = false,
       u32 kind = SCM_HK_TEMP) {
    INSTR_DESCRIPTOR w = scm_steps::toTemp(hir, d, mask);
    w.dst[0].regKind = kind;
    scm_steps::put(&w, 0, a);
    scm_steps::put(&w, 1, b);
    if (c != nullptr)
        scm_steps::put(&w, 2, *c);
    scm_steps::mask(&w, c != nullptr ? 3 : 2);
    if (word == EU_OP_ICMPI)
        w.control = SCM_CMP_NE;
    if (c != nullptr)
        return scm3OP_ALU_krv(ci, &w, word, cursor);
    return sign ? scm2OP_ALU_Sign_krv(ci, &w, word, cursor) : scm2OP_ALU_krv(ci, &w, word, cursor);
}

// The channels of t (interpolated from an input slot by `at`) that source 0
// reads and that are perspective-corrected: each divided by 1/w
// interpolated with the same word and source 1 (the same centroid, sample
// or offset), as a product by its reciprocal. Slot 32's channel for that
// place (1 the centroid, 2 per sample, 0 at an offset from the pixel centre,
// which reads the linear 1/w there) is marked as the 1/w pass marks its own.
u32 divideByRhw(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word,
                const VSSOURCE_tag* offset, const MIR_INST_KRV* at, u32 t) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    if (at->src[0].kind != SCM_MK_V || at->src[0].regNum >= SCM_IO_SLOTS || at->src[0].regNum == kSlotRhw)
        return 1;
    const u32 slot = at->src[0].regNum, read = scmGetActiveChannelMaskForHirSrc_krv(hir, 0);
    u32 corrected = 0;
    for (u32 c = 0; c < 4; ++c)
        if ((read & (1u << c)) && scmRhwCorrectsChannel_krv(sh->inputMap.entry[slot][c]))
            corrected |= 1u << c;
    if (corrected == 0)
        return 1;
    const bool centroid = word == EU_OP_INTP_CENTROID;
    const bool sample = word == EU_OP_INTP_SAMP || word == EU_OP_INTP_SAMP_IS;
    scmMarkRhwInput_krv(sh, centroid ? 1u : sample ? 2u : 0u);
    const u32 w = scmNextTmpRegNo_krv(sh);
    MIR_INST_KRV* rhw = nullptr;
    if (interpolate(hir, cursor, word, offset, w, &rhw, false) == 0)
        return 0;
    // The same interpolation, of slot 32's first channel.
    rhw->src[0].regNum = kSlotRhw;
    rhw->src[0].chanBits = static_cast<u8>(rhw->src[0].chanBits & ~SCM_CHAN_SEL_MASK);
    rhw->mirFlags2 &= ~SCM_MIRF2_INTP_CHAN_MASK;
    const VSSOURCE_tag wx = scmTempSource_krv(w, 0, 0, 0, 0);
    INSTR_DESCRIPTOR r = scm_steps::toTemp(hir, w, 1);
    scm_steps::put(&r, 0, wx);
    scm_steps::mask(&r, 1);
    if (scmScalar_ALU_krv(ci, &r, EU_OP_RCP, cursor) == 0)
        return 0;
    return op(ci, hir, cursor, EU_OP_FMUL, t, corrected, scmTempSource_krv(t), wx);
}

u32 evaluate(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, bool withSource1) {
    markInput(hir, word == EU_OP_INTP_CENTROID);
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    const VSSOURCE_tag* offset = withSource1 ? &hir->src[1] : nullptr;
    MIR_INST_KRV* at = nullptr;
    if (interpolate(hir, cursor, word, offset, t, &at) == 0 || divideByRhw(ci, hir, cursor, word, offset, at, t) == 0)
        return 0;
    return toDestination(ci, hir, cursor, t);
}

// b.j := byte j of source n's component c, for every byte j.
u32 bytesOf(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 n, u32 c, u32 b) {
    VSSOURCE_tag src = scm_steps::replicated(hir->src[n], c);
    for (u32 j = 0; j < 4; ++j) {
        INSTR_DESCRIPTOR w = scm_steps::toTemp(hir, b, 1u << j);
        scm_steps::put(&w, 0, src, hir, n);
        scm_steps::put(&w, 1, imm(8u * j));
        scm_steps::mask(&w, 2);
        if (scm2OP_ALU_krv(ci, &w, EU_OP_SHRI, cursor) == 0 ||
            op(ci, hir, cursor, EU_OP_ANDI, b, 1u << j, scmTempSource_krv(b, j, j, j, j), imm(255)) == 0)
            return 0;
    }
    return 1;
}

}  // namespace

u32 scmEvalSnappedWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    markInput(hir, false);
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    const VSSOURCE_tag& off = hir->src[1];
    if (off.regKind == SCM_HK_IMMEDIATE) {
        // x offset in bits 0-3, y offset in bits 4-7.
        const u32 x = off.imm[off.swizzle[0] & 3u] & 15u, y = off.imm[off.swizzle[1] & 3u] & 15u;
        const VSSOURCE_tag packed = imm((y << 4) | x);
        MIR_INST_KRV* at = nullptr;
        if (interpolate(hir, cursor, EU_OP_INTP_PROG_LINEARI, &packed, t2, &at) == 0 ||
            divideByRhw(ci, hir, cursor, EU_OP_INTP_PROG_LINEARI, &packed, at, t2) == 0)
            return 0;
        return toDestination(ci, hir, cursor, t2);
    }
    // Each offset component keeps its low four bits, sign-extended.
    INSTR_DESCRIPTOR w = scm_steps::toTemp(hir, t1, 3);
    scm_steps::put(&w, 0, off, hir, 1);
    scm_steps::put(&w, 1, imm(28));
    scm_steps::mask(&w, 2);
    if (scm2OP_ALU_krv(ci, &w, EU_OP_SHLI, cursor) == 0 ||
        op(ci, hir, cursor, EU_OP_SHRI, t1, 3, scmTempSource_krv(t1), imm(28), nullptr, true) == 0)
        return 0;
    const VSSOURCE_tag t1Source = scmTempSource_krv(t1);
    MIR_INST_KRV* at = nullptr;
    if (interpolate(hir, cursor, EU_OP_INTP_PROG_LINEAR, &t1Source, t2, &at) == 0 ||
        divideByRhw(ci, hir, cursor, EU_OP_INTP_PROG_LINEAR, &t1Source, at, t2) == 0)
        return 0;
    return toDestination(ci, hir, cursor, t2);
}

u32 scmEvalSampleIndexWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // INTP_SAMP holds its sample index in the word's immediate field: an
    // index in a register (a temporary, the sample-index input) is read
    // into a temporary first and interpolated at with INTP_SAMP_IS, which
    // takes it from a register.
    if (hir->src[1].regKind == SCM_HK_IMMEDIATE)
        return evaluate(ci, hir, cursor, EU_OP_INTP_SAMP, true);
    markInput(hir, false);
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 index = scmNextTmpRegNo_krv(sh), t = scmNextTmpRegNo_krv(sh);
    INSTR_DESCRIPTOR w = scm_steps::toTemp(hir, index, 1);
    scm_steps::put(&w, 0, scm_steps::replicated(hir->src[1], 0), hir, 1);
    scm_steps::mask(&w, 1);
    // The evaluations keep their sources out of the input patch (source 0
    // names the input interpolated): the index is patched here.
    if (scmMirInputPatch_krv(ci, &w, 0, cursor) == 0 || scmScalar_ALU_krv(ci, &w, EU_OP_MOV, cursor) == 0)
        return 0;
    const VSSOURCE_tag sample = scmTempSource_krv(index, 0, 0, 0, 0);
    MIR_INST_KRV* at = nullptr;
    if (interpolate(hir, cursor, EU_OP_INTP_SAMP_IS, &sample, t, &at) == 0 ||
        divideByRhw(ci, hir, cursor, EU_OP_INTP_SAMP_IS, &sample, at, t) == 0)
        return 0;
    return toDestination(ci, hir, cursor, t);
}

u32 scmEvalCentroidWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return evaluate(ci, hir, cursor, EU_OP_INTP_CENTROID, false);
}

u32 scmMsadWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 A = scmNextTmpRegNo_krv(sh), B1 = scmNextTmpRegNo_krv(sh), B2 = scmNextTmpRegNo_krv(sh),
              D = scmNextTmpRegNo_krv(sh);
    INSTR_DESCRIPTOR w = scm_steps::toTemp(hir, A, 0xF);
    scm_steps::put(&w, 0, hir->src[2], hir, 2);
    scm_steps::mask(&w, 1);
    if (scmScalar_ALU_krv(ci, &w, EU_OP_MOV, cursor) == 0)
        return 0;
    const VSSOURCE_tag b1 = scmTempSource_krv(B1), b2 = scmTempSource_krv(B2), d = scmTempSource_krv(D);
    VSSOURCE_tag negD = d;
    negD.modifier = SCM_SRCMOD_NEG;
    const VSSOURCE_tag p = [] {
        VSSOURCE_tag s = scmTempSource_krv(kMsadPredicate);
        s.regKind = SCM_HK_PREDICATE;
        return s;
    }();
    for (u32 c = 0; c < 4; ++c) {
        if (bytesOf(ci, hir, cursor, 0, c, B1) == 0 || bytesOf(ci, hir, cursor, 1, c, B2) == 0)
            return 0;
        // |reference byte - source byte| where the reference byte is not 0.
        if (op(ci, hir, cursor, EU_OP_ISUB, D, 0xF, b1, b2) == 0 ||
            op(ci, hir, cursor, EU_OP_IMAX, D, 0xF, negD, d, nullptr, true) == 0 ||
            op(ci, hir, cursor, EU_OP_ANDI, D, 0xF, d, imm(255)) == 0 ||
            op(ci, hir, cursor, EU_OP_ICMPI, kMsadPredicate, 0xF, b1, imm(0), nullptr, false, SCM_HK_PREDICATE) == 0 ||
            op(ci, hir, cursor, EU_OP_SEL, D, 0xF, d, imm(0), &p) == 0)
            return 0;
        const VSSOURCE_tag a = scmTempSource_krv(A, c, c, c, c);
        for (u32 k = 0; k < 4; ++k)
            if (op(ci, hir, cursor, EU_OP_IADD, A, 1u << c, a, scmTempSource_krv(D, k, k, k, k)) == 0)
                return 0;
    }
    INSTR_DESCRIPTOR out = *hir;
    scm_steps::put(&out, 0, scmTempSource_krv(A));
    scm_steps::mask(&out, 1);
    return scmScalar_ALU_krv(ci, &out, EU_OP_MOV, cursor);
}
