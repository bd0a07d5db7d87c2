// qv_glx_proxy: the GLX stand-in. An X protocol proxy in front of an X server
// without a module for the GLX vendor-private requests 2060-2062; it answers
// those itself (see glx_session.h) and passes everything else through.
//
//   qv_glx_proxy --server N [--listen K] [--display-fd FD] [--record FILE]
//                [--rect-dir DIR] [--overlay V] [--pass-present 1]
//
// It connects each client to display N (abstract socket first, then the
// socket file) and listens on the abstract socket of display K, or of the
// first free display above N. The display number it listens on is written to
// FD (as Xvfb's -displayfd does). --record appends one line per vendor
// request ("vendor=2060 seq=7 bytes=..."). --rect-dir (default: the variable
// QV_EMU_DRAWABLE_DIR) receives one file per hardware drawable, named by its
// handle in decimal, holding "x1 y1 x2 y2" of the window in root coordinates;
// it is rewritten (by a rename) after a 2060 or 2062 that finds it
// changed or missing and removed at 2061. The
// emulated kernel driver reads it for the drawable-size request.
//
// Every 2062 shows the allocation it names in its window: the emulated
// kernel driver publishes a descriptor "alloc-<handle>" per allocation in the
// same folder (frame_source.h); the frame is drawn at the window's origin,
// clipped to the window, from the proxy's own connection before the client
// gets the reply. --record then also receives one line per 2062,
// "frame window=W allocation=A drawn=WxH" or "... dropped=<fault>".
// --overlay puts V into reply word 1 of every 2062 (the overlay flag; 0 by
// default); --pass-present 1 sends each 2062 on to the server unanswered,
// so a server without the module answers it with an error (for tests).
//
// SIGTERM and SIGINT stop it at once, wherever they arrive. With the variable
// QV_GLX_PROXY_RAISE_BEFORE_WAIT set it raises SIGTERM itself just before its
// first wait (the tests' way to hit that moment).
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame_painter.h"
#include "glx_session.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

sockaddr_un SocketAddress(int display, bool abstract, socklen_t* len)
{
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    int n = snprintf(addr.sun_path + (abstract ? 1 : 0), sizeof addr.sun_path - 1,
                     "/tmp/.X11-unix/X%d", display);
    *len = socklen_t(offsetof(sockaddr_un, sun_path) + n + (abstract ? 1 : 0));
    return addr;
}

// A busy abstract socket (EAGAIN) is reported as such even when the socket
// file, tried next, does not exist: the caller then tries again.
int ConnectOnce(int display)
{
    int busy = 0;
    for (bool abstract : {true, false}) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        socklen_t len;
        sockaddr_un addr = SocketAddress(display, abstract, &len);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0)
            return fd;
        if (errno == EAGAIN)
            busy = errno;
        close(fd);
    }
    if (busy)
        errno = busy;
    return -1;
}

// A busy server (its listen queue full) is tried again for up to 2 s.
int ConnectServer(int display)
{
    for (int i = 0; i < 200; ++i) {
        int fd = ConnectOnce(display);
        if (fd >= 0 || (errno != EAGAIN && errno != ECONNREFUSED))
            return fd;
        usleep(10000);
    }
    return -1;
}

int Listen(int display)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    socklen_t len;
    sockaddr_un addr = SocketAddress(display, true, &len);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Publishes window rectangles through the proxy's own connection to the
// server.
class RectPublisher {
public:
    RectPublisher(int serverDisplay, std::string dir)
        : display_name_(":" + std::to_string(serverDisplay)), dir_(std::move(dir)) {}
    ~RectPublisher()
    {
        if (dpy_)
            XCloseDisplay(dpy_);
    }

    void Publish(uint32_t hw, uint32_t window)
    {
        if (dir_.empty() || hw == 0)
            return;
        if (!dpy_) {
            dpy_ = XOpenDisplay(display_name_.c_str());
            if (!dpy_)
                return;
            XSetErrorHandler(IgnoreXError);
        }
        Window root, child;
        int x, y, rx = 0, ry = 0;
        unsigned w, h, border, depth;
        if (!XGetGeometry(dpy_, window, &root, &x, &y, &w, &h, &border, &depth))
            return;
        XTranslateCoordinates(dpy_, window, root, 0, 0, &rx, &ry, &child);
        std::string path = dir_ + "/" + std::to_string(hw);
        char text[64];
        snprintf(text, sizeof text, "%d %d %d %d\n", rx, ry, rx + int(w), ry + int(h));
        // An unchanged rectangle is not written again: readers keep what
        // they parsed while the file stays as it is.
        auto last = written_.find(hw);
        if (last != written_.end() && last->second == text && access(path.c_str(), F_OK) == 0)
            return;
        std::string tmp = path + ".tmp";
        FILE* f = fopen(tmp.c_str(), "w");
        if (!f)
            return;
        fputs(text, f);
        const bool ok = fclose(f) == 0 && rename(tmp.c_str(), path.c_str()) == 0;
        if (ok)
            written_[hw] = text;
        else
            written_.erase(hw);
    }

    void Remove(uint32_t hw)
    {
        written_.erase(hw);
        if (!dir_.empty())
            unlink((dir_ + "/" + std::to_string(hw)).c_str());
    }

private:
    std::string display_name_;
    std::string dir_;
    Display* dpy_ = nullptr;
    std::map<uint32_t, std::string> written_;  // the text last published per handle
};

struct Connection {
    int client = -1, server = -1;
    std::unique_ptr<glxproxy::Session> session;
};

