// The comparison's float modes: the tolerance of named registers (scaled by
// the levels of the tree computing them, holding only for float results:
// integer and logic results, and every register not named, stay exact) and
// the one-binade inputs and memories. Expectations are worked by hand: the
// pairs of programs below differ by a known number of ulps, or by one unit
// of an integer.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "kit/mir_compare.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {
MIR_SRC_REG R(u32 r) { return MirKit::reg(r); }
MIR_SRC_REG I(u32 v) { return MirKit::imm(v); }

const u32 kOut = SCM_REG_OUTPUT_BASE;

// Four inputs a, b, c, d (r4, r8, r12, r16) summed left to right or right to left into r20.
void sum4(MirKit& k, bool leftToRight) {
    if (leftToRight) {
        k.add(EU_OP_FADD, 20, {R(4), R(8)}, 2);
        k.add(EU_OP_FADD, 20, {R(20), R(12)}, 2);
        k.add(EU_OP_FADD, 20, {R(20), R(16)}, 2);
    } else {
        k.add(EU_OP_FADD, 20, {R(12), R(16)}, 2);
        k.add(EU_OP_FADD, 20, {R(8), R(20)}, 2);
        k.add(EU_OP_FADD, 20, {R(4), R(20)}, 2);
    }
}

::testing::AssertionResult compare(const std::function<void(MirKit&)>& a, const std::function<void(MirKit&)>& b,
                                   const MirCompareOptions& o) {
    MirKit ka, kb;
    a(ka);
    b(kb);
    ka.seal();
    kb.seal();
    return mirSameResults(ka.shader(), kb.shader(), o);
}
}  // namespace

TEST(ScmKitCompare, ReassociatedSumsAgreeOnlyOnANamedRegister) {
    MirCompareOptions o;
    o.oneBinadeInputs = true;
    o.liveOut = {{SCM_MK_R, 20}};
    auto l = [](MirKit& k) { sum4(k, true); };
    auto r = [](MirKit& k) { sum4(k, false); };
    // Bit for bit, ((a + b) + c) + d and a + (b + (c + d)) differ on some of
    // the sixteen sets (sums of four values of [1, 2) round differently).
    EXPECT_FALSE(compare(l, r, o));
    // Named with its three levels, they agree.
    o.liveOut.clear();
    mirTolerate(o, SCM_MK_R, 20, 3);
    EXPECT_TRUE(compare(l, r, o));
    // Copied to an output, the output is not named: exact again.
    auto lo = [&](MirKit& k) { l(k); k.add(EU_OP_FMOV, kOut, {R(20)}, 2); };
    auto ro = [&](MirKit& k) { r(k); k.add(EU_OP_FMOV, kOut, {R(20)}, 2); };
    EXPECT_FALSE(compare(lo, ro, o));
    // Naming the output vector instead: a copy of a float result keeps it one.
    MirCompareOptions p;
    p.oneBinadeInputs = true;
    mirTolerate(p, SCM_MK_R, kOut, 3);
    EXPECT_TRUE(compare(lo, ro, p));
}

TEST(ScmKitCompare, TheToleranceGrowsWithTheLevels) {
    // x * (1 + 2^-21) is x + 4x ulps of x's binade: 4 to 8 ulps above x for x
    // of [1, 2), rounded. One level (4 ulps) is not enough for every set,
    // two levels (8 ulps) are.
    auto plain = [](MirKit& k) {
        for (u32 i = 0; i < 4; ++i)
            k.add(EU_OP_FMUL, 20 + i, {R(4 + i), MirKit::immf(1.0f)}, 2);
    };
    auto scaled = [](MirKit& k) {
        for (u32 i = 0; i < 4; ++i)
            k.add(EU_OP_FMUL, 20 + i, {R(4 + i), I(0x3F800004u)}, 2);
    };
    MirCompareOptions o;
    o.oneBinadeInputs = true;
    mirTolerate(o, SCM_MK_R, 20, 1);
    EXPECT_FALSE(compare(plain, scaled, o));
    mirTolerate(o, SCM_MK_R, 20, 2);
    EXPECT_TRUE(compare(plain, scaled, o));
    EXPECT_EQ(o.registerUlps.at({SCM_MK_R, 20}), 2 * kMirUlpsPerTreeLevel);
}

