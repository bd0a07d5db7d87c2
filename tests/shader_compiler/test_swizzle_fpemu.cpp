// Swizzles, write masks, modifier merging, short-immediate ranges, and the
// float emulation of constant evaluation (bit patterns).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kit/scm_test_kit.h"

using namespace scmkit;

// A packed swizzle holds two bits per lane, x lowest. The channels of the mask fill the lanes in
// ascending order and the last one repeats: mask 6 (y, z) gives y, z, z, z, that is 1 | 2<<2 |
// 2<<4 | 2<<6 = 0xA9. Mask bits above the low four are dropped, so 0x1F gives the same as 15.
TEST(ScmSwizzle, WriteMaskToPackedSwizzle) {
    struct Case {
        u32 mask, packed;
    } cases[] = {{0, 0}, {15, 0xE4}, {5, 0xA8}, {8, 0xFF}, {6, 0xA9}, {1, 0x00}, {3, 0x54}, {12, 0xFE}, {0x1F, 0xE4}};
    for (const Case& c : cases)
        EXPECT_EQ(scmWriteMaskToSwizzle_krv(c.mask), c.packed) << c.mask;
    // The round trip starts at 1 because mask 0 and mask 1 share the packed value 0, which reads
    // back as 1.
    for (u32 m = 1; m < 16; ++m)
        EXPECT_EQ(scmPackedSwizzleToWriteMask_krv(scmWriteMaskToSwizzle_krv(m)), m) << m;
}

TEST(ScmSwizzle, MasksFromSwizzlesAndRepeats) {
    u32 xxzz[4] = {0, 0, 2, 2}, wzyx[4] = {3, 2, 1, 0}, id[4] = {0, 1, 2, 3}, big[4] = {4, 5, 6, 7};
    EXPECT_EQ(scmSwizzleToWriteMask_krv(xxzz), 5u);
    EXPECT_EQ(scmSwizzleToWriteMask_krv(big), 15u);   // entries are taken & 3
    // The mask selects lanes of the swizzle, and the result names the channels those lanes read:
    // lanes 0 and 1 of wzyx read w and z, hence 8 | 4.
    EXPECT_EQ(scmMaskedSwizzleToWriteMask_krv(wzyx, 0x3), 0xCu);
    EXPECT_EQ(scmMaskedSwizzleToWriteMask_krv(wzyx, 0), 0u);
    EXPECT_EQ(scmHirSrcNeedsSwizzle_krv(15, id), 0u);
    // A swizzle is needed when a lane in the mask reads a channel other than its own. Lane 0 of
    // xxzz reads x, so mask 1 needs none, while lane 1 also reads x, so mask 2 does.
    EXPECT_EQ(scmHirSrcNeedsSwizzle_krv(0x9, wzyx), 1u);
    EXPECT_EQ(scmHirSrcNeedsSwizzle_krv(0x1, xxzz), 0u);
    EXPECT_EQ(scmHirSrcNeedsSwizzle_krv(0x2, xxzz), 1u);
    // The repeat is the index of the highest set bit among the low four: 9 gives 3, and 0x17
    // counts as 7 and gives 2.
    struct Case {
        u32 mask, repeat;
    } rep[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {6, 2}, {8, 3}, {9, 3}, {15, 3}, {0x17, 2}};
    for (const Case& c : rep)
        EXPECT_EQ(scmMask2Repeat_krv(c.mask), c.repeat) << c.mask;
    // The way back yields every channel up to the repeat, so a mask with gaps is not restored: 9
    // becomes 3, then 15.
    for (u32 r = 0; r < 4; ++r)
        EXPECT_EQ(scmRepeat2Mask_krv(r), (2u << r) - 1) << r;
}

// Modifiers are coded 0 none, 1 negate, 2 absolute, 3 negated absolute. The old modifier acts
// outside the merged one: old negate over a negated absolute is -(-|x|) = |x|, so 2, and an old
// absolute swallows any sign beneath it.
TEST(ScmModifiers, MergeTable) {
    // Rows: old modifier; columns: negate, absolute, negated absolute merged on top.
    const u32 want[4][3] = {{1, 2, 3}, {0, 3, 2}, {2, 2, 2}, {3, 3, 3}};
    u32 (*merge[3])(MIR_INST_KRV*, u32) = {scmMergeNegateModifier, scmMergeAbsoluteModifier,
                                           scmMergeNegAbsoluteModifier};
    for (u32 old = 0; old < 4; ++old) {
        for (u32 k = 0; k < 3; ++k) {
            MIR_INST_KRV m;
            std::memset(&m, 0, sizeof(m));
            m.src[1].modifier = old;
            // The merge returns the modifier from before the change, and must leave the other
            // operand alone.
            EXPECT_EQ(merge[k](&m, 1), old);
            EXPECT_EQ(m.src[1].modifier, want[old][k]) << old << " " << k;
            EXPECT_EQ(m.src[0].modifier, 0u);
        }
    }
}

