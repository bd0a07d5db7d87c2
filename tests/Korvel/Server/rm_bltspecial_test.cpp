// The special blit entries: volumes slice by slice, the 3D-tiling blit, the
// structure count of an unordered-access view and the buffer blit's paths.
#include <cstring>

#include "Korvel/Server/rm_blt_fixture.h"
#include "Korvel/Server/rm_csblt.h"
#include "Korvel/Server/rm_view.h"
#include "Korvel/Server/hwm_pool.h"
#include "Korvel/Server/tiv2_server.h"

namespace {

using blttest::BltTest;
using Words = std::vector<uint32_t>;

size_t Draws(const Words& w)
{
    size_t n = 0;
    for (size_t i = 0; i + 1 < w.size(); ++i) n += w[i] == 0x50300000u && w[i + 1] == 3;
    return n;
}
bool HasCsTemplate(const Words& w)
{
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == 0x30000410u && w[i + 1] == 0xFFFFFFFFu) return true;
    return false;
}

class SpecialBlt : public BltTest {
protected:
    void SetUp() override
    {
        BltTest::SetUp();
        Up();
        ASSERT_EQ(QV_OK, rmInit3DBlt_krv(Server()));  // and the compute-shader blit's template
        ASSERT_EQ(1u, Server()->CsBltReady);
    }
    // A linear volume, or one tiled as the tiling request asks.
    RM_RESOURCE_KRV* Volume(uint32_t depth, uint32_t tiling = RM_TILING_REQ_NONE)
    {
        blttest::Desc v;
        v.Dimension = RM_DIMENSION_VOLUME;
        v.Width = v.Height = 32;
        v.Depth = depth;
        v.Flags = tiling == RM_TILING_REQ_NONE ? blttest::Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR})
                                               : blttest::Flags({RM_FLAG_TEXTURE}, tiling);
        return Make(v);
    }
};

// Eight slices through the 3D engine: eight blits, the slices stepping
// together, the destination marked written.
TEST_F(SpecialBlt, VolumeOfEightSlicesOnTheThreeDPath)
{
    Server()->RegOptions.VOGDW_Force3DBlt = 1;
    Server()->RegOptions.VOGDW_Enable3DTiling = 0;
    RM_RESOURCE_KRV* s = Volume(8);
    RM_RESOURCE_KRV* d = Volume(8);
    Submit();
    qvemu::ClearRecords();
    RMARG_BLT_KRV b = Blt(s, d, {0, 0, 32, 32, 0, 8}, {0, 0, 32, 32, 0, 8});
    EXPECT_EQ(QV_OK, rmVolBlt_krv(Server(), &b));
    const Words w = Submit();
    EXPECT_EQ(8u, Draws(w));
    EXPECT_EQ(2u, (d->pSubResources[0].Status >> 13) & 3u);
    // A box outside the volume is refused before anything is written.
    qvemu::ClearRecords();
    b.DstBox.back = 9;
    EXPECT_EQ(QV_E_INVALIDARG, rmVolBlt_krv(Server(), &b));
    EXPECT_TRUE(Submit().empty());
    Server()->RegOptions.VOGDW_Force3DBlt = 0;
}

// Into a 3D-tiled volume only the compute-shader blit copies; a pair it
// does not take gives 0x80000008 and nothing written.
TEST_F(SpecialBlt, ThreeDTilingBltRunsOnTheComputeShaderBlitOnly)
{
    Server()->RegOptions.VOGDW_Enable3DTiling = 1;
    RM_RESOURCE_KRV* d = Volume(8, RM_TILING_REQ_TILED_3D);
    if (!rmFlagTest(d->Flags, RM_FLAG_3D_TILED)) GTEST_SKIP() << "no 3D tiling on this layout";
    Server()->RegOptions.VOGDW_Enable3DTiling = 0;
    RM_RESOURCE_KRV* s = Volume(8, RM_TILING_REQ_TILED);
    Server()->RegOptions.VOGDW_Enable3DTiling = 1;
    Submit();
    qvemu::ClearRecords();
    RMARG_BLT_KRV b = Blt(s, d, {0, 0, 32, 32, 0, 8}, {0, 0, 32, 32, 0, 8});
    EXPECT_EQ(QV_OK, rm3DTilingBlt_krv(Server(), &b, nullptr));
    EXPECT_TRUE(HasCsTemplate(Submit()));
    qvemu::ClearRecords();
    b.SrcBox.right = 31;  // not the whole sub-resource
    EXPECT_EQ(QV_E_INVALIDARG, rm3DTilingBlt_krv(Server(), &b, nullptr));
    EXPECT_TRUE(Submit().empty());
    b.SubResourceCount = 0;
    EXPECT_EQ(QV_OK, rm3DTilingBlt_krv(Server(), &b, nullptr));
}

