// The kit's EU interpreter on hand-made words: arithmetic through the shared
// operation table with the word's modifiers, scale and saturate; predicates
// that start as poison (P7 always true); branches with their delay slots;
// the end JUMP; and the refusals (a word it cannot decode, a jump outside the
// code, a read of a register nobody wrote), each naming the word.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/eu_interpreter.h"
#include "kit/eu_words.h"
#include "kit/kit_memory.h"
#include "scm_internal.h"

using namespace scmkit;
using namespace scmkit::euwords;

TEST(ScmEuInterpreter, ArithmeticTakesTheWordsModifiersScaleAndSaturate) {
    std::vector<uint64_t> code = {
        movImm(0, fb(1.5f)), movImm(1, fb(-0.25f)),
        // R4 = (-R0 + |R1|) x 2 = (-1.5 + 0.25) x 2 = -2.5
        word("FADD", 4, 0, 1) | (1ull << 10) | (2ull << 22) | (1ull << 24),
        // R5 = sat(R0 + R1) = 1.0
        word("FADD", 5, 0, 1) | (1ull << 31),
        // R6 = R0 x R1 + R4 (FMAD: source 2 in bits 32-39) = -0.375 - 2.5
        (word("FADD", 6, 0, 1) & ~((0xFFull << 32) | (0x1Full << 50))) | (4ull << 32),
        // R7 = P1 ? R0 : R1 after FCMP.gt P1 <- R0, R1 (SEL: bits 50-54 = 2, P1 in file 2)
        word("FCMP", 1, 0, 1, 2) | (1ull << 25),
        (word("FADD", 7, 0, 1) & ~((0xFFull << 32) | (0x1Full << 50))) | (2ull << 50) | (1ull << 32) | (2ull << 26),
        endJump()};
    EuInterpreter eu;
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(4), fb(-2.5f));
    EXPECT_EQ(eu.getR(5), fb(1.0f));
    EXPECT_EQ(eu.getR(6), fb(-2.875f));
    EXPECT_EQ(eu.getR(7), fb(1.5f));
}

TEST(ScmEuInterpreter, RepeatedWordsStepThroughTheChannelsAndImmediatesKeepTheirField) {
    std::vector<uint64_t> code = {
        movImm(0, 10), movImm(1, 20), movImm(2, 30), movImm(3, 40),
        // IADDI.3 R5 <- R1 + 7: repetitions write R5, R6, R7 from R1, R2, R3 (bits 12-21 the immediate)
        (word("IADDI", 5, 1, 0) & ~(0xFFFFFull << 12)) | (7ull << 12) | (2ull << 60),
        // IADDI R8 <- (R0 << 2) + 1: the shift of source 0 in bits 22-27
        (word("IADDI", 8, 0, 0) & ~(0xFFFFFull << 12)) | (1ull << 12) | (2ull << 22),
        endJump()};
    EuInterpreter eu;
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(5), 27u);
    EXPECT_EQ(eu.getR(6), 37u);
    EXPECT_EQ(eu.getR(7), 47u);
    EXPECT_EQ(eu.getR(8), 41u);
}

TEST(ScmEuInterpreter, MultiplyAccumulateWritesTheSumOfItsProductsAlone) {
    // R0..R3 = 1, 2, 3, 4 and R4..R7 = 5, 6, 7, 8 as floats; R9 = 100.0 and
    // R10 = 7 before the accumulations: their old values take no part.
    std::vector<uint64_t> code;
    for (uint32_t i = 0; i < 4; ++i) {
        code.push_back(movImm(i, fb(1.0f + static_cast<float>(i))));
        code.push_back(movImm(4 + i, fb(5.0f + static_cast<float>(i))));
    }
    code.push_back(movImm(9, fb(100.0f)));
    code.push_back(movImm(10, 7));
    code.push_back(movImm(12, 3));
    code.push_back(movImm(13, 4));
    code.push_back(word("FMAC", 8, 0, 4) | (3ull << 60));    // R8, never written: a four-term dot product
    code.push_back(word("FMAC", 9, 0, 4) | (1ull << 60));    // two terms into R9
    code.push_back(word("IMAC24", 10, 12, 12) | (1ull << 60));   // 3 x 3 + 4 x 4 into R10
    code.push_back(endJump());
    EuInterpreter eu;
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(8), fb(1.0f * 5.0f + 2.0f * 6.0f + 3.0f * 7.0f + 4.0f * 8.0f));
    EXPECT_EQ(eu.getR(9), fb(1.0f * 5.0f + 2.0f * 6.0f));
    EXPECT_EQ(eu.getR(10), 25u);
    EXPECT_FALSE(eu.hasR(11));   // channel 0 only
}

