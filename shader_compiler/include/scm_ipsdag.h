// The IPS dependence DAG of one basic block: nodes (one instruction or one
// combination), edges with their conflict history, post order, reach sets
// with transitive reduction and maximum delays. Shared by the IPS list
// scheduler and the instruction combiner.
#pragma once

#include "scm_internal.h"
#include "scm_pools.h"
#include "scm_dataflow.h"
#include "scm_flow.h"

#define SCM_DAG_NONE 0xFFFFFFFFu

// Node state bits.
#define SCM_DAGN_VALID     0x02u
#define SCM_DAGN_VISITED   0x04u
#define SCM_DAGN_SCHEDULED 0x08u

// Node info bits.
#define SCM_DAGI_CHECK       0x01u
#define SCM_DAGI_LONG        0x02u
#define SCM_DAGI_BRANCH      0x04u
#define SCM_DAGI_SAMPLE      0x08u
#define SCM_DAGI_PATH_LONG   0x10u
#define SCM_DAGI_FEEDS_LONG  0x20u
#define SCM_DAGI_ALPHA       0x40u

// Conflict types.
#define SCM_CONFLICT_WAR      0u
#define SCM_CONFLICT_WAW      1u
#define SCM_CONFLICT_RAW      2u
#define SCM_CONFLICT_UNIT     3u
#define SCM_CONFLICT_ORDER    4u

// Register classes of a conflict (CONFLICT_REG_TYPE_tag).
enum CONFLICT_REG_TYPE_tag : u32 {
    SCM_CRT_GENERAL = 0, SCM_CRT_PREDICATE = 1, SCM_CRT_LR = 2, SCM_CRT_SFU = 3, SCM_CRT_OTHER = 4,
    SCM_CRT_SCRATCH = 5
};

// What adding a conflict did (EDGE_OPTION_CODE_tag).
enum EDGE_OPTION_CODE_tag : u32 { SCM_EDGE_NOTHING = 0, SCM_EDGE_NEW = 1, SCM_EDGE_STRENGTHENED = 2 };

// Growable sets of scmAddOneItemToDagSetIPS_krv.
#define SCM_DAGSET_NODES     0u
#define SCM_DAGSET_ROOTS     1u
#define SCM_DAGSET_CONFLICTS 3u
#define SCM_DAGSET_READY     4u

struct DAG_CONFLICT_KRV_tag {
    u32 producer, producerPos, consumer, consumerPos, type, latency, regClass;
};

// One conflict behind an edge (edgePool element).
struct DAG_EDGE_HISTORY_KRV_tag {
    u32 from, fromPos, to, toPos, latency, type, regClass, prev;
};

struct DAG_EDGE_KRV_tag {
    u32 from, fromPos;
    u32 to, toPos;
    u32 latency;
    u32 delay;
    u32 type;
    u32 savedReadyCycle;
    u32 regClass;
    u32 mark;
    u32 history;
    DAG_EDGE_KRV_tag* nextSucc;
    DAG_EDGE_KRV_tag* nextPred;
};

struct NODE_INST_INDEX_tag {
    u32 node, pos;
};

// One row of the source-type tables of combinations (decodeSourceTypeCheck
// and decodeSourceTypeCheck_W2, 36 rows indexed by the combo's sequence kind).
struct COMBINE_INFO_KRV_tag;
struct COMBINE_CREATE_PARAM_tag;
#define SCM_SOURCE_TYPE_ROWS 36u
struct SOURCE_TYPE_CHECK_ROW_KRV {
    u64 kind;
    u32 (*check)(SCM_SHADER_INFO_KRV* shaderInfo, COMBINE_INFO_KRV_tag* record, COMBINE_CREATE_PARAM_tag* param,
                 u32 combo);
};

// One entry of the register set of branch delay-slot filling.
struct DELAY_SLOT_REG_KRV {
    u32 kind, number, isDef, valid;
};

