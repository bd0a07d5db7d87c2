// EU instruction words from MIR with physical registers: the operand fields
// of each form (raw, short immediate, integer, memory, sampling with its
// SAMP_EX companion, the ROUND rewrite, the one-source rule, grouped words),
// refused operands, the clean-up before encoding, input-access records,
// branch offsets and the branch list. Failure messages print the
// disassembler's line of the word.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "kit/ra_kit.h"
#include "kit/scm_test_kit.h"
#include "scm_dfa.h"
#include "scm_encode.h"
#include "scm_listing.h"
#include "scm_stages.h"
#include "scm_stm_shader.h"
#include "tests/support/plat_work_dir.h"
#include "vog_format.h"

using namespace scmkit;

namespace {

constexpr u32 kPs4 = 0xFFFF0400u;
constexpr u32 kVs4 = 0xFFFE0400u;

u32 field(u64 w, u32 lo, u32 count) { return (u32)((w >> lo) & ((1ull << count) - 1u)); }

std::string listing(u64 w, i32 index = 0, u32 version = kPs4) {
    char line[SCM_LISTING_LINE_SIZE];
    scmPrintEUinst_n_krv(nullptr, &w, line, sizeof line, index, version);
    return line;
}

MIR_SRC_REG hw(u32 r) { return MirKit::of(SCM_MK_HW_R, r); }

MIR_SRC_REG hwm(u32 r, u32 modifier) {
    MIR_SRC_REG s = MirKit::of(SCM_MK_HW_R, r);
    s.modifier = modifier;
    return s;
}

MIR_INST_KRV* hwInst(MirKit& k, u32 opcode, u32 dst, std::vector<MIR_SRC_REG> srcs, u32 block = 2, u32 routine = 0) {
    MIR_INST_KRV* m = k.add(opcode, dst, srcs, block, routine);
    m->dstKind = SCM_MK_HW_R;
    return m;
}

u64 encode(MirKit& k, MIR_INST_KRV* m) {
    u64 w = 0;
    EXPECT_EQ(scmEncodeMirInst_krv(k.shader(), m, &w), SCM_OK);
    return w;
}

struct Operands {
    u32 s0, f0, s1, f1, d, fd;
};
Operands operands(u64 w) {
    return {field(w, 0, 8), field(w, 8, 2), field(w, 12, 8), field(w, 20, 2), field(w, 40, 8), field(w, 48, 2)};
}

}  // namespace

TEST(ScmEuEncode, OperandFieldsOfTheRegisterForms) {
    {   // no operands: all three VOID in file 2
        MirKit k(kPs4);
        u64 w = encode(k, k.add(EU_OP_SYNC));
        Operands o = operands(w);
        EXPECT_EQ(o.s0, 240u) << listing(w);
        EXPECT_EQ(o.f0, 2u);
        EXPECT_EQ(o.s1, 240u);
        EXPECT_EQ(o.f1, 2u);
        EXPECT_EQ(o.d, 240u);
        EXPECT_EQ(o.fd, 2u);
        EXPECT_EQ(field(w, 32, 8) | field(w, 50, 5) << 8, 0x1980u);
    }
    {   // FADD: registers, modifiers, saturate, shift, predicate
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, EU_OP_FADD, 8, {hwm(4, SCM_MIRMOD_NEG), hwm(13, SCM_MIRMOD_ABS)});
        m->dstResultMod = 1;
        m->dstShift = 1;
        m->pred[SCM_PRED_GUARD] = {SCM_PRED_ALWAYS, 1, 1};
        m->mirFlags |= SCM_MIRF_SET_CC;
        u64 w = encode(k, m);
        Operands o = operands(w);
        const std::string line = listing(w);
        EXPECT_EQ(o.s0, 4u) << line;
        EXPECT_EQ(o.f0, 0u) << line;
        EXPECT_EQ(field(w, 10, 2), 1u) << line;
        EXPECT_EQ(o.s1, 13u) << line;
        EXPECT_EQ(field(w, 22, 2), 2u) << line;
        EXPECT_EQ(o.d, 8u) << line;
        EXPECT_EQ(o.fd, 0u) << line;
        EXPECT_EQ(field(w, 31, 1), 1u) << line;
        EXPECT_EQ(field(w, 24, 2), 1u) << line;
        EXPECT_EQ(field(w, 29, 1), 1u) << line;
        EXPECT_EQ(field(w, 55, 4), 7u) << line;
        EXPECT_EQ(field(w, 59, 1), 1u) << line;
        EXPECT_NE(line.find("FADD"), std::string::npos) << line;
    }
    {   // FMAD: source 2 in bits 32-39, file 26-27, modifier 28-29
        MirKit k(kPs4);
        u64 w = encode(k, hwInst(k, EU_OP_FMAD, 1, {hw(2), hw(3), hwm(7, SCM_MIRMOD_NEGABS)}));
        EXPECT_EQ(field(w, 32, 8), 7u) << listing(w);
        EXPECT_EQ(field(w, 26, 2), 0u) << listing(w);
        EXPECT_EQ(field(w, 28, 2), 3u) << listing(w);
    }
    {   // the grouped flags
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, EU_OP_FMUL, 1, {hw(2), hw(3)});
        m->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
        m->auxValue = 3;
        u64 w = encode(k, m);
        EXPECT_EQ(field(w, 62, 2), 3u) << listing(w);
        EXPECT_EQ(field(w, 60, 2), 3u) << listing(w);
    }
}

