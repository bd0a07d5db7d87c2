// Pixel-shader texture patches on minimal fixtures: colour keys, cube
// division, fetch4, YUY2, post conversion, the texture-less shader, depth
// compare, the NV12 splits and swizzles, with the branches that follow.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/listing_kit.h"
#include "patch_test_util.h"

using namespace scmkit;

namespace {

// The same token goes to Patching and to the listing, so a fixture is printed as the shader
// version it was patched as.
constexpr u32 kPs20 = 0xFFFF0200u;
// Held as a finished word so that the colour key test can check that it comes through the patch
// bit for bit.
constexpr u64 kEmitMsk = 0x03E2F00580030207ull;

// A sample of texture t (sampler t) from coordinates in R(coord), into R(d).
u64 samp(u32 t, u32 d, u32 coord, u32 mask = 0xF, u32 repeat = 1, u32 op = 0xF00) {
    // `t` is written twice, as the texture at bit 16 and as the sampler at bit 24, because some
    // patches change one without the other. `repeat` is the coordinate count less one, and `mask`
    // picks channels by position: samp(1, 8, 4, 0b1001) reads R4-R5 and writes R8 and R11, with
    // nothing packed together.
    return euOp(op) | (u64)d << 40 | coord | (u64)mask << 12 | (u64)t << 16 | (u64)t << 24 | (u64)repeat << 60;
}
u64 emitclr(u32 src) { return euOp(0x1808) | (1ull << 16) | (1ull << 17) | (0xFull << 12) | src | (3ull << 60); }

std::string mnemonic(u64 w, u32 version = kPs20) {
    char line[SCM_LISTING_LINE_SIZE];
    LIR_INST_KRV x = w;
    scmPrintEUinst_n_krv(nullptr, &x, line, sizeof line, 0, version);
    // The listing puts 13 characters before the mnemonic. Cutting at the first space or dot keeps
    // suffixes joined by an underscore, so FADD_sat and FCMP_GE stay distinct from the plain
    // names.
    std::string s = std::string(line).substr(13);
    return s.substr(0, s.find_first_of(" ."));
}
// Stops at the end of `out`, so a result that is too short gives a shorter vector and a failed
// comparison, not a read past the end.
std::vector<std::string> mnemonics(const std::vector<u64>& out, u32 from, u32 count) {
    std::vector<std::string> v;
    for (u32 i = from; i < from + count && i < out.size(); ++i)
        v.push_back(mnemonic(out[i]));
    return v;
}
// Leaves out the kind bits 48-49, so 37 can stand for OPB as well as for a general register.
u32 dstOf(u64 w) { return (u32)(w >> 40) & 0xFFu; }

}  // namespace

// Expected layout: the branch and the sample, nine words of key test, two copies back to the
// shader's registers, then the kill mask, the emit and the end word.
TEST(ScmPatchTexture, ColourKeyAfterEachKeyedSampleAndOneKillAtTheEnd) {
    // Texture 1 keyed; its sample writes x and w only; a branch past it.
    Patching p(kPs20, {euOp(0x1900) | (3ull << 12), samp(1, 8, 4, 0b1001), kEmitMsk, emitclr(8), SCM_EU_END_WORD});
    p.sh->tempRegCount = 12;
    // The branch at word 0 goes to word 3, the emit. Eleven words are inserted before that target,
    // so the listing has to show it at 14.
    PATCH_BRANCH_KRV kept[1] = {{0, 3, 0, 0, 0, 0, 0, 0}};
    p.sh->branchList = kept;
    p.sh->branchCount = 1;
    p.psOut.word0 = 0b10u << SCM_PSK_COLORKEY_SHIFT;
    ASSERT_EQ(p.run(1u << 1), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kPs20);
    ASSERT_EQ(out.size(), 2u + 9u + 2u + 1u + 1u + 1u) << l;
    EXPECT_EQ(mnemonics(out, 2, 9), (std::vector<std::string>{"CLD", "FADD", "FADD", "FADD", "MOVIMM", "FADD",
                                                                "FCMP_GE", "AND", "FMOV"}))
        << l;
    EXPECT_EQ(dstOf(out[1]), 16u) << "the sample writes through the free group + 4";
    // The shader asked for x and w, but the mask is widened to all four channels so that the key
    // test has the whole texel.
    EXPECT_EQ((out[1] >> 12) & 0xFu, 0xFu);
    EXPECT_EQ(out[2] & 0xFFFFu, 0x3006u) << "the key colour of texture 1 is constant 6";
    // Just the two channels in the original mask are copied back, R16 to R8 and R19 to R11. R9 and
    // R10 may hold live values of the shader and must not be written.
    EXPECT_EQ(out[11], SCM_EU_FMOV_WORD | 16u | (8ull << 40));
    EXPECT_EQ(out[12], SCM_EU_FMOV_WORD | 19u | (11ull << 40));
    EXPECT_EQ(out[13], kEmitMsk) << "the shader's kill mask, the later of the two, kills";
    EXPECT_NE(l.find("Loc=14"), std::string::npos) << l;
    EXPECT_EQ(p.fresh->psFlags & 2u, 2u);
    // The 12 registers in use grow by two groups of four, R12-R19, which makes five groups.
    EXPECT_EQ(p.fresh->regGroups, (12u + 8u) / 4u);
}

