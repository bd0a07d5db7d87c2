// The HIR evaluator's operations on the run's memories (kit/hir_eval_ops.h),
// on hand-made HIR whose results are worked out by hand: the resource
// queries read what the driver's resource-information buffer holds.
#include <gtest/gtest.h>

#include <vector>

#include "hirprep_test_util.h"
#include "kit/hir_eval_ops.h"
#include "kit/hir_evaluator.h"
#include "kit/kit_memory.h"
#include "kit/scm_test_kit.h"
#include "scm_texture.h"

using namespace scmkit;

namespace {

using hirtest::HirShader;
using hirtest::dst;
using hirtest::imm;
using hirtest::src;

// Gives the bit pattern of a float. The tests compare raw 32-bit register words with EXPECT_EQ, so
// float results must match bit for bit, and integer and float expectations can share one table.
uint32_t fb(float x) { return scmFloatBits_krv(x); }

// The declarations a query reads: T# 0 and 1 in resource slots 1 and 0 (so
// Nr = 2), U# 3 in UAV slot 0 (element Nr + 0 = 2).
void declare(SCM_SHADER_INFO_KRV* sh, uint32_t t0Dimension, uint32_t u3Dimension) {
    // Unbind every entry first, so that only the registers set below count as declared. The tests
    // that expect an undeclared T# 5 to be refused rely on this.
    for (SCM_RESOURCE_DECL_KRV& d : sh->resourceDecl)
        d.binding[0] = d.binding[1] = SCM_NONE;
    for (SCM_RESOURCE_DECL_KRV& d : sh->uavDecl)
        d.binding[0] = d.binding[1] = SCM_NONE;
    // T# 0 sits in slot 1 and T# 1 in slot 0 on purpose: an evaluator that took the register
    // number for the element would read the other resource's words and miss the expected values.
    sh->resourceDecl[0] = {static_cast<u8>(t0Dimension), 0, {0, 0}, 0x5555u, {1u, SCM_NONE}};
    sh->resourceDecl[1] = {3, 0, {0, 0}, 0x5555u, {0u, SCM_NONE}};
    sh->uavDecl[3] = {static_cast<u8>(u3Dimension), 0, {0, 0}, 0x5555u, {0u, SCM_NONE}};
    // Nr, the number of resource slots in use. The UAV elements follow the resource ones, so U# 3
    // in UAV slot 0 is element 2 + 0 = 2.
    sh->resourceBindingNext = 2;
}

// Writes one element of the resource-information buffer, one word per channel. The vector must
// have at least four words, since it is indexed without a check.
void hold(MirMemory* m, uint32_t element, const std::vector<uint32_t>& v) {
    for (uint32_t c = 0; c < 4; ++c)
        m->setConstant(kKitCountBank, element, c, v[c]);
}

}  // namespace

// Resinfo takes the held level 0 sizes, shifts them by the level asked for, then converts them to
// the return type and applies the resource swizzle. The level count in w is neither shifted nor
// inverted, and stays correct even when the level does not exist.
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
    // Which words count as dimensions depends on the declaration. At level 2 a 3D texture of
    // 64x32x16 gives 16, 8, 4, while a 2D texture keeps the 5 held in z. Reciprocals follow the
    // same split: the 2D array at level 1 gives 1/32 and 1/16 but plain 5 and 3. A shift that
    // would reach 0 gives 1 (2 >> 2), yet a level at or beyond the count gives zero sizes.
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
        // Resinfo has the level as source 0 and the resource as source 1; the result swizzle
        // belongs to the resource operand.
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
        // Stop at a failed run, naming the case and the evaluator's reason, since its registers
        // would mean nothing.
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        for (uint32_t ch = 0; ch < 4; ++ch)
            EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, ch), c.expected[ch]) << c.what << ", channel " << ch;
    }
}

// Each query has to turn its operand into an element of the buffer: a T# through its resource
// slot, a U# through Nr plus its UAV slot, the rasterizer through an element of its own. The four
// elements hold different words, so a wrong element shows in the result.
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
        // Only resinfo has a level, so its resource is source 1; bufinfo and sample_info have the
        // resource as source 0.
        if (c.op == 189) {
            imm(h, 0, 0);
            src(h, 1, c.kind, c.reg);
        } else {
            src(h, 0, c.kind, c.reg);
        }
        // The meaning of this field depends on the operation: 2 asks resinfo for integers, while 1
        // asks sample_info for one. The bufinfo cases leave it 0 and still expect the held words
        // unconverted.
        h->resinfoReturn = c.returnType;
        MirMemory m;
        hold(&m, 0, {6, 5, 4, 7});
        hold(&m, 1, {1000, 11, 12, 13});
        hold(&m, 2, {20, 10, 1, 1});
        // The sample count is held twice, as a float in word 0 and as an integer in word 1, and
        // the return type picks between them. The 0x55 in the last word must not reach the result,
        // whose y, z and w are 0.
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
        // Each of the two runs has a single cause of failure: without memory the query names the
        // declared T# 0, and with memory it names T# 5, which declare() left unbound.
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

