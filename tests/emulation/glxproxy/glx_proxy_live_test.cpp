// The proxy program between libX11 and Xvfb: ordinary requests still work,
// the three vendor requests are answered, recorded and their windows'
// rectangles published.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/plat_temp_dir.h"
#include "support/xvfb_server.h"

// Xlibint.h (raw requests) defines min and max: it comes last.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

// Sends one GLX VendorPrivateWithReply and returns the reply words 2-4
// (bytes 8-19), or false when no reply came.
bool Vendor(Display* dpy, int major, uint32_t code, const std::vector<uint32_t>& args,
            uint32_t words[3])
{
    LockDisplay(dpy);
    size_t bytes = 12 + 4 * args.size();
    CARD8* p = static_cast<CARD8*>(_XGetRequest(dpy, CARD8(major), bytes));
    p[0] = CARD8(major);
    p[1] = 17;
    reinterpret_cast<CARD16*>(p)[1] = CARD16(bytes / 4);
    CARD32* w = reinterpret_cast<CARD32*>(p + 4);
    w[0] = code;
    w[1] = 0;
    for (size_t i = 0; i < args.size(); ++i)
        w[2 + i] = args[i];
    xReply rep;
    Status ok = _XReply(dpy, &rep, 0, False);
    UnlockDisplay(dpy);
    SyncHandle();
    if (!ok)
        return false;
    const CARD32* r = reinterpret_cast<const CARD32*>(&rep);
    words[0] = r[2];
    words[1] = r[3];
    words[2] = r[4];
    return true;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(GlxProxyLive, AnswersTheVendorRequestsInFrontOfXvfb)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "no Xvfb";
    plat_test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string rects = dir.file("rects");
    ASSERT_EQ(mkdir(rects.c_str(), 0700), 0);
    qvtest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok());
    int xdisplay = xvfb.display(), pdisplay = -1;
    pid_t proxy = qvtest::SpawnWithDisplayFd({QV_GLX_PROXY_PATH, "--server", std::to_string(xdisplay), "--display-fd",
                         "@FD", "--record", dir.file("record"), "--rect-dir", rects},
                        &pdisplay);
    qvtest::ProcessGuard guard{proxy};
    ASSERT_GT(pdisplay, xdisplay);

    std::string name = ":" + std::to_string(pdisplay);
    Display* dpy = nullptr;
    for (int i = 0; i < 50 && !dpy; ++i) {  // a loaded machine may be slow to accept
        dpy = XOpenDisplay(name.c_str());
        if (!dpy)
            usleep(100000);
    }
    ASSERT_NE(dpy, nullptr);
    int major = 0, event = 0, error = 0;
    ASSERT_TRUE(XQueryExtension(dpy, "GLX", &major, &event, &error));
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 30, 40, 320, 200, 0, 0, 0);
    XMapWindow(dpy, win);

    uint32_t words[3] = {};
    ASSERT_TRUE(Vendor(dpy, major, 2060, {0, uint32_t(win)}, words));
    uint32_t hw = words[0];
    EXPECT_NE(hw, 0u);
    EXPECT_EQ(ReadFile(rects + "/" + std::to_string(hw)), "30 40 350 240\n");

    XMoveWindow(dpy, win, 10, 20);
    std::vector<uint32_t> present(14, 0);
    present[0] = uint32_t(win);
    present[1] = 0x1234;
    present[2] = 1;
    ASSERT_TRUE(Vendor(dpy, major, 2062, present, words));
    EXPECT_EQ(words[1], 0u);  // no overlay
    EXPECT_EQ(ReadFile(rects + "/" + std::to_string(hw)), "10 20 330 220\n");
    ASSERT_TRUE(Vendor(dpy, major, 2061, {0, uint32_t(win), hw}, words));
    EXPECT_NE(access((rects + "/" + std::to_string(hw)).c_str(), F_OK), 0);

    // The stream is still in step: an ordinary round trip works.
    Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    XWindowAttributes attrs;
    EXPECT_TRUE(XGetWindowAttributes(dpy, win, &attrs));
    EXPECT_EQ(attrs.width, 320);
    XCloseDisplay(dpy);

    std::string record = ReadFile(dir.file("record"));
    std::istringstream lines(record);
    std::string line;
    std::vector<std::string> codes;
    while (std::getline(lines, line))
        codes.push_back(line.substr(0, 11));
    EXPECT_EQ(codes, (std::vector<std::string>{"vendor=2060", "vendor=2062", "vendor=2061"}));
    // The 2062 line carries all 68 bytes.
    size_t at = record.find("vendor=2062");
    size_t hex = record.find("bytes=", at) + 6;
    EXPECT_EQ(record.find('\n', hex) - hex, 136u);
}

}  // namespace
