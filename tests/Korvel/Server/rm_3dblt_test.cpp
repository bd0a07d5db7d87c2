// The 3D blit: the command image against the words of the template's layout
// table (written out by hand), the per-blit patches, the shader choice, the format settling of
// the preparation, and the stream of one blit over the emulated driver.
#include <cmath>
#include <map>

#include "Korvel/Server/rm_3dblt.h"
#include "Korvel/Server/rm_blt_fixture.h"

namespace {

using blttest::BltTest;

float F(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

std::vector<uint32_t> Answer()
{
    std::vector<uint32_t> a(BLT3D_ANSWER_WORDS);
    for (uint32_t i = 0; i < a.size(); ++i) a[i] = 0x100000u * (i + 1);
    return a;
}

TEST(Blt3DTemplate, WordsOfTheTable)
{
    const std::vector<uint32_t> a = Answer();
    std::vector<uint32_t> c(BLT3D_DWORDS, 0xDEADBEEFu);
    Init3DBltCmd_krv(22, c.data(), a.data());
    // Written from the table: (dword, value).
    std::map<uint32_t, uint32_t> want = {
        {0, 0x64040C00}, {1, 0x001FFFED}, {2, 0x75BFFFE1}, {3, 0x64040C00}, {4, 0x0000000D},
        {5, 0x75A00001}, {6, 0x30000410}, {7, 0xFFFFFFFF}, {8, 0x3000040C}, {10, 0x3001044C},
        {11, a[0]}, {12, 0x05000100}, {13, 0x30000400}, {15, 0x30000404}, {16, 0x3FFF3FFF},
        {17, 0xBDCC3300}, {20, 0x00010015}, {21, 0xC0000015},
        {58, 0x3001044C}, {59, a[1]}, {60, 0x05000100}, {61, 0x30000400}, {63, 0x30000404},
        {64, 0x3FFF3FFF}, {65, 0xBDCC3300}, {68, 0x00010004}, {69, 0xC0000004},
        {82, 0x3001044C}, {83, a[2]}, {84, 0x05000100}, {85, 0x30000400}, {87, 0x30000404},
        {88, 0x3FFF3FFF}, {89, 0xBDCC3300}, {92, 0x00010004}, {93, 0xC0000004},
        {94, 0x00002480}, {96, 0x0000FFF0},
        {192, 0xD0140000}, {193, 0x64040000}, {194, 0x0000002D}, {195, 0x75A00021}, {196, 0xEF000400},
        {205, 0xDAA00000}, {206, a[0]}, {207, a[3]}, {208, 0xDAA00000},
        {216, 0xD2701000}, {217, 0xD2700000}, {218, 0xD2501003}, {219, 0xD2500003},
        {220, 0x30000014}, {222, 0x30000000}, {224, 0x30000800},
        {226, 0x30033000}, {227, a[0]}, {229, 0x54}, {230, 0x8000001C},
        {231, 0x30013200}, {232, 0x100}, {236, 0x30013300}, {237, 1}, {238, 1},
        {242, 0x30023380}, {244, 2},
        {246, 0x30003400}, {247, 0xA101F71A}, {248, 0x30003408}, {249, 0x08204A20},
        {250, 0x30003414}, {251, a[4]}, {252, 0x3000348C},
        {254, 0x30005000}, {256, 0x30005400}, {258, 0x30007C00}, {260, 0x30003800},
        {262, 0x30003C00}, {263, 0x80000000}, {264, 0x30003C58}, {265, 3},
        {266, 0x30004000}, {267, 0x8221C000}, {268, 0x30004004}, {269, 0x80}, {270, 0x3000400C},
        {271, 3}, {272, 0x30004010}, {273, 0x04605400}, {274, 0x30004018}, {275, a[7]},
        {276, 0x30000C00}, {277, 1}, {278, 0x30000C04}, {279, 0x3000}, {280, 0x30000C08}, {281, 6},
        {282, 0x30000C0C}, {284, 0x30000C4C}, {286, 0x30000C8C}, {288, 0x30000CCC},
        {289, 0x3F800000},
        {290, 0x30004400}, {291, 0x8021C000}, {292, 0x30004404}, {293, 0x81}, {294, 0x30004424},
        {295, 3}, {296, 0x30004428}, {297, 0x00104000}, {298, 0x3000442C}, {299, a[8]},
        {300, 0x30004800}, {301, 0xA2000000}, {302, 0x30004804}, {303, 0x04008000},
        {304, 0x30004808}, {310, 0x30004880}, {312, 0x30004884}, {313, 0x02492490},
        {314, 0x30004888}, {315, a[1]}, {316, 0x3000488C}, {317, a[2]}, {318, 0x30004890},
        {321, 0x30001004}, {322, 0xF}, {323, 0x30001008}, {324, 0xC8600002}, {325, 0x3000142C},
        {327, 0x3000182C}, {329, 0x30001020}, {331, 0x30001C38},
        {335, 0x30071C04}, {336, 0x1C}, {337, 0x1C}, {338, 0x1C}, {339, 0x1C}, {340, 0x1C},
        {341, 0x1C}, {342, 0x1C}, {343, 0x1C}, {344, 0x30001C4C}, {345, 0x3C000000},
        {346, 0x30001C8C}, {348, 0x30001C6C},
        {350, 0x30002800}, {351, 0x10200001}, {352, 0x30002804}, {353, 0x03030303},
        {354, 0x30002808}, {355, 0x00E00000}, {356, 0x3000280C}, {357, 7}, {358, 0x30002810},
        {359, 7}, {360, 0x30002814}, {361, 0x001FFFF8},
        {362, 0x30002040}, {363, 0xFFF}, {364, 0x30002044}, {365, 0x00FFF000}, {366, 0x30002048},
        {367, 0x0F000000}, {368, 0x3000204C}, {369, 0xF0000000},
        {389, 0x50300000}, {390, 3}, {391, 0xD2701000}, {392, 0xD2700000}, {394, 0x4D},
        {395, 0x75A00041}, {396, 0xD2501003}, {397, 0xD2500003}, {402, 0x30000014}, {403, 1},
    };
    for (uint32_t i = 0; i < BLT3D_DWORDS; ++i) {
        const auto it = want.find(i);
        EXPECT_EQ(it == want.end() ? 0u : it->second, c[i]) << "dword " << i;
    }
}

// Two plain surfaces to patch the template for, without GPU memory.
class Patch : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i) {
            res_[i].Dimension = RM_DIMENSION_2D;
            res_[i].Width = 64;
            res_[i].Height = 32;
            res_[i].Depth = 1;
            res_[i].MipLevels = 1;
            res_[i].ArraySize = 1;
            res_[i].SubResourceCount = 1;
            res_[i].BitsPerElement = 32;
            res_[i].Hw_Surf_Format = HW_FMT_B8G8R8A8;
            res_[i].pSubResources = &sub_[i];
            res_[i].pAllocations = &alloc_[i];
            rmFlagSet(res_[i].Flags, RM_FLAG_TILED);
            sub_[i].Width = 64;
            sub_[i].Height = 32;
            sub_[i].Depth = 1;
            sub_[i].PitchInElements = 64;
            sub_[i].PaddedHeight = 32;
            sub_[i].pSlices = &slice_[i];
        }
        b_.pSrcResource = &res_[0];
        b_.pDstResource = &res_[1];
        b_.SubResourceCount = 1;
        b_.SrcBox = {0, 0, 16, 16, 0, 1};
        b_.DstBox = {8, 8, 24, 24, 0, 1};
        b_.SrcFormat = HW_FMT_B8G8R8A8;
        b_.DstFormat = HW_FMT_B8G8R8A8;
        Init3DBltCmd_krv(22, c_.data(), a_.data());
    }
    void Run(uint32_t client = 0x30000)
    {
        ASSERT_EQ(QV_OK, _3DBlt_krv(22, &b_, c_.data(), a_.data(), client));
    }
    float Vertex(uint32_t v, uint32_t k) const { return F(c_[BLT3D_VERTICES + 7 * v + k]); }

    RM_RESOURCE_KRV res_[2]{};
    RM_SUBRESOURCEINFO_KRV sub_[2]{};
    RM_SLICEINFO_KRV slice_[2]{};
    MM_ALLOCATION_KRV alloc_[2]{};
    RMARG_BLT_KRV b_{};
    std::vector<uint32_t> a_ = Answer();
    std::vector<uint32_t> c_ = std::vector<uint32_t>(BLT3D_DWORDS);
};

