// MD5 message digest (RFC 1321) for the frame checksums of the diagnostics.
// C++ functions: their link names never meet the C functions of the same
// names in other libraries, whose context records differ.
#pragma once

#include <cstdint>

#define VOG_MD5_DIGEST_BYTES 16
#define VOG_MD5_TEXT_CHARS 33   // 32 hexadecimal characters and the terminator

typedef struct _MD5_CTX {
    uint32_t state[4];
    uint64_t bits;          // message length so far
    uint8_t buffer[64];     // the partial block
} MD5_CTX;

void MD5_Init(MD5_CTX* ctx);
void MD5_Update(MD5_CTX* ctx, const void* data, uint32_t length);
void MD5_Final(uint8_t digest[VOG_MD5_DIGEST_BYTES], MD5_CTX* ctx);
// The digest as 32 lower-case hexadecimal characters, in digest order, and a
// terminator.
void vog_md5_text(const uint8_t digest[VOG_MD5_DIGEST_BYTES], char text[VOG_MD5_TEXT_CHARS]);
