// Option file: contents to values, bad files refused, nothing written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/plat_temp_dir.h"
#include "reg_option.h"

namespace {

class RegOptionFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        path_ = dir_.file("reg_option.conf");
        ASSERT_EQ(osRegSetOptionFilePath(path_.c_str()), QV_OK);
    }
    void TearDown() override { osRegSetOptionFilePath(nullptr); }
    void Write(const std::string& text) { ASSERT_TRUE(dir_.write("reg_option.conf", text)); }

    // Raw scan result for a key, with the stored value and size.
    uint32_t Scan(const char* key, void* field, uint32_t* type, uint32_t* size) {
        FILE* f = nullptr;
        if (RegOpenKey(nullptr, "ignored", &f) != REG_RESULT_OK) return REG_RESULT_CANNOT_OPEN;
        uint32_t r = RegQueryValueEx(f, key, nullptr, type, field, size);
        RegCloseKey(f);
        return r;
    }

    plat_test::TempDir dir_;
    std::string path_;
};

TEST_F(RegOptionFile, DwordContentsToValues) {
    struct Case {
        const char* what;
        const char* file;
        const char* key;
        uint32_t result;  // of RegQueryValueEx
        uint32_t value;   // field after osRegistryQuery (default 0xDEFA)
    };
    const Case cases[] = {
        {"plain entry", "VOGDW_A,REG_DWORD,42\n", "VOGDW_A", 0, 42},
        {"negative", "VOGDW_A,REG_DWORD,-3\n", "VOGDW_A", 0, 0xFFFFFFFDu},
        {"tokens, not lines", "x y\tVOGDW_A,REG_DWORD,7 z\n", "VOGDW_A", 0, 7},
        {"longer name first wins", "VOGDW_AB,REG_DWORD,1\nVOGDW_A,REG_DWORD,2\n", "VOGDW_A", 0, 1},
        {"key inside a longer name", "XVOGDW_A,REG_DWORD,5\n", "VOGDW_A", 0, 5},
        {"comment word first", "#note VOGDW_A controls it\nVOGDW_A,REG_DWORD,9\n", "VOGDW_A",
         REG_RESULT_BAD_ENTRY, 0xDEFA},
        {"token with # skipped", "#VOGDW_A,REG_DWORD,1 VOGDW_A,REG_DWORD,3\n", "VOGDW_A", 0, 3},
        {"# anywhere in the token", "VOGDW_A,REG_DWORD,1#x VOGDW_A,REG_DWORD,4\n", "VOGDW_A", 0, 4},
        {"hex reads 0", "VOGDW_A,REG_DWORD,0x10\n", "VOGDW_A", 0, 0},
        {"text value reads 0", "VOGDW_A,REG_DWORD,on\n", "VOGDW_A", 0, 0},
        {"empty value reads 0", "VOGDW_A,REG_DWORD,\n", "VOGDW_A", 0, 0},
        {"third comma", "VOGDW_A,REG_DWORD,1,2\n", "VOGDW_A", REG_RESULT_BAD_ENTRY, 0xDEFA},
        {"bad entry hides later ones", "VOGDW_A,REG_DWORD,1,2 VOGDW_A,REG_DWORD,5\n", "VOGDW_A",
         REG_RESULT_BAD_ENTRY, 0xDEFA},
        {"spaces around commas", "VOGDW_A , REG_DWORD , 1\n", "VOGDW_A", REG_RESULT_BAD_ENTRY,
         0xDEFA},
        {"unknown type", "VOGDW_A,REG_BINARY,1\n", "VOGDW_A", REG_RESULT_BAD_ENTRY, 0xDEFA},
        {"type of 32 characters", "VOGDW_A,REG_DWORDXXXXXXXXXXXXXXXXXXXXXXX,1\n", "VOGDW_A",
         REG_RESULT_BAD_ENTRY, 0xDEFA},
        {"absent key keeps default", "VOGDW_B,REG_DWORD,1\n", "VOGDW_A", REG_RESULT_NOT_FOUND,
         0xDEFA},
        {"empty file", "", "VOGDW_A", REG_RESULT_NOT_FOUND, 0xDEFA},
        {"dword string fits 4 bytes", "VOGDW_A,REG_SZ,ab\n", "VOGDW_A", 0, 0x00006261u},
        {"string too long for a dword field", "VOGDW_A,REG_SZ,abcd\n", "VOGDW_A",
         REG_RESULT_BAD_ENTRY, 0xDEFA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.file);
        uint32_t field = 0xDEFA;
        uint32_t type = 0, size = 0;
        EXPECT_EQ(Scan(c.key, &field, &type, &size), c.result);
        field = 0xDEFA;
        EXPECT_EQ(osRegistryQuery(nullptr, 0, c.key, &field), c.result == 0 ? 0u : 1u);
        EXPECT_EQ(field, c.value);
    }
}

