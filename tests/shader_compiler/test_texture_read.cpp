// The texture-unit machinery and the DX10/11 sample, gather and query
// translators: the 5.8 fixed-point LOD, the operand counts per sample word,
// opcode substitution, operand packing with SAMP_EX companions, the result
// move, the coordinate cache, and the resource queries run on the MIR
// interpreter against a filled resource-information buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kit/translate_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"
#include "scm_texture.h"

using namespace scmkit;

namespace {

// Direct3D version tokens: the upper half gives the stage (0xFFFF pixel, 0xFFFE vertex), then come
// a major and a minor version byte, so this is pixel shader 4.0 and the next is vertex shader 5.0.
constexpr u32 kPs40 = 0xFFFF0400u;
constexpr u32 kVs50 = 0xFFFE0500u;

// One DX10 instruction "op r0, r1, t0, s0[, r3, r4]" of a shader, translated alone.
struct Sample : OneInstruction {
    // `sources` counts the address, texture and sampler too, so 4 adds one extra operand in src[3]
    // and 5 adds src[4] as well. Sources 1 and 2 are turned into t0 and s0, and t0 is declared at
    // once because operand counts depend on its dimension. Tests may still edit `hir` before they
    // call translate().
    Sample(u32 opcode, u32 dim, u32 sources = 3, u32 version = kPs40, u32 writeMask = 0xF)
        : OneInstruction(version, opcode, sources, writeMask) {
        hir.src[1].regKind = SCM_HK_ADDR_TEXTURE;
        hir.src[1].regNum = 0;
        hir.src[2].regKind = SCM_HK_SAMPLER;
        hir.src[2].regNum = 0;
        declare(0, dim);
    }
    // dcl_resource t#, dimension (the declaration translator's own worker).
    void declare(u32 t, u32 dim) {
        // Runs on a local copy of the cursor, so a declaration made between two translations
        // leaves the insertion point of the next instruction alone. Declaring the same t# again
        // replaces its dimension, which the cache test below uses to switch between 2D and 3D.
        INSTR_DESCRIPTOR d = instruction(216, 0, 0);
        d.operandMask = 0;
        d.dst[0].regNum = t;
        d.src[0].imm[0] = dim;
        MIR_INST_KRV* c = cursor;
        ASSERT_EQ(scmDX10DclResourceWorker_krv(kit.ci(), &d, &c), 1u);
    }
    // The value sits in component 0 only and the other three are zero, so the y, z and w selectors
    // are pointed at component 0 as well. Otherwise a read of those channels would give 0 instead
    // of `v`.
    void immediate(u32 n, float v) {
        hir.src[n] = scmImmSource_krv(scmFloatBits_krv(v), 0, 0, 0);
        hir.src[n].swizzle[1] = hir.src[n].swizzle[2] = hir.src[n].swizzle[3] = 0;
    }
    // Finds the first instruction whose 16-bit opcode lies in the sampling range, or null if there
    // is none. After two translations it still returns the first one, so tests that need the
    // second walk the span from a saved cursor.
    MIR_INST_KRV* sample() const {
        for (MIR_INST_KRV* m : list())
            if (scmEuOp16(m->opcode) >= 0x0F00 && scmEuOp16(m->opcode) < 0x0FF0)
                return m;
        return nullptr;
    }
};

// The two-bit field at bit 24 stores the count minus one, so it can express 1 to 4. Longer operand
// lists also read as 4, and the rest is found in the SAMP_EX companion.
u32 operandCount(const MIR_INST_KRV* m) { return ((m->texWord >> 24) & 3u) + 1u; }

}  // namespace

