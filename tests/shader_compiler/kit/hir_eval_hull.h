// Test kit of the shader compiler: hull shaders at HIR level.
//
// By MIR generation's entrance every phase of a hull shader is a routine
// that main calls: the control-point phase (label 4096), fork phase i
// (4097 + i) and join phase j (4225 + j), each phase's declarations moved
// into main before its CALL. The evaluator runs a phase routine once per
// instance:
// - the control-point phase once per output control point (the count
//   declared by dcl_output_control_point_count), vOutputControlPointID the
//   point's index; what it writes to o# is that control point's output,
//   kept apart (kHirHullControlPointKind, first index the control point);
// - a fork or join phase as many times as its dcl_hs_fork_phase_instance_count
//   or dcl_hs_join_phase_instance_count says (1 without one),
//   vForkInstanceID or vJoinInstanceID the instance; what the fork and join
//   phases write to o# are the patch constants;
// - each instance starts with no temporaries of its own (an instance is an
//   invocation of its own).
// A hull shader without a control-point phase passes its input control
// points through: output control point i is input control point i, every
// register below the count the driver gives the pass-through (constant
// buffer 19, element 0, x), each channel the program declares for it.
//
// Inputs (the hull shader's memories, as the compile reads them): an input
// control point's register (vicp) from input group 0 at its vertex, an
// output control point's (vocp) from group 1, a patch constant (vpc) from
// group 2, the primitive id from its system input slot.
//
// Outputs, by the keys of HirOutputs: a patch constant's channel at
// 4 x slot + channel, a control point's at hirHullControlPointKey. The EU
// run's emits give the same keys: an emit whose control has bit 6 (64) sends
// patch constants; the others send control-point outputs, the control point
// counting up after each emit that ends a point (bit 5, 32); EMIT_IO adds
// its element index to the slot; an emit without the data bit (16) sends
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/hir_eval_ops.h"
#include "kit/hir_reference.h"
#include "kit/kit_memory.h"

namespace scmkit {

// The evaluator's register file of the control-point outputs (first index:
// the output control point).
constexpr uint32_t kHirHullControlPointKind = 0x10000u + SCM_HK_OUTPUT;

// The HirOutputs key of channel c of output slot `slot` of output control
// point `point`; keys below kHirHullControlPointBase are patch constants.
constexpr uint32_t kHirHullControlPointBase = 0x10000u;
inline uint32_t hirHullControlPointKey(uint32_t point, uint32_t slot, uint32_t c) {
    return kHirHullControlPointBase * (point + 1u) + 4u * slot + c;
}
// "vocp[point][slot].c" or "oN.c" (a patch constant), for the details.
std::string hirHullOutputName(uint32_t key);

// The phase markers (hs_decls, hs_control_point_phase, hs_fork_phase,
// hs_join_phase), which compute nothing.
bool hirHullMarker(uint32_t opcode);

// One phase routine's run: its instance id kind, count and the instance
// running.
struct HirHullPhase {
    bool active = false;
    bool controlPoint = false;
    uint32_t idKind = 0;
    uint32_t count = 0;
    uint32_t instance = 0;
};

// A CALL of label `label` in a hull shader: true when it calls a phase
// routine, with *phase set (its first instance); `call` is the CALL in
// main, whose preceding instructions hold the phase's declarations. A
// phase whose instance count is 0 runs no instance (count 0). A shader
// whose phase instances the compile folds across lanes fails the run (not
// modelled: its emits send several instances at once).
bool hirHullPhaseCall(HirRunAccess& run, const INSTR_DESCRIPTOR* call, uint32_t label, HirHullPhase* phase);
// Sets the instance id and clears the temporaries before an instance.
void hirHullBeginInstance(HirRunAccess& run, const HirHullPhase& phase);
// After an instance: a control point's outputs move to their own file.
void hirHullEndInstance(HirRunAccess& run, const HirHullPhase& phase);

// A hull shader's input register r of control point `first` (v and vicp:
// the input control points; vocp; vpc) or its primitive id (at input slot
// `slot` of MIR kind `mappedKind`, the register mapping's place for it):
// *handled false for the other kinds. A control point's register r is
// input slot r (a register past the declared range reads 0.0, as the
// memories hold it). False when the memories do not hold it.
// hirHullInputKind: the kinds hirHullInput reads.
bool hirHullInputKind(uint32_t kind);
bool hirHullInput(const MirMemory& memory, uint32_t kind, uint32_t first, uint32_t r, uint32_t slot,
                  uint32_t mappedKind, uint32_t c, uint32_t* v, bool* handled);

// What a hull shader's HIR run gave its outputs (keys as above): the
// control points' outputs and the patch constants the run wrote, each
// channel its phase's declarations name (the pass-through's from the
// memories where there is no control-point phase). `head` is the HIR list
// the run ran.
HirOutputs hirHullOutputs(const SCM_SHADER_INFO_KRV* sh, const INSTR_DESCRIPTOR* head, const HirEvaluator& e,
                          const MirMemory& memory);

// What the emits of a hull shader's EU run sent, by the same keys.
HirOutputs hirHullEmittedOutputs(const std::vector<MirEvent>& events);

// A DX10/11 token stream of a hull shader (program type 3).
bool hirIsHullProgram(const std::vector<uint32_t>& tokens);

}  // namespace scmkit
