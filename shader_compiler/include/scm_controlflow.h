// Shader compiler: basic blocks and flow graphs of the routines, their walks,
// and the routines' call graph (orders, unreachable routines, one-body
// interfaces for plain calls). The block builders and the flow-graph build of
// the pipeline are declared in scm_stages.h.
//
// Every walk over a graph here runs with an explicit stack and yields exactly
// the order of the plain recursive depth-first walk (slot 0 before slot 1,
// callee links in list order), so a long chain of blocks or routines needs no
// deep recursion.
#pragma once

#include "scm_internal.h"

// Adds the edge from -> to in successor `slot` of `from` when both blocks are
// in use (otherwise nothing). A block that already has all 128 predecessors
// gets no further edge: the shader is refused (SCM_STATUS_REFUSED).
void scmAddFlowGraphEdge_krv(SCM_SHADER_INFO_KRV* shader, u32 from, u32 to, u32 slot, u32 routine);
// Clears successor `slot` of `from` and the first predecessor entry of `to`
// that names `from` (both blocks in use; otherwise nothing).
void scmRemoveFlowGraphEdge_krv(SCM_SHADER_INFO_KRV* shader, u32 from, u32 to, u32 slot, u32 routine);

// Flow type of a HIR instruction (SCM_FLOW; 0 for every other opcode).
u32 scmGetHIRFlowType(const INSTR_DESCRIPTOR* inst);

// Marks visited every block reachable from `block` along successor slots.
void scmTraverseFlowGraphForReachability_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
// Appends the blocks reachable from `block` that are not yet visited, in
// depth-first pre-order (post-order), to order[*count...] (the block field)
// and raises *count by one per block. The caller clears `visited` first.
void scmFlowGraphPreOrder_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, BLOCKFLOW_KRV* order, int* count);
void scmFlowGraphPreOrderSCOPE_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, BLOCKFLOW_KRV* order,
                                   int* count, u32 scopeStart, u32 scopeEnd);
void scmFlowGraphPostOrder_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, BLOCKFLOW_KRV* order, int* count);

// Empties and marks `unreachable` every real block not reachable from block 2
// (an unreachable loop end clears the compile's loopsIntact).
void scmRemoveUnreachableBasicBlocks_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
// Turns block-index branch targets back into instruction targets (with the
// branch-target mark) and marks every real block of every routine unused.
void scmDestroyBasicBlockAndFlowGraphInfo_krv(SCM_SHADER_INFO_KRV* shader);
// Drops the call graph, then builds every routine's blocks and flow graph
// anew (each routine even after a failure); the first failure is returned.
i32 scmRebuildBlocksAndFlowGraphs_krv(SCM_SHADER_INFO_KRV* shader);

// 1 when the block's ending flow type has two successors (with its last
// instruction deciding for an ENDLOOP).
u32 scmIsTwoWayBlock_krv(const BASIC_BLOCK* block);

// Call-graph orders from `routine` over callee links, marking walk marks
// (the caller clears them); append to order[*count...].
void scmCallGraphPreOrder_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32* order, int* count);
void scmCallGraphPostOrder_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32* order, int* count);

// Enters the routine of label `label` (label base added) as a one-table,
// one-body interface at interface base + label. 1, or 0 when a table cannot grow.
u32 scmSimpleCallInterface_krv(SCM_SHADER_INFO_KRV* shader, u32 label);
