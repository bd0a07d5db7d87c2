// The kit's interpreters on the indexed stage-output emit, the emit that
// carries no data, and the per-thread scratch memory (hand-made EU words and
// MIR): EMIT_IO sends its vector with the element index its bits 12-19 name;
// an emit whose control lacks the data-valid bit (16) sends no channel
// values and reads no register, at both levels, while one with it reads its
// source as before; ITMS and ITML move dwords by address, an ITML through a
// register adding four dwords per element.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/eu_interpreter.h"
#include "kit/eu_words.h"
#include "kit/scm_test_kit.h"
#include "scm_internal.h"

using namespace scmkit;
using namespace scmkit::euwords;

namespace {

// EMIT_IO (EMITCUT_IO with `cut`) of the vector starting at register
// `vector`, `channels` repetitions, the element index in register `index`
// (bits 12-19), the control in bits 22-31.
uint64_t emitIo(uint32_t vector, uint32_t index, uint32_t control, uint32_t channels, bool cut = false) {
    return (word(cut ? "EMITCUT_IO" : "EMIT_IO", 240, vector, 0, 2) & ~(0xFFFFFull << 12)) | (uint64_t(index) << 12) |
           (uint64_t(control) << 22) | (uint64_t(channels - 1) << 60);
}

// EMIT of register `reg` with the control as its short immediate.
uint64_t emit(uint32_t reg, uint32_t control, uint32_t channels = 1) {
    return (word("EMIT", 240, reg, 0, 2) & ~(0xFFFFull << 12)) | (uint64_t(control) << 12) |
           (uint64_t(channels - 1) << 60);
}

// ITMS of register `value` (`channels` repetitions) to dword address `address`.
uint64_t itms(uint32_t value, uint32_t address, uint32_t channels = 1) {
    return (word("ITMS", 240, value, 0, 2) & ~(0xFFFFull << 12)) | (uint64_t(address) << 12) |
           (uint64_t(channels - 1) << 60);
}

// ITML into `dst` from `address` plus, with `element` not 240, four dwords per
// unit of the register `element` holds (bit 29: through a register).
uint64_t itml(uint32_t dst, uint32_t address, uint32_t element = 240, uint32_t channels = 1) {
    const bool viaRegister = element != 240;
    return (word("ITML", dst, element, 0, 0, viaRegister ? 0u : 2u) & ~(0xFFFFull << 12)) | (uint64_t(address) << 12) |
           (uint64_t(viaRegister) << 29) | (uint64_t(channels - 1) << 60);
}

}  // namespace

TEST(ScmEuEmitScratch, EmitIoSendsItsVectorWithTheElementIndex) {
    // R4..R7 = 11, 12, 13, 14; the element index R9 = 2. The hull
    // pass-through's emit: control 17 (x first, data valid), four channels.
    for (bool cut : {false, true}) {
        EuInterpreter eu;
        ASSERT_TRUE(eu.run({movImm(4, 11), movImm(5, 12), movImm(6, 13), movImm(7, 14), movImm(9, 2),
                            emitIo(4, 9, 17, 4, cut), endJump()}))
            << eu.error;
        ASSERT_EQ(eu.events.size(), 1u);
        EXPECT_EQ(eu.events[0].opcode, cut ? 0x8012180Du : 0x8012180Cu);
        EXPECT_EQ(eu.events[0].values, (std::vector<uint32_t>{11, 12, 13, 14, 17, 2}));
    }
    // From channel z (control 4 | 16), two channels: R6, R7.
    EuInterpreter z;
    ASSERT_TRUE(z.run({movImm(6, 3), movImm(7, 4), movImm(1, 5), emitIo(4, 1, 20, 2), endJump()})) << z.error;
    ASSERT_EQ(z.events.size(), 1u);
    EXPECT_EQ(z.events[0].values, (std::vector<uint32_t>{3, 4, 20, 5}));
    // An element index nothing wrote is refused with the word.
    EuInterpreter bad;
    EXPECT_FALSE(bad.run({movImm(4, 1), emitIo(4, 9, 17, 1), endJump()}));
    EXPECT_NE(bad.error.find("word 1"), std::string::npos) << bad.error;
    EXPECT_NE(bad.error.find("element index R9"), std::string::npos) << bad.error;
}