TEST(ScmEuEncode, ImmediateIntegerAndOneSourceForms) {
    {   // ROUND_PI becomes ROUND with the mode in its immediate
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, EU_OP_ROUND_PI, 5, {hw(6)});
        u64 w = encode(k, m);
        EXPECT_EQ(m->opcode, EU_OP_ROUND);
        EXPECT_EQ(field(w, 12, 16), 0x82F0u) << listing(w);
        EXPECT_EQ(field(w, 32, 8) | field(w, 50, 5) << 8, 0x0C01u) << listing(w);
    }
    {   // short immediate: the low 16 bits of source 1
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, EU_OP_SHRI, 5, {hw(6), MirKit::imm(0x12345)});
        m->mirFlags |= SCM_MIRF_SIGNED;
        u64 w = encode(k, m);
        EXPECT_EQ(field(w, 12, 16), 0x2345u) << listing(w);
        EXPECT_EQ(field(w, 30, 1), 1u) << listing(w);
    }
    {   // integer immediate form: 10 bits, the shift field beside them stays
        // 0 (a wider value is refused: test_encode_integer_modifier.cpp)
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, EU_OP_IADDI, 5, {hw(6), MirKit::imm(0x345)});
        m->mirFlags |= SCM_MIRF_SIGNED;
        u64 w = encode(k, m);
        EXPECT_EQ(field(w, 12, 10), 0x345u) << listing(w);
        EXPECT_EQ(field(w, 22, 6), 0u) << listing(w);
        EXPECT_EQ(field(w, 30, 1), 1u) << listing(w);
    }
    {   // integer form: srcSwapped in bits 22-27 instead of the modifier (a
        // modifier of source 1 has no field there: test_encode_integer_modifier.cpp)
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, EU_OP_IADD, 5, {hw(6), hw(9)});
        m->srcSwapped = 0x25;
        u64 w = encode(k, m);
        EXPECT_EQ(field(w, 22, 6), 0x25u) << listing(w);
        EXPECT_EQ(field(w, 12, 8), 9u) << listing(w);
    }
    {   // one-source rule: source 1 reads VOID
        MirKit k(kPs4);
        u64 w = encode(k, hwInst(k, EU_OP_MOV, 5, {hw(6), hw(77)}));
        EXPECT_EQ(field(w, 16, 4), 15u) << listing(w);
        EXPECT_EQ(field(w, 20, 2), 2u) << listing(w);
    }
    {   // compare operation
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, EU_OP_FCMP, 5, {hw(6), hw(7)});
        m->compareMode = 4;
        u64 w = encode(k, m);
        EXPECT_EQ(field(w, 25, 3), 4u) << listing(w);
    }
    {   // raw form
        MirKit k(kPs4);
        u64 w = encode(k, hwInst(k, EU_OP_MOVIMM, 5, {MirKit::imm(0xCAFEF00Du)}));
        EXPECT_EQ(field(w, 0, 32), 0xCAFEF00Du) << listing(w);
        EXPECT_EQ(field(w, 40, 8), 5u) << listing(w);
    }
    {   // SETOI, SETWI, SETOWI: the width (source 0) and offset (source 1)
        // immediates in 6-bit fields, never the short immediate; the
        // register operand of SETOI and SETWI in source 0's field
        struct Case {
            u32 opcode;
            MIR_SRC_REG width, offset;
            u32 field12, field18, src0;
        } cases[] = {
            {EU_OP_SETOI, hw(6), MirKit::imm(41), 41, 0, 6},
            {EU_OP_SETWI, MirKit::imm(6), hw(105), 6, 0, 105},
            {EU_OP_SETOWI, MirKit::imm(6), MirKit::imm(41), 6, 41, 240},
            {EU_OP_SETOWI, MirKit::imm(63), MirKit::imm(0), 63, 0, 240},
        };
        for (const Case& c : cases) {
            MirKit k(kPs4);
            u64 w = encode(k, hwInst(k, c.opcode, 5, {c.width, c.offset}));
            EXPECT_EQ(field(w, 12, 6), c.field12) << std::hex << c.opcode << " " << listing(w);
            EXPECT_EQ(field(w, 18, 6), c.field18) << std::hex << c.opcode << " " << listing(w);
            EXPECT_EQ(field(w, 24, 4), 0u) << "no short immediate above the fields: " << listing(w);
            EXPECT_EQ(field(w, 0, 8), c.src0) << std::hex << c.opcode << " " << listing(w);
            EXPECT_EQ(field(w, 40, 8), 5u) << listing(w);
        }
    }
    {   // a return is encoded as BR and keeps LINK in source 1, like BR
        MirKit k(kPs4);
        MIR_INST_KRV* blr = k.add(EU_OP_BLR);
        MIR_INST_KRV* br = k.add(EU_OP_BR);
        br->src[0] = hw(0);
        u64 a = encode(k, blr), b = encode(k, br);
        EXPECT_EQ(field(a, 32, 8) | field(a, 50, 5) << 8, 0x1904u) << listing(a);
        EXPECT_EQ(field(a, 12, 8), 96u) << listing(a);
        EXPECT_EQ(field(a, 20, 2), 2u) << listing(a);
        EXPECT_EQ(field(b, 12, 8), 96u) << listing(b);
        EXPECT_EQ(field(a, 0, 8), 0u) << listing(a);
        EXPECT_EQ(field(a, 8, 2), 2u) << listing(a);
    }
}

