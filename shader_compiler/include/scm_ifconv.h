// Shader compiler: if-conversion. Block sets (linked lists in a per-routine
// node pool), the analyses if-conversion needs (flow-graph adjustment,
// post-dominators, control dependences, reset entries of predicates read
// before they are written) and the conversion of branches into predication.
// Other names of the fields: shader_compiler/NAMES.md.
#pragma once

#include "scm_internal.h"

// One node of a block set: a label (block b, or -b for the branch edge of b),
// the next node (all ones at the end) and the aux word (1: a reset entry).
struct SCM_SET_NODE_KRV {
    i32 label;
    u32 next;
    u32 aux;
};

// The node pool of one routine (held in ROUTINE_KRV::ifcState while the pass runs).
struct IF_CONV_KRV {
    SCM_SET_NODE_KRV* nodes;
    u32 nextFree;
    u32 capacity;
};
static_assert(sizeof(IF_CONV_KRV) <= sizeof(ROUTINE_KRV::ifcState), "if-conversion state fits the routine record");

inline IF_CONV_KRV* scmIfConvState_krv(ROUTINE_KRV* rt) { return reinterpret_cast<IF_CONV_KRV*>(rt->ifcState); }

#define SCM_IFC_POOL_STEP 128u
// Loop levels of the flow-graph adjustment.
#define SCM_IFC_LOOP_LEVELS 64u
// Region predicate numbers stay below this; routine entry predicates are
// numbered from it (counter + 768), and the numbers of both kinds must not meet.
#define SCM_IFC_ENTRY_OFFSET 768u
// Region predicate registers: 8192 + number.
#define SCM_IFC_PRED_BASE 8192u
// Register the conditional-call compare combines a negated call predicate in.
#define SCM_IFC_CALL_SCRATCH_PRED 4352u
// mirFlags bit 0 on an instruction: if-conversion gives it no predicate.
#define SCM_MIRF_UNGUARDED SCM_MIRF(0)
// mirFlags bit 59 (flags2 bit 27): an ENDLOOP whose closing jump if-conversion removed.
#define SCM_MIRF_ENDLOOP_JUMP_REMOVED SCM_MIRF(59)

// ---------------------------------------------------------------------------
// Block sets.
// ---------------------------------------------------------------------------
inline void scmInitBlockSet_krv(BLOCK_SET_KRV* set) { *set = BLOCK_SET_KRV{0, SCM_NONE, SCM_NONE}; }
i32 scmAddBlockToSet_krv(SCM_SHADER_INFO_KRV* shader, IF_CONV_KRV* ifc, BLOCK_SET_KRV* set, i32 label, u32 aux);
void scmRemoveBlockFromSet_krv(IF_CONV_KRV* ifc, BLOCK_SET_KRV* set, i32 label);
u32 scmIsBlockInSet_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* set, i32 label);
u32 scmBlockSetsMatch_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* a, const BLOCK_SET_KRV* b);
u32 scmBlockSetsContain_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* a, const BLOCK_SET_KRV* b);
u32 scmNegativeBlockSetsMatch_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* a, const BLOCK_SET_KRV* b);
u32 scmNegativeBlockSetsContain_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* a, const BLOCK_SET_KRV* b);
void scmIntersectBlockSets_krv(IF_CONV_KRV* ifc, BLOCK_SET_KRV* a, const BLOCK_SET_KRV* b);
i32 scmDuplicateBlockSet_krv(SCM_SHADER_INFO_KRV* shader, IF_CONV_KRV* ifc, BLOCK_SET_KRV* dst,
                             const BLOCK_SET_KRV* src);
u32 scmGetNextBlockHandleInSet_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* set, u32 node);
i32 scmGetBlockNumInSet_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* set, u32 node);
// 1 (label x, aux 0), 4 (label x, aux 1), 2 (label -x), 0 (neither), by the first node found.
u32 scmIsBlockInKFunction_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* set, i32 label);
u32 scmIsBlockHasRestFunction_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* set, i32 label);
// Frees the routine's pool and clears its counters.
void scmFreeIfConvPool_krv(SCM_SHADER_INFO_KRV* shader, IF_CONV_KRV* ifc);
i32 scmAllocIfConvPool_krv(SCM_SHADER_INFO_KRV* shader, IF_CONV_KRV* ifc);

// ---------------------------------------------------------------------------
// Analyses.
// ---------------------------------------------------------------------------
// Returns 0, or 0x80000003 (sticky refusal) for loops nested beyond the
// level stack or a full predecessor table.
i32 scmAdjustFlowGraphForIfConv_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmBlockPostDoms_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, IF_CONV_KRV* ifc);
i32 scmBlockControlDependencies_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, IF_CONV_KRV* ifc);
i32 scmAugmentKFunctions_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, IF_CONV_KRV* ifc);
i32 scmAugmentKFunctionsForLoopScope_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, IF_CONV_KRV* ifc, u32 scope);
i32 scmAugmentKFunctionsForGuardedLoopScope_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, IF_CONV_KRV* ifc,
                                                u32 loopBlock);
void scmPropagatePredicateRegisters_krv(SCM_SHADER_INFO_KRV* shader, BASIC_BLOCK* blocks, u32 count);
u32 scmIsBasicBlockLoopBodyOf_krv(const BASIC_BLOCK* blocks, u32 count, u32 block, u32 loopBlock);

// ---------------------------------------------------------------------------
// The conversion.
// ---------------------------------------------------------------------------
i32 scmFindRKFunctions_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, IF_CONV_KRV* ifc);
// 0, or 0x80000003 (sticky refusal) for a routine whose flow the conversion cannot express.
i32 scmCheckIfConvertible_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, IF_CONV_KRV* ifc);
i32 scmConvertControlFlowToPredication_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, IF_CONV_KRV* ifc);

// A guarded return inside a nested loop, or inside a loop within a branch's
// region, as the conversion left it: the clears of its entry and loop
// predicates, from the converted return (first) through the last one.
struct SCM_IFC_RETURN_KRV {
    MIR_INST_KRV* first;
    MIR_INST_KRV* last;
};
// On the routine's final predicated list: after each such return's clears,
// clears (under the return's guard) every predicate register that the
// returned lanes would read later in the routine before anything zeroes it
// for them. 0, 0x80000002, or 0x80000003 (sticky refusal, logged) for code
// the returned lanes cannot be kept out of.
i32 scmClearReturnedLanes_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, const SCM_IFC_RETURN_KRV* returns,
                              u32 count);

// Jump-over guards (option bit 10), on a routine whose branches are
// converted and whose blocks are not merged yet: `defined` (definedWords
// 64-bit words) the predicate numbers the conversion wrote, `useComplement`
// the blocks' marks. 0, or 0x80000002 when its records cannot be allocated.
i32 scmInsertIFALLForEarlyExit_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, const u64* defined, u32 definedWords,
                                   IF_CONV_KRV* ifc, const u32* useComplement);
// After a guarded block that returns, in a recursive routine: an IFALL to the
// routine's end on the block's guard source with its negate flipped. 0.
i32 scmInsertIFALLForReturn_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, const MIR_SRC_REG& guard);
