// The cell operations (UAV and thread-group shared memory) of the kit's
// shared table and of the MIR interpreter on top of it: worked stores,
// loads and reductions on the table itself; the plain and indexed forms of
// each UAV load and reduction give the same values; a reduction and a load
// of the same location see one cell; results of loads and global
// reductions are pending until a wait; what the model does not hold is
// refused by name.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/kit_memory.h"
#include "kit/mir_interpreter.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {
MIR_SRC_REG R(u32 r) { return MirKit::reg(r); }
MIR_SRC_REG I(u32 v) { return MirKit::imm(v); }

MIR_INST_KRV* uav(MIR_INST_KRV* m, u32 u, u32 mask, u32 run) {
    m->mirFlags2 = u | (mask << SCM_MIRF2_MEMWRITE_SHIFT);
    m->mirFlags |= static_cast<u64>(run) << SCM_MIRF_CHAN_SHIFT;
    return m;
}

struct CellRun {
    bool ok = false;
    std::string error;
    u32 v[8] = {};
    uint64_t pendingReads = 0;
    std::vector<MirEvent> effects;
};
CellRun run(const std::function<void(MirKit&)>& build, const std::function<void(MirInterpreter&)>& regs,
        bool pending = false) {
    MirKit kit;
    build(kit);
    kit.seal();
    MirInterpreter in;
    in.memory.seed = 5;
    in.pendingResults = pending;
    regs(in);
    CellRun r;
    r.ok = in.runRoutine(kit.shader());
    r.error = in.error;
    for (u32 c = 0; c < 8; ++c)
        r.v[c] = in.get(40 + c);
    r.pendingReads = in.pendingReads;
    r.effects = in.effects;
    return r;
}
}  // namespace