TEST_F(Patch, VerticesCoverTheBoxAndSampleTheSource)
{
    Run();
    EXPECT_EQ(8.0f, Vertex(0, 0));
    EXPECT_EQ(8.0f, Vertex(0, 1));
    EXPECT_EQ(40.0f, Vertex(1, 0));  // 2 * right - left
    EXPECT_EQ(40.0f, Vertex(2, 1));
    EXPECT_EQ(1.0f, Vertex(0, 3));
    EXPECT_EQ(0.0f, Vertex(0, 4));
    EXPECT_EQ(32.0f / 64.0f, Vertex(1, 4));  // (R + W) / width
    EXPECT_EQ(32.0f / 32.0f, Vertex(2, 5));  // (B + H) / height
    EXPECT_EQ(4u, (c_[BLT3D_B12_R128 + 1] >> 14) & 0x3Fu);
    // Clip and render target.
    EXPECT_EQ(8u | (23u << 16), c_[BLT3D_B3_R3]);
    EXPECT_EQ(8u | (23u << 16), c_[BLT3D_B3_R19]);
    EXPECT_EQ(0x30002428u, c_[BLT3D_TARGET]);
    EXPECT_EQ(64u | (32u << 15), c_[BLT3D_TARGET + 1]);
    EXPECT_EQ(0x64441C00u, c_[BLT3D_FENCE]);
    // Block 3 register 1: the template's 0x3000, bit 12 kept for a
    // destination whose top lies above its bottom.
    EXPECT_EQ(0x3000u, c_[BLT3D_B3_R1]);
}

