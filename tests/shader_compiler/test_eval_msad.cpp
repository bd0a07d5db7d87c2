// msad against a reference on the MIR interpreter, and the attribute
// evaluations: the interpolation word, its offset or sample source, the
// packed immediate offset, the sign-extended register offset, the move
// through the input's swizzle and the shader flags.

#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/translate_kit.h"
#include "scm_dispatch_names.gen.h"

using namespace scmkit;

namespace {

constexpr u32 kPs50 = 0xFFFF0500u;
constexpr u32 kRowEvalSnapped = 331, kRowEvalSample = 332, kRowEvalCentroid = 333, kRowMsad = 341;

// Per component: accumulator + sum over the bytes of |reference - source|
// where the reference byte is not 0 (32-bit wrap).
u32 msadReference(u32 ref, u32 src, u32 accum) {
    u32 sum = accum;
    for (u32 j = 0; j < 4; ++j) {
        const int r = static_cast<int>((ref >> (8 * j)) & 0xFFu), s = static_cast<int>((src >> (8 * j)) & 0xFFu);
        if (r != 0)
            sum += static_cast<u32>(std::abs(r - s));
    }
    return sum;
}

// An eval row reading input v1 (declared xyzw) into r0.
struct Eval : OneInstruction {
    Eval(u32 opcode, u32 sources) : OneInstruction(kPs50, opcode, sources) {
        hir.src[0].regKind = SCM_HK_INPUT;
        hir.src[0].regNum = 1;
        hir.poolIndex = 77;
        for (u32 c = 0; c < 4; ++c)
            kit.shader()->inputMap.entry[1][c].flags |= SCM_IOF_DECLARED | SCM_IOF_WRITTEN;
    }
    MIR_INST_KRV* interpolation(u32 word) {
        std::vector<MIR_INST_KRV*> v = of(word);
        return v.size() == 1 ? v[0] : nullptr;
    }
};

}  // namespace

TEST(ScmEvalMsad, MsadMatchesTheReference) {
    const struct Case {
        u32 ref[4], src[4], accum[4];
    } cases[] = {
        {{0x00FF0000u, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},                       // 255 for byte 2 only
        {{0x01020304u, 0x80808080u, 0xFFFFFFFFu, 0}, {0x04030201u, 0x7F817F81u, 0, 0xFFFFFFFFu}, {10, 20, 30, 40}},
        {{0x00FF00FFu, 0xFF00FF00u, 0x10203040u, 0x00000001u}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0x40302010u, 0x000000FFu},
         {0xFFFFFFFFu, 0, 7, 0x80000000u}},                                           // masked bytes, accumulator wrap
    };
    for (const Case& c : cases) {
        OneInstruction o(kPs50, kRowMsad, 3);
        ASSERT_EQ(o.translate(), SCM_OK) << o.text();
        MirInterpreter in;
        for (u32 k = 0; k < 4; ++k) {
            in.set(4 + k, c.ref[k]);    // r1
            in.set(8 + k, c.src[k]);    // r2
            in.set(12 + k, c.accum[k]); // r3
        }
        ASSERT_TRUE(in.run(o.list())) << in.error << "\n" << o.text();
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(in.get(k), msadReference(c.ref[k], c.src[k], c.accum[k]))
                << std::hex << c.ref[k] << " " << c.src[k] << " " << c.accum[k] << " channel " << k;
    }
    OneInstruction plain(kPs50, kRowMsad, 3);
    ASSERT_EQ(plain.translate(), SCM_OK);
    EXPECT_EQ(plain.of(EU_OP_ICMPI).size(), 16u) << "one compare per byte of each component";
    EXPECT_EQ(plain.of(EU_OP_ICMPI)[0]->compareMode, static_cast<u32>(SCM_CMP_NE));
}

