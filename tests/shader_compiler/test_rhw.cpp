// Pixel-shader 1/w handling: the RHW interpolations and reciprocals at the
// start of the main program by interpolation kind, the correction multiplies
// after runs of perspective interpolations, the inputs left alone, and the
// HIR patterns whose correction is useless, and the quotient a projected
// fetch reads without it.

#include <gtest/gtest.h>

#include <algorithm>

#include "kit/corpus_kit.h"
#include "kit/flow_kit.h"
#include "kit/kit_memory.h"
#include "kit/mir_compare.h"
#include "kit/scm_test_kit.h"
#include "scm_rhw.h"
#include "scm_stages.h"

using namespace scmkit;



namespace {

constexpr u32 kRhwFlags = (1u << 16) | (1u << 21);

void perspective(SCM_SHADER_INFO_KRV* sh, u32 slot, u32 channels, u8 extra, u8 flags2 = 0, u32 usage = 5) {
    for (u32 c = 0; c < 4; ++c) {
        if (!(channels & (1u << c)))
            continue;
        SCM_IO_CHANNEL_KRV& e = sh->inputMap.entry[slot][c];
        e.flags = SCM_IOF_USED | SCM_IOF_PERSPECTIVE | SCM_IOF_WRITTEN | extra;
        e.flags2 = flags2;
        e.usage = usage;
    }
}

MIR_INST_KRV* interp(MirKit& k, u32 word, u32 slot, u32 dst) {
    MIR_INST_KRV* m = k.add(word, dst, {MirKit::of(SCM_MK_V, slot)}, 2);
    return m;
}

std::vector<u32> opcodes(MirKit& k) {
    std::vector<u32> v;
    for (MIR_INST_KRV* m : k.list())
        v.push_back(m->opcode);
    return v;
}

}  // namespace

TEST(ScmRhw, CorrectionCodeByInterpolationKind) {
    {   // only centroid perspective inputs: one INTP_CENTROID of slot 32 and one RCP of 16388
        MirKit k(0xFFFF0300u);
        perspective(k.shader(), 3, 0x3, SCM_IOF_CENTROID);
        interp(k, EU_OP_INTP_CENTROID, 3, 400);
        k.seal();
        ASSERT_EQ(scmAddRhwDivCodeToPS_krv(k.ci(), k.shader()), SCM_OK);
        auto v = k.list();
        ASSERT_GE(v.size(), 3u) << mirProgramListing(k.shader());
        EXPECT_EQ(v[0]->opcode, EU_OP_INTP_CENTROID);
        EXPECT_EQ(v[0]->src[0].regNum, 32u);
        EXPECT_EQ(v[0]->dstReg, 16388u);
        EXPECT_EQ(v[1]->opcode, EU_OP_RCP);
        EXPECT_EQ(v[1]->dstReg, 16388u);
        EXPECT_EQ(v[1]->src[0].regNum, 16388u);
        const auto ops = opcodes(k);
        EXPECT_EQ(std::count(ops.begin(), ops.end(), EU_OP_RCP), 1);
        EXPECT_EQ(k.shader()->inputMap.entry[32][1].usage, 32u);
        EXPECT_TRUE(k.shader()->inputMap.entry[32][1].flags & SCM_IOF_USED);
        EXPECT_EQ(k.shader()->shaderFlags & kRhwFlags, kRhwFlags);
    }
    {   // all three kinds: interpolations linear, centroid, per sample, then the reciprocals in that order
        MirKit k(0xFFFF0300u);
        perspective(k.shader(), 3, 0x1, 0);
        perspective(k.shader(), 4, 0x1, SCM_IOF_CENTROID);
        perspective(k.shader(), 5, 0x1, 0, 1);
        interp(k, EU_OP_INTP_LINEAR, 3, 400);
        k.seal();
        ASSERT_EQ(scmAddRhwDivCodeToPS_krv(k.ci(), k.shader()), SCM_OK);
        auto v = k.list();
        ASSERT_GE(v.size(), 6u);
        const u32 want[6] = {16384, 16388, 16392, 16384, 16388, 16392};
        for (u32 i = 0; i < 6; ++i)
            EXPECT_EQ(v[i]->dstReg, want[i]) << i << "\n" << mirProgramListing(k.shader());
        EXPECT_EQ(v[2]->opcode, EU_OP_INTP_SAMP);
        EXPECT_EQ(v[2]->src[1].regNum, 255u);
        EXPECT_EQ(v[3]->opcode, EU_OP_RCP);
        EXPECT_EQ(k.routine()->firstMir, v[0]);
    }
}

