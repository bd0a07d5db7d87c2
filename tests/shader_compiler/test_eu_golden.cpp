// A hand-built DX9 2.0 pixel-shader program with physical registers (a
// counted loop, a sample with texel offsets, the colour output and the end)
// encoded into the state manager's shader record, its code listed through
// the disassembler against a reviewed golden listing. QV_UPDATE_GOLDEN=1
// rewrites tests/shader_compiler/golden/eu_ps20_loop_sample.eu.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/listing_kit.h"
#include "kit/scm_test_kit.h"
#include "scm_encode.h"
#include "scm_listing.h"
#include "scm_patch.h"
#include "scm_stages.h"
#include "scm_stm_shader.h"

using namespace scmkit;

namespace {

constexpr u32 kPs20 = 0xFFFF0200u;

MIR_SRC_REG hw(u32 r) { return MirKit::of(SCM_MK_HW_R, r); }

MIR_INST_KRV* op(MirKit& k, u32 opcode, u32 dst, std::vector<MIR_SRC_REG> srcs, u32 block) {
    MIR_INST_KRV* m = k.add(opcode, dst, srcs, block);
    m->dstKind = SCM_MK_HW_R;
    return m;
}

// Builds, encodes and lists the program; empty text when a step failed.
std::string compileAndList(STM_SHADER_KRV* out, MirKit& k) {
    // block 2: loop counter
    op(k, EU_OP_MOVIMM, 8, {MirKit::imm(0)}, 2);
    // block 3: loop body and its back branch on the flag predicate
    op(k, EU_OP_FADD, 4, {hw(4), hw(12)}, 3);
    MIR_INST_KRV* inc = op(k, EU_OP_IADDI, 8, {hw(8), MirKit::imm(1)}, 3);
    inc->mirFlags |= SCM_MIRF_SET_CC;
    MIR_INST_KRV* back = k.add(EU_OP_B, 3);
    back->src[0] = hw(8);
    back->branchTargetBlock = 3;
    back->pred[SCM_PRED_GUARD] = {5140, 1, 0};
    // block 4: the sample with texel offsets (1, -1, 0), colour output, end
    MIR_INST_KRV* s = op(k, EU_OP_SAMP, 16, {hw(4), hw(5)}, 4);
    s->texWord = 0xFu | (0u << 4) | (0u << 12) | (1u << 24);
    s->texImm = (1u << 10) | (0xFu << 14);
    MIR_INST_KRV* c = k.add(EU_OP_EMITCLR, 4);
    c->src[0] = hw(16);
    c->src[1] = MirKit::imm(0);
    c->emitSlot = 0;
    MIR_INST_KRV* end = k.add(EU_OP_JUMP, 4);
    end->src[0] = MirKit::imm(0);
    end->instClass = SCM_FLOW_ROUTINE_END;
    k.seal();
    SCM_SHADER_INFO_KRV* sh = k.shader();
    sh->outputShader = out;
    if (scmCodeGenLirFromMir_krv(k.ci(), sh) != SCM_OK || scmSetInstanceCode_krv(k.ci(), sh) != SCM_OK)
        return "";
    std::string text;
    char line[SCM_LISTING_LINE_SIZE];
    for (u32 i = 0; i < out->codeSize / 8u; ++i) {
        scmPrintEUinst_n_krv(nullptr, &out->code[i], line, sizeof line, (i32)i, kPs20);
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace

TEST(ScmEuGolden, Ps20LoopSampleAndColourOutput) {
    MirKit k(kPs20);
    STM_SHADER_KRV out;
    memset(&out, 0, sizeof out);
    const std::string text = compileAndList(&out, k);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(out.codeSize, 8u * 8u);
    EXPECT_EQ(k.shader()->mainEndIndex, 7u);
    ASSERT_EQ(k.shader()->branchCount, 1u);
    EXPECT_EQ(k.shader()->branchList[0].position, 3u);
    EXPECT_EQ(k.shader()->branchList[0].target, 1u);
    const std::string path = sourceDir() + "/tests/shader_compiler/golden/eu_ps20_loop_sample.eu";
    if (std::getenv("QV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << text;
        EXPECT_TRUE(f.good()) << path;
    } else {
        std::ifstream f(path, std::ios::binary);
        ASSERT_TRUE(f.good()) << "missing golden listing " << path << " (QV_UPDATE_GOLDEN=1 writes it)\n" << text;
        std::stringstream want;
        want << f.rdbuf();
        EXPECT_EQ(text, want.str());
    }
    scmFreeCompilerMemory_krv(k.ci(), out.code);
}

// The same program made into instance 0 and patched at draw time with the
// input fix-up (bit 0) and a fog key (pixel fog from z, exponential): it
// keeps its words up to the colour emit, the blend takes the emit's place and
// ends in the last colour emit, the code ends in the end word, and the loop
// branch still lands on the loop body.
TEST(ScmEuGolden, Ps20ProgramPatchedAtDrawTime) {
    MirKit k(kPs20);
    k.ci()->hwVariant = SCM_HW_VARIANT_PLAIN;
    STM_SHADER_KRV out;
    memset(&out, 0, sizeof out);
    ASSERT_FALSE(compileAndList(&out, k).empty());
    SCM_SHADER_INFO_KRV* sh = k.shader();
    STM_SHADER_INSTANCE_KRV compiled, fresh;
    memset(&compiled, 0, sizeof compiled);
    memset(&fresh, 0, sizeof fresh);
    compiled.code = out.code;
    compiled.codeSize = out.codeSize;
    compiled.regGroups = out.regCounts[STM_REGCOUNT_TEMPS];
    sh->instance = &compiled;
    STM_PS_STATEKEY_KRV psIn{}, psOut{};
    STM_VS_STATEKEY_KRV vsIn{}, vsOut{};
    STM_GS_STATEKEY_KRV gsIn{}, gsOut{};
    psIn.alphaFog = 2u << SCM_PSK_FOG_SHIFT;
    psIn.word2 = 1u << SCM_PSK_RTMASK_SHIFT;   // render target 0 bound and written
    psIn.rtWriteMask = 1;
    sh->rtWriteMask = 1;
    SCMARG_RECOMPILESHADER_KRV args{};
    args.compilerInfo = k.ci();
    args.psKeyIn = &psIn;
    args.psKeyOut = &psOut;
    args.vsKeyIn = &vsIn;
    args.vsKeyOut = &vsOut;
    args.gsKeyIn = &gsIn;
    args.gsKeyOut = &gsOut;
    args.newInstance = &fresh;
    ASSERT_EQ(scmNeedRecompile_krv(&args, sh), 1u);
    ASSERT_EQ(sh->patchInfo.patchMask, 1u | (1u << 9) | (1u << 15));   // fog, and the outputs kept
    ASSERT_EQ(scmRecompile_krv(&args, sh), 0u);
    ASSERT_EQ(sh->instance, &fresh);
    const u32 words = fresh.codeSize / 8u;
    const std::string listing = listCode(fresh.code, words, kPs20);
    ASSERT_EQ(words, 6u + 10u + 1u) << listing;
    EXPECT_EQ(fresh.code[words - 1], SCM_EU_END_WORD) << listing;
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(fresh.code[i], out.code[i]) << "word " << i << "\n" << listing;
    // The blend: it interpolates the added position input, blends R16-R19 and emits them.
    EXPECT_NE(listing.find("   6             INTP_LINEAR"), std::string::npos) << listing;
    EXPECT_NE(listing.find("  15   (P7)      EMITCLR"), std::string::npos) << listing;
    EXPECT_NE(fresh.code[15] & (1ull << 17), 0u);
    EXPECT_EQ(fresh.code[15] & 0xFFu, 16u) << listing;
    EXPECT_EQ(fresh.psFlags >> 16, 1u | 8u);
    EXPECT_EQ(fresh.position.used, 1u);
    ASSERT_EQ(sh->branchCount, 1u);
    EXPECT_NE(listing.find("   3   (P13)     B                        R8            Loc=1"), std::string::npos)
        << listing;
    k.ci()->pfnFree(fresh.code);
    sh->instance = nullptr;
    scmFreeCompilerMemory_krv(k.ci(), out.code);
}
