// Vocabulary of instruction combining: the static combine stage of a MIR
// instruction and the combo unit it would run in.
#pragma once

#include "scm_internal.h"
#include "scm_scheduler.h"   // the stages and scmStaticCombineType_krv

#include "scm_ipsdag.h"

// Combo units; 0: the instruction cannot be combined.
#define SCM_UNIT_NONE  0u
#define SCM_UNIT_CLD   1u   // constant load into CC
#define SCM_UNIT_ALU   2u
#define SCM_UNIT_SFU   3u
#define SCM_UNIT_TEX   4u   // texture, memory and emission
#define SCM_UNIT_INTP  5u

// Stage as the combining pass and the IPS scheduler see it (seven more opcodes).
u32 scmGetStaticType_krv(u32 opcodeWord);
// Sets staticType of every instruction of one block.
void scmSetStaticType_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 routine, i32 block);
// Combo unit of an instruction whose staticType is set.
u32 scmGetComboUnit_krv(const MIR_INST_KRV* inst);

// ---------------------------------------------------------------------------
// Combine-info records: one combination of up to four MIR instructions in up
// to four combos, kept in the compile state's pool (64 records, +64 per growth).
// ---------------------------------------------------------------------------
#define SCM_COMBINE_POOL_STEP 64u
#define SCM_COMBINE_NONE 0xFFFFFFFFu

struct COMBINE_SEGMENT_KRV {
    u8 firstInst, lastInst;
    u32 repeatCount;
};

struct COMBINE_COMBO_KRV {
    u32 unit;
    u8 firstInst, lastInst;
    u32 repeatCount;
    COMBINE_SEGMENT_KRV segment[2];
    u8 segmentCount;
    u32 regReads, regWrites, predWrites, lpcWrites, fwdWrites;
    u32 predReg, predMode;
};

struct COMBINE_INFO_KRV_tag {
    MIR_INST_KRV* inst[4];
    u8 instCount;
    COMBINE_COMBO_KRV combo[4];
    u32 regReadCount, regWriteCount, indexAccessCount;
    u32 comboCount;
    u32 index;
    u32 dagNode;
    u32 isFree;
};

struct COMBINE_CREATE_STEP_KRV {
    u32 side, combo, mergeSide, mergeCombo;
};

struct COMBINE_CREATE_PARAM_tag {
    u32 regKind, regNum, onlyUse, staticCombine, keepOrder, fwdKind, srcMask;
    MIR_INST_KRV* producer;
    MIR_INST_KRV* consumer;
    u32 firstSeq, lastSeq, nextSeq;
    u32 stepCount;
    COMBINE_CREATE_STEP_KRV step[4];
    u32 srcOp[4];
};

u32 scmInitCombineInfoSet_krv(SCM_SHADER_INFO_KRV* shaderInfo);
u32 scmDestroyCombineInfoSet_krv(SCM_SHADER_INFO_KRV* shaderInfo);
u32 scmResetCombineInfo_krv(COMBINE_INFO_KRV_tag* record, u32 index);
u32 scmGetFreeCombineInfoFromSet_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32* index);
void scmFreeCombineInfo_krv(COMBINE_INFO_KRV_tag* record, i32 keepLinks);
COMBINE_INFO_KRV_tag* scmCombineInfoAt_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 index);   // null when out of range
// Marks every record of the pool free (the end of one block's DAG work).
void scmFreeAllCombineInfo_krv(SCM_SHADER_INFO_KRV* shaderInfo);

// Record builders and the lookups of the combination checks.
COMBINE_INFO_KRV_tag* scmInitializeCombineInfo_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* record,
                                                   MIR_INST_KRV* first, MIR_INST_KRV* last, i32 overwritePredicate);
COMBINE_INFO_KRV_tag* scmInitializeOneComboCombineInfo_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* record,
                                                           MIR_INST_KRV* first, MIR_INST_KRV* last);
