// The flow-control translators: small DX9 and DX10 programs translated
// instruction by instruction and run on the MIR interpreter (loops, reps,
// nesting, breaks, continues, ifs and switches run the right number of
// times), the branch structure they leave (targets, tags, the loop tree),
// and the constructs refused for their nesting or a missing opener.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"
#include "scm_translate.h"

using namespace scmkit;

namespace {

// Every DX10 opcode here is 128 or more and every DX9 opcode is below 128.
// NestingLimitsAndMissingOpeners picks the shader model of a lone opcode by that split, so a new
// entry has to keep it.
enum : u32 {
    kAdd9 = 2, kIfB = 40, kIfC = 41, kElse9 = 42, kEndIf9 = 43, kBreak9 = 44, kBreakC9 = 45, kLoop = 27,
    kEndLoop = 29, kRep = 38, kEndRep = 39, kDefI = 48, kDefB = 47, kMov9 = 1, kBreakP = 96,
    kAdd10 = 128, kBreak10 = 130, kCase = 134, kContinue10 = 135, kDefault = 138, kElse10 = 146,
    kEndIf10 = 149, kEndLoop10 = 150, kEndSwitch = 151, kIf10 = 159, kLoop10 = 176, kSwitch = 204,
};

// A comp of 0 to 3 replicates that one component into all four swizzle positions, so temp(2, 0)
// reads r2.xxxx. The default 4 is out of range on purpose and selects the helper's own default
// swizzle.
VSSOURCE_tag temp(u32 r, u32 comp = 4) {
    VSSOURCE_tag s = comp < 4 ? scmTempSource_krv(r, comp, comp, comp, comp) : scmTempSource_krv(r);
    return s;
}
// Goes through temp() so that number and swizzle are set the same way for each register file, then
// replaces only the kind.
VSSOURCE_tag ofKind(u32 kind, u32 r, u32 comp = 4) {
    VSSOURCE_tag s = temp(r, comp);
    s.regKind = kind;
    return s;
}
// The bits are repeated in all four components, so the value is the same whichever component the
// translated instruction reads.
VSSOURCE_tag immf(float v) {
    const u32 b = scmFloatBits_krv(v);
    return scmImmSource_krv(b, b, b, b);
}

// A program of HIR instructions translated one after another into one routine.
struct Program {
    MirKit kit;
    // Stays on the head of the list while cursor moves on. Both translate() and list() start from
    // it.
    MIR_INST_KRV* first;
    // The record that the next translated instruction starts from. After translate() it is the
    // routine-end jump, which is why tests compare branch targets with p.cursor to mean the
    // instruction after the last construct.
    MIR_INST_KRV* cursor;
    // Held by pointer so that the references returned by add() stay valid when the vector grows.
    // The switch tests keep several of them and link them after later add() calls.
    std::vector<std::unique_ptr<INSTR_DESCRIPTOR>> hir;
    INSTR_DESCRIPTOR copy{};
    explicit Program(u32 version) : kit(version) {
        cursor = first = scmGetMirInstFromFree_krv(kit.shader());
        scmInitMirInst_krv(cursor);
    }
    // Appends one instruction. operandMask gets a bit only for an operand that was passed, and a
    // dstReg of -1 means no destination. The returned reference lets the caller set fields such as
    // control, firstCase or the predicate before translate() reads them.
    INSTR_DESCRIPTOR& add(u32 opcode, std::vector<VSSOURCE_tag> srcs = {}, int dstReg = -1, u32 mask = 0xF) {
        hir.push_back(std::make_unique<INSTR_DESCRIPTOR>());
        INSTR_DESCRIPTOR& h = *hir.back();
        h.shader = kit.shader();
        // The upper half of the version token tells the shader type, for example 0xFFFE for the
        // vertex token and 0xFFFF for the pixel tokens used below.
        h.shaderType = kit.shader()->versionToken >> 16;
        h.sourceId = -1;
        h.opcode = opcode;
        if (dstReg >= 0) {
            h.dst[0] = VSDESTINATION_tag{0, static_cast<u32>(dstReg), SCM_HK_TEMP, mask, 0, 0, 0, 0};
            h.operandMask |= SCM_OPMASK_DST0;
        }
        for (size_t n = 0; n < srcs.size(); ++n) {
            h.src[n] = srcs[n];
            h.operandMask |= SCM_OPMASK_SRC(n);
        }
        return h;
    }
    // r[d].x := r[a].x + r[b].x (or an immediate), the add of the shader model.
    INSTR_DESCRIPTOR& addf(u32 d, VSSOURCE_tag a, VSSOURCE_tag b) {
        // Mask 1 writes only x, so a count kept in one channel leaves y, z and w of the
        // destination alone. The opcode follows the program's model because the two models number
        // their add differently.
        return add(scmIsDx10Program_krv(kit.shader()) ? kAdd10 : kAdd9, {a, b}, static_cast<int>(d), 1);
    }
    // Defines integer constant i[reg]. For a rep, x is the count; for a loop, x is the count, y
    // the start and z the step. The values travel in src[0].imm, yet only the destination bit is
    // set in operandMask.
    INSTR_DESCRIPTOR& defi(u32 reg, u32 x, u32 y, u32 z) {
        INSTR_DESCRIPTOR& h = add(kDefI);
        h.dst[0] = VSDESTINATION_tag{0, reg, SCM_HK_CONSTINT, 15, 0, 0, 0, 0};
        h.operandMask = SCM_OPMASK_DST0;
        h.src[0].imm[0] = x;
        h.src[0].imm[1] = y;
        h.src[0].imm[2] = z;
        return h;
    }
    // Translates every instruction; the program ends with the routine-end jump.
    i32 translate() {
        // Stops at the first instruction that is refused. In that case the closing jump and the
        // routine's first and last instructions are not set, so run() needs a translate() that
        // returned SCM_OK.
        for (auto& h : hir) {
            i32 r = scmCodeGenMirForHirInst_krv(kit.ci(), h.get(), &copy, &cursor);
            if (r != SCM_OK)
                return r;
        }
        // The leftover cursor record becomes the end of the routine. A branch that leaves a
        // construct standing last in the program lands here, so the record must be a real
        // instruction.
        cursor->opcode = EU_OP_JUMP;
        cursor->mirFlags |= SCM_MIRF_ROUTINE_END;
        cursor->instClass = SCM_FLOW_ROUTINE_END;
        cursor->src[0].kind = SCM_MK_IMM;
        ROUTINE_KRV* rt = kit.routine();
        rt->firstMir = first;
        rt->lastMir = cursor;
        return SCM_OK;
    }
    std::vector<MIR_INST_KRV*> list() const { return mirSpan(first, cursor->next); }
    bool run(MirInterpreter& in) { return in.runRoutine(kit.shader(), 0); }
    // Collects the instructions of one flow class in list order, so index 0 is the first such
    // construct in the program and an outer loop head comes before the heads nested in it.
    std::vector<MIR_INST_KRV*> tagged(u32 tag) const {
        std::vector<MIR_INST_KRV*> v;
        for (MIR_INST_KRV* m : list())
            if (m->instClass == tag)
                v.push_back(m);
        return v;
    }
};

// The upper half is the shader type and the lower half the version, major before minor: 0x0200 is
// 2.0 and 0x0300 is 3.0.
constexpr u32 kVs20 = 0xFFFE0200u, kPs30 = 0xFFFF0300u, kPs40 = 0xFFFF0400u;
constexpr u32 kCounter = 0, kOne = 1;   // r0 counts, r1 holds 1.0

// Interpreter registers are numbered by channel, four to a vector, so 4 * r is r.x and 4 * r + 1
// would be r.y. The programs add r1.x to r0.x, so both need a value before the run.
void seedCounter(MirInterpreter& in) {
    in.setf(4 * kCounter, 0.0f);
    in.setf(4 * kOne, 1.0f);
}

}  // namespace