void Usage()
{
    fputs("usage: qv_glx_proxy --server N [--listen K] [--display-fd FD] [--record FILE]"
          " [--rect-dir DIR] [--overlay V] [--pass-present 1]\n",
          stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    int serverDisplay = -1, listenDisplay = -1, displayFd = -1;
    std::string recordPath;
    uint32_t overlay = 0;
    bool passPresent = false;
    const char* envDir = getenv("QV_EMU_DRAWABLE_DIR");
    std::string rectDir = envDir ? envDir : "";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        const char* v = argv[++i];
        if (a == "--server")
            serverDisplay = atoi(v);
        else if (a == "--listen")
            listenDisplay = atoi(v);
        else if (a == "--display-fd")
            displayFd = atoi(v);
        else if (a == "--record")
            recordPath = v;
        else if (a == "--rect-dir")
            rectDir = v;
        else if (a == "--overlay")
            overlay = uint32_t(strtoul(v, nullptr, 0));
        else if (a == "--pass-present")
            passPresent = atoi(v) != 0;
        else {
            Usage();
            return 2;
        }
    }
    if (serverDisplay < 0) {
        Usage();
        return 2;
    }

    int listener = -1;
    if (listenDisplay >= 0) {
        listener = Listen(listenDisplay);
    } else {
        for (int d = serverDisplay + 1; d < serverDisplay + 200 && listener < 0; ++d) {
            listener = Listen(d);
            if (listener >= 0)
                listenDisplay = d;
        }
    }
    if (listener < 0) {
        fprintf(stderr, "qv_glx_proxy: cannot listen: %s\n", strerror(errno));
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    // The stop signals stay blocked except inside the wait, which unblocks
    // them atomically: one that arrives after the stop flag was checked is
    // held until the wait starts and then ends it, instead of being handled
    // just before a wait that nothing else would end.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // For the tests: a stop signal raised between the check and the wait.
    bool raiseBeforeWait = getenv("QV_GLX_PROXY_RAISE_BEFORE_WAIT") != nullptr;
    // Ready: a stop signal from here on is handled.
    if (displayFd >= 0) {
        dprintf(displayFd, "%d\n", listenDisplay);
        close(displayFd);
    }

    FILE* record = recordPath.empty() ? nullptr : fopen(recordPath.c_str(), "a");
    glxproxy::SharedState shared;
    shared.presentOverlay = overlay;
    shared.passPresent = passPresent;
    RectPublisher publisher(serverDisplay, rectDir);
    glxproxy::FramePainter painter(":" + std::to_string(serverDisplay), rectDir);
    std::vector<std::unique_ptr<Connection>> conns;
    std::vector<uint8_t> buf(1 << 16);

    while (!g_stop) {
        std::vector<pollfd> fds;
        fds.push_back({listener, POLLIN, 0});
        for (auto& c : conns) {
            fds.push_back({c->client, POLLIN, 0});
            fds.push_back({c->server, POLLIN, 0});
        }
        if (raiseBeforeWait) {
            raiseBeforeWait = false;
            raise(SIGTERM);
        }
        if (ppoll(fds.data(), fds.size(), nullptr, &waitMask) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        const size_t polled = conns.size();
        if (fds[0].revents & POLLIN) {
            int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                int server = ConnectServer(serverDisplay);
                if (server < 0) {
                    close(client);
                } else {
                    auto c = std::make_unique<Connection>();
                    c->client = client;
                    c->server = server;
                    c->session = std::make_unique<glxproxy::Session>(&shared);
                    c->session->onVendorRequest = [record](const glxproxy::VendorRequest& r) {
                        if (record) {
                            fprintf(record, "%s\n", glxproxy::FormatVendorRequest(r).c_str());
                            fflush(record);
                        }
                    };
                    c->session->onVendorReply = [&publisher](uint32_t code, uint32_t hw,
                                                             uint32_t window) {
                        if (code == glxproxy::kVendorDestroyDrawable)
                            publisher.Remove(hw);
                        else
                            publisher.Publish(hw, window);
                    };
                    c->session->onPresent = [&painter, record](uint32_t window,
                                                               uint32_t allocation) {
                        uint32_t w = 0, h = 0;
                        glxproxy::FrameFault fault = painter.Present(window, allocation, &w, &h);
                        if (!record)
                            return;
                        if (fault == glxproxy::FrameFault::Shown)
                            fprintf(record, "frame window=%u allocation=%u drawn=%ux%u\n", window,
                                    allocation, w, h);
                        else
                            fprintf(record, "frame window=%u allocation=%u dropped=%s\n", window,
                                    allocation, glxproxy::FrameFaultName(fault));
                        fflush(record);
                    };
                    conns.push_back(std::move(c));
                }
            }
        }
        // Each connection's two descriptors follow the listener in order.
        std::vector<size_t> dead;
        for (size_t i = 0; i < polled; ++i) {
            Connection& c = *conns[i];
            bool ok = true;
            for (int side = 0; side < 2 && ok; ++side) {
                const pollfd& p = fds[1 + 2 * i + side];
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = read(p.fd, buf.data(), buf.size());
                if (n <= 0) {
                    ok = n < 0 && errno == EINTR;
                    continue;
                }
                if (side == 0)
                    ok = WriteAll(c.server, c.session->FromClient(buf.data(), size_t(n))) &&
                         !c.session->broken();
                else
                    ok = WriteAll(c.client, c.session->FromServer(buf.data(), size_t(n)));
            }
            if (!ok)
                dead.push_back(i);
        }
        for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
            close(conns[*it]->client);
            close(conns[*it]->server);
            conns.erase(conns.begin() + long(*it));
        }
    }
    for (auto& c : conns) {
        close(c->client);
        close(c->server);
    }
    close(listener);
    if (record)
        fclose(record);
    return 0;
}