// ---------------------------------------------------------------------------
// UAV and shared-memory accesses, atomics and sync: the cells they reach
// (the memory model's keys: {1, UAV, address words.., channel} for a UAV,
// {2, 0, dword} for shared memory) and the effects the run logs.
// ---------------------------------------------------------------------------
namespace {

// The opcode words that logged effects carry. An atomic has one word when it returns nothing
// (kUavRedu) and another when it returns a value (kUavReduI), and the operation codes in the
// payload differ between the two.
constexpr uint32_t kStoreRaw = 0x80061817u, kStoreTyped = 0x80061813u, kStoreStruct = 0x8006181Bu;
constexpr uint32_t kSharedWrite = 0x8006112Bu, kUavRedu = 0x80061890u, kUavReduI = 0x800718B0u;
constexpr uint32_t kSharedRedu = 0x80061190u, kSync = 0x80001980u, kUavSync = 0x804018C0u;

// U# 0 raw, U# 1 a typed 2D UAV, U# 2 structured; g# 0 a raw region at byte
// 24, g# 1 a structured one (stride 16) at byte 40.
struct MemoryShader {
    HirShader s{0xFFFA0500u};   // cs_5_0
    // The last number of each region is its byte offset in shared memory, which the evaluator must
    // add to every address. An access to g# 0 at byte 8 therefore reaches dword (24 + 8) / 4 = 8.
    SCM_SM_SLOT_KRV regions[2] = {{{12, 0, 16, 24}}, {{13, 16, 4, 40}}};
    // The shader's own slot array and capacity, kept while the shader points at `regions`, which
    // this object owns.
    SCM_SM_SLOT_KRV* savedSlots = nullptr;
    u32 savedCapacity = 0;
    MemoryShader() {
        // Clear the bindings so that only the three UAVs below are declared. Their slots equal
        // their register numbers here, unlike in declare().
        for (SCM_RESOURCE_DECL_KRV& d : s->uavDecl)
            d.binding[0] = d.binding[1] = SCM_NONE;
        s->uavDecl[0] = {12, 0, {0, 0}, 0, {0u, SCM_NONE}};
        s->uavDecl[1] = {3, 0, {0, 0}, 0x5555u, {1u, SCM_NONE}};
        s->uavDecl[2] = {13, 0, {0, 0}, 0, {2u, SCM_NONE}};
        savedSlots = s->smSlots;
        savedCapacity = s->smSlotCapacity;
        s->smSlots = regions;
        s->smSlotCapacity = 2;
    }
    // The destructor body runs before the members are destroyed, so the shader has its own slot
    // array back by the time its destructor runs and never sees a pointer into `regions`.
    ~MemoryShader() {
        s->smSlots = savedSlots;
        s->smSlotCapacity = savedCapacity;
    }
    // An instruction with destination d0 of kind `kind`, number `reg`, mask.
    INSTR_DESCRIPTOR* add(uint32_t op, uint32_t kind, uint32_t reg, const char* mask = "x") {
        return dst(s.add(op), kind, reg, mask);
    }
};

// Builds the memory model's key for a UAV cell: uavCell(1, {3, 4}, 2) is {1, 1, 3, 4, 2}. A raw or
// structured UAV has one cell per dword, named by its byte offset with channel 0, so the y
// component of a store at byte 8 is {1, 0, 12, 0}.
std::vector<uint32_t> uavCell(uint32_t u, std::vector<uint32_t> address, uint32_t c) {
    std::vector<uint32_t> k = {1u, u};
    k.insert(k.end(), address.begin(), address.end());
    k.push_back(c);
    return k;
}

}  // namespace

