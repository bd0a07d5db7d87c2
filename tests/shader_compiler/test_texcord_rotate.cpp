// Texture-coordinate move rotation: copies between the shader's temporaries
// and the translation's are renamed away, moved around, shared or left, and
// every program runs the same on the interpreter before and after the pass.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "copy_pass_util.h"
#include "scm_dfa.h"
#include "scm_hiropt.h"

using namespace scmkit;
using namespace copytest;

namespace {

constexpr uint32_t kT = 4100;   // a translation temporary
constexpr uint32_t kR0 = 0;     // r0.x

int32_t rotate(SCM_SHADER_INFO_KRV* sh) { return scmTexcordRotate_krv(sh); }

::testing::AssertionResult sameAcrossPass(MirKit& kit, const MirCompareOptions& o = MirCompareOptions()) {
    return mirSameResults(kit.shader(), [&] { EXPECT_EQ(rotate(kit.shader()), SCM_OK); }, o);
}

}  // namespace

TEST(ScmTexcordRotate, ShaderTempCopyOfALocalValueIsComputedInPlace) {
    // t = c0 + c1; r0.x = FMOV t; o0 = r0.x * c2: t's definition writes r0.x,
    // the copy becomes r0.x = FMOV r0.x and is deleted.
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* def = op(p, EU_OP_FADD, kT, {k(0), k(1)});
    MIR_INST_KRV* copy = fmov(p, kR0, kT);
    MIR_INST_KRV* use = op(p, EU_OP_FMUL, out(0), {r(kR0), k(2)});
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    EXPECT_TRUE(sameAcrossPass(kit));
    EXPECT_FALSE(inList(kit, copy));
    EXPECT_EQ(def->dstReg, kR0);
    EXPECT_EQ(use->src[0].regNum, kR0);
}

TEST(ScmTexcordRotate, ChannelSelectorsFollowTheNewNumber) {
    // t is channel 3 of its group and says so in its selectors; r0.y takes
    // its place: the selectors then name channel 1 (the interpreter refuses
    // an operand whose selector disagrees with its number).
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* def = op(p, EU_OP_FADD, kT + 3, {k(0), k(1)});
    def->dstFlags = 3u << SCM_DSTF_CHAN_SHIFT;
    MIR_INST_KRV* copy = fmov(p, kR0 + 1, kT + 3);
    copy->src[0].chanBits = 3u << SCM_CHAN_SEL_SHIFT;
    op(p, EU_OP_FMUL, out(0), {r(kR0 + 1), k(2)});
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    EXPECT_TRUE(sameAcrossPass(kit));
    EXPECT_FALSE(inList(kit, copy));
    EXPECT_EQ(def->dstReg, kR0 + 1);
    EXPECT_EQ((def->dstFlags & SCM_DSTF_CHAN_MASK) >> SCM_DSTF_CHAN_SHIFT, 1u);
}

TEST(ScmTexcordRotate, CopiesThatMustStay) {
    // Each row builds a program holding one candidate copy that the pass
    // must leave; the program still computes the same.
    struct Row {
        const char* name;
        std::function<MIR_INST_KRV*(FlowProgram&)> build;   // returns the copy
        bool run;                                          // the interpreter models it
    } rows[] = {
        {"source computed in another block",
         [](FlowProgram& p) {
             op(p, EU_OP_FADD, kT, {k(0), k(1)});
             split(p);
             MIR_INST_KRV* c = fmov(p, kR0, kT);
             op(p, EU_OP_FMUL, out(0), {r(kR0), k(2)});
             return c;
         },
         true},
        {"destination written again elsewhere",
         [](FlowProgram& p) {
             op(p, EU_OP_FADD, kT, {k(0), k(1)});
             MIR_INST_KRV* c = fmov(p, kR0, kT);
             op(p, EU_OP_FMUL, out(0), {r(kR0), k(2)});
             op(p, EU_OP_FADD, kR0, {k(3), k(4)});
             op(p, EU_OP_FMUL, out(1), {r(kR0), k(2)});
             return c;
         },
         true},
        {"source is a constant load",
         [](FlowProgram& p) {
             op(p, EU_OP_CLD, kT, {k(5)});
             MIR_INST_KRV* c = fmov(p, kR0, kT);
             op(p, EU_OP_FMUL, out(0), {r(kR0), k(2)});
             return c;
         },
         true},
        {"source is a sample",
         [](FlowProgram& p) {
             MIR_INST_KRV* s = op(p, EU_OP_SAMP, kT, {k(0)});
             s->texWord = 1;
             MIR_INST_KRV* c = fmov(p, kR0, kT);
             op(p, EU_OP_FMUL, out(0), {r(kR0), k(2)});
             return c;
         },
         false},
        {"source predicated",
         [](FlowProgram& p) {
             op(p, EU_OP_FADD, kT, {k(0), k(1)});
             MIR_INST_KRV* g = op(p, EU_OP_FADD, kT, {k(3), k(1)});
             g->pred[SCM_PRED_GUARD] = {4100, 1, 0};
             MIR_INST_KRV* c = fmov(p, kR0, kT);
             op(p, EU_OP_FMUL, out(0), {r(kR0), k(2)});
             return c;
         },
         false},
    };
    for (const Row& row : rows) {
        MirKit kit;
        FlowProgram p(kit);
        MIR_INST_KRV* copy = row.build(p);
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK) << row.name;
        if (row.run)
            EXPECT_TRUE(sameAcrossPass(kit)) << row.name;
        else
            EXPECT_EQ(rotate(kit.shader()), SCM_OK) << row.name;
        EXPECT_TRUE(inList(kit, copy)) << row.name;
        EXPECT_EQ(copy->dstReg, kR0) << row.name;
        EXPECT_EQ(copy->src[0].regNum, kT) << row.name;
    }
}

