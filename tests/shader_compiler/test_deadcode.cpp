// Dead-code elimination: what goes and what stays on small programs (each
// also run on the MIR interpreter before and after), load and sample write
// masks, the self-copy, the exit and emit rules for outputs, seeded programs
// through the pass alone and with its companions, the class-0 tables it
// leaves for replication widening, and running out of memory.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/program_gen.h"
#include "scm_dfa.h"
#include "scm_hiropt.h"
#include "scm_redundancy.h"

using namespace scmkit;
using namespace copytest;

namespace {

// The registers lie four apart, so a four-channel result at kA takes 8 to 11 and stops short of
// kB, and kD + 3 is 23, just below kE.
constexpr uint32_t kA = 8, kB = 12, kC = 16, kD = 20, kE = 24;

// Collects the instructions of every routine by address. Taken before and after the pass, the two
// sets show what was deleted (in the first only) and what was inserted (in the second only).
std::set<const MIR_INST_KRV*> listed(SCM_SHADER_INFO_KRV* sh) {
    std::set<const MIR_INST_KRV*> s;
    for (uint32_t r = 0; r < sh->routineCount; ++r)
        for (MIR_INST_KRV* m = sh->compileState->routines[r].firstMir; m != nullptr; m = m->next) {
            s.insert(m);
            // Tested after the insert, so the last instruction is part of the set. Stopping here
            // keeps the walk inside the routine whatever its next pointer holds; an empty routine
            // ends at the null test.
            if (m == sh->compileState->routines[r].lastMir)
                break;
        }
    return s;
}

// The generated programs read their inputs from input registers; the web
// build turns reads without a definition into immediates, so here they read
// constant slots instead (the interpreter gives them values per input set).
void inputsFromConstants(SCM_SHADER_INFO_KRV* sh) {
    // Call it before buildAll, as the tests do, so that the flow and web builds see only the
    // constant operands.
    for (uint32_t r = 0; r < sh->routineCount; ++r)
        for (MIR_INST_KRV* m = sh->compileState->routines[r].firstMir; m != nullptr; m = m->next) {
            // Both ends of the range count as inputs. Register SCM_REG_INPUT_BASE + 5 becomes
            // constant slot 5; the whole operand is replaced, not just its register number.
            for (MIR_SRC_REG& src : m->src)
                if (src.kind == SCM_MK_R && src.regNum >= SCM_REG_INPUT_BASE && src.regNum <= SCM_REG_INPUT_END)
                    src = k(src.regNum - SCM_REG_INPUT_BASE);
            if (m == sh->compileState->routines[r].lastMir)
                break;
        }
}

// The pass as the pipeline runs it: the class-0 tables freed before, the
// tables it leaves freed after.
int32_t runPass(SCM_SHADER_INFO_KRV* sh) {
    // The selected class decides which tables the calls work on. It is selected again after the
    // pass, so the free reaches the class-0 tables whatever class the pass left behind.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    const int32_t r = scmDeadcodeElimination_krv(sh);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    scmFreeWebsDefsUsesSpace(sh);
    // The tables are freed on failure too, and the pass's own result is handed back. The
    // out-of-memory sweep relies on this when it compares live blocks.
    return r;
}

MIR_INST_KRV* emitOf(FlowProgram& p, uint32_t opcode, uint32_t reg, uint32_t channels = 1) {
    MIR_INST_KRV* m = p.emit(0, opcode);
    m->src[0] = r(reg);
    // Widened to 64 bits before the shift, so channel bits that land above bit 31 are not lost.
    m->mirFlags |= static_cast<uint64_t>(channels) << SCM_MIRF_CHAN_SHIFT;
    m->auxValue = 0;
    return m;
}

// One row: a program, the instructions that must go and those that must stay.
struct Row {
    const char* name;
    // Fills in the two lists while it emits the program. An instruction put in neither list is not
    // checked by address, though the interpreter still compares what the program puts out.
    std::function<void(FlowProgram&, std::vector<MIR_INST_KRV*>& gone, std::vector<MIR_INST_KRV*>& kept)> build;
    // Runs after the pass, for what the lists can't express, such as a write mask that must shrink
    // on an instruction that stays.
    std::function<void(const std::string& name)> check = nullptr;
    bool interpret = true;
};

}  // namespace

