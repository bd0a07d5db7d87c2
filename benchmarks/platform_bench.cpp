// Hot paths of the platform layer and the VPP register images.
#include <benchmark/benchmark.h>

#include <vector>

#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "OS/Linux/os_mem.h"
#include "OS/Linux/utl_crc.h"

namespace {

// Instance-cache keys and profiles are checked with CRC-32.
void BM_Crc32(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(utlGetCRC32(data.data(), static_cast<uint32_t>(data.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(84)->Arg(4096)->Arg(1 << 20);

// One allocation is one zeroing allocation of the system heap.
void BM_OsAllocFree(benchmark::State& state)
{
    for (auto _ : state) {
        void* block = nullptr;
        osAllocMem(static_cast<uint64_t>(state.range(0)), TAG_DQ7, &block);
        benchmark::DoNotOptimize(block);
        osFreeMem(block);
    }
}
BENCHMARK(BM_OsAllocFree)->Arg(24)->Arg(4096);

// A VPP job writes every field of the image through the id table (test
// vectors) or through the inline accessors (the stages).
void BM_VppWriteAllFieldsById(benchmark::State& state)
{
    _Vpp_Global_regs_TRB2 image{};
    for (auto _ : state) {
        for (int id = 0; id <= 608; ++id)
            Vpp_Global_write_reg_TRB2(&image, id, 0, id);
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations() * 609);
}
BENCHMARK(BM_VppWriteAllFieldsById);

}  // namespace