TEST(ScmEvalMsad, EvaluationsInterpolateIntoATemporaryThenMove) {
    const struct Case {
        const char* what;
        u32 row, sources, word;
        bool source1;
    } cases[] = {
        {"eval_sample_index", kRowEvalSample, 2, EU_OP_INTP_SAMP_IS, true},
        {"eval_centroid", kRowEvalCentroid, 1, EU_OP_INTP_CENTROID, false},
    };
    for (const Case& c : cases) {
        Eval e(c.row, c.sources);
        e.hir.src[0].swizzle[0] = 3;   // v1.wzyx
        e.hir.src[0].swizzle[1] = 2;
        e.hir.src[0].swizzle[2] = 1;
        e.hir.src[0].swizzle[3] = 0;
        ASSERT_EQ(e.translate(), SCM_OK) << c.what << "\n" << e.text();
        MIR_INST_KRV* m = e.interpolation(c.word);
        ASSERT_NE(m, nullptr) << c.what << "\n" << e.text();
        EXPECT_EQ(e.of(EU_OP_ILD).size() + e.of(EU_OP_INTP_LINEAR).size(), 0u) << c.what << ": the input is not loaded first";
        EXPECT_EQ(m->auxValue, 3u) << c.what;
        EXPECT_EQ(m->hirIndex, 77u) << c.what;
        if (c.source1) {
            // The sample index r2.x reaches source 1's register.
            std::vector<MIR_INST_KRV*> before;
            for (MIR_INST_KRV* x : e.list()) {
                if (x == m)
                    break;
                before.push_back(x);
            }
            MirInterpreter in;
            in.set(8, 5u);
            ASSERT_TRUE(in.run(before)) << c.what << ": " << in.error << "\n" << e.text();
            EXPECT_EQ(m->src[1].kind, static_cast<u32>(SCM_MK_R)) << c.what;
            EXPECT_EQ(in.get(m->src[1].regNum), 5u) << c.what << ": the sample index r2.x\n" << e.text();
        }
        std::vector<MIR_INST_KRV*> moves = e.of(EU_OP_FMOV);
        ASSERT_EQ(moves.size(), 4u) << c.what;
        for (u32 k = 0; k < 4; ++k) {
            EXPECT_EQ(moves[k]->dstReg, k) << c.what;
            EXPECT_EQ(moves[k]->src[0].regNum, m->dstReg + (3 - k)) << c.what << ": through the input's swizzle";
        }
        const u32 flags = e.kit.shader()->shaderFlags;
        EXPECT_NE(flags & (1u << 16), 0u) << c.what << ": z and w are read";
        EXPECT_EQ((flags >> 29) & 1u, c.word == EU_OP_INTP_CENTROID ? 1u : 0u) << c.what;
    }
    // Bit 16: any channel of an input with a usage other than 0 (position), or z or w of any input.
    const struct {
        u32 usage, writeMask, bit16;
    } flags[] = {{0, 0x3, 0}, {0, 0x4, 1}, {5, 0x1, 1}};
    for (const auto& f : flags) {
        Eval e(kRowEvalCentroid, 1);
        e.hir.dst[0].writeMask = f.writeMask;
        for (u32 c = 0; c < 4; ++c)
            e.kit.shader()->inputMap.entry[1][c].usage = f.usage;
        ASSERT_EQ(e.translate(), SCM_OK);
        EXPECT_EQ((e.kit.shader()->shaderFlags >> 16) & 1u, f.bit16) << "usage " << f.usage << " mask " << f.writeMask;
    }
}

TEST(ScmEvalMsad, SnappedOffsets) {
    Eval i(kRowEvalSnapped, 2);
    i.hir.src[1] = scmImmSource_krv(static_cast<u32>(-1), 2, 0, 0);
    ASSERT_EQ(i.translate(), SCM_OK) << i.text();
    MIR_INST_KRV* m = i.interpolation(EU_OP_INTP_PROG_LINEARI);
    ASSERT_NE(m, nullptr) << i.text();
    EXPECT_EQ(m->src[1].kind, static_cast<u32>(SCM_MK_IMM));
    EXPECT_EQ(m->src[1].regNum, 0x2Fu) << "x in bits 0-3, y in bits 4-7";
    EXPECT_EQ(m->auxValue, 3u);

    // A register offset keeps the low four bits of x and y, sign-extended.
    Eval r(kRowEvalSnapped, 2);
    ASSERT_EQ(r.translate(), SCM_OK) << r.text();
    MIR_INST_KRV* p = r.interpolation(EU_OP_INTP_PROG_LINEAR);
    ASSERT_NE(p, nullptr) << r.text();
    std::vector<MIR_INST_KRV*> l = r.list();
    std::vector<MIR_INST_KRV*> shifts;
    for (MIR_INST_KRV* x : l) {
        if (x == p)
            break;
        shifts.push_back(x);
    }
    ASSERT_EQ(shifts.size(), 4u) << r.text();
    MirInterpreter in;
    in.set(8, 0x1Fu);         // r2.x: 15 -> -1
    in.set(9, 0xFFFFFFF7u);   // r2.y: 7
    ASSERT_TRUE(in.run(shifts)) << in.error << "\n" << r.text();
    EXPECT_EQ(in.get(p->src[1].regNum), 0xFFFFFFFFu);
    EXPECT_EQ(in.get(p->src[1].regNum + 1), 7u);
}

