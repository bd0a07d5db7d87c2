// Integer division against the interpreter: udiv and umod over seeded random
// pairs and an edge table, with the divisor in a register and as an
// immediate, exact quotient and remainder (all ones for a zero divisor); idiv
// truncating toward zero; the immediate special cases and the steps a
// failing operand leaves out.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_operand_patch.h"

using namespace scmkit;

namespace {

constexpr u32 kPs40 = 0xFFFF0400u;
constexpr u32 kUdiv = 206, kIdiv = 675;
constexpr u32 kQuotientReg = 0, kRemainderReg = 5;   // r0 and r5; N in r1, D in r2

struct Pair {
    u32 q, r;
};
// The zero divisor is handled before dividing, since C++ leaves division by zero undefined.
Pair unsignedRef(u32 n, u32 d) { return d == 0 ? Pair{~0u, ~0u} : Pair{n / d, n % d}; }
Pair signedRef(u32 n, u32 d) {
    const i32 a = static_cast<i32>(n), b = static_cast<i32>(d);
    if (b == 0)
        return {~0u, ~0u};
    // INT_MIN / -1 overflows in C++, so the wrapped result is given directly: quotient INT_MIN,
    // remainder 0.
    if (a == INT32_MIN && b == -1)
        return {0x80000000u, 0};
    // C++ division truncates and the remainder takes the sign of the dividend: -7 / 2 gives -3
    // with remainder -1.
    return {static_cast<u32>(a / b), static_cast<u32>(a % b)};
}

// A division translated once; run() gives the results of four channels.
struct Division {
    Translated t;
    // The constructor only prepares the operands. The caller runs t.translate() afterwards, which
    // leaves room to replace the divisor first.
    Division(u32 opcode, u32 qMask = 0xF, u32 rMask = 0xF) : t(kPs40, opcode, 2, qMask) {
        t.hir.dst[1] = VSDESTINATION_tag{0, kRemainderReg, SCM_HK_TEMP, rMask, 0, 0, 0, 0};
    }
    // Has to come before translate(), because the expansion is built from the source it finds
    // there.
    void immediateDivisor(const u32 (&d)[4]) { t.hir.src[1] = scmImmSource_krv(d[0], d[1], d[2], d[3]); }
    // Executes the finished list in a new interpreter, so one translation can serve many inputs.
    // The divisor is loaded into r2 even for the immediate form, and error is written only when
    // the run fails.
    bool run(const u32 (&n)[4], const u32 (&d)[4], Pair (&out)[4], std::string* error) {
        MirInterpreter in;
        for (u32 k = 0; k < 4; ++k) {
            in.set(4 + k, n[k]);
            in.set(8 + k, d[k]);
        }
        if (!in.run(t.list())) {
            *error = in.error + "\n" + printMirList(t.list());
            return false;
        }
        for (u32 k = 0; k < 4; ++k)
            out[k] = {in.get(4 * kQuotientReg + k), in.get(4 * kRemainderReg + k)};
        return true;
    }
};

std::vector<u32> edgeDivisors() {
    std::vector<u32> v = {0, 1, 3, 5, 7, 10, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    // Powers of two and their neighbours on both sides, where an estimated quotient is easily off
    // by one. The few duplicates, such as 1 and 3, do no harm.
    for (u32 k = 1; k < 32; ++k) {
        v.push_back(1u << k);
        v.push_back((1u << k) - 1);
        v.push_back((1u << k) + 1);
    }
    return v;
}
// Keep sixteen entries: the immediate test indexes this table modulo 16.
const u32 kEdgeDividends[] = {0, 1, 2, 3, 0xFF, 0x100, 0xFFFFFF, 0x1000000, 0x7FFFFFFFu, 0x80000000u,
                              0xFFFFFFF0u, 0xFFFFFFFEu, 0xFFFFFFFFu, 12345678u, 0xDEADBEEFu, 0x40000000u};

}  // namespace

TEST(ScmIntDiv, UdivIsExactWithARegisterDivisor) {
    Division div(kUdiv);
    ASSERT_EQ(div.t.translate(), SCM_OK);
    // A fixed seed repeats the same pairs in each run, so a reported mismatch can be reproduced.
    std::mt19937 rng(20261227u);
    std::vector<std::pair<u32, u32>> pairs;
    for (u32 d : edgeDivisors())
        for (u32 n : kEdgeDividends)
            pairs.push_back({n, d});
    for (u32 i = 0; i < 100000; ++i) {
        // Picking the width first gives small divisors a fair share; plain 32-bit draws would
        // mostly be huge and yield tiny quotients. Width 32 is handled apart because 1u << 32 is
        // undefined.
        const u32 bits = 1 + rng() % 32;   // divisors of every size
        const u32 d = bits == 32 ? rng() : rng() & ((1u << bits) - 1);
        pairs.push_back({rng(), d});
    }
    u32 mismatches = 0;
    // Pairs run in groups of four, one per channel, and an incomplete last group would be skipped.
    // The 1664 edge pairs and 100000 random ones divide evenly, which a change to either table
    // should preserve.
    for (size_t i = 0; i + 4 <= pairs.size(); i += 4) {
        u32 n[4], d[4];
        for (u32 k = 0; k < 4; ++k) {
            n[k] = pairs[i + k].first;
            d[k] = pairs[i + k].second;
        }
        Pair got[4];
        std::string error;
        ASSERT_TRUE(div.run(n, d, got, &error)) << error;
        for (u32 k = 0; k < 4; ++k) {
            const Pair want = unsignedRef(n[k], d[k]);
            if (got[k].q != want.q || got[k].r != want.r) {
                // Reports the first ten mismatches in detail but goes on counting, so the final
                // check still shows the total.
                if (++mismatches <= 10)
                    ADD_FAILURE() << std::hex << n[k] << " / " << d[k] << ": " << got[k].q << " r " << got[k].r
                                  << ", want " << want.q << " r " << want.r;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(ScmIntDiv, UdivIsExactWithAnImmediateDivisor) {
    std::vector<u32> divisors = edgeDivisors();
    std::mt19937 rng(7u);
    for (u32 i = 0; i < 200; ++i)
        divisors.push_back(rng() >> (rng() % 32));
    for (size_t i = 0; i < divisors.size(); i += 4) {
        u32 d[4];
        for (u32 k = 0; k < 4; ++k)
            d[k] = divisors[(i + k) % divisors.size()];
        // Immediates become part of the generated code, so each group of four divisors needs its
        // own translation.
        Division div(kUdiv);
        div.immediateDivisor(d);
        ASSERT_EQ(div.t.translate(), SCM_OK);
        // The first four rounds walk through all sixteen edge dividends, and the last four use
        // random ones.
        for (u32 j = 0; j < 8; ++j) {
            u32 n[4];
            for (u32 k = 0; k < 4; ++k)
                n[k] = j < 4 ? kEdgeDividends[(4 * j + k) % 16] : rng();
            Pair got[4];
            std::string error;
            ASSERT_TRUE(div.run(n, d, got, &error)) << error;
            for (u32 k = 0; k < 4; ++k) {
                const Pair want = unsignedRef(n[k], d[k]);
                EXPECT_EQ(got[k].q, want.q) << std::hex << n[k] << " / immediate " << d[k];
                EXPECT_EQ(got[k].r, want.r) << std::hex << n[k] << " % immediate " << d[k];
            }
        }
    }
}

TEST(ScmIntDiv, UdivImmediateSpecialCases) {
    const u32 d[4] = {0, 1, 16, 7};
    Division div(kUdiv);
    div.immediateDivisor(d);
    ASSERT_EQ(div.t.translate(), SCM_OK);
    // Channel x: two MOVIMMs; y: a MOV and a MOVIMM; z: SHRI and AND; w the general sequence.
    EXPECT_EQ(div.t.count(EU_OP_SHRI), 1u);
    EXPECT_EQ(div.t.count(EU_OP_RCP), 1u) << "only channel w converts";
    const u32 n[4] = {5, 0xFFFFFFFFu, 0xFFFFFFF0u, 0xFFFFFFFFu};
    Pair got[4];
    std::string error;
    ASSERT_TRUE(div.run(n, d, got, &error)) << error;
    EXPECT_EQ(got[0].q, 0xFFFFFFFFu);
    EXPECT_EQ(got[0].r, 0xFFFFFFFFu);
    EXPECT_EQ(got[1].q, 0xFFFFFFFFu);
    EXPECT_EQ(got[1].r, 0u);
    // Dividing by 16 is a shift by 4, and the remainder keeps the low four bits, which are zero in
    // 0xFFFFFFF0.
    EXPECT_EQ(got[2].q, 0x0FFFFFFFu);
    EXPECT_EQ(got[2].r, 0u);
    EXPECT_EQ(got[3].q, 0xFFFFFFFFu / 7);
    EXPECT_EQ(got[3].r, 0xFFFFFFFFu % 7);
}

TEST(ScmIntDiv, UdivWithOnlyTheRemainderWrittenLeavesTheQuotientAlone) {
    // An empty quotient mask with only x and y of the remainder written.
    Division div(kUdiv, 0, 0x3);
    ASSERT_EQ(div.t.translate(), SCM_OK);
    MirInterpreter in;
    for (u32 k = 0; k < 4; ++k) {
        in.set(4 + k, 100 + k);
        in.set(8 + k, 7);
    }
    ASSERT_TRUE(in.run(div.t.list())) << in.error;
    EXPECT_EQ(in.get(4 * kRemainderReg), 100u % 7);
    EXPECT_EQ(in.get(4 * kRemainderReg + 1), 101u % 7);
    // The test itself never sets r0 or r5, so has() reveals any stray write, whatever its value.
    EXPECT_FALSE(in.has(4 * kRemainderReg + 2));
    for (u32 k = 0; k < 4; ++k)
        EXPECT_FALSE(in.has(4 * kQuotientReg + k)) << "quotient channel " << k;
}

TEST(ScmIntDiv, IdivTruncatesTowardZero) {
    Division div(kIdiv);
    ASSERT_EQ(div.t.translate(), SCM_OK);
    std::vector<std::pair<u32, u32>> pairs;
    // Crossing the table with itself brings in zero divisors, INT_MIN / -1 and all sign
    // combinations.
    const u32 edges[] = {0, 1, 2, 3, 7, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0xFFFFFFFEu,
                         0xFFFFFFF9u, 12345u, 0xFFFF0000u, 0x10000u};
    for (u32 n : edges)
        for (u32 d : edges)
            pairs.push_back({n, d});
    std::mt19937 rng(99u);
    for (u32 i = 0; i < 40000; ++i) {
        const u32 bits = 1 + rng() % 32;
        u32 d = bits == 32 ? rng() : rng() & ((1u << bits) - 1);
        // Negating about half of the divisors yields small negative ones, which masking alone
        // cannot produce. The unsigned subtraction wraps without overflow.
        if (rng() & 1u)
            d = 0u - d;
        pairs.push_back({rng(), d});
    }
    u32 mismatches = 0;
    for (size_t i = 0; i + 4 <= pairs.size(); i += 4) {
        u32 n[4], d[4];
        for (u32 k = 0; k < 4; ++k) {
            n[k] = pairs[i + k].first;
            d[k] = pairs[i + k].second;
        }
        Pair got[4];
        std::string error;
        ASSERT_TRUE(div.run(n, d, got, &error)) << error;
        for (u32 k = 0; k < 4; ++k) {
            const Pair want = signedRef(n[k], d[k]);
            // The comparison stands before the increment, so short-circuiting counts real
            // mismatches only.
            if ((got[k].q != want.q || got[k].r != want.r) && ++mismatches <= 10)
                ADD_FAILURE() << std::hex << n[k] << " / " << d[k] << ": " << got[k].q << " r " << got[k].r
                              << ", want " << want.q << " r " << want.r;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(ScmIntDiv, AnUnmappableOperandEndsTheExpansion) {
    for (u32 op : {kUdiv, kIdiv}) {
        Division div(op);
        // Source 0 is the dividend, so the failure strikes while operands are still being
        // prepared.
        div.t.hir.src[0].regNum = 6000;   // beyond the temporaries
        EXPECT_EQ(div.t.translate(), SCM_E_NOTSUPPORTED) << op;
        // The failure has to reach the shader record as well as the return value.
        EXPECT_EQ(div.t.kit.shader()->errorFlag, 1u);
        EXPECT_LE(div.t.list().size(), 2u) << "nothing after the first failing step";
    }
}
