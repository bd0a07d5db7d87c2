// CRF compaction: the translation temporaries of each HIR instruction take
// groups right above the declared temporaries, a vertex shader's registers
// move above its inputs, low registers become hardware registers and the
// option word is cleared; the pipeline selects the pass by the highest
// function-body index alone.

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "copy_pass_util.h"
#include "kit/scm_test_kit.h"
#include "scm_regmap.h"
#include "scm_stages.h"

using namespace scmkit;
using namespace copytest;

namespace {

// HIR instructions of routine 0, each with the MIR instructions it made.
struct Compact {
    MirKit kit;
    FlowProgram p{kit};
    // A deque leaves its elements in place as it grows, so the pointers returned by next(), the
    // links between instructions and the pointer in open stay valid; a vector could move them.
    std::deque<INSTR_DESCRIPTOR> hir;
    explicit Compact(uint32_t version = 0xFFFF0500u) : kit(version) {}
    // Opens the next HIR instruction (first destination: a temporary).
    INSTR_DESCRIPTOR* next(uint32_t dstReg = 0) {
        hir.emplace_back();
        INSTR_DESCRIPTOR* h = &hir.back();
        h->dst[0].regNum = dstReg;
        h->dst[0].regKind = SCM_HK_TEMP;
        if (hir.size() > 1)
            hir[hir.size() - 2].next = h;
        open = h;
        return h;
    }
    MIR_INST_KRV* mir(uint32_t opcode, uint32_t dst, std::vector<MIR_SRC_REG> srcs) {
        MIR_INST_KRV* m = op(p, opcode, dst, srcs);
        // Only the first MIR instruction made after next() is recorded in the HIR instruction;
        // later ones find firstMir already set. Before any next(), open is null and nothing is
        // recorded.
        if (open != nullptr && open->firstMir == nullptr)
            open->firstMir = m;
        return m;
    }
    // Call this after the last mir() and before run(), with at least one next() made, because
    // front() and back() of an empty deque are undefined. crfGroupCount goes in as the declared
    // count, and groups() reads the result of the pass from the same field.
    void finish(uint32_t declaredGroups) {
        p.link();
        kit.routine()->firstHir = &hir.front();
        kit.routine()->lastHir = &hir.back();
        kit.shader()->compileState->crfGroupCount = declaredGroups;
        // Every bit starts set, so a zero option word afterwards shows that the pass cleared it.
        kit.shader()->optionFlags = ~0ull;
    }
    int32_t run() { return scmCompactCRF_krv(kit.ci(), kit.shader()); }
    uint32_t groups() { return kit.shader()->compileState->crfGroupCount; }
    INSTR_DESCRIPTOR* open = nullptr;
};

}  // namespace

TEST(ScmCompactCrf, TranslationTemporariesRestartAboveTheDeclaredOnesInEveryInstruction) {
    // Three declared temporaries (groups 0-2). Instruction 1 makes 4100 and
    // 4201 (groups 3 and 4, in order of definition); instruction 2 makes 4300
    // (group 3 again).
    Compact c;
    c.next(4);
    MIR_INST_KRV* a = c.mir(EU_OP_FADD, 4100, {k(0), k(1)});
    MIR_INST_KRV* b = c.mir(EU_OP_FMUL, 4201, {r(4100), k(2)});
    MIR_INST_KRV* w = c.mir(EU_OP_FADD, 4, {r(4201), r(4100)});
    c.next(8);
    MIR_INST_KRV* d = c.mir(EU_OP_FADD, 4300, {r(4), k(3)});
    MIR_INST_KRV* o = c.mir(EU_OP_FMUL, out(0), {r(4300), r(4)});
    c.finish(3);
    MirCompareOptions opts;
    opts.inputSets = 4;
    EXPECT_TRUE(mirSameResults(c.kit.shader(), [&] { EXPECT_EQ(c.run(), SCM_OK); }, opts));
    // A group holds four registers, and the channel (the number modulo 4) survives the move. 4100
    // is channel 0 and gets group 3, so 3 * 4 + 0 = 12; 4201 is channel 1 and gets group 4, so 4 *
    // 4 + 1 = 17.
    EXPECT_EQ(a->dstReg, 12u);
    EXPECT_EQ(b->dstReg, 17u);
    EXPECT_EQ(b->src[0].regNum, 12u);
    EXPECT_EQ(w->src[0].regNum, 17u);
    EXPECT_EQ(w->src[1].regNum, 12u);
    EXPECT_EQ(d->dstReg, 12u);
    EXPECT_EQ(o->src[0].regNum, 12u);
    // Instruction 1 needs 3 + 2 groups and instruction 2 needs 3 + 1; the maximum is kept, not the
    // sum.
    EXPECT_EQ(c.groups(), 5u) << "the largest count of any instruction";
    EXPECT_EQ(c.kit.shader()->optionFlags, 0u);
    for (MIR_INST_KRV* m : {a, b, w, d})
        EXPECT_EQ(m->dstKind, SCM_MK_HW_R);
    EXPECT_EQ(o->dstKind, SCM_MK_R) << "an output keeps its register";
}