TEST(ScmPatchTexture, CubeDivisionOfThreeAndFourCoordinates) {
    // Both samples read the same texture and start at R4; the repeat field alone differs, 2 for
    // three coordinates and 3 for four.
    Patching p(kPs20, {samp(0, 8, 4, 0xF, 2), samp(0, 12, 4, 0xF, 3), SCM_EU_END_WORD});
    p.sh->tempRegCount = 16;
    p.psOut.cubeDivMask = 1;
    ASSERT_EQ(p.run(1u << 6), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kPs20);
    ASSERT_EQ(out.size(), 4u + 1u + 5u + 1u + 1u) << l;
    EXPECT_EQ(mnemonics(out, 0, 4), (std::vector<std::string>{"MAX", "MAX", "RCP", "FMUL"})) << l;
    // 0x225 is kind 2 in bits 8-9 with register 37 below it, which is OPB. No temporary group is
    // needed because the quotient goes straight to the sample.
    EXPECT_EQ(out[4] & 0x3FFu, 0x225u) << "three coordinates: the sample reads OPB in the group";
    // The multiply has to be issued with the sample right after it, since that is how its OPB
    // result gets there. A word placed between the two would break the hand-over.
    EXPECT_EQ((out[3] >> 63), 1u);
    EXPECT_EQ(dstOf(out[3]), 37u);
    EXPECT_EQ(out[10] & 0x3FFu, 16u) << "four coordinates: the sample reads the free group";
    // The fourth coordinate is not divided, but the sample reads consecutive registers, so R7 is
    // copied to R19 behind the quotients in R16-R18.
    EXPECT_EQ(out[9], SCM_EU_FMOV_WORD | 7u | (19ull << 40)) << l;
}

TEST(ScmPatchTexture, Fetch4GatherOrReplicateAndPostConversion) {
    Patching p(kPs20, {samp(0, 8, 4, 0x1), samp(1, 12, 4, 0xF), samp(2, 16, 4, 0b1010), SCM_EU_END_WORD});
    // Bit t stands for texture t. Textures 0 and 1 both use fetch4, and the gather mask picks 0.
    // Texture 0 changes its opcode in place, while texture 1 gets one extra word that spreads R12
    // over R13-R15.
    p.psOut.fetch4Mask = 0b11;
    p.psOut.fetch4Gather = 0b01;
    // Texture 2 writes y and w, so the conversion adds two words, one for each written channel:
    // R17 and R19. R16 and R18 are outside the mask and get none.
    p.psOut.texPostConvMask = 0b100;
    ASSERT_EQ(p.run((1u << 11) | (1u << 17)), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kPs20);
    ASSERT_EQ(out.size(), 3u + 1u + 2u + 1u) << l;
    EXPECT_EQ(scmEuOpcodeOf(out[0]), 0xF80u) << l;                      // gather
    EXPECT_EQ(out[2], (0x0027001500000200ull | 12u | (13ull << 40) | (2ull << 60))) << l;
    EXPECT_EQ(out[4], SCM_EU_MOVIMM_WORD | (17ull << 40)) << l;         // y = 0
    EXPECT_EQ(out[5], SCM_EU_MOVIMM_WORD | (19ull << 40) | 0x3F800000u) << l;   // w = 1.0
}

