// Video resource helpers on the emulated GPU: the unlock's copy-back of a
// shadow through the VPP (TRB2) and through the 3D road (TRB1), the CPU
// routines' temporary surface for a surface that keeps its CPU view apart,
// and the black temporary copy of a destination.
#include <gtest/gtest.h>

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Korvel/Server/rm_create.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_vprocess9.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_tiled.h"
#include "vpp_blt_fixture.h"
#include "../../../../../../emulation/kmd/src/tiled_address.h"

namespace {

using namespace vppblttest;

// The picture element values the lock tests write and expect.
uint8_t LumaOf(uint32_t x, uint32_t y) { return (uint8_t)(x * 3 + y * 11 + 1); }
uint8_t ChromaOf(uint32_t j, uint32_t row, bool v) { return (uint8_t)(j * 5 + row * 7 + (v ? 100 : 40)); }

// The surface's picture written or checked through the tiled NV12 address
// functions of the engines (tiled_address.h).
qvemu::tiling::Nv12Tiles TilesOf(const RM_RESOURCE_KRV* r)
{
    qvemu::tiling::Nv12Tiles t;
    t.tilesPerRow = (r->Width + 127) / 128;
    t.alignedHeight = qvemu::tiling::Nv12ChromaRow0(r->Height);
    return t;
}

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
    // Locks sub-resource 0 (the shadow the first lock makes belongs to the
    // record); the address and the pitch.
    uint8_t* Lock(D3D9DRV_RESOURCE* rec, uint32_t flags, uint32_t* pitch)
    {
        const size_t before = qvemu::LiveAllocations();
        D3DDDIARG_LOCK lock{};
        lock.hResource = rec;
        lock.Flags = flags;
        EXPECT_EQ(QV_OK, vpm9_Lock_krv(Server(), &lock));
        Own(before);
        *pitch = lock.Pitch;
        return static_cast<uint8_t*>(lock.pSurfData);
    }
    void Unlock(D3D9DRV_RESOURCE* rec)
    {
        D3DDDIARG_UNLOCK unlock{rec, 0, 0};
        EXPECT_EQ(QV_OK, vpm9_Unlock_krv(Server(), &unlock));
        cmFlush(Service(), 0);
    }
    // Writes a picture through the tiled addresses, reads it through a
    // read-only lock.
    void ReadLinearView()
    {
        struct Size { uint32_t w, h; };
        for (const Size& z : {Size{352, 288}, Size{256, 64}, Size{200, 136}}) {
            SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h));
            D3D9DRV_RESOURCE* rec = Record(120, z.w, z.h, true);
            RM_RESOURCE_KRV* r = &rec->Resource;
            const qvemu::tiling::Nv12Tiles t = TilesOf(r);
            uint8_t* d = Bytes(r);
            for (uint32_t y = 0; y < z.h; ++y)
                for (uint32_t x = 0; x < z.w; ++x) d[qvemu::tiling::Nv12LumaAddress(t, x, y)] = LumaOf(x, y);
            for (uint32_t row = 0; row < z.h / 2; ++row)
                for (uint32_t j = 0; j < z.w / 2; ++j)
                    for (bool v : {false, true}) d[qvemu::tiling::Nv12ChromaAddress(t, j, row, v)] = ChromaOf(j, row, v);
            const std::vector<uint8_t> was(d, d + r->pSubResources[0].SliceSize);
            VppSubmissions();
            uint32_t pitch = 0;
            const uint8_t* p = Lock(rec, D3DDDI_LOCK_READONLY, &pitch);
            ASSERT_NE(nullptr, p);
            ASSERT_GE(pitch, z.w);
            uint32_t bad = 0;
            for (uint32_t y = 0; y < z.h; ++y)
                for (uint32_t x = 0; x < z.w; ++x) bad += p[y * pitch + x] != LumaOf(x, y);
            for (uint32_t row = 0; row < z.h / 2; ++row)
                for (uint32_t j = 0; j < z.w / 2; ++j)
                    for (bool v : {false, true})
                        bad += p[(z.h + row) * pitch + 2 * j + v] != ChromaOf(j, row, v);
            EXPECT_EQ(0u, bad);
            Unlock(rec);
            EXPECT_EQ(0u, VppSubmissions().size());
            EXPECT_TRUE(std::equal(was.begin(), was.end(), d));
        }
    }
    // Writes a picture through a writing lock (with a read-only one nested),
    // checks it through the tiled addresses.
    void WriteLinearView()
    {
        const uint32_t w = 200, h = 72;
        D3D9DRV_RESOURCE* rec = Record(120, w, h, true);
        RM_RESOURCE_KRV* r = &rec->Resource;
        std::memset(Bytes(r), 0, r->pSubResources[0].SliceSize);
        uint32_t pitch = 0, nestedPitch = 0;
        uint8_t* p = Lock(rec, 0, &pitch);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(p, Lock(rec, D3DDDI_LOCK_READONLY, &nestedPitch));
        EXPECT_EQ(pitch, nestedPitch);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) p[y * pitch + x] = LumaOf(x, y);
        for (uint32_t row = 0; row < h / 2; ++row)
            for (uint32_t j = 0; j < w / 2; ++j)
                for (bool v : {false, true}) p[(h + row) * pitch + 2 * j + v] = ChromaOf(j, row, v);
        Unlock(rec);
        Unlock(rec);
        const qvemu::tiling::Nv12Tiles t = TilesOf(r);
        const uint8_t* d = Bytes(r);
        uint32_t bad = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) bad += d[qvemu::tiling::Nv12LumaAddress(t, x, y)] != LumaOf(x, y);
        for (uint32_t row = 0; row < h / 2; ++row)
            for (uint32_t j = 0; j < w / 2; ++j)
                for (bool v : {false, true})
                    bad += d[qvemu::tiling::Nv12ChromaAddress(t, j, row, v)] != ChromaOf(j, row, v);
        EXPECT_EQ(0u, bad);
    }
    std::vector<void*> blocks_;
    size_t mine_ = 0;
};

// A CPU lock of a tiled NV12 surface gives its picture as linear NV12 (luma
// rows of the pitch, interleaved U, V rows from row `height`), for widths
// that fill their last tile and widths that do not; a read-only lock puts
// nothing back.
// A writing lock: what the CPU writes into the linear view reaches the tiled
// surface at the last unlock (TRB2 through the VPP, TRB1 on the CPU); a
// nested lock sees the same view.

TEST_F(VideoResource, Trb2LockOfATiledNv12SurfaceGivesItsPictureAsLinearRows)
{
    Up(qvemu::ChipGen::TRB2);
    ReadLinearView();
}

TEST_F(VideoResource, Trb1LockOfATiledNv12SurfaceGivesItsPictureAsLinearRows)
{
    Up(qvemu::ChipGen::TRB1);
    ReadLinearView();
}

TEST_F(VideoResource, Trb2WritesThroughTheLockReachTheTiledSurface)
{
    Up(qvemu::ChipGen::TRB2);
    WriteLinearView();
}

TEST_F(VideoResource, Trb1WritesThroughTheLockReachTheTiledSurface)
{
    Up(qvemu::ChipGen::TRB1);
    WriteLinearView();
}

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
