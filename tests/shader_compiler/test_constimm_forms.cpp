// The forms of a constant operand: predefined constants (with the modifier
// that keeps a negative float), the short immediates of the integer
// opcodes' immediate forms with their limits, and the ICMP source exchange.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

// Builds a free-standing instruction by value, in no shader's list, so the tables can hold them
// directly. Clearing it first leaves modifiers, guards and links at zero, and the conversions
// tested here then see just the opcode, sources and sign flag.
MIR_INST_KRV inst(u32 opcode, MIR_SRC_REG a, MIR_SRC_REG b, bool isSigned = false) {
    MIR_INST_KRV m;
    std::memset(&m, 0, sizeof(m));
    m.opcode = opcode;
    m.src[0] = a;
    m.src[1] = b;
    if (isSigned)
        m.mirFlags |= SCM_MIRF_SIGNED;
    return m;
}

}  // namespace

// Checks that a constant replaced by a table code still stands for the same value. A negative
// float is found by its magnitude and the sign moves to the modifier: -2.0 becomes code 5, the
// entry for 2.0, with NEG. Integer opcodes get no such help, so 0xC0000000 is refused for IADD.
TEST(ConstantForms, PredefinedConstants) {
    struct Row {
        u32 opcode, value, modifier;
        u32 ok, code, modifierAfter;
    } rows[] = {
        {EU_OP_IADD, 0, SCM_MIRMOD_NONE, 1, 0, SCM_MIRMOD_NONE},
        {EU_OP_IADD, 1, SCM_MIRMOD_NONE, 1, 4, SCM_MIRMOD_NONE},
        {EU_OP_IADD, 0xFFFFFFFFu, SCM_MIRMOD_NONE, 1, 3, SCM_MIRMOD_NONE},
        {EU_OP_FADD, 0xC0000000u, SCM_MIRMOD_NONE, 1, 5, SCM_MIRMOD_NEG},       // -2.0
        {EU_OP_FADD, 0xBF800000u, SCM_MIRMOD_NEGABS, 1, 1, SCM_MIRMOD_NEG},     // -|-1.0|
        {EU_OP_FADD, 0xBF800000u, SCM_MIRMOD_ABS, 1, 1, SCM_MIRMOD_NONE},       // |-1.0|
        {EU_OP_FMAD, 0xBE800000u, SCM_MIRMOD_NEG, 1, 7, SCM_MIRMOD_NONE},       // -(-0.25)
        {EU_OP_FADD, 0xC0400000u, SCM_MIRMOD_NONE, 0, 0, 0},                     // -3.0: none
        {EU_OP_IADD, 0xC0000000u, SCM_MIRMOD_NONE, 0, 0, 0},                     // integer: no negative folding
        {EU_OP_FMOV, 0x3F000000u, SCM_MIRMOD_NONE, 1, 2, SCM_MIRMOD_NONE},
    };
    for (const Row& r : rows) {
        MIR_SRC_REG s = MirKit::imm(r.value);
        // The original modifier goes in as an argument; the one to use with the table entry comes
        // back in the operand.
        const u32 ok = scmConvertPredefinedConst_krv(r.opcode, r.value, r.modifier, &s);
        EXPECT_EQ(ok, r.ok) << std::hex << r.opcode << " " << r.value;
        if (r.ok) {
            EXPECT_EQ(s.kind, static_cast<u32>(SCM_MK_PDC));
            EXPECT_EQ(s.regNum, r.code) << std::hex << r.value;
            EXPECT_EQ(s.modifier, r.modifierAfter) << std::hex << r.value;
            // Applies the new modifier to the table entry and the old one to the original value,
            // and requires equal bits. For 0xBE800000 with NEG both sides are 0x3E800000, which is
            // 0.25 with no modifier left.
            EXPECT_EQ(preDefineConstTable[r.code] ^ (r.modifierAfter == SCM_MIRMOD_NEG ? 0x80000000u : 0u),
                      r.modifier == SCM_MIRMOD_ABS ? (r.value & 0x7FFFFFFFu)
                      : r.modifier == SCM_MIRMOD_NEGABS ? (r.value | 0x80000000u)
                      : r.modifier == SCM_MIRMOD_NEG ? (r.value ^ 0x80000000u) : r.value)
                << "the operand keeps its value";
        } else {
            EXPECT_EQ(s.kind, static_cast<u32>(SCM_MK_IMM)) << "unchanged";
        }
    }
}