TEST(ScmEuEncode, MemoryAndReductionForms) {
    MirKit k(kPs4);
    k.shader()->uavDecl[3].dimension = 8;
    MIR_INST_KRV* ld = hwInst(k, EU_OP_LDT_IND, 4, {hw(8), MirKit::imm(0x12345)});
    ld->mirFlags2 = 3u | (0xAu << SCM_MIRF2_MEMWRITE_SHIFT);
    u64 w = encode(k, ld);
    EXPECT_EQ(field(w, 60, 2), 2u) << listing(w);
    EXPECT_EQ(field(w, 26, 3), 3u) << listing(w);
    EXPECT_EQ(field(w, 22, 4), 0xAu) << listing(w);
    EXPECT_TRUE(k.shader()->infoFlags & 0x20u);
    MIR_INST_KRV* st = hwInst(k, EU_OP_STR_IND, 4, {hw(8), hw(16)});
    st->auxValue = 3;
    u64 s = encode(k, st);
    EXPECT_EQ(field(s, 60, 2), 0u) << listing(s);
    MIR_INST_KRV* red = hwInst(k, EU_OP_GM_REDUI, 4, {hw(8), hw(12)});
    red->mirFlags |= 9ull << SCM_MIRF_REDU_SHIFT;
    u64 r = encode(k, red);
    EXPECT_EQ(field(r, 32, 4), 9u) << listing(r);
}

TEST(ScmEuEncode, RefusedOperandsBuildNoWord) {
    struct Case {
        u32 kind;
        const char* what;
    } cases[] = {{SCM_MK_CONST_SLOT, "constant slot without a register"},
                 {SCM_MK_IMM, "immediate in a register field"},
                 {25, "kind the mapping does not know"}};
    for (const Case& c : cases) {
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, EU_OP_FADD, 1, {hw(2), MirKit::of(c.kind, 3)});
        u64 w = 0x5A5A;
        EXPECT_EQ(scmEncodeMirInst_krv(k.shader(), m, &w), SCM_E_NOTSUPPORTED) << c.what;
        EXPECT_EQ(w, 0x5A5Au) << c.what;
    }
    // The 6-bit fields of the SET forms hold constants only, without a
    // modifier and below 64.
    MIR_SRC_REG negated = MirKit::imm(3);
    negated.modifier = SCM_MIRMOD_NEG;
    struct SetCase {
        u32 opcode;
        MIR_SRC_REG width, offset;
        const char* what;
    } sets[] = {{EU_OP_SETOI, hw(6), hw(7), "a register as SETOI's offset"},
                {EU_OP_SETWI, hw(6), hw(7), "a register as SETWI's width"},
                {EU_OP_SETOWI, MirKit::imm(64), MirKit::imm(1), "a width of 64"},
                {EU_OP_SETOWI, MirKit::imm(1), MirKit::imm(0xFFFFFFFFu), "an offset of all ones"},
                {EU_OP_SETOWI, MirKit::imm(1), negated, "a negated offset"}};
    for (const SetCase& c : sets) {
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, c.opcode, 5, {c.width, c.offset});
        u64 w = 0x5A5A;
        EXPECT_EQ(scmEncodeMirInst_krv(k.shader(), m, &w), SCM_E_NOTSUPPORTED) << c.what;
        EXPECT_EQ(w, 0x5A5Au) << c.what;
    }
}