TEST_F(Patch, SamplerFiltersOnlyWhenScaling)
{
    Run();
    EXPECT_EQ(16u, c_[BLT3D_SAMPLERS] & 0x3Fu);
    EXPECT_EQ(0u, c_[BLT3D_SAMPLERS + 1] & (3u << 28));
    Init3DBltCmd_krv(22, c_.data(), a_.data());
    b_.DstBox.right += 1;
    Run();
    EXPECT_EQ(37u, c_[BLT3D_SAMPLERS] & 0x3Fu);
    EXPECT_EQ(3u << 28, c_[BLT3D_SAMPLERS + 1] & (3u << 28));
    Init3DBltCmd_krv(22, c_.data(), a_.data());
    b_.Filter = 1;  // point sampling asked for
    Run();
    EXPECT_EQ(16u, c_[BLT3D_SAMPLERS] & 0x3Fu);
}

TEST_F(Patch, OrientationThreeIsOneOnSomeClients)
{
    b_.Flags[0] = 1 << 3;
    Run();
    const std::vector<uint32_t> mode1(c_.begin() + BLT3D_VERTICES, c_.begin() + BLT3D_VERTICES + 21);
    Init3DBltCmd_krv(22, c_.data(), a_.data());
    b_.Flags[0] = 3 << 3;
    Run(0x30000);
    const std::vector<uint32_t> mode3(c_.begin() + BLT3D_VERTICES, c_.begin() + BLT3D_VERTICES + 21);
    EXPECT_NE(mode1, mode3);
    Init3DBltCmd_krv(22, c_.data(), a_.data());
    b_.Flags[0] = 3 << 3;
    Run(0x90000);
    EXPECT_EQ(mode1, std::vector<uint32_t>(c_.begin() + BLT3D_VERTICES, c_.begin() + BLT3D_VERTICES + 21));
}

