// Data-folder files and existence tests; see os_config.h.
#include "os_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os_file.h"
#include "os_mem.h"
#include "os_wide.h"

namespace {

constexpr size_t kPathMax = 4096;
char g_dataDir[kPathMax] = OS_DATA_DIR_DEFAULT;

// Data folder + name into out (kPathMax bytes); false when it does not fit.
bool dataPath(char* out, const char* name) {
    size_t dirLen = std::strlen(g_dataDir);
    size_t nameLen = std::strlen(name);
    if (dirLen + nameLen + 1 > kPathMax) {
        return false;
    }
    std::memcpy(out, g_dataDir, dirLen);
    std::memcpy(out + dirLen, name, nameLen + 1);
    return true;
}

bool readAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= (size_t)r;
    }
    return true;
}

// Reads the whole file at path into heap memory; the messages name the step.
QVRESULT loadWholeFile(const char* path, const char* seekMessage, void** data, uint32_t* size) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return QV_E_INVALIDARG;
    }
    QVRESULT result = QV_E_INVALIDARG;
    void* block = nullptr;
    int64_t fileSize = get_file_size(fd);
    if (fileSize > 0 && fileSize <= 0xFFFFFFFFll &&
        osAllocMem((uint64_t)fileSize, TAG_DQ76, &block) == OS_MEM_OK && block != nullptr) {
        if (::lseek(fd, 0, SEEK_SET) < 0) {
            osDebugPrint("%s", seekMessage);
        } else if (!readAll(fd, static_cast<uint8_t*>(block), (size_t)fileSize)) {
            osDebugPrint("%s", "read error!\n");
        } else {
            *data = block;
            *size = (uint32_t)fileSize;
            block = nullptr;
            result = QV_OK;
        }
    }
    osFreeMem(block);
    ::close(fd);
    return result;
}

}  // namespace

extern "C" {

QVRESULT osSetDataDirectory(const char* dir) {
    if (dir == nullptr) {
        dir = OS_DATA_DIR_DEFAULT;
    }
    size_t len = std::strlen(dir);
    if (len >= kPathMax) {
        return QV_E_INVALIDARG;
    }
    std::memcpy(g_dataDir, dir, len + 1);
    return QV_OK;
}

const char* osGetDataDirectory(void) {
    return g_dataDir;
}

QVRESULT osReadConfigFile(const wchar_t* name, void** data, uint32_t* size) {
    if (data == nullptr || size == nullptr) {
        return QV_E_INVALIDARG;
    }
    *data = nullptr;
    *size = 0;
    char utf8Name[OS_CONFIG_NAME_MAX];
    char path[kPathMax];
    if (name == nullptr || osiWideToUtf8(utf8Name, sizeof(utf8Name), name) < 0 ||
        !dataPath(path, utf8Name)) {
        return QV_E_INVALIDARG;
    }
    return loadWholeFile(path, "reset begin failed!\n", data, size);
}

QVRESULT osReadConfigFileCModel(const wchar_t* /*name*/, void** data, uint32_t* size) {
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    return QV_E_RETRY;
}

QVRESULT osWriteConfigFile(void) {
    return QV_E_RETRY;
}

QVRESULT osCheckFileExistence(const wchar_t* path, uint32_t* answer) {
    if (answer == nullptr) {
        return QV_E_INVALIDARG;
    }
    *answer = 0;
    char utf8Path[OS_EXIST_PATH_MAX];
    std::memset(utf8Path, 0, sizeof(utf8Path));
    if (path == nullptr || osiWideToUtf8(utf8Path, sizeof(utf8Path), path) <= 0) {
        return QV_OK;
    }
    struct stat st;
    *answer = ::stat(utf8Path, &st) == 0 ? 1u : 0u;
    return QV_OK;
}

QVRESULT osLoadVideoGPShaderFile(void** data, uint32_t* size) {
    if (data == nullptr || size == nullptr) {
        return QV_E_INVALIDARG;
    }
    *data = nullptr;
    *size = 0;
    char path[kPathMax];
    if (!dataPath(path, OS_GP_SHADER_FILE)) {
        return QV_E_INVALIDARG;
    }
    return loadWholeFile(path, "lseek begin failed!\n", data, size);
}

QVRESULT osReadVideoGPShaderFile(void* buffer, uint32_t offset, uint32_t length) {
    if (buffer == nullptr && length != 0) {
        return QV_E_INVALIDARG;
    }
    char path[kPathMax];
    if (!dataPath(path, OS_GP_SHADER_FILE)) {
        return QV_E_INVALIDARG;
    }
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return QV_E_INVALIDARG;
    }
    QVRESULT result = QV_E_INVALIDARG;
    int64_t fileSize = get_file_size(fd);
    if (fileSize >= 0 && (int64_t)offset <= fileSize) {
        if (::lseek(fd, (off_t)offset, SEEK_SET) < 0) {
            osDebugPrint("%s", "lseek error!\n");
        } else if (!readAll(fd, static_cast<uint8_t*>(buffer), length)) {
            osDebugPrint("%s", "read error!\n");
        } else {
            result = QV_OK;
        }
    }
    ::close(fd);
    return result;
}

}  // extern "C"
