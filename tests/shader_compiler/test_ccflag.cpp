// Condition-flag substitution: which compares against 0 the flags replace
// and which stay (each program also run on the interpreter before and after,
// the interpreter setting the flags of a marked producer), seeded programs,
// the pass in the driver's order after the compare passes, and running out
// of memory.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/gen_cmpsel.h"
#include "scm_dfa.h"

using namespace scmkit;
using namespace copytest;

namespace {

// kA feeds the sums, kT holds the sum that the compare tests, and kZ is a register that one row
// loads with 0. These are plain register numbers; predicates such as kP use numbers from 4100 up.
constexpr uint32_t kA = 8, kT = 24, kZ = 32;
constexpr uint32_t kP = 4100;
// The pass puts one of these two numbers where the reader named kP, so the table below can compare
// the reader's predicate register directly with them.
constexpr uint32_t kNeg = SCM_PRED_FLAG_NEGATIVE, kZero = SCM_PRED_FLAG_ZERO;

// Appends a compare that writes kP. Integer compares are marked signed unless sgn is false; FCMP
// never gets the mark, whatever sgn says.
MIR_INST_KRV* cmp(FlowProgram& p, uint32_t opcode, uint32_t code, std::vector<MIR_SRC_REG> srcs, bool sgn = true) {
    MIR_INST_KRV* m = op(p, opcode, kP, srcs);
    m->dstKind = SCM_MK_P;
    m->compareMode = code;
    if (opcode != EU_OP_FCMP && sgn)
        m->mirFlags |= SCM_MIRF_SIGNED;
    return m;
}

// Works on its own copy of the operand and replaces the modifier instead of adding to it, so NEG
// and ABS cannot be combined by nesting calls.
MIR_SRC_REG mod(MIR_SRC_REG s, uint32_t m) {
    s.modifier = m;
    return s;
}

// out(0) = k4, then overwritten with k5 under the predicate (negated when asked).
MIR_INST_KRV* guardedReader(FlowProgram& p, bool negate = false) {
    // The unguarded write comes first so that out(0) has a value when the predicate is false; k4
    // or k5 in the output then tells which way the predicate went.
    op(p, EU_OP_FMOV, out(0), {k(4)});
    MIR_INST_KRV* m = op(p, EU_OP_FMOV, out(0), {k(5)});
    m->pred[SCM_PRED_GUARD] = {kP, 1, negate ? 1u : 0u};
    return m;
}

// The predicate is the third source here, not a guard, so the table test looks for the flag in
// src[2] of this reader.
MIR_INST_KRV* selReader(FlowProgram& p) { return op(p, EU_OP_SEL, out(1), {k(6), k(7), MirKit::pred(kP)}); }

struct Row {
    const char* name;
    // Builds the program; returns the producer, the compare and a reader.
    std::function<void(FlowProgram&, MIR_INST_KRV** prod, MIR_INST_KRV** x, MIR_INST_KRV** reader)> build;
    uint32_t flag;    // 0: the compare stays; else the flag the reader reads
    bool negated;     // the reader reads the flag negated
};

// The table pools keep the storage they grew to: grown once before the
// sweep counts what is live.
void settleWebs(SCM_SHADER_INFO_KRV* sh) {
    // Both classes are built and freed once, because growth that first happened inside the pass
    // would look like a leak when the sweep compares its block counts. It ends on the CRF class,
    // the one the sweep goes back to after each run.
    for (uint32_t cls : {SCM_CLASS_CRF, SCM_CLASS_PRED}) {
        scmSetRegisterAllocType_krv(sh, cls);
        ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
        ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
        scmFreeRoutineFlowSpace(sh);
        scmFreeWebsDefsUsesSpace(sh);
    }
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
}

// Runs the pass and checks that it leaves the predicate class current, then returns to CRF for
// whatever the caller does next. The check is not fatal, so the class is put back even when it
// fails.
int32_t runPass(SCM_SHADER_INFO_KRV* sh) {
    const int32_t r = scmW1SVCCFlagOpt_krv(sh);
    EXPECT_EQ(sh->compileState->currentClass, SCM_CLASS_PRED);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return r;
}

// Compares addresses only and never reads through x, so it can be asked about an instruction the
// pass has already removed. It walks routine 0 alone.
bool listedIn(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* x) {
    for (MIR_INST_KRV* m = sh->compileState->routines[0].firstMir; m != nullptr; m = m->next)
        if (m == x)
            return true;
    return false;
}

}  // namespace

