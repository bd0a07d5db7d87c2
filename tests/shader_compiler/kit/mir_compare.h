// Test kit of the shader compiler: checking a MIR pass by running the
// program before and after it on the interpreter over a fixed series of
// input sets (signed zeros, NaNs, denormals, small and large integers,
// random bits), and comparing, bit for bit, every live-out register (all
// four channels), the outputs, the emits and kills, and the memory effects
// (stores, reductions, synchronisations) in order. Program inputs are the
// registers the program reads without any instruction of it writing them:
// they are seeded per set; a read of a register the program does write, but
// not before that read, fails the run (a use before its definition). A
// program that leaves nothing to compare fails the check. The webs turn reads
// without a definition into immediates (scmMakeWebs_krv), so a program that
// is checked across them takes its inputs from loads.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/mir_interpreter.h"

namespace scmkit {

struct MirCompareOptions {
    int inputSets = 16;
    uint32_t routine = 0;   // the routine the program starts in
    // Live-out vector registers (kind, register): the four channels of each.
    std::vector<std::pair<uint32_t, uint32_t>> liveOut;
    bool compareOutputs = true;      // kind-0 registers of the output ranges the runs wrote
    bool compareAllWritten = false;  // every kind-0 register the before run wrote
    // The after run in allocated mode, with this mapper (none: the
    // compiler's MIR-to-LIR mapping).
    bool afterAllocated = false;
    bool beforeAllocated = false;   // the before run in allocated mode too (same mapper)
    std::function<bool(const MIR_INST_KRV&, uint32_t reg, bool isSource, uint32_t* phys)> afterMapper;
    // Extra set-up of every run (memories, registers), before and after.
    std::function<void(int set, MirInterpreter&)> setUp;
    uint64_t stepBudget = 200000;
    std::vector<uint64_t> setBudgets;   // per input set, where given (else stepBudget)
    // Both runs under the interpreter's pending-result model; a run that
    // reads a long-latency result before a wait fails.
    bool pendingResults = false;
    // Both runs read forwarded sources strictly, by kind (MirInterpreter::strictForwards).
    bool strictForwards = false;
    // Float tolerance (for float programs whose passes may reorder or
    // contract arithmetic): compared values and emitted values that differ
    // agree when both are normal floats at most floatUlps units in the last
    // place apart (kitFloatsClose; integers below 2^23 stay exact); the
    // input values and the memories' values are then normal floats of
    // magnitude 2^-8 to 2^8 (kitBoundedFloat: no NaN, infinity, zero,
    // denormal or -0.0; integer inputs become such floats too). 0: bit for
    // bit.
    uint32_t floatUlps = 0;
    // Float tolerance of named registers, for rewrites of expression trees
    // (reassociation, folding) that round differently: (kind, register) of
    // a vector -> the ulps its four channels may differ by (mirTolerate:
    // kMirUlpsPerTreeLevel per level of the tree that computes it). A named
    // register is compared too. The tolerance holds where, in both runs,
    // the register's last write was a float result
    // (MirInterpreter::floatResults) and both values are normal floats;
    // integer and logic results, loads, inputs and every register not named
    // compare bit for bit (unless floatUlps says otherwise).
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> registerUlps;
    // Inputs and the memories' derived values as finite positive floats of
    // one binade, [1, 2) (kitOneBinadeFloat; predicates stay 0 or all
    // ones): nothing cancels, overflows or becomes a denormal, and RCP,
    // RSQ and LOG stay finite, so two roundings of one expression agree
    // within a few ulps.
    bool oneBinadeInputs = false;
    // Runs of input sets 4q .. 4q + 3 as the lanes 0-3 of a 2x2 pixel quad,
    // a derivative (DEALI) reading the other lanes' values
    // (mirRecordQuadRuns, mir_quad.h); mirRecordRuns only.
    bool quads = false;
    // Direct3D 9 floats: the EU-against-MIR comparison (eu_compare.h) takes
    // two output floats that differ by less than the smallest normal as
    // equal (see euCompareWithMir for why).
    bool dx9Floats = false;
    // What the memories of every run hold for the program (loop bounds, the
    // thread-group size; see kit_memory.h): the corpus runs take it from
    // mirMemoryLayout of the program they capture.
    KitMemoryLayout layout;
};

// The memory layout of a program: the thread-group size it declares, and the
// constants its loops' exit tests compare with. A loop is the span from a
// branch's target back up to the branch, in one routine; an exit test is a
// compare there (FCMP, ICMP, ICMPI or a compare-and-branch) reading a
// constant directly or through a register a plain copy of that constant
// (FMOV or MOV) wrote; a float compare reads it as a float.
KitMemoryLayout mirMemoryLayout(SCM_SHADER_INFO_KRV* sh);

// The tolerance of one tree level, and the naming of a register computed
// by a tree of `levels` levels.
constexpr uint32_t kMirUlpsPerTreeLevel = 4;
inline void mirTolerate(MirCompareOptions& o, uint32_t kind, uint32_t reg, uint32_t levels) {
    o.registerUlps[{kind, reg & ~3u}] = kMirUlpsPerTreeLevel * levels;
}

// The value input set `set` gives register (kind, reg); predicates get 0 or all ones.
uint32_t mirInputValue(int set, uint32_t kind, uint32_t reg);
const char* mirInputSetName(int set);

// The whole program of a shader as a listing (each routine in turn).
std::string mirProgramListing(SCM_SHADER_INFO_KRV* sh);

// Runs the program before and after `pass` (which rewrites the shader's MIR
// in place) and compares the results.
::testing::AssertionResult mirSameResults(SCM_SHADER_INFO_KRV* sh, const std::function<void()>& pass,
                                          const MirCompareOptions& options = MirCompareOptions());

// Compares two programs (for example one built twice, once with a change).
::testing::AssertionResult mirSameResults(SCM_SHADER_INFO_KRV* before, SCM_SHADER_INFO_KRV* after,
                                          const MirCompareOptions& options = MirCompareOptions());

// What one run of a program left: the compared registers, the output
// registers written, the emits and kills (or why the run failed).
struct MirRunRecord {
    bool ok = false;
    std::string error;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> values;   // (kind, register) -> value
    std::set<std::pair<uint32_t, uint32_t>> floatValues;         // those a float result wrote last
    std::set<std::pair<uint32_t, uint32_t>> outputs;
    std::vector<MirEvent> events;
    std::vector<MirEvent> effects;   // stores, reductions, synchronisations in order
    bool killed = false;
    uint64_t steps = 0;   // instructions the run executed
    // 4: the run was a lane of a 2x2 quad whose derivatives read the other
    // lanes' values (MirCompareOptions::quads); 1: a run of its own.
    uint32_t quadLanes = 1;
};
// The runs of a program over every input set, kept for comparing with the
// runs of another program that cannot exist at the same time (two compiles).
std::vector<MirRunRecord> mirRecordRuns(SCM_SHADER_INFO_KRV* sh, const MirCompareOptions& options = MirCompareOptions());
// A run that failed only because the step budget ran out (a program that
// does not finish): an outcome to compare, not a failure to run.
bool mirRunUnfinished(const MirRunRecord& run);
// The first difference of two programs' runs, "" when none (a failed run is one).
std::string mirRunsDifference(const std::vector<MirRunRecord>& before, const std::vector<MirRunRecord>& after,
                              const MirCompareOptions& options = MirCompareOptions());

}  // namespace scmkit
