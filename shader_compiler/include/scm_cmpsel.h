// Shader compiler: the compare and select rewrites of MIR (compare of a sum
// with 0, 0/1 selects feeding a branch, compares ANDed into a select,
// re-nested selects, p AND p, masks compared again, per-channel compare and
// select pairs) and the substitution of condition flags for compares with 0.
// The passes' entries are declared in scm_stages.h.
#pragma once

#include "scm_internal.h"
#include "scm_mir_walk.h"

struct BASIC_BLOCK;

// One case of scmCmpSel_krv on one block of a routine.
void scmCmpSelCase1_krv(SCM_SHADER_INFO_KRV* shader, BASIC_BLOCK* block, u32 routine);
void scmCmpSelCase2_krv(SCM_SHADER_INFO_KRV* shader, BASIC_BLOCK* block, u32 routine);
void scmCmpSelCase3_krv(SCM_SHADER_INFO_KRV* shader, BASIC_BLOCK* block, u32 routine);
void scmCmpSelCase4_krv(SCM_SHADER_INFO_KRV* shader, BASIC_BLOCK* block, u32 routine);

// Whether an opcode reads source k (0 to 2), and whether source k of it can
// carry a source modifier: 1 or 0.
u32 INST_HAS_SRC(u32 opcode, u32 k);
u32 INST_SRC_CANNOT_HAVE_MODIFIER(u32 opcode, u32 k);

// ---------------------------------------------------------------------------
// Helpers the compare passes share.
// ---------------------------------------------------------------------------
namespace scmcmp {

inline u32 op16(const MIR_INST_KRV* m) { return m->opcode & 0xFFFFu; }
inline u32 reps(const MIR_INST_KRV* m) { return m->auxValue & 3u; }
inline u32 step(u32 reg, u32 k) { return (reg & ~3u) + ((reg + k) & 3u); }
inline bool broadcast(const MIR_SRC_REG& s) { return (s.chanBits & SCM_CHAN_BROADCAST) != 0; }
inline bool isCmp(const MIR_INST_KRV* m) { return op16(m) == 0x0806u || op16(m) == 0x088Au; }
inline bool isImm(const MIR_SRC_REG& s, u32 v) { return s.kind == SCM_MK_IMM && s.regNum == v; }
inline bool guarded(const MIR_INST_KRV* m) {
    return m->pred[SCM_PRED_GUARD].valid && m->pred[SCM_PRED_GUARD].reg != SCM_PRED_ALWAYS;
}
inline bool plainDst(const MIR_INST_KRV* m) {
    return m->dstResultMod == 0 && m->dstShift == 0 && m->dstIndexReg == 0xFFFFu;
}
// One of the 14 immediates the EU has without a register.
bool predefinedImm(u32 value);
// Whether m writes register reg of kind (its written channels).
bool writesReg(const MIR_INST_KRV* m, u32 reg, u32 kind);
// Whether m reads register reg of kind through a source it has or its guard.
bool readsReg(const MIR_INST_KRV* m, u32 reg, u32 kind);
// Registers source s of m reads over repetitions 0..count-1 write into a mask
// test: whether any instruction strictly between from and to writes one.
bool sourceWrittenBetween(const MIR_INST_KRV* from, const MIR_INST_KRV* to, const MIR_SRC_REG& s, u32 count);
// Number of usages of definition def of the current class (capped at cap).
u32 usageCount(SCM_SHADER_INFO_KRV* shader, u32 def, u32 cap);
// The definition reaching reg's read by inst when it is the only one of its
// web; SCM_NONE otherwise.
u32 soleDefinition(SCM_SHADER_INFO_KRV* shader, u32 reg, MIR_INST_KRV* inst);
// Builds class cls's tables (made current): 0, or the build's negative code
// (the tables freed again).
i32 buildClassTables(SCM_SHADER_INFO_KRV* shader, u32 cls);
// Calls f(routine, blockIndex, block) for the blocks the compare passes visit.
template <class F>
void forEachBlock(SCM_SHADER_INFO_KRV* shader, F f) {
    scmForEachRealBlockAt_krv(shader, [&](ROUTINE_KRV*, u32 r, u32, BASIC_BLOCK* blk) {
        f(r, blk);
        return true;
    });
}
// The instruction after a block's last one (where its walks end).
inline MIR_INST_KRV* blockEnd(const BASIC_BLOCK* blk) {
    return blk->lastMir != nullptr ? blk->lastMir->next : nullptr;
}

// Whether m lies in blk after `from` (walking forward from from).
inline bool laterInBlock(const MIR_INST_KRV* from, const MIR_INST_KRV* m, const BASIC_BLOCK* blk) {
    const MIR_INST_KRV* end = blockEnd(blk);
    for (const MIR_INST_KRV* x = from->next; x != nullptr && x != end; x = x->next)
        if (x == m)
            return true;
    return false;
}

}  // namespace scmcmp
