// The usage walk's vector groups on hand-built MIR: the group numbers,
// widths and whole-group marks every definition has after the walk, and the
// definitions each read is chained to, for group numbers spread over the
// 16-bit range (a high one first, low ones after it, a counter that has
// passed 65535, whose new numbers skip those live groups hold) and more new
// groups than a small index holds.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/dataflow_oracle.h"
#include "scm_dfa.h"

using namespace scmkit;

namespace {

DEFINITIONS_LIST_KRV* defs(MirKit& kit) { return kit.shader()->compileState->defs; }
USES_LIST_KRV* uses(MirKit& kit) { return kit.shader()->compileState->uses; }

// The definitions whose usage chains hold a usage by m.
std::set<uint32_t> readBy(MirKit& kit, const MIR_INST_KRV* m) {
    std::set<uint32_t> out;
    for (uint32_t i = 0; i < defs(kit)->count; ++i)
        for (uint32_t u = defs(kit)->defs[i].firstUse; u != SCM_NONE; u = uses(kit)->uses[u].nextOfDef)
            if (uses(kit)->uses[u].inst == m)
                out.insert(i);
    return out;
}

constexpr uint32_t kWriters = 40;   // W0..W39 write r4..r163, four channels each
constexpr int kX = kWriters, kY = kWriters + 1, kV = kWriters + 2, kZ = kWriters + 3, kU = kWriters + 4,
              kAll = kWriters + 5;

uint32_t wReg(uint32_t k) { return 4 + 4 * k; }

// One group number per writer instruction as the walk finds them (the
// definition table's own numbers are replaced by the row's); Z writes one
// channel and is in no group, U is never read.
struct Row {
    const char* what;
    uint32_t counter;      // the next new group's number
    uint32_t w0, wLast;    // W0's and W39's numbers; W1..W38 have 1..38, W2 shares W1's
    uint32_t x, y, v, u;
};

}  // namespace

TEST(ScmDuChainGroups, GroupsAfterTheWalkForNumbersAcrossTheRange) {
    const Row rows[] = {
        {"numbers below the counter; the walk's 43 new groups outgrow a small index", 44, 0, 39, 40, 41, 42, 43},
        {"a high number first, then low ones, the counter above the high one", 60001, 60000, 39, 40, 41, 42,
         59999},
        {"the counter past 65535: new numbers low, old ones high, pushed first and last", 65536 + 100, 65000,
         64000, 40, 41, 42, 65535},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        std::vector<MIR_INST_KRV*> writer(kAll);
        for (uint32_t k = 0; k < kWriters; ++k) {
            writer[k] = p.movImm(0, wReg(k), k);
            writer[k]->auxValue = 3;
        }
        writer[kX] = p.movImm(0, 200, 1);   // r200, r201
        writer[kX]->auxValue = 1;
        writer[kY] = p.movImm(0, 202, 2);   // r202, r203
        writer[kY]->auxValue = 1;
        writer[kV] = p.movImm(0, 208, 3);   // r208..r211
        writer[kV]->auxValue = 3;
        writer[kZ] = p.movImm(0, 209, 4);   // r209 again, one channel
        writer[kU] = p.movImm(0, 180, 5);   // r180..r183, never read
        writer[kU]->auxValue = 3;

        // The reads in program order: the instruction and the (writer,
        // register) definitions it reads.
        struct Read {
            MIR_INST_KRV* inst;
            std::vector<std::pair<int, uint32_t>> reads;
        };
        std::vector<Read> reads;
        auto read = [&](uint32_t reg, bool vector, std::vector<std::pair<int, uint32_t>> expected) {
            MIR_INST_KRV* m = p.alu(0, SCM_REG_OUTPUT_BASE, reg);
            m->auxValue = vector ? 3 : 0;
            reads.push_back({m, std::move(expected)});
        };
        auto allFour = [&](int w) {
            std::vector<std::pair<int, uint32_t>> out;
            for (uint32_t c = 0; c < 4; ++c)
                out.push_back({w, wReg(static_cast<uint32_t>(w)) + c});
            return out;
        };
        read(wReg(0) + 2, false, {{0, wReg(0) + 2}});
        for (uint32_t k = kWriters; k-- > 0;)
            read(wReg(k), true, allFour(static_cast<int>(k)));
        read(200, true, {{kX, 200}, {kX, 201}, {kY, 202}, {kY, 203}});
        read(208, true, {{kV, 208}, {kZ, 209}, {kV, 210}, {kV, 211}});
        read(wReg(1), false, {{1, wReg(1)}});
        read(wReg(kWriters - 1), true, allFour(kWriters - 1));
        read(209, false, {{kZ, 209}});

        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        ASSERT_EQ(checkAllFlow(sh), "");
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
        ASSERT_EQ(scmBuildDefsTable_krv(sh), SCM_OK);

        std::vector<int> initial(kAll, -1);   // -1: in no group
        for (uint32_t k = 1; k + 1 < kWriters; ++k)
            initial[k] = static_cast<int>(k);
        initial[2] = 1;
        initial[0] = static_cast<int>(row.w0);
        initial[kWriters - 1] = static_cast<int>(row.wLast);
        initial[kX] = static_cast<int>(row.x);
        initial[kY] = static_cast<int>(row.y);
        initial[kV] = static_cast<int>(row.v);
        initial[kU] = static_cast<int>(row.u);

        // The row's numbers on the vector members; every other definition
        // (Z, the outputs) is in no group.
        std::map<const MIR_INST_KRV*, int> writerOf;
        for (int w = 0; w < kAll; ++w)
            writerOf[writer[w]] = w;
        DEFINITIONS_LIST_KRV* d = defs(kit);
        uint32_t members = 0;
        for (uint32_t i = 0; i < d->count; ++i) {
            DEFINITION_KRV& def = d->defs[i];
            auto it = writerOf.find(def.inst);
            const bool member = it != writerOf.end() && initial[it->second] >= 0;
            ASSERT_EQ((def.flags & SCM_DEF_VECTOR_MEMBER) != 0, member) << "definition " << i;
            if (member) {
                def.group = static_cast<u16>(initial[it->second]);
                ++members;
            }
        }
        ASSERT_EQ(members, 4 * kWriters + 2 + 2 + 4 + 4);
        sh->compileState->groupCounter = row.counter;

        ASSERT_EQ(scmFindDuChains_krv(sh), SCM_OK);

        for (const Read& r : reads) {
            std::set<uint32_t> expected;
            for (const auto& [w, reg] : r.reads) {
                const uint32_t i = scmFindDefForInst_krv(sh, reg, writer[w], 1);
                ASSERT_NE(i, SCM_NONE);
                expected.insert(i);
            }
            EXPECT_EQ(readBy(kit, r.inst), expected) << "read of r" << r.inst->src[0].regNum;
        }

        // Worked through by hand: the j-th four-channel read (from 0) makes
        // group n(j). W39..W0 are read as j = 0..39, W39 again as j = 42;
        // W2's read moves W1 with it and W1's read moves both again; the r200
        // read gathers X and Y (j = 40), the r208 read V and Z (j = 41).
        // One-channel reads of W0, W1 and Z take the mark off W0, the W1/W2
        // group and the V/Z group; X and Y are widened from two channels to
        // four, Z from one. U keeps its number and its mark.
        auto n = [&](uint32_t j) { return static_cast<int>((row.counter + j) & 0xFFFFu); };
        std::vector<int> group(kAll);
        std::vector<bool> whole(kAll, true);
        for (uint32_t k = 3; k + 1 < kWriters; ++k)
            group[k] = n(kWriters - 1 - k);
        group[kWriters - 1] = n(42);
        group[1] = group[2] = n(38);
        group[0] = n(39);
        group[kX] = group[kY] = n(40);
        group[kV] = group[kZ] = n(41);
        group[kU] = static_cast<int>(row.u);
        for (int w : {0, 1, 2, kX, kY, kV, kZ})
            whole[w] = false;
        EXPECT_EQ(sh->compileState->groupCounter, row.counter + 43);

        for (uint32_t i = 0; i < d->count; ++i) {
            const DEFINITION_KRV& def = d->defs[i];
            auto it = writerOf.find(def.inst);
            if (it == writerOf.end())
                continue;
            const int w = it->second;
            SCOPED_TRACE("definition " + std::to_string(i) + " of writer " + std::to_string(w) + ", r" +
                         std::to_string(def.reg));
            ASSERT_TRUE(def.flags & SCM_DEF_VECTOR_MEMBER);
            EXPECT_EQ(def.group, static_cast<uint32_t>(group[w]));
            EXPECT_EQ((def.flags & SCM_DEF_WIDTH_MASK) >> SCM_DEF_WIDTH_SHIFT, 4u);
            EXPECT_EQ((def.flags2 & SCM_DEF2_WHOLE_GROUP_USE) != 0, whole[w]);
        }
    }
}

