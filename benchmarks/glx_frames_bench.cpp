// The GLX stand-in's reading of a presented 1920 x 1080 B8G8R8A8 frame into
// the words it hands to XPutImage: linear, and tiled through the tiled
// addresses. (The XPutImage to the server comes on top.)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "frame_source.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

void ReadFrame(benchmark::State& state, bool tiled)
{
    glxproxy::FrameDescriptor d;
    d.pid = 1;
    d.format = glxproxy::kFormatB8G8R8A8;
    d.width = kWidth;
    d.height = kHeight;
    d.tiled = tiled;
    // Tiled: 30 tiles of 64 elements across, 17 tile rows of 64.
    d.pitch = tiled ? 30 * 256 : kWidth * 4;
    std::vector<uint8_t> memory(tiled ? size_t{30} * 17 * 16384 : size_t{kWidth} * 4 * kHeight, 0x5A);
    std::vector<uint32_t> pixels;
    for (auto _ : state) {
        glxproxy::FrameFault f = glxproxy::ReadFrame(d, memory.data(), memory.size(), kWidth, kHeight, &pixels);
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_ReadLinear1080p(benchmark::State& state) { ReadFrame(state, false); }
void BM_ReadTiled1080p(benchmark::State& state) { ReadFrame(state, true); }
BENCHMARK(BM_ReadLinear1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTiled1080p)->Unit(benchmark::kMillisecond);

}  // namespace
