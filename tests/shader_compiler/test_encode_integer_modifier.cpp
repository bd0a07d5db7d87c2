// An integer-form EU word has no field for a modifier of source 1 (bits
// 22-27 shift source 0): the encoder takes the modifier into the word
// another way (the modified immediate, the add and subtract exchanged,
// sources exchanged) or refuses the word. Each word built is run on the
// kit's EU interpreter and must give the value worked out here from the
// operation's definition.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/eu_interpreter.h"
#include "kit/eu_words.h"
#include "kit/scm_test_kit.h"
#include "scm_encode.h"

using namespace scmkit;
using namespace scmkit::euwords;

namespace {

constexpr u32 kPs4 = 0xFFFF0400u;

MIR_SRC_REG hw(u32 r, u32 modifier = SCM_MIRMOD_NONE) { return MirKit::withModifier(MirKit::of(SCM_MK_HW_R, r), modifier); }
MIR_SRC_REG immOf(u32 v, u32 modifier) { return MirKit::withModifier(MirKit::imm(v), modifier); }

int32_t sgn(u32 v) { return static_cast<int32_t>(v); }
u32 neg(u32 v) { return 0u - v; }
u32 absOf(u32 v) { return sgn(v) < 0 ? 0u - v : v; }

struct Row {
    const char* what;
    u32 opcode;
    MIR_SRC_REG src1;   // register R1 or an immediate
    int32_t shift;      // srcSwapped: source 0 shifted left by this much
    bool setsFlags;
    u32 expected;       // R2, with R0 = a and R1 = b below
};

constexpr u32 a = 100, b = 7;

}  // namespace

TEST(ScmEncodeIntegerModifier, ModifiedSourceOneKeepsItsMeaningInTheWord) {
    const std::vector<Row> rows = {
        {"IADD a, -b", EU_OP_IADD, hw(1, SCM_MIRMOD_NEG), 0, false, a - b},
        {"IADD (a << 2), -b", EU_OP_IADD, hw(1, SCM_MIRMOD_NEG), 2, false, (a << 2) - b},
        {"ISUB a, -b", EU_OP_ISUB, hw(1, SCM_MIRMOD_NEG), 0, false, a + b},
        {"IADD.cc a, -b (sources exchanged)", EU_OP_IADD, hw(1, SCM_MIRMOD_NEG), 0, true, a - b},
        // without the signed flag: unsigned, 2^32 - 7 the larger
        {"IMAX a, -b", EU_OP_IMAX, hw(1, SCM_MIRMOD_NEG), 0, false, neg(b)},
        {"IMIN a, -b", EU_OP_IMIN, hw(1, SCM_MIRMOD_NEG), 0, false, a},
        {"AND a, -b", EU_OP_AND, hw(1, SCM_MIRMOD_NEG), 0, false, a & neg(b)},
        {"XOR a, |-b| of a negative b", EU_OP_XOR, hw(3, SCM_MIRMOD_ABS), 0, false, a ^ absOf(neg(b))},
        {"IADDI a, -(7)", EU_OP_IADDI, immOf(7, SCM_MIRMOD_NEG), 0, false, a - 7},
        {"ISUBI a, -(7)", EU_OP_ISUBI, immOf(7, SCM_MIRMOD_NEG), 0, false, a + 7},
        {"IADDI a, |7|", EU_OP_IADDI, immOf(7, SCM_MIRMOD_ABS), 0, false, a + 7},
        {"ANDI a, |-(4)|", EU_OP_ANDI, immOf(neg(4), SCM_MIRMOD_ABS), 0, false, a & 4},
    };
    for (const Row& r : rows) {
        MirKit k(kPs4);
        MIR_INST_KRV* m = k.add(r.opcode, 2, {hw(0), r.src1});
        m->dstKind = SCM_MK_HW_R;
        m->srcSwapped = r.shift;
        if (r.setsFlags)
            m->mirFlags |= SCM_MIRF_SET_CC;
        u64 w = 0;
        ASSERT_EQ(scmEncodeMirInst_krv(k.shader(), m, &w), SCM_OK) << r.what;
        EuInterpreter eu;
        ASSERT_TRUE(eu.run({movImm(0, a), movImm(1, b), movImm(3, neg(b)), w, endJump()})) << r.what << ": "
                                                                                                << eu.error;
        EXPECT_EQ(eu.getR(2), r.expected) << r.what;
    }
}

