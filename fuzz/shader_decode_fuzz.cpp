// libFuzzer target of the shader compiler's token decoders: the input becomes
// the body of a DX9 stream or a DX10/11 program with a well-formed header
// (a version picked by the first byte, a consistent program length, an end
// token), so that most inputs reach the decoders. The compile is stopped right
// after decoding; every decoded instruction is checked against the operand
// ranges again, and the caller's allocator may fail an allocation the second
// byte picks. Any result code is fine; a crash, an out-of-bounds read, a leak
// or a held lock is not.

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "shader_compiler/include/scm_api.h"
#include "shader_compiler/include/scm_decode.h"

namespace {

uint32_t g_calls = 0, g_failAt = 0;
std::set<void*> g_live;

uint32_t fuzzAlloc(uint32_t size, uint32_t, void** out) {
    if (++g_calls == g_failAt) {
        *out = nullptr;
        return 1;
    }
    *out = std::calloc(1, size == 0 ? 1 : size);
    if (*out != nullptr)
        g_live.insert(*out);
    return *out != nullptr ? 0u : 1u;
}

void fuzzFree(void* block) {
    if (g_live.erase(block) == 0)
        std::abort();   // a block that was not handed out, or freed twice
    std::free(block);
}

uint32_t fuzzRealloc(void** array, uint32_t* capacity, uint32_t growBy, uint32_t elementSize) {
    if (++g_calls == g_failAt)
        return 1;
    size_t oldBytes = static_cast<size_t>(*capacity) * elementSize;
    size_t newBytes = static_cast<size_t>(*capacity + growBy) * elementSize;
    void* p = std::calloc(1, newBytes == 0 ? 1 : newBytes);
    if (p == nullptr)
        return 1;
    if (*array != nullptr) {
        std::memcpy(p, *array, oldBytes);
        fuzzFree(*array);
    }
    g_live.insert(p);
    *array = p;
    *capacity += growBy;
    return 0;
}

const uint32_t kVersions[] = {
    0xFFFE0101u, 0xFFFE0200u, 0xFFFE0201u, 0xFFFE0300u, 0xFFFF0101u, 0xFFFF0103u, 0xFFFF0104u, 0xFFFF0200u,
    0xFFFF0201u, 0xFFFF0300u, 0x00000040u, 0x00000050u, 0x00010041u, 0x00020050u, 0x00030050u, 0x00040050u,
    0x00050050u, 0x00050040u,
};

const uint32_t* g_begin = nullptr;
const uint32_t* g_end = nullptr;

bool inStream(const uint32_t* p, uint32_t words) {
    return p >= g_begin && p <= g_end && static_cast<size_t>(g_end - p) >= words;
}

// Stops the compile after decoding and checks what the decoders left.
int afterDecoding(void*, const char* stage, SCM_SHADER_INFO_KRV* shader, int32_t* result) {
    if (std::strcmp(stage, "scmPreProcessHirCode_krv") != 0)
        return 0;
    const uint32_t count = scmGetElementCount_krv(&shader->hirPool);
    uint32_t n = 0;
    for (INSTR_DESCRIPTOR* h = count != 0 ? shader->hirBase : nullptr; h != nullptr; h = h->next) {
        if (++n > count)
            std::abort();   // the list is longer than the pool: a cycle
        const DECODE_INSTR_KRV_tag* row = scmGetDecoder(h->opcode);
        if (row == nullptr || scmCheckHirOperandRanges_krv(shader, h, row->numDst) == 0)
            std::abort();
        if (h->customData != nullptr && !inStream(h->customData, h->customDataCount))
            std::abort();
    }
    SCM_COMPILE_STATE_KRV* cs = shader->compileState;
    if (cs->icbData != nullptr && !inStream(cs->icbData, cs->icbVec4Count * 4))
        std::abort();
    if (shader->interfaceCount > shader->interfaceCapacity || shader->funcBodyCount > shader->funcBodyCapacity ||
        shader->funcTableCount > shader->funcTableCapacity || cs->xSharpCount > cs->xSharpCapacity)
        std::abort();
    *result = SCM_E_NOTSUPPORTED;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint32_t version = kVersions[data[0] % (sizeof(kVersions) / sizeof(kVersions[0]))];
    g_failAt = data[1] < 200 ? 0u : static_cast<uint32_t>(data[1] - 199);
    data += 2;
    size -= 2;
    const bool dx10 = (version >> 16) <= 5u;
    std::vector<uint32_t> tokens;
    tokens.push_back(version);
    if (dx10)
        tokens.push_back(0);
    const size_t words = size / 4;
    tokens.resize(tokens.size() + words);
    std::memcpy(tokens.data() + (dx10 ? 2 : 1), data, words * 4);
    if (dx10)
        tokens[1] = static_cast<uint32_t>(tokens.size());
    else
        tokens.push_back(0x0000FFFFu);
    g_begin = tokens.data();
    g_end = tokens.data() + tokens.size();

    SCM_COMPILERINFO_KRV ci;
    std::memset(&ci, 0, sizeof(ci));
    ci.pfnAlloc = fuzzAlloc;
    ci.pfnFree = fuzzFree;
    ci.pfnRealloc = fuzzRealloc;
    ci.hwVariant = 17;
    g_calls = 0;

    std::vector<uint8_t> object(scmCalcPrivateShaderSize_krv(tokens.data()) + 64);
    SCM_SHADER_INFO_KRV* shader = reinterpret_cast<SCM_SHADER_INFO_KRV*>(
        (reinterpret_cast<uintptr_t>(object.data()) + 63) & ~static_cast<uintptr_t>(63));
    SCMARG_CREATESHADER_KRV args;
    std::memset(&args, 0, sizeof(args));
    args.compilerInfo = &ci;
    args.tokens = tokens.data();
    args.tokenCount = static_cast<uint32_t>(tokens.size());
    scmSetStageHook_krv(&afterDecoding, nullptr);
    (void)scmCreateShader_KRV(&args, shader);
    scmSetStageHook_krv(nullptr, nullptr);
    scmDeleteShader_KRV(&ci, shader);
    if (!g_live.empty() || ci.scratchHeap != nullptr || pthread_mutex_trylock(&scatchBufferMutex) != 0)
        std::abort();
    pthread_mutex_unlock(&scatchBufferMutex);
    return 0;
}