// Every refusal leaves a log line naming the opcode and what it refused (the
// log goes to stderr, and to a file in the working directory: a directory
// of the test's own).
TEST(ScmEuEncode, RefusalsAreLogged) {
    plat_test::FileLog fileLog;
    ASSERT_TRUE(fileLog.ok());
    struct Case {
        std::function<MIR_INST_KRV*(MirKit&)> build;
        const char* want;
    } cases[] = {
        {[](MirKit& k) { return hwInst(k, EU_OP_FCMP, 1, {MirKit::imm(0), hw(3)}); },
         "the encoder refuses FCMP (0x80070806) in routine 0: source 0 of kind 3, number 0x0"},
        {[](MirKit& k) { return hwInst(k, EU_OP_FADD, 1, {hw(2), MirKit::imm(0x40400000u)}); },
         "the encoder refuses FADD (0x80070800) in routine 0: source 1 of kind 3, number 0x40400000"},
        {[](MirKit& k) { return hwInst(k, EU_OP_FMAD, 1, {hw(2), hw(3), MirKit::of(25, 4)}); },
         "FMAD (0x80070000) in routine 0: source 2 of kind 25, number 0x4"},
        {[](MirKit& k) {
             MIR_INST_KRV* m = hwInst(k, EU_OP_FADD, 7, {hw(2), hw(3)});
             m->dstKind = SCM_MK_IMM;
             return m;
         },
         "FADD (0x80070800) in routine 0: the destination of kind 3, number 0x7"},
        {[](MirKit& k) { return hwInst(k, EU_OP_SETOWI, 5, {MirKit::imm(64), MirKit::imm(1)}); },
         "SETOWI (0x84830CAE) in routine 0: the width immediate (source 0) of kind 3, number 0x40"},
        {[](MirKit& k) { return hwInst(k, EU_OP_SETOI, 5, {hw(6), hw(7)}); },
         "SETOI (0x84830CAC) in routine 0: the offset immediate (source 1) of kind 16, number 0x7"},
    };
    for (const Case& c : cases) {
        MirKit k(kPs4);
        MIR_INST_KRV* m = c.build(k);
        u64 w = 0;
        testing::internal::CaptureStderr();
        const i32 r = scmEncodeMirInst_krv(k.shader(), m, &w);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, SCM_E_NOTSUPPORTED) << c.want;
        EXPECT_NE(log.find(c.want), std::string::npos) << log;
        EXPECT_EQ(log.rfind("scm: ", 0), 0u) << log;
    }
}

TEST(ScmEuEncode, SamplesWithTexelOffsetsAndSamplers) {
    MirKit k(kPs4);
    MIR_INST_KRV* s = hwInst(k, EU_OP_SAMP, 8, {hw(4), hw(5)});
    s->texWord = 0xFu | (3u << 4) | (2u << 12) | (1u << 24);
    s->texImm = (1u << 10) | (0xEu << 14) | (5u << 18) | (1u << 22);
    MIR_INST_KRV* g = hwInst(k, EU_OP_SAMP_GTH4, 12, {hw(4), hw(5)});
    g->texWord = 0xFu | (5u << 12) | (2u << 22);
    hwInst(k, EU_OP_JUMP, 0, {MirKit::imm(0)})->dstKind = SCM_MK_VOID;
    k.seal();
    ASSERT_EQ(scmCodeGenLirFromMir_krv(k.ci(), k.shader()), SCM_OK);
    auto v = k.list();
    ASSERT_EQ(v.size(), 4u);
    ASSERT_EQ(v[1]->opcode, EU_OP_SAMP_EX);
    const u64 w = v[0]->euWord, ex = v[1]->euWord;
    EXPECT_EQ(field(w, 62, 2), 3u) << listing(w);
    EXPECT_EQ(field(w, 12, 4), 0xFu) << listing(w);
    EXPECT_EQ(field(w, 16, 8), 3u) << listing(w);
    EXPECT_EQ(field(w, 24, 8), 2u) << listing(w);
    EXPECT_EQ(field(w, 60, 2), 1u) << listing(w);
    EXPECT_EQ(field(ex, 22, 4), 1u) << listing(ex, 1);
    EXPECT_EQ(field(ex, 26, 4), 0xEu) << listing(ex, 1);
    EXPECT_EQ(field(ex, 30, 4), 5u) << listing(ex, 1);
    EXPECT_EQ(field(ex, 34, 1), 1u) << listing(ex, 1);
    EXPECT_EQ(field(ex, 60, 2), 1u) << listing(ex, 1);
    EXPECT_EQ(field(v[2]->euWord, 34, 2), 2u) << listing(v[2]->euWord, 2);
    EXPECT_EQ(k.shader()->maxSamplerIndex, 2u) << "a gather does not raise the sampler index";
    EXPECT_EQ(k.shader()->euWordCount, 4u);
    EXPECT_EQ(v[1]->euIndex, 1u);
}

