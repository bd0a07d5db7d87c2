// Application profiles: cipher, file checks, parse, matching, 3D settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app_profile.h"
#include "app_profile_cipher.h"
#include "cfg3d.h"
#include "os_config.h"
#include "os_mem.h"
#include "support/plat_temp_dir.h"
#include "utl_crc.h"
#include "support/profile_writer.h"

namespace {

using plat_test::BuildPlainProfile;
using plat_test::EncipherWithBuildKey;
using plat_test::Get32;
using plat_test::Profile;
using plat_test::ProfileEntry;
using plat_test::Put32;

// Reads two digits at a time, so "0a1b" gives the bytes 0x0a and 0x1b. A last unpaired digit is
// dropped, and a pair that does not start with a hex digit makes std::stoul throw.
std::vector<uint8_t> Hex(const char* s) {
    std::vector<uint8_t> out;
    for (; s[0] && s[1]; s += 2) out.push_back((uint8_t)std::stoul(std::string(s, 2), nullptr, 16));
    return out;
}

// Widens byte by byte without decoding UTF-8, so the result is right for ASCII text alone.
std::u32string U32(const std::string& s) { return std::u32string(s.begin(), s.end()); }

// The running test program's name and directory.
struct Self {
    std::string name, dir;
    // readlink writes no terminator, so the path is built from the returned length. The directory
    // keeps its trailing slash: "/a/b/prog" splits into "/a/b/" and "prog". If readlink fails,
    // both strings are empty, since rfind gives npos and npos + 1 is 0.
    Self() {
        char buf[600] = {};
        ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
        std::string path(buf, n > 0 ? (size_t)n : 0);
        name = path.substr(path.rfind('/') + 1);
        dir = path.substr(0, path.size() - name.size());
    }
};

// The outer list holds groups, the inner lists hold conditions. An empty outer list (no groups)
// and a list with one empty group are different inputs, and the matching tests expect opposite
// results for them.
ProfileEntry Entry(uint32_t id, std::vector<std::vector<plat_test::ProfileCondition>> groups) {
    ProfileEntry e;
    e.appId = id;
    for (auto& g : groups) e.groups.push_back({g});
    return e;
}

// Parsed form of a deciphered image, or empty on failure.
struct Parsed {
    // Words of 64 bits keep the block aligned for the pointers inside the parsed form. Those
    // pointers lead into this same block, so moving a Parsed keeps them valid while a copy would
    // still point into the source's block.
    std::vector<uint64_t> block;
    // Starts as a failure, so Parse reports an error when sizing returns 0 and no load is tried.
    QVRESULT result = QV_E_INVALIDARG;
    APMI_PATCH_DATA* data() { return reinterpret_cast<APMI_PATCH_DATA*>(block.data()); }
};

// Runs the two passes of the parser: the first gives the exact size, the second fills a block of
// that size.
Parsed Parse(const std::vector<uint8_t>& plain) {
    Parsed p;
    uint32_t size = apmCalcDataSize(plain.data());
    if (size == 0) return p;
    // Rounds up to whole words with some slack: a size of 40 gives 6 words, or 48 bytes. The load
    // is still told the exact size, because it refuses a block size that differs from its own
    // result.
    p.block.assign(size / 8 + 1, 0);
    p.result = apmLoadData(p.block.data(), size, plain.data());
    return p;
}

// Patch record of the running program for a profile.
struct Patch {
    std::vector<uint64_t> block;
    APM_PATCH_HEADER* rec() { return reinterpret_cast<APM_PATCH_HEADER*>(block.data()); }
    const uint8_t* patchData() {
        return reinterpret_cast<const uint8_t*>(block.data()) + APM_PATCH_DATA_OFFSET;
    }
};

// Sizes and fills the patch record as Parse does for the parsed form. It uses EXPECT and not
// ASSERT because gtest's fatal checks need a function returning void.
Patch Match(APMI_PATCH_DATA* parsed) {
    Patch p;
    uint32_t size = apmCalcPatchSize(parsed, nullptr);
    EXPECT_GT(size, 0u);
    // The block starts as 0xFF bytes, so zero patch data found later was really written by
    // apmLoadPatch and is not left over from the allocation.
    p.block.assign(size / 8 + 1, ~0ull);
    EXPECT_EQ(apmLoadPatch(parsed, p.rec(), nullptr), QV_OK);
    EXPECT_EQ(p.rec()->size, size);
    return p;
}

// Checks against the published AES-256 example, which ties the decipher code to the standard. A
// round trip alone would also pass if both directions shared the same mistake.
TEST(ProfileCipher, Fips197Aes256Vector) {
    const std::vector<uint8_t> key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    std::vector<uint8_t> block = Hex("8ea2b7ca516745bfeafc49904b496089");
    uint8_t rk[APM_ROUND_KEY_BYTES];
    apmiMakeDecryptionKeys(key.data(), rk);
    ASSERT_EQ(apmiDecipherWith(rk, block.data(), 16), QV_OK);
    EXPECT_EQ(block, Hex("00112233445566778899aabbccddeeff"));
    // The test writer's encipher gives the vector's ciphertext.
    plat_test::EncipherWithKey(block, key.data());
    EXPECT_EQ(block, Hex("8ea2b7ca516745bfeafc49904b496089"));
    // The length must be a multiple of the 16-byte block, so 15 is refused.
    EXPECT_EQ(apmiDecipherWith(rk, block.data(), 15), QV_E_INVALIDARG);
}

TEST(ProfileCipher, BuildKeyRoundTrip) {
    uint8_t key[32];
    ASSERT_EQ(dpGetBuildKey(key, sizeof(key)), QV_OK);
    // The buffer must hold the full 32 bytes. The key is used again below, so the round trip also
    // depends on this refused call leaving the buffer as it was.
    EXPECT_EQ(dpGetBuildKey(key, 16), QV_E_INVALIDARG);
    std::vector<uint8_t> data(64);
    // The product is cut to a byte, which makes the four 16-byte blocks differ: they start with 0,
    // 112, 224 and 80.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7);
    std::vector<uint8_t> enc = data;
    plat_test::EncipherWithKey(enc, key);
    EXPECT_NE(enc, data);
    // ECB: equal blocks stay independent of their neighbours.
    ASSERT_EQ(apmiDecipher(enc.data(), (uint32_t)enc.size()), QV_OK);
    EXPECT_EQ(enc, data);
}

TEST(ProfileFile, ChecksInOrder) {
    Profile prof;
    prof.profileId = 0x1234;
    const std::vector<uint8_t> good = BuildPlainProfile(prof);  // 28 bytes of data, 32 of file
    struct Case {
        const char* what;
        std::vector<uint8_t> plain;
        QVRESULT result;
    };
    std::vector<Case> cases;
    cases.push_back({"valid", good, QV_OK});
    {
        // The file length has to be the data size rounded up to a multiple of 16. Here 40 rounds
        // up to 48, so the image is accepted.
        std::vector<uint8_t> p = good;  // data size 40 in a 48-byte file
        p.resize(40, 0);
        plat_test::SetDataSizeAndPad(p, 40);
        plat_test::FixProfileCrc(p, 40);
        cases.push_back({"data size 40 in 48 bytes", p, QV_OK});
        std::vector<uint8_t> q = p;  // data size 32 in 48 bytes
        // 32 is already a multiple of 16, so a 48-byte file has one block too many. The checksum
        // is redone over 32 bytes, which leaves the size relation as the reason for the refusal.
        Put32(q, 8, 32);
        plat_test::FixProfileCrc(q, 32);
        cases.push_back({"data size 32 in 48 bytes", q, QV_E_INVALIDARG});
    }
    {
        std::vector<uint8_t> p = good;
        // The checksum is recomputed after the edit, so the changed magic is what gets refused.
        // The version case below works the same way.
        p[0] = 'X';
        plat_test::FixProfileCrc(p, 28);
        cases.push_back({"magic", p, QV_E_INVALIDARG});
        p = good;
        Put32(p, 4, 0x00020000);
        plat_test::FixProfileCrc(p, 28);
        cases.push_back({"version", p, QV_E_INVALIDARG});
        p = good;
        // Flips one bit and leaves the stored checksum alone, so the header still looks right and
        // the CRC comparison has to catch it.
        p[20] ^= 1;
        cases.push_back({"checksum", p, QV_E_INVALIDARG});
        p = good;
        // Rounding this size up to 16 in 32-bit arithmetic would wrap: 0xFFFFFFF8 + 15 becomes 7,
        // which masks down to 0. The check has to refuse it without being misled by such a wrap.
        Put32(p, 8, 0xFFFFFFF8u);
        cases.push_back({"huge data size", p, QV_E_INVALIDARG});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for the run, because both enciphering and processing change the buffer in
        // place and c.plain is still needed for the comparison.
        std::vector<uint8_t> file = c.plain;
        EncipherWithBuildKey(file);
        EXPECT_EQ(apmProcessFileData(file.data(), (uint32_t)file.size()), c.result);
        if (c.result == QV_OK) {
            EXPECT_EQ(file, c.plain);  // deciphered in place
        }
    }
    // Sizes refused before deciphering.
    std::vector<uint8_t> file = good;
    EncipherWithBuildKey(file);
    const std::vector<uint8_t> enciphered = file;
    // 31 is not a multiple of 16 and 8 is less than one block. The comparison that follows proves
    // that neither call touched the buffer.
    EXPECT_EQ(apmProcessFileData(file.data(), 31), QV_E_INVALIDARG);
    EXPECT_EQ(apmProcessFileData(file.data(), 8), QV_E_INVALIDARG);
    EXPECT_EQ(file, enciphered);
    EXPECT_EQ(apmProcessFileData(nullptr, 32), QV_E_INVALIDARG);
}

// With no entry to match, a record is still produced: application id 0, zeroed patch data of the
// profile's size, and the program's own name and directory.
TEST(ProfileFile, EmptyProfileMatchesNothing) {
    Profile prof;
    prof.profileId = 77;
    prof.patchDataSize = 8;
    Parsed parsed = Parse(BuildPlainProfile(prof));
    ASSERT_EQ(parsed.result, QV_OK);
    EXPECT_EQ(parsed.data()->entryCount, 0u);
    Patch patch = Match(parsed.data());
    EXPECT_EQ(patch.rec()->appId, 0u);
    EXPECT_EQ(patch.rec()->profileId, 77u);
    EXPECT_EQ(patch.rec()->patchDataSize, 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(patch.patchData()[i], 0);
    Self self;
    EXPECT_EQ(std::wstring(patch.rec()->imageName), std::wstring(self.name.begin(), self.name.end()));
    EXPECT_EQ(std::wstring(patch.rec()->imageDir), std::wstring(self.dir.begin(), self.dir.end()));
}

TEST(ProfileFile, FirstMatchingEntryWins) {
    Self self;
    // The search starts at size - 2 to step over the trailing slash. For "/a/b/" it finds the
    // slash at index 2, so the tail is "b/".
    const std::string tail = self.dir.substr(self.dir.rfind('/', self.dir.size() - 2) + 1);
    struct Case {
        const char* what;
        std::vector<ProfileEntry> entries;
        // Application id expected in the record; 0 stands for no match.
        uint32_t appId;
    };
    std::vector<ProfileEntry> withPatch = {Entry(5, {{{0, U32(self.name)}}})};
    withPatch[0].patchData = {1, 2, 3, 4, 5, 6, 7, 8};
    // Condition type 0 compares the program's path, type 1 asks whether a file exists relative to
    // the program's directory. Conditions within a group are joined by AND, groups by OR. An empty
    // group therefore holds for any program, while an entry with no groups has nothing that could
    // hold. Entries are tried in order, which is why 9 beats the later 2 in the empty group case.
    const Case cases[] = {
        {"name", {Entry(1, {{{0, U32("no-such-program")}}}), Entry(2, {{{0, U32(self.name)}}})}, 2},
        {"directory tail and name", {Entry(3, {{{0, U32(tail + self.name)}}})}, 3},
        {"full path", {Entry(4, {{{0, U32(self.dir + self.name)}}})}, 4},
        {"empty group matches every program",
         {Entry(9, {{}}), Entry(2, {{{0, U32(self.name)}}})}, 9},
        {"entry without groups never matches", {Entry(9, {}), Entry(2, {{{0, U32(self.name)}}})}, 2},
        {"all conditions of a group must hold",
         {Entry(6, {{{0, U32(self.name)}, {0, U32("other")}}}), Entry(7, {{{0, U32(self.name)}}})}, 7},
        {"any group of an entry", {Entry(8, {{{0, U32("other")}}, {{0, U32(self.name)}}})}, 8},
        {"file next to the program", {Entry(10, {{{1, U32(self.name)}}})}, 10},
        {"missing file", {Entry(11, {{{1, U32("no-such-file.pak")}}})}, 0},
        {"patch data copied", withPatch, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Profile prof;
        prof.patchDataSize = 8;
        prof.entries = c.entries;
        Parsed parsed = Parse(BuildPlainProfile(prof));
        ASSERT_EQ(parsed.result, QV_OK);
        Patch patch = Match(parsed.data());
        EXPECT_EQ(patch.rec()->appId, c.appId);
        // Entry 5 alone carries patch data, the bytes 1 to 8, so byte i is i + 1. The other cases
        // expect zeros, including those whose matching entry has no patch data.
        const bool hasPatch = c.appId == 5;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(patch.patchData()[i], hasPatch ? i + 1 : 0);
    }
}

// Sets some optional parts and leaves others out. Present ones must arrive with their content,
// absent ones (label2, fixedData, the second entry's patch data) as null pointers.
TEST(ProfileFile, ParsedFormCarriesEverything) {
    Profile prof;
    prof.profileId = 3;
    // An odd patch size, so the parsed form has to cope with data that does not end on a word
    // boundary.
    prof.patchDataSize = 3;
    ProfileEntry e = Entry(42, {{{0, U32("app")}, {1, U32("../data/x.pak")}}, {}});
    e.label1 = U32("Label One");
    e.patchData = {9, 8, 7};
    prof.entries = {e, Entry(43, {{{0, U32("b")}}})};
    Parsed parsed = Parse(BuildPlainProfile(prof));
    ASSERT_EQ(parsed.result, QV_OK);
    APMI_PATCH_DATA* d = parsed.data();
    EXPECT_EQ(d->profileId, 3u);
    ASSERT_EQ(d->entryCount, 2u);
    const APMI_PATCH_ENTRY& first = d->entries[0];
    EXPECT_EQ(first.appId, 42u);
    EXPECT_EQ(std::wstring(first.label1), L"Label One");
    EXPECT_EQ(first.label2, nullptr);
    ASSERT_NE(first.patchData, nullptr);
    EXPECT_EQ(first.patchData[2], 7);
    ASSERT_EQ(first.groupCount, 2u);
    ASSERT_EQ(first.groups[0].conditionCount, 2u);
    EXPECT_EQ(first.groups[1].conditionCount, 0u);
    EXPECT_EQ(first.groups[0].conditions[1].type, 1u);
    EXPECT_EQ(std::wstring(first.groups[0].conditions[1].strings), L"../data/x.pak");
    EXPECT_EQ(first.groups[0].conditions[0].fixedData, nullptr);
    EXPECT_NE(first.checksum, 0u);
    EXPECT_NE(first.checksum, d->entries[1].checksum);
    EXPECT_EQ(d->entries[1].patchData, nullptr);
    // Every pointer leads into the block.
    const uint8_t* lo = reinterpret_cast<const uint8_t*>(parsed.block.data());
    // The sizing pass gives the end of the used part. The vector itself is a little longer, so its
    // own end would be too lenient a bound.
    const uint8_t* hi = lo + apmCalcDataSize(BuildPlainProfile(prof).data());
    auto inside = [&](const void* p) {
        return reinterpret_cast<const uint8_t*>(p) >= lo && reinterpret_cast<const uint8_t*>(p) < hi;
    };
    EXPECT_TRUE(inside(first.label1));
    EXPECT_TRUE(inside(first.patchData));
    EXPECT_TRUE(inside(first.groups[0].conditions[1].strings));
    EXPECT_TRUE(inside(d->entries[1].groups));
}

// Entries 1 and 3 have different application ids but the same condition set. The set decides what
// counts as a repeat, not the id.
TEST(ProfileFile, RepeatedConditionSetIsRefused) {
    Profile prof;
    prof.entries = {Entry(1, {{{0, U32("a")}}}), Entry(2, {{{0, U32("b")}}}),
                    Entry(3, {{{0, U32("a")}}}), Entry(4, {{{0, U32("c")}}})};
    const std::vector<uint8_t> plain = BuildPlainProfile(prof);
    const uint32_t size = apmCalcDataSize(plain.data());
    ASSERT_GT(size, 0u);  // sizing runs no duplicate check
    // Zeroed beforehand, so a checksum of 0 after the failed load means that the entry's checksum
    // was not filled in.
    std::vector<uint64_t> block(size / 8 + 1, 0);
    EXPECT_EQ(apmLoadData(block.data(), size, plain.data()), QV_E_INVALIDARG);
    const APMI_PATCH_DATA* d = reinterpret_cast<const APMI_PATCH_DATA*>(block.data());
    // Complete up to the repeating entry; its checksum and later ones stay 0.
    EXPECT_NE(d->entries[0].checksum, 0u);
    EXPECT_NE(d->entries[1].checksum, 0u);
    EXPECT_EQ(d->entries[2].checksum, 0u);
    EXPECT_EQ(d->entries[3].checksum, 0u);
    // Serialised condition set of entry 0: group count, condition count,
    // type, then the string's characters with the terminator.
    const uint32_t form[] = {1, 1, 0, 'a', 0};
    EXPECT_EQ(d->entries[0].checksum, utlGetCRC32(form, sizeof(form)));
}

// Edits a valid image so that it is malformed in one way; the CRC is fixed
// again so only the parser can refuse it.
std::vector<uint8_t> Malformed(const char* what) {
    Profile prof;
    prof.patchDataSize = 4;
    ProfileEntry e = Entry(1, {{{0, U32("app")}}});
    e.patchData = {1, 2, 3, 4};
    e.label1 = U32("L");
    prof.entries = {e};
    std::vector<uint8_t> p = BuildPlainProfile(prof);
    const uint32_t dataSize = Get32(p, 8);
    const std::string w = what;
    // Entry at 28: id, label1, label2, patch, group count; group at 48:
    // count; condition at 52: type, fixed, strings.
    if (w == "entry count") Put32(p, 24, 2);
    if (w == "huge entry count") Put32(p, 24, 0xFFFFFFFFu);
    if (w == "group count") Put32(p, 44, 2);
    // A condition takes 12 bytes, and 0x40000000 * 12 is 0x300000000, which is 0 in 32 bits. A
    // bounds check on the wrapped product would let this count through.
    if (w == "huge condition count") Put32(p, 48, 0x40000000u);
    if (w == "unknown type") Put32(p, 52, 2);
    // The offset equal to the data size is the first one outside the data.
    if (w == "string past the data") Put32(p, 60, dataSize);
    if (w == "string offset beyond") Put32(p, 60, 0xFFFFFFF0u);
    // The label starts inside the data, but just 2 bytes remain and a character needs 4.
    if (w == "label past the data") Put32(p, 32, dataSize - 2);
    // 3 bytes remain for patch data of 4 bytes, so checking the start offset alone would not be
    // enough.
    if (w == "patch past the data") Put32(p, 40, dataSize - 3);
    if (w == "patch size beyond the data") Put32(p, 20, dataSize + 1);
    if (w == "unterminated string") {
        // Overwrite every terminator from the condition string on.
        const uint32_t at = Get32(p, 60);
        for (uint32_t o = at; o + 4 <= dataSize; o += 4)
            if (Get32(p, o) == 0) Put32(p, o, 'z');
    }
    // The header takes 28 bytes, so 16 pass the file checks as one whole block but cannot hold the
    // later fields. It returns early because the checksum now covers 16 bytes and not the old
    // dataSize.
    if (w == "header cut short") {
        p.resize(16);
        Put32(p, 8, 16);
        plat_test::FixProfileCrc(p, 16);
        return p;
    }
    plat_test::FixProfileCrc(p, dataSize);
    return p;
}

TEST(ProfileFile, MalformedProfilesAreRefusedCleanly) {
    const char* cases[] = {
        "entry count", "huge entry count", "group count", "huge condition count",
        "unknown type", "string past the data", "string offset beyond", "label past the data",
        "patch past the data", "patch size beyond the data", "unterminated string",
        "header cut short",
    };
    for (const char* what : cases) {
        SCOPED_TRACE(what);
        std::vector<uint8_t> plain = Malformed(what);
        // The file checks pass: only the parse can tell.
        std::vector<uint8_t> file = plain;
        EncipherWithBuildKey(file);
        ASSERT_EQ(apmProcessFileData(file.data(), (uint32_t)file.size()), QV_OK);
        EXPECT_EQ(apmCalcDataSize(file.data()), 0u);
        // The variant with an explicit image length, called without a block as a pure sizing pass,
        // must refuse the image too.
        EXPECT_EQ(apmiLoadData(nullptr, 0, plain.data(), (uint32_t)plain.size()), 0u);
        // 64 words are the 512 bytes passed to the load below.
        std::vector<uint64_t> block(64, 0);
        EXPECT_EQ(apmLoadData(block.data(), 512, plain.data()), QV_E_INVALIDARG);
    }
    // A block of the wrong size is refused without being written.
    std::vector<uint8_t> plain = BuildPlainProfile(Profile{});
    const uint32_t size = apmCalcDataSize(plain.data());
    // One word more than usual, so the false size of size + 8 is still backed by real memory. The
    // fill pattern shows whether the refused call wrote anything.
    std::vector<uint64_t> block(size / 8 + 2, 0x5A5A5A5A5A5A5A5Aull);
    EXPECT_EQ(apmLoadData(block.data(), size + 8, plain.data()), QV_E_INVALIDARG);
    EXPECT_EQ(block[0], 0x5A5A5A5A5A5A5A5Aull);
    EXPECT_EQ(apmCalcDataSize(nullptr), 0u);
    EXPECT_EQ(apmCalcPatchSize(nullptr, nullptr), 0u);
}

TEST(ProfileFile, ParsedSizeIsCapped) {
    // Many conditions sharing one long string would blow the parsed form up.
    Profile prof;
    ProfileEntry e;
    e.appId = 1;
    plat_test::ProfileGroup g;
    for (int i = 0; i < 400; ++i) g.conditions.push_back({0, std::u32string(1, U'a')});
    e.groups = {g};
    prof.entries = {e};
    std::vector<uint8_t> p = BuildPlainProfile(prof);
    const uint32_t dataSize = Get32(p, 8);
    // Point every condition at one string of 16,000 characters.
    const uint32_t strAt = dataSize;
    std::vector<uint8_t> grown = p;
    grown.resize(strAt);
    // Writing at the current end makes the vector grow, so each call appends one character.
    for (int i = 0; i < 16000; ++i) Put32(grown, grown.size(), 'x');
    Put32(grown, grown.size(), 0);
    // Conditions start at 52 (28 header, 20 entry, 4 group count) and take 12 bytes, with the
    // string offset in the last 4. Condition 0 has it at 60, condition 1 at 72.
    for (int i = 0; i < 400; ++i) Put32(grown, 52 + 12 * i + 8, strAt);
    const uint32_t newSize = (uint32_t)grown.size();
    plat_test::SetDataSizeAndPad(grown, newSize);
    plat_test::FixProfileCrc(grown, newSize);
    EXPECT_EQ(apmCalcDataSize(grown.data()), 0u);  // 400 x 64 KB > the cap
}

// Stores the pointers without copying the text, so the caller's strings must outlive the record.
// The directory may be null, which the condition tests use.
APM_PATCH_HEADER Record(const wchar_t* dir, const wchar_t* name) {
    APM_PATCH_HEADER r{};
    r.imageDir = dir;
    r.imageName = name;
    return r;
}

// A condition string must be the end of directory plus name and begin at a directory boundary:
// "bin/app" holds, but "xbin/app" and "pp" do not. Case matters, a backslash does not stand for a
// slash, and an empty string does not hold.
TEST(ProfileConditions, ImagePathMatch) {
    const APM_PATCH_HEADER rec = Record(L"/usr/bin/", L"app");
    struct Case { const wchar_t* s; uint32_t holds; };
    const Case cases[] = {
        {L"app", 1}, {L"bin/app", 1}, {L"/usr/bin/app", 1}, {L"xbin/app", 0}, {L"pp", 0},
        {L"App", 0}, {L"bin\\app", 0}, {L"usr\\bin/app", 0}, {L"//usr/bin/app", 0},
        {L"x/usr/bin/app", 0}, {L"bin.app", 0}, {L"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(dpImagePathMatch(&rec, nullptr, c.s), c.holds) << c.s;
    const APM_PATCH_HEADER noDir = Record(nullptr, L"app");
    // Without a directory the bare name can still match, but a string with a directory part has
    // nothing to be compared with.
    EXPECT_EQ(dpImagePathMatch(&noDir, nullptr, L"app"), 1u);
    EXPECT_EQ(dpImagePathMatch(&noDir, nullptr, L"bin/app"), 0u);
}

TEST(ProfileConditions, FileExistRelativeToTheProgram) {
    plat_test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string root = tmp.path();
    ASSERT_EQ(mkdir((root + "/game").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/game/bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/game/data").c_str(), 0700), 0);
    ASSERT_TRUE(tmp.write("game/data/x.pak", "1"));
    ASSERT_TRUE(tmp.write("game/bin/y.pak", "1"));
    ASSERT_TRUE(tmp.write("top.pak", "1"));
    // The directory ends in a slash, the same form that Self produces.
    const std::string dirText = root + "/game/bin/";
    const std::wstring dir(dirText.begin(), dirText.end());
    const APM_PATCH_HEADER rec = Record(dir.c_str(), L"app");
    struct Case { const wchar_t* s; uint32_t holds; };
    // A leading ".." followed by either kind of slash climbs one directory, so "../data/x.pak"
    // from game/bin leads to game/data/x.pak. "..y.pak" has no separator after the dots and counts
    // as a plain file name, which does not exist here.
    const Case cases[] = {
        {L"../data/x.pak", 1}, {L"..\\data/x.pak", 1}, {L"y.pak", 1}, {L"x.pak", 0},
        {L"../../top.pak", 1}, {L"..y.pak", 0}, {L"../bin/y.pak", 1},
        {L"../../../../../../../../x.pak", 0},  // more groups than directories
    };
    for (const Case& c : cases) EXPECT_EQ(dpFileExist(&rec, nullptr, c.s), c.holds) << c.s;
    // A path longer than the existence test takes does not hold.
    std::wstring longName(600, L'n');
    EXPECT_EQ(dpFileExist(&rec, nullptr, longName.c_str()), 0u);
    const APM_PATCH_HEADER noDir = Record(nullptr, L"app");
    EXPECT_EQ(dpFileExist(&noDir, nullptr, L"y.pak"), 0u);
}

TEST(ProfileFile, ReadFromTheDataFolder) {
    plat_test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    Self self;
    Profile prof;
    prof.profileId = 0xC0FFEE;
    prof.patchDataSize = 4;
    ProfileEntry e = Entry(0x51, {{{0, U32(self.name)}}});
    e.patchData = {0xA, 0xB, 0xC, 0xD};
    // The first entry does not match, so the record must come from the second.
    prof.entries = {Entry(0x50, {{{0, U32("other")}}}), e};
    std::vector<uint8_t> file = BuildPlainProfile(prof);
    EncipherWithBuildKey(file);
    // This literal has to agree with APM_PROFILE_FILE_NAME, through which the file is read back
    // below.
    ASSERT_TRUE(tmp.write("RODUdu.cfg", std::string(file.begin(), file.end())));
    ASSERT_EQ(osSetDataDirectory((tmp.path() + "/").c_str()), QV_OK);

    // The server's order of calls.
    void* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(osReadConfigFile(APM_PROFILE_FILE_NAME, &data, &size), QV_OK);
    // The directory is global state, so it is reset as soon as the file has been read.
    osSetDataDirectory(nullptr);
    // Deciphers the buffer in place, so it must come before the sizing and loading calls, which
    // expect plain data.
    ASSERT_EQ(apmProcessFileData(data, size), QV_OK);
    const uint32_t parsedSize = apmCalcDataSize(data);
    void* parsed = nullptr;
    ASSERT_EQ(osAllocMem(parsedSize, TAG_DQ7, &parsed), 0u);
    ASSERT_EQ(apmLoadData(parsed, parsedSize, data), QV_OK);
    // The file image can go once the load is done, because the parsed form holds its own copy of
    // what it needs. The parsed form is freed in the same way before the record is checked, so the
    // patch data must have been copied too.
    osFreeMem(data);
    const uint32_t patchSize = apmCalcPatchSize(static_cast<APMI_PATCH_DATA*>(parsed), nullptr);
    void* patch = nullptr;
    ASSERT_EQ(osAllocMem(patchSize, TAG_DQ7, &patch), 0u);
    ASSERT_EQ(apmLoadPatch(static_cast<APMI_PATCH_DATA*>(parsed), static_cast<APM_PATCH_HEADER*>(patch), nullptr), QV_OK);
    osFreeMem(parsed);
    const APM_PATCH_HEADER* rec = static_cast<const APM_PATCH_HEADER*>(patch);
    EXPECT_EQ(rec->appId, 0x51u);
    EXPECT_EQ(rec->profileId, 0xC0FFEEu);
    EXPECT_EQ(static_cast<const uint8_t*>(patch)[APM_PATCH_DATA_OFFSET + 3], 0xD);
    osFreeMem(patch);

    // A file enciphered with another key is refused.
    std::vector<uint8_t> plain = BuildPlainProfile(prof);
    uint8_t otherKey[32] = {1};
    plat_test::EncipherWithKey(plain, otherKey);
    // Deciphering with the build key turns this image into noise, which the content checks refuse.
    EXPECT_EQ(apmProcessFileData(plain.data(), (uint32_t)plain.size()), QV_E_INVALIDARG);
}

TEST(Cfg3D, DescriptionAndDefaults) {
    Cfg3DGetConst(nullptr, nullptr);  // does nothing
    const wchar_t* name = nullptr;
    ACMARG_LOADDATA d;
    std::memset(&d, 0, sizeof(d));
    // A recognisable non-null value in the reserved field, to show that the call fills the
    // structure without clearing it first.
    d.reserved0 = &d;
    Cfg3DGetConst(&name, &d);
    EXPECT_EQ(std::wstring(name), L"Q7UserApp.cfg");
    EXPECT_EQ(d.featureCount, 8u);
    EXPECT_EQ(d.version, 0x10100u);
    EXPECT_EQ(d.reserved0, &d);  // left as it was
    const uint32_t ids[] = {0, 1, 2, 3, 7, 10, 11, 13};
    const uint32_t defs[] = {1, 1, 1, 1, 2, 2, 3, 3};
    // Settings are indexed by position in featureIds, not by feature id: feature 7 is at position
    // 4 and defaults to 2.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(d.featureIds[i], ids[i]);
        EXPECT_EQ(d.defaultSetting->value[i], defs[i]);
    }
    EXPECT_EQ(d.enable, &Cfg3DEnable);
    EXPECT_EQ(d.mapPatch, &Cfg3DMapPatch);
}

TEST(Cfg3D, PackedWordToSettings) {
    struct Case { uint32_t word; uint32_t expect[8]; };
    const uint32_t K = 77;  // earlier value, kept by unmapped codes
    // Lowest bit and width of the fields, in the order of the settings: 1/2, 3/1, 5/3, 8/3, 11/2,
    // 13/2, 15/2 and 17/3. Codes are translated and not copied: in the first field 1, 2, 3 become
    // 1, 3, 2, and in the last one 2 becomes 9 and 5 becomes 12. Codes without a translation, such
    // as 6 and 7 in the last field, leave the setting untouched.
    const Case cases[] = {
        {0x0000000E, {2, 1, 0, 0, 0, 0, 0, 0}},
        {0x00000002, {1, 0, 0, 0, 0, 0, 0, 0}},
        {0x00000004, {3, 0, 0, 0, 0, 0, 0, 0}},
        {7u << 5 | 6u << 8, {0, 0, K, 7, 0, 0, 0, 0}},
        {2u << 5 | 3u << 8, {0, 0, 3, 4, 0, 0, 0, 0}},
        {1u << 11 | 2u << 13 | 3u << 15, {0, 0, 0, 0, 3, 2, K, 0}},
        {6u << 17, {0, 0, 0, 0, 0, 0, 0, K}},
        {7u << 17, {0, 0, 0, 0, 0, 0, 0, K}},
        {2u << 17, {0, 0, 0, 0, 0, 0, 0, 9}},
        {5u << 17, {0, 0, 0, 0, 0, 0, 0, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The settings come from the second word. The first has all bits set, so reading it by
        // mistake would change the results.
        const uint32_t patch[2] = {0xFFFFFFFFu, c.word};
        UTIL_CFG3D_SETTING s;
        for (auto& v : s.value) v = K;
        Cfg3DMapPatch(patch, &s);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(s.value[i], c.expect[i]) << i;
    }
    UTIL_CFG3D_SETTING s;
    for (auto& v : s.value) v = K;
    // A null patch sets the settings to 0, unlike an unmapped code, which keeps the earlier value.
    Cfg3DMapPatch(nullptr, &s);
    for (auto v : s.value) EXPECT_EQ(v, 0u);
    // Bit 0 of the second word alone decides. The second pair sets every other bit there, and bit
    // 0 in the first word, and must still read as off.
    const uint32_t on[2] = {0, 1}, off[2] = {1, 0xFFFFFFFEu};
    EXPECT_EQ(Cfg3DEnable(on), 1u);
    EXPECT_EQ(Cfg3DEnable(off), 0u);
    EXPECT_EQ(Cfg3DEnable(nullptr), 0u);
}

}  // namespace
