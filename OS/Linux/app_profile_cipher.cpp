// AES-256 decryption of the profile file; see app_profile_cipher.h.
#include "app_profile_cipher.h"

#include <array>
#include <cstring>

#ifndef QV_PROFILE_KEY_HEX
#error "QV_PROFILE_KEY_HEX is set by cmake/settings/profile_key.cmake"
#endif

namespace {

typedef std::array<uint8_t, 256> ByteTable;
typedef std::array<uint8_t, APM_ROUND_KEY_BYTES> RoundKeys;
typedef std::array<uint8_t, APM_KEY_BYTES> Key;

constexpr uint8_t xtime(uint8_t a) {
    return (uint8_t)((a << 1) ^ ((a & 0x80u) ? 0x1Bu : 0x00u));
}

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1u) {
            r ^= a;
        }
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int s) {
    return (uint8_t)((x << s) | (x >> (8 - s)));
}

constexpr ByteTable makeSbox() {
    ByteTable s{};
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse in GF(2^8) as x^254, then the affine map.
        uint8_t inv = 0;
        if (x != 0) {
            uint8_t p = (uint8_t)x;
            uint8_t r = 1;
            for (int e = 254; e != 0; e >>= 1) {
                if (e & 1) {
                    r = gmul(r, p);
                }
                p = gmul(p, p);
            }
            inv = r;
        }
        s[x] = (uint8_t)(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63u);
    }
    return s;
}

constexpr ByteTable kSbox = makeSbox();
static_assert(kSbox[0x00] == 0x63 && kSbox[0x01] == 0x7C && kSbox[0x53] == 0xED &&
                  kSbox[0xFF] == 0x16,
              "AES S-box");

constexpr ByteTable makeInvSbox() {
    ByteTable inv{};
    for (int x = 0; x < 256; ++x) {
        inv[kSbox[x]] = (uint8_t)x;
    }
    return inv;
}

constexpr ByteTable kInvSbox = makeInvSbox();

constexpr void invMixColumn(uint8_t* c) {
    const uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
    c[0] = (uint8_t)(gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9));
    c[1] = (uint8_t)(gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13));
    c[2] = (uint8_t)(gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11));
    c[3] = (uint8_t)(gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14));
}

constexpr RoundKeys makeDecryptionKeys(const Key& key) {
    // AES-256 key expansion: 60 words of 4 bytes.
    uint8_t w[240] = {};
    for (int i = 0; i < 32; ++i) {
        w[i] = key[i];
    }
    uint8_t rcon = 1;
    for (int i = 8; i < 60; ++i) {
        uint8_t t[4] = {w[4 * (i - 1)], w[4 * (i - 1) + 1], w[4 * (i - 1) + 2], w[4 * (i - 1) + 3]};
        if (i % 8 == 0) {
            const uint8_t t0 = t[0];
            t[0] = (uint8_t)(kSbox[t[1]] ^ rcon);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[t0];
            rcon = xtime(rcon);
        } else if (i % 8 == 4) {
            for (int k = 0; k < 4; ++k) {
                t[k] = kSbox[t[k]];
            }
        }
        for (int k = 0; k < 4; ++k) {
            w[4 * i + k] = (uint8_t)(w[4 * (i - 8) + k] ^ t[k]);
        }
    }
    RoundKeys out{};
    for (int i = 0; i < 240; ++i) {
        out[i] = w[i];
    }
    // The equivalent inverse cipher runs the inner round keys through InvMixColumns.
    for (int round = 1; round <= 13; ++round) {
        for (int col = 0; col < 4; ++col) {
            invMixColumn(&out[16 * round + 4 * col]);
        }
    }
    return out;
}

constexpr uint8_t hexValue(char c) {
    return (c >= '0' && c <= '9')   ? (uint8_t)(c - '0')
           : (c >= 'a' && c <= 'f') ? (uint8_t)(c - 'a' + 10)
           : (c >= 'A' && c <= 'F') ? (uint8_t)(c - 'A' + 10)
                                    : (uint8_t)0xFF;
}

constexpr char kKeyHex[] = QV_PROFILE_KEY_HEX;
static_assert(sizeof(kKeyHex) == 2 * APM_KEY_BYTES + 1, "QV_PROFILE_KEY must be 64 hex digits");

constexpr bool keyHexValid() {
    for (size_t i = 0; i < 2 * APM_KEY_BYTES; ++i) {
        if (hexValue(kKeyHex[i]) == 0xFF) {
            return false;
        }
    }
    return true;
}
static_assert(keyHexValid(), "QV_PROFILE_KEY must be 64 hex digits");

constexpr Key parseKey() {
    Key k{};
    for (size_t i = 0; i < APM_KEY_BYTES; ++i) {
        k[i] = (uint8_t)((hexValue(kKeyHex[2 * i]) << 4) | hexValue(kKeyHex[2 * i + 1]));
    }
    return k;
}

constexpr Key kBuildKey = parseKey();
constexpr RoundKeys kBuildRoundKeys = makeDecryptionKeys(kBuildKey);

void decipherBlock(const uint8_t* rk, uint8_t* s) {
    for (int i = 0; i < 16; ++i) {
        s[i] ^= rk[16 * 14 + i];
    }
    for (int round = 13; round >= 0; --round) {
        // InvSubBytes and InvShiftRows: state byte (r, c) sits at 4c + r;
        // row r moves r columns to the right.
        uint8_t t[16];
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                t[4 * ((c + r) % 4) + r] = kInvSbox[s[4 * c + r]];
            }
        }
        if (round > 0) {
            for (int c = 0; c < 4; ++c) {
                invMixColumn(&t[4 * c]);
            }
        }
        for (int i = 0; i < 16; ++i) {
            s[i] = (uint8_t)(t[i] ^ rk[16 * round + i]);
        }
    }
}

}  // namespace

extern "C" {

void apmiMakeDecryptionKeys(const uint8_t* key, uint8_t* roundKeys) {
    Key k{};
    std::memcpy(k.data(), key, APM_KEY_BYTES);
    const RoundKeys rk = makeDecryptionKeys(k);
    std::memcpy(roundKeys, rk.data(), APM_ROUND_KEY_BYTES);
}

QVRESULT apmiDecipherWith(const uint8_t* roundKeys, void* data, uint32_t size) {
    if (roundKeys == nullptr || (data == nullptr && size != 0) || (size % 16u) != 0) {
        return QV_E_INVALIDARG;
    }
    uint8_t* p = static_cast<uint8_t*>(data);
    for (uint32_t off = 0; off < size; off += 16) {
        decipherBlock(roundKeys, p + off);
    }
    return QV_OK;
}

QVRESULT apmiDecipher(void* data, uint32_t size) {
    return apmiDecipherWith(kBuildRoundKeys.data(), data, size);
}

QVRESULT dpGetBuildKey(uint8_t* out, uint32_t size) {
    if (out == nullptr || size < APM_KEY_BYTES) {
        return QV_E_INVALIDARG;
    }
    std::memcpy(out, kBuildKey.data(), APM_KEY_BYTES);
    return QV_OK;
}

}  // extern "C"
