// An Xvfb server for one test program (or one test), started on a free
// display, listening on its abstract socket only, stopped by process id.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace qvtest {

// Starts a program and reads the display number it writes to the descriptor
// named by the argument "@FD" (as Xvfb's -displayfd). Standard error goes to
// the file err_path (or /dev/null). The pid, or -1; *display is -1 when
// nothing arrived.
inline pid_t SpawnWithDisplayFd(std::vector<std::string> args, int* display,
                                const char* err_path = nullptr)
{
    *display = -1;
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    for (std::string& a : args)
        if (a == "@FD")
            a = std::to_string(fds[1]);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int err = open(err_path ? err_path : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    // Read up to the newline: Xvfb writes the number and the newline in two
    // writes and exits ("Cannot write display number") when the second finds
    // the pipe closed, which a read that stopped after the digits did on a
    // loaded machine.
    char buf[32] = {};
    size_t got = 0;
    while (got < sizeof buf - 1) {
        ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
        if (memchr(buf, '\n', got))
            break;
    }
    close(fds[0]);
    if (got > 0)
        *display = atoi(buf);
    return pid;
}

inline void StopProcess(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// Stops a started process when the scope ends.
struct ProcessGuard {
    pid_t pid;
    ~ProcessGuard() { StopProcess(pid); }
};

class XvfbServer {
public:
    // extra: further server arguments (such as "-extension", "GLX").
    explicit XvfbServer(std::vector<std::string> extra = {}) : extra_(std::move(extra))
    {
        const char* base = getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/qv_xvfb_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        int fd = mkstemp(buf.data());
        if (fd >= 0) {
            close(fd);
            log_ = buf.data();
        }
        Start();
    }
    ~XvfbServer()
    {
        StopProcess(pid_);
        if (!log_.empty())
            unlink(log_.c_str());
    }
    // Stops the server and starts a new one (on whatever display is free).
    void Restart()
    {
        StopProcess(pid_);
        pid_ = -1;
        display_ = -1;
        Start();
    }
    // What the server wrote to standard error.
    std::string Log() const
    {
        std::string out;
        if (FILE* f = fopen(log_.c_str(), "r")) {
            char b[512];
            size_t n;
            while ((n = fread(b, 1, sizeof b, f)) > 0)
                out.append(b, n);
            fclose(f);
        }
        return out;
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return display_ >= 0; }
    int display() const { return display_; }
    std::string name() const { return ":" + std::to_string(display_); }

private:
    // An explicit display number drawn at random from a wide range: test
    // programs of several checkouts start servers at the same time, and
    // scanning from :0 upward makes them meet. A number that is taken makes
    // the server exit without answering; another is tried.
    void Start()
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        unsigned seed = unsigned(getpid()) * 2654435761u ^ unsigned(time(nullptr));
        for (int attempt = 0; attempt < 20 && display_ < 0; ++attempt) {
            seed = seed * 1103515245u + 12345u;
            int number = 200 + int((seed >> 8) % 3800);
            std::vector<std::string> args = {"Xvfb",      ":" + std::to_string(number),
                                             "-displayfd", "@FD",
                                             "-nolisten", "tcp",
                                             "-nolisten", "unix",
                                             "-screen",   "0",
                                             "1920x1080x24"};
            if (getuid() == 0)
                args.push_back("-nolock");
            args.insert(args.end(), extra_.begin(), extra_.end());
            pid_ = SpawnWithDisplayFd(args, &display_, log_.empty() ? nullptr : log_.c_str());
            if (display_ < 0) {
                StopProcess(pid_);
                pid_ = -1;
            }
        }
    }

    std::vector<std::string> extra_;
    std::string log_;
    pid_t pid_ = -1;
    int display_ = -1;
};

}  // namespace qvtest