TEST(ScmEuInterpreter, FmadKeepsADenormalProductThatFmulThenFaddFlushes) {
    // 2^-70 x 2^-70 = 2^-140, a denormal: FMAD adds it to 2^-126, FMUL
    // leaves it for FADD, which reads it as zero.
    const uint64_t fmad = (word("FADD", 6, 0, 0) & ~((0xFFull << 32) | (0x1Full << 50))) | (1ull << 32);
    std::vector<uint64_t> code = {movImm(0, 0x1C800000u), movImm(1, 0x00800000u), fmad, word("FMUL", 7, 0, 0),
                                  word("FADD", 8, 7, 1), endJump()};
    EuInterpreter eu;
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(6), 0x00800200u);
    EXPECT_EQ(eu.getR(7), 0x00000200u);   // results are not flushed
    EXPECT_EQ(eu.getR(8), 0x00800000u);
}

TEST(ScmEuInterpreter, AWordSettingItsFlagsWritesTheFlagPredicates) {
    // FADD.cc (bit 29) of -2 + -2 = -4: negative (P12) true, zero (P13)
    // false; the guarded moves show which hold.
    std::vector<uint64_t> code = {movImm(0, fb(-2.0f)), movImm(2, 1), movImm(3, 1), movImm(4, 1),
                                  word("FADD", 1, 0, 0) | (1ull << 29), guarded(movImm(2, 5), 12),
                                  guarded(movImm(3, 6), 13), guarded(movImm(4, 7), 13, true), endJump()};
    EuInterpreter eu;
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(1), fb(-4.0f));
    EXPECT_EQ(eu.getR(2), 5u);
    EXPECT_EQ(eu.getR(3), 1u);
    EXPECT_EQ(eu.getR(4), 7u);
    // Before any word sets them the flag predicates are poison.
    EuInterpreter none;
    EXPECT_FALSE(none.run({guarded(movImm(2, 5), 13), endJump()}));
}

TEST(ScmEuInterpreter, AnIntegerWordsBits22To27ShiftSourceZeroAndNegateNothing) {
    // IADD R2 <- (R1 << 1) + R0 = 10 + 7, and (R1 >> 1) + R0 = 2 + 7 (shift
    // -1); in the float forms bits 22-23 would negate source 1.
    struct Case {
        uint32_t shiftField;
        uint32_t sum;
    } cases[] = {{1, 17}, {0x3F, 9}, {3, 47}};
    for (const Case& c : cases) {
        EuInterpreter eu;
        ASSERT_TRUE(eu.run({movImm(1, 5), movImm(0, 7), word("IADD", 2, 1, 0) | (uint64_t(c.shiftField) << 22),
                            endJump()}))
            << eu.error;
        EXPECT_EQ(eu.getR(2), c.sum) << c.shiftField;
    }
}

TEST(ScmEuInterpreter, ConversionControlsOutsideTheTable) {
    // FLTFX.s 0x7C0 of -2.7 rounds to nearest (-3); FXTFL 0x450 of 0x8000 is
    // 0.5 (16 fraction bits); FLTFX 0x450 of 1.25 is 0x14000. The control in
    // the immediate field, bits 12-27, the signed flag in bit 30.
    auto conv = [](const char* op, uint32_t dst, uint32_t src, uint32_t control, bool isSigned) {
        return (word(op, dst, src, 0) & ~(0xFFFFull << 12)) | (uint64_t(control) << 12) |
               (isSigned ? (1ull << 30) : 0ull);
    };
    std::vector<uint64_t> code = {movImm(0, fb(-2.7f)), movImm(1, 0x8000u), movImm(2, fb(1.25f)),
                                  conv("FLTFX", 4, 0, 0x7C0, true), conv("FXTFL", 5, 1, 0x450, false),
                                  conv("FLTFX", 6, 2, 0x450, false), endJump()};
    EuInterpreter eu;
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(4), static_cast<uint32_t>(-3));
    EXPECT_EQ(eu.getR(5), fb(0.5f));
    EXPECT_EQ(eu.getR(6), 0x14000u);
}

TEST(ScmEuInterpreter, PredicatesStartAsPoisonExceptP7) {
    EuInterpreter a;
    EXPECT_TRUE(a.run({guarded(movImm(0, 1), 7), endJump()})) << a.error;
    EXPECT_EQ(a.getR(0), 1u);
    EuInterpreter b;
    EXPECT_FALSE(b.run({movImm(0, 1), guarded(movImm(1, 2), 3), endJump()}));
    EXPECT_NE(b.error.find("word 1"), std::string::npos) << b.error;
    EXPECT_NE(b.error.find("P3 was never written"), std::string::npos) << b.error;
}

TEST(ScmEuInterpreter, ATakenBranchRunsItsDelaySlotsFirst) {
    // 1: P2 = (R0 == R0); 2: B P2 to word 6 with one delay slot; 3: the slot;
    // 4, 5: skipped; 6: the target.
    const uint64_t b = (word("B", 0, 2, 0, 0, 2) & ~(0xFFull << 12)) | (4ull << 12) | (1ull << 40);
    std::vector<uint64_t> code = {movImm(0, 5), word("ICMP", 2, 0, 0, 2) | (2ull << 25), b,
                                  movImm(1, 11), movImm(2, 22), endJump(), movImm(3, 33), endJump()};
    EuInterpreter eu;
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(1), 11u);   // the delay slot
    EXPECT_FALSE(eu.hasR(2));     // skipped
    EXPECT_EQ(eu.getR(3), 33u);   // the target
}

