// Register renaming of webs: the cases of one web and its companions (each
// run on the interpreter before and after), the numbering, sets that cannot
// move into one register, seeded programs with calls, loops and returns, and
// running out of memory at every allocation of the pass.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "copy_pass_util.h"
#include "kit/program_gen.h"
#include "scm_dfa.h"
#include "scm_redundancy.h"

using namespace scmkit;
using namespace copytest;

namespace {

constexpr uint32_t kNew = SCM_REG_RENAMED_BASE;   // 0xE000, first new vector register

// The result is kept first, then the webs are dropped whether the pass succeeded or failed. A
// second run therefore builds its webs from the rewritten program, and the block counts of the
// memory test see nothing left over.
int32_t rename(SCM_SHADER_INFO_KRV* sh) {
    const int32_t r = scmRegisterRenaming_krv(sh);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    scmFreeWebsDefsUsesSpace(sh);
    return r;
}

// Builds and drops the webs of both classes once, so that reads without a
// definition (the generated programs' inputs) are already the immediates
// the web build makes of them when the program is run before the pass.
void settleWebs(SCM_SHADER_INFO_KRV* sh) {
    for (uint32_t cls : {SCM_CLASS_CRF, SCM_CLASS_PRED}) {
        scmSetRegisterAllocType_krv(sh, cls);
        ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
        ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
        // Both the flow data and the webs go before the class changes, so the next round allocates
        // and builds afresh for its own class.
        scmFreeRoutineFlowSpace(sh);
        scmFreeWebsDefsUsesSpace(sh);
    }
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
}

MIR_INST_KRV* cmpInto(FlowProgram& p, uint32_t pred, MIR_SRC_REG a, MIR_SRC_REG b) {
    MIR_INST_KRV* m = p.emit(0, EU_OP_FCMP);
    m->compareMode = SCM_CMP_GT;
    m->dstKind = SCM_MK_P;
    m->dstReg = pred;
    m->src[0] = a;
    m->src[1] = b;
    return m;
}

void guard(MIR_INST_KRV* m, uint32_t pred, uint32_t negate = 0) { m->pred[SCM_PRED_GUARD] = {pred, 1, negate}; }

// One case: a program, the pass, the registers named after it.
struct Case {
    const char* name;
    // The builder pushes the instructions it wants checked, and the indices in the expectations
    // count these pushes, not positions in the program.
    std::function<void(FlowProgram&, std::vector<MIR_INST_KRV*>&)> build;
    // (instruction index, operand: -1 destination, 0..2 source, 3 guard) -> register
    std::vector<std::tuple<int, int, uint32_t>> expect;
};

// Follows the operand codes of the expectations: a negative code is the destination, 3 the guard
// predicate, and anything else indexes the sources.
uint32_t operandOf(const MIR_INST_KRV* m, int operand) {
    if (operand < 0)
        return m->dstReg;
    if (operand == 3)
        return m->pred[SCM_PRED_GUARD].reg;
    return m->src[operand].regNum;
}

}  // namespace