// The body adds 1.0 once per pass, so r0.x ends as the number of passes: 5 for a single rep of 5,
// and 3 * 4 = 12 when a rep of 4 sits in a rep of 3. A count of zero must skip the body
// altogether.
TEST(ScmFlowTranslate, Dx9RepsAndLoopsRunTheirCounts) {
    struct Case {
        const char* name;
        u32 outer, inner;   // counts of the reps (inner 0: not nested)
        float want;
    } cases[] = {{"one rep", 5, 0, 5.0f}, {"rep of zero", 0, 0, 0.0f}, {"nested reps", 3, 4, 12.0f}};
    for (const Case& c : cases) {
        Program p(kVs20);
        p.defi(0, c.outer, 0, 0);
        p.defi(1, c.inner, 0, 0);
        p.add(kRep, {ofKind(SCM_HK_CONSTINT, 0)});
        // An inner count of 0 means that no inner rep is emitted, not an inner rep of zero passes.
        // The test at the matching endrep must stay the same or the nesting would not balance.
        if (c.inner != 0)
            p.add(kRep, {ofKind(SCM_HK_CONSTINT, 1)});
        p.addf(kCounter, temp(kCounter, 0), temp(kOne, 0));
        if (c.inner != 0)
            p.add(kEndRep);
        p.add(kEndRep);
        ASSERT_EQ(p.translate(), SCM_OK) << c.name;
        MirInterpreter in;
        seedCounter(in);
        ASSERT_TRUE(p.run(in)) << c.name << ": " << in.error << "\n" << printMirList(p.list());
        EXPECT_EQ(in.getf(4 * kCounter), c.want) << c.name;
    }
}