TEST(ScmCompactCrf, RegistersThatKeepTheirNumbers) {
    struct Row {
        const char* name;
        uint32_t opcode;
        uint32_t reg;         // the temporary the instruction writes and the next reads
        uint32_t hirDst;      // the HIR instruction's first destination
        uint32_t expected;    // its number afterwards
        uint32_t kind;
    } rows[] = {
        {"a translation temporary", EU_OP_FADD, 4100, 4, 12, SCM_MK_HW_R},
        {"an interpolation's result", EU_OP_INTP_LINEAR, 4100, 4, 4100, SCM_MK_R},
        {"a fixed register", EU_OP_FADD, 16388, 4, 16388, SCM_MK_R},
        {"an instruction of a temporary above 4095", EU_OP_FADD, 4100, 5000, 4100, SCM_MK_R},
        {"register 250", EU_OP_FADD, 250, 4, 250, SCM_MK_HW_R},
        {"register 252", EU_OP_FADD, 252, 4, 252, SCM_MK_R},
        {"an input load", EU_OP_ILD, 4100, 4, 4100, SCM_MK_R},
    };
    // Three declared groups make 12 the first free register, which is where a renamed 4100 lands.
    // Registers 250 and 252 both keep their numbers, but only 250 becomes a hardware register, so
    // these two rows bracket that limit.
    for (const Row& row : rows) {
        Compact c;
        c.next(row.hirDst);
        MIR_INST_KRV* w = c.mir(row.opcode, row.reg, {k(0), k(1)});
        MIR_INST_KRV* u = c.mir(EU_OP_FADD, out(0), {r(row.reg), k(2)});
        c.finish(3);
        EXPECT_EQ(c.run(), SCM_OK) << row.name;
        EXPECT_EQ(w->dstReg, row.expected) << row.name;
        EXPECT_EQ(u->src[0].regNum, row.expected) << row.name;
        EXPECT_EQ(u->src[0].kind, row.kind) << row.name;
    }
}

TEST(ScmCompactCrf, SlotsThatCollideKeepTheSecondTemporary) {
    // 4100 and 4356 are 64 groups apart: the same slot of the map.
    Compact c;
    c.next(4);
    MIR_INST_KRV* a = c.mir(EU_OP_FADD, 4100, {k(0), k(1)});
    MIR_INST_KRV* b = c.mir(EU_OP_FADD, 4356, {k(2), k(1)});
    MIR_INST_KRV* u = c.mir(EU_OP_FMUL, out(0), {r(4100), r(4356)});
    c.finish(0);
    EXPECT_TRUE(mirSameResults(c.kit.shader(), [&] { EXPECT_EQ(c.run(), SCM_OK); }));
    // 4100 and 4356 lie in groups 1025 and 1089, both 1 modulo 64. With no declared groups the
    // first temporary gets group 0, while the second keeps its number in the definition and in the
    // read, and adds nothing to the group count.
    EXPECT_EQ(a->dstReg, 0u);
    EXPECT_EQ(b->dstReg, 4356u);
    EXPECT_EQ(u->src[1].regNum, 4356u);
    EXPECT_EQ(c.groups(), 1u);
}

