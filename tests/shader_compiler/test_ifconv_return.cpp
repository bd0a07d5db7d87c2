// If-conversion of returns inside loops: a guarded return in a loop nested
// in a loop, in a loop inside an if, and after an early return, with code
// after the loops that writes outputs, run per input set before and after
// the pass; a return at the routine's top-level loop keeps its two clears;
// and the walk that adds the clears, on hand-made predicated lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/flow_kit.h"
#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "scm_ifconv.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

constexpr uint32_t kOuter = 40, kInner = 44, kSum = 48, kLane = 60, kTaken = 64;

uint32_t out(uint32_t n) { return SCM_REG_OUTPUT_BASE + 4 * n; }

MIR_INST_KRV* addImm(FlowProgram& p, uint32_t r, uint32_t dst, uint32_t src, uint32_t value) {
    MIR_INST_KRV* m = p.emit(r, EU_OP_IADD);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::reg(src);
    m->src[1] = MirKit::imm(value);
    return m;
}

MIR_INST_KRV* endLoop(FlowProgram& p, uint32_t r, MIR_INST_KRV* head) {
    MIR_INST_KRV* j = p.branch(r, EU_OP_IB, SCM_FLOW_ENDLOOP, head);
    j->src[0] = MirKit::reg(4096);
    j->src[1] = MirKit::reg(4096);
    return j;
}

// if (a + b != value) skip; return. Gives the skipping branch (its target is set later).
MIR_INST_KRV* returnWhen(FlowProgram& p, uint32_t r, uint32_t a, uint32_t b, uint32_t value) {
    MIR_INST_KRV* sum = p.emit(r, EU_OP_IADD);
    sum->dstReg = kSum;
    sum->dstKind = SCM_MK_R;
    sum->src[0] = MirKit::reg(a);
    sum->src[1] = MirKit::reg(b);
    MIR_INST_KRV* skip = p.cond(r, SCM_FLOW_IF_CMP, kSum, SCM_CMP_NE, value);
    p.emit(r, EU_OP_BLR, SCM_FLOW_RET);
    return skip;
}

enum class Shape {
    kNestedLoops,     // LOOP { LOOP { if (..) return; o0++ } o1++ } o2++
    kLoopInIf,        // if (..) { LOOP { if (..) return; o0++ } o1++ } o2++
    kAfterEarlyReturn,   // if (..) return; LOOP { if (..) return; o0++ } o1++
    kTopLevelLoop,    // LOOP { if (..) return; o0++ } o1++ (the shape the plain clears serve)
};

const char* shapeName(Shape s) {
    switch (s) {
    case Shape::kNestedLoops: return "a return in a loop nested in a loop";
    case Shape::kLoopInIf: return "a return in a loop inside an if";
    case Shape::kAfterEarlyReturn: return "a return in a loop after an early return";
    case Shape::kTopLevelLoop: return "a return in a top-level loop";
    }
    return "";
}

// The shape's code in routine r; the outputs are given values before.
void emitShape(FlowProgram& p, uint32_t r, Shape shape) {
    switch (shape) {
    case Shape::kNestedLoops: {
        p.movImm(r, kOuter, 0);
        MIR_INST_KRV* outer = p.cond(r, SCM_FLOW_LOOP, kOuter, SCM_CMP_GE, 3);
        p.movImm(r, kInner, 0);
        MIR_INST_KRV* inner = p.cond(r, SCM_FLOW_LOOP, kInner, SCM_CMP_GE, 3);
        MIR_INST_KRV* sum = p.emit(r, EU_OP_IADD);
        sum->dstReg = kInner + 1;
        sum->dstKind = SCM_MK_R;
        sum->src[0] = MirKit::reg(kOuter);
        sum->src[1] = MirKit::reg(kInner);
        MIR_INST_KRV* skip = returnWhen(p, r, kInner + 1, kLane, 3);
        skip->branchTarget = addImm(p, r, out(0), out(0), 1);
        addImm(p, r, kInner, kInner, 1);
        endLoop(p, r, inner);
        inner->branchTarget = addImm(p, r, out(1), out(1), 1);
        addImm(p, r, kOuter, kOuter, 1);
        endLoop(p, r, outer);
        outer->branchTarget = addImm(p, r, out(2), out(2), 1);
        break;
    }
    case Shape::kLoopInIf:
    case Shape::kAfterEarlyReturn:
    case Shape::kTopLevelLoop: {
        MIR_INST_KRV* early = nullptr;
        if (shape != Shape::kTopLevelLoop) {
            early = p.cond(r, SCM_FLOW_IF_CMP, kTaken, SCM_CMP_EQ, 0);
            if (shape == Shape::kAfterEarlyReturn)
                p.emit(r, EU_OP_BLR, SCM_FLOW_RET);
        }
        MIR_INST_KRV* init = p.movImm(r, kOuter, 0);
        if (shape == Shape::kAfterEarlyReturn)
            early->branchTarget = init;
        MIR_INST_KRV* head = p.cond(r, SCM_FLOW_LOOP, kOuter, SCM_CMP_GE, 3);
        MIR_INST_KRV* skip = returnWhen(p, r, kOuter, kLane, 2);
        skip->branchTarget = addImm(p, r, out(0), out(0), 1);
        addImm(p, r, kOuter, kOuter, 1);
        endLoop(p, r, head);
        head->branchTarget = addImm(p, r, out(1), out(1), 1);
        MIR_INST_KRV* after = addImm(p, r, out(2), out(2), 1);
        if (shape == Shape::kLoopInIf)
            early->branchTarget = after;
        break;
    }
    }
    p.emit(r, EU_OP_BLR, SCM_FLOW_RET);
}

