// What the kit's memories hold for a program: counts (driver constant buffer
// 17, the constants a loop's exit test compares with) read small values in
// every shaping mode, alike over the four input sets of a quad; shared memory
// starts with the thread-group id and size; mirMemoryLayout finds the loop
// bounds of a hand-made program, which then runs its count. And the flow rule
// the corpus loops met: the AND of a false guard with a predicate its skipped
// compare never wrote is false, at MIR and at EU level alike.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kit/eu_decode.h"
#include "kit/eu_interpreter.h"
#include "kit/kit_memory.h"
#include "kit/mir_compare.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {
MIR_SRC_REG R(u32 r) { return MirKit::reg(r); }
MIR_SRC_REG I(u32 v) { return MirKit::imm(v); }
MIR_SRC_REG C(u32 n) { return MirKit::of(SCM_MK_CONST_SLOT, n); }
MIR_SRC_REG P(u32 p) { return MirKit::pred(p); }
constexpr u32 kBank = 16384u;   // MIR constant number of element 0, channel 0 of bank 1

// A float that is a whole number n, 0 <= n <= 7.
bool smallWholeFloat(u32 bits) {
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f >= 0.0f && f <= 7.0f && std::floor(f) == f;
}

// A word of the named opcode (the EU word layout: opcode bits 32-39 and
// 50-54, destination bits 40-47 in file bits 48-49, sources 0 and 1 in bits
// 0-7 and 12-19 with their files in bits 8-9 and 20-21).
uint64_t word(const char* name, u32 dst, u32 s0, u32 s1, u32 dstFile, u32 s0File, u32 s1File) {
    const EuOpcode* o = euOpcodeNamed(name);
    EXPECT_NE(o, nullptr) << name;
    const uint64_t op = o == nullptr ? 0 : (o->word & 0x1FFFu);
    return ((op & 0xFFu) << 32) | ((op >> 8) << 50) | (uint64_t(dst) << 40) | (uint64_t(dstFile) << 48) | s0 |
           (uint64_t(s0File) << 8) | (uint64_t(s1) << 12) | (uint64_t(s1File) << 20);
}
uint64_t movImm(u32 dst, u32 v) { return (word("MOVIMM", dst, 0, 0, 0, 0, 0) & ~0xFFFFFFFFull) | v; }
uint64_t endJump() { return word("JUMP", 240, 0, 0, 2, 0, 0) & ~0xFFFFFFFFull; }
}  // namespace

TEST(ScmKitLayout, CountsReadSmallValuesInEveryModeAndAlikeInAQuad) {
    struct Mode {
        const char* name;
        bool finite, oneBinade;
    };
    const Mode modes[] = {{"plain", false, false}, {"bounded floats", true, false}, {"one binade", false, true}};
    const u32 intKey = 2u + 4u * 5u, floatKey = 1u + 4u * 3u;   // bank 0 constants named as loop bounds
    for (const Mode& md : modes) {
        bool plainLarge = false;
        for (uint64_t seed = 0; seed < 16; ++seed) {
            MirMemory mem, quadMate;
            mem.seed = seed;
            quadMate.seed = (seed & ~3ull) + ((seed + 1) & 3ull);   // another lane of the same quad
            for (MirMemory* m : {&mem, &quadMate}) {
                m->finiteValues = md.finite;
                m->oneBinade = md.oneBinade;
                m->layout.loopBounds = {{intKey, false}, {floatKey, true}};
            }
            for (u32 key : {kKitCountBank * kBank, kKitCountBank * kBank + 1u + 4u * 9u, intKey}) {
                u32 v = 0, w = 0;
                ASSERT_TRUE(mem.read(MirMemory::kConstant, key, &v));
                ASSERT_TRUE(quadMate.read(MirMemory::kConstant, key, &w));
                EXPECT_LE(v, 7u) << md.name << " key " << key;
                EXPECT_EQ(v, w) << md.name << " key " << key << ": the lanes of a quad read one count";
            }
            u32 f = 0;
            ASSERT_TRUE(mem.read(MirMemory::kConstant, floatKey, &f));
            EXPECT_TRUE(smallWholeFloat(f)) << md.name << ": 0x" << std::hex << f;
            // A constant no loop compares with keeps its derived value.
            u32 other = 0;
            ASSERT_TRUE(mem.read(MirMemory::kConstant, 3u + 4u * 7u, &other));
            plainLarge = plainLarge || other > 0xFFFFu;
        }
        EXPECT_TRUE(plainLarge) << md.name << ": other constants are not made small";
    }
    // A stored value is what it is.
    MirMemory mem;
    mem.write(MirMemory::kConstant, kKitCountBank * kBank, 1000u);
    u32 v = 0;
    ASSERT_TRUE(mem.read(MirMemory::kConstant, kKitCountBank * kBank, &v));
    EXPECT_EQ(v, 1000u);
}

