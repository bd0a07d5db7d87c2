// The memory load and store translators: typed, raw and structured UAV
// accesses with their UAV words, shared-memory accesses with their dword
// addresses and the split of large region offsets, the widened store masks,
// the texture-unit loads, and the refused shapes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/translate_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"
#include "scm_texture.h"

using namespace scmkit;

namespace {

// Each test translates a single memory instruction by itself and checks the machine instructions
// that come out. A test builds a Mem with an opcode, source count and write mask, declares the
// UAVs, regions or resources it touches, adjusts the operands in hir, and only then calls
// translate(), because the translator reads those declarations. The results are picked out by EU
// opcode with of(), and their flag words, channel counts and register numbers are compared with
// values worked out by hand. The last test goes the other way and expects unsupported operand
// shapes to be refused.
constexpr u32 kCs50 = 0xFFFA0500u;

// One DX11 memory instruction of a compute shader, translated alone, with
// UAVs and shared-memory regions of the test's choosing.
struct Mem : OneInstruction {
    // Backing store for the shader's region table. It starts zeroed, so a region that no test
    // declares has dimension 0.
    SCM_SM_SLOT_KRV regions[4] = {};
    Mem(u32 opcode, u32 sources, u32 writeMask = 0xF) : OneInstruction(kCs50, opcode, sources, writeMask) {
        kit.shader()->smSlots = regions;
        kit.shader()->smSlotCapacity = 4;
    }
    // The array is a member of Mem and ends before the base class is destroyed, so the shader must
    // drop its pointer here or it would dangle during the base's teardown.
    ~Mem() {
        kit.shader()->smSlots = nullptr;
        kit.shader()->smSlotCapacity = 0;
    }
    void uav(u32 u, u32 dim) {
        kit.shader()->uavDecl[u].dimension = static_cast<u8>(dim);
        kit.shader()->uavDecl[u].binding[0] = 0;
    }
    // g must be below 4, the size of the array; nothing checks it. Word 2 stays zero.
    void region(u32 g, u32 dim, u32 stride, u32 offset) {
        regions[g].words[0] = dim;
        regions[g].words[1] = stride;
        regions[g].words[3] = offset;
    }
};

// Changes only the kind and number, so the operand keeps its swizzle and other fields.
void setKind(VSSOURCE_tag* s, u32 kind, u32 num) {
    s->regKind = kind;
    s->regNum = num;
}

}  // namespace

