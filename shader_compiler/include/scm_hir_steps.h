// Small builders the multi-step translators share: operands made for a
// step (broadcast immediates, replicated reads, predicate channels, the
// destination read back) and working copies of an HIR instruction whose
// sources and operand mask a step rewrites.
#pragma once

#include <initializer_list>

#include "scm_emit.h"
#include "scm_hir.h"
#include "scm_operand_patch.h"

namespace scm_steps {

// An immediate with v in every channel, read through x.
inline VSSOURCE_tag imm(u32 v) {
    VSSOURCE_tag s = scmImmSource_krv(v, v, v, v);
    for (u32 k = 0; k < 4; ++k)
        s.swizzle[k] = 0;
    return s;
}

// s read through its channel c in every component.
inline VSSOURCE_tag replicated(VSSOURCE_tag s, u32 c) {
    const u32 sel = s.swizzle[c & 3u] & 3u;
    for (u32 k = 0; k < 4; ++k)
        s.swizzle[k] = sel;
    return s;
}

// The DX9 scalar operations (rcp 6, rsq 7, exp 14, log 15, and expp 78 and
// logp 79 where they are exp and log) take one value: the source component
// the swizzle selects for w (a replicate swizzle's component, w itself when
// the source has none), whatever channels they write. The DX10/11 rows of
// these operations have opcodes of their own and work channel by channel.
inline bool isDx9ScalarOpcode(u32 opcode) {
    return opcode == 6 || opcode == 7 || opcode == 14 || opcode == 15 || opcode == 78 || opcode == 79;
}
// Source 0 of a DX9 scalar operation as the operation reads it (other
// instructions keep theirs).
inline VSSOURCE_tag dx9ScalarSource(const INSTR_DESCRIPTOR* hir) {
    return isDx9ScalarOpcode(hir->opcode) ? replicated(hir->src[0], 3) : hir->src[0];
}

// Channel c of predicate register reg.
inline VSSOURCE_tag predicateSource(u32 reg, u32 c) {
    VSSOURCE_tag p = scmTempSource_krv(reg, c, c, c, c);
    p.regKind = SCM_HK_PREDICATE;
    return p;
}

// The destination register read back as a source (through the swizzle given).
inline VSSOURCE_tag destinationSource(const INSTR_DESCRIPTOR* hir, u32 sx = 0, u32 sy = 1, u32 sz = 2,
                                      u32 sw = 3) {
    VSSOURCE_tag s = scmTempSource_krv(hir->dst[0].regNum, sx, sy, sz, sw);
    s.regKind = hir->dst[0].regKind;
    s.index2 = hir->dst[0].arrayIndex;
    return s;
}

inline bool sameRegister(const VSDESTINATION_tag& d, const VSSOURCE_tag& s) {
    return d.regKind == s.regKind && d.regNum == s.regNum;
}

// Source n of w := s, its relative registers taken from slot `from` of hir (or none).
inline void put(INSTR_DESCRIPTOR* w, u32 n, const VSSOURCE_tag& s, const INSTR_DESCRIPTOR* hir = nullptr,
                u32 from = 0) {
    w->src[n] = s;
    w->src[SCM_HIR_SLOT_REL_LAST + n] = hir != nullptr ? hir->src[SCM_HIR_SLOT_REL_LAST + from] : VSSOURCE_tag{};
    w->src[SCM_HIR_SLOT_REL_FIRST + n] = hir != nullptr ? hir->src[SCM_HIR_SLOT_REL_FIRST + from] : VSSOURCE_tag{};
}

// Operand mask of a step: destination 0 and the first `sources` sources.
inline void mask(INSTR_DESCRIPTOR* w, u32 sources) {
    w->operandMask = SCM_OPMASK_DST0;
    for (u32 n = 0; n < sources; ++n)
        w->operandMask |= SCM_OPMASK_SRC(n);
}

// A working copy of hir that writes temporary t (the channels of writeMask),
// unpredicated and without a relative destination.
inline INSTR_DESCRIPTOR toTemp(const INSTR_DESCRIPTOR* hir, u32 t, u32 writeMask = 0xF) {
    INSTR_DESCRIPTOR w = *hir;
    w.predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
    scmSetTempDestination_krv(&w, t, writeMask);
    w.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
    w.auxValue = 0;
    return w;
}

// One ALU step on the working copy w: its sources in order (one, two or
// three), the operand mask to match, and the word's one-, two- or
// three-source form; w supplies the destination.
inline u32 aluStep(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR w, MIR_INST_KRV** cursor, u32 word,
                   std::initializer_list<VSSOURCE_tag> srcs) {
    u32 n = 0;
    for (const VSSOURCE_tag& s : srcs)
        put(&w, n++, s);
    mask(&w, n);
    if (n == 1)
        return scmScalar_ALU_krv(ci, &w, word, cursor);
    if (n == 2)
        return scm2OP_ALU_krv(ci, &w, word, cursor);
    return scm3OP_ALU_krv(ci, &w, word, cursor);
}

}  // namespace scm_steps
