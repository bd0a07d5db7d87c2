// CPU/GPU synchronisation points of allocations shared through buffer
// descriptors or sync objects, and the command-manager entries that do
// nothing in this build.
#include <cstring>

#include "cm_api.h"
#include "cm_internal.h"
#include "svc_calls.h"
#include "svc_escape.h"
#include "vog_format.h"

namespace {

// Escape 31 on an engine's context: the kernel's status, or
// SVC_ESCAPE_REQUEST_FAILED when the request did not reach it.
uint32_t cmiWaitSyncObject(__ServiceRec* service, uint32_t engine, uint32_t hSyncObject,
                           uint32_t argument, uint64_t fenceValue, uint64_t timeout)
{
    // The engine check must come before Engines is indexed further down, since
    // cmSetWaitObjectFence passes its caller's engine number through unchecked.
    if (!service->pDevice || engine >= SVC_MAX_ENGINES)
        return SVC_ESCAPE_REQUEST_FAILED;
    SVC_WAIT_RECORD wait;
    memset(&wait, 0, sizeof wait);
    wait.NumObjects = 1;
    wait.Argument = argument;
    wait.hSyncObject = hSyncObject;
    wait.FenceValue = fenceValue;
    wait.Timeout = timeout;
    SVC_ESCAPE_IN in;
    SVC_ESCAPE_OUT out;
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.Record.Code = SVC_ESC_WAIT_SYNC_OBJECTS;
    in.Record.Handle = service->Engines[engine].hContext;
    // The record travels as a 64-bit integer address with its size, so wait must stay alive on
    // this stack frame until the escape call returns.
    in.Record.pRecord = (uint64_t)(uintptr_t)&wait;
    in.Record.RecordSize = sizeof wait;
    __svcSendOSEscape(service->pDevice->Fd, 0, 0, &in, &out);
    return out.Status;
}

// Keeps the index inside the Engines array: a CurrentEngine at or above SVC_MAX_ENGINES falls back
// to engine 0, so the wait still names a context.
uint32_t cmiCurrentEngine(const __ServiceRec* service)
{
    return service->CurrentEngine < SVC_MAX_ENGINES ? service->CurrentEngine : 0;
}

}  // namespace

extern "C" {

// Waits on whichever object the allocation carries. A shared buffer descriptor takes precedence
// and the sync object is then not looked at; an allocation with neither succeeds at once. Every
// failure is reported as QV_E_INVALIDARG, whether the argument, the fence query or the wait itself
// failed.
QVRESULT cmWaitAllocationAccessFinished(void* hService, __SvcAllocation* allocation,
                                        uint32_t argument, uint32_t flags, uint64_t timeout)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !allocation) {
        OS_PRINT(1, "cmWaitAllocationAccessFinished: invalid argument @ %s L%d\n", __func__,
                 __LINE__);
        return QV_E_INVALIDARG;
    }
    if (allocation->SharedBufferFd >= 0) {
        __SvcWaitBufferFence wait;
        memset(&wait, 0, sizeof wait);
        wait.BufferFd = allocation->SharedBufferFd;
        wait.Argument = argument;
        // Only the low 32 bits are kept and read as signed: 5000 stays 5000, and an all-ones
        // 64-bit timeout becomes -1.
        wait.Timeout = (int32_t)(uint32_t)timeout;
        // A caller about to write waits for readers and writers alike; one that only reads needs
        // just the write fence, as concurrent reads do not conflict.
        wait.WriteFenceOnly = (flags & CM_ACCESS_FLAG_WRITE) ? 0 : 1;
        return svcWaitBufferFence(service, &wait) ? QV_OK : QV_E_INVALIDARG;
    }
    if (allocation->hSyncObject) {
        __SvcFenceValue fence;
        memset(&fence, 0, sizeof fence);
        fence.Operation = SVC_FENCE_OP_READ;
        fence.hSyncObject = allocation->hSyncObject;
        // Asks for the object's current value first, because that value is the target of the wait
        // below.
        if (!svcFenceValue2(service, &fence)) {
            OS_PRINT(1, "cmWaitAllocationAccessFinished: fence value of sync object %u "
                        "unknown @ %s L%d\n",
                     allocation->hSyncObject, __func__, __LINE__);
            return QV_E_INVALIDARG;
        }
        // Stored before the wait, so it is updated even if the wait fails.
        // cmInsertAllocationAccessFinishedPoint counts on from it: if 7 is read here, the next
        // point inserted uses 8.
        allocation->SyncFenceValue = fence.FenceValue;
        uint32_t status = cmiWaitSyncObject(service, cmiCurrentEngine(service),
                                            allocation->hSyncObject, argument, fence.FenceValue,
                                            timeout);
        if (status != 0) {
            OS_PRINT(1, "cmWaitAllocationAccessFinished: wait answered 0x%x @ %s L%d\n", status,
                     __func__, __LINE__);
            return QV_E_INVALIDARG;
        }
    }
    return QV_OK;
}