void scmCopyCombineInfo_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 dstIndex, u32 srcIndex);
u32 scmGetCombineInfoIndexForInst_krv(SCM_SHADER_INFO_KRV* shaderInfo, MIR_INST_KRV* inst);
u32 scmGetRealRepeatCount_krv(SCM_SHADER_INFO_KRV* shaderInfo, MIR_INST_KRV* inst, u32 srcIndex);
MIR_INST_KRV* scmGetForwardDataFrom_krv(COMBINE_INFO_KRV_tag* record, MIR_INST_KRV* inst, u32 srcIndex);
u32 scmFindStaticCombineSequence_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* record,
                                     COMBINE_CREATE_PARAM_tag* param, u32 combo);
// Re-checks the combined chain that holds `inst` against the issue limits
// (first combo and the rest: one register write, two reads, one ALU result
// each, five accesses in all) and breaks it into plain instructions when
// they are exceeded; 0 or 0x80000002 (0x80000003, the compile refused, when
// a combo forwards a value nothing in the chain writes).
i32 scmCheckAndBreakCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, MIR_INST_KRV* inst);
i32 scmBreakCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, MIR_INST_KRV* first);
i32 scmReplaceSFWD_krv(SCM_SHADER_INFO_KRV* shaderInfo, MIR_INST_KRV* first, MIR_INST_KRV* last);

// ---------------------------------------------------------------------------
// Opcode classes of the combination checks (opcode number = bits 0-15).
// ---------------------------------------------------------------------------
inline u32 scmCmbOp_krv(const MIR_INST_KRV* m) { return m->opcode & 0xFFFFu; }
inline bool scmCmbIsCld_krv(const MIR_INST_KRV* m) { return scmCmbOp_krv(m) >= 0x1000 && scmCmbOp_krv(m) <= 0x1007; }
inline bool scmCmbIsCldIntoCc_krv(const MIR_INST_KRV* m) { return scmCmbIsCld_krv(m) && m->dstKind == SCM_MK_CC; }
inline bool scmCmbIsAccumulate_krv(const MIR_INST_KRV* m) {
    const u32 op = scmCmbOp_krv(m);
    return op == 0x0802 || op == 0x0500 || (op & ~0x400u) == 0x0882 || (op & ~0x400u) == 0x0883;
}
inline bool scmCmbIsTwoReg_krv(const MIR_INST_KRV* m) { return (scmCmbOp_krv(m) & ~0x100u) == 0x0400; }
inline bool scmCmbIsInteger_krv(const MIR_INST_KRV* m) {
    const u32 op = scmCmbOp_krv(m);
    return (op >= 0x0880 && op <= 0x08A4) || (op >= 0x0C80 && op <= 0x0CAE);
}
inline bool scmCmbIsFloat_krv(const MIR_INST_KRV* m) {
    const u32 op = scmCmbOp_krv(m), low = op & ~0x400u;
    return (low >= 0x0800 && low <= 0x087F) || op == 0x0000 || op == 0x0100 || op == 0x0200 || op == 0x1F00;
}
inline bool scmCmbIsEmission_krv(const MIR_INST_KRV* m) { return scmDagIsEmitSet_krv(scmCmbOp_krv(m)); }
inline bool scmCmbIsBranchClass_krv(const MIR_INST_KRV* m) {
    const u32 op = scmCmbOp_krv(m);
    return (op >= 0x1900 && op <= 0x1914) || op == 0x0CA5 || (op >= 0x1920 && op <= 0x1923);
}
inline bool scmCmbIsSel_krv(const MIR_INST_KRV* m) { return m->opcode == 0x80070200u; }
// The sources an instruction reads: 0 with opcode bit 17, 1 with bit 18, 2
// for three-source opcodes and the indexed emits.
inline bool scmCmbReads_krv(const MIR_INST_KRV* m, u32 k) {
    if (k == 0)
        return (m->opcode & SCM_EUA_SRC0) != 0;
    if (k == 1)
        return (m->opcode & SCM_EUA_SRC1) != 0;
    const u32 op = scmCmbOp_krv(m);
    return k == 2 && (op < 0x0400 || (op >= 0x180A && op <= 0x180D));
}
inline bool scmCmbPredicated_krv(const MIR_INST_KRV* m) {
    return m->pred[SCM_PRED_GUARD].valid && m->pred[SCM_PRED_GUARD].reg != SCM_PRED_ALWAYS;
}
inline bool scmCmbSamePredicate_krv(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    return scmCmbPredicated_krv(a) == scmCmbPredicated_krv(b) &&
           (!scmCmbPredicated_krv(a) || (a->pred[SCM_PRED_GUARD].reg == b->pred[SCM_PRED_GUARD].reg &&
                                          a->pred[SCM_PRED_GUARD].negate == b->pred[SCM_PRED_GUARD].negate));
}
// Whole opcode words of the rules.
#define SCM_CMB_MOV     0x80030CA6u
#define SCM_CMB_FMOV    0x80030C04u
#define SCM_CMB_NOP     0x80401FF8u
#define SCM_CMB_FPTF    0x80030C06u
#define SCM_CMB_FLTFX   0x80830C07u
#define SCM_CMB_FXTFL   0x80830C08u
#define SCM_CMB_FLTFXCC 0x80830C09u
#define SCM_CMB_FX32TFL 0x80830C0Au
#define SCM_CMB_BFI     0x840708A4u
#define SCM_CMB_BFE     0x84030CA9u
#define SCM_CMB_FMAD    0x80070000u
#define SCM_CMB_FMUL    0xA0070801u
#define SCM_CMB_FADD    0x80070800u
#define SCM_CMB_SEL     0x80070200u
#define SCM_CMB_SAMP_EX 0x80260FF0u
// The five SVCC flag predicates and their forwarded kinds (36-40).
#define SCM_SVCC_FIRST 5136u
inline bool scmCmbIsSvcc_krv(u32 reg) { return reg >= 5136 && reg <= 5152 && (reg - 5136) % 4 == 0; }

