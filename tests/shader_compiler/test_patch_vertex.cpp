// Vertex and geometry shader patches on minimal fixtures: the edge flag on
// every variant (and without a free output group), format conversions, user
// clip distances and the pass-through geometry shaders.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/listing_kit.h"
#include "patch_test_util.h"

using namespace scmkit;

namespace {

constexpr u32 kVs30 = 0xFFFE0300u;
constexpr u32 kVs20 = 0xFFFE0200u;

// `repeat` is the channel count less one, and `group` is the output group. emit(0, 4, 0xF, true,
// 3) sends R4-R7 to output 0 and marks it as the last emit of the vertex.
u64 emit(u32 group, u32 src, u32 mask = 0xF, bool last = false, u32 repeat = 0) {
    return euOp(0x1800) | (1ull << 16) | (last ? 1ull << 17 : 0) | (u64)group << 22 | src | (u64)mask << 12 |
           (u64)repeat << 60;
}
// Bit 27 marks the last load of the leading run. A patch that adds a load behind it has to move
// the mark, which the edge flag test checks.
u64 ild(u32 slot, u32 d, bool last = false) {
    return euOp(0x1100) | (u64)d << 40 | slot | (1ull << 26) | (last ? 1ull << 27 : 0);
}
// Marks the chosen channels of group g and places them at register 4g + c, so group 2 with mask
// 0x3 gets registers 8 and 9. Call it once per group: `usedSlots` grows with each call, even for a
// group already marked.
void use(INPUT_MAPPING_KRV& m, u32 g, u32 channels = 0xF, u32 usage = 0) {
    for (u32 c = 0; c < 4; ++c) {
        if (channels & (1u << c)) {
            m.entry[g][c].flags = SCM_IOF_USED;
            m.entry[g][c].usage = usage;
            m.entry[g][c].reg = (i32)(4 * g + c);
        }
    }
    m.directReadMask |= 1u << g;
    m.usedSlots += 1;
}
std::string mnemonic(u64 w, u32 version) {
    char line[SCM_LISTING_LINE_SIZE];
    LIR_INST_KRV x = w;
    scmPrintEUinst_n_krv(nullptr, &x, line, sizeof line, 0, version);
    std::string s = std::string(line).substr(13);
    return s.substr(0, s.find_first_of(" ."));
}

}  // namespace

