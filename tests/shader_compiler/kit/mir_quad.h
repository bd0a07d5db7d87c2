// Test kit of the shader compiler: MIR runs of a pixel shader in 2x2 quads.
// Input sets 4q .. 4q + 3 are the lanes 0-3 of quad q (lane 0 the pixel
// (x, y), 1 (x + 1, y), 2 (x, y + 1), 3 (x + 1, y + 1)), each reading its
// own inputs and memories; a derivative's DEALI gives each lane source 0 of
// the lane its selector names (2 bits per lane, lane 0 in bits 0-1), taken
// at the same execution of the same instruction in that lane, as the lanes
// of a quad running in step do.
//
// The MIR interpreter runs one lane at a time, so the quad is run in
// rounds: each round runs the four lanes with the DEALI sources the round
// before recorded, and records the sources it sees. When a round's sources
// are those it was given, every DEALI read what its neighbours held at that
// point and the round's runs are the quad's (a chain of derivatives settles
// in one round per link). A quad whose lanes do not all reach a DEALI the
// same number of times (a derivative under flow that splits the quad: its
// value is undefined) runs its lanes alone, with the single-lane model, and
// its records say so (MirRunRecord::quadLanes 1).
#pragma once

#include <vector>

#include "kit/mir_compare.h"

namespace scmkit {

// The runs of every input set (options.inputSets, a multiple of 4; other
// sets run alone), as mirRecordRuns gives them without `quads`.
std::vector<MirRunRecord> mirRecordQuadRuns(SCM_SHADER_INFO_KRV* sh, const MirCompareOptions& options);

}  // namespace scmkit