TEST(ScmDeadcode, WhatGoesAndWhatStays) {
    // Declared outside the rows because build and check are separate lambdas that share the
    // instruction through a reference. Each row that checks the sample sets it in its own build
    // first.
    MIR_INST_KRV* sample = nullptr;
    MIR_INST_KRV* mov = nullptr;
    const Row rows[] = {
        {"a result only a temporary nothing reads takes goes; one written to an output stays",
         [](FlowProgram& p, auto& gone, auto& kept) {
             gone.push_back(op(p, EU_OP_FADD, kA, {k(0), k(1)}));
             kept.push_back(op(p, EU_OP_FADD, kB, {k(2), k(3)}));
             kept.push_back(op(p, EU_OP_FMOV, out(0), {r(kB)}));
         }},
        {"x = a; y = x + 1; output = y keeps all three",
         [](FlowProgram& p, auto&, auto& kept) {
             kept.push_back(op(p, EU_OP_FMOV, kA, {k(0)}));
             kept.push_back(op(p, EU_OP_FADD, kB, {r(kA), MirKit::immf(1.0f)}));
             kept.push_back(op(p, EU_OP_FMOV, out(0), {r(kB)}));
         }},
        {"the same chain without the output write goes whole",
         [](FlowProgram& p, auto& gone, auto& kept) {
             gone.push_back(op(p, EU_OP_FMOV, kA, {k(0)}));
             // This add is the reader of kA, so the move above goes only if a reader that is
             // itself dead doesn't count.
             gone.push_back(op(p, EU_OP_FADD, kB, {r(kA), MirKit::immf(1.0f)}));
             kept.push_back(op(p, EU_OP_FMOV, out(1), {k(5)}));
         }},
        {"stores to scratch memory stay without readers",
         [](FlowProgram& p, auto&, auto& kept) {
             kept.push_back(op(p, EU_OP_FADD, kA, {k(0), k(1)}));
             // A store has no result register, so no reader could ever keep it. It stays for its
             // effect, and through its first source it keeps the add into kA.
             MIR_INST_KRV* st = p.emit(0, EU_OP_ITMS);
             st->dstKind = SCM_MK_VOID;
             st->dstReg = 0;
             st->src[0] = r(kA);
             st->src[1] = MirKit::imm(0);
             kept.push_back(st);
             kept.push_back(op(p, EU_OP_FMOV, out(0), {k(2)}));
         }},
        {"an emit stays, and so does the output it reads; an output written before it again goes",
         [](FlowProgram& p, auto& gone, auto& kept) {
             // Overwritten by k(1) before the first emit reads out(0), so nobody sees k(0). The
             // write of k(2) comes after that emit and is read by the second one, so it stays.
             gone.push_back(op(p, EU_OP_FMOV, out(0), {k(0)}));
             kept.push_back(op(p, EU_OP_FMOV, out(0), {k(1)}));
             kept.push_back(emitOf(p, EU_OP_EMIT, out(0)));
             kept.push_back(op(p, EU_OP_FMOV, out(0), {k(2)}));
             kept.push_back(emitOf(p, EU_OP_EMIT, out(0)));
         }},
        {"an output written twice keeps only the write that reaches the exit",
         [](FlowProgram& p, auto& gone, auto& kept) {
             // Both adds write the same output with no read between them, so only the second value
             // is there at the exit.
             gone.push_back(op(p, EU_OP_FADD, out(2), {k(0), k(1)}));
             kept.push_back(op(p, EU_OP_FADD, out(2), {k(2), k(3)}));
         }},
        {"a branch stays with the value it compares; what the guarded block computes stays",
         [](FlowProgram& p, auto&, auto& kept) {
             kept.push_back(op(p, EU_OP_FADD, kA, {k(0), k(1)}));
             // The target is null for now because the join instruction doesn't exist yet; it is
             // filled in below, before the program is linked.
             MIR_INST_KRV* br = p.branch(0, EU_OP_IB, SCM_FLOW_IF_CMP, nullptr);
             br->compareMode = SCM_CMP_GT;
             br->src[0] = r(kA);
             br->src[1] = MirKit::immf(0.5f);
             kept.push_back(br);
             kept.push_back(op(p, EU_OP_FMOV, out(0), {k(2)}));
             MIR_INST_KRV* join = op(p, EU_OP_FMOV, out(1), {k(3)});
             br->branchTarget = join;
             kept.push_back(join);
         }},
        {"a kill stays without readers",
         [](FlowProgram& p, auto&, auto& kept) {
             kept.push_back(op(p, EU_OP_FADD, kA, {k(0), k(1)}));
             MIR_INST_KRV* kill = p.emit(0, EU_OP_CULLKILL);
             kill->src[0] = r(kA);
             kept.push_back(kill);
             kept.push_back(op(p, EU_OP_FMOV, out(0), {k(2)}));
         }},
        {"a sample whose channels 2 and 3 nobody reads writes channels 0 and 1",
         [&sample](FlowProgram& p, auto&, auto& kept) {
             // Starts with all four channels on. The add reads kA and kA + 1, channels 0 and 1, so
             // the mask must come down to 1 | 2 = 3, in texWord and dstWriteMask alike.
             sample = op(p, EU_OP_SAMP, kA, {k(0)}, 3);
             sample->texWord = 0xF;
             sample->dstWriteMask = 0xF;
             kept.push_back(sample);
             kept.push_back(op(p, EU_OP_FADD, out(0), {r(kA), r(kA + 1)}));
         },
         [&sample](const std::string& name) {
             EXPECT_EQ(sample->texWord & 0xFu, 3u) << name;
             EXPECT_EQ(sample->dstWriteMask, 3u) << name;
         }},
        {"a sample into an output keeps every channel the exit reads",
         [&sample](FlowProgram& p, auto&, auto& kept) {
             sample = op(p, EU_OP_SAMP, out(3), {k(0)}, 3);
             sample->texWord = 0xF;
             sample->dstWriteMask = 0xF;
             kept.push_back(sample);
         },
         [&sample](const std::string& name) {
             EXPECT_EQ(sample->texWord & 0xFu, 0xFu) << name;
             EXPECT_EQ(sample->dstWriteMask, 0xFu) << name;
         }},
        {"a copy of a register onto itself goes although its value is read",
         [&mov](FlowProgram& p, auto& gone, auto& kept) {
             kept.push_back(op(p, EU_OP_FMUL, kC, {k(0), k(1)}));
             // The output move reads this copy's result, so a test for readers alone would keep
             // it. With the copy gone the read gets the multiply's value, which is the same.
             mov = op(p, EU_OP_MOV, kC, {r(kC)});
             gone.push_back(mov);
             kept.push_back(op(p, EU_OP_FMOV, out(0), {r(kC)}));
         }},
        {"a guarded copy onto itself stays",
         [](FlowProgram& p, auto&, auto& kept) {
             kept.push_back(op(p, EU_OP_FMUL, kC, {k(0), k(1)}));
             kept.push_back(op(p, EU_OP_FMUL, kD, {k(2), k(3)}));
             MIR_INST_KRV* cmp = op(p, EU_OP_FMOV, kE, {k(4)});
             kept.push_back(cmp);
             MIR_INST_KRV* m = op(p, EU_OP_MOV, kC, {r(kC)});
             // The guard is what sets this row apart from the one before: a copy under a predicate
             // must not be taken for a plain self-copy.
             m->pred[SCM_PRED_GUARD] = {SCM_PRED_ALWAYS, 1, 0};
             kept.push_back(m);
             kept.push_back(op(p, EU_OP_FMOV, out(0), {r(kC)}));
             kept.push_back(op(p, EU_OP_FMOV, out(1), {r(kD)}));
             kept.push_back(op(p, EU_OP_FMOV, out(2), {r(kE)}));
         }},
    };
    for (const Row& row : rows) {
        // A fresh kit for each row, so the rows can reuse the same registers and outputs.
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        std::vector<MIR_INST_KRV*> gone, kept;
        row.build(p, gone, kept);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK) << row.name;
        // Taken after buildAll, so only changes made by the pass itself show up in the comparison.
        const std::set<const MIR_INST_KRV*> before = listed(sh);
        // Starts as a failure value, so the check below can't pass if the pass was never run.
        int32_t r = -1;
        if (row.interpret)
            EXPECT_TRUE(mirSameResults(sh, [&] { r = runPass(sh); })) << row.name << "\n" << mirProgramListing(sh);
        else
            r = runPass(sh);
        EXPECT_EQ(r, SCM_OK) << row.name;
        const std::set<const MIR_INST_KRV*> after = listed(sh);
        for (const MIR_INST_KRV* m : after)
            EXPECT_TRUE(before.count(m)) << row.name << ": the pass inserted " << printMir(m);
        for (MIR_INST_KRV* m : gone)
            EXPECT_FALSE(after.count(m)) << row.name << ": still there: " << printMir(m);
        for (MIR_INST_KRV* m : kept)
            EXPECT_TRUE(after.count(m)) << row.name << ": deleted: " << printMir(m);
        if (row.check)
            row.check(row.name);
        // The flow tables must still agree with the code after instructions have been taken out of
        // the blocks.
        EXPECT_EQ(checkAllFlow(sh), "") << row.name;
    }
}

