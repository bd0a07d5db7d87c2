// Shader compiler: MIR instruction setup and the generic emitters. A
// translator fills the record under the cursor (opcode and predicate, then
// destination, then sources) and inserts it; the generic emitters expand one
// HIR instruction into one MIR instruction per enabled write channel. The
// ALU emitters are the one-line entries most translators call.
#pragma once

#include "scm_internal.h"

struct VSPREDICATE_tag;

// Predicate slot of a predicate register: 0 below 4096, 1 up to 8191, 2 above.
u32 scmGetPredicateType_krv(u32 predicateRegister);

// Sets the opcode and the HIR's predicate on the record under the cursor. 1
// set; 0 when the predicate maps to no one MIR predicate channel (a swizzle
// of several channels): the slot stays unguarded and the shader is refused
// (SCM_STATUS_REFUSED, so the instruction's generation fails).
u32 scmSetMirOpcodeAndPred_krv(INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor);
// 1 set, 0 the register cannot be mapped.
u32 scmSetMirDestination_krv(INSTR_DESCRIPTOR* hir, u32 channel, MIR_INST_KRV** cursor, SCM_SHADER_INFO_KRV* shader);
// Source slot n (0-4) for write channel `channel`; the result modifier and
// predicate are accepted and not used. 1 set, 0 not mappable.
u32 scmSetMirSource_krv(INSTR_DESCRIPTOR* hir, u32 n, u32 channel, u32 resultModifier, VSPREDICATE_tag* predicate,
                        MIR_INST_KRV** cursor, SCM_SHADER_INFO_KRV* shader);
// Records the output slots a hull-shader phase's instances write through a
// relative output write; 1 recorded, 0 nothing to record.
int scmSetHSInstanceLoopMask_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* hir, int forkPhase);

// Generic emitters: 1 when every enabled channel was emitted, 0 on the first failure.
u32 scmDecodeHir_DS0_krv(INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor);
u32 scmDecodeHir_DS0S1_krv(INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor);
u32 scmDecodeHir_DS0S1S2_krv(INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor);

// ALU emitters (the _Sign forms set the signed flag on the record under the cursor first).
u32 scmScalar_ALU_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor);
u32 scmScalar_ALU_Sign_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor);
u32 scm2OP_ALU_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor);
u32 scm2OP_ALU_Sign_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor);
u32 scm3OP_ALU_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 opcode, MIR_INST_KRV** cursor);

// The negated DX9 source-modifier code (0<->1, 2<->3, 4<->5, 7<->8, 11<->12).
u32 scmNegateModifier_krv(u32 modifier);
// Negate and exchange of a two-source operation whose source 0 is a constant
// and source 1 is not (patch signature; 0 refuses).
u32 scmNegExPatchDS0S1_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);

// Single-opcode workers that no dispatch row names (the row workers are
// declared with the dispatch names).
u32 scmFMovWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmMovImmWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmAddIWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmAddIImmWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmSubIImmWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