// The register holding aL starts at 5 and grows by 2, so the three passes see 5, 7 and 9. The body
// copies it to r3.x each time, which leaves the value of the last pass there.
TEST(ScmFlowTranslate, Dx9LoopCountsWithItsStartAndStep) {
    Program p(kVs20);
    p.defi(2, 3, 5, 2);   // three iterations: aL 5, 7, 9
    p.add(kLoop, {ofKind(SCM_HK_LOOP, 0), ofKind(SCM_HK_CONSTINT, 2)});
    p.addf(kCounter, temp(kCounter, 0), temp(kOne, 0));
    p.add(kMov9, {ofKind(SCM_HK_LOOP, 0, 0)}, 3, 1);   // r3.x := aL
    p.add(kEndLoop);
    ASSERT_EQ(p.translate(), SCM_OK);
    MirInterpreter in;
    seedCounter(in);
    ASSERT_TRUE(p.run(in)) << in.error << "\n" << printMirList(p.list());
    EXPECT_EQ(in.getf(4 * kCounter), 3.0f);
    // Read with get() rather than getf() because aL is an integer, and the move copies its bits
    // without conversion.
    EXPECT_EQ(in.get(4 * 3), 9u) << "aL of the last iteration";
    EXPECT_EQ(p.kit.shader()->compileState->loopStartValue[0], 5u) << "the start value the MOVIMM gave";
    ASSERT_EQ(p.tagged(SCM_FLOW_LOOP).size(), 1u);
    MIR_INST_KRV* head = p.tagged(SCM_FLOW_LOOP)[0];
    MIR_INST_KRV* back = p.tagged(SCM_FLOW_ENDLOOP)[0];
    // The head holds the exit test and the back-branch returns to it. That makes two branch
    // targets, the head and the instruction after the back-branch, and both must carry the target
    // flag.
    EXPECT_EQ(head->compareMode, (u32)SCM_CMP_GE);
    EXPECT_EQ(back->branchTarget, head);
    EXPECT_EQ(head->branchTarget, back->next) << "the head leaves to the instruction after the back-branch";
    EXPECT_TRUE(head->mirFlags & SCM_MIRF_BRANCH_TARGET);
    EXPECT_TRUE(back->next->mirFlags & SCM_MIRF_BRANCH_TARGET);
    EXPECT_TRUE(p.kit.shader()->compileState->stateFlags & SCM_STF_BRANCH_GENERATED);
}

// r0.x reaches 4.0 on the fourth pass and the comparison with r2.x = 4.0 then holds, so the rep
// stops well before its count of 10. A break that was ignored would give 10.
TEST(ScmFlowTranslate, BreaksAndContinuesLeaveTheRightConstruct) {
    // rep 10 { r0 += 1; if_ge r0.x, r2.x: break } with r2 = 4: four iterations.
    Program p(kPs30);
    p.defi(0, 10, 0, 0);
    p.add(kRep, {ofKind(SCM_HK_CONSTINT, 0)});
    p.addf(kCounter, temp(kCounter, 0), temp(kOne, 0));
    // control carries the comparison. The break is taken when it holds, here when r0.x >= r2.x.
    p.add(kBreakC9, {temp(kCounter, 0), temp(2, 0)}).control = SCM_CMP_GE;
    p.add(kEndRep);
    ASSERT_EQ(p.translate(), SCM_OK);
    MirInterpreter in;
    seedCounter(in);
    in.setf(4 * 2, 4.0f);
    ASSERT_TRUE(p.run(in)) << in.error << "\n" << printMirList(p.list());
    EXPECT_EQ(in.getf(4 * kCounter), 4.0f);
    ASSERT_EQ(p.tagged(SCM_FLOW_BREAK).size(), 1u);
    MIR_INST_KRV* brk = p.tagged(SCM_FLOW_BREAK)[0];
    MIR_INST_KRV* back = p.tagged(SCM_FLOW_ENDREP)[0];
    // The break must land behind the back-branch. Landing on the branch itself would start another
    // pass.
    EXPECT_EQ(brk->branchTarget, back->next);
    EXPECT_EQ(brk->loopBackBranch, back->prev) << "the first increment records the break";
}