TEST(ScmDeadcode, RevertCmpOpSwapsTheOrderedCompares) {
    // The table is about swapping the operands, not negating the test: a > b is the same as b < a,
    // so GT gives LT and not LE. Equality reads the same both ways and maps to itself.
    const struct {
        uint32_t in, out;
    } rows[] = {{SCM_CMP_GT, SCM_CMP_LT}, {SCM_CMP_LT, SCM_CMP_GT}, {SCM_CMP_GE, SCM_CMP_LE},
                {SCM_CMP_LE, SCM_CMP_GE}, {SCM_CMP_EQ, SCM_CMP_EQ}, {SCM_CMP_NE, SCM_CMP_NE},
                {SCM_CMP_NONE, SCM_CMP_NONE}, {SCM_CMP_ALWAYS, SCM_CMP_ALWAYS}};
    for (const auto& row : rows)
        EXPECT_EQ(scmRevertCmpOp(row.in), row.out) << row.in;
}

// Seeded structured programs (calls, loops, returns; their variables are
// often overwritten before they are read): the pass keeps what they put out,
// inserts nothing, and deletes dead code in many of them.
TEST(ScmDeadcode, DifferentialOverSeededPrograms) {
    // Counts programs that lost at least one instruction, not the instructions deleted.
    int deleted = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ProgramShape shape;
        // Every third seed asks for structured loops, 40 of the 120 programs.
        shape.structuredLoops = seed % 3 == 0;
        generateProgram(kit, seed, shape);
        inputsFromConstants(sh);
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        const std::set<const MIR_INST_KRV*> before = listed(sh);
        // Printed only on failure, but it has to be made before the pass changes the program, so
        // that the message can show both states.
        const std::string listing = mirProgramListing(sh);
        int32_t r = -1;
        MirCompareOptions o;
        o.inputSets = 6;
        ASSERT_TRUE(mirSameResults(sh, [&] { r = runPass(sh); }, o))
            << "seed " << seed << "\n" << listing << "\nafter\n" << mirProgramListing(sh);
        ASSERT_EQ(r, SCM_OK) << seed;
        ASSERT_EQ(checkAllFlow(sh), "") << seed;
        const std::set<const MIR_INST_KRV*> after = listed(sh);
        for (const MIR_INST_KRV* m : after)
            ASSERT_TRUE(before.count(m)) << "seed " << seed << ": inserted " << printMir(m);
        // Nothing was inserted, as the loop above has just shown, so a smaller set means a
        // deletion.
        deleted += after.size() < before.size() ? 1 : 0;
    }
    // Without this floor a pass that deletes nothing would get through the whole test, since it
    // changes no output.
    EXPECT_GT(deleted, 10);
}

