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
    int guarded = 0;        // a branch under a predicate guard or on a predicate (B, BL, IFANY, IFALL)
    int calls = 0;          // BL or IBL
    int loopCounter = 0;    // IBLPC, or the LPCMP / LPCMPI it is encoded as
    int delaySlots = 0;     // a branch with filled delay slots
    int samples = 0;        // a sampling word
    int indexedWrites = 0;  // a destination of the indexed register file or an emit through an index
    int callsInLoops = 0;   // BL or IBL between a backward branch's target and the branch
    int routines = 0;       // calls to two or more different routines
    int branchGroups = 0;   // a branch word tied into a group with the words before it
};

// Adds one seed's code to the counts (words that do not decode are skipped).
void euCensusAdd(const std::vector<uint64_t>& words, EuCensus* c);

}  // namespace scmkit
