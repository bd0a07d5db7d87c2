// Diagnostic dumps: the debug log and the dump files of the upper layers.
#include "os_dump.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" uint32_t osDumpDataFile(const char* path, const void* data, uint32_t length,
                                   uint32_t append)
{
    if (!path || !data)
        return 0;
    if (length == 0)
        length = (uint32_t)strlen((const char*)data);

    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    flags |= append ? O_APPEND : (O_CREAT | O_TRUNC);
    int fd = open(path, flags, 0600);
    if (fd <= 0) {
        if (fd == 0)
            close(fd);
        return 0;
    }

    const char* p = (const char*)data;
    uint32_t left = length;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return 0;
        }
        p += n;
        left -= (uint32_t)n;
    }
    close(fd);
    return 1;
}