struct DAG_NODE_KRV_tag {
    u8 state;
    MIR_INST_KRV* insts[4];
    u8 instCount;
    u32 combineIndex;
    u8 info;
    u8 combineHints;
    i32 netLive;
    i32 liveDefs;
    u32 drPass;
    u32 minUsedDrPass;
    u32 loadDepth;
    u32 maxDrPassInPath;
    u32 lastLoadUse;
    u32 order;
    u32 scheduledCycle;
    u32 readyCycle;
    u32 maxDelay;
    DAG_EDGE_KRV_tag* succEdges;
    DAG_EDGE_KRV_tag* predEdges;
    u32 predCount;
    u32 savedPredCount;
    u32 hashNext, growNext, shrinkNext, liveGrowNext, pendingShrinkNext;
    u32 postOrder;
    u32* reach;
    u32* multiReach;
    u32 seqEdgesOut;
};

struct DAG_tag {
    SCM_SHADER_INFO_KRV* shaderInfo;
    u32 nodeHashHeads[32];
    u32 growHeads[32];
    u32 shrinkHeads[32];
    u32 liveGrowHeads[32];
    u32 pendingShrinkHeads[32];
    u32 maxDrPass;
    u32* drOut;
    u32 drOutCount;   // entries of drOut (maxDrPass when it was computed)
    u32 groupOpen;
    MIR_INST_KRV* groupNext;
    DAG_NODE_KRV_tag* nodes;
    u32 nodeCount, nodeCapacity;
    u32 postOrderCount;
    u32* roots;
    u32 rootCount, rootCapacity;
    u32* initialRoots;
    u32 initialRootCount;
    LOOKASIDE_LIST_KRV_tag edgeList;
    u32 edgeCount;
    DAG_EDGE_HISTORY_KRV_tag* edgePool;
    u32 edgePoolCount, edgePoolCapacity;
    DAG_CONFLICT_KRV_tag* conflicts;
    u32 conflictCount, conflictCapacity;
    u32* readyList;
    u32 readyCount, readyCapacity;
    u32* prevReadyList;
    u32 prevReadyCount, prevReadyCapacity;
    u32* newReadyList;
    u32 newReadyCount, newReadyCapacity;
    u32* passOpenCount;
    u32* passCheckCount;
    u32* passLoadCount;
    u32 pendingCheckTarget;
    u32* reachBits;
    u32 reachWords;
    MIR_INST_KRV* outstandingLoads;
    MIR_INST_KRV* pendingChecks;
    u32* extendCandidates;
    u32 extendCapacity, extendCount;
    u32* candidates;
    u32 candidateCapacity, candidateCount;
    u32 liveChannels, maxLiveChannels, liveChannelsAll, maxLiveChannelsAll;
    u32 cycle, scheduledCount;
    u32 lowPressure, stallPressure, highPressure, liveObjectLimit;
    u32* liveObjectBits;
    u32* liveObjectOwners;
    u32* reachingOut;
    u32 liveObjectCount;
    u32* writeRun;
    u32 writeRunCapacity, writeRunCount;
    u32* readRun;
    u32 readRunCapacity, readRunCount;
    u32 lastRun;
    u32 retry, round;
    u32 nopRun;
    u32 validNodeCount;
    u32 forScheduling;
};

// Opcode classes.
u32 scmIsChk_krv(u32 opcodeWord);
u32 INST_CAUSES_DEPENDENCY(u32 opcodeWord);

inline u32 scmDagOp_krv(const MIR_INST_KRV* i) { return i->opcode & 0xFFFFu; }
inline bool scmDagIsLong_krv(const MIR_INST_KRV* i) { return INST_CAUSES_DEPENDENCY(i->opcode) != 0; }
inline bool scmDagIsCheck_krv(const MIR_INST_KRV* i) { return (i->mirFlags & SCM_MIRF_CHECK) != 0; }
inline bool scmDagIsSample_krv(const MIR_INST_KRV* i) { return scmDagOp_krv(i) >= 0x0F00 && scmDagOp_krv(i) <= 0x0FFF; }
inline bool scmDagIsEmitSet_krv(u32 op) { return op >= 0x1800 && op <= 0x180D && ((0x3DE7u >> (op - 0x1800)) & 1u); }
inline bool scmDagIsSharedMem_krv(u32 op) { return op >= 0x1120 && op <= 0x11B0; }
inline bool scmDagIsGlobalMem_krv(u32 op) { return op >= 0x1810 && op <= 0x18E0; }
// The node's first member is long-latency, or the node holds one.
bool scmDagNodeLong_krv(const DAG_tag* dag, u32 node);
// The pass a node issues in: drPass - 1 for a node that loads, else drPass.
u32 scmDagIssuePass_krv(const DAG_tag* dag, u32 node);

