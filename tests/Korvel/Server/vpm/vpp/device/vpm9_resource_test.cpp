// Video resource helpers on the emulated GPU: the unlock's copy-back of a
// shadow through the VPP (TRB2) and through the 3D road (TRB1), the CPU
// routines' temporary surface for a surface that keeps its CPU view apart,
// and the black temporary copy of a destination.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "Korvel/Server/rm_create.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_vprocess9.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_tiled.h"
#include "vpp_blt_fixture.h"
#include "../../../../../../emulation/kmd/src/tiled_address.h"

namespace {

using namespace vppblttest;

class VideoResource : public VppBlt {
protected:
    void TearDown() override
    {
        for (void* b : blocks_) {
            RM_RESOURCE_KRV* r = &static_cast<D3D9DRV_RESOURCE*>(b)->Resource;
            rmDestroyResource_krv(Server(), r);
            osFreeMem(b);
        }
        blocks_.clear();
        baseAllocations_ -= mine_;  // the records' own allocations are gone
        VppBlt::TearDown();
    }
    // A surface behind a device resource record, as the locks take it.
    D3D9DRV_RESOURCE* Record(Hw_Surf_Format format, uint32_t w, uint32_t h, bool tiled)
    {
        void* block = nullptr;
        const size_t before = qvemu::LiveAllocations();
        vpptest::CreateSurface(Server(), format, w, h, tiled, false, offsetof(D3D9DRV_RESOURCE, Resource),
                               &block);
        blocks_.push_back(block);
        Own(before);
        return static_cast<D3D9DRV_RESOURCE*>(block);
    }
    // A linear shadow of sub-resource 0 (its contents not copied).
    RM_RESOURCE_KRV* Shadow(RM_RESOURCE_KRV* r)
    {
        const size_t before = qvemu::LiveAllocations();
        RMARG_CREATERESOURCE_KRV c{};
        c.pMaster = r;
        c.SubResource = 0;
        c.TilingRequest = RM_TILING_REQ_LINEAR_VIDEO;
        EXPECT_EQ(QV_OK, rmGetShadowResource_krv(Server(), &c, 0, nullptr));
        Own(before);
        return r->pShadow;
    }
    void LockUnlock(D3D9DRV_RESOURCE* rec)
    {
        D3DDDIARG_LOCK lock{};
        lock.hResource = rec;
        ASSERT_EQ(QV_OK, vpm9_Lock_krv(Server(), &lock));
        D3DDDIARG_UNLOCK unlock{rec, 0, 0};
        ASSERT_EQ(QV_OK, vpm9_Unlock_krv(Server(), &unlock));
        cmFlush(Service(), 0);
    }
    // Allocations made since `before` belong to the records (freed with them).
    void Own(size_t before)
    {
        const size_t made = qvemu::LiveAllocations() - before;
        mine_ += made;
        baseAllocations_ += made;
    }
    std::vector<void*> blocks_;
    size_t mine_ = 0;
};

// TRB2: the last unlock of a tiled NV12 surface with a linear shadow puts
// the shadow's picture into the tiled surface through the VPP.
TEST_F(VideoResource, UnlockCopiesTheShadowBackThroughTheVpp)
{
    Up(qvemu::ChipGen::TRB2);
    const uint32_t w = 256, h = 64;
    D3D9DRV_RESOURCE* rec = Record(120, w, h, true);
    RM_RESOURCE_KRV* r = &rec->Resource;
    RM_RESOURCE_KRV* shadow = Shadow(r);
    ASSERT_NE(nullptr, shadow);
    PaintNv12(shadow, true, false);
    std::memset(Bytes(r), 0, r->pSubResources[0].SliceSize);
    VppSubmissions();
    LockUnlock(rec);
    ASSERT_EQ(1u, VppSubmissions().size());
    qvemu::tiling::Nv12Tiles t;
    t.tilesPerRow = (w + 127) / 128;
    t.alignedHeight = qvemu::tiling::Nv12ChromaRow0(h);
    const uint8_t* s = Bytes(shadow);
    const uint8_t* d = Bytes(r);
    const uint32_t sp = shadow->pSubResources[0].Pitch;
    uint32_t bad = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) bad += d[qvemu::tiling::Nv12LumaAddress(t, x, y)] != s[y * sp + x];
    for (uint32_t row = 0; row < h / 2; ++row)
        for (uint32_t j = 0; j < w / 2; ++j) {
            bad += d[qvemu::tiling::Nv12ChromaAddress(t, j, row, false)] != s[(h + row) * sp + 2 * j];
            bad += d[qvemu::tiling::Nv12ChromaAddress(t, j, row, true)] != s[(h + row) * sp + 2 * j + 1];
        }
    EXPECT_EQ(0u, bad);
}

