// Shader compiler: small questions about MIR instructions that the MIR
// passes share.
#pragma once

#include "scm_internal.h"

// True for an instruction of a block: not null and not the pseudo entry or
// exit instruction a definition or usage record may name.
inline bool scmIsRealMirInst_krv(const MIR_INST_KRV* m) {
    return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST;
}

// True when opcode word op reads source slot `slot` (slot 2: the
// three-source forms and the four I/O forms that carry a third source).
inline bool scmMirReadsSlot_krv(u32 op, u32 slot) {
    if (slot == 0)
        return (op & SCM_EUA_SRC0) != 0;
    if (slot == 1)
        return (op & SCM_EUA_SRC1) != 0;
    const u32 lo = scmEuOp16(op);
    return lo <= 0x03FFu || (lo >= 0x180Au && lo <= 0x180Du);
}

// Kinds whose register numbers are four per vector (vector register and
// channel, the channel in bits 0-1).
inline bool scmMirVectorFile_krv(u32 kind) {
    return kind == SCM_MK_R || kind == SCM_MK_R_I || kind == SCM_MK_R_XS || kind == SCM_MK_HW_R;
}

// True when the word of instruction m names its register operands by their
// vector: sample (SAMP_EX aside), memory and emit words with a channel mask
// (mirFlags bits 13-16) carry the vector of the first channel the mask
// enables, so the channel of an operand's own register is not encoded.
inline bool scmMirNamesOperandVectors_krv(const MIR_INST_KRV* m) {
    const u32 op = scmEuOp16(m->opcode);
    const bool sampling = (m->opcode & SCM_EUA_SAMPLE) != 0 && m->opcode != EU_OP_SAMP_EX;
    return (sampling || (m->opcode & SCM_EUA_MEMORY) || (op >= 0x1800u && op <= 0x180Eu)) &&
           (m->mirFlags & SCM_MIRF_CHAN_MASK) != 0;
}

// True when register `reg` of kind `kind` may take the place of operand s of
// instruction m: an operand named by its vector (above) keeps its channel,
// else the word would read the replacement's vector at the old channel.
inline bool scmMirOperandChannelKept_krv(const MIR_INST_KRV* m, const MIR_SRC_REG& s, u32 reg, u32 kind) {
    if (!scmMirVectorFile_krv(kind) || !scmMirVectorFile_krv(s.kind) || !scmMirNamesOperandVectors_krv(m))
        return true;
    return (reg & 3u) == (s.regNum & 3u);
}

// Whether m's destination is an output register the emits read: one of the
// shader's output groups, in a hull shader also a hull-shader output, or,
// through an index, any of them. Whether m writes its destination at all is
// the caller's question.
inline bool scmMirDstIsOutputRegister_krv(const SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, bool hull) {
    if (m->dstKind == SCM_MK_R_I)
        return true;
    if (m->dstKind != SCM_MK_R)
        return false;
    const u32 r = m->dstReg;
    const u32 lo = sh->firstOutputGroup & 0xFFu, hi = sh->lastOutputGroup & 0xFFu;
    if (lo <= hi && r >= SCM_REG_OUTPUT_BASE + 4 * lo && r < SCM_REG_OUTPUT_BASE + 4 * (hi + 1))
        return true;
    return hull && r >= SCM_REG_HS_OUTPUT_BASE && r < SCM_REG_HS_OUTPUT_BASE + 4 * (sh->compileState->hsLastGroup + 1);
}