// Each row builds producer, compare and reader. Replaced rows are those where one flag, plain or
// negated, gives the compare's answer for every value: -r > 0 holds exactly when r < 0, and |r| <=
// 0 only when r = 0. r > 0 would need both flags at once. NaN decides the float cases: r >= 0 is
// false for it while "not negative" is true, yet r != 0 and "not zero" agree. Integers have no
// NaN, so their GE can use the negated negative flag.
TEST(ScmCcFlag, WhichComparesTheFlagsReplace) {
    auto sum = [](FlowProgram& p) { return op(p, EU_OP_FADD, kT, {r(kA), k(1)}); };
    auto isum = [](FlowProgram& p) { return op(p, EU_OP_IADD, kT, {r(kA), k(1)}); };
    const Row rows[] = {
        {"FADD r; FCMP lt p, r, 0; SEL by p: the SEL reads the negative flag",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_LT, {r(kT), MirKit::imm(0)});
             *rd = selReader(p);
         },
         kNeg, false},
        {"FCMP eq p, r, 0 guarding a write: the zero flag",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_EQ, {r(kT), MirKit::imm(0)});
             *rd = guardedReader(p);
         },
         kZero, false},
        {"FCMP ne p, r, 0 guarding a write: the zero flag negated",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_NE, {r(kT), MirKit::imm(0)});
             *rd = guardedReader(p);
         },
         kZero, true},
        {"FCMP gt p, 0, r (zero first): the negative flag",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_GT, {MirKit::imm(0), r(kT)});
             *rd = selReader(p);
         },
         kNeg, false},
        {"FCMP gt p, -r, 0 is r < 0",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_GT, {mod(r(kT), SCM_MIRMOD_NEG), MirKit::imm(0)});
             *rd = selReader(p);
         },
         kNeg, false},
        {"FCMP le p, |r|, 0 is r = 0",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_LE, {mod(r(kT), SCM_MIRMOD_ABS), MirKit::imm(0)});
             *rd = selReader(p);
         },
         kZero, false},
        {"ICMP ge p, r, 0 (signed) guarding a write: the negative flag negated",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = isum(p);
             *x = cmp(p, EU_OP_ICMP, SCM_CMP_GE, {r(kT), MirKit::imm(0)});
             *rd = guardedReader(p);
         },
         kNeg, true},
        {"ICMP lt p, r, z with z a MOVIMM of 0: the negative flag, the MOVIMM goes too",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = isum(p);
             // The zero reaches the compare through a register, so this row is replaced only if
             // the pass traces kZ back to the constant it was loaded with.
             p.movImm(0, kZ, 0);
             *x = cmp(p, EU_OP_ICMP, SCM_CMP_LT, {r(kT), r(kZ)});
             *rd = selReader(p);
         },
         kNeg, false},
        {"FCMP ge p, r, 0 stays: a NaN is not negative, yet compares false",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_GE, {r(kT), MirKit::imm(0)});
             *rd = guardedReader(p);
         },
         0, false},
        {"FCMP gt p, |r|, 0 stays (not equal answers a NaN otherwise)",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_GT, {mod(r(kT), SCM_MIRMOD_ABS), MirKit::imm(0)});
             *rd = guardedReader(p);
         },
         0, false},
        {"FCMP gt p, r, 0 has no single flag and stays",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_GT, {r(kT), MirKit::imm(0)});
             *rd = selReader(p);
         },
         0, false},
        {"FCMP le p, r, 0 has no single flag and stays",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_LE, {r(kT), MirKit::imm(0)});
             *rd = selReader(p);
         },
         0, false},
        {"an unsigned ICMP stays",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = isum(p);
             *x = cmp(p, EU_OP_ICMP, SCM_CMP_LT, {r(kT), MirKit::imm(0)}, false);
             *rd = selReader(p);
         },
         0, false},
        {"ICMP lt p, -r, 0 stays (-r of the most negative integer is negative)",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = isum(p);
             *x = cmp(p, EU_OP_ICMP, SCM_CMP_LT, {mod(r(kT), SCM_MIRMOD_NEG), MirKit::imm(0)});
             *rd = selReader(p);
         },
         0, false},
        {"FCMP eq p, 0, |r|: the zero first with an absolute value stays",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_EQ, {MirKit::imm(0), mod(r(kT), SCM_MIRMOD_ABS)});
             *rd = selReader(p);
         },
         0, false},
        {"a compare of a MOV result stays",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = op(p, EU_OP_MOV, kT, {r(kA)});
             *x = cmp(p, EU_OP_ICMP, SCM_CMP_EQ, {r(kT), MirKit::imm(0)});
             *rd = selReader(p);
         },
         0, false},
        {"an integer compare of a float sum stays (-0.0 is negative as an integer)",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_ICMP, SCM_CMP_LT, {r(kT), MirKit::imm(0)});
             *rd = selReader(p);
         },
         0, false},
        {"a guarded producer stays",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             // The add below is guarded by predicate 4200 and leaves kT alone when that is false,
             // so kT needs an unconditional value first.
             op(p, EU_OP_FMOV, kT, {k(3)});
             *a = sum(p);
             (*a)->pred[SCM_PRED_GUARD] = {4200, 1, 0};
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_LT, {r(kT), MirKit::imm(0)});
             *rd = selReader(p);
         },
         0, false},
        {"a select reader cannot take the negated flag: the compare stays",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_NE, {r(kT), MirKit::imm(0)});
             *rd = selReader(p);
         },
         0, false},
        {"a producer in another block stays",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             // Puts the producer and the compare in different blocks, while compare and reader
             // stay together.
             split(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_LT, {r(kT), MirKit::imm(0)});
             *rd = selReader(p);
         },
         0, false},
        {"a reader in another block stays",
         [&](FlowProgram& p, auto** a, auto** x, auto** rd) {
             *a = sum(p);
             *x = cmp(p, EU_OP_FCMP, SCM_CMP_LT, {r(kT), MirKit::imm(0)});
             // The opposite split: producer and compare share a block, and only the reader lies
             // beyond its end.
             split(p);
             *rd = selReader(p);
         },
         0, false},
    };
    for (const Row& row : rows) {
        // A new kit for each row, so a producer mark or state flag set by one row cannot satisfy
        // the checks of the next.
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        op(p, EU_OP_FMOV, kA, {k(0)});
        // Defines the guard that the guarded-producer row uses; it must exist before the row is
        // built. The destination kind is set by hand to make 4200 a predicate.
        op(p, EU_OP_MOVIMM, 4200, {MirKit::imm(0xFFFFFFFFu)})->dstKind = SCM_MK_P;
        MIR_INST_KRV *prod = nullptr, *x = nullptr, *rd = nullptr;
        row.build(p, &prod, &x, &rd);
        // Reads kT after the reader, so the sum is still needed once the compare is gone and a
        // damaged sum shows up in the results.
        op(p, EU_OP_FMOV, out(2), {r(kT)});
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK) << row.name;
        // Taken before the pass, which rewrites the program in place; a failure message can then
        // show both forms.
        const std::string before = mirProgramListing(sh);
        int32_t res = -1;
        // The callback runs between the two interpreter runs, and res carries the pass's result
        // out of it.
        EXPECT_TRUE(mirSameResults(sh, [&] { res = runPass(sh); }))
            << row.name << "\n" << before << "\nafter\n" << mirProgramListing(sh);
        EXPECT_EQ(res, SCM_OK) << row.name;
        // Removal, the producer's mark and the shader's state flag must agree: all three change in
        // a replaced row and none in a row that stays.
        EXPECT_EQ(listedIn(sh, x), row.flag == 0) << row.name;
        EXPECT_EQ((prod->mirFlags & SCM_MIRF_SET_CC) != 0, row.flag != 0) << row.name;
        EXPECT_EQ((sh->compileState->stateFlags & SCM_STF_FLAG_PREDICATES) != 0, row.flag != 0) << row.name;
        if (row.flag != 0) {
            // A guarded write holds the flag in its guard slot, a SEL in src[2], where modifier 1
            // means negated. For the ICMP ge row the guard must read kNeg with negate set: for r =
            // 3 the negative flag is 0, negated 1, and the write happens as 3 >= 0 demands.
            const bool guard = rd->pred[SCM_PRED_GUARD].valid && rd->opcode != EU_OP_SEL;
            const uint32_t reg = guard ? rd->pred[SCM_PRED_GUARD].reg : rd->src[2].regNum;
            const bool negated = guard ? rd->pred[SCM_PRED_GUARD].negate != 0 : rd->src[2].modifier == 1;
            EXPECT_EQ(reg, row.flag) << row.name;
            EXPECT_EQ(negated, row.negated) << row.name;
        }
        EXPECT_EQ(checkAllFlow(sh), "") << row.name;
    }
}