TEST_F(Patch, ColourKeyOnA565Source)
{
    b_.SrcFormat = 82;
    b_.ColorKey = 0xF800;
    rmBltSetFlag(&b_, RM_BLT_SRC_COLORKEY, true);
    Run();
    const uint32_t* imm = &c_[BLT3D_COLORKEY + 12];
    EXPECT_EQ(1.0f, F(imm[0]));
    EXPECT_EQ(0.0f, F(imm[2]));
    EXPECT_EQ(0.0f, F(imm[4]));
    EXPECT_EQ(0x807C0400u, imm[1]);
    EXPECT_EQ(0x3BC00000u, imm[12]);
    EXPECT_EQ(a_[14], c_[BLT3D_COLORKEY + 1]);
    EXPECT_EQ(0xDAA00000u, c_[BLT3D_COLORKEY_INV]);
    EXPECT_EQ(a_[15], c_[BLT3D_COLORKEY_INV + 2]);
}

TEST_F(Patch, ProcAmpIdentityGivesTheBaseMatrix)
{
    b_.ProcAmp[0] = 0;
    b_.ProcAmp[1] = 1;
    b_.ProcAmp[2] = 0;
    b_.ProcAmp[3] = 1;
    rmBltSetFlag(&b_, RM_BLT_PROCAMP, true);
    Run();
    const uint32_t* k = &c_[BLT3D_CONSTANTS + 12 + 16];
    const float want[16] = {0.5f, 0.0625f, 0.5f, 1, 1, 0, 0, 0.5f, 0, 1, 0, 0.0625f, 0, 0, 1, 0.5f};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(want[i], F(k[i])) << i;
    EXPECT_EQ(a_[3], c_[BLT3D_CONSTANTS + 1]);
    EXPECT_EQ(a_[4], c_[BLT3D_RANGE_INV0 + 2]);
    EXPECT_EQ(0x30004810u, c_[BLT3D_B18_R4]);
    // An RGB source converts to YUV first.
    EXPECT_FLOAT_EQ(-0.148f, F(c_[BLT3D_CONSTANTS + 12 + 4]));
}

TEST(Blt3DShader, Choice)
{
    RM_RESOURCE_KRV s{}, d{};
    struct Row {
        uint32_t b0, b1, b2, b3, format, expected;
    } rows[] = {
        {0, 0, 0x20, 0, 80, 24},  {0, 0, 0x02, 0, 80, 18},  {0, 0, 0x01, 0, 80, 16},
        {0, 0x04, 0, 0, 80, 12},  {0x80, 0, 0, 0, 80, 14},  {0, 0, 0, 0, 100, 15},
        {0, 0, 0x08, 0, 80, 20},  {0x04, 0, 0, 0, 80, 19},  {0x06, 0, 0, 0, 80, 11},
        {0, 0, 0, 0, 69, 21},     {0, 0, 0, 0, 120, 22},    {0, 0, 0, 0, 80, 11},
        {0, 0, 0x80, 2, 80, 25},  {0, 0, 0x80, 2, 112, 26}, {0, 0, 0x80, 1, 99, 29},
        {0, 0, 0x80, 1, 120, 30}, {0, 0, 0x80, 1, 80, 27},  {0, 0, 0x80, 1, 112, 28},
    };
    for (const Row& r : rows) {
        RMARG_BLT_KRV b{};
        b.pSrcResource = &s;
        b.pDstResource = &d;
        b.Flags[0] = (uint8_t)r.b0;
        b.Flags[1] = (uint8_t)r.b1;
        b.Flags[2] = (uint8_t)r.b2;
        b.Flags[3] = (uint8_t)r.b3;
        b.SrcFormat = (int32_t)r.format;
        EXPECT_EQ(r.expected, rmi3DBltShaderWord_krv(&b)) << r.b0 << "/" << r.b1 << "/" << r.b2 << "/" << r.format;
    }
    rmFlagSet(s.Flags, RM_FLAG_SNORM);
    rmFlagSet(d.Flags, RM_FLAG_UNORM);
    RMARG_BLT_KRV b{};
    b.pSrcResource = &s;
    b.pDstResource = &d;
    EXPECT_EQ(13u, rmi3DBltShaderWord_krv(&b));
}

