// Presented frames on screen: allocations of the emulated kernel driver
// (linked into this program) are presented through the stand-in proxy and
// read back from the window with XGetImage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../emu_helpers.h"
#include "support/plat_temp_dir.h"
#include "support/xvfb_server.h"
#include "tiled_address.h"

#include "proxy_harness.h"

#include <X11/Xutil.h>

namespace {

constexpr uint32_t kB8G8R8A8 = 80;

// The colour of pixel (x, y) of the test frames: bars across, a ramp down.
uint32_t Pattern(uint32_t x, uint32_t y)
{
    static const uint32_t bars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    return (bars[(x / 8) % 8] & 0xFFFF00) | ((y * 4) & 0xFF);
}

class FramePresentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(dir_.ok());
        folder_ = dir_.file("private");
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
        // The driver publishes its allocation descriptors where the proxy looks.
        setenv("QV_EMU_DRAWABLE_DIR", folder_.c_str(), 1);
        // A loaded machine sometimes leaves a fresh server unreachable for a
        // while: the set-up is tried anew, a few times, before it fails.
        int pdisplay = -1;
        for (int attempt = 0; attempt < 3 && !dpy_; ++attempt) {
            guard_.reset();
            xvfb_ = std::make_unique<qvtest::XvfbServer>();
            ASSERT_TRUE(xvfb_->ok());
            proxy_ = qvtest::SpawnWithDisplayFd({QV_GLX_PROXY_PATH, "--server", std::to_string(xvfb_->display()),
                                                 "--display-fd", "@FD", "--record", dir_.file("record"),
                                                 "--rect-dir", folder_},
                                                &pdisplay, dir_.file("proxy.err").c_str());
            guard_.reset(new qvtest::ProcessGuard{proxy_});  // one guard, never copied
            ASSERT_GT(pdisplay, 0);
            dpy_ = proxytest::OpenDisplay(pdisplay);
        }
        ASSERT_NE(dpy_, nullptr) << "Xvfb :" << xvfb_->display() << ", proxy :" << pdisplay << ": "
                                 << proxytest::ReadFile(dir_.file("proxy.err"));
        int event = 0, error = 0;
        ASSERT_TRUE(XQueryExtension(dpy_, "GLX", &major_, &event, &error));
        node_ = emu::OpenDevice();
    }
    void TearDown() override
    {
        if (dpy_)
            XCloseDisplay(dpy_);
        if (node_.fd >= 0)
            close(node_.fd);
        guard_.reset();
        unsetenv("QV_EMU_DRAWABLE_DIR");
    }

    Window MakeWindow(int w, int h)
    {
        Window win = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, unsigned(w), unsigned(h), 0, 0,
                                         0x123456);
        XMapWindow(dpy_, win);
        XSync(dpy_, False);
        uint32_t words[3] = {};
        EXPECT_TRUE(proxytest::Vendor(dpy_, major_, 2060, {0, uint32_t(win)}, words));
        return win;
    }

    // A B8G8R8A8 allocation of the pattern; tiled frames have a pitch of
    // whole tiles (64 elements of 4 bytes each).
    uint32_t MakeFrame(uint32_t w, uint32_t h, bool tiled)
    {
        uint32_t pitch = tiled ? (w + 63) / 64 * 256 : w * 4;
        qvemu::tiling::Tiles2D tiles;
        tiles.tilesPerRow = pitch / 256;
        uint32_t size = tiled ? uint32_t(qvemu::tiling::TilesExtent(tiles, 0, 0, w, h)) : pitch * h;
        std::vector<emu::Description> d{emu::Description(size)};
        emu::Put32(d[0].bytes, 72, kB8G8R8A8);
        emu::Put32(d[0].bytes, 84, w);
        emu::Put32(d[0].bytes, 88, h);
        emu::Put32(d[0].bytes, 92, pitch);
        emu::Put32(d[0].bytes, 104, 32);
        if (tiled)
            d[0].bytes[60] |= 0x80;
        std::vector<uint32_t> handles;
        EXPECT_EQ(emu::CreateAllocations(node_, d, &handles), emu::kOk);
        uint8_t* mem = static_cast<uint8_t*>(emu::Lock(node_, handles[0]));
        EXPECT_NE(mem, nullptr);
        if (!mem)
            return 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = mem + (tiled ? qvemu::tiling::TileAddress(tiles, x, y) : uint64_t{y} * pitch + x * 4);
                uint32_t c = Pattern(x, y);
                p[0] = uint8_t(c);
                p[1] = uint8_t(c >> 8);
                p[2] = uint8_t(c >> 16);
                p[3] = 0xFF;
            }
        return handles[0];
    }

    void Present(Window win, uint32_t allocation)
    {
        std::vector<uint32_t> args(14, 0);
        args[0] = uint32_t(win);
        args[1] = allocation;
        args[2] = 1;
        uint32_t words[3] = {};
        ASSERT_TRUE(proxytest::Vendor(dpy_, major_, 2062, args, words));
        EXPECT_EQ(words[1], 0u);  // no overlay
    }

    // Pixels of the window that differ from the frame (inside it) or from the
    // background (outside it), with the first one reported.
    int Mismatches(Window win, int w, int h, uint32_t frameW, uint32_t frameH)
    {
        XImage* img = XGetImage(dpy_, win, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!img)
            return -1;
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t got = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
                uint32_t want = uint32_t(x) < frameW && uint32_t(y) < frameH ? Pattern(uint32_t(x), uint32_t(y))
                                                                             : 0x123456;
                if (got != want && bad++ == 0)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " want " << want;
            }
        XDestroyImage(img);
        return bad;
    }

    std::vector<std::string> Frames() { return proxytest::LinesStarting(dir_.file("record"), "frame "); }

    plat_test::TempDir dir_;
    std::string folder_;
    std::unique_ptr<qvtest::XvfbServer> xvfb_;
    pid_t proxy_ = -1;
    std::unique_ptr<qvtest::ProcessGuard> guard_;
    Display* dpy_ = nullptr;
    int major_ = 0;
    emu::Node node_;
};