TEST(ScmEuInterpreter, ANestedCallSavesAndRestoresTheLinkRegister) {
    // Main calls routine 1 (word 6), which saves the link register in R10,
    // calls the leaf routine 2 (word 10), restores it and returns; as a tail
    // call routine 1 is one branch to routine 2, whose return goes back to
    // main. R2 = 3 x 3 + 1 either way.
    auto to = [](const char* op, uint32_t offset) {   // a branch on P7 (always true) by offset
        return (word(op, 0, 7, 0, 0, 2) & ~(0xFFull << 12)) | (uint64_t(offset) << 12);
    };
    const uint64_t br = word("BR", 0, 0, 0);
    for (bool tail : {false, true}) {
        std::vector<uint64_t> code = {movImm(0, fb(3.0f)), movImm(3, fb(1.0f)), to("BL", 4), word("FADD", 2, 1, 3),
                                      endJump(), endJump()};
        if (tail) {
            code.insert(code.end(), {to("B", 4), endJump(), endJump(), endJump()});
        } else {
            code.insert(code.end(), {word("MOV", 10, 96, 240, 0, 2, 2), to("BL", 3), word("MOV", 96, 10, 240, 2, 0, 2),
                                     br});
        }
        code.insert(code.end(), {word("FMUL", 1, 0, 0), br});
        EuInterpreter eu;
        ASSERT_TRUE(eu.run(code)) << eu.error;
        EXPECT_EQ(eu.getR(2), fb(10.0f)) << tail;
    }
}

TEST(ScmEuInterpreter, RefusalsNameTheWord) {
    EuInterpreter bad;
    EXPECT_FALSE(bad.run({movImm(0, 1), (0x08ull << 50) | (0x07ull << 32), endJump()}));
    EXPECT_NE(bad.error.find("word 1"), std::string::npos) << bad.error;
    EXPECT_NE(bad.error.find("does not exist"), std::string::npos) << bad.error;
    EuInterpreter out;
    EXPECT_FALSE(out.run({(word("JUMP", 240, 0, 0, 2) & ~0xFFFFFFFFull) | 5u, endJump()}));
    EXPECT_NE(out.error.find("outside the code"), std::string::npos) << out.error;
    // R4 = R0 + R1 with R0 never written is poison, and so is P1 = (R4 ==
    // 0); the word guarded by P1 fails, naming where the poison came from.
    EuInterpreter poison;
    EXPECT_FALSE(poison.run({word("FADD", 4, 0, 1), isZero(1, 4), guarded(movImm(5, 1), 1), endJump()}));
    EXPECT_EQ(poison.error.find("word 2 "), 0u) << poison.error;
    EXPECT_NE(poison.error.find("its guard P1 which holds poison: word 1 reads R4, which holds poison: word 0 reads R0, "
                                "which nothing wrote"),
              std::string::npos)
        << poison.error;
    EuInterpreter noEnd;
    EXPECT_FALSE(noEnd.run({movImm(0, 1)}));
    EXPECT_NE(noEnd.error.find("without its end JUMP"), std::string::npos) << noEnd.error;
}

TEST(ScmEuInterpreter, ASelfMoveOfNothingKeepsNothing) {
    // MOV R6 <- R6 with R6 never written: no read, R6 stays unwritten (a
    // later read takes poison).
    EuInterpreter eu;
    EXPECT_TRUE(eu.run({word("MOV", 6, 6, 240, 0, 0, 2), endJump()})) << eu.error;
    EXPECT_FALSE(eu.hasR(6));
    EuInterpreter later;
    EXPECT_TRUE(later.run({word("MOV", 6, 6, 240, 0, 0, 2), word("FADD", 4, 6, 6), endJump()})) << later.error;
    EXPECT_FALSE(later.hasR(4));
    ASSERT_EQ(later.lane(0).rPoison.count(4), 1u);
    EXPECT_NE(later.lane(0).rPoison.at(4).find("word 1 reads R6, which nothing wrote"), std::string::npos)
        << later.lane(0).rPoison.at(4);
}

