// The GLX vendor-private requests: through the GLX stand-in they are
// answered and their bytes are as the server module expects; against a
// server without the module, or without GLX, they fail cleanly and the
// application's error handler is never called.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/plat_temp_dir.h"
#include "support/xvfb_display.h"
#include "vog_glx.h"

#include <X11/Xutil.h>

namespace {

int g_app_errors = 0;
int AppHandler(Display*, XErrorEvent*)
{
    ++g_app_errors;
    return 0;
}

// Opens a display, retrying while a loaded machine brings the server up.
Display* Open(const std::string& name)
{
    Display* d = nullptr;
    for (int i = 0; i < 100 && !d; ++i) {
        d = XOpenDisplay(name.c_str());
        if (!d)
            usleep(100000);
    }
    return d;
}

// The vendor-request lines of the stand-in's record (it also records what
// became of each presented frame).
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream f(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 7, "vendor=") == 0)
            out.push_back(line);
    return out;
}

uint32_t Word(const std::string& line, size_t byte)
{
    std::string hex = line.substr(line.find("bytes=") + 6 + 2 * byte, 8);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint32_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return v;
}

TEST(VogGlx, RequestsThroughTheStandIn)
{
    qvtest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok());
    plat_test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    int pdisplay = -1;
    pid_t proxy = qvtest::SpawnWithDisplayFd({QV_GLX_PROXY_PATH, "--server",
                                              std::to_string(xvfb.display()), "--display-fd",
                                              "@FD", "--record", dir.file("record")},
                                             &pdisplay);
    qvtest::ProcessGuard guard{proxy};
    ASSERT_GE(pdisplay, 0);
    Display* dpy = Open(":" + std::to_string(pdisplay));
    ASSERT_NE(dpy, nullptr);
    XSetErrorHandler(AppHandler);
    g_app_errors = 0;
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 48, 0, 0, 0);

    EXPECT_TRUE(glx_query_extension(dpy));
    uint64_t hw = 0;
    ASSERT_TRUE(vog_create_hw_drawable(dpy, -1, 0, uint32_t(win), &hw));
    EXPECT_NE(hw, 0u);
    uint8_t meta[32];
    for (int i = 0; i < 32; ++i)
        meta[i] = uint8_t(0xA0 + i);
    VOG_DISPLAY_PRESENT_BUFFER_ARG arg{0x1234, 0x55, {9, 9, 9}, 1, meta};
    ASSERT_TRUE(vog_present_buffer(dpy, uint32_t(win), &arg));
    EXPECT_EQ(arg.reply[1], 0u);  // no overlay
    ASSERT_TRUE(vog_destroy_hw_drawable(dpy, -1, 0, uint32_t(win), hw));
    EXPECT_TRUE(vog_is_window(dpy, win));
    XDestroyWindow(dpy, win);
    EXPECT_FALSE(vog_is_window(dpy, win));
    XSync(dpy, False);
    EXPECT_EQ(g_app_errors, 0);
    XCloseDisplay(dpy);

    std::vector<std::string> lines = Lines(dir.file("record"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 11), "vendor=2060");
    EXPECT_EQ(Word(lines[0], 8), 0u);             // context tag
    EXPECT_EQ(Word(lines[0], 12), 0u);            // screen
    EXPECT_EQ(Word(lines[0], 16), uint32_t(win));
    const std::string& p = lines[1];
    EXPECT_EQ(p.substr(0, 11), "vendor=2062");
    EXPECT_EQ(p.size() - (p.find("bytes=") + 6), 136u);  // 68 bytes
    EXPECT_EQ(Word(p, 0) >> 16, 17u);             // length
    EXPECT_EQ(Word(p, 12), uint32_t(win));
    EXPECT_EQ(Word(p, 16), 0x1234u);
    EXPECT_EQ(Word(p, 20), 1u);
    EXPECT_EQ(Word(p, 24), 0u);
    EXPECT_EQ(Word(p, 28), 0x55u);
    EXPECT_EQ(Word(p, 32), 0u);
    EXPECT_EQ(Word(p, 36), 1u);
    EXPECT_EQ(Word(p, 40), 0xA7A6A5A4u);          // metadata bytes 4-7
    EXPECT_EQ(Word(p, 64), 0xBFBEBDBCu);          // metadata bytes 28-31
    EXPECT_EQ(lines[2].substr(0, 11), "vendor=2061");
    EXPECT_EQ(Word(lines[2], 20), uint32_t(hw));
}