TEST(ScmEvalMsad, SampleIndexInTheWordOnlyWhenItIsAnImmediate) {
    // INTP_SAMP holds the sample index in the word's immediate field: an
    // immediate index stays there; the sample-index input (a value of the
    // pixel, no number a word can hold) is read with INTP_MOVIDX and
    // reaches INTP_SAMP_IS's source-1 register.
    Eval i(kRowEvalSample, 2);
    i.hir.src[1] = scmImmSource_krv(3, 0, 0, 0);
    ASSERT_EQ(i.translate(), SCM_OK) << i.text();
    MIR_INST_KRV* at = i.interpolation(EU_OP_INTP_SAMP);
    ASSERT_NE(at, nullptr) << i.text();
    EXPECT_EQ(at->src[1].kind, static_cast<u32>(SCM_MK_IMM));
    EXPECT_EQ(at->src[1].regNum, 3u);
    EXPECT_TRUE(i.of(EU_OP_INTP_SAMP_IS).empty()) << i.text();

    Eval r(kRowEvalSample, 2);
    r.hir.src[1].regKind = SCM_HK_INPUT;
    r.hir.src[1].regNum = 3;
    r.kit.shader()->inputMap.sampleIndex.present = 1;
    r.kit.shader()->inputMap.sampleIndex.slot = 3;
    r.kit.shader()->inputMap.entry[3][0].flags |= SCM_IOF_DECLARED | SCM_IOF_WRITTEN;
    ASSERT_EQ(r.translate(), SCM_OK) << r.text();
    EXPECT_TRUE(r.of(EU_OP_INTP_SAMP).empty()) << r.text();
    MIR_INST_KRV* is = r.interpolation(EU_OP_INTP_SAMP_IS);
    ASSERT_NE(is, nullptr) << r.text();
    std::vector<MIR_INST_KRV*> idx = r.of(EU_OP_INTP_MOVIDX);
    ASSERT_EQ(idx.size(), 1u) << r.text();
    // Run what comes before the interpolation with INTP_MOVIDX's result
    // given: it must reach source 1.
    std::vector<MIR_INST_KRV*> between;
    bool after = false;
    for (MIR_INST_KRV* x : r.list()) {
        if (x == is)
            break;
        if (after)
            between.push_back(x);
        after = after || x == idx[0];
    }
    MirInterpreter in;
    in.set(idx[0]->dstReg, 2u);
    ASSERT_TRUE(in.run(between)) << in.error << "\n" << r.text();
    EXPECT_EQ(is->src[1].kind, static_cast<u32>(SCM_MK_R));
    EXPECT_EQ(in.get(is->src[1].regNum), 2u) << r.text();
}

