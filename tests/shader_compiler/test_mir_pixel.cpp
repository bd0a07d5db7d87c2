// The MIR interpreter's pixel-shader model, on hand-made MIR: the live-pixel
// mask p[6144] (P7 at EU level) starts true and takes what a discard writes
// to it, so the mask emit and every instruction guarded by the mask see the
// kill, as the EU code does; and the runs in 2x2 quads (mir_quad.h), whose
// derivatives read the other lanes' values, worked out here from each
// lane's own input value and the quad's layout.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/mir_compare.h"
#include "kit/mir_interpreter.h"
#include "kit/mir_quad.h"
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

namespace {

// The lane that lane `lane` reads through a DEALI selector.
uint32_t dealFrom(uint32_t selector, uint32_t lane) { return (selector >> (2u * lane)) & 3u; }

constexpr uint32_t kSwapX = 0xB1u;   // lane i reads lane i ^ 1: 1, 0, 3, 2
constexpr uint32_t kSwapY = 0x4Eu;   // lane i reads lane i ^ 2: 2, 3, 0, 1

}  // namespace

TEST(ScmMirQuad, DerivativesReadTheOtherLanesOfTheQuadAlsoThroughAChain) {
    // r12 = deal(r8, swap x); r16 = r12 - r8 (the horizontal difference);
    // r20 = deal(r16, swap y): lane i gets the difference of lane i ^ 2,
    // which exists only once that lane's first DEALI read its neighbour.
    MirKit kit;
    kit.add(EU_OP_DEALI, 12, {R(8), I(kSwapX)}, 2);
    kit.add(EU_OP_ISUB, 16, {R(12), R(8)}, 2);
    kit.add(EU_OP_DEALI, 20, {R(16), I(kSwapY)}, 2);
    kit.seal();
    MirCompareOptions o;
    o.inputSets = 16;
    o.liveOut = {{SCM_MK_R, 16}, {SCM_MK_R, 20}};
    const std::vector<MirRunRecord> runs = mirRecordQuadRuns(kit.shader(), o);
    ASSERT_EQ(runs.size(), 16u);
    for (uint32_t q = 0; q < 4; ++q) {
        uint32_t v[4], d[4];
        for (uint32_t i = 0; i < 4; ++i)
            v[i] = mirInputValue(static_cast<int>(4 * q + i), SCM_MK_R, 8);
        for (uint32_t i = 0; i < 4; ++i)
            d[i] = v[dealFrom(kSwapX, i)] - v[i];
        for (uint32_t i = 0; i < 4; ++i) {
            const MirRunRecord& r = runs[4 * q + i];
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.quadLanes, 4u) << "quad " << q;
            EXPECT_EQ(r.values.at({SCM_MK_R, 16}), d[i]) << "quad " << q << " lane " << i;
            EXPECT_EQ(r.values.at({SCM_MK_R, 20}), d[dealFrom(kSwapY, i)]) << "quad " << q << " lane " << i;
        }
    }
}

TEST(ScmMirQuad, ADerivativeSomeLanesSkipRunsEachLaneAlone) {
    // deal(r8, swap x) guarded by p[p]: where the predicate differs in the
    // lanes of a quad, a lane reads a neighbour that never ran it, and the
    // quad runs its lanes alone (the single-lane model); where it is the
    // same in all four, the quad's lanes read each other.
    uint32_t pred = 0;
    bool mixed = false, uniform = false;
    auto split = [](uint32_t p, uint32_t q) {
        uint32_t on = 0;
        for (uint32_t i = 0; i < 4; ++i)
            on += mirInputValue(static_cast<int>(4 * q + i), SCM_MK_P, p) != 0 ? 1u : 0u;
        return on != 0 && on != 4;
    };
    for (uint32_t p = 4100; p < 4164 && !(mixed && uniform); ++p) {
        mixed = uniform = false;
        for (uint32_t q = 0; q < 4; ++q)
            (split(p, q) ? mixed : uniform) = true;
        pred = p;
    }
    ASSERT_TRUE(mixed && uniform) << "no predicate splits some quads and not others";
    MirKit kit;
    kit.add(EU_OP_DEALI, 12, {R(8), I(kSwapX)}, 2)->pred[0] = {pred, 1, 0};
    kit.seal();
    MirCompareOptions o;
    o.inputSets = 16;
    o.liveOut = {{SCM_MK_R, 12}};
    const std::vector<MirRunRecord> runs = mirRecordQuadRuns(kit.shader(), o);
    ASSERT_EQ(runs.size(), 16u);
    for (uint32_t q = 0; q < 4; ++q) {
        for (uint32_t i = 0; i < 4; ++i) {
            const MirRunRecord& r = runs[4 * q + i];
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.quadLanes, split(pred, q) ? 1u : 4u) << "quad " << q << " lane " << i;
            const bool ran = mirInputValue(static_cast<int>(4 * q + i), SCM_MK_P, pred) != 0;
            if (ran && !split(pred, q)) {
                EXPECT_EQ(r.values.at({SCM_MK_R, 12}),
                          mirInputValue(static_cast<int>(4 * q + dealFrom(kSwapX, i)), SCM_MK_R, 8));
            }
        }
    }
}