// All stores and loads form one shader and one run, so each load reads what an earlier instruction
// stored. The test then checks three views of the same accesses: the cells, the loaded registers
// and the effect log.
TEST(ScmHirEvalMemory, StoresAndLoadsReachTheCellsTheirAddressesName) {
    MemoryShader m;
    ASSERT_TRUE(m.s.ok());
    // store_raw u0.xy, l(8), l(0x11, 0x22); ld_raw r0.xyzw, l(8), u0.yxxy
    INSTR_DESCRIPTOR* h = m.add(294, SCM_HK_UAV, 0, "xy");
    imm(h, 0, 8);
    imm(h, 1, 0x11);
    // A second literal needs its own word and an xyzw swizzle to be seen in y. With imm() alone
    // every channel reads the one value, which the typed store below uses to write 7 four times.
    h->src[1].imm[1] = 0x22;
    hirtest::swz(h->src[1].swizzle, "xyzw");
    // On a raw load the resource swizzle selects dwords after the address: x is byte 8 and y is
    // byte 12, so yxxy gives 0x22, 0x11, 0x11, 0x22.
    src(imm(m.add(293, SCM_HK_TEMP, 0, "xyzw"), 0, 8), 1, SCM_HK_UAV, 0, "yxxy");
    // store_uav_typed u1.xyzw, l(3, 4), l(7); ld_uav_typed r1.x, l(3, 4), u1.w
    h = m.add(292, SCM_HK_UAV, 1, "xyzw");
    imm(h, 0, 3);
    h->src[0].imm[1] = 4;
    hirtest::swz(h->src[0].swizzle, "xyzw");
    imm(h, 1, 7);
    h = m.add(291, SCM_HK_TEMP, 1, "x");
    imm(h, 0, 3);
    h->src[0].imm[1] = 4;
    hirtest::swz(h->src[0].swizzle, "xyzw");
    src(h, 1, SCM_HK_UAV, 1, "w");
    // store_structured u2.x, l(5), l(8), l(9); ld_structured r2.x, l(5), l(4), u2.y (offset 4 + 4)
    imm(imm(imm(m.add(296, SCM_HK_UAV, 2, "x"), 0, 5), 1, 8), 2, 9);
    src(imm(imm(m.add(295, SCM_HK_TEMP, 2, "x"), 0, 5), 1, 4), 2, SCM_HK_UAV, 2, "y");
    // store_raw g0.xy, l(8), l(0x33, 0x44): dwords 24/4 + 8/4 = 8 and 9.
    h = m.add(294, SCM_HK_TGSM, 0, "xy");
    imm(h, 0, 8);
    imm(h, 1, 0x33);
    h->src[1].imm[1] = 0x44;
    hirtest::swz(h->src[1].swizzle, "xyzw");
    // store_structured g1.x, l(2), l(4), l(0x55): dword 40/4 + (2 x 16 + 4)/4 = 19; read back as raw g1 at byte 36.
    imm(imm(imm(m.add(296, SCM_HK_TGSM, 1, "x"), 0, 2), 1, 4), 2, 0x55);
    // Reading the structured region with a raw load shows that both forms share the same dwords:
    // (40 + 36) / 4 = 19, the dword just stored.
    src(imm(m.add(293, SCM_HK_TEMP, 3, "xy"), 0, 36), 1, SCM_HK_TGSM, 1, "xx");
    MirMemory mem;
    HirEvaluator e;
    e.memory = &mem;
    e.run(m.s.get());
    ASSERT_FALSE(e.failed) << e.why;
    EXPECT_EQ(mem.readCell(uavCell(0, {8}, 0)), 0x11u);
    EXPECT_EQ(mem.readCell(uavCell(0, {12}, 0)), 0x22u);
    const std::vector<uint32_t> r0 = {e.reg(SCM_HK_TEMP, 0, 0), e.reg(SCM_HK_TEMP, 0, 1), e.reg(SCM_HK_TEMP, 0, 2),
                                      e.reg(SCM_HK_TEMP, 0, 3)};
    EXPECT_EQ(r0, (std::vector<uint32_t>{0x22u, 0x11u, 0x11u, 0x22u}));
    for (uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(mem.readCell(uavCell(1, {3, 4}, c)), 7u) << c;
    EXPECT_EQ(e.reg(SCM_HK_TEMP, 1, 0), 7u);
    EXPECT_EQ(mem.readCell(uavCell(2, {5, 8}, 0)), 9u);
    EXPECT_EQ(e.reg(SCM_HK_TEMP, 2, 0), 9u);
    EXPECT_EQ(mem.readCell({2u, 0u, 8u}), 0x33u);
    EXPECT_EQ(mem.readCell({2u, 0u, 9u}), 0x44u);
    EXPECT_EQ(mem.readCell({2u, 0u, 19u}), 0x55u);
    EXPECT_EQ(e.reg(SCM_HK_TEMP, 3, 0), 0x55u);
    // One event per store, in program order, and none for the loads. A UAV store logs the UAV, its
    // address words, then pairs of channel and value; a shared write logs pairs of dword and
    // value, with the region's offset already added. The raw store is thus one event at address 8
    // although it fills the cells of bytes 8 and 12.
    const std::vector<MirEvent> want = {
        {kStoreRaw, {0, 8, 0, 0x11, 1, 0x22}},
        {kStoreTyped, {1, 3, 4, 0, 7, 1, 7, 2, 7, 3, 7}},
        {kStoreStruct, {2, 5, 8, 0, 9}},
        {kSharedWrite, {8, 0x33, 9, 0x44}},
        {kSharedWrite, {19, 0x55}},
    };
    EXPECT_EQ(e.effects, want);
}

// Each case puts a known value in one cell, runs one atomic and checks the cell, the returned
// value and the logged event.
TEST(ScmHirEvalMemory, AtomicsActOnTheirCellAndReturnTheOldValue) {
    struct Case {
        const char* what;
        uint32_t op;
        uint32_t kind, reg;     // the UAV or region
        uint32_t address;       // byte offset (raw)
        uint32_t held;          // the cell before
        uint32_t a, b;          // the value (compare value) and the new value
        uint32_t after;         // the cell after
        uint32_t returned;      // destination 0 of the forms with a result
        MirEvent effect;
    };
    // The payload is the operation code, the resource, the address and the operands. 0xFFFFFFFF
    // tells the two minimums apart: unsigned it is the largest value and the cell stays 10, signed
    // it is -1 and replaces 10. A compare that does not match leaves the cell alone but is still
    // logged. Alloc returns 3 and leaves 4, while consume leaves 2 and returns that 2.
    const Case cases[] = {
        {"atomic_iadd", 301, SCM_HK_UAV, 0, 4, 10, 5, 0, 15, 0, {kUavRedu, {0, 0, 4, 5}}},
        {"atomic_umin (code 7 without result)", 305, SCM_HK_UAV, 0, 4, 10, 0xFFFFFFFFu, 0, 10, 0, {kUavRedu, {7, 0, 4, 0xFFFFFFFFu}}},
        {"atomic_imin, signed", 303, SCM_HK_UAV, 0, 4, 10, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, {kUavRedu, {1, 0, 4, 0xFFFFFFFFu}}},
        {"atomic_cmp_store, equal", 300, SCM_HK_UAV, 0, 4, 10, 10, 3, 3, 0, {kUavRedu, {6, 0, 4, 10, 3}}},
        {"atomic_cmp_store, not equal", 300, SCM_HK_UAV, 0, 4, 10, 11, 3, 10, 0, {kUavRedu, {6, 0, 4, 11, 3}}},
        {"imm_atomic_exch", 312, SCM_HK_UAV, 0, 4, 10, 6, 0, 6, 10, {kUavReduI, {6, 0, 4, 6}}},
        {"imm_atomic_cmp_exch", 313, SCM_HK_UAV, 0, 4, 10, 10, 7, 7, 10, {kUavReduI, {9, 0, 4, 10, 7}}},
        {"imm_atomic_umax (code 11 with result)", 316, SCM_HK_UAV, 0, 4, 10, 12, 0, 12, 10, {kUavReduI, {11, 0, 4, 12}}},
        {"imm_atomic_alloc: the counter before", 306, SCM_HK_UAV, 0, 0, 3, 0, 0, 4, 3, {kUavReduI, {7, 0, 0, 0}}},
        {"imm_atomic_consume: the counter after", 307, SCM_HK_UAV, 0, 0, 3, 0, 0, 2, 2, {kUavReduI, {8, 0, 0, 0}}},
        {"atomic_or on g0 at byte 8: dword 8", 298, SCM_HK_TGSM, 0, 8, 0x10, 1, 0, 0x11, 0, {kSharedRedu, {4, 0, 8, 1}}},
    };
    for (const Case& c : cases) {
        MemoryShader m;
        ASSERT_TRUE(m.s.ok());
        // Opcodes from 306 on return a value. It goes to destination 0, which moves the memory
        // operand to destination 1; the others have the memory operand as destination 0.
        const bool returning = c.op >= 306;
        INSTR_DESCRIPTOR* h = returning ? dst(m.add(c.op, SCM_HK_TEMP, 0, "x"), c.kind, c.reg, "x", 1)
                                        : m.add(c.op, c.kind, c.reg, "x");
        // Alloc and consume work on the UAV's counter and take no address or value. In this model
        // the counter is the cell at address 0, hence the address 0 in their cases.
        if (c.op != 306 && c.op != 307) {
            imm(imm(h, 0, c.address), 1, c.a);
            // The compare forms have three sources in the order address, compare value, new value.
            if (c.op == 300 || c.op == 313)
                imm(h, 2, c.b);
        }
        MirMemory mem;
        // A UAV cell is named by its byte address, a shared one by its dword. The 6 is g# 0's
        // offset of 24 bytes in dwords, so this key fits only cases on that region.
        const std::vector<uint32_t> cell =
            c.kind == SCM_HK_UAV ? uavCell(c.reg, {c.address}, 0) : std::vector<uint32_t>{2u, 0u, 6u + c.address / 4};
        mem.writeCell(cell, c.held);
        HirEvaluator e;
        e.memory = &mem;
        e.run(m.s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        EXPECT_EQ(mem.readCell(cell), c.after) << c.what;
        // The forms without a result have no destination register, so the 0 in their `returned`
        // column is not checked.
        if (returning) {
            EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, 0), c.returned) << c.what;
        }
        ASSERT_EQ(e.effects.size(), 1u) << c.what;
        EXPECT_EQ(e.effects[0], c.effect) << c.what;
    }
}

