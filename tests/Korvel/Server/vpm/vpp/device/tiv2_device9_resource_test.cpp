// The chip device's resource slots and the video resource helpers: create,
// open, wrap, lock, destroy, temporary resources and the destination pool.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Korvel/Server/rm_view.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "chip_device_fixture.h"
#include "mm_api.h"

namespace {

// The slots' answer to null arguments, malformed descriptions and indexes or boxes out of range.
// WrapResource differs: an unknown handle gives 1.
constexpr QVRESULT kInvalid = (QVRESULT)0x80000003u;
constexpr uint32_t kNV12 = QV_FOURCC('N', 'V', '1', '2');
// Translates to hardware format 80, the value the render-target views report further down.
constexpr uint32_t kA8R8G8B8 = 21;

// Gives each test a created TRB2 device and helpers that fill the API's argument blocks. A test
// destroys the records it creates, because the base fixture's Release compares the live
// allocations with the count taken before creation.
class DeviceResources : public devtest::ChipDeviceTest {
protected:
    // Up asserts inside a void function. A failure there is still fatal for SetUp, so googletest
    // skips the test body but runs TearDown.
    void SetUp() override
    {
        devtest::ChipDeviceTest::SetUp();
        Up();
    }
    void TearDown() override
    {
        // The resources of the other client go first, while the emulated kernel is still
        // configured; the base TearDown then releases the device and service.
        for (uint32_t r : foreign_) qvemu::DestroyForeignResource(r);
        devtest::ChipDeviceTest::TearDown();
    }

    // Slot 3 with one description; the record or null, the result in *result.
    D3D9DRV_RESOURCE* Create(uint32_t format, uint32_t pool, uint32_t flags, uint32_t count,
                             uint32_t width, uint32_t height, QVRESULT* result = nullptr,
                             const void* sysMem = nullptr, uint32_t pitch = 0)
    {
        // At least one element even for a count of 0, so pSurfList points at real memory and the
        // refusal under test comes from SurfCount.
        std::vector<D3DDDI_SURFACEINFO> surfaces(count ? count : 1u);
        for (D3DDDI_SURFACEINFO& s : surfaces) s = D3DDDI_SURFACEINFO{width, height, 1, sysMem, pitch, 0};
        D3DDDIARG_CREATERESOURCE c{};
        c.Format = format;
        c.Pool = pool;
        c.pSurfList = surfaces.data();
        c.SurfCount = count;
        // The field works both ways: the API's handle goes in and the driver's record comes out.
        // That is why it is read back below just for QV_OK.
        c.hResource = &c;  // any API handle
        c.Flags = flags;
        D3D9DRV_CREATERESOURCE arg{&c, 0};
        const QVRESULT r = Device()->CreateResource(&arg);
        if (result) *result = r;
        return r == QV_OK ? static_cast<D3D9DRV_RESOURCE*>(c.hResource) : nullptr;
    }

    void Destroy(D3D9DRV_RESOURCE* r) { EXPECT_EQ(QV_OK, Device()->DestroyResource(r)); }

    // A failed query marks the test as failed but does not stop it; the caller then gets whatever
    // the zeroed block holds.
    VOG_GET_RESOURCE_INFO Info(D3D9DRV_RESOURCE* r, uint32_t sub)
    {
        VOG_GET_RESOURCE_INFO info{};
        info.pResource = r;
        info.SubResource = sub;
        EXPECT_EQ(QV_OK, Device()->GetResourceInfo(&info));
        return info;
    }

    // A resource of another client: its description (tiled bit in byte 60)
    // and the 296-byte private data of an XRGB surface.
    uint32_t Foreign(bool tiled, uint32_t width, uint32_t height, std::vector<uint8_t>* priv)
    {
        std::vector<uint8_t> desc(192, 0);
        // One mebibyte is ample for the sizes used here: 128 x 64 pixels of 4 bytes take 32768
        // bytes.
        const uint32_t size = 1u << 20, alignment = 4096;
        std::memcpy(&desc[24], &alignment, 4);
        std::memcpy(&desc[28], &size, 4);
        if (tiled) desc[60] = 0x80;
        priv->assign(D3D9DRV_OPEN_PRIVATE_SIZE, 0);
        // The private data opens with the first 44 bytes of the description. The tiled bit sits in
        // byte 60 and is not copied, so a reader of the private data alone cannot learn the
        // tiling.
        std::memcpy(priv->data(), desc.data(), 44);
        // Hardware format 81, which translates back to API format 22; the open test expects that
        // number.
        const uint32_t format = 81;
        std::memcpy(&(*priv)[44], &format, 4);
        std::memcpy(&(*priv)[56], &width, 4);
        std::memcpy(&(*priv)[60], &height, 4);
        (*priv)[186] = 1;
        uint32_t allocation = 0;
        const uint32_t r = qvemu::CreateForeignResource(0, desc, *priv, &allocation);
        EXPECT_NE(0u, r);
        // Remembered for TearDown. Open uses the newest entry, and foreignAllocation_ keeps just
        // the latest allocation, so a second call redirects later opens.
        foreign_.push_back(r);
        foreignAllocation_ = allocation;
        return r;
    }

