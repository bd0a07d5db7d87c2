// The video device's linear <-> tiled conversions against memcpy of the
// same bytes in the same run: 1920x1080 NV12 (linear to tiled and back) and
// 1920x1080 32-bit RGBA, both the server's tile kernels (rm_tilecopy.h) on
// the chip device's address functions. The counter "ratio" is memcpy time
// over kernel time. Aim: 0.5 or better in a RelWithDebInfo (-O2) build.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Korvel/Server/vpm/vpp/device/vpm9_tiled.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

using Clock = std::chrono::steady_clock;

// A surface's bytes, starting on a page as a mapped allocation does.
class Surface {
public:
    explicit Surface(size_t bytes)
        : bytes_(bytes), p_(static_cast<uint8_t*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)))
    {
        if (p_) std::memset(p_.get(), 0, bytes);
    }
    uint8_t* data() { return p_.get(); }
    size_t size() const { return bytes_; }
    uint8_t& operator[](size_t i) { return p_.get()[i]; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    size_t bytes_;
    std::unique_ptr<uint8_t, Free> p_;
};

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Runs the kernel and a memcpy of `bytes` once per iteration, timing both.
template <typename Kernel>
void RatioLoop(benchmark::State& state, size_t bytes, Kernel kernel)
{
    Surface from(bytes), to(bytes);
    std::memset(from.data(), 0x5A, bytes);
    double kernelTime = 0, copyTime = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        kernel();
        const Clock::time_point t1 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const Clock::time_point t2 = Clock::now();
        kernelTime += Seconds(t0, t1);
        copyTime += Seconds(t1, t2);
    }
    state.counters["ratio"] = kernelTime > 0 ? copyTime / kernelTime : 0.0;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void BM_NV12LinearToTiled(benchmark::State& state)
{
    const uint32_t pitch = kW;
    Surface linear((size_t)pitch * kH * 3 / 2);
    for (size_t i = 0; i < linear.size(); ++i) linear[i] = (uint8_t)i;
    Surface tiled(vpmiNV12TBytes(kW, kH));
    RatioLoop(state, linear.size(), [&] {
        vpmiNV12LinearToTiled(linear.data(), pitch, kW, kH, tiled.data());
        benchmark::DoNotOptimize(tiled.data());
    });
}

void BM_NV12TiledToLinear(benchmark::State& state)
{
    const uint32_t pitch = kW;
    Surface linear((size_t)pitch * kH * 3 / 2);
    Surface tiled(vpmiNV12TBytes(kW, kH));
    for (size_t i = 0; i < tiled.size(); ++i) tiled[i] = (uint8_t)(i * 3);
    RatioLoop(state, linear.size(), [&] {
        vpmiNV12TiledToLinear(tiled.data(), kW, kH, linear.data(), pitch);
        benchmark::DoNotOptimize(linear.data());
    });
}

void BM_RGBALinearToTiled(benchmark::State& state)
{
    const uint32_t pitch = kW * 4;
    Surface linear((size_t)pitch * kH);
    for (size_t i = 0; i < linear.size(); ++i) linear[i] = (uint8_t)i;
    Surface tiled(vpmiTiledBytes(kW, kH, 2));
    RatioLoop(state, linear.size(), [&] {
        vpmiLinearToTiled(linear.data(), pitch, kW, kH, 2, tiled.data());
        benchmark::DoNotOptimize(tiled.data());
    });
}

void BM_RGBATiledToLinear(benchmark::State& state)
{
    const uint32_t pitch = kW * 4;
    Surface linear((size_t)pitch * kH);
    Surface tiled(vpmiTiledBytes(kW, kH, 2));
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