namespace {

// A loop whose body computes s, reads d (last iteration's copy), copies s
// into d. d's copy feeds a repeated reader after the loop, so d's web cannot
// take a fresh temporary and the definition of s has to move below the
// reader. `reader` adapts the reader of d.
struct LoopCase {
    MirKit kit;
    MIR_INST_KRV* def = nullptr;
    MIR_INST_KRV* reader = nullptr;
    MIR_INST_KRV* copy = nullptr;
    static constexpr uint32_t kD = 4, kY = 8, kX = 12, kN = 16, kS = 4096;
    explicit LoopCase(const std::function<void(MIR_INST_KRV*)>& adapt) {
        FlowProgram p(kit);
        op(p, EU_OP_FADD, kY, {k(0), k(1)});
        op(p, EU_OP_FADD, kD + 1, {k(2), k(1)});
        p.movImm(0, kN, 0);
        MIR_INST_KRV* head = op(p, EU_OP_FADD, kX, {k(3), k(3)});
        def = op(p, EU_OP_FADD, kS, {r(kY), k(4)});
        reader = op(p, EU_OP_FADD, kX, {r(kD), r(kX)});
        adapt(reader);
        copy = fmov(p, kD, kS);
        op(p, EU_OP_IADD, kN, {r(kN), MirKit::imm(1)});
        MIR_INST_KRV* back = p.cond(0, SCM_FLOW_COND_BRANCH, kN, SCM_CMP_LT, 3);
        back->branchTarget = head;
        op(p, EU_OP_FADD, out(0), {r(kD), k(5)}, 1);   // reads d and d + 1
        op(p, EU_OP_FMUL, out(1), {r(kX), k(6)});
        p.link();
        if (buildAll(kit.shader()) != SCM_OK)
            ADD_FAILURE() << "blocks";
    }
    // d holds a value when the loop starts (a shader input of r1.x).
    MirCompareOptions options() const {
        MirCompareOptions o;
        o.setUp = [](int set, MirInterpreter& in) { in.set(kD, mirInputValue(set, SCM_MK_R, kD)); };
        return o;
    }
};

}  // namespace

TEST(ScmTexcordRotate, DefinitionMovesBelowAReaderOnlyWhenNothingJumpedTouchesIt) {
    struct Row {
        const char* name;
        std::function<void(MIR_INST_KRV*)> adapt;
        bool moves;
    } rows[] = {
        {"reader jumped cleanly", [](MIR_INST_KRV*) {}, true},
        {"reader overwrites the definition's source", [](MIR_INST_KRV* m) { m->dstReg = LoopCase::kY; }, false},
        {"reader reads the moved value", [](MIR_INST_KRV* m) { m->src[1] = r(LoopCase::kS); }, false},
        {"reader writes a predicate numbered like the source",
         [](MIR_INST_KRV* m) {
             m->opcode = EU_OP_FCMP;
             m->compareMode = SCM_CMP_LT;
             m->dstKind = SCM_MK_P;
             m->dstReg = LoopCase::kY;
         },
         false},
    };
    for (const Row& row : rows) {
        LoopCase c(row.adapt);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(sameAcrossPass(c.kit, c.options())) << row.name;
        EXPECT_EQ(inList(c.kit, c.copy), !row.moves) << row.name;
        if (row.moves) {
            EXPECT_EQ(c.reader->next, c.def) << row.name << ": the definition stands right below the reader";
            EXPECT_EQ(c.def->dstReg, LoopCase::kD) << row.name;
        } else {
            EXPECT_EQ(c.def->next, c.reader) << row.name;
            EXPECT_EQ(c.def->dstReg, LoopCase::kS) << row.name;
        }
    }
}