TEST(ScmEuEncode, CleanUpAndVertexInputLoads) {
    for (u32 variant : {SCM_HW_VARIANT_PLAIN, 3u}) {
        MirKit k(kVs4);
        k.ci()->hwVariant = variant;
        hwInst(k, EU_OP_ILD, 4, {hw(0), MirKit::imm(0)});
        k.add(EU_OP_NOP);
        k.branch(EU_OP_IB, 0, {}, 2);
        hwInst(k, EU_OP_FADD, 1, {hw(2), hw(3)});
        k.seal();
        ASSERT_EQ(scmCodeGenLirFromMir_krv(k.ci(), k.shader()), SCM_OK);
        auto v = k.list();
        ASSERT_EQ(v.size(), 2u) << "NOP and the compare-less IB are gone";
        EXPECT_EQ(v[1]->euIndex, variant == SCM_HW_VARIANT_PLAIN ? 1u : 0u);
        EXPECT_EQ(k.shader()->euWordCount, variant == SCM_HW_VARIANT_PLAIN ? 2u : 1u);
    }
}

TEST(ScmEuEncode, InputAccessRecords) {
    MirKit k(kPs4);
    MIR_INST_KRV* a = hwInst(k, EU_OP_FMOV, 1, {hw(2)});
    a->inputSlot = 3;
    a->inputChanOffset = 2;
    MIR_INST_KRV* b = hwInst(k, EU_OP_FMOV, 1, {hw(2)});
    b->inputSlot = 3;
    b->inputChanOffset = 2;
    b->mirFlags |= SCM_MIRF_IO_LIST_B;
    MIR_INST_KRV* c = hwInst(k, EU_OP_FMOV, 1, {hw(2)});
    c->inputSlot = 3;
    c->inputChanOffset = 2;
    k.seal();
    ASSERT_EQ(scmCodeGenLirFromMir_krv(k.ci(), k.shader()), SCM_OK);
    const SCM_IO_CHANNEL_KRV& e = k.shader()->inputMap.entry[3][2];
    ASSERT_NE(e.listA, nullptr);
    EXPECT_EQ(e.listA->wordNumber, 2u);
    ASSERT_NE(e.listA->next, nullptr);
    EXPECT_EQ(e.listA->next->wordNumber, 0u);
    ASSERT_NE(e.listB, nullptr);
    EXPECT_EQ(e.listB->wordNumber, 1u);
    EXPECT_EQ(e.listB->next, nullptr);
}

TEST(ScmEuEncode, BranchOffsetsAndTheBranchList) {
    MirKit k(kPs4);
    MIR_INST_KRV* first = hwInst(k, EU_OP_FADD, 1, {hw(2), hw(3)});
    hwInst(k, EU_OP_FADD, 1, {hw(2), hw(3)});
    hwInst(k, EU_OP_FADD, 1, {hw(2), hw(3)});
    MIR_INST_KRV* back = k.branch(EU_OP_B, 7, {hw(0)}, 2, first);     // word 3 -> 0
    MIR_INST_KRV* self = k.branch(EU_OP_B, 7, {hw(0)}, 2);            // word 4 -> 4
    MirKit::jumpTo(self, self);
    MIR_INST_KRV* next = k.branch(EU_OP_B, 7, {hw(0)}, 2);            // word 5 -> 6
    MIR_INST_KRV* end = hwInst(k, EU_OP_FADD, 1, {hw(2), hw(3)});
    MirKit::jumpTo(next, end);
    next->delaySlotCount = 1;
    MIR_INST_KRV* jump = k.add(EU_OP_JUMP);                      // word 7 -> 0
    jump->src[0] = MirKit::imm(0);
    MirKit::jumpTo(jump, first);
    k.seal();
    ASSERT_EQ(scmCodeGenLirFromMir_krv(k.ci(), k.shader()), SCM_OK);
    EXPECT_EQ(field(back->euWord, 12, 18), 0x3FFFDu) << listing(back->euWord, 3);
    EXPECT_EQ(field(self->euWord, 12, 18), 0u) << listing(self->euWord, 4);
    EXPECT_EQ(field(next->euWord, 12, 18), 1u) << listing(next->euWord, 5);
    EXPECT_EQ(field(next->euWord, 40, 5), 1u) << listing(next->euWord, 5);
    EXPECT_EQ(field(jump->euWord, 0, 32), (u32)-7) << listing(jump->euWord, 7);
    SCM_SHADER_INFO_KRV* sh = k.shader();
    ASSERT_EQ(sh->branchCount, 4u);
    EXPECT_EQ(sh->branchCapacity, 10u);
    const PATCH_BRANCH_KRV& r = sh->branchList[2];
    EXPECT_EQ(r.position, 5u);
    EXPECT_EQ(r.origin, 5u);
    EXPECT_EQ(r.target, 6u);
    EXPECT_EQ(r.delayEnd, 6u);
    EXPECT_EQ(r.isJump, 0u);
    EXPECT_EQ(sh->branchList[3].isJump, 1u);
    EXPECT_EQ(sh->branchList[3].target, 0u);
}

