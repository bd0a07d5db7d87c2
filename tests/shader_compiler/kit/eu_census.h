// Test kit of the shader compiler: what compiled EU code holds, counted over
// the seeds of a random check that agree at EU level, so that a shape of a
// generator that stops reaching the EU (a loop-counter branch, a filled
// delay slot) shows in the counts.
#pragma once

#include <cstdint>
#include <vector>

namespace scmkit {

// The number of seeds with at least one such word.
struct EuCensus {
    int agree = 0;          // the seeds added
    int loops = 0;          // a backward branch
    int flagWrites = 0;     // a word that sets the condition flags
    int indexed = 0;        // an operand of the indexed register file
    int guarded = 0;        // a branch under a predicate guard
    int calls = 0;          // BL or IBL
    int loopCounter = 0;    // IBLPC
    int delaySlots = 0;     // a branch with filled delay slots
    int samples = 0;        // a sampling word
};

// Adds one seed's code to the counts (words that do not decode are skipped).
void euCensusAdd(const std::vector<uint64_t>& words, EuCensus* c);

}  // namespace scmkit
