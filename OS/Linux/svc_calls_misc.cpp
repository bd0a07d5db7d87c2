// Kernel service calls that nothing in the library calls in this build:
// hardware contexts, the primary surface, present, vertical blank, the media
// stream counter, sync objects, allocation information, hyper decode and the
// stubs of the interface. They are complete, because they define what the
// kernel interface offers.
#include <cstring>

#include "cm_api.h"
#include "svc_calls.h"
#include "svc_calls_internal.h"
#include "svc_device.h"
#include "vog_format.h"

namespace {

uint32_t svciDeviceHandle(void* hService)
{
    __SvcDeviceInfoRec* device = svci::Device(hService);
    return device ? device->hDevice : 0;
}

uint32_t svciAdapterHandle(void* hService)
{
    __SvcDeviceInfoRec* device = svci::Device(hService);
    return device ? device->hAdapter : 0;
}

uint32_t svciHwContextBuffer(void* hService, __SvcHwCtxBufferRec* request, uint32_t code)
{
    if (!request)
        return 0;
    svci::Escape e(code);
    e.in.Context.hAdapter = svciAdapterHandle(hService);
    e.in.Context.hDevice = svciDeviceHandle(hService);
    e.in.Context.hContext = svci::CurrentContext(hService);
    e.in.Context.Value = request->hBuffer;
    return e.Send(hService) && e.Status() == 0 ? 1u : 0u;
}

}  // namespace

