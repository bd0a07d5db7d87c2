// The CPU time a thread spends handling the ioctls of emulated descriptors,
// for benchmarks that count the library's own share of a call. Off unless a
// benchmark switches it on (CountHandlerTime): then two clock reads per call.
#pragma once

#include <cstdint>

namespace qvemu {

// Counts the CPU time of the calling thread between its making and its end.
class HandlerClock {
public:
    HandlerClock();
    ~HandlerClock();
    HandlerClock(const HandlerClock&) = delete;
    HandlerClock& operator=(const HandlerClock&) = delete;

private:
    int64_t start_ = -1;
};

}  // namespace qvemu