// An n-bit field takes up to 2^n - 1, or 2^(n-1) - 1 for a signed instruction: 1023 and 511 at ten
// bits, 8191 and 4095 for compares, 65535 and 32767 for shifts. AND keeps 1023 even when flagged
// signed. Opcodes without a short form, such as FADD, accept just 0.
TEST(ScmImmediates, ShortImmediateRanges) {
    struct Case {
        u32 opcode;
        bool isSigned;
        u32 value;
        u32 exceeds;
    } cases[] = {
        {EU_OP_IADD, false, 1023, 0}, {EU_OP_IADD, false, 1024, 1}, {EU_OP_IADD, true, 511, 0},
        {EU_OP_IADD, true, 512, 1},   {EU_OP_IMUL16I, true, 600, 1}, {EU_OP_ISUBCI, false, 1000, 0},
        {EU_OP_AND, true, 1023, 0},   {EU_OP_XORI, false, 1024, 1},  {EU_OP_INTP_PROG_LINEARI, true, 1023, 0},
        {EU_OP_ICMP, false, 8191, 0}, {EU_OP_ICMPI, true, 4096, 1},  {EU_OP_ICMPI, true, 4095, 0},
        {EU_OP_SHL, false, 65535, 0}, {EU_OP_SHRI, true, 32768, 1},  {EU_OP_SHLI, true, 32767, 0},
        {EU_OP_FADD, false, 0, 0},    {EU_OP_FADD, false, 1, 1},     {EU_OP_MOVIMM, false, 5, 1},
        // A negative immediate always exceeds, signed instruction or not.
        {EU_OP_IADD, true, 0xFFFFFFFFu, 1}, {EU_OP_SHL, true, 0xFFFF8000u, 1},
    };
    for (const Case& c : cases) {
        MIR_INST_KRV m;
        std::memset(&m, 0, sizeof(m));
        m.opcode = c.opcode;
        m.mirFlags = c.isSigned ? SCM_MIRF_SIGNED : 0;
        // The immediate's value travels in the operand's regNum.
        m.src[1].regNum = c.value;
        EXPECT_EQ(scmIsShortImmValueExceedRange_krv(&m, 1), c.exceeds) << std::hex << c.opcode << " " << c.value;
    }
    EXPECT_EQ(scmShortImmWidth_krv(EU_OP_ICMP), 13u);
    EXPECT_EQ(scmShortImmWidth_krv(EU_OP_FMUL), 0u);
}

namespace {
// Results are compared as bit patterns, since float equality treats -0 and +0 as equal and a NaN
// as unequal to itself.
u32 bits(float f) { return scmFloatBits_krv(f); }
float fl(u32 u) { return scmBitsFloat_krv(u); }
// The NaN carries a nonzero low bit, so a function that returned a freshly made default NaN
// instead of its input would be noticed.
const u32 kNaN = 0x7FC00001u, kInf = 0x7F800000u, kNegInf = 0xFF800000u;
}  // namespace

