// The codec engine's microcode image: where it is looked for (option key,
// default, the private option file of VOG_OPTION_FILE) and what makes a file
// unusable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Korvel/Server/vpm/video/vpm_vcp_image.h"
#include "reg_option.h"
#include "support/plat_temp_dir.h"

namespace {

// Writes small files into a temporary folder and checks two things apart from each other: what the
// reader makes of a given file, and which path the options lead to. Read puts the path straight
// into the image record, so the reading tests depend on no option. The path tests choose an option
// file first and then ask vpmVcpImagePath. That choice outlives a test, so TearDown resets it to
// null.
class VcpImage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    void TearDown() override { osRegSetOptionFilePath(nullptr); }

    // Wipes the whole record before filling in the path, so a buffer it still holds would be lost.
    // When one record is used twice, vpmFreeVcpImage has to come in between.
    VPM_VCP_IMAGE_STATUS Read(const std::string& path, VPM_VCP_IMAGE* image)
    {
        *image = VPM_VCP_IMAGE{};
        snprintf(image->Path, sizeof image->Path, "%s", path.c_str());
        return vpmReadVcpImage(image, nullptr);
    }

    plat_test::TempDir dir_;
};

TEST_F(VcpImage, UnusableFilesAreNoImage)
{
    ASSERT_TRUE(dir_.write("empty.bin", ""));
    ASSERT_TRUE(dir_.write("zero.bin", std::string(4096, '\0')));
    const int big = open(dir_.file("big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(big, 0);
    ASSERT_EQ(0, ftruncate(big, 16 * 1024 * 1024 + 1));
    // The file is one byte over 16 MiB, and all of it reads as zero until this write. The non-zero
    // first byte leaves the size as the only reason to refuse it.
    ASSERT_EQ(1, pwrite(big, "x", 1, 0));
    close(big);
    // A blocking open of a FIFO for reading waits for a writer, and there is none here, so a
    // reader that opened it that way would hang instead of returning NOT_REGULAR.
    ASSERT_EQ(0, mkfifo(dir_.file("fifo").c_str(), 0600));
    struct Case {
        const char* name;
        VPM_VCP_IMAGE_STATUS status;
    } cases[] = {
        {"absent.bin", VPM_VCP_IMAGE_CANNOT_OPEN},
        {"empty.bin", VPM_VCP_IMAGE_EMPTY},
        {"zero.bin", VPM_VCP_IMAGE_ALL_ZERO},
        {"big.bin", VPM_VCP_IMAGE_TOO_BIG},
        {"fifo", VPM_VCP_IMAGE_NOT_REGULAR},
        {"", VPM_VCP_IMAGE_NOT_REGULAR},  // the folder itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VPM_VCP_IMAGE image;
        EXPECT_EQ(c.status, Read(dir_.file(c.name), &image));
        EXPECT_EQ(nullptr, image.pData);
        EXPECT_EQ(0u, image.Size);
        EXPECT_STRNE("", vpmVcpImageStatusText(c.status));
    }
}

TEST_F(VcpImage, AUsableImageIsReadWhole)
{
    // Only the byte at offset 16777215 is non-zero, so a short read or a zero check that stops
    // early would fail here.
    std::string bytes(16 * 1024 * 1024, '\0');
    bytes[bytes.size() - 1] = 7;  // the largest size, one non-zero byte
    ASSERT_TRUE(dir_.write("max.bin", bytes));
    VPM_VCP_IMAGE image;
    ASSERT_EQ(VPM_VCP_IMAGE_OK, Read(dir_.file("max.bin"), &image));
    EXPECT_EQ(bytes.size(), image.Size);
    EXPECT_EQ(7, image.pData[bytes.size() - 1]);
    vpmFreeVcpImage(&image);
    EXPECT_EQ(nullptr, image.pData);
    ASSERT_TRUE(dir_.write("one.bin", "\x01"));
    ASSERT_EQ(VPM_VCP_IMAGE_OK, Read(dir_.file("one.bin"), &image));
    EXPECT_EQ(1u, image.Size);
    vpmFreeVcpImage(&image);
}

TEST_F(VcpImage, PathComesFromTheOptionKeyElseTheDefault)
{
    char path[VPM_VCP_PATH_BYTES];
    // The file exists but lacks the key, so the default below comes from the missing key and not
    // from a missing file.
    ASSERT_TRUE(dir_.write("reg.conf", "VOGDW_Other,REG_DWORD,1\n"));
    ASSERT_EQ(QV_OK, osRegSetOptionFilePath(dir_.file("reg.conf").c_str()));
    vpmVcpImagePath(path, sizeof path);
    EXPECT_STREQ("/lib/firmware/qv/qv_vcp.bin", path);
    // The file is rewritten without setting its path again, so the lookup has to read it anew and
    // not keep its earlier answer.
    ASSERT_TRUE(dir_.write("reg.conf", "VOGSZ_VCP_MicrocodeFile,REG_SZ," + dir_.file("a.bin") + "\n"));
    vpmVcpImagePath(path, sizeof path);
    EXPECT_EQ(dir_.file("a.bin"), path);
}

TEST_F(VcpImage, PrivateOptionFileOfTheEnvironmentIsTheDefault)
{
    ASSERT_TRUE(dir_.write("private.conf", "VOGSZ_VCP_MicrocodeFile,REG_SZ,/x/y.bin\n"));
    ASSERT_EQ(0, setenv("VOG_OPTION_FILE", dir_.file("private.conf").c_str(), 1));
    // Null drops any path set by the program, which would otherwise win over the variable.
    osRegSetOptionFilePath(nullptr);
    EXPECT_EQ(dir_.file("private.conf"), osRegGetOptionFilePath());
    char path[VPM_VCP_PATH_BYTES];
    vpmVcpImagePath(path, sizeof path);
    EXPECT_STREQ("/x/y.bin", path);
    // A path set by the program wins; an empty variable is no file.
    ASSERT_EQ(QV_OK, osRegSetOptionFilePath(dir_.file("other.conf").c_str()));
    EXPECT_EQ(dir_.file("other.conf"), osRegGetOptionFilePath());
    osRegSetOptionFilePath(nullptr);
    ASSERT_EQ(0, setenv("VOG_OPTION_FILE", "", 1));
    EXPECT_STREQ("/etc/X11/reg_option.conf", osRegGetOptionFilePath());
    unsetenv("VOG_OPTION_FILE");
}

}  // namespace
