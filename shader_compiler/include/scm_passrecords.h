// Shader compiler: the working records of the expression-tree passes
// (algebraic simplification), of loop splitting and of the older combiner.
// Each pass keeps its records in its own section below.
#pragma once

#include "scm_internal.h"

// ---------------------------------------------------------------------------
// Expression trees of one block (algebraic simplification).
// ---------------------------------------------------------------------------

// Nodes and leaves are grown by this many entries.
#define SCM_TREE_GROW        32u
// A node created when this many nodes exist keeps both operands as leaves.
#define SCM_TREE_NODE_LIMIT  1001u
// leafMask bit s: child s of a node is a leaf.
#define SCM_TREE_LEAF_BIT(s) (1u << (s))

// One instruction of a tree.
struct MIR_TREE_NODE {
    u32 child[2];        // node index, or leaf index when the leafMask bit is set
    u32 depth[2];        // 0 below a leaf, else the child's larger depth + 1
    u32 parent;          // 0xFFFFFFFF for the root
    MIR_INST_KRV* inst;
    u32 leafMask;
    u32 switchable;      // 1 when created; 0 once a move of it as a subtree was refused
    u32 depthDone;       // the depth computation has visited it
};

// One operand of a tree that is not expanded.
struct MIR_TREE_LEAF {
    MIR_INST_KRV* inst;  // holder (for a function leaf: the RCP/RSQ/LOG/EXP)
    u32 srcIndex;        // source of inst (0 or 1)
    u32 parent;          // holder node; for a function leaf the leaf it feeds
    u32 isFunction;
    u32 valid;           // 0 once folded or merged away
};

// One per pass run, reused for every tree.
struct MIR_TREE_STRUCT {
    u32 root;            // 0xFFFFFFFF once the whole tree has been folded away
    MIR_TREE_NODE* nodes;
    u32 nodeCount;
    u32 nodeCapacity;
    MIR_TREE_LEAF* leaves;
    u32 leafCount;
    u32 leafCapacity;
};



// ---------------------------------------------------------------------------
// Loop splitting: the sample of a split loop and its ring of registers.
// ---------------------------------------------------------------------------

// One sample-class instruction of a loop body and what it depends on.
struct SAMPLE_NODE_tag {
    u32 node;          // DAG node of the sample
    u32* sampleDeps;   // one word: bit j set when it depends on the sample of record j
    u32* depNodes;     // bit set over the body's DAG nodes: its producers through reads after writes
    u32 level;         // 0, or 1 + the level of a sample it depends on
    u32 splittable;    // 1 when the sample may be issued early
};



// ---------------------------------------------------------------------------
// The older combiner: its combination records and the combine set.
// ---------------------------------------------------------------------------
struct MIR_INST_KRV;

// One combination of the older combiner: up to four members issued as one
// multi-stage EU instruction, in up to three parts (units).
#define SCM_OLDCMB_MAX_INSTS 4u
#define SCM_OLDCMB_MAX_UNITS 3u
#define SCM_OLDCMB_POOL_STEP 64u
#define SCM_OLDCMB_NONE      0xFFFFFFFFu   // no combination; also the failure index of the pool

// Part kinds of `unit`.
#define SCM_OLDCMB_UNIT_NONE 0u   // cannot be combined
#define SCM_OLDCMB_UNIT_CLD  1u   // constant load into CC
#define SCM_OLDCMB_UNIT_ALU  2u   // ALU-pipeline stages
#define SCM_OLDCMB_UNIT_SFU  3u   // special-function unit
#define SCM_OLDCMB_UNIT_TEX  4u   // sample, emit, shared or global memory
#define SCM_OLDCMB_UNIT_INTP 5u   // interpolation

struct COMBINE_KRV {
    u32 instCount;
    MIR_INST_KRV* insts[SCM_OLDCMB_MAX_INSTS];   // members in issue order
    u32 unit[SCM_OLDCMB_MAX_UNITS];
    u32 unitCount;
    u32 isFree;
    u32 regReads;        // sources of kind 0 or 1
    u32 indexAccess;     // uses of the index port
    u32 regWrites;       // destinations of kind 0 or 1
    u32 pipeReads;       // the same counts while the first part is an ALU part
    u32 pipeWrites;
    u32 pipePredWrites;  // kind-2 destinations counted the same way
    u32 predReg, predMode;
    u32 repeat;
    u32 index;           // own index in the pool
};

// The combinations of one scheduled block.
struct COMBINE_SET_KRV {
    COMBINE_KRV* combos;
    u32 used;       // records handed out so far (high-water mark)
    u32 capacity;   // 64 at first, +64 per growth
};

// One member of a group laid out for the source-type checks: working kinds
// (after the merge) beside the kinds before it.
struct TYPE_CHK_SRC_KRV {
    u32 regNum, kind, origRegNum, origKind;
};
struct TYPE_CHK_KRV {
    u32 opcodeWord;
    u32 dstReg, dstKind;
    u32 origDstReg, origDstKind;
    TYPE_CHK_SRC_KRV src[3];
    u8 flags;   // SCM_TCHK_*
};
#define SCM_TCHK_SIDE       0x01u   // 0 the target combination, 1 the candidate's
#define SCM_TCHK_POS_SHIFT  1u      // bits 1-2: position in that combination
#define SCM_TCHK_POS_MASK   0x06u
#define SCM_TCHK_SWAP       0x08u   // sources 0 and 1 are to be swapped in the member
#define SCM_TCHK_JOINED     0x20u   // copy of the member's SCM_MIRF_GROUP_JOINED
#define SCM_TCHK_PART_END   0x40u   // copy of SCM_MIRF_GROUP_END: the entry ends a part


