// The video device's linear <-> tiled conversions against memcpy of the
// same bytes in the same run: 1920x1080 NV12 (linear to tiled and back) and
// 1920x1080 32-bit RGBA, both the server's tile kernels (rm_tilecopy.h) on
// the chip device's address functions. Counters of memcpy_ratio.h; aim:
// "ratio" 0.5 or better in a RelWithDebInfo (-O2) build.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Korvel/Server/vpm/vpp/device/vpm9_tiled.h"
#include "memcpy_ratio.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

using qvbench::PageBuffer;
using qvbench::RatioLoop;

void BM_NV12LinearToTiled(benchmark::State& state)
{
    const uint32_t pitch = kW;
    PageBuffer linear((size_t)pitch * kH * 3 / 2);
    for (size_t i = 0; i < linear.size(); ++i) linear[i] = (uint8_t)i;
    PageBuffer tiled(vpmiNV12TBytes(kW, kH));
    RatioLoop(state, linear.size(), [&] {
        vpmiNV12LinearToTiled(linear.data(), pitch, kW, kH, tiled.data());
        benchmark::DoNotOptimize(tiled.data());
    });
}

void BM_NV12TiledToLinear(benchmark::State& state)
{
    const uint32_t pitch = kW;
    PageBuffer linear((size_t)pitch * kH * 3 / 2);
    PageBuffer tiled(vpmiNV12TBytes(kW, kH));
    for (size_t i = 0; i < tiled.size(); ++i) tiled[i] = (uint8_t)(i * 3);
    RatioLoop(state, linear.size(), [&] {
        vpmiNV12TiledToLinear(tiled.data(), kW, kH, linear.data(), pitch);
        benchmark::DoNotOptimize(linear.data());
    });
}

void BM_RGBALinearToTiled(benchmark::State& state)
{
    const uint32_t pitch = kW * 4;
    PageBuffer linear((size_t)pitch * kH);
    for (size_t i = 0; i < linear.size(); ++i) linear[i] = (uint8_t)i;
    PageBuffer tiled(vpmiTiledBytes(kW, kH, 2));
    RatioLoop(state, linear.size(), [&] {
        vpmiLinearToTiled(linear.data(), pitch, kW, kH, 2, tiled.data());
        benchmark::DoNotOptimize(tiled.data());
    });
}

void BM_RGBATiledToLinear(benchmark::State& state)
{
    const uint32_t pitch = kW * 4;
    PageBuffer linear((size_t)pitch * kH);
    PageBuffer tiled(vpmiTiledBytes(kW, kH, 2));
    for (size_t i = 0; i < tiled.size(); ++i) tiled[i] = (uint8_t)(i * 5);
    RatioLoop(state, linear.size(), [&] {
        vpmiTiledToLinear(tiled.data(), kW, kH, 2, linear.data(), pitch);
        benchmark::DoNotOptimize(linear.data());
    });
}

}  // namespace

BENCHMARK(BM_NV12LinearToTiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NV12TiledToLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBALinearToTiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBATiledToLinear)->Unit(benchmark::kMillisecond);
