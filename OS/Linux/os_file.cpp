// OS file records; see os_file.h.
#include "os_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os_mem.h"

namespace {

constexpr uint32_t kAllBits = 0xFFFFFFFFu;

bool validMode(uint32_t mode) {
    return mode >= OS_FILE_READ && mode <= OS_FILE_DUMP;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

}  // namespace

extern "C" {

uint32_t osiMapOpenAccess(uint32_t mode, uint32_t withSize) {
    switch (mode) {
    case OS_FILE_READ:
        return O_RDONLY;
    case OS_FILE_WRITE:
    case OS_FILE_DUMP:
        // Whole-file writes start from an empty file.
        return withSize ? (uint32_t)O_RDWR : (uint32_t)(O_WRONLY | O_TRUNC);
    case OS_FILE_READWRITE:
        return O_RDWR;
    case OS_FILE_APPEND:
        return withSize ? (uint32_t)O_RDWR : (uint32_t)O_WRONLY;
    default:
        return kAllBits;
    }
}

uint32_t osiMapCreateMode(uint32_t mode) {
    if (!validMode(mode)) {
        return kAllBits;
    }
    return mode == OS_FILE_READ ? 0u : (uint32_t)O_CREAT;
}

uint32_t osiMapFileMapAccess(uint32_t mode) {
    if (!validMode(mode)) {
        return kAllBits;
    }
    return mode == OS_FILE_READ ? (uint32_t)PROT_READ : (uint32_t)(PROT_READ | PROT_WRITE);
}

uint32_t osiMapViewAccess(uint32_t /*mode*/) {
    return kAllBits;
}

int64_t get_file_size(int fd) {
    if (fd <= 0) {
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return -1;
    }
    return (int64_t)st.st_size;
}

uint32_t osiGetFileSizeEx(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    int64_t size = get_file_size(fd);
    ::close(fd);
    return size < 0 ? 0u : (uint32_t)size;
}

OS_FILE* osOpenFile(const char* path, uint32_t mode, uint32_t size) {
    if (path == nullptr || !validMode(mode)) {
        return nullptr;
    }
    uint32_t length = size;
    if (mode == OS_FILE_READ && size == 0) {
        length = osiGetFileSizeEx(path);
        if (length == 0) {
            return nullptr;
        }
    }
    void* block = nullptr;
    if (osAllocMem(sizeof(OS_FILE), TAG_DQ76, &block) != OS_MEM_OK || block == nullptr) {
        return nullptr;
    }
    OS_FILE* file = static_cast<OS_FILE*>(block);
    file->mode = mode;

    int flags = (int)osiMapOpenAccess(mode, length != 0) | (int)osiMapCreateMode(mode) | O_CLOEXEC;
    if (flags & O_CREAT) {
        flags |= O_NOFOLLOW;
    }
    int fd = ::open(path, flags, OS_FILE_CREATE_MODE);
    if (fd < 0) {
        osFreeMem(file);
        return nullptr;
    }
    file->fd = fd;

    if (length != 0) {
        int64_t current = get_file_size(fd);
        if (current < 0) {
            current = 0;
        }
        if (mode == OS_FILE_READ) {
            // Never map past the end of a file that is only read.
            if ((int64_t)length > current) {
                length = (uint32_t)current;
            }
        } else if ((int64_t)length > current && ::ftruncate(fd, (off_t)length) != 0) {
            length = 0;
        }
        void* map = length != 0 ? ::mmap(nullptr, length, (int)osiMapFileMapAccess(mode),
                                         MAP_SHARED, fd, 0)
                                : MAP_FAILED;
        if (map == MAP_FAILED) {
            ::close(fd);
            osFreeMem(file);
            return nullptr;
        }
        file->mapping = map;
        file->mapLength = length;
    } else {
        file->mapping = nullptr;
        file->mapLength = 0;
        if (mode == OS_FILE_APPEND && ::lseek(fd, 0, SEEK_END) < 0) {
            ::close(fd);
            osFreeMem(file);
            return nullptr;
        }
    }
    return file;
}

uint32_t osCloseFile(OS_FILE* file) {
    if (file == nullptr) {
        return 0;
    }
    if (file->mapping != nullptr) {
        ::munmap(file->mapping, file->mapLength);
    }
    uint32_t closed = 0;
    if (file->fd != 0) {
        ::close((int)file->fd);
        closed = 1;
    }
    osFreeMem(file);
    return closed;
}

uint32_t osReadFile(OS_FILE* file, uint32_t offset, uint32_t length, void* buffer) {
    if (file == nullptr || (buffer == nullptr && length != 0)) {
        return 0;
    }
    if (file->mapping != nullptr) {
        if (offset > file->mapLength) {
            return 0;
        }
        uint32_t n = file->mapLength - offset;
        if (length < n) {
            n = length;
        }
        std::memcpy(buffer, static_cast<const uint8_t*>(file->mapping) + offset, n);
        return n;
    }
    int fd = (int)file->fd;
    int64_t size = get_file_size(fd);
    if (size < 0 || (int64_t)offset > size) {
        return 0;
    }
    if (::lseek(fd, (off_t)offset, SEEK_SET) < 0) {
        return 0;
    }
    ssize_t r = ::read(fd, buffer, length);
    return r < 0 ? 0u : (uint32_t)r;
}

uint32_t osWriteFile(OS_FILE* file, uint32_t offset, uint32_t length, const void* data) {
    if (file == nullptr || data == nullptr) {
        return 0;
    }
    size_t n = length != 0 ? length : std::strlen(static_cast<const char*>(data));
    if (file->mapping != nullptr) {
        if (file->mode == OS_FILE_READ || (uint64_t)offset + n > file->mapLength) {
            return 0;
        }
        std::memcpy(static_cast<uint8_t*>(file->mapping) + offset, data, n);
        return 1;
    }
    int fd = (int)file->fd;
    if (file->mode != OS_FILE_APPEND && ::lseek(fd, (off_t)offset, SEEK_SET) < 0) {
        return 0;
    }
    return writeAll(fd, static_cast<const uint8_t*>(data), n) ? 1u : 0u;
}

uint32_t osGetFileSize(OS_FILE* file) {
    if (file == nullptr) {
        return 0xFFFFFFFFu;
    }
    int64_t size = get_file_size((int)file->fd);
    return size < 0 ? 0xFFFFFFFFu : (uint32_t)size;
}

int osDeleteFile(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    return ::unlink(path);
}

uint32_t osInitFileIo(void* /*unused*/) {
    return 1;
}

}  // extern "C"