// Lifetime.
DAG_tag* scmInitDAGInfoIPS_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 forScheduling);
i32 scmAllocateDagIPS_krv(SCM_SHADER_INFO_KRV* shaderInfo);
i32 scmDeallocateDagIPS_krv(DAG_tag* dag);
void scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(u32 routine, u32 block, DAG_tag* dag, u32 fullReset);
i32 scmAddOneItemToDagSetIPS_krv(DAG_tag* dag, u32 set);

// Nodes, roots and order.
u32 scmNewDagNodeIPS_krv(DAG_tag* dag, MIR_INST_KRV* first);   // opens node nodeCount with one member
u32 scmRemoveRootFromDagIPS_krv(DAG_tag* dag, u32 node, i32 alsoInitial);
u32 scmRemoveNSRootFromDagIPS_krv(DAG_tag* dag, u32 node);
void scmDagPostOrderTraversalIPS_krv(DAG_tag* dag);
void scmDagRootPostOrderIPS_krv(DAG_tag* dag, u32 node);

// Conflicts and edges.
u32 scmGetConflictLatencyIPS_krv(SCM_SHADER_INFO_KRV* shaderInfo, MIR_INST_KRV* producer, MIR_INST_KRV* consumer,
                                 u32 type);
i32 scmAddConflictIPS_krv(DAG_tag* dag, u32 producerNode, u32 producerPos, u32 consumerNode, u32 consumerPos,
                          u32 latency, u32 type, u32 regClass);
i32 scmAddEdgesFromConflictsIPS_krv(DAG_tag* dag, u32 node);
i32 scmAddEdgeToDAGIPS_krv(DAG_tag* dag, u32 from, u32 to, DAG_CONFLICT_KRV_tag* c, i32* drPassChanged,
                           i32 sequencing, EDGE_OPTION_CODE_tag* outcome);
i32 scmUpdateDAGAfterInsertSequencingEdgeIPS_krv(DAG_tag* dag, u32 from, u32 fromPos, u32 to, u32 toPos,
                                                 i32* drPassChanged);
DAG_EDGE_KRV_tag* scmRemoveNodeEdges_krv(DAG_tag* dag, u32 from, u32 to, DAG_EDGE_KRV_tag* edge,
                                         i32 returnNextSucc);

// Analyses.
i32 scmDagComputeNodeTransitiveIPS_krv(u32 routine, u32 block, DAG_tag* dag);
void scmUpdateNodeTransitiveIPS_krv(DAG_tag* dag, u32 node);
i32 scmDagComputeMaxDelaysIPS_krv(u32 routine, u32 block, DAG_tag* dag);
void scmUpdateMaxDelayIPS_krv(DAG_tag* dag, u32 from, u32 to);
void scmUpdateWholeNodeInfoIPS_krv(DAG_tag* dag, u32 node, i32 setPasses, i32 setCheckBit, u32* nodePass);
u32 scmUpdateDRPassIPS_krv(DAG_tag* dag, u32 from, u32 fromPos, u32 to, u32 toPos, i32* drPassChanged);
void scmUpdateDRPassRecursivelyIPS_krv(DAG_tag* dag, u32 node, u32* maxPass);
u32 scmDagReaches_krv(const DAG_tag* dag, u32 from, u32 to);   // bit `to` of from's reach set
// Internal inconsistency of the DAG or the scheduler: logged once, the
// compile stops through the sticky refusal (0x80000003, which is returned).
i32 scmDagInternalError_krv(DAG_tag* dag, const char* what);

// Check information, DR-out and the edge label of a graph listing.
i32 scmDagComputeTexSamChkInfoIPS_krv(u32 routine, u32 block, DAG_tag* dag);
void scmUpdateMinUsedDRPassAndMaxDRPassInPathIPS_krv(DAG_tag* dag, u32 from, u32 fromPos, u32 to, u32 toPos,
                                                     i32 passChanged);
i32 scmCalcDROut_krv(DAG_tag* dag, SCM_SHADER_INFO_KRV* shaderInfo);
// Formats "from->to" ("Chk%d" for check opcodes, else "%d" of poolIndex);
// the text is copied to `out` when one is given.
void scmDumpGvEdge_krv(MIR_INST_KRV* from, MIR_INST_KRV* to, char* out = nullptr, u32 size = 0);