TEST_F(RegOptionFile, LongValuesAndTokensAreBounded) {
    const std::string v127(127, '7'), v128(128, '7'), token300(300, 'Q');
    struct Case {
        const char* what;
        std::string file;
        uint32_t result;
    };
    const Case cases[] = {
        {"value of 127 characters", "VOGDW_A,REG_DWORD," + v127 + "\n", 0},
        {"value of 128 characters", "VOGDW_A,REG_DWORD," + v128 + "\n", REG_RESULT_BAD_ENTRY},
        {"overlong token is skipped", token300 + "VOGDW_A,REG_DWORD,1 VOGDW_A,REG_DWORD,6\n", 0},
        {"overlong entry for the key is skipped", "VOGDW_A,REG_SZ," + token300 + "\n",
         REG_RESULT_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.file);
        uint32_t field = 0;
        EXPECT_EQ(Scan("VOGDW_A", &field, nullptr, nullptr), c.result);
    }
    Write(token300 + "VOGDW_A,REG_DWORD,1 VOGDW_A,REG_DWORD,6\n");
    uint32_t field = 0;
    EXPECT_EQ(osRegistryQuery(nullptr, 0, "VOGDW_A", &field), 0u);
    EXPECT_EQ(field, 6u);
}

TEST_F(RegOptionFile, StringKeys) {
    const std::string v127(127, 's');
    Write("VOGSZ_Path,REG_SZ,/tmp/dumps/ VOGSZ_Long,REG_SZ," + v127 +
          " VOGSZ_Num,REG_DWORD,12\n");
    char field[REG_STRING_FIELD_SIZE];
    uint32_t type = 0, size = 0;
    std::memset(field, 'x', sizeof(field));
    ASSERT_EQ(Scan("VOGSZ_Path", field, &type, &size), 0u);
    EXPECT_STREQ(field, "/tmp/dumps/");
    EXPECT_EQ(type, REG_TYPE_SZ);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(field[12], 'x');  // nothing past the terminator
    ASSERT_EQ(osRegistryQuery(nullptr, 0, "VOGSZ_Long", field), 0u);
    EXPECT_EQ(std::string(field), v127);
    ASSERT_EQ(Scan("VOGSZ_Num", field, &type, &size), 0u);
    EXPECT_EQ(type, REG_TYPE_DWORD);
    EXPECT_EQ(size, 4u);
    uint32_t num;
    std::memcpy(&num, field, 4);
    EXPECT_EQ(num, 12u);
}

