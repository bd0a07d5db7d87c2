// Mode changes of depth-stencil resources and the unifying of a target set:
// forms built once and exchanged afterwards, contents carried across, and a
// failed first change leaving the resource as it was.
#include <algorithm>
#include <cstring>

#include "Korvel/Server/rm_blt_fixture.h"
#include "Korvel/Server/rm_clear.h"
#include "Korvel/Server/rm_msaa.h"
#include "Korvel/Server/rm_rtprog.h"
#include "Korvel/Server/rm_view.h"
#include "Korvel/Server/tiv2_server.h"
#include "cm_api.h"

namespace {

using blttest::BltTest;

uint32_t FloatBits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}
uint32_t Word(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint32_t ContentState(const RM_RESOURCE_KRV* r, uint32_t sub) { return (r->pSubResources[sub].Status >> 13) & 3u; }

class MsaaDs : public BltTest {
protected:
    void SetUp() override
    {
        BltTest::SetUp();
        Up();
    }
    // A 128 x 128 24-bit depth resource with stencil, two mip levels.
    RM_RESOURCE_KRV* Depth(uint32_t samples = 0)
    {
        blttest::Desc d;
        d.Format = HW_FMT_D24_UNORM_S8;
        d.Width = d.Height = 128;
        d.MipLevels = 2;
        d.SampleCount = samples;
        d.Flags = rmtest::Flags({RM_FLAG_DEPTH, RM_FLAG_STENCIL});
        if (samples != 0) rmFlagSet(d.Flags, RM_FLAG_MULTISAMPLED);
        return Make(d);
    }
    // Clears sub-resource 0 whole: depth 0.5, stencil 0x33.
    void ClearWhole(RM_RESOURCE_KRV* r)
    {
        RM_DEPTHSTENCIL_VIEW_KRV v;
        ASSERT_EQ(QV_OK, rmiMakeDepthStencilView_krv(Server(), &v, r, 0, 1));
        RMARG_CLEAR_KRV c{};
        c.pDsView = &v;
        c.Right = c.Bottom = 128;
        c.Flags = RM_CLEAR_DEPTH | RM_CLEAR_STENCIL | RM_CLEAR_WHOLE;
        c.Depth = FloatBits(0.5f);
        c.StencilWriteMask = 0xFF;
        c.Stencil = 0x33;
        ASSERT_EQ(QV_OK, rmClearDsView_krv(Server(), &c));
    }
    size_t Live()
    {
        cmFlush(Service(), 0);
        return qvemu::LiveAllocations();
    }
    // The depth value of the last whole clear of sub-resource 0, as a float.
    static float WholeDepth(const RM_RESOURCE_KRV* r)
    {
        const uint32_t v = Word(r->pSubResources[0].pSlices[0].WholeClearValue);
        if (r->pSubResources[0].Status & 2u) {
            float f;
            std::memcpy(&f, &v, 4);
            return f;
        }
        return (float)(v & 0xFFFFFFu) / (float)0xFFFFFF;
    }
};

// Upgrade, degrade, upgrade again: the first change builds the multisampled
// form and carries the contents; the later ones only exchange the forms.
TEST_F(MsaaDs, UpgradeDegradeAndUpgradeAgainWithoutNewAllocations)
{
    RM_RESOURCE_KRV* r = Depth();
    RM_RESOURCE_KRV* z = r->pDepthCompanions->pFirst;
    RM_RESOURCE_KRV* st = r->pDepthCompanions->pSecond;
    ASSERT_NE(nullptr, z);
    ASSERT_NE(nullptr, st);
    ClearWhole(r);
    ASSERT_EQ(QV_OK, rmUpdateSubresourceDirtyStatus_krv(Server(), r, 1, 1, 2));  // mip 1 written
    RM_SUBRESOURCEINFO_KRV* const singleSubs = r->pSubResources;
    MM_ALLOCATION_KRV* const singleAlloc = r->pAllocations;
    const uint32_t singleZl1Row = z->pSubResources[0].RowSize;
    const size_t before = Live();

    ASSERT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 2, 0));
    ASSERT_NE(nullptr, r->pNonMsaa);
    RM_RESOURCE_KRV* k = r->pNonMsaa->pCopy;
    EXPECT_EQ(2u, r->pNonMsaa->MsaaState);
    EXPECT_TRUE(rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_EQ(4u, r->SampleCount);
    EXPECT_EQ(2u, r->MsaaMode);
    EXPECT_EQ(singleSubs, k->pSubResources);  // the single-sampled form, with its memory
    EXPECT_EQ(singleAlloc, k->pAllocations);
    EXPECT_NE(0u, r->pAllocations[0].hAllocation);
    EXPECT_EQ(4u, z->SampleCount);            // the ZL1 companion rebuilt for the new size
    EXPECT_GT(z->pSubResources[0].RowSize, singleZl1Row);
    EXPECT_EQ(r, z->pMaster);
    EXPECT_EQ(4u, st->SampleCount);
    EXPECT_EQ(r, st->pMaster);
    // Sub-resource 0 was cleared again with its values, mip 1 copied and its
    // ZL1 data marked out of date.
    EXPECT_EQ(1u, ContentState(r, 0));
    EXPECT_NEAR(0.5f, WholeDepth(r), 1e-6f);
    EXPECT_EQ(0x33u, Word(st->pSubResources[0].pSlices[0].WholeClearValue));
    EXPECT_TRUE(z->pSubResources[1].Status & (1u << 12));
    EXPECT_FALSE(z->pSubResources[0].Status & (1u << 12));
    const size_t multi = Live();
    EXPECT_GE(multi, before + 3);  // depth, ZL1 and stencil at least

    ASSERT_EQ(QV_OK, rmiDegradeDsToNonMsaaResource_krv(Server(), r));
    EXPECT_EQ(1u, r->pNonMsaa->MsaaState);
    EXPECT_FALSE(rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_EQ(0u, r->SampleCount);
    EXPECT_EQ(singleSubs, r->pSubResources);
    EXPECT_EQ(singleAlloc, r->pAllocations);
    EXPECT_EQ(0u, z->SampleCount);
    EXPECT_EQ(singleZl1Row, z->pSubResources[0].RowSize);
    EXPECT_EQ(0u, st->SampleCount);
    EXPECT_NEAR(0.5f, WholeDepth(r), 1e-6f);
    EXPECT_EQ(multi, Live());

    // The same mode again: the kept form comes back with its memory.
    ASSERT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 2, 0));
    EXPECT_EQ(2u, r->pNonMsaa->MsaaState);
    EXPECT_EQ(2u, r->MsaaMode);
    EXPECT_EQ(4u, r->SampleCount);
    EXPECT_EQ(4u, st->SampleCount);
    EXPECT_EQ(multi, Live());
    // Already multisampled: nothing to do.
    ASSERT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 2, 0));
    EXPECT_EQ(2u, r->pNonMsaa->MsaaState);

    ASSERT_EQ(QV_OK, rmDestroyResource_krv(Server(), r));
    osFreeMem(r);
    live_.erase(std::find(live_.begin(), live_.end(), r));
    EXPECT_LT(Live(), before);
}

