// Replication of scalar MIR runs into repeated instructions and its reverse,
// the partial replication over webs (no pipeline caller), the MIR peephole
// rules and the input-load merge after allocation. The pass entries
// (scmReplicateInstruction_krv, scmPeepHoleOpt_krv, scmMergeILD_krv) are
// declared in scm_stages.h.
#pragma once

#include "scm_records.h"

// ---------------------------------------------------------------------------
// Replication (scm_replication_krv.cpp).
// ---------------------------------------------------------------------------
// 1 when destination b continues destination a after its repeat + 1 channels.
u32 scmReplicateDestination_krv(const MIR_INST_KRV* a, const MIR_INST_KRV* b, u32 repeat);
// 1 when source b continues source a; reads and updates *broadcast.
u32 scmReplicateSource_krv(const MIR_SRC_REG* a, const MIR_SRC_REG* b, u32* broadcast, u32 repeat);
// 1 when source b reads one of the repeat + 1 registers destination a writes.
u32 scmReplicationRAW_krv(const MIR_INST_KRV* a, const MIR_SRC_REG* b, u32 repeat);
// Splits a repeated instruction into repeat + 1 single instructions marked
// no-replicate. SCM_OK, or 0x80000002 when the pool has no record (the
// instructions made so far stay, with the rest left on the last of them).
i32 scmUnrollReplicatedInst_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);

// Partial replication (scm_replication_part_krv.cpp): nothing in the
// pipeline calls these.
// Builds the class-0 webs and unrolls every web whose definitions and uses
// disagree on repetition. SCM_OK, 0x80000002, or the web build's failure.
i32 scmUnrollPartReplicateInstruction_krv(SCM_SHADER_INFO_KRV* shader);
// 1 when web `web` mixes repetition counts (tables of the current class).
u32 scmPartReplication_krv(WEBS_LIST_KRV* webs, DEFINITIONS_LIST_KRV* defs, USES_LIST_KRV* uses, u32 web);
// Unrolls every instruction that defines or uses web `web`.
i32 scmUnrollReplicationWeb_krv(SCM_SHADER_INFO_KRV* shader, WEBS_LIST_KRV* webs, DEFINITIONS_LIST_KRV* defs,
                                USES_LIST_KRV* uses, u32 web);
// Sets bit b of row a and bit a of row b of a square matrix of `words` words a row.
void MarkConnection_krv(u32* matrix, u32 a, u32 b, u32 words);
// Connects, per repetition of every repeated ALU-like instruction of
// routine 0, the webs of its destination and stepping sources.
i32 scmBuildReplicationConnection_krv(SCM_SHADER_INFO_KRV* shader, WEBS_LIST_KRV* webs, DEFINITIONS_LIST_KRV* defs,
                                      USES_LIST_KRV* uses, u32* matrix);
// Marks every web connected to `web` (marks: one u32 per web; count webs).
void scmPropagationRepUnroll_krv(u32* marks, const u32* matrix, u32 count, u32 web);

// ---------------------------------------------------------------------------
// Peephole (scm_peephole_krv.cpp).
// ---------------------------------------------------------------------------
// The MOVIMM and shift rules for one instruction.
void scmPeepHoleInstOpt_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, BASIC_BLOCK* block, MIR_INST_KRV* inst);
// 1 when value fits the immediate field of the opcode.
u32 scmImmDataFitsInOpcode_krv(u32 opcode, u32 value);
// Gives the shift's source a register of its own; that register, or
// 0xFFFFFFFF to abort.
u32 scmCheckAbortShiftOpt_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, BASIC_BLOCK* block, MIR_INST_KRV* shift,
                              u32 forceMove);