TEST(ScmRegisterRenaming, WebsAndTheirCompanions) {
    const Case cases[] = {
        {"two unrelated values in one temporary end in two vector registers",
         [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
             m.push_back(op(p, EU_OP_FADD, 8, {k(0), k(1)}));
             m.push_back(op(p, EU_OP_FMUL, out(0), {r(8), k(2)}));
             split(p);
             // This write starts a second web for r8, with no value shared with the first. A web
             // that stands alone takes a whole new vector, which is why its number is kNew + 4 and
             // not kNew + 1.
             m.push_back(op(p, EU_OP_FADD, 8, {k(3), k(4)}));
             m.push_back(op(p, EU_OP_FMUL, out(1), {r(8), k(5)}));
         },
         {{0, -1, kNew}, {1, 0, kNew}, {2, -1, kNew + 4}, {3, 0, kNew + 4}}},
        {"a four-channel write read by a four-channel reader stays one vector",
         [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
             // Repeat 3 writes r12 to r15 and the reader takes all four, so the four webs must
             // move together. The operand names only the first channel, hence a single expected
             // number on each side.
             m.push_back(op(p, EU_OP_FADD, 12, {k(0), k(4)}, 3));
             m.push_back(op(p, EU_OP_FMUL, out(0), {r(12), k(8)}, 3));
         },
         {{0, -1, kNew}, {1, 0, kNew}}},
        {"a value written into channel 2 keeps channel 2",
         [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
             // r18 is 4 * 4 + 2, channel 2 of its vector, and the new number is kNew + 2 to match.
             m.push_back(op(p, EU_OP_FADD, 18, {k(0), k(1)}));
             m.push_back(op(p, EU_OP_FMUL, out(0), {r(18), k(2)}));
         },
         {{0, -1, kNew + 2}, {1, 0, kNew + 2}}},
        {"channels written apart but read together share the new vector",
         [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
             m.push_back(op(p, EU_OP_FADD, 20, {k(0), k(1)}));
             m.push_back(op(p, EU_OP_FADD, 21, {k(2), k(3)}));
             // Repeat 1 makes this one instruction read r20 and r21. Two separately written webs
             // must therefore land in neighbouring channels of one vector, or the second
             // repetition would read the wrong register.
             m.push_back(op(p, EU_OP_FMUL, out(0), {r(20), k(4)}, 1));
         },
         {{0, -1, kNew}, {1, -1, kNew + 1}, {2, 0, kNew}}},
        {"predicate webs get 0x2500 and 0x2504 (one vector each), the guards follow",
         [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
             m.push_back(cmpInto(p, 4100, k(0), k(1)));
             m.push_back(op(p, EU_OP_FADD, out(0), {k(2), k(3)}));
             guard(m.back(), 4100);
             // A second write of the same predicate makes a second web. The guard after it must
             // follow this web and not the first, although both guards named 4100 before the pass.
             m.push_back(cmpInto(p, 4100, k(4), k(5)));
             m.push_back(op(p, EU_OP_FADD, out(1), {k(6), k(7)}));
             guard(m.back(), 4100, 1);
         },
         {{0, -1, 0x2500}, {1, 3, 0x2500}, {2, -1, 0x2504}, {3, 3, 0x2504}}},
        {"a predicate written into channel 3 keeps channel 3 and its channel bits",
         [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
             m.push_back(cmpInto(p, 4103, k(0), k(1)));
             // 4103 is 4100 + 3, so the channel bits in the flags are set to 3 to agree with the
             // register number.
             m.back()->dstFlags = static_cast<uint8_t>(3u << SCM_DSTF_CHAN_SHIFT);
             m.push_back(op(p, EU_OP_FADD, out(0), {k(2), k(3)}));
             guard(m.back(), 4103);
         },
         {{0, -1, 0x2503}, {1, 3, 0x2503}}},
        {"a write of predicate 6144 keeps its number",
         [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
             m.push_back(cmpInto(p, SCM_PRED_ALWAYS, k(0), k(1)));
             m.push_back(op(p, EU_OP_FADD, out(0), {k(2), k(3)}));
             guard(m.back(), SCM_PRED_ALWAYS);
         },
         {{0, -1, SCM_PRED_ALWAYS}, {1, 3, SCM_PRED_ALWAYS}}},
        {"a web already in the renamed range keeps its register, new numbers pass it",
         [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
             // This register already occupies the first renamed vector. Numbering must step over
             // that vector, so r8 gets kNew + 4 instead of kNew, which would share a vector with
             // the existing web.
             m.push_back(op(p, EU_OP_FADD, kNew + 1, {k(0), k(1)}));
             m.push_back(op(p, EU_OP_FADD, 8, {k(2), k(3)}));
             m.push_back(op(p, EU_OP_FADD, out(0), {r(kNew + 1), r(8)}));
         },
         {{0, -1, kNew + 1}, {1, -1, kNew + 4}, {2, 0, kNew + 1}, {2, 1, kNew + 4}}},
        {"a source read twice in one instruction follows the web",
         [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
             m.push_back(op(p, EU_OP_FADD, 8, {k(0), k(1)}));
             // One instruction holds two operands of the same web, and both have to be rewritten.
             // A source left at r8 would read a register that nothing writes any more.
             m.push_back(op(p, EU_OP_FMUL, out(0), {r(8), r(8)}));
         },
         {{0, -1, kNew}, {1, 0, kNew}, {1, 1, kNew}}},
        // r8.y written by the two-channel write and read alone, then written
        // again and read together with r8.x: whatever the sets become, the
        // program computes the same.
        {"a channel written twice around readers of one and of two channels",
         [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
             m.push_back(op(p, EU_OP_FADD, 8, {k(0), k(4)}, 1));
             m.push_back(op(p, EU_OP_FMUL, out(0), {r(9), k(2)}));
             m.push_back(op(p, EU_OP_FADD, 9, {k(3), k(5)}));
             m.push_back(op(p, EU_OP_FMUL, out(1), {r(8), k(6)}, 1));
         },
         {}},
    };
    // Each case runs in a kit of its own, so its numbering starts again at the first renamed
    // vector.
    for (const Case& c : cases) {
        MirKit kit;
        FlowProgram p(kit);
        std::vector<MIR_INST_KRV*> m;
        c.build(p, m);
        p.link();
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK) << c.name;
        int32_t r = -1;
        EXPECT_TRUE(mirSameResults(sh, [&] { r = rename(sh); })) << c.name;
        EXPECT_EQ(r, SCM_OK) << c.name;
        // The recorded instructions are read after the pass has run: renaming changes register
        // numbers inside them and does not replace them. A case with no expectations rests on the
        // comparison of results alone.
        for (const auto& [i, operand, reg] : c.expect)
            EXPECT_EQ(operandOf(m[i], operand), reg) << c.name << ": instruction " << i << " operand " << operand;
        EXPECT_EQ(kit.fake().badFree(), false) << c.name;
    }
}

