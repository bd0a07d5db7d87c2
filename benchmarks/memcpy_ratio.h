// The memcpy ratio of the copy benchmarks: a kernel timed beside copies of
// the same bytes in the same loop, so that both see the same machine load.
//
// Counters:
//   "ratio"        memcpy time over kernel time (the aim's figure);
//   "ratio_stream" over the time of a copy that writes its destination
//                  past the caches with streaming stores, as the kernels do
//                  for large destinations (the fairer reference when the
//                  memcpy's own buffers stay in the last-level cache);
//   "kernel_us", "memcpy_us"  the mean time of one kernel call and of one
//                  memcpy (the ratio's parts: the memcpy's time moves with
//                  the machine's load as much as the kernel's).
// Each reference has buffers of its own that start on a page, as a mapped
// allocation does; the kernel's own buffers are the caller's.
#pragma once

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qvbench {

// Bytes starting on a page.
class PageBuffer {
public:
    explicit PageBuffer(size_t bytes, uint8_t fill = 0)
        : bytes_(bytes), p_(static_cast<uint8_t*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)))
    {
        if (p_) std::memset(p_.get(), fill, bytes);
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

// memcpy of n bytes writing dst past the caches (64 bytes a step once dst
// is 16-byte aligned; memcpy for the ends).
inline void StreamCopy(uint8_t* dst, const uint8_t* src, size_t n)
{
    const size_t head = (16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16;
    if (n < head + 64) {
        std::memcpy(dst, src, n);
        return;
    }
    std::memcpy(dst, src, head);
    size_t i = head;
    for (; i + 64 <= n; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
    }
    std::memcpy(dst + i, src + i, n - i);
    _mm_sfence();
}

// Runs kernel() once per iteration, then memcpy of `bytes` and the streaming
// copy of `bytes`, timing each; sets the counters above and the bytes
// processed.
template <typename Kernel>
void RatioLoop(benchmark::State& state, size_t bytes, Kernel kernel)
{
    using Clock = std::chrono::steady_clock;
    PageBuffer from(bytes, 0x5A), to(bytes), streamTo(bytes);
    double kernelTime = 0, memcpyTime = 0, streamTime = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        kernel();
        benchmark::ClobberMemory();
        const Clock::time_point t1 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const Clock::time_point t2 = Clock::now();
        StreamCopy(streamTo.data(), from.data(), bytes);
        benchmark::DoNotOptimize(streamTo.data());
        benchmark::ClobberMemory();
        const Clock::time_point t3 = Clock::now();
        kernelTime += std::chrono::duration<double>(t1 - t0).count();
        memcpyTime += std::chrono::duration<double>(t2 - t1).count();
        streamTime += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["ratio"] = kernelTime > 0 ? memcpyTime / kernelTime : 0.0;
    state.counters["ratio_stream"] = kernelTime > 0 ? streamTime / kernelTime : 0.0;
    const double n = state.iterations() > 0 ? (double)state.iterations() : 1.0;
    state.counters["kernel_us"] = kernelTime / n * 1e6;
    state.counters["memcpy_us"] = memcpyTime / n * 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace qvbench
