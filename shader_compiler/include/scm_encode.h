// Shader compiler: EU instruction words. Every MIR instruction becomes one
// 64-bit word (kept in its euWord, numbered in euIndex); the branch list
// records each branch word and its resolved target.
#pragma once

#include "scm_internal.h"

// Encodes one instruction into *word. SCM_OK, or SCM_E_INVALIDARG when an
// operand cannot be mapped to a physical register (nothing is built then).
i32 scmEncodeMirInst_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u64* word);
// Adds the array base of an indexed source n to its index-base addition.
void scmPutCrfIndexBaseinSrc_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 sourceIndex);

// Branch list: 10 records at first, grown by 10 when full.
i32 scmInitBranchList(SCM_SHADER_INFO_KRV* shader);
PATCH_BRANCH_KRV* scmGetNewBranch(SCM_SHADER_INFO_KRV* shader);
// Numbers every branch word's target and records it in the branch list.
i32 scmResolveBranches_krv(SCM_SHADER_INFO_KRV* shader);
