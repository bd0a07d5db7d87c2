// The IPS dependence DAG of one basic block: nodes (one instruction or one
// combination), edges with their conflict history, post order, reach sets
// with transitive reduction and maximum delays. Shared by the IPS list
// scheduler and the instruction combiner.
#pragma once

#include "scm_internal.h"
#include "scm_pools.h"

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
