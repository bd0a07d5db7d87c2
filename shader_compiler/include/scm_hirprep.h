// Shader compiler: HIR pre-processing between token decoding and MIR
// generation (facts for later stages, the IF-to-MOVC and MOVC-AND rewrites,
// constant usage, the register-file estimate), hull-shader phases turned into
// routines, finding and inlining routines, routine set-up, and the DX9
// IF-on-predicate translation.
//
// The pipeline reaches these through its stage entry points
// (scmPreProcessHirCode_krv, scmPreTranformHsPhaseToRoutine_krv,
// scmSetupRoutinesWithInlining_krv, scmInitializeRoutines_krv,
// scmTranslateIfPred_krv, scmClearBasicBlockInfo_krv, scmDestroyCallGraph_krv);
// each forwards to the function of its own name below.
#pragma once

#include "scm_internal.h"

// Internal HIR opcodes used by the pre-processing (DX9 numbers, DX10/11 = token + 128).
enum SCM_HIR_OPCODE : u32 {
    SCM_HOP_NOP = 0, SCM_HOP_MOV9 = 1, SCM_HOP_M4X4 = 20, SCM_HOP_M4X3 = 21, SCM_HOP_M3X4 = 22,
    SCM_HOP_M3X3 = 23, SCM_HOP_M3X2 = 24, SCM_HOP_CALL9 = 25, SCM_HOP_CALLNZ9 = 26, SCM_HOP_LOOP9 = 27,
    SCM_HOP_RET9 = 28, SCM_HOP_ENDLOOP9 = 29, SCM_HOP_LABEL9 = 30, SCM_HOP_DCL9 = 31, SCM_HOP_REP9 = 38,
    SCM_HOP_ENDREP9 = 39, SCM_HOP_IF9 = 40, SCM_HOP_IFC9 = 41, SCM_HOP_ELSE9 = 42, SCM_HOP_ENDIF9 = 43,
    SCM_HOP_AND9 = 111,
    SCM_HOP_AND = 129, SCM_HOP_BREAK = 130, SCM_HOP_BREAKC = 131, SCM_HOP_CALL = 132, SCM_HOP_CALLC = 133,
    SCM_HOP_CASE = 134, SCM_HOP_CONTINUE = 135, SCM_HOP_CONTINUEC = 136, SCM_HOP_DEFAULT = 138,
    SCM_HOP_ELSE = 146, SCM_HOP_ENDIF = 149, SCM_HOP_ENDLOOP = 150, SCM_HOP_ENDSWITCH = 151, SCM_HOP_IF = 159,
    SCM_HOP_IMUL = 166, SCM_HOP_LABEL = 172, SCM_HOP_LOOP = 176, SCM_HOP_MOV = 182, SCM_HOP_MOVC = 183,
    SCM_HOP_RET = 190, SCM_HOP_RETC = 191, SCM_HOP_SWITCH = 204, SCM_HOP_SINCOS = 205, SCM_HOP_UDIV = 206,
    SCM_HOP_UMUL = 209, SCM_HOP_DCL_INDEX_RANGE = 219, SCM_HOP_DCL_INPUT = 223, SCM_HOP_DCL_INPUT_SIV = 225,
    SCM_HOP_DCL_OUTPUT = 229, SCM_HOP_DCL_OUTPUT_SIV = 231, SCM_HOP_DCL_TEMPS = 232,
    SCM_HOP_DCL_INDEXABLE_TEMP = 233, SCM_HOP_HS_DECLS = 241, SCM_HOP_HS_CONTROL_POINT_PHASE = 242,
    SCM_HOP_HS_FORK_PHASE = 243, SCM_HOP_HS_JOIN_PHASE = 244, SCM_HOP_INTERFACE_CALL = 248,
    SCM_HOP_SWAPC = 270, SCM_HOP_DCL_FORK_INSTANCES = 281, SCM_HOP_DCL_JOIN_INSTANCES = 282,
    SCM_HOP_IMM_ATOMIC_FIRST = 308, SCM_HOP_IMM_ATOMIC_LAST = 317, SCM_HOP_EXT_640 = 640, SCM_HOP_EXT_675 = 675,
};

