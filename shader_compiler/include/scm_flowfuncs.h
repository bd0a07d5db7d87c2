// Shader compiler: the block, label and call-graph services the routine
// set-up needs: block initialisation, the routine of a label, the routines an
// interface call reaches, and the call depths.
#pragma once

#include "scm_internal.h"

// Resets one block record (used, no instructions, no edges, empty block sets).
void scmInitBasicBlock_krv(BASIC_BLOCK* block);
// Routine index carrying `label`: all ones with no routines or no match.
u32 scmFindRoutineIndexForLabel_krv(SCM_SHADER_INFO_KRV* shader, u32 label);
// Steps *cursor (all ones: start) to the next function table of interface
// `iface` and writes the routine of body `slot` of that table; 1, or 0 at the
// end (also for any table index beyond the allocated records).
u32 scmFindNextRoutineIndex_krv(SCM_SHADER_INFO_KRV* shader, u32 iface, u32* cursor, u32 slot, u32* routine);

// Call depths and recursion from the HIR calls of every routine: smallest and
// largest depth, the recursive flag and recursion mask, the depth-check flag
// of every routine that reaches one nested deeper than 32 (33 with the
// hull-shader phases as routines), and the shader's recursion depth. The call
// graph built for it is forgotten again. 0 or 0x80000002.
u32 scmComputeCallDepth_krv(SCM_SHADER_INFO_KRV* shader);
// Marks every routine that calls `routine`, directly or not, for the depth check.
void scmSupportCallDepthCheck_krv(SCM_SHADER_INFO_KRV* shader, ROUTINE_KRV* routine);
// The label operand of a HIR call (source 1 for CALLC, source 0 otherwise) as
// a routine label (function-body count added).
u32 scmHirCallLabel_krv(const SCM_SHADER_INFO_KRV* shader, const INSTR_DESCRIPTOR* call);
// 1 for CALL, CALLNZ (DX9) and CALL, CALLC (DX10/11).
u32 scmHirIsCall_krv(const INSTR_DESCRIPTOR* inst);
