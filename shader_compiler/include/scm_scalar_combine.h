// Shader compiler: scalar combination. The MIR pass (scmScalarCombinationInMir_krv,
// declared with the pipeline stages in scm_stages.h) reassociates a repeated
// FMUL/FADD by a scalar so that the scalar work is done once; the HIR pass
// reassociates chains of like operations in one block so that narrow
// operands meet first. The HIR pass has no caller in a compile.
#pragma once

#include "scm_internal.h"

// Makes room for a rewrite of the pair X..U: moves M (between them, writing an
// operand U needs) above X, or else X down to just before U. 1 when one of
// the moves was made, 0 when neither is allowed.
u32 scmMoveMirForScalarCombine(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* X, MIR_INST_KRV* M, MIR_INST_KRV* U,
                               u32 routine, u32 block);

// ---------------------------------------------------------------------------
// HIR scalar combination.
// ---------------------------------------------------------------------------
i32 scmScalarCombination_krv(SCM_SHADER_INFO_KRV* shader);
void scmScalarCombinationBasicBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
u32 scmCheckInvokeScalarOPT(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, INSTR_DESCRIPTOR* root);
u32 scmGetHIROperationType(u32 opcode);
u32 scmFindSwizzleCount(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* inst, u32 source);
u32 scmCheckTransformationSafe(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, INSTR_DESCRIPTOR* node,
                               u32 width, int isRoot, INSTR_DESCRIPTOR** slot1, INSTR_DESCRIPTOR** slot2);
u32 scmPropagateModifier_krv(INSTR_DESCRIPTOR* parent, INSTR_DESCRIPTOR* child, u32 kind, u32 source);
void scmScalarCombineInst(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, INSTR_DESCRIPTOR* root,
                          INSTR_DESCRIPTOR* A, INSTR_DESCRIPTOR* B);
u32 scmCheckAbortSwitchForScalarOPT_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, INSTR_DESCRIPTOR* A,
                                        u32 a, INSTR_DESCRIPTOR* B, u32 b, int* order);
u32 scmNewCheckAbortReOrderForScalarOPT_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block,
                                            INSTR_DESCRIPTOR* E, u32 e, INSTR_DESCRIPTOR* L, u32 l);
u32 scmSrcBeReDefined_krv(INSTR_DESCRIPTOR* node, u32 source, INSTR_DESCRIPTOR* inst);
void scmAdjustSwizzleForSwitchSrc_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* root, INSTR_DESCRIPTOR* A,
                                      u32 a, INSTR_DESCRIPTOR* B, u32 b);
void scmAdjustSwizzle(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* root, INSTR_DESCRIPTOR* node, u32 source,
                      INSTR_DESCRIPTOR* receiver);
void scmClearInstTreeInfo(INSTR_DESCRIPTOR* node);
