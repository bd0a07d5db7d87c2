// Test kit of the shader compiler: eval_snapped at HIR level
// (hir_eval_snapped.cpp).
#pragma once

#include "kit/hir_eval_ops.h"

namespace scmkit {

// eval_snapped (331): each channel of source 0 (after its swizzle)
// interpolated at the offset source 1's x and y give from the pixel centre,
// in sixteenths of a pixel: each the low four bits of its component, signed
// (-8 to 7), through HirEvaluator::interpolateAtOffset. *handled is false
// for any other operation.
bool hirLowerSnappedEvaluation(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled);

}  // namespace scmkit
