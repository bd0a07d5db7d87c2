// Uniform ifs and loops: which branches get noIfConversion (each fixture
// also run on the MIR interpreter before and after, and through the lane
// check), the lane check itself, seeded programs whose marks the lane check
// confirms, and if-conversion leaving the marked ifs and loops as branches.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/lane_check.h"
#include "kit/program_gen.h"
#include "scm_dfa.h"
#include "scm_redundancy.h"

using namespace scmkit;
using namespace copytest;

namespace {

// Builds small shader programs with the MIR kit, runs the uniform-branch marking over them and
// checks which blocks end up with noIfConversion set. The helpers append instructions in program
// order and leave forward branch targets open; a test fills them in once the join instruction
// exists, then calls link and buildAll before any pass runs. The marking pass runs inside the
// callback of mirSameResults, so marking is also checked to leave the results alone. laneCheck
// then looks at the marked shader, and the last tests cover dead-code elimination setting the
// marks and if-conversion respecting them.
constexpr uint32_t kV = 8, kW = 12, kCounter = 400;

// The routine flow space is released here, but the webs stay allocated for the caller, who has to
// free them with scmFreeWebsDefsUsesSpace.
void webs(SCM_SHADER_INFO_KRV* sh) {
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
    scmFreeRoutineFlowSpace(sh);
}

// The webs must exist while the marks are worked out, so they are built first and freed only after
// the marking call.
void mark(SCM_SHADER_INFO_KRV* sh) {
    webs(sh);
    scmSkipIfConversion_krv(sh);
    scmFreeWebsDefsUsesSpace(sh);
}

// v = an input load (a value of its own in every lane).
MIR_INST_KRV* load(FlowProgram& p, uint32_t dst, uint32_t slot, uint32_t r = 0) {
    MIR_INST_KRV* m = p.emit(r, EU_OP_ILD);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::of(SCM_MK_V, slot);
    m->src[1] = MirKit::imm(0);
    return m;
}

// The branch is taken when "a cmp b" holds, so it jumps over the instructions emitted next: with
// k(3) GT 7, a slot value of 8 skips the body and 7 falls into it. The target starts null and the
// caller must set it before link.
MIR_INST_KRV* ifOn(FlowProgram& p, uint32_t flow, MIR_SRC_REG a, uint32_t cmp, MIR_SRC_REG b, uint32_t r = 0) {
    MIR_INST_KRV* br = p.branch(r, EU_OP_IB, flow, nullptr);
    br->compareMode = cmp;
    br->src[0] = a;
    br->src[1] = b;
    br->mirFlags |= SCM_MIRF_SIGNED;
    return br;
}

// Shares the opcode of a conditional branch; the compare mode makes it unconditional, and the flow
// class alone tells a break from a loop's back edge. The two zero immediates only fill the
// operands.
MIR_INST_KRV* always(FlowProgram& p, uint32_t flow) {
    MIR_INST_KRV* j = p.branch(0, EU_OP_IB, flow, nullptr);
    j->compareMode = SCM_CMP_ALWAYS;
    j->src[0] = MirKit::imm(0);
    j->src[1] = MirKit::imm(0);
    return j;
}

MIR_INST_KRV* iop(FlowProgram& p, uint32_t opcode, uint32_t dst, MIR_SRC_REG a, MIR_SRC_REG b) {
    return op(p, opcode, dst, {a, b});
}

// A structured loop: counter = 0; head: leave when counter >= limit; body;
// counter += 1; back to the head. `body` gets the program and the loop's end
// list (breaks jump there).
struct Loop {
    // All three pointers are null until loopOf emits the instruction, so a body callback may use
    // head but not step or back.
    MIR_INST_KRV* head;
    MIR_INST_KRV* step;
    MIR_INST_KRV* back;
    std::vector<MIR_INST_KRV*> breaks;
};
Loop loopOf(FlowProgram& p, uint32_t limit, const std::function<void(Loop&)>& body) {
    Loop l{};
    MIR_INST_KRV* init = p.movImm(0, kCounter, 0);
    (void)init;
    // The test sits at the top, so with limit 3 the body runs for counter values 0, 1 and 2, and
    // the loop leaves with the counter at 3. The exit target stays open until loopExit is called.
    l.head = ifOn(p, SCM_FLOW_LOOP, r(kCounter), SCM_CMP_GE, MirKit::imm(limit));
    body(l);
    l.step = iop(p, EU_OP_IADD, kCounter, r(kCounter), MirKit::imm(1));
    l.back = always(p, SCM_FLOW_ENDLOOP);
    l.back->branchTarget = l.head;
    return l;
}
// The instruction after the loop: the target of the head and the breaks.
void loopExit(Loop& l, MIR_INST_KRV* after) {
    // Head and breaks share one exit, so code after the loop is reached the same way whether the
    // counter ran out or a break was taken.
    l.head->branchTarget = after;
    for (MIR_INST_KRV* b : l.breaks)
        b->branchTarget = after;
}

// Looks the block up through the indices held in the instruction, so the tests call it only after
// buildAll.
BASIC_BLOCK* blockOf(MirKit& kit, const MIR_INST_KRV* m) { return kit.block(m->blockIndex, m->routineIndex); }

struct Row {
    const char* name;
    // Builds the program; returns the branches that must be marked and those that must not.
    std::function<void(FlowProgram&, std::vector<MIR_INST_KRV*>& marked, std::vector<MIR_INST_KRV*>& plain)> build;
    // Number of routines the kit is created with; the rows below all keep the default of one.
    uint32_t routines = 1;
};

}  // namespace

