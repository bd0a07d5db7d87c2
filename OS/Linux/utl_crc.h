// CRC-32 of IEEE 802.3 (the zlib variant, CRC-32/ISO-HDLC): reflected
// polynomial 0xEDB88320, register preset to all ones, result complemented.
#pragma once

#include <cstdint>

extern "C" {

// CRC-32 of `length` bytes; 0 for a length of 0 (the pointer is not read).
uint32_t utlGetCRC32(const void* data, uint32_t length);

// The 256-entry table behind it (entry i is the register after folding in
// the byte i from a zero register).
const uint32_t* utliGetCRC32Table(void);

}  // extern "C"
