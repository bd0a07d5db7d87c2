// Kernel service calls on the road of the library: profiling status and
// performance events, fence descriptors, buffer fences, sync-object fence
// values and opening shared resources.
#include "svc_calls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "os_mem.h"
#include "svc_calls_internal.h"
#include "vog_format.h"

extern "C" {
// Wraps kernel requests so that callers pass a handle or descriptor and get back a success value,
// a descriptor or filled-in fields. The usual path is to zero a local kernel record, fill it, send
// it through a qv call or an svci::Escape, and copy answers back on success. svcWaitBufferFence
// builds on the others: it fetches a shared buffer's fences and gives each to svcWaitFenceFD and
// then svcDestroyFenceFD. The two globals cache the profiling state; __svcCheckProfilingActive
// refreshes them, and the svcIs... queries just read them.
uint32_t g_ProfilingActive = 0;
uint32_t g_MiuProfilingActive = 0;
}

namespace {

// The time-out of a buffer-fence wait is a signed 32-bit value; a negative
// one (wait without limit) keeps its meaning as the all-ones 64-bit time-out.
uint64_t svciWideTimeout(int32_t timeout)
{
    // Sign extension does the work: -1 becomes 0xFFFFFFFFFFFFFFFF while 1000 stays 1000. Going
    // through uint32_t would turn -1 into 0xFFFFFFFF, a finite time-out.
    return (uint64_t)(int64_t)timeout;
}

int svciSendEvent(int fd, uint32_t eventId, uint32_t size, uint32_t argument0, uint32_t argument1)
{
    __SvcPerfEventRec event;
    memset(&event, 0, sizeof event);
    uint64_t now = svcGetCurrentSystemTime();
    event.Size = size;
    event.EventId = eventId;
    event.ProcessId = svcGetCurrentPid();
    event.ThreadId = svcGetCurrentTid();
    event.TimeLow = (uint32_t)now;
    // The 64-bit nanosecond time is split in two: 5,000,000,000 (0x12A05F200) gives TimeHigh 1 and
    // TimeLow 0x2A05F200.
    event.TimeHigh = (uint32_t)(now >> 32);
    // The size also selects the layout: with any other size the arguments are ignored and stay
    // zero from the memset.
    if (size == SVC_PERF_EVENT_BYTES_ARGS) {
        event.Argument0 = argument0;
        event.Argument1 = argument1;
    }
    return __svcSendPerfEvent(fd, &event);
}

// Waits on one fence descriptor and closes it. True only when the kernel
// answered and reported the fence signalled: a wait that timed out means the
// GPU has not finished, which the callers must not take for success.
bool svciWaitAndClose(void* hService, int fenceFd, uint32_t argument, int32_t timeout)
{
    __SvcWaitFenceFD wait;
    memset(&wait, 0, sizeof wait);
    wait.FenceFd = fenceFd;
    wait.Argument = argument;
    wait.Timeout = svciWideTimeout(timeout);
    uint32_t answered = svcWaitFenceFD(hService, &wait);
    // Closed before the outcome is examined, so that each return path below has released the
    // descriptor. The caller must not use or close fenceFd afterwards.
    svcDestroyFenceFD(hService, fenceFd);
    if (!answered) {
        OS_PRINT(1, "svcWaitBufferFence : wait on fence %d failed!\n", fenceFd);
        return false;
    }
    // A nonzero answer from svcWaitFenceFD only says that the wait call worked; Result tells
    // whether the fence signalled.
    if (wait.Result != 0) {
        OS_PRINT(1, "svcWaitBufferFence : fence %d not signalled (result %u)!\n", fenceFd, wait.Result);
        return false;
    }
    return true;
}

// One fence of a shared buffer: -1 for none; false when the request failed
// or the kernel answered something that is no descriptor.
bool svciBufferFence(int bufferFd, bool write, int32_t* fence)
{
    qv_buffer_fence_t f = -1;
    int rc = write ? qvBufferGetWriteFence(bufferFd, &f) : qvBufferGetReadFence(bufferFd, &f);
    if (rc != 0) {
        OS_PRINT(1, "svcWaitBufferFence : get %s fence failed (%d)!\n", write ? "write" : "read", rc);
        return false;
    }
    // -1 is a valid answer meaning no fence, and 0 is a valid descriptor, so only values below -1
    // are refused. The caller's variable is written only after this check.
    if (f < -1) {
        OS_PRINT(1, "svcWaitBufferFence : bad %s fence %d!\n", write ? "write" : "read", f);
        return false;
    }
    *fence = f;
    return true;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Profiling.

uint32_t svcIsProfilingActive(void)
{
    return g_ProfilingActive;
}

uint32_t svcIsMiuProfilingActive(void)
{
    return g_MiuProfilingActive;
}

uint32_t __svcGetPerfStatus(int fd, qv_perf_status_t* status)
{
    if (!status)
        return 0;
    // Zeroed first so that fields the request leaves alone read as 0.
    memset(status, 0, sizeof *status);
    // Turns the kernel's 0 for success into this interface's 1.
    return qvGetPerfStatus(fd, status) == 0 ? 1u : 0u;
}

void __svcCheckProfilingActive(void* hService)
{
    qv_perf_status_t status;
    if (__svcGetPerfStatus(svci::DeviceFd(hService), &status)) {
        g_ProfilingActive = status.profilingActive;
        g_MiuProfilingActive = status.miuProfilingActive;
    } else {
        // A failed query counts as profiling off; keeping the old values would let a stale "on"
        // persist.
        g_ProfilingActive = 0;
        g_MiuProfilingActive = 0;
    }
}

int __svcSendPerfEvent(int fd, __SvcPerfEventRec* event)
{
    if (!event)
        return -22;  // EINVAL
    qv_perf_event_t record;
    // Copies sizeof record bytes straight out of the event, so the two types must keep the same
    // layout and __SvcPerfEventRec must not become the smaller one.
    memcpy(&record, event, sizeof record);
    int rc = qvSendPerfEvent(fd, &record);
    if (rc != 0)
        OS_PRINT(1, "__svcSendPerfEvent : event %u failed (%d)!\n", event->EventId, rc);
    return rc;
}

int svcSendCmFlushEnterPerfEvent(int fd)
{
    return svciSendEvent(fd, SVC_PERF_EVENT_CM_FLUSH_ENTER, SVC_PERF_EVENT_BYTES_PLAIN, 0, 0);
}

int svcSendCmFlushExitPerfEvent(int fd)
{
    return svciSendEvent(fd, SVC_PERF_EVENT_CM_FLUSH_EXIT, SVC_PERF_EVENT_BYTES_PLAIN, 0, 0);
}

int svcSendSwapBufferEnterPerfEvent(int fd)
{
    return svciSendEvent(fd, SVC_PERF_EVENT_SWAP_BUFFER_ENTER, SVC_PERF_EVENT_BYTES_PLAIN, 0, 0);
}

int svcSendSwapBufferExitPerfEvent(int fd)
{
    return svciSendEvent(fd, SVC_PERF_EVENT_SWAP_BUFFER_EXIT, SVC_PERF_EVENT_BYTES_PLAIN, 0, 0);
}

// The argument-carrying size is what makes svciSendEvent store the two arguments; with the plain
// size they would be sent as zeros.
int svcSendGLDrawEnterPerfEvent(int fd, uint32_t argument0, uint32_t argument1)
{
    return svciSendEvent(fd, SVC_PERF_EVENT_GL_DRAW_ENTER, SVC_PERF_EVENT_BYTES_ARGS, argument0, argument1);
}

int svcSendGLDrawExitPerfEvent(int fd, uint32_t argument0, uint32_t argument1)
{
    return svciSendEvent(fd, SVC_PERF_EVENT_GL_DRAW_EXIT, SVC_PERF_EVENT_BYTES_ARGS, argument0, argument1);
}

// The event id is passed on unchecked, and the plain size means the event carries no arguments.
int svcSendCommonPerfEvent(int fd, uint32_t eventId)
{
    return svciSendEvent(fd, eventId, SVC_PERF_EVENT_BYTES_PLAIN, 0, 0);
}

uint32_t svcGetCurrentPid(void)
{
    return (uint32_t)getpid();
}

uint32_t svcGetCurrentTid(void)
{
    // The kernel's thread id, not a pthread_t; in the main thread it equals the process id.
    return (uint32_t)syscall(SYS_gettid);
}

uint64_t svcGetCurrentSystemTime(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    // Monotonic time in nanoseconds, not wall-clock time: 2 s and 5 ns give 2000000005. Use it for
    // differences, and note that 0 stands for a failed clock read. Seconds are widened before the
    // multiplication so that it runs in 64 bits.
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// ---------------------------------------------------------------------------
// Fences.

uint32_t svcFenceValue2(void* hService, __SvcFenceValue* request)
{
    __SvcDeviceInfoRec* device = svci::Device(hService);
    if (!request || !device)
        return 0;
    SVC_FENCE_RECORD record;
    memset(&record, 0, sizeof record);
    record.Operation = request->Operation;
    record.hSyncObject = request->hSyncObject;
    record.FenceValue = request->FenceValue;
    svci::Escape e(SVC_ESC_FENCE_VALUE);
    e.in.Record.Handle = device->hDevice;
    // The kernel gets the record's address as an integer, so the record must outlive Send; being a
    // local of this function, it does.
    e.in.Record.pRecord = (uint64_t)(uintptr_t)&record;
    e.in.Record.RecordSize = sizeof record;
    // Two things can fail separately: the sending itself and the status the kernel puts in the
    // answer. Both must be good.
    if (!e.Send(hService) || e.Status() != 0) {
        OS_PRINT(1, "svcFenceValue2 : operation %u on sync object 0x%x failed (0x%x)!\n", request->Operation,
                 request->hSyncObject, e.Status());
        return 0;
    }
    // Only a read brings a value back; other operations leave the caller's FenceValue as it was.
    if (request->Operation == SVC_FENCE_VALUE_READ)
        request->FenceValue = record.FenceValue;
    return 1;
}

uint32_t svcCreateFenceFD(void* hService, __SvcCreateFenceFD* request)
{
    if (!request)
        return 0;
    // Set before the device check, so that each later failure leaves -1 and not a stale number
    // that a caller might close.
    request->FenceFd = -1;
    __SvcDeviceInfoRec* device = svci::Device(hService);
    if (!device)
        return 0;
    qv_fence_fd_create_t record;
    memset(&record, 0, sizeof record);
    record.deviceHandle = device->hDevice;
    record.contextHandle = svci::CurrentContext(hService);
    record.fenceValue = request->FenceValue;
    record.fd = -1;
    int rc = qvCreateFenceFD(device->Fd, &record);
    // The descriptor is checked as well as rc: record.fd starts at -1, so a call that reports
    // success without filling it is still caught.
    if (rc != 0 || record.fd < 0) {
        OS_PRINT(1, "svcCreateFenceFD : failed (%d, descriptor %d)!\n", rc, record.fd);
        return 0;
    }
    // From here the caller owns the descriptor and releases it with svcDestroyFenceFD.
    request->FenceFd = record.fd;
    request->Answer1 = record.answer1;
    request->Answer2 = record.answer2;
    return 1;
}

uint32_t svcDestroyFenceFD(void* hService, int fenceFd)
{
    (void)hService;
    // A negative descriptor is skipped and still answers 1, so callers may pass the -1 that stands
    // for no fence.
    if (fenceFd >= 0)
        close(fenceFd);
    return 1;
}

int svcDupFenceFD(void* hService, int fenceFd)
{
    (void)hService;
    if (fenceFd < 0)
        return -1;
    // The copy is a second descriptor for the same fence, closed on exec; it and the original must
    // each be closed.
    int copy = fcntl(fenceFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        OS_PRINT(1, "svcDupFenceFD : cannot duplicate %d!\n", fenceFd);
    return copy < 0 ? -1 : copy;
}

uint32_t svcWaitFenceFD(void* hService, __SvcWaitFenceFD* request)
{
    if (!request || request->FenceFd < 0)
        return 0;
    qv_fence_fd_wait_t record;
    memset(&record, 0, sizeof record);
    record.contextHandle = svci::CurrentContext(hService);
    record.argument = request->Argument;
    record.timeout = request->Timeout;
    int rc = qvFenceFDWait(request->FenceFd, &record);
    if (rc != 0) {
        OS_PRINT(1, "svcWaitFenceFD : wait on %d failed (%d)!\n", request->FenceFd, rc);
        return 0;
    }
    // The answer 1 means the wait call completed, not that the fence signalled; callers must read
    // Result, as svciWaitAndClose does. On failure Result is not written.
    request->Result = record.result;
    return 1;
}

int svcMergeFenceFD(void* hService, int fenceFd0, int fenceFd1)
{
    (void)hService;
    // Both fences must exist: -1 is not taken as "nothing to merge", so a caller holding just one
    // fence should use that one directly.
    if (fenceFd0 < 0 || fenceFd1 < 0)
        return -1;
    qv_fence_fd_merge_t record;
    memset(&record, 0, sizeof record);
    record.fd2 = fenceFd1;
    record.merged = -1;
    int merged = qvFenceFDMerge(fenceFd0, &record);
    if (merged < 0) {
        OS_PRINT(1, "svcMergeFenceFD : merge of %d and %d failed (%d)!\n", fenceFd0, fenceFd1, merged);
        return -1;
    }
    // The merged fence comes from the call's return value, not from record.merged. Neither input
    // is closed here.
    return merged;
}

// Waits for the write fence first and then, unless WriteFenceOnly is set, for the read fence.
// Timeout applies to each wait separately, so with 100 and two pending fences the call can last up
// to 200.
uint32_t svcWaitBufferFence(void* hService, __SvcWaitBufferFence* request)
{
    if (!request || request->BufferFd < 0)
        return 0;
    int32_t fence = -1;
    if (!svciBufferFence(request->BufferFd, true, &fence))
        return 0;
    // No write fence means nothing to wait for, so control moves on to the read fence.
    if (fence != -1 && !svciWaitAndClose(hService, fence, request->Argument, request->Timeout))
        return 0;
    if (request->WriteFenceOnly)
        return 1;
    // Reusing the variable leaks nothing, because svciWaitAndClose has already closed the write
    // fence.
    if (!svciBufferFence(request->BufferFd, false, &fence))
        return 0;
    if (fence == -1)
        return 1;
    return svciWaitAndClose(hService, fence, request->Argument, request->Timeout) ? 1u : 0u;
}

uint32_t svcSetBufferFence(void* hService, __SvcSetBufferFence* request)
{
    (void)hService;
    if (!request || request->BufferFd < 0)
        return 0;
    // A local copy, because the call takes a pointer; request->FenceFd is neither changed nor
    // closed here.
    qv_buffer_fence_t fence = request->FenceFd;
    int rc = request->ReadFence ? qvBufferSetReadFence(request->BufferFd, &fence)
                                : qvBufferSetWriteFence(request->BufferFd, &fence);
    if (rc != 0) {
        OS_PRINT(1, "svcSetBufferFence : set %s fence %d on %d failed (%d)!\n", request->ReadFence ? "read" : "write",
                 request->FenceFd, request->BufferFd, rc);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Shared resources.

uint32_t __svcGetSurfaceByDrawableId(void* hService, __SvcOpenResourceRec* request)
{
    if (!request)
        return 0;
    qv_drawable_surface_t record;
    memset(&record, 0, sizeof record);
    record.xDrawable = request->XDrawable;
    if (qvGetDrawableSurface(svci::DeviceFd(hService), &record) != 0) {
        OS_PRINT(1, "svcGetSurfaceByDrawId : failed!\n");
        return 0;
    }
    // 0 doubles as the failure value, which is why svcOpenResource gives up on it.
    return record.surface;
}

// Each path returns 0, so the return value says nothing about success. Callers test Opened or
// pInfo, which are cleared up front and set only once the kernel has accepted the request.
uint32_t svcOpenResource(void* hService, __SvcOpenResourceRec* request)
{
    if (!request)
        return 0;
    request->pInfo = nullptr;
    request->Opened = 0;
    __SvcDeviceInfoRec* device = svci::Device(hService);
    if (!device)
        return 0;
    uint32_t hResource = request->hResource;
    // Without a resource handle the surface is looked up from the request's XDrawable.
    if (hResource == 0) {
        hResource = __svcGetSurfaceByDrawableId(hService, request);
        if (hResource == 0)
            return 0;
    }
    __SvcOpenResourceInfoRec* info = nullptr;
    void* description = nullptr;
    // Resetting the pointer after a failed allocation lets the clean-up below free exactly what
    // was obtained.
    if (osAllocMem(sizeof *info, TAG_DQ7I, (void**)&info) != OS_MEM_OK)
        info = nullptr;
    if (osAllocMem(SVC_OPEN_RESOURCE_DESC_SIZE, TAG_DQ7I, &description) != OS_MEM_OK)
        description = nullptr;
    if (!info || !description) {
        OS_PRINT(1, "svcOpenResource : out of memory!\n");
        if (info)
            osFreeMem(info);
        if (description)
            osFreeMem(description);
        return 0;
    }
    SVC_OPEN_RESOURCE_RECORD record;
    memset(&record, 0, sizeof record);
    record.pDescription = (uint64_t)(uintptr_t)description;
    record.DescriptionSize = SVC_OPEN_RESOURCE_DESC_SIZE;
    svci::Escape e(SVC_ESC_OPEN_RESOURCE);
    e.in.OpenResource.hDevice = device->hDevice;
    e.in.OpenResource.hResource = hResource;
    e.in.OpenResource.One = 1;
    e.in.OpenResource.pRecord = (uint64_t)(uintptr_t)&record;
    if (e.Send(hService) && e.Status() == 0) {
        info->hAllocation = record.hAllocation;
        // Ownership of both blocks passes to the caller through pInfo, to be released with
        // svcFreeOpenResourceInfo.
        info->pDescription = description;
        request->pInfo = info;
        request->Opened = 1;
        request->Reserved8 = 0;
        // The input handle is cleared on success, so it must be set again before the request is
        // reused; otherwise the next open goes by XDrawable.
        request->hResource = 0;
    } else {
        OS_PRINT(1, "svcOpenResource : Open resource failed!\n");
        osFreeMem(description);
        osFreeMem(info);
    }
    return 0;
}

uint32_t svcFreeOpenResourceInfo(void* hService, __SvcOpenResourceInfoRec* info)
{
    (void)hService;
    if (!info)
        return 0;
    // The description goes first because its pointer is stored inside info. Only memory is
    // released here; hAllocation is not touched.
    if (info->pDescription)
        osFreeMem(info->pDescription);
    osFreeMem(info);
    return 0;
}

}  // extern "C"