TEST(ScmEuEncode, BranchListGrowsAtTheTenthRecord) {
    MirKit k(kPs4);
    SCM_SHADER_INFO_KRV* sh = k.shader();
    ASSERT_EQ(scmInitBranchList(sh), SCM_OK);
    for (u32 i = 1; i <= 9; ++i)
        ASSERT_NE(scmGetNewBranch(sh), nullptr);
    EXPECT_EQ(sh->branchCapacity, 10u);
    PATCH_BRANCH_KRV* tenth = scmGetNewBranch(sh);
    ASSERT_NE(tenth, nullptr);
    EXPECT_EQ(sh->branchCapacity, 20u);
    EXPECT_EQ(tenth, &sh->branchList[9]);
    k.fake().failAt(1);
    for (u32 i = 11; i < 20; ++i)
        ASSERT_NE(scmGetNewBranch(sh), nullptr);
    EXPECT_EQ(scmGetNewBranch(sh), nullptr) << "growing failed";
    EXPECT_EQ(sh->branchCount, 19u);
}

TEST(ScmEuEncode, OutOfMemorySweepOverEncoding) {
    for (uint64_t n = 1;; ++n) {
        MirKit k(kPs4);
        MIR_INST_KRV* a = hwInst(k, EU_OP_FMOV, 1, {hw(2)});
        a->inputSlot = 1;
        a->inputChanOffset = 0;
        MIR_INST_KRV* b = k.branch(EU_OP_B, 7, {hw(0)}, 2, a);
        (void)b;
        k.seal();
        k.fake().failAt(n);
        const i32 r = scmCodeGenLirFromMir_krv(k.ci(), k.shader());
        k.fake().failAt(0);
        if (r == SCM_OK) {
            EXPECT_GT(n, 2u);
            break;
        }
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << n;
        ASSERT_LT(n, 20u);
    }
}

TEST(ScmEuEncode, VectorStartRoundingOnlyForRegistersOfAVectorFile) {
    // A sample, memory or emit word names a register vector by its first
    // enabled channel; an input slot is a number of its own (slot s reads
    // slot s), and an operand without a channel mask reads the register it names.
    for (u32 slot : {1u, 2u, 3u, 5u, 6u}) {
        for (u64 chans : {0ull, 0xEull}) {
            MirKit k(kVs4);
            k.ci()->hwVariant = SCM_HW_VARIANT_PLAIN;   // input slots map to themselves
            MIR_INST_KRV* m = hwInst(k, EU_OP_ILD, 8, {MirKit::of(SCM_MK_V, slot), MirKit::imm(4096)});
            m->auxValue = 3;
            m->mirFlags |= chans << SCM_MIRF_CHAN_SHIFT;
            const u64 w = encode(k, m);
            EXPECT_EQ(field(w, 0, 8), slot) << "channels 0x" << std::hex << chans << ": " << listing(w, 0, kVs4);
        }
    }
    {   // two input loads of one vertex shader are two different words
        MirKit k(kVs4);
        k.ci()->hwVariant = SCM_HW_VARIANT_PLAIN;
        const u64 a = encode(k, hwInst(k, EU_OP_ILD, 8, {MirKit::of(SCM_MK_V, 0), MirKit::imm(4096)}));
        const u64 b = encode(k, hwInst(k, EU_OP_ILD, 12, {MirKit::of(SCM_MK_V, 1), MirKit::imm(4096)}));
        EXPECT_NE(a & 0xFFull, b & 0xFFull) << listing(a, 0, kVs4) << " / " << listing(b, 1, kVs4);
    }
    // The shared-memory reads of the thread-group id: channel c of D read
    // into D.c, no channel mask. Registers 13 and 14 are channels y and z of vector 3.
    for (u32 reg : {12u, 13u, 14u}) {
        MirKit k(kPs4);
        const u64 w = encode(k, hwInst(k, EU_OP_SM_RD_IND, reg, {hw(reg), MirKit::imm(0)}));
        EXPECT_EQ(field(w, 0, 8), reg) << listing(w);
        EXPECT_EQ(field(w, 40, 8), reg) << listing(w);
    }
    {   // an emit of the predefined constant 1.0 (code 1) emits 1.0, not code 0's 0.0
        MirKit k(kPs4);
        MIR_INST_KRV* m = k.add(EU_OP_EMIT, 0, {MirKit::of(SCM_MK_PDC, 1), MirKit::imm(0x31)});
        m->mirFlags |= 0x1ull << SCM_MIRF_CHAN_SHIFT;
        const u64 w = encode(k, m);
        EXPECT_EQ(field(w, 0, 8), 129u) << listing(w);
    }
    {   // a register vector with a channel mask still starts at its first channel
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, EU_OP_SM_RD_IND, 21, {hw(21), MirKit::imm(0)});
        m->mirFlags |= 0x6ull << SCM_MIRF_CHAN_SHIFT;   // y and z
        const u64 w = encode(k, m);
        EXPECT_EQ(field(w, 0, 8), 20u) << listing(w);
    }
}