TEST_F(FramePresentTest, ShowsLinearAndTiledFramesClippedToTheWindow)
{
    // Linear, larger than the window: clipped to it.
    Window small = MakeWindow(48, 40);
    uint32_t linear = MakeFrame(80, 60, false);
    ASSERT_NE(linear, 0u);
    Present(small, linear);
    EXPECT_EQ(Mismatches(small, 48, 40, 80, 60), 0);
    // Tiled, smaller than the window: the rest keeps its background.
    Window big = MakeWindow(160, 100);
    uint32_t tiled = MakeFrame(130, 70, true);
    ASSERT_NE(tiled, 0u);
    Present(big, tiled);
    EXPECT_EQ(Mismatches(big, 160, 100, 130, 70), 0);
    std::string s = std::to_string(small), b = std::to_string(big);
    EXPECT_EQ(Frames(), (std::vector<std::string>{
                            "frame window=" + s + " allocation=" + std::to_string(linear) + " drawn=48x40",
                            "frame window=" + b + " allocation=" + std::to_string(tiled) + " drawn=130x70"}));
}

TEST_F(FramePresentTest, StaleHandlesAndGoneWindowsDrawNothingAndTheProxyLives)
{
    Window win = MakeWindow(64, 32);
    uint32_t frame = MakeFrame(64, 32, false);
    ASSERT_NE(frame, 0u);
    ASSERT_EQ(emu::DestroyAllocations(node_, {frame}), emu::kOk);
    Present(win, frame);       // stale
    Present(win, 0x7FFFFFF0);  // never made
    EXPECT_EQ(Mismatches(win, 64, 32, 0, 0), 0);

    // A window destroyed while its frame is on the way.
    uint32_t other = MakeFrame(64, 32, false);
    XDestroyWindow(dpy_, win);
    Present(win, other);
    std::string w = std::to_string(win);
    EXPECT_EQ(Frames(), (std::vector<std::string>{
                            "frame window=" + w + " allocation=" + std::to_string(frame) + " dropped=unknown-handle",
                            "frame window=" + w + " allocation=2147483632 dropped=unknown-handle",
                            "frame window=" + w + " allocation=" + std::to_string(other) + " dropped=window"}));
    // The proxy still serves: a new window shows a frame.
    Window again = MakeWindow(64, 32);
    Present(again, other);
    EXPECT_EQ(Mismatches(again, 64, 32, 64, 32), 0);
}

}  // namespace
