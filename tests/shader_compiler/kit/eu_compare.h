// Test kit of the shader compiler: a compiled shader's EU code run on the
// kit's EU interpreter against its MIR run at the constant-immediate
// entrance (corpus_kit.h, runWithOptions) over the same input sets: the
// emits and kills must agree, floats bit for bit, within one unit in the
// last place where the code holds a transcendental (the EU's sequence
// around them differs: the multiply-add that reduces an angle is split in
// two at back-patching).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"

namespace scmkit {

// "" when every input set agrees; else what went wrong ("the outputs
// differ", "the EU interpreter cannot run it: OPCODE: why", ...), with the
// details in *detail.
// The code and the input map come from one back-end run.
std::string euCompareWithMir(const BackendRun& code, const OptionRun& mir, const MirCompareOptions& options,
                             std::string* detail);

}  // namespace scmkit
