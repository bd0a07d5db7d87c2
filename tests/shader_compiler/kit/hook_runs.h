// Test kit: a compile that reaches a pass the entry's option mask keeps off.
// The stage hook (StageLog with setOptions) gives the compile the option word
// of an ordinary compile of the same stream plus the extra bits; the
// program runs on the MIR interpreter at the entrance of the pass and at the
// entrance of the stage after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/mir_compare.h"

namespace scmkit {

struct HookedPassRun {
    uint64_t ordinaryWord = 0;           // the option word of the compile without the extra bits
    bool reached = false;                // the pass's stage was entered
    std::string next;                    // the stage entered after it
    std::vector<MirRunRecord> at, after; // one per input set
    int32_t result = 0;
    size_t liveBlocks = 0;
    bool ran() const;                    // every run at the entrance finished
};

// `inspect` (when given) sees the shader at the pass's entrance (false) and
// at the next stage's (true).
HookedPassRun runPassThroughHook(const std::vector<uint32_t>& tokens, uint64_t extraBits, const std::string& stage,
                                 const MirCompareOptions& options,
                                 const std::function<void(SCM_SHADER_INFO_KRV*, bool)>& inspect = nullptr,
                                 bool outputRecord = true);

}  // namespace scmkit