TEST(ScmHirEvalMemory, SyncAndTheComputeIds) {
    // sync flags: 1 the thread barrier, 2 shared memory, 4 UAVs in the group, 8 UAVs globally.
    const std::pair<uint32_t, uint32_t> syncs[] = {{1, kSync}, {3, kSync}, {2, kSync}, {4, kUavSync}, {8, kUavSync}};
    // Flags 1 and 2, alone or together, log the barrier word; 4 and 8 log the UAV fence word.
    for (const auto& [flags, word] : syncs) {
        MemoryShader m;
        ASSERT_TRUE(m.s.ok());
        INSTR_DESCRIPTOR* h = m.s.add(318);
        // A sync has no operands; its flags travel in the spare word of destination 0.
        h->dst[0].spare = flags;
        MirMemory mem;
        HirEvaluator e;
        e.memory = &mem;
        e.run(m.s.get());
        ASSERT_FALSE(e.failed) << e.why;
        ASSERT_EQ(e.effects.size(), 1u);
        EXPECT_EQ(e.effects[0].opcode, word) << flags;
    }
    // A group of 8 x 4 x 2, group id (1, 2, 3) in shared dwords 0-2, thread
    // (5, 3, 1) in the group: thread id (13, 11, 7), flattened 1 x 32 + 3 x 8 + 5.
    MemoryShader m;
    ASSERT_TRUE(m.s.ok());
    // The thread id is group id x group size + id in the group, per channel: 1 x 8 + 5 = 13, 2 x 4
    // + 3 = 11, 3 x 2 + 1 = 7.
    m.s->threadGroupSize[0] = 8;
    m.s->threadGroupSize[1] = 4;
    m.s->threadGroupSize[2] = 2;
    MirMemory mem;
    for (uint32_t c = 0; c < 3; ++c)
        mem.writeCell({2u, 0u, c}, c + 1);
    // The caller passes the id in the group, whereas the group id is read from shared memory. The
    // three sizes and ids differ, so swapped channels would show.
    const uint32_t inGroup[3] = {5, 3, 1};
    struct Id {
        uint32_t kind, channel, expected;
    };
    const Id ids[] = {
        {SCM_HK_THREAD_GROUP_ID, 1, 2}, {SCM_HK_THREAD_ID_IN_GROUP, 2, 1}, {SCM_HK_THREAD_ID, 0, 13},
        {SCM_HK_THREAD_ID, 1, 11},      {SCM_HK_THREAD_ID, 2, 7},          {SCM_HK_THREAD_ID_FLAT, 0, 61},
    };
    for (const Id& id : ids) {
        uint32_t v = 0;
        ASSERT_TRUE(hirComputeId(m.s.get(), mem, id.kind, id.channel, inGroup, &v));
        EXPECT_EQ(v, id.expected) << "kind " << id.kind << " channel " << id.channel;
    }
    uint32_t v = 0;
    // A kind that is not a compute id is turned down with false.
    EXPECT_FALSE(hirComputeId(m.s.get(), mem, SCM_HK_TEMP, 0, inGroup, &v));
    // The memory's thread id in the group lies inside the group.
    mem.layout.groupSize[0] = 8;
    mem.layout.groupSize[1] = 4;
    mem.layout.groupSize[2] = 2;
    // Only the input slot named here is limited to the group size; the loop also reads the slot
    // after it to show that others are not.
    mem.layout.threadInGroupSlot = kKitThreadInGroupSlot;
    bool wide = false;
    for (uint64_t seed = 0; seed < 32; ++seed) {
        mem.seed = seed;
        for (uint32_t c = 0; c < 3; ++c) {
            ASSERT_TRUE(mem.readInput(kKitThreadInGroupSlot, c, 0, 0, &v));
            EXPECT_LT(v, mem.layout.groupSize[c]) << "seed " << seed << " channel " << c;
        }
        ASSERT_TRUE(mem.readInput(kKitThreadInGroupSlot + 1, 0, 0, 0, &v));
        // One seed with a value of 8 or more is enough to prove the neighbouring slot is not cut
        // down to the group.
        wide = wide || v >= 8;
    }
    EXPECT_TRUE(wide) << "another slot keeps its whole range";
}

