// Test kit of the shader compiler: a seeded generator of whole shader-model
// 5 vertex-shader token streams, compiled through the entry point by the
// EU-level random check (test_eu_random.cpp): float and integer ALU
// instructions on four temporaries with random swizzles, write masks,
// modifiers and saturation, IF/ELSE on a temporary's channel (nested),
// optionally counted LOOPs that leave by BREAKC, reading the input v0 and
// writing the outputs o0 (the position) to o2.
//
// Further shapes, each off by default so that a seed of the older shapes
// keeps its program:
// - flags: UADDC and USUBB, whose carry or borrow the code takes from the
//   condition flags of the add or subtract;
// - relative: an indexable temporary x0[4] read and written through a
//   register index (x0[r4.c + k]);
// - relativeOutputs: the outputs o1-o2 declared as one index range, one of
//   them written again through a register index at the end;
// - guards: conditional BREAKC, CONTINUEC and RETC (and plain BREAK and
//   CONTINUE under an IF) inside loops, routines and the main program, on a
//   temporary's channel; loops whose counter steps before the body, so that
//   a CONTINUE cannot skip the step;
// - routines: that many subroutines l0..ln-1 after the main program, called
//   by CALL and CALLC from the main program, from inside loops and from the
//   routines before them (never back: no recursion); each routine counts its
//   loops in a temporary of its own, so a call inside a loop keeps the
//   caller's counter;
// - counterLoops: counted loops the loop counter can run: a counter in a
//   temporary of its own (nothing else reads it) set to a literal start,
//   tested against a literal bound by IGE or ILT (either operand order, the
//   BREAKC on nonzero or zero), stepped by a literal at the end of a
//   straight-line body (now and then a step past 63, which the loop counter
//   cannot take); now and then the body reads the counter too, which keeps
//   the loop on its general registers.
// The index and counter temporaries are written only where the generator
// means to: every index is masked into range first. A shape that is on
// draws from the seed's sequence where the older shapes do not, so the
// same seed gives another program under another shape.
#pragma once

#include <cstdint>
#include <vector>

namespace scmkit {

struct TokenShape {
    uint32_t statements = 12;   // top-level statements
    uint32_t maxDepth = 2;      // nesting of IFs and LOOPs
    bool ifs = true;            // IF/ELSE (off: code the compiler need not if-convert)
    bool loops = false;         // counted LOOPs with BREAKC
    bool flags = false;         // UADDC and USUBB
    bool relative = false;      // a register-indexed temporary array
    bool relativeOutputs = false;   // outputs written through a register index
    bool guards = false;        // conditional and plain BREAK, CONTINUE, RETC
    uint32_t routines = 0;      // subroutines, called by CALL and CALLC
    bool counterLoops = false;  // loops the loop counter can run
};

std::vector<uint32_t> generateTokenProgram(uint32_t seed, const TokenShape& shape = TokenShape());

}  // namespace scmkit