TEST(ScmRhw, NothingWithoutPerspectiveAttributes) {
    MirKit k(0xFFFF0300u);
    perspective(k.shader(), 0, 0xF, 0, 0, 0);    // the position
    perspective(k.shader(), 1, 0x1, 0, 0, 29);   // the front face
    interp(k, EU_OP_INTP_LINEAR, 1, 400);
    k.seal();
    const size_t before = k.list().size();
    ASSERT_EQ(scmAddRhwDivCodeToPS_krv(k.ci(), k.shader()), SCM_OK);
    EXPECT_EQ(k.list().size(), before);
    EXPECT_EQ(k.shader()->shaderFlags & kRhwFlags, 0u);
}

TEST(ScmRhw, RunsOfInterpolationsGetTheirMultiplies) {
    MirKit k(0xFFFF0300u);
    k.ci()->hwVariant = 5;
    perspective(k.shader(), 3, 0x3, 0);
    MIR_INST_KRV* x = interp(k, EU_OP_INTP_LINEAR, 3, 400);
    MIR_INST_KRV* y = interp(k, EU_OP_INTP_LINEAR, 3, 401);
    MIR_INST_KRV* rhw = interp(k, EU_OP_INTP_LINEAR, 32, 500);   // slot 32 itself is never corrected
    y->mirFlags |= SCM_MIRF_ROUTINE_END;
    k.seal();
    ASSERT_EQ(scmAddRhwDivCodeToPS_krv(k.ci(), k.shader()), SCM_OK);
    EXPECT_EQ(y->dstReg, x->dstReg + 1) << "the run writes a fresh temporary";
    EXPECT_NE(x->dstReg, 400u);
    ASSERT_NE(y->next, nullptr);
    MIR_INST_KRV* mx = y->next;
    MIR_INST_KRV* my = mx->next;
    ASSERT_NE(my, nullptr);
    EXPECT_EQ(mx->opcode, EU_OP_FMUL);
    EXPECT_EQ(mx->dstReg, 400u);
    EXPECT_EQ(mx->src[0].regNum, x->dstReg);
    EXPECT_EQ(mx->src[1].regNum, 16384u);
    EXPECT_EQ(mx->inputSlot, 3u);
    EXPECT_EQ(my->dstReg, 401u);
    EXPECT_EQ(my->inputChanOffset, 1u);
    EXPECT_TRUE(mx->mirFlags & SCM_MIRF_ROUTINE_END) << "the mark of the run's last member";
    EXPECT_TRUE(k.list()[0]->mirFlags & SCM_MIRF_ROUTINE_END) << "variants other than 17 mark the RHW code";
    EXPECT_EQ(my->next, rhw);
    EXPECT_EQ(rhw->dstReg, 500u);
    EXPECT_EQ(k.shader()->inputMap.entry[3][0].value & 5u, 5u);
}

