// MUL and dot-product reordering in MIR: a marked DP's FMULs and FMAC become
// one FMAC (at the first FMUL) and one FMUL (at the FMAC). The edge cases as
// one table, each run on the MIR interpreter before and after (within a few
// ulps: s x DP(A, B) rounds differently from DP(s x A, B)).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/flow_kit.h"
#include "kit/mir_compare.h"
#include "scm_hirpre.h"
#include "scm_stages.h"

using namespace scmkit;
using namespace copytest;

namespace {

struct Group {
    INSTR_DESCRIPTOR* dp = nullptr;
    INSTR_DESCRIPTOR* mul = nullptr;
    std::vector<MIR_INST_KRV*> fmuls;
    MIR_INST_KRV* fmac = nullptr;
};

// FMUL d+i = A_i x s (s in slot `sm`), then the FMAC out0 = sum d+i x B_i
// (the FMULs read in slot r = 1 - b).
struct Shape {
    uint32_t count = 3;                 // 3: DP3, 4: DP4
    bool input = true;                  // input-product mark (else operand mark with a HIR MUL)
    uint32_t sm = 1, b = 1;
    std::vector<uint32_t> dsts = {20, 21, 22};
    std::vector<uint32_t> aRegs = {0, 1, 2};   // constant slots of A
    bool extraReader = false;           // FMUL_1's result read again
    bool bWrittenBetween = false;       // B's register written between the FMULs and the FMAC (operand mark)
    bool indexedB = false;
    bool sDiffers = false;              // FMUL_2 scales by another register
};

Group build(FlowProgram& p, MirKit& kit, const Shape& s) {
    Group g;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    // B in r(40..43), s in r(44), computed from constants.
    for (uint32_t i = 0; i < 4; ++i)
        op(p, EU_OP_FADD, 40 + i, {k(4 + i), k(8)});
    op(p, EU_OP_FADD, 44, {k(9), k(10)});
    // The FMAC's repetitions step through the vector of the first FMUL's
    // register: registers of r16-r23 no FMUL writes hold values of their own.
    for (uint32_t reg = 16; reg < 24; ++reg)
        if (std::find(s.dsts.begin(), s.dsts.end(), reg) == s.dsts.end())
            op(p, EU_OP_FADD, reg, {k(11), k(10)});
    for (uint32_t i = 0; i < s.count; ++i) {
        MIR_SRC_REG a = k(s.aRegs[i]);
        MIR_SRC_REG sc = r(s.sDiffers && i == 2 ? 41 : 44);
        MIR_INST_KRV* m = op(p, EU_OP_FMUL, s.dsts[i], s.sm == 1 ? std::vector<MIR_SRC_REG>{a, sc}
                                                                 : std::vector<MIR_SRC_REG>{sc, a});
        g.fmuls.push_back(m);
    }
    if (s.bWrittenBetween)
        op(p, EU_OP_FADD, 40, {k(11), k(8)});
    MIR_SRC_REG B = r(40);
    if (s.indexedB)
        B = MirKit::indexed(SCM_MK_R_I, 0xFFFF, 44, 0);
    const uint32_t rslot = s.b == 0 ? 1 : 0;
    std::vector<MIR_SRC_REG> fs(2);
    fs[rslot] = r(s.dsts[0]);
    fs[s.b] = B;
    g.fmac = op(p, EU_OP_FMAC, out(0), fs, s.count - 1);
    if (s.extraReader)
        op(p, EU_OP_FADD, out(1), {r(s.dsts[1]), k(8)});
    // The HIR: (MUL r1 =) DP3 r2.x, ...
    auto hir = [&](uint32_t opcode) {
        INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(sh);
        EXPECT_NE(h, nullptr);
        h->opcode = opcode;
        h->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        return h;
    };
    if (!s.input) {
        g.mul = hir(184);
        g.mul->dst[0].regKind = SCM_HK_TEMP;
        g.mul->dst[0].regNum = 1;
        g.mul->firstMir = g.fmuls[0];
    }
    g.dp = hir(s.count == 3 ? 144 : 145);
    g.dp->src[rslot].regKind = SCM_HK_TEMP;
    g.dp->src[rslot].regNum = 1;
    g.dp->firstMir = g.fmuls[0];
    g.dp->instFlags |= (s.input ? SCM_MULDP_INPUT : SCM_MULDP_OPERAND) | (s.sm << SCM_MULDP_SCALAR_SHIFT) |
                       (s.b << SCM_MULDP_B_SHIFT);
    if (g.mul != nullptr) {
        g.mul->next = g.dp;
        g.dp->prev = g.mul;
    }
    ROUTINE_KRV* rt = kit.routine(0);
    rt->firstHir = g.mul != nullptr ? g.mul : g.dp;
    rt->lastHir = g.dp;
    sh->hirBase = rt->firstHir;
    return g;
}

}  // namespace

