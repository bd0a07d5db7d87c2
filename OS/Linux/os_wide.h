// Wide strings (4-byte wchar_t) and their UTF-8 form.
//
// The decoder accepts the original, wider UTF-8 forms (up to six bytes per
// character) and does not validate continuation bytes; lead bytes 0xFE and
// 0xFF pass through as negative characters. The encoder writes one to six
// bytes by value and treats negative values as single bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

extern "C" {

// Decodes `count` bytes into dst, which must hold `count` characters.
// Answers the number of characters written; 0 when a continuation byte
// stands in lead position. A sequence cut off by the end of the bytes ends
// the decoding (the characters before it are kept).
uint32_t utf8_to_wchar(wchar_t* dst, const char* src, uint32_t count);
// Encodes `count` characters into dst, which must hold 6 bytes per
// character; answers the number of bytes written (no terminator).
uint32_t wchar_to_utf8(char* dst, const wchar_t* src, uint32_t count);

// Bounded forms used by the OS layer: the zero-terminated wide string src
// as a zero-terminated UTF-8 string in dst (dstSize bytes with the
// terminator). Answers the length without the terminator, or -1 when it does
// not fit (dst then holds an empty string when dstSize > 0).
int32_t osiWideToUtf8(char* dst, size_t dstSize, const wchar_t* src);
// Length of a zero-terminated wide string.
size_t osiWideLength(const wchar_t* s);

}  // extern "C"