// A shader that already reads or sets the flags: each flag read must see the
// producer it was made for, so nothing is substituted.
TEST(ScmCcFlag, LeavesAShaderThatUsesFlags) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    op(p, EU_OP_FMOV, kA, {k(0)});
    MIR_INST_KRV* prod = op(p, EU_OP_FADD, kT, {r(kA), k(1)});
    // This marked add runs after prod and before both selects. If the FCMP were replaced,
    // selReader would read the negative flag of this sum instead of the one from kT.
    MIR_INST_KRV* setter = op(p, EU_OP_IADD, kA + 1, {r(kA), k(2)});
    setter->mirFlags |= SCM_MIRF_SET_CC;
    MIR_INST_KRV* x = cmp(p, EU_OP_FCMP, SCM_CMP_LT, {r(kT), MirKit::imm(0)});
    // Reads the zero flag by its own number, without any compare, and must go on seeing the
    // setter's result.
    op(p, EU_OP_SEL, out(0), {k(6), k(7), MirKit::pred(kZero)});
    selReader(p);
    op(p, EU_OP_FMOV, out(2), {r(kT)});
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(runPass(sh), SCM_OK); }));
    EXPECT_TRUE(listedIn(sh, x));
    EXPECT_EQ(prod->mirFlags & SCM_MIRF_SET_CC, 0u);
}

