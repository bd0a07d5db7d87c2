// Which NaN the kit's float operations return (kit/mir_eval.cpp), the rows
// the MIR and the EU interpreter share: the first NaN operand in operand
// order, quieted, sign and payload kept; the default NaN 0xFFC00000 from an
// invalid operation of numbers; the bits unchanged where an operation only
// selects or passes a value. The expected words are worked out by hand from
// that rule, with NaNs of both signs, quiet and signalling, in each operand
// position, so a build whose host arithmetic keeps another operand fails.

#include <gtest/gtest.h>

#include <cstdint>

#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

// Quiet NaNs of both signs, and signalling ones with their quieted forms.
constexpr uint32_t kQPos = 0x7FC00011u, kQNeg = 0xFFC00022u;
constexpr uint32_t kSPos = 0x7F800033u, kSPosQuiet = 0x7FC00033u;
constexpr uint32_t kSNeg = 0xFF800044u, kSNegQuiet = 0xFFC00044u;
constexpr uint32_t kDefault = 0xFFC00000u;
constexpr uint32_t kInf = 0x7F800000u, kNegInf = 0xFF800000u, kZero = 0u;
constexpr uint32_t kHalf = 0x3F000000u, kOne = 0x3F800000u, kOneHalf = 0x3FC00000u, kTwo = 0x40000000u,
                   kThree = 0x40400000u, kFour = 0x40800000u, kFive = 0x40A00000u, kMinusOne = 0xBF800000u,
                   kMinusFour = 0xC0800000u;

struct Case {
    const char* what;
    uint32_t op, a, b, c, expected;
};

const Case kCases[] = {
    {"FADD NaN in source 0", EU_OP_FADD, kQPos, kOne, 0, kQPos},
    {"FADD NaN in source 1", EU_OP_FADD, kOne, kQNeg, 0, kQNeg},
    {"FADD two NaNs: source 0's, positive first", EU_OP_FADD, kQPos, kQNeg, 0, kQPos},
    {"FADD two NaNs: source 0's, negative first", EU_OP_FADD, kQNeg, kQPos, 0, kQNeg},
    {"FADD signalling source 0 before a quiet one", EU_OP_FADD, kSPos, kQNeg, 0, kSPosQuiet},
    {"FADD quiet source 0 before a signalling one", EU_OP_FADD, kQNeg, kSPos, 0, kQNeg},
    {"FADD signalling negative in source 1", EU_OP_FADD, kOne, kSNeg, 0, kSNegQuiet},
    {"FADD infinity minus infinity", EU_OP_FADD, kInf, kNegInf, 0, kDefault},
    {"FADD of numbers", EU_OP_FADD, kOne, kTwo, 0, kThree},
    {"FMUL zero times infinity", EU_OP_FMUL, kZero, kInf, 0, kDefault},
    {"FMUL infinity times zero", EU_OP_FMUL, kNegInf, kZero, 0, kDefault},
    {"FMUL two NaNs", EU_OP_FMUL, kQNeg, kQPos, 0, kQNeg},
    {"FMUL signalling in source 1", EU_OP_FMUL, kTwo, kSPos, 0, kSPosQuiet},
    {"FMAD NaNs in all three: source 0's", EU_OP_FMAD, kQPos, kQNeg, kSNeg, kQPos},
    {"FMAD NaNs in sources 1 and 2: source 1's", EU_OP_FMAD, kOne, kQNeg, kQPos, kQNeg},
    {"FMAD NaN in source 2 alone", EU_OP_FMAD, kOne, kOne, kQNeg, kQNeg},
    {"FMAD signalling source 0 before a NaN addend", EU_OP_FMAD, kSPos, kOne, kQPos, kSPosQuiet},
    {"FMAD invalid product before a NaN addend", EU_OP_FMAD, kZero, kInf, kQPos, kDefault},
    {"FMAD infinite product plus the other infinity", EU_OP_FMAD, kInf, kOne, kNegInf, kDefault},
    {"FMAD of numbers", EU_OP_FMAD, kOne, kTwo, kThree, kFive},
    {"FMAD2 of numbers", EU_OP_FMAD2, kTwo, kThree, kOne, kFour},
    {"FMAD2 NaN in source 2 alone", EU_OP_FMAD2, kOne, kOne, kQNeg, kQNeg},
    {"FMAD2 signalling source 0 before source 1", EU_OP_FMAD2, kSNeg, kQPos, kQNeg, kSNegQuiet},
    {"RCP of a signalling NaN", EU_OP_RCP, kSPos, 0, 0, kSPosQuiet},
    {"RCP of a negative NaN", EU_OP_RCP, kQNeg, 0, 0, kQNeg},
    {"RCP of two", EU_OP_RCP, kTwo, 0, 0, kHalf},
    {"RSQ of a signalling negative NaN", EU_OP_RSQ, kSNeg, 0, 0, kSNegQuiet},
    {"RSQ of a negative number", EU_OP_RSQ, kMinusFour, 0, 0, kDefault},
    {"RSQ of four", EU_OP_RSQ, kFour, 0, 0, kHalf},
    {"FRC of infinity", EU_OP_FRC, kInf, 0, 0, kDefault},
    {"FRC of a signalling NaN", EU_OP_FRC, kSPos, 0, 0, kSPosQuiet},
    {"FRC of one and a half", EU_OP_FRC, kOneHalf, 0, 0, kHalf},
    {"LOG passes a NaN unchanged", EU_OP_LOG, kSPos, 0, 0, kSPos},
    {"LOG of a negative number", EU_OP_LOG, kMinusOne, 0, 0, kDefault},
    {"MIN selects source 1 beside a NaN in source 0", EU_OP_MIN, kQPos, kOne, 0, kOne},
    {"MIN selects a signalling NaN in source 1 unchanged", EU_OP_MIN, kOne, kSPos, 0, kSPos},
    {"MAX selects source 1 beside a NaN in source 0", EU_OP_MAX, kSNeg, kOne, 0, kOne},
    {"FMOV copies a signalling NaN", EU_OP_FMOV, kSNeg, 0, 0, kSNeg},
};

