// MIR loop simplification and unrolling: option bit 17 off changes nothing;
// the removal, straightening and unrolling cases run on the interpreter
// before and after and pass the invariant checker (list links, targets and
// their marks, chains, the loop tree); seeded random programs; out of memory;
// the pass reached through the pipeline's stage hook with bit 16 set.
#include <gtest/gtest.h>

#include <map>

#include "kit/loop_kit.h"
#include "kit/mir_compare.h"
#include "scm_loopopt.h"

using namespace scmkit;

namespace {

constexpr uint32_t kDx9 = 0xFFFF0300u, kDx10 = 0xFFFF0400u;
constexpr uint64_t kSimplify = SCM_OPT_BIT(SCM_OPT_LOOP_SIMPLIFY);
constexpr uint64_t kUnroll = SCM_OPT_BIT(SCM_OPT_LOOP_UNROLL) | SCM_OPT_BIT(SCM_OPT_LOOP_SIMPLIFY);

void assignments(LoopProgram& p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        p.op(i % 2 ? EU_OP_XOR : EU_OP_IADD, LoopProgram::var(1 + i % 3), MirKit::reg(LoopProgram::var(1 + (i + 1) % 3)),
             MirKit::imm(i + 3));
}

void inputs(LoopProgram& p) {
    for (uint32_t v = 1; v <= LoopProgram::kLoopVariables; ++v)
        p.mov(LoopProgram::var(v), MirKit::reg(SCM_REG_INPUT_BASE + 4 * v));
}

// Runs the pass with the option word, checks the invariants and the results.
::testing::AssertionResult runPass(MirKit& kit, uint64_t options, i32* result = nullptr) {
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    sh->optionFlags = options;
    i32 r = 0;
    ::testing::AssertionResult same =
        mirSameResults(sh, [&] { r = scmLoopUnrollingAndSimplificationOpt_krv(sh); });
    if (result != nullptr)
        *result = r;
    if (!same)
        return same;
    if (r != 0)
        return ::testing::AssertionFailure() << "the pass gave " << r;
    const std::string problems = checkLoopMir(sh);
    if (!problems.empty())
        return ::testing::AssertionFailure() << problems << mirProgramListing(sh);
    return ::testing::AssertionSuccess();
}

uint32_t listSize(MirKit& kit) { return static_cast<uint32_t>(kit.list().size()); }

// Instructions strictly between the loop start and its end.
uint32_t bodyOf(const MIR_INST_KRV* start) {
    uint32_t n = 0;
    for (const MIR_INST_KRV* m = start->next; m != start->branchTarget->prev; m = m->next)
        n++;
    return n;
}

}  // namespace

TEST(LoopSimplification, OptionOffChangesNothing) {
    for (bool dx10 : {false, true}) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            MirKit kit(dx10 ? kDx10 : kDx9);
            generateLoopProgram(kit, seed, dx10);
            const std::string before = mirProgramListing(kit.shader());
            kit.shader()->optionFlags = ~(kSimplify | SCM_OPT_BIT(SCM_OPT_LOOP_UNROLL)) & ~0ull;
            // Bit 16 alone does nothing either.
            kit.shader()->optionFlags |= SCM_OPT_BIT(SCM_OPT_LOOP_UNROLL);
            EXPECT_EQ(scmLoopUnrollingAndSimplificationOpt_krv(kit.shader()), 0);
            EXPECT_EQ(mirProgramListing(kit.shader()), before) << seed;
        }
    }
}

