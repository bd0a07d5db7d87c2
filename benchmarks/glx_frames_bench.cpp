// The GLX stand-in's time per presented 1920 x 1080 frame. BM_Read*: the
// reading of the allocation into the words it hands to XPutImage (B8G8R8A8
// linear and tiled, tiled NV12). BM_Present*: everything the stand-in does
// for one present-buffer request (the descriptor lookup, the mapping of the
// allocation, the reading, XPutImage and the XSync) into a 1920 x 1080
// window of the X server named by DISPLAY (skipped without one), e.g.
//   Xvfb :77 -screen 0 1920x1080x24 & DISPLAY=:77 build-bench/bin/glx_frames_bench
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame_painter.h"
#include "frame_source.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

enum class Layout { Linear, Tiled, TiledNv12 };

glxproxy::FrameDescriptor Frame(Layout layout, uint64_t* bytes)
{
    glxproxy::FrameDescriptor d;
    d.pid = int(getpid());
    d.width = kWidth;
    d.height = kHeight;
    d.tiled = layout != Layout::Linear;
    d.format = layout == Layout::TiledNv12 ? glxproxy::kFormatNv12 : glxproxy::kFormatB8G8R8A8;
    switch (layout) {
    case Layout::Linear:  // 4 bytes a pixel
        d.pitch = kWidth * 4;
        *bytes = uint64_t{d.pitch} * kHeight;
        break;
    case Layout::Tiled:  // 30 tiles of 64 elements across, 17 tile rows of 64
        d.pitch = 30 * 256;
        *bytes = uint64_t{30} * 17 * 16384;
        break;
    case Layout::TiledNv12:  // 15 tiles of 128 bytes across; 1080 + 540 rows in 13 tile rows
        d.pitch = 15 * 128;
        *bytes = uint64_t{15} * 13 * 16384;
        break;
    }
    d.size = *bytes;
    return d;
}

void Read(benchmark::State& state, Layout layout)
{
    uint64_t bytes = 0;
    glxproxy::FrameDescriptor d = Frame(layout, &bytes);
    std::vector<uint8_t> memory(bytes, 0x5A);
    std::vector<uint32_t> pixels;
    for (auto _ : state) {
        glxproxy::FrameFault f = glxproxy::ReadFrame(d, memory.data(), memory.size(), kWidth, kHeight, &pixels);
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_ReadLinear1080p(benchmark::State& state) { Read(state, Layout::Linear); }
void BM_ReadTiled1080p(benchmark::State& state) { Read(state, Layout::Tiled); }
void BM_ReadTiledNv12_1080p(benchmark::State& state) { Read(state, Layout::TiledNv12); }
BENCHMARK(BM_ReadLinear1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTiled1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTiledNv12_1080p)->Unit(benchmark::kMillisecond);

// A frame in a memory object of this process, published as allocation 1 in
// a private temporary folder, shown in a mapped 1920 x 1080 window.
void Present(benchmark::State& state, Layout layout)
{
    const char* display = std::getenv("DISPLAY");
    Display* dpy = display ? XOpenDisplay(display) : nullptr;
    if (!dpy) {
        state.SkipWithError("no X server (set DISPLAY)");
        return;
    }
    char dir[] = "/tmp/qv-frames-bench.XXXXXX";
    uint64_t bytes = 0;
    glxproxy::FrameDescriptor d = Frame(layout, &bytes);
    d.fd = memfd_create("frame", MFD_CLOEXEC);
    if (!mkdtemp(dir) || d.fd < 0 || ftruncate(d.fd, off_t(bytes)) != 0) {
        state.SkipWithError("no memory object or folder");
        XCloseDisplay(dpy);
        return;
    }
    std::string path = std::string(dir) + "/alloc-1";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fprintf(f, "%d %d 0 %llu %u %u %u %u 32 %u\n", d.pid, d.fd, static_cast<unsigned long long>(bytes),
                     d.format, d.width, d.height, d.pitch, d.tiled ? 1u : 0u);
        std::fclose(f);
    }
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    {
        glxproxy::FramePainter painter(display, dir);
        for (auto _ : state) {
            glxproxy::FrameFault f = painter.Present(uint32_t(w), 1);
            if (f != glxproxy::FrameFault::Shown) {
                state.SkipWithError(glxproxy::FrameFaultName(f));
                break;
            }
        }
    }
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
    unlink(path.c_str());
    rmdir(dir);
    close(d.fd);
}

void BM_PresentLinear1080p(benchmark::State& state) { Present(state, Layout::Linear); }
void BM_PresentTiled1080p(benchmark::State& state) { Present(state, Layout::Tiled); }
void BM_PresentTiledNv12_1080p(benchmark::State& state) { Present(state, Layout::TiledNv12); }
BENCHMARK(BM_PresentLinear1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresentTiled1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresentTiledNv12_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