TEST(ScmEncodeIntegerModifier, WordsWithNoPlaceForTheModifierAreRefused) {
    const std::vector<Row> rows = {
        // a subtrahend's absolute value, and a shifted source 0 that cannot move
        {"ISUB a, |b|", EU_OP_ISUB, hw(1, SCM_MIRMOD_ABS), 0, false, 0},
        {"IADD.cc (a << 1), -b", EU_OP_IADD, hw(1, SCM_MIRMOD_NEG), 1, true, 0},
        {"ICLAMP a, -b", EU_OP_ICLAMP, hw(1, SCM_MIRMOD_NEG), 0, false, 0},
        {"IMAXI a, -(7)", EU_OP_IMAXI, immOf(7, SCM_MIRMOD_NEG), 0, false, 0},
    };
    for (const Row& r : rows) {
        MirKit k(kPs4);
        MIR_INST_KRV* m = k.add(r.opcode, 2, {hw(0), r.src1});
        m->dstKind = SCM_MK_HW_R;
        m->srcSwapped = r.shift;
        if (r.setsFlags)
            m->mirFlags |= SCM_MIRF_SET_CC;
        u64 w = 0xABCDull;
        EXPECT_EQ(scmEncodeMirInst_krv(k.shader(), m, &w), SCM_E_NOTSUPPORTED) << r.what;
        EXPECT_EQ(w, 0xABCDull) << r.what << ": no word is handed out";
    }
}

// The integer immediate forms keep 10 bits of the immediate (bits 12-21):
// bits 22-27 are source 0's shift even when it is 0, so a wider value
// cannot be held (its bit 10 would shift source 0 by one). 1023 is the
// largest value the field holds; 1024 and above are refused.
TEST(ScmEncodeIntegerModifier, IntegerImmediateKeepsTenBits) {
    struct Case {
        const char* what;
        u32 opcode, value;
        int32_t shift;
        bool built;
        u32 expected;   // R2 with R0 = a
    } const cases[] = {
        {"IADDI a, 1023", EU_OP_IADDI, 1023, 0, true, a + 1023},
        {"ANDI a, 0x3FF", EU_OP_ANDI, 0x3FF, 0, true, a & 0x3FFu},
        {"IADDI (a << 2), 1023", EU_OP_IADDI, 1023, 2, true, (a << 2) + 1023},
        {"IADDI a, 1024", EU_OP_IADDI, 1024, 0, false, 0},
        {"ORI a, 0x405", EU_OP_ORI, 0x405, 0, false, 0},
        {"ISUBI a, 0xFFFF", EU_OP_ISUBI, 0xFFFF, 0, false, 0},
        {"IADDI (a << 2), 1024", EU_OP_IADDI, 1024, 2, false, 0},
    };
    for (const Case& c : cases) {
        MirKit k(kPs4);
        MIR_INST_KRV* m = k.add(c.opcode, 2, {hw(0), MirKit::imm(c.value)});
        m->dstKind = SCM_MK_HW_R;
        m->srcSwapped = c.shift;
        u64 w = 0xABCDull;
        const i32 r = scmEncodeMirInst_krv(k.shader(), m, &w);
        if (!c.built) {
            EXPECT_EQ(r, SCM_E_NOTSUPPORTED) << c.what << ": word 0x" << std::hex << w;
            EXPECT_EQ(w, 0xABCDull) << c.what << ": no word is handed out";
            continue;
        }
        ASSERT_EQ(r, SCM_OK) << c.what;
        EXPECT_EQ((w >> 22) & 0x3Fu, static_cast<u64>(c.shift)) << c.what;
        EuInterpreter eu;
        ASSERT_TRUE(eu.run({movImm(0, a), w, endJump()})) << c.what << ": " << eu.error;
        EXPECT_EQ(eu.getR(2), c.expected) << c.what;
    }
}