// ---------------------------------------------------------------------------
// The build of one block from its instructions and the conflict rules.
// ---------------------------------------------------------------------------
i32 scmBuildDagIPS_krv(u32 routine, u32 block, DAG_tag* dag);
i32 scmBuildConflictForInstructionIPS_krv(u32 routine, u32 block, DAG_tag* dag, MIR_INST_KRV* inst,
                                          u32 writesLiveObject, u32 readsLiveObject, u32 node, u32 pos,
                                          u32* passBound);
i32 scmCheckRAWIPS_krv(DAG_tag* dag, MIR_INST_KRV* inst, u32 node, u32 pos, u32* passBound);
i32 scmMarkRAWConflictIPS_krv(DAG_tag* dag, MIR_INST_KRV* consumer, u32 srcSlot, u32 reg, u32 node, u32 pos,
                              u32* passBound, u32 regKind);
i32 scmAddWAWAndWARIPS_krv(DAG_tag* dag, MIR_INST_KRV* inst, u32 node, u32 pos, CONFLICT_REG_TYPE_tag cls,
                           u32* passBound, u32 reg);
i32 scmAddConflictForRangesIPS_krv(u32 routine, u32 block, DAG_tag* dag, MIR_INST_KRV* inst, u32 writesLiveObject,
                                   i32 readsLiveObject, u32 node, u32 pos, u32* passBound);
// The producer is `producer` when given (found among the members built so
// far), else member producerPos of producerNode.
i32 scmMarkConflictIPS_krv(DAG_tag* dag, MIR_INST_KRV* producer, u32 producerNode, u32 producerPos, u32 consumerNode,
                           u32 consumerPos, u32 type, u32 regClass, u32* passBound);

// ---------------------------------------------------------------------------
// Register-pressure bookkeeping of the scheduler.
// ---------------------------------------------------------------------------
i32 scmAugmentDAGIPS_krv(u32 routine, u32 block, DAG_tag* dag);
u32 scmSelectTheBestLastUsageIPS_krv(u32 routine, u32 block, DAG_tag* dag, u32 web, USAGE_KRV** bestUsage,
                                     MIR_INST_KRV** bestInst, u32* bestNode);
u32 scmEdgeCauseCycle(u32 routine, u32 block, DAG_tag* dag, u32 web, u32 node);
i32 scmInitLiveObjOfBlockIPS_krv(DAG_tag* dag);
i32 scmUpdateLiveOjbectsIPS_krv(DAG_tag* dag, u32 node, u32 pos, u32 undo, u32 countOnly, u32 known,
                                u32* destObject, u32 srcObject[6]);
// scmUpdateLiveOjbectsIPS_krv with known registers and the object ids
// starting as all ones.
i32 scmMemberLiveObjects_krv(DAG_tag* dag, u32 node, u32 pos, u32 undo, u32 countOnly, u32* destObject,
                             u32 srcObject[6]);
i32 scmComputeGENKILLSetIPS_krv(u32 routine, u32 block, DAG_tag* dag, u32 withLists);
void scmUpdateLiveCRFCountIPS_krv(DAG_tag* dag, u32 node, u32 undo);
i32 scmUpdateGenKillSubSetIPS_krv(u32 routine, u32 block, DAG_tag* dag, u32 node, u32 undo);
void scmRestoreNoStallTimeIPS_krv(DAG_tag* dag, u32 node);

// ---------------------------------------------------------------------------
// DR-pass counters and checks while scheduling.
// ---------------------------------------------------------------------------
i32 scmInitDRPassInfoIPS_krv(u32 routine, u32 block, DAG_tag* dag, i32 restart);
void scmInitDRPassInfoRecursivelyIPS_krv(DAG_tag* dag, u32 node);
void scmUpdateDRPassInfoIPS_krv(DAG_tag* dag, u32 node, u32 undo);
void scmUpdateTexSamChkInfoIPS_krv(DAG_tag* dag, u32 node, u32 undo);
u32 scmCheckDependencyInstButPreviousDRPassIPS_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, u32 node);
u32 scmDependencyInstButCheckDepInPreviousDRPassIPS_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, u32 node);

