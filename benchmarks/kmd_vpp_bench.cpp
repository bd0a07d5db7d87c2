// The emulated GPU's VPP engine model through the job runner of its test
// interface: a 1080p NV12-to-RGB progressive job (BT.709 back unit, 1:1) and
// a 1080p NV12 BLT copy. Aim: 50 ms or less each, so that clients driven
// frame by frame stay usable on the stand-in.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qv_kmd_emul.h"
#include "vpp_regs_trb2.h"

namespace {

// Times one fixed VPP job, run repeatedly over the same pair of buffers. Job() builds the register
// image for either a plain copy or a colour conversion, and Run() passes its words to RunVppJob
// with two host buffers tagged with the GPU addresses the registers name. Image and buffers are
// prepared before the timed loop, so the figure covers the job run alone.
constexpr uint32_t kW = 1920, kH = 1080, kPitch = 2048;
constexpr uint32_t kSrcGpu = 0x01000000u, kDstGpu = 0x04000000u;

_Vpp_Global_regs_TRB2 Job(bool blt) {
    _Vpp_Global_regs_TRB2 r{};
    Trb2Set_gb_blt_mode(&r, blt);
    // The base fields take the address without its low 8 bits: 0x01000000 goes in as 0x10000, so a
    // base must be a multiple of 256.
    Trb2Set_gb_src_sf_base(&r, kSrcGpu >> 8);
    Trb2Set_gb_scl_dst_sf_base(&r, kDstGpu >> 8);
    Trb2Set_gb_src_fmt(&r, 7);
    Trb2Set_gb_src_width(&r, kW), Trb2Set_gb_src_height(&r, kH), Trb2Set_gb_src_pitch(&r, kPitch / 32);
    Trb2Set_gb_cl_right(&r, kW - 1), Trb2Set_gb_cl_bottom(&r, kH - 1);
    Trb2Set_gb_scl_dst_width(&r, kW), Trb2Set_gb_scl_dst_height(&r, kH), Trb2Set_gb_scl_dst_sf_height(&r, kH);
    Trb2Set_gb_mob_fixalpha(&r, 255);
    if (blt) {
        Trb2Set_gb_scl_dst_fmt(&r, 7);
        Trb2Set_gb_scl_dst_pitch(&r, kPitch / 32);
        return r;
    }
    Trb2Set_gb_scl_dst_fmt(&r, 3);
    Trb2Set_gb_scl_dst_pitch(&r, kW * 4 / 32);
    const int32_t m[9] = {1191, 0, 1836, 1191, -218, -546, 1191, 2165, 0};
    void (*set[9])(_Vpp_Global_regs_TRB2*, uint32_t) = {
        Trb2Set_gb_cscb_m_00, Trb2Set_gb_cscb_m_01, Trb2Set_gb_cscb_m_02, Trb2Set_gb_cscb_m_10, Trb2Set_gb_cscb_m_11,
        Trb2Set_gb_cscb_m_12, Trb2Set_gb_cscb_m_20, Trb2Set_gb_cscb_m_21, Trb2Set_gb_cscb_m_22};
    for (int i = 0; i < 9; ++i) set[i](&r, static_cast<uint32_t>(m[i]));
    // Each offset nearly cancels its matrix row at luma 16 and chroma 128, so black lands near 0:
    // for row 0, 1191 * 16 + 1836 * 128 = 254064 against -254083.
    Trb2Set_gb_cscb_off_00(&r, static_cast<uint32_t>(-254083));
    Trb2Set_gb_cscb_off_01(&r, 78839u);
    Trb2Set_gb_cscb_off_02(&r, static_cast<uint32_t>(-296288));
    Trb2Set_gb_cscb_en(&r, 1), Trb2Set_gb_cscb_round(&r, 1);
    return r;
}

void Run(benchmark::State& state, bool blt) {
    qvemu::Reset(qvemu::Config{});
    // dst is sized for the larger RGB result, 1920 * 4 * 1080 = 8294400 bytes; the NV12 copy at
    // pitch 2048 needs 3317760 and fits too.
    std::vector<uint8_t> src(size_t{kPitch} * kH * 3 / 2, 0x80), dst(size_t{kW} * 4 * kH, 0);
    for (size_t i = 0; i < size_t{kPitch} * kH; ++i) src[i] = static_cast<uint8_t>(16 + i % 219);
    _Vpp_Global_regs_TRB2 r = Job(blt);
    std::vector<uint32_t> regs(r.reg, r.reg + 262);
    std::vector<qvemu::VppHostBuffer> buffers(2);
    // The entries hold raw pointers into src and dst, so neither vector may be resized before the
    // loop ends.
    buffers[0].gpuAddress = kSrcGpu, buffers[0].data = src.data(), buffers[0].size = src.size();
    buffers[1].gpuAddress = kDstGpu, buffers[1].data = dst.data(), buffers[1].size = dst.size();
    for (auto _ : state) {
        qvemu::VppJob job = qvemu::RunVppJob(qvemu::ChipGen::TRB2, regs, 0xC0000000u, buffers);
        if (!job.performed) {
            state.SkipWithError(qvemu::VppReasonName(job.reason));
            break;
        }
        benchmark::DoNotOptimize(dst.data());
    }
}

void BM_VppProgressive1080pNv12ToRgb(benchmark::State& state) { Run(state, false); }
void BM_VppBltCopy1080pNv12(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_VppProgressive1080pNv12ToRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VppBltCopy1080pNv12)->Unit(benchmark::kMillisecond);

}  // namespace
