// The VPP road end to end: an NV12 frame put into a video surface, mixed into
// an output surface by the chip device's VPP blit on the stand-in's VPP
// model, and read back as RGB.
#include "vdpau_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/plat_temp_dir.h"
#include "vog_log.h"

#include <cmath>
#include <string>
#include <vector>

#include "vog_chipdev.h"

namespace {

using qvtest::VdpauTest;

struct Rgb {
    int r, g, b;
};

// Limited-range BT.601, the conversion of a standard-definition frame.
uint8_t Clamp8(double v)
{
    return uint8_t(std::lround(std::min(255.0, std::max(0.0, v))));
}
void ToYuv(Rgb c, uint8_t* y, uint8_t* u, uint8_t* v)
{
    *y = Clamp8(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b);
    *u = Clamp8(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b);
    *v = Clamp8(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b);
}

const Rgb kBars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                      {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
const Rgb kSolid = {40, 180, 90};

#define EXPECT_NEAR_RGB(got, want)                \
    do {                                          \
        EXPECT_NEAR((got).r, (want).r, 2);        \
        EXPECT_NEAR((got).g, (want).g, 2);        \
        EXPECT_NEAR((got).b, (want).b, 2);        \
    } while (0)

class VppRoadTest : public VdpauTest {
protected:
    void SetUp() override
    {
        VdpauTest::SetUp();
        Open();
    }
    void Open()
    {
        device_ = NewDevice();
        drv_ = Driver(device_);
        ASSERT_NE(drv_, nullptr);
        // The mixer record alone: a progressive frame needs no video process
        // device.
        mixer_ = FakeRecord<VOG_OBJECT_MIXER>(VOG_OBJECT_TYPE_MIXER, device_);
    }
    static VOG_VDPAU_SURFACE_HANDLE* Record(uint32_t handle)
    {
        void* rec = nullptr;
        g_obj_heap->find_object_handle(&rec, int(handle));
        return static_cast<VOG_OBJECT_SURFACE*>(rec)->surface;
    }
    // A frame of 8 bars, or one colour, as YV12.
    VdpVideoSurface Frame(uint32_t w, uint32_t h, bool bars)
    {
        VdpVideoSurface video = VDP_INVALID_HANDLE;
        EXPECT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, w, h, &video),
                  VDP_STATUS_OK);
        std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t cy, cu, cv;
                ToYuv(bars ? kBars[x * 8 / w] : kSolid, &cy, &cu, &cv);
                y[row * w + x] = cy;
                u[(row / 2) * (w / 2) + x / 2] = cu;
                v[(row / 2) * (w / 2) + x / 2] = cv;
            }
        const void* planes[3] = {y.data(), v.data(), u.data()};
        const uint32_t pitches[3] = {w, w / 2, w / 2};
        EXPECT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, planes,
                                                        pitches),
                  VDP_STATUS_OK);
        return video;
    }
    // The output surface's pixel (B8G8R8A8 in memory: B, G, R, A).
    Rgb Pixel(VdpOutputSurface out, uint32_t x, uint32_t y)
    {
        void* data = nullptr;
        uint32_t pitch = 0;
        void* resource = Record(out)->resource;
        EXPECT_EQ(vog_chipdev_lock(drv_->block, resource, 0, &data, &pitch), 0);
        if (!data)
            return Rgb{-1, -1, -1};
        const uint8_t* p = static_cast<uint8_t*>(data) + uint64_t(y) * pitch + x * 4;
        Rgb c{p[2], p[1], p[0]};
        vog_chipdev_unlock(drv_->block, resource, 0);
        return c;
    }
    VdpStatus Render(VdpVideoSurface video, VdpOutputSurface out)
    {
        return vog_vdp_video_mixer_render(mixer_, VDP_INVALID_HANDLE, nullptr,
                                          VDP_VIDEO_MIXER_PICTURE_STRUCTURE_FRAME, 0, nullptr,
                                          video, 0, nullptr, nullptr, out, nullptr, nullptr, 0,
                                          nullptr);
    }
    // A solid frame and then 8 bars rendered into a new output surface, each
    // read back as its RGB.
    void RenderSolidAndBars()
    {
        const uint32_t w = 128, h = 64;
        VdpOutputSurface out = VDP_INVALID_HANDLE;
        ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, w, h, &out),
                  VDP_STATUS_OK);
        VdpVideoSurface solid = Frame(w, h, false);
        ASSERT_EQ(Render(solid, out), VDP_STATUS_OK);
        for (uint32_t y : {0u, h / 2, h - 1})
            for (uint32_t x : {0u, w / 2, w - 1}) {
                SCOPED_TRACE(testing::Message() << "solid at " << x << "," << y);
                EXPECT_NEAR_RGB(Pixel(out, x, y), kSolid);
            }
        VdpVideoSurface bars = Frame(w, h, true);
        ASSERT_EQ(Render(bars, out), VDP_STATUS_OK);
        for (int i = 0; i < 8; ++i) {
            // The middle of each bar, away from the filter's reach over an edge.
            SCOPED_TRACE(testing::Message() << "bar " << i);
            EXPECT_NEAR_RGB(Pixel(out, uint32_t(i) * w / 8 + w / 16, h / 2), kBars[i]);
        }
        EXPECT_EQ(vog_vdp_video_surface_destroy(solid), VDP_STATUS_OK);
        EXPECT_EQ(vog_vdp_video_surface_destroy(bars), VDP_STATUS_OK);
        EXPECT_EQ(vog_vdp_output_surface_destroy(out), VDP_STATUS_OK);
    }
    VdpDevice device_ = 0;
    vog_vdpau_drv* drv_ = nullptr;
    uint32_t mixer_ = 0;
};