TEST(VogGlx, AServerWithoutTheModuleGivesFalseAndTheClientLives)
{
    qvtest::XvfbServer xvfb;  // has GLX, not the module for 2060-2062
    ASSERT_TRUE(xvfb.ok());
    Display* dpy = qvtest::OpenXvfbDisplay(&xvfb);
    ASSERT_NE(dpy, nullptr);
    XSetErrorHandler(AppHandler);
    g_app_errors = 0;
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 48, 0, 0, 0);
    uint64_t hw = 77;
    EXPECT_TRUE(glx_query_extension(dpy));
    EXPECT_FALSE(vog_create_hw_drawable(dpy, -1, 0, uint32_t(win), &hw));
    EXPECT_EQ(hw, 77u);
    VOG_DISPLAY_PRESENT_BUFFER_ARG arg{1, 0, {9, 9, 9}, 0, nullptr};
    EXPECT_FALSE(vog_present_buffer(dpy, uint32_t(win), &arg));
    EXPECT_EQ(arg.reply[0], 9u);
    XSync(dpy, False);
    EXPECT_EQ(g_app_errors, 0);
    // The application's own errors still reach its handler.
    XMapWindow(dpy, 0x7FFFFF);
    XSync(dpy, False);
    EXPECT_EQ(g_app_errors, 1);
    // After the release the Display carries no hook of the library.
    vog_x11_release_all();
    XCloseDisplay(dpy);
}

// A stand-in with the given options in front of a fresh Xvfb, and a Display
// on it.
struct StandIn {
    explicit StandIn(std::vector<std::string> options)
    {
        if (!xvfb.ok())
            return;
        std::vector<std::string> args = {QV_GLX_PROXY_PATH, "--server",
                                         std::to_string(xvfb.display()), "--display-fd", "@FD"};
        args.insert(args.end(), options.begin(), options.end());
        int pdisplay = -1;
        guard.pid = qvtest::SpawnWithDisplayFd(args, &pdisplay);
        if (pdisplay >= 0)
            dpy = Open(":" + std::to_string(pdisplay));
    }
    ~StandIn()
    {
        if (guard.pid > 0)
            kill(guard.pid, SIGCONT);  // a test that stopped it may have failed early
        if (dpy)
            XCloseDisplay(dpy);
    }
    qvtest::XvfbServer xvfb;
    qvtest::ProcessGuard guard{-1};
    Display* dpy = nullptr;
};

TEST(VogGlx, APresentIsSentWithoutWaitingAndItsReplyCollectedLater)
{
    StandIn s({"--overlay", "1"});
    ASSERT_NE(s.dpy, nullptr);
    Window win = XCreateSimpleWindow(s.dpy, DefaultRootWindow(s.dpy), 0, 0, 64, 48, 0, 0, 0);
    uint64_t hw = 0;
    ASSERT_TRUE(vog_create_hw_drawable(s.dpy, -1, 0, uint32_t(win), &hw));
    // The stand-in stops answering: the sends still return, and no reply is
    // there to collect without waiting.
    ASSERT_GT(s.guard.pid, 0);
    ASSERT_EQ(kill(s.guard.pid, SIGSTOP), 0);
    VOG_DISPLAY_PRESENT_BUFFER_ARG arg{0x1234, 0, {9, 9, 9}, 0, nullptr};
    VOG_PRESENT_TICKET first{}, second{};
    ASSERT_TRUE(vog_present_buffer_send(s.dpy, uint32_t(win), &arg, &first));
    ASSERT_TRUE(vog_present_buffer_send(s.dpy, uint32_t(win), &arg, &second));
    EXPECT_NE(first.sequence, 0u);
    EXPECT_GT(second.sequence, first.sequence);
    EXPECT_EQ(arg.reply[1], 9u);  // a send writes no reply word
    uint32_t reply[3] = {7, 7, 7};
    EXPECT_EQ(vog_present_buffer_collect(&first, reply, false), 0);
    EXPECT_EQ(reply[1], 7u);
    EXPECT_NE(first.sequence, 0u);  // still out
    ASSERT_EQ(kill(s.guard.pid, SIGCONT), 0);
    // Each ticket gets its own reply, in any order; word 1 is the overlay
    // flag the stand-in was told to answer.
    EXPECT_EQ(vog_present_buffer_collect(&second, reply, true), 1);
    EXPECT_EQ(reply[1], 1u);
    EXPECT_EQ(second.sequence, 0u);
    reply[1] = 7;
    EXPECT_EQ(vog_present_buffer_collect(&first, reply, true), 1);
    EXPECT_EQ(reply[1], 1u);
    EXPECT_EQ(vog_present_buffer_collect(&first, reply, true), -1);  // spent
    // A forgotten reply leaves the connection in order for what follows.
    VOG_PRESENT_TICKET third{};
    ASSERT_TRUE(vog_present_buffer_send(s.dpy, uint32_t(win), &arg, &third));
    vog_present_buffer_forget(&third, true);
    EXPECT_EQ(third.sequence, 0u);
    EXPECT_TRUE(vog_destroy_hw_drawable(s.dpy, -1, 0, uint32_t(win), hw));
    EXPECT_TRUE(vog_is_window(s.dpy, win));
}

