// The draw-time patcher: the key check made at every draw, and the recompile
// of a 4,096-word pixel shader with the input fix-up only, beside a memcpy of
// the same code bytes (the recompile copies the code twice).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "shader_compiler/include/scm_patch.h"

namespace {

// Times the draw-time key check and the recompile on hand-made shader records, with no compiler
// run before them. Each benchmark builds a Fixture, which ties a shader info, a compiled instance,
// an empty new instance and the state keys together through the recompile arguments, then changes
// the few fields its case needs. The memcpy benchmark moves as many bytes as the recompiled shader
// holds, so the two byte rates compare directly.
uint32_t benchAlloc(uint32_t size, uint32_t, void** out) {
    *out = malloc(size);
    return *out != nullptr ? 0u : 1u;
}
void benchFree(void* block) { free(block); }

// Holds pointers into itself (ci, the keys, the code), so it must stay where it was constructed.
struct Fixture {
    SCM_COMPILERINFO_KRV ci{};
    // Comes from calloc, so the deleter is free and every field the constructor leaves alone is
    // zero.
    std::unique_ptr<SCM_SHADER_INFO_KRV, void (*)(void*)> info{
        static_cast<SCM_SHADER_INFO_KRV*>(calloc(1, sizeof(SCM_SHADER_INFO_KRV))), free};
    std::unique_ptr<SCM_SHADER_INFO_KRV, void (*)(void*)> gs{
        static_cast<SCM_SHADER_INFO_KRV*>(calloc(1, sizeof(SCM_SHADER_INFO_KRV))), free};
    std::unique_ptr<STM_SHADER_INSTANCE_KRV, void (*)(void*)> compiled{
        static_cast<STM_SHADER_INSTANCE_KRV*>(calloc(1, sizeof(STM_SHADER_INSTANCE_KRV))), free};
    std::unique_ptr<STM_SHADER_INSTANCE_KRV, void (*)(void*)> fresh{
        static_cast<STM_SHADER_INSTANCE_KRV*>(calloc(1, sizeof(STM_SHADER_INSTANCE_KRV))), free};
    // Owns the compiled code. compiled->code points into it, so it must not be resized or passed
    // to benchFree.
    std::vector<uint64_t> code;
    STM_PS_STATEKEY_KRV psIn{}, psOut{};
    STM_VS_STATEKEY_KRV vsIn{}, vsOut{};
    SCMARG_RECOMPILESHADER_KRV args{};

    Fixture(uint32_t version, uint32_t words) : code(words, 0x0020000000001002ull) {
        ci.pfnAlloc = benchAlloc;
        ci.pfnFree = benchFree;
        ci.hwVariant = 17;
        // The last word becomes the end word, so words must be at least 1.
        code.back() = SCM_EU_END_WORD;
        info->compilerInfo = &ci;
        info->versionToken = version;
        info->shaderType = version >> 16;
        info->routineCount = 1;
        info->euWordCount = words;
        info->tempRegCount = 16;
        info->resourceMask = 0xFF;
        info->rtWriteMask = 1;
        info->instance = compiled.get();
        compiled->code = code.data();
        compiled->codeSize = words * 8u;
        args.compilerInfo = &ci;
        args.psKeyIn = &psIn;
        args.psKeyOut = &psOut;
        args.vsKeyIn = &vsIn;
        args.vsKeyOut = &vsOut;
        args.newInstance = fresh.get();
    }
};

void BM_NeedRecompileFullPixelKey(benchmark::State& state) {
    Fixture f(0xFFFF0200u, 64);
    memset(&f.psIn, 0xFF, sizeof f.psIn);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scmNeedRecompile_krv(&f.args, f.info.get()));
        // Puts the compiled instance back, so every check starts from the same state.
        f.info->instance = f.compiled.get();
    }
}
BENCHMARK(BM_NeedRecompileFullPixelKey);

void BM_NeedRecompileVertexWithGeometryShader(benchmark::State& state) {
    Fixture f(0xFFFE0400u, 64);
    f.args.gsInfo = f.gs.get();
    // The two masks differ in both directions: bit 5 is set only here, bit 4 only in the compiled
    // output map.
    f.gs->inputMap.directReadMask = 0x2F;
    f.compiled->outputMap.directReadMask = 0x1F;
    f.vsIn.clip = 0x7F;
    for (auto _ : state)
        benchmark::DoNotOptimize(scmNeedRecompile_krv(&f.args, f.info.get()));
}
BENCHMARK(BM_NeedRecompileVertexWithGeometryShader);

void BM_RecompilePixel4096InputFixUp(benchmark::State& state) {
    Fixture f(0xFFFF0300u, 4096);
    scmNeedRecompile_krv(&f.args, f.info.get());
    // Set after the check, so that the mask is 1 whatever the check left in it.
    f.info->patchInfo.patchMask = 1;
    for (auto _ : state) {
        f.info->instance = f.compiled.get();
        if (scmRecompile_krv(&f.args, f.info.get()) != 0)
            state.SkipWithError("recompile failed");
        // Releases each run's code within the timing; without it every iteration would leak a
        // copy.
        free(f.fresh->code);
        f.fresh->code = nullptr;
    }
    state.SetBytesProcessed(state.iterations() * 4096 * 8);
}
BENCHMARK(BM_RecompilePixel4096InputFixUp);

void BM_MemcpyOf4096Words(benchmark::State& state) {
    std::vector<uint64_t> from(4096, 1), to(4096);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size() * 8);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 4096 * 8);
}
BENCHMARK(BM_MemcpyOf4096Words);

}  // namespace