// Two compares: the second one's producer stands before the first one's
// reader, so setting its flags would change what that reader sees.
TEST(ScmCcFlag, ASecondProducerBeforeTheFirstReaderStays) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    op(p, EU_OP_FMOV, kA, {k(0)});
    op(p, EU_OP_FADD, kT, {r(kA), k(1)});
    MIR_INST_KRV* x1 = cmp(p, EU_OP_FCMP, SCM_CMP_LT, {r(kT), MirKit::imm(0)});
    // Stands between the first producer and selReader. Marking it would make selReader test the
    // sign of kT + 1's sum in place of kT's.
    MIR_INST_KRV* p2 = op(p, EU_OP_FADD, kT + 1, {r(kA), k(2)});
    selReader(p);
    // Built by hand because cmp() writes kP, which the first compare already uses.
    MIR_INST_KRV* x2 = op(p, EU_OP_FCMP, 4104, {r(kT + 1), MirKit::imm(0)});
    x2->dstKind = SCM_MK_P;
    x2->compareMode = SCM_CMP_EQ;
    op(p, EU_OP_SEL, out(3), {k(6), k(7), MirKit::pred(4104)});
    // Uses both sums, so each producer has a reader besides its compare.
    op(p, EU_OP_FADD, out(2), {r(kT), r(kT + 1)});
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(runPass(sh), SCM_OK); })) << mirProgramListing(sh);
    // The first compare is replaced and the second gives way; its producer must also stay
    // unmarked, since a mark alone would already disturb the flags.
    EXPECT_FALSE(listedIn(sh, x1));
    EXPECT_TRUE(listedIn(sh, x2));
    EXPECT_EQ(p2->mirFlags & SCM_MIRF_SET_CC, 0u);
}