TEST(VogGlx, ARefusedPresentIsFoundAtItsCollectionAndTheClientLives)
{
    // The stand-in answers 2060 but passes 2062 on to Xvfb, which has no
    // module for it and answers with an error.
    StandIn s({"--pass-present", "1"});
    ASSERT_NE(s.dpy, nullptr);
    XSetErrorHandler(AppHandler);
    g_app_errors = 0;
    Window win = XCreateSimpleWindow(s.dpy, DefaultRootWindow(s.dpy), 0, 0, 64, 48, 0, 0, 0);
    uint64_t hw = 0;
    ASSERT_TRUE(vog_create_hw_drawable(s.dpy, -1, 0, uint32_t(win), &hw));
    VOG_DISPLAY_PRESENT_BUFFER_ARG arg{1, 0, {9, 9, 9}, 0, nullptr};
    VOG_PRESENT_TICKET t{};
    ASSERT_TRUE(vog_present_buffer_send(s.dpy, uint32_t(win), &arg, &t));
    // Xlib's own requests in between are not disturbed by the error.
    XSync(s.dpy, False);
    EXPECT_EQ(g_app_errors, 0);
    uint32_t reply[3] = {7, 7, 7};
    EXPECT_EQ(vog_present_buffer_collect(&t, reply, true), -1);
    EXPECT_EQ(reply[0], 7u);
    EXPECT_FALSE(vog_present_buffer(s.dpy, uint32_t(win), &arg));
    EXPECT_EQ(arg.reply[0], 9u);
    XSync(s.dpy, False);
    EXPECT_EQ(g_app_errors, 0);
    EXPECT_TRUE(vog_destroy_hw_drawable(s.dpy, -1, 0, uint32_t(win), hw));
    XSetErrorHandler(nullptr);
}

TEST(VogGlx, WithoutGlxNothingIsSentAndEachDisplayProbesItself)
{
    qvtest::XvfbServer xvfb({"-extension", "GLX"});
    ASSERT_TRUE(xvfb.ok());
    Display* a = qvtest::OpenXvfbDisplay(&xvfb);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(glx_query_extension(a));
    uint64_t hw = 0;
    EXPECT_FALSE(vog_create_hw_drawable(a, -1, 0, 1, &hw));
    unsigned long before = NextRequest(a);
    EXPECT_FALSE(vog_destroy_hw_drawable(a, -1, 0, 1, 5));
    EXPECT_EQ(NextRequest(a), before);  // not even a probe again
    XCloseDisplay(a);

    // The stand-in in front of it answers GLX itself: a new Display sees it.
    int pdisplay = -1;
    pid_t proxy = qvtest::SpawnWithDisplayFd(
        {QV_GLX_PROXY_PATH, "--server", std::to_string(xvfb.display()), "--display-fd", "@FD"},
        &pdisplay);
    qvtest::ProcessGuard guard{proxy};
    Display* b = Open(":" + std::to_string(pdisplay));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(glx_query_extension(b));
    EXPECT_TRUE(vog_create_hw_drawable(b, -1, 0, 1, &hw));
    XCloseDisplay(b);
}

TEST(VogGlx, ClearAndDepth)
{
    qvtest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok());
    Display* dpy = qvtest::OpenXvfbDisplay(&xvfb);
    ASSERT_NE(dpy, nullptr);
    EXPECT_EQ(vog_get_screen_depth(dpy, 0), 24u);
    EXPECT_EQ(vog_get_screen_depth(dpy, 5), 0u);
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 32, 32, 0, 0, 0);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    const int16_t rect[4] = {4, 4, 12, 10};
    vog_clear_bkground(dpy, win, rect, 0x00FF8000, true);
    XImage* img = XGetImage(dpy, win, 0, 0, 32, 32, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(XGetPixel(img, 4, 4) & 0xFFFFFF, 0xFF8000u);
    EXPECT_EQ(XGetPixel(img, 11, 9) & 0xFFFFFF, 0xFF8000u);
    EXPECT_EQ(XGetPixel(img, 12, 9) & 0xFFFFFF, 0u);
    XDestroyImage(img);
    XCloseDisplay(dpy);
}

}  // namespace

namespace {

TEST(VogX11Helpers, ScreenCoordinateXineramaAndDamage)
{
    qvtest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok());
    Display* dpy = qvtest::OpenXvfbDisplay(&xvfb);
    ASSERT_NE(dpy, nullptr);
    Window parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 50, 400, 300, 0, 0, 0);
    Window child = XCreateSimpleWindow(dpy, parent, 10, 20, 64, 48, 0, 0, 0);
    int32_t x = 0, y = 0, w = 0, h = 0, rw = 0, rh = 0;
    vog_get_screen_coordinate(dpy, 0, child, &x, &y, &w, &h, &rw, &rh);
    EXPECT_EQ(x, 110);
    EXPECT_EQ(y, 70);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(rw, 1920);
    EXPECT_EQ(rh, 1080);
    // One Xinerama screen covers the root: the centre inside it matches;
    // a centre on its edge does not.
    int32_t cx = 100, cy = 50;
    EXPECT_EQ(vog_get_xinerama_scnidx(dpy, &cx, &cy, 400, 300), 0);
    int32_t ex = -200, ey = 10;
    EXPECT_EQ(vog_get_xinerama_scnidx(dpy, &ex, &ey, 400, 20), 0);  // centre x on 0
    EXPECT_EQ(ex, -200);
    VOG_DAMAGE_RECORD damage{0, {1, 2, 30, 40}, 1};
    vog_report_damage(dpy, child, &damage);
    damage.use_drawable = 0;
    vog_report_damage(dpy, child, &damage);
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

}  // namespace
