// The emulated kernel driver's decoder against the GPU command encoders: it
// finds the packets the encoders write where they wrote them, by name.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Korvel/Server/hwm_cmd_encode.h"
#include "qv_kmd_emul.h"

namespace {

struct Line {
    size_t word;
    std::string text;
};

std::vector<Line> Decoded(const std::vector<uint32_t>& words)
{
    std::vector<Line> lines;
    std::istringstream in(qvemu::DecodeWords(words));
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        lines.push_back({std::stoul(line.substr(0, colon)), line.substr(colon + 2)});
    }
    return lines;
}

class KmdDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        hwmInitCmdTemplates_krv(&t_);
        words_.assign(1024, 0);
        cursor_ = words_.data();
    }

    // Runs one encoder and remembers where its packet started and what the
    // decoder must call it there.
    void Encode(const char* name, QVRESULT result)
    {
        ASSERT_EQ(QV_OK, result) << name;
        expected_.push_back({start_, name});
        start_ = (size_t)(cursor_ - words_.data());
    }

    std::vector<uint32_t> Written() const { return std::vector<uint32_t>(words_.begin(), words_.begin() + start_); }

    HWM_CMD_TEMPLATES_KRV t_{};
    std::vector<uint32_t> words_;
    uint32_t* cursor_ = nullptr;
    size_t start_ = 0;
    std::vector<Line> expected_;
};

TEST_F(KmdDecode, FindsEachEncodedPacketAtItsPosition)
{
    const uint32_t values[3] = {1, 2, 3};
    const uint32_t pairs[4] = {0x1C, 0xFF, 0, 1};
    Encode("reg", hwmEncodeRegWrite_krv(8, 16, 3, values, &cursor_));
    Encode("mreg", hwmEncodeMaskedWrite_krv(7, 1, 2, pairs, &cursor_));
    Encode("fence", hwmEncodeInternalFence_krv(&t_, 9, 5, &cursor_));
    Encode("fence", hwmEncodeInternalFence_krv(&t_, 8, 6, &cursor_));  // followed by the trailer
    Encode("trailer", QV_OK);
    Encode("wait", hwmEncodeWait_krv(3, 7, 1, 0, &cursor_));
    Encode("memwrite", hwmEncodeExternalFence_krv(&t_, 0x1000, 8, 30, &cursor_, nullptr));
    Encode("memwrite timestamp", hwmEncodeTimeStampMarker_krv(0x2000, &cursor_, nullptr));
    Encode("regstore", hwmEncodeRegStore_krv(29, 0, 20, 0, 0x3000, &cursor_, nullptr));
    Encode("context save", hwmEncodeContextSave_krv(0x4000, &cursor_, nullptr));
    Encode("context restore", hwmEncodeContextRestore_krv(0x6000, &cursor_, nullptr));
    uint32_t* ends[2] = {nullptr, nullptr};
    Encode("rangeinv", hwmEncodeRangeInvalidate_krv(&t_, 0x100, 0x100, &cursor_, ends));
    Encode("fence", hwmEncodePsDrain_krv(&cursor_));
    Encode("drain", hwmEncodeCeClose_krv(&t_, 0, &cursor_));
    Encode("drain", QV_OK);
    ASSERT_EQ(expected_.size(), 15u);
    // The trailer and the second closing word are the encoders' second words.
    expected_[4].word = expected_[3].word + 2;
    expected_[14].word = expected_[13].word + 1;

    std::vector<Line> lines = Decoded(Written());
    std::string all = qvemu::DecodeWords(Written());
    ASSERT_EQ(expected_.size(), lines.size()) << all;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(expected_[i].word, lines[i].word) << all;
        // The text after the dword: the packet's name comes first.
        std::string text = lines[i].text.substr(9);
        EXPECT_EQ(0u, text.find(expected_[i].text)) << lines[i].text;
    }
    EXPECT_EQ(std::string::npos, all.find('?')) << all;
}

TEST_F(KmdDecode, SequencesAndTemplatesDecodeWithoutLosingStep)
{
    // The pipe drain, the cache flushes and a copy-engine fill: whatever the
    // decoder makes of their words, it comes out of each of them on the
    // first dword of the next.
    Encode("pipe drain", hwmEncodePipeDrain_krv(&t_, 0x1, &cursor_));
    Encode("flush", hwmEncodeFlushInvalidateCache_krv(&t_, 0x1F, 0x1F, 0x1, 3, 4, &cursor_));
    Encode("fill", hwmEncodeCeTemplate_krv(&t_, HWM_CE_COLOR_FILL, &cursor_, nullptr));
    Encode("close", hwmEncodeCeClose_krv(&t_, 1, &cursor_));
    Encode("end", hwmEncodeWait_krv(14, 0, 0, 1, &cursor_));
    std::vector<Line> lines = Decoded(Written());
    std::string all = qvemu::DecodeWords(Written());
    for (const Line& e : expected_) {
        bool starts = false;
        for (const Line& l : lines)
            starts = starts || l.word == e.word;
        EXPECT_TRUE(starts) << e.text << " at " << e.word << "\n" << all;
    }
    EXPECT_NE(std::string::npos, all.find("blit rop 0xF0 mode 15")) << all;
    EXPECT_NE(std::string::npos, all.find("cache flush cache 5 part 3")) << all;
    EXPECT_NE(std::string::npos, all.find("wait type 14 value 0xFFFF station")) << all;
    EXPECT_EQ(std::string::npos, all.find("truncated")) << all;
}

}  // namespace