// Marks the end of an access so that later waits can find it, with the same precedence as
// cmWaitAllocationAccessFinished. The callback receives the words that identify the fence plus its
// value, and must answer 0. A null callback is an error when there is a descriptor or sync object,
// but goes unnoticed when the allocation has neither.
QVRESULT cmInsertAllocationAccessFinishedPoint(void* hService, __SvcAllocation* allocation,
                                               uint32_t flags, PFN_CM_FENCE_CALLBACK callback,
                                               void* context)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || !allocation) {
        OS_PRINT(1, "cmInsertAllocationAccessFinishedPoint: invalid argument @ %s L%d\n",
                 __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    if (allocation->SharedBufferFd >= 0) {
        __SvcCreateFenceFD create;
        memset(&create, 0, sizeof create);
        create.FenceValue = CM_ACCESS_FENCE_VALUE;
        // Starts at -1 so that a call which succeeds without filling in a descriptor is caught by
        // the check below; 0 would pass as a valid descriptor.
        create.FenceFd = -1;
        if (!svcCreateFenceFD(service, &create) || create.FenceFd < 0)
            return QV_E_INVALIDARG;
        __SvcSetBufferFence attach;
        memset(&attach, 0, sizeof attach);
        attach.BufferFd = allocation->SharedBufferFd;
        attach.FenceFd = create.FenceFd;
        // Counterpart of WriteFenceOnly in the wait: a read access is attached as a read fence, a
        // write access is not.
        attach.ReadFence = (flags & CM_ACCESS_FLAG_WRITE) ? 0 : 1;
        QVRESULT result = QV_OK;
        // The callback runs only once the fence is attached to the buffer; if attaching fails, it
        // is not called.
        if (!svcSetBufferFence(service, &attach))
            result = QV_E_INVALIDARG;
        else if (!callback ||
                 callback(create.Answer2, create.Answer1, CM_ACCESS_FENCE_VALUE, context) != 0)
            result = QV_E_INVALIDARG;
        // Reached on success and failure alike, so the descriptor created above is released
        // exactly once on each path that obtained it.
        svcDestroyFenceFD(service, create.FenceFd);
        return result;
    }
    if (allocation->hSyncObject) {
        // The point takes the next value after the last one known: with 7 stored, the callback is
        // given 8, and the advance below asks for 8 as well.
        uint64_t value = ++allocation->SyncFenceValue;
        if (!callback ||
            callback(allocation->hSyncObject, allocation->SyncValue2, value, context) != 0)
            return QV_E_INVALIDARG;
        __SvcFenceValue fence;
        memset(&fence, 0, sizeof fence);
        fence.Operation = SVC_FENCE_OP_ADVANCE;
        fence.hSyncObject = allocation->hSyncObject;
        fence.FenceValue = value;
        // Comes after the callback has accepted the value. A failure here is only printed, and the
        // function still answers QV_OK.
        if (!svcFenceValue2(service, &fence))
            OS_PRINT(1, "cmInsertAllocationAccessFinishedPoint: sync object %u not advanced "
                        "@ %s L%d\n",
                     allocation->hSyncObject, __func__, __LINE__);
    }
    return QV_OK;
}

// Records the number without duplicating or closing it. A value of 0 or more switches the wait and
// insert functions to the buffer path; a negative one sends them back to the sync object, if there
// is one.
void cmAllocationAttachBufferFd(__SvcAllocation* allocation, int32_t fd)
{
    if (allocation)
        allocation->SharedBufferFd = fd;
}

// Makes the same tests as the wait and insert functions, so 1 means that they would have something
// to act on.
uint32_t cmAllocationNeedSync(const __SvcAllocation* allocation)
{
    if (!allocation)
        return 0;
    if (allocation->SharedBufferFd >= 0)
        return 1;
    return allocation->hSyncObject ? 1 : 0;
}

// A handle of 0 means nothing to wait for. The wait uses the engine given by the caller, not the
// current one, and its failure is printed but not returned: the answer is QV_OK in each case.
QVRESULT cmSetWaitObjectFence(void* hService, uint32_t hSyncObject, uint32_t engine,
                              uint64_t fenceValue)
{
    __ServiceRec* service = cmi::Service(hService);
    if (!service || hSyncObject == 0)
        return QV_OK;
    if (cmiWaitSyncObject(service, engine, hSyncObject, 0, fenceValue,
                          SVC_WAIT_TIMEOUT_DEFAULT) != 0)
        OS_PRINT(1, "Wrong ICD_ESC_WAIT_SYNC_OBJECT!\n");
    return QV_OK;
}

QVRESULT cmContextSyncWait(void* /*hService*/, void* /*pWait*/)
{
    return QV_OK;
}

QVRESULT cmPresent(void* /*hService*/, CMARG_PRESENT* /*pArg*/)
{
    return QV_OK;
}

void cmMerge(void* /*hService*/, uint32_t /*engine*/, void* /*a*/, void* /*b*/) {}

}  // extern "C"