TEST_F(VppRoadTest, ANewOutputSurfaceIsBlack)
{
    VdpOutputSurface out = VDP_INVALID_HANDLE;
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, 64, 32, &out),
              VDP_STATUS_OK);
    EXPECT_NEAR_RGB(Pixel(out, 0, 0), (Rgb{0, 0, 0}));
    EXPECT_NEAR_RGB(Pixel(out, 63, 31), (Rgb{0, 0, 0}));
    EXPECT_EQ(vog_vdp_output_surface_destroy(out), VDP_STATUS_OK);
    DropFakes();
}

TEST_F(VppRoadTest, SolidAndBarFramesArriveAsTheirRgb)
{
    RenderSolidAndBars();
    DropFakes();
}

// An up-scale beyond what one blit takes goes through the driver's
// intermediate surface, kept for the next frame.
TEST_F(VppRoadTest, AnUpScaleBeyondOneBlitTakesTwoPasses)
{
    const uint32_t w = 16, h = 16, ow = 21 * w, oh = 21 * h;
    VdpOutputSurface out = VDP_INVALID_HANDLE;
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, ow, oh, &out),
              VDP_STATUS_OK);
    VdpVideoSurface solid = Frame(w, h, false);
    ASSERT_EQ(Render(solid, out), VDP_STATUS_OK);
    ASSERT_NE(drv_->vpp_surface, nullptr);
    EXPECT_EQ(drv_->vpp_surface_width, 20 * w);
    EXPECT_EQ(drv_->vpp_surface_height, 20 * h);
    EXPECT_EQ(drv_->vpp_surface_state, 2u);
    for (uint32_t y : {0u, oh / 2, oh - 1})
        for (uint32_t x : {0u, ow / 2, ow - 1}) {
            SCOPED_TRACE(testing::Message() << "at " << x << "," << y);
            EXPECT_NEAR_RGB(Pixel(out, x, y), kSolid);
        }
    EXPECT_EQ(vog_vdp_video_surface_destroy(solid), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_output_surface_destroy(out), VDP_STATUS_OK);
    DropFakes();
}