// An empty string from hirEffectsDifference means the logs agree; otherwise it describes the
// difference. The logs need not be equal event by event, but the order must hold wherever it could
// matter.
TEST(ScmHirEvalMemory, EffectLogsCompareByResourceAndOperation) {
    struct Case {
        const char* what;
        std::vector<MirEvent> hir, eu;
        bool same;
    };
    // Shared writes are compared dword by dword, so one write of dwords 8 and 9 equals two single
    // writes in that order but not in reverse. Atomics are compared by what they do, since the
    // same minimum is code 7 in one form and 10 in the other. Stores to different UAVs may swap;
    // stores to one UAV, or a store and a barrier, may not.
    const Case cases[] = {
        {"a shared write of two dwords against two writes of one", {{kSharedWrite, {8, 1, 9, 2}}},
         {{kSharedWrite, {8, 1}}, {kSharedWrite, {9, 2}}}, true},
        {"the dwords in another order", {{kSharedWrite, {8, 1, 9, 2}}}, {{kSharedWrite, {9, 2}}, {kSharedWrite, {8, 1}}},
         false},
        {"unsigned minimum: code 7 without result, 10 with it", {{kUavRedu, {7, 0, 4, 5}}}, {{kUavReduI, {10, 0, 4, 5}}},
         true},
        {"add against minimum", {{kUavRedu, {0, 0, 4, 5}}}, {{kUavRedu, {1, 0, 4, 5}}}, false},
        {"stores to two UAVs may pass each other", {{kStoreRaw, {0, 8, 0, 1}}, {kStoreRaw, {1, 8, 0, 2}}},
         {{kStoreRaw, {1, 8, 0, 2}}, {kStoreRaw, {0, 8, 0, 1}}}, true},
        {"stores to one UAV keep their order", {{kStoreRaw, {0, 8, 0, 1}}, {kStoreRaw, {0, 8, 0, 2}}},
         {{kStoreRaw, {0, 8, 0, 2}}, {kStoreRaw, {0, 8, 0, 1}}}, false},
        {"a store only one run made", {{kStoreRaw, {0, 8, 0, 1}}}, {}, false},
        {"a barrier against a UAV fence", {{kSync, {}}}, {{kUavSync, {}}}, false},
        {"a store before or after a barrier", {{kStoreRaw, {0, 8, 0, 1}}, {kSync, {}}},
         {{kSync, {}}, {kStoreRaw, {0, 8, 0, 1}}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hirEffectsDifference(c.hir, c.eu, 0).empty(), c.same) << c.what << ": " << hirEffectsDifference(c.hir, c.eu, 0);
}

// The tessellation coordinates arrive as fixed point with 0x10000 for 1.0, and the third one is 1
// - u - v.
TEST(ScmHirEvalMemory, TheDomainPointIsSixteenFractionBits) {
    struct Case {
        uint32_t u, v;
        float x, y, z;
    };
    // 0x8000 / 65536 is 0.5 and 0x4000 / 65536 is 0.25, which leaves 0.25 for z. The last case
    // lies outside the domain and shows there is no clamping: 1 - 1.5 - 0.5 = -1. All these values
    // are exact in a float, so the bits can be compared.
    const Case cases[] = {
        {0x8000u, 0x4000u, 0.5f, 0.25f, 0.25f},
        {0x10000u, 0u, 1.0f, 0.0f, 0.0f},
        {3u, 1u, 3.0f / 65536, 1.0f / 65536, 1.0f - 4.0f / 65536},
        {0x18000u, 0x8000u, 1.5f, 0.5f, -1.0f},
    };
    for (const Case& c : cases) {
        const uint32_t fixedPoint[2] = {c.u, c.v};
        EXPECT_EQ(hirDomainPoint(fixedPoint, 0), fb(c.x)) << c.u;
        EXPECT_EQ(hirDomainPoint(fixedPoint, 1), fb(c.y)) << c.v;
        EXPECT_EQ(hirDomainPoint(fixedPoint, 2), fb(c.z)) << c.u << " " << c.v;
        EXPECT_EQ(hirDomainPoint(fixedPoint, 3), 0u);
    }
}

TEST(ScmHirEvalMemory, EvaluationsInterpolateEachSelectedChannelWhereTheyAsk) {
    struct Case {
        const char* what;
        uint32_t op;
        const char* swizzle;
        bool immediateIndex;   // sample 3; else r5.x, which holds 2
        std::vector<uint32_t> expected;   // r0.xyzw: 1000 x centroid + 100 x sample + 10 x register + channel
    };
    // Each digit of a result names one argument of the interpolation call. 1023 is centroid,
    // sample 0, register 2, channel 3 (w); 320 is sample 3, register 2, channel x.
    const Case cases[] = {
        {"eval_centroid v2.wzyx", 333, "wzyx", false, {1023, 1022, 1021, 1020}},
        {"eval_sample_index v2.xxyy, sample 3", 332, "xxyy", true, {320, 320, 321, 321}},
        {"eval_sample_index at the sample r5.x holds", 332, "xyzw", false, {220, 221, 222, 223}},
    };
    for (const Case& c : cases) {
        HirShader s(hirtest::kPs50);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* h = src(dst(s.add(c.op), SCM_HK_TEMP, 0, "xyzw"), 0, SCM_HK_INPUT, 2, c.swizzle);
        // Only the sample form has a second source, the index, either as a literal or from a
        // register.
        if (c.op == 332) {
            if (c.immediateIndex)
                imm(h, 1, 3);
            else
                src(h, 1, SCM_HK_TEMP, 5, "x");
        }
        HirEvaluator e;
        // The index is a plain integer word, not a float, and must be in r5.x before the run
        // starts.
        e.setReg(5, 0, 2);
        // Stands in for the interpolator: it packs its arguments into a decimal number, so a wrong
        // channel, sample or register changes the result. Returning true reports that the value is
        // available.
        e.interpolateAt = [](uint32_t kind, uint32_t r, uint32_t ch, bool centroid, uint32_t sample, uint32_t* v) {
            *v = kind == SCM_HK_INPUT ? 1000u * centroid + 100u * sample + 10u * r + ch : 0u;
            return true;
        };
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        for (uint32_t ch = 0; ch < 4; ++ch)
            EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, ch), c.expected[ch]) << c.what << ", channel " << ch;
    }
}

