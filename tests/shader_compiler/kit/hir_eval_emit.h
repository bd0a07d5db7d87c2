// Test kit of the shader compiler: the HIR evaluator's stage outputs that
// are not plain output registers: a geometry shader's emits and cuts by
// stream (hir_eval_emit.cpp), and their comparison with the EU run's emits.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/hir_eval_ops.h"
#include "kit/mir_interpreter.h"

namespace scmkit {

// emit (147), emitthencut (148), cut (137) and their stream forms
// emit_stream (245), emitthencut_stream (247), cut_stream (246): an emit
// appends a vertex to its stream (HirEvaluator::vertices) holding the
// output registers (kind 41) as they stand; a cut ends the stream's strip
// at its last vertex (a cut of a stream with no vertex since the last cut
// does nothing). *handled is false for any other operation.
bool hirLowerStreamOutput(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled);

// One vertex of a stream: output slot and channel (4 x slot + channel) ->
// value, and whether the strip ends after it.
struct HirStreamVertex {
    std::map<uint32_t, uint32_t> values;
    bool cut = false;
};
using HirStreams = std::map<uint32_t, std::vector<HirStreamVertex>>;   // by stream

// What a geometry shader's EU emits send, by stream: an EMIT or EMITCUT
// adds its channels (the slot in bits 10 up of its control word, the
// stream in bits 6-9, the first channel in bits 0-3) to the stream's
// current vertex, which the emit with the last-output bit (5) closes;
// EMITCUT's closing emit ends the strip there, and a CUT (its raw word's
// bits 18 up the stream) ends it at the stream's last vertex sent.
HirStreams hirStreamsOfEmits(const std::vector<MirEvent>& events);

// "" when every stream holds the same vertices in both (each vertex's
// channels the HIR wrote emitted with their values, within `ulps` as
// hirValuesClose says; the same cuts), else the first difference.
std::string hirStreamsDifference(const HirStreams& hir, const HirStreams& eu, uint32_t ulps);

}  // namespace scmkit