TEST(ScmEuInterpreter, ADiscardClearsP7AndTheDeadPixelSkipsItsEnd) {
    // P7 <- P7 AND (R0 == 0) with R0 = 5: the pixel dies, the (P7) end JUMP
    // does not run, and the run ends past the last word; with R0 = 0 the
    // pixel lives and the guarded MOVIMM runs. With a routine's words after
    // the end JUMP (MOVIMM R3, its own end), the dead pixel's run ends at
    // the end JUMP as the live one's does: neither runs them.
    for (bool routineAfter : {false, true}) {
        for (uint32_t r0 : {5u, 0u}) {
            std::vector<uint64_t> code = {movImm(0, r0), word("ICMPI", 1, 0, 0, 2) | (2ull << 25),
                                          word("AND", 7, 7, 1, 2, 2, 2), guarded(movImm(2, 9), 7),
                                          guarded(endJump(), 7)};
            if (routineAfter)
                code.insert(code.end(), {movImm(3, 1), endJump()});
            EuInterpreter eu;
            ASSERT_TRUE(eu.run(code)) << eu.error;
            EXPECT_EQ(eu.hasR(2), r0 == 0);
            EXPECT_FALSE(eu.hasR(3)) << r0;
        }
    }
}

namespace {

// An input map of 37 slots, every channel unused, then `slot` put in
// vector `v` (channels first .. 3), with the usage given.
void mapSlot(EuInterpreter* eu, uint32_t slot, uint32_t v, uint32_t first = 0, uint32_t usage = 5) {
    if (eu->inputRegs.empty()) {
        eu->inputRegs.assign(37 * 4, -1);
        eu->inputUsages.assign(37 * 4, 0xFFFFFFFFu);
    }
    for (uint32_t c = first; c < 4; ++c) {
        eu->inputRegs[slot * 4 + c] = static_cast<int32_t>(4 * v + c);
        eu->inputUsages[slot * 4 + c] = usage;
    }
}

}  // namespace

TEST(ScmEuInterpreter, InterpolationsReadTheirSlotsChannelsThroughTheInputMap) {
    // Slot 5 in vector 1, slot 32 (1/w) in vector 0, the position slot 0 in
    // vector 0 too (it is read by INTP_MOVPOS, without a vector). Each
    // (interpolation, slot, channel) the test memory holds has a value of
    // its own, so a read of the wrong slot, channel or mode shows.
    EuInterpreter eu;
    mapSlot(&eu, 5, 1);
    mapSlot(&eu, 32, 0);
    mapSlot(&eu, 0, 0, 0, EuInterpreter::kPositionUsage);
    const uint32_t linear = 0x1401u, centroid = 0x1402u, flat = 0x1400u, position = 0x1424u;
    for (uint32_t c = 0; c < 4; ++c) {
        eu.memory.write(MirMemory::kInput, mirInterpolatedKey(linear, 5, c), 100 + c);
        eu.memory.write(MirMemory::kInput, mirInterpolatedKey(centroid, 5, c), 200 + c);
        eu.memory.write(MirMemory::kInput, mirInterpolatedKey(flat, 5, c), 300 + c);
    }
    eu.memory.write(MirMemory::kInput, mirInterpolatedKey(linear, 32, 0), 400);
    eu.memory.write(MirMemory::kInput, mirInterpolatedKey(position, kMirPositionSlot, 0x000), 500);
    eu.memory.write(MirMemory::kInput, mirInterpolatedKey(position, kMirPositionSlot, 0x100), 501);
    const uint64_t rep3 = 2ull << 60, rep2 = 1ull << 60, start1 = 1ull << 22;
    std::vector<uint64_t> code = {
        word("INTP_LINEAR", 8, 1, 240, 0, 0, 2) | rep3 | start1,   // R8-R10: slot 5 channels 1-3
        word("INTP_CENTROID", 12, 1, 240, 0, 0, 2),                // R12: slot 5 channel 0
        word("INTP_CONST", 16, 1, 240, 0, 0, 2) | rep2,            // R16-R17: channels 0-1, constant
        word("INTP_LINEAR", 20, 0, 240, 0, 0, 2),                  // R20: slot 32, not the position
        // INTP_MOVPOS.2 R24: source 0 VOID, the selector 0 in bits 12-27; the second repetition y
        (word("INTP_MOVPOS", 24, 240, 0, 0, 2) & ~(0xFFFFull << 12)) | rep2,
        endJump()};
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(8), 101u);
    EXPECT_EQ(eu.getR(9), 102u);
    EXPECT_EQ(eu.getR(10), 103u);
    EXPECT_FALSE(eu.hasR(11));   // channel 0 only
    EXPECT_EQ(eu.getR(12), 200u);
    EXPECT_EQ(eu.getR(16), 300u);
    EXPECT_EQ(eu.getR(17), 301u);
    EXPECT_EQ(eu.getR(20), 400u);
    EXPECT_EQ(eu.getR(24), 500u);
    EXPECT_EQ(eu.getR(25), 501u);
}