TEST_F(RegOptionFile, MissingFileAndBadArguments) {
    // No file written: every key is absent, defaults stay.
    uint32_t field = 5;
    FILE* f = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(RegOpenKey(nullptr, nullptr, &f), REG_RESULT_CANNOT_OPEN);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(osRegistryQuery(nullptr, 0, "VOGDW_A", &field), 1u);
    EXPECT_EQ(field, 5u);
    EXPECT_EQ(osRegQueryAndSet(nullptr, 0, 1, "VOGDW_A", &field), 1u);
    EXPECT_EQ(field, 5u);

    Write("VOGDW_A,REG_DWORD,1\n");
    EXPECT_EQ(osRegistryQuery(nullptr, 0, nullptr, &field), 1u);
    EXPECT_EQ(osRegistryQuery(nullptr, 0, "VOGDW_A", nullptr), 1u);
    EXPECT_EQ(RegQueryValueEx(nullptr, "VOGDW_A", nullptr, nullptr, &field, nullptr),
              REG_RESULT_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(nullptr, "x", 0, 0, &f), REG_RESULT_CANNOT_OPEN);
    EXPECT_EQ(osRegistryQueryEx(), 1u);
    EXPECT_EQ(RegCloseKey(nullptr), 0u);
    EXPECT_EQ(osRegSetOptionFilePath(std::string(5000, 'p').c_str()), QV_E_INVALIDARG);
    EXPECT_STREQ(osRegGetOptionFilePath(), path_.c_str());
}

TEST_F(RegOptionFile, QueryAndSetReadsAndNeverWrites) {
    const std::string text = "VOGDW_A,REG_DWORD,8\n";
    Write(text);
    uint32_t a = 1, b = 2;
    EXPECT_EQ(osRegQueryAndSet(nullptr, 1, 1, "VOGDW_A", &a), 0u);
    EXPECT_EQ(a, 8u);
    EXPECT_EQ(osRegQueryAndSet(nullptr, 1, 1, "VOGDW_B", &b), 1u);  // write-back asked
    EXPECT_EQ(b, 2u);
    uint32_t zero = 0;
    EXPECT_EQ(osRegSet(nullptr, 1, "VOGDW_WriteRegOptions", 4, &zero), 0u);
    EXPECT_EQ(osRegSet(nullptr, 1, "VOGDW_A", 0, &zero), 1u);
    EXPECT_EQ(osRegSet(nullptr, 1, "VOGDW_A", 4, nullptr), 1u);
    EXPECT_EQ(osiWriteRegistry("VOGDW_A", &zero, 4), REG_RESULT_NO_WRITE);
    EXPECT_EQ(RegSetValueEx(nullptr, "VOGDW_A", 0, REG_TYPE_DWORD, &zero, 4), REG_RESULT_NO_WRITE);
    EXPECT_EQ(dir_.read("reg_option.conf"), text);

    char devnode[64];
    EXPECT_EQ(osiFindDevnodeKey(devnode, nullptr), 1u);
    EXPECT_STREQ(devnode, "/etc/X11/reg_option.conf");
    EXPECT_EQ(osiGetOSVer(), 0u);
}

TEST_F(RegOptionFile, EditsTakeEffectAtTheNextQuery) {
    uint32_t v = 0;
    Write("VOGDW_A,REG_DWORD,1\n");
    EXPECT_EQ(osRegistryQuery(nullptr, 0, "VOGDW_A", &v), 0u);
    EXPECT_EQ(v, 1u);
    Write("VOGDW_A,REG_DWORD,2\n");
    EXPECT_EQ(osRegistryQuery(nullptr, 0, "VOGDW_A", &v), 0u);
    EXPECT_EQ(v, 2u);
}

TEST_F(RegOptionFile, BinaryGarbageIsHarmless) {
    std::string junk;
    for (int i = 0; i < 4096; ++i) junk.push_back((char)((i * 131 + 7) & 0xFF));
    Write(junk + " VOGDW_A,REG_DWORD,3");
    uint32_t v = 0;
    uint32_t r = Scan("VOGDW_A", &v, nullptr, nullptr);
    EXPECT_TRUE(r == 0 || r == REG_RESULT_BAD_ENTRY || r == REG_RESULT_NOT_FOUND) << r;
}

}  // namespace
