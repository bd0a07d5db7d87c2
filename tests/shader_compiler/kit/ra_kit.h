// Test kit of the register allocators: a fixture that builds a program's
// blocks, data flow and interference graph, the graph invariants (symmetry,
// degrees), and the allocation checker run after every allocation.
#pragma once

#include <cstdint>
#include <string>

#include "kit/flow_kit.h"
#include "scm_ra.h"

namespace scmkit {

// Data flow of class `cls` on built blocks, then the graph of its webs.
int32_t buildGraph(SCM_SHADER_INFO_KRV* sh, uint32_t cls, COLORING_INFO_KRV* g);

// Problems of a graph, "" when none: the matrix is symmetric, has no
// self-edges and no bits beyond the nodes, and every node's degree is the
// number of bits of its row (unless `degrees` is false: a colouring leaves
// the removed nodes' degrees at 0 and puts back only the matrix).
std::string checkGraph(const COLORING_INFO_KRV* g, bool degrees = true);

// Guards m by predicate p (slot 3).
MIR_INST_KRV* guard(MIR_INST_KRV* m, uint32_t p, uint32_t negate = 0);

// One program in routine 0 of a kit, built up to the graph of one class.
class GraphFixture {
public:
    explicit GraphFixture(uint32_t cls = SCM_CLASS_CRF, uint32_t versionToken = 0xFFFF0500u, uint32_t routines = 1)
        : kit(versionToken, routines), program(kit), cls_(cls) {}
    ~GraphFixture();
    MirKit kit;
    FlowProgram program;
    COLORING_INFO_KRV graph{};

    // reg = an immediate (a definition of its own, not a read without one).
    MIR_INST_KRV* load(uint32_t reg, uint32_t value = 0);
    // Input register of slot and channel written by a MOVIMM.
    MIR_INST_KRV* input(uint32_t slot, uint32_t channel);
    // Predicate p = (r > 0.0).
    MIR_INST_KRV* compare(uint32_t p, uint32_t r);
    // Links, builds blocks, data flow and the graph.
    int32_t build();

private:
    uint32_t cls_;
    bool built_ = false;
};

// ---------------------------------------------------------------------------
// Executable programs for the allocators (routine 0): every register is set by
// a MOVIMM before it is read, so the webs keep them; the program ends by
// writing sums of the registers to the outputs.
// ---------------------------------------------------------------------------
struct AllocProgramOptions {
    uint32_t seed = 0;
    uint32_t vectors = 4;      // temporaries: vectors x 4 registers, all live from the start
    uint32_t predicates = 2;   // predicates 4100 + 4k, all live from their compare to the end
    uint32_t items = 12;       // body items
    bool branches = true;      // diamonds and counted loops among the items
    uint32_t outputs = 4;      // output vectors written at the end
};
void emitAllocProgram(FlowProgram& p, const AllocProgramOptions& o);

// Both allocators as the pipeline runs them; the first negative result.
int32_t allocateRegisters(SCM_SHADER_INFO_KRV* sh);

// ---------------------------------------------------------------------------
// Allocation checker. The allocators call the hook with their coloured graph
// before they free it; the checker keeps the problems it finds.
// ---------------------------------------------------------------------------
class AllocationChecker {
public:
    AllocationChecker();
    ~AllocationChecker();
    // Problems found so far, "" when none.
    std::string problems;
    uint32_t crfRuns = 0, predRuns = 0;
    // Checks one coloured graph of the current class with K colours.
    void check(SCM_SHADER_INFO_KRV* sh, const COLORING_INFO_KRV* g, uint32_t cls, uint32_t K);

private:
    static void hook(void* user, SCM_SHADER_INFO_KRV* sh, const COLORING_INFO_KRV* g, uint32_t cls, uint32_t K);
};

}  // namespace scmkit
