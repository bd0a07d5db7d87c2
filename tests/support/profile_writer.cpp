// Profile writer for tests; see profile_writer.h.
#include "support/profile_writer.h"

#include <cstring>
#include <stdexcept>

#include "app_profile_cipher.h"
#include "utl_crc.h"

namespace plat_test {

uint32_t Get32(const std::vector<uint8_t>& image, size_t offset) {
    return (uint32_t)image.at(offset) | ((uint32_t)image.at(offset + 1) << 8) |
           ((uint32_t)image.at(offset + 2) << 16) | ((uint32_t)image.at(offset + 3) << 24);
}

void Put32(std::vector<uint8_t>& image, size_t offset, uint32_t value) {
    if (image.size() < offset + 4) image.resize(offset + 4, 0);
    for (int i = 0; i < 4; ++i) image[offset + i] = (uint8_t)(value >> (8 * i));
}

namespace {

size_t Align4(size_t v) { return (v + 3) & ~(size_t)3; }

size_t AppendWide(std::vector<uint8_t>& image, const std::u32string& s) {
    size_t at = Align4(image.size());
    image.resize(at, 0);
    for (char32_t c : s) Put32(image, image.size(), (uint32_t)c);
    Put32(image, image.size(), 0);
    return at;
}

// CRC register step and its inverse (the table's top bytes are distinct).
uint32_t Step(uint32_t reg, uint8_t byte) {
    return (reg >> 8) ^ utliGetCRC32Table()[(reg ^ byte) & 0xFF];
}

uint32_t Unstep(uint32_t reg, uint8_t byte) {
    const uint32_t* t = utliGetCRC32Table();
    for (uint32_t idx = 0; idx < 256; ++idx) {
        if ((t[idx] >> 24) == (reg >> 24)) {
            return ((reg ^ t[idx]) << 8) | ((idx ^ byte) & 0xFF);
        }
    }
    throw std::logic_error("CRC table without a matching entry");
}

// --- AES-256 encryption (test side; independent of the library's decipher) ---
uint8_t XTime(uint8_t a) { return (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }
uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (; b; b >>= 1, a = XTime(a)) if (b & 1) r ^= a;
    return r;
}

struct SBox {
    uint8_t s[256];
    SBox() {
        for (int x = 0; x < 256; ++x) {
            uint8_t inv = 0;
            for (int y = 1; y < 256 && x != 0; ++y) {
                if (Mul((uint8_t)x, (uint8_t)y) == 1) { inv = (uint8_t)y; break; }
            }
            uint8_t v = inv;
            uint8_t r = 0x63;
            for (int k = 0; k < 5; ++k) {
                r ^= v;
                v = (uint8_t)((v << 1) | (v >> 7));
            }
            s[x] = r;
        }
    }
};

const SBox& Box() {
    static const SBox box;
    return box;
}

void Expand(const uint8_t key[32], uint8_t w[240]) {
    std::memcpy(w, key, 32);
    uint8_t rcon = 1;
    for (int i = 8; i < 60; ++i) {
        uint8_t t[4];
        std::memcpy(t, &w[4 * (i - 1)], 4);
        if (i % 8 == 0) {
            uint8_t t0 = t[0];
            t[0] = (uint8_t)(Box().s[t[1]] ^ rcon);
            t[1] = Box().s[t[2]];
            t[2] = Box().s[t[3]];
            t[3] = Box().s[t0];
            rcon = XTime(rcon);
        } else if (i % 8 == 4) {
            for (auto& b : t) b = Box().s[b];
        }
        for (int k = 0; k < 4; ++k) w[4 * i + k] = (uint8_t)(w[4 * (i - 8) + k] ^ t[k]);
    }
}

void EncryptBlock(const uint8_t w[240], uint8_t* s) {
    for (int i = 0; i < 16; ++i) s[i] ^= w[i];
    for (int round = 1; round <= 14; ++round) {
        uint8_t t[16];
        // SubBytes and ShiftRows: row r moves r columns to the left.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) t[4 * c + r] = Box().s[s[4 * ((c + r) % 4) + r]];
        if (round != 14) {
            for (int c = 0; c < 4; ++c) {
                uint8_t* a = &t[4 * c];
                uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
                a[0] = (uint8_t)(Mul(a0, 2) ^ Mul(a1, 3) ^ a2 ^ a3);
                a[1] = (uint8_t)(a0 ^ Mul(a1, 2) ^ Mul(a2, 3) ^ a3);
                a[2] = (uint8_t)(a0 ^ a1 ^ Mul(a2, 2) ^ Mul(a3, 3));
                a[3] = (uint8_t)(Mul(a0, 3) ^ a1 ^ a2 ^ Mul(a3, 2));
            }
        }
        for (int i = 0; i < 16; ++i) s[i] = (uint8_t)(t[i] ^ w[16 * round + i]);
    }
}

}  // namespace

void FixProfileCrc(std::vector<uint8_t>& image, uint32_t dataSize) {
    if (dataSize < 16 || image.size() < dataSize) throw std::logic_error("image too short");
    uint32_t before = 0xFFFFFFFFu;  // register after bytes 0-11
    for (size_t i = 0; i < 12; ++i) before = Step(before, image[i]);
    uint32_t after = 0xFFFFFFFFu;  // register wanted after byte 15: the rest must end in ~0
    for (size_t i = dataSize; i-- > 16;) after = Unstep(after, image[i]);
    // Four bytes x fed from `before` give Step^4(before ^ x); undo four zero steps.
    uint32_t target = after;
    for (int k = 0; k < 4; ++k) target = Unstep(target, 0);
    Put32(image, 12, target ^ before);
    if (utlGetCRC32(image.data(), dataSize) != 0) throw std::logic_error("CRC fix failed");
}

void SetDataSizeAndPad(std::vector<uint8_t>& image, uint32_t dataSize) {
    Put32(image, 8, dataSize);
    size_t padded = ((size_t)dataSize + 15) / 16 * 16;
    if (image.size() < padded) image.resize(padded, 0);
    image.resize(padded);
}

std::vector<uint8_t> BuildPlainProfile(const Profile& p) {
    std::vector<uint8_t> image(28, 0);
    std::memcpy(image.data(), "VOGC", 4);
    Put32(image, 4, 0x00010000u);
    Put32(image, 16, p.profileId);
    Put32(image, 20, p.patchDataSize);
    Put32(image, 24, (uint32_t)p.entries.size());

    // Structure first (offsets patched afterwards), then strings and data.
    struct Fix { size_t at; const std::u32string* text; };
    struct PatchFix { size_t at; const std::vector<uint8_t>* data; };
    std::vector<Fix> fixes;
    std::vector<PatchFix> patchFixes;
    for (const ProfileEntry& e : p.entries) {
        size_t at = image.size();
        image.resize(at + 20, 0);
        Put32(image, at, e.appId);
        if (!e.label1.empty()) fixes.push_back({at + 4, &e.label1});
        if (!e.label2.empty()) fixes.push_back({at + 8, &e.label2});
        if (!e.patchData.empty()) patchFixes.push_back({at + 12, &e.patchData});
        Put32(image, at + 16, (uint32_t)e.groups.size());
        for (const ProfileGroup& g : e.groups) {
            Put32(image, image.size(), (uint32_t)g.conditions.size());
            for (const ProfileCondition& c : g.conditions) {
                size_t ca = image.size();
                image.resize(ca + 12, 0);
                Put32(image, ca, c.type);
                fixes.push_back({ca + 8, &c.text});
            }
        }
    }
    for (const Fix& f : fixes) Put32(image, f.at, (uint32_t)AppendWide(image, *f.text));
    for (const PatchFix& f : patchFixes) {
        size_t at = image.size();
        image.insert(image.end(), f.data->begin(), f.data->end());
        Put32(image, f.at, (uint32_t)at);
    }
    const uint32_t dataSize = (uint32_t)image.size();
    SetDataSizeAndPad(image, dataSize);
    FixProfileCrc(image, dataSize);
    return image;
}

void EncipherWithKey(std::vector<uint8_t>& image, const uint8_t key[32]) {
    if (image.size() % 16 != 0) throw std::logic_error("image not padded");
    uint8_t w[240];
    Expand(key, w);
    for (size_t off = 0; off < image.size(); off += 16) EncryptBlock(w, image.data() + off);
}

void EncipherWithBuildKey(std::vector<uint8_t>& image) {
    uint8_t key[32];
    if (dpGetBuildKey(key, sizeof(key)) != 0) throw std::logic_error("no build key");
    EncipherWithKey(image, key);
}

}  // namespace plat_test
