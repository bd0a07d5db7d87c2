// The interpreter's strict forwarded-source mode: SFWD reads the member
// directly before it, IFWD, OPB and CC the nearest earlier member writing
// that kind (else a register), whatever register numbers the sources carry;
// a forward with no such member fails instead of reading a register. The
// default mode keeps reading by register number. Values are worked by hand.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kit/mir_compare.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {
MIR_SRC_REG R(u32 r) { return MirKit::reg(r); }
MIR_SRC_REG I(u32 v) { return MirKit::imm(v); }

// Links a into the same combination as b (a directly before b).
void join(MIR_INST_KRV* a, MIR_INST_KRV* b) {
    a->mirFlags |= SCM_MIRF_GROUP_NEXT;
    a->groupLeader = b;
}

MIR_INST_KRV* to(MIR_INST_KRV* m, u32 kind, u32 reg) {
    m->dstKind = kind;
    m->dstReg = reg;
    return m;
}

struct Outcome {
    bool ok = false;
    std::string error;
    u32 value = 0;
};
Outcome run(const std::function<void(MirKit&)>& build, bool strict) {
    MirKit k;
    build(k);
    k.seal();
    MirInterpreter in;
    in.strictForwards = strict;
    in.set(4, 10);
    in.set(8, 20);
    in.set(5, 0x555);   // what a forward read by number as a register finds
    in.set(9, 0x999);
    Outcome o;
    o.ok = in.runRoutine(k.shader());
    o.error = in.error;
    o.value = in.get(40);
    return o;
}
}  // namespace

TEST(ScmKitForwards, StrictModeReadsByKind) {
    struct Row {
        const char* what;
        std::function<void(MirKit&)> build;
        bool defaultOk;
        u32 byNumber;   // the default mode's value
        bool strictOk;
        u32 byKind;     // the strict mode's value
    };
    const Row rows[] = {
        {"two IFWD writers, the reader names the first's number",
         [](MirKit& k) {
             MIR_INST_KRV* a = to(k.add(EU_OP_IADD, 0, {R(4), I(1)}, 2), SCM_MK_IFWD, 5);    // 11 as IFWD 5
             MIR_INST_KRV* b = to(k.add(EU_OP_IADD, 0, {R(8), I(2)}, 2), SCM_MK_IFWD, 6);    // 22 as IFWD 6
             MIR_INST_KRV* c = k.add(EU_OP_IADD, 40, {MirKit::of(SCM_MK_IFWD, 5), I(100)}, 2);
             join(a, b);
             join(b, c);
         },
         true, 111, true, 122},
        {"OPB from a member writing a register (no OPB writer)",
         [](MirKit& k) {
             MIR_INST_KRV* a = k.add(EU_OP_IADD, 20, {R(4), I(3)}, 2);   // 13 into r20
             MIR_INST_KRV* c = k.add(EU_OP_IADD, 40, {MirKit::of(SCM_MK_OPB, 9), I(100)}, 2);
             join(a, c);
         },
         true, 0x999 + 100, true, 113},
        {"SFWD reads the member directly before, whatever it wrote",
         [](MirKit& k) {
             MIR_INST_KRV* a = to(k.add(EU_OP_IADD, 0, {R(4), I(4)}, 2), SCM_MK_SFWD, 0);   // 14
             MIR_INST_KRV* b = k.add(EU_OP_IADD, 24, {R(8), I(5)}, 2);                        // 25 into r24
             MIR_INST_KRV* c = k.add(EU_OP_IADD, 40, {MirKit::of(SCM_MK_SFWD, 0), I(100)}, 2);
             join(a, b);
             join(b, c);
         },
         true, 114, true, 125},
        {"CC with no member before it",
         [](MirKit& k) { k.add(EU_OP_IADD, 40, {MirKit::of(SCM_MK_CC, 5), I(100)}, 2); },
         true, 0x555 + 100, false, 0},
        {"IFWD from a member that writes nothing",
         [](MirKit& k) {
             MIR_INST_KRV* a = k.add(EU_OP_SYNC, 2);
             MIR_INST_KRV* c = k.add(EU_OP_IADD, 40, {MirKit::of(SCM_MK_IFWD, 9), I(100)}, 2);
             join(a, c);
         },
         true, 0x999 + 100, false, 0},
    };
    for (const Row& r : rows) {
        const Outcome d = run(r.build, false);
        EXPECT_EQ(d.ok, r.defaultOk) << r.what << ": " << d.error;
        if (d.ok && r.defaultOk) {
            EXPECT_EQ(d.value, r.byNumber) << r.what << " (by number)";
        }
        const Outcome s = run(r.build, true);
        EXPECT_EQ(s.ok, r.strictOk) << r.what << ": " << s.error;
        if (s.ok && r.strictOk) {
            EXPECT_EQ(s.value, r.byKind) << r.what << " (by kind)";
        }
        if (!r.strictOk) {
            EXPECT_NE(s.error.find("forward"), std::string::npos) << r.what << ": " << s.error;
        }
    }
}

