// The proxy stops on SIGTERM wherever the signal arrives: also between the
// check of its stop flag and the wait for traffic, where a handled signal
// used to leave it waiting forever (and a script's clean-up `wait` with it).
// No X server is needed: the proxy connects to its server only for a client.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "support/xvfb_server.h"

namespace {

// The proxy's exit status, or -1 when it has not ended within the bound
// (it is then killed). The bound only catches a hang.
int WaitForExit(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const timespec tick{0, 10 * 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

pid_t StartProxy(bool raiseBeforeWait)
{
    if (raiseBeforeWait)
        setenv("QV_GLX_PROXY_RAISE_BEFORE_WAIT", "1", 1);
    int display = -1;
    // Display 870 is not contacted: the proxy listens on the first free one
    // above it.
    const pid_t pid =
        qvtest::SpawnWithDisplayFd({QV_GLX_PROXY_PATH, "--server", "870", "--display-fd", "@FD"}, &display);
    unsetenv("QV_GLX_PROXY_RAISE_BEFORE_WAIT");
    EXPECT_GT(display, 870);
    return pid;
}

TEST(GlxProxySignal, SignalJustBeforeTheWaitStopsTheProxy)
{
    const pid_t pid = StartProxy(true);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, WaitForExit(pid, 30));
}

TEST(GlxProxySignal, SignalDuringTheWaitStopsTheProxy)
{
    const pid_t pid = StartProxy(false);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(pid, SIGTERM));
    EXPECT_EQ(0, WaitForExit(pid, 30));
}

}  // namespace
