// Fixture of the blit, lock and resolve tests: a created server over the
// emulated kernel driver (its copy engine carries out what the copy-engine
// blits write), resources made by rmCreateResource_krv, and raw byte access
// to a sub-resource's memory (mapped directly, whatever the layout).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <initializer_list>
#include <list>
#include <vector>

#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/rm_layout_fixture.h"
#include "Korvel/Server/rm_blt.h"
#include "Korvel/Server/rm_create.h"
#include "Korvel/Server/rm_resolve.h"
#include "mm_api.h"
#include "os_mem.h"
#include "qv_kmd_emul.h"

namespace blttest {

using rmtest::Flags;

// A description with the pool its creator asks for.
struct Desc : rmtest::Desc {
    uint32_t Pool = RM_POOL_VIDEO;
    uint32_t StructureStride = 0;   // structured buffers
};

// A linear and a tiled 2D surface description of a format.
inline Desc Linear(uint32_t format, uint32_t w, uint32_t h)
{
    Desc d;
    d.Format = format;
    d.Width = w;
    d.Height = h;
    d.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR});
    return d;
}
inline Desc Tiled(uint32_t format, uint32_t w, uint32_t h)
{
    Desc d = Linear(format, w, h);
    d.Flags = Flags({RM_FLAG_RENDER_TARGET});
    return d;
}

// A buffer of bytes.
inline Desc Buffer(uint32_t bytes)
{
    Desc d;
    d.Dimension = RM_DIMENSION_BUFFER;
    d.Format = HW_FMT_R8_UINT;
    d.Width = bytes;
    d.Height = 1;
    d.Flags = Flags({RM_FLAG_TEXTURE});
    return d;
}

