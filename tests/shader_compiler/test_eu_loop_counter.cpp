// The EU interpreter's loop counters on hand-made words (field by field,
// not through the encoder): a move into LPC0, the loop-counter compare
// LPCMPI comparing the counter as it stands and then acting on it (add the
// increment of bits 2-7, set to 0), and a compare of a counter nothing set
// failing with the word's index.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kit/eu_interpreter.h"

using namespace scmkit;

namespace {

constexpr uint32_t kLpc0 = 120, kVoid = 240, kFileSpecial = 2;
constexpr uint32_t kGe = 3, kLt = 4;

// The 13-bit opcode in bits 32-39 and 50-54, the destination in bits 40-49,
// the guard predicate in bits 55-58, bits 0-31 as given.
uint64_t word(uint32_t op13, uint32_t low, uint32_t dstReg, uint32_t pred = 0) {
    return low | static_cast<uint64_t>(op13 & 0xFFu) << 32 | static_cast<uint64_t>(dstReg) << 40 |
           static_cast<uint64_t>(kFileSpecial) << 48 | static_cast<uint64_t>(op13 >> 8) << 50 |
           static_cast<uint64_t>(pred) << 55;
}
uint64_t movImmLpc0(uint32_t value) { return word(0x1F00u, value, kLpc0); }
// LPCMPI P<p> <- LPC0, bound: the increment over bits 2-7 of source 0's
// field (LPC0 by bits 0-1), the bound in bits 12-22, the action in 23-24,
// the compare in 25-27, signed (bit 30).
uint64_t lpcmpi(uint32_t p, uint32_t compare, uint32_t bound, uint32_t action, uint32_t increment) {
    const uint32_t low = (kLpc0 & 3u) | (increment << 2) | (kFileSpecial << 8) | (bound << 12) | (action << 23) |
                         (compare << 25) | (1u << 30);
    return word(0xC94u, low, p);
}
uint64_t end() { return word(0x1F08u, 0, kVoid, 7); }

}  // namespace

TEST(ScmEuLoopCounter, TheCompareReadsTheCounterThenActsOnIt) {
    struct Case {
        const char* what;
        uint32_t start;
        uint32_t compare, bound, action, increment;
        bool p1;            // the first compare's predicate
        uint32_t counter;   // LPC0 after it
        bool p2;            // a second compare: LPC0 < 8, no action
    };
    const Case cases[] = {
        {"5 >= 4, then add 3", 5, kGe, 4, 1, 3, true, 8, false},
        {"3 >= 4, then add 1", 3, kGe, 4, 1, 1, false, 4, true},
        {"2 < 4, then set to 0", 2, kLt, 4, 2, 0, true, 0, true},
        {"9 < 4, no action", 9, kLt, 4, 0, 5, false, 9, false},
        {"0 >= 0, add 63 (the widest increment)", 0, kGe, 0, 1, 63, true, 63, false},
        {"250 >= 256, the bound past eight bits", 250, kGe, 256, 1, 6, false, 256, false},
    };
    for (const Case& c : cases) {
        EuInterpreter eu;
        const std::vector<uint64_t> code = {movImmLpc0(c.start), lpcmpi(1, c.compare, c.bound, c.action, c.increment),
                                            lpcmpi(2, kLt, 8, 0, 0), end()};
        ASSERT_TRUE(eu.run(code)) << c.what << ": " << eu.error;
        const EuInterpreter::Lane& l = eu.lane(0);
        EXPECT_TRUE(l.pSet[1] && l.pSet[2]) << c.what;
        EXPECT_EQ(l.p[1] != 0, c.p1) << c.what;
        EXPECT_EQ(l.lpc[0], c.counter) << c.what;
        EXPECT_EQ(l.p[2] != 0, c.p2) << c.what;
    }
}

TEST(ScmEuLoopCounter, ACompareOfACounterNothingSetFails) {
    EuInterpreter eu;
    EXPECT_FALSE(eu.run({word(0x1F00u, 4, 9), lpcmpi(1, kGe, 4, 1, 1), end()}));
    EXPECT_NE(eu.error.find("word 1"), std::string::npos) << eu.error;
    EXPECT_NE(eu.error.find("LPC0"), std::string::npos) << eu.error;
}