// Output renders on the engine, read back through the native get: a
// render without a source fills with its colour (every component 1.0 times
// the colour), rectangles beyond the surfaces are clipped, and R8G8B8A8
// surfaces render both ways with their channels in place.
TEST_F(VppRoadTest, OutputRendersFillClipAndTakeBothByteOrders)
{
    const uint32_t w = 64, h = 48;
    auto read = [&](VdpOutputSurface s) {
        std::vector<uint8_t> px(w * h * 4);
        void* d[1] = {px.data()};
        const uint32_t p[1] = {w * 4};
        EXPECT_EQ(vog_vdp_output_surface_get_bits_native(s, nullptr, d, p), VDP_STATUS_OK);
        return px;
    };
    auto at = [&](const std::vector<uint8_t>& px, uint32_t x, uint32_t y) {
        const uint8_t* p = &px[(y * w + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    VdpOutputSurface bgra = VDP_INVALID_HANDLE, rgba = VDP_INVALID_HANDLE;
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, w, h, &bgra),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_R8G8B8A8, w, h, &rgba),
              VDP_STATUS_OK);

    // Fills: a colour in a rect (reaching past the surface: clipped), white
    // without colours.
    const VdpColor colour{0.25f, 0.5f, 1.0f, 1.0f};
    VdpRect part{40, 30, 1000, 1000};
    ASSERT_EQ(vog_vdp_output_surface_render_output_surface(bgra, &part, VDP_INVALID_HANDLE, nullptr,
                                                           &colour, nullptr, 0),
              VDP_STATUS_OK);
    std::vector<uint8_t> px = read(bgra);
    EXPECT_EQ(at(px, 40, 30), (std::vector<int>{255, 128, 64, 255}));  // B, G, R, A
    EXPECT_EQ(at(px, 63, 47), (std::vector<int>{255, 128, 64, 255}));
    EXPECT_EQ(at(px, 39, 30), (std::vector<int>{0, 0, 0, 255}));
    ASSERT_EQ(vog_vdp_output_surface_render_output_surface(rgba, nullptr, VDP_INVALID_HANDLE,
                                                           nullptr, nullptr, nullptr, 0),
              VDP_STATUS_OK);
    px = read(rgba);
    EXPECT_EQ(at(px, 0, 0), (std::vector<int>{255, 255, 255, 255}));

    // B8G8R8A8 into R8G8B8A8 and back: the channels keep their meaning.
    std::vector<uint8_t> src(w * h * 4);
    for (size_t i = 0; i < src.size(); i += 4) {
        src[i] = 10;      // B
        src[i + 1] = 20;  // G
        src[i + 2] = 30;  // R
        src[i + 3] = 255;
    }
    const void* in[1] = {src.data()};
    const uint32_t ip[1] = {w * 4};
    ASSERT_EQ(vog_vdp_output_surface_put_bits_native(bgra, in, ip, nullptr), VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_output_surface_render_output_surface(rgba, nullptr, bgra, nullptr, nullptr,
                                                           nullptr, 0),
              VDP_STATUS_OK);
    px = read(rgba);
    EXPECT_EQ(at(px, 10, 10), (std::vector<int>{30, 20, 10, 255}));  // R, G, B, A
    ASSERT_EQ(vog_vdp_output_surface_render_output_surface(bgra, nullptr, VDP_INVALID_HANDLE,
                                                           nullptr, nullptr, nullptr, 0),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_output_surface_render_output_surface(bgra, nullptr, rgba, nullptr, nullptr,
                                                           nullptr, 0),
              VDP_STATUS_OK);
    px = read(bgra);
    EXPECT_EQ(at(px, 10, 10), (std::vector<int>{10, 20, 30, 255}));

    // Bitmap renders (copies here) take the render's colour: an A8 bitmap
    // is the colour with its alpha; an RGBA one is multiplied by it.
    VdpBitmapSurface a8 = VDP_INVALID_HANDLE, rgb = VDP_INVALID_HANDLE;
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device_, VDP_RGBA_FORMAT_A8, 16, 8, 0, &a8),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, 16, 8, 0, &rgb),
              VDP_STATUS_OK);
    std::vector<uint8_t> alpha(16 * 8, 0x80);
    const void* ain[1] = {alpha.data()};
    const uint32_t ap[1] = {16};
    ASSERT_EQ(vog_vdp_bitmap_surface_put_bits_native(a8, ain, ap, nullptr), VDP_STATUS_OK);
    const void* rin[1] = {src.data()};
    const uint32_t rp[1] = {w * 4};
    ASSERT_EQ(vog_vdp_bitmap_surface_put_bits_native(rgb, rin, rp, nullptr), VDP_STATUS_OK);
    const VdpColor orange{1.0f, 0.5f, 0.0f, 1.0f}, half{0.5f, 0.5f, 0.5f, 1.0f};
    VdpRect left{0, 0, 16, 8}, right{16, 0, 32, 8};
    ASSERT_EQ(vog_vdp_output_surface_render_bitmap_surface(bgra, &left, a8, nullptr, &orange,
                                                           nullptr, 0),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_output_surface_render_bitmap_surface(bgra, &right, rgb, nullptr, &half,
                                                           nullptr, 0),
              VDP_STATUS_OK);
    px = read(bgra);
    EXPECT_EQ(at(px, 4, 4), (std::vector<int>{0, 128, 255, 0x80}));
    EXPECT_EQ(at(px, 20, 4), (std::vector<int>{5, 10, 15, 255}));
    EXPECT_EQ(vog_vdp_bitmap_surface_destroy(a8), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_bitmap_surface_destroy(rgb), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_output_surface_destroy(bgra), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_output_surface_destroy(rgba), VDP_STATUS_OK);
    DropFakes();
}

