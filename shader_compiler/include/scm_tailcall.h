// Tail calls: the rewrite of one call (followed by the restore of the link
// register and the return) into a branch to the callee's entry, and the test
// whether a routine ends with a call followed by a return. The pass itself,
// scmTailCallOpt_krv, is declared with the other stages (scm_stages.h).
#pragma once

#include "scm_internal.h"

// Rewrites `call` (see scm_tailcall_krv.cpp for the shape it checks first).
void scmDoTailCallOpt_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* call, MIR_INST_KRV* calleeEntry);
// 1 when routine r ends with a call followed by a return (a NOP before the
// return skipped), with the callee's first instruction in *entryOut; else 0.
u32 scmHasTailCall_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, MIR_INST_KRV** entryOut);
