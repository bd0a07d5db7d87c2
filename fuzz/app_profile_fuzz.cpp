// Fuzzes the application-profile parser and matcher. The input is taken as
// deciphered profile data (the checks before the parse are a CRC and fixed
// header words, which the fuzzer cannot be expected to forge); the same bytes
// also go through the decipher-and-check step.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app_profile.h"
#include "os_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12 || size > (1u << 20)) {
        return 0;
    }
    std::vector<uint8_t> plain(data, data + size);
    const uint32_t bytes = (uint32_t)size;
    const uint32_t parsedSize = apmiLoadData(nullptr, 0, plain.data(), bytes);
    if (parsedSize != 0) {
        if (parsedSize > APM_MAX_PARSED_SIZE) __builtin_trap();
        void* parsed = nullptr;
        if (osAllocMem(parsedSize, TAG_DQ7, &parsed) == OS_MEM_OK && parsed != nullptr) {
            if (apmiLoadData(parsed, parsedSize, plain.data(), bytes) == parsedSize) {
                APMI_PATCH_DATA* pd = static_cast<APMI_PATCH_DATA*>(parsed);
                const uint32_t patchSize = apmCalcPatchSize(pd, nullptr);
                void* patch = nullptr;
                if (patchSize != 0 && osAllocMem(patchSize, TAG_DQ7, &patch) == OS_MEM_OK &&
                    patch != nullptr) {
                    apmLoadPatch(pd, static_cast<APM_PATCH_HEADER*>(patch), nullptr);
                    osFreeMem(patch);
                }
            }
            osFreeMem(parsed);
        }
    }
    std::vector<uint8_t> file(data, data + size);
    apmProcessFileData(file.data(), (uint32_t)(size & ~(size_t)15));
    return 0;
}
