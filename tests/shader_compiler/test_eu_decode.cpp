// The EU decoder of the test kit against the project's disassembler: every
// word of every corpus compile is decoded with the kit's own field table and
// listed by the disassembler, and both must name the same opcode, predicate,
// repeat count and register operands. A disagreement names the word: one of
// the two reads it wrong. Hand-made words pin the forms the corpus does not
// reach.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/eu_decode.h"
#include "kit/scm_test_kit.h"
#include "scm_listing.h"

using namespace scmkit;

namespace {

// The opcode column of a listing line: the predicate, the mnemonic (the
// longest opcode name that starts it) and the repeat count.
struct Listed {
    std::string predicate, mnemonic, opcodeColumn, operands;
    uint32_t repeat = 1;
};

Listed parseLine(const std::string& line) {
    Listed l;
    size_t p = line.find_first_not_of(' ');
    if (p != std::string::npos && line[p] == '(') {
        const size_t e = line.find(')', p);
        l.predicate = line.substr(p, e - p + 1);
        p = line.find_first_not_of(' ', e + 1);
    }
    if (p == std::string::npos)
        return l;
    const size_t e = line.find(' ', p);
    l.opcodeColumn = line.substr(p, e == std::string::npos ? std::string::npos : e - p);
    l.operands = e == std::string::npos ? "" : line.substr(e);
    // A long opcode column runs into the first operand ("...xyzwR0,"): the
    // part after its last lower-case mask letters joins the operands.
    const size_t comma = l.opcodeColumn.find(',');
    if (comma != std::string::npos) {
        size_t start = comma;
        while (start > 0 && !std::islower(static_cast<unsigned char>(l.opcodeColumn[start - 1])) &&
               l.opcodeColumn[start - 1] != '.')
            --start;
        l.operands = l.opcodeColumn.substr(start) + l.operands;
        l.opcodeColumn = l.opcodeColumn.substr(0, start);
    }
    // The longest opcode name the column starts with, followed by its end, '.' or '_'.
    for (size_t n = l.opcodeColumn.size(); n > 0; --n) {
        const std::string head = l.opcodeColumn.substr(0, n);
        if (n < l.opcodeColumn.size() && l.opcodeColumn[n] != '.' && l.opcodeColumn[n] != '_')
            continue;
        if (euOpcodeNamed(head) != nullptr) {
            l.mnemonic = head;
            break;
        }
    }
    for (size_t d = l.mnemonic.size(); d + 1 < l.opcodeColumn.size(); ++d) {
        if (l.opcodeColumn[d] == '.' && std::isdigit(static_cast<unsigned char>(l.opcodeColumn[d + 1])) &&
            (d + 2 == l.opcodeColumn.size() || !std::isdigit(static_cast<unsigned char>(l.opcodeColumn[d + 2])))) {
            l.repeat = static_cast<uint32_t>(l.opcodeColumn[d + 1] - '0');
            break;
        }
    }
    return l;
}

// The plain register operands of a listing's operand columns, in order:
// R, NR, CR-I and R-I numbers (signs, bars and brackets left out).
std::vector<std::string> listedRegisters(std::string operands) {
    std::vector<std::string> out;
    // An indexed destination is listed in brackets ("[R0,]").
    for (size_t b = operands.find(" [R"); b != std::string::npos; b = operands.find(" [R", b + 1)) {
        const size_t e = operands.find_first_not_of("0123456789", b + 3);
        if (e != std::string::npos && operands.compare(e, 2, ",]") == 0)
            operands.replace(b, 3, " R-I");
    }
    size_t i = 0;
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
    while (i < operands.size()) {
        if (!isWordChar(operands[i]) || operands[i] == '-') {
            ++i;
            continue;
        }
        size_t e = i;
        while (e < operands.size() && isWordChar(operands[e]))
            ++e;
        const std::string t = operands.substr(i, e - i);
        for (const char* f : {"CR-I", "R-I", "NR", "R"}) {
            const std::string fs = f;
            if (t.size() <= fs.size() || t.compare(0, fs.size(), fs) != 0)
                continue;
            // The number, then nothing, a scale ("_x2") or a pair's second register ("-1").
            const size_t end = t.find_first_not_of("0123456789", fs.size());
            if (end == fs.size() || (end != std::string::npos && t[end] != '_' && t[end] != '-'))
                continue;
            out.push_back(t.substr(0, end));
            break;
        }
        i = e;
    }
    return out;
}

std::string plainText(const EuOperand& o, bool source) {
    static const char* const kSrc[4] = {"R", "CR-I", "", "NR"};
    static const char* const kDst[4] = {"R-I", "R-I", "", ""};
    if (o.file == kEuFileSpecial)
        return "";
    const char* f = source ? kSrc[o.file] : (o.file == kEuFileIndexed ? kDst[1] : "R");
    return *f == 0 ? "" : f + std::to_string(o.reg);
}

// The register operands the kit's decoding says the word has, in listing order.
std::vector<std::string> decodedRegisters(const EuInst& in) {
    std::vector<std::string> out;
    auto put = [&](const EuOperand& o, bool source) {
        const std::string t = plainText(o, source);
        if (!t.empty())
            out.push_back(t);
    };
    if (in.has(kEuAttrDst) && !in.isBranch())
        put(in.dst, false);
    if (in.has(kEuAttrRaw))
        return out;
    // Input loads and interpolations read file 0 as the input file (V).
    const bool inputSource = (in.base >= 0x1100u && in.base <= 0x1107u) || (in.base >= 0x1400u && in.base <= 0x1441u);
    // ...except the offset forms, whose source 0 holds the slot offset (V[Rn]).
    const bool offsetForm = in.base == 0x1101u || in.base == 0x1103u || in.base == 0x1105u || in.base == 0x1107u;
    if (in.has(kEuAttrSrc0) && (!(inputSource && in.src[0].file == kEuFileR) || offsetForm))
        put(in.src[0], true);
    const bool src1Field = in.has(kEuAttrShortImm) || in.has(kEuAttrMemory) || in.has(kEuAttrSample);
    if (in.has(kEuAttrSrc1) && !src1Field)
        put(in.src[1], true);
    // The vertex-indexed input loads name the vertex register in bits 12-19 alone.
    if (in.base == 0x1102u || in.base == 0x1103u)
        out.push_back("R" + std::to_string(in.src[1].reg));
    // The indexed stage outputs carry the output register (source 2) in bits 12-19.
    if (in.base >= 0x180Au && in.base <= 0x180Du)
        out.push_back("R" + std::to_string(in.src[1].reg));
    // The disassembler lists bits 12-19 of the UAV loads and stores as a
    // register; they are the low bits of the immediate offset (the word has
    // no source 1), so the listing's third operand is not compared.
    if (in.base >= 0x1810u && in.base <= 0x181Bu && in.has(kEuAttrDst) && out.size() == 2)
        out.push_back("R" + std::to_string(in.src[1].reg));
    if (in.threeSource())
        put(in.src[2], true);
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& t : v)
        s += (s.empty() ? "" : " ") + t;
    return s;
}

