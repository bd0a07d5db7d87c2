// The driver's CPU per mixed and presented 1080p frame: VdpVideoMixerRender
// of a 1080p YV12 video surface into a 1080p B8G8R8A8 output surface, then
// VdpPresentationQueueDisplay of it, through the front end's own entries, on
// the emulated kernel driver with the VPP engine's pixel work off
// (Config::vppDraw false, as QV_EMU_VPP=0). The frame's pixels are put once
// before the loop (the client's copy is not the driver's). Three output
// surfaces rotate as a player's do: before rendering into one the loop waits
// until it is idle.
//
// The figures: CPU time of the calling thread (the driver's calls and the
// emulated kernel driver's ioctl handling, which runs in them), and
// BM_...Process the same with the whole process's CPU (the present thread
// too). Counters per frame: `kmd_us` the CPU time of the calling thread
// inside the emulated kernel driver's ioctl handling (its own clock around
// each call, from its look-up of the descriptor to the answer), `ioctls` the
// calls, and `driver_us` the rest of the calling
// thread's CPU time with the clock reads taken off: the driver's own part
// (its code, libc and Xlib for it, and the kernel's work for its system
// calls, the X socket's among them).
//
// With the variable QV_FRAME_BENCH_FRAMES=N it also has
// BM_MixAndPresent1080pCounted: after kWarmFrames frames, N frames between
// two marks for callgrind, which scripts/frame-instructions.sh counts
// (instructions do not depend on the machine's load).
//
// It starts an Xvfb and the GLX stand-in (qv_glx_proxy) of its own.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qv_kmd_emul.h"
#include "video_helper.h"
#include "vog_object_heap.h"
#include "vog_vdpau_drv.h"
#include "vog_vdpau_entry.h"

// libX11 last: its Status macro meets the service layer's field names.
#include "support/xvfb_display.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
constexpr int kOutputs = 3;

struct Session {
    qvtest::XvfbServer xvfb;
    std::string dir;
    pid_t proxy = -1;
    Display* dpy = nullptr;
    Window win = 0;
    VdpDevice device = VDP_INVALID_HANDLE;
    VdpPresentationQueueTarget target = VDP_INVALID_HANDLE;
    VdpPresentationQueue queue = VDP_INVALID_HANDLE;
    VdpVideoMixer mixer = VDP_INVALID_HANDLE;
    VdpVideoSurface video = VDP_INVALID_HANDLE;
    VdpOutputSurface out[kOutputs] = {VDP_INVALID_HANDLE, VDP_INVALID_HANDLE, VDP_INVALID_HANDLE};
    std::string error;

    Session()
    {
        if (!xvfb.ok()) {
            error = "no Xvfb";
            return;
        }
        char templ[] = "/tmp/qv_frame_bench_XXXXXX";
        if (!mkdtemp(templ)) {
            error = "no temporary directory";
            return;
        }
        dir = templ;
        std::string rects = dir + "/rects";
        mkdir(rects.c_str(), 0700);
        setenv("QV_EMU_DRAWABLE_DIR", rects.c_str(), 1);
        int pd = -1;
        proxy = qvtest::SpawnWithDisplayFd({QV_GLX_PROXY_PATH, "--server", std::to_string(xvfb.display()),
                                            "--display-fd", "@FD", "--rect-dir", rects},
                                           &pd);
        if (pd < 0) {
            error = "no GLX stand-in";
            return;
        }
        for (int i = 0; i < 100 && !dpy; ++i)
            if (!(dpy = XOpenDisplay((":" + std::to_string(pd)).c_str())))
                usleep(100000);
        if (!dpy) {
            error = "no display on the GLX stand-in";
            return;
        }
        win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, kW, kH, 0, 0, 0);
        XMapWindow(dpy, win);
        XSync(dpy, False);

        __videoHelperDeInitialization();
        qvemu::Config config;
        config.vppDraw = false;
        qvemu::Reset(config);
        __videoHelperInitialization();

        VdpGetProcAddress* gpa = nullptr;
        if (vdp_imp_device_create_x11(dpy, 0, &device, &gpa) != VDP_STATUS_OK ||
            vog_vdp_presentation_queue_target_create_x11(device, win, &target) != VDP_STATUS_OK ||
            vog_vdp_presentation_queue_create(device, target, &queue) != VDP_STATUS_OK ||
            vog_vdp_video_mixer_create(device, 0, nullptr, 0, nullptr, nullptr, &mixer) !=
                VDP_STATUS_OK ||
            vog_vdp_video_surface_create(device, VDP_CHROMA_TYPE_420, kW, kH, &video) !=
                VDP_STATUS_OK) {
            error = "set-up failed";
            return;
        }
        for (VdpOutputSurface& o : out)
            if (vog_vdp_output_surface_create(device, VDP_RGBA_FORMAT_B8G8R8A8, kW, kH, &o) !=
                VDP_STATUS_OK) {
                error = "output surface failed";
                return;
            }
        std::vector<uint8_t> y(size_t{kW} * kH, 0x80), c(size_t{kW} * kH / 4, 0x80);
        const void* planes[3] = {y.data(), c.data(), c.data()};
        const uint32_t pitches[3] = {kW, kW / 2, kW / 2};
        if (vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, planes, pitches) !=
            VDP_STATUS_OK)
            error = "put bits failed";
    }
    ~Session()
    {
        for (VdpOutputSurface o : out)
            if (o != VDP_INVALID_HANDLE) {
                VdpTime t = 0;
                vog_vdp_presentation_queue_block_until_surface_idle(queue, o, &t);
            }
        if (device != VDP_INVALID_HANDLE)
            vog_vdp_device_destroy(device);
        if (dpy)
            XCloseDisplay(dpy);
        qvtest::StopProcess(proxy);
        unsetenv("QV_EMU_DRAWABLE_DIR");
        if (!dir.empty())
            system(("rm -rf '" + dir + "'").c_str());
    }

    // One frame into output surface i: wait until it is idle, mix, show.
    bool Frame(int i)
    {
        VdpTime t = 0;
        return vog_vdp_presentation_queue_block_until_surface_idle(queue, out[i], &t) ==
                   VDP_STATUS_OK &&
               vog_vdp_video_mixer_render(mixer, VDP_INVALID_HANDLE, nullptr,
                                          VDP_VIDEO_MIXER_PICTURE_STRUCTURE_FRAME, 0, nullptr,
                                          video, 0, nullptr, nullptr, out[i], nullptr, nullptr, 0,
                                          nullptr) == VDP_STATUS_OK &&
               vog_vdp_presentation_queue_display(queue, out[i], 0, 0, 0) == VDP_STATUS_OK;
    }
};