TEST(ScmEuEmitScratch, AnEmitWithoutTheDataValidBitSendsNoValues) {
    // R12 never written: control 33 (x, last, no data) runs and sends only
    // its control; 49 (x, last, data) and 17 read R12 and are refused.
    EuInterpreter closing;
    ASSERT_TRUE(closing.run({emit(12, 33, 4), endJump()})) << closing.error;
    ASSERT_EQ(closing.events.size(), 1u);
    EXPECT_EQ(closing.events[0].values, (std::vector<uint32_t>{33}));
    for (uint32_t control : {49u, 17u}) {
        EuInterpreter eu;
        EXPECT_FALSE(eu.run({emit(12, control), endJump()})) << control;
        EXPECT_NE(eu.error.find("R12, which nothing wrote"), std::string::npos) << eu.error;
    }
    // With R12 written the data emit sends it.
    EuInterpreter data;
    ASSERT_TRUE(data.run({movImm(12, 77), emit(12, 49), endJump()})) << data.error;
    ASSERT_EQ(data.events.size(), 1u);
    EXPECT_EQ(data.events[0].values, (std::vector<uint32_t>{77, 49}));
    // The rule is the stage outputs' only: a pixel emit's control is not read so.
    EXPECT_FALSE(mirEmitCarriesData(0x1800u, 33u));
    EXPECT_FALSE(mirEmitCarriesData(0x180Cu, 1u));
    EXPECT_TRUE(mirEmitCarriesData(0x180Cu, 17u));
    EXPECT_TRUE(mirEmitCarriesData(0x1805u, 0u));
}

TEST(ScmEuEmitScratch, TheMirEmitWithoutTheDataValidBitReadsNoSource) {
    // EMIT r[40] (never written), control 33: one event of the control
    // alone; with control 49 the read of r[40] fails the run.
    for (uint32_t control : {33u, 49u}) {
        MirKit kit;
        MIR_INST_KRV* e = kit.add(EU_OP_EMIT, 2);
        e->src[0] = MirKit::reg(40);
        e->src[1] = MirKit::imm(control);
        e->mirFlags = (e->mirFlags & ~SCM_MIRF_CHAN_MASK) | (1ull << SCM_MIRF_CHAN_SHIFT);
        kit.seal();
        MirInterpreter in;
        const bool ok = in.runRoutine(kit.shader());
        if (control == 33) {
            ASSERT_TRUE(ok) << in.error;
            ASSERT_EQ(in.events.size(), 1u);
            EXPECT_EQ(in.events[0].values, (std::vector<uint32_t>{33}));
        } else {
            EXPECT_FALSE(ok);
        }
    }
}

TEST(ScmEuEmitScratch, ScratchStoresAndLoadsMoveDwordsByAddress) {
    // R0..R3 = 5, 6, 7, 8 stored at dwords 24..27 (element 6 of scratch
    // arrays), R8 = 1: ITML.2 R12 <- [16 + 4 x R8] reads dwords 20, 21 (not
    // yet stored: R12 and R13 hold nothing, so the FADD reading R13 writes
    // poison),
    // ITML.2 R12 <- [20 + 4 x R8] dwords 24, 25; the immediate form [26]
    // dword 26.
    const std::vector<uint64_t> head = {movImm(0, 5), movImm(1, 6), movImm(2, 7), movImm(3, 8), movImm(8, 1),
                                        itms(0, 24, 4)};
    std::vector<uint64_t> code = head;
    code.insert(code.end(), {itml(12, 20, 8, 2), itml(14, 26), endJump()});
    EuInterpreter eu;
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(12), 5u);
    EXPECT_EQ(eu.getR(13), 6u);
    EXPECT_EQ(eu.getR(14), 7u);
    std::vector<uint64_t> early = head;
    early.insert(early.end(), {movImm(13, 1), itml(12, 16, 8, 2), word("FADD", 4, 0, 13), endJump()});
    EuInterpreter missing;
    EXPECT_TRUE(missing.run(early)) << missing.error;
    EXPECT_FALSE(missing.hasR(12));
    EXPECT_FALSE(missing.hasR(4));
    ASSERT_EQ(missing.lane(0).rPoison.count(4), 1u);
    EXPECT_NE(missing.lane(0).rPoison.at(4).find("word 8 reads R13, which nothing wrote"), std::string::npos)
        << missing.lane(0).rPoison.at(4);
}

