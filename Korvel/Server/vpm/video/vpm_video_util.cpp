// Small helpers of the codec devices.
#include "vpm_video_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Korvel/Server/hwm_regoptions.h"
#include "vpp_log.h"

namespace {

std::mutex g_rootLock;
std::string g_root = HWM_DUMP_DIR_DEFAULT;

}  // namespace

extern "C" {

void printTimeLog(const char* /*tag*/, const char* /*message*/, uint32_t /*flag*/) {}

int OpenDir(const char* path)
{
    if (!path) return -1;
    char buf[VPM_PATH_CHARS];
    std::snprintf(buf, sizeof buf, "%s", path);  // only the first 511 characters count
    char* last = std::strrchr(buf, '/');
    if (!last) return 0;
    for (char* p = buf + 1; p <= last; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        struct stat st;
        if (stat(buf, &st) != 0) {
            if (mkdir(buf, 0700) != 0 && errno != EEXIST) {
                PrintLog("can't mkdir %s, ret-%s\r\n", buf, std::strerror(errno));
                return -1;
            }
        }
        *p = '/';
    }
    return 0;
}

const char* GetDebugFilePath(const char* format, ...)
{
    static thread_local char path[VPM_PATH_CHARS];
    if (!format) return nullptr;
    std::string root;
    {
        std::lock_guard<std::mutex> lock(g_rootLock);
        root = g_root;
    }
    char dir[VPM_PATH_CHARS];
    if (hwmGetPrivateDumpDir_krv(root.c_str(), dir, sizeof dir) != QV_OK) return nullptr;
    char name[VPM_PATH_CHARS];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(name, sizeof name, format, args);
    va_end(args);
    if (n < 0 || (size_t)n >= sizeof name) return nullptr;
    for (char* p = name; *p; ++p)
        if (*p == '\\') *p = '/';
    const char* tail = name[0] == '/' ? name + 1 : name;
    const int m = std::snprintf(path, sizeof path, "%s%s", dir, tail);
    if (m < 0 || (size_t)m >= sizeof path) return nullptr;
    return path;
}

void vpmSetDebugFileRoot(const char* root)
{
    std::lock_guard<std::mutex> lock(g_rootLock);
    g_root = (root && *root) ? root : HWM_DUMP_DIR_DEFAULT;
}

}  // extern "C"