TEST(ScmEuInterpreter, AnInterpolationAtASampleTakesItsIndexFromTheWordOrARegister) {
    // Slot 5 in vector 1; the test memory holds 600 + 10 x sample + channel
    // at the samples 1-3. INTP_SAMP's index is its immediate (bits 12-27),
    // INTP_SAMP_IS's the value of its source-1 register, INTP_MOVIDX's the
    // pixel's own sample (the low four bits of the memory's value).
    EuInterpreter eu;
    mapSlot(&eu, 5, 1);
    for (uint32_t smp = 1; smp <= 3; ++smp)
        for (uint32_t c = 0; c < 4; ++c)
            eu.memory.write(MirMemory::kInput, mirInterpolatedKey(0x1420u, 5, mirInterpolatedChannel(c, smp)),
                            600 + 10 * smp + c);
    eu.memory.write(MirMemory::kInput, mirSampleIndexKey(), 0x31u);
    std::vector<uint64_t> code = {
        word("INTP_SAMP", 8, 1, 3),                                // R8: sample 3 (the immediate 3)
        movImm(0, 2),
        word("INTP_SAMP_IS", 12, 1, 0) | (1ull << 60),             // R12-R13: sample R0 = 2
        word("INTP_MOVIDX", 16, 240, 240, 0, 2, 2),                // R16: the pixel's sample, 1
        word("INTP_SAMP_IS", 20, 1, 16),                           // R20: sample R16
        endJump()};
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(8), 630u);
    EXPECT_EQ(eu.getR(12), 620u);
    EXPECT_EQ(eu.getR(13), 621u);
    EXPECT_EQ(eu.getR(16), 1u);
    EXPECT_EQ(eu.getR(20), 610u);
    // An index register nobody wrote is refused, with the word.
    EuInterpreter unset;
    mapSlot(&unset, 5, 1);
    EXPECT_FALSE(unset.run({word("INTP_SAMP_IS", 12, 1, 4), endJump()}));
    EXPECT_NE(unset.error.find("word 0"), std::string::npos) << unset.error;
}

TEST(ScmEuInterpreter, MirAndEuReadOneSampleOfAnInputAlike) {
    // INTP_MOVIDX, then INTP_SAMP_IS.r2 of slot 5 at the sample it gave, at
    // MIR level and as words, over derived memories of one seed.
    for (uint64_t seed : {2u, 9u}) {
        MirInterpreter mir;
        mir.memory.seed = seed;
        MIR_INST_KRV idx{};
        idx.opcode = EU_OP_INTP_MOVIDX;
        idx.dstKind = SCM_MK_R;
        idx.dstReg = 36;
        idx.src[0].kind = SCM_MK_VOID;
        ASSERT_TRUE(mir.step(idx)) << mir.error;
        MIR_INST_KRV at{};
        at.opcode = EU_OP_INTP_SAMP_IS;
        at.dstKind = SCM_MK_R;
        at.dstReg = 40;
        at.src[0].kind = SCM_MK_V;
        at.src[0].regNum = 5;
        at.src[1].kind = SCM_MK_R;
        at.src[1].regNum = 36;
        at.auxValue = 1;
        ASSERT_TRUE(mir.step(at)) << mir.error;

        EuInterpreter eu;
        eu.memory.seed = seed;
        mapSlot(&eu, 5, 2);
        ASSERT_TRUE(eu.run({word("INTP_MOVIDX", 16, 240, 240, 0, 2, 2), word("INTP_SAMP_IS", 8, 2, 16) | (1ull << 60),
                            endJump()}))
            << eu.error;
        EXPECT_EQ(eu.getR(16), mir.get(36));
        EXPECT_LE(eu.getR(16), 15u);
        EXPECT_EQ(eu.getR(8), mir.get(40));
        EXPECT_EQ(eu.getR(9), mir.get(41));
        EXPECT_NE(eu.getR(8), eu.getR(9));
    }
}

TEST(ScmEuInterpreter, AnInterpolationOfAVectorNoSlotOrTwoSlotsHoldIsRefused) {
    EuInterpreter none;
    mapSlot(&none, 5, 1);
    EXPECT_FALSE(none.run({movImm(0, 1), word("INTP_LINEAR", 8, 3, 240, 0, 0, 2), endJump()}));
    EXPECT_NE(none.error.find("word 1"), std::string::npos) << none.error;
    EXPECT_NE(none.error.find("vector 3"), std::string::npos) << none.error;
    EuInterpreter two;
    mapSlot(&two, 5, 1);
    mapSlot(&two, 6, 1, 2);
    EXPECT_FALSE(two.run({word("INTP_LINEAR", 8, 1, 240, 0, 0, 2), endJump()}));
    EXPECT_NE(two.error.find("word 0"), std::string::npos) << two.error;
}

TEST(ScmEuInterpreter, ReciprocalSquareRootIsOneOverTheRoot) {
    // RSQ of 4.0 is 0.5, of 0.25 is 2.0 (exact in float); RCP of 8.0 is 0.125.
    EuInterpreter eu;
    ASSERT_TRUE(eu.run({movImm(0, fb(4.0f)), movImm(1, fb(0.25f)), movImm(2, fb(8.0f)),
                        word("RSQ", 4, 0, 240, 0, 0, 2), word("RSQ", 5, 1, 240, 0, 0, 2),
                        word("RCP", 6, 2, 240, 0, 0, 2), endJump()}))
        << eu.error;
    EXPECT_EQ(eu.getR(4), fb(0.5f));
    EXPECT_EQ(eu.getR(5), fb(2.0f));
    EXPECT_EQ(eu.getR(6), fb(0.125f));
}

