// The shader program of a DXBC container (the payload of its SHDR or SHEX
// chunk), for the shader compiler's tests, benchmarks and fuzz targets, which
// read the corpus's containers. Header-only; every offset is checked against
// the container's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qv_test {

struct DxbcChunk {
    size_t at = 0;        // offset of the payload in the container
    uint32_t bytes = 0;   // payload size the chunk header gives (may pass the container's end)
    bool shex = false;    // SHEX (model 5), else SHDR
};

inline uint32_t dxbcWord(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

inline bool isDxbcContainer(const uint8_t* data, size_t size) {
    return size >= 32 && std::memcmp(data, "DXBC", 4) == 0;
}

// The first SHDR or SHEX chunk whose header lies inside the container;
// false when the container has none (a root signature) or is no container.
inline bool findDxbcProgramChunk(const uint8_t* data, size_t size, DxbcChunk* out) {
    if (!isDxbcContainer(data, size))
        return false;
    const uint32_t chunks = dxbcWord(data + 28);
    for (uint64_t i = 0; i < chunks && 32 + 4 * i + 4 <= size; ++i) {
        const uint32_t at = dxbcWord(data + 32 + 4 * i);
        if (static_cast<uint64_t>(at) + 8 > size)
            continue;
        const bool shdr = std::memcmp(data + at, "SHDR", 4) == 0, shex = std::memcmp(data + at, "SHEX", 4) == 0;
        if (!shdr && !shex)
            continue;
        out->at = static_cast<size_t>(at) + 8;
        out->bytes = dxbcWord(data + at + 4);
        out->shex = shex;
        return true;
    }
    return false;
}

}  // namespace qv_test
