// Test kit of the shader compiler: the HIR evaluator's operations that read
// or write the run's memories (resource queries, UAV and shared-memory
// accesses, the compute ids), lowered outside hir_evaluator.cpp on what a
// run lends them: its operands, its destinations and its memory model.
#pragma once

#include <cstdint>
#include <string>

#include "kit/hir_evaluator.h"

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