TEST(ScmKitCompare, IntegerAndLogicResultsStayExactOnNamedRegisters) {
    // Each pair differs by one in the low bit, one ulp when read as floats:
    // a named register with a large tolerance still tells them apart, since
    // an integer or logic operation wrote it. The same difference made by a
    // float operation is tolerated.
    using Build = std::function<void(MirKit&)>;
    struct Case {
        const char* what;
        Build first, second;
        bool tolerated;
    };
    const Case cases[] = {
        {"IADD r4 + 0 / r4 + 1", [](MirKit& k) { k.add(EU_OP_IADD, 20, {R(4), I(0u)}, 2); },
         [](MirKit& k) { k.add(EU_OP_IADD, 20, {R(4), I(1u)}, 2); }, false},
        {"AND r4, ~1 / OR r4, 1", [](MirKit& k) { k.add(EU_OP_AND, 20, {R(4), I(0xFFFFFFFEu)}, 2); },
         [](MirKit& k) { k.add(EU_OP_OR, 20, {R(4), I(1u)}, 2); }, false},
        {"a float copy of an integer result", [](MirKit& k) {
             k.add(EU_OP_IADD, 24, {R(4), I(0u)}, 2);
             k.add(EU_OP_FMOV, 20, {R(24)}, 2);
         },
         [](MirKit& k) {
             k.add(EU_OP_IADD, 24, {R(4), I(1u)}, 2);
             k.add(EU_OP_FMOV, 20, {R(24)}, 2);
         },
         false},
        {"FMUL r4 x 1 / r4 x (1 + 2^-23)", [](MirKit& k) { k.add(EU_OP_FMUL, 20, {R(4), I(0x3F800000u)}, 2); },
         [](MirKit& k) { k.add(EU_OP_FMUL, 20, {R(4), I(0x3F800001u)}, 2); }, true},
        {"FMUL then a copy", [](MirKit& k) {
             k.add(EU_OP_FMUL, 24, {R(4), I(0x3F800000u)}, 2);
             k.add(EU_OP_MOV, 20, {R(24)}, 2);
         },
         [](MirKit& k) {
             k.add(EU_OP_FMUL, 24, {R(4), I(0x3F800001u)}, 2);
             k.add(EU_OP_MOV, 20, {R(24)}, 2);
         },
         true},
    };
    for (const Case& c : cases) {
        MirCompareOptions o;
        o.oneBinadeInputs = true;
        mirTolerate(o, SCM_MK_R, 20, 10);
        EXPECT_TRUE(compare(c.first, c.first, o)) << c.what;
        EXPECT_EQ(static_cast<bool>(compare(c.first, c.second, o)), c.tolerated) << c.what;
        // Not named: exact, whatever wrote it.
        MirCompareOptions exact;
        exact.oneBinadeInputs = true;
        exact.liveOut = {{SCM_MK_R, 20}};
        EXPECT_FALSE(compare(c.first, c.second, exact)) << c.what;
    }
}

TEST(ScmKitCompare, OneBinadeInputsAndMemories) {
    // Every input a run reads, a seeded register, an input load, a constant,
    // a UAV cell and a shared-memory cell, is a finite positive float of
    // [1, 2) in every set, and they are not all one value; predicates stay
    // 0 or all ones.
    MirKit k;
    k.add(EU_OP_FMOV, 20, {R(4)}, 2);
    k.add(EU_OP_ILD, 24, {MirKit::of(SCM_MK_V, 1), I(0x1000u)}, 2);
    k.add(EU_OP_CLD, 28, {I(0x1005u)}, 2);
    k.add(EU_OP_LDR, 32, {R(8)}, 2)->mirFlags2 = 1u | (1u << SCM_MIRF2_MEMWRITE_SHIFT);
    k.add(EU_OP_SM_RD_IND, 36, {R(12), I(2u)}, 2);
    k.add(EU_OP_SEL, 40, {I(1u), I(2u), MirKit::pred(4100)}, 2);
    k.seal();
    MirCompareOptions o;
    o.oneBinadeInputs = true;
    for (u32 r : {20u, 24u, 28u, 32u, 36u, 40u})
        o.liveOut.push_back({SCM_MK_R, r});
    std::vector<MirRunRecord> runs = mirRecordRuns(k.shader(), o);
    ASSERT_EQ(runs.size(), 16u);
    std::set<u32> seen;
    std::set<u32> selected;
    for (size_t s = 0; s < runs.size(); ++s) {
        ASSERT_TRUE(runs[s].ok) << s << ": " << runs[s].error;
        for (u32 r : {20u, 24u, 28u, 32u, 36u, 40u})
            ASSERT_EQ(runs[s].values.count({SCM_MK_R, r}), 1u) << "set " << s << " r" << r;
        for (u32 r : {20u, 24u, 28u, 32u, 36u}) {
            const u32 v = runs[s].values.at({SCM_MK_R, r});
            EXPECT_GE(v, 0x3F800000u) << "set " << s << " r" << r;
            EXPECT_LT(v, 0x40000000u) << "set " << s << " r" << r;
            seen.insert(v);
        }
        selected.insert(runs[s].values.at({SCM_MK_R, 40}));
    }
    EXPECT_GT(seen.size(), 40u);
    EXPECT_EQ(selected, (std::set<u32>{1u, 2u}));
    // Without the mode the same program reads NaNs, zeros and negative values.
    o.oneBinadeInputs = false;
    runs = mirRecordRuns(k.shader(), o);
    bool outside = false;
    for (const MirRunRecord& run : runs)
        for (u32 r : {20u, 24u, 28u, 32u, 36u})
            outside = outside || run.values.at({SCM_MK_R, r}) < 0x3F800000u || run.values.at({SCM_MK_R, r}) >= 0x40000000u;
    EXPECT_TRUE(outside);
}
