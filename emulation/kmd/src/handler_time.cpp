// The per-thread sums of the ioctl handling's CPU time (handler_time.h).
#include "handler_time.h"

#include <time.h>

#include <atomic>

#include "qv_kmd_emul.h"

namespace qvemu {
namespace {

// Relaxed order is enough, since the flag guards no other data.
std::atomic<bool> g_counting{false};
thread_local HandlerTime t_sum;

int64_t ThreadNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

HandlerClock::HandlerClock() {
    if (g_counting.load(std::memory_order_relaxed))
        start_ = ThreadNanoseconds();
}

HandlerClock::~HandlerClock() {
    // The switch is read once, in the constructor. With counting off there, start_ stays -1 and
    // nothing is added here, even if counting came on meanwhile; switched off midway, the call
    // still counts.
    if (start_ < 0)
        return;
    int64_t spent = ThreadNanoseconds() - start_;
    t_sum.calls++;
    t_sum.nanoseconds += static_cast<uint64_t>(spent > 0 ? spent : 0);
}

void CountHandlerTime(bool on) { g_counting.store(on, std::memory_order_relaxed); }

HandlerTime ThreadHandlerTime() { return t_sum; }

}  // namespace qvemu
