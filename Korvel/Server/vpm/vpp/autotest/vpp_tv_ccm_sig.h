// Read-back of the colour-correction statistics the engine leaves in the
// signature allocation.
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"

struct TIV2Server_krv;

// Maps the allocation for reading and copies length bytes from byte offset
// into out. Returns 1, or 0 (out unchanged) when the allocation cannot be
// mapped, out is null or the range lies outside the allocation.
int GetCCMSigData(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocation, uint32_t offset,
                  void* out, uint32_t length);