TEST(ScmTextureRead, FixedPoint5Dot8) {
    struct Case {
        float v;
        u32 want;
    } cases[] = {
        {2.5f, 640},
        {15.99609375f, 4095},
        {16.0f, 4095},
        {std::numeric_limits<float>::infinity(), 4095},
        {-16.0f, static_cast<u32>(-4096)},
        {-100.0f, static_cast<u32>(-4096)},
        {-std::numeric_limits<float>::infinity(), static_cast<u32>(-4096)},
        {std::nanf(""), 0},
        {1.0f / 1024.0f, 0},                   // below 2^-9
        {0.001953125f, 0},                     // exactly 0.5 / 256: a tie, to even
        {0.005859375f, 2},                     // 1.5 / 256: a tie, to even
        {0.009765625f, 2},                     // 2.5 / 256: a tie, to even
        {-0.005859375f, static_cast<u32>(-2)},
        {-1.0f, static_cast<u32>(-256)},
        {0.0f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scmTexture2CfloatTo5Dot8_krv(c.v), c.want) << c.v;
    // Between -16 and -15.99609375 the rounding gives -4095 or -4096.
    EXPECT_EQ(scmTexture2CfloatTo5Dot8_krv(-15.9990234375f), static_cast<u32>(-4096));   // -4095.75
    EXPECT_EQ(scmTexture2CfloatTo5Dot8_krv(-15.99755859375f), static_cast<u32>(-4095));  // -4095.375
}

// `n` is the number of address components and `want` adds what the word needs on top: one each for
// a bias, a level, a reference value or a sample index. Gradients add two sets of derivatives that
// leave out the array slice, so SAMP_G on a 2D array is 3 + 2 * 2 = 7, and SAMP_C_D on a cube is 3
// + 1 + 2 * 3 = 10. Dimension 1 gets no level operand, so SAMP_L and SAMP_LD stay at 1.
TEST(ScmTextureRead, OperandCountsPerSampleWord) {
    MirKit kit(kPs40);
    INSTR_DESCRIPTOR h{};
    h.shader = kit.shader();
    h.src[1].regKind = SCM_HK_ADDR_TEXTURE;
    struct Case {
        u32 word, dim, n, want;
    } cases[] = {
        {EU_OP_SAMP, 3, 2, 2},          {EU_OP_SAMP_B, 3, 2, 3},      {EU_OP_SAMP_C, 6, 3, 4},
        {EU_OP_SAMP_C_LZ, 3, 2, 3},     {EU_OP_SAMP_LD2DMS, 4, 2, 3}, {EU_OP_SAMP_GTH4_PO, 3, 2, 3},
        {EU_OP_SAMP_C_B, 3, 2, 4},      {EU_OP_SAMP_C_L, 10, 4, 6},   {EU_OP_SAMP_GTH4_PO_C, 8, 3, 5},
        {EU_OP_SAMP_L, 3, 2, 3},        {EU_OP_SAMP_L, 1, 1, 1},      {EU_OP_SAMP_LD, 1, 1, 1},
        {EU_OP_SAMP_LD, 5, 3, 4},       {EU_OP_SAMP_G, 3, 2, 6},      {EU_OP_SAMP_G, 8, 3, 7},
        {EU_OP_SAMP_G, 7, 2, 4},        {EU_OP_SAMP_G, 10, 4, 10},    {EU_OP_SAMP_C_D, 8, 3, 8},
        {EU_OP_SAMP_C_D, 6, 3, 10},     {SCM_SAMP_FOUR_TAP_PO, 3, 2, 5}, {EU_OP_SAMP_LOD, 3, 2, 2},
        {EU_OP_SAMP_GTH4, 3, 2, 2},
    };
    for (const auto& c : cases) {
        kit.shader()->resourceDecl[0].dimension = static_cast<u8>(c.dim);
        h.opcode = c.word;
        EXPECT_EQ(scmGetSampleComponents_krv(kit.shader(), &h, 1, c.n), c.want)
            << std::hex << c.word << " dim " << std::dec << c.dim;
    }
    // An indexed resource takes its dimension from the instruction.
    kit.shader()->resourceDecl[0].dimension = 3;
    // The flag stays set in `h` from here on, so this check has to follow the table, whose rows
    // rely on the declared dimension. Dimension 8 with three address components gives 3 + 2 * 2 =
    // 7.
    h.instFlags |= SCM_HIRF_INDEXED_RESOURCE;
    h.resourceDim = 8;
    h.opcode = EU_OP_SAMP_G;
    EXPECT_EQ(scmGetSampleComponents_krv(kit.shader(), &h, 1, 3), 7u);
}

TEST(ScmTextureRead, AddressComponentsByDimension) {
    MirKit kit(kPs40);
    INSTR_DESCRIPTOR h{};
    h.shader = kit.shader();
    h.src[1].regKind = SCM_HK_ADDR_TEXTURE;
    // The two tables differ only at dimensions 0, 9 and 14. For 0 and 14 the coordinate size falls
    // back to four components where the resource query answers 0, and for 9 it is 3 against 0.
    const u32 sample[15] = {4, 1, 1, 2, 2, 3, 3, 2, 3, 3, 4, 2, 1, 2, 4};
    const u32 uav[15] = {0, 1, 1, 2, 2, 3, 3, 2, 3, 0, 4, 2, 1, 2, 0};
    for (u32 d = 0; d < 15; ++d) {
        kit.shader()->resourceDecl[0].dimension = static_cast<u8>(d);
        // The UAV goes into slot 1 and the texture into slot 0, so a lookup that ignored the
        // register number or used the other table would read an entry this loop does not set.
        kit.shader()->uavDecl[1].dimension = static_cast<u8>(d);
        EXPECT_EQ(scmGetTexCoordSize_krv(kit.shader(), &h), sample[d]) << d;
        EXPECT_EQ(scmGetResourceDimension_krv(&h, SCM_HK_ADDR_TEXTURE, 0), uav[d]) << d;
        EXPECT_EQ(scmGetResourceDimension_krv(&h, SCM_HK_UAV, 1), uav[d]) << d;
    }
    EXPECT_EQ(scmGetResourceDimension_krv(&h, SCM_HK_TEMP, 0), 0u);
    // DX9: the sampler type of source 2.
    MirKit dx9(0xFFFF0300u);
    // With a 3.0 token the size comes from the sampler type stored for the register in source 2,
    // not from a resource declaration. Types 2 to 5 give two or three components, and the others
    // tested here give all four.
    INSTR_DESCRIPTOR g{};
    g.shader = dx9.shader();
    g.src[2].regNum = 1;
    const u32 types[7] = {0, 1, 2, 3, 4, 5, 6}, want[7] = {4, 4, 2, 3, 3, 2, 4};
    for (u32 i = 0; i < 7; ++i) {
        dx9.shader()->dx9SamplerTypes[1] = types[i];
        EXPECT_EQ(scmGetTexCoordSize_krv(dx9.shader(), &g), want[i]) << types[i];
    }
}

// Opcode 197 is translated for two hardware variants: 17 selects the two-coordinate word and 0 the
// general one, while the remaining fields must match. Texture 5 and sampler 2 are deliberately
// different numbers, so swapped fields in the sample word would show.
TEST(ScmTextureRead, TwoDimensionalSampleWordsByVariant) {
    for (u32 variant : {17u, 0u}) {
        Sample s(197, 3);
        s.kit.ci()->hwVariant = variant;
        s.hir.src[1].regNum = 5;
        s.declare(5, 3);
        s.hir.src[2].regNum = 2;
        ASSERT_EQ(s.translate(), SCM_OK) << s.text();
        MIR_INST_KRV* m = s.sample();
        ASSERT_NE(m, nullptr) << s.text();
        EXPECT_EQ(m->opcode, variant == 17 ? EU_OP_SAMP_2C : EU_OP_SAMP) << s.text();
        // Layout of the sample word as checked here: channel mask in bits 0 to 3, texture number
        // from bit 4, sampler number from bit 12, operand count minus one from bit 24.
        EXPECT_EQ(m->texWord & 15u, 15u);
        EXPECT_EQ((m->texWord >> 4) & 0xFFu, 5u);
        EXPECT_EQ((m->texWord >> 12) & 0xFFu, 2u);
        EXPECT_EQ(operandCount(m), 2u);
        EXPECT_EQ((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT, 3u);
        EXPECT_EQ(m->auxValue, 3u);
        EXPECT_EQ(m->src[0].kind, (u32)SCM_MK_R);
        // Registers are numbered per channel, four to a vector, so r1.x is 4. Its x and y are
        // already adjacent, so no address move is needed and the list holds the sample alone.
        EXPECT_EQ(m->src[0].regNum, 4u) << "the address r1 is read in place";
        EXPECT_EQ(s.list().size(), 1u) << s.text();
        EXPECT_EQ(s.kit.shader()->maxResourceIndex, 5u);
    }
}

TEST(ScmTextureRead, ImmediateLodBecomesTheImmediateField) {
    Sample s(200, 3, 4);
    s.immediate(3, 2.5f);
    ASSERT_EQ(s.translate(), SCM_OK) << s.text();
    MIR_INST_KRV* m = s.sample();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->opcode, EU_OP_SAMP_L_IMM) << s.text();
    // 2.5 becomes 640 = 0x280 in 5.8 fixed point, and its nibbles 0, 8 and 2 go low to high into
    // the four-bit fields at bits 10, 14 and 18. Bit 9 is set along with them. The level then
    // needs no operand, so the count stays at the two coordinates.
    EXPECT_EQ(m->texImm, (1u << 9) | (0u << 10) | (8u << 14) | (2u << 18));
    EXPECT_EQ(operandCount(m), 2u);
    // A register LOD travels as the third address channel.
    Sample r(200, 3, 4);
    ASSERT_EQ(r.translate(), SCM_OK) << r.text();
    MIR_INST_KRV* q = r.sample();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->opcode, EU_OP_SAMP_L);
    EXPECT_EQ(operandCount(q), 3u);
    EXPECT_EQ(q->texImm, 0u);
    // The operands must sit in consecutive channels, but r1.x, r1.y and r3.x do not, so all three
    // are copied into one address temporary.
    EXPECT_EQ(r.of(EU_OP_FMOV).size(), 3u) << "x, y of the address and the LOD: " << r.text();
}

