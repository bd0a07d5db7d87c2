// Shader compiler: data-flow analysis of the current register class. The
// generic solvers over per-block bit vectors, the definition table, reaching
// definitions and def-use chains, webs and their editing, live definitions,
// and the drivers that rebuild all of it. scmMakeWebs_krv and
// scmDoALLDataFlowAnalysis_krv are pipeline stages (scm_stages.h).
#pragma once

#include "scm_internal.h"

struct COLORING_INFO_KRV;

// ---------------------------------------------------------------------------
// Solvers (row numbers of decodeFormula_KRV, scm_flow.h).
// ---------------------------------------------------------------------------
void scmDUDataflowFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w);
void scmDUIterativeFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w);
void scmDefExprDataflowFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w);
void scmDefExprIterativeFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w);
void scmORInitialize_krv(u32* vector, u32 w);
void scmANDInitialize_krv(u32* vector, u32 w);

// Fixed point of `row` over every routine of the shader (n items). The
// routine flow records of the current class must be set up. 0, 0x80000002
// (nothing changed), or 0x80000003 for a row whose pass is not built yet.
u32 scmForwardIterativeAnalysis_krv(SCM_SHADER_INFO_KRV* shader, u32* routineOrder, u32 n, u32* entry, u32 row);
u32 scmBackwardIterativeAnalysis_krv(SCM_SHADER_INFO_KRV* shader, u32* routineOrder, u32 n, u32* exit, u32 row);
// Backward row-0 solve over the given entries of one routine only (a loop
// scope). A successor without an entry among them contributes nothing.
u32 scmBackwardIterativeAnalysisSCOPE_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, BLOCKFLOW_KRV* entries, u32 count,
                                          u32 n, u32* scopeVector, i32 skipBlock, i32 scopeBlock);
// Dumps: clear the visited marks of the solved blocks / walk the usage chains.
void scmDumpInAndOut_krv(SCM_SHADER_INFO_KRV* shader);
void scmDumpDuChains_krv(SCM_SHADER_INFO_KRV* shader);

// Call blocks as the solvers see them.
u32 scmIsCallBlock_krv(const BASIC_BLOCK* block);
// The call of a call block is unconditional: CALL, unguarded or guarded by
// the always-true predicate, compare 0 or 7, no predicate source (but 6148).
u32 scmIsUnconditionalCall_krv(const BASIC_BLOCK* block);

// ---------------------------------------------------------------------------
// Definition table.
// ---------------------------------------------------------------------------
// MIR register kind of a class (0, 2, 10, 4).
u32 scmClassMirKind_krv(u32 cls);
// Rebuilds the current class's definition table from all MIR instructions.
// 0 or 0x80000002 (a partial table).
i32 scmBuildDefsTable_krv(SCM_SHADER_INFO_KRV* shader);
// The writer's result comes from memory (sample, memory load, ITML).
u32 scmIsMemoryResultWriter_krv(u32 opcode);
// The instruction's guard: predicated by a real predicate register.
u32 scmMirGuardReg_krv(const MIR_INST_KRV* inst);   // SCM_NONE when unguarded

// ---------------------------------------------------------------------------
// Reaching definitions and def-use chains.
// ---------------------------------------------------------------------------
void scmUpdateReachingDefsFlow_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, MIR_INST_KRV* inst, u32* gen, u32* kill);
i32 scmFindDuChains_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmAddAllUsages_krv(SCM_SHADER_INFO_KRV* shader, u32* routineOrder);
i32 scmAddUsageToDefs_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, u32 count, u32 kind, u32 mask, MIR_INST_KRV* inst,
                          u32* reaching, u32 source);
u32 scmCreateUsage_krv(USES_LIST_KRV* uses, MIR_INST_KRV* inst, u8 source, u8 channel);
i32 scmSetupOutputRegisters_krv(SCM_SHADER_INFO_KRV* shader, u32* reachingAtExit, u32 mode);
u32 scmFindFirstDefForUsage_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, MIR_INST_KRV* inst, u32* def, u32* use);
u32 scmFindNextDefForUsage_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, MIR_INST_KRV* inst, u32* def, u32* use);
// Sets up routine r's flow record of the current class: its entries are the
// blocks reachable from block 0 in reversed post-order (pre-order), `stride`
// words per vector, every vector zeroed. 0 or 0x80000002.
i32 scmSetupRoutineFlow_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 stride, bool postOrder);
// The compile state's routineOrder (allocated when missing): the call-graph
// post-order (pre-order) from routine 0, reversed when asked; routines the
// walk does not reach follow in index order. 0 or 0x80000002.
i32 scmFillRoutineOrder_krv(SCM_SHADER_INFO_KRV* shader, bool postOrder, bool reverse);
// Register matching of the chains: a definition of `reg` (for an indexed
// register, a range definition of the same range).
u32 scmDefMatchesReg_krv(const DEFINITION_KRV* def, u32 reg);