TEST(ScmFloatNaNRule, OperationsReturnTheFirstNaNQuieted) {
    for (const Case& c : kCases) {
        // Each channel gets the case's operands: the same result in all four.
        uint32_t src[3][4] = {{c.a, c.a, c.a, c.a}, {c.b, c.b, c.b, c.b}, {c.c, c.c, c.c, c.c}};
        uint32_t r[4] = {1, 2, 3, 4};
        ASSERT_EQ(MirInterpreter::evaluate(c.op, false, 0, 0, r, src), MirInterpreter::kWritten) << c.what;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(r[i], c.expected) << c.what << ", channel " << i << ": got 0x" << std::hex << r[i];
    }
}

// Channels are independent: a NaN in one channel's operand decides that
// channel alone.
TEST(ScmFloatNaNRule, EachChannelTakesItsOwnOperands) {
    uint32_t src[3][4] = {{kQPos, kOne, kSNeg, kOne}, {kQNeg, kQNeg, kQPos, kTwo}, {}};
    uint32_t r[4] = {};
    ASSERT_EQ(MirInterpreter::evaluate(EU_OP_FADD, false, 0, 0, r, src), MirInterpreter::kWritten);
    EXPECT_EQ(r[0], kQPos);
    EXPECT_EQ(r[1], kQNeg);
    EXPECT_EQ(r[2], kSNegQuiet);
    EXPECT_EQ(r[3], kThree);
}

// The destination's scales follow the rule too: a scaled NaN is the NaN
// quieted (scale 1 doubles as an addition of the value to itself, the
// others multiply); saturation of a NaN gives 0.0.
TEST(ScmFloatNaNRule, DestinationScalesKeepTheNaN) {
    struct Scale {
        uint32_t scale, modifier, in, expected;
    } const kScales[] = {
        {1, 0, kSNeg, kSNegQuiet}, {1, 0, kQPos, kQPos},   {3, 0, kSPos, kSPosQuiet},
        {12, 0, kQNeg, kQNeg},     {15, 0, kOne, kHalf},   {1, 1, kSNeg, kZero},
        {0, 1, kQPos, kZero},      {2, 0, kInf, kInf},
    };
    for (const Scale& s : kScales) {
        uint32_t v[4] = {s.in, s.in, s.in, s.in};
        MirInterpreter::applyDestination(v, s.scale, s.modifier, false);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v[i], s.expected) << "scale " << s.scale << " of 0x" << std::hex << s.in;
    }
}

}  // namespace
