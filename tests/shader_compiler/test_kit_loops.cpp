// The seeded simple loops of loop_kit.h: each loop runs the number of trips
// its drawn start, limit, step and test give, worked out here by a plain
// simulation (integer counters modulo 2^32 under the signed or unsigned
// compare, float counters in single precision); every step kind appears for
// both counter kinds, each body holds one sample when asked, and the extra
// induction variables are updated once per body under the induction mark;
// with every option off the builder draws the programs it always drew.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "kit/flow_kit.h"
#include "kit/loop_kit.h"
#include "kit/mir_compare.h"

using namespace scmkit;

namespace {
float asFloat(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

template <typename T>
bool holds(uint32_t cmp, T a, T b) {
    switch (cmp) {
    case SCM_CMP_GT: return a > b;
    case SCM_CMP_GE: return a >= b;
    case SCM_CMP_LT: return a < b;
    case SCM_CMP_LE: return a <= b;
    default: ADD_FAILURE() << "compare " << cmp; return true;
    }
}

// Trips of a loop "if (test) leave; body; counter += step", -1 past 100000.
int64_t trips(const SimpleLoop& L) {
    int64_t n = 0;
    if (L.isFloat) {
        float c = asFloat(L.start);
        const float lim = asFloat(L.limit), st = asFloat(L.stepValue);
        while (!(L.swapped ? holds(L.compare, lim, c) : holds(L.compare, c, lim))) {
            c = c + st;
            if (++n > 100000)
                return -1;
        }
        return n;
    }
    uint32_t c = L.start;
    auto leave = [&] {
        if (L.isSigned) {
            const int32_t a = static_cast<int32_t>(c), b = static_cast<int32_t>(L.limit);
            return L.swapped ? holds(L.compare, b, a) : holds(L.compare, a, b);
        }
        return L.swapped ? holds(L.compare, L.limit, c) : holds(L.compare, c, L.limit);
    };
    while (!leave()) {
        c += L.stepValue;
        if (++n > 100000)
            return -1;
    }
    return n;
}
}  // namespace

TEST(ScmKitLoops, EachLoopRunsTheTripsItsBoundsGive) {
    std::set<std::pair<bool, uint32_t>> kinds;   // (float counter, step kind)
    int loops = 0, several = 0, down = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        MirKit kit;
        const SimpleLoops built = buildSimpleLoops(kit, seed, SimpleLoopShape::all());
        MirCompareOptions o;
        o.inputSets = 2;
        o.stepBudget = 400000;
        const std::vector<MirRunRecord> runs = mirRecordRuns(kit.shader(), o);
        for (const MirRunRecord& run : runs) {
            ASSERT_TRUE(run.ok) << seed << ": " << run.error;
            for (size_t k = 0; k < built.loops.size(); ++k) {
                const SimpleLoop& L = built.loops[k];
                const int64_t expect = trips(L);
                ASSERT_GE(expect, 0) << "seed " << seed << " loop " << k << " does not end";
                auto it = run.values.find({SCM_MK_R, SCM_REG_OUTPUT_BASE + kSimpleLoopTripOutput + 4 * k});
                ASSERT_NE(it, run.values.end()) << seed;
                EXPECT_EQ(it->second, static_cast<uint32_t>(expect)) << "seed " << seed << " loop " << k;
            }
        }
        for (const SimpleLoop& L : built.loops) {
            ++loops;
            kinds.insert({L.isFloat, L.stepKind});
            several += trips(L) > 1 ? 1 : 0;
            down += !L.isFloat && L.stepValue == 0xFFFFFFFFu && trips(L) > 1 ? 1 : 0;
        }
    }
    for (bool fl : {false, true})
        for (uint32_t k : {kSimpleStepImmediate, kSimpleStepPredefined, kSimpleStepRegister})
            EXPECT_EQ(kinds.count({fl, k}), 1u) << (fl ? "float" : "integer") << " counter, step kind " << k;
    EXPECT_GT(several, loops / 5);
    EXPECT_GT(down, 0);
}

