// The front end's bit-transfer conversions against memcpy of the same bytes,
// 1920 x 1080 (aim: 0.8 of memcpy's speed or better): the YV12 put into a
// linear NV12 surface and the YV12 and NV12 gets out of it, and the 4-byte
// output-surface put and get. The *Odd variants take 1917 x 1079 pictures
// whose caller rows start at odd addresses with pitches that are no
// multiple of anything, to show the kernels keep their speed off alignment.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "video/qv_vdpau/vog_put_bits.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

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
    for (auto _ : state) {
        vog_put_yv12_to_nv12(dst.data(), kW, w, h, in.Planes(), in.pitches);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.Bytes()));
}

void Yv12Get(benchmark::State& state, uint32_t w, uint32_t h, uint32_t pad, uint32_t off)
{
    Yv12Planes out(w, h, pad, off);
    std::vector<uint8_t> src(size_t(kW) * (kH + kH / 2 + 1), 7);
    for (auto _ : state) {
        vog_get_nv12_to_yv12(src.data(), kW, w, h, out.Planes(), out.pitches);
        benchmark::DoNotOptimize(out.y.data());
        benchmark::DoNotOptimize(out.u.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.Bytes()));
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
    for (auto _ : state) {
        vog_get_nv12_to_nv12(src.data(), kW, kW, kH, planes, pitches);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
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
    std::vector<uint8_t> caller(size_t(caller_pitch) * kH + off, 1), surface(size_t(kW) * 4 * kH);
    for (auto _ : state) {
        if (put)
            vog_put_rgba(surface.data(), kW * 4, 0, 0, w, kH, caller.data() + off, caller_pitch);
        else
            vog_get_rgba(surface.data(), kW * 4, 0, 0, w, kH, caller.data() + off, caller_pitch);
        benchmark::DoNotOptimize(surface.data());
        benchmark::DoNotOptimize(caller.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w) * 4 * kH);
}

void BM_OutputPutBgra(benchmark::State& state) { RgbaRows(state, true, kW, 0); }
BENCHMARK(BM_OutputPutBgra);
void BM_OutputGetBgra(benchmark::State& state) { RgbaRows(state, false, kW, 0); }
BENCHMARK(BM_OutputGetBgra);
void BM_OutputGetBgraOdd(benchmark::State& state) { RgbaRows(state, false, 1917, 3); }
BENCHMARK(BM_OutputGetBgraOdd);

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
