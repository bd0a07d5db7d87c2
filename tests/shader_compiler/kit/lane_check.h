// Test kit of the shader compiler: the lane check of uniform-branch marks.
// The program runs once per lane on the MIR interpreter (constants shared by
// every lane, inputs and loads of each lane its own); every compare branch
// that ends a block with noIfConversion is watched, and a branch that goes
// one way in one lane and the other way in another lane, the n-th time each
// reaches it, is reported.
#pragma once

#include <cstdint>
#include <string>

#include "scm_internal.h"

namespace scmkit {

struct LaneCheckResult {
    bool ran = false;           // every lane ran to its end
    std::string error;          // why a lane did not run
    std::string divergence;     // the first divergent marked branch, "" when none
    uint32_t watched = 0;       // marked compare branches watched
    uint64_t decisions = 0;     // decisions of watched branches over all lanes
};

// Routine 0 of the shader, `lanes` times. The program is left as it was.
LaneCheckResult laneCheck(SCM_SHADER_INFO_KRV* sh, uint32_t lanes = 8, uint64_t stepBudget = 200000);

}  // namespace scmkit