TEST(ScmHirEvalMemory, ShaderResourceLoadsAreTexelLoadsOfTheirAddressWords) {
    // Each load reads t0 (declared as the case says) through the texture
    // model; the expected texel is the model's for the query the load means,
    // built here: a load of T# 0 at the integer address words, channel c read
    // through the resource operand's swizzle.
    struct Case {
        const char* what;
        uint32_t op;                     // ld_raw 293, ld_structured 295, ld_ms 174
        uint32_t dimension;              // of t0
        std::vector<uint32_t> address;   // source 0's x, y, z, w
        uint32_t second;                 // ld_structured: the byte offset; ld_ms: the sample index
        const char* swizzle;             // of the resource operand
        uint32_t offsets;                // the instruction's texel offsets
        std::vector<uint32_t> words;     // the query's address words
    };
    // The 99, 98 and 97 are address components the load must ignore: ld_raw uses only x, and ld_ms
    // uses x and y, plus z for the slice of an array. The sample index or byte offset is appended
    // as the last word. Texel offsets are not added to the address: with (1, -1) the words stay 5,
    // 7, 0 and the offsets go into the query separately.
    const Case cases[] = {
        {"ld_raw at byte 12", 293, SCM_RESDIM_RAW, {12, 99, 98, 97}, 0, "xyzw", 0, {12}},
        {"ld_raw through a swizzle", 293, SCM_RESDIM_RAW, {40, 0, 0, 0}, 0, "wzyx", 0, {40}},
        {"ld_structured element 3, byte 8", 295, SCM_RESDIM_STRUCTURED, {3, 99, 98, 97}, 8, "yyxw", 0, {3, 8}},
        {"ld_ms (5, 7), sample 2", 174, SCM_RESDIM_2DMS, {5, 7, 98, 97}, 2, "xyzw", 0, {5, 7, 2}},
        {"ld_ms of an array: slice 1", 174, SCM_RESDIM_2DMSARRAY, {5, 7, 1, 97}, 3, "zxyw", 0, {5, 7, 1, 3}},
        {"ld_ms with texel offsets (1, -1)", 174, SCM_RESDIM_2DMS, {5, 7, 98, 97}, 0, "xyzw", 0x0F1, {5, 7, 0}},
    };
    for (const Case& c : cases) {
        HirShader s(hirtest::kPs50);
        ASSERT_TRUE(s.ok());
        declare(s.get(), c.dimension, 3);
        INSTR_DESCRIPTOR* h = dst(s.add(c.op), SCM_HK_TEMP, 0, "xyzw");
        // Makes source 0 a literal; the loop and the xyzw swizzle then give each component its own
        // address word.
        imm(h, 0, 0);
        for (uint32_t k = 0; k < 4; ++k)
            h->src[0].imm[k] = c.address[k];
        hirtest::swz(h->src[0].swizzle, "xyzw");
        // A structured load has the element index and the byte offset before its resource. The
        // other two have the resource right after the address, and ld_ms has its sample index
        // behind it as source 2.
        const uint32_t resourceSlot = c.op == 295 ? 2u : 1u;
        if (c.op != 293)
            imm(h, c.op == 295 ? 1u : 2u, c.second);
        src(h, resourceSlot, SCM_HK_ADDR_TEXTURE, 0, c.swizzle);
        // For loads the spare word of destination 0 carries the texel offsets, the same word a
        // sync uses for its flags.
        h->dst[0].spare = c.offsets;
        MirMemory mem;
        mem.seed = 11;
        HirEvaluator e;
        e.memory = &mem;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        // The query goes to the same memory object, and so the same seed, that the run used; the
        // texel model would otherwise have no reason to agree.
        KitSampleQuery q;
        q.kind = kTexelLoad;
        q.level = kLevelExplicit;
        q.resource = 0;
        q.offsets = c.offsets;
        q.coords = c.words;
        uint32_t swizzle[4];
        // Register channel k must hold the texel channel that the swizzle selects: with wzyx, r0.x
        // is channel 3.
        hirtest::swz(swizzle, c.swizzle);
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, k), kitSampleValue(mem, q, swizzle[k])) << c.what << ", channel " << k;
    }
    // A load whose resource is not declared for it is refused by name.
    struct Refused {
        const char* what;
        uint32_t op, dimension, resource;
        const char* reason;
    };
    const Refused refused[] = {
        {"ld_raw of a 2D texture", 293, SCM_RESDIM_2D, 0, "declared with dimension"},
        {"ld_ms of a single-sampled texture", 174, SCM_RESDIM_2D, 0, "declared with dimension"},
        {"ld_ms of an undeclared t5", 174, SCM_RESDIM_2DMS, 5, "undeclared"},
    };
    for (const Refused& r : refused) {
        HirShader s(hirtest::kPs50);
        ASSERT_TRUE(s.ok());
        declare(s.get(), r.dimension, 3);
        // The operands are complete and a memory is present, so that the resource's declaration is
        // the only thing left to refuse.
        INSTR_DESCRIPTOR* h = imm(dst(s.add(r.op), SCM_HK_TEMP, 0, "xyzw"), 0, 4);
        if (r.op == 174)
            imm(h, 2, 0);
        src(h, 1, SCM_HK_ADDR_TEXTURE, r.resource, "xyzw");
        MirMemory mem;
        HirEvaluator e;
        e.memory = &mem;
        e.run(s.get());
        EXPECT_TRUE(e.failed) << r.what;
        // Checking the reason as well as the failure keeps a run that failed for some other cause
        // from passing.
        EXPECT_NE(e.why.find(r.reason), std::string::npos) << r.what << ": " << e.why;
    }
}