namespace {
// A one-source word with a short immediate: bits 16-19 all ones, as the
// encoder leaves them (the immediate keeps bits 0-3 and 10-15).
uint64_t oneSourceImm(const char* name, uint32_t dst, uint32_t s0, uint32_t imm) {
    return (word(name, dst, s0, 0) & ~(0xFFFFull << 12)) | (uint64_t(imm | 0xF0u) << 12);
}
}  // namespace

TEST(ScmEuInterpreter, RoundTakesItsModeFromTheImmediate) {
    // ROUND of -2.5 and 2.5 by mode (bits 14-15 of (mode << 14) | 0x2F0):
    // to nearest even -2, 2; toward zero -2, 2; toward +inf -2, 3; toward -inf -3, 2.
    const float expect[4][2] = {{-2.0f, 2.0f}, {-2.0f, 2.0f}, {-2.0f, 3.0f}, {-3.0f, 2.0f}};
    for (uint32_t mode = 0; mode < 4; ++mode) {
        EuInterpreter eu;
        ASSERT_TRUE(eu.run({movImm(0, fb(-2.5f)), movImm(1, fb(2.5f)),
                            oneSourceImm("ROUND", 4, 0, (mode << 14) | 0x2F0u) | (1ull << 60), endJump()}))
            << eu.error;
        EXPECT_EQ(eu.getR(4), fb(expect[mode][0])) << "mode " << mode;
        EXPECT_EQ(eu.getR(5), fb(expect[mode][1])) << "mode " << mode;
    }
}

TEST(ScmEuInterpreter, BitOperationsAndBitFields) {
    EuInterpreter eu;
    ASSERT_TRUE(eu.run({movImm(0, 0x00000F01u), movImm(1, fb(1.0f)), movImm(2, 0x3C00u), movImm(3, 0xABCD1234u),
                        word("BFREV", 4, 0, 240, 0, 0, 2),       // 0x80F00000
                        oneSourceImm("FFB", 5, 0, 1),            // first set bit from the high end: bit 11 -> 20
                        oneSourceImm("FFB", 6, 0, 0),            // from the low end: 0
                        oneSourceImm("FFTP", 7, 1, 0x4000u),     // 1.0 as a half: 0x3C00
                        word("FPTF", 8, 2, 240, 0, 0, 2),        // half 0x3C00 as a float: 1.0
                        movImm(12, 8), movImm(13, 4),            // width 8, offset 4
                        word("SETSR", kEuRegBfr, 12, 13, 2),
                        word("BFE", 9, 3, 240, 0, 0, 2),         // bits 4-11 of 0xABCD1234: 0x23
                        endJump()}))
        << eu.error;
    EXPECT_EQ(eu.getR(4), 0x80F00000u);
    EXPECT_EQ(eu.getR(5), 20u);
    EXPECT_EQ(eu.getR(6), 0u);
    EXPECT_EQ(eu.getR(7), 0x3C00u);
    EXPECT_EQ(eu.getR(8), fb(1.0f));
    EXPECT_EQ(eu.getR(9), 0x23u);
    // SETOWI: the width and the offset as immediates in bits 12-17 and 18-23.
    EuInterpreter imm;
    ASSERT_TRUE(imm.run({movImm(3, 0xABCD1234u),
                         (word("SETOWI", kEuRegBfr, 240, 0, 2, 2) & ~(0xFFFFull << 12)) | (uint64_t(8u | (16u << 6)) << 12),
                         word("BFE", 9, 3, 240, 0, 0, 2), endJump()}))
        << imm.error;
    EXPECT_EQ(imm.getR(9), 0xCDu);   // bits 16-23
    // A bit field with no setup is refused.
    EuInterpreter none;
    EXPECT_FALSE(none.run({movImm(3, 1), word("BFE", 9, 3, 240, 0, 0, 2), endJump()}));
    EXPECT_NE(none.error.find("no SETSR"), std::string::npos) << none.error;
}

