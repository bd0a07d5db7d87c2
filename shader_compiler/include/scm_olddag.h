// The older dependence DAG of one basic block: one node per MIR instruction
// in program order, edges for every pair that must keep its order, with the
// latencies 0, 7 or 11, and the analyses its users read (roots, post order,
// maximum delays, reach sets, DR passes and per-pass counters). Built by
// loop splitting and the older list scheduler; it lives in the compile
// state's `dag` record (DAG_tag of scm_ipsdag.h) like the IPS DAG, which is
// never alive at the same time.
//
// Calling order of a user: scmAllocateDag_krv; set shaderInfo, groupOpen = 0
// and pendingCheckTarget = all ones; per block scmBuildDag_krv, then the
// analyses it needs; scmFreeOldDagBlockParts_krv after each block;
// scmDeallocateDag_krv at the end. The per-pass counters and the reach bit
// sets are freed only through these calls (a build and the deallocation free
// what a user left), never directly: a freed pointer must not stay behind.
#pragma once

#include "scm_ipsdag.h"

// Set selectors of scmAddOneToDagSet_krv (2 and above 6 name no set).
#define SCM_OLDDAG_SET_NODES      0u
#define SCM_OLDDAG_SET_ROOTS      1u
#define SCM_OLDDAG_SET_CONFLICTS  3u
#define SCM_OLDDAG_SET_READY      4u
#define SCM_OLDDAG_SET_PREV_READY 5u
#define SCM_OLDDAG_SET_NEW_READY  6u

// Node combineHints bits set by the transitive closure.
#define SCM_OLDDAG_HINT_FMAD   0x01u   // a RAW successor is an FMAD
#define SCM_OLDDAG_HINT_D00    0x04u   // a RAW successor has an opcode number 0xD00-0xDFF

// Lifetime and sets.
i32 scmAllocateDag_krv(SCM_SHADER_INFO_KRV* shaderInfo);   // 0 or 0x80000002
i32 scmDeallocateDag_krv(DAG_tag* dag);                    // 0
// Frees the per-block parts the user owns: the per-pass counters and the
// reach bit sets (null after).
void scmFreeOldDagBlockParts_krv(DAG_tag* dag);
// A constant or input load into a general register takes the highest DR
// pass of its uses in this build's block (the first raise keeps the old pass
// in savedDrPass and marks SCM_MIRF_DRPASS_RAISED; a later one stays at least
// at the saved pass).
void scmOldDagLoadFollowsUses_krv(DAG_tag* dag, MIR_INST_KRV* I);
i32 scmAddOneToDagSet_krv(DAG_tag* dag, u32 set);          // 0 or 0x80000002
u32 scmRemoveRootFromDag_krv(DAG_tag* dag, u32 node);      // 1 removed, 0 not a root
u32 scmSwapToFirstRootInDag_krv(DAG_tag* dag, u32 node);   // 1 swapped, 0 not

// The build of one block and its conflict rules. `maxPass` is the max-pass
// accumulator of the instruction being added.
i32 scmBuildDag_krv(u32 routine, u32 block, DAG_tag* dag);   // 0 or 0x80000002
i32 scmBuildConflictForInstruction_krv(DAG_tag* dag, MIR_INST_KRV* inst, u32 node, u32* maxPass);
i32 scmCheckRAW_krv(DAG_tag* dag, MIR_INST_KRV* inst, u32 node, u32* maxPass);
i32 scmAddWawWar_krv(DAG_tag* dag, MIR_INST_KRV* inst, u32 node, u32 regClass, u32* maxPass, u32 reg);
i32 scmMarkRAWConflict_krv(DAG_tag* dag, MIR_INST_KRV* inst, u32 reg, u32 node, u32* maxPass, u32 kind);
// The producer is `producer` when given (found through the hash chains;
// nothing is recorded when it has no node), else node producerNode.
i32 scmMarkConflict_krv(DAG_tag* dag, MIR_INST_KRV* producer, u32 producerNode, u32 consumerNode, u32 type,
                        u32 regClass, u32* maxPass);
i32 scmAddConflict_krv(DAG_tag* dag, u32 producerNode, u32 consumerNode, u32 type, u32 regClass);
u32 scmGetConflictLatency_krv(DAG_tag* dag, MIR_INST_KRV* producer, MIR_INST_KRV* consumer, u32 type);

// Analyses.
void scmDagPostOrderTraversal_krv(DAG_tag* dag);
void scmDagRootPostOrder_krv(DAG_tag* dag, u32 root);
void scmDagComputeMaxDelays_krv(DAG_tag* dag);
i32 scmDagComputeNodeTransitive_krv(u32 routine, u32 block, DAG_tag* dag);   // 0 or 0x80000002

// The older scheduler's helpers.
void scmAddScheduledInstToBlock_krv(BASIC_BLOCK* block, DAG_tag* dag, u32 node);
// Whether the later instruction `later` must stay behind `earlier` (1, with
// the conflict type in *outType) or not (0); the two need not share a DAG.
u32 scmConflictingInsts_krv(SCM_SHADER_INFO_KRV* shaderInfo, MIR_INST_KRV* earlier, MIR_INST_KRV* later,
                            u32* outType);
