// The older list scheduler: every basic block of one routine is reordered on
// the older dependence DAG (scm_olddag.h), one node per cycle, the earliest
// node in program order among those ready and allowed; the members of a
// combination registered by the older combiner (scm_oldcombine.h) issue back
// to back. After every block the new order is linked into the routine, and
// at the end every branch points at the new first instruction of its target
// block. The compile pipeline does not call it (it schedules with the IPS
// scheduler); it stays for tests and tools.
//
// Beside it: four queries on DR passes and an inter-block latency check that
// take the scheduler's DAG; the scheduler's decisions do not depend on them.
#pragma once

#include "scm_olddag.h"

struct COMBINE_SET_KRV;

// Cycles one block may take, per node and in all, before the block counts as
// one the scheduler cannot finish: every cycle either issues, waits for a
// latency (at most 11 cycles plus a repeat per edge) or releases one held
// producer, so a finishable block stays far below the bound.
#define SCM_OLDSCHED_CYCLES_PER_NODE 64u
#define SCM_OLDSCHED_CYCLES_BASE     1024u

// The cycles the inter-block check keeps between a block's last conflicting
// instruction and the end of the block.
#define SCM_OLDSCHED_INTERBLOCK_CYCLES 6u

// Schedules every block of one routine: 0, 0x80000002 (compiler memory), or
// a negative code of a block (0x80000003 when a block cannot be finished;
// it then keeps its old order).
i32 scmScheduleInsts_krv(SCM_SHADER_INFO_KRV* shaderInfo, u32 routine);
// Schedules one block whose DAG `dag` was just built: 0, 0x80000002 or
// 0x80000003. On a failure the block keeps its old order.
i32 scmScheduleBasicBlock_krv(u32 routine, u32 block, DAG_tag* dag);
// Chooses the node of cycle `cycle`: 1 with the node and its position in the
// ready list, 0 when nothing issues this cycle.
u32 scmSelectInstToSchedule_krv(DAG_tag* dag, BASIC_BLOCK* block, u32* outNode, u32* outPos,
                                SCHEDULER_OPTIONS_KRV* options, u32 cycle, COMBINE_SET_KRV* set);
// Whether a combination may issue (scmCheckComboReadyForSchedule_krv) is
// asked of the older combiner (scm_oldcombine.h).

// DR-pass queries (1 / 0).
u32 scmCheckDependencyInstButPreviousDRPass_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, MIR_INST_KRV* inst);
u32 scmDependencyInstButCheckDepInPreviousDRPass_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag,
                                                     MIR_INST_KRV* inst);
u32 scmAssociatedDependencyInstNotInCurrentDRPass_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag,
                                                      MIR_INST_KRV* inst, u32 node);
u32 scmDifferentSampleNodeToSchedule_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, u32 node, u32 unused,
                                         u32 delay);

// Makes sure that at least SCM_OLDSCHED_INTERBLOCK_CYCLES cycles lie between
// the last instruction of `block` that conflicts with a root of `nextDag`
// (the DAG of the following block) and the end of the block, by growing the
// block's closing NOP or appending one. 0, or 0x80000002 when the NOP cannot
// be allocated (the block is then unchanged).
i32 scmCheckInterBlockDependency_krv(SCM_SHADER_INFO_KRV* shaderInfo, BASIC_BLOCK* block, DAG_tag* nextDag);