class Blt3D : public BltTest {
protected:
    void SetUp() override
    {
        BltTest::SetUp();
        Up();
    }
};

TEST_F(Blt3D, RefusedBeforeTheTemplateExists)
{
    RM_RESOURCE_KRV* s = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 32, 32));
    RM_RESOURCE_KRV* d = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 32, 32));
    cmFlush(Service(), 0);
    qvemu::ClearRecords();
    RMARG_BLT_KRV b = Blt(s, d, {0, 0, 16, 16, 0, 1}, {0, 0, 32, 32, 0, 1});
    RMARG_BLT_KRV p{};
    rmiPrepare3DBlt_krv(Server(), &p, &b);
    EXPECT_EQ(QV_E_INVALIDARG, rmi3DBlt_krv(Server(), &p, nullptr));
    cmFlush(Service(), 0);
    EXPECT_TRUE(qvemu::Submissions().empty());
    // A failed set-up escape leaves it unbuilt.
    qvemu::FailPrivateEscape(36, qvemu::kAnyWord, 0, 0xC0000001u);
    EXPECT_NE(QV_OK, rmInit3DBlt_krv(Server()));
    qvemu::ClearFaults();
    EXPECT_EQ(0u, Server()->Blt3DReady);
    EXPECT_EQ(QV_E_INVALIDARG, rmi3DBlt_krv(Server(), &p, nullptr));
    // Built, a deinterlacing blit is refused with nothing written.
    ASSERT_EQ(QV_OK, rmInit3DBlt_krv(Server()));
    rmBltSetFlag(&p, RM_BLT_DEINTERLACE, true);
    cmFlush(Service(), 0);
    qvemu::ClearRecords();
    EXPECT_EQ(QV_E_NOTSUPPORTED, rmi3DBlt_krv(Server(), &p, nullptr));
    cmFlush(Service(), 0);
    EXPECT_TRUE(qvemu::Submissions().empty());
}

TEST_F(Blt3D, ProcAmpSettlesYuy2Pairs)
{
    RM_RESOURCE_KRV* y99 = Make(blttest::Linear(HW_FMT_YUY2_VIDEO, 16, 4));
    RM_RESOURCE_KRV* y69 = Make(blttest::Linear(HW_FMT_YUY2, 16, 4));
    RM_RESOURCE_KRV* rgb = Make(blttest::Linear(HW_FMT_R8G8B8A8_UNORM, 16, 4));
    RMARG_BLT_KRV b = Blt(y99, y69, {0, 0, 16, 4, 0, 1}, {0, 0, 16, 4, 0, 1});
    rmBltSetFlag(&b, RM_BLT_PROCAMP, true);
    RMARG_BLT_KRV p{};
    ASSERT_EQ(QV_OK, rmiPrepare3DBlt_krv(Server(), &p, &b));
    EXPECT_TRUE(rmBltFlag(&p, RM_BLT_FORMATS_SETTLED));
    EXPECT_EQ(69, p.SrcFormat);
    EXPECT_EQ(69u, p.DstFormat);
    b.pDstResource = rgb;
    p = {};
    ASSERT_EQ(QV_OK, rmiPrepare3DBlt_krv(Server(), &p, &b));
    EXPECT_FALSE(rmBltFlag(&p, RM_BLT_FORMATS_SETTLED));
}

