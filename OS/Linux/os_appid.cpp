// Application identity from /proc; see os_appid.h.
#include "os_appid.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "os_wide.h"

namespace {

constexpr uint32_t kMinHeader = OS_APPID_DIR_OFFSET + sizeof(void*);

}  // namespace

extern "C" {

bool osiGetImagePath(char* out) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/%d/exe", (int)::getpid());
    ssize_t n = ::readlink(link, out, OS_APPID_PATH_MAX);
    if (n > 0) {
        out[n] = '\0';
        return true;
    }
    std::snprintf(link, sizeof(link), "/proc/%d/cmdline", (int)::getpid());
    FILE* f = std::fopen(link, "re");
    if (f == nullptr) {
        return false;
    }
    // The first zero-terminated string of the first line: the program as invoked.
    size_t got = std::fread(out, 1, OS_APPID_PATH_MAX, f);
    std::fclose(f);
    out[got] = '\0';
    char* nl = std::strchr(out, '\n');
    if (nl != nullptr) {
        *nl = '\0';
    }
    return true;
}

QVRESULT osInitPatch(void* record, void* /*unused*/, uint32_t* size) {
    if (size == nullptr) {
        return QV_E_INVALIDARG;
    }
    char path[OS_APPID_PATH_MAX + 1];
    if (!osiGetImagePath(path)) {
        return QV_E_INVALIDARG;
    }
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    const uint32_t pathBytes = (uint32_t)std::strlen(path);
    const uint32_t baseBytes = (uint32_t)std::strlen(base);

    wchar_t wide[OS_APPID_PATH_MAX + 1];
    const uint32_t w = utf8_to_wchar(wide, path, pathBytes);

    uint32_t header = *size < kMinHeader ? kMinHeader : *size;
    header = (header + 3u) & ~3u;
    const uint32_t total = header + w * 4u + 8u;
    *size = total;
    if (record == nullptr) {
        return QV_OK;
    }

    uint8_t* bytes = static_cast<uint8_t*>(record);
    std::memset(bytes, 0, total);
    wchar_t baseWide[OS_APPID_PATH_MAX + 1];
    uint32_t b = utf8_to_wchar(baseWide, base, baseBytes);
    if (b > w) {
        b = w;
    }
    wchar_t* dir = reinterpret_cast<wchar_t*>(bytes + header);
    std::memcpy(dir, wide, (size_t)(w - b) * sizeof(wchar_t));
    dir[w - b] = 0;
    wchar_t* name = dir + (w - b) + 1;
    std::memcpy(name, baseWide, (size_t)b * sizeof(wchar_t));
    name[b] = 0;
    std::memcpy(bytes + OS_APPID_NAME_OFFSET, &name, sizeof(name));
    std::memcpy(bytes + OS_APPID_DIR_OFFSET, &dir, sizeof(dir));
    return QV_OK;
}

}  // extern "C"
