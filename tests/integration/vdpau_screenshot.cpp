// What a VDPAU client's window shows: the mixer road through the real
// libvdpau, read back from the X server. Run in the main job's set-up (the
// GLX stand-in draws every presented frame into its window):
//   scripts/main-job.sh --no-setup vdpau_screenshot
// On a 320 x 240 window it shows two frames, each a YV12 put into a 4:2:0
// video surface, VdpVideoMixerRender into a B8G8R8A8 output surface with the
// BT.601 matrix of VdpGenerateCSCMatrix set, as players set it, and
// VdpPresentationQueueDisplay at time 0, a vertical blank or more apart:
// first a solid colour, then eight vertical bars. After each frame it waits
// until the stand-in's record (QV_GLX_PROXY_RECORD) says the frame is drawn,
// reads the window with XGetImage and compares every pixel with the RGB of
// the frame's Y'CbCr through the BT.601 matrix, within +-2 a channel (two
// columns each side of a bar edge are left out: the chroma is filtered
// there). Exits 0 after "vdpau_screenshot: ok".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <vdpau/vdpau_x11.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {
constexpr const char* kProgram = "vdpau_screenshot";
}  // namespace

#include "vdpau_client_util.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 240, kBars = 8, kBarWidth = kWidth / kBars;

struct Yuv {
    uint8_t y, u, v;
};

struct Rgb {
    int r, g, b;
};

// BT.601 studio range: Kr 0.299, Kb 0.114.
constexpr double kKr = 0.299, kKb = 0.114, kKg = 1 - kKr - kKb;

Yuv FromRgb(double r, double g, double b)
{
    double y = kKr * r + kKg * g + kKb * b;
    auto q = [](double v) { return uint8_t(std::lround(v)); };
    return {q(16 + y * 219 / 255), q(128 + (b - y) / (2 * (1 - kKb)) * 224 / 255),
            q(128 + (r - y) / (2 * (1 - kKr)) * 224 / 255)};
}

Rgb ToRgb(const Yuv& c)
{
    double y = (c.y - 16) * 255.0 / 219, u = (c.u - 128) * 255.0 / 112, v = (c.v - 128) * 255.0 / 112;
    auto q = [](double x) { return int(std::lround(x < 0 ? 0 : x > 255 ? 255 : x)); };
    return {q(y + (1 - kKr) * v), q(y - (1 - kKb) * kKb / kKg * u - (1 - kKr) * kKr / kKg * v),
            q(y + (1 - kKb) * u)};
}

// A frame: the colour of every column.
struct Frame {
    const char* name;
    std::vector<Yuv> columns;
};

}  // namespace

