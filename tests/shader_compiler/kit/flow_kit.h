// Test kit of the flow and data-flow code: a MIR program builder over the
// routines of a MirKit, the invariant checker run after every block and
// flow-graph build, and reference (recursive) walks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_controlflow.h"
#include "scm_stages.h"

namespace scmkit {

// Builds the MIR lists of a MirKit's routines instruction by instruction. The
// routines' lists are chained into one shader list in routine order.
class FlowProgram {
public:
    // The routine records count as allocated, so routines dropped as
    // unreachable are released with the others.
    explicit FlowProgram(SCM_SHADER_INFO_KRV* sh) : sh_(sh), lists_(sh->routineCount) {
        if (sh->compileState->routineCapacity < sh->routineCount)
            sh->compileState->routineCapacity = sh->routineCount;
    }
    explicit FlowProgram(MirKit& kit) : FlowProgram(kit.shader()) {}

    // Appends an instruction to routine r.
    MIR_INST_KRV* emit(uint32_t r, uint32_t opcode, uint32_t flowType = SCM_FLOW_NONE);
    // A plain ALU instruction: dst = src0 op src1 (class-0 registers, kind 0).
    MIR_INST_KRV* alu(uint32_t r, uint32_t dst, uint32_t src0, uint32_t src1 = SCM_NONE);
    // A branch of the flow type to `target` (fixed up by link()).
    MIR_INST_KRV* branch(uint32_t r, uint32_t opcode, uint32_t flowType, MIR_INST_KRV* target);
    // dst = immediate (MOVIMM, kind 0).
    MIR_INST_KRV* movImm(uint32_t r, uint32_t dst, uint32_t value);
    // A compare-and-branch IB of the flow type: reg <cmp> immediate (target set later).
    MIR_INST_KRV* cond(uint32_t r, uint32_t flowType, uint32_t reg, uint32_t cmp, uint32_t value);
    // A call of routine `callee` through a one-body interface (label = callee).
    MIR_INST_KRV* call(uint32_t r, uint32_t callee, bool conditional = false);
    // Links the lists, sets the routines' first and last instructions and the
    // branch-target marks, gives routine r label r and enters the interfaces.
    void link();

    const std::vector<MIR_INST_KRV*>& list(uint32_t r) const { return lists_[r]; }

private:
    SCM_SHADER_INFO_KRV* sh_;
    std::vector<std::vector<MIR_INST_KRV*>> lists_;
    std::vector<uint32_t> callees_;
};

// Builds blocks (mode) and flow graphs of every routine as the pipeline does:
// blocks, unreachable routines when there are several, flow graphs.
int32_t buildAll(SCM_SHADER_INFO_KRV* sh, int32_t mode = 0, bool removeRoutines = true);

// Problems of routine r's blocks and flow graph, "" when none: successor and
// predecessor entries agree, every instruction of the routine is stamped with
// its routine and block, a spare unused record follows the last block, block
// instruction ranges tile the routine's list, branch target block indices
// agree with the target instructions.
std::string checkFlow(SCM_SHADER_INFO_KRV* sh, uint32_t r);
// checkFlow of every routine.
std::string checkAllFlow(SCM_SHADER_INFO_KRV* sh);

// What the pipeline runs from predicate clearing to the rebuild: predicate
// clearing, if-conversion, predicate merging of every routine, then blocks
// (mode 1) and flow graphs again.
int32_t ifConvertAndRebuild(SCM_SHADER_INFO_KRV* sh);

// Recursive reference walks over the successor slots (the textbook shape),
// for comparison with the explicit-stack walks.
void referencePreOrder(BASIC_BLOCK* blocks, uint32_t b, std::vector<uint32_t>& out);
void referencePostOrder(BASIC_BLOCK* blocks, uint32_t b, std::vector<uint32_t>& out);

}  // namespace scmkit