// The allocation handles of a resource's depth, ZL1 and stencil memory.
std::vector<uint64_t> Handles(const RM_RESOURCE_KRV* r)
{
    return {r->pAllocations[0].hAllocation, r->pDepthCompanions->pFirst->pAllocations[0].hAllocation,
            r->pDepthCompanions->pSecond->pAllocations[0].hAllocation};
}

// A later upgrade in another mode than the kept form's: the multisampled
// form is laid out again for the requested mode (new memory, the old one
// released), the contents follow, and the rebuilt form is then reused.
TEST_F(MsaaDs, UpgradeInAnotherModeRebuildsTheKeptForm)
{
    RM_RESOURCE_KRV* r = Depth();
    RM_RESOURCE_KRV* z = r->pDepthCompanions->pFirst;
    RM_RESOURCE_KRV* st = r->pDepthCompanions->pSecond;
    ClearWhole(r);
    ASSERT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 2, 0));
    const std::vector<uint64_t> mode2 = Handles(r);
    const uint32_t mode2Size = r->pSubResources[0].SliceSize;
    const uint32_t mode2Zl1Size = z->pSubResources[0].SliceSize;
    const size_t multi = Live();
    ASSERT_EQ(QV_OK, rmiDegradeDsToNonMsaaResource_krv(Server(), r));
    const std::vector<uint64_t> single = Handles(r);

    ASSERT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 3, 0));
    EXPECT_EQ(2u, r->pNonMsaa->MsaaState);
    EXPECT_TRUE(rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_EQ(3u, r->MsaaMode);
    EXPECT_EQ(8u, r->SampleCount);
    EXPECT_EQ(8u, z->SampleCount);
    EXPECT_EQ(8u, st->SampleCount);
    EXPECT_EQ(3u, st->MsaaMode);
    EXPECT_GT(r->pSubResources[0].SliceSize, mode2Size);  // laid out for 8 samples
    EXPECT_GT(z->pSubResources[0].SliceSize, mode2Zl1Size);
    const std::vector<uint64_t> mode3 = Handles(r);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(0u, mode3[i]);
        EXPECT_NE(mode2[i], mode3[i]);
        EXPECT_NE(single[i], mode3[i]);
    }
    EXPECT_EQ(single, Handles(r->pNonMsaa->pCopy));  // the single-sampled form is kept
    EXPECT_EQ(multi, Live());                         // the mode-2 memory went
    EXPECT_EQ(1u, ContentState(r, 0));
    EXPECT_NEAR(0.5f, WholeDepth(r), 1e-6f);
    EXPECT_EQ(0x33u, Word(st->pSubResources[0].pSlices[0].WholeClearValue));

    // Mode 3 is now the kept form: down and up again reuse it.
    ASSERT_EQ(QV_OK, rmiDegradeDsToNonMsaaResource_krv(Server(), r));
    ASSERT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 3, 0));
    EXPECT_EQ(mode3, Handles(r));
    EXPECT_EQ(multi, Live());

    // A multisampled resource asked for another mode goes to it as well.
    ASSERT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 1, 0));
    EXPECT_EQ(1u, r->MsaaMode);
    EXPECT_EQ(2u, r->SampleCount);
    EXPECT_EQ(2u, st->SampleCount);
    EXPECT_NEAR(0.5f, WholeDepth(r), 1e-6f);
    EXPECT_EQ(multi, Live());
}