// Every field render draws at once, whatever the order of the fields and
// whether a pairing field ever comes (MPlayer renders only some of them on
// put-bits surfaces, whose field order nobody set), and each output so drawn
// is shown; a destroyed output leaves nothing behind.
TEST_F(VppRoadTest, EveryFieldRenderDrawsItsField)
{
    const uint32_t w = 64, h = 32;
    VdpVideoSurface solid = Frame(w, h, false);
    const VdpVideoMixerPictureStructure order[] = {VDP_VIDEO_MIXER_PICTURE_STRUCTURE_BOTTOM_FIELD,
                                                   VDP_VIDEO_MIXER_PICTURE_STRUCTURE_BOTTOM_FIELD,
                                                   VDP_VIDEO_MIXER_PICTURE_STRUCTURE_TOP_FIELD};
    for (VdpVideoMixerPictureStructure field : order) {
        VdpOutputSurface out = VDP_INVALID_HANDLE;
        ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, w, h, &out),
                  VDP_STATUS_OK);
        EXPECT_EQ(vog_vdp_video_mixer_render(mixer_, VDP_INVALID_HANDLE, nullptr, field, 0,
                                             nullptr, solid, 0, nullptr, nullptr, out, nullptr,
                                             nullptr, 0, nullptr),
                  VDP_STATUS_OK);
        // The field's picture, not the black of a new surface.
        EXPECT_NEAR_RGB(Pixel(out, w / 2, h / 2), kSolid);
        EXPECT_EQ(vog_vdp_output_surface_destroy(out), VDP_STATUS_OK);
    }
    EXPECT_EQ(vog_vdp_video_surface_destroy(solid), VDP_STATUS_OK);
    DropFakes();
}

// TRB1 blends bitmaps into an output surface's shadow: the shadow and the
// resource stay in step, so neither a blend nor a later write is lost when
// the surface is read or presented.
class Trb1RoadTest : public VppRoadTest {
protected:
    void SetUp() override
    {
        VdpauTest::SetUp();
        UseConfig(Trb1());
        Open();
    }
};

