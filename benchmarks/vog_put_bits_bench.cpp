// The front end's put-bits conversions against memcpy of the same bytes: a
// YV12 put of 1920 x 1080 into a linear NV12 surface and a B8G8R8A8 bitmap
// put of 1920 x 1080 (aim: 0.8 of memcpy's speed or better).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "video/qv_vdpau/vog_put_bits.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

void BM_Yv12PutToNv12(benchmark::State& state)
{
    std::vector<uint8_t> y(kW * kH, 1), u(kW / 2 * kH / 2, 2), v(kW / 2 * kH / 2, 3);
    std::vector<uint8_t> dst(kW * kH * 3 / 2);
    const void* planes[3] = {y.data(), v.data(), u.data()};
    const uint32_t pitches[3] = {kW, kW / 2, kW / 2};
    for (auto _ : state) {
        vog_put_yv12_to_nv12(dst.data(), kW, kH, 0, 0, kW, kH, planes, pitches);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_Yv12PutToNv12);

void BM_MemcpyNv12Frame(benchmark::State& state)
{
    std::vector<uint8_t> src(kW * kH * 3 / 2, 1), dst(kW * kH * 3 / 2);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_MemcpyNv12Frame);

void BM_BitmapPutBgra(benchmark::State& state)
{
    std::vector<uint8_t> src(kW * kH * 4, 1), dst(kW * kH * 4);
    for (auto _ : state) {
        vog_put_rgba(dst.data(), kW * 4, 0, 0, kW, kH, src.data(), kW * 4);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_BitmapPutBgra);

void BM_MemcpyBgraFrame(benchmark::State& state)
{
    std::vector<uint8_t> src(kW * kH * 4, 1), dst(kW * kH * 4);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_MemcpyBgraFrame);

}  // namespace