TEST(ScmRhw, UselessCorrectionPatterns) {
    // rcp r0, v0 ; mul r1, r0, v1 (r0 never read again): both skip, with slots 0 and 1.
    MirKit k(0xFFFF0300u);
    SCM_SHADER_INFO_KRV* sh = k.shader();
    auto hir = [&](u32 opcode) {
        INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(sh);
        h->opcode = opcode;
        h->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        h->dst[0].writeMask = 0xF;
        for (u32 c = 0; c < 4; ++c)
            h->src[0].swizzle[c] = h->src[1].swizzle[c] = c;
        return h;
    };
    INSTR_DESCRIPTOR* rcp = hir(6);
    rcp->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    rcp->src[0].regKind = SCM_HK_INPUT;
    rcp->src[0].regNum = 0;
    INSTR_DESCRIPTOR* mul = hir(5);
    mul->dst[0].regNum = 1;
    mul->src[1].regKind = SCM_HK_INPUT;
    mul->src[1].regNum = 1;
    INSTR_DESCRIPTOR* tex = hir(66);   // a projected fetch of t2
    tex->control = 1;
    tex->src[0].regKind = SCM_HK_ADDR_TEXTURE;
    tex->src[0].regNum = 2;
    tex->src[1].regKind = SCM_HK_SAMPLER;
    tex->dst[0].regNum = 5;
    rcp->next = mul;
    mul->prev = rcp;
    mul->next = tex;
    tex->prev = mul;
    k.routine()->firstHir = rcp;
    k.routine()->lastHir = tex;
    k.routine()->hirBlockCount = 1;   // one HIR block: the unread test can see the whole routine
    scmRemoveUselessRhw(sh);
    const u32 skip = 1u << 10;
    auto slot = [](const INSTR_DESCRIPTOR* h) { return (h->instFlags >> 12) & 0x3Fu; };
    EXPECT_TRUE(rcp->instFlags & skip);
    EXPECT_EQ(slot(rcp), 0u);
    EXPECT_TRUE(mul->instFlags & skip);
    EXPECT_EQ(slot(mul), 1u);
    EXPECT_TRUE(tex->instFlags & skip);
    // A MAD adding the same input as its other multiplicand is not the pattern.
    rcp->instFlags = mul->instFlags = 0;
    mul->opcode = 4;
    mul->operandMask |= SCM_OPMASK_SRC(2);
    mul->src[2] = mul->src[1];
    scmRemoveUselessRhw(sh);
    EXPECT_FALSE(rcp->instFlags & skip);
}

TEST(ScmRhw, RemoveUselessRhwMoreWithoutTablesChangesNothing) {
    MirKit k(0xFFFF0300u);
    MIR_INST_KRV* m = k.add(EU_OP_FMUL, 400, {MirKit::reg(4), MirKit::reg(16384)}, 2);
    m->inputSlot = 3;
    m->inputChanOffset = 0;
    k.seal();
    k.shader()->compileState->defs = nullptr;
    EXPECT_EQ(scmRemoveUselessRhwMore_krv(k.shader()), SCM_OK);
    EXPECT_EQ(m->opcode, EU_OP_FMUL);
}

TEST(ScmRhw, NormalisationAndCubeDirection) {
    MirKit k(0xFFFF0300u);
    SCM_SHADER_INFO_KRV* sh = k.shader();
    std::vector<INSTR_DESCRIPTOR*> list;
    auto hir = [&](u32 opcode, u32 dst, u32 mask, VSSOURCE_tag a, VSSOURCE_tag b) {
        INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(sh);
        h->opcode = opcode;
        h->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        h->dst[0].regNum = dst;
        h->dst[0].writeMask = mask;
        h->src[0] = a;
        h->src[1] = b;
        if (!list.empty()) {
            list.back()->next = h;
            h->prev = list.back();
        }
        h->next = nullptr;
        list.push_back(h);
        return h;
    };
    auto reg = [](u32 kind, u32 r) {
        VSSOURCE_tag s{};
        s.regKind = kind;
        s.regNum = r;
        for (u32 c = 0; c < 4; ++c)
            s.swizzle[c] = c;
        return s;
    };
    auto run = [&]() {
        k.routine()->firstHir = list.front();
        k.routine()->lastHir = list.back();
        k.routine()->hirBlockCount = 1;
        for (INSTR_DESCRIPTOR* h : list)
            h->instFlags = 0;
        scmRemoveUselessRhw(sh);
    };
    const u32 skip = 1u << 10;
    // dp3 r0.x, v2, v2 ; rsq r1.x, r0.x ; mul r2.xyz, r1.x, v2
    INSTR_DESCRIPTOR* dp = hir(8, 0, 1, reg(SCM_HK_INPUT, 2), reg(SCM_HK_INPUT, 2));
    INSTR_DESCRIPTOR* rsq = hir(7, 1, 1, reg(SCM_HK_TEMP, 0), reg(SCM_HK_TEMP, 9));
    rsq->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    INSTR_DESCRIPTOR* mul = hir(5, 2, 7, reg(SCM_HK_TEMP, 1), reg(SCM_HK_INPUT, 2));
    run();
    EXPECT_TRUE(dp->instFlags & skip);
    EXPECT_TRUE(mul->instFlags & skip);
    EXPECT_EQ((mul->instFlags >> 12) & 0x3Fu, 2u);
    // A MAD adding the normalised input itself is not the pattern.
    mul->opcode = 4;
    mul->operandMask |= SCM_OPMASK_SRC(2);
    mul->src[2] = reg(SCM_HK_INPUT, 2);
    run();
    EXPECT_FALSE(dp->instFlags & skip);
    // Three dp3 of inputs into r3.x, .y, .z read by a cube-map fetch.
    list.clear();
    sh->dx9SamplerTypes[1] = 3;
    INSTR_DESCRIPTOR* a = hir(8, 3, 1, reg(SCM_HK_INPUT, 1), reg(SCM_HK_TEMP, 5));
    INSTR_DESCRIPTOR* b = hir(8, 3, 2, reg(SCM_HK_TEMP, 6), reg(SCM_HK_INPUT, 1));
    INSTR_DESCRIPTOR* c = hir(8, 3, 4, reg(SCM_HK_INPUT, 1), reg(SCM_HK_TEMP, 7));
    hir(66, 4, 0xF, reg(SCM_HK_TEMP, 3), reg(SCM_HK_SAMPLER, 1));
    run();
    for (INSTR_DESCRIPTOR* h : {a, b, c})
        EXPECT_TRUE(h->instFlags & skip);
    sh->dx9SamplerTypes[1] = 2;   // a 2D texture: the scale matters
    run();
    EXPECT_FALSE(a->instFlags & skip);
}