// Without the continue, r2.x goes -2, -1, 0 and the loop ends after 3 passes. With it, r5.x goes
// from 2 to 1 to 0 on the first two passes, which skip the second add. Passes 3 to 5 then bring
// r2.x to 0, so r0.x ends at 5.
TEST(ScmFlowTranslate, Dx10LoopsBreakOnIfAndContinue) {
    // loop { r0 += 1; r2 += 1; if_z r2.x { break } } with r2 from -3: three iterations;
    // a continue before the second add skips it on every pass but the last.
    for (bool withContinue : {false, true}) {
        Program p(kPs40);
        p.add(kLoop10);
        p.addf(kCounter, temp(kCounter, 0), temp(kOne, 0));
        if (withContinue) {
            // Bit 7 of control selects the test for non-zero. The if on r2.x further down leaves
            // control at 0 and so tests for zero.
            p.add(kIf10, {temp(5, 0)}).control = 1u << 7;   // if_nz r5.x: continue (r5 counts down from 2)
            p.addf(5, temp(5, 0), temp(6, 0));
            p.add(kContinue10);
            p.add(kEndIf10);
        }
        // The steps are whole numbers, so r2.x arrives at exactly 0.0 and the test for zero is
        // met. A fraction that missed zero would keep the loop going.
        p.addf(2, temp(2, 0), temp(kOne, 0));
        p.add(kIf10, {temp(2, 0)});   // if_z
        p.add(kBreak10);
        p.add(kEndIf10);
        p.add(kEndLoop10);
        ASSERT_EQ(p.translate(), SCM_OK);
        MirInterpreter in;
        seedCounter(in);
        in.setf(4 * 2, -3.0f);
        in.setf(4 * 5, 2.0f);
        in.setf(4 * 6, -1.0f);
        ASSERT_TRUE(p.run(in)) << in.error << "\n" << printMirList(p.list());
        EXPECT_EQ(in.getf(4 * kCounter), withContinue ? 5.0f : 3.0f) << "continue " << withContinue;
        MIR_INST_KRV* head = p.tagged(SCM_FLOW_LOOP)[0];
        MIR_INST_KRV* back = p.tagged(SCM_FLOW_ENDLOOP)[0];
        EXPECT_EQ(head->compareMode, (u32)SCM_CMP_NONE) << "the head is a marker that is never taken";
        // Both flags must be set together on a DX10 loop head, so the masked value is compared
        // with the full pair instead of testing for either one.
        EXPECT_EQ(head->mirFlags & (SCM_MIRF_ROUTINE_END | SCM_MIRF_DX10_LOOP), SCM_MIRF_ROUTINE_END | SCM_MIRF_DX10_LOOP);
        EXPECT_EQ(head->servedInst, back);
        EXPECT_EQ(head->branchTarget, back->next);
        if (withContinue) {
            // A continue goes to the back-branch, not to the head, so each way round the loop
            // passes through that one branch.
            EXPECT_EQ(p.tagged(SCM_FLOW_CONTINUE)[0]->branchTarget, back);
        }
    }
}

