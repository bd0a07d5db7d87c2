// The decoder of recorded buffers: every packet kind by name, packet
// boundaries, patched address words, the end marker and unknown words.
#include <sstream>

#include "emu_helpers.h"

namespace emu {
namespace {

// Splits text at line ends. A final line end adds no empty last line, so the counts checked below
// are counts of decoded lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs one packet at a time through the decoder and compares the whole line. Many cases check that
// bit fields are taken apart correctly: in the fence word 0x001FFFEE the low five bits give type
// 14 and the bits above them the value 0xFFFF; in 0x841F0188 the count field 0x1F means 32
// registers, and 0x188 / 4 is register 98.
TEST(DecodeTest, NamesEveryPacketKind) {
    struct Case {
        std::vector<uint32_t> words;
        const char* line;  // the decoded line (after the word index)
    } cases[] = {
        {{0x30030414, 0xFFFFFFFF, 1, 2, 3},
         "4: 30030414 reg 1.5=0xFFFFFFFF 1.6=0x00000001 1.7=0x00000002 1.8=0x00000003"},
        {{0x3000FFFC, 0xAB}, "4: 3000FFFC reg 63.255=0x000000AB"},
        {{0x31006400, 0, 1}, "4: 31006400 mreg 25.0=0x00000000/0x00000001"},
        {{0x64040C00, 0x001FFFEE}, "4: 64040C00 fence route 3 type 14 value 0xFFFF b18"},
        {{0x64045400, (0x1234u << 5) | 19}, "4: 64045400 fence route 21 type 19 value 0x1234 (video fence 3) b18"},
        {{0x64601C00, 0x0000000B}, "4: 64601C00 fence route 7 type 11 value 0x0 b22 b21"},
        {{0x75DFFFE1}, "4: 75DFFFE1 wait type 14 value 0xFFFF station 1 drain"},
        {{0x726468A4}, "4: 726468A4 wait type 19 value 0x2345 station 4"},
        {{0x20000000 | (19u << 21) | 1}, "4: 22600001 wait type 19 value 0x0 station 1 (second form)"},
        {{0x6C040001, 0x1000, 0x1E, 0},
         "4: 6C040001 memwrite unit 0 address 0x00001000 value 0x00000000:0x0000001E"},
        {{0x6C141C01, 0x2000, 0, 0},
         "4: 6C141C01 memwrite timestamp unit 7 address 0x00002000 value 0x00000000:0x00000000"},
        {{0x841F0188, 0x3000}, "4: 841F0188 regstore 32 registers from 0.98 to 0x00003000"},
        {{0xE14011E0, 0x4000}, "4: E14011E0 context save 0x00004000"},
        {{0xE14011E1, 0x6000}, "4: E14011E1 context restore 0x00006000"},
        {{0xDAA00000, 0x100, 0x2FF}, "4: DAA00000 rangeinv 0x00000100 .. 0x000002FF"},
        {{0xBDF033C8, 0, 0x00020001, 0x00100008},
         "4: BDF033C8 blit rop 0xF0 mode 15 flag source (0,0) destination (1,2) size 8x16"},
        {{0xC0000002, 0x11, 0x22}, "4: C0000002 inline 2 words 00000011 00000022"},
        {{0xD0140000}, "4: D0140000 drain"},
        {{0xD2501003}, "4: D2501003 cache flush cache 5 part 3"},
        {{0xD2402000}, "4: D2402000 cache invalidate cache 4 pair"},
        {{0xDC38F800, 1, 2, 3}, "4: DC38F800 op code 0xF a 1 b 1 operands 0x00000001 0x00000002 0x00000003"},
        {{0x50300000, 3}, "4: 50300000 draw count 3"},
        {{0xD8404005, 0x100, 0xF}, "4: D8404005 flagfill count 5 0x00000100 0x0000000F"},
        {{0xD9201000, 0x100, 0x2FF}, "4: D9201000 icache 0x00000100 0x000002FF"},
        {{0xE0000006, 4, 2, 1}, "4: E0000006 dispatch groups 4 x 2 x 1"},
        {{0xEF000400}, "4: EF000400 trailer"},
        {{0x12345678}, "4: 12345678 ?"},
    };
    for (const auto& c : cases) {
        // The header takes words 0 to 3, which is why each expected line begins with index 4.
        std::vector<uint32_t> words = {0, 0, 0x10032009, 0};
        words.insert(words.end(), c.words.begin(), c.words.end());
        auto lines = Lines(qvemu::DecodeWords(words));
        // One line for the header and one for the packet. A decoder that took too few words would
        // print the rest as further lines.
        ASSERT_EQ(lines.size(), 2u) << qvemu::DecodeWords(words);
        // Removes the spaces in front of the word index, which the expected lines leave out.
        std::string packet = lines[1].substr(lines[1].find_first_not_of(' '));
        EXPECT_EQ(packet, c.line);
    }
}

TEST(DecodeTest, WalksPacketBoundariesAndMarksWhatIsCutOff) {
    // A register write whose values look like packets, then a memory write
    // cut off by the end of the buffer.
    std::vector<uint32_t> words = {0x30010000, 0x6C040001, 0xEF000400, 0xD0140000, 0x6C040001, 0x10};
    auto lines = Lines(qvemu::DecodeWords(words));
    ASSERT_EQ(lines.size(), 4u) << qvemu::DecodeWords(words);
    EXPECT_NE(lines[0].find("reg 0.0=0x6C040001 0.1=0xEF000400"), std::string::npos);
    EXPECT_NE(lines[1].find("3: D0140000 drain"), std::string::npos);
    EXPECT_NE(lines[2].find("4: 6C040001 memwrite truncated: needs 4 words, 2 left"), std::string::npos);
    // What remains after a packet that was cut off is still printed, so no word of the buffer is
    // lost from the text.
    EXPECT_NE(lines[3].find("5: 00000010"), std::string::npos);
    EXPECT_EQ(qvemu::DecodeWords({}), "");
}

TEST(DecodeTest, SubmissionShowsHeaderPatchesMarkerAndWhatWasCarriedOut) {
    qvemu::Submission sub{};
    sub.card = 0;
    sub.contextHandle = 0x10004;
    sub.engine = 1;
    // Word 3 holds the length and the flags: 10 << 5 | 4 decodes as 10 words with flags 0x4. The
    // last two words write register 1.17, as 0x444 / 4 = 273 = 256 + 17.
    sub.dwords = {0, 0, 0x10032009, (10u << 5) | 4, 0x6C040001, 0, 30, 0, 0x30000444, 0};
    sub.allocations = {{0, 0}, {0x10007, 1}};
    // The fifth number of a patch is the byte position of the patched word: 20 is word 5, the
    // memory write's address, and 36 is word 9, the register value. An offset of 0xFFFFFFFF is
    // printed as no offset. The last patch names the empty entry 0 and is shown as a freed slot.
    sub.patches = {{1, 5, 77, 0x20, 20, 0}, {1, 2, 2, 0xFFFFFFFFu, 36, 0}, {0, 9, 9, 0, 0, 0}};
    sub.status = 0;
    sub.endMarker = true;
    qvemu::MemoryWrite m;
    m.word = 4;
    m.allocation = 0x10007;
    // The carried-out line takes its offset and value from this record; the address word in the
    // buffer itself is still 0.
    m.offset = 0x20;
    m.value = 30;
    m.performed = true;
    sub.memoryWrites.push_back(m);
    auto lines = Lines(qvemu::Decode(sub));
    // Summary, header, memory write, register write, end marker and the write carried out, in that
    // order.
    ASSERT_EQ(lines.size(), 6u) << qvemu::Decode(sub);
    EXPECT_NE(lines[0].find("context 0x10004 engine 1: 10 words, 2 allocation entries, 3 patches"),
              std::string::npos);
    EXPECT_NE(lines[1].find("header address 0x00000000 [freed slot 9]:0x00000000 id 0x10032009 words 10 flags 0x4"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("memwrite unit 0 address 0x00000000 [alloc 1 (0x10007) +0x20] value"), std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("reg 1.17=0x00000000 [alloc 1 (0x10007)]"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "end marker \"Q7B2\"");
    EXPECT_EQ(lines[5], "carried out: memwrite at 4 allocation 0x10007 +0x20 = 0x000000000000001E");
    sub.endMarker = false;
    EXPECT_NE(qvemu::Decode(sub).find("no end marker"), std::string::npos);
}

TEST(DecodeTest, RecordedSubmissionsDecode) {
    // This test has no fixture, so it resets the emulation itself at the start and again at the
    // end.
    qvemu::Reset(qvemu::Config());
    Node n = OpenDevice();
    Ctx c = CreateContext(n, 0);
    // Six words in all, and the length field of word 3 has to say the same: 6 << 5.
    uint32_t words[] = {0, 0, 0x10032009, 6u << 5, 0x64040C00, 0x0000000E};
    std::memcpy(c.commands, words, sizeof words);
    // The marker goes directly behind the last command word and is not counted in the length sent
    // below, yet the record has to report it.
    std::memcpy(c.commands + sizeof words, "Q7B2", 4);
    Esc e(10);
    Put32(e.in, 8, n.device);
    Put32(e.in, 12, c.handle);
    Put32(e.in, 16, sizeof words);
    Put32(e.in, 24, 1);
    ASSERT_EQ(Send(n.fd, e), 0);
    std::string text = qvemu::Decode(qvemu::Submissions().back());
    EXPECT_NE(text.find("fence route 3 type 14 value 0x0 b18"), std::string::npos) << text;
    EXPECT_NE(text.find("end marker"), std::string::npos);
    close(n.fd);
    qvemu::Reset(qvemu::Config());
}

}  // namespace
}  // namespace emu
