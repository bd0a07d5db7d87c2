// CPU blits of 1080p surfaces (32-bit and NV12), linear to tiled and back
// and linear to linear, through rmiCpuBlt_krv and through the tile kernels alone, each beside
// memcpy of the same bytes in the same run (counters of memcpy_ratio.h;
// aim: "ratio" 0.5 or better in a RelWithDebInfo build). The surfaces are laid out by the resource layout over
// host memory (a system-memory resource locks its memory directly), so no
// kernel driver is needed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Korvel/Server/hwm_info.h"
#include "Korvel/Server/rm_blt.h"
#include "Korvel/Server/rm_layout.h"
#include "Korvel/Server/rm_tilecopy.h"
#include "Korvel/Server/rm_tileplane.h"
#include "Korvel/Server/tiv2_server.h"
#include "memcpy_ratio.h"

namespace {

// A resource laid out in a block of its own, its memory on the host.
class HostSurface {
public:
    HostSurface(uint32_t format, uint32_t w, uint32_t h, bool tiled)
    {
        RM_LAYOUT_ENV_KRV env;
        rmInitLayoutEnv_krv(&env);
        env.ApplicationId = 11;  // NV12 off the video road: the CPU copies it
        RM_RESOURCE_KRV head{};
        head.Pool = RM_POOL_SYSTEM;
        head.Dimension = RM_DIMENSION_2D;
        head.Width = w;
        head.Height = h;
        head.Depth = 1;
        head.MipLevels = 1;
        head.ArraySize = 1;
        head.SubResourceCount = 1;
        head.Hw_Surf_Format = format;
        rmFlagSet(head.Flags, tiled ? RM_FLAG_RENDER_TARGET : RM_FLAG_TEXTURE);
        if (!tiled) rmFlagSet(head.Flags, RM_FLAG_LINEAR);
        RMARG_CALC_KRV calc;
        rmiCalcArgFromResource_krv(&head, &calc);
        const uint32_t size = rmCalcPrivateResourceSize_krv(&env, &calc);
        block_.assign(size / 8 + 1, 0);
        std::memcpy(block_.data(), &head, RM_DESCRIPTION_BLOCK_SIZE);
        ok_ = rmiLayoutPrivateBlock_krv(&env, R(), size) == QV_OK &&
              rmiUpdateResourceInfo_krv(&env, R()) == QV_OK &&
              rmiUpdateSubResourceInfo_krv(&env, R()) == QV_OK &&
              rmiCalcResourceLayout_krv(&env, R()) == QV_OK;
        if (!ok_) return;
        R()->Pool = RM_POOL_SYSTEM;
        // The memory starts on a page, as a mapped allocation does (and at
        // the allocation's own alignment when that is larger).
        const uint64_t align = R()->pAllocations[0].Alignment > kPage ? R()->pAllocations[0].Alignment : kPage;
        memory_.assign(R()->pAllocations[0].Size + align, 0x5A);
        const uintptr_t at = reinterpret_cast<uintptr_t>(memory_.data());
        base_ = memory_.data() + ((align - at % align) % align);
        R()->pSubResources[0].pSlices[0].Address = reinterpret_cast<uint64_t>(base_);
    }
    RM_RESOURCE_KRV* R() { return reinterpret_cast<RM_RESOURCE_KRV*>(block_.data()); }
    bool Ok() const { return ok_; }
    uint8_t* Memory() { return base_; }

private:
    static constexpr uint64_t kPage = 4096;
    std::vector<uint64_t> block_;
    std::vector<uint8_t> memory_;
    uint8_t* base_ = nullptr;
    bool ok_ = false;
};

struct ServerDeleter {
    void operator()(TIV2Server_krv* s) const
    {
        hwmReleaseInfo_krv(s);
        std::free(s);
    }
};

// A server of the process-wide hardware information only, for an
// application whose NV12 surfaces are not for video use.
APM_PATCH_HEADER g_patch = [] {
    APM_PATCH_HEADER p{};
    p.appId = 11;
    return p;
}();

std::unique_ptr<TIV2Server_krv, ServerDeleter> BareServer()
{
    auto* s = static_cast<TIV2Server_krv*>(std::calloc(1, sizeof(TIV2Server_krv)));
    hwmCreate_krv(s, nullptr);
    s->pPatch = &g_patch;
    return std::unique_ptr<TIV2Server_krv, ServerDeleter>(s);
}


uint64_t BoxBytes(uint32_t format, uint32_t w, uint32_t h)
{
    return format == HW_FMT_NV12 ? (uint64_t)w * h * 3 / 2 : (uint64_t)w * h * 4;
}

// rmiCpuBlt_krv between a linear and a tiled 1080p surface, or between two
// linear ones (`tiledSide` false): the whole frame, or a box of w x h pixels
// at the origin (a small box shows the fixed cost of a call).
void CpuBlt(benchmark::State& state, uint32_t format, bool toTiled, bool tiledSide = true,
            int32_t w = 1920, int32_t h = 1080)
{
    auto server = BareServer();
    HostSurface linear(format, 1920, 1080, false), tiled(format, 1920, 1080, tiledSide);
    if (!linear.Ok() || !tiled.Ok()) {
        state.SkipWithError("layout failed");
        return;
    }
    RMARG_BLT_KRV b{};
    b.pSrcResource = toTiled ? linear.R() : tiled.R();
    b.pDstResource = toTiled ? tiled.R() : linear.R();
    b.SubResourceCount = 1;
    b.SrcBox = {0, 0, w, h, 0, 1};
    b.DstBox = b.SrcBox;
    qvbench::RatioLoop(state, BoxBytes(format, (uint32_t)w, (uint32_t)h),
              [&] { benchmark::DoNotOptimize(rmiCpuBlt_krv(server.get(), &b)); });
}

// The tile kernels alone on the planes of the same surfaces (what
// rmiCpuBlt_krv runs between its locks), or of w x h surfaces.
void Kernel(benchmark::State& state, uint32_t format, bool toTiled, uint32_t w = 1920, uint32_t h = 1080)
{
    HostSurface linear(format, w, h, false), tiled(format, w, h, true);
    if (!linear.Ok() || !tiled.Ok()) {
        state.SkipWithError("layout failed");
        return;
    }
    const bool nv12 = format == HW_FMT_NV12;
    RM_TILE_SURFACE_KRV lp[2], tp[2];
    const uint32_t planes = nv12 ? 2 : 1;
    for (uint32_t k = 0; k < planes; ++k) {
        HostSurface* sides[2] = {&linear, &tiled};
        RM_TILE_SURFACE_KRV* out[2] = {&lp[k], &tp[k]};
        for (int i = 0; i < 2; ++i) {
            RM_RESOURCE_KRV* r = sides[i]->R();
            const bool ok = nv12 ? rmiTileNv12Plane_krv(out[i], r, r->pSubResources, k == 1,
                                                        sides[i]->Memory())
                                 : rmiTileSurfacePlane_krv(out[i], r, r->pSubResources,
                                                           r->pSubResources->pSlices, 32, 32,
                                                           sides[i]->Memory());
            if (!ok) {
                state.SkipWithError("no plane");
                return;
            }
        }
    }
    qvbench::RatioLoop(state, BoxBytes(format, w, h), [&] {
        for (uint32_t k = 0; k < planes; ++k) {
            const RM_TILE_PLANE_KRV* d = toTiled ? &tp[k].Plane : &lp[k].Plane;
            const RM_TILE_PLANE_KRV* s = toTiled ? &lp[k].Plane : &tp[k].Plane;
            const uint32_t rows = nv12 && k == 1 ? h / 2 : h;  // chroma: w / 2 U V pairs
            benchmark::DoNotOptimize(rmTileCopyRect_krv(d, 0, 0, s, 0, 0, w, rows, false));
        }
    });
}

void BM_CpuBlt_1080p32_LinearToTiled(benchmark::State& s) { CpuBlt(s, HW_FMT_B8G8R8A8, true); }
void BM_CpuBlt_1080p32_TiledToLinear(benchmark::State& s) { CpuBlt(s, HW_FMT_B8G8R8A8, false); }
void BM_CpuBlt_1080pNV12_LinearToTiled(benchmark::State& s) { CpuBlt(s, HW_FMT_NV12, true); }
void BM_CpuBlt_1080pNV12_TiledToLinear(benchmark::State& s) { CpuBlt(s, HW_FMT_NV12, false); }
void BM_CpuBlt_1080p32_LinearToLinear(benchmark::State& s) { CpuBlt(s, HW_FMT_B8G8R8A8, true, false); }
void BM_CpuBlt_1080pNV12_LinearToLinear(benchmark::State& s) { CpuBlt(s, HW_FMT_NV12, true, false); }
// 64 x 64 pixels: the fixed cost of a call (the planes' set-up, the locks).
void BM_CpuBlt_NV12Box64_LinearToTiled(benchmark::State& s) { CpuBlt(s, HW_FMT_NV12, true, true, 64, 64); }
void BM_CpuBlt_NV12Box64_TiledToLinear(benchmark::State& s) { CpuBlt(s, HW_FMT_NV12, false, true, 64, 64); }
void BM_TileKernel_1080p32_LinearToTiled(benchmark::State& s) { Kernel(s, HW_FMT_B8G8R8A8, true); }
void BM_TileKernel_1080p32_TiledToLinear(benchmark::State& s) { Kernel(s, HW_FMT_B8G8R8A8, false); }
void BM_TileKernel_1080pNV12_LinearToTiled(benchmark::State& s) { Kernel(s, HW_FMT_NV12, true); }
void BM_TileKernel_1080pNV12_TiledToLinear(benchmark::State& s) { Kernel(s, HW_FMT_NV12, false); }
// 256 x 256 NV12: both surfaces (192 KB) stay in the second-level cache, so
// the figure is the kernels' own work with next to no memory traffic.
void BM_TileKernel_256NV12_LinearToTiled(benchmark::State& s) { Kernel(s, HW_FMT_NV12, true, 256, 256); }
void BM_TileKernel_256NV12_TiledToLinear(benchmark::State& s) { Kernel(s, HW_FMT_NV12, false, 256, 256); }

BENCHMARK(BM_CpuBlt_1080p32_LinearToTiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuBlt_1080p32_TiledToLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuBlt_1080pNV12_LinearToTiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuBlt_1080pNV12_TiledToLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuBlt_1080p32_LinearToLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuBlt_1080pNV12_LinearToLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuBlt_NV12Box64_LinearToTiled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpuBlt_NV12Box64_TiledToLinear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileKernel_1080p32_LinearToTiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileKernel_1080p32_TiledToLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileKernel_1080pNV12_LinearToTiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileKernel_1080pNV12_TiledToLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileKernel_256NV12_LinearToTiled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileKernel_256NV12_TiledToLinear)->Unit(benchmark::kMicrosecond);

}  // namespace