// ---------------------------------------------------------------------------
// Webs and def-use editing.
// ---------------------------------------------------------------------------
void scmLinkAllUsesOfWeb_krv(SCM_SHADER_INFO_KRV* shader, WEB_KRV* web);
void scmAddDefToWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 web, u32 def);
void scmAddUsageToWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 web, u32 def, u32 use);
void scmAddNonDupUsageToWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 web, u32 use);
u32 scmRemoveUsageFromWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 web, u32 def, u32 use);
void scmRemoveNonDupUsageFromWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 web, MIR_INST_KRV* inst);
u32 scmRemoveDefFromWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 web, u32 def);
u32 scmGetNextUsageInWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 web, u32* def, u32* use);
u32 scmInsertNewDefAndWeb_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, MIR_INST_KRV* user);
u32 scmInsertNewDefAndWeb_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 use, u32* def);
// Breaks the web's chains at inst: every definition of the web gets a usage
// by inst (source 0, channel 0), and inst makes a new definition of the
// register of the web's first definition, with a web and an interference
// node (appended to `coloring`) of its own. The new web, or SCM_NONE (a
// table could not grow, or the graph has no free node slot).
u32 scmBreakDuChain_krv(SCM_SHADER_INFO_KRV* shader, u32 web, MIR_INST_KRV* inst, COLORING_INFO_KRV* coloring);
u32 scmFindMirRegNoDef_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, MIR_INST_KRV* inst, i32 used);
u32 scmFindMirCrfRegNoDef_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, MIR_INST_KRV* inst, i32 used);
u32 scmFindMirPredRegNoDef_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, MIR_INST_KRV* inst, i32 used);
u32 scmFindMirRegNoWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, MIR_INST_KRV* inst, i32 used);
void scmUpdateUsage_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 slot, MIR_INST_KRV* newInst, u32 newSlot,
                        u32 channel, u32 newChannel);
void scmDumpWebs_krv(SCM_SHADER_INFO_KRV* shader);

// ---------------------------------------------------------------------------
// Live definitions.
// ---------------------------------------------------------------------------
i32 scmLiveVarAnalysis_krv(SCM_SHADER_INFO_KRV* shader);
void scmUpdateLiveVarFlow_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, BLOCKFLOW_KRV* entry);
void scmUpdateWorkingLiveVarFlow_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32* liveNodes, u32* liveDefs);
MIR_INST_KRV* scmFindFirstUsageForFullMask_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);
void scmSetAlphaCalculation_dst(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 def, u32 source, u32 channel);
void scmRemoveNoDefineLiveRange_krv(SCM_SHADER_INFO_KRV* shader);
u32 scmFindAndClearNoDefineLiveForEntryBlock_krv(ROUTINE_KRV* routines, DEFINITIONS_LIST_KRV* defs);
// `liveFromOthers` (null: none): the definitions live at the exit of succ's
// other predecessors, whose liveness through succ is kept.
void scmFindClearNoDefineLiveForSuccBlock_krv(BLOCKFLOW_KRV* pred, BLOCKFLOW_KRV* succ, DEFINITIONS_LIST_KRV* defs,
                                              const u32* liveFromOthers = nullptr);
void scmRecoverRemovedDefineInSmallPrevBlock_krv(BLOCKFLOW_KRV* from, BLOCKFLOW_KRV* to, DEFINITIONS_LIST_KRV* defs);

// ---------------------------------------------------------------------------
// Drivers.
// ---------------------------------------------------------------------------
u32 scmDoCrfDataFlowAnalysis_krv(SCM_SHADER_INFO_KRV* shader);

// Bit helpers of the vectors (bit i = bit i mod 32 of word i / 32).
inline bool scmBitTest(const u32* v, u32 i) { return (v[i >> 5] >> (i & 31u)) & 1u; }
inline void scmBitSet(u32* v, u32 i) { v[i >> 5] |= 1u << (i & 31u); }
inline void scmBitClear(u32* v, u32 i) { v[i >> 5] &= ~(1u << (i & 31u)); }