TEST(ScmPatchVertex, EdgeFlagOnEveryVariant) {
    // Row 3 is the OpenGL patch and row 8 the Direct3D 9 one. `regs` stays at 8 where the edge
    // flag fits into the registers in use and rises to 12 where it costs a group of four.
    struct Case {
        const char* what;
        u32 variant, inlineFlag, row;
        std::vector<u64> want;   // the words before the old code
        u32 regs;                // regCount after
    } cases[] = {
        {"OpenGL, plain", SCM_HW_VARIANT_PLAIN, 0, 3, {0x0044000001000001ull, 0x03E2F00000411000ull}, 8},
        {"OpenGL, other variant", 1, 0, 3, {0x03E2F00000411001ull}, 12},
        {"Direct3D 9", SCM_HW_VARIANT_PLAIN, 0, 8,
         {0x0044000401000000ull | (1ull << 40), 0x03E2F00000411001ull}, 12},
    };
    for (const Case& c : cases) {
        // Input group 0 used; output group 0 the position; registers 0-7 used.
        Patching p(kVs30, {euOp(0x1900) | (2ull << 12), fadd(4, 1, 2), emit(0, 4, 0xF, true, 3), SCM_EU_END_WORD});
        p.fake.ci.hwVariant = c.variant;
        p.fake.ci.edgeFlagInline = c.inlineFlag;
        p.sh->tempRegCount = 8;
        use(p.sh->inputMap, 0);
        use(p.compiled->outputMap, 0);
        PATCH_BRANCH_KRV kept[1] = {{0, 2, 0, 0, 0, 0, 0, 0}};
        p.sh->branchList = kept;
        p.sh->branchCount = 1;
        ASSERT_EQ(p.run(1u << c.row), 0u) << c.what;
        std::vector<u64> out = p.result();
        std::string l = listCode(out.data(), (u32)out.size(), kVs30);
        const u32 k = (u32)c.want.size();
        ASSERT_EQ(out.size(), 3u + k + 1u) << c.what << "\n" << l;
        for (u32 i = 0; i < k; ++i)
            EXPECT_EQ(out[i], c.want[i]) << c.what << " word " << i << "\n" << l;
        EXPECT_EQ(p.fresh->edgeFlag.used, 1u) << c.what;
        // Output group 0 is the position, so the edge flag takes group 1, the first free one. Its
        // input is group 1 too, since the shader reads input group 0.
        EXPECT_EQ(p.fresh->edgeFlag.group, 1u) << c.what;
        EXPECT_EQ(p.fresh->outputMap.entry[1][0].usage, 15u) << c.what;
        EXPECT_EQ(p.fresh->edgeFlagInput[c.row == 8 ? 1 : 0].group, 1u) << c.what;
        EXPECT_EQ(p.sh->inputMap.usedSlots, 1u) << c.what << ": the shader's own layout stays as compiled";
        EXPECT_EQ(p.fresh->regGroups, c.regs / 4u) << c.what;
        EXPECT_NE(l.find("Loc=" + std::to_string(2 + k)), std::string::npos) << c.what << "\n" << l;
        // On the other variant the shader's own registers make room, so the fadd that wrote R4 now
        // writes R8.
        if (c.variant != SCM_HW_VARIANT_PLAIN) {
            EXPECT_EQ((out[k + 1] >> 40) & 0xFFu, 8u) << "registers from 1 moved up a group\n" << l;
        }
        // `kept` is declared after `p` and so is destroyed first; dropping the pointer here keeps
        // `p` from holding a dangling one.
        p.sh->branchList = nullptr;
        p.sh->branchCount = 0;
    }
    // Plain variant with the edge flag among the leading input loads.
    {
        // Two leading loads use slots 0 and 1. The patch adds a load of slot 2 behind them and an
        // emit, which makes six words. Bit 27 has to leave the old last load and appear on the new
        // one.
        Patching p(kVs30, {ild(0, 0), ild(1, 4, true), fadd(8, 0, 4), SCM_EU_END_WORD});
        p.fake.ci.edgeFlagInline = 1;
        use(p.sh->inputMap, 0);
        use(p.sh->inputMap, 1);
        ASSERT_EQ(p.run(1u << 3), 0u);
        std::vector<u64> out = p.result();
        ASSERT_EQ(out.size(), 6u);
        EXPECT_EQ((out[1] >> 27) & 1u, 0u);
        EXPECT_EQ(scmEuOpcodeOf(out[2]), 0x1100u);
        EXPECT_EQ(out[2] & 0xFFu, 2u);
        EXPECT_EQ((out[2] >> 40) & 0xFFu, 2u);
        EXPECT_EQ((out[2] >> 26) & 3u, 3u);
        EXPECT_EQ(scmEuOpcodeOf(out[3]), 0x1800u);
        EXPECT_NE(p.fresh->outputWord & (1u << 25), 0u);
    }
    // Direct3D 9 with every output group in use: no edge flag, nothing written
    // (not an edge flag on output 0, the position).
    {
        Patching p(kVs20, {fadd(4, 1, 2), emit(0, 4, 0xF, true, 3), SCM_EU_END_WORD});
        for (u32 g = 0; g < 32; ++g)
            use(p.compiled->outputMap, g);
        // Having no free output group is not an error: the patch returns 0, leaves the code as it
        // was and reports no edge flag.
        ASSERT_EQ(p.run(1u << 8), 0u);
        EXPECT_EQ(p.result(), p.code);
        EXPECT_EQ(p.fresh->edgeFlag.used, 0u);
    }
}

// Fifteen words go in front of the old code: one for the default channel of input 0, ten for the
// sign conversion of input 1 and four for its normalisation. The branch target at word 1 therefore
// moves to 16.
TEST(ScmPatchVertex, FormatConversionsOfTheInputs) {
    // Other variant: inputs by slot, conversions at the start.
    Patching p(kVs30, {euOp(0x1900) | (1ull << 12), fadd(8, 0, 4), SCM_EU_END_WORD});
    p.fake.ci.hwVariant = 1;
    p.sh->tempRegCount = 12;
    p.vsOut.inputFormat[0] = 0x4000;        // one default channel, float
    // The two conversions run in this order, since the normalisation has to see the signed value.
    p.vsOut.inputFormat[1] = 0x4 | 0x10;    // unsigned to signed, then normalised
    PATCH_BRANCH_KRV kept[1] = {{0, 1, 0, 0, 0, 0, 0, 0}};
    p.sh->branchList = kept;
    p.sh->branchCount = 1;
    ASSERT_EQ(p.run(1u << 6), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kVs30);
    ASSERT_EQ(out.size(), 1u + 10u + 4u + 2u + 1u) << l;
    EXPECT_EQ(out[0], 0x007C03003F800000ull) << l;             // 1.0 into register 3 of input 0
    EXPECT_EQ(out[1], 0x007C0C0043000000ull) << l;             // the first scratch group, R12
    EXPECT_EQ(out[3] & 0xFFu, 4u) << l;                        // compares input 1 (R4-R7)
    EXPECT_EQ((out[11] >> 40) & 0xFFu, 16u) << l;              // the normalisation's own group
    // The sign conversion and the normalisation each use a scratch group, R12 and R16, so 12
    // registers become 20, or five groups.
    EXPECT_EQ(p.fresh->regGroups, (12u + 8u) / 4u);
    EXPECT_NE(l.find("Loc=16"), std::string::npos) << l;
}

