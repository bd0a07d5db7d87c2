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

#include "proxy_harness.h"

namespace {

using proxytest::ReadFile;
using proxytest::Vendor;

// Takes one window through the three vendor requests and watches its rectangle file: written by
// 2060, rewritten by 2062 after a move, gone after 2061. The record file is read only at the end,
// once the client connection is closed.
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
    // Taken before the next ASSERT, which returns from the test on failure, so the guard covers
    // every later way out.
    qvtest::ProcessGuard guard{proxy};
    // The port variable starts at -1, so this also fails when no display number came back.
    ASSERT_GT(pdisplay, xdisplay);

    Display* dpy = proxytest::OpenDisplay(pdisplay);
    ASSERT_NE(dpy, nullptr);
    int major = 0, event = 0, error = 0;
    ASSERT_TRUE(XQueryExtension(dpy, "GLX", &major, &event, &error));
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 30, 40, 320, 200, 0, 0, 0);
    XMapWindow(dpy, win);

    uint32_t words[3] = {};
    ASSERT_TRUE(Vendor(dpy, major, 2060, {0, uint32_t(win)}, words));
    uint32_t hw = words[0];
    EXPECT_NE(hw, 0u);
    // The file is named after the returned handle in decimal and holds left, top, right and
    // bottom, not a size: 30 + 320 = 350 and 40 + 200 = 240.
    EXPECT_EQ(ReadFile(rects + "/" + std::to_string(hw)), "30 40 350 240\n");

    // No sync is needed: the move and the following request share one connection, so the move
    // arrives first. The new rectangle ends at 10 + 320 = 330 and 20 + 200 = 220.
    XMoveWindow(dpy, win, 10, 20);
    // Fourteen arguments after three header words make 17 words, or 68 bytes.
    std::vector<uint32_t> present(14, 0);
    present[0] = uint32_t(win);
    // This is the 4660 that the record's frame line shows in decimal.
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
    std::vector<std::string> codes;
    // Eleven characters are "vendor=" and the four digits of the code, which drops the sequence
    // and the bytes.
    for (const std::string& line : proxytest::LinesStarting(dir.file("record"), "vendor="))
        codes.push_back(line.substr(0, 11));
    // The present named no allocation the stand-in knows: nothing drawn.
    EXPECT_EQ(proxytest::LinesStarting(dir.file("record"), "frame "),
              std::vector<std::string>{"frame window=" + std::to_string(win) +
                                       " allocation=4660 dropped=unknown-handle"});
    EXPECT_EQ(codes, (std::vector<std::string>{"vendor=2060", "vendor=2062", "vendor=2061"}));
    // The 2062 line carries all 68 bytes.
    size_t at = record.find("vendor=2062");
    size_t hex = record.find("bytes=", at) + 6;
    // Two hex digits for each of the 68 bytes, and the line must end right after them.
    EXPECT_EQ(record.find('\n', hex) - hex, 136u);
}

}  // namespace
