// Shader compiler: induction variables of the MIR loops, their strength
// reduction and the rewrite of loop tests onto the reduced variables. The
// IV list (the compile state's ivList / ivCount) is the one record of
// induction variables; the loop passes share it.
#pragma once

#include "scm_internal.h"

// One induction variable: defInst's destination = factor x i + addend, where
// i is the basic variable of entry basicIndex.
struct IV_ENTRY_KRV {
    u32 basicIndex;          // entry of the basic variable (its own index for a basic one)
    u32 factor;              // register number of factorKind, or the immediate (kind 3)
    u32 factorKind;
    u32 factorNeg;           // 1: the factor enters negated
    MIR_INST_KRV* factorInst;   // computes the factor; null none
    u32 addend;
    u32 addendKind;
    u32 addendNeg;
    MIR_INST_KRV* addendInst;
    MIR_INST_KRV* defInst;   // defines the variable (for a reduced entry: its update)
    u32 isInteger;           // 1 integer arithmetic, 0 floating point
    u32 flag3;               // SCM_MIRF_SIGNED of the defining instruction
    u32 isBasic;
    u32 inLoopTest;          // basic: the loop header's test reads the variable
    u32 valid;
    u32 reduced;             // made by strength reduction
};

// The list lives in the compile state: ivList (entries) and ivCount. It is
// allocated with 64 entries and grown by 64 when full, so its capacity is
// ivCount rounded up to a multiple of 64 (at least 64).
#define SCM_IV_LIST_GROWTH 64u

// The induction mark of an instruction recognised as an IV definition.
#define SCM_MIRF_INDUCTION SCM_MIRF_IV_UPDATE

// One operand of the computations made in front of a loop.
struct SCM_IV_OPERAND_KRV {
    u32 value;    // register or immediate
    u32 kind;     // SCM_MK_R or SCM_MK_IMM
    u32 neg;      // 1 negated
};
// Operand shapes the IV operations take (see scm_iv_krv.cpp).
bool scmIVPlainReg_krv(const MIR_SRC_REG& s);
bool scmIVPlainOperand_krv(const MIR_SRC_REG& s, bool integer);
bool scmIVPlainArith_krv(const MIR_INST_KRV* m);
// a op b in front of the loop of `block`: folded, or computed into a new
// instruction (*made). 0; 1 when the loop has no entry block to hold it;
// 0x80000002.
i32 scmIVComputeBeforeLoop_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, u32 opcode, u32 flag3,
                               const SCM_IV_OPERAND_KRV& a, const SCM_IV_OPERAND_KRV& b, SCM_IV_OPERAND_KRV* result,
                               MIR_INST_KRV** made);

i32 scmInitIVList_krv(SCM_SHADER_INFO_KRV* shader);
void scmFreeIVList_krv(SCM_SHADER_INFO_KRV* shader);
IV_ENTRY_KRV* scmIVEntry_krv(SCM_SHADER_INFO_KRV* shader, u32 index);   // null out of range
// Appends an entry (basicIndex SCM_NONE: its own index). 0 or 0x80000002.
i32 scmAddIV_krv(SCM_SHADER_INFO_KRV* shader, const IV_ENTRY_KRV& entry);

// The loop of a block: the block itself when it heads a loop, else its
// innermost enclosing loop header; 0 none.
u32 scmIVLoopOfBlock_krv(const ROUTINE_KRV* routine, u32 block);
// 1 when block lies in the loop headed by header (nested loops included).
u32 scmIVBlockInLoop_krv(const ROUTINE_KRV* routine, u32 block, u32 header);

u32 scmFindIVRegNo_krv(SCM_SHADER_INFO_KRV* shader, u32 loopHeader, u32 reg, u32 kind, u32 routine);
u32 scmFindIV_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 reg, u32 kind);
u32 scmIsLoopConstant_krv(SCM_SHADER_INFO_KRV* shader, const ROUTINE_KRV* routine, u32 block, MIR_INST_KRV* inst,
                          u32 source);
u32 scmHasOtherDefInSameBasicBlock_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);
// 1 when a path runs from just after `from` to `to` (reaching its position)
// without passing `killer` (null: nothing kills).
u32 scmIVPathAvoiding_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* from, MIR_INST_KRV* to, MIR_INST_KRV* killer);
u32 scmReachDefOutsideLoop_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* ivDef, MIR_INST_KRV* inst, u32 source);
u32 scmIsNestedLoop_krv(const BASIC_BLOCK* blocks, u32 a, u32 b);

// An empty instruction at the end of the block in front of the loop of
// `block` (in cursor). 0; 0x80000002; 1 when the loop has no single plain
// entry block to place it in (nothing inserted).
i32 scmInsertMirOutSideLoop_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV** cursor, u32 routine, u32 block);

// a op b into the empty cursor, or folded. *used is 1 when the cursor now
// holds the computation; *result the operand holding the value.
void scmInsertComputeIvInst_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* cursor, u32 opcode, u32 flag3,
                                const SCM_IV_OPERAND_KRV& a, const SCM_IV_OPERAND_KRV& b, SCM_IV_OPERAND_KRV* result,
                                u32* used);

// Builds the class-0 webs afresh (the flow space freed). 0 or a negative failure.
i32 scmIVRebuildWebs_krv(SCM_SHADER_INFO_KRV* shader);

i32 scmBasicIVPattern_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);
i32 scmDependentIVPattern_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32* found);
i32 scmBuildInductionVariableSet_krv(SCM_SHADER_INFO_KRV* shader);
void scmStrengthReduction_krv(SCM_SHADER_INFO_KRV* shader);
void scmUnStrengthReduction_krv(SCM_SHADER_INFO_KRV* shader);
void scmReplaceIV_krv(SCM_SHADER_INFO_KRV* shader, u32 oldReg, u32 newReg, MIR_INST_KRV* defInst);
u32 scmFindLastDependentIvOfBasic_krv(SCM_SHADER_INFO_KRV* shader, u32 basicIndex);
i32 scmLinearTestReplacement_krv(SCM_SHADER_INFO_KRV* shader);
