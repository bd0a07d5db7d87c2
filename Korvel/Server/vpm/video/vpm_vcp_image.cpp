// Reading the codec engine's microcode image.
#include "vpm_vcp_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os_mem.h"
#include "reg_option.h"

namespace {

// Reads exactly `size` bytes; false on an error or a short file.
bool ReadAll(int fd, uint8_t* to, uint32_t size, int* err)
{
    uint32_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, to + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *err = n < 0 ? errno : EIO;
            return false;
        }
        done += (uint32_t)n;
    }
    return true;
}

bool AllZero(const uint8_t* p, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

const char* vpmVcpImageStatusText(VPM_VCP_IMAGE_STATUS status)
{
    switch (status) {
    case VPM_VCP_IMAGE_OK: return "is usable";
    case VPM_VCP_IMAGE_CANNOT_OPEN: return "cannot be opened";
    case VPM_VCP_IMAGE_NOT_REGULAR: return "is not a regular file";
    case VPM_VCP_IMAGE_EMPTY: return "is empty";
    case VPM_VCP_IMAGE_TOO_BIG: return "is larger than 16 MiB";
    case VPM_VCP_IMAGE_ALL_ZERO: return "holds only zero bytes";
    case VPM_VCP_IMAGE_READ_FAILED: return "cannot be read";
    case VPM_VCP_IMAGE_NO_MEMORY: return "does not fit in memory";
    }
    return "is not usable";
}

void vpmVcpImagePath(char* path, uint32_t bytes)
{
    if (!path || bytes == 0) return;
    static_assert(REG_STRING_FIELD_SIZE <= VPM_VCP_PATH_BYTES, "a string option fits the path");
    char field[REG_STRING_FIELD_SIZE] = {};
    const char* chosen = VPM_VCP_IMAGE_DEFAULT;
    if (osRegistryQuery(nullptr, 0, VPM_VCP_IMAGE_KEY, field) == 0 && field[0] != '\0')
        chosen = field;
    const size_t n = strnlen(chosen, bytes - 1u);
    std::memcpy(path, chosen, n);
    path[n] = '\0';
}

VPM_VCP_IMAGE_STATUS vpmReadVcpImage(VPM_VCP_IMAGE* image, int* errnoOut)
{
    int err = 0;
    if (errnoOut) *errnoOut = 0;
    if (!image) return VPM_VCP_IMAGE_CANNOT_OPEN;
    image->pData = nullptr;
    image->Size = 0;
    image->Path[VPM_VCP_PATH_BYTES - 1u] = '\0';
    const int fd = open(image->Path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errnoOut) *errnoOut = errno;
        return VPM_VCP_IMAGE_CANNOT_OPEN;
    }
    VPM_VCP_IMAGE_STATUS status = VPM_VCP_IMAGE_OK;
    struct stat st;
    uint8_t* data = nullptr;
    if (fstat(fd, &st) != 0) {
        err = errno;
        status = VPM_VCP_IMAGE_READ_FAILED;
    } else if (!S_ISREG(st.st_mode)) {
        status = VPM_VCP_IMAGE_NOT_REGULAR;
    } else if (st.st_size <= 0) {
        status = VPM_VCP_IMAGE_EMPTY;
    } else if ((uint64_t)st.st_size > VPM_VCP_IMAGE_MAX) {
        status = VPM_VCP_IMAGE_TOO_BIG;
    } else {
        const uint32_t size = (uint32_t)st.st_size;
        void* block = nullptr;
        if (osAllocMem(size, TAG_DQ7, &block) != 0 || !block) {
            status = VPM_VCP_IMAGE_NO_MEMORY;
        } else {
            data = static_cast<uint8_t*>(block);
            if (!ReadAll(fd, data, size, &err))
                status = VPM_VCP_IMAGE_READ_FAILED;
            else if (AllZero(data, size))
                status = VPM_VCP_IMAGE_ALL_ZERO;
            else
                image->Size = size;
        }
    }
    close(fd);
    if (status != VPM_VCP_IMAGE_OK) {
        osFreeMem(data);
        if (errnoOut) *errnoOut = err;
        return status;
    }
    image->pData = data;
    return VPM_VCP_IMAGE_OK;
}

void vpmFreeVcpImage(VPM_VCP_IMAGE* image)
{
    if (!image) return;
    osFreeMem(image->pData);
    image->pData = nullptr;
    image->Size = 0;
}