// One DX9 loop: count (known or not), body assignments, a BREAK first or an
// IF inside; the shape after bit 17.
TEST(LoopSimplification, CaseTable) {
    struct Case {
        const char* what;
        uint32_t version;
        int32_t count;
        bool known;
        uint32_t assigns;   // body: assignments plus the loop's two counting adds (one for DX10)
        bool breakFirst, breakInside, emptyBody, rep;
        int loopsAfter;     // loop starts left
        int copiesAfter;    // body copies in the list (-1: not checked)
    };
    const Case cases[] = {
        {"trip count 3, body 40: three straight copies", kDx9, 3, true, 38, false, false, false, false, 0, 3},
        {"trip count 3, body 43 (129): stays", kDx9, 3, true, 41, false, false, false, false, 1, 1},
        {"trip count 1: straight", kDx9, 1, true, 5, false, false, false, false, 0, 1},
        {"trip count 2 with a BREAK inside: stays", kDx9, 2, true, 4, false, true, false, false, 1, -1},
        {"trip count 4: stays", kDx9, 4, true, 4, false, false, false, false, 1, 1},
        {"trip count 0: removed", kDx9, 0, true, 4, false, false, false, false, 0, 0},
        {"negative trip count: removed", kDx9, -3, true, 4, false, false, false, false, 0, 0},
        {"BREAK first: removed", kDx9, 5, true, 4, true, false, false, false, 0, 0},
        {"unknown count: stays", kDx9, 0, false, 4, false, false, false, false, 1, 1},
        {"unknown count, counting only: removed", kDx9, 0, false, 0, false, false, true, false, 0, 0},
        {"REP: no trip count, stays", kDx9, 2, true, 3, false, false, false, true, 1, 1},
        {"DX10 BREAK first: removed", kDx10, 0, true, 4, true, false, false, false, 0, 0},
        {"DX10 with its break test: stays", kDx10, 0, true, 4, false, false, false, false, 1, 1},
    };
    for (const Case& c : cases) {
        MirKit kit(c.version);
        LoopProgram p(kit);
        inputs(p);
        MIR_INST_KRV* first = nullptr;
        if (c.version == kDx10)
            p.dx10Loop(3, c.breakFirst);
        else if (c.rep)
            p.rep(static_cast<uint32_t>(c.count));
        else
            p.dx9Loop(c.count, c.known, SCM_REG_INPUT_BASE + 4);
        if (c.breakFirst && c.version != kDx10)
            p.breakNow();
        if (!c.emptyBody) {
            first = p.op(EU_OP_IADD, LoopProgram::var(4), MirKit::reg(LoopProgram::var(4)), MirKit::imm(77));
            assignments(p, c.assigns - 1);
        }
        if (c.breakInside) {
            p.ifBegin(LoopProgram::var(1), SCM_CMP_GT, 100);
            p.breakNow();
            p.ifEnd();
        }
        p.endLoop();
        p.finish();
        EXPECT_TRUE(runPass(kit, kSimplify)) << c.what;
        EXPECT_EQ(countFlow(kit.shader(), SCM_FLOW_LOOP) + countFlow(kit.shader(), SCM_FLOW_REP),
                  static_cast<uint32_t>(c.loopsAfter))
            << c.what;
        if (c.copiesAfter >= 0 && first != nullptr) {
            // Copies of the first body instruction (same operation and operands).
            int copies = 0;
            for (MIR_INST_KRV* m : kit.list())
                copies += m->opcode == first->opcode && m->dstReg == first->dstReg &&
                          m->src[1].regNum == first->src[1].regNum && m->src[1].kind == first->src[1].kind;
            EXPECT_EQ(copies, c.copiesAfter) << c.what;
        }
    }
}

TEST(LoopSimplification, ACountMovedAndThenOverwrittenIsUnknown) {
    // MOVIMM count <- 1, then count = input & 7 before the loop: the trip
    // count is not 1, and the loop (whose count the input decides) stays.
    MirKit kit(kDx9);
    LoopProgram p(kit);
    inputs(p);
    MIR_INST_KRV* first = p.emit(EU_OP_MOVIMM);   // the count register of the first loop
    first->dstKind = SCM_MK_R;
    first->dstReg = 4 * 200;
    first->src[0] = MirKit::imm(1);
    p.dx9Loop(0, false, SCM_REG_INPUT_BASE + 4);
    p.op(EU_OP_IADD, LoopProgram::var(4), MirKit::reg(LoopProgram::var(4)), MirKit::imm(77));
    p.endLoop();
    p.finish();
    EXPECT_TRUE(runPass(kit, kSimplify));
    EXPECT_EQ(countFlow(kit.shader(), SCM_FLOW_LOOP), 1u) << mirProgramListing(kit.shader());
}

