// Surfaces through the API on the emulated chip device: creation of each
// kind, parameters, the bit transfers as the bytes in the resource show
// them, and the refusals.
#include <cstring>

#include "vdpau_fixture.h"
#include "vog_chipdev.h"

namespace {

using qvtest::VdpauTest;

class SurfaceTest : public VdpauTest {
protected:
    void SetUp() override
    {
        VdpauTest::SetUp();
        device_ = NewDevice();
        drv_ = Driver(device_);
    }
    VOG_VDPAU_SURFACE_HANDLE* Record(uint32_t handle)
    {
        void* rec = nullptr;
        g_obj_heap->find_object_handle_typed(&rec, int(handle), VOG_OBJECT_TYPE_SURFACE);
        return rec ? static_cast<VOG_OBJECT_SURFACE*>(rec)->surface : nullptr;
    }
    // The resource's bytes: *pitch and a copy of rows x pitch bytes.
    std::vector<uint8_t> Bytes(uint32_t handle, uint32_t rows, uint32_t* pitch)
    {
        void* data = nullptr;
        EXPECT_EQ(vog_chipdev_lock(drv_->block, Record(handle)->resource, 0, &data, pitch), 0);
        std::vector<uint8_t> out(static_cast<uint8_t*>(data),
                                 static_cast<uint8_t*>(data) + uint64_t(rows) * *pitch);
        vog_chipdev_unlock(drv_->block, Record(handle)->resource, 0);
        return out;
    }
    VdpDevice device_ = 0;
    vog_vdpau_drv* drv_ = nullptr;
};

TEST_F(SurfaceTest, CreationParametersAndDestruction)
{
    VdpVideoSurface video = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 64, 32, &video),
              VDP_STATUS_OK);
    VdpChromaType ct = 9;
    uint32_t w = 0, h = 0;
    ASSERT_EQ(vog_vdp_video_surface_get_parameters(video, &ct, &w, &h), VDP_STATUS_OK);
    EXPECT_EQ(ct, VDP_CHROMA_TYPE_420);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 32u);
    EXPECT_EQ(Record(video)->decode_target, 1);
    EXPECT_EQ(vog_vdp_video_surface_get_parameters(video, nullptr, &w, &h),
              VDP_STATUS_INVALID_POINTER);

    VdpBitmapSurface bitmap = 0;
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device_, VDP_RGBA_FORMAT_A8, 16, 8, VDP_TRUE, &bitmap),
              VDP_STATUS_OK);
    VdpRGBAFormat rf = 9;
    VdpBool fa = 0;
    ASSERT_EQ(vog_vdp_bitmap_surface_get_parameters(bitmap, &rf, &w, &h, &fa), VDP_STATUS_OK);
    EXPECT_EQ(rf, VDP_RGBA_FORMAT_A8);
    EXPECT_EQ(fa, VDP_TRUE);

    // Output surfaces are cleared through the VPP at creation.
    VdpOutputSurface output = 0;
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, 16, 16, &output),
              VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_output_surface_destroy(output), VDP_STATUS_OK);

    int live = g_obj_heap->live_count();
    uint32_t out = 77;
    EXPECT_EQ(vog_vdp_video_surface_create(device_, 77, 16, 16, &out), VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_bitmap_surface_create(device_, 9, 16, 16, 0, &out), VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 0, 16, &out),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 16, 16, nullptr),
              VDP_STATUS_INVALID_POINTER);
    EXPECT_EQ(out, 77u);
    EXPECT_EQ(g_obj_heap->live_count(), live);

    size_t allocations = qvemu::LiveAllocations();
    EXPECT_EQ(vog_vdp_video_surface_destroy(video), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_bitmap_surface_destroy(bitmap), VDP_STATUS_OK);
    EXPECT_LT(qvemu::LiveAllocations(), allocations);
    EXPECT_EQ(vog_vdp_video_surface_destroy(video), VDP_STATUS_OK);  // gone: nothing happens
}