TEST(MirMulDp, Cases) {
    struct Case {
        const char* name;
        Shape shape;
        bool reordered;
    };
    auto with = [](auto f) {
        Shape s;
        f(s);
        return s;
    };
    const Case cases[] = {
        {"an input product of a DP3", Shape{}, true},
        {"an operand mark, scalar in slot 0, B in slot 0",
         with([](Shape& s) { s.input = false; s.sm = 0; s.b = 0; }), true},
        {"an operand mark of a DP4", with([](Shape& s) {
             s.input = false;
             s.count = 4;
             s.dsts = {20, 21, 22, 23};
             s.aRegs = {0, 1, 2, 3};
         }),
         true},
        {"the FMULs wrap within their vector (r4.z, r4.w, r4.x)", with([](Shape& s) { s.dsts = {18, 19, 16}; }), true},
        {"the FMULs leave their vector (r4.z, r4.w, r5.x)", with([](Shape& s) { s.dsts = {18, 19, 20}; }), false},
        {"an FMUL result read twice", with([](Shape& s) { s.extraReader = true; }), false},
        {"a DP4 with the input-product mark (its fourth FMUL is the FMAC)",
         with([](Shape& s) { s.count = 4; s.dsts = {20, 21, 22, 23}; s.aRegs = {0, 1, 2, 3}; }), false},
        {"the FMULs' other operands out of order", with([](Shape& s) { s.aRegs = {2, 1, 0}; }), false},
        {"B written between the FMULs and the FMAC", with([](Shape& s) { s.input = false; s.bWrittenBetween = true; }),
         false},
        {"an element-indexed B", with([](Shape& s) { s.indexedB = true; }), false},
        {"one FMUL scales by another register", with([](Shape& s) { s.sDiffers = true; }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MirKit kit;
        FlowProgram p(kit);
        Group g = build(p, kit, c.shape);
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        const size_t live = kit.fake().liveBlocks();
        MirCompareOptions o;
        o.floatUlps = 8;
        if (c.shape.indexedB) {
            EXPECT_EQ(scmDoMulDPOptInMir_krv(kit.shader()), SCM_OK);
        } else {
            EXPECT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(scmDoMulDPOptInMir_krv(kit.shader()), SCM_OK); }, o));
        }
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "tables left behind";
        const uint32_t fmacs = count(kit, EU_OP_FMAC), fmuls = count(kit, EU_OP_FMUL);
        if (c.reordered) {
            // One FMAC where FMUL_0 stood, one FMUL where the FMAC stood.
            EXPECT_EQ(fmacs, 1u);
            EXPECT_EQ(fmuls, 1u);
            EXPECT_EQ(g.fmuls[0]->opcode, EU_OP_FMAC);
            EXPECT_EQ(g.fmuls[0]->auxValue, c.shape.count - 1);
            EXPECT_EQ(g.fmac->opcode, EU_OP_FMUL);
            EXPECT_EQ(g.fmac->auxValue, 0u);
            for (size_t i = 1; i < g.fmuls.size(); ++i)
                EXPECT_FALSE(inList(kit, g.fmuls[i]));
            EXPECT_NE(kit.shader()->infoFlags & SCM_INF_TABLES_STALE, 0u);
            EXPECT_EQ(checkFlow(kit.shader(), 0), "");
        } else {
            EXPECT_EQ(fmacs, 1u);
            EXPECT_EQ(fmuls, c.shape.count);
            EXPECT_EQ(g.fmac->opcode, EU_OP_FMAC);
        }
    }
}

// Tables present and stale at the start are rebuilt (and kept): built
// while FMUL_1's result had a second reader, they would refuse the group
// after that reader is gone.
TEST(MirMulDp, StaleTablesAreRebuilt) {
    MirKit kit;
    FlowProgram p(kit);
    Shape shape;
    shape.extraReader = true;
    Group g = build(p, kit, shape);
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_GE(scmMakeWebs_krv(sh), 0);
    scmFreeRoutineFlowSpace(sh);
    MIR_INST_KRV* reader = kit.routine(0)->lastMir;
    ASSERT_EQ(reader->dstReg, out(1));
    scmDeleteMirInst_krv(sh, 0, &kit.routine(0)->blocks[reader->blockIndex], reader);
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    MirCompareOptions o;
    o.floatUlps = 8;
    EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmDoMulDPOptInMir_krv(sh), SCM_OK); }, o));
    EXPECT_EQ(g.fmac->opcode, EU_OP_FMUL);
    EXPECT_EQ(count(kit, EU_OP_FMUL), 1u);
    EXPECT_NE(sh->compileState->webs, nullptr);
    scmFreeWebsDefsUsesSpace(sh);
}

// Seeded groups: random sizes, slots, registers (wrapping or leaving their
// vector), operand orders, second readers, writes of B in between and
// scalars that differ; every one keeps its results, and the ones that fit
// are reordered.
TEST(MirMulDp, SeededGroups) {
    std::mt19937 rng(52);
    int reordered = 0, kept = 0;
    for (int seed = 0; seed < 300; ++seed) {
        Shape s;
        s.count = rng() % 2 ? 3u : 4u;
        s.input = s.count == 3 && rng() % 2;
        s.sm = s.input ? 1u : rng() % 2;
        s.b = s.input ? 1u : rng() % 2;
        const uint32_t base = 16u + 4u * (rng() % 2), start = rng() % 4;
        s.dsts.clear();
        s.aRegs.clear();
        for (uint32_t i = 0; i < s.count; ++i) {
            s.dsts.push_back(rng() % 6 ? base + ((start + i) & 3u) : base + start + i);
            s.aRegs.push_back(rng() % 8 ? i : (i + 1) % s.count);
        }
        s.extraReader = rng() % 6 == 0;
        s.bWrittenBetween = !s.input && rng() % 6 == 0;
        s.sDiffers = rng() % 8 == 0;
        SCOPED_TRACE("seed " + std::to_string(seed));
        MirKit kit;
        FlowProgram p(kit);
        Group g = build(p, kit, s);
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        MirCompareOptions o;
        o.floatUlps = 8;
        EXPECT_TRUE(mirSameResults(kit.shader(), [&] { EXPECT_EQ(scmDoMulDPOptInMir_krv(kit.shader()), SCM_OK); }, o));
        EXPECT_EQ(checkFlow(kit.shader(), 0), "");
        if (g.fmac->opcode == EU_OP_FMUL)
            reordered++;
        else
            kept++;
    }
    EXPECT_GT(reordered, 30);
    EXPECT_GT(kept, 30);
}
