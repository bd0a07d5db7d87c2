// Test kit of the shader compiler: a seeded generator of whole shader-model
// 5 vertex-shader token streams, compiled through the entry point by the
// EU-level random check (test_eu_random.cpp): float and integer ALU
// instructions on four temporaries with random swizzles, write masks,
// modifiers and saturation, IF/ELSE on a temporary's channel (nested),
// optionally counted LOOPs that leave by BREAKC, reading the input v0 and
// writing the outputs o0 (the position) to o2.
#pragma once

#include <cstdint>
#include <vector>

namespace scmkit {

struct TokenShape {
    uint32_t statements = 12;   // top-level statements
    uint32_t maxDepth = 2;      // nesting of IFs and LOOPs
    bool loops = false;         // counted LOOPs with BREAKC
};

std::vector<uint32_t> generateTokenProgram(uint32_t seed, const TokenShape& shape = TokenShape());

}  // namespace scmkit
