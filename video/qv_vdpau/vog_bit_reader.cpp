#include "vog_bit_reader.h"

namespace {
constexpr size_t kMaxBytes = 512u * 1024u * 1024u;
}

void vog_bit_reader::reset(const uint8_t* p, size_t n)
{
    if (!p) n = 0;
    if (n > kMaxBytes) n = kMaxBytes;
    data = p;
    end = p ? p + n : nullptr;
    size_bits = static_cast<uint32_t>(n * 8u);
    pos = 0;
    overrun = false;
}

uint32_t vog_bit_reader::peek(uint32_t n) const
{
    if (n == 0) return 0;
    if (n > 32) n = 32;
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = pos + i;
        const uint32_t bit = at < size_bits ? (data[at / 8u] >> (7u - at % 8u)) & 1u : 0u;
        v = v << 1 | bit;
    }
    return static_cast<uint32_t>(v);
}

uint32_t vog_bit_reader::read(uint32_t n)
{
    if (n > 32) n = 32;
    const uint32_t v = peek(n);
    skip(n);
    return v;
}

void vog_bit_reader::skip(uint32_t n)
{
    if (n > left()) {
        overrun = true;
        pos = size_bits;
        return;
    }
    pos += n;
}