TEST(LoopSimplification, OnlyInnermostLoopsAndTargetsAroundThem) {
    // Two outer loops of trip count 2, the first holding two inner ones of
    // counts 2 and 0: the inner ones go (straightened, removed), the outer
    // ones stay (the first because it held loops, the second is innermost and
    // straightened); an IF in front of the first inner loop skips to it.
    MirKit kit(kDx9);
    LoopProgram p(kit);
    inputs(p);
    MIR_INST_KRV* outer = p.dx9Loop(2);
    assignments(p, 2);
    p.ifBegin(LoopProgram::var(2), SCM_CMP_LT, 50);
    assignments(p, 1);
    p.ifEnd();
    p.dx9Loop(2);
    assignments(p, 3);
    p.endLoop();
    p.dx9Loop(0);
    assignments(p, 3);
    p.endLoop();
    p.endLoop();
    p.dx9Loop(2);
    assignments(p, 2);
    p.endLoop();
    p.finish();
    ASSERT_TRUE(runPass(kit, kSimplify));
    EXPECT_EQ(countFlow(kit.shader(), SCM_FLOW_LOOP), 1u);
    EXPECT_EQ(outer->instClass, static_cast<u32>(SCM_FLOW_LOOP));
    EXPECT_EQ(outer->loopFirstChild, nullptr);   // both inner loops left the tree
    EXPECT_EQ(outer->loopNextSibling, nullptr) << "the straightened sibling left the tree";
}

TEST(LoopUnrolling, Dx9FactorAndPeel) {
    struct Case {
        int32_t count;
        uint32_t assigns;   // body = assigns + 2
        uint32_t factor;    // 1: not unrolled
        uint32_t peeled;
    };
    const Case cases[] = {
        {10, 18, 4, 2},   // body 20: 4 x 20 = 80, two trips in front, count 8
        {4, 41, 2, 0},    // body 43: 3 x 43 > 128
        {3, 41, 2, 1},    // body 43: 3 x 43 > 128
        {5, 38, 3, 2},    // body 40: 4 x 40 > 128, 3 x 40 = 120
        {7, 68, 1, 0},    // body 70: 2 x 70 > 128
        {13, 4, 4, 1},
    };
    for (const Case& c : cases) {
        MirKit kit(kDx9);
        LoopProgram p(kit);
        inputs(p);
        MIR_INST_KRV* head = p.dx9Loop(c.count);
        assignments(p, c.assigns);
        p.endLoop();
        p.finish();
        const uint32_t n = c.assigns + 2;
        const uint32_t before = listSize(kit);
        ASSERT_TRUE(runPass(kit, kUnroll)) << c.count;
        EXPECT_EQ(bodyOf(head), n * c.factor) << c.count;
        EXPECT_EQ(listSize(kit), before + n * (c.factor - 1 + c.peeled)) << c.count;
        if (c.factor > 1) {
            EXPECT_EQ(head->src[1].kind, static_cast<u32>(SCM_MK_IMM));
            EXPECT_EQ(head->src[1].regNum, static_cast<u32>(c.count) / c.factor * c.factor);
        }
    }
}

TEST(LoopUnrolling, Dx10TwoCopiesAndLimits) {
    struct Case {
        uint32_t assigns;
        bool extraIf, extraBreak, testAtTop;
        bool unrolled;
    };
    const Case cases[] = {
        {4, false, false, false, true},    // one BREAK, one IF: two copies
        {61, false, false, false, true},   // body 64 (the IF, the BREAK, the counting): 2 x 64 = 128
        {62, false, false, false, false},  // 2 x 65 > 128
        {4, true, false, false, false},    // a second other branch
        {4, false, true, false, false},    // a second BREAK
        {4, false, false, true, true},     // the loop start tests: its copy becomes an IF
    };
    for (const Case& c : cases) {
        MirKit kit(kDx10);
        LoopProgram p(kit);
        inputs(p);
        MIR_INST_KRV* head = p.dx10Loop(3);
        if (c.testAtTop) {
            // The fused form: the head leaves when the counter reaches 3.
            head->mirFlags |= SCM_MIRF_FUSED_LOOP_BRANCH;
        }
        assignments(p, c.assigns);
        if (c.extraIf) {
            p.ifBegin(LoopProgram::var(1), SCM_CMP_GT, 7);
            assignments(p, 1);
            p.ifEnd();
        }
        if (c.extraBreak) {
            p.ifBegin(LoopProgram::var(3), SCM_CMP_EQ, 9);
            p.breakNow();
            p.ifEnd();
        }
        p.endLoop();
        p.finish();
        const uint32_t n = bodyOf(head);
        ASSERT_TRUE(runPass(kit, kUnroll)) << c.assigns;
        EXPECT_EQ(bodyOf(head), c.unrolled ? 2 * n + (c.testAtTop ? 1 : 0) : n) << c.assigns;
        if (c.testAtTop) {
            // The copy of the head: an IF to the loop end.
            MIR_INST_KRV* end = head->branchTarget->prev;
            int ifsToEnd = 0;
            for (MIR_INST_KRV* m : kit.list())
                ifsToEnd += m->instClass == SCM_FLOW_IF_CMP && m->branchTarget == end && m->compareMode == head->compareMode;
            EXPECT_EQ(ifsToEnd, 1);
        }
    }
}

