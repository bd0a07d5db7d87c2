// Dump files: whole-file writes, appends, permissions and symbolic links.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "os_dump.h"
#include "support/plat_temp_dir.h"

namespace {

class OsDump : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    std::string Path(const std::string& name) const { return tmp_.file(name); }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Write(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    plat_test::TempDir tmp_;
};

TEST_F(OsDump, NewFileIsPrivateAndHoldsTheData)
{
    std::string path = Path("dump");
    ASSERT_EQ(1u, osDumpDataFile(path.c_str(), "hello", 0, 0));
    EXPECT_EQ("hello", Read(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 077) << std::oct << st.st_mode;
}

TEST_F(OsDump, WholeFileWriteLeavesNoOldTail)
{
    std::string path = Path("dump");
    Write(path, "an older and much longer content");
    ASSERT_EQ(1u, osDumpDataFile(path.c_str(), "new", 0, 0));
    EXPECT_EQ("new", Read(path));
}

TEST_F(OsDump, AppendKeepsAppendingToAnExistingFile)
{
    std::string path = Path("dump");
    Write(path, "old;");
    ASSERT_EQ(1u, osDumpDataFile(path.c_str(), "abc", 0, 1));
    // An explicit length writes exactly that many bytes, zeros included.
    const char binary[] = {'x', '\0', 'y'};
    ASSERT_EQ(1u, osDumpDataFile(path.c_str(), binary, 3, 1));
    EXPECT_EQ(std::string("old;abcx\0y", 10), Read(path));
}

TEST_F(OsDump, AppendNeedsTheFileToExist)
{
    std::string path = Path("missing");
    EXPECT_EQ(0u, osDumpDataFile(path.c_str(), "abc", 0, 1));
    EXPECT_NE(0, access(path.c_str(), F_OK));
}

TEST_F(OsDump, SymbolicLinksAreNotFollowed)
{
    std::string target = Path("target");
    std::string link = Path("link");
    Write(target, "precious");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    EXPECT_EQ(0u, osDumpDataFile(link.c_str(), "overwrite", 0, 0));
    EXPECT_EQ(0u, osDumpDataFile(link.c_str(), "append", 0, 1));
    EXPECT_EQ("precious", Read(target));
}

TEST_F(OsDump, BadArgumentsFail)
{
    EXPECT_EQ(0u, osDumpDataFile(nullptr, "x", 0, 0));
    EXPECT_EQ(0u, osDumpDataFile(Path("dump").c_str(), nullptr, 4, 0));
    EXPECT_EQ(0u, osDumpDataFile(Path("no/such/dir/file").c_str(), "x", 0, 0));
}

}  // namespace
