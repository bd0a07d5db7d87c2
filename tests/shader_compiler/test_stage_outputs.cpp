// Stage outputs: the emits of vertex, geometry and pixel shaders, built from
// the output map with no HIR instruction to hand (as MIR generation calls the
// writer at the end of a main routine that ends without one), the geometry
// emit rows with their streams, and the single surviving mask emit.

#include <gtest/gtest.h>

#include <string>

#include "kit/scm_test_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"
#include "scm_outputs.h"
#include "scm_regmap.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

struct Outputs {
    MirKit kit;
    MIR_INST_KRV* first;
    MIR_INST_KRV* cursor;
    explicit Outputs(u32 version) : kit(version) {
        first = cursor = scmGetMirInstFromFree_krv(kit.shader());
        scmInitMirInst_krv(first);
    }
    // Channels of output slot s: declared (d) and written (w) masks, a usage code.
    void out(u32 s, u32 d, u32 w, u32 usage = 0) {
        for (u32 c = 0; c < 4; ++c) {
            SCM_IO_CHANNEL_KRV& e = kit.shader()->outputMap.entry[s][c];
            if (d & (1u << c))
                e.flags |= SCM_IOF_DECLARED;
            if (w & (1u << c))
                e.flags |= SCM_IOF_USED;
            e.usage = usage;
        }
        if (s > kit.shader()->outputMap.maxSlot)
            kit.shader()->outputMap.maxSlot = s;
    }
    std::vector<MIR_INST_KRV*> list() const { return mirSpan(first, cursor); }
    std::vector<MIR_INST_KRV*> of(u32 word) const {
        std::vector<MIR_INST_KRV*> v;
        for (MIR_INST_KRV* m : list())
            if (m->opcode == word)
                v.push_back(m);
        return v;
    }
};

u32 run(const MIR_INST_KRV* m) { return static_cast<u32>((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT); }
u32 control(const MIR_INST_KRV* m) { return m->src[1].regNum; }
u32 outReg(u32 s, u32 c) { return SCM_REG_OUTPUT_BASE + 4 * s + c; }

}  // namespace

TEST(ScmStageOutputs, VertexOutputsFromAZeroedDescriptor) {
    struct Emit {
        u32 run, repeat, control, srcKind, src;
    };
    const struct {
        const char* what;
        u32 version, declared, written, usage;
        std::vector<Emit> emits;
    } cases[] = {
        {"vs_1_1 oT0.xy: z and w from (0, 0, 0, 1)", 0xFFFE0101u, 0, 0x3, 5,
         {{1, 0, 1 | 16 | 1024, SCM_MK_R, outReg(1, 0)},
          {1, 0, 2 | 16 | 1024, SCM_MK_R, outReg(1, 1)},
          {1, 0, 4 | 16 | 1024, SCM_MK_IMM, 0},
          {1, 0, 8 | 48 | 1024, SCM_MK_IMM, 0x3F800000u}}},
        {"vs_4_0 xyz declared and written: one group", 0xFFFE0400u, 0x7, 0x7, 0,
         {{7, 2, 1 | 48 | 1024, SCM_MK_R, outReg(1, 0)}}},
        {"vs_4_0 xyzw declared, w not written: single channels", 0xFFFE0400u, 0xF, 0x7, 0,
         {{1, 0, 1 | 16 | 1024, SCM_MK_R, outReg(1, 0)},
          {1, 0, 2 | 16 | 1024, SCM_MK_R, outReg(1, 1)},
          {1, 0, 4 | 16 | 1024, SCM_MK_R, outReg(1, 2)},
          {1, 0, 8 | 48 | 1024, SCM_MK_R, outReg(1, 3)}}},
        {"vs_4_0 x and z: not contiguous", 0xFFFE0400u, 0x5, 0x5, 0,
         {{1, 0, 1 | 16 | 1024, SCM_MK_R, outReg(1, 0)}, {1, 0, 4 | 48 | 1024, SCM_MK_R, outReg(1, 2)}}},
        {"vs_2_0 yz written: a group from y", 0xFFFE0200u, 0, 0x6, 0,
         {{3, 1, 2 | 48 | 1024, SCM_MK_R, outReg(1, 1)}}},
    };
    for (const auto& c : cases) {
        Outputs o(c.version);
        o.out(1, c.declared, c.written, c.usage);
        ASSERT_EQ(scmEmitOutputsWorker_krv(o.kit.ci(), nullptr, &o.cursor), 1u) << c.what;
        std::vector<MIR_INST_KRV*> l = o.list();
        ASSERT_EQ(l.size(), c.emits.size()) << c.what;
        for (size_t k = 0; k < l.size(); ++k) {
            const Emit& e = c.emits[k];
            EXPECT_EQ(l[k]->opcode, EU_OP_EMIT) << c.what << " " << k;
            EXPECT_EQ(run(l[k]), e.run) << c.what << " " << k;
            EXPECT_EQ(l[k]->auxValue, e.repeat) << c.what << " " << k;
            EXPECT_EQ(control(l[k]), e.control) << c.what << " " << k;
            EXPECT_EQ(l[k]->src[0].kind, e.srcKind) << c.what << " " << k;
            EXPECT_EQ(l[k]->src[0].regNum, e.src) << c.what << " " << k;
            EXPECT_EQ(l[k]->pred[0].reg, 6144u) << c.what;
            EXPECT_EQ(l[k]->pred[0].valid, 1u) << c.what;
        }
        EXPECT_EQ(o.kit.shader()->outputMap.usedChannels, 8u) << c.what << ": two output registers";
    }
}