// A failed rebuild for another mode leaves the resource in the form it had,
// with its memory, and the kernel's allocations as before.
TEST_F(MsaaDs, FailedRebuildForAnotherModeLeavesTheResourceAsItWas)
{
    RM_RESOURCE_KRV* r = Depth();
    RM_RESOURCE_KRV* z = r->pDepthCompanions->pFirst;
    RM_RESOURCE_KRV* st = r->pDepthCompanions->pSecond;
    ClearWhole(r);
    ASSERT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 2, 0));
    ASSERT_EQ(QV_OK, rmiDegradeDsToNonMsaaResource_krv(Server(), r));
    RM_RESOURCE_KRV* k = r->pNonMsaa->pCopy;
    uint8_t desc[4][RM_DESCRIPTION_BLOCK_SIZE];
    RM_RESOURCE_KRV* const parts[4] = {r, z, st, k};
    for (int i = 0; i < 4; ++i) std::memcpy(desc[i], parts[i], RM_DESCRIPTION_BLOCK_SIZE);
    const std::vector<uint64_t> single = Handles(r);
    const std::vector<uint64_t> kept = Handles(k);
    const uint32_t keptRow = k->pSubResources[0].RowSize;
    const uint32_t keptFlagBufSize = k->pFlagBuffer ? (uint32_t)k->pFlagBuffer->pFlagBuf->Allocation.Size : 0u;
    const size_t before = Live();

    qvemu::FailEscapeStatus(6, 1, 0x80000002u);
    EXPECT_LT(rmiUpgradeDsToMsaaResource_krv(Server(), r, 3, 0), 0);
    qvemu::ClearFaults();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, std::memcmp(desc[i], parts[i], RM_DESCRIPTION_BLOCK_SIZE)) << i;
    EXPECT_EQ(1u, r->pNonMsaa->MsaaState);
    EXPECT_FALSE(rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_EQ(single, Handles(r));
    EXPECT_EQ(kept, Handles(k));
    EXPECT_EQ(keptRow, k->pSubResources[0].RowSize);
    if (k->pFlagBuffer != nullptr) {
        EXPECT_EQ(keptFlagBufSize, (uint32_t)k->pFlagBuffer->pFlagBuf->Allocation.Size);
        EXPECT_NE(nullptr, k->pFlagBuffer->pRangeTable);
    }
    EXPECT_EQ(before, Live());

    // The same change succeeds afterwards, and the kept form is still usable.
    ASSERT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 3, 0));
    EXPECT_EQ(8u, r->SampleCount);
    EXPECT_EQ(before, Live());

    // Multisampled and asked for another mode: a failed rebuild brings it
    // back to the mode it was in, with its memory and contents.
    const std::vector<uint64_t> mode3 = Handles(r);
    qvemu::FailEscapeStatus(6, 1, 0x80000002u);
    EXPECT_LT(rmiUpgradeDsToMsaaResource_krv(Server(), r, 1, 0), 0);
    qvemu::ClearFaults();
    EXPECT_TRUE(rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_EQ(3u, r->MsaaMode);
    EXPECT_EQ(8u, st->SampleCount);
    EXPECT_EQ(mode3, Handles(r));
    EXPECT_EQ(single, Handles(k));
    EXPECT_NEAR(0.5f, WholeDepth(r), 1e-6f);
    EXPECT_EQ(before, Live());
}