TEST(ScmEuEncode, ShiftedIntegerImmediateKeepsItsShift) {
    // IADDI with source 0 shifted left by 2 (srcSwapped 2, the index-base
    // additions): the shift in bits 22-27, the immediate in bits 12-21.
    {
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, EU_OP_IADDI, 5, {hw(6), MirKit::imm(0x145)});
        m->srcSwapped = 2;
        const u64 w = encode(k, m);
        EXPECT_EQ(field(w, 12, 10), 0x145u) << listing(w);
        EXPECT_EQ(field(w, 22, 6), 2u) << listing(w);
        EXPECT_EQ(field(w, 0, 8), 6u) << listing(w);
    }
    {   // an immediate beyond the 10-bit field is refused
        MirKit k(kPs4);
        MIR_INST_KRV* m = hwInst(k, EU_OP_IADDI, 5, {hw(6), MirKit::imm(0x400)});
        m->srcSwapped = 2;
        u64 w = 0;
        EXPECT_EQ(scmEncodeMirInst_krv(k.shader(), m, &w), SCM_E_NOTSUPPORTED);
    }
    // The base added when the user is encoded lands in the same 10 bits; a
    // sum beyond them refuses the user. Relative hull-shader output read:
    // base = the first patch-constant register.
    struct Case {
        u32 imm, base;
        bool fits;
    } cases[] = {{0x10, 0x28, true}, {0x3F0, 0x20, false}};
    for (const Case& c : cases) {
        MirKit k(0xFFFC0500u);
        k.shader()->patchConstMap.entry[0][0].reg = static_cast<i32>(c.base);
        MIR_INST_KRV* add = hwInst(k, EU_OP_IADDI, 9, {hw(6), MirKit::imm(c.imm)});
        add->srcSwapped = 2;
        MIR_INST_KRV* user = hwInst(k, EU_OP_FMOV, 1, {MirKit::indexed(SCM_MK_R_I, 0xFFFF, 9, 0, SCM_MK_HW_R)});
        user->src[0].srcFlags |= SCM_SRCF_HS_OUT_REL;
        user->src[0].indexDef = add;
        add->euWord = encode(k, add);
        u64 w = 0;
        const i32 r = scmEncodeMirInst_krv(k.shader(), user, &w);
        if (c.fits) {
            EXPECT_EQ(r, SCM_OK);
            EXPECT_EQ(field(add->euWord, 12, 10), c.imm + c.base) << listing(add->euWord);
            EXPECT_EQ(field(add->euWord, 22, 6), 2u) << listing(add->euWord);
        } else {
            EXPECT_EQ(r, SCM_E_NOTSUPPORTED);
            EXPECT_EQ(field(add->euWord, 12, 10), c.imm) << "left unchanged";
        }
    }
}

TEST(ScmEuEncode, EveryRoutineIsEncodedOnce) {
    // Routines' lists are chained into one shader list: each routine's words
    // follow the one before, once each.
    MirKit k(kPs4, 3);
    std::vector<MIR_INST_KRV*> all;
    for (u32 r = 0; r < 3; ++r)
        for (u32 i = 0; i <= r + 1; ++i)
            all.push_back(hwInst(k, EU_OP_FADD, 4 * r + i, {hw(40 + r), hw(50 + i)}, 2, r));
    k.sealAll();
    for (u32 r = 0; r + 1 < 3; ++r) {
        k.routine(r)->lastMir->next = k.routine(r + 1)->firstMir;
        k.routine(r + 1)->firstMir->prev = k.routine(r)->lastMir;
    }
    ASSERT_EQ(scmCodeGenLirFromMir_krv(k.ci(), k.shader()), SCM_OK);
    EXPECT_EQ(k.shader()->euWordCount, all.size());
    for (u32 i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->euIndex, i);
        EXPECT_EQ(field(all[i]->euWord, 40, 8), all[i]->dstReg) << listing(all[i]->euWord, i);
    }
    STM_SHADER_KRV out;
    memset(&out, 0, sizeof out);
    k.shader()->outputShader = &out;
    ASSERT_EQ(scmSetInstanceCode_krv(k.ci(), k.shader()), SCM_OK);
    ASSERT_EQ(out.codeSize, all.size() * 8u);
    for (u32 i = 0; i < all.size(); ++i)
        EXPECT_EQ(out.code[i], all[i]->euWord) << i;
    scmFreeCompilerMemory_krv(k.ci(), out.code);
}