TEST(ScmRhw, SettledMultipliesBecomeMoves) {
    // correction FMUL r400 <- r500 x r16384 of slot 3; the consumer's range:
    // RSQ r420 <- r400, FADD r424 <- r420; after the range FADD r428 <- r404
    // (or, in the second round, a read of r420 after the range).
    for (bool readAfter : {false, true}) {
        MirKit kit(0xFFFF0300u);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        SCM_IO_CHANNEL_KRV& e = sh->inputMap.entry[3][0];
        e.flags = SCM_IOF_USED | SCM_IOF_PERSPECTIVE;
        e.usage = 5;
        FlowProgram p(kit);
        MIR_INST_KRV* mul = p.alu(0, 400, 500, 16384);
        mul->opcode = EU_OP_FMUL;
        mul->inputSlot = 3;
        mul->inputChanOffset = 0;
        MIR_INST_KRV* rsq = p.alu(0, 420, 400);
        rsq->opcode = EU_OP_RSQ;
        p.alu(0, 424, 420, 424);
        MIR_INST_KRV* after = p.alu(0, 428, readAfter ? 420 : 404);
        INSTR_DESCRIPTOR* owner = scmGetHirInstFromFree_krv(sh);
        INSTR_DESCRIPTOR* consumer = scmGetHirInstFromFree_krv(sh);
        INSTR_DESCRIPTOR* next = scmGetHirInstFromFree_krv(sh);
        owner->instFlags |= 1u << 11;   // rhwCheck
        owner->rhwLink = consumer;
        consumer->opcode = 7;
        consumer->firstMir = rsq;
        consumer->next = next;
        next->firstMir = after;
        mul->hirIndex = owner->poolIndex;
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
        ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
        sh->infoFlags &= ~SCM_INF_TABLES_STALE;
        ASSERT_EQ(scmRemoveUselessRhwMore_krv(sh), SCM_OK);
        EXPECT_EQ(mul->opcode, readAfter ? EU_OP_FMUL : EU_OP_FMOV) << readAfter;
        EXPECT_EQ((sh->infoFlags & SCM_INF_TABLES_STALE) != 0, !readAfter) << "a change asks for new webs";
    }
}

