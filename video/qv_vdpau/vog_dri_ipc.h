// Client entry points for other users of the library (nothing inside it
// calls them): QVDRI* wrap kernel-driver requests on a DRM device descriptor
// in the shape of a DRI driver interface; qvIpc* talk to the kernel driver's
// IPC device "/dev/qv_ipc_dev", whose records are 32-bit words the kernel
// driver gives meaning to. The qvIpc functions answer 0 or a negative errno.
#pragma once

#include <cstdint>

#include "qv_ioctl.h"

// IPC device requests (type 'd').
#define QV_IPC_DRAWABLE_ADD    0x400C6400u   // number 0, 12 bytes, write
#define QV_IPC_DRAWABLE_GET    0x800C6401u   // number 1, 12 bytes, read
#define QV_IPC_DRAWABLE_DEL    0x800C6402u   // number 2, 12 bytes, read
#define QV_IPC_DRAWABLE_FINISH 0x800C6403u   // number 3, 12 bytes, read
#define QV_IPC_WAIT            0xC0206404u   // number 4, 32 bytes, read-write
#define QV_IPC_DEV_DIR  "/dev"
#define QV_IPC_DEV_NAME "qv_ipc_dev"

extern "C" {

// Context requests: always answer 1 (a failed kernel request is not
// reported; callers of this interface expect so).
int QVDRICreateContext(int fd, uint32_t unused1, uint32_t unused2, uint32_t unused3,
                       uint32_t* context);
int QVDRIDestroyContext(int fd, uint32_t unused, uint32_t context);
// Registers a drawable description {a, b}; 1 with the kernel's handle in
// *handle, 0 on failure.
int QVDRICreateDrawable(int fd, uint32_t a, uint32_t b, uint32_t* handle);
// 1 on success, 0 on failure.
int QVDRIDestroyDrawable(int fd, uint32_t unused, uint32_t handle);
// The drawable's geometry: 1, or -1 (nothing written) when the request fails
// or the drawable is gone. One clip rectangle while the right or bottom edge
// lies past the origin, else none.
int QVDRIGetDrawableInfo(int fd, uint32_t unused, uint32_t hwDrawable, uint32_t* index,
                         int32_t* x, int32_t* y, int32_t* width, int32_t* height,
                         int32_t* clipRects, uint32_t unused2, uint32_t* redirected);
int QVDRIHandleToFd(int fd, qv_handle_fd_t* record);
int QVDRIBufferGetReadFence(int bufferFd, qv_buffer_fence_t* fence);

// The IPC device opened read-write: its descriptor or a negative errno.
int qvIpcOpen(void);
int qvIpcDrawableAdd(int fd, uint32_t drawable, uint32_t* handle);
int qvIpcDrawableDel(int fd, uint32_t drawable, uint32_t handle);
int qvIpcDrawableGet(int fd, uint32_t* a, uint32_t* b, uint32_t* c);
int qvIpcDrawableFinish(int fd, uint32_t a, uint32_t b, uint32_t c);
int qvIpcWaitFunc(int fd, uint32_t a, uint32_t b);
int qvIpcEventsGet(int fd, uint32_t* events);

}  // extern "C"