// The disagreement of one word, "" when there is none.
std::string compareWord(uint64_t w, int32_t index) {
    EuInst in;
    std::string why;
    char line[SCM_LISTING_LINE_SIZE];
    scmPrintEUinst_n_krv(nullptr, &w, line, sizeof line, index, 0xFFFE0400u);
    if (!euDecode(w, &in, &why))
        return "the kit cannot decode it (" + why + "); the disassembler lists \"" + line + "\"";
    const Listed l = parseLine(line);
    std::string d;
    // The disassembler lists an opcode it has no row of by the nearest row
    // below it (the two-coordinate gather, which has no name, as SAMP_GTH4_SPO).
    const std::string expected = in.base == 0x0FE0u ? "SAMP_GTH4_SPO" : in.name();
    if (l.mnemonic != expected)
        d += " opcode " + std::string(in.name()) + " vs listed " + l.mnemonic + ";";
    const std::string pred =
        in.predReg == 0 ? "" : std::string(in.predNegate ? "(!P" : "(P") + std::to_string(in.predReg) + ")";
    if (pred != l.predicate)
        d += " predicate " + pred + " vs listed " + l.predicate + ";";
    if (l.repeat != in.repeat)
        d += " repeat " + std::to_string(in.repeat) + " vs listed " + std::to_string(l.repeat) + ";";
    const std::vector<std::string> mine = decodedRegisters(in), listed = listedRegisters(l.operands);
    if (mine != listed)
        d += " registers [" + joined(mine) + "] vs listed [" + joined(listed) + "];";
    return d.empty() ? "" : euInstText(in) + ":" + d + " line \"" + line + "\"";
}

}  // namespace

