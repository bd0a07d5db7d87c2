// libFuzzer target of the shader compiler's entry point: any token stream,
// DX9 or DX10/11, must give a result code, never a crash, an out-of-bounds
// read or a leak, and must leave the compile lock free.
//
// Inputs come in three forms. The shader corpus seeds the target as it is
// (scripts/fuzz.sh hands it ../shared/corpus): a DXBC container gives the
// program of its SHDR or SHEX chunk, and a DX9 token stream (a whole number
// of words whose first has 0xFFFE or 0xFFFF in its upper half) is compiled
// as it stands; both with option mask 0, so that their mutations reach the
// translators and the stages after them. Any other input is a mode byte (a
// version token, options, variant and flags) followed by the tokens.

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "shader_compiler/include/scm_api.h"
#include "shader_compiler/include/scm_internal.h"
#include "shader_compiler/include/scm_stm_shader.h"
#include "tests/support/dxbc_container.h"

namespace {

uint32_t fuzzAlloc(uint32_t size, uint32_t, void** out) {
    *out = std::calloc(1, size == 0 ? 1 : size);
    return *out != nullptr ? 0u : 1u;
}

void fuzzFree(void* block) { std::free(block); }

uint32_t fuzzRealloc(void** array, uint32_t* capacity, uint32_t growBy, uint32_t elementSize) {
    size_t oldBytes = static_cast<size_t>(*capacity) * elementSize;
    size_t newBytes = static_cast<size_t>(*capacity + growBy) * elementSize;
    void* p = std::calloc(1, newBytes == 0 ? 1 : newBytes);
    if (p == nullptr)
        return 1;
    if (*array != nullptr)
        std::memcpy(p, *array, oldBytes);
    std::free(*array);
    *array = p;
    *capacity += growBy;
    return 0;
}

// Version tokens the first byte may pick, so that most inputs reach the pre-scan.
const uint32_t kVersions[] = {0x00000050u, 0x00010040u, 0x00030050u, 0x00050050u,
                              0xFFFE0300u, 0xFFFF0104u, 0xFFFF0200u};

// The SHDR/SHEX payload of a DXBC container as words (up to the input's
// end); false when the input is no container.
bool containerProgram(const uint8_t* data, size_t size, std::vector<uint32_t>* tokens) {
    if (!qv_test::isDxbcContainer(data, size))
        return false;
    tokens->clear();   // stays empty for a container without a program (a root signature)
    qv_test::DxbcChunk k;
    if (qv_test::findDxbcProgramChunk(data, size, &k)) {
        const size_t words = (k.bytes < size - k.at ? k.bytes : size - k.at) / 4;
        tokens->assign(words, 0);
        if (words != 0)
            std::memcpy(tokens->data(), data + k.at, words * 4);
    }
    return true;
}

bool dx9Stream(const uint8_t* data, size_t size, std::vector<uint32_t>* tokens) {
    if (size < 4 || size % 4 != 0 || (qv_test::dxbcWord(data) >> 17) != 0x7FFFu)
        return false;
    tokens->assign(size / 4, 0);
    std::memcpy(tokens->data(), data, size);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::vector<uint32_t> tokens;
    uint8_t mode = 0;
    if (!containerProgram(data, size, &tokens) && !dx9Stream(data, size, &tokens)) {
        mode = data[0];
        data++;
        size--;
        tokens.assign(size / 4 + 1, 0);
        std::memcpy(tokens.data() + 1, data, (size / 4) * 4);
        const uint32_t pick = mode & 7u;
        if (pick < 7) {
            tokens[0] = kVersions[pick];
            if (pick < 4 && tokens.size() >= 2 && (mode & 8u))
                tokens[1] = static_cast<uint32_t>(tokens.size());   // a consistent program length
        } else {
            tokens.erase(tokens.begin());
        }
    }
    if (tokens.empty())
        return 0;

    SCM_COMPILERINFO_KRV ci;
    std::memset(&ci, 0, sizeof(ci));
    ci.pfnAlloc = fuzzAlloc;
    ci.pfnFree = fuzzFree;
    ci.pfnRealloc = fuzzRealloc;
    ci.optionMask = (mode & 16u) ? ~0ull : 0ull;
    ci.combineIndependent = (mode >> 5) & 1u;
    ci.hwVariant = (mode & 64u) ? 17u : 5u;

    std::vector<uint8_t> object(scmCalcPrivateShaderSize_krv(tokens.data()) + 64);
    SCM_SHADER_INFO_KRV* shader = reinterpret_cast<SCM_SHADER_INFO_KRV*>(
        (reinterpret_cast<uintptr_t>(object.data()) + 63) & ~static_cast<uintptr_t>(63));
    TIV2_SHADER_SIGNATURE in = {0, 0}, out = {0, 0};
    SCMARG_CREATESHADER_KRV args;
    std::memset(&args, 0, sizeof(args));
    args.compilerInfo = &ci;
    args.tokens = tokens.data();
    args.tokenCount = static_cast<uint32_t>(tokens.size());
    args.flags = mode >> 6;
    args.inputSignature = &in;
    args.outputSignature = &out;
    std::unique_ptr<STM_SHADER_KRV> record(new STM_SHADER_KRV());   // receives the code of a finished compile
    args.outputShader = record.get();
    (void)scmCreateShader_KRV(&args, shader);
    if (record->code != nullptr)
        ci.pfnFree(record->code);
    scmDeleteShader_KRV(&ci, shader);
    if (ci.scratchHeap != nullptr || pthread_mutex_trylock(&scatchBufferMutex) != 0)
        std::abort();
    pthread_mutex_unlock(&scatchBufferMutex);
    return 0;
}