TEST(ScmEuEmitScratch, ASavedRegisterThatHeldNothingIsRestoredAsNothing) {
    // Written registers swap through dwords 3 and 4; R20 never written:
    // saving it and restoring it leaves it unwritten (a later read takes
    // poison); a
    // store whose address register the word cannot name (bit 29) is refused.
    EuInterpreter eu;
    ASSERT_TRUE(eu.run({movImm(20, 1), itms(20, 3), movImm(21, 9), itms(21, 4), itml(20, 4), itml(21, 3), endJump()}))
        << eu.error;
    EXPECT_EQ(eu.getR(20), 9u);
    EXPECT_EQ(eu.getR(21), 1u);
    EuInterpreter nothing;
    ASSERT_TRUE(nothing.run({itms(20, 0), movImm(20, 4), itml(20, 0), endJump()})) << nothing.error;
    EXPECT_FALSE(nothing.hasR(20));
    EuInterpreter later;
    EXPECT_TRUE(later.run({itms(20, 0), movImm(20, 4), itml(20, 0), word("FADD", 4, 20, 20), endJump()}))
        << later.error;
    EXPECT_FALSE(later.hasR(4));
    ASSERT_EQ(later.lane(0).rPoison.count(4), 1u);
    EXPECT_NE(later.lane(0).rPoison.at(4).find("word 3 reads R20, which nothing wrote"), std::string::npos)
        << later.lane(0).rPoison.at(4);
    EuInterpreter through;
    EXPECT_FALSE(through.run({movImm(0, 1), itms(0, 0) | (1ull << 29), endJump()}));
    EXPECT_NE(through.error.find("address register"), std::string::npos) << through.error;
}

TEST(ScmEuEmitScratch, TheMirScratchAccessesAddressFourDwordsPerElement) {
    // As the array patches make them: element 3, channel y of an array at
    // scratch base 0 is dword 4 x 3 + 1 = 13. A store through a base
    // register holding 0 with offset 13, then a load through a register
    // holding the element index 3 with offset 1 (the channel) reads it back;
    // a load of element 3 at offset 0 reads dword 12, which nothing stored.
    for (uint32_t offset : {1u, 0u}) {
        MirKit kit;
        kit.add(EU_OP_MOVIMM, 8, {MirKit::imm(0)});
        kit.add(EU_OP_MOVIMM, 9, {MirKit::imm(3)});
        kit.add(EU_OP_MOVIMM, 40, {MirKit::imm(0x1234)});
        MIR_INST_KRV* st = kit.add(EU_OP_ITMS, 2);
        st->dstKind = SCM_MK_R;
        st->dstReg = 8;
        st->src[0] = MirKit::reg(40);
        st->src[1] = MirKit::imm(13);
        kit.add(EU_OP_ITML, 44, {MirKit::reg(9), MirKit::imm(offset)});
        kit.seal();
        MirInterpreter in;
        const bool ok = in.runRoutine(kit.shader());
        if (offset == 1) {
            ASSERT_TRUE(ok) << in.error;
            EXPECT_EQ(in.get(44), 0x1234u);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(in.error.find("scratch address 0xc"), std::string::npos) << in.error;
        }
    }
}