// Twelve words at the start fill R12-R23 with the conversion constants, ahead of the sample that
// needs them. The sample is sent to the group at R24, and seven words after it do the conversion.
// That takes four groups above the 12 registers in use, seven groups in all.
TEST(ScmPatchTexture, Yuy2ConstantsAndConversion) {
    Patching p(kPs20, {samp(0, 8, 4, 0xF), emitclr(8), SCM_EU_END_WORD});
    p.sh->tempRegCount = 12;
    p.psOut.yuy2Mask = 1;
    ASSERT_EQ(p.run(1u << 12), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kPs20);
    ASSERT_EQ(out.size(), 12u + 1u + 7u + 1u + 1u) << l;
    EXPECT_EQ(out[1], SCM_EU_MOVIMM_WORD | (13ull << 40) | 0x3F95A025u);
    EXPECT_EQ(dstOf(out[12]), 24u) << "the sample writes above the constants";
    EXPECT_EQ((out[12] >> 12) & 0xFu, 7u);
    EXPECT_EQ(mnemonics(out, 13, 7), (std::vector<std::string>{"FMAC", "FADD_sat", "FMAC", "FADD_sat", "FMAC",
                                                                 "FADD_sat", "MOVIMM"}))
        << l;
    EXPECT_EQ(p.fresh->regGroups, (12u + 16u) / 4u);
}

// The code is replaced as a whole by seven words and the end word, so the kept branch has no word
// left to point to.
TEST(ScmPatchTexture, TexturelessShaderIsSevenWordsAndDropsTheBranches) {
    Patching p(kPs20, {euOp(0x1900) | (1ull << 12), samp(0, 8, 4), emitclr(8), SCM_EU_END_WORD});
    PATCH_BRANCH_KRV kept[1] = {{0, 1, 0, 0, 0, 0, 0, 0}};
    p.sh->branchList = kept;
    p.sh->branchCount = 1;
    // The input marks are set beforehand so that the checks at the end can see them cleared: the
    // new code reads no interpolated input, and a stale mark would still ask for one.
    p.compiled->inputMap.entry[3][1].flags = SCM_IOF_USED;
    p.compiled->inputMap.directReadMask = 0b1001;
    ASSERT_EQ(p.run(1u << 19), 0u);
    std::vector<u64> out = p.result();
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], 0x80522001002F0003ull);
    EXPECT_EQ(out[6], 0x33E2F00880031004ull);
    EXPECT_EQ(p.fresh->inputMap.entry[3][1].flags & SCM_IOF_USED, 0u);
    EXPECT_EQ(p.fresh->inputMap.directReadMask, 0u);
}

TEST(ScmPatchTexture, DepthCompareTakesTheReferenceOutOfTheCoordinates) {
    // With `self` set, the compare has the reference R6 on both sides, so the sampled depth cannot
    // affect the outcome. Never and always are built this way, from a comparison that fails or
    // holds for equal values.
    struct Case {
        u32 nibble;
        u32 code;   // FCMP compare code
        bool self;  // the reference with itself
    } cases[] = {{0, 6, false}, {8 | 3, 3, false}, {8 | 0, 5, true}, {8 | 7, 2, true}};
    for (const Case& c : cases) {
        // SAMP_C of texture 0 with three coordinates (the last the reference).
        Patching p(kPs20, {samp(0, 8, 4, 0x1, 2, 0xF14), emitclr(8), SCM_EU_END_WORD});
        p.sh->resourceMask = 1;
        p.psOut.depthClampMask = 1;
        p.psOut.depthCompare = (u16)c.nibble;
        ASSERT_EQ(p.run(1u << 20), 0u);
        std::vector<u64> out = p.result();
        std::string l = listCode(out.data(), (u32)out.size(), kPs20);
        ASSERT_EQ(out.size(), 1u + 3u + 1u + 1u) << l;
        // The comparing sample becomes a plain one, because the comparison is now done by the
        // words after it. Its repeat field drops from 2 to 1, leaving R4-R5 as coordinates and R6
        // as the reference.
        EXPECT_EQ(scmEuOpcodeOf(out[0]), 0xF00u) << l;
        EXPECT_EQ(out[0] >> 60 & 3u, 1u) << "the sample gives up its last coordinate";
        // A move of R8 onto itself with the saturation bit clamps the depth to 0..1 before it is
        // compared.
        EXPECT_EQ(out[1], SCM_EU_FMOV_WORD | 8 | (8ull << 40) | (1ull << 31)) << l;
        EXPECT_EQ(scmEuOpcodeOf(out[2]), 0x806u) << l;
        EXPECT_EQ((out[2] >> 25) & 7u, c.code) << l;
        EXPECT_EQ(out[2] & 0xFFu, 6u) << l;
        EXPECT_EQ((out[2] >> 12) & 0xFFu, c.self ? 6u : 8u) << l;
        EXPECT_EQ(dstOf(out[3]), 8u) << l;
    }
}