TEST(ScmTextureRead, TexelOffsetsGoIntoTheImmediateFields) {
    Sample s(197, 3);
    // One signed nibble per axis: 1, 2 and 0xE, which is -2. They land in the same three fields
    // that hold an immediate level in the test above.
    scmHirTexelOffsets(&s.hir) = 0x1u | (0x2u << 4) | (0xEu << 8);
    ASSERT_EQ(s.translate(), SCM_OK);
    MIR_INST_KRV* m = s.sample();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->texImm, (1u << 9) | (1u << 10) | (0x2u << 14) | (0xEu << 18));
}

// A 2D array takes three address components plus two x and two y derivatives, seven operands in
// all. The sample word can name only four, so the other three go to a second instruction that has
// to follow directly.
TEST(ScmTextureRead, DerivativesOfA2DArrayTravelInASampleExCompanion) {
    Sample s(201, 8, 5);
    ASSERT_EQ(s.translate(), SCM_OK) << s.text();
    MIR_INST_KRV* m = s.sample();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->opcode, EU_OP_SAMP_G);
    EXPECT_EQ(operandCount(m), 4u) << "seven operands: the field says four or more";
    MIR_INST_KRV* x = m->next;
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->opcode, EU_OP_SAMP_EX) << s.text();
    // The pair is linked in both directions: the sample carries the group flags and names the
    // companion as its leader, and the companion points back. The companion writes nothing, so its
    // destination is void.
    EXPECT_TRUE(m->mirFlags & SCM_MIRF_GROUP_NEXT);
    EXPECT_TRUE(m->mirFlags & SCM_MIRF_GROUP_JOINED);
    EXPECT_EQ(m->groupLeader, x);
    EXPECT_EQ(x->groupBack, m);
    EXPECT_EQ(x->auxValue, 2u);   // operands 4 to 6
    EXPECT_EQ(x->dstKind, (u32)SCM_MK_VOID);
    // The address temporary holds x, y, slice and the first x derivative.
    const auto moves = s.of(EU_OP_FMOV);
    // Seven moves, one per operand: four fill the first temporary and three fill the companion's.
    EXPECT_EQ(moves.size(), 3u + 1u + 3u) << s.text();
}