TEST(ScmTexcordRotate, RunOfCopiesSharesAnEarlierIdenticalRun) {
    // s0..s3 are loaded (their webs cannot be renamed) and read by a repeated
    // instruction; c..c+3 = FMOV s0..s3 earlier, d..d+3 = FMOV s0..s3 later
    // feed one repeated reader U: U reads c, the later run becomes four
    // self-moves and goes.
    MirKit kit;
    FlowProgram p(kit);
    constexpr uint32_t s = 8, c = 4200, d = 4300;
    for (uint32_t i = 0; i < 4; ++i)
        op(p, EU_OP_CLD, s + i, {k(10 + i)});
    for (uint32_t i = 0; i < 4; ++i)
        fmov(p, c + i, s + i);
    op(p, EU_OP_FADD, out(1), {r(s), k(1)}, 3);
    std::vector<MIR_INST_KRV*> later;
    for (uint32_t i = 0; i < 4; ++i)
        later.push_back(fmov(p, d + i, s + i));
    MIR_INST_KRV* user = op(p, EU_OP_FMUL, out(0), {r(d), k(2)}, 3);
    op(p, EU_OP_FADD, out(2), {r(c), k(3)}, 3);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    EXPECT_TRUE(sameAcrossPass(kit));
    EXPECT_EQ(user->src[0].regNum, c);
    for (MIR_INST_KRV* m : later)
        EXPECT_FALSE(inList(kit, m));
    EXPECT_EQ(count(kit, EU_OP_FMOV), 4u) << "the earlier run stays";
}

TEST(ScmTexcordRotate, SharingNeedsOneGroupAndTheWholeRun) {
    // As above, with the earlier run misplaced or the reader covering less.
    struct Row {
        const char* name;
        uint32_t c;          // first earlier temporary
        uint32_t repeat;     // repeat count of the reader
    } rows[] = {{"earlier run crosses a group", 4201, 3}, {"reader repeats over three", 4200, 2}};
    for (const Row& row : rows) {
        MirKit kit;
        FlowProgram p(kit);
        constexpr uint32_t s = 8, d = 4300;
        for (uint32_t i = 0; i < 4; ++i)
            op(p, EU_OP_CLD, s + i, {k(10 + i)});
        for (uint32_t i = 0; i < 4; ++i)
            fmov(p, row.c + i, s + i);
        op(p, EU_OP_FADD, out(1), {r(s), k(1)}, 3);
        for (uint32_t i = 0; i < 4; ++i)
            fmov(p, d + i, s + i);
        MIR_INST_KRV* user = op(p, EU_OP_FMUL, out(0), {r(d), k(2)}, row.repeat);
        for (uint32_t i = 0; i < 4; ++i)
            op(p, EU_OP_FADD, out(2) + i, {r(row.c + i), k(3)});
        if (row.repeat < 3)
            op(p, EU_OP_FADD, out(3), {r(d + 3), k(3)});
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK) << row.name;
        EXPECT_TRUE(sameAcrossPass(kit)) << row.name;
        EXPECT_EQ(user->src[0].regNum, d) << row.name;
        EXPECT_EQ(count(kit, EU_OP_FMOV), 8u) << row.name;
    }
}

TEST(ScmTexcordRotate, OnlyTrueSelfMovesAreDeleted) {
    struct Row {
        const char* name;
        std::function<void(MIR_INST_KRV*)> shape;
        bool deleted;
    } rows[] = {
        {"FMOV onto itself", [](MIR_INST_KRV*) {}, true},
        {"partial-precision FMOV onto itself", [](MIR_INST_KRV* m) { m->dstResultMod = 2; }, true},
        {"saturating FMOV onto itself", [](MIR_INST_KRV* m) { m->dstResultMod = 1; }, false},
        {"scaled FMOV onto itself", [](MIR_INST_KRV* m) { m->dstShift = 1; }, false},
        {"negating FMOV onto itself", [](MIR_INST_KRV* m) { m->src[0].modifier = SCM_MIRMOD_NEG; }, false},
        {"guarded FMOV onto itself", [](MIR_INST_KRV* m) { m->pred[SCM_PRED_GUARD] = {4100, 1, 0}; }, false},
        {"MOV of a predicate onto itself",
         [](MIR_INST_KRV* m) {
             m->opcode = EU_OP_MOV;
             m->dstKind = SCM_MK_P;
             m->src[0].kind = SCM_MK_P;
         },
         true},
        {"MOV from a register into the predicate of that number",
         [](MIR_INST_KRV* m) {
             m->opcode = EU_OP_MOV;
             m->dstKind = SCM_MK_P;
         },
         false},
    };
    for (const Row& row : rows) {
        MirKit kit;
        FlowProgram p(kit);
        op(p, EU_OP_FADD, 8, {k(0), k(1)});
        MIR_INST_KRV* m = fmov(p, 8, 8);
        row.shape(m);
        op(p, EU_OP_FADD, out(0), {r(8), k(1)});
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK) << row.name;
        EXPECT_EQ(rotate(kit.shader()), SCM_OK) << row.name;
        EXPECT_EQ(inList(kit, m), !row.deleted) << row.name;
    }
}