TEST(ScmUniformBranch, WhichBranchesAreMarked) {
    const Row rows[] = {
        {"an if on a constant slot becomes an if that stays",
         [](FlowProgram& p, auto& marked, auto&) {
             // A constant slot holds the same value in every lane, so the compare has one outcome
             // for all of them. The target is the second move, which both paths execute.
             MIR_INST_KRV* br = ifOn(p, SCM_FLOW_IF_CMP, k(3), SCM_CMP_GT, MirKit::imm(7));
             op(p, EU_OP_FMOV, out(0), {k(1)});
             br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(2)});
             marked.push_back(br);
         }},
        {"an if on a boolean becomes an if that stays",
         [](FlowProgram& p, auto& marked, auto&) {
             MIR_INST_KRV* br = ifOn(p, SCM_FLOW_IF_BOOL, k(5), SCM_CMP_NE, MirKit::imm(0));
             op(p, EU_OP_FMOV, out(0), {k(1)});
             br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(2)});
             marked.push_back(br);
         }},
        {"an if on a register an immediate gave",
         [](FlowProgram& p, auto& marked, auto&) {
             // The only definition reaching the branch is the immediate 3, so 3 < 5 holds in every
             // lane although the operand is a register.
             p.movImm(0, kV, 3);
             MIR_INST_KRV* br = ifOn(p, SCM_FLOW_IF_CMP, r(kV), SCM_CMP_LT, MirKit::imm(5));
             op(p, EU_OP_FMOV, out(0), {k(1)});
             br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(2)});
             marked.push_back(br);
         }},
        {"an if on an input load is left",
         [](FlowProgram& p, auto&, auto& plain) {
             load(p, kV, 1);
             MIR_INST_KRV* br = ifOn(p, SCM_FLOW_IF_CMP, r(kV), SCM_CMP_LT, MirKit::imm(5));
             op(p, EU_OP_FMOV, out(0), {k(1)});
             br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(2)});
             plain.push_back(br);
         }},
        {"an if on a value two constants give, one of them inside a varying if, is left",
         [](FlowProgram& p, auto&, auto& plain) {
             // Both values of kV are constants, but the choice between them varies: lanes with kW
             // below 5 jump over the second move and keep 1, the others get 2. The later compare
             // with 1 then splits the lanes, so looking at the definitions alone is not enough.
             load(p, kW, 1);
             p.movImm(0, kV, 1);
             MIR_INST_KRV* outer = ifOn(p, SCM_FLOW_IF_CMP, r(kW), SCM_CMP_LT, MirKit::imm(5));
             MIR_INST_KRV* two = p.movImm(0, kV, 2);
             (void)two;
             MIR_INST_KRV* br = ifOn(p, SCM_FLOW_IF_CMP, r(kV), SCM_CMP_EQ, MirKit::imm(1));
             // The outer if joins exactly at the inner branch, so both definitions of kV reach its
             // compare.
             outer->branchTarget = br;
             op(p, EU_OP_FMOV, out(0), {k(1)});
             br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(2)});
             plain.push_back(outer);
             plain.push_back(br);
         }},
        {"a counter loop whose break sits in a uniform if is marked with its break",
         [](FlowProgram& p, auto& marked, auto&) {
             Loop l = loopOf(p, 3, [&](Loop& l) {
                 op(p, EU_OP_IADD, kV, {r(kCounter), MirKit::imm(5)});
                 // When k(4) is above 9 all lanes go around the break, otherwise all take it. No
                 // lane can leave the loop alone, so the counter test and the back edge stay
                 // uniform too.
                 MIR_INST_KRV* skip = ifOn(p, SCM_FLOW_IF_CMP, k(4), SCM_CMP_GT, MirKit::imm(9));
                 l.breaks.push_back(always(p, SCM_FLOW_BREAK));
                 skip->branchTarget = op(p, EU_OP_FMOV, out(1), {r(kV)});
                 marked.push_back(skip);
             });
             loopExit(l, op(p, EU_OP_FMOV, out(0), {r(kCounter)}));
             marked.push_back(l.head);
             marked.push_back(l.back);
             marked.push_back(l.breaks[0]);
         }},
        {"a counter loop whose break sits in a varying if is left",
         [](FlowProgram& p, auto&, auto& plain) {
             load(p, kW, 2);
             Loop l = loopOf(p, 3, [&](Loop& l) {
                 // The compare mixes a per-lane value with the counter, so lanes may break on
                 // different trips. The counter itself is stepped alike, yet the loop must stay
                 // unmarked because of its exit.
                 MIR_INST_KRV* skip = ifOn(p, SCM_FLOW_IF_CMP, r(kW), SCM_CMP_GT, r(kCounter));
                 l.breaks.push_back(always(p, SCM_FLOW_BREAK));
                 skip->branchTarget = op(p, EU_OP_FMOV, out(1), {k(2)});
             });
             loopExit(l, op(p, EU_OP_FMOV, out(0), {r(kCounter)}));
             // Only the head and the back edge are checked here; the inner if and the break are in
             // neither list.
             plain.push_back(l.head);
             plain.push_back(l.back);
         }},
        {"a counter loop whose counter steps inside a varying if is left",
         [](FlowProgram& p, auto&, auto& plain) {
             load(p, kW, 2);
             MIR_INST_KRV* init = p.movImm(0, kCounter, 0);
             (void)init;
             MIR_INST_KRV* head = ifOn(p, SCM_FLOW_LOOP, r(kCounter), SCM_CMP_GE, MirKit::imm(4));
             // Written out by hand because loopOf steps the counter once, outside the body. Lanes
             // with kW above 0 skip the first add and step by 1, the others step by 2, so with
             // limit 4 they make four trips and two trips.
             MIR_INST_KRV* skip = ifOn(p, SCM_FLOW_IF_CMP, r(kW), SCM_CMP_GT, MirKit::imm(0));
             iop(p, EU_OP_IADD, kCounter, r(kCounter), MirKit::imm(1));
             MIR_INST_KRV* step2 = iop(p, EU_OP_IADD, kCounter, r(kCounter), MirKit::imm(1));
             skip->branchTarget = step2;
             MIR_INST_KRV* back = always(p, SCM_FLOW_ENDLOOP);
             back->branchTarget = head;
             head->branchTarget = op(p, EU_OP_FMOV, out(0), {r(kCounter)});
             plain.push_back(head);
             plain.push_back(back);
         }},
        {"an if on an input register itself is left",
         [](FlowProgram& p, auto&, auto& plain) {
             // The input register is an operand of the branch itself, with no load in between, so
             // the marking has to recognise the operand kind and not just a defining instruction.
             MIR_INST_KRV* br = ifOn(p, SCM_FLOW_IF_CMP, MirKit::of(SCM_MK_V, 1), SCM_CMP_GT, MirKit::imm(0));
             op(p, EU_OP_FMOV, out(0), {k(1)});
             br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(2)});
             plain.push_back(br);
         }},
    };
    for (const Row& row : rows) {
        MirKit kit(0xFFFF0500u, row.routines);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        std::vector<MIR_INST_KRV*> marked, plain;
        row.build(p, marked, plain);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK) << row.name;
        // Flow classes are saved before marking, so the loop over the plain branches can show that
        // a rejected branch was not rewritten to another class.
        std::vector<uint32_t> flowBefore;
        for (MIR_INST_KRV* m : plain)
            flowBefore.push_back(m->instClass);
        // The callback does the real marking as well as feeding the comparison; the checks that
        // follow see the shader it leaves behind.
        EXPECT_TRUE(mirSameResults(sh, [&] { mark(sh); })) << row.name << "\n" << mirProgramListing(sh);
        for (MIR_INST_KRV* m : marked) {
            EXPECT_EQ(blockOf(kit, m)->noIfConversion, 1u) << row.name << ": " << printMir(m);
            // Loop heads, back edges and breaks keep their own class and only need the block flag.
            // The old if classes are let through the filter so that an if which was marked but not
            // rewritten fails the test.
            if (m->instClass == SCM_FLOW_IF_KEEP || m->instClass == SCM_FLOW_IF_CMP || m->instClass == SCM_FLOW_IF_BOOL) {
                EXPECT_EQ(m->instClass, uint32_t{SCM_FLOW_IF_KEEP}) << row.name << ": " << printMir(m);
            }
        }
        for (size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(blockOf(kit, plain[i])->noIfConversion, 0u) << row.name << ": " << printMir(plain[i]);
            EXPECT_EQ(plain[i]->instClass, flowBefore[i]) << row.name;
        }
        // An empty divergence string means something only if the check ran, so ran is tested
        // first.
        const LaneCheckResult lc = laneCheck(sh);
        EXPECT_TRUE(lc.ran) << row.name << ": " << lc.error;
        EXPECT_EQ(lc.divergence, "") << row.name;
    }
}

