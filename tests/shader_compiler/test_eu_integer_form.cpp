// The integer form of EU words (IADD, ISUB and the other opcodes with the
// integer attribute): bits 22-27 hold the signed shift of source 0, so
// source 1 has no modifier in that form; the kit's decoder and interpreter
// read a negative source 1 as it stands, whatever the shift field holds.
// The float form keeps source 1's modifier in bits 22-23.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kit/eu_decode.h"
#include "kit/eu_interpreter.h"
#include "scm_internal.h"

using namespace scmkit;

namespace {

// Word of the named opcode: R`dst` <- R`s0`, R`s1` (file 0), bits 22-27 = `high`.
uint64_t aluWord(const char* name, uint32_t dst, uint32_t s0, uint32_t s1, uint32_t high) {
    const EuOpcode* o = euOpcodeNamed(name);
    EXPECT_NE(o, nullptr) << name;
    const uint64_t op = o == nullptr ? 0 : (o->word & 0x1FFFu);
    return ((op & 0xFFu) << 32) | ((op >> 8) << 50) | (uint64_t(dst) << 40) | s0 | (uint64_t(s1) << 12) |
           (uint64_t(high & 0x3Fu) << 22);
}
uint64_t movImm(uint32_t dst, uint32_t v) { return (aluWord("MOVIMM", dst, 0, 0, 0) & ~0xFFFFFFFFull) | v; }
uint64_t endJump() {
    return (aluWord("JUMP", 240, 0, 0, 0) & ~0xFFFFFFFFull) | (2ull << 48);
}

// The shifted source 0 of the add family, computed here: left for a
// positive count, arithmetic right for a negative one.
uint32_t shifted(uint32_t v, int32_t n) {
    if (n >= 0)
        return v << n;
    return static_cast<uint32_t>(static_cast<int32_t>(v) / (1 << -n) - ((static_cast<int32_t>(v) % (1 << -n)) < 0 ? 1 : 0));
}

}  // namespace

TEST(ScmEuIntegerForm, ShiftFieldIsNotASourceModifier) {
    struct Case {
        const char* op;
        int32_t shift;
        uint32_t a, b;
        bool subtract;
    } cases[] = {
        // the structured shared-memory address: byte offset >> 2 plus a negative index
        {"IADD", -2, 20, 0xA76AD3F5u, false},
        {"IADD", -2, 0xFFFFFFF0u, 0x80000001u, false},
        {"IADD", 3, 5, 0xFFFFFFFEu, false},
        {"IADD", -1, 7, 0xC0000000u, false},
        {"ISUB", -2, 64, 0xFFFFFF00u, true},
        {"ISUB", 1, 3, 0x90000000u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " shift " << c.shift << " of 0x" << std::hex << c.a << ", 0x"
                                        << c.b);
        const uint64_t w = aluWord(c.op, 2, 0, 1, static_cast<uint32_t>(c.shift));
        EuInst in;
        std::string why;
        ASSERT_TRUE(euDecode(w, &in, &why)) << why;
        EXPECT_EQ(in.src[1].modifier, 0u);
        EuInterpreter eu;
        ASSERT_TRUE(eu.run({movImm(0, c.a), movImm(1, c.b), w, endJump()})) << eu.error;
        const uint32_t s = shifted(c.a, c.shift);
        EXPECT_EQ(eu.getR(2), c.subtract ? s - c.b : s + c.b);
    }
}

TEST(ScmEuIntegerForm, FloatFormKeepsSourceOnesModifier) {
    // FADD R2 <- R0 + |R1| (bits 22-23 = 2) and R0 + -R1 (1).
    struct Case {
        uint32_t modifier;
        float want;
    } cases[] = {{0, 1.5f - 0.25f}, {1, 1.5f + 0.25f}, {2, 1.5f + 0.25f}};
    for (const Case& c : cases) {
        const uint64_t w = aluWord("FADD", 2, 0, 1, c.modifier);
        EuInst in;
        std::string why;
        ASSERT_TRUE(euDecode(w, &in, &why)) << why;
        EXPECT_EQ(in.src[1].modifier, c.modifier);
        EuInterpreter eu;
        ASSERT_TRUE(eu.run({movImm(0, scmFloatBits_krv(1.5f)), movImm(1, scmFloatBits_krv(-0.25f)), w, endJump()}))
            << eu.error;
        EXPECT_EQ(eu.getR(2), scmFloatBits_krv(c.want)) << "modifier " << c.modifier;
    }
}
