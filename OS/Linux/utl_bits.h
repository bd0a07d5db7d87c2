// Bit helpers of the utl layer.
#pragma once

#include <cstdint>

extern "C" {

// 1 when value & (value - 1) is 0 (so 0 counts as a power of two), else 0.
uint32_t utlIsPow2(uint32_t value);
// Ceiling of log2: 0 for 0 and 1, 1 for 2, 2 for 3 and 4, 32 for 0xFFFFFFFF.
uint32_t utlNearestLog2(uint32_t value);

}  // extern "C"
