// Accepted submissions per engine context, counted for the whole process and
// written at its exit to the file QV_EMU_SUBMISSION_COUNTS names (if set):
// one line "engine <index> <count>" for each of the engines 0-3 and for any
// other engine that received a submission. A player run under the driver
// can thus be checked after the fact (say, one codec job per frame).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "real.h"
#include "state.h"

namespace qvemu {
namespace {

constexpr uint32_t kEngines = 16;
constexpr uint32_t kAlwaysListed = 4;
std::atomic<uint64_t> g_counts[kEngines];

void WriteCounts() {
    const char* path = std::getenv("QV_EMU_SUBMISSION_COUNTS");
    if (!path || !*path)
        return;
    const int fd = real::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "qv_kmd_emul: cannot write the submission counts to %s\n", path);
        return;
    }
    for (uint32_t e = 0; e < kEngines; ++e) {
        const uint64_t n = g_counts[e].load(std::memory_order_relaxed);
        if (e >= kAlwaysListed && n == 0)
            continue;
        char line[64];
        const int len = std::snprintf(line, sizeof line, "engine %u %llu\n", e, static_cast<unsigned long long>(n));
        if (len > 0 && write(fd, line, static_cast<size_t>(len)) != len)
            break;
    }
    real::Close(fd);
}

struct AtExit {
    ~AtExit() { WriteCounts(); }
} g_atExit;

}  // namespace

void CountSubmission(State&, uint32_t engine) {
    if (engine < kEngines)
        g_counts[engine].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qvemu
