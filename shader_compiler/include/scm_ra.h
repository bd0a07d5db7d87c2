// Shader compiler: register allocation and the analysis of long-latency
// results after it. The interference graph of the current register class
// and its primitives, spill costs and the two colourings, the CRF and
// predicate allocators with their spill code, the older CRF spill path, the
// DR definition table and transfers, DR resolution and statistics, and the
// CRF redundancy pass. The allocators and the DR passes are pipeline stages
// (scm_stages.h); the records are in scm_regalloc.h.
#pragma once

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

// Test seam: called by each allocator with its coloured graph, the class and
// the colour limit the colours of unspilled nodes keep to, before the graph
// is freed.
typedef void (*SCM_RA_HOOK_KRV)(void* user, SCM_SHADER_INFO_KRV* shader, const COLORING_INFO_KRV* graph, u32 cls,
                                u32 K);
void scmSetAllocationHook_krv(SCM_RA_HOOK_KRV hook, void* user);
void scmRaReportColouring_krv(SCM_SHADER_INFO_KRV* shader, const COLORING_INFO_KRV* graph, u32 cls, u32 K);