// The shape in routine `where` (0: the main routine; 1: a subroutine the
// main routine calls, writing one more output after the call).
void buildShape(MirKit& kit, Shape shape, uint32_t where) {
    FlowProgram p(kit);
    for (uint32_t n = 0; n < 5; ++n)
        p.movImm(0, out(n), 10 * n);
    if (where == 1) {
        p.call(0, 1);
        addImm(p, 0, out(4), out(4), 5);
    }
    emitShape(p, where, shape);
    p.link();
}

// Every input set takes the if and returns at another point of the loops
// (some never): the lane number and the if's condition vary with the set.
MirCompareOptions laneInputs() {
    MirCompareOptions o;
    o.setUp = [](int set, MirInterpreter& in) {
        in.set(kLane, static_cast<uint32_t>(set % 5));
        in.set(kTaken, static_cast<uint32_t>(set / 5 % 2));
    };
    return o;
}

// The longest run of guarded zero moves into predicates that starts with a
// converted return (the move into the entry predicate) in routine r.
std::vector<MIR_INST_KRV*> returnClears(MirKit& kit, uint32_t r) {
    const uint32_t entry = SCM_IFC_PRED_BASE + kit.routine(r)->blocks[0].entryPredicate;
    std::vector<MIR_INST_KRV*> longest, run;
    for (MIR_INST_KRV* m = kit.routine(r)->firstMir; m != nullptr; m = m->next) {
        const bool zero = m->opcode == EU_OP_MOVIMM && m->dstKind == SCM_MK_P && m->src[0].kind == SCM_MK_IMM &&
                          m->src[0].regNum == 0 && !(m->mirFlags & SCM_MIRF_UNGUARDED);
        if (!zero)
            run.clear();
        else if (!run.empty() || m->dstReg == entry)
            run.push_back(m);
        if (run.size() > longest.size())
            longest = run;
        if (m == kit.routine(r)->lastMir)
            break;
    }
    return longest;
}

}  // namespace

TEST(IfConversionReturns, ReturnedLanesRunNothingAfterTheLoops) {
    // Without the further clears the returned lanes go on with the code after
    // the inner loop, after the loop inside the if, or after the loop.
    const Shape shapes[] = {Shape::kNestedLoops, Shape::kLoopInIf, Shape::kAfterEarlyReturn, Shape::kTopLevelLoop};
    for (Shape shape : shapes) {
        for (uint32_t where : {0u, 1u}) {
            for (uint32_t version : {0xFFFE0500u, 0xFFFF0500u}) {
                const std::string what = std::string(shapeName(shape)) + (where ? " of a subroutine" : " of main") +
                                         (version >> 16 == SCM_TYPE_PIXEL ? ", pixel shader" : ", vertex shader");
                MirKit kit(version, where + 1);
                SCM_SHADER_INFO_KRV* sh = kit.shader();
                buildShape(kit, shape, where);
                ASSERT_EQ(buildAll(sh), SCM_OK) << what;
                sh->compileState->ifConvert = 1;
                const std::string before = mirProgramListing(sh);
                int32_t r = 0;
                const ::testing::AssertionResult same =
                    mirSameResults(sh, [&] { r = ifConvertAndRebuild(sh); }, laneInputs());
                ASSERT_EQ(r, SCM_OK) << what;
                EXPECT_FALSE(sh->compileStatus & SCM_STATUS_REFUSED) << what;
                EXPECT_TRUE(same) << what << "\n" << before << "\nafter\n" << mirProgramListing(sh);
                EXPECT_EQ(checkAllFlow(sh), "") << what;
                // The clears of the return run under its block's predicate,
                // which is cleared last.
                const std::vector<MIR_INST_KRV*> clears = returnClears(kit, where);
                ASSERT_GE(clears.size(), 2u) << what;
                const MIR_PRED_SLOT guard = clears.front()->pred[2];
                for (MIR_INST_KRV* m : clears) {
                    EXPECT_EQ(m->pred[2].reg, guard.reg) << what;
                    EXPECT_TRUE(m->pred[2].valid) << what;
                }
                for (size_t k = 0; k + 1 < clears.size(); ++k)
                    EXPECT_NE(clears[k]->dstReg, guard.reg) << what << ": clear " << k << " switches off the rest";
                if (shape == Shape::kTopLevelLoop)
                    EXPECT_EQ(clears.size(), 2u) << what << ": the entry and the loop predicate, no more";
                else
                    EXPECT_GT(clears.size(), 2u) << what;
            }
        }
    }
}

