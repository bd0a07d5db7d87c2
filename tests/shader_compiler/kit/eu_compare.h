// Test kit of the shader compiler: a compiled shader's EU code run on the
// kit's EU interpreter against its MIR run at the constant-immediate
// entrance (corpus_kit.h, runWithOptions) over the same input sets: the
// emits and kills must agree, and so must the stores, reductions and
// synchronisations of UAV and shared memory, in their order per resource
// (kit/effect_streams.h); floats bit for bit, within one unit in the
// last place where the code holds a transcendental (the EU's sequence
// around them differs: the multiply-add that reduces an angle is split in
// two at back-patching). With MirCompareOptions::dx9Floats, two finite
// floats whose difference is smaller than the smallest normal float
// (2^-126) agree: a Direct3D 9 float need not keep a denormal, and the EU's
// FMAD split into FMUL and FADD flushes a denormal product when FADD reads
// it where the MIR's FMAD keeps it (MirInterpreter::multiplyAccumulate),
// so the two levels may differ by a denormal's worth: 0 or -0 against a
// denormal, zeros of either sign, a tiny normal a denormal apart. A
// difference of a smallest normal or more, as any other, is a difference.
// A mask emission (EMITMSK) equal to the event right before it changes
// nothing and is left out at both levels: the early exit after a write of
// the live mask (P7) skips a dead pixel's further work, whose mask
// emissions (of the same dead mask, a routine's after each call) the MIR,
// which has no early exit, still makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"

namespace scmkit {

// "" when every input set agrees; else what went wrong ("the outputs
// differ", "the EU interpreter cannot run it: OPCODE: why", ...), with the
// details in *detail.
// The code and the input map come from one back-end run. With `lanes` 4
// the input sets run in groups of four lanes, lane i of group q on input set
// 4q + i, each lane compared with the MIR run of its set: a pixel shader's
// 2x2 quad (euIsPixelShader), or four invocations of another stage issued
// together. IFANY and IFALL then decide over the group, a lane's discard
// leaves the others running, any other branch must go alike in all of them.
// Code that takes derivatives (DEALI) runs as a quad where the MIR ran that
// group of input sets as a quad too (MirCompareOptions::quads, mir_quad.h:
// its DEALI reads the other lanes' values, as the EU's does); elsewhere one
// lane per input set, each level modelling the other lanes of the quad
// alike (the single-lane model). The lanes read
// their constants from their own input sets too (each must match its own
// MIR run), so a branch that is uniform in a real quad may split one here.
// With `stats`, what the runs did (added to it).
struct EuCompareStats {
    uint32_t quadRuns = 0;            // runs of a 2x2 quad
    uint64_t laneGuards = 0;          // IFANY and IFALL decisions
    uint64_t splitLaneGuards = 0;     // ...on which the lanes of a quad differed
    uint32_t derivativeQuads = 0;     // quads of code that takes derivatives
};
std::string euCompareWithMir(const BackendRun& code, const OptionRun& mir, const MirCompareOptions& options,
                             std::string* detail, uint32_t lanes = 1, EuCompareStats* stats = nullptr);

// A corpus pixel shader: DX9 version token 0xFFFFxxxx, DX10/11 program type 0.
bool euIsPixelShader(const CorpusShader& s);

}  // namespace scmkit