TEST(ScmTextureRead, GappedWriteMaskGoesThroughATemporary) {
    // Mask 0x5 writes x and z but not y. The sample therefore fills a temporary, and two moves
    // carry the wanted channels to r0.x and r0.z, channel numbers 0 and 2.
    Sample s(197, 3, 3, kPs40, 0x5);
    ASSERT_EQ(s.translate(), SCM_OK);
    MIR_INST_KRV* m = s.sample();
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->dstReg, 0u) << "not r0: " << s.text();
    const auto moves = s.of(EU_OP_FMOV);
    ASSERT_EQ(moves.size(), 2u) << s.text();
    EXPECT_EQ(moves[0]->dstReg, 0u);
    EXPECT_EQ(moves[1]->dstReg, 2u);
    // Clearing the low two bits gives the first channel of a four-channel group, so this compares
    // the temporary without depending on which channel is read.
    EXPECT_EQ(moves[0]->src[0].regNum & ~3u, m->dstReg & ~3u);
    // A contiguous mask writes in place.
    Sample t(197, 3, 3, kPs40, 0x3);
    ASSERT_EQ(t.translate(), SCM_OK);
    EXPECT_EQ(t.sample()->dstReg, 0u);
    EXPECT_TRUE(t.of(EU_OP_FMOV).empty());
}

TEST(ScmTextureRead, ResourceSwizzleGivesTheResultMove) {
    Sample s(197, 3, 3, kPs40, 0x3);
    s.hir.src[1].swizzle[0] = 2;   // t0.zyxw
    s.hir.src[1].swizzle[2] = 0;
    ASSERT_EQ(s.translate(), SCM_OK);
    MIR_INST_KRV* m = s.sample();
    ASSERT_NE(m, nullptr);
    // Destination x takes channel z and y takes channel y, so bits 2 and 1 are set: 4 + 2 = 6. The
    // write mask is contiguous, yet the result still needs a temporary because the channels have
    // to be reordered.
    EXPECT_EQ(m->texWord & 15u, 0x6u) << "channels z and y are read";
    EXPECT_EQ(m->auxValue, 3u);
    const auto moves = s.of(EU_OP_FMOV);
    ASSERT_EQ(moves.size(), 2u) << s.text();
    EXPECT_EQ(moves[0]->src[0].regNum, (m->dstReg & ~3u) + 2u);
    EXPECT_EQ(moves[1]->src[0].regNum, (m->dstReg & ~3u) + 1u);
}

