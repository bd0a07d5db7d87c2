// Test kit of the shader compiler: the HIR evaluator's operations that read
// or write the run's memories (resource queries, UAV and shared-memory
// accesses, the compute ids), lowered outside hir_evaluator.cpp on what a
// run lends them: its operands, its destinations and its memory model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/hir_evaluator.h"
#include "kit/mir_interpreter.h"

namespace scmkit {

// What an operation lowered here may use of the run that executes it.
class HirRunAccess {
public:
    virtual ~HirRunAccess() = default;
    virtual SCM_SHADER_INFO_KRV* shader() const = 0;
    virtual HirEvaluator& evaluator() = 0;
    // The four channels of source `slot` after its swizzle; an operation
    // lowered here takes no source modifier.
    virtual bool operand(const INSTR_DESCRIPTOR* h, uint32_t slot, uint32_t out[4]) = 0;
    // The same with a float operation's source modifiers applied.
    virtual bool floatOperand(const INSTR_DESCRIPTOR* h, uint32_t slot, uint32_t out[4]) = 0;
    // Writes destination d under its write mask (saturation and result
    // shifts only on float results).
    virtual bool result(const INSTR_DESCRIPTOR* h, uint32_t d, const uint32_t v[4], bool floatResult) = 0;
    // Fails the run; false.
    virtual bool refuse(const std::string& why) = 0;
};

// The resource queries: resinfo, bufinfo, sample_info (hir_eval_resources.cpp).
// *handled is false for any other operation. False when the run failed.
bool hirLowerResourceQuery(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled);

}  // namespace scmkit

namespace scmkit {

// UAV and thread-group shared-memory loads, stores and atomics, and sync
// (hir_eval_memory.cpp): the run's memory model's cells, and the effect
// log (HirEvaluator::effects). *handled is false for any other operation.
bool hirLowerMemoryOp(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled);

// "" when the effect logs of an HIR run and an EU run agree per resource
// (kit/effect_streams.h): the same stores, shared-memory writes (one dword
// at a time), reductions (by operation, whichever family's code names it)
// and synchronisations in each stream's order; stored values within `ulps`
// as hirValuesClose says. Else the first difference.
std::string hirEffectsDifference(const std::vector<MirEvent>& hir, const std::vector<MirEvent>& eu, uint32_t ulps);

// A compute shader's system value: the thread id (79), the thread-group id
// (80), the thread id in the group (81) and its flattened form (83), channel
// c; `inGroup` the thread id in the group as the input memory holds it
// (its input slot). False when `kind` is none of these.
bool hirComputeId(const SCM_SHADER_INFO_KRV* sh, const MirMemory& memory, uint32_t kind, uint32_t c,
                  const uint32_t inGroup[3], uint32_t* value);

}  // namespace scmkit

namespace scmkit {

// A domain shader's domain point, channel c (hir_eval_stages.cpp), from the
// tessellator's system value as the input memory holds it: u and v unsigned
// fixed point with 16 fraction bits, w (the third barycentric of a
// triangle domain) 1 - (u + v), each sum rounded to float.
uint32_t hirDomainPoint(const uint32_t fixedPoint[2], uint32_t c);

// eval_centroid and eval_sample_index (hir_eval_stages.cpp): each channel
// of source 0 (after its swizzle) interpolated at the centroid or at the
// sample source 1's x names, through HirEvaluator::interpolateAt. *handled
// is false for any other operation.
bool hirLowerEvaluation(HirRunAccess& run, const INSTR_DESCRIPTOR* h, bool* handled);

}  // namespace scmkit