TEST(ScmKitLayout, SharedMemoryStartsWithTheGroupIdAndSize) {
    for (uint64_t seed : {0ull, 5ull, 13ull}) {
        MirMemory mem;
        mem.seed = seed;
        mem.layout.groupSize[0] = 8;
        mem.layout.groupSize[1] = 4;
        mem.layout.groupSize[2] = 2;
        KitCellAccess read;
        read.op16 = scmEuOp16(EU_OP_SM_RD_IND);
        u32 r[4] = {};
        std::vector<uint32_t> effect;
        bool logged = false;
        std::string why;
        read.address = {0, 1, 2, 3};
        ASSERT_TRUE(kitCellExecute(mem, read, r, &effect, &logged, &why)) << why;
        for (u32 c = 0; c < 3; ++c)
            EXPECT_LE(r[c], 3u) << "group id channel " << c;
        EXPECT_EQ(r[3], 8u);
        read.address = {4, 5, 6, 7};
        ASSERT_TRUE(kitCellExecute(mem, read, r, &effect, &logged, &why)) << why;
        EXPECT_EQ(r[0], 4u);
        EXPECT_EQ(r[1], 2u);
        // A write over the header is kept (the declarations move their
        // regions down over it once the id is loaded).
        KitCellAccess write;
        write.op16 = scmEuOp16(EU_OP_SM_WR_IND);
        write.address = {1, 4};
        write.values[0] = 0xAAAAu;
        write.values[1] = 0xBBBBu;
        ASSERT_TRUE(kitCellExecute(mem, write, r, &effect, &logged, &why)) << why;
        read.address = {1, 4};
        ASSERT_TRUE(kitCellExecute(mem, read, r, &effect, &logged, &why)) << why;
        EXPECT_EQ(r[0], 0xAAAAu);
        EXPECT_EQ(r[1], 0xBBBBu);
    }
}

TEST(ScmKitLayout, TheLoopBoundsAreWhatTheExitTestsCompareWith) {
    // r16 = c[1:0.1]; loop: exit when r20 >= r16 (through the copy), or
    // when r21 == c[0:2.0] as floats; r20 += 1, r21 += 1.0; back. A compare
    // of c[0:4.3] after the loop bounds nothing.
    const u32 copied = kBank + 1u, direct = 4u * 2u, after = 3u + 4u * 4u;
    MirKit kit;
    kit.shader()->threadGroupSize[0] = 16;
    kit.shader()->threadGroupSize[1] = 2;
    kit.shader()->threadGroupSize[2] = 1;
    kit.add(EU_OP_FMOV, 16, {C(copied)}, 2);
    kit.add(EU_OP_MOVIMM, 20, {I(0)}, 2);
    kit.add(EU_OP_FMOV, 21, {MirKit::immf(0.0f)}, 2);
    MIR_INST_KRV* head = kit.branch(EU_OP_IB, SCM_CMP_GE, {R(20), R(16)}, 3);
    MIR_INST_KRV* second = kit.branch(EU_OP_B_2SRC, SCM_CMP_EQ, {R(21), C(direct)}, 4);
    kit.add(EU_OP_IADD, 20, {R(20), I(1)}, 5);
    kit.add(EU_OP_FADD, 21, {R(21), MirKit::immf(1.0f)}, 5);
    kit.branch(EU_OP_IB, SCM_CMP_ALWAYS, {}, 5, head);
    MIR_INST_KRV* exit = kit.add(EU_OP_FCMP, 24, {R(21), C(after)}, 6);
    exit->compareMode = SCM_CMP_LT;
    MirKit::jumpTo(head, exit);
    MirKit::jumpTo(second, exit);
    kit.seal();
    const KitMemoryLayout l = mirMemoryLayout(kit.shader());
    EXPECT_EQ(l.loopBounds, (std::map<uint32_t, bool>{{copied, false}, {direct, true}}));
    EXPECT_EQ(l.groupSize[0], 16u);
    EXPECT_EQ(l.groupSize[1], 2u);
    EXPECT_EQ(l.groupSize[2], 1u);
    // Under that layout the loop ends in every input set after the fewer of
    // its two bounds' iterations.
    for (uint64_t seed = 0; seed < 16; ++seed) {
        MirInterpreter in;
        in.memory.seed = seed;
        in.memory.layout = l;
        in.stepBudget = 200;
        ASSERT_TRUE(in.runRoutine(kit.shader())) << seed << ": " << in.error;
        u32 n = 0, f = 0;
        ASSERT_TRUE(in.memory.read(MirMemory::kConstant, copied, &n));
        ASSERT_TRUE(in.memory.read(MirMemory::kConstant, direct, &f));
        float ff = 0;
        std::memcpy(&ff, &f, sizeof ff);
        EXPECT_EQ(in.get(20), std::min(n, static_cast<u32>(ff))) << seed;
    }
}