TEST(ScmPatchTexture, Nv12SplitsReplaceTwoCoordinateSamples) {
    Patching p(kPs20, {samp(2, 8, 4, 0x1, 1), samp(3, 9, 4, 0x3, 1), samp(5, 12, 4, 0x3, 1), SCM_EU_END_WORD});
    p.sh->tempRegCount = 16;
    // The highest sampler in use is 5, so the extra samplers of the split start at 6 and 7, as the
    // checks on words 4 and 5 expect.
    p.sh->maxSamplerIndex = 5;
    // Bit 2 alone is set, yet the sample of texture 3 is rewritten too: it is the chroma that goes
    // with luma texture 2. The splits take four words for texture 2, five for texture 3 and
    // fifteen for texture 5, each in place of one sample.
    p.psOut.nv12TMask = 0b100;
    p.psOut.nv12LMask = 0b100000;
    ASSERT_EQ(p.run((1u << 21) | (1u << 22)), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kPs20);
    ASSERT_EQ(out.size(), 4u + 5u + 15u + 1u) << l;
    EXPECT_EQ(mnemonics(out, 0, 4), (std::vector<std::string>{"SAMP", "FXTFL", "MOVIMM", "FMUL"})) << l;
    EXPECT_EQ(dstOf(out[3]), 8u);
    EXPECT_EQ((out[4] >> 16) & 0xFFu, 2u) << "the chroma samples read the luma texture";
    EXPECT_EQ((out[4] >> 24) & 0x1Fu, 6u);
    EXPECT_EQ((out[5] >> 24) & 0x1Fu, 7u);
    EXPECT_EQ(dstOf(out[8]), 9u);
    EXPECT_EQ(out[9 + 0] & 0xFFFu, 5u) << "the plane parameters of texture 5";
    // Texture 5 has one sample for two results, so its split ends with the writes to R12 and R13
    // that the old sample made by itself.
    EXPECT_EQ(dstOf(out[9 + 12]), 12u);
    EXPECT_EQ(dstOf(out[9 + 14]), 13u);
    EXPECT_EQ(out[9 + 12] & 0xFFu, 4u);
}

TEST(ScmPatchTexture, SwizzleThroughAFreshGroup) {
    Patching p(kPs20, {samp(0, 8, 4, 0xF), samp(1, 12, 4, 0xF), SCM_EU_END_WORD});
    p.sh->tempRegCount = 16;
    p.sh->resourceMask = 0b11;
    p.psOut.swizzle[0] = 0x8421;   // x y z w: untouched
    // One nibble per destination channel, lowest first: 1, 2, 4 and 8 pick x, y, z and w, 0 gives
    // zero and F gives one. 0xF014 therefore reads 4, 1, 0, F, or z x 0 1.
    p.psOut.swizzle[1] = 0xF014;   // z x 0 1
    // Bit 1 makes the constant one of texture 1 an integer, so the last move carries 1 and not the
    // bits of 1.0f.
    p.psOut.swizzleIntOne = 0b10;
    ASSERT_EQ(p.run(1u << 23), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kPs20);
    ASSERT_EQ(out.size(), 2u + 4u + 1u) << l;
    EXPECT_EQ(out[0], p.code[0]);
    // The sample is sent to R16 because swizzling in place would lose data: moving z into R12
    // first would destroy the x that R13 still needs.
    EXPECT_EQ(dstOf(out[1]), 16u);
    EXPECT_EQ(out[2], SCM_EU_FMOV_WORD | 18u | (12ull << 40));
    EXPECT_EQ(out[3], SCM_EU_FMOV_WORD | 16u | (13ull << 40));
    EXPECT_EQ(out[4], SCM_EU_MOVIMM_WORD | (14ull << 40));
    EXPECT_EQ(out[5], SCM_EU_MOVIMM_WORD | (15ull << 40) | 1u);
}
