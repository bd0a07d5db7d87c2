// Shader compiler: backward copy propagation. A move FMOV d = s disappears
// (or keeps the channels not handled) when the instruction computing s can
// write d itself. The pass entry scmBackwardCopyPropagation_krv is a
// pipeline stage (scm_stages.h).
#pragma once

#include "scm_internal.h"

// The single-definition form on one block: the producer lies in the move's
// block. 0, or a negative failure of rebuilding the tables after a rewrite.
i32 scmBackwardPropagationBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
// The multiple-definition form: producers in other blocks (both arms of a
// branch) all write the move's destination. 0 or a negative failure.
i32 scmBackwardPropagationBlockForMultiDef_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
// 1 when some usage of definition def is by inst.
u32 scmCheckCurDefReachCurInst(DEFINITIONS_LIST_KRV* definitions, USES_LIST_KRV* usages, u32 def,
                               const MIR_INST_KRV* inst);
// Keeps only the channels of the FMOV F named by keepMask (bit k = channel
// k): deleted when none is kept; one run of channels stays in F; a second
// run moves to a new FMOV after F with F's modifiers and guard. The tables
// are not updated (callers rebuild them). 0 or 0x80000002 (F unchanged).
i32 scmRemoveDeleteChannelOfInst(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, MIR_INST_KRV* F, u32 keepMask);
