// UTF-8 and wide-string conversions; see os_wide.h.
#include "os_wide.h"

namespace {

// Bytes that the encoder writes for one character.
uint32_t encodeOne(char* out, int32_t v) {
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    const uint32_t u = (uint32_t)v;
    // The comparison is signed, so negative values also take this branch and leave as their low
    // byte: -2 becomes 0xFE, which the decoder turns back into -2.
    if (v < 0x80) {
        o[0] = (uint8_t)(u & 0xFFu);
        return 1;
    }
    if (v < 0x800) {
        o[0] = (uint8_t)(0xC0u | ((u >> 6) & 0x1Fu));
        o[1] = (uint8_t)(0x80u | (u & 0x3Fu));
        return 2;
    }
    // Example: 0x20AC gives 0xE2, 0x82, 0xAC, holding its top 4, middle 6 and low 6 bits.
    if (v < 0x10000) {
        o[0] = (uint8_t)(0xE0u | ((u >> 12) & 0x0Fu));
        o[1] = (uint8_t)(0x80u | ((u >> 6) & 0x3Fu));
        o[2] = (uint8_t)(0x80u | (u & 0x3Fu));
        return 3;
    }
    if (v < 0x200000) {
        o[0] = (uint8_t)(0xF0u | ((u >> 18) & 0x07u));
        o[1] = (uint8_t)(0x80u | ((u >> 12) & 0x3Fu));
        o[2] = (uint8_t)(0x80u | ((u >> 6) & 0x3Fu));
        o[3] = (uint8_t)(0x80u | (u & 0x3Fu));
        return 4;
    }
    if (v < 0x400000) {
        // Values here are below 0x400000, so the lead byte has no payload bits to carry.
        o[0] = 0xF8u;
        o[1] = (uint8_t)(0x80u | ((u >> 18) & 0x3Fu));
        o[2] = (uint8_t)(0x80u | ((u >> 12) & 0x3Fu));
        o[3] = (uint8_t)(0x80u | ((u >> 6) & 0x3Fu));
        o[4] = (uint8_t)(0x80u | (u & 0x3Fu));
        return 5;
    }
    // Bit 31 is clear for every value that gets here, so the lead byte is 0xFC or 0xFD.
    o[0] = (uint8_t)(0xFCu | ((u >> 30) & 0x03u));
    o[1] = (uint8_t)(0x80u | ((u >> 24) & 0x3Fu));
    o[2] = (uint8_t)(0x80u | ((u >> 18) & 0x3Fu));
    o[3] = (uint8_t)(0x80u | ((u >> 12) & 0x3Fu));
    o[4] = (uint8_t)(0x80u | ((u >> 6) & 0x3Fu));
    o[5] = (uint8_t)(0x80u | (u & 0x3Fu));
    return 6;
}

}  // namespace

extern "C" {

uint32_t utf8_to_wchar(wchar_t* dst, const char* src, uint32_t count) {
    if (dst == nullptr || src == nullptr) {
        return 0;
    }
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    uint32_t i = 0;
    uint32_t n = 0;
    // The loop is driven by count alone: a zero byte is decoded like any other character and does
    // not end it.
    while (i < count) {
        uint8_t lead = s[i];
        uint32_t extra;
        uint32_t value;
        if (lead < 0x80u || lead >= 0xFEu) {
            // Sign extension through int8_t changes nothing below 0x80 but turns 0xFE into -2 and
            // 0xFF into -1.
            dst[n++] = (wchar_t)(int8_t)lead;
            ++i;
            continue;
        }
        if (lead < 0xC0u) {
            // Characters already written to dst stay there, but the answer of 0 discards them for
            // the caller.
            return 0;  // continuation byte in lead position
        } else if (lead < 0xE0u) {
            extra = 1;
            value = lead & 0x1Fu;
        } else if (lead < 0xF0u) {
            extra = 2;
            value = lead & 0x0Fu;
        } else if (lead < 0xF8u) {
            extra = 3;
            value = lead & 0x07u;
        } else if (lead < 0xFCu) {
            extra = 4;
            value = lead & 0x03u;
        } else {
            extra = 5;
            value = lead & 0x01u;
        }
        // Compares what is left, lead byte included, with the continuation bytes needed: with 2
        // bytes left and extra = 2 the sequence is incomplete. This also keeps s[i + k] below
        // within count.
        if (count - i <= extra) {
            break;  // the sequence runs past the bytes given
        }
        for (uint32_t k = 1; k <= extra; ++k) {
            // Each round appends six bits: 0xE2 0x82 0xAC starts at 2, becomes 0x82, then 0x20AC.
            value = (value << 6) | (s[i + k] & 0x3Fu);
        }
        dst[n++] = (wchar_t)value;
        i += extra + 1;
    }
    return n;
}

uint32_t wchar_to_utf8(char* dst, const wchar_t* src, uint32_t count) {
    if (dst == nullptr || src == nullptr) {
        return 0;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        n += encodeOne(dst + n, (int32_t)src[i]);
    }
    return n;
}

int32_t osiWideToUtf8(char* dst, size_t dstSize, const wchar_t* src) {
    if (dst == nullptr || dstSize == 0 || src == nullptr) {
        return -1;
    }
    size_t n = 0;
    // Each character is encoded here first, because its length must be known before anything is
    // written to dst.
    char tmp[6];
    for (const wchar_t* p = src; *p != 0; ++p) {
        uint32_t len = encodeOne(tmp, (int32_t)*p);
        // The extra 1 reserves the terminator: with dstSize 4 a three-byte character fits, but one
        // more letter does not. The second test keeps the length representable in the int32_t
        // answer.
        if (n + len + 1 > dstSize || n + len > 0x7FFFFFFFu) {
            dst[0] = '\0';
            return -1;
        }
        for (uint32_t k = 0; k < len; ++k) {
            dst[n + k] = tmp[k];
        }
        n += len;
    }
    dst[n] = '\0';
    return (int32_t)n;
}

size_t osiWideLength(const wchar_t* s) {
    size_t n = 0;
    if (s != nullptr) {
        while (s[n] != 0) {
            ++n;
        }
    }
    return n;
}

}  // extern "C"
