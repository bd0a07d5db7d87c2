// Shader compiler: register allocation and the analysis of long-latency
// results after it. The interference graph of the current register class
// and its primitives, spill costs and the two colourings, the CRF and
// predicate allocators with their spill code, the older CRF spill path, the
// DR definition table and transfers, DR resolution and statistics, and the
// CRF redundancy pass. The allocators and the DR passes are pipeline stages
// (scm_stages.h); the records are in scm_regalloc.h.
#pragma once

#include <functional>

#include "scm_internal.h"
#include "scm_regalloc.h"

// ---------------------------------------------------------------------------
// Opcode sets and channel rules shared by the allocators.
// ---------------------------------------------------------------------------
inline u32 scmRaChannelReg(u32 r, u32 c) { return (r & ~3u) + ((r + c) & 3u); }
inline u32 scmRaRepeat(const MIR_INST_KRV* m) { return m->auxValue & 3u; }
// Samples, loads and reads whose result arrives after issue.
bool scmRaIsLongLatencyWriter(u32 opcode);
// Sources read their own register on every channel.
bool scmRaIsNonStepping(u32 opcode);
// A repeated instruction that writes a channel before it reads the next.
bool scmRaIsReplicating(u32 opcode);
// Channel c of the destination counts as written (the destination filter).
bool scmRaWritesChannel(const MIR_INST_KRV* m, u32 c);
// Channel c is skipped by the IMUL32-family rule (repeat 1, repeat not encoded).
bool scmRaSkipsImulChannel(const MIR_INST_KRV* m, u32 c);
// Source s of the opcode exists.
bool scmRaHasSource(const MIR_INST_KRV* m, u32 s);
// The register source s reads on channel c.
u32 scmRaSourceReg(const MIR_INST_KRV* m, u32 s, u32 c);
// The node of the web of the definition m makes of reg (current class).
u32 scmRaDefNode(SCM_SHADER_INFO_KRV* shader, u32 reg, MIR_INST_KRV* m);
// The node of the web of the definition that reaches m's read of reg.
u32 scmRaUseNode(SCM_SHADER_INFO_KRV* shader, u32 reg, MIR_INST_KRV* m);

// ---------------------------------------------------------------------------
// Interference graph.
// ---------------------------------------------------------------------------
i32 scmAllocateNodesSpace_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph);
// Clears the graph, takes the node counts from the current class's webs,
// allocates the node space and fills every node from its web (web and node
// point at each other; the CRF takes the widest definition's flags and marks
// SCM_NODE_FLAGGED, predicates the first definition's).
i32 scmRaPrepareGraph_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, i32 crf);
i32 scmFreeNodesSpace_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph);
// The end of an allocation of either class: the routines' flow records and
// the graph's node space freed, raState set to `state`; returns `result`.
i32 scmEndAllocation_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 state, i32 result);
void scmSetInterference_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 a, u32 b, i32 set);
u32 scmInterferenceExists_krv(const COLORING_INFO_KRV* graph, u32 a, u32 b);
void scmAddCRFInterferences_krv(ADJACENCY_INFO_KRV* nodes, u32* matrix, u32* live, u32 rowWords, u32 n);
void scmRemoveColoringLinks_krv(COLORING_INFO_KRV* graph, u32 n);
void scmSetColorUsed_krv(COLORING_INFO_KRV* graph, u32 n);
void scmFindNodesInRange(const COLORING_INFO_KRV* graph, u32 group, u32 out[4]);
u32 scmFindMirRegNoNode_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, MIR_INST_KRV* inst, i32 used);
i32 scmSetRegisterInterferences_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph);
void scmAddReplicationInterferences_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, MIR_INST_KRV* inst,
                                        u32 node, u32 channel);
void scmAddCombinedInterferences_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, MIR_INST_KRV* inst,
                                     u32 node, u32 kind, u32 channel);
void scmAddIndexReplicationInterferences_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph,
                                             MIR_INST_KRV* inst, u32 node);
u32 scmDefUsedInBlock_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 block);
MIR_INST_KRV* scmGetFirstDefUsedInBlock_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 block);
void scmAddInterferenceForCodeRange_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, MIR_INST_KRV* first,
                                        MIR_INST_KRV* last, MIR_INST_KRV* writer, u32 def);
