// MIR generation over the shader corpus: every shader-model 4.0-5.0 program
// of corpus/dxbc and every corpus/d3d9 stream compiled with option mask 0
// through the entry point, stopped right after MIR generation (a baseline for
// the passes that follow it). A second benchmark stops at the start of MIR
// generation: the difference between the two is the time MIR generation
// itself takes. A third runs whole compiles, to the EU code of every shader
// the compiler accepts. The corpus is QV_CORPUS_DIR, else ../shared/corpus beside
// the source tree.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shader_compiler/include/scm_api.h"
#include "shader_compiler/include/scm_internal.h"
#include "shader_compiler/include/scm_stm_shader.h"
#include "tests/support/dxbc_container.h"

namespace {

uint32_t benchAlloc(uint32_t size, uint32_t, void** out) {
    *out = std::calloc(1, size == 0 ? 1 : size);
    return *out != nullptr ? 0u : 1u;
}
void benchFree(void* block) { std::free(block); }
uint32_t benchRealloc(void** array, uint32_t* capacity, uint32_t growBy, uint32_t elementSize) {
    const size_t oldBytes = static_cast<size_t>(*capacity) * elementSize;
    const size_t newBytes = static_cast<size_t>(*capacity + growBy) * elementSize;
    void* p = std::realloc(*array, newBytes == 0 ? 1 : newBytes);
    if (p == nullptr)
        return 1;
    std::memset(static_cast<char*>(p) + oldBytes, 0, newBytes - oldBytes);
    *array = p;
    *capacity += growBy;
    return 0;
}

std::string corpusDir() {
    const char* env = std::getenv("QV_CORPUS_DIR");
    return env != nullptr && *env != '\0' ? env : std::string(QV_SOURCE_DIR) + "/../shared/corpus";
}

std::vector<std::string> files(const std::string& dir, const std::string& ext) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            out.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::vector<uint32_t>> loadCorpus() {
    std::vector<std::vector<uint32_t>> out;
    for (const std::string& f : files(corpusDir() + "/dxbc", ".dxbc")) {
        const std::vector<uint8_t> c = bytes(f);
        qv_test::DxbcChunk k;
        if (!qv_test::findDxbcProgramChunk(c.data(), c.size(), &k) || k.at + k.bytes > c.size() || k.bytes < 8)
            continue;
        std::vector<uint32_t> t(k.bytes / 4);
        std::memcpy(t.data(), &c[k.at], t.size() * 4);
        if ((t[0] & 0xFFFFu) != 0x51u)   // model 5.1 is refused before any work
            out.push_back(std::move(t));
    }
    for (const std::string& f : files(corpusDir() + "/d3d9", ".d3d9")) {
        const std::vector<uint8_t> b = bytes(f);
        if (b.size() >= 8) {
            std::vector<uint32_t> t(b.size() / 4);
            std::memcpy(t.data(), b.data(), t.size() * 4);
            out.push_back(std::move(t));
        }
    }
    return out;
}

const std::vector<std::vector<uint32_t>>& corpus() {
    static const std::vector<std::vector<uint32_t>> shaders = loadCorpus();
    return shaders;
}

const char* const kMirGeneration = "scmCodeGenMirFromHir_krv";

// Stops the compile at a stage: `at` itself (before it runs), or with
// `after` the first stage after it. Counts the compiles that got there.
struct Stop {
    const char* at;
    bool after;
    bool seen = false;
    int64_t reached = 0;
    static int hook(void* user, const char* stage, SCM_SHADER_INFO_KRV*, int32_t* result) {
        Stop* s = static_cast<Stop*>(user);
        const bool here = std::strcmp(stage, s->at) == 0;
        if ((s->after && s->seen) || (!s->after && here)) {
            s->reached++;
            *result = SCM_E_NOTSUPPORTED;
            return 1;
        }
        s->seen = here;
        return 0;
    }
};

// Where a benchmark's compiles end.
enum class Until { kMirGeneration, kAfterMirGeneration, kEnd };

void compileCorpus(benchmark::State& state, Until until) {
    const std::vector<std::vector<uint32_t>>& shaders = corpus();
    if (shaders.empty()) {
        state.SkipWithError(("no shader corpus in " + corpusDir()).c_str());
        return;
    }
    SCM_COMPILERINFO_KRV ci;
    std::memset(&ci, 0, sizeof ci);
    ci.pfnAlloc = benchAlloc;
    ci.pfnFree = benchFree;
    ci.pfnRealloc = benchRealloc;
    std::vector<SCM_SHADER_INFO_KRV*> objects;
    for (const std::vector<uint32_t>& t : shaders) {
        const size_t size = (scmCalcPrivateShaderSize_krv(t.data()) + 63) / 64 * 64;
        objects.push_back(static_cast<SCM_SHADER_INFO_KRV*>(std::aligned_alloc(64, size)));
        std::memset(objects.back(), 0, size);
    }
    Stop stop{kMirGeneration, until == Until::kAfterMirGeneration};
    if (until != Until::kEnd)
        scmSetStageHook_krv(&Stop::hook, &stop);
    int64_t finished = 0;
    for (auto _ : state) {
        stop.reached = 0;
        finished = 0;
        for (size_t i = 0; i < shaders.size(); ++i) {
            SCMARG_CREATESHADER_KRV args;
            std::memset(&args, 0, sizeof args);
            args.compilerInfo = &ci;
            args.tokens = shaders[i].data();
            args.tokenCount = static_cast<uint32_t>(shaders[i].size());
            TIV2_SHADER_SIGNATURE in = {0, 0}, out = {0, 0};
            args.inputSignature = &in;
            args.outputSignature = &out;
            STM_SHADER_KRV record{};   // receives the code of a finished compile
            args.outputShader = &record;
            stop.seen = false;
            const int32_t result = scmCreateShader_KRV(&args, objects[i]);
            benchmark::DoNotOptimize(result);
            if (result == SCM_OK)
                finished++;
            if (record.code != nullptr)
                ci.pfnFree(record.code);
            scmDeleteShader_KRV(&ci, objects[i]);
        }
    }
    scmSetStageHook_krv(nullptr, nullptr);
    for (SCM_SHADER_INFO_KRV* o : objects)
        std::free(o);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(shaders.size()));
    state.counters["shaders"] = static_cast<double>(shaders.size());
    if (until == Until::kEnd)
        state.counters["compiled"] = static_cast<double>(finished);   // compiles that gave EU code
    else
        state.counters["reached"] = static_cast<double>(stop.reached);   // compiles that got to the stop
}

// Decoding, pre-processing and HIR passes: up to the start of MIR generation.
void BM_CorpusUpToMirGeneration(benchmark::State& state) { compileCorpus(state, Until::kMirGeneration); }
BENCHMARK(BM_CorpusUpToMirGeneration)->Unit(benchmark::kMillisecond);

// The same and MIR generation.
void BM_CorpusThroughMirGeneration(benchmark::State& state) { compileCorpus(state, Until::kAfterMirGeneration); }
BENCHMARK(BM_CorpusThroughMirGeneration)->Unit(benchmark::kMillisecond);

// Whole compiles: every pass, encoding and instance code.
void BM_CorpusWholeCompile(benchmark::State& state) { compileCorpus(state, Until::kEnd); }
BENCHMARK(BM_CorpusWholeCompile)->Unit(benchmark::kMillisecond);

}  // namespace
