// Opening a Display on a test's Xvfb on a loaded machine: a new server may
// take a while to accept, and one that gives no connection is replaced (its
// log is shown).
#pragma once

#include <unistd.h>

#include <cstdio>

#include "support/xvfb_server.h"

#include <X11/Xlib.h>

namespace qvtest {

inline Display* OpenXvfbDisplay(XvfbServer* xvfb)
{
    Display* dpy = nullptr;
    for (int attempt = 0; attempt < 3 && !dpy; ++attempt) {
        if (attempt > 0) {
            fprintf(stderr, "Xvfb %s gave no connection; its log:\n%s\n", xvfb->name().c_str(),
                    xvfb->Log().c_str());
            xvfb->Restart();
        }
        for (int i = 0; i < 50 && !dpy && xvfb->ok(); ++i) {
            dpy = XOpenDisplay(xvfb->name().c_str());
            if (!dpy)
                usleep(100000);
        }
    }
    return dpy;
}

}  // namespace qvtest
