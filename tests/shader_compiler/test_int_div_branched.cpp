// The branched unsigned-division worker against the interpreter: the branch
// on the 16-bit product skips one of two copies of the general sequence,
// and whichever copy runs the quotient and remainder are exact.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_operand_patch.h"
#include "scm_translate.h"

using namespace scmkit;

namespace {

constexpr u32 kPs40 = 0xFFFF0400u;
constexpr u32 kUdiv = 206;
// Each register spans four interpreter slots, one per channel: N sits in slots 4 to 7, D in 8 to
// 11, the quotient in 0 to 3 and the remainder in 20 to 23.
constexpr u32 kQuotientReg = 0, kRemainderReg = 5;   // r0 and r5; N in r1, D in r2

struct Pair {
    u32 q, r;
};
// Zero is tested first because n / 0 is undefined in C++; 5 / 0 expects all ones in both results.
Pair reference(u32 n, u32 d) { return d == 0 ? Pair{~0u, ~0u} : Pair{n / d, n % d}; }

// build() has to come before run(), which takes the front and back of the instruction list; one
// build can then serve many runs with different inputs.
struct Branched {
    Translated t{kPs40, kUdiv, 2};
    Branched() { t.hir.dst[1] = VSDESTINATION_tag{0, kRemainderReg, SCM_HK_TEMP, 0xF, 0, 0, 0, 0}; }
    u32 build() { return scmBranch16BitUdivWorker_krv(t.kit.ci(), &t.hir, &t.cursor); }
    // Each call starts a new interpreter, so no register value carries over between runs. On
    // failure out is left untouched and *error holds the message followed by the listing.
    bool run(const u32 (&n)[4], const u32 (&d)[4], Pair (&out)[4], std::string* error) {
        MirInterpreter in;
        for (u32 k = 0; k < 4; ++k) {
            in.set(4 + k, n[k]);
            in.set(8 + k, d[k]);
        }
        // The expansion branches: run it as routine 0 of the kit's shader.
        const std::vector<MIR_INST_KRV*> l = t.list();
        SCM_SHADER_INFO_KRV* sh = t.kit.shader();
        ROUTINE_KRV* rt = &sh->compileState->routines[0];
        rt->firstMir = l.front();
        rt->lastMir = l.back();
        for (MIR_INST_KRV* m : l)
            m->routineIndex = 0;
        // Only a zero count is raised, so a count that is already set stays as it is.
        if (sh->routineCount == 0)
            sh->routineCount = 1;
        if (!in.runRoutine(sh, 0)) {
            *error = in.error + "\n" + printMirList(l);
            return false;
        }
        for (u32 k = 0; k < 4; ++k)
            out[k] = {in.get(4 * kQuotientReg + k), in.get(4 * kRemainderReg + k)};
        return true;
    }
};

// List order is kept, which lets the caller pair the c-th IFANY with the c-th B.
std::vector<MIR_INST_KRV*> of(const std::vector<MIR_INST_KRV*>& l, u32 word) {
    std::vector<MIR_INST_KRV*> v;
    for (MIR_INST_KRV* m : l)
        if (m->opcode == word)
            v.push_back(m);
    return v;
}

}  // namespace

TEST(ScmIntDivBranched, EachChannelBranchesOverOneOfTwoCopies) {
    Branched b;
    ASSERT_EQ(b.build(), 1u);
    const std::vector<MIR_INST_KRV*> l = b.t.list();
    const std::vector<MIR_INST_KRV*> skips = of(l, EU_OP_IFANY), overs = of(l, EU_OP_B_2SRC);
    // The counts are asserted, not just expected, because the loop below indexes both vectors up
    // to 3.
    ASSERT_EQ(skips.size(), 4u) << printMirList(l);
    ASSERT_EQ(overs.size(), 4u);
    EXPECT_EQ(of(l, EU_OP_IMUL16).size(), 4u);
    EXPECT_EQ(of(l, EU_OP_IMAC16).size(), 4u);
    EXPECT_EQ(of(l, EU_OP_RCP).size(), 8u) << "two copies of the sequence per channel";
    for (u32 c = 0; c < 4; ++c) {
        MIR_INST_KRV* skip = skips[c];
        MIR_INST_KRV* over = overs[c];
        // The test writes the predicate the branch reads: p3076 (the MIR form of 3073) for x.
        MIR_INST_KRV* test = skip->prev;
        ASSERT_NE(test, nullptr);
        EXPECT_EQ(test->opcode, EU_OP_ICMPI);
        EXPECT_EQ(test->dstReg, 3076u + c) << "component c of the predicate";
        EXPECT_EQ(skip->src[0].kind, SCM_MK_P);
        EXPECT_EQ(skip->src[0].regNum, 3076u + c);
        // The copy reached by falling through ends in an unconditional jump, otherwise it would
        // run on into the second copy.
        EXPECT_EQ(over->compareMode, SCM_CMP_ALWAYS);
        // IFANY lands after the B, at the second copy; the B after that copy.
        EXPECT_EQ(skip->branchTarget, over->next) << c;
        ASSERT_NE(over->branchTarget, nullptr);
        EXPECT_TRUE(over->branchTarget->mirFlags & SCM_MIRF_BRANCH_TARGET);
        // For c = 0 to 2 the code after the second copy begins another channel; after c = 3 no
        // channel is left, so the target differs.
        if (c < 3)
            EXPECT_EQ(over->branchTarget->opcode, EU_OP_IMUL16) << "the next channel's product";
        else
            EXPECT_EQ(over->branchTarget->opcode, EU_OP_FMOV) << "the move into the quotient";
    }
}