// ---------------------------------------------------------------------------
// Limitation checks of a candidate combination (1 the limit holds, 0 not).
// ---------------------------------------------------------------------------
// The combo limit: 3 on variant 17, else 4.
u32 scmCombineComboLimit_krv(SCM_SHADER_INFO_KRV* shaderInfo);
// Stage pair rule: q may follow p in one ALU-pipeline instruction.
bool scmCombineStagePairValid_krv(SCM_SHADER_INFO_KRV* shaderInfo, const MIR_INST_KRV* p, const MIR_INST_KRV* q,
                                  u32 tp, u32 tq);
// Unit sequence rule over `count` units (a leading constant load left out).
bool scmCombineUnitSequenceValid_krv(const u32* units, u32 count, bool ledByConstantLoad);
u32 scmCheckComboAndInstructionCountLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* first,
                                                   COMBINE_INFO_KRV_tag* second, COMBINE_CREATE_PARAM_tag* param);
u32 scmCheckComboAndInstructionSequenceLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* first,
                                                      COMBINE_INFO_KRV_tag* second, COMBINE_CREATE_PARAM_tag* param);
u32 scmCanChangeOpcodeForCombineSequenceValidity_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_CREATE_PARAM_tag* param,
                                                     MIR_INST_KRV* p, MIR_INST_KRV* q, u32 stageP, u32 stageQ);
u32 scmCheckSourceTypeLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* record,
                                     COMBINE_CREATE_PARAM_tag* param);
// Nonzero when every stage forward a member of a combo reads is still the
// value its producer left: no member between them writes the stage-forward
// register again (the source-type check ends with it).
u32 scmCheckStageForwardLiveness_krv(COMBINE_INFO_KRV_tag* record);
u32 scmCheckComboAndInstructionSequenceMoreLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo,
                                                          COMBINE_INFO_KRV_tag* record,
                                                          COMBINE_CREATE_PARAM_tag* param);
u32 scmCheckInstructionPredicateLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* record,
                                               COMBINE_CREATE_PARAM_tag* param);