// A written stencil is copied into the new form by a 3D blit from the form
// just left: the draw submitted reads the single-sampled stencil memory and
// writes the new multisampled one.
TEST_F(MsaaDs, WrittenStencilIsCopiedAcrossAModeChange)
{
    ASSERT_EQ(QV_OK, rmInit3DBlt_krv(Server()));
    RM_RESOURCE_KRV* r = Depth();
    RM_RESOURCE_KRV* st = r->pDepthCompanions->pSecond;
    ClearWhole(r);                                                                // depth cleared whole
    ASSERT_EQ(QV_OK, rmUpdateSubresourceDirtyStatus_krv(Server(), st, 0, 1, 2));  // stencil written
    ASSERT_EQ(QV_OK, rmUpdateSubresourceDirtyStatus_krv(Server(), r, 0, 1, 1));
    const uint32_t oldStencil = Handle(&st->pAllocations[0]);
    cmFlush(Service(), 0);
    qvemu::ClearRecords();

    ASSERT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 2, 0));
    cmFlush(Service(), 0);
    const uint32_t newStencil = Handle(&st->pAllocations[0]);
    ASSERT_NE(oldStencil, newStencil);
    // 3D blits submitted that sample `from` as their texture and draw into
    // `to` as their render target.
    auto copies = [&](uint32_t from, uint32_t to) {
        int n = 0;
        for (const qvemu::Submission& s : qvemu::Submissions()) {
            auto names = [&](const qvemu::PatchListEntry& e, uint32_t type, uint32_t handle) {
                return e.typeWord == type && e.allocationIndex != 0 &&
                       e.allocationIndex < s.allocations.size() &&
                       s.allocations[e.allocationIndex].handle == handle;
            };
            int textures = 0, targets = 0;
            for (const qvemu::PatchListEntry& e : s.patches) {
                if (names(e, RM_REF_TEXTURE, from)) ++textures;
                if (names(e, RM_REF_RENDER_TARGET, to)) ++targets;
            }
            n += std::min(textures, targets);
        }
        return n;
    };
    EXPECT_EQ(1, copies(oldStencil, newStencil));

    // Back down: the stencil written in the multisampled form is copied into
    // the single-sampled one.
    ASSERT_EQ(QV_OK, rmUpdateSubresourceDirtyStatus_krv(Server(), st, 0, 1, 2));
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, rmiDegradeDsToNonMsaaResource_krv(Server(), r));
    cmFlush(Service(), 0);
    EXPECT_EQ(oldStencil, Handle(&st->pAllocations[0]));
    EXPECT_EQ(1, copies(newStencil, oldStencil));
}