// The two parts add different amounts, so the count tells which one ran: with r2.x = 5 against 2
// the first part adds 1, and with r2.x = 1 the else part adds 2. Running both would give 3.
TEST(ScmFlowTranslate, IfElseTargetsAndForms) {
    // if_gt r2.x, r3.x { r0 += 1 } else { r0 += 1; r0 += 1 }
    for (bool greater : {true, false}) {
        Program p(kPs30);
        p.add(kIfC, {temp(2, 0), temp(3, 0)}).control = SCM_CMP_GT;
        p.addf(kCounter, temp(kCounter, 0), temp(kOne, 0));
        p.add(kElse9);
        p.addf(kCounter, temp(kCounter, 0), temp(kOne, 0));
        p.addf(kCounter, temp(kCounter, 0), temp(kOne, 0));
        p.add(kEndIf9);
        ASSERT_EQ(p.translate(), SCM_OK);
        MirInterpreter in;
        seedCounter(in);
        in.setf(4 * 2, greater ? 5.0f : 1.0f);
        in.setf(4 * 3, 2.0f);
        ASSERT_TRUE(p.run(in)) << in.error << "\n" << printMirList(p.list());
        EXPECT_EQ(in.getf(4 * kCounter), greater ? 1.0f : 2.0f);
        // The branch of an if jumps over its body, so it carries the opposite comparison: GT in
        // the source becomes LE here. The else is a second jump, which takes the end of the first
        // part past the else part.
        MIR_INST_KRV* skip = p.tagged(SCM_FLOW_IF_CMP)[0];
        MIR_INST_KRV* els = p.tagged(SCM_FLOW_ELSE)[0];
        EXPECT_EQ(skip->opcode, EU_OP_B_2SRC);
        EXPECT_EQ(skip->compareMode, (u32)SCM_CMP_LE) << "taken when the condition fails";
        EXPECT_EQ(skip->branchTarget, els->next) << "the first instruction of the else part";
        EXPECT_EQ(els->branchTarget, p.cursor) << "the instruction after endif";
    }
    // if_ne r2.x, -r2.x: one branch on r2.x == 0.
    Program q(kPs30);
    // A value differs from its own negation exactly when it is not zero, so the pair of operands
    // reduces to one comparison with an immediate 0. NE is turned round to EQ because the branch
    // is the one that skips the body.
    VSSOURCE_tag neg = temp(2, 0);
    neg.modifier = SCM_SRCMOD_NEG;
    q.add(kIfC, {temp(2, 0), neg}).control = SCM_CMP_NE;
    q.add(kEndIf9);
    ASSERT_EQ(q.translate(), SCM_OK);
    MIR_INST_KRV* b = q.tagged(SCM_FLOW_IF_CMP)[0];
    EXPECT_EQ(b->compareMode, (u32)SCM_CMP_EQ);
    EXPECT_EQ(b->src[1].kind, (u32)SCM_MK_IMM);
    EXPECT_EQ(b->src[1].regNum, 0u);
    EXPECT_EQ(b->branchTarget, q.cursor);
}

TEST(ScmFlowTranslate, IfOnABooleanConstant) {
    for (bool value : {true, false}) {
        for (bool negated : {false, true}) {
            Program p(kPs30);
            INSTR_DESCRIPTOR& defb = p.add(kDefB);
            defb.dst[0] = VSDESTINATION_tag{0, 0, SCM_HK_CONSTBOOL, 15, 0, 0, 0, 0};
            defb.operandMask = SCM_OPMASK_DST0;
            defb.src[0].imm[0] = value ? 1u : 0u;
            VSSOURCE_tag b = ofKind(SCM_HK_CONSTBOOL, 0, 0);
            b.modifier = negated ? SCM_SRCMOD_NOT : SCM_SRCMOD_NONE;
            p.add(kIfB, {b});
            p.addf(kCounter, temp(kCounter, 0), temp(kOne, 0));
            p.add(kEndIf9);
            ASSERT_EQ(p.translate(), SCM_OK);
            MirInterpreter in;
            seedCounter(in);
            ASSERT_TRUE(p.run(in)) << in.error << "\n" << printMirList(p.list());
            EXPECT_EQ(in.getf(4 * kCounter), value != negated ? 1.0f : 0.0f) << value << " " << negated;
        }
    }
}

