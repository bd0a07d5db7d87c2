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
    bool groups = false;          // some neighbouring ALU instructions form combinations (one node)
    bool scratch = false;         // spill-slot stores and loads (ITMS, ITML)
    bool stages = false;          // ALU work also of the post stage (MAX, MIN)
    bool fmad = false;            // with stages: FMAD too
    bool outputs = false;         // every vector is moved to an output register at the end
};

// Emits the program of `seed` into routine 0, links it, builds blocks and
// flow graphs and runs the data-flow analysis. Returns the first failure.
int32_t buildIpsProgram(MirKit& kit, FlowProgram& p, uint32_t seed, const IpsProgramShape& shape = IpsProgramShape());
int32_t buildIpsProgram(SCM_SHADER_INFO_KRV* sh, FlowProgram& p, uint32_t seed,
                        const IpsProgramShape& shape = IpsProgramShape());

// The instructions of block b of routine r in list order.
std::vector<MIR_INST_KRV*> blockInsts(SCM_SHADER_INFO_KRV* sh, uint32_t r, uint32_t b);

// Builds block b's DAG with its analyses (a DAG of its own, released again)
// and returns every edge as (producer, consumer) instructions.
std::set<std::pair<MIR_INST_KRV*, MIR_INST_KRV*>> ipsDagEdges(SCM_SHADER_INFO_KRV* sh, uint32_t r, uint32_t b);

// One hand-built block (routine 0, block 2 after the build): CLD with an
// immediate address, SAMP (all four channels, coordinates x and y) or a
// plain instruction with register sources.
struct IpsBlock {
    MirKit kit;
    FlowProgram p{kit};
    std::vector<MIR_INST_KRV*> v;
    MIR_INST_KRV* add(uint32_t op, uint32_t dst, uint32_t a = SCM_NONE, uint32_t b = SCM_NONE, uint32_t reps = 0);
    // Links, builds blocks and flow graphs and runs the data-flow analysis.
    int32_t build();
};

// A DAG built for one block with the scheduler's analyses up to the check
// information; released on destruction.
struct IpsDag {
    SCM_SHADER_INFO_KRV* sh;
    DAG_tag* dag = nullptr;
    uint32_t block;
    IpsDag(SCM_SHADER_INFO_KRV* s, uint32_t b, bool analyse = true);
    ~IpsDag();
    // The edge between the nodes of two instructions, or null.
    DAG_EDGE_KRV_tag* edge(const MIR_INST_KRV* from, const MIR_INST_KRV* to) const;
    // Conflict types (bit 1 << type) and classes behind that edge.
    uint32_t types(const MIR_INST_KRV* from, const MIR_INST_KRV* to) const;
    uint32_t node(const MIR_INST_KRV* m) const { return m->dagNode; }
};

}  // namespace scmkit