    // Opens the newest foreign resource with the given private data. privSize is separate from the
    // vector's length so that a test can announce a short size over a full buffer.
    QVRESULT Open(const std::vector<uint8_t>& priv, uint32_t rotation, uint32_t flags,
                  D3D9DRV_RESOURCE** out, uint32_t privSize = D3D9DRV_OPEN_PRIVATE_SIZE)
    {
        D3DDDI_OPENALLOCATIONINFO a{foreignAllocation_, priv.data(), privSize};
        D3DDDIARG_OPENRESOURCE o{};
        o.NumAllocations = 1;
        o.pOpenAllocationInfo = &a;
        o.hKMResource = foreign_.empty() ? 0u : foreign_.back();
        // As in creation, the API's handle goes in and the record comes out through the same
        // field.
        o.hResource = &o;
        o.Rotation = rotation;
        o.Flags = flags;
        D3D9DRV_OPENRESOURCE arg{&o, 0};
        const QVRESULT r = Device()->OpenResource(&arg);
        *out = r == QV_OK ? static_cast<D3D9DRV_RESOURCE*>(o.hResource) : nullptr;
        return r;
    }

    // The sub-resource holds the service's allocation as an integer handle; the cast gives access
    // to its kernel handle.
    static __SvcAllocation* Kernel(D3D9DRV_RESOURCE* r, uint32_t sub = 0)
    {
        return reinterpret_cast<__SvcAllocation*>(rmSubResAllocation(&r->Resource, sub)->hAllocation);
    }

