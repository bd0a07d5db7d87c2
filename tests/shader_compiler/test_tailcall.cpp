// Tail calls (option bit 21, kept off by the entry's mask; run after
// register allocation): the call shapes as one table, each run before and
// after on the interpreter, virtual and in allocated mode (with a register
// mapping of the test's own); the routine-end test; corpus and token-stream
// compiles that reach the pass through the stage hook, judged in allocated
// mode.
#include <gtest/gtest.h>

#include <map>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/eu_open_faults.h"
#include "kit/flow_kit.h"
#include "kit/hook_runs.h"
#include "kit/mir_compare.h"
#include "scm_opcodes.gen.h"
#include "scm_tailcall.h"

using namespace scmkit;

namespace {

MIR_SRC_REG R(uint32_t r) { return MirKit::reg(r); }
MIR_SRC_REG F(float f) { return MirKit::immf(f); }

// A fixed mapping of the few registers the programs use.
std::function<bool(const MIR_INST_KRV&, uint32_t, bool, uint32_t*)> mapping() {
    static const std::map<uint32_t, uint32_t> m = {{4, 0}, {40, 1}, {44, 2}, {48, 3}, {100, 4}, {60, 5}, {64, 6}};
    return [](const MIR_INST_KRV&, uint32_t reg, bool, uint32_t* phys) {
        auto it = m.find(reg);
        if (it == m.end())
            return false;
        *phys = it->second;
        return true;
    };
}

enum Shape {
    kPlain,        // save, call, restore, return
    kNopBefore,    // ... restore, NOP, return
    kLoopCopy,     // save, a copy for the callee, call, restore, return
    kConditional,  // the call under a condition
    kDepthCheck,   // the call under the depth check
    kNoRestore,    // call, return: not a tail-call shape (for the routine-end test only)
    kTwoCalls,     // save, call, call, restore, return: the second call follows a call
};

struct Built {
    MirKit kit{0xFFFF0500u, 3};
    MIR_INST_KRV* entry = nullptr;
    MIR_INST_KRV* ret = nullptr;   // routine 1's return
    MIR_INST_KRV* call = nullptr;  // routine 1's (last) call
    MIR_INST_KRV* nop = nullptr;
};

// Routine 2 (leaf): r40 = r4 * 2 (+ r64 when it reads the copy), return.
// Routine 1: the shape. Main: r40 = r4 * 3, call routine 1 twice, r44 = r40 + 1,
// r48 = r40 + 7.
void build(Built& b, Shape shape) {
    MirKit& kit = b.kit;
    b.entry = kit.add(EU_OP_FMUL, 40, {R(4), F(2.0f)}, 2, 2);
    if (shape == kLoopCopy)
        kit.add(EU_OP_FADD, 40, {R(40), R(64)}, 2, 2);
    kit.add(EU_OP_BLR, 2, 2);
    if (shape != kNoRestore)
        kit.add(EU_OP_MOV, 100, {MirKit::of(SCM_MK_LR, 0)}, 2, 1);
    if (shape == kLoopCopy)
        kit.add(EU_OP_MOV, 64, {R(4)}, 2, 1);
    uint32_t blk = 2;
    if (shape == kTwoCalls)
        kit.call(2, blk++, 1);
    MIR_INST_KRV* call = kit.call(2, blk++, 1);
    if (shape == kConditional) {
        // Taken for some inputs only (their bits below those of 1.0).
        call->instClass = SCM_FLOW_CALL_COND;
        call->compareMode = SCM_CMP_LT;
        call->src[0] = R(4);
        call->src[1] = MirKit::imm(0x3F800000u);
    } else if (shape == kDepthCheck) {
        call->compareMode = SCM_CMP_LT;   // a stack depth below the limit
        call->src[0] = MirKit::imm(0);
        call->src[1] = MirKit::imm(64);
    }
    if (shape != kNoRestore)
        kit.add(EU_OP_MOV, 0, {R(100)}, blk, 1)->dstKind = SCM_MK_LR;
    if (shape == kNopBefore)
        b.nop = kit.add(EU_OP_NOP, blk, 1);
    b.call = call;
    b.ret = kit.add(EU_OP_BLR, blk, 1);
    kit.add(EU_OP_FMUL, 40, {R(4), F(3.0f)}, 2);   // r40 has a value where the call is not taken
    kit.call(1, 2);
    kit.add(EU_OP_FADD, 44, {R(40), F(1.0f)}, 3);
    kit.call(1, 4);
    kit.add(EU_OP_FADD, 48, {R(40), F(7.0f)}, 5);
    kit.sealAll();
}

uint32_t countOp(MirKit& kit, uint32_t routine, uint32_t op) {
    uint32_t n = 0;
    for (MIR_INST_KRV* m : kit.list(routine))
        n += m->opcode == op ? 1 : 0;
    return n;
}

MirCompareOptions outputsOf(bool allocated) {
    MirCompareOptions o;
    o.liveOut = {{SCM_MK_R, 44}, {SCM_MK_R, 48}};
    o.compareOutputs = false;
    o.inputSets = 6;
    if (allocated) {
        o.beforeAllocated = o.afterAllocated = true;
        o.afterMapper = mapping();
        o.liveOut = {{SCM_MK_HW_R, 2}, {SCM_MK_HW_R, 3}};   // r44 and r48
    }
    return o;
}

// vs_5_0: main calls l1, which calls l2 and returns.
std::vector<uint32_t> callChain() {
    auto label = [](uint32_t n) { return std::vector<uint32_t>{dx10Operand(10, 0, 0, 0, 1), n}; };
    Dx10Program p(1, 5, 0);
    p.op(95, {dx10MaskOperand(1, 15), 0});        // dcl_input v0
    p.op(103, {dx10MaskOperand(2, 15), 0, 1});    // dcl_output_siv o0, position
    p.op(104, {2});                               // dcl_temps 2
    p.op(54, {dx10MaskOperand(0, 15), 0, dx10Operand(1, 2, 1, 0xE4, 1), 0});   // mov r0, v0
    p.op(4, label(1));                                                           // call l1
    p.op(54, {dx10MaskOperand(2, 15), 0, dx10Operand(0, 2, 1, 0xE4, 1), 0});   // mov o0, r0
    p.op(62);                                                                    // ret
    p.op(44, label(1));
    p.op(56, {dx10MaskOperand(0, 15), 0, dx10Operand(0, 2, 1, 0xE4, 1), 0, dx10Operand(4, 1, 0, 0, 0),
              0x40000000u});   // mul r0, r0, l(2)
    p.op(4, label(2));         // call l2
    p.op(62);
    p.op(44, label(2));
    p.op(0, {dx10MaskOperand(0, 15), 0, dx10Operand(0, 2, 1, 0xE4, 1), 0, dx10Operand(4, 1, 0, 0, 0),
             0x3F800000u});    // add r0, r0, l(1)
    p.op(62);
    return p.finish();
}

}  // namespace