// The count is copied from the count record when it is known, from the
// counter's memory otherwise; a count in memory without a counter is refused.
TEST_F(SpecialBlt, StructureCountKnownAndFromMemory)
{
    RM_RESOURCE_KRV* target = Make(blttest::Buffer(64));
    RM_RESOURCE_KRV* uaBuffer = Make(blttest::Buffer(256));
    std::vector<uint8_t> block(rmCalcPrivateUnorderedAccessViewSize_krv(1), 0);
    auto* ua = reinterpret_cast<RM_UNORDEREDACCESS_VIEW_KRV*>(block.data());
    ua->Head.ViewType = 0;
    ua->Head.pResource = uaBuffer;
    ua->Head.Dimension = RM_VIEW_DIM_BUFFER;
    ua->Head.MipCount = 1;
    ua->Head.SliceCount = 1;
    ua->Head.ElementCount = 256;
    ua->Head.Format = uaBuffer->Hw_Surf_Format;
    ua->Head.ViewFlags = RM_VIEW_FLAG_COUNTER;
    RM_CREATEVIEW_ARG_KRV arg{ua};
    ASSERT_EQ(QV_OK, rmCreateUnorderedAccessView_krv(Server(), &arg));
    ASSERT_NE(0xFFFFFFFFu, ua->Counter.Block);
    EXPECT_EQ(RM_UAV_COUNT_IN_MEMORY, ua->Counter.Value);
    void* count = nullptr;
    ASSERT_EQ(QV_OK, hwmAllocPoolGetData_krv(Server(), Server()->pViewCounterPool, ua->Counter.Block,
                                             ua->Counter.Item, &count));
    const uint32_t inMemory = 0xBEEF01u;
    std::memcpy(count, &inMemory, 4);
    hwmAllocPoolReleaseData_krv(Server(), Server()->pViewCounterPool, ua->Counter.Block, ua->Counter.Item,
                                &count);
    Pattern(target, 0x10);

    RMARG_STRUCTCNTBLT_KRV c{target, 8 * 8, ua, 0};
    ASSERT_EQ(QV_OK, rmStructCntBlt_krv(Server(), &c));
    ua->Counter.Value = 0x1234u;
    c.DstOffset = 16 * 8;
    ASSERT_EQ(QV_OK, rmStructCntBlt_krv(Server(), &c));
    Submit();
    uint32_t word;
    std::memcpy(&word, Raw(target) + 8, 4);
    EXPECT_EQ(inMemory, word);
    std::memcpy(&word, Raw(target) + 16, 4);
    EXPECT_EQ(0x1234u, word);
    std::memcpy(&word, Raw(target) + 12, 4);
    EXPECT_NE(0x1234u, word);  // nothing else written
    Unmap();

    // A buffer in system memory is written through a linear shadow, which
    // goes again.
    blttest::Desc sys = blttest::Buffer(64);
    sys.Pool = RM_POOL_SYSTEM;
    RM_RESOURCE_KRV* host = Make(sys);
    Pattern(host, 0x20);
    RMARG_STRUCTCNTBLT_KRV h{host, 4 * 8, ua, 0};
    ASSERT_EQ(QV_OK, rmStructCntBlt_krv(Server(), &h));
    Submit();
    EXPECT_EQ(nullptr, host->pShadow);
    std::memcpy(&word, Raw(host) + 4, 4);
    EXPECT_EQ(0x1234u, word);
    Unmap();

    c.DstOffset = 62 * 8;  // past the end
    EXPECT_EQ(QV_E_INVALIDARG, rmStructCntBlt_krv(Server(), &c));
    hwmAllocPoolDelete_krv(Server(), Server()->pViewCounterPool, ua->Counter.Block, ua->Counter.Item);
    ua->Counter.Block = ua->Counter.Item = 0xFFFFFFFFu;
    ua->Counter.Value = RM_UAV_COUNT_IN_MEMORY;
    c.DstOffset = 0;
    EXPECT_EQ(QV_E_INVALIDARG, rmStructCntBlt_krv(Server(), &c));
}

// A whole structured buffer from system memory into a tiled structured one
// runs on the compute-shader blit (buffer form); with an offset it does not.
TEST_F(SpecialBlt, BufferUploadThroughTheComputeShaderBlit)
{
    blttest::Desc sd = blttest::Buffer(4096);
    sd.Pool = RM_POOL_SYSTEM;
    sd.StructureStride = 16;
    rmFlagSet(sd.Flags, RM_FLAG_STRUCTURED);
    RM_RESOURCE_KRV* s = Make(sd);
    blttest::Desc dd = blttest::Buffer(4096);
    dd.StructureStride = 16;
    dd.Flags = blttest::Flags({RM_FLAG_TEXTURE, RM_FLAG_STRUCTURED}, RM_TILING_REQ_TILED);
    RM_RESOURCE_KRV* d = Make(dd);
    if (!rmFlagTest(d->Flags, RM_FLAG_TILED)) GTEST_SKIP() << "buffers are not tiled on this layout";
    RMARG_BUFFERBLT_KRV b{s, d, 0, 0, 0, 0, 4096 * 8, 0, 0};
    ASSERT_EQ(1u, rmiCanUseCsBufBlt_krv(Server(), &b));
    Submit();
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, rmBufferBlt_krv(Server(), &b));
    Words w = Submit();
    ASSERT_TRUE(HasCsTemplate(w));
    EXPECT_NE(w.end(), std::find(w.begin(), w.end(), Server()->CsBltAnswer[CSBLT_ANSWER_BUF_SHADER]));

    // The shadow sync of the same pair takes the same road, in the buffer
    // form (the buffer shader, not address 0).
    RMARG_BLT_KRV sync = Blt(s, d, {0, 0, 4096, 1, 0, 1}, {0, 0, 4096, 1, 0, 1});
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, rmiSyncShadowWithMasterResource_krv(Server(), &sync));
    w = Submit();
    ASSERT_TRUE(HasCsTemplate(w));
    EXPECT_NE(w.end(), std::find(w.begin(), w.end(), Server()->CsBltAnswer[CSBLT_ANSWER_BUF_SHADER]));

    b.DstOffset = 128;
    b.Size = 1024 * 8;
    EXPECT_EQ(0u, rmiCanUseCsBufBlt_krv(Server(), &b));
    qvemu::ClearRecords();
    rmBufferBlt_krv(Server(), &b);
    EXPECT_FALSE(HasCsTemplate(Submit()));
}

}  // namespace
