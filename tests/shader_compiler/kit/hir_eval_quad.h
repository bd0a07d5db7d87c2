// Test kit of the shader compiler: pixel quads at HIR level. A pixel
// shader's HIR runs as the four lanes of a 2x2 quad (lane 0 the pixel
// (x, y), 1 (x + 1, y), 2 (x, y + 1), 3 (x + 1, y + 1)), input sets
// 4q .. 4q + 3 the lanes of quad q, as the EU and MIR runs take them. A
// derivative reads its source in the other lanes at the same execution of
// the same instruction, as lanes running in step do:
// - dsx: the value of the right pixel minus the left one, dsy: the lower
//   pixel's minus the upper one (y grows downward);
// - coarse (rtx_coarse, rty_coarse and DX9's dsx and dsy): one difference
//   for the whole quad, taken on its first row (dsx) or column (dsy);
// - fine (rtx_fine, rty_fine and deriv_rtx, deriv_rty, whose granularity
//   DX10 leaves to the implementation): each pixel's own row (dsx) or
//   column (dsy);
// rounded once as a float subtraction of the operation table, then the
// destination's saturation.
//
// The evaluator runs one lane at a time, so a quad runs in rounds (as
// mir_quad.h's MIR quads do): each round runs the four lanes with the
// sources the round before recorded and records the sources it reads; when
// a round reads what it was given, every derivative read what its
// neighbours held there. Lanes that do not run the same derivatives the same
// number of times (a derivative under flow that splits the quad, or after a
// discard ended a lane) leave its value undefined: the quad is not settled.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "kit/hir_eval_ops.h"

namespace scmkit {

// One execution of a derivative: the instruction and how many times the lane
// ran it before -> its source's four channels.
using HirDerivativeSources = std::map<std::pair<const INSTR_DESCRIPTOR*, uint32_t>, std::array<uint32_t, 4>>;

// A run's place in its quad (HirEvaluator::quad).
struct HirQuadLane {
    uint32_t lane = 0;
    // What each lane of the quad recorded the round before (null: nothing yet).
    std::array<const HirDerivativeSources*, 4> given{};
    HirDerivativeSources seen;                      // what this run's derivatives read
    std::map<const INSTR_DESCRIPTOR*, uint32_t> times;
    bool missing = false;                           // a neighbour had no such execution
};

// The derivatives (DX9 dsx 91, dsy 92; DX10 deriv_rtx 139, deriv_rty 140,
// rtx_coarse 250, rtx_fine 251, rty_coarse 252, rty_fine 253). A run
// outside a quad fails. *handled is false for any other operation.
bool hirLowerDerivative(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled);

// Runs a quad: runLane(lane, quad) runs that lane's whole program with its
// quad state (cleared of what the run before saw) and returns false when
// the run failed, which ends the quad (false). (*settled)[lane]: every
// derivative of the lane's last run read its neighbours' values there;
// false for a lane whose neighbours did not run a derivative it ran, and
// for every lane of a quad that does not settle within the rounds a chain
// of derivatives needs.
bool hirRunQuad(const std::function<bool(uint32_t lane, HirQuadLane* quad)>& runLane, std::array<bool, 4>* settled);

}  // namespace scmkit
