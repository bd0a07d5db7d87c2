// The patch rows on code they were not written for: random words through
// every row of every stage stay inside their buffers and either patch or
// refuse cleanly; an out-of-memory sweep over a recompile that grows the
// code through many rows leaves nothing allocated.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "patch_test_util.h"

using namespace scmkit;

namespace {

// A random word that is, one time in two, one of the opcodes the rows look for.
u64 randomWord(std::mt19937_64& rng) {
    // Purely random bits would seldom hit these opcodes, and most words would then pass through
    // the rows without reaching their rewriting code.
    static const u32 kOps[] = {0x1808, 0x1807, 0x1805, 0x1800, 0xF00, 0xF14, 0xFF0, 0x1100, 0x1104,
                               0x1900, 0x0D02, 0x0D03, 0x0C00, 0x1400, 0x000,  0x800,  0xC04,  0x1F00};
    u64 w = rng();
    if (rng() & 1u) {
        u32 op = kOps[rng() % (sizeof kOps / sizeof kOps[0])];
        // The opcode is split: its low byte goes to bits 32-39 and the rest to bits 50-54, so
        // 0x1808 puts 0x08 and 0x18 there. The other bits stay random, which gives known opcodes
        // with arbitrary operands.
        w = (w & ~((0xFFull << 32) | (0x1Full << 50))) | ((u64)(op & 0xFFu) << 32) | ((u64)(op >> 8) << 50);
    }
    return w;
}

// About a third of the channels are marked used. The slot and channel counts are drawn separately
// and need not agree with the entries, so the rows also meet inconsistent maps.
void fillMaps(std::mt19937_64& rng, INPUT_MAPPING_KRV& m) {
    for (u32 g = 0; g < SCM_IO_SLOTS; ++g) {
        for (u32 c = 0; c < 4; ++c) {
            if (rng() % 3u == 0) {
                m.entry[g][c].flags = SCM_IOF_USED;
                m.entry[g][c].usage = (u32)(rng() % 24u);
                m.entry[g][c].reg = (i32)(rng() % 128u);
                // The mask has 32 bits and there are slots from 32 up; shifting by those numbers
                // would be undefined.
                if (g < 32)
                    m.directReadMask |= 1u << g;
            }
        }
    }
    m.usedSlots = (u32)(rng() % 37u);
    m.usedChannels = 4u * (u32)(rng() % 9u);
}

}  // namespace

TEST(ScmPatchRandom, EveryRowOnRandomCodeStaysInBounds) {
    const u32 versions[] = {0xFFFF0200u, 0xFFFF0300u, 0xFFFF0104u, 0xFFFE0300u, 0xFFFD0400u, 0xFFFC0500u,
                            0xFFFB0500u};
    // The fixed seed makes the round number in a failure message enough to reproduce it, as long
    // as the order of the draws is kept. An added or removed draw changes all the data that
    // follows it.
    std::mt19937_64 rng(24);
    for (u32 round = 0; round < 300; ++round) {
        const u32 version = versions[round % (sizeof versions / sizeof versions[0])];
        std::vector<u64> words(1u + rng() % 40u);
        for (u64& w : words)
            w = randomWord(rng);
        // Branch words at random places of the code (a branch list names them).
        std::vector<PATCH_BRANCH_KRV> branches;
        for (u32 b = 0; b < 3; ++b) {
            // A target may equal the number of words, which is the index the end word gets further
            // down. Adding that word after the branches also keeps them from overwriting it.
            u32 at = (u32)(rng() % words.size()), to = (u32)(rng() % (words.size() + 1u));
            words[at] = euOp(0x1900) | (words[at] & 0xFFFu);
            branches.push_back({at, to, at, at, 0, 0, 0, 0});
        }
        words.push_back(SCM_EU_END_WORD);
        Patching p(version, words);
        Patching vs(0xFFFE0300u);
        p.fake.ci.hwVariant = (rng() & 1u) ? SCM_HW_VARIANT_PLAIN : 1u;
        p.fake.ci.apiVersion = (rng() & 1u) ? 0x40000u : 0u;
        p.fake.ci.edgeFlagInline = (u32)(rng() & 1u);
        p.sh->tempRegCount = (u32)(rng() % 64u);
        p.sh->resourceMask = (u32)rng();
        p.sh->rtWriteMask = (u32)(rng() & 0xFFu);
        p.sh->maxPredReg = (u32)(rng() % 8u);
        p.sh->predRegLimit = (u32)(rng() % 8u);
        p.sh->gsInputVertices = (u32)(rng() % 7u);
        p.sh->gsPrimBits = (u16)rng();
        p.sh->patchInfo.dsRemoveMask = (u32)rng();
        p.sh->patchInfo.linkRemoveMask = (u32)rng();
        fillMaps(rng, p.sh->inputMap);
        fillMaps(rng, p.compiled->inputMap);
        fillMaps(rng, p.compiled->outputMap);
        fillMaps(rng, vs.compiled->outputMap);
        p.args.vsInfo = vs.sh.get();
        // Filling the state byte by byte reaches unnamed bits and contradictory settings that
        // field assignments would miss.
        for (u8* b = (u8*)&p.psOut; b < (u8*)(&p.psOut + 1); ++b)
            *b = (u8)rng();
        for (u8* b = (u8*)&p.vsOut; b < (u8*)(&p.vsOut + 1); ++b)
            *b = (u8)rng();
        for (u8* b = (u8*)&p.gsOut; b < (u8*)(&p.gsOut + 1); ++b)
            *b = (u8)rng();
        p.vsIn = p.vsOut;
        p.sh->branchList = branches.data();
        p.sh->branchCount = (u32)branches.size();
        const u32 mask = (u32)rng();
        u32 r = p.runMask(mask);
        // No allocation is made to fail here, so an out-of-memory result counts as a failure too.
        EXPECT_TRUE(r == 0 || r == (u32)SCM_E_PATCH) << "round " << round << " result " << r;
        if (r == 0) {
            EXPECT_EQ(p.fresh->code[p.fresh->codeSize / 8u - 1u], SCM_EU_END_WORD) << round;
        } else {
            // After a refusal the shader must still point at its original compiled instance, not
            // at the half-built one.
            EXPECT_EQ(p.sh->instance, p.compiled.get()) << round;
        }
        p.freeResult();
        p.sh->branchList = nullptr;
        p.sh->branchCount = 0;
        EXPECT_EQ(p.fake.liveBlocks(), 0u) << round;
    }
}