TEST(ScmTextureRead, CoordinateCacheReusesTheAddressTemporaryInOneBlockOfOneRoutine) {
    // The first translation is in block 7 of routine 0. Changing either the block or the routine
    // must give a new address temporary.
    struct Case {
        u32 block2, routine2;
        bool same;
    } cases[] = {{7, 0, true}, {8, 0, false}, {7, 1, false}};
    for (const auto& c : cases) {
        Sample s(202, 3, 4);   // sample_b: the bias is packed into the address temporary
        s.hir.blockIndex = 7;
        ASSERT_EQ(s.translate(), SCM_OK);
        // Taken before the second translation and compared with its address register afterwards.
        // `mark` keeps the cursor between the two, so the scans below look at what the second one
        // added.
        const u32 a1 = s.sample()->src[0].regNum;
        MIR_INST_KRV* mark = s.cursor;
        s.hir.blockIndex = c.block2;
        s.hir.routineIndex = c.routine2;
        ASSERT_EQ(s.translate(), SCM_OK);
        MIR_INST_KRV* second = nullptr;
        for (MIR_INST_KRV* m : mirSpan(mark, s.cursor))
            if (m->opcode == EU_OP_SAMP_B)
                second = m;
        ASSERT_NE(second, nullptr) << s.text();
        EXPECT_EQ(second->src[0].regNum == a1, c.same) << c.block2 << "/" << c.routine2 << "\n" << s.text();
        // The address is moved in again either way.
        u32 moves = 0;
        for (MIR_INST_KRV* m : mirSpan(mark, s.cursor))
            moves += m->opcode == EU_OP_FMOV;
        // x, y and the bias are moved each time. Only the choice of temporary is cached here, not
        // the register contents, since r1 or r3 could have changed in between.
        EXPECT_EQ(moves, 3u) << s.text();
    }
}

// An immediate already sitting in the cached address temporary is replaced by a move of that
// channel onto itself. That holds only while nothing else writes the channel, so the test first
// shows the reuse and then breaks it with a 3D address.
TEST(ScmTextureRead, CachedImmediateIsForgottenWhenTheAddressMoveOverwritesIt) {
    // sample_b with an immediate bias into a 2D address: channel z holds the bias.
    Sample s(202, 3, 4);
    s.immediate(3, 1.5f);
    s.hir.blockIndex = 3;
    ASSERT_EQ(s.translate(), SCM_OK);
    MIR_INST_KRV* mark = s.cursor;
    // The same address and bias again: the bias move is a move of z onto itself.
    ASSERT_EQ(s.translate(), SCM_OK);
    u32 selfMoves = 0;
    // A self-move is an FMOV whose source is a register with the same number as its destination.
    // The kind is tested too, because other operand kinds have their own numbering.
    for (MIR_INST_KRV* m : mirSpan(mark, s.cursor))
        selfMoves += m->opcode == EU_OP_FMOV && m->src[0].kind == SCM_MK_R && m->src[0].regNum == m->dstReg;
    EXPECT_EQ(selfMoves, 1u) << s.text();
    // A 3D read of the same register writes channel z with the address: the
    // next 2D read must move its bias again.
    s.declare(0, 5);
    ASSERT_EQ(s.translate(), SCM_OK);
    s.declare(0, 3);
    // The mark is reset after the 3D read, so the counts below cover only the last 2D read and not
    // the moves of the read that overwrote z.
    mark = s.cursor;
    ASSERT_EQ(s.translate(), SCM_OK);
    selfMoves = 0;
    u32 immMoves = 0;
    for (MIR_INST_KRV* m : mirSpan(mark, s.cursor)) {
        selfMoves += m->opcode == EU_OP_FMOV && m->src[0].kind == SCM_MK_R && m->src[0].regNum == m->dstReg;
        // Counts any instruction whose first source is an immediate, whatever its opcode. Exactly
        // one is expected: the bias written to z again.
        immMoves += m->src[0].kind == SCM_MK_IMM;
    }
    EXPECT_EQ(selfMoves, 0u) << s.text();
    EXPECT_EQ(immMoves, 1u) << s.text();
}