void scmPropagateUncheckWaw_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 routine, u32 block,
                                MIR_INST_KRV* writer, u32 def);
void scmMarkFullInterferencesGraph_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph);

// ---------------------------------------------------------------------------
// Spill costs and colouring.
// ---------------------------------------------------------------------------
void scmComputeSpillCosts_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph);
i32 scmPredRegisterColoring_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 K);
u32 scmFindPredicateRegColor_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 node, u32 K);
i32 scmCrfRegisterColoring_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 K);
u32 scmFindCrfRegisterColor_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 node, u32 K);
u32 GetUsageMask_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 source);

// ---------------------------------------------------------------------------
// Spill code and fresh registers.
// ---------------------------------------------------------------------------
// A fresh instruction before or after `at` (forwarding chains kept together,
// the block's first and last instruction and branch targets kept right),
// with no operands: destination kind 9, sources immediate 0. Null when the
// pool is exhausted.
MIR_INST_KRV* scmRaInsertNew_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* at, i32 before, u32 opcode);
// ITMS of physical register reg into scratch slot `slot`, ITML of it back;
// both linked into the compile state's spillInsts.
MIR_INST_KRV* scmRaInsertITMS_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* at, i32 before, u32 reg, u32 slot);
MIR_INST_KRV* scmRaInsertITML_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* at, i32 before, u32 reg, u32 slot);
// NOP 6 after `after` (the one after a store carries SCM_MIRF_SPILL_STORE).
MIR_INST_KRV* scmRaInsertWait_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* after, bool afterStore);
// The next pass temporary (never handed out again), SCM_NONE when the range is used up.
u32 scmRaNextPassTemp_krv(SCM_SHADER_INFO_KRV* shader);
// 0x80000003 with a log line naming each counter that handed out numbers
// again (wrappedCounters), else 0.
i32 scmRaRefuseReusedNumbers_krv(SCM_SHADER_INFO_KRV* shader);

// ---------------------------------------------------------------------------
// Predicate allocation (a stage: scmPredRegisterAlloc_krv).
// ---------------------------------------------------------------------------
// P number of colour c of an ordinary predicate (reduced: shaderFlags bit 11).
u32 scmRaPredColourToReg_krv(u32 colour, bool reduced);
i32 scmPredRegisterSpill_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph);
i32 scmPredRegisterLoad_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, i32 inPlace, u32 pred, u32 crfReg,
                            i32 noChainWalk);
i32 scmBorrowForPredSpill_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 pred);
i32 scmCRF32PredRegisterStore_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* def, u32 reg, u32 home, u32 bit);
i32 scmCRF32PredRegisterLoad_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* use, u32 pred, u32 home);

// ---------------------------------------------------------------------------
// CRF allocation (a stage: scmCrfRegisterAlloc_krv) and its spill.
// ---------------------------------------------------------------------------
// The register limit of the shader: 256, or for a compute shader 1536 over
// its warps (capped to 256, else rounded up to a multiple of 4). A thread
// group of 0 threads, one that does not fit, or one that leaves no register
// beside the spill band is refused (0x80000003).
i32 scmRaCrfRegisterLimit_krv(SCM_SHADER_INFO_KRV* shader, u32* limit);
// ---------------------------------------------------------------------------
// DR definitions (the compile state's drDefs) and DR set transfers.
// ---------------------------------------------------------------------------
// The physical register of a MIR operand (kind 16 as it is, kind 1 as kind 0);
// SCM_NONE when the mapping has none. source: 1 source mode, 0 destination mode.
u32 scmDRMap_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 kind, u32 reg, i32 source);
// The instruction delivers DR definitions (samples only in samples-only mode).
bool scmDRIsProducer_krv(SCM_SHADER_INFO_KRV* shader, const MIR_INST_KRV* inst, bool samplesOnly);
// Rebuilds the table; 0, or 0x80000002 when the table or its pool cannot be had or grow.
u32 scmBuildDRDefsTable_krv(SCM_SHADER_INFO_KRV* shader, i32 unused, i32 samplesOnly);
u32 scmAddDRDefToList_krv(SCM_SHADER_INFO_KRV* shader, DRDEFINITIONS_LIST_KRV* list, u32* lastOfInst);
void scmFreeDRDefsTable_krv(SCM_SHADER_INFO_KRV* shader);
u32 scmUpdateDRDefsFlowChange_krv(SCM_SHADER_INFO_KRV* shader, u32 lirReg, i32* wasPending, u32* touched, u32* value,
                                  i32 withSiblings, i32 killAll);
