// Writes application-profile files for tests: lays out a profile, makes its
// CRC-32 come out as 0 and enciphers it with the build key (AES-256, ECB).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat_test {

struct ProfileCondition {
    uint32_t type;
    std::u32string text;
};

struct ProfileGroup {
    std::vector<ProfileCondition> conditions;
};

struct ProfileEntry {
    uint32_t appId = 0;
    std::u32string label1;           // empty: no label
    std::u32string label2;
    std::vector<uint8_t> patchData;  // empty: none; else patch data size bytes
    std::vector<ProfileGroup> groups;
};

struct Profile {
    uint32_t profileId = 0;
    uint32_t patchDataSize = 0;
    std::vector<ProfileEntry> entries;
};

// Deciphered image: header, entries and their strings and patch data; the
// data size is the image's length, padding to 16 bytes follows, and the
// header's free word is set so the CRC-32 of the data comes out as 0.
std::vector<uint8_t> BuildPlainProfile(const Profile& profile);

// Sets the header's free word (bytes 12-15) so that the CRC-32 of the first
// dataSize bytes is 0.
void FixProfileCrc(std::vector<uint8_t>& image, uint32_t dataSize);
// Stores the data size at byte 8 and pads the image to a multiple of 16.
void SetDataSizeAndPad(std::vector<uint8_t>& image, uint32_t dataSize);

// AES-256 encryption of each 16-byte block with the given key / build key.
void EncipherWithKey(std::vector<uint8_t>& image, const uint8_t key[32]);
void EncipherWithBuildKey(std::vector<uint8_t>& image);

// Little-endian word access for tests that edit images.
uint32_t Get32(const std::vector<uint8_t>& image, size_t offset);
void Put32(std::vector<uint8_t>& image, size_t offset, uint32_t value);

}  // namespace plat_test