// With its companions in the pipeline's order: the pass after the class-0
// webs of step 28 were built and freed, replication widening after it.
TEST(ScmDeadcode, DifferentialWithItsCompanions) {
    // 61 seeds that the test above doesn't use, with the generator's default shape.
    for (uint32_t seed = 200; seed <= 260; ++seed) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        generateProgram(kit, seed);
        inputsFromConstants(sh);
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        const std::string listing = mirProgramListing(sh);
        MirCompareOptions o;
        o.inputSets = 4;
        ASSERT_TRUE(mirSameResults(sh,
                                   [&] {
                                       scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
                                       // ASSERT inside the lambda leaves only the lambda. The
                                       // failure is still recorded, but the interpreter comparison
                                       // around it goes on with the program as it stands.
                                       ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
                                       ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
                                       // The flow space and the webs are both given back here, so
                                       // the pass starts without them and can't lean on tables
                                       // built earlier.
                                       scmFreeRoutineFlowSpace(sh);
                                       scmFreeWebsDefsUsesSpace(sh);
                                       ASSERT_EQ(scmDeadcodeElimination_krv(sh), SCM_OK);
                                       scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
                                       // Widening needs the class-0 tables the pass leaves, so it
                                       // runs over every routine before they are freed.
                                       for (uint32_t r = 0; r < sh->routineCount; ++r)
                                           scmTryMakeMoreReplication_krv(sh, r);
                                       scmFreeWebsDefsUsesSpace(sh);
                                   },
                                   o))
            << "seed " << seed << "\n" << listing << "\nafter\n" << mirProgramListing(sh);
    }
}