TEST(ScmStageOutputs, GeometryEmitsJoinDeclaredRunsAndCarryTheStream) {
    Outputs o(0xFFFD0500u);
    o.out(0, 0xF, 0);
    o.out(2, 0x3, 0);
    INSTR_DESCRIPTOR h{};
    h.shader = o.kit.shader();
    h.sourceId = -1;
    h.src[0].regKind = SCM_HK_IMMEDIATE;
    h.src[0].imm[0] = 2;
    ASSERT_EQ(scmEmitStreamWorker_krv(o.kit.ci(), &h, &o.cursor), 1u);
    std::vector<MIR_INST_KRV*> l = o.list();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(run(l[0]), 15u);
    EXPECT_EQ(l[0]->auxValue, 3u);
    EXPECT_EQ(control(l[0]), 1u | 16u | 128u);
    EXPECT_EQ(run(l[1]), 3u);
    EXPECT_EQ(l[1]->auxValue, 1u);
    EXPECT_EQ(control(l[1]), 1u | 48u | 128u | (2u << 10)) << "the last declared channel ends the output";
    // EMITCUT through its row, stream 0; CUT reads the special register.
    Outputs c(0xFFFD0400u);
    c.out(0, 0x1, 0);
    INSTR_DESCRIPTOR g{};
    g.shader = c.kit.shader();
    g.sourceId = -1;
    ASSERT_EQ(scmEmitThenCutWorker_krv(c.kit.ci(), &g, &c.cursor), 1u);
    ASSERT_EQ(scmCutWorker_krv(c.kit.ci(), &g, &c.cursor), 1u);
    ASSERT_EQ(c.list().size(), 2u);
    EXPECT_EQ(c.list()[0]->opcode, EU_OP_EMITCUT);
    EXPECT_EQ(control(c.list()[0]), 1u | 48u);
    EXPECT_EQ(c.list()[1]->opcode, EU_OP_CUT);
    EXPECT_EQ(c.list()[1]->src[0].regNum, 752u);
    EXPECT_EQ(c.list()[1]->pred[0].reg, 6144u);
    g.src[0].regKind = SCM_HK_IMMEDIATE;
    g.src[0].imm[0] = 3;
    ASSERT_EQ(scmCutStreamWorker_krv(c.kit.ci(), &g, &c.cursor), 1u);
    EXPECT_EQ(c.list()[2]->src[0].regNum, (3u << 18) | 752u);
    EXPECT_EQ(c.list()[2]->src[0].kind, static_cast<u32>(SCM_MK_IMM));
    // Domain and compute shaders take the generic writer from MIR generation.
    Outputs d(0xFFF40500u);
    d.out(0, 0x7, 0x7);
    ASSERT_EQ(scmEmitOutputsWorker_krv(d.kit.ci(), nullptr, &d.cursor), 1u);
    ASSERT_EQ(d.list().size(), 1u);
    EXPECT_EQ(run(d.list()[0]), 7u);
}

