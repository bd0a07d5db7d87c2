// The HIR evaluator's operations on the run's memories (kit/hir_eval_ops.h),
// on hand-made HIR whose results are worked out by hand: the resource
// queries read what the driver's resource-information buffer holds.
#include <gtest/gtest.h>

#include <vector>

#include "hirprep_test_util.h"
#include "kit/hir_evaluator.h"
#include "kit/kit_memory.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

using hirtest::HirShader;
using hirtest::dst;
using hirtest::imm;
using hirtest::src;

uint32_t fb(float x) { return scmFloatBits_krv(x); }

// The declarations a query reads: T# 0 and 1 in resource slots 1 and 0 (so
// Nr = 2), U# 3 in UAV slot 0 (element Nr + 0 = 2).
void declare(SCM_SHADER_INFO_KRV* sh, uint32_t t0Dimension, uint32_t u3Dimension) {
    for (SCM_RESOURCE_DECL_KRV& d : sh->resourceDecl)
        d.binding[0] = d.binding[1] = SCM_NONE;
    for (SCM_RESOURCE_DECL_KRV& d : sh->uavDecl)
        d.binding[0] = d.binding[1] = SCM_NONE;
    sh->resourceDecl[0] = {static_cast<u8>(t0Dimension), 0, {0, 0}, 0x5555u, {1u, SCM_NONE}};
    sh->resourceDecl[1] = {3, 0, {0, 0}, 0x5555u, {0u, SCM_NONE}};
    sh->uavDecl[3] = {static_cast<u8>(u3Dimension), 0, {0, 0}, 0x5555u, {0u, SCM_NONE}};
    sh->resourceBindingNext = 2;
}

void hold(MirMemory* m, uint32_t element, const std::vector<uint32_t>& v) {
    for (uint32_t c = 0; c < 4; ++c)
        m->setConstant(kKitCountBank, element, c, v[c]);
}

}  // namespace

TEST(ScmHirEvalMemory, ResinfoShiftsTheDimensionsByTheLevel) {
    struct Case {
        const char* what;
        uint32_t dimension;            // of T# 0 (resource slot 1, element 1)
        std::vector<uint32_t> held;    // element 1: sizes x, y, z, level count
        uint32_t level;
        uint32_t returnType;           // 0 float, 1 reciprocal float, 2 unsigned integer
        const char* swizzle;           // of the resource operand
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"2D 64x32 (5 held in z), level 1, integers", 3, {64, 32, 5, 3}, 1, 2, "xyzw", {32, 16, 5, 3}},
        {"2D, level 2, floats", 3, {64, 32, 5, 3}, 2, 0, "xyzw", {fb(16), fb(8), fb(5), fb(3)}},
        {"3D 64x32x16, level 2, floats", 5, {64, 32, 16, 4}, 2, 0, "xyzw", {fb(16), fb(8), fb(4), fb(4)}},
        {"3D, level 2, reciprocals", 5, {64, 32, 16, 4}, 2, 1, "xyzw",
         {fb(1.0f / 16), fb(1.0f / 8), fb(1.0f / 4), fb(4)}},
        {"1D array of 6, level 3: the array size is not shifted", 7, {64, 6, 0, 7}, 3, 2, "xyzw", {8, 6, 0, 7}},
        {"2D array of 5, level 1, reciprocals of x and y only", 8, {64, 32, 5, 3}, 1, 1, "xyzw",
         {fb(1.0f / 32), fb(1.0f / 16), fb(5), fb(3)}},
        {"2D 4x2, level 2: no dimension below 1", 3, {4, 2, 0, 7}, 2, 2, "xyzw", {1, 1, 0, 7}},
        {"a level at the level count: zero sizes", 3, {64, 32, 5, 3}, 3, 2, "xyzw", {0, 0, 0, 3}},
        {"a level past it, floats", 3, {64, 32, 5, 3}, 5, 0, "xyzw", {0, 0, 0, fb(3)}},
        {"through the resource swizzle", 3, {64, 32, 5, 3}, 0, 2, "wzyx", {3, 5, 32, 64}},
    };
    for (const Case& c : cases) {
        HirShader s(hirtest::kPs50);
        ASSERT_TRUE(s.ok());
        declare(s.get(), c.dimension, 3);
        INSTR_DESCRIPTOR* h = dst(s.add(189), SCM_HK_TEMP, 0, "xyzw");
        imm(h, 0, c.level);
        src(h, 1, SCM_HK_ADDR_TEXTURE, 0, c.swizzle);
        h->resinfoReturn = c.returnType;
        MirMemory m;
        hold(&m, 1, c.held);
        hold(&m, 0, {99, 98, 97, 96});   // T# 1's element: not read
        HirEvaluator e;
        e.memory = &m;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        for (uint32_t ch = 0; ch < 4; ++ch)
            EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, ch), c.expected[ch]) << c.what << ", channel " << ch;
    }
}