void scmUpdateDRDefsFlow_krv(SCM_SHADER_INFO_KRV* shader, u32 lirReg, MIR_INST_KRV* inst, u32* touched, u32* value,
                             i32 withSiblings, i32 mode);
u32 scmUpdateDRDefsResolvedFlowChange_krv(SCM_SHADER_INFO_KRV* shader, u32 lirReg, u32* resolved,
                                          MIR_INST_KRV** blockProducers, u32 producerCount);
u32 scmFindDRDefIndexByLirRegNo_krv(SCM_SHADER_INFO_KRV* shader, u32 lirReg, u32* set, i32* multi);
void scmUpdateReachingDR_krv(SCM_SHADER_INFO_KRV* shader, u32* reach, MIR_INST_KRV* inst, i32* hit);
void scmUpdateResolvedDR_krv(SCM_SHADER_INFO_KRV* shader, u32* resolved, MIR_INST_KRV* inst,
                             MIR_INST_KRV** blockProducers, u32 producerCount);
// The operand walk: the physical registers read, slot by slot and channel by
// channel (options: SCM_DRW_*; fn returns false to stop); the may-write gate;
// store-like instructions; and the registers written by the class rule
// (requestKind SCM_NONE: 16 for a kind-16 destination, else 0), with the
// first register of a store-like instruction in *firstReg.
#define SCM_DRW_SKIP_HW    0x1u   // sources of kind 16 are not examined
#define SCM_DRW_ANY_INDEX  0x2u   // one-register reads whatever their index kind
void scmDRForEachRead_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 options,
                          const std::function<bool(u32 x, u32 slot, u32 channel)>& fn);
bool scmDRMayWrite_krv(u32 opcodeWord);
bool scmDRStoreLike_krv(const MIR_INST_KRV* inst);
bool scmDRWritesGate_krv(const MIR_INST_KRV* inst);
bool scmDRWrites_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 requestKind, u32* firstReg,
                     const std::function<void(u32 x, bool producer, u32 channel)>& fn);

// ---------------------------------------------------------------------------
// DR statistics and resolution (stages: scmDRPassStatistics_krv,
// scmDRResolvedAalysis_krv).
// ---------------------------------------------------------------------------
void scmUpdateReachingDRForDRpass_krv(SCM_SHADER_INFO_KRV* shader, u32* pending, MIR_INST_KRV* inst);
u32 scmFindMultiDRByDRCheck(SCM_SHADER_INFO_KRV* shader, u32* ignored, DRDEPENDENCE_CHECK* a, DRDEPENDENCE_CHECK* b);
i32 scmSplitDependencesInLir_krv(SCM_SHADER_INFO_KRV* shader, u32* reach, u32* resolved, DRDEPENDENCE_CHECK* checks,
                                 u32 n);
i32 scmResolveInsertMov_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* position, MIR_INST_KRV* producer, u32 reg);
// The CRF dependence analysis: returns 0 and changes nothing (see its definition).
u32 scmDoCrfDependenceAalysis_krv(SCM_SHADER_INFO_KRV* shader);

// ---------------------------------------------------------------------------
// CRF redundancy at the register-pressure peak (a stage: scmRedundantForCRF_krv).
// ---------------------------------------------------------------------------
void scmDefExprUpdateGenKill_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, i32 predicateMode, u32* gen,
                                 u32* kill, u32* candidates, u32 words);
i32 scmDefExprLiveAnalysis_krv(SCM_SHADER_INFO_KRV* shader);
BLOCKFLOW_KRV* scmGetBlockFlowIndex(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
// The copy of def inserted before the first use of what def writes within
// first .. last; null when none is inserted.
MIR_INST_KRV* scmInsertRedundantCode(SCM_SHADER_INFO_KRV* shader, BASIC_BLOCK* block, MIR_INST_KRV* first,
                                     MIR_INST_KRV* last, MIR_INST_KRV* def);

// ---------------------------------------------------------------------------
// The older CRF spill path (called only by tests).
// ---------------------------------------------------------------------------
i32 scmCrfRegisterSpill_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph);
void scmSetSpillNodeColor_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph);
u32 scmFindSpillPosition_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 web);
i32 scmFindColorForBorrow_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, SPILL_DISP_INFO** list,
                              MIR_INST_KRV* inst, u32 web, u32* reg, u32 K);