TEST(ScmTextureRead, GatherChannelComesFromTheSamplerSwizzle) {
    Sample s(237, 3);
    // Variant 0 keeps the general gather word. The second half of the test switches the variant
    // and expects the two-coordinate form for the same instruction.
    s.kit.ci()->hwVariant = 0;
    for (u32 c = 0; c < 4; ++c)
        s.hir.src[2].swizzle[c] = 1;   // s0.y: gather green
    ASSERT_EQ(s.translate(), SCM_OK) << s.text();
    MIR_INST_KRV* m = s.sample();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->opcode, EU_OP_SAMP_GTH4);
    // The channel to gather is a two-bit field at bit 22 of the sample word, and selector y gives
    // 1. It is separate from the write mask in the low four bits, which still covers all four
    // gathered texels.
    EXPECT_EQ((m->texWord >> 22) & 3u, 1u);
    EXPECT_EQ(m->texWord & 15u, 15u) << "the resource swizzle xyzw keeps the texel order";
    EXPECT_TRUE(s.of(EU_OP_FMOV).empty()) << s.text();
    Sample v(237, 3);
    v.kit.ci()->hwVariant = SCM_HW_VARIANT_PLAIN;
    ASSERT_EQ(v.translate(), SCM_OK);
    EXPECT_EQ(v.sample()->opcode, SCM_SAMP_GATHER_2C) << "two-coordinate gather on variant 17";
}

// A cube address has three components and the reference value is the fourth, so everything fits
// without a companion. The vertex shader version is chosen to check the predicate used outside
// pixel shaders.
TEST(ScmTextureRead, CompareSamplePacksTheReferenceValue) {
    Sample s(198, 6, 4, kVs50);   // sample_c on a cube
    ASSERT_EQ(s.translate(), SCM_OK) << s.text();
    MIR_INST_KRV* m = s.sample();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->opcode, EU_OP_SAMP_C);
    EXPECT_EQ(operandCount(m), 4u);
    EXPECT_EQ(m->pred[0].reg, SCM_PRED_ALWAYS) << "outside pixel shaders";
    // The largest of three components takes two MAX, one RCP inverts it, and three FMUL scale x, y
    // and z by the result.
    EXPECT_EQ(s.of(EU_OP_MAX).size(), 2u) << "the cube's major axis: " << s.text();
    EXPECT_EQ(s.of(EU_OP_RCP).size(), 1u);
    EXPECT_EQ(s.of(EU_OP_FMUL).size(), 3u);
}

TEST(ScmTextureRead, RefusedShapesAndUnmappableOperands) {
    // The checks: the resource must be a T#, the sampler a sampler.
    Sample s(197, 3);
    // The operand kind is changed after the constructor has set up a valid instruction, so the
    // kind is the only thing left to refuse.
    s.hir.src[1].regKind = SCM_HK_TEMP;
    EXPECT_EQ(s.translate(), SCM_E_NOTSUPPORTED);
    Sample g(255, 3, 4);
    // The constructor put a sampler in source 2, which is where this opcode looks for its texture.
    EXPECT_EQ(g.translate(), SCM_E_NOTSUPPORTED) << "gather4_po has its resource in source 2";
    Sample q(189, 3, 2);
    q.hir.src[1].regKind = SCM_HK_SAMPLER;
    EXPECT_EQ(q.translate(), SCM_E_NOTSUPPORTED);
    // A destination register beyond the temporaries fails the worker.
    Sample d(197, 3);
    d.hir.dst[0].regNum = 100000;
    EXPECT_EQ(d.translate(), SCM_E_NOTSUPPORTED);
    EXPECT_EQ(d.kit.shader()->errorFlag, 1u);
}

namespace {

// Runs a query on the interpreter with the resource element `element` of
// buffer 17 holding (x, y, z, mips).
struct Query {
    // Translate `s` first and then fill the elements, because their positions are read from shader
    // fields that translation sets up. Registers and constants put into `in` stay there for run(),
    // which returns false and leaves the reason in `in.error` on failure.
    Sample s;
    MirInterpreter in;
    Query(u32 opcode, u32 dim, u32 sources) : s(opcode, dim, sources) {}
    void element(u32 e, u32 x, u32 y, u32 z, u32 w) {
        const u32 v[4] = {x, y, z, w};
        for (u32 c = 0; c < 4; ++c)
            in.memory.setConstant(SCM_RESINFO_CB, e, c, v[c]);
    }
    bool run() { return in.run(s.list()); }
};

}  // namespace