TEST(IfConversionReturns, ConvertedFromSeededPrograms) {
    // Seeded structured programs with returns in nested loops and in loops
    // inside ifs: none is refused and every one gives the same results.
    int withReturns = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        const bool pixel = seed % 2 == 0;
        MirKit kit(pixel ? 0xFFFF0500u : 0xFFFE0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ProgramShape shape;
        shape.structuredLoops = true;
        shape.dx10Loops = seed % 3 == 0;
        shape.statements = 6 + seed % 9;
        shape.maxDepth = 4 + seed % 2;
        generateProgram(kit, 91000 + seed, shape);
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        sh->compileState->ifConvert = 1;
        const std::string before = mirProgramListing(sh);
        int32_t r = 0;
        MirCompareOptions o;
        o.inputSets = 6;
        const ::testing::AssertionResult same = mirSameResults(sh, [&] { r = ifConvertAndRebuild(sh); }, o);
        ASSERT_EQ(r, SCM_OK) << "seed " << seed << "\n" << before;
        ASSERT_TRUE(same) << "seed " << seed << "\n" << before << "\nafter\n" << mirProgramListing(sh);
        for (uint32_t i = 0; i < sh->routineCount; ++i)
            withReturns += returnClears(kit, i).size() > 2;
    }
    EXPECT_GT(withReturns, 20) << "programs whose returns needed more than the plain clears";
}

namespace {

// A hand-made predicated routine 0: a return's clear of the entry predicate
// (register kEntry, under kGuard), then the instructions of a case.
constexpr uint32_t kEntry = SCM_IFC_PRED_BASE + 800, kGuard = SCM_IFC_PRED_BASE + 4;
constexpr uint32_t kA = SCM_IFC_PRED_BASE + 6, kB = SCM_IFC_PRED_BASE + 8;

struct Walked {
    int32_t result;
    std::vector<uint32_t> clears;   // destinations of the zero moves from the return on
};

enum Op { kGuarded, kNegGuarded, kBare, kZeroUnguarded, kZeroGuarded, kMovUnguarded, kAllLanes, kIfany };
struct Step {
    Op op;
    uint32_t reg;
    uint32_t from = 0;
};

Walked walk(const std::vector<Step>& steps) {
    MirKit kit(0xFFFE0500u, 1);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* ret = p.emit(0, EU_OP_MOVIMM);
    ret->dstKind = SCM_MK_P;
    ret->dstReg = kEntry;
    ret->src[0] = MirKit::imm(0);
    ret->pred[2] = MIR_PRED_SLOT{kGuard, 1, 0};
    for (const Step& s : steps) {
        MIR_INST_KRV* m = nullptr;
        switch (s.op) {
        case kGuarded:
        case kNegGuarded:
        case kBare:
            m = addImm(p, 0, out(0), out(0), 1);
            if (s.op != kBare)
                m->pred[2] = MIR_PRED_SLOT{s.reg, 1, s.op == kNegGuarded ? 1u : 0u};
            break;
        case kZeroUnguarded:
        case kZeroGuarded:
            m = p.emit(0, EU_OP_MOVIMM);
            m->dstKind = SCM_MK_P;
            m->dstReg = s.reg;
            m->src[0] = MirKit::imm(0);
            if (s.op == kZeroGuarded)
                m->pred[2] = MIR_PRED_SLOT{s.from, 1, 0};
            else
                m->mirFlags |= SCM_MIRF_UNGUARDED;
            break;
        case kMovUnguarded:
        case kAllLanes:
            m = p.emit(0, EU_OP_MOV);
            m->dstKind = SCM_MK_P;
            m->dstReg = s.reg;
            m->src[0] = MirKit::pred(s.op == kAllLanes ? SCM_PRED_ALWAYS : s.from);
            m->mirFlags |= SCM_MIRF_UNGUARDED;
            break;
        case kIfany:
            m = p.emit(0, EU_OP_IFANY, SCM_FLOW_COND_BRANCH);
            m->src[0] = MirKit::pred(s.reg);
            m->branchTarget = ret;
            m->mirFlags |= SCM_MIRF_UNGUARDED;
            break;
        }
    }
    p.emit(0, EU_OP_JUMP, SCM_FLOW_ROUTINE_END)->mirFlags |= SCM_MIRF_UNGUARDED;
    p.link();
    SCM_IFC_RETURN_KRV r{ret, ret};
    Walked w{scmClearReturnedLanes_krv(sh, 0, &r, 1), {}};
    for (MIR_INST_KRV* m = ret; m != nullptr && m->opcode == EU_OP_MOVIMM && m->pred[2].reg == kGuard; m = m->next)
        w.clears.push_back(m->dstReg);
    if (w.result != SCM_OK) {
        EXPECT_TRUE(sh->compileStatus & SCM_STATUS_REFUSED);
    }
    return w;
}

}  // namespace