TEST(ScmStageOutputs, PixelOutputsKeepOneMaskEmitThenAlphaDepthAndColours) {
    for (u32 variant : {SCM_HW_VARIANT_PLAIN, 18u}) {
        Outputs o(0xFFFF0400u);
        o.kit.ci()->hwVariant = variant;
        SCM_SHADER_INFO_KRV* sh = o.kit.shader();
        o.out(0, 0xF, 0xF, 10);
        o.out(1, 0x3, 0x3, 10);
        o.out(8, 0x1, 0x1);
        sh->shaderFlags |= SCM_SHF_WRITES_DEPTH;
        // Two returns each sent a predicated mask emit.
        INSTR_DESCRIPTOR h{};
        h.shader = sh;
        h.sourceId = -1;
        h.predFlags = SCM_HIRPRED_PRESENT;
        h.predReg = 0;
        h.src[0] = scmTempSource_krv(5);
        h.operandMask = SCM_OPMASK_SRC(0);
        ASSERT_EQ(scmEmitMskWorker_krv(o.kit.ci(), &h, &o.cursor), 1u);
        ASSERT_EQ(scmEmitMskWorker_krv(o.kit.ci(), &h, &o.cursor), 1u);
        EXPECT_EQ(sh->emitMskCount, 2u);
        MIR_INST_KRV* second = o.of(EU_OP_EMITMSK)[1];
        const u32 src = second->src[0].regNum;
        ASSERT_EQ(scmEmitOutputsWorker_krv(o.kit.ci(), nullptr, &o.cursor), 1u);
        std::vector<MIR_INST_KRV*> masks = o.of(EU_OP_EMITMSK);
        ASSERT_EQ(masks.size(), 1u) << "only one mask emit survives";
        EXPECT_EQ(masks[0]->src[0].regNum, src);
        EXPECT_EQ(masks[0]->pred[0].valid + masks[0]->pred[1].valid + masks[0]->pred[2].valid, 0u);
        EXPECT_TRUE(masks[0]->mirFlags2 & SCM_MIRF2_MASK_EMIT);
        std::vector<u32> order;
        for (MIR_INST_KRV* m : o.list())
            if (m->opcode != EU_OP_MOVIMM && m->opcode != EU_OP_NOP)   // the list's first record stays, as a NOP
                order.push_back(m->opcode);
        const std::vector<u32> want = {EU_OP_EMITMSK, EU_OP_EMITALPHA, EU_OP_EMITZ, EU_OP_EMITCLR, EU_OP_EMITCLR};
        EXPECT_EQ(order, want) << variant;
        EXPECT_EQ(control(o.of(EU_OP_EMITALPHA)[0]), 49u);
        EXPECT_EQ(run(o.of(EU_OP_EMITALPHA)[0]), 8u);
        EXPECT_EQ(control(o.of(EU_OP_EMITZ)[0]), 49u);
        std::vector<MIR_INST_KRV*> clr = o.of(EU_OP_EMITCLR);
        const bool plain = variant == SCM_HW_VARIANT_PLAIN;
        EXPECT_EQ(o.of(EU_OP_MOVIMM).size(), plain ? 2u : 0u) << "o1.zw set to 1.0 on variant 17";
        EXPECT_EQ(control(clr[1]), plain ? 63u : 17u);
        EXPECT_EQ(clr[1]->auxValue, plain ? 3u : 1u);
        EXPECT_EQ(clr[1]->emitSlot, 1u);
        EXPECT_EQ((clr[1]->mirFlags2 & SCM_MIRF2_LAST_OUTPUT) != 0, !plain);
        EXPECT_FALSE(clr[0]->mirFlags2 & SCM_MIRF2_LAST_OUTPUT);
    }
}