TEST(ScmEuDecode, EveryCorpusWordDecodesAsTheDisassemblerListsIt) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    int encoded = 0;
    size_t words = 0;
    std::map<std::string, int> disagreements;
    for (const CorpusShader& s : shaders) {
        const BackendRun r = runBackend(s.tokens);
        if (!r.encoded)
            continue;
        encoded++;
        for (size_t i = 0; i < r.words.size(); ++i) {
            words++;
            const std::string d = compareWord(r.words[i], static_cast<int32_t>(i));
            if (d.empty())
                continue;
            // One failure per opcode, the others counted.
            const std::string op = d.substr(0, d.find(' '));
            if (disagreements[op]++ == 0)
                ADD_FAILURE() << s.name << " word " << i << ": " << d;
        }
    }
    for (const auto& [op, n] : disagreements)
        std::printf("eu decode: %d words of %s disagree\n", n, op.c_str());
    std::printf("eu decode: %zu words of %d shaders compared\n", words, encoded);
    EXPECT_GT(encoded, 350);
}

TEST(ScmEuDecode, HandMadeWordsOfTheSpecialForms) {
    EuInst in;
    std::string why;
    // FMAD: opcode bits 50-54 zero, source 2 (register 7, file 0, negated) in bits 32-39, 26-27, 28-29.
    const uint64_t fmad = (7ull << 32) | (1ull << 28) | (4ull << 40) | (8ull << 12) | 12ull;
    ASSERT_TRUE(euDecode(fmad, &in, &why)) << why;
    EXPECT_STREQ(in.name(), "FMAD");
    EXPECT_EQ(in.src[2].reg, 7u);
    EXPECT_EQ(in.src[2].modifier, 1u);
    EXPECT_EQ(in.src[0].reg, 12u);
    EXPECT_EQ(in.src[1].reg, 8u);
    EXPECT_EQ(in.dst.reg, 4u);
    // SEL by bits 50-54 alone (2), whatever bits 32-39 hold; repeat 4, both group bits.
    const uint64_t sel = (2ull << 50) | (0x33ull << 32) | (3ull << 60) | (3ull << 62);
    ASSERT_TRUE(euDecode(sel, &in, &why)) << why;
    EXPECT_STREQ(in.name(), "SEL");
    EXPECT_EQ(in.src[2].reg, 0x33u);
    EXPECT_EQ(in.repeat, 4u);
    EXPECT_TRUE(in.grouped && in.secondGroup);
    // A branch three words back: 0x3FFFD in bits 12-29, two delay slots, guarded by !P3.
    const uint64_t b = (0x19ull << 50) | (0x00ull << 32) | (0x3FFFDull << 12) | (2ull << 40) | (3ull << 55) | (1ull << 59);
    ASSERT_TRUE(euDecode(b, &in, &why)) << why;
    EXPECT_STREQ(in.name(), "B");
    EXPECT_EQ(in.branchOffset, -3);
    EXPECT_EQ(in.delaySlots, 2u);
    EXPECT_EQ(in.predReg, 3u);
    EXPECT_TRUE(in.predNegate);
    // A returning reduction keeps its operation in the opcode's low bits (9: compare-exchange).
    const uint64_t redu = (0x18ull << 50) | (0xA9ull << 32);
    ASSERT_TRUE(euDecode(redu, &in, &why)) << why;
    EXPECT_STREQ(in.name(), "GM_REDUI");
    EXPECT_EQ(in.reduction, 9u);
    // No opcode 0x0807: refused with the reason.
    EXPECT_FALSE(euDecode((0x08ull << 50) | (0x07ull << 32), &in, &why));
    EXPECT_NE(why.find("0x807"), std::string::npos) << why;
}