// Once the counter has passed 65535 its 16-bit numbers come round again: a
// new group must not take a number a live group still holds, or two
// unrelated vectors become one group. A holds 5 and B 6; the counter stands
// on 65536 + 5. The read of B makes B's new group: 5 is A's and 6 B's own,
// so it is 7; the read of A then takes 8. Without the skip B would join A
// in group 5.
TEST(ScmDuChainGroups, WrappedCounterSkipsNumbersLiveGroupsHold) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* a = p.movImm(0, 4, 1);   // r4..r7
    a->auxValue = 3;
    MIR_INST_KRV* b = p.movImm(0, 8, 2);   // r8..r11
    b->auxValue = 3;
    MIR_INST_KRV* readB = p.alu(0, SCM_REG_OUTPUT_BASE, 8);
    readB->auxValue = 3;
    MIR_INST_KRV* readA = p.alu(0, SCM_REG_OUTPUT_BASE + 4, 4);
    readA->auxValue = 3;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    ASSERT_EQ(checkAllFlow(sh), "");
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmBuildDefsTable_krv(sh), SCM_OK);
    DEFINITIONS_LIST_KRV* d = defs(kit);
    uint32_t members = 0;
    for (uint32_t i = 0; i < d->count; ++i) {
        DEFINITION_KRV& def = d->defs[i];
        if (def.inst == a || def.inst == b) {
            ASSERT_TRUE(def.flags & SCM_DEF_VECTOR_MEMBER);
            def.group = def.inst == a ? 5 : 6;
            ++members;
        }
    }
    ASSERT_EQ(members, 8u);
    sh->compileState->groupCounter = 65536 + 5;

    ASSERT_EQ(scmFindDuChains_krv(sh), SCM_OK);

    for (uint32_t i = 0; i < d->count; ++i) {
        const DEFINITION_KRV& def = d->defs[i];
        if (def.inst != a && def.inst != b)
            continue;
        SCOPED_TRACE("r" + std::to_string(def.reg));
        EXPECT_EQ(def.group, def.inst == b ? 7u : 8u);
    }
    EXPECT_EQ(sh->compileState->groupCounter, 65536u + 9u);
    std::set<uint32_t> fromB, fromA;
    for (uint32_t c = 0; c < 4; ++c) {
        fromB.insert(scmFindDefForInst_krv(sh, 8 + c, b, 1));
        fromA.insert(scmFindDefForInst_krv(sh, 4 + c, a, 1));
    }
    EXPECT_EQ(readBy(kit, readB), fromB);
    EXPECT_EQ(readBy(kit, readA), fromA);
}