TEST(ScmTailCalls, ShapeTable) {
    struct Case {
        const char* what;
        Shape shape;
        bool rewritten;
        uint32_t leftInRoutine1;   // instructions of routine 1 after
    };
    const Case cases[] = {
        {"save, call, restore, return: one branch", kPlain, true, 1},
        {"a NOP before the return goes too", kNopBefore, true, 1},
        {"the copy before the call stays (and the save before it)", kLoopCopy, true, 3},
        {"a conditional call stays", kConditional, false, 4},
        {"a call under the depth check stays", kDepthCheck, false, 4},
        {"after another call only the call goes", kTwoCalls, true, 4},
    };
    for (const Case& c : cases) {
        for (bool allocated : {false, true}) {
            Built b;
            build(b, c.shape);
            SCM_SHADER_INFO_KRV* sh = b.kit.shader();
            ASSERT_EQ(buildAll(sh), SCM_OK) << c.what;   // the first build marks tail calls
            if (c.shape == kNopBefore) {
                // A NOP a later pass put before the return.
                EXPECT_FALSE(b.call->mirFlags & SCM_MIRF_TAIL_CALL);
                b.call->mirFlags |= SCM_MIRF_TAIL_CALL;
            }
            const size_t live = b.kit.fake().liveBlocks();
            ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmTailCallOpt_krv(sh), SCM_OK); }, outputsOf(allocated)))
                << c.what << (allocated ? " (allocated)" : "");
            EXPECT_EQ(b.kit.fake().liveBlocks(), live) << c.what;
            EXPECT_EQ(b.kit.list(1).size(), c.leftInRoutine1) << c.what << "\n" << mirProgramListing(sh);
            EXPECT_EQ((b.ret->opcode == EU_OP_B || b.ret->opcode == EU_OP_IB) && b.ret->branchTarget == b.entry, c.rewritten) << c.what;
            EXPECT_EQ(countOp(b.kit, 1, EU_OP_IBL), (c.rewritten ? 0u : 1u) + (c.shape == kTwoCalls ? 1u : 0u))
                << c.what;
        }
    }
}

