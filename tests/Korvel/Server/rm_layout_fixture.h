// Resources laid out by the real layout functions in a block of their own,
// for the tests of the layout and of its readers.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "Korvel/Server/rm_layout.h"

namespace rmtest {

inline RM_LAYOUT_ENV_KRV DefaultEnv()
{
    RM_LAYOUT_ENV_KRV env;
    rmInitLayoutEnv_krv(&env);
    return env;
}

inline RM_RESOURCE_FLAGS_KRV Flags(std::initializer_list<unsigned> bits, uint32_t tilingRequest = 0)
{
    RM_RESOURCE_FLAGS_KRV f{};
    for (unsigned b : bits) rmFlagSet(f, b);
    rmFlagSetField(f, RM_FLAG_TILING_REQ_SHIFT, 3, tilingRequest);
    return f;
}

// A resource description as a creator writes it.
struct Desc {
    uint32_t Dimension = RM_DIMENSION_2D;
    uint32_t Format = HW_FMT_B8G8R8A8;
    uint32_t Width = 64, Height = 64, Depth = 1;
    uint32_t MipLevels = 1, ArraySize = 1, SubResources = 0;  // 0: mips x array
    uint32_t SampleCount = 0;
    uint32_t StructureStride = 0;
    uint32_t VideoUsage = 0;
    RM_RESOURCE_FLAGS_KRV Flags{};
};

// A resource laid out in its own block and run through property
// derivation, sub-resource information and placement.
class Built {
public:
    Built(const RM_LAYOUT_ENV_KRV& env, const Desc& d, bool place = true)
    {
        RM_RESOURCE_KRV head{};
        head.Pool = RM_POOL_VIDEO;
        head.Dimension = d.Dimension;
        head.Width = d.Width;
        head.Height = d.Height;
        head.Depth = d.Depth;
        head.MipLevels = d.MipLevels;
        head.ArraySize = d.ArraySize;
        head.SubResourceCount = d.SubResources != 0 ? d.SubResources : d.MipLevels * d.ArraySize;
        head.SampleCount = d.SampleCount;
        head.StructureStride = d.StructureStride;
        head.VideoUsage = d.VideoUsage;
        head.Flags = d.Flags;
        head.Hw_Surf_Format = d.Format;
        RMARG_CALC_KRV calc;
        rmiCalcArgFromResource_krv(&head, &calc);
        Size = rmCalcPrivateResourceSize_krv(&env, &calc);
        if (Size == 0) {
            Result = QV_E_INVALIDARG;
            return;
        }
        Storage.assign(Size / 8 + 1, 0xA5A5A5A5A5A5A5A5ull);
        std::memcpy(Storage.data(), &head, RM_DESCRIPTION_BLOCK_SIZE);
        Result = rmiLayoutPrivateBlock_krv(&env, R(), Size);
        if (Result == QV_OK) Result = rmiUpdateResourceInfo_krv(&env, R());
        if (Result == QV_OK) Result = rmiUpdateSubResourceInfo_krv(&env, R());
        if (Result == QV_OK && place) Result = rmiCalcResourceLayout_krv(&env, R());
    }
    RM_RESOURCE_KRV* R() { return reinterpret_cast<RM_RESOURCE_KRV*>(Storage.data()); }
    RM_SUBRESOURCEINFO_KRV& Sub(uint32_t i) { return R()->pSubResources[i]; }
    uint64_t AllocSize() { return R()->pAllocations[0].Size; }
    bool Has(unsigned bit) { return rmFlagTest(R()->Flags, bit); }

    uint32_t Size = 0;
    QVRESULT Result = QV_OK;
    std::vector<uint64_t> Storage;
};

// Pseudo-random bytes (a fixed sequence per seed).
inline std::vector<uint8_t> Noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1u;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = (uint8_t)(x >> 24);
    }
    return v;
}

// A laid-out surface with host memory of its allocation's size (noise).
struct Surface {
    Built b;
    std::vector<uint8_t> mem;
    Surface(const RM_LAYOUT_ENV_KRV& env, const Desc& d, uint32_t seed) : b(env, d)
    {
        if (b.Result == QV_OK) mem = Noise(b.AllocSize() + 64, seed);
    }
    RM_RESOURCE_KRV* R() { return b.R(); }
    RM_SUBRESOURCEINFO_KRV* S() { return &b.Sub(0); }
};

// A 2D surface: tiled as a render target, or a linear texture.
inline Desc Surface2D(uint32_t format, uint32_t w, uint32_t h, bool tiled)
{
    Desc d;
    d.Format = format;
    d.Width = w;
    d.Height = h;
    d.Flags = tiled ? Flags({RM_FLAG_RENDER_TARGET}) : Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR});
    return d;
}

}  // namespace rmtest