TEST(ScmKitLayout, AFalseSideDecidesAPredicateAnd) {
    // p[4] is written only by a compare under p[8]; p[12] = p[4] AND p[8];
    // SEL r[40] = p[12] ? 1 : 2. With p[8] false the compare is skipped and
    // the AND is false; with p[8] true it reads p[4]; with p[8] false but
    // negated in the AND the unwritten p[4] must decide, and r[40] holds
    // poison that came from it.
    struct Case {
        bool guard;
        bool negateGuardInAnd;
        bool ok;
        u32 sel;
    };
    const Case cases[] = {{false, false, true, 2u}, {true, false, true, 1u}, {false, true, false, 0u}};
    for (const Case& c : cases) {
        MirKit kit;
        kit.add(EU_OP_MOVIMM, 8, {I(c.guard ? 0xFFFFFFFFu : 0u)}, 2)->dstKind = SCM_MK_P;
        MIR_INST_KRV* cmp = kit.add(EU_OP_ICMP, 4, {R(16), R(16)}, 2);
        cmp->dstKind = SCM_MK_P;
        cmp->compareMode = SCM_CMP_EQ;
        cmp->pred[2].reg = 8;
        cmp->pred[2].valid = 1;
        MIR_SRC_REG g = P(8);
        if (c.negateGuardInAnd)
            g.modifier = SCM_MIRMOD_NEG;
        kit.add(EU_OP_AND, 12, {P(4), g}, 2)->dstKind = SCM_MK_P;
        kit.add(EU_OP_SEL, 40, {I(1), I(2), P(12)}, 2);
        kit.seal();
        MirInterpreter in;
        in.set(16, 7);
        ASSERT_TRUE(in.runRoutine(kit.shader())) << c.guard << c.negateGuardInAnd << ": " << in.error;
        std::string from;
        EXPECT_EQ(in.finalPoisoned(40, &from), !c.ok);
        if (c.ok)
            EXPECT_EQ(in.get(40), c.sel) << c.guard;
        else
            EXPECT_NE(from.find("AND p[12] <- p[4]"), std::string::npos) << from;
    }
    // The same words at EU level: P1 = R0 > R1 is false (1 > 2), P2 is never
    // written; P3 = P2 AND P1 is false, and SEL R7 = P3 ? R0 : R1 takes R1.
    // With P1 true (R0 = 3) the AND must read P2, and R7 holds poison from it.
    for (u32 r0 : {1u, 3u}) {
        std::vector<uint64_t> code = {
            movImm(0, r0), movImm(1, 2),
            word("ICMP", 1, 0, 1, 2, 0, 0) | (1ull << 25),   // compare code 1: greater
            word("AND", 3, 2, 1, 2, 2, 2),
            (word("FADD", 7, 0, 1, 0, 0, 0) & ~((0xFFull << 32) | (0x1Full << 50))) | (2ull << 50) | (3ull << 32) |
                (2ull << 26),
            endJump()};
        EuInterpreter eu;
        ASSERT_TRUE(eu.run(code)) << eu.error;
        if (r0 == 1) {
            EXPECT_EQ(eu.getR(7), 2u);
        } else {
            EXPECT_FALSE(eu.hasR(7));
            ASSERT_EQ(eu.lane(0).rPoison.count(7), 1u);
            EXPECT_NE(eu.lane(0).rPoison.at(7).find("reads P2, which nothing wrote"), std::string::npos)
                << eu.lane(0).rPoison.at(7);
        }
    }
}
