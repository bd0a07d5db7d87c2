// The profile file's cipher: AES-256 decryption (FIPS 197) of independent
// 16-byte blocks (ECB), computed as the equivalent inverse cipher from a
// table of 15 decryption round keys. The library's table comes from the
// build setting QV_PROFILE_KEY (cmake/settings/profile_key.cmake) and is
// derived at compile time, so no key expansion runs in the library.
#pragma once

#include <cstdint>

#include "osdef.h"

#define APM_KEY_BYTES        32u
#define APM_ROUND_KEY_BYTES  240u   // 15 round keys of 16 bytes, indexed by round

extern "C" {

// Deciphers `size` bytes in place (a multiple of 16) with the build key.
QVRESULT apmiDecipher(void* data, uint32_t size);
// The same with a caller's decryption round-key table.
QVRESULT apmiDecipherWith(const uint8_t* roundKeys, void* data, uint32_t size);
// Decryption round keys of a 32-byte key (round i at bytes 16i..16i+15:
// rounds 0 and 14 as expanded, rounds 1-13 through InvMixColumns).
void apmiMakeDecryptionKeys(const uint8_t* key, uint8_t* roundKeys);

// The build key, for the tools and tests that write profile files:
// 0 with 32 bytes stored, 0x80000008 for a null or short buffer.
QVRESULT dpGetBuildKey(uint8_t* out, uint32_t size);

}  // extern "C"