// Each body adds a different amount (1, 10 or 100), so the sum shows which bodies ran. Selectors 2
// and 3 both give 10 because case 2 has no body and falls into case 3. Selector 7 matches no case
// and gives 100, or 0 when there is no default.
TEST(ScmFlowTranslate, SwitchCasesFallThroughAndDefault) {
    // switch r2.x { case 1: r0 += 1; break; case 2: case 3: r0 += 10; break; default: r0 += 100 }
    const struct {
        u32 selector;
        float want;
        bool withDefault;
    } cases[] = {{1, 1.0f, true}, {2, 10.0f, true}, {3, 10.0f, true}, {7, 100.0f, true}, {7, 0.0f, false}};
    for (const auto& c : cases) {
        Program p(kPs40);
        INSTR_DESCRIPTOR& sw = p.add(kSwitch, {temp(2, 0)});
        INSTR_DESCRIPTOR& c1 = p.add(kCase, {scmImmSource_krv(1, 1, 1, 1)});
        p.addf(kCounter, temp(kCounter, 0), immf(1.0f));
        p.add(kBreak10);
        INSTR_DESCRIPTOR& c2 = p.add(kCase, {scmImmSource_krv(2, 2, 2, 2)});
        INSTR_DESCRIPTOR& c3 = p.add(kCase, {scmImmSource_krv(3, 3, 3, 3)});
        p.addf(kCounter, temp(kCounter, 0), immf(10.0f));
        p.add(kBreak10);
        if (c.withDefault) {
            p.add(kDefault);
            p.addf(kCounter, temp(kCounter, 0), immf(100.0f));
        }
        p.add(kEndSwitch);
        // The cases are chained by hand, from the switch to its first case and from each case to
        // the next. This has to be done before translate(), which comes to the switch ahead of its
        // cases.
        sw.firstCase = &c1;
        c1.nextCase = &c2;
        c2.nextCase = &c3;
        ASSERT_EQ(p.translate(), SCM_OK);
        MirInterpreter in;
        seedCounter(in);
        // Set as an integer, since the case labels are raw integers too. The bits of 1.0f would
        // not match label 1.
        in.set(4 * 2, c.selector);
        ASSERT_TRUE(p.run(in)) << in.error << "\n" << printMirList(p.list());
        EXPECT_EQ(in.getf(4 * kCounter), c.want) << "selector " << c.selector;
        // One SWITCH instruction per label makes three, even though cases 2 and 3 share a body.
        // The default part ends without a break, so there are two breaks with or without it.
        EXPECT_EQ(p.tagged(SCM_FLOW_SWITCH).size(), 3u);
        EXPECT_EQ(p.tagged(SCM_FLOW_SWITCH_BREAK).size(), 2u);
        if (!c.withDefault) {
            // A DEFAULT jump is present even when the program has no default. It takes the
            // selectors that no case matched past the switch.
            EXPECT_EQ(p.tagged(SCM_FLOW_DEFAULT)[0]->branchTarget, p.cursor) << "no default: after endswitch";
        }
    }
}

// r2.x = 0 enters case 0, whose break must lead on to the add and then to the loop's own break, so
// r0.x ends at 1. If the first break left the loop as well, the add would be skipped and the
// result would be 0.
TEST(ScmFlowTranslate, BreakLeavesTheInnermostOfLoopAndSwitch) {
    // loop { switch r2.x { case 0: break } r0 += 1; if_nz r0.x... } : the break in the switch leaves the
    // switch only; the loop ends by the break after it.
    Program p(kPs40);
    p.add(kLoop10);
    INSTR_DESCRIPTOR& sw = p.add(kSwitch, {temp(2, 0)});
    INSTR_DESCRIPTOR& c0 = p.add(kCase, {scmImmSource_krv(0, 0, 0, 0)});
    p.add(kBreak10);
    p.add(kEndSwitch);
    sw.firstCase = &c0;
    p.addf(kCounter, temp(kCounter, 0), temp(kOne, 0));
    p.add(kBreak10);
    p.add(kEndLoop10);
    ASSERT_EQ(p.translate(), SCM_OK);
    MirInterpreter in;
    seedCounter(in);
    in.set(4 * 2, 0);
    ASSERT_TRUE(p.run(in)) << in.error << "\n" << printMirList(p.list());
    EXPECT_EQ(in.getf(4 * kCounter), 1.0f);
    // The class of a break follows the innermost open construct, although both come from the same
    // opcode. One of each shows that endswitch gave the loop back its place as the innermost one.
    EXPECT_EQ(p.tagged(SCM_FLOW_SWITCH_BREAK).size(), 1u);
    EXPECT_EQ(p.tagged(SCM_FLOW_BREAK).size(), 1u);
}

