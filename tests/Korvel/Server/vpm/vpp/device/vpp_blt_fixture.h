// A created server on the emulated GPU with linear video surfaces for the
// VPP blit and fill tests: the surfaces, their bytes, an NV12 picture, a blit
// request over whole surfaces, the VPP engine's submissions and the patches
// inside a command block. TearDown checks that nothing but the surfaces is
// left in the stand-in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/rm_create.h"
#include "Korvel/Server/vpm/vpp/vpm9_blt_arg.h"
#include "Korvel/Server/vpm/vpp/vpp_test_surface.h"
#include "emulation/vpp/vpp_chain.h"
#include "os_mem.h"

namespace vppblttest {

using vppemu::Rgb;
using vppemu::Yuv;

inline const Rgb kBars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                             {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
inline const Rgb kSolid = {40, 180, 90};

class VppBlt : public hwmopstest::CreatedServer {
protected:
    void TearDown() override
    {
        // Nothing of a blit outlives it: the allocations are the surfaces'.
        if (Server()) {
            EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations()) << "allocations left";
        }
        for (RM_RESOURCE_KRV* r : resources_) {
            rmDestroyResource_krv(Server(), r);
            osFreeMem(r);
        }
        resources_.clear();
        hwmopstest::CreatedServer::TearDown();
    }

    RM_RESOURCE_KRV* Surface(Hw_Surf_Format format, uint32_t width, uint32_t height, bool tiled = false,
                             bool video = false)
    {
        void* block = nullptr;
        RM_RESOURCE_KRV* r =
            vpptest::CreateSurface(Server(), format, width, height, tiled, video, 0, &block);
        resources_.push_back(r);
        baseAllocations_ = qvemu::LiveAllocations();
        return r;
    }
    uint8_t* Bytes(RM_RESOURCE_KRV* r)
    {
        return static_cast<uint8_t*>(qvemu::AllocationMemory(Handle(rmSubResAllocation(r, 0))));
    }
    void PaintNv12(RM_RESOURCE_KRV* src, bool bars, bool bt709)
    {
        const uint32_t w = src->Width, h = src->Height, sp = src->pSubResources[0].Pitch;
        uint8_t* s = Bytes(src);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                Yuv v = vppemu::ToYuv(bars ? kBars[x * 8 / w] : kSolid, bt709);
                s[y * sp + x] = v.y;
                if ((x & 1) == 0 && (y & 1) == 0) {
                    s[(h + y / 2) * sp + x] = v.u;
                    s[(h + y / 2) * sp + x + 1] = v.v;
                }
            }
    }
    VPM9_BLT_ARG_KRV Request(RM_RESOURCE_KRV* src, RM_RESOURCE_KRV* dst)
    {
        VPM9_BLT_ARG_KRV a;
        std::memset(&a, 0, sizeof a);
        a.pSrcResource = src;
        a.pDstResource = dst;
        a.SrcRect = vppemu::Rect(0, 0, src->Width, src->Height);
        a.DstRect = vppemu::Rect(0, 0, dst->Width, dst->Height);
        a.SrcColorSpace = vppemu::SizeRule(*src);
        a.DstColorSpace = vppemu::SizeRule(*dst);
        a.bsclMode = 1;
        a.RotationDegree = TIV2_ROTATION_IDENTITY;
        return a;
    }
    // The VPP submissions since the last call.
    std::vector<qvemu::Submission> VppSubmissions()
    {
        std::vector<qvemu::Submission> out;
        for (const qvemu::Submission& s : qvemu::Submissions())
            if (s.engine == 3) out.push_back(s);
        qvemu::ClearRecords();
        return out;
    }
    // Index of the block's first word in the submission (its first chunk header).
    static size_t BlockStart(const qvemu::Submission& s, uint32_t header)
    {
        auto it = std::find(s.dwords.begin(), s.dwords.end(), header);
        return it == s.dwords.end() ? s.dwords.size() : (size_t)(it - s.dwords.begin());
    }
    // The patches of the submission inside the block, as (word in block, type, offset).
    struct BlockPatch {
        uint32_t word, type, offset, handle;
        bool operator==(const BlockPatch& o) const
        {
            return word == o.word && type == o.type && offset == o.offset && handle == o.handle;
        }
    };
    std::vector<BlockPatch> PatchesIn(const qvemu::Submission& s, size_t start, size_t words)
    {
        std::vector<BlockPatch> out;
        for (const qvemu::PatchListEntry& p : s.patches) {
            const size_t w = p.patchOffset / 4;
            if (w < start || w >= start + words) continue;
            out.push_back({(uint32_t)(w - start), p.typeWord, p.allocationOffset,
                           p.allocationIndex < s.allocations.size() ? s.allocations[p.allocationIndex].handle : 0u});
        }
        return out;
    }

    std::vector<RM_RESOURCE_KRV*> resources_;
};

}  // namespace vppblttest