// A resource created multisampled keeps its single-sampled copy: the first
// degrade moves into it and builds only the companions' records.
TEST_F(MsaaDs, FirstDegradeOfACreatedMultisampledResource)
{
    RM_RESOURCE_KRV* r = Depth(4);
    ASSERT_TRUE(rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED));
    ASSERT_NE(nullptr, r->pNonMsaa);
    RM_RESOURCE_KRV* k = r->pNonMsaa->pCopy;
    RM_SUBRESOURCEINFO_KRV* const copySubs = k->pSubResources;
    RM_SUBRESOURCEINFO_KRV* const multiSubs = r->pSubResources;
    ClearWhole(r);
    // A failed first degrade leaves it multisampled, the copy untouched.
    uint8_t desc[RM_DESCRIPTION_BLOCK_SIZE];
    std::memcpy(desc, r, sizeof desc);
    const size_t before = Live();
    qvemu::FailEscapeStatus(6, 1, 0x80000002u);
    EXPECT_LT(rmiDegradeDsToNonMsaaResource_krv(Server(), r), 0);
    qvemu::ClearFaults();
    EXPECT_EQ(0, std::memcmp(desc, r, sizeof desc));
    EXPECT_EQ(multiSubs, r->pSubResources);
    EXPECT_EQ(copySubs, k->pSubResources);
    EXPECT_EQ(nullptr, k->pDepthCompanions);
    EXPECT_EQ(nullptr, k->pFlagBuffer);
    EXPECT_EQ(0u, r->pNonMsaa->MsaaState);
    EXPECT_EQ(nullptr, r->pNonMsaa->pCpuBuffer);
    EXPECT_EQ(before, Live());

    ASSERT_EQ(QV_OK, rmiDegradeDsToNonMsaaResource_krv(Server(), r));
    EXPECT_EQ(1u, r->pNonMsaa->MsaaState);
    EXPECT_FALSE(rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_EQ(copySubs, r->pSubResources);
    EXPECT_EQ(multiSubs, k->pSubResources);
    EXPECT_EQ(0u, r->pDepthCompanions->pFirst->SampleCount);
    EXPECT_EQ(0u, r->pDepthCompanions->pSecond->SampleCount);
    EXPECT_NEAR(0.5f, WholeDepth(r), 1e-6f);
    const size_t single = Live();
    ASSERT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 2, 0));
    EXPECT_EQ(multiSubs, r->pSubResources);
    EXPECT_EQ(4u, r->pDepthCompanions->pSecond->SampleCount);
    EXPECT_EQ(single, Live());
}

// A failure at each step of a first upgrade: the result is returned and
// the resource, its companions and the kernel's allocations are as before
// (LeakSanitizer sees the block freed).
TEST_F(MsaaDs, FailedFirstUpgradeLeavesTheResourceAsItWas)
{
    enum Step { kAllocation, kFlagBufferFill, kClearAgain };
    for (Step step : {kAllocation, kFlagBufferFill, kClearAgain}) {
        SCOPED_TRACE(step);
        const bool flagBuffers = step != kClearAgain;
        TIV2_REGISTRYOPTIONS_KRV& o = Server()->RegOptions;
        const TIV2_REGISTRYOPTIONS_KRV saved = o;
        if (!flagBuffers) o.VOGDW_ZAutoClear = o.VOGDW_ZCompression = o.VOGDW_SAutoClear = o.VOGDW_SCompression = 0;
        RM_RESOURCE_KRV* r = Depth();
        o = saved;
        ASSERT_EQ(flagBuffers, r->pFlagBuffer != nullptr);
        ClearWhole(r);
        RM_RESOURCE_KRV* z = r->pDepthCompanions->pFirst;
        RM_RESOURCE_KRV* st = r->pDepthCompanions->pSecond;
        uint8_t desc[3][RM_DESCRIPTION_BLOCK_SIZE];
        std::memcpy(desc[0], r, RM_DESCRIPTION_BLOCK_SIZE);
        std::memcpy(desc[1], z, RM_DESCRIPTION_BLOCK_SIZE);
        std::memcpy(desc[2], st, RM_DESCRIPTION_BLOCK_SIZE);
        RM_SUBRESOURCEINFO_KRV* const subs[3] = {r->pSubResources, z->pSubResources, st->pSubResources};
        MM_ALLOCATION_KRV* const allocs[3] = {r->pAllocations, z->pAllocations, st->pAllocations};
        RM_FLAGBUF_STATE_KRV* const fb[2] = {r->pFlagBuffer, st->pFlagBuffer};
        const uint32_t bpe = r->BitsPerElement;
        const size_t before = Live();

        const uint32_t engines = cmGetGPUSelection(Service());
        if (step == kAllocation) qvemu::FailEscapeStatus(6, 1, 0x80000002u);
        else ASSERT_EQ(QV_OK, cmSetGPUSelection(Service(), 0));  // no command space
        const QVRESULT res = rmiUpgradeDsToMsaaResource_krv(Server(), r, 2, 0);
        qvemu::ClearFaults();
        ASSERT_EQ(QV_OK, cmSetGPUSelection(Service(), engines));
        EXPECT_LT(res, 0);
        if (step != kAllocation) {
            EXPECT_EQ(QV_E_INVALIDARG, res);
        }

        EXPECT_EQ(nullptr, r->pNonMsaa);
        EXPECT_EQ(0, std::memcmp(desc[0], r, RM_DESCRIPTION_BLOCK_SIZE));
        EXPECT_EQ(0, std::memcmp(desc[1], z, RM_DESCRIPTION_BLOCK_SIZE));
        EXPECT_EQ(0, std::memcmp(desc[2], st, RM_DESCRIPTION_BLOCK_SIZE));
        EXPECT_EQ(subs[0], r->pSubResources);
        EXPECT_EQ(subs[1], z->pSubResources);
        EXPECT_EQ(subs[2], st->pSubResources);
        EXPECT_EQ(allocs[0], r->pAllocations);
        EXPECT_EQ(allocs[1], z->pAllocations);
        EXPECT_EQ(allocs[2], st->pAllocations);
        EXPECT_EQ(fb[0], r->pFlagBuffer);
        EXPECT_EQ(fb[1], st->pFlagBuffer);
        EXPECT_EQ(bpe, r->BitsPerElement);
        EXPECT_EQ(0u, r->MsaaMode);
        EXPECT_EQ(before, Live());
        // The resource still changes mode afterwards.
        EXPECT_EQ(QV_OK, rmiUpgradeDsToMsaaResource_krv(Server(), r, 2, 0));
        EXPECT_EQ(4u, r->SampleCount);
    }
}

