// The input-load merge after register allocation: whole-vector ILDs of
// inputs 4g .. 4g + 3 that follow each other in the list and land in
// physically consecutive vector registers become one ILD with extra
// vectors. Each case runs in allocated mode on the interpreter before and
// after the merge (the physical registers given by the cases' colours).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/ra_kit.h"
#include "scm_dfa.h"
#include "scm_replication.h"

using namespace scmkit;
using namespace copytest;

namespace {

constexpr uint32_t kVs = 0xFFFE0500u;

uint32_t extra(const MIR_INST_KRV* m) {
    return (m->mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK) >> SCM_MIRF2_GROUPREPEAT_SHIFT;
}

MIR_INST_KRV* ild(FlowProgram& p, uint32_t dst, uint32_t input, uint32_t vertex = 0, uint32_t repeat = 3) {
    MIR_INST_KRV* m = op(p, EU_OP_ILD, dst, {MirKit::of(SCM_MK_V, input), MirKit::imm(vertex), MirKit::imm(0)}, repeat);
    return m;
}

std::vector<MIR_INST_KRV*> listOf(SCM_SHADER_INFO_KRV* sh) {
    std::vector<MIR_INST_KRV*> v;
    ROUTINE_KRV* rt = &sh->compileState->routines[0];
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next)
        v.push_back(m);
    return v;
}

// Gives the channels of each load's destination the physical registers
// phys[i] + c, and every other web a register of its own far from them.
void colour(SCM_SHADER_INFO_KRV* sh, const std::vector<MIR_INST_KRV*>& loads, const std::vector<uint32_t>& phys) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    ASSERT_NE(s->webs, nullptr);
    for (uint32_t w = 0; w < s->webs->count; ++w)
        s->webs->webs[w].color = 1024 + 4 * w;
    for (size_t i = 0; i < loads.size(); ++i)
        for (uint32_t c = 0; c <= loads[i]->auxValue; ++c) {
            const uint32_t w = scmFindMirRegNoWeb_krv(sh, loads[i]->dstReg + c, loads[i], 0);
            ASSERT_LT(w, s->webs->count);
            s->webs->webs[w].color = phys[i] + c;
        }
}

struct Row {
    const char* name;
    std::vector<uint32_t> inputs;     // one whole-vector load per entry, in list order
    std::vector<uint32_t> phys;       // its physical register
    std::vector<uint32_t> expectExtra;   // extra-vector count per load after the merge (kept loads)
    std::vector<bool> kept;
    std::function<void(FlowProgram&, std::vector<MIR_INST_KRV*>&, size_t)> between = nullptr;   // after load i
};

}  // namespace

TEST(ScmMergeIld, WhichLoadsMerge) {
    const Row rows[] = {
        {"inputs 0-3 into R0, R4, R8, R12 become one load with three extra vectors", {0, 1, 2, 3}, {0, 4, 8, 12},
         {3, 0, 0, 0}, {true, false, false, false}},
        {"the third lands in R16: only the first two merge", {0, 1, 2, 3}, {0, 4, 16, 12}, {1, 0, 0, 0},
         {true, false, true, true}},
        {"inputs 4-6 of group 1 into R20, R24, R28", {4, 5, 6}, {20, 24, 28}, {2, 0, 0}, {true, false, false}},
        {"no load of input 0: nothing merges", {1, 2, 3}, {4, 8, 12}, {0, 0, 0}, {true, true, true}},
        {"out of input order: the second does not directly follow the first", {0, 2, 1}, {0, 8, 4}, {0, 0, 0},
         {true, true, true}},
        {"an instruction between the first and the second", {0, 1}, {0, 4}, {0, 0}, {true, true},
         [](FlowProgram& p, std::vector<MIR_INST_KRV*>&, size_t i) {
             if (i == 0)
                 op(p, EU_OP_FMOV, out(7), {k(3)});
         }},
        {"a load of another vertex keeps its own load", {0, 1}, {0, 4}, {0, 0}, {true, true},
         [](FlowProgram&, std::vector<MIR_INST_KRV*>& loads, size_t i) {
             if (i == 1)
                 loads[1]->src[1].regNum = 1;
         }},
        {"a load of three channels does not take the others", {0, 1}, {0, 4}, {0, 0}, {true, true},
         [](FlowProgram&, std::vector<MIR_INST_KRV*>& loads, size_t i) {
             if (i == 0)
                 loads[0]->auxValue = 2;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MirKit kit(kVs);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        std::vector<MIR_INST_KRV*> loads;
        for (size_t i = 0; i < row.inputs.size(); ++i) {
            loads.push_back(ild(p, 16 + 4 * static_cast<uint32_t>(i), row.inputs[i]));
            if (row.between)
                row.between(p, loads, i);
        }
        for (size_t i = 0; i < loads.size(); ++i)
            op(p, EU_OP_FMOV, out(static_cast<uint32_t>(i)), {r(loads[i]->dstReg)}, loads[i]->auxValue);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        ASSERT_EQ(allocateRegisters(sh), SCM_OK);
        colour(sh, loads, row.phys);
        MirCompareOptions o;
        o.beforeAllocated = o.afterAllocated = true;
        o.inputSets = 3;
        const std::string before = mirProgramListing(sh);
        EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmMergeILD_krv(sh), SCM_OK); }, o)) << before;
        const std::vector<MIR_INST_KRV*> after = listOf(sh);
        for (size_t i = 0; i < loads.size(); ++i) {
            const bool there = std::find(after.begin(), after.end(), loads[i]) != after.end();
            EXPECT_EQ(there, row.kept[i]) << "load " << i;
            if (there) {
                EXPECT_EQ(extra(loads[i]), row.expectExtra[i]) << "load " << i;
            }
        }
        EXPECT_EQ(checkAllFlow(sh), "");
    }
}

