// Shader compiler: basic blocks, block sets and the per-routine flow records
// of the data-flow solvers. Other names of the fields: shader_compiler/NAMES.md.
#pragma once

#include "scm_base.h"

struct INSTR_DESCRIPTOR;
struct MIR_INST_KRV;

// A set of block indices: count, head node, tail node; empty = {0, -1, -1}.
struct BLOCK_SET_KRV {
    u32 count;
    u32 head;
    u32 tail;
};

// One basic block of a routine. Index 0 is the entry pseudo-block, 1 the exit
// pseudo-block, real blocks from 2; the first record whose `used` is 0 ends the
// array.
struct BASIC_BLOCK {
    u32 used;
    u32 visited;            // mark of the depth-first walks
    u32 flowType;           // SCM_FLOW of the instruction that ends the block
    u32 noIfConversion;
    u32 joinsOldBlocks;
    u32 unreachable;        // nonzero: found unreachable and emptied (skipped by MIR fix-ups)
    u32 endsInDx10Loop;
    u32 endsInFusedLoopBranch;
    u32 initFlag;
    u32 schedState;
    u32 loopHasBreak;
    u32 loopDepth;
    INSTR_DESCRIPTOR* firstHir;
    INSTR_DESCRIPTOR* lastHir;
    MIR_INST_KRV* firstMir;
    MIR_INST_KRV* lastMir;
    void* auxPointer;
    u32 succ[2];            // slot 0 fall-through / only successor, slot 1 branch target
    u32 pred[SCM_BLOCK_PRED_SLOTS];  // -1 marks a free slot
    BLOCK_SET_KRV postDom;
    BLOCK_SET_KRV ipostDom;
    BLOCK_SET_KRV ctrlDeps;
    u32 hasPredicate;
    u32 predicateId;        // also the liveness pass's flowIndex
    BLOCK_SET_KRV kSet;
    u32 hasEntryPredicate;
    u32 entryPredicate;     // on a loop-start block: the loop's predicate
    u32 jumpOver;
    u32 jumpOverEndsInRet;
    u32 loopMemberHead;
    u32 loopMemberNext;
    u32 nextReturnInLoop;
    u32 loopHeader;         // innermost enclosing loop-start block; 0 at top level
    void* lazyVectors;
    void* cpVectors;
    void* vebVectors;
    void* phiList;
    u32 idom;
    u32 reservedPad0;
    void* domChildren;
    MIR_INST_KRV* jumpOverTarget;
    u32* domFrontier;
    u32 hasIld;
    u32 hasSample;
    u32 reachesSample;
    u32 sizeCutCount;
    u32 maxDrPass;          // highest DR pass of the block (DAG builds)
    u32 loopEndBlock;       // loop-start block: the block that ends the loop; -1 none
    u8 reserved[32];
};

// Aliases of the liveness and if-conversion views of overlaid block fields.
inline u32& scmBlockFlowIndex(BASIC_BLOCK* b) { return b->predicateId; }
inline u32& scmBlockLoopPredicate(BASIC_BLOCK* b) { return b->entryPredicate; }

// One block's entry of a data-flow solve.
struct BLOCKFLOW_KRV {
    u32 block;
    u32 reservedPad0;
    u32* gen;
    u32* kill;
    u32* solution;
    u32 pending;
    u32 deferred;
};

// The flow record of one routine (one for class 0, one shared by classes 1-3).
struct ROUTINE_FLOW_KRV {
    BLOCKFLOW_KRV* blocks;
    u32 count;
    u32 capacity;
    u32 vectorBytes;
    u32 reservedPad0;
    u32* entryVector;       // also the start of the routine's one vector allocation
    u32* exitVector;
    u32* blockVectors;
};
static_assert(sizeof(ROUTINE_FLOW_KRV) == 48, "routine flow record layout");

// The functions of one data-flow problem (w = word count of the vectors).
// Block formula: combines the neighbour `other` (a predecessor forward, a
// successor backward) into `acc`. Meet step: merges a plain vector into
// `acc` (`current` may be null). Initialiser: the meet's identity.
typedef void (*SCM_DF_BLOCK_FORMULA_KRV)(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w);
typedef void (*SCM_DF_MEET_STEP_KRV)(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w);
typedef void (*SCM_DF_INITIALISER_KRV)(u32* vector, u32 w);

// One row of the problem table: its id and its three functions. A row whose
// functions belong to a pass not built yet holds null there.
struct DECODE_FORMULA_ROW_KRV {
    u64 problemId;
    SCM_DF_BLOCK_FORMULA_KRV blockFormula;
    SCM_DF_MEET_STEP_KRV meetStep;
    SCM_DF_INITIALISER_KRV initialiser;
};
#define SCM_DF_ROWS 8u
#define SCM_DF_ROW_DU 0u        // reaching definitions / liveness of definitions
#define SCM_DF_ROW_DEFEXPR 6u   // expression definitions
// The table of the eight problems, selected by row number (row 7 carries id 4).
extern const DECODE_FORMULA_ROW_KRV decodeFormula_KRV[SCM_DF_ROWS];