TEST(IfConversionReturns, ClearsWhatTheReturnedLanesWouldRead) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int32_t result;
        std::vector<uint32_t> clears;
    };
    const Case cases[] = {
        {"a guard read later is cleared", {{kGuarded, kA}}, SCM_OK, {kEntry, kA}},
        {"one already cleared is not cleared twice", {{kGuarded, kEntry}}, SCM_OK, {kEntry}},
        {"a guard reset without a guard first needs nothing", {{kZeroUnguarded, kA}, {kGuarded, kA}}, SCM_OK, {kEntry}},
        {"a zero written under a guard may not run", {{kZeroGuarded, kA, kB}, {kGuarded, kA}}, SCM_OK,
         {kEntry, kA}},
        {"an unguarded copy makes its source the one to clear", {{kMovUnguarded, kA, kB}, {kGuarded, kA}}, SCM_OK,
         {kEntry, kB}},
        {"a loop end's predicate is cleared", {{kIfany, kA}}, SCM_OK, {kEntry, kA}},
        {"the return's own guard goes last", {{kGuarded, kGuard}, {kGuarded, kA}}, SCM_OK, {kEntry, kA, kGuard}},
        {"a guard read negated is refused", {{kNegGuarded, kA}}, SCM_E_NOTSUPPORTED, {kEntry}},
        {"a predicate set for all lanes is refused", {{kAllLanes, kA}, {kGuarded, kA}}, SCM_E_NOTSUPPORTED, {kEntry}},
        {"code under no predicate is refused", {{kBare, 0}}, SCM_E_NOTSUPPORTED, {kEntry}},
    };
    for (const Case& c : cases) {
        const Walked w = walk(c.steps);
        EXPECT_EQ(w.result, c.result) << c.what;
        EXPECT_EQ(w.clears, c.clears) << c.what;
    }
}

// A pixel shader's early return emits its outputs before it returns; the
// conversion deletes those emits, so the emits left at the program's end go
// out for every lane (a returned lane kept the outputs it had at its return).
TEST(IfConversionReturns, EarlyReturnsOfAPixelShaderStillEmit) {
    for (uint32_t returns : {1u, 2u}) {
        MirKit kit(0xFFFF0500u, 1);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        p.movImm(0, out(0), 10);
        auto emitOutput = [&] {
            MIR_INST_KRV* e = p.emit(0, EU_OP_EMITCLR);
            e->src[0] = MirKit::reg(out(0));
            e->src[1] = MirKit::imm(0x3F);
        };
        // if (lane == k) { o0 = 7 + k; emit; return; }
        std::vector<MIR_INST_KRV*> skips;
        for (uint32_t k = 0; k < returns; ++k) {
            skips.push_back(p.cond(0, SCM_FLOW_IF_CMP, kLane, SCM_CMP_NE, k));
            p.movImm(0, out(0), 7 + k);
            emitOutput();
            p.emit(0, EU_OP_BLR, SCM_FLOW_RET);
            skips.back()->branchTarget = addImm(p, 0, out(0), out(0), 100);
        }
        emitOutput();
        p.emit(0, EU_OP_BLR, SCM_FLOW_RET);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        sh->compileState->ifConvert = 1;
        const std::string before = mirProgramListing(sh);
        int32_t r = 0;
        const ::testing::AssertionResult same = mirSameResults(sh, [&] { r = ifConvertAndRebuild(sh); }, laneInputs());
        ASSERT_EQ(r, SCM_OK) << returns;
        EXPECT_TRUE(same) << returns << " early returns\n" << before << "\nafter\n" << mirProgramListing(sh);
        uint32_t emits = 0;
        for (MIR_INST_KRV* m = kit.routine(0)->firstMir; m != nullptr; m = m->next) {
            if (m->opcode == EU_OP_EMITCLR) {
                emits++;
                EXPECT_TRUE(m->mirFlags & SCM_MIRF_UNGUARDED) << "the last emit runs for every lane";
            }
            if (m == kit.routine(0)->lastMir)
                break;
        }
        EXPECT_EQ(emits, 1u) << "the early returns' emits are deleted";
    }
}