TEST(ScmPatchRandom, OutOfMemorySweepOverManyRows) {
    const u64 emitclr = euOp(0x1808) | (1ull << 16) | (1ull << 17) | (0xFull << 12) | 8 | (3ull << 60);
    const u64 emitalpha = euOp(0x1807) | (1ull << 16) | (1ull << 12) | 11;
    const u64 samp = euOp(0xF00) | (4ull << 40) | 4 | (0xFull << 12) | (1ull << 60);
    PATCH_BRANCH_KRV kept[1] = {{0, 3, 0, 0, 0, 0, 0, 0}};
    // The loop has no condition of its own: it ends at the first n for which the recompile
    // succeeds. A new fixture for each n keeps one failure from affecting the next.
    for (u64 n = 1;; ++n) {
        Patching p(0xFFFF0200u, {euOp(0x1900) | (3ull << 12), samp, emitalpha, emitclr, SCM_EU_END_WORD});
        p.sh->tempRegCount = 12;
        p.sh->resourceMask = 1;
        p.sh->branchList = kept;
        p.sh->branchCount = 1;
        // Each row selected below needs its state switched on, otherwise it would do nothing and
        // its allocations would not be swept.
        p.psOut.alphaFog = SCM_PSK_ALPHATEST | (4u << 1) | (3u << SCM_PSK_FOG_SHIFT) | SCM_PSK_GAMMA;
        p.psOut.yuy2Mask = 1;
        p.psOut.texPostConvMask = 1;
        p.psOut.word0 = SCM_PSK_POLYSTIPPLE | SCM_PSK_AALINE;
        p.sh->patchInfo.wordEstimate = 4;   // far too small: every row grows the buffer
        p.fake.failAt(n);
        u32 r = p.run((1u << 4) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 12) | (1u << 14) | (1u << 16) |
                      (1u << 17));
        p.sh->branchList = nullptr;
        p.sh->branchCount = 0;
        if (r == 0) {
            // Success before the fifth attempt would mean too few allocations to have exercised
            // the growth through several rows.
            EXPECT_GT(n, 4u);
            p.freeResult();
            EXPECT_EQ(p.fake.liveBlocks(), 0u);
            break;
        }
        EXPECT_EQ(r, (u32)SCM_E_OUTOFMEMORY) << n;
        EXPECT_EQ(p.sh->instance, p.compiled.get()) << n;
        EXPECT_EQ(p.fresh->code, nullptr) << n;
        // Checked without calling freeResult first, so the failed recompile must have released its
        // blocks itself.
        EXPECT_EQ(p.fake.liveBlocks(), 0u) << n;
        // Stops the sweep if the recompile fails however late the failure is placed, which would
        // otherwise loop forever.
        ASSERT_LT(n, 40u);
    }
}
