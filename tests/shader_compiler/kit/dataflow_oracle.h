// Test kit of the data-flow code: a seeded generator of random multi-routine
// MIR programs (calls, recursion, loops, if/else, predicated writes, all four
// register classes) and a naive oracle that computes reaching definitions at
// every read and the live definitions at every block's end from the same
// equations (the call, conditional-call and recursion rules, the
// predicated-redefinition rule) by plain round-robin iteration over explicit
// sets.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kit/flow_kit.h"

namespace scmkit {

// Routines of the program of `seed` (1 to 3).
uint32_t randomRoutineCount(uint32_t seed);

// Emits the program of `seed` into p (the kit must have randomRoutineCount
// routines), links it, builds blocks and flow graphs (unreachable routines
// dropped) and sets the recursion flags and masks of the call graph.
// Returns the built result.
int32_t buildRandomProgram(MirKit& kit, FlowProgram& p, uint32_t seed);
// Only emits and links it (the shader must have randomRoutineCount routines).
void emitRandomProgram(SCM_SHADER_INFO_KRV* sh, FlowProgram& p, uint32_t seed);
// The recursion flags and masks of the call graph the built blocks hold.
void setRecursionFromBlocks(SCM_SHADER_INFO_KRV* sh);

// One read: instruction, operand slot, channel.
typedef std::tuple<const MIR_INST_KRV*, uint32_t, uint32_t> ReadKey;
typedef std::map<ReadKey, std::set<uint32_t>> ReadMap;

// The reaching definitions of every read of the current class by the oracle,
// from the class's definition table and the blocks.
ReadMap oracleReaching(SCM_SHADER_INFO_KRV* sh);
// The same read by read from the usage chains of the current class.
ReadMap chainsReaching(SCM_SHADER_INFO_KRV* sh);

// Live definitions at the end of every solved block, (routine, block) -> set.
typedef std::map<std::pair<uint32_t, uint32_t>, std::set<uint32_t>> LiveMap;
// By the oracle, from the usage chains of the current class (0 or 1).
LiveMap oracleLiveOut(SCM_SHADER_INFO_KRV* sh);
// The solutions of the routines' flow records after a liveness solve.
LiveMap solvedLiveOut(SCM_SHADER_INFO_KRV* sh);

// Readable differences of two maps ("" when equal); empty sets count as absent.
std::string diffReads(const ReadMap& want, const ReadMap& got);
std::string diffLive(const LiveMap& want, const LiveMap& got);

}  // namespace scmkit