TEST(ScmTailCalls, OneRoutineAndTheMainRoutineStay) {
    // One routine: nothing.
    {
        MirKit kit;
        kit.add(EU_OP_MOV, 100, {MirKit::of(SCM_MK_LR, 0)});
        kit.add(EU_OP_FADD, 44, {R(4), F(1.0f)});
        kit.add(EU_OP_BLR);
        kit.sealAll();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        const std::string before = mirProgramListing(kit.shader());
        EXPECT_EQ(scmTailCallOpt_krv(kit.shader()), SCM_OK);
        EXPECT_EQ(mirProgramListing(kit.shader()), before);
    }
    // The main routine ending in the shape: it is not marked, nothing changes.
    {
        MirKit kit(0xFFFF0500u, 2);
        kit.add(EU_OP_FMUL, 40, {R(4), F(2.0f)}, 2, 1);
        kit.add(EU_OP_BLR, 2, 1);
        kit.add(EU_OP_MOV, 100, {MirKit::of(SCM_MK_LR, 0)}, 2);
        kit.call(1, 2);
        kit.add(EU_OP_MOV, 0, {R(100)}, 3)->dstKind = SCM_MK_LR;
        kit.add(EU_OP_BLR, 3);
        kit.sealAll();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        const std::string before = mirProgramListing(kit.shader());
        EXPECT_EQ(scmTailCallOpt_krv(kit.shader()), SCM_OK);
        EXPECT_EQ(mirProgramListing(kit.shader()), before);
    }
}

TEST(ScmTailCalls, HasTailCall) {
    for (Shape shape : {kPlain, kNopBefore, kNoRestore}) {
        Built b;
        build(b, shape);
        ASSERT_EQ(buildAll(b.kit.shader()), SCM_OK);
        MIR_INST_KRV* entry = nullptr;
        // Routine 1 ends: restore (or the call), [NOP,] return.
        const u32 expect = shape == kNoRestore ? 0u : 1u;
        EXPECT_EQ(scmHasTailCall_krv(b.kit.shader(), 1, &entry), expect) << shape;
        if (expect) {
            EXPECT_EQ(entry, b.entry) << shape;
        }
        EXPECT_EQ(scmHasTailCall_krv(b.kit.shader(), 2, &entry), 0u) << shape;
        EXPECT_EQ(scmHasTailCall_krv(b.kit.shader(), 7, &entry), 0u) << shape;
    }
}