// Seeded compare-heavy programs: the pass alone, and after the compare
// passes of the driver's order (bits 13 and 47, multi-compare, replication).
TEST(ScmCcFlag, SeededPrograms) {
    // Counts runs, not seeds: 80 seeds in two orders make 160, and more than 10 must use the
    // flags, or the comparison would prove little about substitution.
    int changed = 0;
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        for (bool order : {false, true}) {
            MirKit kit;
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            sh->optionFlags = SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE);
            FlowProgram p(kit);
            CmpSelGen(p, seed).build(16);
            p.link();
            ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
            const std::string listing = mirProgramListing(sh);
            MirCompareOptions o;
            o.inputSets = 8;
            ASSERT_TRUE(mirSameResults(sh,
                                       [&] {
                                           if (order) {
                                               scmCmpSel_krv(sh);
                                               scmCalculationSimplify_krv(sh);
                                               scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
                                               // The tables are built again after the first two
                                               // passes, before scmMultiCmp_krv runs. A fatal
                                               // assertion here leaves only the lambda, not the
                                               // test.
                                               ASSERT_EQ(buildAll(sh, 1), SCM_OK);
                                               scmMultiCmp_krv(sh);
                                               scmCmpSelReplication_krv(sh);
                                           }
                                           ASSERT_EQ(runPass(sh), SCM_OK);
                                       },
                                       o))
                << "seed " << seed << " order " << order << "\n" << listing << "\nafter\n" << mirProgramListing(sh);
            ASSERT_EQ(checkAllFlow(sh), "") << seed;
            changed += (sh->compileState->stateFlags & SCM_STF_FLAG_PREDICATES) ? 1 : 0;
        }
    }
    EXPECT_GT(changed, 10);
}

// Fails the n-th allocation for n = 1, 2, 3 and so on, with a fresh program each time. If the pass
// made 7 allocations, runs 1 to 7 would each lose one, and run 8, with 7 calls, would end the
// sweep.
TEST(ScmCcFlag, OutOfMemorySweep) {
    for (uint64_t n = 1;; ++n) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        CmpSelGen(p, 5).build(20);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        // Must come before the live count, so that pool storage kept on purpose is part of the
        // baseline.
        settleWebs(sh);
        const size_t live = kit.fake().liveBlocks();
        const uint64_t base = kit.fake().calls();
        kit.fake().failAt(n);
        // Called directly, since runPass also expects the predicate class at the end, which is not
        // asked of a run that fails.
        const int32_t r = scmW1SVCCFlagOpt_krv(sh);
        // Clears any status the failure left and then disarms the injection, so the flow check
        // below is not affected by either.
        sh->compileStatus = 0;
        kit.fake().failAt(0);
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        // Both results are accepted while an allocation fails, but neither may leak a block or
        // leave the flow tables inconsistent.
        EXPECT_TRUE(r == SCM_OK || r == SCM_E_OUTOFMEMORY) << n;
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "allocation " << n;
        EXPECT_EQ(checkAllFlow(sh), "") << n;
        // Fewer than n calls since arming means the failure never struck, so this run has to
        // succeed.
        if (kit.fake().calls() - base < n) {
            EXPECT_EQ(r, SCM_OK);
            break;
        }
        // Ends the test if the call count keeps reaching n, as the loop has no other limit.
        ASSERT_LT(n, 5000u);
    }
}