TEST(ScmKitLoops, SamplesAndExtraInductionVariables) {
    int extra = 0, extraFloat = 0, extraInt = 0, extraOut = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        MirKit kit;
        const SimpleLoops built = buildSimpleLoops(kit, seed, SimpleLoopShape::all());
        const std::vector<MIR_INST_KRV*> list = kit.list();
        for (const SimpleLoop& L : built.loops) {
            // The body: from after the test to the closing back-branch.
            size_t head = 0, end = 0;
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i] == L.test)
                    head = i;
                if (head != 0 && end == 0 && list[i]->instClass == SCM_FLOW_ENDLOOP && list[i]->branchTarget == L.test)
                    end = i;
            }
            ASSERT_GT(end, head) << seed;
            int samples = 0;
            std::map<uint32_t, int> updates;
            for (size_t i = head + 1; i < end; ++i) {
                const MIR_INST_KRV* m = list[i];
                samples += (m->opcode & SCM_EUA_SAMPLE) ? 1 : 0;
                if ((m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_R)
                    updates[m->dstReg]++;
            }
            EXPECT_EQ(samples, 1) << seed;
            ASSERT_NE(L.sample, nullptr);
            EXPECT_EQ(L.sample->src[0].regNum, L.counter) << seed;
            EXPECT_EQ(updates[L.counter], 1) << seed;
            for (const SimpleInductionVariable& v : L.extra) {
                ++extra;
                (v.isFloat ? extraFloat : extraInt)++;
                EXPECT_EQ(updates[v.reg], 1) << seed;
                ASSERT_NE(v.update, nullptr);
                EXPECT_NE(v.update->mirFlags & SCM_MIRF_IV_UPDATE, 0u) << seed;
                EXPECT_EQ(v.update->src[0].regNum, v.reg) << seed;
                EXPECT_EQ(v.update->opcode, v.isFloat ? EU_OP_FADD : EU_OP_IADD) << seed;
                for (const MIR_INST_KRV* m : list)
                    extraOut += m->dstReg == SCM_REG_OUTPUT_BASE + kSimpleLoopIvOutput + (v.reg - kSimpleLoopIvBase) &&
                                        m->src[0].regNum == v.reg
                                    ? 1
                                    : 0;
            }
        }
    }
    EXPECT_GT(extraFloat, 5);
    EXPECT_GT(extraInt, 5);
    EXPECT_GT(extraOut, 3);
    EXPECT_LT(extraOut, extra);
}

TEST(ScmKitLoops, ExtraVariablesEndAtStartPlusTripsTimesStep) {
    // An extra variable written after the loops holds start + trips x step
    // (integers modulo 2^32; floats summed in single precision, step by step).
    int checked = 0;
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        MirKit kit;
        const SimpleLoops built = buildSimpleLoops(kit, seed, SimpleLoopShape::all());
        MirCompareOptions o;
        o.inputSets = 1;
        o.stepBudget = 400000;
        const std::vector<MirRunRecord> runs = mirRecordRuns(kit.shader(), o);
        ASSERT_TRUE(runs[0].ok) << runs[0].error;
        for (size_t k = 0; k < built.loops.size(); ++k) {
            const int64_t n = trips(built.loops[k]);
            for (const SimpleInductionVariable& v : built.loops[k].extra) {
                auto it = runs[0].values.find({SCM_MK_R, SCM_REG_OUTPUT_BASE + kSimpleLoopIvOutput + (v.reg - kSimpleLoopIvBase)});
                if (it == runs[0].values.end())
                    continue;
                uint32_t expect = v.start;
                if (v.isFloat) {
                    float f = asFloat(v.start);
                    for (int64_t i = 0; i < n; ++i)
                        f = f + asFloat(v.stepValue);
                    std::memcpy(&expect, &f, 4);
                } else {
                    expect = v.start + static_cast<uint32_t>(n) * v.stepValue;
                }
                EXPECT_EQ(it->second, expect) << "seed " << seed << " loop " << k;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 10);
}

TEST(ScmKitLoops, OptionsOffDrawTheSamePrograms) {
    // Each option on its own changes the program (it adds instructions);
    // all off, two builds of one seed are the same program.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        MirKit a, b, c;
        buildSimpleLoops(a, seed);
        buildSimpleLoops(b, seed, SimpleLoopShape());
        EXPECT_EQ(mirProgramListing(a.shader()), mirProgramListing(b.shader())) << seed;
        SimpleLoopShape s;
        s.sample = true;
        buildSimpleLoops(c, seed, s);
        EXPECT_NE(mirProgramListing(a.shader()), mirProgramListing(c.shader())) << seed;
    }
}
