// Test kit of the shader compiler: the HIR reference of a corpus shader. The
// HIR the token decoding and the HIR passes leave (the entrance of MIR
// generation, copied there and run at the next stage's entrance, once MIR
// generation has finished the records the mapping reads) runs on the kit's
// HIR evaluator over the input sets the EU and MIR runs get, and its outputs
// are compared with the emits of the EU run of the finished code: a check of
// everything from MIR generation to the words that does not go through MIR
// generation's own reading of the HIR.
//
// Inputs: each HIR register the program reads without writing it (an input,
// a float or integer constant, a constant-buffer element) is mapped by the
// compile's own HIR-to-MIR register mapping (its declarations and I/O maps
// decide the slot or bank element) and read from the memory model
// (kit_memory.h) by the key the MIR and EU interpreters read there: an input
// slot's channel (a vertex shader's vertex and instance ids by their slots),
// a constant's bank, element and channel, with the seed of the input set and
// the loop-bound layout of the shader's MIR run. A pixel shader's input is
// interpolated as the input map's records ask (constant, linear, centroid or
// per sample; divided by the interpolated 1/w where marked perspective), the
// position from its selectors, depth and 1/w. DX9 integer and boolean
// constants the program does not define come from driver banks 17 and 16.
// A temporary nobody wrote reads 0, as at the other levels. The float
// constants a DX9 program defines are loaded into their bank for the EU run,
// as the driver loads them (a relative read finds them there).
//
// Outputs: each output register the run wrote is mapped the same way to its
// output slot and channel (a pixel shader 1.x's colour is r0, clamped); the
// EU run's emits name the slot and the first channel of what they send
// (bits 10 up and 0-3 of their control word; EMITCLR its render target,
// EMITZ the depth's slot 8). Every output channel the HIR wrote must have
// been emitted with its value, except channels its declaration leaves out,
// outputs never declared where declarations are required (DX10, vs_3_0),
// and channels y-w of the scalar outputs (fog, point size, depth); channels
// emitted but not written by the HIR are not compared. A pixel the HIR
// discards must be discarded at EU level (killed, or the live-pixel
// predicate cleared) and the other way round.
//
// Memory effects: the stores, reductions and synchronisations of the HIR
// run (UAV and shared-memory cells of the same memory model) must be those
// of the EU run, per resource in order (hirEffectsDifference). The compute
// ids come from shared memory (the group id), the declared group size and
// the thread id in the group's input slot; a domain shader's control
// points, patch constants and domain point from their input slots; the
// resource queries from the driver's resource-information bank.
//
// Floats agree bit for bit, except where the HIR run executed an operation
// whose EU sequence differs from the operation's definition: then within
// the tolerance stated for it in one table (hirOperationUlps), the largest
// of those the run executed. Integers and small whole numbers (below 2^23
// as bits) compare exactly. An input set on which the run took an
// operation outside the range its result is held to
// (HirEvaluator::outsideDomain) is not compared.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/hir_eval_emit.h"
#include "kit/hir_evaluator.h"
#include "kit/kit_memory.h"

namespace scmkit {

// The tolerance, in units in the last place, of an HIR operation whose EU
// sequence differs from its definition (opcode, HirEvaluator::kOpsDx9 added
// for DX9); 0 for the others.
uint32_t hirOperationUlps(uint32_t opcode);

// Output slot and channel -> value (4 x slot + channel).
using HirOutputs = std::map<uint32_t, uint32_t>;

struct HirReferenceRun {
    bool reached = false;           // MIR generation's entrance was reached
    std::string cannot;             // why the evaluator cannot run the program, "" when every set ran
    std::vector<HirOutputs> sets;   // per input set: what the HIR wrote to the outputs
    std::vector<bool> unfinished;   // per input set: the step limit was reached
    // Per input set: an operation outside the range its result is held to
    // (HirEvaluator::outsideDomain; the set's outputs are not compared), "" none.
    std::vector<std::string> outsideDomain;
    std::vector<bool> killed;       // per input set: a discard ended the run
    // Per input set: the stores, reductions and synchronisations of the run.
    std::vector<std::vector<MirEvent>> effects;
    // Per input set: a geometry shader's vertices by stream (its outputs
    // are sent by its emits, not compared in `sets`).
    std::vector<HirStreams> streams;
    bool geometry = false;          // a geometry shader: its streams are compared
    uint32_t ulps = 0;              // the tolerance of the operations run
    // The float constants the program defines, by MIR constant number (the
    // compile's constant records): the EU run's memories hold them.
    std::map<uint32_t, uint32_t> definedConstants;
};

// Compiles the program with option mask 0 up to MIR generation and runs its
// HIR over `inputSets` input sets (seeds 0 ..), the memories laid out as
// `layout` says (the MIR run's loop bounds and group size).
HirReferenceRun hirReferenceRuns(const std::vector<uint32_t>& tokens, const KitMemoryLayout& layout, int inputSets,
                                 uint64_t stepLimit = 20000);

// What the emits of a run sent, by output slot and channel.
HirOutputs hirEmittedOutputs(const std::vector<MirEvent>& events);

// Two output values agree: the same bits; with `ulps` > 0, also two NaNs, or
// two floats at most `ulps` representable floats apart (across zero
// too: a denormal or a zero is a float here), unless both are small whole
// numbers as bits (non-negative, below 2^23), which are integers.
bool hirValuesClose(uint32_t a, uint32_t b, uint32_t ulps);

// "" when every output channel of `hir` was emitted with its value (floats
// within `ulps` where ulps > 0), else the first difference.
std::string hirOutputsDifference(const HirOutputs& hir, const HirOutputs& emitted, uint32_t ulps);

// The whole comparison of a compiled corpus shader: its HIR reference
// against the EU run of `code` over the input sets of `mir` (the MIR run at
// the constant-immediate entrance, whose memory layout both take). ""
// when they agree; else what went wrong ("the HIR evaluator cannot run it:
// ...", "the outputs differ", ...), with the details in *detail. A pixel
// shader's EU code runs in 2x2 quads as eu_compare.h says, each lane
// against the HIR run of its set.
std::string hirCompareWithEu(const CorpusShader& shader, const BackendRun& code, const OptionRun& mir, int inputSets,
                             uint64_t stepBudget, std::string* detail);

}  // namespace scmkit