i32 scmFindColorInCombineInstrs_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 node,
                                    SPILL_DISP_INFO** list, SPILL_USED_INFO** out, MIR_INST_KRV* inst, u32 web,
                                    u32* reg, u32 K);
u32 scmIsColorCollisionWithOperand_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 node,
                                       SPILL_USED_INFO* entries, MIR_INST_KRV* inst, u32 kind, u32 reg,
                                       u32 candidate, u32 channel, i32 used, u32 K);
u32 scmFindSpillDispForBorrow_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, SPILL_DISP_INFO** list,
                                  u32 web, i32 useSide, MIR_INST_KRV* inst, u32 K);
u32 scmIsSpillDispCollisionInCombineInstrs_krv(SCM_SHADER_INFO_KRV* shader, const ADJACENCY_INFO_KRV* node,
                                               COLORING_INFO_KRV* graph, SPILL_DISP_INFO** list,
                                               SPILL_USED_INFO** out, MIR_INST_KRV* inst, u32* slot, u32 K);
u32 scmIsDispCollisionWithOperand_krv(const ADJACENCY_INFO_KRV* node, SPILL_USED_INFO* entries, u32 slot);
void scmUpdateSpillUsedInfo_krv(const ADJACENCY_INFO_KRV* node, SPILL_USED_INFO* entries, u32 slot);
SPILL_USED_INFO* scmFoundSpillUsedInfo_krv(SCM_SHADER_INFO_KRV* shader, SPILL_DISP_INFO** list, MIR_INST_KRV* head);
void scmFreeSpillDispInfoMemory_krv(SCM_SHADER_INFO_KRV* shader, SPILL_DISP_INFO** list);

// Test seam: a limit in the place of the shader's (a multiple of 4 above 4); 0 restores it.
void scmSetCrfLimitForTests_krv(u32 limit);
i32 scmNewCrfRegisterSpill_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 K);
void scmNewSetSpillNodeColor_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 K);
i32 scmDoSpill_krv(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, u32 node, u32 K);
// side: 1 the register is looked for among inst's destinations (a
// definition), 0 among its sources (a usage); the other members of the
// instruction group are searched whole. wholeVector: a group member that
// meets other members of its group takes a whole vector even where the
// instruction is not repeated. exact (may be null): 1 when the register was
// found already in a physical register, which *out then is. channel (0-3,
// -1 any): the channel a scalar register found for it must have (an operand
// a sample, memory or emit word names by its vector keeps its channel).
u32 scmGetSpillColorAndBorrowPosition_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 reg, u32 K,
                                          i32 vector, u32* out, i32 side, i32 wholeVector, u32* exact,
                                          i32 channel = -1);
u32 scmMarkUsedColorAndFindSpillPos_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 K, u32 reg,
                                        void* usedMask, u32* out, u32* counter, u32* pos, i32 vector, i32 side);
u32 scmGetSrcRangeNum(SCM_SHADER_INFO_KRV* shader, COLORING_INFO_KRV* graph, MIR_INST_KRV* inst, u32 source);
// ITMS of reg into slot nextSpillSlot after `after` (guarded as D is), then a
// NOP 6; returns the NOP, null when out of memory.
MIR_INST_KRV* scmInsertStoreInst_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* after, MIR_INST_KRV* def, u32 reg);
// ITML of reg from slot nextSpillSlot before `before`; null when out of memory.
MIR_INST_KRV* scmInsertLoadInst_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* before, MIR_INST_KRV* use, u32 reg);

// Test seam: called by each allocator with its coloured graph, the class and
// the colour limit the colours of unspilled nodes keep to, before the graph
// is freed.
typedef void (*SCM_RA_HOOK_KRV)(void* user, SCM_SHADER_INFO_KRV* shader, const COLORING_INFO_KRV* graph, u32 cls,
                                u32 K);
void scmSetAllocationHook_krv(SCM_RA_HOOK_KRV hook, void* user);
void scmRaReportColouring_krv(SCM_SHADER_INFO_KRV* shader, const COLORING_INFO_KRV* graph, u32 cls, u32 K);