TEST(ScmCompactCrf, VertexShaderRegistersMoveAboveTheUsedInputs) {
    Compact c(0xFFFE0500u);
    SCM_SHADER_INFO_KRV* sh = c.kit.shader();
    sh->inputMap.entry[0][0].flags |= SCM_IOF_USED;
    // The used entries lie in input groups 0 and 3, yet the expected shift is two groups: used
    // groups are counted and the gap between them is not. Entry [3][2] is the input read below as
    // base + 3 * 4 + 2 = base + 14.
    sh->inputMap.entry[3][2].flags |= SCM_IOF_USED;
    c.next(4);
    MIR_INST_KRV* a = c.mir(EU_OP_FADD, 4100, {r(SCM_REG_INPUT_BASE), k(1)});
    MIR_INST_KRV* b = c.mir(EU_OP_FADD, 4, {r(4100), r(SCM_REG_INPUT_BASE + 14)});
    MIR_INST_KRV* o = c.mir(EU_OP_FMUL, out(0), {r(4), k(2)});
    c.finish(2);
    MirCompareOptions opts;
    opts.inputSets = 4;
    EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(c.run(), SCM_OK); }, opts));
    EXPECT_EQ(a->dstReg, 8u + 8u) << "group 2, moved up by two groups";
    EXPECT_EQ(b->dstReg, 12u);
    EXPECT_EQ(b->src[0].regNum, 16u);
    EXPECT_EQ(a->src[0].regNum, SCM_REG_INPUT_BASE) << "inputs keep their numbers";
    EXPECT_EQ(o->dstReg, out(0));
    EXPECT_EQ(c.groups(), 3u + 2u);
}

namespace {

struct Gate {
    bool reached = false;
    uint64_t optionsAfter = 0;
};
// onGate receives just the stage name and the shader, so the current Gate reaches it through this
// pointer. It has to be set before compile() and points to a loop local, hence the reset at the
// end of the test.
Gate* g_gate = nullptr;

void onGate(const std::string& stage, SCM_SHADER_INFO_KRV* sh) {
    if (stage == "scmLoopUnrollingAndSimplificationOpt_krv")
        g_gate->optionsAfter = sh->optionFlags;
}

}  // namespace

TEST(ScmCompactCrf, OnlyHighestFunctionBody4095SelectsTheCompactCompile) {
    // One index on each side of 4095 rules out a comparison by range.
    for (uint32_t highest : {4094u, 4095u, 4096u}) {
        FakeCompilerInfo fake;
        fake.ci.optionMask = ~0ull;
        Gate gate;
        g_gate = &gate;
        {
            StageLog log;
            log.pass = absentStages();
            log.pass.erase("scmCodeGenHirForDX10_krv");   // decodes the declaration
            log.pass.erase("scmCompactCRF_krv");
            log.pass.insert("scmCodeGenMirFromHir_krv");
            log.pass.insert("scmLoopUnrollingAndSimplificationOpt_krv");   // onGate reads the option word there
            log.failStage = "scmBuildBasicBlocks_krv";
            log.failResult = SCM_E_NOTSUPPORTED;
            log.onPass = &onGate;
            ShaderObject sh(&fake.ci);
            Dx10Program prog(0, 5, 0);
            prog.op(144, {highest});   // dcl_function_body
            prog.op(62);               // ret
            compile(&fake.ci, prog.finish(), sh.get());
            gate.reached = log.reached("scmCompactCRF_krv");
            EXPECT_EQ(sh->funcBodyCount, highest + 1);
        }
        EXPECT_EQ(gate.reached, highest == 4095u) << highest;
        // optionsAfter starts at 0, so for 4094 and 4096 the non-zero value also proves that
        // onGate ran.
        EXPECT_EQ(gate.optionsAfter == 0, highest == 4095u) << highest;
    }
    g_gate = nullptr;
}