// Tries values on both sides of each limit. Unsigned IADD takes up to 1023 and signed IADD up to
// 511, while AND accepts 1023 even when signed. A refused row must also keep its opcode.
TEST(ConstantForms, ImmediateFormsAndTheirLimits) {
    const MIR_SRC_REG r = MirKit::reg(8);
    struct Row {
        const char* what;
        MIR_INST_KRV in;
        // The source that holds the immediate.
        u32 k;
        u32 ok, opcode;
    } rows[] = {
        {"IADD r, 1023", inst(EU_OP_IADD, r, MirKit::imm(1023)), 1, 1, EU_OP_IADDI},
        {"IADD r, 1024", inst(EU_OP_IADD, r, MirKit::imm(1024)), 1, 0, EU_OP_IADD},
        {"signed IADD r, 511", inst(EU_OP_IADD, r, MirKit::imm(511), true), 1, 1, EU_OP_IADDI},
        {"signed IADD r, 512", inst(EU_OP_IADD, r, MirKit::imm(512), true), 1, 0, EU_OP_IADD},
        {"signed AND keeps 10 bits", inst(EU_OP_AND, r, MirKit::imm(1023), true), 1, 1, EU_OP_ANDI},
        {"IADD 5, r exchanges", inst(EU_OP_IADD, MirKit::imm(5), r), 0, 1, EU_OP_IADDI},
        {"ISUB 5, r keeps its order", inst(EU_OP_ISUB, MirKit::imm(5), r), 0, 0, EU_OP_ISUB},
        {"SHL r, 65535", inst(EU_OP_SHL, r, MirKit::imm(65535)), 1, 1, EU_OP_SHLI},
        {"FADD has no immediate form", inst(EU_OP_FADD, r, MirKit::imm(1)), 1, 0, EU_OP_FADD},
        {"IADD r, -1 never fits", inst(EU_OP_IADD, r, MirKit::imm(0xFFFFFFFFu)), 1, 0, EU_OP_IADD},
    };
    // Taken by non-const reference because the conversion rewrites the row's instruction in place.
    for (Row& row : rows) {
        EXPECT_EQ(scmConvertImmInst_krv(nullptr, &row.in, row.k), row.ok) << row.what;
        EXPECT_EQ(row.in.opcode, row.opcode) << row.what;
        // The immediate form keeps its immediate in source 1, so one that starts in source 0 has
        // to trade places with the register. ISUB cannot do this, because 5 - r is not r - 5.
        if (row.ok && row.k == 0) {
            EXPECT_EQ(row.in.src[1].kind, static_cast<u32>(SCM_MK_IMM)) << row.what;
            EXPECT_EQ(row.in.src[0].regNum, 8u) << row.what;
        }
    }
    // ICMP GT with 5 in source 0 becomes ICMPI LT; EQ stays EQ.
    for (u32 cmp : {static_cast<u32>(SCM_CMP_GT), static_cast<u32>(SCM_CMP_EQ), static_cast<u32>(SCM_CMP_GE)}) {
        MIR_INST_KRV m = inst(EU_OP_ICMP, MirKit::imm(5), r);
        m.compareMode = cmp;
        ASSERT_EQ(scmConvertImmInst_krv(nullptr, &m, 0), 1u);
        EXPECT_EQ(m.opcode, static_cast<u32>(EU_OP_ICMPI));
        EXPECT_EQ(m.compareMode, cmp == SCM_CMP_GT ? static_cast<u32>(SCM_CMP_LT)
                                 : cmp == SCM_CMP_GE ? static_cast<u32>(SCM_CMP_LE) : cmp);
        MIR_INST_KRV big = inst(EU_OP_ICMP, MirKit::imm(9000), r);
        big.compareMode = cmp;
        // The exchange alone, with no change to the short form: the opcode stays ICMP and 9000
        // ends up in source 1.
        EXPECT_EQ(scmSwitchImmSource_krv(nullptr, &big, 0), 1u) << "the register form is exchanged in place";
        EXPECT_EQ(big.opcode, static_cast<u32>(EU_OP_ICMP));
        EXPECT_EQ(big.src[1].regNum, 9000u);
    }
    // The exchange helper acts on ICMP and turns IADD away, although IADD commutes;
    // scmConvertImmInst_krv does that exchange itself, as the "IADD 5, r" row shows.
    MIR_INST_KRV notIcmp = inst(EU_OP_IADD, MirKit::imm(5), r);
    EXPECT_EQ(scmSwitchImmSource_krv(nullptr, &notIcmp, 0), 0u);
}