u32 scmCheckRepeatCountLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* record,
                                      COMBINE_CREATE_PARAM_tag* param);
u32 scmCheckResourceAccessLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* record,
                                         COMBINE_CREATE_PARAM_tag* param);
u32 scmCheckWARConflictLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* record,
                                      COMBINE_CREATE_PARAM_tag* param);

// ---------------------------------------------------------------------------
// Valid merge sequences of two combinations and the checking combination.
// ---------------------------------------------------------------------------
u32 scmBeginFindValidComboAndInstructionSequence_krv(SCM_SHADER_INFO_KRV* shaderInfo);
u32 scmFindNextValidComboAndInstructionSequence_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* first,
                                                    COMBINE_INFO_KRV_tag* second, COMBINE_INFO_KRV_tag* checking,
                                                    COMBINE_CREATE_PARAM_tag* param);
void scmEndFindValidComboAndInstructionSequence_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 index);
u32 scmGenerateCheckingCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* first,
                                   COMBINE_INFO_KRV_tag* second, COMBINE_INFO_KRV_tag* checking,
                                   COMBINE_CREATE_PARAM_tag* param);
u32 scmProcessSourceOperation_krv(MIR_INST_KRV* inst, u32 operations);
void scmRollBackChangedMov_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_CREATE_PARAM_tag* param, u32 keep);

// ---------------------------------------------------------------------------
// Dependent combining of one block (the combiner's DAG built).
// ---------------------------------------------------------------------------
i32 scmPreProcessForMoreCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 routine, u32 block);
i32 scmSplitFmadForSel_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 routine, u32 block);
// kind 0 static only, 1 inter only, 2 both.
i32 scmDoDependentInstructionCombine_krv(u32 routine, u32 block, DAG_tag* dag, u32 kind, u32* changed);
i32 scmFindDependentStaticCombine_krv(u32 routine, u32 block, DAG_tag* dag, u32* changed);
i32 scmFindDependentInterCombine_krv(u32 routine, u32 block, DAG_tag* dag, u32* changed);
i32 scmResolveFMADToInterCombinedFMULFADD_krv(u32 routine, u32 block, DAG_tag* dag, u32* changed);
i32 scmFindDependentInstructionToCombine_krv(DAG_tag* dag, COMBINE_CREATE_PARAM_tag* param, u32 node,
                                             NODE_INST_INDEX_tag* out);
i32 scmFindDependentInstructionToCombineInternal_krv(DAG_tag* dag, COMBINE_CREATE_PARAM_tag* param, u32 node,
                                                     NODE_INST_INDEX_tag* out);
u32 scmIsDstInstOnlyHasOneUsage_krv(SCM_SHADER_INFO_KRV* shaderInfo, MIR_INST_KRV* producer, u32 flag, u32 regKind,
                                    u32 regNum, MIR_INST_KRV** consumer, u32* onlyUse, u32* allocClass);
u32 scmFillUsageSrcIndexMask_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_CREATE_PARAM_tag* param);
// The pair check (the three other forms check one combination on its own).
u32 scmCheckCombineLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_CREATE_PARAM_tag* param);
u32 scmCheckCombineLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* record, u32* flags);
u32 scmCheckCombineLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, MIR_INST_KRV* inst, u32* flags);
u32 scmCheckCombineLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, MIR_INST_KRV* first, MIR_INST_KRV* second);
u32 scmAddSrcCombineToDstCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_CREATE_PARAM_tag* param);
u32 scmUpdateDUAfterCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_CREATE_PARAM_tag* param);

// ---------------------------------------------------------------------------
// Rearrangement after combining and independent combining.
// ---------------------------------------------------------------------------
i32 scmDoIndependentInstructionCombine_krv(u32 routine, u32 block, DAG_tag* dag, u32 kind, u32* changed);
i32 scmTryDoIndependentCombine_krv(DAG_tag* dag, u32 first, u32 second, u32 keepOrder, u32 kind, u32* changed);
i32 scmConvertSVCCPredToCCR_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 routine, u32 block);