TEST(ScmUniformBranch, NoMarksWhenTheMainProgramReturnsFromABlock) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    // The same uniform compare as in the first row of the table, which is marked there. The only
    // difference in kind is the return in routine 0, skipped when the branch is taken.
    MIR_INST_KRV* br = ifOn(p, SCM_FLOW_IF_CMP, k(3), SCM_CMP_GT, MirKit::imm(7));
    p.emit(0, EU_OP_BLR, SCM_FLOW_RET);
    br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(2)});
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    EXPECT_TRUE(mirSameResults(sh, [&] { mark(sh); }));
    EXPECT_EQ(blockOf(kit, br)->noIfConversion, 0u);
    EXPECT_EQ(br->instClass, uint32_t{SCM_FLOW_IF_CMP});
}

// The lane check finds a varying branch marked by hand, and runs the program
// unchanged.
TEST(ScmUniformBranch, TheLaneCheckReportsAVaryingMarkedBranch) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    load(p, kV, 1);
    MIR_INST_KRV* br = ifOn(p, SCM_FLOW_IF_CMP, r(kV), SCM_CMP_LT, MirKit::imm(0));
    op(p, EU_OP_FMOV, out(0), {k(1)});
    br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(2)});
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // Taken before either lane check, so the comparison at the end covers both runs.
    const std::string before = mirProgramListing(sh);
    LaneCheckResult lc = laneCheck(sh);
    EXPECT_TRUE(lc.ran) << lc.error;
    // Nothing is marked yet, so no branch is watched and even this varying one goes unreported.
    EXPECT_EQ(lc.watched, 0u);
    // Sets by hand the mark that the pass refuses for an input load, so that the lanes can
    // disagree at a watched branch.
    blockOf(kit, br)->noIfConversion = 1;
    lc = laneCheck(sh, 16);
    EXPECT_TRUE(lc.ran) << lc.error;
    EXPECT_EQ(lc.watched, 1u);
    EXPECT_NE(lc.divergence, "") << lc.decisions << " decisions";
    EXPECT_EQ(mirProgramListing(sh), before);
    EXPECT_EQ(checkAllFlow(sh), "");
}