class Unify : public MsaaDs {
protected:
    RM_RENDERTARGET_VIEW_KRV* Rt(uint32_t samples)
    {
        blttest::Desc d = blttest::Tiled(HW_FMT_B8G8R8A8, 128, 128);
        d.SampleCount = samples;
        if (samples) rmFlagSet(d.Flags, RM_FLAG_MULTISAMPLED);
        RM_RESOURCE_KRV* r = Make(d);
        rts_.emplace_back();
        RM_RENDERTARGET_VIEW_KRV& v = rts_.back();
        v.Head.ViewType = RM_VIEW_KIND_RENDER_TARGET;
        v.Head.pResource = r;
        v.Head.Dimension = r->Dimension;
        v.Head.SliceCount = 1;
        v.Head.MipCount = 1;
        v.Head.Format = r->Hw_Surf_Format;
        RM_CREATEVIEW_ARG_KRV arg{&v};
        EXPECT_EQ(QV_OK, rmCreateRenderTargetView_krv(Server(), &arg));
        return &v;
    }
    RM_DEPTHSTENCIL_VIEW_KRV* Ds(RM_RESOURCE_KRV* r)
    {
        ds_.emplace_back();
        EXPECT_EQ(QV_OK, rmiMakeDepthStencilView_krv(Server(), &ds_.back(), r, 0, 1));
        return &ds_.back();
    }
    std::list<RM_RENDERTARGET_VIEW_KRV> rts_;
    std::list<RM_DEPTHSTENCIL_VIEW_KRV> ds_;
};