// TRB1: a tiled 32-bit surface takes the 3D road (the resource manager's
// blit of the whole surface): every pixel of the shadow arrives.
TEST_F(VideoResource, Trb1UnlockCopiesATiledSurfaceBackThroughTheResourceManager)
{
    Up(qvemu::ChipGen::TRB1);
    const uint32_t w = 64, h = 32;
    D3D9DRV_RESOURCE* rec = Record(81, w, h, true);
    RM_RESOURCE_KRV* r = &rec->Resource;
    RM_RESOURCE_KRV* shadow = Shadow(r);
    ASSERT_NE(nullptr, shadow);
    uint8_t* s = Bytes(shadow);
    const uint32_t sp = shadow->pSubResources[0].Pitch;
    for (uint32_t i = 0; i < sp * h; ++i) s[i] = (uint8_t)(i * 7 + 3);
    std::memset(Bytes(r), 0, r->pSubResources[0].SliceSize);
    LockUnlock(rec);
    const RM_SUBRESOURCEINFO_KRV& ds = r->pSubResources[0];
    const uint8_t* d = Bytes(r);
    uint32_t bad = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            bad += std::memcmp(d + rmiCalcAddrOffset_krv(r, &ds, ds.pSlices, 32, x, y, 0), s + y * sp + 4 * x, 4) != 0;
    EXPECT_EQ(0u, bad);
}

// A tiled NV12 surface that keeps its CPU view apart: the CPU routines work
// on a temporary surface and the result reaches the surface itself (a Y
// rectangle clear keeps the bytes around the rectangle).
TEST_F(VideoResource, CpuRoutinesWorkThroughATemporarySurface)
{
    Up(qvemu::ChipGen::TRB2);
    const uint32_t w = 128, h = 64;
    D3D9DRV_RESOURCE* rec = Record(120, w, h, true);
    RM_RESOURCE_KRV* r = &rec->Resource;
    rmFlagSet(r->Flags, DEV_RMF_API_BIT7);
    std::memset(Bytes(r), 0x33, r->pSubResources[0].SliceSize);
    const TIV2_RECT rect{8, 4, 40, 20};
    ASSERT_EQ(QV_OK, vpmi9_CPUclearNV12T_Y_Rect(Server(), r, 0, 0xC5, &rect));
    cmFlush(Service(), 0);
    qvemu::tiling::Nv12Tiles t;
    t.alignedHeight = qvemu::tiling::Nv12ChromaRow0(h);
    const uint8_t* d = Bytes(r);
    uint32_t bad = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool in = x >= 8 && x < 40 && y >= 4 && y < 20;
            bad += d[qvemu::tiling::Nv12LumaAddress(t, x, y)] != (in ? 0xC5 : 0x33);
        }
    EXPECT_EQ(0u, bad);
    EXPECT_EQ(0x33, d[qvemu::tiling::Nv12ChromaAddress(t, 3, 2, false)]);
}

// The black temporary copy of a linear NV12 destination: Y 16 and U, V 128
// everywhere; the caller destroys it.
TEST_F(VideoResource, BlackTemporaryCopyOfTheDestination)
{
    Up(qvemu::ChipGen::TRB2);
    RM_RESOURCE_KRV* dst = Surface(120, 96, 48);
    VPM9_DECODERTPROCESSBLT_ARG_KRV arg;
    std::memset(&arg, 0, sizeof arg);
    arg.Blt.pDstResource = dst;
    RM_RESOURCE_KRV* tmp = nullptr;
    ASSERT_EQ(0u, vpmi9_CreateTmpResourceAndFillBlackColor(Server(), &arg, &tmp));
    ASSERT_NE(nullptr, tmp);
    EXPECT_EQ(120u, tmp->Hw_Surf_Format);
    EXPECT_EQ(96u, tmp->Width);
    EXPECT_EQ(48u, tmp->Height);
    cmFlush(Service(), 0);
    const uint8_t* b = Bytes(tmp);
    const uint32_t p = tmp->pSubResources[0].Pitch;
    uint32_t bad = 0;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 96; ++x) bad += b[y * p + x] < 15 || b[y * p + x] > 17;
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 96; ++x) bad += b[(48 + y) * p + x] < 127 || b[(48 + y) * p + x] > 129;
    EXPECT_EQ(0u, bad);
    vpmi9_DestroyTempResource_krv(Server(), tmp);
    arg.Blt.pDstResource = nullptr;
    EXPECT_EQ(1u, vpmi9_CreateTmpResourceAndFillBlackColor(Server(), &arg, &tmp));
    EXPECT_EQ(nullptr, tmp);
}

}  // namespace