TEST(LoopUnrolling, PeelIntoALoopOfItsOwn) {
    // The peeling form that makes a loop of its own (the unrolling never
    // needs it: r x n never passes the limit when u x n does).
    MirKit kit(kDx9);
    LoopProgram p(kit);
    inputs(p);
    MIR_INST_KRV* head = p.dx9Loop(6);
    assignments(p, 3);
    p.endLoop();
    p.finish();
    LOOP_US_INFO rec{};
    rec.loopStart = head;
    rec.loopEnd = head->branchTarget->prev;
    rec.bodyCount = bodyOf(head);
    ASSERT_TRUE(mirSameResults(kit.shader(), [&] { ASSERT_EQ(scmCloneLoopBody_krv(kit.shader(), &rec, 1, 0, 1), 0); }));
    EXPECT_EQ(checkLoopMir(kit.shader()), "");
    EXPECT_EQ(countFlow(kit.shader(), SCM_FLOW_LOOP), 2u);
    ASSERT_NE(head->loopPrevSibling, nullptr);
    EXPECT_TRUE(head->loopPrevSibling->mirFlags & SCM_MIRF_PEELED_LOOP);
    // A peeled loop is not handled again.
    kit.shader()->optionFlags = kUnroll;
    const uint32_t size = listSize(kit);
    head->mirFlags |= SCM_MIRF_PEELED_LOOP;
    EXPECT_EQ(scmLoopUnrollingAndSimplificationOpt_krv(kit.shader()), 0);
    EXPECT_EQ(listSize(kit), size);
}

TEST(LoopUnrolling, SeededProgramsAgree) {
    for (bool dx10 : {false, true}) {
        for (uint64_t options : {kSimplify, kUnroll}) {
            int changed = 0;
            for (uint32_t seed = 1; seed <= 60; ++seed) {
                MirKit kit(dx10 ? kDx10 : kDx9);
                generateLoopProgram(kit, seed, dx10);
                const std::string before = mirProgramListing(kit.shader());
                ASSERT_TRUE(runPass(kit, options)) << "seed " << seed << (dx10 ? " dx10" : " dx9") << " options "
                                                   << options;
                changed += mirProgramListing(kit.shader()) != before;
            }
            EXPECT_GT(changed, 10) << (dx10 ? "dx10" : "dx9") << " options " << options;
        }
    }
}

TEST(LoopUnrolling, OutOfMemorySweep) {
    for (bool dx10 : {false, true}) {
        for (uint32_t n = 1;; ++n) {
            MirKit kit(dx10 ? kDx10 : kDx9);
            LoopProgram p(kit);
            inputs(p);
            if (dx10)
                p.dx10Loop(3);
            else
                p.dx9Loop(10);
            assignments(p, 30);
            p.endLoop();
            p.finish();
            kit.shader()->optionFlags = kUnroll;
            kit.fake().failAt(n);
            const i32 r = scmLoopUnrollingAndSimplificationOpt_krv(kit.shader());
            kit.fake().failAt(0);
            if (r == 0) {
                EXPECT_GT(n, 1u);
                break;
            }
            ASSERT_EQ(r, SCM_E_OUTOFMEMORY) << n;
            ASSERT_LT(n, 500u);
        }
    }
}

namespace {

// The output registers of a run of routine 0 on input set `set`; empty when it failed.
std::map<uint32_t, uint32_t> outputsOf(SCM_SHADER_INFO_KRV* sh, int set) {
    MirInterpreter in;
    in.seed = [set](uint32_t kind, uint32_t reg, uint32_t* value) {
        *value = mirInputValue(set, kind, reg);
        return true;
    };
    std::map<uint32_t, uint32_t> out;
    if (!in.runRoutine(sh, 0))
        return out;
    for (uint32_t r : in.written)
        if (r >= SCM_REG_OUTPUT_BASE)
            out[r] = in.get(r);
    return out;
}

}  // namespace

