// Shader compiler: the stage-output writers. They work from the HIR
// instruction MIR generation hands them (the last walked, or null: then from a
// zeroed descriptor of the active shader) and emit at the cursor. 1 done, 0 a
// source could not be mapped or memory ran out.
#pragma once

#include "scm_internal.h"

u32 scmEmitVsOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmEmitPsOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// Every declared output channel of stream `stream` with emit word `opcode`
// (EMIT or EMITCUT); consecutive declared channels share one emit.
u32 scmEmitGsOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 stream,
                               u32 opcode);
// EMITMSK of source 0 (predicated as the instruction is); counts in emitMskCount.
u32 scmEmitMskWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