TEST(ScmMemoryOps, TypedUavLoadThroughTheResourceSwizzle) {
    Mem m(291, 2, 0x3);
    m.uav(1, 3);   // 2D
    setKind(&m.hir.src[1], SCM_HK_UAV, 1);
    m.hir.src[1].swizzle[0] = 1;   // u1.yxzw
    m.hir.src[1].swizzle[1] = 0;
    ASSERT_EQ(m.translate(), SCM_OK) << m.text();
    const auto loads = m.of(EU_OP_LDT_IND);
    ASSERT_EQ(loads.size(), 1u) << m.text();
    const MIR_INST_KRV* ld = loads[0];
    // The low four bits carry the UAV number and the next four the channel mask. The auxiliary
    // value is the channel count less one, so .xy gives 1.
    EXPECT_EQ(ld->mirFlags2 & 0xFu, 1u);
    EXPECT_EQ((ld->mirFlags2 >> 4) & 0xFu, 0x3u);
    EXPECT_EQ(ld->auxValue, 1u);
    EXPECT_EQ((ld->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT, 3u);
    EXPECT_EQ(ld->pred[0].reg, SCM_PRED_ALWAYS);
    EXPECT_EQ(ld->src[1].regNum, ((1u << 4) | 0xFu) << 10);
    const auto moves = m.of(EU_OP_FMOV);
    ASSERT_EQ(moves.size(), 4u) << "two address channels in, two result channels out: " << m.text();
    EXPECT_EQ(moves[2]->dstReg, 0u);
    // Register numbers count channels, four to a vector, so masking with ~3 finds the vector's
    // base. With the swizzle yx, result x must read channel 1 and result y channel 0.
    EXPECT_EQ(moves[2]->src[0].regNum, (ld->dstReg & ~3u) + 1u);
    EXPECT_EQ(moves[3]->src[0].regNum, (ld->dstReg & ~3u) + 0u);
    // One bit per UAV: u1 sets bit 1, which is 2.
    EXPECT_EQ(m.kit.shader()->uavSampledMask, 2u);
}

TEST(ScmMemoryOps, TypedUavStoreWritesItsChannelsFromX) {
    Mem m(292, 2, 0x4);   // store_uav_typed u0.z: widened to xyz
    m.uav(0, 5);
    m.hir.dst[0].regKind = SCM_HK_UAV;
    m.hir.dst[0].regNum = 0;
    ASSERT_EQ(m.translate(), SCM_OK) << m.text();
    const auto st = m.of(EU_OP_STT_IND);
    ASSERT_EQ(st.size(), 1u);
    // Mask 0x4 asks for z alone, but the store covers every channel from x up to the highest one
    // requested: 0x7, three channels, hence 2 in the auxiliary value below.
    EXPECT_EQ((st[0]->mirFlags2 >> 4) & 0xFu, 0x7u);
    EXPECT_EQ(st[0]->auxValue, 2u);
    EXPECT_EQ((st[0]->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT, 7u);
}

TEST(ScmMemoryOps, SharedMemoryRawAddressing) {
    struct Case {
        u32 byteOffset, splitAdd, immediate;
    } cases[] = {{8192, 2048, 0}, {1028, 0, 0x110}, {24, 0, 0x600}, {8192 + 1028, 2048, 0x110}};
    for (const auto& c : cases) {
        Mem m(293, 2, 0x3);   // ld_raw r0.xy, r1.x, g2
        m.region(2, 12, 0, c.byteOffset);
        setKind(&m.hir.src[1], SCM_HK_TGSM, 2);
        ASSERT_EQ(m.translate(), SCM_OK) << m.text();
        const auto reads = m.of(EU_OP_SM_RD_IND);
        // One read per channel of .xy, both with the same immediate, so the step from x to y has
        // to come from the address register.
        ASSERT_EQ(reads.size(), 2u) << m.text();
        for (const MIR_INST_KRV* r : reads) {
            EXPECT_EQ(r->src[1].kind, (u32)SCM_MK_IMM);
            EXPECT_EQ(r->src[1].regNum, c.immediate) << c.byteOffset;
            EXPECT_EQ(r->pred[0].reg, SCM_PRED_ALWAYS);
        }
        u32 splits = 0;
        // The test for a nonzero splitAdd keeps an unrelated add of 0 from counting in the rows
        // that expect no split.
        for (const MIR_INST_KRV* a : m.of(EU_OP_IADDI))
            splits += a->src[1].regNum == c.splitAdd && c.splitAdd != 0;
        EXPECT_EQ(splits, c.splitAdd != 0 ? 2u : 0u) << c.byteOffset << "\n" << m.text();
        EXPECT_EQ(m.of(EU_OP_SHRI).size(), 2u);
        EXPECT_EQ(m.kit.shader()->smUsedMask, 4u);
    }
}

TEST(ScmMemoryOps, RawStoreWidensAGappedMask) {
    Mem m(294, 2, 0x5);   // store_raw g0.xz, r1.x, r2
    m.region(0, 12, 0, 64);
    m.hir.dst[0].regKind = SCM_HK_TGSM;
    m.hir.dst[0].regNum = 0;
    ASSERT_EQ(m.translate(), SCM_OK) << m.text();
    const auto writes = m.of(EU_OP_SM_WR_IND);
    // Mask 0x5 has a gap at y and is widened to xyz, so shared memory gets three single writes.
    ASSERT_EQ(writes.size(), 3u) << m.text();
    for (u32 c = 0; c < 3; ++c)
        EXPECT_EQ(writes[c]->dstKind, (u32)SCM_MK_VOID);
    // A UAV store: one STR_IND with the widened mask as channel mask.
    Mem u(294, 2, 0x5);
    u.uav(3, 12);
    u.hir.dst[0].regKind = SCM_HK_UAV;
    u.hir.dst[0].regNum = 3;
    ASSERT_EQ(u.translate(), SCM_OK) << u.text();
    const auto st = u.of(EU_OP_STR_IND);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0]->mirFlags2 & 0xFFu, 3u | (7u << 4));
    EXPECT_EQ(st[0]->auxValue, 2u);
}

