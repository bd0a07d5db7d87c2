// The committed register-image sources are what the generator makes of the
// committed field tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(VppRegsGenerated, MatchTheFieldTables) {
    const char* src = std::getenv("QV_TEST_SOURCE_DIR");
    if (src == nullptr || *src == '\0') GTEST_SKIP() << "QV_TEST_SOURCE_DIR not set";
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    std::string dir = std::string(src) + "/Korvel/Include/Chip";
    std::string cmd = "python3 '" + dir + "/gen_vpp_regs.py' --check";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}
