// Shader compiler: the operand patches MIR generation runs around each
// translator (sources, inputs, destinations, predicates) and the data-moving
// workers they emit through (scratch, constant and input loads,
// interpolation). A patch works on the instruction's private copy and
// appends its auxiliary MIR instructions at the cursor before the worker's.
#pragma once

#include "scm_internal.h"

// MIR generation's step for one HIR instruction h: its dispatch row's check
// and patch, the source patch, the destination pre-patch, the predicate
// patch, the worker and the destination post-patch, on the private copy
// `copy`; the MIR goes after the cursor. SCM_OK, 0x80000003 refused or not
// translatable, 0x80000002 out of memory (the sticky state).
i32 scmCodeGenMirForHirInst_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* h, INSTR_DESCRIPTOR* copy,
                                MIR_INST_KRV** cursor);

// Source patches (slot n). 1 done; the array patch answers 0 for an
// undeclared array. Every index a token value chooses is checked: a bad one
// marks the compile refused (SCM_STATUS_REFUSED) and the patch answers 0.
u32 scmMirSrcIBConstPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor);
u32 scmMirSrcDx9ConstPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor);
u32 scmMirSrcIndexConstPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor);
u32 scmMirSrcDX10icbPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor);
u32 scmMirSrcDX10xSharpPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor);
u32 scmMirGenericImmPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor);
u32 scmMirGenericAbsNegPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor);
u32 scmMirSrcIndexTSharpSSharpPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n,
                                        MIR_INST_KRV** cursor);

// The shader-input patch of slot n: 1 done, 0 refused.
u32 scmMirInputPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 n, MIR_INST_KRV** cursor);
// The thread-group id into channels x, y, z of the descriptor's destination.
u32 scmThreadGrpIDPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);

// Destination patches.
u32 scmMirCheckInternalDependency_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, u32 d);
u32 scmMirDestDX10xSharpPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, VSDESTINATION_tag* saved,
                                  MIR_INST_KRV** cursor);
u32 scmMirOutputPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, VSDESTINATION_tag* saved, u32 d,
                          MIR_INST_KRV** cursor);
// Back-patching: the always-true final predicate on instructions with indexed operands.
void scmSetIndexingPredicate_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);
// The always-true final predicate on a sample and its companion, with NOP
// padding to seven slots after a write of P7 in the block (no pass calls it).
void scmSetSamplePredicate_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);

// The array record of an x# operand's array number (xSharpBase added), or null.
SCM_XSHARP_INFO_KRV* scmFindXSharpOfOperand_krv(SCM_SHADER_INFO_KRV* shader, u32 array);
// Scratch registers of an array placed in memory, handed out on first use.
u32 scmXSharpScratchBase_krv(SCM_SHADER_INFO_KRV* shader, SCM_XSHARP_INFO_KRV* x);
// Marks the compile refused (0x80000003) with a log line; answers 0.
u32 scmRefuseOperand_krv(INSTR_DESCRIPTOR* hir, const char* what, u32 value);

// Sources an EU opcode reads (bit n: source n): 0 and 1 by their attribute
// bits, 2 for opcodes below 0x0400 and 0x180A-0x180D.
u32 scmMirReadSources_krv(u32 opcode);

// Constant resolution: the CLD address word of a MIR constant number
// (channel + 4 x register + 16384 x bank); the index-base addition inserted
// before `inst` (its destination register returned, *link cleared); the link
// of an addition to the operand of `user` that reads its result.
u32 scmEncodeConstantAddress_krv(u32 constant);
u32 scmAddCrfBaseOffsetPatch_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 indexReg, u32 offset,
                                 MIR_INST_KRV** link, u32 arrayIndex);
void scmLinkIndexReg_krv(MIR_INST_KRV* addition, MIR_INST_KRV* user);

// Work descriptors of auxiliary instructions: a copy of the instruction with
// operandMask, opcode, destination and sources overwritten (the predicate kept).
VSSOURCE_tag scmTempSource_krv(u32 reg, u32 sx = 0, u32 sy = 1, u32 sz = 2, u32 sw = 3);
VSSOURCE_tag scmImmSource_krv(u32 x, u32 y, u32 z, u32 w);
void scmSetTempDestination_krv(INSTR_DESCRIPTOR* work, u32 reg, u32 writeMask);
void scmSetWorkOperands_krv(INSTR_DESCRIPTOR* work, u32 opcode, u32 sources);

// Data-moving workers.
u32 scmITMSWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmITMLWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmITMLWorkerForW2UMA_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmCldIOWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmCldICWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmCldICOWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmIldSgvWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmMovSampleIdxWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmIntpWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 mask, u32 word);
u32 scmIntpMovPosWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmIntpMovMskWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmIntpMovIdxWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// Low 32 bits of a 32 x 32 multiply (UMUL, or IMUL when signed).
u32 scmCommonMul32_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 isSigned);