TEST(ScmMemoryOps, StructuredUavAccesses) {
    Mem m(295, 3, 0x1);   // ld_structured r0.x, r1.x, r2.x, u0.x
    m.uav(0, 13);
    setKind(&m.hir.src[2], SCM_HK_UAV, 0);
    ASSERT_EQ(m.translate(), SCM_OK) << m.text();
    const auto ld = m.of(EU_OP_LDS_IND);
    ASSERT_EQ(ld.size(), 1u);
    EXPECT_EQ(ld[0]->auxValue, 1u) << "a one-channel structured load still marks 1";
    EXPECT_EQ((ld[0]->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT, 3u);
    Mem s(296, 3, 0x3);   // store_structured u0.xy, r1.x, r2.x, r3.yxzw
    s.uav(0, 13);
    s.hir.dst[0].regKind = SCM_HK_UAV;
    s.hir.src[2].swizzle[0] = 1;
    s.hir.src[2].swizzle[1] = 0;
    ASSERT_EQ(s.translate(), SCM_OK) << s.text();
    const auto st = s.of(EU_OP_STS_IND);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0]->src[1].kind, (u32)SCM_MK_R);
    // r3 begins at register number 3 * 4 = 12. A value source still in that vector would mean the
    // yx swizzle was lost.
    EXPECT_NE(st[0]->src[1].regNum & ~3u, 12u) << "the swizzled value goes through a temporary";
    EXPECT_EQ(s.of(EU_OP_FMOV).size(), 4u) << s.text();
}

TEST(ScmMemoryOps, TextureUnitLoads) {
    // ld on a buffer: one address component, no mip level; with the
    // hardware flags the immediate form.
    for (u32 flags : {0u, 1u}) {
        Mem m(173, 2);
        m.kit.ci()->hwFlags = static_cast<u16>(flags);
        m.kit.shader()->resourceDecl[0].dimension = 1;
        m.kit.shader()->resourceDecl[0].binding[0] = 0;
        setKind(&m.hir.src[1], SCM_HK_ADDR_TEXTURE, 0);
        ASSERT_EQ(m.translate(), SCM_OK) << m.text();
        const auto s = m.of(flags ? EU_OP_SAMP_LD_IMM : EU_OP_SAMP_LD);
        ASSERT_EQ(s.size(), 1u) << m.text();
        // The field holds the number of address components less one.
        EXPECT_EQ(((s[0]->texWord >> 24) & 3u) + 1u, 1u);
        EXPECT_EQ(s[0]->texImm, flags ? (1u << 9) : 0u);
    }
    // ld_ms with an immediate sample index on a 2D multisample resource.
    Mem ms(174, 3);
    ms.kit.shader()->resourceDecl[0].dimension = 4;
    ms.kit.shader()->resourceDecl[0].binding[0] = 0;
    setKind(&ms.hir.src[1], SCM_HK_ADDR_TEXTURE, 0);
    ms.hir.src[2] = scmImmSource_krv(5, 5, 5, 5);
    ASSERT_EQ(ms.translate(), SCM_OK) << ms.text();
    const auto s = ms.of(EU_OP_SAMP_LD2DMS_IMM);
    ASSERT_EQ(s.size(), 1u) << ms.text();
    // The immediate sample index 5 sits from bit 10 up: 512 + 5120 = 5632.
    EXPECT_EQ(s[0]->texImm, (1u << 9) | (5u << 10));
    // The multisample state bit lasts only for the one read, while bit 18 of the shader flags
    // stays set afterwards.
    EXPECT_EQ(ms.kit.shader()->compileState->stateFlags & SCM_STF_SAMPLE_MS, 0u) << "cleared after the read";
    EXPECT_NE(ms.kit.shader()->shaderFlags & (1u << 18), 0u);
}

TEST(ScmMemoryOps, RefusedShapes) {
    struct Case {
        const char* name;
        void (*setup)(Mem&);
    } cases[] = {
        {"region 32 is beyond the usage mask",
         [](Mem& m) {
             setKind(&m.hir.src[1], SCM_HK_TGSM, 32);
         }},
        {"an undeclared region",
         [](Mem& m) {
             // Shrinking the capacity to 2 puts region 3 outside the table, although its storage
             // exists.
             m.kit.shader()->smSlotCapacity = 2;
             setKind(&m.hir.src[1], SCM_HK_TGSM, 3);
         }},
        {"ld_raw of a temporary", [](Mem& m) { setKind(&m.hir.src[1], SCM_HK_TEMP, 1); }},
        {"a typed load of a UAV without a typed dimension",
         [](Mem& m) {
             // The opcode is replaced after construction, so the source count of 2 and the mask x
             // still apply.
             m.hir.opcode = 291;
             m.uav(1, 9);
             setKind(&m.hir.src[1], SCM_HK_UAV, 1);
         }},
        {"store_raw to a temporary", [](Mem& m) { m.hir.opcode = 294; }},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh ld_raw with mask x, and its setup spoils one thing, so no
        // state carries over between cases.
        Mem m(293, 2, 0x1);
        c.setup(m);
        EXPECT_EQ(m.translate(), SCM_E_NOTSUPPORTED) << c.name;
    }
}
