// Program name: the base name of the first word of a command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/plat_temp_dir.h"
#include "svc_appname.h"

namespace {

class AppNameFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        dir_ = tmp_.path();
        file_ = tmp_.file("cmdline");
    }
    std::string NameOf(const std::string& bytes)
    {
        FILE* f = std::fopen(file_.c_str(), "wb");
        EXPECT_NE(nullptr, f);
        if (!f)
            return "<no file>";
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        char name[SVC_APPNAME_BUFFER_SIZE];
        std::memset(name, 'x', sizeof(name));
        svciGetAppNameFrom(file_.c_str(), name);
        EXPECT_EQ('\0', name[SVC_APPNAME_BUFFER_SIZE - 1]);
        return std::string(name);
    }
    plat_test::TempDir tmp_;
    std::string dir_;
    std::string file_;
};

TEST(AppName, OwnProcessIsTheBaseNameOfArgvZero)
{
    char name[SVC_APPNAME_BUFFER_SIZE];
    svcGetAppName(name);
    EXPECT_STREQ(program_invocation_short_name, name);
}

TEST_F(AppNameFile, CommandLines)
{
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        std::string name;
    };
    const Case cases[] = {
        {"/usr/bin/app\0--flag\0"s, "app"},
        {"app\0"s, "app"},
        {"./bin/tool\0"s, "tool"},
        {"game.exe -windowed\0"s, "game.exe"},          // a first string holding a space
        {"/opt/My Game/game.exe\0"s, "My"},              // cut at the space before the '/'
        {"C:\\games\\x.exe\0"s, "C:\\games\\x.exe"},     // '\\' is no separator
        {"/usr/bin/\0"s, ""},
        {"\0second\0"s, ""},
        {""s, ""},
        {std::string(300, 'a'), std::string(256, 'a')},  // only 256 bytes are read
        {"/" + std::string(300, 'b'), std::string(255, 'b')},
        {"/x/" + std::string(253, 'c') + "/tail", std::string(253, 'c')},  // "/tail" not read
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, NameOf(c.bytes)) << "command line of " << c.bytes.size() << " bytes";
}

TEST_F(AppNameFile, UnreadableFileLeavesTheBufferEmpty)
{
    char name[SVC_APPNAME_BUFFER_SIZE];
    std::memset(name, 'x', sizeof(name));
    svciGetAppNameFrom((dir_ + "/missing").c_str(), name);
    for (char ch : name)
        ASSERT_EQ('\0', ch);

    std::memset(name, 'x', sizeof(name));
    svciGetAppNameFrom(dir_.c_str(), name);  // a directory cannot be read
    EXPECT_STREQ("", name);

    svciGetAppNameFrom(nullptr, name);
    EXPECT_STREQ("", name);
    svciGetAppNameFrom(file_.c_str(), nullptr);
    svcGetAppName(nullptr);
}

}  // namespace
