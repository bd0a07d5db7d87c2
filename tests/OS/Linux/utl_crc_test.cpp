// CRC-32 and bit helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "utl_bits.h"
#include "utl_crc.h"

namespace {

TEST(UtlCrc32, KnownValues) {
    struct Case { const char* text; uint32_t crc; };
    const Case cases[] = {
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utlGetCRC32(c.text, (uint32_t)std::strlen(c.text)), c.crc) << c.text;
    }
    EXPECT_EQ(utlGetCRC32(nullptr, 0), 0u);  // length 0 does not read the pointer
}

TEST(UtlCrc32, TableMatchesBitwiseDefinition) {
    const uint32_t* table = utliGetCRC32Table();
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int b = 0; b < 8; ++b) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
        ASSERT_EQ(table[i], r) << i;
    }
}

TEST(UtlCrc32, EveryByteCountsAndAppendedCrcGivesTheResidue) {
    // Property a profile writer relies on: the CRC reacts to every byte.
    uint8_t data[64];
    for (int i = 0; i < 64; ++i) data[i] = (uint8_t)(i * 37 + 5);
    uint32_t base = utlGetCRC32(data, sizeof(data));
    for (int i = 0; i < 64; ++i) {
        data[i] ^= 0x01;
        EXPECT_NE(utlGetCRC32(data, sizeof(data)), base) << i;
        data[i] ^= 0x01;
    }
    uint8_t withCrc[68];
    std::memcpy(withCrc, data, 64);
    std::memcpy(withCrc + 64, &base, 4);  // little-endian
    EXPECT_EQ(utlGetCRC32(withCrc, sizeof(withCrc)), 0x2144DF1Cu);
}

TEST(UtlBits, PowerOfTwoAndCeilingLog2) {
    struct Case { uint32_t v; uint32_t pow2; uint32_t log2; };
    const Case cases[] = {
        {0, 1, 0}, {1, 1, 0}, {2, 1, 1}, {3, 0, 2}, {4, 1, 2}, {5, 0, 3}, {6, 0, 3},
        {16, 1, 4}, {17, 0, 5}, {0x80000000u, 1, 31}, {0x80000001u, 0, 32}, {0xFFFFFFFFu, 0, 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utlIsPow2(c.v), c.pow2) << c.v;
        EXPECT_EQ(utlNearestLog2(c.v), c.log2) << c.v;
    }
}

}  // namespace