extern "C" {

uint32_t svcGetHwContext(void* hService, __SvcHwContextRec* request)
{
    if (!request)
        return 0;
    svci::Escape e(SVC_ESC_GET_HW_CONTEXT);
    if (g_bRunVMI) {
        e.in.Context.hAdapter = svciAdapterHandle(hService);
        e.in.Context.hDevice = svciDeviceHandle(hService);
        e.in.Context.hContext = svci::CurrentContext(hService);
        e.in.Context.Value = request->Argument;
    }
    e.Send(hService);
    uint32_t value0 = e.out.GetHwContext.Value0;
    uint32_t value1 = e.out.GetHwContext.Value1;
    if (value0 == 0 || value1 == 0)
        return 0;
    request->Value0 = value0;
    request->Value1 = value1;
    return 1;
}

uint32_t svcAddHWCtxBuffer(void* hService, __SvcHwCtxBufferRec* request)
{
    return svciHwContextBuffer(hService, request, SVC_ESC_ADD_HW_CONTEXT_BUFFER);
}

uint32_t svcRemoveHWCtxBuffer(void* hService, __SvcHwCtxBufferRec* request)
{
    return svciHwContextBuffer(hService, request, SVC_ESC_REMOVE_HW_CONTEXT_BUFFER);
}

uint32_t svcDeviceChanged(void* hService)
{
    svci::Escape e(SVC_ESC_DEVICE_CHANGED);
    e.in.Handle.Handle = svciDeviceHandle(hService);
    return e.Send(hService) && e.Status() == 0 ? 1u : 0u;
}

uint32_t svcGetPrimarySurface(void* hService, __SvcPrimarySurfaceRec* request)
{
    __ServiceRec* service = (__ServiceRec*)hService;
    if (!service || !request)
        return 1;
    svci::Escape e(SVC_ESC_GET_PRIMARY_SURFACE);
    e.in.GetPrimary.hAdapter = svciAdapterHandle(hService);
    e.in.GetPrimary.Value0 = request->Value0;
    e.in.GetPrimary.Value1 = request->Value1;
    e.Send(hService);
    if (e.Status() != 0)
        OS_PRINT(1, "mmAllocPrimary : get shared primary handle failed!\n");
    if (e.out.Value16.Value32 != 0)
        service->hSharedPrimary = e.out.Value16.Value32;
    return 1;
}

QVRESULT svcGetMsc(void* hService, __SvcMscRec* request)
{
    if (!request)
        return QV_E_INVALIDARG;
    svci::Escape e(SVC_ESC_MEDIA_STREAM_COUNTER);
    e.in.Handle.Handle = request->Selector;
    if (!e.Send(hService) || e.Status() != 0) {
        OS_PRINT(1, "Get Vsync Count failed !\n");
        return QV_E_INVALIDARG;
    }
    request->Counter = e.out.Value16.Value64;
    return QV_OK;
}

QVRESULT svcQueryVsync(void* hService, __SvcVsyncInfoRec* request)
{
    if (!request)
        return QV_E_INVALIDARG;
    qv_vsync_info_t record;
    memset(&record, 0, sizeof record);
    for (int i = 0; i < 3; ++i)
        record.selector[i] = request->Selector[i];
    int rc = qvGetVsyncInfo(svci::DeviceFd(hService), &record);
    if (rc != 0) {
        // A refused request leaves the caller's counter as it was.
        OS_PRINT(1, "svcQueryVsync : failed (%d)!\n", rc);
        return QV_E_INVALIDARG;
    }
    request->Counter = record.counter;
    request->Value = record.value;
    return QV_OK;
}

QVRESULT svcWaitVsync(void* hService, __SvcWaitVsyncRec* request)
{
    if (!request)
        return QV_E_INVALIDARG;
    qv_wait_event_t record;
    memset(&record, 0, sizeof record);
    record.display = request->Display;
    record.kind = QV_WAIT_EVENT_VBLANK;
    record.target = request->Target;
    record.argument = request->Argument;
    int rc = qvWaitEvent(svci::DeviceFd(hService), &record);
    if (rc != 0) {
        OS_PRINT(1, "svcWaitVsync : failed (%d)!\n", rc);
        return QV_E_INVALIDARG;
    }
    return QV_OK;
}

QVRESULT svcPresent(void* hService, __SvcPresentInfoRec* request)
{
    if (!request)
        return QV_E_INVALIDARG;
    int fd = svci::DeviceFd(hService);
    if (g_ProfilingActive)
        svcSendCommonPerfEvent(fd, SVC_PERF_EVENT_PRESENT_ENTER);
    __SvcPresentRec record;
    memset(&record, 0, sizeof record);
    record.Value0 = request->Field88;
    record.Value4 = request->Field92;
    record.Value8 = (uint32_t)request->Field0;
    record.hContext = svci::CurrentContext(hService);
    record.Value16 = request->Field8;
    record.Value20 = request->Field12;
    record.Flag24 = ((request->Field64 & (1u << 14)) != 0 || request->Field64 >= 0x10000u) ? 1u : 0u;
    record.Value28 = request->Field64;
    record.Value32 = request->Field32;
    record.Value36 = request->Field68;
    if (hwNULL)
        return QV_OK;
    qv_present_t wire;
    memcpy(&wire, &record, sizeof wire);
    if (qvPresent(fd, &wire) != 0) {
        OS_PRINT(1, "svcPresent : out of memory!\n");
        return QV_E_INVALIDARG;
    }
    if (g_ProfilingActive)
        svcSendCommonPerfEvent(fd, SVC_PERF_EVENT_PRESENT_EXIT);
    __svcCheckProfilingActive(hService);
    return QV_OK;
}

uint32_t svcCreateSyncObject2(void* hService, void* syncObjectRecord)
{
    svci::Escape e(SVC_ESC_CREATE_SYNC_OBJECT);
    e.in.Record.Handle = svciDeviceHandle(hService);
    e.in.Record.pRecord = (uint64_t)(uintptr_t)syncObjectRecord;
    e.in.Record.RecordSize = SVC_SYNC_OBJECT_RECORD_BYTES;
    if (syncObjectRecord)
        e.Send(hService);
    return 1;
}

void svcDestroySyncObject2(void* hService, uint32_t hSyncObject)
{
    svci::Escape e(SVC_ESC_DESTROY_SYNC_OBJECT);
    e.in.Handle.Handle = svciDeviceHandle(hService);
    e.in.Handle.Value = hSyncObject;
    e.Send(hService);
}

void svcWaitSyncObject2(void* hService, void* waitRecord)
{
    if (!waitRecord)
        return;
    svci::Escape e(SVC_ESC_WAIT_SYNC_OBJECTS);
    e.in.Record.Handle = svci::CurrentContext(hService);
    e.in.Record.pRecord = (uint64_t)(uintptr_t)waitRecord;
    e.in.Record.RecordSize = SVC_WAIT_SYNC_RECORD_BYTES;
    e.Send(hService);
}

// Code 29 with an engine context in place of the device signals the object
// (the destroy form names the device).
void svcSignalSyncObject2(void* hService, __SvcSignalSyncObjectRec* request)
{
    if (!request)
        return;
    svci::Escape e(SVC_ESC_DESTROY_SYNC_OBJECT);
    e.in.Handle.Handle = svci::CurrentContext(hService);
    e.in.Handle.Value = request->hSyncObject;
    e.Send(hService);
}

void svcSwapLocalVid(void* hService, uint32_t value)
{
    svci::Escape e(SVC_ESC_SWAP_LOCAL_VIDMEM);
    e.in.Handle.Handle = svciDeviceHandle(hService);
    e.in.Handle.Value = value;
    e.Send(hService);
}

uint32_t svcGetAllocationInfo(void* hService, __SvcAllocationInfoRec* request)
{
    if (!request)
        return (uint32_t)QV_E_INVALIDARG;
    svci::Escape e(SVC_ESC_ALLOCATION_INFO);
    e.in.Handle.Handle = svciDeviceHandle(hService);
    e.in.Handle.Value = request->hAllocation;
    e.Send(hService);
    memcpy(request->Words, e.out.AllocationInfo.Words, sizeof request->Words);
    if (e.Status() != 0)
        OS_PRINT(1, "svcGetAllocationInfo: failed!\n");
    return e.Status();
}

uint32_t svcSetHyperDecode(void* hService, __SvcHyperDecodeRec* request)
{
    if (!request)
        return (uint32_t)QV_E_INVALIDARG;
    svci::Escape e(SVC_ESC_HYPER_DECODE);
    e.in.Handle.Handle = (request->Switch0 & 1u) | ((request->Switch1 & 1u) << 1);
    e.Send(hService);
    uint8_t answer = (uint8_t)e.out.Value8.Value8;
    request->Answer2 = (answer >> 2) & 1u;
    request->Answer3 = (answer >> 3) & 1u;
    if (e.Status() != 0)
        OS_PRINT(1, "svcSetHyperDecode: failed!\n");
    return e.Status();
}

// ---------------------------------------------------------------------------
// Operations of the interface that have nothing to do here.

uint32_t svcHasCpuInvisibleSeg(void*, void*) { return 0; }
uint32_t svcQueryHybridMode(void*, void*) { return 0; }
uint32_t svcCloseResource(void*, void*) { return 0; }
uint32_t svcCreateSyncObject(void*, void*) { return 0; }
uint32_t svcSetDisplayMode(void*, void*) { return 0; }
uint32_t svcSetExclusiveDisplay(void*, void*) { return 0; }
uint32_t svcMapUnmapPageTable(void*, void*) { return 0; }
uint32_t svcNotifyClientCount(void*, void*) { return 1; }
uint32_t svcSetQueuedLimit(void*, void*) { return 1; }
uint32_t svcNeedRestoreFrontBuffer(void*, void*) { return 1; }
QVRESULT svcPlayerCommand(void*, void*) { return QV_E_INVALIDARG; }
QVRESULT svcQueryPageTableStatus(void*, void*) { return QV_E_INVALIDARG; }
void svcGetMonitorInfo(void*, void*) {}
void svcGetDeviceIdentifier(void*, void*) {}
void svcDestroySyncObject(void*, void*) {}
void svcGetDrawableShareData(void*, void*) {}

}  // extern "C"