int main()
{
    const char* record = getenv("QV_GLX_PROXY_RECORD");
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy || !record) {
        fputs("vdpau_screenshot: no display or no QV_GLX_PROXY_RECORD (run it through scripts/main-job.sh)\n",
              stderr);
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
    auto mixer_destroy = Get<VdpVideoMixerDestroy>(VDP_FUNC_ID_VIDEO_MIXER_DESTROY);
    auto mixer_render = Get<VdpVideoMixerRender>(VDP_FUNC_ID_VIDEO_MIXER_RENDER);
    auto device_destroy = Get<VdpDeviceDestroy>(VDP_FUNC_ID_DEVICE_DESTROY);

    VdpPresentationQueueTarget target = VDP_INVALID_HANDLE;
    REQUIRE(target_create(g_device, win, &target));
    VdpPresentationQueue queue = VDP_INVALID_HANDLE;
    REQUIRE(queue_create(g_device, target, &queue));
    VdpVideoSurface video = VDP_INVALID_HANDLE;
    REQUIRE(video_create(g_device, VDP_CHROMA_TYPE_420, kWidth, kHeight, &video));

    VdpVideoMixer mixer = MakeBt601Mixer(kWidth, kHeight);

    // The frames: a solid colour, then 75% bars (white, yellow, cyan, green,
    // magenta, red, blue, black).
    Frame solid{"solid", std::vector<Yuv>(kWidth, Yuv{110, 90, 170})};
    Frame bars{"bars", {}};
    const double barRgb[kBars][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                     {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
    for (uint32_t x = 0; x < kWidth; ++x) {
        const double* c = barRgb[x / kBarWidth];
        bars.columns.push_back(FromRgb(c[0], c[1], c[2]));
    }

    int failures = 0;
    int shown = 0;
    std::vector<VdpOutputSurface> outputs;
    for (const Frame* frame : {&solid, &bars}) {
        std::vector<uint8_t> y(kWidth * kHeight), u(kWidth / 2 * kHeight / 2), v(u.size());
        for (uint32_t row = 0; row < kHeight; ++row)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const Yuv& c = frame->columns[x];
                y[row * kWidth + x] = c.y;
                if (row % 2 == 0 && x % 2 == 0) {
                    u[row / 2 * kWidth / 2 + x / 2] = c.u;
                    v[row / 2 * kWidth / 2 + x / 2] = c.v;
                }
            }
        const void* planes[3] = {y.data(), v.data(), u.data()};  // YV12: Y, V, U
        const uint32_t pitches[3] = {kWidth, kWidth / 2, kWidth / 2};
        REQUIRE(video_put(video, VDP_YCBCR_FORMAT_YV12, planes, pitches));
        // A fresh output surface a frame: the queue may still show the last.
        VdpOutputSurface out = VDP_INVALID_HANDLE;
        REQUIRE(output_create(g_device, VDP_RGBA_FORMAT_B8G8R8A8, kWidth, kHeight, &out));
        outputs.push_back(out);
        REQUIRE(mixer_render(mixer, VDP_INVALID_HANDLE, nullptr, VDP_VIDEO_MIXER_PICTURE_STRUCTURE_FRAME, 0, nullptr,
                             video, 0, nullptr, nullptr, out, nullptr, nullptr, 0, nullptr));
        // The queue shows at most one frame a vertical blank (async mode, on
        // by default): a frame displayed in the blank of the one before is
        // not shown. The emulated display counts blanks at 60 Hz by the
        // clock, so waiting three intervals puts this frame in a later one.
        if (shown > 0)
            usleep(50 * 1000);
        REQUIRE(queue_display(queue, out, 0, 0, 0));
        ++shown;
        // The stand-in writes its record line once the frame is on the server.
        for (int i = 0; i < 600 && FramesDrawn(record) < shown; ++i)
            usleep(50 * 1000);
        if (FramesDrawn(record) < shown) {
            fprintf(stderr, "vdpau_screenshot: %s: the stand-in did not draw the frame\n", frame->name);
            return 1;
        }
        XImage* image = XGetImage(dpy, win, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!image) {
            fprintf(stderr, "vdpau_screenshot: %s: XGetImage failed\n", frame->name);
            return 1;
        }
        int wrong = 0;
        for (uint32_t row = 0; row < kHeight; ++row)
            for (uint32_t x = 0; x < kWidth; ++x) {
                uint32_t inBar = x % kBarWidth;
                if (frame == &bars && (inBar < 2 || inBar >= kBarWidth - 2))
                    continue;
                unsigned long p = XGetPixel(image, int(x), int(row));
                Rgb got{int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
                Rgb want = ToRgb(frame->columns[x]);
                if (std::abs(got.r - want.r) > 2 || std::abs(got.g - want.g) > 2 || std::abs(got.b - want.b) > 2) {
                    if (wrong++ < 5)
                        fprintf(stderr, "vdpau_screenshot: %s: pixel %u,%u is %d %d %d, not %d %d %d\n", frame->name,
                                x, row, got.r, got.g, got.b, want.r, want.g, want.b);
                }
            }
        XDestroyImage(image);
        if (wrong) {
            fprintf(stderr, "vdpau_screenshot: %s: %d pixels off\n", frame->name, wrong);
            ++failures;
        }
    }

    REQUIRE(queue_destroy(queue));
    for (VdpOutputSurface out : outputs)
        REQUIRE(output_destroy(out));
    REQUIRE(target_destroy(target));
    REQUIRE(mixer_destroy(mixer));
    REQUIRE(video_destroy(video));
    REQUIRE(device_destroy(g_device));
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    if (failures)
        return 1;
    puts("vdpau_screenshot: ok");
    return 0;
}
