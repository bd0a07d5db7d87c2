// The program's name from its command line.
#include "svc_appname.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

extern "C" {

void svciGetAppNameFrom(const char* path, char* buffer)
{
    if (!buffer)
        return;
    std::memset(buffer, 0, SVC_APPNAME_BUFFER_SIZE);
    if (!path)
        return;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char line[SVC_APPNAME_READ_BYTES + 1] = {};
    size_t got = 0;
    while (got < SVC_APPNAME_READ_BYTES) {
        const ssize_t n = read(fd, line + got, SVC_APPNAME_READ_BYTES - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    line[got] = '\0';  // the first string ends at its NUL or at the bytes read

    char* space = std::strchr(line, ' ');
    if (space)
        *space = '\0';
    const char* slash = std::strrchr(line, '/');
    const char* name = slash ? slash + 1 : line;
    std::memcpy(buffer, name, std::strlen(name) + 1);  // at most 257 bytes
}

void svcGetAppName(char* buffer)
{
    svciGetAppNameFrom("/proc/self/cmdline", buffer);
}

}  // extern "C"
