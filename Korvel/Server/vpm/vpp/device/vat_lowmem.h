// Memory for the auto-test harness's user-visible buffers: their addresses
// go into 32-bit reply words, so every block lies in the lowest 4 GiB of
// the address space. Each block is its own anonymous mapping (zero-filled);
// a size header sits in the page before the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// A zeroed block of size bytes below 4 GiB; null for a size of 0, above
// 1 GiB or when no such mapping can be had.
void* vatLowAlloc(uint64_t size);
// Releases a block of vatLowAlloc; null is ignored.
void vatLowFree(void* block);
// Blocks currently held (for the tests' leak checks).
size_t vatLowLive();
// The low 32 bits of a block's address (the whole address: every block lies
// below 4 GiB).
inline uint32_t vatLow32(const void* p) { return (uint32_t)(uintptr_t)p; }
