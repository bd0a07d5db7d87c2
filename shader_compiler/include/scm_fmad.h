// Shader compiler: the multiply rewrites of MIR (dot products into FMAC,
// FMAC reduction and expansion, FMUL + FADD into FMAD, (a + 1) * b into
// FMAD) and the CLD_IO combination, with the class-0 table helpers they
// share. The entries (scmDPxOpt_krv, scmConvertFMULFADDtoFMAD_krv,
// scmCombineCLDIO_krv) are declared in scm_stages.h.
#pragma once

#include "scm_dfa.h"
#include "scm_internal.h"

// Makes class 0 current and rebuilds its tables when the MIR changed since
// they were built (SCM_INF_TABLES_STALE, cleared here) or when they are
// absent. SCM_OK with tables to read; 1 when there is nothing to read (no
// routines); SCM_E_OUTOFMEMORY when the rebuild failed (the tables are then
// freed and the bit is set).
i32 scmMulOptClass0Tables_krv(SCM_SHADER_INFO_KRV* shader);

// The register repetition k of src reads (broadcast: its register).
u32 scmMulOptSourceReg_krv(const MIR_SRC_REG& src, u32 k);
// True when inst may write register reg of kind (kind 0 also through an
// indexed destination), over its repetitions 0..repeat.
bool scmMulOptWrites_krv(const MIR_INST_KRV* inst, u32 kind, u32 reg);
// True when inst may read register reg of kind (indexed sources read any
// kind-0 register).
bool scmMulOptReads_krv(const MIR_INST_KRV* inst, u32 kind, u32 reg);
// The definition by inst of register reg, SCM_NONE when none.
u32 scmMulOptDefBy_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, const MIR_INST_KRV* inst);
// The one definition of reg that reaches operand slot `slot`, repetition
// `channel`, of inst; SCM_NONE when none or more than one reaches it.
u32 scmMulOptOnlyReaching_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, const MIR_INST_KRV* inst, u32 slot, u32 channel);
// True when inst writes a temporary: only such a result can go once its
// readers are served (the output and special registers are read after the
// shader, which the tables do not record).
inline bool scmMulOptTemporary_krv(const MIR_INST_KRV* inst) {
    return inst->dstKind == SCM_MK_R && inst->dstReg < SCM_REG_INPUT_BASE;
}
// True when every usage of definition d is by inst (none at the exit).
bool scmMulOptOnlyReadBy_krv(SCM_SHADER_INFO_KRV* shader, u32 d, const MIR_INST_KRV* inst);

// Dot-product recognition from the FMUL fmul of block `block`.
void scmFmulFmadToFmac_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, MIR_INST_KRV* fmul);
// 1 when every channel 0..lastChannel of inst's destination has a definition
// with a single use (usage indices to usages[0..lastChannel]), else 0.
u32 scmDstOnlyOneUsage_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 lastChannel, u32* usages);
// Drops a last FMAC term that multiplies by a moved 0.0 (geometry shaders).
void scmReduceFmac_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, MIR_INST_KRV* fmac);
// Deletes inst when its result is no longer read.
void checkAndRemoveMir(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, MIR_INST_KRV* inst);
// Expands an FMAC over moved immediates into FMUL + FMADs. SCM_OK, or
// SCM_E_OUTOFMEMORY when a record could not be had (nothing changed then).
i32 scmFmacToFmulFmad_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, MIR_INST_KRV* fmac);

// Merges fmul into fadd (product in fadd's slot 1 - addendSlot); 1 when merged.
u32 mergeFMUL_FADD(MIR_INST_KRV* fmul, MIR_INST_KRV* fadd, u32 addendSlot, SCM_SHADER_INFO_KRV* shader, u32 routine,
                   u32 block);
// 1 when an instruction from `from` up to (not including) `to` writes fmul's
// destination or a register one of its sources reads; also 1 when the walk
// leaves the block without meeting `to`.
u32 scmCheckDefMir_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* from, MIR_INST_KRV* to, MIR_INST_KRV* fmul);
// The (a + 1) * b rewrite of fadd.
void scmMergeFaddFmul_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* fadd, u32 routine, u32 block);
