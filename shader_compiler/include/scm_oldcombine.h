// The older combiner: groups up to four MIR instructions of one block into a
// combination the EU issues as one multi-stage instruction, and keeps the
// older DAG (scm_olddag.h) consistent with the grouping. It serves the older
// list scheduler, which registers the chained combinations of a block with
// scmInitCombine_krv and asks scmCheckComboReadyForSchedule_krv whether a
// combination may issue. The records are in scm_passrecords.h.
//
// Combination marks of a member (one representation, scm_mir.h):
//   SCM_MIRF_GROUP_NEXT    forwards to the next member (every member but the last)
//   SCM_MIRF_GROUP_JOINED  a chain starts here / a part boundary follows an inserted group
//   SCM_MIRF_GROUP_END     a part boundary follows this member
//   groupLeader            the next member (null for the last)
//   combineIndex           the member's record in the block's COMBINE_SET_KRV
#pragma once

#include "scm_internal.h"
#include "scm_olddag.h"
#include "scm_passrecords.h"

// ---------------------------------------------------------------------------
// Source-type checks of one group of laid-out members.
// ---------------------------------------------------------------------------
typedef u32 (*SCM_OLD_CHECK_FN_KRV)(TYPE_CHK_KRV* entries, u32 count, COMBINE_KRV* target, COMBINE_KRV* candidate);
struct OLD_COMBINE_CHECK_ROW_KRV {
    u64 kind;
    SCM_OLD_CHECK_FN_KRV check;   // null for row 0
};
#define SCM_OLDCMB_CHECK_ROWS 26u
extern const OLD_COMBINE_CHECK_ROW_KRV checkCombineSrcType[SCM_OLDCMB_CHECK_ROWS];

// Combination kinds (rows of checkCombineSrcType).
enum : u32 {
    SCM_OCK_NONE = 0, SCM_OCK_SINGLE = 1, SCM_OCK_PREALU_ALU = 2, SCM_OCK_PREALU_ALU_FMT = 3,
    SCM_OCK_PREALU_ALU_POST = 4, SCM_OCK_PREALU_ALU_BR = 5, SCM_OCK_PREALU_FMT = 6, SCM_OCK_PREALU_FMT_POST = 7,
    SCM_OCK_PREALU_FMT_BR = 8, SCM_OCK_PREALU_POST = 9, SCM_OCK_PREALU_POST_BR = 10, SCM_OCK_PREALU_BR = 11,
    SCM_OCK_ALU_FMT = 12, SCM_OCK_ALU_FMT_POST = 13, SCM_OCK_ALU_FMT_BR = 14, SCM_OCK_ALU_POST = 15,
    SCM_OCK_ALU_POST_BR = 16, SCM_OCK_ALU_BR = 17, SCM_OCK_FMT_POST = 18, SCM_OCK_FMT_POST_BR = 19,
    SCM_OCK_FMT_BR = 20, SCM_OCK_POST_BR = 21, SCM_OCK_BYPBIT_POST = 22, SCM_OCK_BYPBIT_POST_BR = 23,
    SCM_OCK_BYPBIT_BR = 24, SCM_OCK_SPECIAL = 25
};

// Fills one entry from instruction `inst` (side 0 target, 1 candidate).
void scmSetTypeCheckValue_krv(TYPE_CHK_KRV* entry, const MIR_INST_KRV* inst, u32 side, u32 position);
// The real instruction behind an entry (null when its side or position names none).
MIR_INST_KRV* scmTypeCheckInst_krv(const TYPE_CHK_KRV* entry, COMBINE_KRV* target, COMBINE_KRV* candidate);
// Combination kind of a group (a row of checkCombineSrcType), 0 when it matches none.
// The candidate's combination is the record of `candidate`'s combineIndex.
u32 scmStaticCombineList_krv(COMBINE_SET_KRV* set, u32 targetIndex, MIR_INST_KRV* candidate, TYPE_CHK_KRV* entries,
                             u32 count);
// The whole test of one group: its kind, then that row's check. A group of
// kind 0 (no row) is refused. 1 allowed, 0 refused.
u32 scmCheckCombineGroupSourceType_krv(COMBINE_SET_KRV* set, u32 targetIndex, MIR_INST_KRV* candidate,
                                       TYPE_CHK_KRV* entries, u32 count);

u32 scmCheckCombineSingle_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombineSpecial_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombinePrealuAluorFmt_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombinePrealuAluFmt_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombinePrealuAluorFmtPost_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombinePrealuAluorFmtBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombinePrealuPost_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombinePrealuPostBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombinePrealuBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombineAluFmt_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombineAluFmtPost_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombineAluFmtBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombineAluorFmtPost_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombineAluorFmtPostBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombineAluorFmtBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombinePostBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombineBypassbit_krv(TYPE_CHK_KRV* e);
u32 scmCheckCombineBypassbitPost_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombineBypassbitPostBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);
u32 scmCheckCombineBypassbitBr_krv(TYPE_CHK_KRV* e, u32 n, COMBINE_KRV* target, COMBINE_KRV* candidate);

