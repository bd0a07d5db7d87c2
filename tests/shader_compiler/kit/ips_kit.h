// Test kit of the IPS scheduler: seeded random programs of ALU work, samples
// and special-function instructions (optionally with forward branches, so a
// routine has several blocks), prepared up to the data-flow analysis, and
// the DAG edges of every block as pairs of instructions.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "kit/flow_kit.h"
#include "scm_ipsdag.h"

namespace scmkit {

struct IpsProgramShape {
    uint32_t instructions = 40;   // body instructions
    bool branches = false;        // forward conditional branches between chunks
    bool samples = true;
    bool wide = false;            // mostly four-channel work (many live groups)
};

// Emits the program of `seed` into routine 0, links it, builds blocks and
// flow graphs and runs the data-flow analysis. Returns the first failure.
int32_t buildIpsProgram(MirKit& kit, FlowProgram& p, uint32_t seed, const IpsProgramShape& shape = IpsProgramShape());

// The instructions of block b of routine r in list order.
std::vector<MIR_INST_KRV*> blockInsts(SCM_SHADER_INFO_KRV* sh, uint32_t r, uint32_t b);

// Builds block b's DAG with its analyses (a DAG of its own, released again)
// and returns every edge as (producer, consumer) instructions.
std::set<std::pair<MIR_INST_KRV*, MIR_INST_KRV*>> ipsDagEdges(SCM_SHADER_INFO_KRV* sh, uint32_t r, uint32_t b);

}  // namespace scmkit