// With option bit 29 a projected fetch's coordinates are x / w of the
// interpolations themselves instead of (x / rhw) / (w / rhw): the same
// quotient, rounded otherwise. Two corpus pixel shaders with a projected
// compare sample, run on one-binade inputs with and without the bit: the
// quotients the sample reads (channels x, y and z of its coordinate
// vector, 16404 to 16406 in both compiles) agree within a few ulps, while
// the uncorrected interpolations themselves differ (the bit did drop the
// correction).
TEST(ScmRhw, OneOverWIsTakenWhereTheInputIsInterpolated) {
    // A colour input carries the centroid mark the register mapping gives
    // the colours of pixel shaders up to 2.x. Before 2.0 the input patch
    // interpolates it at the pixel (INTP_LINEAR), so its correction must
    // read the 1/w interpolated there (16384), not at the centroid (16388);
    // from 2.0 on it is interpolated at the centroid and so is its 1/w.
    struct Case {
        uint32_t version, word, rhwWord, rhwReg;
    };
    const Case cases[] = {
        {0xFFFF0101u, EU_OP_INTP_LINEAR, EU_OP_INTP_LINEAR, 16384u},
        {0xFFFF0104u, EU_OP_INTP_LINEAR, EU_OP_INTP_LINEAR, 16384u},
        {0xFFFF0200u, EU_OP_INTP_CENTROID, EU_OP_INTP_CENTROID, 16388u},
    };
    for (const Case& c : cases) {
        MirKit k(c.version);
        perspective(k.shader(), 0, 0xF, SCM_IOF_CENTROID, 0, SCM_USAGE_COLOR);
        interp(k, c.word, 0, 400)->auxValue = 3;
        k.seal();
        ASSERT_EQ(scmAddRhwDivCodeToPS_krv(k.ci(), k.shader()), SCM_OK);
        const auto v = k.list();
        ASSERT_GE(v.size(), 3u) << mirProgramListing(k.shader());
        EXPECT_EQ(v[0]->opcode, c.rhwWord) << std::hex << c.version;
        EXPECT_EQ(v[0]->src[0].regNum, 32u);
        EXPECT_EQ(v[0]->dstReg, c.rhwReg) << std::hex << c.version;
        uint32_t corrections = 0;
        for (MIR_INST_KRV* m : v)
            if (m->opcode == EU_OP_FMUL) {
                EXPECT_EQ(m->src[1].regNum, c.rhwReg) << std::hex << c.version << "\n" << mirProgramListing(k.shader());
                corrections++;
            }
        EXPECT_EQ(corrections, 4u) << std::hex << c.version;
    }
}

TEST(ScmRhw, ProjectedFetchCoordinatesAreTheCorrectedQuotient) {
    for (const char* name : {"d3d9/d3d9_visual_095_53ef5058", "d3d9/d3d9_visual_102_86b18d03"}) {
        const CorpusShader* s = findCorpusShader(name);
        ASSERT_NE(s, nullptr) << name << " not found in " << corpusDir();
        MirCompareOptions o;
        o.inputSets = 16;
        o.oneBinadeInputs = true;
        o.liveOut = {{SCM_MK_R, 16400}, {SCM_MK_R, 16404}};   // the interpolations and the quotients
        const OptionRun off = runWithOptions(s->tokens, 0, o);
        const OptionRun on = runWithOptions(s->tokens, SCM_OPT_BIT(SCM_OPT_RHW_DIV), o);
        ASSERT_TRUE(off.captured && on.captured) << name;
        ASSERT_EQ(off.runError, "") << name;
        ASSERT_EQ(on.runError, "") << name;
        ASSERT_EQ(off.runs.size(), on.runs.size());
        uint32_t uncorrected = 0;
        for (size_t i = 0; i < off.runs.size(); ++i) {
            for (uint32_t r = 16404; r <= 16406; ++r) {
                const auto a = off.runs[i].values.find({SCM_MK_R, r}), b = on.runs[i].values.find({SCM_MK_R, r});
                ASSERT_TRUE(a != off.runs[i].values.end() && b != on.runs[i].values.end()) << name << " r" << r;
                EXPECT_TRUE(kitFloatsClose(a->second, b->second, 4))
                    << name << " set " << i << " r" << r << ": " << std::hex << a->second << " / " << b->second;
            }
            const auto a = off.runs[i].values.find({SCM_MK_R, 16400}), b = on.runs[i].values.find({SCM_MK_R, 16400});
            uncorrected += a != off.runs[i].values.end() && b != on.runs[i].values.end() && a->second != b->second;
        }
        EXPECT_GT(uncorrected, 0u) << name;
    }
}
