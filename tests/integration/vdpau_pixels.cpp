// Blending, field renders and the half-turn flip on pixels, through the real
// libvdpau. Run in the main job's set-up (the GLX stand-in draws every
// presented frame into its window):
//   scripts/main-job.sh --no-setup vdpau_pixels
// Every step is read back with VdpOutputSurfaceGetBitsNative (and, after a
// present, from the window with XGetImage) and compared with a reference
// computed here, within 2 a channel:
//  - video: a solid Y'CbCr frame through VdpVideoMixerRender with the BT.601
//    matrix gives the colour of the matrix;
//  - an I8A8 subtitle (palette index by band, alpha rising across the
//    width, so every pixel has an alpha of its own) put with
//    VdpOutputSurfacePutBitsIndexed and composited with the source-alpha
//    blend over the video: palette * a + video * (1 - a);
//  - that frame presented: the window shows it;
//  - an A8 bitmap (alpha falling down the height) rendered with a colour
//    over the same surface: the bitmap's colour is 1.0 times the render's
//    colour, its alpha the bitmap's; then presented again: the window shows
//    both blends (on TRB1 the surface's shadow must stay in step with it);
//  - fields: a video surface whose top field is dark and bottom field light,
//    rendered as the top field and as the bottom field, gives every row of
//    that field's colour (no line of the other field);
//  - the half turn: an output surface of distinct pixels rendered with its
//    source rectangle's co-ordinates swapped on both axes, and with
//    VDP_OUTPUT_SURFACE_RENDER_ROTATE_180, gives the picture turned round.
// An argument (blend, fields or turn) runs only that part. Exits 0 after
// "vdpau_pixels: ok".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <vdpau/vdpau_x11.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {
constexpr const char* kProgram = "vdpau_pixels";
}  // namespace

#include "vdpau_client_util.h"

namespace {

constexpr uint32_t kWidth = 160, kHeight = 120;

struct Rgb {
    int r, g, b;
};
using Picture = std::vector<Rgb>;  // kWidth x kHeight, row by row

// BT.601 studio range to RGB.
Rgb ToRgb(int y, int u, int v)
{
    constexpr double kKr = 0.299, kKb = 0.114, kKg = 1 - kKr - kKb;
    double l = (y - 16) * 255.0 / 219, cb = (u - 128) * 255.0 / 112, cr = (v - 128) * 255.0 / 112;
    auto q = [](double x) { return int(std::lround(x < 0 ? 0 : x > 255 ? 255 : x)); };
    return {q(l + (1 - kKr) * cr), q(l - (1 - kKb) * kKb / kKg * cb - (1 - kKr) * kKr / kKg * cr),
            q(l + (1 - kKb) * cb)};
}

// The source-alpha blend of one channel, a in 0..1.
int Blend(double src, double dst, double a)
{
    return int(std::lround(src * a + dst * (1 - a)));
}

// Compares a picture with its reference, within 2 a channel; prints the
// first few pixels off. Returns the number of pixels off.
int Compare(const char* what, const Picture& got, const Picture& want)
{
    int wrong = 0;
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        const Rgb& g = got[i];
        const Rgb& w = want[i];
        if (std::abs(g.r - w.r) > 2 || std::abs(g.g - w.g) > 2 || std::abs(g.b - w.b) > 2) {
            if (wrong++ < 5)
                fprintf(stderr, "vdpau_pixels: %s: pixel %u,%u is %d %d %d, not %d %d %d\n", what, i % kWidth,
                        i / kWidth, g.r, g.g, g.b, w.r, w.g, w.b);
        }
    }
    if (wrong)
        fprintf(stderr, "vdpau_pixels: %s: %d pixels off\n", what, wrong);
    return wrong;
}

VdpOutputSurfaceGetBitsNative* g_get_native = nullptr;