// ---------------------------------------------------------------------------
// The combination set of one block and on-the-fly combining.
// ---------------------------------------------------------------------------
u32 scmInitCombineSet_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_SET_KRV* set);      // 0 or 0x80000002
u32 scmDestroyCombineSet_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_SET_KRV* set);   // 0
// Index of a cleared record in use; SCM_OLDCMB_NONE when the pool cannot
// grow (the compile is then marked out of memory).
u32 scmGetNewCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_SET_KRV* set);
void scmFreeCombine_krv(COMBINE_KRV* record);
// The record of `index`, null for SCM_OLDCMB_NONE, an index not handed out or a free record.
COMBINE_KRV* scmCombineAt_krv(COMBINE_SET_KRV* set, u32 index);
// Registers record `index` with its first instruction and the chain behind
// it; 1 registered, 0 not combinable.
u32 scmInitCombo_krv(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_SET_KRV* set, u32 index, MIR_INST_KRV* inst);
// At the start of a block (after the DAG build and its transitive closure):
// initialises the set, gives every instruction its staticType and registers
// the chains earlier passes made. 0 or 0x80000002.
u32 scmInitCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 routine, u32 block, DAG_tag* dag, COMBINE_SET_KRV* set);

// One merge. target all ones: a new combination holding `inst`. linkReg all
// ones: independent. fwdKind all ones: chosen by the merge. highestPass null:
// the DR passes are not updated. Returns the grown combination, or null.
COMBINE_KRV* scmCombineAddInst_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, COMBINE_SET_KRV* set, u32 target,
                                   MIR_INST_KRV* inst, u32 linkKind, u32 linkReg, u32 fwdKind, u32 isStatic,
                                   u32 onlyUse, u32 first, u32 last, u32 before, u32* highestPass, u32* passChanged);
void scmUpdateDRPassForCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, COMBINE_SET_KRV* set, u32 index,
                                   u32* highestPass, u32* passChanged);
void scmUpdateDRPassForCombineRecursively_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, COMBINE_SET_KRV* set,
                                              u32 node, u32* highestPass);
// Shares the outside predecessors and successors of the members; 0 or 0x80000002.
i32 scmUpdateNodeTransitive(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, COMBINE_KRV* record);

u32 scmCombineCheckLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, COMBINE_SET_KRV* set,
                                  COMBINE_KRV* target, MIR_INST_KRV* inst, u32 linkKind, u32 linkReg, u32 isStatic,
                                  u32 onlyUse, u32* outPart, u32* outFirst, u32* outLast, u32* outBefore);
u32 scmCheckIndepedentStaticLimitation_krv(COMBINE_KRV* target, COMBINE_KRV* candidate, u32 first, u32 last,
                                           u32 stageBefore, u32 stageAfter, u32 order);
void scmGetReadWriteCountForCombo_krv(MIR_INST_KRV* from, MIR_INST_KRV* to, u32* reads, u32* writes,
                                      u32* predWrites, u32* forwards, u32* bypassWrite);
u32 scmCheckSourceTypeLimitation_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, COMBINE_SET_KRV* set, u32 target,
                                     MIR_INST_KRV* inst, u32 linkKind, u32 linkReg, u32 fwdKind, u32 isStatic,
                                     u32 onlyUse, u32 first, u32 last, u32 before);
u32 scmFindInstructionToCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, COMBINE_SET_KRV* set,
                                    COMBINE_KRV* target, u32 node, u32 firstNode, u32* outNode, u32* outReg,
                                    u32* outKind, u32 isStatic);
// Combining of one block (option bit 40 or 49); 0 or 0x80000002.
u32 scmCombineInstructions_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 routine, u32 block, DAG_tag* dag,
                               COMBINE_SET_KRV* set);
u32 scmCheckIndependentInstructionToCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, COMBINE_SET_KRV* set,
                                                MIR_INST_KRV* x, MIR_INST_KRV* y, u32 cycle, u32 order);
u32 scmFindIndependentInstructionToCombine_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, COMBINE_SET_KRV* set,
                                               u32 cycle);

// Whether the combination of node `node`'s instruction may issue at `cycle`:
// every member's node ready and every predecessor outside the combination
// scheduled. 1 yes (also for no combination), 0 not yet. Defined here, used
// by the older scheduler and by independent combining.
u32 scmCheckComboReadyForSchedule_krv(DAG_tag* dag, u32 node, COMBINE_SET_KRV* set, u32 cycle);