TEST_F(Blt3D, AtACursorTheStreamHoldsTheTemplateWithItsWaitsAndFences)
{
    ASSERT_EQ(QV_OK, rmInit3DBlt_krv(Server()));
    RM_RESOURCE_KRV* s = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 32, 32));
    RM_RESOURCE_KRV* d = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 32, 32));
    cmFlush(Service(), 0);
    qvemu::ClearRecords();
    RMARG_BLT_KRV b = Blt(s, d, {0, 0, 16, 16, 0, 1}, {0, 0, 32, 32, 0, 1});
    RMARG_BLT_KRV p{};
    ASSERT_EQ(QV_OK, rmiPrepare3DBlt_krv(Server(), &p, &b));
    uint32_t* start = nullptr;
    uint32_t* end = nullptr;
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) {
        start = *c;
        const QVRESULT r = rmi3DBlt_krv(Server(), &p, c);
        end = *c;
        return r;
    }, 1400));
    ASSERT_GE(end - start, (ptrdiff_t)BLT3D_DWORDS);
    const hwmopstest::Words w = Submit();
    // The template sits in the stream: find its head.
    size_t at = 0;
    for (; at + BLT3D_DWORDS <= w.size(); ++at)
        if (w[at] == 0x64040C00u && w[at + 1] == 0x001FFFEDu) break;
    ASSERT_LT(at + BLT3D_DWORDS, w.size() + 1);
    EXPECT_EQ(Server()->Blt3DAnswer[11], w[at + BLT3D_B18_R2]);  // the plain shader
    EXPECT_EQ(37u, w[at + BLT3D_SAMPLERS] & 0x3Fu);               // stretched: filtered
    EXPECT_EQ(0x30002428u, w[at + BLT3D_TARGET]);
    // The render target and the texture are referenced.
    EXPECT_FALSE(Patches(RM_REF_RENDER_TARGET).empty());
    EXPECT_FALSE(Patches(RM_REF_TEXTURE).empty());
    // Through the dispatcher the same blit records one 3D draw.
    qvemu::ClearRecords();
    ASSERT_LE(0, rmBlt_krv(Server(), &b));
    const hwmopstest::Words w2 = Submit();
    size_t draws = 0;
    for (size_t i = 0; i + 1 < w2.size(); ++i) draws += w2[i] == 0x50300000u && w2[i + 1] == 3;
    EXPECT_EQ(1u, draws);
}

// Surfaces with flag buffers have their ranges bound for the draw alone:
// the source's range 7 for sampling, the destination's range 27 as the
// target; after the blit neither buffer counts a bound range.
TEST_F(Blt3D, FlagBufferRangesAreBoundForTheDrawOnly)
{
    ASSERT_EQ(QV_OK, rmInit3DBlt_krv(Server()));
    RM_RESOURCE_KRV* s = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 256, 128));
    RM_RESOURCE_KRV* d = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 256, 128));
    ASSERT_NE(nullptr, s->pFlagBuffer);
    ASSERT_NE(nullptr, d->pFlagBuffer);
    Submit();
    HWM_RANGE_ENTRY_KRV* range = Server()->Ranges.Range;
    range[7].AccessType = range[27].AccessType = 0;
    range[7].Kind = range[27].Kind = 5;
    RMARG_BLT_KRV b = Blt(s, d, {0, 0, 128, 64, 0, 1}, {0, 0, 256, 128, 0, 1});
    RMARG_BLT_KRV p{};
    ASSERT_EQ(QV_OK, rmiPrepare3DBlt_krv(Server(), &p, &b));
    ASSERT_EQ(QV_OK, rmi3DBlt_krv(Server(), &p, nullptr));
    EXPECT_EQ(0u, s->pFlagBuffer->BoundRangeCount);
    EXPECT_EQ(0u, d->pFlagBuffer->BoundRangeCount);
    EXPECT_EQ(HWM_RANGE_ACCESS_SAMPLE, range[7].AccessType);
    EXPECT_EQ(0u, range[7].Kind);
    EXPECT_EQ(HWM_RANGE_ACCESS_TARGET, range[27].AccessType);
    EXPECT_EQ(0u, range[27].Kind) << "a colour target";
    EXPECT_FALSE(Submit().empty());
}

}  // namespace