namespace {

// A seeded straight-line program in up to three blocks: each value is
// computed once from constants and earlier values, and reaches its readers
// through a copy of either direction (the shader's temporary copied into a
// translation temporary, or the reverse); some readers repeat over a group,
// some values are loaded. Every value is summed into an output.
struct Generated {
    MirKit kit;
    std::vector<MIR_INST_KRV*> copies;
    explicit Generated(uint32_t seed) {
        uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
        auto pick = [&](uint32_t n) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return static_cast<uint32_t>(x % n);
        };
        FlowProgram p(kit);
        std::vector<uint32_t> values;   // registers readers take
        uint32_t shaderNext = 8, transNext = 4096;
        const uint32_t n = 6 + pick(10);
        for (uint32_t i = 0; i < n; ++i) {
            if (pick(5) == 0)
                split(p);
            auto operand = [&]() { return values.empty() || pick(3) == 0 ? k(pick(8)) : r(values[pick(values.size())]); };
            const bool caseA = pick(2) == 0;
            const uint32_t def = caseA ? shaderNext : transNext;
            const uint32_t use = caseA ? transNext : shaderNext;
            shaderNext += 4;
            transNext += 4;
            if (pick(6) == 0)
                op(p, EU_OP_CLD, def, {k(20 + pick(8))});
            else
                op(p, pick(2) ? EU_OP_FADD : EU_OP_FMUL, def, {operand(), operand()});
            if (pick(4) == 0)
                op(p, EU_OP_FADD, def + 40000, {r(def), k(1)});   // a second reader of the source
            copies.push_back(fmov(p, use, def));
            values.push_back(use);
        }
        for (uint32_t i = 0; i < values.size(); ++i)
            op(p, EU_OP_FADD, out(i % 8) + (i / 8) % 4, {r(values[i]), k(3)});
        p.link();
        if (buildAll(kit.shader()) != SCM_OK)
            ADD_FAILURE() << "blocks";
    }
};

}  // namespace

TEST(ScmTexcordRotate, SeededProgramsWithCopiesRunTheSame) {
    uint32_t removed = 0, total = 0;
    for (uint32_t seed = 0; seed < 200; ++seed) {
        Generated g(seed);
        if (HasFatalFailure())
            return;
        MirCompareOptions o;
        o.inputSets = 4;
        o.compareAllWritten = false;
        EXPECT_TRUE(sameAcrossPass(g.kit, o)) << "seed " << seed;
        EXPECT_EQ(checkAllFlow(g.kit.shader()), "") << "seed " << seed;
        for (MIR_INST_KRV* c : g.copies)
            removed += inList(g.kit, c) ? 0u : 1u;
        total += static_cast<uint32_t>(g.copies.size());
        if (HasFailure())
            break;
    }
    EXPECT_GT(removed, total / 4) << "the programs exercised the renaming";
    EXPECT_LT(removed, total) << "and the refusals";
}

TEST(ScmTexcordRotate, OutOfMemoryEndsThePassCleanly) {
    for (uint64_t n = 1;; ++n) {
        MirKit kit;
        FlowProgram p(kit);
        op(p, EU_OP_FADD, kT, {k(0), k(1)});
        fmov(p, kR0, kT);
        op(p, EU_OP_FMUL, out(0), {r(kR0), k(2)});
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        const size_t live = kit.fake().liveBlocks();
        const size_t listed = kit.list().size();
        kit.fake().failAt(n);
        const int32_t r = rotate(kit.shader());
        kit.fake().failAt(0);
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "allocation " << n << ": the pass frees what it took";
        if (r == SCM_OK) {
            EXPECT_GT(n, 1u);
            break;
        }
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "allocation " << n;
        EXPECT_EQ(kit.list().size(), listed) << "allocation " << n << ": nothing changed";
        ASSERT_LT(n, 200u);
    }
}
