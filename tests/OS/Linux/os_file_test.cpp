// OS file records, dumps, data-folder reads, wide strings and identity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "os_appid.h"
#include "os_config.h"
#include "os_file.h"
#include "os_mem.h"
#include "os_wide.h"
#include "support/plat_temp_dir.h"

namespace {

class OsFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    std::string P(const char* name) const { return dir_.file(name); }
    plat_test::TempDir dir_;
};

// Writes text through a fresh record of the mode (no size) at offset 0.
bool WriteThrough(const std::string& path, uint32_t mode, const char* text) {
    OS_FILE* f = osOpenFile(path.c_str(), mode, 0);
    if (f == nullptr) return false;
    uint32_t ok = osWriteFile(f, 0, 0, text);
    osCloseFile(f);
    return ok == 1;
}

TEST_F(OsFile, WholeFileModesTruncateOthersKeepTheTail) {
    struct Case { uint32_t mode; const char* expect; };
    // Old content "0123456789", new text "ab".
    const Case cases[] = {
        {OS_FILE_WRITE, "ab"},
        {OS_FILE_DUMP, "ab"},
        {OS_FILE_READWRITE, "ab23456789"},
        {OS_FILE_APPEND, "0123456789ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(dir_.write("f", "0123456789"));
        ASSERT_TRUE(WriteThrough(P("f"), c.mode, "ab"));
        EXPECT_EQ(dir_.read("f"), c.expect);
    }
}

TEST_F(OsFile, CreatesPrivatelyAndDoesNotFollowLinks) {
    const mode_t old = umask(0);
    ASSERT_TRUE(WriteThrough(P("new"), OS_FILE_DUMP, "x"));
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(P("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(dir_.write("target", "keep"));
    ASSERT_EQ(symlink(P("target").c_str(), P("link").c_str()), 0);
    for (uint32_t mode : {OS_FILE_WRITE, OS_FILE_READWRITE, OS_FILE_APPEND, OS_FILE_DUMP}) {
        EXPECT_EQ(osOpenFile(P("link").c_str(), mode, 0), nullptr) << mode;
    }
    EXPECT_EQ(dir_.read("target"), "keep");
}

TEST_F(OsFile, AppendModeIgnoresTheOffset) {
    ASSERT_TRUE(dir_.write("log", "A"));
    OS_FILE* f = osOpenFile(P("log").c_str(), OS_FILE_APPEND, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(osWriteFile(f, 0, 0, "B"), 1u);
    EXPECT_EQ(osWriteFile(f, 0, 1, "C!"), 1u);
    EXPECT_EQ(osCloseFile(f), 1u);
    EXPECT_EQ(dir_.read("log"), "ABC");
}

TEST_F(OsFile, ReadsWithAndWithoutMapping) {
    ASSERT_TRUE(dir_.write("r", "hello world"));
    OS_FILE* f = osOpenFile(P("r").c_str(), OS_FILE_READ, 0);  // maps the whole file
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->mapping, nullptr);
    EXPECT_EQ(f->mapLength, 11u);
    char buf[32] = {};
    EXPECT_EQ(osReadFile(f, 6, 100, buf), 5u);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(osReadFile(f, 12, 1, buf), 0u);
    EXPECT_EQ(osWriteFile(f, 0, 1, "X"), 0u);  // read-only mapping
    EXPECT_EQ(osGetFileSize(f), 11u);
    osCloseFile(f);

    f = osOpenFile(P("r").c_str(), OS_FILE_READWRITE, 0);  // no mapping
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mapping, nullptr);
    std::memset(buf, 0, sizeof(buf));
    EXPECT_EQ(osReadFile(f, 0, 5, buf), 5u);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(osReadFile(f, 20, 5, buf), 0u);
    osCloseFile(f);

    // A read-only mapping never reaches past the end of the file.
    f = osOpenFile(P("r").c_str(), OS_FILE_READ, 4096);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mapLength, 11u);
    EXPECT_EQ(osReadFile(f, 0, 4096, buf), 11u);
    osCloseFile(f);
}

TEST_F(OsFile, OpenRefusals) {
    ASSERT_TRUE(dir_.write("empty", ""));
    EXPECT_EQ(osOpenFile(P("empty").c_str(), OS_FILE_READ, 0), nullptr);
    EXPECT_EQ(osOpenFile(P("missing").c_str(), OS_FILE_READ, 0), nullptr);
    EXPECT_EQ(osOpenFile(P("missing").c_str(), OS_FILE_READ, 16), nullptr);
    EXPECT_EQ(osOpenFile(nullptr, OS_FILE_WRITE, 0), nullptr);
    EXPECT_EQ(osOpenFile(P("x").c_str(), 0, 0), nullptr);
    EXPECT_EQ(osOpenFile(P("x").c_str(), 6, 0), nullptr);
    EXPECT_EQ(osCloseFile(nullptr), 0u);
    EXPECT_EQ(osiMapOpenAccess(6, 0), 0xFFFFFFFFu);
    EXPECT_EQ(osiMapCreateMode(0), 0xFFFFFFFFu);
    EXPECT_EQ(osiMapFileMapAccess(9), 0xFFFFFFFFu);
    EXPECT_EQ(osiMapViewAccess(1), 0xFFFFFFFFu);
}

TEST_F(OsFile, MappedWritesStayInsideTheMapping) {
    OS_FILE* f = osOpenFile(P("m").c_str(), OS_FILE_READWRITE, 16);  // grows the new file to 16
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(osWriteFile(f, 10, 6, "ABCDEF"), 1u);
    EXPECT_EQ(osWriteFile(f, 12, 6, "ABCDEF"), 0u);  // 12 + 6 > 16: nothing written
    EXPECT_EQ(osWriteFile(f, 0xFFFFFFF0u, 32, "x"), 0u);
    osCloseFile(f);
    const std::string content = dir_.read("m");
    ASSERT_EQ(content.size(), 16u);
    EXPECT_EQ(content.substr(10), "ABCDEF");
    EXPECT_EQ(content.substr(0, 10), std::string(10, '\0'));
}

TEST_F(OsFile, DumpAppendsAndTruncates) {
    ASSERT_TRUE(dir_.write("d", "old content, long"));
    EXPECT_EQ(osDumpDataFile(P("d").c_str(), "one", 0, 1), 1u);
    EXPECT_EQ(osDumpDataFile(P("d").c_str(), "two", 0, 1), 1u);
    EXPECT_EQ(dir_.read("d"), "old content, longonetwo");
    EXPECT_EQ(osDumpDataFile(P("d").c_str(), "new", 0, 0), 1u);
    EXPECT_EQ(dir_.read("d"), "new");  // no old tail
    EXPECT_EQ(osDumpDataFile(P("none").c_str(), "x", 0, 1), 0u);  // append needs the file
    // Read back through the file records.
    OS_FILE* f = osOpenFile(P("d").c_str(), OS_FILE_READ, 0);
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(osReadFile(f, 0, sizeof(buf), buf), 3u);
    EXPECT_STREQ(buf, "new");
    osCloseFile(f);
}

TEST_F(OsFile, SizesAndDeletion) {
    ASSERT_TRUE(dir_.write("s", "12345"));
    EXPECT_EQ(osiGetFileSizeEx(P("s").c_str()), 5u);
    EXPECT_EQ(osiGetFileSizeEx(P("nope").c_str()), 0u);
    EXPECT_EQ(get_file_size(-1), -1);
    EXPECT_EQ(get_file_size(0), -1);
    EXPECT_EQ(osDeleteFile(P("s").c_str()), 0);
    EXPECT_NE(osDeleteFile(P("s").c_str()), 0);
    EXPECT_EQ(osInitFileIo(nullptr), 1u);
}

class OsDataFolder : public OsFile {
protected:
    void SetUp() override {
        OsFile::SetUp();
        ASSERT_EQ(osSetDataDirectory((dir_.path() + "/").c_str()), QV_OK);
    }
    void TearDown() override { osSetDataDirectory(nullptr); }
};

TEST_F(OsDataFolder, ReadsConfigurationFilesWhole) {
    ASSERT_TRUE(dir_.write("conf.cfg", std::string("abc\0def", 7)));
    void* data = reinterpret_cast<void*>(1);
    uint32_t size = 99;
    ASSERT_EQ(osReadConfigFile(L"conf.cfg", &data, &size), QV_OK);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(std::memcmp(data, "abc\0def", 7), 0);
    osFreeMem(data);

    ASSERT_TRUE(dir_.write("empty.cfg", ""));
    const wchar_t* refused[] = {L"missing.cfg", L"empty.cfg", nullptr};
    for (const wchar_t* name : refused) {
        data = reinterpret_cast<void*>(1);
        size = 99;
        EXPECT_EQ(osReadConfigFile(name, &data, &size), QV_E_INVALIDARG);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    std::wstring longName(300, L'n');  // more than 256 bytes of name
    EXPECT_EQ(osReadConfigFile(longName.c_str(), &data, &size), QV_E_INVALIDARG);
    EXPECT_EQ(osReadConfigFileCModel(L"conf.cfg", &data, &size), QV_E_RETRY);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(osWriteConfigFile(), QV_E_RETRY);
    EXPECT_STREQ(osGetDataDirectory(), (dir_.path() + "/").c_str());
}

TEST_F(OsDataFolder, GpShaderFile) {
    void* data = nullptr;
    uint32_t size = 0;
    char buf[8] = {};
    EXPECT_EQ(osLoadVideoGPShaderFile(&data, &size), QV_E_INVALIDARG);  // missing
    EXPECT_EQ(osReadVideoGPShaderFile(buf, 0, 1), QV_E_INVALIDARG);
    ASSERT_TRUE(dir_.write(OS_GP_SHADER_FILE, "SHADERBITS"));
    ASSERT_EQ(osLoadVideoGPShaderFile(&data, &size), QV_OK);
    EXPECT_EQ(size, 10u);
    osFreeMem(data);
    EXPECT_EQ(osReadVideoGPShaderFile(buf, 6, 4), QV_OK);
    EXPECT_EQ(std::string(buf, 4), "BITS");
    EXPECT_EQ(osReadVideoGPShaderFile(buf, 8, 4), QV_E_INVALIDARG);   // fewer bytes arrive
    EXPECT_EQ(osReadVideoGPShaderFile(buf, 11, 0), QV_E_INVALIDARG);  // offset past the end
}

TEST_F(OsFile, FileExistence) {
    ASSERT_TRUE(dir_.write("here", "1"));
    auto wide = [](const std::string& s) { return std::wstring(s.begin(), s.end()); };
    uint32_t answer = 7;
    EXPECT_EQ(osCheckFileExistence(wide(P("here")).c_str(), &answer), QV_OK);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(osCheckFileExistence(wide(P("gone")).c_str(), &answer), QV_OK);
    EXPECT_EQ(answer, 0u);
    // A path whose UTF-8 form needs more than 512 bytes is not tested.
    std::wstring longPath = wide(dir_.path() + "/") + std::wstring(300, L'\u00E9');
    answer = 7;
    EXPECT_EQ(osCheckFileExistence(longPath.c_str(), &answer), QV_OK);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(osCheckFileExistence(L"/", nullptr), QV_E_INVALIDARG);
}

TEST(OsUtf8, DecodingTable) {
    struct Case { std::vector<uint8_t> bytes; std::vector<int32_t> chars; };
    const Case cases[] = {
        {{'A', 'b'}, {'A', 'b'}},
        {{0xC3, 0xA9}, {0xE9}},
        {{0xE2, 0x82, 0xAC}, {0x20AC}},
        {{0xF0, 0x9F, 0x98, 0x80}, {0x1F600}},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, {0x200000}},
        {{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, {0x7FFFFFFF}},
        {{0xFE, 'x', 0xFF}, {-2, 'x', -1}},
        {{'a', 0x80, 'b'}, {}},          // continuation byte in lead position: result 0
        {{'a', 0xE2, 0x82}, {'a'}},      // sequence cut off by the count
        {{0x00, 'z'}, {0, 'z'}},
    };
    for (const Case& c : cases) {
        wchar_t out[16];
        uint32_t n = utf8_to_wchar(out, reinterpret_cast<const char*>(c.bytes.data()),
                                   (uint32_t)c.bytes.size());
        ASSERT_EQ(n, c.chars.size());
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ((int32_t)out[i], c.chars[i]) << i;
    }
}

TEST(OsUtf8, EncodingTable) {
    struct Case { int32_t value; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        {0x41, {0x41}},
        {0xE9, {0xC3, 0xA9}},
        {0x7FF, {0xDF, 0xBF}},
        {0x20AC, {0xE2, 0x82, 0xAC}},
        {0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
        {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
        {0x3FFFFF, {0xF8, 0x8F, 0xBF, 0xBF, 0xBF}},
        {0x400000, {0xFC, 0x80, 0x90, 0x80, 0x80, 0x80}},
        {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
        {-2, {0xFE}},
        {-256, {0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        char out[8];
        wchar_t in = (wchar_t)c.value;
        ASSERT_EQ(wchar_to_utf8(out, &in, 1), c.bytes.size());
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes);
        if (c.value >= 0) {  // and back
            wchar_t back = 0;
            EXPECT_EQ(utf8_to_wchar(&back, out, (uint32_t)c.bytes.size()), 1u);
            EXPECT_EQ((int32_t)back, c.value);
        }
    }
    char small[4];
    EXPECT_EQ(osiWideToUtf8(small, sizeof(small), L"abc"), 3);
    EXPECT_EQ(osiWideToUtf8(small, sizeof(small), L"abcd"), -1);
    EXPECT_STREQ(small, "");
}

TEST(OsAppIdentity, SizeAndRecordFromProc) {
    char exe[600] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    const std::string path(exe, (size_t)n);
    const std::string base = path.substr(path.rfind('/') + 1);
    const std::string dirPart = path.substr(0, path.size() - base.size());

    uint32_t size = 48;
    ASSERT_EQ(osInitPatch(nullptr, nullptr, &size), QV_OK);
    EXPECT_EQ(size, 48 + 4 * path.size() + 8);  // ASCII path: one character per byte

    std::vector<uint64_t> block(size / 8 + 1, ~0ull);
    uint32_t again = 48;
    ASSERT_EQ(osInitPatch(block.data(), nullptr, &again), QV_OK);
    EXPECT_EQ(again, size);
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(block.data());
    const wchar_t* name;
    const wchar_t* dir;
    std::memcpy(&name, rec + OS_APPID_NAME_OFFSET, sizeof(name));
    std::memcpy(&dir, rec + OS_APPID_DIR_OFFSET, sizeof(dir));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(dir), rec + 48);
    EXPECT_EQ(std::wstring(dir), std::wstring(dirPart.begin(), dirPart.end()));
    EXPECT_EQ(std::wstring(name), std::wstring(base.begin(), base.end()));
    EXPECT_EQ(rec[0], 0);  // the header is zeroed
    EXPECT_EQ(osInitPatch(nullptr, nullptr, nullptr), QV_E_INVALIDARG);
}

}  // namespace
