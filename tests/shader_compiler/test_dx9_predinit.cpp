// The DX9 predicate register's starting value: a stream that may read p0
// before any setp writes it gets a clear (MOVIMM 0) of each channel read in
// front of its main routine, so the read sees false; a channel the opening
// straight line writes unguarded before any read gets none. The streams are
// hand-assembled; the channels each must clear are worked out by hand.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"

using namespace scmkit;

namespace {

// The channels of p0 (0-3) cleared in front of the main routine: the
// MOVIMM p[4096 + c] <- imm(0x0) lines before the first other instruction.
std::set<uint32_t> clearedChannels(const std::string& listing) {
    std::set<uint32_t> out;
    const std::regex line(R"(\[\d+\] (\S+)(?: p\[(\d+)\] <- imm\(0x0\))?)");
    bool inMain = false;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        const std::string l = listing.substr(at, end - at);
        at = end + 1;
        std::smatch m;
        if (!std::regex_search(l, m, line))
            continue;
        if (inMain && m[1] != "MOVIMM")
            break;
        inMain = true;
        if (m[1] != "MOVIMM" || !m[2].matched)
            break;
        const uint32_t reg = static_cast<uint32_t>(std::stoul(m[2]));
        if (reg >= 4096 && reg < 4100)
            out.insert(reg - 4096);
    }
    return out;
}

}  // namespace

TEST(ScmDx9Predicate, ReadsBeforeAnySetpSeeFalse) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        std::set<uint32_t> cleared;
    } cases[] = {
        {"vs_2_x: if p0.x / else / endif", {0xFFFE0201u, 0x01000028u, 0xB0001000u, 0x0000002Au, 0x0000002Bu, 0x0000FFFFu},
         {0}},
        {"ps_2_x: if p0.x / else / endif", {0xFFFF0201u, 0x01000028u, 0xB0001000u, 0x0000002Au, 0x0000002Bu, 0x0000FFFFu},
         {0}},
        {"vs_2_x: callnz l0, !p0.z / ret / label l0 / ret",
         {0xFFFE0201u, 0x0200001Au, 0xA0E41000u, 0xBDAA1000u, 0x0000001Cu, 0x0100001Eu, 0xA0E41000u, 0x0000001Cu,
          0x0000FFFFu},
         {2}},
        // setp_gt p0, r0, r1 then (!p0) add r2, r2, r3: every channel written first.
        {"vs_2_x: setp, then a predicated add",
         {0xFFFE0201u, 0x0301005Eu, 0xB00F1000u, 0x80E40000u, 0x80E40001u, 0x14000002u, 0x800F0002u, 0xBDE41000u,
          0x80E40002u, 0x80E40003u, 0x0000FFFFu},
         {}},
        // (p0.y) add r2, r2, r3 then setp_gt p0, r0, r1: y is read first.
        {"vs_2_x: a predicated add, then setp",
         {0xFFFE0201u, 0x14000002u, 0x800F0002u, 0xB0551000u, 0x80E40002u, 0x80E40003u, 0x0301005Eu, 0xB00F1000u,
          0x80E40000u, 0x80E40001u, 0x0000FFFFu},
         {1}},
        // A stream that never names p0.
        {"vs_2_x: add r2, r2, r3", {0xFFFE0201u, 0x03000002u, 0x800F0002u, 0x80E40002u, 0x80E40003u, 0x0000FFFFu}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MirRun r = runMirGeneration(c.tokens, true);
        ASSERT_EQ(r.outcome, MirOutcome::kCompleted) << r.lastStage;
        EXPECT_EQ(clearedChannels(r.listing), c.cleared) << r.listing;
    }
}