TEST(ScmEuInterpreter, ForwardingRegistersPassResultsInsideACombination) {
    // Words 1-3 are one combination (bit 63 on 1 and 2): CC and SFWD hold
    // what words 1 and 2 left there, so word 3 adds 3 + 4. Word 4 starts a
    // new combination: its IFWD is the result of the word before (7), and
    // word 5's CC is word 4's result, not the CC of the old combination.
    const uint64_t together = 1ull << 63;
    std::vector<uint64_t> code = {
        movImm(0, 100),
        (word("MOVIMM", kEuRegCc, 0, 0, 2) & ~0xFFFFFFFFull) | 3u | together,
        (word("MOVIMM", kEuRegSfwd, 0, 0, 2) & ~0xFFFFFFFFull) | 4u | together,
        word("IADD", 4, kEuRegCc, kEuRegSfwd, 0, 2, 2),
        word("IADD", 5, kEuRegIfwd, 0, 0, 2, 0),   // 7 + 100
        word("IADD", 6, kEuRegCc, 0, 0, 2, 0),     // 107 + 100
        endJump()};
    EuInterpreter eu;
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(4), 7u);
    EXPECT_EQ(eu.getR(5), 107u);
    EXPECT_EQ(eu.getR(6), 207u);
    // A forwarded read with no word before that wrote a register is refused.
    EuInterpreter none;
    EXPECT_FALSE(none.run({word("IADD", 4, kEuRegSfwd, kEuRegSfwd, 0, 2, 2), endJump()}));
    EXPECT_NE(none.error.find("word 0"), std::string::npos) << none.error;
}

TEST(ScmEuInterpreter, MirAndEuInterpolationsOfOneInputReadTheSameValues) {
    // INTP_LINEAR.r3 of input slot 5 from channel 1 at MIR level, and its
    // word (slot 5 in vector 2, start channel 1 in bits 22-23) at EU level,
    // over derived test memories of one seed: the same three values, and
    // the position's x and y (INTP_MOVPOS with selectors 0 and 0x100) and
    // the coverage mask (INTP_MOVMSK) too.
    for (uint64_t seed : {1u, 7u}) {
        MirInterpreter mir;
        mir.memory.seed = seed;
        MIR_INST_KRV m{};
        m.opcode = EU_OP_INTP_LINEAR;
        m.dstKind = SCM_MK_R;
        m.dstReg = 40;
        m.src[0].kind = SCM_MK_V;
        m.src[0].regNum = 5;
        m.auxValue = 2;
        m.mirFlags2 = 1u << SCM_MIRF2_INTP_CHAN_SHIFT;
        ASSERT_TRUE(mir.step(m)) << mir.error;
        MIR_INST_KRV p{};
        p.opcode = EU_OP_INTP_MOVPOS;
        p.dstKind = SCM_MK_R;
        p.dstReg = 44;
        p.src[0].kind = SCM_MK_VOID;
        p.src[1].kind = SCM_MK_IMM;
        p.src[1].regNum = 0x100;
        ASSERT_TRUE(mir.step(p)) << mir.error;
        // INTP_MOVMSK of the special register 752 (file 2, VOID), which its
        // word names through source 1 once encoded.
        MIR_INST_KRV k{};
        k.opcode = EU_OP_INTP_MOVMSK;
        k.dstKind = SCM_MK_R;
        k.dstReg = 48;
        k.src[0].kind = SCM_MK_VOID;
        k.src[1].kind = SCM_MK_IMM;
        k.src[1].regNum = 752;
        ASSERT_TRUE(mir.step(k)) << mir.error;

        EuInterpreter eu;
        eu.memory.seed = seed;
        mapSlot(&eu, 5, 2);
        ASSERT_TRUE(eu.run({word("INTP_LINEAR", 8, 2, 240, 0, 0, 2) | (2ull << 60) | (1ull << 22),
                            (word("INTP_MOVPOS", 12, 240, 0, 0, 2) & ~(0xFFFFull << 12)) | (0x100ull << 12),
                            word("INTP_MOVMSK", 16, 240, 240, 0, 2, 2), endJump()}))
            << eu.error;
        EXPECT_EQ(eu.getR(16), mir.get(48));
        EXPECT_NE(eu.getR(16), eu.getR(12));
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(eu.getR(8 + k), mir.get(40 + k)) << "channel " << 1 + k;
        EXPECT_EQ(eu.getR(12), mir.get(44));
        // Channels, modes and the position are told apart.
        EXPECT_NE(eu.getR(8), eu.getR(9));
        EXPECT_NE(eu.getR(12), eu.getR(8));
    }
}