TEST(ScmEvalMsad, PerspectiveInputsDividedByOneOverWAtTheSamePlace) {
    // v1 read through .wzyx into r0. Each place of the pixel holds its own
    // attribute values and its own 1/w, so a division by 1/w taken at
    // another place (or none) shows in the result. The 1/w values are
    // powers of two: value / w is exact.
    constexpr u32 kCentroid = 0x1402u, kLinear = 0x1401u, kSample = 0x1420u, kOffset = 0x1440u, kSlot = 1,
                  kRhw = 32;
    struct Place {
        u32 op, sample;
        float base, rhw;
    };
    const Place places[] = {{kLinear, 0, 100.0f, 0.25f}, {kCentroid, 0, 3.0f, 0.5f}, {kSample, 3, 20.0f, 0.125f},
                            {kSample, 5, 40.0f, 2.0f},
                            // At the offset (-1, 2) sixteenths of a pixel: x -1 in bits 0-3, y 2 in 4-7.
                            {kOffset, 0x2F, 60.0f, 4.0f}};
    const struct Case {
        const char* what;
        u32 row, sources;
        int sampleImm;        // -1: the sample index in r2.x (5); eval_snapped: the offset (-1, 2) in r3.xy
        u32 perspective;      // the channels of v1 declared with perspective
        u32 usage;            // v1's usage word
        u32 at;               // index into places
    } cases[] = {
        {"eval_centroid, all perspective", kRowEvalCentroid, 1, -1, 0xF, 5, 1},
        {"eval_centroid, x and z perspective", kRowEvalCentroid, 1, -1, 0x5, 5, 1},
        {"eval_centroid, no perspective", kRowEvalCentroid, 1, -1, 0x0, 5, 1},
        {"eval_centroid of the position", kRowEvalCentroid, 1, -1, 0xF, 0, 1},
        {"eval_sample_index 3", kRowEvalSample, 2, 3, 0xF, 5, 2},
        {"eval_sample_index r2.x", kRowEvalSample, 2, -1, 0xE, 5, 3},
        {"eval_snapped (-1, 2), all perspective", kRowEvalSnapped, 2, 1, 0xF, 5, 4},
        {"eval_snapped r3.xy, y and w perspective", kRowEvalSnapped, 2, -1, 0xA, 5, 4},
        {"eval_snapped (-1, 2), no perspective", kRowEvalSnapped, 2, 1, 0x0, 5, 4},
        {"eval_snapped of the position", kRowEvalSnapped, 2, 1, 0xF, 0, 4},
    };
    for (const Case& c : cases) {
        Eval e(c.row, c.sources);
        for (u32 k = 0; k < 4; ++k) {
            e.hir.src[0].swizzle[k] = 3 - k;
            SCM_IO_CHANNEL_KRV& en = e.kit.shader()->inputMap.entry[kSlot][k];
            en.usage = c.usage;
            if (c.perspective & (1u << k))
                en.flags |= SCM_IOF_PERSPECTIVE;
        }
        const bool snapped = c.row == kRowEvalSnapped;
        if (c.sampleImm >= 0)
            e.hir.src[1] = snapped ? scmImmSource_krv(0xFFFFFFFFu, 2, 0, 0)
                                   : scmImmSource_krv(static_cast<u32>(c.sampleImm), 0, 0, 0);
        else if (snapped)
            e.hir.src[1] = scmTempSource_krv(3);
        ASSERT_EQ(e.translate(), SCM_OK) << c.what << "\n" << e.text();
        MirInterpreter in;
        in.set(8, 5u);             // r2.x
        in.set(12, 0xFFFFFFFFu);   // r3.x: -1
        in.set(13, 2u);            // r3.y
        for (const Place& p : places) {
            for (u32 k = 0; k < 4; ++k)
                in.memory.write(MirMemory::kInput, mirInterpolatedKey(p.op, kSlot, mirInterpolatedChannel(k, p.sample)),
                                scmFloatBits_krv(p.base + static_cast<float>(k)));
            in.memory.write(MirMemory::kInput, mirInterpolatedKey(p.op, kRhw, mirInterpolatedChannel(0, p.sample)),
                            scmFloatBits_krv(p.rhw));
        }
        ASSERT_TRUE(in.run(e.list())) << c.what << ": " << in.error << "\n" << e.text();
        const Place& p = places[c.at];
        for (u32 k = 0; k < 4; ++k) {
            const u32 from = 3 - k;   // the channel of v1 that r0's channel k reads
            float want = p.base + static_cast<float>(from);
            if ((c.perspective & (1u << from)) && c.usage != 0)
                want /= p.rhw;
            EXPECT_EQ(in.getf(k), want) << c.what << ": r0 channel " << k << "\n" << e.text();
        }
        // The rasteriser supplies 1/w where a division reads it: slot 32's
        // channel of the place (1 at the centroid, 2 per sample).
        const bool divides = c.perspective != 0 && c.usage != 0;
        const u32 rhwChannel = p.op == kCentroid ? 1u : p.op == kSample ? 2u : 0u;
        const SCM_IO_CHANNEL_KRV& rhw = e.kit.shader()->inputMap.entry[kRhw][rhwChannel];
        EXPECT_EQ((rhw.flags & SCM_IOF_USED) != 0, divides) << c.what;
        if (divides) {
            EXPECT_EQ(rhw.usage, kRhw) << c.what;
            EXPECT_EQ(rhw.flags2 & 1u, p.op == kSample ? 1u : 0u) << c.what;
        }
    }
}
