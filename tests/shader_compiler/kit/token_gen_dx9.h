// Test kit of the shader compiler: a seeded generator of whole Direct3D 9
// token streams (vs_3_0, ps_3_0 and vs_2_0), compiled through the entry point by
// the EU-level random check of DX9 programs (test_eu_random_dx9.cpp).
//
// A program declares its inputs and outputs (and, in a pixel shader, the
// 2D sampler s0), defines c0-c3 (small whole numbers and fractions), i0-i3
// (loop counts, starts and steps; i4-i5 stay undefined and read the
// driver's counts) and b0-b1, gives r0-r3 values, runs a block of random
// statements and writes its outputs from r0-r3. Statements:
// - float ALU instructions (add, sub, mul, mad, min, max, slt, sge, frc,
//   dp3, dp4, lrp, abs, mov, rcp; cmp, dsx and dsy in pixel shaders) with
//   random write masks, swizzles, negate and abs modifiers and saturation,
//   reading r0-r3, the inputs, defined and undefined float constants;
// - rep i# / endrep and loop aL, i# / endloop (nested, at most four deep),
//   with break, breakc and breakp inside;
// - if b#, if p0.c (negated too) and if_comp, each with an else now and
//   then;
// - setp_comp into p0 and instructions predicated on a channel of p0;
// - call and callnz (on b# or p0.c) of labelled routines after the main
//   program, from the main program, loops and earlier routines (never
//   back: no recursion);
// - in vertex shaders, reads of c[a0.x + k] (a0.x set by mova from 0 or 1
//   or a defined whole number) and, inside loop, c[aL + k]; the relative
//   reads stay clear of the defined constants c0-c3;
// - in pixel shaders, texld from s0 at an input or temporary coordinate,
//   and texkill.
// r4 holds the values mova reads; r5 is the pixel shader's texld result.
// A vs_2_0 program writes oPos and oT0-oT1 (undeclared) and keeps to its
// model: no setp or predication, if_comp or break (if b# only), abs
// modifier or saturation; rep and loop one level deep, calls from the main
// program only.
#pragma once

#include <cstdint>
#include <vector>

namespace scmkit {

struct Dx9TokenShape {
    bool pixel = false;          // ps_3_0 (else vs_3_0)
    uint32_t statements = 12;    // top-level statements
    uint32_t maxDepth = 3;       // nesting of IFs, REPs and LOOPs
    uint32_t routines = 2;       // subroutines l0..ln-1
    bool predicates = true;      // setp, predicated instructions, if p0, breakp, callnz p0
    bool relative = true;        // c[a0.x + k] and c[aL + k] (vertex shaders)
    bool inputModifiers = true;  // negate and abs on input reads
    bool model2 = false;         // vs_2_0 (vertex shaders only; see model2())
    // vs_3_0: i6 defined as (2, 0, 1) and, after the outputs, loop aL, i6
    // writing o[aL + 1] (o1, then o2) through the loop register.
    bool relativeOutputs = false;
};

std::vector<uint32_t> generateDx9TokenProgram(uint32_t seed, const Dx9TokenShape& shape = Dx9TokenShape());

}  // namespace scmkit