TEST_F(Trb1RoadTest, TheShadowOfA3dBlendStaysInStepWithTheSurface)
{
    const uint32_t w = 32, h = 16;
    VdpOutputSurface out = VDP_INVALID_HANDLE;
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, w, h, &out),
              VDP_STATUS_OK);
    ASSERT_NE(Record(out)->shadow, nullptr);
    VdpBitmapSurface bitmap = VDP_INVALID_HANDLE;
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, w, h, 0, &bitmap),
              VDP_STATUS_OK);
    VdpOutputSurfaceRenderBlendState blend{};
    blend.struct_version = VDP_OUTPUT_SURFACE_RENDER_BLEND_STATE_VERSION;
    blend.blend_factor_source_color = VDP_OUTPUT_SURFACE_RENDER_BLEND_FACTOR_SRC_ALPHA;
    blend.blend_factor_destination_color =
        VDP_OUTPUT_SURFACE_RENDER_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    auto get = [&]() {
        std::vector<uint8_t> px(w * h * 4);
        void* d[1] = {px.data()};
        const uint32_t p[1] = {w * 4};
        EXPECT_EQ(vog_vdp_output_surface_get_bits_native(out, nullptr, d, p), VDP_STATUS_OK);
        return px;
    };
    // A blend goes into the shadow; a read gives the blended picture.
    ASSERT_EQ(vog_vdp_output_surface_render_bitmap_surface(out, nullptr, bitmap, nullptr, nullptr,
                                                           &blend, 0),
              VDP_STATUS_OK);
    EXPECT_EQ(Record(out)->shadow_newest, 1u);
    const std::vector<uint8_t> blended = get();
    EXPECT_EQ(Record(out)->shadow_newest, 0u);
    // A second blend, then a native put: the put lands on the blended
    // picture and stays (nothing older is copied over it later).
    ASSERT_EQ(vog_vdp_output_surface_render_bitmap_surface(out, nullptr, bitmap, nullptr, nullptr,
                                                           &blend, 0),
              VDP_STATUS_OK);
    std::vector<uint8_t> row(w * 4, 0x5A);
    const void* in[1] = {row.data()};
    const uint32_t ip[1] = {w * 4};
    VdpRect first_row{0, 0, w, 1};
    ASSERT_EQ(vog_vdp_output_surface_put_bits_native(out, in, ip, &first_row), VDP_STATUS_OK);
    EXPECT_EQ(Record(out)->shadow_newest, 0u);
    const std::vector<uint8_t> now = get();
    EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + w * 4), row);
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + w * 4, now.end()),
              std::vector<uint8_t>(blended.begin() + w * 4, blended.end()));
    EXPECT_EQ(vog_vdp_bitmap_surface_destroy(bitmap), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_output_surface_destroy(out), VDP_STATUS_OK);
    DropFakes();
}

// A mixer render whose destination reaches past the output surface, and
// whose source reaches past the video surface, draws the part inside.
TEST_F(VppRoadTest, MixerRectsBeyondTheSurfacesAreClipped)
{
    const uint32_t w = 64, h = 32;
    VdpOutputSurface out = VDP_INVALID_HANDLE;
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, w, h, &out),
              VDP_STATUS_OK);
    VdpVideoSurface solid = Frame(w, h, false);
    VdpRect source{0, 0, 2 * w, 2 * h};       // past the video surface
    VdpRect beyond{w / 2, h / 2, 2 * w, 2 * h};  // past the output surface
    ASSERT_EQ(vog_vdp_video_mixer_render(mixer_, VDP_INVALID_HANDLE, nullptr,
                                         VDP_VIDEO_MIXER_PICTURE_STRUCTURE_FRAME, 0, nullptr,
                                         solid, 0, nullptr, &source, out, nullptr, &beyond, 0,
                                         nullptr),
              VDP_STATUS_OK);
    EXPECT_NEAR_RGB(Pixel(out, w - 1, h - 1), kSolid);
    EXPECT_NEAR_RGB(Pixel(out, w / 2 + 2, h / 2 + 2), kSolid);
    EXPECT_NEAR_RGB(Pixel(out, w / 2 - 2, h / 2 - 2), (Rgb{0, 0, 0}));
    EXPECT_EQ(vog_vdp_video_surface_destroy(solid), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_output_surface_destroy(out), VDP_STATUS_OK);
    DropFakes();
}

