// Vocabulary of instruction combining: the static combine stage of a MIR
// instruction and the combo unit it would run in.
#pragma once

#include "scm_internal.h"
#include "scm_scheduler.h"   // the stages and scmStaticCombineType_krv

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
// Re-checks the combined instruction that holds `inst` against the combiner's
// limits and splits it when they are no longer met; 0 or 0x80000002. Until
// instruction combining is built: 0 for an instruction in no combined chain,
// otherwise the compile is marked "not built" (0x80000003).
i32 scmCheckAndBreakCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, MIR_INST_KRV* inst);
