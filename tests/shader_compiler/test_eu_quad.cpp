// The kit's EU interpreter running a 2x2 pixel quad on hand-made words, and
// its input loads of system values and of a vertex named by a register.
// The expectations are worked out by hand from the quad's layout (lane 0 the
// pixel (x, y), lane 1 (x + 1, y), lane 2 (x, y + 1), lane 3 (x + 1, y + 1)):
// a derivative is the difference of two neighbours' values; IFANY goes when
// one lane's predicate holds, IFALL when all do; a lane's discard leaves the
// others running.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/eu_interpreter.h"
#include "kit/eu_words.h"
#include "scm_internal.h"

using namespace scmkit;
using namespace scmkit::euwords;

namespace {

struct Quad {
    EuInterpreter eu;
    explicit Quad(const uint32_t r0[4]) {
        eu.lanes = 4;
        for (uint32_t ln = 0; ln < 4; ++ln)
            eu.setR(ln, 0, r0[ln]);
    }
};

}  // namespace

TEST(ScmEuQuad, DerivativesAreDifferencesOfNeighbouringLanes) {
    // R0 = 1, 3, 10, 30 in lanes 0-3 (x grows to the right, y downwards).
    const uint32_t r0[4] = {fb(1.0f), fb(3.0f), fb(10.0f), fb(30.0f)};
    struct Row {
        const char* what;
        uint32_t q1, q2;   // the two DEALI selectors of the derivative
        float expect[4];
    };
    const Row rows[] = {
        {"dsx coarse", 0x55, 0x00, {2.0f, 2.0f, 2.0f, 2.0f}},       // lane 1 - lane 0 everywhere
        {"dsx fine", 0xF5, 0xA0, {2.0f, 2.0f, 20.0f, 20.0f}},       // each row's own difference
        {"dsy coarse", 0xAA, 0x00, {9.0f, 9.0f, 9.0f, 9.0f}},       // lane 2 - lane 0 everywhere
        {"dsy fine", 0xEE, 0x44, {9.0f, 27.0f, 9.0f, 27.0f}},       // each column's own difference
    };
    for (const Row& row : rows) {
        Quad q(r0);
        ASSERT_TRUE(q.eu.run({deal(4, 0, row.q1), deal(5, 0, row.q2), sub(6, 4, 5), endJump()})) << row.what << ": "
                                                                                              << q.eu.error;
        for (uint32_t ln = 0; ln < 4; ++ln)
            EXPECT_EQ(q.eu.getR(ln, 6), fb(row.expect[ln])) << row.what << ", lane " << ln;
    }
}

TEST(ScmEuQuad, EveryWordRunsInEachLaneOnItsOwnRegisters) {
    // IMUL32 R8:R9 <- R0 x R0 (the 64-bit product in a register pair) and
    // IADDI R12 <- R0 + 7, in each lane of its own R0.
    const uint32_t r0[4] = {3, 0x10000u, 0xFFFFFFFFu, 12};
    Quad q(r0);
    ASSERT_TRUE(q.eu.run({word("IMUL32", 8, 0, 0), (word("IADDI", 12, 0, 0) & ~(0xFFFFFull << 12)) | (7ull << 12),
                          endJump()}))
        << q.eu.error;
    for (uint32_t ln = 0; ln < 4; ++ln) {
        const uint64_t p = uint64_t(r0[ln]) * r0[ln];
        EXPECT_EQ(q.eu.getR(ln, 8), static_cast<uint32_t>(p)) << ln;
        EXPECT_EQ(q.eu.getR(ln, 9), static_cast<uint32_t>(p >> 32)) << ln;
        EXPECT_EQ(q.eu.getR(ln, 12), r0[ln] + 7u) << ln;
    }
}

TEST(ScmEuQuad, ADealIntoItsOwnSourceReadsEveryLaneFirst) {
    // DEALI R0 <- R0 with selector 0x1B (lane i takes lane 3 - i): a lane
    // that reads after another lane wrote would see the written value.
    const uint32_t r0[4] = {10, 11, 12, 13};
    Quad q(r0);
    ASSERT_TRUE(q.eu.run({deal(0, 0, 0x1B), endJump()})) << q.eu.error;
    for (uint32_t ln = 0; ln < 4; ++ln)
        EXPECT_EQ(q.eu.getR(ln, 0), 13u - ln) << ln;
}

TEST(ScmEuQuad, IfAnyAndIfAllDecideOverTheQuad) {
    // P1 = (R0 == 0): true in lanes 0, 1 and 3, false in lane 2.
    //   0: P1 = R0 == 0     1: IFANY P1 +2     2: R2 = 1 (skipped: one lane holds)
    //   3: IFALL P1 +2      4: R3 = 1 (runs: lane 2 does not hold)
    //   5: IFALL !P1 +2     6: R4 = 1 (runs: not every lane fails)   7: end
    const uint32_t mixed[4] = {0, 0, 5, 0};
    Quad q(mixed);
    ASSERT_TRUE(q.eu.run({isZero(1, 0), branchOn("IFANY", 1, 2), movImm(2, 1), branchOn("IFALL", 1, 2), movImm(3, 1),
                          branchOn("IFALL", 1, 2, true), movImm(4, 1), endJump()}))
        << q.eu.error;
    for (uint32_t ln = 0; ln < 4; ++ln) {
        EXPECT_FALSE(q.eu.hasR(ln, 2)) << ln;
        EXPECT_TRUE(q.eu.hasR(ln, 3)) << ln;
        EXPECT_TRUE(q.eu.hasR(ln, 4)) << ln;
    }
    // Every lane zero: IFALL P1 goes too (R3 stays unwritten).
    const uint32_t zeros[4] = {0, 0, 0, 0};
    Quad all(zeros);
    ASSERT_TRUE(all.eu.run({isZero(1, 0), branchOn("IFALL", 1, 2), movImm(3, 1), endJump()})) << all.eu.error;
    for (uint32_t ln = 0; ln < 4; ++ln)
        EXPECT_FALSE(all.eu.hasR(ln, 3)) << ln;
}