TEST(ScmKitCells, TheSharedTableWorkedExamples) {
    MirMemory mem;
    mem.seed = 3;
    u32 res[4] = {};
    std::vector<u32> effect;
    bool logged = false;
    std::string why;
    // A raw store of channels x and z at byte 8 of U3: cells at bytes 8 and 16.
    KitCellAccess st;
    st.op16 = 0x1817;   // STR_IND
    st.uav = 3;
    st.address = {8};
    st.channels = 5;
    st.values[0] = 0x11;
    st.values[2] = 0x33;
    ASSERT_TRUE(kitCellExecute(mem, st, res, &effect, &logged, &why)) << why;
    EXPECT_TRUE(logged);
    EXPECT_EQ(effect, (std::vector<u32>{3, 8, 0, 0x11, 2, 0x33}));
    EXPECT_EQ(mem.readCell({kCellGlobal, 3, 8, 0}), 0x11u);
    EXPECT_EQ(mem.readCell({kCellGlobal, 3, 16, 0}), 0x33u);
    // A raw load at byte 16 reads the second as its x; the plain form LDR alike.
    for (u32 op : {0x1815u, 0x1814u}) {
        KitCellAccess ld;
        ld.op16 = op;
        ld.uav = 3;
        ld.address = {16};
        ASSERT_TRUE(kitCellExecute(mem, ld, res, &effect, &logged, &why));
        EXPECT_FALSE(logged);
        EXPECT_EQ(res[0], 0x33u) << op;
    }
    // A structured load (element 2, byte 4): channel c at byte 4 + 4c of the element.
    mem.writeCell({kCellGlobal, 1, 2, 8, 0}, 0x77);
    KitCellAccess lds;
    lds.op16 = 0x1819;
    lds.uav = 1;
    lds.address = {2, 4};
    ASSERT_TRUE(kitCellExecute(mem, lds, res, &effect, &logged, &why));
    EXPECT_EQ(res[1], 0x77u);
    // A typed load names the channel: texel (3, 4) channel w.
    mem.writeCell({kCellGlobal, 2, 3, 4, 3}, 0x99);
    KitCellAccess ldt;
    ldt.op16 = 0x1810;
    ldt.uav = 2;
    ldt.address = {3, 4};
    ASSERT_TRUE(kitCellExecute(mem, ldt, res, &effect, &logged, &why));
    EXPECT_EQ(res[3], 0x99u);
    // A returning global add on U3 byte 8: old 0x11, new 0x16, logged with its code.
    KitCellAccess add;
    add.op16 = 0x18B0;   // GM_REDUI_IND
    add.uav = 3;
    add.address = {8};
    add.values[0] = 5;
    ASSERT_TRUE(kitCellExecute(mem, add, res, &effect, &logged, &why));
    EXPECT_EQ(res[0], 0x11u);
    EXPECT_EQ(mem.readCell({kCellGlobal, 3, 8, 0}), 0x16u);
    EXPECT_EQ(effect, (std::vector<u32>{0, 3, 8, 5}));
    // A shared compare-and-store without result: cell 7 holds 4; compare 4, new 9.
    mem.writeCell({kCellShared, 0, 7}, 4);
    KitCellAccess cas;
    cas.op16 = 0x1190;   // SM_REDU_IND
    cas.address = {7};
    cas.code = 6;
    cas.values[0] = 4;
    cas.newValue = 9;
    ASSERT_TRUE(kitCellExecute(mem, cas, res, &effect, &logged, &why));
    EXPECT_EQ(mem.readCell({kCellShared, 0, 7}), 9u);
    EXPECT_EQ(effect, (std::vector<u32>{6, 0, 7, 4, 9}));
    // Shared reads and writes: one dword per address.
    KitCellAccess wr;
    wr.op16 = 0x112B;
    wr.address = {20, 21};
    wr.values[0] = 0xA;
    wr.values[1] = 0xB;
    ASSERT_TRUE(kitCellExecute(mem, wr, res, &effect, &logged, &why));
    EXPECT_EQ(effect, (std::vector<u32>{20, 0xA, 21, 0xB}));
    KitCellAccess rd;
    rd.op16 = 0x112A;
    rd.address = {21, 20};
    ASSERT_TRUE(kitCellExecute(mem, rd, res, &effect, &logged, &why));
    EXPECT_EQ(res[0], 0xBu);
    EXPECT_EQ(res[1], 0xAu);
    // Synchronisations are logged with nothing; the timestamp is refused.
    KitCellAccess sync;
    sync.op16 = 0x1980;
    ASSERT_TRUE(kitCellExecute(mem, sync, res, &effect, &logged, &why));
    EXPECT_TRUE(logged);
    EXPECT_TRUE(effect.empty());
    KitCellAccess stamp = add;
    stamp.code = 12;
    EXPECT_FALSE(kitCellExecute(mem, stamp, res, &effect, &logged, &why));
    EXPECT_NE(why.find("not modelled"), std::string::npos);
    // Every opcode of the families has its operation; the forms no
    // translator makes have none.
    EXPECT_EQ(kitCellOp(0x1120), kCellOpNone);   // SM_RD_CONT
    EXPECT_EQ(kitCellOp(0x1141), kCellOpNone);   // SM_ST
    EXPECT_EQ(kitCellOp(0x18C0), kCellOpSync);
    EXPECT_EQ(kitCellOp(0x18E0), kCellOpSecondHalf);
}

TEST(ScmKitCells, TheCounterFormsReturnAllocatesBeforeAndConsumesAfter) {
    // U2's counter (its cell at address 0) holds 3. Allocate returns 3 and
    // leaves 4; consume then returns 3 (4 decremented) and leaves 3; a second
    // consume returns 2. An add of 0xFFFFFFFF (-1) still returns the old value.
    MirMemory mem;
    u32 res[4] = {};
    std::vector<u32> effect;
    bool logged = false;
    std::string why;
    const std::vector<u32> counter = {kCellGlobal, 2, 0, 0};
    mem.writeCell(counter, 3);
    struct Step {
        u32 code;
        u32 operand;
        u32 returned, after;
    };
    const Step steps[] = {{7, 0, 3, 4}, {8, 0, 3, 3}, {8, 0, 2, 2}, {0, 0xFFFFFFFFu, 2, 1}};
    for (const Step& st : steps) {
        KitCellAccess x;
        x.op16 = 0x18B0;   // GM_REDUI_IND
        x.uav = 2;
        x.address = {0};
        x.code = st.code;
        x.values[0] = st.operand;
        ASSERT_TRUE(kitCellExecute(mem, x, res, &effect, &logged, &why)) << why;
        EXPECT_EQ(res[0], st.returned) << "code " << st.code;
        EXPECT_EQ(mem.readCell(counter), st.after) << "code " << st.code;
    }
}

