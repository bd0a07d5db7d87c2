// Shader compiler: the working records of the expression-tree passes
// (algebraic simplification), of loop splitting and of the older combiner.
// Each pass keeps its records in its own section below.
#pragma once

#include "scm_internal.h"

// ---------------------------------------------------------------------------
// Expression trees of one block (algebraic simplification).
// ---------------------------------------------------------------------------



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


