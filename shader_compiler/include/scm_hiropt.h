// Shader compiler: the HIR optimisation passes of the pre-processing:
// constant folding and propagation over straight-line HIR (`HIR_CP` tables
// of known register values). Other names of the fields: shader_compiler/NAMES.md.
#pragma once

#include "scm_internal.h"

// What is known about one register: its (first index, register) and the
// channels whose bit patterns are known.
struct HIR_CP_ENTRY {
    u32 valid;
    u32 firstIndex;
    u32 regNum;
    u32 value[4];
    u8 channelMask;
    u8 reservedPad[3];
};

// A table of known register values (64 entries at first, growing by 64).
struct HIR_CP {
    u32 count;
    u32 reservedPad;
    HIR_CP_ENTRY* entries;
};

#define SCM_HIR_CP_STEP 64u

u32 scmHIRConstantPropagationForCodeRange_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* first,
                                              INSTR_DESCRIPTOR* end);
u32 scmDoHIRConstantFolding(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* instr, HIR_CP* temps, HIR_CP* indexed);
u32 scmHIRCalcConstant(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* instr, V4_tag* result0, V4_tag* result1);
void scmHandleHIRDstModifier(VSDESTINATION_tag* dst, V4_tag* values);
void scmHandleIntegerHIRSrcModifier(VSSOURCE_tag* src);
void scmHandleFloatHIRSrcModifier(VSSOURCE_tag* src);
void scmFlushAllFloatSources(VSSOURCE_tag* sources, u32 count);

// ---------------------------------------------------------------------------
// MIR copy and replication passes (the stages themselves are in scm_stages.h):
// texture-coordinate move rotation, replication widening; CRF compaction has
// no helpers of its own.
// ---------------------------------------------------------------------------
// Registers of the CRF class these passes tell apart: the shader's own
// temporaries (4r + c) below 4096, the translation's temporaries 4096-20479.
#define SCM_SHADER_TEMP_END      4096u
#define SCM_TRANSLATION_TEMP_END 20480u

// A destination or source given another register number: selectors it
// carries (the destination channel bits, the source's channel selector and
// swizzle) follow the number's channel, so they keep describing it.
inline void scmRetargetMirDst_krv(MIR_INST_KRV* m, u32 reg) {
    m->dstReg = reg;
    if (m->dstFlags & SCM_DSTF_CHAN_MASK)
        m->dstFlags = static_cast<u8>((m->dstFlags & ~SCM_DSTF_CHAN_MASK) | ((reg & 3u) << SCM_DSTF_CHAN_SHIFT));
}
inline void scmRetargetMirSrc_krv(MIR_INST_KRV* m, u32 k, u32 reg) {
    MIR_SRC_REG& s = m->src[k];
    s.regNum = reg;
    if (s.chanBits & SCM_CHAN_SEL_MASK)
        s.chanBits = static_cast<u8>((s.chanBits & ~SCM_CHAN_SEL_MASK) | ((reg & 3u) << SCM_CHAN_SEL_SHIFT));
    if (s.swizzle[0] | s.swizzle[1] | s.swizzle[2] | s.swizzle[3]) {
        const bool broadcast = (s.chanBits & SCM_CHAN_BROADCAST) != 0;
        for (u32 i = 0; i < 4; ++i)
            s.swizzle[i] = static_cast<u8>((s.swizzle[i] & ~3u) | ((broadcast ? reg : reg + i) & 3u));
    }
}

// Makes it safe for defInst (a definition of the copy's source in the copy's
// block) to write the copy's destination: renames the web of the destination
// read between them, or moves defInst below that reader. 1 safe, 0 not.
u32 scmTryRenameOrReOrderFMov_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* fmov, MIR_INST_KRV* defInst,
                                  BASIC_BLOCK* block, ROUTINE_KRV* routine);
// Gives the single-definition web of reg that reaches reader a fresh
// temporary. 1 done, 0 not possible.
u32 scmTryRename_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* reader, u32 reg);
// 1 when the copy's source web may take the copy's destination in its block.
u32 scmAllUsageCanBeReplace_krv(SCM_SHADER_INFO_KRV* shader, WEB_KRV* web, BASIC_BLOCK* block, MIR_INST_KRV* fmov);
// A run of two to four copies into one register group shares the
// temporaries of an earlier identical run.
void scmTryShareFMov_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* fmov);

// Renames the mismatching source webs of the run start + followers (1-3).
void scmFixSrcForReplication_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* start, u32 followers);
// 1 when the value of def read through usage may take a new register for
// run member `position` (0-3); may record the repeated reader in users[position].
u32 scmUsedAsTmp_krv(SCM_SHADER_INFO_KRV* shader, u32 def, u32 usage, u32 position, MIR_INST_KRV** users);
// Gives a single-definition web newReg (in place, or through an FMOV behind
// its definition). SCM_NONE: nothing.
void scmSimpleRenameWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 web, u32 newReg);