TEST(ScmIntDivBranched, ExactOnBothCopies) {
    Branched b;
    ASSERT_EQ(b.build(), 1u);
    // A fixed seed repeats the same pairs on every run, so a failure can be reproduced.
    std::mt19937 rng(20261228u);
    std::vector<std::pair<u32, u32>> pairs = {{0x10000, 3},      {7, 0x20000},  {0xFFFFFFFFu, 3},  {0xFFFFFFF0u, 16},
                                              {5, 0},            {0x10000, 0},  {0, 7},            {0x80000000u, 1},
                                              {0xFFFFFFFFu, 0xFFFFFFFFu},        {12345678u, 0x10001}};
    for (u32 i = 0; i < 8000; ++i) {
        // The shift of 0 to 31 bits spreads divisors over all magnitudes, and large shifts also
        // produce zero divisors.
        u32 n = rng(), d = rng() >> (rng() % 32);
        if (i % 2)
            n &= 0xFFFF0000u;   // a zero low half: the product is 0 and the branch is not taken
        pairs.push_back({n, d});
    }
    u32 mismatches = 0;
    // Pairs go in fours, one per channel. The 10 listed and 8000 random pairs make 2002 full
    // groups; the bound leaves out the last two rather than read past the end.
    for (size_t i = 0; i + 4 <= pairs.size(); i += 4) {
        u32 n[4], d[4];
        for (u32 k = 0; k < 4; ++k) {
            n[k] = pairs[i + k].first;
            d[k] = pairs[i + k].second;
        }
        Pair got[4];
        std::string error;
        ASSERT_TRUE(b.run(n, d, got, &error)) << error;
        for (u32 k = 0; k < 4; ++k) {
            const Pair want = reference(n[k], d[k]);
            // The increment runs only on a mismatch, so all are counted but only the first ten are
            // printed.
            if ((got[k].q != want.q || got[k].r != want.r) && ++mismatches <= 10)
                ADD_FAILURE() << std::hex << n[k] << " / " << d[k] << ": " << got[k].q << " r " << got[k].r
                              << ", want " << want.q << " r " << want.r;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(ScmIntDivBranched, ImmediateSpecialCasesTakeNoBranch) {
    // Divisors 0, 1, 4 and 7: only channel w takes the general sequence.
    Branched b;
    // The immediate must replace the divisor operand before build(), which expands from t.hir.
    b.t.hir.src[1] = scmImmSource_krv(0, 1, 4, 7);
    ASSERT_EQ(b.build(), 1u);
    const std::vector<MIR_INST_KRV*> l = b.t.list();
    EXPECT_EQ(of(l, EU_OP_IFANY).size(), 1u) << printMirList(l);
    EXPECT_EQ(of(l, EU_OP_B_2SRC).size(), 1u);
    // Expected results: all ones twice for 0, 0xFFFFFFFF r 0 for 1, 0x3FFFFFFC r 3 for 4, and
    // 0x24924924 r 3 for 7.
    const u32 n[4] = {0x12345678u, 0xFFFFFFFFu, 0xFFFFFFF3u, 0xFFFFFFFFu};
    // These zeros only fill r2; the divisors come from the immediate.
    const u32 unused[4] = {};
    Pair got[4];
    std::string error;
    ASSERT_TRUE(b.run(n, unused, got, &error)) << error;
    // Must repeat the immediate's values, since the reference is computed from this array.
    const u32 d[4] = {0, 1, 4, 7};
    for (u32 k = 0; k < 4; ++k) {
        const Pair want = reference(n[k], d[k]);
        EXPECT_EQ(got[k].q, want.q) << k;
        EXPECT_EQ(got[k].r, want.r) << k;
    }
}