// ---------------------------------------------------------------------------
// Issue steps shared by the scheduler and the rearrangement after combining.
// ---------------------------------------------------------------------------
i32 scmUpdateNSRootListIPS_krv(DAG_tag* dag, i32 inOrder, i32 all);
i32 scmPruneDAGIPS_krv(DAG_tag* dag, u32 node);
void scmAddScheduledInstToListIPS_krv(BASIC_BLOCK* block, DAG_tag* dag, u32 node);
// Pressure change of a node: the live-object counts of its members; whether
// a member makes or reads a live object at all goes to `touches`.
i32 scmDagNodePressure_krv(DAG_tag* dag, u32 node, bool* touches = nullptr);

// ---------------------------------------------------------------------------
// The IPS list scheduler.
// ---------------------------------------------------------------------------
struct SCHEDULER_OPTIONS_KRV {
    u32 ioClass, reserved, checkMode;
};
struct SELECT_BEST_EDGE_tag {
    i32 bestNet;
    i32 bestDelayGain;
};
i32 scmPreprocessDAGIPS_krv(u32 routine, u32 block, DAG_tag* dag);
i32 scmScheduleBasicBlockIPS_krv(u32 routine, u32 block, DAG_tag* dag);
u32 scmSelectInstToScheduleIPS_krv(DAG_tag* dag, BASIC_BLOCK* block, u32* selected, SCHEDULER_OPTIONS_KRV* options);
void scmInsertNOPToCompensateLatencyIPS_krv(u32 routine, u32 block, DAG_tag* dag);
i32 scmBackTrackToHandleCRFPressureIPS_krv(u32 routine, u32 block, DAG_tag* dag, i32* backtracked);
i32 scmSearchLegalSequencingEdgesIPS_krv(DAG_tag* dag, i32 byLiveObjects);
i32 scmAddLegalEdgeToCandidateListIPS_krv(DAG_tag* dag, u32 from, u32 to);
u32 scmAdjudgeAnEdgeIPS_krv(DAG_tag* dag, SELECT_BEST_EDGE_tag* best, u32 from, u32 to, i32 restrict, i32 noLoads);
u32* scmSelectTheBestSequenceEdgeIPS_krv(DAG_tag* dag, i32 restrict, i32 noLoads);
i32 scmUnScheduleDAGNodesIPS_krv(u32 routine, u32 block, DAG_tag* dag, u32 node);
i32 scmPullScheduledNodeBackToDAGIPS_krv(DAG_tag* dag, u32 node);
i32 scmRestoreDAGToSchedulable_krv(DAG_tag* dag);
i32 scmPostProcessSchedulerIPS_krv(u32 routine, u32 block, DAG_tag* dag);
// The live-object limit of the next step (stored in liveObjectLimit).
u32 scmLiveObjectLimitIPS_krv(DAG_tag* dag);
// Rebuilds a block's order from its DAG with combining (combine modes 2 and 3).
i32 scmRearrangeInstsAfterCombine_krv(u32 routine, u32 block, DAG_tag* dag, u32 doIndependent, u32 independentKind,
                                      u32 policy, u32* changed);

// ---------------------------------------------------------------------------
// Node merging for the combiner.
// ---------------------------------------------------------------------------
// Before a merge the caller gives every moving instruction its new dagNode
// (the target) and nodePosition (distinct, below 4).
i32 scmMergeDAGNodesIPS_krv(DAG_tag* dag, u32 target, u32* merged, u32 mergedCount);
// Moves the outgoing (1) or incoming (0) edges; a mergedCount of all ones
// only updates the target's root status.
i32 scmMergeNodeEdgesIPS_krv(DAG_tag* dag, u32 target, u32* merged, u32 mergedCount, u32 outgoing);
i32 scmMergeNodeInstructions_krv(DAG_tag* dag, u32 target, u32* merged, u32 mergedCount);
i32 scmMergeNodeScheduleParam_krv(DAG_tag* dag, u32 target, u32* merged, u32 mergedCount);
u32 scmInvalidateNodeIPS_krv(DAG_tag* dag, u32 node, i32 merged);
i32 scmRemoveInvalidNodesIPS_krv(DAG_tag* dag);
i32 scmCopyNodeEdges_krv(DAG_tag* dag, NODE_INST_INDEX_tag target, NODE_INST_INDEX_tag source, u32 typeMask,
                         u32 classMask, i32 outgoing);