// Single, 4-sample (mode 2), single render targets with a single-sampled
// depth-stencil resource: the depth-stencil resource goes to mode 2, its key
// words become 13, the two single targets add 13 each and stay as they are.
TEST_F(Unify, TargetSetFollowsTheFirstMultisampledRenderTarget)
{
    RMARG_UNIFY_MSAA_MODE_KRV a{};
    a.RtCount = 3;
    a.pRtViews[0] = Rt(0);
    a.pRtViews[1] = Rt(4);
    a.pRtViews[2] = Rt(0);
    ASSERT_EQ(2u, a.pRtViews[1]->Head.pResource->MsaaMode);
    RM_RESOURCE_KRV* r = Depth();
    a.pDsView = Ds(r);
    ASSERT_EQ(0u, a.pDsView->Control & 1u);
    uint32_t keys[4] = {100, 7, 1, 1};
    a.pKeys = keys;
    a.Mode = 9;

    // Told to leave the depth-stencil resource: its keys stay too.
    a.Flags = RM_UNIFY_KEEP_DS;
    EXPECT_EQ(QV_OK, rmUnifyRtDsMsaaMode_krv(Server(), &a));
    EXPECT_FALSE(rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_EQ(1u, keys[2]);
    EXPECT_EQ(1u, keys[3]);
    EXPECT_EQ(126u, keys[0]);
    EXPECT_EQ(2u, a.Mode);

    keys[0] = 100;
    a.Flags = 0;
    Server()->FbDirtyDs = 0;
    EXPECT_EQ(QV_OK, rmUnifyRtDsMsaaMode_krv(Server(), &a));
    EXPECT_EQ(2u, a.Mode);
    EXPECT_TRUE(rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_EQ(2u, r->MsaaMode);
    EXPECT_EQ(13u, keys[2]);
    EXPECT_EQ(13u, keys[3]);
    EXPECT_EQ(126u, keys[0]);
    EXPECT_EQ(7u, keys[1]);
    EXPECT_FALSE(rmFlagTest(a.pRtViews[0]->Head.pResource->Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_FALSE(rmFlagTest(a.pRtViews[2]->Head.pResource->Flags, RM_FLAG_MULTISAMPLED));
    // The depth-stencil view was made for one sample: re-created.
    EXPECT_EQ(0x3u, a.pDsView->Control & 0x3u);
    EXPECT_EQ(0u, a.pRtViews[0]->Control & 0x10u);
    if (r->pFlagBuffer != nullptr) {
        EXPECT_TRUE(Server()->FbDirtyDs & 0x2u);
    }

    // Without render targets the depth-stencil resource's own mode.
    RMARG_UNIFY_MSAA_MODE_KRV ds{};
    ds.pDsView = a.pDsView;
    EXPECT_EQ(QV_OK, rmUnifyRtDsMsaaMode_krv(Server(), &ds));
    EXPECT_EQ(2u, ds.Mode);
}

// An 8-sample render target (mode 3) with a depth-stencil resource in
// mode 2: the resource goes to mode 3, which the keys (167) and the request
// report, and its view is re-created.
TEST_F(Unify, MultisampledDepthStencilOfAnotherModeFollowsTheTarget)
{
    RMARG_UNIFY_MSAA_MODE_KRV a{};
    a.RtCount = 1;
    a.pRtViews[0] = Rt(8);
    ASSERT_EQ(3u, a.pRtViews[0]->Head.pResource->MsaaMode);
    RM_RESOURCE_KRV* r = Depth(4);
    ASSERT_EQ(2u, r->MsaaMode);
    a.pDsView = Ds(r);
    a.pDsView->Control &= ~0x2u;
    uint32_t keys[4] = {167, 0, 13, 13};
    a.pKeys = keys;
    EXPECT_EQ(QV_OK, rmUnifyRtDsMsaaMode_krv(Server(), &a));
    EXPECT_EQ(3u, a.Mode);
    EXPECT_EQ(167u, keys[2]);
    EXPECT_EQ(167u, keys[3]);
    EXPECT_TRUE(rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_EQ(3u, r->MsaaMode);
    EXPECT_EQ(8u, r->SampleCount);
    EXPECT_EQ(8u, r->pDepthCompanions->pSecond->SampleCount);
    EXPECT_EQ(0x2u, a.pDsView->Control & 0x2u);
}

TEST_F(Unify, MalformedRequestsWriteModeZero)
{
    RMARG_UNIFY_MSAA_MODE_KRV a{};
    a.Mode = 5;
    EXPECT_EQ(QV_E_INVALIDARG, rmUnifyRtDsMsaaMode_krv(Server(), &a));  // nothing to unify
    EXPECT_EQ(0u, a.Mode);
    a.RtCount = 9;
    a.Mode = 5;
    EXPECT_EQ(QV_E_INVALIDARG, rmUnifyRtDsMsaaMode_krv(Server(), &a));
    EXPECT_EQ(0u, a.Mode);
    a.RtCount = 1;  // a slot without a view
    EXPECT_EQ(QV_E_INVALIDARG, rmUnifyRtDsMsaaMode_krv(Server(), &a));
    EXPECT_EQ(QV_E_INVALIDARG, rmUnifyRtDsMsaaMode_krv(Server(), nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, rmiUpgradeDsToMsaaResource_krv(Server(), nullptr, 2, 0));
    // Only modes 1-3 are multisample modes: the resource stays as it is.
    RM_RESOURCE_KRV* r = Depth();
    for (HW_MSAA_MODE mode : {0u, 4u}) {
        EXPECT_EQ(QV_E_INVALIDARG, rmiUpgradeDsToMsaaResource_krv(Server(), r, mode, 0));
        EXPECT_FALSE(rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED));
        EXPECT_EQ(nullptr, r->pNonMsaa);
    }
}

}  // namespace