// The end mark of the last merged load moves to the load that takes it over.
TEST(ScmMergeIld, TheEndMarkMovesToTheMergedLoad) {
    MirKit kit(kVs);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* a = ild(p, 16, 0);
    MIR_INST_KRV* b = ild(p, 20, 1);
    b->mirFlags2 |= SCM_MIRF2_ILD_END;
    op(p, EU_OP_FMOV, out(0), {r(16)}, 3);
    op(p, EU_OP_FMOV, out(1), {r(20)}, 3);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    ASSERT_EQ(allocateRegisters(sh), SCM_OK);
    colour(sh, {a, b}, {8, 12});
    EXPECT_EQ(scmMergeILD_krv(sh), SCM_OK);
    EXPECT_EQ(extra(a), 1u);
    EXPECT_NE(a->mirFlags2 & SCM_MIRF2_ILD_END, 0u);
}

// Without its table the pass changes nothing.
TEST(ScmMergeIld, OutOfMemoryChangesNothing) {
    MirKit kit(kVs);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* a = ild(p, 16, 0);
    MIR_INST_KRV* b = ild(p, 20, 1);
    op(p, EU_OP_FMOV, out(0), {r(16)}, 3);
    op(p, EU_OP_FMOV, out(1), {r(20)}, 3);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    ASSERT_EQ(allocateRegisters(sh), SCM_OK);
    colour(sh, {a, b}, {0, 4});
    const size_t live = kit.fake().liveBlocks();
    kit.fake().failAt(1);
    EXPECT_EQ(scmMergeILD_krv(sh), SCM_OK);
    kit.fake().failAt(0);
    EXPECT_EQ(extra(a), 0u);
    EXPECT_EQ(listOf(sh).size(), 4u);
    EXPECT_EQ(kit.fake().liveBlocks(), live);
    EXPECT_EQ(scmMergeILD_krv(sh), SCM_OK);
    EXPECT_EQ(extra(a), 1u);
    EXPECT_EQ(kit.fake().liveBlocks(), live);
}

// Seeded programs of the allocator kit with whole-vector loads in front:
// the loads' webs get physical registers that follow each other or not,
// in list order or not; the program runs the same in allocated mode.
TEST(ScmMergeIld, SeededProgramsRunTheSame) {
    uint32_t mergedAny = 0;
    for (uint32_t seed = 0; seed < 60; ++seed) {
        uint64_t x = seed * 0x9E3779B97F4A7C15ull + 5;
        auto pick = [&](uint32_t n) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return static_cast<uint32_t>(x % n);
        };
        MirKit kit(kVs);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        const uint32_t g = pick(2);
        const uint32_t n = 1 + pick(4);
        std::vector<MIR_INST_KRV*> loads;
        std::vector<uint32_t> phys;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t input = 4 * g + (pick(5) == 0 ? pick(4) : i);
            loads.push_back(ild(p, 200 + 4 * i, input, pick(6) == 0 ? 1u : 0u));
            phys.push_back(512 + 4 * i + (pick(5) == 0 ? 4u : 0u));
        }
        for (uint32_t i = 0; i < n; ++i)
            op(p, EU_OP_FMOV, out(8 + i), {r(loads[i]->dstReg)}, 3);
        AllocProgramOptions ao;
        ao.seed = seed;
        ao.items = 4 + pick(6);
        emitAllocProgram(p, ao);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        ASSERT_EQ(allocateRegisters(sh), SCM_OK) << seed;
        colour(sh, loads, phys);
        MirCompareOptions o;
        o.beforeAllocated = o.afterAllocated = true;
        o.inputSets = 3;
        const std::string before = mirProgramListing(sh);
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmMergeILD_krv(sh), SCM_OK); }, o))
            << "seed " << seed << "\n" << before;
        ASSERT_EQ(checkAllFlow(sh), "") << seed;
        mergedAny += extra(loads[0]) != 0 ? 1u : 0u;
    }
    EXPECT_GT(mergedAny, 10u);
}