TEST(LoopUnrolling, ThroughThePipelineHook) {
    // A DX9 compile whose MIR generation is taken over: before the loop pass
    // the callback puts a seeded loop program in routine 0, the pass runs with
    // the option word set after the compile's set-up (bit 16 reached), and at
    // the next stage the program must compute what it computed. With the
    // library's own option word bit 16 stays masked: nothing is unrolled.
    const std::vector<uint32_t> program = {0xFFFF0300u, 0x0000FFFFu};
    for (bool unroll : {false, true}) {
        int changed = 0;
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            FakeCompilerInfo fake;
            fake.ci.optionMask = kUnroll;   // the entry masks bit 16 off
            ShaderObject sh(&fake.ci);
            StageLog log;
            log.pass = {"scmCodeGenMirFromHir_krv"};
            if (unroll) {
                log.setOptions = true;
                log.optionFlags = kUnroll;
            }
            std::vector<std::map<uint32_t, uint32_t>> before, after;
            std::string listingBefore, listingAfter, problems;
            log.beforeStage = [&](const std::string& stage, SCM_SHADER_INFO_KRV* s) {
                if (stage == "scmLoopUnrollingAndSimplificationOpt_krv" && s->routineCount > 0) {
                    generateLoopProgram(s, seed, false);
                    listingBefore = mirProgramListing(s);
                    for (int set = 0; set < 4; ++set)
                        before.push_back(outputsOf(s, set));
                } else if (!listingBefore.empty() && listingAfter.empty()) {
                    listingAfter = mirProgramListing(s);
                    problems = checkLoopMir(s);
                    for (int set = 0; set < 4; ++set)
                        after.push_back(outputsOf(s, set));
                }
            };
            compile(&fake.ci, program, sh.get());
            ASSERT_TRUE(log.reached("scmLoopUnrollingAndSimplificationOpt_krv")) << log.stages.back();
            ASSERT_FALSE(listingBefore.empty());
            ASSERT_FALSE(listingAfter.empty()) << "no stage after the loop pass";
            EXPECT_EQ(problems, "") << seed;
            ASSERT_FALSE(before[0].empty()) << listingBefore;
            EXPECT_EQ(after, before) << seed << "\n" << listingBefore << "after:\n" << listingAfter;
            changed += listingAfter != listingBefore;
            if (unroll)
                EXPECT_EQ(sh->optionFlags & kUnroll, kUnroll);
            else
                EXPECT_EQ(sh->optionFlags & SCM_OPT_BIT(SCM_OPT_LOOP_UNROLL), 0u);
        }
        EXPECT_GT(changed, 3) << unroll;
    }
}

TEST(LoopUnrolling, PendingChainAndBreakListsInTheCopies) {
    // A DX10 body with a pending-branch chain member and the loop's BREAK:
    // the copy of the member joins the compile's chain at its head, the copy
    // of the BREAK keeps to the copies (its chain link) and to the loop exit.
    MirKit kit(kDx10);
    LoopProgram p(kit);
    inputs(p);
    MIR_INST_KRV* head = p.dx10Loop(3);
    MIR_INST_KRV* member = p.op(EU_OP_IADD, LoopProgram::var(2), MirKit::reg(LoopProgram::var(2)), MirKit::imm(9));
    member->mirFlags |= SCM_MIRF_CHAIN_MEMBER;
    MIR_INST_KRV* older = kit.add(EU_OP_NOP);   // an older chain member outside the loop (not in the list)
    kit.shader()->compileState->chainHead = older;
    p.endLoop();
    p.finish();
    MIR_INST_KRV* brk = nullptr;
    for (MIR_INST_KRV* m : kit.list())
        if (m->instClass == SCM_FLOW_BREAK)
            brk = m;
    ASSERT_NE(brk, nullptr);
    ASSERT_TRUE(runPass(kit, kUnroll));
    MIR_INST_KRV* copy = kit.shader()->compileState->chainHead;
    ASSERT_NE(copy, older);
    EXPECT_EQ(copy->returnNext, older);
    EXPECT_TRUE(copy->mirFlags & SCM_MIRF_CHAIN_MEMBER);
    EXPECT_EQ(copy->opcode, member->opcode);
    int breaks = 0;
    for (MIR_INST_KRV* m : kit.list())
        if (m->instClass == SCM_FLOW_BREAK) {
            breaks++;
            EXPECT_EQ(m->branchTarget, head->branchTarget);
            EXPECT_EQ(m->loopBackBranch, head->branchTarget->prev);
            EXPECT_EQ(m->returnNext, nullptr);
        }
    EXPECT_EQ(breaks, 2);
}