// Label registers of the hull-shader phase routines.
#define SCM_HS_LABEL_CP        4096u   // control-point phase
#define SCM_HS_LABEL_FORK      4097u   // fork phase i: 4097 + i
#define SCM_HS_LABEL_JOIN      4225u   // join phase j: 4225 + j

// HIR predicate registers of the IF-on-predicate regions (4100 + level).
#define SCM_IFPRED_REG_BASE    4100u
#define SCM_IFPRED_DEPTH       4u      // regions the translation keeps open at once
#define SCM_INLINE_NESTING     31u     // deepest nesting of inlined bodies

// Register limits the pre-processing checks (float constants c0-c255).
#define SCM_FLOAT_CONST_REGS   256u

// ---------------------------------------------------------------------------
// Pre-processing (step order of the pipeline).
// ---------------------------------------------------------------------------
// Folding passes, facts, rewrites, estimates. 0, 0x80000002 when a folding
// pass fails or memory runs out, 0x80000003 for a refused stream (a constant
// register beyond c255, an undeclared indexable temporary, a nesting the
// condition propagation cannot follow).
i32 scmHirPreProcess_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, u32* routineEstimate);
// Register-file estimate of the shader (crfEstimate, xArrayRegBudget, stateFlags bit 3); 0.
i32 scmEstimateCRFs_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader);
// Marks float constant `reg` used (and the rows a DX9 matrix instruction reads
// when `source` is 1); 1, or 0 when a register lies beyond c255 (nothing marked).
u32 scmSetConstantUsemask_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, u32 opcode, u32 source);

// Hull shaders: phases become routines. 0, 0x80000002 when no instruction can
// be made. The estimate grows by the routines made.
i32 scmHirHsPhasesToRoutines_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, u32* routineEstimate);

// Routines and inlining. 0, 0x80000002 (memory), 0x80000003 (a label or call
// target the shader does not have).
i32 scmHirSetupRoutines_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader, u32 routineEstimate);
// Splits the HIR list into routines at its labels (routine records must exist).
// 0, or 0x80000003 for more routines than records or a function body the
// shader did not declare.
i32 scmFindHirRoutines_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader);
// Blocks, call links and call-bit rows of every routine, then the call
// depths. 0 or 0x80000002 (then the routines are released).
i32 scmHirInitRoutines_krv(SCM_SHADER_INFO_KRV* shader);
// Forgets the call graph: every routine's caller and callee lists empty, no links.
void scmForgetCallGraph_krv(SCM_SHADER_INFO_KRV* shader);
// Marks every real block of every routine unused, then forgets the call graph; 0.
i32 scmHirClearBlockInfo_krv(SCM_SHADER_INFO_KRV* shader);
// 1 when `reg` of `kind` may be read (channels of `mask`) from `start` on
// before it is overwritten.
u32 scmCheckHirRegUsed_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* start, u32 reg, u32 kind, u32 mask);

// DX9 (2.0 and later): IF-on-predicate regions become predication. 0, or
// 0x80000003 when regions nest deeper than SCM_IFPRED_DEPTH.
i32 scmHirTranslateIfPred_krv(SCM_SHADER_INFO_KRV* shader);

// HIR loop unfolding (option bit 38); not built yet: marks the compile and refuses.
i32 scmHIRLoopUnfolding_krv(SCM_SHADER_INFO_KRV* shader);

// ---------------------------------------------------------------------------
// HIR list helpers shared by the pre-processing passes.
// ---------------------------------------------------------------------------
// The first instruction of the shader's HIR list, or null when it is empty.
INSTR_DESCRIPTOR* scmHirFirst_krv(SCM_SHADER_INFO_KRV* shader);
// Unlinks an instruction from the list (its own links stay, so a walk may go
// on from it) and keeps the list head right.
void scmHirUnlink_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* inst);
// A fresh instruction linked after `after` (at the head for null); null when
// the pool is exhausted.
INSTR_DESCRIPTOR* scmHirNewAfter_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* after, u32 opcode);
// The unpacked form of an 8-bit swizzle (2 bits per channel, x first).
void scmHirUnpackSwizzle_krv(u32 packed, u32 swizzle[4]);
