// Sample counts and key values of the multisample modes, and the exchange
// of a resource's two forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Korvel/Server/rm_msaa.h"
#include "Korvel/Server/rm_view.h"
#include "Korvel/Server/tiv2_server.h"

namespace {

TEST(RmMsaa, SampleCountsAndKeysPerMode)
{
    const uint32_t counts[] = {0, 2, 4, 8, 0, 0};
    for (uint32_t m = 0; m < 6; ++m) EXPECT_EQ(counts[m], rmiMsaaSampleCount_krv(m)) << m;
    EXPECT_EQ(0u, rmiMsaaSampleCount_krv(0xFFFFFFFFu));
    EXPECT_EQ(13u, g_UnifyMsaaKeyTbl[2]);
    EXPECT_EQ(167u, g_UnifyMsaaKeyTbl[3]);
}

// Exchanged: the form's records and values; the multisampled flag alone of
// the flags. Kept: the rest of the description and the shared records.
TEST(RmMsaa, FormExchangeSwapsTheFormOnly)
{
    RM_RESOURCE_KRV a{}, b{};
    RM_SUBRESOURCEINFO_KRV sa{}, sb{};
    MM_ALLOCATION_KRV aa{}, ab{};
    RM_FLAGBUF_STATE_KRV fa{};
    RM_RESOURCE_KRV master{};
    RM_NONMSAA_KRV n{};
    a.pSubResources = &sa;
    a.pAllocations = &aa;
    a.pFlagBuffer = &fa;
    a.pMaster = &master;
    a.BitsPerElement = 32;
    a.MsaaMode = 0;
    a.SampleCount = 0;
    a.Width = 64;
    a.pNonMsaa = &n;
    const uint32_t wa = 0x11u, wb = 0x22u;
    std::memcpy(a.CreatorReserved0, &wa, 4);
    rmFlagSet(a.Flags, RM_FLAG_DEPTH);
    b.pSubResources = &sb;
    b.pAllocations = &ab;
    b.BitsPerElement = 64;
    b.MsaaMode = 2;
    b.SampleCount = 4;
    b.SampleQuality = 1;
    b.Width = 32;
    std::memcpy(b.CreatorReserved0, &wb, 4);
    rmFlagSet(b.Flags, RM_FLAG_MULTISAMPLED);

    rmiSwapResourceData(nullptr, &a, &b);
    EXPECT_EQ(&sb, a.pSubResources);
    EXPECT_EQ(&ab, a.pAllocations);
    EXPECT_EQ(nullptr, a.pFlagBuffer);
    EXPECT_EQ(&fa, b.pFlagBuffer);
    EXPECT_EQ(&master, a.pMaster);  // the master stays
    EXPECT_EQ(nullptr, b.pMaster);
    EXPECT_EQ(64u, a.BitsPerElement);
    EXPECT_EQ(2u, a.MsaaMode);
    EXPECT_EQ(4u, a.SampleCount);
    EXPECT_EQ(1u, a.SampleQuality);
    uint32_t w;
    std::memcpy(&w, a.CreatorReserved0, 4);
    EXPECT_EQ(wb, w);
    EXPECT_TRUE(rmFlagTest(a.Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_FALSE(rmFlagTest(b.Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_TRUE(rmFlagTest(a.Flags, RM_FLAG_DEPTH));
    EXPECT_FALSE(rmFlagTest(b.Flags, RM_FLAG_DEPTH));
    EXPECT_EQ(64u, a.Width);
    EXPECT_EQ(&n, a.pNonMsaa);

    // Twice is the identity.
    rmiSwapResourceData(nullptr, &a, &b);
    EXPECT_EQ(&sa, a.pSubResources);
    EXPECT_FALSE(rmFlagTest(a.Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_TRUE(rmFlagTest(b.Flags, RM_FLAG_MULTISAMPLED));
    rmiSwapResourceData(nullptr, &a, nullptr);  // ignored
    EXPECT_EQ(&sa, a.pSubResources);
    EXPECT_EQ(QV_OK, rmiUpgradeRtToMsaaResource_krv(nullptr, &a, 2, 0));
    EXPECT_EQ(QV_OK, rmiDegradeRtToNonMsaaResource_krv(nullptr, &a));
    EXPECT_FALSE(rmFlagTest(a.Flags, RM_FLAG_MULTISAMPLED));
}

// Bound targets: slot 1's view (two slices of a 2-mip array) and the bound
// depth-stencil view with its stencil companion get both resolves due again;
// an unbound slot and the other sub-resources keep their bits.
TEST(RmMsaa, ResolveStatusOfTheBoundTargets)
{
    auto server = std::make_unique<TIV2Server_krv>();
    RM_SUBRESOURCEINFO_KRV rtSubs[6] = {}, otherSubs[1] = {}, dsSubs[2] = {}, stSubs[2] = {};
    for (RM_SUBRESOURCEINFO_KRV& x : rtSubs) x.Status = 0x33u;
    otherSubs[0].Status = 0x33u;
    for (RM_SUBRESOURCEINFO_KRV& x : dsSubs) x.Status = 0x31u;
    for (RM_SUBRESOURCEINFO_KRV& x : stSubs) x.Status = 0x30u;
    RM_RESOURCE_KRV rt{}, other{}, ds{}, st{};
    rt.pSubResources = rtSubs;
    rt.SubResourceCount = 6;
    rt.MipLevels = 2;
    other.pSubResources = otherSubs;
    other.SubResourceCount = 1;
    ds.pSubResources = dsSubs;
    ds.SubResourceCount = 2;
    st.pSubResources = stSubs;
    st.SubResourceCount = 2;
    RM_DEPTHCOMPANION_KRV dc{};
    dc.pSecond = &st;
    ds.pDepthCompanions = &dc;

    RM_RENDERTARGET_VIEW_KRV v1{}, v2{};
    v1.Head.pResource = &rt;
    v1.Head.SubResource = 1;
    v1.Head.SliceCount = 2;  // sub-resources 1 and 3
    v2.Head.pResource = &other;
    v2.Head.SliceCount = 1;
    RM_DEPTHSTENCIL_VIEW_KRV dv{};
    dv.Head.pResource = &ds;
    dv.Head.SubResource = 1;
    dv.Head.SliceCount = 1;
    server->pBoundRtView[1] = &v1;
    server->pBoundRtView[2] = &v2;  // not in the mask
    server->BoundRtMask = 0x02u | 0x10u;  // slot 4 has no view: skipped
    server->pBoundDsView = &dv;

    rmUpdateMsaaResolveStatus_krv(server.get());
    const uint16_t rtWant[6] = {0x33u, 0x03u, 0x33u, 0x03u, 0x33u, 0x33u};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rtWant[i], rtSubs[i].Status) << i;
    EXPECT_EQ(0x33u, otherSubs[0].Status);
    EXPECT_EQ(0x31u, dsSubs[1].Status);  // depth-stencil not bound yet

    server->DsViewBound = 1;
    rmUpdateMsaaResolveStatus_krv(server.get());
    EXPECT_EQ(0x31u, dsSubs[0].Status);
    EXPECT_EQ(0x01u, dsSubs[1].Status);
    EXPECT_EQ(0x30u, stSubs[0].Status);
    EXPECT_EQ(0x00u, stSubs[1].Status);
    rmUpdateMsaaResolveStatus_krv(nullptr);  // ignored
}

}  // namespace