// Seeded programs with structured loops, their inputs from loads: every
// branch the marks keep goes the same way in every lane.
TEST(ScmUniformBranch, SeededProgramsPassTheLaneCheck) {
    uint32_t watched = 0;
    uint64_t decisions = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ProgramShape shape;
        shape.structuredLoops = true;
        shape.dx10Loops = seed % 2 == 0;
        shape.constantBias = 70;
        generateProgram(kit, seed, shape);
        for (uint32_t r = 0; r < sh->routineCount; ++r)
            for (MIR_INST_KRV* m = kit.routine(r)->firstMir; m != nullptr; m = m->next) {
                // Turns moves out of input registers into input loads, the form the other tests
                // use for per-lane values. Four registers make one slot, so base + 6 becomes slot
                // 1. This has to happen before buildAll, so that the flow and the marks are worked
                // out from the loads.
                if (m->opcode == EU_OP_MOV && m->src[0].kind == SCM_MK_R && m->src[0].regNum >= SCM_REG_INPUT_BASE &&
                    m->src[0].regNum <= SCM_REG_INPUT_END) {
                    const uint32_t slot = (m->src[0].regNum - SCM_REG_INPUT_BASE) / 4u;
                    m->opcode = EU_OP_ILD;
                    m->src[0] = MirKit::of(SCM_MK_V, slot);
                    m->src[1] = MirKit::imm(0);
                }
                // Stops at the routine's own last instruction without relying on a null next
                // pointer there.
                if (m == kit.routine(r)->lastMir)
                    break;
            }
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        MirCompareOptions o;
        o.inputSets = 4;
        ASSERT_TRUE(mirSameResults(sh, [&] { mark(sh); }, o)) << seed;
        const LaneCheckResult lc = laneCheck(sh, 8);
        if (!lc.ran)
            continue;   // a lane that does not finish within its budget
        watched += lc.watched;
        decisions += lc.decisions;
        ASSERT_EQ(lc.divergence, "") << "seed " << seed << "\n" << mirProgramListing(sh);
    }
    // Guards against an empty pass: seeds that mark nothing or do not finish add nothing to these
    // sums, so at least 21 watched branches and 201 decisions must come from real checks.
    EXPECT_GT(watched, 20u);
    EXPECT_GT(decisions, 200u);
}