TEST(ScmRegisterRenaming, NewNumbers) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    sh->renameCounter = 0;
    sh->renamePredCounter = 0;
    // The number is base + 4 * counter + the channel of the old register. Register 8 gives 0xE000,
    // register 10 gives 0xE000 + 4 + 2 = 0xE006, and 4103, which is channel 3, gives 0xE000 + 8 +
    // 3 = 0xE00B.
    EXPECT_EQ(scmGetRenameRegNo_krv(sh, 8, SCM_MK_R), 0xE000u);
    EXPECT_EQ(scmGetRenameRegNo_krv(sh, 10, SCM_MK_R), 0xE006u);
    EXPECT_EQ(scmGetRenameRegNo_krv(sh, 4103, SCM_MK_R), 0xE00Bu);
    EXPECT_EQ(scmGetRenameRegNo_krv(sh, 4100, SCM_MK_P), 0x2500u);
    EXPECT_EQ(scmGetRenameRegNo_krv(sh, 15, SCM_MK_P), 0x2507u) << "a predicate keeps its channel";
    // The counters count vectors, not registers, and the two kinds are counted apart: three calls
    // for general registers, two for predicates.
    EXPECT_EQ(sh->renameCounter, 3u);
    EXPECT_EQ(sh->renamePredCounter, 2u);
    // If-conversion's region predicates (8192 + n, at most 512) stay below.
    EXPECT_LT(SCM_PRED_REGION_BASE + 512u, SCM_PRED_RENAMED_BASE + 1u);
}

TEST(ScmRegisterRenaming, SecondRunContinuesPastTheFirst) {
    // Every web renamed by a first run keeps its register in a second, and
    // the second hands out no number twice.
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* a = op(p, EU_OP_FADD, 8, {k(0), k(1)});
    op(p, EU_OP_FMUL, out(0), {r(8), k(2)});
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    ASSERT_EQ(rename(sh), SCM_OK);
    EXPECT_EQ(a->dstReg, kNew);
    EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(rename(sh), SCM_OK); }));
    EXPECT_EQ(a->dstReg, kNew);
}

TEST(ScmRegisterRenaming, AbortTest) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* plain = op(p, EU_OP_FADD, 8, {k(0), k(1)});
    MIR_INST_KRV* guarded = op(p, EU_OP_FADD, 12, {k(0), k(1)});
    guard(guarded, 4100);
    MIR_INST_KRV* wide = op(p, EU_OP_FADD, 16, {k(0), k(1)});
    // The guarded write may leave the value of the one before it in place, so the reader of r16
    // can see either. That puts both definitions in one web and makes the unguarded one abort too.
    MIR_INST_KRV* redef = op(p, EU_OP_FADD, 16, {k(2), k(3)});
    guard(redef, 4100);
    op(p, EU_OP_FMUL, out(0), {r(8), r(12)});
    op(p, EU_OP_FMUL, out(1), {r(16), k(2)}, 1);   // a repeated reader of r16
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // The abort test looks at the webs of the current class, so they have to be selected,
    // allocated and built before the calls below.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
    EXPECT_EQ(scmCheckAbortRenaming_krv(sh, plain), 0u);
    EXPECT_EQ(scmCheckAbortRenaming_krv(sh, guarded), 1u);
    EXPECT_EQ(scmCheckAbortRenaming_krv(sh, wide), 1u) << "a guarded definition in the web of a shared channel";
    scmFreeWebsDefsUsesSpace(sh);
}

