// The emulated VPP engine model at the work of a 1080p mixer render, through
// the job runner of its test interface, each beside the memory operation of
// the same bytes in the same run:
// - a 720p NV12 source scaled to a 1080p B8G8R8A8 destination (BT.709 back
//   unit): aim 8 ms or less;
// - the same render blended over the destination with the source's plane
//   alpha, and deinterlaced (bob): aim 10 ms or less;
// - a 1080p NV12 BLT copy (ratio: memcpy time of its bytes over the job's)
//   and a 1080p 32-bit BLT fill (ratio against memset): aim ratio near 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "memcpy_ratio.h"
#include "qv_kmd_emul.h"
#include "vpp_regs_trb2.h"

namespace {

constexpr uint32_t kSrcGpu = 0x01000000u, kDstGpu = 0x04000000u;

enum class Kind { Render, Blend, Bob, Copy, Fill };

uint32_t Pitch(uint32_t bytes) { return (bytes + 255) / 256 * 256; }

_Vpp_Global_regs_TRB2 Job(Kind kind, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
    _Vpp_Global_regs_TRB2 r{};
    bool blt = kind == Kind::Copy || kind == Kind::Fill;
    Trb2Set_gb_blt_mode(&r, blt);
    Trb2Set_gb_src_sf_base(&r, kSrcGpu >> 8), Trb2Set_gb_scl_dst_sf_base(&r, kDstGpu >> 8);
    Trb2Set_gb_src_fmt(&r, 7);
    Trb2Set_gb_src_width(&r, sw), Trb2Set_gb_src_height(&r, sh), Trb2Set_gb_src_pitch(&r, Pitch(sw) / 32);
    Trb2Set_gb_cl_right(&r, sw - 1), Trb2Set_gb_cl_bottom(&r, sh - 1);
    Trb2Set_gb_scl_dst_width(&r, dw), Trb2Set_gb_scl_dst_height(&r, dh), Trb2Set_gb_scl_dst_sf_height(&r, dh);
    Trb2Set_gb_mob_fixalpha(&r, 255);
    if (kind == Kind::Copy) {
        Trb2Set_gb_scl_dst_fmt(&r, 7), Trb2Set_gb_scl_dst_pitch(&r, Pitch(dw) / 32);
        return r;
    }
    Trb2Set_gb_scl_dst_fmt(&r, 3), Trb2Set_gb_scl_dst_pitch(&r, Pitch(dw * 4) / 32);
    if (kind == Kind::Fill) {
        Trb2Set_gb_fixcolor_mode(&r, 1), Trb2Set_gb_fixcolor_value(&r, 0xFF102030u);
        return r;
    }
    Trb2Set_gb_en_hscl(&r, 2), Trb2Set_gb_en_vscl(&r, 2);
    Trb2Set_gb_sd_width_ratio(&r, sw * 32768u / dw), Trb2Set_gb_sd_height_ratio(&r, sh * 32768u / dh);
    const int32_t m[9] = {1191, 0, 1836, 1191, -218, -546, 1191, 2165, 0};
    void (*set[9])(_Vpp_Global_regs_TRB2*, uint32_t) = {
        Trb2Set_gb_cscb_m_00, Trb2Set_gb_cscb_m_01, Trb2Set_gb_cscb_m_02, Trb2Set_gb_cscb_m_10, Trb2Set_gb_cscb_m_11,
        Trb2Set_gb_cscb_m_12, Trb2Set_gb_cscb_m_20, Trb2Set_gb_cscb_m_21, Trb2Set_gb_cscb_m_22};
    for (int i = 0; i < 9; ++i) set[i](&r, static_cast<uint32_t>(m[i]));
    Trb2Set_gb_cscb_off_00(&r, static_cast<uint32_t>(-254083));
    Trb2Set_gb_cscb_off_01(&r, 78839u);
    Trb2Set_gb_cscb_off_02(&r, static_cast<uint32_t>(-296288));
    Trb2Set_gb_cscb_en(&r, 1), Trb2Set_gb_cscb_round(&r, 1);
    if (kind == Kind::Blend) {
        Trb2Set_gb_mob_blending_en(&r, 1), Trb2Set_gb_mob_blending_rounding(&r, 1);
        Trb2Set_gb_mob_blending_mode(&r, 0), Trb2Set_gb_mob_bldalpha(&r, 160);
    }
    if (kind == Kind::Bob) Trb2Set_gb_di_en(&r, 1), Trb2Set_gb_top_field_first(&r, 1);
    return r;
}

// CPU time of the calling thread: on a shared machine the wall clock also
// counts the time the thread waits for a core.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the job; the counter `ratio` is the CPU time of the plain memory
// operation of the destination's bytes (copy or set) over the job's, job_ms
// the job's CPU time and job_wall_ms its wall time.
void Run(benchmark::State& state, Kind kind, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
    qvemu::Reset(qvemu::Config{});
    size_t srcBytes = size_t{Pitch(sw)} * sh * 3 / 2;
    size_t dstBytes = kind == Kind::Copy ? size_t{Pitch(dw)} * dh * 3 / 2 : size_t{Pitch(dw * 4)} * dh;
    // Every buffer starts on a page, as a mapped allocation does; the plain
    // copy reads a source of its own, so that it does not find the job's
    // source in the caches just after the job read it.
    qvbench::PageBuffer src(srcBytes), dst(dstBytes, 0), plain(dstBytes), plainFrom(dstBytes, 0x5A);
    for (size_t i = 0; i < srcBytes; ++i) src[i] = static_cast<uint8_t>(16 + i % 219);
    _Vpp_Global_regs_TRB2 r = Job(kind, sw, sh, dw, dh);
    std::vector<uint32_t> regs(r.reg, r.reg + 262);
    std::vector<qvemu::VppHostBuffer> buffers(2);
    buffers[0].gpuAddress = kSrcGpu, buffers[0].data = src.data(), buffers[0].size = src.size();
    buffers[1].gpuAddress = kDstGpu, buffers[1].data = dst.data(), buffers[1].size = dst.size();
    double jobSeconds = 0, memSeconds = 0, wallSeconds = 0;
    for (auto _ : state) {
        auto w0 = std::chrono::steady_clock::now();
        double t0 = ThreadSeconds();
        qvemu::VppJob job = qvemu::RunVppJob(qvemu::ChipGen::TRB2, regs, 0xC0000000u, buffers);
        double t1 = ThreadSeconds();
        auto w1 = std::chrono::steady_clock::now();
        if (!job.performed) {
            state.SkipWithError(qvemu::VppReasonName(job.reason));
            break;
        }
        if (kind == Kind::Fill)
            std::memset(plain.data(), 0x5A, dstBytes);
        else
            std::memcpy(plain.data(), plainFrom.data(), dstBytes);
        double t2 = ThreadSeconds();
        benchmark::DoNotOptimize(dst.data());
        benchmark::DoNotOptimize(plain.data());
        jobSeconds += t1 - t0;
        memSeconds += t2 - t1;
        wallSeconds += std::chrono::duration<double>(w1 - w0).count();
    }
    if (jobSeconds > 0) state.counters["ratio"] = memSeconds / jobSeconds;
    state.counters["job_ms"] = benchmark::Counter(jobSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["job_wall_ms"] = benchmark::Counter(wallSeconds * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_VppRender720pTo1080pBgra(benchmark::State& s) { Run(s, Kind::Render, 1280, 720, 1920, 1080); }
void BM_VppRender720pTo1080pBlended(benchmark::State& s) { Run(s, Kind::Blend, 1280, 720, 1920, 1080); }
void BM_VppRender1080pBob(benchmark::State& s) { Run(s, Kind::Bob, 1920, 1080, 1920, 1080); }
void BM_VppBltCopy1080pNv12(benchmark::State& s) { Run(s, Kind::Copy, 1920, 1080, 1920, 1080); }
void BM_VppBltFill1080pBgra(benchmark::State& s) { Run(s, Kind::Fill, 1920, 1080, 1920, 1080); }

BENCHMARK(BM_VppRender720pTo1080pBgra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VppRender720pTo1080pBlended)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VppRender1080pBob)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VppBltCopy1080pNv12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VppBltFill1080pBgra)->Unit(benchmark::kMillisecond);

}  // namespace
