// The compute-shader blit: the template built from the kernel driver's
// answer, the patching of both forms (constants, thread groups, group
// counts), the texture form's applicability, and the stream of a blit.
#include <algorithm>
#include <cstring>
#include <string>

#include "Korvel/Server/rm_blt_fixture.h"
#include "Korvel/Server/rm_csblt.h"
#include "Korvel/Server/tiv2_server.h"

namespace {

using blttest::BltTest;
using Words = std::vector<uint32_t>;

float AsFloat(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// A resource record with one sub-resource of W x H x Z elements and its
// slices, at a made-up address.
struct Fake {
    RM_RESOURCE_KRV r{};
    RM_SUBRESOURCEINFO_KRV sub{};
    RM_SLICEINFO_KRV slices[16]{};
    MM_ALLOCATION_KRV alloc{};
    Fake(uint32_t bpe, uint32_t w, uint32_t h, uint32_t z, std::initializer_list<unsigned> flags = {})
    {
        r.BitsPerElement = bpe;
        r.Width = w;
        r.Height = h;
        r.Depth = z;
        r.MipLevels = 1;
        r.SubResourceCount = 1;
        r.Dimension = z > 1 ? RM_DIMENSION_VOLUME : RM_DIMENSION_2D;
        for (unsigned f : flags) rmFlagSet(r.Flags, f);
        sub.Width = w;
        sub.Height = h;
        sub.Depth = z;
        sub.PitchInElements = w;
        sub.PaddedHeight = h;
        sub.VolumeSize = w * h * z * bpe / 8;
        sub.pSlices = slices;
        for (uint32_t k = 0; k < 16; ++k) slices[k].Offset = 0x1000u + k * 0x100u;
        alloc.GpuAddress = 0x00400000u;
        r.pSubResources = &sub;
        r.pAllocations = &alloc;
        r.AllocationCount = 1;
    }
};

RMARG_BLT_KRV Whole(Fake& s, Fake& d)
{
    RMARG_BLT_KRV b{};
    b.pSrcResource = &s.r;
    b.pDstResource = &d.r;
    b.SubResourceCount = 1;
    b.SrcBox = rmBltWholeBox(s.sub);
    b.DstBox = rmBltWholeBox(d.sub);
    return b;
}

// Thread groups, group counts and the first constants of the texture form.
TEST(CsBltPatch, TextureFormGroupsAndConstants)
{
    struct Case {
        uint32_t bpe, w, h, z;
        uint32_t groupSize, lowByte, gx, gy, gz;
        float k3, k8;
    } cases[] = {
        {32, 64, 64, 8, 0x02004008u, 16, 4, 4, 8, 2.0f, 6.0f},
        {64, 20, 16, 4, (16u << 21) | (16u << 10) | 8u, 16, 2, 1, 4, 3.0f, 5.0f},
        {128, 8, 4, 2, (8u << 21) | (4u << 10) | 8u, 2, 1, 1, 2, 4.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        Fake s(c.bpe, c.w, c.h, c.z, {RM_FLAG_TILED});
        Fake d(c.bpe, c.w, c.h, c.z, {RM_FLAG_3D_TILED});
        RMARG_BLT_KRV b = Whole(s, d);
        uint32_t cmd[CSBLT_DWORDS] = {};
        ASSERT_EQ(QV_OK, _CsBlt_krv(&b, cmd, 0, 16, 8, 16384));
        EXPECT_EQ(c.groupSize, cmd[CSBLT_GROUP_SIZE]);
        EXPECT_EQ(c.lowByte, cmd[CSBLT_GROUP_CONTROL] & 0xFFu);
        EXPECT_EQ(c.gx, cmd[CSBLT_GROUPS]);
        EXPECT_EQ(c.gy, cmd[CSBLT_GROUPS + 1]);
        EXPECT_EQ(c.gz, cmd[CSBLT_GROUPS + 2]);
        const uint32_t* k = cmd + CSBLT_CONSTANTS;
        EXPECT_EQ((float)c.w, AsFloat(k[0]));
        EXPECT_EQ((float)c.h, AsFloat(k[1]));
        EXPECT_EQ((float)c.z, AsFloat(k[2]));
        EXPECT_EQ(c.k3, AsFloat(k[3]));
        EXPECT_EQ(14.0f, AsFloat(k[4]));
        EXPECT_EQ(8.0f, AsFloat(k[5]));
        EXPECT_EQ(c.k8, AsFloat(k[8]));
        EXPECT_EQ(4.0f, AsFloat(k[10]));  // log2 16
        EXPECT_EQ(3.0f, AsFloat(k[11]));  // log2 8
        EXPECT_EQ(c.z > 2 ? 1.0f : 0.0f, AsFloat(k[14]));
        const float across = (float)((c.w + 15) / 16), down = (float)((c.h + 7) / 8);
        EXPECT_EQ(across, AsFloat(k[16]));
        EXPECT_EQ(down, AsFloat(k[17]));
        EXPECT_EQ(across * down, AsFloat(k[18]));
        // Source descriptor: address >> 8 with the element format, a volume.
        EXPECT_EQ((0x00401000u >> 8), cmd[CSBLT_SRC_DESC] & 0xFFFFFFu);
        const uint32_t f = c.bpe == 32 ? 42u : c.bpe == 64 ? 17u : 3u;
        EXPECT_EQ(f, (cmd[CSBLT_SRC_DESC] >> 24) & 0x7Fu);
        EXPECT_EQ(f, cmd[CSBLT_RT_CONTROL] & 0xFFu);
        EXPECT_EQ(3u, (cmd[CSBLT_SRC_DESC + 2] >> 15) & 0xFu);
        EXPECT_EQ(c.z, cmd[CSBLT_SRC_DESC + 2] & 0xFFFu);
        EXPECT_EQ(0x00401000u, cmd[CSBLT_RT_ADDRESS]);
        EXPECT_EQ(d.sub.VolumeSize >> 2, cmd[CSBLT_RT_B7_R35]);
    }
}

TEST(CsBltPatch, BufferFormGroupsAndRefusals)
{
    struct Case {
        uint32_t structures, gx, gy;
    } cases[] = {{100000, 65535, 2}, {65535, 65535, 1}, {3, 3, 1}};
    for (const Case& c : cases) {
        Fake s(8, c.structures * 16, 1, 1);
        Fake d(8, c.structures * 16, 1, 1, {RM_FLAG_TILED, RM_FLAG_STRUCTURED});
        s.r.Dimension = d.r.Dimension = RM_DIMENSION_BUFFER;
        d.r.StructureStride = 16;
        RMARG_BLT_KRV b = Whole(s, d);
        rmBltSetFlag(&b, RM_BLT_CS_BUFFER, true);
        uint32_t cmd[CSBLT_DWORDS] = {};
        ASSERT_EQ(QV_OK, _CsBlt_krv(&b, cmd, 0, 16, 8, 16384));
        EXPECT_EQ(c.gx, cmd[CSBLT_GROUPS]) << c.structures;
        EXPECT_EQ(c.gy, cmd[CSBLT_GROUPS + 1]) << c.structures;
        EXPECT_EQ(1u, cmd[CSBLT_GROUPS + 2]);
        EXPECT_EQ(c.gx, cmd[CSBLT_CONSTANTS]);
        EXPECT_EQ(4u, cmd[CSBLT_CONSTANTS + 1]);
        EXPECT_EQ(0x00200408u, cmd[CSBLT_GROUP_SIZE]);
        EXPECT_EQ(2u, cmd[CSBLT_GROUP_CONTROL] & 0xFFu);
        EXPECT_EQ(c.structures, cmd[CSBLT_RT_B7_R35]);
        EXPECT_EQ(42u | (1u << 21) | (1u << 30), cmd[CSBLT_RT_CONTROL]);
        EXPECT_EQ(0u, cmd[CSBLT_SRC_DESC + 3]);
    }
    // Refused with nothing patched: unequal widths, a 16-bit texture.
    Fake s(8, 64, 1, 1), d(8, 32, 1, 1);
    d.r.StructureStride = 16;
    RMARG_BLT_KRV b = Whole(s, d);
    rmBltSetFlag(&b, RM_BLT_CS_BUFFER, true);
    uint32_t cmd[CSBLT_DWORDS] = {};
    EXPECT_EQ(QV_E_INVALIDARG, _CsBlt_krv(&b, cmd, 0, 16, 8, 16384));
    Fake t16(16, 32, 32, 4), v16(16, 32, 32, 4, {RM_FLAG_3D_TILED});
    b = Whole(t16, v16);
    EXPECT_EQ(QV_E_INVALIDARG, _CsBlt_krv(&b, cmd, 0, 16, 8, 16384));
    EXPECT_TRUE(std::all_of(cmd, cmd + CSBLT_DWORDS, [](uint32_t w) { return w == 0; }));
}

class CsBlt : public BltTest {
protected:
    void SetUp() override
    {
        BltTest::SetUp();
        Up();
        Server()->RegOptions.VOGDW_Enable3DTiling = 1;
    }
    // The words of the last submission from the template's first word on.
    static Words FromTemplate(const Words& w)
    {
        for (size_t i = 0; i + 1 < w.size(); ++i)
            if (w[i] == 0x30000410u && w[i + 1] == 0xFFFFFFFFu && i + CSBLT_DWORDS <= w.size())
                return Words(w.begin() + (long)i, w.begin() + (long)(i + CSBLT_DWORDS));
        return {};
    }
};

// Built beside the 3D-blit template: every word of the table, the answer's
// addresses where it names them; a refused escape leaves the path off.
TEST_F(CsBlt, TemplateFromTheKernelAnswer)
{
    EXPECT_EQ(0u, Server()->CsBltReady);
    qvemu::FailPrivateEscape(40, qvemu::kAnyWord, 0, 0xC0000001u);
    EXPECT_EQ(QV_OK, rmInit3DBlt_krv(Server()));  // the 3D blit does not depend on it
    qvemu::ClearFaults();
    EXPECT_EQ(0u, Server()->CsBltReady);
    ASSERT_EQ(QV_OK, rmInit3DBlt_krv(Server()));
    ASSERT_EQ(1u, Server()->CsBltReady);
    const uint32_t* a = Server()->CsBltAnswer;
    const uint32_t* t = Server()->CsBltTemplate;
    EXPECT_NE(a[0], a[1]);
    EXPECT_NE(a[1], a[2]);
    EXPECT_EQ(a[0], t[3]);
    EXPECT_EQ(a[1], t[79]);
    EXPECT_EQ(a[2], t[95]);
    EXPECT_EQ(a[0], t[121]);
    EXPECT_EQ(a[2], t[122]);
    EXPECT_EQ(a[1], t[169]);
    EXPECT_EQ(a[2], t[171]);
    EXPECT_EQ(a[0], t[173]);
    EXPECT_EQ(0x00010040u, t[12]);
    EXPECT_EQ(0xC0000004u, t[89]);
    EXPECT_EQ(0x30001C04u, t[137]);
    EXPECT_EQ(0x3000242Cu, t[141]);
    EXPECT_EQ(0u, t[143]);
    EXPECT_EQ(0x3000348Cu, t[176]);
    EXPECT_EQ(0xE0000006u, t[178]);
    EXPECT_EQ(0x30000014u, t[190]);
    EXPECT_EQ(1u, t[191]);
    Golden("csblt_template", Words(t, t + CSBLT_DWORDS));
}

TEST_F(CsBlt, TextureFormAppliesOnlyToWholeEqualSubResources)
{
    ASSERT_EQ(QV_OK, rmInitCsBlt_krv(Server()));
    struct Case {
        const char* name;
        void (*tweak)(Fake& s, Fake& d, RMARG_BLT_KRV& b);
        uint32_t want;
    } cases[] = {
        {"whole", [](Fake&, Fake&, RMARG_BLT_KRV&) {}, 1},
        {"depth 1", [](Fake&, Fake& d, RMARG_BLT_KRV& b) { d.sub.Depth = 1; b.DstBox.back = 1; }, 0},
        {"box a texel short", [](Fake&, Fake&, RMARG_BLT_KRV& b) { b.SrcBox.right -= 1; }, 0},
        {"destination box short", [](Fake&, Fake&, RMARG_BLT_KRV& b) { b.DstBox.back -= 1; }, 0},
        {"16-bit", [](Fake& s, Fake& d, RMARG_BLT_KRV&) { s.r.BitsPerElement = d.r.BitsPerElement = 16; }, 0},
        {"block-compressed", [](Fake& s, Fake&, RMARG_BLT_KRV&) { rmFlagSet(s.r.Flags, RM_FLAG_BLOCK_COMPRESSED); }, 0},
        {"source 3D-tiled", [](Fake& s, Fake&, RMARG_BLT_KRV&) { rmFlagSet(s.r.Flags, RM_FLAG_3D_TILED); }, 0},
        {"sizes differ", [](Fake& s, Fake&, RMARG_BLT_KRV& b) { s.sub.Width = 32; b.SrcBox.right = 32; }, 0},
    };
    for (const Case& c : cases) {
        Fake s(32, 64, 64, 8), d(32, 64, 64, 8, {RM_FLAG_3D_TILED});
        RMARG_BLT_KRV b = Whole(s, d);
        c.tweak(s, d, b);
        EXPECT_EQ(c.want, rmiCanUseCsBlt_krv(Server(), &b)) << c.name;
    }
    Fake s(32, 64, 64, 8), d(32, 64, 64, 8, {RM_FLAG_3D_TILED});
    RMARG_BLT_KRV b = Whole(s, d);
    Server()->RegOptions.VOGDW_Enable3DTiling = 0;
    EXPECT_EQ(0u, rmiCanUseCsBlt_krv(Server(), &b));
    Server()->RegOptions.VOGDW_Enable3DTiling = 1;
    Server()->CsBltReady = 0;  // an unbuilt template never runs
    EXPECT_EQ(0u, rmiCanUseCsBlt_krv(Server(), &b));
}

// A tiled 64 x 64 x 8 volume into a 3D-tiled one: the template in the stream
// with the tiled-source shader, its groups, references and the fence; the
// second blit waits for the first one's compute-shader-blit fence.
TEST_F(CsBlt, VolumeIntoThreeDTiledVolume)
{
    ASSERT_EQ(QV_OK, rmInit3DBlt_krv(Server()));
    blttest::Desc v;
    v.Dimension = RM_DIMENSION_VOLUME;
    v.Width = v.Height = 64;
    v.Depth = 8;
    v.Flags = blttest::Flags({RM_FLAG_TEXTURE}, RM_TILING_REQ_TILED_3D);
    RM_RESOURCE_KRV* d = Make(v);
    if (!rmFlagTest(d->Flags, RM_FLAG_3D_TILED)) GTEST_SKIP() << "no 3D tiling on this layout";
    v.Flags = blttest::Flags({RM_FLAG_TEXTURE}, RM_TILING_REQ_TILED);
    Server()->RegOptions.VOGDW_Enable3DTiling = 0;  // a 2D-tiled volume
    RM_RESOURCE_KRV* s = Make(v);
    Server()->RegOptions.VOGDW_Enable3DTiling = 1;
    ASSERT_TRUE(rmFlagTest(s->Flags, RM_FLAG_TILED));
    ASSERT_FALSE(rmFlagTest(s->Flags, RM_FLAG_3D_TILED));
    RMARG_BLT_KRV b = Blt(s, d, rmBltWholeBox(s->pSubResources[0]), rmBltWholeBox(d->pSubResources[0]));
    ASSERT_EQ(1u, rmiCanUseCsBlt_krv(Server(), &b));
    Submit();
    qvemu::ClearRecords();

    RMARG_BLT_KRV p{};
    ASSERT_EQ(QV_OK, rmiPrepareCsBlt_krv(Server(), &p, &b));
    EXPECT_EQ(s, p.pSrcResource);  // a tiled source needs no shadow
    ASSERT_EQ(QV_OK, rmiCsBlt_krv(Server(), &p, nullptr));
    const uint64_t first = Server()->Sync.CsBltFence.Value;
    EXPECT_NE(0u, first);
    ASSERT_EQ(QV_OK, rmiCsBlt_krv(Server(), &p, nullptr));
    EXPECT_GT(Server()->Sync.CsBltFence.Value, first);
    const Words w = Submit();
    const Words t = FromTemplate(w);
    ASSERT_EQ(CSBLT_DWORDS, t.size()) << qvemu::Decode(last_);
    const RM_SUBRESOURCEINFO_KRV& ds = d->pSubResources[0];
    const uint32_t W = ds.PitchInElements, H = ds.PaddedHeight;
    EXPECT_EQ((float)W, AsFloat(t[CSBLT_CONSTANTS + 0]));
    EXPECT_EQ((float)H, AsFloat(t[CSBLT_CONSTANTS + 1]));
    EXPECT_EQ(8.0f, AsFloat(t[CSBLT_CONSTANTS + 2]));
    EXPECT_EQ(2.0f, AsFloat(t[CSBLT_CONSTANTS + 3]));
    EXPECT_EQ(0x02004008u, t[CSBLT_GROUP_SIZE]);
    EXPECT_EQ(0x00400100u | 16u, t[CSBLT_GROUP_CONTROL]);
    EXPECT_EQ(0x10B00u, t[CSBLT_B13_R2]);
    EXPECT_EQ(Server()->CsBltAnswer[CSBLT_ANSWER_TILED_SHADER], t[CSBLT_SHADER]);
    EXPECT_EQ((W + 15) / 16, t[CSBLT_GROUPS]);
    EXPECT_EQ((H + 15) / 16, t[CSBLT_GROUPS + 1]);
    EXPECT_EQ(8u, t[CSBLT_GROUPS + 2]);
    EXPECT_NE(0u, t[CSBLT_FENCE]);            // the compute-shader-blit fence's slot is filled
    EXPECT_EQ(0xD0D02000u, t[186]);           // and the slots kept to their room
    EXPECT_EQ(0xDAA00000u, t[120]);
    // The second blit waits for the first one's fence value.
    char wait[64];
    std::snprintf(wait, sizeof wait, "wait type 10 value 0x%X", (unsigned)(first & 0xFFFF));
    EXPECT_NE(std::string::npos, qvemu::Decode(last_).find(wait)) << qvemu::Decode(last_);
    EXPECT_EQ(QV_OK, rmiEndupCsBlt_krv(Server(), &p, &b));
}

// A linear volume taken without its shadow has no shader to copy it into a
// 3D-tiled volume: refused with nothing written (no dispatch at address 0).
TEST_F(CsBlt, LinearSourceWithoutItsShadowIsRefused)
{
    ASSERT_EQ(QV_OK, rmInitCsBlt_krv(Server()));
    blttest::Desc v;
    v.Dimension = RM_DIMENSION_VOLUME;
    v.Width = v.Height = 64;
    v.Depth = 8;
    v.Flags = blttest::Flags({RM_FLAG_TEXTURE}, RM_TILING_REQ_TILED_3D);
    RM_RESOURCE_KRV* d = Make(v);
    if (!rmFlagTest(d->Flags, RM_FLAG_3D_TILED)) GTEST_SKIP() << "no 3D tiling on this layout";
    v.Flags = blttest::Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR});
    RM_RESOURCE_KRV* s = Make(v);
    ASSERT_FALSE(rmFlagTest(s->Flags, RM_FLAG_TILED));
    RMARG_BLT_KRV b = Blt(s, d, rmBltWholeBox(s->pSubResources[0]), rmBltWholeBox(d->pSubResources[0]));
    rmBltSetFlag(&b, RM_BLT_NO_SHADOWS, true);
    RMARG_BLT_KRV p{};
    ASSERT_EQ(QV_OK, rmiPrepareCsBlt_krv(Server(), &p, &b));
    EXPECT_EQ(s, p.pSrcResource);
    Submit();
    qvemu::ClearRecords();
    EXPECT_EQ(QV_E_NOTSUPPORTED, rmiCsBlt_krv(Server(), &p, nullptr));
    EXPECT_TRUE(Submit().empty());
    EXPECT_EQ(0u, Server()->Sync.CsBltFence.Value);
}

// Without a template, or for a request the template cannot take, nothing is
// written.
TEST_F(CsBlt, RefusedRequestsWriteNothing)
{
    blttest::Desc v;
    v.Dimension = RM_DIMENSION_VOLUME;
    v.Width = v.Height = 32;
    v.Depth = 4;
    v.Format = HW_FMT_B8G8R8A8;
    v.Flags = blttest::Flags({RM_FLAG_TEXTURE}, RM_TILING_REQ_TILED);
    RM_RESOURCE_KRV* s = Make(v);
    RM_RESOURCE_KRV* d = Make(v);
    RMARG_BLT_KRV b = Blt(s, d, rmBltWholeBox(s->pSubResources[0]), rmBltWholeBox(d->pSubResources[0]));
    Submit();
    qvemu::ClearRecords();
    EXPECT_EQ(QV_E_INVALIDARG, rmiCsBlt_krv(Server(), &b, nullptr));  // no template yet
    ASSERT_EQ(QV_OK, rmInitCsBlt_krv(Server()));
    rmBltSetFlag(&b, RM_BLT_CS_BUFFER, true);  // a buffer form without a stride
    EXPECT_EQ(QV_E_INVALIDARG, rmiCsBlt_krv(Server(), &b, nullptr));
    EXPECT_TRUE(Submit().empty());
    EXPECT_EQ(0u, Server()->Sync.CsBltFence.Value);
}

}  // namespace