// Replication widening reads the class-0 tables: after dead-code elimination
// they are there (and describe what is left), so the widening renames.
TEST(ScmDeadcode, LeavesTheTablesReplicationWideningReads) {
    // The run without the pass is the control: no class-0 tables have been built, so widening must
    // leave the sources alone. It proves that the renaming in the other run comes from the tables.
    for (bool dce : {false, true}) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        const uint32_t kOut = 40;
        // Registers 8, 12, 10 and 23, deliberately not consecutive, so the four adds below don't
        // yet form a regular run.
        const uint32_t src0[4] = {kA, kB, kA + 2, kD + 3};
        std::vector<MIR_INST_KRV*> run;
        for (uint32_t i = 0; i < 4; ++i)
            op(p, EU_OP_FADD, src0[i], {k(i), k(31)});
        op(p, EU_OP_FADD, kE, {k(9), k(10)});   // dead
        // Destinations 40 to 43 and constants 4 to 7 both go up by one. Only the first sources
        // break the pattern, and renaming them is what widening has to do.
        for (uint32_t i = 0; i < 4; ++i)
            run.push_back(op(p, EU_OP_FADD, kOut + i, {r(src0[i]), k(4 + i)}));
        for (uint32_t i = 0; i < 4; ++i)
            op(p, EU_OP_FMUL, out(i), {r(kOut + i), k(30)});
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        // The first register of the temporary that comes next, at four registers each. It has to
        // be worked out before the run, because taking a temporary may move the counter.
        const uint32_t t = 4u * (scmPassTempCounter(sh->compileState) + 1u) - SCM_PASS_TEMP_BIAS;
        EXPECT_TRUE(mirSameResults(sh, [&] {
            scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
            if (dce) {
                EXPECT_EQ(scmDeadcodeElimination_krv(sh), SCM_OK);
            }
            // Needed in both runs: widening and the free below must find class 0 selected,
            // whatever the pass did.
            scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
            EXPECT_EQ(scmTryMakeMoreReplication_krv(sh, 0), SCM_OK);
            scmFreeWebsDefsUsesSpace(sh);
        }));
        // With the pass the sources become t, t + 1, t + 2 and t + 3; without it they are still 8,
        // 12, 10 and 23.
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(run[i]->src[0].regNum, dce ? t + i : src0[i]) << "dce " << dce << ", member " << i;
    }
}

TEST(ScmDeadcode, OutOfMemorySweep) {
    // Fails the first allocation, then the second and so on, and ends by itself once n is larger
    // than the number the pass makes.
    for (uint64_t n = 1;; ++n) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        // The same seed each time, so allocation n falls at the same point of the same program.
        generateProgram(kit, 7);
        inputsFromConstants(sh);
        ASSERT_EQ(buildAll(sh), SCM_OK);
        // Taken after the program and its flow tables are built; the pass and the free after it
        // must return to exactly this count, on success and on failure.
        const size_t live = kit.fake().liveBlocks();
        const uint64_t base = kit.fake().calls();
        kit.fake().failAt(n);
        const int32_t r = runPass(sh);
        // Switched off before the checks, so that no later allocation is failed by accident.
        kit.fake().failAt(0);
        EXPECT_TRUE(compileLockFree());
        // Fewer than n allocations means none was failed. If the pass makes 40, n = 1 to 40 each
        // fail one, and at n = 41 the test 40 < 41 holds, so this clean run closes the sweep.
        if (kit.fake().calls() - base < n) {
            EXPECT_EQ(r, SCM_OK);
            EXPECT_EQ(kit.fake().liveBlocks(), live);
            break;
        }
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "allocation " << n;
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "allocation " << n;
        // The working lists must be reset as well as freed, or the state would keep pointers to
        // released memory.
        EXPECT_EQ(sh->compileState->deadFlags, nullptr);
        EXPECT_EQ(sh->compileState->liveList, nullptr);
        // Ends the test should the pass never run through without a failed allocation.
        ASSERT_LT(n, 5000u);
    }
}

