// The MIR interpreter's pixel-shader model, on hand-made MIR: the live-pixel
// mask p[6144] (P7 at EU level) starts true and takes what a discard writes
// to it, so the mask emit and every instruction guarded by the mask see the
// kill, as the EU code does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/mir_compare.h"
#include "kit/mir_interpreter.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

constexpr uint32_t kLiveMask = SCM_PRED_ALWAYS;   // p[6144]
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

MIR_SRC_REG R(uint32_t r) { return MirKit::reg(r); }
MIR_SRC_REG I(uint32_t v) { return MirKit::imm(v); }

}  // namespace

TEST(ScmMirPixel, ADiscardClearsTheLiveMaskThatTheMaskEmitAndGuardedWordsRead) {
    // discard_nz r8.x as the translators build it: p[4102] = (r8 == 0);
    // p[6144] = p[6144] AND p[4102]; EMITMSK p[6144]; then a colour move
    // guarded by the mask (r40 = 2.0) and one that is not (r44 = 3.0).
    struct Row {
        const char* what;
        bool discard;    // the discard sequence is there
        uint32_t r8;     // the value tested
        uint32_t mask;   // the mask the emit must see
    };
    const Row rows[] = {
        {"no discard: the mask starts true", false, 5u, kAllOnes},
        {"discard_nz of 0 keeps the pixel", true, 0u, kAllOnes},
        {"discard_nz of 5 kills it", true, 5u, 0u},
        {"discard_nz of 0x80000000 kills it (the raw bits are tested)", true, 0x80000000u, 0u},
    };
    for (const Row& row : rows) {
        MirKit kit;
        if (row.discard) {
            MIR_INST_KRV* test = kit.add(EU_OP_ICMPI, 4102, {R(8), I(0)}, 2);
            test->dstKind = SCM_MK_P;
            test->compareMode = SCM_CMP_EQ;
            MIR_INST_KRV* live = kit.add(EU_OP_AND, kLiveMask, {MirKit::pred(kLiveMask), MirKit::pred(4102)}, 2);
            live->dstKind = SCM_MK_P;
        }
        kit.add(EU_OP_EMITMSK, 0, {MirKit::pred(kLiveMask), I(48)}, 2)->dstKind = SCM_MK_VOID;
        MIR_INST_KRV* guarded = kit.add(EU_OP_FMOV, 40, {MirKit::immf(2.0f)}, 2);
        guarded->pred[0] = {kLiveMask, 1, 0};
        kit.add(EU_OP_FMOV, 44, {MirKit::immf(3.0f)}, 2);
        kit.seal();
        MirInterpreter in;
        in.set(8, row.r8);
        ASSERT_TRUE(in.runRoutine(kit.shader())) << row.what << ": " << in.error << "\n"
                                                 << mirProgramListing(kit.shader());
        ASSERT_EQ(in.events.size(), 1u) << row.what;
        EXPECT_EQ(in.events[0].opcode, EU_OP_EMITMSK) << row.what;
        ASSERT_FALSE(in.events[0].values.empty()) << row.what;
        EXPECT_EQ(in.events[0].values[0], row.mask) << row.what;
        EXPECT_EQ(in.has(40), row.mask != 0) << row.what << ": the move guarded by the mask";
        EXPECT_EQ(in.getf(44), 3.0f) << row.what << ": the move no mask guards";
    }
}

TEST(ScmMirPixel, TheTakenBranchPredicateStaysTrueWhateverIsWrittenToIt) {
    // p[6148], the predicate of the always-taken branches, is no register:
    // a write to it leaves its reads true (a word guarded by it runs).
    MirKit kit;
    MIR_INST_KRV* clear = kit.add(EU_OP_ICMPI, SCM_PRED_TAKEN_BRANCH, {R(8), I(0)}, 2);
    clear->dstKind = SCM_MK_P;
    clear->compareMode = SCM_CMP_EQ;
    MIR_INST_KRV* guarded = kit.add(EU_OP_FMOV, 40, {MirKit::immf(2.0f)}, 2);
    guarded->pred[0] = {SCM_PRED_TAKEN_BRANCH, 1, 0};
    kit.seal();
    MirInterpreter in;
    in.set(8, 5u);   // the compare writes false
    ASSERT_TRUE(in.runRoutine(kit.shader())) << in.error;
    EXPECT_EQ(in.getf(40), 2.0f);
}
