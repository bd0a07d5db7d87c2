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