TEST(ScmEuInterpreter, SamplesReadTheTextureModelByTheirWordsFields) {
    // SAMP.2 R8 <- coordinates R0, R1; returned channels x, y and w (mask
    // 0xB), T# 3, S# 5. SAMP_L.3 R12 <- R0, R1, level R2 = 2.5 (5.8 fixed
    // point: 640), channel z only, T# 1, S# 2, with the texel offsets
    // (1, -2, 3) in the SAMP_EX word after it.
    auto samp = [](const char* op, uint32_t dst, uint32_t src, uint32_t mask, uint32_t t, uint32_t sm, uint32_t reps) {
        return (word(op, dst, src, 0) & ~(0xFFFFFull << 12)) | (uint64_t(mask) << 12) | (uint64_t(t) << 16) |
               (uint64_t(sm) << 24) | (uint64_t(reps - 1) << 60);
    };
    const uint32_t offsets = 1u | (0xEu << 4) | (3u << 8);   // 4-bit fields: 1, -2, 3
    const uint64_t ex = word("SAMP_EX", 240, 240, 240, 2, 2, 2) | (uint64_t(offsets & 0xFu) << 22) |
                        (uint64_t((offsets >> 4) & 0xFu) << 26) | (uint64_t((offsets >> 8) & 0xFu) << 30);
    EuInterpreter eu;
    eu.memory.seed = 3;
    ASSERT_TRUE(eu.run({movImm(0, fb(0.25f)), movImm(1, fb(0.75f)), movImm(2, fb(2.5f)), samp("SAMP", 8, 0, 0xB, 3, 5, 2),
                        samp("SAMP_L", 12, 0, 0x4, 1, 2, 3) | (3ull << 62), ex, endJump()}))
        << eu.error;
    KitSampleQuery a;   // a filtered read at the implicit level
    a.resource = 3;
    a.sampler = 5;
    a.coords = {fb(0.25f), fb(0.75f)};
    for (uint32_t c : {0u, 1u, 3u})
        EXPECT_EQ(eu.getR(8 + c), kitSampleValue(eu.memory, a, c)) << c;
    EXPECT_FALSE(eu.hasR(10));
    KitSampleQuery b;   // a filtered read at the level in the last word
    b.level = kLevelExplicit;
    b.resource = 1;
    b.sampler = 2;
    b.offsets = offsets;
    b.coords = {fb(0.25f), fb(0.75f), 640u};
    EXPECT_EQ(eu.getR(14), kitSampleValue(eu.memory, b, 2));
    EXPECT_FALSE(eu.hasR(12));
    EXPECT_FALSE(eu.hasR(13));
    // Another texture reads another texel.
    a.resource = 4;
    EXPECT_NE(eu.getR(8), kitSampleValue(eu.memory, a, 0));

    // SAMP_L.4 R16 <- R0-R3 (a cube array's direction and slice), its level
    // 2.5 the fifth word, in R4 named by the SAMP_EX word after it (one
    // repetition): the level is the last word, wherever it stands.
    EuInterpreter ex5;
    ex5.memory.seed = 3;
    ASSERT_TRUE(ex5.run({movImm(0, fb(0.25f)), movImm(1, fb(0.75f)), movImm(2, fb(0.5f)), movImm(3, fb(2.0f)),
                         movImm(4, fb(2.5f)), samp("SAMP_L", 16, 0, 0x1, 1, 2, 4) | (3ull << 62),
                         word("SAMP_EX", 240, 4, 240, 2, 0, 2), endJump()}))
        << ex5.error;
    KitSampleQuery c;
    c.level = kLevelExplicit;
    c.resource = 1;
    c.sampler = 2;
    c.coords = {fb(0.25f), fb(0.75f), fb(0.5f), fb(2.0f), 640u};
    EXPECT_EQ(ex5.getR(16), kitSampleValue(ex5.memory, c, 0));
}

// Shared memory and UAVs through the words' own fields: SM_WR_IND names its
// address register in the destination field and its base in the memory
// field (bits 12-19 base bits 4-11); a returning reduction gives the old
// value and leaves the sum; a raw store writes channel c at address + 4c
// for the channels of bits 22-25 into the UAV of bits 26-28, which a raw
// load reads back; each store and reduction is logged in order.
TEST(ScmEuInterpreter, SharedMemoryAndUavWordsReadBackWhatTheyWrote) {
    const uint64_t memField = 1ull << 12;   // base 16
    std::vector<uint64_t> code = {
        movImm(0, 5), movImm(1, 77), movImm(2, 21), movImm(6, 3), movImm(8, 1000), movImm(9, 2000),
        word("SM_WR_IND", 0, 1, 0) | memField,    // shared[5 + 16] = 77
        word("SM_RD_IND", 4, 2, 0),               // R4 = shared[21]
        word("SM_REDUI_IND", 5, 2, 6),            // R5 = shared[21], shared[21] += 3
        word("SM_RD_IND", 7, 2, 0),               // R7 = shared[21]
        word("STR_IND", 240, 2, 8, 2) | (3ull << 22) | (2ull << 26),   // u2 bytes 21, 25 = R8, R9
        word("LDR_IND", 12, 2, 0) | (3ull << 22) | (2ull << 26),       // R12, R13 = u2 bytes 21, 25
        endJump()};
    EuInterpreter eu;
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(4), 77u);
    EXPECT_EQ(eu.getR(5), 77u);
    EXPECT_EQ(eu.getR(7), 80u);
    EXPECT_EQ(eu.getR(12), 1000u);
    EXPECT_EQ(eu.getR(13), 2000u);
    ASSERT_EQ(eu.lane(0).effects.size(), 3u);
    EXPECT_EQ(eu.lane(0).effects[0].values, (std::vector<uint32_t>{21, 77}));
    EXPECT_EQ(eu.lane(0).effects[1].values, (std::vector<uint32_t>{0, 0, 21, 3}));
    EXPECT_EQ(eu.lane(0).effects[2].values, (std::vector<uint32_t>{2, 21, 0, 1000, 1, 2000}));
}