// Dead-code elimination marks under option bit 39, and only in a shader with
// control flow.
TEST(ScmUniformBranch, DeadCodeEliminationMarksUnderItsBit) {
    for (int variant = 0; variant < 3; ++variant) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        // Variant 0 has the option bit off, variant 1 has both the bit and ifConvert on, and
        // variant 2 has ifConvert off. Only variant 1 expects a mark, so either switch alone is
        // not enough.
        sh->optionFlags = variant == 0 ? 0 : SCM_OPT_BIT(SCM_OPT_DCE_39);
        sh->compileState->ifConvert = variant == 2 ? 0u : 1u;
        FlowProgram p(kit);
        MIR_INST_KRV* br = ifOn(p, SCM_FLOW_IF_CMP, k(3), SCM_CMP_GT, MirKit::imm(7));
        op(p, EU_OP_FMOV, out(0), {k(1)});
        br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(2)});
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        EXPECT_TRUE(mirSameResults(sh, [&] {
            EXPECT_EQ(scmDeadcodeElimination_krv(sh), SCM_OK);
            scmFreeWebsDefsUsesSpace(sh);
        }));
        EXPECT_EQ(blockOf(kit, br)->noIfConversion, variant == 1 ? 1u : 0u) << variant;
    }
}

// If-conversion leaves a marked if and a marked loop as branches; the same
// program unmarked loses them to predication.
TEST(ScmUniformBranch, IfConversionLeavesMarkedBranches) {
    // The unmarked round is the control: it shows that both the if and the three-trip loop would
    // be converted, so their survival in the second round comes from the marks.
    for (bool marks : {false, true}) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        sh->compileState->ifConvert = 1;
        FlowProgram p(kit);
        MIR_INST_KRV* br = ifOn(p, SCM_FLOW_IF_CMP, k(3), SCM_CMP_GT, k(4));
        op(p, EU_OP_FADD, out(0), {k(1), k(5)});
        MIR_INST_KRV* after = op(p, EU_OP_FMOV, out(1), {k(2)});
        br->branchTarget = after;
        Loop l = loopOf(p, 3, [&](Loop&) { op(p, EU_OP_IADD, kV, {r(kCounter), MirKit::imm(5)}); });
        loopExit(l, op(p, EU_OP_FMOV, out(2), {r(kCounter)}));
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        EXPECT_TRUE(mirSameResults(sh, [&] {
            // Marks must be in place before the conversion, which runs in the same callback so
            // that the results are compared across both steps.
            if (marks)
                mark(sh);
            ASSERT_EQ(ifConvertAndRebuild(sh), SCM_OK);
        })) << "marks " << marks << "\n" << mirProgramListing(sh);
        bool ifStays = false, loopStays = false;
        // Walks the instructions still in the program and compares pointers, so a branch that
        // conversion removed is simply not found. Opcode and compare mode are checked too, since
        // an instruction may stay in the list in another form.
        for (MIR_INST_KRV* m : kit.list()) {
            ifStays = ifStays || (m == br && m->opcode == EU_OP_IB && m->compareMode == SCM_CMP_GT);
            loopStays = loopStays || (m == l.head && m->opcode == EU_OP_IB && m->compareMode == SCM_CMP_GE);
        }
        EXPECT_EQ(ifStays, marks) << "the if, marks " << marks << "\n" << mirProgramListing(sh);
        EXPECT_EQ(loopStays, marks) << "the loop, marks " << marks << "\n" << mirProgramListing(sh);
    }
}
