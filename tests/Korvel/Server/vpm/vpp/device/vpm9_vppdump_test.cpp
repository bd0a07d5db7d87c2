// The VPP status dumps: the command-word and register blocks appended to
// the files of the private dump directory, and the query word pair.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_vppdump.h"
#include "support/plat_temp_dir.h"

namespace {

// A file that can't be opened gives an empty list, so the tests' line counts fail instead of the
// read.
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class VppDump : public hwmopstest::CreatedServer {};

TEST_F(VppDump, TwoJobsAppendTheirBlocksToBothFiles)
{
    Up();
    plat_test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    std::snprintf(Server()->RegOptions.DumpDirectory, sizeof Server()->RegOptions.DumpDirectory, "%s",
                  tmp.path().c_str());
    const _Cmd_Vpp_TRB2 word = 0xC0000000u;
    _Vpp_Global_regs_TRB2 image;
    std::memset(&image, 0, sizeof image);
    // The second round shows that the dumps append to the files and do not overwrite them.
    for (int job = 0; job < 2; ++job) {
        DumpCmdVPPStatus_TRB2(Server(), &word);
        DumpRingbufferStatus_TRB2(Server(), &image);
    }
    const std::string dir = tmp.path() + "/qv-dump-" + std::to_string(getuid()) + "/";
    const std::vector<std::string> reg = Lines(dir + VPP_DUMP_REG_FILE);
    const std::vector<std::string> cov = Lines(dir + VPP_DUMP_COV_FILE);
    // A command block is a heading, the raw value and nine fields; a register block is a heading
    // and 609 registers.
    const size_t cmd = 11, regs = 1 + 609;
    // The register file receives both kinds of block, 2 * (11 + 610) = 1,242 lines, and the other
    // file only the command blocks, 22 lines.
    ASSERT_EQ(2 * (cmd + regs), reg.size());
    ASSERT_EQ(2 * cmd, cov.size());
    EXPECT_EQ("//Cmd_Vpp", cov[0]);
    EXPECT_EQ("value: 0xc0000000", cov[1]);
    EXPECT_EQ("Dwc,0", cov[2]);
    EXPECT_EQ("Invalidate_Blc,0", cov[9]);
    // The top four bits of 0xC0000000 are 12.
    EXPECT_EQ("Major_Opcode,12", cov[10]);
    EXPECT_EQ("//Kick Off, all hex", reg[cmd]);
    EXPECT_EQ("gb_src_range_map_y_en,0x0", reg[cmd + 1]);
    EXPECT_EQ("reserved_hdr_ylut1a,0x0", reg[cmd + 609]);
    EXPECT_EQ("//Cmd_Vpp", reg[cmd + regs]);
    struct stat st;
    ASSERT_EQ(0, stat((dir + VPP_DUMP_REG_FILE).c_str(), &st));
    // The dump must be readable and writable by its owner only.
    EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(VppDump, WithoutADumpDirectoryNothingIsWritten)
{
    Up();
    Server()->RegOptions.DumpDirectory[0] = '\0';
    const _Cmd_Vpp_TRB2 word = 0xC0000000u;
    DumpCmdVPPStatus_TRB2(Server(), &word);
    // Without a directory even a null register image is accepted.
    DumpRingbufferStatus_TRB2(Server(), nullptr);
    unsigned words[2] = {0, 0};
    DumpFilmPattern(words, 0x1000, 0x28, 0x18);
    // The pair is filled whether or not dumping is on: 0x28 goes to bit 16 and up, 0x18 to the low
    // bits, and the address becomes the second word.
    EXPECT_EQ(0x3B288018u, words[0]);
    EXPECT_EQ(0x1000u, words[1]);
}

}  // namespace