// A real mixer on a device of either generation: the device made its video
// process device, the mixer takes it, and every VPP request of the render
// goes through the process device's blit.
class MixerRoadTest : public VppRoadTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        VdpauTest::SetUp();
        if (GetParam())
            UseConfig(Trb1());
        Open();
        DropFakes();
        ASSERT_EQ(vog_vdp_video_mixer_create(device_, 0, nullptr, 0, nullptr, nullptr, &mixer_),
                  VDP_STATUS_OK);
    }
    void TearDown() override
    {
        if (mixer_) {
            EXPECT_EQ(vog_vdp_video_mixer_destroy(mixer_), VDP_STATUS_OK);
        }
        VdpauTest::TearDown();
    }
};

TEST_P(MixerRoadTest, AMixerRendersNv12FramesThroughTheProcessDevice)
{
    ASSERT_NE(drv_->video_process_device, nullptr);
    EXPECT_EQ(vog_chipdev_chip_id(drv_->block), GetParam() ? 22u : 23u);
    RenderSolidAndBars();
}

// The colour matrix the client sets is the conversion: a 1920x1080 frame of
// eight YCbCr values rendered with the matrices of VdpGenerateCSCMatrix (and
// a procamp, and a matrix that maps everything to one colour) against the
// same float matrix applied in the test.
TEST_P(MixerRoadTest, TheMixerFollowsTheClientsColourMatrix)
{
    const uint32_t w = 1920, h = 1080;
    struct Yuv {
        uint8_t y, u, v;
    };
    const Yuv values[8] = {{180, 90, 200}, {16, 128, 128}, {235, 128, 128}, {81, 90, 240},
                           {145, 54, 34},  {41, 240, 110}, {110, 160, 60},  {200, 30, 150}};
    VdpVideoSurface video = VDP_INVALID_HANDLE;
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, w, h, &video),
              VDP_STATUS_OK);
    std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
    for (uint32_t row = 0; row < h; ++row)
        for (uint32_t x = 0; x < w; ++x) {
            const Yuv& c = values[x * 8 / w];
            y[row * w + x] = c.y;
            u[(row / 2) * (w / 2) + x / 2] = c.u;
            v[(row / 2) * (w / 2) + x / 2] = c.v;
        }
    const void* planes[3] = {y.data(), v.data(), u.data()};
    const uint32_t pitches[3] = {w, w / 2, w / 2};
    ASSERT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, planes, pitches),
              VDP_STATUS_OK);
    VdpOutputSurface out = VDP_INVALID_HANDLE;
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, w, h, &out),
              VDP_STATUS_OK);

    struct Case {
        const char* name;
        VdpColorStandard standard;
        VdpProcamp procamp;
    };
    const VdpProcamp plain{VDP_PROCAMP_VERSION, 0.0f, 1.0f, 1.0f, 0.0f};
    const Case cases[] = {
        {"BT.601", VDP_COLOR_STANDARD_ITUR_BT_601, plain},
        {"BT.709", VDP_COLOR_STANDARD_ITUR_BT_709, plain},
        {"SMPTE-240M", VDP_COLOR_STANDARD_SMPTE_240M, plain},
        {"BT.601 with a procamp", VDP_COLOR_STANDARD_ITUR_BT_601,
         VdpProcamp{VDP_PROCAMP_VERSION, 0.1f, 1.2f, 0.8f, 0.3f}},
        {"one colour", VDP_COLOR_STANDARD_ITUR_BT_601, plain},
    };
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    void* data[1] = {pixels.data()};
    const uint32_t pitch[1] = {w * 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VdpCSCMatrix m;
        VdpProcamp procamp = c.procamp;
        ASSERT_EQ(vog_vdp_generate_csc_matrix(&procamp, c.standard, &m), VDP_STATUS_OK);
        if (std::string(c.name) == "one colour") {
            const float one[3][4] = {{0, 0, 0, 1.0f}, {0, 0, 0, 0.5f}, {0, 0, 0, 0}};
            memcpy(m, one, sizeof m);
        }
        const VdpVideoMixerAttribute attr[1] = {VDP_VIDEO_MIXER_ATTRIBUTE_CSC_MATRIX};
        const void* value[1] = {&m};
        ASSERT_EQ(vog_vdp_video_mixer_set_attribute_values(mixer_, 1, attr, value), VDP_STATUS_OK);
        ASSERT_EQ(Render(video, out), VDP_STATUS_OK);
        ASSERT_EQ(vog_vdp_output_surface_get_bits_native(out, nullptr, data, pitch), VDP_STATUS_OK);
        for (int i = 0; i < 8; ++i) {
            const Yuv& in = values[i];
            const double yuv[4] = {in.y / 255.0, in.u / 255.0, in.v / 255.0, 1.0};
            int want[3];
            for (int r = 0; r < 3; ++r) {
                double acc = 0;
                for (int k = 0; k < 4; ++k)
                    acc += double(m[r][k]) * yuv[k];
                want[r] = int(std::lround(std::min(255.0, std::max(0.0, acc * 255.0))));
            }
            // The middle of each region, away from the filters' reach.
            const uint8_t* p = &pixels[(size_t(h / 2) * w + uint32_t(i) * w / 8 + w / 16) * 4];
            SCOPED_TRACE(testing::Message() << "region " << i);
            EXPECT_NEAR(p[2], want[0], 2);
            EXPECT_NEAR(p[1], want[1], 2);
            EXPECT_NEAR(p[0], want[2], 2);
        }
    }

    // Values beyond the fields are clamped to them, and the log says so.
    plat_test::TempDir dir;
    const int fd = open(dir.file("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const int32_t saved_syslog = g_log_to_syslog.exchange(0), saved_fd = g_log_fd.exchange(fd);
    const float wild[3][4] = {{9.0f, 0, 0, 0}, {0, 0, 0, 0.5f}, {0, 0, 0, -3.0f}};
    VdpCSCMatrix m;
    memcpy(m, wild, sizeof m);
    const VdpVideoMixerAttribute attr[1] = {VDP_VIDEO_MIXER_ATTRIBUTE_CSC_MATRIX};
    const void* value[1] = {&m};
    ASSERT_EQ(vog_vdp_video_mixer_set_attribute_values(mixer_, 1, attr, value), VDP_STATUS_OK);
    EXPECT_EQ(Render(video, out), VDP_STATUS_OK);
    g_log_fd.store(saved_fd);
    g_log_to_syslog.store(saved_syslog);
    close(fd);
    ASSERT_EQ(vog_vdp_output_surface_get_bits_native(out, nullptr, data, pitch), VDP_STATUS_OK);
    const uint8_t* p = &pixels[(size_t(h / 2) * w + w / 16) * 4];  // Y 180
    EXPECT_EQ(p[2], 255);  // as large as the field allows: still beyond 255
    EXPECT_NEAR(p[1], 128, 2);
    EXPECT_EQ(p[0], 0);
    std::ifstream log(dir.file("log"));
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("values of the colour matrix do not fit their fields; clamped."),
              std::string::npos)
        << text;

    EXPECT_EQ(vog_vdp_video_surface_destroy(video), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_output_surface_destroy(out), VDP_STATUS_OK);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, MixerRoadTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "Trb1" : "Trb2");
                         });

}  // namespace