TEST(ScmTextureRead, ResinfoSizesOfAMipLevel) {
    // The element holds 64, 32, 16 and the mip count. Sizes are shifted right by the level, so
    // level 2 of a 3D texture gives 16, 8 and 4. Channels that are not sizes stay unshifted, and a
    // size never drops below 1: 64 >> 7 is 0 but reads as 1. At or beyond the mip count the sizes
    // are 0, while the count itself is still returned. `ret` selects float (0), reciprocal (1) or
    // unsigned (2).
    struct Case {
        u32 dim, ret, level, mips;
        bool immediate;
        float want[4];
        u32 wantInt[4];
    } cases[] = {
        {5, 0, 2, 5, false, {16.0f, 8.0f, 4.0f, 5.0f}, {}},
        {5, 1, 2, 5, true, {1 / 16.0f, 1 / 8.0f, 1 / 4.0f, 5.0f}, {}},
        {3, 2, 5, 3, true, {}, {0, 0, 0, 3}},                            // beyond the mip count
        {3, 2, 1, 5, false, {}, {32, 16, 16, 5}},                        // z is not a size of a 2D texture
        // The reciprocal form takes the sizes only, as the shift does: an
        // array size is returned as it is.
        {4, 1, 0, 5, true, {1 / 64.0f, 1 / 32.0f, 16.0f, 5.0f}, {}},    // 2D multisample: z not reciprocated
        {9, 1, 1, 5, true, {1 / 32.0f, 1 / 16.0f, 16.0f, 5.0f}, {}},    // 2D multisample array: z the array size
        {10, 1, 0, 5, true, {1 / 64.0f, 1 / 32.0f, 16.0f, 5.0f}, {}},   // cube array: z the array size
        {8, 1, 0, 5, true, {1 / 64.0f, 1 / 32.0f, 16.0f, 5.0f}, {}},    // 2D array
        {5, 1, 1, 5, true, {1 / 32.0f, 1 / 16.0f, 1 / 8.0f, 5.0f}, {}}, // 3D: the depth is a size
        {7, 2, 7, 8, true, {}, {1, 32, 16, 8}},                          // 1D array: x only, at least 1
    };
    for (const auto& c : cases) {
        Query q(189, c.dim, 2);
        q.s.hir.resinfoReturn = c.ret;
        // The level arrives either as a constant or in r1.x, which is channel number 4, so both
        // ways of reading it are run.
        if (c.immediate)
            q.s.hir.src[0] = scmImmSource_krv(c.level, c.level, c.level, c.level);
        else
            q.in.set(4, c.level);
        ASSERT_EQ(q.s.translate(), SCM_OK) << q.s.text();
        // The element index is the texture's own binding plus the base of the resource
        // information, both read after translation.
        const u32 e = q.s.kit.shader()->resourceDecl[0].binding[0] + q.s.kit.shader()->resInfoBase;
        q.element(e, 64, 32, 16, c.mips);
        ASSERT_TRUE(q.run()) << q.in.error << "\n" << q.s.text();
        for (u32 k = 0; k < 4; ++k) {
            if (c.ret == 2)
                EXPECT_EQ(q.in.get(k), c.wantInt[k]) << "dim " << c.dim << " channel " << k;
            else
                EXPECT_FLOAT_EQ(q.in.getf(k), c.want[k]) << "dim " << c.dim << " ret " << c.ret << " channel " << k;
        }
    }
}