// The new words go between the position emit and the emit after it, which must stay the last. One
// word copies R4-R7 to R12-R15, and each enabled plane then takes five words. The distances go to
// output group 2, the first free one.
TEST(ScmPatchVertex, UserClipDistancesAfterThePosition) {
    Patching p(kVs20, {fadd(4, 1, 2), emit(0, 4, 0x1, false, 3), emit(1, 8, 0xF, true, 3), SCM_EU_END_WORD});
    p.sh->tempRegCount = 12;
    use(p.compiled->outputMap, 0);
    use(p.compiled->outputMap, 1, 0xF, 5);
    p.vsIn.clip = 0b10010;   // planes 1 and 4
    ASSERT_EQ(p.run(1u << 7), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kVs20);
    ASSERT_EQ(out.size(), 2u + 1u + 10u + 1u + 1u) << l;
    EXPECT_EQ(out[2], SCM_EU_FMOV_WORD | 4u | (12ull << 40) | (3ull << 60)) << l;   // the position into f
    // Plane p reads constants 2p + 1 and 2p + 2, so disabled planes leave gaps: plane 1 has 3 and
    // 4, plane 4 has 9 and 10.
    EXPECT_EQ(out[3] & 0xFFFFu, 0x3003u) << l;                  // plane 1: constants 3 and 4
    EXPECT_EQ(out[8] & 0xFFFFu, 0x3009u) << l;                  // plane 4: constants 9 and 10
    EXPECT_EQ((out[7] >> 12) & 0xFFFFu, (1u << 0) | (2u << 10) | 16u) << l;
    // Distances are packed by the order of the enabled planes, not by plane number. Plane 4 is the
    // second one enabled, so it goes to channel y with usage index 1, and the channel mask is
    // 0b11.
    EXPECT_EQ((out[12] >> 12) & 0xFFFFu, (1u << 1) | (2u << 10) | 16u) << l;
    EXPECT_EQ(p.fresh->outputMap.entry[2][0].usage, 20u);
    EXPECT_EQ(p.fresh->outputMap.entry[2][1].usageIndex, 1u);
    EXPECT_EQ(p.fresh->clip.enabled, 1u);
    EXPECT_EQ(p.fresh->clip.channelMask0, 0b11u);
    EXPECT_EQ(p.fresh->outputsPatched, 1u);
}

// The geometry shader's own code is thrown away, and the new code is built from the outputs of the
// vertex shader before it. Three vertices with two output groups need six loads, then eight words
// per vertex, then the end word.
TEST(ScmPatchVertex, PassThroughGeometryShadersReplaceTheCode) {
    // This fixture is never run; it supplies the output layout that the geometry shader passes
    // through.
    Patching vs(kVs30);
    use(vs.compiled->outputMap, 0);
    use(vs.compiled->outputMap, 2, 0x3);
    Patching p(0xFFFD0400u, {fadd(1, 2, 3), fadd(4, 5, 6), fadd(7, 8, 9), SCM_EU_END_WORD});
    p.args.vsInfo = vs.sh.get();
    p.sh->gsInputVertices = 3;
    ASSERT_EQ(p.runMask(1u << 2), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), 0xFFFD0400u);
    ASSERT_EQ(out.size(), 3u * 2u + 3u * 8u + 1u) << l;
    EXPECT_EQ(mnemonic(out[0], 0xFFFD0400u), "ILD") << l;
    EXPECT_EQ((out[1] >> 60) & 3u, 1u) << "group 2 loads its two channels";
    // Two output groups take eight registers per vertex, so vertex v starts at R(8v).
    EXPECT_EQ((out[2] >> 40) & 0xFFu, 8u) << "vertex 1 lands after the eight input registers";
    EXPECT_EQ((out[2] >> 12) & 0xFFu, 1u);
    EXPECT_EQ(out[6], (0x03E2F00000011000ull & ~0xFFull) | 0u) << l;
    // Words 6-13 belong to the first vertex, so its closing emit is word 13.
    EXPECT_NE(out[13] & (1ull << 17), 0u) << "the last emit of a vertex";
    // Registers are packed in the new layout: group 2 follows the four channels of group 0, so its
    // y is register 5, where use() had placed it at 9.
    EXPECT_EQ(p.fresh->outputMap.entry[2][1].reg, 5);
    EXPECT_EQ(p.fresh->regGroups, (3u * 8u + 12u) / 4u);
    // The same fixture is patched a second time below, so the first result is released before it
    // is replaced.
    p.freeResult();
    // The adjacency shader: two emits and the tail.
    p.sh->gsPrimBits = 6u << 6;
    ASSERT_EQ(p.runMask(1u << 1), 0u);
    out = p.result();
    ASSERT_EQ(out.size(), 2u + 1u + 2u + 2u + 1u) << listCode(out.data(), (u32)out.size(), 0xFFFD0400u);
    EXPECT_EQ(out[0], 0x0027001500000200ull | 8u | (3ull << 60));
}
