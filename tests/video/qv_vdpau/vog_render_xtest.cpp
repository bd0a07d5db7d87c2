// The mixer render and the output-surface renders up to the VPP request:
// field pairs, the surface kinds each render takes, empty rectangles. The
// requests themselves fail in this build (no VPP blit), which the entries
// report as 25.
#include "vdpau_fixture.h"

namespace {

using qvtest::VdpauTest;

class RenderTest : public VdpauTest {
protected:
    void SetUp() override
    {
        VdpauTest::SetUp();
        device_ = NewDevice();
        mixer_ = FakeRecord<VOG_OBJECT_MIXER>(VOG_OBJECT_TYPE_MIXER, device_);
    }
    // An output surface record (output surfaces are cleared by the VPP at
    // creation, so the API cannot make one here).
    uint32_t Output(VOG_VDPAU_SURFACE_HANDLE* s)
    {
        memset(s, 0, sizeof *s);
        s->width = 64;
        s->height = 48;
        s->mode = VOG_SURFACE_OUTPUT;
        s->resource = s;  // never dereferenced without the VPP blit
        s->last_video_rect[2] = 64;
        s->last_video_rect[3] = 48;
        VOG_OBJECT_SURFACE* rec = nullptr;
        uint32_t h = FakeRecord(VOG_OBJECT_TYPE_SURFACE, device_, &rec);
        rec->surface = s;
        return h;
    }
    VOG_VDPAU_SURFACE_HANDLE* Record(uint32_t handle)
    {
        void* rec = nullptr;
        g_obj_heap->find_object_handle(&rec, int(handle));
        return static_cast<VOG_OBJECT_SURFACE*>(rec)->surface;
    }
    VdpStatus Render(uint32_t structure, uint32_t video, uint32_t out)
    {
        return vog_vdp_video_mixer_render(mixer_, VDP_INVALID_HANDLE, nullptr,
                                          VdpVideoMixerPictureStructure(structure), 0,
                                          nullptr, video, 0, nullptr, nullptr, out, nullptr,
                                          nullptr, 0, nullptr);
    }
    VdpDevice device_ = 0;
    uint32_t mixer_ = 0;
};

// Handles: a bad background is never looked at; a bad video surface is.
TEST_F(RenderTest, TheMixerChecksItsVideoSurfaceButNotTheBackground)
{
    VOG_VDPAU_SURFACE_HANDLE o;
    uint32_t out = Output(&o);
    EXPECT_EQ(Render(VDP_VIDEO_MIXER_PICTURE_STRUCTURE_FRAME, VDP_INVALID_HANDLE, out),
              VDP_STATUS_INVALID_HANDLE);
    DropFakes();
}

TEST_F(RenderTest, OutputRendersTakeTheirKindsAndEmptyRectsDrawNothing)
{
    VOG_VDPAU_SURFACE_HANDLE o1, o2;
    uint32_t out1 = Output(&o1), out2 = Output(&o2);
    VdpBitmapSurface a8 = 0, rgba = 0;
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device_, VDP_RGBA_FORMAT_A8, 16, 16, 0, &a8),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device_, VDP_RGBA_FORMAT_R8G8B8A8, 16, 16, 0, &rgba),
              VDP_STATUS_OK);
    VdpVideoSurface video = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 16, 16, &video),
              VDP_STATUS_OK);
    // An empty rectangle succeeds without drawing, before any ratio.
    VdpRect empty{5, 5, 5, 10};
    EXPECT_EQ(vog_vdp_output_surface_render_bitmap_surface(out1, &empty, a8, nullptr, nullptr,
                                                           nullptr, 0),
              VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_output_surface_render_output_surface(out1, nullptr, out2, &empty, nullptr,
                                                           nullptr, 0),
              VDP_STATUS_OK);
    // Null rects mean the whole surfaces: a real request, which fails here.
    EXPECT_EQ(vog_vdp_output_surface_render_bitmap_surface(out1, nullptr, a8, nullptr, nullptr,
                                                           nullptr, 0),
              VDP_STATUS_ERROR);
    // Kinds a render does not take.
    EXPECT_EQ(vog_vdp_output_surface_render_bitmap_surface(out1, &empty, rgba, nullptr, nullptr,
                                                           nullptr, 0),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_output_surface_render_bitmap_surface(out1, &empty, video, nullptr, nullptr,
                                                           nullptr, 0),
              VDP_STATUS_INVALID_HANDLE);
    EXPECT_EQ(vog_vdp_output_surface_render_output_surface(out1, &empty, a8, nullptr, nullptr,
                                                           nullptr, 0),
              VDP_STATUS_INVALID_HANDLE);
    DropFakes();
}

}  // namespace