// Through the pipeline: the entry's mask keeps bit 21 off; the stage hook's
// option word turns it on. The program at the pass's entrance and at the
// next stage's, run in allocated mode (the compiler's own mapping).
TEST(ScmTailCalls, CompilesThroughTheStageHook) {
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 20000;
    o.beforeAllocated = o.afterAllocated = true;
    // The main routine saves the link register it was started with (its own
    // return ends the run without reading it): give it a value.
    o.setUp = [](int, MirInterpreter& in) { in.set(0, 0, SCM_MK_LR); };
    const uint64_t bit = SCM_OPT_BIT(SCM_OPT_TAIL_CALL);
    std::vector<std::vector<uint32_t>> streams = {callChain()};
    std::vector<std::string> names = {"call chain"};
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    for (const CorpusShader& cs : shaders) {
        streams.push_back(cs.tokens);
        names.push_back(cs.name);
    }
    int reached = 0, judged = 0, rewritten = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        uint32_t branchesBefore = 0, branchesAfter = 0;
        auto count = [](SCM_SHADER_INFO_KRV* info) {
            uint32_t n = 0;
            for (uint32_t r = 0; r < info->routineCount; ++r)
                for (MIR_INST_KRV* m = info->compileState->routines[r].firstMir; m != nullptr; m = m->next) {
                    n += m->opcode == EU_OP_IBL || m->opcode == EU_OP_BL ? 1 : 0;
                    if (m == info->compileState->routines[r].lastMir)
                        break;
                }
            return n;
        };
        const HookedPassRun run =
            runPassThroughHook(streams[i], bit, "scmTailCallOpt_krv", o,
                               [&](SCM_SHADER_INFO_KRV* info, bool late) {
                                   (late ? branchesAfter : branchesBefore) = count(info);
                               });
        EXPECT_EQ(run.ordinaryWord & bit, 0u) << names[i];
        EXPECT_EQ(run.liveBlocks, 0u) << names[i];
        if (i == 0) {
            ASSERT_TRUE(run.reached) << names[i];
            EXPECT_LT(branchesAfter, branchesBefore) << names[i] << ": l1's call of l2 became a branch";
        }
        if (!run.reached)
            continue;
        ++reached;
        rewritten += branchesAfter < branchesBefore ? 1 : 0;
        if (!run.ran())
            continue;
        ++judged;
        EXPECT_EQ(mirRunsDifference(run.at, run.after, o), "") << names[i];
    }
    std::printf("tail calls: %d compiles reached the pass, %d judged, %d rewritten\n", reached, judged, rewritten);
}

// At EU level: the code compiled with bit 21 (through the stage hook), run
// on the kit's EU interpreter, gives the outputs of the shader's MIR at mask
// 0; the chain program's code changes, and so does every corpus shader's
// whose subroutine ends in a call.
TEST(ScmTailCalls, CodeRunsAsTheMirAtEuLevel) {
    MirCompareOptions o;
    o.inputSets = 8;
    o.stepBudget = 20000;
    // The main routine saves the link register it was started with.
    o.setUp = [](int, MirInterpreter& in) { in.set(0, 0, SCM_MK_LR); };
    const uint64_t bit = SCM_OPT_BIT(SCM_OPT_TAIL_CALL);
    std::vector<std::pair<std::string, std::vector<uint32_t>>> streams = {{"call chain", callChain()}};
    for (const CorpusShader& cs : corpusShaders())
        if (euOpenFault(cs.name) == nullptr)
            streams.push_back({cs.name, cs.tokens});
    int changed = 0, agree = 0, cannotRun = 0;
    for (const auto& [name, tokens] : streams) {
        const BackendRun off = runBackend(tokens);
        if (!off.encoded)
            continue;
        const BackendRun on = runBackend(tokens, 0, bit);
        EXPECT_EQ(on.liveBlocks, 0u) << name;
        ASSERT_TRUE(on.encoded) << name << ": " << on.howFar();
        EXPECT_EQ(on.branchProblems, "") << name;
        if (on.words == off.words) {
            EXPECT_NE(name, "call chain") << "the tail call was not made";
            continue;
        }
        ++changed;
        const OptionRun m = runWithOptions(tokens, 0, o);
        std::string detail;
        const std::string outcome = euCompareWithMir(on, m, o, &detail);
        agree += outcome.empty() ? 1 : 0;
        if (outcome.find("cannot run") != std::string::npos) {
            // The interpreters do not run every program with calls yet (the
            // EU one reads no link register in the main routine): counted.
            ++cannotRun;
            std::printf("tail calls at EU level: %s: %s\n", name.c_str(), outcome.c_str());
            continue;
        }
        EXPECT_EQ(outcome, "") << name << "\n" << detail;
    }
    std::printf("tail calls at EU level: %d shaders with other code, %d agree, %d cannot run\n", changed, agree,
                cannotRun);
    EXPECT_GT(changed, 0);
}
