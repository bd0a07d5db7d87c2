// A plain one-level 2D surface made through the resource manager for the
// VPP tests, optionally behind a header of the caller's (a device record
// that embeds its resource). The caller frees the returned block.
#pragma once
#include <gtest/gtest.h>
#include <cstddef>
#include "Korvel/Server/rm_create.h"
#include "os_mem.h"

namespace vpptest {

inline RM_RESOURCE_KRV* CreateSurface(TIV2Server_krv* server, Hw_Surf_Format format, uint32_t width,
                                      uint32_t height, bool tiled, bool video, size_t headerBytes,
                                      void** block)
{
    RMARG_CALC_KRV c{};
    rmFlagSet(c.Flags, RM_FLAG_TEXTURE);
    if (video) rmFlagSet(c.Flags, RM_FLAG_ACCESS_RECORDS);
    if (tiled) rmFlagSet(c.Flags, RM_FLAG_TILED);
    else rmFlagSet(c.Flags, RM_FLAG_LINEAR);
    c.SubResourceCount = 1;
    c.Depth = 1;
    c.Dimension = RM_DIMENSION_2D;
    c.Format = format;
    const uint32_t size = rmCalcPrivateResourceSize_krv(server, &c);
    void* p = nullptr;
    EXPECT_EQ(0u, osAllocMem(headerBytes + size, TAG_DQ70, &p));
    *block = p;
    RM_RESOURCE_KRV* r = reinterpret_cast<RM_RESOURCE_KRV*>(static_cast<char*>(p) + headerBytes);
    r->Pool = RM_POOL_VIDEO;
    r->Dimension = RM_DIMENSION_2D;
    r->Width = width;
    r->Height = height;
    r->Depth = 1;
    r->MipLevels = 1;
    r->ArraySize = 1;
    r->SubResourceCount = 1;
    r->Flags = c.Flags;
    r->Hw_Surf_Format = format;
    RMARG_CREATERESOURCE_KRV arg{};
    arg.pResource = r;
    EXPECT_EQ(QV_OK, rmCreateResource_krv(server, &arg));
    return r;
}

}  // namespace vpptest
