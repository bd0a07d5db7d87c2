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



// ---------------------------------------------------------------------------
// The older combiner: its combination records and the combine set.
// ---------------------------------------------------------------------------