TEST(ScmRegisterRenaming, SeededProgramsRunTheSame) {
    int renamed = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ProgramShape shape;
        shape.structuredLoops = seed % 3 == 0;
        generateProgram(kit, seed, shape);
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        // This has to come before the comparison. Otherwise the web build inside the pass would
        // turn undefined reads into immediates between the two runs, and the results could differ
        // for a reason other than renaming.
        settleWebs(sh);
        // The pass changes the instructions in place, so the text of the program is taken now for
        // the failure message.
        const std::string before = mirProgramListing(sh);
        int32_t r = -1;
        MirCompareOptions o;
        o.inputSets = 4;
        ASSERT_TRUE(mirSameResults(sh, [&] { r = rename(sh); }, o))
            << "seed " << seed << "\n" << before << "\nafter\n" << mirProgramListing(sh);
        ASSERT_EQ(r, SCM_OK) << seed;
        ASSERT_EQ(checkAllFlow(sh), "") << seed;
        // Counts the programs in which at least one new vector was handed out. The bound after the
        // loop keeps the test from passing on programs that gave the pass nothing to do.
        renamed += sh->renameCounter > 0 ? 1 : 0;
    }
    EXPECT_GT(renamed, 150) << "the programs exercised the renaming";
}

TEST(ScmRegisterRenaming, OutOfMemoryAtEveryAllocation) {
    // Round n makes the nth allocation fail on a freshly generated copy of the same program. The
    // loop ends at the first n that the pass does not reach, so by then each of its allocations
    // has failed once.
    for (uint64_t n = 1;; ++n) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        generateProgram(kit, 11);
        ASSERT_EQ(buildAll(sh), SCM_OK);
        settleWebs(sh);
        // Taken after the webs were settled and freed, this is the count the pass must return to,
        // whether it succeeds or fails.
        const size_t live = kit.fake().liveBlocks();
        uint64_t used = 0;
        int32_t r = 0;
        MirCompareOptions o;
        o.inputSets = 2;
        // Whatever was renamed before the failure still computes the same.
        EXPECT_TRUE(mirSameResults(sh, [&] {
            const uint64_t base = kit.fake().calls();
            kit.fake().failAt(n);
            scmSetActiveShader_krv(sh);   // as the compile driver does
            r = rename(sh);
            scmSetActiveShader_krv(nullptr);
            sh->compileStatus = 0;
            // The failure is disarmed and the calls are counted inside the lambda, so that the
            // interpreter run which follows neither fails nor adds to the count.
            kit.fake().failAt(0);
            used = kit.fake().calls() - base;
        }, o)) << "allocation " << n;
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "allocation " << n;
        EXPECT_FALSE(kit.fake().badFree());
        // Fewer calls than n means the armed failure never happened, so this round must have
        // succeeded.
        if (used < n) {
            EXPECT_EQ(r, SCM_OK);
            break;
        }
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "allocation " << n;
        // Bounds the loop in case the pass never gets through without meeting the failure.
        ASSERT_LT(n, 5000u);
    }
}

TEST(ScmRegisterRenaming, PredicateNumbersStopBelowTheReloadRange) {
    // 710 predicate webs: 707 vectors fit from 0x2500 below the numbers
    // predicate spilling makes (12300 on); the last three keep their register.
    MirKit kit;
    FlowProgram p(kit);
    std::vector<MIR_INST_KRV*> writers;
    for (uint32_t i = 0; i < 710; ++i) {
        // Each round writes 4100 again and reads it only in its own guard, so each write is a web
        // of its own. The two constants compared are never the same one, since their indices
        // differ by 3 modulo 8.
        writers.push_back(cmpInto(p, 4100, k(i % 8), k((i + 3) % 8)));
        MIR_INST_KRV* m = op(p, EU_OP_FADD, out(i % 16), {k(i % 5), k(6)});
        guard(m, 4100, i % 2);
    }
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    MirCompareOptions o;
    o.inputSets = 2;
    EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(rename(sh), SCM_OK); }, o));
    // (12300 - 9472) / 4 = 2828 / 4 = 707 whole vectors, counting from 0x2500 = 9472.
    const uint32_t room = (SCM_PRED_RELOAD_BASE - SCM_PRED_RENAMED_BASE) / 4;
    ASSERT_EQ(room, 707u);
    for (uint32_t i = 0; i < writers.size(); ++i) {
        // Web 706 gets 9472 + 4 * 706 = 12296, whose vector ends at 12299, just below the limit.
        // Webs 707 to 709 find no room and stay at 4100, which is still correct because renaming
        // is optional for them.
        const uint32_t want = i < room ? SCM_PRED_RENAMED_BASE + 4 * i : 4100u;
        ASSERT_EQ(writers[i]->dstReg, want) << "web " << i;
        ASSERT_LT(writers[i]->dstReg, SCM_PRED_RELOAD_BASE);
    }
}