// Reads through an index reach whatever their range holds: a sample into an
// x# array read through a kind-20 element keeps every channel; a hull-shader
// output that a relative read through the output tables may take stays
// although a later write of it reaches the exit.
TEST(ScmDeadcode, IndexedReadsKeepWhatTheyMayReach) {
    constexpr uint32_t kI = 28;
    {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(scmAddXSharpInfo_krv(sh), SCM_OK);
        SCM_XSHARP_INFO_KRV* xs = &sh->compileState->xSharpInfo[0];
        xs->arrayId = 1;
        // One full range above the base, which matches arrayId 1.
        xs->firstReg = SCM_REG_INDEXED_BASE + SCM_REG_INDEXED_RANGE;
        xs->regCount = 2;
        FlowProgram p(kit);
        MIR_INST_KRV* samp = op(p, EU_OP_SAMP, xs->firstReg, {k(0)}, 3);
        samp->texWord = 0xF;
        samp->dstWriteMask = 0xF;
        // At run time the index is 0, so the interpreter reads a single element. The pass must
        // still count every register the indexed read may reach.
        p.movImm(0, kI, 0);
        MIR_INST_KRV* rd = op(p, EU_OP_FMOV, out(0), {MirKit::indexed(SCM_MK_R_XS, 1, kI, 2)});
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        int32_t r = -1;
        EXPECT_TRUE(mirSameResults(sh, [&] { r = runPass(sh); })) << mirProgramListing(sh);
        EXPECT_EQ(r, SCM_OK);
        const std::set<const MIR_INST_KRV*> after = listed(sh);
        EXPECT_TRUE(after.count(samp));
        EXPECT_TRUE(after.count(rd));
        // Unlike the row with direct reads, where the mask shrinks to 3, it stays 15 because the
        // index could pick any of the channels.
        EXPECT_EQ(samp->texWord & 0xFu, 0xFu);
        EXPECT_EQ(samp->dstWriteMask, 0xFu);
    }
    {
        MirKit kit(0xFFFC0500u);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        // Set before the flow build and the pass, because the relative read below finds the
        // outputs it may take through these tables.
        sh->compileState->hsOutBitsB[0] = 1u;   // group 0, channel 0
        sh->compileState->hsLastGroup = 0;
        FlowProgram p(kit);
        // The last move overwrites this register, so at the exit the value is gone. Only the
        // relative read between the two writes can keep it.
        MIR_INST_KRV* first = op(p, EU_OP_FMOV, SCM_REG_HS_OUTPUT_BASE, {k(0)});
        p.movImm(0, kI, 0);
        MIR_SRC_REG rel = MirKit::indexed(SCM_MK_R_I, 0xFFFF, kI, 0);
        // This flag marks the source as a relative read through the output tables; the operand
        // itself doesn't name the output register.
        rel.srcFlags = SCM_SRCF_HS_OUT_REL;
        MIR_INST_KRV* rd = op(p, EU_OP_FMOV, out(0), {rel});
        MIR_INST_KRV* second = op(p, EU_OP_FMOV, SCM_REG_HS_OUTPUT_BASE, {k(1)});
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        int32_t r = -1;
        EXPECT_TRUE(mirSameResults(sh, [&] { r = runPass(sh); })) << mirProgramListing(sh);
        EXPECT_EQ(r, SCM_OK);
        const std::set<const MIR_INST_KRV*> after = listed(sh);
        EXPECT_TRUE(after.count(first));
        EXPECT_TRUE(after.count(rd));
        EXPECT_TRUE(after.count(second));
    }
}