TEST(ScmKitCells, PlainAndIndexedFormsGiveTheSameValues) {
    // Each pair stores through one form and loads through the other (or
    // reduces), on one seed: the registers end the same.
    struct Pair {
        const char* what;
        u32 plain, indexed;
        bool reduction;
    };
    const Pair pairs[] = {
        {"LDT", EU_OP_LDT, EU_OP_LDT_IND, false},
        {"LDR", EU_OP_LDR, EU_OP_LDR_IND, false},
        {"LDS", EU_OP_LDS, EU_OP_LDS_IND, false},
        {"GM_REDUI", EU_OP_GM_REDUI, EU_OP_GM_REDUI_IND, true},
        {"SM_REDUI", EU_OP_SM_REDUI, EU_OP_SM_REDUI_IND, true},
    };
    for (const Pair& p : pairs) {
        u32 got[2][8] = {};
        for (int form = 0; form < 2; ++form) {
            const u32 op = form == 0 ? p.plain : p.indexed;
            CellRun r = run(
                [&](MirKit& k) {
                    if (p.reduction) {
                        MIR_INST_KRV* m = k.add(op, 40, {R(8), R(12)}, 2);
                        m->mirFlags |= 0ull << SCM_MIRF_REDU_SHIFT;   // add
                        if (op != EU_OP_SM_REDUI && op != EU_OP_SM_REDUI_IND)
                            uav(m, 1, 1, 1);
                        MIR_INST_KRV* again = k.add(op, 41, {R(8), R(12)}, 2);
                        if (op != EU_OP_SM_REDUI && op != EU_OP_SM_REDUI_IND)
                            uav(again, 1, 1, 1);
                    } else {
                        uav(k.add(op, 40, {R(8), I(0)}, 2), 2, 0xF, 3)->auxValue = 3;
                    }
                },
                [](MirInterpreter& in) {
                    in.set(8, 16);
                    in.set(9, 2);
                    in.set(12, 7);
                });
            ASSERT_TRUE(r.ok) << p.what << ": " << r.error;
            for (u32 c = 0; c < 8; ++c)
                got[form][c] = r.v[c];
            if (p.reduction) {
                // The second add sees the first: old + 7.
                EXPECT_EQ(r.v[1], r.v[0] + 7u) << p.what;
            }
        }
        for (u32 c = 0; c < 8; ++c)
            EXPECT_EQ(got[0][c], got[1][c]) << p.what << " channel " << c;
    }
}

