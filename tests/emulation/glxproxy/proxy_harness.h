// The GLX stand-in proxy in front of a private Xvfb, for the live tests:
// raw vendor requests through a client connection and the record file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Xlibint.h (raw requests) defines min and max: it comes last.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#undef min
#undef max

namespace proxytest {

// Sends one GLX VendorPrivateWithReply and returns the reply words 2-4
// (bytes 8-19), or false when no reply came.
inline bool Vendor(Display* dpy, int major, uint32_t code, const std::vector<uint32_t>& args,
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

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The lines of a file that start with a prefix.
inline std::vector<std::string> LinesStarting(const std::string& path, const std::string& prefix)
{
    std::istringstream lines(ReadFile(path));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

// Opens a display, trying again for a while: a loaded machine may be slow
// to accept.
inline Display* OpenDisplay(int number)
{
    std::string name = ":" + std::to_string(number);
    Display* dpy = nullptr;
    for (int i = 0; i < 50 && !dpy; ++i) {
        dpy = XOpenDisplay(name.c_str());
        if (!dpy)
            usleep(100000);
    }
    return dpy;
}

}  // namespace proxytest
