// Shader compiler: EU instruction words. Every MIR instruction becomes one
// 64-bit word (kept in its euWord, numbered in euIndex); the branch list
// records each branch word and its resolved target.
#pragma once

#include "scm_internal.h"

struct RESOURCE_KRV;

// Encodes one instruction into *word. SCM_OK, or SCM_E_NOTSUPPORTED when an
// operand cannot be mapped to a physical register (nothing is built then).
i32 scmEncodeMirInst_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u64* word);
// The log line of a refused instruction: its opcode and what was refused.
void scmLogEncodeRefusal_krv(const MIR_INST_KRV* inst, const char* what);
// Adds the array base of an indexed source n to its index-base addition:
// 1, or 0 (nothing changed) when the sum does not fit the addition's immediate.
u32 scmPutCrfIndexBaseinSrc_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 sourceIndex);

// Branch list: 10 records at first, grown by 10 when full.
i32 scmInitBranchList(SCM_SHADER_INFO_KRV* shader);
PATCH_BRANCH_KRV* scmGetNewBranch(SCM_SHADER_INFO_KRV* shader);
// Numbers every branch word's target and records it in the branch list.
i32 scmResolveBranches_krv(SCM_SHADER_INFO_KRV* shader);

// Back-end clean-up: a copy inside the combined group first..last whose
// operands share a physical register becomes a NOP.
void scmRemoveCopyInstInCombine_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* first, MIR_INST_KRV* last);
// Copies on physical registers: a MOV or FMOV that may be dropped when its
// operands map to one register (no modifier, no shift, no link register, the
// same kind on both sides, no load channels); a member of a combined group
// that another member follows in its own word; the copy's mapped source in
// *reg, true when the destination maps to the same register; a NOP keeping
// the former repeat count in its source 0.
bool scmQualifyingCopy_krv(const MIR_INST_KRV* m);
bool scmIsGroupMember_krv(const MIR_INST_KRV* m);
bool scmCopyIsSameRegister_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* m, RESOURCE_KRV* reg);
void scmMakeNop_krv(MIR_INST_KRV* m);
// Marks the last input load of a vertex or geometry shader as releasing the
// input data (or adds one after the last branch). Not part of the compile.
i32 scmReleaseILDData_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader);
