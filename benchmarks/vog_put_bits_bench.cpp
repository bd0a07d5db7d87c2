// The front end's bit-transfer conversions against memcpy of the same bytes,
// 1920 x 1080 (aim: 0.8 of memcpy's speed or better): the YV12 put into a
// linear NV12 surface and the YV12 and NV12 gets out of it, and the 4-byte
// output-surface put and get. The *Odd variants take 1917 x 1079 pictures
// whose caller rows start at odd addresses with pitches that are no
// multiple of anything, to show the kernels keep their speed off alignment.
// Each transfer runs beside a memcpy of the same bytes in the same loop
// (counters of memcpy_ratio.h: "ratio" is memcpy time over transfer time).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "memcpy_ratio.h"
#include "video/qv_vdpau/vog_put_bits.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

using qvbench::RatioLoop;

// A picture's planes with the caller's rows `shift` bytes off alignment.
struct Yv12Planes {
    uint32_t w, h, cw, ch;
    uint32_t pitches[3];
    std::vector<uint8_t> y, v, u;
    uint32_t shift;
    Yv12Planes(uint32_t width, uint32_t height, uint32_t pad, uint32_t off)
        : w(width), h(height), cw((width + 1) / 2), ch((height + 1) / 2),
          pitches{width + pad, cw + pad, cw + pad}, y(pitches[0] * h + off, 1),
          v(pitches[1] * ch + off, 2), u(pitches[2] * ch + off, 3), shift(off)
    {
    }
    void* planes[3] = {};
    void* const* Planes()
    {
        planes[0] = y.data() + shift;
        planes[1] = v.data() + shift;
        planes[2] = u.data() + shift;
        return planes;
    }
    uint64_t Bytes() const { return uint64_t(w) * h + 2ull * cw * ch; }
};

void Yv12Put(benchmark::State& state, uint32_t w, uint32_t h, uint32_t pad, uint32_t off)
{
    Yv12Planes in(w, h, pad, off);
    std::vector<uint8_t> dst(size_t(kW) * (kH + kH / 2 + 1));
    RatioLoop(state, in.Bytes(), [&] {
        vog_put_yv12_to_nv12(dst.data(), kW, w, h, in.Planes(), in.pitches);
        benchmark::DoNotOptimize(dst.data());
    });
}

void Yv12Get(benchmark::State& state, uint32_t w, uint32_t h, uint32_t pad, uint32_t off)
{
    Yv12Planes out(w, h, pad, off);
    std::vector<uint8_t> src(size_t(kW) * (kH + kH / 2 + 1), 7);
    RatioLoop(state, out.Bytes(), [&] {
        vog_get_nv12_to_yv12(src.data(), kW, w, h, out.Planes(), out.pitches);
        benchmark::DoNotOptimize(out.y.data());
        benchmark::DoNotOptimize(out.u.data());
    });
}

void BM_Yv12PutToNv12(benchmark::State& state) { Yv12Put(state, kW, kH, 0, 0); }
BENCHMARK(BM_Yv12PutToNv12);
void BM_Yv12PutToNv12Odd(benchmark::State& state) { Yv12Put(state, 1917, 1079, 13, 1); }
BENCHMARK(BM_Yv12PutToNv12Odd);
void BM_Nv12GetToYv12(benchmark::State& state) { Yv12Get(state, kW, kH, 0, 0); }
BENCHMARK(BM_Nv12GetToYv12);
void BM_Nv12GetToYv12Odd(benchmark::State& state) { Yv12Get(state, 1917, 1079, 13, 1); }
BENCHMARK(BM_Nv12GetToYv12Odd);

void BM_Nv12GetToNv12(benchmark::State& state)
{
    std::vector<uint8_t> src(size_t(kW) * kH * 3 / 2, 7), y(size_t(kW) * kH),
        uv(size_t(kW) * kH / 2);
    void* planes[2] = {y.data(), uv.data()};
    const uint32_t pitches[2] = {kW, kW};
    RatioLoop(state, src.size(), [&] {
        vog_get_nv12_to_nv12(src.data(), kW, kW, kH, planes, pitches);
        benchmark::DoNotOptimize(y.data());
    });
}
BENCHMARK(BM_Nv12GetToNv12);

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

void RgbaRows(benchmark::State& state, bool put, uint32_t w, uint32_t off)
{
    const uint32_t caller_pitch = w * 4 + off;
    const uint32_t surface_pitch = (w > kW ? w : kW) * 4;
    std::vector<uint8_t> caller(size_t(caller_pitch) * kH + off, 1), surface(size_t(surface_pitch) * kH);
    RatioLoop(state, uint64_t(w) * 4 * kH, [&] {
        if (put)
            vog_put_rgba(surface.data(), surface_pitch, 0, 0, w, kH, caller.data() + off, caller_pitch);
        else
            vog_get_rgba(surface.data(), surface_pitch, 0, 0, w, kH, caller.data() + off, caller_pitch);
        benchmark::DoNotOptimize(surface.data());
        benchmark::DoNotOptimize(caller.data());
    });
}

void BM_OutputPutBgra(benchmark::State& state) { RgbaRows(state, true, kW, 0); }
BENCHMARK(BM_OutputPutBgra);
void BM_OutputGetBgra(benchmark::State& state) { RgbaRows(state, false, kW, 0); }
BENCHMARK(BM_OutputGetBgra);
void BM_OutputGetBgraOdd(benchmark::State& state) { RgbaRows(state, false, 1917, 3); }
BENCHMARK(BM_OutputGetBgraOdd);

// The 4-byte put (output surfaces and B8G8R8A8 bitmaps) of 1080 rows of
// 1,920 to 8,192 bytes, the caller's rows aligned or `off` bytes past it.
void BM_PutBgraRows(benchmark::State& state)
{
    RgbaRows(state, true, uint32_t(state.range(0)) / 4, uint32_t(state.range(1)));
}
BENCHMARK(BM_PutBgraRows)->ArgsProduct({{1920, 4096, 7680, 8192}, {0, 1, 3}})->ArgNames({"row", "off"});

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