TEST_F(SurfaceTest, Yv12PutWritesNv12AndReplacesTheDecodeTarget)
{
    VdpVideoSurface video = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 64, 32, &video),
              VDP_STATUS_OK);
    std::vector<uint8_t> y(64 * 32, 0x10), v(32 * 16, 0xC0), u(32 * 16, 0x80);
    y[0] = 0x55;
    const void* planes[3] = {y.data(), v.data(), u.data()};
    const uint32_t pitches[3] = {64, 32, 32};
    ASSERT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, planes, pitches),
              VDP_STATUS_OK);
    EXPECT_EQ(Record(video)->decode_target, 0);
    uint32_t pitch = 0;
    std::vector<uint8_t> b = Bytes(video, 48, &pitch);
    ASSERT_GE(pitch, 64u);
    EXPECT_EQ(b[0], 0x55);
    EXPECT_EQ(b[31 * pitch + 63], 0x10);
    EXPECT_EQ(b[32 * pitch + 0], 0x80);  // U at even bytes
    EXPECT_EQ(b[32 * pitch + 1], 0xC0);  // V at odd bytes
    EXPECT_EQ(b[47 * pitch + 63], 0xC0);
    // Only YV12; a missing plane and null arrays are refused.
    EXPECT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_NV12, planes, pitches),
              VDP_STATUS_ERROR);
    const void* two[3] = {y.data(), nullptr, u.data()};
    EXPECT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, two, pitches),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, nullptr, pitches),
              VDP_STATUS_INVALID_POINTER);
    // Get-bits is refused.
    void* dst[3] = {y.data(), v.data(), u.data()};
    EXPECT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, dst, pitches),
              VDP_STATUS_ERROR);
}

TEST_F(SurfaceTest, Yv12IntoAnotherChromaTypeIsRefusedBeforeWriting)
{
    VdpVideoSurface video = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_422, 32, 16, &video),
              VDP_STATUS_OK);
    uint32_t pitch = 0;
    std::vector<uint8_t> before = Bytes(video, 16, &pitch);
    std::vector<uint8_t> y(32 * 16, 0x77), c(16 * 8, 0x77);
    const void* planes[3] = {y.data(), c.data(), c.data()};
    const uint32_t pitches[3] = {32, 16, 16};
    EXPECT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, planes, pitches),
              VDP_STATUS_ERROR);
    EXPECT_EQ(Bytes(video, 16, &pitch), before);
}

TEST_F(SurfaceTest, BitmapPutsClipAndConvert)
{
    VdpBitmapSurface bitmap = 0;
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, 32, 8, 0, &bitmap),
              VDP_STATUS_OK);
    // A rectangle reaching far beyond the surface copies the surface's part.
    std::vector<uint8_t> src(64 * 4 * 16);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i);
    const void* data[1] = {src.data()};
    const uint32_t pitches[1] = {64 * 4};
    VdpRect huge{0, 0, 8192, 8192};
    ASSERT_EQ(vog_vdp_bitmap_surface_put_bits_native(bitmap, data, pitches, &huge), VDP_STATUS_OK);
    uint32_t pitch = 0;
    std::vector<uint8_t> b = Bytes(bitmap, 8, &pitch);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[7 * pitch + 31 * 4 + 3], src[7 * 256 + 31 * 4 + 3]);
    // Bad rectangles and sources are refused; an empty one draws nothing.
    VdpRect inverted{8, 0, 4, 4};
    EXPECT_EQ(vog_vdp_bitmap_surface_put_bits_native(bitmap, data, pitches, &inverted),
              VDP_STATUS_ERROR);
    VdpRect outside{33, 0, 40, 4};
    EXPECT_EQ(vog_vdp_bitmap_surface_put_bits_native(bitmap, data, pitches, &outside),
              VDP_STATUS_ERROR);
    VdpRect empty{4, 4, 4, 8};
    EXPECT_EQ(vog_vdp_bitmap_surface_put_bits_native(bitmap, data, pitches, &empty), VDP_STATUS_OK);
    const uint32_t zero[1] = {0};
    EXPECT_EQ(vog_vdp_bitmap_surface_put_bits_native(bitmap, data, zero, nullptr),
              VDP_STATUS_ERROR);

    VdpBitmapSurface a8 = 0;
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device_, VDP_RGBA_FORMAT_A8, 4, 1, 0, &a8),
              VDP_STATUS_OK);
    const uint8_t alpha[4] = {0x80, 0, 0xFF, 1};
    const void* adata[1] = {alpha};
    const uint32_t apitch[1] = {4};
    ASSERT_EQ(vog_vdp_bitmap_surface_put_bits_native(a8, adata, apitch, nullptr), VDP_STATUS_OK);
    b = Bytes(a8, 1, &pitch);
    const uint8_t want[8] = {0x80, 0x80, 0x80, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(b.data(), want, 8), 0);
    // A video surface is not a bitmap.
    VdpVideoSurface video = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 16, 16, &video),
              VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_bitmap_surface_put_bits_native(video, adata, apitch, nullptr),
              VDP_STATUS_ERROR);
}

}  // namespace
