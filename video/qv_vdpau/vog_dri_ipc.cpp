// DRI and IPC client entry points.
#include "vog_dri_ipc.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// 0, or the negated errno; an interrupted request is sent again.
int IpcRequest(int fd, uint32_t code, uint32_t* words)
{
    int rc;
    do {
        // Only EINTR repeats the request; any other failure leaves the loop with its reason still
        // in errno. The same `words` array carries the arguments in and the driver's answer out.
        rc = ioctl(fd, code, words);
    } while (rc == -1 && errno == EINTR);
    return rc == -1 ? -errno : 0;
}

}  // namespace

extern "C" {

int QVDRICreateContext(int fd, uint32_t, uint32_t, uint32_t, uint32_t* context)
{
    qvCreateCtx(fd, context);
    return 1;
}

int QVDRIDestroyContext(int fd, uint32_t, uint32_t context)
{
    qvDestroyCtx(fd, context);
    return 1;
}

int QVDRICreateDrawable(int fd, uint32_t a, uint32_t b, uint32_t* handle)
{
    qv_drawable_reg_t reg;
    std::memset(&reg, 0, sizeof reg);
    reg.value0 = a;
    reg.value1 = b;
    if (qvAddDrawable(fd, &reg) != 0) return 0;
    // The request overwrites value1: it takes `b` in and brings the handle out, so it is read only
    // after success.
    if (handle) *handle = reg.value1;
    return 1;
}

int QVDRIDestroyDrawable(int fd, uint32_t, uint32_t handle)
{
    return qvRmDrawable(fd, handle) == 0 ? 1 : 0;
}

int QVDRIGetDrawableInfo(int fd, uint32_t, uint32_t hwDrawable, uint32_t* index, int32_t* x,
                         int32_t* y, int32_t* width, int32_t* height, int32_t* clipRects,
                         uint32_t, uint32_t* redirected)
{
    qv_drawable_size_t size;
    std::memset(&size, 0, sizeof size);
    size.handle = hwDrawable;
    // `handle` names the drawable on the way in and is tested again on the way out, since a
    // request that succeeds can still answer 0 there.
    if (qvGetDrawableSize(fd, &size) != 0 || size.handle == 0) return -1;
    const int32_t w = size.right - size.left, h = size.bottom - size.top;
    if (x) *x = size.left;
    if (y) *y = size.top;
    if (width) *width = w;
    if (height) *height = h;
    if (index) *index = size.touchPrimary;
    if (redirected) *redirected = size.redirected;
    // `left + w` is the right edge again: left -50 and right 590 give w 640 and the sum 590, hence
    // one rectangle.
    if (clipRects) *clipRects = (size.left + w > 0 || size.top + h > 0) ? 1 : 0;
    return 1;
}

int QVDRIHandleToFd(int fd, qv_handle_fd_t* record)
{
    return qvHandleToFd(fd, record);
}

int QVDRIBufferGetReadFence(int bufferFd, qv_buffer_fence_t* fence)
{
    return qvBufferGetReadFence(bufferFd, fence);
}

int qvIpcOpen(void)
{
    char path[64];
    std::snprintf(path, sizeof path, "%s/%s", QV_IPC_DEV_DIR, QV_IPC_DEV_NAME);
    // The caller owns the descriptor and has to close it; O_CLOEXEC keeps it out of programs
    // started with exec.
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

int qvIpcDrawableAdd(int fd, uint32_t drawable, uint32_t* handle)
{
    // Word 0 is 1 here and 2 in qvIpcDrawableDel. Word 2 holds the handle after success, and
    // qvIpcDrawableDel passes it back in the same place.
    uint32_t w[3] = {1, drawable, 0};
    const int rc = IpcRequest(fd, QV_IPC_DRAWABLE_ADD, w);
    if (rc == 0 && handle) *handle = w[2];
    return rc;
}

int qvIpcDrawableDel(int fd, uint32_t drawable, uint32_t handle)
{
    uint32_t w[3] = {2, drawable, handle};
    return IpcRequest(fd, QV_IPC_DRAWABLE_DEL, w);
}

int qvIpcDrawableGet(int fd, uint32_t* a, uint32_t* b, uint32_t* c)
{
    uint32_t w[3] = {0, 0, 0};
    const int rc = IpcRequest(fd, QV_IPC_DRAWABLE_GET, w);
    if (rc == 0) {
        if (a) *a = w[0];
        if (b) *b = w[1];
        if (c) *c = w[2];
    }
    return rc;
}

int qvIpcDrawableFinish(int fd, uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t w[3] = {a, b, c};
    return IpcRequest(fd, QV_IPC_DRAWABLE_FINISH, w);
}

int qvIpcWaitFunc(int fd, uint32_t a, uint32_t b)
{
    uint32_t w[8] = {0, a, b, 0, 0, 0, 0, 0};
    return IpcRequest(fd, QV_IPC_WAIT, w);
}

int qvIpcEventsGet(int fd, uint32_t* events)
{
    // The same request as in qvIpcWaitFunc, with 4 in word 1; the events come back in word 2.
    uint32_t w[8] = {0, 4, 0, 0, 0, 0, 0, 0};
    const int rc = IpcRequest(fd, QV_IPC_WAIT, w);
    if (rc == 0 && events) *events = w[2];
    return rc;
}

}  // extern "C"