TEST(ScmKitForwards, RepetitionsReadTheirChannel) {
    // A repeated IFWD writer of three channels; the reader repeated too:
    // repetition k reads channel k of the writer, a broadcast one channel 0.
    auto build = [](bool broadcast) {
        return [broadcast](MirKit& k) {
            MIR_INST_KRV* a = to(k.add(EU_OP_IADD, 0, {R(4), I(1)}, 2), SCM_MK_IFWD, 12);
            a->auxValue = 2;
            MIR_SRC_REG f = MirKit::of(SCM_MK_IFWD, 33);   // a number no member wrote
            if (broadcast)
                f.chanBits |= SCM_CHAN_BROADCAST;
            MIR_INST_KRV* c = k.add(EU_OP_IADD, 40, {f, I(0)}, 2);
            c->auxValue = 2;
            join(a, c);
        };
    };
    for (bool broadcast : {false, true}) {
        MirKit k;
        build(broadcast)(k);
        k.seal();
        MirInterpreter in;
        in.strictForwards = true;
        for (u32 c = 0; c < 3; ++c)
            in.set(4 + c, 10 * (c + 1));
        ASSERT_TRUE(in.runRoutine(k.shader())) << in.error;
        for (u32 c = 0; c < 3; ++c)
            EXPECT_EQ(in.get(40 + c), broadcast ? 11u : 10 * (c + 1) + 1) << broadcast << " channel " << c;
    }
}

TEST(ScmKitForwards, TheComparisonTakesTheMode) {
    // A program whose forward is right by kind (the nearest IFWD writer) and
    // wrong by number (an earlier writer of the number it names): strict
    // comparison with the plain program agrees, the default does not.
    auto plain = [](MirKit& k) {
        k.add(EU_OP_IADD, 20, {R(4), I(1)}, 2);
        k.add(EU_OP_IADD, SCM_REG_OUTPUT_BASE, {R(20), I(100)}, 2);
    };
    auto combined = [](MirKit& k) {
        MIR_INST_KRV* a = to(k.add(EU_OP_IADD, 0, {R(4), I(50)}, 2), SCM_MK_IFWD, 7);
        MIR_INST_KRV* b = to(k.add(EU_OP_IADD, 0, {R(4), I(1)}, 2), SCM_MK_IFWD, 0);
        MIR_INST_KRV* c = k.add(EU_OP_IADD, SCM_REG_OUTPUT_BASE, {MirKit::of(SCM_MK_IFWD, 7), I(100)}, 2);
        join(a, b);
        join(b, c);
    };
    MirKit a, b;
    plain(a);
    combined(b);
    a.seal();
    b.seal();
    MirCompareOptions o;
    o.strictForwards = true;
    EXPECT_TRUE(mirSameResults(a.shader(), b.shader(), o));
    EXPECT_FALSE(mirSameResults(a.shader(), b.shader()));
}