// One outer loop holds two inner loops side by side. The heads come back in program order, so
// heads[0] is the outer one, heads[1] its first child and heads[2] the sibling. Every loop has a
// break, without which the run at the end would not finish.
TEST(ScmFlowTranslate, LoopTreeLinksParentsChildrenAndSiblings) {
    Program p(kPs40);
    p.add(kLoop10);
    p.add(kLoop10);
    p.add(kBreak10);
    p.add(kEndLoop10);
    p.add(kLoop10);
    p.add(kBreak10);
    p.add(kEndLoop10);
    p.add(kBreak10);
    p.add(kEndLoop10);
    ASSERT_EQ(p.translate(), SCM_OK);
    std::vector<MIR_INST_KRV*> heads = p.tagged(SCM_FLOW_LOOP);
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[0]->loopFirstChild, heads[1]);
    EXPECT_EQ(heads[1]->loopParent, heads[0]);
    EXPECT_EQ(heads[2]->loopParent, heads[0]);
    EXPECT_EQ(heads[1]->loopNextSibling, heads[2]);
    EXPECT_EQ(heads[2]->loopPrevSibling, heads[1]);
    EXPECT_EQ(heads[0]->loopParent, nullptr);
    MirInterpreter in;
    ASSERT_TRUE(p.run(in)) << in.error << "\n" << printMirList(p.list());
}

// Covers three things: the limit on nested loops, closers and breaks that have no open construct,
// and a construct that is still open at the end.
TEST(ScmFlowTranslate, NestingLimitsAndMissingOpeners) {
    // 64 nested reps translate; the 65th is refused.
    for (u32 depth : {64u, 65u}) {
        Program p(kPs30);
        p.defi(0, 1, 0, 0);
        for (u32 k = 0; k < depth; ++k)
            p.add(kRep, {ofKind(SCM_HK_CONSTINT, 0)});
        for (u32 k = 0; k < depth; ++k)
            p.add(kEndRep);
        EXPECT_EQ(p.translate(), depth == 64 ? SCM_OK : SCM_E_NOTSUPPORTED) << depth;
        // Holds for both depths: the refused 65th rep must not push the depth past 64.
        EXPECT_LE(p.kit.shader()->compileState->loopDepth, 64u);
    }
    const u32 lonely[] = {kElse9, kEndIf9, kEndRep, kEndLoop, kBreak9, kCase, kDefault, kEndSwitch, kContinue10};
    for (u32 op : lonely) {
        // The opcode's number decides the version, so each opcode is refused for its missing
        // opener under its own shader model.
        Program p(op >= 128 ? kPs40 : kPs30);
        p.add(op);
        EXPECT_EQ(p.translate(), SCM_E_NOTSUPPORTED) << "opcode " << op;
    }
    Program open(kPs40);
    open.add(kLoop10);
    // Translation itself succeeds with the loop still open, because no single instruction is
    // wrong. Only scmFlowClosed_krv tells, and it answers 1 again once the loop depth is put back
    // to 0.
    ASSERT_EQ(open.translate(), SCM_OK);
    EXPECT_EQ(scmFlowClosed_krv(open.kit.shader()), 0u) << "a loop left open";
    open.kit.shader()->compileState->loopDepth = 0;
    EXPECT_EQ(scmFlowClosed_krv(open.kit.shader()), 1u);
}

TEST(ScmFlowTranslate, PredicatedBreaks) {
    // rep 5 { r0 += 1; (!p0.x) break } with p0.x false: one pass; with p0.x true, five.
    for (bool p0 : {false, true}) {
        Program p(kPs30);
        p.defi(0, 5, 0, 0);
        p.add(kRep, {ofKind(SCM_HK_CONSTINT, 0)});
        p.addf(kCounter, temp(kCounter, 0), temp(kOne, 0));
        INSTR_DESCRIPTOR& b = p.add(kBreak9);
        // With the negate flag the break is taken when the predicate is false. So a false p0.x
        // stops the rep after its first add, and a true one lets all 5 passes run.
        b.predFlags = SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE;
        b.predReg = 4096;
        b.predSwizzle = 0;
        p.add(kEndRep);
        ASSERT_EQ(p.translate(), SCM_OK);
        MirInterpreter in;
        seedCounter(in);
        // The number must equal predReg of the break, and the kind selects the predicate registers
        // instead of the general ones.
        in.set(4096, p0 ? 1u : 0u, SCM_MK_P);   // predicate 4096 channel x
        ASSERT_TRUE(p.run(in)) << in.error << "\n" << printMirList(p.list());
        EXPECT_EQ(in.getf(4 * kCounter), p0 ? 5.0f : 1.0f) << "p0.x " << p0;
    }
}

