/*
 * Publishes each allocation passed to it as a small text file, from which a reader can learn where
 * the pixels lie in the heap and how they are laid out. Publishing and removal build the file name
 * from the same directory variable and the handle, so they meet at the same path. Without that
 * variable both do nothing. Errors are not reported, so a caller cannot tell whether the file
 * exists.
 */
#include "frame_publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "real.h"
#include "state.h"
#include "wire.h"

namespace qvemu {
namespace {

// Description offsets the descriptor carries.
constexpr uint32_t kDescFlags = 60;     // bit 7: tiled
constexpr uint32_t kDescFormat = 72;
constexpr uint32_t kDescWidth = 84;
constexpr uint32_t kDescHeight = 88;
constexpr uint32_t kDescPitch = 92;     // pitch of the first sub-resource
constexpr uint32_t kDescBpe = 104;

// An empty string means publishing is off. The variable is read on each call.
std::string DescriptorPath(uint32_t handle) {
    const char* dir = std::getenv("QV_EMU_DRAWABLE_DIR");
    if (!dir || !*dir)
        return std::string();
    return std::string(dir) + "/alloc-" + std::to_string(handle);
}

}  // namespace

void PublishAllocation(int heapFd, const Allocation& a) {
    std::string path = DescriptorPath(a.handle);
    // The full description length is required because the fields are read at fixed offsets.
    if (path.empty() || heapFd < 0 || a.description.size() < wire::kDescriptionBytes)
        return;
    const uint8_t* d = a.description.data();
    char line[256];
    int n = std::snprintf(line, sizeof line, "%d %d %llu %llu %u %u %u %u %u %u\n",
                          static_cast<int>(getpid()), heapFd,
                          static_cast<unsigned long long>(a.offset),
                          static_cast<unsigned long long>(a.size), wire::Get32(d, kDescFormat),
                          wire::Get32(d, kDescWidth), wire::Get32(d, kDescHeight),
                          wire::Get32(d, kDescPitch), wire::Get32(d, kDescBpe),
                          (d[kDescFlags] >> 7) & 1u);
    // A cut-off line is dropped rather than published.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof line)
        return;
    // Written aside and renamed, so a reader never sees half a line.
    std::string tmp = path + ".tmp";
    int fd = real::Open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // A short write counts as a failure, and the temporary file is then removed.
    bool ok = ::write(fd, line, static_cast<size_t>(n)) == n;
    real::Close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0)
        ::unlink(tmp.c_str());
}

void UnpublishAllocation(uint32_t handle) {
    std::string path = DescriptorPath(handle);
    if (!path.empty())
        ::unlink(path.c_str());
}

}  // namespace qvemu