TEST(ScmKitCells, AReductionAndALoadSeeOneCell) {
    // raw: load byte 8 of U1, add 5 there, load again: the second load is
    // the first plus 5. typed: the same at texel (3, 4), channel x.
    struct Case {
        const char* what;
        u32 load;
        u32 run;
    };
    const Case cases[] = {{"raw", EU_OP_LDR_IND, 1}, {"typed", EU_OP_LDT_IND, 3}, {"structured", EU_OP_LDS_IND, 3}};
    for (const Case& c : cases) {
        CellRun r = run(
            [&](MirKit& k) {
                uav(k.add(c.load, 40, {R(8), I(0)}, 2), 1, 1, c.run);
                uav(k.add(EU_OP_GM_REDU_IND, 0, {R(8), R(12)}, 2), 1, 1, c.run);
                uav(k.add(c.load, 44, {R(8), I(0)}, 2), 1, 1, c.run);
            },
            [](MirInterpreter& in) {
                in.set(8, 3);
                in.set(9, 4);
                in.set(12, 5);
            });
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        EXPECT_EQ(r.v[4], r.v[0] + 5u) << c.what;
        ASSERT_EQ(r.effects.size(), 1u) << c.what;
    }
    // A global compare-exchange takes its new value from the GM_EX after it.
    CellRun x = run(
        [](MirKit& k) {
            uav(k.add(EU_OP_STR_IND, 0, {R(8), R(12)}, 2), 1, 1, 1);
            MIR_INST_KRV* red = uav(k.add(EU_OP_GM_REDUI_IND, 40, {R(8), R(12)}, 2), 1, 1, 1);
            red->mirFlags |= 9ull << SCM_MIRF_REDU_SHIFT;
            MIR_INST_KRV* half = k.add(EU_OP_GM_EX, 0, {R(16)}, 2);
            red->mirFlags |= SCM_MIRF_GROUP_NEXT;
            red->groupLeader = half;
            uav(k.add(EU_OP_LDR_IND, 41, {R(8), I(0)}, 2), 1, 1, 1);
        },
        [](MirInterpreter& in) {
            in.set(8, 8);
            in.set(12, 0x55);
            in.set(16, 0x66);
        });
    ASSERT_TRUE(x.ok) << x.error;
    EXPECT_EQ(x.v[0], 0x55u);   // the old value
    EXPECT_EQ(x.v[1], 0x66u);   // equal to the compare value: replaced
}

TEST(ScmKitCells, LoadAndReductionResultsArePendingUntilAWait) {
    struct Case {
        const char* what;
        u32 op;
        bool isUav;
        bool pending;
    };
    const Case cases[] = {
        {"LDR_IND", EU_OP_LDR_IND, true, true},
        {"LDT", EU_OP_LDT, true, true},
        {"GM_REDUI_IND", EU_OP_GM_REDUI_IND, true, true},
        {"SM_RD_IND", EU_OP_SM_RD_IND, false, false},
    };
    for (const Case& c : cases) {
        for (bool wait : {false, true}) {
            CellRun r = run(
                [&](MirKit& k) {
                    MIR_INST_KRV* m = k.add(c.op, 20, {R(8), c.op == EU_OP_GM_REDUI_IND ? R(12) : I(0)}, 2);
                    if (c.isUav)
                        uav(m, 1, 1, 1);
                    MIR_INST_KRV* use = k.add(EU_OP_IADD, 40, {R(20), I(1)}, 2);
                    if (wait)
                        use->mirFlags |= SCM_MIRF_CHECK;
                },
                [](MirInterpreter& in) {
                    in.set(8, 4);
                    in.set(12, 1);
                },
                true);
            ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
            const bool poisoned = c.pending && !wait;
            EXPECT_EQ(r.pendingReads != 0, poisoned) << c.what << (wait ? " with a wait" : "");
            if (poisoned) {
                EXPECT_EQ(r.v[0], MirInterpreter::kPoison + 1u) << c.what;
            }
        }
    }
}

TEST(ScmKitCells, FormsTheModelDoesNotHoldAreRefused) {
    CellRun cont = run([](MirKit& k) { k.add(EU_OP_SM_RD_CONT, 40, {R(8), I(0)}, 2); },
                   [](MirInterpreter& in) { in.set(8, 1); });
    EXPECT_FALSE(cont.ok);
    EXPECT_NE(cont.error.find("not modelled"), std::string::npos) << cont.error;
    CellRun stamp = run(
        [](MirKit& k) {
            MIR_INST_KRV* m = uav(k.add(EU_OP_GM_REDUI_IND, 40, {R(8), R(12)}, 2), 1, 1, 1);
            m->mirFlags |= 12ull << SCM_MIRF_REDU_SHIFT;
        },
        [](MirInterpreter& in) {
            in.set(8, 1);
            in.set(12, 1);
        });
    EXPECT_FALSE(stamp.ok);
    EXPECT_NE(stamp.error.find("reduction operation 12"), std::string::npos) << stamp.error;
}