TEST(ScmEuQuad, APlainBranchThatSplitsTheQuadFailsTheRun) {
    const uint32_t mixed[4] = {0, 0, 5, 0};
    Quad q(mixed);
    EXPECT_FALSE(q.eu.run({isZero(1, 0), branchOn("B", 1, 2), movImm(2, 1), endJump()}));
    EXPECT_NE(q.eu.error.find("word 1"), std::string::npos) << q.eu.error;
    EXPECT_NE(q.eu.error.find("one way in 3 lanes of the quad and the other way in 1"), std::string::npos)
        << q.eu.error;
    // Alike in every lane it runs.
    const uint32_t zeros[4] = {0, 0, 0, 0};
    Quad u(zeros);
    EXPECT_TRUE(u.eu.run({isZero(1, 0), branchOn("B", 1, 2), movImm(2, 1), endJump()})) << u.eu.error;
    EuInterpreter two;
    two.lanes = 2;
    EXPECT_FALSE(two.run({endJump()}));
}

TEST(ScmEuQuad, ADiscardedLaneLeavesTheOthersRunningAndAJumpOverGuardWaitsForAll) {
    // P7 <- P7 AND (R0 == 0), then the jump-over guard IFALL !P7 past the
    // pixel work (R3 unguarded, R2 under P7), then the P7-guarded end.
    const std::vector<uint64_t> code = {isZero(1, 0), word("AND", 7, 7, 1, 2, 2, 2), branchOn("IFALL", 7, 3, true),
                                        movImm(3, 1), guarded(movImm(2, 9), 7), guarded(endJump(), 7)};
    const uint32_t oneDies[4] = {0, 0, 5, 0};
    Quad q(oneDies);
    ASSERT_TRUE(q.eu.run(code)) << q.eu.error;
    for (uint32_t ln = 0; ln < 4; ++ln) {
        EXPECT_TRUE(q.eu.hasR(ln, 3)) << ln;             // the guard did not jump: one lane lives
        EXPECT_EQ(q.eu.hasR(ln, 2), ln != 2) << ln;     // the dead lane computes nothing under P7
        EXPECT_TRUE(q.eu.lane(ln).done) << ln;          // and ends at the end it skips, as the others
    }
    const uint32_t allDie[4] = {1, 2, 3, 4};
    Quad d(allDie);
    ASSERT_TRUE(d.eu.run(code)) << d.eu.error;
    for (uint32_t ln = 0; ln < 4; ++ln) {
        EXPECT_FALSE(d.eu.hasR(ln, 3)) << ln;   // jumped over
        EXPECT_FALSE(d.eu.hasR(ln, 2)) << ln;
    }
}

TEST(ScmEuInputLoads, SystemValuesAndVerticesNamedByARegister) {
    // ILD_SGV R4 <- slot 3 (its immediate 0x1000: vertex 0, group 0); ILD_IV.2
    // R8 <- slot 5 of the vertex in R1 (= 2); ILD_IO R12 <- the slot in R2
    // (= 6) of vertex 1. Each reads what the kit's input memory holds for
    // that slot, channel and vertex, as a MIR input load of the same operands.
    EuInterpreter eu;
    eu.memory.seed = 7;
    eu.setR(1, 2);
    eu.setR(2, 6);
    ASSERT_TRUE(eu.run({word("ILD_SGV", 4, 3, 0) | (0x1000ull << 12), word("ILD_IV", 8, 5, 1) | (1ull << 60),
                        word("ILD_IO", 12, 2, 1), endJump()}))
        << eu.error;
    MirMemory m;
    m.seed = 7;
    uint32_t v = 0;
    ASSERT_TRUE(m.readInput(3, 0, 0, 0, &v));
    EXPECT_EQ(eu.getR(4), v);
    for (uint32_t k = 0; k < 2; ++k) {
        ASSERT_TRUE(m.readInput(5, k, 2, 0, &v));
        EXPECT_EQ(eu.getR(8 + k), v) << k;
    }
    ASSERT_TRUE(m.readInput(6, 0, 1, 0, &v));
    EXPECT_EQ(eu.getR(12), v);
    EXPECT_FALSE(eu.hasR(13));
    // Another vertex reads another value.
    ASSERT_TRUE(m.readInput(5, 0, 3, 0, &v));
    EXPECT_NE(eu.getR(8), v);
    // A vertex index nobody wrote fails the run with the word.
    EuInterpreter bad;
    EXPECT_FALSE(bad.run({word("ILD_IV", 8, 5, 1), endJump()}));
    EXPECT_NE(bad.error.find("word 0"), std::string::npos) << bad.error;
}