// A zero result is +0 even for negative inputs, so -0.3 and -0.0 must both give the bits of 0.0f.
// The input 0.49999997f catches rounding done by adding 0.5, because that sum already rounds up to
// 1.0f.
TEST(ScmFloatEmulation, Rounding) {
    struct Case {
        float (*fn)(float);
        float x;
        u32 want;
    } cases[] = {
        {scmRoundToNE_krv, 1.5f, bits(2.0f)},       {scmRoundToNE_krv, -1.5f, bits(-2.0f)},
        // Halves go to the even neighbour.
        {scmRoundToNE_krv, 2.5f, bits(2.0f)},       {scmRoundToNE_krv, -2.5f, bits(-2.0f)},
        {scmRoundToNE_krv, 0.5f, bits(0.0f)},       {scmRoundToNE_krv, -0.5f, bits(0.0f)},
        {scmRoundToNE_krv, 3.5f, bits(4.0f)},       {scmRoundToNE_krv, 8388607.5f, bits(8388608.0f)},
        {scmRoundToNE_krv, 2.5000002f, bits(3.0f)}, {scmRoundToNE_krv, -1.4999999f, bits(-1.0f)},
        {scmRoundToNE_krv, -0.3f, bits(0.0f)},      {scmRoundToNE_krv, -0.0f, bits(0.0f)},
        {scmRoundToNE_krv, 0.49999997f, bits(0.0f)},  // below the half
        // Magnitudes of 2^31 and above are whole numbers: they stay (not -2^31).
        {scmRoundToNE_krv, 3e9f, bits(3e9f)},       {scmRoundToNE_krv, -3e9f, bits(-3e9f)},
        {scmRoundToZ_krv, -0.7f, bits(0.0f)},       {scmRoundToZ_krv, 7.9f, bits(7.0f)},
        {scmRoundToZ_krv, 2147483648.0f, bits(2147483648.0f)},
        {scmRoundToZ_krv, 2147483520.0f, bits(2147483520.0f)},   // the largest float below 2^31
        {scmRoundToPI_krv, 1e10f, bits(1e10f)},     {scmRoundToNI_krv, -2147483648.0f, bits(-2147483648.0f)},
        {scmRoundToPI_krv, -0.5f, bits(0.0f)},      {scmRoundToPI_krv, 1.2f, bits(2.0f)},
        {scmRoundToNI_krv, -0.5f, bits(-1.0f)},     {scmRoundToNI_krv, 1.9f, bits(1.0f)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bits(c.fn(c.x)), c.want) << c.x;
    for (float (*fn)(float) : {scmRoundToNE_krv, scmRoundToZ_krv, scmRoundToPI_krv, scmRoundToNI_krv}) {
        EXPECT_EQ(bits(fn(fl(kInf))), kInf);
        EXPECT_EQ(bits(fn(fl(kNegInf))), kNegInf);
        EXPECT_EQ(bits(fn(fl(kNaN))), kNaN);
    }
}

TEST(ScmFloatEmulation, ExpLogRsqFlush) {
    EXPECT_EQ(scmCpuExp_krv(0), 0x3F800000u);
    EXPECT_EQ(scmCpuExp_krv(kNegInf), 0u);
    EXPECT_EQ(scmCpuExp_krv(kInf), kInf);
    EXPECT_EQ(scmCpuExp_krv(kNaN), kNaN);
    EXPECT_EQ(scmCpuExp_krv(bits(3.0f)), bits(8.0f));
    EXPECT_EQ(scmCpuExp_krv(bits(-1.0f)), bits(0.5f));
    // The expected value repeats the division rather than stating 3.0f, because a quotient off in
    // its last place would fail a comparison of bits.
    EXPECT_EQ(bits(scmCpuLog_krv(bits(8.0f))), bits(std::log(8.0f) / fl(0x3F317218u)));
    EXPECT_EQ(bits(scmCpuLog_krv(0)), kNegInf);
    // A NaN produced by the calculation is checked by kind, as its bits are not fixed; a NaN
    // passed in must come back bit for bit.
    EXPECT_TRUE(std::isnan(scmCpuLog_krv(bits(-1.0f))));
    EXPECT_EQ(bits(scmCpuLog_krv(kInf)), kInf);
    EXPECT_EQ(bits(scmCpuLog_krv(kNaN)), kNaN);
    EXPECT_EQ(bits(scmCpuRsq_krv(bits(16.0f))), bits(4.0f));   // the square root itself
    EXPECT_TRUE(std::isnan(scmCpuRsq_krv(bits(-4.0f))));
    EXPECT_EQ(bits(scmCpuRsq_krv(kNaN)), kNaN);
    // Denormals flush to a zero that keeps their sign; 0x007FFFFF is the largest of them.
    EXPECT_EQ(scmFlush_krv(0x80000001u), 0x80000000u);
    EXPECT_EQ(scmFlush_krv(0x007FFFFFu), 0u);
    EXPECT_EQ(scmFlush_krv(0x00800000u), 0x00800000u);   // the smallest normal stays
    EXPECT_EQ(scmFlush_krv(0x80000000u), 0x80000000u);
    EXPECT_EQ(scmFlush_krv(kNaN), kNaN);
    EXPECT_EQ(scmIsNaN_krv(fl(kNaN)), 1u);
    EXPECT_EQ(scmIsNaN_krv(fl(kInf)), 0u);
    EXPECT_EQ(scmIsNaN_krv(1.0f), 0u);
}

// Conversions truncate toward zero, clamp to the ends of the integer range and turn NaN into 0.
// The inputs 2147483520 (2^31 - 128) and 4294967040 (2^32 - 256) are the largest floats below each
// limit, so they must convert exactly while the next float up clamps.
TEST(ScmFloatEmulation, Conversions) {
    EXPECT_EQ(scmCpuFtoi_krv(2147483520.0f), 2147483520u);
    EXPECT_EQ(scmCpuFtoi_krv(2147483648.0f), 0x7FFFFFFFu);
    EXPECT_EQ(scmCpuFtoi_krv(-2147483648.0f), 0x80000000u);
    EXPECT_EQ(scmCpuFtoi_krv(-1e20f), 0x80000000u);
    EXPECT_EQ(scmCpuFtoi_krv(-7.9f), static_cast<u32>(-7));
    EXPECT_EQ(scmCpuFtoi_krv(fl(kNaN)), 0u);
    EXPECT_EQ(scmCpuFtou_krv(-0.5f), 0u);
    EXPECT_EQ(scmCpuFtou_krv(-0.0f), 0u);
    EXPECT_EQ(scmCpuFtou_krv(4294967040.0f), 4294967040u);
    EXPECT_EQ(scmCpuFtou_krv(4294967296.0f), 0xFFFFFFFFu);
    EXPECT_EQ(scmCpuFtou_krv(fl(kInf)), 0xFFFFFFFFu);
    EXPECT_EQ(scmCpuFtou_krv(fl(kNaN)), 0u);
    EXPECT_EQ(scmCpuFtou_krv(3.99f), 3u);
}
