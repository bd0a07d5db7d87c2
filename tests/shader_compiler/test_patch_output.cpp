// Pixel-shader output patches and the break of combinations: the alpha test,
// the kill prologues, fog, repeated and dropped colour outputs, alpha forced
// to one, each on a minimal fixture, with the branches that must follow.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/listing_kit.h"
#include "patch_test_util.h"

using namespace scmkit;

namespace {

// The token follows the Direct3D layout: 0xFFFF in the high half marks a pixel shader, the low
// half holds major and minor version, so 0x0300 is 3.0.
constexpr u32 kPs30 = 0xFFFF0300u;
// A whole kill-mask word, used as shader input and as expected output. The bitmap case on hardware
// variant 1 expects a different word, so this one only suits fixtures on the default variant.
constexpr u64 kEmitMsk = 0x03E2F00580030207ull;

// The source's low eight bits are the register number and bits 8-9 its kind, so callers or in 2 <<
// 8 for a forwarded value. The repeat field counts the extra channels: 3 emits four, from src to
// src + 3, and mask 2 with repeat 2 emits y, z and w from R9-R11. Bit 17 marks the last colour
// emit.
u64 emitclr(u32 out, u32 src, u32 mask = 0xF, u32 repeat = 0, bool last = false) {
    return euOp(0x1808) | (1ull << 16) | (last ? 1ull << 17 : 0) | (u64)mask << 12 | (u64)out << 22 | src |
           (u64)repeat << 60;
}
// Unlike emitclr, the source kind is a separate argument here: emitalpha(0, 37, 2) reads OPB,
// while the default kind 0 reads a plain register.
u64 emitalpha(u32 out, u32 src, u32 kind = 0) {
    return euOp(0x1807) | (1ull << 16) | (1ull << 12) | (u64)out << 22 | src | (u64)kind << 8;
}
// Clears the destination number (bits 40-47) and its kind (bits 48-49) before setting them,
// because or-ing onto the old destination would mix the two. Number 37 with kind 2 is OPB, and 32
// with kind 2 is IFWD.
u64 writes(u64 w, u32 reg, u32 kind) { return (w & ~((0xFFull << 40) | (3ull << 48))) | (u64)reg << 40 | (u64)kind << 48; }

// Disassembles one word and keeps the opcode name: the first 13 characters of the listing line are
// dropped, then the text is cut at the first blank or dot. Suffixes joined by an underscore
// survive, so FMOV_sat and FMOV compare as different. A change to the column layout of the listing
// breaks each test that compares names.
std::string mnemonic(u64 w, u32 version = kPs30) {
    char line[SCM_LISTING_LINE_SIZE];
    LIR_INST_KRV x = w;
    scmPrintEUinst_n_krv(nullptr, &x, line, sizeof line, 0, version);
    std::string s = std::string(line).substr(13);
    return s.substr(0, s.find_first_of(" ."));
}

// Stops at the end of the code, so an output that is too short shows up as a failed comparison
// with a shorter list and not as a read past the vector. The names are printed for kPs30, whatever
// version the fixture has.
std::vector<std::string> mnemonics(const std::vector<u64>& out, u32 from, u32 count) {
    std::vector<std::string> v;
    for (u32 i = from; i < from + count && i < out.size(); ++i)
        v.push_back(mnemonic(out[i]));
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// The break of combinations.
// ---------------------------------------------------------------------------
TEST(ScmPatchCombine, BreakMakesTheEmitReadARegister) {
    // Source 0x225, that is number 37 of kind 2: the emit takes its colour from OPB, so it depends
    // on the word combined just before it.
    const u64 opbEmit = emitclr(0, 37) | (2ull << 8);
    struct Case {
        const char* what;
        std::vector<u64> code;   // the word to break is the last
        u32 placed;              // result
        u32 used;
        u32 emitSource;          // source-0 field of the emit afterwards (or of the word written after the move)
    } cases[] = {
        {"one OPB writer takes the free register",
         {fadd(1, 2, 3), writes(fadd(0, 2, 3), 37, 2) | (1ull << 63), opbEmit}, 0, 1, 40},
        {"one register writer is read directly", {fadd(1, 2, 3), fadd(9, 2, 3) | (1ull << 63), opbEmit}, 0, 0, 9},
        {"a CC reader that shares CC leaves a move",
         {fadd(1, 2, 3), (fadd(9, 0x224, 3)) | (1ull << 63), emitclr(0, 0x224)}, 1, 1, 0x224},
        {"a CC reader alone takes the group's writer",
         {fadd(1, 2, 3), fadd(9, 2, 3) | (1ull << 63), emitclr(0, 0x224)}, 0, 1, 40},
        {"two writers, the latest a MOV",
         {fadd(1, 2, 3) | (1ull << 63) | (1ull << 62), (euOp(0xCA6) | (9ull << 40) | 2) | (1ull << 63), opbEmit |
                                                                                             (0ull)},
         0, 1, 40},
        {"two writers, no move: a move of IFWD takes the slot",
         {fadd(5, 2, 3) | (1ull << 63) | (1ull << 62), writes(fadd(0, 2, 3), 37, 2) | (1ull << 63) | (1ull << 62),
          fadd(6, 2, 3) | (1ull << 63), opbEmit},
         1, 1, 0x220},
        {"no writer: the move reads what the emit read", {euOp(0x1805) | (1ull << 63), opbEmit}, 1, 1, 0x225},
    };
    // Register 40 is the free one offered in each case. Result 0 means that the emit is still in
    // its slot and now reads a register: R40 if a writer was redirected (used is 1), or the
    // writer's own register, such as R9, if nothing had to be redirected (used is 0).
    for (auto& c : cases) {
        std::vector<u64> code = c.code;
        u32 used = 0;
        u32 w = (u32)code.size() - 1;
        u32 r = scmBreakEmitSampleCombine_krv(code.data(), &code[w], 40, &used);
        EXPECT_EQ(r, c.placed) << c.what;
        EXPECT_EQ(used, c.used) << c.what;
        if (r == 0) {
            EXPECT_EQ(code[w] & 0x3FFu, c.emitSource) << c.what;
            EXPECT_EQ(code[w - 1] >> 62, 0u) << c.what << ": the group before the emit ends";
        } else {
            // With result 1 the emit's own slot has been overwritten by an FMOV into R40, so the
            // emit has to be written again behind it. The source checked here is therefore the
            // move's, such as 0x220 for IFWD.
            EXPECT_EQ(scmEuOpcodeOf(code[w]), 0xC04u) << c.what;
            EXPECT_EQ(code[w] & 0x3FFu, c.emitSource) << c.what;
            EXPECT_EQ((code[w] >> 40) & 0xFFu, 40u) << c.what;
        }
    }
}

// Each emit of output 0 is copied and followed by a move of its source into the next register from
// R20 on, while other words, emits of output 1 included, are copied alone.
TEST(ScmPatchCombine, ColourOutputSourcesAreCopiedUntilEveryChannelIsEmitted) {
    std::vector<u64> src = {fadd(1, 2, 3), emitclr(0, 8, 1), emitclr(1, 12, 0xF), emitclr(0, 9, 2), fadd(4, 5, 6)};
    PATCH_INFO_KRV pi{};
    pi.wordCount = (u32)src.size();
    std::vector<u64> dst(16, 0);
    u32 d = 0, s = 0;
    // Only x and y are emitted: the end of the code is reached.
    EXPECT_EQ(scmGetColorOutputFromEmitSrc(&pi, dst.data(), src.data(), 0, 20, &d, &s), 1u);
    // Five words read plus two moves make seven written. The x emit lands at 1 with its move at 2,
    // the emit of output 1 at 3, and the y emit at 4 with its move at 5.
    EXPECT_EQ(s, 5u);
    EXPECT_EQ(d, 7u);
    EXPECT_EQ(dst[2], SCM_EU_FMOV_WORD | 8 | (20ull << 40));
    EXPECT_EQ(dst[5], SCM_EU_FMOV_WORD | 9 | (21ull << 40));
    // The z and w emits go in before the trailing fadd, which lets the copy stop early: s ends at
    // 6 with the fadd unread, and six words plus four moves give d = 10. Both counts start from
    // zero again although s and d still hold 5 and 7 from the first call.
    src.insert(src.begin() + 4, emitclr(0, 10, 4));
    src.insert(src.begin() + 5, emitclr(0, 11, 8));
    pi.wordCount = (u32)src.size();
    EXPECT_EQ(scmGetColorOutputFromEmitSrc(&pi, dst.data(), src.data(), 0, 20, &d, &s), 0u);
    EXPECT_EQ(s, 6u);
    EXPECT_EQ(d, 10u);
    EXPECT_EQ((dst[9] >> 40) & 0xFFu, 23u);
}

// ---------------------------------------------------------------------------
// Alpha test.
// ---------------------------------------------------------------------------
TEST(ScmPatchOutput, AlphaTestReplacesTheKillMaskAndTestsBeforeTheAlphaEmit) {
    // The kill mask at 2 has to go because the test makes a mask of its own, and the two branches
    // check that targets follow both a removed word and inserted ones.
    Patching p(kPs30, {euOp(0x1900) | (2ull << 12), fadd(8, 1, 2), kEmitMsk, euOp(0x1900) | (1ull << 12), emitalpha(0, 11),
                       emitclr(0, 8, 0xF, 3, true), SCM_EU_END_WORD});
    p.sh->tempRegCount = 12;
    PATCH_BRANCH_KRV kept[2] = {{0, 3, 0, 0, 0, 0, 0, 0}, {3, 4, 3, 3, 0, 0, 0, 0}};
    p.sh->branchList = kept;
    p.sh->branchCount = 2;
    // The compare function sits directly above the enable flag, hence the shift by one.
    p.psOut.alphaFog = SCM_PSK_ALPHATEST | (4u << 1);   // greater
    ASSERT_EQ(p.run(1u << 7), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kPs30);
    // Seven words lose the old mask and gain the eight of the test, which makes 14. The test fills
    // 3 to 10, from FMOV_sat to EMITMSK, and the alpha emit moves from 4 to 11.
    ASSERT_EQ(out.size(), 7u - 1u + 8u) << l;
    EXPECT_EQ(mnemonics(out, 3, 9), (std::vector<std::string>{"FMOV_sat", "MOVIMM", "FMUL", "CLD", "ROUND",
                                                                "FCMP_GT", "AND", "EMITMSK", "EMITALPHA"}))
        << l;
    EXPECT_EQ(out[3] & 0x3FFu, 11u);                   // the FMOV reads the alpha
    EXPECT_EQ((out[3] >> 40) & 0xFFu, 12u);            // into the first free register
    EXPECT_EQ(out[11] & 0x3FFu, 11u);                  // and the new alpha emit too
    // Bit 1 stays set although the shader's own mask is gone, since the test's EMITMSK still kills
    // pixels.
    EXPECT_EQ(p.fresh->psFlags & 2u, 2u);
    // The branch to the dropped mask lands on the word after it, the one to
    // the alpha emit on the test.
    EXPECT_NE(l.find("   0             B                        R0            Loc=2"), std::string::npos) << l;
    EXPECT_NE(l.find("   2             B                        R0            Loc=3"), std::string::npos) << l;
    p.freeResult();

    // Function 7 leaves everything; function 0 on a shader with a kill mask grows by one word.
    Patching q(kPs30, {kEmitMsk, emitalpha(0, 11), SCM_EU_END_WORD});
    // Function 7 passes each pixel, so neither the shader's mask nor its alpha emit may change.
    // Replacing the mask here would lose the shader's own kills.
    q.psOut.alphaFog = SCM_PSK_ALPHATEST | (7u << 1);
    ASSERT_EQ(q.run(1u << 7), 0u);
    EXPECT_EQ(q.result(), q.code);
    EXPECT_EQ(q.fresh->psFlags, 0u);
    q.freeResult();
    q.psOut.alphaFog = SCM_PSK_ALPHATEST;
    ASSERT_EQ(q.run(1u << 7), 0u);
    EXPECT_EQ(q.result(), (std::vector<u64>{0x007E070000000000ull, kEmitMsk, emitalpha(0, 11), SCM_EU_END_WORD}));
    q.freeResult();
    // No alpha emit: unchanged.
    Patching r(kPs30, {fadd(1, 2, 3), emitclr(0, 8), SCM_EU_END_WORD});
    r.psOut.alphaFog = SCM_PSK_ALPHATEST | (2u << 1);
    ASSERT_EQ(r.run(1u << 7), 0u);
    EXPECT_EQ(r.result(), r.code);
}

// The alpha exists only in the forwarding path, so the test can't simply read a register. The
// writer is turned from OPB to IFWD, and the next word saves the value in R12, where both the
// clamp and the compare chain can get at it.
TEST(ScmPatchOutput, AlphaTestOfAForwardedAlphaOnOpenGlWithAFreePredicate) {
    Patching p(kPs30, {writes(fadd(0, 1, 2), 37, 2) | (1ull << 63), emitalpha(0, 37, 2), SCM_EU_END_WORD});
    p.fake.ci.apiVersion = 0x40000u;
    p.sh->tempRegCount = 8;
    // Predicates up to 2 are taken and the limit is 6, so the compare can use number 3. The AND
    // then names it as 0x203: number 3 of kind 2, in the field that starts at bit 12.
    p.sh->maxPredReg = 2;
    p.sh->predRegLimit = 6;
    p.psOut.alphaFog = SCM_PSK_ALPHATEST | (6u << 1);   // greater or equal
    ASSERT_EQ(p.run(1u << 7), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kPs30);
    ASSERT_EQ(out.size(), 1u + 1u + 5u + 1u + 1u) << l;
    EXPECT_EQ((out[0] >> 40) & 0xFFu, 32u) << l;   // the OPB writer now forwards through IFWD
    EXPECT_EQ(out[1], SCM_EU_FMOV_WORD | 0x220u | (12ull << 40)) << l;
    EXPECT_EQ(mnemonics(out, 2, 6),
              (std::vector<std::string>{"CLD", "FMOV_sat", "FCMP_GE", "AND", "EMITMSK", "EMITALPHA"}))
        << l;
    EXPECT_EQ(out[3] & 0x3FFu, 12u);
    EXPECT_EQ((out[4] >> 40) & 0xFFu, 3u);             // FCMP into predicate 3
    EXPECT_EQ((out[5] >> 12) & 0x3FFu, 0x203u);       // the AND reads it
    // The shader had 8 registers and the patch adds 8, so 16 registers in groups of four give 4.
    // R12 lies in the last of these groups.
    EXPECT_EQ(p.fresh->regGroups, (8u + 8u) / 4u);
}

// ---------------------------------------------------------------------------
// Kill prologues.
// ---------------------------------------------------------------------------
TEST(ScmPatchOutput, KillPrologues) {
    // Polygon stipple on a shader without a position input: the position is added.
    {
        Patching p(kPs30, {euOp(0x1900) | (1ull << 12), emitclr(0, 4, 0xF, 3, true), SCM_EU_END_WORD});
        PATCH_BRANCH_KRV kept[1] = {{0, 1, 0, 0, 0, 0, 0, 0}};
        p.sh->branchList = kept;
        p.sh->branchCount = 1;
        ASSERT_EQ(p.run(1u << 4), 0u);
        std::vector<u64> out = p.result();
        std::string l = listCode(out.data(), (u32)out.size(), kPs30);
        // The prologue's 14 words push the shader's three back unchanged. The branch moves from 0
        // to 14 and its target from 1 to 15, which is the location looked for below.
        ASSERT_EQ(out.size(), 14u + 2u + 1u) << l;
        EXPECT_EQ(mnemonic(out[0]), "INTP_MOVPOS") << l;
        EXPECT_EQ(mnemonic(out[13]), "EMITMSK") << l;
        EXPECT_EQ(out[2] & 0xFFFFFFFFu, 0x00513004u);
        EXPECT_NE(l.find("  14             B                        R0            Loc=15"), std::string::npos) << l;
        // The mask covers both kill flags. A plain variant sets bit 1 and leaves bit 2 clear,
        // whereas variant 1 in the bitmap case sets bit 2 instead.
        EXPECT_EQ(p.fresh->psFlags & 6u, 2u);
        EXPECT_EQ(p.fresh->position.used, 1u);
        EXPECT_EQ(p.fresh->inputMap.entry[p.fresh->position.group][3].usage, 0u);
        EXPECT_GE(p.fresh->regGroups, 3u);
    }
    // Round points on a shader that kills by a mask already: one kill mask
    // stays (the shader's), inputs move up one group, interpolations follow.
    {
        const u64 intp = 0x80522001002F0003ull;   // INTP_LINEAR of input 3
        Patching p(kPs30, {intp, kEmitMsk, emitclr(0, 4, 0xF, 3, true), SCM_EU_END_WORD});
        p.compiled->psFlags = 2u;
        // Registers in the input map count channels, four to an input. Moving up one group
        // therefore takes register 12 to 16, and the interpolation's operand from 3 to 4. Changing
        // just one of the two would make the shader read the wrong input.
        p.compiled->inputMap.entry[0][0].flags = SCM_IOF_USED;
        p.compiled->inputMap.entry[0][0].reg = 12;
        p.compiled->inputMap.entry[32][1].flags = SCM_IOF_USED;
        p.compiled->inputMap.entry[32][1].reg = 21;
        ASSERT_EQ(p.run(1u << 5), 0u);
        std::vector<u64> out = p.result();
        std::string l = listCode(out.data(), (u32)out.size(), kPs30);
        ASSERT_EQ(out.size(), 12u + 3u + 1u) << l;
        // The prologue's last slot holds a move of R0 onto itself instead of a kill mask, so the
        // prologue keeps its length of 12 words and the mask at the shader's own place remains the
        // single one.
        EXPECT_EQ(out[11], SCM_EU_FMOV_WORD) << l;
        EXPECT_EQ(out[12] & 0xFFu, 4u) << l;                                 // input 3 read as 4
        EXPECT_EQ(p.fresh->inputMap.entry[0][0].reg, 16);
        // Only channel 1 was in use, at register 21, so the group starts at 20. One group up gives
        // 24, and 24 / 4 = 6 is the input that the prologue's first word must read.
        EXPECT_EQ(p.fresh->inputMap.entry[32][0].reg, 24);                  // channel 1's register - 1
        EXPECT_EQ(out[0] & 0xFFu, 6u);                                      // reads it as input 24 / 4
        EXPECT_EQ(p.fresh->inputMap.entry[p.fresh->pointSprite.group][0].usage, 55u);
        EXPECT_EQ(p.fresh->psFlags, 2u | ((1u | 0x20u) << 16));
    }
    // A bitmap on another hardware variant ends in that variant's kill mask.
    {
        Patching p(kPs30, {emitclr(0, 4, 0xF, 3, true), SCM_EU_END_WORD});
        p.fake.ci.hwVariant = 1;
        ASSERT_EQ(p.run(1u << 10), 0u);
        std::vector<u64> out = p.result();
        ASSERT_EQ(out.size(), 16u + 1u + 1u);
        EXPECT_EQ(out[15], 0x03E2E00580030207ull);
        EXPECT_EQ(out[2] & 0xFFFFFFFFu, 0x00613003u);
        EXPECT_EQ(out[4] & 0xFFFFFFFFu, 0x00413003u);
        EXPECT_EQ(p.fresh->psFlags & 6u, 4u);
    }
}

// ---------------------------------------------------------------------------
// Fog.
// ---------------------------------------------------------------------------
TEST(ScmPatchOutput, FogBlendsTheColourInPlaceOfItsEmits) {
    struct Case {
        u32 mode;
        u32 variant;
        const char* first;   // the blend's first mnemonic
        u32 length;
    } cases[] = {{1, SCM_HW_VARIANT_PLAIN, "INTP_LINEAR", 11}, {3, SCM_HW_VARIANT_PLAIN, "INTP_LINEAR", 11},
                 {4, 1, "INTP_LINEAR", 10},                    {6, SCM_HW_VARIANT_PLAIN, "INTP_LINEAR", 12}};
    for (const Case& c : cases) {
        const u64 intp = 0x80522001002F0002ull;
        // Colour in R8-R11 emitted as x, then y-w; a branch to the second emit.
        Patching p(kPs30, {intp, euOp(0x1900) | (2ull << 12), emitclr(0, 8, 1), emitclr(0, 9, 2, 2),
                           SCM_EU_END_WORD});
        p.fake.ci.hwVariant = c.variant;
        p.sh->tempRegCount = 12;
        p.compiled->colorTargetMask = 1;
        p.compiled->inputMap.entry[0][0].flags = SCM_IOF_USED;
        p.compiled->inputMap.entry[0][0].reg = 0;
        p.compiled->inputMap.entry[0][0].usage = 0;   // the position
        // The branch at 1 goes to the second emit, at 3. Both emits are replaced by the blend, so
        // the branch has to be sent to the blend's first word; landing further inside would skip
        // part of the fog calculation.
        PATCH_BRANCH_KRV kept[1] = {{1, 3, 1, 1, 0, 0, 0, 0}};
        p.sh->branchList = kept;
        p.sh->branchCount = 1;
        p.psOut.alphaFog = (u8)(c.mode << SCM_PSK_FOG_SHIFT);
        ASSERT_EQ(p.run(1u << 9), 0u) << c.mode;
        std::vector<u64> out = p.result();
        std::string l = listCode(out.data(), (u32)out.size(), kPs30);
        // The interpolation and the branch stay, the two emits give way to the blend, and the end
        // word closes. For mode 1 that is 2 + 11 + 1 = 14 words.
        ASSERT_EQ(out.size(), 2u + c.length + 1u) << c.mode << "\n" << l;
        EXPECT_EQ(mnemonic(out[2]), c.first) << l;
        u64 e = out[2 + c.length - 1];
        EXPECT_EQ(scmEuOpcodeOf(e), 0x1808u) << l;
        // Neither of the shader's emits had the last-emit bit set, yet the blend's emit must carry
        // it, because it replaces them both.
        EXPECT_NE(e & (1ull << 17), 0u);
        EXPECT_EQ(e & 0xFFu, 8u) << l;
        EXPECT_NE(l.find("Loc=2"), std::string::npos) << l;   // the branch lands on the blend
        if (c.variant != SCM_HW_VARIANT_PLAIN) {
            EXPECT_EQ((e >> 12) & 0xFu, 1u);
            EXPECT_NE(e & (1ull << 31), 0u);
        }
        // Mode 1 needs a fog input of its own, placed in front, so the existing register moves
        // from 0 to 4 and input 2 is read as 3. Modes 3 and 4 work from the position that the
        // shader already reads, so nothing is renumbered and the first word reads input 0.
        if (c.mode == 1) {
            EXPECT_EQ(out[0] & 0xFFu, 3u) << "the shader's interpolation reads its input + 1";
            EXPECT_EQ(p.fresh->inputMap.entry[p.fresh->fog.group][0].usage, 11u);
            EXPECT_EQ(p.fresh->inputMap.entry[0][0].reg, 4);
        } else if (c.mode <= 4) {
            EXPECT_EQ(out[2] & 0xFFu, 0u) << l;   // the position's register / 4
            EXPECT_EQ(p.fresh->psFlags >> 16, 1u | 8u);
        } else {
            EXPECT_EQ(p.fresh->psFlags >> 16, 1u | 0x10u | 0x20u);
            EXPECT_EQ(p.fresh->inputMap.entry[32][0].flags & SCM_IOF_USED, SCM_IOF_USED);
        }
        EXPECT_GE(p.fresh->regGroups, (12u + 8u) / 4u);
        // The array is declared after p and is destroyed before it, so the pointer is cleared
        // while the array still exists.
        p.sh->branchList = nullptr;
        p.sh->branchCount = 0;
    }
}

// ---------------------------------------------------------------------------
// Colour outputs repeated, dropped, alpha forced to one.
// ---------------------------------------------------------------------------
TEST(ScmPatchOutput, OutputZeroRepeatedForEveryBoundTarget) {
    Patching p(kPs30, {emitclr(0, 8, 0xF, 3, true) | (1ull << 31), fadd(1, 2, 3), SCM_EU_END_WORD});
    p.sh->tempRegCount = 12;
    p.psOut.word2 = 0b1101u << SCM_PSK_RTMASK_SHIFT;   // targets 0, 2, 3
    ASSERT_EQ(p.run(1u << 13), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kPs30);
    // The first emit stays, a repeated move copies R8-R11 to R12-R15, two emits follow, then the
    // fadd and the end word: six in all.
    ASSERT_EQ(out.size(), 1u + 1u + 2u + 1u + 1u) << l;
    EXPECT_EQ(out[1], SCM_EU_FMOV_WORD | 8 | (12ull << 40) | (3ull << 60));
    // Outputs are numbered without gaps, so targets 2 and 3 become outputs 1 and 2. The gap at
    // target 1 shows only in colorTargetMask.
    EXPECT_EQ((out[2] >> 22) & 0x1Fu, 1u);
    EXPECT_EQ((out[3] >> 22) & 0x1Fu, 2u);
    EXPECT_EQ(out[3] & 0xFFu, 12u);
    // The last-emit and end-of-program bits have to leave the first emit for the final copy; left
    // in place, they would end the program before the other targets are written.
    EXPECT_EQ(out[0] & ((1ull << 17) | (1ull << 31)), 0u);
    EXPECT_EQ(out[3] & ((1ull << 17) | (1ull << 31)), (1ull << 17) | (1ull << 31));
    EXPECT_EQ(p.fresh->colorTargetMask, 0b1101u);
    EXPECT_EQ(p.fresh->outputsPatched, 1u);
    p.freeResult();
    // One target: only the target mask.
    p.psOut.word2 = 1u << SCM_PSK_RTMASK_SHIFT;
    ASSERT_EQ(p.run(1u << 13), 0u);
    EXPECT_EQ(p.result().size(), 3u);
    EXPECT_EQ(p.fresh->colorTargetMask, 1u);
}

TEST(ScmPatchOutput, OutputsOfTargetsWithoutWritesAreDropped) {
    // Targets 0 and 2 written, only target 2 bound; other variant (outputs named by index).
    Patching p(kPs30, {fadd(1, 2, 3) | (1ull << 63), emitalpha(0, 11), emitclr(0, 4), emitclr(1, 8, 0xF, 3, true),
                       SCM_EU_END_WORD});
    p.fake.ci.hwVariant = 1;
    // With targets 0 and 2 written, output 0 stands for target 0 and output 1 for target 2. The
    // bound mask names targets, so the row has to translate: only output 1 survives, renumbered to
    // 0.
    p.sh->rtWriteMask = 0b101;
    p.psOut.word2 = 0b100u << SCM_PSK_RTMASK_SHIFT;
    ASSERT_EQ(p.run(1u << 15), 0u);
    std::vector<u64> out = p.result();
    ASSERT_EQ(out.size(), 5u);
    // The fadd no longer combines with the word after it, because that word was an alpha emit and
    // is now a plain move. Dropped words are overwritten in place, so the length stays at five.
    EXPECT_EQ(out[0] >> 62, 0u);
    EXPECT_EQ(out[1], SCM_EU_FMOV_WORD | 11 | (11ull << 40));   // the alpha emit moves its source onto itself
    EXPECT_EQ(out[2], SCM_EU_FMOV_WORD);                        // target 0 dropped
    EXPECT_EQ(out[3], emitclr(0, 8, 0xF, 3, true));             // target 2 is output 0 now
    EXPECT_EQ(p.fresh->colorTargetMask, 0b100u);
    p.freeResult();
    // Nothing bound: the last emit that ends the program becomes the end word.
    p.setCode({emitclr(0, 4) | (1ull << 31), SCM_EU_END_WORD});
    p.psOut.word2 = 0;
    p.psOut.flags6 = SCM_PSK_KEEPALPHAEMIT;
    ASSERT_EQ(p.run(1u << 15), 0u);
    // The removed emit also ended the program, so a harmless move in its place would not be
    // enough: an end word takes the slot, ahead of the original one.
    EXPECT_EQ(p.result(), (std::vector<u64>{SCM_EU_END_WORD, SCM_EU_END_WORD}));
}

TEST(ScmPatchOutput, AlphaOfListedTargetsIsForcedToOne) {
    Patching p(kPs30, {euOp(0x1900) | (2ull << 12), emitclr(0, 4), emitclr(1, 8, 0xF, 3, true), SCM_EU_END_WORD});
    p.psOut.word6 = 0b10u << SCM_PSK_RTALPHAONE_SHIFT;
    // The branch goes straight to the emit of output 1. It must land on the inserted move, which
    // now has index 2, or the path through the branch would emit the old alpha.
    PATCH_BRANCH_KRV kept[1] = {{0, 2, 0, 0, 0, 0, 0, 0}};
    p.sh->branchList = kept;
    p.sh->branchCount = 1;
    ASSERT_EQ(p.run(1u << 18), 0u);
    std::vector<u64> out = p.result();
    std::string l = listCode(out.data(), (u32)out.size(), kPs30);
    ASSERT_EQ(out.size(), 5u) << l;
    EXPECT_EQ(out[2], SCM_EU_FMOV_WORD | 0x281u | (11ull << 40)) << l;   // 1.0 into R11, the alpha of R8-R11
    EXPECT_EQ(out[3], emitclr(1, 8, 0xF, 3, true));
    EXPECT_NE(l.find("Loc=2"), std::string::npos) << l;
}

TEST(ScmPatchOutput, AntialiasedLineCoverageScalesTheAlpha) {
    struct Case {
        u32 version, keyMode;
        std::vector<std::string> alphaWords;   // the rewrite of the alpha emit
    } cases[] = {
        {0xFFFF0104u, 0, {"FMOV_sat", "FMUL", "EMITALPHA"}},
        {0xFFFF0200u, 2, {"MOVIMM", "MAX", "MIN", "FMUL", "EMITALPHA"}},
        {0xFFFF0300u, 0, {"FMUL", "EMITALPHA"}},
    };
    for (const Case& c : cases) {
        Patching p(c.version, {0x80522001002F0002ull, emitalpha(0, 11), emitclr(0, 8, 0xF, 3, true), SCM_EU_END_WORD});
        p.sh->tempRegCount = 16;
        p.sh->inputMap.usedChannels = 8;   // two input groups: the snippet's inputs come after them
        p.psOut.word0 = (u16)(c.keyMode << 1);
        ASSERT_EQ(p.run(1u << 14), 0u);
        std::vector<u64> out = p.result();
        std::string l = listCode(out.data(), (u32)out.size(), c.version);
        const u32 k = (u32)c.alphaWords.size();
        // The 47-word coverage snippet comes first, then the interpolation, the k words that
        // replace the alpha emit, the coverage move, the colour emit and the end word. For version
        // 1.4, k is 3 and the total is 54.
        ASSERT_EQ(out.size(), 47u + 1u + k + 1u + 1u + 1u) << l;
        EXPECT_EQ(out[0] & 0xFFu, 4u + 2u) << "the snippet's interpolations read after the shader's inputs\n" << l;
        EXPECT_EQ((out[46] >> 40) & 0xFFu, 19u) << "the coverage goes to regCount + 3\n" << l;
        EXPECT_EQ(out[47], 0x00522001002F0002ull) << "its group with the alpha emit ends";
        EXPECT_EQ(mnemonics(out, 48, k), c.alphaWords) << l;
        EXPECT_EQ(out[48 + k], SCM_EU_FMOV_WORD | 19u | (11ull << 40)) << "the coverage into the colour's alpha\n" << l;
        // The snippet works above the shader's 16 registers and leaves its result in R19, so 20
        // registers, or five groups, are needed.
        EXPECT_EQ(p.fresh->regGroups, 20u / 4u);
        EXPECT_EQ(p.fresh->inputSize, 2u + 5u);
        EXPECT_EQ(p.fresh->psFlags >> 16, 1u);
    }
}

// The function gets a pointer into the middle of the code and looks at both sides of it: back one
// word for a combine bit, and forward through the group for readers of IFWD or OPB. That is why
// each fixture has a word in front. In the second case the next word does read IFWD, but without
// bit 63 on the tested word the answer is still 0.
TEST(ScmPatchCombine, DependentCombinationsOfAWord) {
    const u64 c63 = 1ull << 63;
    struct Case {
        const char* what;
        std::vector<u64> code;   // the word tested is code[1]
        u32 want;
    } cases[] = {
        {"combined with the word before", {fadd(1, 2, 3) | c63, fadd(4, 5, 6), fadd(7, 8, 9)}, 1},
        {"not combined", {fadd(1, 2, 3), fadd(4, 5, 6), fadd(7, 32, 9) | (2ull << 8)}, 0},
        {"the next reads IFWD", {fadd(1, 2, 3), fadd(4, 5, 6) | c63, fadd(7, 32, 9) | (2ull << 8)}, 1},
        {"the next reads OPB as source 1", {fadd(1, 2, 3), fadd(4, 5, 6) | c63, fadd(7, 8, 0x225)}, 1},
        {"the next reads IFWD as source 2", {fadd(1, 2, 3), fadd(4, 5, 6) | c63, fmad(7, 8, 9, 32) | (2ull << 26)}, 1},
        {"the word after the next reads OPB",
         {fadd(1, 2, 3), fadd(4, 5, 6) | c63, fadd(7, 8, 9) | c63, fadd(10, 37, 9) | (2ull << 8)}, 1},
        {"the group reads nothing forwarded", {fadd(1, 2, 3), fadd(4, 5, 6) | c63, fadd(7, 8, 9), fadd(0, 0, 0)}, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(scmIsINTPDependentCombine(&c.code[1]), c.want) << c.what;
}