TEST(ScmStageOutputs, Ps1xColoursAreSaturatedAndTheSampleMaskRecomputesP7) {
    Outputs o(0xFFFF0104u);
    o.kit.ci()->hwVariant = 18;
    o.out(0, 0, 0xF, 10);
    ASSERT_EQ(scmEmitOutputsWorker_krv(o.kit.ci(), nullptr, &o.cursor), 1u);
    std::vector<MIR_INST_KRV*> l = o.list();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l.back()->opcode, EU_OP_EMITCLR);
    EXPECT_EQ(o.of(EU_OP_FMOV).size(), 4u);
    for (MIR_INST_KRV* m : o.of(EU_OP_FMOV))
        EXPECT_TRUE(m->dstResultMod & 1u) << "saturated";

    Outputs s(0xFFFF0400u);
    s.out(0, 0xF, 0xF, 10);
    s.out(9, 0x1, 0x1);
    s.kit.shader()->shaderFlags |= SCM_SHF_COVERAGE_OUT;
    ASSERT_EQ(scmEmitOutputsWorker_krv(s.kit.ci(), nullptr, &s.cursor), 1u);
    EXPECT_EQ(s.kit.shader()->emitMskCount, 1u);
    EXPECT_EQ(s.of(EU_OP_INTP_MOVMSK).size(), 1u);
    EXPECT_EQ(s.of(EU_OP_SEL).size(), 1u);
    ASSERT_EQ(s.of(EU_OP_ICMPI).size(), 1u);
    EXPECT_EQ(s.of(EU_OP_ICMPI)[0]->compareMode, static_cast<u32>(SCM_CMP_NE));
    ASSERT_EQ(s.of(EU_OP_EMITMSK).size(), 1u);
    MIR_INST_KRV* msk = s.of(EU_OP_EMITMSK)[0];
    EXPECT_EQ(msk->src[0].regNum, outReg(9, 0));
    EXPECT_EQ(control(msk), 48u);
    EXPECT_EQ(s.of(EU_OP_EMITCLR).size(), 1u) << "colours stop before the mask slot";
}

TEST(ScmStageOutputs, ConservativeDepthIsClampedToTheInterpolatedDepth) {
    // oDepthGE / oDepthLE: the written depth is held on its side of the
    // interpolated depth (input slot 33) before EMITZ.
    const struct {
        bool greater, perSample;
    } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.greater ? "greater-equal" : "less-equal") + (k.perSample ? ", per sample" : ""));
        Outputs c(0xFFFF0500u);
        c.out(8, 0x1, 0x1, 12);
        SCM_SHADER_INFO_KRV* sh = c.kit.shader();
        sh->shaderFlags |= SCM_SHF_WRITES_DEPTH | SCM_SHF_DEPTH_GE_LE;
        if (k.greater)
            sh->shaderFlags |= SCM_SHF_DEPTH_GE;
        if (k.perSample)
            sh->shaderFlags |= SCM_SHF_PER_SAMPLE;
        ASSERT_EQ(scmEmitOutputsWorker_krv(c.kit.ci(), nullptr, &c.cursor), 1u);
        std::vector<MIR_INST_KRV*> l = c.list();
        ASSERT_EQ(l.size(), 3u);
        MIR_INST_KRV* intp = l[0];
        MIR_INST_KRV* clamp = l[1];
        EXPECT_EQ(intp->opcode, k.perSample ? EU_OP_INTP_SAMP : EU_OP_INTP_LINEAR);
        EXPECT_EQ(intp->src[0].kind, SCM_MK_V);
        EXPECT_EQ(intp->src[0].regNum, 33u);
        if (k.perSample) {
            EXPECT_EQ(intp->src[1].kind, SCM_MK_IMM);
            EXPECT_EQ(intp->src[1].regNum, 255u);
        }
        EXPECT_EQ(clamp->opcode, k.greater ? EU_OP_MAX : EU_OP_MIN);
        EXPECT_EQ(clamp->dstReg, outReg(8, 0));
        EXPECT_EQ(clamp->src[0].regNum, outReg(8, 0));
        EXPECT_EQ(clamp->src[1].regNum, intp->dstReg);
        EXPECT_EQ(l[2]->opcode, EU_OP_EMITZ);
        EXPECT_EQ(l[2]->src[0].regNum, outReg(8, 0));
        EXPECT_EQ(control(l[2]), 49u);
        const SCM_IO_CHANNEL_KRV& z = sh->inputMap.entry[33][0];
        EXPECT_EQ(z.usage, 36u);
        EXPECT_EQ(z.usageIndex, 0u);
        EXPECT_EQ(z.flags & (SCM_IOF_USED | SCM_IOF_WRITTEN), SCM_IOF_USED | SCM_IOF_WRITTEN);
        EXPECT_EQ((z.flags & SCM_IOF_CENTROID) != 0, !k.perSample);
        EXPECT_EQ((z.flags2 & 1u) != 0, k.perSample);
        EXPECT_EQ(sh->shaderFlags & ((1u << 16) | (1u << 19)), (1u << 16) | (1u << 19)) << "the depth input is read";
        EXPECT_EQ(sh->compileStatus, 0u);
    }
}
