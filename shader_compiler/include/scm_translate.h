// Shader compiler: the translator helpers other translators call: branch
// emission, the if forms that open and close an if around code of another
// translator, the return-address register of a routine, the compare step and
// the integer source-modifier patch.
#pragma once

#include "scm_internal.h"

// A working copy of a translator's instruction without its predicate,
// relative slots and auxiliary words; a zeroed descriptor of the active shader
// when there is no instruction.
INSTR_DESCRIPTOR scmTranslatorScratch_krv(INSTR_DESCRIPTOR* hir);

// One branch at the cursor: the descriptor's compare code (control), its
// sources 0 and 1 for channel x, its predicate; target may be 0 (filled in
// later). 1 emitted, 0 out of memory.
u32 scmGenerateBranch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 opcode,
                          MIR_INST_KRV* target);
// An if on a predicate (source 0, kind 19; the not modifier tests for false).
u32 scmIfPWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmIfP_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir);
// The return-address register of routine `routine`: *fixed is always 0.
void scmGetRetAddrReg_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32* fixed, u32* reg);
// The stack-pointer temporary of calls and depth checks, drawn (and kept
// long-lived) on first use.
u32 scmStackPointerReg_krv(SCM_SHADER_INFO_KRV* shader);
// One call from the current routine: the return address saved, the branch
// (IBL to interface `iface`, slot `callSite`; BLI for an interface call)
// under the condition in source 1 when `conditional`, the return address
// restored. 1 done, 0 a step failed.
u32 scmCommonCall_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 conditional,
                      u32 iface, u32 callSite);
// The interface call's target loaded from the function table and its BLI
// (source 0 of hir is the interface operand, bounded by the caller).
u32 scmGenerateBLI_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 iface,
                       u32 callSite);
// Leaves of a loop or a switch.
u32 scmBreakLoopWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmBreakSwitchWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// Opens a loop whose head branch the caller made at `head`: linked into the
// loop tree and pushed on the loop stack (closed by ENDLOOP). 0: nested too deep.
u32 scmOpenLoopHead_krv(INSTR_DESCRIPTOR* hir, MIR_INST_KRV* head);
// 0 when an if, loop or switch is still open (logged): the shader is refused.
u32 scmFlowClosed_krv(SCM_SHADER_INFO_KRV* shader);

// The integer source-modifier patch: negate, absolute and negated absolute on
// source n become integer instructions into a temporary the source then
// reads (signed or unsigned subtraction). 1 done, 0 a step failed.
u32 scmGeneralPatchForIntegerOperation_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 n,
                                           int isSigned);
// destination := |source 0| per channel (|INT_MIN| stays INT_MIN).
u32 scmIntegerAbsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// destination := source 0 x source 1 + source 2 (low halves), per channel.
u32 scmCommonMad32_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 isSigned);
// One compare per channel with the given compare code (the opcode picks FCMP or ICMP).
u32 scmCompareWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 code);
// Per written channel: ifTrue where source 0 (code) source 1 holds, else ifFalse
// (a compare into predicate 3073, then a select into the destination).
u32 scmCompareWorkerEx_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 code,
                           u32 ifTrue, u32 ifFalse);
u32 scmUaddWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmMovIStoFWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);

// Hull-shader phase loops over instanceCount instances (id register kind 69,
// 70 or 71); nothing beyond the id set-up when one pass covers them all.
u32 scmHsStartLoopForPhase_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 idKind,
                               u32 instanceCount);
// MOVIMM predReg.x := mask, then AND with the hull-shader lanes.
u32 scmHsGeneratePredMaskWorker(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 mask,
                                u32 predReg);
u32 scmENUMWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);

// The dot-product expansion of dp3 (kind 8), dp4 (9), dp2add (90) and DX10 dp2 (143).
u32 scmDp3Dp4Dp2Add_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 kind);
// SEL of the three sources (source 2 the condition); saturate becomes a following move.
u32 scmSelWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// cmp (form 0, GE against 0) and cnd (form 1, GT against 0.5) through predicate 3073.
u32 scmCmpCnd_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 form, u32 code,
                  u32 immediate);
// sge (GE) and slt (LT): 1.0 where the compare holds, else 0.
u32 scmSgeSlt_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 code);
// Float to signed integer (FLTFX 0x47C0, saturating); a constant source is moved first.
u32 scmMovFtoSIWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// 1 when immediate bits v are a predefined constant instruction word w can take.
u32 SRC_IS_PDC(u32 opcodeWord, u32 value);

// Sine (cos 0) or cosine (cos 1) of every written channel of source 0.
u32 scmCommonSinCosWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 cos);
// The screen-space derivative in x (x 1) or y (x 0), coarse (fine 0) or fine (fine 1).
u32 scmGradients_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 x, u32 fine);
// One-word workers: FMOV on a private copy, DEALI, FMAC, LD, ST.
u32 scmReplWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmDealIWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmMacWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmLDWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmSTWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// A shared-memory marker of hull shaders (no translator calls it).
u32 scmAddFakedSMForHS_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);

// Unsigned division with the general per-channel sequence behind a branch on
// a 16-bit product of the operands (two copies of the sequence, one of them
// skipped); the quotient and remainder are those of the udiv worker. No
// dispatch row selects it. 1 done, 0 a step failed.
u32 scmBranch16BitUdivWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