int64_t ClockNanoseconds(clockid_t clock)
{
    timespec t{};
    if (clock_gettime(clock, &t) != 0)
        return 0;
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

int64_t ThreadNanoseconds() { return ClockNanoseconds(CLOCK_THREAD_CPUTIME_ID); }

// The CPU clock of the device's present thread; false when it has none.
bool PresentThreadClock(VdpDevice device, clockid_t* clock)
{
    void* record = nullptr;
    vog_vdpau_drv* drv = nullptr;
    if (vog_resolve(device, VOG_OBJECT_TYPE_DEVICE, &record, &drv, __func__, __LINE__) !=
            VDP_STATUS_OK ||
        !drv || !drv->thread_started)
        return false;
    return pthread_getcpuclockid(drv->present_thread, clock) == 0;
}

// CPU time of one read of the thread's CPU clock, by a run of them.
double ClockReadNanoseconds()
{
    constexpr int kReads = 20000;
    int64_t t0 = ThreadNanoseconds();
    for (int i = 0; i < kReads; ++i)
        benchmark::DoNotOptimize(ThreadNanoseconds());
    return static_cast<double>(ThreadNanoseconds() - t0) / (kReads + 1);
}

void RunFrames(benchmark::State& state)
{
    Session s;
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    double read = ClockReadNanoseconds();
    clockid_t present_clock{};
    if (!PresentThreadClock(s.device, &present_clock)) {
        state.SkipWithError("no present thread");
        return;
    }
    int64_t present0 = ClockNanoseconds(present_clock);
    qvemu::CountHandlerTime(true);
    qvemu::HandlerTime before = qvemu::ThreadHandlerTime();
    int64_t cpu0 = ThreadNanoseconds();
    int i = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        if (!s.Frame(i)) {
            state.SkipWithError("frame failed");
            break;
        }
        i = (i + 1) % kOutputs;
        ++frames;
    }
    int64_t cpu = ThreadNanoseconds() - cpu0;
    int64_t present = ClockNanoseconds(present_clock) - present0;
    qvemu::HandlerTime after = qvemu::ThreadHandlerTime();
    qvemu::CountHandlerTime(false);
    if (frames == 0)
        return;
    double calls = static_cast<double>(after.calls - before.calls);
    double inside = static_cast<double>(after.nanoseconds - before.nanoseconds);
    // Each counted call reads the clock twice: about one read's CPU time
    // falls inside the interval it measures, one outside.
    double own = static_cast<double>(cpu) - inside - calls * read;
    state.counters["kmd_us"] = inside / 1e3 / static_cast<double>(frames);
    state.counters["ioctls"] = calls / static_cast<double>(frames);
    state.counters["driver_us"] = own / 1e3 / static_cast<double>(frames);
    state.counters["present_us"] = static_cast<double>(present) / 1e3 / static_cast<double>(frames);
    state.counters["driver_cpu_us"] =
        (own + static_cast<double>(present)) / 1e3 / static_cast<double>(frames);
    state.counters["clock_read_ns"] = read;
}

// Frames before the counted ones: the shadows, the kept blit splits and the
// vertical-blank waiter's estimate are settled by then.
constexpr int kWarmFrames = 30;

// Marks for callgrind (--dump-before of each): the profile between them
// holds the counted frames alone.
__attribute__((noinline)) void CountedFramesBegin() { asm volatile(""); }
__attribute__((noinline)) void CountedFramesEnd() { asm volatile(""); }

// `frames` frames in a row from output surface `first` on.
bool CountedFrames(Session& s, int first, int frames)
{
    CountedFramesBegin();
    bool ok = true;
    for (int i = 0; i < frames && ok; ++i)
        ok = s.Frame((first + i) % kOutputs);
    CountedFramesEnd();
    return ok;
}

void BM_MixAndPresent1080pCounted(benchmark::State& state, int frames)
{
    Session s;
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        bool ok = true;
        for (int i = 0; i < kWarmFrames && ok; ++i)
            ok = s.Frame(i % kOutputs);
        if (!ok || !CountedFrames(s, kWarmFrames, frames)) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    state.counters["frames"] = frames;
}

// Registered only when QV_FRAME_BENCH_FRAMES asks for it; one iteration.
const bool g_counted_registered = [] {
    const char* text = std::getenv("QV_FRAME_BENCH_FRAMES");
    const int frames = text ? std::atoi(text) : 0;
    if (frames <= 0)
        return false;
    benchmark::RegisterBenchmark("BM_MixAndPresent1080pCounted", BM_MixAndPresent1080pCounted,
                                 frames)
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

void BM_MixAndPresent1080p(benchmark::State& state) { RunFrames(state); }
void BM_MixAndPresent1080pProcess(benchmark::State& state) { RunFrames(state); }

BENCHMARK(BM_MixAndPresent1080p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixAndPresent1080pProcess)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
