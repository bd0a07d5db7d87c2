// Test kit of the shader compiler: the memory effects of a run (stores,
// reductions and synchronisations, as the MIR and EU runs log them) split
// into one stream per resource, in which the order of the run holds.
//
// The memory model the compiler schedules by: accesses to one UAV keep their
// order, and so do the accesses to shared memory; accesses to different UAVs,
// or to a UAV and shared memory, may pass each other (the EU orders them only
// through a synchronisation). A synchronisation belongs to every stream it
// orders (SYNC: all of them; GM_SYNC: the UAV streams) and to a stream of the
// synchronisations alone, so two runs agree on where each one stands.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "kit/mir_interpreter.h"

namespace scmkit {

// Stream keys: kEffectStreamSync, kEffectStreamShared, or kEffectStreamUav + u
// for UAV u.
constexpr uint32_t kEffectStreamSync = 0;
constexpr uint32_t kEffectStreamShared = 1;
constexpr uint32_t kEffectStreamUav = 2;

// The streams of a log. Every stream a synchronisation orders and that
// either run has must be asked for: `uavs` names the UAVs of both runs.
std::map<uint32_t, std::vector<MirEvent>> effectStreams(const std::vector<MirEvent>& log,
                                                        const std::vector<uint32_t>& uavs);
// The UAVs a log touches.
std::vector<uint32_t> effectUavs(const std::vector<MirEvent>& log);

}  // namespace scmkit