// An output surface (B8G8R8A8) read back.
Picture ReadBack(VdpOutputSurface s)
{
    std::vector<uint8_t> bgra(kWidth * kHeight * 4);
    void* data[1] = {bgra.data()};
    const uint32_t pitch[1] = {kWidth * 4};
    REQUIRE(g_get_native(s, nullptr, data, pitch));
    Picture p(kWidth * kHeight);
    for (uint32_t i = 0; i < kWidth * kHeight; ++i)
        p[i] = {bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4]};
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    auto part = [&](const char* name) { return argc < 2 || strcmp(argv[1], name) == 0; };
    const char* record = getenv("QV_GLX_PROXY_RECORD");
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy || !record) {
        fputs("vdpau_pixels: no display or no QV_GLX_PROXY_RECORD (run it through scripts/main-job.sh)\n", stderr);
        return 1;
    }
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(dpy, win);
    XSync(dpy, False);

    REQUIRE(vdp_device_create_x11(dpy, DefaultScreen(dpy), &g_device, &g_gpa));
    auto target_create = Get<VdpPresentationQueueTargetCreateX11>(VDP_FUNC_ID_PRESENTATION_QUEUE_TARGET_CREATE_X11);
    auto target_destroy = Get<VdpPresentationQueueTargetDestroy>(VDP_FUNC_ID_PRESENTATION_QUEUE_TARGET_DESTROY);
    auto queue_create = Get<VdpPresentationQueueCreate>(VDP_FUNC_ID_PRESENTATION_QUEUE_CREATE);
    auto queue_destroy = Get<VdpPresentationQueueDestroy>(VDP_FUNC_ID_PRESENTATION_QUEUE_DESTROY);
    auto queue_display = Get<VdpPresentationQueueDisplay>(VDP_FUNC_ID_PRESENTATION_QUEUE_DISPLAY);
    auto video_create = Get<VdpVideoSurfaceCreate>(VDP_FUNC_ID_VIDEO_SURFACE_CREATE);
    auto video_destroy = Get<VdpVideoSurfaceDestroy>(VDP_FUNC_ID_VIDEO_SURFACE_DESTROY);
    auto video_put = Get<VdpVideoSurfacePutBitsYCbCr>(VDP_FUNC_ID_VIDEO_SURFACE_PUT_BITS_Y_CB_CR);
    auto output_create = Get<VdpOutputSurfaceCreate>(VDP_FUNC_ID_OUTPUT_SURFACE_CREATE);
    auto output_destroy = Get<VdpOutputSurfaceDestroy>(VDP_FUNC_ID_OUTPUT_SURFACE_DESTROY);
    auto output_put_native = Get<VdpOutputSurfacePutBitsNative>(VDP_FUNC_ID_OUTPUT_SURFACE_PUT_BITS_NATIVE);
    auto output_put_indexed = Get<VdpOutputSurfacePutBitsIndexed>(VDP_FUNC_ID_OUTPUT_SURFACE_PUT_BITS_INDEXED);
    auto render_output = Get<VdpOutputSurfaceRenderOutputSurface>(VDP_FUNC_ID_OUTPUT_SURFACE_RENDER_OUTPUT_SURFACE);
    auto render_bitmap = Get<VdpOutputSurfaceRenderBitmapSurface>(VDP_FUNC_ID_OUTPUT_SURFACE_RENDER_BITMAP_SURFACE);
    auto bitmap_create = Get<VdpBitmapSurfaceCreate>(VDP_FUNC_ID_BITMAP_SURFACE_CREATE);
    auto bitmap_destroy = Get<VdpBitmapSurfaceDestroy>(VDP_FUNC_ID_BITMAP_SURFACE_DESTROY);
    auto bitmap_put = Get<VdpBitmapSurfacePutBitsNative>(VDP_FUNC_ID_BITMAP_SURFACE_PUT_BITS_NATIVE);
    auto mixer_destroy = Get<VdpVideoMixerDestroy>(VDP_FUNC_ID_VIDEO_MIXER_DESTROY);
    auto mixer_render = Get<VdpVideoMixerRender>(VDP_FUNC_ID_VIDEO_MIXER_RENDER);
    auto device_destroy = Get<VdpDeviceDestroy>(VDP_FUNC_ID_DEVICE_DESTROY);
    g_get_native = Get<VdpOutputSurfaceGetBitsNative>(VDP_FUNC_ID_OUTPUT_SURFACE_GET_BITS_NATIVE);

    VdpPresentationQueueTarget target = VDP_INVALID_HANDLE;
    REQUIRE(target_create(g_device, win, &target));
    VdpPresentationQueue queue = VDP_INVALID_HANDLE;
    REQUIRE(queue_create(g_device, target, &queue));
    VdpVideoSurface video = VDP_INVALID_HANDLE;
    REQUIRE(video_create(g_device, VDP_CHROMA_TYPE_420, kWidth, kHeight, &video));

    VdpVideoMixer mixer = MakeBt601Mixer(kWidth, kHeight);

    // A YV12 frame whose even (top field) rows have luma yTop and odd rows
    // yBottom; one chroma for both.
    auto put_video = [&](int yTop, int yBottom, int u, int v) {
        std::vector<uint8_t> y(kWidth * kHeight), cb(kWidth / 2 * kHeight / 2, uint8_t(u)),
            cr(cb.size(), uint8_t(v));
        for (uint32_t row = 0; row < kHeight; ++row)
            memset(&y[row * kWidth], row % 2 ? yBottom : yTop, kWidth);
        const void* planes[3] = {y.data(), cr.data(), cb.data()};  // YV12: Y, V, U
        const uint32_t pitches[3] = {kWidth, kWidth / 2, kWidth / 2};
        REQUIRE(video_put(video, VDP_YCBCR_FORMAT_YV12, planes, pitches));
    };
    const VdpOutputSurfaceRenderBlendState sourceAlpha = {
        VDP_OUTPUT_SURFACE_RENDER_BLEND_STATE_VERSION,
        VDP_OUTPUT_SURFACE_RENDER_BLEND_FACTOR_SRC_ALPHA,
        VDP_OUTPUT_SURFACE_RENDER_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VDP_OUTPUT_SURFACE_RENDER_BLEND_FACTOR_ONE,
        VDP_OUTPUT_SURFACE_RENDER_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VDP_OUTPUT_SURFACE_RENDER_BLEND_EQUATION_ADD,
        VDP_OUTPUT_SURFACE_RENDER_BLEND_EQUATION_ADD,
        {0, 0, 0, 0}};
    int failures = 0;
    int shown = 0;
    // Presents a surface and compares the window with the reference.
    auto present = [&](const char* what, VdpOutputSurface s, const Picture& want) {
        // One frame a vertical blank: the next present a blank or more later.
        if (shown > 0)
            usleep(50 * 1000);
        REQUIRE(queue_display(queue, s, 0, 0, 0));
        ++shown;
        for (int i = 0; i < 600 && FramesDrawn(record) < shown; ++i)
            usleep(50 * 1000);
        if (FramesDrawn(record) < shown) {
            fprintf(stderr, "vdpau_pixels: %s: the stand-in did not draw the frame\n", what);
            exit(1);
        }
        XImage* image = XGetImage(dpy, win, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!image) {
            fprintf(stderr, "vdpau_pixels: %s: XGetImage failed\n", what);
            exit(1);
        }
        Picture got(kWidth * kHeight);
        for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
            unsigned long p = XGetPixel(image, int(i % kWidth), int(i / kWidth));
            got[i] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
        }
        XDestroyImage(image);
        failures += Compare(what, got, want) != 0;
    };

    VdpOutputSurface out = VDP_INVALID_HANDLE;
    REQUIRE(output_create(g_device, VDP_RGBA_FORMAT_B8G8R8A8, kWidth, kHeight, &out));
    // The video.
    const int vy = 110, vu = 90, vv = 170;
    Picture want(kWidth * kHeight, ToRgb(vy, vu, vv));
    if (part("blend")) {
        put_video(vy, vy, vu, vv);
        REQUIRE(mixer_render(mixer, VDP_INVALID_HANDLE, nullptr, VDP_VIDEO_MIXER_PICTURE_STRUCTURE_FRAME, 0, nullptr,
                             video, 0, nullptr, nullptr, out, nullptr, nullptr, 0, nullptr));
        failures += Compare("video", ReadBack(out), want) != 0;

        // The I8A8 subtitle: four palette bands down the height, alpha
        // rising across the width.
        {
            const uint8_t palette[4][3] = {{250, 250, 250}, {20, 200, 240}, {255, 40, 30}, {10, 10, 10}};  // R G B
            uint32_t table[256] = {};
            for (int i = 0; i < 4; ++i)
                table[i] = uint32_t(palette[i][0]) << 16 | uint32_t(palette[i][1]) << 8 | palette[i][2];
            std::vector<uint8_t> ia(kWidth * kHeight * 2);
            for (uint32_t row = 0; row < kHeight; ++row)
                for (uint32_t x = 0; x < kWidth; ++x) {
                    uint32_t index = row * 4 / kHeight, alpha = x * 255 / (kWidth - 1);
                    ia[(row * kWidth + x) * 2] = uint8_t(index);
                    ia[(row * kWidth + x) * 2 + 1] = uint8_t(alpha);
                    Rgb& w = want[row * kWidth + x];
                    const double a = alpha / 255.0;
                    w = {Blend(palette[index][0], w.r, a), Blend(palette[index][1], w.g, a),
                         Blend(palette[index][2], w.b, a)};
                }
            VdpOutputSurface sub = VDP_INVALID_HANDLE;
            REQUIRE(output_create(g_device, VDP_RGBA_FORMAT_B8G8R8A8, kWidth, kHeight, &sub));
            const void* data[1] = {ia.data()};
            const uint32_t pitch[1] = {kWidth * 2};
            REQUIRE(output_put_indexed(sub, VDP_INDEXED_FORMAT_I8A8, data, pitch, nullptr,
                                       VDP_COLOR_TABLE_FORMAT_B8G8R8X8, table));
            REQUIRE(render_output(out, nullptr, sub, nullptr, nullptr, &sourceAlpha, 0));
            failures += Compare("I8A8 subtitle over the video", ReadBack(out), want) != 0;
            present("I8A8 subtitle presented", out, want);
            REQUIRE(output_destroy(sub));
        }

        // The A8 bitmap with a colour, over the same surface, presented again.
        {
            const VdpColor colour = {1.0f, 0.5f, 0.25f, 0.75f};
            std::vector<uint8_t> a8(kWidth * kHeight);
            for (uint32_t row = 0; row < kHeight; ++row)
                for (uint32_t x = 0; x < kWidth; ++x) {
                    uint32_t alpha = (kHeight - 1 - row) * 255 / (kHeight - 1);
                    a8[row * kWidth + x] = uint8_t(alpha);
                    Rgb& w = want[row * kWidth + x];
                    const double a = alpha / 255.0 * colour.alpha;
                    w = {Blend(255 * colour.red, w.r, a), Blend(255 * colour.green, w.g, a),
                         Blend(255 * colour.blue, w.b, a)};
                }
            VdpBitmapSurface bitmap = VDP_INVALID_HANDLE;
            REQUIRE(bitmap_create(g_device, VDP_RGBA_FORMAT_A8, kWidth, kHeight, VDP_FALSE, &bitmap));
            const void* data[1] = {a8.data()};
            const uint32_t pitch[1] = {kWidth};
            REQUIRE(bitmap_put(bitmap, data, pitch, nullptr));
            REQUIRE(render_bitmap(out, nullptr, bitmap, nullptr, &colour, &sourceAlpha, 0));
            failures += Compare("A8 bitmap with a colour", ReadBack(out), want) != 0;
            present("both blends presented", out, want);
            failures += Compare("both blends after the present", ReadBack(out), want) != 0;
            REQUIRE(bitmap_destroy(bitmap));
        }
    }

    // Fields: top dark, bottom light, grey chroma.
    if (part("fields")) {
        const int yTop = 60, yBottom = 180;
        put_video(yTop, yBottom, 128, 128);
        const struct {
            const char* name;
            VdpVideoMixerPictureStructure structure;
            int y;
        } fields[] = {{"top field", VDP_VIDEO_MIXER_PICTURE_STRUCTURE_TOP_FIELD, yTop},
                      {"bottom field", VDP_VIDEO_MIXER_PICTURE_STRUCTURE_BOTTOM_FIELD, yBottom}};
        for (const auto& f : fields) {
            VdpOutputSurface s = VDP_INVALID_HANDLE;
            REQUIRE(output_create(g_device, VDP_RGBA_FORMAT_B8G8R8A8, kWidth, kHeight, &s));
            REQUIRE(mixer_render(mixer, VDP_INVALID_HANDLE, nullptr, f.structure, 0, nullptr, video, 0, nullptr,
                                 nullptr, s, nullptr, nullptr, 0, nullptr));
            failures += Compare(f.name, ReadBack(s), Picture(kWidth * kHeight, ToRgb(f.y, 128, 128))) != 0;
            REQUIRE(output_destroy(s));
        }
    }

    // The half turn.
    if (part("turn")) {
        std::vector<uint32_t> pattern(kWidth * kHeight);
        for (uint32_t row = 0; row < kHeight; ++row)
            for (uint32_t x = 0; x < kWidth; ++x)
                pattern[row * kWidth + x] =
                    0xFFu << 24 | (x * 255 / (kWidth - 1)) << 16 | (row * 2) << 8 | ((x + row) & 0xFF);
        Picture turned(kWidth * kHeight);
        for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
            uint32_t p = pattern[kWidth * kHeight - 1 - i];
            turned[i] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
        }
        VdpOutputSurface src = VDP_INVALID_HANDLE;
        REQUIRE(output_create(g_device, VDP_RGBA_FORMAT_B8G8R8A8, kWidth, kHeight, &src));
        const void* data[1] = {pattern.data()};
        const uint32_t pitch[1] = {kWidth * 4};
        REQUIRE(output_put_native(src, data, pitch, nullptr));
        const VdpRect swapped = {kWidth, kHeight, 0, 0};
        const struct {
            const char* name;
            const VdpRect* rect;
            uint32_t flags;
        } turns[] = {{"source rect swapped on both axes", &swapped, 0},
                     {"VDP_OUTPUT_SURFACE_RENDER_ROTATE_180", nullptr, VDP_OUTPUT_SURFACE_RENDER_ROTATE_180}};
        for (const auto& t : turns) {
            VdpOutputSurface dst = VDP_INVALID_HANDLE;
            REQUIRE(output_create(g_device, VDP_RGBA_FORMAT_B8G8R8A8, kWidth, kHeight, &dst));
            REQUIRE(render_output(dst, nullptr, src, t.rect, nullptr, nullptr, t.flags));
            failures += Compare(t.name, ReadBack(dst), turned) != 0;
            REQUIRE(output_destroy(dst));
        }
        REQUIRE(output_destroy(src));
    }

    REQUIRE(queue_destroy(queue));
    REQUIRE(output_destroy(out));
    REQUIRE(target_destroy(target));
    REQUIRE(mixer_destroy(mixer));
    REQUIRE(video_destroy(video));
    REQUIRE(device_destroy(g_device));
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    if (failures)
        return 1;
    puts("vdpau_pixels: ok");
    return 0;
}
