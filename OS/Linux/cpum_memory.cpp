// Portable memory kernels of the CPU maths layer.
#include <cstring>

#include "cpum.h"

extern "C" {

uint32_t* cpumMemCopy_clang(uint32_t* dst, const uint32_t* src, uint32_t count) {
    if (count != 0) {
        std::memcpy(dst, src, (size_t)count * sizeof(uint32_t));
    }
    return dst + count;
}

// The count is in 16-byte units, so 3 copies 48 bytes; widening to size_t before multiplying keeps
// a large count from wrapping at 32 bits.
void* cpumMemCopyQDW_clang(void* dst, const void* src, uint32_t count) {
    if (count != 0) {
        std::memcpy(dst, src, (size_t)count * 16u);
    }
    return static_cast<uint8_t*>(dst) + (size_t)count * 16u;
}

// Stores only the words that differ, so matching words in dst are not written; the result is 1 if
// at least one changed, 0 for equal blocks or a zero count.
uint32_t cpumMemCopyCmp_clang(uint32_t* dst, const uint32_t* src, uint32_t count) {
    uint32_t differed = 0;
    for (uint32_t i = count; i-- > 0;) {
        if (dst[i] != src[i]) {
            dst[i] = src[i];
            differed = 1;
        }
    }
    return differed;
}

uint32_t cpumMemCmpXhg_clang(uint32_t* a, uint32_t* b, uint32_t count) {
    uint32_t differed = 0;
    for (uint32_t i = count; i-- > 0;) {
        if (a[i] != b[i]) {
            uint32_t t = a[i];
            a[i] = b[i];
            b[i] = t;
            differed = 1;
        }
    }
    return differed;
}

uint32_t* cpumMemSet_clang(uint32_t* dst, uint32_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        dst[i] = value;
    }
    return dst + count;
}

uint32_t cpumBSF_clang(uint32_t x) {
    // __builtin_ctz is undefined for 0, so zero answers 0, the same as an odd x; 8 gives 3.
    return x == 0 ? 0u : (uint32_t)__builtin_ctz(x);
}

uint32_t cpumBSR_clang(uint32_t x) {
    return x == 0 ? 0u : (uint32_t)__builtin_clz(x);
}

}  // extern "C"