TEST(ScmHirEvalMemory, QueriesFindTheElementOfTheirResource) {
    struct Case {
        const char* what;
        uint32_t op;            // 189 resinfo, 249 bufinfo, 239 sample_info
        uint32_t kind, reg;     // the resource operand
        uint32_t returnType;
        std::vector<uint32_t> expected;   // r0.xyzw
    };
    // Elements: 0 T# 1, 1 T# 0, 2 U# 3, 3 the rasterizer's multisample slot.
    const Case cases[] = {
        {"resinfo of U# 3 reads element Nr + its slot", 189, SCM_HK_UAV, 3, 2, {20, 10, 1, 1}},
        {"resinfo of T# 1 reads its resource slot 0", 189, SCM_HK_ADDR_TEXTURE, 1, 2, {6, 5, 4, 7}},
        {"bufinfo of T# 0: the element as held", 249, SCM_HK_ADDR_TEXTURE, 0, 0, {1000, 11, 12, 13}},
        {"bufinfo of U# 3", 249, SCM_HK_UAV, 3, 0, {20, 10, 1, 1}},
        {"sample_info of the rasterizer: the count as a float", 239, SCM_HK_RASTERIZER, 0, 0,
         {fb(4), 0, 0, 0}},
        {"sample_info of the rasterizer: as an integer", 239, SCM_HK_RASTERIZER, 0, 1, {4, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        HirShader s(hirtest::kPs50);
        ASSERT_TRUE(s.ok());
        declare(s.get(), 1, 3);
        INSTR_DESCRIPTOR* h = dst(s.add(c.op), SCM_HK_TEMP, 0, "xyzw");
        if (c.op == 189) {
            imm(h, 0, 0);
            src(h, 1, c.kind, c.reg);
        } else {
            src(h, 0, c.kind, c.reg);
        }
        h->resinfoReturn = c.returnType;
        MirMemory m;
        hold(&m, 0, {6, 5, 4, 7});
        hold(&m, 1, {1000, 11, 12, 13});
        hold(&m, 2, {20, 10, 1, 1});
        hold(&m, 3, {fb(4), 4, 0, 0x55u});
        HirEvaluator e;
        e.memory = &m;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        for (uint32_t ch = 0; ch < 4; ++ch)
            EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, ch), c.expected[ch]) << c.what << ", channel " << ch;
    }
    // Without a memory model, or of an undeclared resource, the run fails.
    for (bool withMemory : {false, true}) {
        HirShader s(hirtest::kPs50);
        ASSERT_TRUE(s.ok());
        declare(s.get(), 3, 3);
        src(dst(s.add(249), SCM_HK_TEMP, 0, "x"), 0, SCM_HK_ADDR_TEXTURE, withMemory ? 5 : 0);
        MirMemory m;
        HirEvaluator e;
        e.memory = withMemory ? &m : nullptr;
        e.run(s.get());
        EXPECT_TRUE(e.failed) << withMemory;
    }
}