class BltTest : public hwmopstest::CreatedServer {
protected:
    void TearDown() override
    {
        for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
            rmDestroyResource_krv(Server(), *it);
            osFreeMem(*it);
        }
        live_.clear();
        hwmopstest::CreatedServer::TearDown();
    }

    RM_RESOURCE_KRV* Make(const Desc& d, const RM_PREALLOC_SUBRES_KRV* pre = nullptr)
    {
        RMARG_CALC_KRV c{};
        c.Flags = d.Flags;
        c.SubResourceCount = d.SubResources ? d.SubResources : d.MipLevels * d.ArraySize;
        c.Depth = d.Depth;
        c.Dimension = d.Dimension;
        c.Format = d.Format;
        const uint32_t size = rmCalcPrivateResourceSize_krv(Server(), &c);
        void* p = nullptr;
        EXPECT_EQ(0u, osAllocMem(size, TAG_DQ70, &p));
        auto* r = static_cast<RM_RESOURCE_KRV*>(p);
        r->Pool = d.Pool;
        r->Dimension = d.Dimension;
        r->Width = d.Width;
        r->Height = d.Height;
        r->Depth = d.Depth;
        r->MipLevels = d.MipLevels;
        r->ArraySize = d.ArraySize;
        r->SubResourceCount = c.SubResourceCount;
        r->SampleCount = d.SampleCount;
        r->StructureStride = d.StructureStride;
        r->Flags = d.Flags;
        r->Hw_Surf_Format = d.Format;
        RMARG_CREATERESOURCE_KRV arg{};
        arg.pResource = r;
        if (pre) arg.pPreAllocated = pre;
        EXPECT_EQ(QV_OK, rmCreateResource_krv(Server(), &arg));
        live_.push_back(r);
        return r;
    }

    // The sub-resource's memory, mapped directly.
    uint8_t* Raw(RM_RESOURCE_KRV* r, uint32_t sub = 0)
    {
        cmFlush(Service(), 0);
        MM_ALLOCATION_KRV* a = rmSubResAllocation(r, sub);
        void* cpu = nullptr;
        EXPECT_EQ(QV_OK, mmLockAllocation_krv(Server(), a, 0, &cpu));
        mapped_.push_back(a);
        return static_cast<uint8_t*>(cpu) + r->pSubResources[sub].pSlices[0].Offset;
    }
    void Unmap()
    {
        for (MM_ALLOCATION_KRV* a : mapped_) mmUnlockAllocation_krv(Server(), a);
        mapped_.clear();
    }
    // Fills the whole allocation of a sub-resource with a byte pattern.
    void Pattern(RM_RESOURCE_KRV* r, uint8_t seed, uint32_t sub = 0)
    {
        uint8_t* p = Raw(r, sub);
        const uint32_t n = r->pSubResources[sub].SliceSize *
                           (r->pSubResources[sub].Depth ? r->pSubResources[sub].Depth : 1u);
        for (uint32_t i = 0; i < n; ++i) p[i] = (uint8_t)(seed + i * 7 + (i >> 8));
        Unmap();
    }
    // The element bytes at (x, y) of a sub-resource through the layout.
    std::vector<uint8_t> At(RM_RESOURCE_KRV* r, uint32_t x, uint32_t y, uint32_t sub = 0,
                            uint32_t sample = 0)
    {
        const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
        const uint8_t* p = Raw(r, sub) + rmiCalcAddrOffset_krv(r, &s, s.pSlices, r->BitsPerElement,
                                                               x, y, sample);
        std::vector<uint8_t> v(p, p + r->BitsPerElement / 8);
        Unmap();
        return v;
    }

    // A system-memory surface over host memory (kept by the fixture).
    RM_RESOURCE_KRV* Host(uint32_t format, uint32_t w, uint32_t h, uint32_t bytesPerPixel)
    {
        hostMemory_.emplace_back((size_t)w * h * bytesPerPixel, 0);
        std::vector<uint8_t>& m = hostMemory_.back();
        for (size_t i = 0; i < m.size(); ++i) m[i] = (uint8_t)(i * 13 + 5);
        RM_PREALLOC_SUBRES_KRV pre{w, h, 1, 0, reinterpret_cast<uint64_t>(m.data()),
                                   w * bytesPerPixel, w * h * bytesPerPixel};
        Desc d;
        d.Format = format;
        d.Width = w;
        d.Height = h;
        d.Pool = RM_POOL_SYSTEM;
        d.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_PREALLOCATED});
        return Make(d, &pre);
    }

    static RMARG_BLT_KRV Blt(RM_RESOURCE_KRV* s, RM_RESOURCE_KRV* d, TIV2_BOX sb, TIV2_BOX db)
    {
        RMARG_BLT_KRV b{};
        b.pSrcResource = s;
        b.pDstResource = d;
        b.SubResourceCount = 1;
        b.SrcBox = sb;
        b.DstBox = db;
        return b;
    }

    // Compares words with the committed golden stream
    // tests/Korvel/Server/golden/<name>.txt (one hex word a line). With
    // QV_GOLDEN_PRINT set the words are printed in that form instead.
    void Golden(const char* name, const std::vector<uint32_t>& words)
    {
        if (std::getenv("QV_GOLDEN_PRINT")) {
            std::printf("---- %s.txt\n", name);
            for (uint32_t w : words) std::printf("%08X\n", w);
            return;
        }
        const char* root = std::getenv("QV_TEST_SOURCE_DIR");
        if (root == nullptr) GTEST_SKIP() << "QV_TEST_SOURCE_DIR not set";
        const std::string path = std::string(root) + "/tests/Korvel/Server/golden/" + name + ".txt";
        std::FILE* f = std::fopen(path.c_str(), "r");
        ASSERT_NE(nullptr, f) << path;
        std::vector<uint32_t> want;
        unsigned w = 0;
        while (std::fscanf(f, "%x", &w) == 1) want.push_back(w);
        std::fclose(f);
        EXPECT_EQ(want.size(), words.size()) << name;
        for (size_t i = 0; i < want.size() && i < words.size(); ++i)
            if (want[i] != words[i]) {
                ADD_FAILURE() << name << ": first difference at word " << i << ": " << std::hex
                              << words[i] << " instead of " << want[i];
                break;
            }
    }

    std::vector<RM_RESOURCE_KRV*> live_;
    std::vector<MM_ALLOCATION_KRV*> mapped_;
    std::list<std::vector<uint8_t>> hostMemory_;
};

}  // namespace blttest
