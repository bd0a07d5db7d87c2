// The short-immediate forms outside the integer ones (multiplies, compares,
// shifts, first-bit) keep source 1 as an unsigned immediate in bits 12-27,
// with no field for a modifier: the encoder takes the modified value when
// it fits, or refuses the word. A scratch store's word has no field for an
// address register either. Each word built is run on the kit's EU
// interpreter and must give the value worked out here.

#include <gtest/gtest.h>

#include <cstdint>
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

u32 neg(u32 v) { return 0u - v; }

struct Row {
    const char* what;
    u32 opcode;
    MIR_SRC_REG src1;
    u32 expected;   // R2, with R0 = a below
};

constexpr u32 a = 100;

}  // namespace

TEST(ScmEncodeShortImmediate, ModifiedImmediateThatFitsIsTakenAsItsValue) {
    const std::vector<Row> rows = {
        {"IMUL24I a, |-(3)|", EU_OP_IMUL24I, immOf(neg(3), SCM_MIRMOD_ABS), a * 3},
        {"IMUL16I a, -(-5)", EU_OP_IMUL16I, immOf(neg(5), SCM_MIRMOD_NEG), a * 5},
        {"SHLI a, -(-2)", EU_OP_SHLI, immOf(neg(2), SCM_MIRMOD_NEG), a << 2},
        {"SHRI a, |-(3)|", EU_OP_SHRI, immOf(neg(3), SCM_MIRMOD_ABS), a >> 3},
        {"SHLI a, |1| (a positive value is unchanged)", EU_OP_SHLI, immOf(1, SCM_MIRMOD_ABS), a << 1},
    };
    for (const Row& r : rows) {
        MirKit k(kPs4);
        MIR_INST_KRV* m = k.add(r.opcode, 2, {hw(0), r.src1});
        m->dstKind = SCM_MK_HW_R;
        u64 w = 0;
        ASSERT_EQ(scmEncodeMirInst_krv(k.shader(), m, &w), SCM_OK) << r.what;
        EuInterpreter eu;
        ASSERT_TRUE(eu.run({movImm(0, a), w, endJump()})) << r.what << ": " << eu.error;
        EXPECT_EQ(eu.getR(2), r.expected) << r.what;
    }
}

TEST(ScmEncodeShortImmediate, ModifiedSourceOneThatCannotBeHeldIsRefused) {
    const std::vector<Row> rows = {
        // the modified values need the upper half of the dword
        {"IMUL24I a, -(3)", EU_OP_IMUL24I, immOf(3, SCM_MIRMOD_NEG), 0},
        {"SHLI a, -|2|", EU_OP_SHLI, immOf(2, SCM_MIRMOD_NEGABS), 0},
        {"ICMPI a, -(1)", EU_OP_ICMPI, immOf(1, SCM_MIRMOD_NEG), 0},
        // a compare keeps 13 bits of the immediate (the compare code follows)
        {"ICMPI a, |-(0x2000)|", EU_OP_ICMPI, immOf(neg(0x2000), SCM_MIRMOD_ABS), 0},
        // a one-source form keeps bits 0-3 and 10-15 only
        {"FFB a, |-(0x10)|", EU_OP_FFB, immOf(neg(0x10), SCM_MIRMOD_ABS), 0},
        // a register has no place in the immediate field, modified or not
        {"SHRI a, -R1", EU_OP_SHRI, hw(1, SCM_MIRMOD_NEG), 0},
    };
    for (const Row& r : rows) {
        MirKit k(kPs4);
        MIR_INST_KRV* m = k.add(r.opcode, 2, {hw(0), r.src1});
        m->dstKind = SCM_MK_HW_R;
        u64 w = 0xABCDull;
        EXPECT_EQ(scmEncodeMirInst_krv(k.shader(), m, &w), SCM_E_NOTSUPPORTED) << r.what;
        EXPECT_EQ(w, 0xABCDull) << r.what << ": no word is handed out";
    }
}

namespace {

// A scratch store of R1 at dword address 8, its destination as given.
MIR_INST_KRV* scratchStore(MirKit& k, u32 dstKind, u32 dstReg) {
    MIR_INST_KRV* m = k.add(EU_OP_ITMS, 0, {hw(1), MirKit::imm(8)});
    m->dstKind = dstKind;
    m->dstReg = dstReg;
    return m;
}

}  // namespace

TEST(ScmEncodeShortImmediate, ScratchStoreThroughAnAddressRegisterIsRefused) {
    // The store's element is chosen by R3: a word without that register
    // would store to address 8 whatever R3 holds.
    MirKit k(kPs4);
    MIR_INST_KRV* m = scratchStore(k, SCM_MK_HW_R, 3);
    m->mirFlags |= SCM_MIRF_SCRATCH_KEEP;
    u64 w = 0xABCDull;
    EXPECT_EQ(scmEncodeMirInst_krv(k.shader(), m, &w), SCM_E_NOTSUPPORTED);
    EXPECT_EQ(w, 0xABCDull);
}

TEST(ScmEncodeShortImmediate, ScratchStoreAtAFixedAddressStillEncodes) {
    MirKit k(kPs4);
    MIR_INST_KRV* st = scratchStore(k, SCM_MK_VOID, 0);
    MIR_INST_KRV* ld = k.add(EU_OP_ITML, 2, {MirKit::of(SCM_MK_VOID, 0), MirKit::imm(8)});
    ld->dstKind = SCM_MK_HW_R;
    u64 store = 0, load = 0;
    ASSERT_EQ(scmEncodeMirInst_krv(k.shader(), st, &store), SCM_OK);
    ASSERT_EQ(scmEncodeMirInst_krv(k.shader(), ld, &load), SCM_OK);
    EuInterpreter eu;
    ASSERT_TRUE(eu.run({movImm(1, 0x1234u), store, load, endJump()})) << eu.error;
    EXPECT_EQ(eu.getR(2), 0x1234u);
}
