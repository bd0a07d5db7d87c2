// Byte addressing of NV12 surfaces on the CPU, linear and tiled: the luma
// plane and the interleaved chroma pairs after it. The CPU blit and the CPU
// clear address NV12 the same way, so that a clear and a copy agree.
#pragma once

#include <cstdint>

#include "rm_layout.h"
#include "rm_resource.h"

struct RmNv12Side {
    const RM_RESOURCE_KRV* r;
    const RM_SUBRESOURCEINFO_KRV* s;
    uint32_t bpe;

    bool Tiled() const { return rmFlagTest(r->Flags, RM_FLAG_TILED); }
    // Byte offset of component k (0 U, 1 V) of chroma column c, chroma row y.
    uint64_t At(uint32_t c, uint32_t y, uint32_t k) const
    {
        if (!Tiled()) return (uint64_t)s->Height * s->Pitch + (uint64_t)y * s->Pitch + 2ull * c + k;
        const uint32_t x = (c / 8u) * 16u + (c % 8u) + 8u * k;
        return rmiCalcAddrNV12Offset_krv(r, s, s->pSlices, bpe, x, y, 0, false);
    }
    uint64_t Luma(uint32_t x, uint32_t y) const
    {
        if (!Tiled()) return (uint64_t)y * s->Pitch + ((uint64_t)x * bpe + 7) / 8;
        return rmiCalcAddrNV12Offset_krv(r, s, s->pSlices, bpe, x, y, 0, true);
    }
};