TEST(ScmEuEncode, SharedMemoryWriteNamesTheRegisterOfItsAddress) {
    // SM_WR_IND value, address, base: the word carries the address in its
    // destination field and the base in source 1. The address is a register
    // the write reads (its definition is the MOVIMM before it), so the field
    // holds that definition's register, whatever register the value has.
    struct Case {
        u32 valueColour, addressColour;
    } cases[] = {{8, 13}, {13, 8}, {5, 0}, {0, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value R" << c.valueColour << ", address R" << c.addressColour);
        MirKit k(kPs4);
        SCM_SHADER_INFO_KRV* sh = k.shader();
        FlowProgram p(k);
        MIR_INST_KRV* value = p.movImm(0, 16, 7);
        MIR_INST_KRV* address = p.movImm(0, 20, 3);
        MIR_INST_KRV* wr = p.emit(0, EU_OP_SM_WR_IND);
        wr->dstKind = SCM_MK_VOID;
        wr->src[0] = MirKit::reg(16);
        wr->src[1] = MirKit::reg(20);
        wr->src[2] = MirKit::imm(0x600);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        ASSERT_EQ(allocateRegisters(sh), SCM_OK);
        const u32 vw = scmFindMirRegNoWeb_krv(sh, 16, value, 0);
        const u32 aw = scmFindMirRegNoWeb_krv(sh, 20, address, 0);
        ASSERT_LT(vw, sh->compileState->webs->count);
        ASSERT_LT(aw, sh->compileState->webs->count);
        ASSERT_NE(vw, aw);
        sh->compileState->webs->webs[vw].color = c.valueColour;
        sh->compileState->webs->webs[aw].color = c.addressColour;
        ASSERT_EQ(scmCodeGenLirFromMir_krv(k.ci(), sh), SCM_OK);
        EXPECT_EQ(field(address->euWord, 40, 8), c.addressColour) << listing(address->euWord);
        const u64 w = wr->euWord;
        EXPECT_EQ(field(w, 32, 8) | field(w, 50, 5) << 8, 0x112Bu) << listing(w);
        EXPECT_EQ(field(w, 40, 8), c.addressColour) << listing(w);
        EXPECT_EQ(field(w, 48, 2), 0u) << listing(w);
        EXPECT_EQ(field(w, 0, 8), c.valueColour) << listing(w);
        EXPECT_EQ(field(w, 8, 2), 0u) << listing(w);
    }
}

// A write through an index reads its index register: the word's destination
// field names the register the index's web was coloured with, not one of the
// registers the write may reach (their webs hold other colours). Every web
// gets a colour of its own here, so a wrong lookup shows as another number.
TEST(ScmEuEncode, IndexedWriteNamesItsIndexRegister) {
    struct Case {
        const char* what;
        u32 version;
        bool hullPhase;
    } cases[] = {{"vertex shader output o[r]", kVs4, false}, {"hull-shader phase output o[r].x", 0xFFFC0500u, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphFixture f(SCM_CLASS_CRF, c.version);
        SCM_SHADER_INFO_KRV* sh = f.kit.shader();
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        if (c.hullPhase) {
            s->hsLastGroup = 1;
            scmBitSet(s->hsOutBitsA, 0u);
            scmBitSet(s->hsOutBitsA, 4u);
        } else {
            sh->firstOutputGroup = 0;
            sh->lastOutputGroup = 1;
        }
        f.load(48);
        MIR_INST_KRV* index = f.load(40);
        MIR_INST_KRV* w = f.program.alu(0, 40, 48);   // o[r40] = r48
        w->opcode = EU_OP_FMOV;
        w->dstKind = SCM_MK_R_I;
        if (c.hullPhase)
            w->dstFlags = SCM_DSTF_HS_REL | SCM_DSTF_HS_FORK;
        f.program.alu(0, SCM_REG_OUTPUT_BASE + 8, c.hullPhase ? SCM_REG_HS_OUTPUT_BASE : SCM_REG_OUTPUT_BASE);
        ASSERT_EQ(f.build(), SCM_OK);
        for (u32 k = 0; k < s->webs->count; ++k)
            s->webs->webs[k].color = 8u + 4u * k;
        const u32 web = scmFindMirRegNoWeb_krv(sh, 40, index, 0);
        ASSERT_LT(web, s->webs->count);
        u64 word = 0;
        ASSERT_EQ(scmEncodeMirInst_krv(sh, w, &word), SCM_OK);
        EXPECT_EQ(field(word, 40, 8), s->webs->webs[web].color) << listing(word, 0, c.version);
        EXPECT_EQ(field(word, 48, 2), 1u) << listing(word, 0, c.version);
    }
}
