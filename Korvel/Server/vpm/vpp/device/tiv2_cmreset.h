// The engine reset of the chip device's command buffers: the patch slots of
// an engine are sized from the chip device's broadcast at the first reset.
#pragma once

#include <cstdint>

extern "C" {

// Allocates the engine's patch slots at its first call, then resets the engine.
void cmResetExt(void* hService, uint32_t engine);

}  // extern "C"