TEST(ScmTextureRead, BufinfoAndSampleQueriesReadTheirElements) {
    // Two resources and one UAV declared; t1 is multisampled.
    Query b(249, 1, 1);
    // These queries have a single source, the resource itself, so source 0 is changed from r1 to
    // t0.
    b.s.hir.src[0].regKind = SCM_HK_ADDR_TEXTURE;
    b.s.hir.src[0].regNum = 0;
    ASSERT_EQ(b.s.translate(), SCM_OK) << b.s.text();
    b.element(0, 100, 0, 0, 0);
    ASSERT_TRUE(b.run()) << b.in.error;
    EXPECT_EQ(b.in.get(0), 100u);
    EXPECT_NE(b.s.kit.shader()->sizeQueryMask[0][0] & 1u, 0u);

    Query i(239, 3, 1);
    i.s.declare(1, 4);
    // Gives u0 a binding so that it counts as the one UAV. With two textures, one of them
    // multisampled, Nr = 2, Nu = 1 and Nm = 1, which yields the 3, 5 and 21 checked below.
    i.s.kit.shader()->uavDecl[0].binding[0] = 0;
    i.s.hir.src[0].regKind = SCM_HK_ADDR_TEXTURE;
    i.s.hir.src[0].regNum = 1;
    // For this opcode 1 asks for the unsigned result, whereas resinfo uses 1 for reciprocals.
    i.s.hir.resinfoReturn = 1;
    ASSERT_EQ(i.s.translate(), SCM_OK) << i.s.text();
    SCM_SHADER_INFO_KRV* sh = i.s.kit.shader();
    EXPECT_EQ(sh->resInfoMsFirst, 3u);          // Nr + Nu
    EXPECT_EQ(sh->resInfoPosFirst, 5u);         // Nr + Nu + Nm + 1
    EXPECT_EQ(sh->resInfoTotal, 9u + 9u + 3u);  // 9 Nm + 9 + Nr + Nu
    EXPECT_EQ(sh->resourceDecl[1].binding[1], 1u);
    EXPECT_EQ(sh->resourceDecl[1].infoKind, 8u);
    // Element 4 is resInfoMsFirst (3) plus the binding of t1 (1). The sample count is stored
    // twice, as a float in x and as an integer in y, so the channel that was read shows which form
    // was chosen.
    i.element(4, scmFloatBits_krv(4.0f), 4, 7, 7);
    ASSERT_TRUE(i.run()) << i.in.error;
    EXPECT_EQ(i.in.get(0), 4u) << "unsigned result: channel y";
    EXPECT_EQ(i.in.get(1), 7u);
    EXPECT_NE(sh->msQueryMask[0] & 2u, 0u);

    // sample_pos of the rasterizer: an immediate index reads one element, a register one loads through CLD_IO.
    Query p(238, 3, 2);
    p.s.hir.src[0].regKind = SCM_HK_RASTERIZER;
    p.s.hir.src[1] = scmImmSource_krv(3, 3, 3, 3);
    ASSERT_EQ(p.s.translate(), SCM_OK) << p.s.text();
    EXPECT_EQ(p.s.list().size(), 4u);
    // A constant's number is 4 * element + channel + 16384 * buffer. With index 3 known at
    // translation time, the element is simply the first position element plus 3, and the first
    // instruction reads its x.
    EXPECT_EQ(p.s.list()[0]->src[0].regNum, 4u * (p.s.kit.shader()->resInfoPosFirst + 3) + 16384u * 17u);
    // One bit per sample index that was asked for: 1 << 3 = 8.
    EXPECT_EQ(p.s.kit.shader()->samplePosWords[0], 8u);
    Query r(238, 3, 2);
    r.s.hir.src[0].regKind = SCM_HK_RASTERIZER;
    ASSERT_EQ(r.s.translate(), SCM_OK) << r.s.text();
    // A register index is known only at run time, so each of the four channels is loaded
    // separately.
    EXPECT_EQ(r.s.of(EU_OP_CLD_IO).size(), 4u) << r.s.text();
}

// The patches are called directly, without a translation. In these rows the immediate stays in
// place just for the dimensions with two address components (3, 4, 7 and 11), and dimensions 5 and
// 9, which have three, refuse it. Either way the patch returns 1.
TEST(ScmTextureRead, SamplingRowPatchesKeepImmediatesInPlace) {
    struct Case {
        SCM_PFN_PATCH patch;
        u32 slot, dim;
        bool inPlace;
    } cases[] = {
        {scmSampleLPatch_krv, 3, 3, true},  {scmSampleLPatch_krv, 3, 4, true},   {scmSampleLPatch_krv, 3, 7, true},
        {scmSampleLPatch_krv, 3, 11, true}, {scmSampleLPatch_krv, 3, 5, false},  {scmSample2DMSPatch_krv, 2, 4, true},
        {scmSample2DMSPatch_krv, 2, 9, false},
    };
    for (const auto& c : cases) {
        Sample s(200, c.dim, 4);
        s.hir.src[c.slot] = scmImmSource_krv(1, 1, 1, 1);
        ASSERT_EQ(c.patch(s.kit.ci(), &s.hir, &s.cursor), 1u);
        EXPECT_EQ((s.hir.src[c.slot].inPlaceMask & SCM_INPLACE_IMM) != 0, c.inPlace) << c.dim;
    }
    // DX9 shaders keep the immediate out of place.
    Sample d(200, 3, 4, 0xFFFF0300u);
    // Same dimension, slot and value as the first row above. Only the version token differs, so it
    // alone decides the outcome.
    d.hir.src[3] = scmImmSource_krv(1, 1, 1, 1);
    ASSERT_EQ(scmSampleLPatch_krv(d.kit.ci(), &d.hir, &d.cursor), 1u);
    EXPECT_EQ(d.hir.src[3].inPlaceMask & SCM_INPLACE_IMM, 0u);
}