TEST(ScmFlowTranslate, ReturnAddressRegisters) {
    MirKit kit(kPs30, 3);
    for (u32 r = 0; r < 3; ++r)
        kit.routine(r)->returnSlot = kit.routine(r)->returnReg = SCM_NONE;
    // Routine 2 already has a return slot while routine 1 has neither slot nor register, so the
    // calls below cover both ways of getting a register.
    kit.routine(2)->returnSlot = 3;
    // fixed starts at 9 so that the 0 expected afterwards must have been written by the call.
    u32 fixed = 9, reg = 0, again = 0;
    scmGetRetAddrReg_krv(kit.shader(), 1, &fixed, &reg);
    scmGetRetAddrReg_krv(kit.shader(), 1, &fixed, &again);
    EXPECT_EQ(fixed, 0u);
    EXPECT_EQ(reg, 5536u);
    EXPECT_EQ(again, reg) << "a routine called twice keeps its register";
    scmGetRetAddrReg_krv(kit.shader(), 2, &fixed, &reg);
    EXPECT_EQ(reg, 5475u);
}

// The rep has to run in full on each pass of the loop, and the if has to look at its result. Any
// slip in the nesting changes at least one of the three sums.
TEST(ScmFlowTranslate, Vs20ProgramWithLoopRepIfAndArithmeticReachesItsOutputs) {
    // defi i0 (4, 1, 1); defi i1 (3, 0, 0)
    // loop aL, i0 { rep i1 { r0 += r1 } if_lt r0.x, r2.x { r3 += r1 } else { r4 += r1 } }
    // mov oT0.x, r0.x; mov oT1.x, r3.x; mov oT2.x, r4.x
    // r0 grows by 3 per pass (3, 6, 9, 12); with r2 = 7 the if holds on passes 1 and 2.
    Program p(kVs20);
    p.defi(0, 4, 1, 1);
    p.defi(1, 3, 0, 0);
    p.add(kLoop, {ofKind(SCM_HK_LOOP, 0), ofKind(SCM_HK_CONSTINT, 0)});
    p.add(kRep, {ofKind(SCM_HK_CONSTINT, 1)});
    p.addf(kCounter, temp(kCounter, 0), temp(kOne, 0));
    p.add(kEndRep);
    p.add(kIfC, {temp(kCounter, 0), temp(2, 0)}).control = SCM_CMP_LT;
    p.addf(3, temp(3, 0), temp(kOne, 0));
    p.add(kElse9);
    p.addf(4, temp(4, 0), temp(kOne, 0));
    p.add(kEndIf9);
    p.add(kEndLoop);
    for (u32 o = 0; o < 3; ++o) {
        // Output 0 takes r0, output 1 takes r3 and output 2 takes r4, hence o + 2 for the last
        // two. add() can only build a temp destination, so the dummy register 0 is passed to get
        // the mask and the operand bit, and kind and number are replaced afterwards.
        INSTR_DESCRIPTOR& m = p.add(kMov9, {temp(o == 0 ? kCounter : o + 2, 0)}, 0, 1);
        m.dst[0].regKind = SCM_HK_TEXCRDOUT;
        m.dst[0].regNum = o;
    }
    ASSERT_EQ(p.translate(), SCM_OK);
    MirInterpreter in;
    seedCounter(in);
    in.setf(4 * 2, 7.0f);
    in.setf(4 * 3, 0.0f);
    in.setf(4 * 4, 0.0f);
    ASSERT_TRUE(p.run(in)) << in.error << "\n" << printMirList(p.list());
    // oT0-oT2 of a vs_2_0 are output slots 5-7.
    EXPECT_EQ(in.getf(SCM_REG_OUTPUT_BASE + 4 * 5), 12.0f);
    EXPECT_EQ(in.getf(SCM_REG_OUTPUT_BASE + 4 * 6), 2.0f);
    EXPECT_EQ(in.getf(SCM_REG_OUTPUT_BASE + 4 * 7), 2.0f);
}
