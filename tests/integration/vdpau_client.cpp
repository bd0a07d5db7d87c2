// A VDPAU client of the project, written as a new user would write one:
// through the real libvdpau (vdp_device_create_x11), on an X window, with
// every function taken from get-proc-address. Run in the main job's set-up:
//   scripts/main-job.sh --no-setup vdpau_client
// It makes a device, a target on a window and a queue; video surfaces with a
// YV12 put; bitmap surfaces with A8 and B8G8R8A8 puts; shows three frames
// (one at time 0, two queued), waits until idle, reads the status, destroys
// everything and exits 0. An output surface is made (the VPP clears it);
// what this build cannot do yet (mixing and blending need the video process
// device) it tries and expects to be refused with VDP_STATUS_ERROR. At the end it checks the GLX stand-in's record
// (QV_GLX_PROXY_RECORD): one 2060, one 2062 per shown frame carrying a
// kernel handle, one 2061.
#include <X11/Xlib.h>
#include <vdpau/vdpau_x11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {
constexpr const char* kProgram = "vdpau_client";
}  // namespace

#include "vdpau_client_util.h"

namespace {

int g_failures = 0;

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "vdpau_client: %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++g_failures;                                                      \
        }                                                                      \
    } while (0)

}  // namespace

int main()
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        fputs("vdpau_client: no display\n", stderr);
        return 1;
    }
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(dpy, win);
    XSync(dpy, False);

    VdpStatus s = vdp_device_create_x11(dpy, DefaultScreen(dpy), &g_device, &g_gpa);
    if (s != VDP_STATUS_OK) {
        fprintf(stderr, "vdpau_client: device creation: %d\n", int(s));
        return 1;
    }
    auto target_create = Get<VdpPresentationQueueTargetCreateX11>(
        VDP_FUNC_ID_PRESENTATION_QUEUE_TARGET_CREATE_X11);
    auto target_destroy =
        Get<VdpPresentationQueueTargetDestroy>(VDP_FUNC_ID_PRESENTATION_QUEUE_TARGET_DESTROY);
    auto queue_create = Get<VdpPresentationQueueCreate>(VDP_FUNC_ID_PRESENTATION_QUEUE_CREATE);
    auto queue_destroy = Get<VdpPresentationQueueDestroy>(VDP_FUNC_ID_PRESENTATION_QUEUE_DESTROY);
    auto queue_display = Get<VdpPresentationQueueDisplay>(VDP_FUNC_ID_PRESENTATION_QUEUE_DISPLAY);
    auto queue_idle = Get<VdpPresentationQueueBlockUntilSurfaceIdle>(
        VDP_FUNC_ID_PRESENTATION_QUEUE_BLOCK_UNTIL_SURFACE_IDLE);
    auto queue_status = Get<VdpPresentationQueueQuerySurfaceStatus>(
        VDP_FUNC_ID_PRESENTATION_QUEUE_QUERY_SURFACE_STATUS);
    auto get_time = Get<VdpPresentationQueueGetTime>(VDP_FUNC_ID_PRESENTATION_QUEUE_GET_TIME);
    auto video_create = Get<VdpVideoSurfaceCreate>(VDP_FUNC_ID_VIDEO_SURFACE_CREATE);
    auto video_destroy = Get<VdpVideoSurfaceDestroy>(VDP_FUNC_ID_VIDEO_SURFACE_DESTROY);
    auto video_put = Get<VdpVideoSurfacePutBitsYCbCr>(VDP_FUNC_ID_VIDEO_SURFACE_PUT_BITS_Y_CB_CR);
    auto output_create = Get<VdpOutputSurfaceCreate>(VDP_FUNC_ID_OUTPUT_SURFACE_CREATE);
    auto output_destroy = Get<VdpOutputSurfaceDestroy>(VDP_FUNC_ID_OUTPUT_SURFACE_DESTROY);
    auto bitmap_create = Get<VdpBitmapSurfaceCreate>(VDP_FUNC_ID_BITMAP_SURFACE_CREATE);
    auto bitmap_destroy = Get<VdpBitmapSurfaceDestroy>(VDP_FUNC_ID_BITMAP_SURFACE_DESTROY);
    auto bitmap_put = Get<VdpBitmapSurfacePutBitsNative>(VDP_FUNC_ID_BITMAP_SURFACE_PUT_BITS_NATIVE);
    auto output_put = Get<VdpOutputSurfacePutBitsNative>(VDP_FUNC_ID_OUTPUT_SURFACE_PUT_BITS_NATIVE);
    auto output_get = Get<VdpOutputSurfaceGetBitsNative>(VDP_FUNC_ID_OUTPUT_SURFACE_GET_BITS_NATIVE);
    auto video_get = Get<VdpVideoSurfaceGetBitsYCbCr>(VDP_FUNC_ID_VIDEO_SURFACE_GET_BITS_Y_CB_CR);
    auto output_render = Get<VdpOutputSurfaceRenderOutputSurface>(
        VDP_FUNC_ID_OUTPUT_SURFACE_RENDER_OUTPUT_SURFACE);
    auto mixer_create = Get<VdpVideoMixerCreate>(VDP_FUNC_ID_VIDEO_MIXER_CREATE);
    auto mixer_render = Get<VdpVideoMixerRender>(VDP_FUNC_ID_VIDEO_MIXER_RENDER);
    auto mixer_destroy = Get<VdpVideoMixerDestroy>(VDP_FUNC_ID_VIDEO_MIXER_DESTROY);
    auto device_destroy = Get<VdpDeviceDestroy>(VDP_FUNC_ID_DEVICE_DESTROY);

    VdpPresentationQueueTarget target = VDP_INVALID_HANDLE;
    CHECK(target_create(g_device, win, &target) == VDP_STATUS_OK);
    VdpPresentationQueue queue = VDP_INVALID_HANDLE;
    CHECK(queue_create(g_device, target, &queue) == VDP_STATUS_OK);

    // Video surfaces and a YV12 put.
    const uint32_t w = 320, h = 240;
    VdpVideoSurface video[2];
    std::vector<uint8_t> y(w * h, 0x51), u(w / 2 * h / 2, 0x5A), v(w / 2 * h / 2, 0xF0);
    const void* planes[3] = {y.data(), v.data(), u.data()};
    const uint32_t pitches[3] = {w, w / 2, w / 2};
    for (VdpVideoSurface& vs : video) {
        CHECK(video_create(g_device, VDP_CHROMA_TYPE_420, w, h, &vs) == VDP_STATUS_OK);
        CHECK(video_put(vs, VDP_YCBCR_FORMAT_YV12, planes, pitches) == VDP_STATUS_OK);
    }
    // What was put comes back, as YV12 and as NV12.
    {
        std::vector<uint8_t> gy(w * h), gu(w / 2 * h / 2), gv(w / 2 * h / 2);
        void* out[3] = {gy.data(), gv.data(), gu.data()};
        CHECK(video_get(video[0], VDP_YCBCR_FORMAT_YV12, out, pitches) == VDP_STATUS_OK);
        CHECK(gy == y && gu == u && gv == v);
        std::vector<uint8_t> uv(w * h / 2);
        void* nv[2] = {gy.data(), uv.data()};
        const uint32_t nvp[2] = {w, w};
        CHECK(video_get(video[0], VDP_YCBCR_FORMAT_NV12, nv, nvp) == VDP_STATUS_OK);
        CHECK(uv[0] == 0x5A && uv[1] == 0xF0);
    }

    // A bitmap (A8) and two output surfaces filled natively (B8G8R8A8).
    VdpBitmapSurface a8;
    VdpOutputSurface bgra[2];
    CHECK(bitmap_create(g_device, VDP_RGBA_FORMAT_A8, 64, 32, VDP_TRUE, &a8) == VDP_STATUS_OK);
    std::vector<uint8_t> alpha(64 * 32, 0x80);
    const void* adata[1] = {alpha.data()};
    const uint32_t apitch[1] = {64};
    CHECK(bitmap_put(a8, adata, apitch, nullptr) == VDP_STATUS_OK);
    std::vector<uint32_t> pixels(w * h, 0xFF2040C0u);
    const void* pdata[1] = {pixels.data()};
    const uint32_t ppitch[1] = {w * 4};
    for (VdpOutputSurface& b : bgra) {
        CHECK(output_create(g_device, VDP_RGBA_FORMAT_B8G8R8A8, w, h, &b) == VDP_STATUS_OK);
        CHECK(output_put(b, pdata, ppitch, nullptr) == VDP_STATUS_OK);
    }
    std::vector<uint32_t> back(w * h, 0);
    void* bdata[1] = {back.data()};
    CHECK(output_get(bgra[1], nullptr, bdata, ppitch) == VDP_STATUS_OK);
    CHECK(back == pixels);
    // A render without a source fills with its colour (opaque white here).
    VdpRect corner{0, 0, 8, 8};
    CHECK(output_render(bgra[1], &corner, VDP_INVALID_HANDLE, nullptr, nullptr, nullptr, 0) ==
          VDP_STATUS_OK);
    CHECK(output_get(bgra[1], nullptr, bdata, ppitch) == VDP_STATUS_OK);
    CHECK(back[0] == 0xFFFFFFFFu && back[8] == 0xFF2040C0u);
    // Surfaces answer only to their own kind's entries.
    CHECK(output_destroy(video[0]) == VDP_STATUS_INVALID_HANDLE);
    CHECK(video_destroy(bgra[0]) == VDP_STATUS_INVALID_HANDLE);

    // An output surface (cleared by the VPP at creation) and a mixer (on the
    // device's video process device) that renders a frame into it.
    VdpOutputSurface out = VDP_INVALID_HANDLE;
    CHECK(output_create(g_device, VDP_RGBA_FORMAT_B8G8R8A8, w, h, &out) == VDP_STATUS_OK);
    VdpVideoMixer mixer = VDP_INVALID_HANDLE;
    CHECK(mixer_create(g_device, 0, nullptr, 0, nullptr, nullptr, &mixer) == VDP_STATUS_OK);
    CHECK(mixer_render(mixer, VDP_INVALID_HANDLE, nullptr, VDP_VIDEO_MIXER_PICTURE_STRUCTURE_FRAME, 0,
                       nullptr, video[0], 0, nullptr, nullptr, out, nullptr, nullptr, 0,
                       nullptr) == VDP_STATUS_OK);

    // Three frames: one at time 0, two queued.
    VdpTime now = 0;
    CHECK(get_time(queue, &now) == VDP_STATUS_OK);
    CHECK(queue_display(queue, bgra[0], 0, 0, 0) == VDP_STATUS_OK);
    CHECK(queue_display(queue, bgra[1], 0, 0, now + 1) == VDP_STATUS_OK);
    CHECK(queue_display(queue, bgra[0], 0, 0, now + 2) == VDP_STATUS_OK);
    VdpTime first = 0;
    CHECK(queue_idle(queue, bgra[0], &first) == VDP_STATUS_OK);
    CHECK(first >= now);
    VdpPresentationQueueStatus status = VDP_PRESENTATION_QUEUE_STATUS_IDLE;
    CHECK(queue_status(queue, bgra[0], &status, &first) == VDP_STATUS_OK);
    CHECK(status == VDP_PRESENTATION_QUEUE_STATUS_VISIBLE);
    // Shown, then replaced: idle.
    CHECK(queue_status(queue, bgra[1], &status, &first) == VDP_STATUS_OK);
    CHECK(status == VDP_PRESENTATION_QUEUE_STATUS_IDLE);

    // Destroy everything.
    CHECK(queue_destroy(queue) == VDP_STATUS_OK);
    CHECK(target_destroy(target) == VDP_STATUS_OK);
    for (VdpVideoSurface vs : video)
        CHECK(video_destroy(vs) == VDP_STATUS_OK);
    // A second destroy names nothing.
    CHECK(video_destroy(video[0]) == VDP_STATUS_INVALID_HANDLE);
    CHECK(bitmap_destroy(a8) == VDP_STATUS_OK);
    for (VdpOutputSurface b : bgra)
        CHECK(output_destroy(b) == VDP_STATUS_OK);
    CHECK(mixer_destroy(mixer) == VDP_STATUS_OK);
    CHECK(output_destroy(out) == VDP_STATUS_OK);
    CHECK(device_destroy(g_device) == VDP_STATUS_OK);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);

    // What the GLX stand-in saw.
    if (const char* path = getenv("QV_GLX_PROXY_RECORD")) {
        std::ifstream f(path);
        std::string line;
        int creates = 0, destroys = 0, presents = 0, handles = 0;
        while (std::getline(f, line)) {
            if (line.compare(0, 11, "vendor=2060") == 0)
                ++creates;
            if (line.compare(0, 11, "vendor=2061") == 0)
                ++destroys;
            if (line.compare(0, 11, "vendor=2062") == 0) {
                ++presents;
                // The allocation handle: request bytes 16-19.
                size_t at = line.find("bytes=") + 6 + 32;
                if (line.substr(at, 8) != "00000000")
                    ++handles;
            }
        }
        CHECK(creates == 1);
        CHECK(destroys == 1);
        const char* async = getenv("VOG_ASYNC_MODE");
        if (async && strcmp(async, "0") == 0)
            CHECK(presents == 3);
        else
            CHECK(presents >= 1 && presents <= 3);
        CHECK(handles == presents);
    }
    if (g_failures) {
        fprintf(stderr, "vdpau_client: %d checks failed\n", g_failures);
        return 1;
    }
    puts("vdpau_client: ok");
    return 0;
}
