// Table-driven CRC-32; the table is computed at compile time.
#include "utl_crc.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int b = 0; b < 8; ++b) {
            r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : (r >> 1);
        }
        t[i] = r;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeTable();
static_assert(kCrcTable[1] == 0x77073096u, "CRC-32 table");
static_assert(kCrcTable[255] == 0x2D02EF8Du, "CRC-32 table");

}  // namespace

extern "C" {

uint32_t utlGetCRC32(const void* data, uint32_t length) {
    if (length == 0 || data == nullptr) {
        return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t r = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) {
        r = (r >> 8) ^ kCrcTable[(r ^ p[i]) & 0xFFu];
    }
    return ~r;
}

const uint32_t* utliGetCRC32Table(void) {
    return kCrcTable.data();
}

}  // extern "C"