    // Handles in order of creation; the last one is what Open opens.
    std::vector<uint32_t> foreign_;
    uint32_t foreignAllocation_ = 0;
};

TEST_F(DeviceResources, CreationRefusesBadDescriptionsWithoutAllocating)
{
    const struct {
        uint32_t format, count, width, height;
    } cases[] = {
        {kNV12, 0, 64, 64},  // no surfaces
        {75, 1, 64, 64},     // D24S8: no hardware format
        {kNV12, 1, 0, 64},   // no width
        {kNV12, 1, 64, 0},   // no height
    };
    // Taken before the refusals and compared after them: equal counts show that each description
    // was turned down before the kernel was asked for memory.
    const size_t allocations = CountEscapes(SVC_ESC_CREATE_ALLOCATIONS);
    for (const auto& c : cases) {
        QVRESULT result = QV_OK;
        // Format 75 fails because its hardware format is 0, the value that also means no
        // translation. The other rows use a valid format and spoil one number.
        EXPECT_EQ(nullptr, Create(c.format, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RF_VIDEO, c.count,
                                  c.width, c.height, &result));
        EXPECT_EQ(kInvalid, result) << "format " << c.format << " count " << c.count;
    }
    EXPECT_EQ(allocations, CountEscapes(SVC_ESC_CREATE_ALLOCATIONS));
    EXPECT_EQ(kInvalid, Device()->CreateResource(nullptr));
}

TEST_F(DeviceResources, ThreeDecodeTargetsShareOneRecord)
{
    // Three surfaces become three sub-resources of one array resource. The separate flag stays off
    // here, in contrast to the two render targets further down.
    D3D9DRV_RESOURCE* r =
        Create(kNV12, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RF_DECODERENDERTARGET, 3, 320, 240);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(3u, r->SurfaceCount);
    EXPECT_EQ(3u, r->Resource.ArraySize);
    EXPECT_EQ(3u, r->Resource.SubResourceCount);
    EXPECT_TRUE(rmFlagTest(r->Resource.Flags, DEV_RMF_DECODE_RT));
    EXPECT_TRUE(rmFlagTest(r->Resource.Flags, DEV_RMF_VIDEO_SURFACE));
    EXPECT_FALSE(rmFlagTest(r->Resource.Flags, DEV_RMF_SEPARATE));
    for (uint32_t i = 0; i < 3; ++i) {
        const VOG_GET_RESOURCE_INFO info = Info(r, i);
        // All ones means that no index has been given yet; SetSurfaceIndex replaces it for the one
        // sub-resource named.
        EXPECT_EQ(~0u, info.SurfaceIndex);
        EXPECT_EQ(24u, info.Constant24);
        EXPECT_EQ(320u, info.Width);
        EXPECT_NE(0u, info.hKMAllocation);
    }
    // With three surfaces the valid sub-resources are 0 to 2, so 2 is the last accepted and 3 the
    // first refused.
    EXPECT_EQ(QV_OK, Device()->SetSurfaceIndex(r, 2, 7));
    EXPECT_EQ(7u, Info(r, 2).SurfaceIndex);
    EXPECT_EQ(kInvalid, Device()->SetSurfaceIndex(r, 3, 7));  // beyond the surfaces
    Destroy(r);
}

TEST_F(DeviceResources, SystemMemoryWrapsTheCallersMemoryAndLocksInPlace)
{
    // 64 pixels of 4 bytes make a row of 256 bytes, and 16 rows make 4096. The record points into
    // this vector, so the vector has to outlive Destroy.
    std::vector<uint8_t> memory(64 * 4 * 16);
    D3D9DRV_RESOURCE* r = Create(kA8R8G8B8, D3DDDIPOOL_SYSTEMMEM, D3DDDI_RF_RENDERTARGET, 1, 64,
                                 16, nullptr, memory.data(), 256);
    ASSERT_NE(nullptr, r);
    EXPECT_TRUE(rmFlagTest(r->Resource.Flags, DEV_RMF_WRAPS_MEMORY));
    EXPECT_EQ(nullptr, r->ppViews);  // no views for caller memory
    D3DDDIARG_LOCK lock{};
    lock.hResource = r;
    lock.Flags = D3DDDI_LOCK_READONLY | D3DDDI_LOCK_BOX;
    lock.Box.Box = {4, 2, 5, 3, 0, 1};
    ASSERT_EQ(QV_OK, Device()->Lock(&lock));
    EXPECT_EQ(256u, lock.Pitch);
    // The box starts at column 4, row 2: 2 * 256 + 4 * 4 = 528 bytes into the caller's memory. No
    // copy is made, so the address lies inside the vector.
    EXPECT_EQ(memory.data() + 2 * 256 + 16, lock.pSurfData);
    // Outside the sub-resource.
    lock.Box.Box = {60, 0, 65, 1, 0, 1};
    // The right edge 65 passes the width of 64 by one.
    EXPECT_EQ(kInvalid, Device()->Lock(&lock));
    lock.Flags = D3DDDI_LOCK_READONLY | D3DDDI_LOCK_AREA;
    // Bottom 17 against a height of 16; the columns are in range, so the row check alone has to
    // refuse it.
    lock.Box.Area = {0, 10, 4, 17};
    EXPECT_EQ(kInvalid, Device()->Lock(&lock));
    lock.Flags = D3DDDI_LOCK_READONLY | D3DDDI_LOCK_RANGE;
    // Offset 3840 plus 257 bytes ends at 4097, one byte past the 4096 of the surface.
    lock.Box.Range = {256 * 15, 257};
    EXPECT_EQ(kInvalid, Device()->Lock(&lock));
    // One surface was described, so index 1 does not exist. The flags are cleared to keep the old
    // range out of the decision.
    lock.SubResourceIndex = 1;
    lock.Flags = 0;
    EXPECT_EQ(kInvalid, Device()->Lock(&lock));
    // Never locked: the unlock ends at once.
    D3DDDIARG_UNLOCK unlock{r, 0, 0};
    EXPECT_EQ(QV_OK, Device()->Unlock(&unlock));
    Destroy(r);
}

TEST_F(DeviceResources, RenderTargetsGetOneViewPerSurface)
{
    D3D9DRV_RESOURCE* r =
        Create(kA8R8G8B8, D3DDDIPOOL_LOCALVIDMEM, D3DDDI_RF_RENDERTARGET, 2, 64, 64);
    ASSERT_NE(nullptr, r);
    // Fatal on null, because the loop below reads through the table.
    ASSERT_NE(nullptr, r->ppViews);
    EXPECT_TRUE(rmFlagTest(r->Resource.Flags, DEV_RMF_SEPARATE));
    EXPECT_TRUE(rmFlagTest(r->Resource.Flags, DEV_RMF_RGB_DISPLAY));
    EXPECT_NE(0u, r->Resource.PropertyBits & RM_PROPERTY_ALPHA);
    // View i must refer to sub-resource i of this same resource; the format is the hardware code
    // 80, not the API's 21.
    for (uint32_t i = 0; i < 2; ++i) {
        const RM_VIEW_KRV* view = static_cast<RM_VIEW_KRV*>(r->ppViews[i]);
        EXPECT_EQ(&r->Resource, view->pResource);
        EXPECT_EQ(i, view->SubResource);
        EXPECT_EQ(80u, view->Format);
    }
    Destroy(r);
}

TEST_F(DeviceResources, OpenRebuildsAnotherProcesssResource)
{
    std::vector<uint8_t> priv;
    Foreign(false, 64, 32, &priv);
    EXPECT_EQ(priv, qvemu::ForeignPrivateData(foreign_.back()));
    D3D9DRV_RESOURCE* r = nullptr;
    // A quarter turn swaps 64 x 32 to 32 x 64 and a half turn keeps it. The last row repeats 270
    // degrees with flag 0: the size is kept and the stored rotation stays 0.
    const struct {
        uint32_t rotation, flags, width, height;
    } cases[] = {
        {D3DDDI_ROTATION_270, 1, 32, 64},  // swapped
        {D3DDDI_ROTATION_90, 1, 32, 64},
        {D3DDDI_ROTATION_180, 1, 64, 32},  // kept
        {D3DDDI_ROTATION_270, 0, 64, 32},  // rotation not asked for
    };
    for (const auto& c : cases) {
        ASSERT_EQ(QV_OK, Open(priv, c.rotation, c.flags, &r));
        EXPECT_EQ(c.width, r->Resource.Width);
        EXPECT_EQ(c.height, r->Resource.Height);
        EXPECT_EQ(c.flags ? (int32_t)c.rotation : 0, (int32_t)r->Resource.Rotation);
        EXPECT_TRUE(rmFlagTest(r->Resource.Flags, DEV_RMF_OPENED));
        EXPECT_TRUE(rmFlagTest(r->Resource.Flags, DEV_RMF_RENDER_TARGET));
        EXPECT_EQ(RM_POOL_LOCAL, r->Resource.Pool);
        EXPECT_EQ(22u, r->ApiFormat);  // X8R8G8B8
        EXPECT_EQ(D3DDDI_RF_RENDERTARGET | D3DDDI_RF_PRIMARY, r->ApiFlags);
        // The record refers to the other client's own allocation and not to a new one.
        EXPECT_EQ(foreignAllocation_, Kernel(r)->hKernel);
        // Destroying an opened record must leave the foreign resource intact, because the next
        // pass opens the same one again.
        Destroy(r);
    }
}

TEST_F(DeviceResources, OpenRefusesMalformedPrivateData)
{
    std::vector<uint8_t> priv;
    Foreign(false, 64, 32, &priv);
    D3D9DRV_RESOURCE* r = nullptr;
    // The buffer still holds its full length; the announced 200 bytes are what gets refused.
    EXPECT_EQ(kInvalid, Open(priv, 1, 0, &r, 200));
    // Each case starts from a fresh copy, so a refusal can be traced to a single spoiled field.
    std::vector<uint8_t> bad = priv;
    std::memset(&bad[56], 0, 4);  // width 0
    EXPECT_EQ(kInvalid, Open(bad, 1, 0, &r));
    bad = priv;
    const uint32_t format = 500;  // outside the format table
    std::memcpy(&bad[44], &format, 4);
    EXPECT_EQ(kInvalid, Open(bad, 1, 0, &r));
    EXPECT_EQ(kInvalid, Device()->OpenResource(nullptr));
}

TEST_F(DeviceResources, WrapTakesTilingFromTheKernelsDescription)
{
    std::vector<uint8_t> priv;
    // Width and height stay 0 in the private data because wrapping takes them from its own
    // argument block, 128 x 64 here.
    const uint32_t tiled = Foreign(true, 0, 0, &priv);
    // The format is already a hardware code: 120 for NV12. With 120 the resource counts as a
    // decode target, and with 81 further down as a processing target.
    D3D9DRV_WRAPRESOURCE w{tiled, 128, 64, 120, nullptr};
    ASSERT_EQ(QV_OK, Device()->WrapResource(&w));
    D3D9DRV_RESOURCE* r = w.pResource;
    // No API handle exists for a wrapped resource, so the record serves as its own.
    EXPECT_EQ(r, r->hApiResource);
    EXPECT_EQ(tiled, r->hKMResource);
    EXPECT_TRUE(rmFlagTest(r->Resource.Flags, DEV_RMF_TILED));
    EXPECT_TRUE(rmFlagTest(r->Resource.Flags, DEV_RMF_DECODE_RT));
    EXPECT_NE(0u, r->ApiFlags & D3DDDI_RF_DECODERENDERTARGET);
    EXPECT_EQ(~0u, Info(r, 0).SurfaceIndex);
    EXPECT_NE(static_cast<void*>(r), r->Resource.pOwner);  // an owner block of its own
    Destroy(r);

    const uint32_t linear = Foreign(false, 0, 0, &priv);
    w = D3D9DRV_WRAPRESOURCE{linear, 128, 64, 81, nullptr};
    ASSERT_EQ(QV_OK, Device()->WrapResource(&w));
    EXPECT_TRUE(rmFlagTest(w.pResource->Resource.Flags, DEV_RMF_PROCESS_RT));
    EXPECT_FALSE(rmFlagTest(w.pResource->Resource.Flags, DEV_RMF_TILED));
    Destroy(w.pResource);

    w = D3D9DRV_WRAPRESOURCE{0x7FFF0000u, 128, 64, 81, nullptr};  // no such handle
    // A handle the kernel does not know gives 1 and not kInvalid.
    EXPECT_EQ(1, Device()->WrapResource(&w));
}

TEST_F(DeviceResources, VideoLocksNestAndUnmapAtTheLastUnlock)
{
    D3D9DRV_RESOURCE* r = Create(kNV12, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RF_VIDEO, 1, 64, 64);
    ASSERT_NE(nullptr, r);
    D3DDDIARG_LOCK lock{};
    lock.hResource = r;
    ASSERT_EQ(QV_OK, Device()->Lock(&lock));
    void* first = lock.pSurfData;
    ASSERT_NE(nullptr, first);
    // Cleared so that the equal address below must have been written by the second lock and is not
    // left over from the first.
    lock.pSurfData = nullptr;
    ASSERT_EQ(QV_OK, Device()->Lock(&lock));
    EXPECT_EQ(first, lock.pSurfData);
    EXPECT_EQ(r->Resource.pSubResources[0].Pitch, lock.Pitch);
    EXPECT_EQ(lock.Pitch, lock.SlicePitch);
    // Two locks are held. The first unlock takes the count from 2 to 1 without a kernel call, the
    // second reaches 0 and makes the one call, and the third finds nothing locked and still
    // answers QV_OK.
    const size_t unlocks = CountEscapes(SVC_ESC_UNLOCK_ALLOCATION);
    D3DDDIARG_UNLOCK unlock{r, 0, 0};
    EXPECT_EQ(QV_OK, Device()->Unlock(&unlock));
    EXPECT_EQ(unlocks, CountEscapes(SVC_ESC_UNLOCK_ALLOCATION));
    EXPECT_EQ(QV_OK, Device()->Unlock(&unlock));
    EXPECT_EQ(unlocks + 1, CountEscapes(SVC_ESC_UNLOCK_ALLOCATION));
    EXPECT_EQ(QV_OK, Device()->Unlock(&unlock));  // not locked: nothing
    EXPECT_EQ(unlocks + 1, CountEscapes(SVC_ESC_UNLOCK_ALLOCATION));
    // After the last unlock no stale CPU address may remain, since a nested lock would hand it out
    // again.
    const MM_ALLOCATION_KRV* a = rmSubResAllocation(&r->Resource, 0);
    EXPECT_EQ(nullptr, a->pCpuAddress);
    EXPECT_EQ(0u, a->LockCount);

    // A nested lock that kept no address is locked afresh.
    ASSERT_EQ(QV_OK, Device()->Lock(&lock));
    // Puts the allocation in the state of a held lock without an address. The next lock has to map
    // it again and still count itself, so two unlocks are due afterwards.
    rmSubResAllocation(&r->Resource, 0)->pCpuAddress = nullptr;
    lock.pSurfData = nullptr;
    ASSERT_EQ(QV_OK, Device()->Lock(&lock));
    EXPECT_NE(nullptr, lock.pSurfData);
    EXPECT_EQ(2u, rmSubResAllocation(&r->Resource, 0)->LockCount);
    Device()->Unlock(&unlock);
    Device()->Unlock(&unlock);
    Destroy(r);
}

// A video lock with an area answers the area's first byte: row top at the
// pitch, column left at the element size.
TEST_F(DeviceResources, VideoLockAnswersItsArea)
{
    D3D9DRV_RESOURCE* r = Create(kNV12, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RF_VIDEO, 1, 64, 64);
    ASSERT_NE(nullptr, r);
    D3DDDIARG_LOCK lock{};
    lock.hResource = r;
    ASSERT_EQ(QV_OK, Device()->Lock(&lock));
    uint8_t* base = static_cast<uint8_t*>(lock.pSurfData);
    ASSERT_NE(nullptr, base);
    D3DDDIARG_LOCK area{};
    area.hResource = r;
    area.Flags = D3DDDI_LOCK_AREA;
    area.Box.Area.Left = 5;
    area.Box.Area.Top = 3;
    area.Box.Area.Right = 20;
    area.Box.Area.Bottom = 10;
    ASSERT_EQ(QV_OK, Device()->Lock(&area));
    // Three rows down and five bytes to the right, since the element size for NV12 is one byte.
    // The area lock nests in the first lock, hence the same base address and the two unlocks.
    EXPECT_EQ(base + 3 * area.Pitch + 5, area.pSurfData);
    D3DDDIARG_UNLOCK unlock{r, 0, 0};
    EXPECT_EQ(QV_OK, Device()->Unlock(&unlock));
    EXPECT_EQ(QV_OK, Device()->Unlock(&unlock));
    Destroy(r);
}

TEST_F(DeviceResources, DoNotWaitLocksOfBitstreamBuffersLeaveTheEnginesAlone)
{
    // Sends out the initial chip state, so the submissions counted below come from the word that
    // pend writes.
    FlushAndTake();
    D3D9DRV_RESOURCE* bits =
        Create(kA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RF_DECODECOMPRESSEDBUF, 1, 256, 16);
    ASSERT_NE(nullptr, bits);
    // Reserves one word, writes it and hands it back as used. This leaves work in the command
    // buffer that a waiting lock must submit.
    auto pend = [this] {
        CMARG_GETSPACE g{};
        uint32_t* p = nullptr;
        g.NumWords = 1;
        g.ppWritePointer = &p;
        ASSERT_EQ(QV_OK, cmGetSpace(Service(), &g));
        *p = 0;
        CMARG_RELEASESPACE rel{0, 1};
        cmReleaseSpace(Service(), &rel);
    };
    pend();
    const size_t before = qvemu::Submissions().size();
    D3DDDIARG_LOCK lock{};
    lock.hResource = bits;
    lock.Flags = D3DDDI_LOCK_DONOTWAIT | D3DDDI_LOCK_WRITEONLY;
    ASSERT_EQ(QV_OK, Device()->Lock(&lock));
    // With the do-not-wait bit the pending word stays where it is, because the lock does not
    // submit for this buffer.
    EXPECT_EQ(before, qvemu::Submissions().size());
    D3DDDIARG_UNLOCK unlock{bits, 0, 0};
    EXPECT_EQ(QV_OK, Device()->Unlock(&unlock));
    lock.Flags = D3DDDI_LOCK_WRITEONLY;  // waits: the pending words go out first
    ASSERT_EQ(QV_OK, Device()->Lock(&lock));
    // Exactly one more: the word outlived the first lock and unlock, and the waiting lock sent it
    // once.
    EXPECT_EQ(before + 1, qvemu::Submissions().size());
    EXPECT_EQ(QV_OK, Device()->Unlock(&unlock));
    Destroy(bits);
}

TEST_F(DeviceResources, ALockThatMovedTheAllocationMarksTheResource)
{
    D3D9DRV_RESOURCE* r = Create(kNV12, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RF_VIDEO, 1, 64, 64);
    ASSERT_NE(nullptr, r);
    // Read before the lock, because the lock replaces the handle in the service's allocation.
    const uint32_t handle = Kernel(r)->hKernel;
    qvemu::AnswerNextLockWithNewHandle(handle);
    D3DDDIARG_LOCK lock{};
    lock.hResource = r;
    // Only a lock that asks whether the memory moved hears it: bitstream
    // buffers do, with the do-not-wait bit.
    rmFlagSet(r->Resource.Flags, DEV_RMF_DECODE_BUFFER);
    lock.Flags = D3DDDI_LOCK_DONOTWAIT;
    ASSERT_EQ(QV_OK, Device()->Lock(&lock));
    EXPECT_TRUE(rmFlagTest(r->Resource.Flags, DEV_RMF_MOVED));
    EXPECT_NE(handle, Kernel(r)->hKernel);
    D3DDDIARG_UNLOCK unlock{r, 0, 0};
    EXPECT_EQ(QV_OK, Device()->Unlock(&unlock));
    ASSERT_EQ(QV_OK, Device()->Lock(&lock));
    // The second lock gets an ordinary answer and clears the mark, so the flag speaks for the
    // latest lock and does not build up.
    EXPECT_FALSE(rmFlagTest(r->Resource.Flags, DEV_RMF_MOVED));
    EXPECT_EQ(QV_OK, Device()->Unlock(&unlock));
    // The flag was set by hand; it is taken back so that the resource is destroyed with the flags
    // it was created with.
    rmFlagClear(r->Resource.Flags, DEV_RMF_DECODE_BUFFER);
    Destroy(r);
}

TEST_F(DeviceResources, CompanionsAreFreedWithTheirSurface)
{
    // Counted before the surface exists, so the final comparison covers the surface and its
    // companions together.
    const size_t base = qvemu::LiveAllocations();
    D3D9DRV_RESOURCE* r = Create(kNV12, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RF_VIDEO, 1, 64, 64);
    ASSERT_NE(nullptr, r);
    ASSERT_NE(nullptr, r->Resource.pAccessRecords);
    RM_ACCESSRECORD_KRV& record = r->Resource.pAccessRecords[0];
    // Makes a temporary NV12 resource of the surface's size. Nothing in the test destroys it: once
    // stored in the access record it belongs to the surface.
    auto companion = [this]() {
        RM_RESOURCE_KRV* c = nullptr;
        VPM9_CREATERESOURCE_ARG_KRV arg{};
        arg.Format = 120;
        rmFlagSet(arg.Flags, DEV_RMF_VIDEO_SURFACE);
        arg.Count = 1;
        arg.Width = 64;
        arg.Height = 64;
        arg.ppResource = &c;
        EXPECT_EQ(QV_OK, vpmi9_CreateTempResource_krv(Server(), &arg));
        return c;
    };
    record.pTempResource = companion();
    // Set together with the three table entries below. With the single temporary resource that
    // makes four companions for Destroy to find.
    record.TableFlag = 1;
    for (uint32_t i = 0; i < 3; ++i) record.pTable[i] = companion();
    EXPECT_LT(base + 3, qvemu::LiveAllocations());
    Destroy(r);
    // Pending commands are submitted before the count is compared, the same order that the
    // fixture's Release uses.
    cmFlush(Service(), 0);
    EXPECT_EQ(base, qvemu::LiveAllocations());
}

TEST_F(DeviceResources, TemporaryResourcesAddTheirFlagsToTheRequest)
{
    RM_RESOURCE_KRV* r = nullptr;
    VPM9_CREATERESOURCE_ARG_KRV arg{};
    arg.Format = 120;
    rmFlagSet(arg.Flags, DEV_RMF_VIDEO_SURFACE);
    arg.Count = 3;
    arg.Width = 128;
    arg.Height = 64;
    arg.ppResource = &r;
    ASSERT_EQ(QV_OK, vpmi9_CreateTempResource_krv(Server(), &arg));
    // The call writes its additions into the caller's block, so a block used again carries them
    // into the next request.
    EXPECT_TRUE(rmFlagTest(arg.Flags, DEV_RMF_SEPARATE));
    EXPECT_TRUE(rmFlagTest(arg.Flags, DEV_RMF_VIDEO_USAGE));
    EXPECT_NE(0u, arg.VideoUsage & DEV_VU_BYTE16_BIT5);
    EXPECT_TRUE(rmFlagTest(r->Flags, DEV_RMF_SEPARATE));
    EXPECT_EQ(3u, r->SubResourceCount);
    EXPECT_EQ(RM_POOL_NONLOCAL, r->Pool);
    vpmi9_DestroyTempResource_krv(Server(), r);

    // Zero surfaces are refused, as in CreateResource. The first resource is already destroyed by
    // now.
    arg.Count = 0;
    EXPECT_EQ(kInvalid, vpmi9_CreateTempResource_krv(Server(), &arg));
}

TEST_F(DeviceResources, ThePoolReusesFreedSlotsOfTheRightKind)
{
    TIV2VideoProcResourcePool_krv pool;
    ASSERT_EQ(QV_OK, pool.InitResourcePool(Server(), 640, 480));
    // Four is the pool's limit for this kind: the fifth request returns null and the pool does not
    // grow.
    RM_RESOURCE_KRV* xrgb[4];
    for (RM_RESOURCE_KRV*& x : xrgb) {
        x = pool.NewXRGBTDstSizeResource(1, 256, 128);
        ASSERT_NE(nullptr, x);
    }
    EXPECT_EQ(nullptr, pool.NewXRGBTDstSizeResource(1, 64, 64));  // all four in use
    pool.FreeResource(xrgb[2]);
    // The freed slot was made at 256 x 128, so a request for 128 x 128 fits and gets the same
    // resource back.
    EXPECT_EQ(xrgb[2], pool.NewXRGBTDstSizeResource(1, 128, 128));
    EXPECT_EQ(81u, xrgb[0]->Hw_Surf_Format);

    RM_RESOURCE_KRV* yuy2 = pool.NewDstFmtSizeLinearResource(1, 99, 320, 240);
    ASSERT_NE(nullptr, yuy2);
    pool.FreeResource(yuy2);
    RM_RESOURCE_KRV* nv12 = pool.NewDstFmtSizeLinearResource(1, 120, 64, 64);
    ASSERT_NE(nullptr, nv12);
    EXPECT_NE(yuy2, nv12);  // another format never takes the larger slot
    // The slot of 320 x 240 in format 99 serves a request for 160 x 120 in the same format: a free
    // slot needs a matching format and enough room.
    EXPECT_EQ(yuy2, pool.NewDstFmtSizeLinearResource(1, 99, 160, 120));
    pool.FreeResource(nullptr);
    // Runs while several slots are still handed out, and before TearDown, which expects no
    // allocation to be left.
    pool.Destroy();
}

TEST_F(DeviceResources, PresentOfSystemMemoryShowsItsShadow)
{
    D3D9DRV_RESOURCE* r = Create(kA8R8G8B8, D3DDDIPOOL_SYSTEMMEM, 0, 1, 64, 32);
    ASSERT_NE(nullptr, r);
    D3DDRVARG_PRESENT present{};
    present.pResource = r;
    ASSERT_EQ(QV_OK, Device()->Present(&present));
    // The shadow is made by the present itself. Its allocation, not the system-memory one, is what
    // the caller gets to show.
    ASSERT_NE(nullptr, r->Resource.pShadow);
    EXPECT_EQ(reinterpret_cast<__SvcAllocation*>(r->Resource.pShadow->pAllocations[0].hAllocation),
              present.pAllocation);
    EXPECT_NE(Kernel(r), present.pAllocation);
    VOG_GETPITCH_ARGS pitch{r, 0, 0};
    EXPECT_EQ(QV_OK, Device()->GetPitch(&pitch));
    // Once a shadow exists the pitch query answers for it, in step with the allocation handed to
    // present.
    EXPECT_EQ(r->Resource.pShadow->pSubResources[0].Pitch, pitch.Pitch);
    Destroy(r);
}

TEST(DeviceRectangles, OverlapCountsTouching)
{
    // A shared edge counts: one rectangle ends at x = 10 where the next begins, and the answer is
    // 1. Starting at 11 leaves a gap and gives 0.
    const struct {
        tagRECT a, b;
        uint32_t overlap;
    } cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 1},
        {{0, 0, 10, 10}, {11, 0, 20, 10}, 0},
        {{0, 0, 10, 10}, {5, 5, 8, 8}, 1},
        {{0, 0, 10, 10}, {0, 12, 10, 20}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.overlap, bSrcDstOverlap(&c.a, &c.b));
    EXPECT_EQ(0u, bSrcDstOverlap(nullptr, &cases[0].b));
}

}  // namespace
