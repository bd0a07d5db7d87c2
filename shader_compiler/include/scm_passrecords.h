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



// ---------------------------------------------------------------------------
// The older combiner: its combination records and the combine set.
// ---------------------------------------------------------------------------


